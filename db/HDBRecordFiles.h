#ifndef DB_HDBRECORDFILES_H_
#define DB_HDBRECORDFILES_H_

// Record files, record and view addresses, record creators and the removal
// of all records of a database.

#include <cstdint>

#include "VESKTools/HString.h"

class HObject;
class HValue;

// --- Record files. --------------------------------------------------------------
// A record's field file: "<file directory>/DB/<did>/<fid>/<number>"; with
// upload and the request's "SSID" and "DRKey" both given, the file staged
// for a record still being made: "<slot directory>/<SSID>.files/<DRKey>-<fid>".
// The staged form accepts only a file-store name as "SSID" (for a signed-in
// caller, one of his own, ending "-u<ID>") and "DRKey" of at most 64
// letters, digits, "-" and "_": anything else raises HServerException 101,
// so request text never leaves the store. False when no path can be made.
bool GetRecordFilePath(HString& out, uint32_t did, int32_t number, uint32_t fid, bool upload);
// The staged path of field fid under the same rules, from the given session
// text and key; false (out empty) where the rules refuse them.
bool GetStagedRecordFilePath(HString& out, const char* ssid, const char* key, uint32_t fid);
// The record's field file exists and is no directory.
bool HasRecordFieldFile(HObject* record, HObject* field);
// Queues a copy of the source record's field file to the target record's
// path, done at commit: HServerException 10302 when the source file is
// missing, 202 when the target cannot be written.
void CopyRecordFieldFile(HObject* target, HObject* source, HObject* field);

// --- Addresses. --------------------------------------------------------------------
// "<script>?page=DBRecord&did=%d&rid=%d" (a mobile user: "?p=dbRC&...") and
// "<script>?page=DBView&did=%d" ("?p=dbVW&..."), then placed on the base:
// the mobile user's login address, else the mail settings' "RemoteURL"
// (remote) or address. The script address is built from the server's own
// names (the Referer is never used: these addresses go into mails); none,
// and the address is empty.
void MakeRecordURL(uint32_t did, int32_t number, HString& out, uint32_t mobileUserID, bool remote);
void MakeViewURL(uint32_t did, HString& out, uint32_t mobileUserID, bool remote);

// --- Creators. ---------------------------------------------------------------------
// "UID"/"Creater" := the user (uid 0 removes both) and the record moved
// between the creators' parts; HServerException 501 for an unknown user.
void SetRecordCreator(HObject* inner, HObject* record, uint32_t uid);
// HServerException 501 when the record is missing.
void SetRecordCreatorByNumber(uint32_t did, int32_t number, uint32_t uid);
// The user of that name (ASCII case ignored), else no user and "Creater"
// := the name.
void SetRecordCreatorByName(HObject* inner, HObject* record, const char* name);

// --- Removal. -------------------------------------------------------------------------
// selector: empty or a text word ("all" clears at once when the user may
// delete), or a saved query ID. A search text, draft file, query or other
// word deletes the selected records in batches. Then the notification and
// the log line.
void DeleteAllRecords(uint32_t did, const char* searchText, const char* draftFileName,
                      const HValue& selector);
void ClearRecordsOfDatabase(uint32_t did, int32_t resetNumbering);
// Removes AppAddress (18) and AppFile (19) values from every record;
// answers the record map.
HObject* RemoveAppFieldValues(HObject* inner);

// What follows a removal of all records, filled by the notification and
// operation-log code; empty slots do nothing.
struct HDBDeleteAllServices {
    void (*notifyRecordsDeletedAll)(uint32_t did) = nullptr;
    void (*logDeleteAll)(uint32_t did, uint32_t queryID, const char* searchText) = nullptr;
};
HDBDeleteAllServices& GetDBDeleteAllServices();

#endif  // DB_HDBRECORDFILES_H_
