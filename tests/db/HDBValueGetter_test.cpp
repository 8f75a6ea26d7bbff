// Value getters over records of a temporary database, the conditions that
// read records (comments, numbering, URL aliases), the named periods and
// day spans against a Python reference, and the user look-up by name.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "DBRecordSupport.h"
#include "db/HDBFieldSettings.h"
#include "db/HDBRecordComment.h"
#include "db/HDBSearchCondition.h"
#include "db/HDBSearchUtilities.h"
#include "db/HDBValueGetter.h"
#include "db/HDBValueSearchConditions.h"

using namespace db_test;

namespace {

using C = HDBSearchCondition;

// Stands in for a record field: it ignores the object it is given, so conditions built on it can
// be matched with a null record. A condition keeps the pointer, and changing value changes its
// next answer. The object must therefore outlive its conditions.
class FixedValue : public HDBValueGetter {
public:
    const HValue& GetValue(HObject*) override { return value; }
    HValue value;
};

class ValueGetterTest : public RecordsFixture {
protected:
    // The application hooks are global, so they are emptied here; otherwise a later test would
    // still call the functions set by this one.
    void TearDown() override {
        GetDBApplicationServices() = HDBApplicationServices();
        RecordsFixture::TearDown();
    }
    HDBValueGetterFactory& Factory() { return GetDBValueGetterFactory(); }
    // The records (1..n) that match, as a list of numbers.
    std::vector<uint32_t> Matching(HDBSearchCondition* made, uint32_t n) {
        // Takes over the condition and deletes it at the end, so each call needs a newly made one.
        // The getter inside is not deleted with it: tests pass the same getter to several
        // conditions.
        std::unique_ptr<HDBSearchCondition> condition(made);
        std::vector<uint32_t> out;
        for (uint32_t r = 1; r <= n; ++r) {
            if (condition->Match(RecordNumber(r))) out.push_back(r);
        }
        return out;
    }
    static void SetHidden(HDBRecord* record, uint32_t fid, const HValue& value) {
        // Writes under the same field ID as the visible item, but into the record's "Hidden1"
        // child. The two can differ, which lets a test show which one is read.
        HObject* hidden = GetOrCreateChild(record, "Hidden1", HTYPE_RECORD, "Record");
        static_cast<HRecord*>(hidden->QueryType(HTYPE_RECORD))->SetItem(fid, value);
    }
    void SetRequestDate(const HDate& date) {
        HString text;
        // Stores the day as the system's request time, for example "da.2024.3.10", so that
        // conditions relative to today give the same answers whenever the test runs.
        text.Format("da.%d.%d.%d", date.year, date.month, date.day);
        ASSERT_EQ(1, system_->SetOption("TimeStamp", text.GetText()));
    }
};

TEST_F(ValueGetterTest, RecordInformationByCode) {
    MakeRecords(1, 2, [](uint32_t n, HDBRecord* record) {
        record->SetString("Creater", n == 1 ? "Taro" : "Hanako");
        record->SetTimeStamp("MTime", 1000 + static_cast<int32_t>(n));
    });
    // The code is the index into this table. The codes 0 and 7 lie just outside the known ones and
    // must give an empty value.
    const char* names[] = {nullptr, "RNumber", "CTime", "Creater", "MTime", "Modifier",
                           "LatestCommentTime", nullptr};
    for (int32_t code = 0; code <= 7; ++code) {
        HDBValueGetter* getter = Factory().CreateRecordInfoGetter(code);
        const HValue& got = getter->GetValue(RecordNumber(1));
        if (names[code] == nullptr) {
            EXPECT_TRUE(got.IsEmpty()) << code;
        } else {
            EXPECT_EQ(RecordNumber(1)->GetValue(names[code]), got) << code;
        }
        // The getter is deleted only after the comparison, because got is a reference that may
        // point into it.
        EXPECT_TRUE(Factory().DeleteGetter(getter));
    }
    EXPECT_EQ(1u, RecordNumber(1)->GetValue("RNumber").GetDWord());
    HDBValueGetter* creator = Factory().CreateRecordInfoGetter(3);
    // "hana" finds "Hanako": the start is compared without regard to letter case.
    EXPECT_EQ((std::vector<uint32_t>{2}),
              Matching(HDBStringSearchCondition::Create("hana", C::kST, creator, false), 2));
    HDBRecordInfoGetter foreign(1);
    // This getter lives on the stack and was not made by the factory. DeleteGetter must recognize
    // that and leave it alone, since deleting it would be undefined behavior.
    EXPECT_FALSE(Factory().DeleteGetter(&foreign));
    EXPECT_FALSE(Factory().DeleteGetter(nullptr));
}

TEST_F(ValueGetterTest, FieldsAndRelationsWithoutLookup) {
    const uint32_t text = AddField("String", false);
    const uint32_t relation = AddField("Relation", false);
    MakeRecords(1, 3, [&](uint32_t n, HDBRecord* record) {
        // Record 2 has no item at all and record 3 an empty text; the search for empty values must
        // find both.
        if (n != 2) record->SetItem(text, HValue(n == 1 ? "alpha" : ""));
        record->SetItem(relation, HValue("stored but unreachable"));
    });
    HDBFieldValueGetter* plain = Factory().CreateFieldGetter(Field(text));
    EXPECT_STREQ("alpha", plain->GetValue(RecordNumber(1)).GetText());
    EXPECT_EQ(Field(text), plain->GetField());
    // A plain field is read from the record that was passed in, so the getter answers with that
    // same record.
    EXPECT_EQ(RecordNumber(1), plain->GetRecord(RecordNumber(1)));
    EXPECT_EQ((std::vector<uint32_t>{2, 3}),
              Matching(HDBEmptySearchCondition::Create(C::kEQ, plain), 3));
    // Without "LookupRelation" the relation getter has neither part.
    HDBFieldValueGetter* related = Factory().CreateFieldGetter(Field(relation));
    EXPECT_EQ(nullptr, related->GetField());
    EXPECT_EQ(nullptr, related->GetRecord(RecordNumber(1)));
    // All three records hold a text in the relation item, yet all count as empty: the getter does
    // not fall back to the stored item.
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}),
              Matching(HDBEmptySearchCondition::Create(C::kEQ, related), 3));
}

