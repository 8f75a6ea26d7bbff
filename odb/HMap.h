#ifndef ODB_HMAP_H_
#define ODB_HMAP_H_

// The keyed-map interface (interface number 7) of the stored B-tree maps:
// entries of stored objects under HValue keys, several entries may share a
// key. A class that offers it derives from HMap and overrides what it
// supports; Add, RemoveKey, ChangeKey and Link refuse by default (0). Not
// deleted through the interface: the object's database deletes the map.

#include <cstdint>

class HIterator;
class HObject;
class HValue;

class HMap {
public:
    // Each answers 1 when the map changed, 0 when it refused.
    virtual int32_t Add(const HValue& /*key*/, HObject* /*object*/) { return 0; }
    virtual int32_t RemoveKey(const HValue& /*key*/) { return 0; }
    // Removes the entry with that key and object ID.
    virtual int32_t RemoveEntry(const HValue& key, uint32_t oid) = 0;
    virtual void RemoveAll() = 0;
    virtual int32_t ContainsKey(const HValue& key) = 0;
    virtual int32_t Contains(const HValue& key, uint32_t oid) = 0;
    virtual HObject* Lookup(const HValue& key) = 0;
    virtual HObject* LookupItem(const HValue& key, uint32_t oid) = 0;
    virtual int32_t ChangeKey(const HValue& /*oldKey*/, uint32_t /*oid*/,
                              const HValue& /*newKey*/) {
        return 0;
    }
    virtual HIterator* GetIterator() = 0;
    // Enters or drops an already stored object without owning it.
    virtual int32_t Link(const HValue& /*key*/, HObject* /*object*/) { return 0; }
    virtual int32_t Unlink(const HValue& key, HObject* object) = 0;

protected:
    ~HMap() = default;
};

#endif  // ODB_HMAP_H_
