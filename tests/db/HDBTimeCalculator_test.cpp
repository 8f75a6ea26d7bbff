// Time calculations: the result-type table, date span texts, the calendar
// arithmetic of every operation (one table and a sweep over 2000-2030,
// both checked against a Python reference written from the rules), and
// operands taken from fields of a record.

#include "db/HDBTimeCalculator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "DBTestSupport.h"
#include "db/HDBCalculator.h"
#include "db/HDBDefs.h"
#include "db/HDBField.h"
#include "db/HDBFieldSettings.h"
#include "odb/HRecord.h"

using namespace db_test;
using test_components::CommandOutput;

namespace {

using K = HDBTimeCalculator;
using T = HDBFieldDefs;

// Checks which result type two operand types give. The numbers are type codes: 8 date, 9 time, 10
// datetime, 15 timespan and 21 datespan, the last of which is never a result. Order matters: a
// date plus a timespan is a date, while a timespan plus a date has no type.
TEST(TimeCalcTypes, ResultTypeTable) {
    const char* names[] = {"date", "time", "datetime", "timespan", "datespan"};
    // Rows: first operand; columns: second operand; one table per
    // operator (Plus, Minus). -1: no result.
    const int32_t plus[5][5] = {
        {-1, -1, -1, 8, 8},
        {-1, -1, -1, 9, -1},
        {-1, -1, -1, 10, 10},
        {-1, -1, -1, 15, -1},
        {-1, -1, -1, -1, -1},
    };
    // Minus adds the differences to the table: two moments give 15, a timespan, and date and
    // datetime may be mixed. A time can be subtracted from a time alone.
    const int32_t minus[5][5] = {
        {15, -1, 15, 8, 8},
        {-1, 15, -1, 9, -1},
        {15, -1, 15, 10, 10},
        {-1, -1, -1, 15, -1},
        {-1, -1, -1, -1, -1},
    };
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 5; ++j) {
            SCOPED_TRACE(std::string(names[i]) + " with " + names[j]);
            // Operands given as type names need no field look-up, which is why the database
            // argument can be null here.
            const HValue a(names[i]), b(names[j]);
            EXPECT_EQ(plus[i][j], K::GetResultType(nullptr, a, b, 0));
            EXPECT_EQ(minus[i][j], K::GetResultType(nullptr, a, b, 1));
            // Operator 0 is Plus and 1 is Minus. Other numbers, -1 among them, have no result for
            // any pair.
            EXPECT_EQ(-1, K::GetResultType(nullptr, a, b, 2));
            EXPECT_EQ(-1, K::GetResultType(nullptr, a, b, 3));
            EXPECT_EQ(-1, K::GetResultType(nullptr, a, b, -1));
        }
    }
    // An unknown type name or an empty operand gives no type, even beside a timespan that would
    // fit many partners.
    EXPECT_EQ(-1, K::GetResultType(nullptr, HValue("hour"), HValue("timespan"), 0));
    EXPECT_EQ(-1, K::GetResultType(nullptr, HValue(), HValue("timespan"), 0));
}

