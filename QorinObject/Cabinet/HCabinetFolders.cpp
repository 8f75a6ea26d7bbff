/*
 * Creates, renames, moves, removes and repairs the folders of the cabinet tree, and keeps their
 * access record, total size and log. A folder belongs to the cabinet's flat folder collection,
 * while the tree is made of two links, "Parent" upwards and "Folders" downwards, which LinkBelow
 * sets. Functions that change a folder look it up by ID, test rights, write values or links, and
 * in several cases add a log entry. Because stored links may form loops, the tree walks remember
 * the IDs they have visited.
 */
#include "QorinObject/Cabinet/HCabinetFolders.h"

#include <cstdint>
#include <cstring>
#include <typeinfo>
#include <unordered_set>
#include <vector>

#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Cabinet/HCabinetInt.h"
#include "QorinObject/Cabinet/HSharedFolder.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HTarget.h"
#include "server/HFieldParsers.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "system/HRecordStamps.h"

namespace {

// Kind numbers handed to the relation calls: 1 goes with the single "Parent" link, 2 with the
// "Folders" list and 4 with the cabinet's "Groups" map.
constexpr int32_t kMemberKind = 1;
constexpr int32_t kListKind = 2;
constexpr int32_t kMapKind = 4;

// Process-wide switch read by AddFolderTotalSizeIn. When off, a hidden root the caller has already
// read is ignored and the look-up starts from the cabinet again.
bool g_hiddenRootReused = true;

// A missing relation or an object that is no collection counts as 0, so a folder that never had a
// list is treated as empty.
int32_t CountOf(HObject* container) {
    HCollection* collection = AsCollection(container);
    return collection != nullptr ? collection->GetCount() : 0;
}

HTarget* ParentOf(HObject* folder) {
    HTarget* target = AsTarget(folder);
    return target != nullptr ? AsTarget(target->GetRelationOfKind("Parent", kMemberKind)) : nullptr;
}

// The folder's subfolders, loaded, in list order.
std::vector<HTarget*> SubfoldersOf(HObject* folder) {
    // The members are copied into a vector, so callers such as RelinkLoops may change "Folders"
    // lists while they loop over the result.
    std::vector<HTarget*> members;
    HTarget* target = AsTarget(folder);
    HCollection* list =
        target != nullptr ? AsCollection(target->GetRelationOfKind("Folders", kListKind)) : nullptr;
    if (list == nullptr) return members;
    HIterator* it = list->GetIterator();
    while (it != nullptr && it->HasNext()) {
        if (HTarget* member = AsTarget(it->GetNext())) members.push_back(member);
    }
    return members;
}

// Links the folder below the parent ("Parent", replacing an earlier one).
void LinkBelow(HTarget* folder, HTarget* parent) {
    // The parent's "Folders" list has to exist first, because SetRelation names it as the other
    // side of the "Parent" link. A result of 0 from SetRelation becomes HServerException 101.
    GetOrCreateRelation(parent, "Folders", kListKind, "Parent", "Relation");
    if (folder->SetRelation("Parent", parent, "Folders", kMemberKind) == 0) {
        throw HServerException(101);
    }
}

// Gives 0 for a folder without a parent, so compare with an ID only where 0 cannot be mistaken for
// a match.
uint32_t ParentID(HObject* folder) {
    HTarget* parent = ParentOf(folder);
    return parent != nullptr ? parent->GetOID() : 0;
}

// Null becomes empty text, so a value set through this helper is overwritten even when the caller
// passes nothing.
HValue Text(const char* text) { return HValue(text != nullptr ? text : ""); }

HValue RequestTime() {
    HValue time;
    time.SetTimeStamp(GetGeneralSystem()->GetRequestTime());
    return time;
}

// Steps 2 and 5 of a change of parent: the move itself.
int32_t MoveBelow(HTarget* folder, uint32_t newParentID, bool internal) {
    // A folder without a parent, such as the root, cannot be moved and gives 0. Naming the present
    // parent gives 1 before any rights on it are tested.
    HTarget* parent = ParentOf(folder);
    if (parent == nullptr) return 0;
    HTarget* newParent = GetCabinetFolder(newParentID);
    if (newParent->GetOID() == parent->GetOID()) return 1;
    // Moving a folder below itself or one of its descendants would close a loop. With 5 above 9,
    // moving 5 below 9 finds 9 in the subtree of 5 and gives 0 with the links untouched.
    if (IsFolderInSubtree(newParent->GetOID(), folder)) return 0;
    CheckFolderNotDenyFull(newParent);
    RefuseHiddenForPages(newParent, internal);
    LinkBelow(folder, newParent);
    return 1;
}

bool IsUser(uint32_t userID) {
    HCollection* users = AsCollection(GetGeneralSystem()->GetObject("Users"));
    return users != nullptr && users->ContainsOID(userID) != 0;
}

// Relinks below target every folder of the subtree of `top` that is its own
// parent, and every subfolder whose ID is `closing` (the walk came back to
// top's parent). Each folder is walked once.
void RelinkLoops(HTarget* top, uint32_t closing, HTarget* target) {
    // Example: 5 has parent 9 and 9 has parent 5. Called with top 5 and closing 9, the walk meets
    // 9 among the subfolders of 5 and links it below target, which opens the ring and leaves 5
    // below 9.
    std::unordered_set<uint32_t> seen;
    std::vector<HTarget*> pending = {top};
    while (!pending.empty()) {
        HTarget* folder = pending.back();
        pending.pop_back();
        if (!seen.insert(folder->GetOID()).second) continue;
        // A folder that is its own parent is cut loose here. The target is left out, since linking
        // it below itself would make the very loop being removed.
        if (ParentID(folder) == folder->GetOID() && folder->GetOID() != target->GetOID()) {
            LinkBelow(folder, target);
        }
        for (HTarget* sub : SubfoldersOf(folder)) {
            // A relinked subfolder is not walked further from here; others are queued. The target
            // is queued even when its ID is the closing one, because it cannot be linked below
            // itself.
            if (sub->GetOID() == closing && sub->GetOID() != target->GetOID()) {
                LinkBelow(sub, target);
            } else {
                pending.push_back(sub);
            }
        }
    }
}

// "TotalSize" becomes the old value plus delta, clamped to the stored
// field's 32 bits and never below 0.
void WriteFolderTotalSize(HObject* folder, int32_t delta) {
    // A shared folder answers "TotalSize" as stored: its own and its base's
    // computed names differ from it, so their tests are skipped.
    const HValue& stored = typeid(*folder) == typeid(HSharedFolder)
                               ? AsTarget(folder)->HTarget::GetValue("TotalSize")
                               : folder->GetValue("TotalSize");
    // The sum is made in 64 bits so that it cannot overflow before it is clamped. A stored 100
    // with delta -150 gives -50 and is written as 0; 2147483000 with delta 1000 is written as
    // 2147483647.
    const int64_t sum = static_cast<int64_t>(stored.GetInt()) + delta;
    const int32_t total = sum < 0 ? 0 : sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
    folder->SetInt("TotalSize", total);
}

// The login user's "Personal" folder (ID personalID, 0 for none) stamps the
// user's personal cabinet object when its size changes.
void StampIfPersonalFolder(HObject* folder, uint32_t personalID) {
    if (personalID != 0 && personalID == folder->GetOID()) {
        GetPersonalCabinet()->SetValue("FTime", RequestTime());
    }
}

}  // namespace

