#include "QorinObject/WorkFlow/HWorkFlowFiles.h"

#include "QorinObject/WorkFlow/HWorkFlowPaths.h"
#include "QorinObject/WorkFlow/internal/HWorkFlowSupport.h"
#include "VESKTools/HException.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HServerException.h"
#include "odb/HDatabase.h"
#include "server/HDataPath.h"
#include "server/HGeneralSystem.h"
#include "server/HMultipart.h"
#include "server/HObjectPath.h"

using namespace workflow_detail;

namespace {

const char kWorkFlowTree[] = "WorkFlow";
const char kPersonalTree[] = "Personal";

// Where one record's data file lies: the tree and the IDs under it.
struct FileLocation {
    bool workflow = false;
    uint32_t user = 0;  // personal storage: the login user
};

FileLocation LocationOf(HObject* owner) {
    FileLocation location;
    location.workflow = IsWorkFlowStorage(owner);
    if (!location.workflow) location.user = RequireLoginUserID();
    return location;
}

// The data-file path of a record; false when it cannot be built (an ID 0).
bool RecordPath(const FileLocation& location, uint32_t recordID, HDataPath& path) {
    if (location.workflow) {
        return path.Set(kWorkFlowTree, nullptr, static_cast<int32_t>(recordID), 0) &&
               recordID != 0;
    }
    return path.Set(kPersonalTree, nullptr, static_cast<int32_t>(location.user),
                    static_cast<int32_t>(recordID)) &&
           location.user != 0 && recordID != 0;
}

int32_t RecordFileSize(const FileLocation& location, uint32_t recordID) {
    if (location.workflow) {
        return GetDataFileSizeByIDs(kWorkFlowTree, static_cast<int32_t>(recordID), 0);
    }
    return GetDataFileSizeByIDs(kPersonalTree, static_cast<int32_t>(location.user),
                                static_cast<int32_t>(recordID));
}

// Makes the directories above the record's data file.
bool MakeRecordDirectory(const FileLocation& location, uint32_t recordID) {
    HStringList components;
    HString number;
    components.AddTail(HString(location.workflow ? kWorkFlowTree : kPersonalTree));
    if (!location.workflow) {
        number.Format("%u", location.user);
        components.AddTail(number);
    }
    number.Format("%u", recordID);
    components.AddTail(number);
    HString directory;
    return JoinDataPathParent(components, directory, true);
}

HCollection* FilesOf(HObject* owner) {
    return AsCollection(GetOrCreateChild(owner, "Files", HTYPE_COLLECTION, "List"));
}

HObject* NewFileRecord(HObject* owner) {
    HCollection* files = FilesOf(owner);
    HObject* record = NewObjectOfClass("Object", owner);
    if (files->Add(record) == 0) throw HServerException(502);
    record->SetTimeStamp("TimeStamp", RequestTime());
    return record;
}

void SetText(HObject* record, const char* name, const HBaseString& text) {
    record->SetValue(name, HValue(text));
}

HObject* TransferAttachedFile(HObject* destination, HObject* source, uint32_t recordID,
                              bool move) {
    HObject* sourceFiles = GetOrCreateChild(source, "Files", HTYPE_COLLECTION, nullptr);
    HObject* sourceRecord = GetChildByOID(sourceFiles, recordID, HTYPE_TARGET);
    const FileLocation from = LocationOf(source);
    const FileLocation to = LocationOf(destination);
    HObject* record = NewFileRecord(destination);
    CopyValue(record, sourceRecord, "FileName");
    CopyValue(record, sourceRecord, "Type");
    CopyValue(record, sourceRecord, "SubType");
    if (move) {
        CopyValue(record, sourceRecord, "Size");
    } else {
        record->SetInt("Size", RecordFileSize(from, recordID));
    }
    HDataPath sourcePath;
    HDataPath targetPath;
    if (RecordPath(from, recordID, sourcePath) && RecordPath(to, record->GetOID(), targetPath)) {
        HServerFileActions& actions = GetGeneralSystem()->GetFileActions();
        if (move) {
            actions.Move(sourcePath.GetText(), targetPath.GetText());
        } else {
            actions.Copy(sourcePath.GetText(), targetPath.GetText());
        }
    }
    if (move) AsCollection(sourceFiles)->RemoveByOID(recordID);
    return record;
}

// The checks RemoveAttachedFile and RemoveAllFiles share: the owner's file
// list, or null when there is none; *database receives the owner's store.
HCollection* StoredFilesOf(HObject* owner, FileLocation& location, HDatabase** database) {
    HPersist* persist = AsPersist(owner);
    if (persist == nullptr || persist->GetOID() == 0) throw HServerException(101);
    location = LocationOf(owner);
    *database = persist->GetDatabase();
    return AsCollection(owner->GetObject("Files"));
}

// Deletes a record's data file with the record. Given the record's store,
// the workflow store deletes it after the COMMIT that carries the record's
// removal (with its request's): the purge commits every 101 requests, long
// before the request's queued file actions run, and a kill in between would
// leave the files of every purged request for good. A personal file, or one
// the store cannot tie to its record, is queued for the request's commit.
void QueueDelete(const FileLocation& location, HDatabase* database, uint32_t recordID) {
    HDataPath path;
    if (!RecordPath(location, recordID, path)) return;
    if (location.workflow && database != nullptr &&
        database->DeleteWithObject(recordID, path.GetText())) {
        return;
    }
    GetGeneralSystem()->GetFileActions().Delete(path.GetText());
}

bool IsQueuedUpload(HFileItem* upload) {
    HServerFileActions& actions = GetGeneralSystem()->GetFileActions();
    for (HPosition pos = actions.GetHeadPosition(); pos != nullptr;) {
        const HServerFileAction* action = actions.GetNext(pos);
        if (action->kind == HServerFileAction::kCreate && action->upload == upload) return true;
    }
    return false;
}

}  // namespace

