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
        Record* record = Bump(RoundUp(sizeof(Record) + size));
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
        // The last room is the last one cut from its chunk.
        Chunk* chunk = record->chunk;
        chunk->used = static_cast<size_t>(reinterpret_cast<char*>(record) - chunk->Bytes());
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

    // The records Next has handed out are written: the chunks that hold
    // nothing else go back.
    void ReleaseGiven() {
        if (m_given == nullptr) return;
        Record* end = m_given->next;
        // The chunk of the first record still to come stays (with every
        // chunk after it); an empty staging keeps only its newest chunk.
        Chunk* keep = end != nullptr ? end->chunk : m_newest;
        while (m_oldest != keep) {
            Chunk* chunk = m_oldest;
            m_oldest = chunk->next;
            Recycle(chunk);
        }
        if (end == nullptr) m_newest->used = 0;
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
    // one chunk.
    struct Record {
        Record* next;
        HPersist* object;
        Chunk* chunk;
        int32_t capacity;
        uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
    };
    static_assert(sizeof(Chunk) % 8 == 0 && sizeof(Record) % 8 == 0, "records stay aligned");

    // Records are cut one after another from chunks of kChunkBytes (a
    // larger record gets a chunk of its own), and the chunks of a commit
    // are kept for the next one: a block of the pool per record, most of
    // them past its small sizes, would cost a heap allocation and its free
    // per row, and fresh memory every commit would be zero-filled by the
    // system page by page.
    static constexpr size_t kChunkBytes = size_t{256} << 10;
    static constexpr int kKeptChunks = 16;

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
