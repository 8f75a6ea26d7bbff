/*
 * Hands out, takes back and checks variable-size blocks inside one file, with block bytes going
 * through the page cache. Allocate walks the free list and falls back on Extend; Free reads the
 * words on both sides of a block to merge it with its neighbours. m_length, m_firstBlock and
 * m_freeHead are the working copies these steps share, and changes to the last two reach the file
 * only at WriteHeader. The page-cache mode follows the deferral count, the page limit and the open
 * mode, so ApplyCacheMode has to run after a change to one of them.
 */
#include "odb/CBlockFile.h"

#include <climits>
#include <cstring>

#include "VESKTools/HException.h"
#include "VESKTools/HFile.h"
#include "odb/HDatabaseException.h"
#include "odb/internal/CBlockPageCache.h"

// Layout of the header and of the blocks: see CBlockFile.h.

namespace {

// Combines the bytes as unsigned values, so the top byte is never shifted into a sign bit: FF FF
// FF FF gives -1, 10 00 00 00 gives 16.
int32_t DecodeI32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 |
                                static_cast<uint32_t>(p[3]) << 24);
}

void EncodeI32(uint8_t* p, int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

[[noreturn]] void ThrowCorrupt(const char* file, int line) {
    throw HDatabaseException(file, line, HFileException::invalidFile);
}

// A macro, so that the exception carries the file and line of the check that failed rather than
// those of ThrowCorrupt.
#define THROW_CORRUPT() ThrowCorrupt(__FILE__, __LINE__)

}  // namespace

// ---------------------------------------------------------------------------
// CRegionList

CRegionList::~CRegionList() { Clear(); }

void CRegionList::Add(int32_t offset, int32_t length) {
    CRegion* region = new CRegion{offset, length};
    m_list.AddTail(region);
}

void CRegionList::Clear() {
    // GetNext moves pos on before the entry is deleted; RemoveAll then discards the list nodes,
    // whose pointers are dangling by that time.
    for (HPosition pos = m_list.GetHeadPosition(); pos != nullptr;) {
        delete static_cast<CRegion*>(m_list.GetNext(pos));
    }
    m_list.RemoveAll();
}

// ---------------------------------------------------------------------------
// CBlockFile

CBlockFile::CBlockFile(HFile* file, int32_t growthStep)
    : m_file(file),
      m_cache(std::make_unique<CBlockPageCache>(file)),
      m_pageLimit(CBlockPageCache::kDefaultLimit),
      m_growthStep(growthStep) {}

// The HFile must still exist here, because FlushPages asks it whether it is open. A raised
// HException is swallowed, since leaving a destructor with one would end the program.
CBlockFile::~CBlockFile() {
    try {
        FlushPages();
    } catch (const HException&) {
        // The owner did not close; nothing is left to report the error to.
    }
}

void CBlockFile::SetPageLimit(int32_t pages) {
    // Pages changed under the old limit are written before the new limit applies; if that write
    // raises, the old limit stays.
    FlushPages();
    m_pageLimit = pages;
    ApplyCacheMode();
}

void CBlockFile::ApplyCacheMode() {
    // A page limit of 0 switches deferral off even inside BeginDeferredWrites, while the nesting
    // count keeps running.
    bool deferred = m_deferred > 0 && m_pageLimit > 0;
    m_cache->SetLimit(deferred ? m_pageLimit : 0);
    m_cache->SetReadAhead(deferred || (m_file->IsOpen() && (m_mode & HFile::ModeWrite) == 0));
}

void CBlockFile::BeginDeferredWrites() {
    ++m_deferred;
    ApplyCacheMode();
}

void CBlockFile::EndDeferredWrites() {
    // A call without a matching Begin is ignored, so the count cannot go negative.
    if (m_deferred == 0) return;
    // Only the outermost End writes the pages; going from 2 to 1 leaves them pending.
    if (m_deferred == 1) {
        try {
            FlushPages();
        } catch (const HException&) {
            // After a failed write the deferral is over all the same, so the caller must not call
            // End again for this level.
            m_deferred = 0;
            ApplyCacheMode();
            throw;
        }
    }
    --m_deferred;
    ApplyCacheMode();
}

