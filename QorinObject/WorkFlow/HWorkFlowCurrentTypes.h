#ifndef QORINOBJECT_WORKFLOW_HWORKFLOWCURRENTTYPES_H_
#define QORINOBJECT_WORKFLOW_HWORKFLOWCURRENTTYPES_H_

// Per-user current types of a request: the request's child "CurrentTypes"
// (a "Record", made on first write) holds one integer item per user ID:
// 0 the request waits for the user in an ordinary step, 1 in the decision
// step, 2 it is closed for the user (withdrawn or rejected, a confirm-only
// step, or a replaced handler who must acknowledge the change).

#include <cstdint>

class HObject;

// Sets the user's code; HServerException 502 when "CurrentTypes" is not a
// record. Answers the record's result.
int32_t SetWorkFlowCurrentType(HObject* work, uint32_t userID, int32_t type);
// The user's code, -1 when there is none; never creates the record.
int32_t GetWorkFlowCurrentType(HObject* work, uint32_t userID);
// Removes the user's item; 0 when "CurrentTypes" is not a record.
int32_t RemoveWorkFlowCurrentType(HObject* work, uint32_t userID);
// Every item becomes the code; 502 when "CurrentTypes" is not a record.
void SetAllWorkFlowCurrentTypes(HObject* work, int32_t type);
// 2 when ended (the request was withdrawn or rejected) or the step kind is
// 4; otherwise 1 when waiting in the decision step; otherwise 0.
int32_t ComputeWorkFlowCurrentType(int32_t stepKind, int32_t waiting, int32_t ended);

#endif  // QORINOBJECT_WORKFLOW_HWORKFLOWCURRENTTYPES_H_
