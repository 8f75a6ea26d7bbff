// Form import: form files written by Python's csv module for formats 4, 5
// and 6, split into records by the project's CSV reader as the front end
// does, imported record by record; the stored form read back by the
// stored-record decoder and then used to send a request.

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "QorinObject/WorkFlow/HWorkFlowDraft.h"
#include "QorinObject/WorkFlow/HWorkFlowException.h"
#include "QorinObject/WorkFlow/HWorkFlowFormImport.h"
#include "QorinObject/WorkFlow/HWorkFlowRoute.h"
#include "QorinObject/WorkFlow/WorkFlowTestSupport.h"
#include "VESKTools/HCSVReader.h"
#include "VESKTools/HException.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HItems.h"

using namespace workflow_test;

namespace {

// Sends whole form files through the import and checks both the answers and the form that results.
// Import begins a form and hands over its records one by one until one answers non-zero, so an
// Outcome tells what stopped the import and where. The import remembers its form and format
// between these calls, which makes the order matter: begin first, then the header, the form, the
// route and the items. A form whose import stopped halfway stays in the store and can still be
// inspected.
struct Outcome {
    int32_t code = 0;
    size_t records = 0;  // records handed over, the failing one included
};

// Import sets m_form, and Form, Item and Step look the form up by that ID on every call, so they
// show its present state.
class WorkFlowFormImportTest : public WorkFlowTest {
protected:
    void SetUp() override {
        WorkFlowTest::SetUp();
        m_requester = AddUser("requester");
        m_a = AddUser("A");
        m_b = AddUser("B");
        Login(m_requester);
    }
    void TearDown() override {
        // The import in progress is not a member of the fixture. Without the reset it would live
        // on into the next test.
        ResetWorkFlowFormImport();
        WorkFlowTest::TearDown();
    }
    using Records = std::vector<std::unique_ptr<HStringList>>;
    // The records of files that Python's csv module writes, one file per
    // set of rows (a Python literal; "{a}" and "{b}" stand for the users'
    // IDs), all in one run of python3.
    std::vector<Records> PythonCsv(const std::vector<std::string>& rowSets) {
        std::ofstream script(m_dir + "/write.py");
        script << "import csv,sys\nsets = [\n";
        for (std::string rows : rowSets) {
            for (auto [mark, id] : {std::pair{"{a}", m_a}, std::pair{"{b}", m_b}}) {
                // Repeats until the mark is gone from the text. Both marks are three characters
                // long, hence the 3 below, and the digits put in contain no mark, so the loop
                // ends.
                for (size_t at; (at = rows.find(mark)) != std::string::npos;) {
                    rows.replace(at, 3, std::to_string(id));
                }
            }
            script << rows << ",\n";
        }
        // newline='' leaves the line ends to the csv module; otherwise Python's text layer could
        // translate them again.
        script << "]\nfor n, rows in enumerate(sets):\n"
                  "    with open('%s/form%d.csv' % (sys.argv[1], n), 'w', newline='') as f:\n"
                  "        csv.writer(f).writerows(rows)\n";
        // Closes the script so that its text is on disk before python3 reads it.
        script.close();
        RunCommand("python3 '" + m_dir + "/write.py' '" + m_dir + "'");
        std::vector<Records> files;
        for (size_t n = 0; n < rowSets.size(); ++n) {
            const std::string path = m_dir + "/form" + std::to_string(n) + ".csv";
            HCSVReader reader(path.c_str(), HFile::ModeRead);
            Records records;
            for (;;) {
                // Each record gets a list of its own because the records are kept until the
                // import, long after the reader is gone.
                auto fields = std::make_unique<HStringList>();
                if (!reader.ReadRecord(fields.get())) break;
                records.push_back(std::move(fields));
            }
            files.push_back(std::move(records));
        }
        return files;
    }
    // Begins an import and hands over the records until the first non-zero
    // answer.
    Outcome Import(const Records& records) {
        EXPECT_FALSE(records.empty());
        m_form = BeginWorkFlowFormImport();
        Outcome outcome;
        for (const auto& record : records) {
            ++outcome.records;
            outcome.code = ImportWorkFlowFormRecord(*record);
            if (outcome.code != 0) break;
        }
        return outcome;
    }
    // Starts python3 for this one file. Tests with many cases call PythonCsv once with all of them
    // instead.
    Outcome Import(const std::string& rows) { return Import(PythonCsv({rows})[0]); }
    HObject* Form() { return AsCollection(GetWorkFlowForms())->Lookup(m_form); }
    HObject* Item(int index) { return ElementAt(Form(), "Items", index); }
    HObject* Step(int index) { return ElementAt(Form(), "Titles", index); }
    // Commits and closes the store (it is locked while open), then decodes
    // the form from the file.
    std::string Decoded() {
        CommitRun();
        EXPECT_EQ(db.Close(), 1);
        // The store is closed by now, so this has to be a test's last look at the form.
        return RunCommand("python3 '" + Source() + "/tests/QorinObject/WorkFlow/forms_reader.py' '" +
                          m_path + "' " + std::to_string(m_form));
    }
    std::string U(uint32_t id) { return std::to_string(id); }

