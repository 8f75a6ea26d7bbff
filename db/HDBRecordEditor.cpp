/*
 * Runs the add, duplicate, modify and delete operations on the records of one database, while the
 * value editors of a derived class do the work per field. Addition and duplication share
 * StartNewRecord and FinishNewRecord and differ in the field walk between them; both forms of
 * ModifyRecord end in ModifyFields. The steps of an operation share the cached inner, field list
 * and maps, which the Notify methods drop, so only numbers, IDs and copied values may cross a
 * notification, no record pointer. The log comes last and lives on the record number and the form
 * view ID kept in m_formViewID.
 */
#include "db/HDBRecordEditor.h"

#include <cstdint>
#include <vector>

#include "VESKTools/HException.h"
#include "VESKTools/HPool.h"
#include "VESKTools/HString.h"
#include "db/HDBDatabase.h"
#include "db/HDBField.h"
#include "db/HDBHelpers.h"
#include "db/HDBIndexUpkeep.h"
#include "db/HDBRecord.h"
#include "db/HDBRecordComment.h"
#include "db/HDBRecordOperations.h"
#include "db/HDBRecordValueEditor.h"
#include "odb/HCollection.h"
#include "odb/HDatabase.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HPersist.h"
#include "odb/HTarget.h"
#include "VESKTools/HVector.h"
#include "server/HServerException.h"
#include "system/HQorinException.h"

// Made on the first call, so code that fills slots at start-up does not depend on the order in
// which static objects are constructed. There is one instance, so a slot filled once serves every
// editor.
HDBRecordEditorServices& GetDBRecordEditorServices() {
    static HDBRecordEditorServices services;
    return services;
}

namespace {

// A missing object and one that is no database record both end in 501, so callers may use the
// result without a null test.
HDBRecord* RequireDBRecord(HObject* object) {
    HDBRecord* record = object != nullptr ? AsDBRecord(object) : nullptr;
    if (record == nullptr) HTHROW(HServerException, 501);
    return record;
}

// Marks the span of one operation for the kept form view ID.
class OperationScope {
public:
    // -1 means that no ID is kept, while 0 means an operation without a form view. The destructor
    // restores -1 also when an exception leaves the operation, so a later FormViewID does not
    // answer a stale ID. Scopes must not nest on one editor: the end of the inner one would wipe
    // the ID of the outer one. DuplicateRecord therefore hands over to AddRecord before it opens
    // its own.
    explicit OperationScope(int64_t& id) : m_id(id) { m_id = -1; }
    ~OperationScope() { m_id = -1; }

private:
    int64_t& m_id;
};

// Where an operation on the records of inner builds what it makes: the
// slab of inner's database (see HDatabase::SlabForEdits), or the pool.
HPoolArena* EditSlabOf(HObject* inner) {
    HDatabase* store = StoreOf(inner);
    return store != nullptr ? store->SlabForEdits() : nullptr;
}

// Answers 0, which stands for no comment, when the text is null or empty. A text of blanks only is
// not empty here and is added as a comment.
uint32_t CommentOf(uint32_t did, int32_t number, const char* text) {
    if (text == nullptr || *text == '\0') return 0;
    return AddRecordComment(did, static_cast<uint32_t>(number), text, 0, 1);
}

}  // namespace

HDBRecordEditor::~HDBRecordEditor() = default;

// --- Caches. ------------------------------------------------------------------------------

HDBDatabase* HDBRecordEditor::GetDatabase() {
    if (m_database == nullptr) m_database = HDBApplication::GetDatabaseOrThrow(m_did);
    return m_database;
}

HObject* HDBRecordEditor::GetInner() {
    if (m_inner == nullptr) {
        // Called for its check alone: a database missing from the catalogue throws here, before
        // its inner object is asked for.
        GetDatabase();
        m_inner = HDBDatabase::GetInner(m_did, 0);
    }
    return m_inner;
}

