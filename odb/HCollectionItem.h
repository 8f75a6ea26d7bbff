#ifndef ODB_HCOLLECTIONITEM_H_
#define ODB_HCOLLECTIONITEM_H_

// HCollectionItem: the entry through which a stored container refers to a
// stored object: its object ID, and the object once loaded. Stored form: the
// uint32 object ID (4 bytes). The loaded pointer is not stored; an item that
// holds an object holds one reference to it. The list owning the item frees
// the item, never the object (the database owns stored objects).

#include <cstddef>
#include <cstdint>
#include <new>

class HDatabase;
class HDatabaseBuffer;
class HPersist;

class HCollectionItem {
public:
    HCollectionItem() = default;
    explicit HCollectionItem(uint32_t id) : oid(id) {}
    virtual ~HCollectionItem();

    // Items come and go with their containers' nodes by the thousand, so
    // they live in the small-block pool as stored objects do. The nothrow
    // form answers null when the heap cannot supply memory.
    static void* operator new(size_t size);
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* p);

    virtual void Read(HDatabaseBuffer& buffer);
    virtual void Write(HDatabaseBuffer& buffer);
    virtual int32_t GetSize();
    // The object, loaded from database on first use; null when it cannot be
    // loaded (the item keeps its ID and the next call tries again).
    virtual HPersist* GetObject(HDatabase* database);

    uint32_t oid = 0;
    HPersist* object = nullptr;
};

#endif  // ODB_HCOLLECTIONITEM_H_
