// Removing a deleted user's events from the shared calendar
// (RemoveUserEvents: committed batches of at most 101 examined events)
// against raw SQLite deleting the same rows, in the same run:
//   - ours: a shared calendar of 10^5 one-off events over 1,000 days, every
//     tenth listing the removed user alone (10^4 events), the others another
//     user or that user and the removed one; the whole removal, batch
//     commits included;
//   - peer: an events table (id, day) and a members table (event, user)
//     indexed on (user) and (event): the removed user's events with no
//     other member found by a join, then their event and member rows
//     deleted, in one transaction.
// Both stores are in memory (ours an HMemoryDatabase, SQLite ":memory:"):
// both time their commits, neither a write to a file.
// Counters: ratio (ours / peer, aim: within 10), events removed per
// second, the time per batch and the number of batches.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchIDs.h"
#include "QorinObject/Schedule/HCalendarEvent.h"
#include "QorinObject/Schedule/HScheduleData.h"
#include "QorinObject/Schedule/HSharedCalendarMap.h"
#include "QorinObject/Schedule/HUserEventsRemoval.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "tests/odb/HMemoryDatabase.h"

namespace {

constexpr int32_t kEvents = 100000;
constexpr int32_t kDays = 1000;
constexpr uint32_t kRemoved = 7;
constexpr uint32_t kOther = 8;

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class BenchSystem : public HGeneralSystem {
public:
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return "REMOVALBENCH"; }
    HObject* GetObject(const char* name) override {
        if (name == nullptr) return nullptr;
        if (HStrCmpNoCase(name, "Users") == 0) return &users;
        if (HStrCmpNoCase(name, "Groups") == 0) return &groups;
        // The removal closes the store after each batch to end its
        // transaction; it is opened again on the next use, as the data
        // system opens its stores.
        if (HStrCmpNoCase(name, "Calendar") == 0) {
            if (!database->IsOpen()) database->Open(path.c_str(), HDatabase::kReadWrite);
            return database->GetRoot();
        }
        return nullptr;
    }
    bool IsAdministrator() override { return true; }
    void CloseSession() override {}
    void PurgeTempFiles() override {}
    IDs users, groups;
    HMemoryDatabase* database = nullptr;
    std::string path;
};

void Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, error ? error : "?");
        std::abort();
    }
}

void BM_RemoveUserEvents(benchmark::State& state) {
    double ours = 0;
    double peer = 0;
    int64_t examined = 0;
    int64_t removed = 0;
    int run = 0;
    for (auto _ : state) {
        HServerContext::Instance().Reset();
        ResetGeneralObjects();
        const std::string path = "mem:user_events_removal_bench" + std::to_string(run++);
        HMemoryDatabase db;
        db.Create(path.c_str(), HDatabase::kReadWrite);
        auto* system = new BenchSystem();
        system->users.ids = {kRemoved, kOther};
        system->database = &db;
        system->path = path;
        HObject* shared = GetSharedCalendarMap();
        auto* map = static_cast<HSharedCalendarMap*>(shared);

        sqlite3* lite = nullptr;
        sqlite3_open(":memory:", &lite);
        Exec(lite,
             "CREATE TABLE ev(id INTEGER PRIMARY KEY, day INTEGER);"
             "CREATE TABLE mem(ev INTEGER, uid INTEGER);"
             "CREATE INDEX mem_u ON mem(uid); CREATE INDEX mem_e ON mem(ev); BEGIN");
        sqlite3_stmt* addEvent = nullptr;
        sqlite3_stmt* addMember = nullptr;
        sqlite3_prepare_v2(lite, "INSERT INTO ev VALUES(?, ?)", -1, &addEvent, nullptr);
        sqlite3_prepare_v2(lite, "INSERT INTO mem VALUES(?, ?)", -1, &addMember, nullptr);
        const HDate first(2030, 1, 1);
        std::vector<HDate> days;
        for (HDate d = first; static_cast<int32_t>(days.size()) < kDays; d.NextDay()) {
            days.push_back(d);
        }
        for (int32_t i = 0; i < kEvents; ++i) {
            const int32_t day = (i * 37) % kDays;
            auto* event = static_cast<HCalendarEvent*>(NewObjectOfClass("CalendarEvent", shared));
            event->Attach();
            HVector* users = AsVector(GetOrCreateChild(event, "Users", HTYPE_VECTOR, "Items"));
            std::vector<uint32_t> members;
            if (i % 10 == 0) {
                members = {kRemoved};
            } else if (i % 2 == 0) {
                members = {kOther};
            } else {
                members = {kRemoved, kOther};
            }
            for (uint32_t id : members) users->Add(HValue(static_cast<int32_t>(id)));
            map->AddSpotItem({days[day], HTime(9, 0, 0, 0)}, {days[day], HTime(10, 0, 0, 0)},
                             event);
            sqlite3_bind_int64(addEvent, 1, event->GetOID());
            sqlite3_bind_int(addEvent, 2, day);
            sqlite3_step(addEvent);
            sqlite3_reset(addEvent);
            for (uint32_t id : members) {
                sqlite3_bind_int64(addMember, 1, event->GetOID());
                sqlite3_bind_int(addMember, 2, static_cast<int32_t>(id));
                sqlite3_step(addMember);
                sqlite3_reset(addMember);
            }
        }
        sqlite3_finalize(addEvent);
        sqlite3_finalize(addMember);
        Exec(lite, "COMMIT");
        db.Commit(0);

        const int32_t before = map->GetSpotMap().GetCount();
        int64_t seen = 0;
        UserEventsRemovalProbe() = [&] { ++seen; };
        auto began = Clock::now();
        RemoveUserEvents(kRemoved);
        const double tookOurs = Since(began);
        UserEventsRemovalProbe() = nullptr;
        // The batches reloaded the store: the calendar is looked up again.
        map = static_cast<HSharedCalendarMap*>(GetSharedCalendarMap());
        const int32_t gone = before - map->GetSpotMap().GetCount();
        if (gone != kEvents / 10) std::abort();

        began = Clock::now();
        Exec(lite,
             "BEGIN;"
             "CREATE TEMP TABLE gone AS SELECT m.ev AS ev FROM mem m WHERE m.uid = 7 AND NOT "
             "EXISTS (SELECT 1 FROM mem o WHERE o.ev = m.ev AND o.uid <> 7);"
             "DELETE FROM ev WHERE id IN (SELECT ev FROM gone);"
             "DELETE FROM mem WHERE ev IN (SELECT ev FROM gone);"
             "DROP TABLE gone; COMMIT");
        const double tookPeer = Since(began);
        sqlite3_close(lite);
        db.Close();
        HMemoryDatabase::Stores().erase(path);
        delete system;
        ours += tookOurs;
        peer += tookPeer;
        examined += seen;
        removed += gone;
        state.SetIterationTime(tookOurs);
    }
    const double batches =
        static_cast<double>((examined + kUserEventsBatch - 1) / kUserEventsBatch);
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
    state.counters["events_per_s"] = ours > 0 ? removed / ours : 0;
    state.counters["ms_per_batch"] = batches > 0 ? ours * 1e3 / batches : 0;
    state.counters["batches"] = batches / state.iterations();
}

BENCHMARK(BM_RemoveUserEvents)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
