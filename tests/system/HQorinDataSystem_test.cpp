// The data system: personal databases, commit order through the modules'
// registrations, access kinds, names turned into paths, HArgs.

#include "system/HQorinDataSystem.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "VESKTools/HException.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HDatabaseException.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "server/HDataPath.h"
#include "server/HGeneralServer.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "server/HSession.h"
#include "system/HArgs.h"
#include "system/HDataSystemServices.h"
#include "system/HDatabaseManager.h"
#include "system/HStatusFileManager.h"
#include "system/HUsers.h"
#include "FileSizeLimit.h"
#include "TestComponents.h"
#include "SystemTestSupport.h"

namespace {

using system_test::CodeOf;
using system_test::ForeignLock;

namespace fs = std::filesystem;

std::string RunPython(const std::string& script) {
    std::string command = "python3 -c '" + script + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    std::string out;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
    return out;
}

class DataSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/qorin_datasys_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root_ = name;
        HServerContext::Instance().Reset();
        HDataSystemContext::Instance().Reset();
        ResetGeneralObjects();
        ResetBaseDirectories();
        RootDirectory() = (root_ + "/").c_str();
        data_ = root_ + "/vesk5/data";
        fs::create_directories(data_);
        MakeMainDatabase();
    }
    void TearDown() override {
        HDataSystemContext::Instance().Reset();
        ResetBaseDirectories();
        HServerContext::Instance().Reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // tamvik.odbx with "Users" holding two users without passwords.
    void MakeMainDatabase() {
        // The stored user classes register themselves from their source's
        // static initialisers; this reference makes sure the linker keeps
        // that source in the test program.
        volatile bool never = false;
        if (never) delete new HUsers(nullptr);
        HSQLiteDatabase maker;
        ASSERT_TRUE(maker.Create((data_ + "/tamvik.odbx").c_str(), 3));
        HObject* users = maker.CreateObject("Users");
        ASSERT_NE(users, nullptr);
        ASSERT_TRUE(maker.SetRootChild(users, "Users"));
        auto* list = static_cast<HCollection*>(users->QueryType(5));
        for (uint32_t& id : userIDs_) {
            HObject* user = maker.CreateObject("User");
            ASSERT_NE(user, nullptr);
            ASSERT_TRUE(list->Add(user));
            id = user->GetOID();
        }
        ASSERT_TRUE(maker.Commit(0));
        ASSERT_TRUE(maker.Close());
    }

    // A one-root-child store made by hand.
    void MakeStore(const std::string& file, const char* child) {
        HSQLiteDatabase maker;
        ASSERT_TRUE(maker.Create((data_ + "/" + file).c_str(), 3));
        ASSERT_TRUE(maker.SetRootChild(maker.CreateObject("Object"), child));
        ASSERT_TRUE(maker.Commit(0));
        ASSERT_TRUE(maker.Close());
    }

    std::string root_;
    std::string data_;
    uint32_t userIDs_[2] = {};
};

TEST_F(DataSystemTest, PersonalDatabaseIsMadeForTheCurrentUserAndReadsBack) {
    HQorinDataSystem system;
    EXPECT_EQ(system.GetObject("Personal"), nullptr) << "nobody logged in";
    EXPECT_FALSE(fs::exists(data_ + "/personal"));

    ASSERT_TRUE(system.LoginByPassword(userIDs_[0], HString()));
    HObject* personal = system.GetObject("personal");
    ASSERT_NE(personal, nullptr) << "names without case";
    std::string path = data_ + "/personal/" + std::to_string(userIDs_[0]) + ".odbx";
    EXPECT_TRUE(fs::exists(path));
    personal->SetString("Memo", "hello");
    HDatabase* database = system.GetDatabase("Personal");
    ASSERT_TRUE(database->Commit(0));
    ASSERT_TRUE(database->Close());

    // Python's sqlite3 reads the file: the root row names its child
    // "Personal", and the child holds the value written.
    std::string out = RunPython(
        "import sqlite3\n"
        "c=sqlite3.connect(\"" +
        path +
        "\")\n"
        "rows=list(c.execute(\"SELECT oid,object_data FROM vesk_main ORDER BY oid\"))\n"
        "print(len(rows))\n"
        "print(b\"Personal\" in bytes(rows[0][1]))\n"
        "print(any(b\"Memo\" in bytes(r[1]) and b\"hello\" in bytes(r[1]) for r in rows))\n");
    EXPECT_EQ(out, "2\nTrue\nTrue\n");

    // The next user's request opens the next file; the first stays as it is.
    ASSERT_TRUE(system.LoginByPassword(userIDs_[1], HString()));
    HObject* second = system.GetObject("Personal");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetValue("Memo").GetType(), HValue().GetType());
    EXPECT_TRUE(fs::exists(data_ + "/personal/" + std::to_string(userIDs_[1]) + ".odbx"));
    system.Close();

    // Reopened: the value of the first user is there.
    HQorinDataSystem again;
    ASSERT_TRUE(again.LoginByPassword(userIDs_[0], HString()));
    HObject* reread = again.GetObject("Personal");
    ASSERT_NE(reread, nullptr);
    EXPECT_STREQ(reread->GetValue("Memo").GetText(), "hello");
    again.Close();
}

