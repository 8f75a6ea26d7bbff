// The index search over records of a temporary database: numbering keys,
// search keys by field type, unparsable keys, access modes and the
// creator index of a user who may read only his own records.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../odb/StoredRecordFile.h"
#include "DBRecordSupport.h"
#include "db/HDBAccess.h"
#include "db/HDBHelpers.h"
#include "db/HDBIndexMap.h"
#include "db/HDBIndexSearch.h"
#include "db/HDBRecord.h"
#include "db/HDBRecordOperations.h"
#include "db/HDBSearchResult.h"
#include "odb/HBTreeMap.h"
#include "server/HServerException.h"
#include "VESKTools/HException.h"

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
        if (c.shown != nullptr) {
            EXPECT_STREQ(c.shown, key.GetText()) << c.text;
        }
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


// The search reads the leaves it enters from their stored records where no
// node of them is in memory; walked through loaded nodes instead (the
// tree's own walk), the same searches must find the same records in the
// same order, or raise the same exception: over keys of mixed kinds (texts
// differing only in case, empty values, numbers) whose entries span
// several leaves, in both walking directions, with bisection and with list
// scans, with the leaves unloaded, loaded, changed and with entries
// removed. Each pair of searches starts from the same state.
class StoredLeafSearchTest : public IndexSearchTest {
protected:
    using Outcome = std::pair<std::vector<uint32_t>, std::string>;

    static Outcome Run(const std::function<HDBSearchResultCollection*()>& search) {
        Outcome out;
        try {
            HDBSearchResultCollection* results = search();
            results->SetInt("Rows", 0);
            for (HIterator* it = results->GetIterator(); it->HasNext();) {
                out.first.push_back(it->GetNext()->GetOID());
            }
        } catch (const HException& e) {
            char message[512] = {};
            e.GetErrorMessage(message, sizeof(message));
            out.second = std::string(typeid(e).name()) + " " + message;
        }
        return out;
    }
    // The search by stored leaves, then (after `between`) by nodes.
    void Compare(const std::function<HDBSearchResultCollection*()>& search,
                 const std::function<void()>& between, const std::string& trace) {
        SetDBIndexSearchStoredLeaves(true);
        const Outcome stored = Run(search);
        between();
        SetDBIndexSearchStoredLeaves(false);
        const Outcome nodes = Run(search);
        SetDBIndexSearchStoredLeaves(true);
        EXPECT_EQ(nodes, stored) << trace;
        ++compared_;
        if (!stored.first.empty()) ++found_;
    }
    HDBIndexMap* IndexOf(uint32_t fid) {
        return dynamic_cast<HDBIndexMap*>(Field(fid)->GetObject("Index"));
    }
    int compared_ = 0;
    int found_ = 0;
};

TEST_F(StoredLeafSearchTest, StoredLeavesFindWhatTheNodesFind) {
    const uint32_t text = AddField("String", true);
    const uint32_t number = AddField("Number", true);
    const char* words[] = {"a", "A", "b", "B", "abc", "", "zz"};
    std::mt19937 random(4917);
    auto value = [&](uint32_t field) {
        const uint32_t pick = random() % 10;
        if (pick == 9) return HValue(static_cast<int32_t>(random() % 3));  // a number
        if (field == text || pick == 8) return HValue(words[random() % 7]);
        HValue real;
        real.SetReal(static_cast<double>(random() % 4));
        return real;
    };
    MakeRecords(1, 1500, [&](uint32_t, HDBRecord* r) {
        r->SetItem(text, value(text));
        r->SetItem(number, value(number));
    });
    Index(text);
    Index(number);
    CommitRun();
    const char* textKeys[] = {"a", "b", "B", "abc", "zz", "q"};
    const char* numberKeys[] = {"0", "1", "2", "3", "9"};
    auto search = [&](uint32_t fid, const char* key) {
        return [this, fid, key] {
            return GetDBIndexSearch().SearchByFieldID(Inner(), fid, HValue(key), HValue(""), 1,
                                                      15);
        };
    };
    auto each = [&](const std::function<void(uint32_t, const char*)>& f) {
        for (const char* key : textKeys) f(text, key);
        for (const char* key : numberKeys) f(number, key);
    };
    for (const bool scans : {false, true}) {
        hbtree::SetListScans(scans);
        for (const int32_t reverse : {1, 0}) {
            auto setDirection = [&] {
                IndexOf(text)->SetValue("Reverse", HValue(reverse));
                IndexOf(number)->SetValue("Reverse", HValue(reverse));
            };
            const std::string mode =
                std::string(scans ? "scans" : "bisection") + " reverse " + std::to_string(reverse);
            // Unloaded: each search of a fresh run.
            each([&](uint32_t fid, const char* key) {
                Restart();
                setDirection();
                Compare(search(fid, key), [&] { Restart(); setDirection(); },
                        mode + " unloaded " + key);
            });
            // Loaded: the node walk has loaded the leaves of the key.
            Restart();
            setDirection();
            each([&](uint32_t fid, const char* key) {
                SetDBIndexSearchStoredLeaves(false);
                Run(search(fid, key));
                Compare(search(fid, key), [] {}, mode + " loaded " + key);
            });
            // Changed and removed entries, in memory: some leaves loaded and
            // changed, the others stored.
            Restart();
            setDirection();
            for (int step = 0; step < 60; ++step) {
                const uint32_t fid = step % 2 == 0 ? text : number;
                HDBRecord* record =
                    AsDBRecord(FindDBRecordInInner(Inner(), static_cast<int32_t>(1 + random() % 1500)));
                ASSERT_NE(nullptr, record);
                const HValue old(record->GetItem(fid));
                if (step % 5 == 4) {
                    IndexOf(fid)->RemoveEntry(old, record->GetOID());
                } else {
                    IndexOf(fid)->ChangeKey(old, record->GetOID(), value(fid));
                }
            }
            each([&](uint32_t fid, const char* key) {
                Compare(search(fid, key), [] {}, mode + " changed " + key);
            });
        }
    }
    hbtree::SetListScans(false);
    EXPECT_GT(found_, compared_ / 2);
}