    uint32_t m_requester = 0, m_a = 0, m_b = 0;
    uint32_t m_form = 0;
};

TEST_F(WorkFlowFormImportTest, FormatFiveBuildsFormRouteAndItems) {
    REQUIRE_COMPONENT(test_components::PythonHas("csv,sqlite3"), "python3 with csv and sqlite3");
    // The form record names this folder, and the importing user is one of its managers, so the
    // form is placed in it.
    HTarget* managed = NewFolder({m_requester});
    managed->SetValue("Name", HValue("Managed"));
    // The import is meant to stop at the Choice row, the 21st record: it announces 3 options and
    // holds two. The row after it is never handed over.
    const Outcome outcome = Import(R"([
        ['Brenla Qorin WorkFlow', '', ''],
        ['Leave', 'Managed', 'explain', 'detail', '7', '2026/1/2 9:30', '8', '2026/1/3 bad'],
        ['Subject default', 'comment', 'x'],
        ['First', '0', '{a}', '999', '0', ''],
        ['Decide', '2', '{b}'],
        ['After', '0', '{a}'],
        ['Again', '2', '{b}'],
        ['Par', '1', '{a}'],
        ['Conf', '3', '{a}'],
        ['[Items]', '', ''],
        ['1', 'Title', 'String', '0', 'def', 'c', '1', '', ''],
        ['2', 'Wide', 'String', '150'],
        ['3', 'Days', 'Number', '12.000', 'd', '1'],
        ['4', 'Rate', 'Number', '1.50'],
        ['5', 'Bad', 'Number', 'abc'],
        ['6', 'Total', 'Calculation', 'yen', '', '7', 'c', 'Sum', '3', '3', '4', '9'],
        ['9', 'Later', 'Number', '1'],
        ['10', 'Op', 'Calculation', '', '', '1', '', 'operation', '3', '', '*', '', '2.5'],
        ['11', 'When', 'Date', '', 'c'],
        ['12', 'Pick', 'Select', '2', 'x', 'y', 'x', '', '1'],
        ['13', 'Choice', 'Radio', '3', 'p', 'q'],
        ['14', 'Never', 'String']])");
    EXPECT_EQ(outcome.code, kWorkFlowImportShortRecord);
    EXPECT_EQ(outcome.records, 21u);
    HObject* form = Form();
    EXPECT_STREQ(form->GetValue("Detail").GetText(), "detail");
    EXPECT_EQ(form->GetValue("MakeUID").GetInt(), 7);
    EXPECT_EQ(form->GetValue("RenewUID").GetInt(), 8);
    // The expected time is built from the same parts as '2026/1/2 9:30', with 0 for the seconds
    // that the text leaves out.
    int32_t stamp = 0;
    ASSERT_EQ(HMakeTime(stamp, 2026, 1, 2, 9, 30, 0), 1);
    EXPECT_EQ(form->GetValue("MakeTime").GetType(), HValue::TYPE_TIMESTAMP);
    EXPECT_EQ(form->GetValue("MakeTime").GetInt(), stamp);
    // The text '2026/1/3 bad' is no time. It leaves the value empty and does not stop the import.
    EXPECT_TRUE(form->GetValue("TimeStamp").IsEmpty());
    EXPECT_EQ(static_cast<HTarget*>(form)->GetRelation("Folder"), managed);
    EXPECT_EQ(form->GetValue("SubjectNecessary").GetInt(), 1);
    // Item values by the type table.
    EXPECT_EQ(Item(0)->GetValue("Size").GetInt(), 20);
    EXPECT_EQ(Item(0)->GetValue("Necessary").GetInt(), 1);
    EXPECT_TRUE(Item(0)->GetValue("Follow").IsEmpty());
    EXPECT_TRUE(Item(0)->GetValue("Separator").IsEmpty());
    // The 150 given for Wide is not taken over; like the 0 of Title it ends up as 20.
    EXPECT_EQ(Item(1)->GetValue("Size").GetInt(), 20);
    // The number's text decides the stored type: '12.000' has no fraction and becomes the integer
    // 12, '1.50' becomes a real, and 'abc' leaves no default.
    EXPECT_EQ(Item(2)->GetValue("Default").GetType(), HValue::TYPE_INT);
    EXPECT_EQ(Item(2)->GetValue("Default").GetInt(), 12);
    EXPECT_EQ(Item(3)->GetValue("Default").GetType(), HValue::TYPE_REAL);
    EXPECT_DOUBLE_EQ(Item(3)->GetValue("Default").GetReal(), 1.5);
    EXPECT_TRUE(Item(4)->GetValue("Default").IsEmpty());
    HObject* total = Item(5);
    // Total asks for 7 decimals and gets 0, while the 1 that Op asks for below is kept.
    EXPECT_EQ(total->GetValue("Decimal").GetInt(), 0);
    // After the count of 3 come the terms 3, 4 and 9, which are item numbers of the file. They are
    // turned into the IDs of the stored items; number 9 appears only after Total, so it cannot be
    // resolved yet and becomes 0.
    EXPECT_EQ(Ints(total->GetObject("SumTerms")),
              (std::vector<int32_t>{static_cast<int32_t>(Item(2)->GetOID()),
                                    static_cast<int32_t>(Item(3)->GetOID()), 0}));
    HObject* op = Item(7);
    EXPECT_STREQ(op->GetValue("CalcType").GetText(), "operation");
    EXPECT_EQ(op->GetValue("Decimal").GetInt(), 1);
    // Operand '3' is again the file's number for Days. The second operand is a plain number, so
    // Operand2 stays empty and Number2 holds 2.5.
    EXPECT_EQ(op->GetValue("Operand1").GetDWord(), Item(2)->GetOID());
    EXPECT_TRUE(op->GetValue("Operand2").IsEmpty());
    EXPECT_DOUBLE_EQ(op->GetValue("Number2").GetReal(), 2.5);
    // The date field of When is empty, and that is stored as the current date mark.
    EXPECT_EQ(Item(8)->GetValue("Current").GetInt(), 1);
    // Pick announces 2 options, x and y. The fields after them are the default x, an empty comment
    // and the necessary mark, so their place depends on the count.
    EXPECT_EQ(Item(9)->GetValue("Necessary").GetInt(), 1);
    EXPECT_STREQ(Item(9)->GetValue("Default").GetText(), "x");
    // The short Select-like item was appended before its options ran out.
    EXPECT_EQ(AsCollection(form->GetObject("Items"))->GetCount(), 11);
    // Each step shows its name, two numbers, the second being the decision mark, and its members.
    // Kind 2 makes a decision just once: Decide gets the mark, while Again comes out as a plain
    // step. The serial step After, behind the decision, becomes 4, as does kind 3 of Conf; Par
    // keeps its 1. In First, 999 is no user and is dropped, and 0 stays as an omitted handler.
    EXPECT_EQ(Decoded(),
              "form Leave items String:Title String:Wide Number:Days Number:Rate Number:Bad "
              "Calculation:Total Number:Later Calculation:Op Date:When Select:Pick Radio:Choice "
              "route First/0/0:" + U(m_a) + ",0 Decide/0/1:" + U(m_b) + " After/4/0:" + U(m_a) +
              " Again/0/0:" + U(m_b) + " Par/1/0:" + U(m_a) + " Conf/4/0:" + U(m_a) + "\n");
}

