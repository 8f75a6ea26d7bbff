// The nodes' search index against the plain list scans it replaces: the same
// random script of additions, removals, key changes, finds, positionings and
// walks (with commits and reopenings between) runs once with every node
// scanning its list (hbtree::SetListScans) and once through the index; the
// answers, the walk orders and the committed database files must be the
// same, byte for byte. The maps cover each kind of order hint, 32-bit keys
// spread over the whole circle (where the index must fall back to the list)
// and a node class with its own key order.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "VESKTools/HDate.h"
#include "odb/HBTreeMap.h"
#include "odb/HDWordMap.h"
#include "odb/HDateMap.h"
#include "odb/HObjectRegister.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HStringMap.h"
#include "odb/HTarget.h"
#include "TraceCompare.h"
#include "odb/HTimeStampMap.h"

namespace {

// A 32-bit multimap on the stock node class.
class IndexTestDWordMap : public HBTreeMap<HDWordItem> {
public:
    using HBTreeMap<HDWordItem>::HBTreeMap;

    const char* GetClassName() override { return "IndexTestDWordMap"; }
    bool IsValidKey(const HValue& key) override { return key.GetType() == HValue::TYPE_INT; }
    int32_t CompareKey(HDWordItem* item, const HValue& key) override {
        return HDWordKeyDifference(item->key, static_cast<uint32_t>(key.GetInt()));
    }
    void SetItemKey(HDWordItem* item, const HValue& key) override {
        item->key = static_cast<uint32_t>(key.GetInt());
    }
    Node* CreateNode() override {
        return dynamic_cast<Node*>(GetDatabase()->CreateObject("DWordNode"));
    }
};

// A string node with a key order of its own (ASCII case ignored), as the
// modules' nodes have: the index must search by its compare, not by bytes.
class IndexTestNoCaseNode : public HStringNode {
public:
    using HStringNode::HStringNode;

    const char* GetClassName() override { return "IndexTestNoCaseNode"; }
    void LowerParentKey(HStringItem* parent, HStringItem* item) override {
        if (item->key.CompareNoCase(parent->key.GetText()) < 0) {
            parent->key = item->key;
            SetModified();
        }
    }
    int32_t CompareKey(HStringItem* item, const HValue& key) override {
        return item->key.CompareNoCase(key.GetText());
    }
    int32_t CompareItems(HStringItem* a, HStringItem* b) override {
        return a->key.CompareNoCase(b->key.GetText());
    }
};

class IndexTestNoCaseMap : public HStringMap {
public:
    using HStringMap::HStringMap;

    const char* GetClassName() override { return "IndexTestNoCaseMap"; }
    int32_t CompareKey(HStringItem* item, const HValue& key) override {
        return item->key.CompareNoCase(key.GetText());
    }
    Node* CreateNode() override {
        return dynamic_cast<Node*>(GetDatabase()->CreateObject("IndexTestNoCaseNode"));
    }
};

// 32-bit nodes without hints that tell the insertion search their compare
// is an order (which it is among keys less than 2^31 apart): the search
// tries the last entry first, as a time-stamp index does.
class IndexTestInOrderNode : public HDWordNode {
public:
    using HDWordNode::HDWordNode;

    const char* GetClassName() override { return "IndexTestInOrderNode"; }

protected:
    bool PlacesInOrder(HDWordItem* /*item*/) override { return true; }
};

class IndexTestInOrderMap : public IndexTestDWordMap {
public:
    using IndexTestDWordMap::IndexTestDWordMap;

