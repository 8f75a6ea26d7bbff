#ifndef DB_HDBINDEXUPKEEP_H_
#define DB_HDBINDEXUPKEEP_H_

// Keeping a database's indexes in step with its records: the field indexes
// ("Index" of each sorted field), "WhatsNew" (by "MTime"), the optional
// "CreateTimeIndex" (by "CTime") and, while creator rights are on, the
// creator index "CreatorIndex": per creator ("UID") a part map
// ("UniqueStringMap") whose keys "Records", "WhatsNew", "CreateTime" and
// "<field ID>" hold an object with the relation "Index" (kind 4) listing the
// creator's records again, with a back link in each record ("CreatorRecords",
// "CreatorWhatsNew", "CreatorCreateTime", "Creator<field ID>").
//
// Rebuilds and bulk removal work in steps of 1000 records; each step but the
// last commits the database file with reload, so every object pointer is
// fetched again after it, and only the record number where the next step
// starts is kept. Indexes never own the records they list.

#include <cstdint>
#include <functional>
#include <vector>

class HObject;
class HValue;

// --- Upkeep on one record. ----------------------------------------------------------
// Each raises HServerException 501 for a missing field "Index" or
// "CreateTimeIndex" and 101 when a map refuses an add or key change.
void UpdateFieldIndex(HObject* inner, HObject* field, HObject* record, const HValue& oldValue,
                      int32_t isNew);
void UpdateCreateTimeIndex(HObject* inner, HObject* record, const HValue& oldValue,
                           int32_t isNew);
// map (the database's "WhatsNew") from oldKey to newKey; 501 without a map.
void SetIndexKey(HObject* inner, HObject* map, HObject* record, const HValue& oldKey,
                 const HValue& newKey);
// The record into its creator's "Records" part under "RNumber" (101 when the
// number is there already).
void AddToCreatorIndex(HObject* inner, HObject* record);
void UpdateCreatorIndexPart(HObject* inner, HObject* record, const char* key, int32_t isNew,
                            const HValue& oldValue, const HValue& newValue);
// After the record's "UID" changed from oldUID: out of the old creator's
// four kinds of parts, into the new creator's. oldWhatsNewKey is the
// record's "MTime" (or "CTime" when that was empty) before the change.
void MoveRecordToCreator(HObject* inner, HObject* record, uint32_t oldUID,
                         const HValue& oldWhatsNewKey);
// The signed-in user's part map, or null.
HObject* GetCurrentUserCreatorEntry(HObject* inner);
bool HasCreatorFieldIndex(uint32_t did, uint32_t fid, bool currentUserOnly);
bool HasCreateTimeIndex(HObject* inner);
void RemoveCreatorIndex(HObject* inner);
// The inner's "Access" list is valid and its "Creator" is not 0.
bool AreCreatorRightsOn(HObject* inner);

// --- Sorting and rebuilding. -----------------------------------------------------------
void UpdateFieldSort(uint32_t did, HObject* field, int32_t wantSort, int32_t oldType);
void ApplyFieldSortFlags(uint32_t did, const std::vector<uint32_t>& fieldIDs, int32_t sortFirst);
void RebuildSortedFieldIndexes(uint32_t did, const std::vector<uint32_t>& fieldIDs);
void EnableFieldSort(uint32_t did, HObject* field);
void RebuildFieldIndex(uint32_t did, HObject* field);
void RebuildCreateTimeIndex(uint32_t did);
// fid 0: every creator part from the records; else the parts of that field.
// (RebuildCreatorIndex(did, fid) of the catalogue's helpers calls it.)
void RebuildCreatorIndexInSteps(uint32_t did, uint32_t fid);
void RemoveFieldFromCreatorIndex(uint32_t did, uint32_t fid);
void RemoveCreateTimeFromCreatorIndex(uint32_t did);

// One rebuild step from record number *position: 1 when it committed and
// must be called again (with *position moved on), 0 when done.
int32_t RebuildFieldIndexStep(uint32_t did, uint32_t fid, uint32_t* position);
int32_t RebuildCreateTimeIndexStep(uint32_t did, uint32_t* position);
int32_t RebuildCreatorIndexStep(uint32_t did, uint32_t fid, uint32_t* position);

// --- Checks and repairs. ----------------------------------------------------------------
bool AreFieldIndexesComplete(HObject* inner);
bool IsFieldIndexComplete(HObject* inner, HObject* field);
bool AreCreatorIndexesComplete(HObject* inner);
bool IsCreatorFieldPartComplete(HObject* field, HObject* record);
bool IsCreateTimeIndexComplete(HObject* inner);
void RepairFieldIndexes(uint32_t did);
void RepairCreatorIndex(uint32_t did);

// --- Bulk removal. ---------------------------------------------------------------------
// Empties "Records" and every index but "CreatorIndex"; queues the record
// files' directory for removal at the next commit; removes "LastNumber".
void ClearAllRecords(uint32_t did, HObject* inner, int32_t resetNumbering);
// Deletes the next page of up to 1000 selected records the user may
// delete (selection: searchText, else the search draft file, else the saved
// query, else the request's task list, else all). 1: committed, call again
// with position; 0: done.
int32_t DeleteRecordsBatch(uint32_t did, const char* searchText, const char* draftFileName,
                           uint32_t queryID, HValue& position);
void RemoveDisallowedURLValues(HObject* inner);

// --- Work of later code, through slots filled at start-up. -------------------------------
struct HDBRecordServices {
    // The record search: the row set over the records selected by a search
    // text or a selection object (search draft, saved query, task-list
    // draft; null: all records), from position, for an access mode; null
    // when there is none. Filled by the record operations code; while empty
    // the record map's own row set pages through the records (a free-text
    // search through its text search).
    std::function<HObject*(uint32_t did, const char* searchText, HObject* selection,
                           const HValue& position, int32_t access)>
        searchRecords;
    // The search draft stored in the database file store under the draft's
    // file name, or null; filled by the search draft code.
    std::function<HObject*(uint32_t did, const char* draftFileName)> loadSearchDraft;
    // The task-list search draft built from the request; filled by the task
    // code.
    std::function<HObject*(uint32_t did)> taskListDraft;
    // Task hooks for a removed record and a cleared database; filled by the
    // task code.
    std::function<void(uint32_t did, uint32_t rnumber)> recordRemoved;
    std::function<void(uint32_t did)> databaseCleared;
};
HDBRecordServices& GetDBRecordServices();

// Fills the field code's and the catalogue's index slots with this code's
// operations (done at start-up; tests call it again after resetting them).
void RegisterIndexUpkeepServices();

#endif  // DB_HDBINDEXUPKEEP_H_