// A null folder passes. "DenyFull" is read through GetValue on the folder, and a value other than
// 0 throws 10103.
void CheckFolderNotDenyFull(HObject* folder) {
    if (folder != nullptr && folder->GetValue("DenyFull").GetInt() != 0) {
        throw HServerException(10103);
    }
}

// The blank test reads the name back after both values are written. A caller that must refuse a
// blank name before making anything has to test it first, as CreateCabinetFolder does.
void SetFolderNameAndMemo(HObject* folder, const char* name, const char* memo) {
    folder->SetValue("Name", Text(name));
    folder->SetValue("Memo", Text(memo));
    CheckNotBlank(HString(folder->GetValue("Name").GetText()));
}

uint32_t CreateCabinetFolder(const char* name, const char* memo, uint32_t parentID,
                             bool skipAccessCheck) {
    // Every check before anything is made: a refused request leaves no
    // folder behind.
    HTarget* parent = parentID != 0 ? GetCabinetFolder(parentID) : GetCabinetRoot();
    // The skip flag drops both the rights test and the hidden-folder test; the name is tested in
    // either case.
    if (!skipAccessCheck) {
        CheckFolderNotDenyFull(parent);
        RefuseHiddenForPages(parent, false);
    }
    CheckNotBlank(HString(name != nullptr ? name : ""));

    HObject* folders = GetCabinetFolders();
    // Both a failed creation and a failed Add end in 502. The folder joins the flat collection
    // before it gets its name and its place in the tree.
    auto* folder = dynamic_cast<HSharedFolder*>(NewObjectOfClass("SharedFolder", folders));
    if (folder == nullptr || AsCollection(folders)->Add(folder) == 0) {
        throw HServerException(502);
    }
    SetFolderNameAndMemo(folder, name, memo);
    LinkBelow(folder, parent);

    // Folders directly below the root start without subscriptions.
    if (parentID != 0 && parentID != GetCabinetRoot()->GetOID()) {
        HObject* inherited = parent->GetObject("Subscribes");
        auto* from = inherited != nullptr
                         ? static_cast<HVector*>(inherited->QueryType(HTYPE_VECTOR))
                         : nullptr;
        if (from != nullptr && from->GetCount() > 0) {
            std::vector<HValue> ids;
            for (int32_t i = 0; i < from->GetCount(); ++i) ids.push_back(from->GetAt(i));
            HObject* list = GetOrCreateChild(folder, "Subscribes", HTYPE_VECTOR, "Items");
            auto* to = static_cast<HVector*>(list->QueryType(HTYPE_VECTOR));
            for (const HValue& id : ids) {
                // IDs that are no longer in "Users" are dropped: with parent entries 3, 7 and 9
                // and user 7 gone, the new folder gets 3 and 9.
                if (IsUser(id.GetDWord())) to->Add(id);
            }
        }
    }
    AddFolderLog(folder, "Create", nullptr);
    return folder->GetOID();
}

