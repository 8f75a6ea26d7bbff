#include "QorinObject/Project/HProjectOperations.h"

#include <cctype>
#include <cstdlib>
#include <string>

#include "QorinObject/Project/HProjectAccess.h"
#include "QorinObject/Project/HProjectLookup.h"
#include "QorinObject/Project/HProjectNotify.h"
#include "QorinObject/Project/HProjectSchedule.h"
#include "QorinObject/Project/internal/HProjectSupport.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HServerException.h"
#include "odb/HDatabase.h"
#include "server/HDataPath.h"
#include "server/HGeneralSystem.h"
#include "server/HMultipart.h"
#include "server/HObjectPath.h"
#include "system/HRecordStamps.h"

using namespace project_detail;

namespace {

const HValue& ValueOf(HProperties& values, const char* name) {
    HProperty* property = values.Find(name, nullptr);
    return property == nullptr ? HValue::Empty : property->value;
}

void RequireNameAndLeader(HProperties& values) {
    if (ValueOf(values, "Name").IsEmpty() || ValueOf(values, "UID").IsEmpty()) {
        HTHROW(HServerException, 10204);
    }
}

// The decimal number at the start of a value's name: leading blanks and a
// sign are taken and reading stops at the first other character; 0 when
// the name does not start with a positive number.
uint32_t NameAsUserID(const HString& name) {
    const long number = std::strtol(name.GetText(), nullptr, 10);
    return number > 0 && number <= 0x7fffffffL ? static_cast<uint32_t>(number) : 0;
}

HCollection* EntryUsers(HObject* entry) {
    return AsCollection(GetOrCreateRelation(entry, "Users", kManyToMany, "Projects", "Relation"));
}

// Makes the user a member: the entry joins the user's own "Projects".
void Join(HObject* entry, HObject* user) {
    HCollection* projects = AsCollection(
        GetOrCreateRelation(user, "Projects", kManyToMany, "Users", "ProjectRelationList"));
    if (projects->ContainsOID(entry->GetOID()) == 0) projects->Add(entry);
}

HObject* NewListEntry(HProperties& values) {
    HObject* list = GetProjectList();
    HObject* entry = NewObjectOfClass("Object", list);
    if (AsCollection(list)->Add(entry) == 0) HTHROW(HServerException, 502);
    entry->SetValue("Name", HValue(ValueOf(values, "Name")));
    EntryUsers(entry);
    return entry;
}

HObject* ExistingListEntry(uint32_t pid) {
    HObject* entry = AsCollection(GetProjectList())->Lookup(pid);
    if (entry == nullptr) HTHROW(HServerException, 501);
    return entry;
}

void JoinFlaggedUsers(HObject* entry, HProperties& values) {
    HPosition pos = values.GetHeadPosition();
    while (pos != nullptr) {
        const uint32_t userID = NameAsUserID(values.GetNext(pos)->name);
        HObject* user = userID == 0 ? nullptr : FindSystemUser(userID);
        if (user != nullptr) Join(entry, user);
    }
}

void JoinListedUsers(HObject* entry, const HDWordArray& ids) {
    for (int32_t i = 0; i < ids.GetCount(); ++i) {
        HObject* user = FindSystemUser(ids.GetAt(i));
        if (user != nullptr) Join(entry, user);
    }
}

// "LID", "Leader", the dates.
void SetLeaderAndDates(HObject* record, HProperties& values, const HDate& first,
                       const HDate& last) {
    const HValue& leaderID = ValueOf(values, "UID");
    record->SetValue("LID", HValue(leaderID));
    HObject* leader = FindSystemUser(leaderID.GetDWord());
    if (leader == nullptr) HTHROW(HServerException, 501);
    record->SetValue("Leader", HValue(leader->GetValue("Name")));
    CheckDates(first, last);
    record->SetDate("SetDate", first);
    record->SetDate("EndDate", last);
}

void SetPrivate(HObject* record, HProperties& values) {
    const HValue& flag = ValueOf(values, "Private");
    if (flag.GetType() == HValue::TYPE_EMPTY) {
        record->RemoveValue("Private");
    } else {
        record->SetValue("Private", HValue(flag));
    }
}

void SetMemo(HObject* record, HProperties& values) {
    record->SetString("Memo", ValueOf(values, "Memo").GetText());
}

// The logo is stored under its object's ID, never under the uploaded name,
// which is kept only as "FileName" for display.
void StoreLogo(HObject* record, HFileItem* logo) {
    HObject* child = GetOrCreateChild(record, "Logo", kTargetKind, "Object");
    child->SetString("FileName", logo->value.GetText());
    child->SetTimeStamp("TimeStamp", RequestTime());
    HDataPath path;
    if (!path.SetWithIDs("Project", static_cast<int32_t>(child->GetOID()), 0)) {
        HTHROW(HServerException, 201);
    }
    GetGeneralSystem()->GetFileActions().Create(logo, path.GetText());
}

// Creation needs both stores writable in this request.
void RequireWritableStores() {
    HGeneralSystem* system = GetGeneralSystem();
    for (const char* name : {"Tamvik", "Project"}) {
        HDatabase* database = system->GetDatabase(name);
        if (database == nullptr || database->GetPresetKind() == 1) HTHROW(HServerException, 502);
    }
}

// Members leave first (losing their notices of the project), so that a
// member who is listed again joins afresh.
template <class Keep>
void RemoveLeavingMembers(HObject* entry, HObject* record, Keep keeps) {
    HCollection* users = EntryUsers(entry);
    for (HObject* user : MembersOf(users)) {
        const uint32_t userID = user->GetOID();
        if (keeps(userID)) continue;
        RemoveProjectUser(record, userID);
        users->RemoveByOID(userID);
    }
}

HObject* EditableRecord(uint32_t pid) {
    RequireEditProject(pid);
    return GetProject(pid, false);
}

}  // namespace

