/*
 * Pins down how maps keyed by signed 32-bit time stamps store, order, find and refuse entries,
 * both the plain map and the one with unique keys. SetUp puts one map of each kind under the
 * store's root for each fixture test. The tests fill them through AddAt, which makes a new object
 * per entry and hands back its object ID, then compare walks, lookups, counts or the bytes of the
 * committed file with those IDs. Walking direction is the map's Reverse value, which stays set
 * after a walk, so it is set before each walk here.
 */
#include "odb/HTimeStampMap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VESKTools/HDatabaseBuffer.h"
#include "VESKTools/HDate.h"
#include "tests/odb/StoredTreeSupport.h"

namespace {

// SetTimeStamp gives the value its time-stamp type; HValue(seconds) would make an integer, which
// the map's Add refuses.
HValue Stamp(int32_t seconds) {
    HValue value;
    value.SetTimeStamp(seconds);
    return value;
}

// Spells the ID low byte first, as the node rows store it: 5 becomes "05000000". Eight digits and
// the terminating zero fill the nine chars.
std::string OidHex(uint32_t oid) {
    char text[9];
    snprintf(text, sizeof text, "%02x%02x%02x%02x", oid & 255, (oid >> 8) & 255, (oid >> 16) & 255,
             oid >> 24);
    return text;
}

std::string ShowStamp(HTimeStampItem* item) { return std::to_string(item->key); }

class TimeStampMapTest : public SQLiteStoreTest {
protected:
    void SetUp() override {
        SQLiteStoreTest::SetUp();
        map = AddChild<HTimeStampMap>("TimeStampMap", "Stamps");
        unique = AddChild<HUniqueTimeStampMap>("UniqueTimeStampMap", "Unique");
        ASSERT_NE(map, nullptr);
        ASSERT_NE(unique, nullptr);
    }
    // The object gets its ID from a successful Add, so the ID is read only afterwards; a refused
    // object keeps ID 0.
    uint32_t AddAt(HTimeStampMap* to, int32_t seconds) {
        HTarget* object = NewObject();
        EXPECT_EQ(to->Add(Stamp(seconds), object), 1);
        return object->GetOID();
    }
    std::vector<std::string> Keys(HTimeStampMap* of, int32_t reverse) {
        of->SetValue("Reverse", HValue(reverse));
        std::vector<std::string> keys;
        for (const auto& [oid, key] : WalkEntries(of, ShowStamp)) keys.push_back(key);
        return keys;
    }

