// The built program run as a separate process on generated installations:
// the stored result read back by an independent Python reader of the SQLite
// rows, the log lines in order, the echoed output and the exit status.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/RepairInstallation.h"

namespace {

using repair_e2e::Frame;
using repair_e2e::Installation;
using repair_e2e::Lines;
using repair_e2e::Result;
using repair_e2e::Shell;
using repair_e2e::SourceDir;

const char kBegin[] = "Begin restoration of the database notification";
const char kCompleted[] = "Completed restoration of the database notification";

// The row hashes of one user's file.
std::vector<std::string> RowsOf(const std::vector<std::string>& lines, int uid) {
    std::vector<std::string> rows;
    const std::string prefix = "row " + std::to_string(uid) + " ";
    for (const std::string& line : lines) {
        if (line.rfind(prefix, 0) == 0) rows.push_back(line);
    }
    return rows;
}

std::string RowOf(const std::vector<std::string>& lines, int uid, int oid) {
    const std::string prefix = "row " + std::to_string(uid) + " " + std::to_string(oid) + " ";
    for (const std::string& line : lines) {
        if (line.rfind(prefix, 0) == 0) return line;
    }
    return "";
}

}  // namespace

TEST(RepairEndToEnd, RepairsEveryUserAndLeavesGoodEntriesByteForByte) {
    REQUIRE_DWORD_MAP();
    Installation site("--case mixed");
    const std::vector<std::string> before = site.Read(true);
    ASSERT_EQ(
        (std::vector<std::string>{"user 3 entries 12:0,15:-,20:20", "user 4 nodb",
                                  "user 5 entries 7:7,9:9", "user 6 nolibraries", "user 7 missing",
                                  "user 8 entries 3:0,5:x,8:8", "user 9 entries 101:999,102:0"}),
        site.Read(false));

    Result result = site.Run();
    EXPECT_EQ(0, result.status);

    // Every user's file is committed: user 6 gets an empty "Libraries", user 7
    // a new personal file; user 4 without "DB" stays as it was.
    EXPECT_EQ(
        (std::vector<std::string>{"user 3 entries 12:12,15:15,20:20", "user 4 nodb",
                                  "user 5 entries 7:7,9:9", "user 6 entries none", "user 7 nodb",
                                  "user 8 entries 3:3,5:x,8:8", "user 9 entries 101:999,102:102"}),
        site.Read(false));

    const std::vector<std::string> expected =
        Frame(site.Root(), "RepairDBNotification",
              {kBegin, "Repaired personal database 3", "Repaired personal database 8",
               "Repaired personal database 9", kCompleted});
    EXPECT_EQ(expected, site.Log());
    // Every log line is echoed on standard output, in the same order.
    std::vector<std::string> echoed;
    for (const std::string& line : expected) echoed.push_back(line);
    EXPECT_EQ(echoed, Lines(result.output));

    // Entries with any other "DID" and users with nothing to repair are
    // untouched byte for byte (entry rows: user 3's key 20 is row 7, user
    // 9's key 101 is row 5).
    const std::vector<std::string> after = site.Read(true);
    EXPECT_EQ(RowsOf(before, 4), RowsOf(after, 4));
    EXPECT_EQ(RowsOf(before, 5), RowsOf(after, 5));
    EXPECT_EQ(RowOf(before, 3, 7), RowOf(after, 3, 7));
    EXPECT_EQ(RowOf(before, 9, 5), RowOf(after, 9, 5));
    EXPECT_NE(RowOf(before, 3, 5), RowOf(after, 3, 5));

    // Maintenance mode was left; a second run has nothing left to repair.
    EXPECT_FALSE(site.Exists("vesk5/data/maint"));
    EXPECT_EQ(0, site.Run().status);
    const std::vector<std::string> second = site.Log();
    ASSERT_GE(second.size(), 4u);
    EXPECT_EQ(kCompleted, second[second.size() - 4]);
    EXPECT_EQ(kBegin, second[second.size() - 5]);
}

