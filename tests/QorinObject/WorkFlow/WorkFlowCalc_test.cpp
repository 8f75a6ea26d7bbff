// Calculated items, rounding and number texts, against Python's decimal
// module and format() (number_oracle.py), and the small checks.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "QorinObject/WorkFlow/HWorkFlowCalc.h"
#include "QorinObject/WorkFlow/WorkFlowTestSupport.h"
#include "TestComponents.h"
#include "VESKTools/HDWordArray.h"

using namespace workflow_test;

namespace {

// The answers of number_oracle.py to the lines, one per line.
std::vector<std::string> AskOracle(const std::string& dir, const std::vector<std::string>& lines) {
    // The input name is fixed, so calls that share a directory must follow one another. The
    // directory has to exist already; the callers pass the fixture's m_dir or one they have just
    // made with mkdtemp.
    const std::string input = dir + "/oracle_in.txt";
    {
        // The inner block ends the stream's life here, which flushes and closes the file before
        // the command reads it as standard input.
        std::ofstream out(input);
        for (const std::string& line : lines) out << line << "\n";
    }
    const std::string output = RunCommand("python3 '" + Source() +
                                          "/tests/QorinObject/WorkFlow/number_oracle.py' < '" +
                                          input + "'");
    // The file must be gone before the return, because the rounding and format tests then call
    // rmdir, which refuses a directory that still holds something.
    std::remove(input.c_str());
    std::vector<std::string> answers;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) answers.push_back(line);
    return answers;
}

// A value in the oracle's words.
::testing::AssertionResult SameAsOracle(const HValue& value, const std::string& expected) {
    // The value's type is part of the comparison: an integer 5 does not match "real 5", so a
    // result of the right size but the wrong type still fails.
    std::string got;
    if (value.GetType() == HValue::TYPE_EMPTY) {
        got = "empty";
        if (expected == got) return ::testing::AssertionSuccess();
    } else if (value.GetType() == HValue::TYPE_INT) {
        got = "int " + std::to_string(value.GetInt());
        if (expected == got) return ::testing::AssertionSuccess();
    } else if (value.GetType() == HValue::TYPE_REAL) {
        char text[64];
        // Seventeen significant digits are enough to tell any two doubles apart, so a failure
        // message shows even a difference in the last bit.
        snprintf(text, sizeof text, "real %.17g", value.GetReal());
        got = text;
        // Reals are compared as parsed doubles, not as text, since the two sides may spell one
        // number differently. The 5 skips "real ", and the match is exact, with no tolerance.
        if (expected.rfind("real ", 0) == 0 &&
            std::strtod(expected.c_str() + 5, nullptr) == value.GetReal()) {
            return ::testing::AssertionSuccess();
        }
    }
    return ::testing::AssertionFailure() << "got " << got << ", oracle " << expected;
}

