// The operation log: each writer's line read back by Python's csv module
// (cp932), the skip switches, the record values, the quoting of users'
// texts, the day's files (appending, mode, a new day, concurrent writers)
// and the removal of old files.

#include "db/HDBLibraryLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DBRecordSupport.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HFileSystem.h"
#include "db/HDBNotificationMailWriter.h"
#include "db/HDBQuery.h"
#include "db/HDBRecordEditor.h"
#include "db/HDBRecordFiles.h"
#include "odb/HDatabase.h"
#include "odb/HPersist.h"
#include "VESKTools/HCharset.h"

using namespace db_test;

namespace {

using Row = std::vector<std::string>;

// Turns two hex digits into one byte, so "e38182" gives the three UTF-8 bytes of one kana. "-"
// means an empty field, because an empty token would vanish between blanks. An odd last digit is
// dropped, and std::stoi throws when a pair does not begin with a hex digit.
std::string FromHex(const std::string& hex) {
    if (hex == "-") return "";
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// A writer whose target is made by the test and that reads no settings.
class ProbeWriter : public HDBLibraryLogWriter {
public:
    ProbeWriter(uint32_t did, std::function<std::string(HDBLibraryLogWriter&)> target)
        : HDBLibraryLogWriter(did), m_make(std::move(target)) {}
    const char* OperationText() override { return "probe"; }
    // The callback receives the writer itself, so it can call the label methods. Its result is
    // kept in a member because the returned pointer must stay valid after this method ends.
    const char* TargetText() override {
        m_target = m_make(*this);
        return m_target.c_str();
    }
    // Lets tests write lines without making a settings object first.
    bool IsSkipped() override { return false; }

private:
    std::function<std::string(HDBLibraryLogWriter&)> m_make;
    std::string m_target;
};

// Gives the writers a library with a form named "Entry", a relation named "Clients" and a query
// named "Open", and hooks the lookup slots so that the IDs of the first two turn into names. Tests
// write through the real writers and read the day's file back with Rows.
class LibraryLogTest : public RecordsFixture {
protected:
    void SetUp() override {
        RecordsFixture::SetUp();
        ResetDBLibraryLogTimeTexts();
        // The environment belongs to the process, so a value left from elsewhere would show up in
        // the address column that most expected rows have empty.
        unsetenv("REMOTE_ADDR");
        // Makes the file directory but nothing below it, so a test can tell from a missing "DB"
        // that no log directory was created.
        ASSERT_EQ(0, std::system(("mkdir -p '" + root_ + "vesk5/file'").c_str()));
        MakeRecords(7, 1, nullptr);
        HObject* inner = Inner();
        HObject* form = GetOrCreateChild(inner, "TestForm", HTYPE_TARGET, "Object");
        form->SetString("Name", "Entry");
        HObject* relation = GetOrCreateChild(inner, "TestRelation", HTYPE_TARGET, "Object");
        relation->SetString("Name", "Clients");
        HDBQuery* query = NewDBQuery(GetOrCreateDBQueries(inner));
        query->SetString("Name", "Open");
        // OIDs are kept instead of pointers, since the objects are looked up again after the
        // commit and in later runs.
        queryID_ = query->GetOID();
        formID_ = form->GetOID();
        relationID_ = relation->GetOID();
        CommitRun();
        // Answers just for the form's own OID. A case that passes form + 1000 therefore gets null
        // and exercises the label of an unknown form.
        GetDBLibraryLogServices().findFormView = [this](uint32_t did, uint32_t id) -> HObject* {
            EXPECT_EQ(did_, did);
            return id == formID_ ? GetChildOrNull(id) : nullptr;
        };
        GetDBMailWriterServices().findFieldRelation = [this](uint32_t, uint32_t id) -> HObject* {
            return id == relationID_ ? GetChildOrNull(id) : nullptr;
        };
    }
    void TearDown() override {
        // The lambdas capture this fixture, so they must be out of the slots before it is
        // destroyed.
        GetDBLibraryLogServices() = HDBLibraryLogServices();
        GetDBMailWriterServices() = HDBMailWriterServices();
        ResetDBLibraryLogTimeTexts();
        unsetenv("REMOTE_ADDR");
        RecordsFixture::TearDown();
    }

    // The test's stand-ins for an input form, a totaling and a relation.
    HObject* GetChildOrNull(uint32_t oid) {
        for (const char* name : {"TestForm", "TestRelation"}) {
            HObject* child = Inner()->GetObject(name);
            if (child != nullptr && child->GetOID() == oid) return child;
        }
        return nullptr;
    }
    // Every switch of the settings at value.
    void Switches(int32_t value) {
        HObject* conf = GetOrCreateDBLibraryLogConfByID(did_);
        for (const char* name : {"AddRecord", "EditRecord", "DeleteRecord", "AddRecordComment",
                                 "DeleteRecordComment", "ReLookup"}) {
            conf->SetInt(name, value);
        }
    }
    std::string LogDir() { return root_ + "vesk5/file/DB/logs/" + std::to_string(did_); }
    // Takes the path from the naming code and the date from the run's request time, not from the
    // clock. After NewRun with a later time it therefore names the next day's file.
    std::string TodaysFile() {
        HString path;
        GetDBLibraryLogName().FormatFilePath(did_, system_->GetRequestDateTime().date, path);
        return path.GetText();
    }
    // The reader is a separate Python script, so an error in the writers' quoting can't be hidden
    // by the same error in the reading. The arguments go through a shell, and callers must quote
    // paths themselves.
    std::string Oracle(const std::string& args, int* status) {
        return test_components::CommandOutput(
            "python3 '" + SourceDir() + "/tests/db/log_csv_oracle.py' " + args, status);
    }
    // The rows csv reads from the file (UTF-8 texts); fails on a file csv
    // refuses or a line end other than LF.
    std::vector<Row> Rows(const std::string& path) {
        int status = 0;
        std::istringstream out(Oracle("rows '" + path + "'", &status));
        EXPECT_EQ(0, status) << path;
        std::vector<Row> rows;
        std::string line;
        while (std::getline(out, line)) {
            std::istringstream fields(line);
            size_t count = 0;
            // Each output line starts with the number of fields, followed by one hex token per
            // field: "2 61 -" becomes {"a", ""}. Checking the number against the tokens read
            // catches a lost field.
            fields >> count;
            Row row;
            std::string hex;
            while (fields >> hex) row.push_back(FromHex(hex));
            EXPECT_EQ(count, row.size());
            rows.push_back(row);
        }
        return rows;
    }
    // Built from the request time that the log lines are expected to carry, so the comparison is
    // exact even if the clock moves on during the test.
    std::string DateText() {
        const HDate& d = system_->GetRequestDateTime().date;
        char text[16];
        std::snprintf(text, sizeof text, "%04d/%02d/%02d", d.year, d.month, d.day);
        return text;
    }
    std::string TimeText() {
        const HTime& t = system_->GetRequestDateTime().time;
        char text[16];
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
        return text;
    }
    // Literals in this source are UTF-8 while names, values and the log are cp932, so text stored
    // in an object or compared with raw file bytes is converted first.
    static std::string Sjis(const std::string& utf8) {
        HString out;
        HConvertUtf8ToSjis(utf8.c_str(), static_cast<int>(utf8.size()), out, 0);
        return out.GetText();
    }

    uint32_t formID_ = 0;
    uint32_t relationID_ = 0;
    uint32_t queryID_ = 0;
};

// One writer with the switch that governs it and the two texts its line must hold. The IDs are
// passed to make at call time, because the table outlives each test while the OIDs belong to the
// current fixture.
struct WriterCase {
    const char* what;
    const char* switchName;
    std::function<std::unique_ptr<HDBLibraryLogWriter>(uint32_t did, uint32_t form,
                                                       uint32_t relation, uint32_t query)>
        make;
    const char* operation;
    const char* target;
};

// A query ID of 0 and an empty text both mean "not given", and that part is then left out of the
// target.
std::unique_ptr<HDBLibraryLogWriter> DeleteAll(uint32_t did, uint32_t query, const char* text) {
    auto writer = std::make_unique<HDBDeleteAllLogWriter>(did);
    writer->SetQueryID(query);
    writer->SetQuickSearchText(text);
    return writer;
}

// Works like DeleteAll, with a relation in front; 0 leaves the relation out as well.
std::unique_ptr<HDBLibraryLogWriter> ReLookup(uint32_t did, uint32_t relation, uint32_t query,
                                              const char* text) {
    auto writer = std::make_unique<HDBReLookupLogWriter>(did, relation);
    writer->SetQueryID(query);
    writer->SetQuickSearchText(text);
    return writer;
}

const std::vector<WriterCase>& WriterCases() {
    // Built on the first call and then shared. The order matters, because the row read back at
    // position i is checked against case i.
    static const std::vector<WriterCase> cases = {
        {"add through form", "AddRecord",
         [](uint32_t did, uint32_t form, uint32_t, uint32_t) {
             return std::make_unique<HDBAddRecordLogWriter>(did, 7, form);
         },
         "レコード登録", "レコードID=7,ビュー=Entry"},
        {"add through an unknown form", "AddRecord",
         [](uint32_t did, uint32_t form, uint32_t, uint32_t) {
             // An ID that is given but not found reads "(すべて)", whereas ID 0 in the next case
             // leaves the whole label out.
             return std::make_unique<HDBAddRecordLogWriter>(did, 7, form + 1000);
         },
         "レコード登録", "レコードID=7,ビュー=(すべて)"},
        {"edit without form", "EditRecord",
         [](uint32_t did, uint32_t, uint32_t, uint32_t) {
             return std::make_unique<HDBEditRecordLogWriter>(did, 7, 0);
         },
         "レコード編集", "レコードID=7"},
        {"edit of nothing", "EditRecord",
         [](uint32_t did, uint32_t, uint32_t, uint32_t) {
             // With neither record nor form the target is empty, but the line is still written.
             return std::make_unique<HDBEditRecordLogWriter>(did, 0, 0);
         },
         "レコード編集", ""},
        {"edit through form without record", "EditRecord",
         [](uint32_t did, uint32_t form, uint32_t, uint32_t) {
             return std::make_unique<HDBEditRecordLogWriter>(did, 0, form);
         },
         "レコード編集", "ビュー=Entry"},
        {"delete", "DeleteRecord",
         [](uint32_t did, uint32_t, uint32_t, uint32_t) {
             return std::make_unique<HDBDeleteRecordLogWriter>(did, 7);
         },
         "レコード削除", "レコードID=7"},
        {"delete all by quick search", "DeleteRecord",
         [](uint32_t did, uint32_t, uint32_t, uint32_t) { return DeleteAll(did, 0, "abc"); },
         "レコード一括削除", "簡易検索=abc"},
        {"delete all by query and quick search", "DeleteRecord",
         [](uint32_t did, uint32_t, uint32_t, uint32_t query) {
             // The query and the quick search follow each other without a comma, unlike the
             // relation, which is followed by one.
             return DeleteAll(did, query, "abc");
         },
         "レコード一括削除", "絞り込み=Open簡易検索=abc"},
        {"delete all by an unknown query", "DeleteRecord",
         [](uint32_t did, uint32_t, uint32_t, uint32_t query) {
             return DeleteAll(did, query + 1000, "");
         },
         "レコード一括削除", "絞り込み=(すべて)"},
        {"re-lookup by quick search", "ReLookup",
         [](uint32_t did, uint32_t, uint32_t, uint32_t) { return ReLookup(did, 0, 0, "abc"); },
         "再ルックアップ", "簡易検索=abc"},
        {"re-lookup of a relation", "ReLookup",
         [](uint32_t did, uint32_t, uint32_t relation, uint32_t) {
             return ReLookup(did, relation, 0, "abc");
         },
         "再ルックアップ", "リレーション=Clients,簡易検索=abc"},
        {"re-lookup of a relation by query", "ReLookup",
         [](uint32_t did, uint32_t, uint32_t relation, uint32_t query) {
             return ReLookup(did, relation, query, "");
         },
         "再ルックアップ", "リレーション=Clients,絞り込み=Open"},
        {"comment number 0", "AddRecordComment",
         [](uint32_t did, uint32_t, uint32_t, uint32_t) {
             // The writer leaves out number 0 by itself: CommentNumberText(0) called directly
             // gives "コメント番号=0", as the label test shows.
             return std::make_unique<HDBAddRecordCommentLogWriter>(did, 7, 0);
         },
         "レコードコメント書き込み", "レコードID=7"},
        {"comment deleted", "DeleteRecordComment",
         [](uint32_t did, uint32_t, uint32_t, uint32_t) {
             return std::make_unique<HDBDeleteRecordCommentLogWriter>(did, 7, 2);
         },
         "レコードコメント削除", "レコードID=7,コメント番号=2"},
    };
    return cases;
}

TEST_F(LibraryLogTest, EachWriterLineReadsBackFieldByField) {
    REQUIRE_COMPONENT(test_components::HavePython(), "python3");
    Switches(1);
    for (const WriterCase& c : WriterCases()) {
        EXPECT_EQ(1, c.make(did_, formID_, relationID_, queryID_)->Write()) << c.what;
    }
    const std::vector<Row> rows = Rows(TodaysFile());
    // Stops here on a wrong count, since the loop indexes both lists with the same i.
    ASSERT_EQ(WriterCases().size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const WriterCase& c = WriterCases()[i];
        // The columns are date, time, client address, account, user name, operation, target and
        // record values. The middle three are empty because the test neither signs in nor sets
        // REMOTE_ADDR, and the last because no "Extend" template is set.
        EXPECT_EQ((Row{DateText(), TimeText(), "", "", "", c.operation, c.target, ""}), rows[i])
            << c.what;
    }
}

// The record editor's and the removal's log slots are these writers.
TEST_F(LibraryLogTest, RegisteredForTheRecordEditorAndTheRemoval) {
    REQUIRE_COMPONENT(test_components::HavePython(), "python3");
    Switches(1);
    // Calls go through the function slots the editor and the removal use, so the test fails if a
    // slot is unfilled or bound to another writer.
    HDBRecordEditorServices& editor = GetDBRecordEditorServices();
    editor.writeAddLog(did_, 7, formID_);
    editor.writeEditLog(did_, 7, 0);
    editor.writeDeleteLog(did_, 7);
    GetDBDeleteAllServices().logDeleteAll(did_, queryID_, "abc");
    const std::vector<Row> rows = Rows(TodaysFile());
    ASSERT_EQ(4u, rows.size());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"レコード登録", "レコードID=7,ビュー=Entry"},
        {"レコード編集", "レコードID=7"},
        {"レコード削除", "レコードID=7"},
        {"レコード一括削除", "絞り込み=Open簡易検索=abc"},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(expected[i].first, rows[i][5]);
        EXPECT_EQ(expected[i].second, rows[i][6]);
    }
}

