/*
 * Checks the dates that the Week, Month and Year objects of a system yield when they are walked.
 * Tests set properties such as Date, Day or Months on an object, walk it through its vector
 * interface and compare the dates as text. The start date can come from the object's own property,
 * from the request argument "date" or from the request date, so the shared argument list is
 * emptied around each test. Month rows are also compared with Python's calendar module over 201
 * years.
 */
#include "server/HSystemCalendar.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "TestComponents.h"
#include "VESKTools/HItems.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"

namespace {

class CalendarSystem : public HSystem {
public:
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return "TESTSESSION"; }
};

// Zero padding makes text order equal date order for four-digit years, which the last comparison
// of the request date test relies on.
std::string Text(const HDate& d) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buffer;
}

// Walks an object through its vector interface as the for-each statement
// does, collecting the dates.
std::vector<std::string> Walk(HObject* object, size_t limit = 1000) {
    // An object without the vector interface gives an empty list, the same result as a walk that
    // yields nothing.
    auto* vector = static_cast<HVector*>(object->QueryType(HTYPE_VECTOR));
    std::vector<std::string> out;
    if (vector == nullptr) return out;
    HVectorIterator* it = vector->GetIterator();
    // The limit ends a walk whose HasNext never turns false. The default of 1000 leaves room for
    // the longest walk here, the 365 days of 2011.
    while (it->HasNext() && out.size() < limit) {
        const HValue& v = it->GetNext();
        EXPECT_EQ(v.GetType(), HValue::TYPE_DATE);
        out.push_back(Text(v.GetDate()));
    }
    return out;
}

class CalendarTest : public ::testing::Test {
protected:
    // The arguments outlive a test, and a leftover "date" would move the start of any walk whose
    // Date is unset.
    void SetUp() override { GetCGIArgs().RemoveAll(); }
    void TearDown() override { GetCGIArgs().RemoveAll(); }

    // Tests set a property through one call and walk through the next, so repeated lookups must
    // reach the same state.
    HObject* Week() { return system.GetObject("Week"); }
    HObject* Month() { return system.GetObject("Month"); }
    HObject* Year() { return system.GetObject("Year"); }

    CalendarSystem system;
};

TEST_F(CalendarTest, SystemAnswersTheThreeObjectsWithTheVectorInterfaceOnly) {
    for (HObject* object : {Week(), Month(), Year()}) {
        ASSERT_NE(object, nullptr);
        EXPECT_NE(object->QueryType(HTYPE_VECTOR), nullptr);
        for (int32_t type : {0, 1, 2, 4, 5, 8}) EXPECT_EQ(object->QueryType(type), nullptr);
        auto* vector = static_cast<HVector*>(object->QueryType(HTYPE_VECTOR));
        EXPECT_FALSE(vector->IsEmpty());
    }
    auto* week = static_cast<HVector*>(Week()->QueryType(HTYPE_VECTOR));
    auto* month = static_cast<HVector*>(Month()->QueryType(HTYPE_VECTOR));
    auto* year = static_cast<HVector*>(Year()->QueryType(HTYPE_VECTOR));
    EXPECT_EQ(week->GetCount(), 7);
    // A count of 0 does not mean an empty month: IsEmpty was false above, and the number of rows
    // depends on the date.
    EXPECT_EQ(month->GetCount(), 0);
    EXPECT_EQ(year->GetCount(), 12);
    const char* names[] = {"\x93\xfa", "\x8c\x8e", "\x89\xce", "\x90\x85",
                           "\x96\xd8", "\x8b\xe0", "\x93\x79"};
    for (int i = 0; i < 7; ++i) EXPECT_STREQ(week->GetAt(i).GetText(), names[i]);
    // Valid positions are 0 to 6; one step outside on either side gives an empty value.
    EXPECT_EQ(week->GetAt(-1).GetType(), HValue::TYPE_EMPTY);
    EXPECT_EQ(week->GetAt(7).GetType(), HValue::TYPE_EMPTY);
}

TEST_F(CalendarTest, WeekRunsSevenDaysAcrossTheYearEnd) {
    Week()->SetValue("date", HValue(HDate(2011, 12, 29)));
    EXPECT_EQ(Walk(Week()),
              (std::vector<std::string>{"2011-12-29", "2011-12-30", "2011-12-31", "2012-01-01",
                                        "2012-01-02", "2012-01-03", "2012-01-04"}));
    // A second walk starts again from Date.
    EXPECT_EQ(Walk(Week()).front(), "2011-12-29");
}