// Everything goes together, because the fields and both maps belong to the inner object. Fields
// hands out a reference to m_fields, so this must not run while a caller is still walking that
// list.
void HDBRecordEditor::ForgetCaches() {
    m_database = nullptr;
    m_inner = nullptr;
    m_fields.clear();
    m_fieldsRead = false;
    m_records = nullptr;
    m_whatsNew = nullptr;
}

const std::vector<HDBField*>& HDBRecordEditor::Fields(bool create) {
    HObject* inner = GetInner();
    // Read once per cached inner: the editor changes no field, and a run of
    // operations without a notification (a copy) walks the same list. Only
    // a notification forgets it, after the walks of an operation.
    if (m_fieldsRead) return m_fields;
    HObject* list = create ? GetOrCreateChild(inner, "Fields", HTYPE_COLLECTION, "DBFields")
                           : inner->GetObject("Fields");
    HCollection* collection = list != nullptr ? AsCollection(list) : nullptr;
    m_fields.clear();
    // m_fieldsRead stays false here, so a later call with create set can still make the list.
    if (collection == nullptr) return m_fields;
    for (HIterator* it = collection->GetIterator(); it->HasNext();) {
        // Members that are not fields are skipped, so the value editors get no null field.
        if (auto* field = dynamic_cast<HDBField*>(it->GetNext())) m_fields.push_back(field);
    }
    m_fieldsRead = true;
    return m_fields;
}

bool HDBRecordEditor::TakesInput(uint32_t fid, HObject* formView,
                                 const std::vector<uint32_t>* list) {
    // A given list decides alone and the form view is not consulted: with the list {12, 15}, field
    // 15 takes input even if the form view does not hold it. A list that is given but empty lets
    // no field take input, unlike a null one.
    if (list != nullptr) {
        for (uint32_t listed : *list) {
            if (listed == fid) return true;
        }
        return false;
    }
    if (formView == nullptr) return true;
    // The form view's field list: "FIDs", field and divider IDs in order.
    HObject* ids = formView->GetObject("FIDs");
    HVector* vector = ids != nullptr ? AsVector(ids) : nullptr;
    // A form view without a usable list takes no input at all, the opposite of having no form
    // view.
    if (vector == nullptr) return false;
    const int32_t count = vector->GetCount();
    for (int32_t i = 0; i < count; ++i) {
        if (vector->GetAt(i).GetDWord() == fid) return true;
    }
    return false;
}

HObject* HDBRecordEditor::OperationFormView() {
    HObject* view = GetFormView();
    // Kept in 64 bits so that no 32-bit ID, not even 0xFFFFFFFF, can be mistaken for -1.
    m_formViewID = view != nullptr ? static_cast<int64_t>(view->GetOID()) : 0;
    return view;
}

uint32_t HDBRecordEditor::FormViewID() {
    // Within an operation the ID taken before the notification: the form
    // view lives in the database file, which the notifier has closed.
    if (m_formViewID >= 0) return static_cast<uint32_t>(m_formViewID);
    HObject* view = GetFormView();
    return view != nullptr ? view->GetOID() : 0;
}

// --- Stamps. --------------------------------------------------------------------------------

void HDBRecordEditor::SetCreated(HObject* record) {
    HObject* inner = GetInner();
    TouchTime(record, "CTime");
    SetUserStamp(record, "UID", "Creater", nullptr, nullptr);
    // The index call gets only the inner and the record, so the creator has to be stamped on the
    // record before it.
    AddToCreatorIndex(inner, record);
    SetModified(record);
    if (HasCreateTimeIndex(inner)) UpdateCreateTimeIndex(inner, record, HValue(), 1);
}

void HDBRecordEditor::SetModified(HObject* record) {
    // A record without "MTime" counts as new. The test has to come before the stamping, after
    // which no record would look new any more.
    StampModified(record, record->GetValue("MTime").IsEmpty());
}

void HDBRecordEditor::StampModified(HObject* record, bool isNew) {
    HObject* inner = GetInner();
    // Made when missing before the record's stamps, which make no object.
    if (m_whatsNew == nullptr) {
        m_whatsNew = GetOrCreateChild(inner, "WhatsNew", HTYPE_MAP, "DBIndexMap");
    }
    TouchRecordModified(inner, m_whatsNew, record, isNew);
}

