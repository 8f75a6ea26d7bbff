// The operations that set, copy and reset access lists, and the predicates
// the rest of the database application asks before it shows, changes or
// deletes anything.

#include <cstdlib>
#include <cstring>
#include <functional>

#include "VESKTools/HServerException.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "db/HDBAccess.h"
#include "db/HDBDatabase.h"
#include "db/HDBHelpers.h"
#include "odb/HCollection.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "system/HQorinDataSystem.h"
#include "system/HRecordStamps.h"

namespace {

// Turns a subject and a set of flags into right bits on a stored list, and answers whether the
// current user or a record's creator holds such bits. The setters find or make the list, clear
// entries that are no longer valid, parse the subject, write or remove its bits and then stamp the
// change time. That order matters, because the stamp is what entry validity is judged by. The
// predicates end in IsDenied or IsCreatorDenied of the list. They treat an absent list in opposite
// ways: the general check allows, the creator check refuses.
HDBAccess* Access(HObject* object) { return FindDBAccessChild(object, "Access"); }

// The sum of the four database bits, 1 + 2 + 4 + 8. The field value below is 1 + 2, read and
// write.
constexpr int32_t kDatabaseAll = 15;
constexpr int32_t kFieldAll = 3;

// The subject of a setter: one of the named values, a user or group ID, or
// a text that names nothing.
struct Subject {
    // Points at one of the string literals in ParseSubject, so nothing has to free it. Null for an
    // ID and for a text that matches no named value.
    const char* name = nullptr;  // "All", "User", "Guest" or "Creator"
    uint32_t id = 0;
    // Separates ID 0 from an unknown text: both leave the list's rights as they are, but
    // ApplyToSubject returns false for the first and true for the second.
    bool isID = false;
};

// An integer value is taken as an ID at once; a text is tested for digits before it is compared
// with the names. A text of digits therefore ends up as an ID too, so "12" and 12 mean the same
// subject.
Subject ParseSubject(const HValue& value) {
    Subject subject;
    if (value.GetType() == HValue::TYPE_INT) {
        subject.isID = true;
        subject.id = value.GetDWord();
        return subject;
    }
    const char* text = value.GetText();
    if (HIsDigits(text)) {
        const unsigned long long id = std::strtoull(text, nullptr, 10);
        subject.isID = true;
        // An ID too large for 32 bits becomes 0, which the setters ignore. A plain cast would turn
        // 4294967297 into 1 and give the rights to an unrelated user or group.
        subject.id = id > 0xFFFFFFFFULL ? 0 : static_cast<uint32_t>(id);
        return subject;
    }
    // The comparison ignores case but stores the literal's own spelling, so "guest" is written to
    // the list as "Guest".
    for (const char* name : {"All", "User", "Guest", "Creator"}) {
        if (HStrCmpNoCase(text, name) == 0) subject.name = name;
    }
    return subject;
}

// No bits means the value is removed rather than stored as 0, so a list holds a named value only
// where it grants something.
void SetNamedBits(HObject* list, const char* name, int32_t bits) {
    if (bits != 0) {
        list->SetInt(name, bits);
    } else {
        list->RemoveValue(name);
    }
}

// Applies bits to "All", "User", "Guest" or an ID; false when the subject
// is ID 0, which ends the operation without a stamp.
bool ApplyToSubject(HDBBaseAccess* list, const Subject& subject, int32_t bits) {
    if (subject.isID) {
        if (subject.id == 0) return false;
        if (bits != 0) {
            list->SetItem(subject.id, HValue(bits));
        } else {
            list->RemoveItem(subject.id);
        }
        return true;
    }
    // "Creator" falls through without a change and still returns true, so the caller goes on to
    // stamp. A caller that supports creator rights has to handle that name before it calls this.
    if (subject.name != nullptr && HStrCmpNoCase(subject.name, "Creator") != 0) {
        SetNamedBits(list, subject.name, bits);
    }
    return true;
}

// Entries stored before the take-over of another installation's data name
// foreign users; a setter that stamps the list without dropping them would
// make them current grants again.
void DropStaleEntries(HDBBaseAccess* list) {
    // Must run before TouchTime: validity is judged by the list's last change, so a fresh stamp
    // would hide that the entries were stale. The named values stay, since they refer to no
    // particular user ID.
    if (!list->IsUserValid()) list->RemoveAllItems();
}

void RemoveCreatorIndex(HObject* inner) {
    if (inner->GetObject("CreatorIndex") != nullptr) inner->RemoveObject("CreatorIndex");
}

// A missing owner, a missing child or a child that is not a collection counts as having no
// members, so callers need no checks of their own. Null members are skipped.
void ForEachMember(HObject* owner, const char* name, const std::function<void(HObject*)>& visit) {
    HObject* container = owner != nullptr ? owner->GetObject(name) : nullptr;
    auto* members = container != nullptr
                        ? static_cast<HCollection*>(container->QueryType(HTYPE_COLLECTION))
                        : nullptr;
    if (members == nullptr) return;
    for (HIterator* it = members->GetIterator(); it->HasNext();) {
        if (HObject* member = it->GetNext()) visit(member);
    }
}

// Accepts null so that callers can pass a look-up result straight in. An object without a list is
// left without one, which already allows everything.
void ResetList(HDBBaseAccess* list, int32_t bits) {
    if (list == nullptr) return;
    list->Reset(bits);
    TouchTime(list);
}

// The field list of a field or DB object: made with "All" = 3 when missing;
// stale entries dropped; read, or write with read, applied to the subject.
// False when the subject ended the operation (ID 0).
bool SetFieldList(HObject* owner, const HValue& subjectValue, bool read, bool write) {
    HDBAccess* list = Access(owner);
    if (list == nullptr) {
        list = GetOrCreateDBAccess(owner);
        // Without this, making a list for one subject would shut out everybody else, since a
        // missing list allows all while an empty one grants nothing. It also means that giving
        // user 12 read alone restricts nobody until "All" is lowered as well.
        list->SetInt("All", kFieldAll);
    }
    DropStaleEntries(list);
    // Write implies read: write without read still gives 3, read alone gives 1, and neither gives
    // 0, which removes the entry.
    const int32_t bits = write ? 3 : (read ? 1 : 0);
    Subject subject = ParseSubject(subjectValue);
    if (!subject.isID && subject.name != nullptr && HStrCmpNoCase(subject.name, "Creator") == 0) {
        subject.name = nullptr;  // field lists have no creator rights
    }
    if (!ApplyToSubject(list, subject, bits)) return false;
    TouchTime(list);
    return true;
}

}  // namespace

