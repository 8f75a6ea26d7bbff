/*
 * Drives the containers keyed by 32-bit integers: the plain map, the set that uses object IDs as
 * keys, and the two relation forms whose members link back to an owner. Most tests build a
 * container under the root of an in-memory database, change it directly or through the interface
 * QueryType answers, then check counts, lookups and walk order. After a commit with reload, the
 * container is fetched from the root again before use. One test takes a map through an SQLite file
 * over several opens, and the last covers the scoped object that sets a map's walk flags and
 * restores them.
 */
#include "odb/HDWordMap.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "odb/HBTreeWalkDirection.h"
#include "odb/HMemoryDatabase.h"
#include "odb/HObjectPath.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"

namespace {

// HValue holds a signed integer, so a key from 0x80000000 up goes in as a negative number with the
// same bits. WalkKeys reads it back as unsigned from the item.
HValue Key(uint32_t key) { return HValue(static_cast<int32_t>(key)); }

// Gives a test its own database in a store named after the test, such as
// mem:dwordmap:KeysAreUniqueThroughAdd.
class DWordMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_path = std::string("mem:dwordmap:") +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Stores() is static and outlives db, so anything left under this name is dropped before
        // Create.
        HMemoryDatabase::Stores().erase(m_path);
        ASSERT_EQ(db.Create(m_path.c_str(), HDatabase::kReadWrite), 1);
    }
    void TearDown() override { HMemoryDatabase::Stores().erase(m_path); }

    // Makes an object through the class registry and hangs it on the root, which stores it. The
    // cast gives null if the registry made some other class, and the EXPECT then reports it
    // without stopping the test.
    template <class M>
    M* NewStored(const char* className, const char* name) {
        M* made = dynamic_cast<M*>(db.CreateObject(className));
        EXPECT_NE(made, nullptr);
        EXPECT_EQ(db.GetRoot()->SetObject(name, made), 1);
        return made;
    }
    // The object has no ID yet. It stays at ID 0 until a container or a named child slot takes it,
    // and several tests use that to see whether an Add was refused.
    HTarget* NewObject() { return static_cast<HTarget*>(db.CreateObject("Object")); }
    HTarget* StoredObject(const char* name) {
        HTarget* object = NewObject();
        EXPECT_EQ(db.GetRoot()->SetObject(name, object), 1);
        return object;
    }

    // The keys an HIterator walk ("CanIterate" set) answers, in order.
    static std::vector<uint32_t> WalkKeys(HDWordMap* map) {
        std::vector<uint32_t> keys;
        // GetNext answers the member object and not its key, so the key is taken from the root
        // node's current item, before GetNext moves on.
        HIterator* it = map->GetIterator();
        while (it->HasNext()) {
            keys.push_back(map->GetRoot()->GetCurrent()->key);
            EXPECT_NE(it->GetNext(), nullptr);
        }
        return keys;
    }

    std::string m_path;
    HMemoryDatabase db;
};

TEST_F(DWordMapTest, RegistryMakesEveryClassUnderItsStoredName) {
    // These strings go into stored records and choose the class when a record is loaded, so
    // changing one would leave existing records of that class unreadable.
    const char* names[] = {"DWordNode", "DWordMap", "DWordRelation", "TreeSet", "RelationSet"};
    for (const char* name : names) {
        HPersist* made = db.CreateObject(name);
        ASSERT_NE(made, nullptr) << name;
        EXPECT_STREQ(made->GetClassName(), name);
    }
}