// A commit that fails (here the rollback journal cannot be written) ends
// the command with "Failed to commit database %ld"; the user is not logged
// as repaired, the file keeps its old rows, and no later user is touched.
TEST(RepairEndToEnd, FailedCommitStopsTheRunAndIsNotReportedAsRepaired) {
    REQUIRE_DWORD_MAP();
    Installation site("--case mixed");
    const std::vector<std::string> before = site.Read(true);
    site.SetFileSizeLimit(4200);
    Result result = site.Run();
    EXPECT_EQ(0, result.status);
    EXPECT_EQ(
        Frame(site.Root(), "RepairDBNotification", {kBegin, "Error : Failed to commit database 3"}),
        site.Log());
    EXPECT_EQ(before, site.Read(true));
    EXPECT_FALSE(site.Exists("vesk5/data/maint"));
}

// The rows reach the transaction, but the COMMIT when the file is closed is
// refused (writing the file's last page runs into the file-size limit, the
// rollback journal does not): the user is not logged as repaired, the run
// ends with "Failed to commit database %ld" and the file keeps its rows.
TEST(RepairEndToEnd, RefusedCommitAtCloseIsAFailedCommit) {
    REQUIRE_DWORD_MAP();
    Installation site("--case tail --entries 100");
    const std::vector<std::string> before = site.Read(true);
    site.SetFileSizeLimit(9000);
    Result result = site.Run();
    EXPECT_EQ(0, result.status);
    EXPECT_EQ(
        Frame(site.Root(), "RepairDBNotification", {kBegin, "Error : Failed to commit database 3"}),
        site.Log());
    EXPECT_EQ(before, site.Read(true));
    EXPECT_FALSE(site.Exists("vesk5/data/maint"));

    // Without the limit the same run repairs the user.
    site.SetFileSizeLimit(0);
    EXPECT_EQ(0, site.Run().status);
    const std::string state = site.Read(false).front();
    EXPECT_EQ(",99:99,100:100", state.substr(state.size() - 14));
}

// An entry whose record has a sound header over damaged data cannot be
// loaded: it is passed over like a missing one, and the run goes on.
TEST(RepairEndToEnd, DamagedEntryRecordIsPassedOver) {
    REQUIRE_DWORD_MAP();
    Installation site("--case mixed");
    // User 3's entry under key 15 is row 6: class "Object", a property count
    // of 1000 over 30 bytes.
    std::string blob =
        "40000000"
        "06000000"
        "06000000"
        "4f626a656374"
        "e8030000";
    for (int i = 0; i < 30; ++i) blob += "ff";
    Shell("python3 " + SourceDir() + "/tests/odb/sqlite_oracle.py setblob " + site.Root() +
          "/vesk5/data/personal/3.odbx 6 " + blob);
    ASSERT_EQ("user 3 entries 12:0,15:!,20:20", site.Read(false).front());

    EXPECT_EQ(0, site.Run().status);
    EXPECT_EQ("user 3 entries 12:12,15:!,20:20", site.Read(false).front());
    const std::vector<std::string> log = site.Log();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ("Repaired personal database 3", log[3]);
    EXPECT_EQ(kCompleted, log[log.size() - 4]);
}

TEST(RepairEndToEnd, NoUsersLogsOnlyBeginAndCompletion) {
    Installation site("--case nousers");
    Result result = site.Run();
    EXPECT_EQ(0, result.status);
    EXPECT_EQ(Frame(site.Root(), "RepairDBNotification", {kBegin, kCompleted}), site.Log());
    EXPECT_TRUE(site.Read(true).empty());
    // The tool keeps its own log: the system log stays off and makes no directory.
    EXPECT_FALSE(site.Exists("vesk5/log/system"));
}

TEST(RepairEndToEnd, RequestMethodDoesNothing) {
    Installation site("--case mixed");
    const std::vector<std::string> before = site.Read(true);
    Result result = site.Run({}, {{"REQUEST_METHOD", "GET"}});
    EXPECT_EQ(0, result.status);
    EXPECT_EQ("", result.output);
    EXPECT_FALSE(site.Exists("RepairDBNotification.log"));
    EXPECT_FALSE(site.Exists("vesk5/data/maint"));
    EXPECT_EQ(before, site.Read(true));
}

TEST(RepairEndToEnd, ProgramFileNameNamesTheCommandAndItsLog) {
    REQUIRE_DWORD_MAP();
    Installation site("--case mixed", "repair.cgi");
    EXPECT_EQ(0, site.Run().status);
    EXPECT_TRUE(site.Exists("repair.log"));
    EXPECT_FALSE(site.Exists("RepairDBNotification.log"));
    const std::vector<std::string> log = site.Log("repair");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ("Start " + site.Root() + "/repair.log", log.front());
    EXPECT_EQ("user 3 entries 12:12,15:15,20:20", site.Read(false).front());
}

