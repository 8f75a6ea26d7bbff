// Row sets of the database application: paging of an index with duplicate
// keys against an independent reference (Python's sqlite3 with window
// functions), the cases of a search by the condition factory's conditions,
// the hit count (also answered from stored bytes), the search limit, and the
// names in any letter case.

#include "db/HDBRowSet.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "DBRecordSupport.h"
#include "db/HDBIndexMap.h"
#include "db/HDBSearchUtilities.h"
#include "odb/HStoredRecord.h"
#include "odb/HRecord.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HSearch.h"

using namespace db_test;

namespace {

// The listing of the index from Python's sqlite3: rows ordered as the index
// lists them (keys descending with the later insertion first by default,
// ascending with the earlier first when "Reverse" is cleared), and for a
// page of R rows at every head the rows' object IDs, Prev/PID (R rows
// back, or the first row; none at the first row), Next/NID (R rows on) and
// Last/LID (the head of the last page, none on the last page). Keys of an
// index row set are record numbers.
constexpr const char* kPagingOracle = R"PY(
import sqlite3, sys
rows_per_page, reverse = int(sys.argv[2]), int(sys.argv[3])
db = sqlite3.connect(':memory:')
db.execute('create table t(key integer, seq integer, rn integer, oid integer)')
for line in open(sys.argv[1]):
    db.execute('insert into t values (?, ?, ?, ?)', [int(x) for x in line.split()])
order = 'key desc, seq desc' if reverse else 'key asc, seq asc'
listing = db.execute(
    'select rn, oid, lag(rn, ?) over w, lag(oid, ?) over w, lead(rn, ?) over w, '
    'lead(oid, ?) over w, row_number() over w - 1 from t window w as (order by %s)' % order,
    [rows_per_page] * 4).fetchall()
n = len(listing)
def show(v): return '-' if v is None else str(v)
for rn, oid, prn, poid, nrn, noid, i in listing:
    if i == 0:
        prn = poid = None
    elif prn is None:
        prn, poid = listing[0][0], listing[0][1]
    page = [str(r[1]) for r in listing[i:i + rows_per_page]]
    lrn = loid = None
    if nrn is not None and n >= rows_per_page:
        lrn, loid = listing[n - rows_per_page][0], listing[n - rows_per_page][1]
    print(','.join(page), show(prn), show(poid), show(nrn), show(noid), show(lrn), show(loid))
)PY";

class RowSetTest : public RecordsFixture {
protected:
    void TearDown() override {
        GetDBConditionServices() = HDBConditionServices();
        RecordsFixture::TearDown();
    }
    // Records 1..count with the number field n % modulo in an index.
    HDBIndexMap* MakeIndex(uint32_t count, int32_t modulo) {
        fid_ = AddField("Number", true);
        MakeRecords(1, count, [&](uint32_t n, HDBRecord* record) {
            record->SetItem(fid_, HValue(static_cast<int32_t>(n % modulo)));
        });
        CommitRun();
        RebuildFieldIndex(did_, Field(fid_));
        CommitRun();
        return Index();
    }
    HDBIndexMap* Index() { return dynamic_cast<HDBIndexMap*>(Field(fid_)->GetObject("Index")); }
    static std::vector<uint32_t> Rows(HObject* rowSet) {
        std::vector<uint32_t> oids;
        auto* rows = static_cast<HCollection*>(rowSet->QueryType(HTYPE_COLLECTION));
        for (HIterator* it = rows->GetIterator(); it->HasNext();) {
            oids.push_back(it->GetNext()->GetOID());
        }
        return oids;
    }
    static std::string Shown(const HValue& value) {
        return value.IsEmpty() ? "-" : std::to_string(value.GetInt());
    }
    // Matches records whose number is a multiple of `every`.
    void MatchEvery(uint32_t every) {
        GetDBConditionServices().build = [every](uint32_t, int32_t, const HStringList*, HObject*,
                                                 const char*) -> HDBRowSetCondition* {
            struct Every : HDBRowSetCondition {
                uint32_t every;
                bool Match(HObject* record) override {
                    return record->GetValue("RNumber").GetDWord() % every == 0;
                }
            };
            auto* condition = new Every();
            condition->every = every;
            return condition;
        };
    }
    uint32_t fid_ = 0;
};

