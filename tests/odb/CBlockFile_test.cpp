/*
 * Checks the block heap from two sides: the offsets and counters CBlockFile returns, and the raw
 * words found in the file. The file starts with a 16-byte header, and a block is a 12-byte header
 * (size and two links), the payload and a 4-byte tag that repeats the block's start. Allocate and
 * Free deal in payload offsets, 12 past the block start, while the free list deals in block
 * starts. The list head is held in memory until WriteHeader, so tests call that before they read
 * header words or reopen. The damage tests patch a good image, reopen it and expect an exception
 * or an unchanged file.
 */
#include "odb/CBlockFile.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "VESKTools/HException.h"
#include "VESKTools/HFile.h"
#include "odb/HDatabaseException.h"
#include "tests/odb/BlockFileTestUtil.h"

namespace {

using namespace blockfile_test;

constexpr uint32_t kCreate = 0x29013;
// Reopen needs this mode rather than kCreate, because the tests count on the file's contents
// surviving it.
constexpr uint32_t kReadWrite = 0x8013;

// Gives a test an open, still empty heap in its own directory. The file is closed before the base
// class removes that directory.
class BlockFileTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        m_path = PathOf("heap.odb");
        ASSERT_TRUE(m_blocks.Open(m_path.c_str(), kCreate, nullptr));
    }
    void TearDown() override {
        m_blocks.Close();
        TempDirTest::TearDown();
    }
    // Closes and reopens the file read-write (the header as last written).
    void Reopen() {
        m_blocks.Close();
        ASSERT_TRUE(m_blocks.Open(m_path.c_str(), kReadWrite, nullptr));
    }
    // Flattens the recorded regions into pairs of offset and length in list order, so that a
    // comparison checks the order of recording too.
    std::vector<std::pair<int32_t, int32_t>> Regions() {
        std::vector<std::pair<int32_t, int32_t>> out;
        const HPtrList& list = m_regions.GetList();
        for (HPosition pos = list.GetHeadPosition(); pos != nullptr;) {
            const CRegion* r = static_cast<const CRegion*>(list.GetNext(pos));
            out.emplace_back(r->offset, r->length);
        }
        return out;
    }

    std::string m_path;
    HFile m_file;
    // Keeps a pointer to m_file, which is declared first and so outlives it. The second argument
    // is the growth step: the first allocation takes the file from 0 to 4096 bytes.
    CBlockFile m_blocks{&m_file, 4096};
    CRegionList m_regions;
};

TEST_F(BlockFileTest, FirstAllocationsSplitOrTakeWholeBlocks) {
    // The first block starts at 16, after the file header, so its payload is at 16 + 12 = 28. With
    // 20 bytes of payload and the tag it ends at 52, where the free rest begins.
    EXPECT_EQ(m_blocks.Allocate(20), 28);
    EXPECT_EQ(m_blocks.GetLength(), 4096);
    EXPECT_EQ(m_blocks.GetFirstBlockOffset(), 28);
    EXPECT_EQ(m_blocks.GetFreeListHead(), 52);
    m_blocks.WriteHeader();
    Bytes bytes = ReadBytes(m_path);
    ASSERT_EQ(bytes.size(), 4096u);
    EXPECT_EQ(Word(bytes, 0), 0);
    EXPECT_EQ(Word(bytes, 4), 28);
    EXPECT_EQ(Word(bytes, 8), 52);
    EXPECT_EQ(Word(bytes, 16), 20);  // used block {20, 0, 0} ... tag 16
    EXPECT_EQ(Word(bytes, 20), 0);
    EXPECT_EQ(Word(bytes, 24), 0);
    EXPECT_EQ(Word(bytes, 48), 16);
    // The rest runs from 52 to 4096, and 16 of those bytes are its own header and tag: 4096 - 52 -
    // 16 = 4028.
    EXPECT_EQ(Word(bytes, 52), 4028);  // free block {4028, -1, -1} ... tag 52
    EXPECT_EQ(Word(bytes, 56), -1);
    EXPECT_EQ(Word(bytes, 60), -1);
    EXPECT_EQ(Word(bytes, 4092), 52);

    // 28 bytes would remain: the whole block goes, its size word stays.
    EXPECT_EQ(m_blocks.Allocate(4000), 64);
    EXPECT_EQ(m_blocks.GetFreeListHead(), -1);
    m_blocks.WriteHeader();
    bytes = ReadBytes(m_path);
    EXPECT_EQ(Word(bytes, 8), -1);
    EXPECT_EQ(Word(bytes, 52), 4028);
    // Zero links mark a used block, while a free block at the end of the list has -1 there.
    EXPECT_EQ(Word(bytes, 56), 0);
    EXPECT_EQ(Word(bytes, 60), 0);
    if (HavePython()) {
        std::string walk = Walk(m_path);
        EXPECT_EQ(walk.substr(walk.size() - 3), "ok\n") << walk;
    }
}

