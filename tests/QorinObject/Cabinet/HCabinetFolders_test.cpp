// Operations on the cabinet's folder tree, the rights they check, and loops
// in the tree found and repaired.

#include "QorinObject/Cabinet/HCabinetFolders.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CabinetTestSupport.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HVector.h"
#include "server/HServer.h"

namespace {

using cabinet_test::AsCollection;

// Turns an expected refusal into a number that can be compared: the code of the thrown
// HServerException, or 0 when the call came back normally. An exception of another type is not
// caught and fails the test through gtest.
int32_t CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

// Null text becomes "" because a std::string can't be built from a null pointer. A comparison with
// "" therefore passes for an absent text as well as for an empty one.
std::string Text(const HValue& value) {
    const char* text = value.GetText();
    return text != nullptr ? text : "";
}

// Each test starts with one stored user, Alice, logged in, and builds its folders through the
// cabinet functions. Folders are mostly held by id, and the helpers read the stored objects back,
// so the checks see what was written and not just what a call returned.
class CabinetFoldersTest : public cabinet_test::CabinetTest {
protected:
    void SetUp() override {
        CabinetTest::SetUp();
        user_ = NewStored("User");
        user_->SetValue("Name", HValue("Alice"));
        ASSERT_EQ(AsCollection(db.GetRoot()->GetObject("Users"))->Link(user_), 1);
        m_system->SetLoginUser(user_);
    }

    // The id of a removed folder gives no null here: the lookup throws 501, which the first test
    // checks after its removals.
    HTarget* Folder(uint32_t id) { return GetCabinetFolder(id); }

    // Gives the log commands in list order, oldest first. A folder without a Logs object yields a
    // null iterator, so the loop ends at once and the result is empty.
    std::vector<std::string> Commands(HObject* folder) {
        std::vector<std::string> out;
        HCollection* logs = AsCollection(folder->GetObject("Logs"));
        for (HIterator* it = logs != nullptr ? logs->GetIterator() : nullptr;
             it != nullptr && it->HasNext();) {
            out.push_back(Text(it->GetNext()->GetValue("Command")));
        }
        return out;
    }

    // A folder with no Subscribes object and one with an empty list both come back as an empty
    // vector. Ids are read as signed integers, which is why the expected ids are cast to int32_t.
    std::vector<int32_t> Subscribers(HObject* folder) {
        std::vector<int32_t> out;
        HObject* list = folder->GetObject("Subscribes");
        auto* values = list != nullptr ? static_cast<HVector*>(list->QueryType(HTYPE_VECTOR))
                                       : nullptr;
        for (int32_t i = 0; values != nullptr && i < values->GetCount(); ++i) {
            out.push_back(values->GetAt(i).GetInt());
        }
        return out;
    }