TEST_F(RowSetTest, IndexPagingAgainstReference) {
    REQUIRE_COMPONENT(test_components::PythonHas("sqlite3"), "python3 with sqlite3");
    HDBIndexMap* index = MakeIndex(1237, 97);
    // The insertion order of equal keys is the rebuild's: by record number.
    const std::string listPath = root_ + "paging_rows.txt";
    {
        FILE* out = std::fopen(listPath.c_str(), "w");
        ASSERT_NE(nullptr, out);
        for (uint32_t n = 1; n <= 1237; ++n) {
            std::fprintf(out, "%u %u %u %u\n", n % 97, n, n, RecordNumber(n)->GetOID());
        }
        std::fclose(out);
    }
    const std::string script = root_ + "paging_oracle.py";
    {
        FILE* out = std::fopen(script.c_str(), "w");
        ASSERT_NE(nullptr, out);
        std::fputs(kPagingOracle, out);
        std::fclose(out);
    }
    index = Index();
    HObject* rowSet = index->GetObject("RowSet");
    ASSERT_NE(nullptr, dynamic_cast<HDBIndexRowSet*>(rowSet));
    for (int32_t reverse : {1, 0}) {
        for (int32_t pageSize : {1, 20, 100}) {
            std::istringstream expected(test_components::CommandOutput(
                "python3 '" + script + "' '" + listPath + "' " + std::to_string(pageSize) + " " +
                std::to_string(reverse)));
            index->SetValue("Reverse", HValue(reverse));
            std::string line;
            int32_t heads = 0;
            while (std::getline(expected, line)) {
                std::istringstream words(line);
                std::string page, prev, pid, next, nid, last, lid;
                words >> page >> prev >> pid >> next >> nid >> last >> lid;
                const uint32_t headOID = static_cast<uint32_t>(std::stoul(page.substr(0, page.find(','))));
                HDBRecord* head = AsDBRecord(
                    static_cast<HPersist*>(index->QueryType(HTYPE_PERSIST))->GetDatabase()->Load(headOID));
                ASSERT_NE(nullptr, head);
                rowSet->SetValue("Rows", HValue(pageSize));
                rowSet->SetValue("Head", head->GetItem(fid_));
                rowSet->SetValue("HID", HValue(static_cast<int32_t>(headOID)));
                std::string got;
                for (uint32_t oid : Rows(rowSet)) got += (got.empty() ? "" : ",") + std::to_string(oid);
                ASSERT_EQ(page, got) << "rows at " << headOID << " size " << pageSize << " reverse " << reverse;
                ASSERT_EQ(prev, Shown(rowSet->GetValue("Prev"))) << headOID;
                ASSERT_EQ(pid, Shown(rowSet->GetValue("PID"))) << headOID;
                ASSERT_EQ(next, Shown(rowSet->GetValue("Next"))) << headOID;
                ASSERT_EQ(nid, Shown(rowSet->GetValue("NID"))) << headOID;
                ASSERT_EQ(last, Shown(rowSet->GetValue("Last"))) << headOID;
                ASSERT_EQ(lid, Shown(rowSet->GetValue("LID"))) << headOID;
                if (pageSize == 20) {
                    // The names asked for first, before the rows, and the
                    // last page before the next one.
                    rowSet->SetValue("Head", head->GetItem(fid_));
                    ASSERT_EQ(lid, Shown(rowSet->GetValue("LID"))) << headOID;
                    ASSERT_EQ(last, Shown(rowSet->GetValue("Last"))) << headOID;
                    ASSERT_EQ(nid, Shown(rowSet->GetValue("NID"))) << headOID;
                    ASSERT_EQ(next, Shown(rowSet->GetValue("Next"))) << headOID;
                    ASSERT_EQ(prev, Shown(rowSet->GetValue("Prev"))) << headOID;
                    ASSERT_EQ(pid, Shown(rowSet->GetValue("PID"))) << headOID;
                    rowSet->SetValue("HID", HValue(static_cast<int32_t>(headOID)));
                    ASSERT_EQ(next, Shown(rowSet->GetValue("Next"))) << headOID;
                    ASSERT_EQ(prev, Shown(rowSet->GetValue("Prev"))) << headOID;
                }
                ++heads;
            }
            EXPECT_EQ(1237, heads);
        }
    }
}