    const char* GetClassName() override { return "IndexTestInOrderMap"; }
    Node* CreateNode() override {
        return dynamic_cast<Node*>(GetDatabase()->CreateObject("IndexTestInOrderNode"));
    }
};

HObjectRegister<IndexTestDWordMap> s_registerDWordMap("IndexTestDWordMap");
HObjectRegister<IndexTestInOrderNode> s_registerInOrderNode("IndexTestInOrderNode");
HObjectRegister<IndexTestInOrderMap> s_registerInOrderMap("IndexTestInOrderMap");
HObjectRegister<IndexTestNoCaseNode> s_registerNoCaseNode("IndexTestNoCaseNode");
HObjectRegister<IndexTestNoCaseMap> s_registerNoCaseMap("IndexTestNoCaseMap");

// Sets the list-scan switch for one run and always clears it again.
class ListScans {
public:
    explicit ListScans(bool on) { hbtree::SetListScans(on); }
    ~ListScans() { hbtree::SetListScans(false); }
};

using KeyMaker = std::function<HValue(std::mt19937&)>;

// Text keys with long shared starts, duplicates, the empty key, high bytes
// and case variants.
HValue TextKey(std::mt19937& random) {
    static const char* const kStarts[] = {"",     "a",          "ab",  "customer/2024/",
                                          "Name", "name",       "NAME", "\xE3\x81\x82\xE3\x81",
                                          "z",    "customer/20"};
    std::string text = kStarts[random() % std::size(kStarts)];
    if (random() % 4 != 0) text += std::to_string(random() % 400);
    return HValue(text.c_str());
}

// 32-bit keys: mostly small (duplicates), some anywhere on the circle.
// ASCII text keys for the case-blind order (which is an order only on
// text without double-byte characters).
HValue AsciiKey(std::mt19937& random) {
    static const char* const kStarts[] = {"", "a", "ab", "Name", "name", "NAME", "nAmE/", "z"};
    std::string text = kStarts[random() % std::size(kStarts)];
    if (random() % 4 != 0) text += std::to_string(random() % 400);
    return HValue(text.c_str());
}

HValue DWordKey(std::mt19937& random) {
    uint32_t key = random() % 8 == 0 ? static_cast<uint32_t>(random()) : random() % 600;
    return HValue(static_cast<int32_t>(key));
}

// 32-bit keys spread over half the range (the wrapped order holds in every
// node): each search goes by the index, as in a map of object IDs.
HValue HalfRangeDWordKey(std::mt19937& random) {
    return HValue(static_cast<int32_t>(random() & 0x7FFFFFFFu));
}

// 32-bit keys of three values: runs of equal keys over many nodes, where a
// removal or an exact find passes children by their object IDs.
HValue FewDWordKeys(std::mt19937& random) {
    return HValue(static_cast<int32_t>(random() % 8 == 0 ? random() % 3 : 0));
}

HValue StampKey(std::mt19937& random) {
    HValue value;
    value.SetTimeStamp(static_cast<int32_t>(random() % 2000) - 1000);
    return value;
}

HValue DateKey(std::mt19937& random) {
    return HValue(HDate(2000 + static_cast<int32_t>(random() % 3),
                        1 + static_cast<int32_t>(random() % 12),
                        1 + static_cast<int32_t>(random() % 28)));
}

// One script on a new database at path; answers its trace. From operation
// shrinkFrom on (when not negative) the map shrinks: fewer additions, and
// removals take the entries in key order (as sorted then), so that whole
// leaves and their parents empty and go.
template <class T>
std::string RunScript(const std::string& path, const char* mapClass, const KeyMaker& keyOf,
                      uint32_t seed, int32_t operations, int32_t shrinkFrom = -1) {
    std::ostringstream trace;
    std::mt19937 random(seed);
    HSQLiteDatabase db;
    EXPECT_EQ(db.Create(path.c_str(), HDatabase::kReadWrite), 1);
    auto* map = dynamic_cast<HBTreeMap<T>*>(db.CreateObject(mapClass));
    EXPECT_NE(map, nullptr);
    if (map == nullptr) return {};
    db.GetRoot()->SetObject("Map", map);
    std::vector<std::pair<HValue, uint32_t>> entries;
    auto pickEntry = [&]() -> std::pair<HValue, uint32_t>& {
        return entries[random() % entries.size()];
    };
    for (int32_t op = 0; op < operations; ++op) {
        const uint32_t what = random() % 1000;
        const bool shrinking = shrinkFrom >= 0 && op >= shrinkFrom;
        if (op == shrinkFrom) {
            std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
                return a.first.Compare(b.first) < 0;
            });
        }
        if (entries.empty() || what < (shrinking ? 250u : 560u)) {
            HValue key = keyOf(random);
            HTarget* object = static_cast<HTarget*>(db.CreateObject("Object"));
            const int32_t added = map->Add(key, object);
            trace << "add " << added << ' ' << object->GetOID() << '\n';
            if (added) entries.emplace_back(key, object->GetOID());
        } else if (shrinking && what < 660) {
            trace << "remove " << map->RemoveEntry(entries.front().first, entries.front().second)
                  << '\n';
            entries.erase(entries.begin());
        } else if (what < 660) {
            auto& [key, oid] = pickEntry();
            trace << "remove " << map->RemoveEntry(key, oid) << '\n';
        } else if (what < 720) {
            auto& entry = pickEntry();
            HValue newKey = random() % 2 == 0 ? keyOf(random) : pickEntry().first;
            trace << "change " << map->ChangeKey(entry.first, entry.second, newKey) << '\n';
            entry.first = newKey;
        } else if (what < 850) {
            HValue key = random() % 3 == 0 ? keyOf(random) : pickEntry().first;
            const uint32_t oid = pickEntry().second;
            T* first = map->FindFirst(key);
            T* exact = map->Find(key, oid);
            trace << "find " << (first == nullptr ? 0 : first->oid) << ' '
                  << (exact == nullptr ? 0 : exact->oid) << ' ' << map->ContainsKey(key) << '\n';
        } else if (what < 998) {
            // Positioning in either direction (by key, key and object ID, or
            // the empty key), a few steps, and a step back.
            const int32_t reverse = static_cast<int32_t>(random() % 2);
            const uint32_t how = random() % 4;
            HValue key = how == 0 ? HValue::Empty : (how == 1 ? keyOf(random) : pickEntry().first);
            const uint32_t oid = how == 3 ? pickEntry().second : 0;
            const int32_t steps = static_cast<int32_t>(random() % 40);
            map->SetValue("Reverse", HValue(reverse));
            if (!map->LoadRoot()) {
                trace << "walk none\n";
                continue;
            }
            HBTreeNode<T>* root = map->GetRoot();
            trace << "walk " << root->FindKey(key, oid) << ':';
            for (int32_t s = 0; s < steps && map->HasNext(); ++s) {
                trace << ' ' << root->StepForward()->oid;
            }
            if (map->HasPrevItem()) trace << " back " << root->StepBackward()->oid;
            trace << '\n';
        } else {
            // Commit and reopen: the nodes come back from their records.
            EXPECT_EQ(db.Commit(0), 1);
            EXPECT_EQ(db.Close(), 1);
            EXPECT_EQ(db.Open(path.c_str(), HDatabase::kReadWrite), 1);
            map = dynamic_cast<HBTreeMap<T>*>(db.GetRoot()->GetObject("Map"));
            EXPECT_NE(map, nullptr);
            if (map == nullptr) return trace.str();
            trace << "reopen " << map->GetCount() << '\n';
        }
    }
    // A whole walk in each direction.
    for (int32_t reverse = 0; reverse < 2; ++reverse) {
        map->SetValue("Reverse", HValue(reverse));
        if (!map->LoadRoot()) break;
        HBTreeNode<T>* root = map->GetRoot();
        root->FindKey(HValue::Empty, 0);
        trace << "levels " << root->GetLevel() + 1 << " all";
        while (map->HasNext()) trace << ' ' << root->StepForward()->oid;
        trace << '\n';
    }
    EXPECT_EQ(db.Commit(0), 1);
    EXPECT_EQ(db.Close(), 1);
    return trace.str();
}

