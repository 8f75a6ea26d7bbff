/*
 * Loads a template into the root flow and runs its top-level items in order, inserting the
 * server's footer at the right point. Load must come before Run, which only walks the items the
 * parse left in the root. Both reach the server through HServerContext and also work when there is
 * none. Loaded includes are found through the single instance's list, which each Load empties.
 */
#include "script/HScript.h"

#include <cstring>

#include "VESKTools/HException.h"
#include "VESKTools/HServerException.h"
#include "script/HScriptFlow.h"
#include "script/HScriptReader.h"
#include "server/HServer.h"
#include "server/HServerContext.h"

namespace {

// Matches three spellings only; the missing ">" lets "</body >" match too.
bool ClosesBody(const HString& text) {
    return text.Find("</body", 0) >= 0 || text.Find("</BODY", 0) >= 0 ||
           text.Find("</Body", 0) >= 0;
}

void WriteServerFooter() {
    if (HServer* server = HServerContext::Instance().GetServer()) server->WriteFooter();
}

}  // namespace

HScript& HScript::Instance() {
    // Never destroyed: the tree holds subs and strings of the pool, whose
    // owners are gone in the last moments of the process.
    static HScript* script = new HScript();
    return *script;
}

HScript::HScript() : m_root(std::make_unique<HScriptFlow>(nullptr, kFlowBody)) {}

HScript::~HScript() = default;

int32_t HScript::Load(HStdioFile* file) {
    m_root->RemoveAllItems();
    ClearLoadedIncludes();
    m_pendingIncludes.RemoveAll();
    HScriptReader reader(file);
    try {
        // A non-zero parse result means the parse stopped before the end of the file.
        return m_root->Parse(reader, true) == 0 ? 0 : 1;
    } catch (const HToolsException& e) {
        if (e.GetCode() == 301) {
            if (HServer* server = HServerContext::Instance().GetServer()) {
                server->SetErrorLine(reader.GetLineNumber());
            }
        }
        // Raised again for every code; only 301 records a line first.
        throw;
    } catch (int code) {
        if (code == 301) {
            if (HServer* server = HServerContext::Instance().GetServer()) {
                server->SetErrorLine(reader.GetLineNumber());
            }
        }
        throw;
    }
}

int32_t HScript::Run() {
    int32_t code = 0;
    const HPtrList& items = m_root->GetChildren();
    for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
        auto* item = static_cast<HScriptItem*>(items.GetNext(pos));
        // Tested before the item runs, so the footer lands ahead of the text holding the closing
        // tag. Only top-level items are examined.
        if (!m_footerWritten && ClosesBody(item->GetText())) {
            WriteServerFooter();
            m_footerWritten = true;
        }
        code = item->Run();
        // Leaves the loop only, so a page ended early can still get its footer below.
        if (code != 0) break;
    }
    HServer* server = HServerContext::Instance().GetServer();
    if (!m_footerWritten && server != nullptr && server->IsDefaultHeader()) {
        server->WriteFooter();
        m_footerWritten = true;
    }
    return code;
}


void HScript::Reset() {
    ReleaseCompiled();
    m_root->RemoveAllItems();
    m_loadedIncludes.RemoveAll();
    m_footerWritten = false;
}

HScriptInclude* FindLoadedInclude(const char* name) {
    const HPtrList& includes = HScript::Instance().GetLoadedIncludes();
    for (HPosition pos = includes.GetHeadPosition(); pos != nullptr;) {
        auto* include = static_cast<HScriptInclude*>(includes.GetNext(pos));
        // The comparison is exact, so names differing in case count as different includes.
        if (std::strcmp(include->GetText().GetText(), name) == 0) return include;
    }
    return nullptr;
}

void ClearLoadedIncludes() { HScript::Instance().GetLoadedIncludes().RemoveAll(); }
