// Behaviour shared by the date, time-stamp and string maps and the large
// record: registration under their stored names, relation variants, random
// changes against a reference model checked straight from the file, and
// corrupt node records.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "VESKTools/HDate.h"
#include "VESKTools/HException.h"
#include "odb/HBTreeRecord.h"
#include "odb/HDatabaseException.h"
#include "odb/HDWordMap.h"
#include "odb/HDateMap.h"
#include "odb/HMap.h"
#include "odb/HMemoryDatabase.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HStringMap.h"
#include "odb/HTimeStampMap.h"
#include "tests/odb/StoredTreeSupport.h"

namespace {

// Sets the value through SetTimeStamp so that it is typed as a time stamp; the HValue(7) form used
// further down makes a plain integer.
HValue Stamp(int32_t seconds) {
    HValue value;
    value.SetTimeStamp(seconds);
    return value;
}

TEST(StoredMapClassesTest, EveryStoredNameMakesItsClass) {
    // Stores are held statically by path and outlive the database object, so one left under this
    // path by an earlier run is dropped before Create.
    HMemoryDatabase::Stores().erase("mem:maps:names");
    HMemoryDatabase db;
    ASSERT_EQ(db.Create("mem:maps:names", HDatabase::kReadWrite), 1);
    const char* names[] = {
        "DateMap",        "DateNode",          "DateRelation",         "TimeStampMap",
        "TimeStampNode",  "TimeStampRelation", "UniqueTimeStampMap",   "StringMap",
        "StringNode",     "UniqueStringMap",   "UniqueStringRelation", "LargeRecord",
        "LargeRecordNode"};
    for (const char* name : names) {
        // The objects made here are never attached to the root; the test asks them for their name
        // and interfaces and commits nothing.
        HPersist* object = db.CreateObject(name);
        ASSERT_NE(object, nullptr) << name;
        EXPECT_STREQ(object->GetClassName(), name);
    }
    // Interfaces: maps answer 7, relations 6 as well, nodes neither; the
    // large record answers the record interface.
    for (const char* name :
         {"DateMap", "TimeStampMap", "UniqueTimeStampMap", "StringMap", "UniqueStringMap"}) {
        HPersist* map = db.CreateObject(name);
        EXPECT_NE(map->QueryType(HTYPE_MAP), nullptr) << name;
        EXPECT_EQ(map->QueryType(HTYPE_RELATION), nullptr) << name;
    }
    for (const char* name : {"DateRelation", "TimeStampRelation", "UniqueStringRelation"}) {
        HPersist* map = db.CreateObject(name);
        EXPECT_NE(map->QueryType(HTYPE_MAP), nullptr) << name;
        EXPECT_NE(map->QueryType(HTYPE_RELATION), nullptr) << name;
        // Asking for the persistent interface must give back the very pointer that CreateObject
        // returned, not merely something non-null.
        EXPECT_EQ(map->QueryType(HTYPE_PERSIST), map) << name;
        EXPECT_EQ(map->QueryType(HTYPE_COLLECTION), nullptr) << name;
    }
    EXPECT_NE(db.CreateObject("LargeRecord")->QueryType(HTYPE_RECORD), nullptr);
    EXPECT_EQ(db.CreateObject("DateNode")->QueryType(HTYPE_MAP), nullptr);
    db.Close();
    HMemoryDatabase::Stores().erase("mem:maps:names");
}

// A stored count is a field a damaged record can set to anything: the
// unique maps' removals and the tree set's additions under the member's own
// object ID (their own overrides of the maps' steps) never take it below
// zero nor past the end of int32.
TEST(StoredMapCountsTest, OwnStepsStopAtTheEndsOfADamagedCount) {
    // Two members go in before the damage. The third key is kept for the addition made while the
    // count stands at its maximum.
    struct Case {
        const char* className;
        std::vector<HValue> keys;  // none: a set, added to by object ID
    } cases[] = {
        {"UniqueStringMap", {HValue("a"), HValue("b"), HValue("c")}},
        {"UniqueTimeStampMap", {Stamp(100), Stamp(200), Stamp(300)}},
        {"TreeSet", {}},
    };
    const char* path = "mem:maps:counts";
    for (const Case& c : cases) {
        HMemoryDatabase::Stores().erase(path);
        HMemoryDatabase db;
        ASSERT_EQ(db.Create(path, HDatabase::kReadWrite), 1);
        // An empty key list selects the set, which takes the member alone and ignores the index.
        // The maps look their key up by that index.
        auto add = [&](HPersist* map, size_t key) {
            HObject* member = db.CreateObject("Object");
            if (c.keys.empty()) return dynamic_cast<HTreeSet*>(map)->Add(member);
            return AsMap(map)->Add(c.keys[key], member);
        };
        HPersist* created = db.CreateObject(c.className);
        ASSERT_EQ(db.GetRoot()->SetObject("Map", created), 1);
        ASSERT_EQ(add(created, 0), 1) << c.className;
        ASSERT_EQ(add(created, 1), 1) << c.className;
        const uint32_t oid = created->GetOID();
        ASSERT_EQ(db.Commit(0), 1);
        // The count is the first field of the data, which follows a 12-byte header and the class
        // name. For TreeSet, with 7 letters, it starts at byte 12 + 7 = 19; for UniqueStringMap at
        // 27.
        const size_t count = 12 + std::strlen(c.className);
        auto storedCount = [&] {
            // The record is looked up again on each call, so the bytes are those of the latest
            // commit and not of a vector held from before it.
            const std::vector<uint8_t>& record = db.Store().records[oid];
            // The low byte comes first. The top byte is widened to unsigned before the shift
            // because a value of 0x80 or more would not fit a signed int once moved up by 24.
            return static_cast<int32_t>(record[count] | record[count + 1] << 8 | record[count + 2] << 16 |
                                        static_cast<uint32_t>(record[count + 3]) << 24);
        };
        // The order matters: the first pass adds the third member on top of a count of INT32_MAX,
        // and the second removes the first two from a count of 0. Without the stops, the results
        // would be an overflow and then -2.
        for (int32_t stored : {INT32_MAX, 0}) {
            std::vector<uint8_t>& record = db.Store().records[oid];
            // Writes the false count straight into the stored bytes, low byte first: INT32_MAX
            // becomes FF FF FF 7F. The tree itself stays intact, so additions and removals still
            // find their places.
            for (int b = 0; b < 4; ++b) record[count + b] = static_cast<uint8_t>(static_cast<uint32_t>(stored) >> (8 * b));
            // Closing and opening again discards the loaded map, so that Load has to take the
            // count from the patched record.
            db.Close();
            ASSERT_EQ(db.Open(path, HDatabase::kReadWrite), 1);
            HPersist* map = db.Load(oid);
            ASSERT_NE(map, nullptr) << c.className;
            if (stored == INT32_MAX) {
                EXPECT_EQ(add(map, 2), 1) << c.className;
            } else if (!c.keys.empty()) {
                EXPECT_EQ(AsMap(map)->RemoveKey(c.keys[0]), 1) << c.className;
                EXPECT_EQ(AsMap(map)->RemoveKey(c.keys[1]), 1) << c.className;
            }
            // Marks the map as changed even where its count stayed put, or where nothing was done,
            // as for the set at 0. The check below then reads a count the map has written itself,
            // not the bytes patched in above.
            map->SetModified();
            ASSERT_EQ(db.Commit(0), 1);
            EXPECT_EQ(storedCount(), stored) << c.className;
        }
        db.Close();
    }
    HMemoryDatabase::Stores().erase(path);
}

// The three relation maps keep kind-5 back links carrying the key and never
// own their members.
TEST(RelationMapsTest, BackLinksFollowAddChangeKeyAndRemoveEntry) {
    struct Case {
        const char* className;
        HValue first;
        HValue second;
    };
    const Case cases[] = {
        {"DateRelation", HValue(HDate(2011, 3, 9)), HValue(HDate(2012, 1, 1))},
        {"TimeStampRelation", Stamp(100), Stamp(-100)},
        {"UniqueStringRelation", HValue("alpha"), HValue("beta")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.className);
        const std::string path = std::string("mem:maps:") + c.className;
        HMemoryDatabase::Stores().erase(path);
        HMemoryDatabase db;
        ASSERT_EQ(db.Create(path.c_str(), HDatabase::kReadWrite), 1);
        HTarget* root = db.GetRoot();
        // Puts a new object under a name in the root, which makes it a stored object with an
        // object ID. The relation maps accept members in that state only.
        auto stored = [&](const char* name) {
            HTarget* t = static_cast<HTarget*>(db.CreateObject("Object"));
            EXPECT_EQ(root->SetObject(name, t), 1);
            return t;
        };
        HTarget* owner = stored("Owner");
        HTarget* member = stored("Member");
        // The last name but one, Indexed, is the one under which members carry their back link;
        // the lookups below use it.
        HObject* made = GetOrCreateRelation(owner, "Index", 4, "Indexed", c.className);
        // The map is reached through QueryType and not by casting the object, since an interface
        // pointer need not equal the object pointer.
        HMap* map = static_cast<HMap*>(made->QueryType(HTYPE_MAP));
        ASSERT_NE(map, nullptr);

        HTarget* fresh = static_cast<HTarget*>(db.CreateObject("Object"));
        EXPECT_EQ(map->Add(c.first, fresh), 0);  // members must be stored already
        // An ID of 0 means that the object is not stored, so the refused Add must not have stored
        // it on the way.
        EXPECT_EQ(fresh->GetOID(), 0u);

        ASSERT_EQ(map->Add(c.first, member), 1);
        HRelationItem* link = member->GetRelations().FindRelation("Indexed");
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->kind, 5);
        EXPECT_EQ(link->key.Compare(c.first), 0);
        // The back link leads from the member to the owner of the relation, not to the map object
        // between them.
        EXPECT_EQ(member->GetRelationOfKind("Indexed", 5), owner);

        // The entry is named by key and object ID together, since a key alone need not settle
        // which member is meant.
        ASSERT_EQ(map->ChangeKey(c.first, member->GetOID(), c.second), 1);
        // The link is looked up again because ChangeKey may have replaced the item that the
        // earlier pointer referred to.
        link = member->GetRelations().FindRelation("Indexed");
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->key.Compare(c.second), 0);
        EXPECT_EQ(map->Contains(c.second, member->GetOID()), 1);
        EXPECT_EQ(map->Contains(c.first, member->GetOID()), 0);

