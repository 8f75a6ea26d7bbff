#ifndef ODB_INTERNAL_HSTAGEDRECORDS_H_
#define ODB_INTERNAL_HSTAGEDRECORDS_H_

// Records of a commit encoded ahead, while the SQLite back end sizes the
// modified objects: each object is then walked once, while it is still in
// the processor's cache, instead of once for its size and again, long
// after, for its record. The write that follows takes the records in the
// order of the modified list and encodes any object the staging does not
// hold (past the byte limit, or after an encoding failure, which the write
// then meets again and reports as always). The bytes are exactly those the
// write would encode.
//
// One commit runs at a time on a thread, so each thread has one staging
// area (GetStagedRecords); the records belong to the database that staged
// them and are dropped when its commit ends.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "VESKTools/HPool.h"

class HPersist;

class HStagedRecords {
public:
    // Staged bytes of one commit at most; the rest is encoded by the write.
    static constexpr size_t kMaxBytes = size_t{16} << 20;
    // How far ahead of the write the staged objects (kObjectAhead) and
    // then their list nodes (kNodeAhead) are fetched.
    static constexpr size_t kObjectAhead = 8;
    static constexpr size_t kNodeAhead = 4;

    HStagedRecords() = default;
    ~HStagedRecords() {
        Drop();
        FreeSpare();
    }
    HStagedRecords(const HStagedRecords&) = delete;
    HStagedRecords& operator=(const HStagedRecords&) = delete;

    // Starts staging for owner, dropping what another commit left.
    void Begin(const void* owner) {
        Drop();
        m_owner = owner;
        m_open = true;
    }
    // Room for the record of object, capacity zero bytes, for the caller
    // to encode the record into (DropLast takes it back when that fails);
    // null, and staging closed for the rest of the commit, when it would
    // pass the limit or memory runs out.
    uint8_t* Append(HPersist* object, int32_t capacity) {
        if (!m_open || capacity <= 0) return nullptr;
        const size_t size = static_cast<size_t>(capacity);
        if (m_bytes + size > kMaxBytes) {
            m_open = false;
            return nullptr;
        }
        Record* record = Room(sizeof(Record) + size);
        if (record == nullptr) {
            m_open = false;
            return nullptr;
        }
        record->next = nullptr;
        record->object = object;
        record->capacity = capacity;
        uint8_t* bytes = record->Bytes();
        std::memset(bytes, 0, size);
        m_beforeLast = m_last;
        (m_last != nullptr ? m_last->next : m_first) = record;
        m_last = record;
        m_bytes += size;
        return bytes;
    }
    // Takes back the room the last Append gave.
    void DropLast() {
        if (m_last == nullptr) return;
        Record* record = m_last;
        m_bytes -= static_cast<size_t>(record->capacity);
        m_last = m_beforeLast;
        m_beforeLast = nullptr;
        (m_last != nullptr ? m_last->next : m_first) = nullptr;
        Free(record);
    }
    // No more records this commit (an object failed to encode).
    void Close() { m_open = false; }
    bool IsOpen() const { return m_open; }

    // The staged record of object when it is owner's next one in order
    // (*capacity set); null otherwise, and then for the rest of the write.
    // The record stays valid until ReleaseGiven or Drop, so that the write
    // can bind the records of several rows to one statement.
    const uint8_t* Next(const void* owner, HPersist* object, int32_t* capacity) {
        if (owner != m_owner) return nullptr;
        m_beforeLast = nullptr;
        Record* record = m_given != nullptr ? m_given->next : m_first;
        if (record == nullptr || m_stopped) return nullptr;
        if (record->object != object) {
            m_stopped = true;
            return nullptr;
        }
        if (!m_walking) {
            // The first record handed out: the look-ahead starts its
            // distances away.
            m_walking = true;
            m_ahead[0] = Advance(record, kNodeAhead);
            m_ahead[1] = Advance(record, kObjectAhead);
        } else {
            m_ahead[0] = Advance(m_ahead[0], 1);
            m_ahead[1] = Advance(m_ahead[1], 1);
        }
        m_given = record;
        *capacity = record->capacity;
        return record->Bytes();
    }

