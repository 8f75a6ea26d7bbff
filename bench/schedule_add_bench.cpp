// Adding a one-off event that books three facilities to a shared calendar
// of 10^5 events, against raw SQLite doing the same reservation check and
// insert, in the same run:
//   - ours: AddSpotEvent (member checks, the purge of expired events, the
//     facility clash check of the day's items and the insert of the event,
//     its lists and its calendar items) over 10^5 one-off events spread
//     over 1,000 days, each booking one of 50 facilities for an hour;
//   - peer: a bookings table (facility, start, end, event) indexed on
//     (facility, start, end): one overlap query per facility
//     (start < new end AND end > new start), then the event row and its
//     three booking rows inserted;
//   - BM_PurgeExpiredEvents: the purge step alone that every add runs
//     first (nothing is old enough to go), reported separately.
// Both stores are in memory (ours an HMemoryDatabase, SQLite ":memory:"):
// neither side writes a file. BM_AddSpotEvent times the two in rounds, each
// round one add of ours and one of the peer's into the same free slot, one
// right after the other and in turn first, each timed in the thread's
// processor time, the rounds' slots spread over the 1,000 days; the rounds
// go round the CPUs in blocks, an untimed add of each side after each move
// (bench/CpuRounds.h). ratio = the median of the rounds' ours / peer (aim:
// ours within 5x of the peer), beside each side's median time an add.
// Taken round the CPUs the ratio reads about a fifth higher (about 0.63)
// than in a run held to one CPU throughout (0.45-0.57, depending on the
// CPU): our adds slow more than the peer's after the moves between CPUs,
// even with more untimed adds after each move.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "BenchIDs.h"
#include "QorinObject/Schedule/HCalendarEvent.h"
#include "QorinObject/Schedule/HEventEntry.h"
#include "QorinObject/Schedule/HScheduleData.h"
#include "QorinObject/Schedule/HScheduleEvents.h"
#include "QorinObject/Schedule/HSharedCalendarMap.h"
#include "VESKTools/HServerException.h"
#include "bench/CpuRounds.h"
#include "bench/PairedRounds.h"
#include "odb/HCollection.h"
#include "odb/HValues.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "tests/odb/HMemoryDatabase.h"

namespace {

constexpr int32_t kEvents = 100000;
constexpr int32_t kDays = 1000;
constexpr int32_t kFacilities = 50;
constexpr uint32_t kFirstFacility = 5000;
// The booked facilities of the added events: three of the stored ones,
// busy every day from 0:00 to 3:00 and from 10:00 to 13:00.
constexpr uint32_t kNewFacilities[3] = {kFirstFacility, kFirstFacility + 1, kFirstFacility + 2};

class BenchSystem : public HGeneralSystem {
public:
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return "SCHEDULEBENCH"; }
    HObject* GetObject(const char* name) override {
        if (name == nullptr) return nullptr;
        if (HStrCmpNoCase(name, "Users") == 0) return &users;
        if (HStrCmpNoCase(name, "Groups") == 0) return &groups;
        if (HStrCmpNoCase(name, "Facilities") == 0) return &facilities;
        if (HStrCmpNoCase(name, "Calendar") == 0) return calendar;
        // The adder's own object, as a logged-in user has one: the add's
        // alert hook files into its personal calendar.
        if (HStrCmpNoCase(name, "Personal") == 0) return personal;
        return nullptr;
    }
    bool IsAdministrator() override { return false; }
    void CloseSession() override {}
    void PurgeTempFiles() override {}
    IDs users, groups, facilities;
    HObject* calendar = nullptr;
    HObject* personal = nullptr;
};

void Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, error ? error : "?");
        std::abort();
    }
}

HDate DayAfterToday(int32_t n) {
    HDate d;
    d.SetToday();
    for (int32_t i = 0; i <= n; ++i) d.NextDay();
    return d;
}

struct Fixture {
    HMemoryDatabase db;
    BenchSystem* system = nullptr;
    HSharedCalendarMap* map = nullptr;
    sqlite3* peer = nullptr;
    sqlite3_stmt* overlap = nullptr;
    sqlite3_stmt* insertEvent = nullptr;
    sqlite3_stmt* insertBooking = nullptr;
    std::vector<HDate> days;
    uint32_t user = 0;
    // The adds each side has made, which give the next add its slot.
    int64_t oursAdded = 0;
    int64_t peerAdded = 0;
    // The peer's last stored event: rows after it are added ones.
    int64_t storedEvents = 0;

