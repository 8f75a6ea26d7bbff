#ifndef ODB_HITERATOR_H_
#define ODB_HITERATOR_H_

// HIterator: the walk interface of stored collections and maps. A caller
// alternates HasNext and GetNext; GetNext past the end raises
// HToolsException 1.
//
// Seam: this interface belongs with the stored lists (HCollection and
// HContainerList); until they land it is declared here, and this header
// goes once they do.

#include <cstdint>

#include "VESKTools/HException.h"

class HObject;

class HIterator {
public:
    virtual ~HIterator() = default;

    virtual int32_t HasNext() { return 0; }
    virtual HObject* GetNext() { throw HToolsException(__FILE__, __LINE__, 1); }
};

#endif  // ODB_HITERATOR_H_
