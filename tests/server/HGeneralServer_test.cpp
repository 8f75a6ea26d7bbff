/*
 * Tests the server object: whether a maintenance file puts the site out of service at a given
 * time, how request input becomes arguments, and how a request is led to a system action or a
 * page. The tests build a server, usually followed by a system, fill the argument list held by the
 * process-wide context and call one entry point. That list outlives both objects, so tests that
 * play several requests empty it in between. The maintenance file is written under the fixture's
 * root, and the clock is set by the test.
 */
#include "server/HGeneralServer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "LoginTestSupport.h"

using namespace logintest;

namespace {

// Seconds of a local time on a fixed day.
time_t LocalTime(int hour, int minute) {
    struct tm t = {};
    // tm_year counts from 1900 and tm_mon from 0, so this is 16 November 2011.
    t.tm_year = 2011 - 1900;
    t.tm_mon = 10;
    t.tm_mday = 16;
    t.tm_hour = hour;
    t.tm_min = minute;
    // A negative value makes mktime work out daylight saving itself, so the hour stays the
    // wall-clock hour in whatever zone the test runs.
    t.tm_isdst = -1;
    return mktime(&t);
}

class GeneralServerTest : public LoginFixture {
protected:
    std::string MaintPath() { return root_ + "vesk5/data/maint"; }
    // Replaces the whole file. Binary mode keeps "\n" and "\r\n" as the case spells them, and the
    // temporary stream closes at the end of the statement, so the content is on disk before the
    // server reads it.
    void WriteMaint(const std::string& content) {
        std::ofstream(MaintPath(), std::ios::binary) << content;
    }
    // IsMaintenance with the run's time at hour:minute.
    bool InForceAt(int hour, int minute) {
        // Set before the two objects are built, so a time taken during their construction is this
        // one as well.
        HSetCurrentTime(static_cast<int32_t>(LocalTime(hour, minute)));
        // Both objects are gone when this method returns, but arguments set by IsMaintenance stay
        // in the context, where a test can still read them.
        TestGeneralServer server;
        TestGeneralSystem system;
        return server.IsMaintenance();
    }
};

// Both ends of a window belong to it: with 09:00 to 17:00, 9:00 and 17:00 are in force while 8:59
// and 17:01 are not. A start later than the end runs over midnight, so 22:00 to 06:00 covers 23:30
// and 5:00 but not 12:00. A window line with hour 25 or minute 60 gives no maintenance, unlike a
// file without such a line, which covers the whole day.
TEST_F(GeneralServerTest, MaintenanceWindows) {
    struct Case {
        const char* file;
        int hour, minute;
        bool inForce;
    } cases[] = {
        {"Maintenance : File\nsh=22sm=00eh=06em=00\n\n", 23, 30, true},
        {"Maintenance : File\nsh=22sm=00eh=06em=00\n\n", 5, 0, true},
        {"Maintenance : File\nsh=22sm=00eh=06em=00\n\n", 12, 0, false},
        {"Maintenance : File\nsh=09sm=00eh=17em=00\nmsg\n", 9, 0, true},
        {"Maintenance : File\nsh=09sm=00eh=17em=00\nmsg\n", 17, 0, true},
        {"Maintenance : File\nsh=09sm=00eh=17em=00\nmsg\n", 8, 59, false},
        {"Maintenance : File\nsh=09sm=00eh=17em=00\nmsg\n", 17, 1, false},
        {"Maintenance : File\n", 0, 0, true},  // one line: the whole day
        {"Maintenance : File\n", 13, 37, true},
        {"Maintenance : File", 23, 59, true},
        {"Maintenance : File\r\nsh=09sm=00eh=17em=00\r\n", 12, 0, true},
        {"Maintenance : File\nsh=25sm=00eh=06em=00\n", 3, 0, false},
        {"Maintenance : File\nsh=09sm=60eh=17em=00\n", 12, 0, false},
        {"Maintenance : File\nsh=9", 12, 0, false},  // a cut-off number is out of range
        {"", 12, 0, false},
    };
    for (const Case& c : cases) {
        WriteMaint(c.file);
        EXPECT_EQ(InForceAt(c.hour, c.minute), c.inForce)
            << c.file << " at " << c.hour << ":" << c.minute;
    }
    // A missing file, like an empty one, means no maintenance.
    std::remove(MaintPath().c_str());
    EXPECT_FALSE(InForceAt(12, 0));
}

TEST_F(GeneralServerTest, WindowInForceSetsTheErrorPageArguments) {
    WriteMaint("Maintenance : File\nsh=22sm=15eh=06em=30\nBack soon\ncommand=x\n");
    // An argument of the same name from the request. The checks below expect the number 22 in its
    // place, with integer type.
    Arg("SetHour", "old");
    EXPECT_TRUE(InForceAt(23, 0));
    HCGIArgs& args = GetCGIArgs();
    EXPECT_EQ(args.Find("SetHour", nullptr)->value.GetInt(), 22);
    EXPECT_EQ(args.Find("SetHour", nullptr)->value.GetType(), HValue::TYPE_INT);
    EXPECT_EQ(args.Find("SetMinute", nullptr)->value.GetInt(), 15);
    EXPECT_EQ(args.Find("EndHour", nullptr)->value.GetInt(), 6);
    EXPECT_EQ(args.Find("EndMinute", nullptr)->value.GetInt(), 30);
    EXPECT_STREQ(args.Find("Text", nullptr)->value.GetText(), "Back soon");
    // Two hours, two minutes and the text make five. The old "SetHour" was therefore replaced and
    // not joined by a second one, and the line after the message added no argument.
    EXPECT_EQ(args.GetCount(), 5);
}

// A Python process that holds an fcntl.lockf lock on the file until killed.
class PythonLock {
public:
    PythonLock(const std::string& path, const char* kind, const std::string& ready) {
        // The lock has to come from another process: fcntl locks belong to a process, so one taken
        // by the test itself would never conflict with its own reader.
        pid_ = fork();
        if (pid_ == 0) {
            // The ready file is created only after lockf has returned, so its existence proves
            // that the lock is held. The file is opened "r+" because an exclusive fcntl lock needs
            // a descriptor open for writing.
            std::string script = "import fcntl,time\nf=open('" + path +
                                 "','r+')\nfcntl.lockf(f,fcntl." + kind + ")\nopen('" + ready +
                                 "','w').close()\ntime.sleep(600)\n";
            execlp("python3", "python3", "-c", script.c_str(), static_cast<char*>(nullptr));
            // Reached only if python3 could not be started. _exit skips the exit handlers and
            // stream buffers copied from the test process; the parent notices the failure because
            // the ready file never appears.
            _exit(127);
        }
        // A loaded machine may take long to start python3: wait up to a minute.
        for (int i = 0; i < 6000 && access(ready.c_str(), F_OK) != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Looked up once more because the loop also ends when the time runs out.
        held_ = access(ready.c_str(), F_OK) == 0;
    }
    ~PythonLock() {
        // After a failed fork pid_ is -1, and kill with -1 would signal every process the user may
        // signal.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            // The kernel drops the locks when the process ends; waiting for that end makes the
            // file free before the next step of the test.
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Held() const { return held_; }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

TEST_F(GeneralServerTest, LockedMaintenanceFileCountsAsNoMaintenance) {
    WriteMaint("Maintenance : File\n");
    {
        // The two blocks use different ready names, since nothing removes the file: with one name,
        // the second lock would look held before python3 had even started.
        PythonLock lock(MaintPath(), "LOCK_EX", root_ + "ready-ex");
        ASSERT_TRUE(lock.Held());
        EXPECT_FALSE(InForceAt(12, 0));
    }
    {
        // Another reader's shared lock does not keep this reader out.
        PythonLock lock(MaintPath(), "LOCK_SH", root_ + "ready-sh");
        ASSERT_TRUE(lock.Held());
        EXPECT_TRUE(InForceAt(12, 0));
    }
    // The same file counts as maintenance again once the locks are gone, so the refusal above came
    // from the exclusive lock and not from the content.
    EXPECT_TRUE(InForceAt(12, 0));
}

TEST_F(GeneralServerTest, MaintenanceStageRaises10105AndKeepsMainDatabaseClosed) {
    WriteMaint("Maintenance : File\n");
    TestGeneralServer server;
    TestGeneralSystem system;
    EXPECT_EQ(CodeOf([&] { server.Maintenance(); }), 10105);
    EXPECT_TRUE(system.IsMainDatabaseClosed());
    // With the flag set, asking for an object gives null and does not open the database.
    EXPECT_EQ(system.GetObject("Users"), nullptr);
    std::remove(MaintPath().c_str());
    // The flag belongs to the system object, so the case without a file needs a new pair.
    TestGeneralServer other;
    TestGeneralSystem clean;
    EXPECT_EQ(CodeOf([&] { other.Maintenance(); }), 0);
    EXPECT_FALSE(clean.IsMainDatabaseClosed());
}

TEST_F(GeneralServerTest, ReadInputAddsDateAndBackup) {
    setenv("QUERY_STRING", "a=1&backup=1", 1);
    {
        TestGeneralServer server;
        TestGeneralSystem system;
        server.SetMethod(HServer::kMethodGet);
        server.ReadInput(0, nullptr);
        HProperty* date = GetCGIArgs().Find("Date", nullptr);
        ASSERT_NE(date, nullptr);
        EXPECT_EQ(date->value.GetType(), HValue::TYPE_DATE);
        // Compare gives 0 for equal dates: the added argument is the day of the request.
        EXPECT_EQ(date->value.GetDate().Compare(system.GetRequestDateTime().date), 0);
        EXPECT_TRUE(system.IsReadOnly());
    }
    // Without this the first request's "Date" would still be in the list and hide whether the
    // request's own value is kept.
    HServerContext::Instance().Args().RemoveAll();
    setenv("QUERY_STRING", "Date=mine", 1);
    {
        TestGeneralServer server;
        TestGeneralSystem system;
        server.SetMethod(HServer::kMethodGet);
        server.ReadInput(0, nullptr);
        EXPECT_STREQ(GetCGIArgs().Find("Date", nullptr)->value.GetText(), "mine");
        // One argument in all: a "Date" sent by the request is kept and no second one is added.
        EXPECT_EQ(GetCGIArgs().GetCount(), 1);
        EXPECT_FALSE(system.IsReadOnly());
    }
    // The environment is shared by all tests of the process, so the query must not stay behind.
    unsetenv("QUERY_STRING");
    HServerContext::Instance().Args().RemoveAll();
    {
        TestGeneralServer server;
        TestGeneralSystem system;
        server.SetCommandLine(true);
        char program[] = "/tmp/RepairDBNotification";
        char word[] = "x=1";
        char* argv[] = {program, word};
        server.ReadInput(2, argv);
        // A command line run gets no "Date" argument.
        EXPECT_EQ(GetCGIArgs().Find("Date", nullptr), nullptr);
    }
}

// Records the calls that reach the system and carries out none of them, so a test sees which path
// the server took.
class ActionSystem : public TestGeneralSystem {
public:
    bool HandleSystemAction(const char* action) override {
        actions.push_back(action);
        return true;
    }
    void InitLogin() override { actions.push_back("InitLogin"); }
    std::vector<std::string> actions;
};

// A "_System" argument sends the request to HandleSystemAction in place of the system's own
// InitLogin. "_SystemMethod" then decides the method that remains: "post" in either case keeps
// POST, while "get" or no argument turns the request into a GET.
TEST_F(GeneralServerTest, InitLoginRunsSystemActions) {
    struct Case {
        const char* method;  // null: no _SystemMethod
        int32_t before, after;
    } cases[] = {
        {"POST", HServer::kMethodPost, HServer::kMethodPost},
        {"post", HServer::kMethodPost, HServer::kMethodPost},
        {nullptr, HServer::kMethodPost, HServer::kMethodGet},
        {"get", HServer::kMethodPost, HServer::kMethodGet},
    };
    for (const Case& c : cases) {
        HServerContext::Instance().Args().RemoveAll();
        TestGeneralServer server;
        ActionSystem system;
        server.SetMethod(c.before);
        Arg("_System", "Password");
        if (c.method != nullptr) Arg("_SystemMethod", c.method);
        server.InitLogin();
        EXPECT_EQ(server.GetRequestMethod(), c.after) << (c.method ? c.method : "(none)");
        // The list holds the action alone, so InitLogin did not run after it.
        EXPECT_EQ(system.actions, std::vector<std::string>{"Password"});
    }
    HServerContext::Instance().Args().RemoveAll();
    TestGeneralServer server;
    ActionSystem system;
    server.SetMethod(HServer::kMethodPost);
    server.InitLogin();
    EXPECT_EQ(system.actions, std::vector<std::string>{"InitLogin"});
    EXPECT_EQ(server.GetRequestMethod(), HServer::kMethodPost);
}

// Only the password change of a POST has the main database opened for
// writing; a GET that asks for it, or another action, leaves it read-only.
TEST_F(GeneralServerTest, PasswordChangeOfAPostOpensTheMainDatabaseForWriting) {
    struct Case {
        const char* action;
        int32_t method;
        // Expected preset kind: 2 opens the main database for writing, 1 for reading only.
        int32_t kind;
    } cases[] = {
        {"Password", HServer::kMethodPost, 2},
        {"password", HServer::kMethodPost, 2},
        {"Password", HServer::kMethodGet, 1},
        {"Login", HServer::kMethodPost, 1},
    };
    for (const Case& c : cases) {
        HServerContext::Instance().Args().RemoveAll();
        TestGeneralServer server;
        ActionSystem system;
        server.SetMethod(c.method);
        Arg("_System", c.action);
        server.InitLogin();
        // ActionSystem does nothing with the action, so the kind was set on the way to it and not
        // by the handling.
        EXPECT_EQ(system.GetMainDatabase().GetPresetKind(), c.kind) << c.action << " " << c.method;
    }
    HServerContext::Instance().Args().RemoveAll();
}

// What the refusal of cross-site requests judges: every POST, and every
// request that names a system action, whatever its method (a login, a
// logout or an administrator login writes the session).
TEST_F(GeneralServerTest, PostsAndSystemActionsChangeState) {
    struct Case {
        int32_t method;
        const char* action;  // null: no "_System"
        bool changes;
    } cases[] = {
        {HServer::kMethodPost, nullptr, true},
        {HServer::kMethodGet, nullptr, false},
        {HServer::kMethodHead, nullptr, false},
        {HServer::kMethodGet, "Password", true},
        {HServer::kMethodGet, "Login", true},
        {HServer::kMethodHead, "Admin", true},
        {HServer::kMethodGet, "", true},
        {HServer::kMethodPost, "Password", true},
    };
    for (const Case& c : cases) {
        HServerContext::Instance().Args().RemoveAll();
        TestGeneralServer server;
        server.SetMethod(c.method);
        // Null leaves the argument out, while "" adds it without text. The empty case still counts
        // as a change of state, so the presence of the name decides and not its value.
        if (c.action != nullptr) Arg("_System", c.action);
        EXPECT_EQ(server.IsStateChangingRequest(), c.changes)
            << c.method << " " << (c.action ? c.action : "(none)");
    }
    HServerContext::Instance().Args().RemoveAll();
}

// A page name in the session wins over the "page" argument. It is not used up by InitPage, and an
// empty one falls back to the argument.
TEST_F(GeneralServerTest, InitPageTakesSwitchPageFromSession) {
    TestGeneralServer server;
    TestGeneralSystem system;
    Arg("page", "Top");
    server.InitPage();
    EXPECT_STREQ(server.GetPageName().GetText(), "Top");
    system.GiveSessionToken("");
    system.session->values["_SwitchPage"] = HValue("Schedule");
    server.InitPage();
    EXPECT_STREQ(server.GetPageName().GetText(), "Schedule");
    EXPECT_STREQ(system.session->values["_SwitchPage"].GetText(), "Schedule");
    system.session->values["_SwitchPage"] = HValue("");
    server.InitPage();
    EXPECT_STREQ(server.GetPageName().GetText(), "Top");
}

TEST_F(GeneralServerTest, ByNameWalkOverArguments) {
    HCGIArgs& args = GetCGIArgs();
    Arg("id", "1");
    Arg("x", "2");
    Arg("ID", "3");
    std::vector<std::string> seen;
    // Names match without regard to case and in order of arrival, so "Id" finds "id" and then
    // "ID", passing over "x".
    args.StartFind("Id");
    while (args.FindNextMatch()) seen.push_back(args.TakeCurrent()->value.GetText());
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "3"}));
    // Once the walk has run past its last match there is no current argument, and asking for one
    // throws.
    EXPECT_THROW(args.TakeCurrent(), HInvalidArgumentException);
    args.StartFind(nullptr);
    EXPECT_FALSE(args.FindNextMatch());
    args.StartFind("none");
    EXPECT_FALSE(args.FindNextMatch());
}

}  // namespace
