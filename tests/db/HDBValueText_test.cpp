// Text forms of the database application's values, checked against Python:
// numbers against float() and '%.*f', dates against datetime (with a sweep
// of 1900-2100), local times against time.mktime, and the key order against
// a reference written in Python from the rules (lead bytes from the cp932
// codec). Every parser reads its text from an unterminated heap buffer, so
// AddressSanitizer catches a read past the given length.

#include "db/HDBValueText.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TestComponents.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"

using test_components::CommandOutput;

namespace {

// The text in a buffer of exactly its length, without a terminating NUL.
class Unterminated {
public:
    // The allocation is at least one byte while m_size keeps the true length, so an empty text
    // reaches a parser as a valid pointer with length 0.
    explicit Unterminated(const std::string& text)
        : m_data(new char[text.size() > 0 ? text.size() : 1]), m_size(text.size()) {
        std::memcpy(m_data.get(), text.data(), text.size());
    }
    const char* data() const { return m_data.get(); }
    // The parsers take their lengths as int32_t, so the narrowing is done here once for every
    // caller.
    int32_t size() const { return static_cast<int32_t>(m_size); }

private:
    std::unique_ptr<char[]> m_data;
    size_t m_size;
};

// A file of this test process (runs of other work trees share /tmp).
std::string TempPath(const std::string& name) {
    // The process id in the directory name keeps parallel runs apart. Within one process a name
    // maps to the same path each time, so a second write to it replaces the first file.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("qorin_db_value_text_" + std::to_string(::getpid()));
    // Creating the directory on each call lets callers open the returned path for writing at once;
    // an existing directory is not an error.
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

// Removes this process's files at exit.
struct TempCleanup {
    // Runs when static objects are destroyed, after the tests. The name "x" is only a way to get
    // the directory back from TempPath; no such file is written. The error_code overload makes
    // remove_all report a failed removal through ec instead of throwing out of a destructor.
    ~TempCleanup() {
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::path(TempPath("x")).parent_path(), ec);
    }
} g_tempCleanup;

// Runs a Python program with the arguments; its standard output.
std::string Python(const std::string& program, const std::vector<std::string>& args = {}) {
    // Every call writes its program over the same check.py, so calls must follow one another and
    // not overlap.
    const std::string script = TempPath("check.py");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // script before python3 is started on it.
    std::ofstream(script) << program;
    std::string command = "python3 '" + script + "'";
    // Arguments are put between single quotes without escaping, so an argument must not contain a
    // single quote itself. The tests pass only paths made by TempPath.
    for (const std::string& arg : args) command += " '" + arg + "'";
    return CommandOutput(command);
}

// A field as the formatters read it: named values only.
class FakeField : public HObject {
public:
    FakeField(std::map<std::string, HValue> values) : m_values(std::move(values)) {}
    // A name that was not given to the constructor answers HValue::Empty, which is how the tests
    // present a field with that property unset. The reference points into m_values and so lives no
    // longer than the field.
    const HValue& GetValue(const char* name) override {
        auto it = m_values.find(name);
        return it == m_values.end() ? HValue::Empty : it->second;
    }

private:
    std::map<std::string, HValue> m_values;
};

// Checks ParseDBNumber in two steps: the table fixes which texts are accepted, then the accepted
// ones are read by Python as well and must give the same doubles. ValueToDBNumber follows for
// typed values.
TEST(DBValueTextTest, Numbers) {
    REQUIRE_COMPONENT(test_components::PythonHas(""), "python3");
    struct Case {
        const char* text;
        int32_t decimals;
        bool ok;
    };
    // The rows fix the grammar: no sign but a leading minus, no superfluous leading zero, no
    // negative zero, no spaces, separators or exponent, and at least one digit after a point. ".5"
    // is accepted although "-.5" is not. Fifteen digits pass, with or without a point, and sixteen
    // fail. More decimals than allowed fail rather than being rounded, as "1.25" with 1 does.
    const Case cases[] = {
        {"0", 2, true},         {"0.5", 2, true},     {".5", 1, true},       {"-0.25", 2, true},
        {"-12.50", 2, true},    {"123456789012345", 0, true},             {"12345678901234.5", 1, true},
        {"7", 0, true},         {"", 2, false},       {"00", 2, false},      {"05", 2, false},
        {"-0", 2, false},       {"-.5", 2, false},    {"+1", 2, false},      {"1.", 2, false},
        {"1.2.3", 2, false},    {"1,000", 2, false},  {" 1", 2, false},      {"1 ", 2, false},
        {"1e3", 2, false},      {"1234567890123456", 0, false},           {"1.25", 1, false},
        {".5", 0, false},       {"-", 2, false},      {"0.", 2, false},      {"-0.", 2, false},
        {"1.5", 0, false},      {"12a", 2, false},
    };
    std::string accepted;
    std::vector<double> results;
    for (const Case& c : cases) {
        const Unterminated text(c.text);
        double value = -1;
        EXPECT_EQ(c.ok, ParseDBNumber(text.data(), text.size(), c.decimals, &value)) << c.text;
        // accepted and results grow together, so the nth line that Python prints belongs to the
        // nth stored double.
        if (c.ok) {
            accepted += std::string(c.text) + "\n";
            results.push_back(value);
        }
    }
    const std::string python =
        Python("import sys\nfor t in open(sys.argv[1]).read().split():\n print(repr(float(t)))\n",
               {[&] {
                    // The lambda runs while the argument list is built, so the file is written and
                    // closed before the program that reads it starts.
                    const std::string path =
                        TempPath("qorin_db_numbers.txt");
                    std::ofstream(path) << accepted;
                    return path;
                }()});
    std::vector<double> expected;
    // Takes one line per round. Python's repr prints enough digits to read back the same double,
    // so strtod loses nothing and the vectors can be compared for exact equality.
    for (size_t start = 0, end; (end = python.find('\n', start)) != std::string::npos;
         start = end + 1) {
        expected.push_back(std::strtod(python.substr(start, end - start).c_str(), nullptr));
    }
    EXPECT_EQ(expected, results);

    double out = 0;
    EXPECT_TRUE(ValueToDBNumber(HValue(3), 0, &out));
    EXPECT_EQ(3.0, out);
    // A real value is not refused for having more decimals than asked: 2.5 passes with 0, while
    // ParseDBNumber refuses the text "1.5" with 0.
    EXPECT_TRUE(ValueToDBNumber(HValue(2.5), 0, &out));
    EXPECT_TRUE(ValueToDBNumber(HValue("-1.5"), 1, &out));
    EXPECT_EQ(-1.5, out);
    // An empty value and a date have no number, so both are refused instead of counting as zero.
    EXPECT_FALSE(ValueToDBNumber(HValue(), 1, &out));
    EXPECT_FALSE(ValueToDBNumber(HValue(HDate(2024, 1, 1)), 1, &out));
}

TEST(DBValueTextTest, DatesTimesAndDateTimes) {
    REQUIRE_COMPONENT(test_components::PythonHas("datetime"), "python3 with datetime");
    // 4294967297 is 2^32 + 1 and would turn into a valid 1 if a part were gathered in 32 bits
    // without an overflow check. Leading zeros are allowed, so "0002024/01/05" is a good date.
    const char* dates[] = {"2024/2/29", "2023/2/29", "2024/13/1", "/1/1",      "2024//1",
                           "2024/1/",   "2024/1/1/1", "2024-1-1", " 2024/1/1", "0002024/01/05",
                           "2024/0/1",  "2024/1/0",  "99999/1/1", "2024/1/4294967297",
                           "2024/4294967297/1", "1/1/1", "2024/12/31", "2024/ 1/1"};
    std::string lines;
    std::string ours;
    for (const char* text : dates) {
        const Unterminated buffer(text);
        HDate date;
        const bool ok = ParseDBDate(buffer.data(), buffer.size(), &date);
        ours += ok ? "1" : "0";
        lines += std::string(text) + "\n";
        // A refused text must leave the unset year behind, so that a caller who looks at the date
        // does not find a half-read one.
        if (!ok) {
            EXPECT_EQ(HDate::kUnsetYear, date.year) << text;
        }
    }
    // The reference: three runs of ASCII digits, each read whole.
    const std::string reference = Python(
        "import datetime,re,sys\nout=''\n"
        "for t in open(sys.argv[1]).read().split('\\n')[:-1]:\n"
        " m=re.fullmatch(r'([0-9]+)/([0-9]+)/([0-9]+)',t)\n"
        " ok=False\n"
        " if m:\n"
        "  y,mo,d=map(int,m.groups())\n"
        "  try:\n"
        "   datetime.date(y,mo,d); ok=y<=32767\n"
        "  except (ValueError, OverflowError): pass\n"
        " out+='1' if ok else '0'\n"
        "print(out)\n",
        {[&] {
            const std::string path = TempPath("qorin_db_dates.txt");
            std::ofstream(path) << lines;
            return path;
        }()});
    // One digit for each text in table order; the newline is the one that Python's print adds.
    EXPECT_EQ(ours + "\n", reference);
    HDate date;
    ASSERT_TRUE(ParseDBDate("0002024/01/05", &date));
    EXPECT_EQ(HDate(2024, 1, 5), date);

    // Every day of 1900-2100 and the days around each month's end.
    std::string sweep;
    // The loops nest in the same order as the Python ones below, so position n in both strings
    // means the same day. Days 0 and 32 lie outside every month, which gives 201 * 12 * 33 = 79596
    // answers.
    for (int y = 1900; y <= 2100; ++y) {
        for (int m = 1; m <= 12; ++m) {
            for (int d = 0; d <= 32; ++d) {
                const std::string text =
                    std::to_string(y) + "/" + std::to_string(m) + "/" + std::to_string(d);
                sweep += ParseDBDate(text.c_str(), &date) ? '1' : '0';
            }
        }
    }
    const std::string python = Python(
        "import datetime\nout=[]\n"
        "for y in range(1900,2101):\n for m in range(1,13):\n  for d in range(0,33):\n"
        "   try:\n    datetime.date(y,m,d); out.append('1')\n"
        "   except ValueError: out.append('0')\n"
        "print(''.join(out))\n");
    EXPECT_EQ(sweep + "\n", python) << "the sweep differs from datetime";

    // The seconds flag tells whether the text got as far as a seconds part, and it is checked on
    // failure too: "9:05:60" is refused but still reports true.
    struct TimeCase {
        const char* text;
        bool ok;
        bool seconds;
        HTime time;
    };
    // A second colon with nothing after it counts as zero seconds, so "9:05:" is accepted, while
    // an empty hour or minute is not. 4294967305 is 2^32 + 9 and would pass as hour 9 if it
    // wrapped.
    const TimeCase times[] = {
        {"9:05", true, false, HTime(9, 5, 0, 0)},    {"9:05:07", true, true, HTime(9, 5, 7, 0)},
        {"9:05:", true, true, HTime(9, 5, 0, 0)},    {"23:59:59", true, true, HTime(23, 59, 59)},
        {"24:00", false, false, HTime()},            {"9:60", false, false, HTime()},
        {":30", false, false, HTime()},              {"9::30", false, false, HTime()},
        {"9:300", false, false, HTime()},            {"9", false, false, HTime()},
        {"9:05:60", false, true, HTime()},           {"9:5:7:1", false, true, HTime()},
        {"4294967305:00", false, false, HTime()},    {"9:-5", false, false, HTime()},
    };
    for (const TimeCase& c : times) {
        const Unterminated buffer(c.text);
        HTime time;
        // Starting from the opposite of the expected flag proves that the parser sets it in every
        // case, including the refused ones.
        bool seconds = !c.seconds;
        EXPECT_EQ(c.ok, ParseDBTime(buffer.data(), buffer.size(), &time, &seconds)) << c.text;
        EXPECT_EQ(c.seconds, seconds) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.time, time) << c.text;
        }
    }

    struct DateTimeCase {
        const char* text;
        bool timeRequired;
        bool ok;
    };
    // Leading spaces are skipped but a tab is not, and exactly one space separates date and time.
    // A date alone passes only when the time is not required, and even then a trailing space is
    // refused.
    const DateTimeCase dateTimes[] = {
        {" 2024/1/5 9:30", true, true},    {"\t 2024/1/5 9:30", false, false},
        {"  2024/1/5 9:30", true, true},   {"2024/1/5", false, true},
        {"2024/1/5", true, false},         {"2024/1/5 ", false, false},
        {"2024/1/5  9:30", true, false},   {"2024/2/30 9:30", true, false},
        {"2024/1/5 9:30:15", true, true},  {"", false, false},
        {" ", false, false},
    };
    for (const DateTimeCase& c : dateTimes) {
        const Unterminated buffer(c.text);
        HDateTime dateTime;
        EXPECT_EQ(c.ok, ParseDBDateTime(buffer.data(), buffer.size(), &dateTime, c.timeRequired))
            << "[" << c.text << "]";
    }
    HDateTime dateTime;
    bool seconds = false;
    // The flag starts as false, so the true expected below must come from the parser.
    ASSERT_TRUE(ParseDBDateTime(" 2024/1/5 9:30:15", &dateTime, true, &seconds));
    EXPECT_EQ(HDateTime(2024, 1, 5, 9, 30, 15, 0), dateTime);
    EXPECT_TRUE(seconds);
}

