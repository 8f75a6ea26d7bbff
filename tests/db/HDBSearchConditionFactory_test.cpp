// The search condition factory over records of a temporary database:
// stored searches (groups, field types, dates, day spans, comments,
// rights, bad entries), quick searches and word lists, the row sets' slot
// (whose hit count reads stored bytes where the conditions can), and
// parsing at build time only.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "DBRecordSupport.h"
#include "VESKTools/HPtrList.h"
#include "db/HDBAccess.h"
#include "db/HDBRecordComment.h"
#include "db/HDBRecordInfo.h"
#include "db/HDBRowSet.h"
#include "db/HDBSearchCondition.h"
#include "db/HDBSearchConditionFactory.h"
#include "db/HDBTimeCalculator.h"

using namespace db_test;

namespace {

// Both spellings, "Creater" and "Creator", give the same code. Names are compared whole apart from
// case: the trailing blank in "RNumber " makes it unknown. Code 0 stands for a name that is not in
// this table, and null must give it too.
TEST(RecordInfoTable, NamesToCodesWithoutCase) {
    struct Case {
        const char* name;
        int32_t code;
    } cases[] = {{"RNumber", 1}, {"ctime", 2},   {"Creater", 3}, {"Creator", 3}, {"creator", 3},
                 {"MTIME", 4},   {"Modifier", 5}, {"LRCTime", 6}, {"LatestCommentTime", 0},
                 {"RComment", 0}, {"", 0},        {"RNumber ", 0}};
    for (const Case& c : cases) EXPECT_EQ(c.code, GetDBRecordInfo().GetCode(c.name)) << c.name;
    EXPECT_EQ(0, GetDBRecordInfo().GetCode(nullptr));
}

class FactoryTest : public RecordsFixture {
protected:
    void SetUp() override {
        RecordsFixture::SetUp();
        // Registered once the base fixture is up and before a test asks the factory for a
        // condition.
        RegisterDBSearchConditionServices();
    }
    HDBSearchConditionFactory& Factory() { return GetDBSearchConditionFactory(); }
    // A stored search with its first group (and flags).
    HObject* NewSearch(int32_t orFlag = 0, int32_t fuzzy = 0) {
        // The "Conditions" list is created even if no entry follows. A search from here is
        // therefore an empty list, while a bare Detached() has no list at all; the tests need
        // both.
        HObject* search = Detached();
        search->SetInt("OR", orFlag);
        search->SetInt("Fuzzy1", fuzzy);
        GetOrCreateChild(search, "Conditions", HTYPE_COLLECTION, "List");
        return search;
    }
    // A stored object of its own in the database's inner.
    HObject* Detached() {
        // The counter gives each search a new name. With a repeated name GetOrCreateChild would
        // hand back the earlier object together with its entries.
        const std::string name = "Search" + std::to_string(++searches_);
        return GetOrCreateChild(Inner(), name.c_str(), HTYPE_TARGET, "Object");
    }
    HObject* AddEntry(HObject* search, const std::function<void(HObject*)>& fill,
                      const char* group = "Conditions") {
        // Fetches the group if it exists and creates it otherwise, so naming "Conditions2" is all
        // it takes to start a second group.
        HObject* list = GetOrCreateChild(search, group, HTYPE_COLLECTION, "List");
        HObject* entry = NewObjectOfClass("Object", list);
        EXPECT_EQ(1, Collection(list)->Add(entry));
        // The entry joins the list before it is filled, so fill writes to an object that already
        // has its place in the search.
        fill(entry);
        return entry;
    }
    HObject* FieldEntry(HObject* search, uint32_t fid, const char* text, const char* op) {
        return AddEntry(search, [&](HObject* e) {
            e->SetDWord("FID", fid);
            e->SetString("Text", text);
            e->SetString("Expr", op);
        });
    }
    // The numbers of the records 1..n the root matches; the root is deleted.
    std::vector<uint32_t> Matching(HDBSearchCondition* root, uint32_t n) {
        std::vector<uint32_t> out;
        // A null root comes back as a number no record in these tests has (the most is 300). That
        // keeps "no condition was built" apart from "a condition that matches nothing", which
        // gives an empty list.
        if (root == nullptr) return {999999};
        for (uint32_t r = 1; r <= n; ++r) {
            if (root->Match(RecordNumber(r))) out.push_back(r);
        }
        // Gives the root back to the factory that holds it, so a caller must not use the pointer
        // after this call.
        Factory().DeleteCondition(root);
        return out;
    }
    std::vector<uint32_t> Stored(HObject* search, uint32_t n, bool rights = false) {
        return Matching(Factory().CreateFromStored(did_, search, rights), n);
    }
    std::vector<uint32_t> Quick(const char* text, uint32_t n) {
        return Matching(Factory().CreateQuickSearch(did_, text, false), n);
    }
    // Fixes the day that keywords such as "Yesterday" are counted from, so the results don't
    // depend on the clock. For 2024, 3, 20 the option becomes "dt.2024.3.20.12.0.0", noon of that
    // day. A failed ASSERT leaves this helper but not the test that called it.
    void SetRequestDate(int32_t y, int32_t m, int32_t d) {
        HString text;
        text.Format("dt.%d.%d.%d.12.0.0", y, m, d);
        ASSERT_EQ(1, system_->SetOption("TimeStamp", text.GetText()));
    }
    int searches_ = 0;
};

TEST_F(FactoryTest, GroupsDeletedFieldsAndNumbersThatAreNotNumbers) {
    const uint32_t number = AddField("Number", false);
    const uint32_t text = AddField("String", false);
    const uint32_t gone = AddField("String", false);
    MakeRecords(1, 4, [&](uint32_t n, HDBRecord* record) {
        // Records 1 to 3 hold 10, 20 and 30; record 4 has no number, to show how a missing value
        // compares.
        if (n != 4) record->SetItem(number, HValue(static_cast<int32_t>(n * 10)));
        record->SetItem(text, HValue(n % 2 ? "odd" : "even"));
    });
    // The field goes after the records are made, so the searches below name an ID that no longer
    // leads to a field.
    ASSERT_EQ(1, Collection(Inner()->GetObject("Fields"))->RemoveByOID(gone));
    HObject* only = NewSearch();
    FieldEntry(only, gone, "x", "CO");
    // An entry whose field is gone counts as false and is not skipped: alone it matches nothing,
    // and under OR it leaves the decision to the other entry.
    EXPECT_EQ((std::vector<uint32_t>{}), Stored(only, 4));
    HObject* either = NewSearch(1);
    FieldEntry(either, gone, "x", "CO");
    FieldEntry(either, text, "odd", "EQ");
    EXPECT_EQ((std::vector<uint32_t>{1, 3}), Stored(either, 4));
    // Text that is not a number differs from all values, so "abc" with NE takes all four records
    // and the other operators none. A missing number also counts as different: "20" with NE gives
    // 1 and 3 and also 4. It has no rank, though, so "-5" with GR leaves record 4 out. An empty
    // text with EQ finds just the missing value.
    struct Case {
        const char* text;
        const char* op;
        std::vector<uint32_t> want;
    } cases[] = {
        {"abc", "NE", {1, 2, 3, 4}}, {"abc", "EQ", {}},  {"abc", "GR", {}},
        {"abc", "LT", {}},           {"20", "GE", {2, 3}}, {"20", "NE", {1, 3, 4}},
        {"", "EQ", {4}},             {"-5", "GR", {1, 2, 3}},
    };
    for (const Case& c : cases) {
        HObject* search = NewSearch();
        FieldEntry(search, number, c.text, c.op);
        EXPECT_EQ(c.want, Stored(search, 4)) << c.text << " " << c.op;
    }
    // Without "Conditions", or with an empty list: no search at all.
    EXPECT_EQ(nullptr, Factory().CreateFromStored(did_, Detached(), false));
    EXPECT_EQ(nullptr, Factory().CreateFromStored(did_, NewSearch(), false));
    // The second group joins the first under an AND.
    HObject* two = NewSearch(1);
    // Number >= 10 gives 1, 2 and 3, and "even" gives 2 and 4. The AND of the groups leaves 2; if
    // the OR flag reached across groups, all four would match.
    FieldEntry(two, number, "10", "GE");
    AddEntry(two, [&](HObject* e) {
        e->SetDWord("FID", text);
        e->SetString("Text", "even");
        e->SetString("Expr", "EQ");
    }, "Conditions2");
    EXPECT_EQ((std::vector<uint32_t>{2}), Stored(two, 4));
}

TEST_F(FactoryTest, DatesKeywordsAndDaySpans) {
    const uint32_t date = AddField("Date", false);
    const uint32_t stamp = AddField("DateTime", false);
    SetRequestDate(2024, 3, 20);
    MakeRecords(1, 10, [&](uint32_t n, HDBRecord* record) {
        HDate day(2024, 3, 20);
        for (uint32_t i = 0; i < n; ++i) day.PrevDay();  // 3/19 .. 3/10
        record->SetItem(date, HValue(day));
        // The record number is the hour: record 3 is stamped 3:30:15. The seconds matter to the
        // rows that search with and without them.
        record->SetItem(stamp, HValue(HDateTime(2024, 4, 1, static_cast<int32_t>(n), 30, 15)));
    });
    // All keywords count from 3/20. Seven days before is 3/13, the day of record 7, so AE takes 1
    // to 7. A span of -4 before runs forward to 3/24, and BE takes all. The span of 2147483647
    // days leads to no usable date. A date alone against a date and time covers the whole day,
    // "3:30" covers the whole minute, and 3:30:16 with BE still includes 3:30:15. "nonsense"
    // matches nothing even with NE, unlike a bad number.
    struct Case {
        uint32_t fid;
        const char* text;
        const char* op;
        int32_t span;
        const char* spanCode;
        std::vector<uint32_t> want;
    } cases[] = {
        {date, "Yesterday", "EQ", 0, "", {1}},
        {date, "today", "EQ", 0, "", {}},
        {date, "ThisWeek", "EQ", 0, "", {1, 2, 3}},  // Sunday 3/17 to Saturday 3/23
        {date, "DaySpan", "AE", 7, "DB", {1, 2, 3, 4, 5, 6, 7}},
        {date, "DaySpan", "BE", -4, "DB", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {date, "DaySpan", "EQ", 2147483647, "DA", {999999}},
        {date, "Day", "EQ", 0, "", {}},
        {date, "2024/3/15", "AE", 0, "", {1, 2, 3, 4, 5}},
        {date, "nonsense", "NE", 0, "", {}},
        {stamp, "2024/4/1", "EQ", 0, "", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {stamp, "2024/4/1 3:30", "EQ", 0, "", {3}},
        {stamp, "2024/4/1 3:30:16", "BE", 0, "", {1, 2, 3}},
        {stamp, "LastMonth", "EQ", 0, "", {}},
        {stamp, "NextMonth", "EQ", 0, "", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    };
    for (const Case& c : cases) {
        HObject* search = NewSearch();
        AddEntry(search, [&](HObject* e) {
            e->SetDWord("FID", c.fid);
            e->SetString("Text", c.text);
            e->SetString("Expr", c.op);
            // The span fields are written for all rows; those that don't use the DaySpan keyword
            // carry 0 and an empty code.
            e->SetInt("DaySpanValue", c.span);
            e->SetString("DaySpanExpr", c.spanCode);
        });
        std::vector<uint32_t> got = Stored(search, 10);
        // An entry without a condition stands as a false condition.
        if (c.want == std::vector<uint32_t>{999999}) {
            // The table's 999999 marks a row whose entry yields no condition. Stored must still
            // return an empty list here: a null root would put 999999 into got and fail this
            // check.
            EXPECT_TRUE(got.empty()) << c.text;
        } else {
            EXPECT_EQ(c.want, got) << c.text << " " << c.op;
        }
    }
}

TEST_F(FactoryTest, RecordInformationCommentsAndBadEntries) {
    const uint32_t text = AddField("String", false);
    MakeRecords(1, 3, [&](uint32_t n, HDBRecord* record) {
        record->SetString("Creater", n == 1 ? "Taro" : "Hanako");
        record->SetItem(text, HValue("v"));
    });
    SignIn(0);
    // The comment goes in while comments are still disabled; the checks further down find it once
    // they are enabled.
    GetOrCreateRecordComments(RecordNumber(2))->AddComment(1, "hello");
    // The field is passed as an HValue because it may be a name, a number or nothing at all, and
    // each is read differently.
    auto entry = [&](const HValue& fid, const char* value, const char* op, bool login = false) {
        HObject* search = NewSearch();
        AddEntry(search, [&](HObject* e) {
            e->SetValue("FID", fid);
            e->SetString("Text", value);
            e->SetString("Expr", op);
            if (login) e->SetInt("Login", 1);
        });
        return search;
    };
    EXPECT_EQ((std::vector<uint32_t>{2}), Stored(entry(HValue("RNumber"), "2", "EQ"), 3));
    // Neither the name of the information nor the text depends on case: "creator" finds "Creater",
    // and "hana" begins "Hanako".
    EXPECT_EQ((std::vector<uint32_t>{2, 3}), Stored(entry(HValue("creator"), "hana", "ST"), 3));
    // With "Login" set, the user signed in takes the place of the empty text. User 0 finds record
    // 1, the one created by Taro.
    EXPECT_EQ((std::vector<uint32_t>{1}), Stored(entry(HValue("Creater"), "", "EQ", true), 3));
    // NE is chosen on purpose: if these names were looked up, a missing or different value would
    // match all the records. The empty result shows that the entries became false conditions.
    EXPECT_EQ((std::vector<uint32_t>{}), Stored(entry(HValue("_Password"), "x", "NE"), 3));
    EXPECT_EQ((std::vector<uint32_t>{}), Stored(entry(HValue("Name"), "x", "NE"), 3));
    // Comments count only while they are enabled.
    ASSERT_FALSE(AreRecordCommentsEnabled(Inner()));
    // Records 1 and 3 have no comment, so an empty-comment search would find them if comments were
    // read while disabled.
    EXPECT_EQ((std::vector<uint32_t>{}), Stored(entry(HValue("RComment"), "", "EQ"), 3));
    ToggleRecordComments(did_);
    ASSERT_TRUE(AreRecordCommentsEnabled(Inner()));
    EXPECT_EQ((std::vector<uint32_t>{1, 3}), Stored(entry(HValue("rcomment"), "", "EQ"), 3));
    EXPECT_EQ((std::vector<uint32_t>{2}), Stored(entry(HValue("RComment"), "ell", "CO"), 3));
    // A field of another database, a search that is not a list.
    const uint32_t other = NewDatabase("Other");
    // The other database's inner is fetched by its own ID; Field(), in the loop below, looks in
    // the database under test.
    HObject* otherInner = HDBDatabase::GetInner(other, 0);
    HObject* fields = GetOrCreateChild(otherInner, "Fields", HTYPE_COLLECTION, "DBFields");
    HObject* foreign = nullptr;
    // Object IDs count per file: the foreign field's ID must not name a
    // field here.
    while (foreign == nullptr || Field(foreign->GetOID()) != nullptr) {
        foreign = NewObjectOfClass("DBField", otherInner);
        ASSERT_EQ(1, Collection(fields)->Add(foreign));
        foreign->SetString("Type", "String");
        otherInner = HDBDatabase::GetInner(other, 0);
    }
    HObject* search = NewSearch();
    // The ID is valid in the other database only, so here it must act like a deleted field and
    // match nothing.
    FieldEntry(search, foreign->GetOID(), "v", "EQ");
    EXPECT_EQ((std::vector<uint32_t>{}), Stored(search, 3));
    HObject* wrong = Detached();
    // A single object under the name "Conditions" is treated like a missing list: no condition is
    // built, and null comes back.
    GetOrCreateChild(wrong, "Conditions", HTYPE_TARGET, "Object");
    EXPECT_EQ(nullptr, Factory().CreateFromStored(did_, wrong, false));
    // An entry without a field searches every field.
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), Stored(entry(HValue(), "v", "EQ"), 3));
    // A field of 0 searches all fields like an empty one. No field holds "hello", so record 2 is
    // found by its comment, which counts since comments were enabled above.
    EXPECT_EQ((std::vector<uint32_t>{2}), Stored(entry(HValue(0), "hello", "CO"), 3));
}

TEST_F(FactoryTest, RightsFlagHidesDeniedFields) {
    const uint32_t open = AddField("String", false);
    const uint32_t secret = AddField("String", false);
    MakeRecords(1, 2, [&](uint32_t n, HDBRecord* record) {
        record->SetItem(open, HValue(n == 1 ? "plain" : "other"));
        record->SetItem(secret, HValue("hidden word"));
    });
    // Takes the field away from everyone, so user 0, signed in next, cannot read it. The ASSERT
    // checks this first, as the results below would mean nothing if the field were readable.
    SetDBFieldAccessRight(did_, secret, HValue("All"), false, false);
    SignIn(0);
    ASSERT_FALSE(Field(secret)->CanRead());
    HObject* search = NewSearch();
    FieldEntry(search, secret, "hidden", "CO");
    // Without the rights flag the search reads denied fields too. With it the same entry becomes
    // false, so a user cannot learn from the hits what a hidden field contains.
    EXPECT_EQ((std::vector<uint32_t>{1, 2}), Stored(search, 2, false));
    EXPECT_EQ((std::vector<uint32_t>{}), Stored(search, 2, true));
    // An empty list and not the 999999 of a null root: a quick search is still built, but it
    // leaves the denied field out.
    EXPECT_EQ((std::vector<uint32_t>{}),
              Matching(Factory().CreateQuickSearch(did_, "hidden", true), 2));
    EXPECT_EQ((std::vector<uint32_t>{1, 2}),
              Matching(Factory().CreateQuickSearch(did_, "hidden", false), 2));
}

TEST_F(FactoryTest, QuickSearchesByWhatTheTextReadsAs) {
    const uint32_t number = AddField("Number", false);
    const uint32_t span = AddField("TimeSpan", false);
    const uint32_t text = AddField("Text", false);
    const uint32_t date = AddField("Date", false);
    const uint32_t stamp = AddField("DateTime", false);
    const uint32_t flag = AddField("Boolean", false);
    // Keeps the request day apart from 2024/4/1, the day searched for below.
    SetRequestDate(2024, 5, 1);
    MakeRecords(1, 14, [&](uint32_t n, HDBRecord* record) {
        // All 14 records have the flag set, so a quick search that read "on" as a boolean would
        // return all of them.
        record->SetItem(flag, HValue(1));
        switch (n) {
            case 1: record->SetItem(number, HValue(12)); break;
            case 2: record->SetItem(span, HValue(12)); break;
            case 3: record->SetItem(text, HValue("room 112 foo")); break;
            case 4: record->SetItem(date, HValue(HDate(2024, 4, 1))); break;
            case 5: record->SetItem(stamp, HValue(HDateTime(2024, 4, 1, 23, 59, 0))); break;
            case 6: record->SetTimeStamp("MTime", HDateTime(2024, 4, 1, 8, 0, 0).GetTimeT()); break;
            case 7: record->SetItem(number, HValue(2024)); break;
            case 8: record->SetItem(text, HValue("bar and foo")); break;
            case 9: record->SetItem(text, HValue("bar")); break;
            default: break;
        }
    });
    // "12" is looked for as a number and as text: 1 by its number, 2 by its time span, 3 by the
    // "112" inside its text, and 12 by its own record number.
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 12}), Quick("12", 14));
    // As a day it finds a date, a date and time as late as 23:59, and the modification time of
    // record 6. The number 2024 in record 7 is no match.
    EXPECT_EQ((std::vector<uint32_t>{4, 5, 6}), Quick("2024/4/1", 14));
    EXPECT_EQ((std::vector<uint32_t>{3, 8}), Quick("FOO", 14));
    EXPECT_EQ((std::vector<uint32_t>{}), Quick("on", 14));
    EXPECT_EQ(nullptr, Factory().CreateQuickSearch(did_, "", false));
    EXPECT_EQ(nullptr, Factory().CreateQuickSearch(did_, nullptr, false));
    HStringList words;
    words.AddTail(HString("foo"));
    words.AddTail(HString("bar"));
    // All words must be found: "foo" is in 3 and 8, "bar" in 8 and 9, which leaves 8.
    EXPECT_EQ((std::vector<uint32_t>{8}),
              Matching(Factory().CreateQuickSearchWords(did_, &words, false), 14));
    HStringList none;
    EXPECT_EQ(nullptr, Factory().CreateQuickSearchWords(did_, &none, false));
}

