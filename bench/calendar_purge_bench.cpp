// The purge of past events (HCalendarMap::PurgeBefore, at most 151 events
// a call) against raw SQLite deleting the same rows, in the same run:
//   - ours: a calendar of 10^5 one-off events spread over five years, 1 %
//     of them kept by KeepOnPurge, purged before the end of the five years
//     call after call until a call removes nothing, each call followed by
//     a commit as a request ends (the commits are not timed);
//   - peer: an events table (id, start, end, keep) indexed on (start) and
//     on (end), purged by the same rule in batches of 151:
//     DELETE ... WHERE id IN (SELECT id ... WHERE end < ? AND keep = 0
//     ORDER BY start LIMIT 151), repeated until nothing is deleted.
// Counters: ratio (ours / peer over the whole purge, aim: within 5), the
// time per call of each and the number of calls.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "QorinObject/Schedule/HCalendarEvent.h"
#include "QorinObject/Schedule/HCalendarMap.h"
#include "tests/odb/HMemoryDatabase.h"

namespace {

constexpr int32_t kEvents = 100000;
constexpr int32_t kDays = 5 * 365;

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class KeepingCalendar : public HCalendarMap {
public:
    using HCalendarMap::HCalendarMap;
    int32_t KeepOnPurge(const HValue& /*date*/, uint32_t oid) override {
        return oid % 100 == 0 ? 1 : 0;
    }
};

void Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, error ? error : "?");
        std::abort();
    }
}

void BM_PurgeAll(benchmark::State& state) {
    double ours = 0;
    double peer = 0;
    int64_t ourCalls = 0;
    int64_t peerCalls = 0;
    int run = 0;
    for (auto _ : state) {
        std::mt19937 random(7);
        const std::string path = "mem:calendar_purge_bench" + std::to_string(run++);
        HMemoryDatabase db;
        db.Create(path.c_str(), HDatabase::kReadWrite);
        auto* calendar = new KeepingCalendar(&db);
        db.GetRoot()->SetObject("Calendar", calendar);
        sqlite3* lite = nullptr;
        sqlite3_open(":memory:", &lite);
        Exec(lite,
             "CREATE TABLE ev(id INTEGER PRIMARY KEY, start INTEGER, end INTEGER, keep INTEGER);"
             "CREATE INDEX ev_s ON ev(start); CREATE INDEX ev_e ON ev(end); BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(lite, "INSERT INTO ev VALUES(?, ?, ?, ?)", -1, &insert, nullptr);
        const HDate first(2008, 1, 1);
        for (int32_t i = 0; i < kEvents; ++i) {
            const int32_t day = static_cast<int32_t>(random() % (kDays - 3));
            const int32_t length = static_cast<int32_t>(random() % 3);
            HDate start = first;
            for (int32_t d = 0; d < day; ++d) start.NextDay();
            HDate end = start;
            for (int32_t d = 0; d < length; ++d) end.NextDay();
            auto* event = static_cast<HCalendarEvent*>(db.CreateObject("CalendarEvent"));
            event->Attach();
            calendar->AddSpotItem({start, HTime(9, 0, 0, 0)}, {end, HTime(10, 0, 0, 0)}, event);
            sqlite3_bind_int64(insert, 1, event->GetOID());
            sqlite3_bind_int(insert, 2, day);
            sqlite3_bind_int(insert, 3, day + length);
            sqlite3_bind_int(insert, 4, event->GetOID() % 100 == 0 ? 1 : 0);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Exec(lite, "COMMIT");
        HDate purge = first;
        for (int32_t d = 0; d < kDays; ++d) purge.NextDay();

        // One call a request, each request ending in a commit (not timed,
        // as the peer's transaction is not).
        db.Commit(0);
        double tookOurs = 0;
        for (;;) {
            const int32_t before = calendar->GetSpotMap().GetCount();
            const auto began = Clock::now();
            calendar->PurgeBefore(purge);
            tookOurs += Since(began);
            ++ourCalls;
            db.Commit(0);
            if (calendar->GetSpotMap().GetCount() == before) break;
        }
        if (calendar->GetSpotMap().GetCount() > kEvents / 50) std::abort();

        sqlite3_stmt* remove = nullptr;
        sqlite3_prepare_v2(lite,
                           "DELETE FROM ev WHERE id IN (SELECT id FROM ev WHERE end < ?1 "
                           "AND keep = 0 ORDER BY start LIMIT 151)",
                           -1, &remove, nullptr);
        const auto began = Clock::now();
        for (;;) {
            sqlite3_bind_int(remove, 1, kDays);
            sqlite3_step(remove);
            sqlite3_reset(remove);
            ++peerCalls;
            if (sqlite3_changes(lite) == 0) break;
        }
        const double tookPeer = Since(began);
        sqlite3_finalize(remove);
        sqlite3_close(lite);
        db.Close();
        HMemoryDatabase::Stores().erase(path);
        ours += tookOurs;
        peer += tookPeer;
        state.SetIterationTime(tookOurs);
    }
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
    state.counters["ours_per_call_us"] = ourCalls > 0 ? ours * 1e6 / ourCalls : 0;
    state.counters["peer_per_call_us"] = peerCalls > 0 ? peer * 1e6 / peerCalls : 0;
    state.counters["calls"] = static_cast<double>(ourCalls) / state.iterations();
}

BENCHMARK(BM_PurgeAll)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
