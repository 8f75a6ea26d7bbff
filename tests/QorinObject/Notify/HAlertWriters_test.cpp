// The alert-file writers: the files the data system's commit leaves, read by
// an independent reader; names, action words, preconditions, and text that
// could break the one-field-per-line format.

#include "QorinObject/Notify/HAlertWriters.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "NotifyTestSupport.h"
#include "QorinObject/Notify/HAlertData.h"
#include "odb/HCollection.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HServerContext.h"
#include "system/HQorinDataSystem.h"
#include "system/HUsers.h"

namespace {

using notify_test::NotifyTest;
using notify_test::ReadAll;
using notify_test::Source;
using notify_test::Users;
namespace fs = std::filesystem;

// Shift_JIS bytes: 山田 (a name), 表 (second byte 0x5C).
const char kYamada[] = "\x8e\x52\x93\x63";
// The second byte is the ASCII code of a backslash. Cleaning a name byte by byte would turn it
// into "-" and destroy the character, so this value shows whether double-byte characters are
// stepped over as a whole.
const char kHyo[] = "\x95\x5c";

// Fills the record so that nearly every position in the file has a value of its own and a swapped
// pair would show. The database type is left unset on purpose of no test value here: it comes out
// as an empty line, not as a missing one.
void FillRecord(HInternalAlertData& record) {
    record.application = "Library";
    record.dbKey.SetInt(5);
    record.id = "12";
    record.creatorID = 3;
    record.creator = kYamada;
    record.time = 1000;
    record.modifierID = 4;
    record.modifier = "Mod";
    record.modifiedTime = 1001;
    record.subject = "Subject";
    record.data = "Data";
    record.fileCount = 2;
    record.delay = 1;
    record.url = "http://host/x?a=1";
    // Extra lines follow the 16 fixed ones in the order they were added, so these three take the
    // zero-based positions 16, 17 and 18.
    record.lines.AddTailChars("ts.1000");
    record.lines.AddTailChars("0");
    record.lines.AddTailChars("77");
}

// The last queued item.
HUniversalFileItem* LastQueued() {
    // The queue keeps its items until a commit or a reset, so the tail is the latest successful
    // write. After a refused write it would still be an earlier item, which is why callers check
    // the writer's result first.
    HItems<HUniversalFileItem>& queue = GetAlertManager().GetWriteQueue();
    return queue.GetTailPosition() == nullptr ? nullptr : queue.GetAt(queue.GetTailPosition());
}

std::string QueuedText() {
    HUniversalFileItem* item = LastQueued();
    // Passing the size keeps any NUL byte in the content visible to the tests; building from the
    // pointer alone would stop at the first one. An empty queue gives an empty string.
    return item == nullptr ? "" : std::string(item->GetContent(), item->GetContentSize());
}

// Returns only lines that end in a newline: "a\nb" gives just "a". A line count checked through
// this function therefore also shows that the last field was terminated.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1) {
        lines.push_back(text.substr(start, at - start));
    }
    return lines;
}

class AlertWritersTest : public NotifyTest {
protected:
    // The independent reader's view of one file.
    std::string ReadWithPython(const std::string& path) {
        // UTF-8 output is forced so that the Japanese text matches the literals in the tests
        // whatever the locale is. Standard error is merged in, so a failure of the reader appears
        // in the compared text instead of being lost.
        return test_components::CommandOutput("PYTHONIOENCODING=utf-8 python3 '" + Source() +
                                              "/tests/QorinObject/Notify/alert_file_reader.py' '" +
                                              path + "' 2>&1");
    }
};

// The files that a real data-system commit of a temporary installation
// leaves, checked line by line by the independent reader.
class AlertFilesEndToEndTest : public AlertWritersTest {
protected:
    // The base SetUp must come first because data_ is built from its root_. If the database cannot
    // be made, the fatal assertion keeps the test body from running at all.
    void SetUp() override {
        AlertWritersTest::SetUp();
        ResetBaseDirectories();
        data_ = root_ + "/vesk5/data";
        fs::create_directories(data_);
        // The data system's main database with its user list.
        ASSERT_TRUE(notify_test::MakeMainDatabase(data_, 0));
    }
    void TearDown() override {
        ResetBaseDirectories();
        AlertWritersTest::TearDown();
    }

