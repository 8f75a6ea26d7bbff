// Running statement lines: assignments and calls, "set", "init", "toggle",
// "inc", "options", "view", "call", the control statements, "sortarguments"
// and the local declarations "var" and "var set".

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HOutput.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "script/HEvalItems.h"
#include "script/HScriptCalls.h"
#include "script/HScriptContext.h"
#include "script/HScriptFlow.h"
#include "script/HScriptItem.h"
#include "script/HScriptNames.h"
#include "script/HScriptVariables.h"
#include "script/internal/ScriptAlloc.h"
#include "script/internal/ScriptOutput.h"
#include "server/HServerContext.h"

namespace {

bool Is(const HString& word, const char* keyword) {
    return HStrCmpNoCase(word.GetText(), keyword) == 0;
}

bool HasDot(const HString& word) { return word.FindChar('.', 0) >= 0; }

// The variable name of a "$" word.
const char* NameOf(const HString& word) { return word.GetText() + (word.GetAt(0) == '$'); }

// The integer of an arithmetic expression over the words from index first.
int32_t EvaluateFrom(const HScriptWordList& words, int32_t first) {
    // Without a word at index first there is nothing to evaluate, and the statement ends with
    // exception 301.
    HPosition pos = words.FindIndex(first);
    if (pos == nullptr) HTHROW(HServerException, 301);
    std::unique_ptr<HEvalItems> expression(NewScriptNode<HEvalItems>(1, false));
    expression->Parse(words, pos);
    return expression->GetInt();
}

void WriteInt(int64_t n) {
    // The longest 64-bit number, the most negative one, takes 20 characters with its sign, so 24
    // bytes hold it and the terminator.
    char text[24];
    std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(n));
    WriteOutput(text);
}

// A dotted statement target "$path.property": the object and the property,
// or null when the object is missing or the property is empty, an
// indirection ("$...") or hidden ("_...").
HObject* SplitTarget(const HString& word, HString& property) {
    HObject* object = SplitMethodName(word.GetText(), property);
    if (object == nullptr || property.IsEmpty() || property.GetAt(0) == '$' ||
        property.GetAt(0) == '_') {
        return nullptr;
    }
    return object;
}

const char* const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The units of "options" that change how numbers are written. "時" and "分"
// are the Shift_JIS characters, compared byte for byte.
constexpr const char kUnitHour[] = "\x8E\x9E";
constexpr const char kUnitMinute[] = "\x95\xAA";

// How WriteRangeOptions prints a number. For 5, kPlain writes 5, kUnit and kHours write 5 and the
// unit, kMinutes writes 05 and the unit, kMonths writes May and kTwoDigits writes 05 alone. kHours
// also adds the empty entry, and is used only for an hour range that starts at -1.
enum OptionsMode { kPlain = 0, kUnit = 1, kHours = 2, kMinutes = 3, kMonths = 4, kTwoDigits = 5 };

// The range form of "options": options $sel in from to end [unit u] [step s]
// [top].
struct OptionRange {
    bool hasSelection = false;  // sel is an integer
    // Stays 0 when the selection is not an integer, so hasSelection has to be tested before a
    // comparison with it.
    int64_t sel = 0;
    int64_t from = 0;
    int64_t end = 0;
    int64_t step = 1;
    HString unit;
    bool top = false;
    OptionsMode mode = kPlain;
};

