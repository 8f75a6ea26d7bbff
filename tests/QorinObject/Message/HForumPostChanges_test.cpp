// Changing a forum post: who may, what a change stamps, and which
// attachments a change may remove.

#include "QorinObject/Message/HForumPostChanges.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Message/ForumTestSupport.h"
#include "QorinObject/Message/HForumSubscriptions.h"
#include "QorinObject/Message/HMessageSending.h"
#include "server/HMultipart.h"

namespace {

using forum_test::CodeOf;
using forum_test::Values;

// Each test writes a post, starts a new request at a later time, sends a change through
// ModifyForumPost and reads the post back. Commit ends the running request and begins the next:
// its first argument is the new request time, and its second picks the user by index, with -1 for
// nobody. That separation lets the tests tell the stamps of a change from those of the original
// post, and the writer from other users.
class ForumPostChangesTest : public forum_test::ForumTest {
protected:
    HFileItem* Upload(HMultiPart& uploads, const char* name, const std::string& bytes) {
        // The file is named after the upload, so uploads that must exist side by side need
        // different names; a repeated name overwrites the earlier bytes.
        const std::string path = DataDirectory() + "/upload-" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        HFileItem* item = uploads.Add("File");
        item->value.SetCString(name);
        EXPECT_TRUE(item->AttachFile("text/plain", path.c_str()));
        return item;
    }
    uint32_t Post(HMultiPart& uploads) {
        HProperties request;
        Arg(request, "Subject", "Old subject");
        Arg(request, "Data", "old text");
        return PostForumMessage(request, uploads, 0, 0);
    }
};

TEST_F(ForumPostChangesTest, TheWriterChangesAndEverythingIsStamped) {
    HMultiPart one;
    Upload(one, "a.txt", "attached");
    const uint32_t post = Post(one);
    HMultiPart other;
    Upload(other, "b.txt", "someone else's");
    const uint32_t otherPost = Post(other);
    // The later request time is needed for the stamp checks: at an unchanged kNow, a stamp left
    // over from posting would look like one set by the change.
    Commit(kNow + 100);
    const int32_t own = Values(GetMessage(post, 0)->GetObject("FileIDs")).at(0);
    const int32_t foreign = Values(GetMessage(otherPost, 0)->GetObject("FileIDs")).at(0);

    // A change replaces the content instead of merging it: "Subject" is not sent, so the old one
    // goes. Of the attachment IDs named below, the post's own is removed and the other post's must
    // survive.
    HProperties change;
    Arg(change, "Data", "new text");
    Arg(change, "Group", "Sales");
    Arg(change, "DeleteFiles", "12");                       // the post has no "Files"
    Arg(change, "deletefileids", std::to_string(foreign));  // not this post's
    Arg(change, "DeleteFileIDs", std::to_string(own));
    HMultiPart none;
    EXPECT_EQ(ModifyForumPost(change, none, post), post);
    HObject* changed = GetMessage(post, 0);
    EXPECT_TRUE(changed->GetValue("Subject").IsEmpty()) << "no Subject: removed";
    EXPECT_STREQ(changed->GetValue("Data").GetText(), "new text");
    for (const char* name : {"MTime", "TimeStamp", "Version", "ContentsMTime"}) {
        EXPECT_EQ(changed->GetValue(name).GetInt(), kNow + 100) << name;
    }
    EXPECT_EQ(changed->GetValue("ContentsMID").GetDWord(), UserID(0));
    EXPECT_STREQ(changed->GetValue("ContentsModifier").GetText(), "Taro");
    EXPECT_STREQ(changed->GetValue("ContentsModifierGroup").GetText(), "Sales");
    auto* marks = static_cast<HRecord*>(GetForumReadMarks()->QueryType(HTYPE_RECORD));
    // Changing a post also sets the changing user's read mark for it to the request time.
    EXPECT_EQ(marks->GetItem(post).GetInt(), kNow + 100);
    EXPECT_TRUE(IsCabinetFileRemoved(static_cast<uint32_t>(own)));
    EXPECT_FALSE(IsCabinetFileRemoved(static_cast<uint32_t>(foreign)))
        << "another post's attachment stays";
    // Removal marks the file itself and leaves its ID in the list, so the length of "FileIDs" does
    // not tell how many attachments still exist.
    EXPECT_EQ(Values(changed->GetObject("FileIDs")), std::vector<int32_t>{own})
        << "the ID stays listed";
    Commit(kNow + 200);

    // A new upload joins the list.
    HMultiPart more;
    Upload(more, "c.txt", "more");
    // The same request is sent again and names the already removed file once more, which is no
    // error. The two entries are the removed a.txt and the new c.txt.
    ModifyForumPost(change, more, post);
    EXPECT_EQ(Values(GetMessage(post, 0)->GetObject("FileIDs")).size(), 2u);
    Commit(kNow + 300);

    // A missing draft: 501.
    HProperties withDraft;
    Arg(withDraft, "File", "9999");
    EXPECT_EQ(CodeOf([&] { ModifyForumPost(withDraft, none, post); }), 501);
}

// The request's "Group" is stored as text even when empty; read back in the
// next request.
TEST_F(ForumPostChangesTest, AnEmptyGroupIsKeptAsText) {
    HMultiPart none;
    const uint32_t post = Post(none);
    Commit(kNow + 100);
    HProperties change;
    Arg(change, "Data", "new text");
    Arg(change, "Group", "");
    EXPECT_EQ(ModifyForumPost(change, none, post), post);
    Commit(kNow + 200);
    const HValue& group = GetMessage(post, 0)->GetValue("ContentsModifierGroup");
    // The type is checked beside the text because an unset value also counts as empty; what must
    // be stored is a string of length zero.
    EXPECT_EQ(group.GetType(), HValue::TYPE_STRING);
    EXPECT_STREQ(group.GetText(), "");
}

TEST_F(ForumPostChangesTest, WhoMayChange) {
    HMultiPart none;
    const uint32_t post = Post(none);
    Commit(kNow + 100, 1);
    HProperties change;
    Arg(change, "Subject", "mine now");
    // Another user gets 14823, and the subject shows that nothing was written before the refusal.
    // The writer himself gets the different code 14824 when changes are switched off on the root.
    EXPECT_EQ(CodeOf([&] { ModifyForumPost(change, none, post); }), 14823);
    EXPECT_STREQ(GetMessage(post, 0)->GetValue("Subject").GetText(), "Old subject");
    Commit(kNow + 200, 0);
    // "CanModify": empty allows, integer 0 forbids.
    GetMessageRoot(0)->SetString("CanModify", "");
    EXPECT_EQ(ModifyForumPost(change, none, post), post);
    GetMessageRoot(0)->SetInt("CanModify", 0);
    EXPECT_EQ(CodeOf([&] { ModifyForumPost(change, none, post); }), 14824);
    // Changes are switched on again first, so that the unknown post is what fails, with 501, and
    // not the switch.
    GetMessageRoot(0)->SetInt("CanModify", 1);
    EXPECT_EQ(CodeOf([&] { ModifyForumPost(change, none, post + 1000); }), 501);
    Commit(kNow + 300, -1);
    EXPECT_EQ(CodeOf([&] { ModifyForumPost(change, none, post); }), 10102);
}

}  // namespace