TEST_F(BlockFileTest, UnusableSizesAndClosedFilesGiveMinusOne) {
    EXPECT_EQ(m_blocks.Allocate(0), -1);
    EXPECT_EQ(m_blocks.Allocate(-5), -1);
    // With 16 bytes for header and tag this comes to 2^31, one more than int32_t holds. The next
    // size, one smaller, still fits in the sum and has to fail at the growth of the file instead.
    EXPECT_EQ(m_blocks.Allocate(2147483632), -1);
    // A size the file cannot grow by.
    EXPECT_EQ(m_blocks.Allocate(2147483631), -1);
    // None of the refused requests may have grown the file.
    EXPECT_EQ(m_blocks.GetLength(), 0);
    m_blocks.Close();
    EXPECT_EQ(m_blocks.Allocate(20), -1);
    HFile reader;
    CBlockFile readOnly(&reader, 4096);
    ASSERT_TRUE(readOnly.Open(m_path.c_str(), 0x8021, nullptr));
    EXPECT_EQ(readOnly.Allocate(20), -1);
}

TEST_F(BlockFileTest, ExactGrowthAndLargeSteps) {
    HFile file;
    // A step of 0 grows the file by just what the block needs: 16 + 12 + 20 + 4 = 52, then 52 + 12
    // + 100 + 4 = 168. No free rest is left over, so the list stays empty.
    CBlockFile exact(&file, 0);
    std::string path = PathOf("exact.odb");
    ASSERT_TRUE(exact.Open(path.c_str(), kCreate, nullptr));
    EXPECT_EQ(exact.Allocate(20), 28);
    EXPECT_EQ(exact.GetLength(), 52);
    EXPECT_EQ(exact.Allocate(100), 64);
    EXPECT_EQ(exact.GetLength(), 168);
    EXPECT_EQ(exact.GetFreeListHead(), -1);
    exact.Close();

    HFile bigFile;
    CBlockFile big(&bigFile, 524288);
    std::string bigPath = PathOf("big.odb");
    ASSERT_TRUE(big.Open(bigPath.c_str(), kCreate, nullptr));
    EXPECT_EQ(big.Allocate(20), 28);
    EXPECT_EQ(big.GetLength(), 524288);
    EXPECT_EQ(big.GetFreeListHead(), 52);
}

TEST_F(BlockFileTest, FreeMergesWithFreeNeighbours) {
    int32_t a = m_blocks.Allocate(100);  // block 16
    int32_t b = m_blocks.Allocate(100);  // block 132
    int32_t c = m_blocks.Allocate(100);  // block 248
    int32_t d = m_blocks.Allocate(100);  // block 364; free rest at 480
    // A 100-byte payload makes a block of 116 bytes, so the starts are 16, 132, 248 and 364, and
    // the payloads lie 12 further on.
    ASSERT_EQ(std::vector<int32_t>({a, b, c, d}), std::vector<int32_t>({28, 144, 260, 376}));

    // Neither neighbour free: a new list head of its own size.
    m_blocks.Free(b);
    EXPECT_EQ(m_blocks.GetFreeListHead(), 132);
    // Right neighbour free: one block of both sizes + 16 in its place.
    m_blocks.Free(a);
    m_blocks.WriteHeader();
    Bytes bytes = ReadBytes(m_path);
    EXPECT_EQ(m_blocks.GetFreeListHead(), 16);
    EXPECT_EQ(Word(bytes, 16), 216);
    // The merged block's tag sits at 16 + 12 + 216 = 244, the last word before the block of c at
    // 248, and must name the new start.
    EXPECT_EQ(Word(bytes, 16 + 12 + 216), 16);

    // Middle of three with both outer ones free: sizes + 32.
    int32_t restBefore = Word(bytes, 480);
    m_blocks.Free(d);
    // No WriteHeader is needed before this read: it looks at a block word, which Free writes
    // itself, and not at the list head. The rest held 4096 - 480 - 16 = 3600 bytes, so the merged
    // size is 3716.
    bytes = ReadBytes(m_path);
    EXPECT_EQ(Word(bytes, 364), 100 + 16 + restBefore);
    m_blocks.Free(c);
    m_blocks.WriteHeader();
    bytes = ReadBytes(m_path);
    EXPECT_EQ(Word(bytes, 16), 216 + 100 + (100 + 16 + restBefore) + 32);
    // One free block now fills the file: 16 bytes go to the file header and 16 to the block's own
    // header and tag.
    EXPECT_EQ(Word(bytes, 16), 4096 - 32);
    EXPECT_EQ(Word(bytes, 4092), 16);
    EXPECT_EQ(m_blocks.GetFreeListHead(), 16);
    if (HavePython()) {
        std::string walk = Walk(m_path);
        EXPECT_NE(walk.find("freelist 16\n"), std::string::npos) << walk;
        EXPECT_EQ(walk.substr(walk.size() - 3), "ok\n") << walk;
    }
}