    std::string data_;
};

// Follows one record from the writer through the data system to disk. The recipient list names
// user 7 twice; the result is still 1, and both 7 and 9 end up with a single file.
TEST_F(AlertFilesEndToEndTest, KindNineRecordThroughTheDataSystemCommit) {
    REQUIRE_COMPONENT(test_components::PythonHas("") && !Source().empty(), "python3");
    HInternalAlertData record;
    FillRecord(record);
    HDWordArray users;
    HQorinDataSystem system;
    ASSERT_EQ(WriteAlertFile(9, 0, &record, *Users(users, {7, 7, 9})), 1);
    // CommitAlertFiles is deliberately not called here: the data system's own commit has to bring
    // the queued file to disk.
    system.Commit();
    system.Close();

    // The labels are the reader's; the file holds bare values, and position alone gives them
    // meaning. The closing count is 16 fixed lines plus 3 extra ones, 19 in all.
    const std::string expected =
        "action=add\nAppName=Library\nDBType=\nDBKey=5\nOID=12\nCreateorID=3\n"
        "Creator=山田\nCTime=1000\nModifierID=4\nModifier=Mod\nMTime=1001\n"
        "Subject=Subject\nData=Data\nFileCount=2\nDelay=1\nURL=http://host/x?a=1\n"
        "extra=ts.1000\nextra=0\nextra=77\nlines=19\n";
    for (uint32_t user : {7u, 9u}) {
        EXPECT_EQ(Listing(user), "ra-Library-5-12.msg\n") << user;
        EXPECT_EQ(ReadWithPython(NotifyPath(user, "ra-Library-5-12.msg")), expected) << user;
    }
    // User 8 lies between the two recipients but was not addressed, so nothing may appear there.
    EXPECT_EQ(Listing(8), "(none)");

    // The record reads back as written.
    HInternalAlertData back;
    ASSERT_TRUE(back.Read(NotifyPath(7, "ra-Library-5-12.msg").c_str()));
    EXPECT_TRUE(back.IsValid());
    EXPECT_STREQ(back.dbKey.GetText(), "5");
    // Compared with the Shift_JIS bytes, whereas the reader's output above is UTF-8: the file
    // itself keeps the original encoding.
    EXPECT_STREQ(back.creator, kYamada);
    // GetLine counts from zero over the whole file, so the third extra line is 16 + 2 = 18.
    EXPECT_STREQ(back.GetLine(18), "77");
}

// A name is built as code, application, key and OID joined by "-", then ".msg". An empty key drops
// out together with its dash, whether it is an empty value or an empty string.
TEST_F(AlertWritersTest, NamesOfInternalFiles) {
    struct Case {
        const char* what;
        int32_t kind;
        HValue key;
        std::string id;
        std::string application;
        std::string name;
    };
    // In the nine-character case the application becomes "M-s-g--x-", the key "k-e-y" and the OID
    // "a-b-c"; the doubled dash before the key is a replaced backslash followed by the joining
    // dash. Dots are kept, so "../../x" turns into "..-..-x", which is one plain file name and no
    // path. A lead byte followed by "/" does not form a character, so the slash is still replaced.
    const Case cases[] = {
        {"integer key", 9, HValue(5), "12", "Library", "ra-Library-5-12.msg"},
        {"empty key", 9, HValue(), "12", "Library", "ra-Library-12.msg"},
        {"empty string key", 10, HValue(""), "12", "Library", "rm-Library-12.msg"},
        {"nine characters", 0, HValue("k<e>y"), "a/b:c", "M|s*g?\"x\\",
         "c-M-s-g--x--k-e-y-a-b-c.msg"},
        {"climbing OID", 4, HValue(), "../../x", "Calendar", "ee-Calendar-..-..-x.msg"},
        {"control bytes", 13, HValue("a\tb"), "1\x01", "Library", "rf-Library-a-b-1-.msg"},
        {"second byte 0x5C kept", 11, HValue(), std::string(kHyo) + "\\", "Library",
         std::string("rd-Library-") + kHyo + "-.msg"},
        {"lone lead byte before /", 12, HValue(), "\x81/x", "Library", "rb-Library-\x81-x.msg"},
        {"string date key", 7, HValue("da.2008.1.31"), "3", "Calendar",
         "ed-Calendar-da.2008.1.31-3.msg"},
    };
    for (const Case& c : cases) {
        GetAlertManager().Reset();
        HInternalAlertData record;
        record.application = c.application.c_str();
        record.dbKey = c.key;
        record.id = c.id.c_str();
        HDWordArray users;
        // This has to be a fatal check, since LastQueued returns null when nothing was queued and
        // the next statement dereferences it.
        ASSERT_EQ(WriteAlertFile(c.kind, 0, &record, *Users(users, {1})), 1) << c.what;
        EXPECT_EQ(std::string(LastQueued()->GetName().GetText()), c.name) << c.what;
    }
}

