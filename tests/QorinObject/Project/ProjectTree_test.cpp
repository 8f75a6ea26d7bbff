// Themes, tasks and item definitions through the operations: the parent's
// range, parents that cannot be used, copies, moves, the start/finish table
// with its notices, member changes and item definitions.

#include <gtest/gtest.h>

#include <sstream>

#include "ProjectTestSupport.h"
#include "QorinObject/Project/HProjectTree.h"
#include "QorinObject/Project/HProjectView.h"
#include "system/HQorinException.h"

namespace {

using namespace project_test;

// The parts are passed on unchecked here, so D(2026, 2, 30) can be built and handed to an
// operation; the rows that expect 10401 for an invalid day depend on that.
HDate D(int y, int m, int d) { return HDate(y, m, d); }

// Users: 0 login user and project leader, 1 and 2 members, 3 theme leader.
class ProjectTreeTest : public ProjectTest {
protected:
    // The project is made in a run of its own, closed by NextRun, so a test begins with a project
    // that already exists. Login and SetToday follow NextRun again because the operations work for
    // the login user and compare with today.
    void SetUp() override {
        ProjectTest::SetUp();
        Login(0);
        SetToday(2026, 5, 10);
        m_pid = MakeProject("P", {0, 1, 2, 3}, 0, D(2026, 1, 1), D(2026, 12, 31));
        m_root = GetProject(m_pid, false)->GetOID();
        NextRun();
        Login(0);
        SetToday(2026, 5, 10);
    }
    // The project is looked up at each call and the fixture keeps IDs rather than pointers, so
    // Project, Theme and Task can be used again after NextRun or AbortRun.
    HObject* Project() { return GetProject(m_pid, false); }
    // Gives null for an ID that is no longer in the set, which the deletion checks use. Callers
    // that go straight on to GetValue must pass the ID of an existing theme.
    HObject* Theme(uint32_t id) { return Coll(Project()->GetObject("ThemeSet"))->Lookup(id); }
    HObject* Task(uint32_t id) { return Coll(Project()->GetObject("TaskSet"))->Lookup(id); }
    // Refills the one shared bag and returns a reference to it, so a second call wipes what an
    // earlier reference showed, added "Members" included. Use the result up before calling again,
    // or build a separate HProperties. The leader is user 3 unless another is given.
    HProperties& Values(const char* name, uint32_t pos, size_t leader = 3) {
        m_values.RemoveAll();
        Put(m_values, "Name", name);
        PutInt(m_values, "Pos", pos);
        PutInt(m_values, "LID", UserID(leader));
        Put(m_values, "Memo", "memo");
        return m_values;
    }
    // Returns the task IDs in the order of the stored list, which the member test expects to be
    // newest first.
    std::vector<int32_t> Notified(size_t user) {
        return IntsOf(GetProjectUser(Project(), UserID(user))->GetObject("TaskNotified"));
    }
    uint32_t m_pid = 0;
    // The object ID of the project's record. As "Pos" it means the top level of the project; m_pid
    // in its place is refused with 501.
    uint32_t m_root = 0;
    HProperties m_values;
};

// Each row is tried both as a task and as a theme below the same parent, which runs from 1 to 31
// March, and both must give the same code.
TEST_F(ProjectTreeTest, ChildrenStayWithinTheirParentsDays) {
    const uint32_t theme = AddProjectTheme(m_pid, Values("T", m_root), D(2026, 3, 1), D(2026, 3, 31));
    // The leader given by ID in "LID" is readable as a name in "Leader", while "UID" holds the
    // login user who added the theme. Users 3 and 0 differ, so the two cannot be mixed up
    // unnoticed.
    EXPECT_STREQ(Theme(theme)->GetValue("Leader").GetText(), "Saburo");
    EXPECT_EQ(Theme(theme)->GetValue("UID").GetInt(), static_cast<int32_t>(UserID(0)));
    // The parent theme must outlast the AbortRun at the end of each row, so its run is closed
    // before the table starts.
    NextRun();
    Login(0);
    SetToday(2026, 5, 10);
    // Code 0 means that nothing was thrown. 28 February and 1 April each lie one day outside the
    // parent and give 16203. 10 to 9 March lies inside but runs backwards, so 10401. 30 February
    // also gives 10401, although it comes before 1 March: the validity of the days is tested
    // before the parent's range.
    const struct {
        HDate first, last;
        int32_t code;
    } cases[] = {
        {D(2026, 3, 1), D(2026, 3, 31), 0},      {D(2026, 2, 28), D(2026, 3, 31), 16203},
        {D(2026, 3, 1), D(2026, 4, 1), 16203},   {D(2026, 3, 10), D(2026, 3, 9), 10401},
        {D(2026, 2, 30), D(2026, 3, 9), 10401},  {D(2026, 3, 5), D(2026, 3, 6), 0},
    };
    for (const auto& c : cases) {
        // Two separate try blocks, so that a refused task does not keep the theme of the same row
        // from being tried.
        int32_t taskCode = 0, themeCode = 0;
        try {
            AddProjectTask(m_pid, Values("K", theme), c.first, c.last, true);
        } catch (const HServerException& e) {
            taskCode = e.GetCode();
        }
        try {
            AddProjectTheme(m_pid, Values("S", theme), c.first, c.last);
        } catch (const HServerException& e) {
            themeCode = e.GetCode();
        }
        EXPECT_EQ(taskCode, c.code) << c.first.month << "/" << c.first.day;
        EXPECT_EQ(themeCode, c.code) << c.first.month << "/" << c.first.day;
        // Drops what the row added, so the next row meets the same tree. The login and the date
        // have to be given again afterwards.
        AbortRun();
        Login(0);
        SetToday(2026, 5, 10);
    }
    // "Pos" naming the project ID (not its record) and no theme: 501.
    EXPECT_EQ(CodeOf([&] { AddProjectTask(m_pid, Values("K", m_pid), D(2026, 3, 1), D(2026, 3, 2), false); }),
              501);
    // The days lie within the project, so the empty name is what is refused.
    EXPECT_EQ(CodeOf([&] { AddProjectTheme(m_pid, Values("", m_root), D(2026, 3, 1), D(2026, 3, 2)); }),
              10204);
    // Values() puts in a leader each time, so a theme without "LID" needs a bag of its own. The
    // missing leader gets the same code as the empty name.
    HProperties noLeader;
    Put(noLeader, "Name", "N");
    PutInt(noLeader, "Pos", m_root);
    EXPECT_EQ(CodeOf([&] { AddProjectTheme(m_pid, noLeader, D(2026, 3, 1), D(2026, 3, 2)); }), 10204);
}

// The tree is Src (1 January to 30 June), Child (1 February to 31 May) and Grand (1 to 31 March),
// with one task in Child. Copying, moving and deleting all work on it in turn, so the order of the
// steps matters.
TEST_F(ProjectTreeTest, ACopiedThemeIsClampedAndAThemeNeverMovesBelowItself) {
    const uint32_t source = AddProjectTheme(m_pid, Values("Src", m_root), D(2026, 1, 1), D(2026, 6, 30));
    const uint32_t child = AddProjectTheme(m_pid, Values("Child", source), D(2026, 2, 1), D(2026, 5, 31));
    const uint32_t grandchild = AddProjectTheme(m_pid, Values("Grand", child), D(2026, 3, 1), D(2026, 3, 31));
    HProperties& taskValues = Values("K", child);
    // Putting the same name again adds a second value, so the task gets both users as members.
    PutInt(taskValues, "Members", UserID(1));
    PutInt(taskValues, "Members", UserID(0));
    // 1 February to 1 May reaches past April at both ends, so the copy made below has to be cut on
    // both sides.
    AddProjectTask(m_pid, taskValues, D(2026, 2, 1), D(2026, 5, 1), false);
    EXPECT_TRUE(Notified(1).empty()) << "no notice without the flag";
    // Adding below a theme opened that theme's folder for the login user.
    HObject* folder = GetPersonalProjectEntry(m_pid)->GetObject("Folder");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(static_cast<HRecord*>(folder->QueryType(HTYPE_RECORD))->GetItem(child).GetInt(), 1);

    // This clears the shared bag, so taskValues now shows these values too. "AID" names the theme
    // to copy from, and "Child" is set so that what lies below it comes along.
    HProperties& copy = Values("Copy", m_root);
    Put(copy, "Child", "1");
    PutInt(copy, "AID", source);
    const uint32_t made = AddProjectTheme(m_pid, copy, D(2026, 4, 1), D(2026, 4, 30));
    // The copied subthemes are new themes with IDs of their own, so they are found through the new
    // parent's relation and not through the old IDs.
    const std::vector<uint32_t> copied = IDsOf(Tgt(Theme(made))->GetRelation("Themes"));
    ASSERT_EQ(copied.size(), 1u);
    HObject* childCopy = Theme(copied[0]);
    EXPECT_STREQ(childCopy->GetValue("Name").GetText(), "Child");
    // Child's 1 February to 31 May is cut to the new parent's 1 to 30 April.
    EXPECT_EQ(childCopy->GetValue("SetDate").GetDate().month, 4);
    EXPECT_EQ(childCopy->GetValue("EndDate").GetDate().day, 30);
    const std::vector<uint32_t> tasks = IDsOf(Tgt(childCopy)->GetRelation("Tasks"));
    ASSERT_EQ(tasks.size(), 1u);
    // The task goes through the same cut one level further down: 1 February to 1 May becomes 1 to
    // 30 April.
    EXPECT_EQ(Task(tasks[0])->GetValue("SetDate").GetDate().day, 1);
    EXPECT_EQ(Task(tasks[0])->GetValue("EndDate").GetDate().day, 30);
    // Copying does tell the members, unlike the addition without the flag above. The list holds
    // the copied task's ID alone, so the source task is still unannounced.
    EXPECT_EQ(Notified(1), (std::vector<int32_t>{static_cast<int32_t>(tasks[0])}));

    // A move below its own grandchild is refused and changes nothing.
    const std::vector<uint32_t> before = IDsOf(Tgt(Theme(source))->GetRelation("Themes"));
    // Hanging Child below Grand would close a circle cut off from the project. 1 to 2 March fits
    // into both parents tried here, so the days cannot be the reason for the refusal.
    EXPECT_EQ(CodeOf([&] { ModifyProjectTheme(m_pid, child, Values("Moved", grandchild), D(2026, 3, 1), D(2026, 3, 2)); }),
              501);
    EXPECT_EQ(CodeOf([&] { ModifyProjectTheme(m_pid, child, Values("Moved", child), D(2026, 3, 1), D(2026, 3, 2)); }),
              501);
    EXPECT_EQ(IDsOf(Tgt(Theme(source))->GetRelation("Themes")), before);
    // The refused changes also carried the name "Moved", so the old name shows that the parent is
    // tested before any value is written.
    EXPECT_STREQ(Theme(child)->GetValue("Name").GetText(), "Child");
    EXPECT_EQ(Tgt(Theme(child))->GetRelation("Parent"), Theme(source));
    // A move to the top level takes it out of the old parent, and its
    // subtree is clamped into its new days.
    ModifyProjectTheme(m_pid, child, Values("Top", m_root), D(2026, 3, 10), D(2026, 3, 20));
    EXPECT_EQ(IDsOf(Tgt(Theme(source))->GetRelation("Themes")), (std::vector<uint32_t>{}));
    // A theme at the top level has the project object itself as its parent, not null.
    EXPECT_EQ(Tgt(Theme(child))->GetRelation("Parent"), Project());
    // Grand ran from 1 to 31 March; the new days of its parent, 10 to 20 March, cut it at both
    // ends.
    EXPECT_EQ(Theme(grandchild)->GetValue("SetDate").GetDate().day, 10);
    EXPECT_EQ(Theme(grandchild)->GetValue("EndDate").GetDate().day, 20);
    // Deleting a theme takes its subtree.
    DeleteProjectTheme(m_pid, child);
    EXPECT_EQ(Theme(grandchild), nullptr);
    // An unknown ID is passed over without an exception; a thrown one would fail the test here.
    DeleteProjectTheme(m_pid, 999999);
}

// One task is carried through the whole test: started, refused several times, finished, cleared
// and started again. Each step relies on the days and notices left by the one before, so steps
// cannot be reordered freely.
TEST_F(ProjectTreeTest, StartAndFinishTable) {
    const uint32_t theme = AddProjectTheme(m_pid, Values("T", m_root), D(2026, 5, 1), D(2026, 5, 31));
    HProperties& values = Values("K", theme);
    // The login user is made a member as well, so that the empty list for user 0 below shows that
    // one's own change brings no notice.
    PutInt(values, "Members", UserID(1));
    PutInt(values, "Members", UserID(0));
    const uint32_t task = AddProjectTask(m_pid, values, D(2026, 5, 1), D(2026, 5, 20), false);
    // A default HDate stands for no day. "today" has to agree with the day given to SetToday in
    // SetUp.
    const HDate unset, today = D(2026, 5, 10), tomorrow = D(2026, 5, 11);
    // Start today through the change: the theme's leader (3) and member 1
    // are told, not the login user.
    ModifyProjectTask(m_pid, task, values, D(2026, 5, 1), D(2026, 5, 20), today, unset);
    EXPECT_EQ(Notified(3), (std::vector<int32_t>{static_cast<int32_t>(task)}));
    EXPECT_EQ(Notified(1), (std::vector<int32_t>{static_cast<int32_t>(task)}));
    EXPECT_TRUE(Notified(0).empty());
    EXPECT_EQ(Task(task)->GetValue("Start").GetDate().day, 10);
    // The rows run on a task that was started on 10 May. "Finish without start" still gives 16202,
    // so a change is judged by the days passed to it, not by the stored start. Finishing with an
    // unset day is accepted and does nothing.
    const struct {
        const char* what;
        std::function<void()> step;
        int32_t code;
    } cases[] = {
        {"finish unset", [&] { FinishProjectTask(m_pid, task, unset); }, 0},
        {"finish tomorrow", [&] { FinishProjectTask(m_pid, task, tomorrow); }, 10401},
        {"start tomorrow", [&] { StartProjectTask(m_pid, task, tomorrow); }, 10401},
        {"change: start after today",
         [&] { ModifyProjectTask(m_pid, task, values, D(2026, 5, 1), D(2026, 5, 20), tomorrow, unset); }, 10401},
        {"change: finish without start",
         [&] { ModifyProjectTask(m_pid, task, values, D(2026, 5, 1), D(2026, 5, 20), unset, today); }, 16202},
        {"change: start after finish",
         [&] { ModifyProjectTask(m_pid, task, values, D(2026, 5, 1), D(2026, 5, 20), today, D(2026, 5, 9)); }, 10401},
        {"change: invalid start",
         [&] { ModifyProjectTask(m_pid, task, values, D(2026, 5, 1), D(2026, 5, 20), D(2026, 2, 30), unset); }, 10401},
    };
    // The steps capture the shared values by reference, so Values() must not be called between
    // here and the last change of this task.
    for (const auto& c : cases) EXPECT_EQ(CodeOf(c.step), c.code) << c.what;
    // Neither the accepted row nor the refused ones may leave a finish behind.
    EXPECT_TRUE(Task(task)->GetValue("Finish").IsEmpty());
    // Finishing today a task started today works and tells the people.
    SetTime("dt.2026.5.10.15.0.0");
    FinishProjectTaskToday(m_pid, task);
    EXPECT_EQ(Task(task)->GetValue("Finish").GetDate().day, 10);
    SetProjectTaskLate(m_pid, task, true);
    EXPECT_EQ(Task(task)->GetValue("Late").GetInt(), 1);
    // Clearing both days withdraws the finished notices and "Late".
    ModifyProjectTask(m_pid, task, values, D(2026, 5, 1), D(2026, 5, 20), unset, unset);
    EXPECT_TRUE(Task(task)->GetValue("Start").IsEmpty());
    EXPECT_TRUE(Task(task)->GetValue("Late").IsEmpty());
    EXPECT_TRUE(Notified(1).empty());
    EXPECT_TRUE(Notified(3).empty());
    // A task that has not started cannot finish: the same code as a
    // finish without a start in a change.
    EXPECT_EQ(CodeOf([&] { FinishProjectTask(m_pid, task, today); }), 16202);
    // The withdrawn notices are made anew by this start, which gives user 3 exactly one entry for
    // the check of the stored file below.
    StartProjectTaskToday(m_pid, task);
    // The list's object ID is read while the run is still open, because the reader's output is
    // searched by that ID.
    const uint32_t leaderList =
        GetProjectUser(Project(), UserID(3))->GetObject("TaskNotified")->GetOID();
    NextRun();
    // Placed after the checks made in the process itself, so those have run whatever this decides
    // about Python.
    REQUIRE_PYTHON();
    const std::string out = RunPython("project_store_reader.py", "'" + ProjectPath() + "'");
    std::string values3;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // rfind with position 0 tests whether the line begins with the prefix. The space after the
        // ID keeps list 12 from matching a line of list 123.
        if (line.rfind(std::to_string(leaderList) + " Items value ", 0) == 0) values3 += line + "\n";
    }
    // Comparing the whole text also catches a second entry or a value stored under another type,
    // which a search for the task's ID would miss.
    EXPECT_EQ(values3, std::to_string(leaderList) + " Items value int:" + std::to_string(task) + "\n");
}

