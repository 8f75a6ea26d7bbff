#include "odb/internal/HObjectCache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <map>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

HPersist* Fake(uintptr_t n) { return reinterpret_cast<HPersist*>(n * 16); }

std::vector<std::pair<uint32_t, HPersist*>> Walk(const HObjectCache& cache) {
    std::vector<std::pair<uint32_t, HPersist*>> out;
    cache.ForEach([&](uint32_t oid, HPersist* object) { out.emplace_back(oid, object); });
    return out;
}

// One random operation on the cache and on the model it must answer as: a
// set (one in six of null, as a removed object's entry is kept), an erase for
// the next eraseCases draws, or a find that must agree with the model.
template <class Model>
void RandomStep(HObjectCache& cache, Model& model, std::mt19937& rng, uint32_t oid, int step,
                uint32_t eraseCases) {
    const uint32_t draw = rng() % 5;
    if (draw < 2) {
        HPersist* object = rng() % 6 == 0 ? nullptr : Fake(step + 1);
        cache.Set(oid, object);
        model[oid] = object;
    } else if (draw < 2 + eraseCases) {
        cache.Erase(oid);
        model.erase(oid);
    } else {
        HPersist* found = Fake(999999);
        bool present = cache.Find(oid, &found);
        auto it = model.find(oid);
        ASSERT_EQ(present, it != model.end()) << oid;
        if (present) {
            ASSERT_EQ(found, it->second) << oid;
        }
    }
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
        ASSERT_NO_FATAL_FAILURE(RandomStep(cache, model, rng, randomOID(), step, 1));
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

// Erasing gives pages and blocks back: against an unordered map, the cache
// answers the same and walks the same entries, and holds exactly one page
// per 32-ID run and one block per 16,384-ID run that still has an entry, so
// that its memory follows the entries left and not the IDs ever set. The IDs
// crowd where pages and blocks begin and end, and at the top of the range.
TEST(HObjectCache, GivesBackEmptiedPagesAndBlocks) {
    constexpr uint32_t kPage = 32;
    constexpr uint32_t kBlock = 16384;
    struct Case {
        const char* name;
        uint32_t seed;
        bool dense;
    };
    for (const Case& c : {Case{"dense", 11, true}, Case{"sparse", 12, false}}) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(c.seed);
        HObjectCache cache;
        std::unordered_map<uint32_t, HPersist*> model;
        auto randomOID = [&]() -> uint32_t {
            if (c.dense) return 3 * kBlock - 200 + rng() % 400;  // across a block boundary
            switch (rng() % 5) {
                case 0:  // either side of a block boundary
                    return (1 + rng() % 20) * kBlock - 2 + rng() % 4;
                case 1:  // either side of a page boundary
                    return (1 + rng() % 600) * kPage - 1 + rng() % 2;
                case 2:
                    return 0xFFFFFFFFu - rng() % 40;  // the largest IDs
                case 3:
                    return rng() % 3;  // the smallest
                default:
                    return static_cast<uint32_t>(rng());
            }
        };
        auto checkHeld = [&]() {
            std::unordered_set<uint32_t> pages;
            std::unordered_set<uint32_t> blocks;
            for (const auto& [oid, object] : model) {
                pages.insert(oid / kPage);
                blocks.insert(oid / kBlock);
            }
            ASSERT_EQ(cache.GetPageCount(), pages.size());
            ASSERT_EQ(cache.GetBlockCount(), blocks.size());
            std::vector<std::pair<uint32_t, HPersist*>> expected(model.begin(), model.end());
            std::sort(expected.begin(), expected.end());
            ASSERT_EQ(Walk(cache), expected);
        };
        for (int step = 0; step < 40000; ++step) {
            ASSERT_NO_FATAL_FAILURE(RandomStep(cache, model, rng, randomOID(), step, 2));
            if (step % 1000 == 999) checkHeld();
        }
        // Everything erased, in a random order: nothing is held, and the
        // cache takes new entries again.
        std::vector<uint32_t> left;
        for (const auto& entry : model) left.push_back(entry.first);
        std::shuffle(left.begin(), left.end(), rng);
        for (uint32_t oid : left) {
            cache.Erase(oid);
            model.erase(oid);
            HPersist* found = nullptr;
            ASSERT_FALSE(cache.Find(oid, &found)) << oid;
        }
        EXPECT_EQ(cache.GetPageCount(), 0u);
        EXPECT_EQ(cache.GetBlockCount(), 0u);
        EXPECT_TRUE(cache.HasSpareBlock());
        EXPECT_TRUE(Walk(cache).empty());
        cache.Set(kBlock - 1, nullptr);
        cache.Set(kBlock, Fake(1));
        model = {{kBlock - 1, nullptr}, {kBlock, Fake(1)}};
        checkHeld();
    }
}

