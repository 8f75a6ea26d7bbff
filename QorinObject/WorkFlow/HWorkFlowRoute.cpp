/*
 * Turns the login user's draft into a numbered request, hands it to the users who must act first,
 * and later reads from the answers on its route how far it has come. The state lives in the object
 * tree: a route is a list of steps, a step holds "Members", and a member carries a "UID" and a
 * "Result". SendWork delivers through DeliverToUser and AddToHandleList, which need the serial
 * number and the status already stored. FindCurrentStep is the base for the handler text, the
 * deciding-user test and withdrawal. In the walks a callback answers true to go on and false to
 * stop.
 */
#include "QorinObject/WorkFlow/HWorkFlowRoute.h"

#include <vector>

#include "QorinObject/WorkFlow/HWorkFlowCurrentTypes.h"
#include "QorinObject/WorkFlow/HWorkFlowDraft.h"
#include "QorinObject/WorkFlow/HWorkFlowException.h"
#include "QorinObject/WorkFlow/HWorkFlowFiles.h"
#include "QorinObject/WorkFlow/HWorkFlowItems.h"
#include "QorinObject/WorkFlow/HWorkFlowPaths.h"
#include "QorinObject/WorkFlow/HWorkFlowWork.h"
#include "QorinObject/WorkFlow/internal/HWorkFlowSupport.h"
#include "VESKTools/HServerException.h"
#include "odb/HContainerList.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

using namespace workflow_detail;

namespace {

// An empty value counts as not set, so an absent flag and a stored 0 read alike.
bool IsSet(const HValue& value) { return !value.IsEmpty() && value.GetInt() != 0; }

bool IsStatus(HObject* work, const char* status) {
    return Is(work->GetValue("Status").GetText(), status);
}

// With create, a step without "Members" gets an empty list. Without it the answer may be null, so
// callers that use the list directly must test it first.
HCollection* MembersOf(HObject* step, bool create) {
    return AsCollection(create ? GetOrCreateChild(step, "Members", HTYPE_COLLECTION, "List")
                               : step->GetObject("Members"));
}

// Answers 0 for a null or empty list. The walks compare the result with an entry's OID to notice
// that they have reached the last one.
uint32_t LastOID(HCollection* collection) {
    HObject* tail = collection == nullptr ? nullptr : collection->GetTail();
    return tail == nullptr ? 0 : tail->GetOID();
}

// Tells a stored 0 from an absent "UID". A stored 0 is a place left without a user, which the
// walks pass over or stop at; an absent one is refused before sending.
bool UIDIsZero(HObject* member) {
    const HValue& uid = member->GetValue("UID");
    return !uid.IsEmpty() && uid.GetInt() == 0;
}

// Serves requests as well as members: on a request "UID" is the requester, which is what
// CancelWork compares.
bool IsUser(HObject* member, uint32_t userID) {
    const HValue& uid = member->GetValue("UID");
    return !uid.IsEmpty() && uid.GetDWord() == userID;
}

const char* ResultOf(HObject* member) { return member->GetValue("Result").GetText(); }

HObject* Relation(HObject* owner, const char* name, int32_t kind, const char* backName,
                  const char* className) {
    return GetOrCreateRelation(owner, name, kind, backName, className);
}

// A member already in the container is left as it is, so a user who stands in two delivered steps
// still gets the request once in "Recept".
void AddOnce(HObject* container, HObject* member) {
    HCollection* collection = AsCollection(container);
    if (collection == nullptr) throw HServerException(501);
    if (collection->Contains(member) == 0 && collection->Add(member) == 0) {
        throw HServerException(502);
    }
}

// The request's route checked before sending; fills "DecisionUser" and
// "LastUser".
void CheckRouteForSending(HObject* work) {
    WalkCollection(AsCollection(GetRouteSteps(work, nullptr)), [&](HObject* step) {
        const bool decision = IsSet(step->GetValue("Decision"));
        WalkCollection(MembersOf(step, true), [&](HObject* member) {
            const HValue& uid = member->GetValue("UID");
            if (uid.IsEmpty()) throw HWorkFlowException(kWorkFlowStepWithoutHandler);
            // An ordinary step may hold a member with UID 0, whom SendWork skips over; in a
            // decision step the same member stops the sending.
            if (!decision) return true;
            if (uid.GetInt() == 0) throw HWorkFlowException(kWorkFlowDecisionOmitted);
            const HValue name(member->GetValue("User"));
            // Both names are overwritten by each decision member in turn, so the last one visited
            // stays. GetCurrentHandlerText shows them later without walking the route.
            work->SetValue("DecisionUser", name);
            work->SetValue("LastUser", name);
            return true;
        });
        return true;
    });
}

}  // namespace