TEST_F(ValueGetterTest, ApplicationLinksThroughTheModuleHooks) {
    const uint32_t card = AddField("AppAddress", false);
    const uint32_t file = AddField("AppFile", false);
    MakeRecords(1, 4, [&](uint32_t n, HDBRecord* record) {
        // Record n links to card n and to file 10 + n, so each record meets one of the cases set
        // up below.
        record->SetItem(card, HValue(static_cast<int32_t>(n)));
        record->SetItem(file, HValue(static_cast<int32_t>(10 + n)));
    });
    // Card 2's book denies reading; card 3 does not exist.
    GetDBApplicationServices().findCard = [](uint32_t id, HString* name, bool* readable) {
        // The return value says whether the card exists, readable whether it may be seen. Card 2
        // still gets its name here, so the empty text expected for it shows that the getter heeds
        // the flag.
        if (id == 3) return false;
        *name = ("Card " + std::to_string(id)).c_str();
        *readable = id != 2;
        return true;
    };
    // File 11 lies in the trash, 12 has no subject, 13's folder denies reading.
    GetDBApplicationServices().findFile = [](uint32_t id, HString* subject, HString* name,
                                             bool* removed, bool* readable) {
        *subject = id == 12 ? "" : "Subject";
        *name = "file.txt";
        *removed = id == 11;
        *readable = id != 13;
        // The four files in use, 11 to 14, all exist; what differs is their state.
        return id <= 14;
    };
    HDBValueGetter* cards = Factory().CreateApplicationGetter(Field(card));
    HDBValueGetter* files = Factory().CreateApplicationGetter(Field(file));
    const char* wantCards[] = {"Card 1", "", "", "Card 4"};
    // File 11 is removed and 13 not readable, so both stay empty. File 12 has no subject and shows
    // its name instead, and 14 shows its subject.
    const char* wantFiles[] = {"", "file.txt", "", "Subject"};
    for (uint32_t n = 1; n <= 4; ++n) {
        EXPECT_STREQ(wantCards[n - 1], cards->GetValue(RecordNumber(n)).GetText()) << n;
        EXPECT_STREQ(wantFiles[n - 1], files->GetValue(RecordNumber(n)).GetText()) << n;
    }
    // "card" matches the start of "Card 1" and "Card 4" in any case; the two links without a text
    // do not match.
    EXPECT_EQ((std::vector<uint32_t>{1, 4}),
              Matching(HDBApplicationSearchCondition::Create("card", C::kST, cards, false), 4));
    // Without the hooks nothing is found.
    GetDBApplicationServices() = HDBApplicationServices();
    // The getter was made while the hooks were set. It finds nothing now, so it asks for the hook
    // at each call and does not keep it.
    EXPECT_TRUE(cards->GetValue(RecordNumber(1)).IsEmpty());
}

