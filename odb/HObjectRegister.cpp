#include "odb/HObjectRegister.h"

#include <cstring>

#include "VESKTools/HException.h"
#include "VESKTools/HHashMap.h"

namespace {

// Made on the first registration (statics of any unit may register before
// this unit's own statics are constructed, so this is a plain pointer that is
// constant-initialised), deleted at program exit. The entries are statics of
// their units and are never deleted here.
HHashMapStringToPtr* g_registry = nullptr;
int32_t g_throwOnUnknown = 0;
// The registry entry (and its key) that a stored class name found last:
// consecutive records mostly share their class. Forgotten whenever the
// registry changes.
HHashMapStringToPtr::Assoc* g_lastFound = nullptr;

struct RegistryReaper {
    ~RegistryReaper() {
        delete g_registry;
        g_registry = nullptr;
        g_lastFound = nullptr;
    }
} g_reaper;

}  // namespace

void HObjectRegisterBase::Register(HObjectRegisterBase* entry) {
    if (entry == nullptr) return;
    if (g_registry == nullptr) {
        // 37 buckets and case-sensitive names: the map's defaults.
        g_registry = new HHashMapStringToPtr();
    }
    g_lastFound = nullptr;
    g_registry->SetAt(entry->GetClassName(), static_cast<void*>(entry));
}

void HObjectRegisterBase::Unregister(HObjectRegisterBase* entry) {
    if (entry == nullptr || g_registry == nullptr) return;
    g_lastFound = nullptr;
    g_registry->RemoveKey(entry->GetClassName());
}

HPersist* HObjectRegisterBase::CreateByName(HDatabase* database, const char* name) {
    if (g_registry == nullptr) return nullptr;
    void* found = nullptr;
    if (name == nullptr || !g_registry->Lookup(name, found) || found == nullptr) {
        if (g_throwOnUnknown) throw HToolsException(__FILE__, __LINE__, 6);
        return nullptr;
    }
    return static_cast<HObjectRegisterBase*>(found)->CreateObject(database);
}

HPersist* HObjectRegisterBase::CreateByName(HDatabase* database, const char* name,
                                            int32_t length) {
    if (g_registry == nullptr) return nullptr;
    HHashMapStringToPtr::Assoc* assoc = g_lastFound;
    if (assoc == nullptr || name == nullptr || assoc->key.GetLength() != length ||
        std::memcmp(assoc->key.GetText(), name, static_cast<size_t>(length)) != 0) {
        assoc = name == nullptr ? nullptr : g_registry->FindAssocBytes(name, length);
        if (assoc != nullptr) g_lastFound = assoc;
    }
    if (assoc == nullptr || assoc->value == nullptr) {
        if (g_throwOnUnknown) throw HToolsException(__FILE__, __LINE__, 6);
        return nullptr;
    }
    return static_cast<HObjectRegisterBase*>(assoc->value)->CreateObject(database);
}

void HObjectRegisterBase::SetThrowOnUnknown(int32_t strict) { g_throwOnUnknown = strict; }

int32_t HObjectRegisterBase::GetThrowOnUnknown() { return g_throwOnUnknown; }

int32_t HObjectRegisterBase::GetMaxClassNameLength() {
    if (g_registry == nullptr) return 0;
    int32_t longest = 0;
    HPosition pos = g_registry->GetStartPosition();
    while (pos != nullptr) {
        HString key;
        void* value = nullptr;
        g_registry->GetNextAssoc(pos, key, value);
        if (key.GetLength() > longest) longest = key.GetLength();
    }
    return longest;
}