// --- Sending --------------------------------------------------------------------

int32_t AddToHandleList(HObject* box, HObject* work, uint32_t userID, int32_t stepKind,
                        int32_t decision, int32_t finished) {
    HObject* handle = Relation(box, "Handle", 3, "Handler", "Relation");
    Relation(work, "Handler", 3, "Handle", "Relation");
    HCollection* list = AsCollection(handle);
    if (list == nullptr) return 0;
    if (list->Contains(work) == 0) {
        if (list->Add(work) == 0) throw HServerException(502);
        const int32_t serial = work->GetValue("SerialNo").GetInt();
        const int32_t count = list->GetCount();
        int32_t index = 0;
        int32_t before = -1;
        // Finds the first entry with a higher serial number. Take a list 3, 5, 9 and a new request
        // 7: it now reads 3, 5, 9, 7 with count 4, the walk stops at 9 with before = 2, and 4 - 1
        // - 2 = 1 move up gives 3, 5, 7, 9. When no entry is higher, before stays -1 and the
        // request remains last.
        WalkCollection(list, [&](HObject* entry) {
            if (entry != work && entry->GetValue("SerialNo").GetInt() > serial) {
                before = index;
                return false;
            }
            ++index;
            return true;
        });
        // The request stands last; it moves up to just before that entry.
        for (int32_t step = before < 0 ? 0 : count - 1 - before; step > 0; --step) {
            list->MoveUp(work->GetOID());
        }
    }
    // A withdrawn or rejected request counts as finished whatever the caller passed.
    if (IsStatus(work, kWorkCancel) || IsStatus(work, kWorkReject)) finished = 1;
    // Runs also when the request was already in the list, so a repeated delivery still brings the
    // user's type up to date.
    SetWorkFlowCurrentType(work, userID, ComputeWorkFlowCurrentType(stepKind, decision, finished));
    return 1;
}

// The work box gets the request twice over: in "Handle", ordered by serial number, and in
// "Recept", where AddOnce keeps a single entry.
void DeliverToUser(HObject* work, uint32_t userID, int32_t stepKind, int32_t decision,
                   int32_t finished) {
    HObject* box = GetWorkBox(userID);
    AddToHandleList(box, work, userID, stepKind, decision, finished);
    Relation(work, "Receivers", 3, "Recept", "Relation");
    AddOnce(Relation(box, "Recept", 3, "Receivers", "RelationSet"), work);
}

