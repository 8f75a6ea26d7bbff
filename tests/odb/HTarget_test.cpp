#include "odb/HTarget.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "odb/HMemoryDatabase.h"

namespace {

class TargetTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_path = std::string("mem:target:") +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        HMemoryDatabase::Stores().erase(m_path);
        ASSERT_EQ(db.Create(m_path.c_str(), HDatabase::kReadWrite), 1);
        root = db.GetRoot();
    }
    void TearDown() override { HMemoryDatabase::Stores().erase(m_path); }

    HTarget* NewTarget() { return static_cast<HTarget*>(db.CreateObject("Object")); }

    std::string m_path;
    HMemoryDatabase db;
    HTarget* root = nullptr;
};

TEST_F(TargetTest, PropertiesIgnoreCaseAndEmptyValuesRemove) {
    HValue title;
    title.SetChars("Report", -1);
    root->SetValue("Title", title);
    EXPECT_STREQ(root->GetValue("TITLE").GetText(), "Report");
    EXPECT_EQ(root->GetValue("Missing").GetType(), HValue::TYPE_EMPTY);

    HValue emptyText;
    emptyText.SetChars("", 0);
    root->SetValue("title", emptyText);
    EXPECT_EQ(root->GetValue("Title").GetType(), HValue::TYPE_EMPTY);

    root->SetString("Blank", "");
    EXPECT_EQ(root->GetValue("Blank").GetType(), HValue::TYPE_STRING);

    int dummy;
    root->SetValue("Ref", HValue(reinterpret_cast<HObject*>(&dummy)));
    EXPECT_EQ(root->GetValue("Ref").GetType(), HValue::TYPE_EMPTY);

    root->SetDate("D", HDate(2024, 2, 29));
    EXPECT_EQ(root->GetValue("D").GetType(), HValue::TYPE_DATE);
    root->SetDWord("U", 0xFFFFFFFFu);
    EXPECT_EQ(root->GetValue("U").GetDWord(), 0xFFFFFFFFu);
    root->SetStringN("S", "abcdef", 3);
    EXPECT_STREQ(root->GetValue("S").GetText(), "abc");
}

TEST_F(TargetTest, OneNameSpaceAndReservedNames) {
    HTarget* child = NewTarget();
    ASSERT_EQ(root->SetObject("Child", child), 1);
    root->SetInt("child", 5);  // an owned object's name: ignored
    EXPECT_EQ(root->GetValue("Child").GetType(), HValue::TYPE_EMPTY);
    EXPECT_EQ(root->ValidateValueName("CHILD"), 0);
    EXPECT_EQ(root->ValidateValueName(""), 0);

    root->SetInt("Prop", 1);
    EXPECT_EQ(root->SetObject("prop", NewTarget()), 0);

    for (const char* reserved : {"Objects", "objects", "PROPERTIES", "Relations"}) {
        EXPECT_EQ(root->SetObject(reserved, NewTarget()), 0) << reserved;
    }
    root->SetInt("Objects", 3);  // a property may use it
    EXPECT_EQ(root->GetValue("objects").GetInt(), 3);
    EXPECT_EQ(root->SetObject("", NewTarget()), 0);
}

TEST_F(TargetTest, SetObjectRefusesStoredOrForeignChildren) {
    HTarget* child = NewTarget();
    ASSERT_EQ(root->SetObject("A", child), 1);
    EXPECT_NE(child->GetOID(), 0u);
    HTarget* other = NewTarget();
    EXPECT_EQ(other->SetObject("B", child), 0);  // already has an ID

    HMemoryDatabase foreign;
    HTarget stranger(&foreign);
    EXPECT_EQ(root->SetObject("C", &stranger), 0);
    EXPECT_EQ(root->SetObject("C", nullptr), 0);
}

