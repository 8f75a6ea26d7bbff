// Listing and searching a temporary database's records: access modes, head
// keys, list sizes, when the index answers a search, and the index path
// against the condition path over random EQ searches.

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "DBRecordSupport.h"
#include "db/HDBRecordOperations.h"
#include "db/HDBRecordSearch.h"
#include "db/HDBSearchCondition.h"
#include "db/HDBSearchConditionFactory.h"
#include "db/HDBSearchResult.h"

using namespace db_test;

namespace {

class RecordSearchTest : public RecordsFixture {
protected:
    // A stored search with one entry (and the flags given).
    HObject* Search(uint32_t fid, const char* text, const char* op = "EQ") {
        HObject* search = GetOrCreateChild(Inner(), ("S" + std::to_string(++searches_)).c_str(),
                                           HTYPE_TARGET, "Object");
        HObject* list = GetOrCreateChild(search, "Conditions", HTYPE_COLLECTION, "List");
        AddEntry(list, fid, text, op);
        return search;
    }
    HObject* AddEntry(HObject* list, uint32_t fid, const char* text, const char* op) {
        HObject* entry = NewObjectOfClass("Object", list);
        EXPECT_EQ(1, Collection(list)->Add(entry));
        entry->SetDWord("FID", fid);
        entry->SetString("Text", text);
        entry->SetString("Expr", op);
        return entry;
    }
    void Index(uint32_t fid) {
        uint32_t position = 1;
        while (RebuildFieldIndexStep(did_, fid, &position) != 0) {
        }
    }
    int searches_ = 0;
};

TEST_F(RecordSearchTest, WhenTheIndexCanAnswer) {
    const uint32_t date = AddField("Date", true);
    const uint32_t time = AddField("Time", true);
    const uint32_t text = AddField("String", true);
    const uint32_t plain = AddField("String", false);
    struct Case {
        const char* what;
        uint32_t fid;
        const char* text;
        const char* op;
        bool searchable;
    } cases[] = {
        {"literal date", date, "2024/1/2", "EQ", true},
        {"Today", date, "Today", "EQ", false},
        {"ThisMonth", date, "ThisMonth", "EQ", false},
        {"Day keyword", date, "Day", "EQ", true},
        {"time without seconds", time, "12:00", "EQ", false},
        {"text", text, "abc", "eq", true},
        {"not EQ", text, "abc", "NE", false},
        {"empty text", text, "", "EQ", false},
        {"no index", plain, "abc", "EQ", false},
        {"no such field", 99999, "abc", "EQ", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.searchable, IsIndexSearchable(Inner(), Search(c.fid, c.text, c.op))) << c.what;
    }
    Field(time)->SetInt("Second", 1);
    EXPECT_TRUE(IsIndexSearchable(Inner(), Search(time, "12:00:00")));

    HObject* fuzzy = Search(text, "abc");
    fuzzy->SetInt("Fuzzy1", 1);
    EXPECT_FALSE(IsIndexSearchable(Inner(), fuzzy));
    HObject* two = Search(text, "abc");
    AddEntry(two->GetObject("Conditions"), text, "x", "EQ");
    EXPECT_FALSE(IsIndexSearchable(Inner(), two));
    HObject* second = Search(text, "abc");
    HObject* list2 = GetOrCreateChild(second, "Conditions2", HTYPE_COLLECTION, "List");
    EXPECT_TRUE(IsIndexSearchable(Inner(), second));  // an empty group 2
    AddEntry(list2, text, "x", "EQ");
    EXPECT_FALSE(IsIndexSearchable(Inner(), second));
    EXPECT_FALSE(IsIndexSearchable(Inner(), nullptr));
}

TEST_F(RecordSearchTest, ListingsByModeOrderAndHead) {
    const uint32_t fid = AddField("String", true);
    MakeRecords(1, 40, [&](uint32_t n, HDBRecord* r) { r->SetItem(fid, HValue(std::to_string(n).c_str())); });
    Index(fid);
    GetOrCreateChild(Inner(), "CreateTimeIndex", HTYPE_MAP, "DBIndexMap");
    for (uint32_t n = 1; n <= 40; ++n) UpdateCreateTimeIndex(Inner(), RecordNumber(n), HValue(), 1);
    // The record numbers of a listing's page.
    auto page = [](HObject* rows) {
        std::vector<uint32_t> out;
        auto* list = static_cast<HCollection*>(rows->QueryType(HTYPE_COLLECTION));
        for (HIterator* it = list->GetIterator(); it->HasNext();) {
            out.push_back(it->GetNext()->GetValue("RNumber").GetDWord());
        }
        return out;
    };

    EXPECT_EQ(nullptr, SearchDBRecords(did_, "", false, 0, 0, nullptr, nullptr, 4, false, false));
    // Creation times fall with the number: the stored order (reverse) runs
    // from the oldest, so the page from record 3's "CTime" is 3, 2, 1.
    HObject* rows = SearchDBRecords(did_, "c", true, 3, 0, nullptr, nullptr, 15, false, false);
    ASSERT_NE(nullptr, rows);
    EXPECT_EQ((std::vector<uint32_t>{3, 2, 1}), page(rows));
    rows = SearchDBRecords(did_, "", true, 38, 0, nullptr, nullptr, 15, false, false);
    ASSERT_NE(nullptr, rows);
    EXPECT_EQ((std::vector<uint32_t>{38, 39, 40}), page(rows));

    // The signed-in user's list size, 1-100, else 20.
    SignIn(0);
    HObject* config = GetOrCreateChild(User(0), "Config", HTYPE_TARGET, "Object");
    for (auto [wanted, size] : {std::pair{0, 20}, {150, 20}, {30, 30}, {1, 1}}) {
        config->SetInt("ListRows", wanted);
        rows = SearchDBRecords(did_, "", true, 0, 0, nullptr, nullptr, 15, false, false);
        EXPECT_EQ(static_cast<size_t>(size), page(rows).size()) << wanted;
    }
    // Keep-iterating lets the caller walk the whole map.
    rows = SearchDBRecords(did_, "", true, 0, 0, nullptr, nullptr, 15, true, false);
    ASSERT_NE(nullptr, rows);
    size_t walked = 0;
    for (HIterator* it = Records()->GetIterator(); it->HasNext(); it->GetNext()) ++walked;
    EXPECT_EQ(40u, walked);

    // The index path: a collection placed at the head record's key.
    HObject* found = SearchDBRecords(did_, "", false, 4, 0, Search(fid, "4"), nullptr, 15, false, false);
    auto* results = dynamic_cast<HDBSearchResultCollection*>(found);
    ASSERT_NE(nullptr, results);
    EXPECT_EQ(1, results->GetCount());
    EXPECT_EQ(1, found->GetValue("HitCount").GetInt());
    EXPECT_EQ(std::vector<uint32_t>{4}, page(found));

    // A database without fields lists nothing.
    const uint32_t bare = NewDatabase("Bare");
    EXPECT_EQ(nullptr, SearchDBRecords(bare, "", false, 0, 0, nullptr, nullptr, 15, false, false));
}

TEST_F(RecordSearchTest, IndexPathAgreesWithConditionPath) {
    const uint32_t text = AddField("String", true);
    const uint32_t number = AddField("Number", true);
    const uint32_t date = AddField("Date", true);
    const char* words[] = {"a", "B", "b", "abc", "\x82\xa0", ""};
    std::mt19937 random(99);
    MakeRecords(1, 300, [&](uint32_t, HDBRecord* r) {
        r->SetItem(text, HValue(words[random() % 6]));
        HValue n;
        n.SetReal(static_cast<double>(random() % 5));
        r->SetItem(number, n);
        HValue d;
        d.SetDate(HDate(2024, 1, 1 + static_cast<int32_t>(random() % 4)));
        r->SetItem(date, d);
    });
    for (uint32_t fid : {text, number, date}) Index(fid);
    CommitRun();
    struct Query {
        uint32_t fid;
        std::string text;
    };
    std::vector<Query> queries;
    for (const char* w : {"a", "b", "abc", "\x82\xa0", "zz"}) queries.push_back({text, w});
    for (const char* n : {"0", "3", "4.0", "7"}) queries.push_back({number, n});
    for (const char* d : {"2024/1/1", "2024/01/04", "2024/1/9"}) queries.push_back({date, d});
    for (int i = 0; i < 40; ++i) {
        const Query& q = queries[random() % queries.size()];
        HObject* search = Search(q.fid, q.text.c_str());
        ASSERT_TRUE(IsIndexSearchable(Inner(), search)) << q.text;
        auto* results = dynamic_cast<HDBSearchResultCollection*>(
            SearchDBRecords(did_, "", false, 0, 0, search, nullptr, 15, false, false));
        ASSERT_NE(nullptr, results);
        std::set<uint32_t> byIndex;
        results->SetInt("Rows", 0);
        for (HIterator* it = results->GetIterator(); it->HasNext();) {
            byIndex.insert(it->GetNext()->GetValue("RNumber").GetDWord());
        }
        HDBSearchCondition* condition =
            GetDBSearchConditionFactory().CreateFromStored(did_, search, false);
        ASSERT_NE(nullptr, condition) << q.text;
        std::set<uint32_t> byCondition;
        for (uint32_t n = 1; n <= 300; ++n) {
            if (condition->Match(RecordNumber(n))) byCondition.insert(n);
        }
        GetDBSearchConditionFactory().DeleteCondition(condition);
        EXPECT_EQ(byCondition, byIndex) << q.fid << " " << q.text;
    }
}


// A listing's head record is found by its number in the "Records" map; the
// map's leaf is read from its stored record where no node of it is in
// memory. Found through the map's own Lookup instead, every head must give
// the same page: numbers present and missing, in a fresh run (leaves
// stored), with the leaves loaded, and with records added and numbers
// removed in memory.
TEST_F(RecordSearchTest, HeadRecordsFromStoredLeavesAreTheMapsOwn) {
    const uint32_t fid = AddField("String", true);
    std::mt19937 random(4950);
    MakeRecords(1, 2500, [&](uint32_t n, HDBRecord* r) {
        r->SetItem(fid, HValue(std::to_string(n % 7).c_str()));
    });
    Index(fid);
    CommitRun();
    auto page = [&](int32_t head, const char* order) {
        std::vector<uint32_t> out;
        HObject* rows = SearchDBRecords(did_, order, false, head, 0, nullptr, nullptr, 15, false,
                                        false);
        if (rows == nullptr) return out;
        rows->SetValue("Rows", HValue(3));
        auto* list = static_cast<HCollection*>(rows->QueryType(HTYPE_COLLECTION));
        for (HIterator* it = list->GetIterator(); it->HasNext();) {
            out.push_back(it->GetNext()->GetOID());
        }
        return out;
    };
    // With fresh, each look-up of a pair begins in a new run.
    auto compare = [&](const char* state, bool fresh) {
        for (int i = 0; i < 40; ++i) {
            const int32_t head = i == 0 ? 0 : i == 1 ? -3 : static_cast<int32_t>(random() % 2700);
            // Even heads list by record number, which needs no head record.
            const std::string orderText = i % 2 == 0 ? "" : std::to_string(fid);
            if (fresh) Restart();
            SetDBRecordSearchStoredHeads(true);
            const std::vector<uint32_t> stored = page(head, orderText.c_str());
            if (fresh) Restart();
            SetDBRecordSearchStoredHeads(false);
            const std::vector<uint32_t> own = page(head, orderText.c_str());
            SetDBRecordSearchStoredHeads(true);
            EXPECT_EQ(own, stored) << state << " head " << head << " order " << orderText;
        }
    };
    compare("stored", true);
    // The map's own look-ups load the leaves they pass.
    SetDBRecordSearchStoredHeads(false);
    for (int32_t n = 1; n <= 2500; n += 37) FindDBRecordInInner(Inner(), n);
    SetDBRecordSearchStoredHeads(true);
    compare("loaded", false);
    // Records added and numbers taken out of the map, uncommitted.
    CommitRun();
    MakeRecords(2501, 150, [&](uint32_t n, HDBRecord* r) {
        r->SetItem(fid, HValue(std::to_string(n % 5).c_str()));
    });
    for (int i = 0; i < 30; ++i) {
        HValue number;
        number.SetDWord(1 + random() % 2500);
        Map(Records())->RemoveKey(number);
    }
    compare("changed", false);
}

}  // namespace