// Covers spans given as text, which become a count of seconds, and the conversion of a date and
// time to a time stamp in the local zone.
TEST(DBValueTextTest, TimeSpansAndLocalTimes) {
    struct Case {
        const char* text;
        bool ok;
        int32_t seconds;
    };
    // Parts count from the right as seconds, minutes, hours and days, and may exceed their usual
    // range: "1:90" is 60 + 90 = 150 and "1:2:3:4" is 86400 + 7200 + 180 + 4 = 93784.
    // "24855:3:14:7" is exactly the largest int32_t, so one second more is refused.
    const Case cases[] = {
        {"90", true, 90},           {"1:90", true, 150},       {"1:2:3:4", true, 93784},
        {"0", true, 0},             {"24855:3:14:7", true, 2147483647},
        {"24855:3:14:8", false, 0}, {"4294967296", false, 0},  {"1:2:3:4:5", false, 0},
        {"1::2", false, 0},         {":5", false, 0},          {"5:", false, 0},
        {"-5", false, 0},           {"1 :2", false, 0},        {"", false, 0},
    };
    for (const Case& c : cases) {
        const Unterminated buffer(c.text);
        // The start value of -1 shows that a refused text sets the result to 0 rather than leaving
        // it alone.
        int32_t seconds = -1;
        EXPECT_EQ(c.ok, ParseDBTimeSpanSeconds(buffer.data(), buffer.size(), &seconds)) << c.text;
        EXPECT_EQ(c.seconds, seconds) << c.text;
    }
    HValue span;
    EXPECT_TRUE(ParseDBTimeSpan("1:90", span));
    EXPECT_EQ(HValue::TYPE_INT, span.GetType());
    EXPECT_EQ(150, span.GetInt());

    REQUIRE_COMPONENT(test_components::PythonHas("time"), "python3 with time");
    int32_t stamp = 0;
    // A default HTime must count as midnight: the stamp is compared with mktime for 0:00:00.
    // Python runs on the same machine, so both sides use the same local zone and the test does not
    // depend on which one it is.
    ASSERT_TRUE(DBDateTimeToTime(HDateTime(HDate(2024, 1, 5), HTime()), &stamp));
    int32_t withTime = 0;
    ASSERT_TRUE(DBDateTimeToTime(HDateTime(2024, 1, 5, 13, 45, 10), &withTime));
    EXPECT_EQ(std::to_string(stamp) + " " + std::to_string(withTime) + "\n",
              Python("import time\n"
                     "print(int(time.mktime((2024,1,5,0,0,0,0,0,0))), "
                     "int(time.mktime((2024,1,5,13,45,10,0,0,0))))\n"));
    // The C library's mktime would turn 29 February 2023 into 1 March; the conversion has to
    // refuse it instead.
    EXPECT_FALSE(DBDateTimeToTime(HDateTime(HDate(2023, 2, 29), HTime(1, 0, 0)), &stamp));
}