TEST_F(WorkFlowFormImportTest, FormatFourAndTheImportedFormSendsARequest) {
    REQUIRE_COMPONENT(test_components::PythonHas("csv,sqlite3"), "python3 with csv and sqlite3");
    // Managed by A and not by the importing user.
    NewFolder({m_a})->SetValue("Name", HValue("Theirs"));
    // The first record has no mark but seven fields, which makes it format 4. It is then itself
    // the form record, the next one holds the whole route as pairs of step name and handler, and
    // items follow without an "[Items]" line.
    const Outcome outcome = Import(R"([
        ['Trip', 'Theirs', 'explain', '3', '2026/2/1 8:00:30', '', ''],
        ['Check', '{a}', '', '9', 'Decide', '{b}'],
        ['', 'Reason', 'Text', '40', '5', 'why', '', '1'],
        ['7', 'Cost', 'Number', '100'],
        ['8', 'Sum', 'Calculation', 'yen', '1', 'c', 'Sum', '1', '7'],
        ['', 'Pick', 'Select', '1', 'x', 'comment', '1']])");
    EXPECT_EQ(outcome.code, 0);
    HObject* form = Form();
    // A folder the importing user does not manage does not take the form.
    EXPECT_EQ(static_cast<HTarget*>(form)->GetRelation("Folder"), nullptr);
    EXPECT_TRUE(form->GetValue("Detail").IsEmpty());
    EXPECT_EQ(Item(0)->GetValue("Cols").GetInt(), 40);
    EXPECT_EQ(Item(2)->GetValue("Decimal").GetType(), HValue::TYPE_INT);
    EXPECT_EQ(Item(2)->GetValue("Decimal").GetInt(), 0);
    // The single term 7 is the number that Cost carries in the file, not its position in the list.
    EXPECT_EQ(Ints(Item(2)->GetObject("SumTerms")),
              std::vector<int32_t>{static_cast<int32_t>(Item(1)->GetOID())});
    // Format 4 has no Select default: "comment" is the comment.
    EXPECT_STREQ(Item(3)->GetValue("Comment").GetText(), "comment");
    EXPECT_EQ(Item(3)->GetValue("Necessary").GetInt(), 1);
    // The imported form works: a request drafted from it is sent to the
    // first step's handler.
    Login(m_requester);
    // Starts from empty arguments, so the draft gets just the form's ID and a subject.
    GetCGIArgs().RemoveAll();
    GetCGIArgs().Add("ID")->value.SetInt(static_cast<int32_t>(m_form));
    GetCGIArgs().Add("Subject")->value.SetText("trip to Osaka");
    StartDraftFromForm(GetCGIArgs());
    ASSERT_NE(FindDraftRequest(), nullptr);
    // Takes the login user's draft, so it has to follow StartDraftFromForm in the same login.
    SendWork();
    HCollection* works = AsCollection(GetWorkCollection());
    ASSERT_EQ(works->GetCount(), 1);
    HObject* work = works->GetIterator()->GetNext();
    EXPECT_STREQ(work->GetValue("Status").GetText(), "WorkSend");
    // The handler came from the CSV file as a default of the form, went into the draft and must
    // now be in the sent work.
    EXPECT_EQ(MemberAt(StepAt(work, 0), 0)->GetValue("UID").GetDWord(), m_a);
    EXPECT_EQ(StepAt(work, 1)->GetValue("Decision").GetInt(), 1);
    // The route: a pair with an empty name is skipped; the last step decides.
    EXPECT_EQ(Decoded(), "form Trip items Text:Reason Number:Cost Calculation:Sum Select:Pick route "
                         "Check/0/0:" + U(m_a) + " Decide/0/1:" + U(m_b) + "\n");
}

