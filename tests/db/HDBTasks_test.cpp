// Task databases over a temporary installation: settings, the handling of
// records through the record editor, task lists, counts and the user's task
// databases. Stored relations are read back after the run's commit by the
// object store's own reader (tests/odb/relation_reader.py); drafts, task
// lists and counts are checked against tests/db/task_oracle.py.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "DBEditorSupport.h"
#include "TestComponents.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HPtrList.h"
#include "db/HDBRecordComment.h"
#include "db/HDBRecordOperations.h"
#include "db/HDBRecordSearch.h"
#include "db/HDBSearchDraft.h"
#include "db/HDBFileStore.h"
#include "db/HDBRecordCommentEditor.h"
#include "db/HDBTasks.h"
#include "odb/HObjectCasts.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"
#include "server/HUrlCoding.h"

using namespace db_test;
using test_components::CommandOutput;

namespace {

// Shift_JIS texts of the statuses and a worker who is no user.
const char kReceived[] = "\x8e\xf3\x95\x74";        // 受付
const char kWorking[] = "\x91\xce\x89\x9e\x92\x86";  // 対応中
const char kDone[] = "\x8a\xae\x97\xb9";            // 完了
const char kRejected[] = "\x8b\x70\x89\xba";        // 却下
// The second bytes 0x52 and 0x63 are the ASCII letters R and c, so the URL-encoded form of this
// name in the task list test reads %8ER%93c.
const char kYamada[] = "\x8e\x52\x93\x63";          // 山田

// Moves day by day through HDate's own stepping, so month and year ends need no arithmetic here.
// At most one of the loops runs: 3 counts down to 0 with NextDay, -3 counts up to 0 with PrevDay,
// and 0 returns the date unchanged.
HDate Shifted(HDate date, int32_t days) {
    for (; days > 0; --days) date.NextDay();
    for (; days < 0; ++days) date.PrevDay();
    return date;
}

// A list of IDs in the form the operations take.
struct IDs {
    // The initializer list lets a test write IDs({wf_, sf_}) directly in a call; the IDs are added
    // in the order written, which matters where the order of fields or workers is checked.
    IDs(std::initializer_list<uint32_t> ids) {
        for (uint32_t id : ids) array.Add(id);
    }
    // Hands out a reference to the member, so a temporary IDs object serves as an argument but the
    // reference must not be kept beyond the full expression of the call.
    operator const HDWordArray&() const { return array; }
    HDWordArray array;
};

// Reads the elements of a vector object as texts in their stored order; numbers come out as text
// too, so 424242 is compared as "424242". A null object, or one that is no vector, gives an empty
// list.
std::vector<std::string> Texts(HObject* vectorObject) {
    std::vector<std::string> out;
    HVector* vector = AsVector(vectorObject);
    for (int32_t i = 0; vector != nullptr && i < vector->GetCount(); ++i) {
        out.push_back(vector->GetAt(i).GetText());
    }
    return out;
}

// Fixture with user 0 signed in and tasks enabled on did_, with the editor's calls recorded in
// journal_. Statuses and workers are left to each test, since the rules about them are what most
// tests vary.
class TasksTest : public RecordsFixture {
protected:
    void SetUp() override {
        RecordsFixture::SetUp();
        SignIn(0);
        // The seams write into journal_ and are made before any editor is used, so the tests can
        // read the notifications back from there.
        seams_ = std::make_unique<EditorSeams>(&journal_);
        RegisterDBTaskServices();
        // Set after RegisterDBTaskServices, so this function is the one left in the slot. It adds
        // the comment straight to the record's comments, numbers it with a running counter and
        // ignores the last two arguments.
        GetDBCommentServices().addComment = [this](uint32_t did, uint32_t rnumber,
                                                   const char* text, int32_t, int32_t) {
            HDBRecord* record = FindRecordByNumber(HDBDatabase::GetInner(did, 0), rnumber);
            return GetOrCreateRecordComments(record)->AddComment(++comments_, text);
        };
        // Both objects are reached through global accessors and outlive a test, so counts or
        // database lists of an earlier test would otherwise be seen here.
        GetDBTasks().Clear();
        GetTaskDatabasesOfUser(0)->Reset();
        // The fields come first because EnableDBTasks refuses an ID of 0, which is what the four
        // members hold until they are filled here.
        MakeTaskFields(did_, &wf_, &sf_, &jf_, &df_);
        EnableDBTasks(did_, wf_, sf_, jf_, df_);
        ToggleRecordComments(did_);
    }
    // Undoes SetUp from the inside out: the seams go while journal_ still exists, and the shared
    // task state is emptied before the base fixture takes down the installation.
    void TearDown() override {
        seams_.reset();
        GetDBTasks().Clear();
        GetTaskDatabasesOfUser(0)->Reset();
        RecordsFixture::TearDown();
    }