TEST_F(DataSystemTest, DatabasesByName) {
    HQorinDataSystem system;
    EXPECT_EQ(system.GetDatabase("Tamvik"), &system.GetMainDatabase());
    EXPECT_EQ(system.GetDatabase("tamvik"), &system.GetMainDatabase());
    EXPECT_EQ(system.GetDatabase(""), nullptr);
    EXPECT_EQ(system.GetDatabase(nullptr), nullptr);
    EXPECT_EQ(system.GetDatabase("Nothing"), nullptr);
    EXPECT_EQ(system.GetDatabase("MessageMgr"), nullptr) << "no pool made";
    EXPECT_EQ(system.GetDatabase("workflow"),
              &system.GetApplicationDatabase(HQorinDataSystem::kWorkFlow).database);
    EXPECT_STREQ(system.GetSessionCookieName(), "VIROZIDERIV");

    const char* names[] = {"Personal", "Calendar", "Cabinet", "Forum",  "Message", "Address",
                           "Project",  "WorkFlow", "Biz",     "Report", "DB",      "Syslog"};
    const int32_t kinds[] = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    for (int32_t i = 0; i < HQorinDataSystem::kApplicationDatabaseCount; ++i) {
        EXPECT_STREQ(system.GetApplicationDatabase(i).name, names[i]);
        EXPECT_EQ(system.GetApplicationDatabase(i).kind, kinds[i]);
        EXPECT_EQ(HQorinDataSystem::FindApplicationDatabase(names[i]), i);
    }
    EXPECT_STREQ(GetBaseDirectoryEntry(kBaseDirThumbnail), "vesk5/thumbnail");

    // A missing application database is no error; "Syslog" is made.
    EXPECT_EQ(system.GetObject("Calendar"), nullptr);
    EXPECT_FALSE(fs::exists(data_ + "/calendar.odbx"));
    EXPECT_NE(system.GetObject("Syslog"), nullptr);
    EXPECT_TRUE(fs::exists(data_ + "/syslog.odbx"));
    // Other names reach the main database.
    EXPECT_NE(system.GetObject("Users"), nullptr);
    system.Close();
}

TEST_F(DataSystemTest, CreateObjectTakesExactNames) {
    MakeStore("calendar.odbx", "Calendar");
    HQorinDataSystem system;
    EXPECT_EQ(system.CreateObject("Object", "calendar"), nullptr);
    EXPECT_EQ(system.CreateObject("Object", "Unknown"), nullptr);
    EXPECT_EQ(system.CreateObject("Object", "Session"), nullptr);
    EXPECT_NE(system.CreateObject("Object", "Calendar"), nullptr);
    EXPECT_TRUE(system.GetApplicationDatabase(HQorinDataSystem::kCalendar).database.IsOpen());
    EXPECT_EQ(CodeOf([&] { system.CreateObject("Object", "Forum"); }), 401) << "no file";
    EXPECT_EQ(CodeOf([&] { system.CreateObject("Object", "Personal"); }), 401) << "no login";
    system.Close();
}

// "Session" objects land in the run's session database once there is one.
TEST_F(DataSystemTest, SessionObjectsLandInTheSessionDatabase) {
    HQorinDataSystem system;
    EXPECT_EQ(system.CreateObject("Object", "Session"), nullptr);
    HSession* session = system.CreateSession(false);
    ASSERT_NE(session, nullptr);
    HObject* object = system.CreateObject("Object", "Session");
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(session->IsInSessionDatabase(object));
    EXPECT_EQ(CodeOf([&] { system.CreateObject("NoSuchStoredClass", "Session"); }), 502);
    system.DeleteSession(false);
    system.Close();
}

