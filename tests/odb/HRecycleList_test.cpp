/*
 * Checks a list with a limit whose oldest members are moved to a spare list and handed out again
 * instead of being deleted. The fixture hangs the recycle list under an owner object, and
 * BindRemovedList finds or makes the spare list among that owner's children. Reuse then moves
 * members between the two lists, and the tests compare the order of object IDs in both. The limit
 * and the binding live only in the loaded object, so both have to be set again after a reload.
 */
#include "odb/HRecycleList.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "VESKTools/HServerException.h"
#include "odb/HMemoryDatabase.h"
#include "odb/HTarget.h"

namespace {

class RecycleListTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_path = std::string("mem:recycle:") +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        HMemoryDatabase::Stores().erase(m_path);
        ASSERT_EQ(db.Create(m_path.c_str(), HDatabase::kReadWrite), 1);
        root = db.GetRoot();
        owner = static_cast<HTarget*>(db.CreateObject("Object"));
        // The owner joins the root before the list joins the owner, so each object is attached to
        // a parent that already belongs to the stored tree.
        ASSERT_EQ(root->SetObject("History", owner), 1);
        list = static_cast<HRecycleList*>(db.CreateObject("RecycleList"));
        ASSERT_EQ(owner->SetObject("Entries", list), 1);
    }
    void TearDown() override { HMemoryDatabase::Stores().erase(m_path); }

    void AddThree() {
        // The loop variable is a reference so that the new objects land in abc, where Ids looks
        // them up. Tests that use Ids must call this first.
        for (HTarget*& t : abc) {
            t = static_cast<HTarget*>(db.CreateObject("Object"));
            ASSERT_EQ(list->Add(t), 1);
        }
    }
    // Lists object IDs from head to tail, the order in which members are given up.
    static std::vector<uint32_t> Order(HContainerList* l) {
        std::vector<uint32_t> ids;
        HPosition pos = l->GetItems().GetHeadPosition();
        while (pos != nullptr) ids.push_back(l->GetItems().GetNext(pos)->oid);
        return ids;
    }
    std::vector<uint32_t> Ids(std::initializer_list<int> which) {
        std::vector<uint32_t> ids;
        for (int i : which) ids.push_back(abc[i]->GetOID());
        return ids;
    }
    // Answers 0 when nothing is thrown, so an expected code also proves that the call failed.
    // Other exception types pass through to the test.
    static int32_t CodeOf(const std::function<void()>& run) {
        try {
            run();
        } catch (const HServerException& e) {
            return e.GetCode();
        }
        return 0;
    }

    std::string m_path;
    HMemoryDatabase db;
    HTarget* root = nullptr;
    HTarget* owner = nullptr;
    HRecycleList* list = nullptr;
    HTarget* abc[3] = {};
};

TEST_F(RecycleListTest, ReuseTakesTheHeadBackThroughTheSpareList) {
    AddThree();
    // The limit equals the three members present, so the list counts as full and Reuse has to give
    // up its head first.
    list->SetValue("Limit", HValue(3));
    ASSERT_EQ(list->BindRemovedList(owner), 1);
    HContainerList* spare = list->GetRemovedList();
    ASSERT_NE(spare, nullptr);
    EXPECT_STREQ(spare->GetClassName(), "List");
    EXPECT_EQ(owner->GetObject("RemovedList"), spare);

    // An ID of 0 asks for no particular member. The head abc[0] passes to the spare list, is taken
    // from there and returns at the tail, which leaves the order 1, 2, 0 and the spare list empty.
    HObject* reused = list->Reuse("Object", 0);
    EXPECT_EQ(reused, abc[0]);
    EXPECT_EQ(Order(list), Ids({1, 2, 0}));
    EXPECT_EQ(spare->GetCount(), 0);
    EXPECT_EQ(db.Load(abc[0]->GetOID()), abc[0]);  // never deleted

    // A member asked for by ID moves to the end.
    EXPECT_EQ(list->Reuse("Object", abc[2]->GetOID()), abc[2]);
    EXPECT_EQ(Order(list), Ids({1, 0, 2}));
}

TEST_F(RecycleListTest, TrimMovesHeadMembersToTheSpareList) {
    AddThree();
    ASSERT_EQ(list->BindRemovedList(owner), 1);
    EXPECT_EQ(list->TrimToLimit(), 0);  // limit 0: no limit
    // The name matches in another case and the text "2" is taken as the number 2.
    list->SetValue("limit", HValue("2"));
    EXPECT_EQ(list->GetLimit(), 2);
    list->SetInt("Limit", 9);  // SetInt answers only "Reverse"
    EXPECT_EQ(list->GetLimit(), 2);
    // Trimming goes on until the count is below the limit and not merely equal to it, which leaves
    // room for one more. From three members with limit 2, abc[0] and abc[1] go. The answer is 1
    // although two moved, so it is not a count.
    EXPECT_EQ(list->TrimToLimit(), 1);
    EXPECT_EQ(Order(list), Ids({2}));
    EXPECT_EQ(Order(list->GetRemovedList()), Ids({0, 1}));
    EXPECT_EQ(list->TrimToLimit(), 0);  // below the limit

    // Removing a member moves it to the spare list; an unknown one is 501.
    EXPECT_EQ(list->RemoveMember(abc[2]), 1);
    EXPECT_EQ(list->GetCount(), 0);
    EXPECT_EQ(Order(list->GetRemovedList()), Ids({0, 1, 2}));
    // The member has already left the list, so removing it again throws and the spare list's entry
    // is not considered.
    EXPECT_EQ(CodeOf([&] { list->RemoveByOID(abc[2]->GetOID()); }), 501);
}

