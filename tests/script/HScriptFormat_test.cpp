// Value formatters: the suffix table by value type, date names against
// Python's datetime, and the run clock for "Omit", "BDay" and "IsToday".

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "TestComponents.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "script/HScriptContext.h"
#include "script/HScriptFormat.h"

namespace {

// Puts type and text into one string, so a single comparison checks both and a number is told
// apart from a string that looks alike: month 1 gives "1:1", the name gives "3:Jan". In the table
// 1 marks numbers, 3 strings, 5 dates, 6 times and 0 a value with no result. The pointer is
// dereferenced unchecked, so it must not be null.
std::string Show(const HValue* value) {
    return std::to_string(value->GetType()) + ":" + value->GetText();
}

// Does no range check, so a test can hand the formatter an impossible day such as 30 February.
HValue DateValue(int y, int m, int d) {
    HValue v;
    v.SetDate(HDate(y, m, d));
    return v;
}

HValue DateTimeValue(int y, int mo, int d, int h, int mi) {
    HValue v;
    v.SetDateTime(HDateTime(y, mo, d, h, mi, 0));
    return v;
}

HValue TimeValue(int h, int m) {
    HValue v;
    v.SetTime(HTime(h, m, 0));
    return v;
}

HValue Text(const char* text) {
    HValue v;
    v.SetCString(text);
    return v;
}

// Fixes the clock for each test, so that results depending on the current time are the same on
// every run.
class FormatTest : public ::testing::Test {
protected:
    void SetUp() override {
        HScriptContext::Instance().Reset();
        // 2024-03-15 10:00 local time (Asia/Tokyo in the test run).
        HDateTime now(2024, 3, 15, 10, 0, 0);
        // The "BDay", "IsToday" and "Omit" rows are written for this moment; moving it means
        // rewriting their expected texts.
        HSetCurrentTime(now.GetTimeT());
    }
    // The clock setting lives outside the fixture, so it would otherwise outlast the test.
    void TearDown() override { HSetCurrentTime(0); }

