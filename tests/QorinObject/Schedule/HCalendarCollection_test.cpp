// The day collection and the wrapper: the hour grid (against a Python
// datetime reference of the slot rules), conflict numbering, the plain and
// searched lists, the banner names, the wrapper's texts, and day lists kept
// safe while walks unload nodes.

#include "QorinObject/Schedule/HCalendarCollection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "QorinObject/Schedule/HCalendarWrapper.h"
#include "QorinObject/Schedule/ScheduleCalendarSupport.h"
#include "TestComponents.h"
#include "VESKTools/HException.h"

namespace {

// Builds calendar days through the test fixture, walks them, and compares what comes out with
// literal lists or, for the random grids, with the output of a Python script. Spot and Regular
// create events, and Day then points the calendar's own collection at a date, so options set on it
// affect the walks that follow. GetIterator, HasNext and GetNext drive a walk, and what they hand
// out is the calendar's shared wrapper, so its values have to be read before the next step. Later
// tests change the trees or unload nodes between these calls to check which results survive.
const HTime kNoTime;

// Formats the hour without padding and the minute with two digits, so 9:05 gives "9:05"; seconds
// are dropped. The grid test uses it for both the script's input and the actual output, so the
// form has to match what the script reads and prints. A missing time has to be handled by the
// caller.
std::string Clock(const HTime& t) {
    char text[16];
    std::snprintf(text, sizeof text, "%d:%02d", t.hour, t.minute);
    return text;
}

// Three hours in 30-minute slots give six rows, and each yields one element. The event at
// 10:10-10:50 is widened to whole slots, 10:00-11:00, hence its span of 2. A row already covered
// by the element above it still yields an element, with oid 0, span 0 and equal start and end
// times.
TEST_F(CalendarTest, GridOfOneEventYieldsFreeRangesAndTheEvent) {
    const HDate day(2013, 3, 10);
    const uint32_t oid = Spot({day, HTime(10, 10, 0)}, {day, HTime(10, 50, 0)});
    HCalendarCollection* list = Day(day);
    list->SetValue("SetHour", HValue(9));
    list->SetValue("EndHour", HValue(12));
    list->SetValue("Unit", HValue(30));
    std::vector<std::string> seen;
    for (HIterator* it = list->GetIterator(); it->HasNext();) {
        HObject* w = it->GetNext();
        std::string line = std::to_string(w->GetOID()) + " " + w->GetValue("Span").GetText();
        // Oid 0 marks an element without an event. Its times are added to the line because nothing
        // else tells one free range from another.
        if (w->GetOID() == 0) {
            line += " " + Clock(w->GetValue("SetTime").GetDateTime().time) + "-" +
                    Clock(w->GetValue("EndTime").GetDateTime().time);
            EXPECT_EQ(w->GetValue("SetTime").GetDateTime().date, day);
            EXPECT_TRUE(w->GetValue("DateSpan").IsEmpty());
        }
        seen.push_back(line);
    }
    const std::string e = std::to_string(oid);
    EXPECT_EQ(seen, (std::vector<std::string>{"0 2 9:00-10:00", "0 0 9:30-9:30", e + " 2",
                                              "0 0 10:30-10:30", "0 2 11:00-12:00",
                                              "0 0 11:30-11:30"}));
}

// The steps build on each other, since every option stays set on the collection until it is
// changed. Reordering them changes the expected hours.
TEST_F(CalendarTest, HoursAndUnitAsTemplatesSetThem) {
    HCalendarCollection* list = Day(HDate(2013, 3, 10));
    // Setting one hour is enough to turn the grid on; the other takes its default, 20:00 for the
    // end and 8:00 for the start.
    list->SetValue("SetHour", HValue(9));
    EXPECT_EQ(list->GetStartHour(), HTime(9, 0, 0, 0));
    EXPECT_EQ(list->GetEndHour(), HTime(20, 0, 0, 0));
    // Removing one hour clears both: the start of 9 is gone too, which is why setting only EndHour
    // next gives a start of 8 and not 9.
    list->RemoveValue("EndHour");
    EXPECT_EQ(list->GetStartHour(), HTime());
    list->SetValue("EndHour", HValue(18));
    EXPECT_EQ(list->GetStartHour(), HTime(8, 0, 0, 0));
    EXPECT_EQ(list->GetEndHour(), HTime(18, 0, 0, 0));
    // Hours outside the day are ignored, so a grid always ends.
    list->SetValue("EndHour", HValue(200));
    list->SetValue("SetHour", HValue(-3));
    EXPECT_EQ(list->GetStartHour(), HTime(8, 0, 0, 0));
    EXPECT_EQ(list->GetEndHour(), HTime(18, 0, 0, 0));
    // 24 is still accepted as an end. From 8:00 to 24:00 are 16 hours, which at the default 30
    // minutes make 32 rows on a day without events.
    list->SetValue("EndHour", HValue(24));
    EXPECT_EQ(Column(list, "Span").size(), 32u);
    // List 0 leaves the grid as it is, while List 1 turns it off. The empty day then yields no
    // elements at all, where the grid gave 32.
    list->SetValue("List", HValue(0));
    EXPECT_EQ(list->GetStartHour(), HTime(8, 0, 0, 0));
    list->SetValue("List", HValue(1));
    EXPECT_EQ(list->GetEndHour(), HTime());
    EXPECT_TRUE(Column(list, "Span").empty());

    // Pairs of the unit set and the unit in effect. A positive value goes up to the next of 5, 10,
    // 15, 30 and 60, so 31 becomes 60 and 11 becomes 15; zero and negative values give 30.
    const int32_t units[][2] = {{20, 30}, {0, 30}, {-4, 30}, {3, 5}, {45, 60}, {31, 60},
                                {30, 30}, {16, 30}, {15, 15}, {11, 15}, {10, 10}, {6, 10},
                                {5, 5},   {1, 5}};
    for (const auto& u : units) {
        list->SetValue("Unit", HValue(u[0]));
        EXPECT_EQ(list->GetUnit(), u[1]) << u[0];
    }
}

// Random days through the grid, each compared with the reference.
TEST_F(CalendarTest, GridMatchesTheDatetimeReference) {
    // The expected text comes from a script in the source tree, so the test needs both the source
    // directory and python3.
    REQUIRE_COMPONENT(!SourceDir().empty() && test_components::PythonHas(""), "python3");
    // The seed is constant, so repeated runs with the same library draw the same days. The exact
    // draws do not matter to the result, because the script is given the events that were really
    // created.
    std::mt19937 rng(62);
    auto pick = [&](int32_t lo, int32_t hi) {
        return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
    };
    std::string input, actual;
    HDate day(2013, 1, 2);
    for (int32_t c = 0; c < 160; ++c) {
        // An event may start the day before the listed day or end the day after, so each case
        // touches three dates.
        HDate before = day, after = day;
        before.PrevDay();
        after.NextDay();
        const int32_t events = pick(0, 6);
        for (int32_t i = 0; i < events; ++i) {
            const HTime start(pick(0, 23), pick(0, 59), 0);
            const bool early = pick(0, 6) == 0, late = pick(0, 6) == 0;
            // About one event in six has no end time; kNoTime is default constructed and fails
            // IsValid.
            HTime end = pick(0, 5) == 0 ? kNoTime : HTime(pick(0, 23), pick(0, 59), 0);
            // Only an event lying within the one day needs its end raised to its start. With an
            // end on a later date, an earlier clock time is still in order, as in 22:00 to 2:00.
            if (!late && !early && end.IsValid() && end.Compare(start) < 0) end = start;
            Spot({early ? before : day, start}, {late ? after : day, end});
        }
        HCalendarCollection* list = Day(day);
        const int32_t from = pick(0, 12);
        list->SetValue("SetHour", HValue(from));
        // Drawing the end from one hour after the start up to 24 keeps the grid at least one hour
        // long.
        list->SetValue("EndHour", HValue(pick(from + 1, 24)));
        // The range deliberately includes zero, negative values and values above 60, so the grid
        // also runs with units the collection had to adjust.
        list->SetValue("Unit", HValue(pick(-5, 70)));
        const int32_t all = pick(0, 1);
        list->SetValue("AllEvents", HValue(all));
        // The script gets the hours and unit read back from the collection, not the drawn ones. A
        // drawn unit of 45 is therefore passed as 60, and the adjustment itself is left to the
        // hours and unit test.
        input += "grid " + std::to_string(list->GetStartHour().hour) + " " +
                 std::to_string(list->GetEndHour().hour) + " " +
                 std::to_string(list->GetUnit()) + " " + std::to_string(all) + "\n";
        // Records the items in list order. The script knows no oids, so both sides name an event
        // by its index here, which is also its place among the "ev" lines.
        std::vector<HCalendarItem*> order;
        std::string events_text;
        for (HPosition pos = list->GetDayList().GetHeadPosition(); pos != nullptr;) {
            auto* item = static_cast<HCalendarItem*>(list->GetDayList().GetNext(pos));
            order.push_back(item);
            // Each event line holds the start, the end or "-" when it has none, and two flags
            // telling whether the start and the end fall on a date other than the listed day.
            events_text += "ev " + Clock(item->start.time) + " " +
                           (item->end.time.IsValid() ? Clock(item->end.time) : "-") + " " +
                           (item->start.date != day ? "1" : "0") + " " +
                           (item->end.date != day ? "1" : "0") + "\n";
        }
        input += events_text + "end\n";
        // Cuts a walk off after 999 elements, so a grid that never ended would show up as a text
        // mismatch instead of a hang. The longest day, 24 hours in 5-minute slots, has 288 rows.
        int32_t guard = 0;
        for (HIterator* it = list->GetIterator(); it->HasNext() && ++guard < 1000;) {
            auto* w = static_cast<HCalendarWrapper*>(it->GetNext());
            const std::string span = std::to_string(w->GetSpan());
            if (w->GetItem() == nullptr) {
                actual += "free " + Clock(w->GetValue("SetTime").GetDateTime().time) + "-" +
                          Clock(w->GetValue("EndTime").GetDateTime().time) + " span " + span +
                          "\n";
                continue;
            }
            // If the wrapper's item is not in the day list, the index ends up equal to the list's
            // size, a number that belongs to no event line.
            size_t index = 0;
            while (index < order.size() && order[index] != w->GetItem()) ++index;
            actual += "item " + std::to_string(index) + " span " + span + "\n";
        }
        actual += "end\n";
        // Steps three days so that neighbouring cases share no date: a case on day 2 uses days 1
        // to 3, and the next, on day 5, uses days 4 to 6.
        for (int32_t i = 0; i < 3; ++i) day.NextDay();
    }
    const std::string file = ::testing::TempDir() + "/grid_cases.txt";
    FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs(input.c_str(), out);
    std::fclose(out);
    const std::string expected =
        RunCommand("python3 '" + SourceDir() +
                   "/tests/QorinObject/Schedule/calendar_grid_reference.py' < '" + file + "'");
    // Setting KEEP_GRID in the environment leaves the input file in place, so the script can be
    // run by hand on a failing case.
    if (std::getenv("KEEP_GRID") == nullptr) std::remove(file.c_str());
    // Drops the newline after the last "end", as the command's output is compared without one.
    actual.pop_back();
    EXPECT_EQ(actual, expected);
}

// With AllEvents set, the walk goes from event to event and reports no free ranges: the empty hour
// from 11:00 to 12:00 does not appear.
TEST_F(CalendarTest, AllEventsGridEndsWithTheTrailingElement) {
    const HDate day(2013, 3, 10);
    const uint32_t a = Spot({day, HTime(9, 10, 0)}, {day, HTime(9, 50, 0)});
    const uint32_t b = Spot({day, HTime(10, 0, 0)}, {day, HTime(11, 0, 0)});
    HCalendarCollection* list = Day(day);
    list->SetValue("SetHour", HValue(9));
    list->SetValue("EndHour", HValue(12));
    list->SetValue("AllEvents", HValue(1));
    std::vector<std::string> seen;
    for (HIterator* it = list->GetIterator(); it->HasNext();) {
        HObject* w = it->GetNext();
        seen.push_back(std::to_string(w->GetOID()) + " " + w->GetValue("Span").GetText());
    }
    // After the last event one element without an event follows, carrying
    // the last slot's times (10:00-11:00).
    EXPECT_EQ(seen, (std::vector<std::string>{std::to_string(a) + " 1",
                                              std::to_string(b) + " 2", "0 2"}));
    // The walk is over, but the shared wrapper still holds its last element, so the trailing times
    // can be read from it.
    EXPECT_EQ(Clock(cal->GetWrapper().GetValue("SetTime").GetDateTime().time), "10:00");
}

// Events that overlap are numbered from 1 in list order, and 0 means no conflict. Ranges that only
// touch, such as 9:00-10:00 and 10:00-11:00, do not overlap. An event without an end occupies just
// its start, so two at 9:00 conflict while 9:00 and 9:30 do not.
TEST_F(CalendarTest, ConflictNumbering) {
    const HDate day(2013, 3, 10);
    struct Case {
        const char* what;
        std::vector<std::pair<HTime, HTime>> events;
        std::vector<int32_t> numbers;
    } cases[] = {
        {"nested and overlapping",
         {{HTime(9, 0, 0), HTime(10, 0, 0)},
          {HTime(9, 30, 0), HTime(9, 45, 0)},
          {HTime(9, 30, 0), HTime(11, 0, 0)}},
         {1, 2, 3}},
        {"touching ends", {{HTime(9, 0, 0), HTime(10, 0, 0)}, {HTime(10, 0, 0), HTime(11, 0, 0)}},
         {0, 0}},
        {"same start, no ends", {{HTime(9, 0, 0), kNoTime}, {HTime(9, 0, 0), kNoTime}}, {1, 2}},
        {"untimed events never conflict",
         {{kNoTime, kNoTime}, {kNoTime, kNoTime}, {HTime(9, 0, 0), HTime(10, 0, 0)}},
         {0, 0, 0}},
        {"a later start after an open end", {{HTime(9, 0, 0), kNoTime}, {HTime(9, 30, 0), kNoTime}},
         {0, 0}},
    };
    HDate date = day;
    for (const Case& c : cases) {
        for (const auto& [start, end] : c.events) Spot({date, start}, {date, end});
        // Numbering has to be requested again for every case, because the previous one left the
        // state at kNumberingDone.
        cal->GetCollection().SetNumbering(HCalendarCollection::kNumberingDue);
        HCalendarCollection* list = Day(date);
        std::vector<int32_t> numbers;
        std::vector<std::string> positions;
        for (HIterator* it = list->GetIterator(); it->HasNext();) {
            auto* w = static_cast<HCalendarWrapper*>(it->GetNext());
            numbers.push_back(w->GetItem()->conflict);
            // Conflict is only a 0 or 1 flag, while the item itself keeps the number. ConflictPos
            // is that number less one, so 1, 2, 3 read as "0", "1", "2".
            EXPECT_EQ(w->GetValue("Conflict").GetInt(), w->GetItem()->conflict != 0 ? 1 : 0);
            positions.push_back(w->GetValue("ConflictPos").GetText());
        }
        EXPECT_EQ(numbers, c.numbers) << c.what;
        if (c.numbers == std::vector<int32_t>{1, 2, 3}) {
            EXPECT_EQ(positions, (std::vector<std::string>{"0", "1", "2"}));
        }
        EXPECT_EQ(list->GetNumbering(), HCalendarCollection::kNumberingDone);
        // Each case gets its own date; on a shared one, events of earlier cases would join the
        // list and the numbering.
        date.NextDay();
    }
    // A repeating occurrence takes the listed day as its date; a plain
    // calendar (numbering off) numbers nothing.
    const HDate other(2013, 4, 1), plain(2013, 4, 2);
    Spot({other, HTime(9, 0, 0)}, {other, HTime(10, 0, 0)});
    Regular(HDate(2013, 4, 1), HDate(2013, 4, 1), HTime(9, 30, 0), HTime(10, 30, 0), 0, 0);
    cal->GetCollection().SetNumbering(HCalendarCollection::kNumberingDue);
    EXPECT_EQ(Column(Day(other), "ConflictPos"), (std::vector<std::string>{"0", "1"}));
    Spot({plain, HTime(9, 0, 0)}, {plain, HTime(10, 0, 0)});
    // Two identical ranges would conflict if numbering were due, so the zeros below show that it
    // was really off.
    Spot({plain, HTime(9, 0, 0)}, {plain, HTime(10, 0, 0)});
    cal->GetCollection().SetNumbering(HCalendarCollection::kNumberingOff);
    EXPECT_EQ(Column(Day(plain), "Conflict"), (std::vector<std::string>{"0", "0"}));
    EXPECT_EQ(cal->GetCollection().GetNumbering(), HCalendarCollection::kNumberingOff);
}

// A side of the range that falls on the listed day is shown as a time, and a side on another day
// as month/day. Without EndTime the end is left out, but a start on an earlier day keeps its dash,
// as in "6/30-".
TEST_F(CalendarTest, WrapperTimeTexts) {
    const HDate june30(2013, 6, 30), july1(2013, 7, 1);
    const uint32_t night = Spot({june30, HTime(22, 0, 0)}, {july1, HTime(2, 0, 0)});
    struct Case {
        HDate day;
        int32_t endTime;
        const char* text;
    } cases[] = {
        {july1, 1, "6/30-2:00"}, {june30, 1, "22:00-7/1"},
        {july1, 0, "6/30-"},     {june30, 0, "22:00"},
    };
    // Column must return exactly one text here, so this loop has to run before the longer event is
    // added, which also covers both days.
    for (const Case& c : cases) {
        HCalendarCollection* list = Day(c.day);
        list->SetValue("EndTime", HValue(c.endTime));
        EXPECT_EQ(Column(list, "Time"), std::vector<std::string>{c.text});
    }
    // Spanning both ends of the listed day.
    const uint32_t long_ = Spot({HDate(2013, 6, 29), HTime(8, 5, 0)},
                                {HDate(2013, 7, 2), HTime(9, 0, 0)});
    HCalendarCollection* list = Day(june30);
    list->SetValue("EndTime", HValue(1));
    EXPECT_STREQ(list->Lookup(long_)->GetValue("Time").GetText(), "6/29-7/2");
    list->SetValue("EndTime", HValue(0));
    EXPECT_STREQ(list->Lookup(long_)->GetValue("Time").GetText(), "6/29-");
    (void)night;

    const HDate day(2013, 3, 10);
    const uint32_t timed = Spot({day, HTime(9, 5, 0)}, {day, HTime(10, 30, 0)});
    // With no end time there is nothing after the start, not even a dash, although EndTime is on.
    const uint32_t open = Spot({day, HTime(7, 0, 0)}, {day, kNoTime});
    const uint32_t allDay = Spot({day, kNoTime}, {day, kNoTime});
    list = Day(day);
    list->SetValue("EndTime", HValue(1));
    HObject* w = list->Lookup(timed);
    EXPECT_STREQ(w->GetValue("Time").GetText(), "9:05-10:30");
    EXPECT_TRUE(w->GetValue("OverDay").IsEmpty());
    EXPECT_EQ(w->GetValue("Critical").GetInt(), 1);
    // For a one-off event SetTime carries the date as well; for a repeating one, checked in the
    // next test, it is a time alone.
    EXPECT_EQ(w->GetValue("SetTime").GetDateTime(), HDateTime(day, HTime(9, 5, 0)));
    EXPECT_STREQ(list->Lookup(open)->GetValue("Time").GetText(), "7:00");
    // An event without times has an empty Time and gives OverDay its "<li>" instead, the reverse
    // of the timed event above.
    w = list->Lookup(allDay);
    EXPECT_STREQ(w->GetValue("OverDay").GetText(), "<li>");
    EXPECT_TRUE(w->GetValue("Time").IsEmpty());
    EXPECT_EQ(w->GetValue("Critical").GetInt(), 0);
    EXPECT_EQ(w->GetValue("IsRegular").GetInt(), 0);
    EXPECT_TRUE(w->GetValue("Regular").IsEmpty());
    // Names in any case; the end and the span as the list set them.
    EXPECT_STREQ(w->GetValue("OVERDAY").GetText(), "<li>");
    EXPECT_EQ(w->GetValue("EndTime").GetType(), HValue::TYPE_DATETIME);
    static_cast<HCalendarWrapper*>(w)->SetSpan(4);
    EXPECT_EQ(w->GetValue("span").GetInt(), 4);
    EXPECT_EQ(w->GetValue("Conflict").GetInt(), 0);
}

TEST_F(CalendarTest, WrapperDateSpanAndRepeatValues) {
    // DateSpan counts the days from the listed day to the event's last day, both included: from 1
    // March to 3 March is 3, and 28 February is not counted.
    const uint32_t span = Spot({HDate(2013, 2, 28), kNoTime}, {HDate(2013, 3, 3), kNoTime});
    HCalendarCollection* list = Day(HDate(2013, 3, 1));
    EXPECT_EQ(list->Lookup(span)->GetValue("DateSpan").GetInt(), 3);
    // The count is also capped by the calendar's Days and never drops below zero: Days 2 cuts 3 to
    // 2, -5 gives 0, and 100000 leaves 3.
    struct Days {
        int32_t days, expected;
    } windows[] = {{1, 1}, {2, 2}, {0, 0}, {-5, 0}, {100000, 3}};
    for (const Days& d : windows) {
        cal->SetValue("Days", HValue(d.days));
        EXPECT_EQ(list->Lookup(span)->GetValue("DateSpan").GetInt(), d.expected) << d.days;
    }
    cal->SetValue("Days", HValue(7));

    // This rule has no end date, so Limit is 0 and LimitDate is an empty date. The one after it
    // ends on 31 December and gives Limit 1.
    const uint32_t monthly =
        Regular(HDate(2013, 1, 1), HDate(), HTime(8, 0, 0), HTime(9, 0, 0), 8, 0);
    const uint32_t weekly =
        Regular(HDate(2013, 1, 1), HDate(2013, 12, 31), HTime(8, 0, 0), HTime(9, 0, 0), 4, 0);
    // 31 March 2013 is both a Sunday and the last day of its month. The monthly rule is found here
    // with a Day value of "0".
    list = Day(HDate(2013, 3, 31));
    HObject* w = list->Lookup(monthly);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->GetValue("TypeOmit").GetText(), "m");
    EXPECT_STREQ(w->GetValue("Type").GetText(), "month");
    EXPECT_STREQ(w->GetValue("Day").GetText(), "0");
    EXPECT_STREQ(w->GetValue("Regular").GetText(), "*");
    EXPECT_EQ(w->GetValue("Limit").GetInt(), 0);
    EXPECT_EQ(w->GetValue("LimitDate").GetType(), HValue::TYPE_DATE);
    EXPECT_EQ(w->GetValue("LimitDate").GetDate(), HDate());
    EXPECT_EQ(w->GetValue("SetDate").GetDate(), HDate(2013, 1, 1));
    EXPECT_EQ(w->GetValue("DateSpan").GetInt(), 0);
    EXPECT_EQ(w->GetValue("IsRegular").GetInt(), 1);
    EXPECT_EQ(w->GetValue("SetTime").GetType(), HValue::TYPE_TIME);
    EXPECT_STREQ(w->GetValue("Time").GetText(), "8:00");
    // The wrapper reads the list's option at each call, so w shows the end time without a new
    // lookup.
    list->SetValue("EndTime", HValue(1));
    EXPECT_STREQ(w->GetValue("Time").GetText(), "8:00-9:00");
    // The second Sunday of March 2013 is the 10th.
    w = Day(HDate(2013, 3, 10))->Lookup(weekly);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->GetValue("TypeOmit").GetText(), "2");
    EXPECT_EQ(w->GetValue("Limit").GetInt(), 1);
    EXPECT_EQ(w->GetValue("EndDate").GetDate(), HDate(2013, 12, 31));
    // A kind above 9 (only a stored one can have it) has no names.
    static_cast<HCalendarWrapper*>(w)->GetItem();
    HRegularItem* item = static_cast<HRegularItem*>(static_cast<HCalendarWrapper*>(w)->GetItem());
    // The names are worked out from the item's kind at each call, so changing it in place is
    // enough: TypeOmit was "2" just before. The change stays in the item, so it comes last.
    item->kind = 10;
    EXPECT_TRUE(w->GetValue("Type").IsEmpty());
    EXPECT_TRUE(w->GetValue("TypeOmit").IsEmpty());
}

