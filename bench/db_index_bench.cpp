// Field indexes against raw SQLite, in the same run on the same disk, on
// 10^5 random keys (strings, then integers): inserting every entry and
// committing, then 1,000 seeks at random keys each reading a page of 20
// entries, against a table indexed on (key, oid) filled in one transaction
// and read with a prepared "key >= ? ORDER BY key, oid LIMIT 20".
// Ratio = ours / SQLite.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "VESKTools/HFileSystem.h"
#include "db/HDBIndexMap.h"
#include "odb/HObjectRegister.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The smallest record an index entry can point at: Read and Write are empty, so the insert timing
// carries no payload of the record's own.
class IndexBenchRecord : public HPersist {
public:
    using HPersist::HPersist;
    const char* GetClassName() override { return "IndexBenchRecord"; }
    void Read(HDatabaseBuffer&) override {}
    void Write(HDatabaseBuffer&) override {}
};
HObjectRegister<IndexBenchRecord> s_registerRecord("IndexBenchRecord");

// The fixed seed gives the same keys in every run and for both stores. Keys may repeat: 100,000
// draws from 2^30 values yield about five equal pairs on average, so a key alone does not identify
// an entry.
std::vector<HValue> Keys(int n, bool strings) {
    std::mt19937 random(4711);
    std::vector<HValue> keys;
    keys.reserve(n);
    for (int i = 0; i < n; ++i) {
        // Keeping the low 30 bits makes the largest value 1,073,741,823, which fits int32_t, so
        // the cast below never turns a key negative.
        const uint32_t r = random() & 0x3FFFFFFFu;
        keys.emplace_back(strings ? HValue(("k" + std::to_string(r)).c_str())
                                  : HValue(static_cast<int32_t>(r)));
    }
    return keys;
}

// The process ID keeps two runs at the same time from deleting or filling each other's files.
std::string TempPath(const char* name) {
    return "/tmp/qorin_index_bench_" + std::to_string(getpid()) + "_" + name;
}

void RemoveStore(const std::string& path) {
    HRemoveFile(path.c_str());
    HRemoveFile((path + "-journal").c_str());
}

// Binds the key in its own type; the column is declared without one, so SQLite stores integers as
// integers and text as text. SQLITE_TRANSIENT makes SQLite copy the text, so the key's buffer need
// not outlive the call.
void BindKey(sqlite3_stmt* statement, int index, const HValue& key) {
    if (key.GetType() == HValue::TYPE_STRING) {
        sqlite3_bind_text(statement, index, key.GetText(), -1, SQLITE_TRANSIENT);
    } else {
        sqlite3_bind_int64(statement, index, key.GetInt());
    }
}