    HTimeStampMap* map = nullptr;
    HUniqueTimeStampMap* unique = nullptr;
};

TEST(TimeStampItemTest, StoredFormIsOidThenSignedSeconds) {
    struct Case {
        uint32_t oid;
        int32_t key;
        std::vector<uint8_t> bytes;
    };
    // Both fields are four bytes, low byte first: 86400 is 0x00015180 and so ends up as 80 51 01
    // 00, while -1 is four FF bytes.
    const Case cases[] = {
        {5, 86400, {0x05, 0, 0, 0, 0x80, 0x51, 0x01, 0x00}},
        {7, -1, {0x07, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        HTimeStampItem item;
        item.oid = c.oid;
        item.key = c.key;
        HDatabaseBuffer buffer;
        buffer.Allocate(item.GetSize());
        item.Write(buffer);
        // Has to stop the test on a wrong size, because the next line reads eight bytes from the
        // buffer.
        ASSERT_EQ(buffer.GetUsed(), 8);
        EXPECT_EQ(std::vector<uint8_t>(buffer.GetData(), buffer.GetData() + 8), c.bytes);
        HDatabaseBuffer in;
        // Read gets the expected bytes, not the buffer just written, so a matching mistake in
        // Write and Read cannot cancel out.
        in.SetData(c.bytes.data(), 8);
        HTimeStampItem read;
        read.Read(in);
        EXPECT_EQ(read.oid, c.oid);
        EXPECT_EQ(read.key, c.key);
    }
    HPersistItems<HTimeStampItem> list;
    EXPECT_EQ(list.NewItem()->key, 0);
}

TEST_F(TimeStampMapTest, NodeRowsInTheFileHoldTheItemsByteForByte) {
    if (!ReaderAvailable()) GTEST_SKIP() << "python3 or QORIN_SOURCE_DIR missing";
    uint32_t day = AddAt(map, 86400);
    uint32_t before = AddAt(map, -1);
    StoredTree tree = CommitAndRead(map->GetOID());
    ASSERT_TRUE(tree.ran);
    EXPECT_TRUE(tree.errors.empty()) << tree.Errors();
    EXPECT_EQ(tree.className, "TimeStampMap");
    ASSERT_EQ(tree.entries.size(), 2u);
    // The -1 entry was added second but must come first. Compared as unsigned, ffffffff would sort
    // behind 86400.
    EXPECT_EQ(tree.entries[0].hex, OidHex(before) + "ffffffff");
    EXPECT_EQ(tree.entries[1].hex, OidHex(day) + "80510100");
}

TEST_F(TimeStampMapTest, SignedOrderInBothDirections) {
    AddAt(map, 1);
    AddAt(map, -1);
    AddAt(map, 0);
    EXPECT_EQ(Keys(map, 0), (std::vector<std::string>{"-1", "0", "1"}));
    EXPECT_EQ(Keys(map, 1), (std::vector<std::string>{"1", "0", "-1"}));
    // The ends of the range catch a comparison done by subtraction: INT32_MIN - 1 does not fit in
    // 32 bits.
    AddAt(map, INT32_MIN);
    AddAt(map, INT32_MAX);
    EXPECT_EQ(Keys(map, 0),
              (std::vector<std::string>{"-2147483648", "-1", "0", "1", "2147483647"}));
}

TEST_F(TimeStampMapTest, OtherValueTypesAreRefusedOrCountAsZero) {
    HTarget* object = NewObject();
    EXPECT_EQ(map->Add(HValue(HDate(1970, 1, 1)), object), 0);
    HDateTime dateTime;
    dateTime.date = HDate(1970, 1, 2);
    EXPECT_EQ(map->Add(HValue(dateTime), object), 0);
    EXPECT_EQ(map->Add(HValue(86400), object), 0);  // an integer is no time stamp
    // No refusal may leave an ID behind; that is also why one object can serve all three attempts.
    EXPECT_EQ(object->GetOID(), 0u);

    // Neighbours on both sides of 0 make sure that landing on the zero entry is not just landing
    // on the first or last one.
    AddAt(map, -5);
    uint32_t zero = AddAt(map, 0);
    AddAt(map, 5);
    map->SetValue("Reverse", HValue(0));
    ASSERT_TRUE(map->LoadRoot());
    // Positioning turns a value of another type into key 0, so the date 2020-01-01 lands on the
    // zero entry. ContainsKey below still denies the date, whereas RemoveEntry accepts it together
    // with the matching object ID.
    ASSERT_TRUE(map->GetRoot()->FindKey(HValue(HDate(2020, 1, 1)), 0));
    EXPECT_EQ(map->GetRoot()->GetCurrent()->oid, zero);
    EXPECT_EQ(map->ContainsKey(HValue(HDate(2020, 1, 1))), 0);
    EXPECT_EQ(map->RemoveEntry(HValue(HDate(2020, 1, 1)), zero), 1);
    EXPECT_EQ(map->GetCount(), 2);

    // The unique map's Lookup goes through FindFirst: a date finds nothing
    // even where the time stamp 0 is taken.
    uint32_t uniqueZero = AddAt(unique, 0);
    EXPECT_EQ(unique->Lookup(HValue(HDate(1970, 1, 1))), nullptr);
    HObject* found = unique->Lookup(Stamp(0));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetOID(), uniqueZero);
    // Integer 0 is refused as a key even though time stamp 0 is taken at this point.
    EXPECT_EQ(unique->RemoveKey(HValue(0)), 0);
}

TEST_F(TimeStampMapTest, PlainMapKeepsEqualStampsUniqueMapRefusesThem) {
    uint32_t a = AddAt(map, 100);
    uint32_t b = AddAt(map, 100);
    EXPECT_EQ(map->GetCount(), 2);
    // FindFirst is expected to give b, the later of the two equal entries, while the forward walk
    // below starts with a. The two meanings of first must not be mixed up.
    EXPECT_EQ(map->FindFirst(Stamp(100))->oid, b);
    map->SetValue("Reverse", HValue(0));
    auto walked = WalkEntries(map, ShowStamp);
    ASSERT_EQ(walked.size(), 2u);
    EXPECT_EQ(walked[0].first, a);
    EXPECT_EQ(map->RemoveKey(Stamp(100)), 0);  // the plain map has no RemoveKey

    uint32_t first = AddAt(unique, 100);
    HTarget* second = NewObject();
    EXPECT_EQ(unique->Add(Stamp(100), second), 0);
    EXPECT_EQ(second->GetOID(), 0u);
    EXPECT_EQ(unique->GetCount(), 1);
    // Absent key: no entry removed, count kept.
    EXPECT_EQ(unique->Lookup(Stamp(101)), nullptr);
    EXPECT_EQ(unique->RemoveKey(Stamp(101)), 0);
    EXPECT_EQ(unique->GetCount(), 1);
    // Through the map interface the same operations answer.
    HMap* asMap = static_cast<HMap*>(unique->QueryType(HTYPE_MAP));
    ASSERT_NE(asMap, nullptr);
    HBTreeCollection<HTimeStampItem>* rowSet = map->GetRowSet();
    // The plain map answers Lookup with its row set, since a key may have several entries; the
    // unique map answers with the member itself.
    EXPECT_EQ(map->Lookup(Stamp(100)), rowSet);
    EXPECT_EQ(asMap->Lookup(Stamp(100))->GetOID(), first);
    EXPECT_EQ(asMap->RemoveKey(Stamp(100)), 1);
    EXPECT_EQ(unique->GetCount(), 0);
    EXPECT_EQ(db.ContainsOID(first), 0);  // the member removed itself
    EXPECT_EQ(db.Load(first), nullptr);
    // Link may still put a second entry under a taken stamp.
    uint32_t third = AddAt(unique, 7);
    HTarget* loose = NewObject();
    // Storing the object under the root gives it an ID before Link is called. Add would refuse
    // such an object, as the next test shows.
    ASSERT_EQ(db.GetRoot()->SetObject("Loose", loose), 1);
    EXPECT_EQ(unique->Link(Stamp(7), loose), 1);
    EXPECT_EQ(unique->GetCount(), 2);
    EXPECT_NE(third, loose->GetOID());
}

TEST_F(TimeStampMapTest, UniqueMapChecksTheTakenKeyFirst) {
    // A map without object ID refuses every Add, but a taken key is found
    // (and refused) before that matters; an unstored map refuses the rest.
    HUniqueTimeStampMap* fresh =
        static_cast<HUniqueTimeStampMap*>(db.CreateObject("UniqueTimeStampMap"));
    ASSERT_NE(fresh, nullptr);
    HTarget* object = NewObject();
    EXPECT_EQ(fresh->Add(Stamp(1), object), 0);
    EXPECT_EQ(object->GetOID(), 0u);
    // A stored object is refused by OnAdd: nothing counted.
    HTarget* stored = NewObject();
    ASSERT_EQ(db.GetRoot()->SetObject("Stored", stored), 1);
    EXPECT_EQ(unique->Add(Stamp(1), stored), 0);
    EXPECT_EQ(unique->GetCount(), 0);
    // The refused Add must not leave an empty root node behind either.
    EXPECT_EQ(unique->GetRootOID(), 0u);
}

}  // namespace