    std::string Format(const HValue& value, const char* suffix, bool* found = nullptr) {
        return Show(FormatScriptValue(value, suffix, found));
    }
};

// Letter case in a suffix is significant: "month" gives the short name, "MONTH" the full one, and
// "Month" or "mONTH" the number. "hour" counts to twelve but leaves midnight at 0, so 0:30 gives
// 0, 12:00 gives 12 and 13:00 gives 1.
TEST_F(FormatTest, SuffixTable) {
    struct Case {
        HValue value;
        const char* suffix;
        const char* expected;
    };
    // "PrevFDay" is the nearest first of a month strictly before the date: 9 March goes to 1
    // March, but 1 March goes to 1 February. "Omit" drops what the clock makes plain: the same day
    // leaves 9:05, 24 December 2023 still leaves 12/24 although the year differs, and 24 March
    // 2023 keeps its year. Text after "Selected_" is matched with case, so "ABC" fails against
    // "abc". Hex escapes take in any hex digit that follows, so mind what comes after one.
    const Case cases[] = {
        {DateValue(2024, 1, 31), "month", "3:Jan"},
        {DateValue(2024, 1, 31), "Month", "1:1"},
        {DateValue(2024, 1, 31), "MONTH", "3:January"},
        {DateValue(2024, 1, 31), "mONTH", "1:1"},
        {DateValue(2024, 1, 31), "Year00", "3:2024"},
        {DateValue(2005, 1, 31), "YearCE", "3:05"},
        {DateValue(2024, 1, 5), "Day00", "3:05"},
        {DateValue(2024, 1, 31), "NextMonth", "5:da.2024.2.1"},
        {DateValue(2024, 3, 1), "PrevFDay", "5:da.2024.2.1"},
        {DateValue(2024, 3, 9), "PrevFDay", "5:da.2024.3.1"},
        {DateValue(2024, 3, 9), "PrevYear", "5:da.2023.12.31"},
        {DateValue(2024, 2, 9), "LastDay", "1:29"},
        {DateValue(2024, 3, 16), "wday", "3:Sat"},
        {DateValue(2024, 3, 16), "WDAY", "3:Saturday"},
        {DateValue(2024, 3, 16), "wDay", "3:\x93\x79"},
        {DateValue(2024, 3, 16), "WDayNum", "1:6"},
        {DateValue(2024, 3, 16), "Color", "3:#ccffff"},
        {DateValue(2024, 3, 16), "FGColor", "3:#0000ff"},
        {DateValue(2024, 3, 17), "Color", "3:#ffcccc"},
        {DateValue(2024, 3, 17), "FGColor", "3:#ff0000"},
        {DateValue(2024, 3, 18), "HDColor", "3:#ffffcc"},
        {DateValue(2024, 3, 15), "BDay", "3:<b>15(\x8B\xE0)</b>"},
        {DateValue(2024, 3, 16), "BDay", "3:16(\x93\x79)"},
        {DateValue(2024, 3, 15), "IsToday", "1:1"},
        {DateValue(2024, 3, 16), "IsToday", "1:0"},
        // Weekdays of dates outside 1970-2037 are answered too.
        {DateValue(1900, 1, 1), "wday", "3:Mon"},
        {DateValue(2100, 12, 31), "wday", "3:Fri"},
        {DateValue(2024, 2, 30), "Day", "0:"},  // invalid date
        {TimeValue(0, 30), "hour", "1:0"},
        {TimeValue(12, 0), "hour", "1:12"},
        {TimeValue(13, 0), "hour", "1:1"},
        {TimeValue(13, 0), "hour00", "3:01"},
        {TimeValue(12, 0), "ampm", "3:PM"},
        {TimeValue(11, 59), "AMPM", "3:AM"},
        {TimeValue(9, 5), "Minute00", "3:05"},
        {DateTimeValue(2024, 3, 15, 9, 5), "Omit", "3:9:05"},
        {DateTimeValue(2024, 4, 1, 9, 5), "Omit", "3:4/1"},
        {DateTimeValue(2023, 12, 24, 9, 5), "Omit", "3:12/24"},
        {DateTimeValue(2023, 3, 24, 9, 5), "Omit", "3:2023/3/24"},
        {DateTimeValue(2024, 3, 15, 9, 5), "date", "5:da.2024.3.15"},
        {DateTimeValue(2024, 3, 15, 9, 5), "Time", "6:tm.9.5.0"},
        {DateTimeValue(2024, 3, 15, 9, 5), "Year", "1:2024"},
        {DateTimeValue(2024, 3, 15, 9, 5), "Hour00", "3:09"},
        {HValue(1234567), "number", "3:1,234,567"},
        {HValue(0), "number", "3:0"},
        {HValue(999), "number", "3:999"},
        {HValue(1000), "number", "3:1,000"},
        {HValue(-1234), "number", "3:-1,234"},
        {HValue(INT32_MIN), "number", "3:-2,147,483,648"},
        {HValue(1), "checked", "3:checked"},
        {HValue(0), "checked", "0:"},
        {HValue(0), "RChecked", "3:checked"},
        {HValue(), "RChecked", "3:checked"},
        {Text(""), "RChecked", "3:checked"},
        {Text("abc"), "Selected_abc", "3:selected"},
        {Text("ABC"), "Selected_abc", "0:"},
        {HValue(3), "selected_3", "3:selected"},
        {HValue(0), "Checked_", "3:checked"},
        {HValue(3), "Checked_x3", "0:"},
        {Text("abc"), "Year", "0:"},
        {HValue(5), "NoSuch", "0:"},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since every row shares the one check below.
        SCOPED_TRACE(std::string(c.suffix) + " of " + c.value.GetText());
        EXPECT_EQ(Format(c.value, c.suffix), c.expected);
    }
}

// The flag tells an unknown suffix from a known one with nothing to show: "checked" of 0 is empty
// yet found, and so is "Year" of an invalid date.
TEST_F(FormatTest, FoundMarksRecognisedSuffixes) {
    bool found = false;
    Format(HValue(0), "checked", &found);
    EXPECT_TRUE(found);
    Format(Text("x"), "Selected_y", &found);
    EXPECT_TRUE(found);
    // The flag is still true from the call before, so this passes only if the formatter writes
    // false itself.
    Format(HValue(0), "Bogus", &found);
    EXPECT_FALSE(found);
    Format(DateValue(2024, 2, 30), "Year", &found);
    EXPECT_TRUE(found);
}

TEST_F(FormatTest, NamesOfEveryDayAgreeWithPython) {
    REQUIRE_COMPONENT(test_components::PythonHas("datetime"), "python3");
    // Python counts weekdays from Monday as 0, and (weekday+1)%7 turns that into Sunday as 0:
    // Saturday goes from 5 to 6, as "WDayNum" has it.
    const char* script =
        "import datetime\n"
        "d=datetime.date(1900,1,1)\n"
        "e=datetime.date(2100,12,31)\n"
        "out=[]\n"
        "while d<=e:\n"
        "  out.append('%d %s %s %s %s' % ((d.weekday()+1)%7, d.strftime('%a'), d.strftime('%A'),"
        " d.strftime('%b'), d.strftime('%B')))\n"
        "  d+=datetime.timedelta(days=1)\n"
        "print('\\n'.join(out))\n";
    // The C locale keeps the names English. The script sits inside shell double quotes, so it must
    // contain no double quote, dollar sign or backtick.
    std::string command = "LC_ALL=C python3 -c \"" + std::string(script) + "\"";
    int status = 0;
    const std::string expected = test_components::CommandOutput(command, &status);
    ASSERT_EQ(status, 0);

    std::string ours;
    HDate date(1900, 1, 1);
    const HDate last(2100, 12, 31);
    for (;;) {
        HValue value;
        value.SetDate(date);
        ours += HString(FormatScriptValue(value, "WDayNum", nullptr)->GetText()).GetText();
        for (const char* suffix : {"wday", "WDAY", "month", "MONTH"}) {
            ours += " ";
            ours += HString(FormatScriptValue(value, suffix, nullptr)->GetText()).GetText();
        }
        ours += "\n";
        // Tested before the step, so the last day is compared too.
        if (date.Compare(last) == 0) break;
        date.NextDay();
    }
    EXPECT_EQ(ours, expected);
}

TEST(QuoteLines, EveryLineBehindTheMark) {
    HString out;
    QuoteLines("a\nb\n\nc", out);
    EXPECT_STREQ(out.GetText(), "> a\n> b\n> \n> c");
    // The buffer still holds the first result, so this also shows that old content is replaced;
    // empty input gets no mark, unlike an empty line between others.
    QuoteLines("", out);
    EXPECT_STREQ(out.GetText(), "");
}

// The numbers the formatters put together by hand, against the snprintf
// forms they were written with before: "number" ("%s%u,%03u..."), the two
// digit suffixes ("%02d") and "Year00" ("%04d"), over edges of every group,
// every month, day, hour, minute and second, and years before 100.
std::string OldGrouped(int32_t n) {
    // Negated as unsigned because -INT32_MIN overflows int32_t; this way it yields 2147483648.
    const uint32_t magnitude = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    const char* sign = n < 0 ? "-" : "";
    const uint32_t b = magnitude / 1000000000u, m = magnitude / 1000000u % 1000u;
    const uint32_t t = magnitude / 1000u % 1000u, u = magnitude % 1000u;
    char text[64];
    // The highest non-zero group is printed bare and those below it padded to three digits:
    // 1002003 splits into 1, 2 and 3 and gives "1,002,003".
    if (b > 0) {
        std::snprintf(text, sizeof text, "%s%u,%03u,%03u,%03u", sign, b, m, t, u);
    } else if (m > 0) {
        std::snprintf(text, sizeof text, "%s%u,%03u,%03u", sign, m, t, u);
    } else if (t > 0) {
        std::snprintf(text, sizeof text, "%s%u,%03u", sign, t, u);
    } else {
        std::snprintf(text, sizeof text, "%s%u", sign, u);
    }
    return std::string("3:") + text;
}

// The format must hold exactly one int conversion, as nothing checks it against the argument.
std::string OldPrintf(const char* format, int n) {
    char text[64];
    std::snprintf(text, sizeof text, format, n);
    return std::string("3:") + text;
}

TEST_F(FormatTest, NumbersPutTogetherByHandAreThoseOfTheOldFormats) {
    std::vector<int32_t> numbers = {INT32_MIN, INT32_MIN + 1, INT32_MAX, 0, 1, -1};
    for (int32_t edge : {9, 10, 99, 100, 999, 1000, 1001, 9999, 10000, 99999, 100000, 999999,
                         1000000, 1000001, 1002003, 999999999, 1000000000, 1000000001,
                         2000000000, 2000001000}) {
        numbers.push_back(edge);
        // Every edge must be negatable, which is why INT32_MIN stands in the starting list
        // instead.
        numbers.push_back(-edge);
    }
    for (int32_t n : numbers) {
        EXPECT_EQ(Format(HValue(n), "number"), OldGrouped(n)) << n;
        EXPECT_EQ(Format(HValue(n), "Number"), OldGrouped(n)) << n;
    }
    for (int year : {1, 5, 9, 10, 99, 100, 105, 999, 1000, 1999, 2000, 2005, 2099, 9999}) {
        for (int month = 1; month <= 12; ++month) {
            // Varies the day but stays within 1 to 28, valid in any month: year 2005, month 12
            // gives 1 + 2041 % 28 = 26.
            const int day = 1 + (year + month * 3) % 28;
            const HValue date = DateValue(year, month, day);
            EXPECT_EQ(Format(date, "Month00"), OldPrintf("%02d", month)) << year << "/" << month;
            EXPECT_EQ(Format(date, "Day00"), OldPrintf("%02d", day)) << year << "/" << month;
            EXPECT_EQ(Format(date, "YearCE"), OldPrintf("%02d", ((year % 100) + 100) % 100))
                << year;
            EXPECT_EQ(Format(date, "Year00"), OldPrintf("%04d", year)) << year;
            EXPECT_EQ(Format(date, "Year"), "1:" + std::to_string(year));
        }
    }
    // Covers days 29 to 31, which the loop above cannot reach.
    for (int day = 1; day <= 31; ++day) {
        EXPECT_EQ(Format(DateValue(2024, 1, day), "Day00"), OldPrintf("%02d", day));
        EXPECT_EQ(Format(DateValue(2024, 1, day), "day00"), OldPrintf("%02d", day));
    }
    for (int hour = 0; hour <= 24; ++hour) {
        for (int minute : {0, 1, 9, 10, 30, 59}) {
            // Hour 24 is tried only as 24:00.
            if (hour == 24 && minute != 0) continue;
            HValue time;
            // The minute doubles as the second, so "Second00" below is rightly compared with
            // minute.
            time.SetTime(HTime(hour, minute, minute));
            // Hours 0 and 12 stay as they are, 13 becomes 1 and 24 becomes 12.
            const int hour12 = hour > 12 ? hour - 12 : hour;
            EXPECT_EQ(Format(time, "Hour00"), OldPrintf("%02d", hour)) << hour;
            EXPECT_EQ(Format(time, "hour00"), OldPrintf("%02d", hour12)) << hour;
            EXPECT_EQ(Format(time, "Minute00"), OldPrintf("%02d", minute)) << minute;
            EXPECT_EQ(Format(time, "Second00"), OldPrintf("%02d", minute)) << minute;
        }
    }
}

}  // namespace
