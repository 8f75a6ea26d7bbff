/*
 * Checks a date-ordered event tree against a plain vector that is searched by brute force. The
 * fixture puts each added event into both, so the tree's day lists, lookups and iteration can be
 * compared with a filtered and sorted copy of the vector. A recursive walk over the nodes checks
 * the shape itself: levels, capacity, order and the bounds held by inner items. The tests cover
 * random changes, splitting, ties, removal, reloading from the store, cursor walks and the
 * questions put to the owner on removal.
 */
#include "QorinObject/Schedule/HSpotMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "QorinObject/Schedule/ScheduleTestSupport.h"
#include "VESKTools/HException.h"

namespace {

// One event of the brute-force reference.
struct Event {
    HDateTime start, end;
    uint32_t oid;
    // Insertion number, used to break ties between events with equal start and end.
    int32_t seq;
};

// Orders by start, then end, then insertion number. No two events share a seq, so std::sort gives
// one fixed result although it isn't stable.
bool KeyBefore(const Event& a, const Event& b) {
    int32_t c = a.start.Compare(b.start);
    if (c == 0) c = a.end.Compare(b.end);
    return c != 0 ? c < 0 : a.seq < b.seq;
}

// Compares dates only and includes both ends, so an event that ends at 01:00 still covers that
// whole day.
bool Covers(const Event& e, const HDate& d) {
    return e.start.date.Compare(d) <= 0 && e.end.date.Compare(d) >= 0;
}

// Counts days from 1 January 2013 in either direction: Day(31) is 1 February 2013 and Day(-1) is
// 31 December 2012.
HDate Day(int32_t offset) {
    HDate d(2013, 1, 1);
    for (int32_t i = 0; i < offset; ++i) d.NextDay();
    for (int32_t i = 0; i > offset; --i) d.PrevDay();
    return d;
}

HValue DateValue(const HDate& d) {
    HValue v;
    v.SetDate(d);
    return v;
}

// Keeps the map and the reference vector side by side. Add feeds both; a test that removes from
// the map and then calls Expected must erase the event from the vector itself.
class SpotTreeTest : public MemoryStoreTest {
protected:
    void SetUp() override {
        MemoryStoreTest::SetUp();
        map = std::make_unique<HSpotMap>(&db, &owner);
    }
    void TearDown() override {
        // The map was built on db and owner, so it goes before the base class tears down.
        map.reset();
        MemoryStoreTest::TearDown();
    }

    uint32_t Add(const HDateTime& start, const HDateTime& end) {
        HTarget* event = NewEvent();
        HSpotItem* item = map->MakeItem(event);
        // The dates form the sort key, so they are set before AddItem places the item.
        item->start = start;
        item->end = end;
        map->AddItem(item);
        events.push_back({start, end, event->GetOID(), seq++});
        return event->GetOID();
    }

    std::vector<uint32_t> Collect(const HDate& d) {
        HPtrList list;
        map->CollectDay(list, d);
        std::vector<uint32_t> out;
        for (HPosition pos = list.GetHeadPosition(); pos;) {
            // GetNext also moves pos on to the following entry; the loop ends when pos becomes
            // null.
            out.push_back(static_cast<HCalendarItem*>(list.GetNext(pos))->oid);
        }
        return out;
    }

    // The answer Collect must give for the same day: filter by date, then sort by key. An empty
    // result is valid.
    std::vector<uint32_t> Expected(const HDate& d) {
        std::vector<Event> covering;
        for (const Event& e : events) {
            if (Covers(e, d)) covering.push_back(e);
        }
        std::sort(covering.begin(), covering.end(), KeyBefore);
        std::vector<uint32_t> out;
        for (const Event& e : covering) out.push_back(e.oid);
        return out;
    }

    // Every item in key order through the HIterator protocol, as the
    // wrappers show them.
    std::vector<uint32_t> Iterate() {
        std::vector<uint32_t> out;
        // Without this flag HasNext reports nothing, so it's set before GetIterator. It stays set
        // for later iterations on the same map.
        map->SetValue("CanIterate", HValue(1));
        map->GetIterator();
        while (map->HasNext()) {
            HObject* wrapper = map->GetNext();
            // Each step returns the same wrapper object, so the oid has to be read before the next
            // GetNext.
            EXPECT_EQ(wrapper, &owner.GetWrapper());
            out.push_back(owner.WrappedItem()->oid);
        }
        return out;
    }