// --- Addition and duplication. ---------------------------------------------------------------

bool HDBRecordEditor::UpdateTaskOfAdded(int32_t number, uint32_t commentID) {
    HDBRecordEditorServices& services = GetDBRecordEditorServices();
    // The slot is tested first because calling an empty std::function throws. An empty slot
    // answers false: no worker was assigned.
    return services.updateTaskOfAddedRecord &&
           services.updateTaskOfAddedRecord(m_did, number, commentID);
}

HObject* HDBRecordEditor::StartNewRecord() {
    HObject* inner = GetInner();
    TouchTime(inner, "MTime");
    // Kept with the inner, so several additions without a notification in between look the map up
    // once.
    if (m_records == nullptr) {
        m_records = GetOrCreateChild(inner, "Records", HTYPE_MAP, "DBRecords");
    }
    HObject* record = CreateDBRecord(inner, m_records, 0);
    SetCreated(record);
    return record;
}

int32_t HDBRecordEditor::FinishNewRecord(HObject* record, const char* commentText) {
    // Read at once, because the record must not be touched after NotifyAdded, which ends with the
    // database file closed. The comment is added before the task step and the notification, as
    // both carry its ID.
    const int32_t number = record->GetValue("RNumber").GetInt();
    const uint32_t comment = CommentOf(m_did, number, commentText);
    const bool task = UpdateTaskOfAdded(number, comment);
    NotifyAdded(number, task, comment);
    WriteAddLog(number);
    return number;
}

int32_t HDBRecordEditor::AddRecord(const char* commentText) {
    OperationScope scope(m_formViewID);
    HPoolArenaScope slab(EditSlabOf(GetInner()));
    HObject* record = StartNewRecord();
    HObject* formView = OperationFormView();
    // Each field is visited, also those that take no input, since calculated and numbering fields
    // get their value whatever the flag says. A database without a field list still gets its
    // record, just without field values.
    for (HDBField* field : Fields(false)) {
        HDBRecordValueEditor* editor = CreateValueEditor(field);
        editor->OnAdd(record, TakesInput(field->GetOID(), formView, nullptr));
    }
    return FinishNewRecord(record, commentText);
}

int32_t HDBRecordEditor::DuplicateRecord(int32_t sourceNumber, const char* commentText) {
    // Tested before anything is made, so a missing source costs no half-built record; AddRecord
    // then opens its own scope.
    if (FindDBRecordInInner(GetInner(), sourceNumber) == nullptr) return AddRecord(commentText);
    OperationScope scope(m_formViewID);
    HPoolArenaScope slab(EditSlabOf(GetInner()));
    HObject* record = StartNewRecord();
    // Looked up again: making the new record may have moved the map's nodes.
    HObject* source = FindDBRecordInInner(GetInner(), sourceNumber);
    if (source == nullptr) HTHROW(HServerException, 501);
    HObject* formView = OperationFormView();
    for (HDBField* field : Fields(false)) {
        HDBRecordValueEditor* editor = CreateValueEditor(field);
        editor->OnDuplicate(record, source, TakesInput(field->GetOID(), formView, nullptr));
    }
    return FinishNewRecord(record, commentText);
}

// --- Modification. ------------------------------------------------------------------------------

void HDBRecordEditor::ModifyRecord(int32_t number) { ModifyFields(number, nullptr, 0, 0); }

void HDBRecordEditor::ModifyRecord(int32_t number, const char* commentText) {
    // The ID has to exist before ModifyFields starts, because the task handling and the
    // notification in there both pass it on; without a text they get 0.
    const uint32_t comment = CommentOf(m_did, number, commentText);
    ModifyFields(number, nullptr, 0, comment);
}

