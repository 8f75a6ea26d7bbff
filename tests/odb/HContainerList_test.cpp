/*
 * Checks a stored list of object IDs through its public calls: who may be added, what removal
 * deletes, how the order changes, and how a walk copes with missing or moving members. The fixture
 * gives each test a new in-memory database whose root holds one empty list, and the tests compare
 * the entries' order or the walked objects with IDs they work out themselves. The tests of the
 * stored form commit, read or overwrite the raw record bytes, reopen the database and fetch the
 * list again. That order matters: bytes changed before the commit would not stand for the list as
 * stored, and without the reopening the list would not be read from them.
 */
#include "odb/HContainerList.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "VESKTools/HDWordArray.h"
#include "VESKTools/HException.h"
#include "odb/HChangeCount.h"
#include "odb/HMemoryDatabase.h"
#include "odb/HObjectPath.h"
#include "odb/HTarget.h"

namespace {

class ContainerListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The store is named after the running test, "mem:list:Order" for instance, so no two
        // tests of this fixture share one.
        m_path = std::string("mem:list:") +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The stores are reached through a static call and outlive a database object, so one left
        // under this name goes before Create.
        HMemoryDatabase::Stores().erase(m_path);
        ASSERT_EQ(db.Create(m_path.c_str(), HDatabase::kReadWrite), 1);
        root = db.GetRoot();
        list = static_cast<HContainerList*>(db.CreateObject("List"));
        // Being held by the root gives the list its object ID; a list without one refuses both Add
        // and Link.
        ASSERT_EQ(root->SetObject("L", list), 1);
    }
    void TearDown() override { HMemoryDatabase::Stores().erase(m_path); }

    // The new object has no ID yet: the add that accepts it gives it one, and a refused add leaves
    // it at 0.
    HTarget* NewTarget() { return static_cast<HTarget*>(db.CreateObject("Object")); }
    // a, b, c appended to the list.
    void AddThree() {
        for (HTarget*& t : abc) {
            t = NewTarget();
            ASSERT_EQ(list->Add(t), 1);
        }
    }
    // Takes the IDs from the entries themselves without loading any object, so a member that
    // cannot be loaded still counts here, unlike in Walk.
    std::vector<uint32_t> Order() {
        std::vector<uint32_t> ids;
        HPosition pos = list->GetItems().GetHeadPosition();
        while (pos != nullptr) ids.push_back(list->GetItems().GetNext(pos)->oid);
        return ids;
    }
    // Turns indexes into abc into IDs, so {2, 0} means c, then a. It reads the objects, so tests
    // call it before they reopen the database or delete the members.
    std::vector<uint32_t> Ids(std::initializer_list<int> which) {
        std::vector<uint32_t> ids;
        for (int i : which) ids.push_back(abc[i]->GetOID());
        return ids;
    }
    // Goes through the list's iterator, which loads the members, leaves out those that cannot be
    // loaded and follows the reverse setting.
    std::vector<uint32_t> Walk() {
        std::vector<uint32_t> ids;
        HIterator* it = list->GetIterator();
        while (it->HasNext()) ids.push_back(it->GetNext()->GetOID());
        return ids;
    }

    std::string m_path;
    HMemoryDatabase db;
    HTarget* root = nullptr;
    // Fetched again after a Reopen before it is next used; past that point the tests hold on to
    // IDs, not to object pointers.
    HContainerList* list = nullptr;
    HTarget* abc[3] = {};
};