int32_t ModifyCabinetFolder(uint32_t folderID, const char* name, const char* memo,
                            uint32_t newParentID, bool internal) {
    // Refuses ID 0 and any folder whose name is empty, giving 0 before anything is changed.
    if (IsUnnamedCabinetFolder(folderID)) return 0;
    HTarget* folder = GetCabinetFolder(folderID);
    HTarget* parent = ParentOf(folder);
    // MoveBelow makes the same subtree test, but only after the name and memo are written. Testing
    // here as well means a move into the folder's own subtree gives 0 with the old name kept.
    if (newParentID != 0 && parent != nullptr) {
        HTarget* newParent = GetCabinetFolder(newParentID);
        if (newParent->GetOID() != parent->GetOID() &&
            IsFolderInSubtree(newParent->GetOID(), folder)) {
            return 0;
        }
    }
    CheckFolderNotDenyFull(folder);
    RefuseHiddenForPages(folder, internal);
    // The old name must be taken before the write below. It decides whether a "Rename" entry is
    // due, so an edit of the memo alone logs none.
    const HString before(folder->GetValue("Name").GetText());
    SetFolderNameAndMemo(folder, name, memo);
    if (std::strcmp(before.GetText(), name != nullptr ? name : "") != 0) {
        AddFolderLog(folder, "Rename", nullptr);
    }
    if (newParentID == 0) return 1;
    return MoveBelow(folder, newParentID, internal);
}

int32_t RenameCabinetFolder(uint32_t folderID, const char* name) {
    if (IsUnnamedCabinetFolder(folderID)) return 0;
    HTarget* folder = GetCabinetFolder(folderID);
    CheckFolderNotDenyFull(folder);
    // The empty memo replaces the stored one, so renaming this way also clears "Memo". Unlike
    // ModifyCabinetFolder, an entry is logged even when the name stays the same.
    SetFolderNameAndMemo(folder, name, "");
    AddFolderLog(folder, "Rename", nullptr);
    return 1;
}

int32_t SetCabinetFolderMemo(uint32_t folderID, const char* memo) {
    HTarget* folder = GetCabinetFolder(folderID);
    CheckFolderNotDenyFull(folder);
    folder->SetValue("Memo", Text(memo));
    return 1;
}

int32_t MoveCabinetFolder(uint32_t folderID, uint32_t newParentID, bool internal) {
    HTarget* folder = GetCabinetFolder(folderID);
    // The moved folder takes the rights of its new top-level folder: moving
    // it needs full rights on it, not only on where it goes.
    CheckFolderNotDenyFull(folder);
    RefuseHiddenForPages(folder, internal);
    // New parent 0 means no move and gives 1, though the rights on the folder have been tested by
    // then.
    if (newParentID == 0) return 1;
    return MoveBelow(folder, newParentID, internal);
}

bool RemoveCabinetFolder(uint32_t folderID) {
    // The root is never a member that can be removed.
    if (folderID == 0) return false;
    HTarget* folder = GetCabinetFolder(folderID);
    CheckFolderNotDenyFull(folder);
    // Only an empty folder is removed; subfolders or files give false. The rights test comes
    // earlier, so a denied user gets the exception whether or not the folder is empty.
    if (CountOf(folder->GetRelationOfKind("Folders", kListKind)) > 0) return false;
    if (CountOf(folder->GetRelation("Files")) > 0) return false;
    HCollection* folders = AsCollection(GetCabinetFolders());
    return folders != nullptr && folders->RemoveByOID(folder->GetOID()) != 0;
}