// Runs script on a store in folder with list scans and on another with the
// index, and checks both give the same trace and write the same file.
void ExpectIndexRunAsListScans(const std::string& folder,
                               const std::function<std::string(const std::string&)>& script) {
    const std::string listPath = folder + "/list.db";
    const std::string indexPath = folder + "/index.db";
    std::string listTrace;
    {
        ListScans scans(true);
        listTrace = script(listPath);
    }
    const std::string indexTrace = script(indexPath);
    EXPECT_FALSE(listTrace.empty());
    EXPECT_EQ(FirstDifference(indexTrace, listTrace), "");
    const std::string listBytes = ReadBytes(listPath);
    EXPECT_FALSE(listBytes.empty());
    EXPECT_TRUE(ReadBytes(indexPath) == listBytes) << "database files differ";
    std::remove(listPath.c_str());
    std::remove(indexPath.c_str());
}

struct ScriptCase {
    const char* mapClass;
    std::function<std::string(const std::string&, uint32_t)> run;
};

template <class T>
ScriptCase Case(const char* mapClass, KeyMaker keyOf, int32_t operations) {
    return {mapClass, [=](const std::string& path, uint32_t seed) {
                return RunScript<T>(path, mapClass, keyOf, seed, operations);
            }};
}

TEST(BTreeNodeIndexTest, SameAnswersOrderAndFilesAsListScans) {
    std::string dir = ::testing::TempDir() + "/btree_index_XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const ScriptCase cases[] = {
        Case<HStringItem>("StringMap", TextKey, 14000),
        Case<HStringItem>("UniqueStringMap", TextKey, 3000),
        Case<HStringItem>("IndexTestNoCaseMap", AsciiKey, 4000),
        Case<HDWordItem>("IndexTestDWordMap", DWordKey, 14000),
        Case<HDWordItem>("IndexTestDWordMap", FewDWordKeys, 14000),
        Case<HDWordItem>("IndexTestDWordMap", HalfRangeDWordKey, 14000),
        Case<HTimeStampItem>("TimeStampMap", StampKey, 4000),
        Case<HDateItem>("DateMap", DateKey, 4000),
    };
    for (const ScriptCase& c : cases) {
        for (uint32_t seed : {1u, 2u}) {
            SCOPED_TRACE(std::string(c.mapClass) + " seed " + std::to_string(seed));
            ExpectIndexRunAsListScans(dir, [&](const std::string& path) { return c.run(path, seed); });
        }
    }
    rmdir(dir.c_str());
}

// Clears the shared-orders switch for one run and always sets it again.
class NoLeanSteps {
public:
    NoLeanSteps() { hbtree::SetLeanSteps(false); }
    ~NoLeanSteps() { hbtree::SetLeanSteps(true); }
};

// Each entry's order asked once per search (the two searches of a key's
// run, an insertion's search and the step after it) and removals keeping up
// the index where their search found the entry, against asking and looking
// anew every time: the same answers, walks and database files, for each
// kind of hints and a node class with its own order, through splits, runs
// of one key, leaves and inner nodes emptied by removals, and reopenings.
TEST(BTreeNodeIndexTest, LeanStepsGiveTheAnswersAndFilesOfTheOldSteps) {
    std::string dir = ::testing::TempDir() + "/btree_shared_XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    auto shrinking = [](auto type, const char* mapClass, KeyMaker keyOf) {
        using T = typename decltype(type)::type;
        return ScriptCase{mapClass, [=](const std::string& path, uint32_t seed) {
                              return RunScript<T>(path, mapClass, keyOf, seed, 9000, 3000);
                          }};
    };
    const ScriptCase cases[] = {
        shrinking(std::type_identity<HStringItem>{}, "StringMap", TextKey),
        shrinking(std::type_identity<HStringItem>{}, "IndexTestNoCaseMap", AsciiKey),
        shrinking(std::type_identity<HDWordItem>{}, "IndexTestDWordMap", FewDWordKeys),
        shrinking(std::type_identity<HDateItem>{}, "DateMap", DateKey),
    };
    const std::string oncePath = dir + "/once.db";
    const std::string anewPath = dir + "/anew.db";
    for (const ScriptCase& c : cases) {
        for (uint32_t seed : {1u, 2u}) {
            SCOPED_TRACE(std::string(c.mapClass) + " seed " + std::to_string(seed));
            std::string anewTrace;
            {
                NoLeanSteps off;
                anewTrace = c.run(anewPath, seed);
            }
            const std::string onceTrace = c.run(oncePath, seed);
            EXPECT_FALSE(anewTrace.empty());
            EXPECT_EQ(FirstDifference(onceTrace, anewTrace), "");
            const std::string anewBytes = ReadBytes(anewPath);
            EXPECT_FALSE(anewBytes.empty());
            EXPECT_TRUE(ReadBytes(oncePath) == anewBytes) << "database files differ";
            std::remove(oncePath.c_str());
            std::remove(anewPath.c_str());
        }
    }
    rmdir(dir.c_str());
}

// Clears the append-path switch for one run and always sets it again.
class NoAppendPath {
public:
    NoAppendPath() { hbtree::SetAppendPath(false); }
    ~NoAppendPath() { hbtree::SetAppendPath(true); }
};

// Keys as a record map or a stamp index meets them: mostly the key of now,
// which rises now and then (runs of one key over many leaves, each new run
// after every entry), some older keys (inside the tree). Keys are texts of
// 9 digits, 32-bit numbers or time stamps; each run of a script starts the
// clock at start.
enum class ClockKind { kText, kDWord, kStamp };

