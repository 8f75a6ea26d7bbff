// Where a report's schedule event lies now, for an event moved two years
// away, in a shared calendar of N one-off events, against a floor that
// reads the same rows with raw SQLite, in the same run:
//   - ours: the window search of FindEventDate (FindEventAround: a month
//     back, a month on, then everything before and everything after);
//   - floor: an events table (id, start day) indexed on (start), read
//     window by window in the same order with the same bounds, comparing
//     each row's event ID until the moved event is met.
// The searches of the two sides are paired, one of each in turn first, so
// that both meet the same load, going round the processors, and timed in
// the thread's processor time; a repetition builds the calendar and its
// floor five times. Counters: ratio (the median over the builds of the
// median of the pairs' ratios ours / floor, aim: within 2) and the median
// processor time of a search of each.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <ctime>
#include <vector>

#include "QorinObject/Report/HReportEvents.h"
#include "bench/CpuRounds.h"
#include "QorinObject/Schedule/HCalendarEvent.h"
#include "QorinObject/Schedule/HCalendarMap.h"
#include "tests/odb/HMemoryDatabase.h"

namespace {

constexpr int32_t kDays = 6 * 365;
constexpr int32_t kSearches = 50;


void Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, error ? error : "?");
        std::abort();
    }
}

HDate DayOf(const HDate& first, int32_t day) {
    HDate date = first;
    for (int32_t d = 0; d < day; ++d) date.NextDay();
    return date;
}

// The floor: the rows of one window, nearest first, until the ID is met.
bool FloorWindow(sqlite3_stmt* down, sqlite3_stmt* up, int32_t from, int32_t to, int64_t id) {
    sqlite3_stmt* statement = from > to ? down : up;
    sqlite3_bind_int(statement, 1, from < to ? from : to);
    sqlite3_bind_int(statement, 2, from < to ? to : from);
    bool found = false;
    while (!found && sqlite3_step(statement) == SQLITE_ROW) {
        found = sqlite3_column_int64(statement, 0) == id;
    }
    sqlite3_reset(statement);
    return found;
}

// Builds the calendar of `events` events and its floor, then times their
// searches in pairs; the store is gone at the end.
bench_pairs::Pairs SearchOnNewCalendar(int32_t events, int run) {
    std::mt19937 random(11);
    const std::string path = "mem:report_event_bench" + std::to_string(run);
    HMemoryDatabase db;
    db.Create(path.c_str(), HDatabase::kReadWrite);
    auto* calendar = new HCalendarMap(&db);
    db.GetRoot()->SetObject("SharedCalendar", calendar);
    sqlite3* lite = nullptr;
    sqlite3_open(":memory:", &lite);
    Exec(lite, "CREATE TABLE ev(id INTEGER PRIMARY KEY, start INTEGER);"
               "CREATE INDEX ev_s ON ev(start); BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(lite, "INSERT INTO ev VALUES(?, ?)", -1, &insert, nullptr);
    const HDate first(2020, 1, 1);
    uint32_t moved = 0;
    const int32_t movedDay = 100;  // two years before the stored date
    for (int32_t i = 0; i < events; ++i) {
        const int32_t day = i == 0 ? movedDay : static_cast<int32_t>(random() % kDays);
        const HDate start = DayOf(first, day);
        auto* event = static_cast<HCalendarEvent*>(db.CreateObject("CalendarEvent"));
        event->Attach();
        calendar->AddSpotItem({start, HTime(9, 0, 0, 0)}, {start, HTime(10, 0, 0, 0)}, event);
        if (i == 0) moved = event->GetOID();
        sqlite3_bind_int64(insert, 1, event->GetOID());
        sqlite3_bind_int(insert, 2, day);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec(lite, "COMMIT");
    db.Commit(0);

    const int32_t storedDay = movedDay + 2 * 365;
    const HDate stored = DayOf(first, storedDay);
    HDate found;
    const HDate today = DayOf(first, kDays);
    sqlite3_stmt* down = nullptr;
    sqlite3_stmt* up = nullptr;
    sqlite3_prepare_v2(lite, "SELECT id FROM ev WHERE start BETWEEN ?1 AND ?2 ORDER BY start DESC",
                       -1, &down, nullptr);
    sqlite3_prepare_v2(lite, "SELECT id FROM ev WHERE start BETWEEN ?1 AND ?2 ORDER BY start",
                       -1, &up, nullptr);
    // Each search of ours paired with one of the floor, in turn first,
    // the pairs going round the processors (bench/CpuRounds.h). The
    // side's searches read the same rows over and over, from the
    // processor's caches once the first has run: each timed search
    // follows an untimed one of the same side, so that neither meets
    // the caches as the other side left them.
    const bench_pairs::Pairs pairs = bench_cpu_rounds::Alternate(
        kSearches,
        [&]() {
            auto search = [&]() {
                if (FindEventAround(calendar, stored, today, moved, found) != 1 ||
                    found.Compare(DayOf(first, movedDay)) != 0) {
                    std::abort();
                }
            };
            search();
            const double began = bench_cpu_rounds::ThreadSeconds();
            search();
            return bench_cpu_rounds::ThreadSeconds() - began;
        },
        [&]() {
            auto search = [&]() {
                const bool hit =
                    FloorWindow(down, up, storedDay - 1, storedDay - 31, moved) ||
                    FloorWindow(down, up, storedDay + 1, storedDay + 31, moved) ||
                    FloorWindow(down, up, storedDay - 31, -1, moved) ||
                    FloorWindow(down, up, storedDay + 31, kDays * 2, moved);
                if (!hit) std::abort();
            };
            search();
            const double began = bench_cpu_rounds::ThreadSeconds();
            search();
            return bench_cpu_rounds::ThreadSeconds() - began;
        },
        [] {});
    sqlite3_finalize(down);
    sqlite3_finalize(up);
    sqlite3_close(lite);
    db.Close();
    HMemoryDatabase::Stores().erase(path);
    return pairs;
}

// Each repetition builds the calendar kBuilds times: a search of ours, a
// walk of a few thousand calendar entries, took from 1.6 to 5.5 ms on
// builds of the same events in one process, and one build a repetition
// read ratios from 0.7 to 2.3. A repetition reads the median of its
// builds' ratios.
constexpr int kBuilds = 5;

void BM_FindMovedEvent(benchmark::State& state) {
    const int32_t events = static_cast<int32_t>(state.range(0));
    std::vector<double> ratios, ours, floor;
    int run = 0;
    for (auto _ : state) {
        double took = 0;
        for (int build = 0; build < kBuilds; ++build) {
            const bench_pairs::Pairs pairs = SearchOnNewCalendar(events, run++);
            ratios.push_back(pairs.Ratio());
            ours.push_back(pairs.Ours());
            floor.push_back(pairs.Peer());
            took += pairs.Ours();
        }
        state.SetIterationTime(took / kBuilds);
    }
    state.counters["ratio"] = bench_pairs::Median(ratios);
    state.counters["ours_us"] = bench_pairs::Median(ours) * 1e6;
    state.counters["floor_us"] = bench_pairs::Median(floor) * 1e6;
}

BENCHMARK(BM_FindMovedEvent)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