TEST_F(BlockFileTest, FreeIgnoresBadOffsetsAndFreeBlocks) {
    int32_t a = m_blocks.Allocate(100);
    // This used block stands between a and the free rest, so freeing a merges nothing.
    m_blocks.Allocate(100);
    m_blocks.Free(a);
    m_blocks.WriteHeader();
    Bytes before = ReadBytes(m_path);
    // The offsets are a block already free, places in the file header, places off a payload start,
    // the end and beyond, and negative values. From INT32_MIN + 11 the step back of 12 to a block
    // start would overflow int32_t, so the range must be checked before the subtraction.
    for (int32_t offset : {a, 0, 12, 13, 29, 4096, 5000, -100, INT32_MIN, INT32_MIN + 11}) {
        m_blocks.Free(offset);
        EXPECT_EQ(ReadBytes(m_path), before) << offset;
    }
}

TEST_F(BlockFileTest, FreeWithAnInconsistentNeighbourChangesNothing) {
    int32_t a = m_blocks.Allocate(100);
    int32_t b = m_blocks.Allocate(100);
    m_blocks.WriteHeader();
    Bytes good = ReadBytes(m_path);
    // The right neighbour of a claims one link only; with its tag intact or
    // damaged as well, the one zero link alone stops the free.
    for (bool damageTag : {false, true}) {
        Bytes bytes = good;
        // With b at 144 its block starts at 132, so this is the first link, at 136; the second
        // link stays 0. The tag damaged in the second round is at b + 100 = 244.
        PutWord(bytes, static_cast<size_t>(b - 12 + 4), 77);
        if (damageTag) PutWord(bytes, static_cast<size_t>(b + 100), 5);
        WriteBytes(m_path, bytes);
        Reopen();
        m_blocks.Free(a);
        EXPECT_EQ(ReadBytes(m_path), bytes) << damageTag;
    }
}

TEST_F(BlockFileTest, RegionListRecordsExactlyTheWordsWritten) {
    ASSERT_EQ(m_blocks.Allocate(20), 28);
    m_blocks.WriteHeader();
    m_blocks.SetRegionList(&m_regions);
    // The new block splits the rest at 52: its tag is at 52 + 12 + 20 = 84, and the remainder runs
    // from 88 to its tag at 4092.
    EXPECT_EQ(m_blocks.Allocate(20), 64);
    using R = std::vector<std::pair<int32_t, int32_t>>;
    // Block header and tag of the new block, then those of the remainder;
    // the new head is recorded only when the header is written.
    EXPECT_EQ(Regions(), (R{{52, 12}, {84, 4}, {88, 12}, {4092, 4}}));
    m_blocks.WriteHeader();
    EXPECT_EQ(Regions(), (R{{52, 12}, {84, 4}, {88, 12}, {4092, 4}, {4, 12}}));
    m_regions.Clear();

    // Whole-block takeover: the two link words and the neighbours' links.
    m_blocks.WriteHeader();
    // The header has not changed since it was last written, so writing it again records nothing.
    EXPECT_EQ(Regions(), R{});
    // The free block at 88 holds 4096 - 88 - 16 = 3992 bytes. The 2 left over cannot form a block,
    // so the size word stays and just the links at 92 and 96 change.
    EXPECT_EQ(m_blocks.Allocate(3990), 100);
    EXPECT_EQ(Regions(), (R{{92, 8}}));
    m_regions.Clear();

    // Growth records the appended range.
    EXPECT_EQ(m_blocks.Allocate(100), 4108);
    // No free block is left, so the file grows from 4096 to 8192. The new block takes 4096 to
    // 4212, and the remainder's tag is the last word, at 8188.
    EXPECT_EQ(Regions(), (R{{4096, 4096}, {4096, 12}, {4208, 4}, {4212, 12}, {8188, 4}}));
    m_blocks.SetRegionList(nullptr);
    m_regions.Clear();
    m_blocks.Allocate(10);
    EXPECT_EQ(Regions(), R{});
}

