#ifndef ODB_HCOLLECTION_H_
#define ODB_HCOLLECTION_H_

// The collection interface (interface number 5) and the iterator interface
// through which modules and page templates walk the members of a stored list,
// set or tree. A class that offers them derives from HCollection and
// HIterator and overrides what it supports; the defaults describe an empty
// collection that refuses every change. Neither is deleted through the
// interface: the object's database or owner deletes the object.

#include <cstdint>

class HDWordArray;
class HIterator;
class HObject;

class HCollection {
public:
    virtual int32_t GetCount();
    virtual int32_t IsEmpty();
    // Each answers 1 when the collection changed, 0 when it refused.
    virtual int32_t Add(HObject* object);
    virtual int32_t AddHead(HObject* object);
    virtual int32_t AddTail(HObject* object);
    virtual int32_t RemoveMember(HObject* object);
    virtual int32_t RemoveByOID(uint32_t oid);
    virtual int32_t RemoveHead();
    virtual int32_t RemoveTail();
    virtual void RemoveAll();
    virtual int32_t Contains(HObject* object);
    virtual int32_t ContainsOID(uint32_t oid);
    // The member of that object ID, or null.
    virtual HObject* Lookup(uint32_t oid);
    virtual HObject* GetHead();
    virtual HObject* GetTail();
    virtual int32_t SetOrder(HDWordArray& oids);
    virtual int32_t MoveUp(uint32_t oid);
    virtual int32_t MoveDown(uint32_t oid);
    virtual int32_t MoveToHead(uint32_t oid);
    virtual int32_t MoveToTail(uint32_t oid);
    // Starts a walk over the members and answers its iterator.
    virtual HIterator* GetIterator() = 0;
    // Adds or takes away an already stored object without owning it.
    virtual int32_t Link(HObject* object);
    virtual int32_t Unlink(HObject* object);

protected:
    ~HCollection() = default;
};

class HIterator {
public:
    virtual int32_t HasNext();
    // The next member; HToolsException 1 when the walk is past its end.
    virtual HObject* GetNext();

protected:
    ~HIterator() = default;
};

#endif  // ODB_HCOLLECTION_H_