// The order matters: the content is copied before the form and route are read, and the serial
// number and status are stored before delivery. The draft goes last, so an exception on the way
// leaves it in place for another try.
void SendWork() {
    const uint32_t requester = RequireLoginUserID();
    HObject* draftWork = FindDraftRequest();
    if (draftWork == nullptr) throw HServerException(501);
    HObject* collection = GetWorkCollection();
    HObject* work = NewObjectOfClass("WorkFlowWork", collection);
    if (AsCollection(collection)->Add(work) == 0) throw HServerException(502);
    // The new request has no "FID" and no route of its own until this copy; the form lookup and
    // the route check below read both from it.
    CopyWorkContent(work, draftWork, 1);
    HObject* form = GetChildByOID(GetWorkFlowForms(), work->GetValue("FID").GetDWord(),
                                  HTYPE_TARGET);
    if (IsSet(form->GetValue("Deleted"))) throw HWorkFlowException(kWorkFlowFormDeleted);
    CheckRouteForSending(work);
    AddOnce(Relation(GetWorkBox(requester), "Sent", 2, "Sender", "RelationSet"), work);
    HObject* root = GetWorkFlowRoot();
    // The counter sits on the workflow root and holds the number given last: with 41 stored, this
    // request gets 42 and the root keeps 42. It must be set before delivery, since AddToHandleList
    // sorts by it.
    const int32_t serial = root->GetValue("SerialNo").GetInt() + 1;
    root->SetInt("SerialNo", serial);
    work->SetInt("SerialNo", serial);
    // From here on the request counts as sent; the purge passes over requests whose "Status" is
    // empty.
    work->SetValue("Status", HValue(kWorkSend));
    AddOnce(Relation(form, "Works", 2, "Form", "RelationSet"), work);
    // Delivery normally ends with the first step, but goes on to the next while a step had a
    // member who could not be reached. With members 5 and 0 in step one and 8 in step two, both 5
    // and 8 get the request and the walk ends after step two.
    WalkCollection(AsCollection(GetRouteSteps(work, nullptr)), [&](HObject* step) {
        bool skipped = false;
        const int32_t kind = step->GetValue("ParallelType").GetInt();
        const int32_t decision = IsSet(step->GetValue("Decision")) ? 1 : 0;
        WalkCollection(MembersOf(step, true), [&](HObject* member) {
            const uint32_t id = member->GetValue("UID").GetDWord();
            if (id == 0 || FindUser(id) == nullptr) {
                skipped = true;
            } else {
                DeliverToUser(work, id, kind, decision, 0);
            }
            return true;
        });
        return skipped;
    });
    // The ID of the saved draft is stored in the working draft, so it has to be read before that
    // is cleared.
    const uint32_t savedDraft = GetWorkFlowDraft()->GetValue("wDID").GetDWord();
    if (savedDraft != 0) RemoveDraftWork(savedDraft);
    ClearWorkFlowDraft();
}

// --- Status ---------------------------------------------------------------------

HString ComputeWorkStatus(HObject* work) {
    if (work->GetValue("Canceled").GetInt() != 0) return HString(kWorkCancel);
    const char* result = kWorkSend;
    bool rejected = false;
    bool decided = false;
    HCollection* steps = AsCollection(GetRouteSteps(work, nullptr));
    const uint32_t lastStep = LastOID(steps);
    WalkCollection(steps, [&](HObject* step) {
        bool pending = false;
        HCollection* members = MembersOf(step, true);
        const uint32_t lastMember = LastOID(members);
        const bool isLast = step->GetOID() == lastStep;
        const bool decision = step->GetValue("Decision").GetInt() != 0;
        WalkCollection(members, [&](HObject* member) {
            const char* answer = ResultOf(member);
            const bool reject = Is(answer, "Reject");
            // pending stays set for the rest of the step, so a later approval cannot hide an
            // earlier missing answer. A UID of 0 does not hold the step up.
            if ((*answer == '\0' || reject) && !UIDIsZero(member)) pending = true;
            // In the last step a member who did not reject settles the result afresh. The answers
            // "Approve" and then empty give "WorkSend", or "WorkDecision" after an approved
            // decision step; two approvals give "WorkApprove". A decision step that ends the route
            // therefore yields "WorkApprove" as well, because the branch below is not reached.
            if (isLast && !reject) {
                if (member->GetOID() == lastMember && !pending) {
                    result = kWorkApprove;
                } else {
                    result = decided ? kWorkDecision : kWorkSend;
                }
                return true;
            }
            if (decision && Is(answer, "Approve")) {
                result = kWorkDecision;
                decided = true;
                return false;
            }
            if (reject) {
                result = kWorkReject;
                rejected = true;
                return false;
            }
            return true;
        });
        // A pending step ends the walk, so answers in later steps do not count and the result
        // stays as it stands.
        return !(rejected || pending);
    });
    work->SetValue("Status", HValue(result));
    return HString(result);
}

