#ifndef QORINOBJECT_WORKFLOW_HWORKFLOWEXCEPTION_H_
#define QORINOBJECT_WORKFLOW_HWORKFLOWEXCEPTION_H_

// The workflow's application exception ("WorkFlowException"), with the codes
// its operations raise. The user-visible text of a code is an entry of the
// message catalogue under "WorkFlow.Error" (file res/workflow/error.ini).

#include <cstdint>

#include "system/HQorinException.h"

class HWorkFlowException : public HQorinException {
public:
    explicit HWorkFlowException(int32_t code = 0) noexcept : HQorinException(code) {}
    HWorkFlowException(const char* file, int line, int32_t code = 0) noexcept
        : HQorinException(file, line, code) {}
    const char* GetClassName() const override;
};

// Codes of HWorkFlowException.
enum HWorkFlowErrorCode : int32_t {
    kWorkFlowNoRouteSteps = 16301,      // the form has no route steps
    kWorkFlowStepWithoutHandler = 16302,  // a step or handler entry has no user
    kWorkFlowAlreadyHandler = 16303,    // the user already handles the step
    kWorkFlowAlreadyAnswered = 16304,   // the handler's own entry was answered
    kWorkFlowDecisionOmitted = 16306,   // the decision step cannot be omitted
    kWorkFlowNotANumber = 16307,        // a Number item holds no number
    kWorkFlowNotAllowed = 16308,        // the login user may not do this
    kWorkFlowFormDeleted = 16310,       // the form has been deleted
    kWorkFlowNoDecisionStep = 16316,    // the route has no decision step
    kWorkFlowWrongState = 16319,        // the request's state forbids the action
    kWorkFlowRouteFixed = 16321,        // route changes are not allowed
    kWorkFlowSecondDecision = 16322,    // a second decision step
    kWorkFlowImportFormat = 16323,      // form import: unknown format or record
    kWorkFlowImportItemType = 16324,    // form import: unknown item type
    kWorkFlowImportShortRecord = 16325, // form import: record ends too early
    kWorkFlowEntryFixed = 16328,        // the step or entry can no longer change
    kWorkFlowPurgeWithoutForm = 16329,  // purging without a form
};

// The catalogue key of a code's text ("WorkFlow.Error.<code>") into out,
// which must hold 32 bytes.
void GetWorkFlowErrorKey(int32_t code, char* out, int32_t size);
// The catalogue text of a code (empty when the catalogue has none).
const char* GetWorkFlowErrorText(int32_t code);

#endif  // QORINOBJECT_WORKFLOW_HWORKFLOWEXCEPTION_H_