// Values the wrapper does not compute itself are read from, written to and removed from the event
// object. The title comes back escaped for HTML, and "Inner" gives the event itself.
TEST_F(CalendarTest, WrapperForwardsToTheEvent) {
    const HDate day(2013, 3, 10);
    const uint32_t oid = Spot({day, HTime(9, 0, 0)}, {day, HTime(10, 0, 0)}, "Review <b>");
    HObject* w = cal->LookupItem(DateValue(day), oid);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->GetValue("Title").GetText(), "Review &lt;b&gt;");
    w->SetValue("Memo", HValue(7));
    EXPECT_EQ(db.Load(oid)->GetValue("Memo").GetInt(), 7);
    w->RemoveValue("Memo");
    EXPECT_TRUE(db.Load(oid)->GetValue("Memo").IsEmpty());
    EXPECT_EQ(w->GetObject("Inner"), db.Load(oid));
    EXPECT_EQ(w->GetObject("Users"), nullptr);
    EXPECT_TRUE(w->Invoke("View", nullptr).IsEmpty());
    EXPECT_TRUE(w->Invoke("Other", nullptr).IsEmpty());
    // A free range forwards nothing.
    cal->GetWrapper().SetRange(HTime(9, 0, 0), HTime(10, 0, 0));
    // w was obtained before SetRange and now has oid 0, which shows that LookupItem returned the
    // calendar's shared wrapper and not one of its own.
    EXPECT_EQ(w->GetOID(), 0u);
    EXPECT_TRUE(w->GetValue("Title").IsEmpty());
    EXPECT_EQ(w->GetObject("Inner"), nullptr);
    EXPECT_EQ(w->GetValue("Critical").GetInt(), 0);
    EXPECT_EQ(w->GetValue("ConflictPos").GetInt(), 0);
}

