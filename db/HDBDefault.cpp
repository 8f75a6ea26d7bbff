/*
 * Stores the default SID, Rev, VID, FVID and QID of a database and works out which set applies to
 * the current user. The defaults object holds general values itself, the children "User" and
 * "Guest" for logged-in users and guests, and a child "Map" with entries by user or group ID. The
 * map counts only while the object's "MTime" is not older than the data root's "ConnectTime".
 * Functions that change entries therefore drop a stale map first and renew the time last; the
 * reverse order would bring outdated entries back into force.
 */
#include "db/HDBDefault.h"

#include <cerrno>
#include <cstdlib>

#include "VESKTools/HException.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "db/HDBAccess.h"
#include "db/HDBDatabase.h"
#include "db/HDBFormView.h"
#include "db/HDBHelpers.h"
#include "db/HDBQuery.h"
#include "db/HDBView.h"
#include "db/internal/HDBStoredSettings.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HObjectRegister.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServerException.h"

static HObjectRegister<HDBDefault> s_registerDefault("DBDefault");

namespace {

// These are the values that GetOrCreateDBDefault takes off the inner object. A value added to the
// move there must be added here too, or its old copy stays behind.
const char* const kValueNames[] = {"SID", "Rev", "VID", "FVID", "QID"};

// The entry a name addresses: "User", "Guest" (stored spelling), a user or
// group ID, or nothing.
struct EntryName {
    enum Kind { kNone, kNamed, kNumber } kind = kNone;
    const char* child = nullptr;
    uint32_t id = 0;
};

EntryName ParseEntryName(const HValue& name) {
    EntryName out;
    if (name.GetType() == HValue::TYPE_INT) {
        // A negative integer is no ID and leaves the kind at kNone, as does text that is neither
        // of the two names nor all digits.
        if (name.GetInt() < 0) return out;
        out.kind = EntryName::kNumber;
        out.id = name.GetDWord();
        return out;
    }
    const HString text(name.GetText());
    if (text.CompareNoCase("User") == 0 || text.CompareNoCase("Guest") == 0) {
        out.kind = EntryName::kNamed;
        // The literal replaces the caller's spelling, so "guest" addresses the child "Guest";
        // being a literal, it also outlives the local text.
        out.child = text.CompareNoCase("User") == 0 ? "User" : "Guest";
        return out;
    }
    if (HIsDigits(text.GetText())) {
        // strtoull sets errno on overflow but does not clear it on success, so an older error
        // would otherwise be taken for one of this call. 4294967295 is still accepted, while
        // 4294967296 is refused by the range test.
        errno = 0;
        const unsigned long long id = std::strtoull(text.GetText(), nullptr, 10);
        // A number that no 32-bit ID can be names nobody.
        if (errno != 0 || id > 0xFFFFFFFFull) return out;
        out.kind = EntryName::kNumber;
        out.id = static_cast<uint32_t>(id);
    }
    return out;
}

// Map look-ups, additions and removals all build their key here, so an ID is represented the same
// way in each.
HValue Key(uint32_t id) {
    HValue key;
    key.SetDWord(id);
    return key;
}

// The name as the object interface sees it (integers as decimal text).
HString NameText(const HValue& name) {
    HString text;
    if (name.GetType() == HValue::TYPE_INT) {
        text.Format("%d", name.GetInt());
    } else {
        text = name.GetText();
    }
    return text;
}

// The entry a getter or setter works on: the named one when it exists,
// else the defaults object.
HObject* EntryOrDefaults(HDBDefault* defaults, const HValue& name) {
    if (name.IsEmpty()) return defaults;
    // Only an existing entry is found here. A setter given a name without an entry writes to the
    // defaults object and so changes the general values; call GetOrCreateDBDefaultEntry first to
    // give a user or group its own.
    HObject* entry = defaults->GetObject(NameText(name).GetText());
    return entry != nullptr ? entry : defaults;
}

HTarget* LoginUser() { return GetGeneralSystem()->GetLoginUser(); }

HCollection* UserGroups(HTarget* user) {
    HObject* groups = user->GetRelationOfKind("Groups", 3);
    if (groups == nullptr) groups = user->GetRelationOfKind("Groups", 2);
    return AsCollection(groups);
}

HObject* UserEntry(HDBDefault* defaults) {
    HTarget* user = LoginUser();
    HMap* map = AsMap(defaults->GetCurrentMap());
    if (user == nullptr || map == nullptr) return nullptr;
    // The user's own entry wins over those of the groups. Among groups the first in iteration
    // order that has an entry decides: user 7 in groups 20 and 30, with an entry for 30 only, gets
    // that of 30.
    if (HObject* own = map->Lookup(Key(user->GetOID()))) return own;
    HCollection* groups = UserGroups(user);
    if (groups == nullptr) return nullptr;
    for (HIterator* it = groups->GetIterator(); it->HasNext();) {
        HObject* group = it->GetNext();
        if (group == nullptr) continue;
        if (HObject* entry = map->Lookup(Key(group->GetOID()))) return entry;
    }
    return nullptr;
}

}  // namespace

