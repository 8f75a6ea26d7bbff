#ifndef SCRIPT_INTERNAL_SCRIPTRUNGUARDS_H_
#define SCRIPT_INTERNAL_SCRIPTRUNGUARDS_H_

// Guards shared by the parsed and the compiled runners, and the loops whose
// bodies either form supplies.

#include <cstdint>
#include <functional>

#include "VESKTools/HException.h"
#include "VESKTools/HServerException.h"
#include "script/HScriptLimits.h"
#include "script/HScriptScope.h"

class HScriptNamePlan;
class HScriptWordList;

// Counts one level of sub calls and include runs; beyond the limit the page
// fails with HServerException 101 instead of exhausting the stack (a page may
// include itself, a sub may call itself).
class RunDepthGuard {
public:
    RunDepthGuard() {
        if (s_depth >= kScriptMaxRunDepth) HTHROW(HServerException, 101);
        ++s_depth;
    }
    ~RunDepthGuard() { --s_depth; }
    RunDepthGuard(const RunDepthGuard&) = delete;
    RunDepthGuard& operator=(const RunDepthGuard&) = delete;

private:
    static inline int32_t s_depth = 0;
};

// Closes the scope it opened also when an exception passes.
class ScopeGuard {
public:
    ScopeGuard(int32_t kind, const void* owner) : m_kind(kind), m_owner(owner) {
        HScriptScope::Get()->Push(kind, owner);
    }
    ~ScopeGuard() { HScriptScope::Get()->Pop(m_kind, m_owner); }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

private:
    int32_t m_kind;
    const void* m_owner;
};

// for $v = a to b over the words of the "for" line; the body runs once per
// pass and answers its code.
int32_t ScriptRunForTo(const HScriptWordList& words, const std::function<int32_t()>& body);
// for each $v in $source [filter] over the words of the "for" line.
int32_t ScriptRunForEach(const HScriptWordList& words, const std::function<int32_t()>& body);
// An embedded name ("$name" in text, a compiled embed record) by its plan
// (HScriptNamePlan::ForEmbed): a name beginning with "_" writes the value of
// the rest unescaped, any other the value of the whole name through the
// writer of the output mode.
void WriteScriptEmbed(HScriptNamePlan& plan);

#endif  // SCRIPT_INTERNAL_SCRIPTRUNGUARDS_H_