    // Worker, status, subject and deadline fields (all but the subject
    // sorted) in database did.
    void MakeTaskFields(uint32_t did, uint32_t* w, uint32_t* s, uint32_t* j, uint32_t* d) {
        // AddField takes no database and works on did_, so did_ is switched for the four calls and
        // put back afterwards. This is how the last test gives fields to databases other than its
        // own.
        const uint32_t saved = did_;
        did_ = did;
        *w = AddField("User", true);
        *s = AddField("Select", true);
        *j = AddField("String", false);
        *d = AddField("Date", true);
        did_ = saved;
    }
    // Looks the root up on each call instead of keeping a pointer, so the result follows enabling,
    // disabling and commits. It is null while tasks are disabled.
    HTarget* Root() { return FindTaskRoot(Inner()); }
    // Null for a name that is no status, which the tests use to see that a status is gone.
    HObject* Status(const char* name) { return FindTaskStatus(Inner(), name); }
    // A record with the task values, entered in the field indexes.
    void MakeTask(uint32_t n, const char* worker, const char* status, const HDate* deadline) {
        // Makes one record, numbered n. An empty worker or status and a null deadline leave the
        // item unset instead of storing an empty value. The items are set before AddToIndex
        // because the index entry is made from the record's values; the subject is left out, being
        // the one unsorted field.
        MakeRecords(n, 1, [&](uint32_t, HDBRecord* record) {
            if (*worker != '\0') record->SetItem(wf_, HValue(worker));
            if (*status != '\0') record->SetItem(sf_, HValue(status));
            if (deadline != nullptr) record->SetItem(df_, HValue(*deadline));
            for (uint32_t fid : {wf_, sf_, df_}) Field(fid)->AddToIndex(record);
        });
    }
    // Lists the types of a record's activities in the order the map walks them, newest first. A
    // record without activities has no such relation and gives an empty list.
    std::vector<std::string> ActivityTypes(HObject* record) {
        std::vector<std::string> types;
        HObject* subset = AsTarget(record)->GetRelationOfKind("ActivitiesSubset", 4);
        if (subset == nullptr) return types;
        // Set before the iterator is fetched, as in the other walks of these subsets in the tests
        // below.
        subset->SetValue("CanIterate", HValue(1));
        for (HIterator* it = AsMap(subset)->GetIterator(); it->HasNext();) {
            if (HObject* activity = it->GetNext()) types.push_back(activity->GetValue("Type").GetText());
        }
        return types;
    }
    // The "Activities" object may be absent, as after ClearTaskActivities, and then counts as 0.
    // Root() must not be null here, so tasks have to be enabled.
    int32_t ActivityCount() {
        HObject* activities = Root()->GetObject("Activities");
        return activities != nullptr ? AsCollection(activities)->GetCount() : 0;
    }
    // The editor's session takes the record's edit lock, as the edit form
    // does before a change is saved.
    void Lock(int32_t n) { ASSERT_EQ(0, RecordNumber(n)->TryEditLock("S1")); }
    // Puts a path into single quotes for the shell. The text itself must hold no single quote, as
    // that would end the quoting early.
    std::string Quote(const std::string& text) { return "'" + text + "'"; }
    // Runs the reference script and returns its output with the final newline, which is why the
    // comparisons add "\n" to their side. The encoding is forced to UTF-8 so that Japanese values
    // match the literals in this source whatever the locale.
    std::string Oracle(const std::string& args) {
        return CommandOutput("PYTHONIOENCODING=utf-8 python3 " +
                             Quote(SourceDir() + "/tests/db/task_oracle.py") + " " + args);
    }
    // Binary mode keeps Shift_JIS bytes and line ends as they are. The unnamed stream closes at
    // the end of the statement, so the file is complete before the script opens it.
    void WriteBytes(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Derives the day from the request time held by system_, not from a clock read here, so test
    // dates are relative to the time of the request.
    HDate Today() {
        HValue stamp;
        stamp.SetTimeStamp(system_->GetRequestTime());
        return stamp.GetDate();
    }
    // Zero-padded form for the reference script, such as 2024-03-07: ten characters and the
    // terminator, which fit the 16 bytes.
    static std::string Iso(const HDate& date) {
        char text[16];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
        return text;
    }

    // Declared before seams_, which holds its address; members are destroyed in reverse order, so
    // the journal outlives its writer. A notification is read at size() - 2, because one more
    // entry follows it.
    std::vector<std::string> journal_;
    std::unique_ptr<EditorSeams> seams_;
    // Last number given to a comment by the addComment slot. Each test gets a new fixture object,
    // so numbering starts again at 1.
    int32_t comments_ = 0;
    uint32_t wf_ = 0, sf_ = 0, jf_ = 0, df_ = 0;
};

// --- Enabling and workers. -----------------------------------------------------------------

TEST_F(TasksTest, EnablingChecksFieldsAndKeepsTheFirstDefinition) {
    ASSERT_NE(nullptr, Root());
    EXPECT_EQ(1, HDBApplication::FindDatabase(did_)->GetValue("Task").GetInt());
    EXPECT_EQ(wf_, GetTaskWorkerField(Inner())->GetOID());
    EXPECT_EQ(df_, GetTaskDeadlineField(Inner())->GetOID());
    EXPECT_NE(nullptr, Field(sf_)->GetRelation("TaskRoot"));

    // A second call, even with other fields, changes nothing.
    const uint32_t other = AddField("User", false);
    // The other field is a valid user field, so the call is not turned away for its arguments: the
    // definition already in place simply stays.
    EnableDBTasks(did_, other, sf_, jf_, df_);
    EXPECT_EQ(wf_, GetTaskWorkerField(Inner())->GetOID());

    DisableDBTasks(did_);
    EXPECT_EQ(nullptr, Root());
    EXPECT_TRUE(HDBApplication::FindDatabase(did_)->GetValue("Task").IsEmpty());
    // FindTaskRoot answers null for a database without tasks, while GetTaskRoot raises 501 for the
    // same state.
    EXPECT_EQ(501, ErrorCode([&] { GetTaskRoot(Inner()); }));

    // Field IDs for worker, status, subject and deadline in the order EnableDBTasks takes them,
    // and the error expected for them.
    struct Case {
        uint32_t w, s, j, d;
        int32_t code;
    };
    const Case cases[] = {
        {0, sf_, jf_, df_, 10204}, {wf_, sf_, jf_, 0, 10204},   // a field ID of 0
        {sf_, sf_, jf_, df_, 501}, {wf_, sf_, df_, df_, 501},   // wrong types
        {wf_, sf_, jf_, 999999, 501},                            // no such field
    };
    // Tasks must be disabled at this point: a definition still in place would be kept, and Root()
    // would not be null after the refused calls. The two wrong-type cases put a select field where
    // the worker belongs and a date field where the subject belongs.
    for (const Case& c : cases) {
        EXPECT_EQ(c.code, ErrorCode([&] { EnableDBTasks(did_, c.w, c.s, c.j, c.d); }));
        // A refused call leaves no half-made definition behind.
        EXPECT_EQ(nullptr, Root());
    }
    // After five refusals the valid IDs are still accepted, so a failed call does not block a
    // later one.
    EnableDBTasks(did_, wf_, sf_, jf_, df_);
    EXPECT_NE(nullptr, Root());
}

TEST_F(TasksTest, WorkersKeepInvalidIDsAndPruneDefaults) {
    SetTaskStatuses(did_, "Open\nNext\n", "Closed\n");
    const uint32_t taro = UserID(0), hanako = UserID(1), sales = groupIDs.at(0);
    // The database's default worker is given as an ID, whereas the statuses below hold their next
    // worker by name. Pruning has to deal with both forms.
    SetTaskDefaultWorker(did_, HValue(static_cast<int32_t>(hanako)));
    Status("Open")->SetString("DefaultNextWorker", "Hanako");
    Status("Next")->SetString("DefaultNextWorker", "Taro");
    Status("Closed")->SetString("DefaultNextWorker", "Nobody");

    // Hanako is left out on purpose, as she is both the default worker and the next worker of
    // "Open". 424242 is no known user or group, yet it stays in the stored list at its place.
    SetTaskWorkers(did_, IDs({sales, 424242, taro}));
    HDBField* worker = GetTaskWorkerField(Inner());
    EXPECT_EQ((std::vector<std::string>{std::to_string(sales), "424242", std::to_string(taro)}),
              Texts(worker->GetObject("UIDs")));
    EXPECT_TRUE(worker->GetValue("Default").IsEmpty());  // Hanako is no worker
    // Of the next workers, the one on "Open" is cleared because Hanako is not in the new list, and
    // the one on "Next" stays because Taro is. "Nobody" on the done status stays although the list
    // does not hold it.
    EXPECT_TRUE(Status("Open")->GetValue("DefaultNextWorker").IsEmpty());
    EXPECT_STREQ("Taro", Status("Next")->GetValue("DefaultNextWorker").GetText());
    EXPECT_STREQ("Nobody", Status("Closed")->GetValue("DefaultNextWorker").GetText());
    // The index of workers lists the valid IDs only.
    EXPECT_NE(nullptr, FindTaskWorker(sales));
    EXPECT_NE(nullptr, FindTaskWorker(taro));
    EXPECT_EQ(nullptr, FindTaskWorker(424242));

    // The request's "UID" arguments replace the list and the database's
    // place in the index.
    GetCGIArgs().RemoveAll();
    HValue id;
    id.SetInt(static_cast<int32_t>(hanako));
    GetCGIArgs().Add("UID")->value = id;
    SetTaskWorkersFromRequest(did_);
    EXPECT_EQ((std::vector<std::string>{std::to_string(hanako)}), Texts(worker->GetObject("UIDs")));
    // Taro's entry in the index is still found after he leaves the list; it is his set of
    // databases that becomes empty.
    EXPECT_EQ(0, AsCollection(AsTarget(FindTaskWorker(taro))->GetRelation("Databases"))->GetCount());
    EXPECT_EQ(1, AsCollection(AsTarget(FindTaskWorker(hanako))->GetRelation("Databases"))->GetCount());
}

// --- Statuses. -------------------------------------------------------------------------

TEST_F(TasksTest, StatusesBuildOptionsAndInputFields) {
    // One text ends its lines with LF and the other starts with CR LF, and both must split into
    // the same kind of names. The options of the status field are then the working statuses
    // followed by the done ones.
    const std::string working = std::string(kReceived) + "\n" + kWorking + "\n";
    const std::string done = std::string(kDone) + "\r\n" + kRejected + "\n";
    SetTaskStatuses(did_, working.c_str(), done.c_str());
    EXPECT_EQ((std::vector<std::string>{kReceived, kWorking, kDone, kRejected}),
              Texts(Field(sf_)->GetObject("Options")));
    EXPECT_EQ(1, Status(kWorking)->GetValue("Active").GetInt());
    EXPECT_EQ(0, Status(kDone)->GetValue("Active").GetInt());
    // The IDs are taken before the commit because the dump names objects by ID, and the reader
    // sees the relations only once they are in the file.
    const uint32_t received = Status(kReceived)->GetOID();
    const uint32_t workingID = Status(kWorking)->GetOID();
    const uint32_t doneID = Status(kDone)->GetOID();
    CommitRun();

    // The stored relations: each working status lists the status field,
    // then the worker field; a done status has none.
    const std::string dump = CommandOutput("python3 " + Quote(SourceDir() + "/tests/odb/relation_reader.py") +
                                           " " + Quote(DatabaseFile(did_)) + " --skip-unknown");
    // Resolves a status's input fields from the dump in two passes: the first finds the ID of the
    // list, the second collects its members in file order. With status 12, a line starting "12
    // Object relation InputFields -> 34 " gives list 34, and then the lines starting "34 Relation
    // member " give the field IDs. A status without the relation gives an empty result.
    auto inputs = [&](uint32_t status) {
        std::istringstream in(dump);
        std::string line, list;
        const std::string head = std::to_string(status) + " Object relation InputFields -> ";
        while (std::getline(in, line)) {
            // The match is accepted at position 0 only, so status 12 does not match a line for
            // 112. If no space follows the list ID, the length becomes very large and substr takes
            // the rest of the line.
            if (line.rfind(head, 0) == 0) list = line.substr(head.size(), line.find(' ', head.size()) - head.size());
        }
        std::vector<std::string> members;
        if (list.empty()) return members;
        // The first stream has been read to its end, so the second pass starts over on a new one.
        std::istringstream again(dump);
        const std::string memberHead = list + " Relation member ";
        while (std::getline(again, line)) {
            if (line.rfind(memberHead, 0) == 0) members.push_back(line.substr(memberHead.size()));
        }
        return members;
    };
    const std::vector<std::string> expected{std::to_string(sf_), std::to_string(wf_)};
    EXPECT_EQ(expected, inputs(received)) << dump;
    EXPECT_EQ(expected, inputs(workingID));
    EXPECT_TRUE(inputs(doneID).empty());
}

// An empty default status is an empty text, as a plain object's SetString
// stores it, read back in the next request.
TEST_F(TasksTest, EmptyDefaultStatusIsAnEmptyText) {
    SetTaskStatuses(did_, "Open\nDoing\n", "Closed\n");
    SetTaskDefaultStatus(did_, "Doing");
    // The commit ends the run, so the reads that follow go through what was stored and not through
    // a value just set in memory.
    CommitRun();
    EXPECT_STREQ("Doing", Field(sf_)->GetValue("Default").GetText());
    SetTaskDefaultStatus(did_, "");
    CommitRun();
    // The type is checked along with the text to tell an empty text from a value that is not set;
    // the latter is what other tests check with IsEmpty.
    const HValue& stored = Field(sf_)->GetValue("Default");
    EXPECT_EQ(HValue::TYPE_STRING, stored.GetType());
    EXPECT_STREQ("", stored.GetText());
    HObject* plain = Inner();
    plain->SetString("k", "");
    EXPECT_EQ(plain->GetValue("k").GetType(), stored.GetType());
}

TEST_F(TasksTest, StatusChangesClearWhatTheyMust) {
    SetTaskStatuses(did_, "Open\nDoing\n", "Closed\nDropped\n");
    SetTaskDefaultStatus(did_, "Doing");
    Status("Open")->SetString("DefaultNextStatus", "Doing");
    Status("Dropped")->SetString("DefaultNextStatus", "Open");
    // An unknown name is refused with 13705, and "Doing" set above has to remain the default for
    // the next step to show its removal.
    EXPECT_EQ(13705, ErrorCode([&] { SetTaskDefaultStatus(did_, "Missing"); }));
    // Gives "Open" a next status, a next worker and three input fields, so that the change to a
    // done status below has something to clear.
    EXPECT_EQ(1, SetTaskStatusFlow(did_, "Open", "Doing", "Taro", IDs({jf_, wf_, sf_})));

    // "Doing" goes (it was the default and Open's next status); "Open"
    // becomes done and back working again; a name in both texts ends done.
    SetTaskStatuses(did_, "Open\n \x81\x40\nBoth\n", "Closed\nOpen\nBoth\nDropped\n");
    EXPECT_EQ(nullptr, Status("Doing"));
    EXPECT_TRUE(Field(sf_)->GetValue("Default").IsEmpty());
    EXPECT_EQ(0, Status("Open")->GetValue("Active").GetInt());
    EXPECT_EQ(0, Status("Both")->GetValue("Active").GetInt());
    // All four names come from the second text. The line made of a space and a Shift_JIS wide
    // space counts as blank and adds no option, and the names given in both texts appear once, at
    // their place among the done statuses.
    EXPECT_EQ((std::vector<std::string>{"Closed", "Open", "Both", "Dropped"}),
              Texts(Field(sf_)->GetObject("Options")));
    // "Open" loses its next status, as "Doing" is gone and "Open" is now done. "Dropped" keeps its
    // own, since "Open" still exists even though it changed sides.
    EXPECT_TRUE(Status("Open")->GetValue("DefaultNextStatus").IsEmpty());
    EXPECT_STREQ("Open", Status("Dropped")->GetValue("DefaultNextStatus").GetText());

    SetTaskStatuses(did_, "Open\n", "Closed\n");
    EXPECT_EQ(1, Status("Open")->GetValue("Active").GetInt());
    // The three input fields set by the flow went when "Open" became done, and turning it back
    // into a working status does not restore them or the default pair.
    EXPECT_EQ(0, AsCollection(GetStatusInputFields(Status("Open")))->GetCount());
    EXPECT_EQ(nullptr, Status("Dropped"));

    // Both texts need at least one name that is not blank. The check is on the texts themselves:
    // the call above was accepted although every working name was also a done name and no working
    // status was left.
    EXPECT_EQ(10204, ErrorCode([&] { SetTaskStatuses(did_, " \n\r\n\x81\x40\n", "Closed\n"); }));
    EXPECT_EQ(10204, ErrorCode([&] { SetTaskStatuses(did_, "Open\n", "\n"); }));
}

TEST_F(TasksTest, StatusFlowAndNames) {
    SetTaskStatuses(did_, "B\nA\n", "Z\nY\n");
    EXPECT_EQ(501, ErrorCode([&] { SetTaskStatusFlow(did_, "Nope", "", "", IDs({sf_, wf_})); }));
    // A done status has no flow to set, so the result is 0 and no error is raised; an unknown name
    // gives 501 instead.
    EXPECT_EQ(0, SetTaskStatusFlow(did_, "Z", "A", "", IDs({sf_, wf_})));
    // The list lacks the status field, which is refused with 13950. The next call holds both the
    // worker and status fields and fails with 501 for the unknown ID.
    EXPECT_EQ(13950, ErrorCode([&] { SetTaskStatusFlow(did_, "A", "", "", IDs({wf_, jf_})); }));
    EXPECT_EQ(501, ErrorCode([&] { SetTaskStatusFlow(did_, "A", "", "", IDs({wf_, sf_, 999999})); }));
    ASSERT_EQ(1, SetTaskStatusFlow(did_, "A", "B", "Taro", IDs({jf_, wf_, df_, sf_})));
    // Replaces the list of the call before it: the subject field is gone afterwards, and the other
    // fields stand in the order given here, with the deadline first.
    ASSERT_EQ(1, SetTaskStatusFlow(did_, "A", "B", "Taro", IDs({df_, wf_, sf_})));
    std::vector<uint32_t> order;
    HCollection* inputs = AsCollection(GetStatusInputFields(Status("A")));
    for (HIterator* it = inputs->GetIterator(); it->HasNext();) order.push_back(it->GetNext()->GetOID());
    EXPECT_EQ((std::vector<uint32_t>{df_, wf_, sf_}), order);
    EXPECT_STREQ("B", Status("A")->GetValue("DefaultNextStatus").GetText());

    HStringList working, done;
    // The names come back in key order, not in the order of the texts: "B\nA\n" gives A first and
    // "Z\nY\n" gives Y first.
    ListTaskStatusNames(did_, working, done);
    ASSERT_EQ(2, working.GetCount());
    EXPECT_STREQ("A", working.GetAt(working.GetHeadPosition()).GetText());  // key order
    EXPECT_STREQ("Y", done.GetAt(done.GetHeadPosition()).GetText());

    const uint32_t first = AddTaskField(did_, "Text", "Memo");
    // The type name is accepted in either case, and a name already in use gets the next free
    // number. The third field shows that the name is compared across field types, since a number
    // field also becomes "Memo - 2".
    const uint32_t second = AddTaskField(did_, "text", "Memo");
    const uint32_t third = AddTaskField(did_, "Number", "Memo");
    EXPECT_STREQ("Memo", Field(first)->GetValue("Name").GetText());
    EXPECT_STREQ("Memo - 1", Field(second)->GetValue("Name").GetText());
    EXPECT_STREQ("Memo - 2", Field(third)->GetValue("Name").GetText());
    EXPECT_EQ(13702, ErrorCode([&] { AddTaskField(did_, "Bogus", "X"); }));
}

// --- Handling through the record editor. ---------------------------------------------------

TEST_F(TasksTest, RecordEditorWritesActivitiesAndAnswersNewAssignments) {
    SetTaskStatuses(did_, "Open\n", "Closed\n");
    SetTaskWorkers(did_, IDs({UserID(0)}));
    // Starts without input values; they are set through Inputs() before each change and stay
    // there, so a later step alters just the value it needs.
    TableRecordEditor editor(did_, {});

    // An added record with neither a comment nor a task value writes no activity, and both
    // trailing numbers of the notification are 0.
    const int32_t empty = editor.AddRecord("");
    EXPECT_EQ("notify added " + std::to_string(empty) + " 0 0", journal_[journal_.size() - 2]);
    EXPECT_TRUE(ActivityTypes(RecordNumber(empty)).empty());

    const int32_t noted = editor.AddRecord("a note");
    EXPECT_EQ((std::vector<std::string>{"Comment"}), ActivityTypes(RecordNumber(noted)));
    HDBRecordComments* comments = GetOrCreateRecordComments(RecordNumber(noted));
    HObject* comment = comments->GetLatestComment();
    ASSERT_NE(nullptr, comment);
    // The activity is tied to the comment by this relation, which is what allows it to be removed
    // along with the comment.
    EXPECT_NE(nullptr, AsTarget(comment)->GetRelation("Activity"));

    // A listed worker on a working status: 1 for the notifications.
    editor.Inputs()[wf_].text = "Taro";
    editor.Inputs()[sf_].text = "Open";
    const std::vector<uint32_t> taskFields{wf_, sf_};
    Lock(empty);
    editor.ModifyFields(empty, &taskFields, 1, 0);
    EXPECT_EQ("notify modified " + std::to_string(empty) + " [" + std::to_string(wf_) + "," +
                  std::to_string(sf_) + "] 1 0",
              journal_[journal_.size() - 2]);
    // Fetched again by number after the change, as are the later checks, so nothing depends on a
    // record pointer from before the edit.
    HDBRecord* record = RecordNumber(empty);
    EXPECT_EQ((std::vector<std::string>{"Task"}), ActivityTypes(record));
    EXPECT_EQ(1, Count(AsTarget(record)->GetRelation("TaskActivitiesSubset")));
    // The handler is the signed-in user who made the change, not the worker written into the
    // record; here both happen to be Taro. The record just handled stands at the head of his list.
    HObject* handler = FindTaskHandler(Inner(), UserID(0));
    ASSERT_NE(nullptr, handler);
    EXPECT_EQ(RecordNumber(empty)->GetOID(),
              AsCollection(AsTarget(handler)->GetRelation("HandleRecords"))->GetHead()->GetOID());
    EXPECT_EQ(UserID(0), GetRecordTaskWorker(did_, RecordNumber(empty)));

    // A user who is no task worker, and an unchanged record: 0.
    editor.Inputs()[wf_].text = "Hanako";
    // The lock is taken anew before each change. Hanako is a user but not in the list of task
    // workers, so the change is recorded as a second activity while the notification ends in " 0
    // 0".
    Lock(empty);
    editor.ModifyFields(empty, &taskFields, 1, 0);
    EXPECT_EQ(" 0 0", journal_[journal_.size() - 2].substr(journal_[journal_.size() - 2].size() - 4));
    Lock(empty);
    editor.ModifyFields(empty, &taskFields, 1, 0);
    // Saving the same values again adds no activity, so the count stays at 2. The worker is still
    // resolved to Hanako's user ID, as that lookup does not ask whether she is a task worker.
    EXPECT_EQ(2u, ActivityTypes(RecordNumber(empty)).size());
    EXPECT_EQ(UserID(1), GetRecordTaskWorker(did_, RecordNumber(empty)));

    // The handler's change: comment first, then the status's input fields.
    journal_.clear();
    // The status input still holds "Open", the value already stored, so the worker field alone
    // appears in the brackets of the notification.
    editor.Inputs()[wf_].text = "Taro";
    Lock(empty);
    ChangeTaskOfRecord(editor, empty, "done it");
    const std::string& notified = journal_[journal_.size() - 2];
    EXPECT_EQ(0u, notified.find("notify modified " + std::to_string(empty) + " [" +
                                std::to_string(wf_) + "] 1 "))
        << notified;
    // The change and its comment together add one activity, taking the count from 2 to 3, and not
    // one each.
    EXPECT_EQ(3u, ActivityTypes(RecordNumber(empty)).size());

    // Deleting the record takes its activities out of "Activities".
    const int32_t before = ActivityCount();
    // Four activities exist by now, three of this record and the comment activity of the other
    // one, so one remains.
    editor.DeleteRecord(empty);
    EXPECT_EQ(before - 3, ActivityCount());
}

// A record read afresh from the file (nothing has walked its activities in
// this run) takes its activities out of "Activities" when it is deleted;
// another record's stay.
TEST_F(TasksTest, DeletingARecordReadAfreshRemovesItsActivities) {
    SetTaskStatuses(did_, "Open\n", "Closed\n");
    MakeTask(1, "Taro", "Open", nullptr);
    MakeTask(2, "Taro", "Open", nullptr);
    // Activities are written directly, without the editor, so the number for each record is known:
    // two for record 1 and one for record 2. The 0 stands where a comment's ID goes.
    AddTaskActivity(did_, 1, "Task", 0, "a", "b", "c", "d");
    AddTaskActivity(did_, 1, "Comment", 0, "a", "b", "c", "d");
    AddTaskActivity(did_, 2, "Task", 0, "a", "b", "c", "d");
    // Ends the run so that the deletion works on objects loaded from the file. The user is signed
    // in again afterwards for the new run.
    CommitRun();
    SignIn(0);
    ASSERT_EQ(3, ActivityCount());

    TableRecordEditor editor(did_, {});
    editor.DeleteRecord(1);
    CommitRun();
    ASSERT_EQ(1, ActivityCount());
    HObject* subset = AsTarget(RecordNumber(2))->GetRelationOfKind("ActivitiesSubset", 4);
    ASSERT_NE(nullptr, subset);
    subset->SetValue("CanIterate", HValue(1));
    HIterator* it = AsMap(subset)->GetIterator();
    ASSERT_TRUE(it->HasNext());
    HObject* left = it->GetNext();
    // A count of 1 alone could also hold if the wrong activities had been removed, so the survivor
    // is checked by ID to be the one of record 2.
    EXPECT_EQ(1, AsCollection(Root()->GetObject("Activities"))->ContainsOID(left->GetOID()));
}

TEST_F(TasksTest, HandledListKeepsTheNewestHundred) {
    SetTaskStatuses(did_, "Open\n", "Closed\n");
    SetTaskWorkers(did_, IDs({UserID(0)}));
    // One more record than the list holds, so the oldest entry has to drop out.
    for (uint32_t n = 1; n <= 101; ++n) MakeTask(n, "Taro", "Open", nullptr);
    const HValue worker("Taro");
    const HValue before("Closed");
    for (int32_t n = 1; n <= 101; ++n) {
        // The previous status "Closed" differs from the record's "Open", so each call counts as a
        // new assignment and returns 1.
        EXPECT_EQ(1, AddTaskHandling(did_, n, 1, 0, nullptr, &before));
    }
    // Returns 0 because the previous worker equals the present one, yet the record still counts as
    // handled and moves to the head of the list.
    EXPECT_EQ(0, AddTaskHandling(did_, 5, 1, 0, &worker, &before));  // worker unchanged
    HCollection* list =
        AsCollection(AsTarget(FindTaskHandler(Inner(), UserID(0)))->GetRelation("HandleRecords"));
    // After the loop the list runs from 101 down to 2, record 1 having dropped out. Handling 5
    // again moves it to the front without a second entry, so the count stays 100 and the tail is
    // still 2.
    ASSERT_EQ(100, list->GetCount());
    EXPECT_EQ(RecordNumber(5)->GetOID(), list->GetHead()->GetOID());
    EXPECT_EQ(0, list->ContainsOID(RecordNumber(1)->GetOID()));
    EXPECT_EQ(RecordNumber(2)->GetOID(), list->GetTail()->GetOID());
    // The previous values are kept only for a change by handling.
    EXPECT_EQ(1, AddTaskHandling(did_, 7, 0, 0, nullptr, &before));
    // Record 7 now has two activities: the one from the loop, called with 1 as third argument, and
    // the one just added with 0. Both calls passed "Closed" as the previous status.
    HObject* subset = AsTarget(RecordNumber(7))->GetRelationOfKind("TaskActivitiesSubset", 4);
    subset->SetValue("CanIterate", HValue(1));
    std::vector<std::string> previous;
    for (HIterator* it = AsMap(subset)->GetIterator(); it->HasNext();) {
        previous.push_back(it->GetNext()->GetValue("PrevStatus").GetText());
    }
    // (newest first: the map walks its keys downwards)
    EXPECT_EQ((std::vector<std::string>{"", "Closed"}), previous);
}

TEST_F(TasksTest, ActivitiesGoWithTheirRecordsAndComments) {
    SetTaskStatuses(did_, "Open\n", "Closed\n");
    MakeTask(1, "Taro", "Open", nullptr);
    // The type is written in lower case here and must still count as a task activity, as the
    // subset count below shows.
    AddTaskActivity(did_, 1, "task", 0, "a", "b", "c", "d");
    AddTaskActivity(did_, 1, "Comment", 0, "a", "b", "c", "d");
    HDBRecord* record = RecordNumber(1);
    EXPECT_EQ(2, Count(AsTarget(record)->GetRelation("ActivitiesSubset")));
    EXPECT_EQ(1, Count(AsTarget(record)->GetRelation("TaskActivitiesSubset")));
    EXPECT_EQ(2, ActivityCount());
    // An activity for a record number that does not exist is refused with 501.
    EXPECT_EQ(501, ErrorCode([&] { AddTaskActivity(did_, 77, "Task", 0, "", "", "", ""); }));

    // The comment's activity goes when the comment does.
    HDBRecordComments* comments = GetOrCreateRecordComments(record);
    // Adding to the comments directly writes no activity, so the call after it makes the one for
    // this comment and links it by the comment's ID.
    const uint32_t commentID = comments->AddComment(1, "x");
    AddTaskActivity(did_, 1, "Comment", commentID, "", "", "", "");
    HObject* activity = AsTarget(comments->Lookup(commentID))->GetRelation("Activity");
    ASSERT_NE(nullptr, activity);
    // Removal by ID has to undo three references at once: the entry in "Activities", the comment's
    // relation and the record's subset. The counts go from 3 back to 2 and the comment itself
    // stays.
    RemoveTaskActivity(Inner(), activity->GetOID());
    EXPECT_EQ(2, ActivityCount());
    EXPECT_EQ(nullptr, AsTarget(comments->Lookup(commentID))->GetRelation("Activity"));
    EXPECT_EQ(2, Count(AsTarget(RecordNumber(1))->GetRelation("ActivitiesSubset")));

    // Without task data nothing changes.
    const uint32_t plain = NewDatabase("Plain");
    HObject* inner = HDBDatabase::GetInner(plain, 0);
    RemoveTaskActivity(inner, 1);
    ClearTaskActivities(inner);
    EXPECT_EQ(nullptr, inner->GetObject("TaskRoot"));
    EXPECT_EQ(0, GetRecordTaskWorker(plain, RecordNumber(1)));

    ClearTaskActivities(Inner());
    ClearTaskHandlers(Inner());
    // Clearing takes the two objects away instead of leaving them empty, so readers have to expect
    // null, as ActivityCount does.
    EXPECT_EQ(nullptr, Root()->GetObject("Activities"));
    EXPECT_EQ(nullptr, Root()->GetObject("Users"));
}

// The comment editor writes a "Comment" activity for a new comment and
// takes it out with the comment, through the slots the task code fills.
TEST_F(TasksTest, CommentEditorKeepsTheCommentActivities) {
    SetTaskStatuses(did_, "Open\n", "Closed\n");
    MakeTask(1, "Taro", "Open", nullptr);
    const int32_t before = ActivityCount();
    // The last argument decides about the activity: 0 writes one, 1 keeps the comment without one.
    // The returned ID is kept to look the comment up and to delete it later.
    const uint32_t id = HDBRecordCommentEditor(did_, 1).AddComment("note", 0, 0);
    EXPECT_EQ(before + 1, ActivityCount());
    HObject* activity =
        AsTarget(RecordNumber(1)->GetComments()->Lookup(id))->GetRelation("Activity");
    ASSERT_NE(nullptr, activity);
    EXPECT_STREQ("Comment", activity->GetValue("Type").GetText());
    HDBRecordCommentEditor(did_, 1).AddComment("quiet", 0, 1);
    EXPECT_EQ(before + 1, ActivityCount()) << "no activity asked for";
    HDBRecordCommentEditor(did_, 1).DeleteComment(id);
    // The count is back at its start although the quiet comment still exists, since that one never
    // had an activity.
    EXPECT_EQ(before, ActivityCount());
}

// --- Task lists. ---------------------------------------------------------------------------

TEST_F(TasksTest, TaskListDraftsMatchTheRequestAndSelectTheSameRecords) {
    // The done statuses are given in the opposite order to the one expected in the drafts below.
    // Conditions follow the key order of the statuses, where byte 0x8a comes before 0x8b.
    SetTaskStatuses(did_, (std::string(kReceived) + "\n" + kWorking).c_str(),
                    (std::string(kRejected) + "\n" + kDone).c_str());
    const char* workers[] = {"Taro", "Hanako", "", kYamada};
    const char* statuses[] = {kReceived, kWorking, kDone, kRejected, ""};
    // The first line of the table tells the reference script which statuses are done.
    std::string table = std::string("done\t") + kDone + "\t" + kRejected + "\n";
    const HDate today = Today();
    // Worker and status repeat every 20 records, so 60 records hold each of the 20 pairs three
    // times. Record 7 gets worker 7 % 4 = 3, status 7 / 4 = 1 and a deadline 7 % 7 - 3 = -3 days
    // from today. Every fifth record has no deadline.
    for (uint32_t n = 1; n <= 60; ++n) {
        const char* worker = workers[n % 4];
        const char* status = statuses[(n / 4) % 5];
        const HDate deadline = Shifted(today, static_cast<int32_t>(n % 7) - 3);
        const bool dated = n % 5 != 0;
        MakeTask(n, worker, status, dated ? &deadline : nullptr);
        table += std::to_string(n) + "\t" + worker + "\t" + status + "\t" +
                 (dated ? Iso(deadline) : "") + "\n";
    }
    const std::string records = root_ + "records.tsv";
    WriteBytes(records, table);
    const HDate from = Shifted(today, -1), to = Shifted(today, 2);
    // Dates without zero padding, such as 2024/3/7, used both in the request and in the expected
    // draft.
    auto slash = [](const HDate& d) {
        return std::to_string(d.year) + "/" + std::to_string(d.month) + "/" + std::to_string(d.day);
    };
    const std::string taro = std::to_string(UserID(0));
    // The draft is written to a file below this directory, so it has to exist before the first
    // WriteFile.
    std::filesystem::create_directories(GetFileDirectory());

    // One request and the draft it should produce. The number after "or" is the group's OR flag: 0
    // joins its conditions with AND, 1 with OR.
    struct Row {
        std::string uid, utext, status, stext, sdate, edate;
        std::string groups;  // W, S, D stand for the field IDs
    };
    // 山田 and 受付 as the page sends them: Shift_JIS, URL-encoded.
    const std::vector<Row> rows = {
        {"no", "", "", "", "", "", "group 1 or 0\n  W EQ "},
        {taro, "ignored", "a", "", "", "", "group 1 or 0\n  W EQ Taro\n  S NE 完了\n  S NE 却下"},
        {"", "%8ER%93c", "d", "", "", "",
         "group 1 or 0\n  W EQ 山田\ngroup 2 or 1\n  S EQ 完了\n  S EQ 却下"},
        {"", "", "d", "", "", "", "group 1 or 1\n  S EQ 完了\n  S EQ 却下"},
        {"", "", "no", "", "", "", "group 1 or 0\n  S EQ "},
        {"", "", "", "%8E%F3%95t", "", "", "group 1 or 0\n  S EQ 受付"},
        {"", "", "x", "", slash(from), slash(to),
         "group 1 or 0\n  D AE " + slash(from) + "\n  D BE " + slash(to)},
        {"999999", "", "", "", "", "", "group 1 or 0"},
    };
    // The rows show the rules: a UID wins over the worker text, and an unknown user or an unknown
    // status letter adds no condition. "a" excludes each done status within the AND group. "d"
    // needs OR between the done statuses, so beside a worker condition they move to group 2, while
    // on their own they stay in group 1.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.groups);
        HCGIArgs& args = GetCGIArgs();
        args.RemoveAll();
        const std::pair<const char*, const std::string*> named[] = {
            {"UID", &row.uid},     {"UText", &row.utext}, {"Status", &row.status},
            {"SText", &row.stext}, {"SDate", &row.sdate}, {"EDate", &row.edate}};
        for (const auto& [name, value] : named) {
            // An empty member means that the argument is absent from the request, not that it is
            // sent empty.
            if (!value->empty()) args.Add(name)->value = HValue(value->c_str());
        }
        HDBSearchDraft draft;
        BuildTaskListQueryFromRequest(did_, &draft);
        draft.WriteFile("1-5-6-u7");
        DBTempFile file;
        InitDBTempFileName(file, "1-5-6-u7");
        HString path;
        ASSERT_TRUE(BuildDBFilePath(file, path));
        std::string expected = row.groups;
        for (auto [token, fid] : {std::pair{"W", wf_}, std::pair{"S", sf_}, std::pair{"D", df_}}) {
            // Puts the real field ID in place of the letter: with worker field 7, "  W EQ Taro"
            // becomes "  7 EQ Taro". The two leading spaces and the space behind are part of the
            // search, so a letter inside a value is not touched, and the search resumes behind the
            // indent.
            for (size_t at = 0; (at = expected.find(std::string("  ") + token + " ", at)) != std::string::npos;) {
                expected.replace(at + 2, 1, std::to_string(fid));
                at += 2;
            }
        }
        EXPECT_EQ(expected + "\n", Oracle("draft " + Quote(path.GetText())));

        // The draft selects what the request means.
        std::string argsText;
        std::string uid = row.uid;
        // The script knows names but no user IDs, so Taro's ID is passed as "=Taro" and the
        // unknown ID as "-". The value "no" goes through unchanged.
        if (uid == taro) uid = "=Taro";
        if (uid == "999999") uid = "-";
        // The request carries encoded text, but the table holds plain Shift_JIS bytes, so both
        // texts are decoded before they are given to the script.
        HString utext(row.utext.c_str()), stext(row.stext.c_str());
        UrlDecodeString(utext);
        UrlDecodeString(stext);
        argsText += "uid\t" + uid + "\nutext\t" + utext.GetText() + "\nstatus\t" + row.status +
                    "\nstext\t" + stext.GetText() + "\n";
        // The rows use just two dates, so any text that is neither empty nor the first date must
        // be the second.
        auto iso = [&](const std::string& text) {
            if (text.empty()) return std::string();
            return Iso(text == slash(from) ? from : to);
        };
        argsText += "sdate\t" + iso(row.sdate) + "\nedate\t" + iso(row.edate) + "\n";
        const std::string argsPath = root_ + "args.tsv";
        WriteBytes(argsPath, argsText);
        std::string ours;
        // The draft does the selecting, with an empty search text beside it. This variable hides
        // the table of rows for the rest of the loop body, which does not disturb the loop itself.
        HObject* rows = SearchDBRecords(did_, "", false, 0, 0, &draft, nullptr, 1, true, false);
        ASSERT_NE(nullptr, rows);
        std::vector<int32_t> numbers;
        HCollection* found = AsCollection(rows);
        for (HIterator* it = found->GetIterator(); it->HasNext();) {
            if (HObject* record = it->GetNext()) numbers.push_back(record->GetValue("RNumber").GetInt());
        }
        // The order of the hits is not under test; sorting brings them into the ascending form
        // used for the comparison.
        std::sort(numbers.begin(), numbers.end());
        for (int32_t n : numbers) ours += (ours.empty() ? "" : " ") + std::to_string(n);
        EXPECT_EQ(Oracle("filter " + Quote(records) + " " + Quote(argsPath)), ours + "\n");
    }

