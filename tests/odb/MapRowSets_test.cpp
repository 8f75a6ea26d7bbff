// The row sets the date, time-stamp and string maps embed: paging by each
// key type, exact-key lookups of equal keys in both directions, keys of
// another type positioning by their converted key.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VESKTools/HDate.h"
#include "odb/HDateMap.h"
#include "odb/HStringMap.h"
#include "odb/HTimeStampMap.h"
#include "tests/odb/StoredTreeSupport.h"

namespace {

HValue Stamp(int32_t seconds) {
    HValue value;
    value.SetTimeStamp(seconds);
    return value;
}

class MapRowSetTest : public SQLiteStoreTest {
protected:
    // Takes the HMap interface so that date, string and time-stamp maps can share it; the returned
    // ID is the one Add assigned.
    uint32_t AddTo(HMap* map, const HValue& key) {
        HTarget* object = NewObject();
        EXPECT_EQ(map->Add(key, object), 1);
        return object->GetOID();
    }
    // The object IDs of the collected page, in page order.
    static std::vector<uint32_t> Rows(HObject* rowSet) {
        std::vector<uint32_t> out;
        auto* collection = static_cast<HCollection*>(rowSet->QueryType(HTYPE_COLLECTION));
        HIterator* walk = collection->GetIterator();
        while (walk->HasNext()) out.push_back(walk->GetNext()->GetOID());
        return out;
    }
    // Prepares the row set for a page of at most the given rows, starting at head; an empty head
    // starts at the first entry in walking order. HID is emptied as well, so that no value from an
    // earlier page stays beside the new Head. Returning the row set lets the call be nested in
    // Rows.
    static HObject* Page(HObject* rowSet, int32_t rows, const HValue& head) {
        rowSet->SetValue("Rows", HValue(rows));
        rowSet->SetValue("Head", head);
        rowSet->SetValue("HID", HValue());
        return rowSet;
    }
};

TEST_F(MapRowSetTest, EqualKeysComeInTheOrderOfAddingAndReversedWithReverse) {
    auto* dates = AddChild<HDateMap>("DateMap", "Dates");
    auto* texts = AddChild<HStringMap>("StringMap", "Texts");
    auto* stamps = AddChild<HTimeStampMap>("TimeStampMap", "Stamps");
    struct Case {
        HObject* map;
        HMap* asMap;
        HValue key;
        HValue other;
    };
    // Each other key sorts directly behind the key looked up, such as "kez" after "key", so a
    // lookup that runs one entry too far is noticed.
    const Case cases[] = {
        {dates, dates, HValue(HDate(2011, 3, 9)), HValue(HDate(2011, 3, 10))},
        {texts, texts, HValue("key"), HValue("kez")},
        {stamps, stamps, Stamp(100), Stamp(101)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.GetText());
        // The neighbour goes in before and after the three equal keys, giving five entries of
        // which Lookup must return exactly three.
        AddTo(c.asMap, c.other);
        std::vector<uint32_t> same;
        for (int i = 0; i < 3; ++i) same.push_back(AddTo(c.asMap, c.key));
        AddTo(c.asMap, c.other);
        c.map->SetValue("Reverse", HValue(0));
        HObject* rowSet = c.asMap->Lookup(c.key);
        ASSERT_NE(rowSet, nullptr);
        // Lookup hands out the map's one embedded row set, not a new object, so a later Lookup or
        // Page changes what an earlier pointer shows.
        EXPECT_EQ(rowSet, c.map->GetObject("RowSet"));
        EXPECT_EQ(Rows(rowSet), same);
        c.map->SetValue("Reverse", HValue(1));
        rowSet = c.asMap->Lookup(c.key);
        // Reverse turns round the entries within one key too: the last one added comes first.
        EXPECT_EQ(Rows(rowSet), std::vector<uint32_t>(same.rbegin(), same.rend()));
    }
}

TEST_F(MapRowSetTest, DateRowSetPositionsByTheLocalDateOfAnyValue) {
    auto* dates = AddChild<HDateMap>("DateMap", "Dates");
    const uint32_t first = AddTo(dates, HValue(HDate(1970, 1, 1)));
    const uint32_t second = AddTo(dates, HValue(HDate(1970, 1, 2)));
    const uint32_t third = AddTo(dates, HValue(HDate(1970, 1, 3)));
    HTarget* refused = NewObject();
    // Conversion is for positioning only. As a key to add, a time stamp is refused by the date
    // map, and the count stays at 3.
    EXPECT_EQ(dates->Add(Stamp(86399), refused), 0);
    EXPECT_EQ(dates->GetCount(), 3);

    dates->SetValue("Reverse", HValue(0));
    HObject* rowSet = dates->GetRowSet();
    // Time stamp 86399 is 1970-01-02 08:59:59 in Tokyo.
    EXPECT_EQ(Rows(Page(rowSet, 2, Stamp(86399))), (std::vector<uint32_t>{second, third}));
    // PID and Prev describe the entry just before the page. The page starts at second, so they
    // give the ID and the key of first.
    HValue next = rowSet->GetValue("PID");
    EXPECT_EQ(next.GetInt(), static_cast<int32_t>(first));
    const HValue& prev = rowSet->GetValue("Prev");
    ASSERT_EQ(prev.GetType(), HValue::TYPE_DATE);  // keys answer as date values
    EXPECT_EQ(prev.GetDate().Compare(HDate(1970, 1, 1)), 0);
    // The same value that started a page of two rows above matches only one here, because Lookup
    // keeps to entries with exactly the converted date. In UTC 86399 would still fall on 1
    // January, so these expectations need the local zone to be Tokyo's.
    EXPECT_EQ(Rows(dates->Lookup(Stamp(86399))), std::vector<uint32_t>{second});
    HDateTime dateTime;
    dateTime.date = HDate(1970, 1, 3);
    EXPECT_EQ(Rows(dates->Lookup(HValue(dateTime))), std::vector<uint32_t>{third});
}

TEST_F(MapRowSetTest, TimeStampRowSetWalksSignedOrderBothWays) {
    auto* stamps = AddChild<HTimeStampMap>("TimeStampMap", "Stamps");
    // Added as 1, -1, 0, so that neither expected order is the order of adding.
    const uint32_t one = AddTo(stamps, Stamp(1));
    const uint32_t minusOne = AddTo(stamps, Stamp(-1));
    const uint32_t zero = AddTo(stamps, Stamp(0));
    HObject* rowSet = stamps->GetRowSet();
    stamps->SetValue("Reverse", HValue(0));
    EXPECT_EQ(Rows(Page(rowSet, 10, HValue())), (std::vector<uint32_t>{minusOne, zero, one}));
    stamps->SetValue("Reverse", HValue(1));
    EXPECT_EQ(Rows(Page(rowSet, 10, HValue())), (std::vector<uint32_t>{one, zero, minusOne}));
    // A date given to the row-set Lookup stands for time stamp 0.
    EXPECT_EQ(Rows(stamps->Lookup(HValue(HDate(2000, 1, 1)))), std::vector<uint32_t>{zero});
    stamps->SetValue("Reverse", HValue(0));
    // One row starting at -1 fills the page, which leaves 0 as the key Next has to offer. It comes
    // back as a time stamp, ready to be used as the next Head.
    Page(rowSet, 1, Stamp(-1));
    const HValue& next = rowSet->GetValue("Next");
    EXPECT_EQ(next.GetType(), HValue::TYPE_TIMESTAMP);
    EXPECT_EQ(next.GetInt(), 0);
}

TEST_F(MapRowSetTest, StringRowSetWalksAscendingAfterEveryLoad) {
    auto* texts = AddChild<HStringMap>("StringMap", "Texts");
    const uint32_t b = AddTo(texts, HValue("b"));
    const uint32_t a = AddTo(texts, HValue("a"));
    const uint32_t upper = AddTo(texts, HValue("B"));
    const uint32_t empty = AddTo(texts, HValue(""));
    // Strings are ordered by character code without folding case: "B" (0x42) comes before "a"
    // (0x61).
    const std::vector<uint32_t> ascending = {empty, upper, a, b};
    EXPECT_EQ(Rows(Page(texts->GetRowSet(), 10, HValue())), ascending);
    texts->SetValue("Reverse", HValue(1));
    EXPECT_EQ(Rows(Page(texts->GetRowSet(), 10, HValue())),
              std::vector<uint32_t>(ascending.rbegin(), ascending.rend()));
    // Paging keys are string values.
    texts->SetValue("Reverse", HValue(0));
    // The two rows are empty and upper, so Next is the key of the third entry.
    HObject* rowSet = Page(texts->GetRowSet(), 2, HValue(""));
    const HValue& next = rowSet->GetValue("Next");
    EXPECT_EQ(next.GetType(), HValue::TYPE_STRING);
    EXPECT_STREQ(next.GetText(), "a");

    // Reverse is left at 1 on purpose: the map loaded by Reopen walks ascending again, so
    // descending order has to be set anew after each load.
    texts->SetValue("Reverse", HValue(1));
    texts = Reopen<HStringMap>("Texts");
    ASSERT_NE(texts, nullptr);
    EXPECT_EQ(Rows(Page(texts->GetRowSet(), 10, HValue())), ascending);
    // Ten rows are asked for but only two entries lie at or after "a"; the page simply ends short.
    EXPECT_EQ(Rows(Page(texts->GetRowSet(), 10, HValue("a"))), (std::vector<uint32_t>{a, b}));
}

}  // namespace