// The last argument of TextToDateValue selects how a failure is reported: false returns false,
// true throws an HServerException with a code. The number before the value picks the target: 8
// gives a date, 9 a time and 10 both together.
TEST(DBValueTextTest, DateValuesByFieldType) {
    HValue value(7);
    // Empty text is not a failure even when failures throw: it succeeds and replaces the 7 with an
    // empty value.
    EXPECT_TRUE(TextToDateValue("", 0, value, true));
    EXPECT_EQ(HValue::TYPE_EMPTY, value.GetType());
    value.SetInt(7);
    EXPECT_FALSE(TextToDateValue("2024/2/30", 8, value, false));
    EXPECT_EQ(7, value.GetInt()) << "untouched on failure";
    struct Case {
        const char* text;
        int32_t type;
        int32_t code;
    };
    // Each kind of value has its own code. "2024/1/5" fails as type 10 because the time is missing
    // there, and type 2 is not a date type at all, so it is refused whatever the text.
    const Case failures[] = {
        {"2024/2/30", 8, 10401}, {"25:00", 9, 10404}, {"2024/1/5", 10, 10415}, {"1", 2, 101}};
    for (const Case& c : failures) {
        try {
            TextToDateValue(c.text, c.type, value, true);
            // Reached only if the call did not throw, which would otherwise let the case pass
            // unnoticed.
            ADD_FAILURE() << c.text;
        } catch (const HServerException& e) {
            EXPECT_EQ(c.code, e.GetCode()) << c.text;
        }
    }
    ASSERT_TRUE(TextToDateValue("2024/2/29", 8, value, true));
    EXPECT_EQ(HDate(2024, 2, 29), value.GetDate());
    ASSERT_TRUE(TextToDateValue("7:08", 9, value, false));
    EXPECT_EQ(HTime(7, 8, 0, 0), value.GetTime());
    ASSERT_TRUE(TextToDateValue("2024/2/29 7:08", 10, value, false));
    EXPECT_EQ(HDateTime(2024, 2, 29, 7, 8, 0, 0), value.GetDateTime());
}