    // One done status stays in group 1 with AND; no done status adds no
    // status condition.
    SetTaskStatuses(did_, kReceived, kDone);
    HDBSearchDraft draft;
    BuildTaskListQuery(did_, &draft, "", "", "d", "", HValue(), HValue());
    // With a single done status there is nothing to join by OR, so the flag is 0 and the one
    // condition stands in group 1.
    EXPECT_EQ(0, draft.GetValue("OR").GetInt());
    EXPECT_EQ(1, draft.Conditions(1).GetCount());
    // The status is made active directly because SetTaskStatuses refuses a text without a done
    // status. The same draft is used again, so the zero counts also show that a build drops the
    // conditions of the one before.
    Status(kDone)->SetInt("Active", 1);
    BuildTaskListQuery(did_, &draft, "", "", "a", "", HValue(), HValue());
    EXPECT_EQ(0, draft.Conditions(1).GetCount());
    EXPECT_EQ(0, draft.Conditions(2).GetCount());
}

TEST_F(TasksTest, TaskListRequestIsRecognised) {
    HCGIArgs& args = GetCGIArgs();
    // The arguments are shared by the whole run, so each case starts from an empty set.
    args.RemoveAll();
    HValue did;
    did.SetInt(static_cast<int32_t>(did_));
    args.Add("DID")->value = did;
    EXPECT_FALSE(IsTaskListQuery());
    // A database alone is no task list, nor is one with the query "ALL". Another query ID is
    // enough, but only as long as the database has tasks enabled.
    args.Add("QID")->value = HValue("ALL");
    EXPECT_FALSE(IsTaskListQuery());
    args.RemoveAll();
    args.Add("DID")->value = did;
    args.Add("QID")->value = HValue("x");
    EXPECT_TRUE(IsTaskListQuery());
    DisableDBTasks(did_);
    EXPECT_FALSE(IsTaskListQuery());
}

TEST_F(TasksTest, BulkRemovalOfATaskListDeletesOnlyItsRecords) {
    SetTaskStatuses(did_, "Open\n", "Closed\n");
    for (uint32_t n = 1; n <= 6; ++n) {
        // Records 3 and 6 are closed, and one belongs to each worker, so the status alone decides
        // what goes.
        MakeTask(n, n % 2 != 0 ? "Taro" : "Hanako", n % 3 != 0 ? "Open" : "Closed", nullptr);
    }
    HCGIArgs& args = GetCGIArgs();
    args.RemoveAll();
    args.Add("DID")->value.SetInt(static_cast<int32_t>(did_));
    args.Add("QID")->value = HValue("tasks");
    args.Add("Status")->value = HValue("d");
    HValue position;
    // Both pointer arguments are null, so the selection comes from the request set above: "d"
    // picks the done tasks. Records 1, 2, 4 and 5 must survive, as deleting by database alone
    // would take them too.
    EXPECT_EQ(0, DeleteRecordsBatch(did_, nullptr, nullptr, 0, position));
    std::vector<uint32_t> left;
    for (uint32_t n = 1; n <= 6; ++n) {
        if (RecordNumber(n) != nullptr) left.push_back(n);
    }
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 4, 5}), left);
}