TEST_F(TargetTest, SetObjectOverAnExistingChildRemovesIt) {
    HTarget* first = NewTarget();
    root->SetObject("C", first);
    db.Commit(1);
    uint32_t firstID = first->GetOID();
    HTarget* second = NewTarget();
    ASSERT_EQ(root->SetObject("c", second), 1);
    EXPECT_EQ(root->GetObject("C"), second);
    db.Commit(1);
    EXPECT_EQ(db.ContainsOID(firstID), 0);
    EXPECT_EQ(db.ContainsOID(second->GetOID()), 1);
}

TEST_F(TargetTest, AttachCarriesUnattachedChildrenParentFirst) {
    db.Commit(1);
    HTarget* parent = NewTarget();
    HTarget* child = NewTarget();
    ASSERT_EQ(parent->SetObject("Kid", child), 1);
    EXPECT_EQ(child->GetOID(), 0u);
    ASSERT_EQ(root->SetObject("Parent", parent), 1);
    EXPECT_NE(parent->GetOID(), 0u);
    EXPECT_EQ(child->GetOID(), parent->GetOID() + 1);
    HPtrList& modified = db.GetModifiedObjects();
    HPosition pos = modified.GetHeadPosition();
    std::vector<HPersist*> order;
    while (pos != nullptr) order.push_back(static_cast<HPersist*>(modified.GetNext(pos)));
    EXPECT_EQ(order, (std::vector<HPersist*>{parent, child, root}));
    EXPECT_EQ(db.GetNewObjects().GetCount(), 0);

    ASSERT_EQ(db.CommitAndReload(1), 1);
    HObject* p = db.GetRootChild("parent");
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p->GetObject("KID"), nullptr);
}

TEST_F(TargetTest, RemoveTakesOwnedChildrenAlong) {
    HTarget* parent = NewTarget();
    HTarget* child = NewTarget();
    HTarget* grandchild = NewTarget();
    child->SetObject("G", grandchild);
    parent->SetObject("C", child);
    root->SetObject("P", parent);
    db.Commit(1);
    uint32_t ids[] = {parent->GetOID(), child->GetOID(), grandchild->GetOID()};
    ASSERT_EQ(db.CommitAndReload(1), 1);
    EXPECT_EQ(db.RemoveRootChild("P"), 1);  // children load on the way
    db.Commit(1);
    for (uint32_t id : ids) EXPECT_EQ(db.ContainsOID(id), 0u) << id;
}

// A damaged record claiming the database's root or one of its named
// children as its own child (found by fuzzing the template import: removing
// a record took the file's "Database" object with it): the target goes, the
// root's objects stay.
TEST_F(TargetTest, RemoveLeavesTheRootsObjectsADamagedRecordClaims) {
    HTarget* owned = NewTarget();
    ASSERT_EQ(root->SetObject("Database", owned), 1);
    HTarget* record = NewTarget();
    ASSERT_EQ(root->SetObject("Record", record), 1);
    HTarget* child = NewTarget();
    ASSERT_EQ(record->SetObject("Own", child), 1);
    const uint32_t ownedID = owned->GetOID();
    const uint32_t childID = child->GetOID();
    const std::pair<const char*, uint32_t> claims[] = {{"Fields", ownedID}, {"Up", root->GetOID()}};
    for (const auto& [name, oid] : claims) {
        auto* claimed = new HObjectItem();
        claimed->name = name;
        claimed->oid = oid;
        record->GetObjects().Add(claimed);
    }
    ASSERT_EQ(root->RemoveObject("Record"), 1);
    ASSERT_EQ(db.Commit(1), 1);
    EXPECT_EQ(db.ContainsOID(childID), 0) << "the record's own child goes with it";
    EXPECT_EQ(db.ContainsOID(ownedID), 1);
    db.Reopen();
    EXPECT_NE(db.GetRootChild("Database"), nullptr);
}

TEST_F(TargetTest, DetachKeepsTheChildStoredButUnowned) {
    HTarget* child = NewTarget();
    root->SetObject("C", child);
    db.Commit(1);
    EXPECT_EQ(root->DetachObject("missing"), nullptr);
    EXPECT_EQ(root->DetachObject("c"), child);
    EXPECT_EQ(root->GetObject("C"), nullptr);
    EXPECT_EQ(NewTarget()->SetObject("X", child), 0);
    db.Commit(1);
    EXPECT_EQ(db.ContainsOID(child->GetOID()), 1);
}

