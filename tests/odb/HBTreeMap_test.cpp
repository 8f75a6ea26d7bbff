/*
 * Drives a B-tree multimap with 32-bit keys through additions, removals, key changes and walks,
 * and compares the results with expected entries at three levels: the nodes in memory, the order
 * of a walk, and the raw bytes of the stored records. The fixture keeps one map under the name
 * "Map" in an in-memory database. A commit with reload replaces that map object, so node and item
 * pointers taken before it must be fetched again. The stored tree is read through a fetch
 * callback, which lets the same checker serve both the memory store and an SQLite file. The long
 * random tests repeat each change on a std::multimap, whose equal keys also stay in insertion
 * order.
 */
#include "odb/HBTreeMap.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "odb/HDWordMap.h"
#include "odb/HMemoryDatabase.h"
#include "odb/HObjectRegister.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"

namespace {

// A plain 32-bit multimap: the template with the key rules of the DWORD maps
// and none of their extras (unique keys, row set).
class TestDWordMultiMap : public HBTreeMap<HDWordItem> {
public:
    using HBTreeMap<HDWordItem>::HBTreeMap;

    // This text also stands in the stored record. The tests that patch the map's header compute
    // the data offset from its length (12 + 17 = 29), so a new name has to be changed there as
    // well.
    const char* GetClassName() override { return "TestDWordMultiMap"; }
    // Keys of another type are refused here, which is why Add with the text "1" answers 0 instead
    // of converting it.
    bool IsValidKey(const HValue& key) override { return key.GetType() == HValue::TYPE_INT; }
    // Keys travel as signed integers in HValue and are cast back to unsigned, so 0x80000000 and
    // above keep their bits. Order is the sign of the wrapped difference, not a plain unsigned
    // comparison.
    int32_t CompareKey(HDWordItem* item, const HValue& key) override {
        return HDWordKeyDifference(item->key, static_cast<uint32_t>(key.GetInt()));
    }
    void SetItemKey(HDWordItem* item, const HValue& key) override {
        item->key = static_cast<uint32_t>(key.GetInt());
    }
    // The name chosen here is what ends up in the node records; CheckStoredTreeOf expects exactly
    // "DWordNode". The dynamic_cast yields null if the created object is not a node of this item
    // type.
    Node* CreateNode() override {
        return dynamic_cast<Node*>(GetDatabase()->CreateObject("DWordNode"));
    }
};

// The map is created by this name through CreateObject, so the string must match the one given
// there.
HObjectRegister<TestDWordMultiMap> s_registerTestMap("TestDWordMultiMap");

// A node class that supplies only its stored class name and the three key
// operations; the template orders its items through CompareKey.
class TestKeyNode : public HBTreeNode<HDWordItem> {
public:
    using HBTreeNode<HDWordItem>::HBTreeNode;

    const char* GetClassName() override { return "TestKeyNode"; }
    // Builds the separator that stands for this node one level up, with the smallest key taken
    // from the head item. The node must hold at least one item, since the head is read without a
    // check.
    void FillParentItem(HDWordItem* parent) override {
        parent->oid = GetOID();
        parent->object = this;
        parent->key = GetItems().GetAt(GetItems().GetHeadPosition())->key;
    }
    // A separator only ever goes down here: with 51 in the parent, an item of key 40 lowers it to
    // 40, while an item of key 60 changes nothing and leaves the node unmarked.
    void LowerParentKey(HDWordItem* parent, HDWordItem* item) override {
        if (HDWordKeyDifference(item->key, parent->key) < 0) {
            parent->key = item->key;
            SetModified();
        }
    }
    // Must give the same order as the map's CompareKey, because the template places and finds
    // items in this node class by it.
    int32_t CompareKey(HDWordItem* item, const HValue& key) override {
        return HDWordKeyDifference(item->key, static_cast<uint32_t>(key.GetInt()));
    }
};

// Inherits the key rules and swaps only the node class, so a difference in behaviour from the
// parent map comes from the nodes.
class TestKeyNodeMap : public TestDWordMultiMap {
public:
    using TestDWordMultiMap::TestDWordMultiMap;