TEST_F(FactoryTest, ParsedOnceAtBuildAndHeldByTheFactory) {
    const uint32_t text = AddField("String", false);
    const uint32_t date = AddField("Date", false);
    MakeRecords(1, 50, [&](uint32_t n, HDBRecord* record) {
        record->SetItem(text, HValue(("t" + std::to_string(n)).c_str()));
        // The days run from 1 to 28 and start over, so the 5th falls on 4 and on 32 (32 % 28 + 1 =
        // 5).
        record->SetItem(date, HValue(HDate(2024, 1, static_cast<int32_t>(n % 28 + 1))));
    });
    HObject* search = NewSearch(1);
    FieldEntry(search, date, "2024/1/5", "EQ");
    // Neither a field nor an operator is given: all fields are searched, and the text may be any
    // part of the value, which is why t10 to t19 count.
    AddEntry(search, [](HObject* e) { e->SetString("Text", "t1"); });
    // Both counts are compared with their values from before, since the factory and its parse
    // counter are shared and need not start at 0.
    const int32_t roots = Factory().GetCount();
    const int64_t before = HDBSearchConditionFactory::GetParseCount();
    HDBSearchCondition* root = Factory().CreateFromStored(did_, search, false);
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(roots + 1, Factory().GetCount());
    const int64_t built = HDBSearchConditionFactory::GetParseCount();
    EXPECT_GT(built, before);
    int hits = 0;
    for (uint32_t r = 1; r <= 50; ++r) hits += root->Match(RecordNumber(r)) ? 1 : 0;
    // Matching 50 records must not parse again. The date and the text are read once, when the
    // conditions are built.
    EXPECT_EQ(built, HDBSearchConditionFactory::GetParseCount());
    EXPECT_EQ(13, hits);  // t1, t10-t19 and the 5th (4, 32) by date; 1 and 10-19 overlap none
    // This condition lives on the stack, so the factory must recognize that it did not make it and
    // must not delete it.
    HDBFalseSearchCondition foreign;
    Factory().DeleteCondition(&foreign);  // not the factory's: left alone
    EXPECT_EQ(roots + 1, Factory().GetCount());
    Factory().DeleteCondition(root);
    EXPECT_EQ(roots, Factory().GetCount());
}

