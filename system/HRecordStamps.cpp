/*
 * Helpers for stored records: stamps, access rights, image file names, string lists and the
 * data-system accessor. SetCreator and SetModifier differ only in the field names they hand to
 * Stamp. Access rights are items keyed by number in the record but arguments named by that number
 * in a request, so SetAccessFromArgs parses the names and SetArgsFromAccess prints them.
 * GetDataSystem keeps a plain pointer between calls, so ForgetDataSystem has to run before that
 * system is destroyed.
 */
#include "system/HRecordStamps.h"

#include <cstdio>
#include <cstring>

#include "VESKTools/HException.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "system/HQorinDataSystem.h"
#include "system/HQorinException.h"

namespace {

// Not owned here. GetDataSystem sets it on its first success, and ForgetDataSystem clears it.
HQorinDataSystem* g_dataSystem = nullptr;

// Rights granted to everybody when a record has no access child yet.
constexpr int32_t kFullRights = 100;

const char* AccessName(const char* name) { return name != nullptr ? name : "Access"; }

// The four keys of one kind of stamp.
struct StampKeys {
    const char* time;
    const char* userID;
    const char* userName;
    const char* group;
};

void Stamp(HObject* target, const char* group, const StampKeys& keys) {
    if (target == nullptr) return;
    HSystem* system = HSystem::GetSystem();
    HValue time;
    time.SetTimeStamp(system->GetRequestTime());
    // Written before the user is looked up, because the time is stamped even when nobody is logged
    // in.
    target->SetValue(keys.time, time);
    HTarget* user = GetGeneralSystem()->GetLoginUser();
    if (user != nullptr) {
        target->SetValue(keys.userID, HValue(static_cast<int32_t>(user->GetOID())));
        // Copied as stored: a user without "Name" gives the empty value,
        // which removes the field.
        HValue name = user->GetValue("Name");
        target->SetValue(keys.userName, name);
    }
    if (group != nullptr && *group != '\0') target->SetValue(keys.group, HValue(group));
}

// The positive 32-bit ID that `text` spells in decimal digits only, or 0.
uint32_t DecimalID(const char* text) {
    if (text == nullptr || *text == '\0') return 0;
    uint64_t number = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return 0;
        // "12" runs 0, 1, 12. The check after each digit keeps the number within 32 bits before
        // the next multiplication, so the 64-bit sum cannot overflow.
        number = number * 10 + static_cast<uint64_t>(*p - '0');
        // A longer run names no stored object; stop before it overflows.
        if (number > 0xFFFFFFFFu) return 0;
    }
    return static_cast<uint32_t>(number);
}

// The number of a run of decimal digits that fits a 32-bit integer.
bool DecimalInt(const char* text, int32_t& out) {
    // Success is a separate flag because 0 is a valid number here. "2147483647" is accepted and
    // "2147483648" is not; out is written only on success.
    if (text == nullptr || *text == '\0') return false;
    int64_t number = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        number = number * 10 + (*p - '0');
        if (number > 0x7FFFFFFF) return false;
    }
    out = static_cast<int32_t>(number);
    return true;
}

}  // namespace

// --- Stamps. --------------------------------------------------------------------

void SetCreator(HObject* target, const char* group) {
    Stamp(target, group, StampKeys{"CTime", "UID", "Creator", "Group"});
}

void SetModifier(HObject* target, const char* group) {
    Stamp(target, group, StampKeys{"MTime", "MID", "Modifier", "ModifierGroup"});
}

// --- Access rights and the argument list. --------------------------------------

void SetAccessFromArgs(HObject* container, const char* accessName, HProperties* args) {
    HObject* child = GetOrCreateChild(container, AccessName(accessName), HTYPE_TARGET, "Access");
    auto* record = static_cast<HRecord*>(child->QueryType(HTYPE_RECORD));
    // Clearing first makes the arguments the complete new set: an ID they do not name loses its
    // item.
    if (record != nullptr) record->RemoveAllItems();
    HProperty* all = args != nullptr ? args->Find("All", nullptr) : nullptr;
    // Also runs without an argument list, so a null list strips both the items and "All" from the
    // child.
    child->SetValue("All", all != nullptr ? all->value : HValue::Empty);
    if (args == nullptr || record == nullptr) return;
    for (HPosition pos = args->GetHeadPosition(); pos != nullptr;) {
        HProperty* item = args->GetNext(pos);
        uint32_t id = DecimalID(item->name.GetText());
        // Parsing gives 0 for "All" and for other names that are not IDs, so unrelated arguments
        // are passed over. With All=50, 12=80 and Name=x, only item 12 is set here, to 80.
        if (id == 0 || item->value.IsEmpty()) continue;
        record->SetItem(id, item->value);
    }
}

