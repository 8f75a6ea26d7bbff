/*
 * Takes a handler's answer to a request through its route, and lets handlers be added or replaced
 * while the request's status permits. AnswerWork finds the user's step, asks what is allowed
 * there, writes the result into the step's member, and then completes the step, computes the
 * status, delivers the request and settles the decision, in that order. AddStepMember and
 * ReplaceStepMember edit the same members and leave history entries; an entry naming a replaced
 * handler lets that person confirm later. All of this lives in the stored objects; only the notice
 * writer is a process-wide pointer.
 */
#include "QorinObject/WorkFlow/HWorkFlowAnswer.h"

#include "QorinObject/WorkFlow/HWorkFlowCurrentTypes.h"
#include "QorinObject/WorkFlow/HWorkFlowException.h"
#include "QorinObject/WorkFlow/HWorkFlowPaths.h"
#include "QorinObject/WorkFlow/HWorkFlowRoute.h"
#include "QorinObject/WorkFlow/HWorkFlowWork.h"
#include "QorinObject/WorkFlow/internal/HWorkFlowSupport.h"
#include "VESKTools/HServerException.h"
#include "odb/HMap.h"
#include "odb/HTimeStampMap.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

using namespace workflow_detail;

namespace {

HWorkFlowNoticeWriter g_noticeWriter = nullptr;

bool IsSet(const HValue& value) { return !value.IsEmpty() && value.GetInt() != 0; }

// True only for a stored UID of 0, not for a missing one. The difference matters: such a member
// ends the walk in FindStepForUser, GetAnswerMode, CompleteStep, DeliverCurrentStep and
// RecordAnswer, so members behind it take no part there, while ConfirmHistoriesOf and
// FindMemberToAnswer pass over it.
bool UIDIsZero(HObject* member) {
    const HValue& uid = member->GetValue("UID");
    return !uid.IsEmpty() && uid.GetInt() == 0;
}

bool IsUser(HObject* object, uint32_t userID) {
    const HValue& uid = object->GetValue("UID");
    return !uid.IsEmpty() && uid.GetDWord() == userID;
}

// An empty text means the member has not answered yet. Callers read the first character directly,
// without a null test.
const char* ResultOf(HObject* member) { return member->GetValue("Result").GetText(); }

HCollection* MembersOf(HObject* step) {
    return AsCollection(GetOrCreateChild(step, "Members", HTYPE_COLLECTION, "List"));
}

// Calls visit for every unconfirmed history entry of the user in the member.
template <class F>
bool ForUnconfirmedHistory(HObject* member, uint32_t userID, F visit) {
    // An entry's "UID" is the handler who was replaced, written by ReplaceStepMember; entries made
    // by AddStepMember have none and never match. The walk goes on after a match, so visit gets
    // each pending entry of the user.
    bool any = false;
    WalkCollection(AsCollection(member->GetObject("Histories")), [&](HObject* entry) {
        if (IsUser(entry, userID) && !IsSet(entry->GetValue("Confirm"))) {
            any = true;
            visit(entry);
        }
        return true;
    });
    return any;
}

bool HasUnconfirmedHistory(HObject* member, uint32_t userID) {
    return ForUnconfirmedHistory(member, userID, [](HObject*) {});
}

HObject* LoginUser() {
    HObject* user = GetGeneralSystem()->GetLoginUser();
    if (user == nullptr) throw HServerException(10102);
    return user;
}

void AddToVerify(HObject* work) {
    HObject* box = GetWorkBox(work->GetValue("UID").GetDWord());
    HCollection* verify =
        AsCollection(GetOrCreateRelation(box, "Verify", 2, "Verifier", "Relation"));
    if (verify->Contains(work) == 0 && verify->Add(work) == 0) throw HServerException(502);
}

// The checks of a route change; the request.
HObject* CheckRouteChange(uint32_t workID) {
    const uint32_t user = RequireLoginUserID();
    if (IsRouteChangeAllowed() == 0) throw HWorkFlowException(kWorkFlowRouteFixed);
    HObject* work = GetWorkByOID(workID);
    if (IsWorkFlowManager() == 0 && !IsUser(work, user)) {
        throw HWorkFlowException(kWorkFlowNotAllowed);
    }
    const char* status = work->GetValue("Status").GetText();
    if (!Is(status, kWorkSend) && !Is(status, kWorkDecision)) {
        throw HWorkFlowException(kWorkFlowWrongState);
    }
    return work;
}

HObject* StepOf(HObject* work, uint32_t stepID) {
    HObject* step = GetChildByOID(GetRouteSteps(work, nullptr), stepID, HTYPE_TARGET);
    if (step->GetObject("Members") == nullptr) throw HServerException(501);
    return step;
}

// A history entry of a route change in the member's "Histories", also
// entered in the request's "ChangedMembers" under the run's time.
HObject* RecordChange(HObject* work, HObject* step, HObject* member, HObject* newUser,
                      const HValue& comment) {
    // The entry gets no "Confirm", so it counts as pending. "TitleID" holds the step's OID, by
    // which DeliverCurrentStep picks the entries of the step it is delivering; ReplaceStepMember
    // adds the former handler afterwards.
    HObject* histories = GetOrCreateChild(member, "Histories", HTYPE_COLLECTION, "List");
    HObject* entry = NewObjectOfClass("Object", histories);
    if (AsCollection(histories)->Add(entry) == 0) throw HServerException(502);
    HObject* user = LoginUser();
    const int32_t now = RequestTime();
    entry->SetValue("NewUser", HValue(newUser->GetValue("Name")));
    entry->SetInt("NewUID", static_cast<int32_t>(newUser->GetOID()));
    entry->SetTimeStamp("ChangeTS", now);
    entry->SetValue("ChangeName", HValue(user->GetValue("Name")));
    entry->SetInt("ChangeUID", static_cast<int32_t>(user->GetOID()));
    entry->SetInt("TitleID", static_cast<int32_t>(step->GetOID()));
    entry->SetInt("MemberID", static_cast<int32_t>(member->GetOID()));
    if (comment.GetType() != HValue::TYPE_EMPTY) entry->SetValue("Comment", HValue(comment));
    HObject* changes = GetOrCreateRelation(work, "ChangedMembers", 4, "AllChangedMembers",
                                           "TimeStampRelation");
    HMap* map = static_cast<HMap*>(changes->QueryType(HTYPE_MAP));
    HValue key;
    key.SetTimeStamp(now);
    if (map == nullptr || map->Add(key, entry) == 0) throw HServerException(502);
    return entry;
}

// Confirms the pending history entries of the user in the step's members.
void ConfirmHistoriesOf(HCollection* members, uint32_t userID, HObject* skip, bool refuseUser) {
    // The user is about to become a handler of this step, so older entries that name them as
    // replaced are closed. Left open, such an entry could make GetAnswerMode return 2 before it
    // reaches the new member, and the user could only confirm. With refuseUser, a member other
    // than skip that already belongs to the user ends the change.
    WalkCollection(members, [&](HObject* member) {
        if (UIDIsZero(member)) return true;
        if (refuseUser && member != skip && IsUser(member, userID)) {
            throw HWorkFlowException(kWorkFlowAlreadyHandler);
        }
        ForUnconfirmedHistory(member, userID, [](HObject* entry) { entry->SetInt("Confirm", 1); });
        return true;
    });
}

}  // namespace

