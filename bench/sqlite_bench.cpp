// The SQLite object store against raw SQLite on the same blobs: committing
// 100,000 small target objects (ours: Commit + Close, which runs the COMMIT;
// raw: prepared INSERTs in one exclusive transaction + COMMIT), and loading
// them back (ours: Open + Load of every ID, objects decoded and cached; raw:
// a prepared SELECT per ID, the blob's bytes read). Each benchmark times
// both in the same iteration and reports the ratio ours / raw. Our load
// reads the IDs in order, so its fair floor is the raw sequential scan of
// the same rows (one prepared SELECT over the ID range, every row stepped,
// the same columns read): "scan_ratio" is ours over that.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "VESKTools/HFileSystem.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"

namespace {

constexpr int kObjects = 100000;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string TempPath(const char* name) {
    return "/tmp/qorin_sqlite_bench_" + std::to_string(getpid()) + "_" + name;
}

void RemoveStore(const std::string& path) {
    HRemoveFile(path.c_str());
    HRemoveFile((path + "-journal").c_str());
}

// A store with the root and kObjects small attached objects, committed and
// closed; answers the blobs as stored, index i = object ID i + 2.
std::vector<std::string> BuildStore(const std::string& path, bool timed, double* seconds) {
    RemoveStore(path);
    HSQLiteDatabase db;
    if (!db.Create(path.c_str(), 3)) std::fprintf(stderr, "%s\n", db.GetErrorText());
    for (int i = 0; i < kObjects; ++i) {
        HTarget* object = static_cast<HTarget*>(db.CreateObject("Object"));
        object->Attach();
        object->SetInt("Number", i);
        object->SetString("Name", "small object");
    }
    Clock::time_point start = Clock::now();
    db.Commit(1);
    db.Close();
    if (timed) *seconds = Seconds(start);

    std::vector<std::string> blobs;
    sqlite3* raw = nullptr;
    sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(raw, "SELECT object_data FROM vesk_main WHERE oid>1 ORDER BY oid", -1,
                       &select, nullptr);
    while (sqlite3_step(select) == SQLITE_ROW) {
        blobs.emplace_back(static_cast<const char*>(sqlite3_column_blob(select, 0)),
                           sqlite3_column_bytes(select, 0));
    }
    sqlite3_finalize(select);
    sqlite3_close(raw);
    return blobs;
}

double RawInsert(const std::string& path, const std::vector<std::string>& blobs) {
    RemoveStore(path);
    Clock::time_point start = Clock::now();
    sqlite3* raw = nullptr;
    sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_exec(raw, "PRAGMA locking_mode = EXCLUSIVE", nullptr, nullptr, nullptr);
    sqlite3_exec(raw, "BEGIN EXCLUSIVE TRANSACTION", nullptr, nullptr, nullptr);
    sqlite3_exec(raw,
                 "CREATE TABLE IF NOT EXISTS vesk_main( oid INTEGER PRIMARY KEY AUTOINCREMENT, "
                 "object_data BLOB );",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(raw, "INSERT INTO vesk_main( oid, object_data ) VALUES( ?1, ?2 )", -1,
                       &insert, nullptr);
    for (size_t i = 0; i < blobs.size(); ++i) {
        sqlite3_reset(insert);
        sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(i + 2));
        sqlite3_bind_blob(insert, 2, blobs[i].data(), static_cast<int>(blobs[i].size()),
                          SQLITE_STATIC);
        sqlite3_step(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    return Seconds(start);
}

void BM_CommitVsRawInsert(benchmark::State& state) {
    std::string ours = TempPath("commit.odbx");
    std::string theirs = TempPath("raw.db");
    double oursTotal = 0;
    double rawTotal = 0;
    for (auto _ : state) {
        double seconds = 0;
        std::vector<std::string> blobs = BuildStore(ours, true, &seconds);
        double rawSeconds = RawInsert(theirs, blobs);
        state.SetIterationTime(seconds);
        oursTotal += seconds;
        rawTotal += rawSeconds;
    }
    state.counters["raw_ms"] = rawTotal * 1000 / static_cast<double>(state.iterations());
    state.counters["ratio"] = oursTotal / rawTotal;
    RemoveStore(ours);
    RemoveStore(theirs);
}

// Ours: Open, Load of every ID in order, Close; answers the seconds and
// adds Close's part to *closing. As a walk, the loads run inside
// HSequentialLoads, as every walk in ID order declares itself (the rows are
// then read in windows of the range); otherwise each is a look-up of its own.
__attribute__((noinline)) double OursLoad(const std::string& path, bool walk, double* closing) {
    Clock::time_point start = Clock::now();
    HSQLiteDatabase db;
    db.Open(path.c_str(), 1, nullptr, 10, nullptr);
    {
        HSequentialLoads loads(walk ? &db : nullptr);
        for (uint32_t oid = 2; oid < kObjects + 2; ++oid) benchmark::DoNotOptimize(db.Load(oid));
    }
    Clock::time_point close = Clock::now();
    db.Close();
    *closing += Seconds(close);
    return Seconds(start);
}

// The raw loop that runs its prepared SELECT once per ID, reading the blob.
__attribute__((noinline)) double RawPointSelects(const std::string& path) {
    Clock::time_point start = Clock::now();
    sqlite3* raw = nullptr;
    sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(raw, "BEGIN DEFERRED TRANSACTION", nullptr, nullptr, nullptr);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(raw, "SELECT object_data FROM vesk_main WHERE oid=?1", -1, &select,
                       nullptr);
    uint64_t sum = 0;
    for (uint32_t oid = 2; oid < kObjects + 2; ++oid) {
        sqlite3_reset(select);
        sqlite3_bind_int64(select, 1, oid);
        if (sqlite3_step(select) == SQLITE_ROW) {
            const unsigned char* blob =
                static_cast<const unsigned char*>(sqlite3_column_blob(select, 0));
            int n = sqlite3_column_bytes(select, 0);
            for (int i = 0; i < n; ++i) sum += blob[i];
        }
    }
    benchmark::DoNotOptimize(sum);
    sqlite3_finalize(select);
    sqlite3_exec(raw, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    return Seconds(start);
}

// The fair floor of a load of every ID in order: one prepared SELECT over
// the ID range, every row stepped, its ID and blob read.
__attribute__((noinline)) double RawScan(const std::string& path) {
    Clock::time_point start = Clock::now();
    sqlite3* raw = nullptr;
    sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(raw, "BEGIN DEFERRED TRANSACTION", nullptr, nullptr, nullptr);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(raw,
                       "SELECT oid, object_data FROM vesk_main WHERE oid>=?1 AND oid<?2 "
                       "ORDER BY oid",
                       -1, &select, nullptr);
    sqlite3_bind_int64(select, 1, 2);
    sqlite3_bind_int64(select, 2, kObjects + 2);
    uint64_t sum = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
        sum += static_cast<uint64_t>(sqlite3_column_int64(select, 0));
        const unsigned char* blob =
            static_cast<const unsigned char*>(sqlite3_column_blob(select, 1));
        int n = sqlite3_column_bytes(select, 1);
        for (int i = 0; i < n; ++i) sum += blob[i];
    }
    benchmark::DoNotOptimize(sum);
    sqlite3_finalize(select);
    sqlite3_exec(raw, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    return Seconds(start);
}

void BM_LoadVsRawSelect(benchmark::State& state) {
    std::string path = TempPath("load.odbx");
    double unused = 0;
    BuildStore(path, false, &unused);
    double plainTotal = 0;
    double walkTotal = 0;
    double rawTotal = 0;
    double scanTotal = 0;
    double closeTotal = 0;
    for (auto _ : state) {
        plainTotal += OursLoad(path, false, &closeTotal);
        const double seconds = OursLoad(path, true, &closeTotal);
        rawTotal += RawPointSelects(path);
        scanTotal += RawScan(path);
        state.SetIterationTime(seconds);
        walkTotal += seconds;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["raw_ms"] = rawTotal * 1000 / iterations;
    state.counters["scan_ms"] = scanTotal * 1000 / iterations;
    state.counters["plain_ms"] = plainTotal * 1000 / iterations;
    // Of ours, the part Close takes (releasing every loaded object), per load.
    state.counters["close_ms"] = closeTotal * 500 / iterations;
    // The loads one at a time over a SELECT per ID (the figure kept from
    // before the scan peer), and the walk and the loads one at a time over
    // the scan.
    state.counters["ratio"] = plainTotal / rawTotal;
    state.counters["scan_ratio"] = walkTotal / scanTotal;
    state.counters["plain_scan_ratio"] = plainTotal / scanTotal;
    RemoveStore(path);
}

BENCHMARK(BM_CommitVsRawInsert)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadVsRawSelect)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    // Links the unit that registers the stored class "Object": the layer
    // libraries are not all linked whole.
    if (!HTarget::IsMemberName("Object")) return 1;
    // The pool allocator goes in before SQLite's first use, as in a run.
    HSQLiteDatabase::ConfigureMemory();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