TEST_F(DWordMapTest, KeysAreUniqueThroughAdd) {
    auto* map = NewStored<HDWordMap>("DWordMap", "Map");
    HTarget* objects[3];
    // Key i + 1 belongs to objects[i], so key 2 below means objects[1].
    for (int i = 0; i < 3; ++i) {
        objects[i] = NewObject();
        EXPECT_EQ(map->Add(Key(i + 1), objects[i]), 1);
    }
    HTarget* again = NewObject();
    EXPECT_EQ(map->Add(Key(2), again), 0);
    EXPECT_EQ(again->GetOID(), 0u);  // refused objects are not attached
    EXPECT_EQ(map->GetCount(), 3);
    EXPECT_EQ(map->Lookup(Key(2)), objects[1]);
    EXPECT_EQ(map->Lookup(Key(4)), nullptr);

    // Through the map interface the same three operations answer.
    auto* asMap = static_cast<HMap*>(map->QueryType(HTYPE_MAP));
    ASSERT_NE(asMap, nullptr);
    EXPECT_EQ(asMap->Lookup(Key(3)), objects[2]);
    // The ID is read before the removal, because RemoveKey deletes the object and its pointer must
    // not be used afterwards.
    uint32_t removedOID = objects[1]->GetOID();
    EXPECT_EQ(asMap->RemoveKey(Key(2)), 1);
    EXPECT_EQ(map->GetCount(), 2);
    EXPECT_EQ(map->RemoveKey(Key(2)), 0);
    EXPECT_EQ(db.Load(removedOID), nullptr);  // a plain map deletes its members
    // The count can also be read as a named value, and it has to agree with GetCount after the
    // removal.
    EXPECT_EQ(map->GetValue("count").GetInt(), 2);
}

TEST_F(DWordMapTest, KeysThatAreNotIntegersAreRefused) {
    auto* map = NewStored<HDWordMap>("DWordMap", "Map");
    HTarget* object = NewObject();
    // The text "5" converts to the integer 5, so a refusal below comes from the type of the value
    // and not from what it holds.
    HValue five("5");
    EXPECT_EQ(map->Add(five, object), 0);
    EXPECT_EQ(object->GetOID(), 0u);
    ASSERT_EQ(map->Add(Key(5), object), 1);
    EXPECT_EQ(map->Lookup(five), nullptr);
    EXPECT_EQ(map->ContainsKey(five), 0);
    EXPECT_EQ(map->RemoveKey(five), 0);
    // The object passed here is already stored, which Link accepts for an integer key, so the text
    // key is the reason for the 0.
    EXPECT_EQ(map->Link(five, StoredObject("Other")), 0);
    // A refused new key must leave the entry where it was: the count stays 1 and FindFirst still
    // finds key 5.
    EXPECT_EQ(map->ChangeKey(Key(5), object->GetOID(), five), 0);
    EXPECT_EQ(map->GetCount(), 1);
    // The comparison itself takes the integer of any value.
    HDWordItem* item = map->FindFirst(Key(5));
    ASSERT_NE(item, nullptr);
    // A result of 0 means equal: "5" is taken as 5 and matches the item's key. The refusals above
    // therefore happen before any comparison.
    EXPECT_EQ(map->CompareKey(item, five), 0);
}

// Add refuses a key that is in use, but Link and ChangeKey do not look for one, so several members
// can end up under the same key.
TEST_F(DWordMapTest, LinkAndChangeKeyCanShareAKey) {
    auto* map = NewStored<HDWordMap>("DWordMap", "Map");
    ASSERT_EQ(map->Add(Key(1), NewObject()), 1);
    HTarget* stored = StoredObject("S");
    EXPECT_EQ(map->Link(Key(1), stored), 1);
    // The same object under the same key is still refused, so a pair of key and object ID stays
    // unique.
    EXPECT_EQ(map->Link(Key(1), stored), 0);
    EXPECT_EQ(map->GetCount(), 2);
    HTarget* third = NewObject();
    ASSERT_EQ(map->Add(Key(3), third), 1);
    // The object ID has to be given along with the key, since a key shared by several entries does
    // not say which one to move. Afterwards key 1 holds three entries.
    EXPECT_EQ(map->ChangeKey(Key(3), third->GetOID(), Key(1)), 1);
    EXPECT_EQ(map->Contains(Key(1), third->GetOID()), 1);
    EXPECT_EQ(map->GetCount(), 3);
}