void HDBRecordEditor::ModifyFields(int32_t number, const std::vector<uint32_t>* fieldIDs,
                                   int32_t handling, uint32_t commentID) {
    OperationScope scope(m_formViewID);
    HDBRecord* record = RequireDBRecord(FindDBRecordInInner(GetInner(), number));
    HDBRecordEditorServices& services = GetDBRecordEditorServices();
    HValue worker;
    HValue status;
    HValue deadline;
    if (services.getRecordTaskValues) {
        // Taken before the field walk, which may overwrite the worker and the status.
        // addTaskHandling later gets these copies as the old values; they stay empty while the
        // slot is empty.
        services.getRecordTaskValues(m_did, record, worker, status, deadline);
    }
    TouchTime(GetInner(), "MTime");
    // A lock that stands in the way throws here, before the record's own stamps and fields are
    // changed.
    record->CheckEditLock(GetSessionID());
    // The stamps move even when no value editor reports a change afterwards.
    SetModified(record);
    HObject* formView = OperationFormView();
    std::vector<uint32_t> changed;
    for (HDBField* field : Fields(false)) {
        HDBRecordValueEditor* editor = CreateValueEditor(field);
        const uint32_t fid = field->GetOID();
        // A field may change without taking input. If the form holds only field 5, and calculated
        // field 9, stored after it, depends on it, a new value in 5 makes the list {5, 9}.
        if (editor->OnModify(record, TakesInput(fid, formView, fieldIDs))) changed.push_back(fid);
    }
    // The last use of the record pointer: it has to come before NotifyModified, which closes the
    // file the record lives in.
    record->ReleaseEditLock(GetSessionID());
    const bool task = services.addTaskHandling &&
                      services.addTaskHandling(m_did, number, handling, commentID, &worker, &status);
    NotifyModified(number, changed, task, commentID);
    WriteEditLog(number);
}

// --- Deletion. ---------------------------------------------------------------------------------

void HDBRecordEditor::DeleteRecord(int32_t number) {
    HObject* inner = GetInner();
    HDBRecord* record = RequireDBRecord(FindDBRecordInInner(inner, number));
    // A lock only stands in the way while it is valid and someone else's.
    if (IsRecordLockedBySession(record) && !IsRecordLockedByCaller(record, GetSessionID())) {
        HTHROW(HQorinException, 13720);
    }
    HDBRecordEditorServices& services = GetDBRecordEditorServices();
    // Creator, time and worker are copied out because the notification needs them when the record
    // is already gone. The name goes into an HString, since the text pointer belongs to the
    // record's value.
    const uint32_t creatorID = record->GetValue("UID").GetDWord();
    const HString creatorName(record->GetValue("Creater").GetText());
    const HValue createTime(record->GetValue("CTime"));
    const uint32_t worker =
        services.getRecordTaskWorker ? services.getRecordTaskWorker(m_did, record) : 0;

    const uint32_t oid = record->GetOID();
    if (HMap* whatsNew = AsMap(GetOrCreateChild(inner, "WhatsNew", HTYPE_MAP, "DBIndexMap"))) {
        // An entry is named by time and object ID together, because several records can carry the
        // same time. The record must still have the "MTime" under which it was entered.
        whatsNew->RemoveEntry(record->GetValue("MTime"), oid);
    }
    if (HObject* index = inner->GetObject("CreateTimeIndex")) {
        if (HMap* map = AsMap(index)) map->RemoveEntry(createTime, oid);
    }
    if (HObject* index = inner->GetObject("CommentTimeIndex")) {
        HMap* map = AsMap(index);
        const HValue commented(record->GetValue("LatestCommentTime"));
        // A record that was never commented on may have no entry here, so the entry is looked for
        // before it is removed.
        if (map != nullptr && map->Contains(commented, oid) != 0) map->RemoveEntry(commented, oid);
    }
    // Has to run while the record is still in place: the value editors read its values, and the
    // file editor builds the path of the file to delete from its number.
    for (HDBField* field : Fields(true)) CreateValueEditor(field)->OnDelete(record);

    // The record's task activities. The relation exists only in task
    // databases; a record without one lists none.
    HObject* activities = record->GetRelationOfKind("ActivitiesSubset", 4);
    if (activities != nullptr) {
        activities->SetValue("CanIterate", HValue(1));
        // The IDs are gathered first, because removing an activity during the walk could change
        // the relation under the iterator.
        std::vector<uint32_t> ids;
        // A map relation ("DWordRelation") walks through its map part.
        HMap* map = AsMap(activities);
        HCollection* members = map == nullptr ? AsCollection(activities) : nullptr;
        HIterator* it = map != nullptr ? map->GetIterator()
                                       : members != nullptr ? members->GetIterator() : nullptr;
        while (it != nullptr && it->HasNext()) {
            if (HObject* activity = it->GetNext()) ids.push_back(activity->GetOID());
        }
        if (services.removeTaskActivity) {
            for (uint32_t id : ids) services.removeTaskActivity(inner, id);
        }
    }

    HValue key;
    key.SetDWord(static_cast<uint32_t>(number));
    // From here on the record pointer is dead; the remaining steps use the number and the copies
    // taken above.
    RequireMap(inner->GetObject("Records"))->RemoveKey(key);
    TouchTime(inner, "MTime");
    HDBRecordServices& records = GetDBRecordServices();
    if (records.recordRemoved) records.recordRemoved(m_did, static_cast<uint32_t>(number));
    NotifyDeleted(number, creatorID, creatorName.GetText(), createTime, worker);
    WriteDeleteLog(number);
}

