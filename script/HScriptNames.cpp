/*
 * Turns the names written in templates, such as "order.date.Year", into objects and values. A name
 * is cut at its dots: the head is sought as an object first and as a variable after that, the
 * middle steps walk from object to child, and what is left names a property or a format. The plain
 * functions cut the name at each call, while HScriptNamePlan cuts it once and repeats the same
 * walk, so the two must keep the same order of look-ups. Undotted names without a variable may be
 * composed from form fields. Many results sit in values that later look-ups overwrite, so a caller
 * that needs two at once must copy the first.
 */
#include "script/HScriptNames.h"

#include <cstring>
#include <utility>

#include "VESKTools/HDate.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HBTreeMap.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "script/HScriptCalls.h"
#include "script/HScriptFormat.h"
#include "script/HScriptContext.h"
#include "script/HScriptVariables.h"
#include "script/internal/NamePlan.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"

namespace {

void SetFound(bool* found, bool value) {
    if (found != nullptr) *found = value;
}

template <class T>
T* As(HObject* object, int32_t type) {
    return object == nullptr ? nullptr : static_cast<T*>(object->QueryType(type));
}

// The shared value in which computed integers (counts, IDs) are handed out.
const HValue* IntResult(int32_t n) {
    // Every count and ID goes through this one value, so a second call changes what the first
    // pointer shows.
    HValue& result = HScriptContext::Instance().ComputedValue();
    result.SetInt(n);
    return &result;
}

// Names beginning with "_" hold hidden values ("_Password", "_Salt"): no
// path from a template reads or writes them, whether written out or reached
// through a "$" indirection.
bool IsHiddenName(const char* name) { return name != nullptr && name[0] == '_'; }

// The value of the variable a "$" step names: null for none or an empty value.
const HValue* IndirectValue(const char* part) {
    const HValue* value = LookupVariable(part + 1);
    if (value == nullptr || value->GetType() == HValue::TYPE_EMPTY) return nullptr;
    return value;
}

// A property selected by a "$" step: an integer picks the vector element or
// the record item, any other value names the property by its text.
const HValue* IndirectProperty(HObject* object, const HValue& selector) {
    // An integer on an object that is neither vector nor record falls through and is used by its
    // text, as a property name.
    if (selector.GetType() == HValue::TYPE_INT) {
        if (HVector* vector = As<HVector>(object, HTYPE_VECTOR)) {
            return &vector->GetAt(selector.GetInt());
        }
        if (HRecord* record = As<HRecord>(object, HTYPE_RECORD)) {
            return &record->GetItem(static_cast<uint32_t>(selector.GetInt()));
        }
    }
    HString name(selector.GetText());
    // The name comes out of a variable here, so the test on the written step has seen only the "$"
    // and the hidden names must be refused again.
    if (name.IsEmpty() || IsHiddenName(name.GetText())) return &HValue::Empty;
    return &object->GetValue(name.GetText());
}

// The first "." of a name, or null.
const char* FirstDot(const char* text) { return std::strchr(text, '.'); }

// One step of a dotted name as a text of its own. Steps are short names, so
// they are kept in the object and only a longer one goes to the heap: a list
// page resolves several dotted names a row, and a heap copy of every step
// cost as much as the look-ups it served.
class NameStep {
public:
    // A null end takes the text up to its NUL. The short buffer needs room for the NUL too: 63
    // characters still fit, 64 go to m_long.
    NameStep(const char* text, const char* end) {
        const size_t length = end == nullptr ? std::strlen(text) : static_cast<size_t>(end - text);
        if (length < sizeof m_short) {
            std::memcpy(m_short, text, length);
            m_short[length] = '\0';
            m_text = m_short;
        } else {
            m_long.AssignChars(text, static_cast<int>(length));
            m_text = m_long.GetText();
        }
    }
    // m_text may point into the object's own m_short, so a plain copy would go on pointing into
    // the step it was copied from.
    NameStep(const NameStep&) = delete;
    NameStep& operator=(const NameStep&) = delete;