TEST_F(DataSystemTest, SetAndRemoveMainDatabaseChildren) {
    HQorinDataSystem system;
    system.SetDatabaseKind("Tamvik", 2);
    ASSERT_NE(system.GetObject("Users"), nullptr);
    HObject* made = system.CreateObject("Object", "Tamvik");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(system.SetObject("Users", made), 0) << "name taken";
    ASSERT_TRUE(system.LoginByPassword(userIDs_[0], HString()));
    EXPECT_EQ(system.SetObject("Personal", made), 0) << "answered by the data system";
    EXPECT_EQ(system.SetObject("Extra", &system), 0) << "not persistent";
    EXPECT_EQ(system.SetObject("Extra", made), 1);
    EXPECT_EQ(system.GetObject("Extra"), made);
    EXPECT_TRUE(system.RemoveObject("Extra"));
    EXPECT_EQ(system.GetObject("Extra"), nullptr);
    system.Close();
}

TEST_F(DataSystemTest, TransactionDatabaseRule) {
    std::string transactions = root_ + "/transaction";
    HSQLiteDatabase::InitTransactionDatabase(transactions.c_str(), root_.c_str());
    HDatabase* transaction = HSQLiteDatabase::GetTransactionDatabase();
    ASSERT_NE(transaction, nullptr);
    {
        HQorinDataSystem system;
        EXPECT_EQ(system.GetTransactionDatabase(nullptr), nullptr) << "only Personal is kind 2";
        system.SetDBApplicationKind(2);
        EXPECT_EQ(system.GetTransactionDatabase(nullptr), transaction);
        system.SetDBApplicationKind(0);
        EXPECT_EQ(system.SetDatabaseKind("Report", 2), 1);
        EXPECT_EQ(system.GetTransactionDatabase(nullptr), transaction);
        EXPECT_EQ(system.SetDatabaseKind("Report", 0), 1);
        {
            HGeneralServer server;
            server.SetRequestMethod(HServer::kMethodPost);
            EXPECT_EQ(system.GetTransactionDatabase(nullptr), transaction) << "POST";
        }
        EXPECT_EQ(system.GetTransactionDatabase(nullptr), nullptr);
    }
    HSQLiteDatabase::CloseTransactionDatabase();
}

TEST_F(DataSystemTest, AccessKinds) {
    MakeStore("calendar.odbx", "Calendar");
    std::vector<std::string> calls;
    HDataSystemHooks& hooks = HDataSystemContext::Instance().Hooks();
    hooks.setMessageDatabaseAccessMode = [&](const HValue& key, int32_t kind) {
        calls.push_back(std::string("mode:") + key.GetText() + ":" + std::to_string(kind));
    };
    HQorinDataSystem system;
    EXPECT_EQ(system.SetDatabaseKind("Nothing", 1), 0);
    EXPECT_EQ(system.SetDatabaseKind("message", 1), 1);
    EXPECT_EQ(system.GetApplicationDatabase(HQorinDataSystem::kMessage).kind, 1);
    EXPECT_EQ(system.SetDatabaseKind("Calendar", 2), 1);
    ASSERT_NE(system.GetObject("Calendar"), nullptr);
    EXPECT_EQ(system.GetApplicationDatabase(HQorinDataSystem::kCalendar).database.GetMode(), 3);
    EXPECT_EQ(system.SetDatabaseKind("Calendar", 1), 0) << "already open";
    system.SetReadOnlyExceptPersonal();
    for (int32_t i = 1; i < HQorinDataSystem::kApplicationDatabaseCount; ++i) {
        EXPECT_EQ(system.GetApplicationDatabase(i).kind, 1);
    }
    EXPECT_EQ(system.GetApplicationDatabase(HQorinDataSystem::kPersonal).kind, 2);
    EXPECT_EQ(calls, (std::vector<std::string>{"mode::1", "mode::1"}));
    system.Close();
}

// The commit order, observed through registrations standing in for the
// modules and a session that records its commit.
class RecordingSystem : public HQorinDataSystem {
public:
    void CommitSession() override { log->push_back("session"); }
    std::vector<std::string>* log = nullptr;
};

