#include "odb/HTarget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "VESKTools/HDatabaseBuffer.h"
#include "VESKTools/HException.h"
#include "VESKTools/HPool.h"
#include "VESKTools/internal/HValueReadInt.h"
#include "odb/HDatabaseException.h"
#include "odb/HMemoryDatabase.h"
#include "odb/internal/HRecordLayout.h"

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

// ---- HTarget::Read against a reader kept as the values were read before ----

// The stored value reader before the integer was set in place: SetEmpty,
// the type word, SetEmpty again unless a string follows, the type's setter.
void ReferenceReadValue(HValue& value, HDatabaseBuffer& buffer) {
    if (value.GetType() != HValue::TYPE_STRING) value.SetEmpty();
    try {
        const int32_t type = buffer.ReadI32();
        if (type != HValue::TYPE_STRING) value.SetEmpty();
        hvalue_internal::ReadValueOver(value, buffer, type);
    } catch (...) {
        value.SetEmpty();
        throw;
    }
}

std::string DescribeValue(const HValue& value) {
    return std::to_string(value.GetType()) + ":" + value.GetText();
}

// The sections as a plain reader files them: each property under its name
// in a map without case (a repeated name keeps its first place and the last
// value), then the owned objects and the relations.
template <class Item>
std::string DescribeItems(HHashMapStringToPtr& map) {
    std::string out;
    HPosition pos = map.GetStartPosition();
    while (pos != nullptr) {
        auto* item = static_cast<Item*>(map.GetNextValue(pos));
        out += std::string(item->name.GetText()) + "=" + std::to_string(item->oid) + ";";
    }
    return out;
}

std::string DescribeTarget(HTarget& target, HDatabaseBuffer& buffer) {
    std::string out;
    HHashMapStringToValue& props = target.GetProperties().m_map;
    HPosition pos = props.GetStartPosition();
    while (pos != nullptr) {
        auto* assoc = props.GetNextAssocNode(pos);
        out += std::string(assoc->key.GetText(), assoc->key.GetLength()) + "=" +
               DescribeValue(assoc->value) + ";";
    }
    out += "|" + DescribeItems<HObjectItem>(target.GetObjects().m_map);
    out += "|" + DescribeItems<HRelationItem>(target.GetRelations().m_map);
    return out + "|left " + std::to_string(buffer.GetRemaining());
}

// Runs read and answers what it filed, or the error it raised.
template <class Read>
std::string Outcome(Read read) {
    try {
        return read();
    } catch (const HDatabaseException& e) {
        return "database " + std::to_string(e.GetCause());
    } catch (const HFileException& e) {
        return "file " + std::to_string(e.GetCause());
    } catch (const HToolsException& e) {
        return "tools " + std::to_string(e.GetCode());
    }
}

// An entry read whole before it is filed under its name.
template <class Item>
Item* ReadItem(HDatabaseBuffer& buffer) {
    auto* item = new Item();
    try {
        item->Read(buffer);
    } catch (...) {
        delete item;
        throw;
    }
    return item;
}

std::string ReferenceRead(const std::string& data) {
    HDatabaseBuffer buffer;
    buffer.Attach(data.data(), static_cast<int32_t>(data.size()));
    return Outcome([&] {
        HHashMapStringToValue props(7, false);
        HObjectItemMap objects;
        HRelationItemMap relations;
        int32_t count = buffer.ReadCount(odb_layout::kMinPropertyBytes);
        for (int32_t i = 0; i < count; ++i) {
            HString name;
            buffer.ReadString(name);
            ReferenceReadValue(props.FindOrAdd(name), buffer);
        }
        std::string out;
        HPosition pos = props.GetStartPosition();
        while (pos != nullptr) {
            auto* assoc = props.GetNextAssocNode(pos);
            out += std::string(assoc->key.GetText(), assoc->key.GetLength()) + "=" +
                   DescribeValue(assoc->value) + ";";
        }
        count = buffer.ReadCount(odb_layout::kMinObjectBytes);
        for (int32_t i = 0; i < count; ++i) {
            objects.Add(ReadItem<HObjectItem>(buffer));
        }
        count = buffer.ReadCount(odb_layout::kMinRelationBytes);
        for (int32_t i = 0; i < count; ++i) {
            relations.Add(ReadItem<HRelationItem>(buffer));
        }
        out += "|" + DescribeItems<HObjectItem>(objects.m_map);
        out += "|" + DescribeItems<HRelationItem>(relations.m_map);
        return out + "|left " + std::to_string(buffer.GetRemaining());
    });
}