uint32_t CreateEmptyProject() {
    RequireProjectLogin();
    HObject* list = GetProjectList();
    HObject* entry = NewObjectOfClass("Object", list);
    if (AsCollection(list)->Add(entry) == 0) HTHROW(HServerException, 502);
    HObject* record = GetProject(entry->GetOID(), true);
    SetCreator(record, nullptr);
    SetModifier(record, nullptr);
    return entry->GetOID();
}

uint32_t CreateProjectFromUserFlags(HProperties& values, const HDate& first, const HDate& last) {
    RequireProjectLogin();
    RequireNameAndLeader(values);
    HObject* entry = NewListEntry(values);
    JoinFlaggedUsers(entry, values);
    HObject* record = GetProject(entry->GetOID(), true);
    SetLeaderAndDates(record, values, first, last);
    SetPrivate(record, values);
    SetCreator(record, nullptr);
    SetModifier(record, nullptr);
    StampProject(record);
    return entry->GetOID();
}

uint32_t CreateProject(HProperties& values, const HDate& first, const HDate& last,
                       HFileItem* logo) {
    RequireProjectLogin();
    RequireNameAndLeader(values);
    RequireWritableStores();
    HObject* entry = NewListEntry(values);
    HDWordArray members;
    GetPropertyIDs("Members", values, members);
    JoinListedUsers(entry, members);
    HObject* record = GetProject(entry->GetOID(), true);
    SetLeaderAndDates(record, values, first, last);
    SetPrivate(record, values);
    SetCreator(record, nullptr);
    SetModifier(record, nullptr);
    SetMemo(record, values);
    if (logo != nullptr) {
        CheckImageFileName(logo->value.GetText());
        StoreLogo(record, logo);
    }
    StampProject(record);
    return entry->GetOID();
}