// The count comes from the entries, so the removed event is still among the 4. A walk or a lookup
// has to load the event and leaves the removed one out, which makes 3.
TEST_F(CalendarTest, PlainListSearchAndBanners) {
    const HDate day(2013, 3, 10);
    const uint32_t a = Spot({day, HTime(9, 0, 0)}, {day, HTime(10, 0, 0)}, "Budget meeting");
    const uint32_t b = Spot({day, HTime(11, 0, 0)}, {day, HTime(12, 0, 0)}, "Lunch");
    const uint32_t banner = Spot({day, kNoTime}, {day, kNoTime}, "Holiday");
    const uint32_t gone = Spot({day, HTime(13, 0, 0)}, {day, HTime(14, 0, 0)}, "Gone");
    db.Load(banner)->SetValue("Banner", HValue(1));
    db.Load(gone)->Remove();
    ASSERT_EQ(db.Commit(0), 1);
    HCalendarCollection* list = Day(day);
    EXPECT_EQ(list->GetCount(), 4);
    EXPECT_EQ(list->IsEmpty(), 0);
    // Banners count only once their events are loaded (an iteration loads
    // them).
    for (HPosition pos = list->GetDayList().GetHeadPosition(); pos != nullptr;) {
        // The cast holds because this day has only one-off events. Unloading them puts the list in
        // the state it has before any walk.
        auto* item = static_cast<HSpotItem*>(list->GetDayList().GetNext(pos));
        if (item->object != nullptr) cal->GetSpotMap().UnloadItemObject(item);
    }
    EXPECT_EQ(list->GetValue("BannersCount").GetInt(), 0);
    EXPECT_EQ(list->GetValue("HasBanner").GetInt(), 0);
    EXPECT_EQ(list->GetObject("Banner"), nullptr);
    std::vector<uint32_t> order;
    // The untimed banner comes ahead of the timed events. This walk also loads the events, which
    // is what changes HasBanner and BannersCount from 0 to 1 below.
    for (HIterator* it = list->GetIterator(); it->HasNext();) order.push_back(it->GetNext()->GetOID());
    EXPECT_EQ(order, (std::vector<uint32_t>{banner, a, b}));
    EXPECT_THROW(list->GetNext(), HInvalidArgumentException);
    EXPECT_EQ(list->GetValue("HasBanner").GetInt(), 1);
    EXPECT_EQ(list->GetValue("BannersCount").GetInt(), 1);
    ASSERT_NE(list->GetObject("Banner"), nullptr);
    EXPECT_EQ(list->GetObject("banner")->GetOID(), banner);

    HValue field;
    field.SetCString("Detail");
    // The search needs both a field to look in and a text. "BUDGET" finds "Budget meeting", so
    // case does not matter.
    list->GetSearchItems().Add(field);
    HValue text;
    text.SetCString("BUDGET");
    list->SetValue("SearchText", text);
    EXPECT_EQ(Column(list, "Detail"), std::vector<std::string>{"Budget meeting"});
    // With a grid, HasNext follows the grid while GetNext follows the
    // search: the walk ends with the exception once the matches are used up.
    list->SetValue("SetHour", HValue(8));
    HIterator* it = list->GetIterator();
    EXPECT_THROW(
        while (it->HasNext()) it->GetNext(), HInvalidArgumentException);
    list->SetValue("List", HValue(1));
    // An empty value ends the search. The three entries are the banner and the two meetings,
    // without the removed event.
    list->SetValue("SearchText", HValue());
    EXPECT_EQ(Column(list, "Detail").size(), 3u);

    EXPECT_EQ(list->ContainsOID(b), 1);
    EXPECT_EQ(list->Contains(db.Load(b)), 1);
    EXPECT_EQ(list->Contains(nullptr), 0);
    EXPECT_EQ(list->ContainsOID(9999), 0);
    EXPECT_EQ(list->Lookup(gone), nullptr);
    EXPECT_EQ(list->Lookup(a)->GetOID(), a);
    // The collection answers for its collection interface but not as a persistent object.
    EXPECT_EQ(list->QueryType(HTYPE_COLLECTION), static_cast<HCollection*>(list));
    EXPECT_EQ(list->QueryType(HTYPE_PERSIST), nullptr);
}