KeyMaker RisingKeys(ClockKind kind, int64_t start) {
    auto now = std::make_shared<int64_t>(start);
    return [kind, start, now](std::mt19937& random) {
        if (random() % 40 == 0) *now += 1 + random() % 3;
        int64_t key = *now;
        if (random() % 5 == 0) key -= random() % std::min<int64_t>(3000, *now - start + 1);
        if (kind == ClockKind::kText) {
            char text[16];
            std::snprintf(text, sizeof text, "%09lld", static_cast<long long>(key));
            return HValue(text);
        }
        if (kind == ClockKind::kDWord) return HValue(static_cast<int32_t>(static_cast<uint32_t>(key)));
        HValue stamp;
        stamp.SetTimeStamp(static_cast<int32_t>(key));
        return stamp;
    };
}

// A map class and the keys of its script, rising from start.
struct RisingCase {
    const char* mapClass;
    ClockKind kind;
    int64_t start;
};

// Runs each case's script with two seeds into two stores, the first with
// the append path switched off: the answers, walks and database files must
// be the same. script(type, path, mapClass, keys, seed) runs a script over
// items of type's type (a std::type_identity) and answers its trace.
template <class Script>
void ExpectAppendPathAgrees(const std::vector<RisingCase>& cases, const char* stem,
                            const Script& script) {
    std::string dir = ::testing::TempDir() + "/" + stem + "_XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string searchPath = dir + "/search.db";
    const std::string appendPath = dir + "/append.db";
    for (const RisingCase& c : cases) {
        for (uint32_t seed : {1u, 2u}) {
            SCOPED_TRACE(std::string(c.mapClass) + " from " + std::to_string(c.start) + " seed " +
                         std::to_string(seed));
            auto run = [&](const std::string& path) {
                const KeyMaker keys = RisingKeys(c.kind, c.start);
                if (c.kind == ClockKind::kText) {
                    return script(std::type_identity<HStringItem>{}, path, c.mapClass, keys, seed);
                }
                if (c.kind == ClockKind::kStamp) {
                    return script(std::type_identity<HTimeStampItem>{}, path, c.mapClass, keys, seed);
                }
                return script(std::type_identity<HDWordItem>{}, path, c.mapClass, keys, seed);
            };
            std::string searchTrace;
            {
                NoAppendPath off;
                searchTrace = run(searchPath);
            }
            const std::string appendTrace = run(appendPath);
            EXPECT_FALSE(searchTrace.empty());
            EXPECT_EQ(FirstDifference(appendTrace, searchTrace), "");
            const std::string searchBytes = ReadBytes(searchPath);
            EXPECT_FALSE(searchBytes.empty());
            EXPECT_TRUE(ReadBytes(appendPath) == searchBytes) << "database files differ";
            std::remove(searchPath.c_str());
            std::remove(appendPath.c_str());
        }
    }
    rmdir(dir.c_str());
}

// The append path against the search from the root on the same script:
// the same answers, walks and database files, through splits of the last
// leaf and its parents, long runs of equal keys, entries re-keyed to the
// newest key, older keys added inside the tree and reloads.
TEST(BTreeNodeIndexTest, AppendsGiveTheAnswersAndFilesOfTheSearch) {
    ExpectAppendPathAgrees(
        {
            {"IndexTestDWordMap", ClockKind::kDWord, 1},
            // Rising across 2^31, where nodes holding keys of both halves
            // search their lists.
            {"IndexTestDWordMap", ClockKind::kDWord, 0x7FFFF000},
            {"IndexTestInOrderMap", ClockKind::kDWord, 5000},
            {"DWordMap", ClockKind::kDWord, 1},
            {"StringMap", ClockKind::kText, 100000000},
            {"TimeStampMap", ClockKind::kStamp, 1700000000},
        },
        "btree_append",
        [](auto type, const std::string& path, const char* mapClass, const KeyMaker& keys,
           uint32_t seed) {
            return RunScript<typename decltype(type)::type>(path, mapClass, keys, seed, 9000);
        });
}