// The URL field's settings keep its other-window flag as "OtherWindow",
// and the getter answers from there.
TEST_F(ValueGetterTest, URLOtherWindowComesFromTheStoredSetting) {
    const uint32_t url = AddField("URL", false);
    // The flag is switched on again before the last round, so that the empty value has a stored
    // "1" to turn off.
    for (const char* flag : {"1", "0", "1", ""}) {
        HCGIArgs& args = GetCGIArgs();
        // The arguments are shared by all rounds, so those of the round before have to go first.
        args.RemoveAll();
        args.Add("Name")->value.SetText("Link");
        args.Add("Type")->value.SetText("URL");
        args.Add("OtherWindow")->value.SetText(flag);
        // The flag takes the way of the settings form instead of being written to the field, so
        // the names used for storing and reading must agree. The getter is made afterwards, anew
        // in each round.
        ModifyField(did_, url, args);
        EXPECT_EQ(std::string(flag) == "1",
                  Factory().CreateURLGetter(Field(url))->OpensOtherWindow())
            << "OtherWindow '" << flag << "'";
    }
}

TEST_F(ValueGetterTest, NumberingAndURLAliasFromTheHiddenPart) {
    const uint32_t numbering = AddField("Numbering", false);
    const uint32_t url = AddField("URL", false);
    Field(url)->SetInt("Alias", 1);
    Field(numbering)->SetString("Prefix", "No.");
    Field(numbering)->SetString("Suffix", "-A");
    MakeRecords(1, 3, [&](uint32_t n, HDBRecord* record) {
        // Record 3 has the visible text "No.30-A" but no hidden number, so it shows whether a
        // condition reads the hidden part.
        if (n != 3) SetHidden(record, numbering, HValue(static_cast<int32_t>(n * 10)));
        record->SetItem(numbering, HValue(("No." + std::to_string(n * 10) + "-A").c_str()));
        record->SetItem(url, HValue("http://example.com/"));
        if (n == 2) SetHidden(record, url, HValue("Example site"));
    });
    HDBFieldValueGetter* getter = Factory().CreateNumberingGetter(Field(numbering));
    EXPECT_EQ((std::vector<uint32_t>{2}),
              Matching(CreateNumberingSearchCondition(20, C::kEQ, getter), 3));
    // A record without a number counts as different from 20.
    EXPECT_EQ((std::vector<uint32_t>{1, 3}),
              Matching(CreateNumberingSearchCondition(20, C::kNE, getter), 3));
    // Record 3 would belong here if its visible 30 were read.
    EXPECT_EQ((std::vector<uint32_t>{1, 2}),
              Matching(CreateNumberingSearchCondition(10, C::kGE, getter), 3));
    // Only 10 is below 20. A missing number is not taken as 0, or record 3 would match as well.
    EXPECT_EQ((std::vector<uint32_t>{1}),
              Matching(CreateNumberingSearchCondition(20, C::kLT, getter), 3));

    HDBURLValueGetter* links = Factory().CreateURLGetter(Field(url));
    EXPECT_TRUE(links->UsesAlias());
    EXPECT_FALSE(links->OpensOtherWindow());
    EXPECT_STREQ("Example site", links->GetAliasText(RecordNumber(2)));
    // Without an alias the text is empty, not a null pointer.
    EXPECT_STREQ("", links->GetAliasText(RecordNumber(1)));
    // The alias is compared in any letter case.
    EXPECT_EQ((std::vector<uint32_t>{2}),
              Matching(HDBURLSearchCondition::Create("example site", C::kEQ, links, false), 3));
    // Record 2 is found by its address too, although it has an alias: either of the two may match.
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}),
              Matching(HDBURLSearchCondition::Create("http://example.com/", C::kEQ, links,
                                                     false),
                       3));

    struct Strip {
        const char* text;
        const char* want;
    } strips[] = {{"No.12-A", "12"}, {"No.12", ""}, {"no.12-A", ""}, {"12-A", ""},
                  {"No.-A", ""},     {"No.1-a", ""}};
    // Both the prefix and the suffix must be there, in the exact letter case, with something
    // between them. "No.12-A" gives "12", while "No.12" lacks the suffix and "No.-A" has nothing
    // left, so both give an empty text.
    for (const Strip& s : strips) {
        EXPECT_STREQ(s.want, StripDBNumberingAffixes(Field(numbering), s.text).GetText()) << s.text;
    }
    // An empty suffix takes nothing off, so what used to be the suffix stays in the result.
    Field(numbering)->SetString("Suffix", "");
    EXPECT_STREQ("12-A", StripDBNumberingAffixes(Field(numbering), "No.12-A").GetText());
}