// Reads the range form's words; false when "in" or "to" is missing, which
// writes nothing.
bool ReadOptionRange(const HScriptWordList& w, OptionRange* r) {
    if (!Is(w.GetWord(2), "in") || !Is(w.GetWord(4), "to")) return false;
    const HValue* selection = ResolveScriptWord(w.GetWord(1).GetText(), nullptr);
    r->hasSelection = selection->GetType() == HValue::TYPE_INT;
    r->sel = r->hasSelection ? selection->GetInt() : 0;
    r->from = ResolveScriptWord(w.GetWord(3).GetText(), nullptr)->GetInt();
    r->end = ResolveScriptWord(w.GetWord(5).GetText(), nullptr)->GetInt();
    // The options words may come in any order after the range; a value is
    // the next word, even past word 9.
    bool unitSeen = false, stepSeen = false;
    // Only the first "unit" and the first "step" count. "top" needs an integer selection, because
    // the entry it adds prints that number.
    for (int32_t i = 6; i <= 9; ++i) {
        const HString& word = w.GetWord(i);
        if (!unitSeen && Is(word, "unit")) {
            unitSeen = true;
            r->unit = w.GetWord(i + 1);
        } else if (!stepSeen && Is(word, "step")) {
            stepSeen = true;
            r->step = ResolveScriptWord(w.GetWord(i + 1).GetText(), nullptr)->GetInt();
        } else if (r->hasSelection && Is(word, "top")) {
            r->top = true;
        }
    }
    // A step below 1 would never reach the end.
    if (r->step < 1) r->step = 1;
    // Any unit that is not recognized below stays kUnit and is printed as text after each number.
    // The hour unit stays there too unless the range starts at -1.
    r->mode = r->unit.IsEmpty() ? kPlain : kUnit;
    if (r->unit.Compare(kUnitHour) == 0) {
        // Hours from -1: the day's hours from 0, with an empty entry (no
        // hour chosen) placed before 8.
        if (r->from == -1) {
            r->from = 0;
            r->mode = kHours;
        }
    } else if (r->unit.Compare(kUnitMinute) == 0) {
        r->mode = kMinutes;
    } else if (Is(r->unit, "_Month")) {
        r->mode = kMonths;
    } else if (Is(r->unit, "_00")) {
        r->mode = kTwoDigits;
    }
    return true;
}

// "top": the current selection as an entry of its own, then "--".
void WriteSelectionOnTop(const OptionRange& r) {
    // Both entries submit the selection. With sel 5 and a unit, the first shows 5 and the unit and
    // the second shows two dashes, each with the value 5. Without a unit the first has no value
    // attribute, and HTML then submits its text, 5.
    if (!r.unit.IsEmpty()) {
        WriteOutput("<option value=");
        WriteInt(r.sel);
        WriteOutput(">");
        WriteInt(r.sel);
        script_output::WriteHtml(r.unit.GetText());
    } else {
        WriteOutput("<option>");
        WriteInt(r.sel);
    }
    WriteOutput("\n<option value=");
    WriteInt(r.sel);
    WriteOutput(">--\n");
}

void WriteRangeOptions(const OptionRange& r) {
    const bool withUnit = !r.unit.IsEmpty();
    if (r.top) WriteSelectionOnTop(r);
    // The end is included: 0 to 50 in steps of 15 writes 0, 15, 30 and 45. A range whose start is
    // above its end writes no numbers. ReadOptionRange keeps the step at 1 or more, which this
    // loop relies on to advance.
    for (int64_t v = r.from; v <= r.end; v += r.step) {
        // The empty entry is written only when the count lands on 8: steps of 2 reach it, while
        // steps of 3 go from 6 to 9. It is preselected when the script gave no integer selection.
        if (r.mode == kHours && v == 8) {
            WriteOutput(r.hasSelection ? "<option value=\"\">--" : "<option value=\"\" selected>--");
            WriteOutput(kUnitHour);
            WriteOutput("</option>");
        }
        // With "top" the selection is the entry on top, never one below.
        const bool selected = r.hasSelection && !r.top && v == r.sel;
        // With a unit the shown text is no longer the bare number, so the number goes into the
        // value attribute and the form still submits it.
        if (withUnit) {
            WriteOutput("<option value=");
            WriteInt(v);
            WriteOutput(selected ? " selected>" : ">");
        } else {
            WriteOutput(selected ? "<option selected>" : "<option>");
        }
        if (r.mode == kMonths) {
            // Numbers outside 1 to 12 have no name; the check keeps the index inside the table,
            // and such an entry gets its value but no text.
            if (v >= 1 && v <= 12) WriteOutput(kMonthNames[v - 1]);
        } else {
            if ((r.mode == kMinutes || r.mode == kTwoDigits) && v < 10) WriteOutput("0");
            WriteInt(v);
            // In the kTwoDigits mode the unit word only selects the format, so it is not printed.
            if (r.mode != kTwoDigits && withUnit) script_output::WriteHtml(r.unit.GetText());
        }
        WriteOutput("</option>");
    }
}