// Task A starts in February with members 1 and 2, B in March with none. The changes then give B a
// member and take one from A, so both directions are seen in the notices and in the members' task
// lists.
TEST_F(ProjectTreeTest, MembersWhoStayAreReorderedAndThoseWhoLeaveLoseTheirNotice) {
    HProperties& values = Values("A", m_root);
    PutInt(values, "Members", UserID(1));
    PutInt(values, "Members", UserID(2));
    PutInt(values, "Members", 999999);  // no project member: not admitted
    const uint32_t a = AddProjectTask(m_pid, values, D(2026, 2, 1), D(2026, 2, 5), true);
    const uint32_t b = AddProjectTask(m_pid, Values("B", m_root), D(2026, 3, 1), D(2026, 3, 5), true);
    // Holds neither "LID" nor "Memo": a change is accepted without them.
    HProperties bValues;
    Put(bValues, "Name", "B");
    PutInt(bValues, "Pos", m_root);
    PutInt(bValues, "Members", UserID(1));
    ModifyProjectTask(m_pid, b, bValues, D(2026, 3, 1), D(2026, 3, 5), HDate(), HDate());
    // B was added to member 1 after A, so its notice stands in front.
    EXPECT_EQ(Notified(1), (std::vector<int32_t>{static_cast<int32_t>(b), static_cast<int32_t>(a)}));
    HObject* entry1 = GetProjectUser(Project(), UserID(1));
    // The member's tasks follow their days instead: A on 1 February comes before B on 1 March, the
    // reverse of the notices.
    EXPECT_EQ(IDsOf(Tgt(entry1)->GetRelation("Tasks")), (std::vector<uint32_t>{a, b}));
    // A moves after B for member 1; member 2 leaves A and loses its notice.
    HProperties aValues;
    Put(aValues, "Name", "A");
    PutInt(aValues, "Pos", m_root);
    PutInt(aValues, "Members", UserID(1));
    SetTime("dt.2026.5.10.13.0.0");
    ModifyProjectTask(m_pid, a, aValues, D(2026, 4, 1), D(2026, 4, 5), HDate(), HDate());
    EXPECT_EQ(IDsOf(Tgt(entry1)->GetRelation("Tasks")), (std::vector<uint32_t>{b, a}));
    EXPECT_EQ(Notified(1), (std::vector<int32_t>{static_cast<int32_t>(b), static_cast<int32_t>(a)}))
        << "no new notice for a member who stays";
    EXPECT_TRUE(Notified(2).empty());
    // The task also holds its members as a text of names. Member 2 has gone from it, and the ID
    // that was not admitted has left no trace.
    EXPECT_STREQ(Task(a)->GetValue("Members").GetText(), "Hanako");
    // Deleting a task must clear its ID from the member's notices and from the member's task list;
    // B stays in both.
    DeleteProjectTask(m_pid, a);
    EXPECT_EQ(Task(a), nullptr);
    EXPECT_EQ(Notified(1), (std::vector<int32_t>{static_cast<int32_t>(b)}));
    EXPECT_EQ(IDsOf(Tgt(entry1)->GetRelation("Tasks")), (std::vector<uint32_t>{b}));
}

