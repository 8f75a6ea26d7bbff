#ifndef SCRIPT_HSCRIPTCONTEXT_H_
#define SCRIPT_HSCRIPTCONTEXT_H_

// Process-wide state of the page template engine, held by one owner object:
// the scope stack, the reference map of global object variables, the sub map,
// the shared values in which computed results are handed out, and the parse
// depth. The global value variables are not here: they are the run's argument
// list (GetCGIArgs, server/HServerContext.h). Tests call Reset() between
// cases. The context also registers the engine's services with the server
// run (HServerHooks) at start-up and again after every Reset().

#include <cstdint>
#include <memory>

#include "VESKTools/HValue.h"
#include "script/HReferenceMap.h"
#include "script/HScriptSubMap.h"

class HScriptScope;

class HScriptContext {
public:
    static HScriptContext& Instance();

    // The scope stack, created empty on first use.
    HScriptScope* GetScopes();
    void DestroyScopes();
    HReferenceMap& GetReferences() { return m_references; }
    HScriptSubMap& GetSubMap() { return m_subs; }

    // Shared results (valid until the next result of the same kind): literal
    // words, object values of expression operands, arithmetic results.
    HValue& LiteralValue() { return m_literal; }
    HValue& ObjectValue() { return m_object; }
    HValue& SumValue() { return m_sum; }
    // Counts, object IDs and other computed integers of name resolution.
    HValue& ComputedValue() { return m_computed; }
    // Argument words expanded as text, and formatted values.
    HValue& ExpandedValue() { return m_expanded; }
    HValue& FormattedValue() { return m_formatted; }

    // Nesting of the flow parser; see kScriptMaxParseDepth.
    int32_t& ParseDepth() { return m_parseDepth; }

    // Destroys the scope stack, empties the reference map and the sub map,
    // clears the shared values and registers the server hooks again.
    void Reset();

    // Fills the engine's slots of HServerHooks.
    static void RegisterServerSeams();

private:
    HScriptContext() = default;

    std::unique_ptr<HScriptScope> m_scopes;
    HReferenceMap m_references;
    HScriptSubMap m_subs;
    HValue m_literal;
    HValue m_object;
    HValue m_sum;
    HValue m_computed;
    HValue m_expanded;
    HValue m_formatted;
    int32_t m_parseDepth = 0;
};

// Counts one level of nesting in `depth` for its lifetime; raises
// HServerException 301 (a template syntax error) beyond `limit`.
class HScriptDepthGuard {
public:
    HScriptDepthGuard(int32_t& depth, int32_t limit);
    ~HScriptDepthGuard() { --m_depth; }
    HScriptDepthGuard(const HScriptDepthGuard&) = delete;
    HScriptDepthGuard& operator=(const HScriptDepthGuard&) = delete;

private:
    int32_t& m_depth;
};

#endif  // SCRIPT_HSCRIPTCONTEXT_H_
