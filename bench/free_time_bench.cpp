// The free-time search against a plain peer, in the same run:
//   BM_SearchFreeTimes: SearchFreeTimes for 10 users and 3 facilities
//     (all of them needed) over 31 days at unit 5, duration 60, hours
//     9-18, margin 15, over an in-memory shared calendar holding four
//     events a day per user and three per facility;
//   BM_PlainFreeTimes: the same search as a plain C++ loop over the same
//     events held in a vector: a minute array per member and day, slots
//     busy where a minute is, the users' event slots widened by the
//     margin, and the same greedy listing.
// The two runs must list the same periods (checked once before timing).
// Aim: ours within 2x of the plain loop. The search allocates its grid
// once: (31 + 4) rows of 288 bytes, about 10 KB.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchIDs.h"
#include "QorinObject/PersonalTools/HPersonalTools.h"
#include "QorinObject/Schedule/HFreeTimeSearch.h"
#include "QorinObject/Schedule/HScheduleData.h"
#include "QorinObject/Schedule/HScheduleEvents.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HValues.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "system/HArgs.h"
#include "tests/odb/HMemoryDatabase.h"

namespace {

constexpr int kUsers = 10;
constexpr int kFacilities = 3;
constexpr int kDays = 31;
constexpr int kUnit = 5;
constexpr int kDuration = 60;
constexpr int kStartHour = 9;
constexpr int kEndHour = 18;
constexpr int kMargin = 15;
const HDate kFirst(2031, 6, 2);

// GetObject matches names in either case and answers null for a null or unknown name. The three id
// lists live inside this object, while calendar and personal are borrowed from the database that
// Site owns and stay null until Site sets them.
class BenchSystem : public HGeneralSystem {
public:
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return "FREETIMEBENCH"; }
    HObject* GetObject(const char* name) override {
        if (name == nullptr) return nullptr;
        if (HStrCmpNoCase(name, "Users") == 0) return &users;
        if (HStrCmpNoCase(name, "Groups") == 0) return &groups;
        if (HStrCmpNoCase(name, "Facilities") == 0) return &facilities;
        if (HStrCmpNoCase(name, "Calendar") == 0) return calendar;
        if (HStrCmpNoCase(name, "Personal") == 0) return personal;
        return nullptr;
    }
    void CloseSession() override {}
    void PurgeTempFiles() override {}
    IDs users, groups, facilities;
    HObject* calendar = nullptr;
    HObject* personal = nullptr;
};

// One event of a member on a day (index from the day before the first).
struct Busy {
    // 0 to 9 index Site's users, 10 to 12 its facilities (less kUsers).
    int member;
    int day;
    int start;
    // Minutes since midnight with the end left out: 600 to 660 is busy from 10:00 up to, not
    // including, 11:00.
    int end;
};

// Keeps each event twice, in the calendar for SearchFreeTimes and in events for PlainSearch. The
// two can only agree while both records get the same member, day and minutes.
struct Site {
    std::string path = "mem:free_time_bench";
    HMemoryDatabase db;
    std::unique_ptr<BenchSystem> system;
    std::vector<uint32_t> users, facilities;
    std::vector<Busy> events;