// Ends every nesting level at once. Only pages are forgotten: m_length, m_firstBlock and
// m_freeHead keep the values the failed work gave them, and space gained by Extend stays, since
// SetLength goes straight to the HFile.
void CBlockFile::AbandonDeferredWrites() {
    m_cache->Drop();
    m_deferred = 0;
    ApplyCacheMode();
}

void CBlockFile::FlushPages() {
    // With the file closed there is nowhere to write, so pending pages are discarded instead of
    // raising.
    if (!m_file->IsOpen()) {
        m_cache->Drop();
        return;
    }
    m_cache->Flush(m_length);
}

void CBlockFile::WritePages() { FlushPages(); }

bool CBlockFile::Open(const char* path, uint32_t mode, HFileException* error) {
    // Pages belong to the file opened before; kept, they would answer reads of the new one.
    m_cache->Drop();
    if (!m_file->Open(path, mode, error)) return false;
    m_mode = mode;
    // Needs the open file and the new m_mode, as read-ahead depends on both.
    ApplyCacheMode();
    m_length = m_file->GetLength();
    m_headerChanged = 0;
    m_firstBlock = -1;
    m_freeHead = -1;
    if (m_length == 0) {
        m_flagWord = 0;
        return true;
    }
    // Words 0-2; a short read leaves word 0 as it was and gives 0 for the
    // others (an empty or truncated header is caught by CheckHeader).
    m_file->Seek(0, 0);
    uint8_t header[12] = {};
    int32_t got = 0;
    // Read may deliver fewer bytes than asked, so it is repeated until 12 have arrived or nothing
    // more comes.
    while (got < 12) {
        int32_t n = m_file->Read(header + got, 12 - got);
        if (n <= 0) break;
        got += n;
    }
    if (got >= 4) m_flagWord = static_cast<uint32_t>(DecodeI32(header));
    // The fallback is 0 and not -1, because -1 is the valid value for "none" and would hide a
    // truncated header.
    m_firstBlock = got >= 8 ? DecodeI32(header + 4) : 0;
    m_freeHead = got >= 12 ? DecodeI32(header + 8) : 0;
    return true;
}

void CBlockFile::Close() {
    // Recording and deferral end before the flush, so they are reset even when it raises. The
    // region list belongs to the caller and is only let go.
    m_regions = nullptr;
    m_deferred = 0;
    try {
        FlushPages();
    } catch (const HException&) {
        // The file is closed before the exception travels on, so the caller never has to close a
        // second time.
        m_file->Close();
        ApplyCacheMode();
        throw;
    }
    m_file->Close();
    ApplyCacheMode();
}

// Read access is required as well, since allocating and freeing follow links and tags stored in
// the file.
bool CBlockFile::CanWrite() const {
    return m_file->IsOpen() && (m_mode & HFile::ModeWrite) != 0 && (m_mode & HFile::ModeRead) != 0;
}

int32_t CBlockFile::Seek(int32_t offset, int32_t from) {
    bool bad = false;
    if (from == 0) {
        bad = offset < 0 || offset > m_length;
    } else if (from == 1) {
        int32_t current = m_file->GetPosition();
        // A forward move is compared with the room left instead of being added to the position,
        // which could overflow; the backward sum is done in 64 bits. Landing exactly on m_length
        // is allowed.
        bad = current < 0 || (offset > 0 && offset > m_length - current) ||
              (offset < 0 && static_cast<int64_t>(current) + offset < 0);
    } else if (from == 2) {
        bad = offset > 0 || static_cast<int64_t>(m_length) + offset < 0;
    }
    if (bad) HTHROW(HFileException, HFileException::badSeek);
    FlushPages();
    return m_file->Seek(offset, from);
}

void CBlockFile::CheckOffset(int32_t offset) const {
    if (offset < 0 || offset > m_length) HTHROW(HFileException, HFileException::badSeek);
}

void CBlockFile::ReadAt(int32_t offset, void* out, int32_t n) {
    CheckOffset(offset);
    // CheckOffset has put offset within 0 to m_length, so this subtraction cannot overflow,
    // whereas offset + n could.
    if (n > m_length - offset) HTHROW(HFileException, HFileException::endOfFile);
    m_cache->ReadThrough(offset, out, n, m_length);
}

int32_t CBlockFile::ReadUpTo(int32_t offset, void* out, int32_t n) {
    CheckOffset(offset);
    if (n > m_length - offset) n = m_length - offset;
    if (n <= 0) return 0;
    m_cache->ReadThrough(offset, out, n, m_length);
    return n;
}

