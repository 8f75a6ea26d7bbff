/*
 * Checks the string-keyed maps from the bytes of one stored item up to whole maps in a database.
 * The item tests write and read an HStringItem through a buffer, including keys whose length word
 * is zero or damaged. The map tests share a fixture that attaches one plain and one unique map to
 * a fresh store, fill them through AddAt and read them back by walking, by lookup or from the
 * committed file. The plain map accepts equal keys, while the unique map refuses a second one.
 */
#include "odb/HStringMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "VESKTools/HDatabaseBuffer.h"
#include "VESKTools/HException.h"
#include "tests/odb/StoredTreeSupport.h"

namespace {

// Gives the OID as it lies in a stored item, low byte first: 5 becomes "05000000". The nine chars
// hold eight digits and the terminator.
std::string OidHex(uint32_t oid) {
    char text[9];
    snprintf(text, sizeof text, "%02x%02x%02x%02x", oid & 255, (oid >> 8) & 255, (oid >> 16) & 255,
             oid >> 24);
    return text;
}

// Built from the counted length, so a key holding a NUL would not be cut short in a comparison.
std::string ShowKey(HStringItem* item) {
    return std::string(item->key.GetText(), item->key.GetLength());
}

class StringMapTest : public SQLiteStoreTest {
protected:
    void SetUp() override {
        SQLiteStoreTest::SetUp();
        map = AddChild<HStringMap>("StringMap", "Strings");
        unique = AddChild<HUniqueStringMap>("UniqueStringMap", "Unique");
        ASSERT_NE(map, nullptr);
        ASSERT_NE(unique, nullptr);
    }
    // The OID is read only after Add, because an object that no map has accepted still answers 0.
    uint32_t AddAt(HStringMap* to, const char* key) {
        HTarget* object = NewObject();
        EXPECT_EQ(to->Add(HValue(key), object), 1) << key;
        return object->GetOID();
    }
    std::vector<std::string> Keys(HStringMap* of) {
        std::vector<std::string> keys;
        for (const auto& [oid, key] : WalkEntries(of, ShowKey)) keys.push_back(key);
        return keys;
    }

    // Reopening gives a new pointer, so a test must assign the result of Reopen here before using
    // the map again.
    HStringMap* map = nullptr;
    HUniqueStringMap* unique = nullptr;
};

TEST(StringItemTest, StoredFormIsOidCountedKey) {
    HStringItem item;
    item.oid = 5;
    item.key = "ab";
    // Four bytes of OID, four of length and two of text make 10; no terminator is stored.
    EXPECT_EQ(item.GetSize(), 10);
    HDatabaseBuffer buffer;
    buffer.Allocate(item.GetSize());
    item.Write(buffer);
    const std::vector<uint8_t> expected = {5, 0, 0, 0, 2, 0, 0, 0, 0x61, 0x62};
    ASSERT_EQ(buffer.GetUsed(), 10);
    EXPECT_EQ(std::vector<uint8_t>(buffer.GetData(), buffer.GetData() + 10), expected);

    HDatabaseBuffer in;
    in.SetData(expected.data(), 10);
    HStringItem read;
    read.Read(in);
    EXPECT_EQ(read.oid, 5u);
    EXPECT_STREQ(read.key.GetText(), "ab");
    EXPECT_EQ(in.GetRemaining(), 0);
}

// Found by the record fuzz target: an empty key whose length word ends the
// record made the key's assignment read the byte after the record.
TEST(StringItemTest, EmptyKeyAtTheRecordEndIsNotReadPast) {
    const uint8_t bytes[8] = {7, 0, 0, 0, 0, 0, 0, 0};
    auto exact = std::make_unique<uint8_t[]>(sizeof bytes);
    std::copy(bytes, bytes + sizeof bytes, exact.get());
    HDatabaseBuffer in;
    in.Attach(exact.get(), sizeof bytes);
    HStringItem item;
    // The old text shows that a zero length clears the key instead of leaving it as it was.
    item.key = "old";
    item.Read(in);
    EXPECT_EQ(item.oid, 7u);
    EXPECT_EQ(item.key.GetLength(), 0);
    EXPECT_EQ(in.GetRemaining(), 0);
}

TEST(StringItemTest, CorruptKeyLengthsRaiseWithoutReadingPastTheRecord) {
    struct Case {
        const char* what;
        int32_t length;
        int32_t bytesAfter;
        int32_t code;
    };
    // Code 5 takes precedence over code 3: 67108865 is one more than 64 MiB (67108864) and also
    // exceeds the 8 bytes left, yet raises 5. Length 9 with 8 bytes left raises 3, as does a
    // negative length.
    const Case cases[] = {
        {"negative", -1, 8, 3},
        {"longer than the bytes left", 9, 8, 3},
        {"far beyond the record", 0x7FFFFFFF, 8, 5},
        {"just above 64 MiB", 67108865, 8, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = {1, 0, 0, 0};
        // Writes the length low byte first; -1 becomes four 0xFF bytes.
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(c.length >> (8 * i)));
        bytes.resize(bytes.size() + c.bytesAfter, 'x');
        HDatabaseBuffer in;
        // Attached exactly, so that a read past the end would be a fault
        // AddressSanitizer reports.
        std::vector<uint8_t> exact(bytes);
        in.Attach(exact.data(), static_cast<int32_t>(exact.size()));
        HStringItem item;
        try {
            item.Read(in);
            ADD_FAILURE() << "no exception";
        } catch (const HToolsException& e) {
            EXPECT_EQ(e.GetCode(), c.code);
        }
    }
}

TEST_F(StringMapTest, NodeRowsInTheFileHoldTheItemsByteForByte) {
    if (!ReaderAvailable()) GTEST_SKIP() << "python3 or QORIN_SOURCE_DIR missing";
    uint32_t ab = AddAt(map, "ab");
    uint32_t empty = AddAt(map, "");
    StoredTree tree = CommitAndRead(map->GetOID());
    ASSERT_TRUE(tree.ran);
    EXPECT_TRUE(tree.errors.empty()) << tree.Errors();
    EXPECT_EQ(tree.className, "StringMap");
    ASSERT_EQ(tree.entries.size(), 2u);
    // The empty key was added second but comes first in key order; its item is the OID and a zero
    // length, with no text after it.
    EXPECT_EQ(tree.entries[0].hex, OidHex(empty) + "00000000");
    EXPECT_EQ(tree.entries[1].hex, OidHex(ab) + "020000006162");
}

TEST_F(StringMapTest, BytewiseCaseSensitiveOrderEmptyFirst) {
    // Shift_JIS "あ" (82 A0): every byte above 0x7F orders after ASCII.
    for (const char* key : {"b", "a", "\x82\xA0", "B", "", "~", "ab", "a"}) AddAt(map, key);
    // Byte values decide: B is 0x42, a is 0x61, b is 0x62 and ~ is 0x7E. A prefix precedes the
    // longer key, so "a" comes before "ab", and both "a" entries stay.
    const std::vector<std::string> ascending = {"", "B", "a", "a", "ab", "b", "~", "\x82\xA0"};
    EXPECT_EQ(Keys(map), ascending);  // a new string map walks ascending
    map->SetValue("Reverse", HValue(1));
    EXPECT_EQ(Keys(map), std::vector<std::string>(ascending.rbegin(), ascending.rend()));

    // The reversed direction does not survive reopening; the entries do.
    map = Reopen<HStringMap>("Strings");
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetReverse(), 0);
    EXPECT_EQ(Keys(map), ascending);
}