// Records touched in turn, as a re-lookup or a copy touches them: runs of
// entries (in the order they were added) moved one after the other to the
// key of now, or removed one after the other, between additions at now,
// random moves and removals, finds, walks and reloads. Answers the trace.
template <class T>
std::string RunTouchScript(const std::string& path, const char* mapClass, const KeyMaker& keyOf,
                           uint32_t seed, int32_t operations) {
    std::ostringstream trace;
    std::mt19937 random(seed);
    HSQLiteDatabase db;
    EXPECT_EQ(db.Create(path.c_str(), HDatabase::kReadWrite), 1);
    auto* map = dynamic_cast<HBTreeMap<T>*>(db.CreateObject(mapClass));
    EXPECT_NE(map, nullptr);
    if (map == nullptr) return {};
    db.GetRoot()->SetObject("Map", map);
    // The entries in the order they were added or last moved.
    std::vector<std::pair<HValue, uint32_t>> entries;
    auto reopen = [&](bool reload) {
        if (reload) {
            EXPECT_EQ(db.CommitAndReload(0), 1);
        } else {
            EXPECT_EQ(db.Commit(0), 1);
            EXPECT_EQ(db.Close(), 1);
            EXPECT_EQ(db.Open(path.c_str(), HDatabase::kReadWrite), 1);
        }
        map = dynamic_cast<HBTreeMap<T>*>(db.GetRoot()->GetObject("Map"));
        EXPECT_NE(map, nullptr);
        return map != nullptr;
    };
    for (int32_t op = 0; op < operations; ++op) {
        const uint32_t what = random() % 100;
        if (entries.size() < 50 || what < 40) {
            HValue key = keyOf(random);
            HTarget* object = static_cast<HTarget*>(db.CreateObject("Object"));
            const int32_t added = map->Add(key, object);
            trace << "add " << added << '\n';
            if (added) entries.emplace_back(key, object->GetOID());
        } else if (what < 55) {
            // A run moved in turn to now (the oldest entries, or from
            // anywhere), with a reload now and then on the way.
            const size_t from = random() % 2 == 0 ? 0 : random() % entries.size();
            const size_t count = std::min<size_t>(1 + random() % 400, entries.size() - from);
            std::vector<std::pair<HValue, uint32_t>> moved;
            for (size_t k = 0; k < count; ++k) {
                auto entry = entries[from + k];
                HValue now = keyOf(random);
                trace << "move " << map->ChangeKey(entry.first, entry.second, now) << ' ';
                moved.emplace_back(now, entry.second);
                if (random() % 300 == 0 && !reopen(random() % 2 == 0)) return trace.str();
            }
            trace << '\n';
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(from),
                          entries.begin() + static_cast<std::ptrdiff_t>(from + count));
            entries.insert(entries.end(), moved.begin(), moved.end());
        } else if (what < 62) {
            // A run removed in turn, in either direction.
            const size_t from = random() % entries.size();
            const size_t count = std::min<size_t>(1 + random() % 150, entries.size() - from);
            const bool backwards = random() % 2 == 0;
            for (size_t k = 0; k < count; ++k) {
                const auto& [key, oid] = entries[from + (backwards ? count - 1 - k : k)];
                trace << map->RemoveEntry(key, oid);
            }
            trace << '\n';
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(from),
                          entries.begin() + static_cast<std::ptrdiff_t>(from + count));
        } else if (what < 75) {
            const size_t at = random() % entries.size();
            auto& entry = entries[at];
            if (random() % 2 == 0) {
                HValue key = keyOf(random);
                trace << "change " << map->ChangeKey(entry.first, entry.second, key) << '\n';
                entry.first = key;
            } else {
                trace << "remove " << map->RemoveEntry(entry.first, entry.second) << '\n';
                entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(at));
            }
        } else if (what < 97) {
            const auto& [key, oid] = entries[random() % entries.size()];
            T* first = map->FindFirst(key);
            trace << "find " << (first == nullptr ? 0 : first->oid) << ' ' << map->Contains(key, oid)
                  << '\n';
        } else {
            if (!reopen(random() % 2 == 0)) return trace.str();
            trace << "reopen " << map->GetCount() << '\n';
        }
    }
    map->SetValue("Reverse", HValue(0));
    if (map->LoadRoot()) {
        HBTreeNode<T>* root = map->GetRoot();
        root->FindKey(HValue::Empty, 0);
        trace << "levels " << root->GetLevel() + 1 << " all";
        while (map->HasNext()) trace << ' ' << root->StepForward()->oid;
        trace << '\n';
    }
    EXPECT_EQ(db.Commit(0), 1);
    EXPECT_EQ(db.Close(), 1);
    return trace.str();
}

// The append path against the search from the root where records are
// touched in turn: each moved entry goes after the newest ones while the
// run it leaves shrinks from its start (its leaves emptied and dropped),
// and both ways give the same answers, walks and files.
TEST(BTreeNodeIndexTest, RunsTouchedInTurnGiveTheAnswersAndFilesOfTheSearch) {
    ExpectAppendPathAgrees(
        {
            {"IndexTestDWordMap", ClockKind::kDWord, 1},
            {"IndexTestDWordMap", ClockKind::kDWord, 0x7FFFF000},
            {"IndexTestInOrderMap", ClockKind::kDWord, 5000},
            {"StringMap", ClockKind::kText, 100000000},
            {"TimeStampMap", ClockKind::kStamp, 1700000000},
        },
        "btree_touch",
        [](auto type, const std::string& path, const char* mapClass, const KeyMaker& keys,
           uint32_t seed) {
            return RunTouchScript<typename decltype(type)::type>(path, mapClass, keys, seed, 1500);
        });
}

// A store of its own in a fresh folder with an empty IndexTestDWordMap under
// the root's "Map"; the folder goes, with whatever the store left in it,
// after the store is destroyed.
struct MapStore {
    explicit MapStore(const char* name) {
        folder.path = ::testing::TempDir() + "/btree_" + name + "_XXXXXX";
        if (mkdtemp(folder.path.data()) == nullptr) {
            ADD_FAILURE() << "no folder for " << name;
            return;
        }
        path = folder.path + "/" + name + ".db";
        if (db.Create(path.c_str(), HDatabase::kReadWrite) != 1) {
            ADD_FAILURE() << db.GetErrorText();
            return;
        }
        map = dynamic_cast<IndexTestDWordMap*>(db.CreateObject("IndexTestDWordMap"));
        if (map != nullptr) db.GetRoot()->SetObject("Map", map);
    }

    struct Folder {
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
        std::string path;
    } folder;
    std::string path;
    HSQLiteDatabase db;
    IndexTestDWordMap* map = nullptr;
};

