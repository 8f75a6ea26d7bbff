// Notices and read marks: who is told, renewal, the unread lists of a
// project, purging what was read, withdrawal, finishing and reopening, and
// members who leave.

#include <gtest/gtest.h>

#include <sstream>

#include "ProjectTestSupport.h"

namespace {

using namespace project_test;

// Users: 0 creator and login user, 1 and 2 members, 3 no member.
class ProjectNotifyTest : public ProjectTest {
protected:
    // Makes task T with members 1 and 2 and task T2 with member 1 only. The run is ended at the
    // close, so only the IDs are kept, and a test has to log in again before it uses the helpers
    // below.
    void Build() {
        Login(0);
        SetTime("ts.1000000");
        m_pid = MakeProject("P", {0, 1, 2}, 0);
        HObject* project = GetProject(m_pid, false);
        m_task = AddTask(project, project, "T", HDate(2010, 1, 1), HDate(2010, 2, 1), {1, 2})
                     ->GetOID();
        m_task2 = AddTask(project, project, "T2", HDate(2010, 1, 1), HDate(2010, 2, 1), {1})
                      ->GetOID();
        NextRun();
    }
    // Project, Task and Entry look their object up on each call and keep no pointer. They stay
    // usable after NextRun, provided that a user is logged in again.
    HObject* Project() { return GetProject(m_pid, false); }
    HObject* Task(uint32_t id) { return Coll(Project()->GetObject("TaskSet"))->Lookup(id); }
    HObject* Entry(size_t user) { return GetProjectUser(Project(), UserID(user)); }
    std::vector<int32_t> Notified(size_t user) { return IntsOf(Entry(user)->GetObject("TaskNotified")); }
    // Reads the time of one task's notice from the user's record "TNTS", keyed by task ID. The
    // record must exist already, as the result of GetObject is used without a check. A task
    // without a notice gives 0.
    int32_t Stamp(size_t user, uint32_t id) {
        return static_cast<HRecord*>(Entry(user)->GetObject("TNTS")->QueryType(HTYPE_RECORD))
            ->GetItem(id)
            .GetInt();
    }
    // A user without a notice list counts as not listed, so the null test has to come before the
    // search.
    bool Listed(size_t user) {
        HObject* notify = UserNotify(user);
        return notify != nullptr && Vec(notify)->Contains(HValue(static_cast<int32_t>(m_pid)));
    }
    // Sets a read mark at a chosen time. No user is passed: the mark goes into the personal entry
    // of whoever is logged in, so a test must log in as the reader first.
    void Read(uint32_t id, int32_t when) {
        HObject* read = GetOrCreateChild(GetPersonalProjectEntry(m_pid), "Read", 2, "Record");
        HValue stamp;
        stamp.SetTimeStamp(when);
        static_cast<HRecord*>(read->QueryType(HTYPE_RECORD))->SetItem(id, stamp);
    }

    uint32_t m_pid = 0;
    uint32_t m_task = 0;
    uint32_t m_task2 = 0;
};

TEST_F(ProjectNotifyTest, RenewedNoticeMovesToTheHeadWithItsNewTime) {
    REQUIRE_PYTHON();
    Build();
    Login(0);
    SetTime("ts.2000");
    NotifyTaskToUser(Project(), Task(m_task), UserID(0));   // the login user
    NotifyTaskToUser(Project(), Task(m_task), UserID(3));   // no member
    // A notice that is not delivered must not leave an empty user entry behind in the project
    // database.
    EXPECT_EQ(FindProjectDbUser(UserID(0)), nullptr);
    EXPECT_EQ(FindProjectDbUser(UserID(3)), nullptr);
    NotifyTaskToUser(Project(), Task(m_task), UserID(1));
    SetTime("ts.2001");
    NotifyTaskToUser(Project(), Task(m_task2), UserID(1));
    SetTime("ts.2005");
    NotifyTaskToUser(Project(), Task(m_task), UserID(1));
    // T was noticed at 2000, T2 at 2001 and T again at 2005. The second notice for T replaces the
    // first instead of adding another, so the list holds two items with T at the head, and T's
    // time becomes 2005 while T2 keeps 2001.
    EXPECT_EQ(Notified(1), (std::vector<int32_t>{static_cast<int32_t>(m_task),
                                                 static_cast<int32_t>(m_task2)}));
    EXPECT_EQ(Stamp(1, m_task), 2005);
    EXPECT_EQ(Stamp(1, m_task2), 2001);
    EXPECT_TRUE(Listed(1));
    EXPECT_TRUE(IsTaskNotified(m_pid, m_task, UserID(1)));
    EXPECT_FALSE(IsTaskNotified(m_pid, m_task, UserID(2)));
    EXPECT_FALSE(IsTaskNotified(m_pid, m_task, UserID(3)));
    EXPECT_EQ(FindProjectDbUser(UserID(3)), nullptr) << "the test creates nothing";
    // The people of a task: its parent's leader and its members, not the
    // login user.
    NotifyTaskPeople(Project(), Task(m_task));
    // User 2 is a member of T and had no notice until now, so this one comes from
    // NotifyTaskPeople. User 0 made the task but is logged in, and is left out.
    EXPECT_EQ(Notified(2), (std::vector<int32_t>{static_cast<int32_t>(m_task)}));
    EXPECT_TRUE(Notified(0).empty());
    // The IDs of both lists are taken before the commit, because the objects are not used after
    // it.
    const uint32_t entryList = Entry(1)->GetObject("TaskNotified")->GetOID();
    const uint32_t notifyList = UserNotify(1)->GetOID();
    CommitRun();
    // Read back from the file with Python.
    const std::string out = RunPython("project_store_reader.py", "'" + ProjectPath() + "'");
    std::string values;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        for (uint32_t id : {entryList, notifyList}) {
            // The blank after the number matters: without it, list 12 would also take the lines of
            // an object 123.
            const std::string head = std::to_string(id) + " ";
            if (line.rfind(head, 0) == 0 && line.find(" value ") != std::string::npos) {
                values += line + "\n";
            }
        }
    }
    // The file holds the tasks of the entry list in the same order as memory, T before T2, and the
    // project once in the user's own list although three notices were sent.
    EXPECT_EQ(values, std::to_string(entryList) + " Items value int:" + std::to_string(m_task) +
                          "\n" + std::to_string(entryList) + " Items value int:" +
                          std::to_string(m_task2) + "\n" + std::to_string(notifyList) +
                          " ProjectValues value int:" + std::to_string(m_pid) + "\n")
        << out;
}

