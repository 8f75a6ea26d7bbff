// Holidays, anniversaries, event menus, calendar access and month steps
// over an in-memory Calendar database and personal roots. Working days
// are checked against Python's calendar module, month steps against
// dateutil's relativedelta where the two rules agree.

#include "QorinObject/Schedule/HHolidays.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "QorinObject/Schedule/HAnniversaryMap.h"
#include "QorinObject/Schedule/SchedulePersonalSupport.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HPtrList.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "server/HServer.h"
#include "server/HServerContext.h"

namespace {

using schedule_test::AccessSystem;

// The parts go to HDate as given, which lets a case below hand over 30 February and the
// anniversary test ask for year 0.
HValue Date(int y, int m, int d) {
    HValue v;
    v.SetDate(HDate(y, m, d));
    return v;
}

// An import row built from literals, one field for each text; an empty list gives a row without
// fields, which is one of the error cases below.
struct Row {
    HStringList fields;
    explicit Row(std::vector<const char*> texts) {
        for (const char* t : texts) fields.AddTailChars(t);
    }
};

class HolidaysTest : public PersonalCalendarTest {
protected:
    // Returns "-" when the map has no entry for the day, so that an entry stored with an empty
    // name, which gives "", can be told from a missing one.
    std::string HolidayName(const HDate& d) {
        HObject* found = RequireMap(GetHolidayMap())->Lookup(Date(d.year, d.month, d.day));
        return found == nullptr ? "-" : found->GetValue("Name").GetText();
    }
    // Looks up the full date, year included, although anniversaries are entered by month and day
    // only; it is the map that has to disregard the year.
    std::string AnniversaryOn(int y, int m, int d) {
        HObject* found = RequireMap(GetAnniversaryMap())->Lookup(Date(y, m, d));
        return found == nullptr ? "-" : found->GetValue("Name").GetText();
    }
    // A request (not the command line) by the login user.
    struct Request {
        // The context holds only a pointer to this member. The destructor body withdraws it before
        // the member itself is destroyed, so the context is not left with a dead server even when
        // a check leaves the scope early.
        HServer server;
        Request() { HServerContext::Instance().SetServer(&server); }
        ~Request() { HServerContext::Instance().SetServer(nullptr); }
    };
};

// A day holds one entry: AddHoliday on a taken day fails with 10412 and leaves the old name, while
// ImportHolidayRow overwrites it and returns 0.
TEST_F(HolidaysTest, AddingFailsOnATakenDayWhereImportingReplaces) {
    const HDate day(2010, 12, 24);
    EXPECT_EQ(AddHoliday(day, "Eve"), 1);
    EXPECT_EQ(CodeOf([&] { AddHoliday(day, "Again"); }), 10412);
    EXPECT_EQ(HolidayName(day), "Eve");

    // The option "Date" lends its year to rows that give only month and day: with 2010-1-1, the
    // row "12/24" becomes 2010-12-24, the very day that already holds "Eve".
    HProperties options;
    options.Add("Date")->value = Date(2010, 1, 1);
    Row monthDay({"12/24", "Imported"});
    EXPECT_EQ(ImportHolidayRow(monthDay.fields, &options), 0);
    EXPECT_EQ(HolidayName(day), "Imported");
    // A row with its own year does not use the one from the options, so this entry goes to 2011
    // although the option still says 2010.
    Row full({"2011/12/24", "Next year"});
    EXPECT_EQ(ImportHolidayRow(full.fields, &options), 0);
    EXPECT_EQ(HolidayName(HDate(2011, 12, 24)), "Next year");
    EXPECT_EQ(HolidayName(HDate(2010, 12, 25)), "-");

    // Two kinds of failure are kept apart: 101 when the options or a usable date in them are
    // lacking, 10401 when the row's text names no day of the year in question.
    struct Case {
        std::vector<const char*> row;
        bool withOptions;
        HValue date;
        int32_t code;
    } cases[] = {
        {{"12/24", "x"}, false, HValue(), 101},
        {{"12/24", "x"}, true, HValue("2010/1/1"), 101},   // a string, not a date
        {{"12/24", "x"}, true, Date(2010, 2, 30), 101},     // no valid date
        {{"2/30", "x"}, true, Date(2010, 1, 1), 10401},
        {{"1224", "x"}, true, Date(2010, 1, 1), 10401},
        {{"a/b", "x"}, true, Date(2010, 1, 1), 10401},
        {{}, true, Date(2010, 1, 1), 10401},
        {{"2/29"}, true, Date(2012, 1, 1), 0},                // a leap year; no name
    };
    for (const Case& c : cases) {
        HProperties opts;
        opts.Add("Date")->value = c.date;
        Row row(c.row);
        EXPECT_EQ(ImportHolidayRow(row.fields, c.withOptions ? &opts : nullptr), c.code)
            << (c.row.empty() ? "(empty)" : c.row[0]);
    }
    // The last case has just stored 29 February 2012 without a name; "" instead of "-" shows that
    // the entry exists.
    EXPECT_EQ(HolidayName(HDate(2012, 2, 29)), "");

    // Renaming does not create an entry: a day without a holiday fails with 501.
    EXPECT_EQ(CodeOf([] { RenameHoliday(HDate(2010, 12, 26), "None"); }), 501);
    EXPECT_EQ(RenameHoliday(day, "Renamed"), 1);
    EXPECT_EQ(HolidayName(day), "Renamed");
    // The result tells whether something was removed, so a second removal of the same day gives 0
    // and raises no error.
    EXPECT_EQ(RemoveHoliday(day), 1);
    EXPECT_EQ(RemoveHoliday(day), 0);
    AddHoliday(HDate(2011, 1, 1), "New year");
    AddHoliday(HDate(2011, 12, 31), "Last");
    AddHoliday(HDate(2012, 1, 1), "Other year");
    // Three entries of 2011 exist here (1 January, 24 and 31 December), yet the result is 1, so it
    // is not a count. The first and last day of the year check both ends of the range, and 1
    // January 2012 must survive.
    EXPECT_EQ(RemoveHolidaysOfYear(2011), 1);
    EXPECT_EQ(HolidayName(HDate(2011, 1, 1)), "-");
    EXPECT_EQ(HolidayName(HDate(2011, 12, 31)), "-");
    EXPECT_EQ(HolidayName(HDate(2011, 12, 24)), "-");
    EXPECT_EQ(HolidayName(HDate(2012, 1, 1)), "Other year");
}

TEST_F(HolidaysTest, HolidaysAndOthersCalendarAccessNeedRightsFromARequest) {
    HProperties access;
    access.Add("All")->value = HValue(1);
    {
        // The inner scope sets how long the request lasts: at its closing brace the server is
        // withdrawn, and the calls after it count as command line again.
        Request request;
        HProperties options;
        options.Add("Date")->value = Date(2031, 1, 1);
        Row row({"5/5", "Children"});
        EXPECT_EQ(CodeOf([] { AddHoliday(HDate(2031, 5, 5), "x"); }), 10104);
        EXPECT_EQ(CodeOf([&] { ImportHolidayRow(row.fields, &options); }), 10104);
        EXPECT_EQ(CodeOf([] { RemoveHolidaysOfYear(2031); }), 10104);
        EXPECT_EQ(CodeOf([&] { SetUserCalendarAccess(A, &access); }), 10104);
        // The refused call must have changed nothing: the access settings of A still hold
        // DenyFull.
        EXPECT_EQ(GetUserCalendar(A)->GetObject("Access")->GetValue("DenyFull").GetInt(), 1);
        // The same call goes through for D without the administrator flag, and user 0 gives 0
        // instead of an error.
        EXPECT_EQ(SetUserCalendarAccess(D, &access), 1);
        EXPECT_EQ(SetUserCalendarAccess(0, &access), 0);
        // With the flag set, the calls refused above for the holiday of 5 May and for A's access
        // succeed within the same request.
        system->administrator = true;
        EXPECT_EQ(AddHoliday(HDate(2031, 5, 5), "Children"), 1);
        EXPECT_EQ(SetUserCalendarAccess(A, &access), 1);
    }
    EXPECT_EQ(GetUserCalendar(A)->GetObject("Access")->GetValue("All").GetInt(), 1);
    // The command line is never refused.
    system->administrator = false;
    EXPECT_EQ(RemoveHoliday(HDate(2031, 5, 5)), 1);
}

TEST_F(HolidaysTest, AnniversariesComeBackEveryYear) {
    EXPECT_EQ(AddAnniversary(5, 10, "Wedding"), 1);
    EXPECT_EQ(AddAnniversary(2, 29, "Leap"), 1);
    EXPECT_STREQ(dynamic_cast<HAnniversaryMap*>(GetAnniversaryMap())->GetClassName(),
                 "AnniversaryMap");
    EXPECT_EQ(AnniversaryOn(2024, 5, 10), "Wedding");
    EXPECT_EQ(AnniversaryOn(1999, 5, 10), "Wedding");
    EXPECT_EQ(AnniversaryOn(1999, 5, 11), "-");
    // An entry for 29 February shows in leap years only; in 2023 it moves neither to 28 February
    // nor to 1 March.
    EXPECT_EQ(AnniversaryOn(2024, 2, 29), "Leap");
    EXPECT_EQ(AnniversaryOn(2023, 2, 28), "-");
    EXPECT_EQ(AnniversaryOn(2023, 3, 1), "-");
    EXPECT_EQ(CodeOf([] { AddAnniversary(5, 10, "Twice"); }), 10412);
    // Removal checks the pair just as adding does: an impossible day fails with 10401, whereas a
    // possible day without an entry merely returns 0, as further down.
    for (auto [m, d] : {std::pair{2, 30}, {4, 31}, {13, 1}, {0, 5}, {1, 0}, {1, 300}}) {
        EXPECT_EQ(CodeOf([&] { AddAnniversary(m, d, "x"); }), 10401) << m << "/" << d;
        EXPECT_EQ(CodeOf([&] { RemoveAnniversary(m, d); }), 10401) << m << "/" << d;
    }
    Row birth({"1985/07/07", "Birthday"});
    EXPECT_EQ(ImportAnniversaryRow(birth.fields), 0);
    // The year 1985 of the row is dropped and the item is found under year 0, which is why the
    // entry answers for 2031 as well.
    EXPECT_NE(RequireMap(GetAnniversaryMap())->LookupItem(Date(0, 7, 7), 0), nullptr);
    EXPECT_EQ(AnniversaryOn(2031, 7, 7), "Birthday");
    Row replace({"5/10", "Replaced"});
    EXPECT_EQ(ImportAnniversaryRow(replace.fields), 0);
    EXPECT_EQ(AnniversaryOn(2030, 5, 10), "Replaced");
    for (const char* bad : {"2/30", "13/1", "0710", "", "x/y"}) {
        Row row({bad, "x"});
        EXPECT_EQ(ImportAnniversaryRow(row.fields), 10401) << bad;
    }
    EXPECT_EQ(RemoveAnniversary(5, 10), 1);
    EXPECT_EQ(RemoveAnniversary(5, 10), 0);
    // Two entries are left at this point, 29 February and 7 July, and the result is still 1:
    // success, not a count.
    EXPECT_EQ(RemoveAllAnniversaries(), 1);
    EXPECT_EQ(AnniversaryOn(2024, 2, 29), "-");
    EXPECT_EQ(AnniversaryOn(2031, 7, 7), "-");
}

TEST_F(HolidaysTest, WorkingDaysAgreeWithPythonsCalendar) {
    // Both sides write one character for each day of 2040, "1" for a working day, and the strings
    // are compared whole. 2 January (a Monday) and 3 May (a Thursday) each take away a working
    // day; 11 February and 29 December are Saturdays, where holiday and weekend overlap.
    REQUIRE_COMPONENT(test_components::HavePython() && !SourceDir().empty(), "python3");
    // 2040 lies past the 32-bit clock: weekdays are known there too.
    const std::vector<HDate> holidays = {HDate(2040, 1, 2), HDate(2040, 2, 11), HDate(2040, 5, 3),
                                         HDate(2040, 12, 29)};
    for (const HDate& h : holidays) AddHoliday(h, "H");
    std::string expected = RunCommand(
        "python3 -c 'import calendar, datetime\n"
        "hol = {datetime.date(2040, 1, 2), datetime.date(2040, 2, 11), "
        "datetime.date(2040, 5, 3), datetime.date(2040, 12, 29)}\n"
        "d = datetime.date(2040, 1, 1)\n"
        "out = []\n"
        "while d.year == 2040:\n"
        "    out.append(\"0\" if calendar.weekday(d.year, d.month, d.day) >= 5 or d in hol "
        "else \"1\")\n"
        "    d += datetime.timedelta(days=1)\n"
        "print(\"\".join(out))'");
    std::string actual;
    for (HDate d(2040, 1, 1); d.year == 2040; d.NextDay()) actual += IsWorkingDay(d) ? "1" : "0";
    // 2040 is a leap year, hence 366 characters; a wrong length stops the test before the
    // comparison.
    ASSERT_EQ(actual.size(), 366u);
    EXPECT_EQ(actual, expected);
}

TEST_F(HolidaysTest, PersonalEventMenuTakesTheNonEmptyLines) {
    // Both "\r\n" and "\n" end a line. Only lines of length zero are dropped, so the line of two
    // spaces stays as an entry.
    EXPECT_EQ(SetPersonalEventMenu("Meeting\r\nVisit\n\n  \nOut"), 1);
    HVector* menu = AsVector(GetPersonalEventMenu());
    ASSERT_NE(menu, nullptr);
    std::vector<std::string> words;
    for (int32_t i = 0; i < menu->GetCount(); ++i) words.push_back(menu->GetAt(i).GetText());
    EXPECT_EQ(words, (std::vector<std::string>{"Meeting", "Visit", "  ", "Out"}));
    // The menu belongs to the login user; without one the call fails with 10102.
    system->SetLoginUser(nullptr);
    EXPECT_EQ(CodeOf([] { SetPersonalEventMenu("x"); }), 10102);
}

TEST_F(HolidaysTest, MonthStepsOfTheRules) {
    auto text = [](const HValue& v) {
        const HDate d = v.GetDate();
        return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" +
               std::to_string(d.day);
    };
    // Each row gives one start and count with the answers of ShiftMonthsBack, PeriodEndAfterMonths
    // and AddMonthsClamped. From 2011-5-31 by 1, April has no 31st, so the step back lands on 1
    // May, while both forward rules stop at 30 June. From 2011-5-15 the period ends a day short of
    // the same date, on 14 June. With count 0 the clamped step from 31 January gives 30 April,
    // where a step of 3 would end.
    struct Case {
        HDate from;
        int32_t count;
        const char* back;
        const char* periodEnd;
        const char* clamped;
    } cases[] = {
        {HDate(2011, 5, 31), 1, "2011-5-1", "2011-6-30", "2011-6-30"},
        {HDate(2011, 5, 15), 1, "2011-4-15", "2011-6-14", "2011-6-15"},
        {HDate(2011, 3, 31), 2, "2011-1-31", "2011-5-30", "2011-5-31"},
        {HDate(2011, 3, 31), 1, "2011-3-1", "2011-4-30", "2011-4-30"},
        {HDate(2012, 1, 31), 1, "2011-12-31", "2012-2-29", "2012-2-29"},
        {HDate(2011, 1, 31), 1, "2010-12-31", "2011-2-28", "2011-2-28"},
        {HDate(2011, 1, 15), 1, "2010-12-15", "2011-2-14", "2011-2-15"},
        {HDate(2011, 1, 31), 0, "2011-1-31", "2011-1-30", "2011-4-30"},
        {HDate(2012, 2, 29), 12, "2011-3-1", "2013-2-28", "2013-2-28"},
        {HDate(2011, 12, 31), 14, "2010-10-31", "2013-2-28", "2013-2-28"},
    };
    for (const Case& c : cases) {
        const HValue from = Date(c.from.year, c.from.month, c.from.day);
        EXPECT_EQ(text(ShiftMonthsBack(from, c.count)), c.back) << text(from) << " " << c.count;
        EXPECT_EQ(text(PeriodEndAfterMonths(from, c.count)), c.periodEnd)
            << text(from) << " " << c.count;
        HDate clamped;
        AddMonthsClamped(c.from, c.count, clamped);
        EXPECT_EQ(text(HValue(clamped)), c.clamped) << text(from) << " " << c.count;
    }
    // The empty value is today (2031-06-01 here); other values give nothing.
    EXPECT_EQ(text(ShiftMonthsBack(HValue(), 1)), "2031-5-1");
    EXPECT_EQ(text(PeriodEndAfterMonths(HValue(), 1)), "2031-6-30");
    EXPECT_TRUE(ShiftMonthsBack(HValue("x"), 1).IsEmpty());
    HDate same;
    // Three months on from November 32767 would fall in year 32768; the expected result is the
    // start date, unchanged.
    AddMonthsClamped(HDate(32767, 11, 30), 3, same);
    EXPECT_EQ(text(HValue(same)), "32767-11-30");
}

// Every day of two years stepped 1-14 months against dateutil: the
// clamped step is relativedelta's; stepping back and the period end agree
// with it wherever the target month has the day, and differ (as their
// rules say) only where it does not.
TEST_F(HolidaysTest, MonthStepsAgainstRelativedelta) {
    REQUIRE_COMPONENT(test_components::HavePython("dateutil") && !SourceDir().empty(),
                      "python3-dateutil");
    // The script prints one line for each day and step: the later date, the earlier date and the
    // day before the later one. The loops below read them in the same order, so ranges on both
    // sides must change together.
    const std::string out = RunCommand(
        "python3 -c 'import datetime\n"
        "from dateutil.relativedelta import relativedelta as r\n"
        "d = datetime.date(2011, 1, 1)\n"
        "while d.year < 2013:\n"
        "    for n in range(1, 15):\n"
        "        a = d + r(months=n); b = d - r(months=n)\n"
        "        print(a.isoformat(), b.isoformat(), (a - datetime.timedelta(days=1)).isoformat())\n"
        "    d += datetime.timedelta(days=1)'");
    std::istringstream lines(out);
    auto iso = [](const HDate& d) {
        char text[16];
        // Zero padding matches isoformat and fixes the day at offset 8, which the substr(8)
        // comparisons below rely on.
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
        return std::string(text);
    };
    int32_t differing = 0, checked = 0;
    for (HDate d(2011, 1, 1); d.year < 2013; d.NextDay()) {
        for (int32_t n = 1; n < 15; ++n) {
            std::string later, earlier, before;
            // Stops at once if the output ends early, as every later line would be missing too.
            ASSERT_TRUE(static_cast<bool>(lines >> later >> earlier >> before));
            HDate clamped;
            AddMonthsClamped(d, n, clamped);
            EXPECT_EQ(iso(clamped), later);
            // Clamping shows as a changed day: 2011-01-31 plus one month is 2011-02-28, and "28"
            // differs from "31".
            const bool laterHasDay = iso(clamped).substr(8) == iso(d).substr(8);
            const std::string end = iso(PeriodEndAfterMonths(HValue(d), n).GetDate());
            const std::string back = iso(ShiftMonthsBack(HValue(d), n).GetDate());
            const bool earlierHasDay = earlier.substr(8) == iso(d).substr(8);
            // Normally the period ends the day before the same date of the target month; in a
            // month too short for that date it ends on the month's last day, which is the clamped
            // date itself.
            if (laterHasDay) {
                EXPECT_EQ(end, before) << iso(d) << " +" << n;
            } else {
                EXPECT_EQ(end, later) << "the last day of the short month";
            }
            if (earlierHasDay) {
                EXPECT_EQ(back, earlier) << iso(d) << " -" << n;
            }
            if (!earlierHasDay) {
                // Here relativedelta clamps, for example 2011-05-31 less one month to 2011-04-30,
                // while ShiftMonthsBack goes on to the first of the following month, 2011-05-01.
                HDate next = ShiftMonthsBack(HValue(d), n).GetDate();
                EXPECT_EQ(next.day, 1) << iso(d) << " -" << n;
            }
            differing += (laterHasDay && earlierHasDay) ? 0 : 1;
            ++checked;
        }
    }
    // 365 days of 2011 and 366 of 2012, with 14 steps each.
    EXPECT_EQ(checked, 731 * 14);
    // Makes sure that the short-month branches were reached at all.
    EXPECT_GT(differing, 0);
}

}  // namespace