TEST_F(LibraryLogTest, SwitchesSkipWithoutMakingAnything) {
    for (const WriterCase& c : WriterCases()) {
        // No settings object exists yet, which counts as every switch being off. A skipped write
        // answers 1, the same as a successful one, so callers can't tell the two apart by the
        // result.
        EXPECT_EQ(1, c.make(did_, formID_, relationID_, queryID_)->Write()) << c.what;
    }
    // The missing directory shows that the skip is decided before any path is made, and the next
    // check that reading the switches creates no settings.
    EXPECT_FALSE(HDirectoryExists((root_ + "vesk5/file/DB").c_str()));
    EXPECT_EQ(nullptr, FindDBLibraryLogConfByID(did_));
    // Every switch on but the writer's own.
    for (const WriterCase& c : WriterCases()) {
        // All switches are set again in each round, because the round before left its own at 0.
        Switches(1);
        GetOrCreateDBLibraryLogConfByID(did_)->SetInt(c.switchName, 0);
        // IsSkipped is asked directly as well, since Write answers 1 either way.
        EXPECT_TRUE(c.make(did_, formID_, relationID_, queryID_)->IsSkipped()) << c.what;
        EXPECT_EQ(1, c.make(did_, formID_, relationID_, queryID_)->Write()) << c.what;
    }
    EXPECT_FALSE(HDirectoryExists((root_ + "vesk5/file/DB").c_str()));
}

