#include "odb/HOdbDatabase.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "VESKTools/HException.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HPool.h"
#include "odb/HChangeCount.h"
#include "odb/HDatabaseBuffer.h"
#include "odb/HPersist.h"
#include "odb/HTarget.h"

// Record layout: see HOdbDatabase.h; block and index layout: CBlockFile.h
// and CIDTree.h.

namespace {

// Fixed part of a record: capacity, object ID, class name length.
constexpr int32_t kRecordHeader = 12;
// Spare bytes of a record's block up to which the tag is read together
// with the record.
constexpr int32_t kTagReadSlack = 4096;
// Bytes read at once for a record (the size of the last one read, within
// this limit), so that a record usually comes in one read.
constexpr int32_t kReadGuessLimit = 65536;

int32_t DecodeI32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 |
                                static_cast<uint32_t>(p[3]) << 24);
}

void EncodeU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Reads the first word of a file opened for reading.
uint32_t ReadWord0(HFile& file) {
    file.Seek(0, 0);
    return file.ReadDWord();
}

void WriteWord0(HFile& file, uint32_t word) {
    uint8_t raw[4];
    EncodeU32(raw, word);
    file.Seek(0, 0);
    file.Write(raw, 4);
    file.Flush();
}

}  // namespace

int32_t HOdbDatabase::ReadRecord(int32_t offset, std::vector<uint8_t>& out) {
    // A record offset past the end is a bad seek (9). A record whose
    // capacity word or slot runs past the end of the file is a short read
    // (14). Otherwise the record must be the data of a used block: size,
    // two zero links, then the record, whose capacity lies between its
    // header and both the block size and the record limit, then the
    // block's tag (6 when it is not).
    m_blockFile.CheckOffset(offset);
    int32_t start = offset - CBlockFile::kDataOffset;
    int64_t length = m_blockFile.GetLength();
    if (start < CBlockFile::kHeaderSize) HTHROW(HDatabaseException, HFileException::invalidFile);
    if (offset + int64_t{4} > length) HTHROW(HFileException, HFileException::endOfFile);
    // One read from the block start: its head, the record and the tag when
    // the block is no bigger than the last one read; the rest otherwise.
    int32_t got = std::max(m_readGuess, CBlockFile::kBlockOverhead);
    out.resize(static_cast<size_t>(got));
    got = m_blockFile.ReadUpTo(start, out.data(), got);
    int32_t capacity = DecodeI32(out.data() + CBlockFile::kDataOffset);
    if (capacity < kRecordHeader) HTHROW(HDatabaseException, HFileException::invalidFile);
    if (offset + int64_t{capacity} > length) HTHROW(HFileException, HFileException::endOfFile);
    int32_t size = DecodeI32(out.data());
    if (size < 0 || start + int64_t{CBlockFile::kBlockOverhead} + size > length ||
        DecodeI32(out.data() + 4) != 0 || DecodeI32(out.data() + 8) != 0 || capacity > size ||
        capacity > HPersist::kMaxSize) {
        HTHROW(HDatabaseException, HFileException::invalidFile);
    }
    // The slot and the tag in one piece when the block has little spare room.
    bool withTag = size - capacity <= kTagReadSlack;
    int32_t need = CBlockFile::kDataOffset + (withTag ? size + 4 : capacity);
    if (need > got) {
        out.resize(static_cast<size_t>(need));
        m_blockFile.ReadAt(start + got, out.data() + got, need - got);
    }
    m_readGuess = std::min(need, kReadGuessLimit);
    int32_t tag = 0;
    if (withTag) {
        tag = DecodeI32(out.data() + CBlockFile::kDataOffset + size);
    } else {
        uint8_t tagRaw[4];
        m_blockFile.ReadAt(offset + size, tagRaw, 4);
        tag = DecodeI32(tagRaw);
    }
    if (tag != start) HTHROW(HDatabaseException, HFileException::invalidFile);
    out.erase(out.begin(), out.begin() + CBlockFile::kDataOffset);
    out.resize(static_cast<size_t>(capacity));
    return capacity;
}