void BM_IndexAgainstSQLite(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool strings = state.range(1) != 0;
    const std::vector<HValue> keys = Keys(n, strings);
    // Slot 0 sums the insert and commit times, slot 1 the seek times, in seconds over all
    // iterations.
    double ours[2] = {}, peer[2] = {};
    const std::string ourPath = TempPath("index.db");
    const std::string rawPath = TempPath("raw.db");
    for (auto _ : state) {
        // Each iteration fills both stores from nothing; with a raw file left over, CREATE TABLE
        // would fail and the inserts would add to the old rows.
        RemoveStore(ourPath);
        RemoveStore(rawPath);
        {
            if (!HTarget::IsMemberName("Index")) return;
            // This block's end destroys the filling database object, so the seeks below go through
            // a newly opened one.
            HSQLiteDatabase db;
            db.Create(ourPath.c_str(), HDatabase::kReadWrite);
            // Creating the file lies outside the timing; creating the index and the records, the
            // commit and the close lie inside.
            Clock::time_point start = Clock::now();
            auto* index = static_cast<HDBIndexMap*>(db.CreateObject("DBIndexMap"));
            db.GetRoot()->SetObject("Index", index);
            for (const HValue& key : keys) {
                HPersist* record = db.CreateObject("IndexBenchRecord");
                record->Attach();
                index->Add(key, record);
            }
            db.Commit(1);
            db.Close();
            ours[0] += Seconds(start);
        }
        sqlite3* raw = nullptr;
        sqlite3_open(rawPath.c_str(), &raw);
        sqlite3_exec(raw, "CREATE TABLE entries(key, oid INTEGER)", nullptr, nullptr, nullptr);
        // With oid in the index as well, the page query is answered from the index alone and
        // already in order, with no table lookup and no sort.
        sqlite3_exec(raw, "CREATE INDEX entries_key ON entries(key, oid)", nullptr, nullptr,
                     nullptr);
        {
            Clock::time_point start = Clock::now();
            // Without one transaction around the loop, each INSERT would commit by itself and the
            // timing would mostly measure commits.
            sqlite3_exec(raw, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
            sqlite3_stmt* insert = nullptr;
            sqlite3_prepare_v2(raw, "INSERT INTO entries VALUES (?, ?)", -1, &insert, nullptr);
            int64_t oid = 3;
            for (const HValue& key : keys) {
                BindKey(insert, 1, key);
                // The running number keeps rows with equal keys distinct and gives them a fixed
                // order.
                sqlite3_bind_int64(insert, 2, oid++);
                sqlite3_step(insert);
                // A statement that has been stepped must be reset before new values can be bound
                // to it.
                sqlite3_reset(insert);
            }
            sqlite3_finalize(insert);
            sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
            peer[0] += Seconds(start);
        }
        // Probes are drawn from the stored keys, so each seek has at least its own entry to find.
        // Both sides use this same list, which points into keys and therefore relies on that
        // vector staying unchanged.
        std::mt19937 random(99);
        std::vector<const HValue*> probes;
        for (int i = 0; i < 1000; ++i) probes.push_back(&keys[random() % keys.size()]);

        HSQLiteDatabase db;
        db.Open(ourPath.c_str(), HDatabase::kReadWrite);
        auto* index = dynamic_cast<HDBIndexMap*>(db.GetRoot()->GetObject("Index"));
        Clock::time_point start = Clock::now();
        uint64_t sum = 0;
        if (index != nullptr && index->LoadRoot()) {
            for (const HValue* key : probes) {
                auto* root = index->GetRoot();
                // FindKey sets the position that HasNext and StepForward then go on from. A probe
                // near the largest key runs out of entries before 20 and ends its page early.
                if (!root->FindKey(*key, 0)) continue;
                for (int row = 0; row < 20 && index->HasNext(); ++row) {
                    sum += root->StepForward()->oid;
                }
            }
        }
        // The sum of the object IDs is used nowhere else; this keeps the compiler from dropping
        // the reads that produce it.
        benchmark::DoNotOptimize(sum);
        ours[1] += Seconds(start);
        db.Close();

        sqlite3_stmt* page = nullptr;
        sqlite3_prepare_v2(raw,
                           "SELECT oid FROM entries WHERE key >= ? ORDER BY key, oid LIMIT 20",
                           -1, &page, nullptr);
        // Restarted after the prepare, so compiling the SQL is not counted, only binding, stepping
        // and resetting.
        start = Clock::now();
        sum = 0;
        for (const HValue* key : probes) {
            BindKey(page, 1, *key);
            while (sqlite3_step(page) == SQLITE_ROW) sum += sqlite3_column_int64(page, 0);
            sqlite3_reset(page);
        }
        benchmark::DoNotOptimize(sum);
        peer[1] += Seconds(start);
        sqlite3_finalize(page);
        sqlite3_close(raw);
    }
    RemoveStore(ourPath);
    RemoveStore(rawPath);
    const char* names[2] = {"insert_commit", "seek_page20"};
    for (int i = 0; i < 2; ++i) {
        state.counters[std::string(names[i]) + "_ours_s"] = ours[i] / state.iterations();
        state.counters[std::string(names[i]) + "_sqlite_s"] = peer[i] / state.iterations();
        // Both totals cover the same iterations, so their quotient needs no division by the count:
        // 3 s against 2 s gives 1.5.
        state.counters[std::string(names[i]) + "_ratio"] = ours[i] / peer[i];
    }
}
// The second argument chooses string keys (1) or integer keys (0). The benchmark's own time also
// covers deleting, creating and opening the stores, so the comparison is to be read from the
// counters.
BENCHMARK(BM_IndexAgainstSQLite)
    ->Args({100000, 1})
    ->Args({100000, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
