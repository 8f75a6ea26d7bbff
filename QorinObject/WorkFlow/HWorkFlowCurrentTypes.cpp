/*
 * Keeps one integer code per user in a record under the request and derives such codes from a
 * step's state. Writers and the removal go through the creating lookup, the reader through the
 * plain one, so a read leaves the request unchanged. The computing function touches no storage;
 * storing its result takes a separate set call.
 */
#include "QorinObject/WorkFlow/HWorkFlowCurrentTypes.h"

#include "QorinObject/WorkFlow/internal/HWorkFlowSupport.h"
#include "VESKTools/HServerException.h"
#include "server/HObjectPath.h"

using namespace workflow_detail;

namespace {

HRecord* CurrentTypes(HObject* work, bool create) {
    HObject* child = create ? GetOrCreateChild(work, "CurrentTypes", 0, "Record")
                            : work->GetObject("CurrentTypes");
    return AsRecord(child);
}

}  // namespace

int32_t SetWorkFlowCurrentType(HObject* work, uint32_t userID, int32_t type) {
    HRecord* record = CurrentTypes(work, true);
    if (record == nullptr) throw HServerException(502);
    return record->SetItem(userID, HValue(type));
}

int32_t GetWorkFlowCurrentType(HObject* work, uint32_t userID) {
    if (work == nullptr) return -1;
    HRecord* record = CurrentTypes(work, false);
    if (record == nullptr) return -1;
    const HValue& value = record->GetItem(userID);
    if (value.IsEmpty()) return -1;
    return value.GetInt();
}

int32_t RemoveWorkFlowCurrentType(HObject* work, uint32_t userID) {
    HRecord* record = CurrentTypes(work, true);
    if (record == nullptr) return 0;
    return record->RemoveItem(userID);
}

void SetAllWorkFlowCurrentTypes(HObject* work, int32_t type) {
    HRecord* record = CurrentTypes(work, true);
    if (record == nullptr) throw HServerException(502);
    HPersistItems<HValueItem>& items = record->GetItems();
    // GetNext moves pos on while the values change in place, bypassing SetItem, so the record is
    // marked modified once after the loop.
    for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
        items.GetNext(pos)->value.SetInt(type);
    }
    record->SetModified();
}

int32_t ComputeWorkFlowCurrentType(int32_t stepKind, int32_t waiting, int32_t ended) {
    // This test comes first and outranks waiting: kind 4 with waiting 1 gives 2, not 1.
    if (ended != 0 || stepKind == 4) return 2;
    return waiting != 0 ? 1 : 0;
}
