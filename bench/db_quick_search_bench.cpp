// Quick search and recalculation of the database application against
// SQLite in the same run, over the same 10^5 records: a quick search of
// one word over records with 10 text fields (the condition built by the
// factory, matched over the records) against "SELECT count(*) ... WHERE
// c1 LIKE '%w%' OR ... OR c10 LIKE '%w%'", and the recalculation of one
// Calc field a + b in every record (pages of 1000 records, each committed)
// against "UPDATE t SET c = a + b" in one transaction. The quick search
// runs over records held in memory, SQLite's over an in-memory database;
// quick_ratio = ours / SQLite in wall time.
//
// The recalculation reads and commits a file, SQLite's UPDATE a copy of its
// rows in a file, on a fresh connection (opened untimed), with its one
// durable COMMIT: both sides time their durable commits, ours the hundred
// page commits and the run's commit after them. The two are timed in
// rounds, one right after the other on one processor, SQLite first in
// every other round, the rounds visiting every processor the process may
// use (bench/CpuRounds.h: one pair on whichever processor the process met
// read 3.1 to 5.5 from one process to the next), and recalc_ratio = the
// median of the rounds' ours / SQLite in processor time (of the process;
// nothing here runs on a second thread): while other processes write to
// the disk, the waits of our hundred synced commits grow several times
// over and the wall-time ratio moved with them from run to run by more
// than half. recalc_wall_ratio is that ratio in wall time, recalc_ms and
// update_ms the sides' median wall times, recalc_cpu_ms and update_cpu_ms
// their median processor times. The share of the recalculation's wall time
// that the page commits take (as many commits of a page with one changed
// record, timed after the rounds) is reported apart as commit_share.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/CpuRounds.h"
#include "bench/DBBenchInstallation.h"
#include "bench/PairedRounds.h"
#include "db/HDBCalculator.h"
#include "db/HDBDatabase.h"
#include "db/HDBField.h"
#include "db/HDBIndexUpkeep.h"
#include "db/HDBSearchCondition.h"
#include "db/HDBSearchConditionFactory.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HRecord.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"
#include "system/HQorinDataSystem.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

using bench_pairs::Timer;
using bench_pairs::Took;

std::string Value(std::mt19937& random) {
    return "w" + std::to_string(random() % 100000) + " x";
}

// The installation with one user-defined database of n records holding
// ten String fields, two Number fields a and b and the Calc field c = a + b.
class Installation : public DBBenchInstallation {
public:
    explicit Installation(int n)
        : DBBenchInstallation("quick_search_bench", [] { RegisterDBCalculatorServices(); }) {
        for (uint32_t& text : texts) text = AddField("String");
        a = AddField("Number");
        b = AddField("Number");
        c = AddField("Calc");
        MakeSum(c, a, b);
        Restart();
        std::mt19937 random(4711);
        AddRecords(n, [&](HRecord* items, int) {
            for (uint32_t text : texts) items->SetItem(text, HValue(Value(random).c_str()));
            items->SetItem(a, HValue(static_cast<double>(random() % 1000) / 4));
            items->SetItem(b, HValue(static_cast<double>(random() % 1000) / 8));
        });
    }

    uint32_t texts[10] = {};
    uint32_t a = 0, b = 0, c = 0;
};