TEST_F(LibraryLogTest, SettingsObjectFoundByStoredClass) {
    EXPECT_EQ(nullptr, FindDBLibraryLogConf(Inner()));
    HObject* conf = GetOrCreateDBLibraryLogConf(Inner());
    ASSERT_NE(nullptr, conf);
    EXPECT_STREQ("DBLibraryLogConf", static_cast<HPersist*>(conf->QueryType(HTYPE_PERSIST))
                                         ->GetClassName());
    conf->SetInt("AddRecord", 1);
    conf->SetInt("FileDownload", 1);
    conf->SetString("Extend", "%1F");
    // Committing first makes the lookup below find the stored object with its values.
    CommitRun();
    HObject* again = FindDBLibraryLogConfByID(did_);
    ASSERT_NE(nullptr, again);
    // Once the object exists, the creating call returns that same object and leaves its values
    // alone.
    EXPECT_EQ(again, GetOrCreateDBLibraryLogConfByID(did_));
    EXPECT_EQ(1, again->GetValue("AddRecord").GetInt());
    EXPECT_EQ(1, again->GetValue("FileDownload").GetInt());
    EXPECT_STREQ("%1F", again->GetValue("Extend").GetText());
    // A "Log" child of another class is no settings object.
    Inner()->RemoveObject("Log");
    GetOrCreateChild(Inner(), "Log", HTYPE_TARGET, "Object");
    EXPECT_EQ(nullptr, FindDBLibraryLogConf(Inner()));
    // A child with the right name but the wrong class counts as no settings at all, so the writer
    // skips.
    EXPECT_TRUE(HDBAddRecordLogWriter(did_, 7, 0).IsSkipped());
}