// Builds a form and a matching request in the test database. Form items and request items are
// separate objects, tied together by the form item's object ID, which the request item keeps in
// "IID".
class WorkFlowCalcTest : public WorkFlowTest {
protected:
    // The add is checked with EXPECT, which does not stop the test, so the object comes back even
    // when the list refused it.
    HObject* NewIn(HObject* list) {
        HObject* object = NewObjectOfClass("Object", list);
        EXPECT_EQ(AsCollection(list)->Add(object), 1);
        return object;
    }
    // Form items a, b and the calculation, and a request with items for a
    // (value a), the calculation, and b (value b) before or after it.
    struct Case {
        HObject* formItems;
        HObject* workItems;
        // The calculation as the form defines it, with its operator, operands and decimals; the
        // computed number lands in "item" below, on the request's side.
        HObject* definition;
        HObject* item;
    };
    // Takes the operation in the oracle's words (sum, plus, minus, multi, div) and translates it
    // to the form's settings, so one row can drive both the script and the code under test.
    Case Make(const char* op, const HValue& a, const HValue& b, int32_t decimal, bool bAfter) {
        Case c{};
        HTarget* form = NewObject();
        // The counter gives each form its own name under the root, so a test that calls Make
        // repeatedly does not replace an earlier form.
        EXPECT_EQ(db.GetRoot()->SetObject(("Form" + std::to_string(++m_forms)).c_str(), form), 1);
        c.formItems = GetOrCreateChild(form, "Items", HTYPE_COLLECTION, "List");
        HObject* fa = NewIn(c.formItems);
        HObject* fb = NewIn(c.formItems);
        c.definition = NewIn(c.formItems);
        c.definition->SetValue("Type", HValue("Calculation"));
        c.definition->SetValue("Decimal", HValue(decimal));
        // A sum names its terms in a vector of form item IDs, while an operation has two fixed
        // operand fields. Both refer to form items, not to the request items that hold the values.
        if (std::string(op) == "sum") {
            c.definition->SetValue("CalcType", HValue("Sum"));
            HVector* terms = AsVector(GetOrCreateChild(c.definition, "SumTerms", HTYPE_VECTOR, "Items"));
            terms->Add(HValue(static_cast<int32_t>(fa->GetOID())));
            terms->Add(HValue(static_cast<int32_t>(fb->GetOID())));
        } else {
            // The letter case of these names varies on purpose of the check: "operation" here and
            // "Operation" in the update test must both work, as must "PLUS", "Minus" and "multi".
            // A name other than plus, minus or multi ends up as "Divide".
            c.definition->SetValue("CalcType", HValue("operation"));
            c.definition->SetValue("Operand1", HValue(static_cast<int32_t>(fa->GetOID())));
            c.definition->SetValue("Operand2", HValue(static_cast<int32_t>(fb->GetOID())));
            const std::string name = op;
            c.definition->SetValue("Operator", HValue(name == "plus"    ? "PLUS"
                                                      : name == "minus" ? "Minus"
                                                      : name == "multi" ? "multi"
                                                                        : "Divide"));
        }
        c.workItems = GetOrCreateChild(NewWork(1), "Items", HTYPE_COLLECTION, "List");
        // Passing null leaves "Value" unset, which is how the calculation's own item starts out
        // before it is computed.
        auto item = [&](HObject* form, const char* type, const HValue* value) {
            HObject* i = NewIn(c.workItems);
            i->SetValue("Type", HValue(type));
            i->SetValue("IID", HValue(static_cast<int32_t>(form->GetOID())));
            if (value != nullptr) i->SetValue("Value", *value);
            return i;
        };
        item(fa, "Number", &a);
        // The position of b relative to the calculation matters: an operand that stands later in
        // the list counts as 0. With bAfter, 7 plus 5 therefore has to give 7.
        if (!bAfter) item(fb, "Number", &b);
        c.item = item(c.definition, "Calculation", nullptr);
        if (bAfter) item(fb, "Number", &b);
        return c;
    }
    int m_forms = 0;
};

TEST_F(WorkFlowCalcTest, CalculationsAgreeWithDecimalArithmetic) {
    REQUIRE_COMPONENT(test_components::PythonHas("decimal"), "python3");
    struct Row {
        const char* op;
        const char* a;
        const char* b;
        int32_t decimal;
        bool bAfter;
    };
    // The fixed rows hold the edge cases: division by zero, ties such as 2.5 at no decimals (10 /
    // 4), negative results, magnitudes beyond a 32-bit integer, and eleven decimals.
    std::vector<Row> rows = {
        {"sum", "1.5", "2.25", 1, false},     {"sum", "2", "3", 2, false},
        {"div", "10", "0", 2, false},         {"div", "10", "4", 0, false},
        {"plus", "7", "5", 0, true},          {"sum", "7", "5", 0, true},
        {"plus", "1e15", "0", 0, false},      {"minus", "-1e15", "0", 3, false},
        {"minus", "0", "0.5", 0, false},      {"plus", "1234567890.5", "0", 0, false},
        {"multi", "123456789", "10", 0, false}, {"multi", "0.1", "0.2", 11, false},
        {"div", "1", "3", 4, false},          {"minus", "5", "5.75", 1, false},
    };
    // Random operations over two-decimal operands.
    std::mt19937 random(20261213);
    const char* ops[] = {"sum", "plus", "minus", "multi", "div"};
    // The rows keep bare pointers into these strings, so the vector must be filled completely
    // before the first c_str() is taken. Growing it later could move the strings and leave the
    // pointers dangling.
    std::vector<std::string> texts;
    for (int i = 0; i < 200; ++i) {
        char a[32], b[32];
        // Gives a from -10000.00 to 10000.00 and, below, b from -100.00 to 100.00. Zero is a
        // possible b, so a random division by zero can occur too.
        snprintf(a, sizeof a, "%.2f", (static_cast<int>(random() % 2000001) - 1000000) / 100.0);
        snprintf(b, sizeof b, "%.2f", (static_cast<int>(random() % 20001) - 10000) / 100.0);
        texts.push_back(a);
        texts.push_back(b);
    }
    for (int i = 0; i < 200; ++i) {
        // Each operation gets 40 of the 200 rows, with 0 to 4 decimals. Row i uses texts 2i and 2i
        // + 1.
        rows.push_back({ops[i % 5], texts[2 * i].c_str(), texts[2 * i + 1].c_str(),
                        static_cast<int32_t>(random() % 5), false});
    }
    std::vector<std::string> lines;
    for (const Row& r : rows) {
        // An operand placed after the item counts as 0.
        lines.push_back(std::string("calc ") + r.op + " " + r.a + " " + (r.bAfter ? "0" : r.b) +
                        " " + std::to_string(r.decimal));
    }
    // One run of the script answers the whole batch, and answers are matched to rows by position
    // alone. The count has to be asserted before expected[i] is read.
    const std::vector<std::string> expected = AskOracle(m_dir, lines);
    ASSERT_EQ(expected.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        // Values stored as texts, as a Number item keeps its argument.
        Case c = Make(r.op, HValue(r.a), HValue(r.b), r.decimal, r.bAfter);
        HDWordArray ids;
        ids.Add(c.item->GetOID());
        ComputeCalculatedItems(c.formItems, c.workItems, ids);
        EXPECT_TRUE(SameAsOracle(c.item->GetValue("Value"), expected[i])) << lines[i];
    }
}

