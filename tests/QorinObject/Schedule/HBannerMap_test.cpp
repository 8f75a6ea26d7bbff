// The banner map and its wrapper: the range checks, look-ups, moves, the
// purge, tree growth, the wrapper's span, and refused changes that leave
// nothing behind.

#include "QorinObject/Schedule/HBannerMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "QorinObject/Schedule/ScheduleCalendarSupport.h"
#include "VESKTools/HException.h"
#include "VESKTools/HServerException.h"
#include "system/HArgs.h"

namespace {

class BannerTest : public MemoryStoreTest {
protected:
    void SetUp() override {
        MemoryStoreTest::SetUp();
        map = static_cast<HBannerMap*>(db.CreateObject("BannerMap"));
        ASSERT_NE(map, nullptr);
        ASSERT_EQ(db.GetRoot()->SetObject("Holidays", map), 1);
    }
    HTarget* Holiday(const char* name) {
        auto* object = static_cast<HTarget*>(db.CreateObject("Object"));
        object->SetString("Name", name);
        return object;
    }
    // AddBanner from start to end: 1 / 0, or the HServerException code.
    int32_t AddRange(const HDate& start, const HDate& end, HObject* object = nullptr) {
        HArgs args;
        args.Add(DateValue(start));
        args.Add(DateValue(end));
        try {
            return map->AddBanner(&args, object != nullptr ? object : Holiday("h"));
        } catch (const HServerException& e) {
            return e.GetCode();
        }
    }
    int32_t Move(const HDate& date, uint32_t oid, const HDate& start, const HDate& end) {
        HArgs args;
        args.Add(DateValue(start));
        args.Add(DateValue(end));
        try {
            return map->MoveBanner(date, oid, &args);
        } catch (const HServerException& e) {
            return e.GetCode();
        }
    }
    uint32_t At(const HDate& date) {
        HBannerItem* item = map->FindItem(date, 0, nullptr);
        return item == nullptr ? 0 : item->oid;
    }