    // Checks the shape below node: levels, capacity, no empty inner child,
    // leaves in key order, inner start = the child's lowest start and inner
    // end covering the child. Appends the leaf items in order.
    void CheckNode(HSpotNode* node, std::vector<HSpotItem*>& leaves) {
        ASSERT_LE(node->GetItemCount(), 100);
        HPersistItems<HSpotItem>& items = node->GetItems();
        for (HPosition pos = items.GetHeadPosition(); pos;) {
            HSpotItem* item = items.GetNext(pos);
            if (node->GetLevel() == 0) {
                if (!leaves.empty()) {
                    // Zero is allowed because equal keys may stand next to each other, also across
                    // two leaves.
                    EXPECT_LE(leaves.back()->Compare(*item), 0);
                }
                leaves.push_back(item);
                continue;
            }
            HSpotNode* child = node->LoadChild(item);
            ASSERT_EQ(child->GetLevel(), node->GetLevel() - 1);
            ASSERT_GT(child->GetItemCount(), 0);
            // Leaves from this index on belong to the child, which gives the range for checking
            // the inner item's bounds.
            size_t first = leaves.size();
            CheckNode(child, leaves);
            // The start must match exactly, while the end only has to be an upper bound, since
            // removals don't shrink it.
            EXPECT_EQ(item->start.Compare(leaves[first]->start), 0);
            for (size_t i = first; i < leaves.size(); ++i) {
                EXPECT_GE(item->end.Compare(leaves[i]->end), 0);
            }
        }
    }

    std::vector<HSpotItem*> CheckTree() {
        std::vector<HSpotItem*> leaves;
        // A map without a root yields no leaves, and its count must then be zero.
        if (map->LoadRoot()) CheckNode(static_cast<HSpotNode*>(map->GetRoot()), leaves);
        EXPECT_EQ(static_cast<int32_t>(leaves.size()), map->GetCount());
        return leaves;
    }

