// The access-list classes, the decision whether the current user is denied,
// the validity tests and the look-up and creation of lists. The setters and
// predicates are in HDBAccessRights.cpp.

#include "db/HDBAccess.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "VESKTools/HException.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "db/HDBDatabase.h"
#include "db/HDBHelpers.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectRegister.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServer.h"
#include "server/HServerContext.h"

// Decides whether the current user holds a right under an access list, and finds, creates and
// converts the lists kept as children of other objects. A list holds bit masks, some under the
// names "All", "User", "Guest" and "Creator", others as items keyed by a user or group ID.
// GetValue turns a "Deny" name into bits for IsDenied, which tries the named grants before
// IsDeniedByEntries reads the items. IsValid and IsUserValid cache their answers, and
// RemoveAllItems clears both caches, so bulk changes start with it. The free functions at the end
// either look a list up or create it.
static HObjectRegister<HDBAccess> s_registerAccess("DBAccess");
static HObjectRegister<HDBAdvancedAccess> s_registerAdvancedAccess("DBAdvancedAccess");
static HObjectRegister<HDBCreateAccess> s_registerCreateAccess("DBCreateAccess");
static HObjectRegister<HDBAllAccess> s_registerAllAccess("DBAllAccess");

namespace {

// Read 1, write 2, create 4 and delete 8 together, as the table in HDBAccess::GetValue splits
// them.
constexpr int32_t kAllBits = 15;
// The six advanced bits together: 1 + 2 + 4 + 8 + 16 + 32.
constexpr int32_t kAdvancedDefault = 63;

// This one source must hold every bit asked for: 5 covers 4 but not 6, since 5 & 6 is 4.
bool Covers(int32_t source, int32_t bits) { return (source & bits) == bits; }

HTarget* LoginUser() { return GetGeneralSystem()->GetLoginUser(); }

HCollection* SystemCollection(const char* name) {
    return AsCollection(GetGeneralSystem()->GetObject(name));
}

// The membership relation ("Groups" of a user, "Users" of a group) when it
// is a container relation; a relation of another kind counts as none.
HCollection* Membership(HObject* object, const char* name) {
    auto* target = object != nullptr ? static_cast<HTarget*>(object->QueryType(HTYPE_TARGET))
                                     : nullptr;
    if (target == nullptr) return nullptr;
    // Kind 2 is read only when there is no relation of kind 3.
    HObject* related = target->GetRelationOfKind(name, 3);
    if (related == nullptr) related = target->GetRelationOfKind(name, 2);
    return AsCollection(related);
}

// The empty string for a null or non-persistent object equals none of the class names used here,
// so look-ups treat such an object as one of the wrong class.
const char* ClassOf(HObject* object) {
    auto* persist = object != nullptr ? static_cast<HPersist*>(object->QueryType(HTYPE_PERSIST))
                                      : nullptr;
    return persist != nullptr ? persist->GetClassName() : "";
}

// Looks up without creating. The stored class name must match first, then the cast refuses an
// object whose C++ type is not T, so the caller gets null instead of a list of the wrong kind.
template <class T>
T* ChildOfClass(HObject* owner, const char* name, const char* className, bool noCase) {
    if (owner == nullptr) return nullptr;
    HObject* child = owner->GetObject(name);
    if (child == nullptr) return nullptr;
    const char* stored = ClassOf(child);
    if ((noCase ? HStrCmpNoCase(stored, className) : std::strcmp(stored, className)) != 0) {
        return nullptr;
    }
    return dynamic_cast<T*>(child);
}

// Callers need no null test: a child that is not a T ends in the exception.
template <class T>
T* ChildOrCreate(HObject* owner, const char* name, const char* className) {
    HObject* child = GetOrCreateChild(owner, name, HTYPE_TARGET, className);
    T* typed = dynamic_cast<T*>(child);
    // An existing child of another class is not ours to replace.
    if (typed == nullptr) HTHROW(HServerException, 502);
    return typed;
}

}  // namespace

// When this is true, IsDenied refuses nothing, whatever the list says.
bool IsDBCommandLineRun() {
    // Without a server object no request reached the program.
    HServer* server = HServerContext::Instance().GetServer();
    return server == nullptr || server->IsCommandLine();
}

// --- HDBAccessIDs. -----------------------------------------------------------