TEST_F(DWordMapTest, IteratorWalksDownUpOrNothing) {
    auto* map = NewStored<HDWordMap>("DWordMap", "Map");
    // 250 entries do not fit in one leaf, so the walks below have to cross from node to node.
    for (uint32_t k = 1; k <= 250; ++k) ASSERT_EQ(map->Add(Key(k), NewObject()), 1);
    ASSERT_EQ(db.CommitAndReload(0), 1);
    // The reload drops the loaded objects, so the old map pointer is replaced before anything else
    // uses it. The nodes walked from here on come from stored records.
    map = dynamic_cast<HDWordMap*>(db.GetRoot()->GetObject("Map"));
    ASSERT_NE(map, nullptr);

    std::vector<uint32_t> down, up;
    // The counter is unsigned, and the loop ends when 1 steps down to 0.
    for (uint32_t k = 250; k >= 1; --k) down.push_back(k);
    for (uint32_t k = 1; k <= 250; ++k) up.push_back(k);

    EXPECT_TRUE(WalkKeys(map).empty());  // CanIterate starts clear
    // Reverse has not been set by this test, so the descending result shows that a loaded map
    // walks downwards until told otherwise.
    map->SetValue("CanIterate", HValue(1));
    EXPECT_EQ(WalkKeys(map), down);
    map->SetValue("Reverse", HValue(0));
    EXPECT_EQ(WalkKeys(map), up);
    // Option names are matched without regard to case.
    map->SetValue("canITERATE", HValue(0));
    EXPECT_TRUE(WalkKeys(map).empty());
    // Asking for the next member while iteration is switched off raises, where HasNext simply
    // answers no.
    EXPECT_THROW(map->GetNext(), HToolsException);
}

// Entries are ordered by the sign of a 32-bit difference and not by an unsigned comparison. For 0
// and 0x80000000, both 0 - 0x80000000 and 0x80000000 - 0 give 0x80000000, which is -2^31 as a
// signed number. Either key therefore counts as smaller than the other, and the order of adding
// decides.
TEST_F(DWordMapTest, WrappedDifferenceOrdersTwoToTheThirtyFirstBeforeZero) {
    // Keys exactly 2^31 apart each wrap negative against the other, so the
    // entry added second is placed before the first; each pair gets a map
    // of its own, the small key added first.
    struct Case {
        uint32_t first, second;
    } cases[] = {{0u, 0x80000000u}, {1u, 0x80000001u}};
    int n = 0;
    for (const Case& c : cases) {
        auto* map = NewStored<HDWordMap>("DWordMap", ("Map" + std::to_string(n++)).c_str());
        map->SetValue("CanIterate", HValue(1));
        // With Reverse clear the walk follows the tree order from the front, so the result shows
        // directly where the second entry was put.
        map->SetValue("Reverse", HValue(0));
        ASSERT_EQ(map->Add(Key(c.first), NewObject()), 1);
        ASSERT_EQ(map->Add(Key(c.second), NewObject()), 1);
        uint32_t high = c.first > c.second ? c.first : c.second;
        // For the pair 1 and 0x80000001, high is 0x80000001 and high - 0x80000000 is 1, so the
        // ascending walk is expected to give 0x80000001 and then 1.
        std::vector<uint32_t> expected = {high, high - 0x80000000u};
        EXPECT_EQ(WalkKeys(map), expected);
    }
}