// Definitions are added, changed and deleted, and a task then shows that its values do not depend
// on the definition still being there.
TEST_F(ProjectTreeTest, ItemDefinitionsAndTheirValues) {
    // The second row shows that the type is compared without regard to case, since "tExT" keeps
    // its rows like "Text", and that a size of 0 is not stored. A "Date" keeps its columns but
    // drops the 5 rows it is given.
    const struct {
        const char* type;
        int32_t cols, rows;
        bool hasCols, hasRows;
    } cases[] = {{"Text", 40, 5, true, true}, {"tExT", 0, 5, false, true}, {"Date", 10, 5, true, false}};
    std::vector<uint32_t> ids;
    for (const auto& c : cases) {
        const uint32_t id = AddProjectItem(m_pid, "Col", c.type, c.cols, c.rows);
        HObject* def = Coll(GetProjectItems(m_pid))->Lookup(id);
        EXPECT_EQ(!def->GetValue("Cols").IsEmpty(), c.hasCols) << c.type;
        EXPECT_EQ(!def->GetValue("Rows").IsEmpty(), c.hasRows) << c.type;
        ids.push_back(id);
    }
    // The definition was a "Text" with 5 rows. Changing the type has to remove that stored value
    // as well as ignore the 3 passed here.
    ModifyProjectItem(m_pid, ids[0], "Renamed", "String", 3, 3);
    EXPECT_TRUE(Coll(GetProjectItems(m_pid))->Lookup(ids[0])->GetValue("Rows").IsEmpty());
    EXPECT_EQ(CodeOf([&] { ModifyProjectItem(m_pid, 999999, "N", "Text", 1, 1); }), 501);
    EXPECT_EQ(CodeOf([&] { AddProjectItem(m_pid, "", "Text", 1, 1); }), 10204);
    HProperties& values = Values("K", m_root);
    // In the values passed in, the item is named "Item" plus its ID; in the task's record the bare
    // ID is the key.
    Put(values, ("Item" + std::to_string(ids[1])).c_str(), "value");
    const uint32_t task = AddProjectTask(m_pid, values, D(2026, 2, 1), D(2026, 2, 5), false);
    auto* record = static_cast<HRecord*>(Task(task)->QueryType(HTYPE_RECORD));
    EXPECT_STREQ(record->GetItem(ids[1]).GetText(), "value");
    DeleteProjectItem(m_pid, ids[1]);
    EXPECT_EQ(Coll(GetProjectItems(m_pid))->Lookup(ids[1]), nullptr);
    EXPECT_STREQ(record->GetItem(ids[1]).GetText(), "value") << "tasks keep their values";
}