// Repeats the double-byte case on the real file system, because the names above are checked only
// in the queue. The key is empty, so it leaves no part in the name.
TEST_F(AlertWritersTest, NameBytesOnDisk) {
    REQUIRE_COMPONENT(test_components::PythonHas(""), "python3");
    HInternalAlertData record;
    record.application = "Library";
    record.id = (std::string(kHyo) + "/" + kHyo).c_str();
    HDWordArray users;
    ASSERT_EQ(WriteAlertFile(9, 0, &record, *Users(users, {7})), 1);
    CommitAlertFiles();
    // Python lists the directory as bytes: the 0x5C of the double-byte
    // character stays, the single-byte "/" became "-".
    const std::string out = test_components::CommandOutput(
        "python3 -c 'import os,sys; print([n.hex() for n in os.listdir(sys.argv[1].encode())])' '" +
        NotifyPath(7) + "'");
    // Between "Library" and ".msg" the bytes read 2d, 955c, 2d, 955c: the joining dash, the
    // character, the replaced slash, and the character again.
    EXPECT_EQ(out, "['72612d4c6962726172792d955c2d955c2e6d7367']\n");
}

// The first line of a file is the action word, chosen by kind and, for some kinds, by sub-kind as
// well.
TEST_F(AlertWritersTest, ActionWords) {
    struct Case {
        int32_t kind;
        const char* words[5];  // sub-kinds 0 to 4
    };
    // Sub-kinds without a meaning for a kind fall back to its plain word. Kind 12, for example,
    // gives "add" for 2, "modify" for 4 and "delete" for 0, 1 and 3, while kinds 0 and 13 ignore
    // the sub-kind.
    const Case cases[] = {
        {1, {"modify", "follow", "modify", "modify", "modify"}},
        {3, {"add", "add", "add", "out", "add"}},
        {5, {"event_modify", "event_follow", "event_modify", "event_modify", "event_modify"}},
        {12, {"delete", "delete", "add", "delete", "modify"}},
        {0, {"create", "create", "create", "create", "create"}},
        {13, {"follow", "follow", "follow", "follow", "follow"}},
    };
    for (const Case& c : cases) {
        for (int32_t sub = 0; sub < 5; ++sub) {
            HInternalAlertData record;
            record.application = "App";
            record.id = "1";
            HDWordArray users;
            ASSERT_EQ(WriteAlertFile(c.kind, sub, &record, *Users(users, {1})), 1);
            EXPECT_EQ(SplitLines(QueuedText()).at(0), c.words[sub]) << c.kind << "/" << sub;
        }
    }
    // Most fields of this record were never set and it has no extra lines, yet all 16 fixed lines
    // are there. Leaving out empty fields would move the later ones to wrong positions.
    EXPECT_EQ(SplitLines(QueuedText()).size(), 16u);
    // Every kind's code and word.
    const char* codes[] = {"c",  "m",  "d",  "a",  "ee", "em", "ex",
                           "ed", "et", "ra", "rm", "rd", "rb", "rf"};
    // Several kinds share a word: 11 and 12 both say "delete". Their codes "rd" and "rb" differ,
    // so the file name still tells them apart.
    const char* words[] = {"create",          "modify",       "delete",    "add",
                           "event_entry",     "event_modify", "event_fix", "event_delete",
                           "event_terminate", "add",          "modify",    "delete",
                           "delete",          "follow"};
    // Both tables are indexed by kind, so a new kind needs an entry in each; otherwise this loop
    // would read past their end.
    for (int32_t kind = 0; kind < kAlertKindCount; ++kind) {
        const char* code = nullptr;
        const char* word = nullptr;
        // Sub-kind 7 is outside the range tested above and must give the plain word for every
        // kind.
        ASSERT_TRUE(GetAlertKindWords(kind, 7, &code, &word));
        EXPECT_STREQ(code, codes[kind]);
        EXPECT_STREQ(word, words[kind]);
    }
    // Null outputs go only with kinds just outside the range 0 to 13, where there is no word to
    // hand back.
    EXPECT_FALSE(GetAlertKindWords(14, 0, nullptr, nullptr));
    EXPECT_FALSE(GetAlertKindWords(-1, 0, nullptr, nullptr));
}