// The walk of a store's requests, each loaded while its status is read and
// unloaded before the next, with the store's root and its user staying
// loaded: every object is alone in its page and its block, so each unload
// empties both. The emptied block is kept and the next object's block is
// made of it, so the walk neither makes nor frees a block per object (over
// 100,000 objects that was 400 MB passed through the allocator), and the
// cache never holds more than the blocks of its entries and that one.
TEST(HObjectCache, WalkLoadingOneObjectAtATimeReusesTheEmptiedBlock) {
    constexpr uint32_t kBlock = 16384;
    HObjectCache cache;
    cache.Set(1, Fake(1));
    cache.Set(0xFFFFFFF0u, Fake(2));
    for (uint32_t oid = kBlock; oid < 8 * kBlock; oid += 3) {
        cache.Set(oid, Fake(oid));
        ASSERT_EQ(cache.GetBlockCount(), 3u) << oid;
        // The object's block is the spare left by the one before.
        if (oid > kBlock) {
            ASSERT_FALSE(cache.HasSpareBlock()) << oid;
        }
        HPersist* found = nullptr;
        ASSERT_TRUE(cache.Find(oid, &found));
        ASSERT_EQ(found, Fake(oid));
        cache.Erase(oid);
        ASSERT_EQ(cache.GetPageCount(), 2u) << oid;
        ASSERT_EQ(cache.GetBlockCount(), 2u) << oid;
        ASSERT_TRUE(cache.HasSpareBlock()) << oid;
    }
    std::vector<std::pair<uint32_t, HPersist*>> kept = {{1, Fake(1)}, {0xFFFFFFF0u, Fake(2)}};
    EXPECT_EQ(Walk(cache), kept);
    cache.Clear();
    EXPECT_FALSE(cache.HasSpareBlock());
    EXPECT_TRUE(Walk(cache).empty());
}

// A few objects whose IDs lie far apart, one in each of many directory
// blocks (the newest objects of a large store next to its oldest), cost a
// short list each rather than a 4 KB table: the blocks' memory follows the
// pages held. Filling one block with pages turns it into a table, and
// emptying it again gives the table back.
TEST(HObjectCache, FarApartEntriesTakeListsAndAnEmptiedTableIsGivenBack) {
    constexpr uint32_t kBlock = 16384;
    constexpr std::size_t kTable = 4096;
    HObjectCache cache;
    for (uint32_t b = 0; b < 64; ++b) cache.Set(b * kBlock + 7, Fake(b + 1));
    EXPECT_EQ(cache.GetBlockCount(), 64u);
    EXPECT_LT(cache.GetBlockBytes(), 64 * kTable / 32);

    // Every page of block 3, then all but two entries erased again.
    for (uint32_t oid = 3 * kBlock; oid < 4 * kBlock; oid += 32) cache.Set(oid, Fake(oid));
    EXPECT_GT(cache.GetBlockBytes(), kTable);
    for (uint32_t oid = 3 * kBlock + 64; oid < 4 * kBlock; oid += 32) cache.Erase(oid);
    EXPECT_LT(cache.GetBlockBytes(), 64 * kTable / 32);
    for (uint32_t b = 0; b < 64; ++b) {
        HPersist* found = nullptr;
        ASSERT_TRUE(cache.Find(b * kBlock + 7, &found)) << b;
        EXPECT_EQ(found, Fake(b + 1));
    }
    std::vector<std::pair<uint32_t, HPersist*>> inBlock3;
    for (const auto& entry : Walk(cache)) {
        if (entry.first / kBlock == 3) inBlock3.push_back(entry);
    }
    std::vector<std::pair<uint32_t, HPersist*>> expected = {
        {3 * kBlock, Fake(3 * kBlock)},
        {3 * kBlock + 7, Fake(4)},
        {3 * kBlock + 32, Fake(3 * kBlock + 32)}};
    EXPECT_EQ(inBlock3, expected);
}