void SetWorkFlowNoticeWriter(HWorkFlowNoticeWriter writer) { g_noticeWriter = writer; }

HObject* FindStepForUser(HObject* route, uint32_t userID) {
    // Goes through the steps in route order until the user has something to do or a step holds the
    // route up, which an open or rejecting member does. With step 1 approved by A and still open
    // for B, B gets step 1, while a handler of step 2 gets null because the walk ends before it.
    HObject* found = nullptr;
    WalkCollection(AsCollection(route), [&](HObject* step) {
        if (step->GetObject("Members") == nullptr) {
            if (!step->GetValue("UID").IsEmpty() && step->GetValue("Result").IsEmpty()) {
                found = step;
                return false;
            }
        }
        bool pending = false;
        bool rejected = false;
        WalkCollection(MembersOf(step), [&](HObject* member) {
            if (UIDIsZero(member)) {
                pending = false;
                return false;
            }
            if (HasUnconfirmedHistory(member, userID)) {
                found = step;
                return false;
            }
            const char* result = ResultOf(member);
            const bool mine = IsUser(member, userID);
            if (*result == '\0') {
                if (mine) {
                    found = step;
                    return false;
                }
                pending = true;
                return true;
            }
            const bool agent = !member->GetValue("AgentUID").IsEmpty();
            // An answer given by an agent still waits for the handler's acknowledgement, so the
            // step stays theirs until "ConfirmAgent" is set.
            if (mine && agent) {
                if (member->GetValue("ConfirmAgent").IsEmpty()) {
                    found = step;
                    return false;
                }
            } else if (Is(result, "Reject")) {
                rejected = true;
            }
            return true;
        });
        return found == nullptr && !pending && !rejected;
    });
    return found;
}