// Target data written field by field.
class Data {
public:
    Data& I32(int32_t v) {
        m_bytes.append(reinterpret_cast<const char*>(&v), 4);
        return *this;
    }
    Data& Text(const std::string& text) {
        I32(static_cast<int32_t>(text.size()));
        m_bytes += text;
        return *this;
    }
    Data& Raw(const std::string& bytes) {
        m_bytes += bytes;
        return *this;
    }
    Data& Int(const std::string& name, int32_t v) {
        return Text(name).I32(HValue::TYPE_INT).I32(v);
    }
    Data& Str(const std::string& name, const std::string& v) {
        return Text(name).I32(HValue::TYPE_STRING).Text(v);
    }
    std::string Bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

// A table of target data, sound and damaged, read one after another
// through one database (so that the shared names' guesses run over names
// that differ in one byte), each into a new target and over a target
// emptied for reuse that held the record before, in strict and lenient
// mode: every read files what the reference reader files, leaves the same
// bytes unread, or fails with its error.
TEST_F(TargetTest, ReadFilesWhatThePlainReaderFiles) {
    double real = 2.5;
    std::string realBytes(reinterpret_cast<const char*>(&real), 8);
    std::vector<std::string> table;
    table.push_back(
        Data().I32(2).Int("Number", 7).Str("Name", "small object").I32(0).I32(0).Bytes());
    table.push_back(Data().I32(2).Int("Number", 8).Str("Namf", "other").I32(0).I32(0).Bytes());
    table.push_back(Data().I32(2).Int("Numbes", -1).Int("Name", 5).I32(0).I32(0).Bytes());
    table.push_back(
        Data().I32(2).Str("Number", "text over int").Int("Name", 6).I32(0).I32(0).Bytes());
    table.push_back(Data().I32(3).Str("ab", "x").Int("ac", 1).Int("AB", 2).I32(0).I32(0).Bytes());
    table.push_back(Data().I32(2).Int("ab", 3).Str("ad", "").I32(0).I32(0).Bytes());
    table.push_back(Data()
                        .I32(2)
                        .Int("LongPropertyName1", 1)
                        .Text("LongPropertyName2")
                        .I32(HValue::TYPE_REAL)
                        .Raw(realBytes)
                        .I32(0)
                        .I32(0)
                        .Bytes());
    table.push_back(Data()
                        .I32(8)
                        .Text("e")
                        .I32(HValue::TYPE_EMPTY)
                        .Int("i", 42)
                        .Text("r")
                        .I32(HValue::TYPE_REAL)
                        .Raw(realBytes)
                        .Str("s", "\x82\xa0 kana")
                        .Text("t")
                        .I32(HValue::TYPE_TIMESTAMP)
                        .I32(86400)
                        .Text("d")
                        .I32(HValue::TYPE_DATE)
                        .Raw(std::string("\xd0\x07\x02\x1d", 4))
                        .Text("m")
                        .I32(HValue::TYPE_TIME)
                        .Raw(std::string("\x0c\x22\x38\x05", 4))
                        .Text("dt")
                        .I32(HValue::TYPE_DATETIME)
                        .Raw(std::string("\xd0\x07\x02\x1d\x0c\x22\x38\x05", 8))
                        .I32(0)
                        .I32(0)
                        .Bytes());
    // Strings with a negative length and with a NUL first.
    table.push_back(Data()
                        .I32(2)
                        .Text("Number")
                        .I32(HValue::TYPE_STRING)
                        .I32(-5)
                        .Str("Name", std::string("\0x", 2))
                        .I32(0)
                        .I32(0)
                        .Bytes());
    // An empty name, and twenty properties (past a small map) with a repeat.
    {
        Data many;
        many.I32(22).Int("", 1);
        for (int i = 0; i < 20; ++i) many.Int("P" + std::to_string(i), i);
        many.Int("p3", 33).I32(0).I32(0);
        table.push_back(many.Bytes());
    }
    // Names of one length that compare equal without case (past a
    // double-byte character too), and a name starting with a NUL (which
    // reads as the empty name) after the empty name.
    table.push_back(Data()
                        .I32(5)
                        .Int("", 1)
                        .Int(std::string("\0ab", 3), 2)
                        .Int(std::string("\x82\xa0") + "A", 3)
                        .Int(std::string("\x82\xa0") + "a", 4)
                        .Int("NAME", 5)
                        .I32(0)
                        .I32(0)
                        .Bytes());
    // Owned objects and relations.
    table.push_back(Data()
                        .I32(1)
                        .Int("Number", 1)
                        .I32(1)
                        .Text("Kid")
                        .I32(5)
                        .I32(1)
                        .Text("Link")
                        .I32(6)
                        .Text("Back")
                        .I32(0)
                        .I32(HValue::TYPE_EMPTY)
                        .Bytes());
    // Damaged: an integer cut short, a type word cut short, unknown types
    // (an object reference is never stored), a text past the end or above
    // 64 MiB, counts promising more than is there or negative, a relation
    // of an unknown kind, a name past the end.
    table.push_back(
        Data().I32(2).Int("Number", 1).Text("Name").I32(HValue::TYPE_INT).Raw("\x01\x02").Bytes());
    table.push_back(Data().I32(2).Int("Number", 1).Text("Name").Raw("\x01\x00").Bytes());
    table.push_back(Data().I32(2).Int("Number", 1).Text("Name").I32(99).I32(0).I32(0).Bytes());
    table.push_back(
        Data().I32(2).Int("Number", 1).Text("Name").I32(HValue::TYPE_OBJECT).I32(0).I32(0).Bytes());
    table.push_back(Data()
                        .I32(2)
                        .Int("Number", 1)
                        .Text("Name")
                        .I32(HValue::TYPE_STRING)
                        .I32(40)
                        .Raw("short")
                        .Bytes());
    table.push_back(Data()
                        .I32(1)
                        .Text("Name")
                        .I32(HValue::TYPE_STRING)
                        .I32(70000000)
                        .Raw("short")
                        .I32(0)
                        .I32(0)
                        .Bytes());
    table.push_back(Data().I32(9).Int("Number", 1).I32(0).I32(0).Bytes());
    table.push_back(Data().I32(-1).Int("Number", 1).I32(0).I32(0).Bytes());
    table.push_back(Data()
                        .I32(1)
                        .Int("Number", 1)
                        .I32(0)
                        .I32(1)
                        .Text("Link")
                        .I32(6)
                        .Text("Back")
                        .I32(9)
                        .I32(HValue::TYPE_EMPTY)
                        .Bytes());
    table.push_back(Data().I32(1).I32(50).Raw("Num").Bytes());

    const int32_t strict = HDatabaseBuffer::GetStrict();
    for (int32_t mode : {1, 0}) {
        HDatabaseBuffer::SetStrict(mode);
        HTarget reused(&db);
        // Twice over the table: the second pass guesses from the first's links.
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t i = 0; i < table.size(); ++i) {
                const std::string& data = table[i];
                const std::string expected = ReferenceRead(data);
                HDatabaseBuffer fresh;
                fresh.Attach(data.data(), static_cast<int32_t>(data.size()));
                HTarget target(&db);
                EXPECT_EQ(Outcome([&] {
                              target.Read(fresh);
                              return DescribeTarget(target, fresh);
                          }),
                          expected)
                    << "mode " << mode << " record " << i;
                HDatabaseBuffer over;
                over.Attach(data.data(), static_cast<int32_t>(data.size()));
                reused.ClearForReuse();
                const std::string got = Outcome([&] {
                    reused.Read(over);
                    return DescribeTarget(reused, over);
                });
                // A failed read leaves what it read so far; the database
                // drops such an object, so only a sound read is compared.
                if (expected.rfind("file", 0) != 0 && expected.rfind("tools", 0) != 0 &&
                    expected.rfind("database", 0) != 0) {
                    EXPECT_EQ(got, expected) << "reused, mode " << mode << " record " << i;
                } else {
                    EXPECT_EQ(got.substr(0, 4), expected.substr(0, 4)) << "reused " << i;
                }
            }
        }
    }
    HDatabaseBuffer::SetStrict(strict);

    // A number read over a kept string gives the string's text back.
    const std::string text = Data().I32(1).Str("Number", "a text").I32(0).I32(0).Bytes();
    const std::string number = Data().I32(1).Int("Number", 5).I32(0).I32(0).Bytes();
    auto read = [](HTarget& target, const std::string& data) {
        HDatabaseBuffer buffer;
        buffer.Attach(data.data(), static_cast<int32_t>(data.size()));
        target.Read(buffer);
    };
    auto lent = [] { return static_cast<int64_t>(HPoolGetHeapSize()) - HPoolGetFreeBytes(); };
    const int64_t before = lent();
    {
        HTarget target(&db);
        read(target, text);
        target.ClearForReuse();
        read(target, number);
        EXPECT_EQ(target.GetValue("Number").GetInt(), 5);
    }
    EXPECT_EQ(lent(), before);
}