void CBlockFile::WriteAt(int32_t offset, const void* data, int32_t n) { PutBytes(offset, data, n); }

void CBlockFile::PutBytes(int32_t offset, const void* data, int32_t n) {
    CheckOffset(offset);
    if (n <= 0) return;
    if (n > m_length - offset) {
        // Earlier changes go out first, so that the direct write lands after them. m_length is not
        // raised by this path.
        FlushPages();
        m_file->WriteAt(offset, data, n);
        return;
    }
    m_cache->Write(offset, data, n, m_length);
}

int32_t CBlockFile::ReadI32At(int32_t offset) {
    CheckOffset(offset);
    // Also covers files shorter than 4 bytes, where m_length - 4 is negative and every valid
    // offset exceeds it.
    if (offset > m_length - 4) return 0;  // a short read counts as 0
    uint8_t raw[4];
    m_cache->Read(offset, raw, 4, m_length);
    return DecodeI32(raw);
}

void CBlockFile::WriteI32At(int32_t offset, int32_t value) { WriteWordsAt(offset, &value, 1); }

void CBlockFile::WriteWordsAt(int32_t offset, const int32_t* words, int32_t count) {
    uint8_t raw[16];
    if (count > 4) count = 4;  // callers write at most the four header words
    for (int32_t i = 0; i < count; ++i) EncodeI32(raw + 4 * i, words[i]);
    PutBytes(offset, raw, 4 * count);
}

void CBlockFile::AddRegion(int32_t offset, int32_t length) {
    if (m_regions != nullptr) m_regions->Add(offset, length);
}

// The sum is 64-bit because a stored link may lie near INT32_MAX. In a file of 64 bytes, links
// from 16 to 48 pass, 48 being the last start with room for an empty block.
bool CBlockFile::IsLink(int32_t link) const {
    return link == -1 ||
           (link >= kHeaderSize && static_cast<int64_t>(link) + kBlockOverhead <= m_length);
}

bool CBlockFile::ReadBlock(int32_t start, BlockInfo* info) {
    if (start < kHeaderSize || static_cast<int64_t>(start) + kBlockOverhead > m_length) return false;
    uint8_t raw[12];
    m_cache->Read(start, raw, 12, m_length);
    info->size = DecodeI32(raw);
    info->previous = DecodeI32(raw + 4);
    info->next = DecodeI32(raw + 8);
    if (info->size < 0 ||
        static_cast<int64_t>(start) + kBlockOverhead + info->size > m_length) {
        return false;
    }
    // The bound above keeps start + 12 + size at or below m_length - 4, so the tag address cannot
    // overflow and the tag is read whole.
    return ReadI32At(start + kDataOffset + info->size) == start;
}

void CBlockFile::CheckHeader() {
    if (m_length == 0) return;
    if (m_length < kHeaderSize) THROW_CORRUPT();
    BlockInfo info;
    // m_firstBlock is a data offset, m_freeHead a block start. The smallest valid first block is
    // therefore 28, for a block at 16.
    if (m_firstBlock != -1) {
        // Compared before the subtraction: a stored offset near INT32_MIN
        // must not wrap around to a plausible block start.
        if (m_firstBlock < kHeaderSize + kDataOffset ||
            !ReadBlock(m_firstBlock - kDataOffset, &info) || info.previous != 0 || info.next != 0) {
            THROW_CORRUPT();
        }
    }
    if (m_freeHead != -1) {
        // The head has no predecessor, so its previous link must be -1; a next link of 0 would
        // mark a used block.
        if (!ReadBlock(m_freeHead, &info) || info.previous != -1 || info.next == 0 ||
            !IsLink(info.next)) {
            THROW_CORRUPT();
        }
    }
}

// The answer can exceed the size once asked of Allocate, which hands out a block whole when the
// remainder is too small to split.
int32_t CBlockFile::GetUsedBlockSize(int32_t dataOffset) {
    BlockInfo info;
    if (dataOffset < kHeaderSize + kDataOffset || !ReadBlock(dataOffset - kDataOffset, &info) ||
        info.previous != 0 || info.next != 0) {
        THROW_CORRUPT();
    }
    return info.size;
}