    Site() {
        HServerContext::Instance().Reset();
        ResetGeneralObjects();
        // The stores are static and keyed by path, so an entry left under this path is dropped
        // before the database is created.
        HMemoryDatabase::Stores().erase(path);
        db.Create(path.c_str(), HDatabase::kReadWrite);
        system = std::make_unique<BenchSystem>();
        system->calendar = db.GetRoot();
        auto stored = [&] {
            auto* object = static_cast<HTarget*>(db.CreateObject("Object"));
            object->Attach();
            return object;
        };
        for (int i = 0; i < kUsers; ++i) users.push_back(stored()->GetOID());
        for (int i = 0; i < kFacilities; ++i) facilities.push_back(stored()->GetOID());
        system->users.ids = users;
        system->facilities.ids = facilities;
        system->personal = stored();
        system->SetLoginUser(static_cast<HTarget*>(db.Load(users[0])));
        // A fixed seed repeats the same events from run to run with the same standard library.
        // pick includes both of its bounds.
        std::mt19937 random(31);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
        for (int member = 0; member < kUsers + kFacilities; ++member) {
            const bool facility = member >= kUsers;
            // Two days more than are searched: day 0 is 1 June, days 1 to 31 are 2 June to 2 July,
            // day 32 is 3 July.
            for (int day = 0; day < kDays + 2; ++day) {
                HDate date = kFirst;
                date.PrevDay();
                for (int k = 0; k < day; ++k) date.NextDay();
                // Facilities are never double-booked: their events lie in
                // separate hours.
                const int count = facility ? 3 : 4;
                for (int k = 0; k < count; ++k) {
                    // Facility starts lie in 8:00-8:55, 11:00-11:55 and 14:00-14:55; with at most
                    // 120 minutes the first ends by 10:55, before the second can begin. User
                    // starts run from 84 * 5 = 7:00 to 215 * 5 = 17:55, and events of one user may
                    // overlap.
                    const int start = facility ? (8 + 3 * k) * 60 + pick(0, 11) * 5
                                               : pick(84, 215) * 5;
                    // 15 to 120 minutes long, so the latest end is 19:55 and end / 60 stays an
                    // hour of the same day.
                    const int end = start + pick(3, 24) * 5;
                    HArgs keys;
                    keys.Add(HValue(HDateTime(date, HTime(start / 60, start % 60, 0))));
                    keys.Add(HValue(HDateTime(date, HTime(end / 60, end % 60, 0))));
                    uint32_t id = facility ? facilities[member - kUsers] : users[member];
                    // Each event has one participant, passed as an array of one id on the user or
                    // the facility side; the other side is null with count 0.
                    AddCalendarEvent(false, &keys, "Busy", "", "", false,
                                     facility ? nullptr : &id, facility ? 0 : 1,
                                     facility ? &id : nullptr, facility ? 1 : 0, nullptr, false,
                                     false, 0, false, false, nullptr);
                    events.push_back({member, day, start, end});
                }
            }
        }
    }
    ~Site() {
        // The system points at objects of the database, so it goes before the database is closed.
        system.reset();
        db.Close();
        HMemoryDatabase::Stores().erase(path);
        ResetGeneralObjects();
        HServerContext::Instance().Reset();
    }

    FreeTimeSearch Search() const {
        FreeTimeSearch s;
        s.first = kFirst;
        s.last = kFirst;
        // 30 steps lead from 2 June to 2 July; with both ends counted that is kDays days.
        for (int i = 1; i < kDays; ++i) s.last.NextDay();
        s.dayMode = 1;
        s.startHour = kStartHour;
        s.endHour = kEndHour;
        s.unit = kUnit;
        s.duration = kDuration;
        s.users = users;
        s.facilities = facilities;
        s.margin = kMargin;
        return s;
    }
};

