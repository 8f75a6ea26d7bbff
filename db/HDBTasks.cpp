// Task settings of a database and the task bookkeeping of its records:
// enabling, workers, statuses and their flow, task fields, activities and
// the handlers' lists. Task lists, counts and the user's task databases are
// in HDBTaskLists.cpp.

#include "db/HDBTasks.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "VESKTools/HDWordArray.h"
#include "VESKTools/HException.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "VESKTools/HVector.h"
#include "db/HDBDatabase.h"
#include "db/HDBField.h"
#include "db/HDBFieldSettings.h"
#include "db/HDBHelpers.h"
#include "db/HDBRecordComment.h"
#include "db/HDBRecordEditor.h"
#include "db/HDBRecordOperations.h"
#include "db/internal/HDBIndexUpkeepInt.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HTarget.h"
#include "script/HScriptItem.h"
#include "server/HGeneralSystem.h"
#include "server/HLoginUser.h"
#include "server/HServerContext.h"
#include "server/HServerException.h"
#include "system/HQorinException.h"
#include "system/HUserAdmin.h"

namespace {

// A handler's list keeps the records he handled last, newest first.
constexpr int32_t kMaxHandledRecords = 100;

// Field types of the four task fields.
constexpr int32_t kUserType = 7;
constexpr int32_t kSelectType = 6;
constexpr int32_t kStringType = 0;
constexpr int32_t kDateType = 8;

HObject* InnerOf(uint32_t did) { return HDBDatabase::GetInner(did, 0); }

// Turns the answer 0 of an add or link call into an exception, so a failed step ends the operation
// instead of leaving later code to work on a missing link.
void Require(int32_t answer) {
    if (answer == 0) HTHROW(HServerException, 101);
}

HCollection* SystemList(const char* name) {
    return AsCollection(GetOrCreateChild(GetGeneralSystem(), name, HTYPE_COLLECTION, nullptr));
}

// ID 0 means "none" and is turned away before the look-up. User and group IDs are tested
// separately, as a worker may be either.
bool IsUserID(uint32_t id) { return id != 0 && SystemList("Users")->ContainsOID(id) != 0; }
bool IsGroupID(uint32_t id) { return id != 0 && SystemList("Groups")->ContainsOID(id) != 0; }

// Null has one meaning for the callers: no usable field. It covers a database without tasks, a
// relation that is not set and a related object that is no field.
HDBField* RelatedField(HObject* inner, const char* relation) {
    HTarget* root = FindTaskRoot(inner);
    return root != nullptr ? dynamic_cast<HDBField*>(root->GetRelationOfKind(relation, 0))
                           : nullptr;
}

// For callers that can't go on without the field; it lets them use the result of an accessor
// directly.
HDBField* RequireField(HDBField* field) {
    if (field == nullptr) HTHROW(HServerException, 501);
    return field;
}

// The members of a map in key order ("CanIterate" set for the walk);
// members that no longer load are passed over.
std::vector<HObject*> MapMembers(HObject* mapObject) {
    // The result is a copy of the member pointers, so a caller may change the map while it goes
    // through them.
    std::vector<HObject*> members;
    HMap* map = AsMap(mapObject);
    if (map == nullptr) return members;
    mapObject->SetValue("CanIterate", HValue(1));
    for (HIterator* it = map->GetIterator(); it != nullptr && it->HasNext();) {
        if (HObject* member = it->GetNext()) members.push_back(member);
    }
    return members;
}

// Like MapMembers, gathers the members before the caller acts on them; SetTaskStatusFlow compares
// them with its new list and removes afterwards.
std::vector<HObject*> CollectionMembers(HObject* object) {
    std::vector<HObject*> members;
    HCollection* collection = AsCollection(object);
    if (collection == nullptr) return members;
    for (HIterator* it = collection->GetIterator(); it != nullptr && it->HasNext();) {
        if (HObject* member = it->GetNext()) members.push_back(member);
    }
    return members;
}

std::string TextOf(const HValue& value) { return value.IsEmpty() ? std::string() : value.GetText(); }

// The status names of a text: one per line, LF separated, a CR before the
// LF dropped; empty lines and lines of blanks (full-width spaces too) are
// no names.
std::vector<std::string> StatusLines(const char* text) {
    // The text "New\r\n\r\nOn hold" gives "New" and "On hold". Names aren't trimmed, so blanks
    // around a name stay part of it, and a name given twice comes back twice; the callers deal
    // with repeats.
    std::vector<std::string> names;
    if (text == nullptr) return names;
    const char* p = text;
    while (*p != '\0') {
        const char* end = std::strchr(p, '\n');
        size_t length = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        std::string line(p, length);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && !HMbsIsBlank(line.c_str())) names.push_back(line);
        // The last line needs no LF. A text that ends in LF leaves p on the closing zero, and the
        // loop ends without an extra empty name.
        if (end == nullptr) break;
        p = end + 1;
    }
    return names;
}

