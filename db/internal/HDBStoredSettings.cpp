/*
 * Finds a child by name, then checks its persistent class name, with every failed step ending in
 * the same null result.
 */
#include "db/internal/HDBStoredSettings.h"

#include "VESKTools/HString.h"
#include "odb/HPersist.h"

HObject* FindDBChildOfClass(HObject* owner, const char* name, const char* className) {
    HObject* child = owner != nullptr ? owner->GetObject(name) : nullptr;
    auto* persist = child != nullptr ? static_cast<HPersist*>(child->QueryType(HTYPE_PERSIST))
                                     : nullptr;
    // The null test comes first because a null owner, a missing child and a non-persistent object
    // all arrive here as null.
    if (persist == nullptr || HStrCmpNoCase(persist->GetClassName(), className) != 0) {
        return nullptr;
    }
    return child;
}
