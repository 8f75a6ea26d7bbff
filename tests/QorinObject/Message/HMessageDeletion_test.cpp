// Deleting a message or post for good: the deletion records, the older
// attachment data files, the hidden cabinet attachments (and only those),
// the follows' files and the reader status directory.

#include "QorinObject/Message/HMessageDeletion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "MessageTestSupport.h"
#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Cabinet/HCabinetFiles.h"
#include "QorinObject/Cabinet/HCabinetFolders.h"
#include "QorinObject/Cabinet/HHiddenFolders.h"
#include "VESKTools/HString.h"
#include "server/HDataPath.h"

namespace {

namespace fs = std::filesystem;
using message_test::AsCollection;
using message_test::AsMap;
using message_test::AsRecord;
using message_test::AsVector;

// Follows the deletion of a message from its object to its files on disk. DeleteMessageForGood
// removes the message and the records of its hidden attachments at once, but the data files stay
// until the run is committed and closed. The first two tests therefore compare the missing files
// twice, before and after EndRun; the last one looks only at the queue of status directories to
// remove. The fixture adds a writable cabinet store and logs in the first user, and its helpers
// write small data files and report which are gone.
class MessageDeletionTest : public message_test::MessageTest {
protected:
    void SetUp() override {
        MessageTest::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so without this check the
        // set-up would go on with a half-built fixture.
        if (HasFatalFailure()) return;
        MakeStore("cabinet.odbx", "Cabinet");
        system_->SetDatabaseKind("Cabinet", HQorinDataSystem::kKindReadWrite);
        ASSERT_TRUE(system_->LoginByPassword(users_[0], HString()));
    }
    // Only looks up and returns null for a user without an entry, so a test that expects an entry
    // calls GetMessageUser first.
    HObject* Entry(uint32_t userID) {
        return AsMap(GetMessageUsers(1))->Lookup(HValue(static_cast<int32_t>(userID)));
    }
    // Data files at the paths below the file directory.
    void WriteDataFiles(const std::vector<std::string>& paths) {
        for (const std::string& path : paths) {
            // An ofstream does not create directories, so the parent has to exist before the file
            // is written.
            fs::create_directories(fs::path(files_ + path).parent_path());
            std::ofstream(files_ + path) << "data";
        }
    }
    // Those of the paths whose files are gone.
    std::vector<std::string> Deleted(const std::vector<std::string>& paths) {
        // The result keeps the order of the paths passed in, so the expected lists have to be
        // written in that order too.
        std::vector<std::string> gone;
        for (const std::string& path : paths) {
            if (!fs::exists(files_ + path)) gone.push_back(path);
        }
        return gone;
    }
    // Ends the run as a request does: written, file actions applied, the
    // stores closed (their COMMITs).
    void EndRun() {
        system_->Commit();
        system_->Close();
    }
    uint32_t AddCabinetFile(uint32_t folder, const char* subject) {
        return CreateCabinetFileRecord(subject, "", "", 0, "", "a.txt", 4, folder, true)
            ->GetOID();
    }
};

TEST_F(MessageDeletionTest, AForumPostLeavesNoDeletionRecord) {
    HObject* posts = GetMessages(0);
    HObject* post = NewObjectOfClass("Object", posts);
    ASSERT_EQ(AsCollection(posts)->Add(post), 1);
    post->SetInt("UID", static_cast<int32_t>(users_[0]));
    // Makes the writer's entry, so that the missing "DIDs" below means no deletion record and not
    // a missing entry.
    GetMessageUser(users_[0], 1);
    HObject* files = GetOrCreateChild(post, "Files", HTYPE_COLLECTION, "TreeSet");
    HObject* old = NewObjectOfClass("Object", files);
    ASSERT_EQ(AsCollection(files)->Add(old), 1);
    const uint32_t id = post->GetOID();
    const std::string oldFile = "/Forum/" + std::to_string(old->GetOID());
    // A file named after the post itself, where the other is named after the attachment object. It
    // has to survive, as only the attachment's own file belongs to the deletion.
    const std::string postFile = "/Forum/" + std::to_string(id);
    WriteDataFiles({oldFile, postFile});

    EXPECT_EQ(DeleteMessageForGood(id, 0, false), 1);
    EXPECT_EQ(FindMessage(id, 0), nullptr);
    EXPECT_EQ(Entry(users_[0])->GetObject("DIDs"), nullptr);
    EXPECT_EQ(DeleteMessageForGood(id, 0, false), 0) << "gone already";
    // The same number as a private message finds nothing either; the return value is 1 only when
    // something was deleted.
    EXPECT_EQ(DeleteMessageForGood(id, 1, false), 0);
    // The attachment's file goes once the post's removal is committed.
    EXPECT_EQ(Deleted({oldFile, postFile}), std::vector<std::string>{});
    EndRun();
    EXPECT_EQ(Deleted({oldFile, postFile}), std::vector<std::string>{oldFile});
}

TEST_F(MessageDeletionTest, APrivateMessageWithAttachmentsAndFollows) {
    const uint32_t hidden = GetOrCreateHiddenFolder("Message", 0)->GetOID();
    const uint32_t visible = CreateCabinetFolder("Docs", "", 0, true);
    const uint32_t attached = AddCabinetFile(hidden, "a");
    const uint32_t shared = AddCabinetFile(visible, "s");
    const uint32_t followFile = AddCabinetFile(hidden, "f");

    HObject* message = NewPrivateMessage(goneUser_, {users_[1], users_[2]});
    // The writer gets an entry as well, so that its absence after the deletion shows that it was
    // dropped.
    for (uint32_t user : {goneUser_, users_[1], users_[2]}) GetMessageUser(user, 1);
    const uint32_t id = message->GetOID();
    HVector* ids = AsVector(GetOrCreateChild(message, "FileIDs", HTYPE_VECTOR, "Items"));
    // One file in the hidden folder, one in a visible folder, a zero and a number for which no
    // file was made. The last two must be passed over without stopping the deletion.
    for (uint32_t file : {attached, shared, 0u, 987654u}) {
        ids->Add(HValue(static_cast<int32_t>(file)));
    }
    HObject* follows = GetMessageFollows(message);
    HObject* plain = NewObjectOfClass("Object", follows);
    ASSERT_EQ(AsCollection(follows)->Add(plain), 1);
    // This follow has both kinds of attachment: "FileName" stands for an older data file named
    // after the follow's own number, "FileID" for a file in the cabinet. The plain follow has
    // neither.
    HObject* withFiles = NewObjectOfClass("Object", follows);
    ASSERT_EQ(AsCollection(follows)->Add(withFiles), 1);
    withFiles->SetString("FileName", "old.txt");
    withFiles->SetInt("FileID", static_cast<int32_t>(followFile));

    // The order matters, as the last check picks the deleted files by index: 0 is the follow's
    // older file, 2 and 3 are the hidden cabinet files, while 1 and 4 have to stay.
    const std::vector<std::string> files = {"/Message/" + std::to_string(withFiles->GetOID()),
                                            "/Message/" + std::to_string(plain->GetOID()),
                                            "/Cabinet/" + std::to_string(attached),
                                            "/Cabinet/" + std::to_string(followFile),
                                            "/Cabinet/" + std::to_string(shared)};
    WriteDataFiles(files);
    EXPECT_EQ(DeleteMessageForGood(id, 1, false), 1);
    EXPECT_EQ(FindMessage(id, 1), nullptr);
    // Each receiver's "DIDs" gets an item under the message's number, which outlives the message
    // itself.
    for (uint32_t user : {users_[1], users_[2]}) {
        HRecord* dids = AsRecord(Entry(user)->GetObject("DIDs"));
        ASSERT_NE(dids, nullptr) << user;
        EXPECT_EQ(dids->GetItem(id).GetInt(), 1700000000);
    }
    EXPECT_EQ(Entry(goneUser_), nullptr) << "the removed writer's entry is dropped";
    EXPECT_EQ(FindCabinetFile(attached), nullptr);
    EXPECT_EQ(FindCabinetFile(followFile), nullptr);
    EXPECT_NE(FindCabinetFile(shared), nullptr) << "a visible folder's file stays";
    EXPECT_FALSE(IsCabinetFileRemoved(shared));
    EXPECT_EQ(GetMessageStatusFileManager().GetRemoveTreeQueue().GetCount(), 0)
        << "no \"ReadTimes\", no status removal";
    // The files go once the removals that dropped them are committed: the
    // follow's file, and the hidden cabinet attachments; not the plain
    // follow's nor the visible folder's file.
    EXPECT_EQ(Deleted(files), std::vector<std::string>{});
    EndRun();
    EXPECT_EQ(Deleted(files), (std::vector<std::string>{files[0], files[2], files[3]}));
}

TEST_F(MessageDeletionTest, AMessageAskingForConfirmationLosesItsStatusFiles) {
    HObject* message = NewPrivateMessage(users_[0], {users_[1]});
    // The presence of the "ReadTimes" record is what makes the deletion queue the status
    // directory; the test above has none and expects an empty queue.
    GetOrCreateChild(message, "ReadTimes", HTYPE_RECORD, "Record");
    // Unlike in the other tests nobody is logged in and the last argument is true, and the
    // deletion still has to return 1.
    system_->SetLoginUser(nullptr);
    EXPECT_EQ(DeleteMessageForGood(message->GetOID(), 1, true), 1);
    // Only the queued entry is checked, since this test does not end its run.
    EXPECT_EQ(GetMessageStatusFileManager().GetRemoveTreeQueue().GetCount(), 1);
}

}  // namespace
