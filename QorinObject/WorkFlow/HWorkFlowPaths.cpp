/*
 * Resolves the workflow's stored objects by walking down from the system's root object, and
 * decides from them who may manage what. Rights live in two places: a manager list on the root,
 * which counts only while "Authorize" is non-zero, and one list per folder, which is consulted
 * whatever that setting is. A question about a request passes to its form, then to that form's
 * folder, and ends at the folder's list; a missing link on the way answers yes. Changes to the
 * lists keep the two levels in step. The paging function counts requests with a "Status", reading
 * stored records where it can so that the walk need not load them.
 */
#include "QorinObject/WorkFlow/HWorkFlowPaths.h"

#include "QorinObject/WorkFlow/HWorkFlowException.h"
#include "QorinObject/WorkFlow/HWorkFlowWork.h"
#include "QorinObject/WorkFlow/internal/HWorkFlowSupport.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HServerException.h"
#include "odb/HDWordMap.h"
#include "odb/HDatabase.h"
#include "odb/HMap.h"
#include "odb/HStoredRecord.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "system/HDataSystemServices.h"

using namespace workflow_detail;

namespace {

// Both switches start on and are shared by the whole process. The leaf switch has an effect only
// while this one is on, because the walk is given the two combined.
bool g_storedStatusReads = true;
bool g_storedLeafReads = true;

// Whether a request in memory nowhere has a "Status", read from its stored
// record into record (one view serves the whole walk): true with *set when
// the record could answer. Only "WorkFlowWork" records are read so, as that
// class answers "Status" from its stored property and reads no more than a
// target; any other record, and one the read refuses, is loaded and asked as
// before.
bool ReadStoredStatus(HDatabase* database, uint32_t oid, HStoredRecord& record, bool* set) {
    // False means "no answer", not "no status": *set is left alone and the caller must ask the
    // loaded object instead.
    if (!g_storedStatusReads || database == nullptr) return false;
    return ReadStoredRecord(
        database, oid, [&record, set](uint32_t id, const uint8_t* bytes, int32_t length) {
            if (!record.Split(id, bytes, length) || !record.IsClass("WorkFlowWork") ||
                !record.ReadFields(false, "Status", nullptr)) {
                return false;
            }
            // A missing property reads as the empty value.
            *set = !record.IsPropertyEmpty();
            return true;
        });
}

// A missing "Authorize" counts as off, so removing the value is enough to lift the restriction.
bool RestrictionOn(HObject* root) { return root->GetValue("Authorize").GetInt() != 0; }

// The management operations change who may manage what: on the web only
// the administrator may run them.
void RequireManagementRights() {
    // Calls from outside a web request pass without any check.
    if (IsWebRequest()) GetGeneralSystem()->RequireAdministrator();
}

bool ArrayHas(const HDWordArray& ids, uint32_t id) {
    for (int32_t i = 0; i < ids.GetCount(); ++i) {
        if (ids.GetAt(i) == id) return true;
    }
    return false;
}

// Creates the list when the folder has none, so even a removal or a membership test through this
// helper can add an empty list to the folder.
HVector* FolderManagers(HObject* folder) {
    return AsVector(GetOrCreateChild(folder, "Managers", HTYPE_VECTOR, "Items"));
}

// The visitor cannot end the walk early: true is handed back after each folder, so all of them are
// reached.
template <class F>
void ForEachFolder(F visit) {
    WalkCollection(AsCollection(GetWorkFlowFolders()), [&](HObject* folder) {
        visit(folder);
        return true;
    });
}

// Only adds, never removes: IDs already in a folder's list stay, and running it again adds nothing
// new. With folder list {5} and workflow managers {5, 9}, the result is {5, 9}.
void FillFolderManagersUnchecked() {
    HObject* root = GetWorkFlowRoot();
    if (!RestrictionOn(root)) {
        HCollection* users = AsCollection(GetGeneralSystem()->GetObject("Users"));
        ForEachFolder([&](HObject* folder) {
            HVector* managers = FolderManagers(folder);
            WalkCollection(users, [&](HObject* user) {
                // A user without an object ID is skipped, as 0 stands for "nobody" throughout
                // these checks.
                if (user->GetOID() != 0) AddIDOnce(managers, user->GetOID());
                return true;
            });
        });
        return;
    }
    HVector* workflowManagers = AsVector(GetWorkFlowManagers());
    ForEachFolder([&](HObject* folder) {
        HVector* managers = FolderManagers(folder);
        const int32_t count = workflowManagers == nullptr ? 0 : workflowManagers->GetCount();
        for (int32_t i = 0; i < count; ++i) {
            const HValue& id = workflowManagers->GetAt(i);
            // Entries that are not integers are passed over rather than converted to an ID.
            if (id.GetType() == HValue::TYPE_INT) AddIDOnce(managers, id.GetDWord());
        }
    });
}

}  // namespace

