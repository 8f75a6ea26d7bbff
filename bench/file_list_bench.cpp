// The cabinet file list (HFileList) iterated over 10,000 stored files,
// sorted by Subject and by TimeStamp, against the floor in the same run:
// the same keys read from an SQLite table with one prepared statement and
// sorted with std::sort and the same comparators.
//
//   BM_FirstIteration/<key>: a freshly opened store, so every file record
//     loads from the file, then the sorted walk; the floor reads the keys
//     with a prepared statement and sorts them. ratio = ours / floor
//     (aim: within 2).
//   BM_Resort/<key>: the loaded list re-sorted after a "Sort" change,
//     against std::sort over the extracted keys alone (aim: within 1.2),
//     both starting from the keys in Size order. Timed in rounds, each
//     round one re-sort of ours and one sort of the floor, one right after
//     the other and in turn first, each timed in the thread's processor
//     time; the rounds go round the CPUs in blocks, an untimed round after
//     each move (bench/CpuRounds.h). ratio = the median of the rounds'
//     ours / floor.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "QorinObject/Cabinet/HFileList.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HSjis.h"
#include "bench/CpuRounds.h"
#include "bench/PairedRounds.h"
#include "odb/HCollection.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFiles = 10000;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Key {
    std::string subject;
    int32_t stamp;
};

bool BySubject(const Key& a, const Key& b) {
    return HMbsCompareNoCase(a.subject.data(), b.subject.data(),
                             static_cast<int32_t>(a.subject.size()),
                             static_cast<int32_t>(b.subject.size())) < 0;
}
bool ByStamp(const Key& a, const Key& b) { return a.stamp < b.stamp; }

struct Fixture {
    std::string dir;
    std::string path;
    std::string peerPath;
    HSQLiteDatabase db;
    uint32_t listID = 0;

