/*
 * Checks the tree in which HRegularMap keeps repeating series, in the largest test against a plain
 * list that is scanned in full. The fixture's Add enters a series twice, as an item of the map and
 * as a copy in the list, and the answers of CollectDay, FindItem and RemoveEntry are compared with
 * what the copies say or with fixed expectations. CheckTree walks the nodes themselves for shape,
 * order and bounds. Items with equal keys rank by insertion, so the order of the Add calls is part
 * of the expected results.
 */
#include "QorinObject/Schedule/HRegularMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "QorinObject/Schedule/HSpotMap.h"
#include "QorinObject/Schedule/ScheduleTestSupport.h"
#include "VESKTools/HException.h"
#include "odb/HValues.h"

namespace {

// Day 0 is 1 January 2013, and the tests state their periods as offsets from it, so that day 365
// is 1 January 2014.
HDate Day(int32_t offset) {
    HDate d(2013, 1, 1);
    for (int32_t i = 0; i < offset; ++i) d.NextDay();
    return d;
}

// RemoveEntry takes its date as a value, since an empty one there means any date; CollectDay and
// FindItem take the HDate itself.
HValue DateValue(const HDate& d) {
    HValue v;
    v.SetDate(d);
    return v;
}

// One event of the brute-force reference: a copy of its item (for the rule
// and the key order) and its insertion number.
struct Series {
    HRegularItem item;
    int32_t seq;
};

// The insertion number makes this a total order, which std::sort needs here because it does not
// keep equal items in place.
bool KeyBefore(const Series& a, const Series& b) {
    int32_t c = a.item.Compare(b.item);
    return c != 0 ? c < 0 : a.seq < b.seq;
}

// Both ends belong to the period, and an invalid end means that the series never stops. An unset
// start has no test of its own: the comparison has to rank it no later than d.
bool InPeriod(const HRegularItem& item, const HDate& d) {
    return item.repeatStart.Compare(d) <= 0 &&
           (!item.repeatEnd.IsValid() || item.repeatEnd.Compare(d) >= 0);
}

class RegularTreeTest : public MemoryStoreTest {
protected:
    // The base sets up first, as the map is built on the fixture's database.
    void SetUp() override {
        MemoryStoreTest::SetUp();
        map = std::make_unique<HRegularMap>(&db, &owner);
    }
    void TearDown() override {
        // The map goes before the base takes down the store it works on.
        map.reset();
        MemoryStoreTest::TearDown();
    }

    // Enters one event in the map and in the reference and returns its object ID, by which the
    // tests recognise it. Left-out times make the series untimed.
    uint32_t Add(const HDate& from, const HDate& to, int32_t kind, int32_t value,
                 const HTime& begins = HTime(), const HTime& ends = HTime()) {
        HTarget* event = NewEvent();
        HRegularItem* item = map->MakeItem(event);
        item->repeatStart = from;
        item->repeatEnd = to;
        item->kind = kind;
        item->value = value;
        item->start.time = begins;
        item->end.time = ends;
        // Copied once all fields are set. The object pointer is cleared because the copies are
        // used again after removals and after the database has been reloaded; OccursOn gets the
        // database and the copy's oid to work with.
        Series s{*item, seq++};
        s.item.object = nullptr;
        series.push_back(s);
        map->AddItem(item);
        return event->GetOID();
    }

    // The date goes into the event's own list, created with the first exception, and not into the
    // item. The copies in the reference therefore need no update.
    void AddException(uint32_t oid, const HDate& d) {
        HTarget* event = static_cast<HTarget*>(db.Load(oid));
        HValues* list = static_cast<HValues*>(event->GetObject("Exception"));
        if (list == nullptr) {
            list = static_cast<HValues*>(db.CreateObject("Items"));
            event->SetObject("Exception", list);
        }
        list->Add(DateValue(d));
    }

