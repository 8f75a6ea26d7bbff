/*
 * Pins the behaviour of HDate, HTime and HDateTime together with the free time functions. A table
 * of precomputed rows drives every single-step method over a wide span of years, and the
 * hand-written tests then cover what a table of valid dates can't show: invalid input, refused
 * steps and the 32-bit limits. Steps change their object in place and return 1 or 0, so the tests
 * check both the result code and the date left behind. The stamp tests depend on the time zone of
 * the process, and the shifted clock is global state that its test must put back.
 */
#include "VESKTools/HDate.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

struct Ymd {
    int y, m, d;
};

// One row holds a start date and the expected outcome of each step from it. The same target
// weekday is used in both directions, for nextWeekday and prevWeekday.
struct StepCase {
    Ymd date;
    int weekday;
    int daysInMonth;
    Ymd next, prev, nextMonth, prevMonth;
    int target;
    Ymd nextWeekday, prevWeekday;
};

// The rows are initialised by position, so the field order of StepCase has to match the order in
// the included data. Swapping weekday and daysInMonth, for example, would still compile, as both
// are int.
const StepCase kSteps[] = {
#include "VESKTools/data/date_steps.inc"
};

HDate D(const Ymd& x) { return HDate(x.y, x.m, x.d); }

::testing::AssertionResult Same(const HDate& got, const Ymd& want) {
    // Compares the fields directly instead of calling Compare, which keeps the step tests
    // independent of it and works for invalid dates such as April 31 too.
    if (got.year == want.y && got.month == want.m && got.day == want.d) {
        return ::testing::AssertionSuccess();
    }
    // Month and day are byte-sized, so without the casts to int the stream would print them as
    // characters.
    return ::testing::AssertionFailure()
           << "got " << got.year << "-" << int(got.month) << "-" << int(got.day) << ", want "
           << want.y << "-" << want.m << "-" << want.d;
}

// Every step against Python's datetime/calendar, over years 1 to 9999
// (leap centuries, the 1970/2038 boundaries of a 32-bit clock included).
TEST(HDateTest, StepsAgreeWithPythonCalendar) {
    for (const StepCase& c : kSteps) {
        SCOPED_TRACE(::testing::Message() << c.date.y << "-" << c.date.m << "-" << c.date.d);
        const HDate start = D(c.date);
        EXPECT_TRUE(start.IsValid());
        EXPECT_EQ(start.GetWeekday(), c.weekday);
        EXPECT_EQ(start.GetDaysInMonth(), c.daysInMonth);
        EXPECT_EQ(HGetDaysInMonth(c.date.y, c.date.m), c.daysInMonth);
        // Each step works on a fresh copy, because a step overwrites the date and the next check
        // must begin from the same start.
        HDate d = start;
        EXPECT_EQ(d.NextDay(), 1);
        EXPECT_TRUE(Same(d, c.next));
        d = start;
        EXPECT_EQ(d.PrevDay(), 1);
        EXPECT_TRUE(Same(d, c.prev));
        d = start;
        EXPECT_EQ(d.NextMonth(0), 1);
        EXPECT_TRUE(Same(d, c.nextMonth));
        d = start;
        EXPECT_EQ(d.PrevMonth(0), 1);
        EXPECT_TRUE(Same(d, c.prevMonth));
        d = start;
        EXPECT_EQ(d.NextWeekday(c.target), 1);
        EXPECT_TRUE(Same(d, c.nextWeekday));
        d = start;
        EXPECT_EQ(d.PrevWeekday(c.target), 1);
        EXPECT_TRUE(Same(d, c.prevWeekday));
    }
}

TEST(HDateTest, Validity) {
    // 2000 is divisible by 400 and so has a February 29; 1900 is divisible by 100 but not by 400
    // and has none.
    EXPECT_TRUE(HDate(2024, 2, 29).IsValid());
    EXPECT_TRUE(HDate(2000, 2, 29).IsValid());
    EXPECT_FALSE(HDate(2023, 2, 29).IsValid());
    EXPECT_FALSE(HDate(1900, 2, 29).IsValid());
    EXPECT_FALSE(HDate(2024, 0, 1).IsValid());
    EXPECT_FALSE(HDate(2024, 13, 1).IsValid());
    EXPECT_FALSE(HDate(2024, 4, 0).IsValid());
    EXPECT_FALSE(HDate().IsValid());
    EXPECT_FALSE(HDate(-32768, 1, 1).IsValid());  // the year alone marks "unset"
    // Without a known month the length is 0 instead of an error, both for the unset date and for
    // months 0 and 13.
    EXPECT_EQ(HDate().GetDaysInMonth(), 0);
    EXPECT_EQ(HGetDaysInMonth(2024, 0), 0);
    EXPECT_EQ(HGetDaysInMonth(2024, 13), 0);
}