TEST(DBValueTextTest, Formatting) {
    HString out;
    EXPECT_STREQ("2024/1/5", FormatDBDate(out, HDate(2024, 1, 5)).GetText());
    EXPECT_STREQ("9:05", FormatDBTime(out, HTime(9, 5, 7), false).GetText());
    EXPECT_STREQ("9:05:07", FormatDBTime(out, HTime(9, 5, 7), true).GetText());
    EXPECT_STREQ("2024/1/5 9:05:07",
                 FormatDBDateTime(out, HDateTime(2024, 1, 5, 9, 5, 7), true).GetText());
    // The field decides whether seconds are shown: with "Second" set to 1 they appear, and with a
    // null field, as in the next check, they are left out.
    FakeField seconds({{"Second", HValue(1)}});
    EXPECT_STREQ("9:05:07", FormatDBFieldTime(out, HTime(9, 5, 7), &seconds).GetText());
    EXPECT_STREQ("2024/1/5 9:05",
                 FormatDBFieldDateTime(out, HDateTime(2024, 1, 5, 9, 5, 7), nullptr).GetText());

    // The four flags select which units are written; the largest one selected takes up everything
    // above it.
    struct Span {
        int32_t seconds;
        bool d, h, m, s;
        const char* text;
    };
    // 93784 without days is 26 hours, 3 minutes and 4 seconds, and the seconds are dropped when
    // not selected, giving "26:03". The smallest int32_t checks that the magnitude is not computed
    // in 32 bits: 2147483648 is 24855 days and 11648 seconds. With no unit selected only the sign
    // of a negative span remains.
    const Span spans[] = {
        {-3661, false, true, true, true, "-01:01:01"},
        {93784, true, true, true, true, "1:02:03:04"},
        {93784, false, true, true, false, "26:03"},
        {5, false, false, true, false, "00"},
        {5, false, false, false, false, ""},
        {-5, false, false, false, false, "-"},
        {-2147483647 - 1, true, false, false, true, "-24855:11648"},
        {600, false, false, true, true, "10:00"},
    };
    for (const Span& c : spans) {
        EXPECT_STREQ(c.text, FormatDBTimeSpan(out, c.seconds, c.d, c.h, c.m, c.s).GetText())
            << c.seconds;
    }
    // The units come from named values of the field; those for days and seconds are absent here
    // and count as off, so the text equals the "26:03" of the table.
    FakeField units({{"UnitHour", HValue(1)}, {"UnitMinute", HValue(1)}});
    EXPECT_STREQ("26:03", FormatDBFieldTimeSpan(out, 93784, &units).GetText());

    // Commas go in every three digits leftwards from the point. Digits after the point stay
    // ungrouped, as in "1.23456", and a prefix that is not a digit does not count, as in "x1234".
    const std::pair<const char*, const char*> groups[] = {
        {"-1234567.89", "-1,234,567.89"}, {"123", "123"},   {"1234", "1,234"},
        {"123456", "123,456"},            {"", ""},         {"1.23456", "1.23456"},
        {"x1234", "x1,234"},
    };
    for (const auto& [in, grouped] : groups) {
        HString text(in);
        InsertDigitGrouping(text);
        EXPECT_STREQ(grouped, text.GetText()) << in;
    }
    EXPECT_STREQ("-2,147,483,648", FormatDBIntegerGrouped(out, -2147483647 - 1).GetText());
    // The places apply to real values only: an integer gets no decimals, text passes through
    // unchanged, and a date gives an empty text.
    EXPECT_STREQ("12", FormatDBNumber(out, HValue(12), 3).GetText());
    EXPECT_STREQ("abc", FormatDBNumber(out, HValue("abc"), 3).GetText());
    EXPECT_STREQ("", FormatDBNumber(out, HValue(HDate(2024, 1, 1)), 3).GetText());

    REQUIRE_COMPONENT(test_components::PythonHas(""), "python3");
    // The C library's rounding of the exact binary value, as Python's '%'.
    const double reals[] = {2.675, 1.005, -0.5, 0.125, 1234.5678, -2.7, 2.7, 1.239};
    std::string ours, rounded, truncated;
    for (double r : reals) {
        ours += std::string(FormatDBNumber(out, HValue(r), 2).GetText()) + " ";
        // std::to_string writes a double with six decimals like Python's '%f', and a negative zero
        // keeps its sign in both, so the strings can be compared directly.
        rounded += std::to_string(RoundDBNumberPlaces(r, 0, false)) + " " +
                   std::to_string(RoundDBNumberPlaces(r, 2, false)) + " ";
        // With the last argument true the number is cut toward zero. The reference does this on
        // text: it writes eleven decimals and drops the digits after the wanted places.
        truncated += std::to_string(RoundDBNumberPlaces(r, 0, true)) + " " +
                     std::to_string(RoundDBNumberPlaces(r, 2, true)) + " ";
    }
    EXPECT_EQ(ours + "\n" + rounded + "\n" + truncated + "\n",
              Python("import math\nr=[2.675,1.005,-0.5,0.125,1234.5678,-2.7,2.7,1.239]\n"
                     "print(''.join('%.2f ' % x for x in r))\n"
                     "f=lambda x: '%f' % x\n"
                     "print(''.join(f(float('%.0f' % x))+' '+f(float('%.2f' % x))+' ' for x in r))\n"
                     "def t(x,p):\n s='%.11f' % x\n i=s.index('.')\n"
                     " return float(s[:i] if p==0 else s[:i+1+p])\n"
                     "print(''.join(f(t(x,0))+' '+f(t(x,2))+' ' for x in r))\n"));
    EXPECT_EQ(2.0, RoundDBNumberPlaces(2.7, 0, true));
    EXPECT_EQ(-2.0, RoundDBNumberPlaces(-2.7, 0, true));
    EXPECT_EQ(1.23, RoundDBNumberPlaces(1.239, 2, true));
}

