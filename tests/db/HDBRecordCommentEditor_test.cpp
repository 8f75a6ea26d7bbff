// The comment editor: numbering, the latest-comment time and its index,
// the log line, task activities and notifications, and missing records or
// comments changing nothing.

#include "db/HDBRecordCommentEditor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "DBRecordSupport.h"
#include "db/HDBIndexMap.h"
#include "db/HDBLibraryLog.h"
#include "db/HDBRecordComment.h"
#include "db/HDBRecordEditor.h"
#include "odb/HObjectCasts.h"

using namespace db_test;

namespace {

using Notice = std::tuple<uint32_t, uint32_t, bool>;  // record, comment, alerts only

// Runs the comment editor on records 7 and 8 of a test database and checks what it leaves behind.
// SetUp turns on logging for adding and deleting, commits, and then puts recorders into the global
// service slots. A test calls the editor, fetches the record again and compares its values, the
// comment-time index, the log file and the three vectors filled by the recorders. TearDown empties
// those slots before the fixture goes.
class CommentEditorTest : public RecordsFixture {
protected:
    void SetUp() override {
        RecordsFixture::SetUp();
        ResetDBLibraryLogTimeTexts();
        ASSERT_EQ(0, std::system(("mkdir -p '" + root_ + "vesk5/file'").c_str()));
        MakeRecords(7, 2, nullptr);
        HObject* conf = GetOrCreateDBLibraryLogConfByID(did_);
        // Both settings must be on: the tests count one log line for each comment added and one
        // for each deleted.
        conf->SetInt("AddRecordComment", 1);
        conf->SetInt("DeleteRecordComment", 1);
        CommitRun();
        Record();
    }
    void TearDown() override {
        // The slots are global and their lambdas hold this fixture's pointer, so a call after the
        // test would reach a dead object. In the record editor's services just the one replaced
        // slot is cleared.
        GetDBCommentEditorServices() = HDBCommentEditorServices();
        GetDBRecordEditorServices().removeTaskActivity = nullptr;
        ResetDBLibraryLogTimeTexts();
        RecordsFixture::TearDown();
    }
    // Records the notifier's and the task code's calls (after each
    // restart, which fills the slots again).
    void Record() {
        GetDBCommentEditorServices().notifyRecordComment = [this](uint32_t did, int32_t number,
                                                                  uint32_t comment, bool alerts) {
            EXPECT_EQ(did_, did);
            notices_.emplace_back(static_cast<uint32_t>(number), comment, alerts);
        };
        GetDBCommentEditorServices().addTaskActivity = [this](uint32_t, int32_t, const char* type,
                                                              uint32_t comment) {
            // The type is checked here rather than stored, so activities_ needs to hold nothing
            // but comment IDs.
            EXPECT_STREQ("Comment", type);
            activities_.push_back(comment);
        };
        GetDBRecordEditorServices().removeTaskActivity = [this](HObject*, uint32_t id) {
            removed_.push_back(id);
        };
    }
    // The log's targets, in order (Shift_JIS as written).
    std::vector<std::string> LogTargets() {
        HString path;
        // The path depends on the request's date, so lines are found only in the log of the
        // current request's day.
        GetDBLibraryLogName().FormatFilePath(did_, system_->GetRequestDateTime().date, path);
        std::ifstream in(path.GetText(), std::ios::binary);
        std::vector<std::string> targets;
        std::string line;
        while (std::getline(in, line)) {
            // The seventh quoted field.
            size_t at = 0;
            // Each pass finds the next "," between two fields and steps 3 characters past it, onto
            // the next field's first character. In "a","b" the separator is at 2, so b is at 5.
            // Six passes reach the seventh field, so every line must have at least seven.
            // Searching by byte works because no second byte of a Shift_JIS character equals a
            // quote.
            for (int i = 0; i < 6; ++i) at = line.find("\",\"", at) + 3;
            targets.push_back(line.substr(at, line.find('"', at) - at));
        }
        return targets;
    }
    static std::string Target(int32_t record, int32_t comment) {
        std::string text = "\x83\x8c\x83\x52\x81[\x83\x68ID=" + std::to_string(record);
        // Comment 0 gives the target of the record alone, without the comma and the comment
        // number.
        if (comment != 0) {
            text += ",\x83\x52\x83\x81\x83\x93\x83\x67\x94\xd4\x8d\x86=" + std::to_string(comment);
        }
        return text;
    }
    bool Indexed(HDBRecord* record, int32_t time) {
        // The key has to be a timestamp value, the type the comment time is stored with. The entry
        // is looked up as a pair of time and record ID, so another record with the same time does
        // not match.
        HValue key;
        key.SetTimeStamp(time);
        return GetCommentTimeIndex(Inner())->Contains(key, record->GetOID()) != 0;
    }
    static int32_t Code(const std::function<void()>& call) {
        try {
            call();
        } catch (const HServerException& e) {
            return e.GetCode();
        }
        // 0 means the call returned normally. Any exception other than HServerException passes
        // through and fails the test.
        return 0;
    }