TEST(HDateTest, CompareReadsMonthAndDayAsSignedBytes) {
    EXPECT_EQ(HDate(2024, 1, 2).Compare(HDate(2024, 1, 1)), 1);
    EXPECT_EQ(HDate(2023, 12, 31).Compare(HDate(2024, 1, 1)), -1);
    EXPECT_EQ(HDate(-5, 1, 1).Compare(HDate(5, 1, 1)), -1);
    // 255 stored in a signed byte reads as -1, so this month sorts before January. The same holds
    // for the hundredths of HTime below.
    EXPECT_EQ(HDate(2024, 255, 1).Compare(HDate(2024, 1, 1)), -1);
    EXPECT_EQ(HDate(2024, 3, 3).Compare(HDate(2024, 3, 3)), 0);
    EXPECT_EQ(HTime(10, 0, 0, 255).Compare(HTime(10, 0, 0, 0)), -1);
    EXPECT_EQ(HTime(10, 0, 1, 0).Compare(HTime(10, 0, 0, 99)), 1);
    EXPECT_EQ(HDateTime(2024, 1, 1, 0, 0, 0).Compare(HDateTime(2024, 1, 1, 0, 0, 1)), -1);
    // The date decides first: January 2 at midnight is later than January 1 at 23:00:01, although
    // its hour is smaller.
    EXPECT_EQ(HDateTime(2024, 1, 2, 0, 0, 0).Compare(HDateTime(2024, 1, 1, 23, 0, 1)), 1);
}

TEST(HDateTest, DayAndMonthStepsKeepTheirRules) {
    HDate d(2023, 12, 31);
    EXPECT_EQ(d.NextDay(), 1);
    EXPECT_TRUE(Same(d, {2024, 1, 1}));
    d = HDate(2024, 3, 15);
    // Day 0 asks for the last day when stepping back, so March 15 goes to February 29 and not to
    // February 15.
    EXPECT_EQ(d.PrevMonth(0), 1);
    EXPECT_TRUE(Same(d, {2024, 2, 29}));
    // No clamping: the result is reported invalid.
    d = HDate(2024, 3, 15);
    EXPECT_EQ(d.NextMonth(31), 0);
    EXPECT_TRUE(Same(d, {2024, 4, 31}));
    // A day past the month's end keeps counting.
    d = HDate(2024, 4, 31);
    // 31 is already past April's 30 days, so there is no rollover to May 1; the day just becomes
    // 32 and the result 0 reports an invalid date.
    EXPECT_EQ(d.NextDay(), 0);
    EXPECT_TRUE(Same(d, {2024, 4, 32}));
    // An unknown month has no length: unchanged, 0.
    d = HDate(2024, 13, 30);
    EXPECT_EQ(d.NextDay(), 0);
    EXPECT_TRUE(Same(d, {2024, 13, 30}));
    d = HDate(2024, 12, 31);
    // A day other than 0 is taken as given, here the 7th of the previous month.
    EXPECT_EQ(d.PrevMonth(7), 1);
    EXPECT_TRUE(Same(d, {2024, 11, 7}));
}