    const char* GetText() const { return m_text; }

private:
    char m_short[64];
    HString m_long;
    const char* m_text;
};

// GetScriptProperty with the name's word found beforehand.
const HValue* PropertyOfWord(HObject* object, const char* name, HScriptNamePlan::Word word,
                             bool* found) {
    using Word = HScriptNamePlan::Word;
    SetFound(found, false);
    if (object == nullptr || word == Word::kHidden) return &HValue::Empty;
    const bool count = word == Word::kCount;
    const bool isEmpty = word == Word::kIsEmpty;
    const bool head = word == Word::kHead;
    const bool tail = word == Word::kTail;
    if (count || isEmpty || head || tail) {
        if (HVector* vector = As<HVector>(object, HTYPE_VECTOR)) {
            // A vector has no computed "tail": the word drops through to the end and is read as an
            // ordinary property of that name.
            if (!tail) {
                SetFound(found, true);
                if (count) return IntResult(vector->GetCount());
                if (isEmpty) return vector->IsEmpty() ? &HValue::True : &HValue::False;
                HVectorIterator* it = vector->GetIterator();
                // An empty vector gives the empty value with found already set, since the word
                // itself was recognised.
                if (it == nullptr || !it->HasNext()) return &HValue::Empty;
                return &it->GetNext();
            }
        } else if (HCollection* collection = As<HCollection>(object, HTYPE_COLLECTION)) {
            SetFound(found, true);
            if (count) return IntResult(collection->GetCount());
            if (isEmpty) return collection->IsEmpty() ? &HValue::True : &HValue::False;
            HObject* member = nullptr;
            if (head) {
                HIterator* it = collection->GetIterator();
                if (it != nullptr && it->HasNext()) member = it->GetNext();
            } else {
                member = collection->GetTail();
            }
            if (member == nullptr) return &HValue::Empty;
            // The head or tail of a collection is handed out as the member's ID, not as the
            // member. The cast keeps the bits, so IDs from 2147483648 up show as negative numbers.
            return IntResult(static_cast<int32_t>(member->GetOID()));
        }
    }
    if (word == Word::kIndirect) {
        const HValue* selector = IndirectValue(name);
        if (selector == nullptr) return &HValue::Empty;
        // The selector is copied so that it stays the same while the object is asked, whatever
        // happens to the variable's value meanwhile.
        HValue copy(*selector);
        return IndirectProperty(object, copy);
    }
    // An object with ID 0 has no computed ID; "id" is then read as a stored property like any
    // other name.
    if (word == Word::kId) {
        uint32_t oid = object->GetOID();
        if (oid != 0) {
            SetFound(found, true);
            return IntResult(static_cast<int32_t>(oid));
        }
    }
    // Stored properties leave found false, even when the object has a value for them. It is set
    // here only for words the engine computes itself.
    return &object->GetValue(name);
}

// GetPropertyFormatted with the suffix's words found beforehand.
const HValue* PropertyFormatted(HObject* object, const char* key, const HScriptSuffix& suffix,
                                bool* found) {
    SetFound(found, false);
    if (object == nullptr || key == nullptr || IsHiddenName(key)) return &HValue::Empty;
    const HValue* value = nullptr;
    if (*key == '$') {
        const HValue* selector = LookupVariable(key + 1);
        if (selector == nullptr) return &HValue::Empty;
        HValue copy(*selector);
        value = IndirectProperty(object, copy);
    } else {
        value = &object->GetValue(key);
    }
    // The formatter may overwrite the shared value it was handed in.
    HValue copy(*value);
    return FormatScriptValue(copy, suffix, found);
}

}  // namespace

// ---- words and names --------------------------------------------------------

const HValue* ResolveScriptWord(const char* word, bool* found) {
    SetFound(found, false);
    if (word == nullptr) return &HValue::Empty;
    // "$a.b" is resolved as the name "a.b"; any other word stands for itself. Literals share one
    // value, so the text of one word is gone once the next literal is resolved.
    if (*word == '$') return ResolveScriptName(word + 1, found);
    SetFound(found, true);
    HValue& literal = HScriptContext::Instance().LiteralValue();
    literal.SetText(word);
    return &literal;
}