// The formatters write numbers without printf: the same bytes as the C
// library's "%.*f", "%d" and "%02d", for ties, huge and tiny values, values
// that are not finite, negative and unset parts.
TEST(DBValueTextTest, FormattersWriteWhatPrintfWrites) {
    // The longest result, a sign, 309 digits, a point and 600 decimals, still fits into the 1024
    // bytes, so snprintf never cuts the reference short.
    auto printed = [](const char* format, auto... values) {
        char text[1024];
        std::snprintf(text, sizeof text, format, values...);
        return std::string(text);
    };
    std::vector<double> reals = {0.0,    -0.0,    0.5,      1.5,     2.5,      -2.5,    0.125,
                                 0.375,  2.675,   1e-300,   -1e-7,   1e21,     1e300,   -1.7e308,
                                 4.9e-324, 123456789.987654321, INFINITY, -INFINITY, NAN, -NAN};
    // The fixed seed yields the same numbers in every run, so a failure can be repeated.
    std::mt19937_64 random(58);
    for (int i = 0; i < 2000; ++i) {
        uint64_t bits = random();
        double r;
        std::memcpy(&r, &bits, sizeof r);
        // Even rounds take the random bits as they are, which reaches any exponent as well as
        // values that are not finite. Odd rounds scale a 53-bit integer, which a double holds
        // exactly, by a power of two, giving ordinary sizes with long binary fractions.
        reals.push_back(i % 2 == 0 ? r : std::ldexp(static_cast<double>(bits >> 11), -(i % 60)));
    }
    HString out;
    for (double r : reals) {
        // To printf a negative precision means none was given, so -1 must produce six decimals and
        // not zero.
        for (int32_t places : {-1, 0, 1, 2, 3, 6, 17, 40, 600}) {
            ASSERT_EQ(printed("%.*f", static_cast<int>(places), r),
                      FormatDBFixed(out, r, places).GetText())
                << r << " " << places;
        }
    }
    // Unset, negative and zero parts are included because the formatter has to write the parts as
    // they stand, without checking that they form a date.
    const HDate dates[] = {HDate(2024, 3, 5), HDate(-44, 12, 31), HDate(), HDate(32767, 0, 0)};
    for (const HDate& d : dates) {
        EXPECT_EQ(printed("%d/%d/%d", d.year, d.month, d.day), FormatDBDate(out, d).GetText());
    }
    const HTime times[] = {HTime(0, 0, 0), HTime(9, 5, 30), HTime(23, 59, 59), HTime()};
    for (const HTime& t : times) {
        EXPECT_EQ(printed("%d:%02d", t.hour, t.minute), FormatDBTime(out, t, false).GetText());
        EXPECT_EQ(printed("%d:%02d:%02d", t.hour, t.minute, t.second),
                  FormatDBTime(out, t, true).GetText());
        EXPECT_EQ(printed("%d/%d/%d %d:%02d:%02d", dates[0].year, dates[0].month, dates[0].day,
                          t.hour, t.minute, t.second),
                  FormatDBDateTime(out, HDateTime(dates[0], t), true).GetText());
    }
}

