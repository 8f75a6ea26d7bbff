/*
 * Stores and sizes name/value pairs, searches argument lists by name and gathers matching values
 * from property lists. The by-name walk keeps its state in the list, with StartFind, FindNextMatch
 * and TakeCurrent sharing one cursor. FindOption moves the caller's position instead, so it leaves
 * such a walk undisturbed.
 */
#include "VESKTools/HItems.h"

#include "VESKTools/HDWordArray.h"
#include "VESKTools/HPtrList.h"

void HProperty::Read(HDatabaseBuffer& buffer) {
    buffer.ReadString(name);
    value.Read(buffer);
}

void HProperty::Write(HDatabaseBuffer& buffer) {
    buffer.WriteString(name);
    value.Write(buffer);
}

int32_t HProperty::GetSize() { return 4 + name.GetLength() + value.GetSize(); }

HProperties::~HProperties() { RemoveAll(); }

HCGIArgs::~HCGIArgs() { RemoveAll(); }

void HCGIArgs::StartFind(const char* name) {
    searchName.AssignChars(name != nullptr ? name : "", -1);
    cursor = GetHeadPosition();
}

bool HCGIArgs::FindNextMatch() {
    if (searchName.IsEmpty()) return false;
    while (cursor != nullptr) {
        // The cursor stays on the match, so calling again without TakeCurrent finds the same item.
        if (GetAt(cursor)->name.CompareNoCase(searchName.GetText(), -1) == 0) return true;
        GetList().GetNext(cursor);
    }
    return false;
}

HProperty* HCGIArgs::TakeCurrent() {
    if (cursor == nullptr) throw HInvalidArgumentException(__FILE__, __LINE__);
    return GetNext(cursor);
}

bool HCGIArgs::FindOption(HPosition& position, const char* option, HValue* value,
                          int32_t type) {
    if (value != nullptr) *value = HValue::Empty;
    const char* wanted = option != nullptr ? option : "";
    HProperty* found = nullptr;
    while (position != nullptr && found == nullptr) {
        // Steps position before the compare, so on a match it already stands on the following
        // argument.
        HProperty* item = GetNext(position);
        if (item->name.CompareNoCase(wanted, -1) == 0) found = item;
    }
    if (found == nullptr) return false;
    if (value == nullptr || position == nullptr) return true;
    HProperty* next = GetAt(position);
    // For "-e", "30", "-s" with option "-e" and type 0, position stands on "30", which is taken,
    // and then moves to "-s". A word such as "-5" counts as an option and stays unread.
    if (next->name.GetAt(0) == '-') return true;
    if (type != 0 && next->value.GetType() != type) return true;
    value->SetText(next->name.GetText());
    GetNext(position);
    return true;
}

void GetPropertyIDs(const char* name, HItems<HProperty>& items, HDWordArray& out) {
    HPosition pos = items.GetHeadPosition();
    while (pos != nullptr) {
        HProperty* item = items.GetNext(pos);
        if (item->name.CompareNoCase(name, -1) == 0 && item->value.GetType() == 1) {
            out.Add(item->value.GetDWord());
        }
    }
}

void GetPropertyStrings(const char* name, HItems<HProperty>& items, HStringList& out,
                        int32_t stringsOnly) {
    HPosition pos = items.GetHeadPosition();
    while (pos != nullptr) {
        HProperty* item = items.GetNext(pos);
        if (item->name.CompareNoCase(name, -1) != 0) continue;
        if (stringsOnly && item->value.GetType() != 3) continue;
        out.AddTailChars(item->value.GetText(), -1);
    }
}