// The first row starts on the chosen weekday on or before the 1st, and rows go on while their
// start lies in the month. 1 January 2011 was a Saturday, so Sunday rows run from 26 December to
// 30 January, six in all. February 2009 starts on a Sunday and has 28 days, so four rows suffice.
TEST_F(CalendarTest, MonthRowsOfThePartsCases) {
    struct Case {
        HDate date;
        // The weekday that starts a row: 0 is Sunday, 1 is Monday.
        int32_t first;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {HDate(2009, 2, 14), 0, {"2009-02-01", "2009-02-08", "2009-02-15", "2009-02-22"}},
        {HDate(2009, 3, 1), 0,
         {"2009-03-01", "2009-03-08", "2009-03-15", "2009-03-22", "2009-03-29"}},
        {HDate(2011, 1, 31), 0,
         {"2010-12-26", "2011-01-02", "2011-01-09", "2011-01-16", "2011-01-23", "2011-01-30"}},
        // The 1st is a Sunday: a Monday row starts six days before.
        {HDate(2009, 3, 1), 1,
         {"2009-02-23", "2009-03-02", "2009-03-09", "2009-03-16", "2009-03-23", "2009-03-30"}},
        // Before 1970 the row starts on the true weekday: 1 June 1969 was a
        // Sunday.
        {HDate(1969, 6, 5), 0,
         {"1969-06-01", "1969-06-08", "1969-06-15", "1969-06-22", "1969-06-29"}},
    };
    for (const Case& c : cases) {
        // Properties persist between cases, so both are set each time. The mixed spellings "DAY"
        // and "Day" must reach the same property.
        Month()->SetValue("Date", HValue(c.date));
        Month()->SetValue("DAY", HValue(c.first));
        EXPECT_EQ(Walk(Month()), c.rows) << Text(c.date) << " first " << c.first;
        EXPECT_EQ(Month()->GetValue("Day").GetInt(), c.first);
    }
}

// Both sides build one line for each weekday, year and month, 7 * 201 * 12 = 16884 lines, and the
// texts are compared once. Weekday 0 becomes (0 + 6) % 7 = 6 in the script, which is Python's
// Sunday.
TEST_F(CalendarTest, MonthRowsMatchPythonsCalendarFor1900To2100) {
    REQUIRE_COMPONENT(test_components::PythonHas("calendar"), "python3");
    // Python counts Monday as 0; ours Sunday as 0.
    const std::string script =
        "import calendar\n"
        "for d in range(7):\n"
        "  c = calendar.Calendar((d + 6) % 7)\n"
        "  for y in range(1900, 2101):\n"
        "    for m in range(1, 13):\n"
        "      rows = [w[0].isoformat() for w in c.monthdatescalendar(y, m)]\n"
        "      print(d, y, m, ' '.join(rows))\n";
    // The process id keeps test processes running side by side from overwriting each other's
    // script.
    const std::string path = "/tmp/calendar_oracle_" + std::to_string(getpid()) + ".py";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(script.c_str(), f);
    std::fclose(f);
    int status = 0;
    const std::string expected = test_components::CommandOutput("python3 " + path, &status);
    // Removed before the status is asserted, because a failed ASSERT leaves the function at once.
    std::remove(path.c_str());
    ASSERT_EQ(status, 0);
    std::string actual;
    for (int d = 0; d < 7; ++d) {
        Month()->SetValue("Day", HValue(d));
        for (int y = 1900; y <= 2100; ++y) {
            for (int m = 1; m <= 12; ++m) {
                Month()->SetValue("Date", HValue(HDate(y, m, 1)));
                // The layout must match the script's print byte for byte: single spaces between
                // all fields and a newline at the end.
                actual += std::to_string(d) + " " + std::to_string(y) + " " + std::to_string(m);
                const char* sep = " ";
                for (const std::string& row : Walk(Month())) {
                    actual += sep;
                    actual += row;
                }
                actual += "\n";
            }
        }
    }
    // EXPECT_TRUE keeps a failure from printing both long texts; the offset of the first
    // difference is given instead.
    EXPECT_TRUE(actual == expected) << "first difference at byte "
                                    << std::mismatch(actual.begin(), actual.end(),
                                                     expected.begin(), expected.end())
                                               .first -
                                           actual.begin();
}