// The list forms: options $source [all] | options $sel in $source. A vector
// lists its texts, a collection its members by object ID and "Name".
void WriteListOptions(const HScriptWordList& w) {
    HObject* source = nullptr;
    bool all = false;
    bool hasSelection = false;
    HString selection;
    // An empty word 3 means the form without "in": word 1 is then the source and word 2 the
    // optional "all" flag. Otherwise word 1 is the selection and word 3 the source.
    if (w.GetWord(3).IsEmpty()) {
        if (w.GetWord(1).GetAt(0) != '$') return;
        source = ResolveScriptObject(w.GetWord(1).GetText() + 1);
        all = ResolveScriptWord(w.GetWord(2).GetText(), nullptr)->GetInt() != 0;
    } else {
        if (!Is(w.GetWord(2), "in")) return;
        selection = ResolveScriptWord(w.GetWord(1).GetText(), nullptr)->GetText();
        hasSelection = true;
        source = ResolveScriptObject(w.GetWord(3).GetText() + 1);
    }
    if (source == nullptr) return;
    if (auto* vector = static_cast<HVector*>(source->QueryType(HTYPE_VECTOR))) {
        HVectorIterator* it = vector->GetIterator();
        while (it != nullptr && it->HasNext()) {
            HString text(it->GetNext().GetText());
            // Texts are compared exactly, and every entry equal to the selection is marked, so a
            // text listed twice is selected twice.
            const bool selected = all || (hasSelection && text.Compare(selection.GetText()) == 0);
            WriteOutput(selected ? "<option selected>" : "<option>");
            script_output::WriteHtml(text.GetText());
            WriteOutput("</option>");
        }
    } else if (auto* collection = static_cast<HCollection*>(source->QueryType(HTYPE_COLLECTION))) {
        // The selection is read as a decimal object ID, and text that does not start with a number
        // gives 0. IDs are unsigned 32-bit numbers compared in the wider type, so large ones do
        // not turn negative and a negative selection matches no member.
        const long long wanted = hasSelection ? std::strtoll(selection.GetText(), nullptr, 10) : -1;
        HIterator* it = collection->GetIterator();
        while (it != nullptr && it->HasNext()) {
            HObject* member = it->GetNext();
            if (member == nullptr) continue;
            const uint32_t oid = member->GetOID();
            const bool selected = all || (hasSelection && static_cast<long long>(oid) == wanted);
            WriteOutput("<option value=");
            WriteInt(oid);
            WriteOutput(selected ? " selected>" : ">");
            HString name(member->GetValue("Name").GetText());
            script_output::WriteHtml(name.GetText());
            WriteOutput("</option>");
        }
    }
}

}  // namespace

// Runs the line by its kind and returns what the caller should do next: 0 goes on with the
// following line, 1 is "exit", 2 is "continue" and 3 is "abort". Of the Run methods called here,
// RunCall is the one that can return something other than 0, namely the 3 of an abort inside the
// called sub.
int32_t HScriptLine::Run() {
    switch (m_kind) {
        case kLineAssign: return RunAssign();
        case kLineSet: return RunSet();
        case kLineInit: return RunInit();
        case kLineToggle: return RunToggle();
        case kLineInc: return RunInc();
        case kLineOptions: return RunOptions();
        case kLineView: return RunView();
        case kLineCall: return RunCall();
        case kLineExit: return 1;
        case kLineContinue: return 2;
        case kLineAbort: return 3;
        case kLineSortArguments: {
            HCGIArgs& args = GetCGIArgs();
            HPtrList& list = args.GetList();
            // The pointers are set aside first, because the list is emptied and then filled again
            // with the same items.
            std::vector<void*> items;
            items.reserve(static_cast<size_t>(list.GetCount()));
            for (HPosition pos = list.GetHeadPosition(); pos != nullptr;) {
                items.push_back(list.GetNext(pos));
            }
            list.RemoveAll();
            // Each item goes before the first one whose name sorts after it,
            // so items of equal names keep their order.
            for (void* item : items) {
                const char* name = static_cast<HProperty*>(item)->name.GetText();
                // An insertion sort: names b, a, b give first b, then a before it, and the second
                // b goes to the tail because no name sorts after it.
                HPosition before = HProperties::FindInsertPosition(list, name);
                if (before == nullptr) {
                    list.AddTail(item);
                } else {
                    list.InsertBefore(before, item);
                }
            }
            args.SetSorted(1);
            args.SetModified(0);
            return 0;
        }
        case kLineVar: return RunVar();
        case kLineVarSet: return RunVarSet();
        default: return 0;  // nothing, "sortcheck", "sortsearchtest"
    }
}

