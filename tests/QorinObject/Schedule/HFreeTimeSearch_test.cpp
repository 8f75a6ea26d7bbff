// The free-time search, booking free periods and temporary events over an
// in-memory Calendar database and personal roots. Random calendars are
// searched against a brute-force Python reference (free_time_reference.py:
// minute arrays per member and day, repeating events expanded by dateutil's
// rrule); alert files are read back from disk.

#include "QorinObject/Schedule/HFreeTimeSearch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "QorinObject/PersonalTools/HPersonalTools.h"
#include "QorinObject/Schedule/HEventEntry.h"
#include "QorinObject/Schedule/HHolidays.h"
#include "QorinObject/Schedule/HScheduleEvents.h"
#include "QorinObject/Schedule/HTemporaryEvents.h"
#include "QorinObject/Schedule/SchedulePersonalSupport.h"
#include "QorinObject/Schedule/internal/HScheduleSteps.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "system/HArgs.h"

namespace {

using schedule_steps::DateValue;
using schedule_test::kToday;

// Fills calendars with busy time, searches them for free periods and books the results.
// SearchFreeTimes leaves its periods as a flat list in the personal draft, and BookFreeTimes picks
// entries from that list by index, so a search has to come before a booking. A temporary booking
// makes candidates that name each other in "TempEvents"; ConfirmTemporaryEvent keeps one of them
// and ModifyTemporaryEvent changes them together. Alerts empties the user's directory as it reads,
// so each check sees what was written since the one before.
class FreeTimeTest : public PersonalCalendarTest {
protected:
    void SetUp() override {
        // The base setup runs first, since it provides the personal object whose facility ids are
        // set next.
        PersonalCalendarTest::SetUp();
        personal->facilities.ids = {F, F2};
    }

    // A one-off event of the members, filed without checks or notices;
    // 0 when the calendar refuses it (a facility already taken).
    uint32_t Spot(std::vector<uint32_t> users, std::vector<uint32_t> facilities,
                  const HDateTime& start, const HDateTime& end) {
        // Two keys, start and end, describe a one-off event; Regular passes six for a repeating
        // one. Their order carries the meaning.
        HArgs keys;
        keys.Add(HValue(start));
        keys.Add(HValue(end));
        return Add(users, facilities, keys);
    }
    uint32_t Regular(std::vector<uint32_t> users, const HDate& from, const HDate& to,
                     const HTime& start, const HTime& end, const char* kind, int32_t day) {
        // Key order: first and last date, daily start and end time, the kind of rule, then its
        // day, where 1 is used for Monday.
        HArgs keys;
        keys.Add(DateValue(from));
        keys.Add(DateValue(to));
        keys.Add(HValue(start));
        keys.Add(HValue(end));
        keys.Add(HValue(kind));
        keys.Add(HValue(day));
        return Add(users, {}, keys);
    }
    uint32_t Add(std::vector<uint32_t> users, std::vector<uint32_t> facilities, HArgs& keys) {
        // A refusal becomes 0 instead of ending the test. The random test relies on this: facility
        // events that collide are skipped there and kept out of the reference input.
        try {
            return AddCalendarEvent(false, &keys, "Busy", "", "", false, users.data(),
                                    static_cast<int32_t>(users.size()), facilities.data(),
                                    static_cast<int32_t>(facilities.size()), nullptr, false,
                                    false, 0, false, false, nullptr);
        } catch (const HServerException&) {
            return 0;
        }
    }
    static FreeTimeSearch Search(const HDate& first, const HDate& last, std::vector<uint32_t> users) {
        // Fields not set here keep their defaults, and tests build on them: the day runs from hour
        // 0 to 24 unless a test narrows it.
        FreeTimeSearch s;
        s.first = first;
        s.last = last;
        s.users = users;
        return s;
    }
    HVector* FreeTimes() {
        // The chain expects the draft's "Calendar" object to exist, so call this after a search.
        return AsVector(GetPersonalDraft()->GetObject("Calendar")->GetObject("FreeTimes"));
    }
    // The listed periods as "facility/YYYY-MM-DD/h:mm-h:mm", space first.
    std::string Listed() {
        HVector* list = FreeTimes();
        std::string out;
        // Each period takes four values: facility id, date, start and end. The i + 3 bound leaves
        // out an incomplete last group, and a missing list gives empty text.
        for (int32_t i = 0; list != nullptr && i + 3 < list->GetCount(); i += 4) {
            const HDate d = list->GetAt(i + 1).GetDate();
            const HTime s = list->GetAt(i + 2).GetTime();
            const HTime e = list->GetAt(i + 3).GetTime();
            char text[80];
            std::snprintf(text, sizeof text, " %u/%04d-%02d-%02d/%d:%02d-%d:%02d",
                          list->GetAt(i).GetDWord(), d.year, d.month, d.day, s.hour, s.minute,
                          e.hour, e.minute);
            out += text;
        }
        return out;
    }
    // Builds the text Listed should return, such as " 0/2031-06-02/9:00-10:00". Id 0 is what the
    // list holds when the search doesn't go through facilities one by one.
    std::string Day(const char* date, std::vector<const char*> periods, uint32_t id = 0) {
        std::string out;
        for (const char* p : periods) out += " " + std::to_string(id) + "/" + date + "/" + p;
        return out;
    }
    HCollection* EventList() {
        return RequireCollection(AsTarget(GetCalendarRoot())->GetRelationOfKind("EventList", 2));
    }
    HObject* EventObject(uint32_t id) { return EventList()->Lookup(id); }
    std::vector<uint32_t> TempEvents(uint32_t id) {
        std::vector<uint32_t> ids;
        // An event without the list gives an empty vector, but the event itself must exist.
        HVector* list = AsVector(EventObject(id)->GetObject("TempEvents"));
        for (int32_t i = 0; list != nullptr && i < list->GetCount(); ++i) {
            ids.push_back(list->GetAt(i).GetDWord());
        }
        return ids;
    }
    // The alert files of the user that begin with the kind, written since
    // the last call (the user's files are removed once read).
    std::vector<std::string> Alerts(uint32_t user, const std::string& kind) {
        // Commit comes first so that pending alerts are on disk before the directory is read.
        GetAlertManager().Commit();
        std::vector<std::string> out;
        for (const std::string& name : Files(user)) {
            if (name.rfind(kind + "-", 0) == 0) out.push_back(name);
        }
        std::error_code ec;
        // The whole directory goes, not just the files of the kind asked for. Asking for "ee"
        // therefore also discards an "ex" alert of the same user, so check one kind per step.
        std::filesystem::remove_all(Dir(user), ec);
        return out;
    }
    std::string AlertOf(const std::string& kind, uint32_t id) {
        return kind + "-Calendar-" + std::to_string(id) + ".msg";
    }
    HDate FirstDate() {
        // Booking and changing events leave the date to show in the request arguments; an empty
        // date means none was left.
        HProperty* first = GetCGIArgs().Find("FirstDate", nullptr);
        return first == nullptr ? HDate() : first->value.GetDate();
    }

