/*
 * Tests the index that maps ascending IDs to file positions and, in memory, to objects. Its pages
 * and its 20-byte header live in blocks of the same CBlockFile, so a test flushes the tree, writes
 * the file header and then looks at raw bytes or loads a second tree from them. Find tells an
 * absent ID (-1) from one that has no position yet (0). Later tests fill more than one leaf, empty
 * a leaf again, and load or walk damaged pages, which must end in an exception.
 */
#include "odb/CIDTree.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "VESKTools/HException.h"
#include "VESKTools/HFile.h"
#include "odb/CBlockFile.h"
#include "odb/HDatabaseException.h"
#include "odb/HTarget.h"
#include "tests/odb/BlockFileTestUtil.h"

namespace {

using namespace blockfile_test;

// Makes distinct pointer values such as 16, 32 and 48 for comparing. They point to no object, so
// nothing may follow or delete them; the COIDTree test, which does delete, uses real objects.
HPersist* Fake(uintptr_t n) { return reinterpret_cast<HPersist*>(n * 16); }

class IDTreeTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        m_path = PathOf("index.odb");
        ASSERT_TRUE(m_blocks.Open(m_path.c_str(), 0x29013, nullptr));
        // The index header is the first block of the file, so its payload is at 28; the patched
        // offsets below rely on that.
        m_header = m_blocks.Allocate(CIDTree::GetHeaderSize());
        ASSERT_EQ(m_header, 28);
    }
    // The tree goes first: placing its pages allocates and frees blocks, which moves the free list
    // head that WriteHeader then saves.
    void Flush() {
        m_tree.Flush(m_header);
        m_blocks.WriteHeader();
    }

    std::string m_path;
    HFile m_file;
    CBlockFile m_blocks{&m_file, 4096};
    CIDTree m_tree{&m_blocks, 4096};
    int32_t m_header = 0;
};

TEST_F(IDTreeTest, FirstInsertAndFind) {
    EXPECT_EQ(CIDTree::GetHeaderSize(), 20);
    EXPECT_FALSE(m_tree.IsDirty());
    EXPECT_EQ(m_tree.Find(1, nullptr), -1);
    EXPECT_EQ(m_tree.Insert(Fake(1), 0), 1u);
    HPersist* object = nullptr;
    EXPECT_EQ(m_tree.Find(1, &object), 0);
    EXPECT_EQ(object, Fake(1));
    EXPECT_TRUE(m_tree.IsDirty());
    EXPECT_TRUE(m_tree.SetPosition(1, 64));
    EXPECT_FALSE(m_tree.SetPosition(2, 64));
    // Dropping the object leaves the entry and its position 64 in place.
    EXPECT_TRUE(m_tree.SetObject(1, nullptr));
    EXPECT_EQ(m_tree.GetObject(1), nullptr);
    EXPECT_EQ(m_tree.Find(1, nullptr), 64);
}

TEST_F(IDTreeTest, FlushOfOneLeafWritesThePageAndTheHeader) {
    for (uintptr_t i = 1; i <= 3; ++i) m_tree.Insert(Fake(i), 0);
    m_tree.SetPosition(2, 500);
    EXPECT_TRUE(m_tree.Remove(3));
    Flush();
    EXPECT_FALSE(m_tree.IsDirty());
    // The rest after the header block is too small for a page: the file
    // grows and the page block starts at 4096.
    EXPECT_EQ(m_tree.GetRootOffset(), 4108);
    Bytes bytes = ReadBytes(m_path);
    Bytes expected;
    // Count 2, last ID 3, root page at 4108 and root level 0. The last ID stays 3 although entry 3
    // was removed.
    PutWords(expected, 0, {0, 2, 3, 4108, 0});
    EXPECT_EQ(Bytes(bytes.begin() + 28, bytes.begin() + 48), expected);
    expected.clear();
    // The page starts with its entry count and a second word, then holds pairs of key and
    // position: 1 at 0 and 2 at 500. The final 0 shows that removed entry 3 was not written.
    PutWords(expected, 0, {2, 0, 1, 0, 2, 500, 0});
    // Two entries, and nothing written after them.
    EXPECT_EQ(Bytes(bytes.begin() + 4108, bytes.begin() + 4136), expected);
}