TEST_F(RowSetTest, PagingCasesOfTheIndexRowSet) {
    HDBIndexMap* index = MakeIndex(200, 10);
    HObject* rowSet = index->GetObject("RowSet");
    // "Rows" 0 without a search lists nothing.
    rowSet->SetValue("ROWS", HValue(0));
    EXPECT_TRUE(Rows(rowSet).empty());
    // "Rows" -1 lists the entries of the key "Head"; an empty one nothing.
    rowSet->SetValue("rows", HValue(-1));
    rowSet->SetValue("Head", HValue(3));
    const std::vector<uint32_t> three = Rows(rowSet);
    ASSERT_EQ(20u, three.size());
    for (uint32_t oid : three) {
        EXPECT_EQ(3, static_cast<HRecord*>(index->GetDatabase()->Load(oid)->QueryType(HTYPE_RECORD))
                         ->GetItem(fid_).GetInt());
    }
    rowSet->SetValue("Head", HValue());
    EXPECT_TRUE(Rows(rowSet).empty());
    // First page: no "Prev"; keys are record numbers.
    rowSet->SetValue("Rows", HValue(20));
    rowSet->SetValue("Head", HValue());
    ASSERT_EQ(20u, Rows(rowSet).size());
    EXPECT_TRUE(rowSet->GetValue("Prev").IsEmpty());
    EXPECT_FALSE(rowSet->GetValue("Next").IsEmpty());
    const HValue next(rowSet->GetValue("Next"));
    EXPECT_EQ(HValue::TYPE_INT, next.GetType());
    // The last page: no "Next", no "Last".
    rowSet->SetValue("Head", HValue(0));
    rowSet->SetValue("HID", HValue(static_cast<int32_t>(RecordNumber(30)->GetOID())));
    Rows(rowSet);
    EXPECT_TRUE(rowSet->GetValue("Next").IsEmpty());
    EXPECT_TRUE(rowSet->GetValue("Last").IsEmpty());
    // A head beyond the end: an empty page whose "Prev" names the head of
    // the last page.
    rowSet->SetValue("Head", HValue(-5));
    rowSet->SetValue("HID", HValue());
    EXPECT_TRUE(Rows(rowSet).empty());
    EXPECT_FALSE(rowSet->GetValue("Prev").IsEmpty());
    // Heads of another kind compare by kind and never crash or loop.
    for (const HValue& head : {HValue("text"), HValue(2.5), HValue(""), HValue(-1)}) {
        rowSet->SetValue("Head", head);
        EXPECT_LE(Rows(rowSet).size(), 20u);
        rowSet->GetValue("Last");
        rowSet->GetValue("Prev");
    }
    // "Seek" 1: an empty head seeks the entries of an empty key.
    rowSet->SetValue("Seek", HValue(1));
    EXPECT_EQ(0, index->GetEmptyKeyFlag());
    rowSet->SetValue("Seek", HValue(0));
    EXPECT_EQ(1, index->GetEmptyKeyFlag());
}

TEST_F(RowSetTest, SearchesHitCountAndLimit) {
    MakeRecords(1, 200, nullptr);
    CommitRun();
    HDBRowSet* rowSet = &Records()->GetDBRowSet();
    // Without the condition factory no record matches.
    rowSet->SetValue("SearchText", HValue("x"));
    EXPECT_EQ(0, rowSet->GetValue("HitCount").GetInt());
    MatchEvery(4);
    rowSet->SetValue("SearchText", HValue("y"));
    EXPECT_EQ(50, rowSet->GetValue("HitCount").GetInt());
    // "Rows" 0 with a search lists every match.
    rowSet->SetValue("Rows", HValue(0));
    EXPECT_EQ(50u, Rows(rowSet).size());
    EXPECT_EQ(1, rowSet->GetValue("Initialized").GetInt());
    // Read after the rows, the hit count is 0.
    EXPECT_EQ(0, rowSet->GetValue("HitCount").GetInt());
    // At most "SearchNum" records are examined.
    rowSet->SetValue("Rows", HValue(20));
    rowSet->SetValue("SearchNum", HValue(50));
    rowSet->SetValue("Pos", HValue(0));
    EXPECT_EQ(13u, Rows(rowSet).size());  // records 200 down to 151
    EXPECT_EQ(50, rowSet->GetValue("Pos").GetInt());
    // After a reset the searched-field list is empty: nothing is searched.
    rowSet->Reset();
    EXPECT_TRUE(rowSet->GetSearchItems().HasNoFields());
    rowSet->SetValue("SearchText", HValue("y"));
    rowSet->SetValue("Rows", HValue(20));
    EXPECT_EQ(0, rowSet->GetValue("HitCount").GetInt());
    EXPECT_TRUE(Rows(rowSet).empty());
    rowSet->GetSearchItems().Add(HValue("Name"));
    rowSet->SetValue("Rows", HValue(20));
    EXPECT_EQ(50, rowSet->GetValue("HitCount").GetInt());
    EXPECT_EQ(20u, Rows(rowSet).size());
    // "Fields" is accepted and not kept; "Access" and "DID" are kept.
    EXPECT_EQ(1, rowSet->SetObject("Fields", Inner()));
    rowSet->SetInt("Access", 8);
    rowSet->SetInt("DID", static_cast<int32_t>(did_));
    EXPECT_EQ(1, rowSet->GetAccess());
    EXPECT_EQ(did_, rowSet->GetDID());
}

