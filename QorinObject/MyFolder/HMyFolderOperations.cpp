#include "QorinObject/MyFolder/HMyFolderOperations.h"

#include <unordered_set>
#include <vector>

#include "QorinObject/Cabinet/HFolder.h"
#include "QorinObject/Message/HMessageStore.h"
#include "QorinObject/MyFolder/HMyFolderElements.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "QorinObject/MyFolder/HMyFolderSubscriptions.h"
#include "QorinObject/MyFolder/HMyFolderTrash.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HDatabase.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "system/HDataSystemServices.h"

using namespace myfolder_names;

namespace {

constexpr int32_t kMemberKind = 1;
constexpr int32_t kListKind = 2;
constexpr int32_t kMapKind = 4;

int32_t Clock() {
    const auto& clock = MyFolderBudgetHooks().clock;
    return clock ? clock() : HGetCurrentTime();
}

void StampVersion(HObject* folder) {
    if (folder != nullptr) folder->SetTimeStamp("Version", GetGeneralSystem()->GetRequestTime());
}

// Links the folder below the parent ("Parent", replacing an earlier one).
void LinkBelow(HTarget* folder, HTarget* parent) {
    GetOrCreateRelation(parent, kFolders, kListKind, "Parent", "Relation");
    if (folder->SetRelation("Parent", parent, kFolders, kMemberKind) == 0) {
        throw HServerException(101);
    }
}

std::vector<uint32_t> SubfolderIDs(HObject* folder) {
    std::vector<uint32_t> ids;
    HTarget* target = AsTarget(folder);
    HCollection* list =
        target != nullptr ? AsCollection(target->GetRelationOfKind(kFolders, kListKind)) : nullptr;
    HIterator* walk = list != nullptr ? list->GetIterator() : nullptr;
    while (walk != nullptr && walk->HasNext()) {
        if (HObject* member = walk->GetNext()) ids.push_back(member->GetOID());
    }
    return ids;
}

// The folder itself or one below it has that ID (each folder walked once,
// so a looped tree ends).
bool IsInSubtree(uint32_t id, HObject* folder) {
    std::unordered_set<uint32_t> seen;
    std::vector<uint32_t> pending = {folder->GetOID()};
    while (!pending.empty()) {
        const uint32_t current = pending.back();
        pending.pop_back();
        if (current == id) return true;
        if (!seen.insert(current).second) continue;
        HTarget* loaded = FindMyFolder(current);
        for (uint32_t sub : SubfolderIDs(loaded)) pending.push_back(sub);
    }
    return false;
}

// Moves a folder from parent below newParent, both already checked, and
// stamps both parents.
void MoveBelow(HTarget* folder, HTarget* parent, HTarget* newParent) {
    LinkBelow(folder, newParent);
    StampVersion(parent);
    StampVersion(newParent);
}

// Relinks a user folder below another. 0 when the folder has no parent or
// the new parent lies in its own subtree, which would cut the subtree off
// Root.
int32_t Relink(HTarget* folder, uint32_t newParentID) {
    HTarget* parent = HFolder::ParentOf(folder);
    if (parent == nullptr) return 0;
    if (parent->GetOID() == newParentID) return 1;
    HTarget* newParent = GetMyFolderByID(newParentID);
    if (IsInSubtree(newParentID, folder)) return 0;
    MoveBelow(folder, parent, newParent);
    return 1;
}

void RequireName(const char* name) {
    if (name == nullptr || HMbsIsBlank(name)) throw HServerException(10204);
}

// The first member of the folder's "Elements", or 0.
uint32_t FirstElementID(uint32_t folderID) {
    HTarget* folder = GetMyFolderByID(folderID);
    HObject* relation = folder->GetRelationOfKind(kElements, kMapKind);
    auto* map = relation != nullptr ? static_cast<HMap*>(relation->QueryType(HTYPE_MAP)) : nullptr;
    if (map == nullptr) return 0;
    relation->SetValue("CanIterate", HValue(1));
    HIterator* walk = map->GetIterator();
    while (walk != nullptr && walk->HasNext()) {
        if (HObject* element = walk->GetNext()) return element->GetOID();
    }
    return 0;
}

// Removes one element of the folder (element: its look-up, null when the
// ID names no element of the map); false when it stays where it was.
bool RemoveOneElement(uint32_t folderID, HTarget* element, uint32_t elementID,
                      bool deleteOwnMessages) {
    if (element == nullptr) {
        // A member of the folder that is no element of the user's map (a
        // damaged store): unfiled, so that emptying can go on.
        HTarget* stray = GetTargetByID(GetMyFolderMap(), elementID);
        stray->RemoveRelation(kFolderLink);
        stray->RemoveRelation(kWhatsNewLink);
        stray->RemoveRelation(kDeletesLink);
        return FirstElementID(folderID) != elementID;
    }
    if (IsTrashFolder(folderID) || !IsTrashUsed()) {
        return DeleteMyFolderElement(GetMyFolderMap(), elementID, deleteOwnMessages) != 0;
    }
    return MoveElementToTrash(elementID) != 0;
}

}  // namespace

