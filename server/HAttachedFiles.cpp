/*
 * Keeps the file records of a stored record in step with their data files. Records are made,
 * filled and added to the list at once, while changes to the bytes go through the system's file
 * actions. A data file is addressed by the data name and the object ID of its file record, so a
 * record has to exist before its file can be queued. Adding, copying and moving share one helper
 * that makes the stamped record.
 */
#include "server/HAttachedFiles.h"

#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "server/HDataPath.h"
#include "server/HMultipart.h"
#include "server/HObjectPath.h"
#include "server/HSystem.h"

namespace {

// Stored class names of the list and its file records.
constexpr const char* kFilesName = "Files";
constexpr const char* kListClass = "List";
constexpr const char* kFileRecordClass = "Object";

HValue TimeStampValue(int32_t seconds) {
    HValue value;
    value.SetTimeStamp(seconds);
    return value;
}

// A text value that stays a (possibly empty) string.
void SetText(HObject* target, const char* key, const HString& text) {
    HValue value;
    value.SetString(text);
    target->SetValue(key, value);
}

// A new file record appended to the list, stamped with `timeStamp`.
HObject* NewFileRecord(HObject* filesList, int32_t timeStamp) {
    // A null list and an object that is no collection both end as a null collection, so one check
    // raises 502 for either.
    auto* collection = filesList != nullptr
                           ? static_cast<HCollection*>(filesList->QueryType(HTYPE_COLLECTION))
                           : nullptr;
    if (collection == nullptr) HTHROW(HServerException, 502);
    HObject* record = NewObjectOfClass(kFileRecordClass, filesList);
    // An answer of 0 from Add raises 502 before a value is set or a file action queued for the
    // record.
    if (collection->Add(record) == 0) HTHROW(HServerException, 502);
    record->SetValue("TimeStamp", TimeStampValue(timeStamp));
    return record;
}

HObject* TransferAttachedFile(HObject* filesList, HObject* source, int32_t timeStamp,
                              const char* dataName, bool move) {
    HObject* record = NewFileRecord(filesList, timeStamp);
    for (const char* key : {"FileName", "Type", "SubType"}) {
        record->SetValue(key, source->GetValue(key));
    }
    // The transfer names its two files by the source's and the new record's IDs under one data
    // name, so it has to follow NewFileRecord. The last argument selects a move (true) or a copy
    // (false).
    RegisterDataFileTransfer(HSystem::GetSystem()->GetFileActions(), dataName,
                             static_cast<int32_t>(source->GetOID()), 0, nullptr,
                             static_cast<int32_t>(record->GetOID()), 0, move);
    return record;
}

}  // namespace

HObject* AttachUploadedFiles(HObject* record, const char* dataName, bool withData) {
    HMultiPart& uploads = GetMultiPart();
    if (uploads.GetCount() == 0) return record;
    // Reached only when there is at least one upload, so a request without files leaves the record
    // without a new, empty list.
    HObject* list = GetOrCreateChild(record, kFilesName, HTYPE_COLLECTION, kListClass);
    HObject* last = record;
    for (HPosition pos = uploads.GetHeadPosition(); pos != nullptr;) {
        last = AddUploadedFile(list, uploads.GetNext(pos), dataName, withData);
    }
    return last;
}

HObject* AddUploadedFile(HObject* filesList, HFileItem* upload, const char* dataName,
                         bool withData) {
    HSystem* system = HSystem::GetSystem();
    HObject* record = NewFileRecord(filesList, system->GetRequestTime());
    record->SetValue("FileName", upload->value);
    SetText(record, "Type", upload->mainType);
    SetText(record, "SubType", upload->subType);
    // The record is complete by now: without data, without a data name, or when no path can be
    // formed, it is still returned and only the file action is left out.
    if (withData && dataName != nullptr) {
        HDataPath path;
        if (path.Set(dataName, nullptr, static_cast<int32_t>(record->GetOID()), 0)) {
            system->GetFileActions().Create(upload, path.GetText());
        }
    }
    return record;
}

HObject* CopyAttachedFile(HObject* filesList, HObject* source, const char* dataName) {
    return TransferAttachedFile(filesList, source, HSystem::GetSystem()->GetRequestTime(),
                                dataName, false);
}

HObject* MoveAttachedFile(HObject* filesList, HObject* source, int32_t timeStamp,
                          const char* dataName) {
    return TransferAttachedFile(filesList, source, timeStamp, dataName, true);
}

void DeleteAttachedFiles(HObject* record, const char* dataName) {
    HObject* list = record != nullptr ? record->GetObject(kFilesName) : nullptr;
    auto* collection =
        list != nullptr ? static_cast<HCollection*>(list->QueryType(HTYPE_COLLECTION)) : nullptr;
    if (collection == nullptr || dataName == nullptr) return;
    HServerFileActions& actions = HSystem::GetSystem()->GetFileActions();
    HIterator* it = collection->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* member = it->GetNext();
        // The path is built from the member's ID, so a member with ID 0 has no data file to
        // address and is passed over.
        if (member == nullptr || member->GetOID() == 0) continue;
        HDataPath path;
        if (path.Set(dataName, nullptr, static_cast<int32_t>(member->GetOID()), 0)) {
            actions.Delete(path.GetText());
        }
    }
}

// Fills a record that already exists: nothing is added to a list and no file action is queued
// here.
void SetUploadedFileValues(HObject* fileRecord, HFileItem* upload) {
    fileRecord->SetValue("FileName", upload->value);
    fileRecord->SetValue("TimeStamp", TimeStampValue(HSystem::GetSystem()->GetRequestTime()));
    SetText(fileRecord, "Type", upload->mainType);
    SetText(fileRecord, "SubType", upload->subType);
    fileRecord->SetValue("Size", HValue(upload->size));
}

void CopyFileValues(HObject* destination, HObject* source) {
    for (const char* key : {"FileName", "Size"}) {
        // An empty source value leaves the destination's own name or size standing.
        const HValue& value = source->GetValue(key);
        if (!value.IsEmpty()) destination->SetValue(key, value);
    }
    for (const char* key : {"Type", "SubType"}) destination->SetValue(key, source->GetValue(key));
}
