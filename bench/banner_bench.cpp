// A banner map of 10^4 banners (1-3 days each, one every four days) against
// an SQLite table (id, start, end) indexed on (start, end), in the same run:
//   - Lookup of every day of a year (nodes cached after the first pass)
//     against a prepared query of the same days: BM_BannerLookupYear times
//     the two in rounds, each round a pass of the year by both, one right
//     after the other and in turn first, each side timed in the thread's
//     processor time; the rounds go round the CPUs in blocks, an untimed
//     pass of both after each move (bench/CpuRounds.h). ratio = the median
//     of the rounds' ours / peer (the aim is within 1.5x), beside each
//     side's median time a pass; BM_SQLiteLookupYear times the peer alone;
//   - PurgeBefore of the first half, on a fresh copy each iteration, against
//     a DELETE of the same rows.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "QorinObject/Schedule/HBannerMap.h"
#include "bench/CpuRounds.h"
#include "bench/PairedRounds.h"
#include "system/HArgs.h"
#include "tests/odb/HMemoryDatabase.h"

namespace {

constexpr int32_t kBanners = 10000;

HValue DateValue(const HDate& d) {
    HValue v;
    v.SetDate(d);
    return v;
}

int32_t DayNumber(const HDate& d) { return d.year * 372 + d.month * 31 + d.day; }

struct Fixture {
    std::unique_ptr<HMemoryDatabase> db;
    HBannerMap* map = nullptr;
    sqlite3* peer = nullptr;
    sqlite3_stmt* byDay = nullptr;
    std::vector<HDate> year;
    HDate middle;
};

// A fresh map and table; name keeps the in-memory stores apart.
void Build(Fixture& f, const std::string& name) {
    f.db = std::make_unique<HMemoryDatabase>();
    HMemoryDatabase::Stores().erase(name);
    f.db->Create(name.c_str(), HDatabase::kReadWrite);
    f.map = static_cast<HBannerMap*>(f.db->CreateObject("BannerMap"));
    f.db->GetRoot()->SetObject("Holidays", f.map);
    if (f.peer != nullptr) sqlite3_close(f.peer);
    sqlite3_open(":memory:", &f.peer);
    sqlite3_exec(f.peer,
                 "CREATE TABLE t(id INTEGER PRIMARY KEY, start INTEGER, end INTEGER);"
                 "CREATE INDEX t_se ON t(start, end); BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(f.peer, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr);
    HDate day(2000, 1, 1);
    f.year.clear();
    for (int32_t i = 0; i < kBanners; ++i) {
        HDate end = day;
        for (int32_t n = i % 3; n > 0; --n) end.NextDay();
        HArgs args;
        args.Add(DateValue(day));
        args.Add(DateValue(end));
        HPersist* holiday = f.db->CreateObject("Object");
        f.map->AddBanner(&args, holiday);
        sqlite3_bind_int(insert, 1, static_cast<int>(holiday->GetOID()));
        sqlite3_bind_int(insert, 2, DayNumber(day));
        sqlite3_bind_int(insert, 3, DayNumber(end));
        sqlite3_step(insert);
        sqlite3_reset(insert);
        if (i == kBanners / 2) f.middle = day;
        for (int32_t n = 0; n < 4; ++n) day.NextDay();
    }
    sqlite3_finalize(insert);
    sqlite3_exec(f.peer, "COMMIT", nullptr, nullptr, nullptr);
    if (f.byDay != nullptr) sqlite3_finalize(f.byDay);
    sqlite3_prepare_v2(f.peer,
                       "SELECT id FROM t WHERE start BETWEEN ?1 - 3 AND ?1 AND end >= ?1", -1,
                       &f.byDay, nullptr);
    HDate d(2010, 1, 1);
    for (int32_t i = 0; i < 365; ++i, d.NextDay()) f.year.push_back(d);
}

Fixture& Shared() {
    static Fixture f;
    if (f.map == nullptr) Build(f, "mem:banner_bench");
    return f;
}

// Ours: Lookup of every day of the year; the days with a banner.
int64_t OursYear(Fixture& f) {
    int64_t found = 0;
    for (const HDate& d : f.year) found += f.map->Lookup(DateValue(d)) != nullptr;
    return found;
}

// The peer: the banners of every day of the year from the index.
int64_t PeerYear(Fixture& f) {
    int64_t found = 0;
    for (const HDate& d : f.year) {
        sqlite3_bind_int(f.byDay, 1, DayNumber(d));
        while (sqlite3_step(f.byDay) == SQLITE_ROW) ++found;
        sqlite3_reset(f.byDay);
    }
    return found;
}

// A repetition takes 2,400 rounds, each a pass of each side (about 120
// and 190 microseconds: rounds that short are seldom cut by the scheduler
// on a loaded machine, so that their median leaves out those that are).
constexpr int kRounds = 2400;

void BM_BannerLookupYear(benchmark::State& state) {
    Fixture& f = Shared();
    int64_t found = 0, peerFound = 0;
    std::vector<double> ratios, ours, peer;
    for (auto _ : state) {
        const bench_pairs::Pairs pairs = bench_cpu_rounds::Alternate(
            kRounds, [&]() { return bench_cpu_rounds::Timed([&] { found += OursYear(f); }); },
            [&]() { return bench_cpu_rounds::Timed([&] { peerFound += PeerYear(f); }); },
            [&]() {
                OursYear(f);
                PeerYear(f);
            });
        ratios.push_back(pairs.Ratio());
        ours.push_back(pairs.Ours());
        peer.push_back(pairs.Peer());
        state.SetIterationTime(pairs.Ours());
    }
    if (found != peerFound) state.SkipWithError("the map and the index found different days");
    state.counters["ratio"] = bench_pairs::Median(ratios);
    state.counters["ours_us/pass"] = bench_pairs::Median(ours) * 1e6;
    state.counters["sqlite_us/pass"] = bench_pairs::Median(peer) * 1e6;
    state.counters["found/pass"] =
        static_cast<double>(found) / (static_cast<double>(state.iterations()) * kRounds);
}

void BM_SQLiteLookupYear(benchmark::State& state) {
    Fixture& f = Shared();
    int64_t found = 0;
    for (auto _ : state) found += PeerYear(f);
    state.counters["found/pass"] = static_cast<double>(found) / state.iterations();
}

void BM_BannerPurgeHalf(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        state.PauseTiming();
        Build(f, "mem:banner_purge");
        state.ResumeTiming();
        f.map->PurgeBefore(f.middle);
    }
    state.counters["left"] = f.map->GetCount();
}

void BM_SQLitePurgeHalf(benchmark::State& state) {
    Fixture f;
    sqlite3_stmt* purge = nullptr;
    for (auto _ : state) {
        state.PauseTiming();
        Build(f, "mem:banner_purge_peer");
        sqlite3_prepare_v2(f.peer, "DELETE FROM t WHERE end < ?1", -1, &purge, nullptr);
        state.ResumeTiming();
        sqlite3_bind_int(purge, 1, DayNumber(f.middle));
        sqlite3_step(purge);
        sqlite3_finalize(purge);
    }
}

}  // namespace

BENCHMARK(BM_BannerLookupYear)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLiteLookupYear);
BENCHMARK(BM_BannerPurgeHalf)->Iterations(5);
BENCHMARK(BM_SQLitePurgeHalf)->Iterations(5);

BENCHMARK_MAIN();
