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
// The registry entries (with their keys) that stored class names found
// last, the latest first. A walk over stored trees meets a handful of classes
// in turn (an owner, its relation list, the members), so a few entries answer
// nearly every record without hashing its name. Forgotten whenever the
// registry changes.
constexpr int kRecentClasses = 4;
HHashMapStringToPtr::Assoc* g_recent[kRecentClasses] = {};

void ForgetRecentClasses() {
    for (auto*& assoc : g_recent) assoc = nullptr;
}

// The registry entry of the length bytes at name, from the recent entries
// when one holds it (it then moves to the front), else from the registry
// (and then put in front); null for an unknown name.
HHashMapStringToPtr::Assoc* FindClass(const char* name, int32_t length) {
    for (int i = 0; i < kRecentClasses && g_recent[i] != nullptr; ++i) {
        HHashMapStringToPtr::Assoc* assoc = g_recent[i];
        if (assoc->key.GetLength() != length ||
            std::memcmp(assoc->key.GetText(), name, static_cast<size_t>(length)) != 0) {
            continue;
        }
        for (; i > 0; --i) g_recent[i] = g_recent[i - 1];
        g_recent[0] = assoc;
        return assoc;
    }
    HHashMapStringToPtr::Assoc* assoc = g_registry->FindAssocBytes(name, length);
    if (assoc == nullptr) return nullptr;
    for (int i = kRecentClasses - 1; i > 0; --i) g_recent[i] = g_recent[i - 1];
    g_recent[0] = assoc;
    return assoc;
}

struct RegistryReaper {
    ~RegistryReaper() {
        delete g_registry;
        g_registry = nullptr;
        ForgetRecentClasses();
    }
} g_reaper;

}  // namespace

void HObjectRegisterBase::Register(HObjectRegisterBase* entry) {
    if (entry == nullptr) return;
    if (g_registry == nullptr) {
        // 37 buckets and case-sensitive names: the map's defaults.
        g_registry = new HHashMapStringToPtr();
    }
    ForgetRecentClasses();
    g_registry->SetAt(entry->GetClassName(), static_cast<void*>(entry));
}

void HObjectRegisterBase::Unregister(HObjectRegisterBase* entry) {
    if (entry == nullptr || g_registry == nullptr) return;
    ForgetRecentClasses();
    g_registry->RemoveKey(entry->GetClassName());
}

HPersist* HObjectRegisterBase::CreateByName(HDatabase* database, const char* name) {
    // Through the recent entries: code making many objects of one class
    // names it again and again.
    const int32_t length = name == nullptr ? 0 : static_cast<int32_t>(std::strlen(name));
    return CreateByName(database, name, length);
}

HPersist* HObjectRegisterBase::CreateByName(HDatabase* database, const char* name,
                                            int32_t length) {
    HObjectRegisterBase* entry = FindByName(name, length);
    return entry != nullptr ? entry->CreateObject(database) : nullptr;
}

HObjectRegisterBase* HObjectRegisterBase::FindByName(const char* name, int32_t length) {
    if (g_registry == nullptr) return nullptr;
    HHashMapStringToPtr::Assoc* assoc = name == nullptr ? nullptr : FindClass(name, length);
    if (assoc == nullptr || assoc->value == nullptr) {
        if (g_throwOnUnknown) throw HToolsException(__FILE__, __LINE__, 6);
        return nullptr;
    }
    return static_cast<HObjectRegisterBase*>(assoc->value);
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