TEST_F(LibraryLogTest, LabelTexts) {
    REQUIRE_COMPONENT(test_components::HavePython(), "python3");
    // This slot is filled for this test alone, with the form object serving as the totaling, and
    // TearDown empties it again.
    GetDBLibraryLogServices().findTotaling = [this](uint32_t, uint32_t id) -> HObject* {
        return id == formID_ ? GetChildOrNull(id) : nullptr;
    };
    const uint32_t form = formID_;
    // Each function runs inside TargetText while a line is being written, so its label is checked
    // after passing through the file. The labels treat 0 differently: FieldIDText(0) is empty, but
    // FilterText(0) reads "(すべて)". The bulk writers leave the filter out for query 0, so that
    // choice is theirs and not the label's.
    const std::vector<std::pair<std::function<std::string(HDBLibraryLogWriter&)>, std::string>>
        labels = {
            {[](HDBLibraryLogWriter& w) { return std::string(w.FieldIDText(12)); }, "項目ID=12"},
            {[](HDBLibraryLogWriter& w) { return std::string(w.FieldIDText(0)); }, ""},
            {[](HDBLibraryLogWriter& w) { return std::string(w.RecordCountText(40)); },
             "レコード数=40"},
            {[](HDBLibraryLogWriter& w) { return std::string(w.RecordCountText(0)); }, ""},
            {[form](HDBLibraryLogWriter& w) { return std::string(w.TotalingText(form)); },
             "集計=Entry"},
            {[form](HDBLibraryLogWriter& w) { return std::string(w.TotalingText(form + 1)); },
             ""},
            {[](HDBLibraryLogWriter& w) { return std::string(w.CommentNumberText(0)); },
             "コメント番号=0"},
            {[](HDBLibraryLogWriter& w) { return std::string(w.RecordIDText(0)); }, ""},
            {[](HDBLibraryLogWriter& w) { return std::string(w.FileNameText("a.txt")); },
             "ファイル名=a.txt"},
            {[](HDBLibraryLogWriter& w) { return std::string(w.FileNameText("")); }, ""},
            {[](HDBLibraryLogWriter& w) { return std::string(w.QuickSearchText("")); }, ""},
            {[](HDBLibraryLogWriter& w) { return std::string(w.AllText()); }, "(すべて)"},
            {[](HDBLibraryLogWriter& w) { return std::string(w.FilterText(0)); },
             "絞り込み=(すべて)"},
        };
    // One line per label in table order, which lets row i be compared with label i.
    for (const auto& label : labels) EXPECT_EQ(1, ProbeWriter(did_, label.first).Write());
    const std::vector<Row> rows = Rows(TodaysFile());
    ASSERT_EQ(labels.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(8u, rows[i].size());
        EXPECT_EQ(labels[i].second, rows[i][6]) << i;
    }
}