TEST(RepairEndToEnd, VersionOptionPrintsTheVersionOnly) {
    Installation site("--case mixed");
    const std::vector<std::string> before = site.Read(true);
    Result result = site.Run({"-v"});
    EXPECT_EQ(0, result.status);
    EXPECT_EQ("RepairDBNotification command for Brenla Tamvik9\n", result.output);
    EXPECT_EQ(before, site.Read(true));
}

TEST(RepairEndToEnd, InvalidOptionEndsWithStatusZero) {
    Installation site("--case mixed");
    const std::vector<std::string> before = site.Read(true);
    Result result = site.Run({"-e"});
    EXPECT_EQ(0, result.status);
    EXPECT_NE(std::string::npos, result.output.find("Invalid parameter"));
    EXPECT_EQ(before, site.Read(true));
}

// A damaged personal file stops the run with the user's ID in the log;
// users before it are committed, the others keep their data.
TEST(RepairEndToEnd, CorruptPersonalDatabaseIsReportedWithTheUser) {
    REQUIRE_DWORD_MAP();
    for (const char* kind : {"notsqlite", "truncated", "badroot"}) {
        SCOPED_TRACE(kind);
        Installation site(std::string("--case corrupt --corrupt ") + kind);
        const std::vector<std::string> before = site.Read(true);
        Result result = site.Run();
        EXPECT_EQ(0, result.status);
        const std::vector<std::string> log = site.Log();
        ASSERT_GE(log.size(), 6u);
        EXPECT_EQ(kBegin, log[2]);
        EXPECT_EQ("Repaired personal database 3", log[3]);
        EXPECT_EQ("Error : Failed to repair personal database 4", log[4]);
        EXPECT_EQ(0u, log[5].rfind("Error : ", 0)) << log[5];
        EXPECT_EQ((std::vector<std::string>{"End", "Exit maintenance", "Exit"}),
                  std::vector<std::string>(log.end() - 3, log.end()));
        const std::vector<std::string> after = site.Read(false);
        EXPECT_EQ("user 3 entries 12:12,15:15,20:20", after[0]);
        // The rest are untouched.
        for (int uid = 4; uid <= 9; ++uid)
            EXPECT_EQ(RowsOf(before, uid), RowsOf(site.Read(true), uid));
        EXPECT_FALSE(site.Exists("vesk5/data/maint"));
    }
}

// SQLite commits each user's file atomically: after a SIGKILL every file is
// wholly repaired or untouched, and a new run (taking over the maintenance
// file of the killed one) finishes the job.
TEST(RepairEndToEnd, KilledRunLeavesEachUserWholeAndARerunCompletes) {
    REQUIRE_DWORD_MAP();
    Installation site("--case bulk --users 400 --entries 6");
    const std::string untouched = "entries 10:10,20:20,30:0,40:40,50:-,60:0";
    const std::string repaired = "entries 10:10,20:20,30:30,40:40,50:50,60:60";

    pid_t pid = site.Start({});
    // Kill once the walk has repaired a few users.
    const std::string logPath = site.Root() + "/RepairDBNotification.log";
    for (int i = 0; i < 2000; ++i) {
        std::ifstream in(logPath);
        std::stringstream text;
        text << in.rdbuf();
        if (text.str().find("Repaired personal database 20\n") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    site.Finish(pid);

    int whole = 0, before = 0;
    for (const std::string& line : site.Read(false)) {
        const std::string state = line.substr(line.find(' ', 5) + 1);
        if (state == repaired) {
            ++whole;
        } else {
            EXPECT_EQ(untouched, state) << line;
            ++before;
        }
    }
    EXPECT_EQ(400, whole + before);
    EXPECT_GT(whole, 0);

    Result result = site.Run();
    EXPECT_EQ(0, result.status);
    for (const std::string& line : site.Read(false)) {
        EXPECT_EQ(repaired, line.substr(line.find(' ', 5) + 1)) << line;
    }
    const std::vector<std::string> log = site.Log();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(kCompleted, log[log.size() - 4]);
    EXPECT_FALSE(site.Exists("vesk5/data/maint"));
}
