// The built program run as a separate process on generated installations:
// the stored result read back by an independent Python reader of the SQLite
// rows, the log lines in order, the echoed output and the exit status.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "odb/HObjectRegister.h"
#include "odb/HPersist.h"

namespace {

// The repair reads the "Libraries" maps; without the DWORD map class in the
// program (it lands with the object database's maps) there is nothing to
// test end to end.
bool DWordMapRegistered() {
    HPersist* map = HObjectRegisterBase::CreateByName(nullptr, "DWordMap");
    delete map;
    return map != nullptr;
}

#define REQUIRE_DWORD_MAP() \
    if (!DWordMapRegistered()) GTEST_SKIP() << "class \"DWordMap\" is not registered"

std::string SourceDir() {
    if (const char* dir = std::getenv("QORIN_SOURCE_DIR")) return dir;
    const std::string self = __FILE__;
    return self.substr(0, self.rfind("/tests/e2e/"));
}

std::string BinaryDir() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return ".";
    std::string self(path, static_cast<size_t>(n));
    return self.substr(0, self.rfind('/'));
}

std::string Shell(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// "[name yyyy-mm-dd hh:mm:ss] " at the start of the line.
bool HasLogPrefix(const std::string& line, const std::string& name) {
    const std::string head = "[" + name + " ";
    if (line.size() < head.size() + 21 || line.compare(0, head.size(), head) != 0) return false;
    const std::string stamp = line.substr(head.size(), 21);
    const char* form = "dddd-dd-dd dd:dd:dd] ";
    for (size_t i = 0; i < stamp.size(); ++i) {
        if (form[i] == 'd' ? !isdigit(static_cast<unsigned char>(stamp[i])) : stamp[i] != form[i]) {
            return false;
        }
    }
    return true;
}

struct Result {
    int status = -1;
    std::string output;
};

// A generated installation in a temporary directory with the program linked
// into it, since the tool takes its installation root from its own path.
class Installation {
public:
    explicit Installation(const std::string& arguments,
                          const std::string& programName = "RepairDBNotification") {
        char pattern[] = "/tmp/qorin_e2e_XXXXXX";
        root_ = mkdtemp(pattern);
        program_ = root_ + "/" + programName;
        generated_ =
            Shell("python3 " + SourceDir() + "/tools/make_sample.py " + root_ + " " + arguments);
        EXPECT_EQ(0, symlink((BinaryDir() + "/RepairDBNotification").c_str(), program_.c_str()));
    }
    ~Installation() { Shell("rm -rf " + root_); }

    const std::string& Root() const { return root_; }
    const std::string& Generated() const { return generated_; }

    // Runs the program to its end (or starts it, with `wait` false).
    Result Run(const std::vector<std::string>& arguments = {},
               const std::map<std::string, std::string>& environment = {}) {
        pid_t pid = Start(arguments, environment);
        return Finish(pid);
    }

    pid_t Start(const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& environment = {}) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return -1;
        pid_t pid = fork();
        if (pid == 0) {
            dup2(pipeFds[1], 1);
            close(pipeFds[0]);
            close(pipeFds[1]);
            // The tool keeps its log in the working directory, as when an
            // administrator starts it in the installation directory.
            if (chdir(root_.c_str()) != 0) _exit(126);
            unsetenv("REQUEST_METHOD");
            if (fileSizeLimit_ > 0) {
                // Writes past the limit fail with EFBIG instead of killing.
                signal(SIGXFSZ, SIG_IGN);
                rlimit limit{fileSizeLimit_, fileSizeLimit_};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            for (const auto& [key, value] : environment) setenv(key.c_str(), value.c_str(), 1);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program_.c_str()));
            for (const std::string& word : arguments)
                argv.push_back(const_cast<char*>(word.c_str()));
            argv.push_back(nullptr);
            execv(program_.c_str(), argv.data());
            _exit(127);
        }
        close(pipeFds[1]);
        outputFd_ = pipeFds[0];
        return pid;
    }

    Result Finish(pid_t pid) {
        Result result;
        char buffer[4096];
        ssize_t n;
        while ((n = read(outputFd_, buffer, sizeof(buffer))) > 0) result.output.append(buffer, n);
        close(outputFd_);
        int status = 0;
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        return result;
    }

    // The reader's lines: "user ..." states, and with rows the row hashes.
    std::vector<std::string> Read(bool rows) const {
        std::vector<std::string> out;
        for (const std::string& line :
             Lines(Shell("python3 " + SourceDir() + "/tests/e2e/sample_reader.py " + root_))) {
            if (rows || line.rfind("row ", 0) != 0) out.push_back(line);
        }
        return out;
    }

    // The log's messages without their "[name yyyy-mm-dd hh:mm:ss] " prefix;
    // a line of another form is kept whole so that the comparison shows it.
    std::vector<std::string> Log(const std::string& name = "RepairDBNotification") const {
        std::ifstream in(root_ + "/" + name + ".log");
        std::stringstream text;
        text << in.rdbuf();
        std::vector<std::string> messages;
        for (const std::string& line : Lines(text.str())) {
            if (HasLogPrefix(line, name)) {
                messages.push_back(line.substr(name.size() + 23));
            } else {
                messages.push_back("unprefixed: " + line);
            }
        }
        return messages;
    }

    // Caps the size of every file the next runs write (0: no cap).
    void SetFileSizeLimit(rlim_t bytes) { fileSizeLimit_ = bytes; }

    bool Exists(const std::string& relative) const {
        struct stat st;
        return stat((root_ + "/" + relative).c_str(), &st) == 0;
    }

private:
    std::string root_;
    std::string program_;
    std::string generated_;
    int outputFd_ = -1;
    rlim_t fileSizeLimit_ = 0;
};

std::vector<std::string> Frame(const std::string& root, const std::string& name,
                               const std::vector<std::string>& work) {
    std::vector<std::string> lines = {"Start " + root + "/" + name + ".log", "Set maintenance"};
    lines.insert(lines.end(), work.begin(), work.end());
    lines.insert(lines.end(), {"End", "Exit maintenance", "Exit"});
    return lines;
}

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
