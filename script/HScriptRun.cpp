// Running a parsed template: embedded names, flows by kind, includes (loaded
// on their first run) and subs. Every run operation answers a control code:
// 0 go on, 1 "exit", 2 "continue", 3 "abort". A loop stops on 1 and passes 3
// up; every body stops at its first non-zero code and passes it up.

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "VESKTools/HFile.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HOutput.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "script/HEvalItems.h"
#include "script/HScript.h"
#include "script/HScriptCompiled.h"
#include "script/HScriptContext.h"
#include "script/HScriptFlow.h"
#include "script/HScriptLimits.h"
#include "script/HScriptNames.h"
#include "script/HScriptReader.h"
#include "script/HScriptScope.h"
#include "script/HScriptVariables.h"
#include "script/internal/NamePlan.h"
#include "script/internal/ScriptOutput.h"
#include "script/internal/ScriptRunGuards.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"

namespace {

// The loop's verdict on a body's code: -1 go on, else the loop's own code.
int32_t LoopVerdict(int32_t code) {
    if (code == 1) return 0;
    if (code == 3) return 3;
    return -1;
}

// A name built from a variable may only name a page of the page folder, as
// a requested page does.
bool IsSafePageNamePart(const char* text) { return std::strpbrk(text, "./\\") == nullptr; }

}  // namespace

// ---- text and embedded names -------------------------------------------------

HScriptEmbed::~HScriptEmbed() = default;

int32_t HScriptEmbed::Run() {
    if (!m_plan) m_plan = HScriptNamePlan::ForEmbed(m_text.GetText());
    WriteScriptEmbed(*m_plan);
    return 0;
}

void WriteScriptEmbed(HScriptNamePlan& plan) {
    // The value's text is written where it stands: the writers only write
    // (the embed writer reads the output switches and nothing else), so the
    // text, even one in the shared buffer of a number or date, stays valid to
    // its end. A copy of it cost an embed a heap block.
    if (plan.IsRaw()) {
        WriteOutput(plan.Resolve(nullptr)->GetText());
    } else {
        script_output::WriteEmbed(plan.Resolve(nullptr)->GetText());
    }
}

// ---- flows -------------------------------------------------------------------

int32_t HScriptFlow::Run() {
    switch (m_kind) {
        case kFlowBody:
        case kFlowElse:
        case kFlowCase:
        case kFlowDefault:
            return RunBody();
        case kFlowForTo: return RunForTo();
        case kFlowForEach: return RunForEach();
        case kFlowIf: return RunIf();
        case kFlowSelect: return RunSelect();
        default: return 0;  // includes and subs run through their own operations
    }
}

int32_t HScriptFlow::RunBody() {
    for (HPosition pos = m_children.GetHeadPosition(); pos != nullptr;) {
        auto* item = static_cast<HScriptItem*>(m_children.GetNext(pos));
        if (item->IsFlowKind(kFlowSub)) continue;
        const int32_t code = item->Run();
        if (code != 0) return code;
    }
    return 0;
}

int32_t HScriptFlow::RunForTo() {
    return ScriptRunForTo(*m_words, [this] { return RunBody(); });
}

int32_t ScriptRunForTo(const HScriptWordList& w, const std::function<int32_t()>& body) {
    const int32_t start = ResolveScriptWord(w.GetWord(3).GetText(), nullptr)->GetInt();
    const int32_t end = ResolveScriptWord(w.GetWord(5).GetText(), nullptr)->GetInt();
    HString variable(w.GetWord(1).GetText() + 1);
    for (int64_t i = start; i <= end; ++i) {
        SetVariableInt(variable.GetText(), static_cast<int32_t>(i));
        const int32_t verdict = LoopVerdict(body());
        if (verdict >= 0) return verdict;
    }
    return 0;
}

int32_t HScriptFlow::RunForEach() {
    return ScriptRunForEach(*m_words, [this] { return RunBody(); });
}

int32_t ScriptRunForEach(const HScriptWordList& w, const std::function<int32_t()>& body) {
    HString variable(w.GetWord(2).GetText() + 1);
    const HString& sourceWord = w.GetWord(4);
    HString filter(w.GetWord(5));
    HObject* source = ResolveScriptObject(sourceWord.GetText() + 1);

    if (source != nullptr) {
        if (auto* vector = static_cast<HVector*>(source->QueryType(HTYPE_VECTOR))) {
            HVectorIterator* it = vector->GetIterator();
            while (it != nullptr && it->HasNext()) {
                HValue value(it->GetNext());
                SetVariableValue(variable.GetText(), value);
                const int32_t verdict = LoopVerdict(body());
                if (verdict >= 0) return verdict;
            }
            return 0;
        }
        HIterator* it = nullptr;
        if (auto* collection = static_cast<HCollection*>(source->QueryType(HTYPE_COLLECTION))) {
            it = collection->GetIterator();
        } else if (auto* map = static_cast<HMap*>(source->QueryType(HTYPE_MAP))) {
            it = map->GetIterator();
        }
        if (it == nullptr) return 0;
        HSystem* system = HSystem::FindSystem();
        while (it->HasNext()) {
            HObject* object = it->GetNext();
            if (!filter.IsEmpty() && system != nullptr &&
                !system->IsReadable(object, filter.GetText())) {
                continue;
            }
            SetVariableObject(variable.GetText(), object);
            const int32_t verdict = LoopVerdict(body());
            if (verdict >= 0) return verdict;
        }
        return 0;
    }

    // No object: the values of a request field sent several times. The
    // values are taken before the loop, so a body that changes the argument
    // list cannot leave the walk on a removed item.
    if (sourceWord.GetAt(0) != '$') return 0;
    const char* field = sourceWord.GetText() + 1;
    HCGIArgs& args = GetCGIArgs();
    HProperty* loopItem = args.Find(variable.GetText(), nullptr);
    std::vector<HValue> values;
    for (HPosition pos = args.GetHeadPosition(); pos != nullptr;) {
        HProperty* item = args.GetNext(pos);
        if (item != loopItem && item->name.CompareNoCase(field, -1) == 0) {
            values.push_back(item->value);
        }
    }
    if (loopItem == nullptr) loopItem = args.Add(variable.GetText());
    for (const HValue& value : values) {
        // The body may have removed the loop variable's item meanwhile.
        loopItem = args.Find(variable.GetText(), nullptr);
        if (loopItem == nullptr) loopItem = args.Add(variable.GetText());
        loopItem->value = value;
        const int32_t verdict = LoopVerdict(body());
        if (verdict >= 0) return verdict;
    }
    return 0;
}