// ---- owned children and relations, which most targets never hold ----

// The names asked after each read: in the record's sections in several
// cases, in none of them, and empty.
const char* const kMemberNames[] = {"Number", "Kid",  "kid",  "Part", "Link",
                                    "LINK",   "Back", "Name", "none", ""};

// What a target answers to the look-ups of each name, read through the
// look-ups that make no member map.
std::string DescribeLookUps(HTarget& target) {
    std::string out;
    for (const char* name : kMemberNames) {
        if (HObjectItem* item = target.FindObjectItem(name)) {
            out += std::string("child ") + name + "=" + std::to_string(item->oid) + ";";
        }
        if (HRelationItem* item = target.FindRelationItem(name)) {
            out += std::string("relation ") + name + "=" + std::to_string(item->oid) + "/" +
                   item->backName.GetText() + "/" + std::to_string(item->kind) + "/" +
                   DescribeValue(item->key) + ";";
        }
    }
    return out;
}

// The sections as Write puts them, and the size the target answers.
std::string Written(HTarget& target, int32_t* size) {
    HDatabaseBuffer buffer;
    buffer.Allocate(4096);
    target.Write(buffer);
    *size = target.GetSize();
    return std::string(reinterpret_cast<const char*>(buffer.GetData()),
                       static_cast<size_t>(buffer.GetUsed()));
}

