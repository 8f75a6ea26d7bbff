// Purging 10,000 sent requests (PurgeWorkFlowWorks over every form, called
// while it reports "more", then the request's commit) from a store written
// by the test's request writer, against the floor in the same run: the same
// request rows deleted from a copy of the file with one prepared SQLite
// statement, committed every 101 deletions as the purge commits. Both time
// every batch's durable COMMIT (ours: the purge's CommitAndReload, and the
// last batch's Commit and CommitToFile), neither the opening of its file.
//
//   BM_PurgeRequests: ratio = ours / floor (aim: within 2);
//   peak_rss_growth_kib: growth of the peak resident size during our purge
//   (flat: the walk unloads what it loaded).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BenchSource.h"
#include "QorinObject/WorkFlow/HWorkFlowPurge.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HValue.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

namespace {

using Clock = std::chrono::steady_clock;
// 11,111 requests, every tenth without "Status": 10,000 sent ones.
constexpr int kRequests = 11111;
constexpr int kCommitEvery = 101;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class BenchSystem : public HGeneralSystem {
public:
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return "WORKFLOWPURGEBENCH"; }
    HObject* GetObject(const char* name) override {
        if (store == nullptr || name == nullptr) return nullptr;
        return store->GetRoot()->GetObject(name);
    }
    HDatabase* GetDatabase(const char* name) override {
        return name != nullptr && HStrCmpNoCase(name, "WorkFlow") == 0 ? store : nullptr;
    }
    void CloseSession() override {}
    void PurgeTempFiles() override {}
    HDatabase* store = nullptr;
};

struct Fixture {
    std::string dir;
    std::string source;
    std::string work;
    bool ok = false;
    Fixture() {
        char pattern[] = "/tmp/workflow_purge_bench_XXXXXX";
        dir = mkdtemp(pattern);
        source = dir + "/source.db";
        work = dir + "/work.db";
        const std::string command = "python3 '" + BenchSourceDir() +
                                    "/tests/QorinObject/WorkFlow/make_requests.py' '" + source +
                                    "' " + std::to_string(kRequests) + " > /dev/null";
        ok = std::system(command.c_str()) == 0;
    }
    ~Fixture() {
        std::remove(source.c_str());
        std::remove(work.c_str());
        rmdir(dir.c_str());
    }
    void Fresh() { HCopyFile(source.c_str(), work.c_str(), false); }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

// The object IDs of the rows whose record has a non-empty "Status" (the
// request writer gives only requests one).
std::vector<int64_t> SentRows(sqlite3* db) {
    std::vector<int64_t> oids;
    sqlite3_stmt* rows = nullptr;
    sqlite3_prepare_v2(db, "SELECT oid, object_data FROM vesk_main ORDER BY oid", -1, &rows, nullptr);
    while (sqlite3_step(rows) == SQLITE_ROW) {
        const void* data = sqlite3_column_blob(rows, 1);
        const int size = sqlite3_column_bytes(rows, 1);
        if (data != nullptr && memmem(data, static_cast<size_t>(size), "\x06\0\0\0Status", 10) != nullptr) {
            oids.push_back(sqlite3_column_int64(rows, 0));
        }
    }
    sqlite3_finalize(rows);
    return oids;
}

// The floor: the same rows deleted with one prepared statement, committed
// every 101 deletions. Answers the rows deleted.
int64_t FloorPurge(const std::string& path, double& took) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    const std::vector<int64_t> oids = SentRows(db);
    const auto start = Clock::now();
    sqlite3_stmt* remove = nullptr;
    sqlite3_prepare_v2(db, "DELETE FROM vesk_main WHERE oid = ?1", -1, &remove, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    int64_t deleted = 0;
    for (int64_t oid : oids) {
        sqlite3_bind_int64(remove, 1, oid);
        sqlite3_step(remove);
        sqlite3_reset(remove);
        if (++deleted % kCommitEvery == 0) {
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        }
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    took = Seconds(start);
    sqlite3_finalize(remove);
    sqlite3_close(db);
    return deleted;
}

void BM_PurgeRequests(benchmark::State& state) {
    Fixture& fixture = Shared();
    if (!fixture.ok) {
        state.SkipWithError("python3 could not write the request store");
        return;
    }
    HValue day;
    day.SetDate(HDate(2030, 1, 1));
    double ours = 0;
    double floor = 0;
    long growth = 0;
    int64_t floorRows = 0;
    int calls = 0;
    for (auto _ : state) {
        fixture.Fresh();
        double floorTook = 0;
        floorRows = FloorPurge(fixture.work, floorTook);
        floor += floorTook;

        fixture.Fresh();
        ResetGeneralObjects();
        HSQLiteDatabase store;
        store.Open(fixture.work.c_str(), HDatabase::kReadWrite);
        BenchSystem system;
        system.store = &store;
        // Each purge run is a request of its own: its time limits start now.
        ResetWorkFlowPurgeLimits();
        struct rusage before {};
        getrusage(RUSAGE_SELF, &before);
        const auto start = Clock::now();
        int32_t more = 1;
        calls = 0;
        while (more != 0) {
            PurgeWorkFlowWorks(-1, day, &more);
            ++calls;
        }
        // The last batch's COMMIT, as the floor's last transaction has its own.
        store.Commit(0);
        store.CommitToFile();
        const double took = Seconds(start);
        struct rusage after {};
        getrusage(RUSAGE_SELF, &after);
        growth = after.ru_maxrss - before.ru_maxrss;
        ours += took;
        state.SetIterationTime(took);
        store.Close();
    }
    state.counters["floor_ms"] = floor * 1000 / state.iterations();
    state.counters["floor_rows"] = static_cast<double>(floorRows);
    state.counters["calls"] = calls;
    state.counters["ratio"] = floor > 0 ? ours / floor : 0;
    state.counters["peak_rss_growth_kib"] = static_cast<double>(growth);
}

BENCHMARK(BM_PurgeRequests)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
