// The shared calendar's day view for one user and its keyword search,
// against raw SQLite doing the same filtering in the same run:
//   - ours: HSharedCalendarMap::Lookup of one day with "SID" set to one of
//     5,000 users who each have 3 one-off events that day (15,000 items on
//     the day), then iterating the remaining events; and a 31-day search
//     of one user's events for a word of the title (reported per day);
//   - peer: an events table (id, start, end, title) indexed on (start,
//     end) and a members table (event, user) indexed by user, queried with
//     prepared statements that join them for the day and the user (and
//     match the title with LIKE for the search).
// Aim: the day view within 3x of the peer.
//
// The map keeps recently listed days grouped by owner while nothing
// changes, so a repeated day view (one member after another on a group
// page) reads only the owner's items. BM_SharedDayViewOneUserCold measures
// the first view after a change, which reads the whole day again (one
// change noted per iteration).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "QorinObject/Schedule/HCalendarEvent.h"
#include "QorinObject/Schedule/HSharedCalendarMap.h"
#include "QorinObject/Schedule/HWhereabouts.h"
#include "odb/HChangeCount.h"
#include "odb/HValues.h"
#include "server/HGeneralSystem.h"
#include "tests/odb/HMemoryDatabase.h"

namespace {

constexpr int32_t kUsers = 5000;
constexpr int32_t kPerUser = 3;
constexpr int32_t kSearchDays = 31;

HValue DateValue(const HDate& d) {
    HValue v;
    v.SetDate(d);
    return v;
}

void Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, error ? error : "?");
        std::abort();
    }
}

struct Fixture {
    HMemoryDatabase db;
    HSharedCalendarMap* map = nullptr;
    sqlite3* peer = nullptr;
    sqlite3_stmt* day = nullptr;
    sqlite3_stmt* search = nullptr;
    HDate first{2013, 3, 1};

    Fixture() {
        db.Create("mem:shared_calendar_bench", HDatabase::kReadWrite);
        map = static_cast<HSharedCalendarMap*>(db.CreateObject("SharedCalendarMap"));
        db.GetRoot()->SetObject("SharedCalendar", map);
        sqlite3_open(":memory:", &peer);
        Exec(peer,
             "CREATE TABLE ev(id INTEGER PRIMARY KEY, start INTEGER, end INTEGER, title TEXT);"
             "CREATE INDEX ev_se ON ev(start, end);"
             "CREATE TABLE mem(event INTEGER, user INTEGER);"
             "CREATE INDEX mem_u ON mem(user, event);"
             "BEGIN");
        sqlite3_stmt* insertEvent = nullptr;
        sqlite3_stmt* insertMember = nullptr;
        sqlite3_prepare_v2(peer, "INSERT INTO ev VALUES(?, ?, ?, ?)", -1, &insertEvent, nullptr);
        sqlite3_prepare_v2(peer, "INSERT INTO mem VALUES(?, ?)", -1, &insertMember, nullptr);
        // The big day: every user's three events; then one event a day for
        // user 1 over the search range.
        auto add = [&](int32_t dayIndex, int32_t user, int32_t hour, const char* title) {
            HDate d = first;
            for (int32_t i = 0; i < dayIndex; ++i) d.NextDay();
            auto* event = static_cast<HCalendarEvent*>(db.CreateObject("CalendarEvent"));
            event->Attach();
            event->SetString("Detail", title);
            auto* users = static_cast<HValues*>(db.CreateObject("Items"));
            event->SetObject("Users", users);
            users->Add(HValue(user));
            map->AddSpotItem({d, HTime(hour, 0, 0, 0)}, {d, HTime(hour + 1, 0, 0, 0)}, event);
            sqlite3_bind_int64(insertEvent, 1, event->GetOID());
            sqlite3_bind_int(insertEvent, 2, dayIndex);
            sqlite3_bind_int(insertEvent, 3, dayIndex);
            sqlite3_bind_text(insertEvent, 4, title, -1, SQLITE_TRANSIENT);
            sqlite3_step(insertEvent);
            sqlite3_reset(insertEvent);
            sqlite3_bind_int64(insertMember, 1, event->GetOID());
            sqlite3_bind_int(insertMember, 2, user);
            sqlite3_step(insertMember);
            sqlite3_reset(insertMember);
        };
        for (int32_t u = 1; u <= kUsers; ++u) {
            for (int32_t k = 0; k < kPerUser; ++k) add(0, u, 9 + k, "weekly review");
        }
        for (int32_t d = 1; d < kSearchDays; ++d) add(d, 1, 10, d % 2 ? "budget review" : "lunch");
        sqlite3_finalize(insertEvent);
        sqlite3_finalize(insertMember);
        Exec(peer, "COMMIT");
        sqlite3_prepare_v2(peer,
                           "SELECT ev.id, ev.title FROM ev JOIN mem ON mem.event = ev.id "
                           "WHERE ev.start <= ?1 AND ev.end >= ?1 AND mem.user = ?2 "
                           "ORDER BY ev.start, ev.end",
                           -1, &day, nullptr);
        sqlite3_prepare_v2(peer,
                           "SELECT ev.id, ev.title FROM ev JOIN mem ON mem.event = ev.id "
                           "WHERE ev.start <= ?1 AND ev.end >= ?1 AND mem.user = ?2 "
                           "AND ev.title LIKE ?3 ORDER BY ev.start, ev.end",
                           -1, &search, nullptr);
    }
};