// The plain peer: minute arrays, slots, margin, greedy listing. Answers
// the periods as (day, start slot) pairs.
std::vector<std::pair<int, int>> PlainSearch(const std::vector<Busy>& events) {
    // 288 slots a day. kUnit has to divide 1440, or the last minutes of a day would land in the
    // next day's row.
    constexpr int per = 1440 / kUnit;
    constexpr int rows = kDays + 2;
    // Rounded up to whole slots: (15 + 4) / 5 = 3, and a margin of 12 would also take 3.
    const int widen = (kMargin + kUnit - 1) / kUnit;
    // One grid for the 13 members together: a slot stays 0 only if none of them is busy in it.
    std::vector<uint8_t> grid(static_cast<size_t>(rows) * per, 0);
    std::vector<uint8_t> minutes(1440);
    std::vector<uint8_t> slots(static_cast<size_t>(rows) * per);
    for (int member = 0; member < kUsers + kFacilities; ++member) {
        std::fill(slots.begin(), slots.end(), 0);
        for (int day = 0; day < rows; ++day) {
            std::fill(minutes.begin(), minutes.end(), 0);
            // The whole event list is read again for each member and day, 429 passes over 1,617
            // events, and this is part of the peer's time.
            for (const Busy& b : events) {
                if (b.member != member || b.day != day) continue;
                for (int m = b.start; m < b.end; ++m) minutes[m] = 1;
            }
            for (int m = 0; m < 1440; ++m) {
                if (minutes[m]) slots[static_cast<size_t>(day) * per + m / kUnit] = 1;
            }
        }
        const int w = member < kUsers ? widen : 0;
        // The days lie end to end, so a margin can run over midnight into the neighbouring day;
        // only the ends of the grid cut it off. A user's event from 10:00 to 11:00 fills slots 120
        // to 131 and blocks 117 to 134, or 9:45 to 11:15. Facilities get no margin.
        for (int k = 0; k < rows * per; ++k) {
            if (!slots[k]) continue;
            for (int j = std::max(0, k - w); j <= std::min(rows * per - 1, k + w); ++j) grid[j] = 1;
        }
    }
    std::vector<std::pair<int, int>> out;
    const int needed = kDuration / kUnit;
    for (int day = 1; day <= kDays; ++day) {
        const uint8_t* row = grid.data() + static_cast<size_t>(day) * per;
        int c = kStartHour * 60 / kUnit;
        while (c < kEndHour * 60 / kUnit) {
            // The period must end by 18:00 (slot 216), so the last possible start is slot 204,
            // 17:00.
            if (c + needed > kEndHour * 60 / kUnit) break;
            bool free = true;
            for (int k = 0; k < needed && free; ++k) free = row[c + k] == 0;
            if (!free) {
                ++c;
                continue;
            }
            out.emplace_back(day, c);
            // Continues behind the period found, so periods never overlap. With slots 117 to 134
            // blocked, the starts from 108 on fail one by one until 135, and the next try is at
            // 147.
            c += needed;
        }
    }
    return out;
}

// Reads what the last SearchFreeTimes left in the personal draft, so it must run after a search.
// Each period takes four values, of which the second is its date and the third its start time; the
// result has PlainSearch's form.
std::vector<std::pair<int, int>> Listed() {
    HVector* list = AsVector(GetPersonalDraft()->GetObject("Calendar")->GetObject("FreeTimes"));
    std::vector<std::pair<int, int>> out;
    for (int32_t i = 0; i + 3 < list->GetCount(); i += 4) {
        const HDate d = list->GetAt(i + 1).GetDate();
        const HTime t = list->GetAt(i + 2).GetTime();
        // Day numbers are subtracted, so the count runs on over the month's end: 2 June gives 1, 1
        // July gives 30.
        const int day = static_cast<int>(HDaysFromCivil(d.year, d.month, d.day) -
                                         HDaysFromCivil(kFirst.year, kFirst.month, kFirst.day)) +
                        1;
        out.emplace_back(day, (t.hour * 60 + t.minute) / kUnit);
    }
    return out;
}

Site* g_site = nullptr;

// Built on first use and then shared, because the library may call a benchmark function several
// times while it settles the iteration count. Both benchmarks come here before their timed loop.
Site& TheSite() {
    if (g_site == nullptr) {
        g_site = new Site();
        SearchFreeTimes(g_site->Search());
        // Compares the order too: both lists must run by day, then by start.
        if (Listed() != PlainSearch(g_site->events)) {
            std::fprintf(stderr, "the search and the plain loop list different periods\n");
            std::abort();
        }
    }
    return *g_site;
}

void BM_SearchFreeTimes(benchmark::State& state) {
    Site& site = TheSite();
    // Made outside the loop, so copying the id lists is not timed.
    const FreeTimeSearch search = site.Search();
    for (auto _ : state) benchmark::DoNotOptimize(SearchFreeTimes(search));
}
BENCHMARK(BM_SearchFreeTimes)->Unit(benchmark::kMillisecond);

void BM_PlainFreeTimes(benchmark::State& state) {
    Site& site = TheSite();
    for (auto _ : state) benchmark::DoNotOptimize(PlainSearch(site.events).size());
}
BENCHMARK(BM_PlainFreeTimes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