// --- HDBDefault. -------------------------------------------------------------------------

HDBDefault::~HDBDefault() = default;

const char* HDBDefault::GetClassName() { return "DBDefault"; }

const HValue& HDBDefault::GetValue(const char* name) {
    if (name != nullptr && HStrCmpNoCase(name, "IsUserValid") == 0) {
        // The answer concerns the map as a whole; it does not tell whether a particular user has
        // an entry.
        return IsMapCurrent() ? HValue::True : HValue::Empty;
    }
    return HTarget::GetValue(name);
}

HObject* HDBDefault::GetObject(const char* name) {
    if (name != nullptr && HIsDigits(name)) {
        const EntryName entry = ParseEntryName(HValue(name));
        if (entry.kind == EntryName::kNumber && IsMapCurrent()) {
            // Looking up an ID creates an empty map when there is none, so even this read can
            // change the stored object. An ID not in the map falls through to the ordinary child
            // look-up.
            HMap* map = AsMap(GetOrCreateChild(this, "Map", HTYPE_MAP, "DWordMap"));
            if (HObject* found = map->Lookup(Key(entry.id))) return found;
        }
    }
    return HTarget::GetObject(name);
}

bool HDBDefault::IsMapCurrent() {
    HObject* root = GetGeneralSystem()->GetObject("DB");
    const HValue& connect = root != nullptr ? root->GetValue("ConnectTime") : HValue::Empty;
    const HValue& changed = HTarget::GetValue("MTime");
    // With either timestamp missing there is nothing to compare, and the map is taken as current.
    if (connect.GetType() != HValue::TYPE_TIMESTAMP || changed.GetType() != HValue::TYPE_TIMESTAMP) {
        return true;
    }
    // Equal times still count as current: with a connect time of 1000, a change at 1000 keeps the
    // map and one at 999 makes it stale.
    return changed.GetInt() >= connect.GetInt();
}

void HDBDefault::RemoveStaleMap() {
    // Only the ID entries go; "User", "Guest" and the general values are not subject to the time
    // test.
    if (!IsMapCurrent() && HTarget::GetObject("Map") != nullptr) RemoveObject("Map");
}

HObject* HDBDefault::GetCurrentMap() {
    if (!IsMapCurrent()) return nullptr;
    // Fetches the map without creating one, so a null answer covers a stale map, a missing one and
    // an object of another type.
    HObject* map = HTarget::GetObject("Map");
    return AsMap(map) != nullptr ? map : nullptr;
}

// --- Look-up and creation. ---------------------------------------------------------------

HDBDefault* GetDBDefault(HObject* inner) {
    return dynamic_cast<HDBDefault*>(FindDBChildOfClass(inner, "Default", "DBDefault"));
}

HDBDefault* GetDBDefault(uint32_t did) { return GetDBDefault(HDBDatabase::GetInner(did, 0)); }

