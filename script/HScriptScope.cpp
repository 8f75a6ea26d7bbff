/*
 * Keeps the local variables of open scopes in a stack linked through m_next. Push takes a registry
 * from the free list or allocates one, clears it and puts it on top; Pop moves it to the free
 * list, and the destructor deletes both chains. Lookups and assignments look at the top registry
 * alone, so a name in a scope below is not found.
 */
#include "script/HScriptScope.h"

#include <new>

#include "script/HScriptContext.h"
#include "script/HScriptLimits.h"

HScriptScopeRegistry::HScriptScopeRegistry() {
    m_variables.SetCaseSensitive(false);
    m_variables.SetHashTableSize(kScriptScopeBuckets);
}

HScriptScopeRegistry::~HScriptScopeRegistry() = default;

HValue* HScriptScopeRegistry::Find(const char* name) {
    HHashMapStringToValue::Assoc* assoc = m_variables.FindAssocChars(name);
    return assoc == nullptr ? nullptr : &assoc->value;
}

bool HScriptScopeRegistry::SetValue(const char* name, const HValue& value, bool create) {
    if (create) {
        // Copy first: the value may live in this very map (a local assigned
        // to itself) and FindOrAdd may add the association it is copied to.
        HValue copy(value);
        // Overwriting an existing name keeps the stamp, since the value changes in place and a
        // kept position still leads to it.
        if (Find(name) == nullptr) RenewNamesStamp();
        m_variables.FindOrAdd(name) = copy;
        return true;
    }
    HValue* slot = Find(name);
    if (slot == nullptr) return false;
    *slot = value;
    return true;
}

void HScriptScopeRegistry::RemoveAll() {
    m_variables.RemoveAll();
    RenewNamesStamp();
}

void HScriptScopeRegistry::RenewNamesStamp() { m_names = HScriptScope::NewNamesStamp(); }

namespace {

void DeleteChain(HScriptScopeRegistry* scope) {
    while (scope != nullptr) {
        // The link is read before the delete, because it is part of the deleted object.
        HScriptScopeRegistry* next = scope->m_next;
        delete scope;
        scope = next;
    }
}

}  // namespace

HScriptScope::~HScriptScope() {
    DeleteChain(m_top);
    DeleteChain(m_free);
}

HScriptScope* HScriptScope::Get() { return HScriptContext::Instance().GetScopes(); }

void HScriptScope::Destroy() { HScriptContext::Instance().DestroyScopes(); }

uint64_t HScriptScope::NewNamesStamp() {
    static uint64_t last = 0;
    // The first stamp is 1, which leaves 0 free to mean that there is no scope or no lookup yet.
    return ++last;
}

bool HScriptScope::Push(int32_t kind, const void* owner) {
    HScriptScopeRegistry* scope = m_free;
    if (scope != nullptr) {
        m_free = scope->m_next;
    } else {
        scope = new (std::nothrow) HScriptScopeRegistry();
        if (scope == nullptr) HTHROW(HBadAllocException);
    }
    // Pop left the old variables in a recycled scope. Clearing them also renews the stamp, so a
    // caller that remembers this same address from an earlier call sees that its kept position is
    // stale.
    scope->RemoveAll();
    scope->m_kind = kind;
    scope->m_owner = owner;
    scope->m_next = m_top;
    m_top = scope;
    return true;
}

bool HScriptScope::Pop(int32_t kind, const void* owner) {
    HScriptScopeRegistry* scope = m_top;
    if (scope == nullptr || scope->m_kind != kind || scope->m_owner != owner) return false;
    m_top = scope->m_next;
    scope->m_next = m_free;
    m_free = scope;
    return true;
}

HScriptScopeRegistry* HScriptScope::GetTopSub() const {
    // An include on top hides the locals of the sub below it; the search does not go further down.
    return m_top != nullptr && m_top->m_kind != HScriptScopeRegistry::kInclude ? m_top : nullptr;
}

HValue* HScriptScope::FindLocal(const char* name) {
    HScriptScopeRegistry* scope = GetTopSub();
    return scope == nullptr ? nullptr : scope->Find(name);
}

bool HScriptScope::SetLocal(const char* name, const HValue& value, bool create) {
    HScriptScopeRegistry* scope = GetTopSub();
    return scope != nullptr && scope->SetValue(name, value, create);
}

bool HScriptScope::SetLocalEmpty(const char* name, bool create) {
    return m_top != nullptr && m_top->SetValue(name, HValue::Empty, create);
}
