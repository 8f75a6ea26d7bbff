// Base directories and database files of the system object.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "VESKTools/HFile.h"
#include "VESKTools/HServerException.h"
#include "odb/HDatabaseException.h"
#include "odb/HMemoryDatabase.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HGeneralServer.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"

namespace {

// Turns a raised server exception into its code, with 0 for a call that raised none. Other
// exception types pass through and fail the test.
int32_t CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

// Records what OpenDatabase hands to the back end, and can fail on demand.
class RecordingDatabase : public HMemoryDatabase {
public:
    int32_t Open(const char* path, int32_t mode, HFileException* error = nullptr,
                 int32_t option = 0, HDatabase* companion = nullptr) override {
        // The arguments are stored before the failure check, so a refused open is recorded too. An
        // empty lastPath therefore means that Open was not reached since the field was last
        // cleared.
        lastPath = path;
        lastMode = mode;
        lastTimeout = option;
        lastCompanion = companion;
        // A cause of 0 or more makes the open fail with that cause; the default -1 lets the memory
        // database do the work.
        if (failCause >= 0) {
            if (error != nullptr) error->SetCause(failCause);
            return 0;
        }
        return HMemoryDatabase::Open(path, mode, error, option, companion);
    }
    // Fixed values that the failed open test expects to find again in the request arguments.
    int32_t GetErrorCode() override { return 5; }
    const char* GetErrorText() override { return "database is locked"; }

    std::string lastPath;
    int32_t lastMode = -1;
    int32_t lastTimeout = -1;
    HDatabase* lastCompanion = nullptr;
    int32_t failCause = -1;
};

class FileSystem : public HSystem {
public:
    HDatabase* GetTransactionDatabase(HDatabase*) override { return transaction; }
    const char* GetSessionCookieName() override { return "S"; }
    // Not owned. While it is null, the system has no transaction database to offer as companion.
    HDatabase* transaction = nullptr;
};

class SystemFilesTest : public ::testing::Test {
protected:
    // The context, the base directories and the memory stores are shared by the whole process, so
    // each test starts by clearing them. The root ends in a slash here, and the expected paths
    // show that it is not doubled.
    void SetUp() override {
        HServerContext::Instance().Reset();
        ResetBaseDirectories();
        HMemoryDatabase::Stores().clear();
        RootDirectory() = "/srv/g/";
    }
    void TearDown() override {
        ResetBaseDirectories();
        HServerContext::Instance().Reset();
    }

