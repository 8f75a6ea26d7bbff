#include "script/HScriptContext.h"

#include "VESKTools/HServerException.h"
#include "script/HScript.h"
#include "script/HScriptNames.h"
#include "script/HScriptScope.h"
#include "script/HScriptVariables.h"
#include "server/HServer.h"
#include "server/HSystem.h"
#include "server/HServerContext.h"

HScriptContext& HScriptContext::Instance() {
    // Never destroyed: subs and scopes hold pool memory and strings whose
    // owners are gone in the last moments of the process.
    static HScriptContext* context = new HScriptContext();
    return *context;
}

HScriptScope* HScriptContext::GetScopes() {
    if (!m_scopes) m_scopes = std::make_unique<HScriptScope>();
    return m_scopes.get();
}

void HScriptContext::DestroyScopes() { m_scopes.reset(); }

void HScriptContext::Reset() {
    m_scopes.reset();
    m_references.RemoveAll();
    m_subs.RemoveAll();
    m_literal.SetEmpty();
    m_object.SetEmpty();
    m_sum.SetEmpty();
    m_computed.SetEmpty();
    m_expanded.SetEmpty();
    m_formatted.SetEmpty();
    m_parseDepth = 0;
    RegisterServerSeams();
}

void HScriptContext::RegisterServerSeams() {
    HServerHooks& hooks = HServerContext::Instance().Hooks();
    // The server run empties the sub map at its end, after commit and
    // redirect and before the log is flushed.
    // Subs bound to compiled records point into the page's and includes'
    // images, which go with them.
    hooks.clearSubs = [] {
        HScriptSubMap::ClearAll();
        HScript::Instance().ReleaseCompiled();
    };
    // Compiled pages: only a name that passes the page-name check is looked
    // up; an empty name is the default page.
    hooks.runCompiledPage = [](const char* pageName) {
        HServer* server = HServerContext::Instance().GetServer();
        if (server == nullptr) return false;
        HString path;
        if (!server->ResolvePagePath(pageName, path, true)) return false;
        const char* name = pageName != nullptr && *pageName != '\0' ? pageName
                                                                      : server->GetDefaultPageName();
        return HScript::Instance().RunCompiled(name != nullptr ? name : "");
    };
    hooks.compilePage = [](const char* pageName) { HScript::Instance().CompilePending(pageName); };
    // The page run hands over the open template file: load, then run.
    hooks.runPage = [](HStdioFile& file, const HString& /*path*/) {
        HScript& script = HScript::Instance();
        script.Load(&file);
        script.Run();
    };
    // The System methods that read and set template values, and the one
    // that keeps the footer off the running page.
    hooks.resolveTemplateName = [](const char* name) { return ResolveScriptName(name, nullptr); };
    hooks.setTemplateVariable = [](const char* name, const HValue& value) {
        SetVariableValue(name, value);
    };
    hooks.hidePageFooter = [] { HScript::Instance().SetFooterWritten(); };
    // Date, time and date-time arguments from their prefix.Year / prefix.Hour
    // fields, after every input reading.
    HSystem::SetDateComposer([](const char* prefix) { ComposeFormValue(prefix); });
}

HScriptDepthGuard::HScriptDepthGuard(int32_t& depth, int32_t limit) : m_depth(depth) {
    if (m_depth >= limit) HTHROW(HServerException, 301);
    ++m_depth;
}

namespace {

// Registers the engine with the server run when the program starts; every
// program links the layers whole, so this runs before main.
[[maybe_unused]] const bool g_registered = (HScriptContext::RegisterServerSeams(), true);

}  // namespace