TEST_F(FactoryTest, RowSetsSearchThroughTheFactory) {
    const uint32_t text = AddField("String", false);
    MakeRecords(1, 30, [&](uint32_t n, HDBRecord* record) {
        record->SetItem(text, HValue(n % 3 == 0 ? "apple pie" : "pear"));
    });
    // Committed before the row set is fetched, because a commit causes the records' map and its
    // row set to be loaded again.
    CommitRun();
    HDBRowSet* rowSet = &Records()->GetDBRowSet();
    rowSet->SetValue("DID", HValue(static_cast<int32_t>(did_)));
    rowSet->SetValue("SearchText", HValue("apple"));
    EXPECT_EQ(10, rowSet->GetValue("HitCount").GetInt());
    // A new text on the same row set must replace the hit count of the last one: 10 of the 30
    // records hold "apple", the other 20 "pear".
    rowSet->SetValue("SearchText", HValue("pear"));
    EXPECT_EQ(20, rowSet->GetValue("HitCount").GetInt());
}


// Random records (texts of ASCII in both cases, Shift_JIS and UTF-8
// pieces, empty texts, texts with a null byte inside, numbers, missing
// items; creator and modifier names) and random searches (quick texts,
// word lists, stored searches over each text operator, fuzzy or not, on
// fields and record information), with record comments off and on: the
// hit count, which reads unloaded records' stored bytes where every
// deciding condition can, equals the count of the loaded records the
// condition matches.
TEST_F(FactoryTest, HitCountFromStoredBytesAgreesWithLoadedRecords) {
    const uint32_t fields[] = {AddField("String", false), AddField("Text", false),
                               AddField("Select", false), AddField("Number", false),
                               AddField("URL", false)};
    // The fixed seed makes a run repeatable, so a failing round can be found again by its number
    // and term.
    std::mt19937 random(4545);
    // Pieces are joined without regard for character boundaries, so a byte at the end of one may
    // combine with the start of the next. The search has to treat such pairs alike on both paths.
    const std::vector<std::string> pieces = {
        "ab", "AB", "Ab", "x", "1", "\x83\x41", "\x82\x60", "\x82\xa0", "\xe3\x81\x82",
        "\xef\xbc\xa1", "\x81", "%"};
    auto text = [&](uint32_t most) {
        std::string made;
        // Takes 1 to most pieces, so the result is not empty; empty texts are drawn separately
        // where they are wanted.
        for (uint32_t i = 1 + random() % most; i > 0; --i) made += pieces[random() % pieces.size()];
        return made;
    };
    auto value = [&]() {
        HValue made;
        switch (random() % 6) {
            // Leaves the value unset; the loops that fill the records then store nothing, which
            // gives the missing items.
            case 0:
                break;
            case 1:
                made.SetChars("", 0);
                break;
            case 2:
                made.SetInt(static_cast<int32_t>(random() % 20));
                break;
            case 3: {
                const std::string inside = text(2) + std::string(1, '\0') + text(2);
                // Stored with its length, because as a plain C string it would end at the null
                // byte.
                made.SetChars(inside.data(), static_cast<int32_t>(inside.size()));
                break;
            }
            default:
                made.SetString(HString(text(4).c_str()));
        }
        return made;
    };
    const uint32_t kRecords = 300;
    MakeRecords(1, kRecords, [&](uint32_t, HDBRecord* record) {
        for (uint32_t fid : fields) {
            const HValue item = value();
            if (!item.IsEmpty()) record->SetItem(fid, item);
        }
        // These take any kind of value as well, numbers and texts with a null byte included, and
        // not just plausible names.
        for (const char* name : {"Creater", "Modifier"}) {
            const HValue property = value();
            if (!property.IsEmpty()) record->SetValue(name, property);
        }
    });
    CommitRun();
    const char* const kOperators[] = {"CO", "NC", "ST", "NS", "FI", "NF", "EQ", "NE"};
    for (bool comments : {false, true}) {
        // The toggle flips the setting, so it may run just once, at the start of the second pass;
        // the ASSERT checks that both passes run in the intended state.
        if (comments) ToggleRecordComments(did_);
        ASSERT_EQ(comments, AreRecordCommentsEnabled(Inner()));
        for (int round = 0; round < 40; ++round) {
            const std::string term = text(2);
            SCOPED_TRACE("round " + std::to_string(round) + " term " + term);
            // The records' map (and its row set) is loaded again after each
            // commit.
            HDBRowSet* rowSet = &Records()->GetDBRowSet();
            rowSet->SetValue("DID", HValue(static_cast<int32_t>(did_)));
            HDBSearchCondition* root = nullptr;
            HStringList words;
            // The rounds take turns between the three kinds of search. Each sets the search up
            // twice, once on the row set and once straight from the factory, so that the two
            // results can be compared.
            switch (round % 3) {
                case 0:
                    rowSet->SetValue("SearchText", HValue(term.c_str()));
                    root = Factory().CreateQuickSearch(did_, term.c_str(), false);
                    break;
                case 1: {
                    const std::string second = text(1);
                    words.AddTail(HString(term.c_str()));
                    words.AddTail(HString(second.c_str()));
                    // The row set gets one text and the factory a list. No piece contains a space,
                    // so the space added here is what divides the two words.
                    rowSet->SetValue("SearchText", HValue((term + " " + second).c_str()));
                    root = Factory().CreateQuickSearchWords(did_, &words, false);
                    break;
                }
                default: {
                    HObject* search = NewSearch(static_cast<int32_t>(random() % 2),
                                                static_cast<int32_t>(random() % 2));
                    for (int entries = 1 + static_cast<int>(random() % 3); entries > 0; --entries) {
                        const char* op = kOperators[random() % 8];
                        const std::string entryText = random() % 5 == 0 ? "" : text(2);
                        if (random() % 3 == 0) {
                            AddEntry(search, [&](HObject* e) {
                                e->SetString("FID", random() % 2 ? "Creater" : "Modifier");
                                e->SetString("Text", entryText.c_str());
                                e->SetString("Expr", op);
                            });
                        } else {
                            FieldEntry(search, fields[random() % 5], entryText.c_str(), op);
                        }
                    }
                    // The text is emptied so that the stored search alone decides the count.
                    rowSet->SetValue("SearchText", HValue(""));
                    rowSet->SetObject("SearchExpr", search);
                    root = Factory().CreateFromStored(did_, search, false);
                }
            }
            // The count has to be read before Matching, which loads the records one by one. After
            // that there would be no unloaded records left to read as stored bytes.
            const int32_t counted = rowSet->GetValue("HitCount").GetInt();
            const std::vector<uint32_t> matched = Matching(root, kRecords);
            // For a null root Matching returns its one marker, so the size would be 1. A search
            // without conditions must count 0.
            EXPECT_EQ(root == nullptr ? 0 : static_cast<int32_t>(matched.size()), counted);
            // The loaded records leave memory for the next count.
            CommitRun();
        }
    }
}

}  // namespace