    // The records Next has handed out are written: their blocks go back
    // (their chunks when the commit ends).
    void ReleaseGiven() {
        if (m_given == nullptr) return;
        Record* end = m_given->next;
        for (Record* record = m_first; record != end;) {
            Record* next = record->next;
            Free(record);
            record = next;
        }
        m_first = end;
        if (m_first == nullptr) m_last = nullptr;
        m_given = nullptr;
    }

    // The new objects of the commit (rows not written yet), noted while
    // Commit walks every modified object: the write may then give new and
    // changed rows to the same statements (see HSQLiteDatabase::Write).
    void NoteNewObject(uint32_t oid) {
        if (m_lowestNew == 0 || oid < m_lowestNew) m_lowestNew = oid;
    }
    void NoteAllWalked() { m_allWalked = true; }
    // Whether owner's commit walked every modified object, and then the
    // lowest ID of its new objects (0: none).
    bool AllWalked(const void* owner, uint32_t* lowestNew) const {
        *lowestNew = m_lowestNew;
        return owner == m_owner && m_allWalked;
    }

    // The objects of owner's records kNodeAhead and kObjectAhead places
    // after the one Next handed out last (null past the last record).
    HPersist* NodeAhead(const void* owner) const { return ObjectOf(owner, m_ahead[0]); }
    HPersist* ObjectAhead(const void* owner) const { return ObjectOf(owner, m_ahead[1]); }

    // Forgets every record; their chunks are kept for the next commit (up
    // to kKeptChunks) or freed.
    void Drop() {
        for (Record* record = m_first; record != nullptr;) {
            Record* next = record->next;
            Free(record);
            record = next;
        }
        while (m_oldest != nullptr) {
            Chunk* chunk = m_oldest;
            m_oldest = chunk->next;
            Recycle(chunk);
        }
        m_newest = nullptr;
        m_owner = nullptr;
        m_open = false;
        m_stopped = false;
        m_walking = false;
        m_allWalked = false;
        m_lowestNew = 0;
        m_bytes = 0;
        m_first = m_last = m_beforeLast = m_given = nullptr;
        m_ahead[0] = m_ahead[1] = nullptr;
    }

private:
    // A run of records laid one after another: this header, then size
    // bytes, of which used are taken.
    struct Chunk {
        Chunk* next;
        size_t size;
        size_t used;
        char* Bytes() { return reinterpret_cast<char*>(this + 1); }
    };
    // One staged record: this header, then capacity bytes of record, in
    // one block of the slab (chunk null) or in a chunk.
    struct Record {
        Record* next;
        HPersist* object;
        Chunk* chunk;
        int32_t capacity;
        uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
    };
    static_assert(sizeof(Chunk) % 8 == 0 && sizeof(Record) % 8 == 0, "records stay aligned");

    // A record of the pool's small sizes is a block of the slab: staged
    // one after another, they lie one after another, and the slab's chunks
    // go back to the pool's empty chunks when the commit ends, where the
    // next commit, or the next load, finds them with their pages in memory.
    // A larger one would be a heap allocation and a free of its own: such
    // records are cut one after another from chunks of kChunkBytes (a
    // record larger still gets a chunk of its own), up to kKeptChunks of
    // which stay for the next commit, as fresh memory every commit would be
    // zero-filled by the system page by page.
    static constexpr size_t kChunkBytes = size_t{256} << 10;
    static constexpr int kKeptChunks = 16;

    Record* Room(size_t size) {
        if (size <= static_cast<size_t>(kHPoolMaxSmall)) {
            void* block = nullptr;
            try {
                block = m_slab.Allocate(size);
            } catch (...) {
                return nullptr;
            }
            auto* record = static_cast<Record*>(block);
            record->chunk = nullptr;
            return record;
        }
        return Bump(RoundUp(size));
    }
    // Gives back a block of the slab; a record in a chunk keeps its room
    // until the commit ends, unless it is the last one cut from the chunk
    // (DropLast), whose room the next record then takes.
    static void Free(Record* record) {
        Chunk* chunk = record->chunk;
        if (chunk == nullptr) {
            HPoolFree(record);
            return;
        }
        char* at = reinterpret_cast<char*>(record);
        if (at + RoundUp(sizeof(Record) + static_cast<size_t>(record->capacity)) ==
            chunk->Bytes() + chunk->used) {
            chunk->used = static_cast<size_t>(at - chunk->Bytes());
        }
    }