TEST_F(WorkFlowCalcTest, UpdateWalksTheItemsInOrder) {
    // The first calculation gives 2 + 3.5 = 5.5. The second takes that result as its operand and
    // gives 5.5 * 2.5 = 13.75, which works only if the first has been stored by then.
    Case c = Make("plus", HValue(2), HValue(3.5), 1, false);
    // A second calculation that adds the first one's value and a constant.
    HObject* second = NewIn(c.formItems);
    second->SetValue("Type", HValue("Calculation"));
    second->SetValue("CalcType", HValue("Operation"));
    second->SetValue("Operator", HValue("Multi"));
    second->SetValue("Operand1", HValue(static_cast<int32_t>(c.definition->GetOID())));
    // "Number2" supplies a constant in the place where "Operand2" would name a form item.
    second->SetValue("Number2", HValue(2.5));
    second->SetValue("Decimal", HValue(2));
    // Appended after the first calculation's item, so a walk in list order reaches it second.
    HObject* item = NewIn(c.workItems);
    item->SetValue("Type", HValue("calculation"));
    item->SetValue("IID", HValue(static_cast<int32_t>(second->GetOID())));
    UpdateCalculatedItems(c.formItems, c.workItems);
    EXPECT_EQ(c.item->GetValue("Value").GetReal(), 5.5);
    EXPECT_EQ(item->GetValue("Value").GetReal(), 13.75);
    // An unknown type stops the update.
    HObject* odd = NewIn(c.workItems);
    odd->SetValue("Type", HValue("Memo"));
    EXPECT_EQ(CodeOf([&] { UpdateCalculatedItems(c.formItems, c.workItems); }), 10201);
    // A sum without its terms.
    Case s = Make("sum", HValue(1), HValue(2), 0, false);
    // The definition still says "Sum" but has lost its list of terms; the update has to report
    // error 501 and not treat the sum as empty.
    ASSERT_EQ(s.definition->RemoveObject("SumTerms"), 1);
    EXPECT_EQ(CodeOf([&] { UpdateCalculatedItems(s.formItems, s.workItems); }), 501);
    HDWordArray ids;
    ids.Add(s.item->GetOID());
    // A fresh object stands in for the request's items, so the requested ID has nothing to match
    // there and the result is 0.
    EXPECT_EQ(ComputeCalculatedItems(s.formItems, NewObject(), ids), 0);
}

