// Putting a message or post aside: the saved item of the personal message
// data and the message memo, with the values each kind keeps or drops.

#include "QorinObject/Message/HMessageDrafts.h"

#include <gtest/gtest.h>

#include <memory>

#include "QorinObject/Message/ForumTestSupport.h"
#include "QorinObject/MyFolder/HMyFolderOperations.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "VESKTools/HItems.h"

namespace {

using forum_test::CodeOf;
using forum_test::Values;

// These tests store requests through SaveMessageDraft and SaveMessageMemo and read back which
// values were kept. Request builds the arguments, and a "BC" argument makes the item a post
// instead of a message. A draft goes into one saved object that later saves write over, so the
// first test runs several saves in a row and their order matters. A memo is a new folder element
// on each call, found again by the returned ID, and "MemoFID" chooses its folder.
class MessageDraftsTest : public forum_test::ForumTest {
protected:
    // The arguments come as a list of pairs and not as a map, so a name such as "UID" can be given
    // several times, in order.
    std::unique_ptr<HCGIArgs> Request(
        const std::vector<std::pair<const char*, std::string>>& args) {
        auto request = std::make_unique<HCGIArgs>();
        for (const auto& [name, value] : args) Arg(*request, name, value);
        return request;
    }
    // The first two steps are dereferenced unchecked, so "Personal" and "Message" must exist by
    // then; a null result can stand only for a missing "SaveData".
    HObject* Saved() {
        return System().GetObject("Personal")->GetObject("Message")->GetObject("SaveData");
    }
    // A null text becomes "", because a std::string must not be built from a null pointer. An
    // unset value and an empty text therefore look alike here, which is why absence is tested with
    // IsEmpty.
    static std::string Text(HObject* object, const char* name) {
        const char* text = object->GetValue(name).GetText();
        return text != nullptr ? text : "";
    }
};

TEST_F(MessageDraftsTest, SavedItemKeepsTheFormOfItsKind) {
    auto message = Request({{"Subject", "Hello"},
                            {"Data", "body"},
                            {"UID", "5"},
                            {"UID", "x"},
                            {"UID", "7"},
                            {"File", "3"},
                            {"Group", "Sales"}});
    EXPECT_EQ(SaveMessageDraft(*message), 1);
    HObject* saved = Saved();
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(Text(saved, "Subject"), "Hello");
    EXPECT_EQ(Text(saved, "Group"), "Sales");
    EXPECT_TRUE(saved->GetValue("HtmlData").IsEmpty()) << "a missing argument stays unset";
    // The request had no "UseConfirm", yet a message stores a real integer 0 for it. The type
    // check tells that 0 from an unset value.
    EXPECT_EQ(saved->GetValue("UseConfirm").GetType(), HValue::TYPE_INT);
    EXPECT_EQ(saved->GetValue("UseConfirm").GetInt(), 0);
    // "UID" came as 5, x and 7: the entry that is no number is left out and does not turn into a
    // 0.
    EXPECT_EQ(Values(saved->GetObject("UIDs")), (std::vector<int32_t>{5, 7}));
    EXPECT_EQ(Values(saved->GetObject("FileIDs")), std::vector<int32_t>{3});
    EXPECT_TRUE(saved->GetValue("DisableFollow").IsEmpty());
    // Planted by hand so that the next save has a stray value to clear; the check for an empty
    // "UID" further down depends on it.
    saved->SetInt("UID", 5);

    // A post saved afterwards: the recipients stay, every old value goes.
    auto post = Request({{"BC", "1"}, {"Subject", "Post"}, {"GID", "4"}, {"CID", "0"}});
    EXPECT_EQ(SaveMessageDraft(*post), 1);
    // Read through the pointer taken after the first save: the second save refills the same
    // object.
    EXPECT_EQ(Text(saved, "Subject"), "Post");
    EXPECT_EQ(saved->GetValue("GID").GetInt(), 4);
    EXPECT_EQ(saved->GetValue("DisableFollow").GetInt(), 1) << "no CanFollow";
    EXPECT_TRUE(saved->GetValue("UseConfirm").IsEmpty());
    EXPECT_TRUE(saved->GetValue("UID").IsEmpty());
    EXPECT_TRUE(saved->GetValue("Data").IsEmpty());
    // The two lists part ways here: a post leaves the recipients 5 and 7 of the earlier message in
    // place but empties the files, which held 3.
    EXPECT_EQ(Values(saved->GetObject("UIDs")), (std::vector<int32_t>{5, 7}));
    EXPECT_TRUE(Values(saved->GetObject("FileIDs")).empty());

    // The argument is stored inverted: "CanFollow" of 1 gives "DisableFollow" 0, and leaving it
    // out gave 1 above.
    auto following = Request({{"BC", "1"}, {"CanFollow", "1"}});
    SaveMessageDraft(*following);
    EXPECT_EQ(saved->GetValue("DisableFollow").GetInt(), 0);
    auto confirmed = Request({{"UseConfirm", "1"}});
    SaveMessageDraft(*confirmed);
    EXPECT_EQ(saved->GetValue("UseConfirm").GetInt(), 1);
    // A message does replace the recipients. This one names none, so 5 and 7, which outlasted two
    // posts, are gone.
    EXPECT_TRUE(Values(saved->GetObject("UIDs")).empty());

    // Nobody logged in: refused before anything is written.
    Commit(kNow, -1);
    auto other = Request({{"Subject", "Other"}});
    EXPECT_EQ(CodeOf([&] { SaveMessageDraft(*other); }), 10102);
    EXPECT_EQ(CodeOf([&] { SaveMessageMemo(*other); }), 10102);
}

// The three memos cover the three outcomes for "MemoFID": a text that names no folder ends in
// Unsent, an empty text in Inbox, and the ID of an existing folder in that folder.
TEST_F(MessageDraftsTest, MessageMemos) {
    auto message = Request({{"Subject", "Memo msg"},
                            {"Data", "body"},
                            {"GID", "4"},
                            {"CID", "9"},
                            {"UseConfirm", "1"},
                            {"UID", "6"},
                            {"MemoFID", "no such folder"}});
    const uint32_t id = SaveMessageMemo(*message);
    HTarget* memo = GetMyFolderElementByID(id);
    EXPECT_EQ(Text(memo, "ElementType"), "Memo");
    EXPECT_EQ(Text(memo, "DataType"), "Message");
    EXPECT_EQ(Text(memo, "Subject"), "Memo msg");
    EXPECT_EQ(memo->GetValue("CID").GetInt(), 9) << "a message memo keeps the CID";
    // "GID" was sent as 4 but belongs to posts, so a message memo drops it.
    EXPECT_TRUE(memo->GetValue("GID").IsEmpty());
    EXPECT_TRUE(memo->GetValue("DisableFollow").IsEmpty());
    EXPECT_EQ(memo->GetValue("UseConfirm").GetInt(), 1);
    EXPECT_EQ(Values(memo->GetObject("UIDs")), std::vector<int32_t>{6});
    EXPECT_EQ(GetElementFolderID(id), GetUnsentFolder()->GetOID()) << "no such folder: Unsent";

    auto post = Request({{"BC", "1"},
                         {"Subject", "Memo post"},
                         {"GID", "4"},
                         {"UID", "6"},
                         {"UseConfirm", "1"},
                         {"MemoFID", ""}});
    const uint32_t postID = SaveMessageMemo(*post);
    HTarget* postMemo = GetMyFolderElementByID(postID);
    EXPECT_EQ(postMemo->GetValue("GID").GetInt(), 4);
    EXPECT_EQ(postMemo->GetValue("DisableFollow").GetInt(), 1);
    // The reverse of the message memo: a post keeps "GID" and drops the confirmation and the
    // recipient, although the request carried both.
    EXPECT_TRUE(postMemo->GetValue("UseConfirm").IsEmpty());
    EXPECT_TRUE(Values(postMemo->GetObject("UIDs")).empty());
    EXPECT_EQ(GetElementFolderID(postID), GetInboxFolder()->GetOID()) << "empty: Inbox";

    const uint32_t work = CreateMyFolder("Work", "", 0);
    auto filed = Request({{"Subject", "Filed"}, {"MemoFID", std::to_string(work)}});
    EXPECT_EQ(GetElementFolderID(SaveMessageMemo(*filed)), work);
}

}  // namespace