int32_t CBlockFile::Allocate(int32_t size) {
    if (!CanWrite() || size < 1 || size > kMaxAllocation) return -1;

    // First fit over the free list. A walk longer than the number of blocks
    // the file can hold means the list loops.
    int64_t limit = m_length / kBlockOverhead + 1;
    int32_t start = -1;
    int32_t blockSize = 0;
    for (int32_t p = m_freeHead; p != -1; --limit) {
        BlockInfo info;
        // A zero link means "used", so a block reached through the free list must have neither
        // link at 0; a list of one block has -1 in both.
        if (limit <= 0 || !ReadBlock(p, &info) || info.previous == 0 || info.next == 0 ||
            !IsLink(info.previous) || !IsLink(info.next)) {
            THROW_CORRUPT();
        }
        if (info.size >= size) {
            start = p;
            blockSize = info.size;
            int32_t rest = info.size - size;
            // The remainder has to hold its own 16 bytes of overhead. Asking 20 of a 60-byte block
            // leaves 40: the used block keeps 20 and a free block of 24 follows, 20 + 16 + 24 =
            // 60. A remainder of 31 stays with the caller.
            if (rest >= m_minimumSplit) {
                MarkUsed(p, size);
                // The remainder takes over the old block's place in the list, so no Unlink is
                // needed.
                MakeFree(p + kBlockOverhead + size, rest - kBlockOverhead, info.previous, info.next);
            } else {
                // The caller gets the whole block; its size and tag stay.
                const int32_t links[2] = {0, 0};
                WriteWordsAt(p + 4, links, 2);
                AddRegion(p + 4, 8);
                Unlink(info.previous, info.next);
            }
            break;
        }
        p = info.next;
    }

    if (start == -1) {
        blockSize = Extend(size, &start);
        if (blockSize == 0) return -1;
        // With a step of 4096, an empty file and size 100, Extend gives a block of 4064 at 16. The
        // used part takes 100, and a free block of 3948 starts at 132 and ends at 4096.
        if (blockSize - size < m_minimumSplit) {
            MarkUsed(start, blockSize);
        } else {
            MarkUsed(start, size);
            MakeFree(start + kBlockOverhead + size, blockSize - size - kBlockOverhead, -1, m_freeHead);
        }
    }
    if (m_firstBlock == -1) {
        // The first block ever allocated becomes the one the header names; it is found after a
        // reopen only once WriteHeader has run.
        m_firstBlock = start + kDataOffset;
        m_headerChanged = 1;
    }
    return start + kDataOffset;
}

int32_t CBlockFile::Extend(int32_t size, int32_t* start) {
    if (m_growthStep == 0) return ExtendExact(size, start);
    if (size <= 0) return 0;
    int64_t step = m_growthStep;
    // The largest multiple of the step that fits an int32, 2147479552 for a step of 4096. It is
    // held in 64 bits, so subtracting size and overhead below cannot wrap.
    int64_t ceiling = (INT32_MAX / step) * step;
    if (m_length > ceiling - size - kBlockOverhead) return 0;
    int64_t oldLength = m_length;
    int64_t from = m_length == 0 ? kHeaderSize : m_length;
    // Smallest multiple of the step that is at least from + 16 + size.
    int64_t newLength = ((from + kBlockOverhead + size + step - 1) / step) * step;
    m_file->SetLength(static_cast<int32_t>(newLength));
    // The cache is given the old length, so this call must come before m_length is updated.
    m_cache->Extended(m_length);
    m_length = static_cast<int32_t>(newLength);
    // Recorded from the old length, which for an empty file is 0, so the region then includes the
    // header.
    AddRegion(static_cast<int32_t>(oldLength), static_cast<int32_t>(newLength - oldLength));
    *start = static_cast<int32_t>(from);
    return static_cast<int32_t>(newLength - from - kBlockOverhead);
}

int32_t CBlockFile::ExtendExact(int32_t size, int32_t* start) {
    // kMaxAllocation is INT32_MAX - 16, so this tests whether length, size and overhead together
    // pass INT32_MAX without forming the sum.
    if (size <= 0 || m_length > kMaxAllocation - size) return 0;
    int64_t oldLength = m_length;
    int64_t from = m_length == 0 ? kHeaderSize : m_length;
    int64_t newLength = from + size + kBlockOverhead;
    // Catches the empty file, where the 16 header bytes come on top of what the first test
    // counted.
    if (newLength > INT32_MAX) return 0;
    m_file->SetLength(static_cast<int32_t>(newLength));
    m_cache->Extended(m_length);
    m_length = static_cast<int32_t>(newLength);
    AddRegion(static_cast<int32_t>(oldLength), static_cast<int32_t>(newLength - oldLength));
    *start = static_cast<int32_t>(from);
    return size;
}