HOdbDatabase::HOdbDatabase(int32_t growthStep, int32_t pageSize)
    : m_blockFile(&m_file, growthStep), m_index(&m_blockFile, pageSize) {}

HOdbDatabase::~HOdbDatabase() {
    if (IsOpen()) Close(nullptr);
    m_regions.Clear();
}

HString HOdbDatabase::GetMirrorPath(const char* path) {
    HString mirror(path);
    mirror += ".mrr";
    return mirror;
}

int32_t HOdbDatabase::FileExists(const char* path) { return HFileExists(path) ? 1 : 0; }

void HOdbDatabase::Abandon() {
    SetMode(kClosed);
    ClearObjects();
    m_blockFile.SetRegionList(nullptr);
    m_regions.Clear();
    if (m_file.IsOpen()) {
        try {
            m_blockFile.Close();
        } catch (const HException&) {
            // The descriptor is released even when close reports an error.
        }
    }
}

// ---------------------------------------------------------------------------
// Open, create, close

int32_t HOdbDatabase::Open(const char* path, int32_t mode, HFileException* error,
                           int32_t /*option*/, HDatabase* /*parent*/) {
    if (IsOpen() || path == nullptr || !HFileExists(path)) return 0;
    if (!m_blockFile.Open(path, GetFileMode(mode), error)) return 0;
    try {
        // Byte 2 set: a protected commit was interrupted; the file may hold
        // half of it.
        if ((m_blockFile.GetFlagWord() & CBlockFile::kFlagProtectedCommit) == 0) {
            m_blockFile.CheckHeader();
            SetMode(mode);
            HTarget* root = LoadRoot();
            if (root != nullptr) {
                SetRoot(root);
                return 1;
            }
        }
    } catch (const HException&) {
        // A damaged header, index page or root record fails the open.
    }
    Abandon();
    if (error != nullptr) error->SetCause(HFileException::invalidFile);
    return 0;
}

int32_t HOdbDatabase::Create(const char* path, int32_t mode, HFileException* error) {
    if (IsOpen() || mode < kReadWrite || path == nullptr || HFileExists(path)) return 0;
    if (!m_blockFile.Open(path, kFileModeCreate, error)) return 0;
    SetMode(mode);
    bool made = false;
    try {
        if (m_blockFile.Allocate(CIDTree::GetHeaderSize()) != -1) {
            CreateRoot();
            made = GetRoot() != nullptr;
        }
    } catch (const HException&) {
        made = false;
    }
    if (made) {
        // A failed commit shows in the reopen below (no root: cause 6).
        Commit(1);
        Close(nullptr);
        for (int32_t attempt = 0; attempt < kOpenAttempts; ++attempt) {
            HDatabaseException reopenError(0);
            if (Open(path, mode, &reopenError)) return 1;
            if (reopenError.GetCause() != HFileException::sharingViolation) break;
            HSleepMilliseconds(kOpenWaitMs);
        }
    }
    Abandon();
    HRemoveFile(path);
    if (error != nullptr) error->SetCause(HFileException::genericException);
    return 0;
}

int32_t HOdbDatabase::Close(HFileException* /*error*/) {
    if (!IsOpen()) return 0;
    Abandon();
    return 1;
}

void HOdbDatabase::Reopen() {
    if (!IsOpen()) return;
    HString path = m_file.GetFilePath();
    int32_t mode = GetMode();
    Close(nullptr);
    for (int32_t attempt = 0; attempt < kOpenAttempts; ++attempt) {
        HDatabaseException error(0);
        if (Open(path, mode, &error)) return;
        if (error.GetCause() != HFileException::sharingViolation) return;
        HSleepMilliseconds(kOpenWaitMs);
    }
}

