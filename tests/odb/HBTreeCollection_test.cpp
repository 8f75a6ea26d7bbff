/*
 * Checks the paged view (RowSet) and the search (HBTreeSearch) that read a B-tree map through its
 * script interface. A view is set up with Rows, Head and HID, collects its page when rows or
 * results are asked for, and then offers keys and IDs for the previous, next and last page. Most
 * paging tests keep a plain list of entries beside the map and compare ReadPage with ModelPage
 * over that list. The search fixture adds names to match, and its tests check which objects are
 * examined, held or unloaded.
 */
#include "odb/HBTreeCollection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "VESKTools/HVector.h"
#include "odb/HDWordMap.h"
#include "odb/HDetailedSearch.h"
#include "odb/HMemoryDatabase.h"
#include "odb/HTarget.h"

namespace {

HValue Key(uint32_t key) { return HValue(static_cast<int32_t>(key)); }

// An argument list for Invoke.
class ArgVector : public HVector, public HVectorIterator {
public:
    // Arguments are reached by index; an index out of range gives the empty value, not an error.
    int32_t GetCount() override { return static_cast<int32_t>(values.size()); }
    const HValue& GetAt(int32_t index) override {
        return index >= 0 && index < GetCount() ? values[index] : HValue::Empty;
    }
    // The vector stands in as its own iterator, which reports no items, so code that iterates over
    // it sees an empty list.
    HVectorIterator* GetIterator() override { return this; }
    bool HasNext() override { return false; }
    const HValue& GetNext() override { return HValue::Empty; }
    std::vector<HValue> values;
};

using RowSet = HBTreeCollection<HDWordItem>;

// One row as the tests see it. Keys may repeat, so the OID is what tells two entries apart.
struct Entry {
    uint32_t key;
    uint32_t oid;
    bool operator==(const Entry& other) const { return key == other.key && oid == other.oid; }
};

// What a page shows, read through the script interface.
struct Page {
    std::vector<Entry> rows;
    Entry prev{0, 0}, next{0, 0}, last{0, 0};
    bool hasPrev = false, hasNext = false, hasLast = false;
    // A link counts in the comparison when its flag is set; the values behind an unset flag are
    // ignored.
    bool operator==(const Page& o) const {
        return rows == o.rows && hasPrev == o.hasPrev && hasNext == o.hasNext &&
               hasLast == o.hasLast && (!hasPrev || prev == o.prev) &&
               (!hasNext || next == o.next) && (!hasLast || last == o.last);
    }
};

// GoogleTest uses this to print pages, so a mismatch shows as key/OID pairs instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Page& page) {
    out << "rows";
    for (const Entry& e : page.rows) out << " " << e.key << "/" << e.oid;
    if (page.hasPrev) out << " prev " << page.prev.key << "/" << page.prev.oid;
    if (page.hasNext) out << " next " << page.next.key << "/" << page.next.oid;
    if (page.hasLast) out << " last " << page.last.key << "/" << page.last.oid;
    return out;
}

// A small paging model: the entries in walking order and the paging rules
// over plain indices.
Page ModelPage(const std::vector<Entry>& walk, bool reverse, int32_t rows, bool hasHead,
               uint32_t head, uint32_t hid) {
    // Worked example: with keys 1 to 25, ten rows and head 11, p is 10. The rows are 11 to 20,
    // next is index 20 (key 21), prev is index 0 (key 1) and last is index 15 (key 16).
    Page page;
    const int32_t n = static_cast<int32_t>(walk.size());
    auto after = [&](uint32_t a, uint32_t b) { return reverse ? a < b : a > b; };
    // Tells whether the page may start at this entry. Among entries with the head's key a nonzero
    // hid accepts just its own entry; if no such entry exists, the page starts at the first key
    // after the head in walking order.
    auto fits = [&](const Entry& e) {
        if (!hasHead) return true;
        if (e.key == head) return hid == 0 || e.oid == hid;
        return after(e.key, head);
    };
    int32_t p = -1;
    for (int32_t i = 0; i < n && p < 0; ++i) {
        if (fits(walk[i])) p = i;
    }
    if (p >= 0) {
        for (int32_t i = p; i < n && i < p + rows; ++i) page.rows.push_back(walk[i]);
        if (p + rows < n) {
            page.hasNext = true;
            page.next = walk[p + rows];
        }
        if (p > 0) {
            page.hasPrev = true;
            // Stops at the first entry when less than a full page lies before: with p = 5 and ten
            // rows the previous page starts at index 0.
            page.prev = walk[std::max(p - rows, 0)];
        }
    } else if (n > 0) {
        // Head beyond the end: the last page's first row.
        page.hasPrev = true;
        page.prev = walk[std::max(n - rows, 0)];
    }
    // Last is given when a further page exists. It names the start of the final full page counted
    // from the end, which need not be a multiple of rows from the start.
    if (!page.rows.empty() && page.hasNext) {
        page.hasLast = true;
        page.last = walk[std::max(n - rows, 0)];
    }
    return page;
}

class RowSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Stores are found by path in a table that outlives the test, so the path carries the
        // test's name and a leftover store is erased first.
        m_path = std::string("mem:rowset:") +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        HMemoryDatabase::Stores().erase(m_path);
        ASSERT_EQ(db.Create(m_path.c_str(), HDatabase::kReadWrite), 1);
        NewMap();
    }
    void TearDown() override { HMemoryDatabase::Stores().erase(m_path); }

    // Hangs a fresh map under the root as "Map", the name by which Reload finds it again. The row
    // set is obtained from the map, not created by the test.
    void NewMap() {
        map = dynamic_cast<HDWordMap*>(db.CreateObject("DWordMap"));
        ASSERT_NE(map, nullptr);
        ASSERT_EQ(db.GetRoot()->SetObject("Map", map), 1);
        rowSet = static_cast<RowSet*>(map->GetObject("RowSet"));
        ASSERT_NE(rowSet, nullptr);
    }
    // Fetches map and rowSet anew, since the reload replaces the loaded objects. Settings such as
    // Reverse and the search items have to be made again afterwards.
    void Reload() {
        ASSERT_EQ(db.CommitAndReload(0), 1);
        map = dynamic_cast<HDWordMap*>(db.GetRoot()->GetObject("Map"));
        ASSERT_NE(map, nullptr);
        rowSet = static_cast<RowSet*>(map->GetRowSet());
    }

    // Enters a new member under key (Link, so keys may repeat); its name
    // is "item<key>".
    uint32_t AddEntry(uint32_t key, const std::string& name = "") {
        HTarget* object = static_cast<HTarget*>(db.CreateObject("Object"));
        object->Attach();
        object->SetValue(
            "Name", HValue(name.empty() ? ("item" + std::to_string(key)).c_str() : name.c_str()));
        object->SetValue("Number", Key(key));
        EXPECT_EQ(map->Link(Key(key), object), 1);
        // Entries are noted in the order they were linked, which WalkOrder needs to place equal
        // keys.
        entries.push_back({key, object->GetOID()});
        return object->GetOID();
    }

    std::vector<Entry> WalkOrder(bool reverse) const {
        std::vector<Entry> walk = entries;
        // The sort must be stable: the map keeps equal keys in order of entry, and so does the
        // list. Reversing the whole list afterwards also turns equal keys round, so 5/a, 5/b
        // becomes 5/b, 5/a.
        std::stable_sort(walk.begin(), walk.end(),
                         [](const Entry& a, const Entry& b) { return a.key < b.key; });
        if (reverse) std::reverse(walk.begin(), walk.end());
        return walk;
    }

    Page ReadPage(HObject* view) {
        Page page;
        // Asking for the iterator makes the view collect its page. The key of a row is taken from
        // the object's Number, so a test that moves an entry must update that value too.
        HIterator* it = static_cast<HCollection*>(view->QueryType(HTYPE_COLLECTION))->GetIterator();
        while (it->HasNext()) {
            HObject* object = it->GetNext();
            page.rows.push_back(
                {static_cast<uint32_t>(object->GetValue("Number").GetInt()), object->GetOID()});
        }
        // Reads one link. The key and the ID must be both present or both empty; a link with one
        // half missing fails the test.
        auto read = [&](const char* key, const char* id, Entry& out, bool& has) {
            HValue k = view->GetValue(key);
            HValue i = view->GetValue(id);
            has = !k.IsEmpty();
            EXPECT_EQ(has, !i.IsEmpty()) << key << " and " << id;
            if (has) out = {static_cast<uint32_t>(k.GetInt()), static_cast<uint32_t>(i.GetInt())};
        };
        read("Prev", "PID", page.prev, page.hasPrev);
        read("Next", "NID", page.next, page.hasNext);
        read("Last", "LID", page.last, page.hasLast);
        return page;
    }

    // Sets all three values, so nothing is left over from an earlier page. Setting Rows also drops
    // the page collected before.
    void SetPage(RowSet* view, int32_t rows, const HValue& head, const HValue& hid) {
        view->SetValue("Rows", HValue(rows));
        view->SetValue("Head", head);
        view->SetValue("HID", hid);
    }

    std::string m_path;
    HMemoryDatabase db;
    HDWordMap* map = nullptr;
    RowSet* rowSet = nullptr;
    std::vector<Entry> entries;
};

TEST_F(RowSetTest, EmptyMapGivesEmptyPages) {
    SetPage(rowSet, 10, HValue(), HValue());
    Page page = ReadPage(rowSet);
    EXPECT_TRUE(page.rows.empty());
    EXPECT_FALSE(page.hasPrev || page.hasNext || page.hasLast);
    AddEntry(1);
    // The same row set must show an emptied map as empty, not just a map that never had entries.
    map->RemoveAll();
    SetPage(rowSet, 10, HValue(), HValue());
    EXPECT_EQ(rowSet->GetCount(), 0);
    EXPECT_TRUE(rowSet->GetValue("Next").IsEmpty());
}

