// Cabinet files added one by one to one visible folder, and the notices of
// a change sent to the folder's subscribers, against a floor in the same
// run:
//
//   BM_AddFiles/5000: CreateCabinetFileRecord 5,000 times into one folder
//     of a fresh store (each add checks the new display name against the
//     folder's files), then the commit made durable; the floor inserts the
//     same records with one prepared SQLite statement in one transaction of
//     a database opened beforehand, checks the names in a
//     std::unordered_set and commits. Both sides run one durable COMMIT of
//     SQLite in its default mode and time it: the store's Commit only
//     writes rows into the transaction it holds open, so its COMMIT
//     (CommitToFile) is timed with it, and neither side times opening its
//     file or making its tables. Both are timed in processor time: the
//     floor is some 5 ms of work and a COMMIT whose wait for the disk takes
//     2 ms on a quiet disk and 20 ms while other processes write, so that
//     in wall time the ratio read 7 or 3 as the disk went; wall_ratio is
//     that ratio, commit_ms and floor_commit_ms the COMMITs' wall times.
//     A repetition runs kAddRounds rounds, each one of every side in a
//     fresh store on one processor, ours first in every other round;
//     ratio = the median of the rounds' ours / floor (aim: within 3). The
//     process's first adds run once untimed before: they touch some 16 MB
//     of its memory for the first time.
//     stored_floor_ms and stored_ratio: the same against a second floor that
//     keeps what an add must store besides the name: the file row with all
//     its values and its folder and user links, its "Create" log entry row,
//     indexes on (folder, shown name) for the check and on the user for the
//     user's list, and the folder's total size written once at the end.
//   BM_AddFilesGrowth/5000: the same adds (and commit) of 5,000 and of
//     50,000 files, each into a fresh store, in a child process of their
//     own (the heap a 50,000-file run leaves made the adds of BM_AddFiles
//     after it take 40 % longer). A repetition, on one processor, runs the
//     larger size once, with kGrowthSmallRuns / 2 runs of the smaller
//     before it and as many after, so that both sizes meet the same load;
//     the process's first run of the larger size (untimed) comes before
//     all. growth_ratio = processor time
//     of 50,000 / the mean of the 5,000 runs (about 10 when an add costs the
//     same in a full folder as in an empty one; 100 when each add walks the
//     folder); wall_growth_ratio the same in wall time.
//   BM_NotifySubscribers/200: 100 changes of files of a folder with 200
//     subscribers, each change put at the head of every subscriber's notice
//     list; the floor does the same head insertions (after removing the
//     file's earlier notice) on std::vector lists. ratio = ours / floor.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Cabinet/HCabinetFiles.h"
#include "QorinObject/Cabinet/HCabinetFolders.h"
#include "QorinObject/Cabinet/HCabinetNotices.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "bench/ChildWork.h"
#include "bench/PairedRounds.h"
#include "odb/HCollection.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench_pairs::Median;
// Rounds of BM_AddFiles in a repetition, and the runs of the smaller size
// around the run of the larger in a repetition of BM_AddFilesGrowth.
constexpr int kAddRounds = 4;
constexpr int kGrowthSmallRuns = 2;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The process's processor time: on a loaded machine the growth of a run is
// read from it, as the wall time also holds the waits for a processor.
using bench_pairs::CpuSeconds;

// The run's system object: the store's root children stand for the
// system's "Cabinet", "Config", "Groups" and "Users".
class BenchSystem : public HGeneralSystem {
public:
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return "CABINETBENCH"; }
    HObject* GetObject(const char* name) override {
        if (name == nullptr || store == nullptr) return nullptr;
        for (const char* root : {"Cabinet", "Config", "Groups", "Users"}) {
            if (HStrCmpNoCase(name, root) == 0) return store->GetRoot()->GetObject(root);
        }
        return nullptr;
    }
    void CloseSession() override {}
    void PurgeTempFiles() override {}

    HDatabase* store = nullptr;
};

// A fresh store in a temporary directory with the login user and `users`
// more users, removed afterwards.
struct Store {
    std::string dir;
    HSQLiteDatabase db;
    std::unique_ptr<BenchSystem> system;
    std::vector<HTarget*> users;