void ModifyProjectFromUserFlags(uint32_t pid, HProperties& values, const HDate& first,
                                const HDate& last) {
    RequireNameAndLeader(values);
    HObject* entry = ExistingListEntry(pid);
    HObject* record = EditableRecord(pid);
    entry->SetValue("Name", HValue(ValueOf(values, "Name")));
    RemoveLeavingMembers(entry, record, [&](uint32_t userID) {
        return !ValueOf(values, std::to_string(userID).c_str()).IsEmpty();
    });
    JoinFlaggedUsers(entry, values);
    SetLeaderAndDates(record, values, first, last);
    ClampChildDates(record);
    SetPrivate(record, values);
    SetModifier(record, nullptr);
    StampLastModified(record, record->GetValue("MTime").GetInt());
}

void ModifyProject(uint32_t pid, HProperties& values, const HDate& first, const HDate& last,
                   HFileItem* logo) {
    RequireNameAndLeader(values);
    HObject* entry = ExistingListEntry(pid);
    HObject* record = EditableRecord(pid);
    entry->SetValue("Name", HValue(ValueOf(values, "Name")));
    HDWordArray members;
    GetPropertyIDs("Members", values, members);
    RemoveLeavingMembers(entry, record, [&](uint32_t userID) {
        for (int32_t i = 0; i < members.GetCount(); ++i) {
            if (members.GetAt(i) == userID) return true;
        }
        return false;
    });
    JoinListedUsers(entry, members);
    SetLeaderAndDates(record, values, first, last);
    ClampChildDates(record);
    SetPrivate(record, values);
    SetModifier(record, nullptr);
    SetMemo(record, values);
    // The new name is checked before the old logo goes, so a refused upload
    // leaves the logo as it was.
    if (logo != nullptr) CheckImageFileName(logo->value.GetText());
    HObject* old = record->GetObject("Logo");
    if (old != nullptr && (!ValueOf(values, "Remove").IsEmpty() || logo != nullptr)) {
        QueueProjectFileDeletion(old->GetOID());
        record->RemoveObject("Logo");
    }
    if (logo != nullptr) StoreLogo(record, logo);
    StampProject(record);
}

void DeleteProject(uint32_t pid) {
    HCollection* list = AsCollection(GetProjectList());
    HObject* record = FindProjectRecord(pid);
    if (record != nullptr) {
        RequireEditProject(pid);
    } else if (list->ContainsOID(pid) != 0 && IsWebRequest() &&
               !GetGeneralSystem()->IsAdministrator()) {
        // Without its record nobody's right to the project can be told;
        // only the administrator may clear such an entry from a page.
        HTHROW(HServerException, 10103);
    }
    if (list->ContainsOID(pid) != 0) list->RemoveByOID(pid);
    if (record == nullptr) return;
    RemoveProjectSubtree(record, record);
    HObject* logo = record->GetObject("Logo");
    if (logo != nullptr) QueueProjectFileDeletion(logo->GetOID());
    RemoveNotifyProjectForAll(pid);
    HObject* root = GetGeneralSystem()->GetObject("Project");
    AsMap(root->GetObject("Projects"))->RemoveKey(HValue(static_cast<int32_t>(pid)));
}

void FinishProject(uint32_t pid, const HDate& day) {
    HObject* record = EditableRecord(pid);
    record->SetDate("Finish", day);
    RemoveNotifyProjectForAll(pid);
    StampProject(record);
}

void FinishProjectToday(uint32_t pid) { FinishProject(pid, Today()); }

void ReopenProject(uint32_t pid) {
    HObject* record = EditableRecord(pid);
    record->RemoveValue("Finish");
    for (HObject* user : MembersOf(SystemUsers())) {
        HObject* entry = FindProjectUserEntry(record, user->GetOID());
        if (entry == nullptr) continue;
        int32_t notices = 0;
        for (const char* name : {"TaskNotified", "DocNotified"}) {
            HVector* list = AsVector(entry->GetObject(name));
            if (list != nullptr) notices += list->GetCount();
        }
        if (notices > 0) AddNotifyProject(pid, user->GetOID());
    }
    StampProject(record);
}

void TouchProject(uint32_t pid) { StampProject(EditableRecord(pid)); }