    TestCalendarOwner owner;
    std::unique_ptr<HSpotMap> map;
    std::vector<Event> events;
    int32_t seq = 0;
};

TEST_F(SpotTreeTest, RandomChangesAgainstAReference) {
    // The fixed seed repeats the same sequence of changes on every run.
    std::mt19937 random(20130603);
    // Yields 0 to n - 1, so n must be positive.
    auto pick = [&](int32_t n) { return static_cast<int32_t>(random() % n); };
    for (int32_t step = 0; step < 5000; ++step) {
        // About seven steps in ten add an event, so the tree keeps growing while removals are
        // mixed in. An empty reference forces an addition, as there is nothing to remove.
        if (events.empty() || pick(10) < 7) {
            HDate from = Day(pick(200));
            HDate to = from;
            for (int32_t n = pick(3); n > 0; --n) to.NextDay();
            HTime t1, t2;
            // In three of ten cases both times stay unset. The two times are picked independently,
            // so a one-day event may end at an earlier time than it starts; coverage looks at
            // dates alone.
            if (pick(10) >= 3) {
                t1 = HTime(pick(24), pick(4) * 15, 0);
                t2 = HTime(pick(24), pick(4) * 15, 0);
            }
            // Many ties: all-day events and quarter hours.
            Add(HDateTime(from, t1), HDateTime(to, t2));
            continue;
        }
        size_t victim = random() % events.size();
        Event e = events[victim];
        int32_t span = 0;
        // Counts the days after the first: an event from 30 June to 2 July gives 2, and pick(3)
        // then chooses any of its three days.
        for (HDate d = e.start.date; d.Compare(e.end.date) < 0; d.NextDay()) ++span;
        HDate inside = e.start.date;
        for (int32_t n = pick(span + 1); n > 0; --n) inside.NextDay();
        HDate outside = e.end.date;
        outside.NextDay();
        // The day after the end must not find the event, and the failed attempt must leave it in
        // place for the removal that follows.
        ASSERT_EQ(map->RemoveEntry(DateValue(outside), e.oid), 0);
        ASSERT_EQ(map->RemoveEntry(DateValue(inside), e.oid), 1);
        events.erase(events.begin() + victim);
    }
    ASSERT_EQ(map->GetCount(), static_cast<int32_t>(events.size()));
    CheckTree();

    auto checkDays = [&] {
        // Starts fall on days 0 to 199 and last at most two days more, so day 201 is the last that
        // can be covered. The days beyond it and day -1 must give empty lists.
        for (int32_t offset = -1; offset <= 203; ++offset) {
            HDate d = Day(offset);
            std::vector<uint32_t> expected = Expected(d);
            ASSERT_EQ(Collect(d), expected) << "day " << offset;
            for (uint32_t oid : expected) {
                HBTreeNode<HSpotItem>* leaf = nullptr;
                HSpotItem* found = map->FindItem(d, oid, &leaf);
                ASSERT_NE(found, nullptr);
                EXPECT_EQ(found->oid, oid);
                EXPECT_EQ(leaf->GetLevel(), 0);
            }
        }
    };
    checkDays();
    // The same from the stored nodes.
    ASSERT_EQ(db.CommitAndReload(1), 1);
    checkDays();
    // A date outside the event is not searched, the any-date key finds it.
    const Event& e = events.front();
    HDate after = e.end.date;
    after.NextDay();
    EXPECT_EQ(map->FindItem(after, e.oid, nullptr), nullptr);
    EXPECT_NE(map->FindItem(HDate(), e.oid, nullptr), nullptr);
    // 30 February is no real date and must not act like the unset date, which matches any day.
    EXPECT_EQ(map->FindItem(HDate(2013, 2, 30), e.oid, nullptr), nullptr);
}

TEST_F(SpotTreeTest, TheHundredAndFirstItemSplitsTheRoot) {
    for (int32_t i = 0; i < 100; ++i) {
        // Ends don't rise with the starts: item 48 ends on day 54 but item 49 on day 49. The end
        // bound therefore can't be taken from a half's last item.
        Add(HDateTime(Day(i), HTime(9, 0, 0)), HDateTime(Day(i + (i % 7)), HTime(10, 0, 0)));
    }
    ASSERT_TRUE(map->LoadRoot());
    EXPECT_EQ(map->GetRoot()->GetLevel(), 0);
    EXPECT_EQ(map->GetRoot()->GetItemCount(), 100);
    Add(HDateTime(Day(100), HTime(9, 0, 0)), HDateTime(Day(100), HTime(10, 0, 0)));
    ASSERT_TRUE(map->LoadRoot());
    // The root is fetched again, because the split puts a level 1 node above the two halves.
    HSpotNode* root = static_cast<HSpotNode*>(map->GetRoot());
    ASSERT_EQ(root->GetLevel(), 1);
    ASSERT_EQ(root->GetItemCount(), 2);
    HSpotItem* first = root->GetItems().GetAt(root->GetItems().GetHeadPosition());
    HSpotItem* second = root->GetItems().GetAt(root->GetItems().GetTailPosition());
    EXPECT_EQ(root->LoadChild(first)->GetItemCount(), 50);
    // The new event has the latest start, so it joins the upper half: 50 + 1.
    EXPECT_EQ(root->LoadChild(second)->GetItemCount(), 51);
    // Bounds: the first start and the latest end of each half (day 48 + 6
    // and day 97 + 6).
    EXPECT_EQ(first->start.Compare(HDateTime(Day(0), HTime(9, 0, 0))), 0);
    EXPECT_EQ(first->end.Compare(HDateTime(Day(54), HTime(10, 0, 0))), 0);
    EXPECT_EQ(second->start.Compare(HDateTime(Day(50), HTime(9, 0, 0))), 0);
    EXPECT_EQ(second->end.Compare(HDateTime(Day(103), HTime(10, 0, 0))), 0);
    CheckTree();
}

TEST_F(SpotTreeTest, EqualKeysKeepTheirInsertionOrder) {
    std::vector<uint32_t> order;
    for (int32_t i = 0; i < 250; ++i) {
        // Equal keys, with later and earlier keys around them.
        if (i % 5 == 0) Add(HDateTime(Day(1), HTime(i % 24, 0, 0)), HDateTime(Day(3), HTime()));
        order.push_back(Add(HDateTime(Day(2), HTime()), HDateTime(Day(2), HTime())));
    }
    std::vector<uint32_t> day2 = Collect(Day(2));
    std::vector<uint32_t> equal;
    for (uint32_t oid : day2) {
        // Day 2 also lists the neighbours, which run from day 1 to day 3. Dropping them leaves the
        // equal items in tree order.
        if (std::find(order.begin(), order.end(), oid) != order.end()) equal.push_back(oid);
    }
    EXPECT_EQ(equal, order);
    EXPECT_EQ(day2, Expected(Day(2)));
    std::vector<HSpotItem*> leaves = CheckTree();
    std::vector<uint32_t> all;
    for (HSpotItem* item : leaves) all.push_back(item->oid);
    EXPECT_EQ(Iterate(), all);
}

TEST_F(SpotTreeTest, RemovalsAdjustTheInnerItems) {
    // Days 0..100, day 10 ending last of the first half.
    for (int32_t i = 0; i <= 100; ++i) {
        Add(HDateTime(Day(i), HTime(8, 0, 0)), HDateTime(Day(i == 10 ? 70 : i), HTime(9, 0, 0)));
    }
    ASSERT_TRUE(map->LoadRoot());
    HSpotNode* root = static_cast<HSpotNode*>(map->GetRoot());
    HSpotItem* inner = root->GetItems().GetAt(root->GetItems().GetHeadPosition());
    // Event 10 sets this bound, although the last item of the half starts and ends on day 49.
    ASSERT_EQ(inner->end.date, Day(70));
    // Removing the first item narrows the start.
    ASSERT_EQ(map->RemoveEntry(DateValue(Day(0)), events[0].oid), 1);
    EXPECT_EQ(inner->start.date, Day(1));
    // Removing the latest end leaves the end bound.
    ASSERT_EQ(map->RemoveEntry(DateValue(Day(40)), events[10].oid), 1);
    EXPECT_EQ(inner->end.date, Day(70));
    // The first child's bound still reaches past day 60, yet none of its remaining events covers
    // that day.
    EXPECT_EQ(Collect(Day(60)), std::vector<uint32_t>{events[60].oid});
    // Emptying the first child removes it and its inner item.
    HSpotNode* child = root->LoadChild(inner);
    // The oid is saved now because the node is removed once its last item goes.
    uint32_t childOID = child->GetOID();
    // Events 0 and 10 are already gone, so these 48 removals empty the half of 50 and leave 101 -
    // 50 = 51 events.
    for (int32_t i = 1; i < 50; ++i) {
        if (i == 10) continue;
        ASSERT_EQ(map->RemoveEntry(DateValue(Day(i)), events[i].oid), 1);
    }
    EXPECT_EQ(root->GetItemCount(), 1);
    EXPECT_EQ(db.Load(childOID), nullptr);
    EXPECT_EQ(map->GetCount(), 51);
    EXPECT_EQ(Collect(Day(70)), std::vector<uint32_t>{events[70].oid});
}

TEST_F(SpotTreeTest, AMultiDayEventIsListedOnEachOfItsDays) {
    // Two hours past midnight boundaries are enough: the event touches three dates, with 1 July as
    // the full day between.
    uint32_t oid = Add(HDateTime(2013, 6, 30, 23, 0, 0), HDateTime(2013, 7, 2, 1, 0, 0));
    Add(HDateTime(2013, 7, 3, 0, 0, 0), HDateTime(2013, 7, 3, 1, 0, 0));
    for (HDate d : {HDate(2013, 6, 30), HDate(2013, 7, 1), HDate(2013, 7, 2)}) {
        EXPECT_EQ(Collect(d), std::vector<uint32_t>{oid});
    }
    EXPECT_EQ(Collect(HDate(2013, 7, 3)).size(), 1u);
    EXPECT_NE(Collect(HDate(2013, 7, 3)).front(), oid);
    EXPECT_TRUE(Collect(HDate(2013, 6, 29)).empty());
}

TEST_F(SpotTreeTest, IterationYieldsWrappersOnlyWithCanIterate) {
    // Inserts in descending order of start. All 300 events cover day 299, so Expected(Day(299))
    // lists the whole map in key order.
    for (int32_t i = 0; i < 300; ++i)
        Add(HDateTime(Day(299 - i), HTime()), HDateTime(Day(300), HTime()));
    map->GetIterator();
    EXPECT_EQ(map->HasNext(), 0);
    try {
        map->GetNext();
        ADD_FAILURE() << "GetNext outside an iteration";
    } catch (const HToolsException& e) {
        EXPECT_EQ(e.GetCode(), 1);
    }
    std::vector<uint32_t> walked = Iterate();
    EXPECT_EQ(walked, Expected(Day(299)));
    EXPECT_EQ(walked.size(), 300u);
    // Without an owner the items' objects come out.
    map->SetOwner(nullptr);
    // CanIterate is still set from the Iterate call above.
    map->GetIterator();
    ASSERT_EQ(map->HasNext(), 1);
    HObject* object = map->GetNext();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetOID(), walked.front());
}