// 25 items numbered in the walking direction (keys 1..25, Reverse 0).
TEST_F(RowSetTest, TwentyFiveItemsInPagesOfTen) {
    // A new map walks from the highest key down, so ascending order has to be asked for, and asked
    // for again after the reload.
    map->SetValue("Reverse", HValue(0));
    // One slot more than there are items, so that oid[k] belongs to key k.
    std::vector<uint32_t> oid(26);
    for (uint32_t k = 1; k <= 25; ++k) oid[k] = AddEntry(k);
    Reload();
    map->SetValue("Reverse", HValue(0));

    // The rows column holds the first and last key of the page. From item 24 the index is 23, so
    // prev is index 13, key 14. Beyond the end, prev is the last page's start, 25 - 10 = index 15,
    // key 16.
    struct Case {
        const char* what;
        bool hasHead;
        uint32_t head;
        std::vector<uint32_t> rows;
        uint32_t prev, next, last;  // 0: empty
    } cases[] = {
        {"first page", false, 0, {1, 10}, 0, 11, 16},
        {"from item 11", true, 11, {11, 20}, 1, 21, 16},
        {"from item 24", true, 24, {24, 25}, 14, 0, 0},
        {"beyond the end", true, 100, {}, 16, 0, 0},
        {"before the start", true, 0, {1, 10}, 0, 11, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Limits the index to 25, because a head of 100 has no OID. For heads outside 1 to 25 the
        // HID is cleared again below.
        SetPage(rowSet, 10, c.hasHead ? Key(c.head) : HValue(),
                c.hasHead ? HValue(static_cast<int32_t>(oid[std::min<uint32_t>(c.head, 25)]))
                          : HValue());
        if (c.head == 0 || c.head > 25) rowSet->SetValue("HID", HValue());
        Page page = ReadPage(rowSet);
        std::vector<uint32_t> keys;
        for (const Entry& e : page.rows) keys.push_back(e.key);
        std::vector<uint32_t> expected;
        if (!c.rows.empty()) {
            for (uint32_t k = c.rows[0]; k <= c.rows[1]; ++k) expected.push_back(k);
        }
        EXPECT_EQ(keys, expected);
        EXPECT_EQ(page.hasPrev ? page.prev.key : 0, c.prev);
        EXPECT_EQ(page.hasNext ? page.next.key : 0, c.next);
        EXPECT_EQ(page.hasLast ? page.last.key : 0, c.last);
        if (c.next != 0) {
            EXPECT_EQ(page.next.oid, oid[c.next]);
        }
        if (c.prev != 0) {
            EXPECT_EQ(page.prev.oid, oid[c.prev]);
        }
    }
}

// Pages of every size from every head (and HID among equal keys), in both
// directions, over a tree of several levels with repeated keys, against the
// model.
TEST_F(RowSetTest, PagesMatchTheModelInBothDirections) {
    std::mt19937 random(11);
    // 260 entries over 70 keys make repeated keys certain, and the level check below makes sure
    // that pages cross from leaf to leaf.
    for (int i = 0; i < 260; ++i) AddEntry(1 + random() % 70);
    Reload();
    ASSERT_TRUE(map->LoadRoot());
    ASSERT_GT(map->GetRoot()->GetLevel(), 0);
    for (int reverse = 0; reverse < 2; ++reverse) {
        map->SetValue("Reverse", HValue(reverse));
        std::vector<Entry> walk = WalkOrder(reverse);
        // The sizes run from a single row to 300, more than the map holds.
        for (int32_t rows : {1, 7, 10, 100, 300}) {
            std::vector<std::pair<bool, Entry>> heads = {{false, {0, 0}}};
            for (size_t i = 0; i < walk.size(); i += 9) {
                // The same entry serves twice as a head: by key alone, which starts at the first
                // of the equal keys, and with its OID, which starts at that very entry.
                heads.push_back({true, {walk[i].key, 0}});
                heads.push_back({true, walk[i]});
            }
            heads.push_back({true, {0, 0}});
            // 0 and 500 lie outside the keys 1 to 70. One is before the start and the other beyond
            // the end, and they swap roles when the direction is reversed.
            heads.push_back({true, {500, 0}});
            for (const auto& [hasHead, head] : heads) {
                SetPage(rowSet, rows, hasHead ? Key(head.key) : HValue(),
                        head.oid != 0 ? HValue(static_cast<int32_t>(head.oid)) : HValue());
                Page expected = ModelPage(walk, reverse, rows, hasHead, head.key, head.oid);
                ASSERT_EQ(ReadPage(rowSet), expected)
                    << "reverse " << reverse << " rows " << rows << " head "
                    << (hasHead ? std::to_string(head.key) : "empty") << " hid " << head.oid;
            }
        }
    }
}

// The page walks step through a leaf without descending from the root while
// the path stays put: from random starting points, in both directions, with
// and without unloading of passed nodes, and with the map's direction
// flipped under the walk, they meet the same entries and leaves, and leave
// the same path, as SeekItem followed by the root's step.
TEST_F(RowSetTest, PathWalkMeetsWhatSeekAndStepMeet) {
    std::mt19937 random(23);
    for (int i = 0; i < 9000; ++i) AddEntry(1 + random() % 3000);
    Reload();
    ASSERT_TRUE(map->LoadRoot());
    ASSERT_GT(map->GetRoot()->GetLevel(), 1);
    using Node = HBTreeNode<HDWordItem>;
    // A leaf is identified by the OID of its first item rather than by its address, because a node
    // that was unloaded between the two walks may come back elsewhere in memory.
    struct Met {
        uint32_t key, oid, leafHead;
        bool operator==(const Met& o) const {
            return key == o.key && oid == o.oid && leafHead == o.leafHead;
        }
    };
    auto met = [](HDWordItem* item, Node* leaf) {
        return Met{item->key, item->oid, leaf != nullptr ? leaf->GetHeadItem()->oid : 0};
    };
    for (int round = 0; round < 120; ++round) {
        const int reverse = static_cast<int>(random() % 2);
        const int deactivate = static_cast<int>(random() % 2);
        const bool forward = random() % 2 == 0;
        const bool seekAgainst = random() % 2 == 0;
        const bool withLeaf = random() % 2 == 0;
        // One head in eight is empty, and the keys go up to 3009, so some walks start beyond the
        // highest entry.
        const HValue head = random() % 8 == 0 ? HValue() : Key(random() % 3010);
        const int32_t limit = 1 + static_cast<int32_t>(random() % 1500);
        map->SetValue("Reverse", HValue(reverse));
        map->SetValue("CanDeactivate", HValue(deactivate));
        SCOPED_TRACE("round " + std::to_string(round));
        // Puts the path back to the head, so that both walks and the later replay begin at the
        // same place.
        auto start = [&]() {
            map->LoadRoot();
            Node* root = map->GetRoot();
            root->FindKey(head, 0);
            return root;
        };
        // Half the rounds pass SeekItem the direction opposite to the map's own setting.
        const int32_t seek = seekAgainst ? !reverse : reverse;
        std::vector<Met> old;
        Node* root = start();
        // The reference walk goes through the root for each step. The limit is tested before
        // SeekItem, so the path is not moved on after the last wanted entry.
        while (static_cast<int32_t>(old.size()) < limit && root->SeekItem(seek)) {
            Node* leaf = nullptr;
            HDWordItem* item = forward ? root->StepForward(withLeaf ? &leaf : nullptr)
                                       : root->StepBackward(withLeaf ? &leaf : nullptr);
            old.push_back(met(item, leaf));
        }
        const bool oldEnded = old.size() < static_cast<size_t>(limit);
        std::vector<Met> walked;
        root = start();
        hbtree::PathWalk<HDWordItem> walk(root, seek, forward);
        HDWordItem* item = nullptr;
        Node* leaf = nullptr;
        // The limit comes first here too: one more call of Next would move the path, and the
        // comparison of the end positions below would no longer hold.
        while (static_cast<int32_t>(walked.size()) < limit &&
               walk.Next(&item, withLeaf ? &leaf : nullptr)) {
            walked.push_back(met(item, withLeaf ? leaf : nullptr));
        }
        ASSERT_EQ(walked.size(), old.size());
        for (size_t i = 0; i < old.size(); ++i) ASSERT_TRUE(walked[i] == old[i]) << "at " << i;
        // Both end where SeekItem ends, or go on to the same entry.
        if (oldEnded) {
            EXPECT_FALSE(root->SeekItem(seek));
        } else if (root->SeekItem(seek)) {
            // The paths are compared by what comes next: a second walk is replayed from the head
            // for as many steps as were met, and its SeekItem must find the same entry.
            HDWordItem* next = root->GetCurrent();
            Node* again = start();
            for (const Met& m : old) {
                ASSERT_TRUE(again->SeekItem(seek));
                ASSERT_EQ((forward ? again->StepForward() : again->StepBackward())->oid, m.oid);
            }
            ASSERT_TRUE(again->SeekItem(seek));
            EXPECT_EQ(again->GetCurrent()->oid, next->oid);
        }
    }
    map->SetValue("CanDeactivate", HValue(0));
}

// Pages read between random additions, removals and moves of entries (and
// reloads) answer as the model of the map at that moment: rows, Prev, Next
// and Last, in both directions.
TEST_F(RowSetTest, PagesFollowAdditionsRemovalsAndMoves) {
    std::mt19937 random(5);
    for (int i = 0; i < 400; ++i) AddEntry(1 + random() % 120);
    Reload();
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The choices are adding, removing, moving and reloading. A removal round with 50 entries
        // or fewer falls through to a reload.
        const int change = static_cast<int>(random() % 4);
        if (change == 0) {
            for (int i = 0; i < 1 + static_cast<int>(random() % 30); ++i) {
                AddEntry(1 + random() % 120);
            }
        } else if (change == 1 && entries.size() > 50) {
            // The bound is drawn anew on each pass, and a run has at most 30 passes. Starting from
            // more than 50 entries, at least 21 remain, so the choice of a head below has
            // something to pick from.
            for (int i = 0; i < 1 + static_cast<int>(random() % 30); ++i) {
                const size_t at = random() % entries.size();
                ASSERT_EQ(map->RemoveEntry(Key(entries[at].key), entries[at].oid), 1);
                entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(at));
            }
        } else if (change == 2) {
            for (int i = 0; i < 1 + static_cast<int>(random() % 30); ++i) {
                // A reference into entries, so it is good only until the list is changed further
                // down.
                Entry& moved = entries[random() % entries.size()];
                const uint32_t to = 1 + random() % 120;
                if (to == moved.key) continue;
                ASSERT_EQ(map->ChangeKey(Key(moved.key), moved.oid, Key(to)), 1);
                HObject* object = map->LookupItem(Key(to), moved.oid);
                ASSERT_NE(object, nullptr);
                // ReadPage takes the key from Number, which ChangeKey does not set here, so the
                // object is brought in line with its new key.
                object->SetValue("Number", Key(to));
                // A moved entry goes after the entries of its new key.
                const Entry now{to, moved.oid};
                // The new entry was copied beforehand, because the erase shifts the elements that
                // moved refers to. Adding it at the end gives it the last place among its equal
                // keys in WalkOrder.
                entries.erase(std::find(entries.begin(), entries.end(), moved));
                entries.push_back(now);
            }
        } else {
            Reload();
        }
        const int reverse = static_cast<int>(random() % 2);
        map->SetValue("Reverse", HValue(reverse));
        map->SetValue("CanDeactivate", HValue(static_cast<int>(random() % 2)));
        const std::vector<Entry> walk = WalkOrder(reverse);
        const int32_t rows = 1 + static_cast<int32_t>(random() % 60);
        const bool hasHead = random() % 6 != 0;
        const Entry at = walk[random() % walk.size()];
        // Half the heads are an existing entry with its OID. The others are a key alone from 0 to
        // 124, which may be missing from the map or lie outside its range.
        const Entry head = random() % 2 == 0 ? at : Entry{static_cast<uint32_t>(random() % 125), 0};
        SetPage(rowSet, rows, hasHead ? Key(head.key) : HValue(),
                hasHead && head.oid != 0 ? HValue(static_cast<int32_t>(head.oid)) : HValue());
        ASSERT_EQ(ReadPage(rowSet), ModelPage(walk, reverse, rows, hasHead, head.key, head.oid))
            << "reverse " << reverse << " rows " << rows << " head " << head.key << " hid "
            << head.oid;
    }
    map->SetValue("CanDeactivate", HValue(0));
}