const HValue* ResolveScriptName(const char* name, bool* found) {
    SetFound(found, false);
    if (name == nullptr) return &HValue::Empty;
    const char* dot = FirstDot(name);
    if (dot == nullptr) {
        const HValue* value = LookupVariable(name);
        // Composing comes only after the variable look-up, so a value that already exists under
        // the name is never replaced by one built from its form parts.
        if (value == nullptr) value = ComposeFormValue(name);
        if (value != nullptr) {
            SetFound(found, true);
            return value;
        }
        HSystem* system = HSystem::FindSystem();
        if (system == nullptr || IsHiddenName(name)) return &HValue::Empty;
        return &system->GetValue(name);
    }
    NameStep head(name, dot);
    const char* rest = dot + 1;
    HObject* object = FindScriptObject(head.GetText(), nullptr);
    // Once the head is an object, the answer comes from that object alone; variables are not tried
    // when a later step leads nowhere.
    if (object != nullptr) return ResolveObjectValue(object, rest, found);
    // A variable whose own name contains the dot wins over formatting. With variables "start" and
    // "start.Year", the name "start.Year" gives the second one, not the year of the first.
    const HValue* whole = LookupVariable(name);
    if (whole != nullptr) {
        SetFound(found, true);
        return whole;
    }
    // A name ending in its only dot, such as "start.", has no suffix to format by and ends here,
    // after the whole name was tried.
    if (*rest == '\0') return &HValue::Empty;
    const HValue* variable = LookupVariable(head.GetText());
    if (variable != nullptr) return FormatScriptValue(*variable, rest, found);
    HSystem* system = HSystem::FindSystem();
    if (system == nullptr) return &HValue::Empty;
    return GetPropertyFormatted(system, head.GetText(), rest, found);
}

// ---- objects ---------------------------------------------------------------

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
    // Object variables come last, so a child of the System object hides a variable of the same
    // name.
    if (object == nullptr) object = FindObjectVariable(name);
    SetFound(found, object != nullptr);
    return object;
}

HObject* GetScriptChild(HObject* object, const char* part, bool* found) {
    SetFound(found, false);
    if (object == nullptr || part == nullptr || *part == '\0') return nullptr;
    HObject* child = nullptr;
    if (*part != '$') {
        child = object->GetObject(part);
        if (child == nullptr) {
            if (HTarget* target = As<HTarget>(object, HTYPE_TARGET)) {
                child = target->GetRelation(part);
            }
        }
    } else if (const HValue* key = IndirectValue(part)) {
        HCollection* collection = nullptr;
        HMap* map = nullptr;
        HCalendar* calendar = nullptr;
        // The test order matters. An integer key on a collection is a member ID; maps and
        // calendars take the key as a value; for other objects, and collections with a non-integer
        // key, its text is the child's name. A map or calendar without the key answers null and no
        // name is tried.
        if (key->GetType() == HValue::TYPE_INT &&
            (collection = As<HCollection>(object, HTYPE_COLLECTION)) != nullptr) {
            child = collection->Lookup(key->GetDWord());
        } else if ((map = As<HMap>(object, HTYPE_MAP)) != nullptr) {
            child = map->Lookup(*key);
        } else if ((calendar = As<HCalendar>(object, HTYPE_CALENDAR)) != nullptr) {
            child = calendar->Lookup(*key);
        } else {
            HString text(key->GetText());
            child = object->GetObject(text.GetText());
            if (child == nullptr) {
                if (HTarget* target = As<HTarget>(object, HTYPE_TARGET)) {
                    child = target->GetRelation(text.GetText());
                }
            }
        }
    }
    SetFound(found, child != nullptr);
    return child;
}

HObject* ResolveChildPath(HObject* object, const char* rest, bool* found) {
    SetFound(found, object != nullptr);
    // A null or empty rest means the object itself, with found set. A trailing dot is harmless for
    // the same reason: the rest "b." gives child b. An empty step in the middle, as in "b..c",
    // gives null.
    if (rest == nullptr) return object;
    const char* part = rest;
    while (object != nullptr && *part != '\0') {
        const char* dot = FirstDot(part);
        NameStep step(part, dot);
        object = GetScriptChild(object, step.GetText(), found);
        if (dot == nullptr) break;
        part = dot + 1;
    }
    return object;
}