TEST(TimeCalcTypes, OperandNamesAndDateSpans) {
    // Names match without regard to case but must match whole: "dates" and "span" are no types,
    // and neither is a number in text form.
    const std::map<std::string, int32_t> names = {
        {"date", 8},     {"TIME", 9},      {"DateTime", 10}, {"timespan", 15}, {"DateSpan", 21},
        {"dates", -1},   {"", -1},         {"span", -1},     {"12", -1},
    };
    for (const auto& [name, type] : names) EXPECT_EQ(type, K::GetOperandTypeByName(name.c_str()));
    EXPECT_EQ(-1, K::GetOperandTypeByName(nullptr));

    HString text;
    EXPECT_STREQ("1,2,3", K::FormatDateSpan(text, 1, 2, 3).GetText());
    // Parts are written as they are, with no carrying: 40 days stay 40 and a negative month keeps
    // its sign.
    EXPECT_STREQ("0,-1,40", K::FormatDateSpan(text, 0, -1, 40).GetText());
    struct Case {
        const char* text;
        bool ok;
        int32_t y, m, d;
    };
    // A span is exactly three whole numbers with commas between them. A minus and leading zeros
    // are allowed; blanks, a plus sign and trailing text are not. Numbers too large for 32 bits
    // are cut to INT32_MAX or -INT32_MAX rather than refused, so a parsed part can be negated
    // without overflow.
    const Case cases[] = {
        {"1,2,3", true, 1, 2, 3},
        {"0,0,0", true, 0, 0, 0},
        {"-1,-2,-3", true, -1, -2, -3},
        {"007,0,10", true, 7, 0, 10},
        {"99999999999999999999,1,1", true, INT32_MAX, 1, 1},
        {"-99999999999,1,1", true, -INT32_MAX, 1, 1},
        {"", false, 0, 0, 0},
        {"1,2", false, 0, 0, 0},
        {"1,2,3,4", false, 0, 0, 0},
        {"1,2,3,", false, 0, 0, 0},
        {",2,3", false, 0, 0, 0},
        {"1, 2,3", false, 0, 0, 0},
        {"1,+2,3", false, 0, 0, 0},
        {"1,2,3x", false, 0, 0, 0},
        {"a,b,c", false, 0, 0, 0},
        {"1,-,3", false, 0, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        int32_t y = 0, m = 0, d = 0;
        ASSERT_EQ(k.ok, K::ParseDateSpan(k.text, &y, &m, &d));
        if (k.ok) {
            EXPECT_EQ(k.y, y);
            EXPECT_EQ(k.m, m);
            EXPECT_EQ(k.d, d);
        }
    }
    int32_t y = 0, m = 0, d = 0;
    EXPECT_FALSE(K::ParseDateSpan(nullptr, &y, &m, &d));
}

// --- Values as the reference writes them. ---------------------------------------------

HValue ParseValue(const std::string& kind, const std::string& text) {
    // Stays empty when the kind is unknown or a date or time text has too few numbers, since each
    // sscanf result is compared with the full number of parts.
    HValue v;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (kind == "date" && std::sscanf(text.c_str(), "%d-%d-%d", &y, &mo, &d) == 3) {
        // Ranges are not checked here on purpose of the cases: 2024-02-30 or 25:00:00 has to reach
        // the calculation, which must answer with an empty value.
        v.SetDate(HDate(y, mo, d));
    } else if (kind == "time" && std::sscanf(text.c_str(), "%d:%d:%d", &h, &mi, &s) == 3) {
        v.SetTime(HTime(h, mi, s));
    } else if (kind == "datetime" &&
               std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) == 6) {
        v.SetDateTime(HDateTime(y, mo, d, h, mi, s));
    } else if (kind == "timespan") {
        // The text must begin with a number, because std::stol throws otherwise.
        v.SetInt(static_cast<int32_t>(std::stol(text)));
    } else if (kind == "datespan") {
        // A date span stays text, so a malformed one such as "1,2" reaches the calculation's own
        // parser.
        v.SetCString(text.c_str());
    }
    return v;
}

// Writes a value in the spelling of the reference, kind first and numbers without padding, so that
// results compare as plain strings: 29 February 2024 becomes "date 2024-2-29". An integer is shown
// as a timespan, the one result kind stored that way.
std::string ShowValue(const HValue& v) {
    char buffer[96];
    const HDate& d = v.GetDate();
    const HTime& t = v.GetTime();
    switch (v.GetType()) {
        case HValue::TYPE_EMPTY: return "empty";
        case HValue::TYPE_DATE:
            std::snprintf(buffer, sizeof(buffer), "date %d-%d-%d", d.year, d.month, d.day);
            break;
        case HValue::TYPE_TIME:
            std::snprintf(buffer, sizeof(buffer), "time %d:%d:%d", t.hour, t.minute, t.second);
            // Calculations here work in whole seconds, so leftover hundredths give a text that no
            // case expects and the comparison fails.
            if (t.hundredths != 0) return "time with hundredths";
            break;
        case HValue::TYPE_DATETIME:
            std::snprintf(buffer, sizeof(buffer), "datetime %d-%d-%d %d:%d:%d", d.year, d.month,
                          d.day, t.hour, t.minute, t.second);
            break;
        case HValue::TYPE_INT: std::snprintf(buffer, sizeof(buffer), "timespan %d", v.GetInt()); break;
        default: return "unexpected type";
    }
    return buffer;
}