    explicit Store(int extraUsers) {
        char pattern[] = "/tmp/cabinet_files_bench_XXXXXX";
        dir = mkdtemp(pattern);
        db.Create((dir + "/store.db").c_str(), HDatabase::kReadWrite);
        for (const char* name : {"Cabinet", "Config"}) {
            db.GetRoot()->SetObject(name, db.CreateObject("Object"));
        }
        for (const char* name : {"Groups", "Users"}) {
            db.GetRoot()->SetObject(name, db.CreateObject("TreeSet"));
        }
        HServerContext::Instance().Reset();
        ResetGeneralObjects();
        system = std::make_unique<BenchSystem>();
        system->store = &db;
        auto* all = static_cast<HCollection*>(
            db.GetRoot()->GetObject("Users")->QueryType(HTYPE_COLLECTION));
        for (int i = 0; i <= extraUsers; ++i) {
            auto* user = static_cast<HTarget*>(db.CreateObject("Object"));
            db.GetRoot()->SetObject(("U" + std::to_string(i)).c_str(), user);
            all->Link(user);
            users.push_back(user);
        }
        system->SetLoginUser(users.front());
    }
    ~Store() {
        system.reset();
        ResetGeneralObjects();
        HServerContext::Instance().Reset();
        db.Close();
        HRemoveDirectory(dir.c_str(), true);
    }
};

// What a side took: its processor time, its wall time and its COMMIT's
// wall time.
struct Took {
    double cpu = 0;
    double seconds = 0;
    double commit = 0;
};

