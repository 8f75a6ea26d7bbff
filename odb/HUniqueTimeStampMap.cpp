// HUniqueTimeStampMap ("UniqueTimeStampMap"), registered from this unit.

#include <cstdint>

#include "odb/HObjectRegister.h"
#include "odb/HTimeStampMap.h"

static HObjectRegister<HUniqueTimeStampMap> s_registerUniqueTimeStampMap("UniqueTimeStampMap");

HUniqueTimeStampMap::HUniqueTimeStampMap(HDatabase* database) : HTimeStampMap(database) {}

HUniqueTimeStampMap::~HUniqueTimeStampMap() = default;

const char* HUniqueTimeStampMap::GetClassName() { return "UniqueTimeStampMap"; }

// Refusing a taken key is what lets Lookup and RemoveKey work with the first entry found: a second
// Add under the same stamp returns 0 and the stored object stays.
int32_t HUniqueTimeStampMap::Add(const HValue& key, HObject* object) {
    // The order of the checks: taken key, key type, then the template's.
    if (FindFirst(key) != nullptr) return 0;
    if (!IsValidKey(key)) return 0;
    return HTimeStampMap::Add(key, object);
}

HObject* HUniqueTimeStampMap::Lookup(const HValue& key) {
    HTimeStampItem* item = FindFirst(key);
    return item == nullptr ? nullptr : hbtree::FetchItemObject(item, GetDatabase());
}

int32_t HUniqueTimeStampMap::RemoveKey(const HValue& key) {
    HTimeStampItem* item = FindFirst(key);
    if (item == nullptr || !LoadRoot()) return 0;
    // The id and the copy of key are taken before the removal: the item goes with it, and key may
    // be a reference into that very item.
    const uint32_t oid = item->oid;
    const HValue stamp = key;
    EndWalks();
    HPersist* object = nullptr;
    if (!m_root->RemoveItem(stamp, oid, &object)) return 0;
    OnRemove(object);
    // Lowered after RemoveItem has succeeded, and held at 0 or above.
    if (m_count > 0) --m_count;
    SetModified();
    return 1;
}
