#ifndef DB_INTERNAL_HDBINDEXUPKEEPINT_H_
#define DB_INTERNAL_HDBINDEXUPKEEPINT_H_

// Helpers shared by the sources of the index upkeep (HDBIndexUpkeep.cpp,
// HDBIndexRebuild.cpp, HDBRecordRemoval.cpp); not for other code.

#include <cstdint>
#include <functional>

#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HObjectCasts.h"

class HDBField;
class HMap;
class HObject;

namespace db_index {

using ::AsMap;
// The record's item of field fid, or the empty value.
const HValue& FieldValueOf(HObject* record, uint32_t fid);
// The record's key in "WhatsNew": "MTime", or "CTime" when that is empty.
HValue WhatsNewKeyOf(HObject* record);
// "%d" of the field ID: the field's key in a creator's part map.
HString FieldPartKey(uint32_t fid);
// Every field of the inner's "Fields" in field order, each looked up by ID
// when visited.
void ForEachField(HObject* inner, const std::function<void(HDBField*)>& visit);
// The creator's part map in "CreatorIndex"; with create, the index and the
// part map are made when missing (HServerException 101 when refused).
HObject* CreatorPartMap(HObject* inner, uint32_t uid, bool create);
// The map part of the relation "Index" of the part map's key object; with
// create, the key object and the relation are made when missing.
HMap* CreatorPartIndex(HObject* partMap, const char* key, bool create);
void RemoveFromPart(HObject* partMap, const char* key, const HValue& value, HObject* record);
// Visits every user's part map, unloading each after its visit; the visit
// answers false to stop.
void ForEachCreatorPart(HObject* inner, const std::function<bool(HObject* partMap)>& visit);

}  // namespace db_index

#endif  // DB_INTERNAL_HDBINDEXUPKEEPINT_H_
