/*
 * Keeps each name's object pointer in a separately allocated cell, so callers can hold the cell's
 * address while the table changes around it. GetSlot creates cells, Remove and RemoveAll free
 * them, and each such change takes a new stamp that tells holders to look the name up again.
 */
#include "script/HReferenceMap.h"

#include "VESKTools/HPool.h"
#include "script/HScriptLimits.h"
#include "script/HScriptScope.h"

HReferenceMap::HReferenceMap() : m_names(HScriptScope::NewNamesStamp()) {
    m_cells.SetCaseSensitive(false);
    m_cells.SetHashTableSize(kScriptReferenceBuckets);
}

HReferenceMap::~HReferenceMap() { RemoveAll(); }

HObject** HReferenceMap::GetSlot(const char* name) {
    HObject** cell = FindSlot(name);
    if (cell != nullptr) return cell;
    cell = static_cast<HObject**>(HPoolAlloc(sizeof(HObject*)));
    *cell = nullptr;
    // The map does not own the cell until SetAt succeeds.
    try {
        m_cells.SetAt(name, cell);
    } catch (...) {
        HPoolFree(cell);
        throw;
    }
    m_names = HScriptScope::NewNamesStamp();
    return cell;
}

HObject** HReferenceMap::FindSlot(const char* name) const {
    void* cell = nullptr;
    if (!m_cells.Lookup(name, cell)) return nullptr;
    return static_cast<HObject**>(cell);
}

bool HReferenceMap::Remove(const char* name) {
    HHashMapStringToPtr::Assoc* assoc = m_cells.FindAssocChars(name);
    if (assoc == nullptr) return false;
    HPoolFree(m_cells.RemoveAssoc(assoc));
    m_names = HScriptScope::NewNamesStamp();
    return true;
}

// Cells are freed first, since the table holds the only pointers to them.
void HReferenceMap::RemoveAll() {
    HPosition pos = m_cells.GetStartPosition();
    while (pos != nullptr) HPoolFree(m_cells.GetNextValue(pos));
    m_cells.RemoveAll();
    m_names = HScriptScope::NewNamesStamp();
}
