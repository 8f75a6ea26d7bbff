/*
 * Resolves a script name against three stores: the locals of the top sub scope, the form arguments
 * for plain values and the reference map for objects. A local hides the other two, even when it is
 * empty or holds the other sort of value. Without a local, storing a value drops the reference of
 * that name, and storing an object drops the first argument. The overloads with a slot remember
 * the local and the reference cell, but search the arguments each time.
 */
#include "script/HScriptVariables.h"

#include "VESKTools/HItems.h"
#include "script/HScriptContext.h"
#include "script/HScriptScope.h"
#include "server/HServerContext.h"

namespace {

HScriptScopeRegistry* TopSubScope() { return HScriptScope::Get()->GetTopSub(); }

HObject* ObjectOf(const HValue& value) {
    return value.GetType() == HValue::TYPE_OBJECT ? value.GetObject() : nullptr;
}

// Only the first item of a repeated form field is ever changed or removed.
void RemoveFirstArgument(const char* name) {
    HCGIArgs& args = GetCGIArgs();
    HPosition pos = nullptr;
    HProperty* item = args.Find(name, &pos);
    if (item == nullptr || pos == nullptr) return;
    // The list entry goes first, so the list does not hold a pointer to a deleted item.
    args.GetList().RemoveAt(pos);
    delete item;
}

void SetArgument(const char* name, const HValue& value) {
    // Copy first: the value may be the argument's own or another item's.
    HValue copy(value);
    HCGIArgs& args = GetCGIArgs();
    HProperty* item = args.Find(name, nullptr);
    if (item == nullptr) item = args.Add(name);
    item->value = copy;
}

}  // namespace

bool IsPlainValue(const HValue* value) {
    return value != nullptr && value->GetType() != HValue::TYPE_EMPTY &&
           value->GetType() != HValue::TYPE_OBJECT;
}

HValue* LookupVariable(const char* name) {
    HScriptScopeRegistry* scope = TopSubScope();
    if (scope != nullptr) {
        HValue* local = scope->Find(name);
        // A local object ends the search with null, so a form argument of the same name does not
        // show through.
        if (local != nullptr) return local->GetType() == HValue::TYPE_OBJECT ? nullptr : local;
    }
    HProperty* item = GetCGIArgs().Find(name, nullptr);
    return item == nullptr ? nullptr : &item->value;
}

void HScriptVariableSlot::Refresh(const char* name) {
    HScriptScopeRegistry* scope = TopSubScope();
    const uint64_t scopeNames = scope != nullptr ? scope->GetNamesStamp() : 0;
    HReferenceMap& references = HScriptContext::Instance().GetReferences();
    // Stamps start at 1: a slot never filled always differs.
    if (m_references == references.GetNamesStamp() && m_scope == scope &&
        m_scopeNames == scopeNames) {
        return;
    }
    // Null results are kept as well: a missing local stays missing until a name is added, and that
    // renews the scope's stamp.
    m_local = scope != nullptr ? scope->Find(name) : nullptr;
    m_cell = references.FindSlot(name);
    m_scope = scope;
    m_scopeNames = scopeNames;
    m_references = references.GetNamesStamp();
}

HValue* LookupVariable(const char* name, HScriptVariableSlot& slot) {
    slot.Refresh(name);
    if (HValue* local = slot.GetLocal()) {
        return local->GetType() == HValue::TYPE_OBJECT ? nullptr : local;
    }
    HProperty* item = GetCGIArgs().Find(name, nullptr);
    return item == nullptr ? nullptr : &item->value;
}

HObject* FindObjectVariable(const char* name, HScriptVariableSlot& slot) {
    slot.Refresh(name);
    if (HValue* local = slot.GetLocal()) return ObjectOf(*local);
    // The slot keeps the address of the cell, not the object, so another object put into the same
    // cell is seen without a new lookup.
    return slot.GetCell() == nullptr ? nullptr : *slot.GetCell();
}

HObject* FindObjectVariable(const char* name) {
    HScriptScopeRegistry* scope = TopSubScope();
    if (scope != nullptr) {
        HValue* local = scope->Find(name);
        if (local != nullptr) return ObjectOf(*local);
    }
    HObject** cell = HScriptContext::Instance().GetReferences().FindSlot(name);
    return cell == nullptr ? nullptr : *cell;
}

void SetVariableValue(const char* name, const HValue& value) {
    HScriptScopeRegistry* scope = TopSubScope();
    // With create false this changes a local that exists and adds none. An empty value also stays
    // in the local, and the argument and reference are left as they are.
    if (scope != nullptr && scope->SetValue(name, value, false)) return;
    if (value.GetType() != HValue::TYPE_EMPTY) {
        SetArgument(name, value);
    } else {
        RemoveFirstArgument(name);
    }
    // A value replaces an object variable of the same name.
    HScriptContext::Instance().GetReferences().Remove(name);
}

void SetVariableInt(const char* name, int32_t value) { SetVariableValue(name, HValue(value)); }

void SetVariableObject(const char* name, HObject* object) {
    HScriptScopeRegistry* scope = TopSubScope();
    if (scope != nullptr && scope->SetValue(name, HValue(object), false)) return;
    HReferenceMap& references = HScriptContext::Instance().GetReferences();
    if (object != nullptr) {
        *references.GetSlot(name) = object;
        RemoveFirstArgument(name);
    } else {
        RemoveFirstArgument(name);
        references.Remove(name);
    }
}

void RemoveVariable(const char* name) {
    // Unlike the setters, this takes the top scope of either kind, as DeclareLocal can also create
    // names in an include scope.
    HScriptScopeRegistry* top = HScriptScope::Get()->GetTop();
    // The local is emptied, not erased, so in a sub it goes on hiding an argument or reference of
    // the same name.
    if (top != nullptr && top->SetValue(name, HValue::Empty, false)) return;
    RemoveFirstArgument(name);
    HScriptContext::Instance().GetReferences().Remove(name);
}

bool DeclareLocal(const char* name) { return HScriptScope::Get()->SetLocalEmpty(name, true); }

// Returns false when the top scope is not a sub's; RunVar turns that into an exception.
bool DeclareLocalValue(const char* name, const HValue& value) {
    return HScriptScope::Get()->SetLocal(name, value, true);
}

bool DeclareLocalObject(const char* name, HObject* object) {
    return HScriptScope::Get()->SetLocal(name, HValue(object), true);
}