int32_t GetAnswerMode(HObject* work, HObject* step, uint32_t userID) {
    // The first member that concerns the user settles the matter: an open history entry gives 2,
    // an own member with a result gives -1, and an own open member goes on to the tests below. An
    // agent's answer thus reads as -1 too, yet RecordAnswer takes the acknowledgement, since it
    // applies the mode only to open members.
    int32_t early = 1;  // 1: undecided
    bool own = false;
    WalkCollection(MembersOf(step), [&](HObject* member) {
        if (UIDIsZero(member)) {
            early = -1;
            return false;
        }
        if (HasUnconfirmedHistory(member, userID)) {
            early = 2;
            return false;
        }
        if (!IsUser(member, userID)) return true;
        if (*ResultOf(member) != '\0') {
            early = -1;
            return false;
        }
        own = true;
        return false;
    });
    if (early != 1) return early;
    if (!own) return -1;
    // A canceled request leaves only the confirmation, whatever the step's kind. Once the request
    // has its "Decision", a serial step still allows confirming (2) but a parallel step allows
    // nothing (-1); after a rejection without a decision both give 2, and with neither both give
    // 0.
    if (IsSet(work->GetValue("Canceled"))) return 2;
    const bool rejected = Is(work->GetValue("Status").GetText(), kWorkReject);
    const bool decided = IsSet(work->GetValue("Decision"));
    switch (step->GetValue("ParallelType").GetInt()) {
        case kStepSerial:
            return rejected || decided ? 2 : 0;
        case kStepParallel:
            if (decided) return -1;
            return rejected ? 2 : 0;
        case kStepConfirm:
            return 2;
        default:
            return -1;
    }
}

int32_t CompleteStep(HObject* step, int32_t* rejected) {
    // Starts as complete, so a step without members is done at once. A group step with one
    // "Approve" and one open member gets "Next" and returns 0; with both answered, "Done" replaces
    // "Next" and 1 is returned. A "Reject" is reported through rejected but does not keep the step
    // from being complete.
    int32_t reject = 0;
    int32_t complete = 1;
    bool marked = false;
    const bool group = step->GetValue("ParallelType").GetInt() == kStepGroup;
    WalkCollection(MembersOf(step), [&](HObject* member) {
        if (UIDIsZero(member)) return false;
        const char* result = ResultOf(member);
        if (*result == '\0') complete = 0;
        if (Is(result, "Reject")) reject = 1;
        if (group && !marked && Is(result, "Approve")) {
            step->SetValue("Result", HValue("Next"));
            marked = true;
        }
        return true;
    });
    if (complete != 0) step->SetValue("Result", HValue("Done"));
    if (rejected != nullptr) *rejected = reject;
    return complete;
}