    // Returns the object IDs in the order in which the map lists them: with sorted 0 in walk
    // order, with 1 merged by time.
    std::vector<uint32_t> Collect(const HDate& d, int32_t sorted) {
        HPtrList list;
        map->CollectDay(list, d, sorted);
        std::vector<uint32_t> out;
        for (HPosition pos = list.GetHeadPosition(); pos;) {
            out.push_back(static_cast<HCalendarItem*>(list.GetNext(pos))->oid);
        }
        return out;
    }

    // The occurrences on d in key order.
    std::vector<Series> Occurring(const HDate& d) {
        std::vector<Series> out;
        for (Series& s : series) {
            if (InPeriod(s.item, d) && s.item.OccursOn(&db, d)) out.push_back(s);
        }
        std::sort(out.begin(), out.end(), KeyBefore);
        return out;
    }

    // Checks levels, capacity, leaves in key order and that inner bounds
    // cover their children; appends the leaf items in order.
    void CheckNode(HRegularNode* node, std::vector<HRegularItem*>& leaves) {
        // A node holds at most 100 items; the split test below relies on the same limit.
        ASSERT_LE(node->GetItemCount(), 100);
        HPersistItems<HRegularItem>& items = node->GetItems();
        for (HPosition pos = items.GetHeadPosition(); pos;) {
            HRegularItem* item = items.GetNext(pos);
            if (node->GetLevel() == 0) {
                // The list is shared by the whole recursion, so the first leaf item of a node is
                // also compared with the last one of the node before it.
                if (!leaves.empty()) {
                    EXPECT_LE(leaves.back()->Compare(*item), 0);
                }
                leaves.push_back(item);
                continue;
            }
            HRegularNode* child = node->LoadChild(item);
            // The level falls by exactly one at each step down, which puts all leaves at the same
            // depth.
            ASSERT_EQ(child->GetLevel(), node->GetLevel() - 1);
            ASSERT_GT(child->GetItemCount(), 0);
            // Marks where this child's leaf items begin, so that the bounds are checked only
            // against what lies below it.
            size_t first = leaves.size();
            CheckNode(child, leaves);
            for (size_t i = first; i < leaves.size(); ++i) {
                EXPECT_LE(item->repeatStart.Compare(leaves[i]->repeatStart), 0);
                // An inner item without an end promises nothing about the ends below it, but a
                // bounded one rules out any open-ended series there.
                if (item->IsBounded()) {
                    ASSERT_TRUE(leaves[i]->IsBounded());
                    EXPECT_GE(item->repeatEnd.Compare(leaves[i]->repeatEnd), 0);
                }
            }
        }
    }

    std::vector<HRegularItem*> CheckTree() {
        std::vector<HRegularItem*> leaves;
        // Without a root there is nothing to walk, and the count must then be 0.
        if (map->LoadRoot()) CheckNode(static_cast<HRegularNode*>(map->GetRoot()), leaves);
        EXPECT_EQ(static_cast<int32_t>(leaves.size()), map->GetCount());
        return leaves;
    }

