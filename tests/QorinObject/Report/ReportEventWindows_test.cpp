// The window search for a report's moved event against the whole-tree
// look-up it replaces: random calendars of one-off events (multi-day ones
// and many on the same days, trees of one to three levels) and some
// repeating ones, random stored and request dates; both must give the same
// answer and the same date for every event asked about.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "QorinObject/Report/HReportEvents.h"
#include "QorinObject/Schedule/HCalendarEvent.h"
#include "QorinObject/Schedule/HCalendarMap.h"
#include "odb/HMemoryDatabase.h"

namespace {

HDate Shifted(HDate date, int32_t days) {
    for (; days > 0; --days) date.NextDay();
    for (; days < 0; ++days) date.PrevDay();
    return date;
}

int32_t DaysIn(int32_t year, int32_t month) { return HDate(year, month, 1).GetDaysInMonth(); }

// The reference: the month bounds, the window test and the search as they
// were, the event's entry taken from a walk over the whole tree.
HDate EarlierBound(const HDate& date) {
    HDate day = Shifted(date, -1);
    int32_t year = day.year, month = day.month - 1;
    if (month < 1) {
        month = 12;
        --year;
    }
    return HDate(year, month, std::min<int32_t>(day.day, DaysIn(year, month)));
}

HDate LaterBound(const HDate& date) {
    HDate day = Shifted(date, 1);
    int32_t year = day.year, month = day.month + 1;
    if (month > 12) {
        month = 1;
        ++year;
    }
    if (day.day <= DaysIn(year, month)) return HDate(year, month, day.day);
    return Shifted(HDate(year, month, DaysIn(year, month)), 1);
}

bool Within(const HDate& date, const HDate& start, const HDate& end) {
    HDate low = start, high = end;
    if (start.IsValid() && end.IsValid() && start.Compare(end) > 0) std::swap(low, high);
    if (start.IsValid() && !end.IsValid()) return date.Compare(start) <= 0;
    if (!start.IsValid() && end.IsValid()) return date.Compare(end) >= 0;
    if (low.IsValid() && date.Compare(low) < 0) return false;
    if (high.IsValid() && date.Compare(high) > 0) return false;
    return true;
}

int32_t ReferenceFind(HCalendarMap* calendar, const HDate& day, const HDate& today, uint32_t id,
                      HDate& date) {
    const HDate earlier = EarlierBound(day);
    const HDate later = LaterBound(day);
    const HDate any;
    HDate at;
    if (HSpotItem* spot = calendar->GetSpotMap().FindItem(any, id, nullptr)) {
        at = spot->start.date;
    } else if (HRegularItem* regular = calendar->GetRegularMap().FindItem(any, id, nullptr)) {
        at = regular->repeatStart;
    } else {
        return 0;
    }
    const bool laterPastToday = later.Compare(today) > 0;
    const HDate windowEnd = laterPastToday ? today : later;
    const HDate next = Shifted(day, 1);
    const bool found = Within(at, Shifted(day, -1), earlier) ||
                       (next.Compare(windowEnd) <= 0 && Within(at, next, windowEnd)) ||
                       Within(at, earlier, HDate()) || (!laterPastToday && Within(at, HDate(), later));
    if (found) date = at;
    return found ? 1 : 0;
}

std::string Text(const HDate& d) {
    return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day);
}

TEST(ReportEventWindows, SameAnswersAsTheWholeTreeLookUp) {
    const HDate first(2020, 1, 1);
    constexpr int32_t kDays = 3 * 365;
    int run = 0;
    for (const int32_t events : {1, 40, 400, 3000}) {
        std::mt19937 random(static_cast<uint32_t>(7 + events));
        const std::string path = "mem:report_event_windows" + std::to_string(run++);
        HMemoryDatabase db;
        ASSERT_TRUE(db.Create(path.c_str(), HDatabase::kReadWrite));
        auto* calendar = new HCalendarMap(&db);
        db.GetRoot()->SetObject("SharedCalendar", calendar);
        std::vector<uint32_t> ids;
        // Few distinct days in the small calendars, so that many events
        // share a start date and the walk must pass over equal starts.
        const int32_t spread = events < 100 ? 20 : kDays;
        for (int32_t i = 0; i < events; ++i) {
            auto* event = static_cast<HCalendarEvent*>(db.CreateObject("CalendarEvent"));
            ASSERT_NE(event, nullptr);
            event->Attach();
            const HDate start = Shifted(first, static_cast<int32_t>(random() % spread));
            if (random() % 10 == 0) {
                ASSERT_NE(calendar->AddRegularItem(start, Shifted(start, 30), HTime(9, 0, 0, 0),
                                                   HTime(10, 0, 0, 0), 0, 0, event),
                          nullptr);
            } else {
                const HDate end = Shifted(start, random() % 4 == 0 ? static_cast<int32_t>(random() % 5) : 0);
                ASSERT_NE(calendar->AddSpotItem({start, HTime(9, 0, 0, 0)}, {end, HTime(18, 0, 0, 0)},
                                                event),
                          nullptr);
            }
            ids.push_back(event->GetOID());
        }
        ASSERT_TRUE(db.Commit(0));
        int compared = 0;
        for (int32_t q = 0; q < 300; ++q) {
            const uint32_t id = random() % 20 == 0 ? 999999 : ids[random() % ids.size()];
            const HDate day = Shifted(first, static_cast<int32_t>(random() % (spread + 80)) - 40);
            const HDate today = Shifted(day, static_cast<int32_t>(random() % 90) - 45);
            HDate ours(1999, 1, 1), expected(1999, 1, 1);
            const int32_t got = FindEventAround(calendar, day, today, id, ours);
            ASSERT_EQ(got, ReferenceFind(calendar, day, today, id, expected))
                << events << " events, event " << id << " stored " << Text(day) << " today "
                << Text(today);
            EXPECT_EQ(Text(ours), Text(expected)) << events << " events, event " << id;
            compared += got;
        }
        EXPECT_GT(compared, 0) << "no search of " << events << " events found its event";
        db.Close();
        HMemoryDatabase::Stores().erase(path);
    }
}

}  // namespace