// The first record decides the format; "Current" is a field of format 6
// only, so the Date item tells the formats apart.
TEST_F(WorkFlowFormImportTest, HeaderSelectsTheFormat) {
    REQUIRE_COMPONENT(test_components::PythonHas("csv"), "python3 with csv");
    struct Case {
        const char* header;
        int32_t code;  // of the Date item record
        int32_t current;
    };
    // The Date item has '1' in its fourth field. The first header reads it as the "Current" mark.
    // The next three read it as a date and answer 10401, which still proves that the header was
    // accepted, even with other text around the mark. The leading space in the last one spoils the
    // mark, and a single field is no format 4 header either. A current of -1 means that nothing is
    // compared.
    const Case cases[] = {
        {"'Brenla Tamvik WorkFlow 6.5'", 0, 1},
        {"'Brenla Tamvik WorkFlow 6'", 10401, -1},
        {"'Brenla Qorin WorkFlow'", 10401, -1},
        {"'x Brenla Tamvik WorkFlow 6.5.1'", 10401, -1},
        {"' Brenla Qorin WorkFlow'", kWorkFlowImportFormat, -1},
    };
    std::vector<std::string> files;
    for (const Case& c : cases) {
        files.push_back(std::string("[[") + c.header +
                        "], ['F'], ['S'], ['[Items]'], ['1', 'D', 'Date', '1', '']]");
    }
    // All files come from one run of python3; the records keep the order of the cases.
    const std::vector<Records> records = PythonCsv(files);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.header);
        const Outcome outcome = Import(records[i]);
        EXPECT_EQ(outcome.code, c.code);
        if (c.current >= 0) {
            EXPECT_EQ(Item(0)->GetValue("Current").GetInt(), c.current);
        }
    }
}