TEST_F(ValueGetterTest, RecordCommentsFirstQualifyingComment) {
    MakeRecords(1, 3, nullptr);
    SignIn(0);
    // Record 1 gets two comments, record 2 an empty list and record 3 no list. The last two must
    // behave alike.
    HDBRecordComments* one = GetOrCreateRecordComments(RecordNumber(1));
    one->AddComment(1, "First note");
    one->AddComment(2, "Second NOTE here");
    GetOrCreateRecordComments(RecordNumber(2));  // an empty list
    struct Case {
        const char* op;
        const char* text;
        std::vector<uint32_t> want;
    } cases[] = {
        {"CO", "note", {1}},         {"NC", "note", {2, 3}},      {"ST", "second", {1}},
        {"NS", "second", {2, 3}},    {"FI", "here", {1}},         {"NF", "here", {2, 3}},
        {"EQ", "first note", {1}},   {"NE", "first note", {2, 3}}, {"NE", "other", {1, 2, 3}},
        {"CO", "", {}},              {"EQ", "", {}},
    };
    // A condition asks whether some comment qualifies, and the negative operators turn that answer
    // round. "NE first note" thus leaves out record 1 although its second comment differs, and "ST
    // second" finds it through the second comment. An empty text matches no record, whatever the
    // records hold.
    for (const Case& c : cases) {
        EXPECT_EQ(c.want, Matching(CreateRecordCommentSearchCondition(
                                       c.text, C::ParseOperator(c.op), false),
                                   3))
            << c.op << " " << c.text;
    }
    // Equal to empty means that the record has no comment; not equal means that it has at least
    // one.
    EXPECT_EQ((std::vector<uint32_t>{2, 3}),
              Matching(HDBEmptyRecordCommentSearchCondition::Create(C::kEQ), 3));
    EXPECT_EQ((std::vector<uint32_t>{1}),
              Matching(HDBEmptyRecordCommentSearchCondition::Create(C::kNE), 3));
}

TEST_F(ValueGetterTest, UserTableFindsByNameIgnoringASCIICase) {
    HDBUserTable& users = GetDBUserTable();
    ASSERT_NE(nullptr, users.FindUserByName("taro"));
    EXPECT_EQ(UserID(0), static_cast<HPersist*>(users.FindUserByName("TARO")->QueryType(
                             HTYPE_PERSIST))->GetOID());
    // The whole name has to match: blanks are not trimmed and a beginning is not enough. A null
    // name finds nobody.
    EXPECT_EQ(nullptr, users.FindUserByName(" Taro"));
    EXPECT_EQ(nullptr, users.FindUserByName("Tar"));
    EXPECT_EQ(nullptr, users.FindUserByName(nullptr));
}