    uint32_t F2 = 9101;
};

// Monday 2 June 2031; the 1st is a Sunday and today.
const HDate kMonday(2031, 6, 2);

TEST_F(FreeTimeTest, PeriodsAroundAnEventWithAndWithoutAMargin) {
    Spot({B}, {}, HDateTime(kMonday, HTime(10, 0, 0)), HDateTime(kMonday, HTime(11, 0, 0)));
    FreeTimeSearch s = Search(kMonday, kMonday, {B});
    s.startHour = 9;
    s.endHour = 18;
    s.unit = 30;
    s.duration = 60;
    // The hour before the event gives one period and 11:00 to 18:00 gives seven. Periods follow
    // each other without overlap.
    EXPECT_EQ(SearchFreeTimes(s), 8);
    EXPECT_EQ(Listed(), Day("2031-06-02", {"9:00-10:00", "11:00-12:00", "12:00-13:00",
                                           "13:00-14:00", "14:00-15:00", "15:00-16:00",
                                           "16:00-17:00", "17:00-18:00"}));
    // The margin makes 9:45 to 11:15 busy, which in 30-minute slots blocks 9:30 to 11:30. The half
    // hour from 9:00 is too short for a period, and so is the one left after 17:30, so six remain.
    s.margin = 15;
    EXPECT_EQ(SearchFreeTimes(s), 6);
    EXPECT_EQ(Listed(), Day("2031-06-02", {"11:30-12:30", "12:30-13:30", "13:30-14:30",
                                           "14:30-15:30", "15:30-16:30", "16:30-17:30"}));
}

TEST_F(FreeTimeTest, MidnightMarginsDayModesAndLimits) {
    // An event of the day before ending at 23:45 with a 30-minute margin
    // takes the first date's 0:00-0:15.
    const HDate sunday(2031, 6, 1);
    Spot({C}, {}, HDateTime(sunday, HTime(23, 0, 0)), HDateTime(sunday, HTime(23, 45, 0)));
    FreeTimeSearch s = Search(kMonday, kMonday, {C});
    s.unit = 15;
    s.duration = 15;
    s.margin = 30;
    s.limit = 2;
    EXPECT_EQ(SearchFreeTimes(s), 2);
    EXPECT_EQ(Listed(), Day("2031-06-02", {"0:15-0:30", "0:30-0:45"}));
    // End hour 24: the last period ends at 24:00.
    s.startHour = 23;
    // Limit 0 means no limit here; the single result comes from the one hour between 23:00 and
    // 24:00.
    s.limit = 0;
    s.duration = 60;
    EXPECT_EQ(SearchFreeTimes(s), 1);
    EXPECT_EQ(Listed(), Day("2031-06-02", {"23:00-24:00"}));

    const HDate saturday(2031, 6, 7);
    // A fresh search drops the unit, margin and limit set above.
    s = Search(saturday, saturday, {C});
    s.startHour = 9;
    s.endHour = 12;
    s.dayMode = 0;
    // Mode 0 takes working days alone, so a Saturday gives nothing. The list is emptied too,
    // leaving no periods from the search before.
    EXPECT_EQ(SearchFreeTimes(s), 0);
    EXPECT_EQ(Listed(), "");
    s.dayMode = 2;
    EXPECT_EQ(SearchFreeTimes(s), 3);
    // A holiday is no working day; a working day is none in mode 2.
    AddHoliday(HDate(2031, 6, 4), "Holiday");
    s = Search(kMonday, HDate(2031, 6, 8), {C});
    s.startHour = 9;
    s.endHour = 10;
    // From Monday to Sunday, mode 2 finds the holiday on Wednesday the 4th and the weekend of the
    // 7th and 8th.
    s.dayMode = 2;
    SearchFreeTimes(s);
    EXPECT_EQ(Listed(), Day("2031-06-04", {"9:00-10:00"}) + Day("2031-06-07", {"9:00-10:00"}) +
                            Day("2031-06-08", {"9:00-10:00"}));
    s.dayMode = 0;
    // Working days are the 2nd, 3rd, 5th and 6th, as the 4th is a holiday; the limit of 3 cuts off
    // the 6th.
    s.limit = 3;
    EXPECT_EQ(SearchFreeTimes(s), 3);
    EXPECT_EQ(Listed(), Day("2031-06-02", {"9:00-10:00"}) + Day("2031-06-03", {"9:00-10:00"}) +
                            Day("2031-06-05", {"9:00-10:00"}));
}

TEST_F(FreeTimeTest, AnyOneFacilityListsEachFacilityInTurn) {
    // F is taken 9-10 on Monday; F2 the whole of Monday.
    Spot({}, {F}, HDateTime(kMonday, HTime(9, 0, 0)), HDateTime(kMonday, HTime(10, 0, 0)));
    // Ending at 23:55 still blocks the last hour, because a slot that is partly taken counts as
    // busy.
    Spot({}, {F2}, HDateTime(kMonday, HTime(0, 0, 0)), HDateTime(kMonday, HTime(23, 55, 0)));
    FreeTimeSearch s = Search(kMonday, kMonday, {B});
    s.startHour = 9;
    s.endHour = 12;
    s.unit = 60;
    s.duration = 60;
    s.limit = 10;
    // F2 is listed first although it has no free hour, so the search has to move on to F. The mode
    // is matched without regard to case: "SOR" here and "sor" below.
    s.facilities = {F2, F};
    s.facilityMode = "SOR";
    EXPECT_EQ(SearchFreeTimes(s), 2) << "a facility never free adds none";
    EXPECT_EQ(Listed(), Day("2031-06-02", {"10:00-11:00", "11:00-12:00"}, F));
    s.facilities = {F, F2};
    // Outside "sor" mode the facilities must be free at the same time, and F2 blocks all of
    // Monday. With F alone the same mode finds two periods, listed under id 0.
    s.facilityMode = "all";
    EXPECT_EQ(SearchFreeTimes(s), 0);
    s.facilities = {F};
    EXPECT_EQ(SearchFreeTimes(s), 2);
    EXPECT_EQ(Listed(), Day("2031-06-02", {"10:00-11:00", "11:00-12:00"}));
    // Two days: the periods of the first facility come first.
    s.facilities = {F, F2};
    s.facilityMode = "sor";
    s.last = HDate(2031, 6, 3);
    // F gives two periods on Monday and three on Tuesday, F2 three on Tuesday: 5 + 3 = 8, which is
    // below the limit of 10.
    EXPECT_EQ(SearchFreeTimes(s), 8);
    const std::string withF = Day("2031-06-02", {"10:00-11:00", "11:00-12:00"}, F) +
                              Day("2031-06-03", {"9:00-10:00", "10:00-11:00", "11:00-12:00"}, F);
    EXPECT_EQ(Listed(),
              withF + Day("2031-06-03", {"9:00-10:00", "10:00-11:00", "11:00-12:00"}, F2));
    // Limit 0 in "sor" mode ends the search after the first facility.
    s.limit = 0;
    EXPECT_EQ(SearchFreeTimes(s), 5);
    EXPECT_EQ(Listed(), withF);
}

TEST_F(FreeTimeTest, ParametersThatWouldLeaveTheGridAreRefused) {
    FreeTimeSearch s = Search(kMonday, kMonday, {B});
    // Each case breaks one field of a valid search. The 367 days count both end dates, from 2 June
    // 2031 to 2 June 2032, with 29 February 2032 between them. Unit 7 doesn't divide an hour, and
    // 120 is longer than one.
    struct Case {
        const char* what;
        void (*change)(FreeTimeSearch&);
        int32_t code;
    } cases[] = {
        {"no members", [](FreeTimeSearch& x) { x.users.clear(); }, 14309},
        {"end not after start", [](FreeTimeSearch& x) { x.startHour = 10, x.endHour = 10; }, 10406},
        {"end past midnight", [](FreeTimeSearch& x) { x.endHour = 25; }, 10406},
        {"negative start", [](FreeTimeSearch& x) { x.startHour = -1; }, 10406},
        {"unit 0", [](FreeTimeSearch& x) { x.unit = 0; }, 10401},
        {"unit 7", [](FreeTimeSearch& x) { x.unit = 7; }, 10401},
        {"unit 120", [](FreeTimeSearch& x) { x.unit = 120; }, 10401},
        {"367 days", [](FreeTimeSearch& x) { x.last = HDate(2032, 6, 2); }, 10401},
        {"last before first", [](FreeTimeSearch& x) { x.last = HDate(2031, 6, 1); }, 10401},
        {"no date", [](FreeTimeSearch& x) { x.first = HDate(); }, 10401},
        {"margin over a day", [](FreeTimeSearch& x) { x.margin = 24 * 60 + 1; }, 10401},
    };
    for (const Case& c : cases) {
        // Works on a copy, so one case's bad value doesn't reach the next.
        FreeTimeSearch bad = s;
        c.change(bad);
        EXPECT_EQ(CodeOf([&] { SearchFreeTimes(bad); }), c.code) << c.what;
    }
    // The limits themselves pass; a unit of 20 minutes is a divisor too.
    s.last = HDate(2032, 5, 31);
    // Exactly one day of margin passes, where one minute more was refused above.
    s.margin = 24 * 60;
    s.unit = 20;
    s.limit = 1;
    EXPECT_EQ(SearchFreeTimes(s), 1);
    // A duration below one slot takes one.
    s.duration = 0;
    s.last = s.first;
    s.margin = 0;
    s.limit = 0;
    // Duration 0 counts as one 20-minute slot, and 24 hours hold 24 * 3 = 72 of them.
    EXPECT_EQ(SearchFreeTimes(s), 72);
}

TEST_F(FreeTimeTest, WidenSlotRangeStaysInsideTheGrid) {
    // The first four numbers go in, the last three are what must come out. Lengths are in slots,
    // margins in minutes.
    struct Case {
        int32_t hour, minute, length, margin;
        int32_t wantHour, wantMinute, wantLength;
    } cases[] = {
        {10, 0, 2, 15, 9, 30, 4},   // one slot each side
        {10, 10, 2, 0, 10, 30, 2},  // the minute rounds up to the next slot
        {8, 0, 2, 30, 9, 0, 3},     // before the grid: starts at 0, one side only
        {9, 0, 2, 60, 9, 0, 4},     // the overhang is cut from the length
        {19, 30, 2, 30, 19, 0, 2},  // cut at the grid's end (9:00 + 11 h)
    };
    for (const Case& c : cases) {
        int32_t hour = c.hour, minute = c.minute, length = c.length;
        // The grid starts at 9:00 with 2 slots an hour, 22 in all, each 30 minutes long, so it
        // ends at 20:00. The hour is returned; minute and length are changed in place. First row:
        // a margin of 15 rounds up to one slot, so 10:00 with 2 slots becomes 9:30 with 4. Last
        // row: 19:30 widens to 19:00, and just 2 slots are left before 20:00.
        EXPECT_EQ(WidenSlotRange(9, c.margin, 2, 22, 30, hour, minute, length), c.wantHour);
        EXPECT_EQ(minute, c.wantMinute) << c.hour << ":" << c.minute;
        EXPECT_EQ(length, c.wantLength) << c.hour << ":" << c.minute;
    }
}

// Random calendars of three users and two facilities over two weeks, with
// one-off events (some over midnight) and repeating ones, and two
// holidays; every search is compared with the Python reference.
TEST_F(FreeTimeTest, RandomCalendarsAgreeWithTheBruteForceReference) {
    // The expected results come from the Python script in the source tree, so both Python with
    // dateutil and the source directory are needed.
    REQUIRE_COMPONENT(test_components::HavePython("dateutil") && !SourceDir().empty(),
                      "python3-dateutil");
    // The fixed seed gives the same calendars on each run with the same standard library, so a
    // failing search can be repeated.
    std::mt19937 random(20310602);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    std::ostringstream input;
    for (const HDate& h : {HDate(2031, 6, 4), HDate(2031, 6, 11)}) {
        AddHoliday(h, "Holiday");
        // Whatever goes into the calendar is also written to the input text; the two must describe
        // the same data or the comparison means nothing.
        input << "holiday " << h.year << " " << int(h.month) << " " << int(h.day) << "\n";
    }
    auto dateText = [](const HDate& d) {
        return std::to_string(d.year) + " " + std::to_string(d.month) + " " +
               std::to_string(d.day);
    };
    const std::vector<uint32_t> users = {A, B, C};
    const std::vector<uint32_t> facilities = {F, F2};
    auto spots = [&](uint32_t member, bool facility, int count) {
        for (int i = 0; i < count; ++i) {
            // Days run from the 1st to the 16th, one beyond the searched 2nd to 15th on either
            // side, so events can reach in over the edges.
            HDate day(2031, 6, pick(1, 16));
            const int start = pick(0, 287) * 5;
            int end = start + pick(1, 48) * 5;
            // No event may end exactly at midnight: a start at 1435 plus 5 minutes gives 1440 and
            // is moved to 1445, which is 0:05 on the next day.
            if (end % 1440 == 0) end += 5;
            HDate endDay = day;
            if (end >= 1440) endDay.NextDay();
            const HDateTime s(day, HTime(start / 60, start % 60, 0));
            // Minutes past 1440 wrap into the next day, matching endDay: 1445 % 1440 = 5 gives
            // 0:05.
            const HDateTime e(endDay, HTime(end % 1440 / 60, end % 60, 0));
            const uint32_t id = facility ? Spot({}, {member}, s, e) : Spot({member}, {}, s, e);
            // A refused event isn't in the calendar, so the reference must not hear of it either.
            if (id == 0) continue;
            input << "spot " << member << " " << dateText(day) << " " << start / 60 << " "
                  << start % 60 << " " << dateText(endDay) << " " << end % 1440 / 60 << " "
                  << end % 60 << "\n";
        }
    };
    for (uint32_t u : users) {
        spots(u, false, 14);
        const char* kinds[] = {"day", "week", "weekday"};
        const char* kind = kinds[pick(0, 2)];
        HDate from(2031, 6, 2);  // a Monday: every rule matches it
        const int weekday = 1;
        const HDate to(2031, 6, pick(9, 20));
        // Starts lie between 7:00 and 16:40 and lengths go up to two hours, so a repeating event
        // ends by 18:40 and doesn't cross midnight.
        const int start = pick(84, 200) * 5;
        const int end = start + pick(1, 24) * 5;
        Regular({u}, from, to, HTime(start / 60, start % 60, 0), HTime(end / 60, end % 60, 0),
                kind, weekday);
        input << "regular " << u << " " << kind << " " << weekday << " " << dateText(from) << " "
              << dateText(to) << " " << start / 60 << " " << start % 60 << " " << end / 60
              << " " << end % 60 << "\n";
    }
    for (uint32_t f : facilities) spots(f, true, 20);

    const std::string list = std::to_string(A) + "," + std::to_string(B) + "," +
                             std::to_string(C);
    const std::string facilityList = std::to_string(F) + "," + std::to_string(F2);
    std::vector<FreeTimeSearch> searches;
    int index = 0;
    // Five units, three margins, two day modes and two exclusion settings make the 60 searches
    // counted at the end.
    for (int unit : {5, 10, 15, 30, 60}) {
        for (int margin : {0, 15, 60}) {
            for (int mode : {0, 2}) {
                for (int exclusion : {0, 1}) {
                    FreeTimeSearch s = Search(kMonday, HDate(2031, 6, 15), users);
                    s.unit = unit;
                    s.margin = margin;
                    s.dayMode = mode;
                    s.exclusion = exclusion != 0;
                    // These hours are set even when the exclusion is off, and the input line below
                    // repeats them as "12 13", so change both together.
                    s.exclusionStart = 12;
                    s.exclusionEnd = 13;
                    // The index moves in step with the innermost loop: hours 8 to 20 go with no
                    // exclusion, 0 to 24 with the exclusion on.
                    s.startHour = index % 2 == 0 ? 8 : 0;
                    s.endHour = index % 2 == 0 ? 20 : 24;
                    // Takes one, two or three times the larger of the unit and 30 minutes: unit 5
                    // gives 30, 60 or 90, and unit 60 gives 60, 120 or 180. Each is a whole number
                    // of slots.
                    s.duration = std::max(unit, 30) * (1 + index % 3);
                    // One search in five, starting with index 4, is cut off at 7 periods.
                    s.limit = index % 5 == 4 ? 7 : 0;
                    // 0 tries the facilities one after another, 1 needs them all at once and 2
                    // searches without any.
                    const int facilityMode = index % 3;
                    if (facilityMode != 2) s.facilities = facilities;
                    s.facilityMode = facilityMode == 0 ? "sor" : "";
                    // The fields stand in the order the script reads them, with "-" for no
                    // facilities. The name s0, s1 and so on comes back at the start of its result
                    // line.
                    input << "search s" << index << " " << dateText(s.first) << " "
                          << dateText(s.last) << " " << mode << " " << s.startHour << " "
                          << s.endHour << " " << unit << " " << s.duration << " " << list << " "
                          << (facilityMode != 2 ? facilityList : "-") << " " << s.limit << " "
                          << margin << " " << exclusion << " 12 13 "
                          << (facilityMode == 0 ? 1 : 0) << "\n";
                    searches.push_back(s);
                    ++index;
                }
            }
        }
    }
    const std::string file = root_ + "/free_time_input.txt";
    std::ofstream(file) << input.str();
    std::istringstream expected(RunCommand("python3 '" + SourceDir() +
                                           "/tests/QorinObject/Schedule/free_time_reference.py' '" +
                                           file + "'"));
    int compared = 0, periods = 0;
    for (size_t i = 0; i < searches.size(); ++i) {
        std::string line;
        ASSERT_TRUE(static_cast<bool>(std::getline(expected, line))) << i;
        // Each search replaces the list, so it's compared before the next one runs. The script
        // answers one line per search, in input order.
        SearchFreeTimes(searches[i]);
        EXPECT_EQ("s" + std::to_string(i) + ":" + Listed(), line) << "search " << i;
        periods += FreeTimes()->GetCount() / 4;
        ++compared;
    }
    EXPECT_EQ(compared, 60);
    // Guards against a comparison that passes because both sides found next to nothing.
    EXPECT_GT(periods, 100) << "the calendars leave free time to find";
}

// --- Booking -------------------------------------------------------------------

TEST_F(FreeTimeTest, BookingChecksThePickedEntriesFirst) {
    FreeTimeSearch s = Search(kMonday, kMonday, {B, C});
    s.startHour = 9;
    s.endHour = 13;
    s.unit = 60;
    s.duration = 60;
    ASSERT_EQ(SearchFreeTimes(s), 4);
    const uint32_t users[] = {B, C};
    const uint32_t lastBefore = db.GetLastOID();
    // The search left entries 0 to 3. Refused are an empty pick, indexes past the end, with 4 just
    // one beyond it, and a negative one. In {0, 4} the first entry is valid, so this pick shows
    // that the whole selection is checked before anything is added.
    const std::vector<std::vector<int32_t>> refused = {{}, {7}, {4}, {-1}, {0, 4}};
    for (const std::vector<int32_t>& picked : refused) {
        EXPECT_EQ(CodeOf([&] {
                      BookFreeTimes(picked.data(), static_cast<int32_t>(picked.size()), "Meet",
                                    "", "", false, false, users, 2, nullptr, 0, false);
                  }),
                  14314)
            << picked.size();
    }
    EXPECT_EQ(db.GetLastOID(), lastBefore) << "nothing was added";

    // A normal booking: every event alerts its members.
    const int32_t picked[] = {0, 2};
    const uint32_t first = BookFreeTimes(picked, 2, "Meet", "", "", false, false, users, 2,
                                         nullptr, 0, false);
    EXPECT_EQ(FirstDate(), kMonday);
    HObject* event = FindCalendarEvent(map, DateValue(kMonday), first);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->GetValue("SetTime").GetDateTime(), HDateTime(kMonday, HTime(9, 0, 0)));
    EXPECT_EQ(event->GetValue("Temporary").GetInt(), 0);
    EXPECT_EQ(Alerts(B, "ee").size(), 2u);
    EXPECT_EQ(Alerts(C, "ee").size(), 2u);
}

