// Record comments: the list order and stamps, the settings and rights, the
// checks before the comment editor, and the comment-time index.

#include "db/HDBRecordComment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBRecordSupport.h"
#include "db/HDBIndexMap.h"

using namespace db_test;

namespace {

// Tests the comment list, its settings, its access rights and the comment-time index on records 1
// and 2. Some tests work on the list directly, which skips the checks. Others go through the add
// and delete functions with a stub in the editor's slot, so they can tell whether a call got past
// the checks.
class RecordCommentTest : public RecordsFixture {
protected:
    void SetUp() override {
        RecordsFixture::SetUp();
        MakeRecords(1, 2, nullptr);
        CommitRun();
    }
    void TearDown() override {
        // The stubs capture local variables of a test by reference, so they must not stay in the
        // global slots after it ends.
        GetDBCommentServices() = HDBCommentServices();
        RecordsFixture::TearDown();
    }
    static int32_t Code(const std::function<void()>& call) {
        try {
            call();
        } catch (const HServerException& e) {
            return e.GetCode();
        }
        return 0;
    }
    static std::vector<int32_t> Numbers(HDBRecordComments* comments) {
        std::vector<int32_t> numbers;
        // Walks the list from its front, so the result shows the stored order and not the order of
        // the numbers.
        for (HIterator* it = comments->GetIterator(); it->HasNext();) {
            numbers.push_back(it->GetNext()->GetValue("Number").GetInt());
        }
        return numbers;
    }
};

TEST_F(RecordCommentTest, NewestFirstWithStamps) {
    SignIn(0);
    HDBRecord* record = RecordNumber(1);
    // Asking for the comments does not create a list; that takes GetOrCreateRecordComments.
    EXPECT_EQ(nullptr, record->GetComments());
    HDBRecordComments* comments = GetOrCreateRecordComments(record);
    ASSERT_NE(nullptr, comments);
    EXPECT_STREQ("HDBRecordComments", comments->GetClassName());
    EXPECT_EQ(nullptr, comments->GetObject("LatestComment"));
    uint32_t ids[3];
    for (int32_t n = 1; n <= 3; ++n) {
        // The list takes the number from its caller and does no counting itself.
        ids[n - 1] = comments->AddComment(n, ("text " + std::to_string(n)).c_str());
    }
    EXPECT_EQ((std::vector<int32_t>{3, 2, 1}), Numbers(comments));
    // Written in lower case on purpose of the check: the name is matched without regard to case,
    // as with "LatestComment" above.
    HObject* latest = comments->GetObject("latestcomment");
    ASSERT_NE(nullptr, latest);
    EXPECT_EQ(ids[2], latest->GetOID());
    EXPECT_EQ(UserID(0), latest->GetValue("UID").GetDWord());
    EXPECT_STREQ("Taro", latest->GetValue("Creator").GetText());
    EXPECT_EQ(system_->GetRequestTime(), latest->GetValue("CTime").GetInt());
    EXPECT_EQ(HValue::TYPE_TIMESTAMP, latest->GetValue("CTime").GetType());
    EXPECT_STREQ("text 3", latest->GetValue("Comment").GetText());

    SignOut();
    const uint32_t guest = comments->AddComment(4, "from a visitor");
    HObject* visitor = comments->Lookup(guest);
    // Without a signed-in user both values stay empty, rather than holding 0 or an empty name.
    EXPECT_TRUE(visitor->GetValue("UID").IsEmpty());
    EXPECT_TRUE(visitor->GetValue("Creator").IsEmpty());

    comments->RemoveComment(ids[1]);
    comments->RemoveComment(999999);  // not in the list: nothing
    // Removing number 2 from 4, 3, 2, 1 closes the gap and leaves the others in order.
    EXPECT_EQ((std::vector<int32_t>{4, 3, 1}), Numbers(comments));
    CommitRun();
    HDBRecordComments* stored = GetRecordComments(did_, 1);
    ASSERT_NE(nullptr, stored);
    EXPECT_EQ((std::vector<int32_t>{4, 3, 1}), Numbers(stored));
    // The lookup finds a comment only under its own record. For a removed comment, a record
    // without comments and a record that does not exist it returns null and does not throw.
    EXPECT_NE(nullptr, FindRecordComment(Inner(), 1, ids[0]));
    EXPECT_EQ(nullptr, FindRecordComment(Inner(), 1, ids[1]));
    EXPECT_EQ(nullptr, FindRecordComment(Inner(), 2, ids[0]));
    EXPECT_EQ(nullptr, FindRecordComment(Inner(), 9, ids[0]));
}

TEST_F(RecordCommentTest, SettingsAndChecksBeforeTheEditor) {
    SignIn(0);
    EXPECT_FALSE(AreRecordCommentsEnabled(Inner()));
    ToggleRecordComments(did_);
    EXPECT_TRUE(AreRecordCommentsEnabled(Inner()));
    EXPECT_EQ(1, GetRecordCommentConfig(did_)->GetValue("IsValid").GetInt());
    ToggleRecordComments(did_);
    EXPECT_FALSE(AreRecordCommentsEnabled(Inner()));
    // Switched off means the value is absent, not 0. That is why a stored 0 still counts as
    // enabled further down.
    EXPECT_TRUE(GetRecordCommentConfig(did_)->GetValue("IsValid").IsEmpty());

    uint32_t editorCalls = 0;
    // Stands in for the editor and returns the number of calls so far, so the first call to pass
    // the checks returns 1.
    GetDBCommentServices().addComment = [&](uint32_t did, uint32_t rnumber, const char* text,
                                            int32_t, int32_t) -> uint32_t {
        EXPECT_EQ(did_, did);
        EXPECT_EQ(2u, rnumber);
        EXPECT_STREQ("hello", text);
        return ++editorCalls;
    };
    // "IsValid" stored as 0: enabled, but comments cannot be added.
    GetRecordCommentConfig(did_)->SetInt("IsValid", 0);
    EXPECT_TRUE(AreRecordCommentsEnabled(Inner()));
    EXPECT_EQ(13739, Code([&] { AddRecordComment(did_, 2, "hello", 0, 0); }));
    GetRecordCommentConfig(did_)->SetInt("IsValid", 1);
    // Empty text is refused with its own code although adding is now allowed.
    EXPECT_EQ(10204, Code([&] { AddRecordComment(did_, 2, "", 0, 0); }));
    EXPECT_EQ(1u, AddRecordComment(did_, 2, "hello", 0, 0));
    // Everybody may read, nobody may write.
    SetRecordCommentRight(did_, HValue("All"), true, false);
    EXPECT_TRUE(CanReadRecordComments(Inner()));
    // The write right is checked separately from the read right, so the same call that worked
    // above now fails.
    EXPECT_EQ(13736, Code([&] { AddRecordComment(did_, 2, "hello", 0, 0); }));
    // Of the four attempts to add, one reached the editor; the three refused ones stopped before
    // it.
    EXPECT_EQ(1u, editorCalls);
}

TEST_F(RecordCommentTest, WritersFromEveryUIDArgument) {
    HCGIArgs& args = GetCGIArgs();
    args.RemoveAll();
    args.Add("Other")->value.SetText("1");
    EXPECT_EQ(0, SetCommentWritersFromInput(did_, args));
    // Input without any UID argument does not even create the access list.
    EXPECT_EQ(nullptr, GetRecordCommentConfig(did_)->GetObject("Access"));

    args.Add("UID")->value.SetText(std::to_string(UserID(0)).c_str());
    // The name is matched in either case and may occur more than once; each occurrence adds its
    // user. The "Other" argument is still present and is ignored.
    args.Add("uid")->value.SetText(std::to_string(UserID(1)).c_str());
    EXPECT_EQ(0, SetCommentWritersFromInput(did_, args));
    auto* list = dynamic_cast<HDBAccess*>(GetRecordCommentConfig(did_)->GetObject("Access"));
    ASSERT_NE(nullptr, list);
    EXPECT_STREQ("DBAccess", list->GetClassName());
    EXPECT_EQ(3, list->GetItem(UserID(0)).GetInt());
    EXPECT_EQ(3, list->GetItem(UserID(1)).GetInt());
    for (size_t user : {0u, 1u}) {
        SignIn(user);
        EXPECT_TRUE(DBAccessAllowsWrite(GetRecordCommentConfig(did_))) << user;
    }
    RemoveRecordCommentRight(did_, HValue(static_cast<int32_t>(UserID(1))));
    // Only the user's entry goes. The list object itself stays, so the pointer fetched earlier can
    // still be used.
    EXPECT_TRUE(list->GetItem(UserID(1)).IsEmpty());
}

TEST_F(RecordCommentTest, DeletionNeedsAuthorOrAdministrator) {
    SignIn(0);
    // Added straight to the list, so the comment exists although comments are still switched off.
    const uint32_t id = GetOrCreateRecordComments(RecordNumber(1))->AddComment(1, "mine");
    std::vector<uint32_t> deleted;
    GetDBCommentServices().deleteComment = [&](uint32_t, uint32_t, uint32_t comment) {
        deleted.push_back(comment);
    };
    // The setting is checked before the comment is looked up: this ID exists, yet the answer is
    // 13739 and not 501.
    EXPECT_EQ(13739, Code([&] { DeleteRecordComment(did_, 1, id); }));
    ToggleRecordComments(did_);
    EXPECT_EQ(501, Code([&] { DeleteRecordComment(did_, 1, id + 1000); }));
    EXPECT_EQ(501, Code([&] { DeleteRecordComment(did_, 2, id); }));
    // Only Taro administers the database.
    GetOrCreateDBAccessChild(HDBApplication::GetDatabaseOrThrow(did_), "EditAccess")
        ->SetItem(UserID(0), HValue(15));
    SignIn(1);
    // The second user neither wrote the comment nor administers the database, and is refused with
    // the same code as a visitor.
    EXPECT_EQ(13738, Code([&] { DeleteRecordComment(did_, 1, id); }));
    SignOut();
    EXPECT_EQ(13738, Code([&] { DeleteRecordComment(did_, 1, id); }));
    SignIn(0);
    EXPECT_EQ(0, Code([&] { DeleteRecordComment(did_, 1, id); }));
    // One entry shows that none of the refused calls reached the deletion slot.
    EXPECT_EQ((std::vector<uint32_t>{id}), deleted);
}

TEST_F(RecordCommentTest, CommentTimeIndexKeepsOneEntryPerRecord) {
    // The index does not exist until the first update creates it.
    EXPECT_FALSE(HasCommentTimeIndex(Inner()));
    HDBRecord* record = RecordNumber(1);
    const int32_t first = system_->GetRequestTime() - 100;
    UpdateCommentTimeIndex(Inner(), record, first);
    ASSERT_TRUE(HasCommentTimeIndex(Inner()));
    HDBIndexMap* index = GetCommentTimeIndex(Inner());
    EXPECT_STREQ("DBIndexMap", index->GetClassName());
    HValue key;
    key.SetTimeStamp(first);
    EXPECT_EQ(1, index->Contains(key, record->GetOID()));
    UpdateCommentTimeIndex(Inner(), record, first + 50);
    // The update moves the entry instead of adding a second: the one under first is dropped and
    // one under first + 50 takes its place, so the count stays 1.
    EXPECT_EQ(1, index->GetCount());
    key.SetTimeStamp(first + 50);
    EXPECT_EQ(1, index->Contains(key, record->GetOID()));
    EXPECT_EQ(first + 50, record->GetValue("LatestCommentTime").GetInt());
    EXPECT_EQ(HValue::TYPE_TIMESTAMP, record->GetValue("LatestCommentTime").GetType());
    // A record whose stored time has no entry gets one.
    HDBRecord* other = RecordNumber(2);
    // Sets the time on the record alone, without touching the index. The update then finds no old
    // entry to drop and must still add the new one, raising the count from 1 to 2.
    other->SetTimeStamp("LatestCommentTime", first);
    UpdateCommentTimeIndex(Inner(), other, first + 10);
    EXPECT_EQ(2, index->GetCount());
    CommitRun();
    EXPECT_EQ(2, GetCommentTimeIndex(Inner())->GetCount());
}

}  // namespace
