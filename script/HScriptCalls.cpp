// Calls by name from statement lines (subs and object methods) and the
// expansion of argument words.

#include "script/HScriptCalls.h"

#include <cstring>

#include "VESKTools/HDWordArray.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HNameTable.h"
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

// The argument words of one method call, the words of the line from `first`
// on, read through the conversions above.
class MethodArgs {
public:
    MethodArgs(HScriptWordList* words, int32_t first) : m_words(words), m_first(first) {
        const int32_t count = words != nullptr ? words->GetCount() : 0;
        m_count = count > first ? count - first : 0;
    }

    int32_t Count() const { return m_count; }
    const HString& Word(int32_t i) const { return m_words->GetWord(m_first + i); }
    HValue V(int32_t i) const { return ArgV(Word(i)); }
    int32_t N(int32_t i) const { return ArgN(Word(i)); }
    // N as an object ID or item number.
    uint32_t Id(int32_t i) const { return static_cast<uint32_t>(ArgN(Word(i))); }
    HObject* O(int32_t i) const { return ArgO(Word(i)); }

private:
    HScriptWordList* m_words;
    int32_t m_first;
    int32_t m_count;
};

// A method the engine answers itself on one interface part of an object:
// its name (ASCII case ignored), the argument counts it takes and the
// operation.
template <class T>
struct BuiltInMethod {
    const char* name;
    int32_t fewest;
    int32_t most;
    const HValue* (*call)(T& part, const MethodArgs& args);
};

const HValue* Done() { return &HValue::Empty; }
const HValue* Truth(bool value) { return value ? &HValue::True : &HValue::False; }

// ---- vector (value list) ----

const HValue* VectorRemoveAll(HVector& vector, const MethodArgs&) {
    vector.RemoveAll();
    return Done();
}

const HValue* VectorAdd(HVector& vector, const MethodArgs& args) {
    vector.Add(args.V(0));
    return Done();
}

const HValue* VectorSet(HVector& vector, const MethodArgs& args) {
    SetListFromValueText(&vector, args.V(0));
    return Done();
}

const HValue* VectorRemove(HVector& vector, const MethodArgs& args) {
    vector.RemoveAt(args.N(0));
    return Done();
}

const HValue* VectorRemoveValue(HVector& vector, const MethodArgs& args) {
    vector.RemoveEqual(args.V(0));
    return Done();
}

const HValue* VectorContains(HVector& vector, const MethodArgs& args) {
    return Truth(vector.Contains(args.V(0)));
}

constexpr BuiltInMethod<HVector> kVectorMethods[] = {
    {"RemoveAll", 0, 0, VectorRemoveAll},
    {"Add", 1, 1, VectorAdd},
    {"Set", 1, 1, VectorSet},
    {"Remove", 1, 1, VectorRemove},
    {"RemoveValue", 1, 1, VectorRemoveValue},
    {"Contains", 1, 1, VectorContains},
};

// ---- record (numbered items) ----

const HValue* RecordRemoveAll(HRecord& record, const MethodArgs&) {
    record.RemoveAllItems();
    return Done();
}

const HValue* RecordRemove(HRecord& record, const MethodArgs& args) {
    record.RemoveItem(args.Id(0));
    return Done();
}

// The empty value, not false, for an absent item.
const HValue* RecordQuery(HRecord& record, const MethodArgs& args) {
    return record.HasItem(args.Id(0)) ? &HValue::True : &HValue::Empty;
}

const HValue* RecordSet(HRecord& record, const MethodArgs& args) {
    record.SetItem(args.Id(0), args.V(1));
    return Done();
}

constexpr BuiltInMethod<HRecord> kRecordMethods[] = {
    {"RemoveAll", 0, 0, RecordRemoveAll},
    {"Remove", 1, 1, RecordRemove},
    {"Query", 1, 1, RecordQuery},
    {"Set", 2, 2, RecordSet},
};

// ---- collection (ordered members) ----

const HValue* CollectionRemoveAll(HCollection& collection, const MethodArgs&) {
    collection.RemoveAll();
    return Done();
}

const HValue* CollectionRemoveHead(HCollection& collection, const MethodArgs&) {
    collection.RemoveHead();
    return Done();
}

const HValue* CollectionRemoveTail(HCollection& collection, const MethodArgs&) {
    collection.RemoveTail();
    return Done();
}

