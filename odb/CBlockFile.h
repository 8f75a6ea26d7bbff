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
//
// Between BeginDeferredWrites and EndDeferredWrites (a commit, a
// compaction) reads and writes inside the file go through a cache of 4 KiB
// pages. The changed pages reach the file, sorted and merged, before the
// header words at WriteHeader and WriteFlagWord (the points where the file
// is synced or its commit ends), at WritePages, at Seek, at Close and at the
// end, so that the file passes through the same synced states as with every
// word written at once; a failed write raises where the pages are written.
// Outside them every write goes to the file at once.

#include <cstdint>
#include <memory>

#include "VESKTools/HPtrList.h"

class CBlockPageCache;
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
    // Changed pages of a file its owner did not close are written, errors
    // ignored.
    ~CBlockFile();

    // HFile::Open, then reads header words 0-2 (an empty file has the empty
    // header). Nothing is validated here; see CheckHeader.
    bool Open(const char* path, uint32_t mode, HFileException* error);
    // Writes the changed pages, then closes the file (also when the write
    // raises).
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
    // Hands the file to the caller for reads and writes through the HFile:
    // the changed pages are written and no page is kept.
    int32_t Seek(int32_t offset, int32_t from);
    // Positioned access through the pages, the file position left alone.
    // An offset outside 0 ... length raises badSeek (9). ReadAt raises
    // endOfFile (14) when fewer than n bytes lie before the end; ReadUpTo
    // reads what there is of them and answers the count.
    void ReadAt(int32_t offset, void* out, int32_t n);
    int32_t ReadUpTo(int32_t offset, void* out, int32_t n);
    void WriteAt(int32_t offset, const void* data, int32_t n);
    // badSeek (9) unless 0 <= offset <= length.
    void CheckOffset(int32_t offset) const;
    // Writes the changed pages without a sync.
    void WritePages();
    // Holds writes in pages until the next sync point (calls nest).
    void BeginDeferredWrites();
    // Writes the changed pages; writes go to the file at once again.
    void EndDeferredWrites();
    // After a failure inside the deferred writes: the changed pages are
    // forgotten, so nothing more of the failed work reaches the file.
    void AbandonDeferredWrites();
    // Most pages held while writes are deferred (0: every read and write
    // goes to the file at once, as tests compare against). Kept across
    // opens.
    void SetPageLimit(int32_t pages);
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
    // A write inside the known length goes to the pages; one reaching past
    // it (only the header of a file that has no block yet) goes to the file
    // after the pages.
    void PutBytes(int32_t offset, const void* data, int32_t n);
    void FlushPages();
    // Page limit and read-ahead for the current state: pages only while
    // writes are deferred; read-ahead then, or when the file is read-only
    // (no one else writes it under the shared lock).
    void ApplyCacheMode();
    // A free-list link: -1 or a position where a block can start.
    bool IsLink(int32_t link) const;

    HFile* m_file;
    std::unique_ptr<CBlockPageCache> m_cache;
    int32_t m_pageLimit;
    int32_t m_deferred = 0;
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