HDBDefault* GetOrCreateDBDefault(HObject* inner) {
    if (HDBDefault* existing = GetDBDefault(inner)) return existing;
    // Something else is stored under "Default"; raising keeps it from being taken for the defaults
    // object.
    if (inner->GetObject("Default") != nullptr) HTHROW(HServerException, 502);
    auto* defaults =
        dynamic_cast<HDBDefault*>(GetOrCreateChild(inner, "Default", HTYPE_TARGET, "DBDefault"));
    if (defaults == nullptr) HTHROW(HServerException, 502);
    // Older databases kept the values on the inner object; they move once.
    const HValue sid(inner->GetValue("SID"));
    // Only values that are present are copied, so an unset one stays unset on the new object.
    if (!sid.IsEmpty()) defaults->SetValue("SID", sid);
    if (!inner->GetValue("Rev").IsEmpty()) defaults->SetInt("Rev", inner->GetValue("Rev").GetInt());
    for (const char* name : {"VID", "FVID", "QID"}) {
        const HValue& value = inner->GetValue(name);
        if (!value.IsEmpty()) defaults->SetDWord(name, value.GetDWord());
    }
    // The old values go only after all have been copied. Later calls find the defaults object and
    // return on the first line, so the move is not repeated.
    for (const char* name : kValueNames) inner->RemoveValue(name);
    return defaults;
}

HDBDefault* GetOrCreateDBDefault(uint32_t did) {
    return GetOrCreateDBDefault(HDBDatabase::GetInner(did, 0));
}

// --- Entries. ----------------------------------------------------------------------------

HObject* GetOrCreateDBDefaultEntry(HDBDefault* defaults, const HValue& name) {
    // Adding to a stale map and then renewing the time would make its outdated entries valid
    // again, so the map is removed first.
    defaults->RemoveStaleMap();
    const EntryName entry = ParseEntryName(name);
    HObject* found = nullptr;
    if (entry.kind == EntryName::kNamed) {
        found = GetOrCreateChild(defaults, entry.child, HTYPE_TARGET, "Object");
    } else if (entry.kind == EntryName::kNumber) {
        HObject* mapObject = GetOrCreateChild(defaults, "Map", HTYPE_MAP, "DWordMap");
        HMap* map = AsMap(mapObject);
        found = map->Lookup(Key(entry.id));
        if (found == nullptr) {
            found = NewObjectOfClass("Object", defaults);
            // The new entry can be found only through the map, so a failed addition raises instead
            // of returning an entry no look-up would reach.
            if (map->Add(Key(entry.id), found) != 1) HTHROW(HServerException, 101);
        }
    } else {
        // A name that is neither "User", "Guest" nor a usable ID raises before the time is
        // renewed.
        HTHROW(HServerException, 101);
    }
    // The time is renewed even when the entry already existed, which keeps the map current for the
    // values the caller is about to set.
    TouchTime(defaults);
    return found;
}

void RemoveDBDefaultEntry(HDBDefault* defaults, const HValue& name) {
    defaults->RemoveStaleMap();
    const EntryName entry = ParseEntryName(name);
    if (entry.kind == EntryName::kNamed) {
        defaults->RemoveObject(entry.child);
    } else if (entry.kind == EntryName::kNumber) {
        // The map is only looked up here, so removing an entry does not create one. A name that
        // addresses nothing removes nothing, yet the time is still renewed.
        if (HMap* map = AsMap(defaults->HTarget::GetObject("Map"))) map->RemoveKey(Key(entry.id));
    }
    TouchTime(defaults);
}

void ResetDBDefault(HDBDefault* defaults) {
    // The values on the defaults object itself stay, so after a reset they apply to everyone.
    for (const char* name : {"User", "Guest", "Map"}) defaults->RemoveObject(name);
    TouchTime(defaults);
}

// --- Values. -----------------------------------------------------------------------------

HValue GetDefaultSID(HDBDefault* defaults, const HValue& name) {
    return HValue(EntryOrDefaults(defaults, name)->GetValue("SID"));
}

int32_t GetDefaultRev(HDBDefault* defaults, const HValue& name) {
    // The fallback works by entry and not by value: an existing entry without "Rev" is not
    // completed from the defaults object. The other getters behave the same way.
    return EntryOrDefaults(defaults, name)->GetValue("Rev").GetInt();
}

uint32_t GetDefaultVID(HDBDefault* defaults, const HValue& name) {
    return EntryOrDefaults(defaults, name)->GetValue("VID").GetDWord();
}

uint32_t GetDefaultFVID(HDBDefault* defaults, const HValue& name) {
    return EntryOrDefaults(defaults, name)->GetValue("FVID").GetDWord();
}

