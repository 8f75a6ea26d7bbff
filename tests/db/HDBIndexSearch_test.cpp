// The index search over records of a temporary database: numbering keys,
// search keys by field type, unparsable keys, access modes and the
// creator index of a user who may read only his own records.

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "DBRecordSupport.h"
#include "db/HDBAccess.h"
#include "db/HDBHelpers.h"
#include "db/HDBIndexMap.h"
#include "db/HDBIndexSearch.h"
#include "db/HDBSearchResult.h"
#include "server/HServerException.h"

using namespace db_test;

namespace {

class IndexSearchTest : public RecordsFixture {
protected:
    // Indexes every record's value of the field.
    void Index(uint32_t fid) {
        uint32_t position = 1;
        while (RebuildFieldIndexStep(did_, fid, &position) != 0) {
        }
    }
    // A stored search with one EQ entry.
    HObject* Search(uint32_t fid, const char* text) {
        HObject* search = GetOrCreateChild(Inner(), ("S" + std::to_string(++searches_)).c_str(),
                                           HTYPE_TARGET, "Object");
        HObject* list = GetOrCreateChild(search, "Conditions", HTYPE_COLLECTION, "List");
        HObject* entry = NewObjectOfClass("Object", list);
        EXPECT_EQ(1, Collection(list)->Add(entry));
        entry->SetDWord("FID", fid);
        entry->SetString("Text", text);
        entry->SetString("Expr", "EQ");
        return search;
    }
    // The record numbers in the collection, ascending.
    static std::set<int32_t> Numbers(HDBSearchResultCollection* results) {
        std::set<int32_t> out;
        for (HIterator* it = results->GetIterator(); it->HasNext();) {
            out.insert(it->GetNext()->GetValue("RNumber").GetInt());
        }
        return out;
    }
    HDBSearchResultCollection* Find(HObject* search, int32_t access = 15, bool raw = false) {
        return GetDBIndexSearch().Search(Inner(), search, HValue(""), 1, access, raw);
    }
    int searches_ = 0;
};

TEST_F(IndexSearchTest, NumberingTextsAreSearchedAsTheirFormattedNumber) {
    const uint32_t fid = AddField("Numbering", true);
    Field(fid)->SetString("Prefix", "A-");
    Field(fid)->SetInt("ZeroSuppress", 4);
    const char* values[] = {"A-0012", "A-012", "A-0013", "12"};
    MakeRecords(1, 4, [&](uint32_t n, HDBRecord* r) { r->SetItem(fid, HValue(values[n - 1])); });
    Index(fid);
    EXPECT_EQ(std::set<int32_t>{1}, Numbers(Find(Search(fid, "12"))));
    EXPECT_EQ(std::set<int32_t>{4}, Numbers(Find(Search(fid, "12"), 15, true)));
    EXPECT_EQ(std::set<int32_t>{3}, Numbers(Find(Search(fid, "A-0013"), 15, true)));
    Field(fid)->RemoveValue("ZeroSuppress");
    EXPECT_STREQ("A-42", FormatDBNumbering(Field(fid), 42).GetText());
    Field(fid)->SetInt("ZeroSuppress", 5);
    Field(fid)->SetString("Suffix", "z");
    EXPECT_STREQ("A-00042z", FormatDBNumbering(Field(fid), 42).GetText());
    Field(fid)->SetInt("ZeroSuppress", 1000000);
    EXPECT_EQ(2u + 64u + 1u, std::string(FormatDBNumbering(Field(fid), 42).GetText()).size());
}

TEST_F(IndexSearchTest, SearchKeysByFieldType) {
    struct Case {
        int32_t type;
        const char* text;
        bool parsed;
        int32_t kind;
        const char* shown;
    } cases[] = {
        {2, "1.5", true, HValue::TYPE_REAL, nullptr},
        {13, "7", true, HValue::TYPE_REAL, nullptr},
        {8, "2024/1/2", true, HValue::TYPE_DATE, nullptr},
        {8, "Today", false, HValue::TYPE_EMPTY, nullptr},
        {9, "12:30", true, HValue::TYPE_TIME, nullptr},
        {9, "25:61:99", false, HValue::TYPE_EMPTY, nullptr},
        {10, "2024/1/2", true, HValue::TYPE_DATETIME, nullptr},
        {15, "1:00", true, HValue::TYPE_INT, "60"},
        {15, "1.5", false, HValue::TYPE_EMPTY, nullptr},
        {0, "abc", true, HValue::TYPE_STRING, "abc"},
        {14, "A-1", true, HValue::TYPE_STRING, "A-1"},
    };
    for (const Case& c : cases) {
        bool parsed = !c.parsed;
        const HValue& key = GetDBIndexSearch().MakeSearchKey(c.type, HValue(c.text), &parsed);
        EXPECT_EQ(c.parsed, parsed) << c.type << " " << c.text;
        EXPECT_EQ(c.kind, key.GetType()) << c.type << " " << c.text;
        if (c.shown != nullptr) EXPECT_STREQ(c.shown, key.GetText()) << c.text;
    }
    EXPECT_DOUBLE_EQ(1.5, GetDBIndexSearch().MakeSearchKey(2, HValue("1.5")).GetReal());
}

TEST_F(IndexSearchTest, UnparsableDatesFindNothingAndMissingPartsRaise) {
    const uint32_t fid = AddField("Date", true);
    MakeRecords(1, 3, [&](uint32_t n, HDBRecord* r) {
        if (n == 1) {
            HDate d;
            d.year = 2024;
            d.month = 3;
            d.day = 4;
            HValue v;
            v.SetDate(d);
            r->SetItem(fid, v);
        }
    });
    Index(fid);
    EXPECT_EQ(std::set<int32_t>{1}, Numbers(Find(Search(fid, "2024/3/4"))));
    EXPECT_TRUE(Numbers(Find(Search(fid, "no date"))).empty());
    EXPECT_TRUE(Numbers(Find(Search(fid, "2024/3/5"))).empty());

    HObject* empty = GetOrCreateChild(Inner(), "Empty", HTYPE_TARGET, "Object");
    EXPECT_THROW(Find(empty), HServerException);
    GetOrCreateChild(empty, "Conditions", HTYPE_COLLECTION, "List");
    EXPECT_THROW(Find(empty), HServerException);
    EXPECT_THROW(Find(Search(fid + 1000, "x")), HServerException);
    EXPECT_THROW(GetDBIndexSearch().SearchByFieldID(Inner(), fid + 1000, HValue("x"), HValue(""), 0, 15),
                 HServerException);
    // A field without an index and an unknown mode give empty collections.
    const uint32_t plain = AddField("String", false);
    EXPECT_EQ(0, GetDBIndexSearch().SearchByFieldID(Inner(), plain, HValue("x"), HValue(""), 0, 15)->GetCount());
    EXPECT_EQ(nullptr, GetDBIndexSearch().GetFieldIndex(Inner(), Field(fid), 4));
}

TEST_F(IndexSearchTest, CreatorReadFindsOnlyTheUsersOwnRecords) {
    const uint32_t fid = AddField("Number", true);
    MakeRecords(1, 9, [&](uint32_t n, HDBRecord* r) {
        const size_t user = n % 3 == 0 ? 1 : 0;
        r->SetDWord("UID", UserID(user));
        r->SetString("Creater", user == 0 ? "Taro" : "Hanako");
        HValue number;  // Number fields hold reals
        number.SetReal(n % 2);
        r->SetItem(fid, number);
    });
    Index(fid);
    CreatorRightsOn();
    CommitRun();
    RebuildCreatorIndex(did_, 0);
    CommitRun();
    SetDBAccessRight(did_, HValue("All"), false, false, false, false);
    SetDBAccessRight(did_, HValue("Creator"), true, false, false, false);
    // Only Hanako administers the database.
    HDBAccess* edit =
        GetOrCreateDBAccessChild(HDBApplication::GetDatabaseOrThrow(did_), "EditAccess");
    edit->SetItem(UserID(1), HValue(15));

    SignIn(0);  // Taro: records 1, 2, 4, 5, 7, 8
    EXPECT_EQ((std::set<int32_t>{1, 5, 7}), Numbers(Find(Search(fid, "1"), 1)));
    EXPECT_EQ((std::set<int32_t>{2, 4, 8}), Numbers(Find(Search(fid, "0"), 1)));
    EXPECT_TRUE(Numbers(Find(Search(fid, "1"), 2)).empty());  // no write right
    EXPECT_EQ((std::set<int32_t>{1, 3, 5, 7, 9}), Numbers(Find(Search(fid, "1"), 15)));
    SignIn(1);  // Hanako administers: every record
    EXPECT_EQ((std::set<int32_t>{1, 3, 5, 7, 9}), Numbers(Find(Search(fid, "1"), 1)));
    // An unreadable field finds nothing in read mode.
    SetDBFieldAccessRight(did_, fid, HValue("All"), false, false);
    EXPECT_TRUE(Numbers(Find(Search(fid, "1"), 1)).empty());
}

// The search walks the entries of its key itself; the index's row set,
// asked for the same key (Rows -1, Head the key), lists the same records:
// both give the same results in the same order, for keys whose entries
// span several leaves, in either direction and with the records loaded or
// not (each pass begins in a new run), for records stored apart and
// together. With a search set on the row set the row set answers.
TEST_F(IndexSearchTest, EntriesOfTheKeyAreThoseTheRowSetLists) {
    const uint32_t fid = AddField("String", true);
    const char* words[] = {"a", "B", "b", "abc", ""};
    std::mt19937 random(5);
    // Values at random, then in runs (records of one key stored together).
    MakeRecords(1, 700, [&](uint32_t n, HDBRecord* r) {
        r->SetItem(fid, HValue(words[n <= 350 ? random() % 5 : n / 30 % 5]));
        HValue mtime;
        mtime.SetTimeStamp(1700000000 + static_cast<int32_t>(random() % 50));
        r->SetValue("MTime", mtime);
    });
    Index(fid);
    CommitRun();
    auto oids = [](HDBSearchResultCollection* results) {
        std::vector<uint32_t> out;
        results->SetInt("Rows", 0);
        for (HIterator* it = results->GetIterator(); it->HasNext();) {
            out.push_back(it->GetNext()->GetOID());
        }
        return out;
    };
    auto listed = [&](const char* word, const HValue& order, int32_t descendingOff) {
        HObject* rowSet = Field(fid)->GetObject("Index")->GetObject("RowSet");
        rowSet->SetValue("Rows", HValue(-1));
        rowSet->SetValue("Head", HValue(word));
        std::vector<HObject*> records;
        for (HIterator* it = Collection(rowSet)->GetIterator(); it->HasNext();) {
            records.push_back(it->GetNext());
        }
        HDBSearchResultCollection* results =
            HDBSearchResultCollection::Create(Inner(), order, descendingOff);
        results->AddAll(records);
        return oids(results);
    };
    for (int pass = 0; pass < 2; ++pass) {
        for (const char* word : {"a", "b", "abc", "zz"}) {
            for (const char* order : {"", "m"}) {
                for (int32_t descendingOff : {0, 1}) {
                    const std::vector<uint32_t> found = oids(GetDBIndexSearch().SearchByFieldID(
                        Inner(), fid, HValue(word), HValue(order), descendingOff, 15));
                    EXPECT_EQ(listed(word, HValue(order), descendingOff), found)
                        << word << " " << order << " " << descendingOff;
                    if (std::string(word) == "b") {
                        EXPECT_LT(200u, found.size());
                    }
                }
            }
        }
        if (pass == 0) CommitRun();
    }
    HObject* rowSet = Field(fid)->GetObject("Index")->GetObject("RowSet");
    rowSet->SetValue("SearchText", HValue("b"));
    const std::vector<uint32_t> searched = oids(
        GetDBIndexSearch().SearchByFieldID(Inner(), fid, HValue("b"), HValue(""), 1, 15));
    EXPECT_EQ(listed("b", HValue(""), 1), searched);
}

}  // namespace
