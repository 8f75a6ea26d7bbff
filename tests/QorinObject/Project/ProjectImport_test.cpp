// Project import records: a file written by Python's csv module, split into
// records by the project's CSV reader and imported one record at a time
// with the request's "PID", "New" and "Off"; the stored tree read back from
// the file with Python's sqlite3 and the stored-record decoder.

#include "QorinObject/Project/HProjectImport.h"

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ProjectTestSupport.h"
#include "VESKTools/HCSVReader.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HItems.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"

namespace {

using namespace project_test;

// Users 0, 1 and 2 are members and user 3 is left out on purpose, since both tests need someone
// outside the project. SetUp does not call NextRun, so its login still holds when a test begins.
class ProjectImportTest : public ProjectTest {
protected:
    void SetUp() override {
        ProjectTest::SetUp();
        Login(0);
        m_pid = MakeProject("P", {0, 1, 2}, 0);
    }
    // The records Python's csv module writes from the rows (a Python
    // literal), read back with the project's CSV reader.
    std::vector<std::unique_ptr<HStringList>> PythonCsv(const std::string& rows) {
        const std::string path = DataDirectory() + "/import.csv";
        // The stream is a temporary that closes at the end of this statement. The script is
        // therefore completely on disk before RunCommand starts Python; a named stream would have
        // to be closed first.
        std::ofstream(DataDirectory() + "/write.py")
            << "import csv,sys\nrows = " << rows
            << "\nwith open(sys.argv[1], 'w', newline='') as f:\n    csv.writer(f).writerows(rows)\n";
        RunCommand("python3 '" + DataDirectory() + "/write.py' '" + path + "'");
        std::vector<std::unique_ptr<HStringList>> records;
        HCSVReader reader(path.c_str(), HFile::ModeRead);
        for (;;) {
            // Each record gets its own list, because the records are kept and used later. The list
            // made for the read that finds no further record is dropped.
            auto fields = std::make_unique<HStringList>();
            if (!reader.ReadRecord(fields.get())) break;
            records.push_back(std::move(fields));
        }
        return records;
    }
    int32_t Import(const HStringList& record, bool withNew, bool off) {
        HCGIArgs& args = GetCGIArgs();
        // The argument list is shared by the whole process, so it is emptied first; otherwise
        // "New" or "Off" from the previous record would still be there. A flag that is off is
        // passed as an empty text and not left out.
        args.RemoveAll();
        args.Add("PID")->value.SetInt(static_cast<int32_t>(m_pid));
        args.Add("New")->value.SetText(withNew ? "1" : "");
        args.Add("Off")->value.SetText(off ? "1" : "");
        return ImportProjectRecord(record, &args);
    }
    HObject* Project() { return GetProject(m_pid, false); }
    HObject* Theme(const char* name, HObject* parent = nullptr) {
        // Themes are looked up by the ID of their direct parent, and the project itself is the
        // parent of the top ones. Without a parent argument the search therefore covers the top
        // level and misses "Sub", which lies under "T".
        return FindProjectTheme(m_pid, (parent == nullptr ? Project() : parent)->GetOID(), name);
    }
    std::vector<std::string> Dump() {
        std::vector<std::string> lines;
        // Python reads the stored file itself, so the result does not depend on objects in memory.
        // Call NextRun first, as the test does, so that the changes are in the file.
        std::istringstream out(RunPython("project_store_reader.py", "'" + ProjectPath() + "'"));
        for (std::string line; std::getline(out, line);) lines.push_back(line);
        return lines;
    }
    static int Count(const std::vector<std::string>& lines, const std::string& part) {
        int n = 0;
        // Counts lines that contain the part, not its occurrences. A part that stops before the
        // value, such as "ProjectTheme prop Name text:", therefore counts the themes of any name.
        for (const std::string& line : lines) n += line.find(part) != std::string::npos ? 1 : 0;
        return n;
    }

