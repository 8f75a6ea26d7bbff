// A walk that reads the leaves not in memory from their stored records
// (HBTreeNode::SeekItemOrStoredLeaf) against the walk through loaded nodes
// (SeekItem, StepForward): two copies of one store get the same random
// changes, one is walked each way, and both walks must meet the same object
// IDs in the same order, in both directions. A damaged leaf must fail the
// stored walk exactly as it fails the node walk.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "VESKTools/HException.h"
#include "odb/HDWordMap.h"
#include "odb/HDatabaseException.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "SQLiteTestSupport.h"
#include "StoredRecordFile.h"

namespace {

// The stored 32-bit word at `at` of a record, and its replacement.
int32_t WordAt(const std::vector<uint8_t>& record, size_t at) {
    int32_t word = 0;
    std::memcpy(&word, record.data() + at, 4);
    return word;
}

void PutWord(std::vector<uint8_t>& record, size_t at, int32_t word) {
    std::memcpy(record.data() + at, &word, 4);
}

using sqlite_test::Quote;
using Node = HBTreeNode<HDWordItem>;

HValue Key(uint32_t key) { return HValue(static_cast<int32_t>(key)); }

HDWordMap* MapOf(HSQLiteDatabase& db) {
    auto* map = dynamic_cast<HDWordMap*>(db.GetRoot()->GetObject("Map"));
    EXPECT_NE(map, nullptr);
    return map;
}

Node* RootOf(HDWordMap* map) {
    if (!map->LoadRoot()) return nullptr;
    return map->GetRoot();
}

// The object IDs of a walk through the nodes, as the map's iteration walks;
// with storedLeaves, the walk reads the leaves not in memory from their
// records and counts them there.
std::vector<uint32_t> Walk(HDWordMap* map, int32_t backwards, int* storedLeaves) {
    map->SetReverse(backwards);
    map->SetCanDeactivate(1);
    std::vector<uint32_t> oids;
    Node* root = RootOf(map);
    if (root == nullptr) return oids;
    if (root->FindKey(HValue::Empty, 0)) {
        std::vector<uint32_t> leaf;
        bool stored = false;
        auto seek = [&] {
            return storedLeaves != nullptr ? root->SeekItemOrStoredLeaf(backwards, &leaf, &stored)
                                           : root->SeekItem(backwards);
        };
        while (seek()) {
            if (stored) {
                ++*storedLeaves;
                oids.insert(oids.end(), leaf.begin(), leaf.end());
            } else {
                oids.push_back(root->StepForward()->oid);
            }
        }
    }
    root->ClearPath();
    return oids;
}

std::vector<uint32_t> WalkByNodes(HDWordMap* map, int32_t backwards) {
    return Walk(map, backwards, nullptr);
}

std::vector<uint32_t> WalkByStoredLeaves(HDWordMap* map, int32_t backwards, int* storedLeaves) {
    return Walk(map, backwards, storedLeaves);
}

// What a walk raised: the exception's class and code, or "" for none.
template <class Walk>
std::string Raised(Walk walk) {
    try {
        walk();
    } catch (const HDatabaseException& e) {
        return std::string("HDatabaseException ") + std::to_string(e.GetCause());
    } catch (const HToolsException& e) {
        return std::string("HToolsException ") + std::to_string(e.GetCode());
    } catch (const HException& e) {
        return typeid(e).name();
    }
    return "";
}

class StoredLeafTest : public sqlite_test::SQLiteDirTest {
protected:
    // A store whose root holds "Map", a DWordMap of n entries under random
    // distinct keys (put in *keys); answers its path, a copy's in *copy.
    std::string MakeStore(int n, std::mt19937& random, std::string* copy,
                          std::set<uint32_t>* keys) {
        const std::string path = m_dir + "/one.odbx";
        {
            HSQLiteDatabase db;
            EXPECT_EQ(db.Create(path.c_str(), HDatabase::kReadWrite), 1) << db.GetErrorText();
            auto* map = static_cast<HDWordMap*>(db.CreateObject("DWordMap"));
            EXPECT_EQ(db.GetRoot()->SetObject("Map", map), 1);
            while (static_cast<int>(keys->size()) < n) {
                const uint32_t key = 1 + random() % 1000000;
                if (!keys->insert(key).second) continue;
                auto* object = static_cast<HTarget*>(db.CreateObject("Object"));
                EXPECT_EQ(map->Add(Key(key), object), 1);
            }
            EXPECT_EQ(db.Commit(0), 1);
            EXPECT_EQ(db.Close(), 1);
        }
        *copy = m_dir + "/copy.odbx";
        EXPECT_EQ(std::system(("cp " + Quote(path) + " " + Quote(*copy)).c_str()), 0);
        return path;
    }

