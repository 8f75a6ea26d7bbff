/*
 * Checks and builds names that must be unique within a collection, stamps objects with times and
 * users, reorders value lists, and forwards two calls to services installed at run time. The name
 * functions share one linear search over a collection's members; they differ in whether a match
 * leads to another try, a thrown int or a true result. The list moves share one pattern: find the
 * entry, copy it, remove it, insert it again. The only state kept here is the single services
 * object, whose slots must be filled before the forwarding functions have any effect.
 */
#include "db/HDBHelpers.h"

#include <cstring>

#include "VESKTools/HObject.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HSystem.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A member of the collection (skipping exceptID) whose property equals text.
bool HasMemberNamed(HCollection* members, const char* propertyName, const char* text,
                    uint32_t exceptID) {
    for (HIterator* it = members->GetIterator(); it->HasNext();) {
        HObject* member = it->GetNext();
        // An exceptID of 0 excludes nobody, so a member whose own ID is 0 is still compared.
        if (member == nullptr || (exceptID != 0 && member->GetOID() == exceptID)) continue;
        if (std::strcmp(member->GetValue(propertyName).GetText(), text) == 0) return true;
    }
    return false;
}

// The members of a container relation of kind 2 on the folder.
HCollection* FolderRelation(HObject* folder, const char* name) {
    // QueryType's result is cast straight to HTarget, so the type asked for and the cast must stay
    // in step.
    auto* target = folder != nullptr ? static_cast<HTarget*>(folder->QueryType(HTYPE_TARGET))
                                     : nullptr;
    return target != nullptr ? AsCollection(target->GetRelationOfKind(name, 2)) : nullptr;
}

}  // namespace

// --- Names. -----------------------------------------------------------------------

void MakeUniqueCopyName(HObject* source, HObject* container, HString& out) {
    HString base(source != nullptr ? source->GetValue("Name").GetText() : "");
    // Cut a copy suffix " -<digits>" so that copies of copies count on.
    const int space = base.ReverseFindChar(' ');
    // In "Plan - 12" the last space is at 6, with the space at 4 and the dash at 5, so the text is
    // cut to "Plan". The bound of 3 keeps both look-backs in range and leaves at least one
    // character of the name.
    if (space >= 3 && base.GetAt(space - 2) == ' ' && base.GetAt(space - 1) == '-') {
        const char* rest = base.GetText() + space + 1;
        // Nothing after the last space counts as no number, so "Plan - " is kept whole.
        bool digits = *rest != '\0';
        for (const char* p = rest; *p != '\0'; ++p) digits = digits && IsDigit(*p);
        if (digits) base.Truncate(space - 2);
    }
    HCollection* members = AsCollection(container);
    // Counting restarts at 1 whatever number was cut off, so gaps are filled: with "Plan - 1" and
    // "Plan - 3" present, the result is "Plan - 2". Without a collection the first candidate is
    // taken.
    for (int32_t n = 1;; ++n) {
        out.Format("%s - %d", base.GetText(), static_cast<int>(n));
        if (members == nullptr || !HasMemberNamed(members, "Name", out.GetText(), 0)) return;
    }
}

void CheckUniqueName(HObject* collection, const char* text, int32_t code, uint32_t exceptID) {
    CheckUniqueName(collection, "Name", text, code, exceptID);
}

void CheckUniqueName(HObject* collection, const char* propertyName, const char* text,
                     int32_t code, uint32_t exceptID) {
    HCollection* members = AsCollection(collection);
    if (members == nullptr) return;
    // Callers catch the code as a plain int.
    if (HasMemberNamed(members, propertyName, text != nullptr ? text : "", exceptID)) {
        throw static_cast<int>(code);
    }
}

bool IsNameTakenInDBFolder(HObject* folder, const char* name, int32_t code, uint32_t exceptID) {
    for (const char* relation : {"Folders", "Databases"}) {
        HCollection* members = FolderRelation(folder, relation);
        if (members == nullptr ||
            !HasMemberNamed(members, "Name", name != nullptr ? name : "", exceptID)) {
            continue;
        }
        if (code == 0) return true;
        // A handler for int matches only that exact type, without integer conversions, hence the
        // cast.
        throw static_cast<int>(code);
    }
    return false;
}

// --- Stamps. ---------------------------------------------------------------------

void TouchTime(HObject* object, const char* name) {
    if (object == nullptr) return;
    const int32_t now = HSystem::GetSystem()->GetRequestTime();
    // The default argument doesn't cover an explicit null name, so that case falls back to "MTime"
    // here.
    object->SetTimeStamp(name != nullptr ? name : "MTime", now);
}

