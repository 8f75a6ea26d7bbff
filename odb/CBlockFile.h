#ifndef ODB_CBLOCKFILE_H_
#define ODB_CBLOCKFILE_H_

// CBlockFile: one file managed as a heap of variable-size blocks (records
// and index pages of the block-file database). It does not own its HFile;
// the database does. Layout (all fields little-endian 32-bit):
//
//   header, offset 0, 16 bytes:
//     0  flag word: byte 0 and 1 are 0; byte 2 = 1 while a protected commit
//        writes the file; byte 3 = 1 while the mirror is brought up to date
//     4  int32 first-block data offset (the index header), -1 while none
//     8  int32 free-list head (block start of a free block), -1 when empty
//    12  int32 0 (reserved)
//   blocks from offset 16, tiling the file to its end, block start p, size s:
//     p+0     int32 s
//     p+4     int32 previous free block (-1 = list head); 0 in a used block
//     p+8     int32 next free block (-1 = list tail); 0 in a used block
//     p+12    s bytes of data (the caller's data offset is p + 12)
//     p+12+s  int32 p (boundary tag: finds the left neighbour)
//
// Every offset, size and link read from the file is checked against the
// file's length before it is used; a block that is not where its neighbours
// say it is, or a free list that loops or leaves the file, raises
// HDatabaseException invalidFile (6).

#include <cstdint>

#include "VESKTools/HPtrList.h"

class HFile;
class HFileException;

// A changed byte range of the file: {offset, length}.
struct CRegion {
    int32_t offset;
    int32_t length;
};

// The regions changed during a protected commit, in the order recorded; the
// same region may appear more than once. Owns its entries.
class CRegionList {
public:
    CRegionList() = default;
    CRegionList(const CRegionList&) = delete;
    CRegionList& operator=(const CRegionList&) = delete;
    ~CRegionList();

    void Add(int32_t offset, int32_t length);
    void Clear();
    int32_t GetCount() const { return m_list.GetCount(); }
    // Entries are CRegion*.
    const HPtrList& GetList() const { return m_list; }

private:
    HPtrList m_list;
};

class CBlockFile {
public:
    static constexpr int32_t kHeaderSize = 16;
    // Size word, two link words and the boundary tag around every block.
    static constexpr int32_t kBlockOverhead = 16;
    // Data offset minus block start.
    static constexpr int32_t kDataOffset = 12;
    static constexpr int32_t kMinimumSplit = 32;
    // Largest block size: 2^31 - 17, so that a block with its overhead
    // still has an int32 end.
    static constexpr int32_t kMaxAllocation = 2147483631;
    // Flag word bits.
    static constexpr uint32_t kFlagProtectedCommit = 0x00010000;  // byte 2
    static constexpr uint32_t kFlagMirrorUpdate = 0x01000000;     // byte 3

    // file: not owned. growthStep: the file grows in multiples of it (0 =
    // exactly as needed).
    CBlockFile(HFile* file, int32_t growthStep);
    CBlockFile(const CBlockFile&) = delete;
    CBlockFile& operator=(const CBlockFile&) = delete;

    // HFile::Open, then reads header words 0-2 (an empty file has the empty
    // header). Nothing is validated here; see CheckHeader.
    bool Open(const char* path, uint32_t mode, HFileException* error);
    void Close();
    // Data offset of a new used block of at least size bytes; -1 for a size
    // outside 1 ... kMaxAllocation, a file not open for writing, or a file
    // that cannot grow.
    int32_t Allocate(int32_t size);
    // Returns a block to the free list, merged with free neighbours. A bad
    // offset, a block that is not used or an inconsistent neighbour leaves
    // the file unchanged.
    void Free(int32_t dataOffset);
    // Seek limited to the file's bounds; HFileException badSeek (9) outside.
    int32_t Seek(int32_t offset, int32_t from);
    // Writes header word 0 and syncs the file (never recorded as a region).
    void WriteFlagWord();
    // Writes word 0, and words 1-3 when they changed (then syncs and records
    // region (4, 12)).
    void WriteHeader();
    void SetRegionList(CRegionList* list) { m_regions = list; }
    void AddRegion(int32_t offset, int32_t length);

    // Internal steps of Allocate and Free.
    // Appends space; the block size (0 when the file cannot grow) and the
    // new block's start in *start.
    int32_t Extend(int32_t size, int32_t* start);
    int32_t ExtendExact(int32_t size, int32_t* start);
    void MarkUsed(int32_t start, int32_t size);
    void MakeFree(int32_t start, int32_t size, int32_t previous, int32_t next);
    void Unlink(int32_t previous, int32_t next);

    // Drops a free block at the end of the file (unlinked, the file cut
    // back to its start), so that a freshly written file does not keep the
    // unused rest of its last growth step. Nothing when the last block is
    // used.
    void TrimTrailingFree();

    // --- Checks of stored data (raise HDatabaseException 6) ---
    // The first-block offset and the free-list head point at blocks of the
    // right kind inside the file.
    void CheckHeader();
    // The size of the used block whose data starts at dataOffset: the block
    // lies inside the file, its tag matches and both links are 0.
    int32_t GetUsedBlockSize(int32_t dataOffset);

    uint32_t GetFlagWord() const { return m_flagWord; }
    void SetFlagWord(uint32_t flagWord) { m_flagWord = flagWord; }
    int32_t GetFirstBlockOffset() const { return m_firstBlock; }
    int32_t GetFreeListHead() const { return m_freeHead; }
    int32_t GetLength() const { return m_length; }
    int32_t GetGrowthStep() const { return m_growthStep; }
    uint32_t GetMode() const { return m_mode; }
    bool IsHeaderChanged() const { return m_headerChanged != 0; }
    HFile* GetFile() const { return m_file; }

private:
    struct BlockInfo {
        int32_t size;
        int32_t previous;
        int32_t next;
    };

    bool CanWrite() const;
    int32_t ReadI32At(int32_t offset);
    void WriteI32At(int32_t offset, int32_t value);
    void WriteWordsAt(int32_t offset, const int32_t* words, int32_t count);
    // Reads size and links of the block at start when it lies inside the
    // file with a matching tag; false otherwise.
    bool ReadBlock(int32_t start, BlockInfo* info);
    // A free-list link: -1 or a position where a block can start.
    bool IsLink(int32_t link) const;

    HFile* m_file;
    int32_t m_minimumSplit = kMinimumSplit;
    CRegionList* m_regions = nullptr;
    uint32_t m_flagWord = 0;
    uint32_t m_mode = 0;
    int32_t m_firstBlock = -1;
    int32_t m_freeHead = -1;
    int32_t m_length = 0;
    int32_t m_growthStep;
    int32_t m_headerChanged = 0;
};

#endif  // ODB_CBLOCKFILE_H_