// --- Counts. -------------------------------------------------------------------------------

TEST_F(TasksTest, CountsMatchAReferenceOverGeneratedTasks) {
    SetTaskStatuses(did_, "Open\nDoing\n", "Closed\nDropped\n");
    // Beside the two users there are near matches, "taro" and "Taro " with a trailing space, and a
    // name of no user. The statuses likewise include "closed" and an unknown one. How these count
    // is decided by the reference script.
    const char* workers[] = {"Taro", "Hanako", "taro", "", "Nobody", "Taro "};
    const char* statuses[] = {"Open", "Doing", "Closed", "Dropped", "", "Unknown", "closed"};
    const HDate today = Today();
    std::string table = "done\tClosed\tDropped\n";
    // A fixed seed gives the same 3000 records on each run, so a failure can be repeated.
    uint32_t seed = 12345;
    auto next = [&](uint32_t n) {
        // The product wraps in 32 unsigned bits, which is well defined. The upper half is used
        // because the low bits of such a generator repeat quickly. The first call yields 54236,
        // and 54236 % 6 = 2 makes "taro" the worker of record 1.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (uint32_t n = 1; n <= 3000; ++n) {
        const char* worker = workers[next(6)];
        const char* status = statuses[next(7)];
        // The value is made signed before 20 is taken off, giving -20 to 20 days. Each record
        // draws in the order worker, status, deadline, dated; another order would produce other
        // data.
        const HDate deadline = Shifted(today, static_cast<int32_t>(next(41)) - 20);
        const bool dated = next(6) != 0;
        MakeTask(n, worker, status, dated ? &deadline : nullptr);
        table += std::to_string(n) + "\t" + worker + "\t" + status + "\t" +
                 (dated ? Iso(deadline) : "") + "\n";
    }
    const std::string records = root_ + "records.tsv";
    const std::string users = root_ + "users.txt";
    WriteBytes(records, table);
    WriteBytes(users, "Taro\nHanako\n");
    const HDate other = Shifted(today, 3);
    std::istringstream expected(Oracle("counts " + Quote(records) + " " + Quote(users) + " " +
                                       Iso(today) + " " + Iso(other)));
    for (size_t user = 0; user < 2; ++user) {
        std::string name;
        int open = 0, dueToday = 0, dueOther = 0;
        // The script answers in the order of the users file, Taro and then Hanako, which matches
        // user 0 and 1. If its output is empty, the numbers stay 0 and the assertion below stops
        // the test instead of comparing zeros.
        expected >> name >> open >> dueToday >> dueOther;
        ASSERT_GT(open, 0);
        EXPECT_EQ(open, CountUserTasks(did_, UserID(user)));
        EXPECT_EQ(dueToday, CountUserTasksDue(did_, UserID(user), today));
        EXPECT_EQ(dueOther, CountUserTasksDue(did_, UserID(user), other));
    }
    HDate invalid;
    // A date with the unset year is no day to be due on and counts 0, rather than matching the
    // records without a deadline.
    invalid.year = HDate::kUnsetYear;
    EXPECT_EQ(0, CountUserTasksDue(did_, UserID(0), invalid));
    SignOut();
    // Without a signed-in user the counts are 0, even for the user whose open count was positive a
    // moment ago.
    EXPECT_EQ(0, CountUserTasks(did_, UserID(0)));
    EXPECT_EQ(0, CountUserTasksDue(did_, UserID(0), today));
}