// ---------------------------------------------------------------------------
// Commit

int32_t HOdbDatabase::Commit(int32_t flag) {
    if (!IsOpen() || GetMode() == kReadOnly) return 0;
    // An object over the size limit raises here, before anything is
    // written, with the database open and its changes kept.
    PrepareCommit();
    m_protected = flag;
    try {
        Write();
    } catch (const HFileException& e) {
        m_protected = 0;
        int32_t cause = e.GetCause();
        Close(nullptr);
        if (cause == HFileException::badSeek) throw;
        return 0;
    } catch (const HException&) {
        m_protected = 0;
        Close(nullptr);
        return 0;
    }
    m_protected = 0;
    return 1;
}

// Order of a protected commit, each flag write synced:
//   flag byte 2 = 1; records, index, frees and header; sync; byte 2 = 0 (and
//   byte 3 = 1 when a mirror in step exists); mirror byte 2 = 1; regions
//   copied; mirror synced; mirror byte 2 = 0; byte 3 = 0.
// A crash leaves byte 2 set (the file refuses to open; the mirror holds the
// last completed commit), or the file complete with the mirror either
// complete, marked stale (its byte 2), or as of the commit before.
void HOdbDatabase::Write() {
    if (!IsOpen() || !HasChanges()) return;
    // The commit's writes are held in pages between its sync points; those
    // of a commit that fails are dropped, so nothing after the failure
    // reaches the file.
    m_blockFile.BeginDeferredWrites();
    try {
        WriteChanges();
    } catch (...) {
        m_blockFile.AbandonDeferredWrites();
        throw;
    }
    m_blockFile.EndDeferredWrites();
}

void HOdbDatabase::WriteChanges() {
    bool guarded = m_protected != 0;
    if (guarded) {
        m_blockFile.SetFlagWord(m_blockFile.GetFlagWord() | CBlockFile::kFlagProtectedCommit);
        m_blockFile.WriteFlagWord();
        m_regions.Clear();
        m_blockFile.SetRegionList(&m_regions);
    }

    HPtrList& modified = GetModifiedObjects();
    for (HPosition pos = modified.GetHeadPosition(); pos != nullptr;) {
        WriteObject(static_cast<HPersist*>(modified.GetNext(pos)));
    }
    modified.RemoveAll();
    // Without the guard, the records reach the file before the index that
    // points at them: a crash in between leaves the last index whole.
    if (!guarded) m_blockFile.WritePages();

    if (m_index.IsDirty()) m_index.Flush(m_blockFile.GetFirstBlockOffset());
    HDWordArray& removed = GetRemovedEntries();
    for (int32_t i = 0; i < removed.GetSize(); ++i) {
        m_blockFile.Free(static_cast<int32_t>(removed[i]));
    }
    removed.SetSize(0);
    m_blockFile.WriteHeader();
    if (!guarded) return;

    // The records and the index must be on disk before the mark that
    // guards them goes away.
    m_file.Flush();
    m_blockFile.SetFlagWord(m_blockFile.GetFlagWord() & ~CBlockFile::kFlagProtectedCommit);
    m_blockFile.SetRegionList(nullptr);
    if (m_regions.GetCount() == 0) {
        m_blockFile.WriteFlagWord();
        return;
    }
    HFile mirror;
    if (!mirror.Open(GetMirrorPath(m_file.GetFilePath()), kFileModeReadWrite, nullptr)) {
        m_blockFile.WriteFlagWord();
        m_regions.Clear();
        return;
    }
    uint32_t mirrorWord = ReadWord0(mirror);
    if ((mirrorWord & CBlockFile::kFlagProtectedCommit) != 0) {
        // An earlier copy was interrupted: the mirror is stale and stays
        // untouched until a compaction replaces it.
        m_blockFile.WriteFlagWord();
        m_regions.Clear();
        mirror.Close();
        return;
    }
    m_blockFile.SetFlagWord(m_blockFile.GetFlagWord() | CBlockFile::kFlagMirrorUpdate);
    m_blockFile.WriteFlagWord();
    WriteWord0(mirror, mirrorWord | CBlockFile::kFlagProtectedCommit);
    CopyRegions(mirror);
    mirror.Flush();
    WriteWord0(mirror, mirrorWord & ~CBlockFile::kFlagProtectedCommit);
    mirror.Close();
    m_blockFile.SetFlagWord(m_blockFile.GetFlagWord() & ~CBlockFile::kFlagMirrorUpdate);
    m_blockFile.WriteFlagWord();
    m_regions.Clear();
}

