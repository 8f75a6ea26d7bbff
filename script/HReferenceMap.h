#ifndef SCRIPT_HREFERENCEMAP_H_
#define SCRIPT_HREFERENCEMAP_H_

// The global object variables of templates: variable name (without case) to
// a cell holding a borrowed HObject pointer. Cells come from the small-block
// pool and belong to the map; the objects do not. One instance per process,
// owned by the engine's context (HScriptContext).

#include <cstdint>

#include "VESKTools/HHashMap.h"

class HObject;

class HReferenceMap {
public:
    HReferenceMap();
    virtual ~HReferenceMap();
    HReferenceMap(const HReferenceMap&) = delete;
    HReferenceMap& operator=(const HReferenceMap&) = delete;

    // The cell of the name, created holding null when missing.
    // HBadAllocException when no cell can be allocated.
    HObject** GetSlot(const char* name);
    // The cell of the name, or null (nothing created).
    HObject** FindSlot(const char* name) const;
    // True when a cell was removed and freed.
    bool Remove(const char* name);
    void RemoveAll();

    // A stamp of the set of names (HScriptScope::NewNamesStamp), renewed
    // whenever a cell is added or removed: a cell found earlier is the
    // name's cell while the stamp is the same.
    uint64_t GetNamesStamp() const { return m_names; }

private:
    HHashMapStringToPtr m_cells;
    uint64_t m_names;
};

#endif  // SCRIPT_HREFERENCEMAP_H_
