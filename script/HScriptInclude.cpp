// The include, sub and sub-entry flows, and the "files=" include form.
#include <cstring>

#include "VESKTools/HFileSystem.h"
#include "VESKTools/HPtrList.h"
#include "script/HScriptFlow.h"
#include "script/internal/ScriptAlloc.h"
#include "server/HServer.h"
#include "server/HServerContext.h"

namespace {

// The pattern of a "files=" directive may name files only inside the page
// directory: a ".." step or an absolute path would list (and later run)
// templates from anywhere on the machine.
bool IsSafeFilesPattern(const HString& pattern) {
    return pattern.GetAt(0) != '/' && pattern.Find("..", 0) < 0 && pattern.FindChar('\\', 0) < 0;
}

}  // namespace

// The found files are named by their path below the page directory, the form
// in which an include's name is loaded (root and page directory in front).
void HScriptFlow::AddIncludeFiles(const char* rest) {
    const char* quote = std::strchr(rest, '"');
    if (quote == nullptr) return;  // no closing quote: the line is dropped
    HString pattern(rest, static_cast<int>(quote - rest));
    HServer* server = HServerContext::Instance().GetServer();
    if (server == nullptr || pattern.IsEmpty() || !IsSafeFilesPattern(pattern)) return;
    HString directory = RootDirectory();
    directory.AppendChars(server->GetPageDirectory(), -1);
    HString path = directory;
    path.AppendChars(pattern.GetText(), pattern.GetLength());
    if (pattern.Find(".html", 0) < 0) path.AppendChars(".html", -1);
    HStringList found;
    HListFiles(path.GetText(), &found, HEnumFlagFiles);
    for (HPosition pos = found.GetHeadPosition(); pos != nullptr;) {
        const HString& file = found.GetNext(pos);
        if (file.GetLength() <= directory.GetLength() ||
            std::strncmp(file.GetText(), directory.GetText(), directory.GetLength()) != 0) {
            continue;
        }
        std::unique_ptr<HScriptInclude> include(NewScriptNode<HScriptInclude>(false));
        include->SetFileName(file.GetText() + directory.GetLength());
        AppendChild(include.release());
    }
}

// ---- HScriptInclude --------------------------------------------------------

HScriptInclude::HScriptInclude(bool unlisted)
    : HScriptFlow(nullptr, kFlowInclude), m_unlisted(unlisted) {}

HScriptInclude::~HScriptInclude() = default;



// ---- HScriptSub ------------------------------------------------------------

HScriptSub::HScriptSub() : HScriptFlow(nullptr, kFlowSub) {}

HScriptSub::~HScriptSub() = default;

int32_t HScriptSub::Run() { return 0; }


void HScriptSub::SetWords(HScriptWordList* words) { m_words.reset(words); }



// ---- HScriptSubEntry -------------------------------------------------------

HScriptSubEntry::HScriptSubEntry(HScriptSub* sub) : HScriptFlow(nullptr, kFlowBody), m_sub(sub) {}

// The sub belongs to the sub map.
HScriptSubEntry::~HScriptSubEntry() = default;

int32_t HScriptSubEntry::Run() { return 0; }

bool HScriptSubEntry::IsFlowKind(int32_t kind) {
    return m_sub != nullptr && m_sub->IsFlowKind(kind);
}

bool HScriptSubEntry::Compile(HFile* file) { return m_sub == nullptr || m_sub->Compile(file); }

bool HScriptSubEntry::CompileSubs(HFile* file) {
    return m_sub == nullptr || m_sub->CompileSubs(file);
}
