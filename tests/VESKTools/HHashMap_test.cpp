#include "VESKTools/HHashMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "VESKTools/HException.h"
#include "VESKTools/HPool.h"
#include "VESKTools/HString.h"
#include "VESKTools/internal/HHashMapInt.h"

namespace {

template <class Map>
std::vector<std::string> Keys(const Map& map) {
    std::vector<std::string> out;
    for (HPosition p = map.GetStartPosition(); p;) {
        out.push_back(map.GetNextAssocNode(p)->key.GetText());
    }
    return out;
}

TEST(HHashString, KnownValues) {
    EXPECT_EQ(HHashString("ab", true), 583u);
    EXPECT_EQ(HHashString("ab", false), 583u);
    EXPECT_EQ(HHashString("AB", false), 583u);
    EXPECT_EQ(HHashString("AB", true), 391u);
    EXPECT_EQ(HHashString("\x82\xA0", true), static_cast<uint32_t>(-726));
    EXPECT_EQ(HHashString(nullptr, true), 0u);

    HHashMapStringToPtr map;
    EXPECT_EQ(map.GetHashTableSize(), 37u);
    EXPECT_EQ(map.HashKey("ab"), 28u);
    EXPECT_EQ(map.HashKey("AB"), 21u);
    EXPECT_EQ(map.HashKey("\x82\xA0"), 21u);
}

// The hash taken eight bytes at a time gives h = h * 5 + c over the bytes
// taken as signed, folded without case, for every length and byte.
TEST(HHashString, AgreesWithTheBytewiseFormula) {
    auto bytewise = [](const std::string& key, bool caseSensitive) {
        uint32_t h = 0;
        for (char byte : key) {
            int32_t c = static_cast<signed char>(byte);
            if (!caseSensitive && c >= 'A' && c <= 'Z') c += 32;
            h = h * 5 + static_cast<uint32_t>(c);
        }
        return h;
    };
    std::mt19937 random(3);
    for (int round = 0; round < 20000; ++round) {
        std::string key;
        const int length = static_cast<int>(random() % 41);
        for (int i = 0; i < length; ++i) {
            // Letters of both cases and their neighbours, then any byte.
            const char kNear[] = "@AZ[`az{Mm";
            key += random() % 2 ? kNear[random() % 10] : static_cast<char>(1 + random() % 255);
        }
        for (bool caseSensitive : {true, false}) {
            ASSERT_EQ(HHashString(key.c_str(), caseSensitive), bytewise(key, caseSensitive))
                << key << " " << caseSensitive;
        }
        HHashMapStringToPtr map(37, false);
        ASSERT_EQ(map.HashKey(key.c_str()), bytewise(key, false) % 37);
    }
}

TEST(HHashMap, CaseSensitivityAndRehash) {
    HHashMapStringToString map;
    map.SetAt("Name", "v");
    HString out;
    EXPECT_FALSE(map.Lookup("NAME", out));
    map.SetCaseSensitive(false);
    EXPECT_TRUE(map.Lookup("name", out));
    EXPECT_STREQ(out.GetText(), "v");
    EXPECT_EQ(map.HashKey("NAME"), map.HashKey("name"));

    HHashMapStringToString insensitive;
    insensitive.SetCaseSensitive(false);
    insensitive.SetAt("Name", "x");
    EXPECT_NE(insensitive.FindAssocChars("NAME"), nullptr);
}

// A map made with a size and a case setting is the default map after
// SetCaseSensitive and SetHashTableSize: same table size, hash and bucket
// of every key, same order, the bucket array appearing at the same growth.
TEST(HHashMap, SizedConstructorMatchesTheSetters) {
    struct Case {
        uint32_t size;
        bool caseSensitive;
    };
    for (Case c :
         {Case{7, false}, Case{7, true}, Case{1, false}, Case{37, true}, Case{600, false}}) {
        HHashMapStringToValue made(c.size, c.caseSensitive);
        HHashMapStringToValue set;
        set.SetCaseSensitive(c.caseSensitive);
        set.SetHashTableSize(c.size);
        EXPECT_EQ(made.GetHashTableSize(), set.GetHashTableSize()) << c.size;
        EXPECT_EQ(made.IsCaseSensitive(), set.IsCaseSensitive()) << c.size;
        for (int i = 0; i < 40; ++i) {
            char key[16];
            std::snprintf(key, sizeof key, i % 2 ? "Key%d" : "kEY%d", i % 25);
            made.FindOrAdd(key).SetInt(i);
            set.FindOrAdd(key).SetInt(i);
            ASSERT_EQ(made.GetCount(), set.GetCount());
            EXPECT_EQ(made.HashKey(key), set.HashKey(key)) << key;
            EXPECT_EQ(made.GetHashTableSize(), set.GetHashTableSize()) << key;
        }
        EXPECT_EQ(Keys(made), Keys(set)) << c.size;
    }
    EXPECT_THROW({ HHashMapStringToPtr empty(0, false); }, HInvalidArgumentException);
}

// Maps made, sized and given tables in a random order of a few sizes (the
// counts of recent sizes are remembered) get the bucket count the prime
// table gives for their size every time.
TEST(HHashMap, BucketCountsOfRandomSizesMatchThePrimeTable) {
    const uint32_t sizes[] = {1, 3, 4, 17, 37, 38, 600, 65536, 3000000000u};
    std::mt19937 random(5);
    for (int i = 0; i < 2000; ++i) {
        const uint32_t n = sizes[random() % (sizeof sizes / sizeof sizes[0])];
        const uint32_t expected = HGetPrimeAtLeast(n, true);
        switch (random() % 3) {
            case 0: {
                HHashMapStringToPtr made(n, true);
                ASSERT_EQ(expected, made.GetHashTableSize()) << n;
                break;
            }
            case 1: {
                HHashMapStringToValue set;
                set.SetHashTableSize(n);
                ASSERT_EQ(expected, set.GetHashTableSize()) << n;
                break;
            }
            default: {
                if (n > 65536) break;  // no table of billions of buckets
                HHashMapStringToValue table;
                table.InitHashTable(n, true);
                ASSERT_EQ(expected, table.GetHashTableSize()) << n;
                break;
            }
        }
    }
}

// A map without case finds a key exactly when the comparison without case
// (which folds only single-byte letters, never the second byte of a
// double-byte character) calls the two equal, in bucket and list form.
TEST(HHashMap, NoCaseLookupAgreesWithTheNoCaseComparison) {
    const char* const alphabet[] = {"a", "A", "z", "Z", "@", "[", "0", "\x83", "\xb1", "\x81"};
    std::mt19937 random(7);
    for (uint32_t buckets : {0u, 17u}) {
        for (int round = 0; round < 4000; ++round) {
            std::string stored, asked;
            const int length = 1 + static_cast<int>(random() % 5);
            for (int i = 0; i < length; ++i) {
                stored += alphabet[random() % 10];
                asked += random() % 3 == 0 ? alphabet[random() % 10] : stored.substr(i, 1);
            }
            HHashMapStringToString map;
            map.SetCaseSensitive(false);
            if (buckets != 0) map.InitHashTable(buckets, true);
            map.SetAt(stored.c_str(), "v");
            const bool equal = HStrCmpNoCase(stored.c_str(), asked.c_str()) == 0;
            EXPECT_EQ(map.FindAssocChars(asked.c_str()) != nullptr, equal)
                << "buckets " << buckets << ": " << stored << " / " << asked;
        }
    }
}

// The same for long keys, compared eight bytes at a time: mostly letters
// (differing in case or not at all), now and then a double-byte lead byte,
// among other keys of the same length.
TEST(HHashMap, LongNoCaseKeysAgreeWithTheNoCaseComparison) {
    const char kLetters[] = "aAzZ@[`{0mM";
    const char* const kRare[] = {"\x83", "\xb1", "\x81", "\x82\xA0"};
    std::mt19937 random(9);
    for (uint32_t buckets : {0u, 17u}) {
        for (int round = 0; round < 4000; ++round) {
            const int length = 6 + static_cast<int>(random() % 30);
            std::string stored;
            while (static_cast<int>(stored.size()) < length) {
                if (random() % 25 == 0) stored += kRare[random() % 4];
                else stored += kLetters[random() % 11];
            }
            std::string asked = stored;
            for (char& byte : asked) {
                const uint32_t roll = random() % 40;
                if (roll < 10 && std::isalpha(static_cast<unsigned char>(byte))) byte ^= 0x20;
                else if (roll == 10) byte = kLetters[random() % 11];
            }
            HHashMapStringToString map;
            map.SetCaseSensitive(false);
            if (buckets != 0) map.InitHashTable(buckets, true);
            std::string other = stored;
            other[random() % other.size()] = '!';
            map.SetAt(other.c_str(), "o");
            map.SetAt(stored.c_str(), "v");
            const bool equal = HStrCmpNoCase(stored.c_str(), asked.c_str()) == 0;
            const bool otherEqual = HStrCmpNoCase(other.c_str(), asked.c_str()) == 0;
            auto* found = map.FindAssocChars(asked.c_str());
            EXPECT_EQ(found != nullptr, equal || otherEqual) << stored << " / " << asked;
            if (found != nullptr && !otherEqual) {
                EXPECT_STREQ(found->value.GetText(), "v") << stored << " / " << asked;
            }
        }
    }
}

TEST(HHashMap, InsertionOrderSurvivesResizeAndReAdd) {
    HHashMapStringToValue map;
    map.SetAt("c", HValue(1));
    map.SetAt("a", HValue(2));
    map.SetAt("b", HValue(3));
    EXPECT_EQ(Keys(map), (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_TRUE(map.RemoveKey("a"));
    EXPECT_FALSE(map.RemoveKey("a"));
    map.SetAt("a", HValue(4));
    EXPECT_EQ(Keys(map), (std::vector<std::string>{"c", "b", "a"}));

    map.SetAt("c", HValue(9));  // replaced in place
    EXPECT_EQ(map.GetCount(), 3);
    EXPECT_EQ(Keys(map).front(), "c");

    map.InitHashTable(10, false);
    EXPECT_EQ(map.GetHashTableSize(), 37u);  // without force only grows
    HPosition before = map.GetStartPosition();
    map.InitHashTable(10, true);
    EXPECT_EQ(map.GetHashTableSize(), 11u);
    EXPECT_EQ(map.GetStartPosition(), before);  // positions stay valid
    EXPECT_EQ(Keys(map), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(map.GetAt("c").GetInt(), 9);
    EXPECT_THROW(map.InitHashTable(0, true), HInvalidArgumentException);

    map.RemoveAll();
    EXPECT_EQ(map.GetHashTableSize(), 11u);
    EXPECT_EQ(map.FindAssocChars("c"), nullptr);
    map.SetAt("z", HValue(1));
    EXPECT_EQ(map.GetHashTableSize(), 11u);
    EXPECT_EQ(map.GetCount(), 1);
}

TEST(HHashMap, MissingKeysAndNullArguments) {
    HHashMapStringToPtr map;
    EXPECT_EQ(map.FindAssocChars("x"), nullptr);  // no bucket array yet
    EXPECT_THROW(map.GetAt("x"), HInvalidArgumentException);
    int item = 0;
    map.SetAt("x", &item);
    EXPECT_EQ(map.RemoveKey("x"), &item);
    EXPECT_EQ(map.RemoveKey("x"), nullptr);
    HPosition none = nullptr;
    EXPECT_THROW(map.GetNextValue(none), HInvalidArgumentException);
    EXPECT_THROW(map.GetKeyAt(nullptr), HInvalidArgumentException);
    EXPECT_EQ(map.RemoveAssoc(nullptr), nullptr);
    map.SetHashTableSize(100);  // before the first insertion: just the size
    EXPECT_EQ(map.GetHashTableSize(), 131u);
    EXPECT_EQ(map.FindOrAdd("new"), nullptr);
    EXPECT_EQ(map.GetCount(), 1);
}

TEST(HHashMap, AgreesWithStdMapUnderRandomOperations) {
    HHashMapStringToString map;
    map.InitHashTable(17, true);
    std::map<std::string, std::string> ref;
    std::mt19937 rng(11);
    for (int i = 0; i < 4000; ++i) {
        std::string key = "k" + std::to_string(rng() % 300);
        switch (rng() % 4) {
            case 0:
            case 1: {
                std::string value = std::to_string(i);
                map.SetAt(key.c_str(), value.c_str());
                ref[key] = value;
                break;
            }
            case 2:
                EXPECT_EQ(map.RemoveKey(key.c_str()), ref.erase(key) == 1);
                break;
            default: {
                HString out;
                bool found = map.Lookup(key.c_str(), out);
                auto it = ref.find(key);
                ASSERT_EQ(found, it != ref.end());
                if (found) {
                    EXPECT_EQ(it->second, out.GetText());
                }
            }
        }
        if (i == 2000) map.SetCaseSensitive(false);
    }
    EXPECT_EQ(map.GetCount(), static_cast<int32_t>(ref.size()));
    EXPECT_EQ(Keys(map).size(), ref.size());
}

}  // namespace

// ---- Against the plain chained map ----
//
// A direct model of the chained design: a bucket array made at the first
// insertion, new associations pushed at the front of their chain and
// appended to the insertion order, InitHashTable and Rehash filing every
// association again in insertion order, lookups walking one chain. The map
// under test keeps small maps without a real array and adds its second
// index over long chains; every answer, order, bucket number and position
// must stay those of the model.
class ChainModel {
public:
    struct Entry {
        std::string key;
        uintptr_t id;
    };

    void SetCaseSensitive(bool flag) {
        if (flag == m_caseSensitive) return;
        m_caseSensitive = flag;
        Rehash();
    }
    uint32_t HashKey(const std::string& key) const {
        return HHashString(key.c_str(), m_caseSensitive) % m_bucketCount;
    }
    // The id of the association the chain walk finds, 0 when none.
    uintptr_t Find(const std::string& key) const {
        if (m_buckets.empty()) return 0;
        for (uintptr_t id : m_buckets[HashKey(key)]) {
            if (Equal(m_entries.at(id).key, key)) return id;
        }
        return 0;
    }
    // The id under key, made with newId when the key is new.
    uintptr_t FindOrAdd(const std::string& key, uintptr_t newId) {
        if (uintptr_t id = Find(key)) return id;
        if (m_buckets.empty()) InitHashTable(m_bucketCount, false);
        m_entries[newId] = Entry{key, newId};
        m_order.push_back(newId);
        auto& chain = m_buckets[HashKey(key)];
        chain.insert(chain.begin(), newId);
        return newId;
    }
    bool Remove(uintptr_t id) {
        if (m_buckets.empty() || id == 0) return false;
        auto& chain = m_buckets[HashKey(m_entries.at(id).key)];
        auto it = std::find(chain.begin(), chain.end(), id);
        if (it == chain.end()) return false;
        chain.erase(it);
        m_order.erase(std::find(m_order.begin(), m_order.end(), id));
        m_entries.erase(id);
        return true;
    }
    void RemoveAll() {
        if (m_buckets.empty()) return;
        m_buckets.clear();
        m_order.clear();
        m_entries.clear();
    }
    void InitHashTable(uint32_t n, bool force) {
        uint32_t p = HGetPrimeAtLeast(n, true);
        if (!m_buckets.empty() && (p == m_bucketCount || (!force && p < m_bucketCount))) return;
        m_bucketCount = p;
        m_buckets.assign(p, {});
        Rehash();
    }
    void SetHashTableSize(uint32_t n) {
        if (!m_buckets.empty()) InitHashTable(n, true);
        else m_bucketCount = HGetPrimeAtLeast(n, true);
    }
    void Rehash() {
        if (m_buckets.empty()) return;
        for (auto& chain : m_buckets) chain.clear();
        for (uintptr_t id : m_order) {
            auto& chain = m_buckets[HashKey(m_entries.at(id).key)];
            chain.insert(chain.begin(), id);
        }
    }

    uint32_t BucketCount() const { return m_bucketCount; }
    const std::vector<uintptr_t>& Order() const { return m_order; }

private:
    bool Equal(const std::string& stored, const std::string& key) const {
        if (stored.size() != key.size()) return false;
        if (m_caseSensitive) return stored == key;
        return HString(stored.c_str()).CompareNoCase(key.c_str()) == 0;
    }

    bool m_caseSensitive = true;
    uint32_t m_bucketCount = 37;
    std::vector<std::vector<uintptr_t>> m_buckets;
    std::vector<uintptr_t> m_order;
    std::map<uintptr_t, Entry> m_entries;
};

// few: only the ten words (maps that stay small or just pass the size at
// which their bucket array is made).
std::string RandomKey(std::mt19937& rng, bool few) {
    static const char* const kWords[] = {"Name", "NAME", "name", "Title", "tItle",
                                         "\x82\xA0" "A", "\x82\xA0" "a", "x", "X", ""};
    char buffer[40];
    switch (few ? 0 : rng() % 4) {
        case 0:
            return kWords[rng() % 10];
        case 1:
            // Numbered names in one frame share few hash values: long chains.
            std::snprintf(buffer, sizeof buffer, "user%07u.Name", static_cast<unsigned>(rng() % 900));
            return buffer;
        case 2:
            std::snprintf(buffer, sizeof buffer, "USER%07u.name", static_cast<unsigned>(rng() % 900));
            return buffer;
        default:
            std::snprintf(buffer, sizeof buffer, "k%u", static_cast<unsigned>(rng() % 40));
            return buffer;
    }
}

TEST(HHashMap, MatchesTheChainedModelUnderRandomOperations) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        std::mt19937 rng(seed);
        bool few = seed > 6;
        HHashMapStringToPtr map;
        ChainModel model;
        std::map<uintptr_t, HHashMapStringToPtr::Assoc*> positions;
        uintptr_t nextId = 1;
        const uint32_t kSizes[] = {1, 4, 11, 37, 100, 1000};
        for (int step = 0; step < 6000; ++step) {
            std::string key = RandomKey(rng, few);
            uint32_t op = rng() % 100;
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
            if (op < 45) {
                uintptr_t expected = model.FindOrAdd(key, nextId);
                void*& value = map.FindOrAdd(key.c_str());
                if (value == nullptr) {
                    ASSERT_EQ(expected, nextId);
                    value = reinterpret_cast<void*>(nextId);
                    positions[nextId] = map.FindAssocChars(key.c_str());
                    ++nextId;
                }
                ASSERT_EQ(reinterpret_cast<uintptr_t>(value), expected);
            } else if (op < 70) {
                uintptr_t expected = model.Find(key);
                auto* byChars = map.FindAssocChars(key.c_str());
                auto* byString = map.FindAssoc(HString(key.c_str()));
                auto* byBytes = map.FindAssocBytes(key.data(), static_cast<int32_t>(key.size()));
                ASSERT_EQ(byChars == nullptr ? 0 : reinterpret_cast<uintptr_t>(byChars->value),
                          expected);
                ASSERT_EQ(byString, byChars);
                ASSERT_EQ(byBytes, byChars);
            } else if (op < 80) {
                uintptr_t expected = model.Find(key);
                ASSERT_EQ(reinterpret_cast<uintptr_t>(map.RemoveKey(key.c_str())), expected);
                model.Remove(expected);
                positions.erase(expected);
            } else if (op < 86 && !model.Order().empty()) {
                uintptr_t id = model.Order()[rng() % model.Order().size()];
                ASSERT_EQ(reinterpret_cast<uintptr_t>(map.RemoveAssoc(positions.at(id))), id);
                model.Remove(id);
                positions.erase(id);
            } else if (op < 90) {
                uint32_t n = kSizes[rng() % 6];
                bool force = rng() % 2 == 0;
                map.InitHashTable(n, force);
                model.InitHashTable(n, force);
            } else if (op < 92) {
                uint32_t n = kSizes[rng() % 6];
                map.SetHashTableSize(n);
                model.SetHashTableSize(n);
            } else if (op < 93) {
                bool flag = rng() % 2 == 0;
                map.SetCaseSensitive(flag);
                model.SetCaseSensitive(flag);
            } else if (op < 98) {
                map.Rehash();
                model.Rehash();
            } else if (rng() % (few ? 2 : 8) == 0) {
                map.RemoveAll();
                model.RemoveAll();
                positions.clear();
            }
            ASSERT_EQ(map.GetCount(), static_cast<int32_t>(model.Order().size()));
            ASSERT_EQ(map.GetHashTableSize(), model.BucketCount());
            ASSERT_EQ(map.HashKey(key.c_str()), model.HashKey(key));
            if (step % 16 == 0) {
                std::vector<uintptr_t> order;
                for (HPosition p = map.GetStartPosition(); p;) {
                    auto* assoc = map.GetNextAssocNode(p);
                    uintptr_t id = reinterpret_cast<uintptr_t>(assoc->value);
                    ASSERT_EQ(positions.at(id), assoc);  // positions never move
                    order.push_back(id);
                }
                ASSERT_EQ(order, model.Order());
            }
        }
    }
}

namespace {

// The pool's bytes handed out and not yet given back.
int64_t PoolBytesLent() { return static_cast<int64_t>(HPoolGetHeapSize()) - HPoolGetFreeBytes(); }

}  // namespace

// A map gives back every pool byte it took, in each state a destructor may
// meet: never used, sized and never used, holding a few entries (no bucket
// array yet), past the small size (a bucket array), emptied key by key
// after its bucket array (and its second index) was made, emptied by
// RemoveAll, and holding strings and values.
TEST(HHashMap, DestructionGivesBackEveryPoolByte) {
    const std::vector<std::pair<const char*, void (*)()>> states = {
        {"unused", [] { HHashMapStringToPtr map; }},
        {"sized", [] { HHashMapStringToValue map(7, false); }},
        {"few",
         [] {
             HHashMapStringToPtr map(7, false);
             for (int i = 0; i < 3; ++i) map.SetAt(("key" + std::to_string(i)).c_str(), &map);
         }},
        {"buckets",
         [] {
             HHashMapStringToPtr map;
             for (int i = 0; i < 40; ++i) map.SetAt(("key" + std::to_string(i)).c_str(), &map);
         }},
        {"emptied with buckets and index",
         [] {
             HHashMapStringToPtr map;
             // Numbered keys share a few chains: a lookup walks a long one.
             for (int i = 0; i < 200; ++i) map.SetAt(("k" + std::to_string(i)).c_str(), &map);
             for (int i = 0; i < 200; ++i) map.FindAssocChars(("x" + std::to_string(i)).c_str());
             for (int i = 0; i < 200; ++i) map.RemoveKey(("k" + std::to_string(i)).c_str());
             EXPECT_TRUE(map.IsEmpty());
         }},
        {"after RemoveAll",
         [] {
             HHashMapStringToString map;
             for (int i = 0; i < 30; ++i) map.SetAt(("k" + std::to_string(i)).c_str(), "text");
             map.RemoveAll();
         }},
        {"values",
         [] {
             HHashMapStringToValue map(7, false);
             map.FindOrAdd("n").SetInt(1);
             map.FindOrAdd("s").SetChars("a string value", -1);
             map.FindOrAdd("e");
         }},
    };
    for (const auto& [name, run] : states) {
        const int64_t before = PoolBytesLent();
        run();
        EXPECT_EQ(PoolBytesLent(), before) << name;
    }
}

namespace {

// Keys for the comparison's shortcuts: names differing only in case, in one
// byte (within the case bit or beyond it) or in length, empty names, names
// with double-byte characters at the start and inside, names of 1 to 3,
// 4 to 7, 8 to 16 and more bytes, and long names.
std::string ShortcutKey(std::mt19937& rng) {
    static const char* const kHeads[] = {"",  "a", "A", "b", "B", "\x82\xA0", "\x83", "\xb1",
                                         "@", "`", "[", "{", "0", "z",        "Z"};
    static const char* const kTails[] = {"",           "x",        "X",        "name", "NAME",
                                         "Name",       "\x82\xA0", "\x82\xC0", "1",    "12",
                                         "ab\x81\x40", "_",        "?",        "\x7f", "@@"};
    std::string key = kHeads[rng() % 15];
    const int parts = static_cast<int>(rng() % 5);
    for (int i = 0; i < parts; ++i) key += kTails[rng() % 15];
    if (rng() % 30 == 0) key += std::string(10 + rng() % 20, rng() % 2 == 0 ? 'q' : 'Q');
    return key;
}

// A key made from another by changing the case of some letters, or one
// byte to one of the same length.
std::string Twist(std::mt19937& rng, std::string key) {
    for (char& byte : key) {
        const uint32_t roll = rng() % 8;
        if (roll == 0 && std::isalpha(static_cast<unsigned char>(byte)))
            byte ^= 0x20;
        else if (roll == 1)
            byte ^= 0x20;
    }
    if (!key.empty() && rng() % 4 == 0) key[rng() % key.size()] = "aA@`\x82\x40?"[rng() % 7];
    return key;
}

// Every look-up of key in map with the shortcuts and without; both must
// give the same association.
template <class Map>
typename Map::Assoc* FindBothWays(const Map& map, const std::string& key) {
    HHashMapSetSameBytesFirstForTesting(false);
    auto* byChars = map.FindAssocChars(key.c_str());
    auto* byString = map.FindAssoc(HString(key.c_str()));
    HHashMapSetSameBytesFirstForTesting(true);
    EXPECT_EQ(map.FindAssocChars(key.c_str()), byChars) << key;
    EXPECT_EQ(map.FindAssoc(HString(key.c_str())), byString) << key;
    EXPECT_EQ(map.FindAssocBytes(key.data(), static_cast<int32_t>(key.size())), byChars) << key;
    return byChars;
}

}  // namespace

// The key comparison's shortcuts (the same bytes first; keys that surely
// differ; short keys by ASCII folding) answer as the comparison alone:
// seeded maps of every size around the growth to a bucket array and past
// the second index, with and without case, turned case-insensitive while
// holding keys that then compare equal, each built and searched with the
// shortcuts beside a twin built and searched without them.
TEST(HHashMap, ComparisonShortcutsAgreeWithTheFullComparison) {
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const bool caseSensitive = seed % 3 == 0;
        HHashMapStringToValue map(7, caseSensitive);
        HHashMapStringToValue twin(7, caseSensitive);
        const int32_t most = seed % 5 == 0 ? 120 : 1 + static_cast<int32_t>(seed % 24);
        auto inTwin = [&](auto&& run) {
            HHashMapSetSameBytesFirstForTesting(false);
            run();
            HHashMapSetSameBytesFirstForTesting(true);
        };
        for (int step = 0; step < 2000; ++step) {
            std::string key = ShortcutKey(rng);
            if (!map.IsEmpty() && rng() % 2 == 0) {
                // A key held, or one like it.
                HPosition p = map.GetStartPosition();
                const uint32_t at = rng() % static_cast<uint32_t>(map.GetCount());
                for (uint32_t i = 0; i < at; ++i) map.AdvancePosition(p);
                key = Twist(rng, map.GetNextAssocNode(p)->key.GetText());
            }
            const uint32_t op = rng() % 100;
            if (op < 35) {
                if (map.GetCount() >= most) continue;
                map.FindOrAdd(key.c_str()).SetInt(step);
                inTwin([&] { twin.FindOrAdd(key.c_str()).SetInt(step); });
            } else if (op < 80) {
                auto* found = FindBothWays(map, key);
                HHashMapStringToValue::Assoc* twinFound = nullptr;
                inTwin([&] { twinFound = twin.FindAssocChars(key.c_str()); });
                ASSERT_EQ(found == nullptr, twinFound == nullptr) << key;
                if (found != nullptr) {
                    ASSERT_EQ(found->key, twinFound->key);
                    ASSERT_EQ(found->value.GetInt(), twinFound->value.GetInt());
                }
            } else if (op < 90) {
                const bool removed = map.RemoveKey(key.c_str());
                bool twinRemoved = false;
                inTwin([&] { twinRemoved = twin.RemoveKey(key.c_str()); });
                ASSERT_EQ(twinRemoved, removed) << key;
            } else if (op < 93) {
                // Keys equal without case may now coexist: the newest answers.
                const bool flag = rng() % 2 == 0;
                map.SetCaseSensitive(flag);
                twin.SetCaseSensitive(flag);
            } else if (op < 95) {
                const uint32_t n = rng() % 2 == 0 ? 7u : 40u;
                map.InitHashTable(n, false);
                twin.InitHashTable(n, false);
            } else if (op < 96) {
                map.RemoveAll();
                twin.RemoveAll();
            }
            ASSERT_EQ(map.GetCount(), twin.GetCount());
            ASSERT_EQ(Keys(map), Keys(twin));
        }
        // Every key held, each twisted, and new ones, once more.
        for (const std::string& key : Keys(map)) {
            FindBothWays(map, key);
            FindBothWays(map, Twist(rng, key));
        }
        for (int i = 0; i < 300; ++i) FindBothWays(map, ShortcutKey(rng));
    }
}

