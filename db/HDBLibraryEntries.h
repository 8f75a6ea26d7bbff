#ifndef DB_HDBLIBRARYENTRIES_H_
#define DB_HDBLIBRARYENTRIES_H_

// The signed-in user's entries of the database application in the personal
// database: one stored "Object" per user-defined database the user worked
// with, in the map "Libraries" (a "DWordMap" keyed by database ID) under the
// personal root's child "DB". The entries are plain targets of the core's
// stored class "Object"; no class of their own is registered.
//
// Stored form of an entry (values of an "Object"):
//   "DID"               integer, the database ID, equal to the map key
//                       (entries of older versions can hold 0 or lack it)
//   "VisibleMemo"       integer, the user's choice for the database's memo
//   "ViewAccessTime"    time stamp of the last look at the record list
//   "RecordAccessTimes" owned "LargeRecord": record number -> time stamp
//   "RecordNotices"     relation (kind 2, back link "Parent") of notices
//   "SmartViewField"    a per-user setting, kept as given
//   "AlreadyAccess"     integer 1 once the user opened the database
// The database owns every object; pointers stay valid until the personal
// database is closed or reloaded.

#include <cstdint>

#include "odb/HBTreeMap.h"
#include "odb/HDWordMap.h"

class HObject;
class HTarget;

// The stored class of "Libraries"; the repair leaves any other map alone.
using HDWordKeyedMap = HDWordMap;

// Names of the stored form.
inline constexpr const char kDBLibraryRootName[] = "DB";
inline constexpr const char kDBLibrariesName[] = "Libraries";
inline constexpr const char kDBLibrariesClass[] = "DWordMap";
inline constexpr const char kDBLibraryEntryClass[] = "Object";
inline constexpr const char kDBLibraryEntryID[] = "DID";

// The general system's object "Personal" (HServerException 501 without one).
HObject* GetPersonalRoot();

// The user's entry of database `did`: "DB" and "Libraries" are created when
// missing, and a missing entry is created with "DID" := did and entered
// under did. Failures of the object database raise HServerException 502.
HTarget* GetLibraryEntry(uint32_t did);

// Gives every loadable entry of `libraries` whose "DID" reads as 0 (a
// missing "DID" reads as 0) its map key as "DID". Entries whose object does
// not load are passed over. The walk uses the map's loadable-items mode
// ("CanIterate") and leaves the map itself unchanged. True when an entry
// changed.
bool RepairLibraryEntryIDs(HDWordKeyedMap* libraries);

#endif  // DB_HDBLIBRARYENTRIES_H_
