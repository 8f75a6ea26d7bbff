// A day of a stored calendar as a page reads it, against raw SQLite doing
// the same work in the same run, on the same events (one-off events of 1-3
// days, about 15 on a day; each event a stored "CalendarEvent" with a title):
//   - ours: HCalendarMap::Lookup of the day, then the full iteration of the
//     day collection, reading every event's "Title" through the wrapper
//     (events loaded; nodes and events cached after the first pass);
//   - peer: a table (id, start, end) indexed on (start, end), queried with a
//     prepared statement, then each event's row loaded by ID with a
//     prepared statement from a table holding the same record bytes.
// A pass reads 200 days spread over the range. BM_CalendarLookupDay times
// the two in rounds, each round the same slice of 20 of the pass's days read
// by both, one right after the other and in turn first, each side timed in
// the thread's processor time, after an untimed pass of each; the rounds go
// round the CPUs in blocks, an untimed slice on both sides after each move
// (bench/CpuRounds.h). ratio = the median of the rounds' ours / peer (the
// aim is within 2x), beside each side's time a pass. Also conflict
// numbering of 10, 100 and 1,000 events on one day (quadratic by design).
// The stores go when the run ends.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "QorinObject/Schedule/HCalendarEvent.h"
#include "QorinObject/Schedule/HCalendarMap.h"
#include "VESKTools/HFileSystem.h"
#include "bench/CpuRounds.h"
#include "bench/PairedRounds.h"
#include "odb/HSQLiteDatabase.h"
#include "tests/odb/HMemoryDatabase.h"

namespace {

struct Fixture {
    std::string dir;
    HSQLiteDatabase db;
    HCalendarMap* cal = nullptr;
    sqlite3* peer = nullptr;
    sqlite3_stmt* byDay = nullptr;
    sqlite3_stmt* byId = nullptr;
    std::vector<HDate> dates;
    int32_t days = 0;
};

void Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, error ? error : "?");
        std::abort();
    }
}

HValue DateValue(const HDate& d) {
    HValue v;
    v.SetDate(d);
    return v;
}

std::map<int64_t, std::unique_ptr<Fixture>>& Fixtures() {
    static std::map<int64_t, std::unique_ptr<Fixture>> fixtures;
    return fixtures;
}