TEST_F(TargetTest, UnloadNeedsStoredUnmodifiedChildren) {
    HTarget* parent = NewTarget();
    HTarget* child = NewTarget();
    parent->SetObject("C", child);
    root->SetObject("P", parent);
    db.Commit(1);
    child->SetInt("x", 1);
    EXPECT_EQ(parent->IsStored(), 0);
    EXPECT_EQ(parent->Unload(), 0);
    EXPECT_EQ(db.GetRootChild("P"), parent);  // still loaded
    db.Commit(1);
    uint32_t parentID = parent->GetOID();
    EXPECT_EQ(parent->Unload(), 1);  // child unloaded first, then the parent
    // The root's entry still names the object and loads it again.
    HObjectItem* item = root->GetObjects().Find("P");
    ASSERT_NE(item, nullptr);
    item->object = nullptr;
    HObject* again = root->GetObject("P");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetOID(), parentID);
    EXPECT_EQ(again->GetObject("C")->GetValue("x").GetInt(), 1);
}

TEST_F(TargetTest, ChildUnloadedOnItsOwnIsLoadedAgainThroughTheParent) {
    HTarget* parent = NewTarget();
    HTarget* child = NewTarget();
    parent->SetObject("C", child);
    child->SetInt("x", 7);
    root->SetObject("P", parent);
    ASSERT_EQ(db.Commit(1), 1);
    uint32_t childID = child->GetOID();
    ASSERT_EQ(child->Unload(), 1);  // the parent's entry still names it

    EXPECT_EQ(parent->IsStored(), 1);
    HObject* again = parent->GetObject("C");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetOID(), childID);
    EXPECT_EQ(again->GetValue("x").GetInt(), 7);

    ASSERT_EQ(static_cast<HTarget*>(again)->Unload(), 1);
    EXPECT_EQ(parent->Unload(), 1);
    HObject* reloaded = db.GetRootChild("P");
    ASSERT_NE(reloaded, nullptr);
    ASSERT_EQ(static_cast<HTarget*>(db.GetRootChild("P")->GetObject("C"))->Unload(), 1);
    EXPECT_EQ(reloaded->RemoveObject("C"), 1);  // loads it again to remove it
    ASSERT_EQ(db.Commit(1), 1);
    EXPECT_EQ(db.ContainsOID(childID), 0);
}

TEST_F(TargetTest, SectionsKeepFirstAddedOrderAndSizes) {
    HTarget* t = NewTarget();
    t->SetInt("b", 1);
    t->SetInt("a", 2);
    t->SetInt("B", 3);  // same name: keeps its place
    t->SetObject("Z", NewTarget());
    t->SetObject("Y", NewTarget());
    // 30 + 2 * (4 + 1 + 8) + 2 * (8 + 1)
    EXPECT_EQ(t->GetSize(), 74);
    HDatabaseBuffer buffer;
    buffer.Allocate(t->GetSize());
    t->Write(buffer);
    EXPECT_EQ(buffer.GetUsed(), 74 - 18);

    HTarget back(&db);
    HDatabaseBuffer in;
    in.Attach(buffer.GetData(), buffer.GetUsed());
    back.Read(in);
    EXPECT_EQ(back.GetValue("b").GetInt(), 3);
    EXPECT_EQ(back.GetSize(), 74);
    HDatabaseBuffer again;
    again.Allocate(back.GetSize());
    back.Write(again);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.GetData()), 56),
              std::string(reinterpret_cast<char*>(again.GetData()), 56));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.GetData()) + 4 + 4, 1), "b");
}