TEST_F(ContainerListTest, AddOwnsNewObjectsOnly) {
    HTarget* t = NewTarget();
    ASSERT_EQ(list->Add(t), 1);
    EXPECT_NE(t->GetOID(), 0u);
    EXPECT_EQ(list->GetCount(), 1);
    EXPECT_EQ(list->Add(t), 0);  // already has an ID
    EXPECT_EQ(list->Add(nullptr), 0);
    ASSERT_EQ(db.Commit(1), 1);
    EXPECT_EQ(db.ContainsOID(t->GetOID()), 1);

    HContainerList* loose = static_cast<HContainerList*>(db.CreateObject("List"));
    HTarget* u = NewTarget();
    EXPECT_EQ(loose->Add(u), 0);  // list without object ID
    EXPECT_EQ(u->GetOID(), 0u);
    EXPECT_EQ(loose->Link(t), 0);

    EXPECT_EQ(list->AddHead(NewTarget()), 1);
    EXPECT_EQ(list->Contains(t), 1);
    EXPECT_EQ(list->GetTail(), t);
    // The answer must be the address of the HCollection part, because callers cast it straight
    // back to that type, as the relation test below does.
    EXPECT_EQ(list->QueryType(HTYPE_COLLECTION), static_cast<HCollection*>(list));
    EXPECT_EQ(list->QueryType(HTYPE_RELATION), nullptr);
}

TEST_F(ContainerListTest, RemovingDeletesMembersOfAListOnly) {
    AddThree();
    uint32_t a = abc[0]->GetOID();
    // Committed first, so that the removal has a stored record to delete. Load answers null at
    // once, while the store is checked only after the next commit.
    ASSERT_EQ(db.Commit(1), 1);
    EXPECT_EQ(list->RemoveByOID(a), 1);
    EXPECT_EQ(list->RemoveByOID(a), 0);
    EXPECT_EQ(db.Load(a), nullptr);
    ASSERT_EQ(db.Commit(1), 1);
    EXPECT_EQ(db.ContainsOID(a), 0);
    EXPECT_EQ(list->RemoveHead(), 1);
    EXPECT_EQ(list->RemoveTail(), 1);
    EXPECT_EQ(list->RemoveTail(), 0);

    // On a "Relation" only the member's back link goes.
    HTarget* owner = static_cast<HTarget*>(db.CreateObject("Object"));
    ASSERT_EQ(root->SetObject("Owner", owner), 1);
    HObject* relation = GetOrCreateRelation(owner, "Members", 2, "Group", "Relation");
    auto* members = static_cast<HCollection*>(relation->QueryType(HTYPE_COLLECTION));
    HTarget* m = NewTarget();
    // m has its ID from the root before it is added. A "List" would refuse it for that, but the
    // relation takes it.
    ASSERT_EQ(root->SetObject("M", m), 1);
    ASSERT_EQ(members->Add(m), 1);
    EXPECT_EQ(members->RemoveByOID(m->GetOID()), 1);
    EXPECT_EQ(db.Load(m->GetOID()), m);
    EXPECT_EQ(m->GetRelation("Group"), nullptr);
    EXPECT_EQ(members->Link(m), 0);
    EXPECT_EQ(members->Unlink(m), 0);
}

TEST_F(ContainerListTest, Order) {
    // member is an index into abc, and order is the expected outcome as such indexes. A move that
    // changes nothing answers 0.
    struct Case {
        const char* what;
        int32_t (HContainerList::*move)(uint32_t);
        int member;
        int32_t result;
        std::initializer_list<int> order;
    } cases[] = {
        {"MoveUp first", &HContainerList::MoveUp, 0, 0, {0, 1, 2}},
        {"MoveUp last", &HContainerList::MoveUp, 2, 1, {0, 2, 1}},
        {"MoveDown first", &HContainerList::MoveDown, 0, 1, {1, 0, 2}},
        {"MoveDown last", &HContainerList::MoveDown, 2, 0, {0, 1, 2}},
        {"MoveToHead first", &HContainerList::MoveToHead, 0, 0, {0, 1, 2}},
        {"MoveToHead last", &HContainerList::MoveToHead, 2, 1, {2, 0, 1}},
        {"MoveToTail last", &HContainerList::MoveToTail, 2, 0, {0, 1, 2}},
        {"MoveToTail first", &HContainerList::MoveToTail, 0, 1, {1, 2, 0}},
    };
    AddThree();
    for (const Case& c : cases) {
        // Back to a, b, c.
        HDWordArray reset;
        for (HTarget* t : abc) reset.Add(t->GetOID());
        // Each named member goes to the tail in turn, so naming all three gives a, b, c from any
        // order. From c, a, b: a makes it c, b, a, then b gives c, a, b, then c gives a, b, c.
        list->SetOrder(reset);
        ASSERT_EQ(Order(), Ids({0, 1, 2}));
        EXPECT_EQ((list->*c.move)(abc[c.member]->GetOID()), c.result) << c.what;
        EXPECT_EQ(Order(), Ids(c.order)) << c.what;
    }
    EXPECT_EQ(list->MoveUp(999), 0);

    HDWordArray ids;
    EXPECT_EQ(list->SetOrder(ids), 0);
    HDWordArray reset;
    for (HTarget* t : abc) reset.Add(t->GetOID());
    list->SetOrder(reset);
    ids.Add(abc[2]->GetOID());
    ids.Add(999);  // no such member: skipped
    ids.Add(abc[0]->GetOID());
    // From a, b, c: c is at the tail already, 999 is passed over, and a goes to the tail, which
    // leaves b, c, a. An unknown ID does not turn the result into 0.
    EXPECT_EQ(list->SetOrder(ids), 1);
    EXPECT_EQ(Order(), Ids({1, 2, 0}));
}