// The field joins the status's input fields (back link "TaskStatuses").
void AddInputField(HObject* status, HDBField* field) {
    HCollection* inputs = AsCollection(GetStatusInputFields(status));
    if (inputs == nullptr) HTHROW(HServerException, 501);
    // A field already joined is left alone, which lets SetTaskStatusFlow pass its whole list, old
    // and new fields together.
    if (inputs->ContainsOID(field->GetOID()) != 0) return;
    // The reverse relation is made on the field before the field is added to the status.
    // MarkHandled and SetTaskWorkers keep the same order for their pairs of relations.
    GetOrCreateRelation(field, "TaskStatuses", 3, "InputFields", "Relation");
    Require(inputs->Add(field));
}

// A status changing sides loses what only a working status has.
void DropWorkingSettings(HObject* status) {
    // Next status, next worker and input fields describe how a task moves on, and
    // SetTaskStatusFlow refuses to store them for a done status.
    status->RemoveValue("DefaultNextStatus");
    status->RemoveValue("DefaultNextWorker");
    if (HTarget* target = AsTarget(status)) target->RemoveRelation("InputFields");
}

// Step 1 / 3 of SetTaskStatuses: answers whether any line was a name.
bool ApplyStatusLines(HObject* inner, const std::vector<std::string>& names, int32_t active) {
    // Makes each named status exist with the given side. A status already on that side is left as
    // it is, so saving the same lists again keeps its next status, next worker and input fields.
    // Statuses missing from the names are removed later, by SetTaskStatuses.
    HObject* statuses = GetTaskStatuses(inner);
    for (const std::string& name : names) {
        HObject* status = FindTaskStatus(inner, name.c_str());
        if (status == nullptr) {
            status = NewObjectOfClass("Object", statuses);
            Require(AsMap(statuses)->Add(HValue(name.c_str()), status));
            status->SetString("Name", name.c_str());
            status->SetInt("Active", active);
            if (active != 0) {
                // A new working status starts with the status and worker fields as its inputs, the
                // two that SetTaskStatusFlow demands of every list it is given.
                AddInputField(status, RequireField(GetTaskStatusField(inner)));
                AddInputField(status, RequireField(GetTaskWorkerField(inner)));
            }
        } else if ((status->GetValue("Active").GetInt() != 0) != (active != 0)) {
            status->SetInt("Active", active);
            // Runs only on a real change of side; called for an unchanged status it would wipe the
            // settings made for it.
            DropWorkingSettings(status);
        }
    }
    // Tells whether there were names, not whether anything changed. The caller refuses a list
    // without names.
    return !names.empty();
}

// The users the worker field's "UIDs" stand for, groups expanded.
void ExpandedWorkers(HDBField* workerField, HDWordArray& out) {
    // A missing field or "UIDs" counts as no workers; an empty list is then expanded.
    HVector* uids = workerField != nullptr ? AsVector(workerField->GetObject("UIDs")) : nullptr;
    HDWordArray ids;
    const int32_t count = uids != nullptr ? uids->GetCount() : 0;
    for (int32_t i = 0; i < count; ++i) ids.Add(uids->GetAt(i).GetDWord());
    ExpandUserAndGroupIDs(ids, out);
}

// The first of the task's workers whose "Name" is the text exactly; 0 for
// none.
uint32_t FindTaskWorkerIDByName(HObject* inner, const char* name) {
    // The empty text is turned away, so a record without a worker doesn't match a user whose name
    // is empty.
    if (name == nullptr || *name == '\0') return 0;
    HDWordArray users;
    ExpandedWorkers(GetTaskWorkerField(inner), users);
    HCollection* list = SystemList("Users");
    for (int32_t i = 0; i < users.GetCount(); ++i) {
        HObject* user = list->Lookup(users.GetAt(i));
        // Case counts here, unlike in the index order. IDs that no longer belong to a user are
        // passed over, and of two users with the same name the one earlier in the expanded list
        // wins.
        if (user != nullptr && std::strcmp(user->GetValue("Name").GetText(), name) == 0) {
            return user->GetOID();
        }
    }
    return 0;
}

// The login user's handler entry, made when missing.
HObject* LoginHandler(HObject* inner, uint32_t userID) {
    if (HObject* handler = FindTaskHandler(inner, userID)) return handler;
    HObject* handlers = GetTaskHandlers(inner);
    // The entry holds no name or ID of its own: the map key, the user's ID, is what ties it to the
    // user. MarkHandled hangs the record list on it.
    HObject* handler = NewObjectOfClass("Object", handlers);
    Require(AsMap(handlers)->Add(HValue(static_cast<int32_t>(userID)), handler));
    return handler;
}