// SetOwnValue against SetValue over the same steps: the same properties in
// the same order, byte for byte; a new property's key shares the name's text.
TEST_F(TargetTest, SetOwnValueStoresWhatSetValueStores) {
    HTarget* bySetValue = NewTarget();
    HTarget* byOwnValue = NewTarget();
    for (HTarget* t : {bySetValue, byOwnValue}) t->SetObject("Child", NewTarget());
    std::vector<std::pair<std::string, HValue>> steps;
    // Past the size at which a map makes its buckets, with names of one
    // length and names asked again in another case.
    for (int i = 0; i < 20; ++i) steps.emplace_back("Field" + std::to_string(i % 10) + "x", HValue(i));
    steps.emplace_back("FIELD3X", HValue(33));
    steps.emplace_back("child", HValue(1));  // an owned object's name: ignored
    steps.emplace_back("Field4x", HValue());  // empty: removes
    int dummy;
    steps.emplace_back("Ref", HValue(reinterpret_cast<HObject*>(&dummy)));  // not stored
    HValue text;
    text.SetChars("\x82\xa0 text", -1);
    steps.emplace_back("Text", text);
    steps.emplace_back("Field0x", text);
    for (const auto& [name, value] : steps) {
        bySetValue->SetValue(name.c_str(), value);
        byOwnValue->SetOwnValue(HString(name.c_str()), value);
    }
    auto bytes = [](HTarget* t) {
        HDatabaseBuffer buffer;
        buffer.Allocate(t->GetSize());
        t->Write(buffer);
        return std::string(reinterpret_cast<char*>(buffer.GetData()), buffer.GetUsed());
    };
    EXPECT_EQ(byOwnValue->GetSize(), bySetValue->GetSize());
    EXPECT_EQ(bytes(byOwnValue), bytes(bySetValue));
    EXPECT_EQ(byOwnValue->GetValue("field3x").GetInt(), 33);
    EXPECT_EQ(byOwnValue->GetValue("Child").GetType(), HValue::TYPE_EMPTY);

    const HString shared("Shared");
    byOwnValue->SetOwnValue(shared, HValue(1));
    EXPECT_EQ(shared.GetRefCount(), 2);
    EXPECT_EQ(byOwnValue->GetValue("SHARED").GetInt(), 1);
}

// A property looked up by the key another target holds it under answers
// the entry GetValue answers: for targets whose keys share that key's text
// (found by address) and for targets holding their own copies of the name
// in another case, below and past the size at which a map makes buckets,
// and for targets without the property.
TEST_F(TargetTest, GetValueByKeyAnswersWhatGetValueAnswers) {
    const HString shared("RNumber");
    std::vector<HTarget*> targets;
    for (int size : {0, 1, 3, 20}) {
        for (int kind = 0; kind < 3; ++kind) {
            HTarget* t = NewTarget();
            for (int i = 0; i < size; ++i) {
                t->SetValue(("Name" + std::to_string(i)).c_str(), HValue(i));
            }
            if (kind == 0) t->SetOwnValue(shared, HValue(size + 100));
            if (kind == 1) t->SetValue("rnUMBER", HValue(size + 200));
            targets.push_back(t);
        }
    }
    EXPECT_EQ(targets[0]->FindValueKey("Name0"), nullptr);
    EXPECT_EQ(targets[0]->FindValueKey(nullptr), nullptr);
    for (HTarget* keyHolder : targets) {
        const HString* found = keyHolder->FindValueKey("RNUMBER");
        if (found == nullptr) continue;
        const HString key(*found);
        for (HTarget* t : targets) {
            EXPECT_EQ(&t->GetValueByKey(key), &t->GetValue("RNumber"));
            EXPECT_EQ(&t->GetValueByKey(HString("Name2")), &t->GetValue("name2"));
        }
    }
}

