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
#include <functional>

#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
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
// The same under the given personal root (another user's file).
HTarget* GetLibraryEntryIn(HObject* personalRoot, uint32_t did);

// --- The entry's values (all on the signed-in user's own entries). ----------------
void SetVisibleMemo(uint32_t did, int32_t value);
// The stored integer, or defaultValue when it is empty.
int32_t GetVisibleMemo(uint32_t did, int32_t defaultValue);
// Empty when never set.
const HValue& GetViewAccessTime(uint32_t did);
// Sets it to the run's request time.
void TouchViewAccessTime(uint32_t did);
// The item rnumber of the entry's "RecordAccessTimes" ("LargeRecord", made
// when missing); empty when the user never opened the record.
const HValue& GetRecordAccessTime(uint32_t did, uint32_t rnumber);
void TouchRecordAccessTime(uint32_t did, uint32_t rnumber);
// The first notice of the entry's "RecordNotices" whose "RNumber" is
// rnumber, or null.
HObject* FindRecordNotice(uint32_t did, uint32_t rnumber);
// A notice with no properties in the entry's "RecordNotices": taken from
// the pool "RecordNoticesPool", else made in "RecordNoticesAll".
// HServerException 501 when no object is had.
HObject* NewRecordNotice(uint32_t did);
// Clears the record's notice and returns it to the pool; nothing without
// one.
void RemoveRecordNotice(uint32_t did, uint32_t rnumber);
void SetSmartViewField(uint32_t did, const HValue& value);
const HValue& GetSmartViewField(uint32_t did);
void SetAlreadyAccess(uint32_t did);
// "LibraryImageView" of the personal settings, a 32-bit integer.
void SetLibraryImageView(int32_t value);
int32_t GetLibraryImageView();

// The personal settings ("Personal" > "Config") are the personal tools'
// (GetPersonalConfig, QorinObject/PersonalTools/HPersonalSettings.h).

// The personal-tools module's services, filled by that module; empty, a
// user has no mobile address and an empty smart-phone address.
struct HDBPersonalServices {
    // The user's mobile access address; false when there is none.
    std::function<bool(HObject* user, HString& out, int32_t flags)> buildMobileLoginURL;
    // The user's "Smart"."Mail".
    std::function<HValue(HObject* user)> smartMail;
};
HDBPersonalServices& GetDBPersonalServices();
bool BuildMobileLoginURL(HObject* user, HString& out, int32_t flags);
HValue GetSmartMailAddress(HObject* user);

// Gives every loadable entry of `libraries` whose "DID" reads as 0 (a
// missing "DID" reads as 0) its map key as "DID". Entries whose object does
// not load are passed over. The walk uses the map's loadable-items mode
// ("CanIterate") and leaves the map itself unchanged. True when an entry
// changed.
bool RepairLibraryEntryIDs(HDWordKeyedMap* libraries);

#endif  // DB_HDBLIBRARYENTRIES_H_
