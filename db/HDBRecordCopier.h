#ifndef DB_HDBRECORDCOPIER_H_
#define DB_HDBRECORDCOPIER_H_

// Copy settings of a user-defined database: HDBRecordCopiers
// ("DBRecordCopiers"), the inner object's list "RecordCopiers", and
// HDBRecordCopier ("DBRecordCopier"), one named setting: "Name", "DID" (the
// destination database) and the "List" child "FIDs" of "Object" pairs with
// "SrcFID" and "DestFID"; a field stands in at most one pair. A copy run
// adds one record to the destination per source record (all, matching a
// condition, a text or a stored search draft) through the copy record
// editor, converting each paired value, and works in slices: it stops after
// 10 seconds once a record was copied, or after more than 9 attached files
// or 3,145,727 bytes of them, and answers where to go on.

#include <cstdint>
#include <functional>

#include "odb/HContainerList.h"
#include "odb/HTarget.h"

struct DBTempFile;
class HDBField;

class HDBRecordCopiers : public HContainerList {
public:
    explicit HDBRecordCopiers(HDatabase* database) : HContainerList(database) {}
    ~HDBRecordCopiers() override;
    const char* GetClassName() override;
};

class HDBRecordCopier : public HTarget {
public:
    // Attached files a copier object copies before a run stops.
    static constexpr int32_t kMaxFiles = 9;
    static constexpr int64_t kMaxFileBytes = 0x2FFFFF;
    // Rows of one page of the source, and the time budget of one slice.
    static constexpr int32_t kPageRows = 1000;
    static constexpr int64_t kSliceMilliseconds = 10000;

    explicit HDBRecordCopier(HDatabase* database) : HTarget(database) {}
    ~HDBRecordCopier() override;

    // "EnableCopy": CanCopy; "CheckAlive": CheckAlive (integer 1 or the
    // empty value); other names the stored property.
    const HValue& GetValue(const char* name) override;
    const char* GetClassName() override;

    virtual const char* GetName();
    virtual uint32_t GetDestinationID();
    virtual void SetName(const char* name);
    // HServerException 10204 for a blank name; 13941 thrown as a bare int
    // when another member of the list has the name.
    virtual void Rename(const char* name, HObject* list);
    // HQorinException 13947 unless the user administers did, 13790 when
    // its folder denies reading.
    virtual void SetDestination(uint32_t did);
    virtual void AddCopiedFile(int64_t size);
    // "FIDs", or null / its count, or 0.
    virtual HObject* GetFieldPairs();
    virtual int32_t GetFieldPairCount();
    // HServerException 501 for a field that does not exist, HQorinException
    // 13940 for types that may not be paired, 13943 for a field already in
    // a pair.
    virtual void AddFieldPair(uint32_t sourceFID, uint32_t destinationFID);
    virtual HDBField* GetSourceFieldOf(uint32_t destinationFID);
    virtual HDBField* GetDestinationFieldOf(uint32_t sourceFID);
    // Name, destination (with its checks) and every pair in order.
    virtual void CopySettingsTo(HDBRecordCopier* other);
    // CopySettingsTo, then a fresh copy name among the list's members.
    virtual void CopyAsNew(HDBRecordCopier* other, HObject* list);
    // The user administers the destination, may create records in it and
    // read its folder; there is a pair and every pair's destination field
    // is writable and its source field readable.
    virtual bool CanCopy();
    // The destination can be reached and every paired field exists.
    virtual bool CheckAlive();
    // Choose the source records readable by the user (from record number
    // and row position) and run CopyRows: true when more remains, with
    // number and position where to go on. HServerException 501 when no row
    // set can be made; CopyByDraftFile 101 for a reference that is not a
    // file-store name of the generated form or makes no path.
    virtual bool CopyAll(int32_t& number, uint32_t& position);
    virtual bool CopyMatching(HObject* condition, int32_t& number, uint32_t& position);
    virtual bool CopyMatchingText(const char* text, int32_t& number, uint32_t& position);
    virtual bool CopyByDraftFile(const DBTempFile& file, int32_t& number, uint32_t& position);
    // Every copied record adds 1; FinishCopy reports it.
    virtual void SetCounter(int32_t* counter);
    // The run over a row set of source records: HQorinException 13944 (no
    // destination), 13945/13946 (a paired field gone), 13876 (CanCopy
    // false), 13940 (a pair no longer permitted).
    virtual bool CopyRows(HObject* rowSet, int32_t& number, uint32_t& position);
    // With a counter, the notification of copied records; the cached inner
    // parts are forgotten.
    virtual void FinishCopy();

    int32_t GetCopiedFileCount() const { return m_fileCount; }
    int64_t GetCopiedFileBytes() const { return m_fileBytes; }

    // Whether a field of type `source` may be copied into one of type
    // `destination`; a TimeCalc source counts as its result type.
    static bool IsPermittedPair(int32_t source, int32_t destination, int32_t sourceResultType);
    static bool IsPermittedPair(HDBField* source, HDBField* destination);

private:
    HObject* SourceInner();
    // The destination's inner, or null when it cannot be reached.
    HObject* DestinationInner();
    void ForgetInners();
    bool CopyFound(HObject* rowSet, int32_t& number, uint32_t& position);
    bool Search(HObject* condition, const char* text, int32_t& number, uint32_t& position);

    HObject* m_sourceInner = nullptr;
    HObject* m_destinationInner = nullptr;
    int32_t m_fileCount = 0;
    int64_t m_fileBytes = 0;
    int32_t* m_counter = nullptr;
};

// The inner's "RecordCopiers" when it is a "DBRecordCopiers" list, else
// null; the ID forms take a database ID (HServerException 501 when it is
// missing).
HDBRecordCopiers* FindDBRecordCopiers(HObject* inner);
HDBRecordCopiers* FindDBRecordCopiersByID(uint32_t did);
// The same, made as an empty list when missing.
HDBRecordCopiers* GetOrCreateDBRecordCopiers(HObject* inner);
HDBRecordCopiers* GetOrCreateDBRecordCopiersByID(uint32_t did);
// Empties the list when there is one.
void ClearDBRecordCopiers(HObject* inner);
void ClearDBRecordCopiersByID(uint32_t did);
// The member of that object ID when it is a "DBRecordCopier", else null.
HDBRecordCopier* FindDBRecordCopier(HObject* list, uint32_t oid);
// A new copier at the end of the list (HServerException 502 when the list
// refuses it).
HDBRecordCopier* NewDBRecordCopier(HObject* list);

// What a copy run leaves to its surroundings; an empty slot takes the
// program's own: the monotonic clock in milliseconds that bounds a slice,
// and NotifyRecordsCopied at the end of a run (tests record both).
struct HDBRecordCopyServices {
    std::function<int64_t()> clock;
    std::function<void(uint32_t did, uint32_t sourceDID, int32_t count)> notifyRecordsCopied;
};
HDBRecordCopyServices& GetDBRecordCopyServices();

#endif  // DB_HDBRECORDCOPIER_H_