int32_t SetCabinetFolderAccess(uint32_t folderID, HProperties* args, bool internal) {
    HTarget* folder = GetCabinetFolder(folderID);
    RefuseHiddenForPages(folder, internal);
    // Changing who may use a folder is itself full use of it; a module
    // giving its own hidden folder its rights answers for them itself (the
    // hidden root grants nobody anything).
    if (!(internal && IsHiddenFolder(folder))) CheckFolderNotDenyFull(folder);
    SetAccessFromArgs(folder, "Access", args);
    return 1;
}

bool IsGroupFolderShown(uint32_t groupID) {
    if (groupID == 0) return false;
    HGeneralSystem* system = GetGeneralSystem();
    HCollection* groups = AsCollection(system->GetObject("Groups"));
    // A group still in "Groups" is shown even if its folder is empty. A group found only in
    // "DeleteGroups" needs a folder that still holds files or subfolders; an ID in neither is not
    // shown.
    if (groups != nullptr && groups->ContainsOID(groupID) != 0) return true;
    HObject* config = system->GetObject("Config");
    HCollection* deleted =
        config != nullptr ? AsCollection(config->GetObject("DeleteGroups")) : nullptr;
    if (deleted == nullptr || deleted->ContainsOID(groupID) == 0) return false;
    HObject* relation = GetCabinet()->GetRelationOfKind("Groups", kMapKind);
    auto* map = relation != nullptr ? static_cast<HMap*>(relation->QueryType(HTYPE_MAP)) : nullptr;
    HTarget* folder = map != nullptr ? AsTarget(map->Lookup(HValue(static_cast<int32_t>(groupID))))
                                     : nullptr;
    if (folder == nullptr) return false;
    return CountOf(folder->GetRelation("Files")) > 0 ||
           CountOf(folder->GetRelationOfKind("Folders", kListKind)) > 0;
}

bool IsUnnamedCabinetFolder(uint32_t folderID) {
    if (folderID == 0) return true;
    HTarget* folder = GetCabinetFolder(folderID);
    const char* shown = folder->GetValue("Name").GetText();
    return shown == nullptr || *shown == '\0';
}

void AddFolderTotalSize(HObject* folder, int32_t delta) {
    AddFolderTotalSizeIn(nullptr, folder, delta);
}

void SetCabinetHiddenRootReusedForTesting(bool on) { g_hiddenRootReused = on; }

void AddFolderTotalSizeIn(HTarget* cabinet, HObject* folder, int32_t delta,
                          const HHiddenRootRead* read, uint32_t* personalID) {
    // The size is written even without a login user. In that case the function returns before
    // setting *personalID, so the caller must give it a starting value.
    WriteFolderTotalSize(folder, delta);
    HTarget* user = GetGeneralSystem()->GetLoginUser();
    if (user == nullptr) return;
    HTarget* personal =
        read != nullptr && read->known && g_hiddenRootReused
            ? CabinetHiddenFolderUnder(read->root, "Personal", user->GetOID())
            : CabinetHiddenFolderIn(cabinet != nullptr ? cabinet : GetCabinet(), "Personal",
                                    user->GetOID());
    const uint32_t found = personal != nullptr ? personal->GetOID() : 0;
    if (personalID != nullptr) *personalID = found;
    StampIfPersonalFolder(folder, found);
}

// Skips the look-up of the "Personal" folder. personalID has to be the one AddFolderTotalSizeIn
// handed back for the same login user; 0 means none, and then no stamp is made.
void AddFolderTotalSizeKnowing(HObject* folder, int32_t delta, uint32_t personalID) {
    WriteFolderTotalSize(folder, delta);
    if (GetGeneralSystem()->GetLoginUser() == nullptr) return;
    StampIfPersonalFolder(folder, personalID);
}

HObject* AddFolderLog(HObject* folder, const char* command, const char* data) {
    HObject* logs = GetOrCreateChild(folder, "Logs", HTYPE_COLLECTION, "List");
    HObject* entry = NewObjectOfClass("Object", logs);
    if (AsCollection(logs)->Add(entry) == 0) throw HServerException(502);
    entry->SetValue("TimeStamp", RequestTime());
    // Without a login user the entry has no "UID" and no "Name". "Name" is the user's name; the
    // folder's goes into "FolderName" as it stands now, so a rename has to be stored before it is
    // logged.
    if (HTarget* user = GetGeneralSystem()->GetLoginUser()) {
        entry->SetValue("UID", HValue(static_cast<int32_t>(user->GetOID())));
        entry->SetValue("Name", user->GetValue("Name"));
    }
    entry->SetValue("FolderName", folder->GetValue("Name"));
    entry->SetValue("Command", Text(command));
    // Null leaves "Data" out of the entry, while an empty string is stored as an empty value.
    if (data != nullptr) entry->SetValue("Data", Text(data));
    return entry;
}

