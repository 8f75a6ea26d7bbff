#ifndef DB_HDBDEFAULT_H_
#define DB_HDBDEFAULT_H_

// Per-database defaults: the sort column "SID" with its direction "Rev",
// the list view "VID", the input form view "FVID" and the saved query "QID"
// a database's pages start from. HDBDefault ("DBDefault") is the inner
// object's child "Default"; its own values apply to everybody, and its
// entries "User" (signed-in users), "Guest" (visitors) and "Map" (a
// "DWordMap" of "Object" entries keyed by user or group ID) apply to those
// subjects. Older databases keep the five values on the inner object; they
// move into "Default" when it is made. The database file owns all of it.
//
// The per-user map is current while the defaults' "MTime" is not earlier
// than the data root's "ConnectTime" (either not a time stamp: current). A
// map that is not current names users of another installation: reads
// ignore it and the next change deletes it.

#include <cstdint>

#include "odb/HTarget.h"

class HDBDefault : public HTarget {
public:
    explicit HDBDefault(HDatabase* database) : HTarget(database) {}
    ~HDBDefault() override;

    // "IsUserValid" (no case): integer 1 while the map is current, else the
    // empty value; other names the stored property.
    const HValue& GetValue(const char* name) override;
    // A name of digits only: the "Map" entry of that user or group ID
    // ("Map" made when missing) when the map is current and holds it;
    // otherwise, and for other names, the named child.
    HObject* GetObject(const char* name) override;
    const char* GetClassName() override;

    bool IsMapCurrent();
    // Deletes "Map" when it is not current.
    void RemoveStaleMap();
    // The map, or null when missing or not current.
    HObject* GetCurrentMap();
};

// The inner's "Default" when it is a "DBDefault", else null.
HDBDefault* GetDBDefault(HObject* inner);
HDBDefault* GetDBDefault(uint32_t did);
// The existing "Default"; else makes it and moves "SID", "Rev", "VID",
// "FVID" and "QID" from the inner object into it (removing them there).
// HServerException 502 when a child "Default" of another class stands in
// the way.
HDBDefault* GetOrCreateDBDefault(HObject* inner);
HDBDefault* GetOrCreateDBDefault(uint32_t did);

// The entry for "User" or "Guest" (no case; class "Object") or for a
// number (a "Map" entry of that ID), made when missing. Any other name,
// a number beyond 32 bits, or a map that refuses the entry:
// HServerException 101. A map that is not current is deleted first; the
// defaults object is stamped.
HObject* GetOrCreateDBDefaultEntry(HDBDefault* defaults, const HValue& name);
// Removes the "User" or "Guest" child or the "Map" entry of a number; any
// other name removes nothing. Stale map deleted first; stamped.
void RemoveDBDefaultEntry(HDBDefault* defaults, const HValue& name);
// Removes "User", "Guest" and "Map"; stamped.
void ResetDBDefault(HDBDefault* defaults);

// The value of the named entry (found with HDBDefault::GetObject), or of
// the defaults object itself when the name is empty or no such entry
// exists: "SID" as stored, "Rev" as integer, the IDs as 32-bit values (0
// when missing).
HValue GetDefaultSID(HDBDefault* defaults, const HValue& name);
int32_t GetDefaultRev(HDBDefault* defaults, const HValue& name);
uint32_t GetDefaultVID(HDBDefault* defaults, const HValue& name);
uint32_t GetDefaultFVID(HDBDefault* defaults, const HValue& name);
uint32_t GetDefaultQID(HDBDefault* defaults, const HValue& name);
// Stores on the named entry, or on the defaults object itself when the
// name is empty or no such entry exists (so a choice for an entry that was
// never made applies to the whole database).
void SetDefaultSID(HDBDefault* defaults, const HValue& name, const HValue& value);
void SetDefaultRev(HDBDefault* defaults, const HValue& name, int32_t value);
void SetDefaultVID(HDBDefault* defaults, const HValue& name, uint32_t value);
void SetDefaultFVID(HDBDefault* defaults, const HValue& name, uint32_t value);
void SetDefaultQID(HDBDefault* defaults, const HValue& name, uint32_t value);
// Deletes a stale map, sets the five values with the setters above and
// stamps the defaults object.
void SetDBDefaultValues(HDBDefault* defaults, const HValue& name, const HValue& sid, int32_t rev,
                        uint32_t vid, uint32_t fvid, uint32_t qid);

// The object whose values apply to the current user of database did:
// without "Default" the inner object itself; a signed-in user's own map
// entry, else the first entry of one of the user's groups (in the user's
// "Groups" order), else "User"; a visitor's "Guest"; the defaults object
// when the chosen entry does not exist. HServerException 501 when the
// database is missing.
HObject* GetDBDefaultEntryForCurrentUser(uint32_t did);
HValue GetUserDefaultSID(uint32_t did);
int32_t GetUserDefaultRev(uint32_t did);
// The IDs only while the view (open to the user with every right), form
// view or saved query still exists; else 0.
uint32_t GetUserDefaultVID(uint32_t did);
uint32_t GetUserDefaultFVID(uint32_t did);
uint32_t GetUserDefaultQID(uint32_t did);

#endif  // DB_HDBDEFAULT_H_