TEST_F(SpotTreeTest, CanDeactivateUnloadsPassedChildren) {
    for (int32_t i = 0; i < 400; ++i) Add(HDateTime(Day(i), HTime()), HDateTime(Day(i), HTime()));
    // Reloading drops the nodes held in memory, so the children counted later are those the walk
    // itself loaded.
    ASSERT_EQ(db.CommitAndReload(1), 1);
    // Counts the root's items whose child is in memory. It doesn't load the root, so a walk has to
    // come first.
    auto loadedChildren = [&] {
        int32_t n = 0;
        HSpotNode* root = static_cast<HSpotNode*>(map->GetRoot());
        for (HPosition pos = root->GetItems().GetHeadPosition(); pos;) {
            if (root->GetItems().GetNext(pos)->object != nullptr) ++n;
        }
        return n;
    };
    auto cursorWalk = [&] {
        int32_t n = 0;
        ASSERT_TRUE(map->LoadRoot());
        // Places the cursor directly on the nodes, so the walk needs no CanIterate and asks for no
        // event objects.
        map->GetRoot()->FindKey(HValue::Empty, 0);
        while (map->HasNext()) {
            map->GetRoot()->StepForward();
            ++n;
        }
        EXPECT_EQ(n, 400);
    };
    cursorWalk();
    // Without CanDeactivate, children stay in memory after the cursor has passed them.
    EXPECT_GT(loadedChildren(), 1);
    ASSERT_EQ(db.CommitAndReload(1), 1);
    map->SetValue("CanDeactivate", HValue(1));
    cursorWalk();
    EXPECT_EQ(loadedChildren(), 0);
    // An iteration that loads the events keeps going over unloaded nodes.
    EXPECT_EQ(Iterate().size(), 400u);
}