void DeliverCurrentStep(HObject* work) {
    auto* changes = dynamic_cast<HBTreeMap<HTimeStampItem>*>(
        AsTarget(work)->GetRelationOfKind("ChangedMembers", 4));
    WalkCollection(AsCollection(GetRouteSteps(work, nullptr)), [&](HObject* step) {
        const bool canceled = IsSet(step->GetValue("Canceled"));
        // Here passed tells whether the route goes on to the next step, and blocked that an open
        // or rejecting member was met. Outside a group step, only a member with UID 0 or an
        // unblocked last member passes the step. With the results "Approve", open, "Approve", the
        // second member gets the request and sets blocked, so the third cannot pass the step and
        // the walk ends there.
        bool passed = false;
        bool blocked = false;
        bool delivered = false;
        const int32_t kind = step->GetValue("ParallelType").GetInt();
        const int32_t decision = IsSet(step->GetValue("Decision")) ? 1 : 0;
        HCollection* members = MembersOf(step);
        HObject* last = members->GetTail();
        WalkCollection(members, [&](HObject* member) {
            if (UIDIsZero(member)) {
                passed = true;
                return false;
            }
            const char* result = ResultOf(member);
            if (*result == '\0') {
                const uint32_t id = member->GetValue("UID").GetDWord();
                if (id != 0) {
                    DeliverToUser(work, id, kind, decision, 0);
                    delivered = true;
                }
                blocked = true;
                if (kind != kStepGroup) passed = false;
            } else if (Is(result, "Reject")) {
                blocked = true;
                passed = false;
            } else if ((Is(result, "Approve") && kind == kStepGroup) ||
                       (!blocked && last != nullptr && member->GetOID() == last->GetOID())) {
                passed = true;
            }
            return true;
        });
        // Replaced handlers who have not confirmed get the request too, but only while an open
        // member of the step got it. Kind -1 and the final 1 set these deliveries apart from those
        // to the members.
        if (delivered && changes != nullptr) {
            WalkMap(changes, false, [&](HPersist* entry) {
                const uint32_t id = entry->GetValue("UID").GetDWord();
                if (!IsSet(entry->GetValue("Confirm")) && id != 0 &&
                    entry->GetValue("TitleID").GetDWord() == step->GetOID()) {
                    DeliverToUser(work, id, -1, 0, 1);
                }
                return true;
            });
        }
        return passed && !canceled;
    });
}