// Walks the one-off tree with CanDeactivate, dropping every event after it
// was handed out, so that passed leaves holding no event may be unloaded.
void WalkDroppingEvents(HCalendarMap* cal) {
    HSpotMap& spots = cal->GetSpotMap();
    spots.SetValue("CanIterate", HValue(1));
    spots.SetValue("CanDeactivate", HValue(1));
    for (HIterator* it = spots.GetIterator(); it->HasNext();) {
        auto* w = static_cast<HCalendarWrapper*>(it->GetNext());
        // The item has to be taken from the wrapper before the next GetNext moves it on. Only the
        // event object is dropped here; the leaf can go once the walk has passed it.
        spots.UnloadItemObject(static_cast<HSpotItem*>(w->GetItem()));
    }
}

TEST_F(CalendarTest, DayListKeepsItsLeavesWhileWalksUnloadNodes) {
    const HDate day(2013, 3, 10);
    // The entries with i = 0, 120 and 240 fall on 0:00, which is why the first text expected
    // further down is "0:00".
    for (int32_t i = 0; i < 300; ++i) {
        Spot({day, HTime(i % 24, i % 60, 0)}, {day, HTime(23, 59, 0)});
    }
    ASSERT_EQ(db.Commit(0), 1);
    WalkDroppingEvents(cal);
    HCalendarCollection* list = Day(day);
    ASSERT_EQ(list->GetCount(), 300);
    HSpotMap::Node* leaf = nullptr;
    // The oid is copied out because the day list is replaced before the second lookup.
    const uint32_t first =
        static_cast<HCalendarItem*>(list->GetDayList().GetAt(list->GetDayList().GetHeadPosition()))
            ->oid;
    ASSERT_NE(cal->GetSpotMap().FindItem(day, first, &leaf), nullptr);
    // The walk would unload the listed leaves; pinned, they stay.
    WalkDroppingEvents(cal);
    // Uses the leaf pointer fetched before the walk, which is only valid because the day list
    // still pins that leaf.
    EXPECT_EQ(leaf->IsStored(), 0);
    std::vector<std::string> times = Column(list, "Time");
    EXPECT_EQ(times.size(), 300u);
    EXPECT_EQ(times.front(), "0:00");
    // Another day releases the pins.
    Day(HDate(2013, 3, 11));
    WalkDroppingEvents(cal);
    // The leaf is looked up again, since without the pin the earlier pointer may no longer be
    // valid after the walk.
    ASSERT_NE(cal->GetSpotMap().FindItem(day, first, &leaf), nullptr);
    EXPECT_EQ(leaf->IsStored(), 1);
}

// Removing one entry empties the whole day list, even though the 11:00 event remains in the tree.
// The running walk simply ends, and the day has to be requested again to see the remaining event.
TEST_F(CalendarTest, AChangeOfTheTreesDropsTheDayListAndTheWrappersItem) {
    const HDate day(2013, 3, 10);
    const uint32_t a = Spot({day, HTime(9, 0, 0)}, {day, HTime(10, 0, 0)});
    Spot({day, HTime(11, 0, 0)}, {day, HTime(12, 0, 0)});
    HCalendarCollection* list = Day(day);
    HIterator* it = list->GetIterator();
    ASSERT_TRUE(it->HasNext());
    HObject* w = it->GetNext();
    EXPECT_EQ(w->GetOID(), a);
    // The removed item is freed: neither the list nor the wrapper may
    // reach it any more.
    ASSERT_EQ(cal->RemoveEntry(DateValue(day), a), 1);
    EXPECT_EQ(w->GetOID(), 0u);
    EXPECT_TRUE(w->GetValue("Time").IsEmpty());
    EXPECT_EQ(it->HasNext(), 0);
    EXPECT_EQ(list->GetCount(), 0);
    EXPECT_EQ(Day(day)->GetCount(), 1);
}

}  // namespace
