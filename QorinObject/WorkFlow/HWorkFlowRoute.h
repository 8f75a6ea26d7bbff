#ifndef QORINOBJECT_WORKFLOW_HWORKFLOWROUTE_H_
#define QORINOBJECT_WORKFLOW_HWORKFLOWROUTE_H_

// Sending a request along its route, its status, current step and current
// handlers, withdrawal and deletion. Route walks use the stored lists only
// and are bounded by their counts.

#include <cstdint>

#include "VESKTools/HString.h"

class HObject;
class HValue;

// Sends the login user's draft: a new request in WorkFlow > Collection with
// the draft's items (their files moved into the workflow tree), route and
// header values, the next serial number and "Status" "WorkSend", linked to
// its form, the requester's "Sent" set and the first handlers' "Handle"
// and "Recept"; the draft (and the saved draft it came from) goes. 10102,
// 501 (no draft, no form), 16310, 16302, 16306.
void SendWork();
// Enters the request in the box's "Handle" list in serial-number order
// (when not there yet) and sets the user's current type; answers 1.
int32_t AddToHandleList(HObject* box, HObject* work, uint32_t userID, int32_t stepKind,
                        int32_t decision, int32_t finished);
// Enters the request in the user's "Handle" and "Recept" lists.
void DeliverToUser(HObject* work, uint32_t userID, int32_t stepKind, int32_t decision,
                   int32_t finished);

// The status of the request from its members' answers ("WorkSend",
// "WorkDecision", "WorkApprove", "WorkReject"), stored in "Status"; a
// withdrawn request answers "WorkCancel" and nothing is stored.
HString ComputeWorkStatus(HObject* work);
// The first step of the route that is not passed, or null.
HObject* FindCurrentStep(HObject* route);
// The names of the current handlers: at most max (at least one) joined by
// ", ", "..." when names were left out; the decision handler of a decided
// or withdrawn request, the rejecting user of a rejected one.
HString GetCurrentHandlerText(uint32_t workID, int32_t max);
// 1 when the login user is the one whose action settles the request now.
int32_t IsDecidingUser(uint32_t workID);
// The requester withdraws a request still in "WorkSend" (16308 for another
// user, 16319 in another state).
void CancelWork(uint32_t workID, const HValue& comment);
// Deletes the request with its files; with deleteForm a form marked
// deleted goes with its last request. Needs a login user (10102) and a
// workflow manager who may manage the request (16308) on a web request or
// when the flags ask.
void DeleteWork(uint32_t workID, int32_t deleteForm, int32_t needsLogin, int32_t needsManager);
// The same without any rights check (the purge).
void DeleteWorkUnchecked(uint32_t workID, int32_t deleteForm);

#endif  // QORINOBJECT_WORKFLOW_HWORKFLOWROUTE_H_