int32_t HScriptFlow::RunIf() {
    if (m_expression != nullptr && m_expression->IsTrue()) return RunBody();
    if (m_else != nullptr) return m_else->Run();
    return 0;
}

int32_t HScriptFlow::RunSelect() {
    const HValue* selected = m_expression != nullptr ? m_expression->GetValue() : nullptr;
    HValue kept(selected != nullptr ? *selected : HValue::Empty);
    for (HPosition pos = m_cases.GetHeadPosition(); pos != nullptr;) {
        auto* branch = static_cast<HScriptFlow*>(m_cases.GetNext(pos));
        HEvalItems* expression = branch->GetExpression();
        const HValue* value = expression != nullptr ? expression->GetValue() : nullptr;
        if (kept.Compare(value != nullptr ? *value : HValue::Empty) == 0) return branch->RunBody();
    }
    return m_else != nullptr ? m_else->RunBody() : 0;
}

// ---- includes ------------------------------------------------------------------

int32_t HScriptInclude::Run() {
    if (m_origin != nullptr) return RunCompiled();
    RunDepthGuard depth;
    if (!m_loaded) Load();
    if (m_shared != nullptr) return m_shared->Run();
    ScopeGuard scope(HScriptScopeRegistry::kInclude, this);
    return RunBody();
}

void HScriptInclude::Load() {
    m_loaded = true;
    if (HScriptInclude* other = FindLoadedInclude(m_text.GetText())) {
        if (other != this) m_shared = other;
        return;
    }
    HString name;
    if (!ResolveName(name)) return;
    HServer* server = HServerContext::Instance().GetServer();
    if (server == nullptr) return;
    m_loadedName = name;
    if (m_origin != nullptr) {
        // Made from a compiled record: the current compiled file first.
        const unsigned char* body = LoadCompiledInclude(&HScript::Instance(), name.GetText(), m_image);
        if (m_image) {
            m_body = body;
            if (!m_unlisted) HScript::Instance().GetLoadedIncludes().AddTail(this);
            return;
        }
    }
    HString path;
    server->ResolvePagePath(name.GetText(), path, false);
    HStdioFile file;
    if (!file.Open(path.GetText(), HFile::ModeRead | HFile::TypeText, nullptr)) return;
    struct Closer {
        HStdioFile& file;
        ~Closer() { file.Close(); }
    } closer{file};
    HScriptReader reader(&file);
    Parse(reader, false);
    if (!m_unlisted) HScript::Instance().GetLoadedIncludes().AddTail(this);
    HScript::Instance().AddPendingInclude(this);
}

bool HScriptInclude::ResolveName(HString& name) {
    const int32_t dollar = m_text.FindChar('$', 0);
    if (dollar < 0) {
        name = m_text;
        return true;
    }
    name.AssignChars(m_text.GetText(), dollar);
    int32_t next = dollar + 1;
    HString variable;
    ScanEmbedName(m_text.GetText(), true, variable, next);
    HString value(ResolveScriptName(variable.GetText(), nullptr)->GetText());
    // A name taken from a variable (a request field, say) passes the same
    // check as a requested page; a refused one runs as nothing.
    if (!IsSafePageNamePart(value.GetText())) return false;
    name.AppendChars(value.GetText(), value.GetLength());
    name.AppendChars(m_text.GetText() + next, m_text.GetLength() - next);
    return true;
}

// ---- subs ------------------------------------------------------------------------

int32_t HScriptSub::Invoke(HVector* args) {
    if (m_record != nullptr) return Call(args);
    RunDepthGuard depth;
    ScopeGuard scope(HScriptScopeRegistry::kSub, this);
    const int32_t count = m_words ? m_words->GetCount() : 0;
    for (int32_t i = 2; i < count; ++i) {
        const HString& word = m_words->GetWord(i);
        if (word.GetAt(0) != '$') continue;
        const HValue* argument = args != nullptr && i - 2 < args->GetCount()
                                     ? &args->GetAt(i - 2)
                                     : &HValue::Empty;
        const bool nothing = argument->IsEmpty() || (argument->GetType() == HValue::TYPE_OBJECT &&
                                                     argument->GetObject() == nullptr);
        if (!DeclareLocalValue(word.GetText() + 1, nothing ? HValue::Empty : *argument)) {
            HTHROW(HServerException, 301);
        }
    }
    return RunBody();
}