// A walk that unloads the nodes it passed leaves the leaves of a held page
// in memory, so the page's rows stay readable.
TEST_F(RowSetTest, HeldPagesKeepTheirLeavesThroughUnloadingWalks) {
    for (uint32_t k = 1; k <= 400; ++k) AddEntry(k);
    Reload();
    SetPage(rowSet, 10, Key(200), HValue());
    // GetCount reports what has been collected and does not collect; the iterator fetched next
    // does.
    ASSERT_EQ(rowSet->GetCount(), 0);
    HIterator* rows = rowSet->GetIterator();
    ASSERT_EQ(rowSet->GetCount(), 10);
    // A search over the same map that matches nothing loads and unloads
    // every member, and unloads every node it passed.
    map->SetValue("CanDeactivate", HValue(1));
    HBTreeSearch<HDWordItem> search(map);
    search.GetSearchItems().Add(HValue("Name"));
    search.SetValue("SearchText", HValue("nothing"));
    EXPECT_EQ(search.GetCount(), 0);
    // Pos counts the objects examined, so 400 shows that the search went through the whole map.
    EXPECT_EQ(search.GetValue("Pos").GetInt(), 400);
    std::vector<uint32_t> keys;
    while (rows->HasNext()) keys.push_back(rows->GetNext()->GetValue("Number").GetInt());
    // The map still walks downwards, its default, so the page from 200 holds 200 to 191 and the
    // next one starts at 190.
    EXPECT_EQ(keys, (std::vector<uint32_t>{200, 199, 198, 197, 196, 195, 194, 193, 192, 191}));
    // Emptying the page releases the pins: the next walk may unload them.
    rowSet->SetValue("Rows", HValue(10));
    EXPECT_EQ(rowSet->GetValue("Next").GetInt(), 190);
}