// Runs "target = source", or a plain call when word 1 is not "=". A source of one word is resolved
// as a value first and called only if that gives nothing and the word has a dot. A longer source
// is either an arithmetic expression or a call with arguments. A source that gives no value
// removes the target.
int32_t HScriptLine::RunAssign() {
    const HScriptWordList& w = *m_words;
    if (w.GetWord(1).Compare("=") != 0) {
        CallNamed(w.GetWord(0).GetText(), 1);
        return 0;
    }
    const int32_t count = w.GetCount();
    const HString& source = w.GetWord(2);
    const HValue* value = nullptr;
    HValue sum;
    if (count == 3) {
        value = ResolveScriptWord(source.GetText(), nullptr);
        if (value->GetType() == HValue::TYPE_EMPTY && HasDot(source)) {
            // CallNamed is given the index of the word after the name in each of its uses here.
            // That index equals count in this branch, so no words are left as arguments.
            value = CallNamed(source.GetText(), count);
        }
    } else if (count > 3 && w.m_expression) {
        sum.SetInt(EvaluateFrom(w, 2));
        value = &sum;
    } else if (count > 3 && HasDot(source)) {
        value = CallNamed(source.GetText(), 3);
    }
    // The value may live in a shared result or in the variable being set.
    HValue copy;
    if (value != nullptr) copy = *value;

    const HString& target = w.GetWord(0);
    if (HasDot(target)) {
        HString property;
        HObject* object = SplitTarget(target, property);
        // The source has already been evaluated by now, so a call in it has taken effect even
        // though the target is refused.
        if (object == nullptr) return 0;
        // An object is not stored by "=", only by "set"; here it clears the property, as a missing
        // value does. An empty value is still passed to SetValue, whereas for a variable it leads
        // to removal below.
        if (value == nullptr || copy.GetType() == HValue::TYPE_OBJECT) {
            object->RemoveValue(property.GetText());
        } else {
            object->SetValue(property.GetText(), copy);
        }
        return 0;
    }
    if (value != nullptr && IsPlainValue(&copy)) {
        SetVariableValue(NameOf(target), copy);
    } else {
        RemoveVariable(NameOf(target));
    }
    return 0;
}

// Runs "set target = source" for objects. A dotted target is checked before the source is looked
// at, so with a refused target no call in the source is made. "null", or a source that yields no
// object, removes the property or variable.
int32_t HScriptLine::RunSet() {
    const HScriptWordList& w = *m_words;
    const HString& target = w.GetWord(1);
    const HString& source = w.GetWord(3);
    HObject* owner = nullptr;
    HString property;
    const bool toProperty = HasDot(target);
    if (toProperty) {
        owner = SplitTarget(target, property);
        if (owner == nullptr) return 0;
    }
    auto remove = [&] {
        if (toProperty) {
            owner->RemoveObject(property.GetText());
        } else {
            RemoveVariable(NameOf(target));
        }
    };
    if (Is(source, "null")) {
        remove();
        return 0;
    }
    HObject* object = nullptr;
    // With exactly four words the source may be an object variable, whose name starts after the
    // first character. If that finds nothing, or there are more words, the source is called as a
    // method.
    if (w.GetCount() == 4) object = ResolveScriptObject(source.GetText() + 1);
    if (object == nullptr) {
        const HValue* result = CallNamed(source.GetText(), 4);
        if (result != nullptr && result->GetType() == HValue::TYPE_OBJECT) {
            object = result->GetObject();
        }
    }
    if (object == nullptr) {
        remove();
        return 0;
    }
    // When the object is a relation, the property keeps what it held before, and no error is
    // raised. A variable may refer to a relation.
    if (toProperty) {
        // A relation keeps back links to its own owner: it is never stored
        // under a second one.
        if (object->QueryType(HTYPE_RELATION) == nullptr) {
            owner->SetObject(property.GetText(), object);
        }
    } else {
        SetVariableObject(NameOf(target), object);
    }
    return 0;
}

