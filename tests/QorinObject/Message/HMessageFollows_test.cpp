// Follow-up posts: adding them to private messages and forum posts (text,
// one attachment, refusals), and the modifier stamps after a deletion.

#include "QorinObject/Message/HMessageFollows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Message/ForumTestSupport.h"
#include "QorinObject/Message/HMessageElementLookup.h"
#include "QorinObject/Message/HMessageReads.h"
#include "QorinObject/Message/HMessageSending.h"
#include "QorinObject/MyFolder/HMessageElementSync.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "server/HMultipart.h"
#include "server/HServer.h"
#include "system/HQorinException.h"

namespace {

using forum_test::CodeOf;

// The tests add follow-up posts to private messages and forum posts, delete them again, and check
// the stamps left on the parent. Commit sets the time and the user for the steps after it, so each
// expected stamp is the offset of an earlier Commit. Message and Follow build the requests, and
// the last argument of Follow chooses between private messages (1) and the forum (0). A deletion
// has to work out the parent's modifier again from what remains.
class MessageFollowsTest : public forum_test::ForumTest {
protected:
    // The temporary stream is destroyed at the end of its statement, so the bytes are written and
    // the file closed before AttachFile is given the path. EXPECT is used because ASSERT does not
    // compile in a function that returns a value.
    HFileItem* Upload(HMultiPart& uploads, const char* name, const std::string& bytes) {
        const std::string path = DataDirectory() + "/upload-" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        HFileItem* item = uploads.Add("File");
        item->value.SetCString(name);
        EXPECT_TRUE(item->AttachFile("text/plain", path.c_str()));
        return item;
    }
    // A message from the first user to the second (asking for confirmation).
    uint32_t Message(bool confirm = false) {
        HProperties request;
        Arg(request, "Subject", "Topic");
        Arg(request, "Data", "text");
        if (confirm) Arg(request, "UseConfirm", "1");
        HMultiPart none;
        const uint32_t to = UserID(1);
        return SendMessage(request, none, &to, 1);
    }
    HObject* Follows(uint32_t messageID) { return GetMessage(messageID, 1)->GetObject("Follows"); }
    // A message without a "Follows" collection counts as 0, so this also works before the first
    // follow is added.
    int32_t FollowCount(uint32_t messageID, int32_t isPrivate = 1) {
        HCollection* follows = AsCollection(GetMessage(messageID, isPrivate)->GetObject("Follows"));
        return follows != nullptr ? follows->GetCount() : 0;
    }
    // The fixed group "Sales" matters later: it is what "ModifierGroup" must show when a remaining
    // follow supplies the stamps.
    uint32_t Follow(uint32_t messageID, const std::string& data, int32_t isPrivate = 1) {
        HProperties request;
        Arg(request, "Data", data);
        Arg(request, "Group", "Sales");
        HMultiPart none;
        return AddFollow(messageID, request, none, isPrivate);
    }
};

TEST_F(MessageFollowsTest, AddingFollows) {
    const uint32_t id = Message();
    Commit(kNow + 10);
    // Blank text (full-width spaces too) and no file: refused, nothing kept.
    HProperties blank;
    Arg(blank, "Data", "\x81\x40 \x81\x40");
    HMultiPart none;
    EXPECT_EQ(CodeOf([&] { AddFollow(id, blank, none, 1); }), 14804);
    EXPECT_EQ(FollowCount(id), 0) << "checked before the follow is stored";

    // With files: accepted, only the first attached.
    HMultiPart two;
    Upload(two, "a.txt", "first");
    Upload(two, "b.txt", "second");
    Arg(blank, "URL", "javascript:alert(1)");
    // The request is the one refused above, with its text still blank; the upload is what makes it
    // acceptable.
    const uint32_t followID = AddFollow(id, blank, two, 1);
    ASSERT_NE(followID, 0u);
    HObject* follow = AsCollection(Follows(id))->Lookup(followID);
    ASSERT_NE(follow, nullptr);
    const uint32_t fileID = follow->GetValue("FileID").GetDWord();
    EXPECT_NE(fileID, 0u);
    EXPECT_STREQ(follow->GetValue("URL").GetText(), "javascript:alert(1)") << "stored as given";
    EXPECT_EQ(follow->GetValue("UID").GetDWord(), UserID(0));
    EXPECT_EQ(follow->GetValue("CTime").GetInt(), kNow + 10);
    HObject* message = GetMessage(id, 1);
    EXPECT_EQ(message->GetValue("MTime").GetInt(), kNow + 10);
    EXPECT_EQ(message->GetValue("MID").GetDWord(), UserID(0));
    auto* last =
        static_cast<HRecord*>(message->GetObject("LastFollowIDs")->QueryType(HTYPE_RECORD));
    // "LastFollowIDs" is keyed by user ID and holds the ID of that user's latest follow.
    EXPECT_EQ(last->GetItem(UserID(0)).GetDWord(), followID);
    Commit(kNow + 20);
    // One file in the cabinet's data directory, read by Python's os.
    const std::string listing = Python("import os,sys; print(sorted(os.listdir(sys.argv[1])))",
                                       Quote(FileDirectory() + "/Cabinet"));
    // The quotes are part of the search, so that ID 12 is not found inside a file named '112'.
    EXPECT_NE(listing.find("'" + std::to_string(fileID) + "'"), std::string::npos) << listing;
    // Python prints a list of one name as ['12']; a second file would bring a comma.
    EXPECT_EQ(listing.find(","), std::string::npos) << "only the first upload: " << listing;

    // Deleting it takes its attachment.
    ASSERT_EQ(DeleteFollow(id, followID, 1, false), 1);
    EXPECT_TRUE(IsCabinetFileRemoved(fileID));
    Commit(kNow + 25);

    // A follow of somebody who is not part of the message.
    Commit(kNow + 30, 2);
    // The message went from user 0 to user 1, so user 2 is neither its writer nor a recipient.
    EXPECT_EQ(CodeOf([&] { Follow(id, "intruder"); }), 10103);
}

TEST_F(MessageFollowsTest, ARecipientFollowingConfirmsTheMessage) {
    const uint32_t id = Message(true);
    Commit(kNow + 10, 1);
    // The recipient's folder must hold an element for the message before the follow, since the
    // check below looks at that element's "Unconfirmed" mark.
    ASSERT_EQ(SyncMessageElements(), 1);
    ASSERT_NE(Follow(id, "noted"), 0u);
    Commit(kNow + 20, 1);
    HObject* message = GetMessage(id, 1);
    EXPECT_EQ(message->GetValue("ReaderCount").GetInt(), 1);
    HObject* element = FindMessageElementByTime(GetMyFolderMap(), message, false);
    ASSERT_NE(element, nullptr);
    // The mark may be cleared by removing it or by setting it to 0; both count as confirmed.
    EXPECT_TRUE(element->GetValue("Unconfirmed").IsEmpty() ||
                element->GetValue("Unconfirmed").GetInt() == 0);
    // The writer following his own message is never counted.
    Commit(kNow + 30, 0);
    ASSERT_NE(Follow(id, "answer"), 0u);
    Commit(kNow + 40, 0);
    EXPECT_EQ(GetMessage(id, 1)->GetValue("ReaderCount").GetInt(), 1);
}

// After a deletion the parent takes its stamps from the newest follow left or from the contents,
// whichever is later, and falls back to its creation when neither exists. The steps below reach
// each outcome in turn, so the offsets passed to Commit must keep rising.
TEST_F(MessageFollowsTest, ModifierStampsAfterADeletion) {
    const uint32_t id = Message();
    Commit(kNow + 100);
    const uint32_t first = Follow(id, "first");
    Commit(kNow + 200);
    const uint32_t second = Follow(id, "second");
    Commit(kNow + 300);

    // Not the newest: only "Version".
    ASSERT_EQ(DeleteFollow(id, first, 1, false), 1);
    HObject* message = GetMessage(id, 1);
    // The follows date from +100 and +200. Deleting the first at +300 leaves the second as the
    // newest, so "MTime" stays at +200 while "Version" takes the time of the deletion.
    EXPECT_EQ(message->GetValue("MTime").GetInt(), kNow + 200);
    EXPECT_EQ(message->GetValue("Version").GetInt(), kNow + 300);
    Commit(kNow + 400);
    // The only one: back to the creation, the modifier gone.
    ASSERT_EQ(DeleteFollow(id, second, 1, false), 1);
    message = GetMessage(id, 1);
    EXPECT_EQ(message->GetValue("MTime").Compare(message->GetValue("CTime")), 0);
    EXPECT_TRUE(message->GetValue("MID").IsEmpty());
    EXPECT_TRUE(message->GetValue("Modifier").IsEmpty());
    EXPECT_TRUE(message->GetValue("ModifierGroup").IsEmpty());
    // Either the whole record or just this user's item may be missing afterwards; both are read as
    // 0.
    EXPECT_EQ(
        message->GetObject("LastFollowIDs") == nullptr
            ? 0
            : static_cast<HRecord*>(message->GetObject("LastFollowIDs")->QueryType(HTYPE_RECORD))
                  ->GetItem(UserID(0))
                  .GetInt(),
        0);
    EXPECT_EQ(DeleteFollow(id, second, 1, false), 0) << "gone";
    Commit(kNow + 500);

    // The newest goes while the contents changed after the one left.
    const uint32_t older = Follow(id, "older");
    Commit(kNow + 600);
    const uint32_t newer = Follow(id, "newer");
    message = GetMessage(id, 1);
    HValue contents;
    contents.SetTimeStamp(kNow + 550);
    // Contents stamps are set by hand to +550, between the follows of +500 and +600, so that the
    // contents are the latest change once the newer follow is gone.
    message->SetValue("ContentsMTime", contents);
    message->SetInt("ContentsMID", 77);
    Commit(kNow + 700);
    ASSERT_EQ(DeleteFollow(id, newer, 1, false), 1);
    message = GetMessage(id, 1);
    // What is left is the follow of +500 and the contents of +550: the contents win, and the
    // modifier is their 77.
    EXPECT_EQ(message->GetValue("MTime").GetInt(), kNow + 550);
    EXPECT_EQ(message->GetValue("MID").GetInt(), 77);
    (void)older;
    Commit(kNow + 800);
    // Newest gone, the remaining one newer than the contents: its stamps.
    Follow(id, "kept");
    Commit(kNow + 900);
    const uint32_t newest = Follow(id, "newest");
    Commit(kNow + 1000);
    ASSERT_EQ(DeleteFollow(id, newest, 1, false), 1);
    message = GetMessage(id, 1);
    // Left are follows of +500 and +800 and the contents of +550. The follow of +800 is the
    // latest, so time, user and group all come from it.
    EXPECT_EQ(message->GetValue("MTime").GetInt(), kNow + 800);
    EXPECT_EQ(message->GetValue("MID").GetDWord(), UserID(0));
    EXPECT_STREQ(message->GetValue("ModifierGroup").GetText(), "Sales");
}

TEST_F(MessageFollowsTest, ForumFollows) {
    HProperties request;
    Arg(request, "Subject", "Post");
    Arg(request, "Data", "post text");
    HMultiPart none;
    const uint32_t post = PostForumMessage(request, none, 0, 0);
    GetMessage(post, 0)->SetInt("DisableFollow", 1);
    Commit(kNow + 10);
    // A post closed to follows answers 0 and raises nothing, unlike the refusals of private
    // messages above.
    EXPECT_EQ(Follow(post, "refused", 0), 0u);
    EXPECT_EQ(GetMessage(post, 0)->GetValue("MTime").GetInt(), kNow) << "not stamped";
    GetMessage(post, 0)->SetInt("DisableFollow", 0);
    Commit(kNow + 20, 1);
    const uint32_t follow = Follow(post, "reply", 0);
    ASSERT_NE(follow, 0u);
    EXPECT_EQ(GetMessage(post, 0)->GetValue("MTime").GetInt(), kNow + 20);
    Commit(kNow + 30, 2);
    // From a page: neither the follow's nor the post's writer.
    HServer server;
    // With a server set the call counts as coming from a page, and the writer check applies to
    // user 2.
    HServerContext::Instance().SetServer(&server);
    EXPECT_EQ(CodeOf([&] { DeleteFollow(post, follow, 0, false); }), 10103);
    // The server is a local object, so the shared pointer to it is taken back before it goes out
    // of scope.
    HServerContext::Instance().SetServer(nullptr);
    Commit(kNow + 40, 1);
    EXPECT_EQ(DeleteFollow(post, follow, 0, false), 1) << "its writer";
}

}  // namespace