    Fixture() {
        HServerContext::Instance().Reset();
        ResetGeneralObjects();
        db.Create("mem:schedule_add_bench", HDatabase::kReadWrite);
        system = new BenchSystem();
        system->calendar = db.GetRoot();
        HTarget* login = static_cast<HTarget*>(db.CreateObject("Object"));
        login->Attach();
        user = login->GetOID();
        auto* personal = static_cast<HTarget*>(db.CreateObject("Object"));
        personal->Attach();
        system->personal = personal;
        system->users.ids = {user};
        for (uint32_t f = 0; f < kFacilities; ++f) system->facilities.ids.push_back(kFirstFacility + f);
        system->SetLoginUser(login);
        map = static_cast<HSharedCalendarMap*>(GetSharedCalendarMap());
        if (map == nullptr) std::abort();
        for (int32_t d = 0; d < kDays; ++d) days.push_back(DayAfterToday(d));

        sqlite3_open(":memory:", &peer);
        Exec(peer,
             "CREATE TABLE ev(id INTEGER PRIMARY KEY, title TEXT, uid INTEGER);"
             "CREATE TABLE booking(facility INTEGER, start INTEGER, end INTEGER, event INTEGER);"
             "CREATE INDEX booking_fse ON booking(facility, start, end);"
             "BEGIN");
        sqlite3_prepare_v2(peer, "INSERT INTO ev(title, uid) VALUES(?, ?)", -1, &insertEvent,
                           nullptr);
        sqlite3_prepare_v2(peer, "INSERT INTO booking VALUES(?, ?, ?, ?)", -1, &insertBooking,
                           nullptr);
        sqlite3_prepare_v2(peer,
                           "SELECT 1 FROM booking WHERE facility = ?1 AND start < ?3 "
                           "AND end > ?2 LIMIT 1",
                           -1, &overlap, nullptr);
        // The stored events: 100 a day, each booking one facility for an
        // hour: facility k % 50 at hour k % 10 (+10 for k >= 50).
        for (int32_t i = 0; i < kEvents; ++i) {
            const int32_t d = i % kDays;
            const int32_t k = i / kDays;  // 0..99
            const uint32_t facility = kFirstFacility + static_cast<uint32_t>(k % kFacilities);
            const int32_t hour = k / kFacilities * 10 + (k % 10);
            auto* event = static_cast<HCalendarEvent*>(db.CreateObject("CalendarEvent"));
            event->Attach();
            event->SetString("Detail", "booking");
            auto* users = static_cast<HValues*>(db.CreateObject("Items"));
            event->SetObject("Users", users);
            users->Add(HValue(static_cast<int32_t>(user)));
            // Listed after the item is in: the fixture's bookings are known
            // not to clash, so their check is not run 10^5 times.
            map->AddSpotItem({days[d], HTime(hour, 0, 0, 0)}, {days[d], HTime(hour + 1, 0, 0, 0)},
                             event);
            auto* facilities = static_cast<HValues*>(db.CreateObject("Items"));
            event->SetObject("Facilities", facilities);
            facilities->Add(HValue(static_cast<int32_t>(facility)));
            const int64_t start = static_cast<int64_t>(d) * 1440 + hour * 60;
            sqlite3_bind_text(insertEvent, 1, "booking", -1, SQLITE_STATIC);
            sqlite3_bind_int64(insertEvent, 2, user);
            sqlite3_step(insertEvent);
            sqlite3_reset(insertEvent);
            sqlite3_bind_int64(insertBooking, 1, facility);
            sqlite3_bind_int64(insertBooking, 2, start);
            sqlite3_bind_int64(insertBooking, 3, start + 60);
            sqlite3_bind_int64(insertBooking, 4, sqlite3_last_insert_rowid(peer));
            sqlite3_step(insertBooking);
            sqlite3_reset(insertBooking);
        }
        Exec(peer, "COMMIT");
        storedEvents = sqlite3_last_insert_rowid(peer);
    }
};

Fixture& Get() {
    static Fixture* f = new Fixture();
    return *f;
}

// The n-th free slot: day n % kDays, a 10-minute slot of the three
// facilities (3:00-10:00, then 13:00-23:50) that no other n holds (107
// slots a day).
constexpr int64_t kSlots = int64_t{kDays} * 107;

void Slot(int64_t n, int32_t& day, int32_t& minute) {
    day = static_cast<int32_t>(n % kDays);
    const int32_t slot = static_cast<int32_t>((n / kDays) % 107);
    minute = slot < 42 ? 180 + slot * 10 : 780 + (slot - 42) * 10;
}

// The slot of a side's i-th add: i * 389 modulo the slots (389 is prime to
// their count, so no two adds of a side share a slot), so that
// consecutive adds fall on days far apart and any stretch of adds spreads
// over the calendar.
int64_t SlotOfAdd(int64_t i) { return i * 389 % kSlots; }

// Ours: AddSpotEvent in the add's slot; false when refused.
bool OursAdd(Fixture& f, int64_t i) {
    const uint32_t users[1] = {f.user};
    int32_t day = 0, minute = 0;
    Slot(SlotOfAdd(i), day, minute);
    const HDateTime start(f.days[day], HTime(minute / 60, minute % 60, 0, 0));
    const HDateTime end(f.days[day], HTime((minute + 10) / 60, (minute + 10) % 60, 0, 0));
    try {
        benchmark::DoNotOptimize(AddSpotEvent(start, end, "Review", "room", "", false, users, 1,
                                              kNewFacilities, 3, nullptr, 0));
    } catch (const HServerException&) {
        return false;
    }
    return true;
}