TEST(HDateTest, YearSteps) {
    HDate d(2023, 5, 1);
    EXPECT_EQ(d.NextYear(2, 29), 1);
    EXPECT_TRUE(Same(d, {2024, 2, 28}));  // 28 even in a leap year
    d = HDate(2023, 5, 1);
    // Zero month and day select the near end of the new year: January 1 going forward, December 31
    // going back.
    EXPECT_EQ(d.NextYear(0, 0), 1);
    EXPECT_TRUE(Same(d, {2024, 1, 1}));
    d = HDate(2023, 5, 1);
    EXPECT_EQ(d.PrevYear(0, 0), 1);
    EXPECT_TRUE(Same(d, {2022, 12, 31}));
    d = HDate(2025, 5, 1);
    EXPECT_EQ(d.PrevYear(2, 29), 1);
    EXPECT_TRUE(Same(d, {2024, 2, 28}));
    d = HDate(2023, 5, 1);
    // Unlike NextMonth(31) above, which returns 0 for April 31, the year step returns 1 for the
    // same impossible day.
    EXPECT_EQ(d.NextYear(4, 31), 1);  // no validity test
    EXPECT_TRUE(Same(d, {2024, 4, 31}));

    // 32767 is the top of a 16-bit year, so there is no next year; the refused step must leave the
    // month and day alone too.
    d = HDate(32767, 6, 6);
    EXPECT_EQ(d.NextYear(1, 1), 0);
    EXPECT_TRUE(Same(d, {32767, 6, 6}));
    // -32767 is the lowest usable year, because one less is the value that marks an unset date.
    d = HDate(-32767, 6, 6);
    EXPECT_EQ(d.PrevYear(1, 1), 0);
    EXPECT_TRUE(Same(d, {-32767, 6, 6}));
    // The unset date never wraps round into year 32767.
    d = HDate();
    EXPECT_EQ(d.PrevYear(1, 1), 0);
    EXPECT_FALSE(d.IsValid());
}

TEST(HDateTest, WeekdaysBeyondThe32BitClock) {
    // Monday counts as 1, and the dates below give Wednesday 3, Friday 5 and Tuesday 2. An invalid
    // date gives -1.
    EXPECT_EQ(HDate(2024, 1, 1).GetWeekday(), 1);
    EXPECT_EQ(HDate(1969, 12, 31).GetWeekday(), 3);
    EXPECT_EQ(HDate(2038, 1, 1).GetWeekday(), 5);
    EXPECT_EQ(HDate(2038, 1, 19).GetWeekday(), 2);
    EXPECT_EQ(HDate(2024, 2, 30).GetWeekday(), -1);
    EXPECT_EQ(HDate().GetWeekday(), -1);
    // Calendars keep stepping past 2038.
    HDate d(2038, 1, 18);
    // January 18 is itself a Monday, so the step goes a full week to the 25th and crosses January
    // 19, the day on which a signed 32-bit time runs out.
    EXPECT_EQ(d.NextWeekday(1), 1);
    EXPECT_TRUE(Same(d, {2038, 1, 25}));
}

TEST(HDateTest, WeekdayStepsAFullWeekFromTheSameWeekday) {
    HDate d(2024, 1, 1);
    EXPECT_EQ(d.NextWeekday(1), 1);
    EXPECT_TRUE(Same(d, {2024, 1, 8}));
    d = HDate(2024, 1, 3);
    // -1 stands for the weekday of the start date. January 3 is a Wednesday, so the steps lead to
    // the Wednesdays of January 10 and December 27.
    EXPECT_EQ(d.NextWeekday(-1), 1);
    EXPECT_TRUE(Same(d, {2024, 1, 10}));
    d = HDate(2024, 1, 3);
    EXPECT_EQ(d.PrevWeekday(-1), 1);
    EXPECT_TRUE(Same(d, {2023, 12, 27}));
}

TEST(HDateTest, TimeValidity) {
    EXPECT_TRUE(HTime(0, 0, 0, 0).IsValid());
    EXPECT_TRUE(HTime(23, 59, 59, 99).IsValid());
    // Hour 24 is accepted as the end of a day, but just with minutes, seconds and hundredths all
    // zero. Hundredths run from 0 to 99.
    EXPECT_TRUE(HTime(24, 0, 0, 0).IsValid());
    EXPECT_FALSE(HTime(24, 0, 0, 1).IsValid());
    EXPECT_FALSE(HTime(24, 0, 1, 0).IsValid());
    EXPECT_FALSE(HTime(23, 60, 0, 0).IsValid());
    EXPECT_FALSE(HTime(23, 0, 60, 0).IsValid());
    EXPECT_FALSE(HTime(23, 0, 0, 100).IsValid());
    EXPECT_FALSE(HTime().IsValid());
}