void HOdbDatabase::CopyRegions(HFile& mirror) {
    // Every region is read from the file as it is now, so the order of the
    // copies does not matter: overlapping and adjacent regions are merged
    // and each byte is copied once.
    std::vector<CRegion> regions;
    regions.reserve(static_cast<size_t>(m_regions.GetCount()));
    const HPtrList& list = m_regions.GetList();
    for (HPosition pos = list.GetHeadPosition(); pos != nullptr;) {
        const CRegion* region = static_cast<const CRegion*>(list.GetNext(pos));
        if (region->length > 0) regions.push_back(*region);
    }
    std::sort(regions.begin(), regions.end(),
              [](const CRegion& a, const CRegion& b) { return a.offset < b.offset; });
    std::vector<uint8_t> buffer;
    size_t i = 0;
    while (i < regions.size()) {
        int64_t start = regions[i].offset;
        int64_t end = start + regions[i].length;
        for (++i; i < regions.size() && regions[i].offset <= end; ++i) {
            end = std::max(end, static_cast<int64_t>(regions[i].offset) + regions[i].length);
        }
        int32_t length = static_cast<int32_t>(end - start);
        buffer.resize(static_cast<size_t>(length));
        m_blockFile.ReadAt(static_cast<int32_t>(start), buffer.data(), length);
        mirror.Seek(static_cast<int32_t>(start), 0);
        mirror.Write(buffer.data(), length);
    }
}

void HOdbDatabase::WriteObject(HPersist* object) {
    // The old block is freed only after the new records and the index are
    // written.
    if (object->GetPosition() > 0) GetRemovedEntries().Add(static_cast<uint32_t>(object->GetPosition()));
    int32_t capacity = object->GetCapacity();
    int32_t offset = m_blockFile.Allocate(capacity);
    if (offset == -1) HTHROW(HFileException, HFileException::genericException);
    object->SetPosition(offset);
    m_index.SetPosition(object->GetOID(), offset);
    // The record's used part: header, class name and the object's data.
    EncodeRecord(object);
    m_blockFile.WriteAt(offset, GetBuffer().GetData(), GetBuffer().GetUsed());
    object->ClearModified();
    object->SetListPosition(nullptr);
    if (m_protected) m_regions.Add(offset, capacity);
}

// ---------------------------------------------------------------------------
// Objects

HPersist* HOdbDatabase::Load(uint32_t oid, int32_t* loaded) {
    if (!IsOpen()) return nullptr;
    HPersist* cached = nullptr;
    int32_t offset = m_index.Find(oid, &cached);
    if (cached != nullptr) {
        if (loaded != nullptr) *loaded = 0;
        return cached;
    }
    if (offset <= 0) return nullptr;
    std::vector<uint8_t> record;
    int32_t capacity = ReadRecord(offset, record);
    if (static_cast<uint32_t>(DecodeI32(record.data() + 4)) != oid) return nullptr;
    int32_t nameLength = DecodeI32(record.data() + 8);
    if (nameLength < 0 || nameLength > capacity - kRecordHeader) {
        HTHROW(HDatabaseException, HFileException::invalidFile);
    }
    int32_t storedCapacity = 0;
    HPersist* object = DecodeRecord(oid, record.data(), capacity, true, &storedCapacity);
    if (object == nullptr) return nullptr;
    m_index.SetObject(oid, object);
    object->SetOID(oid);
    object->SetPosition(offset);
    object->SetCapacity(capacity);
    object->AddRef();
    if (loaded != nullptr) *loaded = 1;
    return object;
}