// The run's system for FindCurrentEvent: its "Calendar" is the bench
// database's root.
class BenchSystem : public HGeneralSystem {
public:
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return "BENCH"; }
    HObject* GetObject(const char* name) override {
        return name != nullptr && HStrCmpNoCase(name, "Calendar") == 0 ? calendar : nullptr;
    }
    void CloseSession() override {}
    void PurgeTempFiles() override {}
    HObject* calendar = nullptr;
};

Fixture& Get() {
    static Fixture* f = new Fixture();
    return *f;
}

void BM_SharedDayViewOneUser(benchmark::State& state) {
    Fixture& f = Get();
    f.map->SetValue("SID", HValue(1));
    int64_t listed = 0;
    for (auto _ : state) {
        auto* list = static_cast<HCalendarCollection*>(f.map->Lookup(DateValue(f.first)));
        for (HIterator* it = list->GetIterator(); it->HasNext(); it->GetNext()) ++listed;
    }
    benchmark::DoNotOptimize(listed);
}

void BM_SharedDayViewOneUserCold(benchmark::State& state) {
    Fixture& f = Get();
    f.map->SetValue("SID", HValue(1));
    int64_t listed = 0;
    for (auto _ : state) {
        odb_changes::Note();
        auto* list = static_cast<HCalendarCollection*>(f.map->Lookup(DateValue(f.first)));
        for (HIterator* it = list->GetIterator(); it->HasNext(); it->GetNext()) ++listed;
    }
    benchmark::DoNotOptimize(listed);
}

void BM_SQLiteDayViewOneUser(benchmark::State& state) {
    Fixture& f = Get();
    int64_t listed = 0;
    for (auto _ : state) {
        sqlite3_bind_int(f.day, 1, 0);
        sqlite3_bind_int(f.day, 2, 1);
        while (sqlite3_step(f.day) == SQLITE_ROW) ++listed;
        sqlite3_reset(f.day);
    }
    benchmark::DoNotOptimize(listed);
}

void BM_SharedSearch31Days(benchmark::State& state) {
    Fixture& f = Get();
    f.map->SetValue("SID", HValue(1));
    f.map->GetSearch().GetSearchItems().Clear();
    f.map->SetValue("AddSearchItem", HValue("Title"));
    f.map->SetValue("SearchText", HValue("budget"));
    f.map->SetValue("Rows", HValue(0));
    HDate last = f.first;
    for (int32_t i = 1; i < kSearchDays; ++i) last.NextDay();
    f.map->SetValue("SearchSetDate", DateValue(f.first));
    f.map->SetValue("SearchEndDate", DateValue(last));
    int64_t found = 0;
    for (auto _ : state) {
        found += static_cast<HCollection*>(
                     static_cast<HCalendarSearchCollection*>(f.map->Lookup(DateValue(f.first))))
                     ->GetCount();
    }
    f.map->SetValue("SearchText", HValue(""));
    benchmark::DoNotOptimize(found);
    state.counters["per day"] =
        benchmark::Counter(kSearchDays, benchmark::Counter::kIsIterationInvariantRate |
                                            benchmark::Counter::kInvert);
}

void BM_SQLiteSearch31Days(benchmark::State& state) {
    Fixture& f = Get();
    int64_t found = 0;
    for (auto _ : state) {
        for (int32_t d = 0; d < kSearchDays; ++d) {
            sqlite3_bind_int(f.search, 1, d);
            sqlite3_bind_int(f.search, 2, 1);
            sqlite3_bind_text(f.search, 3, "%budget%", -1, SQLITE_STATIC);
            while (sqlite3_step(f.search) == SQLITE_ROW) ++found;
            sqlite3_reset(f.search);
        }
    }
    benchmark::DoNotOptimize(found);
    state.counters["per day"] =
        benchmark::Counter(kSearchDays, benchmark::Counter::kIsIterationInvariantRate |
                                            benchmark::Counter::kInvert);
}

// FindCurrentEvent for a user with 50 timed events (10 minutes each from
// 08:00) on a day of their own, asked at the last one: the whole day is
// walked.
void BM_FindCurrentEvent50(benchmark::State& state) {
    Fixture& f = Get();
    static BenchSystem* system = nullptr;
    constexpr int32_t kUser = kUsers + 1;
    HDate d = f.first;
    for (int32_t i = 0; i < 40; ++i) d.NextDay();
    if (system == nullptr) {
        system = new BenchSystem();
        system->calendar = f.db.GetRoot();
        f.db.GetRoot()->SetValue("Unit", HValue(30));
        for (int32_t k = 0; k < 50; ++k) {
            auto* event = static_cast<HCalendarEvent*>(f.db.CreateObject("CalendarEvent"));
            event->Attach();
            event->SetString("Detail", "slot");
            auto* users = static_cast<HValues*>(f.db.CreateObject("Items"));
            event->SetObject("Users", users);
            users->Add(HValue(kUser));
            const int32_t m = 8 * 60 + k * 10;
            f.map->AddSpotItem({d, HTime(m / 60, m % 60, 0, 0)},
                               {d, HTime((m + 10) / 60, (m + 10) % 60, 0, 0)}, event);
        }
    }
    const int32_t last = 8 * 60 + 49 * 10 + 5;
    HObject* found = nullptr;
    for (auto _ : state) {
        found = FindCurrentEvent(kUser, d, HTime(last / 60, last % 60, 0, 0), false, false, false);
        benchmark::DoNotOptimize(found);
    }
    if (found == nullptr) state.SkipWithError("no current event found");
}

BENCHMARK(BM_SharedDayViewOneUser)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SharedDayViewOneUserCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteDayViewOneUser)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SharedSearch31Days)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLiteSearch31Days)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindCurrentEvent50)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