TEST_F(RowSetTest, ExactKeyLookupAndEqualKeys) {
    map->SetValue("Reverse", HValue(0));
    AddEntry(1);
    std::vector<uint32_t> fives;
    for (int i = 0; i < 5; ++i) fives.push_back(AddEntry(5));
    AddEntry(6);
    // HID chooses which of the equal keys starts the page.
    SetPage(rowSet, 2, Key(5), HValue(static_cast<int32_t>(fives[2])));
    Page page = ReadPage(rowSet);
    // The walk is 1, five 5s, 6. The page starts at the third 5, index 3, so two rows back is
    // index 1, the first 5.
    ASSERT_EQ(page.rows.size(), 2u);
    EXPECT_EQ(page.rows[0].oid, fives[2]);
    EXPECT_EQ(page.rows[1].oid, fives[3]);
    EXPECT_EQ(page.prev.oid, fives[0]);

    // Rows of -1 asks for the entries whose key equals Head, however many there are: the five 5s
    // without the 6. With no Head, as at the end of this test, it finds none.
    SetPage(rowSet, -1, Key(5), HValue());
    page = ReadPage(rowSet);
    ASSERT_EQ(page.rows.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(page.rows[i].oid, fives[i]);
    // A string value holding the digit positions the row set at 5.
    SetPage(rowSet, -1, HValue("5"), HValue());
    EXPECT_EQ(rowSet->GetCount(), 0);  // GetCount does not collect
    // ContainsOID collects the page, so the count goes from 0 to 5 after it.
    EXPECT_EQ(rowSet->ContainsOID(fives[4]), 1);
    EXPECT_EQ(rowSet->GetCount(), 5);
    EXPECT_EQ(rowSet->GetHead()->GetOID(), fives[0]);
    EXPECT_EQ(rowSet->GetTail()->GetOID(), fives[4]);
    EXPECT_EQ(rowSet->Lookup(fives[1])->GetOID(), fives[1]);
    // The entry with key 1 is in the map but not on this page, and Lookup searches the page.
    EXPECT_EQ(rowSet->Lookup(entries[0].oid), nullptr);
    SetPage(rowSet, -1, HValue(), HValue());
    EXPECT_EQ(ReadPage(rowSet).rows.size(), 0u);
}

TEST_F(RowSetTest, ScriptInterfaceNamesAndDefaults) {
    EXPECT_EQ(rowSet->QueryType(HTYPE_COLLECTION), static_cast<HCollection*>(rowSet));
    EXPECT_EQ(rowSet->QueryType(HTYPE_PERSIST), nullptr);
    EXPECT_EQ(map->GetObject("rowset"), rowSet);
    HObject* items = rowSet->GetObject("SearchItems");
    ASSERT_NE(items, nullptr);
    EXPECT_NE(items->QueryType(HTYPE_VECTOR), nullptr);
    EXPECT_EQ(rowSet->GetObject("Other"), nullptr);
    EXPECT_EQ(rowSet->SetObject("Other", map), 0);
    // Clearing the search expression counts as done even when none was set.
    EXPECT_EQ(rowSet->RemoveObject("SearchExpr"), 1);
    EXPECT_EQ(rowSet->RemoveObject("Other"), 0);
    EXPECT_TRUE(rowSet->GetValue("Unknown").IsEmpty());
    auto* collection = static_cast<HCollection*>(rowSet);
    EXPECT_EQ(collection->Add(map), 0);
    EXPECT_EQ(collection->RemoveByOID(1), 0);
    // No page has been collected and no iteration begun, so there is no row to give.
    EXPECT_THROW(rowSet->GetNext(), HInvalidArgumentException);

    for (uint32_t k = 1; k <= 12; ++k) AddEntry(k);
    rowSet->SetValue("rOwS", HValue(5));
    // Reading a link collects the page, which is why the count below is 5. The name is matched
    // without regard to case.
    EXPECT_EQ(rowSet->GetValue("NEXT").GetInt(), 7);  // Reverse: 12 .. 8, then 7
    EXPECT_EQ(rowSet->GetCount(), 5);
    // Twelve entries downwards with five rows: the last page starts at index 12 - 5 = 7, which is
    // key 5. With three rows it is index 9, key 3.
    EXPECT_EQ(rowSet->GetValue("Last").GetInt(), 5);
    rowSet->SetValue("Rows", HValue(3));
    EXPECT_EQ(rowSet->GetValue("Last").GetInt(), 3);
    rowSet->SetValue("Rows", HValue(5));
    rowSet->SetValue("HeAd", Key(3));
    EXPECT_EQ(rowSet->GetCount(), 0);
    // From key 3 at index 9, five rows back is index 4, key 8.
    EXPECT_EQ(rowSet->GetValue("prev").GetInt(), 8);
}

// Adds 60 entries in ascending order, 20 of them blue and 40 red, with Name as the field to
// search. The tests write the word in other cases too, since matching ignores case.
class RowSetSearchTest : public RowSetTest {
protected:
    void SetUp() override {
        RowSetTest::SetUp();
        map->SetValue("Reverse", HValue(0));
        // Every third entry has "blue" in its name.
        for (uint32_t k = 1; k <= 60; ++k) {
            AddEntry(k, k % 3 == 0 ? "Blue " + std::to_string(k) : "red " + std::to_string(k));
        }
        // The reload must come before the settings below, because it replaces both the map and its
        // row set.
        Reload();
        map->SetValue("Reverse", HValue(0));
        rowSet->GetSearchItems().Add(HValue("Name"));
    }
    std::vector<uint32_t> Keys(const Page& page) {
        std::vector<uint32_t> keys;
        for (const Entry& e : page.rows) keys.push_back(e.key);
        return keys;
    }
};

TEST_F(RowSetSearchTest, KeywordSearchPagesOverMatches) {
    rowSet->SetValue("Rows", HValue(4));
    rowSet->SetValue("SearchText", HValue("BLUE"));
    // Initialized is the flag that the search has run. It is empty until a page is collected, and
    // setting Head clears it again.
    EXPECT_TRUE(rowSet->GetValue("Initialized").IsEmpty());
    Page page = ReadPage(rowSet);
    EXPECT_EQ(Keys(page), (std::vector<uint32_t>{3, 6, 9, 12}));
    EXPECT_EQ(page.next.key, 15u);
    EXPECT_FALSE(page.hasPrev);
    EXPECT_EQ(page.last.key, 51u);  // the last four matches: 51 .. 60
    EXPECT_EQ(rowSet->GetValue("Initialized").GetInt(), 1);

    rowSet->SetValue("Head", Key(21));
    EXPECT_TRUE(rowSet->GetValue("Initialized").IsEmpty());
    page = ReadPage(rowSet);
    EXPECT_EQ(Keys(page), (std::vector<uint32_t>{21, 24, 27, 30}));
    EXPECT_EQ(page.prev.key, 9u);  // four matches before 21
    EXPECT_EQ(page.next.key, 33u);
    // A Head that does not match itself: the first match met backwards
    // stands for the page's first row and is passed over.
    rowSet->SetValue("Head", Key(20));
    page = ReadPage(rowSet);
    EXPECT_EQ(Keys(page), (std::vector<uint32_t>{21, 24, 27, 30}));
    // Going back from 20 the matches are 18, 15, 12, 9 and 6. 18 is passed over, and the fourth
    // after it is 6.
    EXPECT_EQ(page.prev.key, 6u);

    // Two terms must both match.
    rowSet->Reset();
    // Reset has dropped the search items, and without them there is no field to look in.
    rowSet->GetSearchItems().Add(HValue("Name"));
    rowSet->SetValue("SearchText", HValue("blue 4"));
    rowSet->SetValue("Rows", HValue(10));
    // A term may match anywhere in the name: these are the multiples of 3 up to 60 with a 4 in
    // them.
    EXPECT_EQ(Keys(ReadPage(rowSet)), (std::vector<uint32_t>{24, 42, 45, 48, 54}));
}

TEST_F(RowSetSearchTest, SearchNumLimitsTheObjectsExamined) {
    rowSet->SetValue("Rows", HValue(0));
    rowSet->SetValue("SearchNum", HValue(20));
    rowSet->SetValue("SearchText", HValue("blue"));
    // Reading Pos runs the search. Rows of 0 sets no page size, so it goes on until 20 objects
    // have been examined, and 3, 6, 9, 12, 15 and 18 match.
    EXPECT_EQ(rowSet->GetValue("Pos").GetInt(), 20);
    EXPECT_EQ(rowSet->GetCount(), 6);  // 3 .. 18
    // A search runs once per search-done flag; a later text waits.
    rowSet->SetValue("SearchText", HValue("red"));
    EXPECT_EQ(rowSet->GetCount(), 6);
    rowSet->Reset();
    EXPECT_EQ(rowSet->GetValue("Pos").GetInt(), 0);
    rowSet->GetSearchItems().Add(HValue("Name"));
    rowSet->SetValue("SearchText", HValue("red"));
    rowSet->SetValue("SearchNum", HValue(100));
    EXPECT_EQ(rowSet->GetValue("Pos").GetInt(), 60);  // fewer items than the limit
    // The 60 entries less the 20 blue ones.
    EXPECT_EQ(rowSet->GetCount(), 40);
    // A negative limit stops before the first item.
    rowSet->Reset();
    rowSet->GetSearchItems().Add(HValue("Name"));
    rowSet->SetValue("SearchNum", HValue(-1));
    rowSet->SetValue("SearchText", HValue("red"));
    EXPECT_EQ(rowSet->GetValue("Pos").GetInt(), 0);
    EXPECT_EQ(rowSet->GetCount(), 0);
}

TEST_F(RowSetSearchTest, SearchWithCanDeactivateUnloadsWhatFailed) {
    map->SetValue("CanDeactivate", HValue(1));
    rowSet->SetValue("Rows", HValue(0));
    rowSet->SetValue("SearchText", HValue("blue"));
    ASSERT_EQ(rowSet->GetCount(), 0);
    // The iterator sets the search going, after a count of 0 just before.
    EXPECT_EQ(static_cast<HCollection*>(rowSet)->GetIterator()->HasNext(), 1);
    EXPECT_EQ(rowSet->GetCount(), 20);
    int32_t fresh = 0;
    for (const Entry& e : entries) {
        // Loading now is fresh only for objects the search unloaded.
        fresh = 0;
        ASSERT_NE(db.Load(e.oid, &fresh), nullptr);
        // The red objects failed the search and were unloaded, so they load afresh. The blue ones
        // are rows of the page and are still in memory.
        EXPECT_EQ(fresh != 0, e.key % 3 != 0) << e.key;
    }
    // Rows are still readable after a walk that unloaded passed nodes.
    map->SetValue("CanIterate", HValue(1));
    HIterator* it = map->GetIterator();
    while (it->HasNext()) it->GetNext();
    Page page = ReadPage(rowSet);
    EXPECT_EQ(page.rows.size(), 20u);
}

TEST_F(RowSetSearchTest, ExampleObjectMatchesNamedFields) {
    HTarget* example = static_cast<HTarget*>(db.CreateObject("Object"));
    example->SetValue("Name", HValue("BLUE"));
    example->SetValue("Number", Key(30));
    rowSet->GetSearchItems().Add(HValue("Number"));
    rowSet->SetValue("Rows", HValue(0));
    // With SearchAND set both fields must agree with the example: 20 names are blue, but just one
    // entry has the number 30.
    rowSet->SetValue("SearchAND", HValue(1));
    ASSERT_EQ(rowSet->SetObject("SearchExpr", example), 1);
    EXPECT_EQ(Keys(ReadPage(rowSet)), (std::vector<uint32_t>{30}));

    // The example and the search items stay in force; with SearchAND off one matching field is
    // enough.
    rowSet->SetValue("SearchAND", HValue(0));
    rowSet->SetValue("Rows", HValue(0));  // clears the page and the flag
    std::vector<uint32_t> any;
    for (uint32_t k = 3; k <= 60; k += 3) any.push_back(k);
    EXPECT_EQ(Keys(ReadPage(rowSet)), any);  // 30 is blue too

    // A hidden field never matches, even when the example holds it.
    for (const Entry& e : entries) db.Load(e.oid)->SetValue("_Secret", HValue("x"));
    example->SetValue("_Secret", HValue("x"));
    rowSet->Reset();
    rowSet->GetSearchItems().Add(HValue("_Secret"));
    rowSet->SetValue("Rows", HValue(0));
    EXPECT_TRUE(ReadPage(rowSet).rows.empty());
    example->Remove();
}

TEST_F(RowSetSearchTest, StalePagesAreDroppedWhenTheMapChanges) {
    // Drops the search item from the fixture, so the row set pages over plain entries again.
    rowSet->Reset();
    rowSet->SetValue("Rows", HValue(5));
    EXPECT_EQ(ReadPage(rowSet).rows.size(), 5u);
    ASSERT_EQ(map->RemoveEntry(Key(2), entries[1].oid), 1);
    // Removing an entry from the map empties the collected page. Reading it again collects from
    // the changed map, and key 6 moves up to fill the fifth row.
    EXPECT_EQ(rowSet->GetCount(), 0);
    Page page = ReadPage(rowSet);
    EXPECT_EQ(Keys(page), (std::vector<uint32_t>{1, 3, 4, 5, 6}));
}

TEST_F(RowSetSearchTest, DetailedSearchJudgesConditions) {
    HBTreeSearch<HDWordItem> search;
    // Without a map the search gives an empty page rather than failing.
    EXPECT_EQ(ReadPage(&search).rows.size(), 0u);  // no map yet
    ASSERT_EQ(search.SetObject("Content", map), 1);
    // The search already has its map and refuses another, even the same one. After Reset it
    // accepts a map again.
    EXPECT_EQ(search.SetObject("content", map), 0);

    HDetailedSearchQuery query;
    HDetailedSearchCondition blue, big;
    ASSERT_EQ(blue.Set(HValue("Name"), HValue("blue"), HValue(1)), 1);
    // The text 045 is judged as the number 45 and not by its characters: the pages below begin at
    // 45.
    ASSERT_EQ(big.Set(HValue("Number"), HValue("045"), HValue(8)), 1);
    query.GetConditions().AddCopy(blue);
    query.GetConditions().AddCopy(big);
    search.SetValue("Rows", HValue(3));
    search.SetValue("SearchAND", HValue(1));
    ASSERT_EQ(search.SetObject("SearchExpr", &query), 1);
    EXPECT_EQ(search.GetConditions().GetCount(), 2);
    Page page = ReadPage(&search);
    EXPECT_EQ(Keys(page), (std::vector<uint32_t>{45, 48, 51}));
    // Both conditions hold for 45, 48, 51, 54, 57 and 60. With three rows the next page and the
    // last page both start at 54.
    EXPECT_EQ(page.next.key, 54u);
    EXPECT_EQ(page.last.key, 54u);

    search.SetValue("SearchAND", HValue(0));
    search.SetValue("Head", Key(45));
    page = ReadPage(&search);
    // With either condition enough, the red entries 46 and 47 match by their number. Below 45 just
    // the blue ones still match.
    EXPECT_EQ(Keys(page), (std::vector<uint32_t>{45, 46, 47}));
    EXPECT_EQ(page.prev.key, 36u);  // 42, 39, 36 match before 45
    EXPECT_EQ(page.next.key, 48u);

    // HitTest answers for one object.
    EXPECT_TRUE(search.Invoke("HitTest", nullptr).IsEmpty());
    ArgVector args;
    // entries is counted from 0 and was filled in key order, so index 50 holds key 51.
    args.values.push_back(HValue(db.Load(entries[50].oid)));  // key 51, blue
    EXPECT_EQ(search.Invoke("hittest", &args).GetInt(), 1);
    args.values[0] = HValue(db.Load(entries[51].oid));  // 52, red but >= 45
    EXPECT_EQ(search.Invoke("HitTest", &args).GetInt(), 1);
    args.values[0] = HValue(db.Load(entries[0].oid));
    EXPECT_TRUE(search.Invoke("HitTest", &args).IsEmpty());
    args.values[0] = HValue("text");
    EXPECT_TRUE(search.Invoke("HitTest", &args).IsEmpty());

    // Reset forgets the map and the conditions.
    search.Reset();
    EXPECT_EQ(search.GetConditions().GetCount(), 0);
    EXPECT_EQ(search.GetMap(), nullptr);
    EXPECT_EQ(search.SetObject("Content", map), 1);

    // An example without readable conditions finds nothing.
    HDetailedSearchQuery empty;
    search.SetValue("Rows", HValue(0));
    ASSERT_EQ(search.SetObject("SearchExpr", &empty), 1);
    EXPECT_TRUE(ReadPage(&search).rows.empty());
}

}  // namespace
