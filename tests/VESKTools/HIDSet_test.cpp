#include "VESKTools/HIDSet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_set>

namespace {

// Random adds, removes and look-ups against std::unordered_set: IDs drawn
// from small ranges collide in the table and make long probe runs, so the
// removals move entries back across runs that wrap around the table's end.
TEST(HIDSet, AgreesWithStandardSet) {
    for (uint32_t range : {8u, 64u, 5000u, 0xFFFFFFFFu}) {
        std::mt19937 random(range);
        HIDSet ours;
        std::unordered_set<uint32_t> oracle;
        for (int step = 0; step < 40000; ++step) {
            const uint32_t id = range == 0xFFFFFFFFu ? random() : random() % range;
            switch (random() % 4) {
                case 0:
                case 1:
                    ASSERT_EQ(ours.Insert(id), oracle.insert(id).second) << range << " " << step;
                    break;
                case 2:
                    ours.Erase(id);
                    oracle.erase(id);
                    break;
                default:
                    ASSERT_EQ(ours.Contains(id), oracle.count(id) != 0) << range << " " << step;
            }
            if (step % 10000 == 9999) {
                for (uint32_t probe = 0; probe < 300; ++probe) {
                    ASSERT_EQ(ours.Contains(probe), oracle.count(probe) != 0) << probe;
                }
            }
        }
        for (uint32_t id : oracle) EXPECT_TRUE(ours.Contains(id));
        ours.Clear();
        for (uint32_t id : oracle) EXPECT_FALSE(ours.Contains(id));
        EXPECT_TRUE(ours.Insert(0));
        EXPECT_FALSE(ours.Insert(0));
        EXPECT_TRUE(ours.Contains(0));
    }
}

}  // namespace
