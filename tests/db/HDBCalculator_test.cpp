// Calculated fields: the value of a Calc field from its operands (checked
// against a Python reference of the rounding rules), validity through
// chains of Calc fields, the walk that finds dependent fields, and the
// page-wise recalculation of every record with a commit per page.

#include "db/HDBCalculator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DBTestSupport.h"
#include "db/HDBDefs.h"
#include "db/HDBField.h"
#include "db/HDBFieldSettings.h"
#include "db/HDBTimeCalculator.h"
#include "odb/HContainerList.h"
#include "odb/HObjectRegister.h"
#include "odb/HRecord.h"

using namespace db_test;
using test_components::CommandOutput;

namespace {

using T = HDBFieldDefs;

// A record map with the row-set interface the recalculation pages through:
// "Rows" and "Head" (a record number) set a page, the collection interface
// gives its records, "Next" the record number that starts the next page.
// Records are numbered 1, 2, ... in list order.
class StandInRecordMap;

// Row set, collection and iterator in one object. Setting "Rows" or "Head" only marks the page as
// outdated; reading "Next" or asking for an iterator collects it. As the cursor is a member, there
// can be one walk at a time, and a new GetIterator call restarts it.
class StandInRowSet : public HObject, public HCollection, public HIterator {
public:
    explicit StandInRowSet(StandInRecordMap* map) : m_map(map) {}
    void* QueryType(int32_t type) override {
        // The cast matters because the result is a void pointer: with several base classes the
        // HCollection part may lie at another address than the object itself, and the caller casts
        // straight back to HCollection.
        return type == HTYPE_COLLECTION ? static_cast<HCollection*>(this) : nullptr;
    }
    void SetValue(const char* name, const HValue& value) override {
        if (HStrCmpNoCase(name, "Rows") == 0) m_rows = value.GetInt();
        if (HStrCmpNoCase(name, "Head") == 0) m_head = value.GetInt();
        // Any setting drops the collected page, so the order in which "Rows" and "Head" are set
        // does not matter, and the next read sees both.
        m_collected = false;
    }
    const HValue& GetValue(const char* name) override {
        // "Next" is known only once the page has been collected, so asking for it first works as
        // well as iterating first.
        Collect();
        return HStrCmpNoCase(name, "Next") == 0 ? m_next : HValue::Empty;
    }
    HIterator* GetIterator() override {
        Collect();
        m_cursor = 0;
        return this;
    }
    int32_t HasNext() override { return m_cursor < m_page.size() ? 1 : 0; }
    // Reading past the end throws std::out_of_range from at() instead of returning a wrong record,
    // so HasNext has to be asked first.
    HObject* GetNext() override { return m_page.at(m_cursor++); }

    int32_t pages = 0;

private:
    void Collect();

    // Not owned. The map holds this row set as a member, so the pointer is valid for as long as
    // the row set exists.
    StandInRecordMap* m_map;
    int32_t m_rows = 0;
    // A record number counted from 1; 0 means the start of the list, just as 1 does.
    int32_t m_head = 0;
    bool m_collected = false;
    std::vector<HObject*> m_page;
    size_t m_cursor = 0;
    HValue m_next;
};

// Holds its row set by value and hands out its address, so callers get the same row set each time,
// with the settings of the last use. Every name other than "RowSet" gives null.
class StandInRecordMap : public HContainerList {
public:
    explicit StandInRecordMap(HDatabase* database) : HContainerList(database), m_rowSet(this) {}
    const char* GetClassName() override { return "StandInRecordMap"; }
    HObject* GetObject(const char* name) override {
        return HStrCmpNoCase(name, "RowSet") == 0 ? &m_rowSet : nullptr;
    }
    StandInRowSet m_rowSet;
};

// Defined after StandInRecordMap because it needs the complete class. With 2500 records, Rows 1000
// and Head 1001, start is 1000 and end 2000, so records 1001 to 2000 are collected and "Next" is
// 2001. With Head 2001, end is cut to 2500 and "Next" stays empty.
void StandInRowSet::Collect() {
    if (m_collected) return;
    m_collected = true;
    ++pages;
    m_page.clear();
    m_next.SetEmpty();
    auto& items = m_map->GetItems();
    std::vector<HCollectionItem*> all;
    for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) all.push_back(items.GetNext(pos));
    const size_t start = m_head > 0 ? static_cast<size_t>(m_head - 1) : 0;
    // A negative "Rows" counts as 0. A "Head" beyond the list puts start behind end, and the loop
    // below then adds nothing.
    const size_t end = std::min(all.size(), start + static_cast<size_t>(std::max(m_rows, 0)));
    for (size_t i = start; i < end; ++i) {
        // Record objects are fetched for this page alone; the loop above gathered only the list
        // items.
        m_page.push_back(all[i]->GetObject(m_map->GetDatabase()));
    }
    // end is the index of the first record not on this page, and numbers start at 1, hence the
    // added 1.
    if (end < all.size()) m_next = HValue(static_cast<int32_t>(end + 1));
}