TEST_F(WorkFlowFormImportTest, BadRecordsAnswerCodes) {
    REQUIRE_COMPONENT(test_components::PythonHas("csv"), "python3 with csv");
    struct Case {
        const char* rows;
        int32_t code;
        size_t records;
    };
    // The number of records tells apart cases that share a code: 10204 comes from an empty form
    // name at record 2, an empty step name at record 4 and an empty item name at record 5. The Sum
    // that is too short announces 4 terms and holds one.
    const Case cases[] = {
        // Neither a mark nor seven fields.
        {"[['F', 'x']]", kWorkFlowImportFormat, 1},
        {"[['Brenla Qorin WorkFlow'], [''], ['S']]", 10204, 2},
        {"[['Brenla Qorin WorkFlow'], ['F'], ['S'], ['', '1']]", 10204, 4},
        {"[['Brenla Qorin WorkFlow'], ['F'], ['S'], ['[Items]'], ['1', 'x']]", kWorkFlowImportFormat, 5},
        {"[['Brenla Qorin WorkFlow'], ['F'], ['S'], ['[Items]'], ['1', 'x', 'Memo']]", kWorkFlowImportItemType, 5},
        {"[['Brenla Qorin WorkFlow'], ['F'], ['S'], ['[Items]'], ['1', '', 'Text']]", 10204, 5},
        {"[['Brenla Qorin WorkFlow'], ['F'], ['S'], ['[Items]'], ['1', 'C', 'Calculation', '', '', '', '', 'Avg']]",
         kWorkFlowImportFormat, 5},
        {"[['Brenla Qorin WorkFlow'], ['F'], ['S'], ['[Items]'], ['1', 'C', 'Calculation', '', '', '', '', 'Sum', '4', '1']]",
         kWorkFlowImportShortRecord, 5},
        {"[['Brenla Qorin WorkFlow'], ['F'], ['S'], ['[Items]'], ['1', 'D', 'Date', '2026/13/1']]", 10401, 5},
        // "[Items]" with a further field is a step named "[Items]".
        {"[['Brenla Qorin WorkFlow'], ['F'], ['S'], ['[Items]', 'x'], ['1', 'x', 'Text']]", 0, 5},
        // A marked header with further fields: format 4's route record next.
        {"[['Brenla Qorin WorkFlow', 'x'], ['Step', '{a}'], ['1', 'T', 'Text']]", 0, 3},
    };
    std::vector<std::string> files;
    for (const Case& c : cases) files.push_back(c.rows);
    // A header alone, for the check after the loop. It has no entry in cases, so the loop does not
    // reach it.
    files.push_back("[['Brenla Qorin WorkFlow']]");
    const std::vector<Records> records = PythonCsv(files);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].rows);
        const Outcome outcome = Import(records[i]);
        EXPECT_EQ(outcome.code, cases[i].code);
        EXPECT_EQ(outcome.records, cases[i].records);
    }
    // A record without fields is a caller's error.
    HStringList none;
    // This one is thrown, where the bad records above are answered with a code.
    EXPECT_THROW(ImportWorkFlowFormRecord(none), HMemoryException);
    // The form being filled is gone.
    Import(records.back());
    // Takes the form out of the store while the import still remembers its ID, so the next record
    // finds nothing to fill.
    AsCollection(GetWorkFlowForms())->RemoveByOID(m_form);
    HStringList form;
    form.AddTailChars("F");
    EXPECT_EQ(ImportWorkFlowFormRecord(form), 502);
    // Without an import begun in this request, nothing continues.
    ResetWorkFlowFormImport();
    EXPECT_EQ(ImportWorkFlowFormRecord(form), kWorkFlowImportFormat);
}

TEST_F(WorkFlowFormImportTest, OnlyWorkFlowManagersImport) {
    REQUIRE_COMPONENT(test_components::PythonHas("csv"), "python3 with csv");
    // Begun and given its header while the user may still do so.
    Import("[['Brenla Qorin WorkFlow']]");
    // From here on managers' rights count, and the requester has none. As the import is already
    // open, the refusal below shows that each record is checked and not just the beginning.
    Root()->SetInt("Authorize", 1);
    Web(true);
    HStringList form;
    form.AddTailChars("F");
    EXPECT_EQ(ImportWorkFlowFormRecord(form), kWorkFlowNotAllowed);
    // The refused record must not have changed the form.
    EXPECT_TRUE(Form()->GetValue("Name").IsEmpty());
    EXPECT_EQ(CodeOf([] { BeginWorkFlowFormImport(); }), kWorkFlowNotAllowed);
    Login(0);
    // Without a login the answer is the login code and not the missing right.
    EXPECT_EQ(CodeOf([] { BeginWorkFlowFormImport(); }), 10102);
    Web(false);
}

}  // namespace