// A user's first count and every due count see the indexes as they stand
// then, also when another user's count walked them before a change.
TEST_F(TasksTest, CountsAfterAChangeSeeTheChangedIndexes) {
    SetTaskStatuses(did_, "Open\n", "Closed\n");
    const HDate today = Today();
    const HDate later = Shifted(today, 2);
    MakeTask(1, "Taro", "Open", &today);
    MakeTask(2, "Hanako", "Open", &today);
    MakeTask(3, "Hanako", "Open", &later);
    // Makes Taro's entry while all three tasks are open, so that the changes below come after the
    // indexes have been walked once.
    EXPECT_EQ(1, CountUserTasks(did_, UserID(0)));
    EXPECT_EQ(1, CountUserTasksDue(did_, UserID(0), today));
    EXPECT_EQ(0, CountUserTasksDue(did_, UserID(0), later));

    auto change = [&](uint32_t n, uint32_t fid, const HValue& value) {
        HDBRecord* record = RecordNumber(n);
        // The record leaves the index while it still holds the old value; after SetItem the old
        // entry could no longer be found by the record's value.
        Field(fid)->RemoveFromIndex(record);
        record->SetItem(fid, value);
        Field(fid)->AddToIndex(record);
    };
    // Record 2 of Hanako becomes done, and the deadline of Taro's record 1 moves two days on.
    change(2, sf_, HValue("Closed"));
    change(1, df_, HValue(later));
    // Hanako's entry is made now: record 2 is done.
    EXPECT_EQ(1, CountUserTasks(did_, UserID(1)));
    EXPECT_EQ(0, CountUserTasksDue(did_, UserID(1), today));
    EXPECT_EQ(1, CountUserTasksDue(did_, UserID(1), later));
    // Taro's entry stays as first made; his due counts follow the deadline.
    EXPECT_EQ(0, CountUserTasksDue(did_, UserID(0), today));
    EXPECT_EQ(1, CountUserTasksDue(did_, UserID(0), later));
}