    // Makes an empty store at the path of a database name.
    std::string MakeStore(const char* name, int32_t number = 0, const char* extension = nullptr) {
        HString path;
        HSystem::GetDatabasePath(path, name, number, extension);
        HMemoryDatabase maker;
        // The store stays registered under its path after maker is gone, which is what lets a test
        // open it later through another object.
        EXPECT_TRUE(maker.Create(path.GetText(), 3));
        return path.GetText();
    }
};

TEST_F(SystemFilesTest, BaseDirectoriesFollowTheRoot) {
    EXPECT_STREQ(GetDataDirectory(), "/srv/g") << "an unset entry adds nothing";
    SetStandardBaseDirectories();
    EXPECT_STREQ(GetDataDirectory(), "/srv/g/vesk5/data");
    EXPECT_STREQ(GetFileDirectory(), "/srv/g/vesk5/file");
    EXPECT_STREQ(GetSessionDirectory(), "/srv/g/vesk5/session");
    EXPECT_STREQ(GetTempDirectory(), "/srv/g/vesk5/tmp");
    EXPECT_STREQ(GetLogDirectory(), "/srv/g/vesk5/log");
    EXPECT_STREQ(GetThumbnailDirectory(), "/srv/g/vesk5/thumbnail");
    // Indices 0 to 5 are the six directories. As an unsigned number -1 becomes 4294967295, so it
    // is refused as too large and can't reach in front of the table.
    EXPECT_EQ(GetBaseDirectory(6, "x"), nullptr);
    EXPECT_EQ(GetBaseDirectory(static_cast<uint32_t>(-1), "x"), nullptr);

    // This root has no closing slash, yet the paths come out in the same form as before.
    RootDirectory() = "/opt/q";
    EXPECT_STREQ(GetLogDirectory(), "/opt/q/vesk5/log");
    EXPECT_STREQ(GetDataDirectory(), "/opt/q/vesk5/data");
    // The session directory was last built under the old root: it is rebuilt
    // too, not answered from the stale cache.
    EXPECT_STREQ(GetSessionDirectory(), "/opt/q/vesk5/session");
    // The argument "extra/" has no effect, because index 2 was already built by the session call
    // above.
    EXPECT_STREQ(GetBaseDirectory(2, "extra/"), "/opt/q/vesk5/session") << "cached per index";
    RootDirectory() = "";
    // An empty root gives an empty text, not a path that starts at the top of the file system.
    EXPECT_STREQ(GetDataDirectory(), "");
}

TEST_F(SystemFilesTest, DatabasePaths) {
    HString path;
    HSystem::GetDatabasePath(path, "users", 0, nullptr);
    EXPECT_STREQ(path.GetText(), "/srv/g/data/users.odbx") << "before the table is set";
    SetStandardBaseDirectories();
    HSystem::GetDatabasePath(path, "users", 0, nullptr);
    EXPECT_STREQ(path.GetText(), "/srv/g/vesk5/data/users.odbx");
    // A number other than 0 turns the name into a directory and the number into the file name, so
    // "db" and 7 give db/7.dbmx. The extension is passed without its dot, and null stands for
    // odbx.
    HSystem::GetDatabasePath(path, "db", 7, "dbmx");
    EXPECT_STREQ(path.GetText(), "/srv/g/vesk5/data/db/7.dbmx");
    HSystem::GetDatabasePath(path, "personal", 12, nullptr);
    EXPECT_STREQ(path.GetText(), "/srv/g/vesk5/data/personal/12.odbx");
}

TEST_F(SystemFilesTest, OpenDatabaseLowerCasesTheNameAndClearsErrnoForMissingFiles) {
    SetStandardBaseDirectories();
    FileSystem system;
    RecordingDatabase db;
    // Planted so that the check below proves that the call clears it. A missing file is an
    // ordinary false result, and no stale error number may remain for later code to read.
    errno = ENOENT;
    EXPECT_FALSE(system.OpenDatabase(&db, "Users", 2, 0, nullptr, false, 10, false));
    EXPECT_EQ(errno, 0);
    // A null or empty name also gives false here, while CreateDatabase raises 402 for both.
    EXPECT_FALSE(system.OpenDatabase(&db, nullptr, 2, 0, nullptr, false, 10, false));
    EXPECT_FALSE(system.OpenDatabase(&db, "", 2, 0, nullptr, false, 10, false));

    MakeStore("users");
    ASSERT_TRUE(system.OpenDatabase(&db, "Users", 2, 0, nullptr, false, 10, false));
    EXPECT_EQ(db.lastPath, "/srv/g/vesk5/data/users.odbx");
    EXPECT_EQ(db.lastTimeout, 10);
    // Emptied so that the next check can tell whether Open was called again.
    db.lastPath.clear();
    EXPECT_TRUE(system.OpenDatabase(&db, "Users", 2, 0, nullptr, false, 10, false));
    EXPECT_EQ(db.lastPath, "") << "an open database is not opened again";
}

TEST_F(SystemFilesTest, AccessKindsAndTheTransactionDatabase) {
    SetStandardBaseDirectories();
    MakeStore("app");
    // The system is not given this server directly; the request method set on it below still
    // decides how kind 0 opens.
    HGeneralServer server;
    FileSystem system;
    RecordingDatabase transaction;
    system.transaction = &transaction;
    // Mode 1 is read-only and mode 3 allows writing. Kind 0 follows the request method, 1 for GET
    // and 3 for POST; kind 1 stays read-only even for POST; kind 2 writes even for GET. A
    // read-only system brings kind 2 down to mode 1, and the unlisted kind 7 gets mode 1 as well.
    // The transaction database is attached only when the mode is 3 and the caller asks for it.
    struct Case {
        int32_t method;
        int32_t kind;
        bool readOnlySystem;
        bool attach;
        int32_t mode;
        bool attached;
    } cases[] = {
        {HServer::kMethodGet, 0, false, true, 1, false},
        {HServer::kMethodPost, 0, false, true, 3, true},
        {HServer::kMethodGet, 1, false, true, 1, false},
        {HServer::kMethodPost, 1, false, true, 1, false},
        {HServer::kMethodGet, 2, false, true, 3, true},
        {HServer::kMethodGet, 2, false, false, 3, false},
        {HServer::kMethodPost, 2, true, true, 1, false},
        {HServer::kMethodNone, 7, false, true, 1, false},
    };
    for (const Case& c : cases) {
        server.SetRequestMethod(c.method);
        system.SetReadOnly(c.readOnlySystem);
        // A fresh object for each row, since a database that is already open would not be opened
        // again and would record nothing.
        RecordingDatabase db;
        ASSERT_TRUE(system.OpenDatabase(&db, "app", c.kind, 0, nullptr, false, 10, c.attach));
        EXPECT_EQ(db.lastMode, c.mode) << "method " << c.method << " kind " << c.kind;
        EXPECT_EQ(db.lastCompanion, c.attached ? &transaction : nullptr)
            << "method " << c.method << " kind " << c.kind;
    }
    // A transaction database open read-only is never attached.
    system.SetReadOnly(false);
    MakeStore("txn");
    // Opened in mode 1. The call below asks for write access and attachment, which gave a
    // companion in the table above, but now gets none.
    ASSERT_TRUE(transaction.Open("/srv/g/vesk5/data/txn.odbx", 1));
    RecordingDatabase db;
    ASSERT_TRUE(system.OpenDatabase(&db, "app", 2, 0, nullptr, false, 10, true));
    EXPECT_EQ(db.lastCompanion, nullptr);
}

TEST_F(SystemFilesTest, OpenDatabaseOfUsesThePresetAndNameAsPathIsTakenAsGiven) {
    SetStandardBaseDirectories();
    std::string path = MakeStore("personal", 42);
    FileSystem system;
    RecordingDatabase db;
    // The preset supplies the name and the access kind, so the call passes only the number:
    // "Personal" and 42 lead to personal/42.odbx, and kind 1 to mode 1.
    db.SetPreset("Personal", 1);
    ASSERT_TRUE(system.OpenDatabaseOf(&db, 42, nullptr, 10, true));
    EXPECT_EQ(db.lastPath, path);
    EXPECT_EQ(db.lastMode, 1);

    RecordingDatabase byPath;
    // With the path flag set, neither the data directory nor an extension is added to the name.
    ASSERT_TRUE(system.OpenDatabase(&byPath, path.c_str(), 2, 0, nullptr, true, 3, false));
    EXPECT_EQ(byPath.lastPath, path);
}

TEST_F(SystemFilesTest, FailedOpenSetsArgumentsAndRaises102Or401) {
    SetStandardBaseDirectories();
    // The store must exist: a missing file would give false before the back end is asked, and
    // nothing would be raised.
    MakeStore("busy");
    FileSystem system;
    // An argument from before the failure, to show that its value is replaced and no second entry
    // is added.
    GetCGIArgs().Add("ODBName")->value.SetCString("earlier");
    struct Case {
        int32_t cause;
        int32_t code;
    } cases[] = {{11, 102}, {12, 102}, {1, 401}, {13, 401}, {6, 401}};
    // Causes 11 and 12 raise 102, the other three raise 401. All five failures write the same
    // arguments, so the count of 3 below also covers repeated failures.
    for (const Case& c : cases) {
        RecordingDatabase db;
        db.failCause = c.cause;
        EXPECT_EQ(CodeOf([&] { system.OpenDatabase(&db, "busy", 2, 0, nullptr, false, 0, false); }),
                  c.code)
            << "cause " << c.cause;
    }
    HCGIArgs& args = GetCGIArgs();
    EXPECT_EQ(args.GetCount(), 3) << "each argument is set once, also when it existed";
    EXPECT_STREQ(args.Find("ODBName", nullptr)->value.GetText(), "/srv/g/vesk5/data/busy.odbx");
    EXPECT_EQ(args.Find("IErrCode", nullptr)->value.GetInt(), 5);
    EXPECT_STREQ(args.Find("IErrMsg", nullptr)->value.GetText(), "database is locked");
}

TEST_F(SystemFilesTest, NamesNeverLeaveTheDataDirectory) {
    SetStandardBaseDirectories();
    FileSystem system;
    // Stores that an escaping name would reach.
    for (const char* path :
         {"/srv/g/vesk5/secret.odbx", "/etc/passwd.odbx", "/srv/g/vesk5/data/a\\b.odbx"}) {
        HMemoryDatabase maker;
        ASSERT_TRUE(maker.Create(path, 3));
    }
    // Covers parent steps at either end, an absolute path, a backslash, a doubled slash and a
    // single dot.
    for (const char* name : {"../secret", "/etc/passwd", "a\\b", "a//b", "./x", "x/..", ".."}) {
        RecordingDatabase db;
        EXPECT_FALSE(system.OpenDatabase(&db, name, 2, 0, nullptr, false, 0, false)) << name;
        // The empty path shows that the name was refused before the back end saw it.
        EXPECT_EQ(db.lastPath, "") << name;
        // Creating under such a name raises 402, while opening only gives false.
        EXPECT_EQ(CodeOf([&] { system.CreateDatabase(&db, name, 0, nullptr); }), 402) << name;
    }
    RecordingDatabase db;
    EXPECT_FALSE(system.OpenDatabase(&db, "app", 2, 0, "/../x", false, 0, false));
    // A pool file in a directory below the data directory is fine.
    MakeStore("message/message3");
    // Lower-casing covers the directory part too, so Message/Message3 finds message/message3.
    EXPECT_TRUE(system.OpenDatabase(&db, "Message/Message3", 2, 0, nullptr, false, 0, false));
}

TEST_F(SystemFilesTest, CreateDatabase) {
    SetStandardBaseDirectories();
    FileSystem system;
    HMemoryDatabase db;
    EXPECT_EQ(CodeOf([&] { system.CreateDatabase(&db, "", 0, nullptr); }), 402);
    EXPECT_EQ(CodeOf([&] { system.CreateDatabase(&db, nullptr, 0, nullptr); }), 402);
    system.CreateDatabase(&db, "Personal", 5, nullptr);
    EXPECT_TRUE(db.FileExists("/srv/g/vesk5/data/personal/5.odbx"));
    // After creation the database stays open for writing.
    EXPECT_EQ(db.GetMode(), 3);
    HMemoryDatabase again;
    EXPECT_EQ(CodeOf([&] { system.CreateDatabase(&again, "personal", 5, nullptr); }), 402)
        << "an existing file is not created again";
}

// Works on real files in a directory of its own, because these operations need the file system
// and, in one test, a second process.
class SystemFileOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        HServerContext::Instance().Reset();
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char dir[] = "/tmp/qorin_sysfiles_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        RootDirectory() = (dir_ + "/").c_str();
        SetStandardBaseDirectories();
    }
    void TearDown() override {
        // Closed before the directory is removed, while the base directories are still set.
        HSQLiteDatabase::CloseTransactionDatabase();
        ResetBaseDirectories();
        HServerContext::Instance().Reset();
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    // Binary mode and a std::string keep zero bytes intact. The temporary stream closes at the end
    // of the statement, so the file is complete on return.
    void WriteFile(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // A file that can't be opened reads as an empty text, just like an empty file.
    std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string dir_;
};

TEST_F(SystemFileOperationsTest, OpenDatabaseFileUnmarkedLooksAtTheThirdByte) {
    FileSystem system;
    // The length 9 is needed because a plain literal would end at the zero byte, which is the
    // third byte under test.
    WriteFile(dir_ + "/plain", std::string("ab\0d-rest", 9));
    WriteFile(dir_ + "/marked", "abcd-rest");
    WriteFile(dir_ + "/short", "ab");
    HFile file;
    ASSERT_TRUE(system.OpenDatabaseFileUnmarked(file, (dir_ + "/plain").c_str(), nullptr));
    EXPECT_TRUE(file.IsOpen());
    // The check has to read the third byte, so the position must be put back for the caller.
    EXPECT_EQ(file.GetPosition(), 0);
    file.Close();
    EXPECT_FALSE(system.OpenDatabaseFileUnmarked(file, (dir_ + "/marked").c_str(), nullptr));
    EXPECT_FALSE(file.IsOpen());
    // With two bytes there is no third one to look at, and the file is refused like a marked one.
    EXPECT_FALSE(system.OpenDatabaseFileUnmarked(file, (dir_ + "/short").c_str(), nullptr));
    EXPECT_FALSE(system.OpenDatabaseFileUnmarked(file, (dir_ + "/none").c_str(), nullptr));
}

TEST_F(SystemFileOperationsTest, CopyOpenFileToCopiesFromTheStart) {
    FileSystem system;
    std::string content(10000, 'x');
    // Neighbouring bytes differ, so lost or shifted bytes show up in the comparison.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    WriteFile(dir_ + "/source", content);
    WriteFile(dir_ + "/target", "old longer content that must go away entirely ..........");
    HFile source;
    ASSERT_TRUE(source.Open((dir_ + "/source").c_str(), HFile::ModeRead, nullptr));
    // Moves away from the start; a copy from the current position would lose the first 500 bytes.
    source.Seek(500, 0);
    EXPECT_TRUE(system.CopyOpenFileTo(source, (dir_ + "/target").c_str()));
    EXPECT_EQ(ReadFile(dir_ + "/target"), content);
    // A target that can't be created gives false and raises nothing.
    EXPECT_FALSE(system.CopyOpenFileTo(source, (dir_ + "/no/such/dir/target").c_str()));
}

// A store held by another process (an exclusive transaction from Python's
// sqlite3 module) makes the open wait out the busy time-out and raise 102.
TEST_F(SystemFileOperationsTest, DatabaseHeldByAnotherProcessIs102) {
    FileSystem system;
    std::string data = dir_ + "/vesk5/data";
    // Setting the base directories only builds names, and SQLite does not create missing
    // directories.
    ASSERT_EQ(std::system(("mkdir -p '" + data + "'").c_str()), 0);
    {
        // The inner block ends the maker's life before the other process asks for its exclusive
        // lock.
        HSQLiteDatabase maker;
        HString path;
        HSystem::GetDatabasePath(path, "held", 0, nullptr);
        ASSERT_TRUE(maker.Create(path.GetText(), 3));
    }
    // The holder keeps the store until the test has seen the open fail; a
    // loaded machine may take long to start python3, so readiness is awaited
    // generously and the holder is always released and joined.
    std::string ready = dir_ + "/ready";
    // Two marker files link the processes: the holder writes "ready" once it has the lock, and the
    // test writes "release" when it is done.
    std::string release = dir_ + "/release";
    // With isolation_level=None the module starts no transactions of its own, so BEGIN EXCLUSIVE
    // runs as written. The loop waits at most about 6000 * 0.02 = 120 seconds, so the holder ends
    // even if it is never released.
    std::string script =
        "import sqlite3, time, os\n"
        "c = sqlite3.connect('" +
        data +
        "/held.odbx', isolation_level=None)\n"
        "c.execute('BEGIN EXCLUSIVE')\n"
        "open('" +
        ready +
        "', 'w').close()\n"
        "for _ in range(6000):\n"
        "    if os.path.exists('" +
        release +
        "'): break\n"
        "    time.sleep(0.02)\n";
    WriteFile(dir_ + "/hold.py", script);
    // std::system blocks until the script ends, so it needs its own thread.
    std::thread holder([&] { std::system(("python3 '" + dir_ + "/hold.py'").c_str()); });
    // Has to run on every way out, since destroying a joinable std::thread ends the process. The
    // file is written before the join, which would otherwise wait for the script's own limit.
    auto releaseHolder = [&] {
        WriteFile(release, "");
        holder.join();
    };
    // Waits up to about 3000 * 20 ms = 60 seconds, half the time the holder keeps its lock.
    for (int i = 0; i < 3000 && access(ready.c_str(), F_OK) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Asked again because the loop also ends when its tries run out. FAIL returns from the test,
    // so the holder is released first.
    if (access(ready.c_str(), F_OK) != 0) {
        releaseHolder();
        FAIL() << "python3 could not hold the store";
    }

    HSQLiteDatabase db;
    // The code is kept and checked only after the release, so no failing check can leave the
    // holder running. The time-out argument is 1 here.
    int32_t code =
        CodeOf([&] { system.OpenDatabase(&db, "Held", 2, 0, nullptr, false, 1, false); });
    releaseHolder();
    EXPECT_EQ(code, 102);
    EXPECT_STREQ(GetCGIArgs().Find("ODBName", nullptr)->value.GetText(),
                 (data + "/held.odbx").c_str());
    EXPECT_FALSE(db.IsOpen());
}

}  // namespace