// The plain reader's filing (as ReferenceRead) with what it answers to the
// same look-ups and the sections it writes back; empty after an error.
struct Filed {
    std::string lookUps;
    std::string written;
    std::vector<bool> mayHoldValue;  // per kMemberNames
};

Filed ReferenceFile(const std::string& data) {
    Filed filed;
    HDatabaseBuffer buffer;
    buffer.Attach(data.data(), static_cast<int32_t>(data.size()));
    try {
        HHashMapStringToValue props(7, false);
        HObjectItemMap objects;
        HRelationItemMap relations;
        int32_t count = buffer.ReadCount(odb_layout::kMinPropertyBytes);
        for (int32_t i = 0; i < count; ++i) {
            HString name;
            buffer.ReadString(name);
            ReferenceReadValue(props.FindOrAdd(name), buffer);
        }
        count = buffer.ReadCount(odb_layout::kMinObjectBytes);
        for (int32_t i = 0; i < count; ++i) {
            objects.Add(ReadItem<HObjectItem>(buffer));
        }
        count = buffer.ReadCount(odb_layout::kMinRelationBytes);
        for (int32_t i = 0; i < count; ++i) {
            relations.Add(ReadItem<HRelationItem>(buffer));
        }
        for (const char* name : kMemberNames) {
            HObjectItem* child = objects.Find(name);
            HRelationItem* relation = relations.FindRelation(name);
            if (child != nullptr) {
                filed.lookUps +=
                    std::string("child ") + name + "=" + std::to_string(child->oid) + ";";
            }
            if (relation != nullptr) {
                filed.lookUps +=
                    std::string("relation ") + name + "=" + std::to_string(relation->oid) + "/" +
                    relation->backName.GetText() + "/" + std::to_string(relation->kind) + "/" +
                    DescribeValue(relation->key) + ";";
            }
            filed.mayHoldValue.push_back(name[0] != '\0' &&
                                         (props.FindAssocChars(name) != nullptr ||
                                          (child == nullptr && relation == nullptr)));
        }
        HDatabaseBuffer out;
        out.Allocate(4096);
        out.WriteI32(props.GetCount());
        for (HPosition pos = props.GetStartPosition(); pos != nullptr;) {
            auto* assoc = props.GetNextAssocNode(pos);
            out.WriteString(assoc->key);
            assoc->value.Write(out);
        }
        out.WriteI32(objects.m_map.GetCount());
        for (HPosition pos = objects.m_map.GetStartPosition(); pos != nullptr;) {
            static_cast<HObjectItem*>(objects.m_map.GetNextValue(pos))->Write(out);
        }
        out.WriteI32(relations.m_map.GetCount());
        for (HPosition pos = relations.m_map.GetStartPosition(); pos != nullptr;) {
            static_cast<HRelationItem*>(relations.m_map.GetNextValue(pos))->Write(out);
        }
        filed.written.assign(reinterpret_cast<const char*>(out.GetData()),
                             static_cast<size_t>(out.GetUsed()));
    } catch (const HException&) {
        return Filed();
    }
    return filed;
}