    Fixture() {
        char pattern[] = "/tmp/file_list_bench_XXXXXX";
        dir = mkdtemp(pattern);
        path = dir + "/store.db";
        peerPath = dir + "/peer.db";
        db.Create(path.c_str(), HDatabase::kReadWrite);
        auto* list = static_cast<HFileList*>(db.CreateObject("FileList"));
        auto* owner = static_cast<HTarget*>(db.CreateObject("Object"));
        db.GetRoot()->SetObject("Folder", owner);
        owner->SetRelation("Files", list, "Folder", 2);
        sqlite3* peer = nullptr;
        sqlite3_open(peerPath.c_str(), &peer);
        sqlite3_exec(peer, "CREATE TABLE files(oid INTEGER PRIMARY KEY, subject TEXT, stamp INT);"
                           "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(peer, "INSERT INTO files VALUES (?, ?, ?)", -1, &insert, nullptr);
        HObject* files = db.CreateObject("List");
        db.GetRoot()->SetObject("Files", files);
        HCollection* all = static_cast<HCollection*>(files->QueryType(HTYPE_COLLECTION));
        uint32_t seed = 12345;
        for (int i = 0; i < kFiles; ++i) {
            seed = seed * 1103515245u + 12345u;
            char subject[32];
            std::snprintf(subject, sizeof subject, "%c%c report %u", 'a' + seed % 26,
                          'A' + (seed >> 8) % 26, seed >> 12);
            const int32_t stamp = static_cast<int32_t>(1600000000 + (seed >> 4) % 10000000);
            auto* file = static_cast<HTarget*>(db.CreateObject("Object"));
            all->Add(file);
            file->SetValue("Subject", HValue(subject));
            file->SetValue("FileName", HValue("name.txt"));
            file->SetTimeStamp("CTime", stamp);
            file->SetValue("Size", HValue(i));
            list->Add(file);
            sqlite3_bind_int64(insert, 1, file->GetOID());
            sqlite3_bind_text(insert, 2, subject, -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 3, stamp);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        listID = list->GetOID();
        sqlite3_finalize(insert);
        sqlite3_exec(peer, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(peer);
        db.Commit(0);
        db.Close();
    }
    ~Fixture() { HRemoveDirectory(dir.c_str(), true); }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

double FloorRead(const std::string& peerPath, bool bySubject) {
    const auto start = Clock::now();
    sqlite3* peer = nullptr;
    sqlite3_open(peerPath.c_str(), &peer);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(peer, "SELECT subject, stamp FROM files ORDER BY oid", -1, &select,
                       nullptr);
    std::vector<Key> keys;
    keys.reserve(kFiles);
    while (sqlite3_step(select) == SQLITE_ROW) {
        keys.push_back({reinterpret_cast<const char*>(sqlite3_column_text(select, 0)),
                        sqlite3_column_int(select, 1)});
    }
    sqlite3_finalize(select);
    sqlite3_close(peer);
    std::sort(keys.begin(), keys.end(), bySubject ? BySubject : ByStamp);
    benchmark::DoNotOptimize(keys.data());
    return Seconds(start);
}

void BM_FirstIteration(benchmark::State& state) {
    Fixture& f = Shared();
    const bool bySubject = state.range(0) == 0;
    double ours = 0, floor = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        f.db.Open(f.path.c_str(), HDatabase::kReadWrite);
        auto* list = static_cast<HFileList*>(f.db.Load(f.listID));
        list->SetValue("Sort", HValue(bySubject ? "Subject" : "TimeStamp"));
        int n = 0;
        for (HIterator* it = list->GetIterator(); it->HasNext(); ++n) it->GetNext();
        benchmark::DoNotOptimize(n);
        f.db.Close();
        const double took = Seconds(start);
        ours += took;
        floor += FloorRead(f.peerPath, bySubject);
        state.SetIterationTime(took);
    }
    state.counters["floor_ms"] = floor * 1000 / state.iterations();
    state.counters["ratio"] = floor > 0 ? ours / floor : 0;
}

// A repetition of BM_Resort takes 320 rounds (a re-sort of ours and a sort
// of the floor are about 1 and 3 milliseconds: rounds that short are seldom
// cut by the scheduler on a loaded machine, so that their median leaves out
// those that are).
constexpr int kResortRounds = 320;

void BM_Resort(benchmark::State& state) {
    Fixture& f = Shared();
    const bool bySubject = state.range(0) == 0;
    f.db.Open(f.path.c_str(), HDatabase::kReadWrite);
    auto* list = static_cast<HFileList*>(f.db.Load(f.listID));
    // The keys in Size order, the order each timed re-sort starts from.
    list->SetValue("Sort", HValue("Size"));
    std::vector<Key> keys;
    for (HIterator* it = list->GetIterator(); it->HasNext();) {
        HObject* file = it->GetNext();
        keys.push_back({file->GetValue("Subject").GetText(), file->GetValue("CTime").GetInt()});
    }
    const char* sort = bySubject ? "Subject" : "TimeStamp";
    // Ours: the list back in Size order (untimed), then re-sorted.
    auto oursResort = [&]() {
        list->SetValue("Sort", HValue("Size"));
        list->GetIterator();
        return bench_cpu_rounds::Timed([&] {
            list->SetValue("Sort", HValue(sort));
            list->GetIterator();
        });
    };
    // The floor: a copy of the keys in Size order (untimed), then sorted.
    auto floorSort = [&]() {
        std::vector<Key> copy = keys;
        const double took = bench_cpu_rounds::Timed(
            [&] { std::sort(copy.begin(), copy.end(), bySubject ? BySubject : ByStamp); });
        benchmark::DoNotOptimize(copy.data());
        return took;
    };
    std::vector<double> ratios, ours, floor;
    for (auto _ : state) {
        const bench_pairs::Pairs pairs =
            bench_cpu_rounds::Alternate(kResortRounds, oursResort, floorSort, [&]() {
                oursResort();
                floorSort();
            });
        ratios.push_back(pairs.Ratio());
        ours.push_back(pairs.Ours());
        floor.push_back(pairs.Peer());
        state.SetIterationTime(pairs.Ours());
    }
    f.db.Close();
    state.counters["floor_ms"] = bench_pairs::Median(floor) * 1000;
    state.counters["ratio"] = bench_pairs::Median(ratios);
}

BENCHMARK(BM_FirstIteration)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resort)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