TEST_F(BlockFileTest, SeekStaysInsideTheFile) {
    m_blocks.Allocate(20);
    // The second value picks the base: 0 is the start, 1 the current position and 2 the end. The
    // end itself, 4096, is a legal position; one byte past it is not.
    struct Case {
        int32_t offset, from;
        bool ok;
    } cases[] = {{0, 0, true},     {4096, 0, true},  {4097, 0, false}, {-1, 0, false},
                 {0, 2, true},     {-4096, 2, true}, {1, 2, false},    {-4097, 2, false}};
    for (const Case& c : cases) {
        if (c.ok) {
            EXPECT_NO_THROW(m_blocks.Seek(c.offset, c.from)) << c.offset << "," << c.from;
        } else {
            try {
                m_blocks.Seek(c.offset, c.from);
                ADD_FAILURE() << c.offset << "," << c.from;
            } catch (const HFileException& e) {
                EXPECT_EQ(e.GetCause(), HFileException::badSeek);
            }
        }
    }
    // Relative seeks: 4000 + 96 is exactly the end and 4000 + 97 one past it. From 4000, -4001
    // would land one byte before the start.
    m_blocks.Seek(4000, 0);
    EXPECT_NO_THROW(m_blocks.Seek(96, 1));
    m_blocks.Seek(4000, 0);
    EXPECT_THROW(m_blocks.Seek(97, 1), HFileException);
    EXPECT_THROW(m_blocks.Seek(-4001, 1), HFileException);
}

TEST_F(BlockFileTest, FlagWordIsWrittenAloneAndNeverRecorded) {
    m_blocks.Allocate(20);
    m_blocks.WriteHeader();
    m_blocks.SetRegionList(&m_regions);
    m_blocks.SetFlagWord(CBlockFile::kFlagProtectedCommit);
    m_blocks.WriteFlagWord();
    EXPECT_EQ(m_regions.GetCount(), 0);
    Bytes bytes = ReadBytes(m_path);
    // Byte 2 of a little-endian word holds bits 16 to 23, so a 1 here is bit 16 of the flag word.
    EXPECT_EQ(bytes[2], 1);
    EXPECT_EQ(Word(bytes, 4), 28);
    Reopen();
    EXPECT_EQ(m_blocks.GetFlagWord(), CBlockFile::kFlagProtectedCommit);
    EXPECT_EQ(m_blocks.GetFirstBlockOffset(), 28);
    EXPECT_EQ(m_blocks.GetFreeListHead(), 52);
}

// Random allocations and frees with a payload in every live block: no two
// blocks overlap, the payloads survive, and the walker finds the file
// consistent (tiling, tags, free list) after reopening.
TEST_F(BlockFileTest, RandomAllocateAndFreeKeepTheHeapConsistent) {
    // The fixed seed makes a failing sequence repeat on the next run.
    std::mt19937 random(7);
    std::map<int32_t, std::pair<int32_t, uint8_t>> live;  // offset -> size, fill
    for (int step = 0; step < 600; ++step) {
        // About two steps in three allocate, so the heap keeps growing while frees leave holes for
        // later blocks to reuse.
        if (live.empty() || random() % 3 != 0) {
            int32_t size = 1 + static_cast<int32_t>(random() % 3000);
            int32_t offset = m_blocks.Allocate(size);
            ASSERT_GT(offset, 0);
            uint8_t fill = static_cast<uint8_t>(random());
            std::vector<uint8_t> data(static_cast<size_t>(size), fill);
            // Seek moves the position of m_file, which the block file shares, so the payload can
            // be written straight through the file.
            m_blocks.Seek(offset, 0);
            m_file.Write(data.data(), size);
            live[offset] = {size, fill};
        } else {
            auto it = live.begin();
            std::advance(it, random() % live.size());
            m_blocks.Free(it->first);
            live.erase(it);
        }
        if (step % 100 == 99) {
            // The list head must be on disk before the reopen, or the heap would go on with an
            // older free list.
            m_blocks.WriteHeader();
            Reopen();
        }
    }
    m_blocks.WriteHeader();
    Bytes bytes = ReadBytes(m_path);
    for (const auto& [offset, entry] : live) {
        for (int32_t i = 0; i < entry.first; ++i) {
            ASSERT_EQ(bytes[static_cast<size_t>(offset + i)], entry.second) << offset;
        }
        // A block can be larger than what was asked for, since a remainder too small to split off
        // stays in it.
        EXPECT_GE(m_blocks.GetUsedBlockSize(offset), entry.first);
    }
    if (HavePython()) {
        std::string walk = Walk(m_path);
        EXPECT_EQ(walk.substr(walk.size() - 3), "ok\n") << walk;
    }
}