// A random record: sections with and without entries, names shared across
// sections and repeated within one, relations of every kind with keys; a
// third of them damaged (cut short, a count too large or negative, a
// relation kind out of range).
std::string RandomRecord(std::mt19937& rng) {
    static const char* const kPropertyNames[] = {"Number", "Name", "name", "Kid", "Link"};
    static const char* const kChildNames[] = {"Kid", "KID", "Part", "Link"};
    static const char* const kRelationNames[] = {"Link", "LINK", "Back", "Kid"};
    const int damage = rng() % 3 == 0 ? static_cast<int>(1 + rng() % 4) : 0;
    Data data;
    const int32_t properties = static_cast<int32_t>(rng() % 4);
    data.I32(properties);
    for (int32_t i = 0; i < properties; ++i) {
        const std::string name = kPropertyNames[rng() % 5];
        if (rng() % 2 == 0) data.Int(name, static_cast<int32_t>(rng() % 100));
        else data.Str(name, std::string(rng() % 6, 'x'));
    }
    const int32_t children = rng() % 2 == 0 ? 0 : static_cast<int32_t>(1 + rng() % 3);
    data.I32(damage == 2 ? (rng() % 2 == 0 ? -1 : 1000) : children);
    for (int32_t i = 0; i < children; ++i) data.Text(kChildNames[rng() % 4]).I32(rng() % 50);
    const int32_t relations = rng() % 2 == 0 ? 0 : static_cast<int32_t>(1 + rng() % 3);
    data.I32(relations);
    for (int32_t i = 0; i < relations; ++i) {
        int32_t kind = static_cast<int32_t>(rng() % 6);
        if (damage == 3 && i == relations - 1) kind = rng() % 2 == 0 ? -1 : 6;
        data.Text(kRelationNames[rng() % 4]).I32(rng() % 50).Text(kRelationNames[rng() % 4]);
        data.I32(kind);
        if (kind == 5) data.I32(HValue::TYPE_STRING).Text("key" + std::to_string(rng() % 9));
        else data.I32(HValue::TYPE_EMPTY);
    }
    std::string bytes = data.Bytes();
    if (damage == 1) bytes.resize(rng() % bytes.size());
    if (damage == 4) bytes += "left";
    return bytes;
}