// --- The user's task databases. ---------------------------------------------------------------

TEST_F(TasksTest, TaskDatabasesOfAUserListOwnThenGroupDatabases) {
    const uint32_t taro = UserID(0), sales = groupIDs.at(0);
    // Builds a database with its own four fields and tasks enabled. The IDs are local because the
    // fixture's members must keep the fields of did_.
    auto taskDatabase = [&](const char* name) {
        const uint32_t did = NewDatabase(name);
        uint32_t w, s, j, d;
        MakeTaskFields(did, &w, &s, &j, &d);
        EnableDBTasks(did, w, s, j, d);
        return did;
    };
    const uint32_t own = taskDatabase("Own");
    const uint32_t group = taskDatabase("Group");
    const uint32_t shared = taskDatabase("Shared");
    SetTaskWorkers(own, IDs({taro}));
    SetTaskWorkers(group, IDs({sales}));
    SetTaskWorkers(shared, IDs({sales, taro}));
    // Gives did_ to Hanako alone, so that Taro's list has to leave out a database that has tasks
    // but not him.
    SetTaskWorkers(did_, IDs({UserID(1)}));

    HDBTaskDatabases* list = GetTaskDatabasesOfUser(0);
    EXPECT_EQ(0, list->IsEmpty());
    std::vector<uint32_t> seen;
    for (HIterator* it = list->GetIterator(); it->HasNext();) seen.push_back(it->GetNext()->GetOID());
    // Databases that name Taro himself come first, then those reached through his group. "Shared"
    // names both and appears once, among his own, ahead of "Group" although it was created later.
    EXPECT_EQ((std::vector<uint32_t>{own, shared, group}), seen);
    // Reading past the end throws instead of returning null, so callers have to ask HasNext first.
    EXPECT_THROW(list->GetNext(), HInvalidArgumentException);
    EXPECT_NE(nullptr, list->Lookup(group));
    EXPECT_EQ(nullptr, list->Lookup(did_));
    EXPECT_NE(nullptr, list->QueryType(HTYPE_COLLECTION));
    EXPECT_EQ(nullptr, list->QueryType(HTYPE_MAP));
    // Called through the collection interface; the result 0 shows that the list takes no entries
    // from outside.
    EXPECT_EQ(0, static_cast<HCollection*>(list)->Add(nullptr));

    // Another user's list; a guest gets none.
    list = GetTaskDatabasesOfUser(UserID(1));
    // GetIterator starts the walk over, and list->GetNext continues from it, so the list object
    // itself carries the position.
    EXPECT_EQ(1, list->GetIterator()->HasNext());
    EXPECT_EQ(did_, list->GetNext()->GetOID());
    SignOut();
    list = GetTaskDatabasesOfUser(0);
    // After signing out, user 0 means a guest. The result is an empty list and not a null pointer.
    EXPECT_EQ(1, list->IsEmpty());
}

}  // namespace
