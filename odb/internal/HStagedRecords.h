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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class HPersist;

class HStagedRecords {
public:
    // Staged bytes of one commit at most; the rest is encoded by the write.
    static constexpr size_t kMaxBytes = size_t{16} << 20;
    // Memory kept between commits.
    static constexpr size_t kKeptBytes = size_t{1} << 20;

    // Starts staging for owner, dropping what another commit left; room
    // is made for count records of the smallest capacity (64 bytes).
    void Begin(const void* owner, size_t count) {
        Drop();
        m_owner = owner;
        m_open = true;
        try {
            m_records.reserve(count);
            m_bytes.reserve(std::min(count * 64, kMaxBytes));
        } catch (...) {
            m_open = false;
        }
    }
    // Room for the record of object, capacity zero bytes at the end of the
    // staging, for the caller to encode the record into (DropLast takes it
    // back when that fails); null, and staging closed for the rest of the
    // commit, when it would pass the limit or memory runs out. The room
    // stays valid until the next Append.
    uint8_t* Append(HPersist* object, int32_t capacity) {
        if (!m_open || capacity <= 0) return nullptr;
        const size_t offset = m_bytes.size();
        const size_t size = static_cast<size_t>(capacity);
        if (offset + size > kMaxBytes) {
            m_open = false;
            return nullptr;
        }
        try {
            m_bytes.resize(offset + size);
            m_records.push_back(Entry{object, offset, capacity});
        } catch (...) {
            m_bytes.resize(offset);
            m_open = false;
            return nullptr;
        }
        return m_bytes.data() + offset;
    }
    // Takes back the room the last Append gave.
    void DropLast() {
        if (m_records.empty()) return;
        m_bytes.resize(m_records.back().offset);
        m_records.pop_back();
    }
    // No more records this commit (an object failed to encode).
    void Close() { m_open = false; }
    bool IsOpen() const { return m_open; }

    // The staged record of object when it is owner's next one in order
    // (*capacity set); null otherwise, and then for the rest of the write.
    const uint8_t* Next(const void* owner, HPersist* object, int32_t* capacity) {
        if (owner != m_owner || m_next >= m_records.size()) return nullptr;
        const Entry& entry = m_records[m_next];
        if (entry.object != object) {
            m_next = m_records.size();
            return nullptr;
        }
        ++m_next;
        *capacity = entry.capacity;
        return m_bytes.data() + entry.offset;
    }

    // The object of owner's record n places after the next one, null past
    // the last (for fetching objects ahead of the write).
    HPersist* ObjectAhead(const void* owner, size_t n) const {
        if (owner != m_owner || m_next + n >= m_records.size()) return nullptr;
        return m_records[m_next + n].object;
    }

    // Forgets every record; large areas go back to the heap.
    void Drop() {
        m_owner = nullptr;
        m_open = false;
        m_next = 0;
        m_records.clear();
        m_bytes.clear();
        if (m_bytes.capacity() > kKeptBytes) std::vector<uint8_t>().swap(m_bytes);
        if (m_records.capacity() * sizeof(Entry) > kKeptBytes) std::vector<Entry>().swap(m_records);
    }

private:
    struct Entry {
        HPersist* object;
        size_t offset;
        int32_t capacity;
    };

    const void* m_owner = nullptr;
    bool m_open = false;
    size_t m_next = 0;
    std::vector<Entry> m_records;
    std::vector<uint8_t> m_bytes;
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
    HStagedRecordsScope(const void* owner, size_t count) : m_staged(GetStagedRecords()) {
        m_staged.Begin(owner, count);
    }
    ~HStagedRecordsScope() { m_staged.Drop(); }
    HStagedRecordsScope(const HStagedRecordsScope&) = delete;
    HStagedRecordsScope& operator=(const HStagedRecordsScope&) = delete;
    HStagedRecords& Get() { return m_staged; }

private:
    HStagedRecords& m_staged;
};

#endif  // ODB_INTERNAL_HSTAGEDRECORDS_H_