    uint32_t m_pid = 0;
};

TEST_F(ProjectImportTest, RecordsOfEveryKindAndTheirEdgeCases) {
    REQUIRE_COMPONENT(test_components::PythonHas("csv,sqlite3"), "python3 with csv and sqlite3");
    // Goes into the "Sub" row as the leader's ID, next to an empty leader name.
    const std::string hanako = std::to_string(UserID(1));
    struct Case {
        bool withNew;
        bool off;
        int32_t code;
        // May be null, when the returned code says enough.
        std::function<void()> check;  // after the record, in memory
    };
    // Rows and cases below are paired by position, so a new row needs a case at the same place.
    // The order matters too, since later records build on "T" and on the items made earlier. The
    // string is raw in C++, but Python still reads its two backslashes as one, so 'P\\T' arrives
    // as the path P\T.
    const auto records = PythonCsv(R"([
        ['Theme', 'T', 'P', '2010/1/1', '2010/3/1', 'Hanako', ''],
        ['Theme', 'T2', 'p', '2010/1/1', '2010/3/1', 'Taro', ''],
        ['Theme', 'Sub', 'P \\T', '2010/1/1', '2010/2/1', '', ')" + hanako + R"(', 'memo'],
        ['Theme', 'X', 'P\\ T', '2010/1/1', '2010/2/1', 'Taro', ''],
        ['Item', 'Cost', 'Text', '10'],
        ['Item', 'Note', 'String', '20'],
        ['task', 'Do', 'P\\T', '2010/1/5', '2010/1/20', '', '', 'memo', 'v1'],
        ['Task', 'Do', 'P\\T', '2010/1/6', '2010/1/21', '', '', 'memo2', 'w1', 'w2', '1', 'Jiro', ''],
        ['Task', 'Other', 'P\\T', '2010/1/6', '2010/1/21', '', '', '', '', '', '1', 'Saburo', ''],
        ['Task', 'Loud', 'P\\T', '2010/1/6', '2010/1/21', '', '', '', '', '', '1', 'Jiro', ''],
        ['Task', 'Quiet', 'P\\T', '2010/1/6', '2010/1/21', '', '', '', '', '', '1', 'Jiro', ''],
        ['Task', 'Late', 'P\\T', '2010/1/6', '2010/1/21', '2010/2/30'],
        ['Milestone', '2010/5/1', 'M1'],
        ['Milestone', '2010/5/1', 'M1'],
        ['Project', 'P2', '2010/1/1', '2010/12/31', 'yes', '', '', 'Taro', ''],
        ['Bogus'],
        [''],
        ['Theme', 'T3', 'P', '2010/13/1', '2010/2/1', 'Taro', ''],
        ['Theme', 'T3'],
        ['Theme', 'T4', 'P', '2010/1/1', '2010/2/1', 'Nobody', ''],
        ['Project', 'P', '2010/1/1', '2010/12/31', '', '', 'project memo', 'Taro', '', '1', 'Saburo', '']])");
    // Filled by the check of the "Cost" record and used again after the loop, which is why the
    // checks capture by reference.
    HObject* cost = nullptr;
    const Case cases[] = {
        {false, false, 0, [&] { EXPECT_EQ(Theme("T")->GetValue("LID").GetDWord(), UserID(1)); }},
        // The project's name in another case.
        {false, false, 16212, [&] { EXPECT_EQ(Theme("T2"), nullptr); }},
        // The blank before "\" goes; the leader named by ID alone.
        {false, false, 0, [&] { EXPECT_NE(Theme("Sub", Theme("T")), nullptr); }},
        // The blank after "\" stays: no theme " T".
        {false, false, 16212, [&] { EXPECT_EQ(Theme("X"), nullptr); }},
        {true, false, 0, [&] {
             // "Cost" is the first item definition, so it is the head of the list. The record
             // gives just one number, 10, and "Rows" still becomes 1.
             cost = Coll(GetProjectItems(m_pid))->GetHead();
             EXPECT_EQ(cost->GetValue("Rows").GetInt(), 1);
         }},
        {true, false, 0, nullptr},
        // "task" in small letters; one value for two definitions; no members.
        {false, false, 0, [&] {
             HObject* task = FindProjectTask(m_pid, Theme("T")->GetOID(), "Do");
             ASSERT_NE(task, nullptr);
             EXPECT_TRUE(IDsOf(Tgt(task)->GetRelation("Members")).empty());
         }},
        // The same task again is changed, not added.
        {false, false, 0, [&] {
             HObject* task = FindProjectTask(m_pid, Theme("T")->GetOID(), "Do");
             // The first "Do" record set 5 January and no members; the second brings 6 January and
             // Jiro. Day 6 and one member show that the existing task was updated.
             EXPECT_EQ(task->GetValue("SetDate").GetDate().day, 6);
             EXPECT_EQ(IDsOf(Tgt(task)->GetRelation("Members")).size(), 1u);
         }},
        // Saburo is no member of the project.
        {false, false, 16211, nullptr},
        {false, false, 0, [&] {
             // "Loud" and "Quiet" differ in nothing but their name and the "Off" argument. With
             // "Off" empty Jiro, who is user 2, is notified of the new task; with "Off" set he is
             // not.
             const uint32_t task = FindProjectTask(m_pid, Theme("T")->GetOID(), "Loud")->GetOID();
             EXPECT_TRUE(IsTaskNotified(m_pid, task, UserID(2)));
         }},
        {false, true, 0, [&] {
             const uint32_t task = FindProjectTask(m_pid, Theme("T")->GetOID(), "Quiet")->GetOID();
             EXPECT_FALSE(IsTaskNotified(m_pid, task, UserID(2)));
         }},
        {false, false, 10401, [&] { EXPECT_EQ(FindProjectTask(m_pid, Theme("T")->GetOID(), "Late"), nullptr); }},
        // Without "New" a milestone is skipped.
        {false, false, 0, [&] { EXPECT_EQ(Project()->GetObject("Milestone"), nullptr); }},
        {true, false, 0, [&] {
             // The same milestone row was imported just before without "New" and left nothing, so
             // this entry comes from the second record.
             EXPECT_NE(AsMap(Project()->GetObject("Milestone"))->Lookup(HValue(HDate(2010, 5, 1))), nullptr);
         }},
        // Private while private projects are off: nothing changes.
        {false, false, 16213, [&] { EXPECT_STREQ(Project()->GetValue("Name").GetText(), "P"); }},
        {false, false, 16209, nullptr},
        {false, false, 0, nullptr},
        {false, false, 10401, nullptr},
        {false, false, 10204, nullptr},
        {false, false, 16211, nullptr},
        // Project members are not tested for membership: Saburo joins.
        {false, false, 0, [&] { EXPECT_TRUE(IsProjectMember(m_pid, UserID(3))); }},
    };
    // The loop below uses one index for both lists, so a difference in length has to stop the test
    // here.
    ASSERT_EQ(records.size(), std::size(cases));
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i + 1));
        EXPECT_EQ(Import(*records[i], cases[i].withNew, cases[i].off), cases[i].code);
        if (cases[i].check) cases[i].check();
    }
    // The ID is taken before NextRun, so the pointer is not used after it. If the item was never
    // made, 0 stands in and the count further down fails instead of the test crashing.
    const uint32_t costID = cost == nullptr ? 0 : cost->GetOID();
    NextRun();
    const std::vector<std::string> dump = Dump();
    EXPECT_EQ(Count(dump, "ProjectTask prop Name text:Do"), 1);
    EXPECT_EQ(Count(dump, "ProjectTheme prop Name text:Sub"), 1);
    // Two names, "T" and "Sub": the refused T2, X, T3 and T4 must leave no trace in the file.
    EXPECT_EQ(Count(dump, "ProjectTheme prop Name text:"), 2);
    // Task values are stored under the ID of their item definition. The second "Do" record
    // replaced v1 by w1.
    EXPECT_EQ(Count(dump, "ProjectTask item " + std::to_string(costID) + " text:w1"), 1);
    EXPECT_EQ(Count(dump, "prop Memo text:project memo"), 1);
}

