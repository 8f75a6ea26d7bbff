/*
 * Answers whether a user may act on a guarded object at a given level. The computed names in
 * GetValue lead to IsDenied, IsLoginDenied and IsValid; the first two fall back on HoldsByItem,
 * which looks at the user's own item and then at those of the user's groups. Users, groups and the
 * login user come from the current general system, and without one nobody counts as signed in.
 * HAccessIDs walks the item keys of the record that owns it.
 */
#include "system/HAccess.h"

#include "VESKTools/HException.h"
#include "VESKTools/HString.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectRegister.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HSystem.h"

namespace {

HObjectRegister<HAccess> g_registerAccess("Access");

// Null also when the system object is of another class, so callers have to test the result.
HGeneralSystem* CurrentSystem() { return dynamic_cast<HGeneralSystem*>(HSystem::FindSystem()); }

// The system's collection of that name ("Users", "Groups"), or null.
HCollection* SystemCollection(const char* name) {
    HGeneralSystem* system = CurrentSystem();
    return system != nullptr ? AsCollection(system->GetObject(name)) : nullptr;
}

HTarget* LoginUser() {
    HGeneralSystem* system = CurrentSystem();
    return system != nullptr ? system->GetLoginUser() : nullptr;
}

bool Is(const char* name, const char* word) { return HStrCmpNoCase(name, word) == 0; }

}  // namespace

// --- HAccessIDs. ----------------------------------------------------------------

void* HAccessIDs::QueryType(int32_t type) {
    // The cast picks the HVector base, whose address can differ from that of the object; the
    // caller gets a bare void pointer and cannot adjust it.
    if (type == HTYPE_VECTOR) return static_cast<HVector*>(this);
    return HObject::QueryType(type);
}

HVectorIterator* HAccessIDs::GetIterator() {
    // The view is its own iterator and has a single cursor, so starting a second walk resets the
    // first.
    m_cursor = m_owner->GetItems().GetHeadPosition();
    return this;
}

bool HAccessIDs::HasNext() { return m_cursor != nullptr; }

const HValue& HAccessIDs::GetNext() {
    if (m_cursor == nullptr) throw HInvalidArgumentException(__FILE__, __LINE__);
    HValueItem* item = m_owner->GetItems().GetNext(m_cursor);
    // The returned reference is to m_current, so the next call overwrites the value.
    m_current.SetInt(static_cast<int32_t>(item->id));
    return m_current;
}

// --- HAccess. -------------------------------------------------------------------

HAccess::HAccess(HDatabase* database) : HRecord(database), m_ids(this) {}

HAccess::~HAccess() = default;

const char* HAccess::GetClassName() { return "Access"; }

int32_t HAccess::GetItemCount() { return HRecord::GetItemCount(); }

int32_t HAccess::IsItemsEmpty() { return HRecord::IsItemsEmpty(); }

const HValue& HAccess::GetItem(uint32_t id) { return HRecord::GetItem(id); }

const HValue& HAccess::GetValue(const char* name) {
    if (name == nullptr) return HRecord::GetValue(name);
    int32_t level = 0;
    if (Is(name, "Deny") || Is(name, "DenyFull")) {
        level = kFull;
    } else if (Is(name, "DenyRead")) {
        level = kRead;
    } else if (Is(name, "DenyWrite")) {
        level = kWrite;
    } else if (Is(name, "DenyCreate")) {
        level = kCreate;
    }
    // Level 0 means that no "Deny" name matched; user ID 0 asks about the current user.
    if (level != 0) return IsDenied(level, 0) ? HValue::True : HValue::Empty;
    if (Is(name, "LoginDeny")) return IsLoginDenied(kFull) ? HValue::True : HValue::Empty;
    if (Is(name, "IsValid")) return IsValid() ? HValue::True : HValue::Empty;
    return HRecord::GetValue(name);
}

HObject* HAccess::GetObject(const char* name) {
    if (name != nullptr && Is(name, "IDs")) return &m_ids;
    return HRecord::GetObject(name);
}

int32_t HAccess::Level(const char* property) { return HRecord::GetValue(property).GetInt(); }

bool HAccess::HoldsByItem(HTarget* user, int32_t level) {
    // Grants add up and a low own item takes nothing away: with 10 for the user and 20 for one of
    // the groups, level 20 is held.
    if (GetItem(user->GetOID()).GetInt() >= level) return true;
    HCollection* groups = AsCollection(user->GetRelationOfKind("Groups", 3));
    if (groups == nullptr) return false;
    for (HIterator* it = groups->GetIterator(); it != nullptr && it->HasNext();) {
        HObject* group = it->GetNext();
        if (group != nullptr && GetItem(group->GetOID()).GetInt() >= level) return true;
    }
    return false;
}

bool HAccess::IsDenied(int32_t level, uint32_t userID) {
    // Goes from the widest grant to the narrowest. With "All" 10, "User" 20 and "Guest" 0, a
    // request for level 20 is granted to a signed-in user by "User" but denied to a guest, since 0
    // is below 20.
    if (Level("All") >= level) return false;
    HTarget* login = LoginUser();
    if (userID == 0 && login == nullptr) return Level("Guest") < level;
    if (Level("User") >= level) return false;
    HTarget* user = login;
    if (userID != 0) {
        HCollection* users = SystemCollection("Users");
        user = users != nullptr ? dynamic_cast<HTarget*>(users->Lookup(userID)) : nullptr;
    }
    // An ID that is not found among the users is denied.
    if (user == nullptr) return true;
    return !HoldsByItem(user, level);
}

bool HAccess::IsLoginDenied(int32_t level) {
    HTarget* login = LoginUser();
    if (login == nullptr) return true;
    return !HoldsByItem(login, level);
}

bool HAccess::IsValid() {
    if (m_valid >= 0) return m_valid != 0;
    // Stored before the checks, so the early return below also leaves a cached "no"; -1 means not
    // computed yet.
    m_valid = 0;
    // These two levels admit visitors without an account, so no user needs to exist.
    if (Level("All") != 0 || Level("Guest") != 0) {
        m_valid = 1;
        return true;
    }
    HCollection* users = SystemCollection("Users");
    HCollection* groups = SystemCollection("Groups");
    if (users == nullptr || groups == nullptr || users->GetCount() == 0) return false;
    if (Level("User") != 0) {
        m_valid = 1;
        return true;
    }
    // An item key is tried as a user ID first, then as a group ID. A group counts only when it has
    // a member, and a key that matches neither is passed over.
    for (HPosition pos = GetItems().GetHeadPosition(); pos != nullptr;) {
        uint32_t id = GetItems().GetNext(pos)->id;
        if (users->ContainsOID(id) != 0) {
            m_valid = 1;
            break;
        }
        auto* group = dynamic_cast<HTarget*>(groups->Lookup(id));
        if (group == nullptr) continue;
        HCollection* members = AsCollection(group->GetRelationOfKind("Users", 3));
        if (members != nullptr && members->GetCount() > 0) {
            m_valid = 1;
            break;
        }
    }
    return m_valid != 0;
}