        // Link and Unlink are refused on these maps. That the refused Unlink left the entry alone
        // shows in the next step, where RemoveEntry still finds it.
        EXPECT_EQ(map->Link(c.first, stored("Other")), 0);
        EXPECT_EQ(map->Unlink(c.second, member), 0);

        ASSERT_EQ(map->RemoveEntry(c.second, member->GetOID()), 1);
        EXPECT_EQ(member->GetRelations().FindRelation("Indexed"), nullptr);
        // The member outlives its entry because the map does not own it. The owning maps in the
        // random test delete the object with the entry.
        EXPECT_EQ(root->GetObject("Member"), member);  // still stored and loaded
        EXPECT_EQ(map->ContainsKey(c.second), 0);
        // The database is closed before its store is erased, so that the store does not vanish
        // under an open database.
        db.Close();
        HMemoryDatabase::Stores().erase(path);
    }
}

// One key type for the random runs: how to make a key, how the reader
// shows it, and the order the map must keep.
struct KeyKind {
    const char* className;
    std::function<HValue(std::mt19937&)> make;
    // Must give exactly the text the file reader prints for the same key, because the two are
    // compared as strings.
    std::function<std::string(const HValue&)> show;
    // A strict order: equal keys answer false both ways, which upper_bound needs in order to find
    // the end of a run of ties.
    std::function<bool(const HValue&, const HValue&)> before;
};