// Lets the class be created by name, as GetOrCreateChild does in the recalculation test. The name
// has to stay the same as the one GetClassName returns.
HObjectRegister<StandInRecordMap> s_registerStandIn("StandInRecordMap");

// The result of QueryType is used unchecked, so the object passed in has to be a record.
HRecord* AsRecord(HObject* object) { return static_cast<HRecord*>(object->QueryType(HTYPE_RECORD)); }

// "empty", or the number with `digits` significant digits (17: exact).
std::string Show(const HValue& value, int digits = 17) {
    if (value.IsEmpty()) return "empty";
    char buffer[64];
    // 17 significant digits tell any two different doubles apart. With 15 the tiny binary error of
    // a decimal sum disappears, so 1.01 + 0.004 prints as 1.014.
    std::snprintf(buffer, sizeof(buffer), "%.*g", digits, value.GetReal());
    return buffer;
}

class CalculatorTest : public DBFixture {
protected:
    void SetUp() override {
        DBFixture::SetUp();
        RegisterDBCalculatorServices();
        did_ = NewDatabase("Calc");
    }
    // Looked up anew on each call, as are the fields and calculators below. Tests therefore keep
    // IDs, which stay usable after a commit or restart has reloaded the objects.
    HObject* Inner() { return HDBDatabase::GetInner(did_, 0); }
    HObject* Fields() { return Inner()->GetObject("Fields"); }
    uint32_t NewField(int32_t type, const char* name, int32_t decimals = 0) {
        HDBField* field = CreateField(did_, type, 0);
        field->SetString("Name", name);
        field->SetInt("Decimal", decimals);
        // A Calc field gets its calculator at once, so Calc(fid) can be used right after this
        // call.
        if (type == T::kCalc) HDBCalculator::GetOrCreate(field);
        return field->GetOID();
    }
    HDBField* Field(uint32_t fid) { return HDBField::FindByID(Inner(), fid); }
    HDBCalculator* Calc(uint32_t fid) { return HDBCalculator::FindByFieldID(Inner(), fid); }
    // The record is not added to any record map, so the tests that use it calculate on a record
    // outside the stored list.
    HObject* NewRecord() { return NewObjectOfClass("Record", Inner()); }
    // The calculator of fid set to "Operation" a op b; an operand is a
    // field ID when it names one, else a number constant.
    void SetOperation(uint32_t fid, const HValue& a, const char* op, const HValue& b,
                      bool fieldA, bool fieldB) {
        HDBCalculator* calc = Calc(fid);
        // Clears what an earlier case left behind, including "RoundDown". That setting therefore
        // has to be made after this call, not before it.
        calc->RemoveAllValues();
        calc->RemoveObject("SumFields");
        calc->SetString("CalcType", "Operation");
        calc->SetValue(fieldA ? "Operand1" : "Number1", a);
        calc->SetValue(fieldB ? "Operand2" : "Number2", b);
        calc->SetString("Operator", op);
    }
    void SetSum(uint32_t fid, const std::vector<uint32_t>& fids) {
        HDBCalculator* calc = Calc(fid);
        calc->RemoveAllValues();
        calc->SetString("CalcType", "Sum");
        // The old list is removed first; otherwise GetOrCreateChild would return it and the new
        // IDs would be added to the old ones.
        calc->RemoveObject("SumFields");
        HObject* list = GetOrCreateChild(calc, "SumFields", HTYPE_VECTOR, "Items");
        auto* vector = static_cast<HVector*>(list->QueryType(HTYPE_VECTOR));
        for (uint32_t id : fids) vector->Add(HValue(static_cast<int32_t>(id)));
    }