void* HDBAccessIDs::QueryType(int32_t type) {
    return type == HTYPE_VECTOR ? static_cast<HVector*>(this) : nullptr;
}

// Counts through the owner's own override, so a list with outdated items reports 0 here as well.
int32_t HDBAccessIDs::GetCount() { return m_owner->GetItemCount(); }

bool HDBAccessIDs::IsEmpty() { return m_owner->IsItemsEmpty() != 0; }

// The object is its own iterator with a single position, so a second loop over the same list's IDs
// restarts the first. GetItems() gives the raw items, hence the IsUserValid test before the walk.
HVectorIterator* HDBAccessIDs::GetIterator() {
    m_position = m_owner->IsUserValid() ? m_owner->GetItems().GetHeadPosition() : nullptr;
    return this;
}

bool HDBAccessIDs::HasNext() { return m_position != nullptr; }

// The answer refers to m_current, which the next call overwrites. Reading an item also moves
// m_position on, and it becomes null after the last one, which ends HasNext.
const HValue& HDBAccessIDs::GetNext() {
    if (m_position == nullptr) HTHROW(HInvalidArgumentException);
    m_current.SetInt(static_cast<int32_t>(m_owner->GetItems().GetNext(m_position)->id));
    return m_current;
}

// --- HDBBaseAccess: values. ---------------------------------------------------

HDBBaseAccess::HDBBaseAccess(HDatabase* database) : HRecord(database) {}

HDBBaseAccess::~HDBBaseAccess() = default;

// A stored value that is not an integer, or is missing, grants nothing.
int32_t HDBBaseAccess::Bits(const HValue& value) {
    return value.GetType() == HValue::TYPE_INT ? value.GetInt() : 0;
}

// False is the empty value, not the integer 0. True is written to SharedResult, so a caller must
// read it before another answer is put there.
const HValue& HDBBaseAccess::Answer(bool flag) {
    if (!flag) return HValue::Empty;
    HObject::SharedResult.SetInt(1);
    return HObject::SharedResult;
}

// The computed names come first, so a stored value called "Count" or "IsValid" cannot be read
// through here.
const HValue& HDBBaseAccess::GetValue(const char* name) {
    if (name == nullptr) return HRecord::GetValue(name);
    if (HStrCmpNoCase(name, "IsValid") == 0) return Answer(IsValid());
    if (HStrCmpNoCase(name, "IsUserValid") == 0) return Answer(IsUserValid());
    if (HStrCmpNoCase(name, "Count") == 0) {
        HObject::SharedResult.SetInt(GetItemCount());
        return HObject::SharedResult;
    }
    return HRecord::GetValue(name);
}

HObject* HDBBaseAccess::GetObject(const char* name) {
    if (name != nullptr && HStrCmpNoCase(name, "IDs") == 0) {
        // Built at the first request and owned by this list, so the pointer handed out must not
        // outlive the list.
        if (m_ids == nullptr) m_ids = std::make_unique<HDBAccessIDs>(this);
        return m_ids.get();
    }
    return HRecord::GetObject(name);
}

// Outdated items stay stored but read as absent in this method and the next two. Code that walks
// GetItems() directly bypasses that and has to ask IsUserValid itself.
int32_t HDBBaseAccess::GetItemCount() { return IsUserValid() ? HRecord::GetItemCount() : 0; }

int32_t HDBBaseAccess::IsItemsEmpty() { return IsUserValid() ? HRecord::IsItemsEmpty() : 1; }

const HValue& HDBBaseAccess::GetItem(uint32_t id) {
    return IsUserValid() ? HRecord::GetItem(id) : HValue::Empty;
}

// The named grants stay; only the items go. Both cached answers depended on the items or their
// age, so they are worked out again at the next question.
void HDBBaseAccess::RemoveAllItems() {
    HRecord::RemoveAllItems();
    m_valid = kUnknown;
    m_userValid = kUnknown;
}

// --- HDBBaseAccess: decisions. ------------------------------------------------