// The record at the head of the handler's list, which holds at most 100.
void MarkHandled(HObject* handler, HObject* record) {
    HCollection* list =
        AsCollection(GetOrCreateRelation(handler, "HandleRecords", 3, "HandleUsers", "Relation"));
    if (list == nullptr) HTHROW(HServerException, 501);
    GetOrCreateRelation(record, "HandleUsers", 3, "HandleRecords", "Relation");
    // Taken out first, so a record handled again moves to the head instead of standing twice.
    // Doing it before the cut also means that no other record loses its place for it.
    if (list->ContainsOID(record->GetOID()) != 0) list->RemoveByOID(record->GetOID());
    // A list made longer by damaged data is cut back as well.
    while (list->GetCount() > kMaxHandledRecords - 1) {
        // Leaves the loop when no tail can be removed; the count would otherwise stay the same and
        // the loop would not end.
        if (list->RemoveTail() == 0) break;
    }
    Require(list->AddHead(record));
}

}  // namespace

// --- Accessors. -----------------------------------------------------------------------

HTarget* FindTaskRoot(HObject* inner) {
    return inner != nullptr ? AsTarget(inner->GetObject("TaskRoot")) : nullptr;
}

// For code that requires tasks. The accessors that create children go through it, so they throw
// 501 instead of making children for a database without tasks.
HTarget* GetTaskRoot(HObject* inner) {
    HTarget* root = FindTaskRoot(inner);
    if (root == nullptr) HTHROW(HServerException, 501);
    return root;
}

// This and the next three give null for a database without tasks; where the field is needed they
// are wrapped in RequireField.
HDBField* GetTaskWorkerField(HObject* inner) { return RelatedField(inner, "WorkerField"); }
HDBField* GetTaskStatusField(HObject* inner) { return RelatedField(inner, "StatusField"); }
HDBField* GetTaskSubjectField(HObject* inner) { return RelatedField(inner, "SubjectField"); }
HDBField* GetTaskDeadlineField(HObject* inner) { return RelatedField(inner, "DeadlineField"); }

// Makes the map when it is missing, so it belongs in code that may write. FindTaskStatuses is the
// reading counterpart.
HObject* GetTaskStatuses(HObject* inner) {
    return GetOrCreateChild(GetTaskRoot(inner), "Statuses", HTYPE_MAP, "UniqueStringMap");
}

HObject* FindTaskStatus(HObject* inner, const char* name) {
    // An empty name is no status and is answered before the map is touched, so a record with an
    // empty status leads to null and not to a look-up.
    if (name == nullptr || *name == '\0') return nullptr;
    HMap* map = AsMap(GetTaskStatuses(inner));
    return map != nullptr ? map->Lookup(HValue(name)) : nullptr;
}

// Creates the relation when the status has none, so a caller gets an empty collection for a status
// without input fields, even when it just wants to read.
HObject* GetStatusInputFields(HObject* status) {
    return GetOrCreateRelation(status, "InputFields", 3, "TaskStatuses", "Relation");
}

// These "Users" lie below the task root and hold the handlers of this one database, keyed by user
// ID. They are not the system's list of the same name.
HObject* GetTaskHandlers(HObject* inner) {
    return GetOrCreateChild(GetTaskRoot(inner), "Users", HTYPE_MAP, "DWordMap");
}

HObject* FindTaskHandler(HObject* inner, uint32_t userID) {
    HMap* map = AsMap(GetTaskHandlers(inner));
    return map != nullptr ? map->Lookup(HValue(static_cast<int32_t>(userID))) : nullptr;
}

// One map below the application's root serves all databases, keyed by user or group ID. Each entry
// leads to the databases it works in, which is what HDBTaskDatabases reads.
HObject* GetTaskWorkers() {
    return GetOrCreateChild(HDBApplication::GetRoot(), "TaskWorkers", HTYPE_MAP, "DWordMap");
}

HObject* FindTaskWorker(uint32_t id) {
    HMap* map = AsMap(GetTaskWorkers());
    return map != nullptr ? map->Lookup(HValue(static_cast<int32_t>(id))) : nullptr;
}

HObject* GetTaskFieldIndex(uint32_t did, const char* relationName) {
    HDBField* field = RelatedField(InnerOf(did), relationName);
    // A field whose CanRead refuses counts as having no index, so task counts come out as 0
    // instead of being drawn from it.
    if (field == nullptr || !field->CanRead()) return nullptr;
    return field->GetObject("Index");
}

// --- Enabling. ------------------------------------------------------------------------