// Two hex digits per byte, so keys with bytes outside ASCII can be compared as plain text: "a~"
// gives 617e. An empty key gives a dash, which no hex text can equal.
std::string HexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    if (bytes.empty()) return "-";
    std::string out;
    // The bytes are taken as unsigned, since a negative char would index before the start of the
    // digits: 0x82 splits into 8 and 2.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Month and day count as signed bytes in the order of the map. A month of 255 becomes -1, so
// 1990.255.3 comes before 1990.1.3, while month 13 still comes after 12. The year is compared
// first, then month, then day.
std::tuple<int, int, int> DateOrder(const HValue& v) {
    const HDate& d = v.GetDate();
    return {d.year, static_cast<int8_t>(d.month), static_cast<int8_t>(d.day)};
}

// The random tests pick an entry by its position here. The key ranges are small on purpose of
// getting ties: time stamps, for example, run from -400 to 400, where the remainder is made signed
// before 400 is taken off so that it cannot wrap.
std::vector<KeyKind> KeyKinds() {
    return {
        {"DateMap",
         [](std::mt19937& r) {
             // Months 13 and 255 are no calendar months, but the map has to store and order them
             // all the same; 255 tests the signed comparison.
             const int months[] = {1, 2, 12, 13, 255};
             // About one key in twenty is a default date, so that this value also takes part in
             // ordering and ties.
             if (r() % 20 == 0) return HValue(HDate());
             return HValue(HDate(1990 + static_cast<int>(r() % 5), months[r() % 5],
                                 1 + static_cast<int>(r() % 31)));
         },
         [](const HValue& v) {
             const HDate& d = v.GetDate();
             return std::to_string(d.year) + "." + std::to_string(d.month) + "." +
                    std::to_string(d.day);
         },
         [](const HValue& a, const HValue& b) { return DateOrder(a) < DateOrder(b); }},
        {"TimeStampMap",
         [](std::mt19937& r) { return Stamp(static_cast<int32_t>(r() % 801) - 400); },
         [](const HValue& v) { return std::to_string(v.GetInt()); },
         [](const HValue& a, const HValue& b) { return a.GetInt() < b.GetInt(); }},
        {"StringMap",
         [](std::mt19937& r) {
             // Two pieces are joined, so the same key can arise in different ways: "a" with "b"
             // equals "ab" with the empty piece. Two empty pieces give an empty key, and the last
             // piece brings in bytes above 0x7F.
             static const char* const pieces[] = {"", "a", "B", "b", "ab", "~", "\x82\xA0"};
             std::string key = pieces[r() % 7];
             key += pieces[r() % 7];
             return HValue(key.c_str());
         },
         [](const HValue& v) { return HexOf(v.GetText()); },
         [](const HValue& a, const HValue& b) {
             // std::string compares bytes as unsigned: "B" comes before "a", and "~" (0x7E) before
             // a key starting with 0x82. Comparing the char pointers themselves would order
             // addresses, not text.
             return std::string(a.GetText()) < std::string(b.GetText());
         }},
    };
}