int32_t HDBBaseAccess::IsDenied(int32_t bits) {
    if (IsDBCommandLineRun()) return 0;
    // Grants from different sources are not added up. With "All" = 1 and "User" = 2, a signed-in
    // user asking for 3 passes neither test, and the items decide.
    if (Covers(NamedBits("All"), bits)) return 0;
    if (LoginUser() != nullptr) {
        if (Covers(NamedBits("User"), bits)) return 0;
        return IsDeniedByEntries(bits);
    }
    // "Guest" bits never count for a signed-in user, "User" bits never for
    // a guest.
    return Covers(NamedBits("Guest"), bits) ? 0 : 1;
}

// Reads through HRecord to skip the validity test in the override, which IsDeniedByEntries has
// already made.
bool HDBBaseAccess::HasUserItem(uint32_t id, int32_t bits) {
    return Covers(Bits(HRecord::GetItem(id)), bits);
}

// "LoginDeny" calls this directly, so the command-line exemption and the "All" and "User" grants
// play no part in that answer. A guest is denied.
int32_t HDBBaseAccess::IsDeniedByEntries(int32_t bits) {
    HTarget* user = LoginUser();
    if (user == nullptr || !IsUserValid()) return 1;
    if (HasUserItem(user->GetOID(), bits)) return 0;
    HCollection* groups = Membership(user, "Groups");
    if (groups == nullptr) return 1;
    // One group must cover all the bits alone: a user item of 1 and a group item of 2 still deny a
    // request for 3.
    for (HIterator* it = groups->GetIterator(); it->HasNext();) {
        HObject* group = it->GetNext();
        if (group != nullptr && HasUserItem(group->GetOID(), bits)) return 0;
    }
    return 1;
}

// The answer is kept until RemoveAllItems. Only a change time strictly before the connect time
// makes the items outdated: 999 against 1000 does, 1000 against 1000 does not. If either value is
// not a timestamp, the items count as current.
bool HDBBaseAccess::IsUserValid() {
    if (m_userValid == kUnknown) {
        HObject* root = GetGeneralSystem()->GetObject("DB");
        const HValue& connect = root != nullptr ? root->GetValue("ConnectTime") : HValue::Empty;
        const HValue& changed = HRecord::GetValue("MTime");
        // Entries older than the take-over of another installation's data
        // name users of that installation's directory.
        const bool stale = connect.GetType() == HValue::TYPE_TIMESTAMP &&
                           changed.GetType() == HValue::TYPE_TIMESTAMP &&
                           changed.GetInt() < connect.GetInt();
        m_userValid = stale ? 0 : 1;
    }
    return m_userValid == 1;
}

// Tells whether the list can grant anybody anything, not whether the current user gets in. The
// result is cached, so later changes to users or groups do not show in it by themselves.
bool HDBBaseAccess::IsValid() {
    if (m_valid != kUnknown) return m_valid == 1;
    bool valid = false;
    // These grants need no account, so they hold even where the user directory is missing or
    // empty.
    if (NamedBits("All") != 0 || NamedBits("Guest") != 0) {
        valid = true;
    } else {
        HCollection* users = SystemCollection("Users");
        HCollection* groups = SystemCollection("Groups");
        if (users == nullptr || groups == nullptr || users->GetCount() == 0) {
            valid = false;
        } else if (NamedBits("User") != 0) {
            valid = true;
        } else if (!IsUserValid()) {
            // The "Creator" grant is not consulted on this path, so a list with outdated items and
            // no "All", "Guest" or "User" bits is invalid even with creator bits.
            valid = false;
        } else {
            // One item naming an existing user, or a group with at least one member, is enough.
            // Only the ID is looked at, not the bits stored under it.
            for (HPosition p = GetItems().GetHeadPosition(); p != nullptr && !valid;) {
                const uint32_t id = GetItems().GetNext(p)->id;
                if (users->Lookup(id) != nullptr) {
                    valid = true;
                } else if (HObject* group = groups->Lookup(id)) {
                    // A group without members grants nobody anything.
                    HCollection* members = Membership(group, "Users");
                    valid = members != nullptr && members->GetCount() > 0;
                }
            }
            // Reached when no item names a usable account; creator rights alone then keep the list
            // valid.
            if (!valid) valid = NamedBits("Creator") != 0;
        }
    }
    m_valid = valid ? 1 : 0;
    return valid;
}

// Looks only at the "Creator" bits. Whether the current user is the creator of anything is for the
// caller to find out.
int32_t HDBBaseAccess::IsCreatorDenied(int32_t bits) {
    if (!IsValid()) return 1;
    return Covers(NamedBits("Creator"), bits) ? 0 : 1;
}

