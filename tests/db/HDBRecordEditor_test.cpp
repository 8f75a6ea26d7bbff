// The record editor over a temporary database: the order of its steps,
// stamps, indexes, edit locks, duplication, deletion and record files. The
// stored result is read back after the run's commit by the object store's
// own readers (tests/odb/record_reader.py and btree_reader.py) and the
// file tree by Python's os module.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "DBEditorSupport.h"
#include "TestComponents.h"
#include "db/HDBCalculator.h"
#include "db/HDBDefs.h"
#include "db/HDBRecordInfo.h"
#include "db/HDBRecordOperations.h"
#include "db/HDBTimeCalculator.h"
#include "VESKTools/HFileSystem.h"
#include "odb/HObjectCasts.h"
#include "server/HSystem.h"

using namespace db_test;
using test_components::CommandOutput;

namespace {

// Sets up a signed-in user and one journal shared by the seams and the editors under test, so the
// notes of both land in a single list in the order they happen. Tests compare that list to prove
// the order of steps.
class RecordEditorTest : public RecordsFixture {
protected:
    void SetUp() override {
        RecordsFixture::SetUp();
        // User 0 is Taro, the name and ID the tests expect in the creation and modification
        // stamps; user 1, Hanako, serves as the foreign lock holder.
        SignIn(0);
        seams_ = std::make_unique<EditorSeams>(&journal_);
    }
    void TearDown() override {
        // The seams go first, while the base fixture they were set up on top of is still in place.
        seams_.reset();
        RecordsFixture::TearDown();
    }
    int32_t Now() { return system_->GetRequestTime(); }
    // Moves the request time that Now() returns by setting the option in the form "ts.<time>".
    // Tests use it to tell a second stamp from the first and to let an edit lock run out.
    void SetNow(int32_t time) {
        system_->SetOption("TimeStamp", ("ts." + std::to_string(time)).c_str());
    }
    // Looked up through Inner() on every call, because objects fetched earlier do not outlast the
    // file's close at the end of an editor operation.
    HObject* WhatsNew() { return Inner()->GetObject("WhatsNew"); }
    // Matches the pair of time and object ID, not the record alone, so a test can tell an entry
    // moved to a new time from one left under the old time.
    bool InWhatsNew(HObject* record, int32_t time) {
        HValue key;
        key.SetTimeStamp(time);
        return Map(WhatsNew())->Contains(key, record->GetOID()) != 0;
    }
    // Single quotes make the shell pass the text as one literal argument, so paths with spaces
    // work. The text must not hold a single quote itself.
    std::string Quote(const std::string& text) { return "'" + text + "'"; }
    // The record reader's text of one object of the committed file.
    std::string StoredObject(uint32_t oid) {
        // The record reader takes a file, not a database, so the object's blob is first copied
        // from vesk_main into this scratch file. Every call overwrites it. The script's arguments
        // are the database path, the object ID and the scratch path, in that order.
        const std::string scratch = root_ + "object.bin";
        CommandOutput("python3 -c \"import sqlite3,sys; d=sqlite3.connect(sys.argv[1]); "
                      "open(sys.argv[3],'wb').write(d.execute('SELECT object_data FROM "
                      "vesk_main WHERE oid=?',(int(sys.argv[2]),)).fetchone()[0])\" " +
                      Quote(DatabaseFile(did_)) + " " + std::to_string(oid) + " " +
                      Quote(scratch));
        // Standard error is merged into the result, so when the reader fails its message shows up
        // in the text of the failed expectation.
        return CommandOutput("python3 " + Quote(SourceDir() + "/tests/odb/record_reader.py") +
                             " " + Quote(scratch) + " --items 2>&1");
    }
    // Unlike StoredObject, this hands the database file straight to the reader. Both see only what
    // is committed, so call CommitRun first.
    std::string StoredTree(uint32_t oid) {
        return CommandOutput("python3 " + Quote(SourceDir() + "/tests/odb/btree_reader.py") + " " +
                             Quote(DatabaseFile(did_)) + " " + std::to_string(oid) + " 2>&1");
    }
    // Gives two lowercase digits per byte, the form in which the tree reader's string keys are
    // compared: "Apple" becomes 4170706c65. The loop variable is unsigned so that bytes above 0x7f
    // do not index the digits with a negative number.
    static std::string Hex(const std::string& text) {
        static const char* digits = "0123456789abcdef";
        std::string out;
        for (unsigned char c : text) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    }
    // Matches whole lines only. Both sides are wrapped in newlines, so the first and last lines
    // can match too, while "item 5 string 4" does not match a stored "item 5 string 41".
    static bool Has(const std::string& text, const std::string& line) {
        return ("\n" + text + "\n").find("\n" + line + "\n") != std::string::npos;
    }
    // Reading empties the journal, so each call returns only the notes since the previous one. A
    // bare Journal() call therefore discards the notes of the preparation steps.
    std::string Journal() {
        std::string out;
        for (const std::string& line : journal_) out += line + "\n";
        journal_.clear();
        return out;
    }
    std::string N(uint32_t value) { return std::to_string(value); }

