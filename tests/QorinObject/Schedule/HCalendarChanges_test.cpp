// The calendar operations: adding from argument lists, moving, ending
// repetitions, exception dates and the purge of past events.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "QorinObject/Schedule/HCalendarEvent.h"
#include "QorinObject/Schedule/HCalendarMap.h"
#include "QorinObject/Schedule/ScheduleCalendarSupport.h"
#include "TestComponents.h"
#include "VESKTools/HServerException.h"
#include "odb/HValues.h"
#include "odb/StoredTreeSupport.h"
#include "system/HArgs.h"

namespace {

// Drives the calendar's editing calls with argument lists and checks answers, exception codes,
// item counts and which objects can still be loaded. D, T and DT wrap literals as typed values,
// Fill puts them in a list, and CodeOf turns a thrown HServerException into a number to compare.
// The calls find an event by a day on which it occurs together with its object ID, so tests note
// the ID after adding. The purge tests override KeepOnPurge to spare chosen events, and the last
// test closes an SQLite store and has a script read it.
HValue D(int y, int m, int d) { return DateValue(HDate(y, m, d)); }
HValue T(int h, int m) {
    HValue v;
    v.SetTime(HTime(h, m, 0, 0));
    return v;
}
HValue DT(int y, int mo, int d, int h, int mi) {
    HValue v;
    v.SetDateTime(HDateTime(HDate(y, mo, d), HTime(h, mi, 0, 0)));
    return v;
}
// Stands for a value left out of a list, such as the repeat end of an open series.
const HValue kEmpty;

void Fill(HArgs& args, const std::vector<HValue>& values) {
    for (const HValue& v : values) args.Add(v);
}

// The HServerException code of f, 0 when it raised none.
template <class F>
int32_t CodeOf(F f) {
    // Other exception types are not caught here; they escape and fail the test instead of passing
    // as code 0.
    try {
        f();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

class CalendarChangesTest : public CalendarTest {
protected:
    // The event has no object ID yet, as AddEvent requires; a successful add gives it one.
    HCalendarEvent* NewUnattached(const char* detail = "e") {
        auto* event = static_cast<HCalendarEvent*>(db.CreateObject("CalendarEvent"));
        event->SetString("Detail", detail);
        return event;
    }
    // Counts stored items and not occurrences: a weekly series adds 1 however long it runs.
    int32_t Count() {
        return cal->GetSpotMap().GetCount() + cal->GetRegularMap().GetCount();
    }
    // Goes through the day's listing, so it shows what a user of the calendar would see, with
    // repetitions expanded and exception dates left out. The text set as "Detail" comes back as
    // "Title".
    std::vector<std::string> Titles(const HDate& date) { return Column(Day(date), "Title"); }
    // A weekly Monday series from repeatStart (open when end is not valid).
    uint32_t WeeklyMonday(const HDate& repeatStart, const HDate& end = HDate()) {
        HCalendarEvent* event = NewUnattached("weekly");
        HArgs args;
        // The six-value form: repeat start, repeat end, start time, end time, kind and the value
        // for that kind. With "week" the value is the weekday, and 1 is Monday.
        Fill(args, {DateValue(repeatStart), end.IsValid() ? DateValue(end) : kEmpty, T(9, 0),
                    T(10, 0), HValue("week"), HValue(1)});
        EXPECT_EQ(cal->AddEvent(&args, event), 1);
        return event->GetOID();
    }
};

TEST_F(CalendarChangesTest, ArgumentFormsTable) {
    struct Row {
        const char* what;
        std::vector<HValue> values;
        int32_t code;    // the HServerException code, 0 for none
        int32_t result;  // AddEvent's answer when no exception
        int32_t added;   // entries added
    };
    // The number of values picks the form: two are a pair of date-times, three or four a single
    // day with times, six a repetition. Fewer than two add nothing and still answer 1. Reversed
    // times on one day give 10411, but a repeat end before its start gives 10401.
    const std::vector<Row> rows = {
        {"no values", {}, 0, 1, 0},
        {"one value", {D(2013, 6, 3)}, 0, 1, 0},
        {"date-times", {DT(2013, 6, 3, 9, 0), DT(2013, 6, 3, 10, 0)}, 0, 1, 1},
        {"start not a date-time", {D(2013, 6, 3), DT(2013, 6, 3, 10, 0)}, 10407, 0, 0},
        {"end not a date-time", {DT(2013, 6, 3, 9, 0), T(10, 0)}, 10408, 0, 0},
        {"one day", {D(2013, 6, 3), T(9, 0), T(10, 0)}, 0, 1, 1},
        {"one day, fourth value ignored", {D(2013, 6, 3), T(9, 0), T(10, 0), HValue(7)}, 0, 1, 1},
        {"one day: date", {HValue(1), T(9, 0), T(10, 0)}, 10401, 0, 0},
        {"one day: start time", {D(2013, 6, 3), HValue("9:00"), T(10, 0)}, 10405, 0, 0},
        {"one day: end time", {D(2013, 6, 3), T(9, 0), D(2013, 6, 3), kEmpty}, 10406, 0, 0},
        {"one day: start after end", {D(2013, 6, 3), T(11, 0), T(10, 0)}, 10411, 0, 0},
        {"repeating", {D(2013, 6, 3), kEmpty, T(9, 0), T(10, 0), HValue("week"), HValue(1)}, 0, 1, 1},
        {"repeating: start", {kEmpty, kEmpty, T(9, 0), T(10, 0), HValue("week"), HValue(1)}, 10402, 0, 0},
        {"repeating: start time", {D(2013, 6, 3), kEmpty, kEmpty, T(10, 0), HValue("week"), HValue(1)}, 10405, 0, 0},
        {"repeating: end time", {D(2013, 6, 3), kEmpty, T(9, 0), HValue(3), HValue("week"), HValue(1)}, 10406, 0, 0},
        {"repeating: kind an integer", {D(2013, 6, 3), kEmpty, T(9, 0), T(10, 0), HValue(1), HValue(1)}, 10409, 0, 0},
        {"repeating: value a text", {D(2013, 6, 3), kEmpty, T(9, 0), T(10, 0), HValue("week"), HValue("1")}, 10410, 0, 0},
        {"repeating: unknown kind", {D(2013, 6, 3), kEmpty, T(9, 0), T(10, 0), HValue("fortnight"), HValue(1)}, 10401, 0, 0},
        {"repeating: weekday out of range", {D(2013, 6, 3), kEmpty, T(9, 0), T(10, 0), HValue("week"), HValue(7)}, 10401, 0, 0},
        {"repeating: end before start", {D(2013, 6, 3), D(2013, 6, 2), T(9, 0), T(10, 0), HValue("day"), HValue(0)}, 10401, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        HCalendarEvent* event = NewUnattached();
        HArgs args;
        Fill(args, row.values);
        // The rows share one calendar and earlier rows leave their events in it, so each row is
        // judged by the difference in the count.
        const int32_t before = Count();
        // Stays -1 when AddEvent throws, which is why the answer is compared only for rows without
        // a code.
        int32_t result = -1;
        EXPECT_EQ(CodeOf([&] { result = cal->AddEvent(&args, event); }), row.code);
        if (row.code == 0) {
            EXPECT_EQ(result, row.result);
        }
        EXPECT_EQ(Count() - before, row.added);
        // A refused add leaves the event unattached: no stored orphan.
        if (row.added == 0) {
            EXPECT_EQ(event->GetOID(), 0u);
        }
    }
    // An event with an ID already: 0, nothing added; LinkEvent files it once.
    HCalendarEvent* stored = NewUnattached("stored");
    stored->Attach();
    HArgs args;
    Fill(args, {D(2013, 6, 4), T(9, 0), T(10, 0)});
    const int32_t before = Count();
    EXPECT_EQ(cal->AddEvent(&args, stored), 0);
    EXPECT_EQ(Count(), before);
    EXPECT_EQ(cal->LinkEvent(&args, stored), 1);
    // The item is already filed under this ID, so the second call answers 0 and the count rises by
    // one in total.
    EXPECT_EQ(cal->LinkEvent(&args, stored), 0);
    EXPECT_EQ(Count(), before + 1);
    EXPECT_EQ(cal->Contains(D(2013, 6, 4), stored->GetOID()), 1);
}

TEST_F(CalendarChangesTest, EndRepeatRemovesOrShortens) {
    const uint32_t gone = WeeklyMonday(HDate(2013, 6, 3));
    // An unset date is refused with the same code whether it is the day used to find the series or
    // the new end.
    EXPECT_EQ(CodeOf([&] { cal->EndRepeat(HDate(), gone, HDate(2013, 6, 2)); }), 10401);
    EXPECT_EQ(CodeOf([&] { cal->EndRepeat(HDate(2013, 6, 3), gone, HDate()); }), 10401);
    // The new end, 2 June, lies before the repeat start of 3 June, so no occurrence is left and
    // both the item and its event are deleted.
    EXPECT_EQ(cal->EndRepeat(HDate(2013, 6, 3), gone, HDate(2013, 6, 2)), 1);
    EXPECT_EQ(db.Load(gone), nullptr);
    EXPECT_EQ(cal->GetRegularMap().GetCount(), 0);

    const uint32_t kept = WeeklyMonday(HDate(2013, 6, 3));
    // 10 June serves only to find the series. Ending it on 5 June keeps the Monday of 3 June, so
    // the event stays stored, but 10 June is no longer an occurrence and the same call then finds
    // nothing.
    EXPECT_EQ(cal->EndRepeat(HDate(2013, 6, 10), kept, HDate(2013, 6, 5)), 1);
    EXPECT_NE(db.Load(kept), nullptr);
    EXPECT_EQ(cal->EndRepeat(HDate(2013, 6, 10), kept, HDate(2013, 6, 5)), 0);  // no longer there
    // The occurrences of June 2013, against dateutil's rrule with UNTIL.
    std::vector<int> ours;
    for (int d = 1; d <= 30; ++d) {
        if (!Titles(HDate(2013, 6, d)).empty()) ours.push_back(d);
    }
    EXPECT_EQ(ours, std::vector<int>{3});
    if (test_components::HavePython("dateutil.rrule")) {
        const std::string days = test_components::CommandOutput(
            "python3 -c \"from dateutil.rrule import rrule, WEEKLY, MO; import datetime as t;"
            "print(' '.join(str(x.day) for x in rrule(WEEKLY, byweekday=MO, "
            "dtstart=t.datetime(2013,6,3), until=t.datetime(2013,6,5))))\"");
        EXPECT_EQ(days, "3\n");
    }
}

TEST_F(CalendarChangesTest, ExceptionsAddCopyAndPrune) {
    const uint32_t oid = WeeklyMonday(HDate(2013, 6, 3));
    EXPECT_EQ(CodeOf([&] { cal->AddException(HDate(2013, 6, 17), oid, HDate()); }), 10401);
    EXPECT_EQ(cal->AddException(HDate(2013, 6, 17), oid, HDate(2013, 6, 17)), 1);
    // Adding the same date twice answers 0, so the list does not gather duplicates.
    EXPECT_EQ(cal->AddException(HDate(2013, 6, 17), oid, HDate(2013, 6, 17)), 0);
    EXPECT_TRUE(Titles(HDate(2013, 6, 17)).empty());
    EXPECT_FALSE(Titles(HDate(2013, 6, 24)).empty());
    EXPECT_EQ(cal->AddException(HDate(2013, 7, 1), oid, HDate(2013, 7, 1)), 1);
    EXPECT_EQ(cal->AddException(HDate(2013, 6, 18), oid, HDate(2013, 6, 18)), 0);  // no occurrence

    // Returns the copied exception dates as "month/day" texts. The series is found at its first
    // day, 3 June, which stays an occurrence throughout the test; from and to limit the dates, and
    // an unset one leaves that side open.
    auto copied = [&](const HDate& from, const HDate& to) {
        // Owned by the database's new objects.
        HValues* values = static_cast<HValues*>(db.CreateObject("Items"));
        EXPECT_EQ(cal->CopyExceptions(D(2013, 6, 3), oid, from, to, values), 1);
        std::vector<std::string> out;
        for (int32_t i = 0; i < values->GetCount(); ++i) {
            const HDate& d = values->GetAt(i).GetDate();
            out.push_back(std::to_string(d.month) + "/" + std::to_string(d.day));
        }
        return out;
    };
    EXPECT_EQ(copied(HDate(2013, 6, 10), HDate()), (std::vector<std::string>{"6/17", "7/1"}));
    EXPECT_EQ(copied(HDate(), HDate(2013, 6, 30)), (std::vector<std::string>{"6/17"}));
    EXPECT_EQ(copied(HDate(2013, 6, 20), HDate()), (std::vector<std::string>{"7/1"}));
    // 4 June is a Tuesday, so no occurrence is found and the answer is 0 even without a list to
    // fill.
    EXPECT_EQ(cal->CopyExceptions(D(2013, 6, 4), oid, HDate(), HDate(), nullptr), 0);

    // The series ends on 23 June: the 1 July exception lies outside it.
    EXPECT_EQ(cal->EndRepeat(HDate(2013, 6, 10), oid, HDate(2013, 6, 23)), 1);
    // After the shortening the copy leaves out 1 July, but that alone does not show what the event
    // itself stores. The list is therefore read directly after the prune.
    EXPECT_EQ(copied(HDate(), HDate()), (std::vector<std::string>{"6/17"}));
    EXPECT_EQ(cal->PruneExceptions(D(2013, 6, 10), oid), 1);
    auto* event = static_cast<HCalendarEvent*>(db.Load(oid));
    auto* list = static_cast<HValues*>(event->GetObject("Exception"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetCount(), 1);
    EXPECT_EQ(list->GetAt(0).GetDate(), HDate(2013, 6, 17));
    // 11 June is a Tuesday, so the look-up fails and nothing is pruned.
    EXPECT_EQ(cal->PruneExceptions(D(2013, 6, 11), oid), 0);
}

TEST_F(CalendarChangesTest, RefusedMoveKeepsTheEvent) {
    HCalendarEvent* event = NewUnattached("move me");
    HArgs args;
    Fill(args, {D(2013, 6, 5), T(10, 0), T(11, 0)});
    ASSERT_EQ(cal->AddEvent(&args, event), 1);
    const uint32_t oid = event->GetOID();
    const int32_t count = Count();
    HArgs bad;
    // The times run backwards, from 12:00 to 11:00. The move must be refused before the old item
    // is taken out, or the event would be lost.
    Fill(bad, {D(2013, 6, 6), T(12, 0), T(11, 0)});
    EXPECT_EQ(CodeOf([&] { cal->MoveEvent(HDate(2013, 6, 5), oid, &bad); }), 10411);
    HArgs badType;
    Fill(badType, {D(2013, 6, 6), T(12, 0), HValue(1)});
    EXPECT_EQ(CodeOf([&] { cal->MoveEvent(HDate(2013, 6, 5), oid, &badType); }), 10406);
    EXPECT_EQ(Count(), count);
    EXPECT_EQ(cal->Contains(D(2013, 6, 5), oid), 1);
    EXPECT_EQ(Titles(HDate(2013, 6, 5)), std::vector<std::string>{"move me"});
    // Still stored after a commit and a fresh load of everything.
    ASSERT_EQ(db.CommitAndReload(0), 1);
    // The reload makes the earlier object pointers stale, so the calendar is fetched again and the
    // event is reached through its ID.
    cal = static_cast<HCalendarMap*>(db.GetRoot()->GetObject("Calendar"));
    ASSERT_NE(cal, nullptr);
    EXPECT_NE(db.Load(oid), nullptr);
    EXPECT_EQ(cal->Contains(D(2013, 6, 5), oid), 1);
    EXPECT_EQ(Count(), count);
    // A good move; a list too short answers 0.
    HArgs good;
    // The new range crosses midnight, from 8:00 on 7 June to 9:00 on 8 June, so the event must
    // also be found on its second day.
    Fill(good, {DT(2013, 6, 7, 8, 0), DT(2013, 6, 8, 9, 0)});
    EXPECT_EQ(cal->MoveEvent(HDate(2013, 6, 5), oid, &good), 1);
    EXPECT_EQ(cal->Contains(D(2013, 6, 5), oid), 0);
    EXPECT_EQ(cal->Contains(D(2013, 6, 8), oid), 1);
    HArgs one;
    Fill(one, {D(2013, 6, 9)});
    // AddEvent answers 1 for a list this short; MoveEvent answers 0, and callers cannot treat the
    // two alike.
    EXPECT_EQ(cal->MoveEvent(HDate(2013, 6, 7), oid, &one), 0);

    // A repeating move refused by its kind keeps the series as it was.
    const uint32_t weekly = WeeklyMonday(HDate(2013, 6, 3));
    HArgs unknown;
    Fill(unknown, {D(2013, 6, 4), kEmpty, T(9, 0), T(10, 0), HValue("fortnight"), HValue(1)});
    // The series is addressed through 10 June, a later occurrence and not its start.
    EXPECT_EQ(CodeOf([&] { cal->MoveEvent(HDate(2013, 6, 10), weekly, &unknown); }), 10401);
    EXPECT_FALSE(Titles(HDate(2013, 6, 17)).empty());
    HArgs tuesday;
    // Weekday 2 is Tuesday. The whole series moves: Monday 17 June becomes empty and Tuesday 18
    // June is listed.
    Fill(tuesday, {D(2013, 6, 4), kEmpty, T(9, 0), T(10, 0), HValue("week"), HValue(2)});
    EXPECT_EQ(cal->MoveEvent(HDate(2013, 6, 10), weekly, &tuesday), 1);
    EXPECT_TRUE(Titles(HDate(2013, 6, 17)).empty());
    EXPECT_FALSE(Titles(HDate(2013, 6, 18)).empty());
}

// A calendar that keeps one event from the purge.
class KeepingCalendar : public HCalendarMap {
public:
    using HCalendarMap::HCalendarMap;
    // A nonzero answer spares the event. While keep is 0 it matches no attached event.
    int32_t KeepOnPurge(const HValue& /*date*/, uint32_t oid) override { return oid == keep; }
    uint32_t keep = 0;
};

TEST_F(CalendarChangesTest, PurgeRemovesAtMost151ACall) {
    // Made with new, since CreateObject("CalendarMap") would not give the subclass, and placed
    // under the root like any other object.
    auto* keeping = new KeepingCalendar(&db);
    ASSERT_EQ(db.GetRoot()->SetObject("Keeping", keeping), 1);
    cal = keeping;
    std::set<uint32_t> events;
    HDate day(2012, 1, 1);
    // The extra step after every third event leaves 67 empty days in between. The last event falls
    // on 23 September 2012, so the whole run lies before the purge date.
    for (int i = 0; i < 200; ++i) {
        HCalendarEvent* event = NewUnattached("past");
        HArgs args;
        Fill(args, {DateValue(day), T(9, 0), T(10, 0)});
        ASSERT_EQ(cal->AddEvent(&args, event), 1);
        events.insert(event->GetOID());
        day.NextDay();
        if (i % 3 == 0) day.NextDay();  // gaps the walk skips
    }
    // A long event still running at the purge date stays.
    HCalendarEvent* running = NewUnattached("running");
    HArgs runningArgs;
    // Begins before the purge date but ends on 1 February 2013; the end decides whether an event
    // is past.
    Fill(runningArgs, {DT(2012, 3, 1, 9, 0), DT(2013, 2, 1, 9, 0)});
    ASSERT_EQ(cal->AddEvent(&runningArgs, running), 1);
    // One kept by the calendar, one past series, one series going on.
    HCalendarEvent* kept = NewUnattached("kept");
    HArgs keptArgs;
    Fill(keptArgs, {D(2012, 2, 1), T(9, 0), T(10, 0)});
    ASSERT_EQ(cal->AddEvent(&keptArgs, kept), 1);
    keeping->keep = kept->GetOID();
    const uint32_t pastSeries = WeeklyMonday(HDate(2012, 1, 2), HDate(2012, 6, 25));
    const uint32_t openSeries = WeeklyMonday(HDate(2012, 1, 2));
    const HDate purge(2013, 1, 1);

    EXPECT_EQ(cal->PurgeBefore(HDate()), 0);
    EXPECT_EQ(cal->PurgeBefore(purge), 1);
    // 202 is the 200 past events plus the running and the kept one. The first call spends its
    // limit of 151 on one-off items, which go first, so both series are still there.
    EXPECT_EQ(cal->GetSpotMap().GetCount(), 202 - 151);
    EXPECT_EQ(cal->GetRegularMap().GetCount(), 2);
    // A past event filed between the calls, before the day the first call
    // stopped at: the next call still finds it.
    HCalendarEvent* late = NewUnattached("late");
    HArgs lateArgs;
    Fill(lateArgs, {D(2011, 12, 31), T(9, 0), T(10, 0)});
    ASSERT_EQ(cal->AddEvent(&lateArgs, late), 1);
    events.insert(late->GetOID());
    EXPECT_EQ(cal->PurgeBefore(purge), 1);
    // 49 past events were left and the late one makes 50. With the past series that is 51
    // removals, well under the limit, so this call finishes; the running and the kept event
    // remain.
    EXPECT_EQ(cal->GetSpotMap().GetCount(), 2);
    EXPECT_EQ(cal->GetRegularMap().GetCount(), 1);
    EXPECT_EQ(db.Load(pastSeries), nullptr);
    EXPECT_NE(db.Load(openSeries), nullptr);
    EXPECT_NE(db.Load(kept->GetOID()), nullptr);
    EXPECT_EQ(cal->Contains(D(2012, 12, 31), running->GetOID()), 1);
    // Every purged event object is gone from the store; no event is left
    // without its item.
    int32_t remaining = 0;
    // Item counts alone would not show an event object left behind after its item went, so each ID
    // is loaded.
    for (uint32_t oid : events) {
        if (db.Load(oid) != nullptr) ++remaining;
    }
    EXPECT_EQ(remaining, 0);
}


// A calendar that keeps a set of events from the purge.
class KeepingSetCalendar : public HCalendarMap {
public:
    using HCalendarMap::HCalendarMap;
    int32_t KeepOnPurge(const HValue& /*date*/, uint32_t oid) override { return keep.count(oid); }
    std::set<uint32_t> keep;
};

// The purge over repetitions reaching decades back, against a literal walk
// over every day (the listed day of each date, its repetitions that ended
// before the purge date deleted unless kept, at most 151 a call) on a twin
// calendar with the same events.
TEST_F(CalendarChangesTest, PurgeOverDecadesMatchesADayByDayWalk) {
    // Both calendars live in one database, so each series needs two event objects, one for each
    // calendar. PurgeBefore runs on fast and the day-by-day walk on slow.
    auto* fast = new KeepingSetCalendar(&db);
    auto* slow = new KeepingSetCalendar(&db);
    ASSERT_EQ(db.GetRoot()->SetObject("Fast", fast), 1);
    ASSERT_EQ(db.GetRoot()->SetObject("Slow", slow), 1);
    const HDate purge(2013, 1, 1);
    struct Series {
        HDate from, to;
        int32_t kind, value;
        bool kept;
        int exceptions;  // exception dates from the repeat start on
    };
    std::vector<Series> series;
    // The first in key order (earliest repeat end) starts decades back and
    // is kept: a daily series the walk meets on every day for 20 years.
    series.push_back({HDate(1975, 1, 1), HDate(1995, 1, 1), kRepeatDay, 0, true, 0});
    // A fixed seed and unsigned wrap-around give the same series on every run. The shift drops the
    // low bits, which in a generator of this form repeat after few steps.
    uint32_t seed = 12345;
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int i = 0; i < 230; ++i) {
        HDate from(1996, 1, 1);
        // Starts spread over 6000 days from 1996, up to 4 June 2012, and lengths go up to 899
        // days. A series can thus also end after the purge date and must then stay.
        for (uint32_t d = next(6000); d > 0; --d) from.NextDay();
        HDate to = from;
        for (uint32_t d = next(900); d > 0; --d) to.NextDay();
        const int32_t kind = static_cast<int32_t>(next(10));
        int32_t value = 0;
        // The value's range depends on the kind: 0 to 6 for the week kinds, 0 to 31 for the month
        // kind, and 0 for the rest.
        if (kind >= kRepeatWeek && kind <= kRepeatLastWeek) value = static_cast<int32_t>(next(7));
        if (kind == kRepeatMonth) value = static_cast<int32_t>(next(32));
        if (i % 9 == 0) to = HDate();  // open: never deleted
        series.push_back({from, to, kind, value, i % 17 == 0, i % 5 == 0 ? 20 : 0});
    }
    struct Twin {
        uint32_t fast, slow;
    };
    std::vector<Twin> twins;
    for (const Series& s : series) {
        uint32_t ids[2];
        KeepingSetCalendar* cals[2] = {fast, slow};
        for (int c = 0; c < 2; ++c) {
            HCalendarEvent* event = Event("series");
            if (s.exceptions > 0) {
                auto* list = static_cast<HValues*>(db.CreateObject("Items"));
                ASSERT_EQ(event->SetObject("Exception", list), 1);
                HDate d = s.from;
                // The exceptions fall on consecutive days from the repeat start. A series of 20
                // days or fewer then has no listed day, the walk never meets it, and the purge has
                // to leave it as well.
                for (int k = 0; k < s.exceptions; ++k, d.NextDay()) list->Add(DateValue(d));
            }
            cals[c]->AddRegularItem(s.from, s.to, HTime(9, 0, 0, 0), HTime(10, 0, 0, 0), s.kind,
                                    s.value, event);
            ids[c] = event->GetOID();
            if (s.kept) cals[c]->keep.insert(ids[c]);
        }
        twins.push_back({ids[0], ids[1]});
    }
    // A one-off event over 30 years, kept: the one-off phase passes it.
    HCalendarEvent* old = Event("old");
    // Filed in the fast calendar only. The slow one must hold nothing but repetitions, because the
    // walk casts each listed item to HRegularItem.
    fast->AddSpotItem(HDateTime(HDate(1980, 1, 1), HTime()), HDateTime(HDate(2010, 1, 1), HTime()),
                      old);
    fast->keep.insert(old->GetOID());

    // The first day: the repeat start of the first series in key order.
    HDate first;
    HDate firstEnd;
    for (const Series& s : series) {
        // Key order is repeat end first, then repeat start; open series are passed over since they
        // are never deleted. The 1975 series ends in 1995, before any other begins, so the walk
        // starts on 1 January 1975.
        if (!s.to.IsValid()) continue;
        if (!firstEnd.IsValid() || s.to.Compare(firstEnd) < 0 ||
            (s.to.Compare(firstEnd) == 0 && s.from.Compare(first) < 0)) {
            firstEnd = s.to;
            first = s.from;
        }
    }
    // One call of the walk. It returns nothing, as ASSERT_NE inside it requires, and it starts
    // again from the first day each time, so a second call picks up what the limit left.
    auto literalCall = [&] {
        int32_t removed = 0;
        for (HDate day = first; day.Compare(purge) < 0; day.NextDay()) {
            // The look-up fills the collection's day list that is read below, so it has to run for
            // each day.
            ASSERT_NE(slow->Lookup(DateValue(day)), nullptr);
            // IDs are gathered first and removed afterwards, because removing an entry while
            // walking the list could change the list under the loop.
            std::vector<uint32_t> past;
            HPtrList& list = slow->GetCollection().GetDayList();
            for (HPosition pos = list.GetHeadPosition(); pos != nullptr;) {
                auto* item = static_cast<HRegularItem*>(list.GetNext(pos));
                if (item->IsBounded() && item->repeatEnd.Compare(purge) < 0) {
                    past.push_back(item->oid);
                }
            }
            for (uint32_t oid : past) {
                if (slow->KeepOnPurge(DateValue(day), oid)) continue;
                if (!slow->GetRegularMap().RemoveEntry(DateValue(day), oid)) continue;
                // Only real removals count towards the limit: kept events and failed removals are
                // skipped above.
                if (++removed >= 151) return;
            }
        }
    };
    // Compares the twins pair by pair, so equal totals with different victims still fail, and
    // returns how many are gone from the fast calendar.
    auto same = [&](const char* when) {
        SCOPED_TRACE(when);
        int32_t gone = 0;
        for (size_t i = 0; i < twins.size(); ++i) {
            const bool fastGone = db.Load(twins[i].fast) == nullptr;
            EXPECT_EQ(fastGone, db.Load(twins[i].slow) == nullptr) << "series " << i;
            gone += fastGone;
        }
        return gone;
    };
    ASSERT_EQ(fast->PurgeBefore(purge), 1);
    literalCall();
    EXPECT_EQ(same("first call"), 151);
    EXPECT_NE(db.Load(old->GetOID()), nullptr);
    ASSERT_EQ(fast->PurgeBefore(purge), 1);
    literalCall();
    const int32_t gone = same("second call");
    EXPECT_GT(gone, 151);
    // Two full calls would remove 302. Fewer means that the second call ran out of past series
    // before it reached the limit.
    EXPECT_LT(gone, 302);  // the second call finished
    // A third call finds nothing more; kept and open series stay.
    ASSERT_EQ(fast->PurgeBefore(purge), 1);
    EXPECT_EQ(same("third call"), gone);
    for (size_t i = 0; i < series.size(); ++i) {
        if (series[i].kept || !series[i].to.IsValid()) {
            EXPECT_NE(db.Load(twins[i].fast), nullptr);
        }
    }
}

// An object ID that names another kind of object than a schedule event is
// refused by every calendar operation and changes nothing.
TEST_F(CalendarChangesTest, OtherObjectsAreNotEvents) {
    auto* other = static_cast<HTarget*>(db.CreateObject("Object"));
    HArgs oneDay;
    Fill(oneDay, {D(2013, 6, 5), T(10, 0), T(11, 0)});
    // The class is checked before the object is attached, so the refused object still has no ID.
    EXPECT_EQ(CodeOf([&] { cal->AddEvent(&oneDay, other); }), 501);
    EXPECT_EQ(other->GetOID(), 0u);
    // LinkEvent takes objects that already have an ID, so the object is attached to get past that
    // condition and reach the class check.
    other->Attach();
    EXPECT_EQ(CodeOf([&] { cal->LinkEvent(&oneDay, other); }), 501);
    EXPECT_EQ(Count(), 0);
    // Filed by other code under the calendar's trees.
    cal->AddSpotItem(HDateTime(HDate(2013, 6, 5), HTime(10, 0, 0, 0)),
                     HDateTime(HDate(2013, 6, 5), HTime(11, 0, 0, 0)), other);
    auto* repeating = static_cast<HTarget*>(db.CreateObject("Object"));
    repeating->Attach();
    cal->AddRegularItem(HDate(2013, 6, 3), HDate(), HTime(9, 0, 0, 0), HTime(10, 0, 0, 0),
                        kRepeatWeek, 1, repeating);
    const uint32_t r = repeating->GetOID();
    HArgs moved;
    Fill(moved, {D(2013, 6, 6), T(10, 0), T(11, 0)});
    EXPECT_EQ(CodeOf([&] { cal->MoveEvent(HDate(2013, 6, 5), other->GetOID(), &moved); }), 501);
    HArgs weekly;
    Fill(weekly, {D(2013, 6, 4), kEmpty, T(9, 0), T(10, 0), HValue("week"), HValue(2)});
    EXPECT_EQ(CodeOf([&] { cal->MoveEvent(HDate(2013, 6, 10), r, &weekly); }), 501);
    // An end of 2 June lies before the repeat start and would delete a real series, so the load of
    // r below shows that the refusal came first.
    EXPECT_EQ(CodeOf([&] { cal->EndRepeat(HDate(2013, 6, 10), r, HDate(2013, 6, 2)); }), 501);
    EXPECT_EQ(CodeOf([&] { cal->AddException(HDate(2013, 6, 10), r, HDate(2013, 6, 10)); }), 501);
    // No list is passed, and the answer is still 501: the class is refused before the list
    // matters.
    EXPECT_EQ(CodeOf([&] { cal->CopyExceptions(D(2013, 6, 10), r, HDate(), HDate(), nullptr); }),
              501);
    EXPECT_EQ(CodeOf([&] { cal->PruneExceptions(D(2013, 6, 10), r); }), 501);
    EXPECT_EQ(Count(), 2);
    EXPECT_EQ(cal->Contains(D(2013, 6, 5), other->GetOID()), 1);
    EXPECT_EQ(cal->Contains(D(2013, 6, 17), r), 1);
    EXPECT_NE(db.Load(r), nullptr);
    EXPECT_EQ(repeating->GetObject("Exception"), nullptr);
}

// The store after purges and a refused move, read by an independent reader
// of the SQLite rows: every "CalendarEvent" record is referred to by a leaf
// item of the calendar's trees.
class CalendarStoreTest : public SQLiteStoreTest {};

TEST_F(CalendarStoreTest, NoEventRecordIsLeftWithoutItsItem) {
    REQUIRE_COMPONENT(!SourceDir().empty() && test_components::PythonHas("sqlite3"),
                      "python3 with sqlite3");
    auto* cal = AddChild<HCalendarMap>("CalendarMap", "Calendar");
    ASSERT_NE(cal, nullptr);
    // Returns the new event's ID; the calls below ignore it except for the event that is moved
    // later.
    auto add = [&](const std::vector<HValue>& values) {
        auto* event = static_cast<HCalendarEvent*>(db.CreateObject("CalendarEvent"));
        HArgs args;
        Fill(args, values);
        EXPECT_EQ(cal->AddEvent(&args, event), 1);
        return event->GetOID();
    };
    HDate day(2012, 1, 1);
    // 200 days in a row, up to 18 July 2012. With the series that ended in June there are 201 past
    // entries.
    for (int i = 0; i < 200; ++i, day.NextDay()) add({DateValue(day), T(9, 0), T(10, 0)});
    add({D(2012, 1, 2), D(2012, 6, 25), T(9, 0), T(10, 0), HValue("week"), HValue(1)});
    const uint32_t future = add({D(2013, 6, 5), T(10, 0), T(11, 0)});
    add({D(2013, 6, 6), T(10, 0), T(11, 0)});
    add({D(2013, 6, 3), kEmpty, T(9, 0), T(10, 0), HValue("week"), HValue(1)});
    // Committed before the purge, so the past events exist as stored records and their deletion
    // has to reach the store.
    ASSERT_EQ(db.Commit(0), 1);
    // The first call removes 151 entries and the second the remaining 50.
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(cal->PurgeBefore(HDate(2013, 1, 1)), 1);
        ASSERT_EQ(db.Commit(0), 1);
    }
    HArgs bad;
    Fill(bad, {D(2013, 6, 7), T(12, 0), T(11, 0)});
    EXPECT_EQ(CodeOf([&] { cal->MoveEvent(HDate(2013, 6, 5), future, &bad); }), 10411);
    ASSERT_EQ(db.Commit(0), 1);
    // The script is given the root IDs of both trees, and they are read while the database is
    // still open.
    const uint32_t spotRoot = cal->GetSpotMap().GetRootOID();
    const uint32_t regularRoot = cal->GetRegularMap().GetRootOID();
    ASSERT_EQ(db.Close(), 1);
    // Three events remain: those of 5 and 6 June 2013 and the open Monday series. The refused move
    // must leave the first of them stored and still referred to by its item.
    EXPECT_EQ(RunCommand("python3 '" + SourceDir() +
                         "/tests/QorinObject/Schedule/calendar_event_refs.py' '" + m_path + "' " +
                         std::to_string(spotRoot) + " " + std::to_string(regularRoot)),
              "events 3 referenced 3");
}

}  // namespace
