/*
 * Checks a date-keyed map on three levels: the bytes of a single item, the tree rows found in the
 * store after a commit, and the order and membership the live map reports. The fixture creates the
 * map under the name "Dates"; AddAt fills it and hands back object IDs, while Keys walks it in a
 * chosen direction and returns printable dates. Walk direction is state on the map itself, so a
 * direction set by one helper call still applies to the lookups that follow it.
 */
#include "odb/HDateMap.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "VESKTools/HDatabaseBuffer.h"
#include "VESKTools/HDate.h"
#include "tests/odb/StoredTreeSupport.h"

namespace {

// High nibble first, so the byte 0xdb becomes "db". A count of zero gives an empty string.
std::string Hex(const uint8_t* bytes, int32_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int32_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// The text covers GetUsed() bytes, not GetSize(), so it reflects what Write put into the buffer
// and not the room allocated for it.
std::string ItemHex(HDateItem& item) {
    HDatabaseBuffer buffer;
    buffer.Allocate(item.GetSize());
    item.Write(buffer);
    return Hex(buffer.GetData(), buffer.GetUsed());
}

// Lowest byte first, as the item stores it: OID 5 becomes "05000000".
std::string OidHex(uint32_t oid) {
    const uint8_t b[4] = {static_cast<uint8_t>(oid), static_cast<uint8_t>(oid >> 8),
                          static_cast<uint8_t>(oid >> 16), static_cast<uint8_t>(oid >> 24)};
    return Hex(b, 4);
}

std::string ShowDate(HDateItem* item) {
    return std::to_string(item->key.year) + "." + std::to_string(item->key.month) + "." +
           std::to_string(item->key.day);
}

class DateMapTest : public SQLiteStoreTest {
protected:
    // The base SetUp has to run before AddChild. A fatal failure here keeps the test body from
    // running, so the tests use map without checking it.
    void SetUp() override {
        SQLiteStoreTest::SetUp();
        map = AddChild<HDateMap>("DateMap", "Dates");
        ASSERT_NE(map, nullptr);
    }
    // The OID is read after Add because a new object still has OID 0; it gets its number when the
    // map takes it.
    uint32_t AddAt(const HDate& date) {
        HTarget* object = NewObject();
        EXPECT_EQ(map->Add(HValue(date), object), 1);
        return object->GetOID();
    }
    // Leaves "Reverse" set on the map after returning.
    std::vector<std::string> Keys(int32_t reverse) {
        map->SetValue("Reverse", HValue(reverse));
        std::vector<std::string> keys;
        for (const auto& [oid, key] : WalkEntries(map, ShowDate)) keys.push_back(key);
        return keys;
    }

    // Reopen yields a new map object, so a test that reopens must assign this pointer again before
    // using it.
    HDateMap* map = nullptr;
};

TEST(DateItemTest, StoredFormIsOidThenTheDateBytes) {
    HDateItem item;
    item.oid = 5;
    item.key = HDate(2011, 3, 9);
    // Year 2011 is 0x07db, stored low byte first as "db07"; month and day take one byte each.
    EXPECT_EQ(ItemHex(item), "05000000db070309");
    EXPECT_EQ(item.GetSize(), 8);

    HPersistItems<HDateItem> list;
    HDateItem* blank = list.NewItem();
    // An unset date is year -32768 (0x8000, stored "0080") with month and day 255.
    EXPECT_EQ(ItemHex(*blank), "000000000080ffff");

    // Read gives back every byte, a month of 13 and a day of 200 included.
    HDatabaseBuffer buffer;
    // 0xFE 0xFF reads as 0xFFFE, which is -2 in a signed 16-bit year.
    const uint8_t stored[] = {0x07, 0, 0, 0, 0xFE, 0xFF, 13, 200};
    buffer.SetData(stored, 8);
    HDateItem read;
    read.Read(buffer);
    EXPECT_EQ(read.oid, 7u);
    EXPECT_EQ(read.key.year, -2);
    EXPECT_EQ(read.key.month, 13);
    EXPECT_EQ(read.key.day, 200);
}

TEST_F(DateMapTest, NodeRowsInTheFileHoldTheItemsByteForByte) {
    if (!ReaderAvailable()) GTEST_SKIP() << "python3 or QORIN_SOURCE_DIR missing";
    uint32_t march = AddAt(HDate(2011, 3, 9));
    uint32_t unset = AddAt(HDate());
    StoredTree tree = CommitAndRead(map->GetOID());
    ASSERT_TRUE(tree.ran);
    EXPECT_TRUE(tree.errors.empty()) << tree.Errors();
    EXPECT_EQ(tree.className, "DateMap");
    EXPECT_EQ(tree.count, 2);
    ASSERT_EQ(tree.entries.size(), 2u);
    // Added second but stored first, since year -32768 sorts before 2011.
    EXPECT_EQ(tree.entries[0].oid, unset);
    EXPECT_EQ(tree.entries[0].hex, OidHex(unset) + "0080ffff");
    EXPECT_EQ(tree.entries[1].oid, march);
    EXPECT_EQ(tree.entries[1].hex, OidHex(march) + "db070309");
}

TEST_F(DateMapTest, NewMapStoresCountAndRootZero) {
    if (!ReaderAvailable()) GTEST_SKIP() << "python3 or QORIN_SOURCE_DIR missing";
    StoredTree tree = CommitAndRead(map->GetOID());
    EXPECT_EQ(tree.count, 0);
    EXPECT_EQ(tree.root, 0u);
    EXPECT_EQ(tree.dataLength, 0);  // eight zero bytes before the zero filler
    EXPECT_TRUE(tree.nodes.empty());
}

TEST_F(DateMapTest, OrderBySignedYearMonthDayStoredUnchecked) {
    AddAt(HDate(2011, 1, 1));
    AddAt(HDate(2011, 13, 1));
    AddAt(HDate(2011, 2, 30));
    AddAt(HDate());
    AddAt(HDate(2011, 255, 1));
    AddAt(HDate(-5, 6, 7));
    AddAt(HDate(2010, 12, 31));
    // Month 255 comes before month 1: it is printed unsigned but ordered as the signed byte -1.
    // Impossible dates such as 30 February keep their plain numeric place.
    const std::vector<std::string> ascending = {"-32768.255.255", "-5.6.7",   "2010.12.31",
                                                "2011.255.1",     "2011.1.1", "2011.2.30",
                                                "2011.13.1"};
    EXPECT_EQ(Keys(0), ascending);
    std::vector<std::string> descending(ascending.rbegin(), ascending.rend());
    EXPECT_EQ(Keys(1), descending);

    map = Reopen<HDateMap>("Dates");
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(Keys(1), descending);  // the initial direction is latest first
    EXPECT_EQ(Keys(0), ascending);
}

TEST_F(DateMapTest, OnlyDateValuesAreKeysButAnyValuePositionsByItsDate) {
    HTarget* object = NewObject();
    HDateTime dateTime;
    dateTime.date = HDate(2020, 5, 5);
    // A refused Add leaves the object without an OID, so the same object can be offered three
    // times.
    EXPECT_EQ(map->Add(HValue(dateTime), object), 0);
    HValue stamp;
    stamp.SetTimeStamp(86399);
    EXPECT_EQ(map->Add(stamp, object), 0);
    EXPECT_EQ(map->Add(HValue(3), object), 0);
    EXPECT_EQ(map->GetCount(), 0);
    EXPECT_EQ(object->GetOID(), 0u);

    uint32_t first = AddAt(HDate(1970, 1, 1));
    uint32_t second = AddAt(HDate(1970, 1, 2));
    uint32_t third = AddAt(HDate(1970, 1, 3));
    EXPECT_EQ(map->FindFirst(stamp), nullptr);  // FindFirst checks the key type
    EXPECT_EQ(map->ContainsKey(stamp), 0);

    // Time stamp 86399 is 1970-01-02 08:59:59 in Tokyo (01-01 in UTC).
    map->SetValue("Reverse", HValue(0));
    ASSERT_TRUE(map->LoadRoot());
    // FindKey stops at the first entry not before the key in ascending order, which is why
    // "Reverse" is cleared first. It fails when the key lies past the last entry, as 4 January
    // does below.
    ASSERT_TRUE(map->GetRoot()->FindKey(stamp, 0));
    EXPECT_EQ(map->GetRoot()->GetCurrent()->oid, second);
    dateTime.date = HDate(1970, 1, 3);
    ASSERT_TRUE(map->GetRoot()->FindKey(HValue(dateTime), 0));
    EXPECT_EQ(map->GetRoot()->GetCurrent()->oid, third);
    EXPECT_FALSE(map->GetRoot()->FindKey(HValue(HDate(1970, 1, 4)), 0));
    // A value of another type stands for the unset date, before every date.
    ASSERT_TRUE(map->GetRoot()->FindKey(HValue(7), 0));
    EXPECT_EQ(map->GetRoot()->GetCurrent()->oid, first);
    // RemoveEntry compares without the type check.
    EXPECT_EQ(map->RemoveEntry(stamp, second), 1);
    EXPECT_EQ(map->Contains(HValue(HDate(1970, 1, 3)), third), 1);
    EXPECT_EQ(map->GetCount(), 2);
}

TEST_F(DateMapTest, EqualDatesKeepTheOrderOfAdding) {
    AddAt(HDate(2000, 1, 1));
    std::vector<uint32_t> same;
    for (int i = 0; i < 3; ++i) same.push_back(AddAt(HDate(2011, 3, 9)));
    AddAt(HDate(2012, 1, 1));
    auto oidsOf = [&](int32_t reverse) {
        map->SetValue("Reverse", HValue(reverse));
        std::vector<uint32_t> out;
        for (const auto& [oid, key] : WalkEntries(map, ShowDate)) {
            if (key == "2011.3.9") out.push_back(oid);
        }
        return out;
    };
    EXPECT_EQ(oidsOf(0), same);
    EXPECT_EQ(oidsOf(1), std::vector<uint32_t>(same.rbegin(), same.rend()));
    HDateItem* found = map->FindFirst(HValue(HDate(2011, 3, 9)));
    ASSERT_NE(found, nullptr);
    // The preceding oidsOf(1) left the map in reverse order, so the first match is the one added
    // last.
    EXPECT_EQ(found->oid, same[2]);

    // ChangeKey to the same date answers at once and changes nothing.
    EXPECT_EQ(map->ChangeKey(HValue(HDate(2011, 3, 9)), same[0], HValue(HDate(2011, 3, 9))), 1);
    EXPECT_EQ(oidsOf(0), same);
    EXPECT_EQ(map->ChangeKey(HValue(HDate(2011, 3, 9)), same[0], HValue(HDate(2013, 1, 1))), 1);
    // Moving same[0] to 2013 leaves the other two in their old relative order.
    EXPECT_EQ(oidsOf(0), std::vector<uint32_t>(same.begin() + 1, same.end()));
}

TEST_F(DateMapTest, PlainMapOwnsItsMembers) {
    HTarget* stored = NewObject();
    ASSERT_EQ(db.GetRoot()->SetObject("Loose", stored), 1);
    // Add takes ownership and so refuses an object that already has a place under the root; Link
    // enters it without that condition.
    EXPECT_EQ(map->Add(HValue(HDate(2011, 3, 9)), stored), 0);  // already stored
    EXPECT_EQ(map->Link(HValue(HDate(2011, 3, 9)), stored), 1);
    uint32_t owned = AddAt(HDate(2011, 3, 10));
    EXPECT_EQ(map->RemoveKey(HValue(HDate(2011, 3, 10))), 0);  // no remove-by-key
    EXPECT_EQ(map->RemoveEntry(HValue(HDate(2011, 3, 10)), owned), 1);
    // Removing the entry of an owned object deletes the object from the database as well.
    EXPECT_EQ(db.ContainsOID(owned), 0);
    // Lookup answers the map's own row set, also as "RowSet".
    HBTreeCollection<HDateItem>* rowSet = map->GetRowSet();
    EXPECT_NE(rowSet, nullptr);
    EXPECT_EQ(map->Lookup(HValue(HDate(2011, 3, 9))), map->GetRowSet());
    EXPECT_EQ(map->GetObject("RowSet"), map->GetRowSet());
}

}  // namespace
