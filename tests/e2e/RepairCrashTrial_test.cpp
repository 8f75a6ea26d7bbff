// Crash trials: the built program is killed with SIGKILL at random points of
// a repair over a few hundred users, some of whose personal databases the
// run creates. After each kill, every file read back with Python's sqlite3
// (a hot journal rolled back first, as the next run would) is whole, the
// log names no user as repaired whose rows are not in the file, and a second
// run completes the repair with PRAGMA integrity_check "ok" everywhere.
//
// A handful of kill points per run, half of them timed at random over the
// shortest of a few uninterrupted reference runs (under load a run takes
// longer than alone, and moments spread over a longer one would mostly
// fall after the run had ended) and half just after a chosen user's new
// personal database appeared in the directory; one timed kill in four
// lands instead just after the maintenance file (or its temporary) appeared,
// inside its writing. The kills that landed inside the run are counted and
// printed. The seed is printed;
// QORIN_CRASH_SEED repeats a run and QORIN_CRASH_TRIALS sets the number of
// kill points (scripts/bench runs a long version).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/CrashTrialSupport.h"
#include "e2e/RepairInstallation.h"

namespace {

using crash_trial::EnvNumber;
using repair_e2e::Installation;
using repair_e2e::Result;

constexpr int kUsers = 300;
constexpr int kFirstUserID = 3;
constexpr int kDefaultTrials = 4;
constexpr int kReferenceRuns = 3;

const char kCompleted[] = "Completed restoration of the database notification";
const char kRepairedPrefix[] = "Repaired personal database ";
const std::string kUntouched = "entries 10:10,20:20,30:0,40:40,50:-,60:0";
const std::string kRepaired = "entries 10:10,20:20,30:30,40:40,50:50,60:60";

// What tools/make_sample.py --case crash gives user index i.
enum class Kind { kFull, kMissing, kNoDB };

Kind KindOf(int index) {
    if (index % 3 == 1) return Kind::kMissing;
    if (index % 7 == 5) return Kind::kNoDB;
    return Kind::kFull;
}

// User ID -> the reader's state ("entries ...", "nodb", "missing", ...).
std::map<int, std::string> States(const Installation& site) {
    std::map<int, std::string> states;
    for (const std::string& line : site.Read(false)) {
        size_t space = line.find(' ', 5);
        if (line.rfind("user ", 0) != 0 || space == std::string::npos) continue;
        states[std::stoi(line.substr(5, space - 5))] = line.substr(space + 1);
    }
    return states;
}

// Every user's file is whole: a user's rows are all old or all repaired; a
// created file is complete or absent.
void ExpectWholeFiles(const std::map<int, std::string>& states) {
    ASSERT_EQ(states.size(), static_cast<size_t>(kUsers));
    for (const auto& [uid, state] : states) {
        switch (KindOf(uid - kFirstUserID)) {
            case Kind::kFull:
                EXPECT_TRUE(state == kUntouched || state == kRepaired) << uid << " " << state;
                break;
            case Kind::kMissing:
                EXPECT_TRUE(state == "missing" || state == "nodb") << uid << " " << state;
                break;
            case Kind::kNoDB:
                EXPECT_EQ(state, "nodb") << uid;
                break;
        }
    }
}

// Every "Repaired" line of the log names a user whose file holds the
// repaired rows.
void ExpectHonestLog(const Installation& site, const std::map<int, std::string>& states) {
    for (const std::string& message : site.Log()) {
        if (message.rfind(kRepairedPrefix, 0) != 0) continue;
        const int uid = std::stoi(message.substr(sizeof kRepairedPrefix - 1));
        auto state = states.find(uid);
        ASSERT_NE(state, states.end()) << message;
        EXPECT_EQ(state->second, kRepaired) << message;
    }
}

// PRAGMA integrity_check is "ok" for every database file; with
// leftoversAllowed false no temporary file of a creation remains either.
void ExpectSoundFiles(const Installation& site, bool leftoversAllowed) {
    const std::vector<std::string> checks = site.Check();
    EXPECT_GT(checks.size(), static_cast<size_t>(kUsers / 2));
    for (const std::string& line : checks) {
        if (line.rfind("leftover ", 0) == 0) {
            EXPECT_TRUE(leftoversAllowed) << line;
            continue;
        }
        EXPECT_EQ(line.substr(line.size() - 3), " ok") << line;
    }
}

// Starts the program and kills it at the chosen point: after delay, or as
// soon as the file watched (a user's new personal database, or the
// maintenance file) shows in the directory under its temporary name or its
// own, whichever comes first (at the latest after limit). Returns what the
// kill interrupted, for the trace; *inside tells whether the run was still
// going.
std::string RunAndKill(Installation& site, std::chrono::microseconds delay,
                       const std::string& watched, std::chrono::microseconds limit, bool* inside) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = site.Start({});
    std::string when;
    if (watched.empty()) {
        std::this_thread::sleep_for(delay);
        when = "after " + std::to_string(delay.count()) + " us";
    } else {
        struct stat st;
        when = "never saw " + watched;
        while (std::chrono::steady_clock::now() - start < limit) {
            if (::stat((watched + ".tmp").c_str(), &st) == 0 || ::stat(watched.c_str(), &st) == 0) {
                when = "inside the creation of " + watched;
                break;
            }
        }
    }
    kill(pid, SIGKILL);
    Result killed = site.Finish(pid);
    *inside = killed.status == 1000 + SIGKILL;
    if (!*inside) when += " (the run had ended)";
    return when;
}

}  // namespace