TEST(WorkFlowNumbers, RoundingAgreesWithTheOracleAndRefusesNonNumbers) {
    REQUIRE_COMPONENT(test_components::PythonHas("decimal"), "python3");
    // Values such as 2.675 and -1.005 have no exact binary form and are stored slightly nearer
    // zero than written. Whether they round as ties is left to the oracle's answer. Negative and
    // very large numbers of places are covered as well.
    const struct {
        double x;
        int32_t places;
        bool cut;
    } cases[] = {{2.5, 0, false},     {3.5, 0, false},   {2.675, 2, false},   {-1.005, 2, false},
                 {1e300, 2, false},   {123456789.4, 0, false}, {-12345678.9, 0, true},
                 {-123456789.9, 0, true}, {0.125, 2, true}, {5.0, -3, true}, {7.25, 200, false},
                 {-0.0, 1, true},     {99.999, 2, false}};
    std::vector<std::string> lines;
    char line[128];
    for (const auto& c : cases) {
        // The script receives the double with 17 digits, so it works on the same stored value as
        // SetRoundedNumber and not on a shortened one.
        snprintf(line, sizeof line, "round %.17g %d %s", c.x, c.places, c.cut ? "cut" : "round");
        lines.push_back(line);
    }
    // This test has no fixture and thus no m_dir, so it makes its own directory. mkdtemp writes
    // the final name into the array, which therefore cannot be a string literal.
    char dir[] = "/tmp/wf_round_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::vector<std::string> expected = AskOracle(dir, lines);
    // Removed before the assertion below, so that a wrong answer count does not leave the
    // directory behind.
    rmdir(dir);
    ASSERT_EQ(expected.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        HValue value;
        SetRoundedNumber(value, cases[i].x, cases[i].places, cases[i].cut);
        EXPECT_TRUE(SameAsOracle(value, expected[i])) << lines[i];
    }
    for (double bad : {std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        // Starting from 5 shows that a non-number clears the old value; an untouched value would
        // still be an integer. The "x" below does the same for the text.
        HValue value(5);
        SetRoundedNumber(value, bad, 2, true);
        EXPECT_EQ(value.GetType(), HValue::TYPE_EMPTY);
        HString text("x");
        FormatNumberText(HValue(bad), 2, true, text);
        EXPECT_STREQ(text.GetText(), "");
    }
}

std::string Formatted(const HValue& value, int32_t places, bool grouping) {
    // The old content makes a formatter that appends, or returns without writing, fail the
    // comparison.
    HString out("stale");
    FormatNumberText(value, places, grouping, out);
    return out.GetText();
}

TEST(WorkFlowNumbers, NumberTexts) {
    // Integers get no fraction whatever the number of places, while -1234.5 below is padded to
    // "-1,234.50".
    EXPECT_EQ(Formatted(HValue(1234567), 2, true), "1,234,567");
    EXPECT_EQ(Formatted(HValue(1234567), 0, false), "1234567");
    EXPECT_EQ(Formatted(HValue(-1234.5), 2, true), "-1,234.50");
    EXPECT_EQ(Formatted(HValue(3.0), 2, true), "3");
    EXPECT_EQ(Formatted(HValue(2.5), -1, true), "2.5");
    // With -1 places the text keeps the digits the number has, without padding, and grouping still
    // applies to the whole part only.
    EXPECT_EQ(Formatted(HValue(1234.125), -1, true), "1,234.125");
    EXPECT_EQ(Formatted(HValue(100.0), -1, false), "100");
    // Rounding comes before the fraction is dropped: 0.999 at two places becomes 1.00, whose
    // fraction is all zeros, so "1" remains.
    EXPECT_EQ(Formatted(HValue(0.999), 2, false), "1");
    // The smallest 32-bit integer has no positive counterpart, so formatting cannot simply negate
    // it in the same type. It is written as a subtraction because 2147483648 alone does not fit an
    // int.
    EXPECT_EQ(Formatted(HValue(-2147483647 - 1), 0, true), "-2,147,483,648");
    // 1e20 is beyond the range of 64-bit integers, so the digits cannot come from a conversion to
    // one.
    EXPECT_EQ(Formatted(HValue(1e20), 1, true), "100,000,000,000,000,000,000");
    EXPECT_EQ(Formatted(HValue(999.0), 0, true), "999");
    HString out("x");
    // A text that is no number passes through unchanged, whereas the integer 1000 is grouped.
    FormatItemNumber(HValue("abc"), 2, true, out);
    EXPECT_STREQ(out.GetText(), "abc");
    FormatItemNumber(HValue(1000), 2, true, out);
    EXPECT_STREQ(out.GetText(), "1,000");
}

TEST(WorkFlowNumbers, NumberTextsAgreeWithPythonFormat) {
    REQUIRE_COMPONENT(test_components::PythonHas(""), "python3");
    std::mt19937 random(7);
    std::vector<std::string> lines;
    std::vector<std::pair<double, int32_t>> cases;
    char line[128];
    // Skipped numbers do not count, so the loop runs until 300 usable cases exist. Values lie
    // between -1,000,000 and 1,000,000 in steps of a thousandth.
    while (cases.size() < 300) {
        const double x = (static_cast<double>(random() % 2000000001) - 1000000000.0) / 1000.0;
        const int32_t places = 1 + static_cast<int32_t>(random() % 3);
        snprintf(line, sizeof line, "%.*f", places, x);
        // Python keeps an all-zero fraction ("3.00"); the number text drops
        // it, so those are left to the table above.
        const std::string text = line;
        // The check uses the already rounded text: 12.004 at two places is "12.00" and is skipped,
        // though the number itself has a fraction. Skipping before both push_backs keeps cases and
        // lines aligned by index.
        if (text.find_first_not_of('0', text.find('.') + 1) == std::string::npos) continue;
        cases.emplace_back(x, places);
        snprintf(line, sizeof line, "format %.17g %d", x, places);
        lines.push_back(line);
    }
    char dir[] = "/tmp/wf_format_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::vector<std::string> expected = AskOracle(dir, lines);
    rmdir(dir);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(Formatted(HValue(cases[i].first), cases[i].second, true), expected[i]) << lines[i];
    }
}

