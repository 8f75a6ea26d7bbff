#ifndef DB_HDBJUVET80TOTAMVIK90_H_
#define DB_HDBJUVET80TOTAMVIK90_H_

// The last step of the conversion chain (Juvet 8.0 -> Tamvik 9.0), whose
// instance the conversion driver and the template import use. Besides
// stamping "9.0" it takes over what the standalone database product kept for
// itself: its users and groups (so that stored user and group IDs can be
// renumbered), administrator file, password limits, mail server, notify
// URL, application links and mail white list; and it folds the separate
// rights of signed-in users and guests into "All".
//
// What it does depends on the standalone mode, fixed once per process from
// the system "Config" "Ver", the data root's "ConnectTamvik" and
// "ConnectDir" (see GetStandaloneMode).
//
// Files of the standalone product in the data directory: "dbuser.odbx"
// (its user database, root objects "Users" and "Groups") and "dbadmin" (its
// administrator file, in the format of the suite's "admin").
//
// User and group maps, under the data root's "Convert" (written in mode 5 by
// ImportStandaloneUsers): "ConvertValidUsers" / "ConvertValidGroups"
// (records: old ID -> suite ID) and "ConvertInvalidUsers" /
// "ConvertInvalidGroups" (value lists of old IDs without a suite
// counterpart).

#include <cstdint>

#include "db/HDBVersionConverters.h"

class HObject;

class HDBJuvet80ToTamvik90 : public HDBJuvet70ToJuvet80 {
public:
    ~HDBJuvet80ToTamvik90() override;
    // The one process-wide instance.
    static HDBJuvet80ToTamvik90* Instance();

    void ConvertDatabase(HObject* inner) override;
    // Mode 5: ImportStandaloneUsers. Gated on the data root's "Version".
    void Prepare(HObject* dbRoot) override;
    void ConvertSystem(HObject* dbRoot) override;
    void ConvertEntry(HObject* entry) override;
};

// The standalone mode (1-5), computed on first use and kept for the process:
//   1  "Config" "Ver" >= 9000 and "ConnectTamvik" >= 1
//   2  "Ver" >= 9000 and "ConnectTamvik" < 1
//   3  "Ver" < 9000, "ConnectTamvik" > 0, "ConnectDir" empty or this
//      installation's directory (compared ignoring case, trailing '/' and
//      '\' removed)
//   4  "Ver" < 9000, "ConnectTamvik" > 0, "ConnectDir" another directory
//   5  "Ver" < 9000, "ConnectTamvik" <= 0
// While the mark of a begun adoption is there the mode is 2.
int32_t GetStandaloneMode();
// Forgets the computed mode (tests; a new installation in the same process).
void ResetStandaloneMode();
// Whether two directory texts name the same directory by the mode's rule.
bool IsSameInstallDirectory(const char* a, const char* b);

// Reads the standalone product's users and groups into the maps under the
// data root's "Convert"; nothing when "dbuser.odbx" cannot be opened.
void ImportStandaloneUsers(HObject* dbRoot);
// The suite ID of an old user or group ID; 0 when not mapped.
uint32_t MapOldUserID(uint32_t oldID);
uint32_t MapOldGroupID(uint32_t oldID);
// Puts every per-ID item of the access list back under its mapped user
// (else group) ID; items without a counterpart are dropped.
void RemapAccessIDs(HObject* list);
// On an access list (record interface): "Guest" removed, "All" |= "User",
// "User" removed. Anything else is skipped.
void MergeGuestAndUserRights(HObject* list);
// Mode 2: the standalone user database becomes the suite's main database.
// The new main database is built and committed under a temporary name
// beside it and renamed into place whole; a mark file lets a run killed on
// the way finish the same adoption (see the source). False when a copy,
// the staging or the rename failed (the main database file is then
// untouched). "dbuser.odbx" and "dbadmin" are removed after the run's
// commit, never before.
bool AdoptStandaloneUserDatabase();

// Removes now what the data root's conversion left for removal after its
// commit ("dbuser.odbx", "dbadmin" and the adoption's staged file and
// mark), when the data root says "9.0". Only for a caller whose commit of
// the data root is already in the file: the conversion driver's finish,
// which then takes away the directory without which a rerun would never
// come back to remove them.
void RemoveStandaloneFiles();

// The data root's "Convert" > "Result" (both made when missing) gets name
// = 1: a finished piece of the conversion, shown by the conversion page.
void SetConvertResult(const char* name);

#endif  // DB_HDBJUVET80TOTAMVIK90_H_