namespace {

// Steps of AnswerWork.

// One answer: who gives it, for whom, which action, and the handler's
// state in the step.
struct WorkAnswer {
    HObject* login;
    uint32_t loginID;
    uint32_t forUser;  // 0: the login user answers for themselves
    uint32_t user;     // the handler answered for
    int32_t approve;
    int32_t reject;
    int32_t confirm;
    const char* action;  // "Approve", "Reject" or "Confirm"
    const HValue& comment;
    int32_t mode;  // GetAnswerMode of the handler in the step
    int32_t kind;  // the step's "ParallelType"
    int32_t now;
};

// The handler's own member without a result takes the answer, when the
// step's state allows that action.
void AnswerOwnMember(HObject* step, HObject* member, const WorkAnswer& a) {
    // Approving and rejecting need mode 0 and confirming needs mode 2, so a handler who may
    // approve cannot merely confirm. AnswerWork lets forUser through for confirmations only, which
    // is why just that branch records the agent; "AgentUID" later makes FindStepForUser return the
    // step for the acknowledgement.
    if (a.mode == -1) throw HWorkFlowException(kWorkFlowWrongState);
    member->SetTimeStamp("TimeStamp", a.now);
    if (a.approve != 0) {
        // A group step is decided by its first approval.
        if (a.kind == kStepGroup && !step->GetValue("Result").IsEmpty()) {
            throw HWorkFlowException(kWorkFlowWrongState);
        }
        if (a.mode != 0) throw HWorkFlowException(kWorkFlowWrongState);
    } else if (a.reject != 0) {
        if (a.mode != 0) throw HWorkFlowException(kWorkFlowWrongState);
    } else {
        if (a.mode != 2) throw HWorkFlowException(kWorkFlowWrongState);
        if (a.forUser != 0) {
            member->SetInt("AgentUID", static_cast<int32_t>(a.loginID));
            member->SetValue("AgentUser", HValue(a.login->GetValue("Name")));
        }
    }
    member->SetValue("Result", HValue(a.action));
    if (a.comment.GetType() == HValue::TYPE_EMPTY) {
        member->RemoveValue("Comment");
    } else {
        member->SetValue("Comment", HValue(a.comment));
    }
}

// Walks the step's members: the handler's own member takes the answer (or,
// answered already by an agent, the handler's acknowledgement); the
// handler's unconfirmed history entries under other members are confirmed,
// which only a confirmation may do.
void RecordAnswer(HObject* step, const WorkAnswer& a) {
    WalkCollection(MembersOf(step), [&](HObject* member) {
        if (UIDIsZero(member)) return false;
        if (IsUser(member, a.user)) {
            // If the member already has a result, an agent's UID turns the handler's own answer
            // into the acknowledgement, and without one the handler is refused as having answered
            // before. On behalf of another handler, an answered member is passed over unchanged.
            if (*ResultOf(member) == '\0') {
                AnswerOwnMember(step, member, a);
            } else if (a.forUser == 0) {
                if (member->GetValue("AgentUID").IsEmpty()) {
                    throw HWorkFlowException(kWorkFlowAlreadyAnswered);
                }
                member->SetInt("ConfirmAgent", 1);
            }
            return true;
        }
        if (a.forUser == 0) {
            ForUnconfirmedHistory(member, a.user, [&](HObject* entry) {
                if (a.confirm == 0 || a.approve != 0 || a.reject != 0) {
                    throw HWorkFlowException(kWorkFlowWrongState);
                }
                entry->SetInt("Confirm", 1);
            });
        }
        return true;
    });
}

// The decision after a completed (or rejected) step: true when the answer
// made the request's decision. The requester's Verify list gets the request
// only while it had no decision before, so it is listed there once.
bool DecideWork(HObject* work, const HString& status, int32_t done, int32_t rejected,
                int32_t decided, bool rejecting) {
    bool newDecision = false;
    // A canceled request, or a step neither complete nor rejected, changes nothing. With status
    // kWorkDecision, rejected 0 and decided 0, "Decision" becomes 1, the request goes on the
    // Verify list and the answer is true. A rejecting answer with rejected 1 and decided 0 also
    // lists the request, but sets no "Decision" and returns false.
    if (Is(status.GetText(), kWorkCancel) || (done == 0 && rejected == 0)) return false;
    if (Is(status.GetText(), kWorkApprove)) {
        if (rejected == 0 && decided != 1) {
            work->SetInt("Decision", 1);
            newDecision = true;
        }
        if (decided != 1 && (rejected == 0 || rejecting)) AddToVerify(work);
    } else if ((Is(status.GetText(), kWorkDecision) || rejecting) && decided != 1) {
        if (rejected == 0) {
            work->SetInt("Decision", 1);
            newDecision = true;
        }
        AddToVerify(work);
    }
    return newDecision;
}

// The answer in the login user's notice history.
void RecordAnswerNotice(HObject* work, const WorkAnswer& a, bool newDecision) {
    if (g_noticeWriter == nullptr) return;
    HObject* entry = g_noticeWriter("WorkFlow", work->GetOID(), a.now);
    if (entry == nullptr) return;
    entry->SetInt("WID", static_cast<int32_t>(work->GetOID()));
    // A confirmation can bring about the decision as well, but the notice is marked for an
    // approval only.
    if (a.approve != 0 && newDecision) entry->SetInt("Decision", 1);
    entry->SetValue("Result", HValue(a.action));
}

}  // namespace