// User 2 belongs to the project but neither leads it nor is a member of the task; user 1 is a
// member of the task. The same start is tried by both.
TEST_F(ProjectTreeTest, ChangesNeedTheEditRightAndStartingATaskItsMembers) {
    HProperties& values = Values("K", m_root);
    PutInt(values, "Members", UserID(1));
    const uint32_t task = AddProjectTask(m_pid, values, D(2026, 5, 1), D(2026, 5, 20), false);
    NextRun();
    Web(true);
    Login(2);
    SetToday(2026, 5, 10);
    // The names, types and days are all acceptable, so 10103 can only come from the missing right.
    const struct {
        const char* what;
        std::function<void()> step;
    } refused[] = {
        {"add theme", [&] { AddProjectTheme(m_pid, Values("T", m_root), D(2026, 3, 1), D(2026, 3, 2)); }},
        {"add task", [&] { AddProjectTask(m_pid, Values("T", m_root), D(2026, 3, 1), D(2026, 3, 2), true); }},
        {"late", [&] { SetProjectTaskLate(m_pid, task, true); }},
        {"delete task", [&] { DeleteProjectTask(m_pid, task); }},
        {"item", [&] { AddProjectItem(m_pid, "N", "Text", 1, 1); }},
        {"start", [&] { StartProjectTask(m_pid, task, D(2026, 5, 10)); }},
    };
    for (const auto& r : refused) EXPECT_EQ(CodeOf(r.step), 10103) << r.what;
    // The refused start must not have written its day before the right was tested.
    EXPECT_TRUE(Task(task)->GetValue("Start").IsEmpty());
    AbortRun();
    Login(1);
    SetToday(2026, 5, 10);
    // Being a member of the task is enough to start it; the right to edit the project is not
    // needed.
    EXPECT_EQ(CodeOf([&] { StartProjectTask(m_pid, task, D(2026, 5, 10)); }), 0) << "a member";
}

}  // namespace