    HBannerMap* map = nullptr;
};

HDate May(int32_t day) { return HDate(2013, 5, day); }

TEST_F(BannerTest, RangesAsOneTable) {
    ASSERT_EQ(AddRange(May(1), May(3)), 1);
    struct Case {
        const char* what;
        HDate start, end;
        int32_t result;
    } cases[] = {
        {"overlapping the last day", May(3), May(5), 10412},
        {"end before start", May(5), May(4), 10411},
        {"31 April", HDate(2013, 4, 31), May(5), 10401},
        {"unset start", HDate(), May(5), 10401},
        {"unset end", May(20), HDate(), 10401},
        {"eleven years", HDate(2014, 1, 1), HDate(2024, 12, 31), 10401},
        {"adjacent", May(4), May(5), 1},
        {"inside the first", May(2), May(2), 10412},
        {"around both", HDate(2013, 4, 30), May(6), 10412},
    };
    for (const Case& c : cases) EXPECT_EQ(AddRange(c.start, c.end), c.result) << c.what;
    EXPECT_EQ(map->GetCount(), 2);

    // Refused additions leave no attached object and no count behind.
    HTarget* refused = Holiday("refused");
    EXPECT_EQ(AddRange(May(2), May(2), refused), 10412);
    EXPECT_EQ(refused->GetOID(), 0u);
    // Not date values, an already stored object: 0.
    HArgs words;
    words.Add(HValue(1));
    words.Add(HValue(2));
    EXPECT_EQ(map->AddBanner(&words, Holiday("x")), 0);
    HTarget* stored = Holiday("stored");
    stored->Attach();
    EXPECT_EQ(AddRange(May(20), May(20), stored), 0);
    EXPECT_EQ(map->GetCount(), 2);

    // Add makes a one-day banner; a second on the same day is refused.
    EXPECT_EQ(map->Add(DateValue(May(10)), Holiday("one")), 1);
    EXPECT_THROW(map->Add(DateValue(May(10)), Holiday("two")), HServerException);
    EXPECT_EQ(map->GetCount(), 3);
}

TEST_F(BannerTest, LookupMoveAndRemove) {
    HTarget* golden = Holiday("Golden");
    ASSERT_EQ(AddRange(May(1), May(3), golden), 1);
    const uint32_t id = golden->GetOID();
    HObject* w = map->Lookup(DateValue(May(2)));
    ASSERT_EQ(w, &map->GetWrapper());
    EXPECT_EQ(map->GetWrapper().GetDate(), May(2));
    EXPECT_STREQ(w->GetValue("Name").GetText(), "Golden");
    EXPECT_EQ(w->GetValue("SetDate").GetDate(), May(1));
    EXPECT_EQ(w->GetValue("EndDate").GetDate(), May(3));
    EXPECT_EQ(w->GetOID(), id);
    EXPECT_EQ(map->Lookup(DateValue(May(4))), nullptr);
    EXPECT_EQ(map->Lookup(DateValue(HDate(2013, 2, 30))), nullptr);
    EXPECT_EQ(map->LookupItem(DateValue(May(3)), id), w);
    EXPECT_EQ(map->LookupItem(DateValue(May(3)), id + 1), nullptr);
    EXPECT_EQ(map->ContainsKey(DateValue(May(1))), 1);
    EXPECT_EQ(map->Contains(DateValue(May(1)), id), 1);
    w->SetValue("Name", HValue(5));
    EXPECT_EQ(golden->GetValue("Name").GetInt(), 5);

    ASSERT_EQ(AddRange(May(5), May(6)), 1);
    // The same range: 1, nothing changes; onto its own old days: moved.
    const uint32_t changes = map->GetChangeCount();
    EXPECT_EQ(Move(May(2), id, May(1), May(3)), 1);
    EXPECT_EQ(map->GetChangeCount(), changes);
    EXPECT_EQ(Move(May(2), id, May(2), May(4)), 1);
    EXPECT_EQ(At(May(1)), 0u);
    EXPECT_EQ(At(May(4)), id);
    // A refused move leaves the banner where it was.
    EXPECT_EQ(Move(May(3), id, May(3), May(5)), 10412);
    EXPECT_EQ(At(May(2)), id);
    EXPECT_EQ(At(May(4)), id);
    EXPECT_EQ(Move(May(20), id, May(21), May(22)), 0);
    EXPECT_EQ(map->ChangeKey(DateValue(May(3)), id, DateValue(May(15))), 1);
    EXPECT_EQ(At(May(15)), id);
    EXPECT_EQ(At(May(3)), 0u);

    // Object ID 0 finds any banner but removes none.
    EXPECT_NE(map->FindFirst(DateValue(May(15))), nullptr);
    EXPECT_EQ(map->RemoveEntry(DateValue(May(15)), 0), 0);
    EXPECT_EQ(map->RemoveEntry(DateValue(May(15)), id), 1);
    EXPECT_EQ(db.Load(id), nullptr);
    EXPECT_EQ(map->RemoveKey(DateValue(May(6))), 1);
    EXPECT_EQ(map->RemoveKey(DateValue(May(6))), 0);
    EXPECT_EQ(map->GetCount(), 0);
}

TEST_F(BannerTest, PurgeBeforeRemovesOnlyBannersEndedBefore) {
    ASSERT_EQ(AddRange(May(1), May(3)), 1);
    ASSERT_EQ(AddRange(May(8), May(12)), 1);
    ASSERT_EQ(AddRange(May(20), May(20)), 1);
    EXPECT_EQ(map->PurgeBefore(HDate(2013, 2, 30)), 0);
    EXPECT_EQ(map->PurgeBefore(May(10)), 1);
    EXPECT_EQ(map->GetCount(), 2);
    EXPECT_EQ(At(May(2)), 0u);
    EXPECT_NE(At(May(9)), 0u);
    EXPECT_NE(At(May(20)), 0u);
    // Through the calendar interface; a century before is no walk.
    HCalendar* calendar = static_cast<HCalendar*>(map->QueryType(HTYPE_CALENDAR));
    EXPECT_EQ(calendar->PurgeBefore(HDate(2113, 1, 1)), 1);
    EXPECT_EQ(map->GetCount(), 0);
    EXPECT_EQ(map->PurgeBefore(May(10)), 0);
}

TEST_F(BannerTest, TheHundredAndFirstBannerSplitsTheRoot) {
    HDate day(2013, 1, 1);
    for (int32_t i = 0; i < 101; ++i) {
        ASSERT_EQ(AddRange(day, day), 1);
        day.NextDay();
        day.NextDay();
    }
    auto* root = static_cast<HBannerNode*>(map->GetRoot());
    ASSERT_EQ(root->GetLevel(), 1);
    ASSERT_EQ(root->GetItemCount(), 2);
    HBannerItem* left = root->GetItems().GetAt(root->GetItems().GetHeadPosition());
    HBannerItem* right = root->GetItems().GetAt(root->GetItems().GetTailPosition());
    EXPECT_EQ(root->LoadChild(left)->GetItemCount(), 50);
    EXPECT_EQ(root->LoadChild(right)->GetItemCount(), 51);
    EXPECT_EQ(left->start, HDate(2013, 1, 1));
    EXPECT_EQ(right->end, HDate(2013, 7, 20));
    // Every other day is covered.
    int32_t covered = 0;
    for (HDate d(2013, 1, 1); d.Compare(HDate(2013, 7, 22)) < 0; d.NextDay()) {
        if (At(d) != 0) ++covered;
    }
    EXPECT_EQ(covered, 101);
    // Removing the first banner of the left leaf narrows its start bound.
    ASSERT_EQ(map->RemoveKey(DateValue(HDate(2013, 1, 1))), 1);
    EXPECT_EQ(left->start, HDate(2013, 1, 3));
}

TEST_F(BannerTest, WrapperSpanAsOneTable) {
    HTarget* early = Holiday("Early");
    HTarget* later = Holiday("Later");
    ASSERT_EQ(AddRange(HDate(2013, 4, 29), May(2), early), 1);
    ASSERT_EQ(AddRange(May(5), May(10), later), 1);
    map->SetValue("SetDate", DateValue(May(1)));
    map->SetValue("SetDate", HValue(3));  // not a date: ignored
    EXPECT_EQ(map->GetSetDate(), May(1));
    struct Case {
        HDate lookup;
        int32_t days;
        const char* span;
    } cases[] = {
        {May(1), 7, "2"}, {May(2), 7, ""}, {May(5), 7, "3"},
        {May(1), 0, "0"}, {May(5), 100000, "6"},
    };
    for (const Case& c : cases) {
        map->SetValue("Days", HValue(c.days));
        HObject* w = map->Lookup(DateValue(c.lookup));
        ASSERT_NE(w, nullptr);
        EXPECT_STREQ(w->GetValue("Span").GetText(), c.span) << c.lookup.day << " " << c.days;
    }
    // Reached by iteration: the unset date, no span, dates answered.
    map->SetValue("CanIterate", HValue(1));
    std::vector<std::string> names;
    for (HIterator* it = map->GetIterator(); it->HasNext();) {
        HObject* w = it->GetNext();
        EXPECT_TRUE(w->GetValue("Span").IsEmpty());
        EXPECT_EQ(w->GetValue("SetDate").GetType(), HValue::TYPE_DATE);
        names.push_back(w->GetValue("Name").GetText());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Early", "Later"}));
    EXPECT_STREQ(map->GetValue("count").GetText(), "2");
    EXPECT_EQ(map->GetObject("RowSet"), nullptr);
    EXPECT_STREQ(map->GetClassName(), "BannerMap");
    // A removal leaves the wrapper without an item.
    HObject* w = map->Lookup(DateValue(May(5)));
    ASSERT_EQ(map->RemoveKey(DateValue(May(5))), 1);
    EXPECT_EQ(w->GetOID(), 0u);
    EXPECT_TRUE(w->GetValue("Name").IsEmpty());
}

// A stored count is a field a damaged record can set to anything: at the
// end of int32 a new banner leaves it there, and at 0 over a tree of
// banners removals leave it at 0 (below, the map written would hold a
// negative count).
TEST_F(BannerTest, StoredCountsAtTheEndsAreNeverSteppedPast) {
    ASSERT_EQ(AddRange(May(1), May(1)), 1);
    ASSERT_EQ(AddRange(May(8), May(9)), 1);
    const uint32_t oid = map->GetOID();
    ASSERT_EQ(db.Commit(0), 1);
    const size_t count = 12 + std::string("BannerMap").size();
    for (int32_t stored : {INT32_MAX, 0}) {
        std::vector<uint8_t>& record = db.Store().records[oid];
        for (int b = 0; b < 4; ++b) record[count + b] = static_cast<uint8_t>(static_cast<uint32_t>(stored) >> (8 * b));
        db.Close();
        ASSERT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
        map = dynamic_cast<HBannerMap*>(db.Load(oid));
        ASSERT_NE(map, nullptr);
        if (stored == INT32_MAX) {
            ASSERT_EQ(AddRange(May(20), May(20)), 1);
            EXPECT_EQ(map->GetCount(), INT32_MAX);
        } else {
            EXPECT_EQ(map->RemoveKey(DateValue(May(1))), 1);
            EXPECT_EQ(map->RemoveKey(DateValue(May(20))), 1);
            EXPECT_EQ(map->GetCount(), 0);
        }
        ASSERT_EQ(db.Commit(0), 1);
    }
    EXPECT_EQ(At(May(8)), At(May(9)));
    EXPECT_NE(At(May(8)), 0u);
}

// The header found by fuzzing: a count of -197 and a root (object 2190)
// that was never made. The map reads as empty; a new banner is refused
// before its object is stored or counted, and so no later object takes the
// ID the header names to be found there as a root of another class.
TEST_F(BannerTest, ANewBannerOverARootNeverMadeIsRefusedBeforeAnythingChanges) {
    const uint32_t oid = map->GetOID();
    ASSERT_EQ(db.Commit(0), 1);
    ASSERT_LT(db.GetLastOID(), 2190u);
    std::vector<uint8_t>& record = db.Store().records[oid];
    const size_t header = 12 + std::string("BannerMap").size();
    const uint8_t damaged[] = {0x3b, 0xff, 0xff, 0xff, 0x8e, 0x08, 0x00, 0x00};
    std::copy(std::begin(damaged), std::end(damaged), record.begin() + static_cast<std::ptrdiff_t>(header));
    const std::vector<uint8_t> stored = record;
    const uint32_t last = db.GetLastOID();
    db.Close();
    ASSERT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
    map = dynamic_cast<HBannerMap*>(db.Load(oid));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(At(May(20)), 0u);
    HTarget* holiday = Holiday("h");
    HArgs args;
    args.Add(DateValue(May(20)));
    args.Add(DateValue(May(20)));
    EXPECT_THROW(map->AddBanner(&args, holiday), HToolsException);
    EXPECT_EQ(holiday->GetOID(), 0u);
    EXPECT_EQ(map->GetCount(), -197);
    ASSERT_EQ(db.Commit(0), 1);
    EXPECT_EQ(db.GetLastOID(), last);
    EXPECT_EQ(db.Store().records[oid], stored);
}

}  // namespace