const HValue* MemberValue(HObject* member) {
    if (member == nullptr) return &HValue::Empty;
    HValue& result = HScriptContext::Instance().ComputedValue();
    result.SetObject(member);
    return &result;
}

const HValue* CollectionGetHead(HCollection& collection, const MethodArgs&) {
    return MemberValue(collection.GetHead());
}

const HValue* CollectionGetTail(HCollection& collection, const MethodArgs&) {
    return MemberValue(collection.GetTail());
}

// A word that names no stored object adds nothing.
const HValue* CollectionAdd(HCollection& collection, const MethodArgs& args) {
    if (HObject* member = args.O(0)) collection.Add(member);
    return Done();
}

const HValue* CollectionAddTail(HCollection& collection, const MethodArgs& args) {
    if (HObject* member = args.O(0)) collection.AddTail(member);
    return Done();
}

const HValue* CollectionAddHead(HCollection& collection, const MethodArgs& args) {
    if (HObject* member = args.O(0)) collection.AddHead(member);
    return Done();
}

const HValue* CollectionRemove(HCollection& collection, const MethodArgs& args) {
    collection.RemoveByOID(args.Id(0));
    return Done();
}

const HValue* CollectionContains(HCollection& collection, const MethodArgs& args) {
    return Truth(collection.ContainsOID(args.Id(0)) != 0);
}

// The new order is every request argument of the named field, in turn.
const HValue* CollectionOrderChange(HCollection& collection, const MethodArgs& args) {
    HString name(ResolveScriptWord(args.Word(0).GetText(), nullptr)->GetText());
    HDWordArray order;
    HCGIArgs& request = GetCGIArgs();
    request.StartFind(name.GetText());
    while (request.FindNextMatch()) {
        order.Add(static_cast<uint32_t>(request.TakeCurrent()->value.GetInt()));
    }
    collection.SetOrder(order);
    return Done();
}

const HValue* CollectionOrderUp(HCollection& collection, const MethodArgs& args) {
    collection.MoveUp(args.Id(0));
    return Done();
}

const HValue* CollectionOrderDown(HCollection& collection, const MethodArgs& args) {
    collection.MoveDown(args.Id(0));
    return Done();
}

const HValue* CollectionOrderTop(HCollection& collection, const MethodArgs& args) {
    collection.MoveToHead(args.Id(0));
    return Done();
}

const HValue* CollectionOrderBottom(HCollection& collection, const MethodArgs& args) {
    collection.MoveToTail(args.Id(0));
    return Done();
}

constexpr BuiltInMethod<HCollection> kCollectionMethods[] = {
    {"RemoveAll", 0, 0, CollectionRemoveAll},
    {"RemoveHead", 0, 0, CollectionRemoveHead},
    {"RemoveTail", 0, 0, CollectionRemoveTail},
    {"GetHead", 0, 0, CollectionGetHead},
    {"GetTail", 0, 0, CollectionGetTail},
    {"Add", 1, 1, CollectionAdd},
    {"AddTail", 1, 1, CollectionAddTail},
    {"AddHead", 1, 1, CollectionAddHead},
    {"Remove", 1, 1, CollectionRemove},
    {"Contains", 1, 1, CollectionContains},
    {"OrderChange", 1, 1, CollectionOrderChange},
    {"OrderUp", 1, 1, CollectionOrderUp},
    {"OrderDown", 1, 1, CollectionOrderDown},
    {"OrderTop", 1, 1, CollectionOrderTop},
    {"OrderBottom", 1, 1, CollectionOrderBottom},
};

// ---- map (keyed stored objects) ----

const HValue* MapRemoveAll(HMap& map, const MethodArgs&) {
    map.RemoveAll();
    return Done();
}

// One argument: the removal by key alone; two: the one entry of the key
// with that object ID.
const HValue* MapRemove(HMap& map, const MethodArgs& args) {
    if (args.Count() == 1) {
        map.RemoveKey(args.V(0));
    } else {
        map.RemoveEntry(args.V(0), args.Id(1));
    }
    return Done();
}

// A word that names no stored object puts nothing.
const HValue* MapPut(HMap& map, const MethodArgs& args) {
    if (HObject* member = args.O(1)) map.Add(args.V(0), member);
    return Done();
}