    // The stored record of oid in the store at path.

    // The object IDs of the map's leaves (root of level 1).
    static std::vector<uint32_t> LeafOIDs(HDWordMap* map) {
        std::vector<uint32_t> leaves;
        Node* root = RootOf(map);
        EXPECT_EQ(root->GetLevel(), 1);
        const HPtrList& list = root->GetItemList();
        for (HPosition pos = list.GetHeadPosition(); pos != nullptr;) {
            leaves.push_back(static_cast<HDWordItem*>(list.GetNext(pos))->oid);
        }
        return leaves;
    }
};

// Random rounds on two copies: entries looked up (their leaves then stay in
// memory), added and removed (their leaves changed), some rounds committed;
// after each round both copies are walked both ways, one through the nodes,
// one reading the leaves not in memory, and must meet the same object IDs
// in the same order.
TEST_F(StoredLeafTest, StoredLeafWalkMeetsTheNodeWalksEntriesInOrderBothWays) {
    std::mt19937 random(4501);
    std::string copy;
    std::set<uint32_t> keys;
    const std::string path = MakeStore(7000, random, &copy, &keys);
    HSQLiteDatabase a;
    HSQLiteDatabase b;
    ASSERT_EQ(a.Open(path.c_str(), HDatabase::kReadWrite), 1) << a.GetErrorText();
    ASSERT_EQ(b.Open(copy.c_str(), HDatabase::kReadWrite), 1) << b.GetErrorText();
    HDWordMap* mapA = MapOf(a);
    HDWordMap* mapB = MapOf(b);
    ASSERT_GE(RootOf(mapA)->GetLevel(), 2);
    int storedLeaves = 0;
    auto anyKey = [&] {
        auto it = keys.begin();
        std::advance(it, random() % keys.size());
        return *it;
    };
    for (int round = 0; round < 12; ++round) {
        for (int op = 0; op < 40; ++op) {
            const uint32_t kind = random() % 3;
            if (kind == 0) {
                // Looked up: the entry's leaf holds its object and stays.
                const uint32_t key = anyKey();
                ASSERT_NE(mapA->Lookup(Key(key)), nullptr);
                ASSERT_NE(mapB->Lookup(Key(key)), nullptr);
            } else if (kind == 1) {
                // Added: the leaf is changed.
                const uint32_t key = 1 + random() % 1000000;
                const int32_t addedA =
                    mapA->Add(Key(key), static_cast<HTarget*>(a.CreateObject("Object")));
                const int32_t addedB =
                    mapB->Add(Key(key), static_cast<HTarget*>(b.CreateObject("Object")));
                ASSERT_EQ(addedA, addedB);
                if (addedA == 1) keys.insert(key);
            } else {
                const uint32_t key = anyKey();
                ASSERT_EQ(mapA->RemoveKey(Key(key)), 1);
                ASSERT_EQ(mapB->RemoveKey(Key(key)), 1);
                keys.erase(key);
            }
        }
        if (round % 3 == 2) {
            ASSERT_EQ(a.Commit(0), 1);
            ASSERT_EQ(b.Commit(0), 1);
            mapA = MapOf(a);
            mapB = MapOf(b);
        }
        for (const int32_t backwards : {1, 0}) {
            const std::vector<uint32_t> byNodes = WalkByNodes(mapA, backwards);
            const std::vector<uint32_t> byStore = WalkByStoredLeaves(mapB, backwards, &storedLeaves);
            ASSERT_EQ(byStore, byNodes) << "round " << round << " backwards " << backwards;
            ASSERT_EQ(static_cast<int32_t>(byNodes.size()), mapA->GetCount());
        }
    }
    // Both kinds of leaves were met.
    EXPECT_GT(storedLeaves, 100);
    EXPECT_EQ(a.Close(), 1);
    EXPECT_EQ(b.Close(), 1);
}

// A leaf record damaged in place: each damage fails the stored walk with
// the very exception the node walk raises, or neither raises and both meet
// the same entries.
TEST_F(StoredLeafTest, DamagedLeafFailsTheStoredWalkAsTheNodeWalk) {
    struct Damage {
        const char* name;
        // Changes the record's bytes; the capacity is set to the new length
        // afterwards unless keepCapacity.
        void (*apply)(std::vector<uint8_t>& record, int32_t dataAt);
        bool keepCapacity;
    };
    static const Damage kDamages[] = {
        {"cut in the items", [](std::vector<uint8_t>& r, int32_t at) { r.resize(at + 4 + 8 * 3 + 2); },
         false},
        {"cut before the level", [](std::vector<uint8_t>& r, int32_t) { r.erase(r.end() - 4, r.end()); },
         false},
        {"capacity not the length", [](std::vector<uint8_t>& r, int32_t) { r.push_back(0); }, true},
        {"count above 100",
         [](std::vector<uint8_t>& r, int32_t at) {
             PutWord(r, at, 101);
             r.resize(r.size() + 8 * 200, 0);
         },
         false},
        {"count negative", [](std::vector<uint8_t>& r, int32_t at) { PutWord(r, at, -1); },
         false},
        {"count past the bytes",
         [](std::vector<uint8_t>& r, int32_t at) { PutWord(r, at, WordAt(r, at) + 3); }, false},
        {"count short of the items",
         [](std::vector<uint8_t>& r, int32_t at) { PutWord(r, at, WordAt(r, at) - 2); }, false},
        {"level 1", [](std::vector<uint8_t>& r, int32_t) { PutWord(r, r.size() - 4, 1); }, false},
        {"level out of range",
         [](std::vector<uint8_t>& r, int32_t) { PutWord(r, r.size() - 4, 99); }, false},
        {"other class",
         [](std::vector<uint8_t>& r, int32_t) {
             // A registered class that is no node.
             std::vector<uint8_t> out(r.begin(), r.begin() + 8);
             const char* name = "DWordMap";
             const int32_t length = 8;
             out.resize(12);
             std::memcpy(out.data() + 8, &length, 4);
             out.insert(out.end(), name, name + length);
             out.insert(out.end(), r.begin() + 12 + 9, r.end());
             r = out;
         },
         false},
        {"unregistered class",
         [](std::vector<uint8_t>& r, int32_t) { r[12] = 'Q'; }, false},
        {"object ID of another",
         [](std::vector<uint8_t>& r, int32_t) { r[4] ^= 1; }, false},
    };
    std::mt19937 random(4502);
    std::string copy;
    std::set<uint32_t> keys;
    const std::string path = MakeStore(900, random, &copy, &keys);
    std::vector<uint32_t> leaves;
    {
        HSQLiteDatabase db;
        ASSERT_EQ(db.Open(path.c_str(), HDatabase::kReadOnly), 1) << db.GetErrorText();
        leaves = LeafOIDs(MapOf(db));
        EXPECT_EQ(db.Close(), 1);
    }
    ASSERT_GE(leaves.size(), 10u);
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.name);
        const uint32_t leaf = leaves[3 + random() % (leaves.size() - 6)];
        const std::vector<uint8_t> sound = ReadStoredRecord(path, leaf);
        ASSERT_GT(sound.size(), 12u);
        int32_t nameLength = 0;
        std::memcpy(&nameLength, sound.data() + 8, 4);
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(sound.data() + 12), nameLength),
                  "DWordNode");
        std::vector<uint8_t> damaged = sound;
        damage.apply(damaged, 12 + nameLength);
        if (!damage.keepCapacity) {
            const int32_t capacity = static_cast<int32_t>(damaged.size());
            std::memcpy(damaged.data(), &capacity, 4);
        }
        for (const std::string& file : {path, copy}) WriteStoredRecord(file, leaf, damaged);
        for (const int32_t backwards : {1, 0}) {
            HSQLiteDatabase a;
            HSQLiteDatabase b;
            ASSERT_EQ(a.Open(path.c_str(), HDatabase::kReadOnly), 1) << a.GetErrorText();
            ASSERT_EQ(b.Open(copy.c_str(), HDatabase::kReadOnly), 1) << b.GetErrorText();
            std::vector<uint32_t> byNodes;
            std::vector<uint32_t> byStore;
            int storedLeaves = 0;
            const std::string nodeError =
                Raised([&] { byNodes = WalkByNodes(MapOf(a), backwards); });
            const std::string storeError =
                Raised([&] { byStore = WalkByStoredLeaves(MapOf(b), backwards, &storedLeaves); });
            EXPECT_EQ(storeError, nodeError) << "backwards " << backwards;
            EXPECT_EQ(byStore, byNodes) << "backwards " << backwards;
            // Sound leaves before the damaged one were read from their
            // records.
            EXPECT_GT(storedLeaves, 0);
            a.Close();
            b.Close();
        }
        for (const std::string& file : {path, copy}) WriteStoredRecord(file, leaf, sound);
    }
}

}  // namespace
