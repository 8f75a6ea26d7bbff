// The managers' page positions (GetWorkPagePositions) over 100,000 sent
// requests, every request loaded from a freshly opened store and unloaded
// after its "Status" was read, against the floor in the same run: the same
// request rows read from the SQLite file in key order with one prepared
// statement and their "Status" decoded from the record bytes.
//
//   BM_PagePositions: rounds of one walk of ours and one of the floor, one
//     right after the other and in turn first, after an untimed walk of
//     each; the rounds visit every processor the process may use, an
//     untimed walk of each side after each move (bench/CpuRounds.h; while
//     each process kept to the processor it started on, the figure read
//     1.3 in one run and 1.7 in the next); both sides in the process's
//     processor time (neither waits for the disk: the file is in the page
//     cache, and a walk of some 40 ms in wall time read a third more
//     whenever a build beside it took the processor); ratio = the median of
//     the rounds' ours / floor (aim: within 1.5), beside each side's median
//     time and wall_ratio, the median of the rounds' ratios in wall time;
//   peak_rss_growth_kib: growth of the peak resident size during our last
//     walk.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BenchSource.h"
#include "QorinObject/WorkFlow/HWorkFlowPaths.h"
#include "VESKTools/HFileSystem.h"
#include "bench/CpuRounds.h"
#include "bench/PairedRounds.h"
#include "odb/HCollection.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

namespace {

constexpr int kRequests = 100000;

class BenchSystem : public HGeneralSystem {
public:
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return "WORKFLOWBENCH"; }
    HObject* GetObject(const char* name) override {
        if (store == nullptr || name == nullptr) return nullptr;
        return store->GetRoot()->GetObject(name);
    }
    void CloseSession() override {}
    void PurgeTempFiles() override {}
    HDatabase* store = nullptr;
};

struct Fixture {
    std::string dir;
    std::string path;
    bool ok = false;
    Fixture() {
        char pattern[] = "/tmp/workflow_bench_XXXXXX";
        dir = mkdtemp(pattern);
        path = dir + "/workflow.db";
        const std::string command = "python3 '" + BenchSourceDir() +
                                    "/tests/QorinObject/WorkFlow/make_requests.py' '" + path +
                                    "' " + std::to_string(kRequests) + " > /dev/null";
        ok = std::system(command.c_str()) == 0;
    }
    ~Fixture() {
        std::remove(path.c_str());
        rmdir(dir.c_str());
    }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

// The "Status" property of a "WorkFlowWork" record is present and not empty.
bool HasStatus(const unsigned char* data, int size) {
    auto i32 = [&](int at) {
        int32_t v;
        std::memcpy(&v, data + at, 4);
        return v;
    };
    if (size < 16) return false;
    int pos = 12 + i32(8);
    if (pos + 4 > size) return false;
    const int32_t count = i32(pos);
    pos += 4;
    for (int32_t n = 0; n < count && pos + 8 <= size; ++n) {
        const int32_t length = i32(pos);
        const bool status = length == 6 && std::memcmp(data + pos + 4, "Status", 6) == 0;
        pos += 4 + length;
        const int32_t type = i32(pos);
        pos += 4;
        int payload = 0;
        if (type == 1 || type == 4 || type == 5 || type == 6) payload = 4;
        if (type == 2 || type == 7) payload = 8;
        if (type == 3) payload = 4 + i32(pos);
        if (status) return type == 3 ? i32(pos) > 0 : type != 0;
        pos += payload;
    }
    return false;
}

// The floor: the request rows in key order, each "Status" decoded.
int64_t FloorCount(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* rows = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT object_data FROM vesk_main WHERE oid >= 6 AND oid < ?1 ORDER BY oid",
                       -1, &rows, nullptr);
    sqlite3_bind_int(rows, 1, 6 + kRequests);
    int64_t count = 0;
    while (sqlite3_step(rows) == SQLITE_ROW) {
        const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(rows, 0));
        if (HasStatus(data, sqlite3_column_bytes(rows, 0))) ++count;
    }
    sqlite3_finalize(rows);
    sqlite3_close(db);
    return count;
}

// Ours: a freshly opened store, the manager logged in, the positions of
// the last page; the wall and processor seconds of the walk alone. growth
// receives the growth of the peak resident size during the walk.
bench_pairs::Took OursWalk(const std::string& path, long& growth) {
    ResetGeneralObjects();
    HSQLiteDatabase store;
    store.Open(path.c_str(), HDatabase::kReadOnly);
    BenchSystem system;
    system.store = &store;
    HIterator* users =
        static_cast<HCollection*>(store.GetRoot()->GetObject("Users")->QueryType(HTYPE_COLLECTION))
            ->GetIterator();
    if (users->HasNext()) system.SetLoginUser(static_cast<HTarget*>(users->GetNext()));
    struct rusage before {};
    getrusage(RUSAGE_SELF, &before);
    int32_t previous = 0, next = 0;
    const bench_pairs::Timer timer;
    GetWorkPagePositions(kRequests, 10, &previous, &next);
    const bench_pairs::Took took = timer.Stop();
    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    growth = after.ru_maxrss - before.ru_maxrss;
    store.Close();
    benchmark::DoNotOptimize(previous);
    return took;
}

// The floor on a fresh connection, its whole read timed.
bench_pairs::Took FloorWalk(const std::string& path) {
    const bench_pairs::Timer timer;
    const int64_t count = FloorCount(path);
    const bench_pairs::Took took = timer.Stop();
    benchmark::DoNotOptimize(count);
    return took;
}

// A repetition makes two rounds on each processor, each one walk of ours
// and one of the floor.
constexpr int kRoundsPerProcessor = 2;

void BM_PagePositions(benchmark::State& state) {
    Fixture& fixture = Shared();
    if (!fixture.ok) {
        state.SkipWithError("python3 could not write the request store");
        return;
    }
    // The process's first walks touch the memory they take for the first
    // time: one untimed walk of each side.
    static bool warm = false;
    long growth = 0;
    if (!warm) {
        OursWalk(fixture.path, growth);
        FloorWalk(fixture.path);
        warm = true;
    }
    std::vector<double> ratios, wallRatios, ours, floor;
    for (auto _ : state) {
        bench_pairs::Pairs wall;
        const bench_pairs::Pairs pairs = bench_cpu_rounds::Alternate(
            bench_cpu_rounds::RoundsOnEachCpu(kRoundsPerProcessor),
            [&]() {
                const bench_pairs::Took took = OursWalk(fixture.path, growth);
                wall.ours.push_back(took.seconds);
                return took.cpu;
            },
            [&]() {
                const bench_pairs::Took took = FloorWalk(fixture.path);
                wall.peer.push_back(took.seconds);
                return took.cpu;
            },
            [&]() {
                long unused = 0;
                OursWalk(fixture.path, unused);
                FloorWalk(fixture.path);
            });
        ratios.push_back(pairs.Ratio());
        wallRatios.push_back(wall.Ratio());
        ours.push_back(pairs.Ours());
        floor.push_back(pairs.Peer());
        state.SetIterationTime(pairs.Ours());
    }
    state.counters["ours_ms"] = bench_pairs::Median(ours) * 1000;
    state.counters["floor_ms"] = bench_pairs::Median(floor) * 1000;
    state.counters["ratio"] = bench_pairs::Median(ratios);
    state.counters["wall_ratio"] = bench_pairs::Median(wallRatios);
    state.counters["peak_rss_growth_kib"] = static_cast<double>(growth);
}

BENCHMARK(BM_PagePositions)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