// Every day of 2023 and 2024 as the request date: the periods written for
// Python to check, and the conditions' answers for dates of a window of
// ±60 days against those periods.
TEST_F(ValueGetterTest, NamedPeriodsAgainstPython) {
    REQUIRE_COMPONENT(test_components::PythonHas(""), "python3");
    const std::string path = root_ + "periods.txt";
    std::ofstream out(path);
    HDate today(2023, 1, 1);
    FixedValue value;
    int checked = 0;
    // The 365 days of 2023 and 366 of 2024 with 12 codes each make 8772 rows, the number the
    // script has to report.
    for (; today.year < 2025; today.NextDay()) {
        for (int32_t code = 0; code <= 11; ++code) {
            HDate first, last;
            ASSERT_TRUE(HDBDateSearch::GetPeriod(code, today, &first, &last));
            // Month and day are cast so that a small integer type is written as a number and not
            // as a character.
            out << today.year << ' ' << int(today.month) << ' ' << int(today.day) << ' ' << code
                << ' ' << first.year << ' ' << int(first.month) << ' ' << int(first.day) << ' '
                << last.year << ' ' << int(last.month) << ' ' << int(last.day) << '\n';
        }
        // The file gets a row for each day, but the costly window below runs only on the days 1,
        // 6, 11 and so on up to 31.
        if (today.day % 5 != 1) continue;
        // The conditions work from the request date, so it must equal today before they are made
        // and matched.
        SetRequestDate(today);
        for (int32_t code = 0; code <= 11; ++code) {
            HDate first, last;
            HDBDateSearch::GetPeriod(code, today, &first, &last);
            // All three conditions read the same value object, so one assignment per day serves
            // them all.
            std::unique_ptr<HDBSearchCondition> eq(HDBDateExprSearchCondition::Create(code, C::kEQ, &value));
            std::unique_ptr<HDBSearchCondition> ae(HDBDateExprSearchCondition::Create(code, C::kAE, &value));
            std::unique_ptr<HDBSearchCondition> be(HDBDateExprSearchCondition::Create(code, C::kBE, &value));
            HDate d = today;
            // Goes 60 days back; the loop after it then walks 121 days forward, with today in the
            // middle.
            for (int i = 0; i < 60; ++i) d.PrevDay();
            for (int i = 0; i <= 120; ++i, d.NextDay()) {
                value.value = HValue(d);
                // Both ends belong to the period. "On or after" is measured from its first day and
                // "on or before" from its last.
                const bool inside = !(d < first) && !(last < d);
                EXPECT_EQ(inside, eq->Match(nullptr));
                EXPECT_EQ(!(d < first), ae->Match(nullptr));
                EXPECT_EQ(!(last < d), be->Match(nullptr));
                ++checked;
            }
        }
    }
    // Closing writes out the buffered rows, which the script could otherwise miss.
    out.close();
    const std::string result = test_components::CommandOutput(
        "python3 '" + SourceDir() + "/tests/db/search_oracle.py' periods '" + path + "'");
    // rfind with position 0 tests only the start of the output. The count in it proves that the
    // script read each row, not just that it found no fault.
    EXPECT_EQ(0u, result.rfind("checked 8772 mismatches 0\n", 0)) << result;
    // Guards against a window loop that was skipped. A single request day already gives 12 × 121 =
    // 1452 checks.
    EXPECT_GT(checked, 10000);
    // The week edges.
    HDate first, last;
    // Sunday opens the week and Saturday closes it, so both days give the period from the 10th to
    // the 16th.
    HDBDateSearch::GetPeriod(3, HDate(2024, 3, 10), &first, &last);  // a Sunday
    EXPECT_EQ(HDate(2024, 3, 10), first);
    EXPECT_EQ(HDate(2024, 3, 16), last);
    HDBDateSearch::GetPeriod(3, HDate(2024, 3, 16), &first, &last);  // a Saturday
    EXPECT_EQ(HDate(2024, 3, 10), first);
    EXPECT_EQ(HDate(2024, 3, 16), last);
}