class RecordingStatusFiles : public HStatusFileManager {
public:
    RecordingStatusFiles(std::vector<std::string>* log, const char* name)
        : m_log(log), m_name(name) {}
    void Commit() override { m_log->push_back(m_name); }

private:
    std::vector<std::string>* m_log;
    const char* m_name;
};

TEST_F(DataSystemTest, CommitOrder) {
    std::vector<std::string> log;
    RecordingStatusFiles timeCard(&log, "timecard");
    RecordingStatusFiles where(&log, "where");
    HDataSystemHooks& hooks = HDataSystemContext::Instance().Hooks();
    hooks.commitMessageDatabases = [&] { log.push_back("messages"); };
    hooks.commitAlertFiles = [&] { log.push_back("alerts"); };
    hooks.finishMessageDatabasesCommit = [&] { log.push_back("finish"); };
    hooks.commitMessageDatabasesToFile = [&] { log.push_back("tofile"); };
    hooks.commitMessageStatusFiles = [&] { log.push_back("messagestatus"); };
    hooks.timeCardStatusFiles = &timeCard;
    hooks.whereStatusFiles = &where;
    hooks.closeMessageDatabases = [&](const HValue& key) {
        log.push_back(std::string("closemessages:") + key.GetText());
    };

    std::string pending = data_ + "/personal/9.odbx";
    fs::create_directories(data_ + "/personal");
    std::ofstream(pending) << "x";
    std::ofstream(pending + ".mrr") << "x";
    fs::create_directories(root_ + "/vesk5/file/Personal/9/sub");
    fs::create_directories(data_ + "/alldata/inner");

    RecordingSystem system;
    system.log = &log;
    system.SetPendingPersonalFile(pending.c_str());
    system.SetRemoveSideFile(true);
    system.SetPendingPersonalDirectory((root_ + "/vesk5/file/Personal/9").c_str());
    system.SetPendingPersonalDataDirectory((data_ + "/alldata").c_str());
    system.Commit();
    // The removals wait until every store's commit is in its file.
    EXPECT_EQ(log, (std::vector<std::string>{"messages", "alerts", "session", "finish",
                                             "messagestatus", "timecard", "where", "tofile"}));
    EXPECT_FALSE(fs::exists(pending));
    EXPECT_FALSE(fs::exists(pending + ".mrr"));
    EXPECT_FALSE(fs::exists(root_ + "/vesk5/file/Personal/9"));
    EXPECT_TRUE(fs::is_directory(data_ + "/alldata"));
    EXPECT_TRUE(fs::is_empty(data_ + "/alldata"));

    // Done removals are forgotten: the next commit has nothing to remove.
    // It still ends the stores' transactions itself, so that a refused
    // COMMIT is the commit's failure and not the close's.
    log.clear();
    std::ofstream(pending) << "new file of the same name";
    system.Commit();
    EXPECT_EQ(log, (std::vector<std::string>{"messages", "alerts", "session", "finish",
                                             "messagestatus", "timecard", "where", "tofile"}));
    EXPECT_TRUE(fs::exists(pending));

    // A read-only system commits the session and queued file actions only.
    log.clear();
    system.SetReadOnly(true);
    system.Commit();
    EXPECT_EQ(log, (std::vector<std::string>{"session"}));

    log.clear();
    system.Close();
    EXPECT_EQ(log, (std::vector<std::string>{"closemessages:0"}));
}

TEST_F(DataSystemTest, CommitWritesTheOpenDatabases) {
    MakeStore("calendar.odbx", "Calendar");
    {
        HQorinDataSystem system;
        system.SetDatabaseKind("Calendar", 2);
        HObject* calendar = system.GetObject("Calendar");
        ASSERT_NE(calendar, nullptr);
        calendar->SetInt("Count", 7);
        system.Commit();
        system.Close();
    }
    HQorinDataSystem system;
    HObject* calendar = system.GetObject("Calendar");
    ASSERT_NE(calendar, nullptr);
    EXPECT_EQ(calendar->GetValue("Count").GetInt(), 7);
    system.Close();
}