// The hit count decodes records that are not loaded outside the object
// cache and drops them after their test; a record loaded before (and
// changed in memory) is tested as it is in memory and stays loaded, and a
// record changed during its test keeps the change.
TEST_F(RowSetTest, HitCountTestsLoadedRecordsAsInMemory) {
    std::vector<uint32_t> oids;
    MakeRecords(1, 200, [&](uint32_t n, HDBRecord* record) {
        oids.push_back(record->GetOID());
        if (n % 50 == 0) record->SetInt("Mark", 1);
    });
    CommitRun();
    GetDBConditionServices().build = [](uint32_t, int32_t, const HStringList*, HObject*,
                                        const char*) -> HDBRowSetCondition* {
        struct Marked : HDBRowSetCondition {
            bool Match(HObject* record) override {
                if (record->GetValue("RNumber").GetDWord() == 120) record->SetInt("Seen", 1);
                return record->GetValue("Mark").GetInt() == 1;
            }
        };
        return new Marked();
    };
    HDBRecord* changed = RecordNumber(7);
    changed->SetInt("Mark", 1);
    HDBRecord* unmarked = RecordNumber(100);
    unmarked->RemoveValue("Mark");
    HDBRowSet* rowSet = &Records()->GetDBRowSet();
    rowSet->SetValue("SearchText", HValue("m"));
    // 50, 150, 200 as stored, 7 as changed in memory; 100 no more.
    EXPECT_EQ(4, rowSet->GetValue("HitCount").GetInt());
    EXPECT_EQ(changed, RecordNumber(7));
    EXPECT_EQ(1, changed->GetValue("Mark").GetInt());
    HDatabase* file = StoreOf(Inner());
    int32_t fresh = 0;
    EXPECT_EQ(changed, file->Load(oids[6], &fresh));
    EXPECT_EQ(0, fresh);
    // Record 120 was changed by its test: it stays loaded with the change.
    EXPECT_NE(nullptr, file->Load(oids[119], &fresh));
    EXPECT_EQ(0, fresh);
    // Others left memory after their test.
    fresh = 0;
    EXPECT_NE(nullptr, file->Load(oids[149], &fresh));
    EXPECT_EQ(1, fresh);
    // The count is the same a second time, and the changes are written.
    EXPECT_EQ(4, rowSet->GetValue("HitCount").GetInt());
    CommitRun();
    EXPECT_EQ(1, RecordNumber(7)->GetValue("Mark").GetInt());
    EXPECT_TRUE(RecordNumber(100)->GetValue("Mark").IsEmpty());
    EXPECT_EQ(1, RecordNumber(120)->GetValue("Seen").GetInt());
    EXPECT_TRUE(RecordNumber(121)->GetValue("Seen").IsEmpty());
}


