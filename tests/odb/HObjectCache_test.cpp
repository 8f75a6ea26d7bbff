#include "odb/internal/HObjectCache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace {

HPersist* Fake(uintptr_t n) { return reinterpret_cast<HPersist*>(n * 16); }

std::vector<std::pair<uint32_t, HPersist*>> Walk(const HObjectCache& cache) {
    std::vector<std::pair<uint32_t, HPersist*>> out;
    cache.ForEach([&](uint32_t oid, HPersist* object) { out.emplace_back(oid, object); });
    return out;
}

// The cache against the ordered map it replaced: the same entries (removed
// objects kept as null entries), found the same way and walked in the same
// ascending order, over dense, sparse and very large object IDs.
TEST(HObjectCache, MatchesAnOrderedMapUnderRandomOperations) {
    std::mt19937 rng(5);
    HObjectCache cache;
    std::map<uint32_t, HPersist*> model;
    auto randomOID = [&]() -> uint32_t {
        switch (rng() % 4) {
            case 0:
                return 1 + rng() % 300;  // a dense run
            case 1:
                return rng() % 200000;  // several directory blocks
            case 2:
                return 0xFFFFFFFFu - rng() % 70;  // the top of the range
            default:
                return static_cast<uint32_t>(rng());
        }
    };
    for (int step = 0; step < 30000; ++step) {
        uint32_t oid = randomOID();
        switch (rng() % 5) {
            case 0:
            case 1: {
                HPersist* object = rng() % 6 == 0 ? nullptr : Fake(step + 1);
                cache.Set(oid, object);
                model[oid] = object;
                break;
            }
            case 2:
                cache.Erase(oid);
                model.erase(oid);
                break;
            default: {
                HPersist* found = Fake(999999);
                bool present = cache.Find(oid, &found);
                auto it = model.find(oid);
                ASSERT_EQ(present, it != model.end()) << oid;
                if (present) ASSERT_EQ(found, it->second) << oid;
            }
        }
        if (step % 1000 == 999) {
            std::vector<std::pair<uint32_t, HPersist*>> expected(model.begin(), model.end());
            ASSERT_EQ(Walk(cache), expected);
        }
        if (step == 20000) {
            cache.Clear();
            model.clear();
            ASSERT_TRUE(Walk(cache).empty());
        }
    }
}

}  // namespace