TEST_F(LibraryLogTest, SignedInUserAndClientAddress) {
    REQUIRE_COMPONENT(test_components::HavePython(), "python3");
    Switches(1);
    User(0)->SetString("Account", "taro");
    // The name is stored in cp932 and comes back from Rows as UTF-8, so the expected row below
    // holds the plain literal.
    User(0)->SetString("Name", Sjis("山田 太郎").c_str());
    SignIn(0);
    setenv("REMOTE_ADDR", "192.0.2.7", 1);
    EXPECT_EQ(1, HDBDeleteRecordLogWriter(did_, 7).Write());
    const std::vector<Row> rows = Rows(TodaysFile());
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ((Row{DateText(), TimeText(), "192.0.2.7", "taro", "山田 太郎", "レコード削除",
                   "レコードID=7", ""}),
              rows[0]);
}

// Quotes, commas and line breaks in users' texts stay inside their field:
// a quote is doubled, CR and LF are blanks, and every line is one row.
TEST_F(LibraryLogTest, UsersTextsCannotBreakFieldsOrForgeLines) {
    REQUIRE_COMPONENT(test_components::HavePython(), "python3");
    Switches(1);
    User(0)->SetString("Account", "a\"b");
    User(0)->SetString("Name", "x\",\"y");
    SignIn(0);
    // The text closes its quote, breaks the line and continues with fields that look like another
    // entry. Written unchanged, it would add a row and the count of 2 below would fail.
    const std::string forged = "abc\"\r\n\"2099/01/01\",\"00:00:00\",\"\",\"root\"";
    EXPECT_EQ(1, DeleteAll(did_, 0, forged.c_str())->Write());
    EXPECT_EQ(1, DeleteAll(did_, 0, "plain")->Write());
    const std::vector<Row> rows = Rows(TodaysFile());
    ASSERT_EQ(2u, rows.size());
    // The quote after abc stays a quote, and CR and LF each turn into a blank, hence the two
    // blanks before the next quote.
    EXPECT_EQ((Row{DateText(), TimeText(), "", "a\"b", "x\",\"y", "レコード一括削除",
                   "簡易検索=abc\"  \"2099/01/01\",\"00:00:00\",\"\",\"root\"", ""}),
              rows[0]);
    EXPECT_EQ("簡易検索=plain", rows[1][6]);
    // An ordinary line is written as before: every field quoted, one LF.
    std::ifstream in(TodaysFile(), std::ios::binary);
    std::string first;
    std::string second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ("\"" + DateText() + "\",\"" + TimeText() + "\",\"\",\"a\"\"b\",\"x\"\",\"\"y\",\"" +
                  Sjis("レコード一括削除") + "\",\"" + Sjis("簡易検索=plain") + "\",\"\"",
              second);
}