// --- Setters. ----------------------------------------------------------------------

void SetDBAccessRight(uint32_t did, const HValue& subjectValue, bool read, bool write,
                      bool create, bool remove) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    HDBAccess* list = Access(inner);
    if (list == nullptr) {
        list = GetOrCreateDBAccess(inner);
        list->SetInt("All", kDatabaseAll);
    }
    // Stale lists lose "Creator" here as well as their entries, and the index kept for creator
    // rights goes with it. This has to happen before the new right is applied, or a "Creator"
    // value set by this call would be lost.
    if (!list->IsUserValid()) {
        list->RemoveValue("Creator");
        list->RemoveAllItems();
        RemoveCreatorIndex(inner);
    }
    // Read and delete together, for example, give 1 | 8 = 9.
    const int32_t bits = (read ? 1 : 0) | (write ? 2 : 0) | (create ? 4 : 0) | (remove ? 8 : 0);
    const Subject subject = ParseSubject(subjectValue);
    // An exact comparison is enough, because ParseSubject returns its own literal whatever case
    // the caller used.
    if (!subject.isID && subject.name != nullptr && std::strcmp(subject.name, "Creator") == 0) {
        if (bits != 0) {
            list->SetInt("Creator", bits);
            // The index is built only when absent, so changing the creator's bits from 1 to 3 does
            // not rebuild it.
            if (inner->GetObject("CreatorIndex") == nullptr) {
                RebuildCreatorIndex(did, 0);
                // The rebuild commits in steps, which reloads the file.
                inner = HDBDatabase::GetInner(did, 0);
                // Both pointers are fetched again because the reload replaces the objects they
                // referred to. The stamps below must land on the current ones.
                list = GetOrCreateDBAccess(inner);
            }
        } else {
            list->RemoveValue("Creator");
            RemoveCreatorIndex(inner);
        }
    } else if (!ApplyToSubject(list, subject, bits)) {
        return;
    }
    TouchTime(inner);
    TouchTime(list);
}