// Random records read one after another, strict and lenient, into new
// targets and into one target emptied for reuse between them: each sound
// read answers the plain reader's look-ups before any member map is made,
// writes the same sections back with the size that says so, refuses values
// under member names alike, and files alike; a damaged one fails alike.
TEST_F(TargetTest, ChildrenAndRelationsAnswerAndWriteAsThePlainReader) {
    std::mt19937 rng(11);
    std::vector<std::string> records;
    for (int i = 0; i < 300; ++i) records.push_back(RandomRecord(rng));
    int32_t emptySize = 0;
    {
        HTarget empty(&db);
        EXPECT_EQ(Written(empty, &emptySize), Data().I32(0).I32(0).I32(0).Bytes());
    }
    const int32_t strict = HDatabaseBuffer::GetStrict();
    for (int32_t mode : {1, 0}) {
        HDatabaseBuffer::SetStrict(mode);
        HTarget reused(&db);
        for (size_t i = 0; i < records.size(); ++i) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " record " + std::to_string(i));
            const std::string& data = records[i];
            const std::string expected = ReferenceRead(data);
            const Filed filed = ReferenceFile(data);
            const bool sound = !filed.written.empty();
            reused.ClearForReuse();
            EXPECT_EQ(DescribeLookUps(reused), "");
            for (HTarget* target : {static_cast<HTarget*>(nullptr), &reused}) {
                HTarget fresh(&db);
                HTarget& read = target == nullptr ? fresh : *target;
                HDatabaseBuffer buffer;
                buffer.Attach(data.data(), static_cast<int32_t>(data.size()));
                const std::string outcome = Outcome([&] {
                    read.Read(buffer);
                    return std::string();
                });
                if (!sound) {
                    EXPECT_EQ(outcome.substr(0, 4), expected.substr(0, 4));
                    continue;
                }
                ASSERT_EQ(outcome, "");
                EXPECT_EQ(DescribeLookUps(read), filed.lookUps);
                int32_t size = 0;
                const std::string written = Written(read, &size);
                EXPECT_EQ(written, filed.written);
                EXPECT_EQ(size, emptySize - 12 + static_cast<int32_t>(written.size()));
                EXPECT_EQ(DescribeTarget(read, buffer), expected);
                if (target != nullptr) continue;
                for (size_t n = 0; n < std::size(kMemberNames); ++n) {
                    read.SetInt(kMemberNames[n], 77);
                    EXPECT_EQ(read.GetValue(kMemberNames[n]).GetType() == HValue::TYPE_INT &&
                                  read.GetValue(kMemberNames[n]).GetInt() == 77,
                              filed.mayHoldValue[n])
                        << kMemberNames[n];
                }
            }
        }
    }
    HDatabaseBuffer::SetStrict(strict);
}

TEST_F(TargetTest, QueryTypeAnswersPersistAndTarget) {
    EXPECT_EQ(root->QueryType(HTYPE_PERSIST), static_cast<HPersist*>(root));
    EXPECT_EQ(root->QueryType(HTYPE_TARGET), root);
    EXPECT_EQ(root->QueryType(HTYPE_MAP), nullptr);
    EXPECT_STREQ(root->GetClassName(), "Object");
    EXPECT_EQ(root->GetOID(), 1u);
}

}  // namespace