// The same rows in SQLite: c1..c10, a, b, c.
struct Peer {
    sqlite3* raw = nullptr;
    explicit Peer(int n) {
        sqlite3_open(":memory:", &raw);
        std::string columns = "a REAL, b REAL, c REAL";
        for (int i = 1; i <= 10; ++i) columns += ", c" + std::to_string(i) + " TEXT";
        sqlite3_exec(raw, ("CREATE TABLE t(" + columns + ")").c_str(), nullptr, nullptr, nullptr);
        sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(raw, "INSERT INTO t VALUES (?,?,NULL,?,?,?,?,?,?,?,?,?,?)", -1, &insert,
                           nullptr);
        std::mt19937 random(4711);
        for (int i = 1; i <= n; ++i) {
            std::vector<std::string> texts;
            for (int k = 0; k < 10; ++k) texts.push_back(Value(random));
            const double a = static_cast<double>(random() % 1000) / 4;
            const double b = static_cast<double>(random() % 1000) / 8;
            sqlite3_bind_double(insert, 1, a);
            sqlite3_bind_double(insert, 2, b);
            for (int k = 0; k < 10; ++k) {
                sqlite3_bind_text(insert, 3 + k, texts[k].c_str(), -1, SQLITE_TRANSIENT);
            }
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    }
    ~Peer() { sqlite3_close(raw); }
    // The rows written to a file of their own (the recalculation's floor).
    void CopyTo(const std::string& path) {
        sqlite3_exec(raw, ("VACUUM INTO '" + path + "'").c_str(), nullptr, nullptr, nullptr);
    }
    int Count(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(raw, sql.c_str(), -1, &statement, nullptr);
        sqlite3_step(statement);
        const int count = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
        return count;
    }
};

// Rounds of the recalculation and the UPDATE on each processor.
constexpr int kRecalcRoundsPerProcessor = 1;

void BM_QuickSearchAndRecalculationAgainstSQLite(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Installation installation(n);
    Peer peer(n);
    const std::string peerFile = installation.Root() + "peer.sqlite";
    peer.CopyTo(peerFile);
    std::string like = "SELECT count(*) FROM t WHERE ";
    for (int i = 1; i <= 10; ++i) {
        like += (i > 1 ? " OR c" : "c") + std::to_string(i) + " LIKE '%w4711 %'";
    }
    double quick = 0, likeTime = 0, walk = 0;
    // The recalculation's rounds: processor and wall times of each side.
    bench_pairs::Pairs cpu, wall;
    int hits = 0, peerHits = 0;
    auto ours = [&] {
        const Timer timer;
        HDBCalculator::RecalculateRecords(installation.did, {installation.c});
        installation.Restart();
        return timer.Stop();
    };
    auto theirs = [&] {
        sqlite3* file = nullptr;
        sqlite3_open(peerFile.c_str(), &file);
        const Timer timer;
        sqlite3_exec(file, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_exec(file, "UPDATE t SET c = a + b", nullptr, nullptr, nullptr);
        sqlite3_exec(file, "COMMIT", nullptr, nullptr, nullptr);
        const Took took = timer.Stop();
        sqlite3_close(file);
        return took;
    };
    for (auto _ : state) {
        // The records held in memory, as a page of the row set would hold
        // them, so that the figure is the search's own.
        std::vector<HObject*> records;
        HObject* inner = HDBDatabase::GetInner(installation.did, 0);
        HMap* map = static_cast<HMap*>(inner->GetObject("Records")->QueryType(HTYPE_MAP));
        for (int i = 1; i <= n; ++i) records.push_back(map->Lookup(HValue(i)));
        Clock::time_point start = Clock::now();
        HDBSearchConditionFactory& factory = GetDBSearchConditionFactory();
        HDBSearchCondition* root = factory.CreateQuickSearch(installation.did, "w4711 ", false);
        hits = 0;
        for (HObject* record : records) hits += root->Match(record) ? 1 : 0;
        factory.DeleteCondition(root);
        quick += Seconds(start);
        start = Clock::now();
        peerHits = peer.Count(like);
        likeTime += Seconds(start);
        installation.Restart();

        const bench_pairs::Pairs rounds = bench_cpu_rounds::Alternate(
            bench_cpu_rounds::RoundsOnEachCpu(kRecalcRoundsPerProcessor),
            [&] {
                const Took took = ours();
                wall.ours.push_back(took.seconds);
                return took.cpu;
            },
            [&] {
                const Took took = theirs();
                wall.peer.push_back(took.seconds);
                return took.cpu;
            },
            [] {});
        cpu.Append(rounds);
        // The commits alone: one per page of 1000 records, each after a
        // change to one record of the page.
        start = Clock::now();
        for (int page = 1; page <= n; page += 1000) {
            HObject* pageInner = HDBDatabase::GetInner(installation.did, 0);
            HMap* records =
                static_cast<HMap*>(pageInner->GetObject("Records")->QueryType(HTYPE_MAP));
            static_cast<HRecord*>(records->Lookup(HValue(page))->QueryType(HTYPE_RECORD))
                ->SetItem(installation.c, HValue(1.0));
            CommitDatabaseFile(
                static_cast<HPersist*>(pageInner->QueryType(HTYPE_PERSIST))->GetDatabase(),
                HDBApplication::FindDatabase(installation.did));
        }
        installation.Restart();
        walk += Seconds(start);
    }
    state.counters["quick_ratio"] = quick / likeTime;
    state.counters["quick_hits"] = hits;
    state.counters["quick_hits_sqlite"] = peerHits;
    state.counters["recalc_ratio"] = cpu.Ratio();
    state.counters["recalc_wall_ratio"] = wall.Ratio();
    state.counters["recalc_ms"] = wall.Ours() * 1000;
    state.counters["update_ms"] = wall.Peer() * 1000;
    state.counters["recalc_cpu_ms"] = cpu.Ours() * 1000;
    state.counters["update_cpu_ms"] = cpu.Peer() * 1000;
    state.counters["commit_share"] = walk / wall.Ours();
    state.counters["recalc_records_per_s"] = n / wall.Ours();
}
BENCHMARK(BM_QuickSearchAndRecalculationAgainstSQLite)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
