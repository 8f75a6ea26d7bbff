#include "odb/HKeptObjects.h"

#include <algorithm>
#include <cstddef>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "odb/HDatabase.h"
#include "odb/HPersist.h"

namespace {

// Most bytes of stored records that the objects one database keeps hold.
// In memory a kept object takes several times its record's bytes (an index
// node's entry of about 20 stored bytes is an item, a list cell, a key text
// and a place in the node's search index: about 7 times as many), and the
// kept objects stay between reloads: so that a long job in steps runs in
// the same memory whatever the size of its database, the bound is a fixed
// 2 MiB (about 14 MB of memory). It still holds every node of an index of
// about 100,000 entries, or the upper levels and a share of the leaves of a
// larger one.
constexpr int64_t kKeptBytes = 2 * 1024 * 1024;

struct KeptObject {
    HPersist* object;
    // The reload that last offered the object.
    uint32_t reload;
};

// The objects one database keeps, by object ID; the capacities of their
// records, summed; the reloads so far.
struct Store {
    std::unordered_map<uint32_t, KeptObject> objects;
    int64_t bytes = 0;
    uint32_t reloads = 0;
};

bool g_keeping = true;
// Only databases that keep objects have a store; most never do.
std::unordered_map<const HDatabase*, Store> g_stores;

Store* StoreOfDatabase(const HDatabase* database) {
    if (g_stores.empty()) return nullptr;
    auto found = g_stores.find(database);
    return found == g_stores.end() ? nullptr : &found->second;
}

// Where the HKeptAcrossReload part of an object of one class lies, or that
// the class has none: the same for every object of the class.
struct KeepableClass {
    const std::type_info* type = nullptr;
    bool keepable = false;
    std::ptrdiff_t offset = 0;
};

// The classes met last: a reload offers thousands of objects of a few
// classes, and a cross-cast (dynamic_cast) for each one costs more than the
// rest of the test together.
constexpr size_t kKnownClasses = 8;
KeepableClass g_known[kKnownClasses];
size_t g_nextKnown = 0;

// The keepable part of object by the entry of its class.
HKeptAcrossReload* PartOf(const KeepableClass& known, char* bytes) {
    return known.keepable ? reinterpret_cast<HKeptAcrossReload*>(bytes + known.offset) : nullptr;
}

// dynamic_cast<HKeptAcrossReload*>(object), asked once per class.
HKeptAcrossReload* KeepablePart(HPersist* object) {
    const std::type_info& type = typeid(*object);
    char* const bytes = reinterpret_cast<char*>(object);
    // A class's type_info is nearly always one object, found by its
    // address; comparing by name (a string comparison for each other class
    // met) is only the fallback.
    for (const KeepableClass& known : g_known) {
        if (known.type == nullptr) break;
        if (known.type == &type) return PartOf(known, bytes);
    }
    for (const KeepableClass& known : g_known) {
        if (known.type == nullptr) break;
        if (*known.type == type) return PartOf(known, bytes);
    }
    auto* keepable = dynamic_cast<HKeptAcrossReload*>(object);
    KeepableClass& entry = g_known[g_nextKnown];
    g_nextKnown = (g_nextKnown + 1) % kKnownClasses;
    entry.type = &type;
    entry.keepable = keepable != nullptr;
    entry.offset = keepable != nullptr ? reinterpret_cast<char*>(keepable) - bytes : 0;
    return keepable;
}

HPersist* TakeFrom(Store& store, uint32_t oid) {
    auto found = store.objects.find(oid);
    if (found == store.objects.end()) return nullptr;
    HPersist* object = found->second.object;
    store.bytes -= object->GetCapacity();
    store.objects.erase(found);
    return object;
}

}  // namespace

namespace odb_kept {

// Only an object that is exactly its stored record may be handed to a later
// load in place of decoding it: one with changes, on the new or modified
// list, or without its record's capacity could differ from its row.
bool Keep(HDatabase* database, HPersist* object) {
    if (!g_keeping || database == nullptr || !database->IsKeepingObjects() ||
        object == nullptr || object->GetOID() == 0 || object->IsModified() ||
        object->GetListPosition() != nullptr || object->GetCapacity() <= 0) {
        return false;
    }
    HKeptAcrossReload* keepable = KeepablePart(object);
    if (keepable == nullptr || !keepable->KeepForReload()) return false;
    // Its next load hands it out with the one reference a load gives.
    while (object->GetRefCount() > 0) object->Release();
    while (object->GetRefCount() < 0) object->AddRef();
    Store& store = g_stores[database];
    auto [at, added] = store.objects.try_emplace(object->GetOID(), KeptObject{object, 0});
    if (!added) {
        // Never two objects of one ID; the one kept before is the older.
        store.bytes -= at->second.object->GetCapacity();
        delete at->second.object;
        at->second.object = object;
    }
    at->second.reload = store.reloads;
    store.bytes += object->GetCapacity();
    return true;
}

HPersist* Take(HDatabase* database, uint32_t oid) {
    Store* store = StoreOfDatabase(database);
    return store == nullptr ? nullptr : TakeFrom(*store, oid);
}

void Drop(HDatabase* database, uint32_t oid) { delete Take(database, oid); }

void DropAll(HDatabase* database) {
    Store* store = StoreOfDatabase(database);
    if (store == nullptr) return;
    // Taken out of the table first: a destructor must not find the store.
    Store dropped = std::move(*store);
    g_stores.erase(database);
    for (auto& entry : dropped.objects) delete entry.second.object;
}

void EndReload(HDatabase* database) {
    Store* store = StoreOfDatabase(database);
    if (store == nullptr) return;
    ++store->reloads;
    if (store->bytes <= kKeptBytes) return;
    std::vector<std::pair<uint32_t, uint32_t>> order;  // {reload, object ID}
    order.reserve(store->objects.size());
    for (const auto& entry : store->objects) order.emplace_back(entry.second.reload, entry.first);
    std::sort(order.begin(), order.end());
    for (const auto& entry : order) {
        if (store->bytes <= kKeptBytes) break;
        delete TakeFrom(*store, entry.second);
    }
}

void SetKeeping(bool on) { g_keeping = on; }

size_t GetKeptCount(const HDatabase* database) {
    const Store* store = StoreOfDatabase(database);
    return store == nullptr ? 0 : store->objects.size();
}

}  // namespace odb_kept