void SetUserStamp(HObject* object, const char* idKey, const char* nameKey, HObject* user,
                  const char* nameText) {
    if (object == nullptr) return;
    // A given user takes precedence over the text. The old ID is removed so that it can't stand
    // beside a name it doesn't belong to.
    if (user == nullptr && nameText != nullptr) {
        object->RemoveValue(idKey);
        object->SetString(nameKey, nameText);
        return;
    }
    if (user == nullptr) user = GetGeneralSystem()->GetLoginUser();
    if (user == nullptr) {
        object->RemoveValue(idKey);
        object->RemoveValue(nameKey);
        return;
    }
    object->SetInt(idKey, static_cast<int32_t>(user->GetOID()));
    object->SetValue(nameKey, HValue(user->GetValue("Name").GetText()));
}

// --- Moves in value lists. -----------------------------------------------------------

int32_t MoveItemUp(HObject* list, const HValue& item) {
    HVector* values = AsVector(list);
    const int32_t index = values != nullptr ? values->Find(item) : -1;
    // Covers both an absent item (-1) and one already first (0); the list is left untouched.
    if (index <= 0) return index;
    // The copy must precede RemoveAt, which takes the entry out of the list. In [A, B, C], moving
    // C removes index 2 and inserts at 1, giving [A, C, B].
    const HValue copy(values->GetAt(index));
    values->RemoveAt(index);
    values->InsertAt(index - 1, copy);
    return index - 1;
}

int32_t MoveItemDown(HObject* list, const HValue& item) {
    HVector* values = AsVector(list);
    const int32_t index = values != nullptr ? values->Find(item) : -1;
    // A null list has already given -1, so the first test keeps GetCount from being reached
    // through a null pointer.
    if (index < 0 || index >= values->GetCount() - 1) return index;
    const HValue copy(values->GetAt(index));
    values->RemoveAt(index);
    // After the removal the follower has slid down to index, so index + 1 lands just behind it:
    // moving A in [A, B, C] gives [B, A, C].
    values->InsertAt(index + 1, copy);
    return index + 1;
}

int32_t MoveItemToTop(HObject* list, const HValue& item) {
    HVector* values = AsVector(list);
    const int32_t index = values != nullptr ? values->Find(item) : -1;
    if (index <= 0) return index;
    const HValue copy(values->GetAt(index));
    values->RemoveAt(index);
    values->InsertAt(0, copy);
    return 0;
}

int32_t MoveItemToEnd(HObject* list, const HValue& item) {
    HVector* values = AsVector(list);
    const int32_t index = values != nullptr ? values->Find(item) : -1;
    if (index < 0 || index >= values->GetCount() - 1) return index;
    const HValue copy(values->GetAt(index));
    values->RemoveAt(index);
    values->Add(copy);
    // The count is back to its old value after Add, so three entries give 2.
    return values->GetCount() - 1;
}

// --- Arguments and texts. -----------------------------------------------------------

HObject* GetObjectArgument(HVector* arguments, int32_t index) {
    if (arguments == nullptr) return nullptr;
    const HValue& value = arguments->GetAt(index);
    return value.GetType() == HValue::TYPE_OBJECT ? value.GetObject() : nullptr;
}

// "B" (66) gives dashes, "A" (65) and an empty text give asterisks. The result is a string
// literal, which callers must neither change nor free.
const char* MaskText(const char* text) {
    const unsigned char first = text != nullptr ? static_cast<unsigned char>(*text) : 0;
    return first != 0 && first % 2 == 0 ? "---------------" : "***************";
}

void RemoveNotificationSettings(HObject* object) {
    if (object != nullptr && object->GetObject("Notification") != nullptr) {
        object->RemoveObject("Notification");
    }
}

// --- Seams. ---------------------------------------------------------------------------

HDBLaterServices& GetDBLaterServices() {
    // Created on first use and never deleted, so the slots stay usable even while other statics
    // are being destroyed at exit.
    static HDBLaterServices* services = new HDBLaterServices();
    return *services;
}

void RebuildCreatorIndex(uint32_t did, uint32_t fieldID) {
    // Filled by the index upkeep code; until then a database keeps no
    // creator index, and the code that reads one rebuilds it when missing.
    if (GetDBLaterServices().rebuildCreatorIndex) {
        GetDBLaterServices().rebuildCreatorIndex(did, fieldID);
    }
}

HObject* GetNotifyList(uint32_t did) {
    // Filled by the record notice code.
    return GetDBLaterServices().notifyList ? GetDBLaterServices().notifyList(did) : nullptr;
}