// Rounding to no places without a text: the same double as "%.0f" read
// back by strtod (bit for bit, the sign of a zero too) for ties of both
// parities, values near them, huge, tiny and negative values and random
// bit patterns; a negative count of places is no places.
TEST(DBValueTextTest, RoundingToNoPlacesIsTheTextRoundTrip) {
    auto viaText = [](double number) {
        char text[512];
        std::snprintf(text, sizeof text, "%.0f", number);
        return std::strtod(text, nullptr);
    };
    // 0.49999999999999994 is the double just below 0.5, where adding 0.5 and taking the floor
    // would wrongly give 1. 4503599627370495.5 is the largest tie a double can hold, since from
    // 2^52 on there are no fractions left.
    std::vector<double> reals = {0.5,   -0.5,  1.5,   -1.5,  2.5,     -2.5,  0.49999999999999994,
                                 -0.4,  0.125, 2.675, 1e-300, -1e-300, 4503599627370495.5,
                                 4503599627370497.0, 9007199254740993.0, 1e300, -1.7e308,
                                 0x1p-1074, 123456.5, 123457.5, -123456.5};
    std::mt19937_64 random(4711);
    for (int i = 0; i < 20000; ++i) {
        // k runs from -1000000 to 1000000. Adding 0.5 makes an exact tie for even and odd k, and
        // the nextafter line gives its neighbour one step nearer to zero.
        const int64_t k = static_cast<int64_t>(random() % 2000001) - 1000000;
        reals.push_back(static_cast<double>(k) + 0.5);
        reals.push_back(std::nextafter(static_cast<double>(k) + 0.5, 0.0));
        reals.push_back(static_cast<double>(k) / 8 + static_cast<double>(random() % 1000) / 3);
        uint64_t bits = random();
        double any = 0;
        std::memcpy(&any, &bits, sizeof any);
        // Values that are not finite are left out because the comparison below is bitwise, and the
        // bits of a NaN need not survive being written and read back.
        if (std::isfinite(any)) reals.push_back(any);
    }
    for (double r : reals) {
        const double want = viaText(r);
        for (int32_t places : {0, -2}) {
            const double got = RoundDBNumberPlaces(r, places, false);
            // Comparing bytes tells -0.0 from 0.0, which == would treat as equal: -0.4 must round
            // to a negative zero.
            ASSERT_EQ(0, std::memcmp(&want, &got, sizeof got))
                << std::hexfloat << r << " gave " << got << ", the text " << want;
        }
    }
}