TEST_F(ProjectNotifyTest, ReadInTheSameSecondIsPurgedOneSecondEarlierStays) {
    Build();
    Login(0);
    SetTime("ts.5000");
    NotifyTaskToUser(Project(), Task(m_task), UserID(1));
    NotifyTaskToUser(Project(), Task(m_task2), UserID(1));
    NextRun();
    Login(1);
    // Both unread: the project lists them, newest first, once per load.
    HObject* unread = Project()->GetObject("TaskNotified");
    // T2 was noticed after T in the same second, so the order comes from the place in the list and
    // not from the times.
    EXPECT_EQ(IDsOf(unread), (std::vector<uint32_t>{m_task2, m_task}));
    Read(m_task, 5000);
    Read(m_task2, 4999);
    EXPECT_EQ(IDsOf(Project()->GetObject("TaskNotified")).size(), 2u) << "filled once";
    SetTime("ts.6000");
    // The purge happens when the project is touched, not when the read mark is set.
    TouchProject(m_pid);
    // T was noticed at 5000 and read at 5000, which counts as read. T2 was read at 4999, before
    // its notice, so its notice is still open. The comparison has to include the equal second.
    EXPECT_EQ(Notified(1), (std::vector<int32_t>{static_cast<int32_t>(m_task2)}));
    // The same touch also records the login user and the current time as the project's last
    // change.
    EXPECT_EQ(Project()->GetValue("LastMID").GetInt(), static_cast<int32_t>(UserID(1)));
    EXPECT_STREQ(Project()->GetValue("LastModifier").GetText(), "Hanako");
    EXPECT_EQ(Project()->GetValue("LastModified").GetInt(), 6000);
    EXPECT_TRUE(Listed(1));
    Read(m_task2, 6000);
    TouchProject(m_pid);
    // The mark at 6000 is later than T2's notice at 5000, so the last notice goes. The project
    // then leaves the user's own list in the same call.
    EXPECT_TRUE(Notified(1).empty());
    EXPECT_FALSE(Listed(1)) << "no notice left in the project";
    NextRun();
    Login(1);
    EXPECT_EQ(Coll(Project()->GetObject("TaskNotified"))->GetCount(), 0);
}

TEST_F(ProjectNotifyTest, WithdrawingTheLastNoticeTakesTheProjectOffTheList) {
    Build();
    Login(0);
    NotifyTaskToUser(Project(), Task(m_task), UserID(1));
    NotifyTaskToUser(Project(), Task(m_task2), UserID(1));
    UnnotifyTaskFromUser(Project(), Task(m_task), UserID(1));
    // One notice is still open for T2, so the project has to stay on the list after the first
    // withdrawal.
    EXPECT_TRUE(Listed(1));
    UnnotifyTaskPeople(Project(), Task(m_task2));
    EXPECT_TRUE(Notified(1).empty());
    EXPECT_FALSE(Listed(1));
    // Withdrawing removes the time together with the list item. The record itself is still there,
    // and a missing item reads as 0.
    EXPECT_EQ(Stamp(1, m_task2), 0);
    // Documents: the readers of the "Notify" list, members only.
    HObject* doc = AddDoc(Project(), Project(), "D");
    HVector* readers = Vec(GetOrCreateChild(doc, "Notify", HTYPE_VECTOR, "Items"));
    // User 3 is put among the readers without being a member of the project. The notice must go by
    // membership as well as by this list.
    for (size_t u : {1u, 3u}) readers->Add(HValue(static_cast<int32_t>(UserID(u))));
    NotifyDocReaders(Project(), doc);
    EXPECT_TRUE(IsDocNotified(m_pid, doc->GetOID(), UserID(1)));
    EXPECT_FALSE(IsDocNotified(m_pid, doc->GetOID(), UserID(3)));
    // A document without comments answers true, and an unknown document ID answers false instead
    // of failing.
    EXPECT_TRUE(IsDocContentsNotify(m_pid, doc->GetOID()));
    EXPECT_FALSE(IsDocContentsNotify(m_pid, 999999));
    RecheckNotifyProjectForAll(m_pid);
    // User 1 still has the notice for D, and the recheck puts the project on the list because of
    // it.
    EXPECT_TRUE(Listed(1));
    EXPECT_NE(static_cast<HMap*>(Project()->GetObject("Users")->QueryType(HTYPE_MAP))->Lookup(HValue(static_cast<int32_t>(UserID(3)))), nullptr)
        << "the recheck makes every user's entry";
    // This takes the project off the users' lists without first withdrawing a notice: the one for
    // D was still open just before.
    RemoveNotifyProjectForAll(m_pid);
    EXPECT_FALSE(Listed(1));
}

