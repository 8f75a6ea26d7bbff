// The search conditions over values given by stand-in getters: keywords,
// sets, the operators each class is made for, the text rules (Shift_JIS
// boundaries against Python's cp932 codec), numbers, booleans, dates and
// times, URLs with aliases, and the sorted text list.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TestComponents.h"
#include "db/HDBSearchCondition.h"
#include "db/HDBSearchUtilities.h"
#include "db/HDBValueGetter.h"
#include "db/HDBValueSearchConditions.h"

namespace {

using C = HDBSearchCondition;

// A getter that answers one value for every record.
class FixedGetter : public HDBValueGetter {
public:
    // Ignores the record, so the tests can call Match(nullptr) and steer the result through value
    // alone.
    const HValue& GetValue(HObject*) override { return value; }
    HValue value;
};

// A URL getter whose field shows an alias (when shows) held here.
class FixedURLGetter : public HDBURLValueGetter {
public:
    // The base gets no field. The three overrides answer all that the tests need from the members
    // below.
    FixedURLGetter() : HDBURLValueGetter(nullptr) {}
    const HValue& GetValue(HObject*) override { return value; }
    // A hidden alias reads as an empty text here, and UsesAlias tells the condition whether to
    // look at it at all.
    const char* GetAliasText(HObject*) override { return shows ? alias.c_str() : ""; }
    bool UsesAlias() override { return shows; }
    HValue value;
    std::string alias;
    bool shows = false;
};

// The environment variable wins. Otherwise the root is cut out of this file's own path:
// "/work/tests/db/x.cpp" gives "/work". A relative __FILE__ is completed from the current
// directory, so that case depends on where the test is started.
std::string SourceDir() {
    if (const char* dir = std::getenv("QORIN_SOURCE_DIR")) return dir;
    const std::string self = std::filesystem::absolute(__FILE__).lexically_normal().string();
    return self.substr(0, self.rfind("/tests/db/"));
}

std::string Unhex(const std::string& hex) {
    std::string out;
    // Reads two digits at a time: "8341" becomes the two bytes 0x83 and 0x41. An odd last digit is
    // dropped by the bound i + 1, and stoi throws on text that is not hexadecimal.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

bool MatchText(const char* value, int32_t op, const char* text, bool fuzzy) {
    // Declared before the condition, so it is destroyed after it; the condition is given a pointer
    // to this getter.
    FixedGetter getter;
    getter.value.SetCString(value);
    std::unique_ptr<HDBSearchCondition> c(HDBStringSearchCondition::Create(text, op, &getter, fuzzy));
    // An operator the class is not made for gives a null condition, and that counts as no match.
    return c && c->Match(nullptr);
}

TEST(SearchConditionKeywords, OperatorsAndDaySpansIgnoreCase) {
    // Each keyword goes through both parsers, so an operator must give 0 as a day span and the
    // other way round. Keywords are compared whole: "D" alone does not stand for "DB".
    struct Case {
        const char* keyword;
        int32_t op;
        int32_t span;
    } cases[] = {{"eq", 6, 0}, {"Eq", 6, 0}, {"EQ", 6, 0}, {"XX", 0, 0}, {"", 0, 0},
                 {"no", 15, 0}, {"le", 13, 0}, {"ae", 8, 0}, {"yb", 0, 5}, {"Ma", 0, 2},
                 {"DB", 0, 1}, {"D", 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.op, C::ParseOperator(c.keyword)) << c.keyword;
        EXPECT_EQ(c.span, C::ParseDaySpanExpr(c.keyword)) << c.keyword;
    }
    // Null reads as 0 just like an unknown keyword. As 0 is also a code that conditions are made
    // for, a caller cannot tell a bad keyword from the result.
    EXPECT_EQ(0, C::ParseOperator(nullptr));
    // "Day", "Days" and "dayspan" share their beginning but give 13, 15 and 12, so the whole word
    // has to decide.
    EXPECT_EQ(12, HDBDateSearch::ParseExpr("dayspan"));
    EXPECT_EQ(13, HDBDateSearch::ParseExpr("Day"));
    EXPECT_EQ(15, HDBDateSearch::ParseExpr("Days"));
    EXPECT_EQ(3, HDBDateSearch::ParseExpr("THISWEEK"));
}

// A condition that counts its calls and answers a fixed result.
class Probe : public HDBSearchCondition {
public:
    // The count is kept in the test's own array, because the test hands the probe to a set and
    // keeps no pointer to it.
    Probe(bool answer, int* calls) : m_answer(answer), m_calls(calls) {}
    bool Match(HObject*) override {
        ++*m_calls;
        return m_answer;
    }

private:
    bool m_answer;
    int* m_calls;
};

TEST(SearchConditionSets, EmptySetsAndShortCircuitInOrder) {
    std::unique_ptr<HDBSearchConditionSet> all(HDBAndSearchConditionSet::Create());
    std::unique_ptr<HDBSearchConditionSet> any(HDBOrSearchConditionSet::Create());
    // The results for no conditions differ: an empty AND is true, an empty OR false. Adding a
    // first condition then leaves the decision to that condition.
    EXPECT_TRUE(all->Match(nullptr));
    EXPECT_FALSE(any->Match(nullptr));
    int calls[3] = {0, 0, 0};
    all->Add(new Probe(true, &calls[0]));
    all->Add(new Probe(false, &calls[1]));
    all->Add(new Probe(true, &calls[2]));
    EXPECT_EQ(3, all->GetCount());
    // The second probe answers false and settles the AND, so the third must not be called. The
    // counts of 1, 1 and 0 prove both the order and the early stop.
    EXPECT_FALSE(all->Match(nullptr));
    EXPECT_EQ(1, calls[0]);
    EXPECT_EQ(1, calls[1]);
    EXPECT_EQ(0, calls[2]);
    int more[2] = {0, 0};
    any->Add(new Probe(true, &more[0]));
    any->Add(new Probe(true, &more[1]));
    // A null condition is dropped and not counted, so the set never has to check for one while
    // matching.
    any->Add(nullptr);
    EXPECT_EQ(2, any->GetCount());
    EXPECT_TRUE(any->Match(nullptr));
    // The first true settles the OR, and the second probe stays untouched.
    EXPECT_EQ(0, more[1]);
    std::unique_ptr<HDBSearchCondition> never(HDBFalseSearchCondition::Create());
    EXPECT_FALSE(never->Match(nullptr));
}

TEST(SearchConditionCreate, NullOutsideTheOperatorsMadeFor) {
    FixedGetter g;
    FixedURLGetter url;
    const HDate date(2024, 4, 1);
    const HTime time(9, 30, 0);
    // The lambdas hide the differing parameters of the Create functions, so the loop below varies
    // nothing but the operator. The lists differ on purpose: numbers take 0 and 1 while numbering
    // does not, and a boolean takes just 14 and 15.
    struct Case {
        const char* what;
        std::function<HDBSearchCondition*(int32_t)> make;
        std::vector<int32_t> madeFor;
    } cases[] = {
        {"String", [&](int32_t op) { return HDBStringSearchCondition::Create("a", op, &g, false); },
         {0, 1, 2, 3, 4, 5, 6, 7}},
        {"URL", [&](int32_t op) { return HDBURLSearchCondition::Create("a", op, &url, false); },
         {0, 1, 2, 3, 4, 5, 6, 7}},
        {"Application",
         [&](int32_t op) { return HDBApplicationSearchCondition::Create("a", op, &g, false); },
         {0, 1, 2, 3, 4, 5, 6, 7}},
        {"Number", [&](int32_t op) { return HDBNumberSearchCondition::Create(1, op, &g, false); },
         {0, 1, 6, 7, 10, 11, 12, 13}},
        {"Numbering", [&](int32_t op) { return CreateNumberingSearchCondition(1, op, nullptr); },
         {6, 7, 10, 11, 12, 13}},
        {"Boolean", [&](int32_t op) { return HDBBooleanSearchCondition::Create(op, &g); },
         {14, 15}},
        {"Date", [&](int32_t op) { return HDBDateSearchCondition::Create(date, op, &g); },
         {0, 1, 6, 7, 8, 9}},
        {"DateTime",
         [&](int32_t op) {
             return HDBDateTimeSearchCondition::Create(HDateTime(date, time), true, op, &g);
         },
         {0, 1, 6, 7, 8, 9}},
        {"Time", [&](int32_t op) { return HDBTimeSearchCondition::Create(time, true, op, &g); },
         {0, 1, 6, 7, 8, 9}},
        {"DateExpr", [&](int32_t op) { return HDBDateExprSearchCondition::Create(0, op, &g); },
         {0, 1, 6, 7, 8, 9}},
        {"DaySpan",
         [&](int32_t op) { return HDBDateDaySpanSearchCondition::Create(1, 0, op, &g); },
         {0, 1, 6, 7, 8, 9}},
        {"Empty", [&](int32_t op) { return HDBEmptySearchCondition::Create(op, &g); }, {6, 7}},
        {"EmptyComment",
         [&](int32_t op) { return HDBEmptyRecordCommentSearchCondition::Create(op); }, {6, 7}},
        {"Comment", [&](int32_t op) { return CreateRecordCommentSearchCondition("a", op, false); },
         {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        // Runs one step past both ends of the codes in the lists, 0 to 15, so values outside the
        // range must give null too.
        for (int32_t op = -1; op <= 16; ++op) {
            std::unique_ptr<HDBSearchCondition> made(c.make(op));
            const bool want =
                std::find(c.madeFor.begin(), c.madeFor.end(), op) != c.madeFor.end();
            EXPECT_EQ(want, made != nullptr) << c.what << " operator " << op;
        }
    }
}

TEST(StringSearchCondition, TextRules) {
    // An empty search text depends on the operator: CO finds just the empty value, ST takes any
    // value, FI none. Line breaks are skipped before the start and after the end, but a leading
    // blank is not. GR and ON are not made for texts, so those rows expect no match. Fuzzy also
    // passes over the hyphen and the blank in "a-b c", yet EQ still needs the whole text: "ab"
    // fails.
    struct Case {
        const char* value;
        const char* op;
        const char* text;
        bool fuzzy;
        bool match;
    } cases[] = {
        {"", "CO", "", false, true},          {"x", "CO", "", false, false},
        {"", "ST", "", false, true},          {"abc", "ST", "", false, true},
        {"", "FI", "", false, false},         {"abc", "FI", "", false, false},
        {"", "NC", "x", false, true},         {"abc", "NC", "x", false, true},
        {"abc", "CO", "B", false, true},      {"ABC", "EQ", "abc", false, true},
        {"", "EQ", "", false, true},          {"", "NE", "", false, false},
        {"\r\nabc", "ST", "AB", false, true}, {" abc", "ST", "ab", false, false},
        {"abcab\r\n", "FI", "ab", false, true}, {"abcabx", "FI", "ab", false, false},
        {"abc", "NS", "b", false, true},      {"abc", "NF", "c", false, false},
        {"abc", "GR", "a", false, false},     {"abc", "ON", "a", false, false},
        // Fuzzy folds width, kana and case; without it only ASCII case.
        {"\x83\x41\x83\x43\x83\x45", "CO", "\xb1\xb2\xb3", true, true},
        {"\x82\xa0\x82\xa2\x82\xa4", "CO", "\xb1\xb2\xb3", true, true},
        {"ABC", "CO", "abc", true, true},
        {"ABC", "CO", "abc", false, true},
        {"\x83\x41\x83\x43\x83\x45", "CO", "\xb1\xb2\xb3", false, false},
        {"a-b c", "EQ", "abc", true, true},      {"a-b c", "EQ", "ab", true, false},
        // A lone lead byte at the end of the value is never read past.
        {"ab\x83", "CO", "b\x83\x41", false, false},
        {"ab\x83", "FI", "\x83", false, false},
        // A trail byte that is an ASCII letter compares exactly.
        {"x\x83\x61", "FI", "\x83\x41", false, false},
        {"\x83\x61", "ST", "\x83\x41", false, false},
        {"\x83\x61", "EQ", "\x83\x41", false, false},
    };
    for (const Case& c : cases) {
        // The keyword goes through ParseOperator first, so the table tests the parser and the
        // condition together.
        EXPECT_EQ(c.match, MatchText(c.value, C::ParseOperator(c.op), c.text, c.fuzzy))
            << c.value << " " << c.op << " " << c.text << " fuzzy " << c.fuzzy;
    }
}

TEST(StringSearchCondition, ShiftJISBoundariesAgainstCp932) {
    REQUIRE_COMPONENT(test_components::PythonHas(""), "python3");
    // The expected results come from a script that applies Python's codec, so the rule for
    // character boundaries is checked by something other than the code under test.
    const std::string out = test_components::CommandOutput(
        "python3 '" + SourceDir() + "/tests/db/search_oracle.py' sjis");
    std::istringstream lines(out);
    std::string value, search;
    int expected = 0, cases = 0;
    // A line holds the value and the search text in hexadecimal, then 1 or 0 for the expected
    // match. Hexadecimal keeps bytes that are blanks or line breaks from splitting a line in the
    // wrong place.
    while (lines >> value >> search >> expected) {
        ++cases;
        const std::string v = Unhex(value), t = Unhex(search);
        EXPECT_EQ(expected != 0, MatchText(v.c_str(), C::kCO, t.c_str(), false))
            << value << " " << search;
        // Equals and the negation agree with the same rule.
        EXPECT_EQ(expected == 0, MatchText(v.c_str(), C::kNC, t.c_str(), false));
    }
    // Without output the loop would not run and the test would pass; the minimum rules that out.
    EXPECT_GT(cases, 500);
}

TEST(NumberSearchCondition, EmptyValuesAndFuzzyMinus) {
    // A missing value is not 0: it fails EQ 0 and LE 10, and only NE accepts it. Text that is not
    // a number behaves the same way. CO and NC work as equal and not equal here, and "9.5" as text
    // is compared by its number. Fuzzy ignores the minus sign, so -5 equals 5 only with it.
    struct Case {
        HValue value;
        const char* op;
        double number;
        bool fuzzy;
        bool match;
    } cases[] = {
        {HValue(), "GR", 10, false, false},        {HValue(), "NE", 10, false, true},
        {HValue(), "EQ", 0, false, false},         {HValue(), "LE", 10, false, false},
        {HValue(11), "GR", 10, false, true},       {HValue(10.0), "GE", 10, false, true},
        {HValue("9.5"), "LT", 10, false, true},    {HValue(5), "CO", 5, false, true},
        {HValue(5), "NC", 5, false, false},        {HValue(-5), "EQ", 5, false, false},
        {HValue(-5), "EQ", 5, true, true},         {HValue("\x82\x54"), "EQ", 5, true, true},
        {HValue("abc"), "EQ", 0, true, false},     {HValue("abc"), "NE", 0, true, true},
    };
    for (Case& c : cases) {
        FixedGetter g;
        g.value = c.value;
        std::unique_ptr<HDBSearchCondition> cond(
            HDBNumberSearchCondition::Create(c.number, C::ParseOperator(c.op), &g, c.fuzzy));
        // Stops the test if no condition was made, since the next line calls it.
        ASSERT_TRUE(cond);
        EXPECT_EQ(c.match, cond->Match(nullptr)) << c.value.GetText() << " " << c.op;
    }
}

TEST(BooleanAndEmptyConditions, ValuesAndNoValues) {
    // All four conditions share this getter and read it at each Match, so changing the value once
    // moves all of them.
    FixedGetter g;
    std::unique_ptr<HDBSearchCondition> on(HDBBooleanSearchCondition::Create(C::kON, &g));
    std::unique_ptr<HDBSearchCondition> off(HDBBooleanSearchCondition::Create(C::kNO, &g));
    std::unique_ptr<HDBSearchCondition> empty(HDBEmptySearchCondition::Create(C::kEQ, &g));
    std::unique_ptr<HDBSearchCondition> filled(HDBEmptySearchCondition::Create(C::kNE, &g));
    // No value counts as off: on is false and off true, so a field that was never filled in is
    // found by a search for off.
    EXPECT_FALSE(on->Match(nullptr));
    EXPECT_TRUE(off->Match(nullptr));
    EXPECT_TRUE(empty->Match(nullptr));
    // An empty text is as empty as no value at all; both must satisfy EQ and fail NE.
    g.value.SetCString("");
    EXPECT_TRUE(empty->Match(nullptr));
    EXPECT_FALSE(filled->Match(nullptr));
    g.value.SetCString("1");
    EXPECT_TRUE(on->Match(nullptr));
    EXPECT_FALSE(empty->Match(nullptr));
    EXPECT_TRUE(filled->Match(nullptr));
    // Zero is a value, but not a true one.
    g.value.SetInt(0);
    EXPECT_FALSE(on->Match(nullptr));
}

TEST(DateSearchConditions, SecondsOnlyWithTheFlag) {
    FixedGetter g;
    auto match = [&](HDBSearchCondition* made, const HValue& value) {
        // Takes ownership of the new condition and deletes it after one match, so the calls below
        // can create it in place. They use operators that each class is made for, as a null would
        // be called here.
        std::unique_ptr<HDBSearchCondition> c(made);
        g.value = value;
        return c->Match(nullptr);
    };
    const HValue at930(HTime(9, 30, 0)), at93059(HTime(9, 30, 59)), at931(HTime(9, 31, 0));
    EXPECT_TRUE(match(HDBTimeSearchCondition::Create(HTime(9, 30, 0), false, C::kEQ, &g), at930));
    // Without the flag the seconds are cut off: 9:30:59 counts as 9:30, while 9:31:00 is already
    // another minute. With the flag the same value differs.
    EXPECT_TRUE(match(HDBTimeSearchCondition::Create(HTime(9, 30, 0), false, C::kEQ, &g), at93059));
    EXPECT_FALSE(match(HDBTimeSearchCondition::Create(HTime(9, 30, 0), true, C::kEQ, &g), at93059));
    EXPECT_FALSE(match(HDBTimeSearchCondition::Create(HTime(9, 30, 0), false, C::kEQ, &g), at931));
    EXPECT_TRUE(match(HDBTimeSearchCondition::Create(HTime(9, 30, 0), false, C::kNE, &g), at931));
    // A missing time has no place before or after another, so AE fails.
    EXPECT_FALSE(match(HDBTimeSearchCondition::Create(HTime(9, 30, 0), false, C::kAE, &g), HValue()));
    const HDateTime ten(2024, 4, 1, 10, 0, 0);
    const HValue tenThirty(HDateTime(2024, 4, 1, 10, 0, 30, 55));
    // 10:00:30 against 10:00 without the flag is equal, so AE, EQ and BE all hold at once. With
    // the flag it lies 30 seconds later, and BE fails.
    EXPECT_TRUE(match(HDBDateTimeSearchCondition::Create(ten, false, C::kAE, &g), tenThirty));
    EXPECT_TRUE(match(HDBDateTimeSearchCondition::Create(ten, false, C::kEQ, &g), tenThirty));
    EXPECT_TRUE(match(HDBDateTimeSearchCondition::Create(ten, false, C::kBE, &g), tenThirty));
    EXPECT_FALSE(match(HDBDateTimeSearchCondition::Create(ten, true, C::kBE, &g), tenThirty));
    // Hundredths never count.
    EXPECT_TRUE(match(HDBDateTimeSearchCondition::Create(HDateTime(2024, 4, 1, 10, 0, 30), true,
                                                         C::kEQ, &g),
                      tenThirty));
    const HDate day(2024, 4, 1);
    // A date condition takes just the day of a date and time; the 10:00:30 plays no part.
    EXPECT_TRUE(match(HDBDateSearchCondition::Create(day, C::kEQ, &g), tenThirty));
    EXPECT_TRUE(match(HDBDateSearchCondition::Create(day, C::kCO, &g), HValue(day)));
    // Of the operators tried on a missing date, NE is the one that matches, as with numbers.
    EXPECT_FALSE(match(HDBDateSearchCondition::Create(day, C::kEQ, &g), HValue()));
    EXPECT_TRUE(match(HDBDateSearchCondition::Create(day, C::kNE, &g), HValue()));
    // A text is not read as a date, even one that looks like it: 2024/3/1 would lie before 4/1,
    // but BE still fails. The next check shows that a real date from March passes.
    EXPECT_FALSE(match(HDBDateSearchCondition::Create(day, C::kBE, &g), HValue("2024/3/1")));
    EXPECT_TRUE(match(HDBDateSearchCondition::Create(day, C::kBE, &g), HValue(HDate(2024, 3, 31))));
    EXPECT_FALSE(match(HDBDateSearchCondition::Create(day, C::kAE, &g), HValue(HDate(2024, 3, 31))));
}

TEST(URLSearchCondition, URLOrAlias) {
    FixedURLGetter g;
    auto match = [&](const char* url, bool shows, const char* alias, int32_t op,
                     const char* text) {
        g.value.SetCString(url);
        g.shows = shows;
        g.alias = alias;
        std::unique_ptr<HDBSearchCondition> c(HDBURLSearchCondition::Create(text, op, &g, false));
        return c->Match(nullptr);
    };
    // EQ is satisfied by either text, the alias or the URL behind it, and the alias counts only
    // while it is shown.
    EXPECT_TRUE(match("http://a.example/", true, "Home", C::kEQ, "home"));
    EXPECT_TRUE(match("http://a.example/", true, "Home", C::kEQ, "http://a.example/"));
    EXPECT_FALSE(match("http://a.example/", false, "Home", C::kEQ, "home"));
    EXPECT_TRUE(match("", true, "", C::kEQ, ""));
    // Unlike the plain text condition, where an empty value matches CO with an empty text, the URL
    // condition finds nothing here.
    EXPECT_FALSE(match("", false, "", C::kCO, ""));
    EXPECT_FALSE(match("x", true, "y", C::kNC, ""));
    // Leading blanks of the alias are skipped for ST, which the plain text condition does not do.
    EXPECT_TRUE(match("http://a.example/", true, "  Home page", C::kST, "home"));
    EXPECT_TRUE(match("http://a.example/", true, "Home", C::kCO, "ome"));
    // The URL contains "example" but the alias does not, and that is enough for NC. Once the alias
    // is hidden the URL decides alone, and the same search fails.
    EXPECT_TRUE(match("http://a.example/", true, "Home", C::kNC, "example"));
    EXPECT_FALSE(match("http://a.example/", false, "Home", C::kNC, "example"));
    // NE works the same way: the alias equals the text, but the URL differs. An empty alias does
    // not count as different, so in the next check the equal URL decides.
    EXPECT_TRUE(match("http://a.example/", true, "Home", C::kNE, "home"));
    EXPECT_FALSE(match("http://a.example/", true, "", C::kNE, "http://a.example/"));
}

TEST(StringBinarySearchTree, SortedAndUnique) {
    // With true a text that is already there is refused, and Add reports it by returning false.
    // Case counts: "ABC" is a text of its own beside "abc".
    HDBStringBinarySearchTree unique(true);
    EXPECT_TRUE(unique.Add("abc"));
    EXPECT_FALSE(unique.Add("abc"));
    EXPECT_TRUE(unique.Add("ABC"));
    EXPECT_TRUE(unique.Add("b"));
    EXPECT_TRUE(unique.Add(""));
    EXPECT_EQ(4, unique.GetCount());
    // The order is by character code and not by the order of adding: the empty text comes first,
    // and capitals stand before small letters.
    EXPECT_STREQ("", unique.GetAt(0));
    EXPECT_STREQ("ABC", unique.GetAt(1));
    EXPECT_STREQ("abc", unique.GetAt(2));
    EXPECT_STREQ("b", unique.GetAt(3));
    // An index past either end gives null, so a caller can step through the list until null comes
    // back.
    EXPECT_EQ(nullptr, unique.GetAt(4));
    EXPECT_EQ(nullptr, unique.GetAt(-1));
    EXPECT_TRUE(unique.Contains("b"));
    EXPECT_FALSE(unique.Contains("bb"));
    // With false the tree keeps equal texts as separate entries, and both count.
    HDBStringBinarySearchTree all(false);
    EXPECT_TRUE(all.Add("abc"));
    EXPECT_TRUE(all.Add("abc"));
    EXPECT_EQ(2, all.GetCount());
}

}  // namespace