TEST_F(ContainerListTest, InsertBeforeAPositionOrAtTheEnd) {
    AddThree();
    HPosition second = list->GetItems().GetList().FindIndex(1);
    HTarget* d = NewTarget();
    ASSERT_EQ(1, list->InsertBefore(second, d));
    HTarget* e = NewTarget();
    // No position means the end of the list, so the order becomes a, d, b, c, e.
    ASSERT_EQ(1, list->InsertBefore(nullptr, e));
    EXPECT_EQ((std::vector<uint32_t>{abc[0]->GetOID(), d->GetOID(), abc[1]->GetOID(),
                                     abc[2]->GetOID(), e->GetOID()}),
              Order());
    // The rules of Add: a member once, an object of this database.
    EXPECT_EQ(0, list->InsertBefore(list->GetItems().GetHeadPosition(), abc[2]));
    HMemoryDatabase other;
    HMemoryDatabase::Stores().erase("mem:list:other");
    ASSERT_EQ(1, other.Create("mem:list:other", HDatabase::kReadWrite));
    EXPECT_EQ(0, list->InsertBefore(nullptr, other.CreateObject("Object")));
    EXPECT_EQ(5u, Order().size());
    HMemoryDatabase::Stores().erase("mem:list:other");
}

// Every add names the entry it made, the entry after it and its change;
// a refused add leaves the last one as it was.
TEST_F(ContainerListTest, LastInsertionNamesTheEntryItsNeighbourAndItsChange) {
    EXPECT_EQ(0u, list->GetLastInsertion().change);
    AddThree();
    // The steps build on each other. After the tail and head steps the list is head, a, b, c,
    // tail, so index 2 is b, the expected neighbour. The position is looked up when the step runs,
    // not when the table is made.
    struct Step {
        const char* what;
        std::function<int32_t(HTarget*)> add;
        int next;  // index into abc, -1 for the end
    } steps[] = {
        {"tail", [&](HTarget* t) { return list->AddTail(t); }, -1},
        {"head", [&](HTarget* t) { return list->AddHead(t); }, 0},
        {"before the second",
         [&](HTarget* t) { return list->InsertBefore(list->GetItems().GetList().FindIndex(2), t); },
         1},
        {"before none", [&](HTarget* t) { return list->InsertBefore(nullptr, t); }, -1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        HTarget* added = NewTarget();
        ASSERT_EQ(1, step.add(added));
        const HContainerList::Insertion last = list->GetLastInsertion();
        // Holds only while nothing else changes between the add and this line, since the count
        // covers every change.
        EXPECT_EQ(odb_changes::GetCount(), last.change);
        EXPECT_EQ(added->GetOID(), last.oid);
        // An ID of 0 says that no entry follows the new one.
        EXPECT_EQ(step.next < 0 ? 0u : abc[step.next]->GetOID(), last.next);
        EXPECT_EQ(0, list->Add(abc[1]));
        EXPECT_EQ(last.change, list->GetLastInsertion().change);
        EXPECT_EQ(last.oid, list->GetLastInsertion().oid);
    }
}

TEST_F(ContainerListTest, IterationSkipsMembersThatCannotBeLoaded) {
    AddThree();
    ASSERT_EQ(db.Commit(1), 1);
    std::vector<uint32_t> ids = Ids({0, 1, 2});
    // Only b's record goes; the stored list still names b, so the entry remains while its object
    // cannot be loaded.
    db.Store().records.erase(ids[1]);
    db.Reopen();
    list = static_cast<HContainerList*>(db.GetRootChild("L"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Walk(), (std::vector<uint32_t>{ids[0], ids[2]}));
    list->SetValue("reverse", HValue(1));
    EXPECT_EQ(Walk(), (std::vector<uint32_t>{ids[2], ids[0]}));
    // The name is matched without regard to case, so this clears what "reverse" set above.
    list->SetInt("REVERSE", 0);
    EXPECT_EQ(list->GetReverse(), 0);
    list->SetInt("Other", 1);
    EXPECT_EQ(list->GetReverse(), 0);

    HIterator* it = list->GetIterator();
    while (it->HasNext()) it->GetNext();
    // Going past the end throws instead of answering null, so callers must ask HasNext first.
    EXPECT_THROW(it->GetNext(), HInvalidArgumentException);
    // The missing member can still be taken out of the list.
    EXPECT_EQ(list->RemoveByOID(ids[1]), 1);
    EXPECT_EQ(list->GetCount(), 2);
}

TEST_F(ContainerListTest, WalkSurvivesRemovalOfTheNextMember) {
    AddThree();
    HIterator* it = list->GetIterator();
    ASSERT_TRUE(it->HasNext());
    EXPECT_EQ(it->GetNext(), abc[0]);
    // The walk stands on b; b goes, c moves to the head.
    EXPECT_EQ(list->RemoveMember(abc[1]), 1);
    // Removing b moves the walk on to c, and c stays its next member while moving to the head. The
    // order is then c, a, so the walk gives c and after it a for the second time.
    EXPECT_EQ(list->MoveToHead(abc[2]->GetOID()), 1);
    ASSERT_TRUE(it->HasNext());
    EXPECT_EQ(it->GetNext(), abc[2]);
    EXPECT_EQ(it->GetNext(), abc[0]);
    EXPECT_FALSE(it->HasNext());
    list->RemoveAll();
    EXPECT_FALSE(list->GetIterator()->HasNext());
}

TEST_F(ContainerListTest, LinkAndUnlinkLeaveTheObjectAlone) {
    HTarget* t = NewTarget();
    ASSERT_EQ(root->SetObject("T", t), 1);
    t->SetInt("X", 5);
    // The commit clears the modified mark left by SetInt, so the checks below would show a mark
    // set by Link or Unlink.
    ASSERT_EQ(db.Commit(1), 1);
    EXPECT_EQ(list->Link(t), 1);
    EXPECT_EQ(list->Link(t), 0);
    // Link is the opposite of Add here: it takes only objects that already have an ID.
    EXPECT_EQ(list->Link(NewTarget()), 0);  // no object ID
    EXPECT_FALSE(t->IsModified());
    EXPECT_EQ(list->Unlink(t), 1);
    EXPECT_EQ(list->Unlink(t), 0);
    EXPECT_EQ(db.Load(t->GetOID()), t);
    EXPECT_EQ(t->GetValue("X").GetInt(), 5);
    EXPECT_FALSE(t->IsModified());
}

TEST_F(ContainerListTest, StoredFormAndRemoval) {
    AddThree();
    ASSERT_EQ(db.Commit(1), 1);
    const std::vector<uint8_t>& record = db.Store().records[list->GetOID()];
    // Header: capacity, ID, "List" (4 + 4 + 4 + 4 bytes); data: count and
    // three IDs = 16 bytes.
    EXPECT_EQ(list->GetSize(), 16 + 16);
    uint8_t expect[16] = {3, 0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        uint32_t id = abc[i]->GetOID();
        // Numbers are stored lowest byte first: an ID of 0x0102 becomes 02 01 00 00. The first ID
        // starts at byte 4, behind the count.
        for (int b = 0; b < 4; ++b) expect[4 + 4 * i + b] = static_cast<uint8_t>(id >> (8 * b));
    }
    // Must stop the test on failure, as the iterators below would otherwise run past the end of a
    // shorter record.
    ASSERT_GE(record.size(), 32u);
    EXPECT_EQ(std::vector<uint8_t>(record.begin() + 16, record.begin() + 32),
              std::vector<uint8_t>(expect, expect + 16));

    // Removing the list removes its members.
    std::vector<uint32_t> ids = Ids({0, 1, 2});
    ASSERT_EQ(root->RemoveObject("L"), 1);
    ASSERT_EQ(db.Commit(1), 1);
    for (uint32_t id : ids) EXPECT_EQ(db.ContainsOID(id), 0);
}

TEST_F(ContainerListTest, CorruptCountIsRefused) {
    AddThree();
    ASSERT_EQ(db.Commit(1), 1);
    std::vector<uint8_t>& record = db.Store().records[list->GetOID()];
    // Byte 16 is the lowest byte of the count, just behind the header. 255 IDs would need 1020
    // bytes where 12 were written.
    record[16] = 0xFF;  // count 255 with only 3 IDs behind it
    db.Reopen();
    // The list is read when it is fetched, not by Reopen, so the exception is expected from this
    // call.
    EXPECT_THROW(db.GetRootChild("L"), HToolsException);
}

// A damaged list naming the database's root, one of its named children or
// itself (found by fuzzing the template import: the field relations of a
// file listed its root, and emptying the list removed the root with the
// list in it): the entries go, the objects they named stay.
TEST_F(ContainerListTest, RemovingLeavesTheRootsObjectsADamagedListNames) {
    AddThree();
    HTarget* owner = NewTarget();
    ASSERT_EQ(root->SetObject("Owner", owner), 1);
    ASSERT_EQ(db.Commit(1), 1);
    const uint32_t listID = list->GetOID();
    const uint32_t ownerID = owner->GetOID();
    std::vector<uint8_t>& record = db.Store().records[listID];
    const uint32_t named[3] = {root->GetOID(), ownerID, abc[2]->GetOID()};
    for (int i = 0; i < 3; ++i) {
        // The IDs start at byte 20, so the three entries lie at 20, 24 and 28. The root and Owner
        // replace a and b, while c keeps its place as the one ordinary member.
        for (int b = 0; b < 4; ++b) record[20 + 4 * i + b] = static_cast<uint8_t>(named[i] >> (8 * b));
    }
    db.Reopen();
    list = static_cast<HContainerList*>(db.GetRootChild("L"));
    ASSERT_NE(list, nullptr);
    list->RemoveAll();
    EXPECT_EQ(list->GetCount(), 0);
    // Stored and reopened before the checks, so that they see what was really kept and not objects
    // still in memory.
    ASSERT_EQ(db.Commit(1), 1);
    db.Reopen();
    EXPECT_NE(db.GetRootChild("L"), nullptr);
    EXPECT_NE(db.GetRootChild("Owner"), nullptr);
    EXPECT_EQ(db.ContainsOID(named[2]), 0) << "a member the list owns still goes";

    // A list naming itself is emptied, not removed from under its walk.
    list = static_cast<HContainerList*>(db.GetRootChild("L"));
    HTarget* member = NewTarget();
    // Gives the emptied list a count of 1 again, so that overwriting the single ID at byte 20 is
    // enough to make the list name itself.
    ASSERT_EQ(list->Add(member), 1);
    ASSERT_EQ(db.Commit(1), 1);
    std::vector<uint8_t>& again = db.Store().records[listID];
    const uint32_t self = listID;
    for (int b = 0; b < 4; ++b) again[20 + b] = static_cast<uint8_t>(self >> (8 * b));
    db.Reopen();
    list = static_cast<HContainerList*>(db.GetRootChild("L"));
    ASSERT_NE(list, nullptr);
    list->RemoveAll();
    EXPECT_EQ(list->GetCount(), 0);
    ASSERT_EQ(db.Commit(1), 1);
    db.Reopen();
    EXPECT_NE(db.GetRootChild("L"), nullptr);
}

}  // namespace
