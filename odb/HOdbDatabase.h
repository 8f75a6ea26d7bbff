#ifndef ODB_HODBDATABASE_H_
#define ODB_HODBDATABASE_H_

// HOdbDatabase: the block-file back end of HDatabase. The whole database is
// one CBlockFile: the first block holds the object-ID index header, every
// stored object is a record at the start of a block of at least its
// capacity:
//
//   int32 capacity, uint32 object ID, int32 n + n bytes of class name,
//   the object's data; the rest of the block is unspecified
//
// An object's back-end position is its record's data offset (0 = not
// written yet). Records are never rewritten in place: a commit writes each
// changed object into a fresh block and frees the old blocks only after the
// new records and the index are written.
//
// Side files: "<path>.mrr", the mirror, a byte copy of the database that a
// protected commit keeps in step by copying every region it changed (never
// created here; kept when it exists, rebuilt by Compact), and "<path>.dup",
// the compaction copy. A read-write open holds an exclusive lock on the
// file until close, a read-only open a shared one. Single-threaded.

#include <cstdint>
#include <vector>

#include "VESKTools/HFile.h"
#include "VESKTools/HString.h"
#include "odb/CBlockFile.h"
#include "odb/CIDTree.h"
#include "odb/HDatabase.h"
#include "odb/HDatabaseException.h"

class HOdbDatabase : public HDatabase {
public:
    // HFile mode bits of the opens.
    static constexpr uint32_t kFileModeReadOnly = 0x8021;   // read, shared lock
    static constexpr uint32_t kFileModeReadWrite = 0x8013;  // read/write, exclusive, must exist
    static constexpr uint32_t kFileModeCreate = 0x29013;    // new file that must not exist
    static constexpr uint32_t kFileModeCompactTarget = 0x9013;  // created or truncated
    // Growth steps: login-session files, compaction targets and conversion.
    static constexpr int32_t kSessionGrowthStep = 4096;
    static constexpr int32_t kLargeGrowthStep = 524288;
    static constexpr int32_t kPageSize = 4096;
    // Opens retried on a foreign lock: 100 attempts 100 ms apart.
    static constexpr int32_t kOpenAttempts = 100;
    static constexpr int32_t kOpenWaitMs = 100;

    HOdbDatabase(int32_t growthStep = kSessionGrowthStep, int32_t pageSize = kPageSize);
    // Closes the database when open (writing nothing).
    ~HOdbDatabase() override;

    // Refuses a file left by an interrupted protected commit, a damaged
    // header or index, or one without root, with cause 6; cause 11 when
    // another process holds the lock. Does not retry.
    int32_t Open(const char* path, int32_t mode, HFileException* error = nullptr,
                 int32_t option = 0, HDatabase* parent = nullptr) override;
    // A new file with the index header block and the root; reopened up to
    // 100 times on cause 11. A failure removes the new file (cause 1).
    int32_t Create(const char* path, int32_t mode, HFileException* error = nullptr) override;
    int32_t Close(HFileException* error = nullptr) override;
    int32_t FileExists(const char* path) override;
    // flag 1: protected commit (flag word and mirror). A write failure
    // closes the database and answers 0; badSeek (9) is passed on after the
    // close.
    int32_t Commit(int32_t flag) override;
    void Reopen() override;
    // Open and a record has been written for oid.
    int32_t ContainsOID(uint32_t oid) override;
    // Null for an ID without record, a record of another ID or an
    // unregistered class; HDatabaseException 6 for a record that is not
    // inside a used block or whose capacity is out of range.
    HPersist* Load(uint32_t oid, int32_t* loaded = nullptr) override;
    int32_t Remove(HPersist* object) override;
    // Drops the ID from the index; a cached object of it is deleted (the
    // record is freed only through Remove, which knows its position).
    int32_t RemoveByOID(uint32_t oid) override;
    int32_t Unload(HPersist* object) override;
    int32_t AssignOID(HPersist* object) override;
    // Rewrites the closed database at path without free space. 1 on
    // success; the database object is closed afterwards.
    int32_t Compact(const char* path) override;
    uint32_t GetLastOID() override;
    void Write() override;
    void UnloadAll() override;
    HTarget* LoadRoot() override;
    int32_t HasChanges() override;

    // Writes one modified object into a new block.
    void WriteObject(HPersist* object);
    // Writes the live records and the index of this open database into a
    // new file at target (which must not exist), keeping every object ID
    // and the last ID. verify: skip IDs whose object cannot be loaded.
    int32_t CompactTo(const char* target, int32_t verify);

    // Reads the record slot (capacity bytes) at a record's data offset into
    // out and answers the capacity. HFileException badSeek (9) for an offset
    // past the end, endOfFile (14) for a record that runs past the end of
    // the file (a short read), HDatabaseException 6 when the offset is not
    // the data of a used block or the capacity is not between the record
    // header and both the block size and the record limit.
    int32_t ReadRecord(int32_t offset, std::vector<uint8_t>& out);

    static uint32_t GetFileMode(int32_t mode) {
        return mode == kReadOnly ? kFileModeReadOnly : kFileModeReadWrite;
    }
    static HString GetMirrorPath(const char* path);

    HFile& GetFile() { return m_file; }
    CBlockFile& GetBlockFile() { return m_blockFile; }
    COIDTree& GetIndex() { return m_index; }
    CRegionList& GetRegions() { return m_regions; }
    int32_t IsProtected() const { return m_protected; }

private:
    // The part of a failed Open or Create: every object dropped, file
    // closed, mode 0.
    void Abandon();
    // The steps of Write, with the block file's writes deferred.
    void WriteChanges();
    // Copies the recorded regions from the database file into the mirror.
    void CopyRegions(HFile& mirror);

    HFile m_file;
    CBlockFile m_blockFile;
    COIDTree m_index;
    int32_t m_protected = 1;
    CRegionList m_regions;
    // Bytes ReadRecord reads at once.
    int32_t m_readGuess = 512;
};

#endif  // ODB_HODBDATABASE_H_
