// Making a database from a template: CreateDatabaseFromTemplate of a 20 MB
// template file (50 fields, views, no records) against SQLite's online
// backup of the same file followed by one UPDATE of the root row, in the
// same run. The template's bulk is rows that belong to no object (the
// backup copies them like any other), so both sides copy the same pages;
// ours adds the purges of the new database's settings and the commits of
// the new database and of the installation (the Restart after it). Both
// sides write their 20 MB durably: the backup and the UPDATE each end in a
// durable COMMIT, and ours closes and commits its files durably.
//
// Both are timed in processor time (the process's): a durable write of
// 20 MB waits some 50 ms for a quiet disk and several times that while
// other processes write, and ours, with more commits (each its own wait),
// read 1.0 or 1.5 times the peer in wall time as the disk went. Each
// iteration is one round on one processor: ours and the peer one right
// after the other, the peer first in every other round, after one untimed
// round of both in the process (the first copy of each side reads the
// template into the page cache and touches its memory for the first time).
// Counters: ratio = the median of the rounds' processor times ours / peer;
// wall_ratio the same in wall time; ours_s and backup_update_s the medians
// of the rounds' wall times, ours_cpu_s and backup_update_cpu_s of their
// processor times.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <time.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/DBBenchInstallation.h"
#include "bench/PairedRounds.h"
#include "db/HDBTemplate.h"
#include "system/HDataSystemServices.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int64_t kTargetBytes = 20LL * 1024 * 1024;
constexpr int kBlobBytes = 1000;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The process's processor time, which the figure is taken in: the wall
// time also holds the waits for the disk's flushes.
using bench_pairs::CpuSeconds;

// What a side took: its processor time and its wall time (negative when
// it failed).
struct Took {
    double cpu = -1;
    double seconds = -1;
};

bool Pad(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return false;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO vesk_main(object_data) VALUES(?)", -1, &insert, nullptr);
    std::mt19937 random(4711);
    std::vector<unsigned char> blob(kBlobBytes);
    for (int64_t i = 0; i < kTargetBytes / (kBlobBytes + 40); ++i) {
        for (auto& byte : blob) byte = static_cast<unsigned char>(random());
        sqlite3_bind_blob(insert, 1, blob.data(), kBlobBytes, SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    const bool done = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return done;
}

// The peer: online backup into a new file, then one UPDATE of the root row.
Took BackupAndUpdate(const std::string& source, const std::string& target) {
    fs::remove(target);
    const double cpu = CpuSeconds();
    const auto start = Clock::now();
    sqlite3* from = nullptr;
    sqlite3* to = nullptr;
    bool done =
        sqlite3_open_v2(source.c_str(), &from, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_open_v2(target.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
            SQLITE_OK;
    if (done) {
        sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
        done = backup != nullptr && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
        if (backup != nullptr) sqlite3_backup_finish(backup);
    }
    done = done && sqlite3_exec(to, "UPDATE vesk_main SET object_data = object_data WHERE oid = 1",
                                nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(from);
    sqlite3_close(to);
    const Took took{CpuSeconds() - cpu, Seconds(start)};
    return done ? took : Took{};
}

void BM_DatabaseFromTemplateAgainstBackup(benchmark::State& state) {
    DBBenchInstallation installation("templates");
    for (int i = 0; i < 50; ++i) {
        const uint32_t fid = installation.AddField(i % 2 == 0 ? "String" : "Number");
        (void)fid;
    }
    HObject* inner = HDBDatabase::GetInner(installation.did, 0);
    inner->SetString("Name", "Source");
    HObject* views = GetOrCreateChild(inner, "Views", HTYPE_COLLECTION, "DBViews");
    for (int i = 0; i < 5; ++i) {
        HObject* view = NewObjectOfClass("DBView", inner);
        AsCollection(views)->Add(view);
        view->SetString("Name", ("View " + std::to_string(i)).c_str());
    }
    installation.Restart();
    HString sourcePath;
    GetDBDatabaseFilePath(sourcePath, installation.did);
    if (!Pad(sourcePath.GetText())) {
        state.SkipWithError("the database file could not be padded");
        return;
    }
    HDBTemplate* made =
        CreateTemplateFromDatabase(GetOrCreateDBTemplates(), installation.did, "Big", "", nullptr);
    const uint32_t tid = made->GetOID();
    installation.Restart();
    HString templatePath;
    GetDBDatabaseFilePath(templatePath, tid);
    const std::string peerPath = installation.Root() + "peer.dbmx";

    int n = 0;
    // Ours: a new database from the template, committed with the
    // installation.
    auto ours = [&] {
        HDBTemplate* dbTemplate = FindDBTemplateIn(GetOrCreateDBTemplates(), tid);
        const double cpu = CpuSeconds();
        const auto start = Clock::now();
        CreateDatabaseFromTemplate(dbTemplate, nullptr, ("Copy " + std::to_string(n++)).c_str(), "",
                                   nullptr);
        installation.Restart();
        return Took{CpuSeconds() - cpu, Seconds(start)};
    };
    auto peer = [&] { return BackupAndUpdate(templatePath.GetText(), peerPath); };
    // The untimed first round.
    ours();
    if (peer().cpu < 0) {
        state.SkipWithError("the peer copy failed");
        return;
    }

    bench_pairs::Pairs cpu, wall;
    int round = 0;
    for (auto _ : state) {
        const bench_pairs::OneProcessor kept;
        Took mine, theirs;
        if (round++ % 2 == 0) {
            mine = ours();
            theirs = peer();
        } else {
            theirs = peer();
            mine = ours();
        }
        if (theirs.cpu < 0) {
            state.SkipWithError("the peer copy failed");
            return;
        }
        cpu.Add(mine.cpu, theirs.cpu);
        wall.Add(mine.seconds, theirs.seconds);
    }
    state.counters["ours_s"] = wall.Ours();
    state.counters["backup_update_s"] = wall.Peer();
    state.counters["ours_cpu_s"] = cpu.Ours();
    state.counters["backup_update_cpu_s"] = cpu.Peer();
    state.counters["ratio"] = cpu.Ratio();
    state.counters["wall_ratio"] = wall.Ratio();
    state.counters["mb_template"] =
        static_cast<double>(fs::file_size(templatePath.GetText())) / (1024.0 * 1024.0);
}
BENCHMARK(BM_DatabaseFromTemplateAgainstBackup)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