void AnswerWork(uint32_t workID, int32_t approve, int32_t reject, int32_t confirm,
                const HValue& comment, uint32_t forUser) {
    HObject* login = LoginUser();
    const uint32_t loginID = login->GetOID();
    if (approve == 0 && reject == 0 && confirm == 0) throw HServerException(10201);
    HObject* work = GetWorkByOID(workID);
    if (forUser == loginID) forUser = 0;
    // Acting for another handler: a confirmation only, by a workflow manager
    // who may manage the request.
    if (forUser != 0 && (approve != 0 || reject != 0 || IsWorkFlowManager() == 0 ||
                         CanManageWorkObject(work) == 0)) {
        throw HWorkFlowException(kWorkFlowNotAllowed);
    }
    const uint32_t user = forUser != 0 ? forUser : loginID;
    // If several actions are given, approval wins over rejection and rejection over confirmation;
    // AnswerOwnMember tests them in the same order.
    const char* action = approve != 0 ? "Approve" : reject != 0 ? "Reject" : "Confirm";
    const bool rejecting = approve == 0 && reject != 0;
    HObject* step = FindStepForUser(GetRouteSteps(work, nullptr), user);
    if (step == nullptr) throw HWorkFlowException(kWorkFlowWrongState);
    // Must be read before RecordAnswer: once the member has its result, GetAnswerMode would return
    // -1 for it.
    const int32_t mode = GetAnswerMode(work, step, user);
    const WorkAnswer answer{login,   loginID, forUser, user, approve,
                            reject,  confirm, action,  comment,
                            mode,    step->GetValue("ParallelType").GetInt(),
                            RequestTime()};
    RecordAnswer(step, answer);

    // Only an own answer takes the request off the Handle list; a handler who was answered for
    // still has to acknowledge. The removal comes before DeliverCurrentStep, which may deliver to
    // the same user again for a later step.
    if (forUser == 0) {
        HCollection* handle =
            AsCollection(AsTarget(GetWorkBox(loginID))->GetRelationOfKind("Handle", 3));
        if (handle != nullptr && handle->Contains(work) != 0) handle->RemoveMember(work);
    }
    RemoveWorkFlowCurrentType(work, user);
    work->SetTimeStamp("Version", answer.now);
    int32_t rejected = 0;
    // Completion and delivery read the results RecordAnswer has just written, so they have to
    // follow it. The old "Decision" is fetched before DecideWork may set it, which tells a first
    // decision from a repeated one.
    const int32_t done = CompleteStep(step, &rejected);
    const HString status = ComputeWorkStatus(work);
    DeliverCurrentStep(work);
    const int32_t decided = work->GetValue("Decision").GetInt();
    if (rejecting) {
        work->SetValue("LastUser", HValue(login->GetValue("Name")));
        SetAllWorkFlowCurrentTypes(work, 2);
    }
    const bool newDecision = DecideWork(work, status, done, rejected, decided, rejecting);
    RecordAnswerNotice(work, answer, newDecision);
}

uint32_t FindMemberToAnswer(uint32_t workID, uint32_t stepID, uint32_t userID, int32_t* viaHistory,
                            int32_t* acknowledgement) {
    RequireLoginUserID();
    // Only viaHistory is reset here; acknowledgement is set to 1 or left alone, so the caller has
    // to clear it. The first fitting member wins, and a member with UID 0 is skipped instead of
    // ending the walk.
    if (viaHistory != nullptr) *viaHistory = 0;
    HObject* work = GetWorkByOID(workID);
    HObject* step = GetChildByOID(GetRouteSteps(work, nullptr), stepID, HTYPE_TARGET);
    uint32_t found = 0;
    WalkCollection(MembersOf(step), [&](HObject* member) {
        if (UIDIsZero(member)) return true;
        if (IsUser(member, userID)) {
            if (*ResultOf(member) == '\0') {
                found = member->GetOID();
                return false;
            }
            if (member->GetValue("ConfirmAgent").IsEmpty()) {
                if (acknowledgement != nullptr) *acknowledgement = 1;
                found = member->GetOID();
                return false;
            }
        }
        if (HasUnconfirmedHistory(member, userID)) {
            if (viaHistory != nullptr) *viaHistory = 1;
            found = member->GetOID();
            return false;
        }
        return true;
    });
    return found;
}