TEST_F(CalendarTest, YearWalks) {
    HObject* year = Year();
    // A number of months above 100 is cut to 100.
    year->SetValue("Months", HValue(250));
    EXPECT_EQ(static_cast<HVector*>(year->QueryType(HTYPE_VECTOR))->GetCount(), 100);
    year->SetValue("Months", HValue(12));

    // Top set: January to December of Date's year.
    year->SetValue("SetDate", HValue(HDate(2011, 7, 15)));
    // The number 1 sets the flag; further down the text "1" clears it, so the type of the value
    // matters.
    year->SetValue("Top", HValue(1));
    std::vector<std::string> months = Walk(year);
    ASSERT_EQ(months.size(), 12u);
    EXPECT_EQ(months.front(), "2011-01-01");
    EXPECT_EQ(months.back(), "2011-12-01");

    // With the day step: every day of 2011.
    year->SetValue("step", HValue("day"));
    std::vector<std::string> days = Walk(year);
    ASSERT_EQ(days.size(), 365u);
    EXPECT_EQ(days.front(), "2011-01-01");
    // January and February 2011 have 31 + 28 = 59 days, so index 59 is 1 March.
    EXPECT_EQ(days[59], "2011-03-01");
    EXPECT_EQ(days.back(), "2011-12-31");

    // Without top, from Date's month; a text "Top" and "Step" clear the flags.
    year->SetValue("Top", HValue("1"));
    year->SetValue("Step", HValue("Month"));
    year->SetValue("Months", HValue(3));
    // Date is still 15 July, but without an end date a month walk starts on the 1st.
    EXPECT_EQ(Walk(year), (std::vector<std::string>{"2011-07-01", "2011-08-01", "2011-09-01"}));

    // End-date mode: from Date itself, its day kept.
    year->SetValue("Date", HValue(HDate(2011, 1, 20)));
    year->SetValue("EndDate", HValue(HDate(2011, 3, 5)));
    // Setting an end date replaces the 3 months set above by -1, an open count.
    EXPECT_EQ(static_cast<HVector*>(year->QueryType(HTYPE_VECTOR))->GetCount(), -1);
    // Only the first entry keeps day 20; later ones fall on the 1st. The walk stops there because
    // 1 April is past 5 March.
    EXPECT_EQ(Walk(year), (std::vector<std::string>{"2011-01-20", "2011-02-01", "2011-03-01"}));

    // "Months" -1 without a valid end date yields nothing.
    year->SetValue("EndDate", HValue("none"));
    // The failed end date does not bring back the earlier 3 months.
    EXPECT_TRUE(Walk(year).empty());
}

TEST_F(CalendarTest, DateComesFromTheRequestArgumentOrTheRequestDate) {
    const std::string today = Text(system.GetRequestDateTime().date);
    // No Date and no argument: the request date.
    EXPECT_EQ(Walk(Week()).front(), today);
    Week()->SetValue("Date", HValue(HDate()));

    HProperty* argument = GetCGIArgs().Add("date");
    // The pointer is kept so that later steps can change the same argument in place.
    argument->value.SetDate(HDate(2010, 5, 17));
    EXPECT_EQ(Walk(Week()).front(), "2010-05-17");
    // Date keeps the chosen value for later walks.
    argument->value.SetDate(HDate(2012, 1, 1));
    // The earlier walk stored 17 May in Date, which now goes before the changed argument.
    EXPECT_EQ(Walk(Week()).front(), "2010-05-17");

    // A week and a month take a date argument even when it is not valid; the
    // year takes only a valid one.
    argument->value.SetDate(HDate(2010, 2, 30));
    Year()->SetValue("Top", HValue(0));
    // The first eight characters are the year and month with their dashes, so this is the 1st of
    // the request month.
    EXPECT_EQ(Walk(Year()).front(), today.substr(0, 8) + "01");
    Month()->SetValue("Date", HValue(HDate()));
    Month()->SetValue("Day", HValue(0));
    // 30 February still names February 2010. Its 1st was a Monday, so the Sunday row starts on 31
    // January.
    EXPECT_EQ(Walk(Month()).front(), "2010-01-31");

    // An argument that is not a date leaves the request date.
    Month()->SetValue("Date", HValue(HDate()));
    // The text reads like a date but its value type is text, so it is not used.
    argument->value.SetCString("2010-05-17");
    std::vector<std::string> rows = Walk(Month());
    ASSERT_FALSE(rows.empty());
    // The first row starts on or before the 1st of the request month, so it can't be later than
    // the request date.
    EXPECT_LE(rows.front(), today);
}

}  // namespace