TEST_F(DWordMapTest, TreeSetKeysMembersByTheirObjectIDs) {
    auto* set = NewStored<HTreeSet>("TreeSet", "Set");
    // The key of a member is its own object ID, so there is no key for a caller to choose and the
    // map interface is not offered.
    EXPECT_EQ(set->QueryType(HTYPE_MAP), nullptr);
    auto* collection = static_cast<HCollection*>(set->QueryType(HTYPE_COLLECTION));
    ASSERT_EQ(collection, static_cast<HCollection*>(set));

    std::vector<uint32_t> oids;
    for (int i = 0; i < 130; ++i) {
        HTarget* object = NewObject();
        ASSERT_EQ(collection->Add(object), 1);
        // Add attaches the object, which gives it the ID that then serves as its key.
        ASSERT_NE(object->GetOID(), 0u);
        oids.push_back(object->GetOID());
    }
    HTarget* stored = StoredObject("Stored");
    // Add takes objects that are not stored yet, and Link takes those that are.
    EXPECT_EQ(collection->Add(stored), 0);
    EXPECT_EQ(collection->Link(stored), 1);
    EXPECT_EQ(collection->ContainsOID(stored->GetOID()), 1);
    EXPECT_EQ(collection->Contains(stored), 1);
    EXPECT_EQ(collection->Lookup(oids[7])->GetOID(), oids[7]);
    // 130 added members and the linked one.
    EXPECT_EQ(collection->GetCount(), 131);
    EXPECT_EQ(collection->IsEmpty(), 0);

    // Unlink leaves the member stored; RemoveByOID deletes it.
    EXPECT_EQ(collection->Unlink(stored), 1);
    EXPECT_EQ(db.Load(stored->GetOID()), stored);
    EXPECT_EQ(collection->RemoveByOID(oids[0]), 1);
    EXPECT_EQ(db.Load(oids[0]), nullptr);
    // A new object has ID 0 and is no member, so nothing is removed.
    EXPECT_EQ(collection->RemoveMember(NewObject()), 0);
    // Keeps the list equal to the 129 members left in the set, for the walks after the reload.
    oids.erase(oids.begin());

    ASSERT_EQ(db.CommitAndReload(0), 1);
    set = dynamic_cast<HTreeSet*>(db.GetRoot()->GetObject("Set"));
    ASSERT_NE(set, nullptr);
    collection = set;
    // The iterator needs no CanIterate and walks from the largest ID down.
    std::vector<uint32_t> walked;
    HIterator* it = collection->GetIterator();
    while (it->HasNext()) walked.push_back(it->GetNext()->GetOID());
    // IDs were handed out in rising order, so the list read backwards is the descending walk.
    EXPECT_EQ(walked, std::vector<uint32_t>(oids.rbegin(), oids.rend()));
    set->SetValue("Reverse", HValue(0));
    walked.clear();
    it = collection->GetIterator();
    while (it->HasNext()) walked.push_back(it->GetNext()->GetOID());
    EXPECT_EQ(walked, oids);
    // Stepping past the end of a finished walk raises instead of answering null.
    EXPECT_THROW(it->GetNext(), HInvalidArgumentException);

    collection->RemoveAll();
    EXPECT_EQ(collection->GetCount(), 0);
    // An emptied set gives up its root node too, which shows as root ID 0.
    EXPECT_EQ(set->GetRootOID(), 0u);
    EXPECT_EQ(db.Load(oids[3]), nullptr);
    EXPECT_THROW(set->GetNext(), HToolsException);
}

TEST_F(DWordMapTest, RelationMapKeepsBackLinksAndOwnsNothing) {
    HTarget* owner = StoredObject("Owner");
    // The owner reaches the map under "Index", and a member reaches the owner under "Indexed". The
    // back link leads to the owner and not to the map.
    HObject* object = GetOrCreateRelation(owner, "Index", 4, "Indexed", "DWordRelation");
    auto* map = dynamic_cast<HDWordRelation*>(object);
    ASSERT_NE(map, nullptr);
    EXPECT_NE(map->QueryType(HTYPE_RELATION), nullptr);
    EXPECT_NE(map->QueryType(HTYPE_MAP), nullptr);
    EXPECT_EQ(map->QueryType(HTYPE_COLLECTION), nullptr);

    HTarget* member = StoredObject("M");
    EXPECT_EQ(map->Add(Key(7), NewObject()), 0);  // not stored: refused
    ASSERT_EQ(map->Add(Key(7), member), 1);
    EXPECT_EQ(member->GetRelationOfKind("Indexed", 5), owner);
    // Changing the key keeps the membership, so the member is found under 9 without being added
    // again.
    ASSERT_EQ(map->ChangeKey(Key(7), member->GetOID(), Key(9)), 1);
    EXPECT_EQ(map->Lookup(Key(9)), member);
    // Link and Unlink are refused for a relation. Add and RemoveKey are the calls here that set
    // and clear the back link together with the entry.
    EXPECT_EQ(map->Link(Key(1), StoredObject("L")), 0);
    EXPECT_EQ(map->Unlink(Key(9), member), 0);

    EXPECT_EQ(map->RemoveKey(Key(9)), 1);
    EXPECT_EQ(member->GetRelationOfKind("Indexed", 5), nullptr);
    EXPECT_EQ(db.Load(member->GetOID()), member);  // still stored

    // Removing the relation removes the map and the back links only.
    ASSERT_EQ(map->Add(Key(3), member), 1);
    // The map goes away with the relation, so its pointer must not be used after this call.
    ASSERT_EQ(owner->RemoveRelation("Index"), 1);
    EXPECT_EQ(member->GetRelationOfKind("Indexed", 5), nullptr);
    EXPECT_EQ(db.Load(member->GetOID()), member);
}

