#ifndef QORINOBJECT_WORKFLOW_HWORKFLOWANSWER_H_
#define QORINOBJECT_WORKFLOW_HWORKFLOWANSWER_H_

// Handling a request: the handlers' answers (approve, reject, confirm), the
// step of a user and what the user may do there, completion of a step and
// delivery to the next handlers, route changes (adding or replacing a
// handler, recorded in the member's "Histories" and the request's
// "ChangedMembers"), and the login user's boxes.

#include <cstdint>

class HObject;
class HValue;

// Answers for the login user (forUser 0) or, confirming only, for another
// handler: approval and rejection are the login user's own; acting for
// another handler needs a workflow manager who may manage the request
// (HWorkFlowException 16308 before anything changes). 10102, 10201 (no
// action), 501, 16319, 16304.
void AnswerWork(uint32_t workID, int32_t approve, int32_t reject, int32_t confirm,
                const HValue& comment, uint32_t forUser);
// The step at which the user may act, or null.
HObject* FindStepForUser(HObject* route, uint32_t userID);
// -1 (nothing), 0 (approve or reject) or 2 (confirm only).
int32_t GetAnswerMode(HObject* work, HObject* step, uint32_t userID);
// 1 when every handler of the step has answered ("Result" "Done"); a kind-2
// step's first approval marks it "Next". *rejected: a handler rejected.
int32_t CompleteStep(HObject* step, int32_t* rejected);
// Delivers the request to the pending handlers of the current steps.
void DeliverCurrentStep(HObject* work);
// The member through which the user acts in the step: 0 when none.
uint32_t FindMemberToAnswer(uint32_t workID, uint32_t stepID, uint32_t userID, int32_t* viaHistory,
                            int32_t* acknowledgement);
// Route changes by the requester or a workflow manager while route changes
// are allowed: 16321, 16308, 16319, 16328, 16303, 501.
void AddStepMember(uint32_t workID, uint32_t stepID, uint32_t userID, const HValue& comment);
void ReplaceStepMember(uint32_t workID, uint32_t stepID, uint32_t memberID, uint32_t userID,
                       const HValue& comment);
// The login user's boxes.
int32_t RemoveFromWorkBox(uint32_t workID, int32_t received);
int32_t IsInHandleList(uint32_t workID);
int32_t RemoveVerifyEntries(const uint32_t* workIDs, int32_t count);

// The notice history's writer for an answered request: answers the new
// entry of the login user's notice history, or null. Seam: filled by the
// notice-history code when it lands; while it is empty no notice is kept.
using HWorkFlowNoticeWriter = HObject* (*)(const char* module, uint32_t workID, int32_t time);
void SetWorkFlowNoticeWriter(HWorkFlowNoticeWriter writer);

#endif  // QORINOBJECT_WORKFLOW_HWORKFLOWANSWER_H_
