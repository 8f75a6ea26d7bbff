#ifndef SCRIPT_INTERNAL_NAMEPLAN_H_
#define SCRIPT_INTERNAL_NAMEPLAN_H_

// A name that is resolved again and again (an embedded name runs once a row
// of a list) taken apart once: its head and steps as texts of their own, what
// each step's text alone decides (a special property word, a hidden name, a
// "$" step, the formatter suffix that follows it) and the variable slots of
// its head and of the whole name. Resolve() walks the same ordered look-up
// as ResolveScriptName, asking every object, scope and list that could
// answer at every run; only what the text decides, and where a variable was
// found while no set of names changed, is kept.

#include <cstdint>
#include <memory>
#include <vector>

#include "VESKTools/HString.h"
#include "script/HScriptCalls.h"
#include "script/HScriptVariables.h"

class HObject;
class HValue;

class HScriptNamePlan {
public:
    // name is written without its "$" (an embed's text without its "_").
    explicit HScriptNamePlan(const char* name);
    HScriptNamePlan(const HScriptNamePlan&) = delete;
    HScriptNamePlan& operator=(const HScriptNamePlan&) = delete;

    // The plan of an embed's text: a text beginning with "_" is the rest of
    // the name, written without escaping (IsRaw).
    static std::unique_ptr<HScriptNamePlan> ForEmbed(const char* text);

    // ResolveScriptName of the name.
    const HValue* Resolve(bool* found);
    const char* GetName() const { return m_name.GetText(); }
    bool IsRaw() const { return m_raw; }

    // A property word of GetScriptProperty, by the name's text alone.
    enum class Word : uint8_t { kPlain, kHidden, kCount, kIsEmpty, kHead, kTail, kIndirect, kId };
    static Word WordOf(const char* text);

private:

    // One step after the head; suffix is the text after the step's ".",
    // set for every step but the last.
    struct Step {
        HString text;
        Word word = Word::kPlain;
        std::unique_ptr<HScriptSuffix> suffix;
    };

    const HValue* ResolveSimple(bool* found);
    const HValue* ResolveDotted(bool* found);
    HObject* FindHeadObject();
    const HValue* ResolveSteps(HObject* object, bool* found);


    HString m_name;
    bool m_raw = false;
    bool m_dotted = false;
    bool m_hidden = false;        // the whole name begins with "_"
    bool m_headIsSystem = false;  // "System" without case
    HString m_head;
    std::unique_ptr<HScriptSuffix> m_rest;  // the whole text after the head's "."
    std::vector<Step> m_steps;
    HScriptVariableSlot m_nameSlot;
    HScriptVariableSlot m_headSlot;
};

#endif  // SCRIPT_INTERNAL_NAMEPLAN_H_
