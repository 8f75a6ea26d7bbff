/*
 * Exercises a record that keeps its ID-to-value items in a B-tree of separate nodes, while its own
 * stored data is just the item count and the root node's OID. The tests change items through the
 * record, then compare its answers with the tree's shape, the exact stored bytes or a reference
 * map. The fixture puts a new record under the root's key "Read", and after a commit or reopen the
 * tests fetch it by that key again before using it. Where nodes are inspected, LoadRoot comes
 * before GetRoot. Checks of the stored tree run when a reader is available, the others without it.
 */
#include "odb/HBTreeRecord.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "VESKTools/HDatabaseBuffer.h"
#include "VESKTools/HException.h"
#include "tests/odb/StoredTreeSupport.h"

namespace {

class LargeRecordTest : public SQLiteStoreTest {
protected:
    void SetUp() override {
        SQLiteStoreTest::SetUp();
        record = AddChild<HBTreeRecord>("LargeRecord", "Read");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use
        // record without a null check.
        ASSERT_NE(record, nullptr);
    }
    HBTreeRecord* record = nullptr;
};

TEST(RecordValueItemTest, StoredFormIsOidIdValue) {
    HRecordValueItem item;
    item.id = -2;
    item.value = HValue("abc");
    // 8 bytes hold the OID and the ID; the value takes 4 for its type, 4 for its length and 3 for
    // the characters, with no terminator.
    EXPECT_EQ(item.GetSize(), 8 + 11);
    HDatabaseBuffer buffer;
    buffer.Allocate(item.GetSize());
    item.Write(buffer);
    // Words are little-endian: OID 0, ID -2 as FE FF FF FF, type 3 for a string, length 3, then
    // the text.
    const std::vector<uint8_t> expected = {0, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 3,  0,
                                           0, 0, 3, 0, 0,    0,    'a',  'b',  'c'};
    ASSERT_EQ(buffer.GetUsed(), 19);
    EXPECT_EQ(std::vector<uint8_t>(buffer.GetData(), buffer.GetData() + 19), expected);
    HDatabaseBuffer in;
    in.SetData(expected.data(), 19);
    HRecordValueItem read;
    read.Read(in);
    EXPECT_EQ(read.id, -2);
    EXPECT_STREQ(read.value.GetText(), "abc");
}

TEST_F(LargeRecordTest, TwoHundredFiftyAscendingItemsMakeOneInnerLevel) {
    EXPECT_EQ(record->IsItemsEmpty(), 1);
    for (uint32_t id = 1; id <= 250; ++id) {
        ASSERT_EQ(record->SetItem(id, HValue(static_cast<int32_t>(id * 10))), 1);
    }
    EXPECT_EQ(record->IsItemsEmpty(), 0);
    EXPECT_EQ(record->GetItemCount(), 250);
    EXPECT_EQ(record->GetValue("Count").GetInt(), 250);
    EXPECT_EQ(record->GetItem(137).GetInt(), 1370);
    // Setting an ID that exists replaces its value, so the count must stay at 250.
    EXPECT_EQ(record->SetItem(137, HValue("changed")), 1);
    EXPECT_EQ(record->GetItemCount(), 250);
    EXPECT_STREQ(record->GetItem(137).GetText(), "changed");
    EXPECT_EQ(record->HasItem(251), 0);
    EXPECT_TRUE(record->GetItem(251).IsEmpty());
    ASSERT_TRUE(record->LoadRoot());
    HBTreeNode<HRecordValueItem>* root = record->GetRoot();
    EXPECT_EQ(root->GetLevel(), 1);
    std::vector<int32_t> leafSizes;
    // GetNext returns the current item and advances pos, which is why the loop header has no step.
    for (HPosition pos = root->GetItems().GetHeadPosition(); pos != nullptr;) {
        leafSizes.push_back(root->GetChild(root->GetItems().GetNext(pos))->GetItemCount());
    }
    // Ascending IDs always land in the last leaf. One that would pass 100 items leaves 50 behind,
    // so the splits come at IDs 101, 151 and 201, and ID 250 fills the last leaf to exactly 100.
    EXPECT_EQ(leafSizes, (std::vector<int32_t>{50, 50, 50, 100}));

    if (!ReaderAvailable()) return;
    uint32_t oid = record->GetOID();
    StoredTree tree = CommitAndRead(oid);
    ASSERT_TRUE(tree.ran);
    EXPECT_TRUE(tree.errors.empty()) << tree.Errors();
    EXPECT_EQ(tree.className, "LargeRecord");
    EXPECT_EQ(tree.count, 250);
    EXPECT_LE(tree.dataLength, 8);  // count and root OID, nothing else
    // The root and its four leaves; the root comes first, at level 1.
    ASSERT_EQ(tree.nodes.size(), 5u);
    EXPECT_EQ(tree.nodes[0].level, 1);
    ASSERT_EQ(tree.entries.size(), 250u);
    EXPECT_EQ(tree.entries[136].key, "137");
    // OID 0, ID 137, string value "changed".
    EXPECT_EQ(tree.entries[136].hex, "000000008900000003000000070000006368616e676564");
    // OID 0, ID 1, type 1 for an integer, value 10.
    EXPECT_EQ(tree.entries[0].hex, "0000000001000000010000000a000000");

    record = dynamic_cast<HBTreeRecord*>(db.GetRoot()->GetObject("Read"));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->GetItemCount(), 250);
    EXPECT_STREQ(record->GetItem(137).GetText(), "changed");
    EXPECT_EQ(record->GetItem(250).GetInt(), 2500);
}