TEST_F(SpotTreeTest, GenericMapOperations) {
    uint32_t a = Add(HDateTime(2013, 6, 3, 9, 0, 0), HDateTime(2013, 6, 3, 10, 30, 0));
    uint32_t b = Add(HDateTime(2013, 6, 4, 9, 0, 0), HDateTime(2013, 6, 5, 10, 0, 0));
    // The casts pin the base class pointer expected for each type; both the map and the calendar
    // type give the HCalendar one.
    EXPECT_EQ(map->QueryType(HTYPE_MAP), static_cast<HCalendar*>(map.get()));
    EXPECT_EQ(map->QueryType(HTYPE_CALENDAR), static_cast<HCalendar*>(map.get()));
    EXPECT_EQ(map->QueryType(HTYPE_PERSIST), static_cast<HPersist*>(map.get()));
    EXPECT_EQ(map->QueryType(HTYPE_RELATION), nullptr);
    EXPECT_EQ(map->GetValue("count").GetInt(), 2);
    EXPECT_EQ(map->GetObject("RowSet"), nullptr);
    // A date alone doesn't identify an event here; LookupItem below takes the oid as well.
    EXPECT_EQ(map->Lookup(DateValue(HDate(2013, 6, 3))), nullptr);
    EXPECT_STREQ(map->GetClassName(), "SpotMap");
    // An unset date is a valid key, while a number is not.
    EXPECT_TRUE(map->IsValidKey(DateValue(HDate())));
    EXPECT_FALSE(map->IsValidKey(HValue(3)));
    EXPECT_EQ(map->GetReverse(), 0);

    EXPECT_EQ(map->Contains(DateValue(HDate(2013, 6, 5)), b), 1);
    EXPECT_EQ(map->Contains(DateValue(HDate(2013, 6, 3)), b), 0);
    // A date alone finds the first event listed on it.
    EXPECT_EQ(map->ContainsKey(DateValue(HDate(2013, 6, 3))), 1);
    EXPECT_EQ(map->ContainsKey(DateValue(HDate(2013, 6, 6))), 0);
    HObject* found = map->LookupItem(DateValue(HDate(2013, 6, 3)), a);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetOID(), a);

    // Add needs a stored map and a new object: an embedded map refuses it.
    HTarget* stored = NewEvent();
    EXPECT_EQ(map->Add(DateValue(HDate(2013, 6, 3)), stored), 0);
    EXPECT_EQ(map->Link(DateValue(HDate(2013, 6, 3)), stored), 0);
    EXPECT_EQ(map->GetCount(), 2);
    // A stored map takes a new object (with unset dates), never a stored one.
    ASSERT_EQ(map->Attach(), 1);
    EXPECT_EQ(map->Add(DateValue(HDate(2013, 6, 3)), stored), 0);
    EXPECT_EQ(map->GetCount(), 2);
    HPersist* fresh = db.CreateObject("Object");
    // A refused key must leave the object new, since the next line adds the same object
    // successfully.
    EXPECT_EQ(map->Add(HValue(5), fresh), 0);
    EXPECT_EQ(map->Add(DateValue(HDate(2013, 6, 3)), fresh), 1);
    EXPECT_NE(fresh->GetOID(), 0u);
    EXPECT_EQ(map->GetCount(), 3);
    // The item just added has unset dates, so the call passes an empty key and the oid picks the
    // item.
    EXPECT_EQ(map->RemoveEntry(HValue(), fresh->GetOID()), 1);
    EXPECT_EQ(map->GetCount(), 2);

    // Unlink takes the item out wherever it lies and keeps the event.
    EXPECT_EQ(map->Unlink(DateValue(HDate()), found), 1);
    EXPECT_EQ(map->GetCount(), 1);
    // Unlike RemoveEntry with the owner's consent, Unlink leaves the event loadable.
    EXPECT_EQ(db.Load(a), found);
    // ChangeKey re-inserts the event with unset dates (only the calendar
    // gives items dates).
    EXPECT_EQ(map->ChangeKey(DateValue(HDate(2013, 6, 4)), b, DateValue(HDate(2013, 6, 9))), 1);
    EXPECT_EQ(map->GetCount(), 1);
    EXPECT_EQ(map->Contains(DateValue(HDate(2013, 6, 4)), b), 0);
    EXPECT_EQ(map->Contains(DateValue(HDate()), b), 1);
    EXPECT_EQ(map->ChangeKey(HValue(1), b, DateValue(HDate(2013, 6, 9))), 0);
    // Attached, the map belongs to the database's cache.
    map.release();
}