    std::vector<Notice> notices_;
    std::vector<uint32_t> activities_;
    // These are IDs of activities, unlike activities_, which holds IDs of comments.
    std::vector<uint32_t> removed_;
};

TEST_F(CommentEditorTest, FirstCommentStartsTheList) {
    SignIn(0);
    // The last two arguments decide the side effects: 1, 0 brings both a notice and a task
    // activity, while 0, 1 in the tests below brings neither.
    const uint32_t id = HDBRecordCommentEditor(did_, 7).AddComment("hello", 1, 0);
    HDBRecord* record = RecordNumber(7);
    HDBRecordComments* comments = record->GetComments();
    ASSERT_NE(nullptr, comments);
    HObject* comment = comments->Lookup(id);
    ASSERT_NE(nullptr, comment);
    EXPECT_EQ(1, comment->GetValue("Number").GetInt());
    EXPECT_STREQ("hello", comment->GetValue("Comment").GetText());
    // The record stores the number the next comment will get, so it is one ahead of the newest: 2
    // after comment 1, and 3 after the second comment below.
    EXPECT_EQ(2, record->GetValue("NextCommentNumber").GetInt());
    const int32_t time = comment->GetValue("CTime").GetInt();
    EXPECT_EQ(time, record->GetValue("LatestCommentTime").GetInt());
    EXPECT_TRUE(Indexed(record, time));
    // An added comment is announced with its own ID and alerts false. Deletions pass true and the
    // ID of the comment that is now the latest.
    EXPECT_EQ((std::vector<Notice>{{7, id, false}}), notices_);
    EXPECT_EQ((std::vector<uint32_t>{id}), activities_);
    EXPECT_EQ((std::vector<std::string>{Target(7, 1)}), LogTargets());

    const uint32_t second = HDBRecordCommentEditor(did_, 7).AddComment("again", 1, 0);
    EXPECT_EQ(2, RecordNumber(7)->GetComments()->Lookup(second)->GetValue("Number").GetInt());
    EXPECT_EQ(3, RecordNumber(7)->GetValue("NextCommentNumber").GetInt());
    EXPECT_EQ((std::vector<std::string>{Target(7, 1), Target(7, 2)}), LogTargets());
}

// As the record editor adds a record's first comment: the log line only.
TEST_F(CommentEditorTest, WithoutNotifyAndActivityOnlyTheLogLine) {
    const uint32_t id = HDBRecordCommentEditor(did_, 8).AddComment("quiet", 0, 1);
    EXPECT_NE(0u, id);
    EXPECT_TRUE(notices_.empty());
    EXPECT_TRUE(activities_.empty());
    EXPECT_EQ((std::vector<std::string>{Target(8, 1)}), LogTargets());
}

TEST_F(CommentEditorTest, DeletingTheOnlyCommentResets) {
    const uint32_t id = HDBRecordCommentEditor(did_, 7).AddComment("only", 0, 1);
    // Read before the deletion, which empties this value; the old time is still needed to show
    // that its index entry is gone.
    const int32_t time = RecordNumber(7)->GetValue("LatestCommentTime").GetInt();
    HDBRecordCommentEditor(did_, 7).DeleteComment(id);
    HDBRecord* record = RecordNumber(7);
    EXPECT_TRUE(record->GetComments()->IsEmpty());
    EXPECT_EQ(1, record->GetValue("NextCommentNumber").GetInt());
    EXPECT_TRUE(record->GetValue("LatestCommentTime").IsEmpty());
    EXPECT_FALSE(Indexed(record, time));
    // No comment is left to name as the latest, so the notice carries 0.
    EXPECT_EQ((std::vector<Notice>{{7, 0, true}}), notices_);
    // Adding and deleting write the same target, so comment 1 appears twice.
    EXPECT_EQ((std::vector<std::string>{Target(7, 1), Target(7, 1)}), LogTargets());
    // Numbering starts again.
    const uint32_t next = HDBRecordCommentEditor(did_, 7).AddComment("new", 0, 1);
    EXPECT_EQ(1, RecordNumber(7)->GetComments()->Lookup(next)->GetValue("Number").GetInt());
}

TEST_F(CommentEditorTest, DeletingTheNewestFallsBackToTheSecond) {
    uint32_t ids[3];
    for (uint32_t& id : ids) id = HDBRecordCommentEditor(did_, 7).AddComment("c", 0, 1);
    const int32_t now = system_->GetRequestTime();
    HDBRecord* record = RecordNumber(7);
    HDBRecordComments* comments = record->GetComments();
    // Three comments at distinct times; the record's entry stays at the
    // time it was indexed with.
    for (int i = 0; i < 3; ++i) comments->Lookup(ids[i])->SetTimeStamp("CTime", now - 30 + 10 * i);
    HDBRecordCommentEditor(did_, 7).DeleteComment(ids[2]);
    record = RecordNumber(7);
    EXPECT_EQ(now - 20, record->GetValue("LatestCommentTime").GetInt());
    EXPECT_TRUE(Indexed(record, now - 20));
    // The old entry lies under now, the record's stored time, and not under the deleted comment's
    // changed time of now - 10. It goes only if the editor removes it by the record's value.
    EXPECT_FALSE(Indexed(record, now));
    // Number 3 is not given out again while other comments remain; the count restarts at 1 only
    // when the list becomes empty.
    EXPECT_EQ(4, record->GetValue("NextCommentNumber").GetInt());
    EXPECT_EQ((std::vector<Notice>{{7, ids[1], true}}), notices_);
    EXPECT_EQ(Target(7, 3), LogTargets().back());
}

TEST_F(CommentEditorTest, CommentActivityRemovedWithTheComment) {
    const uint32_t id = HDBRecordCommentEditor(did_, 7).AddComment("task", 0, 1);
    HObject* comment = RecordNumber(7)->GetComments()->Lookup(id);
    HObject* activity = GetOrCreateChild(Inner(), "TestActivity", HTYPE_TARGET, "Object");
    activity->SetString("Type", "Comment");
    // The activity hangs on the comment through this relation, which is how the editor can find it
    // when the comment is deleted. A result other than 1 would leave nothing to test, hence the
    // assert.
    ASSERT_EQ(1, AsTarget(comment)->SetRelation("Activity", activity, "Comment", 0));
    const uint32_t activityID = activity->GetOID();
    // A handling activity related to a comment stays with the task.
    const uint32_t other = HDBRecordCommentEditor(did_, 7).AddComment("handled", 0, 1);
    HObject* handling = GetOrCreateChild(Inner(), "TestHandling", HTYPE_TARGET, "Object");
    handling->SetString("Type", "Handling");
    ASSERT_EQ(1, AsTarget(RecordNumber(7)->GetComments()->Lookup(other))
                     ->SetRelation("Activity", handling, "Comment", 0));
    // Deleted first, so a wrongly removed handling activity would show up as an extra entry ahead
    // of the expected one.
    HDBRecordCommentEditor(did_, 7).DeleteComment(other);
    HDBRecordCommentEditor(did_, 7).DeleteComment(id);
    EXPECT_EQ((std::vector<uint32_t>{activityID}), removed_);
}

TEST_F(CommentEditorTest, MissingRecordOrCommentChangesNothing) {
    const uint32_t id = HDBRecordCommentEditor(did_, 7).AddComment("keep", 0, 1);
    // Four ways to miss, all ending in 501: adding to an absent record, deleting from an absent
    // record, deleting from a record without a comment list, and deleting an ID that is not in the
    // list.
    EXPECT_EQ(501, Code([&] { HDBRecordCommentEditor(did_, 99).AddComment("x", 1, 0); }));
    EXPECT_EQ(501, Code([&] { HDBRecordCommentEditor(did_, 99).DeleteComment(id); }));
    EXPECT_EQ(501, Code([&] { HDBRecordCommentEditor(did_, 8).DeleteComment(id); }));
    EXPECT_EQ(501, Code([&] { HDBRecordCommentEditor(did_, 7).DeleteComment(id + 1000); }));
    // The failed deletion must not create an empty list on record 8 either.
    EXPECT_EQ(nullptr, RecordNumber(8)->GetComments());
    EXPECT_NE(nullptr, RecordNumber(7)->GetComments()->Lookup(id));
    EXPECT_EQ(id, RecordNumber(7)->GetComments()->GetLatestComment()->GetOID());
    EXPECT_EQ(2, RecordNumber(7)->GetValue("NextCommentNumber").GetInt());
    EXPECT_TRUE(notices_.empty());
    // The single line comes from adding the comment at the start; refused calls write none.
    EXPECT_EQ(1u, LogTargets().size());
}

// The checks of the comment code lead to this editor, and a log that cannot
// be written leaves the comment in place.
TEST_F(CommentEditorTest, ReachedThroughTheCommentCode) {
    // Comments are off at first, and the comment code refuses to add or delete until they are
    // switched on.
    ToggleRecordComments(did_);
    // A plain file now stands where the log needs a directory, so log lines cannot be written.
    // This has to come before the first comment, while the name is still free.
    std::ofstream(root_ + "vesk5/file/DB") << "not a directory";
    const uint32_t id = AddRecordComment(did_, 7, "through", 1, 1);
    ASSERT_NE(0u, id);
    EXPECT_NE(nullptr, FindRecordComment(Inner(), 7, id));
    EXPECT_EQ((std::vector<Notice>{{7, id, false}}), notices_);
    DeleteRecordComment(did_, 7, id);
    EXPECT_EQ(nullptr, FindRecordComment(Inner(), 7, id));
}

}  // namespace