    TestCalendarOwner owner;
    std::unique_ptr<HRegularMap> map;
    std::vector<Series> series;
    // Keeps rising even when series are erased, so a later one always ranks behind earlier ones
    // with an equal key.
    int32_t seq = 0;
};

TEST_F(RegularTreeTest, RandomChangesAgainstAReference) {
    // The fixed seed repeats the same changes in each run, so a failure can be reproduced.
    std::mt19937 random(5201);
    auto pick = [&](int32_t n) { return static_cast<int32_t>(random() % n); };
    for (int32_t step = 0; step < 2500; ++step) {
        // About seven steps in ten add, which leaves roughly 1000 series after 2500 steps, far
        // more than one node can hold.
        if (series.empty() || pick(10) < 7) {
            HDate from = pick(20) == 0 ? HDate() : Day(pick(300));
            HDate to;
            if (pick(10) < 6) {
                // The end lies 0 to 199 days after the start; without a start it is counted from
                // day 0.
                to = from.IsValid() ? from : Day(0);
                for (int32_t n = pick(200); n > 0; --n) to.NextDay();
            }
            const int32_t kind = pick(10);
            const int32_t value = kind == 8 ? pick(32) : pick(7);
            HTime begins, ends;
            // A quarter of the series is untimed. The others share a few start and end times, so
            // that ties are frequent.
            if (pick(4) != 0) {
                begins = HTime(8 + pick(3), pick(2) * 30, 0);
                ends = HTime(10 + pick(2), 0, 0);
            }
            uint32_t oid = Add(from, to, kind, value, begins, ends);
            if (pick(10) == 0) AddException(oid, Day(pick(300)));
            continue;
        }
        size_t victim = random() % series.size();
        Series s = series[victim];
        // Remove on a date where it occurs, else by the any-date key.
        HDate on = s.item.repeatStart.IsValid() ? s.item.repeatStart : Day(0);
        // Keeps the first date inside the period on which the series does not occur. Removing by
        // that date must return 0 and leave the entry where it is.
        HDate wrong;
        int32_t guard = 0;
        // Ends at an occurrence, at the end of the period or after 400 days, since an open-ended
        // series may have no occurrence to find.
        while (guard++ < 400 && InPeriod(s.item, on) && !s.item.OccursOn(&db, on)) {
            if (!wrong.IsValid()) wrong = on;
            on.NextDay();
        }
        if (wrong.IsValid()) {
            ASSERT_EQ(map->RemoveEntry(DateValue(wrong), s.item.oid), 0);
        }
        if (InPeriod(s.item, on) && s.item.OccursOn(&db, on)) {
            ASSERT_EQ(map->RemoveEntry(DateValue(on), s.item.oid), 1);
        } else {
            ASSERT_EQ(map->RemoveEntry(HValue(), s.item.oid), 1);
        }
        // The reference follows only after the map has confirmed the removal.
        series.erase(series.begin() + victim);
    }
    ASSERT_EQ(map->GetCount(), static_cast<int32_t>(series.size()));
    CheckTree();

    auto checkDays = [&] {
        // The latest bounded end is day 299 + 199 = 498, so the last days of the range list
        // open-ended series only.
        for (int32_t offset = 0; offset < 520; offset += 1) {
            HDate d = Day(offset);
            std::vector<Series> occurring = Occurring(d);
            // Unsorted: walk order, from the last item to the first.
            std::vector<uint32_t> walk;
            for (auto it = occurring.rbegin(); it != occurring.rend(); ++it) {
                walk.push_back(it->item.oid);
            }
            ASSERT_EQ(Collect(d, 0), walk) << "day " << offset;
            // Sorted: by start time, then end time; of equal times the one
            // collected later (earlier in key order) first.
            std::stable_sort(occurring.begin(), occurring.end(),
                             [](const Series& a, const Series& b) {
                                 int32_t c = a.item.start.time.Compare(b.item.start.time);
                                 if (c == 0) c = a.item.end.time.Compare(b.item.end.time);
                                 return c < 0;
                             });
            std::vector<uint32_t> merged;
            for (const Series& s : occurring) merged.push_back(s.item.oid);
            ASSERT_EQ(Collect(d, 1), merged) << "day " << offset;
            for (uint32_t oid : merged) {
                // What is listed for a day must also be found by its object ID under that day.
                HRegularItem* found = map->FindItem(d, oid, nullptr);
                ASSERT_NE(found, nullptr);
                EXPECT_EQ(found->oid, oid);
            }
        }
    };
    checkDays();
    // The same checks run again after commit and reload, so the answers must also hold for the
    // tree as stored.
    ASSERT_EQ(db.CommitAndReload(1), 1);
    checkDays();
}

TEST_F(RegularTreeTest, SplitBoundsAndKeyOrder) {
    // Bounded series ending on days 100..1, then one open-ended.
    for (int32_t i = 0; i < 100; ++i) Add(Day(200 - i), Day(300 - i), 0, 0);
    // The starts run from day 200 down to 101 and the ends from 300 down to 201. These 100 series
    // just fit into a single leaf.
    ASSERT_TRUE(map->LoadRoot());
    EXPECT_EQ(map->GetRoot()->GetLevel(), 0);
    // The 101st item forces the split into 50 and 51 and raises the root to level 1, which is why
    // the root is fetched again.
    uint32_t open = Add(Day(5), HDate(), 1, 3);
    ASSERT_TRUE(map->LoadRoot());
    HRegularNode* root = static_cast<HRegularNode*>(map->GetRoot());
    ASSERT_EQ(root->GetLevel(), 1);
    ASSERT_EQ(root->GetItemCount(), 2);
    HRegularItem* first = root->GetItems().GetAt(root->GetItems().GetHeadPosition());
    HRegularItem* second = root->GetItems().GetAt(root->GetItems().GetTailPosition());
    EXPECT_EQ(root->LoadChild(first)->GetItemCount(), 50);
    EXPECT_EQ(root->LoadChild(second)->GetItemCount(), 51);
    // Ends 201..250 and starts 101..150 below the first; the second holds
    // ends 251..300 and the open-ended series from day 5.
    EXPECT_EQ(first->repeatStart, Day(101));
    EXPECT_EQ(first->repeatEnd, Day(250));
    // The start bound is the minimum of all starts below, not that of the first item: day 5 comes
    // from the open-ended series, which stands last. That one series also leaves the whole node
    // without an end.
    EXPECT_EQ(second->repeatStart, Day(5));
    EXPECT_FALSE(second->IsBounded());
    std::vector<HRegularItem*> leaves = CheckTree();
    EXPECT_EQ(leaves.back()->oid, open);
    // A series ending earlier than all goes in front, one in between lands
    // in key order.
    uint32_t earliest = Add(Day(1), Day(2), 0, 0);
    // The end decides before the start: with end 260 the series falls among the ends 251 to 300
    // although it starts on day 1.
    Add(Day(1), Day(260), 0, 0);
    leaves = CheckTree();
    EXPECT_EQ(leaves.front()->oid, earliest);
    // Iteration in key order.
    std::vector<uint32_t> walked;
    // CanIterate is switched on before the iterator is asked for. GetNext passes each item to the
    // owner, and the test reads it from there.
    map->SetValue("CanIterate", HValue(1));
    map->GetIterator();
    while (map->HasNext()) {
        map->GetNext();
        walked.push_back(owner.WrappedItem()->oid);
    }
    ASSERT_EQ(walked.size(), leaves.size());
    for (size_t i = 0; i < leaves.size(); ++i) EXPECT_EQ(walked[i], leaves[i]->oid);
}

TEST_F(RegularTreeTest, EqualOccurrencesPutTheLaterCollectedFirst) {
    // Both series agree in rule and times, so only their insertion order can separate them.
    uint32_t a = Add(Day(0), HDate(), 0, 0, HTime(9, 0, 0), HTime(10, 0, 0));
    uint32_t b = Add(Day(0), HDate(), 0, 0, HTime(9, 0, 0), HTime(10, 0, 0));
    // Walked from the last item: b, then a in front of it.
    EXPECT_EQ(Collect(Day(3), 1), (std::vector<uint32_t>{a, b}));
    EXPECT_EQ(Collect(Day(3), 0), (std::vector<uint32_t>{b, a}));
}

TEST_F(RegularTreeTest, ADayListMergesRepeatingOccurrencesByTime) {
    HSpotMap spots(&db, &owner);
    auto spot = [&](const HDateTime& s, const HDateTime& e) {
        HTarget* event = NewEvent();
        HSpotItem* item = spots.MakeItem(event);
        item->start = s;
        item->end = e;
        spots.AddItem(item);
        return event->GetOID();
    };
    const HDate monday(2013, 6, 3);
    uint32_t nine = spot(HDateTime(monday, HTime(9, 0, 0)), HDateTime(monday, HTime(10, 0, 0)));
    uint32_t allDay = spot(HDateTime(monday, HTime()), HDateTime(monday, HTime()));
    uint32_t longer = spot(HDateTime(2013, 6, 1, 8, 0, 0), HDateTime(2013, 6, 5, 8, 0, 0));
    uint32_t weekly = Add(HDate(2013, 1, 7), HDate(), 1, 1, HTime(8, 0, 0), HTime(8, 30, 0));
    // Would come before the other timed entries with its 07:00, but 3 June is a Monday, so it must
    // be absent from the list.
    uint32_t tuesday = Add(HDate(2013, 1, 7), HDate(), 1, 2, HTime(7, 0, 0), HTime(8, 0, 0));
    uint32_t night = Add(HDate(2013, 1, 7), HDate(), 0, 0, HTime(8, 0, 0), HTime(23, 0, 0));
    HPtrList list;
    // The one-off events fill the list first; the sorted CollectDay of the map then merges its
    // occurrences into that same list.
    spots.CollectDay(list, monday);
    map->CollectDay(list, monday, 1);
    std::vector<uint32_t> out;
    for (HPosition pos = list.GetHeadPosition(); pos;) {
        out.push_back(static_cast<HCalendarItem*>(list.GetNext(pos))->oid);
    }
    // The event begun on Saturday stays first; the untimed one-off before
    // the 08:00 occurrences; at 08:00 the one ending first first.
    EXPECT_EQ(out, (std::vector<uint32_t>{longer, allDay, weekly, night, nine}));
    (void)tuesday;
}

TEST_F(RegularTreeTest, RemovalByDateAndTheRemovalMark) {
    // Weekly on Monday from Wednesday 2013-06-05, excepted on 10 June.
    uint32_t target = Add(HDate(2013, 6, 5), HDate(), 1, 1);
    AddException(target, HDate(2013, 6, 10));
    // 150 more series take the tree beyond a single node, so that searching and removing pass
    // through inner levels.
    for (int32_t i = 0; i < 150; ++i) Add(Day(i), Day(i + 400), 0, 0);
    // 5 June lies in the period but is a Wednesday, and 10 June is a Monday but excepted; on
    // neither does the series occur, so nothing is removed.
    EXPECT_EQ(map->RemoveEntry(DateValue(HDate(2013, 6, 5)), target), 0);
    EXPECT_EQ(map->RemoveEntry(DateValue(HDate(2013, 6, 10)), target), 0);
    EXPECT_EQ(map->FindItem(HDate(2013, 6, 10), target, nullptr), nullptr);
    ASSERT_NE(map->FindItem(HDate(2013, 6, 17), target, nullptr), nullptr);
    // A search lays the current path; the mark follows it.
    ASSERT_NE(map->FindItem(HDate(), target, nullptr), nullptr);
    // With Direct set, the date refused above is accepted, because the item comes from the path of
    // the preceding search. The event itself then no longer loads either.
    map->SetValue("Direct", HValue(1));
    EXPECT_EQ(map->RemoveEntry(DateValue(HDate(2013, 6, 5)), target), 1);
    EXPECT_EQ(db.Load(target), nullptr);
    EXPECT_EQ(map->GetCount(), 150);
    CheckTree();
}

TEST_F(RegularTreeTest, AnEventThatDoesNotLoadIsNotListedButCanBeRemoved) {
    uint32_t gone = Add(Day(0), HDate(), 0, 0);
    uint32_t kept = Add(Day(0), HDate(), 0, 0);
    HPersist* event = db.Load(gone);
    // The event leaves the database behind the tree's back.
    ASSERT_EQ(event->Remove(), 1);
    // The item is still in the tree, but without its event it is not listed, nor can it be removed
    // by a date. The empty value does not ask for an occurrence and still reaches it.
    EXPECT_EQ(Collect(Day(3), 1), std::vector<uint32_t>{kept});
    EXPECT_EQ(map->RemoveEntry(DateValue(Day(3)), gone), 0);
    EXPECT_EQ(map->RemoveEntry(HValue(), gone), 1);
    EXPECT_EQ(map->GetCount(), 1);
}

}  // namespace