// A change the system cannot write (a lowered file-size limit stands in for
// a full disk) is reported once, by whichever step meets it: the commit
// (403, the close after it stays quiet) or, for a change written into the
// store's transaction by its own Commit, the close (403). The file keeps
// what it held before (the sqlite3 shell's dump).
TEST_F(DataSystemTest, RefusedCommitIsReportedOnceAndChangesNothing) {
    MakeStore("calendar.odbx", "Calendar");
    const std::string dump = "sqlite3 '" + data_ +
                             "/calendar.odbx' 'PRAGMA integrity_check' 'SELECT oid, "
                             "hex(object_data) FROM vesk_main ORDER BY oid'";
    const std::string before = test_components::CommandOutput(dump);
    ASSERT_EQ(before.rfind("ok\n", 0), 0u) << before;
    struct Case {
        bool systemCommit;
        int32_t commitCode;
        int32_t closeCode;
    };
    for (const Case& c : {Case{true, 403, 0}, Case{false, 0, 403}}) {
        SCOPED_TRACE(c.systemCommit ? "the run's commit" : "the close");
        HQorinDataSystem system;
        system.SetDatabaseKind("Calendar", 2);
        HObject* calendar = system.GetObject("Calendar");
        ASSERT_NE(calendar, nullptr);
        calendar->SetString("Note", std::string(40000, 'n').c_str());
        if (!c.systemCommit) {
            ASSERT_EQ(system.GetDatabase("Calendar")->Commit(0), 1);
        }
        int32_t commit = 0;
        int32_t close = 0;
        {
            test_components::LoweredFileSizeLimit limit(1);
            ASSERT_TRUE(limit.IsLowered());
            if (c.systemCommit) commit = CodeOf([&] { system.Commit(); });
            close = CodeOf([&] { system.Close(); });
        }
        EXPECT_EQ(commit, c.commitCode);
        EXPECT_EQ(close, c.closeCode);
        EXPECT_EQ(test_components::CommandOutput(dump), before);
    }
}

// The run's files go in place before its stores' COMMIT; a commit that fails
// before any COMMIT began takes back what its file actions did, and one
// that goes through leaves no kept copies behind.
TEST_F(DataSystemTest, AFailedCommitTakesTheRunsFilesBack) {
    MakeStore("calendar.odbx", "Calendar");
    const std::string files = root_ + "/vesk5/file/Calendar";
    fs::create_directories(files);
    for (const bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "a failing file action" : "a commit that goes through");
        fs::remove_all(files);
        fs::create_directories(files);
        std::ofstream(files + "/source") << "new";
        std::ofstream(files + "/old") << "old";
        std::ofstream(files + "/plain") << "a file where a directory is needed";
        HQorinDataSystem system;
        system.SetDatabaseKind("Calendar", 2);
        HObject* calendar = system.GetObject("Calendar");
        ASSERT_NE(calendar, nullptr);
        calendar->SetInt("Count", 9);
        HServerFileActions& actions = system.GetFileActions();
        actions.Copy((files + "/source").c_str(), (files + "/3/1").c_str());
        actions.Copy((files + "/source").c_str(), (files + "/old").c_str());
        if (fails) actions.Copy((files + "/source").c_str(), (files + "/plain/x").c_str());
        EXPECT_EQ(CodeOf([&] { system.Commit(); }), fails ? 202 : 0);
        system.Close();
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(files)) {
            if (entry.is_regular_file()) names.insert(fs::relative(entry.path(), files).string());
        }
        const std::set<std::string> expected =
            fails ? std::set<std::string>{"old", "plain", "source"}
                  : std::set<std::string>{"3/1", "old", "plain", "source"};
        EXPECT_EQ(names, expected);
        std::ifstream old(files + "/old");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), fails ? "old" : "new");
    }
}

