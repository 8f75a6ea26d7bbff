// Crash trials of the long jobs: each job runs as a child process (this
// program started again, tests/e2e/JobTrialChild.cpp) on a generated data
// set and is killed with SIGKILL at random moments of its run. After each
// kill every store is checked with Python's sqlite3 (tests/e2e/job_stores.py:
// PRAGMA integrity_check, whole records, no content file without its record
// unless listed for deletion) and through the library (the job's own
// invariant: no card, request, message or record half removed, no file
// record without its file, indexes that hold what they claim), and the
// work the job had reported done (committed) before the kill must still be
// done; then the job runs again to its end and the state must equal that
// of a run never killed.
//
// Kill moments are drawn from the shortest of a few reference runs (its
// start-up, then its work); the kills that landed inside a run are counted
// and printed. The seed is printed; QORIN_CRASH_SEED repeats a run,
// QORIN_CRASH_TRIALS sets the kill points per job (scripts/bench runs a long
// version) and QORIN_CRASH_SCALE the size of the data sets.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "TestComponents.h"
#include "e2e/CrashTrialSupport.h"
#include "e2e/RepairInstallation.h"

namespace {

using Clock = std::chrono::steady_clock;
using crash_trial::EnvNumber;
using repair_e2e::Lines;
using repair_e2e::Shell;

constexpr unsigned kDefaultTrials = 3;
constexpr int kReferenceRuns = 3;

struct Child {
    int status = -1;  // exit status, or 1000 + signal
    std::vector<std::string> lines;
    int64_t forked = 0;  // steady clock, microseconds
};

int64_t NowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
        .count();
}

// The value of the first line "word <number>", or -1.
int64_t Number(const std::vector<std::string>& lines, const std::string& word) {
    for (const std::string& line : lines) {
        if (line.rfind(word + " ", 0) == 0) return std::atoll(line.c_str() + word.size() + 1);
    }
    return -1;
}

int64_t Number(const Child& child, const std::string& word) { return Number(child.lines, word); }

// The most work a run reported done ("progress N" lines), -1 when none.
int64_t ReportedProgress(const Child& child) {
    int64_t most = -1;
    for (const std::string& line : child.lines) {
        if (line.rfind("progress ", 0) == 0) {
            most = std::max<int64_t>(most, std::atoll(line.c_str() + 9));
        }
    }
    return most;
}

// An installation of one job in a scratch directory.
class JobSite {
public:
    explicit JobSite(const std::string& job) : m_job(job) {
        std::string pattern = repair_e2e::ScratchParent() + "/qorin_job_XXXXXX";
        m_root = mkdtemp(pattern.data());
    }
    JobSite(const JobSite& source, int) : JobSite(source.m_job) {
        Shell("cp -a '" + source.m_root + "/.' '" + m_root + "/'");
    }
    ~JobSite() { Shell("rm -rf '" + m_root + "'"); }
    JobSite(const JobSite&) = delete;
    JobSite& operator=(const JobSite&) = delete;