HObject* ResolveScriptObject(const char* path) {
    if (path == nullptr) return nullptr;
    const char* dot = FirstDot(path);
    NameStep head(path, dot);
    HObject* object = FindScriptObject(head.GetText(), nullptr);
    while (object != nullptr && dot != nullptr) {
        const char* part = dot + 1;
        // dot moves on to the end of the current step before the step is cut, and it also decides
        // whether the loop goes round again. Unlike in ResolveChildPath, a trailing dot makes an
        // empty last step, so "a." gives null.
        dot = FirstDot(part);
        NameStep step(part, dot);
        object = GetScriptChild(object, step.GetText(), nullptr);
    }
    return object;
}

// ---- values of objects -----------------------------------------------------

const HValue* ResolveObjectValue(HObject* object, const char* rest, bool* found) {
    SetFound(found, false);
    for (;;) {
        const char* dot = FirstDot(rest);
        if (dot == nullptr) return GetScriptProperty(object, rest, found);
        NameStep part(rest, dot);
        HObject* child = GetScriptChild(object, part.GetText(), nullptr);
        // The first step that is no child is taken as a property, and everything behind it as one
        // suffix. For "order.date.Year" with no child "date", the property "date" of order is
        // formatted by "Year".
        if (child == nullptr) return GetPropertyFormatted(object, part.GetText(), dot + 1, found);
        object = child;
        rest = dot + 1;
    }
}

const HValue* GetScriptProperty(HObject* object, const char* name, bool* found) {
    // WordOf reads the first character without a test for null, so null has to be stopped here.
    if (name == nullptr) {
        SetFound(found, false);
        return &HValue::Empty;
    }
    return PropertyOfWord(object, name, HScriptNamePlan::WordOf(name), found);
}

const HValue* GetPropertyFormatted(HObject* object, const char* key, const char* suffix,
                                   bool* found) {
    return PropertyFormatted(object, key, HScriptSuffix(suffix), found);
}

// ---- names taken apart once ----------------------------------------------------

HScriptNamePlan::Word HScriptNamePlan::WordOf(const char* name) {
    // The hidden test comes first so that no later rule can give such a name another meaning.
    if (IsHiddenName(name)) return Word::kHidden;
    if (*name == '$') return Word::kIndirect;
    // Only a name that begins like one of the words is compared with them.
    const char first = name[0] >= 'A' && name[0] <= 'Z' ? static_cast<char>(name[0] + 32) : name[0];
    // A new word needs its first letter in this test as well, or it is never compared. A name like
    // "city" passes the letter test, matches none of the words and ends as kPlain.
    if (first != 'c' && first != 'i' && first != 'h' && first != 't') return Word::kPlain;
    if (HStrCmpNoCase(name, "count") == 0) return Word::kCount;
    if (HStrCmpNoCase(name, "isempty") == 0) return Word::kIsEmpty;
    if (HStrCmpNoCase(name, "head") == 0) return Word::kHead;
    if (HStrCmpNoCase(name, "tail") == 0) return Word::kTail;
    if (HStrCmpNoCase(name, "id") == 0) return Word::kId;
    return Word::kPlain;
}