    const char* GetClassName() override { return "TestKeyNodeMap"; }
    Node* CreateNode() override {
        return dynamic_cast<Node*>(GetDatabase()->CreateObject("TestKeyNode"));
    }
};

// Both names are needed: the test creates the map by its name, and the map's CreateNode asks for
// its nodes by theirs.
HObjectRegister<TestKeyNode> s_registerTestNode("TestKeyNode");
HObjectRegister<TestKeyNodeMap> s_registerTestKeyNodeMap("TestKeyNodeMap");

using Entry = std::pair<uint32_t, uint32_t>;  // key, object ID
using Entries = std::vector<Entry>;

// Reads the low byte first, so the bytes 4, 3, 2, 1 give 0x01020304. Nothing is range-checked;
// four bytes must exist from the given offset.
uint32_t GetU32(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// The counterpart of GetU32. It overwrites four bytes in place and never grows the vector, so
// callers size it first.
void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The data of a stored record: the bytes after {capacity, OID, counted
// class name}; the name goes to *name.
size_t DataOffset(const std::vector<uint8_t>& record, std::string* name) {
    // The name length stands at offset 8, after the two leading 32-bit fields, and the name at 12.
    // For "DWordNode" the data therefore begins at 12 + 9 = 21.
    uint32_t nameLength = GetU32(record, 8);
    if (name != nullptr) name->assign(reinterpret_cast<const char*>(&record[12]), nameLength);
    return 12 + nameLength;
}

// Checks the stored tree below a map's record against the entries in key
// order: at most 100 items per node, ascending keys, every separator the
// smallest key below it, levels one apart, only the root empty, entry count
// as recorded. Answers the leaf entries in order.
using RecordFetch = std::function<bool(uint32_t, std::vector<uint8_t>&)>;

// Failures inside are recorded without stopping the test, so one run can report several broken
// nodes. The returned entries come from a depth-first descent, which puts the leaves in key order.
Entries CheckStoredTreeOf(const RecordFetch& fetch, uint32_t mapOID) {
    std::vector<uint8_t> mapRecord;
    Entries leaves;
    if (!fetch(mapOID, mapRecord)) {
        ADD_FAILURE() << "map not stored";
        return leaves;
    }
    // The map's own data is two 32-bit values: the entry count, then the object ID of the root
    // node.
    size_t at = DataOffset(mapRecord, nullptr);
    int32_t count = static_cast<int32_t>(GetU32(mapRecord, at));
    uint32_t rootOID = GetU32(mapRecord, at + 4);
    // A root ID of 0 means the map has no tree, either because nothing was added yet or because
    // RemoveAll dropped it. The count must then be 0 too.
    if (rootOID == 0) {
        EXPECT_EQ(count, 0);
        return leaves;
    }
    // Visits one node, recurses into its children and answers the smallest key below it, which the
    // caller compares with the separator. It is held in a std::function so that the lambda can
    // call itself.
    std::function<uint32_t(uint32_t, int32_t, bool)> check = [&](uint32_t oid, int32_t level,
                                                                 bool isRoot) -> uint32_t {
        std::vector<uint8_t> record;
        if (!fetch(oid, record)) {
            ADD_FAILURE() << "node " << oid << " not stored";
            return 0;
        }
        std::string name;
        size_t p = DataOffset(record, &name);
        EXPECT_EQ(name, "DWordNode");
        int32_t n = static_cast<int32_t>(GetU32(record, p));
        EXPECT_LE(n, 100);
        EXPECT_TRUE(isRoot || n > 0) << "empty node " << oid;
        // The level follows the items, whose number varies: 4 bytes of count plus 8 per item. With
        // two items it stands at p + 20.
        int32_t storedLevel = static_cast<int32_t>(GetU32(record, p + 4 + 8 * n));
        if (level >= 0) {
            EXPECT_EQ(storedLevel, level);
        }
        // Stays 0 for a node without items. Only the root may be empty, and the root's result is
        // not used.
        uint32_t smallest = 0;
        for (int32_t i = 0; i < n; ++i) {
            uint32_t itemOID = GetU32(record, p + 4 + 8 * i);
            uint32_t key = GetU32(record, p + 8 + 8 * i);
            if (i == 0) smallest = key;
            if (i > 0) {
                // p + 8 * i is the key of the item before: p + 8 + 8 * (i - 1). The comparison is
                // plain unsigned, which agrees with the map's wrapped order only while the stored
                // keys lie less than 2^31 apart.
                EXPECT_LE(GetU32(record, p + 8 * i), key);
            }
            if (storedLevel == 0) {
                leaves.emplace_back(key, itemOID);
            } else {
                // Every child must report itself exactly one level lower than this node, and its
                // smallest key must equal the separator, not merely lie above it. A child that
                // cannot be fetched answers 0, so it usually shows up as a wrong separator as
                // well.
                EXPECT_EQ(check(itemOID, storedLevel - 1, false), key)
                    << "separator of node " << itemOID;
            }
        }
        return smallest;
    };
    // Level -1 accepts whatever level the root states; the levels below are then checked against
    // it.
    check(rootOID, -1, true);
    EXPECT_EQ(static_cast<int32_t>(leaves.size()), count);
    return leaves;
}

class BTreeMapTest : public ::testing::Test {
protected:
    // The store is named after the running test, so tests do not see each other's records, and it
    // is erased first in case an earlier run in this process left one. SetObject comes last and
    // matters: it gives the map its object ID, without which Add and Link answer 0.
    void SetUp() override {
        m_path = std::string("mem:btree:") +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        HMemoryDatabase::Stores().erase(m_path);
        ASSERT_EQ(db.Create(m_path.c_str(), HDatabase::kReadWrite), 1);
        map = static_cast<TestDWordMultiMap*>(db.CreateObject("TestDWordMultiMap"));
        ASSERT_NE(map, nullptr);
        ASSERT_EQ(db.GetRoot()->SetObject("Map", map), 1);
    }
    void TearDown() override { HMemoryDatabase::Stores().erase(m_path); }

    // The object has no ID yet. It receives one when a map or the root takes it in.
    HTarget* NewObject() { return static_cast<HTarget*>(db.CreateObject("Object")); }

    // Adds a new member under key; answers its object ID.
    uint32_t AddNew(uint32_t key) {
        // The ID is read after Add, because it is 0 until the map has stored the object.
        HTarget* object = NewObject();
        EXPECT_EQ(map->Add(HValue(static_cast<int32_t>(key)), object), 1);
        return object->GetOID();
    }

    // The map pointer is fetched anew, the new map has no root loaded, and Reverse is back at 1
    // whatever it was before. A failed assertion leaves only this helper, not the calling test.
    void CommitAndReload() {
        ASSERT_EQ(db.CommitAndReload(0), 1);
        map = dynamic_cast<TestDWordMultiMap*>(db.GetRoot()->GetObject("Map"));
        ASSERT_NE(map, nullptr);
    }

    // Every entry by the HIterator protocol, in the map's walking direction.
    Entries IteratorWalk() {
        Entries out;
        // Without CanIterate, GetIterator starts nothing and HasNext answers 0, so the walk would
        // come out empty.
        map->SetValue("CanIterate", HValue(1));
        map->GetIterator();
        while (map->HasNext()) {
            // The current item has to be read between HasNext and GetNext. HasNext has already
            // moved past members that do not load, and GetNext moves on, so only here do the item
            // and the returned object belong together.
            HDWordItem* item = map->GetRoot()->GetCurrent();
            Entry entry(item->key, item->oid);
            HObject* object = map->GetNext();
            EXPECT_NE(object, nullptr);
            if (object != nullptr) {
                EXPECT_EQ(object->GetOID(), entry.second);
            }
            out.push_back(entry);
        }
        return out;
    }

    // Every entry by the cursor protocol (objects are not loaded), in the
    // walking direction (forward) or against it.
    Entries CursorWalk(bool forward) {
        Entries out;
        // A map without a root has no cursor to place; its walk is simply empty.
        if (!map->LoadRoot()) return out;
        HBTreeNode<HDWordItem>* root = map->GetRoot();
        // Positioning in the opposite direction puts the cursor at the far
        // end; the backward walk starts there.
        if (!forward) map->SetReverse(!map->GetReverse());
        // An empty key positions at the start of the walk: the smallest key with Reverse 0, the
        // largest with Reverse 1. For a backward walk under Reverse 1 the setting is 0 at this
        // moment, so the cursor lands on the smallest key.
        root->FindKey(HValue::Empty, 0);
        // The setting must be back before the first step, since stepping goes by the current
        // direction: under Reverse 1, StepBackward then climbs from the smallest key to the
        // largest.
        if (!forward) map->SetReverse(!map->GetReverse());
        while (forward ? map->HasNext() : map->HasPrevItem()) {
            // Both step methods answer the item under the cursor and then move, so the item the
            // cursor was placed on is part of the walk.
            HDWordItem* item = forward ? root->StepForward() : root->StepBackward();
            out.emplace_back(item->key, item->oid);
        }
        return out;
    }

    // Looks at the records in the store, not at the nodes in memory. Changes become visible to it
    // only after a commit, so tests call CommitAndReload first.
    Entries CheckStoredTree() {
        HMemoryStore& store = db.Store();
        return CheckStoredTreeOf(
            [&](uint32_t oid, std::vector<uint8_t>& out) {
                auto it = store.records.find(oid);
                if (it == store.records.end()) return false;
                // Copies the record, so the checker never holds a reference into the store's map.
                out = it->second;
                return true;
            },
            map->GetOID());
    }

    std::string m_path;
    HMemoryDatabase db;
    TestDWordMultiMap* map = nullptr;
};

Entries Reversed(Entries entries) { return Entries(entries.rbegin(), entries.rend()); }

// A node holds at most 100 items. The 101st ascending key splits the full leaf into keys 1 to 50
// and 51 to 100, and 101 then joins the right half, giving 50 and 51 items under separators 1 and
// 51.
TEST_F(BTreeMapTest, HundredAndFirstEntrySplitsTheLeafUnderANewRoot) {
    for (uint32_t k = 1; k <= 100; ++k) AddNew(k);
    ASSERT_TRUE(map->LoadRoot());
    EXPECT_EQ(map->GetRoot()->GetLevel(), 0);
    EXPECT_EQ(map->GetRoot()->GetItemCount(), 100);
    AddNew(101);
    HBTreeNode<HDWordItem>* root = map->GetRoot();
    EXPECT_EQ(root->GetLevel(), 1);
    ASSERT_EQ(root->GetItemCount(), 2);
    HPosition pos = root->GetItems().GetHeadPosition();
    HDWordItem* left = root->GetItems().GetNext(pos);
    HDWordItem* right = root->GetItems().GetNext(pos);
    EXPECT_EQ(left->key, 1u);
    EXPECT_EQ(right->key, 51u);
    EXPECT_EQ(root->GetChild(left)->GetItemCount(), 50);
    EXPECT_EQ(root->GetChild(right)->GetItemCount(), 51);
    EXPECT_EQ(map->GetValue("count").GetInt(), 101);
    // The split must also hold in the records: separators, levels and the count of 101 are checked
    // again from the stored bytes.
    CommitAndReload();
    EXPECT_EQ(CheckStoredTree().size(), 101u);
}

TEST_F(BTreeMapTest, EqualKeysStandInInsertionOrder) {
    uint32_t a = AddNew(7), b = AddNew(7), c = AddNew(7);
    AddNew(3);
    AddNew(9);
    // Under the starting Reverse of 1 the walk meets the last added of equal keys first, so
    // FindFirst answers c rather than a.
    EXPECT_EQ(map->FindFirst(HValue(7))->oid, c);
    Entries forward = {{3, 0}, {7, a}, {7, b}, {7, c}, {9, 0}};
    Entries walked = IteratorWalk();  // Reverse 1 at start
    // The walk runs 9, 7, 7, 7, 3, which puts the three equal keys at indexes 1 to 3, newest
    // first.
    ASSERT_EQ(walked.size(), 5u);
    EXPECT_EQ(walked[1], Entry(7, c));
    EXPECT_EQ(walked[2], Entry(7, b));
    EXPECT_EQ(walked[3], Entry(7, a));
    // Property names are matched without regard to case; other tests write "Reverse". With 0 the
    // same three entries come out oldest first.
    map->SetValue("reverse", HValue(0));
    walked = IteratorWalk();
    EXPECT_EQ(walked[1], Entry(7, a));
    EXPECT_EQ(walked[3], Entry(7, c));
    EXPECT_EQ(walked.front().first, 3u);
}

TEST_F(BTreeMapTest, IterationNeedsCanIterateAndSkipsMembersThatDoNotLoad) {
    std::vector<uint32_t> oids;
    for (uint32_t k = 1; k <= 250; ++k) oids.push_back(AddNew(k));
    CommitAndReload();

    // A started iterator is not an error when iteration is disabled; it just has nothing to give.
    // Only GetNext raises, with code 1.
    map->GetIterator();  // CanIterate 0
    EXPECT_EQ(map->HasNext(), 0);
    EXPECT_EQ(map->IsIterating(), 0);
    try {
        map->GetNext();
        ADD_FAILURE() << "no exception";
    } catch (const HToolsException& e) {
        EXPECT_EQ(e.GetCode(), 1);
    }

    // Index 9 holds key 10. The leaf keeps its entry and only the member's record disappears, and
    // since the reload has dropped the member from memory, it cannot be answered from there
    // either. The walk gives 249 of 250 entries.
    db.Store().records.erase(oids[9]);  // key 10 no longer loads
    Entries walked = IteratorWalk();
    ASSERT_EQ(walked.size(), 249u);
    EXPECT_EQ(walked.front().first, 250u);
    EXPECT_EQ(walked.back().first, 1u);
    for (const Entry& e : walked) EXPECT_NE(e.first, 10u);
    map->SetValue("Reverse", HValue(0));
    walked = IteratorWalk();
    EXPECT_EQ(walked.front().first, 1u);
    EXPECT_EQ(walked.back().first, 250u);
}

TEST_F(BTreeMapTest, RemovalRaisesSeparatorsAndDropsEmptyLeaves) {
    // The keys run from 10 to 1010. The split puts the 51st of them, 510, at the head of the right
    // leaf, so 510 is also that leaf's separator.
    for (uint32_t k = 1; k <= 101; ++k) AddNew(k * 10);
    HBTreeNode<HDWordItem>* root = map->GetRoot();
    HDWordItem* right = root->GetItems().GetAt(root->GetItems().GetTailPosition());
    ASSERT_EQ(right->key, 510u);
    HDWordItem* entry = map->FindFirst(HValue(510));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(map->RemoveEntry(HValue(510), entry->oid), 1);
    // The pointer to the separator is still valid: removing the leaf's smallest entry raises the
    // key in place to the next one, 520. A separator left at 510 would no longer equal the
    // smallest key below it.
    EXPECT_EQ(right->key, 520u);
    // Removing the smallest entry raises the first separator too.
    EXPECT_EQ(map->RemoveEntry(HValue(10), map->FindFirst(HValue(10))->oid), 1);
    EXPECT_EQ(root->GetItems().GetAt(root->GetItems().GetHeadPosition())->key, 20u);

    // Empty the right leaf: it goes with its separator, the root stays.
    for (uint32_t k = 52; k <= 101; ++k) {
        // These are the 50 entries 520 to 1010, the whole of the right leaf. With 510 and 10
        // already gone, 101 - 2 - 50 = 49 entries remain.
        EXPECT_EQ(map->RemoveEntry(HValue(static_cast<int32_t>(k * 10)),
                                   map->FindFirst(HValue(static_cast<int32_t>(k * 10)))->oid),
                  1);
    }
    // One separator is left and the root stays an inner node; the tree is not collapsed into its
    // only leaf.
    EXPECT_EQ(root->GetItemCount(), 1);
    EXPECT_EQ(map->GetCount(), 49);
    CommitAndReload();
    EXPECT_EQ(CheckStoredTree().size(), 49u);

    // A map emptied entry by entry keeps its root; RemoveAll drops it.
    for (uint32_t k = 2; k <= 50; ++k) {
        HValue key(static_cast<int32_t>(k * 10));
        // The lookup supplies the object ID, because an entry is identified by key and ID
        // together.
        EXPECT_EQ(map->RemoveEntry(key, map->FindFirst(key)->oid), 1);
    }
    // Removing the last entry leaves an empty root with its ID, so the stored count is 0 while the
    // root ID is not. RemoveAll below is what brings the ID to 0.
    uint32_t rootOID = map->GetRootOID();
    EXPECT_NE(rootOID, 0u);
    CommitAndReload();
    EXPECT_EQ(map->GetRootOID(), rootOID);
    EXPECT_TRUE(CheckStoredTree().empty());
    uint32_t oid = AddNew(5);
    // Unlike the removals above, this also discards the node. After the commit neither the old
    // root nor the member has a record.
    map->RemoveAll();
    EXPECT_EQ(map->GetRootOID(), 0u);
    EXPECT_EQ(map->GetCount(), 0);
    CommitAndReload();
    EXPECT_EQ(map->GetRootOID(), 0u);
    EXPECT_EQ(db.Store().records.count(rootOID), 0u);
    EXPECT_EQ(db.Store().records.count(oid), 0u);  // the member went too
}

// A damaged header naming a root that is missing or no node (found by
// fuzzing the template import: the record map of an imported database,
// count 5 over root 0x0700000f, kept its count after every record was
// "removed"): RemoveAll leaves the map empty and the named object alone.
TEST_F(BTreeMapTest, RemoveAllEmptiesAMapWhoseRootDoesNotLoad) {
    // This object serves as the second bad root: it does exist and load, but it is not a node. The
    // first one, 0x0700000f, names nothing at all.
    HTarget* stored = NewObject();
    ASSERT_EQ(db.GetRoot()->SetObject("Other", stored), 1);
    const uint32_t other = stored->GetOID();
    for (uint32_t named : {0x0700000fu, other}) {
        AddNew(5);
        CommitAndReload();
        std::vector<uint8_t>& record = db.Store().records[map->GetOID()];
        // The map's count and root ID begin after the 12 leading bytes and the class name. The
        // eight bytes are low byte first, so 0x0700000f becomes 0f 00 00 07 behind the count of 5.
        const size_t data = 12 + std::strlen("TestDWordMultiMap");
        const uint8_t header[8] = {5, 0, 0, 0, static_cast<uint8_t>(named), static_cast<uint8_t>(named >> 8),
                                   static_cast<uint8_t>(named >> 16), static_cast<uint8_t>(named >> 24)};
        std::memcpy(record.data() + data, header, sizeof header);
        // The open map has already read its header. Closing and opening again is what makes it
        // take the changed bytes.
        db.Close();
        ASSERT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
        map = dynamic_cast<TestDWordMultiMap*>(db.GetRoot()->GetObject("Map"));
        ASSERT_NE(map, nullptr);
        // The count comes from the header alone, so it reads 5 although no tree can be loaded.
        ASSERT_EQ(map->GetCount(), 5);
        map->RemoveAll();
        EXPECT_EQ(map->GetCount(), 0) << named;
        EXPECT_EQ(map->GetRootOID(), 0u);
        CommitAndReload();
        EXPECT_EQ(map->GetCount(), 0) << named;
        EXPECT_EQ(map->GetRootOID(), 0u);
        // RemoveAll must not delete an object merely because the header calls it the root; the
        // object still belongs to "Other".
        EXPECT_NE(db.Store().records.count(other), 0u) << "the object the header named stays";
    }
}

// A damaged leaf whose entry names the map itself, or a member claiming
// the map as its child (both found by fuzzing the template import: the
// record map's removal started again without end, or freed the map in the
// middle of its emptying): the map survives its emptying.
TEST_F(BTreeMapTest, AnEntryNamingItsOwnMapIsNotRemovedWithIt) {
    for (uint32_t k = 1; k <= 3; ++k) AddNew(k);
    CommitAndReload();
    HDWordItem* item = map->FindFirst(HValue(2));
    ASSERT_NE(item, nullptr);
    // The entry now refers to the map that holds it. With the object pointer cleared, the removal
    // has only this ID to go by, just as for an entry freshly read from a record.
    item->oid = map->GetOID();
    item->object = nullptr;
    map->RemoveAll();
    EXPECT_EQ(map->GetCount(), 0);
    CommitAndReload();
    EXPECT_EQ(map->GetCount(), 0);

    // A member whose damaged record claims the map as its own child: the
    // member goes, the map stays.
    HTarget* member = NewObject();
    ASSERT_EQ(map->Add(HValue(7), member), 1);
    // The child entry goes straight into the member's list, past SetObject. The map keeps its real
    // place below the database root, and only the ID in this entry claims it for the member.
    auto* stolen = new HObjectItem();
    stolen->name = "Stolen";
    stolen->oid = map->GetOID();
    member->GetObjects().Add(stolen);
    // Taken before RemoveAll, because the member is not to be touched after the map has removed
    // it.
    const uint32_t memberID = member->GetOID();
    map->RemoveAll();
    EXPECT_EQ(map->GetCount(), 0);
    CommitAndReload();
    EXPECT_EQ(map->GetCount(), 0);
    EXPECT_EQ(db.Store().records.count(memberID), 0u);
}

// A stored count at either end of int32 is never stepped past it, and a
// removal never takes a count below zero.
TEST_F(BTreeMapTest, StoredCountsAtTheEndsDoNotOverflow) {
    AddNew(1);
    CommitAndReload();
    const size_t data = 12 + std::strlen("TestDWordMultiMap");
    for (int32_t stored : {INT32_MAX, INT32_MIN}) {
        // The record is looked up again on each pass, since the commit at the end of the previous
        // pass may have stored it anew.
        std::vector<uint8_t>& record = db.Store().records[map->GetOID()];
        // Only the four count bytes change. The shift works on the unsigned value, so INT32_MIN is
        // written as 0, 0, 0, 0x80.
        for (int b = 0; b < 4; ++b) record[data + b] = static_cast<uint8_t>(static_cast<uint32_t>(stored) >> (8 * b));
        db.Close();
        ASSERT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
        map = dynamic_cast<TestDWordMultiMap*>(db.GetRoot()->GetObject("Map"));
        ASSERT_NE(map, nullptr);
        const uint32_t oid = AddNew(2);
        // At INT32_MAX the addition leaves the count as it is; INT32_MIN still has room upward and
        // becomes INT32_MIN + 1.
        EXPECT_EQ(map->GetCount(), stored == INT32_MAX ? INT32_MAX : INT32_MIN + 1);
        // The entry itself goes even when the count is negative; success depends on the tree, not
        // on the recorded number.
        EXPECT_EQ(map->RemoveEntry(HValue(2), oid), 1);
        CommitAndReload();
    }
}

// A damaged header naming a root that was never made (an object ID past
// the last one): the map reads as empty, and an addition is refused before
// its member is stored or counted (a later commit stored an object the map
// did not hold, and the raised count).
TEST_F(BTreeMapTest, AnAdditionOverARootThatDoesNotLoadChangesNothing) {
    AddNew(1);
    CommitAndReload();
    const uint32_t mapOID = map->GetOID();
    // One past the last ID given out, so no record can have it. The same number would be the next
    // one assigned, which is why the checks below also watch GetLastOID.
    const uint32_t missing = db.GetLastOID() + 1;
    std::vector<uint8_t>& record = db.Store().records[mapOID];
    const size_t data = 12 + std::strlen("TestDWordMultiMap");
    // The offset of 4 skips the count, which stays 1 beside the unusable root.
    for (int b = 0; b < 4; ++b) record[data + 4 + b] = static_cast<uint8_t>(missing >> (8 * b));
    // A copy, not the reference, so that the bytes can be compared after closing, reopening and
    // committing.
    const std::vector<uint8_t> damaged = record;
    db.Close();
    ASSERT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
    map = dynamic_cast<TestDWordMultiMap*>(db.GetRoot()->GetObject("Map"));
    ASSERT_NE(map, nullptr);
    // A lookup treats the map as empty, whereas Add raises. An insertion that continued would need
    // a root to insert into.
    EXPECT_EQ(map->Lookup(HValue(1)), nullptr);
    HTarget* member = NewObject();
    EXPECT_THROW(map->Add(HValue(2), member), HToolsException);
    // The refusal comes before anything changes: the member got no ID, the count is still 1, and
    // the commit leaves both the last ID and the map's record as they were.
    EXPECT_EQ(member->GetOID(), 0u);
    EXPECT_EQ(map->GetCount(), 1);
    ASSERT_EQ(db.Commit(0), 1);
    EXPECT_EQ(db.GetLastOID(), missing - 1);
    EXPECT_EQ(db.Store().records[mapOID], damaged);
}

TEST_F(BTreeMapTest, AddLinkUnlinkAndOwnership) {
    HTarget* stored = NewObject();
    db.GetRoot()->SetObject("Other", stored);  // now stored elsewhere
    // Add is for objects not stored anywhere yet and makes the map their home. An object that
    // already has one is entered with Link instead.
    EXPECT_EQ(map->Add(HValue(1), stored), 0);
    EXPECT_EQ(map->Link(HValue(1), stored), 1);
    // The pair of key and object must be unique, while the same object under another key is a
    // second entry. Hence the count of 2 for one object.
    EXPECT_EQ(map->Link(HValue(1), stored), 0);
    EXPECT_EQ(map->Link(HValue(2), stored), 1);
    EXPECT_EQ(map->GetCount(), 2);
    HValue text;
    text.SetChars("1");
    EXPECT_EQ(map->Add(text, NewObject()), 0);  // not an integer key
    EXPECT_EQ(map->ContainsKey(text), 0);

    EXPECT_EQ(map->Unlink(HValue(1), stored), 1);
    // The pair is already gone, so the second call answers 0. The entry under key 2 is untouched,
    // because Unlink goes by key and object together.
    EXPECT_EQ(map->Unlink(HValue(1), stored), 0);
    EXPECT_EQ(map->Contains(HValue(2), stored->GetOID()), 1);
    EXPECT_EQ(map->LookupItem(HValue(2), stored->GetOID()), stored);
    CommitAndReload();
    EXPECT_NE(db.GetRoot()->GetObject("Other"), nullptr);  // Unlink left it stored

    // A map without object ID refuses both.
    auto* loose = static_cast<TestDWordMultiMap*>(db.CreateObject("TestDWordMultiMap"));
    // This map was created but never attached with SetObject, so it has no object ID.
    EXPECT_EQ(loose->Add(HValue(1), NewObject()), 0);
    EXPECT_EQ(loose->Link(HValue(1), db.GetRoot()->GetObject("Other")), 0);

    // Through the map interface.
    HMap* asMap = static_cast<HMap*>(map->QueryType(HTYPE_MAP));
    ASSERT_NE(asMap, nullptr);
    EXPECT_EQ(map->QueryType(HTYPE_CALENDAR), nullptr);
    EXPECT_EQ(asMap->Add(HValue(4), NewObject()), 1);
    // Through the interface RemoveKey answers 0 in this class and the entry stays. Entries here
    // are removed by key and object ID, as a key alone may stand for several.
    EXPECT_EQ(asMap->RemoveKey(HValue(4)), 0);
    EXPECT_EQ(asMap->ContainsKey(HValue(4)), 1);
    EXPECT_EQ(asMap->Lookup(HValue(4)), nullptr);  // no row set here
    EXPECT_EQ(map->GetObject("RowSet"), nullptr);
}

TEST_F(BTreeMapTest, ChangeKeyMovesAfterEntriesOfTheNewKey) {
    uint32_t a = AddNew(5), b = AddNew(8), c = AddNew(8);
    // A change to the same key succeeds without moving the entry. The next call takes it out and
    // inserts it behind b and c, since an inserted entry goes after its equals.
    EXPECT_EQ(map->ChangeKey(HValue(5), a, HValue(5)), 1);
    EXPECT_EQ(map->ChangeKey(HValue(5), a, HValue(8)), 1);
    EXPECT_EQ(map->GetCount(), 3);
    map->SetValue("Reverse", HValue(0));
    EXPECT_EQ(IteratorWalk(), (Entries{{8, b}, {8, c}, {8, a}}));
    // The entry now stands under 8, so nothing matches key 5 with this ID. The call must fail
    // without removing or adding anything.
    EXPECT_EQ(map->ChangeKey(HValue(5), a, HValue(9)), 0);  // no such entry
    EXPECT_EQ(map->GetCount(), 3);
}

TEST_F(BTreeMapTest, FindKeyPositionsInTheWalkingDirection) {
    uint32_t o10 = AddNew(10), o20a = AddNew(20), o20b = AddNew(20);
    AddNew(30);
    ASSERT_TRUE(map->LoadRoot());
    HBTreeNode<HDWordItem>* root = map->GetRoot();
    // In a case, an object ID of 0 asks for the key alone, and a second value of 0 in the expected
    // entry means that its ID is not compared.
    struct Case {
        int32_t reverse;
        HValue key;
        uint32_t oid;
        bool found;
        Entry at;
    };
    HValue emptyText;
    emptyText.SetChars("");
    // With no exact match the cursor goes to the next entry in walking direction: 15 gives 20 with
    // Reverse 0 and 10 with Reverse 1. An unknown ID under 20 passes both entries of that key and
    // lands on 30 or 10. Nothing lies beyond 31 upward or 9 downward, so those two fail.
    const Case cases[] = {
        {0, HValue(15), 0, true, {20, o20a}},    {1, HValue(15), 0, true, {10, o10}},
        {0, HValue(31), 0, false, {}},           {1, HValue(9), 0, false, {}},
        {0, HValue(20), o20b, true, {20, o20b}}, {0, HValue(20), 999, true, {30, 0}},
        {1, HValue(20), 999, true, {10, o10}},   {1, HValue(20), 0, true, {20, o20b}},
        {0, HValue::Empty, 0, true, {10, o10}},  {1, emptyText, 0, true, {30, 0}},
    };
    for (const Case& c : cases) {
        map->SetReverse(c.reverse);
        EXPECT_EQ(root->FindKey(c.key, c.oid), c.found) << c.key.GetText();
        if (!c.found) {
            // A failed search leaves no cursor, so there is no current item to compare and the
            // case ends here.
            EXPECT_EQ(root->GetCursor(), nullptr);
            continue;
        }
        HDWordItem* item = root->GetCurrent();
        EXPECT_EQ(item->key, c.at.first);
        if (c.at.second != 0) {
            EXPECT_EQ(item->oid, c.at.second);
        }
    }
}

TEST_F(BTreeMapTest, WrappedDifferenceOrdersKeys) {
    // 2^31 - 0 wraps to a negative difference (and so does 0 - 2^31): the
    // key inserted later goes first.
    uint32_t zero = AddNew(0);
    // AddNew hands this over as INT32_MIN, and the key rules turn it back into the same 32 bits.
    // Against the stored 0 the difference is negative, so the new entry is placed in front.
    uint32_t big = AddNew(0x80000000u);
    map->SetReverse(0);
    Entries walked = IteratorWalk();
    EXPECT_EQ(walked, (Entries{{0x80000000u, big}, {0, zero}}));
}

TEST_F(BTreeMapTest, StoredRecordsHaveTheDocumentedLayout) {
    // The first commit stores the map before anything was added: count 0 and root ID 0.
    CommitAndReload();
    std::vector<uint8_t> record = db.Store().records.at(map->GetOID());
    std::string name;
    size_t at = DataOffset(record, &name);
    EXPECT_EQ(name, "TestDWordMultiMap");
    EXPECT_EQ(GetU32(record, at), 0u);
    EXPECT_EQ(GetU32(record, at + 4), 0u);

    uint32_t first = AddNew(0x01020304u);
    uint32_t second = AddNew(0x7FFFFFFFu);
    CommitAndReload();
    record = db.Store().records.at(map->GetOID());
    // The offset found for the empty map still applies, since the class name in front of the data
    // has not changed.
    EXPECT_EQ(GetU32(record, at), 2u);
    uint32_t rootOID = GetU32(record, at + 4);
    std::vector<uint8_t> node = db.Store().records.at(rootOID);
    size_t p = DataOffset(node, &name);
    EXPECT_EQ(name, "DWordNode");
    // A leaf of two items takes 24 bytes: count 2, two pairs of object ID and key, and level 0.
    // The ID fields at 4 and 12 are filled in afterwards, because the IDs are known only at run
    // time.
    std::vector<uint8_t> expected = {2, 0, 0, 0, 0,    0,    0,    0,    4, 3, 2, 1,
                                     0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0};
    PutU32(expected, 4, first);
    PutU32(expected, 12, second);
    EXPECT_EQ(std::vector<uint8_t>(node.begin() + p, node.begin() + p + expected.size()), expected);
    // GetRoot only reports what is in memory. Code that needs the tree calls LoadRoot first or
    // goes through a lookup, which loads it.
    EXPECT_EQ(map->GetRoot(), nullptr);  // nothing loaded before it is needed
    HDWordNode probe(&db);
    // An empty node takes 12 bytes of leading fields, 9 for the name "DWordNode", and 8 for the
    // count and the level.
    EXPECT_EQ(probe.GetSize(), 12 + 9 + 8);
}

TEST_F(BTreeMapTest, CorruptNodesRaiseInsteadOfLoopingOrCrashing) {
    // Ascending insertion splits the first leaf once, at key 101, and leaves it with keys 1 to 50.
    // The offsets with 8 * 50 below rely on those 50 items.
    for (uint32_t k = 1; k <= 150; ++k) AddNew(k);
    CommitAndReload();
    ASSERT_TRUE(map->LoadRoot());
    uint32_t rootOID = map->GetRootOID();
    HDWordItem* firstSeparator =
        map->GetRoot()->GetItems().GetAt(map->GetRoot()->GetItems().GetHeadPosition());
    uint32_t leafOID = firstSeparator->oid;
    // An untouched copy, from which each case starts and which is put back at the end, so the
    // damages do not add up.
    std::vector<uint8_t> good = db.Store().records.at(leafOID);
    size_t p = DataOffset(good, nullptr);

    // A case states which exception it expects: a nonzero toolsCode is the code of an
    // HToolsException, 0 stands for an HDatabaseException with cause invalidFile.
    struct Damage {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> apply;
        int32_t toolsCode;  // 0: HDatabaseException (invalidFile)
    };
    const Damage damages[] = {
        {"count above 100", [&](std::vector<uint8_t>& r) { PutU32(r, p, 101); }, 3},
        {"negative count", [&](std::vector<uint8_t>& r) { PutU32(r, p, 0xFFFFFFFFu); }, 3},
        {"count past the record",
         [&](std::vector<uint8_t>& r) {
             // A count of 100 is within the limit but would need 804 bytes, and only 40 are left.
             // The first field is rewritten to the new length, so the record is consistent apart
             // from its count.
             PutU32(r, p, 100);
             r.resize(p + 40);
             PutU32(r, 0, static_cast<uint32_t>(r.size()));
         },
         3},
        {"level out of range", [&](std::vector<uint8_t>& r) { PutU32(r, p + 4 + 8 * 50, 99); },
         0},
        // The leaf claims to be inner and points back at the root.
        {"cycle",
         [&](std::vector<uint8_t>& r) {
             PutU32(r, p + 4 + 8 * 50, 1);
             PutU32(r, p + 4, rootOID);
         },
         0},
        {"missing", [&](std::vector<uint8_t>& r) { r.clear(); }, 1},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        std::vector<uint8_t> bad = good;
        d.apply(bad);
        // An emptied vector stands for a record that does not exist, so it is erased instead of
        // being stored with no bytes.
        if (bad.empty()) {
            db.Store().records.erase(leafOID);
        } else {
            db.Store().records[leafOID] = bad;
        }
        db.Close();
        ASSERT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
        map = dynamic_cast<TestDWordMultiMap*>(db.GetRoot()->GetObject("Map"));
        ASSERT_NE(map, nullptr);
        bool raised = false;
        try {
            // Key 3 lies in the first leaf, so the search has to load the damaged record.
            map->FindFirst(HValue(3));
        } catch (const HDatabaseException& e) {
            raised = d.toolsCode == 0;
            EXPECT_EQ(e.GetCause(), HFileException::invalidFile);
        } catch (const HToolsException& e) {
            raised = e.GetCode() == d.toolsCode;
        }
        // Stays false when nothing was thrown and also when the exception was of the wrong kind or
        // code.
        EXPECT_TRUE(raised);
        db.Store().records[leafOID] = good;
    }
}

TEST_F(BTreeMapTest, CanDeactivateUnloadsPassedNodesButNotPinnedOnes) {
    for (uint32_t k = 1; k <= 400; ++k) AddNew(k);
    CommitAndReload();
    ASSERT_TRUE(map->LoadRoot());
    HBTreeNode<HDWordItem>* root = map->GetRoot();
    // Counts the separators whose child is in memory. It sees only the root's direct children and
    // must not load any itself, so it reads the object pointer instead of calling GetChild.
    auto loadedChildren = [&] {
        int n = 0;
        for (HPosition pos = root->GetItems().GetHeadPosition(); pos;) {
            if (root->GetItems().GetNext(pos)->object != nullptr) ++n;
        }
        return n;
    };
    EXPECT_EQ(CursorWalk(true).size(), 400u);
    EXPECT_EQ(loadedChildren(), root->GetItemCount());

    CommitAndReload();
    map->SetValue("CanDeactivate", HValue(1));
    // After the reload GetRoot would answer null, so LoadRoot has to run first; the comma
    // expression fixes that order.
    root = (map->LoadRoot(), map->GetRoot());
    EXPECT_EQ(CursorWalk(true).size(), 400u);
    EXPECT_EQ(loadedChildren(), 0);

    // A pinned leaf stays, and the items taken from it remain valid.
    HBTreeNode<HDWordItem>* leaf = nullptr;
    // The largest key is where a walk under Reverse 1 starts, so the rest of the walk leaves this
    // leaf behind.
    map->GetRoot()->FindKey(HValue(400), 0);
    HDWordItem* held = map->GetRoot()->StepForward(&leaf);
    ASSERT_NE(leaf, nullptr);
    // The pin has to be set before the next steps. Once the walk has left the leaf it would be
    // unloaded, and the held item would go with it.
    leaf->AddPin();
    while (map->HasNext()) map->GetRoot()->StepForward();
    EXPECT_EQ(loadedChildren(), 1);
    EXPECT_EQ(held->key, 400u);
    leaf->ReleasePin();
}

// A walk whose tree keeps the leaves it passes leaves them loaded within
// the bound: none with a bound of nothing, every one with room for all,
// all but one with one byte less, and all again after a reload dropped
// them (their bytes were given back). The walks meet the same entries
// every time, both ways.
TEST_F(BTreeMapTest, KeptPassedLeavesStayWithinTheBound) {
    // The bound is set through a free function and outlives the map. The destructor puts it back
    // to -1 even when an assertion leaves the test early, so later tests do not inherit it.
    struct Restore {
        ~Restore() { hbtree::SetPassedLeafBound(-1); }
    } restore;
    for (uint32_t k = 1; k <= 400; ++k) AddNew(k);
    CommitAndReload();
    const Entries forward = CursorWalk(true);
    const Entries backward = CursorWalk(false);
    ASSERT_EQ(forward.size(), 400u);
    // Counts the loaded leaves and sums their sizes, taking at least 1 for each. The sum is used
    // below as a bound that fits exactly.
    auto leaves = [&](int64_t* bytes) {
        int n = 0;
        *bytes = 0;
        HBTreeNode<HDWordItem>* root = map->GetRoot();
        for (HPosition pos = root->GetItemList().GetHeadPosition(); pos != nullptr;) {
            auto* item = static_cast<HDWordItem*>(root->GetItemList().GetNext(pos));
            auto* child = static_cast<HBTreeNode<HDWordItem>*>(item->object);
            if (child == nullptr) continue;
            ++n;
            *bytes += std::max<int64_t>(child->GetCapacity(), 1);
        }
        return n;
    };
    auto walk = [&](int64_t bound, bool keep) {
        // The reload drops the leaves kept by the previous walk and gives back their bytes. It
        // also yields a new map object, so the two settings have to be made after it.
        CommitAndReload();
        hbtree::SetPassedLeafBound(bound);
        map->SetCanDeactivate(1);
        map->SetKeepsPassedLeaves(keep);
        EXPECT_EQ(CursorWalk(true), forward);
        EXPECT_EQ(CursorWalk(false), backward);
        int64_t bytes = 0;
        // std::make_pair takes its arguments by reference and copies them inside, so the byte sum
        // is read after the call to leaves has filled it in, whatever order the arguments are
        // evaluated in.
        return std::make_pair(leaves(&bytes), bytes);
    };
    ASSERT_TRUE(map->LoadRoot());
    // The leaves must hang directly below the root, because the counting looks no deeper.
    ASSERT_EQ(map->GetRoot()->GetLevel(), 1);
    const int count = map->GetRoot()->GetItemCount();
    EXPECT_EQ(walk(-1, false).first, 0);
    EXPECT_EQ(walk(0, true).first, 0);
    // With room for everything, this walk measures how many bytes the full set of leaves needs.
    // Exactly that bound keeps them all, and one byte less costs one leaf.
    const auto all = walk(-1, true);
    EXPECT_EQ(all.first, count);
    EXPECT_EQ(walk(all.second, true).first, count);
    EXPECT_EQ(walk(all.second - 1, true).first, count - 1);
    // The same bound again after a tighter one. It would fail if bytes of leaves dropped earlier
    // were still counted.
    EXPECT_EQ(walk(all.second, true).first, count);
    // Without the setting the next walk unloads the kept leaves again.
    map->SetKeepsPassedLeaves(false);
    EXPECT_EQ(CursorWalk(true), forward);
    int64_t bytes = 0;
    EXPECT_EQ(leaves(&bytes), 0);
}

TEST_F(BTreeMapTest, MembersUnloadedDuringAWalkAreFetchedAgain) {
    for (uint32_t k = 1; k <= 30; ++k) AddNew(k);
    CommitAndReload();
    Entries all = IteratorWalk();  // loads every member
    ASSERT_EQ(all.size(), 30u);
    // The walk ran from 30 down, so index 23 holds key 30 - 23 = 7, and index 22 below holds key
    // 8.
    HObject* member = map->LookupItem(HValue(7), all[23].second);
    ASSERT_NE(member, nullptr);
    // The member leaves memory while its item still exists. The next lookup must load it again by
    // its ID and not hand out the old pointer.
    ASSERT_EQ(static_cast<HPersist*>(member)->Unload(), 1);  // the item still pointed at it
    HObject* again = map->LookupItem(HValue(7), all[23].second);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetOID(), all[23].second);
    EXPECT_EQ(IteratorWalk().size(), 30u);
    HDWordItem* item = map->Find(HValue(8), all[22].second);
    // Unloading through the map also clears the pointer in the item, which the next line checks.
    EXPECT_EQ(map->UnloadItemObject(item), 1);
    EXPECT_EQ(item->object, nullptr);
}

TEST_F(BTreeMapTest, ChangesDuringAWalkEndIt) {
    for (uint32_t k = 1; k <= 300; ++k) AddNew(k);
    map->SetValue("CanIterate", HValue(1));
    map->GetIterator();
    ASSERT_TRUE(map->HasNext());
    HObject* current = map->GetNext();
    ASSERT_NE(current, nullptr);
    // Key 299 is the entry the walk would give next after 300. Removing it ends the iteration
    // altogether, so a caller that changes the map has to call GetIterator again.
    EXPECT_EQ(map->RemoveEntry(HValue(299), map->FindFirst(HValue(299))->oid), 1);
    EXPECT_EQ(map->HasNext(), 0);
    EXPECT_THROW(map->GetNext(), HToolsException);
}

// Random operations against std::multimap (keys in order, ties in insertion
// order), through commits and reloads, checking both walks and the stored
// tree.
TEST_F(BTreeMapTest, RandomOperationsMatchAReferenceMultimap) {
    // A fixed seed repeats the same sequence of operations, so a failure can be reproduced.
    std::mt19937 random(20240611);
    std::multimap<uint32_t, uint32_t> reference;
    auto referenceEntries = [&] {
        Entries out;
        for (const auto& [key, oid] : reference) out.emplace_back(key, oid);
        return out;
    };
    // Erasing by key alone would take every entry of that key, so the one with the matching ID is
    // searched within the range.
    auto eraseReference = [&](uint32_t key, uint32_t oid) {
        auto range = reference.equal_range(key);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == oid) {
                reference.erase(it);
                return true;
            }
        }
        return false;
    };
    // Needs a non-empty reference, because of the remainder by its size. The operation loop
    // ensures this by choosing an addition whenever the reference is empty.
    auto pickEntry = [&]() -> Entry {
        auto it = reference.begin();
        std::advance(it, random() % reference.size());
        return *it;
    };
    const int kRounds = 8;
    const int kOpsPerRound = 5000;
    int32_t deepest = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Key range changes per round: many duplicates, then sparse keys.
        uint32_t keyRange = round % 2 == 0 ? 150 : 100000;
        for (int op = 0; op < kOpsPerRound; ++op) {
            // Of 100 values, 60 add, 18 remove, 10 look up a key, 6 change a key, 3 test for
            // presence, and 3 unlink and link again. Additions outweigh removals, so the tree
            // grows.
            int kind = static_cast<int>(random() % 100);
            if (kind < 60 || reference.empty()) {
                uint32_t key = random() % keyRange;
                uint32_t oid = AddNew(key);
                reference.emplace(key, oid);
            } else if (kind < 78) {
                Entry e = pickEntry();
                ASSERT_EQ(map->RemoveEntry(HValue(static_cast<int32_t>(e.first)), e.second), 1);
                eraseReference(e.first, e.second);
            } else if (kind < 88) {
                uint32_t key = random() % keyRange;
                auto range = reference.equal_range(key);
                HDWordItem* found = map->FindFirst(HValue(static_cast<int32_t>(key)));
                if (range.first == range.second) {
                    EXPECT_EQ(found, nullptr);
                } else {
                    ASSERT_NE(found, nullptr);
                    // Each round starts with Reverse 1, from the new map or the reload, so the
                    // expected match is the last inserted of the equal keys, the one before the
                    // end of the range.
                    EXPECT_EQ(found->oid, std::prev(range.second)->second);
                }
            } else if (kind < 94) {
                Entry e = pickEntry();
                uint32_t key = random() % keyRange;
                ASSERT_EQ(map->ChangeKey(HValue(static_cast<int32_t>(e.first)), e.second,
                                         HValue(static_cast<int32_t>(key))),
                          1);
                // A change to the same key leaves the entry where it is. Moving it in the
                // reference would put it behind its equals and make the two disagree.
                if (key != e.first) {
                    eraseReference(e.first, e.second);
                    reference.emplace(key, e.second);
                }
            } else if (kind < 97) {
                Entry e = pickEntry();
                EXPECT_EQ(map->Contains(HValue(static_cast<int32_t>(e.first)), e.second), 1);
                // Each object stands under a single key in this test, so its ID cannot be found
                // under the following key.
                EXPECT_EQ(map->Contains(HValue(static_cast<int32_t>(e.first) + 1), e.second), 0);
            } else {
                // Unlink and Link back: the entry moves behind its equal keys.
                Entry e = pickEntry();
                HObject* member = map->LookupItem(HValue(static_cast<int32_t>(e.first)), e.second);
                ASSERT_NE(member, nullptr);
                ASSERT_EQ(map->Unlink(HValue(static_cast<int32_t>(e.first)), member), 1);
                ASSERT_EQ(map->Link(HValue(static_cast<int32_t>(e.first)), member), 1);
                eraseReference(e.first, e.second);
                reference.emplace(e.first, e.second);
            }
        }
        ASSERT_EQ(map->GetCount(), static_cast<int32_t>(reference.size()));
        // LoadRoot also guards against a map without a root, for which GetRoot would be null.
        if (map->LoadRoot()) deepest = std::max(deepest, map->GetRoot()->GetLevel());
        Entries expected = referenceEntries();
        // Even rounds walk upward and odd ones downward, so both directions are compared with the
        // reference.
        map->SetReverse(round % 2);
        Entries walked = IteratorWalk();
        EXPECT_EQ(walked, round % 2 ? Reversed(expected) : expected);
        CommitAndReload();
        EXPECT_EQ(CheckStoredTree(), expected);
        Entries forward = CursorWalk(true);  // Reverse 1 after a reload
        EXPECT_EQ(forward, Reversed(expected));
        Entries backward = CursorWalk(false);
        EXPECT_EQ(backward, expected);
        if (round == kRounds / 2) {
            // Half of the entries go again after a reload.
            for (int i = 0; i < static_cast<int>(expected.size()); i += 2) {
                ASSERT_EQ(map->RemoveEntry(HValue(static_cast<int32_t>(expected[i].first)),
                                           expected[i].second),
                          1);
                eraseReference(expected[i].first, expected[i].second);
            }
        }
    }
    // Level 2 is reached only when an inner node has overflowed too. Without this check a smaller
    // number of operations could quietly stop testing that.
    EXPECT_GE(deepest, 2);  // inner nodes were split too
}

}  // namespace