    // Starts the mode; with a delay, kills the child with SIGKILL then.
    Child Run(const std::string& mode, std::chrono::microseconds killAfter = {}) {
        int fds[2];
        Child child;
        if (pipe(fds) != 0) return child;
        child.forked = NowMicros();
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            // The child's own test run: its environment runs the mode and
            // exits before any test; no sharding may leave it without one.
            unsetenv("GTEST_TOTAL_SHARDS");
            unsetenv("GTEST_SHARD_INDEX");
            unsetenv("GTEST_OUTPUT");
            unsetenv("REQUEST_METHOD");
            const std::string request = m_job + " " + mode + " " + m_root + " " +
                                        std::to_string(EnvNumber("QORIN_CRASH_SCALE", 1));
            setenv("QORIN_CRASH_JOB", request.c_str(), 1);
            execl("/proc/self/exe", "test_e2e", "--gtest_filter=JobCrashTrial.*", nullptr);
            _exit(127);
        }
        close(fds[1]);
        if (killAfter.count() > 0) {
            std::this_thread::sleep_until(
                Clock::time_point(std::chrono::microseconds(child.forked)) + killAfter);
            kill(pid, SIGKILL);
        }
        std::string output;
        char buffer[4096];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, n);
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        child.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        child.lines = Lines(output);
        return child;
    }

    // The Python checker's lines and the library check's lines, without
    // the start-up noise; "bad ..." lines break the invariant.
    std::vector<std::string> Stores(const std::string& contents) const {
        return Lines(Shell("python3 '" + repair_e2e::SourceDir() + "/tests/e2e/job_stores.py' '" +
                           m_root + "' " + contents + " 2>&1"));
    }
    std::vector<std::string> Check() {
        Child child = Run("check");
        std::vector<std::string> lines;
        for (const std::string& line : child.lines) {
            if (line.rfind("bad ", 0) == 0 || line.rfind("state ", 0) == 0 ||
                line.rfind("count ", 0) == 0 || line.rfind("failed ", 0) == 0 ||
                line.rfind("progress ", 0) == 0) {
                lines.push_back(line);
            }
        }
        if (child.status != 0) lines.push_back("bad check exit " + std::to_string(child.status));
        return lines;
    }

    const std::string& Root() const { return m_root; }

private:
    std::string m_job;
    std::string m_root;
};

std::vector<std::string> Matching(const std::vector<std::string>& lines, const std::string& head) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        if (line.rfind(head, 0) == 0) out.push_back(line);
    }
    return out;
}

// What the Python checker's class counts say of the library's: every
// "count CLASS N" line of the check must match the stored rows of that
// class (a removed object still stored, or a stored one its set lost,
// breaks it).
void ExpectCountsAgree(const std::vector<std::string>& stores,
                       const std::vector<std::string>& check) {
    for (const std::string& line : Matching(check, "count ")) {
        const std::string cls = line.substr(6, line.rfind(' ') - 6);
        const std::string count = line.substr(line.rfind(' ') + 1);
        int stored = 0;
        for (const std::string& row : Matching(stores, "class ")) {
            const size_t last = row.rfind(' ');
            const size_t before = row.rfind(' ', last - 1);
            if (row.substr(before + 1, last - before - 1) == cls) {
                stored += std::atoi(row.c_str() + last + 1);
            }
        }
        EXPECT_EQ(std::to_string(stored), count) << "stored rows of class " << cls;
    }
}

void ExpectSound(const std::vector<std::string>& stores, const std::vector<std::string>& check) {
    EXPECT_EQ(Matching(stores, "bad "), std::vector<std::string>{});
    EXPECT_FALSE(Matching(stores, "store ").empty()) << "no store checked";
    EXPECT_EQ(Matching(check, "bad "), std::vector<std::string>{});
    EXPECT_EQ(Matching(check, "failed "), std::vector<std::string>{});
    ExpectCountsAgree(stores, check);
}

// The content directories whose files are named by their records.
std::string ContentsOf(const std::string& job) {
    if (job == "cabinet") return "--contents Cabinet=cabinet.odbx";
    if (job == "messages") return "--contents Message=message.odbx";
    if (job == "forum") return "--contents Forum=forum.odbx";
    if (job == "workflow") return "--contents WorkFlow=workflow.odbx";
    return "";
}