    uint32_t did_ = 0;
};

TEST_F(CalculatorTest, OperandsAndResults) {
    const uint32_t n1 = NewField(T::kNumber, "N1", 2);
    const uint32_t n2 = NewField(T::kNumber, "N2", 0);
    const uint32_t text = NewField(T::kString, "S");
    // The order of creation is the list order: Prev stands before C and can be its operand, After
    // stands behind it and cannot.
    const uint32_t prev = NewField(T::kCalc, "Prev", 2);
    const uint32_t c = NewField(T::kCalc, "C", 0);
    const uint32_t after = NewField(T::kNumber, "After", 0);
    // Prev would calculate to 2, yet the case that stores 1.5 in it expects 6.5 for Prev + 5, and
    // an empty one gives no result. An operand is read from the record and not calculated on the
    // way.
    SetOperation(prev, HValue(1.0), "Plus", HValue(1.0), false, false);
    auto id = [](uint32_t fid) { return HValue(static_cast<int32_t>(fid)); };
    auto num = [](double x) { return HValue(x); };
    enum Kind { kOp, kSum, kSumNone };
    struct Case {
        const char* what;
        Kind kind;
        HValue a, b;  // operands (fields when fa/fb)
        bool fa, fb;
        const char* op;
        std::vector<uint32_t> sum;
        int32_t decimals;
        bool roundDown;
        HValue n1, n2, text, prev, after;  // the record's values
        const char* want;
    };
    const HValue none;
    // Field operands are rounded to their own places before the calculation: 1.006 in N1, with 2
    // places, counts as 1.01, and adding 0.004 gives 1.014 instead of 1.010. The sum of 1.234, 2.5
    // and 0.25 takes 1.23, 2 and 0.25, which makes 3.48. Cutting off goes towards zero, so -2.7
    // becomes -2.
    const Case cases[] = {
        {"empty Number operand counts 0", kOp, id(n1), num(5), true, false, "Plus", {}, 0, false,
         none, none, none, none, none, "5"},
        {"empty Calc operand", kOp, id(prev), num(5), true, false, "Plus", {}, 0, false, none,
         none, none, none, none, "empty"},
        {"Calc operand with a value", kOp, id(prev), num(5), true, false, "Plus", {}, 2, false,
         none, none, none, num(1.5), none, "6.5"},
        {"division by a Number field holding 0", kOp, num(7), id(n2), false, true, "Div", {}, 2,
         false, none, num(0), none, none, none, "empty"},
        {"division by an empty Number field", kOp, num(7), id(n2), false, true, "Div", {}, 2,
         false, none, none, none, none, none, "empty"},
        {"operand placed after the Calc field", kOp, id(after), num(1), true, false, "Plus", {},
         0, false, none, none, none, none, num(4), "empty"},
        {"operand of another type", kOp, id(text), num(1), true, false, "Plus", {}, 0, false,
         none, none, HValue("3"), none, none, "empty"},
        {"operand naming no field", kOp, HValue(9999), num(1), true, false, "Plus", {}, 0, false,
         none, none, none, none, none, "empty"},
        {"operand text that is no ID", kOp, HValue("abc"), num(1), true, false, "Plus", {}, 0,
         false, none, none, none, none, none, "empty"},
        {"the Calc field itself", kOp, id(c), num(1), true, false, "Plus", {}, 0, false, none,
         none, none, none, none, "empty"},
        {"no constant either", kOp, none, num(1), false, false, "Plus", {}, 0, false, none, none,
         none, none, none, "empty"},
        {"unknown operator", kOp, num(1), num(1), false, false, "Avg", {}, 0, false, none, none,
         none, none, none, "empty"},
        {"2.7 rounded", kOp, num(2.7), num(0), false, false, "Plus", {}, 0, false, none, none,
         none, none, none, "3"},
        {"2.7 cut off", kOp, num(2.7), num(0), false, false, "Plus", {}, 0, true, none, none, none,
         none, none, "2"},
        {"-2.7 cut off", kOp, num(-2.7), num(0), false, false, "Minus", {}, 0, true, none, none,
         none, none, none, "-2"},
        {"field operand rounded to its places", kOp, id(n1), num(0.004), true, false, "Plus", {},
         3, false, num(1.006), none, none, none, none, "1.014"},
        {"constant operands are not rounded", kOp, num(0.004), num(0.004), false, false, "Plus",
         {}, 3, false, none, none, none, none, none, "0.008"},
        {"an overflow has no result", kOp, num(1e308), num(10), false, false, "Multi", {}, 0,
         false, none, none, none, none, none, "empty"},
        {"sum of rounded members (2.5 to even)", kSum, none, none, false, false, "",
         {n1, n2, prev}, 2, false, num(1.234), num(2.5), none, num(0.25), none, "3.48"},
        {"sum with an empty Number", kSum, none, none, false, false, "", {n1, n2}, 2, false,
         none, num(2), none, none, none, "2"},
        {"sum with an empty Calc", kSum, none, none, false, false, "", {n1, prev}, 2, false,
         num(1), none, none, none, none, "empty"},
        {"sum with a text field", kSum, none, none, false, false, "", {n1, text}, 2, false,
         num(1), none, HValue("1"), none, none, "empty"},
        {"sum with a later field", kSum, none, none, false, false, "", {n1, after}, 2, false,
         num(1), none, none, none, num(1), "empty"},
        {"sum over an empty list", kSum, none, none, false, false, "", {}, 2, false, none, none,
         none, none, none, "0"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        if (k.kind == kOp) {
            SetOperation(c, k.a, k.op, k.b, k.fa, k.fb);
        } else {
            SetSum(c, k.sum);
        }
        Field(c)->SetInt("Decimal", k.decimals);
        // Set after SetOperation or SetSum, since both clear the calculator's values.
        if (k.roundDown) Calc(c)->SetInt("RoundDown", 1);
        HObject* record = NewRecord();
        const std::pair<uint32_t, const HValue*> values[] = {
            {n1, &k.n1}, {n2, &k.n2}, {text, &k.text}, {prev, &k.prev}, {after, &k.after}};
        // All five fields are filled as the case says, even those the calculation does not use.
        // For After this shows that its place in the list, not a missing value, is what leaves the
        // result empty.
        for (const auto& [fid, value] : values) AsRecord(record)->SetItem(fid, *value);
        EXPECT_EQ(k.want, Show(HDBCalculator::Calculate(record, c, Fields()), 15));
    }
    // Without "SumFields" a sum cannot be made; without a calculator or for
    // a field that is not listed there is no value.
    Calc(c)->RemoveObject("SumFields");
    // The last case left the type at "Sum", so with the list removed Calculate has to throw. The
    // code stays 0 if it does not.
    int32_t code = 0;
    try {
        HDBCalculator::Calculate(NewRecord(), c, Fields());
    } catch (const HServerException& e) {
        code = e.GetCode();
    }
    EXPECT_EQ(13863, code);
    // The list is still missing here, but an unknown type gives an empty value instead of the
    // exception.
    Calc(c)->SetString("CalcType", "Average");
    EXPECT_TRUE(HDBCalculator::Calculate(NewRecord(), c, Fields()).IsEmpty());
    EXPECT_TRUE(HDBCalculator::Calculate(NewRecord(), n1, Fields()).IsEmpty());
    EXPECT_TRUE(HDBCalculator::Calculate(NewRecord(), 4242, Fields()).IsEmpty());
}

// Random operands, places and operators against Python's '%.*f'.
TEST_F(CalculatorTest, RoundingMatchesPythonReference) {
    REQUIRE_COMPONENT(test_components::PythonHas(""), "python3");
    const uint32_t n1 = NewField(T::kNumber, "A");
    const uint32_t n2 = NewField(T::kNumber, "B");
    const uint32_t c = NewField(T::kCalc, "C");
    static const char* const kOps[] = {"Plus", "Minus", "Multi", "Div"};
    // A fixed start value makes the cases the same on each run. The shift steps below turn 0 into
    // 0 again, so the start must not be 0.
    uint64_t seed = 88172645463325252ULL;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    std::ostringstream input;
    std::vector<std::string> ours;
    for (int i = 0; i < 400; ++i) {
        const bool emptyA = next() % 10 == 0;
        // The remainder is unsigned and has to become signed before the subtraction, or the lower
        // half of the range would wrap to huge numbers. The result lies between -10000000 and
        // 10000000, divided by a power of ten up to 10000.
        const double a = static_cast<double>(static_cast<int64_t>(next() % 20000001) - 10000000) /
                         std::pow(10.0, static_cast<double>(next() % 5));
        // Small divisors are wanted: 4 / 1000 is 0.004, which rounds to 0 in a field with 2
        // places, so a division by it has no result.
        const double b = static_cast<double>(static_cast<int64_t>(next() % 2001) - 1000) /
                         std::pow(10.0, static_cast<double>(next() % 4));
        const int32_t da = static_cast<int32_t>(next() % 4), db = static_cast<int32_t>(next() % 4);
        const int32_t dc = static_cast<int32_t>(next() % 5);
        const char* op = kOps[next() % 4];
        const bool rd = next() % 3 == 0;
        Field(n1)->SetInt("Decimal", da);
        Field(n2)->SetInt("Decimal", db);
        Field(c)->SetInt("Decimal", dc);
        SetOperation(c, HValue(static_cast<int32_t>(n1)), op, HValue(static_cast<int32_t>(n2)),
                     true, true);
        if (rd) Calc(c)->SetInt("RoundDown", 1);
        HObject* record = NewRecord();
        // An empty first operand is left out of the record altogether, while the input line
        // carries the word "empty" for it.
        if (!emptyA) AsRecord(record)->SetItem(n1, HValue(a));
        AsRecord(record)->SetItem(n2, HValue(b));
        char line[160];
        char first[40] = "empty";
        if (!emptyA) std::snprintf(first, sizeof(first), "%.17g", a);
        // 17 digits let Python read back exactly the double used here; fewer could move a value
        // across a rounding boundary.
        std::snprintf(line, sizeof(line), "%s %.17g %d %d %d %s %d\n", first, b, da, db, dc, op,
                      rd ? 1 : 0);
        input << line;
        ours.push_back(Show(HDBCalculator::Calculate(record, c, Fields())));
    }
    const std::string file = root_ + "calc_cases.txt";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before Python opens it.
    std::ofstream(file) << input.str();
    std::istringstream reference(CommandOutput("python3 '" + SourceDir() +
                                               "/tests/db/calc_oracle.py' cases < '" + file + "'"));
    std::string want;
    for (size_t i = 0; i < ours.size(); ++i) {
        // Stops at the first missing line, because want would hold no valid answer for this case
        // or for those after it.
        ASSERT_TRUE(std::getline(reference, want)) << "reference ended at case " << i;
        if (want == "empty") {
            EXPECT_EQ("empty", ours[i]) << "case " << i;
        } else {
            // The reference text is parsed and printed again in our format, so numbers are
            // compared and not spellings: "2.50" and "2.5" count as equal.
            EXPECT_EQ(Show(HValue(std::strtod(want.c_str(), nullptr))), ours[i]) << "case " << i;
        }
    }
}

TEST_F(CalculatorTest, ValidityFollowsChains) {
    const uint32_t number = NewField(T::kNumber, "N");
    const uint32_t text = NewField(T::kString, "S");
    const uint32_t other = NewField(T::kCalc, "Other");
    const uint32_t c = NewField(T::kCalc, "C");
    SetOperation(other, HValue(1), "Plus", HValue(2), false, false);
    auto id = [](uint32_t fid) { return HValue(static_cast<int32_t>(fid)); };
    // set changes the calculators for one case. The functions capture the field IDs by reference
    // and run inside this test only, while those are alive.
    struct Case {
        const char* what;
        std::function<void()> set;
        bool valid;
    };
    const Case cases[] = {
        {"two constants", [&] { SetOperation(c, HValue(1), "Plus", HValue(2), false, false); },
         true},
        {"a Number field", [&] { SetOperation(c, id(number), "Div", HValue(2), true, false); },
         true},
        {"a valid Calc field", [&] { SetOperation(c, id(other), "Plus", id(number), true, true); },
         true},
        {"a text field", [&] { SetOperation(c, id(text), "Plus", HValue(2), true, false); }, false},
        {"a missing field", [&] { SetOperation(c, HValue(777), "Plus", HValue(2), true, false); },
         false},
        {"no second operand",
         [&] {
             // Starts from a valid calculation and takes one operand away, so the missing operand
             // is the only reason for the failure.
             SetOperation(c, HValue(1), "Plus", HValue(2), false, false);
             Calc(c)->RemoveValue("Number2");
         },
         false},
        {"an invalid Calc field",
         [&] {
             SetOperation(c, id(other), "Plus", HValue(2), true, false);
             Calc(other)->SetString("CalcType", "Median");
         },
         false},
        {"a cycle of Calc fields",
         [&] {
             // Each of the two fields names the other, so following the operands would never end
             // by itself. IsValid has to notice this and return false.
             SetOperation(other, id(c), "Plus", HValue(1), true, false);
             SetOperation(c, id(other), "Plus", HValue(1), true, false);
         },
         false},
        {"a sum of numbers", [&] { SetSum(c, {number, other}); }, true},
        {"an empty sum", [&] { SetSum(c, {}); }, true},
        {"a sum with a text field", [&] { SetSum(c, {number, text}); }, false},
        {"a sum without list",
         [&] {
             SetSum(c, {});
             Calc(c)->RemoveObject("SumFields");
         },
         false},
        {"another kind", [&] { Calc(c)->SetString("CalcType", "Median"); }, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Some cases break the Other field, so it gets its valid calculation back before each one.
        SetOperation(other, HValue(1), "Plus", HValue(2), false, false);
        k.set();
        EXPECT_EQ(k.valid, Calc(c)->IsValid());
        // The name is asked in two spellings because letter case must not matter. An invalid
        // calculator gives an empty value, not a stored 0, and an empty value reads as 0 through
        // GetInt.
        EXPECT_EQ(k.valid ? 1 : 0, Calc(c)->GetValue("isvalid").GetInt());
        EXPECT_EQ(k.valid, !Calc(c)->GetValue("IsValid").IsEmpty());
    }
}

TEST_F(CalculatorTest, DependentFieldsAndLookups) {
    const uint32_t a = NewField(T::kNumber, "A");
    const uint32_t c1 = NewField(T::kCalc, "C1");
    const uint32_t c2 = NewField(T::kCalc, "C2");
    const uint32_t span = NewField(T::kTimeSpan, "S");
    const uint32_t tc = NewField(T::kTimeCalc, "T");
    auto id = [](uint32_t fid) { return HValue(static_cast<int32_t>(fid)); };
    SetOperation(c1, id(a), "Plus", HValue(1), true, false);
    SetSum(c2, {c1});
    HObject* timeCalc = HDBTimeCalculator::GetOrCreate(Field(tc));
    timeCalc->SetString("CalcType", "Operation");
    // The time calculator's operands are stored as text: here a field ID in digits, and below the
    // word "timespan". The walk has to recognise the ID in this form as well.
    timeCalc->SetString("Operand1", std::to_string(span).c_str());
    timeCalc->SetString("Operand2", "timespan");
    timeCalc->SetString("Operator", "Plus");

    // The changed field itself starts the list and the walk appends to it. A leads to C1, and C1,
    // once found, leads to C2, so one call finds indirect users too.
    std::vector<uint32_t> ids{a};
    HDBCalculator::CollectDependentFields(Fields(), a, ids);
    EXPECT_EQ((std::vector<uint32_t>{a, c1, c2}), ids);
    ids = {span};
    HDBCalculator::CollectDependentFields(Fields(), span, ids);
    EXPECT_EQ((std::vector<uint32_t>{span, tc}), ids);
    // Order C2, A, C1: C2 stands before what it uses and is not followed.
    auto* list = dynamic_cast<HContainerList*>(Fields());
    ASSERT_EQ(1, list->MoveToHead(c2));
    ids = {a};
    HDBCalculator::CollectDependentFields(Fields(), a, ids);
    EXPECT_EQ((std::vector<uint32_t>{a, c1}), ids);
    // The field settings' slot takes the seed as the changed field.
    ids = {a};
    GetDBFieldServices().addDependentCalcFields(did_, ids);
    EXPECT_EQ((std::vector<uint32_t>{a, c1}), ids);
    EXPECT_EQ(HDBTimeCalculator::kTimeSpan, GetDBFieldServices().timeCalcResultType(timeCalc));

    // Look-ups: only a "DBCalculator" child is the calculator.
    EXPECT_EQ(nullptr, HDBCalculator::Find(Field(a)));
    EXPECT_EQ(nullptr, HDBCalculator::FindByFieldID(Inner(), a));
    EXPECT_EQ(nullptr, HDBCalculator::FindByFieldID(Inner(), 4242));
    EXPECT_EQ(Calc(c1), HDBCalculator::GetOrCreateByFieldID(Inner(), c1));
    // A calculator is created even though A is a Number field; the field's type is not a condition
    // for this call.
    HDBCalculator* made = HDBCalculator::GetOrCreateByFieldID(Inner(), a);
    ASSERT_NE(nullptr, made);
    EXPECT_STREQ("DBCalculator", made->GetClassName());
    EXPECT_EQ(made, HDBCalculator::Find(Field(a)));
    int32_t code = 0;
    try {
        HDBCalculator::GetOrCreateByFieldID(Inner(), 4242);
    } catch (const HServerException& e) {
        code = e.GetCode();
    }
    EXPECT_EQ(501, code);
    // A missing database is 501 before anything is walked; a database
    // without records has nothing to recalculate.
    code = 0;
    try {
        HDBCalculator::RecalculateRecords(did_ + 1000, {c1});
    } catch (const HServerException& e) {
        code = e.GetCode();
    }
    EXPECT_EQ(501, code);
    // 0 says that no further page follows, so a caller's loop ends after this one step.
    EXPECT_EQ(0u, HDBCalculator::RecalculateStep(did_, 0, {c1}));
}

// Recalculating 2,500 records takes three pages, each ending with the
// file's commit; every stored result equals a Python recomputation from the
// file.
TEST_F(CalculatorTest, RecalculationCommitsEachPage) {
    REQUIRE_COMPONENT(test_components::PythonHas("sqlite3"), "python3 with sqlite3");
    const uint32_t a = NewField(T::kNumber, "A", 2);
    const uint32_t b = NewField(T::kNumber, "B", 1);
    const uint32_t c = NewField(T::kCalc, "C", 1);
    const uint32_t d = NewField(T::kCalc, "D", 0);
    auto id = [](uint32_t fid) { return HValue(static_cast<int32_t>(fid)); };
    SetOperation(c, id(a), "Plus", id(b), true, true);
    // D doubles C. For the record with i = 1, A is 4.625 and counts as 4.62, B is 0.35 and counts
    // as 0.3, so C is 4.9, and D is 9.8 rounded to 10.
    SetOperation(d, id(c), "Multi", HValue(2), true, false);
    // A Calc field without calculation has no result: its values go.
    const uint32_t e = NewField(T::kCalc, "E", 0);
    Field(e)->RemoveObject("Calc");
    HObject* map = GetOrCreateChild(Inner(), "Records", HTYPE_COLLECTION, "StandInRecordMap");
    for (int i = 0; i < 2500; ++i) {
        HObject* record = NewObjectOfClass("Record", map);
        ASSERT_EQ(1, Collection(map)->Add(record));
        record->SetInt("RNumber", i + 1);
        // Every seventh record has no A, which counts as 0. The others hold eighths, many of them
        // exact ties at two places, such as 4.625, so the rounding rule is tested as well.
        if (i % 7 != 0) AsRecord(record)->SetItem(a, HValue((i * 37 % 1000) / 8.0));
        AsRecord(record)->SetItem(b, HValue((i % 113) * 0.35));
        // A and B are never negative, so their sum cannot be -1 and the value marks a record not
        // yet recalculated. The even i give 1250 such records.
        if (i % 2 == 0) AsRecord(record)->SetItem(c, HValue(-1.0));  // stale
        AsRecord(record)->SetItem(e, HValue(5.0));
    }
    CommitRun();

    // A page ends with the file's commit, which writes the page's records
    // and reloads the file (the data system makes the run's writes durable
    // at its own commit): after each page nothing is left unwritten, and the
    // reloaded records of that page, and of no later page, hold new values.
    auto staleRecords = [&] {
        // The map is fetched again on each call, because the commit at the end of a page reloads
        // the file.
        auto* records = dynamic_cast<StandInRecordMap*>(Inner()->GetObject("Records"));
        int32_t stale = 0;
        auto& items = records->GetItems();
        for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
            HObject* record = items.GetNext(pos)->GetObject(records->GetDatabase());
            if (AsRecord(record)->GetItem(c).GetReal() == -1.0) ++stale;
            if (AsRecord(record)->HasItem(e)) ++stale;
        }
        return stale;
    };
    ASSERT_EQ(1250 + 2500, staleRecords());
    // Fields of other types in the list are passed over.
    const std::vector<uint32_t> ids{a, c, d, e};
    std::vector<uint32_t> heads;
    std::vector<int32_t> stale;
    uint32_t head = 0;
    do {
        // The returned head is the start of the next page and 0 after the last. The limit of 10
        // rounds keeps a wrong head from looping without end.
        head = HDBCalculator::RecalculateStep(did_, head, ids);
        heads.push_back(head);
        auto* file = static_cast<HPersist*>(Inner()->QueryType(HTYPE_PERSIST))->GetDatabase();
        EXPECT_EQ(0, file->HasChanges()) << "the page ending at " << head << " was not written";
        stale.push_back(staleRecords());
    } while (head != 0 && heads.size() < 10);
    EXPECT_EQ((std::vector<uint32_t>{1001, 2001, 0}), heads);
    // Each full page has 500 records with a stale C and 1000 with an E. After the first page 1250
    // - 500 = 750 and 2500 - 1000 = 1500 are left, after the second 250 and 500, after the third
    // none.
    EXPECT_EQ((std::vector<int32_t>{750 + 1500, 250 + 500, 0}), stale);
    system_->Commit();
    system_->Close();

    const std::string path = DatabaseFile(did_);
    const std::string oracle = "python3 '" + SourceDir() + "/tests/db/calc_oracle.py' records '" +
                               path + "' ";
    // fb: a field ID, or "=x" for the constant x.
    auto check = [&](uint32_t fa, const std::string& fb, uint32_t fc, int da, int db2, int dc,
                     const char* op) {
        std::ostringstream args;
        args << fa << ' ' << fb << ' ' << fc << ' ' << da << ' ' << db2 << ' ' << dc << ' ' << op;
        const std::string out = CommandOutput(oracle + args.str());
        // rfind with position 0 tests whether the output starts with this text. The count of 2500
        // is part of it, so a run that skipped records fails too, and the output itself is
        // returned to show why.
        return out.rfind("checked 2500 mismatches 0\n", 0) == 0 ? std::string("ok") : out;
    };
    EXPECT_EQ("ok", check(a, std::to_string(b), c, 2, 1, 1, "Plus"));
    // The second field used the first one's new value in the same record.
    EXPECT_EQ("ok", check(c, "=2", d, 1, 0, 0, "Multi"));

    // A changed operator, through the whole walk.
    Restart();
    // The field IDs are still valid after the restart, and SetOperation looks up the calculator
    // anew. With "Minus" results may be negative, so -1 no longer marks stale records and only the
    // Python check can judge them.
    SetOperation(c, id(a), "Minus", id(b), true, true);
    HDBCalculator::RecalculateRecords(did_, {c});
    system_->Commit();
    system_->Close();
    EXPECT_EQ("ok", check(a, std::to_string(b), c, 2, 1, 1, "Minus"));
}

}  // namespace
