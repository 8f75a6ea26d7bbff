#ifndef SCRIPT_HSCRIPTSCOPE_H_
#define SCRIPT_HSCRIPTSCOPE_H_

// Local variable scopes of running subs and includes. HScriptScopeRegistry is
// one scope (its variables, by name without case); HScriptScope is the stack
// of open scopes plus a free list of closed ones kept for reuse. Only the top
// scope is ever visible. The stack is process-wide state owned by the
// engine's context (HScriptContext); scopes are recycled, never freed during
// a run.

#include <cstdint>

#include "VESKTools/HHashMap.h"
#include "VESKTools/HValue.h"

class HScriptScopeRegistry {
public:
    // Scope kinds: a sub call, an include run.
    static constexpr int32_t kSub = 1;
    static constexpr int32_t kInclude = 2;

    HScriptScopeRegistry();
    virtual ~HScriptScopeRegistry();
    HScriptScopeRegistry(const HScriptScopeRegistry&) = delete;
    HScriptScopeRegistry& operator=(const HScriptScopeRegistry&) = delete;

    // The variable's value, or null.
    HValue* Find(const char* name);
    // With create: finds or adds the name, then copies the value. Without:
    // false when the name is absent.
    bool SetValue(const char* name, const HValue& value, bool create);
    void RemoveAll();

    // A stamp of the scope's set of names (HScriptScope::NewNamesStamp),
    // renewed whenever a name is added or the names are removed and when the
    // scope is opened: a caller that kept where a name was found in it checks
    // this instead of looking the name up again.
    uint64_t GetNamesStamp() const { return m_names; }
    void RenewNamesStamp();

    HHashMapStringToValue m_variables;
    HScriptScopeRegistry* m_next = nullptr;  // below on the stack, or next free
    const void* m_owner = nullptr;           // the sub or include that opened it
    int32_t m_kind = 0;

private:
    uint64_t m_names = 0;
};

class HScriptScope {
public:
    HScriptScope() = default;
    virtual ~HScriptScope();
    HScriptScope(const HScriptScope&) = delete;
    HScriptScope& operator=(const HScriptScope&) = delete;

    // The process's scope stack, created empty on the first call.
    static HScriptScope* Get();
    // Deletes the process's stack (end of the process, or a test reset).
    static void Destroy();
    // A number never handed out before in this process, for the stamps of
    // the variables' sets of names (scopes and the reference map).
    static uint64_t NewNamesStamp();

    // Opens a scope on top (a recycled one when the free list has one, its
    // variables removed); always true.
    bool Push(int32_t kind, const void* owner);
    // Closes the top scope when it has exactly this kind and owner; false and
    // nothing changed otherwise. Its variables stay until it is reused.
    bool Pop(int32_t kind, const void* owner);

    // Top scope only, and only when it is a sub scope.
    HValue* FindLocal(const char* name);
    bool SetLocal(const char* name, const HValue& value, bool create);
    // The empty value on the top scope of either kind; false with none open.
    bool SetLocalEmpty(const char* name, bool create);

    HScriptScopeRegistry* GetTop() const { return m_top; }
    // The top scope when it is a sub scope, else null.
    HScriptScopeRegistry* GetTopSub() const;

private:
    HScriptScopeRegistry* m_top = nullptr;
    HScriptScopeRegistry* m_free = nullptr;
};

#endif  // SCRIPT_HSCRIPTSCOPE_H_