struct ModelEntry {
    HValue key;
    // Tells entries with equal keys apart, and is what the stored tree and the walk are checked
    // against.
    uint32_t oid;
};

class RandomMapTest : public SQLiteStoreTest, public ::testing::WithParamInterface<int> {};

TEST_P(RandomMapTest, ChangesMatchAReferenceThroughCommitAndReopen) {
    if (!ReaderAvailable()) GTEST_SKIP() << "python3 or QORIN_SOURCE_DIR missing";
    const KeyKind kind = KeyKinds()[GetParam()];
    SCOPED_TRACE(kind.className);
    using AnyMap = HMap;
    HPersist* made = AddChild<HPersist>(kind.className, "Map");
    ASSERT_NE(made, nullptr);
    // The ID is kept apart from the object because it still names the map after the loaded object
    // has been given up.
    const uint32_t mapOID = made->GetOID();
    AnyMap* map = static_cast<AnyMap*>(made->QueryType(HTYPE_MAP));
    // A fixed seed for each key type makes a failing run repeatable.
    std::mt19937 random(1000 + GetParam());
    std::vector<ModelEntry> model;  // ties in the order of adding
    auto insert = [&](const HValue& key, uint32_t oid) {
        // upper_bound gives the place behind all equal keys, so ties stay in the order of adding:
        // with two entries under 5 already there, a third under 5 becomes the last of the three.
        auto at = std::upper_bound(
            model.begin(), model.end(), key,
            [&](const HValue& k, const ModelEntry& e) { return kind.before(k, e.key); });
        model.insert(at, ModelEntry{key, oid});
    };
    // Later rounds go on with the map fetched at the end of the round before, so changes are also
    // tried on a tree that came from the file.
    for (int round = 0; round < 3; ++round) {
        for (int op = 0; op < 1200; ++op) {
            const uint32_t choice = random() % 10;
            // Six choices in ten add, two remove and two change a key, so the model grows by
            // roughly 480 entries a round. An empty model always adds, which also keeps the
            // remainders by model.size() below from dividing by zero.
            if (model.empty() || choice < 6) {
                HValue key = kind.make(random);
                HTarget* object = NewObject();
                ASSERT_EQ(map->Add(key, object), 1);
                insert(key, object->GetOID());
            } else if (choice < 8) {
                size_t at = random() % model.size();
                ASSERT_EQ(map->RemoveEntry(model[at].key, model[at].oid), 1);
                // These maps own their members: removing the entry also deletes the object from
                // the database.
                EXPECT_EQ(db.ContainsOID(model[at].oid), 0);
                model.erase(model.begin() + static_cast<long>(at));
            } else {
                size_t at = random() % model.size();
                // A copy, because the erase below would leave a reference into the model pointing
                // at another entry.
                ModelEntry entry = model[at];
                HValue key = kind.make(random);
                ASSERT_EQ(map->ChangeKey(entry.key, entry.oid, key), 1);
                // A change to an equal key succeeds but keeps the entry's place among its ties. A
                // different key moves it behind the entries already under that key, just as a new
                // addition would go.
                if (entry.key.Compare(key) != 0) {
                    model.erase(model.begin() + static_cast<long>(at));
                    insert(key, entry.oid);
                }
            }
        }
        StoredTree tree = CommitAndRead(mapOID);
        ASSERT_TRUE(tree.ran);
        ASSERT_TRUE(tree.errors.empty()) << tree.Errors();
        ASSERT_EQ(tree.count, static_cast<int32_t>(model.size()));
        // Must hold before the loop, which indexes both lists by the same position.
        ASSERT_EQ(tree.entries.size(), model.size());
        for (size_t i = 0; i < model.size(); ++i) {
            ASSERT_EQ(tree.entries[i].oid, model[i].oid) << i;
            ASSERT_EQ(tree.entries[i].key, kind.show(model[i].key)) << i;
        }
        // The map is fetched anew from the root, and pointers from before CommitAndRead are not
        // used again.
        made = dynamic_cast<HPersist*>(db.GetRoot()->GetObject("Map"));
        ASSERT_NE(made, nullptr);
        map = static_cast<AnyMap*>(made->QueryType(HTYPE_MAP));
        // The loaded map walks the same entries, earliest first.
        made->SetValue("Reverse", HValue(0));
        made->SetValue("CanIterate", HValue(1));
        HIterator* walk = map->GetIterator();
        size_t i = 0;
        while (walk->HasNext()) {
            HObject* object = walk->GetNext();
            // Stops a walk that yields too many entries before it indexes past the model; the
            // check after the loop catches one that ends early.
            ASSERT_LT(i, model.size());
            ASSERT_EQ(object->GetOID(), model[i].oid) << i;
            ++i;
        }
        EXPECT_EQ(i, model.size());
    }
}