// Works out for each step whether its answers let the request through and stops at the first that
// do not. A step without members is not passed either, since passed starts as false.
HObject* FindCurrentStep(HObject* route) {
    HObject* current = nullptr;
    WalkCollection(AsCollection(route), [&](HObject* step) {
        bool passed = false;
        bool blocked = false;
        const int32_t kind = step->GetValue("ParallelType").GetInt();
        HCollection* members = MembersOf(step, false);
        const uint32_t lastMember = LastOID(members);
        WalkCollection(members, [&](HObject* member) {
            // A place without a user passes the whole step at once; the members after it are not
            // looked at.
            if (UIDIsZero(member)) {
                passed = true;
                return false;
            }
            const char* answer = ResultOf(member);
            if (*answer == '\0') {
                blocked = true;
                // In a group step one approval is enough, so a missing answer does not undo it:
                // "Approve" and then empty passes. In the other kinds the same answers leave the
                // step current.
                if (kind != kStepGroup) passed = false;
            } else if (Is(answer, "Reject")) {
                blocked = true;
                passed = false;
            } else if ((Is(answer, "Approve") && kind == kStepGroup) ||
                       (!blocked && member->GetOID() == lastMember)) {
                passed = true;
            }
            return true;
        });
        // A step marked by CancelWork stays the current one even if its answers would pass it.
        if (passed && !IsSet(step->GetValue("Canceled"))) return true;
        current = step;
        return false;
    });
    return current;
}

HString GetCurrentHandlerText(uint32_t workID, int32_t max) {
    HObject* work = GetWorkByOID(workID);
    RequireReadableWork(work);
    // Once decided or withdrawn, the text no longer depends on the route; the name stored by
    // CheckRouteForSending is shown.
    if (work->GetValue("Decision").GetInt() != 0 || IsStatus(work, kWorkCancel)) {
        return HString(work->GetValue("DecisionUser").GetText());
    }
    if (IsStatus(work, kWorkReject)) return HString(work->GetValue("LastUser").GetText());
    HObject* step = FindCurrentStep(GetRouteSteps(work, nullptr));
    HString text;
    if (step == nullptr) return text;
    std::vector<HString> names;
    WalkCollection(MembersOf(step, false), [&](HObject* member) {
        if (UIDIsZero(member)) return false;
        const char* name = member->GetValue("User").GetText();
        // Members who have answered are left out, so in a parallel step the text shrinks as
        // answers come in.
        if (!member->GetValue("UID").IsEmpty() && *ResultOf(member) == '\0' && *name != '\0') {
            names.emplace_back(name);
        }
        return true;
    });
    if (names.empty()) return text;
    // max is held between 1 and the number of names. For A, B and C, a max of 2 gives "A, B..."
    // and a max of 0 gives "A...".
    const size_t shown = max < 1 ? 1 : (static_cast<size_t>(max) < names.size()
                                             ? static_cast<size_t>(max)
                                             : names.size());
    for (size_t i = 0; i < shown; ++i) {
        if (i > 0) text += ", ";
        text += names[i];
    }
    if (shown < names.size()) text += "...";
    return text;
}

int32_t IsDecidingUser(uint32_t workID) {
    const uint32_t user = LoginUserID();
    HObject* work = GetWorkByOID(workID);
    RequireReadableWork(work);
    // After a withdrawal the requester is the one who settled it, so the request's own "UID" is
    // compared.
    if (IsStatus(work, kWorkCancel)) return IsUser(work, user) ? 1 : 0;
    HObject* route = GetRouteSteps(work, nullptr);
    if (work->GetValue("Decision").GetInt() != 0) {
        int32_t answer = 0;
        WalkCollection(AsCollection(route), [&](HObject* step) {
            if (step->GetValue("Decision").GetInt() == 0) return true;
            HCollection* members = MembersOf(step, false);
            HObject* first = members == nullptr ? nullptr : members->GetHead();
            // The first decision step is enough, and its first member is the one who decided.
            answer = first != nullptr && IsUser(first, user) ? 1 : 0;
            return false;
        });
        return answer;
    }
    HObject* step = FindCurrentStep(route);
    if (step == nullptr) return 0;
    int32_t pending = 0;
    bool mine = false;
    int32_t answer = -1;
    // A rejection settles the step at once and the answer is whether it was this user's. Otherwise
    // the user must be the single member still to answer: with 4 and 7 both open neither gets 1,
    // and after 4 approves, 7 does.
    WalkCollection(MembersOf(step, false), [&](HObject* member) {
        if (UIDIsZero(member)) return false;
        const char* result = ResultOf(member);
        if (Is(result, "Reject")) {
            answer = IsUser(member, user) ? 1 : 0;
            return false;
        }
        if (*result == '\0') {
            ++pending;
            // Overwritten by each open member, which does no harm because mine counts only when
            // pending is exactly 1.
            mine = IsUser(member, user);
        }
        return true;
    });
    if (answer >= 0) return answer;
    return pending == 1 && mine ? 1 : 0;
}