// Entries of equal keys stand in insertion order: random additions,
// removals, key changes and exact finds over a few keys (long runs of equal
// keys across many nodes, entries in and out of object-ID order), checked
// against a model that keeps each key's object IDs in insertion order.
TEST(BTreeNodeIndexTest, EqualKeysKeepInsertionOrderThroughRemovals) {
    std::mt19937 random(7);
    MapStore store("equal");
    HSQLiteDatabase& db = store.db;
    const std::string& path = store.path;
    IndexTestDWordMap* map = store.map;
    ASSERT_NE(map, nullptr);
    map->SetValue("Reverse", HValue(0));
    std::map<int32_t, std::vector<uint32_t>> model;
    std::vector<uint32_t> oids;
    std::map<uint32_t, int32_t> keyOf;
    auto check = [&] {
        std::vector<std::pair<int32_t, uint32_t>> expected;
        for (auto& [key, list] : model) {
            for (uint32_t oid : list) expected.emplace_back(key, oid);
        }
        std::vector<std::pair<int32_t, uint32_t>> walked;
        if (map->LoadRoot()) {
            HBTreeNode<HDWordItem>* root = map->GetRoot();
            root->FindKey(HValue::Empty, 0);
            while (map->HasNext()) {
                HDWordItem* item = root->StepForward();
                walked.emplace_back(static_cast<int32_t>(item->key), item->oid);
            }
        }
        ASSERT_EQ(walked, expected);
    };
    for (int32_t op = 0; op < 12000; ++op) {
        const uint32_t what = random() % 100;
        const int32_t key = static_cast<int32_t>(random() % 10 == 0 ? random() % 3 : 1);
        if (oids.empty() || what < 55) {
            HTarget* object = static_cast<HTarget*>(db.CreateObject("Object"));
            ASSERT_EQ(map->Add(HValue(key), object), 1);
            model[key].push_back(object->GetOID());
            keyOf[object->GetOID()] = key;
            oids.push_back(object->GetOID());
            continue;
        }
        const size_t at = random() % oids.size();
        const uint32_t oid = oids[at];
        const int32_t old = keyOf[oid];
        if (what < 75) {
            ASSERT_EQ(map->RemoveEntry(HValue(old), oid), 1);
            std::erase(model[old], oid);
            oids.erase(oids.begin() + static_cast<std::ptrdiff_t>(at));
        } else if (what < 90) {
            ASSERT_EQ(map->ChangeKey(HValue(old), oid, HValue(key)), 1);
            if (old != key) {
                std::erase(model[old], oid);
                model[key].push_back(oid);
                keyOf[oid] = key;
            }
        } else if (what < 99) {
            ASSERT_EQ(map->Contains(HValue(old), oid), 1);
            ASSERT_EQ(map->Contains(HValue((old + 1) % 3), oid), 0);
            ASSERT_EQ(map->RemoveEntry(HValue((old + 2) % 3), oid), 0);
        } else {
            ASSERT_EQ(db.Commit(0), 1);
            ASSERT_EQ(db.Close(), 1);
            ASSERT_EQ(db.Open(path.c_str(), HDatabase::kReadWrite), 1);
            map = dynamic_cast<IndexTestDWordMap*>(db.GetRoot()->GetObject("Map"));
            ASSERT_NE(map, nullptr);
            map->SetValue("Reverse", HValue(0));
            check();
        }
    }
    check();
    ASSERT_EQ(db.Commit(0), 1);
    ASSERT_EQ(db.Close(), 1);
}

// A parent keeps the object-ID bounds of children that hold entries of one
// key only, and passes them by those bounds. A child that is the last of
// its key's run takes the run's new entries, and may become a middle one
// again when it splits: the bounds its parent learnt before must not stay.
// Here the run's last leaf is emptied, new entries go into the leaf before
// it (whose bounds the parent learnt) until it splits, and each new entry
// must still be found and removed.
TEST(BTreeNodeIndexTest, ChildBoundsTakeInEntriesAddedAfterwards) {
    MapStore store("bounds");
    HSQLiteDatabase& db = store.db;
    IndexTestDWordMap* map = store.map;
    ASSERT_NE(map, nullptr);
    std::vector<uint32_t> oids;
    auto add = [&](int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            HTarget* object = static_cast<HTarget*>(db.CreateObject("Object"));
            ASSERT_EQ(map->Add(HValue(0), object), 1);
            oids.push_back(object->GetOID());
        }
    };
    add(400);
    for (int32_t round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The first entry: the parent asks (and keeps the bounds of) every
        // child of the run on the way.
        ASSERT_EQ(map->RemoveEntry(HValue(0), oids.front()), 1);
        oids.erase(oids.begin());
        // The newest entries, enough to empty the run's last leaf.
        for (int32_t i = 0; i < 60; ++i) {
            ASSERT_EQ(map->RemoveEntry(HValue(0), oids.back()), 1);
            oids.pop_back();
        }
        const size_t before = oids.size();
        add(120);
        for (size_t i = before; i < oids.size(); ++i) {
            ASSERT_EQ(map->Contains(HValue(0), oids[i]), 1) << oids[i];
        }
        // Oldest first: those left in the split leaf go while the leaf
        // after it still stands.
        for (size_t i = before; i < oids.size(); ++i) {
            ASSERT_EQ(map->RemoveEntry(HValue(0), oids[i]), 1) << oids[i];
        }
        oids.resize(before);
        add(40);
    }
    EXPECT_EQ(map->GetCount(), static_cast<int32_t>(oids.size()));
    ASSERT_EQ(db.Commit(0), 1);
    ASSERT_EQ(db.Close(), 1);
}

