#ifndef ODB_HOBJECTCASTS_H_
#define ODB_HOBJECTCASTS_H_

// Checked down-casts of stored objects: the interface part that an object
// answers through QueryType. The As... forms answer null when the object is
// null or does not answer that interface; the Require... forms raise
// HServerException 501 (without source location) instead, as the object
// path steps do for a missing or mistyped child.

#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"

class HCollection;
class HMap;
class HRecord;
class HTarget;
class HVector;

inline HCollection* AsCollection(HObject* object) {
    return object != nullptr ? static_cast<HCollection*>(object->QueryType(HTYPE_COLLECTION))
                             : nullptr;
}

inline HTarget* AsTarget(HObject* object) {
    return object != nullptr ? static_cast<HTarget*>(object->QueryType(HTYPE_TARGET)) : nullptr;
}

inline HMap* AsMap(HObject* object) {
    return object != nullptr ? static_cast<HMap*>(object->QueryType(HTYPE_MAP)) : nullptr;
}

inline HRecord* AsRecord(HObject* object) {
    return object != nullptr ? static_cast<HRecord*>(object->QueryType(HTYPE_RECORD)) : nullptr;
}

inline HVector* AsVector(HObject* object) {
    return object != nullptr ? static_cast<HVector*>(object->QueryType(HTYPE_VECTOR)) : nullptr;
}

namespace odb_casts {
template <typename T>
T* Required(T* part) {
    if (part == nullptr) throw HServerException(501);
    return part;
}
}  // namespace odb_casts

inline HCollection* RequireCollection(HObject* object) {
    return odb_casts::Required(AsCollection(object));
}

inline HTarget* RequireTarget(HObject* object) { return odb_casts::Required(AsTarget(object)); }

inline HMap* RequireMap(HObject* object) { return odb_casts::Required(AsMap(object)); }

inline HRecord* RequireRecord(HObject* object) { return odb_casts::Required(AsRecord(object)); }

inline HVector* RequireVector(HObject* object) { return odb_casts::Required(AsVector(object)); }

#endif  // ODB_HOBJECTCASTS_H_