// Gives a variable its default value. A variable that exists but is empty still gets the default;
// one with a value, or one for which ComposeFormValue returns a value, is left alone.
int32_t HScriptLine::RunInit() {
    const HScriptWordList& w = *m_words;
    const char* name = NameOf(w.GetWord(1));
    const HValue* current = LookupVariable(name);
    if (current != nullptr && current->GetType() != HValue::TYPE_EMPTY) return 0;
    if (ComposeFormValue(name) != nullptr) return 0;
    HValue value(*ResolveScriptWord(w.GetWord(3).GetText(), nullptr));
    SetVariableValue(name, value);
    return 0;
}

// Moves a variable on to the next value of a list. For "toggle $x a b c", a becomes b and b
// becomes c. A value of c, or one not in the list, becomes a, and so does a variable found neither
// by the lookup nor by ComposeFormValue.
int32_t HScriptLine::RunToggle() {
    const HScriptWordList& w = *m_words;
    const char* name = NameOf(w.GetWord(1));
    const HValue* current = LookupVariable(name);
    if (current != nullptr) {
        HValue now(*current);
        const int32_t count = w.GetCount();
        // The last word is not compared, as it has no successor; a variable holding it leaves the
        // loop and takes the first word.
        for (int32_t i = 2; i < count - 1; ++i) {
            HValue listed(*ExpandScriptWord(w.GetWord(i).GetText()));
            if (listed.Compare(now) == 0) {
                HValue next(*ExpandScriptWord(w.GetWord(i + 1).GetText()));
                SetVariableValue(name, next);
                return 0;
            }
        }
    } else if (ComposeFormValue(name) != nullptr) {
        return 0;
    }
    HValue first(*ExpandScriptWord(w.GetWord(2).GetText()));
    SetVariableValue(name, first);
    return 0;
}

// Adds the step, or 1 without one, to a variable that exists; an unknown name is not created. The
// sum is made in unsigned numbers, where overflow is defined: 2147483647 plus 1 wraps to
// -2147483648, and a step of -1 turns 5 into 4.
int32_t HScriptLine::RunInc() {
    const HScriptWordList& w = *m_words;
    const char* name = NameOf(w.GetWord(1));
    const HValue* current = LookupVariable(name);
    if (current == nullptr) return 0;
    uint32_t n = static_cast<uint32_t>(current->GetInt());
    const HString& step = w.GetWord(2);
    n += step.IsEmpty() ? 1u
                        : static_cast<uint32_t>(ResolveScriptWord(step.GetText(), nullptr)->GetInt());
    SetVariableInt(name, static_cast<int32_t>(n));
    return 0;
}

int32_t HScriptLine::RunView() {
    const HScriptWordList& w = *m_words;
    // The larger font is used only for MSIE and only when word 2 evaluates to 0. The flag is kept
    // so that the closing tags match the opening ones.
    const bool large =
        ResolveScriptWord(w.GetWord(2).GetText(), nullptr)->GetInt() == 0 && script_output::IsMSIE();
    WriteOutput(large ? "<tt><font size=+1>" : "<tt>");
    HString text(ResolveScriptWord(w.GetWord(1).GetText(), nullptr)->GetText());
    script_output::WriteTextAsHtml(text.GetText());
    WriteOutput(large ? "</font></tt>" : "</tt>");
    return 0;
}

int32_t HScriptLine::RunOptions() {
    const HScriptWordList& w = *m_words;
    // The range form has its end at word 5, as in "options $sel in 1 to 12", so an empty word 5
    // means one of the list forms.
    if (w.GetWord(5).IsEmpty()) {
        WriteListOptions(w);
        return 0;
    }
    OptionRange range;
    if (ReadOptionRange(w, &range)) WriteRangeOptions(range);
    return 0;
}

// Calls a sub by its name or, with "$", by the name a variable holds. An unknown sub raises
// exception 303 when it is named directly, but is skipped when the name comes from a variable.
int32_t HScriptLine::RunCall() {
    const HScriptWordList& w = *m_words;
    const HString& word = w.GetWord(1);
    const bool indirect = word.GetAt(0) == '$';
    HString name;
    if (indirect) {
        name = ResolveScriptName(word.GetText() + 1, nullptr)->GetText();
    } else {
        name = word;
    }
    HScriptSub* sub = HScriptContext::Instance().GetSubMap().Find(name.GetText());
    if (sub == nullptr) {
        if (indirect) return 0;
        HTHROW(HServerException, 303);
    }
    // Only an abort goes on to the calling sub; an "exit" or "continue" result ends with the call
    // and becomes 0.
    return CallSub(sub, 2) == 3 ? 3 : 0;
}

