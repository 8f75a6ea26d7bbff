// The index beside an entry list against a walk of the list: after random
// additions, removals and moves, every look-up from the head and from the
// tail answers the position the walk finds, for lists that grow to
// more than a thousand entries and shrink again, with IDs held more than once.

#include "odb/internal/HListIndex.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>

namespace {

struct Entry {
    uint32_t id;
};

struct EntryID {
    uint32_t operator()(void* item) const { return static_cast<Entry*>(item)->id; }
};

using Index = odb_internal::HListIndex<EntryID>;

TEST(ListIndexTest, AnswersAsTheWalk) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        std::mt19937 random(seed);
        std::deque<Entry> entries;  // never moves what it holds
        HPtrList list;
        Index index;
        // IDs spread (multiples of a large step) or close together, with
        // few enough distinct ones that some are held twice.
        const uint32_t step = seed % 2 == 0 ? 1 : 0x10001;
        const uint32_t distinct = 1000;
        auto anyID = [&] { return static_cast<uint32_t>((random() % distinct) * step); };
        auto nth = [&](int32_t n) { return list.FindIndex(n); };
        for (int round = 0; round < 6000; ++round) {
            const std::string what =
                "seed " + std::to_string(seed) + " round " + std::to_string(round);
            // Grows for the first half, then shrinks.
            const bool growing = round < 3000;
            const int op = static_cast<int>(random() % 10);
            if (op < (growing ? 5 : 2)) {
                entries.push_back(Entry{anyID()});
                Entry* entry = &entries.back();
                HPosition at;
                if (random() % 4 == 0 || list.GetCount() == 0) {
                    at = list.AddTail(entry);
                } else if (random() % 2 == 0) {
                    at = list.AddHead(entry);
                } else {
                    at = list.InsertBefore(nth(static_cast<int32_t>(random() % list.GetCount())),
                                           entry);
                }
                index.Added(list, entry->id, at);
            } else if (op < 6 && list.GetCount() > 0) {
                // Taken out by ID, the first from the head.
                const uint32_t id =
                    EntryID()(list.GetAt(nth(static_cast<int32_t>(random() % list.GetCount()))));
                HPosition pos = index.Find(list, id);
                ASSERT_EQ(pos, Index::Scan(list, id, false)) << what;
                list.RemoveAt(pos);
                index.Dropped(list, id);
            } else if (op < 7 && list.GetCount() > 1) {
                // The last entry holding an ID moves to the head.
                const uint32_t id = anyID();
                HPosition pos = index.Find(list, id, true);
                ASSERT_EQ(pos, Index::Scan(list, id, true)) << what;
                if (pos != nullptr) {
                    void* item = list.GetAt(pos);
                    list.RemoveAt(pos);
                    index.Moved(id, list.AddHead(item));
                }
            } else if (op < 8 && random() % 500 == 0) {
                list.RemoveAll();
                index.Reset();
            } else {
                const uint32_t id = anyID();
                ASSERT_EQ(index.Find(list, id), Index::Scan(list, id, false)) << what;
                ASSERT_EQ(index.Find(list, id, true), Index::Scan(list, id, true)) << what;
            }
        }
    }
}

TEST(ListIndexTest, PositionOfAnEntryNoLongerListedIsNull) {
    std::deque<Entry> entries;
    HPtrList list;
    Index index;
    for (uint32_t i = 0; i < 40; ++i) {
        entries.push_back(Entry{i});
        index.Added(list, i, list.AddTail(&entries.back()));
    }
    Entry* tenth = &entries[10];
    HPosition pos = index.PositionOf(list, tenth, 10);
    ASSERT_NE(pos, nullptr);
    EXPECT_EQ(list.GetAt(pos), tenth);
    list.RemoveAt(pos);
    index.Dropped(list, 10);
    EXPECT_EQ(index.PositionOf(list, tenth, 10), nullptr);
    EXPECT_EQ(index.Find(list, 10), nullptr);
    // A list changed past the index is indexed again on use.
    entries.push_back(Entry{10});
    list.AddTail(&entries.back());
    EXPECT_EQ(index.Find(list, 10), list.GetTailPosition());
}

// A list grown by one entry at a time to several thousand, as a folder's
// files are, some IDs twice, its index tables made resident when large or
// faulted in page by page as before: every look-up from the head and the
// tail answers the walk's position either way, through the growth and after
// removals.
TEST(ListIndexTest, LargeTablesAnswerAlikeResidentOrNot) {
    for (const bool resident : {false, true}) {
        odb_internal::SetResidentListIndexForTesting(resident);
        std::deque<Entry> entries;
        HPtrList list;
        Index index;
        std::mt19937 random(7);
        for (uint32_t i = 1; i <= 6000; ++i) {
            entries.push_back(Entry{i % 997 == 0 ? i / 2 : i * 7919});
            index.Added(list, entries.back().id, list.AddTail(&entries.back()));
            if (i % 500 == 0) {
                const uint32_t id = entries[random() % entries.size()].id;
                ASSERT_EQ(index.Find(list, id), Index::Scan(list, id, false)) << i;
                ASSERT_EQ(index.Find(list, id, true), Index::Scan(list, id, true)) << i;
            }
        }
        for (int i = 0; i < 1000; ++i) {
            const uint32_t id = entries[random() % entries.size()].id;
            HPosition pos = index.Find(list, id);
            ASSERT_EQ(pos, Index::Scan(list, id, false)) << resident;
            if (pos != nullptr && i % 2 == 0) {
                list.RemoveAt(pos);
                index.Dropped(list, id);
            }
        }
        for (const Entry& entry : entries) {
            ASSERT_EQ(index.Find(list, entry.id, true), Index::Scan(list, entry.id, true))
                << resident;
        }
    }
    odb_internal::SetResidentListIndexForTesting(true);
}

}  // namespace