void EnableDBTasks(uint32_t did, uint32_t workerFID, uint32_t statusFID, uint32_t subjectFID,
                   uint32_t deadlineFID) {
    HDBDatabase* entry = HDBApplication::GetDatabaseOrThrow(did);
    HObject* inner = InnerOf(did);
    // Enabling twice changes nothing: the fields chosen first stay, even when the second call
    // names others. Other fields can be set after DisableDBTasks.
    if (FindTaskRoot(inner) != nullptr) return;
    struct Link {
        const char* relation;
        uint32_t fid;
        int32_t type;
    };
    const Link links[] = {{"WorkerField", workerFID, kUserType},
                          {"StatusField", statusFID, kSelectType},
                          {"SubjectField", subjectFID, kStringType},
                          {"DeadlineField", deadlineFID, kDateType}};
    // Checked before "TaskRoot" is made: a refused call must not leave a
    // root without fields, which a second call would then keep.
    std::vector<HDBField*> fields;
    for (const Link& link : links) {
        // All four IDs are tested before any field is looked up, so a choice left open gives 10204
        // even when another ID is wrong as well.
        if (link.fid == 0) HTHROW(HServerException, 10204);
    }
    for (const Link& link : links) {
        HDBField* field = HDBField::FindByID(inner, link.fid);
        // A field that doesn't exist and one of the wrong type give the same error.
        if (field == nullptr || field->GetType() != link.type) HTHROW(HServerException, 501);
        fields.push_back(field);
    }
    HTarget* root = AsTarget(GetOrCreateChild(inner, "TaskRoot", HTYPE_TARGET, "Object"));
    // fields was filled in the order of links, so the same index gives the relation's name and its
    // field.
    for (size_t i = 0; i < fields.size(); ++i) {
        Require(root->SetRelation(links[i].relation, fields[i], "TaskRoot", 0));
    }
    // The mark is set on the database's entry, apart from the inner object that holds the root.
    // DisableDBTasks has to take back both.
    entry->SetInt("Task", 1);
    TouchTime(inner, "MTime");
}

void DisableDBTasks(uint32_t did) {
    HDBDatabase* entry = HDBApplication::GetDatabaseOrThrow(did);
    HObject* inner = InnerOf(did);
    if (FindTaskRoot(inner) == nullptr) return;
    // Statuses, handlers and activities are children of the root and go with it. Enabling tasks
    // again starts without them.
    inner->RemoveObject("TaskRoot");
    entry->RemoveValue("Task");
    // Unlinks the database from its workers, whose entries live in the map shared by all databases
    // and would otherwise still lead here.
    entry->RemoveRelation("Workers");
    TouchTime(inner, "MTime");
}

// --- Workers. -------------------------------------------------------------------------

void SetTaskWorkers(uint32_t did, const HDWordArray& ids) {
    HDBDatabase* entry = HDBApplication::GetDatabaseOrThrow(did);
    HObject* inner = InnerOf(did);
    // Tested before anything is changed, so a database without tasks throws and keeps its worker
    // links.
    HDBField* workerField = RequireField(GetTaskWorkerField(inner));
    // All old links go first, so ids is the complete new list and not an addition. An empty list
    // leaves the database without workers.
    entry->RemoveRelation("Workers");
    HMap* workers = AsMap(GetTaskWorkers());
    for (int32_t i = 0; i < ids.GetCount(); ++i) {
        const uint32_t id = ids.GetAt(i);
        if (!IsUserID(id) && !IsGroupID(id)) continue;
        HObject* worker = FindTaskWorker(id);
        // An entry may exist already from another database; it is then shared, and this database
        // is added to its list.
        if (worker == nullptr) {
            worker = NewObjectOfClass("Object", GetTaskWorkers());
            Require(workers->Add(HValue(static_cast<int32_t>(id)), worker));
            worker->SetInt("UID", static_cast<int32_t>(id));
        }
        HCollection* databases =
            AsCollection(GetOrCreateRelation(worker, "Databases", 3, "Workers", "Relation"));
        GetOrCreateRelation(entry, "Workers", 3, "Databases", "Relation");
        // An ID given twice finds the database already linked on its second turn.
        if (databases->ContainsOID(entry->GetOID()) == 0) Require(databases->Add(entry));
    }
    HVector* uids = AsVector(GetOrCreateChild(workerField, "UIDs", HTYPE_VECTOR, "Items"));
    uids->RemoveAll();
    for (int32_t i = 0; i < ids.GetCount(); ++i) {
        uids->Add(HValue(static_cast<int32_t>(ids.GetAt(i))));
    }
    HDWordArray users;
    // Groups are expanded before the checks below, because a default worker may be allowed through
    // a group. For a group with the users 7 and 9 a default of 9 stays and one of 12 is removed.
    ExpandUserAndGroupIDs(ids, users);
    const HValue& defaultWorker = workerField->GetValue("Default");
    if (!defaultWorker.IsEmpty() && users.Find(defaultWorker.GetDWord()) < 0) {
        workerField->RemoveValue("Default");
    }
    // Fetched with the variant that creates nothing, as a database may have workers before it has
    // statuses.
    if (HObject* statuses = FindTaskStatuses(did)) {
        for (HObject* status : MapMembers(statuses)) {
            const std::string next = TextOf(status->GetValue("DefaultNextWorker"));
            const uint32_t named = FindUserIDByExactName(next.c_str());
            // Removed when the text names a user who is no longer among the workers. A text that
            // is no user's exact name gives 0 and stays.
            if (named != 0 && users.Find(named) < 0) status->RemoveValue("DefaultNextWorker");
        }
    }
    TouchTime(inner, "MTime");
    TouchTime(workerField, "MTime");
}

void SetTaskWorkersFromRequest(uint32_t did) {
    HDWordArray ids;
    GetPropertyIDs("UID", GetCGIArgs(), ids);
    SetTaskWorkers(did, ids);
}