HTarget* HOdbDatabase::LoadRoot() {
    int32_t header = m_blockFile.GetFirstBlockOffset();
    if (header < 1) return nullptr;
    if (m_blockFile.GetUsedBlockSize(header) < CIDTree::GetHeaderSize()) {
        HTHROW(HDatabaseException, HFileException::invalidFile);
    }
    m_index.Load(header);
    HPersist* root = Load(1, nullptr);
    return root == nullptr ? nullptr : static_cast<HTarget*>(root->QueryType(HTYPE_TARGET));
}

int32_t HOdbDatabase::ContainsOID(uint32_t oid) {
    return IsOpen() && m_index.Find(oid, nullptr) > 0 ? 1 : 0;
}

int32_t HOdbDatabase::AssignOID(HPersist* object) {
    if (!IsOpen() || object == nullptr || object->GetOID() != 0) return 0;
    uint32_t oid = m_index.Insert(object, 0);
    TakeOffNewList(object);
    object->SetOID(oid);
    return 1;
}

int32_t HOdbDatabase::RemoveByOID(uint32_t oid) {
    if (!IsOpen()) return 0;
    HPersist* cached = m_index.GetObject(oid);
    if (!m_index.Remove(oid)) return 0;
    ForgetOIDBounds(oid);
    odb_changes::Note(this, oid);
    if (cached != nullptr) {
        // Left in memory it would be reachable by no one, or still be on the
        // modified list of the next commit.
        TakeOffModifiedList(cached);
        m_index.ReleaseObject(cached);
    }
    return 1;
}

int32_t HOdbDatabase::Remove(HPersist* object) {
    if (!IsOpen() || object == nullptr || object->GetDatabase() != this) return 0;
    int32_t position = object->GetPosition();
    uint32_t oid = object->GetOID();
    bool cached = m_index.GetObject(oid) == object;
    if (!RemoveByOID(oid)) return 0;
    if (!cached) {
        TakeOffModifiedList(object);
        delete object;
    }
    if (position > 0) GetRemovedEntries().Add(static_cast<uint32_t>(position));
    return 1;
}

int32_t HOdbDatabase::Unload(HPersist* object) {
    if (!IsOpen() || object == nullptr || object->GetDatabase() != this || object->IsModified()) {
        return 0;
    }
    uint32_t oid = object->GetOID();
    // Another object cached under the ID is not this one to delete.
    if (m_index.GetObject(oid) != object || !m_index.SetObject(oid, nullptr)) return 0;
    delete object;
    return 1;
}

void HOdbDatabase::UnloadAll() { m_index.Clear(); }

uint32_t HOdbDatabase::GetLastOID() { return IsOpen() ? m_index.GetLastID() : 0; }

int32_t HOdbDatabase::HasChanges() { return HDatabase::HasChanges() || m_index.IsDirty() ? 1 : 0; }

// ---------------------------------------------------------------------------
// Compaction