TEST(WorkFlowChecks, DateRangesBlankTextsAndComparisons) {
    // An earlier start gives -1 and equal dates give 0; a reversed range is an error, not a
    // positive result.
    EXPECT_EQ(CheckDateRange(HDate(2024, 4, 1), HDate(2024, 5, 1)), -1);
    EXPECT_EQ(CheckDateRange(HDate(2024, 4, 1), HDate(2024, 4, 1)), 0);
    // An empty end leaves the range open and gives 0, but it does not excuse the start: 30
    // February with an empty end still raises 10402. An impossible end date has its own code,
    // 10403.
    EXPECT_EQ(CheckDateRange(HDate(2024, 5, 1), HDate()), 0);
    EXPECT_EQ(CheckDateRange(HDate(), HDate()), 0);
    EXPECT_EQ(CodeOf([] { CheckDateRange(HDate(2024, 5, 1), HDate(2024, 4, 1)); }), 10411);
    EXPECT_EQ(CodeOf([] { CheckDateRange(HDate(2024, 2, 30), HDate(2024, 4, 1)); }), 10402);
    EXPECT_EQ(CodeOf([] { CheckDateRange(HDate(2024, 2, 3), HDate(2024, 13, 1)); }), 10403);
    EXPECT_EQ(CodeOf([] { CheckDateRange(HDate(2024, 2, 30), HDate()); }), 10402);

    // Blank means at least one character and nothing but spaces or the byte pair 81 40, in any
    // mix. An empty text, a tab, a lone 81 and the pair 81 41 are all not blank.
    const struct {
        const char* text;
        int32_t blank;
    } texts[] = {{"\x81\x40\x81\x40", 1}, {"", 0},       {" ", 1},     {" \x81\x40 ", 1},
                 {"\x81", 0},             {"\x81\x41", 0}, {"\t", 0},   {" a", 0}};
    for (const auto& t : texts) EXPECT_EQ(IsBlankText(t.text), t.blank) << t.text;
    EXPECT_EQ(IsBlankText(nullptr), 0);

    // Letter case is ignored, and the sign tells the order as with strcmp.
    EXPECT_EQ(CompareTextWithItem("abc", HValue("ABC")), 0);
    EXPECT_LT(CompareTextWithItem("abc", HValue("abd")), 0);
    EXPECT_GT(CompareTextWithItem("b", HValue("A")), 0);
    HDWordArray pairs;
    // The array is read as key and value in turn: 5 to 50, 6 to 60, then 5 again to 500. For a
    // repeated key the first pair wins, so 5 gives 50, and a key that is absent gives 0.
    for (uint32_t v : {5u, 50u, 6u, 60u, 5u, 500u}) pairs.Add(v);
    EXPECT_EQ(LookupMappedID(5, pairs), 50);
    EXPECT_EQ(LookupMappedID(6, pairs), 60);
    EXPECT_EQ(LookupMappedID(7, pairs), 0);
    EXPECT_EQ(LookupMappedID(60, pairs), 0);  // values are not keys
}

}  // namespace