HObject* AddFolderFileLog(HObject* folder, HObject* file, const char* command, const char* data) {
    HObject* entry = AddFolderLog(folder, command, data);
    entry->SetValue("Subject", file->GetValue("Subject"));
    entry->SetValue("FileName", file->GetValue("FileName"));
    // AddFolderLog has set "FolderName"; a file entry carries the file's "Subject" and "FileName"
    // in its place.
    entry->RemoveValue("FolderName");
    return entry;
}

bool IsFolderInSubtree(uint32_t folderID, HObject* folder) {
    HTarget* start = AsTarget(folder);
    if (start == nullptr) return false;
    std::unordered_set<uint32_t> seen;
    std::vector<HTarget*> pending = {start};
    while (!pending.empty()) {
        HTarget* current = pending.back();
        pending.pop_back();
        // The ID is compared before the visited test, so a folder counts as part of its own
        // subtree. MoveBelow relies on this to refuse a folder as its own new parent.
        if (current->GetOID() == folderID) return true;
        // Without this test the walk would never end on looped links. The explicit stack also
        // keeps deep trees from using up the call stack.
        if (!seen.insert(current->GetOID()).second) continue;
        for (HTarget* sub : SubfoldersOf(current)) pending.push_back(sub);
    }
    return false;
}

bool HasAncestorLoop(HObject* folder) {
    HTarget* current = AsTarget(folder);
    std::unordered_set<uint32_t> seen;
    // Climbs "Parent" links until they end or an ID comes up twice. A folder that merely hangs
    // below a loop gives true as well: 7 below 5, with 5 and 9 each other's parent, visits 7, 5, 9
    // and meets 5 again.
    while (current != nullptr) {
        if (!seen.insert(current->GetOID()).second) return true;
        HTarget* parent = ParentOf(current);
        if (parent != nullptr && parent->GetOID() == current->GetOID()) return true;
        current = parent;
    }
    return false;
}

bool HasFolderCycle() {
    HCollection* folders = AsCollection(GetCabinetFolders());
    HIterator* it = folders->GetIterator();
    std::vector<HTarget*> all;
    while (it != nullptr && it->HasNext()) {
        if (HTarget* folder = AsTarget(it->GetNext())) all.push_back(folder);
    }
    for (HTarget* folder : all) {
        // Hidden folders are not used as starting points, here or in RepairCabinetFolderTree.
        if (IsHiddenFolder(folder)) continue;
        if (ParentID(folder) == folder->GetOID()) return true;
        for (HTarget* sub : SubfoldersOf(folder)) {
            // The search starts at the subfolder, since starting at the folder itself would always
            // match. If 5 lists 9 and 9 lists 5, the search from 9 finds 5 and reports a cycle.
            if (IsFolderInSubtree(folder->GetOID(), sub)) return true;
        }
    }
    return false;
}

int32_t RepairCabinetFolderTree(uint32_t targetID) {
    // Administrator rights and full rights on the target are both tested before any link is
    // changed.
    RequireCabinetAdministrator(10104);
    HTarget* target = GetCabinetFolder(targetID);
    CheckFolderNotDenyFull(target);
    HCollection* folders = AsCollection(GetCabinetFolders());
    std::vector<HTarget*> all;
    HIterator* it = folders->GetIterator();
    while (it != nullptr && it->HasNext()) {
        if (HTarget* folder = AsTarget(it->GetNext())) all.push_back(folder);
    }
    for (HTarget* folder : all) {
        if (IsHiddenFolder(folder)) continue;
        // The parent is read at each folder's turn, so links mended earlier in the loop are taken
        // into account. A folder without a parent uses its own ID, so a descendant that lists it
        // again has it linked below the target.
        const uint32_t parent = ParentOf(folder) != nullptr ? ParentID(folder) : folder->GetOID();
        RelinkLoops(folder, parent, target);
    }
    return 1;
}

bool IsHiddenFolder(HObject* folder) { return folder->GetValue("IsHidden").GetInt() != 0; }

void RefuseHiddenForPages(HObject* folder, bool internal) {
    // Module callers pass `internal` and are let through; for the others a hidden folder gives the
    // same 10103 as denied full rights.
    if (!internal && IsHiddenFolder(folder)) throw HServerException(10103);
}