int32_t HOdbDatabase::CompactTo(const char* target, int32_t verify) {
    if (!IsOpen() || target == nullptr || HFileExists(target)) return 0;
    errno = 0;
    HOdbDatabase copy(kLargeGrowthStep, kPageSize);
    if (!copy.m_blockFile.Open(target, kFileModeCompactTarget, nullptr)) return 0;
    copy.SetMode(3);
    // The copy is written in pages until its header goes out; it is not
    // the database until renamed, so a failure just removes it.
    copy.m_blockFile.BeginDeferredWrites();
    bool ok = copy.m_blockFile.Allocate(CIDTree::GetHeaderSize()) != -1;
    std::vector<uint8_t> buffer;
    uint32_t lastID = m_index.GetLastID();
    for (uint64_t id = 1; ok && id <= lastID; ++id) {
        uint32_t oid = static_cast<uint32_t>(id);
        int32_t offset = m_index.Find(oid, nullptr);
        // An entry without record (-1: removed; 0: never written) has
        // nothing to copy.
        if (offset <= 0) continue;
        if (verify && Load(oid, nullptr) == nullptr) continue;
        if (!copy.m_index.InsertWithID(oid)) {
            ok = false;
            break;
        }
        int32_t capacity = ReadRecord(offset, buffer);
        int32_t newOffset = copy.m_blockFile.Allocate(capacity);
        if (newOffset == -1) HTHROW(HFileException, HFileException::genericException);
        if (!copy.m_index.SetPosition(oid, newOffset)) {
            ok = false;
            break;
        }
        copy.m_blockFile.WriteAt(newOffset, buffer.data(), capacity);
    }
    if (ok) {
        // Removed IDs at the end must not come back as new objects.
        copy.m_index.SetLastID(lastID);
        if (copy.m_index.IsDirty()) copy.m_index.Flush(copy.m_blockFile.GetFirstBlockOffset());
        // The copy grows in large steps; the unused rest of the last one is
        // not kept, so that compacting never makes a file bigger.
        copy.m_blockFile.TrimTrailingFree();
        copy.m_blockFile.WriteHeader();
        copy.m_file.Flush();
        copy.Close(nullptr);
        return 1;
    }
    copy.Close(nullptr);
    HRemoveFile(target);
    return 0;
}

int32_t HOdbDatabase::Compact(const char* path) {
    uint32_t owner = 0;
    uint32_t group = 0;
    if (path == nullptr || !HGetFileOwner(path, &owner, &group)) return 0;
    if (!Open(path, kReadOnly, nullptr)) return 0;
    HString copy(path);
    copy += ".dup";
    HRemoveFile(copy);
    if (!CompactTo(copy, 0)) {
        Close(nullptr);
        return 0;
    }
    HString mirror = GetMirrorPath(path);
    HString mirrorCopy = mirror;
    mirrorCopy += ".dup";
    bool hasMirror = HFileExists(mirror);
    if (hasMirror) {
        if (!HCopyFile(copy, mirrorCopy, false) || !HSyncFile(mirrorCopy)) {
            HRemoveFile(copy);
            HRemoveFile(mirrorCopy);
            Close(nullptr);
            return 0;
        }
        // The old mirror is marked stale instead of removed: from here until
        // its replacement it no longer matches the file.
        HFile old;
        bool marked = false;
        if (old.Open(mirror, kFileModeReadWrite, nullptr)) {
            try {
                WriteWord0(old, ReadWord0(old) | CBlockFile::kFlagProtectedCommit);
                marked = true;
            } catch (const HException&) {
                marked = false;
            }
        }
        if (!marked) {
            HRemoveFile(copy);
            HRemoveFile(mirrorCopy);
            Close(nullptr);
            return 0;
        }
    }
    if (!HFileExists(copy)) {
        Close(nullptr);
        return 0;
    }
    // The synced copy replaces the file in one rename, while this open still
    // holds the old file's lock; the database file never goes missing.
    HSetFileOwner(copy, owner, group);
    if (!HRenameFile(copy, path, true)) {
        HRemoveFile(copy);
        HRemoveFile(mirrorCopy);
        Close(nullptr);
        return 0;
    }
    HSyncParentDirectory(path);
    Close(nullptr);
    if (hasMirror) {
        HSetFileOwner(mirrorCopy, owner, group);
        if (HRenameFile(mirrorCopy, mirror, false)) {
            HSyncParentDirectory(mirror);
        } else {
            HRemoveFile(mirrorCopy);
        }
    }
    return 1;
}