// The values are positions in the KeyKinds list, so they must stay below its length, and a further
// key type needs its position added here.
INSTANTIATE_TEST_SUITE_P(KeyTypes, RandomMapTest, ::testing::Values(0, 1, 2));

// Corrupt node records: every count and length is checked against the
// record, and a bad one raises instead of reading on.
class CorruptNodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The path carries the name of the running test, which keeps the stores of the tests
        // apart.
        m_path = std::string("mem:maps:corrupt:") +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        HMemoryDatabase::Stores().erase(m_path);
        ASSERT_EQ(db.Create(m_path.c_str(), HDatabase::kReadWrite), 1);
    }
    void TearDown() override {
        db.Close();
        HMemoryDatabase::Stores().erase(m_path);
    }

    // Commits and answers the object ID of the first leaf below the root
    // node of the tree whose root node has rootOID.
    uint32_t FirstLeafOf(uint32_t rootOID) {
        // The commit has to come first, since the nodes are read from their stored records.
        EXPECT_EQ(db.Commit(0), 1);
        std::vector<uint8_t>& root = db.Store().records.at(rootOID);
        // The length of the class name stands at byte 8, and the data begins after the 12-byte
        // header and that name. A node's data opens with its number of entries or separators.
        size_t at = 12 + GetU32(root, 8);
        // A root without separators would itself be the leaf. The tests add 150 entries, more than
        // the 100 a node may hold, so the root has split.
        EXPECT_GT(GetU32(root, at), 0u);
        return GetU32(root, at + 4);  // the first separator's object ID
    }
    static uint32_t GetU32(const std::vector<uint8_t>& r, size_t at) {
        return static_cast<uint32_t>(r[at]) | static_cast<uint32_t>(r[at + 1]) << 8 |
               static_cast<uint32_t>(r[at + 2]) << 16 | static_cast<uint32_t>(r[at + 3]) << 24;
    }
    static void PutU32(std::vector<uint8_t>& r, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) r[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    // Replaces a record by its first keep bytes of data (the header adjusted).
    static void Cut(std::vector<uint8_t>& r, size_t dataBytes) {
        // With a class name of 13 bytes the data starts at 25, so keeping 84 data bytes leaves 109
        // in all. That size also goes into the first four bytes, so the header agrees with the
        // shortened record and the damage shows only when the node's fields are read.
        size_t data = 12 + GetU32(r, 8);
        r.resize(data + dataBytes);
        PutU32(r, 0, static_cast<uint32_t>(r.size()));
    }
    void Reopen() {
        // Closing drops the loaded nodes; without this, the lookup could be answered from memory
        // and never meet the damaged bytes.
        db.Close();
        ASSERT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
    }

    std::string m_path;
    HMemoryDatabase db;
};

