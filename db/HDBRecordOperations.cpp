#include "db/HDBRecordOperations.h"

#include "VESKTools/HValue.h"
#include "db/HDBRecord.h"
#include "odb/HMap.h"
#include "system/HDataSystemServices.h"

HObject* FindDBRecordInInner(HObject* inner, int32_t number) {
    HObject* records = inner != nullptr ? inner->GetObject("Records") : nullptr;
    auto* map = records != nullptr ? static_cast<HMap*>(records->QueryType(HTYPE_MAP)) : nullptr;
    if (map == nullptr) return nullptr;
    HValue key;
    key.SetDWord(static_cast<uint32_t>(number));
    return map->Lookup(key);
}

void RegisterDBRecordOperations() {
    HDataSystemContext::Instance().Hooks().findDBRecord = FindDBRecordInInner;
}