void SetDBFieldAccessRight(uint32_t did, uint32_t fieldID, const HValue& subject, bool read,
                           bool write) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    HObject* fields = GetOrCreateChild(inner, "Fields", HTYPE_COLLECTION, nullptr);
    HObject* field = GetChildByOID(fields, fieldID, 0);
    if (SetFieldList(field, subject, read, write)) TouchTime(inner);
}

void SetDBObjectAccessRight(HObject* object, const HValue& subject, bool read, bool write) {
    if (object == nullptr || GetDataSystem()->FindDBIDByObject(object) == 0) return;
    HObject* inner = GetDBInnerOf(object);
    // The database is stamped only after the list has really been handled; for ID 0 SetFieldList
    // returns false and the inner object keeps its time.
    if (SetFieldList(object, subject, read, write) && inner != nullptr) TouchTime(inner);
}

void SetDBAdvancedRight(uint32_t did, const HValue& subjectValue, bool csvExport, bool replace,
                        bool deleteAll, bool reLookup, bool xmlExport, bool recordCopy) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    // A list made now starts with "All" = 63 (ResetToDefault); a list
    // converted from an older one keeps the grants of the conversion, which
    // never include record copy, rather than opening every advanced right
    // to every visitor.
    HDBAdvancedAccess* list = GetDBAdvancedAccess(inner);
    if (list == nullptr) list = GetOrCreateDBAdvancedAccess(inner);
    DropStaleEntries(list);
    // CSV export with record copy, for example, gives 1 | 32 = 33.
    const int32_t bits = (csvExport ? 1 : 0) | (replace ? 2 : 0) | (deleteAll ? 4 : 0) |
                         (reLookup ? 8 : 0) | (xmlExport ? 16 : 0) | (recordCopy ? 32 : 0);
    Subject subject = ParseSubject(subjectValue);
    if (!subject.isID && subject.name != nullptr && HStrCmpNoCase(subject.name, "Creator") == 0) {
        subject.name = nullptr;
    }
    if (!ApplyToSubject(list, subject, bits)) return;
    TouchTime(list);
    TouchTime(inner);
}

void SetDBCreateRight(const HValue& subjectValue, bool createFolder, bool createDatabase) {
    // Has to be asked before the next line, which makes the list when it is missing; afterwards a
    // new list could not be told from an old one.
    const bool existed = FindSystemDBCreateAccess() != nullptr;
    HDBCreateAccess* list = GetSystemDBCreateAccess();
    if (!existed) {
        // The older setting: non-zero meant only signed-in users create.
        HObject* system = HDBApplication::GetRoot()->GetObject("System");
        const bool usersOnly = system != nullptr && !system->GetValue("CreateAccess").IsEmpty();
        // 3 is both create bits, folder 1 and database 2, so a new list carries the older setting
        // over before the requested change is applied.
        list->SetInt(usersOnly ? "User" : "All", 3);
    }
    DropStaleEntries(list);
    const int32_t bits = (createFolder ? 1 : 0) | (createDatabase ? 2 : 0);
    Subject subject = ParseSubject(subjectValue);
    if (!subject.isID && subject.name != nullptr && HStrCmpNoCase(subject.name, "Creator") == 0) {
        subject.name = nullptr;
    }
    if (!ApplyToSubject(list, subject, bits)) return;
    TouchTime(list);
}

