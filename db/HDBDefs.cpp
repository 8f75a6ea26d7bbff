/*
 * Two fixed name tables, the calculation operators and the field types, can be walked by iterator,
 * read by index or searched by name. The base class walks any table through the virtual GetCount
 * and NameAt. It keeps a single cursor per table object, so nested walks over one object disturb
 * each other. A name's position is its code: "Date" stands ninth and is field type 8.
 */
#include "db/HDBDefs.h"

#include "VESKTools/HString.h"

namespace {

struct Operator {
    const char* name;
    const char* symbol;  // Shift_JIS: the full-width plus, minus, times, divide
};
constexpr Operator kOperators[] = {
    {"Plus", "\x81\x7b"},
    {"Minus", "\x81\x7c"},
    {"Multi", "\x81\x7e"},
    {"Div", "\x81\x80"},
};
constexpr int32_t kOperatorCount = static_cast<int32_t>(sizeof(kOperators) / sizeof(kOperators[0]));

// The order must follow HDBFieldDefs::Type. A list shorter than kCount still compiles and leaves
// null pointers at the end, which TypeFromName would hand to the comparison.
constexpr const char* kFieldTypeNames[HDBFieldDefs::kCount] = {
    "String", "Text",     "Number",   "URL",      "Boolean", "Radio",    "Select",
    "User",   "Date",     "Time",     "DateTime", "File",    "Image",    "Calc",
    "Numbering", "TimeSpan", "TimeCalc", "Relation", "AppAddress", "AppFile",
};

}  // namespace

// The cast to HVector comes before the conversion to void: with several bases that part may lie at
// another address than this.
void* HDBBaseDefs::QueryType(int32_t type) {
    return type == HTYPE_VECTOR ? static_cast<HVector*>(this) : nullptr;
}

HVectorIterator* HDBBaseDefs::Begin() {
    m_cursor = 0;
    return this;
}

bool HDBBaseDefs::HasNext() { return m_cursor >= 0 && m_cursor < GetCount(); }

const HValue& HDBBaseDefs::Next() {
    if (!HasNext()) return HValue::Empty;
    m_current.SetCString(NameAt(m_cursor++));
    return m_current;
}

int32_t HDBOperatorDefs::GetCount() { return kOperatorCount; }

const char* HDBOperatorDefs::NameAt(int32_t index) {
    return index >= 0 && index < kOperatorCount ? kOperators[index].name : nullptr;
}

int32_t HDBOperatorDefs::IndexOf(const char* name) {
    if (name == nullptr) return -1;
    for (int32_t i = 0; i < kOperatorCount; ++i) {
        if (HStrCmpNoCase(name, kOperators[i].name) == 0) return i;
    }
    return -1;
}

const char* HDBOperatorDefs::SymbolOf(const char* name) {
    const int32_t index = IndexOf(name);
    return index >= 0 ? kOperators[index].symbol : nullptr;
}

int32_t HDBFieldDefs::GetCount() { return kCount; }

const char* HDBFieldDefs::NameAt(int32_t index) { return NameOf(index); }

int32_t HDBFieldDefs::TypeFromName(const char* name) {
    if (name == nullptr) return -1;
    for (int32_t i = 0; i < kCount; ++i) {
        if (HStrCmpNoCase(name, kFieldTypeNames[i]) == 0) return i;
    }
    return -1;
}

const char* HDBFieldDefs::NameOf(int32_t code) {
    return code >= 0 && code < kCount ? kFieldTypeNames[code] : nullptr;
}
