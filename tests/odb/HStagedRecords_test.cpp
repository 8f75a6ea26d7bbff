#include "odb/internal/HStagedRecords.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace {

HPersist* Fake(uintptr_t n) { return reinterpret_cast<HPersist*>(n * 16); }

struct Staged {
    HPersist* object;
    std::vector<uint8_t> bytes;
};

// The staging against a plain list of the records it took: rooms come
// zero-filled and keep what was written into them; a dropped last room is
// gone; the write gets the records back in order, with the look-ahead
// naming the objects 4 and 8 records on; an object out of turn ends the
// hand-out for the rest of the write; the records handed out stay valid
// until they are released; the byte limit closes the staging.
TEST(HStagedRecords, HandsBackWhatWasStagedInOrder) {
    std::mt19937 rng(7);
    HStagedRecords& staged = GetStagedRecords();
    const int owner = 0;
    for (int round = 0; round < 40; ++round) {
        HStagedRecordsScope scope(&owner);
        std::vector<Staged> model;
        const int count = static_cast<int>(rng() % 300);
        for (int i = 0; i < count; ++i) {
            // Mostly small records, now and then one past the slab's block size.
            const int32_t capacity = rng() % 20 == 0 ? 4096 : 64 << (rng() % 3);
            HPersist* object = Fake(static_cast<uintptr_t>(round * 1000 + i + 1));
            uint8_t* room = staged.Append(object, capacity);
            ASSERT_NE(room, nullptr);
            for (int32_t b = 0; b < capacity; ++b) ASSERT_EQ(room[b], 0) << b;
            const int32_t written = static_cast<int32_t>(rng() % static_cast<uint32_t>(capacity));
            for (int32_t b = 0; b < written; ++b) room[b] = static_cast<uint8_t>(rng());
            if (rng() % 10 == 0) {
                staged.DropLast();
                continue;
            }
            model.push_back({object, std::vector<uint8_t>(room, room + capacity)});
        }
        // The write meets the objects in order, or one that was not staged.
        const bool outOfTurn = !model.empty() && rng() % 4 == 0;
        const size_t stopAt = outOfTurn ? rng() % model.size() : model.size();
        // Records handed out since the last release, which must stay as
        // they were until ReleaseGiven (the write binds several at once).
        std::vector<std::pair<const uint8_t*, size_t>> held;
        for (size_t i = 0; i < model.size(); ++i) {
            int32_t capacity = 0;
            HPersist* object = i == stopAt ? Fake(999999) : model[i].object;
            const uint8_t* record = staged.Next(&owner, object, &capacity);
            if (i >= stopAt) {
                EXPECT_EQ(record, nullptr) << i;
                EXPECT_EQ(staged.ObjectAhead(&owner), nullptr);
                continue;
            }
            ASSERT_NE(record, nullptr) << i;
            ASSERT_EQ(static_cast<size_t>(capacity), model[i].bytes.size());
            held.emplace_back(record, i);
            if (rng() % 8 == 0 || i + 1 == stopAt) {
                for (const auto& [bytes, at] : held) {
                    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + model[at].bytes.size()),
                              model[at].bytes)
                        << at;
                }
                held.clear();
                staged.ReleaseGiven();
            }
            EXPECT_EQ(staged.NodeAhead(&owner),
                      i + 4 < model.size() ? model[i + 4].object : nullptr);
            EXPECT_EQ(staged.ObjectAhead(&owner),
                      i + 8 < model.size() ? model[i + 8].object : nullptr);
            // Another database's write finds nothing staged for it.
            int32_t other = 0;
            EXPECT_EQ(staged.Next(&other, object, &other), nullptr);
        }
    }
    // The limit: the record that would pass it closes the staging.
    HStagedRecordsScope scope(&owner);
    const int32_t capacity = 1 << 20;
    size_t taken = 0;
    while (staged.Append(Fake(taken + 1), capacity) != nullptr) ++taken;
    EXPECT_EQ(taken, HStagedRecords::kMaxBytes / static_cast<size_t>(capacity));
    EXPECT_FALSE(staged.IsOpen());
    EXPECT_EQ(staged.Append(Fake(1), 64), nullptr);
}

}  // namespace