Fixture& Get(int64_t n) {
    auto& slot = Fixtures()[n];
    if (slot) return *slot;
    slot = std::make_unique<Fixture>();
    Fixture& f = *slot;
    char dir[] = "/tmp/calendar_map_bench_XXXXXX";
    f.dir = mkdtemp(dir);
    const std::string path = f.dir + "/store.db";
    f.db.Create(path.c_str(), HDatabase::kReadWrite);
    f.cal = static_cast<HCalendarMap*>(f.db.CreateObject("CalendarMap"));
    f.db.GetRoot()->SetObject("Calendar", f.cal);
    f.days = static_cast<int32_t>(n * 2 / 15) + 3;
    HDate d(1980, 1, 1);
    for (int32_t i = 0; i < f.days + 3; ++i, d.NextDay()) f.dates.push_back(d);

    sqlite3_open((f.dir + "/peer.db").c_str(), &f.peer);
    Exec(f.peer,
         "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
         "CREATE TABLE t(id INTEGER PRIMARY KEY, start INTEGER, end INTEGER);"
         "CREATE INDEX t_se ON t(start, end);"
         "CREATE TABLE ev(id INTEGER PRIMARY KEY, data BLOB);");
    Exec(f.peer, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* insertEvent = nullptr;
    sqlite3_prepare_v2(f.peer, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr);
    sqlite3_prepare_v2(f.peer, "INSERT INTO ev VALUES(?, ?)", -1, &insertEvent, nullptr);
    std::mt19937 random(42);
    char title[64];
    for (int64_t i = 0; i < n; ++i) {
        const int32_t start = static_cast<int32_t>(random() % f.days);
        const int32_t end = start + static_cast<int32_t>(random() % 3);
        auto* event = static_cast<HCalendarEvent*>(f.db.CreateObject("CalendarEvent"));
        event->Attach();
        std::snprintf(title, sizeof title, "Meeting number %lld", static_cast<long long>(i));
        event->SetString("Event", "Meeting");
        event->SetString("Detail", title);
        f.cal->AddSpotItem({f.dates[start], HTime(random() % 24, 0, 0)},
                           {f.dates[end], HTime(23, 0, 0)}, event);
        // The peer's row holds bytes of the same size as the stored record.
        std::string blob(static_cast<size_t>(event->GetSize()), '\0');
        std::memcpy(blob.data(), title, std::strlen(title));
        sqlite3_bind_int64(insert, 1, event->GetOID());
        sqlite3_bind_int(insert, 2, start);
        sqlite3_bind_int(insert, 3, end);
        sqlite3_step(insert);
        sqlite3_reset(insert);
        sqlite3_bind_int64(insertEvent, 1, event->GetOID());
        sqlite3_bind_blob(insertEvent, 2, blob.data(), static_cast<int>(blob.size()),
                          SQLITE_TRANSIENT);
        sqlite3_step(insertEvent);
        sqlite3_reset(insertEvent);
    }
    sqlite3_finalize(insert);
    sqlite3_finalize(insertEvent);
    Exec(f.peer, "COMMIT");
    f.db.Commit(0);
    sqlite3_prepare_v2(f.peer,
                       "SELECT id FROM t WHERE start BETWEEN ?1 - 2 AND ?1 AND end >= ?1 "
                       "ORDER BY start, end",
                       -1, &f.byDay, nullptr);
    sqlite3_prepare_v2(f.peer, "SELECT data FROM ev WHERE id = ?1", -1, &f.byId, nullptr);
    return f;
}

// The days a pass reads: 200 spread over the range.
std::vector<int32_t> PassDays(const Fixture& f) {
    std::vector<int32_t> days;
    const int32_t step = f.days / 200 + 1;
    for (int32_t day = 0; day < f.days; day += step) days.push_back(day);
    return days;
}

// Ours: each day looked up and its events' titles read.
int64_t OursDays(Fixture& f, const int32_t* days, size_t count, int64_t& bytes) {
    int64_t listed = 0;
    for (size_t i = 0; i < count; ++i) {
        auto* list = static_cast<HCalendarCollection*>(f.cal->Lookup(DateValue(f.dates[days[i]])));
        for (HIterator* it = list->GetIterator(); it->HasNext();) {
            bytes += std::strlen(it->GetNext()->GetValue("Title").GetText());
            ++listed;
        }
    }
    return listed;
}

// The peer: each day's IDs from the index, each event's row loaded by ID.
int64_t PeerDays(Fixture& f, const int32_t* days, size_t count, int64_t& bytes) {
    int64_t listed = 0;
    for (size_t i = 0; i < count; ++i) {
        sqlite3_bind_int(f.byDay, 1, days[i]);
        while (sqlite3_step(f.byDay) == SQLITE_ROW) {
            sqlite3_bind_int64(f.byId, 1, sqlite3_column_int64(f.byDay, 0));
            if (sqlite3_step(f.byId) == SQLITE_ROW) {
                bytes += std::strlen(static_cast<const char*>(sqlite3_column_blob(f.byId, 0)));
            }
            sqlite3_reset(f.byId);
            ++listed;
        }
        sqlite3_reset(f.byDay);
    }
    return listed;
}

// A round reads a slice of 20 of the pass's days on each side (about a
// millisecond of ours and two of the peer's: rounds that short are seldom
// cut by the scheduler on a loaded machine, so that their median leaves
// out those that are), the slices in turn; a repetition makes 30 passes.
constexpr size_t kSliceDays = 20;
constexpr int kPasses = 30;

void BM_CalendarLookupDay(benchmark::State& state) {
    Fixture& f = Get(state.range(0));
    const std::vector<int32_t> days = PassDays(f);
    const size_t slices = (days.size() + kSliceDays - 1) / kSliceDays;
    // The first day of a round's slice; count receives its days.
    auto slice = [&](size_t round, size_t& count) {
        const size_t first = round % slices * kSliceDays;
        count = std::min(kSliceDays, days.size() - first);
        return days.data() + first;
    };
    int64_t listed = 0, peerListed = 0, bytes = 0;
    std::vector<double> ratios, ours, peer;
    for (auto _ : state) {
        // A whole untimed pass of each side first.
        OursDays(f, days.data(), days.size(), bytes);
        PeerDays(f, days.data(), days.size(), bytes);
        size_t oursRound = 0, peerRound = 0, warmRound = 0;
        const bench_pairs::Pairs pairs = bench_cpu_rounds::Alternate(
            kPasses * static_cast<int>(slices),
            [&]() {
                size_t count = 0;
                const int32_t* first = slice(oursRound++, count);
                return bench_cpu_rounds::Timed([&] { listed += OursDays(f, first, count, bytes); });
            },
            [&]() {
                size_t count = 0;
                const int32_t* first = slice(peerRound++, count);
                return bench_cpu_rounds::Timed(
                    [&] { peerListed += PeerDays(f, first, count, bytes); });
            },
            [&]() {
                size_t count = 0;
                const int32_t* first = slice(warmRound++, count);
                OursDays(f, first, count, bytes);
                PeerDays(f, first, count, bytes);
            });
        double peerTotal = 0;
        for (double seconds : pairs.peer) peerTotal += seconds;
        ratios.push_back(pairs.Ratio());
        ours.push_back(pairs.OursTotal() / kPasses);
        peer.push_back(peerTotal / kPasses);
        state.SetIterationTime(pairs.OursTotal() / kPasses);
    }
    if (listed != peerListed) state.SkipWithError("the two sides listed different events");
    benchmark::DoNotOptimize(bytes);
    state.counters["ratio"] = bench_pairs::Median(ratios);
    state.counters["ours_ms/pass"] = bench_pairs::Median(ours) * 1e3;
    state.counters["sqlite_ms/pass"] = bench_pairs::Median(peer) * 1e3;
    state.counters["events/pass"] =
        static_cast<double>(listed) / kPasses / static_cast<double>(state.iterations());
}

// Conflict numbering of k timed events on one day (all overlapping in
// groups of four), measured through the iteration that runs it.
void BM_ConflictNumbering(benchmark::State& state) {
    const int32_t k = static_cast<int32_t>(state.range(0));
    static std::map<int32_t, std::unique_ptr<HMemoryDatabase>> stores;
    auto& db = stores[k];
    HCalendarMap* cal = nullptr;
    if (!db) {
        db = std::make_unique<HMemoryDatabase>();
        const std::string path = "mem:conflicts" + std::to_string(k);
        db->Create(path.c_str(), HDatabase::kReadWrite);
    }
    cal = static_cast<HCalendarMap*>(db->GetRoot()->GetObject("Calendar"));
    const HDate day(2013, 3, 10);
    if (cal == nullptr) {
        cal = static_cast<HCalendarMap*>(db->CreateObject("CalendarMap"));
        db->GetRoot()->SetObject("Calendar", cal);
        for (int32_t i = 0; i < k; ++i) {
            auto* event = static_cast<HCalendarEvent*>(db->CreateObject("CalendarEvent"));
            event->Attach();
            const int32_t minute = (i / 4) % (24 * 60 - 60);
            cal->AddSpotItem({day, HTime(minute / 60, minute % 60, 0)},
                             {day, HTime(minute / 60 + 1, minute % 60, 0)}, event);
        }
    }
    auto* list = static_cast<HCalendarCollection*>(cal->Lookup(DateValue(day)));
    for (auto _ : state) {
        list->SetNumbering(HCalendarCollection::kNumberingDue);
        benchmark::DoNotOptimize(list->GetIterator());
    }
    state.counters["events"] = k;
}

}  // namespace

BENCHMARK(BM_CalendarLookupDay)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConflictNumbering)->Arg(10)->Arg(100)->Arg(1000);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The stores and the peer's tables.
    for (auto& [n, fixture] : Fixtures()) HRemoveDirectory(fixture->dir.c_str(), true);
    return 0;
}