// Rounding answers what "%.*f" read back by strtod answers, bit for bit
// (negative zero included): numbers that already hold their places, and
// their neighbours an ulp away, are answered without the text.
TEST(DBValueTextTest, RoundingReadsBackWhatPrintfWrites) {
    std::vector<double> reals = {0.0,      -0.0,     0.25,    -0.25,  3.14,   3.14159, 1e15,
                                 1e16,     0x1p50,   -0x1p53, 1e-300, 1e300,  4.9e-324, INFINITY,
                                 -INFINITY, NAN,     2.675,   1.005,  -2.5,   0.1 + 0.2};
    std::mt19937_64 random(56);
    for (int i = 0; i < 3000; ++i) {
        const int32_t places = static_cast<int32_t>(random() % 8);
        // The shift runs from 11 to 60 and leaves between 53 and 4 bits, so each integer fits a
        // double exactly and small and large magnitudes both occur.
        const double scaled = static_cast<double>(static_cast<int64_t>(random() >> (11 + i % 50)));
        // Dividing by the power of ten gives a double that already holds that many places: 314
        // with 2 places becomes 3.14. The two neighbours added next do not, and must be rounded
        // back.
        const double held = (i % 3 == 0 ? -scaled : scaled) / std::pow(10.0, places);
        reals.insert(reals.end(), {held, std::nextafter(held, INFINITY),
                                   std::nextafter(held, -INFINITY)});
        uint64_t bits = random();
        double r;
        std::memcpy(&r, &bits, sizeof r);
        reals.push_back(r);
    }
    for (double r : reals) {
        for (int32_t places : {-3, 0, 1, 2, 3, 4, 7, 15, 16, 22, 23, 40, 600}) {
            char text[1024];
            // Rounding treats a negative count as 0 and anything above 40 as 40, unlike
            // FormatDBFixed, which writes six decimals for -1 and all 600 when asked.
            const int clamped = places < 0 ? 0 : (places > 40 ? 40 : places);
            std::snprintf(text, sizeof text, "%.*f", clamped, r);
            const double expected = std::strtod(text, nullptr);
            const double rounded = RoundDBNumberPlaces(r, places, false);
            if (std::isnan(expected)) {
                ASSERT_TRUE(std::isnan(rounded)) << r << " " << places;
                continue;
            }
            ASSERT_EQ(0, std::memcmp(&expected, &rounded, sizeof rounded))
                << r << " " << places << " " << text;
        }
    }
}

// Checks that the field's "Type" decides how two values are compared, with "Decimal" setting the
// precision for numbers.
TEST(DBValueTextTest, FieldValueOrder) {
    FakeField number({{"Type", HValue("Number")}, {"Decimal", HValue(2)}});
    FakeField text({{"Type", HValue("text")}});
    FakeField string({{"Type", HValue("String")}});
    FakeField date({{"Type", HValue("Date")}});
    FakeField calc({{"Type", HValue("Calc")}, {"Decimal", HValue(0)}});
    // Numbers are compared after rounding to the field's decimals: with 2 places 1.004 equals 1.0,
    // while 1.006 becomes 1.01 and is greater. The Calc field below does the same with 0 places.
    EXPECT_EQ(0, CompareFieldValues(HValue(1.004), &number, HValue(1.0), &number));
    EXPECT_GT(CompareFieldValues(HValue(1.006), &number, HValue(1.0), &number), 0);
    EXPECT_LT(CompareFieldValues(HValue("1.2"), &number, HValue(2), &number), 0);
    EXPECT_EQ(0, CompareFieldValues(HValue(1.4), &calc, HValue(1), &calc));
    // A "text" field treats both kinds of line break as equal; a "String" field compares the bytes
    // and sees a difference.
    EXPECT_EQ(0, CompareFieldValues(HValue("a\nb"), &text, HValue("a\r\nb"), &text));
    EXPECT_NE(0, CompareFieldValues(HValue("a\nb"), &string, HValue("a\r\nb"), &string));
    EXPECT_LT(CompareFieldValues(HValue("B"), &string, HValue("a"), &string), 0) << "bytes";
    EXPECT_EQ(0, CompareFieldValues(HValue(), &string, HValue(""), &string));
    // Empty sorts before every number tried here, the negative one included, so it is not taken as
    // zero.
    EXPECT_LT(CompareFieldValues(HValue(""), &number, HValue(0), &number), 0);
    EXPECT_GT(CompareFieldValues(HValue(-5), &number, HValue(), &number), 0);
    EXPECT_LT(CompareFieldValues(HValue(HDate(2024, 1, 1)), &date, HValue(HDate(2024, 1, 2)),
                                 &date),
              0);
    HString normal;
    // A lone line feed gains a carriage return, and a pair that is already complete is not
    // doubled.
    NormalizeDBLineBreaks("a\nb\r\nc\n", normal);
    EXPECT_STREQ("a\r\nb\r\nc\r\n", normal.GetText());
}