// What a damaged load raised: "tools N", "file N" or "none".
std::string Raised(const std::function<void()>& run) {
    // Clauses are tried from the top, so one for a base class has to stay below those for its
    // derived classes. Exceptions of other types pass through.
    try {
        run();
    } catch (const HDatabaseException& e) {
        return "database " + std::to_string(e.GetCause());
    } catch (const HFileException& e) {
        return "file " + std::to_string(e.GetCause());
    } catch (const HToolsException& e) {
        return "tools " + std::to_string(e.GetCode());
    }
    return "none";
}

TEST_F(CorruptNodeTest, MapNodesWithBadCountsOrKeysRaise) {
    struct Damage {
        const char* className;
        const char* what;
        // Receives the leaf's record and the offset where its data starts.
        std::function<void(std::vector<uint8_t>&, size_t)> apply;
        const char* raised;
    };
    // A leaf's data is a 4-byte count followed by the entries, each with its object ID first, so p
    // + 8 is the length of the first string key. A cut to 4 + 8 * 10 keeps ten time-stamp entries,
    // fewer than the count promises. A length of 1000000 is under the 64 MiB limit and fails
    // against the bytes left, whereas 67108865 is one over the limit and gets the other code.
    const Damage damages[] = {
        {"DateMap", "count above 100", [](auto& r, size_t p) { PutU32(r, p, 101); }, "tools 3"},
        {"DateMap", "negative count", [](auto& r, size_t p) { PutU32(r, p, 0x80000000u); },
         "tools 3"},
        {"TimeStampMap", "count past the record", [](auto& r, size_t) { Cut(r, 4 + 8 * 10); },
         "tools 3"},
        {"TimeStampMap", "level missing", [](auto& r, size_t) { Cut(r, 4 + 8 * 50); }, "tools 3"},
        {"StringMap", "key longer than the bytes left",
         [](auto& r, size_t p) { PutU32(r, p + 8, 1000000); }, "tools 3"},
        {"StringMap", "negative key length",
         [](auto& r, size_t p) { PutU32(r, p + 8, 0xFFFFFFFEu); }, "tools 3"},
        {"StringMap", "key above 64 MiB", [](auto& r, size_t p) { PutU32(r, p + 8, 67108865); },
         "tools 5"},
        {"StringMap", "count above 100", [](auto& r, size_t p) { PutU32(r, p, 1000); }, "tools 3"},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(std::string(d.className) + ": " + d.what);
        // A fresh child each time: the damaged trees before stay as they are.
        const std::string name = std::string(d.className) + d.what;
        HPersist* made = db.CreateObject(d.className);
        ASSERT_EQ(db.GetRoot()->SetObject(name.c_str(), made), 1);
        HMap* map = static_cast<HMap*>(made->QueryType(HTYPE_MAP));
        auto keyOf = [&](int i) {
            // The 150 additions share 28 dates, so this tree also holds runs of equal keys; key 0
            // stays the earliest.
            if (std::string(d.className) == "DateMap") return HValue(HDate(2000, 1, 1 + i % 28));
            if (std::string(d.className) == "TimeStampMap") return Stamp(i);
            // Starting at 1000 keeps the numbers four digits wide, so text order matches the order
            // of adding, from k1000 to k1149.
            return HValue(("k" + std::to_string(1000 + i)).c_str());
        };
        for (int i = 0; i < 150; ++i) {
            ASSERT_EQ(map->Add(keyOf(i), db.CreateObject("Object")), 1);
        }
        ASSERT_NE(map, nullptr);
        // Root OID: the second field of the map's data.
        ASSERT_EQ(db.Commit(0), 1);
        std::vector<uint8_t>& mapRecord = db.Store().records.at(made->GetOID());
        // For DateMap, with 7 letters, the data starts at 19 and the root's object ID is read at
        // 23.
        uint32_t rootOID = GetU32(mapRecord, 12 + GetU32(mapRecord, 8) + 4);
        uint32_t leaf = FirstLeafOf(rootOID);
        // Looked up after FirstLeafOf, which commits once more and could replace the stored
        // records.
        std::vector<uint8_t>& record = db.Store().records.at(leaf);
        d.apply(record, 12 + GetU32(record, 8));
        Reopen();
        HPersist* loaded = dynamic_cast<HPersist*>(db.GetRoot()->GetObject(name.c_str()));
        // The map itself must still load, as its own record is untouched. The damaged leaf is read
        // only when the lookup below descends to it.
        ASSERT_NE(loaded, nullptr);
        HMap* again = static_cast<HMap*>(loaded->QueryType(HTYPE_MAP));
        // Key 0 is the smallest, so the search leads to the first leaf, the one that was damaged.
        EXPECT_EQ(Raised([&] { again->ContainsKey(keyOf(0)); }), d.raised);
    }
}