// --- The budget. ---------------------------------------------------------------

HMyFolderBudgetHooks& MyFolderBudgetHooks() {
    static HMyFolderBudgetHooks hooks;
    return hooks;
}

struct HMyFolderBudget::State {
    int32_t deadline = 0;
    int32_t counted = 0;
    bool message = false;
    bool pool = false;
};

namespace {
thread_local HMyFolderBudget::State* g_budget = nullptr;

void CommitAndClose(const char* name) {
    HDatabase* database = GetGeneralSystem()->GetDatabase(name);
    if (database == nullptr || !database->IsOpen()) return;
    // The close ends the transaction: its COMMIT is the batch's commit.
    if ((database->GetMode() >= HDatabase::kReadWrite && database->Commit(0) == 0) ||
        !database->Close()) {
        throw HServerException(403);
    }
}
}  // namespace

HMyFolderBudget::HMyFolderBudget() : m_state(g_budget), m_owner(g_budget == nullptr) {
    if (!m_owner) return;
    m_state = new State;
    m_state->deadline = Clock() + kMyFolderTimeBudget;
    g_budget = m_state;
}

HMyFolderBudget::~HMyFolderBudget() {
    if (!m_owner) return;
    g_budget = nullptr;
    delete m_state;
}

bool HMyFolderBudget::IsSpent() const { return Clock() >= m_state->deadline; }

void HMyFolderBudget::CountElement(bool message, int32_t dbid) {
    if (message && dbid != 0) m_state->pool = true;
    if (message && dbid == 0) m_state->message = true;
    if (++m_state->counted < kMyFolderElementsPerCommit) return;
    // Messages first: a personal copy committed without its message's state
    // would point at a message that still lists the user.
    if (m_state->pool) {
        ::CommitMessageDatabases();
        ::FinishMessageDatabasesCommit();
        ::CloseMessageDatabases(HValue(0));
    }
    if (m_state->message) {
        CommitMessageStore(1);
        CloseMessageStore(1);
    }
    CommitAndClose("Cabinet");
    CommitAndClose("Personal");
    *m_state = State{m_state->deadline, 0, false, false};
    if (MyFolderBudgetHooks().afterCommit) MyFolderBudgetHooks().afterCommit();
}

void RequireMyFolderDatabases() {
    // GetDatabase answers an entry for every known store, open or not: a
    // store is available when the system answers its root, which opens it
    // when it is not open yet. A file that is missing or does not open
    // (damaged) stops the removal before it touches anything; a busy file
    // keeps its own code (102), so that the request can be repeated.
    for (const char* name : {"Personal", "Message", "Cabinet"}) {
        HObject* root = nullptr;
        try {
            root = GetGeneralSystem()->GetObject(name);
        } catch (const HServerException& e) {
            if (e.GetCode() != 401) throw;
        }
        if (root == nullptr) throw HServerException(101);
    }
}

// --- Naming. --------------------------------------------------------------------

uint32_t ResolveMyFolderID(const HValue& value, bool throwOnUnknown) {
    if (value.GetType() == HValue::TYPE_INT) {
        return value.GetInt() != 0 ? static_cast<uint32_t>(value.GetInt()) : GetInboxFolder()->GetOID();
    }
    const char* text = value.IsEmpty() ? "" : value.GetText();
    if (text == nullptr || *text == '\0' || HStrCmpNoCase(text, kInbox) == 0) {
        return GetInboxFolder()->GetOID();
    }
    for (const char* name : {kSent, kUnsent, kTrash, kRoot}) {
        if (HStrCmpNoCase(text, name) == 0) return GetSystemFolder(name)->GetOID();
    }
    if (throwOnUnknown) throw HServerException(501);
    return 0;
}

void SetMyFolderNameAndMemo(HObject* folder, const char* name, const char* memo) {
    if (folder == nullptr) throw HServerException(501);
    // Refused before anything is stored: a batch commit later in the same
    // run would otherwise write the blank name.
    RequireName(name);
    folder->SetString("Name", name);
    folder->SetString("Memo", memo != nullptr ? memo : "");
}