TEST_F(ValueGetterTest, DaySpansAgainstPython) {
    REQUIRE_COMPONENT(test_components::PythonHas(""), "python3");
    const std::string path = root_ + "dayspans.txt";
    {
        // The inner block ends the stream's life, which closes the file before the script opens
        // it.
        std::ofstream out(path);
        // The three years have 1096 days; with 6 codes and 51 counts each that makes the 335376
        // rows expected below.
        for (HDate start(2023, 1, 1); start.year < 2026; start.NextDay()) {
            for (int32_t code = 0; code <= 5; ++code) {
                for (int32_t count = 0; count <= 50; ++count) {
                    HDate got;
                    DaySpanDate(count, code, start, &got);
                    out << start.year << ' ' << int(start.month) << ' ' << int(start.day) << ' '
                        << code << ' ' << count << ' ' << got.year << ' ' << int(got.month) << ' '
                        << int(got.day) << '\n';
                }
            }
        }
    }
    const std::string result = test_components::CommandOutput(
        "python3 '" + SourceDir() + "/tests/db/search_oracle.py' dayspan '" + path + "'");
    EXPECT_EQ(0u, result.rfind("checked 335376 mismatches 0\n", 0)) << result;
    struct Case {
        HDate start;
        int32_t code, count;
        HDate want;
    } cases[] = {
        {HDate(2023, 1, 31), C::kMA, 1, HDate(2023, 2, 28)},
        {HDate(2024, 1, 31), C::kMA, 1, HDate(2024, 2, 29)},
        {HDate(2024, 2, 29), C::kYA, 1, HDate(2025, 2, 28)},
        {HDate(2024, 2, 29), C::kYA, 4, HDate(2028, 2, 29)},
        {HDate(2024, 1, 31), C::kMA, 2, HDate(2024, 3, 31)},
        {HDate(2024, 3, 31), C::kMB, 1, HDate(2024, 2, 29)},
        {HDate(2024, 1, 1), C::kDB, 1, HDate(2023, 12, 31)},
        {HDate(2024, 1, 1), C::kDA, -3, HDate(2024, 1, 1)},
        // Far counts end at the year limits at once.
        {HDate(2024, 1, 1), C::kDA, 2147483647, HDate(32767, 12, 31)},
        {HDate(2024, 1, 1), C::kYB, 3000, HDate(0, 1, 1)},
    };
    // A day the target month lacks becomes its last day: January 31 plus one month is February 28
    // or 29. Two months are counted from the start in one step, so the result is March 31 and not
    // the 29th. A negative count leaves the start as it is.
    for (const Case& c : cases) {
        HDate got;
        DaySpanDate(c.count, c.code, c.start, &got);
        EXPECT_EQ(c.want, got) << c.code << " " << c.count;
    }
    // The limits checked next depend on the year of the request date, here 2024.
    SetRequestDate(HDate(2024, 3, 10));
    EXPECT_TRUE(IsValidDBDaySpan(7, C::kDB));
    EXPECT_FALSE(IsValidDBDaySpan(0, C::kDB));
    // 2024 years back would be year 0, which is refused; 2023 years back is year 1 and passes.
    EXPECT_FALSE(IsValidDBDaySpan(2024, C::kYB));
    EXPECT_TRUE(IsValidDBDaySpan(2023, C::kYB));
    // 2024 + 30743 is 32767, which is refused; one year less gives 32766 and passes.
    EXPECT_FALSE(IsValidDBDaySpan(30743, C::kYA));
    EXPECT_TRUE(IsValidDBDaySpan(30742, C::kYA));
    FixedValue value;
    // Seven days before March 10 is March 3. That day itself still counts as "on or after", the
    // day before it does not.
    std::unique_ptr<HDBSearchCondition> since(
        HDBDateDaySpanSearchCondition::Create(7, C::kDB, C::kAE, &value));
    value.value = HValue(HDate(2024, 3, 3));
    EXPECT_TRUE(since->Match(nullptr));
    value.value = HValue(HDate(2024, 3, 2));
    EXPECT_FALSE(since->Match(nullptr));
    // Zero days from the request date is that date itself, and the value is set to it, yet this
    // operator gives no match.
    std::unique_ptr<HDBSearchCondition> co(
        HDBDateDaySpanSearchCondition::Create(0, C::kDB, C::kCO, &value));
    value.value = HValue(HDate(2024, 3, 10));
    EXPECT_FALSE(co->Match(nullptr));
}

}  // namespace