void CopyDBAccess(HObject* destination, HObject* source) {
    HDBAccess* from = Access(source);
    if (from == nullptr) return;
    HDBAccess* to = GetOrCreateDBAccess(destination);
    for (const char* name : {"All", "User", "Guest", "Creator", "MTime"}) {
        // The qualified call reads the stored value directly. The list's own GetValue also answers
        // computed names and is meant for callers asking about rights.
        const HValue value(from->HRecord::GetValue(name));
        if (value.GetType() == HValue::TYPE_EMPTY) {
            // A value the source lacks is removed from the destination, so an earlier grant such
            // as "Guest" cannot survive the copy.
            to->RemoveValue(name);
        } else {
            to->SetValue(name, value);
        }
    }
    to->RemoveAllItems();
    // Walks the stored items themselves, because GetItemCount and GetItem show none while entries
    // are stale. Stale entries are thus copied too, and remain stale in the copy because "MTime"
    // came along with them.
    for (HPosition p = from->GetItems().GetHeadPosition(); p != nullptr;) {
        const HValueItem* item = from->GetItems().GetNext(p);
        to->SetItem(item->id, item->value);
    }
}

void ResetDBAccessRights(HObject* inner) {
    if (HDBAccess* access = Access(inner)) ResetList(access, kDatabaseAll);
    // Goes along with the reset above, which removes "Creator" from the list.
    RemoveCreatorIndex(inner);
    // Unlike the other lists, this one is made when missing, so afterwards the database has an
    // advanced list with "All" at 63.
    HDBAdvancedAccess* advanced = GetOrCreateDBAdvancedAccess(inner);
    advanced->ResetToDefault();
    TouchTime(advanced);
    ForEachMember(inner, "Fields", [](HObject* field) { ResetList(Access(field), kFieldAll); });
    HDBAllAccess* all = GetDBAllAccess(inner);
    struct Shared {
        const char* list;
        HDBAccess* allList;
    };
    // Pairs each collection with the list in "AllAccess" that governs it as a whole. Without an
    // "AllAccess" object the second part is null and ResetList skips it.
    const Shared shared[] = {
        {"Queries", all != nullptr ? all->GetQueryAccess() : nullptr},
        {"Views", all != nullptr ? all->GetViewAccess() : nullptr},
        {"FormViews", all != nullptr ? all->GetFieldLayoutAccess() : nullptr},
    };
    for (const Shared& entry : shared) {
        ForEachMember(inner, entry.list,
                      [](HObject* member) { ResetList(Access(member), kDatabaseAll); });
        ResetList(entry.allList, kDatabaseAll);
    }
    ForEachMember(inner, "Feeds",
                  [](HObject* feed) { ResetList(Access(feed), kDatabaseAll); });
    if (HObject* comments = inner->GetObject("RecordCommentConfig")) {
        ResetList(Access(comments), kDatabaseAll);
    }
}

// --- Predicates. ------------------------------------------------------------------

namespace {

// A missing list allows everything, so an object nobody has restricted is open.
bool ListAllows(HObject* object, int32_t bits) {
    HDBAccess* list = Access(object);
    return list == nullptr || list->IsDenied(bits) == 0;
}

// Here a missing list refuses: creator rights exist only where a list states them.
bool CreatorAllows(HObject* object, int32_t bits) {
    HDBAccess* list = Access(object);
    return list != nullptr && list->IsCreatorDenied(bits) == 0;
}

}  // namespace

bool CanCreateDBApplicationItem(int32_t bit) {
    HObject* system = HDBApplication::GetRoot()->GetObject("System");
    if (system == nullptr) return true;
    // An existing list decides alone; the older "CreateAccess" setting below is consulted only
    // when there is none.
    if (HDBCreateAccess* list = FindDBCreateAccess(system)) return list->IsDenied(bit) == 0;
    // The database application denies nothing on the command line.
    if (IsDBCommandLineRun()) return true;
    return GetGeneralSystem()->GetLoginUser() != nullptr ||
           system->GetValue("CreateAccess").GetInt() == 0;
}