// A free-text test of one field's item: the term occurs in the text of
// GetItem(fid). With stored on it also answers from a record's stored
// bytes, which the hit count then reads in place of the decoded record.
struct ItemTerm : HDBRowSetCondition {
    uint32_t fid = 0;
    std::string term;
    bool stored = false;
    int32_t* storedAnswers = nullptr;
    bool Match(HObject* record) override {
        auto* items = static_cast<HRecord*>(record->QueryType(HTYPE_RECORD));
        return items != nullptr &&
               std::strstr(items->GetItem(fid).GetText(), term.c_str()) != nullptr;
    }
    Stored MatchStored(HStoredRecord& record) override {
        const char* text = nullptr;
        int32_t length = 0;
        if (!stored || !ReadStoredItemText(record, fid, &text, &length)) return Stored::kUnknown;
        ++*storedAnswers;
        return std::string_view(text, static_cast<size_t>(length)).find(term) !=
                       std::string_view::npos
                   ? Stored::kYes
                   : Stored::kNo;
    }
};

// Makes the row sets' searches ItemTerms of fid, answering from stored
// bytes while *stored is on and counting those answers in *storedAnswers.
void UseItemTerms(uint32_t fid, const bool* stored, int32_t* storedAnswers) {
    GetDBConditionServices().build = [=](uint32_t, int32_t, const HStringList*, HObject*,
                                         const char* search) -> HDBRowSetCondition* {
        auto* condition = new ItemTerm();
        condition->fid = fid;
        condition->term = search;
        condition->stored = *stored;
        condition->storedAnswers = storedAnswers;
        return condition;
    };
}

// Random item values (texts of ASCII, Shift_JIS and UTF-8 pieces, empty
// texts, texts with a null byte inside, numbers, missing items, a second
// field) and random terms: the hit count read from stored bytes equals the
// count over decoded records and a model of the values' texts, with some
// records changed in memory (tested as they are there); pages are the same.
TEST_F(RowSetTest, HitCountFromStoredBytesAgreesWithDecodedRecords) {
    fid_ = AddField("String", false);
    const uint32_t other = AddField("String", false);
    std::mt19937 random(45);
    const std::vector<std::string> pieces = {
        "a", "b", "ab", "A", "\x83\x41", "\x82\xa0", "\x83\x5c", "\xe3\x81\x82", "\xe6\x97\xa5",
        "\x81", "%", "_", "9"};
    auto text = [&](uint32_t most) {
        std::string made;
        for (uint32_t i = 1 + random() % most; i > 0; --i) made += pieces[random() % pieces.size()];
        return made;
    };
    // The text each record's item gives, as GetText answers it.
    std::map<uint32_t, std::string> model;
    const uint32_t kRecords = 700;
    MakeRecords(1, kRecords, [&](uint32_t n, HDBRecord* record) {
        HValue value;
        switch (random() % 7) {
            case 0:
                break;  // no item
            case 1:
                value.SetChars("", 0);
                break;
            case 2:
                value.SetInt(static_cast<int32_t>(random() % 200));
                break;
            case 3: {
                const std::string inside = text(3) + std::string(1, '\0') + text(3);
                value.SetChars(inside.data(), static_cast<int32_t>(inside.size()));
                break;
            }
            default:
                value.SetString(HString(text(6).c_str()));
        }
        if (!value.IsEmpty()) record->SetItem(fid_, value);
        model[n] = value.IsEmpty() ? std::string() : std::string(value.GetText());
        record->SetItem(other, HValue(text(4).c_str()));
    });
    CommitRun();
    for (uint32_t n : {3u, 77u, 300u, 699u}) {
        const std::string changed = text(4);
        RecordNumber(n)->SetItem(fid_, HValue(changed.c_str()));
        model[n] = changed;
    }
    bool stored = false;
    int32_t storedAnswers = 0;
    UseItemTerms(fid_, &stored, &storedAnswers);
    // One row set counts, another lists pages (a count read after a page
    // is 0).
    HDBRowSet* rowSet = &Records()->GetDBRowSet();
    HDBRowSet paged(Records());
    for (int round = 0; round < 60; ++round) {
        const std::string term = text(2);
        SCOPED_TRACE("term " + term);
        int32_t expected = 0;
        for (const auto& entry : model) expected += entry.second.find(term) != std::string::npos;
        int32_t counts[2] = {};
        std::vector<uint32_t> pages[2];
        for (bool fromBytes : {false, true}) {
            stored = fromBytes;
            rowSet->SetValue("SearchText", HValue(term.c_str()));
            counts[fromBytes] = rowSet->GetValue("HitCount").GetInt();
            paged.SetValue("Rows", HValue(20));
            paged.SetValue("SearchText", HValue(term.c_str()));
            pages[fromBytes] = Rows(&paged);
        }
        EXPECT_EQ(expected, counts[0]);
        EXPECT_EQ(counts[0], counts[1]);
        EXPECT_EQ(pages[0], pages[1]);
    }
    // The stored bytes answered for most records (numbers and the records
    // in memory were decoded).
    EXPECT_GT(storedAnswers, 60 * static_cast<int32_t>(kRecords) / 2);
}