// SetOwnValues against SetOwnValue name by name: the same properties in the
// same order, byte for byte, for a target without properties and for one
// already holding some of the names, with a child's name, empty values, an
// object reference and an empty name among the steps.
TEST_F(TargetTest, SetOwnValuesStoresWhatSetOwnValueStores) {
    int dummy;
    HValue text;
    text.SetChars("\x82\xa0 text", -1);
    const std::vector<std::pair<std::string, HValue>> steps = {
        {"Field0x", HValue(1)},
        {"child", HValue(2)},  // an owned object's name: ignored
        {"Field1x", HValue()},  // empty: removes
        {"Field2x", text},
        {"Ref", HValue(reinterpret_cast<HObject*>(&dummy))},  // not stored
        {"", HValue(3)},
        {"Field3x", HValue(4)},
        {"Field4x", HValue(5)},
    };
    std::vector<HString> names;
    std::vector<const HValue*> values;
    for (const auto& [name, value] : steps) {
        names.emplace_back(name.c_str());
        values.push_back(&value);
    }
    auto bytes = [](HTarget* t) {
        HDatabaseBuffer buffer;
        buffer.Allocate(t->GetSize());
        t->Write(buffer);
        return std::string(reinterpret_cast<char*>(buffer.GetData()), buffer.GetUsed());
    };
    // Each start: no property, or some held already (one in another case).
    const std::vector<std::vector<std::pair<std::string, int>>> starts = {
        {}, {{"FIELD3X", 9}, {"Other", 8}}, {{"Field1x", 7}}};
    for (const auto& start : starts) {
        HTarget* byOne = NewTarget();
        HTarget* byAll = NewTarget();
        for (HTarget* t : {byOne, byAll}) {
            t->SetObject("Child", NewTarget());
            for (const auto& [name, number] : start) t->SetInt(name.c_str(), number);
        }
        for (size_t i = 0; i < names.size(); ++i) byOne->SetOwnValue(names[i], *values[i]);
        byAll->SetOwnValues(names.data(), values.data(), static_cast<int32_t>(names.size()));
        EXPECT_EQ(bytes(byAll), bytes(byOne)) << start.size();
        EXPECT_EQ(byAll->GetValue("field3x").GetInt(), 4);
        EXPECT_EQ(byAll->GetValue("Child").GetType(), HValue::TYPE_EMPTY);
    }
    // A new property's key shares the name's text.
    EXPECT_GE(names[0].GetRefCount(), 3);
}

TEST_F(TargetTest, RemoveValuesMarksModifiedOnlyWhenSomethingGoes) {
    db.Commit(1);
    root->RemoveValue("none");
    root->RemoveAllValues();
    EXPECT_EQ(root->IsModified(), 0);
    root->SetInt("x", 1);
    db.Commit(1);
    root->RemoveAllValues();
    EXPECT_EQ(root->IsModified(), 1);

    HTarget* copy = NewTarget();
    root->SetInt("a", 1);
    root->SetString("b", "two");
    EXPECT_EQ(root->CopyValuesTo(copy), 1);
    EXPECT_STREQ(copy->GetValue("B").GetText(), "two");
}

TEST_F(TargetTest, OwnershipLoopInCorruptDataEndsTheWalk) {
    // A child whose stored entry names the root as its own child.
    HTarget* child = NewTarget();
    root->SetObject("C", child);
    db.Commit(1);
    HObjectItem* loop = new HObjectItem();
    loop->name = "Up";
    loop->oid = 1;
    child->GetObjects().Add(loop);
    child->SetModified();
    ASSERT_EQ(db.CommitAndReload(1), 1);
    HObject* c = db.GetRootChild("C");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetObject("Up"), db.GetRoot());
    EXPECT_EQ(db.GetRoot()->IsStored(), 1);
    EXPECT_EQ(db.RemoveRootChild("C"), 1);
    EXPECT_TRUE(db.IsOpen());
    EXPECT_EQ(db.Commit(1), 1);
}

TEST_F(TargetTest, QueryTypeAnswersPersistAndTarget) {
    EXPECT_EQ(root->QueryType(HTYPE_PERSIST), static_cast<HPersist*>(root));
    EXPECT_EQ(root->QueryType(HTYPE_TARGET), root);
    EXPECT_EQ(root->QueryType(HTYPE_MAP), nullptr);
    EXPECT_STREQ(root->GetClassName(), "Object");
    EXPECT_EQ(root->GetOID(), 1u);
}

}  // namespace
