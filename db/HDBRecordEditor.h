#ifndef DB_HDBRECORDEDITOR_H_
#define DB_HDBRECORDEDITOR_H_

// The record editor: the one road by which a record of a user-defined
// database is added, changed, duplicated or deleted. It walks the fields of
// the database, lets each field's value editor take the value, and then does
// the bookkeeping every record operation shares, in this order: the inner's
// "MTime"; record stamps and the time indexes; field values and their
// index entries; the first comment; the task bookkeeping; the notification
// (which commits and closes the database's own file); the operation log.
//
// The class is abstract: a derived editor supplies the value editors, the
// input form view and the session text (the web form, or a source record
// when records are copied). The editor checks no database rights; its
// callers do. It keeps the catalogue entry and the inner object in two
// caches, with the inner's list of fields, emptied after every notifier
// call: no pointer into the database file is trusted across a notification
// or a failure.

#include <cstdint>
#include <functional>
#include <vector>

#include "VESKTools/HValue.h"

class HDBDatabase;
class HDBField;
class HDBRecord;
class HDBRecordValueEditor;
class HObject;

class HDBRecordEditor {
public:
    explicit HDBRecordEditor(uint32_t did) : m_did(did) {}
    HDBRecordEditor(const HDBRecordEditor&) = delete;
    HDBRecordEditor& operator=(const HDBRecordEditor&) = delete;
    virtual ~HDBRecordEditor();

    // A new record from the inputs and defaults; with a non-empty comment
    // text, its first comment. Answers the new record number.
    virtual int32_t AddRecord(const char* commentText);
    virtual void ModifyRecord(int32_t number);
    // A non-empty comment is added first and its ID passed on.
    virtual void ModifyRecord(int32_t number, const char* commentText);
    // fieldIDs null: the fields of the form view take input; else exactly
    // the listed fields. HServerException 501 for a missing record;
    // HQorinException 13720/13721 from the edit lock.
    virtual void ModifyFields(int32_t number, const std::vector<uint32_t>* fieldIDs,
                              int32_t handling, uint32_t commentID);
    // A new record whose fields take their values from the source (AddRecord
    // when the source is missing). Answers the new record number.
    virtual int32_t DuplicateRecord(int32_t sourceNumber, const char* commentText);
    // HServerException 501 for a missing record; HQorinException 13720 while
    // another session holds the record's lock.
    virtual void DeleteRecord(int32_t number);

    // The derived editor keeps ownership of the value editors it makes;
    // each lives at least until the operation ends.
    virtual HDBRecordValueEditor* CreateValueEditor(HDBField* field) = 0;
    virtual HObject* GetFormView() = 0;
    virtual const char* GetSessionID() = 0;

    virtual void NotifyAdded(int32_t number, bool taskResult, uint32_t commentID);
    virtual void NotifyModified(int32_t number, const std::vector<uint32_t>& changed,
                                bool taskResult, uint32_t commentID);
    virtual void NotifyDeleted(int32_t number, uint32_t creatorID, const char* creatorName,
                               const HValue& createTime, uint32_t worker);
    virtual void WriteAddLog(int32_t number);
    virtual void WriteEditLog(int32_t number);
    virtual void WriteDeleteLog(int32_t number);
    // "CTime", "UID"/"Creater", the creator index, SetModified, the
    // "CreateTimeIndex" when the database keeps one.
    virtual void SetCreated(HObject* record);
    // "MTime", "MID"/"Modifier" and the record's "WhatsNew" entry moved.
    virtual void SetModified(HObject* record);
    // The task bookkeeping of an added record (the task slot); true when
    // it assigned the record to a worker.
    virtual bool UpdateTaskOfAdded(int32_t number, uint32_t commentID);

    uint32_t GetDatabaseID() const { return m_did; }
    // The catalogue entry (HServerException 501 when missing) and the inner
    // object, fetched again after every notification.
    HDBDatabase* GetDatabase();
    HObject* GetInner();

protected:
    // Empties the caches.
    void ForgetCaches();
    // SetModified for a record known to be new (isNew: it has no "MTime"
    // yet) or not.
    void StampModified(HObject* record, bool isNew);

private:
    // Steps 1-5 of an addition, shared with the duplication.
    HObject* StartNewRecord();
    int32_t FinishNewRecord(HObject* record, const char* commentText);
    // The field takes input: in the given list, else in the form view's
    // "FIDs", else (no form view) always.
    static bool TakesInput(uint32_t fid, HObject* formView, const std::vector<uint32_t>* list);
    // The fields of the inner's "Fields" in stored order (created when asked),
    // read once while the inner is cached.
    const std::vector<HDBField*>& Fields(bool create);
    // GetFormView, its ID kept for the rest of the operation.
    HObject* OperationFormView();
    uint32_t FormViewID();

    uint32_t m_did;
    HDBDatabase* m_database = nullptr;
    HObject* m_inner = nullptr;
    // The inner's fields, valid while m_fieldsRead.
    std::vector<HDBField*> m_fields;
    bool m_fieldsRead = false;
    // The inner's "Records" and "WhatsNew" maps once asked for, while the
    // inner is cached.
    HObject* m_records = nullptr;
    HObject* m_whatsNew = nullptr;
    // The form view ID of the running operation, -1 outside one.
    int64_t m_formViewID = -1;
};

// The work the record editor hands to code built on it, through slots that
// code fills at start-up. The task slots and the log slots do nothing
// while empty. The notification slots are the notifiers proper; while one
// is empty the editor still commits and closes the database file, as the
// notifiers do first, so what callers see does not depend on them.
struct HDBRecordEditorServices {
    // Filled by the notification mail code.
    std::function<void(uint32_t did, int32_t number, bool taskResult, uint32_t commentID)>
        notifyAdded;
    std::function<void(uint32_t did, int32_t number, const std::vector<uint32_t>& changed,
                       bool taskResult, uint32_t commentID)>
        notifyModified;
    std::function<void(uint32_t did, int32_t number, uint32_t creatorID, const char* creatorName,
                       const HValue& createTime, uint32_t worker)>
        notifyDeleted;
    // Filled by the operation log code (form view ID 0: none).
    std::function<void(uint32_t did, int32_t number, uint32_t formViewID)> writeAddLog;
    std::function<void(uint32_t did, int32_t number, uint32_t formViewID)> writeEditLog;
    std::function<void(uint32_t did, int32_t number)> writeDeleteLog;
    // Filled by the task code: the bookkeeping of an added record and of a
    // change (true when the record was assigned to a new worker), the
    // record's worker, status and deadline before a change, its worker as a
    // user ID (0 none), and the removal of one task activity.
    std::function<bool(uint32_t did, int32_t number, uint32_t commentID)> updateTaskOfAddedRecord;
    std::function<void(uint32_t did, HObject* record, HValue& worker, HValue& status,
                       HValue& deadline)>
        getRecordTaskValues;
    std::function<bool(uint32_t did, int32_t number, int32_t handling, uint32_t commentID,
                       const HValue* oldWorker, const HValue* oldStatus)>
        addTaskHandling;
    std::function<uint32_t(uint32_t did, HObject* record)> getRecordTaskWorker;
    std::function<void(HObject* inner, uint32_t activityID)> removeTaskActivity;
};
HDBRecordEditorServices& GetDBRecordEditorServices();

#endif  // DB_HDBRECORDEDITOR_H_
