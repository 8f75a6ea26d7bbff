// Hidden folders in real runs: finding and making the module folders and
// their per-record subfolders, the hidden-file test, and emptying and
// removing a user's folder.

#include "QorinObject/Cabinet/HHiddenFolders.h"

#include <gtest/gtest.h>

#include "CabinetRunSupport.h"
#include "QorinObject/Cabinet/HCabinetTrash.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HTarget.h"

namespace {

using cabinet_run::CodeOf;
using cabinet_run::Collection;

using HiddenFoldersTest = cabinet_run::CabinetRunTest;

TEST_F(HiddenFoldersTest, ModuleFoldersAreFoundByNameAndRecordID) {
    EXPECT_EQ(FindHiddenFolder("Forum", 0), nullptr);
    // One call makes both levels, the module folder "Forum" and below it the record folder "12".
    // This is why the lookup with record ID 0, which stands for the module folder itself, finds
    // something two lines on.
    HTarget* box = GetOrCreateHiddenFolder("Forum", 12);
    const uint32_t boxID = box->GetOID();
    HTarget* forum = FindHiddenFolder("forum", 0);
    ASSERT_NE(forum, nullptr);
    const uint32_t forumID = forum->GetOID();
    EXPECT_STREQ(box->GetValue("Name").GetText(), "12");
    EXPECT_EQ(box->GetValue("IsHidden").GetInt(), 1);
    Commit();
    // Asking again must return the stored folders, also for a name in other case. IDs are
    // compared, since they stay meaningful across the commit, and the two counts after this show
    // that no second folder was made on either level.
    EXPECT_EQ(GetOrCreateHiddenFolder("Forum", 12)->GetOID(), boxID);
    EXPECT_EQ(GetOrCreateHiddenFolder("FORUM", 0)->GetOID(), forumID);
    EXPECT_EQ(Collection(Folder(forumID)->GetRelation("Folders"))->GetCount(), 1);
    EXPECT_EQ(Collection(GetHiddenRoot()->GetRelation("Folders"))->GetCount(), 1);
    Folder(boxID)->SetValue("Name", HValue("renamed"));
    EXPECT_EQ(FindHiddenFolder("Forum", 12)->GetOID(), boxID) << "by ID, not by name";
    EXPECT_EQ(FindHiddenFolder("Forum", 13), nullptr);
    EXPECT_STREQ(
        Collection(Folder(boxID)->GetObject("Logs"))->GetHead()->GetValue("Command").GetText(),
        "Create");

    // Two files of one name may share a hidden folder.
    const uint32_t one = AddFile(boxID, "same", "1", 0, true);
    const uint32_t two = AddFile(boxID, "same", "2", 0, true);
    EXPECT_NE(one, two);
    EXPECT_TRUE(IsFileInHiddenFolder(one));
    const uint32_t visible = AddFile(NewFolder("Docs"), "same", "3");
    EXPECT_FALSE(IsFileInHiddenFolder(visible));
    // An unknown file ID gives false, while the broken live file at the end of this test raises
    // 501.
    EXPECT_FALSE(IsFileInHiddenFolder(987654));
    ASSERT_EQ(RemoveCabinetFile(visible, "", false, false), 1);
    EXPECT_FALSE(IsFileInHiddenFolder(visible)) << "in the trash";
    // A live file without a folder link is corrupt.
    File(one)->RemoveRelation("Folder");
    EXPECT_EQ(CodeOf([&] { IsFileInHiddenFolder(one); }), 501);
}

TEST_F(HiddenFoldersTest, EmptyingAndRemovingAUsersFolder) {
    const uint32_t mine = GetOrCreateHiddenFolder("Personal", UserID(0))->GetOID();
    const uint32_t theirs = GetOrCreateHiddenFolder("Personal", UserID(1))->GetOID();
    AddFile(mine, "a", "aa", 0, true);
    AddFile(mine, "a", "bb", 0, true);
    const uint32_t kept = AddFile(theirs, "c", "cc", 0, true);
    const uint32_t docs = NewFolder("Docs");
    const uint32_t shown = AddFile(docs, "d", "dd");
    Commit();

    // The folder goes only when it has neither files nor subfolders, so the test clears one
    // hindrance at a time. The child has to be removed before its parent.
    EXPECT_FALSE(RemoveEmptyHiddenFolder(mine)) << "still holds files";
    RemoveFolderFiles(mine);
    const uint32_t child = CreateCabinetFolder("child", "", mine, true);
    EXPECT_FALSE(RemoveEmptyHiddenFolder(mine)) << "still holds a subfolder";
    EXPECT_TRUE(RemoveEmptyHiddenFolder(child));
    EXPECT_TRUE(RemoveEmptyHiddenFolder(mine));
    EXPECT_EQ(FindHiddenFolder("Personal", UserID(0)), nullptr);
    EXPECT_EQ(FindHiddenFolder("Personal", UserID(1))->GetOID(), theirs);
    Commit();
    EXPECT_EQ(Content(CabinetFile(kept)), "cc");
    // Four contents were stored: two in mine, one in theirs and one in docs. The two of mine are
    // gone after the commit, which leaves those of kept and shown.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(CabinetDirectory()),
                            std::filesystem::directory_iterator()),
              2) << "both of the user's files went";

    // A visible folder: its files go to the trash, the folder stays.
    RemoveFolderFiles(docs);
    EXPECT_TRUE(IsCabinetFileRemoved(shown));
    // The record outlives the move to the trash, unlike a file of a hidden folder, whose content
    // is gone for good.
    EXPECT_NE(File(shown), nullptr);
    EXPECT_FALSE(RemoveEmptyHiddenFolder(docs));
    // Refusals come back as false and not as exceptions: a visible folder although it is now
    // empty, the hidden root, and an unknown ID. RemoveFolderFiles() must likewise accept an
    // unknown ID without raising.
    EXPECT_FALSE(RemoveEmptyHiddenFolder(GetHiddenRoot()->GetOID()));
    EXPECT_FALSE(RemoveEmptyHiddenFolder(987654));
    RemoveFolderFiles(987654);
}

}  // namespace