TEST_F(ProjectNotifyTest, ReopeningRestoresTheListOnlyForUsersWithNotices) {
    Build();
    Login(0);
    NotifyTaskToUser(Project(), Task(m_task), UserID(1));
    // User 2 had a notice that was withdrawn: an entry, but empty lists.
    NotifyTaskToUser(Project(), Task(m_task), UserID(2));
    UnnotifyTaskFromUser(Project(), Task(m_task), UserID(2));
    FinishProject(m_pid, HDate(2010, 3, 1));
    // Finishing hides the project from the user's list but leaves the notices in the project.
    // Reopening depends on them to know whom to list again.
    EXPECT_FALSE(Listed(1));
    EXPECT_EQ(Project()->GetValue("Finish").GetDate().month, 3);
    NextRun();
    Login(0);
    ReopenProject(m_pid);
    EXPECT_TRUE(Project()->GetValue("Finish").IsEmpty());
    EXPECT_TRUE(Listed(1));
    // Having an entry is not enough to be listed again. The lists in it must hold something, and
    // those of user 2 were emptied above.
    EXPECT_FALSE(Listed(2));
    SetToday(2010, 4, 5);
    // The finish date is taken from the current day, which the test has set to 5 April 2010.
    FinishProjectToday(m_pid);
    EXPECT_EQ(Project()->GetValue("Finish").GetDate().day, 5);
}

TEST_F(ProjectNotifyTest, MembersLeavingByFlagsLoseTheirNotices) {
    Build();
    Login(0);
    NotifyTaskToUser(Project(), Task(m_task), UserID(1));
    NotifyTaskToUser(Project(), Task(m_task), UserID(2));
    HObject* doc = AddDoc(Project(), Project(), "D");
    HVector* readers = Vec(GetOrCreateChild(doc, "Notify", HTYPE_VECTOR, "Items"));
    for (size_t u : {1u, 2u}) readers->Add(HValue(static_cast<int32_t>(UserID(u))));
    NotifyDocReaders(Project(), doc);
    // User 1 absent, user 2 present but empty, user 0 present.
    HProperties values;
    Put(values, "Name", "P2");
    PutInt(values, "UID", UserID(0));
    // A flag counts by its presence, so the empty value still keeps user 2 in the project. User 1
    // leaves because no key carries that ID.
    Put(values, std::to_string(UserID(2)).c_str(), "");
    Put(values, std::to_string(UserID(0)).c_str(), "on");
    ModifyProjectFromUserFlags(m_pid, values, HDate(2010, 1, 1), HDate(2010, 12, 31));
    EXPECT_FALSE(IsProjectMember(m_pid, UserID(1)));
    EXPECT_TRUE(IsProjectMember(m_pid, UserID(2)));
    EXPECT_TRUE(IsProjectMember(m_pid, UserID(0)));
    // User 2 stays a member but is checked like user 1: the notice lists and times of both are
    // gone, and so is the project from their own lists.
    for (size_t u : {1u, 2u}) {
        EXPECT_EQ(Entry(u)->GetObject("TaskNotified"), nullptr) << u;
        EXPECT_EQ(Entry(u)->GetObject("DNTS"), nullptr) << u;
        EXPECT_FALSE(Listed(u)) << u;
    }
    // The readers' list of the document must lose both users too, or a later NotifyDocReaders
    // would work from old names.
    EXPECT_EQ(readers->GetCount(), 0);
    EXPECT_STREQ(Project()->GetValue("Name").GetText(), "P2");
    // The member's own list of projects follows the entry.
    EXPECT_EQ(IDsOf(Tgt(UserObject(1))->GetRelation("Projects")).size(), 0u);
    // Only user 1's list of projects becomes empty. User 2 keeps the project there although the
    // notices are gone.
    EXPECT_EQ(IDsOf(Tgt(UserObject(2))->GetRelation("Projects")),
              (std::vector<uint32_t>{m_pid}));
}

}  // namespace