// A store's COMMIT that reports a failure may or may not be in its file:
// the files the run placed stay, and a file one of them replaced is put
// back, so that the records of either state find theirs.
TEST_F(DataSystemTest, ARefusedCommitKeepsTheFilesOfBothStates) {
    MakeStore("calendar.odbx", "Calendar");
    const std::string files = root_ + "/vesk5/file/Calendar";
    fs::create_directories(files);
    std::ofstream(files + "/source") << "new";
    std::ofstream(files + "/old") << "old";
    HQorinDataSystem system;
    system.SetDatabaseKind("Calendar", 2);
    HObject* calendar = system.GetObject("Calendar");
    ASSERT_NE(calendar, nullptr);
    // Renames place the files whatever the file-size limit; the COMMIT,
    // which must grow the store, is refused.
    calendar->SetString("Note", std::string(40000, 'n').c_str());
    system.GetFileActions().Move((files + "/source").c_str(), (files + "/old").c_str());
    {
        test_components::LoweredFileSizeLimit limit(1);
        ASSERT_TRUE(limit.IsLowered());
        EXPECT_EQ(CodeOf([&] { system.Commit(); }), 403);
        CodeOf([&] { system.Close(); });
    }
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(files)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path());
        contents[fs::relative(entry.path(), files).string()] =
            std::string(std::istreambuf_iterator<char>(in), {});
    }
    const std::map<std::string, std::string> expected = {{"old", "old"}, {"source", "new"}};
    EXPECT_EQ(contents, expected);
}