// Leaves tasks enabled but empties the list of workers. With no workers left, SetTaskWorkers also
// removes the default worker and each next worker that names a user.
void ResetTaskWorkers(uint32_t did) {
    HDBDatabase* entry = HDBApplication::GetDatabaseOrThrow(did);
    if (FindTaskRoot(InnerOf(did)) == nullptr) return;
    entry->SetInt("Task", 1);
    SetTaskWorkers(did, HDWordArray());
}

void SetTaskDefaultWorker(uint32_t did, const HValue& value) {
    HObject* inner = InnerOf(did);
    HDBField* field = RequireField(GetTaskWorkerField(inner));
    // Stored as given. SetTaskWorkers later reads it as a user ID and removes it when the new
    // workers don't include that user.
    field->SetValue("Default", value);
    TouchTime(inner, "MTime");
    TouchTime(field, "MTime");
}

// --- Statuses. ------------------------------------------------------------------------

void SetTaskStatuses(uint32_t did, const char* working, const char* done) {
    HObject* inner = InnerOf(did);
    HDBField* statusField = RequireField(GetTaskStatusField(inner));
    const std::vector<std::string> workingNames = StatusLines(working);
    // Working names are applied first and done names second, so a name in both texts ends as a
    // done status. Each text must hold at least one name.
    if (!ApplyStatusLines(inner, workingNames, 1)) HTHROW(HServerException, 10204);
    const std::vector<std::string> doneNames = StatusLines(done);
    if (!ApplyStatusLines(inner, doneNames, 0)) HTHROW(HServerException, 10204);

    // "Options": the working names, then the done names, each once. A name
    // in both texts is a done status (the done pass ran last), so it is
    // listed only among those: listed twice it would be offered twice and
    // first as a working status.
    std::set<std::string> doneSet(doneNames.begin(), doneNames.end());
    std::set<std::string> listed;
    std::string options;
    auto list = [&](const std::string& name) {
        // The insertion fails for a name already listed, which keeps repeated lines out of the
        // options.
        if (!listed.insert(name).second) return;
        options += name;
        options += '\n';
    };
    for (const std::string& name : workingNames) {
        // With "New" and "Held" working and "Held" and "Closed" done, the options become New,
        // Held, Closed.
        if (doneSet.count(name) == 0) list(name);
    }
    for (const std::string& name : doneNames) list(name);
    HVector* vector = AsVector(GetOrCreateChild(statusField, "Options", HTYPE_VECTOR, "Items"));
    SetListFromLines(vector, options.c_str());

    HObject* statuses = GetTaskStatuses(inner);
    // Names are gathered first and removed in a later step, because the default status must be
    // compared with them and the remaining statuses are checked against the same set.
    std::set<std::string> removed;
    for (HObject* status : MapMembers(statuses)) {
        const std::string name = TextOf(status->GetValue("Name"));
        if (listed.count(name) != 0) continue;
        removed.insert(name);
    }
    const std::string defaultStatus = TextOf(statusField->GetValue("Default"));
    for (const std::string& name : removed) {
        // A default that names a removed status would give new records a status that doesn't
        // exist.
        if (name == defaultStatus) statusField->RemoveValue("Default");
        AsMap(statuses)->RemoveKey(HValue(name.c_str()));
    }
    // The members are read again after the removal, so only remaining statuses are visited. One
    // whose next status has gone loses that setting and keeps the others.
    for (HObject* status : MapMembers(statuses)) {
        if (removed.count(TextOf(status->GetValue("DefaultNextStatus"))) != 0) {
            status->RemoveValue("DefaultNextStatus");
        }
    }
    TouchTime(inner, "MTime");
}

void SetTaskStatusesFromRequest(uint32_t did) {
    HCGIArgs& args = GetCGIArgs();
    HProperty* working = args.Find("StatusWorking", nullptr);
    HProperty* done = args.Find("StatusDone", nullptr);
    // A missing argument is handled as an empty text, which SetTaskStatuses refuses with 10204.
    const std::string workingText = working != nullptr ? TextOf(working->value) : std::string();
    const std::string doneText = done != nullptr ? TextOf(done->value) : std::string();
    SetTaskStatuses(did, workingText.c_str(), doneText.c_str());
}

void SetTaskDefaultStatus(uint32_t did, const char* name) {
    HObject* inner = InnerOf(did);
    HDBField* field = RequireField(GetTaskStatusField(inner));
    const char* text = name != nullptr ? name : "";
    // The empty name is allowed and means that there is no default. Any other must stand in the
    // field's "Options", the list SetTaskStatuses writes.
    if (*text != '\0') {
        HVector* options = AsVector(field->GetObject("Options"));
        if (options == nullptr || !options->Contains(HValue(text))) {
            HTHROW(HQorinException, 13705);
        }
    }
    field->SetString("Default", text);
    TouchTime(inner, "MTime");
}