TEST_F(FreeTimeTest, TemporaryCandidatesAreMarkedAndConfirmingOneRemovesTheOthers) {
    FreeTimeSearch s = Search(kMonday, HDate(2031, 6, 3), {B, C});
    s.startHour = 9;
    s.endHour = 12;
    s.unit = 30;
    s.duration = 60;
    s.facilities = {F, F2};
    s.facilityMode = "sor";
    // A real limit is needed here, since 0 would end a "sor" search after the first facility.
    // Three periods on each of two days for two facilities make 12.
    s.limit = 100;
    ASSERT_EQ(SearchFreeTimes(s), 12);
    const uint32_t users[] = {B, C};
    const uint32_t facilities[] = {F, F2};
    // Entries 1 (F, Monday 10-11), 4 (F, Tuesday 10-11), 7 (F2, Monday 10-11).
    const int32_t picked[] = {1, 4, 7};
    const uint32_t first =
        BookFreeTimes(picked, 3, "Meet", "Plan", "", false, true, users, 2, facilities, 2, true);
    // Each candidate carries the same list of ids, its own included, so the group can be reached
    // from any member. The booked event returned is the first in it.
    const std::vector<uint32_t> ids = TempEvents(first);
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0], first);
    const HDate dates[] = {kMonday, HDate(2031, 6, 3), kMonday};
    const uint32_t rooms[] = {F, F, F2};
    for (size_t i = 0; i < 3; ++i) {
        HObject* candidate = EventObject(ids[i]);
        EXPECT_EQ(candidate->GetValue("Temporary").GetInt(), 1);
        EXPECT_EQ(candidate->GetValue("Date").GetDate(), dates[i]);
        EXPECT_STREQ(candidate->GetValue("SearchType").GetText(), "sor");
        EXPECT_EQ(TempEvents(ids[i]), ids);
        HVector* booked = AsVector(candidate->GetObject("Facilities"));
        ASSERT_EQ(booked->GetCount(), 1);
        EXPECT_EQ(booked->GetAt(0).GetDWord(), rooms[i]) << "one facility of the entry";
    }
    EXPECT_EQ(FirstDate(), kMonday);
    EXPECT_EQ(Alerts(B, "ee"), std::vector<std::string>{AlertOf("ee", first)}) << "first only";
    std::vector<HObject*> collected;
    CollectTemporaryEvents(EventObject(ids[0]), collected, true);
    ASSERT_EQ(collected.size(), 3u);
    // The candidates come back in reverse order of the list.
    EXPECT_EQ(collected[0]->GetOID(), ids[2]);
    EXPECT_EQ(collected[2]->GetOID(), ids[0]);
    // Changing a candidate the ordinary way is refused.
    EXPECT_EQ(CodeOf([&] {
                  ModifySpotEvent(kMonday, first, HDateTime(kMonday, HTime(10, 0, 0)),
                                  HDateTime(kMonday, HTime(11, 0, 0)), "x", "", "", false, users,
                                  2, nullptr, 0, nullptr, 0);
              }),
              14315);

    GetAlertManager().Reset();
    // The kept candidate on the 3rd is still ahead at this time, which is why its members are told
    // below.
    HSetCurrentTime(kToday + 3600);
    ConfirmTemporaryEvent(ids[1], true);
    EXPECT_EQ(FindCalendarEventAnyDate(map, ids[0]), nullptr);
    EXPECT_EQ(FindCalendarEventAnyDate(map, ids[2]), nullptr);
    // The candidates not chosen leave both the calendar map and the event list.
    EXPECT_EQ(EventList()->Lookup(ids[0]), nullptr);
    HObject* kept = EventObject(ids[1]);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->GetValue("Temporary").GetInt(), 0);
    EXPECT_EQ(kept->GetObject("TempEvents"), nullptr);
    EXPECT_EQ(kept->GetValue("Version").Compare(kept->GetValue("MTime")), 0);
    EXPECT_EQ(kept->GetValue("MID").GetDWord(), D);
    EXPECT_EQ(Alerts(B, "ex"), std::vector<std::string>{AlertOf("ex", ids[1])});
    EXPECT_EQ(Alerts(C, "ex"), std::vector<std::string>{AlertOf("ex", ids[1])});
    // A confirmed event is no longer temporary and answers 14317; a removed one can't be found and
    // answers 501.
    EXPECT_EQ(CodeOf([&] { ConfirmTemporaryEvent(ids[1], true); }), 14317);
    EXPECT_EQ(CodeOf([&] { ConfirmTemporaryEvent(ids[0], true); }), 501);
}