void CancelWork(uint32_t workID, const HValue& comment) {
    const uint32_t user = RequireLoginUserID();
    HObject* work = GetWorkByOID(workID);
    if (!IsUser(work, user)) throw HWorkFlowException(kWorkFlowNotAllowed);
    if (!IsStatus(work, kWorkSend)) throw HWorkFlowException(kWorkFlowWrongState);
    HObject* step = FindCurrentStep(GetRouteSteps(work, nullptr));
    // The step is found while the request is still in "WorkSend" and then marked, so
    // FindCurrentStep keeps answering the step where the withdrawal happened.
    if (step != nullptr) step->SetInt("Canceled", 1);
    const int32_t now = RequestTime();
    work->SetValue("Status", HValue(kWorkCancel));
    // ComputeWorkStatus goes by this flag, not by "Status", so both have to be set.
    work->SetInt("Canceled", 1);
    work->SetTimeStamp("CancelTimeStamp", now);
    work->SetInt("CancelUID", static_cast<int32_t>(user));
    work->SetTimeStamp("Version", now);
    if (*comment.GetText() != '\0') work->SetValue("CancelComment", HValue(comment.GetText()));
    HObject* account = FindUser(user);
    // The name is stored beside "CancelUID", so it can be shown without looking up the account.
    if (account != nullptr) work->SetValue("CancelUser", HValue(account->GetValue("Name")));
    SetAllWorkFlowCurrentTypes(work, 2);
}

void DeleteWork(uint32_t workID, int32_t deleteForm, int32_t needsLogin, int32_t needsManager) {
    const bool web = IsWebRequest();
    // On a web request the login and manager checks run whatever the flags say; elsewhere the
    // flags alone decide.
    if (web || needsLogin != 0) RequireLoginUserID();
    if ((web || needsManager != 0) && IsWorkFlowManager() == 0) {
        throw HWorkFlowException(kWorkFlowNotAllowed);
    }
    if (web) {
        HCollection* collection = AsCollection(FindWorkCollection());
        HObject* work = collection == nullptr ? nullptr : collection->Lookup(workID);
        // A request that does not exist passes this check, and DeleteWorkUnchecked then returns
        // without doing anything.
        if (work != nullptr && CanManageWorkObject(work) == 0) {
            throw HWorkFlowException(kWorkFlowNotAllowed);
        }
    }
    DeleteWorkUnchecked(workID, deleteForm);
}

void DeleteWorkUnchecked(uint32_t workID, int32_t deleteForm) {
    HCollection* collection = AsCollection(FindWorkCollection());
    HObject* work = collection == nullptr ? nullptr : collection->Lookup(workID);
    if (work == nullptr) return;
    // The form ID and the files are reached through the request, so both are dealt with before it
    // is removed.
    const uint32_t formID = work->GetValue("FID").GetDWord();
    RemoveAllFiles(work);
    collection->RemoveByOID(workID);
    // The purge passes 0 and removes unused forms itself after its deletions.
    if (deleteForm == 0) return;
    HCollection* forms = AsCollection(FindWorkFlowForms());
    HObject* form = forms == nullptr ? nullptr : forms->Lookup(formID);
    if (form == nullptr || !IsSet(form->GetValue("Deleted"))) return;
    HCollection* works = AsCollection(Relation(form, "Works", 2, "Form", "RelationSet"));
    // Counted after the removal, and only for a form marked deleted, so a form still in use stays
    // even when it has no requests left.
    if (works != nullptr && works->GetCount() == 0) forms->RemoveByOID(formID);
}
