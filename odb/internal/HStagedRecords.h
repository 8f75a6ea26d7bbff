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
    ~HStagedRecords() { Drop(); }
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
        void* block = nullptr;
        try {
            block = m_slab.Allocate(sizeof(Record) + size);
        } catch (...) {
            m_open = false;
            return nullptr;
        }
        Record* record = static_cast<Record*>(block);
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
        HPoolFree(record);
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

    // The records Next has handed out are written: their blocks go back.
    void ReleaseGiven() {
        if (m_given == nullptr) return;
        Record* end = m_given->next;
        for (Record* record = m_first; record != end;) {
            Record* next = record->next;
            HPoolFree(record);
            record = next;
        }
        m_first = end;
        if (m_first == nullptr) m_last = nullptr;
        m_given = nullptr;
    }

    // The objects of owner's records kNodeAhead and kObjectAhead places
    // after the one Next handed out last (null past the last record).
    HPersist* NodeAhead(const void* owner) const { return ObjectOf(owner, m_ahead[0]); }
    HPersist* ObjectAhead(const void* owner) const { return ObjectOf(owner, m_ahead[1]); }

    // Forgets every record and gives their blocks back.
    void Drop() {
        for (Record* record = m_first; record != nullptr;) {
            Record* next = record->next;
            HPoolFree(record);
            record = next;
        }
        m_owner = nullptr;
        m_open = false;
        m_stopped = false;
        m_walking = false;
        m_bytes = 0;
        m_first = m_last = m_beforeLast = m_given = nullptr;
        m_ahead[0] = m_ahead[1] = nullptr;
    }

private:
    // One staged record: this header, then capacity bytes of record, in
    // one block of the slab.
    struct Record {
        Record* next;
        HPersist* object;
        int32_t capacity;
        uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
    };

    static Record* Advance(Record* record, size_t n) {
        for (; record != nullptr && n > 0; --n) record = record->next;
        return record;
    }
    HPersist* ObjectOf(const void* owner, const Record* record) const {
        return owner == m_owner && !m_stopped && record != nullptr ? record->object : nullptr;
    }

    // The records come from a slab: staged one after another, they lie one
    // after another, and the chunks of a commit go back to the pool's
    // empty chunks when it ends, where the next commit, or the next load,
    // finds them with their pages in memory (a fresh area for every
    // commit would be zero-filled by the system page by page).
    HPoolArena m_slab;
    const void* m_owner = nullptr;
    bool m_open = false;
    // The write met an object the staging does not hold next.
    bool m_stopped = false;
    // Next has handed out a record this commit.
    bool m_walking = false;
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