// Keys with a NUL inside (held by counted texts) compare up to it without
// case: the shortcuts leave them to the full comparison.
TEST(HHashMap, ComparisonShortcutsLeaveKeysWithANulToTheFullComparison) {
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {std::string("ab\0X", 4), std::string("ab\0Y", 4)},
        {std::string("AB\0X", 4), std::string("ab\0y", 4)},
        {std::string("\0abc", 4), std::string("\0xyz", 4)},
        {std::string("abcdefg\0", 8), std::string("ABCDEFG\0", 8)},
        {std::string("abcdefg\0xyz", 11), std::string("abcdefg\0XYW", 11)},
        {std::string("abc\0defghijklmnopq", 19), std::string("ABC\0zzzzzzzzzzzzzz", 19)},
        {std::string("a\0", 2), std::string("b\0", 2)},
        {std::string("ab\0X", 4), std::string("ab\0X", 4)},
        {std::string("\0\x82\xA0z", 4), std::string("\0\x82\xA0Z", 4)},
        {std::string("\x82\0abcdefgh", 10), std::string("\x82\0abcdefgh", 10)},
    };
    for (bool caseSensitive : {true, false}) {
        for (uint32_t size : {7u, 0u}) {
            for (const auto& [stored, asked] : pairs) {
                HHashMapStringToValue map(7, caseSensitive);
                if (size == 0) {
                    for (int i = 0; i < 20; ++i) map.FindOrAdd(("k" + std::to_string(i)).c_str());
                }
                map.FindOrAdd(HString(stored.data(), static_cast<int32_t>(stored.size())));
                const HString key(asked.data(), static_cast<int32_t>(asked.size()));
                HHashMapSetSameBytesFirstForTesting(false);
                auto* before = map.FindAssoc(key);
                HHashMapSetSameBytesFirstForTesting(true);
                EXPECT_EQ(map.FindAssoc(key), before) << caseSensitive << " " << size;
            }
        }
    }
}
