#ifndef SCRIPT_INTERNAL_SCRIPTALLOC_H_
#define SCRIPT_INTERNAL_SCRIPTALLOC_H_

// Allocation of the engine's tree nodes: a failed allocation raises
// HToolsException with code 2, which the server run reports as out of memory.

#include <new>
#include <utility>

#include "VESKTools/HException.h"

template <class T, class... Args>
T* NewScriptNode(Args&&... args) {
    T* node = new (std::nothrow) T(std::forward<Args>(args)...);
    if (node == nullptr) HTHROW(HToolsException, 2);
    return node;
}

#endif  // SCRIPT_INTERNAL_SCRIPTALLOC_H_