const HValue* MapRehash(HMap& map, const MethodArgs& args) {
    map.ChangeKey(args.V(0), args.Id(1), args.V(2));
    return Done();
}

constexpr BuiltInMethod<HMap> kMapMethods[] = {
    {"RemoveAll", 0, 0, MapRemoveAll},
    {"Remove", 1, 2, MapRemove},
    {"Put", 2, 2, MapPut},
    {"Rehash", 3, 3, MapRehash},
};

// Each interface part the engine answers for: its interface id and methods.
template <class T>
struct Interface;

template <>
struct Interface<HVector> {
    static constexpr int32_t kType = HTYPE_VECTOR;
    static constexpr const auto& kMethods = kVectorMethods;
};

template <>
struct Interface<HRecord> {
    static constexpr int32_t kType = HTYPE_RECORD;
    static constexpr const auto& kMethods = kRecordMethods;
};

template <>
struct Interface<HCollection> {
    static constexpr int32_t kType = HTYPE_COLLECTION;
    static constexpr const auto& kMethods = kCollectionMethods;
};

template <>
struct Interface<HMap> {
    static constexpr int32_t kType = HTYPE_MAP;
    static constexpr const auto& kMethods = kMapMethods;
};

// T's method of that name taking this many arguments, or null.
template <class T>
const BuiltInMethod<T>* FindMethod(const char* name, int32_t argc) {
    static const HNameTable<BuiltInMethod<T>> table(Interface<T>::kMethods);
    const BuiltInMethod<T>* method = table.Find(name);
    if (method == nullptr || argc < method->fewest || argc > method->most) return nullptr;
    return method;
}

template <class T>
T* PartOf(HObject* object) {
    return static_cast<T*>(object->QueryType(Interface<T>::kType));
}

// Whether the object offers T; when it does, `value` is T's method of that
// name, or null when T has none.
template <class T>
bool CallWhereOffered(HObject* object, const char* name, const MethodArgs& args,
                      const HValue*& value) {
    T* part = PartOf<T>(object);
    if (part == nullptr) return false;
    const BuiltInMethod<T>* method = FindMethod<T>(name, args.Count());
    value = method != nullptr ? method->call(*part, args) : nullptr;
    return true;
}

// The first of the interfaces, in order, that the object offers and that
// has the method.
template <class... T>
const HValue* FirstThatKnows(HObject* object, const char* name, const MethodArgs& args) {
    const HValue* value = nullptr;
    ((CallWhereOffered<T>(object, name, args, value) && value != nullptr) || ...);
    return value;
}

// Only the first of the interfaces, in order, that the object offers: a name
// it has no method for is not tried on the others.
template <class... T>
const HValue* FirstOffered(HObject* object, const char* name, const MethodArgs& args) {
    const HValue* value = nullptr;
    (CallWhereOffered<T>(object, name, args, value) || ...);
    return value;
}

// The engine's own method for the object, name and argument count, or null
// for a call the object's Invoke answers. Which interfaces are tried, and in
// which order, depends on the argument count, and decides which part
// answers for an object that offers more than one.
const HValue* CallBuiltInMethod(HObject* object, const char* name, const MethodArgs& args) {
    switch (args.Count()) {
        case 0:
            // "RemoveAll" on the first of the four the object offers; the
            // other names are the collection's alone.
            return FirstThatKnows<HVector, HRecord, HCollection, HMap>(object, name, args);
        case 1:
            return FirstOffered<HVector, HCollection, HMap, HRecord>(object, name, args);
        case 2: {
            // A map takes every two-argument call: any other name does
            // nothing and is never passed to Invoke.
            const HValue* value = nullptr;
            if (CallWhereOffered<HMap>(object, name, args, value)) {
                return value != nullptr ? value : Done();
            }
            return FirstOffered<HRecord>(object, name, args);
        }
        case 3:
            return FirstOffered<HMap>(object, name, args);
        default:
            return nullptr;
    }
}

}  // namespace

const HValue* HScriptLine::CallMethod(HObject* object, const char* method, int32_t first) {
    const MethodArgs args(m_words.get(), first);
    if (const HValue* value = CallBuiltInMethod(object, method, args)) return value;
    HArgs values;
    for (int32_t i = 0; i < args.Count(); ++i) values.Add(args.V(i));
    return &object->Invoke(method, &values);
}
