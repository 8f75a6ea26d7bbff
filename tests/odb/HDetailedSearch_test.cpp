/*
 * Exercises search conditions from input to verdict. A condition consists of a field (IID), a
 * comparison text and an operator number (Expr); Set turns the text into a typed value, and the
 * judge logic compares that value with an object's fields, a vector's values or a collection's
 * members. Further tests cover how conditions are saved, loaded from queries and request
 * arguments, and combined by AND or OR. Set and the loading of request arguments refuse hidden
 * fields, whereas Assign and SetValue bypass normalisation, which the tests use to build states
 * that Set would reject.
 */
#include "odb/HDetailedSearch.h"
#include "odb/HDetailedSearchStore.h"

#include <gtest/gtest.h>

#include <string>

#include "VESKTools/HDate.h"
#include "VESKTools/HItems.h"
#include "odb/HRecord.h"
#include "odb/SearchTestObjects.h"

namespace {

// Expected stamps are built with HMakeTime from calendar parts, so the tests contain no
// precomputed second counts. A failed conversion is reported but does not stop the test; the
// result is then whatever t holds, starting from 0.
int32_t Stamp(int y, int mo, int d, int h, int mi, int s) {
    int32_t t = 0;
    EXPECT_EQ(HMakeTime(&t, y, mo, d, h, mi, s), 1);
    return t;
}

// A plain HValue(t) would be an integer, not a time stamp, and the date operators treat the two
// differently.
HValue StampValue(int32_t t) {
    HValue v;
    v.SetTimeStamp(t);
    return v;
}

// ---- Set: normalisation of the comparison value --------------------------------

struct SetCase {
    const char* iid;
    const char* text;
    // Operators: 1 contains, 2 does not contain, 3 equals, 4 differs, 5 on or after, 6 on or
    // before, 7 and 8 greater (8 also accepts equal), 9 and 10 smaller, 11 is set, 12 is not set.
    int32_t expr;
    int32_t ok;
    int32_t textType;  // type of Text afterwards (when ok)
};

TEST(HDetailedSearchConditionSet, NormalisesTextByOperatorAndFieldKind) {
    // The field name and operator together pick the type. With the date operators used here, a
    // "Time" field accepts a date or a date with time, while "SetDate" accepts a date alone. The
    // numeric operators need text that parses as a number; otherwise Set answers 0. For the
    // remaining accepted cases the text stays a string, even if it looks like a date or number.
    const SetCase cases[] = {
        {"CTime", "2009/4/1 9:30", 3, 1, HValue::TYPE_TIMESTAMP},
        {"CTime", "2009/4/1", 3, 1, HValue::TYPE_DATE},
        {"ctime", "2009/4/1 9:30:15", 5, 1, HValue::TYPE_TIMESTAMP},  // "Time" in any case
        {"SetDate", "2009/2/29", 3, 0, 0},                            // no such day
        {"SetDate", "2008/2/29", 3, 1, HValue::TYPE_DATE},
        {"SetDate", "2009/4/1 9:30", 3, 0, 0},  // a date field takes dates only
        {"CTime", "2009/4/1 24:00:00", 3, 1, HValue::TYPE_TIMESTAMP},
        {"CTime", "2009/4/1 24:00", 3, 1, HValue::TYPE_TIMESTAMP},
        {"CTime", "2009/4/1 24:01", 3, 0, 0},
        {"CTime", "2009/4/1 23:60", 3, 0, 0},
        {"CTime", "2009/4/1 23:59:60", 3, 0, 0},
        {"CTime", "2009/4/1 ", 3, 0, 0},  // date-time text ending in a blank
        {"CTime", " 2009/4/1", 3, 0, 0},
        {"CTime", "2009/4/1 9:", 3, 0, 0},
        {"CTime", "2009/4/1 :30", 3, 0, 0},
        {"CTime", "/4/1", 3, 0, 0},
        {"CTime", "2009//1", 3, 0, 0},
        {"CTime", "2009/4/", 3, 0, 0},
        {"CTime", "2009/13/1", 3, 0, 0},
        {"CTime", "abc", 3, 0, 0},
        {"Name", "2009/4/1", 3, 1, HValue::TYPE_STRING},  // plain field: a string
        {"Name", "abc", 4, 1, HValue::TYPE_STRING},
        {"Name", "abc", 5, 1, HValue::TYPE_STRING},
        {"Name", "abc", 1, 1, HValue::TYPE_STRING},
        {"Name", "12", 2, 1, HValue::TYPE_STRING},
        {"Count", "010", 7, 1, HValue::TYPE_INT},
        {"Count", "0.50", 8, 1, HValue::TYPE_REAL},
        {"Count", "-3", 9, 1, HValue::TYPE_INT},
        {"Count", "abc", 10, 0, 0},
        {"Count", "00", 7, 0, 0},  // two zeros are no number
        {"Count", "", 7, 0, 0},
        {"Flag", "whatever", 11, 1, HValue::TYPE_STRING},
        {"Name", "x", 13, 0, 0},
        {"Name", "x", 0, 0, 0},
        {"Name", "x", -1, 0, 0},
        {"_Password", "x", 1, 0, 0},  // hidden fields are refused
        {"_Salt", "", 11, 0, 0},
    };
    for (const SetCase& c : cases) {
        HDetailedSearchCondition condition;
        const int32_t ok = condition.Set(HValue(c.iid), HValue(c.text), HValue(c.expr));
        EXPECT_EQ(ok, c.ok) << c.iid << " / " << c.text << " / " << c.expr;
        // Type and operator are compared when both the result and the expectation are success; a
        // wrong result has already been reported above.
        if (ok && c.ok) {
            EXPECT_EQ(condition.GetText().GetType(), c.textType) << c.iid << " / " << c.text;
            EXPECT_EQ(condition.GetExpr(), c.expr);
        }
    }
}

TEST(HDetailedSearchConditionSet, ValuesOfTheParsedTexts) {
    HDetailedSearchCondition c;
    ASSERT_EQ(c.Set(HValue("CTime"), HValue("2009/4/1 9:30"), HValue(3)), 1);
    // Seconds left out of the text count as 0.
    EXPECT_EQ(c.GetText().GetInt(), Stamp(2009, 4, 1, 9, 30, 0));
    ASSERT_EQ(c.Set(HValue("CTime"), HValue("2009/4/1 24:00:00"), HValue(3)), 1);
    // 24:00:00 is accepted as the end of the day and becomes midnight of the next one, 2 April.
    EXPECT_EQ(c.GetText().GetInt(), Stamp(2009, 4, 2, 0, 0, 0));
    ASSERT_EQ(c.Set(HValue("MDate"), HValue("2009/4/1"), HValue(6)), 1);
    EXPECT_EQ(c.GetText().GetDate(), HDate(2009, 4, 1));
    ASSERT_EQ(c.Set(HValue("Count"), HValue("010"), HValue(7)), 1);
    // The leading zero is dropped and the rest read as decimal, giving 10 and not the octal 8.
    EXPECT_EQ(c.GetText().GetInt(), 10);
    ASSERT_EQ(c.Set(HValue("Count"), HValue("0.50"), HValue(7)), 1);
    EXPECT_DOUBLE_EQ(c.GetText().GetReal(), 0.5);
    // The Expr may come as text, as request arguments do.
    ASSERT_EQ(c.Set(HValue(12), HValue("x"), HValue("1")), 1);
    // A numeric IID stays an integer; JudgeObject later uses that to tell a record item ID from a
    // field name.
    EXPECT_EQ(c.GetIID().GetInt(), 12);
}

TEST(HDetailedSearchConditionSet, RefusalsLeaveTheConditionAsDocumented) {
    HDetailedSearchCondition c;
    // Gives the condition known contents, so that the refusals below can be seen to leave them
    // alone.
    ASSERT_EQ(c.Set(HValue("Name"), HValue("abc"), HValue(1)), 1);
    // An Expr out of range changes nothing.
    EXPECT_EQ(c.Set(HValue("Other"), HValue("x"), HValue(13)), 0);
    EXPECT_STREQ(c.GetIID().GetText(), "Name");
    EXPECT_EQ(c.GetExpr(), 1);
    // A hidden field changes nothing either.
    EXPECT_EQ(c.Set(HValue("_Password"), HValue("x"), HValue(1)), 0);
    EXPECT_STREQ(c.GetIID().GetText(), "Name");
    // A date text that does not parse: IID and Expr taken, Text empty.
    EXPECT_EQ(c.Set(HValue("SetDate"), HValue("2009/2/29"), HValue(3)), 0);
    // The operator range and hidden names are checked before anything is stored, but the date is
    // parsed afterwards. A bad date therefore replaces the old "Name" condition, although Set
    // answers 0.
    EXPECT_STREQ(c.GetIID().GetText(), "SetDate");
    EXPECT_EQ(c.GetExpr(), 3);
    EXPECT_TRUE(c.GetText().IsEmpty());
}

TEST(HValueToComparable, StripsLeadingZerosAndParsesNumbers) {
    struct Case {
        HValue in;
        int32_t type;
        // Not compared for rows whose expected type is a string.
        double number;
    } cases[] = {
        {HValue("007"), HValue::TYPE_INT, 7},     {HValue("0"), HValue::TYPE_INT, 0},
        {HValue("0.50"), HValue::TYPE_REAL, 0.5}, {HValue("12.5"), HValue::TYPE_REAL, 12.5},
        {HValue("00"), HValue::TYPE_STRING, 0},   {HValue("abc"), HValue::TYPE_STRING, 0},
        {HValue("-5"), HValue::TYPE_INT, -5},     {HValue(3), HValue::TYPE_INT, 3},
        {HValue(2.5), HValue::TYPE_REAL, 2.5},
    };
    for (const Case& c : cases) {
        HValue out;
        HValue::ToComparable(c.in, out);
        EXPECT_EQ(out.GetType(), c.type) << c.in.GetText();
        if (c.type != HValue::TYPE_STRING) {
            // GetReal also serves the integer rows, so one comparison covers both numeric types.
            EXPECT_DOUBLE_EQ(out.GetReal(), c.number);
        }
    }
    HValue self("0042");
    // Source and target are the same object here. The conversion must take what it needs from the
    // input before it overwrites the output, or "0042" would be lost.
    HValue::ToComparable(self, self);
    EXPECT_EQ(self.GetType(), HValue::TYPE_INT);
    EXPECT_EQ(self.GetInt(), 42);
}

// ---- CompareValue ------------------------------------------------------------------

struct CompareCase {
    const char* iid;
    // Raw text as a user would enter it; it passes through Set and may be a date or number by the
    // time it is compared.
    HValue text;
    int32_t expr;
    // What the judged object's field would hold, already typed.
    HValue value;
    int32_t expected;
};

TEST(HDetailedJudgeLogicCompareValue, Operators) {
    HDetailedJudgeLogic logic;
    const int32_t morning = Stamp(2009, 4, 1, 9, 30, 0);
    // An empty Text under "contains" matches an empty value and not "x"; "does not contain" gives
    // the reverse. A date without a time covers its whole day: 2009/4/1 equals 23:59:59 that day
    // but not 0:00:00 on the next. For operators 7 to 10 both sides become numbers, so "0010" is
    // greater than "9", and a value that is no number, the empty one included, fails. Operator 11
    // looks for a non-zero number, which is why "12abc" counts as set and "abc" does not.
    const CompareCase cases[] = {
        // contains / does not contain
        {"Name", HValue("OO"), 1, HValue("foobar"), 1},
        {"Name", HValue("zz"), 1, HValue("foobar"), 0},
        {"Name", HValue(""), 1, HValue(""), 1},
        {"Name", HValue(""), 1, HValue("x"), 0},
        {"Name", HValue(""), 2, HValue(""), 0},
        {"Name", HValue(""), 2, HValue("x"), 1},
        {"Name", HValue("zz"), 2, HValue("foobar"), 1},
        {"Name", HValue("23"), 1, HValue(1234), 1},
        // equals / differs on strings: ASCII case only
        {"Name", HValue("ABC"), 3, HValue("abc"), 1},
        {"Name", HValue("\x82\x60"), 3, HValue("\x82\x81"), 0},
        {"Name", HValue("abc"), 4, HValue("abd"), 1},
        {"Name", HValue(""), 3, HValue(""), 1},
        {"Name", HValue(""), 4, HValue("x"), 1},
        {"Name", HValue("7"), 3, HValue(7), 1},
        {"Name", HValue("abc"), 5, HValue("abc"), 0},  // string Text: no ordering
        // dates and time stamps
        {"CTime", HValue("2009/4/1"), 3, StampValue(Stamp(2009, 4, 1, 23, 59, 59)), 1},
        {"CTime", HValue("2009/4/1"), 3, StampValue(Stamp(2009, 4, 2, 0, 0, 0)), 0},
        {"CTime", HValue("2009/4/1"), 3, HValue(HDate(2009, 4, 1)), 1},
        {"CTime", HValue("2009/4/1"), 3, HValue("2009/4/1"), 0},  // other types give 0
        {"CTime", HValue("2009/4/1"), 4, HValue("2009/4/1"), 0},
        {"CTime", HValue("2009/4/1"), 4, StampValue(Stamp(2009, 4, 2, 0, 0, 0)), 1},
        {"CTime", HValue("2009/4/1 9:30"), 3, StampValue(morning), 1},
        {"CTime", HValue("2009/4/1 9:30"), 3, StampValue(morning + 1), 0},
        {"CTime", HValue("2009/4/1 9:30"), 3, HValue(HDate(2009, 4, 1)), 0},
        {"CTime", HValue("2009/4/1 9:30"), 5, StampValue(morning), 1},
        {"CTime", HValue("2009/4/1 9:30"), 5, StampValue(morning - 1), 0},
        {"CTime", HValue("2009/4/1 9:30"), 6, StampValue(morning - 1), 1},
        {"MDate", HValue("2009/4/1"), 5, HValue(HDate(2009, 4, 2)), 1},
        {"MDate", HValue("2009/4/1"), 6, HValue(HDate(2009, 4, 2)), 0},
        {"MDate", HValue("2009/4/1"), 6, StampValue(Stamp(2009, 4, 1, 12, 0, 0)), 1},
        // numbers
        {"Count", HValue("010"), 7, HValue(11), 1},
        {"Count", HValue("010"), 7, HValue(10), 0},
        {"Count", HValue("9"), 7, HValue("0010"), 1},
        {"Count", HValue("9"), 9, HValue("abc"), 0},  // letters are never smaller ...
        {"Count", HValue("9"), 7, HValue("abc"), 0},  // ... nor greater
        {"Count", HValue("9"), 9, HValue("00"), 0},   // two zeros are no number
        {"Count", HValue("0.5"), 8, HValue("0.50"), 1},
        {"Count", HValue("0.5"), 10, HValue(0), 1},
        {"Count", HValue("2"), 9, HValue(1.5), 1},
        {"Count", HValue("2"), 10, HValue(""), 0},
        // is set / is not set
        {"Flag", HValue(""), 11, HValue(1), 1},
        {"Flag", HValue(""), 11, HValue("12abc"), 1},
        {"Flag", HValue(""), 11, HValue(0), 0},
        {"Flag", HValue(""), 11, HValue(), 0},
        {"Flag", HValue(""), 11, HValue("abc"), 0},
        {"Flag", HValue(""), 12, HValue(0), 1},
        {"Flag", HValue(""), 12, HValue("abc"), 1},
        {"Flag", HValue(""), 12, HValue(3), 0},
    };
    for (const CompareCase& c : cases) {
        HDetailedSearchCondition condition;
        // A refused Set ends the whole test, since CompareValue would otherwise judge a condition
        // the table did not describe.
        ASSERT_EQ(condition.Set(HValue(c.iid), c.text, HValue(c.expr)), 1)
            << c.iid << " " << c.text.GetText();
        EXPECT_EQ(logic.CompareValue(c.value, &condition), c.expected)
            << c.iid << " Expr " << c.expr << " Text " << HString(c.text.GetText()).GetText()
            << " value " << HString(c.value.GetText()).GetText();
    }
    // A loaded Expr of 0 never holds.
    HDetailedSearchCondition zero;
    // Assign skips the range check in Set, which would refuse an Expr of 0.
    zero.Assign(HValue("Name"), HValue("x"), 0);
    EXPECT_EQ(logic.CompareValue(HValue("x"), &zero), 0);
}

TEST(HSearchConditionTest, IsMatchIsTheConditionComparison) {
    HItems<HSearchCondition> conditions;
    HSearchCondition* c = conditions.NewItem();
    c->name = "Name";
    c->expr = 1;
    c->value.SetCString("OO");
    EXPECT_EQ(c->IsMatch(HValue("foobar")), 1);
    c->expr = 3;
    EXPECT_EQ(c->IsMatch(HValue("oo")), 1);
    c->expr = 9;
    c->value.SetInt(10);
    // "009" is compared as the number 9, which is smaller than 10.
    EXPECT_EQ(c->IsMatch(HValue("009")), 1);
    c->expr = 0;  // no condition
    EXPECT_EQ(c->IsMatch(HValue("009")), 0);
}

// ---- JudgeObject and the containers ------------------------------------------------

HDetailedSearchCondition Make(const HValue& iid, const char* text, int32_t expr) {
    // A refused Set is reported but the condition is still returned, so a test using this helper
    // may go on to show follow-up failures.
    HDetailedSearchCondition c;
    EXPECT_EQ(c.Set(iid, HValue(text), HValue(expr)), 1);
    return c;
}

TEST(HDetailedJudgeLogicJudgeObject, NamesIDsAndVectors) {
    HDetailedJudgeLogic logic;
    FakeObject o;
    o.Set("Name", "Alice");
    HRecord record(nullptr);
    // Record items are addressed by integer ID, here 3, and not by name.
    record.SetItem(3, HValue("blue"));

    HDetailedSearchCondition byName = Make(HValue("Name"), "ali", 1);
    EXPECT_EQ(logic.JudgeObject(&o, &byName, 0), 1);
    // A missing value compares as empty: "does not contain" holds.
    HDetailedSearchCondition missing = Make(HValue("Nickname"), "x", 2);
    EXPECT_EQ(logic.JudgeObject(&o, &missing, 0), 1);
    HDetailedSearchCondition missingDiff = Make(HValue("Nickname"), "x", 4);
    EXPECT_EQ(logic.JudgeObject(&o, &missingDiff, 0), 1);

    // An integer IID needs a record.
    HDetailedSearchCondition byID = Make(HValue(3), "BLU", 1);
    // The object has no items to address by ID, so the judgement is 0 whatever the operator would
    // have said.
    EXPECT_EQ(logic.JudgeObject(&o, &byID, 0), 0);
    EXPECT_EQ(logic.JudgeObject(&record, &byID, 0), 1);
    HDetailedSearchCondition absentID = Make(HValue(4), "x", 2);
    // Differs from a missing named field: there "does not contain" holds, while for an absent item
    // ID even that operator fails.
    EXPECT_EQ(logic.JudgeObject(&record, &absentID, 0), 0);  // an empty item gives 0

    HDetailedSearchCondition emptyIID;
    emptyIID.Assign(HValue(), HValue("x"), 2);
    EXPECT_EQ(logic.JudgeObject(&o, &emptyIID, 0), 0);

    // containerMode: only collections and maps are judged.
    EXPECT_EQ(logic.JudgeObject(&o, &missing, 1), 0);
}

TEST(HDetailedJudgeLogicJudgeObject, AVectorWithoutTheValueIsJudgedValueByValue) {
    HDetailedJudgeLogic logic;
    // This vector has no field called "Colour", so the judge falls back to testing its values.
    FakeVector values({"red", "green"});
    HDetailedSearchCondition contains = Make(HValue("Colour"), "GREE", 1);
    HDetailedSearchCondition notContains = Make(HValue("Colour"), "gree", 2);
    HDetailedSearchCondition notContainsBlue = Make(HValue("Colour"), "blue", 2);
    EXPECT_EQ(logic.JudgeObject(&values, &contains, 0), 1);
    // "Contains" needs one matching value, "does not contain" needs every value to pass. "red"
    // passes here, but "green" contains "gree" and decides the result.
    EXPECT_EQ(logic.JudgeObject(&values, &notContains, 0), 0);
    EXPECT_EQ(logic.JudgeObject(&values, &notContainsBlue, 0), 1);
}

TEST(HDetailedJudgeLogicJudgeVector, EmptyAndMissingVectors) {
    HDetailedJudgeLogic logic;
    FakeVector empty;
    FakeVector full({"a"});
    struct Case {
        // A null vector stands for a missing one. Missing and empty vectors behave like an empty
        // value for operators 1 and 2: "contains nothing" holds and "does not contain x" holds.
        // Operator 4 does not follow suit, and gives 0 on the empty vector.
        HVector* vector;
        const char* text;
        int32_t expr;
        int32_t expected;
    } cases[] = {
        {nullptr, "", 1, 1},  {nullptr, "x", 1, 0}, {nullptr, "x", 2, 1}, {nullptr, "", 2, 0},
        {nullptr, "x", 3, 0}, {&empty, "", 1, 1},   {&empty, "x", 2, 1},  {&empty, "x", 4, 0},
        {&full, "", 2, 1},    {&full, "", 1, 0},    {&full, "", 3, 0},    {&full, "A", 3, 1},
        {&full, "b", 4, 1},
    };
    for (const Case& c : cases) {
        HDetailedSearchCondition condition = Make(HValue("F"), c.text, c.expr);
        EXPECT_EQ(logic.JudgeVector(c.vector, &condition), c.expected)
            << (c.vector == nullptr  ? "missing"
                : c.vector == &empty ? "empty"
                                     : "full")
            << " '" << c.text << "' " << c.expr;
    }
}

// A collection of fake members.
class FakeCollection : public HObject, public HCollection, public HIterator {
public:
    // The pointers are borrowed; the members must outlive the collection's use.
    std::vector<HObject*> members;
    void* QueryType(int32_t type) override {
        // The cast to HCollection* has to happen before the conversion to void*. With several base
        // classes that subobject may lie at another address than the object itself, and callers
        // cast the void* straight back to HCollection*.
        return type == HTYPE_COLLECTION ? static_cast<HCollection*>(this) : nullptr;
    }
    int32_t GetCount() override { return static_cast<int32_t>(members.size()); }
    // The collection is its own iterator, with a single position that is reset here. Two walks
    // over the same collection at once would disturb each other.
    HIterator* GetIterator() override {
        m_at = 0;
        return this;
    }
    int32_t HasNext() override { return m_at < members.size(); }
    // Does no range check, so HasNext must have answered true first.
    HObject* GetNext() override { return members[m_at++]; }

private:
    size_t m_at = 0;
};

TEST(HDetailedJudgeLogicJudgeCollection, AnyForContainsAllForTheRest) {
    HDetailedJudgeLogic logic;
    FakeObject a, b;
    a.Set("Name", "apple");
    b.Set("Name", "banana");
    FakeCollection coll;
    coll.members = {&a, &b};
    FakeCollection empty;

    // The two members are "apple" and "banana". Operator 1 is satisfied by apple alone; operator 2
    // must hold for both, so "cherry" passes and "app" fails.
    HDetailedSearchCondition hasApple = Make(HValue("Name"), "app", 1);
    HDetailedSearchCondition noCherry = Make(HValue("Name"), "cherry", 2);
    HDetailedSearchCondition noApple = Make(HValue("Name"), "app", 2);
    HDetailedSearchCondition emptyText = Make(HValue("Name"), "", 2);
    HDetailedSearchCondition emptyContains = Make(HValue("Name"), "", 1);

    EXPECT_EQ(logic.JudgeObject(&coll, &hasApple, 1), 1);
    EXPECT_EQ(logic.JudgeObject(&coll, &noCherry, 1), 1);
    EXPECT_EQ(logic.JudgeObject(&coll, &noApple, 1), 0);
    // Both members have a name, so "does not contain" with an empty Text holds for both and
    // "contains" for neither.
    EXPECT_EQ(logic.JudgeCollection(&coll, &emptyText), 1);
    EXPECT_EQ(logic.JudgeCollection(&coll, &emptyContains), 0);
    // Missing container.
    EXPECT_EQ(logic.JudgeCollection(nullptr, &emptyContains), 1);
    EXPECT_EQ(logic.JudgeCollection(nullptr, &noApple), 1);
    EXPECT_EQ(logic.JudgeCollection(nullptr, &hasApple), 0);
    // Empty container with a Text: every operator but 1.
    EXPECT_EQ(logic.JudgeCollection(&empty, &hasApple), 0);
    EXPECT_EQ(logic.JudgeCollection(&empty, &noApple), 1);
}

// ---- Condition lists, queries, argument loading ----------------------------------------

TEST(HDetailedSearchConditionScript, GetSetInvokeLoadSave) {
    HDetailedSearchCondition c;
    ArgVector setArgs({HValue("CTime"), HValue("2009/4/1"), HValue(3)});
    // Method and property names are matched without regard to case: "set" and "EXPR" work as well
    // as "Set" and "Text".
    EXPECT_EQ(c.Invoke("set", &setArgs).GetInt(), 1);
    EXPECT_EQ(c.GetValue("EXPR").GetInt(), 3);
    EXPECT_EQ(c.GetValue("Text").GetType(), HValue::TYPE_DATE);
    ArgVector tooFew({HValue("CTime"), HValue("2009/4/1")});
    // With too few arguments the call returns an empty value, which a script can tell apart from
    // the 0 of a refused condition.
    EXPECT_TRUE(c.Invoke("Set", &tooFew).IsEmpty());
    EXPECT_TRUE(c.GetValue("Other").IsEmpty());

    // Save normalises again and keeps the typed value.
    FakeObject saved;
    // The object is passed as HObject*, the form in which HValue carries objects.
    ArgVector target({HValue(static_cast<HObject*>(&saved))});
    EXPECT_EQ(c.Invoke("Save", &target).GetInt(), 1);
    EXPECT_STREQ(saved.GetValue("IID").GetText(), "CTime");
    EXPECT_EQ(saved.GetValue("Text").GetType(), HValue::TYPE_DATE);
    EXPECT_EQ(saved.GetValue("Text").GetDate(), HDate(2009, 4, 1));

    // Load copies unchanged and accepts Expr 0, not 13 or a hidden field.
    HDetailedSearchCondition loaded;
    EXPECT_EQ(loaded.Invoke("Load", &target).GetInt(), 1);
    EXPECT_EQ(loaded.GetExpr(), 3);
    FakeObject raw;
    raw.Set("IID", "Name").Set("Text", "007").Set("Expr", 0);
    EXPECT_EQ(loaded.Load(&raw), 1);
    EXPECT_EQ(loaded.GetExpr(), 0);
    // "007" stays a string: Load does no parsing, so the type a saved condition had is the type it
    // gets back.
    EXPECT_EQ(loaded.GetText().GetType(), HValue::TYPE_STRING);
    raw.Set("Expr", 13);
    EXPECT_EQ(loaded.Load(&raw), 0);
    raw.Set("Expr", 1).Set("IID", "_Password");
    EXPECT_EQ(loaded.Load(&raw), 0);
    // Both refused loads left the earlier contents in place.
    EXPECT_STREQ(loaded.GetIID().GetText(), "Name");

    // SetValue copies without normalisation.
    c.SetValue("Text", HValue("2009/4/1"));
    EXPECT_EQ(c.GetText().GetType(), HValue::TYPE_STRING);
    c.SetValue("Expr", HValue("7"));
    // The operator itself is still converted to an integer, although the Text is copied as it is.
    EXPECT_EQ(c.GetExpr(), 7);
}

TEST(HDetailedSearchQueryTest, NamedValuesAndConditions) {
    HDetailedSearchQuery query;
    query.SetString("Title", "x");
    EXPECT_STREQ(query.GetValue("title").GetText(), "x");
    query.SetInt("Title", 5);
    // Setting the name again replaces the value instead of adding a second entry.
    EXPECT_EQ(query.GetValues().GetCount(), 1);
    EXPECT_EQ(query.GetValue("TITLE").GetInt(), 5);
    query.SetValue("Title", HValue(""));  // empty removes
    EXPECT_EQ(query.GetValues().GetCount(), 0);
    query.SetValue("Obj", HValue(static_cast<HObject*>(&query)));  // object ignored
    query.SetDWord("D", 7);                                        // the default: nothing
    EXPECT_EQ(query.GetValues().GetCount(), 0);
    query.SetDate("Day", HDate(2009, 4, 1));
    query.RemoveValue("day");
    EXPECT_EQ(query.GetValues().GetCount(), 0);

    HObject* conditions = query.GetObject("conditions");
    // GetObject hands out the query's own list and not a copy, so changes made through it below
    // are changes to the query.
    ASSERT_EQ(conditions, static_cast<HObject*>(&query.GetConditions()));
    EXPECT_EQ(query.GetObject("Other"), nullptr);
    // QueryType returns void*, so the result must be cast to exactly the interface that was asked
    // for.
    auto* coll = static_cast<HCollection*>(conditions->QueryType(HTYPE_COLLECTION));
    ASSERT_NE(coll, nullptr);
    FakeObject bad;
    bad.Set("Expr", 40);
    EXPECT_EQ(coll->Add(&bad), 1);  // stays even though Load failed
    EXPECT_EQ(coll->GetCount(), 1);
    coll->RemoveAll();
    EXPECT_EQ(coll->IsEmpty(), 1);
    HIterator* it = coll->GetIterator();
    EXPECT_EQ(it->HasNext(), 0);
    // Asking for an element past the end throws instead of returning null.
    EXPECT_THROW(it->GetNext(), HInvalidArgumentException);
}

TEST(HDetailedSearchTest, ConditionsFromTheQueryDecideInsteadOfKeywords) {
    HDetailedSearchQuery query;
    HDetailedSearchCondition a = Make(HValue("Name"), "ali", 1);
    // Operator 8 on "30" asks for an age of at least 30.
    HDetailedSearchCondition b = Make(HValue("Age"), "30", 8);
    query.GetConditions().AddCopy(a);
    query.GetConditions().AddCopy(b);
    FakeObject alice, bob, young;
    alice.Set("Name", "Alice").Set("Age", 31);
    bob.Set("Name", "Bob").Set("Age", 40);
    // The age is text here and is still compared as the number 12, so this object matches by name
    // and fails by age.
    young.Set("Name", "Alicia").Set("Age", "12");

    HDetailedSearch search;
    search.SetSearchText("Bob");
    search.GetSearchItems().Add(HValue("Name"));
    EXPECT_EQ(search.IsMatch(&bob), 1);  // keywords without a source

    search.SetConditionSource(&query);
    EXPECT_EQ(search.GetConditionCount(), 2);
    EXPECT_EQ(search.IsMatch(&alice), 1);
    EXPECT_EQ(search.IsMatch(&bob), 0);
    EXPECT_EQ(search.IsMatch(&young), 0);
    // With OR, one condition is enough: Bob passes by age 40, Alicia by name.
    search.SetSearchAND(0);
    EXPECT_EQ(search.IsMatch(&bob), 1);
    EXPECT_EQ(search.IsMatch(&young), 1);

    // Clearing the source keeps nothing; ParseText loads lazily again.
    search.SetConditionSource(nullptr);
    EXPECT_EQ(search.GetConditionCount(), 0);
    EXPECT_EQ(search.IsMatch(&bob), 1);  // keywords again
    search.LoadConditions(&query);
    EXPECT_EQ(search.GetConditionCount(), 2);
    // Empties the list but keeps the source, which is why ParseText can fill it again.
    search.GetConditions().RemoveAll();
    search.ParseText();
    EXPECT_EQ(search.GetConditionCount(), 2);

    // A source without conditions finds nothing.
    HDetailedSearchQuery none;
    // A source with no conditions is not the same as no source. Without a source the keywords
    // decide; with an empty one nothing matches.
    search.SetConditionSource(&none);
    EXPECT_EQ(search.IsMatch(&alice), 0);
}

TEST(HDetailedSearchTest, LoadFromReadsMapsCollectionsAndSingleObjects) {
    FakeObject single;
    single.Set("IID", "Name").Set("Text", "x").Set("Expr", 1);
    FakeObject holder;
    // A single object under "Conditions" that is no collection is read as one condition.
    holder.Child("Conditions", &single);
    HDetailedSearchConditionItems items;
    EXPECT_EQ(items.LoadFrom(&holder), 1);
    EXPECT_EQ(items.GetCount(), 1);
    FakeObject bad;
    bad.Set("Expr", 99);
    FakeCollection coll;
    // The bad entry sits in the middle to show that loading carries on past it. The count of 2
    // also shows that the earlier condition was replaced and not added to.
    coll.members = {&single, &bad, &single};
    holder.Child("Conditions", &coll);
    EXPECT_EQ(items.LoadFrom(&holder), 1);
    EXPECT_EQ(items.GetCount(), 2);  // the bad one dropped
    // A null source fails but still clears the list; a source without "Conditions" succeeds with
    // an empty list.
    EXPECT_EQ(items.LoadFrom(nullptr), 0);
    EXPECT_EQ(items.GetCount(), 0);
    FakeObject nothing;
    EXPECT_EQ(items.LoadFrom(&nothing), 1);
    EXPECT_EQ(items.GetCount(), 0);
}

// Request arguments arrive as text, so the value is stored as a string even for the operator.
// Condition number i is spread over the names IIDi, Texti and Expri, counted from 0.
HProperty* Arg(HProperties& args, const char* name, const char* value) {
    HProperty* p = args.Add(name);
    p->value.SetCString(value);
    return p;
}

TEST(HDetailedSearchTest, LoadConditionArgsFromRequestArguments) {
    HProperties args;
    Arg(args, "IID0", "Name");
    Arg(args, "Text0", "ali");
    Arg(args, "Expr0", "1");
    Arg(args, "IID1", "CTime");
    Arg(args, "Text1", "2009/4/1");
    Arg(args, "Expr1", "3");
    Arg(args, "OR", "1");
    HDetailedSearch search;
    EXPECT_EQ(search.LoadConditionArgs(2, args), 1);
    EXPECT_EQ(search.GetConditionCount(), 2);
    // "OR" with the value 1 switches the AND mode off.
    EXPECT_EQ(search.GetSearchAND(), 0);

    FakeObject morning, other;
    morning.Set("Name", "Zed").Set("CTime", StampValue(Stamp(2009, 4, 1, 9, 30, 0)));
    other.Set("Name", "Zed").Set("CTime", StampValue(Stamp(2009, 4, 2, 9, 30, 0)));
    // The source is attached first, then the list is emptied and filled from the arguments, so the
    // matches below are decided by the two argument conditions.
    search.LoadConditions(&other);  // any source: judged by the loaded conditions
    search.GetConditions().RemoveAll();
    EXPECT_EQ(search.LoadConditionArgs(2, args), 1);
    // Neither object's name contains "ali", so under OR the date alone decides: 9:30 on 1 April
    // falls within the day asked for, 9:30 on 2 April does not.
    EXPECT_EQ(search.IsMatch(&morning), 1);
    EXPECT_EQ(search.IsMatch(&other), 0);

    // Without "OR" all must hold; a third, missing condition is refused and
    // takes the others with it.
    HProperties andArgs;
    Arg(andArgs, "IID0", "Name");
    Arg(andArgs, "Text0", "x");
    Arg(andArgs, "Expr0", "1");
    Arg(andArgs, "OR", "0");
    EXPECT_EQ(search.LoadConditionArgs(1, andArgs), 1);
    EXPECT_EQ(search.GetSearchAND(), 1);
    // The count asks for conditions 0 and 1, but the arguments hold just number 0.
    EXPECT_EQ(search.LoadConditionArgs(2, andArgs), 0);
    EXPECT_EQ(search.GetConditionCount(), 0);
}

TEST(HDetailedSearchTest, RequestConditionsCannotNameHiddenFields) {
    HProperties args;
    Arg(args, "IID0", "_Password");
    Arg(args, "Text0", "a");
    Arg(args, "Expr0", "1");
    HDetailedSearch search;
    EXPECT_EQ(search.LoadConditionArgs(1, args), 0);
    EXPECT_EQ(search.GetConditionCount(), 0);
    // Refused by the field name, before the operator matters: "is set" needs no Text and would
    // still tell something about the field.
    EXPECT_EQ(search.AddCondition(HValue("_Salt"), HValue(""), HValue(11)), 0);

    // A condition named directly (not through Set) still never reads it.
    HDetailedJudgeLogic logic;
    FakeObject user;
    user.Set("_Password", "secret");
    HDetailedSearchCondition direct;
    direct.SetValue("IID", HValue("_Password"));
    direct.SetValue("Text", HValue("sec"));
    direct.SetValue("Expr", HValue(1));
    // "secret" contains "sec", so a judge that read the field would answer 1.
    EXPECT_EQ(logic.JudgeObject(&user, &direct, 0), 0);
    direct.SetValue("Expr", HValue(2));
    // If the field were treated as merely missing, "does not contain" would hold, as it does for
    // an absent "Nickname". The 0 shows that hidden names are turned away separately.
    EXPECT_EQ(logic.JudgeObject(&user, &direct, 0), 0);
}

}  // namespace