void SetArgsFromAccess(HObject* container, const char* accessName, HProperties* args) {
    if (container == nullptr || args == nullptr) return;
    HObject* child = container->GetObject(AccessName(accessName));
    if (child == nullptr) {
        // A missing child means that nobody has restricted the record, which is why full rights
        // are reported and nothing is created.
        args->Add("All")->value.SetInt(kFullRights);
        return;
    }
    const HValue& all = child->GetValue("All");
    // The value is copied into the argument before the child is asked for anything else, since
    // GetValue returns only a reference.
    if (!all.IsEmpty()) args->Add("All")->value = all;
    auto* record = static_cast<HRecord*>(child->QueryType(HTYPE_RECORD));
    HObject* ids = child->GetObject("IDs");
    auto* vector = ids != nullptr ? static_cast<HVector*>(ids->QueryType(HTYPE_VECTOR)) : nullptr;
    HVectorIterator* it = vector != nullptr ? vector->GetIterator() : nullptr;
    // Without item access or an ID view, "All" is the only right that can be reported.
    if (record == nullptr || it == nullptr) return;
    while (it->HasNext()) {
        uint32_t id = it->GetNext().GetDWord();
        char name[16];
        // The longest text "%d" can give has 11 characters, so 16 bytes hold it with its
        // terminator.
        std::snprintf(name, sizeof name, "%d", static_cast<int32_t>(id));
        args->Add(name)->value = record->GetItem(id);
    }
}

// --- File names. ----------------------------------------------------------------

bool GetFileExtension(const char* fileName, HString& out) {
    if (fileName == nullptr) return false;
    const char* dot = nullptr;
    for (const char* p = fileName; *p != '\0'; ++p) {
        if (HIsLeadByte(static_cast<unsigned char>(*p))) {
            // A lead byte at the very end has no trail byte to skip.
            if (p[1] == '\0') break;
            ++p;
        } else if (*p == '.') {
            // Each later dot replaces the earlier one, so "a.tar.gz" gives "gz".
            dot = p;
        }
    }
    if (dot == nullptr || dot[1] == '\0') return false;
    out.AssignChars(dot + 1, -1);
    return true;
}

bool IsImageFileName(const char* fileName) {
    static const char* const kImageExtensions[] = {"gif", "png", "jpg", "jpeg", "jpe", "pjpeg"};
    HString extension;
    // Only the name is judged, not the file's content: "photo.JPG" passes, and a name without an
    // extension is no image.
    if (!GetFileExtension(fileName, extension)) return false;
    for (const char* accepted : kImageExtensions) {
        if (HStrCmpNoCase(extension.GetText(), accepted) == 0) return true;
    }
    return false;
}

void CheckImageFileName(const char* fileName) {
    if (!IsImageFileName(fileName)) HTHROW(HQorinException, 14002);
}

// --- String lists. --------------------------------------------------------------

const HString& NextListString(const HStringList& list, HPosition& position) {
    // Static, so that the returned reference stays valid after the call.
    static const HString kEmpty;
    if (position == nullptr) return kEmpty;
    return list.GetNext(position);
}

int32_t NextListInt(const HStringList& list, HPosition& position, int32_t defaultValue) {
    int32_t number = 0;
    // The position moves on even when the string is no number. A list of "5" and "x" with default
    // -1 gives 5, then -1, and -1 again at the end.
    return DecimalInt(NextListString(list, position).GetText(), number) ? number : defaultValue;
}

// --- The data system. ------------------------------------------------------------

HQorinDataSystem* GetDataSystem() {
    if (g_dataSystem != nullptr) return g_dataSystem;
    // The cast gives null both for a missing system and for one of another class, so a single
    // check covers the two cases.
    auto* dataSystem = dynamic_cast<HQorinDataSystem*>(HSystem::FindSystem());
    if (dataSystem == nullptr) HTHROW(HServerException, 101);
    g_dataSystem = dataSystem;
    return dataSystem;
}

void ForgetDataSystem(const HQorinDataSystem* system) {
    // The comparison keeps the cached pointer when some other data system is the one going away.
    if (g_dataSystem == system) g_dataSystem = nullptr;
}