TEST_F(LibraryLogTest, RecordValuesFollowTheExtendTemplate) {
    REQUIRE_COMPONENT(test_components::HavePython(), "python3");
    Switches(1);
    const uint32_t a = AddField("String", false);
    const uint32_t b = AddField("String", false);
    const uint32_t c = AddField("String", false);
    HDBRecord* record = RecordNumber(7);
    // In record values CR LF counts as one break and gives a single blank, so this becomes "a b c
    // d". The target field differs: there each of the two characters gives its own blank.
    record->SetItem(a, HValue("a\r\nb\rc\nd"));
    // These 25 bytes are over the limit: the first 20 are kept, up to "j", and "..." is added.
    record->SetItem(b, HValue("0123456789abcdefghijklmno"));
    // 19 bytes and a double-byte character: the cut falls after it, at
    // the text's end, so the value stays whole.
    record->SetItem(c, HValue(("0123456789abcdefghi" + Sjis("あ")).c_str()));
    // Each %<field ID>F is replaced by that field's value and the text between is copied. Field a
    // appears twice to show that a placeholder may be repeated.
    const std::string extend = "%" + std::to_string(a) + "F / %" + std::to_string(b) + "F / %" +
                               std::to_string(c) + "F %" + std::to_string(a) + "F";
    GetOrCreateDBLibraryLogConfByID(did_)->SetString("Extend", extend.c_str());
    CommitRun();
    EXPECT_EQ(1, HDBAddRecordLogWriter(did_, 7, 0).Write());
    // A record that is gone gives empty values.
    EXPECT_EQ(1, HDBEditRecordLogWriter(did_, 99, 0).Write());
    // Deletion lines carry no values.
    EXPECT_EQ(1, HDBDeleteRecordLogWriter(did_, 7).Write());
    const std::vector<Row> rows = Rows(TodaysFile());
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ("a b c d / 0123456789abcdefghij... / 0123456789abcdefghiあ a b c d", rows[0][7]);
    // Four empty values leave just the template's own text: " / ", " / " and the blank before the
    // last placeholder.
    EXPECT_EQ(" /  /  ", rows[1][7]);
    EXPECT_EQ("", rows[2][7]);
}

TEST_F(LibraryLogTest, OneFilePerDayAppendedNeverTruncated) {
    REQUIRE_COMPONENT(test_components::HavePython(), "python3");
    Switches(1);
    // Fixes the mask so that the mode check below gives 0644 whatever the environment has set. It
    // is put back at the end, as it applies to the whole process.
    const mode_t old = umask(022);
    EXPECT_EQ(1, HDBDeleteRecordLogWriter(did_, 7).Write());
    EXPECT_EQ(1, HDBDeleteRecordLogWriter(did_, 8).Write());
    const std::string first = TodaysFile();
    EXPECT_EQ(2u, Rows(first).size());
    int status = 0;
    EXPECT_EQ("0o644\n", Oracle("mode '" + first + "'", &status));
    struct stat st;
    ASSERT_EQ(0, stat(first.c_str(), &st));
    // The size is kept so that later hashes cover exactly these bytes, whatever may be appended
    // after them.
    const int64_t firstSize = st.st_size;
    const std::string before = Oracle("sha '" + first + "' " + std::to_string(firstSize), &status);

    // The next day, as a new process sees it.
    system_->Commit();
    system_->Close();
    NewRun(settings_test::kRunTime + 86400);
    ASSERT_EQ(1, system_->SetDatabaseKind("DB", HQorinDataSystem::kKindReadWrite));
    system_->SetDBApplicationKind(HQorinDataSystem::kKindReadWrite);
    RegisterDBApplicationHooks();
    ResetDBLibraryLogTimeTexts();
    const std::string second = TodaysFile();
    ASSERT_NE(first, second);
    EXPECT_EQ(1, HDBDeleteRecordLogWriter(did_, 9).Write());
    // The later slash is erased first, so the position of the earlier one doesn't shift:
    // "2024/03/05" becomes "20240305".
    EXPECT_EQ("log" + std::string(DateText()).erase(7, 1).erase(4, 1) + ".csv",
              second.substr(second.rfind('/') + 1));
    const std::vector<Row> rows = Rows(second);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(DateText(), rows[0][0]);
    EXPECT_EQ(2u, Rows(first).size());

    // A file that is already there keeps its bytes; the line follows them.
    std::ofstream(second, std::ios::app | std::ios::binary) << "\"kept\"\n";
    ASSERT_EQ(0, stat(second.c_str(), &st));
    const std::string prefix = Oracle("sha '" + second + "' " + std::to_string(st.st_size), &status);
    EXPECT_EQ(1, HDBDeleteRecordLogWriter(did_, 10).Write());
    // Hashes the same number of bytes as before the write. Equal hashes mean the old content was
    // neither cut nor overwritten.
    EXPECT_EQ(prefix, Oracle("sha '" + second + "' " + std::to_string(st.st_size), &status));
    EXPECT_EQ(before, Oracle("sha '" + first + "' " + std::to_string(firstSize), &status));
    // The line for record 9, the "kept" line and the line for record 10.
    EXPECT_EQ(3u, Rows(second).size());
    umask(old);
}