// An empty value still counts as an item. GetItem also gives an empty value for an absent ID, so
// HasItem is what tells the two apart.
TEST_F(LargeRecordTest, EmptyValueIsAnItemAndRemovalsKeepCount) {
    EXPECT_EQ(record->SetItem(5, HValue()), 1);
    EXPECT_EQ(record->GetItemCount(), 1);
    EXPECT_EQ(record->HasItem(5), 1);
    EXPECT_EQ(record->SetItem(5, HValue()), 1);
    EXPECT_EQ(record->GetItemCount(), 1);
    EXPECT_EQ(record->RemoveItem(6), 0);
    EXPECT_EQ(record->GetItemCount(), 1);
    EXPECT_EQ(record->RemoveItem(5), 1);
    EXPECT_EQ(record->GetItemCount(), 0);
    EXPECT_EQ(record->HasItem(5), 0);
    // Object references have no stored form.
    EXPECT_EQ(record->SetItem(9, HValue(static_cast<HObject*>(record))), 0);
    // The refused value must not leave an item behind under its ID.
    EXPECT_EQ(record->HasItem(9), 0);
}

TEST_F(LargeRecordTest, RemoveAllItemsDropsTheNodesAndANewRootFollows) {
    // 120 items exceed one leaf's 100, so the root is an inner node whose items carry the OIDs of
    // its leaves.
    for (uint32_t id = 1; id <= 120; ++id) record->SetItem(id, HValue(1));
    ASSERT_TRUE(record->LoadRoot());
    uint32_t oldRoot = record->GetRootOID();
    // The OIDs are gathered before RemoveAllItems, since the nodes they are read from are gone
    // afterwards.
    std::vector<uint32_t> nodes = {oldRoot};
    HBTreeNode<HRecordValueItem>* root = record->GetRoot();
    for (HPosition pos = root->GetItems().GetHeadPosition(); pos != nullptr;) {
        nodes.push_back(root->GetItems().GetNext(pos)->oid);
    }
    record->RemoveAllItems();
    EXPECT_EQ(record->GetItemCount(), 0);
    // Root OID 0 means there is no tree; the next SetItem creates a root.
    EXPECT_EQ(record->GetRootOID(), 0u);
    for (uint32_t node : nodes) EXPECT_EQ(db.ContainsOID(node), 0) << node;
    EXPECT_EQ(record->SetItem(3, HValue(3)), 1);
    EXPECT_NE(record->GetRootOID(), 0u);
    EXPECT_EQ(record->GetItemCount(), 1);
}

TEST_F(LargeRecordTest, StoredRecordIsCountAndRootOnly) {
    record->SetValue("Note", HValue("in memory"));
    // Unlike "Note", this name reaches the record's own setting, which is back at 1 after the
    // reopen.
    record->SetValue("Reverse", HValue(0));
    EXPECT_STREQ(record->GetValue("Note").GetText(), "in memory");
    EXPECT_EQ(record->GetReverse(), 0);
    for (uint32_t id = 1; id <= 40; ++id) record->SetItem(id, HValue("some longer text value"));
    record->ComputeCapacity();
    // 12 bytes of capacity, OID and name length, 11 for the name "LargeRecord", 8 for count and
    // root OID: 31 in all, however many items the tree holds.
    EXPECT_EQ(record->GetSize(), 12 + 11 + 8);
    record = Reopen<HBTreeRecord>("Read");
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->GetValue("Note").IsEmpty());
    EXPECT_EQ(record->GetReverse(), 1);
    EXPECT_EQ(record->GetItemCount(), 40);
    EXPECT_EQ(static_cast<HRecord*>(record->QueryType(HTYPE_RECORD)), record);
    EXPECT_THROW(record->GetNext(), HToolsException);
}