// Every word a protected commit changes is recorded as a region, because
// the mirror is brought up to date by copying exactly those bytes: a word
// left out would leave the mirror's blocks or free list disagreeing with
// its header.
void CBlockFile::MarkUsed(int32_t start, int32_t size) {
    const int32_t words[3] = {size, 0, 0};
    WriteWordsAt(start, words, 3);
    AddRegion(start, 12);
    WriteI32At(start + kDataOffset + size, start);
    AddRegion(start + kDataOffset + size, 4);
}

// Writes the block and makes both list neighbours point at it. Passing -1 and m_freeHead puts it
// at the front; passing the links of a block being replaced puts it in that block's place. Since
// next is a copy, the old head is still known after m_freeHead changes.
void CBlockFile::MakeFree(int32_t start, int32_t size, int32_t previous, int32_t next) {
    const int32_t words[3] = {size, previous, next};
    WriteWordsAt(start, words, 3);
    AddRegion(start, 12);
    WriteI32At(start + kDataOffset + size, start);
    AddRegion(start + kDataOffset + size, 4);
    if (previous == -1) {
        m_freeHead = start;
        m_headerChanged = 1;
    } else {
        WriteI32At(previous + 8, start);
        AddRegion(previous + 8, 4);
    }
    if (next != -1) {
        WriteI32At(next + 4, start);
        AddRegion(next + 4, 4);
    }
}

// Joins the two neighbours only. The removed block's own link words stay as they are, so the
// caller has to clear them, absorb the block or cut it off.
void CBlockFile::Unlink(int32_t previous, int32_t next) {
    if (previous == -1) {
        m_freeHead = next;
        m_headerChanged = 1;
    } else {
        WriteI32At(previous + 8, next);
        AddRegion(previous + 8, 4);
    }
    if (next != -1) {
        WriteI32At(next + 4, previous);
        AddRegion(next + 4, 4);
    }
}

