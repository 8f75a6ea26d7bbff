// Conditional formats in a temporary database: the rules' tests on text,
// number, date and creator columns checked record by record against the
// search factory's stored-query conditions built from the same entries,
// the login rule, relation fields tested by the related field's type with
// a bounded chain, deleted fields, copies, settings and the list functions.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBViewSupport.h"
#include "db/HDBConditionFormat.h"
#include "db/HDBQuery.h"
#include "db/HDBSearchCondition.h"
#include "db/HDBSearchConditionFactory.h"
#include "db/HDBValueGetter.h"
#include "odb/HObjectPath.h"
#include "system/HArgs.h"

using namespace db_test;

namespace {

// Each test adds rules to one view's list for the text field and matches them against twelve
// records with fixed contents. A result is a string of twelve digits, where position n is "1" if
// record n matches, so a whole rule is checked with one comparison. The fixture fills the records,
// makes the view and offers a second way to evaluate a rule through a stored query. Settings have
// to be in place before the first match, because a rule keeps the condition it built then. The
// later tests replace global service hooks, copy the rules with their view and read them back
// after a commit.
constexpr uint32_t kRecords = 12;

// Holds the field and view IDs the tests share. The expected strings depend on the record contents
// written in SetUp, so changing a value there means recomputing them.
class ConditionFormatTest : public ViewsFixture {
protected:
    void SetUp() override {
        ViewsFixture::SetUp();
        text_ = NewField("String");
        number_ = NewField("Number");
        const int32_t now = system_->GetRequestTime();
        // Every third record has no text, which leaves 3, 6, 9 and 12 for the empty-value rules.
        // Of the rest, 1, 5, 7 and 11 hold "apple pie" and 2, 4, 8 and 10 hold "banana". Numbers
        // run from 5 to 60 in steps of 5. Creation times go from today back to nine days ago for
        // record 10, then jump to 71 and 72 days for records 11 and 12.
        MakeRecords(1, kRecords, [&](uint32_t n, HDBRecord* record) {
            if (n % 3 != 0) record->SetItem(text_, HValue(n % 2 ? "apple pie" : "banana"));
            record->SetItem(number_, HValue(static_cast<int32_t>(n * 5)));
            // Every day back from today, then two records far in the past.
            record->SetTimeStamp("CTime", now - static_cast<int32_t>(n <= 10 ? n - 1 : 60 + n) *
                                                    86400);
            record->SetString("Creater", n % 4 == 0 ? "Taro" : "Hanako");
        });
        vid_ = CreateDBView(did_, "List");
    }
    // The hooks are global and one test's lambda captures a pointer into its own database, so they
    // are cleared before the base fixture takes that database down.
    void TearDown() override {
        GetDBLaterServices().relatedInner = nullptr;
        GetDBApplicationServices().relatedRecord = nullptr;
        ViewsFixture::TearDown();
    }
    // The list belongs to the text field whatever field a rule tests. It is made on the first call
    // and found again afterwards, so the rules of one test gather in the same list.
    HDBConditionFormats* Rules() {
        return dynamic_cast<HDBConditionFormats*>(
            GetOrCreateDBViewFieldConditions(did_, vid_, text_));
    }
    // A string names a built-in column such as "CTime", while a number is the ID of a field the
    // test created; the two go through different setters. Each call appends one more rule to the
    // list, which matters to the tests that count them.
    HDBConditionFormat* Rule(const HValue& fid, const char* expr, const HValue& value) {
        HDBConditionFormat* rule = Rules()->NewFormat();
        if (fid.GetType() == HValue::TYPE_STRING) {
            rule->SetItem(fid.GetText());
        } else {
            rule->SetFID(fid.GetDWord());
        }
        rule->SetExpr(expr);
        rule->SetCompareValue(value);
        return rule;
    }
    // The first call fixes the rule's condition, so a setter used afterwards need not change the
    // result.
    std::string Matches(HDBConditionFormat* rule) {
        std::string out;
        for (uint32_t n = 1; n <= kRecords; ++n) out += rule->Match(RecordNumber(n)) ? "1" : "0";
        return out;
    }
    // The same test as a stored query entry, built by the search factory.
    std::string Oracle(HDBConditionFormat* rule) {
        HDBQuery* query = NewDBQuery(GetOrCreateDBQueries(Inner()));
        HObject* entry = query->AddConditionEntry(1);
        entry->SetValue("FID", rule->GetFID());
        entry->SetValue("Text", rule->GetCompareValue());
        entry->SetString("Expr", rule->GetValue("Expr").GetText());
        entry->SetValue("Login", rule->GetValue("Login"));
        entry->SetInt("DaySpanValue", rule->GetDaySpanValue());
        entry->SetString("DaySpanExpr", rule->GetDaySpanExpr());
        HDBSearchConditionFactory factory;
        HDBSearchCondition* condition = factory.CreateFromStored(did_, query, false);
        std::string out;
        for (uint32_t n = 1; n <= kRecords; ++n) {
            out += condition != nullptr && condition->Match(RecordNumber(n)) ? "1" : "0";
        }
        factory.DeleteCondition(condition);
        return out;
    }