namespace {

TEST_F(BTreeMapTest, SmallerKeysGoToTheFirstLeafAndLowerEverySeparator) {
    // Descending keys: every entry is the smallest so far.
    for (uint32_t k = 12000; k >= 1; --k) AddNew(k * 2);
    // The keys are even, from 24000 down to 2, which leaves key 1 free as a new smallest one.
    ASSERT_TRUE(map->LoadRoot());
    EXPECT_GE(map->GetRoot()->GetLevel(), 2);
    HBTreeNode<HDWordItem>* node = map->GetRoot();
    while (node->GetLevel() > 0) {
        HDWordItem* first = node->GetItems().GetAt(node->GetItems().GetHeadPosition());
        // Follows the first child from the root down to a leaf. Each separator on this path must
        // have been lowered along with the insertions.
        EXPECT_EQ(first->key, 2u);
        node = node->GetChild(first);
    }
    AddNew(1);
    node = map->GetRoot();
    while (node->GetLevel() > 0) {
        HDWordItem* first = node->GetItems().GetAt(node->GetItems().GetHeadPosition());
        // A single addition has to lower the separators on all levels of the path. One that still
        // read 2 would no longer be the smallest key below its node.
        EXPECT_EQ(first->key, 1u);
        node = node->GetChild(first);
    }
    EXPECT_EQ(node->GetItems().GetAt(node->GetItems().GetHeadPosition())->key, 1u);
    CommitAndReload();
    Entries stored = CheckStoredTree();
    ASSERT_EQ(stored.size(), 12001u);
    EXPECT_EQ(stored.front().first, 1u);
    EXPECT_EQ(stored.back().first, 24000u);
}

TEST_F(BTreeMapTest, AnInnerRootWithoutChildrenGrowsOneOnInsert) {
    std::vector<Entry> entries;
    for (uint32_t k = 1; k <= 300; ++k) entries.emplace_back(k, AddNew(k));
    int32_t level = map->GetRoot()->GetLevel();
    ASSERT_GE(level, 1);
    // Removing every entry drops the leaves one after another, until the root is an inner node
    // with no children.
    for (const Entry& e : entries) {
        ASSERT_EQ(map->RemoveEntry(HValue(static_cast<int32_t>(e.first)), e.second), 1);
    }
    EXPECT_EQ(map->GetRoot()->GetItemCount(), 0);
    EXPECT_EQ(map->GetRoot()->GetLevel(), level);  // the tree never loses a level
    CommitAndReload();
    // An inner root cannot take the entry itself, so the insertion first has to give it a child.
    // The stored check afterwards confirms that the levels below it are still one apart.
    uint32_t oid = AddNew(42);
    EXPECT_EQ(map->GetRoot()->GetItemCount(), 1);
    EXPECT_EQ(IteratorWalk(), (Entries{{42, oid}}));
    CommitAndReload();
    EXPECT_EQ(CheckStoredTree(), (Entries{{42, oid}}));
}

TEST_F(BTreeMapTest, NodeClassWithOnlyTheThreeKeyOperationsKeepsKeyOrder) {
    auto* keyMap = static_cast<TestKeyNodeMap*>(db.CreateObject("TestKeyNodeMap"));
    ASSERT_NE(keyMap, nullptr);
    ASSERT_EQ(db.GetRoot()->SetObject("KeyMap", keyMap), 1);
    std::vector<uint32_t> keys;
    // Even numbers stay and odd ones become 251 - k, which is even: 1 gives 250 and 249 gives 2.
    // Each even key from 2 to 250 thus occurs twice, so equal keys are covered as well.
    for (uint32_t k = 1; k <= 250; ++k) keys.push_back(k % 2 == 0 ? k : 251 - k);
    std::mt19937 random(5);
    std::shuffle(keys.begin(), keys.end(), random);
    for (uint32_t k : keys) {
        ASSERT_EQ(keyMap->Add(HValue(static_cast<int32_t>(k)), NewObject()), 1);
    }
    ASSERT_TRUE(keyMap->LoadRoot());
    EXPECT_EQ(keyMap->GetRoot()->GetLevel(), 1);
    keyMap->SetValue("Reverse", HValue(0));
    // Places the cursor on the smallest key; stepping then reads the keys without loading the
    // members.
    keyMap->GetRoot()->FindKey(HValue::Empty, 0);
    std::vector<uint32_t> walked;
    while (keyMap->HasNext()) walked.push_back(keyMap->GetRoot()->StepForward()->key);
    std::sort(keys.begin(), keys.end());
    // The keys are compared by a walk. CheckStoredTreeOf would not accept this tree, as it expects
    // nodes named "DWordNode".
    EXPECT_EQ(walked, keys);
}

// The same map through the SQLite store: random changes, committed and the
// file reopened each round, then compared with the reference and checked
// record by record straight from the file.
TEST(BTreeMapSQLiteTest, RandomOperationsSurviveCommitAndReopen) {
    std::string dir = ::testing::TempDir() + "/btree_XXXXXX";
    // mkdtemp replaces the six X in place, so it needs the string's own writable buffer; dir then
    // holds the real directory name.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    std::string path = dir + "/map.db";
    HSQLiteDatabase db;
    ASSERT_EQ(db.Create(path.c_str(), HDatabase::kReadWrite), 1);
    auto* map = static_cast<TestDWordMultiMap*>(db.CreateObject("TestDWordMultiMap"));
    ASSERT_EQ(db.GetRoot()->SetObject("Map", map), 1);
    // Kept because the map object is gone once the database is closed, while the check on the file
    // still needs its ID.
    uint32_t mapOID = map->GetOID();
    std::mt19937 random(77);
    std::multimap<uint32_t, uint32_t> reference;
    for (int round = 0; round < 4; ++round) {
        for (int op = 0; op < 3000; ++op) {
            // Two of three operations add and one removes, so the map grows by roughly 1000
            // entries per round.
            if (reference.empty() || random() % 3 != 0) {
                uint32_t key = random() % 500;
                HTarget* object = static_cast<HTarget*>(db.CreateObject("Object"));
                ASSERT_EQ(map->Add(HValue(static_cast<int32_t>(key)), object), 1);
                reference.emplace(key, object->GetOID());
            } else {
                auto it = reference.begin();
                std::advance(it, random() % reference.size());
                ASSERT_EQ(map->RemoveEntry(HValue(static_cast<int32_t>(it->first)), it->second), 1);
                reference.erase(it);
            }
        }
        ASSERT_EQ(db.Commit(0), 1);
        // The file is read by a second connection only after commit and close, so the check sees
        // what is really stored and not the state in memory.
        ASSERT_EQ(db.Close(), 1);

        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* select = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT object_data FROM vesk_main WHERE oid = ?", -1,
                                     &select, nullptr),
                  SQLITE_OK);
        Entries expected;
        for (const auto& [key, oid] : reference) expected.emplace_back(key, oid);
        Entries stored = CheckStoredTreeOf(
            [&](uint32_t oid, std::vector<uint8_t>& out) {
                // One prepared statement serves all fetches, and SQLite requires a reset before a
                // new value can be bound. The ID is bound as 64 bits, so large unsigned values do
                // not turn negative.
                sqlite3_reset(select);
                sqlite3_bind_int64(select, 1, oid);
                if (sqlite3_step(select) != SQLITE_ROW) return false;
                const uint8_t* blob = static_cast<const uint8_t*>(sqlite3_column_blob(select, 0));
                // SQLite's blob pointer is valid only until the statement is stepped or reset. The
                // checker fetches child nodes while it still uses this record, so the bytes are
                // copied out.
                out.assign(blob, blob + sqlite3_column_bytes(select, 0));
                return true;
            },
            mapOID);
        EXPECT_EQ(stored, expected);
        // The statement has to go first; sqlite3_close refuses to close a connection that still
        // has one.
        sqlite3_finalize(select);
        sqlite3_close(raw);

        ASSERT_EQ(db.Open(path.c_str(), HDatabase::kReadWrite), 1);
        map = dynamic_cast<TestDWordMultiMap*>(db.GetRoot()->GetObject("Map"));
        ASSERT_NE(map, nullptr);
        // The settings belong to the map object just loaded, so they are made again after every
        // opening.
        map->SetValue("CanIterate", HValue(1));
        map->SetValue("Reverse", HValue(0));
        Entries walked;
        map->GetIterator();
        while (map->HasNext()) {
            // Read before GetNext moves the cursor on, as in the fixture's walk.
            HDWordItem* item = map->GetRoot()->GetCurrent();
            walked.emplace_back(item->key, item->oid);
            map->GetNext();
        }
        EXPECT_EQ(walked, expected);
    }
    // The database is closed before its file is deleted, and the file goes before the directory,
    // because rmdir removes only an empty one.
    db.Close();
    std::remove(path.c_str());
    rmdir(dir.c_str());
}

}  // namespace