TEST_F(AlertWritersTest, FailedConditionsQueueNothing) {
    HDWordArray none;
    HDWordArray one;
    Users(one, {1});
    // The records are returned as owning pointers. In the cases below the temporary lives until
    // the end of the full expression, so the raw pointer from get() stays valid throughout the
    // writer's call.
    auto internal = [](const char* application, const char* id) {
        auto record = std::make_unique<HInternalAlertData>();
        record->application = application;
        record->id = id;
        return record;
    };
    auto added = [](const char* url) {
        auto record = std::make_unique<HExternalAddAlertData>();
        record->application = "App";
        record->id = "U1";
        record->url = url;
        return record;
    };
    struct Case {
        const char* what;
        std::function<int32_t()> call;
    };
    // Each case breaks one condition and keeps the other arguments usable, so a result of 0 can be
    // traced to that condition.
    const Case cases[] = {
        {"empty OID", [&] { return WriteAlertFile(9, 0, internal("Library", "").get(), one); }},
        {"empty application", [&] { return WriteAlertFile(9, 0, internal("", "1").get(), one); }},
        {"no recipients",
         [&] { return WriteAlertFile(9, 0, internal("Library", "1").get(), none); }},
        {"kind 14", [&] { return WriteAlertFile(14, 0, internal("Library", "1").get(), one); }},
        {"kind -1", [&] { return WriteAlertFile(-1, 0, internal("Library", "1").get(), one); }},
        {"external record", [&] { return WriteAlertFile(9, 0, added("http://x/").get(), one); }},
        {"null record", [&] { return WriteAlertFile(9, 0, nullptr, one); }},
        {"external add without URL", [&] { return WriteExternalAlertFile(added("").get(), one); }},
        {"internal record as external",
         [&] { return WriteExternalAlertFile(internal("Library", "1").get(), one); }},
        {"external without recipients",
         [&] { return WriteExternalAlertFile(added("http://x/").get(), none); }},
        {"notify_add null URL",
         [&] { return WriteNotifyAddFile("U", "A", 0, 0, "", "", "", 5, nullptr, one); }},
        {"notify_add null ID",
         [&] { return WriteNotifyAddFile(nullptr, "A", 0, 0, "", "", "", 5, "u", one); }},
        {"notify_add no recipients",
         [&] { return WriteNotifyAddFile("U", "A", 0, 0, "", "", "", 5, "u", none); }},
        {"notify_del null application",
         [&] { return WriteNotifyDeleteFile("U", nullptr, 5, one); }},
        {"notify_del no recipients", [&] { return WriteNotifyDeleteFile("U", "A", 5, none); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), 0) << c.what;
        // The queue is not reset between cases: no case may add anything, so the count has to stay
        // at zero throughout.
        EXPECT_EQ(GetAlertManager().GetWriteQueue().GetCount(), 0) << c.what;
    }
    // Also rules out a writer that skips the queue and puts something on disk directly.
    EXPECT_TRUE(fs::is_empty(root_));
}

