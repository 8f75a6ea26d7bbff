#include "VESKTools/HNameTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VESKTools/HString.h"

namespace {

struct Named {
    const char* name;
    int value;
};

constexpr Named kNames[] = {
    {"Add", 1},        {"AddHead", 2},   {"AddTail", 3},     {"Remove", 4},
    {"RemoveAll", 5},  {"RemoveHead", 6}, {"RemoveTail", 7}, {"OrderUp", 8},
    {"OrderTop", 9},   {"OrderDown", 10}, {"OrderBottom", 11}, {"OrderChange", 12},
    // Same length, first, middle and last byte: one hash, told apart by the compare.
    {"aXbYc", 13},     {"aZbYc", 14},    {"a", 15},          {"Add", 16},
};

int Value(const HNameTable<Named>& table, const char* name) {
    const Named* entry = table.Find(name);
    return entry != nullptr ? entry->value : 0;
}

TEST(HNameTable, FindsEveryNameInAnyASCIICaseAndNothingElse) {
    const HNameTable<Named> table(kNames);
    EXPECT_EQ(Value(table, "Add"), 1);  // the earlier of two entries of one name
    EXPECT_EQ(Value(table, "aDDhEAD"), 2);
    EXPECT_EQ(Value(table, "REMOVEALL"), 5);
    EXPECT_EQ(Value(table, "orderbottom"), 11);
    EXPECT_EQ(Value(table, "aXbYc"), 13);
    EXPECT_EQ(Value(table, "AzByC"), 14);
    EXPECT_EQ(Value(table, "A"), 15);
    for (const char* unknown : {"", "Ad", "Adds", "aYbYc", "Order", "Remove ", "_Add", "RemoveAl"}) {
        EXPECT_EQ(table.Find(unknown), nullptr) << unknown;
    }
    EXPECT_EQ(table.Find(nullptr), nullptr);
    // Only ASCII letters fold: "@" and "`" differ in bit 0x20 like a letter's cases.
    EXPECT_EQ(table.Find("@dd"), nullptr);
}

// A table far larger than its first slots, against a linear scan with
// HStrCmpNoCase as the reference.
TEST(HNameTable, AgreesWithALinearScanOnALargeTable) {
    static std::vector<std::string> names;
    static std::vector<Named> entries;
    for (int i = 0; i < 300; ++i) names.push_back("Name" + std::to_string(i * 7919 % 1000));
    for (size_t i = 0; i < names.size(); ++i) entries.push_back({names[i].c_str(), int(i) + 1});
    Named array[300];
    for (size_t i = 0; i < 300; ++i) array[i] = entries[i];
    const HNameTable<Named> table(array);
    for (int i = 0; i < 1000; ++i) {
        std::string probe = (i % 2 ? "NAME" : "name") + std::to_string(i);
        int expected = 0;
        for (const Named& e : entries) {
            if (HStrCmpNoCase(e.name, probe.c_str()) == 0) {
                expected = e.value;
                break;
            }
        }
        EXPECT_EQ(Value(table, probe.c_str()), expected) << probe;
    }
}

}  // namespace