    static size_t RoundUp(size_t size) { return (size + 7) & ~size_t{7}; }

    // Room for size bytes (a multiple of 8) after the last record, or null
    // when no memory is left.
    Record* Bump(size_t size) {
        Chunk* chunk = m_newest;
        if (chunk == nullptr || chunk->size - chunk->used < size) {
            chunk = TakeChunk(size);
            if (chunk == nullptr) return nullptr;
            (m_newest != nullptr ? m_newest->next : m_oldest) = chunk;
            m_newest = chunk;
        }
        auto* record = reinterpret_cast<Record*>(chunk->Bytes() + chunk->used);
        record->chunk = chunk;
        chunk->used += size;
        return record;
    }
    Chunk* TakeChunk(size_t size) {
        Chunk* chunk = nullptr;
        if (size <= kChunkBytes && m_spare != nullptr) {
            chunk = m_spare;
            m_spare = chunk->next;
            --m_spareCount;
        } else {
            const size_t room = size <= kChunkBytes ? kChunkBytes : size;
            chunk = static_cast<Chunk*>(std::malloc(sizeof(Chunk) + room));
            if (chunk == nullptr) return nullptr;
            chunk->size = room;
        }
        chunk->next = nullptr;
        chunk->used = 0;
        return chunk;
    }
    void Recycle(Chunk* chunk) {
        if (chunk->size != kChunkBytes || m_spareCount >= kKeptChunks) {
            std::free(chunk);
            return;
        }
        chunk->next = m_spare;
        m_spare = chunk;
        ++m_spareCount;
    }
    void FreeSpare() {
        while (m_spare != nullptr) {
            Chunk* chunk = m_spare;
            m_spare = chunk->next;
            std::free(chunk);
        }
        m_spareCount = 0;
    }

    static Record* Advance(Record* record, size_t n) {
        for (; record != nullptr && n > 0; --n) record = record->next;
        return record;
    }
    HPersist* ObjectOf(const void* owner, const Record* record) const {
        return owner == m_owner && !m_stopped && record != nullptr ? record->object : nullptr;
    }

    HPoolArena m_slab;
    Chunk* m_oldest = nullptr;
    Chunk* m_newest = nullptr;
    Chunk* m_spare = nullptr;
    int m_spareCount = 0;
    const void* m_owner = nullptr;
    bool m_open = false;
    // The write met an object the staging does not hold next.
    bool m_stopped = false;
    // Next has handed out a record this commit.
    bool m_walking = false;
    bool m_allWalked = false;
    uint32_t m_lowestNew = 0;
    size_t m_bytes = 0;
    Record* m_first = nullptr;
    Record* m_last = nullptr;
    Record* m_beforeLast = nullptr;
    // The record Next handed out last; it and those before it are freed
    // by ReleaseGiven.
    Record* m_given = nullptr;
    Record* m_ahead[2] = {nullptr, nullptr};
};

// The calling thread's staging area.
HStagedRecords& GetStagedRecords();

class HDatabaseBuffer;

namespace odb_internal {

// The stored record of object (HDatabase::EncodeRecord's layout) written
// at the cursor of buffer, a zero-filled region of capacity bytes.
void WriteRecord(HDatabaseBuffer& buffer, HPersist* object, int32_t capacity);

}  // namespace odb_internal

// Drops the staging of owner's commit when the scope ends (also when the
// sizing or the write raises).
class HStagedRecordsScope {
public:
    explicit HStagedRecordsScope(const void* owner) : m_staged(GetStagedRecords()) {
        m_staged.Begin(owner);
    }
    ~HStagedRecordsScope() { m_staged.Drop(); }
    HStagedRecordsScope(const HStagedRecordsScope&) = delete;
    HStagedRecordsScope& operator=(const HStagedRecordsScope&) = delete;
    HStagedRecords& Get() { return m_staged; }

private:
    HStagedRecords& m_staged;
};

#endif  // ODB_INTERNAL_HSTAGEDRECORDS_H_