TEST_F(RecycleListTest, WithoutSpareListNewObjectsAreMadeAndNothingDeleted) {
    HObject* made = list->Reuse("Object", 0);
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made->GetOID(), 0u);
    EXPECT_EQ(list->GetCount(), 1);
    // With nothing to reuse, a new object must be made, and an unknown class name ends in code
    // 502.
    EXPECT_EQ(CodeOf([&] { list->Reuse("NoSuchClass", 0); }), 502);

    // Without a spare list removal only drops the entry.
    uint32_t oid = made->GetOID();
    EXPECT_EQ(list->RemoveByOID(oid), 1);
    EXPECT_EQ(list->GetCount(), 0);
    // Dropping the entry leaves the object itself loadable under its ID.
    EXPECT_EQ(db.Load(oid), made);
    list->SetValue("Limit", HValue(1));
    // The first call fills the list to its limit of 1. The second drops that entry before adding
    // its own, so the count stays 1.
    ASSERT_NE(list->Reuse("Object", 0), nullptr);
    ASSERT_NE(list->Reuse("Object", 0), nullptr);
    EXPECT_EQ(list->GetCount(), 1);
}

TEST_F(RecycleListTest, RemovedListOfAnotherClassIsNotBound) {
    // A child of the expected name but another class stands in the way. Binding refuses it, does
    // not replace it, and leaves no spare list.
    ASSERT_EQ(owner->SetObject("RemovedList", db.CreateObject("Items")), 1);
    EXPECT_EQ(list->BindRemovedList(owner), 0);
    EXPECT_EQ(list->GetRemovedList(), nullptr);

    HTarget* other = static_cast<HTarget*>(db.CreateObject("Object"));
    ASSERT_EQ(root->SetObject("Other", other), 1);
    // A recycle list is refused as well, although it is itself a list, so the class has to be the
    // plain one.
    ASSERT_EQ(other->SetObject("RemovedList", db.CreateObject("RecycleList")), 1);
    EXPECT_EQ(list->BindRemovedList(other), 0);
}

TEST_F(RecycleListTest, SpareListIsFetchedAgainAfterItsOwnerUnloads) {
    AddThree();
    list->SetValue("Limit", HValue(2));
    ASSERT_EQ(list->BindRemovedList(owner), 1);
    ASSERT_EQ(list->TrimToLimit(), 1);
    // The spare list must be in the store before it is unloaded, or it could not be fetched again.
    ASSERT_EQ(db.Commit(1), 1);
    // The owner and its children (the spare list among them) are unloaded;
    // the recycle list itself is held by the caller.
    ASSERT_EQ(owner->GetObjects().Find("Entries")->object, list);
    owner->GetObjects().Find("Entries")->object = nullptr;
    ASSERT_EQ(owner->GetObjects().Find("RemovedList")->object->Unload(), 1);
    // The entry would otherwise still point at the unloaded object. With null there, the next
    // lookup loads it by ID.
    owner->GetObjects().Find("RemovedList")->object = nullptr;
    HContainerList* spare = list->GetRemovedList();
    ASSERT_NE(spare, nullptr);
    EXPECT_EQ(spare->GetCount(), 2);
    // The list holds one member under a limit of 2, so nothing is moved first. The spare list
    // holds abc[0] and abc[1], and its last entry is the one taken.
    EXPECT_EQ(list->Reuse("Object", 0), abc[1]);
}

TEST_F(RecycleListTest, StoredAsAList) {
    AddThree();
    list->SetValue("Limit", HValue(5));
    ASSERT_EQ(db.CommitAndReload(1), 1);
    HTarget* history = static_cast<HTarget*>(db.GetRootChild("History"));
    auto* loaded = static_cast<HRecycleList*>(history->GetObject("Entries"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_STREQ(loaded->GetClassName(), "RecycleList");
    EXPECT_EQ(loaded->GetCount(), 3);
    EXPECT_EQ(loaded->GetLimit(), 0);
    EXPECT_EQ(loaded->GetRemovedList(), nullptr);
    // The class name gives the 11, and 16 bytes hold the list of three. The limit of 5 set before
    // the reload is not among them, which is why it reads 0.
    EXPECT_EQ(loaded->GetSize(), 12 + 11 + 16);
}

}  // namespace