bool HDBBaseAccess::IsCreatorValid() { return IsValid() && NamedBits("Creator") != 0; }

// Leaves at most one grant, the given bits for everybody. With 0 the value "All" is removed rather
// than stored as 0.
void HDBBaseAccess::Reset(int32_t bits) {
    RemoveAllItems();
    RemoveValue("User");
    RemoveValue("Guest");
    RemoveValue("Creator");
    if (bits != 0) {
        SetInt("All", bits);
    } else {
        RemoveValue("All");
    }
}

// Replaces the items and the "All", "User" and "Guest" grants: whatever the properties lack or
// hold empty is dropped. "Creator" is not touched.
void HDBBaseAccess::SetFromProperties(HProperties& properties) {
    RemoveAllItems();
    for (const char* name : {"All", "User", "Guest"}) {
        HProperty* property = properties.Find(name, nullptr);
        if (property != nullptr && !property->value.IsEmpty()) {
            SetValue(name, property->value);
        } else {
            RemoveValue(name);
        }
    }
    for (HPosition p = properties.GetHeadPosition(); p != nullptr;) {
        HProperty* property = properties.GetNext(p);
        const char* text = property->name.GetText();
        // An ID is at most ten digits and fits 32 bits.
        if (!HIsDigits(text) || property->name.GetLength() > 10 || property->value.IsEmpty()) {
            continue;
        }
        // Ten digits can still exceed 32 bits: 4294967295 is accepted, 4294967296 is skipped, and
        // so is 0.
        const unsigned long long id = std::strtoull(text, nullptr, 10);
        if (id == 0 || id > 0xFFFFFFFFULL) continue;
        SetItem(static_cast<uint32_t>(id), property->value);
    }
    TouchTime(this);
}

// --- Derived lists. ----------------------------------------------------------

HDBAccess::~HDBAccess() = default;

// ClassOf reads this name and the look-ups compare it with their own literals, so the two have to
// change together, along with the registration at the top.
const char* HDBAccess::GetClassName() { return "DBAccess"; }

const HValue& HDBAccess::GetValue(const char* name) {
    struct Check {
        const char* name;
        int32_t bits;
        int32_t kind;  // 0 IsDenied, 1 IsDeniedByEntries, 2 IsCreatorDenied
    };
    // The table is searched without regard to case. A name in it is answered by a decision, so a
    // stored value of the same name is not reached.
    static constexpr Check kChecks[] = {
        {"Deny", kAllBits, 0},       {"DenyFull", kAllBits, 0},      {"DenyRead", 1, 0},
        {"DenyWrite", 2, 0},         {"DenyCreate", 4, 0},           {"DenyDelete", 8, 0},
        {"LoginDeny", kAllBits, 1},  {"DenyCreatorRead", 1, 2},      {"DenyCreatorWrite", 2, 2},
        {"DenyCreatorDelete", 8, 2},
    };
    if (name == nullptr) return HDBBaseAccess::GetValue(name);
    // Example: "DenyWrite" asks IsDenied(2). If "All" is 3, the bits are covered, IsDenied gives 0
    // and the answer is the empty value.
    for (const Check& check : kChecks) {
        if (HStrCmpNoCase(name, check.name) != 0) continue;
        const int32_t denied = check.kind == 0   ? IsDenied(check.bits)
                               : check.kind == 1 ? IsDeniedByEntries(check.bits)
                                                 : IsCreatorDenied(check.bits);
        return Answer(denied != 0);
    }
    if (HStrCmpNoCase(name, "IsCreatorValid") == 0) return Answer(IsCreatorValid());
    return HDBBaseAccess::GetValue(name);
}

HDBAdvancedAccess::~HDBAdvancedAccess() = default;

const char* HDBAdvancedAccess::GetClassName() { return "DBAdvancedAccess"; }

// One bit for each right, all judged by IsDenied; none of them consults the "Creator" grant.
const HValue& HDBAdvancedAccess::GetValue(const char* name) {
    static constexpr struct {
        const char* name;
        int32_t bits;
    } kChecks[] = {
        {"DenyCSVExport", 1}, {"DenyReplace", 2},    {"DenyDeleteAll", 4},
        {"DenyReLookup", 8},  {"DenyXMLExport", 16}, {"DenyRecordCopy", 32},
    };
    if (name == nullptr) return HDBBaseAccess::GetValue(name);
    for (const auto& check : kChecks) {
        if (HStrCmpNoCase(name, check.name) == 0) return Answer(IsDenied(check.bits) != 0);
    }
    return HDBBaseAccess::GetValue(name);
}