TEST_F(SpotTreeTest, RemovalAsksTheOwner) {
    uint32_t a = Add(HDateTime(2013, 6, 3, 9, 0, 0), HDateTime(2013, 6, 3, 10, 0, 0));
    uint32_t b = Add(HDateTime(2013, 6, 3, 11, 0, 0), HDateTime(2013, 6, 3, 12, 0, 0));
    owner.allowRemove = 0;
    // The owner's refusal spares only the event object; the item still leaves the map and the call
    // returns 1.
    EXPECT_EQ(map->RemoveEntry(DateValue(HDate(2013, 6, 3)), a), 1);
    EXPECT_NE(db.Load(a), nullptr);
    owner.allowRemove = 1;
    EXPECT_EQ(map->RemoveEntry(DateValue(HDate(2013, 6, 3)), b), 1);
    EXPECT_EQ(db.Load(b), nullptr);
    EXPECT_EQ(owner.asked, (std::vector<uint32_t>{a, b}));
    EXPECT_EQ(map->GetCount(), 0);
    // A second removal of the same event finds nothing and returns 0.
    EXPECT_EQ(map->RemoveEntry(DateValue(HDate(2013, 6, 3)), b), 0);
    // The root stays.
    EXPECT_TRUE(map->LoadRoot());
}

TEST_F(SpotTreeTest, RemoveAllRemovesEveryNodeAndEvent) {
    // With 150 events the root has split, so RemoveAll must descend through inner nodes as well as
    // leaves.
    for (int32_t i = 0; i < 150; ++i) Add(HDateTime(Day(i), HTime()), HDateTime(Day(i), HTime()));
    // Saved beforehand, because RemoveAll resets the map's root oid to 0.
    uint32_t root = map->GetRootOID();
    map->RemoveAll();
    EXPECT_EQ(map->GetCount(), 0);
    EXPECT_EQ(map->GetRootOID(), 0u);
    EXPECT_EQ(db.Load(root), nullptr);
    EXPECT_EQ(db.Load(events[7].oid), nullptr);
    // The owner is asked once for each event, also when the whole map is cleared.
    EXPECT_EQ(owner.asked.size(), 150u);
}

}  // namespace
