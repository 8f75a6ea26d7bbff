// Date, time and date-time field parsers, the blank check and the directory
// path tidying.

#include <gtest/gtest.h>

#include <string>

#include "VESKTools/HServerException.h"
#include "server/HFieldParsers.h"

namespace {

#include "server/data/DateValidity.inc"

// The three numbers are what the date holds after parsing, and they are checked on failure too.
// -32768 with 255 and 255 marks an unset date.
struct DateCase {
    const char* text;
    bool ok;
    int year, month, day;
};

// Failures differ in what they leave behind. An empty year or month, or a missing second slash,
// leaves the date unset; three numbers that form no real date are stored all the same, as with
// 2011/2/29. Leading blanks and text after the day are ignored. The year is cut to 16 bits, 70000
// - 65536 = 4464, but the check still judges 70000.
TEST(FieldParsers, DateTexts) {
    const DateCase cases[] = {
        {"2011/2/29", false, 2011, 2, 29},
        {"2012/2/29", true, 2012, 2, 29},
        {"/4/1", false, -32768, 255, 255},
        {"2011//1", false, -32768, 255, 255},
        {"2011/4", false, -32768, 255, 255},
        {"2011/04/01", true, 2011, 4, 1},
        {"  2011/04/01", true, 2011, 4, 1},
        {"2011/04/01xyz", true, 2011, 4, 1},
        {"2011/4/1/9", true, 2011, 4, 1},
        {"abc/1/1", true, 0, 1, 1},
        {"-5/12/31", true, -5, 12, 31},
        {"2011/13/1", false, 2011, 13, 1},
        {"2011/4/31", false, 2011, 4, 31},
        // Stored cut to 8 bits, but judged as read: 260 is no month.
        {"2011/260/1", false, 2011, 4, 1},
        {"2011/4/257", false, 2011, 4, 1},
        {"70000/4/1", false, 4464, 4, 1},
        {"", false, -32768, 255, 255},
    };
    for (const DateCase& c : cases) {
        SCOPED_TRACE(c.text);
        HDate date;
        EXPECT_EQ(ParseDateText(HString(c.text), date), c.ok);
        EXPECT_EQ(date.year, c.year);
        EXPECT_EQ(date.month, c.month);
        EXPECT_EQ(date.day, c.day);
    }
}

TEST(FieldParsers, EveryDateOf1900To2100AgreesWithPythonDatetime) {
    for (int year = 1900; year <= 2100; ++year) {
        const std::string lengths = kMonthLengths1900To2100[year - 1900];
        for (int month = 1; month <= 12; ++month) {
            // A year's string packs twelve lengths of two digits each, so February sits at offset
            // 2 and December at offset 22.
            const int length = std::stoi(lengths.substr((month - 1) * 2, 2));
            // Days 0 and 32 lie outside every month, so both ends of each month are tried.
            for (int day = 0; day <= 32; ++day) {
                const std::string text =
                    std::to_string(year) + "/" + std::to_string(month) + "/" + std::to_string(day);
                HDate date;
                // ASSERT ends the test at the first wrong date, where EXPECT could print thousands
                // of failures.
                ASSERT_EQ(ParseDateText(HString(text.c_str()), date), day >= 1 && day <= length)
                    << text;
            }
        }
    }
}

struct TimeCase {
    const char* text;
    bool ok;
    int hour, minute, second, fourth;
};

// Hour and minute are required; seconds may be missing or empty and then count as 0. Hour 24
// passes only as 24:00 or 24:00:00. The text 280:00 is stored as 280 - 256 = 24, which alone would
// pass, yet it fails because 280 is what gets judged.
TEST(FieldParsers, TimeTexts) {
    const TimeCase cases[] = {
        {"9:5", true, 9, 5, 0, 0},
        {"9:30:", true, 9, 30, 0, 0},
        {"9:30:15", true, 9, 30, 15, 0},
        {"9::30", false, 255, 255, 255, 255},
        {":30", false, 255, 255, 255, 255},
        {"930", false, 255, 255, 255, 255},
        {"24:00", true, 24, 0, 0, 0},
        {"24:00:00", true, 24, 0, 0, 0},
        {"24:00:01", false, 24, 0, 1, 0},
        {"24:01", false, 24, 1, 0, 0},
        {"23:60", false, 23, 60, 0, 0},
        {"23:59:60", false, 23, 59, 60, 0},
        {"25:00", false, 25, 0, 0, 0},
        {" 7:08", true, 7, 8, 0, 0},
        {"280:00", false, 24, 0, 0, 0},
        {"9:-1", false, 9, 255, 0, 0},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.text);
        HTime time;
        EXPECT_EQ(ParseTimeText(HString(c.text), time), c.ok);
        EXPECT_EQ(time.hour, c.hour);
        EXPECT_EQ(time.minute, c.minute);
        EXPECT_EQ(time.second, c.second);
        EXPECT_EQ(time.hundredths, c.fourth);
    }
}

// The first blank splits date from time. A leading blank therefore fails here, although
// ParseDateText accepts one: the date part is empty. A second blank falls to the time, whose
// parser skips it.
TEST(FieldParsers, DateTimeTexts) {
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"2011/4/1 9:30", true},   {"2011/4/1  9:30", true}, {"2011/4/19:30", false},
        {"2011/4/1 ", false},      {" 2011/4/1 9:30", false}, {"2011/2/30 9:30", false},
        {"2011/4/1 24:01", false}, {"2011/4/1 24:00", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        HDateTime dateTime;
        EXPECT_EQ(ParseDateTimeText(HString(c.text), dateTime), c.ok);
    }
    HDateTime dateTime;
    ASSERT_TRUE(ParseDateTimeText(HString("2011/4/1 9:30"), dateTime));
    EXPECT_EQ(dateTime.Compare(HDateTime(2011, 4, 1, 9, 30, 0, 0)), 0);
    // A failed date leaves the time unset.
    ASSERT_FALSE(ParseDateTimeText(HString("x 9:30"), dateTime));
    // The object held 9:30 from the parse above, so 255 shows that the old time was wiped.
    EXPECT_EQ(dateTime.time.hour, 255);
}

TEST(FieldParsers, CheckNotBlank) {
    // The bytes 81 40 are the full-width space of Shift_JIS, which counts as a blank like the
    // ASCII ones.
    const char* blanks[] = {"", "   ", "\x81\x40\x81\x40", " \t\r\n\x81\x40 "};
    for (const char* text : blanks) {
        try {
            CheckNotBlank(HString(text));
            ADD_FAILURE() << "no exception for a blank text";
        } catch (const HServerException& e) {
            EXPECT_EQ(e.GetCode(), 10204);
        }
    }
    EXPECT_NO_THROW(CheckNotBlank(HString("a")));
    EXPECT_NO_THROW(CheckNotBlank(HString("\x81\x40x")));
    EXPECT_NO_THROW(CheckNotBlank(HString("\x81")));  // a lone lead byte is not a blank
}

// Works in place: outer blanks go, backslashes become slashes, runs of slashes shrink to one and a
// closing slash is dropped. The double backslash ahead of a server name thus becomes a single
// slash, and a lone slash becomes the empty text.
TEST(FieldParsers, NormalizeDirectoryPath) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"  \\\\server\\\\share//dir\\sub\\  ", "/server/share/dir/sub"},
        {"a////b", "a/b"},
        {"/", ""},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& c : cases) {
        HString path(c.in);
        NormalizeDirectoryPath(path);
        EXPECT_STREQ(path.GetText(), c.out) << c.in;
    }
}

}  // namespace