HScriptNamePlan::HScriptNamePlan(const char* name) {
    m_name.AssignChars(name != nullptr ? name : "", -1);
    // All pieces are cut from the plan's own copy, so the plan does not depend on how long the
    // caller's text lives.
    const char* text = m_name.GetText();
    m_hidden = IsHiddenName(text);
    const char* dot = FirstDot(text);
    // Without a dot, m_rest stays null and m_steps empty; Resolve keeps such plans away from the
    // code that reads them.
    if (dot == nullptr) return;
    m_dotted = true;
    m_head.AssignChars(text, static_cast<int>(dot - text));
    m_headIsSystem = HStrCmpNoCase(m_head.GetText(), "System") == 0;
    // For "a.b.c" the head is "a", the rest "b.c", and the steps are "b" with the suffix "c" and
    // then "c" without one. Even "a." gets one step, an empty one, so a dotted plan has at least
    // one.
    m_rest = std::make_unique<HScriptSuffix>(dot + 1);
    // The steps of the rest, empty ones too, as ResolveObjectValue cuts it.
    const char* part = dot + 1;
    for (;;) {
        const char* next = FirstDot(part);
        Step step;
        step.text.AssignChars(part, next == nullptr ? -1 : static_cast<int>(next - part));
        step.word = WordOf(step.text.GetText());
        if (next != nullptr) step.suffix = std::make_unique<HScriptSuffix>(next + 1);
        m_steps.push_back(std::move(step));
        if (next == nullptr) break;
        part = next + 1;
    }
}

std::unique_ptr<HScriptNamePlan> HScriptNamePlan::ForEmbed(const char* text) {
    // Only one leading "_" is the raw mark. "_name" becomes the name "name" with m_raw set, while
    // "__name" becomes "_name", which is still hidden.
    const bool raw = text != nullptr && text[0] == '_';
    auto plan = std::make_unique<HScriptNamePlan>(raw ? text + 1 : text);
    plan->m_raw = raw;
    return plan;
}

const HValue* HScriptNamePlan::Resolve(bool* found) {
    SetFound(found, false);
    return m_dotted ? ResolveDotted(found) : ResolveSimple(found);
}

const HValue* HScriptNamePlan::ResolveSimple(bool* found) {
    const char* name = m_name.GetText();
    // The same order as for an undotted name in ResolveScriptName: variable, form parts, System
    // property. The slot goes along with the look-up so that the variable's place can be kept
    // between runs.
    const HValue* value = LookupVariable(name, m_nameSlot);
    if (value == nullptr) value = ComposeFormValue(name);
    if (value != nullptr) {
        SetFound(found, true);
        return value;
    }
    HSystem* system = HSystem::FindSystem();
    if (system == nullptr || m_hidden) return &HValue::Empty;
    return &system->GetValue(name);
}

// FindScriptObject of the head: the System object's children are asked at
// every run (any of them may come or go); the variable's place is kept.
HObject* HScriptNamePlan::FindHeadObject() {
    // A name such as ".b" has an empty head. FindScriptObject refuses it too, and the look-up goes
    // on with the whole name.
    if (m_head.IsEmpty()) return nullptr;
    HObject* object = nullptr;
    if (HSystem* system = HSystem::FindSystem()) {
        object = m_headIsSystem ? system : system->GetObject(m_head.GetText());
    }
    if (object == nullptr) object = FindObjectVariable(m_head.GetText(), m_headSlot);
    return object;
}

const HValue* HScriptNamePlan::ResolveDotted(bool* found) {
    // These steps mirror the dotted half of ResolveScriptName; a change of order in one has to be
    // made in the other, or a name would mean different things depending on who resolves it.
    if (HObject* object = FindHeadObject()) return ResolveSteps(object, found);
    const HValue* whole = LookupVariable(m_name.GetText(), m_nameSlot);
    if (whole != nullptr) {
        SetFound(found, true);
        return whole;
    }
    if (*m_rest->text == '\0') return &HValue::Empty;
    const HValue* variable = LookupVariable(m_head.GetText(), m_headSlot);
    if (variable != nullptr) return FormatScriptValue(*variable, *m_rest, found);
    HSystem* system = HSystem::FindSystem();
    if (system == nullptr) return &HValue::Empty;
    return PropertyFormatted(system, m_head.GetText(), *m_rest, found);
}

// ResolveObjectValue over the steps.
const HValue* HScriptNamePlan::ResolveSteps(HObject* object, bool* found) {
    SetFound(found, false);
    // The constructor gives every dotted plan at least one step, so this subtraction cannot wrap
    // round.
    const size_t last = m_steps.size() - 1;
    for (size_t i = 0;; ++i) {
        const Step& step = m_steps[i];
        if (i == last) return PropertyOfWord(object, step.text.GetText(), step.word, found);
        HObject* child = GetScriptChild(object, step.text.GetText(), nullptr);
        // The suffix is null only for the last step, and that one has returned above, so it can be
        // used without a test.
        if (child == nullptr) return PropertyFormatted(object, step.text.GetText(), *step.suffix, found);
        object = child;
    }
}

