#ifndef ODB_HCHANGECOUNT_H_
#define ODB_HCHANGECOUNT_H_

// A process-wide count of changes to stored objects: it grows with every
// HPersist::SetModified (of any object of any database, also one already
// marked), every HPersist::Remove and every HDatabase::ClearObjects. A holder of facts derived from
// loaded objects (an index over their fields) compares it with the count it
// noted to know that no object changed meanwhile. Unloading and loading
// again change nothing: a load reproduces what the object held when stored.

#include <cstdint>

namespace odb_changes {

uint64_t GetCount();
void Note();

}  // namespace odb_changes

#endif  // ODB_HCHANGECOUNT_H_