    HTarget* user_ = nullptr;
};

// One continuous story on the tree A, B, C and Top. The steps build on each other: log counts,
// paths and the final removals all depend on what ran before, so a new step in the middle can
// change later expectations.
TEST_F(CabinetFoldersTest, CreateRenameMoveAndRemove) {
    HTarget* other = NewStored("User");
    ASSERT_EQ(AsCollection(db.GetRoot()->GetObject("Users"))->Link(other), 1);
    const int32_t gone = 999999;
    const uint32_t a = CreateCabinetFolder("A", "memo", 0, false);
    EXPECT_TRUE(Subscribers(Folder(a)).empty()) << "below the root: none";
    // The list is filled by hand because a folder made directly below the root starts without
    // subscribers. The id with no user behind it sits between two real ones, so the next check
    // covers both the filtering and the order.
    HVector* subs = static_cast<HVector*>(
        GetOrCreateChild(Folder(a), "Subscribes", HTYPE_VECTOR, "Items")->QueryType(HTYPE_VECTOR));
    for (int32_t id : {static_cast<int32_t>(other->GetOID()), gone,
                       static_cast<int32_t>(user_->GetOID())}) {
        subs->Add(HValue(id));
    }
    // Creating B below A copies A's subscribers at that moment: of the three ids, 999999 is left
    // out and the other two keep their order.
    const uint32_t b = CreateCabinetFolder("B", "", a, false);
    EXPECT_EQ(Subscribers(Folder(b)),
              (std::vector<int32_t>{static_cast<int32_t>(other->GetOID()),
                                    static_cast<int32_t>(user_->GetOID())}))
        << "only those still users, in order";
    const uint32_t c = CreateCabinetFolder("C", "", b, false);
    const uint32_t top = CreateCabinetFolder("Top", "", 0, false);
    EXPECT_EQ(Subscribers(Folder(top)), std::vector<int32_t>{});
    // The separator in Path is already escaped for HTML, so a comparison with a plain greater-than
    // sign would fail.
    EXPECT_EQ(Text(Folder(c)->GetValue("Path")), "A &gt; B &gt; C");
    HObject* created = AsCollection(Folder(a)->GetObject("Logs"))->GetHead();
    EXPECT_EQ(Text(created->GetValue("Name")), "Alice");
    EXPECT_EQ(created->GetValue("UID").GetDWord(), user_->GetOID());
    EXPECT_EQ(Text(created->GetValue("FolderName")), "A");
    EXPECT_EQ(created->GetValue("TimeStamp").GetType(), HValue::TYPE_TIMESTAMP);
    EXPECT_EQ(CodeOf([] { CreateCabinetFolder("\x81\x40 ", "", 0, false); }), 10204);
    EXPECT_EQ(CodeOf([] { CreateCabinetFolder("X", "", 424242, false); }), 501);

    // Rename clears the memo and always logs; Modify logs only a change.
    EXPECT_EQ(RenameCabinetFolder(a, "A"), 1);
    EXPECT_EQ(Text(Folder(a)->GetValue("Memo")), "");
    EXPECT_EQ(ModifyCabinetFolder(a, "A", "new memo", 0), 1);
    EXPECT_EQ(Text(Folder(a)->GetValue("Memo")), "new memo");
    EXPECT_EQ(ModifyCabinetFolder(a, "A2", "new memo", 0), 1);
    // The three entries come from the creation, the rename to the same name "A", and the change to
    // "A2". The ModifyCabinetFolder call that altered only the memo left no entry.
    EXPECT_EQ(Commands(Folder(a)), (std::vector<std::string>{"Create", "Rename", "Rename"}));
    EXPECT_EQ(SetCabinetFolderMemo(a, "m"), 1);
    EXPECT_EQ(Commands(Folder(a)).size(), 3u);
    // For id 0 both calls report 0 and do not throw, so a caller has to look at the result.
    EXPECT_EQ(ModifyCabinetFolder(0, "Root", "", 0), 0) << "unnamed";
    EXPECT_EQ(RenameCabinetFolder(0, "Root"), 0);

    // Moves: never into the own subtree; the same parent is success.
    EXPECT_EQ(MoveCabinetFolder(a, c), 0);
    // C lies below B, which lies below A, so taking C as A's parent would close a ring. Both ways
    // of moving must refuse this with 0.
    EXPECT_EQ(ModifyCabinetFolder(a, "A2", "", c), 0);
    EXPECT_EQ(MoveCabinetFolder(b, a), 1);
    EXPECT_EQ(MoveCabinetFolder(c, top), 1);
    EXPECT_EQ(Text(Folder(c)->GetValue("Path")), "Top &gt; C");
    // Parent 0 means something different here than in CreateCabinetFolder. There it puts the
    // folder below the root; here it asks for no move, so C stays below Top.
    EXPECT_EQ(MoveCabinetFolder(c, 0), 1) << "no new parent: nothing to do";
    EXPECT_EQ(Text(Folder(c)->GetValue("Path")), "Top &gt; C");

    // Sizes never go below 0.
    AddFolderTotalSize(Folder(top), 100);
    // 100 - 300 would give -200; the stored size is held at 0.
    AddFolderTotalSize(Folder(top), -300);
    EXPECT_EQ(Folder(top)->GetValue("TotalSize").GetInt(), 0);
    AddFolderTotalSize(Folder(top), 2147483000);
    // The sum would be 4294966000, more than an int32_t can hold, so the size stops at 2147483647
    // and does not wrap to a negative number.
    AddFolderTotalSize(Folder(top), 2147483000);
    EXPECT_EQ(Folder(top)->GetValue("TotalSize").GetInt(), 2147483647);

    EXPECT_FALSE(RemoveCabinetFolder(top)) << "it holds C";
    EXPECT_FALSE(RemoveCabinetFolder(0));
    // Order matters: Top can go only after C has left it, because a folder that still holds
    // another is refused with false.
    EXPECT_TRUE(RemoveCabinetFolder(c));
    EXPECT_TRUE(RemoveCabinetFolder(top));
    EXPECT_EQ(CodeOf([&] { GetCabinetFolder(top); }), 501);

    // File logs name the file instead of the folder.
    HTarget* file = NewStored("File");
    file->SetValue("Subject", HValue("Plan"));
    file->SetValue("FileName", HValue("plan.txt"));
    // The entry takes Subject and FileName from the file and puts the last argument in Data.
    // FolderName stays empty, unlike in the folder's own Create entry above.
    HObject* entry = AddFolderFileLog(Folder(a), file, "Delete", "x");
    EXPECT_EQ(Text(entry->GetValue("Subject")), "Plan");
    EXPECT_EQ(Text(entry->GetValue("FileName")), "plan.txt");
    EXPECT_EQ(Text(entry->GetValue("Data")), "x");
    EXPECT_TRUE(entry->GetValue("FolderName").IsEmpty());
}

// A group's folder has no parent and borrows the group's name while it has none of its own.
// Whether it is shown depends on the group being live, deleted or in neither list, and for a
// deleted group also on what the folder holds.
TEST_F(CabinetFoldersTest, GroupFoldersNamesAndShowing) {
    HTarget* group = NewStored("Group");
    group->SetValue("Name", HValue("Sales"));
    HCollection* groups = AsCollection(db.GetRoot()->GetObject("Groups"));
    ASSERT_EQ(groups->Link(group), 1);
    HSharedFolder* folder = GetOrCreateGroupFolder(group->GetOID());
    const uint32_t id = folder->GetOID();
    EXPECT_FALSE(IsUnnamedCabinetFolder(id));
    EXPECT_EQ(ModifyCabinetFolder(id, "Team", "", 0), 1);
    EXPECT_EQ(Text(folder->GetValue("Name")), "Team");
    // An empty name is accepted for a group folder and takes "Team" away, so the group's "Sales"
    // shows through. The two-byte name tried next is still refused with 10204.
    EXPECT_EQ(RenameCabinetFolder(id, ""), 1);
    EXPECT_EQ(Text(folder->GetValue("Name")), "Sales") << "shows the group's name again";
    EXPECT_EQ(CodeOf([&] { RenameCabinetFolder(id, "\x81\x40"); }), 10204);
    const uint32_t elsewhere = CreateCabinetFolder("Elsewhere", "", 0, false);
    // The name is written before the move fails, so a result of 0 does not mean that nothing
    // changed.
    EXPECT_EQ(ModifyCabinetFolder(id, "Team", "m", elsewhere), 0) << "no parent to move from";
    EXPECT_EQ(Text(folder->GetValue("Name")), "Team") << "written all the same";

    EXPECT_FALSE(IsGroupFolderShown(0));
    // A live group's folder is shown although it is empty; the emptiness rule further down applies
    // once the group is listed under DeleteGroups.
    EXPECT_TRUE(IsGroupFolderShown(group->GetOID()));
    ASSERT_EQ(groups->Unlink(group), 1);
    EXPECT_FALSE(IsGroupFolderShown(group->GetOID())) << "not among the deleted groups";
    HObject* deleted = GetOrCreateChild(db.GetRoot()->GetObject("Config"), "DeleteGroups",
                                        HTYPE_COLLECTION, "List");
    ASSERT_EQ(AsCollection(deleted)->Link(group), 1);
    EXPECT_FALSE(IsGroupFolderShown(group->GetOID())) << "empty";
    const uint32_t sub = CreateCabinetFolder("Sub", "", id, false);
    EXPECT_TRUE(IsGroupFolderShown(group->GetOID())) << "holds a subfolder";
    EXPECT_TRUE(RemoveCabinetFolder(sub));
    EXPECT_FALSE(IsGroupFolderShown(group->GetOID()));
}

TEST_F(CabinetFoldersTest, RightsAndHiddenFolders) {
    HSharedFolder* closed = GetOrCreateGroupFolder(77);
    SetAccess(closed, 10);  // read only for everybody
    // The last argument marks a module caller and lets the folder be created below a read-only
    // one. Inside gets no Access of its own, so the refusals that follow come from the rights set
    // on its parent.
    const uint32_t inside = CreateCabinetFolder("Inside", "", closed->GetOID(), true);
    const uint32_t open = CreateCabinetFolder("Open", "", 0, false);
    EXPECT_EQ(CodeOf([&] { CreateCabinetFolder("X", "", inside, false); }), 10103);
    EXPECT_EQ(CodeOf([&] { RenameCabinetFolder(inside, "Y"); }), 10103);
    EXPECT_EQ(CodeOf([&] { SetCabinetFolderMemo(inside, "Y"); }), 10103);
    EXPECT_EQ(CodeOf([&] { RemoveCabinetFolder(inside); }), 10103);
    // A move needs rights at both ends, so each direction between an open and a closed folder is
    // tried.
    EXPECT_EQ(CodeOf([&] { MoveCabinetFolder(open, inside); }), 10103) << "into it";
    EXPECT_EQ(CodeOf([&] { MoveCabinetFolder(inside, open); }), 10103) << "out of it";
    HProperties args;
    args.Add("All")->value = HValue(100);
    EXPECT_EQ(CodeOf([&] { SetCabinetFolderAccess(inside, &args); }), 10103);
    EXPECT_EQ(SetCabinetFolderAccess(open, &args), 1);
    EXPECT_EQ(Folder(open)->GetObject("Access")->GetValue("All").GetInt(), 100);

    // Hidden folders: only module callers create in them or move them.
    HSharedFolder* personal = NewFolder(GetHiddenRoot(), "Personal");
    // Full access is given on purpose: the refusals below then come from the folder being hidden
    // and not from missing rights.
    SetAccess(personal, 100);
    EXPECT_EQ(CodeOf([&] { CreateCabinetFolder("Mine", "", personal->GetOID(), false); }), 10103);
    const uint32_t mine = CreateCabinetFolder("Mine", "", personal->GetOID(), true);
    EXPECT_EQ(Folder(mine)->GetValue("IsHidden").GetInt(), 1);
    EXPECT_EQ(CodeOf([&] { MoveCabinetFolder(open, mine); }), 10103);
    EXPECT_EQ(CodeOf([&] { ModifyCabinetFolder(mine, "M", "", 0); }), 10103);
    EXPECT_EQ(CodeOf([&] { SetCabinetFolderAccess(mine, &args); }), 10103);
    EXPECT_EQ(ModifyCabinetFolder(mine, "M", "", 0, true), 1);
}

TEST_F(CabinetFoldersTest, LoopsAreFoundAndRepaired) {
    const uint32_t a = CreateCabinetFolder("A", "", 0, false);
    const uint32_t b = CreateCabinetFolder("B", "", 0, false);
    // Fine hangs below A without being part of the ring, so it shows that the repair also brings
    // back folders that merely lead into a loop.
    const uint32_t fine = CreateCabinetFolder("Fine", "", a, false);
    EXPECT_FALSE(HasFolderCycle());
    // Each the other's parent, as a damaged store may hold them.
    HTarget* fa = Folder(a);
    HTarget* fb = Folder(b);
    // The relations are set directly because MoveCabinetFolder refuses a folder's own subtree. The
    // parent's Folders list has to exist before the child's Parent is pointed at it.
    GetOrCreateRelation(fb, "Folders", 2, "Parent", "Relation");
    ASSERT_EQ(fa->SetRelation("Parent", fb, "Folders", 1), 1);
    GetOrCreateRelation(fa, "Folders", 2, "Parent", "Relation");
    ASSERT_EQ(fb->SetRelation("Parent", fa, "Folders", 1), 1);
    // And one its own parent.
    const uint32_t self = CreateCabinetFolder("Self", "", 0, false);
    HTarget* fs = Folder(self);
    GetOrCreateRelation(fs, "Folders", 2, "Parent", "Relation");
    ASSERT_EQ(fs->SetRelation("Parent", fs, "Folders", 1), 1);
    EXPECT_TRUE(HasAncestorLoop(fs));
    EXPECT_TRUE(HasFolderCycle());
    EXPECT_TRUE(HasAncestorLoop(fa));
    EXPECT_TRUE(HasAncestorLoop(fb));
    EXPECT_FALSE(HasAncestorLoop(GetCabinetRoot()));
    // No folder has this id, so a match can't stop the climb from A to B and back to A; the call
    // must notice the loop itself.
    EXPECT_FALSE(IsFolderInSubtree(999999, fa)) << "the walk ends";

    HServer server;
    // With a server in the context the call counts as a request and needs an administrator. It is
    // taken out again before the repair, which then runs as from the command line, and before the
    // local object is destroyed.
    HServerContext::Instance().SetServer(&server);
    EXPECT_EQ(CodeOf([] { RepairCabinetFolderTree(0); }), 10104) << "administrators only";
    HServerContext::Instance().SetServer(nullptr);
    EXPECT_EQ(RepairCabinetFolderTree(0), 1);
    EXPECT_FALSE(HasFolderCycle());
    const uint32_t root = GetCabinetRoot()->GetOID();
    for (uint32_t id : {a, b, fine, self}) {
        HTarget* folder = Folder(id);
        EXPECT_FALSE(HasAncestorLoop(folder)) << id;
        HTarget* last = folder;
        // Ten steps are more than this small tree needs. The cap makes a loop that survived the
        // repair fail the check and not hang the test.
        for (int steps = 0; steps < 10 && HFolder::ParentOf(last) != nullptr; ++steps) {
            last = HFolder::ParentOf(last);
        }
        EXPECT_EQ(last->GetOID(), root) << id;
    }
}

}  // namespace