// A leaf record damaged in place (between two runs): the search that
// enters it raises what the node walk raises, or both find the same.
TEST_F(StoredLeafSearchTest, DamagedLeafFailsAsItsLoadFails) {
    const uint32_t fid = AddField("String", true);
    std::mt19937 random(49);
    MakeRecords(1, 1200, [&](uint32_t n, HDBRecord* r) {
        r->SetItem(fid, HValue(("k" + std::to_string(n % 40 + random() % 3)).c_str()));
    });
    Index(fid);
    CommitRun();
    // The leaves below the root, and the key each begins with.
    std::vector<std::pair<uint32_t, std::string>> leaves;
    {
        HDBIndexMap* map = IndexOf(fid);
        ASSERT_TRUE(map->LoadRoot());
        HBTreeNode<HDBIndexItem>* root = map->GetRoot();
        ASSERT_EQ(1, root->GetLevel());
        const HPtrList& list = root->GetItemList();
        for (HPosition pos = list.GetHeadPosition(); pos != nullptr;) {
            auto* item = static_cast<HDBIndexItem*>(list.GetNext(pos));
            leaves.emplace_back(item->oid, item->key.GetText());
        }
    }
    ASSERT_GE(leaves.size(), 8u);
    const std::string file = DatabaseFile(did_);
    auto put = [](std::vector<uint8_t>& r, size_t at, int32_t word) {
        std::memcpy(r.data() + at, &word, 4);
    };
    // The item data begins at `at` (the count), the first item's text
    // length at at + 12.
    struct Damage {
        const char* name;
        std::function<void(std::vector<uint8_t>&, size_t)> apply;
    };
    const Damage damages[] = {
        {"cut in the items", [](std::vector<uint8_t>& r, size_t at) { r.resize(at + 30); }},
        {"cut before the level", [](std::vector<uint8_t>& r, size_t at) { r.resize(std::max(at + 4, r.size() - 4)); }},
        {"count above 100", [&](std::vector<uint8_t>& r, size_t at) {
             put(r, at, 101);
             r.resize(r.size() + 8 * 200, 0);
         }},
        {"count negative", [&](std::vector<uint8_t>& r, size_t at) { put(r, at, -1); }},
        {"count past the bytes", [&](std::vector<uint8_t>& r, size_t at) { put(r, at, 90); }},
        {"level 1", [&](std::vector<uint8_t>& r, size_t) { put(r, r.size() - 4, 1); }},
        {"level out of range", [&](std::vector<uint8_t>& r, size_t) { put(r, r.size() - 4, 99); }},
        {"text length past the end", [&](std::vector<uint8_t>& r, size_t at) { put(r, at + 12, 1 << 20); }},
        {"text length negative", [&](std::vector<uint8_t>& r, size_t at) { put(r, at + 12, -5); }},
        {"unknown key kind", [&](std::vector<uint8_t>& r, size_t at) { put(r, at + 8, 77); }},
        {"number key", [&](std::vector<uint8_t>& r, size_t at) { put(r, at + 8, 1); }},
        {"first text byte NUL", [](std::vector<uint8_t>& r, size_t at) { r[at + 16] = 0; }},
        {"unregistered class", [](std::vector<uint8_t>& r, size_t) { r[12] = 'Q'; }},
        {"object ID of another", [](std::vector<uint8_t>& r, size_t) { r[4] ^= 1; }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        const auto& [leaf, firstKey] = leaves[2 + random() % (leaves.size() - 4)];
        // The run holds the file locked.
        system_->Close();
        const std::vector<uint8_t> sound = ReadStoredRecord(file, leaf);
        ASSERT_GT(sound.size(), 40u);
        int32_t nameLength = 0;
        std::memcpy(&nameLength, sound.data() + 8, 4);
        std::vector<uint8_t> damaged = sound;
        damage.apply(damaged, 12 + static_cast<size_t>(nameLength));
        put(damaged, 0, static_cast<int32_t>(damaged.size()));
        WriteStoredRecord(file, leaf, damaged);
        for (const int32_t reverse : {1, 0}) {
            for (const std::string& key : {firstKey, std::string("k20"), std::string("k")}) {
                auto start = [&] {
                    Restart();
                    IndexOf(fid)->SetValue("Reverse", HValue(reverse));
                };
                start();
                Compare([&] {
                    return GetDBIndexSearch().SearchByFieldID(Inner(), fid, HValue(key.c_str()),
                                                              HValue(""), 1, 15);
                }, start, key + " reverse " + std::to_string(reverse));
            }
        }
        system_->Close();
        WriteStoredRecord(file, leaf, sound);
        Restart();
    }
}

}  // namespace