TEST_F(StringMapTest, OnlyStringValuesAreKeys) {
    HTarget* object = NewObject();
    EXPECT_EQ(map->Add(HValue(12), object), 0);
    EXPECT_EQ(unique->Add(HValue(12), object), 0);
    // A refused Add leaves the object without an ID, so it has not entered the database.
    EXPECT_EQ(object->GetOID(), 0u);
    EXPECT_EQ(map->GetCount(), 0);

    AddAt(map, "12");
    // The plain map does not turn the number 12 into the text "12", unlike the unique map's Lookup
    // further down.
    EXPECT_EQ(map->ContainsKey(HValue(12)), 0);
    EXPECT_EQ(map->ContainsKey(HValue("12")), 1);
}

TEST_F(StringMapTest, EqualKeysKeepTheOrderOfAdding) {
    AddAt(map, "a");
    std::vector<uint32_t> same;
    for (int i = 0; i < 3; ++i) same.push_back(AddAt(map, "key"));
    AddAt(map, "z");
    std::vector<uint32_t> walked;
    for (const auto& [oid, key] : WalkEntries(map, ShowKey)) {
        if (key == "key") walked.push_back(oid);
    }
    EXPECT_EQ(walked, same);
    // The walk meets equal keys oldest first, but FindFirst answers the one added last, same[2].
    EXPECT_EQ(map->FindFirst(HValue("key"))->oid, same[2]);
    HBTreeCollection<HStringItem>* rowSet = map->GetRowSet();
    // Since a key may have several entries, Lookup on the plain map answers its row set, the same
    // object it gives under the name "RowSet", and not a single member.
    EXPECT_EQ(map->Lookup(HValue("key")), rowSet);
    EXPECT_EQ(map->GetObject("RowSet"), rowSet);
}

TEST_F(StringMapTest, UniqueMapOneEntryPerKey) {
    uint32_t twelve = AddAt(unique, "12");
    HTarget* second = NewObject();
    EXPECT_EQ(unique->Add(HValue("12"), second), 0);
    EXPECT_EQ(second->GetOID(), 0u);
    EXPECT_EQ(unique->GetCount(), 1);

    // An integer finds the entry stored under its decimal text, whereas the real 12.0 below finds
    // nothing.
    HObject* found = unique->Lookup(HValue(12));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetOID(), twelve);
    EXPECT_EQ(unique->Lookup(HValue("12"))->GetOID(), twelve);
    EXPECT_EQ(unique->Lookup(HValue(12.0)), nullptr);
    EXPECT_EQ(unique->Lookup(HValue("13")), nullptr);

    // Removing an absent key answers 0 and leaves the other entries alone.
    EXPECT_EQ(unique->RemoveKey(HValue("13")), 0);
    EXPECT_EQ(unique->GetCount(), 1);
    EXPECT_EQ(unique->RemoveKey(HValue("12")), 1);
    EXPECT_EQ(unique->GetCount(), 0);
    EXPECT_EQ(unique->Lookup(HValue("12")), nullptr);
    EXPECT_EQ(db.Load(twelve), nullptr);  // the member left the database

    // The empty key is a key like any other.
    uint32_t empty = AddAt(unique, "");
    EXPECT_EQ(unique->Lookup(HValue(""))->GetOID(), empty);
}

}  // namespace