// With "All" at 63 each check in GetValue is covered at once, for guests too. A "Creator" value is
// left as it was.
void HDBAdvancedAccess::ResetToDefault() {
    RemoveAllItems();
    RemoveValue("User");
    RemoveValue("Guest");
    SetInt("All", kAdvancedDefault);
}

HDBCreateAccess::~HDBCreateAccess() = default;

const char* HDBCreateAccess::GetClassName() { return "DBCreateAccess"; }

// This class has its own meaning for the bits: 1 is creating a folder and 2 a library, not read
// and write.
const HValue& HDBCreateAccess::GetValue(const char* name) {
    if (name != nullptr && HStrCmpNoCase(name, "DenyCreateFolder") == 0) {
        return Answer(IsDenied(1) != 0);
    }
    if (name != nullptr && HStrCmpNoCase(name, "DenyCreateLibrary") == 0) {
        return Answer(IsDenied(2) != 0);
    }
    return HDBBaseAccess::GetValue(name);
}

HDBAllAccess::~HDBAllAccess() = default;

const char* HDBAllAccess::GetClassName() { return "DBAllAccess"; }

// These three answer null when the child list is missing or of another class. The GetOrCreate
// forms below add a missing one and throw on another class.
HDBAccess* HDBAllAccess::GetQueryAccess() { return FindDBAccessChild(this, "Query"); }
HDBAccess* HDBAllAccess::GetViewAccess() { return FindDBAccessChild(this, "View"); }
HDBAccess* HDBAllAccess::GetFieldLayoutAccess() { return FindDBAccessChild(this, "FieldLayout"); }
HDBAccess* HDBAllAccess::GetOrCreateQueryAccess() { return GetOrCreateDBAccessChild(this, "Query"); }
HDBAccess* HDBAllAccess::GetOrCreateViewAccess() { return GetOrCreateDBAccessChild(this, "View"); }
HDBAccess* HDBAllAccess::GetOrCreateFieldLayoutAccess() {
    return GetOrCreateDBAccessChild(this, "FieldLayout");
}

// --- Look-up and creation. --------------------------------------------------------

HDBAccess* FindDBAccessChild(HObject* object, const char* name) {
    return ChildOfClass<HDBAccess>(object, name, "DBAccess", true);
}

HDBAccess* GetOrCreateDBAccess(HObject* object) {
    return GetOrCreateDBAccessChild(object, "Access");
}

HDBAccess* GetOrCreateDBAccessChild(HObject* object, const char* name) {
    return ChildOrCreate<HDBAccess>(object, name, "DBAccess");
}

// Compares the class name with case and does not convert: an older "DBAccess" list under this name
// gives null until GetOrCreateDBAdvancedAccess has replaced it.
HDBAdvancedAccess* GetDBAdvancedAccess(HObject* inner) {
    return ChildOfClass<HDBAdvancedAccess>(inner, "AdvancedAccess", "DBAdvancedAccess", false);
}

namespace {

// The IDs, in the order of the system's "Users" then "Groups", that hold an
// item in the old list.
std::vector<uint32_t> GrantedMembers(HDBBaseAccess* old) {
    // Walks the directory rather than the old list, so items of users or groups that no longer
    // exist are left behind.
    std::vector<uint32_t> ids;
    for (const char* name : {"Users", "Groups"}) {
        HCollection* members = SystemCollection(name);
        if (members == nullptr) continue;
        for (HIterator* it = members->GetIterator(); it->HasNext();) {
            HObject* member = it->GetNext();
            if (member != nullptr && !old->GetItem(member->GetOID()).IsEmpty()) {
                ids.push_back(member->GetOID());
            }
        }
    }
    return ids;
}

}  // namespace