TEST_F(IDTreeTest, The512thInsertAddsALevel) {
    // A 4096-byte page has 8 bytes before its entries and 8 bytes per entry: 8 + 511 * 8 = 4096.
    // So 511 IDs fill one leaf.
    for (uintptr_t i = 1; i <= 511; ++i) ASSERT_EQ(m_tree.Insert(Fake(i), 0), i);
    Flush();
    int32_t leafOffset = m_tree.GetRootOffset();
    ASSERT_GT(leafOffset, 0);
    EXPECT_EQ(m_tree.GetRoot()->GetLevel(), 0);
    EXPECT_EQ(m_tree.Insert(Fake(512), 0), 512u);
    // The full leaf is not split: it becomes entry 0 of a new root with its file offset kept, and
    // ID 512 opens a second leaf. The new leaf and the root have offset 0 until the next flush
    // gives them blocks.
    CIDTreePage* root = m_tree.GetRoot();
    ASSERT_EQ(root->GetLevel(), 1);
    ASSERT_EQ(root->GetUsed(), 2);
    EXPECT_EQ(root->GetEntry(0).key, 1u);
    EXPECT_EQ(root->GetEntry(0).value, leafOffset);
    EXPECT_EQ(root->GetEntry(1).key, 512u);
    EXPECT_EQ(root->GetEntry(1).value, 0);
    EXPECT_EQ(m_tree.GetRootOffset(), 0);
    Flush();
    EXPECT_GT(m_tree.GetRootOffset(), 0);
    EXPECT_GT(root->GetEntry(1).value, 0);

    CIDTree reloaded(&m_blocks, 4096);
    reloaded.Load(m_header);
    EXPECT_EQ(reloaded.GetLastID(), 512u);
    EXPECT_EQ(reloaded.GetCount(), 512);
    // The pointer starts out non-null so that the check shows Find clearing it: a loaded entry has
    // a position but no object yet.
    HPersist* object = Fake(99);
    EXPECT_EQ(reloaded.Find(1, &object), 0);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(reloaded.Find(512, nullptr), 0);
    EXPECT_EQ(reloaded.Find(513, nullptr), -1);
    if (HavePython()) {
        std::string walk = Walk(m_path);
        EXPECT_NE(walk.find("index 512 512 "), std::string::npos) << walk;
        EXPECT_EQ(walk.substr(walk.size() - 3), "ok\n") << walk;
    }
}

TEST_F(IDTreeTest, RemovedIDsAreNeverHandedOutAgain) {
    for (uintptr_t i = 1; i <= 7; ++i) m_tree.Insert(Fake(i), 0);
    EXPECT_TRUE(m_tree.Remove(7));
    EXPECT_TRUE(m_tree.Remove(3));
    EXPECT_FALSE(m_tree.Remove(3));
    EXPECT_FALSE(m_tree.Remove(100));
    EXPECT_EQ(m_tree.Find(3, nullptr), -1);
    EXPECT_EQ(m_tree.Find(7, nullptr), -1);
    EXPECT_EQ(m_tree.Find(4, nullptr), 0);
    EXPECT_EQ(m_tree.GetCount(), 5);
    EXPECT_EQ(m_tree.Insert(nullptr, 0), 8u);
    // NextID uses up the ID it returns. 9 is then the last ID, so setting 9 again is refused,
    // while 20 makes the next insert 21.
    EXPECT_EQ(m_tree.NextID(), 9u);
    EXPECT_FALSE(m_tree.SetLastID(9));
    EXPECT_TRUE(m_tree.SetLastID(20));
    EXPECT_EQ(m_tree.Insert(nullptr, 0), 21u);
}