TEST_F(BlockFileTest, LoopingOrStrayFreeListIsCorruption) {
    int32_t a = m_blocks.Allocate(100);
    m_blocks.Allocate(100);
    m_blocks.Free(a);  // free list: 16 -> rest at 248
    m_blocks.WriteHeader();
    Bytes good = ReadBytes(m_path);
    struct Case {
        const char* what;
        size_t offset;
        int32_t value;
    } cases[] = {
        {"loop back to the head", 16 + 8, 16},
        {"link past the end", 16 + 8, 100000},
        {"link into the middle of a block", 16 + 8, 40},
        {"head past the end", 8, 9000},
        {"size past the end", 16, 5000},
    };
    for (const Case& c : cases) {
        Bytes bytes = good;
        // The head block at 16 has 100 bytes, too few for the 3000 asked below, so the search has
        // to follow the link at 16 + 8 = 24. Offset 8 is the list head in the file header, and 16
        // is the head block's size.
        PutWord(bytes, c.offset, c.value);
        WriteBytes(m_path, bytes);
        // Reopening makes the heap take the header words from the patched file instead of keeping
        // its own.
        Reopen();
        try {
            // Both calls are inside the try because the damage may be noticed by the header check
            // or by the walk of the list.
            m_blocks.CheckHeader();
            m_blocks.Allocate(3000);
            ADD_FAILURE() << c.what;
        } catch (const HDatabaseException& e) {
            EXPECT_EQ(e.GetCause(), HFileException::invalidFile) << c.what;
        }
    }
}

// Header word 1 at INT32_MIN: the first-block offset is compared with the
// header size before the block start is taken from it.
TEST_F(BlockFileTest, FirstBlockOffsetAtIntMinIsCorruption) {
    m_blocks.Close();
    // A bare file header of four little-endian words: 0, INT32_MIN, -1 for an empty free list, and
    // 0.
    WriteBytes(m_path, Bytes{0, 0, 0, 0, 0, 0, 0, 0x80, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0});
    ASSERT_TRUE(m_blocks.Open(m_path.c_str(), kReadWrite, nullptr));
    // Open takes the word as it stands; refusing it is left to CheckHeader.
    EXPECT_EQ(m_blocks.GetFirstBlockOffset(), INT32_MIN);
    try {
        m_blocks.CheckHeader();
        ADD_FAILURE() << "accepted";
    } catch (const HDatabaseException& e) {
        EXPECT_EQ(e.GetCause(), HFileException::invalidFile);
    }
}

// Found by the block-file fuzz target: a first-block word near INT32_MIN
// made the header check's block start overflow.
TEST_F(BlockFileTest, FirstBlockWordBelowTheFirstBlockIsCorruption) {
    m_blocks.Allocate(100);
    m_blocks.WriteHeader();
    Bytes good = ReadBytes(m_path);
    // The lowest valid word is 28, whose block starts at 16. 27 misses it by one and would put the
    // block inside the file header.
    for (int32_t value : {INT32_MIN + 1, INT32_MIN, -12, 0, 27}) {
        Bytes bytes = good;
        PutWord(bytes, 4, value);
        WriteBytes(m_path, bytes);
        Reopen();
        try {
            m_blocks.CheckHeader();
            ADD_FAILURE() << value;
        } catch (const HDatabaseException& e) {
            EXPECT_EQ(e.GetCause(), HFileException::invalidFile) << value;
        }
    }
}

}  // namespace