HObject* FindWorkFlowRoot() { return GetGeneralSystem()->GetObject("WorkFlow"); }

HObject* GetWorkFlowRoot() {
    HObject* root = FindWorkFlowRoot();
    if (root == nullptr) throw HServerException(501);
    return root;
}

HObject* GetWorkCollection() {
    return GetOrCreateChild(GetWorkFlowRoot(), "Collection", HTYPE_COLLECTION,
                            "WorkFlowCollection");
}

HObject* FindWorkCollection() {
    HObject* root = FindWorkFlowRoot();
    return root == nullptr ? nullptr : root->GetObject("Collection");
}

HObject* GetWorkByOID(uint32_t workID) {
    return GetChildByOID(GetWorkCollection(), workID, HTYPE_TARGET);
}

HObject* GetStepTitles() {
    return GetOrCreateChild(GetWorkFlowRoot(), "Titles", HTYPE_VECTOR, "Items");
}

HObject* GetWorkFlowForms() {
    return GetOrCreateChild(GetWorkFlowRoot(), "Forms", HTYPE_COLLECTION, "List");
}

HObject* FindWorkFlowForms() {
    HObject* root = FindWorkFlowRoot();
    return root == nullptr ? nullptr : root->GetObject("Forms");
}

HObject* GetWorkFlowFolders() {
    return GetOrCreateChild(GetWorkFlowRoot(), "Folders", HTYPE_COLLECTION, "List");
}

HObject* GetWorkFlowManagers() {
    return GetOrCreateChild(GetWorkFlowRoot(), "Managers", HTYPE_VECTOR, "Items");
}

HObject* GetRouteSteps(HObject* owner, const char* className) {
    return GetOrCreateChild(owner, "Titles", HTYPE_COLLECTION, className);
}

// The signed cast only fits the ID into the key type. An ID above 2147483647 becomes a negative
// key, but the same one on every call, so lookup and insertion still agree.
HObject* GetWorkBox(uint32_t userID) {
    HObject* boxes = GetOrCreateChild(GetWorkFlowRoot(), "WorkBoxes", HTYPE_MAP, "DWordMap");
    HMap* map = static_cast<HMap*>(boxes->QueryType(HTYPE_MAP));
    if (map == nullptr) throw HServerException(501);
    const HValue key(static_cast<int32_t>(userID));
    HObject* box = map->Lookup(key);
    if (box != nullptr) return box;
    box = NewObjectOfClass("Object", boxes);
    // A box that could not be entered must not be handed out, since later calls would not find it
    // and would make another.
    if (map->Add(key, box) == 0) throw HServerException(502);
    return box;
}

int32_t IsRouteChangeAllowed() {
    return GetWorkFlowRoot()->GetValue("AllowChangeRoute").GetInt() != 0 ? 1 : 0;
}

// Answers null for ID 0 without searching, so callers can pass the ID of a missing login directly.
HObject* FindUser(uint32_t userID) {
    if (userID == 0) return nullptr;
    HCollection* users = AsCollection(GetGeneralSystem()->GetObject("Users"));
    return users == nullptr ? nullptr : users->Lookup(userID);
}

HObject* GetPersonalWorkFlow() {
    HObject* personal = GetGeneralSystem()->GetObject("Personal");
    if (personal == nullptr) throw HServerException(501);
    return GetOrCreateChild(personal, "WorkFlow", 0, "Object");
}

HObject* GetPersonalListSearch() {
    return GetOrCreateChild(GetPersonalWorkFlow(), "ListSearch", 0, "Object");
}

HObject* GetDraftWorks() {
    // Checked first, so that a call without login creates nothing under the personal root.
    RequireLoginUserID();
    return GetOrCreateChild(GetPersonalWorkFlow(), "DraftWorks", HTYPE_COLLECTION, "TreeSet");
}