// Loads and unloads in waves, as a store's walks make them: each wave sets
// many IDs of a few blocks (dense runs, scattered IDs, the pages around the
// list's size limit), then erases most of them in a random order. Against
// an unordered map, every entry stays findable and the walk stays the same
// through every change of shape, and once a wave is unloaded the blocks'
// memory follows the pages left, not the largest wave.
TEST(HObjectCache, StaysExactThroughGrowAndShrinkCyclesAndGivesMemoryBack) {
    constexpr uint32_t kPage = 32;
    constexpr uint32_t kBlock = 16384;
    std::mt19937 rng(21);
    HObjectCache cache;
    std::unordered_map<uint32_t, HPersist*> model;
    auto check = [&]() {
        for (const auto& [oid, object] : model) {
            HPersist* found = Fake(999999);
            ASSERT_TRUE(cache.Find(oid, &found)) << oid;
            ASSERT_EQ(found, object) << oid;
        }
        std::vector<std::pair<uint32_t, HPersist*>> expected(model.begin(), model.end());
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(Walk(cache), expected);
        std::unordered_set<uint32_t> pages;
        std::unordered_set<uint32_t> blocks;
        for (const auto& entry : model) {
            pages.insert(entry.first / kPage);
            blocks.insert(entry.first / kBlock);
        }
        ASSERT_EQ(cache.GetPageCount(), pages.size());
        ASSERT_EQ(cache.GetBlockCount(), blocks.size());
    };
    for (int wave = 0; wave < 40; ++wave) {
        SCOPED_TRACE(wave);
        const uint32_t base = (rng() % 6) * kBlock;
        // How many pages the wave touches: around the list limit, or many.
        const uint32_t spread = std::vector<uint32_t>{8, 30, 33, 40, 200, 512}[rng() % 6];
        std::vector<uint32_t> loaded;
        for (int n = 0; n < 600; ++n) {
            const uint32_t oid = base + (rng() % spread) * kPage + rng() % kPage;
            HPersist* object = rng() % 7 == 0 ? nullptr : Fake(oid + 1);
            cache.Set(oid, object);
            model[oid] = object;
            loaded.push_back(oid);
            if (n % 150 == 149) {
                ASSERT_NO_FATAL_FAILURE(check());
            }
        }
        std::shuffle(loaded.begin(), loaded.end(), rng);
        const size_t keep = rng() % 3 == 0 ? 0 : rng() % 6;
        for (size_t i = keep; i < loaded.size(); ++i) {
            cache.Erase(loaded[i]);
            model.erase(loaded[i]);
            if (i % 97 == 0) {
                ASSERT_NO_FATAL_FAILURE(check());
            }
        }
        // What earlier waves kept goes too, but for a few entries.
        std::vector<uint32_t> older;
        for (const auto& entry : model) older.push_back(entry.first);
        std::sort(older.begin(), older.end());
        std::shuffle(older.begin(), older.end(), rng);
        for (size_t i = 10; i < older.size(); ++i) {
            cache.Erase(older[i]);
            model.erase(older[i]);
        }
        ASSERT_NO_FATAL_FAILURE(check());
        // At most a few pages per block are left: each block is a short
        // list, and the spare is one more.
        std::unordered_set<uint32_t> pages;
        for (const auto& entry : model) pages.insert(entry.first / kPage);
        ASSERT_LE(cache.GetBlockBytes(), (cache.GetBlockCount() + 1) * 8 + 40 * (pages.size() + 1))
            << pages.size();
    }
}

}  // namespace
