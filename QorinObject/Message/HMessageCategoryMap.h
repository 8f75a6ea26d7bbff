#ifndef QORINOBJECT_MESSAGE_HMESSAGECATEGORYMAP_H_
#define QORINOBJECT_MESSAGE_HMESSAGECATEGORYMAP_H_

// HMessageCategoryMap ("MessageCategoryMap"): the forum's set of categories,
// a 32-bit-keyed B-tree map in which every member is filed under its own
// object ID. Owned by its database like every stored object; a member
// removed from it is deleted from the database.

#include <cstdint>

#include "odb/HDWordMap.h"

class HMessageCategoryMap : public HDWordMap {
public:
    explicit HMessageCategoryMap(HDatabase* database);
    ~HMessageCategoryMap() override;

    const char* GetClassName() override;

    using HDWordMap::Add;
    using HDWordMap::Contains;
    using HDWordMap::Lookup;
    // 1 when the object was filed under its own object ID (one not yet
    // stored is attached first); 0 when the map is not stored yet, the
    // object belongs to another database or is refused.
    virtual int32_t Add(HObject* object);
    // RemoveByOID of a stored object of this database; else 0.
    virtual int32_t RemoveMember(HObject* object);
    // 1 when the entry of that key was removed (its member deleted).
    virtual int32_t RemoveByOID(uint32_t oid);
    // ContainsOID of a stored object of this database; else 0.
    virtual int32_t Contains(HObject* object);
    virtual int32_t ContainsOID(uint32_t oid);
    // The member of that key, loaded; null when there is none.
    virtual HObject* Lookup(uint32_t oid);
};

#endif  // QORINOBJECT_MESSAGE_HMESSAGECATEGORYMAP_H_
