#include "odb/HBTreeMap.h"

namespace hbtree {

HPersist* FetchItemObject(HCollectionItem* item, HDatabase* database) {
    if (item == nullptr) return nullptr;
    if (database == nullptr) return item->object;
    int32_t fresh = 0;
    HPersist* object = database->Load(item->oid, &fresh);
    if (object != item->object) {
        // The pointer held was dropped by the database (unloaded or removed)
        // or never set: take what the cache answers now.
        item->object = object;
        if (object != nullptr && !fresh) object->AddRef();
    }
    return object;
}

}  // namespace hbtree

namespace hbtree {

namespace {

bool g_listScans = false;

}  // namespace

void SetListScans(bool on) { g_listScans = on; }

bool GetListScans() { return g_listScans; }

}  // namespace hbtree
