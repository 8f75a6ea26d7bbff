#include "VESKTools/HHashMap.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "VESKTools/HException.h"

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