TEST(RepairCrashTrial, KilledRunsLeaveWholeFilesAnHonestLogAndARerunCompletes) {
    REQUIRE_DWORD_MAP();
    const unsigned trials = EnvNumber("QORIN_CRASH_TRIALS", kDefaultTrials);
    const unsigned seed = crash_trial::Seed("repair", trials);
    std::mt19937 random(seed);

    Installation pristine("--case crash --users " + std::to_string(kUsers) + " --entries 6");

    // Uninterrupted runs: the shortest spreads the timed kills over the
    // run, and the first one's result is what every trial must end with.
    std::map<int, std::string> expected;
    crash_trial::KillMoments moments;
    for (int run = 0; run < kReferenceRuns; ++run) {
        Installation site(Installation::CopyOf{pristine});
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(0, site.Run().status);
        moments.AddReference(std::chrono::microseconds(0),
                             std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::steady_clock::now() - start));
        if (run > 0) continue;
        expected = States(site);
        ASSERT_EQ(expected.size(), static_cast<size_t>(kUsers));
        for (const auto& [uid, state] : expected) {
            EXPECT_EQ(state, KindOf(uid - kFirstUserID) == Kind::kFull ? kRepaired : "nodb")
                << uid;
        }
        ExpectSoundFiles(site, false);
    }

    std::vector<int> created;
    for (int i = 0; i < kUsers; ++i) {
        if (KindOf(i) == Kind::kMissing) created.push_back(kFirstUserID + i);
    }
    std::uniform_int_distribution<size_t> pick(0, created.size() - 1);
    std::cout << "[ crash trial ] repair: shortest run " << moments.Work().count() << " us"
              << std::endl;

    crash_trial::KillCount kills;
    for (unsigned trial = 0; trial < trials; ++trial) {
        Installation site(Installation::CopyOf{pristine});
        std::string watched;
        const std::chrono::microseconds delay = moments.Draw(random);
        if (trial % 2 == 1) {
            watched = site.Root() + "/vesk5/data/personal/" + std::to_string(created[pick(random)]) +
                      ".odbx";
        } else if (trial % 4 == 2) {
            watched = site.Root() + "/vesk5/data/maint";
        }
        bool inside = false;
        const std::string when = RunAndKill(site, delay, watched, moments.Work() * 4, &inside);
        kills.Add(inside);
        SCOPED_TRACE("QORIN_CRASH_SEED=" + std::to_string(seed) + " trial " +
                     std::to_string(trial) + ": killed " + when);
        std::cout << "[ crash trial ] " << trial << ": killed " << when << std::endl;

        const std::map<int, std::string> afterKill = States(site);
        ExpectWholeFiles(afterKill);
        ExpectHonestLog(site, afterKill);
        ExpectSoundFiles(site, true);

        Result second = site.Run();
        EXPECT_EQ(0, second.status);
        const std::vector<std::string> log = site.Log();
        ASSERT_GE(log.size(), 4u);
        EXPECT_EQ(kCompleted, log[log.size() - 4]);
        const std::map<int, std::string> final = States(site);
        EXPECT_EQ(expected, final);
        ExpectHonestLog(site, final);
        ExpectSoundFiles(site, false);
        EXPECT_FALSE(site.Exists("vesk5/data/maint"));
        if (HasFatalFailure()) break;
    }
    kills.Print("repair");
}