// The tests run with TZ=Asia/Tokyo (UTC+9, no daylight saving).
TEST(HDateTest, MakeTime) {
    int32_t t = 7;
    // 24:00 is carried into the following day, here across the year's end, and must give the same
    // stamp as 00:00 on January 1.
    EXPECT_EQ(HMakeTime(&t, 2024, 12, 31, 24, 0, 0), 1);
    int32_t midnight = 0;
    EXPECT_EQ(HMakeTime(&midnight, 2025, 1, 1, 0, 0, 0), 1);
    EXPECT_EQ(t, midnight);
    EXPECT_EQ(midnight, 1735657200);  // 2024-12-31T15:00:00Z

    EXPECT_EQ(HMakeTime(&t, 2024, 2, 29, 24, 0, 0), 1);
    EXPECT_EQ(HMakeTime(&midnight, 2024, 3, 1, 0, 0, 0), 1);
    EXPECT_EQ(t, midnight);

    // 7 is a marker: none of the failing calls below may write to t, which is checked after the
    // last of them.
    t = 7;
    // The date itself is in range, but 24:00 carries it to 2038-01-01 00:00, which is refused just
    // as when it is passed directly.
    EXPECT_EQ(HMakeTime(&t, 2037, 12, 31, 24, 0, 0), 0);
    EXPECT_EQ(HMakeTime(&t, 2024, 2, 30, 12, 0, 0), 0);
    EXPECT_EQ(HMakeTime(&t, 2023, 2, 29, 12, 0, 0), 0);
    EXPECT_EQ(HMakeTime(&t, 2024, 1, 1, 23, 59, 60), 0);
    EXPECT_EQ(HMakeTime(&t, 2024, 1, 1, 24, 0, 1), 0);
    // The carry of hour 24 must not hide a bad day: January 32 is refused before it could turn
    // into a date in February.
    EXPECT_EQ(HMakeTime(&t, 2024, 1, 32, 24, 0, 0), 0);
    EXPECT_EQ(HMakeTime(&t, 1969, 12, 31, 12, 0, 0), 0);
    EXPECT_EQ(HMakeTime(&t, 2038, 1, 1, 0, 0, 0), 0);
    EXPECT_EQ(HMakeTime(&t, 2024, 13, 1, 0, 0, 0), 0);
    EXPECT_EQ(t, 7);
    // This overload takes the variable itself instead of its address. The time is the last second
    // accepted in this zone.
    EXPECT_EQ(HMakeTime(t, 2037, 12, 31, 23, 59, 59), 1);
    EXPECT_EQ(t, 2145884399);
}

TEST(HDateTest, TimeStampConversions) {
    HDateTime dt;
    EXPECT_EQ(dt.SetFromTimeT(1735657200), 1);
    EXPECT_EQ(dt, HDateTime(2025, 1, 1, 0, 0, 0, 0));
    EXPECT_EQ(dt.GetTimeT(), 1735657200);
    // 12:34:56 in Tokyo is 03:34:56 UTC, which the expected stamp counts.
    EXPECT_EQ(HDateTime(2024, 2, 29, 12, 34, 56).GetTimeT(), 1709177696);
    EXPECT_EQ(HDateTime(2024, 1, 1, 24, 0, 0).GetTimeT(),
              HDateTime(2024, 1, 2, 0, 0, 0).GetTimeT());
    // -1 is the failure value, both for an unset date and for one that doesn't fit into 32 bits.
    EXPECT_EQ(HDateTime().GetTimeT(), -1);
    EXPECT_EQ(HDateTime(2100, 1, 1, 0, 0, 0).GetTimeT(), -1);  // beyond 32 bits
}

TEST(HDateTest, ShiftedClock) {
    // Read before the clock is moved, as the lower bound for the restored clock at the end of the
    // test.
    const int32_t before = static_cast<int32_t>(time(nullptr));
    HSetCurrentTime(1000000000);
    const int32_t shifted = HGetCurrentTime();
    // The set clock goes on running, so the check allows up to five seconds to have passed.
    EXPECT_GE(shifted, 1000000000);
    EXPECT_LE(shifted, 1000000000 + 5);
    HDate today;
    EXPECT_EQ(today.SetToday(), 1);
    EXPECT_TRUE(Same(today, {2001, 9, 9}));  // 2001-09-09T01:46:40Z in Tokyo

    // A second setting keeps the base of the first.
    HSetCurrentTime(2000000000);
    EXPECT_GE(HGetCurrentTime(), 2000000000);
    EXPECT_LE(HGetCurrentTime(), 2000000000 + 5);

    // 0 returns to the real clock. Without this call, later code in the same process would still
    // see the shifted time.
    HSetCurrentTime(0);
    EXPECT_GE(HGetCurrentTime(), before);
    EXPECT_LE(HGetCurrentTime(), static_cast<int32_t>(time(nullptr)));
}

}  // namespace