    uint32_t text_ = 0, number_ = 0, vid_ = 0;
};

TEST_F(ConditionFormatTest, RulesAgreeWithTheSearchConditionsOfTheSameEntries) {
    const HValue text(static_cast<int32_t>(text_));
    const HValue number(static_cast<int32_t>(number_));
    struct Case {
        HValue fid;
        const char* expr;
        HValue value;
        int32_t span;
        const char* spanExpr;
        // Null where the answer depends on the day the test runs.
        const char* expected;  // records 1..12
    } cases[] = {
        {text, "EQ", HValue(), 0, "", "001001001001"},
        {text, "NE", HValue(), 0, "", "110110110110"},
        {text, "CO", HValue("pie"), 0, "", "100010100010"},
        {text, "ST", HValue("ban"), 0, "", "010100010100"},
        {number, "GR", HValue(30), 0, "", "000000111111"},
        {number, "LE", HValue(10.0), 0, "", "110000000000"},
        {HValue("CTime"), "EQ", HValue("ThisMonth"), 0, "", nullptr},
        {HValue("CTime"), "AE", HValue("DaySpan"), 3, "DB", "111100000000"},
        {HValue("CTime"), "EQ", HValue("Day"), 0, "", "000000000000"},
        {HValue("RNumber"), "GE", HValue(11), 0, "", "000000000011"},
        {HValue("Creater"), "EQ", HValue("Taro"), 0, "", "000100010001"},
    };
    for (const Case& c : cases) {
        HDBConditionFormat* rule = Rule(c.fid, c.expr, c.value);
        // The span has to be set before Matches builds the condition. With 3 and "DB" the rule
        // takes today and the three days before it, which are records 1 to 4.
        rule->SetDaySpanValue(c.span);
        rule->SetDaySpanExpr(c.spanExpr);
        const std::string got = Matches(rule);
        const std::string what = std::string(c.fid.GetText()) + " " + c.expr + " " + c.value.GetText();
        if (c.expected != nullptr) {
            EXPECT_EQ(c.expected, got) << what;
        }
        // The "Day" row is held against its fixed string alone, without the stored query.
        if (std::string(c.value.GetText()) != "Day") {
            EXPECT_EQ(Oracle(rule), got) << what;
        }
        // Agreement alone would also hold if both sides matched nothing or everything. For
        // "ThisMonth" a mix is certain on any date: record 1 is from today, and records 11 and 12
        // are more than two months old.
        if (c.span != 0 || std::string(c.value.GetText()) == "ThisMonth") {
            EXPECT_NE(std::string::npos, got.find('1')) << what;
            EXPECT_NE(std::string::npos, got.find('0')) << what;
        }
    }
    // "GR" with an empty value never matches.
    EXPECT_EQ("000000000000", Matches(Rule(text, "GR", HValue())));
}

TEST_F(ConditionFormatTest, LoginRulesAndDeletedFields) {
    HDBConditionFormat* own = Rule(HValue("Creater"), "EQ", HValue());
    own->SetLogin(true);
    // The rule has no compare value of its own; the signed-in user's name takes that place, which
    // selects records 4, 8 and 12.
    SignIn(0);  // Taro
    EXPECT_EQ("000100010001", Matches(own));
    // The built condition is kept for the loaded rule.
    own->SetLogin(false);
    EXPECT_EQ("000100010001", Matches(own));

    SignOut();
    // A new rule is needed here, since the first one already holds the condition built for Taro.
    HDBConditionFormat* guest = Rule(HValue("Creater"), "EQ", HValue());
    guest->SetLogin(true);
    EXPECT_EQ("000000000000", Matches(guest));
    HDBConditionFormat* missing = Rule(HValue(static_cast<int32_t>(number_)), "GR", HValue(1));
    HDBConditionFormat* unknown = Rule(HValue("Nothing"), "EQ", HValue("x"));
    // The field goes after its rule was made but before the first match. With the field in place
    // "GR" 1 would match all twelve records, whose numbers start at 5, so the zeros come from the
    // missing field.
    ASSERT_EQ(1, Collection(Inner()->GetObject("Fields"))->RemoveByOID(number_));
    EXPECT_EQ("000000000000", Matches(missing));
    EXPECT_EQ("000000000000", Matches(unknown));
}

TEST_F(ConditionFormatTest, RelationRulesTestTheRelatedFieldAndStopOnCycles) {
    const uint32_t other = NewDatabase("Prices");
    HObject* otherInner = HDBDatabase::GetInner(other, 0);
    HObject* otherFields = GetOrCreateChild(otherInner, "Fields", HTYPE_COLLECTION, "DBFields");
    HObject* price = NewObjectOfClass("DBField", otherInner);
    ASSERT_EQ(1, Collection(otherFields)->Add(price));
    price->SetString("Type", "Number");
    HDBRecords* prices = dynamic_cast<HDBRecords*>(
        GetOrCreateChild(otherInner, "Records", HTYPE_MAP, "DBRecords"));
    // Price n + 4 is stored under key n, so the prices run from 5 to 16 and record 6 is the first
    // to reach 10.
    for (uint32_t n = 1; n <= kRecords; ++n) {
        HObject* record = NewObjectOfClass("DBRecord", otherInner);
        HValue key;
        key.SetDWord(n);
        ASSERT_EQ(1, prices->Add(key, record));
        // 9 and 10 order differently as numbers and as texts.
        AsDBRecord(record)->SetItem(price->GetOID(), HValue(static_cast<int32_t>(n + 4)));
    }
    const uint32_t lookup = NewField("Relation");
    HDBField* field = Field(lookup);
    field->SetInt("RFID", static_cast<int32_t>(price->GetOID()));
    HObject* definition = GetOrCreateChild(Inner(), "FieldRelation", HTYPE_TARGET, "Object");
    definition->SetInt("DID", static_cast<int32_t>(other));
    GetOrCreateRelation(definition, "LookupFields", 2, "LookupRelation", "Relation");
    ASSERT_EQ(1, field->SetRelation("LookupRelation", definition, "LookupFields", 1));
    // Finds the related database through the "DID" set on the definition, so the same hook also
    // serves the self relation below.
    GetDBLaterServices().relatedInner = [](HObject* d) -> HObject* {
        return HDBDatabase::GetInner(d->GetValue("DID").GetDWord(), 0);
    };
    // Pairs the records by number: record n of the tested database is related to price record n.
    GetDBApplicationServices().relatedRecord = [prices](HObject*, HObject*, HObject* record) {
        HValue key;
        key.SetDWord(record->GetValue("RNumber").GetDWord());
        return prices->Lookup(key);
    };
    ASSERT_EQ(price, field->GetRelatedField());
    // The value is given as the text "10" on purpose. Compared as numbers, records 6 to 12 match;
    // compared as texts all twelve would, because "5" to "9" sort after "10".
    HDBConditionFormat* rule = Rule(HValue(static_cast<int32_t>(lookup)), "GE", HValue("10"));
    EXPECT_EQ("000001111111", Matches(rule)) << "compared as numbers, not as texts";

    // A relation whose related field is itself: the chain stops.
    const uint32_t loop = NewField("Relation");
    Field(loop)->SetInt("RFID", static_cast<int32_t>(loop));
    HObject* self = GetOrCreateChild(Inner(), "SelfRelation", HTYPE_TARGET, "Object");
    self->SetInt("DID", static_cast<int32_t>(did_));
    GetOrCreateRelation(self, "LookupFields", 2, "LookupRelation", "Relation");
    ASSERT_EQ(1, Field(loop)->SetRelation("LookupRelation", self, "LookupFields", 1));
    // Confirms that the field really leads back to itself, so that the zeros below come from a
    // true cycle and not from a relation that failed to resolve.
    ASSERT_EQ(Field(loop), Field(loop)->GetRelatedField());
    EXPECT_EQ("000000000000", Matches(Rule(HValue(static_cast<int32_t>(loop)), "EQ", HValue("x"))));
}

TEST_F(ConditionFormatTest, CopiesSettingsAndListFunctions) {
    HDBConditionFormats* rules = Rules();
    HDBConditionFormat* first = Rule(HValue("CTime"), "EQ", HValue("ThisMonth"));
    first->SetName("recent");
    first->SetBgColor("#ffeeaa");
    first->SetColor("red");
    first->SetBold(true);
    first->SetSize(4);
    HDBConditionFormat* second = Rule(HValue(static_cast<int32_t>(text_)), "CO", HValue("pie"));
    second->SetLogin(true);
    second->SetDaySpanValue(2);
    second->SetDaySpanExpr("MA");
    // Both setters refuse a bad colour by raising an error: one value carries extra style text
    // after a valid name, the other has too few hex digits. An empty string is accepted and clears
    // the colour.
    EXPECT_EQ("S101", Raised([&] { second->SetColor("red;background:url(javascript:alert(1))"); }));
    EXPECT_EQ("S101", Raised([&] { second->SetBgColor("#ff"); }));
    second->SetColor("");
    EXPECT_TRUE(second->GetValue("Color").IsEmpty());
    EXPECT_EQ(HDBSearchCondition::kCO, second->GetOperator());
    EXPECT_EQ(rules->FindFormat(first->GetOID()), first);
    EXPECT_EQ(nullptr, rules->FindFormat(4242));

    // Copying a view copies every rule, in order, into new rules.
    AddDBViewItem(did_, vid_, HValue(static_cast<int32_t>(text_)));
    const uint32_t copyID = DuplicateDBView(did_, vid_);
    auto* copied = dynamic_cast<HDBConditionFormats*>(GetDBViewFieldConditions(did_, copyID, text_));
    ASSERT_NE(nullptr, copied);
    ASSERT_EQ(2, copied->GetCount());
    auto* a = dynamic_cast<HDBConditionFormat*>(copied->GetHead());
    auto* b = dynamic_cast<HDBConditionFormat*>(copied->GetTail());
    EXPECT_NE(first->GetOID(), a->GetOID());
    EXPECT_STREQ("recent", a->GetName());
    EXPECT_STREQ("#ffeeaa", a->GetBgColor());
    EXPECT_TRUE(a->GetBold());
    EXPECT_EQ(4, a->GetFontSize());
    // A rule made with a column name keeps the name as a string through the copy, and one made
    // with a field ID keeps the number.
    EXPECT_EQ(HValue::TYPE_STRING, a->GetFID().GetType());
    EXPECT_EQ(text_, b->GetFID().GetDWord());
    EXPECT_TRUE(b->UsesLogin());
    EXPECT_STREQ("MA", b->GetDaySpanExpr());
    EXPECT_EQ(2, b->GetDaySpanValue());
    // The list copy empties its target first.
    rules->CopyTo(copied);
    // The target already held two rules, so appending would have left four.
    EXPECT_EQ(2, copied->GetCount());

    // The settings are read by position: the name comes first, the field second and the span
    // expression last. Thirteen values are passed, and moving one would shift the meaning of those
    // after it.
    HArgs settings;
    for (const HValue& v : {HValue("set"), HValue("MTime"), HValue("Today"), HValue(0),
                            HValue("NE"), HValue("blue"), HValue("#000"), HValue(3), HValue(0),
                            HValue(1), HValue(1), HValue(5), HValue("DA")}) {
        settings.Add(v);
    }
    HDBConditionFormat* set = rules->NewFormat();
    set->SetFromSettings(&settings);
    EXPECT_STREQ("set", set->GetName());
    EXPECT_STREQ("MTime", set->GetFID().GetText());
    EXPECT_FALSE(set->GetBold());
    EXPECT_TRUE(set->GetUnderline());
    EXPECT_STREQ("DA", set->GetDaySpanExpr());

    // The plain getter answers null for an item without rules and creates nothing, so this check
    // has to come before the creating call.
    EXPECT_EQ(nullptr, GetDBViewItemConditions(did_, vid_, 2));
    EXPECT_NE(nullptr, GetOrCreateDBViewItemConditions(did_, vid_, 2));
    // An item number outside the accepted ones raises S502, while an unknown view or field raises
    // S501.
    EXPECT_EQ("S502", Raised([&] { GetOrCreateDBViewItemConditions(did_, vid_, 6); }));
    EXPECT_EQ("S501", Raised([&] { GetDBViewFieldConditions(did_, 4242, text_); }));
    EXPECT_EQ("S501", Raised([&] { GetDBViewFieldConditions(did_, vid_, 4242); }));
    EXPECT_EQ("S501", Raised([&] { GetDBFormViewItemConditions(did_, 1, 1); }));
    const uint32_t fvid = CreateDBFormView(did_, "F");
    EXPECT_EQ(nullptr, GetDBFormViewFieldConditions(did_, fvid, text_));
    // Creating hands back the list that the plain getter then finds, not a second one.
    HObject* formRules = GetOrCreateDBFormViewFieldConditions(did_, fvid, text_);
    EXPECT_EQ(formRules, GetDBFormViewFieldConditions(did_, fvid, text_));
    EXPECT_NE(nullptr, GetOrCreateDBFormViewItemConditions(did_, fvid, 5));
    EXPECT_EQ("S502", Raised([&] { GetOrCreateDBFormViewItemConditions(did_, fvid, 0); }));
}

}  // namespace