bool IsWorkFlowStorage(HObject* owner) {
    HPersist* persist = AsPersist(owner);
    HPersist* root = AsPersist(FindWorkFlowRoot());
    return persist != nullptr && root != nullptr && persist->GetDatabase() == root->GetDatabase();
}

HObject* AttachUploadedFiles(HObject* owner) {
    HMultiPart& uploads = GetMultiPart();
    if (uploads.GetCount() == 0) return nullptr;
    FilesOf(owner);
    HObject* last = nullptr;
    for (HPosition pos = uploads.GetHeadPosition(); pos != nullptr;) {
        last = AddUploadedFile(owner, uploads.GetNext(pos));
    }
    return last;
}

HObject* AddUploadedFile(HObject* owner, HFileItem* upload) {
    FilesOf(owner);
    const FileLocation location = LocationOf(owner);
    HObject* record = NewFileRecord(owner);
    SetText(record, "FileName", upload->value.GetString());
    SetText(record, "Type", upload->mainType);
    SetText(record, "SubType", upload->subType);
    record->SetInt("Size", upload->size);
    HDataPath path;
    if (!RecordPath(location, record->GetOID(), path)) throw HServerException(201);
    // Written now, so that the page that follows can already show the file,
    // and queued so that the commit puts the upload itself in place.
    bool written = false;
    try {
        written = !upload->tempPath.IsEmpty() && MakeRecordDirectory(location, record->GetOID()) &&
                  HCopyFile(upload->tempPath.GetText(), path.GetText(), false);
    } catch (const HException&) {
        written = false;
    }
    if (!written) throw HServerException(201);
    // One upload may become several records in one request (a draft update
    // attaches every upload, and its File item takes its own again); the
    // commit moves the upload once, the other copies are already written.
    if (!IsQueuedUpload(upload)) GetGeneralSystem()->GetFileActions().Create(upload, path.GetText());
    return record;
}

HObject* CopyAttachedFile(HObject* destination, HObject* source, uint32_t recordID) {
    return TransferAttachedFile(destination, source, recordID, false);
}

HObject* MoveAttachedFile(HObject* destination, HObject* source, uint32_t recordID) {
    return TransferAttachedFile(destination, source, recordID, true);
}

int32_t RemoveAttachedFile(HObject* owner, uint32_t recordID) {
    FileLocation location;
    HDatabase* database = nullptr;
    HCollection* files = StoredFilesOf(owner, location, &database);
    if (files == nullptr || files->ContainsOID(recordID) == 0) return 0;
    // Taking the record out of the list leaves its row in the store: the
    // file goes with the request's commit.
    QueueDelete(location, nullptr, recordID);
    return files->RemoveByOID(recordID);
}

int32_t RemoveAllFiles(HObject* owner) {
    FileLocation location;
    HDatabase* database = nullptr;
    HCollection* files = StoredFilesOf(owner, location, &database);
    if (files == nullptr) return 0;
    WalkCollection(files, [&](HObject* record) {
        QueueDelete(location, database, record->GetOID());
        return true;
    });
    return 0;
}
