/*
 * Implements the stored request, the collection of requests and its paged view, along with the
 * name tables for item and step kinds. Reading "Readable" on a request runs IsWorkReadableBy for
 * the login user, which goes from the requester through the route to the workflow-wide settings.
 * The view's Fetch lets the base class page and is called back through MatchesSearch in a search
 * or AcceptsItem outside one; both lead to PassesFilter. The manager check is remembered in
 * m_isManager for the length of one Fetch.
 */
#include "QorinObject/WorkFlow/HWorkFlowWork.h"

#include "QorinObject/WorkFlow/HWorkFlowCurrentTypes.h"
#include "QorinObject/WorkFlow/HWorkFlowPaths.h"
#include "QorinObject/WorkFlow/internal/HWorkFlowSupport.h"
#include "VESKTools/HServerException.h"
#include "odb/HObjectRegister.h"
#include "odb/HTimeStampMap.h"

using namespace workflow_detail;

// The registered names equal those answered by the two GetClassName methods, so a change to one
// needs the same change to the other.
static HObjectRegister<HWorkFlowWork> s_registerWork("WorkFlowWork");
static HObjectRegister<HWorkFlowCollection> s_registerCollection("WorkFlowCollection");

// These arrays are visible to other files because the header declares them extern; a const array
// defined without that would stay local here.
const char kWorkSend[] = "WorkSend";
const char kWorkDecision[] = "WorkDecision";
const char kWorkApprove[] = "WorkApprove";
const char kWorkReject[] = "WorkReject";
const char kWorkCancel[] = "WorkCancel";

namespace {

// The position is the kind number, as in the enum: "Number" stands at index 7 and kItemNumber is
// 7. A new kind must be added to both in the same place, and the bounds checks that use the last
// kind must follow.
const char* const kItemKindNames[] = {"String", "Text",   "Date",   "Boolean",    "Radio",
                                      "Select", "File",   "Number", "Calculation"};
const char* const kStepKindNames[] = {"Serial", "Parallel", "Group", "Enq", "Confirm"};

// An empty "UID" is ruled out first, so a record without a user is not mistaken for user 0.
bool HasUser(HObject* object, uint32_t userID) {
    const HValue& uid = object->GetValue("UID");
    return !uid.IsEmpty() && uid.GetDWord() == userID;
}

// A callback that returns false ends its walk. The outer one repeats the test, since ending the
// member walk alone would go on to the next step and overwrite found.
bool IsRouteMember(HObject* work, uint32_t userID) {
    bool found = false;
    WalkCollection(AsCollection(work->GetObject("Titles")), [&](HObject* step) {
        WalkCollection(AsCollection(step->GetObject("Members")), [&](HObject* member) {
            found = HasUser(member, userID);
            return !found;
        });
        return !found;
    });
    return found;
}

bool IsReplacedMember(HTarget* work, uint32_t userID) {
    auto* changes =
        dynamic_cast<HBTreeMap<HTimeStampItem>*>(work->GetRelationOfKind("ChangedMembers", 4));
    bool found = false;
    WalkMap(changes, false, [&](HPersist* entry) {
        found = HasUser(entry, userID);
        return !found;
    });
    return found;
}

}  // namespace

// Searches by name without regard to case, so "number" gives 7. Null and unknown names give -1,
// which GetItemKindName turns into null.
int32_t GetItemKind(const char* typeName) {
    if (typeName == nullptr) return kItemUnknown;
    for (int32_t kind = 0; kind <= kItemCalculation; ++kind) {
        if (HStrCmpNoCase(typeName, kItemKindNames[kind]) == 0) return kind;
    }
    return kItemUnknown;
}

const char* GetItemKindName(int32_t kind) {
    return kind >= 0 && kind <= kItemCalculation ? kItemKindNames[kind] : nullptr;
}

const char* GetStepKindName(int32_t kind) {
    return kind >= 0 && kind <= kStepConfirm ? kStepKindNames[kind] : nullptr;
}

// Asks about the user's own part in the request first; the workflow root is consulted only when
// that fails. A missing root therefore denies strangers but not the requester or a handler.
bool IsWorkReadableBy(HObject* work, uint32_t userID) {
    HTarget* target = AsTarget(work);
    if (target == nullptr || userID == 0) return false;
    if (HasUser(target, userID)) return true;
    if (IsRouteMember(target, userID)) return true;
    if (IsReplacedMember(target, userID)) return true;
    HObject* root = FindWorkFlowRoot();
    if (root == nullptr) return false;
    // This is the root's own setting, not the view's "Authorize" filter. With 0 any logged-in user
    // may read; otherwise the ID must be in "Managers".
    if (root->GetValue("Authorize").GetInt() == 0) return true;
    return VectorHasID(AsVector(root->GetObject("Managers")), userID);
}

