/*
 * Turns workflow error codes into message catalogue keys and texts, so code 16301 is looked up as
 * "WorkFlow.Error.16301".
 */
#include "QorinObject/WorkFlow/HWorkFlowException.h"

#include <cstdio>

#include "server/HMessageCatalog.h"

const char* HWorkFlowException::GetClassName() const { return "WorkFlowException"; }

void GetWorkFlowErrorKey(int32_t code, char* out, int32_t size) {
    if (out == nullptr || size <= 0) return;
    // A key that does not fit is cut, still null-terminated.
    snprintf(out, static_cast<size_t>(size), "WorkFlow.Error.%d", code);
}

const char* GetWorkFlowErrorText(int32_t code) {
    return GetMessageText("WorkFlow.Error.%d", code);
}