// ---- StoreSearchCondition: the stored form of a search setting ------------------

TEST(StoreSearchConditionTest, StoresTheParsedConditionOrABlankOne) {
    struct Case {
        HValue iid;
        const char* text;
        // An HValue and not an integer, because the operator may arrive as text, as in the "12"
        // row.
        HValue expr;
        const char* storedIID;  // null: empty
        int32_t storedExpr;
        int32_t textType;  // 0: empty
    };
    // The accepted rows follow the same typing as Set: "010" is stored as an integer, "0.5" as a
    // real, and a "CTime" text as a time stamp or a date depending on whether it has a time part.
    const Case cases[] = {
        {HValue("Subject"), "abc", HValue(1), "Subject", 1, HValue::TYPE_STRING},
        {HValue("Subject"), "abc", HValue(2), "Subject", 2, HValue::TYPE_STRING},
        {HValue("CTime"), "2009/4/1 9:30", HValue(3), "CTime", 3, HValue::TYPE_TIMESTAMP},
        {HValue("CTime"), "2009/4/1", HValue(4), "CTime", 4, HValue::TYPE_DATE},
        {HValue("SetDate"), "2009/4/1", HValue(5), "SetDate", 5, HValue::TYPE_DATE},
        {HValue("SetDate"), "2009/4/1", HValue(6), "SetDate", 6, HValue::TYPE_DATE},
        {HValue("Count"), "010", HValue(7), "Count", 7, HValue::TYPE_INT},
        {HValue("Count"), "0.5", HValue(8), "Count", 8, HValue::TYPE_REAL},
        {HValue("Count"), "-3", HValue(9), "Count", 9, HValue::TYPE_INT},
        {HValue("Count"), "4", HValue(10), "Count", 10, HValue::TYPE_INT},
        {HValue("Flag"), "x", HValue(11), "Flag", 11, HValue::TYPE_STRING},
        {HValue("Flag"), "x", HValue("12"), "Flag", 12, HValue::TYPE_STRING},
        // A date that does not parse keeps the field and operator.
        {HValue("SetDate"), "2009/2/29", HValue(3), "SetDate", 3, 0},
        // Outside 1..12 and hidden fields: a blank condition.
        {HValue("Subject"), "abc", HValue(0), nullptr, 0, 0},
        {HValue("Subject"), "abc", HValue(13), nullptr, 0, 0},
        {HValue("Subject"), "abc", HValue(-1), nullptr, 0, 0},
        {HValue("_Password"), "abc", HValue(1), nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        FakeObject object;
        // Old contents are put in place first, so a blank result proves that the fields were
        // overwritten and not just left unset.
        object.Set("IID", "old").Set("Text", "old").Set("Expr", 99);
        StoreSearchCondition(&object, c.iid, HValue(c.text), c.expr);
        const std::string label = std::string(c.iid.GetText()) + " " + c.text;
        if (c.storedIID == nullptr) {
            EXPECT_TRUE(object.GetValue("IID").IsEmpty()) << label;
        } else {
            EXPECT_STREQ(object.GetValue("IID").GetText(), c.storedIID) << label;
        }
        // Expr is stored as an integer in every row, also when it was given as text, and as 0 for
        // a blank condition.
        EXPECT_EQ(object.GetValue("Expr").GetType(), HValue::TYPE_INT) << label;
        EXPECT_EQ(object.GetValue("Expr").GetInt(), c.storedExpr) << label;
        if (c.textType == 0) {
            // Covers the blank conditions as well as the unparsable date, which keeps its field
            // and operator but has no Text.
            EXPECT_TRUE(object.GetValue("Text").IsEmpty()) << label;
        } else {
            EXPECT_EQ(object.GetValue("Text").GetType(), c.textType) << label;
        }
    }
    // A record item ID is stored as the integer it is.
    FakeObject byID;
    StoreSearchCondition(&byID, HValue(12), HValue("x"), HValue(1));
    EXPECT_EQ(byID.GetValue("IID").GetType(), HValue::TYPE_INT);
    EXPECT_EQ(byID.GetValue("IID").GetInt(), 12);
    // There is nothing to inspect afterwards; the step passes if the call returns with a null
    // object.
    StoreSearchCondition(nullptr, HValue("a"), HValue("b"), HValue(1));
}