void AddStepMember(uint32_t workID, uint32_t stepID, uint32_t userID, const HValue& comment) {
    HObject* work = CheckRouteChange(workID);
    HObject* step = StepOf(work, stepID);
    HObject* user = GetUserOrGroup(userID, 0);
    if (!step->GetValue("Result").IsEmpty()) throw HWorkFlowException(kWorkFlowEntryFixed);
    HCollection* members = MembersOf(step);
    ConfirmHistoriesOf(members, userID, nullptr, true);
    // Members with UID 0 go first, because CompleteStep and RecordAnswer stop at them and would
    // not reach a new member behind. Each round finds one and removes it after the walk, so the
    // list does not change while it is walked; the starting count bounds the rounds even if a
    // removal has no effect.
    for (int32_t guard = members->GetCount(); guard > 0; --guard) {
        HObject* omitted = nullptr;
        WalkCollection(members, [&](HObject* member) {
            if (!UIDIsZero(member)) return true;
            omitted = member;
            return false;
        });
        if (omitted == nullptr) break;
        members->RemoveMember(omitted);
    }
    HObject* member = NewObjectOfClass("Object", step->GetObject("Members"));
    if (members->Add(member) == 0) throw HServerException(502);
    member->SetInt("UID", static_cast<int32_t>(userID));
    member->SetValue("User", HValue(user->GetValue("Name")));
    RecordChange(work, step, member, user, comment);
    DeliverCurrentStep(work);
}

void ReplaceStepMember(uint32_t workID, uint32_t stepID, uint32_t memberID, uint32_t userID,
                       const HValue& comment) {
    HObject* work = CheckRouteChange(workID);
    HObject* step = StepOf(work, stepID);
    HObject* member = GetChildByOID(step->GetObject("Members"), memberID, HTYPE_TARGET);
    HObject* user = GetUserOrGroup(userID, 0);
    // A copy, because the member's UID is overwritten below while the history entry still needs
    // the former one. Replacing handlers by themselves ends without an entry or an error.
    const HValue old(member->GetValue("UID"));
    if (!old.IsEmpty() && old.GetDWord() == userID) return;
    if (UIDIsZero(member) || *ResultOf(member) != '\0') {
        throw HWorkFlowException(kWorkFlowEntryFixed);
    }
    ConfirmHistoriesOf(MembersOf(step), userID, member, true);
    HObject* entry = RecordChange(work, step, member, user, comment);
    // The former name is taken before the member gets the new one. Replacing user 7 by user 9
    // leaves an entry with "UID" 7 and "NewUID" 9, through which user 7 is still found in the step
    // and gets mode 2.
    entry->SetValue("User", HValue(member->GetValue("User")));
    entry->SetValue("UID", old);
    member->SetInt("UID", static_cast<int32_t>(userID));
    const HValue name(user->GetValue("Name"));
    member->SetValue("User", name);
    if (IsSet(step->GetValue("Decision"))) {
        work->SetValue("DecisionUser", name);
        work->SetValue("LastUser", name);
    }
    DeliverCurrentStep(work);
}

int32_t RemoveFromWorkBox(uint32_t workID, int32_t received) {
    HObject* box = GetWorkBox(RequireLoginUserID());
    HObject* set = received != 0
                       ? GetOrCreateRelation(box, "Recept", 3, "Receivers", "RelationSet")
                       : GetOrCreateRelation(box, "Sent", 2, "Sender", "RelationSet");
    return AsCollection(set)->RemoveByOID(workID);
}

int32_t IsInHandleList(uint32_t workID) {
    HObject* box = GetWorkBox(RequireLoginUserID());
    HCollection* handle = AsCollection(AsTarget(box)->GetRelationOfKind("Handle", 3));
    return handle != nullptr && handle->ContainsOID(workID) != 0 ? 1 : 0;
}

int32_t RemoveVerifyEntries(const uint32_t* workIDs, int32_t count) {
    HObject* box = GetWorkBox(RequireLoginUserID());
    HCollection* verify = AsCollection(AsTarget(box)->GetRelationOfKind("Verify", 2));
    if (verify == nullptr) throw HServerException(501);
    int32_t result = 0;
    // The result is that of the last ID alone, and 0 for a null array or a count of 0.
    for (int32_t i = 0; workIDs != nullptr && i < count; ++i) result = verify->RemoveByOID(workIDs[i]);
    return result;
}