// --- Notification and log. ------------------------------------------------------------------------

namespace {

// What every notifier does first: commit and close the database's file.
void CloseForNotification(uint32_t did) { CloseDatabaseByID(did); }

}  // namespace

void HDBRecordEditor::NotifyAdded(int32_t number, bool taskResult, uint32_t commentID) {
    HDBRecordEditorServices& services = GetDBRecordEditorServices();
    // Emptied before the notifier because the file is about to be closed, and this also holds when
    // the notifier throws. Emptied again after it, so that nothing fetched in the meantime
    // survives. The other two notifications do the same.
    ForgetCaches();
    if (services.notifyAdded) {
        services.notifyAdded(m_did, number, taskResult, commentID);
    } else {
        CloseForNotification(m_did);
    }
    ForgetCaches();
}

void HDBRecordEditor::NotifyModified(int32_t number, const std::vector<uint32_t>& changed,
                                     bool taskResult, uint32_t commentID) {
    HDBRecordEditorServices& services = GetDBRecordEditorServices();
    ForgetCaches();
    if (services.notifyModified) {
        services.notifyModified(m_did, number, changed, taskResult, commentID);
    } else {
        CloseForNotification(m_did);
    }
    ForgetCaches();
}

void HDBRecordEditor::NotifyDeleted(int32_t number, uint32_t creatorID, const char* creatorName,
                                    const HValue& createTime, uint32_t worker) {
    HDBRecordEditorServices& services = GetDBRecordEditorServices();
    ForgetCaches();
    if (services.notifyDeleted) {
        // The slot gets an empty text rather than a null pointer, so it need not test the name.
        services.notifyDeleted(m_did, number, creatorID, creatorName != nullptr ? creatorName : "",
                               createTime, worker);
    } else {
        CloseForNotification(m_did);
    }
    ForgetCaches();
}

void HDBRecordEditor::WriteAddLog(int32_t number) {
    HDBRecordEditorServices& services = GetDBRecordEditorServices();
    // Runs after the file was closed, so the operation scope must still be open for FormViewID to
    // answer from the kept ID.
    if (services.writeAddLog) services.writeAddLog(m_did, number, FormViewID());
}

void HDBRecordEditor::WriteEditLog(int32_t number) {
    HDBRecordEditorServices& services = GetDBRecordEditorServices();
    if (services.writeEditLog) services.writeEditLog(m_did, number, FormViewID());
}

void HDBRecordEditor::WriteDeleteLog(int32_t number) {
    HDBRecordEditorServices& services = GetDBRecordEditorServices();
    // A deletion uses no form view, so none is logged and DeleteRecord opens no operation scope.
    if (services.writeDeleteLog) services.writeDeleteLog(m_did, number);
}