int32_t SetTaskStatusFlow(uint32_t did, const char* name, const char* nextStatus,
                          const char* nextWorker, const HDWordArray& fids) {
    HObject* inner = InnerOf(did);
    HObject* status = FindTaskStatus(inner, name);
    if (status == nullptr) HTHROW(HServerException, 501);
    // A done status has no next step, so nothing is stored and 0 tells the caller so.
    if (status->GetValue("Active").GetInt() == 0) return 0;
    HDBField* statusField = RequireField(GetTaskStatusField(inner));
    HDBField* workerField = RequireField(GetTaskWorkerField(inner));
    // Both fields must be among the inputs, as a task moves on by changing its status and worker.
    // The test comes before the first write, so a refused list changes nothing.
    if (fids.Find(statusField->GetOID()) < 0 || fids.Find(workerField->GetOID()) < 0) {
        HTHROW(HQorinException, 13950);
    }
    status->SetString("DefaultNextStatus", nextStatus != nullptr ? nextStatus : "");
    status->SetString("DefaultNextWorker", nextWorker != nullptr ? nextWorker : "");
    for (int32_t i = 0; i < fids.GetCount(); ++i) {
        // Joins the fields of the new list first; those already joined stay as they are. An ID
        // without a field throws 501.
        AddInputField(status, RequireField(HDBField::FindByID(inner, fids.GetAt(i))));
    }
    HObject* inputs = GetStatusInputFields(status);
    HCollection* list = AsCollection(inputs);
    // The IDs to remove are noted first and removed in a loop of their own, so the collection
    // isn't changed while its members are compared.
    std::vector<uint32_t> stale;
    for (HObject* field : CollectionMembers(inputs)) {
        if (fids.Find(field->GetOID()) < 0) stale.push_back(field->GetOID());
    }
    for (uint32_t oid : stale) list->RemoveByOID(oid);
    // The order is set last, when the members are exactly the fields of the list. A field named
    // twice counts at its first place: 5, 3, 5 gives 5, 3.
    HDWordArray order;
    for (int32_t i = 0; i < fids.GetCount(); ++i) {
        if (order.Find(fids.GetAt(i)) < 0) order.Add(fids.GetAt(i));
    }
    list->SetOrder(order);
    TouchTime(inner, "MTime");
    return 1;
}

// Names are added at the tail of both lists in the key order of the map; the lists aren't emptied
// first. A status without "Active" counts as done, since its value reads as 0.
void ListTaskStatusNames(uint32_t did, HStringList& working, HStringList& done) {
    HObject* statuses = FindTaskStatuses(did);
    if (statuses == nullptr) return;
    for (HObject* status : MapMembers(statuses)) {
        const HString name(status->GetValue("Name").GetText());
        if (status->GetValue("Active").GetInt() != 0) {
            working.AddTail(name);
        } else {
            done.AddTail(name);
        }
    }
}

// The reading counterpart of GetTaskStatuses: it creates nothing and gives null for a database
// without tasks or without statuses, so it can be used for counts and lists.
HObject* FindTaskStatuses(uint32_t did) {
    HTarget* root = FindTaskRoot(InnerOf(did));
    HObject* statuses = root != nullptr ? root->GetObject("Statuses") : nullptr;
    return AsMap(statuses) != nullptr ? statuses : nullptr;
}

uint32_t AddTaskField(uint32_t did, const char* typeName, const char* name) {
    const int32_t type = HDBField::TypeFromName(typeName);
    if (type < 0) HTHROW(HQorinException, 13702);
    HObject* fields = GetOrCreateChild(InnerOf(did), "Fields", HTYPE_COLLECTION, "DBFields");
    const char* base = name != nullptr ? name : "";
    HString unique(base);
    // Tries the plain name first, then "Owner - 1", "Owner - 2" and so on until one is free. Each
    // try starts from base, so the suffixes don't pile up.
    for (int32_t n = 1; FindChildByProperty(fields, unique.GetText(), "Name", 0) != nullptr; ++n) {
        unique.Format("%s - %d", base, static_cast<int>(n));
    }
    HDBField* field = CreateField(did, type, 0);
    field->SetString("Name", unique.GetText());
    return field->GetOID();
}

// --- Records. -------------------------------------------------------------------------

void GetRecordTaskValues(uint32_t did, HObject* record, HValue& worker, HValue& status,
                         HValue& deadline) {
    HObject* inner = InnerOf(did);
    // The three results stay untouched when there is no record or no task root, so callers pass in
    // empty values. Each field is then read on its own, and a missing one leaves its value as it
    // was.
    if (record == nullptr || FindTaskRoot(inner) == nullptr) return;
    if (HDBField* field = GetTaskWorkerField(inner)) {
        worker = db_index::FieldValueOf(record, field->GetOID());
    }
    if (HDBField* field = GetTaskStatusField(inner)) {
        status = db_index::FieldValueOf(record, field->GetOID());
    }
    if (HDBField* field = GetTaskDeadlineField(inner)) {
        deadline = db_index::FieldValueOf(record, field->GetOID());
    }
}

uint32_t GetRecordTaskWorker(uint32_t did, HObject* record) {
    HObject* inner = InnerOf(did);
    HDBField* field = record != nullptr ? GetTaskWorkerField(inner) : nullptr;
    if (field == nullptr) return 0;
    const std::string text = TextOf(db_index::FieldValueOf(record, field->GetOID()));
    // The record holds the worker as a name, which is turned back into a user ID here.
    return FindUserIDByName(text.c_str());
}

