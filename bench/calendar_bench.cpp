// The one-off event tree of a calendar against raw SQLite, in the same run
// and on the same events (one-off events of 1-3 days, about 15 on a day):
//   - CollectDay (the events of a day) and FindAtDate (one event by its date
//     and object ID) on the tree stored through the SQLite store, once cold
//     (the first pass after reopening, nodes loaded on demand) and then with
//     the nodes cached;
//   - a table (id, start, end) indexed on (start, end), queried with
//     prepared statements (start within the longest duration before the
//     day, end not before it);
//   - SQLite's R*Tree module over the same intervals.
// Days are whole-day numbers. BM_CollectDayTree times CollectDay with the
// nodes cached against the indexed table in rounds, each round the same 10
// random days listed by both, one right after the other and in turn
// first, each side timed in the thread's processor time; the rounds go
// round the CPUs in blocks, an untimed round on both sides after each move
// (bench/CpuRounds.h). ratio = the median of the rounds' tree / indexed
// table, beside each side's median time a day. Also CollectDay per day
// over 10^4 weekly repeating series. The stores go when the run ends.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "QorinObject/Schedule/HRegularMap.h"
#include "QorinObject/Schedule/HSpotMap.h"
#include "VESKTools/HFileSystem.h"
#include "bench/CpuRounds.h"
#include "bench/PairedRounds.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "tests/odb/HMemoryDatabase.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Interval {
    int32_t start, end;  // day numbers
    uint32_t oid;
};

// Everything one size needs, built once.
struct Fixture {
    std::string dir;
    HSQLiteDatabase db;
    std::unique_ptr<HSpotMap> map;
    sqlite3* peer = nullptr;
    sqlite3_stmt* byDay = nullptr;
    sqlite3_stmt* byDayAndId = nullptr;
    sqlite3_stmt* rtree = nullptr;
    std::vector<HDate> dates;
    std::vector<Interval> events;
    int32_t days = 0;
    double coldPerDay = 0;
    bool walked = false;  // every day listed once on both sides
};

std::map<int64_t, std::unique_ptr<Fixture>>& Fixtures() {
    static std::map<int64_t, std::unique_ptr<Fixture>> fixtures;
    return fixtures;
}

void Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, error ? error : "?");
        std::abort();
    }
}

