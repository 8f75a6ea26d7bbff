#include "QorinObject/WorkFlow/HWorkFlowPurge.h"

#include <vector>

#include "QorinObject/WorkFlow/HWorkFlowException.h"
#include "QorinObject/WorkFlow/HWorkFlowPaths.h"
#include "QorinObject/WorkFlow/HWorkFlowRoute.h"
#include "QorinObject/WorkFlow/internal/HWorkFlowSupport.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HServerException.h"
#include "odb/HDWordMap.h"
#include "odb/HDatabase.h"
#include "server/HGeneralSystem.h"

using namespace workflow_detail;

namespace {

constexpr int32_t kMaxCollected = 9999;   // requests looked at per call
constexpr int32_t kCollectSeconds = 10;   // collecting stops this long after the first call
constexpr int32_t kDeleteSeconds = 60;    // deleting stops this long after the first call
constexpr int32_t kCommitEvery = 101;     // deletions between commits

// The limits of the current request's purges. They are fixed at its first
// purge call and forgotten when the system object closes: fixed once per
// process, a long-lived process would answer "more" without deleting
// anything after its first minute, and a front end looping while "more"
// would never end.
struct PurgeLimits {
    bool fixed = false;
    int32_t collectUntil = 0;
    int32_t deleteUntil = 0;
};

PurgeLimits& Limits() {
    static PurgeLimits* limits = new PurgeLimits();
    return *limits;
}

bool IsSet(const HValue& value) { return !value.IsEmpty() && value.GetInt() != 0; }

void RequirePurgeRight(int32_t formID) {
    if (!IsWebRequest()) return;
    RequireLoginUserID();
    if (IsWorkFlowManager() == 0) throw HWorkFlowException(kWorkFlowNotAllowed);
    if (formID != -1 && CanManageForm(static_cast<uint32_t>(formID)) == 0) {
        throw HWorkFlowException(kWorkFlowNotAllowed);
    }
}

// The form's relation "Works" (its requests), or null; never made here.
HObject* WorksOf(HObject* form) {
    HTarget* target = AsTarget(form);
    return target == nullptr ? nullptr : target->GetRelation("Works");
}

HObject* RequestsToLookAt(int32_t formID) {
    if (formID == -1) return FindWorkCollection();
    HCollection* forms = AsCollection(FindWorkFlowForms());
    if (forms == nullptr) throw HServerException(501);
    // A form that is not in the list is refused rather than walked.
    HObject* form = forms->Lookup(static_cast<uint32_t>(formID));
    if (form == nullptr) throw HServerException(501);
    return WorksOf(form);
}

// The requests before the date, oldest first; more is set when the walk
// stopped at a limit.
std::vector<uint32_t> CollectRequests(HObject* requests, const HDate& before, int32_t* more) {
    std::vector<uint32_t> collected;
    int32_t counted = 0;
    auto visit = [&](HObject* work) {
        if (work->GetValue("Status").IsEmpty()) return true;  // never sent
        if (++counted > kMaxCollected || HGetCurrentTime() > Limits().collectUntil) {
            *more = 1;
            return false;
        }
        const HValue& stamp = work->GetValue("TimeStamp");
        if (!stamp.IsEmpty()) {
            const HDateTime& when = stamp.GetDateTime();
            if (when.IsValid() != 0 && when.date.Compare(before) >= 0) return false;
        }
        collected.push_back(work->GetOID());
        return true;
    };
    if (auto* map = dynamic_cast<HBTreeMap<HDWordItem>*>(requests)) {
        // The request collection owns its members, so a member loaded for
        // the walk may leave memory again; a relation's members may not.
        const bool owns = dynamic_cast<HTreeSet*>(requests) != nullptr;
        WalkMap(map, owns, [&](HPersist* work) { return visit(work); });
    } else {
        HCollection* collection = AsCollection(requests);
        const HValue reverse = requests->GetValue("Reverse");
        if (IsSet(reverse)) requests->SetInt("Reverse", 0);
        WalkCollection(collection, visit);
        if (IsSet(reverse)) requests->SetValue("Reverse", reverse);
    }
    return collected;
}

HDatabase* WorkFlowDatabase(HObject* requests) {
    HDatabase* database = GetGeneralSystem()->GetDatabase("WorkFlow");
    if (database == nullptr) {
        HPersist* persist = AsPersist(requests);
        database = persist == nullptr ? nullptr : persist->GetDatabase();
    }
    if (database == nullptr || database->IsOpen() == 0) throw HServerException(405);
    return database;
}

bool IsUnusedDeletedForm(HObject* form) {
    if (!IsSet(form->GetValue("Deleted"))) return false;
    HCollection* works = AsCollection(WorksOf(form));
    return works == nullptr || works->GetCount() == 0;
}

void RemoveUnusedForms(int32_t formID) {
    HCollection* forms = AsCollection(FindWorkFlowForms());
    if (forms == nullptr) return;
    std::vector<uint32_t> unused;
    if (formID == -1) {
        WalkCollection(forms, [&](HObject* form) {
            if (IsUnusedDeletedForm(form)) unused.push_back(form->GetOID());
            return true;
        });
    } else {
        HObject* form = forms->Lookup(static_cast<uint32_t>(formID));
        if (form != nullptr && IsUnusedDeletedForm(form)) unused.push_back(form->GetOID());
    }
    for (uint32_t id : unused) forms->RemoveByOID(id);
}

}  // namespace

int32_t PurgeWorkFlowWorks(int32_t formID, const HValue& date, int32_t* more) {
    if (formID == 0) throw HWorkFlowException(kWorkFlowPurgeWithoutForm);
    if (date.IsEmpty()) throw HServerException(10204);
    RequirePurgeRight(formID);
    int32_t moreFlag = 0;
    if (more != nullptr) *more = 0;
    PurgeLimits& limits = Limits();
    if (!limits.fixed) {
        const int32_t now = HGetCurrentTime();
        limits = {true, now + kCollectSeconds, now + kDeleteSeconds};
    }
    HObject* requests = RequestsToLookAt(formID);
    HCollection* collection = AsCollection(requests);
    if (collection == nullptr || collection->GetCount() == 0) return 1;
    const HDate before = date.GetDate();
    const std::vector<uint32_t> collected = CollectRequests(requests, before, &moreFlag);
    HDatabase* database = WorkFlowDatabase(requests);
    int32_t deleted = 0;
    for (uint32_t id : collected) {
        if (HGetCurrentTime() > limits.deleteUntil) {
            moreFlag = 1;
            break;
        }
        DeleteWorkUnchecked(id, 0);
        // Committing in steps keeps what was deleted when a later step
        // fails or the process is stopped.
        if (++deleted % kCommitEvery == 0 && database->IsOpen() != 0 &&
            database->CommitAndReload(0) != 1) {
            throw HServerException(403);
        }
    }
    if (more != nullptr) *more = moreFlag;
    RemoveUnusedForms(formID);
    return 1;
}

void ResetWorkFlowPurgeLimits() { Limits() = PurgeLimits(); }
