#ifndef ODB_HCHANGECOUNT_H_
#define ODB_HCHANGECOUNT_H_

// A process-wide count of changes to stored objects: it grows with every
// HPersist::SetModified (of any object of any database, also one already
// marked), every HPersist::Remove and removal by object ID, and every
// HDatabase::ClearObjects. A holder of facts derived from loaded objects (an
// index over their fields) compares it with the count it noted to know that
// no object changed meanwhile. Unloading and loading again change nothing: a
// load reproduces what the object held when stored.
//
// The most recent changes are also kept by number with the object each one
// names, so that a holder of facts about a few objects can tell whether
// the changes since its count touched them (GetChange) instead of taking
// every change as one of its own. Single-threaded, as the databases.

#include <cstdint>

class HDatabase;

namespace odb_changes {

uint64_t GetCount();
// A change that names no single object (the database dropped its objects).
void Note();
// A change of the object oid of database (0 while it has no ID), or its
// removal.
void Note(HDatabase* database, uint32_t oid);
// The object change number n (1 to GetCount()) named: true with *database
// and *oid filled while the change is still kept and named one object of a
// database; false when it named none or is no longer kept, and the caller
// must take it as a change of anything.
bool GetChange(uint64_t n, HDatabase** database, uint32_t* oid);

// The number of most recent changes GetChange answers.
constexpr uint64_t kKeptChanges = 16384;

}  // namespace odb_changes

#endif  // ODB_HCHANGECOUNT_H_