// Gives each test a database of its own in which calculations are stored in fields and then run.
// Constants turns one text line into a stored operation and returns the shown result; Reference
// hands the same lines to a Python script. Both answers have one spelling, so a test can compare
// them line by line. A test that uses Constants must set record_ first.
class TimeCalculatorTest : public DBFixture {
protected:
    void SetUp() override {
        DBFixture::SetUp();
        RegisterDBCalculatorServices();
        did_ = NewDatabase("Time");
    }
    HObject* Inner() { return HDBDatabase::GetInner(did_, 0); }
    uint32_t NewField(int32_t type, const char* name) {
        HDBField* field = CreateField(did_, type, 0);
        field->SetString("Name", name);
        // A TimeCalc field gets its calculation at once, because SetOperation uses what Calc
        // returns without a null check.
        if (type == T::kTimeCalc) K::GetOrCreate(field);
        return field->GetOID();
    }
    HDBField* Field(uint32_t fid) { return HDBField::FindByID(Inner(), fid); }
    K* Calc(uint32_t fid) { return K::FindByFieldID(Inner(), fid); }
    HObject* NewRecord() { return NewObjectOfClass("Record", Inner()); }
    static HValue Id(uint32_t fid) { return HValue(static_cast<int32_t>(fid)); }
    // Operation op on two operands, each a field ID or a type name with
    // its constant.
    void SetOperation(uint32_t fid, const HValue& a, const HValue& constA, const char* op,
                      const HValue& b, const HValue& constB) {
        K* calc = Calc(fid);
        // Clears what an earlier operation or sum left in the same calculation. SumFields is an
        // object and not a value, so it is removed separately.
        calc->RemoveAllValues();
        calc->RemoveObject("SumFields");
        calc->SetString("CalcType", "Operation");
        calc->SetValue("Operand1", a);
        calc->SetValue("Operand2", b);
        calc->SetValue("Const1", constA);
        calc->SetValue("Const2", constB);
        calc->SetString("Operator", op);
    }
    // "KIND1|VALUE1|OP|KIND2|VALUE2" on constants.
    std::string Constants(uint32_t fid, const std::string& line) {
        std::vector<std::string> p;
        std::istringstream in(line);
        for (std::string part; std::getline(in, part, '|');) p.push_back(part);
        // getline yields no part after a final separator, so "date|2024-01-01|+|datespan|" splits
        // into four. The empty fifth part stands for an empty second constant.
        if (p.size() == 4) p.emplace_back();
        // The field's stored calculation is replaced for each line, so one field serves a whole
        // table. An operator other than "+" is taken as Minus.
        SetOperation(fid, HValue(p[0].c_str()), ParseValue(p[0], p[1]),
                     p[2] == "+" ? "Plus" : "Minus", HValue(p[3].c_str()), ParseValue(p[3], p[4]));
        return ShowValue(K::Calculate(Inner(), record_, fid));
    }
    // The reference's answers, one per line of cases.
    std::vector<std::string> Reference(const std::vector<std::string>& cases) {
        const std::string file = root_ + "time_cases.txt";
        std::ofstream out(file);
        for (const std::string& line : cases) out << line << '\n';
        // Closed before the script starts, so that the buffered lines are in the file when it is
        // read.
        out.close();
        // Error output is merged into the answers: a script that fails yields a wrong number of
        // lines, and the last one tells the reason.
        std::istringstream answers(CommandOutput("python3 '" + SourceDir() +
                                                 "/tests/db/time_calc_oracle.py' < '" + file +
                                                 "' 2>&1"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(answers, line);) lines.push_back(line);
        return lines;
    }

    uint32_t did_ = 0;
    HObject* record_ = nullptr;
};

// Each expected text is checked twice, against the calculation and against the reference, so a
// wrong entry in the table shows as well. Seconds added to a time wrap at midnight: 2147483647
// leaves 11647 after whole days, or 3:14:07, so 12:00:00 becomes 15:14:07. The time 24:00:00 is
// accepted and counts as 86400 seconds, while 25:00:00 gives an empty result.
TEST_F(TimeCalculatorTest, OperationsOnConstants) {
    REQUIRE_COMPONENT(test_components::PythonHas("dateutil"), "python3 with dateutil");
    const uint32_t tc = NewField(T::kTimeCalc, "T");
    record_ = NewRecord();
    // The calendar runs from 0-1-1 to 32767-12-31. A date span that leads outside stops at the
    // nearer end, whereas a span in seconds that leaves it gives an empty result. In year 32767
    // adding any date span, even 0,0,0, gives the last day, but subtracting days still works.
    // Differences and timespan sums that do not fit 32 bits are empty.
    struct Case {
        const char* line;
        const char* want;
    };
    // Years and months are applied first, the day is cut to the month, then days are counted:
    // 2023-12-15 plus 0,25,20 goes to 2026-01-15 and on to 2026-02-04. Negative months and days
    // count as none, while negative years do move the date. On a plain date, seconds round down to
    // days: minus 1 second is the day before, minus 86401 two days before.
    const Case cases[] = {
        // Date spans: months keep the day, which is then cut to the month.
        {"date|2024-01-31|+|datespan|0,1,0", "date 2024-2-29"},
        {"date|2023-01-31|+|datespan|0,1,0", "date 2023-2-28"},
        {"date|2024-03-01|-|datespan|0,0,1", "date 2024-2-29"},
        {"date|5-06-15|-|datespan|10,0,0", "date 0-1-1"},
        {"date|2024-02-29|+|datespan|1,0,0", "date 2025-2-28"},
        {"date|2024-02-29|-|datespan|4,0,0", "date 2020-2-29"},
        {"date|2024-01-31|+|datespan|0,1,1", "date 2024-3-1"},
        {"date|2024-05-31|-|datespan|0,3,0", "date 2024-2-29"},
        {"date|2023-12-15|+|datespan|0,25,20", "date 2026-2-4"},
        {"date|2024-01-15|+|datespan|0,-5,-3", "date 2024-1-15"},
        {"date|2024-01-15|-|datespan|-2,0,0", "date 2026-1-15"},
        {"date|2024-01-15|+|datespan|-2,0,0", "date 2022-1-15"},
        {"date|0-03-01|-|datespan|0,0,1", "date 0-2-29"},
        {"date|0-01-01|-|datespan|0,0,1", "date 0-1-1"},
        {"date|1-01-01|-|datespan|0,13,0", "date 0-1-1"},
        {"date|32766-06-01|+|datespan|0,5,0", "date 32766-11-1"},
        {"date|32766-06-01|+|datespan|0,7,0", "date 32767-12-31"},
        {"date|32767-01-05|+|datespan|0,0,0", "date 32767-12-31"},
        {"date|32767-01-05|-|datespan|0,0,1", "date 32767-1-4"},
        {"date|32700-01-01|+|datespan|100,0,0", "date 32767-12-31"},
        {"date|2024-01-01|+|datespan|99999999999,0,0", "date 32767-12-31"},
        {"date|32767-01-01|-|datespan|-5,0,0", "date 32767-12-31"},
        {"date|2024-01-01|+|datespan|1,2", "empty"},
        {"date|2024-01-01|+|datespan|1,2,3,4", "empty"},
        {"date|2024-01-01|+|datespan|1, 2,3", "empty"},
        {"date|2024-01-01|+|datespan|", "empty"},
        {"date|2024-02-30|+|datespan|0,0,1", "empty"},
        {"datetime|2024-01-31 08:15:00|+|datespan|0,1,0", "datetime 2024-2-29 8:15:0"},
        {"datetime|2024-03-31 08:15:00|-|datespan|0,1,0", "datetime 2024-2-29 8:15:0"},
        {"datetime|2024-03-31 25:15:00|-|datespan|0,1,0", "empty"},
        // Spans in seconds: part of a day reaches into the day before.
        {"date|2024-03-10|+|timespan|90000", "date 2024-3-11"},
        {"date|2024-03-10|-|timespan|1", "date 2024-3-9"},
        {"date|2024-03-10|-|timespan|86400", "date 2024-3-9"},
        {"date|2024-03-10|-|timespan|86401", "date 2024-3-8"},
        {"date|2024-03-10|+|timespan|-1", "date 2024-3-9"},
        {"date|2024-03-10|-|timespan|-86400", "date 2024-3-11"},
        {"date|2024-02-30|+|timespan|0", "empty"},
        {"date|0-01-01|-|timespan|1", "empty"},
        {"date|32767-12-31|+|timespan|86400", "empty"},
        {"time|23:30:00|+|timespan|3600", "time 0:30:0"},
        {"time|0:30:00|-|timespan|3600", "time 23:30:0"},
        {"time|24:00:00|+|timespan|0", "time 0:0:0"},
        {"time|10:00:00|+|timespan|-36000", "time 0:0:0"},
        {"time|10:00:00|-|timespan|-3600", "time 11:0:0"},
        {"time|23:00:00|-|timespan|-7200", "time 1:0:0"},
        {"time|12:00:00|+|timespan|2147483647", "time 15:14:7"},
        {"time|25:00:00|+|timespan|1", "empty"},
        {"time|10:60:00|-|timespan|1", "empty"},
        {"datetime|2024-03-10 23:30:00|+|timespan|3600", "datetime 2024-3-11 0:30:0"},
        {"datetime|2024-03-10 00:30:00|-|timespan|3600", "datetime 2024-3-9 23:30:0"},
        {"datetime|2024-02-28 12:00:00|+|timespan|172800", "datetime 2024-3-1 12:0:0"},
        {"datetime|2024-03-01 00:00:00|-|timespan|1", "datetime 2024-2-29 23:59:59"},
        {"datetime|2024-03-01 10:00:00|+|timespan|-90000", "datetime 2024-2-29 9:0:0"},
        {"datetime|2024-03-01 24:00:00|+|timespan|60", "datetime 2024-3-2 0:1:0"},
        {"datetime|2024-02-31 10:00:00|+|timespan|60", "empty"},
        {"timespan|100|+|timespan|23", "timespan 123"},
        {"timespan|100|-|timespan|123", "timespan -23"},
        {"timespan|2147483647|+|timespan|1", "empty"},
        {"timespan|-2147483647|-|timespan|2", "empty"},
        // Differences: seconds from the second moment to the first.
        {"time|10:00:00|-|time|12:30:00", "timespan -9000"},
        {"time|24:00:00|-|time|0:00:00", "timespan 86400"},
        {"time|10:00:00|-|time|10:61:00", "empty"},
        {"date|2024-01-01|-|date|2023-01-01", "timespan 31536000"},
        {"date|2025-01-01|-|date|2024-01-01", "timespan 31622400"},
        {"date|2023-01-01|-|date|2025-01-01", "timespan -63158400"},
        {"date|0-12-31|-|date|0-01-01", "timespan 31536000"},
        {"date|2000-01-01|-|date|1970-01-01", "timespan 946684800"},
        {"datetime|2024-03-10 06:00:00|-|date|2024-03-09", "timespan 108000"},
        {"date|2024-03-09|-|datetime|2024-03-10 06:00:00", "timespan -108000"},
        {"datetime|2024-03-10 06:00:00|-|datetime|2024-03-10 07:00:30", "timespan -3630"},
        {"date|1-01-01|-|date|32767-12-31", "empty"},
        {"date|2024-02-30|-|date|2024-01-01", "empty"},
        // Pairs the table does not have.
        {"date|2024-01-01|+|date|2024-01-01", "empty"},
        {"time|10:00:00|+|time|1:00:00", "empty"},
        {"timespan|10|+|date|2024-01-01", "empty"},
        {"datespan|1,0,0|+|datespan|1,0,0", "empty"},
        {"time|10:00:00|+|datespan|0,0,1", "empty"},
    };
    std::vector<std::string> lines;
    for (const Case& k : cases) {
        lines.push_back(k.line);
        EXPECT_EQ(k.want, Constants(tc, k.line)) << k.line;
    }
    // One run of the script answers the whole table, instead of starting Python for every case.
    const std::vector<std::string> reference = Reference(lines);
    // Must stop the test on a mismatch, since the loop below indexes both lists with the same
    // number. The last line shown is usually the script's error message.
    ASSERT_EQ(lines.size(), reference.size()) << (reference.empty() ? "" : reference.back());
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(cases[i].want, reference[i]) << lines[i];

    // A count of 2^31 days ends at the calendar's end at once.
    EXPECT_EQ("date 32767-12-31", Constants(tc, "date|2024-01-01|+|datespan|0,0,2147483647"));
    // Months and days are both at their maximum here, so the subtraction has to end at the first
    // day of the calendar. These extremes are checked outside the table and are not sent to the
    // reference.
    EXPECT_EQ("date 0-1-1", Constants(tc, "date|2024-01-01|-|datespan|0,2147483647,2147483647"));
    // Other operators give nothing, even where the types would fit.
    SetOperation(tc, HValue("timespan"), HValue(5), "Multi", HValue("timespan"), HValue(2));
    // Two timespans would fit both Plus and Minus, so the empty result comes from the operator
    // alone.
    EXPECT_TRUE(K::Calculate(Inner(), record_, tc).IsEmpty());
    EXPECT_EQ(-1, Calc(tc)->GetCalcResultType(Inner()));
}

// date ± date span for every fifth day of 2000-2030, against the reference
// (itself checked against dateutil.relativedelta on the way).
TEST_F(TimeCalculatorTest, DateSpanSweep) {
    REQUIRE_COMPONENT(test_components::PythonHas("dateutil"), "python3 with dateutil");
    const uint32_t tc = NewField(T::kTimeCalc, "T");
    record_ = NewRecord();
    // The spans cover single units, more than a year of months, more than a month of days, and one
    // mix of all three.
    const char* spans[] = {"0,1,0", "0,0,1", "1,0,0", "0,13,0", "2,11,45", "0,0,61", "0,25,0",
                           "3,0,0"};
    std::vector<std::string> lines, ours;
    HDate date(2000, 1, 1);
    // About 2265 dates with 8 spans and 2 operators give some 36,000 lines.
    while (date.year <= 2030) {
        char text[16];
        std::snprintf(text, sizeof(text), "%d-%02d-%02d", date.year, date.month, date.day);
        for (const char* span : spans) {
            for (const char* op : {"+", "-"}) {
                lines.push_back(std::string("date|") + text + "|" + op + "|datespan|" + span);
                // Pushed together with its line, so that an index names the same case in both
                // lists and in the reference.
                ours.push_back(Constants(tc, lines.back()));
            }
        }
        // A step of five drifts through the days of the month, so month ends and leap days come up
        // over the years.
        for (int i = 0; i < 5; ++i) date.NextDay();
    }
    // Guards against a sweep that ended early and would otherwise pass with few cases compared.
    ASSERT_GT(lines.size(), 30000u);
    const std::vector<std::string> reference = Reference(lines);
    ASSERT_EQ(lines.size(), reference.size()) << (reference.empty() ? "" : reference.back());
    int32_t failures = 0;
    // Stops after ten differences, so that one systematic error does not print thousands of lines.
    for (size_t i = 0; i < lines.size() && failures < 10; ++i) {
        if (ours[i] != reference[i]) {
            ++failures;
            ADD_FAILURE() << lines[i] << ": ours " << ours[i] << ", reference " << reference[i];
        }
    }
}

TEST_F(TimeCalculatorTest, FieldOperands) {
    // The order of creation matters: an operand field has to come before the calculation that uses
    // it. S and S2 precede T and T2, while Later follows both and serves for the refused cases.
    const uint32_t date = NewField(T::kDate, "D");
    const uint32_t span = NewField(T::kTimeSpan, "S");
    const uint32_t span2 = NewField(T::kTimeSpan, "S2");
    const uint32_t number = NewField(T::kNumber, "N");
    const uint32_t tc = NewField(T::kTimeCalc, "T");
    const uint32_t tc2 = NewField(T::kTimeCalc, "T2");
    const uint32_t later = NewField(T::kTimeSpan, "Later");
    HObject* record = NewRecord();
    // Field values are kept in the record under the field's ID; setting an item here stands for a
    // user filling in the field.
    auto* items = static_cast<HRecord*>(record->QueryType(HTYPE_RECORD));
    auto calculate = [&](uint32_t fid) { return ShowValue(K::Calculate(Inner(), record, fid)); };
    HValue day;
    day.SetDate(HDate(2024, 3, 10));

    // "date" constant plus a TimeSpan field: a date; the field's empty value
    // counts 0 seconds.
    SetOperation(tc, HValue("date"), day, "Plus", Id(span), HValue());
    // The type is asked for in three ways, from the calculation, through the general calculator
    // and from the field, and the three must agree.
    EXPECT_EQ(K::kDate, Calc(tc)->GetCalcResultType(Inner()));
    EXPECT_EQ(K::kDate, HDBCalculator::GetFieldResultType(Inner(), Field(tc)));
    EXPECT_EQ(K::kDate, Field(tc)->GetCalcResultType());
    EXPECT_EQ(-1, Field(span)->GetCalcResultType());
    // IsValid is 1 while the operands have a result type and empty when they do not, as the cycle
    // below shows.
    EXPECT_EQ(1, Calc(tc)->GetValue("IsValid").GetInt());
    // The check takes type names and field IDs alike, with 0 for Plus. A Number field fits no time
    // operation.
    EXPECT_TRUE(K::CheckOperandTypes(did_, HValue("date"), Id(span), 0));
    EXPECT_FALSE(K::CheckOperandTypes(did_, HValue("date"), Id(number), 0));
    EXPECT_EQ("date 2024-3-10", calculate(tc));
    // Three days of seconds, so the constant 10 March becomes 13 March.
    items->SetItem(span, HValue(86400 * 3));
    EXPECT_EQ("date 2024-3-13", calculate(tc));
    // Operand IDs stored as request texts are field IDs too.
    SetOperation(tc, HValue(std::to_string(date).c_str()), HValue(), "Minus",
                 HValue(std::to_string(span).c_str()), HValue());
    EXPECT_EQ(K::kDate, Field(tc)->GetCalcResultType());
    EXPECT_EQ("empty", calculate(tc)) << "an empty Date field gives no result";
    items->SetItem(date, day);
    // The field still holds three days, so 10 March minus the span is 7 March.
    EXPECT_EQ("date 2024-3-7", calculate(tc));

    // A TimeCalc operand takes its type and value from its own field.
    SetOperation(tc2, Id(tc), HValue(), "Minus", Id(date), HValue());
    // T gives a date and D is one, so their difference is a timespan.
    EXPECT_EQ(K::kTimeSpan, Field(tc2)->GetCalcResultType());
    EXPECT_EQ("empty", calculate(tc2)) << "T has no stored value yet";
    // A calculation reads the stored result of another one and does not run it, so T's result has
    // to be put into the record first. From 10 March back to 7 March is -3 * 86400 = -259200
    // seconds.
    items->SetItem(tc, K::Calculate(Inner(), record, tc));
    EXPECT_EQ("timespan -259200", calculate(tc2));
    // An operand field placed after the calculation gives nothing.
    SetOperation(tc, Id(later), HValue(), "Plus", HValue("timespan"), HValue(60));
    // Later gets a value, so the empty result comes from its position and not from a missing
    // operand. The result type is still found; the order of fields affects the value alone.
    items->SetItem(later, HValue(5));
    EXPECT_EQ(K::kTimeSpan, Field(tc)->GetCalcResultType());
    EXPECT_EQ("empty", calculate(tc));
    // A stored cycle of TimeCalc fields has no type instead of no end.
    SetOperation(tc, Id(tc2), HValue(), "Plus", HValue("timespan"), HValue(60));
    SetOperation(tc2, Id(tc), HValue(), "Plus", HValue("timespan"), HValue(60));
    // Each type depends on the other's, so following the operands without a stop would never end.
    // Both fields report no type, and calculating gives an empty value.
    EXPECT_EQ(-1, Field(tc)->GetCalcResultType());
    EXPECT_EQ(-1, Field(tc2)->GetCalcResultType());
    EXPECT_TRUE(Calc(tc)->GetValue("IsValid").IsEmpty());
    EXPECT_EQ("empty", calculate(tc2));
    // Operands of other types, or naming no field, give no type.
    for (const HValue& operand : {Id(number), Id(4242), HValue("x12"), HValue(""), HValue(1.5)}) {
        SetOperation(tc, operand, HValue(), "Plus", HValue("timespan"), HValue(60));
        EXPECT_EQ(-1, Field(tc)->GetCalcResultType());
        EXPECT_EQ("empty", calculate(tc));
    }

    // Sums: of fields before the calculation, an empty TimeSpan counting 0.
    auto setSum = [&](uint32_t fid, const std::vector<uint32_t>& fids) {
        K* calc = Calc(fid);
        calc->RemoveAllValues();
        calc->SetString("CalcType", "Sum");
        calc->RemoveObject("SumFields");
        auto* list = static_cast<HVector*>(
            GetOrCreateChild(calc, "SumFields", HTYPE_VECTOR, "Items")->QueryType(HTYPE_VECTOR));
        for (uint32_t id : fids) list->Add(HValue(std::to_string(id).c_str()));
    };
    items->SetItem(span, HValue(100));
    items->SetItem(later, HValue(5));
    // S holds 100 and S2 has no value, so the total is 100.
    setSum(tc2, {span, span2});
    EXPECT_EQ(K::kTimeSpan, Field(tc2)->GetCalcResultType());
    EXPECT_EQ("timespan 100", calculate(tc2));
    setSum(tc2, {span, later});
    EXPECT_EQ("empty", calculate(tc2)) << "a summed field after the calculation";
    // A member that names no field empties the whole sum; it is not just passed over.
    setSum(tc2, {span, 4242});
    EXPECT_EQ("empty", calculate(tc2));
    // A list without members sums to 0, but a calculation with no list at all, checked next, has
    // no result.
    setSum(tc2, {});
    EXPECT_EQ("timespan 0", calculate(tc2));
    Calc(tc2)->RemoveObject("SumFields");
    EXPECT_EQ("empty", calculate(tc2));
    setSum(tc2, {span, tc});
    // Unlike an empty TimeSpan, a TimeCalc member without a stored value does not count as 0.
    items->RemoveItem(tc);
    EXPECT_EQ("empty", calculate(tc2)) << "an empty TimeCalc member";
    // INT32_MAX + 1 must give an empty result, not a total wrapped into the negative.
    items->SetItem(span, HValue(INT32_MAX));
    items->SetItem(span2, HValue(1));
    setSum(tc2, {span, span2});
    EXPECT_EQ("empty", calculate(tc2)) << "a total beyond 32 bits";
    // The list of fields is still in place, so the unknown calculation kind alone takes away the
    // type and the result.
    Calc(tc2)->SetString("CalcType", "Mean");
    EXPECT_EQ(-1, Field(tc2)->GetCalcResultType());
    EXPECT_EQ("empty", calculate(tc2));

    // Look-ups: a field without calculation, a missing field.
    EXPECT_EQ(nullptr, K::FromField(Field(date)));
    EXPECT_EQ(nullptr, K::FindByFieldID(Inner(), 4242));
    EXPECT_TRUE(K::Calculate(Inner(), record, 4242).IsEmpty());
    EXPECT_TRUE(K::Calculate(Inner(), record, date).IsEmpty());
    // A field that has a calculation gets the same object back, so asking again does not replace
    // its settings.
    EXPECT_EQ(Calc(tc), K::GetOrCreateByFieldID(Inner(), tc));
    // The Date field had no calculation a moment ago. One is made and attached whatever the
    // field's type, and FromField then finds it.
    K* made = K::GetOrCreateByFieldID(Inner(), date);
    EXPECT_STREQ("DBTimeCalculator", made->GetClassName());
    EXPECT_EQ(made, K::FromField(Field(date)));
    // Starts at 0, so a call that throws nothing fails the comparison with 501 too.
    int32_t code = 0;
    try {
        K::GetOrCreateByFieldID(Inner(), 4242);
    } catch (const HServerException& e) {
        code = e.GetCode();
    }
    EXPECT_EQ(501, code);
}

}  // namespace