namespace {

// The member pointer selects which child of "AllAccess" to ask, so the three public checks share
// one rule. Administrators pass before any list is looked up; an inner object with no database ID
// skips that step.
bool SharedListAllows(HObject* inner, HDBAccess* (HDBAllAccess::*child)()) {
    const uint32_t did = GetDataSystem()->FindDBIDByObject(inner);
    if (did != 0 && IsDatabaseAdministrator(did)) return true;
    HDBAllAccess* all = GetDBAllAccess(inner);
    HDBAccess* list = all != nullptr ? (all->*child)() : nullptr;
    // One source must hold all four bits. With "All" at 7 and "User" at 8 a signed-in user is
    // still refused, although the two add up to 15.
    return list == nullptr || list->IsDenied(kDatabaseAll) == 0;
}

}  // namespace

bool DBAccessAllowsRead(HObject* object) { return ListAllows(object, 1); }
bool DBAccessAllowsWrite(HObject* object) { return ListAllows(object, 2); }
bool AllowsAccessBit8(HObject* object) { return ListAllows(object, 8); }
bool DBAccessAllowsAll(HObject* object) { return ListAllows(object, kDatabaseAll); }
bool DBAccessAllowsCreatorRead(HObject* object) { return CreatorAllows(object, 1); }
bool CreatorAllowsAccessBit2(HObject* object) { return CreatorAllows(object, 2); }
bool CreatorAllowsAccessBit8(HObject* object) { return CreatorAllows(object, 8); }

// The creator bits are consulted last and only for the creator, so they can widen access but not
// take away what the list or administration gives.
bool CanReadDBObjectOfDatabase(uint32_t did, HObject* object, bool isCreator) {
    return DBAccessAllowsRead(object) || IsDatabaseAdministrator(did) ||
           (isCreator && DBAccessAllowsCreatorRead(object));
}

DBRecordReach GetDBRecordReach(uint32_t did, HObject* inner, int32_t access) {
    bool all = false;
    bool own = false;
    switch (access) {
        case 1:
            // Passes false for isCreator so that a creator's right is not mistaken for access to
            // every record. With no bits but "Creator" at 1, a user who is not an administrator
            // gets kOwn from the next line.
            all = CanReadDBObjectOfDatabase(did, inner, false);
            own = !all && DBAccessAllowsCreatorRead(inner);
            break;
        case 2:
            // Administering the database is not considered for bits 2 and 8, only for reading.
            all = DBAccessAllowsWrite(inner);
            own = !all && CreatorAllowsAccessBit2(inner);
            break;
        case 8:
            all = AllowsAccessBit8(inner);
            own = !all && CreatorAllowsAccessBit8(inner);
            break;
        case 15:
            all = true;
            break;
        // Combined bits other than 15, such as 3, match no case and end as kNone.
        default:
            break;
    }
    return all ? DBRecordReach::kAll : own ? DBRecordReach::kOwn : DBRecordReach::kNone;
}

bool CanReadDBObject(HObject* object, bool isCreator) {
    return CanReadDBObjectOfDatabase(GetDataSystem()->FindDBIDByObject(object), object,
                                     isCreator);
}

bool CanReadDatabase(uint32_t did, bool isCreator) {
    return CanReadDBObjectOfDatabase(did, HDBDatabase::GetInner(did, 0), isCreator);
}


bool AllQueriesAccessible(HObject* inner) {
    return SharedListAllows(inner, &HDBAllAccess::GetQueryAccess);
}
bool AllViewsAccessible(HObject* inner) {
    return SharedListAllows(inner, &HDBAllAccess::GetViewAccess);
}
bool CanEditSharedFieldLayouts(HObject* inner) {
    return SharedListAllows(inner, &HDBAllAccess::GetFieldLayoutAccess);
}
bool AllQueriesAccessibleByID(uint32_t did) {
    return AllQueriesAccessible(HDBDatabase::GetInner(did, 0));
}
bool AllViewsAccessibleByID(uint32_t did) {
    return AllViewsAccessible(HDBDatabase::GetInner(did, 0));
}
bool CanEditSharedFieldLayoutsByID(uint32_t did) {
    return CanEditSharedFieldLayouts(HDBDatabase::GetInner(did, 0));
}
