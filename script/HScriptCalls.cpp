// Calls by name from statement lines (subs and object methods) and the
// expansion of argument words.

#include "script/HScriptCalls.h"

#include <cstring>

#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HValue.h"
#include "script/HScriptContext.h"
#include "script/HScriptFlow.h"
#include "script/HScriptItem.h"
#include "script/HScriptNames.h"
#include "script/HScriptWordList.h"
#include "server/HServerContext.h"
#include "system/HArgs.h"

HObject* SplitMethodName(const char* word, HString& method) {
    if (word == nullptr) return nullptr;
    const char* dot = std::strrchr(word, '.');
    if (dot == nullptr || dot - word < 2 || dot[1] == '\0') return nullptr;
    HString path(word + 1, static_cast<int>(dot - word - 1));
    HObject* object = ResolveScriptObject(path.GetText());
    if (object != nullptr) method.AssignChars(dot + 1, -1);
    return object;
}

const HValue* ExpandScriptWord(const char* word) {
    HScriptContext& context = HScriptContext::Instance();
    if (word == nullptr) return &HValue::Empty;
    if (*word == '$') {
        const HValue* value = ResolveScriptName(word + 1, nullptr);
        if (value->GetType() != HValue::TYPE_EMPTY) return value;
        if (HObject* object = ResolveScriptObject(word + 1)) {
            context.ObjectValue().SetObject(object);
            return &context.ObjectValue();
        }
    } else if (std::strchr(word, '$') == nullptr) {
        HValue& literal = context.LiteralValue();
        literal.SetText(word);
        return &literal;
    }
    // Text with names in it: each "$" followed by a letter or "_" and the
    // name after it becomes the name's text; any other "$" stays.
    HString text;
    const int32_t length = static_cast<int32_t>(std::strlen(word));
    int32_t pos = 0;
    int32_t run = 0;
    while (pos < length) {
        if (word[pos] != '$' || !IsScriptNameStart(static_cast<unsigned char>(word[pos + 1]))) {
            ++pos;
            continue;
        }
        text.AppendChars(word + run, pos - run);
        const bool dotted = !(pos > 0 && word[pos - 1] == '.');
        int32_t next = pos + 1;
        HString name;
        ScanEmbedName(word, dotted, name, next);
        text.AppendChars(ResolveScriptName(name.GetText(), nullptr)->GetText(), -1);
        pos = run = next;
    }
    text.AppendChars(word + run, length - run);
    HValue& expanded = context.ExpandedValue();
    expanded.SetChars(text.GetText(), text.GetLength());
    return &expanded;
}

// The formatter table is filled by the value-formatter code; a suffix that
// no rule recognises gives the empty value.
const HValue* FormatScriptValue(const HValue& /*value*/, const char* /*suffix*/, bool* found) {
    if (found != nullptr) *found = false;
    return &HValue::Empty;
}

const HValue* HScriptLine::CallNamed(const char* word, int32_t first) {
    HString method;
    if (HObject* object = SplitMethodName(word, method)) {
        if (!method.IsEmpty()) return CallMethod(object, method.GetText(), first);
    }
    if (std::strchr(word, '.') != nullptr) return &HValue::Empty;
    // A call line names a sub, or a request argument that holds a sub's name.
    const char* name = *word == '\0' ? word : word + 1;
    HScriptSubMap& subs = HScriptContext::Instance().GetSubMap();
    HScriptSub* sub = subs.Find(name);
    if (sub == nullptr) {
        HProperty* argument = GetCGIArgs().Find(name, nullptr);
        HString text(argument != nullptr ? argument->value.GetText() : "");
        sub = subs.Find(text.GetText());
    }
    if (sub != nullptr) CallSub(sub, first);
    return &HValue::Empty;
}

int32_t HScriptLine::CallSub(HScriptSub* sub, int32_t first) {
    HArgs args;
    const int32_t count = m_words ? m_words->GetCount() : 0;
    for (int32_t i = first; i < count; ++i) {
        args.Add(*ExpandScriptWord(m_words->GetWord(i).GetText()));
    }
    return sub->Invoke(&args);
}

// The engine's own list, map and record methods and the hand-over to the
// object's Invoke are filled by the method-call code; until then a method
// call answers the empty value.
const HValue* HScriptLine::CallMethod(HObject* /*object*/, const char* /*method*/,
                                      int32_t /*first*/) {
    return &HValue::Empty;
}