// Declares a local and evaluates its source as RunAssign does, with the words shifted by one: in
// "var $x = 5" the source is word 3 of 4. Locals are plain names, so a dot raises exception 301.
int32_t HScriptLine::RunVar() {
    const HScriptWordList& w = *m_words;
    const HString& target = w.GetWord(1);
    if (HasDot(target)) HTHROW(HServerException, 301);
    const char* name = NameOf(target);
    const int32_t count = w.GetCount();
    const HString& source = w.GetWord(3);
    const HValue* value = nullptr;
    HValue sum;
    if (count == 4) {
        value = ResolveScriptWord(source.GetText(), nullptr);
        if (value->GetType() == HValue::TYPE_EMPTY && HasDot(source)) {
            value = CallNamed(source.GetText(), count);
        }
    } else if (count > 4 && w.m_expression) {
        sum.SetInt(EvaluateFrom(w, 3));
        value = &sum;
    } else if (count > 4 && HasDot(source)) {
        value = CallNamed(source.GetText(), 4);
    }
    HValue copy;
    if (value != nullptr) copy = *value;
    // A source that gives nothing, an empty value or an object still declares the name, as an
    // empty local that hides an outer variable inside a sub.
    if (value == nullptr || !IsPlainValue(&copy)) {
        DeclareLocal(name);
        return 0;
    }
    // This fails when the top scope is not a sub's. An include scope therefore accepts an empty
    // declaration, through DeclareLocal, but not one with a value.
    if (!DeclareLocalValue(name, copy)) HTHROW(HServerException, 301);
    return 0;
}

// The object form of RunVar: in "var set $x = $y" the target is word 2 and the source word 4 of 5.
// The source is resolved or called as in RunSet, and a result that is no object declares an empty
// local.
int32_t HScriptLine::RunVarSet() {
    const HScriptWordList& w = *m_words;
    const HString& target = w.GetWord(2);
    if (HasDot(target)) HTHROW(HServerException, 301);
    const char* name = NameOf(target);
    const HString& source = w.GetWord(4);
    if (Is(source, "null")) {
        DeclareLocal(name);
        return 0;
    }
    HObject* object = nullptr;
    if (w.GetCount() == 5) object = ResolveScriptObject(source.GetText() + 1);
    if (object == nullptr) {
        const HValue* result = CallNamed(source.GetText(), 5);
        if (result != nullptr && result->GetType() == HValue::TYPE_OBJECT) {
            object = result->GetObject();
        }
    }
    if (object == nullptr) {
        DeclareLocal(name);
        return 0;
    }
    // The source has been evaluated before this check, so its effects remain when there is no sub
    // scope on top and the exception is raised.
    if (!DeclareLocalObject(name, object)) HTHROW(HServerException, 301);
    return 0;
}

// Replaces the vector's contents with the non-empty lines of the text. Lines "a", "" and "b" give
// two entries, a and b. A null text leaves the vector empty, and a last line without a line feed
// is added too.
void SetListFromLines(HVector* vector, const char* text) {
    if (vector == nullptr) return;
    vector->RemoveAll();
    if (text == nullptr) return;
    HValue line;
    const char* start = text;
    for (;;) {
        const char* lf = std::strchr(start, '\n');
        if (lf == nullptr) {
            if (*start != '\0') {
                line.SetChars(start, -1);
                vector->Add(line);
            }
            return;
        }
        const char* end = lf;
        // Only a carriage return directly before the line feed is cut off. The test against start
        // keeps an empty line from looking at the character before it.
        if (end > start && end[-1] == '\r') --end;
        if (end > start) {
            line.SetChars(start, static_cast<int32_t>(end - start));
            vector->Add(line);
        }
        start = lf + 1;
    }
}

void SetListFromValueText(HVector* vector, const HValue& value) {
    // The text is taken before SetListFromLines empties the vector, so the value may be one of the
    // vector's own elements.
    HString text(value.GetText());
    SetListFromLines(vector, text.GetText());
}