void RunJobTrial(const std::string& job) {
    if (!test_components::PythonHas("sqlite3")) {
        REQUIRE_COMPONENT(false, "python3 with sqlite3");
    }
    const unsigned trials = EnvNumber("QORIN_CRASH_TRIALS", kDefaultTrials);
    const unsigned seed = crash_trial::Seed(job, trials);
    std::mt19937 random(seed);
    const std::string contents = ContentsOf(job);

    JobSite pristine(job);
    {
        Child made = pristine.Run("make");
        ASSERT_EQ(0, made.status) << testing::PrintToString(made.lines);
    }

    // Reference runs: their times give the kill moments; the first one's
    // end state is what every killed run must reach when run again.
    crash_trial::KillMoments moments;
    std::vector<std::string> expected;
    for (int run = 0; run < kReferenceRuns; ++run) {
        JobSite site(pristine, 0);
        Child done = site.Run("run");
        ASSERT_EQ(0, done.status) << testing::PrintToString(done.lines);
        const int64_t started = Number(done, "started");
        const int64_t ended = Number(done, "done");
        ASSERT_TRUE(started > 0 && ended >= started) << testing::PrintToString(done.lines);
        moments.AddReference(std::chrono::microseconds(started - done.forked),
                             std::chrono::microseconds(ended - started));
        if (run > 0) continue;
        const std::vector<std::string> stores = site.Stores(contents);
        const std::vector<std::string> check = site.Check();
        ExpectSound(stores, check);
        expected = Matching(check, "state ");
        ASSERT_FALSE(expected.empty());
        for (const std::string& line : Matching(stores, "contents ")) expected.push_back(line);
    }
    std::cout << "[ crash trial ] " << job << ": start-up " << moments.StartUp().count()
              << " us, work " << moments.Work().count() << " us" << std::endl;

    crash_trial::KillCount kills;
    for (unsigned trial = 0; trial < trials; ++trial) {
        JobSite site(pristine, 0);
        const std::chrono::microseconds moment = moments.Draw(random);
        Child killed = site.Run("run", moment);
        const bool inside = killed.status == 1000 + SIGKILL && Number(killed, "started") > 0 &&
                            Number(killed, "done") < 0;
        kills.Add(inside);
        const std::string what = "killed after " + std::to_string(moment.count()) + " us" +
                                 (inside ? "" : " (outside the run)");
        SCOPED_TRACE("QORIN_CRASH_SEED=" + std::to_string(seed) + " " + job + " trial " +
                     std::to_string(trial) + ": " + what);
        std::cout << "[ crash trial ] " << job << " " << trial << ": " << what << std::endl;
        if (killed.status != 1000 + SIGKILL) {
            EXPECT_EQ(0, killed.status) << testing::PrintToString(killed.lines);
        }

        const std::vector<std::string> afterKill = site.Check();
        ExpectSound(site.Stores(contents), afterKill);
        // What the job reported done before the kill is in the file.
        const int64_t reported = ReportedProgress(killed);
        if (reported >= 0) {
            EXPECT_GE(Number(afterKill, "progress"), reported) << "work reported done was lost";
        }

        Child again = site.Run("run");
        EXPECT_EQ(0, again.status) << testing::PrintToString(again.lines);
        const std::vector<std::string> stores = site.Stores(contents);
        const std::vector<std::string> check = site.Check();
        ExpectSound(stores, check);
        std::vector<std::string> final = Matching(check, "state ");
        for (const std::string& line : Matching(stores, "contents ")) final.push_back(line);
        EXPECT_EQ(expected, final);
        if (::testing::Test::HasFailure()) break;
    }
    kills.Print(job);
}

}  // namespace

TEST(JobCrashTrial, CabinetTrashAndFolderPurge) { RunJobTrial("cabinet"); }
TEST(JobCrashTrial, BulkCardRemoval) { RunJobTrial("cards"); }
TEST(JobCrashTrial, WorkFlowRequestPurge) { RunJobTrial("workflow"); }
TEST(JobCrashTrial, PrivateMessagePurge) { RunJobTrial("messages"); }
TEST(JobCrashTrial, ForumPostPurge) { RunJobTrial("forum"); }
TEST(JobCrashTrial, RecordRemoval) { RunJobTrial("dbremove"); }
TEST(JobCrashTrial, IndexRebuild) { RunJobTrial("dbindex"); }
TEST(JobCrashTrial, ReLookup) { RunJobTrial("dbrelookup"); }
TEST(JobCrashTrial, RecordCopy) { RunJobTrial("dbcopy"); }
TEST(JobCrashTrial, BlockFileConversion) { RunJobTrial("blockconvert"); }
TEST(JobCrashTrial, VersionConversion) { RunJobTrial("conversion"); }
TEST(JobCrashTrial, StandaloneConversion) { RunJobTrial("standalone"); }
