#ifndef ODB_HPERSIST_H_
#define ODB_HPERSIST_H_

// HPersist: base of every stored object. It ties the object to its database,
// carries the object ID (0 until the database assigns one) and the
// bookkeeping the database needs at commit. Stored objects are made through
// the class registry (normally HDatabase::CreateObject) and deleted only by
// their database: when unloaded, removed, or when the database is cleared.

#include <cstddef>
#include <cstdint>

#include "VESKTools/HObject.h"
#include "VESKTools/HPtrList.h"

class HDatabase;
class HDatabaseBuffer;

class HPersist : public HObject {
public:
    explicit HPersist(HDatabase* database);
    HPersist(const HPersist&) = delete;
    HPersist& operator=(const HPersist&) = delete;
    ~HPersist() override;

    // Stored objects live in the small-block pool: a store loaded, closed
    // and loaded again reuses the same blocks, and a block comes and goes
    // in a few instructions. Pool blocks are 8-byte aligned, which is all a
    // stored class may ask for. Raises HBadAllocException.
    static void* operator new(size_t size);
    static void operator delete(void* p);

    // 1 answers the object itself; every other number null.
    void* QueryType(int32_t type) override;
    uint32_t GetOID() override;

    // The name under which the class is registered.
    virtual const char* GetClassName() = 0;
    virtual int32_t GetCapacity();
    // Gives the object an object ID and puts it on the modified list; used
    // only on objects without one. A closed database leaves the ID at 0 and
    // only sets the modified flag.
    virtual int32_t Attach();
    // Deletes the object from the database (the object is gone afterwards);
    // 0 for an object without ID, which then stays where it was.
    virtual int32_t Remove();
    // Object ID set and no unwritten change.
    virtual int32_t IsStored();
    // Frees the in-memory copy of a stored, unmodified object (deleting it);
    // 0 when the object is not stored or is modified.
    virtual int32_t Unload();
    virtual void Read(HDatabaseBuffer& buffer) = 0;
    virtual void Write(HDatabaseBuffer& buffer) = 0;
    // Bytes of the stored record: 12 + class name length for HPersist; each
    // class adds its data.
    virtual int32_t GetSize();
    // Empties the data of an unloaded object whose children are unloaded,
    // so that it answers exactly as an object just made by its class's
    // registry entry (its database reads another record into it instead of
    // making a new object; the fields kept by the database are its part);
    // 1 when done. The default answers 0 and changes nothing: a class
    // answers 1 only for objects of exactly its own class, whose every
    // member it empties.
    virtual int32_t ClearForReuse();

    // Marks the object changed. An object with an ID joins the tail of its
    // database's modified list (once).
    void SetModified();
    // Size of the stored record; sets the capacity to 64 or the next power
    // of two. Above 64 MiB raises HToolsException 5.
    int32_t ComputeCapacity();

    HDatabase* GetDatabase() const { return m_database; }
    int32_t IsModified() const { return m_modified; }

    // Fields kept by the database and its back ends.
    void SetOID(uint32_t oid) { m_oid = oid; }
    int32_t GetPosition() const { return m_position; }
    void SetPosition(int32_t position) { m_position = position; }
    void SetCapacity(int32_t capacity) { m_capacity = capacity; }
    HPosition GetListPosition() const { return m_listPosition; }
    void SetListPosition(HPosition position) { m_listPosition = position; }
    void ClearModified() { m_modified = 0; }

    // Largest stored record: 64 MiB.
    static constexpr int32_t kMaxSize = 67108864;

private:
    HDatabase* const m_database;
    uint32_t m_oid = 0;
    int32_t m_position = 0;
    int32_t m_capacity = 0;
    HPosition m_listPosition = nullptr;
    int32_t m_modified = 0;
};

// The store a stored object lives in; null for a null object and for one
// that is not stored.
inline HDatabase* StoreOf(HObject* object) {
    auto* persist = object != nullptr ? static_cast<HPersist*>(object->QueryType(HTYPE_PERSIST))
                                      : nullptr;
    return persist != nullptr ? persist->GetDatabase() : nullptr;
}

#endif  // ODB_HPERSIST_H_
