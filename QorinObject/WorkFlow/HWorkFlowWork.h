#ifndef QORINOBJECT_WORKFLOW_HWORKFLOWWORK_H_
#define QORINOBJECT_WORKFLOW_HWORKFLOWWORK_H_

// The workflow's stored classes and fixed vocabularies.
//
// A request ("WorkFlowWork") is an HTarget in WorkFlow > "Collection" (or,
// as a draft, in the user's personal database) with the values "Name",
// "FID", "UID", "User", "Subject", "TimeStamp", "FileItem", "Version",
// "SerialNo", "Status", "DecisionUser", "LastUser", "Decision", "Canceled",
// "CancelTimeStamp", "CancelUID", "CancelUser", "CancelComment",
// "DraftWork"; the owned lists "Titles" (route steps), "Items" (form
// values), "Files" (attached files), the record "CurrentTypes" (per-user
// codes) and the relations "Form", "Sender", "Receivers", "Handler",
// "Verifier" and "ChangedMembers" (route changes by time, back name
// "AllChangedMembers").
//
// "WorkFlowCollection" is the tree set of every sent request keyed by its
// object ID; its row set pages it for the managers' list and can hide the
// requests the login user may not manage ("Authorize").

#include <cstdint>

#include "odb/HBTreeCollection.h"
#include "odb/HDWordMap.h"
#include "odb/HTarget.h"

// Item kinds: the index of the item's "Type" (no case) in this table.
enum HWorkFlowItemKind : int32_t {
    kItemUnknown = -1,
    kItemString = 0,
    kItemText = 1,
    kItemDate = 2,
    kItemBoolean = 3,
    kItemRadio = 4,
    kItemSelect = 5,
    kItemFile = 6,
    kItemNumber = 7,
    kItemCalculation = 8,
};
// "String", "Text", "Date", "Boolean", "Radio", "Select", "File", "Number",
// "Calculation" give 0-8; any other name (null too) gives -1.
int32_t GetItemKind(const char* typeName);
// The type name of a kind, null outside 0-8.
const char* GetItemKindName(int32_t kind);

// Step kinds ("ParallelType" of a route step).
enum HWorkFlowStepKind : int32_t {
    kStepSerial = 0,
    kStepParallel = 1,
    kStepGroup = 2,
    kStepEnq = 3,
    kStepConfirm = 4,
};
// "Serial", "Parallel", "Group", "Enq", "Confirm"; null outside 0-4.
const char* GetStepKindName(int32_t kind);

// Status texts of a request ("Status").
extern const char kWorkSend[];      // "WorkSend": in progress
extern const char kWorkDecision[];  // "WorkDecision": decided, later steps pending
extern const char kWorkApprove[];   // "WorkApprove": every step passed
extern const char kWorkReject[];    // "WorkReject": a handler rejected
extern const char kWorkCancel[];    // "WorkCancel": withdrawn by the requester

// Whether the user may read the request: its requester, a handler of one of
// its steps, a handler taken out of its route (ChangedMembers), or, when
// none of these, anybody while the management restriction is off and only
// the workflow managers while it is on. User 0 (nobody logged in) reads
// nothing. Walks are bounded by the stored lists' counts.
bool IsWorkReadableBy(HObject* work, uint32_t userID);

// "WorkFlowWork": a request.
class HWorkFlowWork : public HTarget {
public:
    explicit HWorkFlowWork(HDatabase* database);
    ~HWorkFlowWork() override;
    // "Readable" (no case): 1 when the login user may read the request,
    // else the empty value. "CurrentType": the login user's current-type
    // code, -1 without one (in a shared value the next call overwrites).
    // Other names: the stored property.
    const HValue& GetValue(const char* name) override;
    const char* GetClassName() override;
};

class HWorkFlowCollection;

// The paged view of the request collection. With the management filter set
// ("Authorize" non-zero) a request is shown and counted only when the login
// user is a workflow manager who may manage it.
class HWorkFlowWorkCollection : public HBTreeCollection<HDWordItem> {
public:
    explicit HWorkFlowWorkCollection(HBTreeMap<HDWordItem>* map = nullptr);
    ~HWorkFlowWorkCollection() override;
    // "Last": ComputeLast; "LID": ComputeLast, then its object ID. Other
    // names as the base view.
    const HValue& GetValue(const char* name) override;
    // "Authorize": the filter := the value's integer, and the fetched page
    // is emptied. Other names as the base view.
    void SetValue(const char* name, const HValue& value) override;
    void Fetch() override;
    int32_t MatchesSearch(HObject* object) override;
    // The first row of the last page ("Last"), its ID in "LID"; empty when
    // the page has no rows, "Rows" is not positive or there is no next page.
    virtual const HValue& ComputeLast();
    // Outside a search, only the requests the filter passes are paged.
    bool AcceptsItem(HDWordItem* item) override;

    int32_t GetFilter() const { return m_filter; }

private:
    // Whether the filter lets the item's request through (loading it).
    bool PassesFilter(HDWordItem* item);
    bool PassesFilter(HObject* work);

    int32_t m_filter = 0;
    // Within one Fetch: the login user is a workflow manager (-1 unknown).
    int32_t m_isManager = -1;
};

// "WorkFlowCollection": every sent request by its object ID.
class HWorkFlowCollection : public HTreeSet {
public:
    explicit HWorkFlowCollection(HDatabase* database);
    ~HWorkFlowCollection() override;
    const char* GetClassName() override;
    // The embedded request view.
    HObject* GetRowSet() override;

private:
    HWorkFlowWorkCollection m_workRowSet;
};

#endif  // QORINOBJECT_WORKFLOW_HWORKFLOWWORK_H_