// ---- values composed from form fields ---------------------------------------

const HValue* LookupFormPart(const char* name, const char* part) {
    // Joins the two with a dot, "start" and "Year" to "start.Year", and looks that up as one
    // variable name, without cutting it again.
    HString full(name);
    full.AppendChars(".", 1);
    full.AppendChars(part, -1);
    return LookupVariable(full.GetText());
}

int32_t GetFormPartInt(const char* name, const char* part, int32_t defaultValue) {
    const HValue* value = LookupFormPart(name, part);
    // Only an integer counts. A missing part and one holding text both give the default, and the
    // caller cannot tell them apart.
    if (value != nullptr && value->GetType() == HValue::TYPE_INT) return value->GetInt();
    return defaultValue;
}

const HValue* ComposeFormValue(const char* name) {
    if (name == nullptr || *name == '\0') return nullptr;
    // Browsers send a clicked image button as "name.x" and "name.y". The ".x" part alone is enough
    // to make the name itself true, and it is tested before any date or time part.
    if (LookupFormPart(name, "x") != nullptr) {
        SetVariableValue(name, HValue::True);
        return LookupVariable(name);
    }
    const HValue* year = LookupFormPart(name, "Year");
    const HValue* hour = LookupFormPart(name, "Hour");
    // Null tells the callers that nothing could be composed, and they go on to the System object.
    if (year == nullptr && hour == nullptr) return nullptr;
    // Presence of the fields, not their content, decides the kind of the result. A Year field that
    // holds text still makes a date, but one left as HDate builds it.
    const bool hasYear = year != nullptr;
    const bool hasHour = hour != nullptr;

    HDate date;
    if (hasYear && year->GetType() == HValue::TYPE_INT) {
        date.year = static_cast<int16_t>(year->GetInt());
        // A missing month or day becomes 255 through the cast of -1, which no calendar has, so it
        // is not mistaken for a real date.
        date.month = static_cast<uint8_t>(GetFormPartInt(name, "Month", -1));
        date.day = static_cast<uint8_t>(GetFormPartInt(name, "Day", -1));
    }
    HTime time;
    if (hasHour && hour->GetType() == HValue::TYPE_INT) {
        const int32_t h = hour->GetInt();
        const int32_t m = GetFormPartInt(name, "Minute", 0);
        const int32_t s = GetFormPartInt(name, "Second", 0);
        const int32_t hs = GetFormPartInt(name, "Decimal", 0);
        const bool restZero = m == 0 && s == 0 && hs == 0;
        // Hour 24 is accepted only as the exact end of the day: 24:00:00 passes, 24:30 raises
        // below. Other values out of range, such as 25:00 or 10:75, raise nothing and leave the
        // time as HTime builds it.
        const bool valid = h >= 0 && (h <= 23 || (h == 24 && restZero)) && m >= 0 && m <= 59 &&
                           s >= 0 && s <= 59 && hs >= 0 && hs <= 99;
        if (valid) {
            time = HTime(h, m, s, hs);
        } else if (h == 24) {
            HTHROW(HServerException, 10404);
        }
    }

    // The result is written into the request arguments under the plain name, reusing an entry that
    // is already there. The returned pointer refers to that stored value. An hour that raised
    // above has stored nothing.
    HCGIArgs& args = GetCGIArgs();
    HProperty* item = args.Find(name, nullptr);
    if (item == nullptr) item = args.Add(name);
    // At least one of the two flags is true here, so without a year it must be a time, and the
    // last branch is a date alone.
    if (!hasYear) {
        item->value.SetTime(time);
    } else if (hasHour) {
        item->value.SetDateTime(HDateTime(date, time));
    } else {
        item->value.SetDate(date);
    }
    return &item->value;
}
