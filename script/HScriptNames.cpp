#include "script/HScriptNames.h"

#include <cstring>

#include "VESKTools/HObject.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "script/HScriptContext.h"
#include "script/HScriptVariables.h"
#include "server/HSystem.h"

namespace {

void SetFound(bool* found, bool value) {
    if (found != nullptr) *found = value;
}

// A child object of one path step. Steps written with "$" (members by ID,
// map keys, relations) are resolved by the page-script name-resolution code.
HObject* GetChild(HObject* object, const char* part) {
    if (object == nullptr || *part == '\0' || *part == '$') return nullptr;
    return object->GetObject(part);
}

// A property of an object as a template sees it. Names beginning with "_"
// hold hidden values ("_Password", "_Salt") and never reach a template.
// Vector and collection properties ("count", "head", ...) and "$" positions
// are added by the page-script name-resolution code.
const HValue* GetProperty(HObject* object, const char* name) {
    if (*name == '_') return &HValue::Empty;
    return &object->GetValue(name);
}

// object.rest: each part that names a child steps into it; the last part is
// a property. A part that names no child followed by more parts is a
// formatted property, which the value-formatter code answers; until then it
// reads as empty.
const HValue* ResolveObjectValue(HObject* object, const char* rest) {
    for (;;) {
        const char* dot = std::strchr(rest, '.');
        if (dot == nullptr) return GetProperty(object, rest);
        HString part(rest, static_cast<int>(dot - rest));
        HObject* child = GetChild(object, part.GetText());
        if (child == nullptr) return &HValue::Empty;
        object = child;
        rest = dot + 1;
    }
}

}  // namespace

const HValue* ResolveScriptWord(const char* word, bool* found) {
    SetFound(found, false);
    if (word == nullptr) return &HValue::Empty;
    if (*word == '$') return ResolveScriptName(word + 1, found);
    SetFound(found, true);
    HValue& literal = HScriptContext::Instance().LiteralValue();
    literal.SetText(word);
    return &literal;
}

const HValue* ResolveScriptName(const char* name, bool* found) {
    SetFound(found, false);
    if (name == nullptr) return &HValue::Empty;
    const char* dot = std::strchr(name, '.');
    if (dot == nullptr) {
        const HValue* value = LookupVariable(name);
        if (value != nullptr) {
            SetFound(found, true);
            return value;
        }
        // Values composed from form fields (name.Year, name.x, ...) answer
        // here: filled by the page-script name-resolution code.
        HSystem* system = HSystem::FindSystem();
        if (system == nullptr || *name == '_') return &HValue::Empty;
        return &system->GetValue(name);
    }
    HString head(name, static_cast<int>(dot - name));
    const char* rest = dot + 1;
    HObject* object = FindScriptObject(head.GetText(), nullptr);
    if (object != nullptr) return ResolveObjectValue(object, rest);
    const HValue* whole = LookupVariable(name);
    if (whole != nullptr) {
        SetFound(found, true);
        return whole;
    }
    // A variable or System value named head, formatted by the rest as a
    // suffix: filled by the value-formatter code.
    return &HValue::Empty;
}

HObject* FindScriptObject(const char* name, bool* found) {
    SetFound(found, false);
    if (name == nullptr || *name == '\0') return nullptr;
    HSystem* system = HSystem::FindSystem();
    HObject* object = nullptr;
    if (system != nullptr) {
        if (HStrCmpNoCase(name, "System") == 0) {
            object = system;
        } else {
            object = system->GetObject(name);
        }
    }
    if (object == nullptr) object = FindObjectVariable(name);
    SetFound(found, object != nullptr);
    return object;
}

HObject* ResolveScriptObject(const char* path) {
    if (path == nullptr) return nullptr;
    const char* dot = std::strchr(path, '.');
    HString head(path, dot == nullptr ? -1 : static_cast<int>(dot - path));
    HObject* object = FindScriptObject(head.GetText(), nullptr);
    while (object != nullptr && dot != nullptr) {
        const char* part = dot + 1;
        dot = std::strchr(part, '.');
        HString step(part, dot == nullptr ? -1 : static_cast<int>(dot - part));
        object = GetChild(object, step.GetText());
    }
    return object;
}