// Since fields are told apart only by position, a line break inside a value would push every later
// field down. Each CR or LF becomes one space, so a CR LF pair leaves two.
TEST_F(AlertWritersTest, LineBreaksInsideFieldsCannotShiftTheLines) {
    HInternalAlertData record;
    FillRecord(record);
    record.subject = "line\r\nURL forged";
    // Assigned as a C string, so the value already ends at the NUL and "c" never reaches the
    // writer.
    record.data = std::string("a\nb\0c", 5).c_str();
    record.url = "http://x/\nevil";
    record.creator = "c\r";
    record.lines.RemoveAll();
    // Here the length is passed along, so the NUL does reach the writer. It is dropped while the
    // newline becomes a space: "e1", newline, "0", NUL, "x" ends as "e1 0x".
    record.lines.AddTail(HString(std::string("e1\n0\x00x", 6).c_str(), 6));
    record.lines.AddTailChars("e2");
    HDWordArray users;
    ASSERT_EQ(WriteAlertFile(10, 0, &record, *Users(users, {1})), 1);
    const std::vector<std::string> lines = SplitLines(QueuedText());
    // 16 fixed lines plus the 2 extra ones. A single surviving newline would raise the count.
    ASSERT_EQ(lines.size(), 18u);
    EXPECT_EQ(lines[6], "c ");
    EXPECT_EQ(lines[11], "line  URL forged");
    EXPECT_EQ(lines[12], "a b");
    EXPECT_EQ(lines[15], "http://x/ evil");
    EXPECT_EQ(lines[16], "e1 0x");
    EXPECT_EQ(lines[17], "e2");
    // Checked separately because SplitLines cuts at newlines only and would not notice a leftover
    // carriage return.
    EXPECT_EQ(QueuedText().find('\r'), std::string::npos);
}

// External notices can be written from a record or from loose values; both ways must give the same
// bytes. The colon in the ID is replaced in the file name but kept in the content.
TEST_F(AlertWritersTest, ExternalNoticeFiles) {
    REQUIRE_COMPONENT(test_components::PythonHas("") && !Source().empty(), "python3");
    HExternalAddAlertData added;
    added.id = "U:1";
    added.application = "Sibling";
    added.type = 2;
    added.delay = 3;
    added.subject = "Subj";
    added.data = kYamada;
    added.creator = "Who";
    added.time = 1000;
    added.url = "http://s/";
    HExternalDeleteAlertData removed;
    removed.id = "U:1";
    removed.application = "Sibling";
    removed.time = 2000;
    HDWordArray users;
    Users(users, {5, 6, 5});
    ASSERT_EQ(WriteExternalAlertFile(&added, users), 1);
    // Copied now, because the next write becomes the new tail of the queue.
    const std::string fromRecord = QueuedText();
    ASSERT_EQ(WriteNotifyAddFile("U:1", "Sibling", 2, 3, "Subj", kYamada, "Who", 1000, "http://s/",
                                 users),
              1);
    EXPECT_EQ(QueuedText(), fromRecord) << "loose values write the same file";
    ASSERT_EQ(WriteExternalAlertFile(&removed, users), 1);
    const std::string deleteText = QueuedText();
    ASSERT_EQ(WriteNotifyDeleteFile("U:1", "Sibling", 2000, users), 1);
    EXPECT_EQ(QueuedText(), deleteText);
    CommitAlertFiles();

    // Four items were queued under two names, and user 5 is listed twice, yet one file per name
    // remains.
    EXPECT_EQ(Listing(5), "NA-Sibling-U-1.msg\nND-Sibling-U-1.msg\n");
    EXPECT_EQ(Listing(6), Listing(5));
    EXPECT_EQ(ReadWithPython(NotifyPath(5, "NA-Sibling-U-1.msg")),
              "action=notify_add\nUniqueID=U:1\nAppName=Sibling\nType=2\nDelay=3\n"
              "Subject=Subj\nData=山田\nCreator=Who\nTime=1000\nURL=http://s/\nlines=10\n");
    EXPECT_EQ(ReadWithPython(NotifyPath(5, "ND-Sibling-U-1.msg")),
              "action=notify_del\nUniqueID=U:1\nAppName=Sibling\nTime=2000\nlines=4\n");

    // Reads the copies of user 6, as the reader above saw only those of user 5.
    HExternalAddAlertData back;
    ASSERT_TRUE(back.Read(NotifyPath(6, "NA-Sibling-U-1.msg").c_str()));
    EXPECT_TRUE(back.IsValid());
    EXPECT_STREQ(back.id, "U:1");
    EXPECT_STREQ(back.data, kYamada);
    HExternalDeleteAlertData backDelete;
    ASSERT_TRUE(backDelete.Read(NotifyPath(6, "ND-Sibling-U-1.msg").c_str()));
    EXPECT_TRUE(backDelete.IsValid());
    EXPECT_EQ(backDelete.time, 2000);
}

}  // namespace