TEST_F(CorruptNodeTest, LargeRecordNodesWithBadItemsRaise) {
    struct Damage {
        const char* what;
        // Offsets count from the start of the leaf's data: p + 4 is the first item and p + 4 + 8
        // its type. The cut to 4 + 16 * 3 + 10 = 62 bytes keeps three whole items and ten bytes of
        // the fourth.
        std::function<void(std::vector<uint8_t>&, size_t)> apply;
        const char* raised;
    };
    // Leaf items: uint32 0, int32 ID, int32 type 1, int32 value: 16 bytes.
    const Damage damages[] = {
        {"count above 100", [](auto& r, size_t p) { PutU32(r, p, 101); }, "tools 3"},
        {"unknown value type", [](auto& r, size_t p) { PutU32(r, p + 4 + 8, 99); }, "file 9"},
        {"value cut short", [](auto& r, size_t) { Cut(r, 4 + 16 * 3 + 10); }, "tools 3"},
        {"string value past the record",
         [](auto& r, size_t p) {
             // Turns the first item into a string: type 3 makes the four bytes after it a length,
             // here far beyond the end of the record.
             PutU32(r, p + 4 + 8, 3);
             PutU32(r, p + 4 + 12, 500000);
         },
         "tools 3"},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        const std::string name = std::string("Read") + d.what;
        auto* record = static_cast<HBTreeRecord*>(db.CreateObject("LargeRecord"));
        ASSERT_EQ(db.GetRoot()->SetObject(name.c_str(), record), 1);
        // Integer values give all items the same 16 bytes, on which the offsets above depend, and
        // 150 of them force the root to split.
        for (uint32_t id = 1; id <= 150; ++id) record->SetItem(id, HValue(7));
        ASSERT_EQ(db.Commit(0), 1);
        uint32_t leaf = FirstLeafOf(record->GetRootOID());
        std::vector<uint8_t>& bytes = db.Store().records.at(leaf);
        d.apply(bytes, 12 + GetU32(bytes, 8));
        Reopen();
        auto* again = dynamic_cast<HBTreeRecord*>(db.GetRoot()->GetObject(name.c_str()));
        ASSERT_NE(again, nullptr);
        // Item 1 has the lowest ID and so lies in the damaged first leaf.
        EXPECT_EQ(Raised([&] { again->GetItem(1); }), d.raised);
    }
}

}  // namespace