void CBlockFile::Free(int32_t dataOffset) {
    if (!CanWrite()) return;
    // Bounds first, so that no offset from a caller or a stored page wraps
    // around when the block start is taken from it.
    if (dataOffset < 1 + kDataOffset || dataOffset - kDataOffset >= m_length) return;
    int32_t p = dataOffset - kDataOffset;
    BlockInfo block;
    if (!ReadBlock(p, &block) || block.previous != 0 || block.next != 0) return;
    int32_t s = block.size;

    // A neighbour at start whose size word is given (and whose block lies
    // inside the file) is free when both links are set (and are links) and
    // its tag matches; exactly one zero link means the file is
    // inconsistent, and Free then changes nothing (answer -1). Both links 0:
    // a used block.
    auto neighbourState = [this](int32_t start, BlockInfo* info) -> int32_t {
        // info->size must be filled in and checked against the file's bounds beforehand, because
        // the tag address is computed from it.
        info->previous = ReadI32At(start + 4);
        info->next = ReadI32At(start + 8);
        if ((info->previous == 0) != (info->next == 0)) return -1;
        if (info->previous == 0) return 0;
        if (ReadI32At(start + kDataOffset + info->size) != start) return 0;
        if (!IsLink(info->previous) || !IsLink(info->next)) return -1;
        return 1;
    };

    // Right neighbour, considered when its header and its whole block lie
    // inside the file.
    int32_t n = p + kBlockOverhead + s;
    BlockInfo right{0, 0, 0};
    bool rightFree = false;
    // False when the block is the last one, as n then equals m_length.
    if (static_cast<int64_t>(n) + kBlockOverhead <= m_length) {
        right.size = ReadI32At(n);
        if (right.size >= 0 && static_cast<int64_t>(n) + kBlockOverhead + right.size <= m_length) {
            int32_t state = neighbourState(n, &right);
            if (state < 0) return;
            rightFree = state > 0;
        }
    }

    // Left neighbour, found through the tag before p.
    int32_t q = ReadI32At(p - 4);
    BlockInfo left{0, 0, 0};
    bool leftFree = false;
    if (q > 0 && static_cast<int64_t>(q) + kBlockOverhead <= p) {
        left.size = ReadI32At(q);
        // The left block must end exactly at p; otherwise the word before p is not a tag that can
        // be relied on, and no merge is tried.
        if (left.size >= 0 && static_cast<int64_t>(q) + kBlockOverhead + left.size == p) {
            int32_t state = neighbourState(q, &left);
            if (state < 0) return;
            leftFree = state > 0;
        }
    }

    if (rightFree && !leftFree) {
        // The merged block starts at p and replaces the right one in the list. With p = 100, s =
        // 20 and 40 bytes on the right, its size is 20 + 16 + 40 = 76 and its tag lands at 188,
        // where the right block's tag was.
        MakeFree(p, s + kBlockOverhead + right.size, right.previous, right.next);
    } else if (rightFree && leftFree) {
        // The left block keeps its place in the list, so the right one must leave it. Only the
        // left size word is rewritten afterwards, so a link Unlink has just changed in the left
        // block survives.
        Unlink(right.previous, right.next);
        // Two blocks disappear, and with them two overheads: 20 + 30 + 40 + 32 = 122.
        int32_t merged = left.size + s + right.size + 2 * kBlockOverhead;
        WriteI32At(q, merged);
        AddRegion(q, 4);
        WriteI32At(q + kDataOffset + merged, q);
        AddRegion(q + kDataOffset + merged, 4);
    } else if (leftFree) {
        // The left block is already in the list and only grows over this one, so no link changes.
        int32_t merged = left.size + s + kBlockOverhead;
        WriteI32At(q, merged);
        AddRegion(q, 4);
        WriteI32At(q + kDataOffset + merged, q);
        AddRegion(q + kDataOffset + merged, 4);
    } else {
        MakeFree(p, s, -1, m_freeHead);
    }
}

void CBlockFile::TrimTrailingFree() {
    if (!CanWrite() || m_length < kHeaderSize + kBlockOverhead) return;
    // The last four bytes are the final block's tag, which gives its start without walking the
    // file.
    int32_t last = ReadI32At(m_length - 4);
    BlockInfo info;
    if (!ReadBlock(last, &info) || static_cast<int64_t>(last) + kBlockOverhead + info.size != m_length ||
        info.previous == 0 || info.next == 0 || !IsLink(info.previous) || !IsLink(info.next)) {
        return;
    }
    // The list must let go of the block while its links are still known. When it was the head, the
    // new head reaches the file only with the next WriteHeader.
    Unlink(info.previous, info.next);
    m_file->SetLength(last);
    // The cache learns of the cut before m_length does, so no page beyond the new end is left to
    // be written. A free block of 3948 at 132 in a 4096-byte file leaves 132 bytes.
    m_cache->Truncate(last);
    m_length = last;
}

// The header words are written straight to the file after the pages, so
// that they reach it last, as they did when every word went out at once: a
// crash before them leaves the header of the last completed commit.
void CBlockFile::WriteFlagWord() {
    // Block changes must be in the file before the flag word that announces the next state.
    FlushPages();
    uint8_t raw[4];
    EncodeI32(raw, static_cast<int32_t>(m_flagWord));
    m_file->WriteAt(0, raw, 4);
    m_file->Flush();
}

void CBlockFile::WriteHeader() {
    FlushPages();
    // With the free list and first block unchanged, only the flag word goes out, and this path
    // does not sync.
    if (m_headerChanged == 0) {
        uint8_t raw[4];
        EncodeI32(raw, static_cast<int32_t>(m_flagWord));
        m_file->WriteAt(0, raw, 4);
        return;
    }
    uint8_t raw[16];
    const int32_t words[4] = {static_cast<int32_t>(m_flagWord), m_firstBlock, m_freeHead, 0};
    for (int32_t i = 0; i < 4; ++i) EncodeI32(raw + 4 * i, words[i]);
    m_file->WriteAt(0, raw, 16);
    m_file->Flush();
    // Cleared only after write and sync have succeeded, so a call that raised leaves the words
    // marked for the next attempt.
    m_headerChanged = 0;
    AddRegion(4, 12);
}