TEST_F(FreeTimeTest, ConfirmingPastCandidatesTellsNobody) {
    FreeTimeSearch s = Search(kMonday, kMonday, {B});
    s.startHour = 9;
    s.endHour = 11;
    s.unit = 60;
    s.duration = 60;
    ASSERT_EQ(SearchFreeTimes(s), 2);
    const uint32_t users[] = {B};
    const int32_t picked[] = {0, 1};
    const uint32_t first =
        BookFreeTimes(picked, 2, "Meet", "", "", false, true, users, 1, nullptr, 0, false);
    const std::vector<uint32_t> ids = TempEvents(first);
    ASSERT_EQ(ids.size(), 2u);
    GetAlertManager().Reset();
    // By July both candidates on 2 June are past. Confirming still clears the mark and removes the
    // other candidate; just the notice is left out.
    HSetCurrentTime(HDateTime(2031, 7, 1, 9, 0, 0).GetTimeT());
    ConfirmTemporaryEvent(first, true);
    EXPECT_TRUE(Alerts(B, "ex").empty());
    EXPECT_EQ(EventObject(first)->GetValue("Temporary").GetInt(), 0);
    EXPECT_EQ(EventList()->Lookup(ids[1]), nullptr);
}

TEST_F(FreeTimeTest, ChangingATemporaryEventChangesEveryCandidate) {
    FreeTimeSearch s = Search(kMonday, HDate(2031, 6, 4), {B});
    s.startHour = 9;
    s.endHour = 10;
    s.unit = 60;
    s.duration = 60;
    ASSERT_EQ(SearchFreeTimes(s), 3);
    const uint32_t users[] = {B};
    const int32_t picked[] = {0, 1, 2};
    const uint32_t first =
        BookFreeTimes(picked, 3, "Meet", "", "", false, true, users, 1, nullptr, 0, false);
    const std::vector<uint32_t> ids = TempEvents(first);
    GetAlertManager().Reset();
    // Booking left its own "FirstDate" behind. Clearing it makes sure that the date checked
    // further down comes from the change.
    GetCGIArgs().RemoveAll();
    // The clock is read before and after the call, so the new version must lie between the two
    // readings even if a second passes.
    const int32_t before = HGetCurrentTime();
    // The change goes in through the second candidate, and its id comes back, yet all three are
    // rewritten. The partner text is split at the line break into two entries.
    EXPECT_EQ(ModifyTemporaryEvent(HDate(2031, 6, 3), ids[1], "Review", "Plan", "memo", false, 42,
                                   "Partner A\r\nPartner B"),
              ids[1]);
    const int32_t after = HGetCurrentTime();
    for (uint32_t id : ids) {
        HObject* c = EventObject(id);
        EXPECT_STREQ(c->GetValue("Event").GetText(), "Review");
        EXPECT_STREQ(c->GetValue("Memo").GetText(), "memo");
        EXPECT_EQ(c->GetValue("CompanyID").GetInt(), 42);
        EXPECT_EQ(c->GetValue("Version").GetType(), HValue::TYPE_TIMESTAMP);
        EXPECT_GE(c->GetValue("Version").GetInt(), before);
        EXPECT_LE(c->GetValue("Version").GetInt(), after);
        EXPECT_EQ(AsVector(c->GetObject("Partners"))->GetCount(), 2);
        EXPECT_EQ(c->GetValue("MID").GetDWord(), D);
    }
    // The date to show is the one passed in, not that of the first candidate.
    EXPECT_EQ(FirstDate(), HDate(2031, 6, 3));
    // Only the first candidate from today on is told of, by one notice.
    EXPECT_EQ(Alerts(B, "em"), std::vector<std::string>{AlertOf("em", ids[0])});

    // A candidate gone from the calendar is skipped: the next is told.
    GetAlertManager().Reset();
    // Takes the event out of the calendar map alone. Its id still stands in the other candidates'
    // lists, so the search for whom to tell meets it and has to move on.
    RequireMap(map)->RemoveEntry(DateValue(kMonday), ids[0]);
    ModifyTemporaryEvent(HDate(2031, 6, 3), ids[1], "Review", "", "", false, 0, nullptr);
    EXPECT_EQ(Alerts(B, "em"), std::vector<std::string>{AlertOf("em", ids[1])});
    for (size_t i = 1; i < 3; ++i) {
        // Company id 0 clears the 42 stored before, while a null partner text leaves the stored
        // partners alone.
        EXPECT_TRUE(EventObject(ids[i])->GetValue("CompanyID").IsEmpty());
        EXPECT_EQ(AsVector(EventObject(ids[i])->GetObject("Partners"))->GetCount(), 2)
            << "kept without a partners text";
    }

    // Every candidate in the past: all change, nobody is told.
    GetAlertManager().Reset();
    // From July all candidates are past: the text still changes, without a notice.
    HSetCurrentTime(HDateTime(2031, 7, 1, 9, 0, 0).GetTimeT());
    ModifyTemporaryEvent(HDate(2031, 6, 4), ids[2], "Late", "", "", false, 0, nullptr);
    EXPECT_STREQ(EventObject(ids[1])->GetValue("Event").GetText(), "Late");
    EXPECT_STREQ(EventObject(ids[2])->GetValue("Event").GetText(), "Late");
    EXPECT_TRUE(Alerts(B, "em").empty());

    // Not temporary, or not there.
    const uint32_t plain = Spot({B}, {}, HDateTime(kMonday, HTime(15, 0, 0)),
                                HDateTime(kMonday, HTime(16, 0, 0)));
    EXPECT_EQ(CodeOf([&] {
                  ModifyTemporaryEvent(kMonday, plain, "x", "", "", false, 0, nullptr);
              }),
              14317);
    EXPECT_EQ(CodeOf([&] {
                  // The event exists, but not on the 9th. It's looked up by date and id together,
                  // so this counts as not found and differs from the 14317 above.
                  ModifyTemporaryEvent(HDate(2031, 6, 9), plain, "x", "", "", false, 0, nullptr);
              }),
              501);
}

}  // namespace