// A long run of one key moved entry by entry to another key, oldest first,
// with a commit and reload after every step of entries, as a stamp index
// moves when every record is touched in turn; a few entries join the old
// run on the way. Each change removes the entry at the start of the run,
// where the children at the run's end hold none of its object ID. With
// newestFirst the run is made newest object first (as a walk from the last
// record makes it), so that the entries moved to a greater key join a leaf
// that holds the run's lowest object IDs.
std::string RunMovingRunScript(const std::string& path, int32_t from, int32_t to,
                               bool newestFirst) {
    std::ostringstream trace;
    HSQLiteDatabase db;
    EXPECT_EQ(db.Create(path.c_str(), HDatabase::kReadWrite), 1);
    auto* map = dynamic_cast<IndexTestDWordMap*>(db.CreateObject("IndexTestDWordMap"));
    EXPECT_NE(map, nullptr);
    if (map == nullptr) return {};
    db.GetRoot()->SetObject("Map", map);
    std::vector<uint32_t> oids;
    auto add = [&](int32_t key) {
        HTarget* object = static_cast<HTarget*>(db.CreateObject("Object"));
        trace << "add " << map->Add(HValue(key), object) << '\n';
        oids.push_back(object->GetOID());
    };
    std::vector<HTarget*> made;
    for (int32_t i = 0; i < 3000; ++i) {
        made.push_back(static_cast<HTarget*>(db.CreateObject("Object")));
    }
    if (newestFirst) std::reverse(made.begin(), made.end());
    for (HTarget* object : made) {
        trace << "add " << map->Add(HValue(from), object) << '\n';
        oids.push_back(object->GetOID());
    }
    EXPECT_EQ(db.Commit(0), 1);
    for (size_t i = 0; i < oids.size(); ++i) {
        trace << "change " << map->ChangeKey(HValue(from), oids[i], HValue(to)) << ' '
              << map->Contains(HValue(from), oids[i]) << map->Contains(HValue(to), oids[i])
              << '\n';
        if (i % 97 == 0) add(from);
        if (i % 250 == 249) {
            EXPECT_EQ(db.CommitAndReload(0), 1);
            map = dynamic_cast<IndexTestDWordMap*>(db.GetRoot()->GetObject("Map"));
            EXPECT_NE(map, nullptr);
            if (map == nullptr) return trace.str();
        }
    }
    map->SetValue("Reverse", HValue(0));
    if (map->LoadRoot()) {
        HBTreeNode<HDWordItem>* root = map->GetRoot();
        root->FindKey(HValue::Empty, 0);
        trace << "levels " << root->GetLevel() + 1 << " all";
        while (map->HasNext()) {
            HDWordItem* item = root->StepForward();
            trace << ' ' << item->key << ':' << item->oid;
        }
        trace << '\n';
    }
    EXPECT_EQ(db.Commit(0), 1);
    EXPECT_EQ(db.Close(), 1);
    return trace.str();
}

TEST(BTreeNodeIndexTest, RunMovedToAnotherKeyGivesTheAnswersAndFilesOfListScans) {
    MapStore store("moving");
    ASSERT_FALSE(store.folder.path.empty());
    for (bool newestFirst : {false, true}) {
        for (auto [from, to] : {std::pair{0, 1}, std::pair{1, 0}}) {
            SCOPED_TRACE("from " + std::to_string(from) + " to " + std::to_string(to) +
                         (newestFirst ? ", newest first" : ""));
            ExpectIndexRunAsListScans(store.folder.path, [&](const std::string& path) {
                return RunMovingRunScript(path, from, to, newestFirst);
            });
        }
    }
}

// The object-ID bounds nodes keep across CommitAndReload. A script of
// additions, removals, key changes and exact finds over long runs of equal
// keys, with a commit and reload every few steps and now and then a
// rollback (Reopen, back to the last commit to the file: a commit and
// reload or a close) or a close and open, checked against a model of the
// entries; it runs once with list scans (no bounds at all) and once with
// the bounds, and both runs must give the same answers and files.
std::string RunReloadScript(const std::string& path, uint32_t seed, bool* keptAny) {
    std::ostringstream trace;
    std::mt19937 random(seed);
    HSQLiteDatabase db;
    EXPECT_EQ(db.Create(path.c_str(), HDatabase::kReadWrite), 1);
    IndexTestDWordMap* map = nullptr;
    auto findMap = [&] {
        map = dynamic_cast<IndexTestDWordMap*>(db.GetRoot()->GetObject("Map"));
        EXPECT_NE(map, nullptr);
        if (map != nullptr) map->SetValue("Reverse", HValue(0));
        return map != nullptr;
    };
    map = dynamic_cast<IndexTestDWordMap*>(db.CreateObject("IndexTestDWordMap"));
    db.GetRoot()->SetObject("Map", map);
    EXPECT_EQ(db.Commit(0), 1);
    EXPECT_EQ(db.Close(), 1);
    EXPECT_EQ(db.Open(path.c_str(), HDatabase::kReadWrite), 1);
    if (!findMap()) return {};
    // Entries by object ID: their key; the entries as of the last commit to
    // the file (a rollback goes back to them).
    std::map<uint32_t, int32_t> model;
    std::map<uint32_t, int32_t> closed;
    auto pick = [&] {
        auto at = model.begin();
        std::advance(at, static_cast<std::ptrdiff_t>(random() % model.size()));
        return at->first;
    };
    for (int32_t op = 0; op < 9000; ++op) {
        const uint32_t what = random() % 1000;
        const int32_t key = static_cast<int32_t>(random() % 10 == 0 ? random() % 3 : 1);
        if (model.empty() || what < 500) {
            HTarget* object = static_cast<HTarget*>(db.CreateObject("Object"));
            EXPECT_EQ(map->Add(HValue(key), object), 1);
            model[object->GetOID()] = key;
            trace << "add " << object->GetOID() << '\n';
        } else if (what < 650) {
            const uint32_t oid = pick();
            const int32_t removed = map->RemoveEntry(HValue(model[oid]), oid);
            EXPECT_EQ(removed, 1) << "remove " << oid;
            model.erase(oid);
            trace << "remove " << oid << ' ' << removed << '\n';
        } else if (what < 750) {
            const uint32_t oid = pick();
            const int32_t changed = map->ChangeKey(HValue(model[oid]), oid, HValue(key));
            EXPECT_EQ(changed, 1) << "change " << oid;
            model[oid] = key;
            trace << "change " << oid << ' ' << changed << '\n';
        } else if (what < 950) {
            // An entry, and an object ID that is not an entry of that key.
            const uint32_t oid = pick();
            const int32_t there = map->Contains(HValue(model[oid]), oid);
            const int32_t elsewhere = map->Contains(HValue((model[oid] + 1) % 3), oid);
            EXPECT_EQ(there, 1) << "find " << oid;
            EXPECT_EQ(elsewhere, 0) << "find " << oid;
            trace << "find " << oid << ' ' << there << elsewhere << '\n';
        } else if (what < 990) {
            EXPECT_EQ(db.CommitAndReload(0), 1);
            closed = model;
            if (db.GetKeptOIDBoundsCount() > 0) *keptAny = true;
            if (!findMap()) return trace.str();
            trace << "reload\n";
        } else if (what < 995) {
            db.Reopen();
            model = closed;
            if (!findMap()) return trace.str();
            EXPECT_EQ(db.GetKeptOIDBoundsCount(), 0u);
            trace << "rollback\n";
        } else {
            EXPECT_EQ(db.Commit(0), 1);
            EXPECT_EQ(db.Close(), 1);
            EXPECT_EQ(db.Open(path.c_str(), HDatabase::kReadWrite), 1);
            closed = model;
            if (!findMap()) return trace.str();
            trace << "reopen\n";
        }
    }
    // Every entry in the model is found, and the walk holds them all.
    for (const auto& [oid, key] : model) EXPECT_EQ(map->Contains(HValue(key), oid), 1);
    size_t walked = 0;
    if (map->LoadRoot()) {
        HBTreeNode<HDWordItem>* root = map->GetRoot();
        root->FindKey(HValue::Empty, 0);
        for (; map->HasNext(); ++walked) {
            HDWordItem* item = root->StepForward();
            trace << item->oid << ' ';
        }
    }
    EXPECT_EQ(walked, model.size());
    EXPECT_EQ(db.Commit(0), 1);
    EXPECT_EQ(db.Close(), 1);
    return trace.str();
}