// --- HWorkFlowWork ------------------------------------------------------------

HWorkFlowWork::HWorkFlowWork(HDatabase* database) : HTarget(database) {}

HWorkFlowWork::~HWorkFlowWork() = default;

const char* HWorkFlowWork::GetClassName() { return "WorkFlowWork"; }

const HValue& HWorkFlowWork::GetValue(const char* name) {
    if (Is(name, "Readable")) {
        return IsWorkReadableBy(this, LoginUserID()) ? HValue::True : HValue::Empty;
    }
    if (Is(name, "CurrentType")) {
        // The method returns a reference, so the code needs storage that outlives the call. It is
        // shared by all requests: copy the value before asking another one.
        static HValue scratch;
        scratch.SetInt(GetWorkFlowCurrentType(this, LoginUserID()));
        return scratch;
    }
    return HTarget::GetValue(name);
}

// --- HWorkFlowWorkCollection ------------------------------------------------

HWorkFlowWorkCollection::HWorkFlowWorkCollection(HBTreeMap<HDWordItem>* map)
    : HBTreeCollection<HDWordItem>(map) {}

HWorkFlowWorkCollection::~HWorkFlowWorkCollection() { DestroyBase(); }

const HValue& HWorkFlowWorkCollection::GetValue(const char* name) {
    if (Is(name, "Last")) return ComputeLast();
    // ComputeLast has to run first, because it brings m_lid up to date for the current page; its
    // own result is not needed here.
    if (Is(name, "LID")) {
        ComputeLast();
        return m_lid;
    }
    return HBTreeCollection<HDWordItem>::GetValue(name);
}

void HWorkFlowWorkCollection::SetValue(const char* name, const HValue& value) {
    if (Is(name, "Authorize")) {
        // Rows and paging values were worked out under the old filter, so they are dropped along
        // with the mark of a finished search. This happens even when the new value equals the old
        // one.
        m_filter = value.GetInt();
        EmptyRows();
        m_searchDone = 0;
        ClearPagingValues();
        return;
    }
    HBTreeCollection<HDWordItem>::SetValue(name, value);
}

// With the filter off everything passes, null included. With it on, IsWorkFlowManager is asked for
// the first request only: a Fetch that tests 200 requests asks once, and a non-manager is turned
// away without a check of each form.
bool HWorkFlowWorkCollection::PassesFilter(HObject* work) {
    if (m_filter == 0) return true;
    if (work == nullptr) return false;
    if (m_isManager < 0) m_isManager = IsWorkFlowManager();
    if (m_isManager == 0) return false;
    try {
        return CanManageWorkObject(work) != 0;
    } catch (const HServerException&) {
        // A request whose form or folder is gone cannot be managed.
        return false;
    }
}

// A request that passes stays loaded for the row to use. One that fails is released through
// DropLoaded, which is told whether this call loaded it, so a long collection does not pile up in
// memory.
bool HWorkFlowWorkCollection::PassesFilter(HDWordItem* item) {
    bool loadedHere = false;
    HPersist* work = LoadForSearch(item, &loadedHere);
    if (work == nullptr) return false;
    if (PassesFilter(static_cast<HObject*>(work))) return true;
    DropLoaded(item, loadedHere);
    return false;
}

// The filter comes before the search terms, so a request the user may not manage is not counted as
// a hit either.
int32_t HWorkFlowWorkCollection::MatchesSearch(HObject* object) {
    if (!PassesFilter(object)) return 0;
    return HBTreeCollection<HDWordItem>::MatchesSearch(object);
}

// The base view's paging; outside a search only the requests the filter
// passes count as rows (AcceptsItem).
void HWorkFlowWorkCollection::Fetch() {
    // Forgets the answer of the previous Fetch, as the login user or the managers may have changed
    // since. It must precede the base call, which tests the items.
    m_isManager = -1;
    HBTreeCollection<HDWordItem>::Fetch();
}

const HValue& HWorkFlowWorkCollection::ComputeLast() { return GetLastPageKey(); }

bool HWorkFlowWorkCollection::AcceptsItem(HDWordItem* item) {
    // Tests the filter before calling PassesFilter, since that would load each request even when
    // there is nothing to check.
    return m_filter == 0 || PassesFilter(item);
}

// --- HWorkFlowCollection ------------------------------------------------------

HWorkFlowCollection::HWorkFlowCollection(HDatabase* database)
    : HTreeSet(database), m_workRowSet(this) {}

HWorkFlowCollection::~HWorkFlowCollection() = default;

const char* HWorkFlowCollection::GetClassName() { return "WorkFlowCollection"; }

// The view is a member and lives exactly as long as the collection. Callers share its filter and
// page position and must not delete it.
HObject* HWorkFlowCollection::GetRowSet() { return &m_workRowSet; }