// The peer: the overlap query of each facility, then the event row and its
// three booking rows; false on a clash.
bool PeerAdd(Fixture& f, int64_t i) {
    int32_t day = 0, minute = 0;
    Slot(SlotOfAdd(i), day, minute);
    const int64_t start = static_cast<int64_t>(day) * 1440 + minute;
    const int64_t end = start + 10;
    bool clash = false;
    for (uint32_t facility : kNewFacilities) {
        sqlite3_bind_int64(f.overlap, 1, facility);
        sqlite3_bind_int64(f.overlap, 2, start);
        sqlite3_bind_int64(f.overlap, 3, end);
        if (sqlite3_step(f.overlap) == SQLITE_ROW) clash = true;
        sqlite3_reset(f.overlap);
    }
    if (clash) return false;
    sqlite3_bind_text(f.insertEvent, 1, "Review", -1, SQLITE_STATIC);
    sqlite3_bind_int64(f.insertEvent, 2, f.user);
    sqlite3_step(f.insertEvent);
    sqlite3_reset(f.insertEvent);
    const int64_t id = sqlite3_last_insert_rowid(f.peer);
    for (uint32_t facility : kNewFacilities) {
        sqlite3_bind_int64(f.insertBooking, 1, facility);
        sqlite3_bind_int64(f.insertBooking, 2, start);
        sqlite3_bind_int64(f.insertBooking, 3, end);
        sqlite3_bind_int64(f.insertBooking, 4, id);
        sqlite3_step(f.insertBooking);
        sqlite3_reset(f.insertBooking);
    }
    return true;
}

// Takes the peer's added events and their bookings out again.
void PeerUndoAdds(Fixture& f) {
    sqlite3_stmt* remove = nullptr;
    for (const char* sql :
         {"DELETE FROM booking WHERE event > ?1", "DELETE FROM ev WHERE id > ?1"}) {
        sqlite3_prepare_v2(f.peer, sql, -1, &remove, nullptr);
        sqlite3_bind_int64(remove, 1, f.storedEvents);
        if (sqlite3_step(remove) != SQLITE_DONE) std::abort();
        sqlite3_finalize(remove);
    }
}

// A repetition makes 320 rounds, each one add of ours and one of the
// peer's (about 100 and 250 microseconds: rounds that short are seldom cut
// by the scheduler on a loaded machine, so that their median leaves out
// those that are). The process's first adds (10 of each side) go untimed.
constexpr int kRounds = 320;
constexpr int kWarmUpAdds = 10;

void BM_AddSpotEvent(benchmark::State& state) {
    Fixture& f = Get();
    int64_t refused = 0;
    std::vector<double> ratios, ours, peer;
    for (auto _ : state) {
        if (f.oursAdded == 0) {
            for (int i = 0; i < kWarmUpAdds; ++i) {
                refused += !OursAdd(f, f.oursAdded++);
                refused += !PeerAdd(f, f.peerAdded++);
            }
        }
        const bench_pairs::Pairs pairs = bench_cpu_rounds::Alternate(
            kRounds,
            [&]() {
                return bench_cpu_rounds::Timed([&] { refused += !OursAdd(f, f.oursAdded++); });
            },
            [&]() {
                return bench_cpu_rounds::Timed([&] { refused += !PeerAdd(f, f.peerAdded++); });
            },
            [&]() {
                refused += !OursAdd(f, f.oursAdded++);
                refused += !PeerAdd(f, f.peerAdded++);
            });
        ratios.push_back(pairs.Ratio());
        ours.push_back(pairs.Ours());
        peer.push_back(pairs.Peer());
        state.SetIterationTime(pairs.Ours());
        // Every add books the same three facilities, and the peer's overlap
        // query walks each one's bookings up to the new one's day: a
        // repetition's adds (328 on the 2,000 of each facility) would make
        // the next repetition's walks longer. They go again (untimed), so
        // that each repetition starts from the stored 10^5 events. Ours
        // keeps its adds: its clash check reads the items of the new
        // event's day, 100 stored ones, to which the adds of five
        // repetitions spread over 1,000 days add less than two.
        PeerUndoAdds(f);
    }
    if (refused != 0) state.SkipWithError("an add was refused or a booking clashed");
    state.counters["ratio"] = bench_pairs::Median(ratios);
    state.counters["ours_us"] = bench_pairs::Median(ours) * 1e6;
    state.counters["sqlite_us"] = bench_pairs::Median(peer) * 1e6;
}

void BM_PurgeExpiredEvents(benchmark::State& state) {
    Get();
    for (auto _ : state) PurgeExpiredEvents();
}

BENCHMARK(BM_AddSpotEvent)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PurgeExpiredEvents)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