uint32_t GetDefaultQID(HDBDefault* defaults, const HValue& name) {
    return EntryOrDefaults(defaults, name)->GetValue("QID").GetDWord();
}

// The single setters neither drop a stale map nor renew the time; SetDBDefaultValues does both
// around its five calls.
void SetDefaultSID(HDBDefault* defaults, const HValue& name, const HValue& value) {
    EntryOrDefaults(defaults, name)->SetValue("SID", value);
}

void SetDefaultRev(HDBDefault* defaults, const HValue& name, int32_t value) {
    EntryOrDefaults(defaults, name)->SetInt("Rev", value);
}

void SetDefaultVID(HDBDefault* defaults, const HValue& name, uint32_t value) {
    EntryOrDefaults(defaults, name)->SetDWord("VID", value);
}

void SetDefaultFVID(HDBDefault* defaults, const HValue& name, uint32_t value) {
    EntryOrDefaults(defaults, name)->SetDWord("FVID", value);
}

void SetDefaultQID(HDBDefault* defaults, const HValue& name, uint32_t value) {
    EntryOrDefaults(defaults, name)->SetDWord("QID", value);
}

void SetDBDefaultValues(HDBDefault* defaults, const HValue& name, const HValue& sid, int32_t rev,
                        uint32_t vid, uint32_t fvid, uint32_t qid) {
    // If this drops the map, an ID in name no longer resolves and the values below land on the
    // defaults object.
    defaults->RemoveStaleMap();
    SetDefaultSID(defaults, name, sid);
    SetDefaultRev(defaults, name, rev);
    SetDefaultVID(defaults, name, vid);
    SetDefaultFVID(defaults, name, fvid);
    SetDefaultQID(defaults, name, qid);
    TouchTime(defaults);
}

// --- The current user's defaults. --------------------------------------------------------

HObject* GetDBDefaultEntryForCurrentUser(uint32_t did) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    HDBDefault* defaults = GetDBDefault(inner);
    // Without a defaults object the inner itself answers, since older databases keep the same
    // value names there.
    if (defaults == nullptr) return inner;
    HObject* entry = nullptr;
    if (LoginUser() != nullptr) {
        entry = UserEntry(defaults);
        // A logged-in user without an own or group entry gets "User", and a guest gets "Guest";
        // where that child is missing too, the defaults object answers.
        if (entry == nullptr) entry = defaults->HTarget::GetObject("User");
    } else {
        entry = defaults->HTarget::GetObject("Guest");
    }
    return entry != nullptr ? entry : defaults;
}

HValue GetUserDefaultSID(uint32_t did) {
    return HValue(GetDBDefaultEntryForCurrentUser(did)->GetValue("SID"));
}

int32_t GetUserDefaultRev(uint32_t did) {
    return GetDBDefaultEntryForCurrentUser(did)->GetValue("Rev").GetInt();
}

uint32_t GetUserDefaultVID(uint32_t did) {
    const uint32_t vid = GetDBDefaultEntryForCurrentUser(did)->GetValue("VID").GetDWord();
    HDBView* view = vid != 0 ? FindDBView(GetDBViews(did), vid) : nullptr;
    // The stored VID is checked at each read: a view that no longer exists or whose access does
    // not allow everything gives 0, which callers must take as no default.
    return view != nullptr && DBAccessAllowsAll(view) ? vid : 0;
}

uint32_t GetUserDefaultFVID(uint32_t did) {
    const uint32_t fvid = GetDBDefaultEntryForCurrentUser(did)->GetValue("FVID").GetDWord();
    // The test is for existence, so an FVID left over from a deleted form view gives 0.
    return fvid != 0 && FindDBFormView(GetDBFormViews(did), fvid) != nullptr ? fvid : 0;
}

uint32_t GetUserDefaultQID(uint32_t did) {
    const uint32_t qid = GetDBDefaultEntryForCurrentUser(did)->GetValue("QID").GetDWord();
    HDBQueries* queries = GetDBQueries(HDBDatabase::GetInner(did, 0));
    // As with form views, a QID whose query cannot be found gives 0 and the stored value is left
    // unchanged.
    return qid != 0 && FindDBQuery(queries, qid) != nullptr ? qid : 0;
}