int32_t AddTaskHandling(uint32_t did, int32_t rnumber, int32_t byHandling, uint32_t commentID,
                        const HValue* prevWorker, const HValue* prevStatus) {
    HObject* inner = InnerOf(did);
    if (FindTaskRoot(inner) == nullptr) return 0;
    HObject* record = FindDBRecordInInner(inner, rnumber);
    if (record == nullptr) HTHROW(HServerException, 501);
    HValue worker;
    HValue status;
    HValue deadline;
    GetRecordTaskValues(did, record, worker, status, deadline);
    // A null previous value means that there is nothing to compare with and counts as a change.
    // UpdateTaskOfAddedRecord uses this to log a new record's first values.
    const bool workerChanged = prevWorker == nullptr || !(*prevWorker == worker);
    const bool statusChanged = prevStatus == nullptr || !(*prevStatus == status);
    const std::string workerText = TextOf(worker);
    const std::string statusText = TextOf(status);

    // When nothing changed, or both values are now empty, there is no task step to log and at most
    // the comment is noted. This settles the log entry alone; whether the call goes on is decided
    // separately below.
    if ((!workerChanged && !statusChanged) || (worker.IsEmpty() && status.IsEmpty())) {
        if (commentID != 0) AddTaskActivity(did, rnumber, "Comment", commentID, "", "", "", "");
    } else {
        const bool handled = byHandling != 0;
        // Previous values are logged when a user handled the task. For an added record they stay
        // empty, as there was no earlier state.
        const std::string prevUser = handled && prevWorker != nullptr ? TextOf(*prevWorker) : "";
        const std::string prevState = handled && prevStatus != nullptr ? TextOf(*prevStatus) : "";
        AddTaskActivity(did, rnumber, "Task", commentID, prevUser.c_str(), prevState.c_str(),
                        workerText.c_str(), statusText.c_str());
    }
    // A pure comment ends here, so it doesn't put the record on the user's list of handled
    // records.
    if (!workerChanged && !statusChanged) return 0;

    HObject* statusObject = FindTaskStatus(inner, statusText.c_str());
    bool active = statusObject != nullptr && statusObject->GetValue("Active").GetInt() != 0;
    // The task counts as active when its status is a working one and its worker is, by exact name,
    // among this database's workers. A name typed in for somebody else doesn't count.
    if (FindTaskWorkerIDByName(inner, workerText.c_str()) == 0) active = false;

    const uint32_t login = LoginUserID();
    if (byHandling != 0 && login != 0) {
        MarkHandled(LoginHandler(inner, login), FindDBRecordInInner(inner, rnumber));
    }
    // The answer is 1 when an open task has got a new worker. From "Anna" to "Ben" with a working
    // status gives 1; a change of status alone, or a move to a done status, gives 0.
    return active && workerChanged ? 1 : 0;
}

int32_t UpdateTaskOfAddedRecord(uint32_t did, int32_t rnumber, uint32_t commentID) {
    // No previous values, so worker and status both count as changed; no handling, so the login
    // user's list of handled records isn't touched.
    return AddTaskHandling(did, rnumber, 0, commentID, nullptr, nullptr);
}

void ChangeTaskOfRecord(uint32_t did, int32_t rnumber, const char* commentText) {
    HDBTaskServices& services = GetDBTaskServices();
    // The hook that makes the editor may be empty in a program without forms; the call then does
    // nothing.
    if (FindTaskRoot(InnerOf(did)) == nullptr || !services.makeFormEditor) return;
    // The editor belongs to this function and is destroyed once the overload below has returned.
    std::unique_ptr<HDBRecordEditor> editor = services.makeFormEditor(did);
    if (editor) ChangeTaskOfRecord(*editor, rnumber, commentText);
}

void ChangeTaskOfRecord(HDBRecordEditor& editor, int32_t rnumber, const char* commentText) {
    const uint32_t did = editor.GetDatabaseID();
    HObject* inner = InnerOf(did);
    if (FindTaskRoot(inner) == nullptr) return;
    // Tested before the comment is written, so an unknown record number leaves no comment behind.
    if (FindDBRecordInInner(inner, rnumber) == nullptr) HTHROW(HServerException, 501);
    uint32_t comment = 0;
    if (commentText != nullptr && *commentText != '\0') {
        // The handling below writes the activity that goes with the comment.
        comment = AddRecordComment(did, static_cast<uint32_t>(rnumber), commentText, 0, 1);
    }
    // Fetched again: adding the comment may have reloaded the file.
    inner = InnerOf(did);
    HObject* record = FindDBRecordInInner(inner, rnumber);
    if (record == nullptr) HTHROW(HServerException, 501);
    HValue worker;
    HValue status;
    HValue deadline;
    GetRecordTaskValues(did, record, worker, status, deadline);
    std::vector<uint32_t> fids;
    const std::string statusText = TextOf(status);
    if (HObject* statusObject = FindTaskStatus(inner, statusText.c_str())) {
        // The fields are chosen by the status the record has now, before the change: it is the
        // current step that says what is to be filled in.
        for (HObject* field : CollectionMembers(GetStatusInputFields(statusObject))) {
            fids.push_back(field->GetOID());
        }
    } else {
        // A record without a known status has no input fields to go by. Status and worker are then
        // taken, which is enough to bring the task into the flow.
        fids.push_back(RequireField(GetTaskStatusField(inner))->GetOID());
        fids.push_back(RequireField(GetTaskWorkerField(inner))->GetOID());
    }
    // Just the fields gathered here are changed. The comment's ID goes along, 0 when there is
    // none, so the handling can link its activity to the comment.
    editor.ModifyFields(rnumber, &fids, 1, comment);
}

