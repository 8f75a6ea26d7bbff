/*
 * Tracks whether a stored object has unwritten changes, passes its removal and unloading on to its
 * database, and logs recent changes of all objects in one ring shared by the program. SetModified
 * and Remove add to the log; a reader compares GetCount with an earlier value and asks GetChange
 * for the numbers between. The log takes no lock, so calls must not overlap between threads.
 */
#include "odb/HPersist.h"

#include <cstring>

#include "VESKTools/HException.h"
#include "VESKTools/HPool.h"
#include "odb/HChangeCount.h"
#include "odb/HDatabase.h"

HPersist::HPersist(HDatabase* database) : m_database(database) {}

HPersist::~HPersist() = default;

void* HPersist::operator new(size_t size) { return HPoolAlloc(size); }

void HPersist::operator delete(void* p) { HPoolFree(p); }

void* HPersist::QueryType(int32_t type) { return type == HTYPE_PERSIST ? this : nullptr; }

uint32_t HPersist::GetOID() { return m_oid; }

int32_t HPersist::GetCapacity() { return m_capacity; }

int32_t HPersist::Attach() {
    // AssignOID takes the object off the new-objects list; clearing the flag
    // first makes SetModified put it on the modified list.
    int32_t assigned = m_database != nullptr ? m_database->AssignOID(this) : 0;
    m_modified = 0;
    SetModified();
    return assigned;
}

int32_t HPersist::Remove() {
    if (m_oid == 0) return 0;
    if (m_database == nullptr) return 0;
    odb_changes::Note(m_database, m_oid);
    // Must come before the database's Remove, which deletes this object; the list would otherwise
    // keep a dangling pointer.
    m_database->TakeOffModifiedList(this);
    return m_database->Remove(this);
}

int32_t HPersist::IsStored() { return m_oid != 0 && m_modified == 0; }

int32_t HPersist::ClearForReuse() { return 0; }

int32_t HPersist::Unload() {
    if (!IsStored() || m_database == nullptr) return 0;
    return m_database->Unload(this);
}

int32_t HPersist::GetSize() {
    const char* name = GetClassName();
    return 12 + static_cast<int32_t>(name == nullptr ? 0 : std::strlen(name));
}

namespace odb_changes {

namespace {

static_assert((kKeptChanges & (kKeptChanges - 1)) == 0, "a power of two");

// Change n lies at n % kKeptChanges; a null database names no object.
struct Change {
    HDatabase* database;
    uint32_t oid;
};

uint64_t g_count = 0;
Change g_changes[kKeptChanges];

}  // namespace

uint64_t GetCount() { return g_count; }

void Note() { g_changes[++g_count & (kKeptChanges - 1)] = Change{nullptr, 0}; }

void Note(HDatabase* database, uint32_t oid) {
    g_changes[++g_count & (kKeptChanges - 1)] = Change{database, oid};
}

bool GetChange(uint64_t n, HDatabase** database, uint32_t* oid) {
    // Numbers start at 1. Change n is overwritten by change n + kKeptChanges, so a difference of
    // exactly kKeptChanges is already too old.
    if (n == 0 || n > g_count || g_count - n >= kKeptChanges) return false;
    const Change& change = g_changes[n & (kKeptChanges - 1)];
    if (change.database == nullptr) return false;
    *database = change.database;
    *oid = change.oid;
    return true;
}

}  // namespace odb_changes

void HPersist::SetModified() {
    // Logged before the early return, so repeated changes to an already modified object still
    // count.
    odb_changes::Note(m_database, m_oid);
    if (m_modified) return;
    if (m_oid != 0 && m_database != nullptr) {
        m_listPosition = m_database->m_modifiedObjects.AddTail(this);
    }
    m_modified = 1;
}

int32_t HPersist::ComputeCapacity() {
    int32_t size = GetSize();
    if (size > kMaxSize) throw HToolsException(__FILE__, __LINE__, 5);
    // Size 64 stays at 64, 65 gives 128. The limit checked above is itself a power of two, so the
    // shift cannot overflow.
    int32_t capacity = 64;
    while (capacity < size) capacity <<= 1;
    m_capacity = capacity;
    return size;
}
