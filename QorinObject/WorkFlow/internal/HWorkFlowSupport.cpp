/*
 * Helpers that keep IDs as integer values in an HVector, tell the run's time and kind, and read or
 * copy named values.
 */
#include "QorinObject/WorkFlow/internal/HWorkFlowSupport.h"

#include "VESKTools/HItems.h"
#include "VESKTools/HServerException.h"
#include "server/HEnv.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

namespace workflow_detail {

namespace {

// The type is tested first, so an empty or text element never matches, even for ID 0.
bool IsIDValue(const HValue& value, uint32_t id) {
    return value.GetType() == HValue::TYPE_INT && value.GetDWord() == id;
}

}  // namespace

bool VectorHasID(HVector* vector, uint32_t id) {
    if (vector == nullptr) return false;
    const int32_t count = vector->GetCount();
    for (int32_t i = 0; i < count; ++i) {
        if (IsIDValue(vector->GetAt(i), id)) return true;
    }
    return false;
}

void AddIDOnce(HVector* vector, uint32_t id) {
    if (vector == nullptr || VectorHasID(vector, id)) return;
    vector->Add(HValue(static_cast<int32_t>(id)));
}

void RemoveID(HVector* vector, uint32_t id) {
    if (vector == nullptr) return;
    // Backwards, because a removal moves later elements down: going forward over 5, 5 would skip
    // the second.
    for (int32_t i = vector->GetCount() - 1; i >= 0; --i) {
        if (IsIDValue(vector->GetAt(i), id)) vector->RemoveAt(i);
    }
}

int32_t RequestTime() { return GetGeneralSystem()->GetRequestTime(); }

bool IsWebRequest() { return !IsCommandLineRun(); }

void CopyValue(HObject* destination, HObject* source, const char* name) {
    const HValue& value = source->GetValue(name);
    if (value.GetType() == HValue::TYPE_EMPTY) {
        destination->RemoveValue(name);
        return;
    }
    // value may refer into source's storage, so it is copied before destination changes, in case
    // both are one object.
    const HValue copy(value);
    destination->SetValue(name, copy);
}

const HValue& ArgumentValue(HCGIArgs& args, const char* name) {
    HProperty* property = args.Find(name, nullptr);
    // The result is a reference, good only while args keeps the property.
    return property == nullptr ? HValue::Empty : property->value;
}

}  // namespace workflow_detail