TEST(BTreeNodeIndexTest, KeptBoundsGiveTheAnswersAndFilesOfListScans) {
    std::string dir = ::testing::TempDir() + "/btree_kept_XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    for (uint32_t seed : {3u, 4u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::string listPath = dir + "/list.db";
        const std::string boundsPath = dir + "/bounds.db";
        bool keptAny = false;
        std::string listTrace;
        {
            ListScans scans(true);
            listTrace = RunReloadScript(listPath, seed, &keptAny);
        }
        keptAny = false;
        const std::string boundsTrace = RunReloadScript(boundsPath, seed, &keptAny);
        EXPECT_TRUE(keptAny);
        ASSERT_FALSE(listTrace.empty());
        EXPECT_EQ(FirstDifference(boundsTrace, listTrace), "");
        const std::string listBytes = ReadBytes(listPath);
        ASSERT_FALSE(listBytes.empty());
        EXPECT_TRUE(ReadBytes(boundsPath) == listBytes) << "database files differ";
        std::remove(listPath.c_str());
        std::remove(boundsPath.c_str());
    }
    rmdir(dir.c_str());
}

// Bounds learnt after removals describe the nodes without the removed
// entries; entries added to those nodes afterwards and rolled back leave
// the nodes as the file holds them, which the bounds no longer describe
// once they were taken up: no bound may outlive the rollback.
TEST(BTreeNodeIndexTest, KeptBoundsDoNotOutliveARollback) {
    MapStore store("rollback");
    HSQLiteDatabase& db = store.db;
    const std::string& path = store.path;
    IndexTestDWordMap* map = store.map;
    ASSERT_NE(map, nullptr);
    std::vector<uint32_t> oids;
    for (int32_t i = 0; i < 600; ++i) {
        HTarget* object = static_cast<HTarget*>(db.CreateObject("Object"));
        ASSERT_EQ(map->Add(HValue(0), object), 1);
        oids.push_back(object->GetOID());
    }
    ASSERT_EQ(db.Commit(0), 1);
    ASSERT_EQ(db.Close(), 1);
    ASSERT_EQ(db.Open(path.c_str(), HDatabase::kReadWrite), 1);
    auto openMap = [&] {
        map = dynamic_cast<IndexTestDWordMap*>(db.GetRoot()->GetObject("Map"));
        return map != nullptr;
    };
    ASSERT_TRUE(openMap());
    // Removed without learning any bounds; then the bounds are learnt
    // (a find of an object ID that is no entry asks every node of the
    // run) and kept by a commit and reload.
    const std::vector<uint32_t> removed(oids.begin() + 220, oids.begin() + 410);
    {
        ListScans scans(true);
        for (uint32_t oid : removed) ASSERT_EQ(map->RemoveEntry(HValue(0), oid), 1);
    }
    ASSERT_EQ(db.CommitAndReload(0), 1);
    ASSERT_TRUE(openMap());
    EXPECT_EQ(map->Contains(HValue(0), oids.back() + 1000), 0);
    ASSERT_EQ(db.CommitAndReload(0), 1);
    ASSERT_TRUE(openMap());
    EXPECT_GT(db.GetKeptOIDBoundsCount(), 0u);
    EXPECT_EQ(map->Contains(HValue(0), removed.front()), 0);
    // Entries written into the transaction only; the rollback takes them
    // out again, back to the last commit to the file.
    std::vector<uint32_t> added;
    for (int32_t i = 0; i < 190; ++i) {
        HTarget* object = static_cast<HTarget*>(db.CreateObject("Object"));
        ASSERT_EQ(map->Add(HValue(0), object), 1);
        added.push_back(object->GetOID());
    }
    ASSERT_EQ(db.Commit(0), 1);
    db.Reopen();
    ASSERT_TRUE(openMap());
    EXPECT_EQ(db.GetKeptOIDBoundsCount(), 0u);
    for (uint32_t oid : added) EXPECT_EQ(map->Contains(HValue(0), oid), 0) << oid;
    for (uint32_t oid : removed) EXPECT_EQ(map->Contains(HValue(0), oid), 0) << oid;
    for (uint32_t oid : oids) {
        if (std::find(removed.begin(), removed.end(), oid) != removed.end()) continue;
        EXPECT_EQ(map->Contains(HValue(0), oid), 1) << oid;
    }
    EXPECT_EQ(map->GetCount(), 600 - static_cast<int32_t>(removed.size()));
    ASSERT_EQ(db.Commit(0), 1);
    ASSERT_EQ(db.Close(), 1);
}

}  // namespace