Fixture& Get(int64_t n) {
    auto& slot = Fixtures()[n];
    if (slot) return *slot;
    slot = std::make_unique<Fixture>();
    Fixture& f = *slot;
    char dir[] = "/tmp/calendar_bench_XXXXXX";
    f.dir = mkdtemp(dir);
    const std::string path = f.dir + "/store.db";
    f.db.Create(path.c_str(), HDatabase::kReadWrite);
    f.map = std::make_unique<HSpotMap>(&f.db);
    // About 15 events on a day: n events of two days on average.
    f.days = static_cast<int32_t>(n * 2 / 15) + 3;
    HDate d(1970, 1, 1);
    for (int32_t i = 0; i < f.days + 3; ++i, d.NextDay()) f.dates.push_back(d);
    std::mt19937 random(42);
    for (int64_t i = 0; i < n; ++i) {
        int32_t start = static_cast<int32_t>(random() % f.days);
        int32_t end = start + static_cast<int32_t>(random() % 3);
        uint32_t oid = static_cast<uint32_t>(10000000 + i);
        f.events.push_back({start, end, oid});
        // The tree never loads one-off events while listing: items without
        // stored events measure the tree alone.
        auto* item = new HSpotItem();
        item->oid = oid;
        item->start = HDateTime(f.dates[start], HTime(random() % 24, 0, 0));
        item->end = HDateTime(f.dates[end], HTime(23, 0, 0));
        f.map->AddItem(item);
    }
    f.db.Commit(0);
    f.db.Close();
    f.db.Open(path.c_str(), HDatabase::kReadWrite);

    sqlite3_open((f.dir + "/peer.db").c_str(), &f.peer);
    Exec(f.peer,
         "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
         "CREATE TABLE t(id INTEGER PRIMARY KEY, start INTEGER, end INTEGER);"
         "CREATE INDEX t_se ON t(start, end);"
         "CREATE VIRTUAL TABLE r USING rtree(id, s, e);");
    Exec(f.peer, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* insertR = nullptr;
    sqlite3_prepare_v2(f.peer, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr);
    sqlite3_prepare_v2(f.peer, "INSERT INTO r VALUES(?, ?, ?)", -1, &insertR, nullptr);
    for (const Interval& e : f.events) {
        for (sqlite3_stmt* s : {insert, insertR}) {
            sqlite3_bind_int64(s, 1, e.oid);
            sqlite3_bind_int(s, 2, e.start);
            sqlite3_bind_int(s, 3, e.end);
            sqlite3_step(s);
            sqlite3_reset(s);
        }
    }
    sqlite3_finalize(insert);
    sqlite3_finalize(insertR);
    Exec(f.peer, "COMMIT");
    sqlite3_prepare_v2(f.peer,
                       "SELECT id FROM t WHERE start BETWEEN ?1 - 2 AND ?1 AND end >= ?1 "
                       "ORDER BY start, end",
                       -1, &f.byDay, nullptr);
    sqlite3_prepare_v2(f.peer,
                       "SELECT id FROM t WHERE start BETWEEN ?1 - 2 AND ?1 AND end >= ?1 "
                       "AND id = ?2",
                       -1, &f.byDayAndId, nullptr);
    sqlite3_prepare_v2(f.peer, "SELECT id FROM r WHERE s <= ?1 AND e >= ?1", -1, &f.rtree, nullptr);

    // The cold figure: the first listing of 1000 days after reopening.
    auto start = Clock::now();
    HPtrList list;
    for (int32_t i = 0; i < 1000; ++i) {
        list.RemoveAll();
        f.map->CollectDay(list, f.dates[(i * 7919) % f.days]);
    }
    f.coldPerDay = Seconds(start) / 1000;
    return f;
}

int64_t StepAll(sqlite3_stmt* s) {
    int64_t rows = 0;
    while (sqlite3_step(s) == SQLITE_ROW) rows += sqlite3_column_int64(s, 0) != 0;
    sqlite3_reset(s);
    return rows;
}

// Ours: CollectDay of each day; the events listed.
int64_t ListTree(Fixture& f, const int32_t* days, int count) {
    HPtrList list;
    int64_t listed = 0;
    for (int i = 0; i < count; ++i) {
        list.RemoveAll();
        f.map->CollectDay(list, f.dates[days[i]]);
        listed += list.GetCount();
    }
    return listed;
}

// The peer: each day's IDs from the indexed table.
int64_t ListIndex(Fixture& f, const int32_t* days, int count) {
    int64_t listed = 0;
    for (int i = 0; i < count; ++i) {
        sqlite3_bind_int(f.byDay, 1, days[i]);
        listed += StepAll(f.byDay);
    }
    return listed;
}

// A round lists 10 random days on each side (at 10^6 events about 50
// microseconds of ours and 250 of the peer's: rounds that short are seldom
// cut by the scheduler on a loaded machine, so that their median leaves
// out those that are); a repetition takes 3,000 rounds.
constexpr int kDaysPerRound = 10;
constexpr int kRounds = 3000;

void BM_CollectDayTree(benchmark::State& state) {
    Fixture& f = Get(state.range(0));
    if (!f.walked) {
        // Every day once, in order, on both sides: all the tree's nodes
        // loaded and cached, as a long run of look-ups leaves them.
        std::vector<int32_t> all(static_cast<size_t>(f.days));
        for (int32_t day = 0; day < f.days; ++day) all[static_cast<size_t>(day)] = day;
        ListTree(f, all.data(), f.days);
        ListIndex(f, all.data(), f.days);
        f.walked = true;
    }
    std::mt19937 random(7);
    std::vector<int32_t> plan(static_cast<size_t>(kRounds + 1) * kDaysPerRound);
    int64_t listed = 0, peerListed = 0;
    std::vector<double> ratios, ours, peer;
    for (auto _ : state) {
        // The days of each round, drawn at random, the same on both sides;
        // the last round's days are listed untimed after each move.
        for (int32_t& day : plan) day = static_cast<int32_t>(random() % f.days);
        const int32_t* warmDays = plan.data() + kRounds * kDaysPerRound;
        int oursRound = 0, peerRound = 0;
        const bench_pairs::Pairs pairs = bench_cpu_rounds::Alternate(
            kRounds,
            [&]() {
                const int32_t* days = plan.data() + oursRound++ * kDaysPerRound;
                return bench_cpu_rounds::Timed([&] { listed += ListTree(f, days, kDaysPerRound); });
            },
            [&]() {
                const int32_t* days = plan.data() + peerRound++ * kDaysPerRound;
                return bench_cpu_rounds::Timed(
                    [&] { peerListed += ListIndex(f, days, kDaysPerRound); });
            },
            [&]() {
                ListTree(f, warmDays, kDaysPerRound);
                ListIndex(f, warmDays, kDaysPerRound);
            });
        ratios.push_back(pairs.Ratio());
        ours.push_back(pairs.Ours() / kDaysPerRound);
        peer.push_back(pairs.Peer() / kDaysPerRound);
        state.SetIterationTime(pairs.Ours() / kDaysPerRound);
    }
    if (listed != peerListed) state.SkipWithError("the tree and the index listed different events");
    state.counters["ratio"] = bench_pairs::Median(ratios);
    state.counters["ours_us/day"] = bench_pairs::Median(ours) * 1e6;
    state.counters["sqlite_us/day"] = bench_pairs::Median(peer) * 1e6;
    state.counters["events/day"] =
        static_cast<double>(listed) /
        (static_cast<double>(state.iterations()) * kRounds * kDaysPerRound);
    state.counters["cold_us/day"] = f.coldPerDay * 1e6;
}

void BM_CollectDaySQLiteRTree(benchmark::State& state) {
    Fixture& f = Get(state.range(0));
    std::mt19937 random(7);
    int64_t listed = 0;
    for (auto _ : state) {
        sqlite3_bind_int(f.rtree, 1, static_cast<int32_t>(random() % f.days));
        listed += StepAll(f.rtree);
    }
    state.counters["events/day"] = static_cast<double>(listed) / state.iterations();
}

void BM_FindAtDateTree(benchmark::State& state) {
    Fixture& f = Get(state.range(0));
    std::mt19937 random(11);
    int64_t found = 0;
    for (auto _ : state) {
        const Interval& e = f.events[random() % f.events.size()];
        found += f.map->FindItem(f.dates[e.end], e.oid, nullptr) != nullptr;
    }
    state.counters["found"] = static_cast<double>(found) / state.iterations();
}

void BM_FindAtDateSQLiteIndex(benchmark::State& state) {
    Fixture& f = Get(state.range(0));
    std::mt19937 random(11);
    int64_t found = 0;
    for (auto _ : state) {
        const Interval& e = f.events[random() % f.events.size()];
        sqlite3_bind_int(f.byDayAndId, 1, e.end);
        sqlite3_bind_int64(f.byDayAndId, 2, e.oid);
        found += StepAll(f.byDayAndId);
    }
    state.counters["found"] = static_cast<double>(found) / state.iterations();
}

// 10^4 weekly series (in memory, events stored so that the exception list
// can be read), listed day by day.
void BM_CollectDayWeekly(benchmark::State& state) {
    static HMemoryDatabase* db = nullptr;
    static HRegularMap* map = nullptr;
    static std::vector<HDate> dates;
    if (db == nullptr) {
        HMemoryDatabase::Stores().erase("calendar-bench");
        db = new HMemoryDatabase();
        db->Create("calendar-bench", HDatabase::kReadWrite);
        map = new HRegularMap(db);
        std::mt19937 random(3);
        HDate d(2013, 1, 1);
        for (int32_t i = 0; i < 730; ++i, d.NextDay()) dates.push_back(d);
        for (int32_t i = 0; i < 10000; ++i) {
            HPersist* event = db->CreateObject("Object");
            event->Attach();
            HRegularItem* item = map->MakeItem(event);
            item->repeatStart = dates[random() % 365];
            if (random() % 2) item->repeatEnd = dates[365 + random() % 365];
            item->kind = 1;
            item->value = static_cast<int32_t>(random() % 7);
            item->start.time = HTime(8 + random() % 10, 0, 0);
            item->end.time = HTime(19, 0, 0);
            map->AddItem(item);
        }
    }
    std::mt19937 random(5);
    HPtrList list;
    int64_t listed = 0;
    for (auto _ : state) {
        list.RemoveAll();
        map->CollectDay(list, dates[random() % dates.size()], 1);
        listed += list.GetCount();
    }
    state.counters["events/day"] = static_cast<double>(listed) / state.iterations();
}

}  // namespace

BENCHMARK(BM_CollectDayTree)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CollectDaySQLiteRTree)->Arg(10000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_FindAtDateTree)->Arg(10000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_FindAtDateSQLiteIndex)->Arg(10000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_CollectDayWeekly);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The stores and the peer's tables (some hundred MB at 10^6 events).
    for (auto& [n, fixture] : Fixtures()) HRemoveDirectory(fixture->dir.c_str(), true);
    return 0;
}