namespace {

TEST_F(ConditionFormatTest, RulesAndFormatsSurviveACommit) {
    HDBConditionFormat* rule = Rule(HValue("Creater"), "EQ", HValue());
    rule->SetLogin(true);
    rule->SetBgColor("#abcdef");
    Rule(HValue(static_cast<int32_t>(text_)), "CO", HValue("45"))->SetBold(true);
    const uint32_t fvid = CreateDBFormView(did_, "Stored");
    // This list is left without rules, to check that an empty one is stored as well.
    GetOrCreateDBFormViewFieldConditions(did_, fvid, text_);
    CommitRun();
    // The list is looked up again by its IDs after the commit, and the pointers from before it are
    // no longer used.
    auto* rules = dynamic_cast<HDBConditionFormats*>(GetDBViewFieldConditions(did_, vid_, text_));
    ASSERT_NE(nullptr, rules);
    std::vector<std::string> seen;
    for (HIterator* it = rules->GetIterator(); it->HasNext();) {
        auto* stored = dynamic_cast<HDBConditionFormat*>(it->GetNext());
        ASSERT_NE(nullptr, stored);
        seen.push_back(std::string(stored->GetValue("Expr").GetText()) + stored->GetBgColor());
    }
    // Order counts as well as content. The second rule never had a background colour, so nothing
    // follows its "CO".
    EXPECT_EQ((std::vector<std::string>{"EQ#abcdef", "CO"}), seen);
    EXPECT_NE(nullptr, GetDBFormViewFieldConditions(did_, fvid, text_));
}

}  // namespace