// A missing list is created with the default, one of the right class is returned as it is, and a
// plain "DBAccess" list is replaced by a converted one. A child of any other class stays in place
// and the call throws.
HDBAdvancedAccess* GetOrCreateDBAdvancedAccess(HObject* inner) {
    constexpr const char* kName = "AdvancedAccess";
    constexpr int32_t kConverted = 31;  // every advanced bit but record copy
    HObject* child = inner->GetObject(kName);
    if (child == nullptr) {
        auto* list = ChildOrCreate<HDBAdvancedAccess>(inner, kName, "DBAdvancedAccess");
        list->ResetToDefault();
        return list;
    }
    const char* stored = ClassOf(child);
    if (std::strcmp(stored, "DBAdvancedAccess") == 0) {
        auto* list = dynamic_cast<HDBAdvancedAccess*>(child);
        if (list == nullptr) HTHROW(HServerException, 502);
        return list;
    }
    auto* old = HStrCmpNoCase(stored, "DBAccess") == 0 ? dynamic_cast<HDBBaseAccess*>(child)
                                                       : nullptr;
    if (old == nullptr) HTHROW(HServerException, 502);
    // An old list that could grant nothing is replaced without ResetToDefault, so it does not turn
    // into the 63 for everybody that a missing list gets.
    if (!old->IsValid()) {
        inner->RemoveObject(kName);
        return ChildOrCreate<HDBAdvancedAccess>(inner, kName, "DBAdvancedAccess");
    }
    // An older list of the plain class: each grant becomes every advanced
    // right but record copy.
    const int32_t all = old->NamedBits("All") != 0 ? kConverted : 0;
    const int32_t user = old->NamedBits("User") != 0 ? kConverted : 0;
    const int32_t guest = old->NamedBits("Guest") != 0 ? kConverted : 0;
    // Everything needed from the old list is read before RemoveObject takes it away; old must not
    // be used after that. Its "Creator" bits are not carried over.
    std::vector<uint32_t> ids;
    if (old->IsUserValid()) ids = GrantedMembers(old);
    inner->RemoveObject(kName);
    auto* list = ChildOrCreate<HDBAdvancedAccess>(inner, kName, "DBAdvancedAccess");
    list->SetInt("All", all);
    list->SetInt("User", user);
    list->SetInt("Guest", guest);
    // The size of the old grant does not matter: an item of 1 becomes 31 just as an item of 15
    // does.
    for (uint32_t id : ids) list->SetItem(id, HValue(kConverted));
    return list;
}

HDBAdvancedAccess* GetOrCreateDBAdvancedAccessByID(uint32_t did) {
    return GetOrCreateDBAdvancedAccess(HDBDatabase::GetInner(did, 0));
}

HDBAllAccess* GetDBAllAccess(HObject* inner) {
    return ChildOfClass<HDBAllAccess>(inner, "AllAccess", "DBAllAccess", true);
}

// A null inner object gives null here, since ChildOfClass tests its owner.
HDBAllAccess* GetDBAllAccessByID(uint32_t did) {
    return GetDBAllAccess(HDBDatabase::GetInner(did, 0));
}

HDBAllAccess* GetOrCreateDBAllAccess(HObject* inner) {
    return ChildOrCreate<HDBAllAccess>(inner, "AllAccess", "DBAllAccess");
}

HDBAllAccess* GetOrCreateDBAllAccessByID(uint32_t did) {
    return GetOrCreateDBAllAccess(HDBDatabase::GetInner(did, 0));
}

HDBCreateAccess* FindDBCreateAccess(HObject* object) {
    return ChildOfClass<HDBCreateAccess>(object, "AccessCreate", "DBCreateAccess", true);
}

// Unlike FindDBCreateAccess, this adds the list when it is missing, so code that only wants to
// read should use the other.
HDBCreateAccess* GetDBCreateAccess(HObject* object) {
    return ChildOrCreate<HDBCreateAccess>(object, "AccessCreate", "DBCreateAccess");
}

// Changes nothing: without a "System" object or its list the answer is null.
HDBCreateAccess* FindSystemDBCreateAccess() {
    return FindDBCreateAccess(HDBApplication::GetRoot()->GetObject("System"));
}

// Creates the "System" object first if need be, so that the list has an owner to hang on.
HDBCreateAccess* GetSystemDBCreateAccess() {
    HObject* system = GetOrCreateChild(HDBApplication::GetRoot(), "System", HTYPE_TARGET, "Object");
    return GetDBCreateAccess(system);
}