TEST_F(IDTreeTest, InsertWithIDNeedsAnIDAboveTheLast) {
    EXPECT_FALSE(m_tree.InsertWithID(0));
    EXPECT_TRUE(m_tree.InsertWithID(7));
    EXPECT_EQ(m_tree.GetLastID(), 7u);
    try {
        // 5 is below the last ID, 7. Entries are kept in ascending key order and new ones go at
        // the end, so an older ID is refused with an exception, unlike 0, which just gives false.
        m_tree.InsertWithID(5);
        ADD_FAILURE();
    } catch (const HFileException& e) {
        EXPECT_EQ(e.GetCause(), HFileException::genericException);
    }
    // The refused insert left the index as it was.
    EXPECT_EQ(m_tree.GetCount(), 1);
    EXPECT_EQ(m_tree.Find(5, nullptr), -1);
    EXPECT_TRUE(m_tree.InsertWithID(9));
    EXPECT_EQ(m_tree.Find(9, nullptr), 0);
    EXPECT_EQ(m_tree.Find(8, nullptr), -1);
}

TEST_F(IDTreeTest, EmptiedLeafIsFreedAndLeavesItsParent) {
    // The first leaf takes IDs 1 to 511 and the second 512 to 600.
    for (uintptr_t i = 1; i <= 600; ++i) m_tree.Insert(nullptr, 0);
    Flush();
    CIDTreePage* root = m_tree.GetRoot();
    ASSERT_EQ(root->GetLevel(), 1);
    int32_t firstLeaf = root->GetEntry(0).value;
    for (uint32_t id = 1; id <= 511; ++id) ASSERT_TRUE(m_tree.Remove(id)) << id;
    // The emptied page is queued by its file offset and its block is given back at the next Flush.
    ASSERT_EQ(m_tree.GetPagesToFree().GetSize(), 1);
    EXPECT_EQ(static_cast<int32_t>(m_tree.GetPagesToFree()[0]), firstLeaf);
    // The slot stays in the root, marked kRemoved, so the root still has two slots of which one is
    // live.
    EXPECT_EQ(root->GetLive(), 1);
    EXPECT_EQ(root->GetEntry(0).value, CIDTreePage::kRemoved);
    Flush();
    EXPECT_EQ(m_tree.GetPagesToFree().GetSize(), 0);
    // The page's block is free again (merged with its free neighbour).
    if (HavePython()) {
        // The walker names blocks by their start, 12 bytes before the page's offset.
        std::string used = "block " + std::to_string(firstLeaf - 12) + " 4096 used";
        EXPECT_EQ(Walk(m_path).find(used), std::string::npos) << Walk(m_path);
    }
    EXPECT_EQ(m_tree.Find(512, nullptr), 0);
    CIDTree reloaded(&m_blocks, 4096);
    reloaded.Load(m_header);
    EXPECT_EQ(reloaded.Find(100, nullptr), -1);
    EXPECT_EQ(reloaded.Find(600, nullptr), 0);
    EXPECT_EQ(reloaded.GetCount(), 89);
    if (HavePython()) {
        std::string walk = Walk(m_path);
        EXPECT_EQ(walk.substr(walk.size() - 3), "ok\n") << walk;
    }
}

TEST_F(IDTreeTest, DamagedPagesAreRefused) {
    for (uintptr_t i = 1; i <= 3; ++i) m_tree.Insert(nullptr, 0);
    Flush();
    int32_t page = m_tree.GetRootOffset();
    Bytes good = ReadBytes(m_path);
    // Offsets from 28 are words of the index header: +4 count, +12 root offset, +16 root level.
    // Offsets from page are the entry count and, at +16, the key of the second entry. 512 entries
    // is one more than a page holds, and a count of 4 exceeds the last ID, 3.
    struct Case {
        const char* what;
        size_t offset;
        int32_t value;
        int32_t cause;
    } cases[] = {
        {"512 entries", static_cast<size_t>(page), 512, HFileException::invalidFile},
        {"negative count", static_cast<size_t>(page), -1, HFileException::invalidFile},
        {"root level too high", 28 + 16, 4, HFileException::invalidFile},
        {"root offset outside the file", 28 + 12, 1 << 30, HFileException::badSeek},
        {"root offset inside a block", 28 + 12, 40, HFileException::invalidFile},
        {"keys not ascending", static_cast<size_t>(page + 16), 1, HFileException::invalidFile},
        {"count INT32_MAX", 28 + 4, INT32_MAX, HFileException::invalidFile},
        {"count above the last ID", 28 + 4, 4, HFileException::invalidFile},
        {"count negative", 28 + 4, -1, HFileException::invalidFile},
    };
    for (const Case& c : cases) {
        Bytes bytes = good;
        PutWord(bytes, c.offset, c.value);
        WriteBytes(m_path, bytes);
        // A new tree reads its header and root page from the file, so m_blocks can stay open: its
        // own header words are not patched.
        CIDTree tree(&m_blocks, 4096);
        try {
            tree.Load(m_header);
            ADD_FAILURE() << c.what;
        } catch (const HFileException& e) {
            EXPECT_EQ(e.GetCause(), c.cause) << c.what;
        }
    }
}