TEST_F(DWordMapTest, RelationSetKeepsBackLinksOfStoredMembers) {
    HTarget* owner = StoredObject("Owner");
    HObject* object = GetOrCreateRelation(owner, "Members", 2, "Group", "RelationSet");
    auto* set = dynamic_cast<HRelationSet*>(object);
    ASSERT_NE(set, nullptr);
    EXPECT_NE(set->QueryType(HTYPE_RELATION), nullptr);
    auto* collection = static_cast<HCollection*>(set->QueryType(HTYPE_COLLECTION));
    ASSERT_NE(collection, nullptr);

    HTarget* member = StoredObject("M");
    // Unlike a tree set, a relation set wants members that are already stored, since it does not
    // own them.
    EXPECT_EQ(collection->Add(NewObject()), 0);
    ASSERT_EQ(collection->Add(member), 1);
    EXPECT_EQ(member->GetRelation("Group"), owner);
    EXPECT_EQ(collection->Link(StoredObject("L")), 0);
    EXPECT_EQ(collection->Unlink(member), 0);
    ASSERT_EQ(collection->RemoveMember(member), 1);
    EXPECT_EQ(member->GetRelation("Group"), nullptr);
    EXPECT_EQ(db.Load(member->GetOID()), member);
}

// A personal-style database on the SQLite store: root > "Personal" > "DB" >
// "Libraries" (a "DWordMap" of entries keyed by database ID), walked with
// "CanIterate", entries changed by name, committed, closed and reopened.
TEST(DWordMapSQLiteTest, LibrariesMapWalkedChangedCommittedAndReopened) {
    std::string dir = ::testing::TempDir() + "/dwordmap_XXXXXX";
    // mkdtemp replaces the X characters in place, so dir holds the real directory name from here
    // on.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    std::string path = dir + "/personal.db";
    const uint32_t kEntries = 160;  // more than one leaf
    {
        HSQLiteDatabase db;
        ASSERT_EQ(db.Create(path.c_str(), HDatabase::kReadWrite), 1);
        HObject* personal = GetOrCreateChild(db.GetRoot(), "Personal", 0, "Object");
        HObject* dbChild = GetOrCreateChild(personal, "DB", 0, "Object");
        HObject* libraries = GetOrCreateChild(dbChild, "Libraries", HTYPE_MAP, "DWordMap");
        auto* map = static_cast<HMap*>(libraries->QueryType(HTYPE_MAP));
        for (uint32_t did = 1; did <= kEntries; ++did) {
            HTarget* entry = static_cast<HTarget*>(db.CreateObject("Object"));
            ASSERT_EQ(map->Add(Key(did), entry), 1);
            // Every third entry lacks its "DID", as older versions left it.
            if (did % 3 != 0) entry->SetValue("DID", Key(did));
        }
        ASSERT_EQ(db.Commit(0), 1);
        ASSERT_EQ(db.Close(), 1);
    }
    // The first pass fills in the missing "DID" values and commits. The second must find none
    // missing, which shows that the changes reached the file.
    for (int pass = 0; pass < 2; ++pass) {
        HSQLiteDatabase db;
        ASSERT_EQ(db.Open(path.c_str(), HDatabase::kReadWrite), 1);
        HObject* personal = GetOrCreateChild(db.GetRoot(), "Personal", 0, nullptr);
        HObject* dbChild = GetOrCreateChild(personal, "DB", 0, nullptr);
        HObject* libraries = GetOrCreateChild(dbChild, "Libraries", HTYPE_MAP, "DWordMap");
        auto* map = dynamic_cast<HDWordMap*>(libraries);
        ASSERT_NE(map, nullptr);
        // Setting this option does not mark the map as modified, as the checks after the walk
        // confirm.
        map->SetValue("CanIterate", HValue(1));
        HIterator* it = static_cast<HMap*>(map->QueryType(HTYPE_MAP))->GetIterator();
        uint32_t expectedKey = kEntries;
        int32_t repaired = 0;
        while (it->HasNext()) {
            // Steps through the root node instead of calling GetNext, because the loop needs the
            // item with its key as well as the object.
            HDWordItem* item = map->GetRoot()->StepForward();
            ASSERT_EQ(item->key, expectedKey--);
            HObject* entry = item->GetObject(db.GetRoot()->GetDatabase());
            ASSERT_NE(entry, nullptr);
            // A missing value reads as integer 0, and since the keys start at 1 no entry has a
            // real "DID" of 0.
            if (entry->GetValue("DID").GetInt() == 0) {
                entry->SetValue("DID", Key(item->key));
                ++repaired;
            }
        }
        EXPECT_EQ(expectedKey, 0u);
        // The keys 3, 6 and so on up to 159 were left without a value, and 160 / 3 is 53 in
        // integer division.
        EXPECT_EQ(repaired, pass == 0 ? static_cast<int32_t>(kEntries / 3) : 0);
        // Changing members leaves the map and its nodes untouched.
        EXPECT_EQ(map->IsModified(), 0);
        EXPECT_EQ(map->GetRoot()->IsModified(), 0);
        ASSERT_EQ(db.Commit(0), 1);
        ASSERT_EQ(db.Close(), 1);
    }
    {
        HSQLiteDatabase db;
        ASSERT_EQ(db.Open(path.c_str(), HDatabase::kReadOnly), 1);
        HObject* libraries =
            db.GetRoot()->GetObject("Personal")->GetObject("DB")->GetObject("Libraries");
        auto* map = dynamic_cast<HDWordMap*>(libraries);
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map->GetCount(), static_cast<int32_t>(kEntries));
        for (uint32_t did = 1; did <= kEntries; ++did) {
            HObject* entry = map->Lookup(Key(did));
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->GetValue("DID").GetInt(), static_cast<int32_t>(did));
        }
        db.Close();
    }
    // The file has to go first, as rmdir removes only an empty directory.
    std::remove(path.c_str());
    rmdir(dir.c_str());
}

