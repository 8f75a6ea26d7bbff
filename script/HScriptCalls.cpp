// Calls by name from statement lines (subs and object methods) and the
// expansion of argument words.

#include "script/HScriptCalls.h"

#include <cstring>

#include "VESKTools/HDWordArray.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HRecord.h"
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

namespace {

bool Is(const char* method, const char* name) { return HStrCmpNoCase(method, name) == 0; }

template <class T>
T* As(HObject* object, int32_t type) {
    return static_cast<T*>(object->QueryType(type));
}

const HValue* Truth(bool value) { return value ? &HValue::True : &HValue::False; }

}  // namespace

// The argument conversions of method calls: V a word's expanded value
// (copied, since expansions share their result), N the integer of its
// resolved value, O the stored object its path names (null otherwise).
namespace {

HValue ArgV(const HString& word) { return HValue(*ExpandScriptWord(word.GetText())); }

int32_t ArgN(const HString& word) { return ResolveScriptWord(word.GetText(), nullptr)->GetInt(); }

HObject* ArgO(const HString& word) {
    if (word.IsEmpty()) return nullptr;
    HObject* object = ResolveScriptObject(word.GetText() + 1);
    if (object == nullptr || object->QueryType(HTYPE_PERSIST) == nullptr) return nullptr;
    return object;
}

}  // namespace

const HValue* HScriptLine::CallMethod(HObject* object, const char* method, int32_t first) {
    const int32_t count = m_words ? m_words->GetCount() : 0;
    const int32_t argc = count > first ? count - first : 0;
    auto word = [&](int32_t i) -> const HString& { return m_words->GetWord(first + i); };
    HValue& result = HScriptContext::Instance().ComputedValue();

    if (argc == 0) {
        if (Is(method, "RemoveAll")) {
            if (auto* vector = As<HVector>(object, HTYPE_VECTOR)) {
                vector->RemoveAll();
                return &HValue::Empty;
            }
            if (auto* record = As<HRecord>(object, HTYPE_RECORD)) {
                record->RemoveAllItems();
                return &HValue::Empty;
            }
            if (auto* collection = As<HCollection>(object, HTYPE_COLLECTION)) {
                collection->RemoveAll();
                return &HValue::Empty;
            }
            if (auto* map = As<HMap>(object, HTYPE_MAP)) {
                map->RemoveAll();
                return &HValue::Empty;
            }
        } else if (auto* collection = As<HCollection>(object, HTYPE_COLLECTION)) {
            if (Is(method, "RemoveHead")) {
                collection->RemoveHead();
                return &HValue::Empty;
            }
            if (Is(method, "RemoveTail")) {
                collection->RemoveTail();
                return &HValue::Empty;
            }
            if (Is(method, "GetHead") || Is(method, "GetTail")) {
                HObject* member = Is(method, "GetHead") ? collection->GetHead() : collection->GetTail();
                if (member == nullptr) return &HValue::Empty;
                result.SetObject(member);
                return &result;
            }
        }
    } else if (argc == 1) {
        if (auto* vector = As<HVector>(object, HTYPE_VECTOR)) {
            if (Is(method, "Add")) {
                vector->Add(ArgV(word(0)));
                return &HValue::Empty;
            }
            if (Is(method, "Set")) {
                SetListFromValueText(vector, ArgV(word(0)));
                return &HValue::Empty;
            }
            if (Is(method, "Remove")) {
                vector->RemoveAt(ArgN(word(0)));
                return &HValue::Empty;
            }
            if (Is(method, "RemoveValue")) {
                vector->RemoveEqual(ArgV(word(0)));
                return &HValue::Empty;
            }
            if (Is(method, "Contains")) return Truth(vector->Contains(ArgV(word(0))));
        } else if (auto* collection = As<HCollection>(object, HTYPE_COLLECTION)) {
            if (Is(method, "Add") || Is(method, "AddTail") || Is(method, "AddHead")) {
                if (HObject* member = ArgO(word(0))) {
                    if (Is(method, "Add")) {
                        collection->Add(member);
                    } else if (Is(method, "AddTail")) {
                        collection->AddTail(member);
                    } else {
                        collection->AddHead(member);
                    }
                }
                return &HValue::Empty;
            }
            if (Is(method, "Remove")) {
                collection->RemoveByOID(static_cast<uint32_t>(ArgN(word(0))));
                return &HValue::Empty;
            }
            if (Is(method, "Contains")) {
                return Truth(collection->ContainsOID(static_cast<uint32_t>(ArgN(word(0)))) != 0);
            }
            if (Is(method, "OrderChange")) {
                HString name(ResolveScriptWord(word(0).GetText(), nullptr)->GetText());
                HDWordArray order;
                HCGIArgs& args = GetCGIArgs();
                args.StartFind(name.GetText());
                while (args.FindNextMatch()) {
                    order.Add(static_cast<uint32_t>(args.TakeCurrent()->value.GetInt()));
                }
                collection->SetOrder(order);
                return &HValue::Empty;
            }
            const uint32_t oid = static_cast<uint32_t>(
                Is(method, "OrderUp") || Is(method, "OrderDown") || Is(method, "OrderTop") ||
                        Is(method, "OrderBottom")
                    ? ArgN(word(0))
                    : 0);
            if (Is(method, "OrderUp")) {
                collection->MoveUp(oid);
                return &HValue::Empty;
            }
            if (Is(method, "OrderDown")) {
                collection->MoveDown(oid);
                return &HValue::Empty;
            }
            if (Is(method, "OrderTop")) {
                collection->MoveToHead(oid);
                return &HValue::Empty;
            }
            if (Is(method, "OrderBottom")) {
                collection->MoveToTail(oid);
                return &HValue::Empty;
            }
        } else if (auto* map = As<HMap>(object, HTYPE_MAP)) {
            if (Is(method, "Remove")) {
                map->RemoveKey(ArgV(word(0)));
                return &HValue::Empty;
            }
        } else if (auto* record = As<HRecord>(object, HTYPE_RECORD)) {
            if (Is(method, "Remove")) {
                record->RemoveItem(static_cast<uint32_t>(ArgN(word(0))));
                return &HValue::Empty;
            }
            if (Is(method, "Query")) {
                return record->HasItem(static_cast<uint32_t>(ArgN(word(0)))) ? &HValue::True
                                                                              : &HValue::Empty;
            }
        }
    } else if (argc == 2) {
        if (auto* map = As<HMap>(object, HTYPE_MAP)) {
            if (Is(method, "Put")) {
                if (HObject* member = ArgO(word(1))) map->Add(ArgV(word(0)), member);
            } else if (Is(method, "Remove")) {
                map->RemoveEntry(ArgV(word(0)), static_cast<uint32_t>(ArgN(word(1))));
            }
            return &HValue::Empty;  // any other two-argument name on a map does nothing
        }
        if (auto* record = As<HRecord>(object, HTYPE_RECORD)) {
            if (Is(method, "Set")) {
                record->SetItem(static_cast<uint32_t>(ArgN(word(0))), ArgV(word(1)));
                return &HValue::Empty;
            }
        }
    } else if (argc == 3) {
        if (auto* map = As<HMap>(object, HTYPE_MAP)) {
            if (Is(method, "Rehash")) {
                map->ChangeKey(ArgV(word(0)), static_cast<uint32_t>(ArgN(word(1))), ArgV(word(2)));
                return &HValue::Empty;
            }
        }
    }

    HArgs args;
    for (int32_t i = 0; i < argc; ++i) args.Add(ArgV(word(i)));
    return &object->Invoke(method, &args);
}