// The walk of a whole index meets each live entry once, in ID order, with
// the offset Find answers; an inner page that names one leaf twice (a damaged
// file) is refused instead of being read again for every slot that names it.
TEST_F(IDTreeTest, WalkMeetsEveryEntryOnceInIDOrder) {
    for (uintptr_t i = 1; i <= 600; ++i) m_tree.Insert(nullptr, 0);
    for (uint32_t id = 1; id <= 600; ++id) m_tree.SetPosition(id, static_cast<int32_t>(id * 8));
    ASSERT_TRUE(m_tree.Remove(3));
    ASSERT_TRUE(m_tree.Remove(520));
    Flush();
    CIDTree reloaded(&m_blocks, 4096);
    reloaded.Load(m_header);
    std::vector<uint32_t> seen;
    reloaded.ForEachEntry([&](uint32_t id, int32_t offset) {
        EXPECT_EQ(offset, static_cast<int32_t>(id * 8)) << id;
        seen.push_back(id);
        return true;
    });
    std::vector<uint32_t> expected;
    for (uint32_t id = 1; id <= 600; ++id) {
        if (id != 3 && id != 520) expected.push_back(id);
    }
    EXPECT_EQ(seen, expected);
    seen.clear();
    // Returning false stops the walk. The tenth entry makes the size 10, so the callback is not
    // called an eleventh time.
    reloaded.ForEachEntry([&](uint32_t id, int32_t) {
        seen.push_back(id);
        return seen.size() < 10;
    });
    EXPECT_EQ(seen.size(), 10u);

    const int32_t root = m_tree.GetRootOffset();
    Bytes bytes = ReadBytes(m_path);
    // In the root page the first entry's child offset is at +12 and the second's at +20. Copying
    // one over the other makes both slots name the first leaf.
    PutWord(bytes, static_cast<size_t>(root) + 20, Word(bytes, static_cast<size_t>(root) + 12));
    WriteBytes(m_path, bytes);
    CIDTree damaged(&m_blocks, 4096);
    // Loading does not notice the repeated leaf; it comes to light when the walk goes down the
    // second slot.
    damaged.Load(m_header);
    try {
        damaged.ForEachEntry([](uint32_t, int32_t) { return true; });
        ADD_FAILURE();
    } catch (const HFileException& e) {
        EXPECT_EQ(e.GetCause(), HFileException::invalidFile);
    }
}

TEST_F(IDTreeTest, OIDTreeDeletesTheObjectsItLetsGo) {
    COIDTree tree(&m_blocks, 4096);
    // 600 objects fill two leaves, so Clear has to go down from an inner page to reach them.
    for (int i = 0; i < 600; ++i) tree.Insert(new HTarget(nullptr), 0);
    // The index does not delete a removed entry's object; its owner does.
    HPersist* removed = tree.GetObject(5);
    EXPECT_TRUE(tree.Remove(5));
    delete removed;
    tree.Clear();
    EXPECT_EQ(tree.GetLastID(), 0u);
    EXPECT_EQ(tree.GetRoot(), nullptr);
    EXPECT_TRUE(tree.IsDirty());
    tree.Insert(new HTarget(nullptr), 0);
    // The destructor releases the rest; AddressSanitizer checks both.
}

}  // namespace