TEST(DBValueTextTest, KeyOrderAgreesWithTheReference) {
    REQUIRE_COMPONENT(test_components::PythonHas("codecs"), "python3 with codecs");
    // Mixed keys: ASCII letters and signs around the folded range,
    // half-width katakana, double-byte characters, and a lone lead byte at
    // the end now and then.
    std::mt19937 random(20261213);
    const std::vector<std::string> pieces = {
        "a", "A", "b", "Z", "_", "[", "`", "0", " ", "\xb1", "\xdf", "\xa1",
        "\x82\xa0", "\x82\xa2", "\x83\x41", "\x88\x9f", "\xe0\x40", "\xfc\x4b", "\x81\x5b",
        // Long ASCII runs take the eight-byte path.
        "Sales-", "sALES-", "ORDER_", "order[", "@`{z~Z", "report-1234"};
    auto key = [&] {
        std::string k;
        // Zero to five pieces, so empty keys occur as well.
        const int n = static_cast<int>(random() % 6);
        for (int i = 0; i < n; ++i) k += pieces[random() % pieces.size()];
        if (random() % 10 == 0) k += "\x82";
        return k;
    };
    auto hex = [](const std::string& s) {
        static const char* digits = "0123456789abcdef";
        // The leading "-" keeps an empty key visible as a word of its own; without it the
        // reference's split() would find fewer than two words on the line. The Python side strips
        // it again.
        std::string h = "-";
        for (unsigned char c : s) {
            h += digits[c >> 4];
            h += digits[c & 15];
        }
        return h;
    };
    std::string pairs, ours;
    for (int i = 0; i < 10000; ++i) {
        // About a quarter of the pairs are made equal on purpose, since independent keys would
        // seldom be.
        const std::string a = key(), b = random() % 4 == 0 ? a : key();
        pairs += hex(a) + " " + hex(b) + "\n";
        const Unterminated ba(a), bb(b);
        // Letters are folded to lower case, so "Z" counts as 0x7a and sorts after "_" (0x5f),
        // which folding to upper case would reverse. A double-byte character sorts after any
        // single byte, and when one key is the start of the other the shorter comes first.
        const int32_t c = CompareDBKeyText(ba.data(), ba.size(), bb.data(), bb.size());
        // Only the sign is recorded, because the size of the result carries no meaning.
        ours += c < 0 ? '<' : (c > 0 ? '>' : '=');
    }
    const std::string path = TempPath("qorin_db_keys.txt");
    std::ofstream(path) << pairs;
    // The lead bytes are those that the cp932 codec, given alone, reports
    // as the start of an incomplete double-byte sequence.
    const std::string reference = Python(
        "import sys\n"
        "def incomplete(b):\n"
        " try:\n  bytes([b]).decode('cp932'); return False\n"
        " except UnicodeDecodeError as e: return 'incomplete' in e.reason\n"
        "lead={b for b in range(256) if incomplete(b)}\n"
        "assert len(lead)==60\n"
        "def fold(c): return c+32 if 65<=c<=90 else c\n"
        "def cmp(a,b):\n"
        " n=min(len(a),len(b)); i=0\n"
        " while i<n:\n"
        "  ca,cb=a[i],b[i]\n"
        "  if ca in lead:\n"
        "   if ca==cb:\n"
        "    if i+1>=n: break\n"
        "    if a[i+1]!=b[i+1]: return -1 if a[i+1]<b[i+1] else 1\n"
        "    i+=2; continue\n"
        "   if cb in lead: return -1 if ca<cb else 1\n"
        "   return 1\n"
        "  if cb in lead: return -1\n"
        "  if fold(ca)!=fold(cb): return fold(ca)-fold(cb)\n"
        "  i+=1\n"
        " return len(a)-len(b)\n"
        "out=[]\n"
        "for line in open(sys.argv[1]):\n"
        " a,b=(bytes.fromhex(x[1:]) for x in line.split())\n"
        " c=cmp(a,b); out.append('<' if c<0 else '>' if c>0 else '=')\n"
        "print(''.join(out))\n",
        {path});
    EXPECT_EQ(ours + "\n", reference);
    // Lead byte ranges: 0x81-0x9F and 0xE0-0xFC; 0xA0 and 0xFD are single.
    EXPECT_LT(CompareDBKeyText("\xa0", 1, "\x81\x40", 2), 0);
    // 0xfd is the larger byte, yet it sorts first because it stands alone while 0xfc starts a
    // double-byte character. The next check swaps the arguments to show that the order holds both
    // ways.
    EXPECT_LT(CompareDBKeyText("\xfd", 1, "\xfc\x40", 2), 0);
    EXPECT_GT(CompareDBKeyText("\xfc\x40", 2, "\xfd", 1), 0);
}

}  // namespace