    // Declared before seams_, which holds its address, so that it is also destroyed after it.
    std::vector<std::string> journal_;
    std::unique_ptr<EditorSeams> seams_;
};

TEST_F(RecordEditorTest, AddRunsItsStepsInOrderAndStoresWhatTheReadersDecode) {
    REQUIRE_COMPONENT(test_components::HavePython("sqlite3"), "python3 with sqlite3");
    const uint32_t name = AddField("String", true);
    const uint32_t text = AddField("Text", false);
    const uint32_t number = AddField("Numbering", true);
    // The new record must take 41: as the string "41" in its own item and as the integer 41 in its
    // hidden items, both checked below.
    Field(number)->SetValue("NextNumber", HValue(41));
    // Switches comments on, so the text given to AddRecord produces a comment step; its ID, 77,
    // then appears in the task and notification notes.
    ToggleRecordComments(did_);
    // Puts the database's own time in the past, so that finding Now() there later proves the add
    // touched it.
    Inner()->SetTimeStamp("MTime", Now() - 500);

    InputTable inputs;
    inputs[name].text = "Apple";
    inputs[text].text = "plain";
    inputs[text].html = "<p>plain</p>";
    inputs[text].htmlMode = true;
    TableRecordEditor editor(did_, inputs, &journal_);
    // Each value editor is made after the inner was touched and the new
    // record stamped.
    int32_t stampedBeforeValues = 0;
    // Runs once per value editor, so three fields give a count of 3. The record is found through
    // LastNumber, which means the number must already be raised and the record already attached
    // when the first value editor is made.
    editor.onCreate = [&](HDBField*) {
        HObject* inner = Inner();
        HObject* made = FindDBRecordInInner(inner, inner->GetValue("LastNumber").GetInt());
        if (inner->GetValue("MTime").GetInt() == Now() && made != nullptr &&
            made->GetValue("CTime").GetInt() == Now() && made->GetValue("MTime").GetInt() == Now() &&
            std::string(made->GetValue("Creater").GetText()) == "Taro") {
            ++stampedBeforeValues;
        }
    };
    seams_->Note("start");
    EXPECT_EQ(1, editor.AddRecord("first comment"));
    // When adding, the values come first in field order, then the comment, the task, the
    // notification and the log. Modifying differs: there the comment precedes the values.
    const std::string expected = "start\nvalue " + N(name) + "\nvalue " + N(text) + "\nvalue " +
                                 N(number) +
                                 "\ncomment 1 first comment\ntask added 1 77\n"
                                 "notify added 1 0 77\nlog add 1 0\n";
    EXPECT_EQ(expected, Journal());
    EXPECT_EQ(3, stampedBeforeValues);
    // The caches were dropped with the file's close: fetched again here.
    EXPECT_EQ(1, editor.GetInner()->GetValue("LastNumber").GetInt());
    EXPECT_EQ(Now(), editor.GetInner()->GetValue("MTime").GetInt());

    HDBRecord* record = RecordNumber(1);
    ASSERT_NE(nullptr, record);
    // The object IDs are collected before the commit because the readers find stored objects by
    // ID.
    const uint32_t oid = record->GetOID();
    const uint32_t hidden = record->GetObject("Hidden1")->GetOID();
    const uint32_t nameIndex = Field(name)->GetObject("Index")->GetOID();
    const uint32_t whatsNew = WhatsNew()->GetOID();
    // Adding must not create a time index in a database that has none.
    EXPECT_EQ(nullptr, Inner()->GetObject("CreateTimeIndex"));
    EXPECT_EQ(nullptr, Inner()->GetObject("CommentTimeIndex"));
    const int32_t now = Now();
    CommitRun();

    const std::string stored = StoredObject(oid);
    // The text field was given in HTML mode, so its plain form is expected here and its markup
    // among the hidden items further down.
    for (const std::string& line : std::vector<std::string>{
             "property RNumber int 1", "property CTime timestamp " + std::to_string(now),
          "property UID int " + N(UserID(0)), "property Creater string Taro",
          "property MTime timestamp " + std::to_string(now), "property Modifier string Taro",
          "item " + N(name) + " string Apple", "item " + N(text) + " string plain",
          "item " + N(number) + " string 41", "object Hidden1 " + N(hidden)}) {
        EXPECT_TRUE(Has(stored, line)) << line << "\n" << stored;
    }
    // The property is stored under the spelling "Creater" alone, which is what the record's other
    // readers must look for.
    EXPECT_EQ(std::string::npos, stored.find("Creator")) << stored;
    const std::string hiddenItems = StoredObject(hidden);
    EXPECT_TRUE(Has(hiddenItems, "item " + N(text) + " string <p>plain</p>")) << hiddenItems;
    EXPECT_TRUE(Has(hiddenItems, "item " + N(number) + " int 41")) << hiddenItems;
    // An index entry pairs the record's object ID with its key: "s:" and the hex of the string
    // here, "t:" and the time in the WhatsNew tree below.
    const std::string index = StoredTree(nameIndex);
    EXPECT_NE(std::string::npos, index.find("entry " + N(oid) + " s:" + Hex("Apple"))) << index;
    const std::string times = StoredTree(whatsNew);
    EXPECT_NE(std::string::npos, times.find("entry " + N(oid) + " t:" + std::to_string(now)))
        << times;
    EXPECT_EQ(std::string::npos, times.find("error")) << times;
}

TEST_F(RecordEditorTest, ModifyingNothingStillStampsNotifiesAndLogs) {
    const uint32_t name = AddField("String", true);
    InputTable inputs;
    inputs[name].text = "same";
    TableRecordEditor editor(did_, inputs, &journal_);
    const int32_t created = Now();
    const int32_t n = editor.AddRecord(nullptr);
    Journal();
    SetNow(created + 100);
    // Adding leaves no edit lock behind, and modifying without one fails with 13721. A valid lock
    // that belongs to another user gives 13720 instead.
    EXPECT_EQ(13721, ErrorCode([&] { editor.ModifyRecord(n); }));
    ASSERT_EQ(0, RecordNumber(n)->TryEditLock("S2"));
    RecordNumber(n)->SetDWord("EID", UserID(1));  // Hanako's lock
    EXPECT_EQ(13720, ErrorCode([&] { editor.ModifyRecord(n); }));
    // Without its ETime the lock no longer counts, so session S1 can take it on the next line.
    RecordNumber(n)->RemoveValue("ETime");
    ASSERT_EQ(0, RecordNumber(n)->TryEditLock("S1"));
    Journal();

    // The input equals the stored value, so the list of changed fields in the notification is
    // empty, yet the value editor, task, notification and log steps still run.
    editor.ModifyRecord(n);
    EXPECT_EQ("value " + N(name) + "\ntask handling 1 0 0\nnotify modified 1 [] 0 0\nlog edit 1 0\n",
              Journal());
    HDBRecord* record = RecordNumber(n);
    EXPECT_EQ(created + 100, record->GetValue("MTime").GetInt());
    EXPECT_STREQ("Taro", record->GetValue("Modifier").GetText());
    // The record moves within WhatsNew: the entry under the old time is gone, the new one is
    // there, and the count stays at 1.
    EXPECT_TRUE(InWhatsNew(record, created + 100));
    EXPECT_FALSE(InWhatsNew(record, created));
    EXPECT_EQ(1, Count(WhatsNew()));
    EXPECT_TRUE(record->GetValue("ETime").IsEmpty()) << "the lock is released";
    EXPECT_EQ(created + 100, Inner()->GetValue("MTime").GetInt());

    // A comment comes first and its ID goes to the task code and the
    // notification.
    ToggleRecordComments(did_);
    // The previous modification released the lock, so each further one needs its own.
    ASSERT_EQ(0, RecordNumber(n)->TryEditLock("S1"));
    editor.Inputs()[name].text = "changed";
    editor.ModifyRecord(n, "why");
    EXPECT_EQ("comment 1 why\nvalue " + N(name) + "\ntask handling 1 0 77\nnotify modified 1 [" +
                  N(name) + "] 0 77\nlog edit 1 0\n",
              Journal());
    // A record number that does not exist gives 501, not one of the lock errors.
    EXPECT_EQ(501, ErrorCode([&] { editor.ModifyRecord(99); }));
}

// The form view decides which inputs count when adding, while an explicit field list decides it
// when modifying.
TEST_F(RecordEditorTest, AFieldListChangesExactlyThoseFields) {
    const uint32_t a = AddField("String", false);
    const uint32_t b = AddField("String", false);
    const uint32_t c = AddField("String", false);
    HObject* view = GetOrCreateChild(Inner(), "TestView", 0, "Object");
    HVector* ids = AsVector(GetOrCreateChild(view, "FIDs", HTYPE_VECTOR, "Items"));
    HValue id;
    id.SetDWord(a);
    // The view lists only the first of the three fields, so the inputs for the other two are
    // ignored by the add even though they are filled in.
    ids->Add(id);
    InputTable inputs;
    for (uint32_t fid : {a, b, c}) inputs[fid].text = "first";
    TableRecordEditor editor(did_, inputs, &journal_);
    editor.SetFormView(view);
    // Kept as a number, because the log note is compared with it after the add has dropped the
    // cached objects.
    const uint32_t viewID = view->GetOID();
    const int32_t n = editor.AddRecord(nullptr);
    // Outside the form view a field gets its default (none: "").
    EXPECT_STREQ("first", AsRecord(RecordNumber(n))->GetItem(a).GetText());
    EXPECT_STREQ("", AsRecord(RecordNumber(n))->GetItem(b).GetText());
    EXPECT_TRUE(Has(Journal(), "log add 1 " + N(viewID)));

    for (uint32_t fid : {a, b, c}) editor.Inputs()[fid].text = "second";
    // The view is looked up again by name, since the pointer from above does not outlast the add.
    editor.SetFormView(GetOrCreateChild(Inner(), "TestView", 0, "Object"));
    ASSERT_EQ(0, RecordNumber(n)->TryEditLock("S1"));
    const std::vector<uint32_t> list{b};
    // All three inputs now say "second" and the view still lists only the first field, but the
    // list names only the second field, so that one alone changes.
    editor.ModifyFields(n, &list, 1, 0);
    HRecord* items = AsRecord(RecordNumber(n));
    EXPECT_STREQ("first", items->GetItem(a).GetText());
    EXPECT_STREQ("second", items->GetItem(b).GetText());
    EXPECT_STREQ("", items->GetItem(c).GetText());
    EXPECT_TRUE(Has(Journal(), "notify modified 1 [" + N(b) + "] 0 0"));
}

TEST_F(RecordEditorTest, DeletionHonoursOnlyAValidForeignLock) {
    const uint32_t name = AddField("String", true);
    InputTable inputs;
    inputs[name].text = "gone";
    TableRecordEditor editor(did_, inputs, &journal_);
    const int32_t created = Now();
    const int32_t n = editor.AddRecord(nullptr);
    ASSERT_EQ(0, RecordNumber(n)->TryEditLock("S2"));  // Hanako's session
    // The lock was taken in session S2; writing user 1's ID into it makes it foreign to the
    // signed-in user.
    RecordNumber(n)->SetDWord("EID", UserID(1));
    EXPECT_EQ(13720, ErrorCode([&] { editor.DeleteRecord(n); }));
    // The lock expires; the last holder is someone else.
    SetNow(created + 3600);
    // Discards the note of the add, so the expectation below covers the deletion alone.
    Journal();
    editor.DeleteRecord(n);
    // Deletion makes a value editor for the field too; afterwards the field's index and WhatsNew
    // must both be empty.
    EXPECT_EQ("value " + N(name) + "\nnotify deleted 1 " + N(UserID(0)) + " Taro 4 0\nlog delete 1\n",
              Journal());
    EXPECT_EQ(nullptr, RecordNumber(n));
    EXPECT_EQ(0, Count(WhatsNew()));
    EXPECT_EQ(0, Count(Field(name)->GetObject("Index")));
    EXPECT_EQ(nullptr, Inner()->GetObject("CreateTimeIndex"));
    EXPECT_EQ(nullptr, Inner()->GetObject("CommentTimeIndex"));
    EXPECT_EQ(501, ErrorCode([&] { editor.DeleteRecord(n); }));
}

TEST_F(RecordEditorTest, DuplicationCopiesRenumbersAndFallsBackToAdding) {
    const uint32_t keep = AddField("String", false);
    const uint32_t fresh = AddField("String", false);
    const uint32_t number = AddField("Numbering", false);
    // NotReuse keeps this field out of the copying, so the duplicate takes the field's default and
    // not the source's "own".
    Field(fresh)->SetValue("NotReuse", HValue(1));
    Field(fresh)->SetValue("Default", HValue("default"));
    // Record 1 takes number 1, its duplicate takes 2 instead of copying 1, and the record made
    // from a missing source takes 3.
    Field(number)->SetValue("NextNumber", HValue(1));
    InputTable inputs;
    inputs[keep].text = "kept";
    inputs[fresh].text = "own";
    TableRecordEditor editor(did_, inputs, &journal_);
    EXPECT_EQ(1, editor.AddRecord(nullptr));
    editor.SetFormView(GetOrCreateChild(Inner(), "EmptyView", 0, "Object"));  // no field input
    Journal();
    EXPECT_EQ(2, editor.DuplicateRecord(1, nullptr));
    HRecord* copy = AsRecord(RecordNumber(2));
    EXPECT_STREQ("kept", copy->GetItem(keep).GetText());
    EXPECT_STREQ("default", copy->GetItem(fresh).GetText());
    EXPECT_STREQ("2", copy->GetItem(number).GetText());
    EXPECT_TRUE(Has(Journal(), "notify added 2 0 0"));
    // A missing source: a fresh record from inputs and defaults.
    EXPECT_EQ(3, editor.DuplicateRecord(77, nullptr));
    EXPECT_STREQ("", AsRecord(RecordNumber(3))->GetItem(keep).GetText());
    EXPECT_STREQ("3", AsRecord(RecordNumber(3))->GetItem(number).GetText());
}

TEST_F(RecordEditorTest, TimeIndexesAreKeptOnlyWhereTheDatabaseHasThem) {
    AddField("String", false);
    // Only this index is made by hand. The add must fill it and the deletion must empty it, while
    // the comment index, never made, must stay absent.
    GetOrCreateChild(Inner(), "CreateTimeIndex", HTYPE_MAP, "DBIndexMap");
    TableRecordEditor editor(did_, {}, &journal_);
    const int32_t n = editor.AddRecord(nullptr);
    EXPECT_EQ(1, Count(Inner()->GetObject("CreateTimeIndex")));
    editor.DeleteRecord(n);
    EXPECT_EQ(0, Count(Inner()->GetObject("CreateTimeIndex")));
    EXPECT_EQ(nullptr, Inner()->GetObject("CommentTimeIndex"));
}

// Drives one field of each type through add, modify, duplicate and delete in a single record, so a
// type whose value editor fails in any of them is caught.
TEST_F(RecordEditorTest, EveryFieldTypeThroughEveryOperation) {
    std::vector<uint32_t> fids;
    for (int32_t type = 0; type < HDBFieldDefs::kCount; ++type) {
        // Every third type is asked to carry an index. The IDs are pushed in type order, so
        // fids[2] below is the field of type 2.
        const uint32_t fid = AddField(HDBFieldDefs::NameOf(type), type % 3 == 0);
        // Types 13 and 16 get their calculator objects before the first record is added.
        if (type == 13) HDBCalculator::GetOrCreate(Field(fid));
        if (type == 16) HDBTimeCalculator::GetOrCreate(Field(fid));
        fids.push_back(fid);
    }
    TableRecordEditor editor(did_, {}, nullptr);
    editor.Inputs()[fids[0]].text = "x";
    editor.Inputs()[fids[2]].value = HValue("12");
    editor.Inputs()[fids[8]].value = HValue(HDate(2026, 1, 1));
    const int32_t n = editor.AddRecord(nullptr);
    ASSERT_EQ(0, RecordNumber(n)->TryEditLock("S1"));
    editor.Inputs()[fids[2]].value = HValue("13");
    editor.ModifyRecord(n);
    const int32_t copy = editor.DuplicateRecord(n, nullptr);
    // The copy must carry the modified 13, not the 12 of the add. The input was a string, yet the
    // item reads back as a real number.
    EXPECT_EQ(13.0, AsRecord(RecordNumber(copy))->GetItem(fids[2]).GetReal());
    editor.DeleteRecord(n);
    editor.DeleteRecord(copy);
    EXPECT_EQ(0, Count(Records()));
    for (uint32_t fid : fids) {
        // Only fields that report an index are checked, and both deletions must have left it
        // empty.
        if (Field(fid)->HasIndex() != 0) {
            EXPECT_EQ(0, Count(Field(fid)->GetObject("Index")));
        }
    }
}

// --- Files. ------------------------------------------------------------------------------

class RecordFileTest : public RecordEditorTest {
protected:
    // Extends the record fixture with a directory for files; a failure to make it stops the test
    // here.
    void SetUp() override {
        RecordEditorTest::SetUp();
        // The installation's file directory.
        ASSERT_TRUE(HMakeDirectory(GetFileDirectory(), true));
    }
    // Files are grouped by database and then by field, and each is named by its record number:
    // record 2's file in field 7 of database 5 is DB/5/7/2.
    std::string FieldDir(uint32_t fid) {
        return std::string(GetFileDirectory()) + "/DB/" + N(did_) + "/" + N(fid);
    }
    // Python's listing of a directory: "missing" when there is none.
    std::string Listing(const std::string& dir) {
        // The names are sorted because os.listdir gives them in no fixed order, and print adds the
        // newline that the expectations include.
        return CommandOutput("python3 -c \"import os,sys; p=sys.argv[1]; "
                             "print(sorted(os.listdir(p)) if os.path.isdir(p) else 'missing')\" " +
                             Quote(dir) + " 2>&1");
    }
    std::unique_ptr<HFileItem> Upload(const char* name, const char* content) {
        const std::string path = root_ + "upload-" + name;
        // The temporary stream closes at the end of this statement, so the content is fully
        // written before AttachFile is given the path.
        std::ofstream(path) << content;
        auto item = std::make_unique<HFileItem>();
        item->value = HValue(name);
        EXPECT_TRUE(item->AttachFile("text/plain", path.c_str()));
        return item;
    }
};

TEST_F(RecordFileTest, FilesAppearAtCommitAndSurviveAFailedRequest) {
    REQUIRE_COMPONENT(test_components::HavePython(), "python3");
    const uint32_t fid = AddField("File", false);
    // A required field is what makes the later removal fail with 10204.
    Field(fid)->SetValue("Necessary", HValue(1));
    const std::string dir = FieldDir(fid);
    auto upload = Upload("report.txt", "content");
    InputTable inputs;
    // The input holds a plain pointer, so the upload variable has to stay alive for as long as the
    // editor uses it.
    inputs[fid].upload = upload.get();
    TableRecordEditor editor(did_, inputs, nullptr);
    EXPECT_EQ(1, editor.AddRecord(nullptr));
    EXPECT_STREQ("report.txt", AsRecord(RecordNumber(1))->GetItem(fid).GetText());
    // The notifier commits the record's database: its file is in place
    // before that commit, so the durable record never lacks it.
    EXPECT_EQ("['1']\n", Listing(dir));
    CommitRun();
    EXPECT_EQ("['1']\n", Listing(dir));

    // Removing the file of a required field fails, and nothing changes.
    TableRecordEditor remover(did_, {}, nullptr);
    remover.Inputs()[fid].deleteRequested = true;
    remover.Inputs()[fid].name = "report.txt";
    ASSERT_EQ(0, RecordNumber(1)->TryEditLock("S1"));
    EXPECT_EQ(10204, ErrorCode([&] { remover.ModifyRecord(1); }));
    Restart();
    EXPECT_EQ("['1']\n", Listing(dir));
    EXPECT_STREQ("report.txt", AsRecord(RecordNumber(1))->GetItem(fid).GetText());

    // A kept name keeps the file; a duplicate copies it.
    TableRecordEditor copier(did_, {}, nullptr);
    // Only the name is given, with no upload, which marks the existing file as kept.
    copier.Inputs()[fid].name = "report.txt";
    EXPECT_EQ(2, copier.DuplicateRecord(1, nullptr));
    CommitRun();
    EXPECT_EQ("['1', '2']\n", Listing(dir));
    // Reads the bytes as well, since the listing alone would not show whether the copy has its
    // content.
    std::ifstream copied(dir + "/2");
    std::string content;
    std::getline(copied, content);
    EXPECT_EQ("content", content);

    // Deleting the record queues its file's removal.
    TableRecordEditor deleter(did_, {}, nullptr);
    deleter.DeleteRecord(2);
    // Still listed after the deletion: the file goes only with the commit that follows.
    EXPECT_EQ("['1', '2']\n", Listing(dir));
    CommitRun();
    EXPECT_EQ("['1']\n", Listing(dir));
}

TEST_F(RecordFileTest, AStagedFileIsCopiedAtCommit) {
    REQUIRE_COMPONENT(test_components::HavePython(), "python3");
    const uint32_t fid = AddField("File", false);
    // Limits the field to names ending in txt: notes.txt is accepted, and notes.exe is refused
    // below with 13716.
    Field(fid)->SetString("Ext", "txt");
    CommitRun();
    const std::string staged = root_ + "staged-file";
    std::ofstream(staged) << "staged";
    InputTable inputs;
    // A staged file is given by its path and the name to show, in place of an upload object. The
    // record's item gets that name, while the file on disk is named 1 after the record.
    inputs[fid].useStaged = true;
    inputs[fid].name = "notes.txt";
    inputs[fid].staged = staged.c_str();
    TableRecordEditor editor(did_, inputs, nullptr);
    EXPECT_EQ(1, editor.AddRecord(nullptr));
    EXPECT_STREQ("notes.txt", AsRecord(RecordNumber(1))->GetItem(fid).GetText());
    // Copied before the notifier's commit of the record's database.
    EXPECT_EQ("['1']\n", Listing(FieldDir(fid)));
    CommitRun();
    EXPECT_EQ("['1']\n", Listing(FieldDir(fid)));
    std::ifstream copied(FieldDir(fid) + "/1");
    std::string content;
    std::getline(copied, content);
    EXPECT_EQ("staged", content);
    // A name the field does not allow takes nothing.
    TableRecordEditor refused(did_, inputs, nullptr);
    refused.Inputs()[fid].name = "notes.exe";
    EXPECT_EQ(13716, ErrorCode([&] { refused.AddRecord(nullptr); }));
    Restart();
    // The refused add must not leave a file for a second record.
    EXPECT_EQ("['1']\n", Listing(FieldDir(fid)));
}

TEST_F(RecordFileTest, AFailureInTheFieldLoopLeavesTheFileUntouched) {
    REQUIRE_COMPONENT(test_components::HavePython("hashlib"), "python3 with hashlib");
    std::vector<uint32_t> numbers;
    // Three fields, the first indexed. Only the last will get a bad value, so the loop has already
    // handled two good ones, an indexed one among them, when it fails.
    for (int i = 0; i < 3; ++i) numbers.push_back(AddField("Number", i == 0));
    InputTable inputs;
    for (uint32_t fid : numbers) inputs[fid].value = HValue("1");
    TableRecordEditor first(did_, inputs, nullptr);
    first.AddRecord(nullptr);
    CommitRun();
    // A hash of the whole database file catches any changed byte, not only changes to the record.
    const std::string hash = "python3 -c \"import hashlib,sys; "
                             "print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())\" " +
                             Quote(DatabaseFile(did_));
    const std::string before = CommandOutput(hash);
    // A SHA-256 digest prints as 64 hex digits plus a newline. Checking the length keeps an empty
    // or broken output from later comparing equal to itself.
    ASSERT_EQ(65u, before.size()) << before;

    inputs[numbers[2]].value = HValue("x");
    TableRecordEditor failing(did_, inputs, nullptr);
    EXPECT_EQ(13715, ErrorCode([&] { failing.AddRecord(nullptr); }));
    // Taking the lock changes the record too, so the equal hash at the end also shows that the
    // lock did not reach the file.
    ASSERT_EQ(0, RecordNumber(1)->TryEditLock("S1"));
    EXPECT_EQ(13715, ErrorCode([&] { failing.ModifyRecord(1); }));
    Restart();
    EXPECT_EQ(before, CommandOutput(hash));
}

// Needs no database, hence no fixture. Lookup ignores case, as "ctime" gives 2, and accepts both
// spellings of the creator's name as 3. Unknown, empty and null names all give 0.
TEST(RecordInfoTest, NamesAndCodes) {
    const struct {
        const char* name;
        int32_t code;
    } cases[] = {{"RNumber", 1}, {"ctime", 2}, {"Creater", 3}, {"Creator", 3}, {"creator", 3},
                 {"MTime", 4},   {"Modifier", 5}, {"LRCTime", 6}, {"Name", 0}, {"", 0}};
    for (const auto& c : cases) EXPECT_EQ(c.code, GetDBRecordInfo().GetCode(c.name)) << c.name;
    EXPECT_EQ(0, GetDBRecordInfo().GetCode(nullptr));
}

}  // namespace
