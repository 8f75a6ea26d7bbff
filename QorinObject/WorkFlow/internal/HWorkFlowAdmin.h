#ifndef QORINOBJECT_WORKFLOW_INTERNAL_HWORKFLOWADMIN_H_
#define QORINOBJECT_WORKFLOW_INTERNAL_HWORKFLOWADMIN_H_

// Shared by the form and route administration sources only.

#include <cstdint>

#include "odb/HCollection.h"
#include "odb/HContainerList.h"

namespace workflow_detail {

// On a web request: a login user (10102) who is a workflow manager and,
// for formID not 0, may manage that form (HWorkFlowException 16308). A
// command-line run passes.
void RequireWorkFlowManagement(uint32_t formID);

// Runs body with the stored list walking from its head; the list's own
// direction ("Reverse") is set back afterwards, also when body throws.
template <class F>
void WithForwardWalk(HCollection* collection, F body) {
    auto* list = dynamic_cast<HContainerList*>(collection);
    const int32_t reverse = list == nullptr ? 0 : list->GetReverse();
    if (reverse != 0) list->SetInt("Reverse", 0);
    try {
        body();
    } catch (...) {
        if (reverse != 0) list->SetInt("Reverse", reverse);
        throw;
    }
    if (reverse != 0) list->SetInt("Reverse", reverse);
}

}  // namespace workflow_detail

#endif  // QORINOBJECT_WORKFLOW_INTERNAL_HWORKFLOWADMIN_H_
