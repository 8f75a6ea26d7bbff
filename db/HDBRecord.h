#ifndef DB_HDBRECORD_H_
#define DB_HDBRECORD_H_

// Records of a user-defined database and the maps that hold them.
// HDBRecord ("DBRecord") keeps one value item per field ID, the stamps of
// its creation and last change ("RNumber", "CTime", "UID", "Creater",
// "MTime", "MID", "Modifier"), the comment stamps and a short-lived edit
// lock ("ETime", "EID", "SSID"). HDBRecords ("DBRecords") is the inner
// object's record map "Records", keyed by record number, with its row set;
// HDBRecordsRelation ("RecordsRelation") is the same map as the container
// of a relation (a creator's "Records" part). The database file owns the
// records; a map owns its row set.

#include <cstdint>

#include "db/HDBRowSet.h"
#include "odb/HBTreeCollection.h"
#include "odb/HDWordMap.h"
#include "odb/HRecord.h"
#include "odb/HRelation.h"

class HDBRecordComments;

extern template class HDBBaseRowSet<HDWordItem>;

class HDBRecord : public HRecord {
public:
    explicit HDBRecord(HDatabase* database) : HRecord(database) {}
    ~HDBRecord() override;

    // "EditSession" (the lock's session text while the lock is valid),
    // "LastSession" (while an "ETime" is present). "SSID" answers the empty
    // value: a session text is shown only through those two names. Other
    // names as the record.
    const HValue& GetValue(const char* name) override;
    // "RNumber", "MTime", "CTime": what GetValue answers for them, read
    // without the checks for the session names (searches read them from
    // every record they list).
    const HValue& GetNumber() { return HRecord::GetValue("RNumber"); }
    const HValue& GetModifiedTime() { return HRecord::GetValue("MTime"); }
    const HValue& GetCreatedTime() { return HRecord::GetValue("CTime"); }
    // "Editor" (the locking user while the lock is valid), "LastLocker"
    // (while an "ETime" is present); other names as the record.
    HObject* GetObject(const char* name) override;
    const char* GetClassName() override;
    // An object of class HDBRecord itself: as the record's.
    int32_t ClearForReuse() override;

    // "ETime" is present and not older than the lock span of the record's
    // database at the request time.
    bool IsEditLockValid();
    // The user of "EID" from the system's "Users", or null.
    HObject* GetEditor();
    HObject* GetLastLocker();
    // Non-zero (nothing changed) when the record is locked by anybody, the
    // caller included; else the caller takes the lock and 0 is answered.
    int32_t TryEditLock(const char* sessionText);
    // HQorinException 13720 (locked by another user or session), 13721 (not
    // locked and the caller was not its last locker).
    void CheckEditLock(const char* sessionText);
    void ReleaseEditLock(const char* sessionText);
    // Non-zero when the current user administers database did and the lock
    // was removed.
    int32_t ForceReleaseEditLock(uint32_t did);
    // The child "Comments" when its stored class is "HDBRecordComments".
    HDBRecordComments* GetComments();

    // The lock span in seconds: the inner's "LockTime" minutes (1-30), else
    // 300.
    static int32_t GetLockSpan(HObject* inner);
    // The record's second value of a field, kept in its child "Hidden1"
    // (class "Record"); empty without one (HDBRecordOperations.cpp).
    static const HValue& GetHiddenValue(HObject* record, uint32_t fid);
    static void SetHiddenValue(HObject* record, uint32_t fid, const HValue& value);
    static void RemoveHiddenValue(HObject* record, uint32_t fid);

private:
    void RemoveLock();
};

bool IsRecordLockedBySession(HDBRecord* record);
// Session texts compare exactly, and only a non-empty one locks.
bool IsRecordLockedByCaller(HDBRecord* record, const char* sessionText);
bool IsRecordLastLockedByCaller(HDBRecord* record, const char* sessionText);
int32_t ForceReleaseEditLock(HDBRecord* record, uint32_t did);

// The row set of a record map, keyed by record number.
class HDBRowSet : public HDBBaseRowSet<HDWordItem> {
public:
    explicit HDBRowSet(HBTreeMap<HDWordItem>* map) : HDBBaseRowSet<HDWordItem>(map) {}
    ~HDBRowSet() override;

    // The integer as a value through SetValue ("Access", "DID", "Rows" ...).
    void SetInt(const char* name, int32_t value) override;
};

class HDBRecords : public HDWordMap {
public:
    explicit HDBRecords(HDatabase* database);
    ~HDBRecords() override;

    // "Count" only; every other name is the empty value.
    const HValue& GetValue(const char* name) override;
    const char* GetClassName() override;
    HObject* GetRowSet() override;
    // The walk step: HToolsException 1 outside a walk. With "CanDeactivate"
    // the record returned before is unloaded first, so a walk holds one
    // record besides those the caller keeps.
    HObject* GetNext() override;

    HDBRowSet& GetDBRowSet() { return m_rows; }

private:
    HDBRowSet m_rows;
    // The item of the record returned last, and the map's change count then
    // (a changed map may have freed the item).
    HDWordItem* m_lastItem = nullptr;
    uint32_t m_lastChange = 0;
};

// A record map that keeps back links in its records (a creator's "Records"
// part, back link "CreatorRecords").
class HDBRecordsRelation : public HDBRecords, public HRelation {
public:
    explicit HDBRecordsRelation(HDatabase* database);
    ~HDBRecordsRelation() override;

    // 6 the relation part, 7 the map part, else as a stored object.
    void* QueryType(int32_t type) override;
    const char* GetClassName() override;
    bool OnAdd(HPersist* object, const HValue& key) override;
    bool OnRemove(HPersist* object) override;
    bool OnChangeKey(HDWordItem* item, const HValue& newKey) override;
};

// The record as a database record, or null.
HDBRecord* AsDBRecord(HObject* object);

#endif  // DB_HDBRECORD_H_