// A record loaded before the count (a page's row, say) is tested as it is
// in memory, or on its stored bytes while unchanged, and stays loaded; a
// record only the count read leaves memory again. The same with and
// without window reads and stored answers.
TEST_F(RowSetTest, HitCountLeavesRecordsLoadedBeforeItLoaded) {
    fid_ = AddField("String", false);
    std::vector<uint32_t> oids;
    MakeRecords(1, 300, [&](uint32_t n, HDBRecord* record) {
        oids.push_back(record->GetOID());
        record->SetItem(fid_, HValue(n % 3 == 0 ? "hit" : "miss"));
    });
    CommitRun();
    HDatabase* file = StoreOf(Inner());
    std::vector<HPersist*> loaded;
    for (uint32_t n = 10; n <= 300; n += 10) loaded.push_back(file->Load(oids[n - 1]));
    // Changed in memory, record 40 counts as it is there.
    RecordNumber(40)->SetItem(fid_, HValue("hit"));
    bool stored = false;
    int32_t storedAnswers = 0;
    UseItemTerms(fid_, &stored, &storedAnswers);
    HDBRowSet* rowSet = &Records()->GetDBRowSet();
    for (int way = 0; way < 4; ++way) {
        SCOPED_TRACE(way);
        stored = way % 2 == 1;
        HSQLiteDatabase::SetRangeReads(way < 2);
        rowSet->SetValue("SearchText", HValue("hit"));
        EXPECT_EQ(101, rowSet->GetValue("HitCount").GetInt());
        int32_t fresh = 0;
        for (size_t i = 0; i < loaded.size(); ++i) {
            EXPECT_EQ(loaded[i], file->Load(oids[10 * i + 9], &fresh)) << i;
            EXPECT_EQ(0, fresh);
        }
        HPersist* second = file->Load(oids[1], &fresh);
        EXPECT_EQ(1, fresh);
        if (second != nullptr) second->Unload();
    }
    HSQLiteDatabase::SetRangeReads(true);
    EXPECT_GT(storedAnswers, 250);
}

}  // namespace

namespace {

// With "CanDeactivate" walks unload records and nodes; the rows of a page
// that straddles leaves stay usable, also after a hit count walked the
// whole map (run under AddressSanitizer).
TEST_F(RowSetTest, PageRowsSurviveUnloadingWalks) {
    MakeRecords(1, 400, nullptr);
    CommitRun();
    HDBRecords* records = Records();
    records->SetValue("CanDeactivate", HValue(1));
    HDBRowSet* rowSet = &records->GetDBRowSet();
    rowSet->SetValue("Rows", HValue(150));
    rowSet->SetValue("Head", HValue(320));
    std::vector<uint32_t> numbers;
    auto* rows = static_cast<HCollection*>(rowSet->QueryType(HTYPE_COLLECTION));
    for (HIterator* it = rows->GetIterator(); it->HasNext();) {
        numbers.push_back(it->GetNext()->GetValue("RNumber").GetDWord());
    }
    ASSERT_EQ(150u, numbers.size());
    EXPECT_EQ(320u, numbers.front());
    EXPECT_EQ(171u, numbers.back());
    MatchEvery(2);
    HDBRowSet other(records);
    other.SetValue("SearchText", HValue("z"));
    EXPECT_EQ(200, other.GetValue("HitCount").GetInt());
    std::vector<uint32_t> again;
    for (HIterator* it = rows->GetIterator(); it->HasNext();) {
        again.push_back(it->GetNext()->GetValue("RNumber").GetDWord());
    }
    EXPECT_EQ(numbers, again);
    EXPECT_EQ(320u, rows->GetHead()->GetValue("RNumber").GetDWord());
    EXPECT_EQ(171u, rows->GetTail()->GetValue("RNumber").GetDWord());
}

}  // namespace