TEST_F(ProjectImportTest, ArgumentsAndRights) {
    HStringList record;
    record.AddTailChars("Milestone");
    record.AddTailChars("2010/5/1");
    record.AddTailChars("M");
    // Missing arguments, or arguments without "PID", are answered by a return value of -1. Missing
    // rights are raised as an exception, which is why the call further down needs CodeOf.
    EXPECT_EQ(ImportProjectRecord(record, nullptr), -1);
    HCGIArgs& args = GetCGIArgs();
    args.RemoveAll();
    args.Add("New")->value.SetText("1");
    EXPECT_EQ(ImportProjectRecord(record, &args), -1);
    args.Add("PID")->value.SetInt(static_cast<int32_t>(m_pid));
    // On the web road only a user who may change the project imports.
    Web(true);
    // User 3 is no member of the project. The refusal must come before anything is written, hence
    // the check that there is still no "Milestone" child.
    Login(3);
    EXPECT_EQ(CodeOf([&] { ImportProjectRecord(record, &args); }), 10103);
    EXPECT_EQ(Project()->GetObject("Milestone"), nullptr);
    Login(0);
    // Same record and same arguments as in the refused call; just the login differs.
    EXPECT_EQ(ImportProjectRecord(record, &args), 0);
    EXPECT_NE(Project()->GetObject("Milestone"), nullptr);
    Web(false);
}

}  // namespace
