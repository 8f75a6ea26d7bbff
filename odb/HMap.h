#ifndef ODB_HMAP_H_
#define ODB_HMAP_H_

// HMap: the keyed-map interface (QueryType 7) through which modules and page
// scripts reach the B-tree maps without knowing their item types, and
// HCalendar (QueryType 8), the same interface followed by the calendar
// operations of the schedule's maps. A B-tree map answers both with one part
// whose map operations are the map's own; the calendar operations answer 0
// unless a schedule map implements them.

#include <cstdint>

#include "odb/HIterator.h"

class HDate;
class HObject;
class HValue;
class HVector;

class HMap {
public:
    virtual ~HMap() = default;

    // 1 for success, 0 for refusal unless said otherwise.
    virtual int32_t Add(const HValue& /*key*/, HObject* /*object*/) { return 0; }
    // Removal by key; only maps with unique keys answer it.
    virtual int32_t RemoveKey(const HValue& /*key*/) { return 0; }
    virtual int32_t RemoveEntry(const HValue& key, uint32_t oid) = 0;
    virtual void RemoveAll() = 0;
    virtual int32_t ContainsKey(const HValue& key) = 0;
    virtual int32_t Contains(const HValue& key, uint32_t oid) = 0;
    // The row set prepared for the key (multimaps) or the object under the
    // key (unique-key maps); null when there is none.
    virtual HObject* Lookup(const HValue& key) = 0;
    virtual HObject* LookupItem(const HValue& key, uint32_t oid) = 0;
    virtual int32_t ChangeKey(const HValue& /*oldKey*/, uint32_t /*oid*/,
                              const HValue& /*newKey*/) {
        return 0;
    }
    virtual HIterator* GetIterator() = 0;
    // Enters an already stored object without taking ownership.
    virtual int32_t Link(const HValue& /*key*/, HObject* /*object*/) { return 0; }
    virtual int32_t Unlink(const HValue& key, HObject* object) = 0;
};

// Seam: the schedule's calendar maps give these operations their meaning
// and may refine the argument types; every other map answers 0.
class HCalendar : public HMap {
public:
    virtual int32_t AddEvent(HVector* /*args*/, HObject* /*event*/) { return 0; }
    virtual int32_t MoveEvent(const HDate& /*date*/, uint32_t /*oid*/, HVector* /*args*/) {
        return 0;
    }
    virtual int32_t HasConflict(HVector* /*args*/, HObject* /*event*/) { return 0; }
    virtual int32_t EndRepeat(const HDate& /*date*/, uint32_t /*oid*/, const HDate& /*end*/) {
        return 0;
    }
    virtual int32_t AddException(const HDate& /*date*/, uint32_t /*oid*/,
                                 const HDate& /*exception*/) {
        return 0;
    }
    virtual int32_t PurgeBefore(const HDate& /*date*/) { return 0; }
    virtual int32_t LinkEvent(HVector* /*args*/, HObject* /*event*/) { return 0; }
    virtual int32_t CopyExceptions(const HValue& /*date*/, uint32_t /*oid*/, const HDate& /*from*/,
                                   const HDate& /*to*/, HVector* /*values*/) {
        return 0;
    }
    virtual int32_t PruneExceptions(const HValue& /*date*/, uint32_t /*oid*/) { return 0; }
};

#endif  // ODB_HMAP_H_