// --- Create, change, move, delete. ------------------------------------------------

uint32_t CreateMyFolder(const char* name, const char* memo, uint32_t parentID) {
    RequireName(name);
    HTarget* root = GetRootFolder();
    HTarget* parent = parentID == 0 ? root : GetMyFolderByID(parentID);
    HObject* list = GetMyFolderList();
    HObject* made = NewObjectOfClass(kMyFolderClass, list);
    HCollection* folders = AsCollection(list);
    if (folders == nullptr || folders->Add(made) == 0) throw HServerException(502);
    HTarget* folder = AsTarget(made);
    SetMyFolderNameAndMemo(folder, name, memo);
    LinkBelow(folder, parent);
    SetFolderSubscribed(folder, true, false);
    StampVersion(folder);
    StampVersion(parent);
    return folder->GetOID();
}

int32_t ModifyMyFolder(uint32_t folderID, const char* name, const char* memo,
                       uint32_t newParentID) {
    HTarget* folder = GetMyFolderByID(folderID);
    if (IsUnnamedFolder(folder)) {
        StampVersion(folder);
        folder->SetString("Memo", memo != nullptr ? memo : "");
        return 1;
    }
    RequireName(name);
    HTarget* parent = HFolder::ParentOf(folder);
    HTarget* newParent = nullptr;
    if (newParentID != 0 && parent != nullptr && parent->GetOID() != newParentID) {
        newParent = GetMyFolderByID(newParentID);  // 501 before anything changes
        if (IsInSubtree(newParentID, folder)) return 0;
    }
    StampVersion(folder);
    SetMyFolderNameAndMemo(folder, name, memo);
    if (newParentID == 0) return 1;
    if (parent == nullptr) return 0;
    if (newParent != nullptr) MoveBelow(folder, parent, newParent);
    return 1;
}

int32_t MoveMyFolder(uint32_t folderID, uint32_t newParentID) {
    HTarget* folder = GetMyFolderByID(folderID);
    if (IsUnnamedFolder(folder)) return 0;
    if (newParentID == 0) return 1;
    return Relink(folder, newParentID);
}

int32_t DeleteMyFolder(uint32_t folderID) {
    HTarget* folder = GetMyFolderByID(folderID);
    if (IsUnnamedFolder(folder)) return 0;
    HCollection* subfolders = AsCollection(folder->GetRelationOfKind(kFolders, kListKind));
    if (subfolders != nullptr && subfolders->GetCount() > 0) return 0;
    if (FirstElementID(folderID) != 0) return 0;
    StampVersion(HFolder::ParentOf(folder));
    return AsCollection(GetMyFolderList())->RemoveByOID(folderID);
}

// --- Emptying. --------------------------------------------------------------------

int32_t EmptyMyFolder(uint32_t folderID, bool deleteOwnMessages, bool withSubfolders,
                      bool subfoldersEmptyOnly, int32_t* stopFlag) {
    HMyFolderBudget budget;
    if (withSubfolders) {
        for (uint32_t child : SubfolderIDs(GetMyFolderByID(folderID))) {
            const int32_t result =
                subfoldersEmptyOnly
                    ? EmptyMyFolder(child, deleteOwnMessages, true, true, stopFlag)
                    : DeleteMyFolderTree(child, deleteOwnMessages, stopFlag);
            if (result == 0) return 0;
            if (stopFlag != nullptr && *stopFlag != 0) return 1;
        }
    }
    RequireMyFolderDatabases();
    for (;;) {
        const uint32_t elementID = FirstElementID(folderID);
        if (elementID == 0) return 1;
        if (stopFlag != nullptr && budget.IsSpent()) {
            *stopFlag = 1;
            return 1;
        }
        HTarget* element = FindMyFolderElement(elementID);
        const bool message = IsMessageElement(element);
        const int32_t dbid = message ? element->GetValue("DBID").GetInt() : 0;
        if (!RemoveOneElement(folderID, element, elementID, deleteOwnMessages)) return 0;
        budget.CountElement(message, dbid);
    }
}

int32_t DeleteMyFolderTree(uint32_t folderID, bool deleteOwnMessages, int32_t* stopFlag) {
    if (folderID == 0 || IsUnnamedFolder(GetMyFolderByID(folderID))) return 0;
    HMyFolderBudget budget;
    if (EmptyMyFolder(folderID, deleteOwnMessages, true, false, stopFlag) == 0) return 0;
    if (stopFlag != nullptr && *stopFlag != 0) return 1;
    return DeleteMyFolder(folderID);
}