Took FloorAdd(const std::string& dir, int files) {
    sqlite3* peer = nullptr;
    sqlite3_open((dir + "/peer.db").c_str(), &peer);
    sqlite3_exec(peer,
                 "CREATE TABLE files(oid INTEGER PRIMARY KEY, folder INT, subject TEXT, "
                 "name TEXT, size INT, ctime INT, uid INT)",
                 nullptr, nullptr, nullptr);
    const double cpu = CpuSeconds();
    const auto start = Clock::now();
    sqlite3_exec(peer, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(peer, "INSERT INTO files VALUES (?, 1, ?, 'f.txt', 100, 1700000000, 1)",
                       -1, &insert, nullptr);
    std::unordered_set<std::string> names;
    for (int i = 0; i < files; ++i) {
        const std::string subject = "File " + std::to_string(i);
        if (!names.insert(subject).second) std::abort();
        sqlite3_bind_int(insert, 1, i + 1);
        sqlite3_bind_text(insert, 2, subject.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    const auto commit = Clock::now();
    sqlite3_exec(peer, "COMMIT", nullptr, nullptr, nullptr);
    const Took took{CpuSeconds() - cpu, Seconds(start), Seconds(commit)};
    sqlite3_close(peer);
    return took;
}

// The least a relational store keeps of the same adds: one row per file
// and one per log entry, memberships as indexed link columns.
Took StoredFloorAdd(const std::string& dir, int files) {
    sqlite3* peer = nullptr;
    sqlite3_open((dir + "/stored.db").c_str(), &peer);
    for (const char* sql :
         {"BEGIN",
          "CREATE TABLE files(oid INTEGER PRIMARY KEY, folder INT, user INT, subject TEXT, "
          "data TEXT, name TEXT, size INT, backs INT, ctime INT, uid INT, creator TEXT, "
          "grp TEXT, mail TEXT, shown TEXT)",
          "CREATE INDEX files_shown ON files(folder, shown)",
          "CREATE INDEX files_user ON files(user)",
          "CREATE TABLE logs(oid INTEGER PRIMARY KEY, file INT, ts INT, uid INT, name TEXT, "
          "subject TEXT, filename TEXT, size INT, command TEXT, data TEXT, grp TEXT)",
          "CREATE TABLE folders(oid INTEGER PRIMARY KEY, total INT)",
          "INSERT INTO folders VALUES (1, 0)", "COMMIT"}) {
        sqlite3_exec(peer, sql, nullptr, nullptr, nullptr);
    }
    const double cpu = CpuSeconds();
    const auto start = Clock::now();
    sqlite3_exec(peer, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* clash = nullptr;
    sqlite3_stmt* file = nullptr;
    sqlite3_stmt* entry = nullptr;
    sqlite3_stmt* total = nullptr;
    sqlite3_prepare_v2(peer, "SELECT 1 FROM files WHERE folder = 1 AND shown = ?", -1, &clash,
                       nullptr);
    sqlite3_prepare_v2(peer,
                       "INSERT INTO files VALUES (?, 1, 1, ?, '', 'f.txt', 100, 0, 1700000000, "
                       "1, 'User', '', 'user@example.com', ?)",
                       -1, &file, nullptr);
    sqlite3_prepare_v2(peer,
                       "INSERT INTO logs VALUES (?, ?, 1700000000, 1, 'User', ?, 'f.txt', 100, "
                       "'Create', '', '')",
                       -1, &entry, nullptr);
    sqlite3_prepare_v2(peer, "UPDATE folders SET total = ? WHERE oid = 1", -1, &total, nullptr);
    int64_t bytes = 0;
    for (int i = 0; i < files; ++i) {
        const std::string subject = "File " + std::to_string(i);
        sqlite3_bind_text(clash, 1, subject.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(clash) == SQLITE_ROW) std::abort();
        sqlite3_reset(clash);
        sqlite3_bind_int(file, 1, 2 * i + 1);
        sqlite3_bind_text(file, 2, subject.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(file, 3, subject.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(file);
        sqlite3_reset(file);
        sqlite3_bind_int(entry, 1, 2 * i + 2);
        sqlite3_bind_int(entry, 2, 2 * i + 1);
        sqlite3_bind_text(entry, 3, subject.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(entry);
        sqlite3_reset(entry);
        bytes += 100;
    }
    sqlite3_bind_int64(total, 1, bytes);
    sqlite3_step(total);
    for (sqlite3_stmt* statement : {clash, file, entry, total}) sqlite3_finalize(statement);
    const auto commit = Clock::now();
    sqlite3_exec(peer, "COMMIT", nullptr, nullptr, nullptr);
    const Took took{CpuSeconds() - cpu, Seconds(start), Seconds(commit)};
    sqlite3_close(peer);
    return took;
}

// Adds `files` files one by one to one folder of a fresh store and commits
// them to the file.
Took OursAdd(Store& store, int files) {
    const uint32_t folder = CreateCabinetFolder("Bench", "", 0, false);
    const double cpu = CpuSeconds();
    const auto start = Clock::now();
    for (int i = 0; i < files; ++i) {
        const std::string subject = "File " + std::to_string(i);
        CreateCabinetFileRecord(subject.c_str(), "", "", 0, "", "f.txt", 100, folder);
    }
    store.db.Commit(0);
    const auto commit = Clock::now();
    store.db.CommitToFile();
    return Took{CpuSeconds() - cpu, Seconds(start), Seconds(commit)};
}

// One repetition of the growth runs: the larger run's times and the
// smaller runs' sums.
struct GrowthRuns {
    double largeCpu = 0;
    double large = 0;
    double smallCpu = 0;
    double small = 0;
};

// The growth runs, in a child process forked before any benchmark here
// first adds files. A 50,000-file run leaves the heap of its process some
// ten times larger, and adds in such a heap take some 40 % more processor
// time than in the heap of a process that only ran 5,000-file runs: kept
// apart, neither benchmark depends on whether the other ran before it.
bench_pairs::ChildWork<GrowthRuns>& GrowthProcess(int files) {
    static bench_pairs::ChildWork<GrowthRuns> child(
        [files]() -> bench_pairs::ChildWork<GrowthRuns>::Step {
            return [files](int32_t) {
                // The process's first run of the larger size touches most of
                // the memory it will use for the first time (some 250 ms of
                // page faults).
                static bool warmed = false;
                if (!warmed) {
                    Store warm(0);
                    OursAdd(warm, files * 10);
                    warmed = true;
                }
                GrowthRuns runs;
                for (int run = 0; run <= kGrowthSmallRuns; ++run) {
                    Store store(0);
                    if (run == kGrowthSmallRuns / 2) {
                        const Took took = OursAdd(store, files * 10);
                        runs.largeCpu = took.cpu;
                        runs.large = took.seconds;
                    } else {
                        const Took took = OursAdd(store, files);
                        runs.smallCpu += took.cpu;
                        runs.small += took.seconds;
                    }
                }
                return runs;
            };
        });
    return child;
}

void BM_AddFiles(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    GrowthProcess(files);
    // The process's first adds touch its memory for the first time.
    static bool warmed = false;
    if (!warmed) {
        Store warm(0);
        OursAdd(warm, files);
        FloorAdd(warm.dir, files);
        StoredFloorAdd(warm.dir, files);
        warmed = true;
    }
    // Ours goes first in every other round, counted across the repetitions.
    static int turn = 0;
    std::vector<double> ours, floor, stored, ratios, storedRatios, wallRatios, oursCommit,
        floorCommit;
    for (auto _ : state) {
        for (int round = 0; round < kAddRounds; ++round) {
            const bench_pairs::OneProcessor pin;
            Store store(0);
            Took mine, plain, kept;
            if (turn++ % 2 == 0) {
                mine = OursAdd(store, files);
                plain = FloorAdd(store.dir, files);
                kept = StoredFloorAdd(store.dir, files);
            } else {
                kept = StoredFloorAdd(store.dir, files);
                plain = FloorAdd(store.dir, files);
                mine = OursAdd(store, files);
            }
            ours.push_back(mine.cpu);
            floor.push_back(plain.cpu);
            stored.push_back(kept.cpu);
            ratios.push_back(mine.cpu / plain.cpu);
            storedRatios.push_back(mine.cpu / kept.cpu);
            wallRatios.push_back(mine.seconds / plain.seconds);
            oursCommit.push_back(mine.commit);
            floorCommit.push_back(plain.commit);
        }
        state.SetIterationTime(Median(ours));
    }
    state.counters["rounds"] = kAddRounds;
    state.counters["floor_ms"] = Median(floor) * 1000;
    state.counters["ratio"] = Median(ratios);
    state.counters["goal"] = 3;
    state.counters["stored_floor_ms"] = Median(stored) * 1000;
    state.counters["stored_ratio"] = Median(storedRatios);
    state.counters["wall_ratio"] = Median(wallRatios);
    state.counters["commit_ms"] = Median(oursCommit) * 1000;
    state.counters["floor_commit_ms"] = Median(floorCommit) * 1000;
}

void BM_AddFilesGrowth(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    GrowthRuns runs;
    for (auto _ : state) {
        if (!GrowthProcess(files).Run(0, runs, bench_pairs::OneProcessor::CurrentProcessor())) {
            state.SkipWithError("the process of the growth runs ended");
            return;
        }
        state.SetIterationTime(runs.largeCpu);
    }
    state.counters["small_ms"] = runs.smallCpu * 1000 / kGrowthSmallRuns;
    state.counters["growth_ratio"] =
        runs.smallCpu > 0 ? runs.largeCpu * kGrowthSmallRuns / runs.smallCpu : 0;
    state.counters["wall_growth_ratio"] =
        runs.small > 0 ? runs.large * kGrowthSmallRuns / runs.small : 0;
}

void BM_NotifySubscribers(benchmark::State& state) {
    const int subscribers = static_cast<int>(state.range(0));
    constexpr int kFiles = 100;
    double ours = 0, floor = 0;
    for (auto _ : state) {
        Store store(subscribers);
        const uint32_t folder = CreateCabinetFolder("Bench", "", 0, false);
        for (int i = 1; i <= subscribers; ++i) {
            store.system->SetLoginUser(store.users[i]);
            SetFolderSubscription(folder, true, false);
        }
        store.system->SetLoginUser(store.users.front());
        std::vector<HTarget*> files;
        for (int i = 0; i < kFiles; ++i) {
            const std::string subject = "File " + std::to_string(i);
            files.push_back(
                CreateCabinetFileRecord(subject.c_str(), "", "", 0, "", "f.txt", 1, folder));
        }
        // Each file changed once more: every list already holds it.
        auto start = Clock::now();
        for (HTarget* file : files) NotifyFolderSubscribers(file, false);
        const double took = Seconds(start);
        ours += took;

        std::vector<std::vector<uint32_t>> lists(subscribers);
        for (auto& list : lists) {
            for (int i = kFiles; i > 0; --i) list.push_back(static_cast<uint32_t>(i));
        }
        start = Clock::now();
        for (int i = 1; i <= kFiles; ++i) {
            for (auto& list : lists) {
                list.erase(std::remove(list.begin(), list.end(), static_cast<uint32_t>(i)),
                           list.end());
                list.insert(list.begin(), static_cast<uint32_t>(i));
            }
        }
        floor += Seconds(start);
        benchmark::DoNotOptimize(lists.data());
        state.SetIterationTime(took);
    }
    state.counters["floor_ms"] = floor * 1000 / state.iterations();
    state.counters["ratio"] = floor > 0 ? ours / floor : 0;
}

BENCHMARK(BM_AddFiles)->Arg(5000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddFilesGrowth)
    ->Arg(5000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotifySubscribers)
    ->Arg(200)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