// A stored count at either end of int32 (found by fuzzing: a damaged header
// counting 2^31 - 1, then a new item) never steps past it.
TEST_F(LargeRecordTest, AStoredCountAtTheEndsDoesNotOverflow) {
    for (int32_t stored : {INT32_MAX, INT32_MIN}) {
        uint8_t header[8] = {};
        // Shifting the unsigned form writes the count low byte first, so INT32_MAX becomes FF FF
        // FF 7F. The last four bytes stay zero, which is root OID 0: a huge count with no tree
        // behind it.
        for (int b = 0; b < 4; ++b) header[b] = static_cast<uint8_t>(static_cast<uint32_t>(stored) >> (8 * b));
        HDatabaseBuffer in;
        in.SetData(header, sizeof header);
        record->Read(in);
        ASSERT_EQ(record->GetItemCount(), stored);
        EXPECT_EQ(record->SetItem(5, HValue(1)), 1);
        EXPECT_EQ(record->RemoveItem(5), 1);
        EXPECT_EQ(record->SetItem(6, HValue(2)), 1);
        // Drops the nodes just made, so the next header is read into a record without a tree.
        record->RemoveAllItems();
    }
}

// The record keeps the map hooks with the map's meanings, although its own
// value items never reach them.
TEST_F(LargeRecordTest, MapHooksAttachAndRemoveObjects) {
    HTarget* fresh = NewObject();
    EXPECT_TRUE(record->OnAdd(fresh, HValue(1)));
    // Kept in a local because the object is removed from the database before the last lookup by
    // OID.
    const uint32_t oid = fresh->GetOID();
    EXPECT_NE(oid, 0u);
    EXPECT_FALSE(record->OnAdd(fresh, HValue(1)));  // already stored
    EXPECT_FALSE(record->OnAdd(nullptr, HValue(1)));
    HRecordValueItem item;
    EXPECT_TRUE(record->OnChangeKey(&item, HValue(2)));
    EXPECT_TRUE(record->OnRemove(nullptr));
    EXPECT_TRUE(record->OnRemove(fresh));
    EXPECT_EQ(db.ContainsOID(oid), 0);
    // The hooks attach and remove objects without touching the item count.
    EXPECT_EQ(record->GetItemCount(), 0);
}

TEST_F(LargeRecordTest, RemovingTheRecordRemovesItsNodes) {
    for (uint32_t id = 1; id <= 150; ++id) record->SetItem(id, HValue(1));
    ASSERT_TRUE(record->LoadRoot());
    // Both OIDs are read while the record exists; RemoveObject takes it away together with its
    // nodes.
    uint32_t rootOID = record->GetRootOID();
    uint32_t recordOID = record->GetOID();
    ASSERT_EQ(db.GetRoot()->RemoveObject("Read"), 1);
    EXPECT_EQ(db.ContainsOID(rootOID), 0);
    EXPECT_EQ(db.ContainsOID(recordOID), 0);
}

// Random item changes against a std::map through commit and reopen, the
// stored tree checked from the file each round.
TEST_F(LargeRecordTest, RandomChangesMatchAReferenceThroughReopen) {
    // A fixed seed gives the same sequence of changes on every run.
    std::mt19937 random(2011);
    std::map<int32_t, int32_t> reference;  // IDs below 2^31: numeric order
    uint32_t oid = record->GetOID();
    for (int round = 0; round < 4; ++round) {
        for (int op = 0; op < 1500; ++op) {
            // With 6000 changes over 3000 IDs, many hit an ID already used, so replacements and
            // removals of present and absent items all occur.
            uint32_t id = random() % 3000;
            if (random() % 4 == 0) {
                EXPECT_EQ(record->RemoveItem(id),
                          reference.erase(static_cast<int32_t>(id)) ? 1 : 0);
            } else {
                int32_t value = static_cast<int32_t>(random());
                ASSERT_EQ(record->SetItem(id, HValue(value)), 1);
                reference[static_cast<int32_t>(id)] = value;
            }
        }
        ASSERT_EQ(record->GetItemCount(), static_cast<int32_t>(reference.size()));
        if (ReaderAvailable()) {
            StoredTree tree = CommitAndRead(oid);
            EXPECT_TRUE(tree.errors.empty()) << tree.Errors();
            ASSERT_EQ(tree.entries.size(), reference.size());
            size_t i = 0;
            // The reference iterates in ascending ID order, so matching entry by entry proves the
            // stored order as well as the set of IDs.
            for (const auto& [id, value] : reference) {
                ASSERT_EQ(tree.entries[i++].key, std::to_string(id));
            }
            record = dynamic_cast<HBTreeRecord*>(db.GetRoot()->GetObject("Read"));
        } else {
            // Without a reader the round still goes through the file, but just the values are
            // compared.
            record = Reopen<HBTreeRecord>("Read");
        }
        ASSERT_NE(record, nullptr);
        for (const auto& [id, value] : reference) {
            ASSERT_EQ(record->GetItem(static_cast<uint32_t>(id)).GetInt(), value) << id;
        }
    }
}

}  // namespace