// A run killed after its commit, before its close: a file whose deletion it
// queued is gone only if the change that stopped naming it is in the file.
TEST_F(DataSystemTest, AQueuedDeletionWaitsForTheCommitToReachTheFile) {
    MakeStore("calendar.odbx", "Calendar");
    const std::string attachment = root_ + "/vesk5/file/Calendar/3/1";
    fs::create_directories(fs::path(attachment).parent_path());
    std::ofstream(attachment) << "attached";

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ends inside the system's scope: its destructor would close the
        // stores.
        try {
            RecordingSystem system;
            std::vector<std::string> log;
            system.log = &log;
            system.SetDatabaseKind("Calendar", 2);
            HObject* calendar = system.GetObject("Calendar");
            if (calendar == nullptr) _exit(2);
            calendar->SetInt("Count", 7);
            system.GetFileActions().Delete(attachment.c_str());
            system.Commit();
            _exit(0);  // killed before Close
        } catch (...) {
        }
        _exit(1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_FALSE(fs::exists(attachment));
    HQorinDataSystem system;
    HObject* calendar = system.GetObject("Calendar");
    ASSERT_NE(calendar, nullptr);
    EXPECT_EQ(calendar->GetValue("Count").GetInt(), 7) << "the file went, its record's change was lost";
    system.Close();
}

TEST_F(DataSystemTest, RestoreDatabaseOpensOnlyKnownNames) {
    MakeStore("calendar.odbx", "Calendar");
    MakeStore("secret.odbx", "Secret");
    HQorinDataSystem system;
    HArgs one;
    one.Add(HValue());
    EXPECT_EQ(system.Invoke("RestoreDatabase", &one).GetType(), HValue().GetType());

    ForeignLock lockCalendar(data_ + "/calendar.odbx");
    ForeignLock lockSecret(data_ + "/secret.odbx");
    ASSERT_TRUE(lockCalendar.IsReady() && lockSecret.IsReady());
    // A known name reaches the file (which is held: 102 after the wait).
    HArgs known;
    HValue name;
    name.SetCString("calendar");
    known.Add(name);
    known.Add(HValue());
    EXPECT_EQ(CodeOf([&] { system.Invoke("RestoreDatabase", &known); }), 102);
    // Any other name is never turned into a path.
    for (const char* text :
         {"secret", "..%2Fvesk5%2Fdata%2Fsecret", "../data/secret", "Calendar/../secret"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(CodeOf([&] { system.RestoreDatabase(text, 0); }), 0);
    }
}

// The login user's personal database is opened (and so rolled back) for
// every name, also one that is not turned into a path.
TEST_F(DataSystemTest, RestoreDatabaseOpensThePersonalDatabaseForEveryName) {
    HQorinDataSystem system;
    ASSERT_TRUE(system.LoginByPassword(userIDs_[0], HString()));
    ASSERT_NE(system.GetObject("Personal"), nullptr);
    system.GetDatabase("Personal")->Close();
    ForeignLock lockPersonal(data_ + "/personal/" + std::to_string(userIDs_[0]) + ".odbx");
    ASSERT_TRUE(lockPersonal.IsReady());
    // The held file answers 102 once the busy time-out has passed.
    EXPECT_EQ(CodeOf([&] { system.RestoreDatabase("../data/secret", 0); }), 102);
    EXPECT_EQ(CodeOf([&] { system.RestoreDatabase(nullptr, 0); }), 0);
    system.Close();
}

TEST_F(DataSystemTest, GetObjectMethodLoadsFromThePersonalDatabase) {
    HQorinDataSystem system;
    HArgs args;
    HValue id;
    id.SetInt(2);
    HValue personal;
    personal.SetCString("personal");
    args.Add(id);
    args.Add(personal);
    EXPECT_TRUE(system.Invoke("GetObject", &args).IsEmpty()) << "no login";
    ASSERT_TRUE(system.LoginByPassword(userIDs_[0], HString()));
    HObject* root = system.GetObject("Personal");
    ASSERT_NE(root, nullptr);
    const HValue& result = system.Invoke("getobject", &args);
    EXPECT_EQ(result.GetType(), 4097);
    EXPECT_EQ(result.GetObject(), root);
    system.Close();
}

// The three-argument "GetObject" names whose personal file is read. Another
// user's (or any user's without a login) is refused to a visitor who is no
// administrator, and read by an administrator from a database object of
// its own: the login user's own personal objects and writes stay in his
// file either way (read back with Python's sqlite3).
TEST_F(DataSystemTest, GetObjectOpensNoOtherUsersPersonalDatabase) {
    uint32_t personalOID = 0;
    for (int i : {0, 1}) {
        HQorinDataSystem maker;
        ASSERT_TRUE(maker.LoginByPassword(userIDs_[i], HString()));
        HObject* personal = maker.GetObject("Personal");
        ASSERT_NE(personal, nullptr);
        personal->SetString("Owner", i == 0 ? "first" : "second");
        personalOID = personal->GetOID();
        maker.Commit();
        maker.Close();
    }
    auto getObject = [&](HQorinDataSystem& system, uint32_t number) {
        HArgs args;
        args.Add(HValue(static_cast<int32_t>(personalOID)));
        args.Add(HValue("Personal"));
        args.Add(HValue(static_cast<int32_t>(number)));
        const HValue& result = system.Invoke("GetObject", &args);
        return result.GetType() == 4097 ? result.GetObject() : nullptr;
    };
    auto owner = [](HObject* object) {
        return object != nullptr ? std::string(object->GetValue("Owner").GetText()) : "(none)";
    };

    setenv("REQUEST_METHOD", "GET", 1);
    for (const char* remote : {"192.0.2.10", "127.0.0.1"}) {
        SCOPED_TRACE(remote);
        const bool administrator = std::string(remote) == "127.0.0.1";
        setenv("REMOTE_ADDR", remote, 1);
        {
            HQorinDataSystem nobody;
            EXPECT_EQ(CodeOf([&] { getObject(nobody, userIDs_[0]); }), administrator ? 0 : 10103);
            EXPECT_EQ(getObject(nobody, 0), nullptr);
            nobody.Close();
        }
        HQorinDataSystem system;
        ASSERT_TRUE(system.LoginByPassword(userIDs_[1], HString()));
        HObject* other = nullptr;
        EXPECT_EQ(CodeOf([&] { other = getObject(system, userIDs_[0]); }),
                  administrator ? 0 : 10103);
        EXPECT_EQ(owner(other), administrator ? "first" : "(none)");
        EXPECT_EQ(owner(getObject(system, 0)), "second");
        EXPECT_EQ(owner(getObject(system, userIDs_[1])), "second");
        HObject* own = system.GetObject("Personal");
        EXPECT_EQ(owner(own), "second");
        own->SetString(administrator ? "MarkLocal" : "MarkRemote", remote);
        system.Commit();
        system.Close();
    }
    unsetenv("REMOTE_ADDR");
    unsetenv("REQUEST_METHOD");

    const std::string out = RunPython(
        "import sqlite3\n"
        "for uid in (" + std::to_string(userIDs_[0]) + ", " + std::to_string(userIDs_[1]) + "):\n"
        "    c = sqlite3.connect(\"" + data_ + "/personal/%d.odbx\" % uid)\n"
        "    rows = [bytes(r[0]) for r in c.execute(\"SELECT object_data FROM vesk_main\")]\n"
        "    print(any(b\"MarkRemote\" in r and b\"192.0.2.10\" in r for r in rows),\n"
        "          any(b\"MarkLocal\" in r and b\"127.0.0.1\" in r for r in rows))\n");
    EXPECT_EQ(out, "False False\nTrue True\n");
}

TEST_F(DataSystemTest, ThumbnailDirectories) {
    std::string thumbnails = root_ + "/vesk5/thumbnail";
    fs::create_directories(thumbnails + "/User/5/x");
    fs::create_directories(thumbnails + "/User/6");
    HQorinDataSystem system;
    EXPECT_TRUE(system.RemoveThumbnailDirectory("User/5", true));
    EXPECT_FALSE(fs::exists(thumbnails + "/User/5"));
    EXPECT_TRUE(fs::exists(thumbnails + "/User/6"));
    EXPECT_TRUE(system.RemoveThumbnailDirectory("User/7", false)) << "nothing to do";
    for (const char* bad : {"", "..", "User/..", "../data", "User//6", "User\\6", "/tmp"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(system.RemoveThumbnailDirectory(bad, false));
    }
    EXPECT_TRUE(fs::exists(thumbnails + "/User/6"));
    EXPECT_TRUE(fs::exists(data_ + "/tamvik.odbx"));
}

TEST(HArgsTest, ValuesByPosition) {
    HArgs args;
    EXPECT_TRUE(args.IsEmpty());
    HValue a;
    a.SetInt(5);
    HValue b;
    b.SetCString("x");
    args.Add(a);
    args.Add(b);
    EXPECT_EQ(args.GetCount(), 2);
    EXPECT_EQ(args.GetAt(0).GetInt(), 5);
    EXPECT_STREQ(args.ElementAt(1).GetText(), "x");
    EXPECT_TRUE(args.GetAt(2).IsEmpty());
    EXPECT_TRUE(args.GetAt(-1).IsEmpty());
    EXPECT_TRUE(args.Contains(b));
    EXPECT_EQ(args.InsertAt(0, a), 0);
    HVectorIterator* it = args.GetIterator();
    EXPECT_EQ(it->GetNext().GetInt(), 5);
    EXPECT_TRUE(it->HasNext());
    it->GetNext();
    EXPECT_FALSE(it->HasNext());
    EXPECT_THROW(it->GetNext(), HInvalidArgumentException);
    args.RemoveAll();
    EXPECT_EQ(args.GetCount(), 0);
}

}  // namespace

// A run killed while it made a personal database leaves only the temporary
// file (here a half-written one with a journal beside it); the next
// creation removes both and puts a complete file under the final name.
TEST_F(DataSystemTest, LeftoverTemporaryFileOfAKilledCreationIsReplaced) {
    const std::string directory = data_ + "/personal";
    fs::create_directories(directory);
    const std::string path = directory + "/" + std::to_string(userIDs_[0]) + ".odbx";
    {
        std::ofstream(path + ".tmp") << "SQLite format 3";
        std::ofstream(path + ".tmp-journal") << "half a journal";
    }
    HQorinDataSystem system;
    ASSERT_TRUE(system.LoginByPassword(userIDs_[0], HString()));
    ASSERT_NE(system.GetObject("Personal"), nullptr);
    system.Close();
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    EXPECT_FALSE(fs::exists(path + ".tmp-journal"));
    EXPECT_EQ(RunPython("import sqlite3\n"
                        "c=sqlite3.connect(\"" + path + "\")\n"
                        "print(c.execute(\"PRAGMA integrity_check\").fetchone()[0])\n"),
              "ok\n");
}

// A file under the final name is never replaced, not even when it is not
// a database: its bytes stay as they are.
TEST_F(DataSystemTest, DatabaseFileCreationNeverReplacesAnExistingFile) {
    HQorinDataSystem system;
    const std::string path = data_ + "/syslog.odbx";
    std::ofstream(path) << "kept";
    system.CreateDatabaseFile("Syslog", 0, nullptr, "Syslog");
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "kept");
    EXPECT_FALSE(fs::exists(path + ".tmp"));
}

// Methods the data system does not answer itself go down to the general
// system and then to the base vocabulary.
TEST_F(DataSystemTest, SystemMethodsFallBackToTheBase) {
    HQorinDataSystem system;
    HArgs args;
    args.Add(HValue(4));
    EXPECT_EQ(system.Invoke("TimeSpan", &args).GetInt(), 15);
    EXPECT_STREQ(system.Invoke("timecolor", &args).GetText(), "#ccccff");
    EXPECT_TRUE(system.Invoke("NoSuchMethod", &args).IsEmpty());
}