// --- Activities. ----------------------------------------------------------------------

void AddTaskActivity(uint32_t did, int32_t rnumber, const char* type, uint32_t commentID,
                     const char* prevUser, const char* prevStatus, const char* currUser,
                     const char* currStatus) {
    HObject* inner = InnerOf(did);
    HTarget* root = FindTaskRoot(inner);
    // Without tasks nothing is logged and no error is raised, but a missing record is an error.
    if (root == nullptr) return;
    HObject* record = FindDBRecordInInner(inner, rnumber);
    if (record == nullptr) HTHROW(HServerException, 501);
    HObject* activities = GetOrCreateChild(root, "Activities", HTYPE_COLLECTION, "TreeSet");
    HObject* activity = NewObjectOfClass("Object", activities);
    // The activity joins the collection before its object ID is used as a key further down.
    Require(AsCollection(activities)->Add(activity));
    TouchTime(activity, "CTime");
    // Without a login the activity is kept with neither "UID" nor "Creator". With one, the name is
    // stored as text beside the ID, so the entry shows the name of that time even if the user is
    // renamed later.
    if (HTarget* user = GetGeneralSystem()->GetLoginUser()) {
        activity->SetDWord("UID", user->GetOID());
        activity->SetValue("Creator", HValue(user->GetValue("Name").GetText()));
    }
    const char* kind = type != nullptr ? type : "";
    activity->SetString("Type", kind);
    const bool task = HStrCmpNoCase(kind, "Task") == 0;
    if (task) {
        activity->SetString("PrevUser", prevUser != nullptr ? prevUser : "");
        activity->SetString("PrevStatus", prevStatus != nullptr ? prevStatus : "");
        activity->SetString("CurrUser", currUser != nullptr ? currUser : "");
        activity->SetString("CurrStatus", currStatus != nullptr ? currStatus : "");
    }
    // The activity's own object ID is the key in both of the record's maps, so two activities of
    // one record can't collide.
    const HValue key(static_cast<int32_t>(activity->GetOID()));
    HMap* all = AsMap(GetOrCreateRelation(record, "ActivitiesSubset", 4, "ActivityRecord",
                                          "DWordRelation"));
    // A relation that is no map is treated like a failed add and throws.
    Require(all != nullptr ? all->Add(key, activity) : 0);
    // A task step is entered in a second map as well, so the record's task history can be read
    // without passing over its comments. Other types stand in the first map alone.
    if (task) {
        HMap* tasks = AsMap(GetOrCreateRelation(record, "TaskActivitiesSubset", 4,
                                                "TaskActivityRecord", "DWordRelation"));
        Require(tasks != nullptr ? tasks->Add(key, activity) : 0);
    }
    if (commentID != 0) {
        HDBRecordComment* comment =
            FindRecordComment(inner, static_cast<uint32_t>(rnumber), commentID);
        // The link is left out when the comment can't be found; the activity itself stays.
        if (comment != nullptr) Require(AsTarget(activity)->SetRelation(
                                    "ActivityComment", comment, "Activity", 0));
    }
}

// Does nothing when the database has no tasks or no activities yet, so callers needn't test for
// tasks first.
void RemoveTaskActivity(HObject* inner, uint32_t activityID) {
    HTarget* root = FindTaskRoot(inner);
    HCollection* activities = root != nullptr ? AsCollection(root->GetObject("Activities"))
                                              : nullptr;
    if (activities != nullptr) activities->RemoveByOID(activityID);
}

void ClearTaskActivities(HObject* inner) {
    // Removes the collection as a whole; the next AddTaskActivity makes a new one.
    if (HTarget* root = FindTaskRoot(inner)) root->RemoveObject("Activities");
}

void ClearTaskHandlers(HObject* inner) {
    // Removes the handlers with their lists of handled records. GetTaskHandlers makes an empty map
    // again when it is next asked.
    if (HTarget* root = FindTaskRoot(inner)) root->RemoveObject("Users");
}

HDBTaskServices& GetDBTaskServices() {
    // Made on the first call, so code that registers at start-up can fill in the hooks whatever
    // the order in which modules are initialised.
    static HDBTaskServices services;
    return services;
}