TEST_F(DWordMapTest, WalkDirectionPutsTheMapsFlagsBackOnEveryWayOut) {
    auto* map = NewStored<HDWordMap>("DWordMap", "Map");
    // Both flags start opposite to what the scope below sets, so that setting and restoring are
    // both visible.
    map->SetReverse(1);
    map->SetEmptyKeyFlag(0);
    {
        // Asks for an ascending walk, and the last argument also switches the empty-key flag on
        // for the life of the object.
        HBTreeWalkDirection<HDWordItem> ascending(map, 0, true);
        EXPECT_EQ(map->GetReverse(), 0);
        EXPECT_EQ(map->GetEmptyKeyFlag(), 1);
    }
    EXPECT_EQ(map->GetReverse(), 1);
    EXPECT_EQ(map->GetEmptyKeyFlag(), 0);
    // A walk cut short by an exception leaves the map as it found it.
    map->SetReverse(0);
    // Unwinding destroys the scoped object before the macro catches the exception, so the flags
    // are already restored when they are checked below.
    EXPECT_THROW(
        {
            HBTreeWalkDirection<HDWordItem> descending(map, 1, true);
            EXPECT_EQ(map->GetReverse(), 1);
            throw std::runtime_error("visit failed");
        },
        std::runtime_error);
    EXPECT_EQ(map->GetReverse(), 0);
    EXPECT_EQ(map->GetEmptyKeyFlag(), 0);
    // Without edge the empty-key flag is left as it is.
    map->SetEmptyKeyFlag(1);
    {
        HBTreeWalkDirection<HDWordItem> descending(map, 1);
        EXPECT_EQ(map->GetEmptyKeyFlag(), 1);
    }
    EXPECT_EQ(map->GetEmptyKeyFlag(), 1);
}

}  // namespace