void SetWorkFlowManagers(int32_t on, const HDWordArray& userIDs) {
    RequireManagementRights();
    HObject* root = GetWorkFlowRoot();
    HVector* managers = AsVector(GetWorkFlowManagers());
    // Emptied before the branch because both outcomes start from an empty list: off leaves it so,
    // on refills it.
    managers->RemoveAll();
    if (on == 0) {
        root->RemoveValue("Authorize");
        return;
    }
    root->SetValue("Authorize", HValue(1));
    for (int32_t i = 0; i < userIDs.GetCount(); ++i) AddIDOnce(managers, userIDs.GetAt(i));
    ForEachFolder([&](HObject* folder) {
        HVector* folderManagers = FolderManagers(folder);
        // Membership is tested against the folder's old list, so the survivors are gathered before
        // that list is emptied. For userIDs {7, 3, 9} and a folder list {3, 5, 7} the folder ends
        // with {7, 3}: 5 is dropped, and 9 is not added although it is now a workflow manager.
        HDWordArray kept;
        for (int32_t i = 0; i < userIDs.GetCount(); ++i) {
            if (VectorHasID(folderManagers, userIDs.GetAt(i))) kept.Add(userIDs.GetAt(i));
        }
        folderManagers->RemoveAll();
        for (int32_t i = 0; i < kept.GetCount(); ++i) AddIDOnce(folderManagers, kept.GetAt(i));
    });
}

void FillFolderManagers() {
    RequireManagementRights();
    FillFolderManagersUnchecked();
}

void ConvertWorkFlowManagers() { FillFolderManagersUnchecked(); }

void RegisterWorkFlowDataSystemServices() {
    HDataSystemContext::Instance().Hooks().convertWorkFlowManagers = ConvertWorkFlowManagers;
}

namespace {

// Start-up registration: the data upgrade of every program that links the
// modules finds the workflow conversion.
const bool kWorkFlowServicesRegistered = (RegisterWorkFlowDataSystemServices(), true);

}  // namespace

// The folder IDs describe the complete new state, not an addition: the user is taken out of every
// folder not named. IDs that match no folder are ignored, and an empty array with isManager set
// leaves the user in no folder list.
void SetUserManagement(uint32_t userID, int32_t isManager, const HDWordArray& folderIDs) {
    RequireManagementRights();
    HObject* root = GetWorkFlowRoot();
    HVector* managers = AsVector(GetWorkFlowManagers());
    if (isManager != 0) {
        // With the restriction off the root list is left as it is, while the folder lists below
        // are still updated.
        if (RestrictionOn(root)) AddIDOnce(managers, userID);
        ForEachFolder([&](HObject* folder) {
            HVector* folderManagers = FolderManagers(folder);
            if (ArrayHas(folderIDs, folder->GetOID())) {
                AddIDOnce(folderManagers, userID);
            } else {
                RemoveID(folderManagers, userID);
            }
        });
        return;
    }
    // Removal does not depend on the restriction, so no old entry can take effect when it is
    // turned on again.
    RemoveID(managers, userID);
    ForEachFolder([&](HObject* folder) { RemoveID(FolderManagers(folder), userID); });
}

int32_t IsWorkFlowManager() {
    HObject* root = GetWorkFlowRoot();
    // Comes before the login test, so with the restriction off even a caller without login gets 1.
    if (!RestrictionOn(root)) return 1;
    const uint32_t user = LoginUserID();
    if (user == 0) return 0;
    return VectorHasID(AsVector(root->GetObject("Managers")), user) ? 1 : 0;
}

int32_t IsFolderManager(uint32_t folderID) {
    // The folder is looked up before the login is examined, so an unknown ID raises an error
    // rather than answering 0.
    HObject* folder = GetChildByOID(GetWorkFlowFolders(), folderID, HTYPE_TARGET);
    const uint32_t user = LoginUserID();
    if (user == 0) return 0;
    return VectorHasID(AsVector(folder->GetObject("Managers")), user) ? 1 : 0;
}

int32_t CanManageForm(uint32_t formID) {
    HObject* form = GetChildByOID(GetWorkFlowForms(), formID, HTYPE_TARGET);
    HObject* folder = AsTarget(form)->GetRelation("Folder");
    // A form outside any folder has no manager list to ask, so anyone may manage it.
    if (folder == nullptr) return 1;
    return IsFolderManager(folder->GetOID());
}

