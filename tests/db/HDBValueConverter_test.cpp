// Value converters of field pairs and the lookup type table. Numbers read
// from texts are checked against the C library's strtod called through
// Python's ctypes; the lookup table against a Python table typed from the
// field-type rules (tests/db/copy_oracle.py).

#include "db/HDBValueConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "DBRecordSupport.h"
#include "TestComponents.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HException.h"
#include "db/HDBDefs.h"
#include "db/HDBFieldSettings.h"
#include "db/HDBTimeCalculator.h"

using namespace db_test;
using test_components::CommandOutput;
using T = HDBFieldDefs;

namespace {

// Makes fields of the wanted types in a temporary database and asks the shared factory for
// converters between them. The tests do not delete what Make returns, and they set up the source
// field before calling it, because a converter takes its settings over when it is made.
class ValueConverterTest : public RecordsFixture {
protected:
    HDBField* NewField(int32_t type) { return Field(AddField(T::NameOf(type), false)); }
    // A new destination field is made on each call, so only its type matters, while the source
    // keeps the settings the test gave it.
    HDBValueConverter* Make(HDBField* source, int32_t destinationType) {
        return HDBValueConverterFactory::Instance().Create(source, NewField(destinationType));
    }
    // A TimeCalc field whose calculation gives the result type of the two
    // operand kinds.
    HDBField* TimeCalcField(const char* operand1, const char* operand2) {
        HDBField* field = NewField(T::kTimeCalc);
        HDBTimeCalculator* calc = HDBTimeCalculator::GetOrCreate(field);
        // Only the kinds of the operands and the operator are set, no constants: the result type
        // follows from these alone.
        calc->SetString("CalcType", "Operation");
        calc->SetString("Operand1", operand1);
        calc->SetString("Operand2", operand2);
        calc->SetString("Operator", "Plus");
        return field;
    }
    // Runs the reference script and returns what it prints. The path is quoted so that a directory
    // with spaces stays one argument; callers quote their own arguments.
    std::string Oracle(const std::string& args) {
        return CommandOutput("python3 '" + SourceDir() + "/tests/db/copy_oracle.py' " + args);
    }
};

// Copies the text at once. A converter reuses its result object, so a kept pointer could show a
// later conversion.
std::string Text(const HValue& value) { return value.GetText(); }

TEST_F(ValueConverterTest, DisplayTextsForTextDestinations) {
    HDBField* number = NewField(T::kNumber);
    number->SetInt("Decimal", 2);
    HDBValueConverter* two = Make(number, T::kString);
    EXPECT_EQ(HValue::TYPE_STRING, two->Convert(HValue(3.14159)).GetType());
    EXPECT_EQ("3.14", Text(two->Convert(HValue(3.14159))));
    // A number held as text is formatted like a real one: "-2.5" gains a digit and becomes
    // "-2.50".
    EXPECT_EQ("-2.50", Text(two->Convert(HValue("-2.5"))));
    HDBField* whole = NewField(T::kCalc);
    whole->SetInt("Decimal", 0);
    // With no decimals the point goes too, so 3.14159 gives "3".
    EXPECT_EQ("3", Text(Make(whole, T::kText)->Convert(HValue(3.14159))));

    HDBField* date = NewField(T::kDate);
    // Month and day are written without leading zeros.
    EXPECT_EQ("2024/3/5", Text(Make(date, T::kText)->Convert(HValue(HDate(2024, 3, 5)))));
    HDBField* time = NewField(T::kTime);
    // Made before "Second" is set, so it goes on leaving the seconds out although the field
    // changes on the next line.
    HDBValueConverter* noSeconds = Make(time, T::kString);
    time->SetInt("Second", 1);
    // Settings are read when the converter is made.
    HDBValueConverter* seconds = Make(time, T::kString);
    EXPECT_EQ("9:05", Text(noSeconds->Convert(HValue(HTime(9, 5, 30)))));
    EXPECT_EQ("9:05:30", Text(seconds->Convert(HValue(HTime(9, 5, 30)))));
    HDBField* dateTime = NewField(T::kDateTime);
    // The seconds are cut, not rounded: 23:07:09 shows as 23:07.
    EXPECT_EQ("2024/12/31 23:07",
              Text(Make(dateTime, T::kText)->Convert(HValue(HDateTime(2024, 12, 31, 23, 7, 9)))));
    HDBField* span = NewField(T::kTimeSpan);
    span->SetInt("UnitHour", 1);
    span->SetInt("UnitMinute", 1);
    // 9000 seconds are 2 hours and 30 minutes, hence "02:30". Below, -3900 seconds are 1 hour and
    // 5 minutes with a single sign before the whole, "-01:05".
    EXPECT_EQ("02:30", Text(Make(span, T::kString)->Convert(HValue(9000))));
    EXPECT_EQ("-01:05", Text(Make(span, T::kString)->Convert(HValue(-3900))));

    // A TimeCalc source converts by its calculation's result type.
    HDBField* dateCalc = TimeCalcField("date", "datespan");
    // The result type is checked first, so that a fault in the calculation is not mistaken for one
    // in the converter.
    ASSERT_EQ(T::kDate, dateCalc->GetCalcResultType());
    EXPECT_EQ("2024/3/5", Text(Make(dateCalc, T::kString)->Convert(HValue(HDate(2024, 3, 5)))));
    HDBField* spanCalc = TimeCalcField("timespan", "timespan");
    ASSERT_EQ(T::kTimeSpan, spanCalc->GetCalcResultType());
    // This span has no units set, so the class of the converter is checked instead of a text.
    EXPECT_NE(nullptr, dynamic_cast<HDBTimeSpanToStringConverter*>(Make(spanCalc, T::kText)));
    HDBField* undefined = TimeCalcField("date", "date");
    undefined->SetString("Type", "TimeCalc");
    // Multiplying two dates has no result type. The factory then falls back to the converter that
    // passes values through.
    HDBTimeCalculator::GetOrCreate(undefined)->SetString("Operator", "Multi");
    EXPECT_NE(nullptr, dynamic_cast<HDBNoChangeConverter*>(Make(undefined, T::kText)));
}

TEST_F(ValueConverterTest, AResultKeptElsewhereKeepsItsTextWhenTheConverterConvertsAgain) {
    // A copy of a text result (as a stored record item holds it) shares its
    // text; the next conversion must leave that text as it was.
    HDBField* number = NewField(T::kNumber);
    number->SetInt("Decimal", 1);
    HDBField* span = NewField(T::kTimeSpan);
    span->SetInt("UnitMinute", 1);
    struct Case {
        HDBField* source;
        HValue first;
        HValue second;
        const char* firstText;
        const char* secondText;
    };
    // 1.25 is exact in binary and lies halfway between 1.2 and 1.3; the tie goes to the even
    // digit, "1.2". The span shows minutes only, so 7200 seconds read "120" and not two hours.
    const std::vector<Case> cases = {
        {number, HValue(1.25), HValue(-30.0), "1.2", "-30.0"},
        {NewField(T::kDate), HValue(HDate(2024, 3, 5)), HValue(HDate(1999, 12, 31)), "2024/3/5",
         "1999/12/31"},
        {NewField(T::kTime), HValue(HTime(9, 5, 0)), HValue(HTime(23, 59, 0)), "9:05", "23:59"},
        {NewField(T::kDateTime), HValue(HDateTime(2024, 1, 2, 3, 4, 5)),
         HValue(HDateTime(2030, 11, 12, 13, 14, 15)), "2024/1/2 3:04", "2030/11/12 13:14"},
        {span, HValue(600), HValue(7200), "10", "120"},
    };
    for (const Case& c : cases) {
        HDBValueConverter* converter = Make(c.source, T::kString);
        // Copy construction and assignment are two ways to keep a result, and both must survive
        // the conversions that follow.
        const HValue kept(converter->Convert(c.first));
        HValue assigned;
        assigned = converter->Convert(c.first);
        // This writes the converter's result anew. Were it written into the old text's memory,
        // kept and assigned would change with it.
        EXPECT_EQ(c.secondText, Text(converter->Convert(c.second)));
        EXPECT_EQ(c.firstText, Text(kept));
        EXPECT_EQ(c.firstText, Text(assigned));
        // The same result object, converted again, and what was kept stays.
        const HValue& again = converter->Convert(c.first);
        // Both calls return the same object, so a caller has to copy a result before converting
        // again: the reference taken above now reads as the second text.
        EXPECT_EQ(&again, &converter->Convert(c.second));
        EXPECT_EQ(c.firstText, Text(kept));
    }
}

TEST_F(ValueConverterTest, TextsReadAsNumbersLikeTheCLibrary) {
    HDBField* text = NewField(T::kString);
    HDBValueConverter* converter = Make(text, T::kNumber);
    // Reading stops at the first character that does not fit: "12abc" gives 12, "12,345" gives 12
    // and "1e" gives 1, since an exponent without digits is not taken. "abc" and "-" hold no
    // number and give 0.
    const std::vector<std::string> inputs = {"12abc",  " 7.5x",  "abc",    "-3.5e2z", "\t+0.25",
                                             ".5.",    "1e",     "007",    "-",       "4e-3",
                                             "  -.75", "12,345", "3.14159"};
    std::string args = "strtod";
    // The quotes carry leading blanks and the tab to the script unchanged. They also mean that no
    // input may contain a single quote.
    for (const std::string& input : inputs) args += " '" + input + "'";
    std::istringstream expected(Oracle(args));
    for (const std::string& input : inputs) {
        std::string line;
        // The script answers one line per input in the same order. A missing line ends the test,
        // as there is nothing left to compare with.
        ASSERT_TRUE(std::getline(expected, line)) << input;
        const HValue& converted = converter->Convert(HValue(input.c_str()));
        EXPECT_EQ(HValue::TYPE_REAL, converted.GetType()) << input;
        EXPECT_DOUBLE_EQ(std::stod(line), converted.GetReal()) << input;
    }
    // Only decimal forms are numbers: the C library's other forms, and a
    // number too large for a double, read as no number.
    for (const char* other : {"0x10", "inf", "nan", "1e999"}) {
        EXPECT_EQ(0.0, converter->Convert(HValue(other)).GetReal()) << other;
    }
}

TEST_F(ValueConverterTest, RandomTextsReadAsStrtodReadsThem) {
    // Random texts of the decimal form and around it, against the C
    // library's strtod over the whole text (no hexadecimal, "inf" or "nan"
    // can arise: no x, i or n is used), bit for bit, so the sign of a zero
    // and the rounding of long digit runs, tiny and huge values count too.
    HDBValueConverter* converter = Make(NewField(T::kString), T::kNumber);
    // A fixed seed gives the same texts on each run of a build, so a failure can be repeated.
    std::mt19937 random(142);
    auto pick = [&](const std::vector<std::string>& choices) {
        return choices[random() % choices.size()];
    };
    // A run may be empty, which is how texts such as "." or "e" without digits come about.
    auto digits = [&](size_t most) {
        std::string run;
        for (size_t n = random() % (most + 1); n > 0; --n)
            run += static_cast<char>('0' + random() % 10);
        return run;
    };
    // Values where rounding decides. The first lies just under half the smallest double and
    // becomes 0, the second just over it and becomes that smallest double. 1.7976931348623158e308
    // still rounds down to the largest double, while the one ending in 59 overflows.
    // 9007199254740993 is a tie between two doubles and goes to the even one, ending in 992.
    const std::vector<std::string> edges = {"2.4703282292062327e-324",
                                            "2.4703282292062328e-324",
                                            "4.9406564584124654e-324",
                                            "2.2250738585072011e-308",
                                            "2.2250738585072014e-308",
                                            "1.7976931348623157e308",
                                            "1.7976931348623158e308",
                                            "1.7976931348623159e308",
                                            "-1e-400",
                                            "1e-400",
                                            "9007199254740993",
                                            "0.1000000000000000055511151231257827",
                                            "-0",
                                            "-0.0e5",
                                            "+.0"};
    for (int32_t round = 0; round < 20000; ++round) {
        // A choice listed twice is drawn twice as often, so many texts start without blanks or a
        // sign.
        std::string text = pick({"", "", " ", "\t", " \n\v\f\r"});
        if (round % 10 == 0) {
            text += pick(edges);
        } else {
            // The double signs make the text no number, whatever digits follow.
            text += pick({"", "", "-", "+", "--", "+-"});
            // Each third round may have up to 40 digits, far more than the 17 that identify a
            // double, so the digits beyond them must still round correctly.
            text += digits(round % 3 == 0 ? 40 : 8);
            if (random() % 2) text += "." + digits(round % 5 == 0 ? 30 : 6);
            // Up to three exponent digits reach 999, beyond both ends of the range of a double.
            if (random() % 3 == 0) {
                text += pick({"e", "E"}) + pick({"", "-", "+", "--"}) + digits(3);
            }
        }
        // The tail may end the number or extend it: ".5" after "12" gives 12.5, but after "1.2" it
        // is left unread.
        text += pick({"", "", "abc", ".", ".5", "e", "E+", " 1", ",5", "-"});
        double reference = std::strtod(text.c_str(), nullptr);
        // The converter reads an overflow as no number. The reference becomes a plain 0, so even a
        // negative overflow has to give a zero without a sign.
        if (!std::isfinite(reference)) reference = 0;
        const HValue input(text.c_str());
        const HValue& converted = converter->Convert(input);
        // An empty input comes back as it is and holds no number to compare; only the empty text
        // may take this way.
        if (converted.IsEmpty()) {
            EXPECT_TRUE(text.empty()) << text;
            continue;
        }
        const double ours = converted.GetReal();
        // Comparing with == would accept 0.0 for -0.0; "-0" and "-1e-400" must keep their sign.
        EXPECT_EQ(0, std::memcmp(&reference, &ours, sizeof ours))
            << "'" << text << "' " << reference << " " << ours;
    }
}

TEST_F(ValueConverterTest, OtherPairsAndEmptyValuesPassUnchanged) {
    HDBField* text = NewField(T::kString);
    HValue address("https://example.com/a?b=1");
    // The input object itself comes back, not a copy, so the caller's value has to live as long as
    // the result is used.
    const HValue& same = Make(text, T::kURL)->Convert(address);
    EXPECT_EQ(&address, &same);
    HValue number(12);
    EXPECT_EQ(&number, &Make(NewField(T::kNumber), T::kNumber)->Convert(number));

    // Every converter hands an empty value back as the same object.
    const std::vector<std::pair<int32_t, int32_t>> pairs = {
        {T::kString, T::kNumber}, {T::kNumber, T::kString},   {T::kDate, T::kText},
        {T::kTime, T::kString},   {T::kDateTime, T::kString}, {T::kTimeSpan, T::kText},
        {T::kText, T::kText}};
    for (auto [from, to] : pairs) {
        HDBValueConverter* converter = Make(NewField(from), to);
        // A value without content and an empty text both count as empty. A text converted to a
        // number must not turn into 0 here.
        for (HValue empty : {HValue(), HValue("")}) {
            EXPECT_EQ(&empty, &converter->Convert(empty)) << from << " " << to;
        }
    }
    const size_t before = HDBValueConverterFactory::Instance().GetCount();
    Make(text, T::kText);
    // Each call makes and keeps a new converter; one made for an equal pair of types is not
    // reused.
    EXPECT_EQ(before + 1, HDBValueConverterFactory::Instance().GetCount());
    try {
        // A missing source is refused with an exception, code 2. The next line is reached only if
        // nothing was thrown.
        HDBValueConverterFactory::Instance().Create(nullptr, text);
        ADD_FAILURE() << "no converter without a field";
    } catch (const HToolsException& e) {
        EXPECT_EQ(2, e.GetCode());
    }
}

TEST(ValueConverterLookup, TypeTableAgainstReference) {
    // This test uses no fixture, as the table needs no database, and so finds the source directory
    // itself, with the current one as fallback.
    const std::string source =
        std::getenv("QORIN_SOURCE_DIR") != nullptr ? std::getenv("QORIN_SOURCE_DIR") : ".";
    const std::string expected =
        CommandOutput("python3 '" + source + "/tests/db/copy_oracle.py' lookup");
    std::string ours;
    // One row per type and one digit per related type, each row closed by a line break. The layout
    // must equal the script's output, for the two are compared as whole texts.
    for (int32_t type = 0; type < 20; ++type) {
        for (int32_t related = 0; related < 20; ++related) {
            ours += CanLookupFieldType(type, related) ? '1' : '0';
        }
        ours += '\n';
    }
    EXPECT_EQ(expected, ours);
    // 20 is the first number past the table and -1 the last before it, tried on both sides. Such
    // types must be refused before the table is read.
    for (auto [type, related] : {std::pair{20, 0}, {-1, 0}, {17, 20}, {0, -1}}) {
        EXPECT_FALSE(CanLookupFieldType(type, related)) << type << " " << related;
    }
    // The field settings check lookups through the same table.
    HDBFieldServices saved = GetDBFieldServices();
    // Fills the hooks that all tests of the program share; the copy taken above is put back at the
    // end.
    RegisterDBValueConverterServices();
    ASSERT_TRUE(GetDBFieldServices().canLookupFieldType);
    // The order of the arguments matters: a String field may look up a Number, but a Number field
    // may not look up a Text.
    EXPECT_TRUE(GetDBFieldServices().canLookupFieldType(T::kString, T::kNumber));
    EXPECT_FALSE(GetDBFieldServices().canLookupFieldType(T::kNumber, T::kText));
    GetDBFieldServices() = saved;
}

}  // namespace
