#ifndef ODB_HKEPTOBJECTS_H_
#define ODB_HKEPTOBJECTS_H_

// Stored objects kept in memory across HDatabase::CommitAndReload, so that
// the next loads of their IDs need not read and decode their records again.
// While the reload drops the committed objects, the back end offers each
// one whose class allows it (HKeptAcrossReload) to Keep; a later load of a
// kept object's ID takes it back (Take) and caches it as a fresh load
// would. The records of the objects a database keeps hold at most 2 MiB:
// at the end of each reload (EndReload) those used longest ago go. Every
// other drop of the objects (close, rollback, a failed commit) and a
// rollback of the rows the database wrote drop them all (DropAll), and the
// removal of an object's ID drops that one (Drop), since the stored
// records may then differ from them. Single-threaded, as the databases.
// Kept objects outlive the objects loaded beside them, so their database
// makes them from the pool rather than its slab (HObjectRegisterBase::
// MayBeKept) once it has reloaded; the objects of the first reload, made
// in the slab, are not kept (HDatabase::IsKeepingObjects).
//
// The SQLite back end keeps objects; other back ends keep none.

#include <cstddef>
#include <cstdint>

class HDatabase;
class HPersist;

// A stored class whose objects may be kept across a reload.
class HKeptAcrossReload {
public:
    // Asked of a stored, unmodified object while its database drops every
    // object after a commit: true when it stays in memory for its next
    // load. It then forgets every other object (they are being dropped)
    // and must be exactly what decoding its stored record would make.
    virtual bool KeepForReload() = 0;

protected:
    ~HKeptAcrossReload() = default;
};

namespace odb_kept {

// During a reload (HDatabase::IsKeepingOIDBounds): keeps object when its
// class allows it; true when kept (the caller then does not delete it).
bool Keep(HDatabase* database, HPersist* object);
// The kept object of oid, no longer kept, or null.
HPersist* Take(HDatabase* database, uint32_t oid);
void Drop(HDatabase* database, uint32_t oid);
void DropAll(HDatabase* database);
// After the reload's objects were offered: drops the objects used longest
// ago until the rest fit the bound.
void EndReload(HDatabase* database);

// Off: no object is kept (for tests that compare both ways). On unless set.
void SetKeeping(bool on);
// The number of objects database keeps (for tests).
size_t GetKeptCount(const HDatabase* database);

}  // namespace odb_kept

#endif  // ODB_HKEPTOBJECTS_H_
