#ifndef QORINOBJECT_WORKFLOW_HWORKFLOWROUTESTEPS_H_
#define QORINOBJECT_WORKFLOW_HWORKFLOWROUTESTEPS_H_

// Administration of a form's route: the form's "Titles" list of steps
// ("Object": "Name" from the workflow's step-name list WorkFlow > "Titles",
// "ParallelType" 0 one handler / 1 parallel handlers / 4 confirmation,
// "Decision" 1 on the decision step, "Members", a list of handlers whose
// "Default" is a user ID, 0 for no fixed handler).
//
// The insertions and moves keep the route in the order: ordinary steps,
// then the decision step, then the confirmation steps.
//
// Rights: on a web request the form operations need a login user who is a
// workflow manager allowed to manage the form (HWorkFlowException 16308).
// Failures: HServerException 10102 nobody logged in; 10204 bad step kind or
// empty step name; 501 form, route or step not found; 502 no step could be
// made; HWorkFlowException 16322 a second decision step.

#include <cstdint>

#include "VESKTools/HString.h"

class HDWordArray;
class HObject;
class HValue;

// Adds a step: kindText "Decision" (no case) inserts the decision step,
// "Confirm" appends, anything else inserts an ordinary step before the
// decision step. type is the "ParallelType" (0, 1 or 4); with type 0 only
// the first ID is taken; an ID is taken when it is 0 or names a user, and
// once. Answers the step's ID.
uint32_t AddWorkFlowRouteStep(uint32_t formID, const char* kindText, int32_t titleIndex,
                              int32_t type, const uint32_t* userIDs, int32_t count);
void ModifyWorkFlowRouteStep(uint32_t formID, uint32_t stepID, int32_t titleIndex, int32_t type,
                             const uint32_t* userIDs, int32_t count);
// Answers stepID.
uint32_t DeleteWorkFlowRouteStep(uint32_t formID, uint32_t stepID);
// One place up or down within the step's group; 1 when moved.
int32_t MoveWorkFlowRouteStep(int32_t up, uint32_t formID, uint32_t stepID);
// Reorders the route: the ordinary steps as listed (the rest after them in
// route order), the decision step, the confirmation steps likewise. 1, or 0
// when the route is no list.
int32_t SetWorkFlowRouteOrder(const HDWordArray& ordinary, uint32_t decisionID,
                              const HDWordArray& confirmation, uint32_t formID);
// 1 when the step is the route's (first) decision step.
int32_t IsWorkFlowDecisionStep(uint32_t formID, uint32_t stepID);
// The step's handlers: user names joined by "、" ("..." after three with
// limit), or "省略" (in "（" "）" with brackets) for a member without a
// fixed handler.
HString GetWorkFlowRouteStepText(uint32_t formID, uint32_t stepID, int32_t limit,
                                 int32_t brackets);
// Names (flag set) or unnames the login user's draft route step ("Title")
// with the step-name list entry.
void SetDraftRouteStepName(int32_t flag, int32_t titleIndex);

// --- Building a route. ------------------------------------------------------
// A new step at the end of the route.
HObject* AppendWorkFlowStep(HObject* route);
// A new ordinary step after the last ordinary step.
HObject* InsertWorkFlowStep(HObject* route);
// A new decision step ("Decision" 1) before the trailing confirmation
// steps; HWorkFlowException 16322 when the route has one.
HObject* InsertWorkFlowDecisionStep(HObject* route);
int32_t HasWorkFlowDecisionStep(HObject* route);
// The first member of the list whose value name equals value, or null.
HObject* FindWorkFlowMemberByValue(HObject* list, const char* name, const HValue& value);

#endif  // QORINOBJECT_WORKFLOW_HWORKFLOWROUTESTEPS_H_