int32_t CanManageWorkObject(HObject* work) {
    HTarget* target = AsTarget(work);
    if (target == nullptr) throw HServerException(501);
    HObject* form = target->GetRelation("Form");
    if (form == nullptr) return 1;
    return CanManageForm(form->GetOID());
}

int32_t CanManageWork(uint32_t workID) { return CanManageWorkObject(GetWorkByOID(workID)); }

void RequireReadableWork(HObject* work) {
    if (!IsWebRequest()) return;
    if (!IsWorkReadableBy(work, LoginUserID())) throw HServerException(501);
}

int32_t GetWorkPagePositions(int32_t position, int32_t rows, int32_t* previous, int32_t* next) {
    RequireLoginUserID();
    if (IsWorkFlowManager() == 0) throw HWorkFlowException(kWorkFlowNotAllowed);
    int32_t prev = -1;
    int32_t following = -1;
    // Set before the early returns, so the caller finds -1 in both on each of them.
    if (previous != nullptr) *previous = -1;
    if (next != nullptr) *next = -1;
    if (rows <= 0) return 1;
    HObject* collection = FindWorkCollection();
    int64_t count = 0;
    if (collection != nullptr) {
        auto* map = dynamic_cast<HBTreeMap<HDWordItem>*>(collection);
        if (map == nullptr) return 0;
        // Added in 64 bits because position plus rows can exceed the 32-bit range.
        const int64_t limit = static_cast<int64_t>(position) + rows;
        // Passed nodes may leave memory too while the walk goes on; what a
        // row set pinned stays.
        const int32_t canDeactivate = map->GetCanDeactivate();
        // The former setting is put back on both the normal and the exception path, as the map is
        // shared with other code.
        map->SetCanDeactivate(1);
        try {
            // A request in memory nowhere is read from its stored record and
            // never made, so the walk keeps no request in memory; one that
            // is loaded (changed, perhaps) is asked as it is. A leaf of the
            // map in memory nowhere is read so too (the walk changes nothing).
            HDatabase* database = map->GetDatabase();
            // Requests are keyed by their object IDs, so their rows come in
            // ID order and the store may read them a window at a time.
            HSequentialLoads loads(database);
            HStoredRecord record;
            WalkMap(
                map, true, g_storedStatusReads && g_storedLeafReads,
                [&](uint32_t oid, bool* go) {
                    // Returning false here passes the request to the second callback, which loads
                    // it. Both add to the same count, so each request must be counted by one of
                    // them only.
                    bool set = false;
                    if (!ReadStoredStatus(database, oid, record, &set)) return false;
                    if (set) ++count;
                    *go = count <= limit;
                    return true;
                },
                [&](HPersist* work) {
                    // The walk stops one request past the limit. That is enough to know whether a
                    // next page exists: with position 20 and rows 10 it ends at 31, however many
                    // requests follow.
                    if (!work->GetValue("Status").IsEmpty()) ++count;
                    return count <= limit;
                });
        } catch (...) {
            map->SetCanDeactivate(canDeactivate);
            throw;
        }
        map->SetCanDeactivate(canDeactivate);
    }
    if (count == 0) return 1;
    const int64_t p = position;
    const int64_t r = rows;
    if (p < 1) {
        prev = -1;
    } else if (p < r) {
        prev = 0;
    } else {
        int64_t value = p - r;
        // A position far beyond the end is pulled back to the last full page. With 25 requests,
        // rows 10 and position 50, 40 is past the end, so the previous page starts at 15; with
        // only 5 requests it starts at 0. Position 20 simply gives 10.
        if (value >= count) value = count < r ? 0 : count - r;
        prev = static_cast<int32_t>(value);
    }
    // The comparison is strict: with 30 requests, position 20 and rows 10 there is no next page,
    // with 31 it starts at 30.
    following = p + r < count ? static_cast<int32_t>(p + r) : -1;
    if (previous != nullptr) *previous = prev;
    if (next != nullptr) *next = following;
    return 1;
}

void SetWorkPagePositionsStoredReads(bool on) { g_storedStatusReads = on; }

void SetWorkPagePositionsStoredLeaves(bool on) { g_storedLeafReads = on; }