// Each line leaves in one write: eight processes appending at once give
// whole rows only, each line longer than a stdio buffer.
TEST_F(LibraryLogTest, ConcurrentWritersNeverTearLines) {
    REQUIRE_COMPONENT(test_components::HavePython(), "python3");
    constexpr int kProcesses = 8;
    constexpr int kLines = 500;
    const std::string padding(6000, 'x');
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Failures are counted and passed on through the exit status, because an EXPECT in the
            // child would be recorded in the child's memory and lost to the parent.
            int failed = 0;
            for (int n = 0; n < kLines; ++n) {
                ProbeWriter writer(did_, [&](HDBLibraryLogWriter&) {
                    return std::to_string(p) + "-" + std::to_string(n) + "-" + padding;
                });
                if (writer.Write() != 1) ++failed;
            }
            // _exit ends the child at once, without running exit handlers or flushing stdio
            // buffers inherited from the parent.
            _exit(failed == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    // All children must have ended before the file is read, or rows could still be missing.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::vector<Row> rows = Rows(TodaysFile());
    // 8 processes with 500 lines each make 4000 rows; a torn line would change this number or a
    // row's field count.
    ASSERT_EQ(static_cast<size_t>(kProcesses * kLines), rows.size());
    std::map<int, int> next;
    for (const Row& row : rows) {
        ASSERT_EQ(8u, row.size());
        const std::string& target = row[6];
        const size_t dash = target.find('-');
        const int p = std::stoi(target.substr(0, dash));
        const int n = std::stoi(target.substr(dash + 1));
        // Each process's lines in its own order.
        EXPECT_EQ(next[p]++, n);
        // The padding holds no dash, so the last dash marks its start, and a shortened or mixed
        // line would differ.
        EXPECT_EQ(padding, target.substr(target.rfind('-') + 1));
    }
    EXPECT_EQ(static_cast<size_t>(kProcesses), next.size());
}

TEST_F(LibraryLogTest, FailedLogWriteAnswersZero) {
    // With the switches off the writer would skip and answer 1, and the failure would not be
    // reached.
    Switches(1);
    // "DB" under the file directory is a file: no directory can be made.
    std::ofstream(root_ + "vesk5/file/DB") << "x";
    EXPECT_EQ(0, HDBDeleteRecordLogWriter(did_, 7).Write());
    // Clears the first obstacle, so that the next write gets as far as opening the file.
    std::remove((root_ + "vesk5/file/DB").c_str());
    // The day's file is a directory: it cannot be opened.
    ASSERT_EQ(0, std::system(("mkdir -p '" + TodaysFile() + "'").c_str()));
    EXPECT_EQ(0, HDBDeleteRecordLogWriter(did_, 7).Write());
    // The record editor's and the removal's slots ignore the answer.
    GetDBRecordEditorServices().writeDeleteLog(did_, 7);
    GetDBDeleteAllServices().logDeleteAll(did_, 0, "abc");
}

TEST_F(LibraryLogTest, FileNames) {
    HDBLibraryLogName& naming = GetDBLibraryLogName();
    const std::string dir = root_ + "vesk5/file/DB/logs/12";
    // Month and day are padded to two digits, so 3 and 5 become 0305.
    EXPECT_EQ(dir + "/log20240305.csv", naming.GetFilePath(12, HDate(2024, 3, 5)));
    HString out;
    naming.FormatDirectory(12, out);
    EXPECT_EQ(dir, out.GetText());
    struct Parse {
        const char* name;
        bool ok;
        HDate date;
    };
    // Parsing is lenient: text before "log" is accepted, and a year that isn't digits reads as 0.
    // A digit too few, or another dot ahead of "log", is refused. The removal must therefore check
    // more than this result, as the next test shows.
    for (const Parse& p : std::vector<Parse>{
             {"log20240305.csv", true, HDate(2024, 3, 5)},
             {"xlog20240305.csv", true, HDate(2024, 3, 5)},
             {"logabcd0305.csv", true, HDate(0, 3, 5)},
             {"log2024035.csv", false, HDate()},
             {"abc.log20240305.csv", false, HDate()},
             {"log2024030.csv", false, HDate()},
         }) {
        HDate date;
        EXPECT_EQ(p.ok, naming.ParseFileName(p.name, date)) << p.name;
        // The date is compared on success only; a refused name promises nothing about it.
        if (p.ok) {
            EXPECT_EQ(0, p.date.Compare(date)) << p.name;
        }
    }
}

TEST_F(LibraryLogTest, OldFilesRemovedUpToTheLimit) {
    HDBDeleteRecordLogWriter writer(did_, 7);
    // The writer's own method makes the directory, so files can be placed there before any line
    // has been written.
    ASSERT_TRUE(writer.MakeLogDirectory());
    const std::string dir = LogDir() + "/";
    const std::string outside = root_ + "outside.csv";
    std::ofstream(outside) << "keep";
    for (const char* name : {"log20240301.csv", "log20240305.csv", "log20240306.csv",
                             "notes.txt", "xlog20240302.csv", "log20240304.csv.bak",
                             "log20240399.csv", "logabcd0303.csv"}) {
        std::ofstream(dir + name) << "x";
    }
    // A directory and a symbolic link with proper log names and dates inside the limit: the
    // directory must stay and the link must go.
    ASSERT_EQ(0, mkdir((dir + "log20240303.csv").c_str(), 0755));
    ASSERT_EQ(0, symlink(outside.c_str(), (dir + "log20240302.csv").c_str()));
    // The limit day itself is included: the files of March 1 and 5 and the link of March 2 make 3.
    // Names that merely parse to an early date, such as xlog20240302.csv and logabcd0303.csv, are
    // not counted.
    EXPECT_EQ(3, DeleteLogFilesUpTo(writer, HDate(2024, 3, 5)));
    std::vector<std::string> left;
    for (const char* name : {"log20240301.csv", "log20240302.csv", "log20240305.csv",
                             "log20240306.csv", "notes.txt", "xlog20240302.csv",
                             "log20240304.csv.bak", "log20240399.csv", "logabcd0303.csv",
                             "log20240303.csv"}) {
        struct stat st;
        // lstat looks at the entry itself, whereas stat would follow a link and report on its
        // target.
        if (lstat((dir + name).c_str(), &st) == 0) left.push_back(name);
    }
    // The names come in the order of the loop above, not in directory order, so the comparison
    // doesn't depend on the file system.
    EXPECT_EQ((std::vector<std::string>{"log20240306.csv", "notes.txt", "xlog20240302.csv",
                                        "log20240304.csv.bak", "log20240399.csv",
                                        "logabcd0303.csv", "log20240303.csv"}),
              left);
    // The link went, not what it pointed to.
    EXPECT_TRUE(std::ifstream(outside).good());
    // A stray name never removes the day's real log.
    std::ofstream(dir + "log20240302.csv") << "x";
    // xlog20240302.csv parses to the same day as the new file, but one removal is counted and the
    // stray file is still there afterwards.
    EXPECT_EQ(1, DeleteLogFilesUpTo(writer, HDate(2024, 3, 2)));
    // Finding nothing to remove answers 0, which is distinct from the -1 below.
    EXPECT_EQ(0, DeleteLogFilesUpTo(writer, HDate(2024, 3, 2)));
    EXPECT_TRUE(std::ifstream(dir + "xlog20240302.csv").good());

    // The log directory is not a directory.
    ASSERT_EQ(0, std::system(("rm -rf '" + LogDir() + "'").c_str()));
    // A plain file takes the directory's place, so there is nothing to list and the call reports
    // failure with -1.
    std::ofstream(LogDir()) << "x";
    EXPECT_EQ(-1, DeleteLogFilesUpTo(writer, HDate(2024, 3, 5)));
}

}  // namespace
