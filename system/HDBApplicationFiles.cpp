// The database application's files kept by the data system: one SQLite file
// per user-defined database ("<data>/db/<ID>.dbmx", root child "Database"),
// opened on first use and kept by ID for the run, made empty for a new
// database and removed at the commit after a deletion; and the drafts of
// its input forms in the login user's personal database, bucketed by the
// hour group of their SSID so that old drafts are dropped a group at a time.

#include "system/HDBApplicationFiles.h"

#include <unistd.h>

#include <memory>

#include "VESKTools/HException.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HPath.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HObjectPath.h"
#include "odb/HPersist.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"
#include "system/HDataSystemServices.h"
#include "system/HQorinDataSystem.h"

namespace {

constexpr const char kRootChild[] = "Database";
constexpr const char kExtension[] = "dbmx";
// SQLite create mode of a new file: read-write, made when missing.
constexpr int32_t kCreateMode = 3;

// Closes and deletes the open file of the ID; false when it is not open.
// HServerException 403 (the file dropped all the same) when the close
// failed: what was committed to it did not reach the file.
bool DropOpenFile(std::map<uint32_t, HSQLiteDatabase*>& files, uint32_t id) {
    auto it = files.find(id);
    if (it == files.end()) return false;
    std::unique_ptr<HSQLiteDatabase> database(it->second);
    files.erase(it);
    if (database != nullptr && !database->CloseIfOpen()) HTHROW(HServerException, 403);
    return true;
}

// The hour group (1 to 3) of a temporary-file name, or of the present hour
// for null.
int32_t HourGroup(const char* name) {
    HString out;
    InitDBTempFileName(out, name);
    const char first = out.GetText()[0];
    return first >= '0' && first <= '9' ? first - '0' : 0;
}

// Drops the next group's drafts when the present hour is in the SSID's group.
void RotateDraftBuckets(HObject* draft, int32_t ssidGroup) {
    if (draft == nullptr || HourGroup(nullptr) != ssidGroup) return;
    HString next;
    next.Format("%d", static_cast<int>(ssidGroup % 3 + 1));
    if (draft->GetObject(next.GetText()) != nullptr) draft->RemoveObject(next.GetText());
}

const HValue& RequestArgument(const char* name) {
    HProperty* argument = GetCGIArgs().Find(name, nullptr);
    return argument != nullptr ? argument->value : HValue::Empty;
}

}  // namespace

// --- Open files. --------------------------------------------------------------------

HObject* HQorinDataSystem::OpenDBApplication(uint32_t id, int32_t kind) {
    if (id == 0) return nullptr;
    auto it = m_openFiles.find(id);
    if (it != m_openFiles.end() && it->second != nullptr)
        return it->second->GetRootChild(kRootChild);
    if (kind == -1) kind = m_dbApplicationKind;
    auto* database = new HSQLiteDatabase();
    try {
        if (OpenDatabase(database, "DB", kind, static_cast<int32_t>(id), kExtension, false,
                         kBusyTimeout, true)) {
            HObject* root = database->GetRootChild(kRootChild);
            if (root != nullptr) {
                m_openFiles[id] = database;
                return root;
            }
            database->Close();
        }
    } catch (...) {
        delete database;
        throw;
    }
    delete database;
    return nullptr;
}

int32_t HQorinDataSystem::CloseDBApplication(uint32_t id) {
    if (!DropOpenFile(m_openFiles, id)) return 0;
    ForgetDBDatabaseInner(GetDBDatabaseOrThrow(id));
    return 1;
}

int32_t HQorinDataSystem::CloseDBTemplateFile(uint32_t id) {
    if (!DropOpenFile(m_openFiles, id)) return 0;
    HObject* templates = GetDBTemplates();
    HObject* dbTemplate = templates != nullptr ? FindDBTemplate(templates, id) : nullptr;
    if (dbTemplate == nullptr) return 0;
    ForgetDBTemplateInner(dbTemplate);
    return 1;
}

uint32_t HQorinDataSystem::FindDBIDByObject(HObject* object) {
    auto* persist =
        object != nullptr ? static_cast<HPersist*>(object->QueryType(HTYPE_PERSIST)) : nullptr;
    if (persist == nullptr) return 0;
    for (const auto& [id, database] : m_openFiles) {
        if (database != nullptr && persist->GetDatabase() == database) return id;
    }
    return 0;
}

void HQorinDataSystem::RemoveDBApplicationFiles(uint32_t id) {
    // Only the ID is kept: the paths are made from it at the commit.
    if (id == 0) return;
    for (uint32_t queued : m_pendingDBApplications) {
        if (queued == id) return;
    }
    m_pendingDBApplications.push_back(id);
}

int32_t CreateEmptyDatabaseFile(uint32_t id) {
    if (id == 0) return 0;
    HString path;
    GetDBDatabaseFilePath(path, id);
    HSQLiteDatabase probe;
    if (probe.FileExists(path.GetText())) {
        HString backup;
        backup.Format("%s-bak%d", path.GetText(), static_cast<int>(::getpid()));
        // Without its backup the old file is never replaced.
        if (!HRenameFile(path.GetText(), backup.GetText(), true)) return 0;
        HRemoveFile(path.GetText());
    }
    HString directory;
    if (HGetParentPath(path, directory) && !HDirectoryExists(directory.GetText())) {
        HMakeDirectory(directory.GetText(), true);
    }
    // Built under a temporary name and renamed into place when complete.
    // The process ID keeps two processes out of one file; what a killed
    // process of the same ID left goes first, since Create refuses an
    // existing file.
    HString temporary;
    temporary.Format("%s.tmp%d", path.GetText(), static_cast<int>(::getpid()));
    HRemoveFile(temporary.GetText());
    bool made = false;
    {
        HSQLiteDatabase database;
        if (database.Create(temporary.GetText(), kCreateMode)) {
            HObject* root = database.CreateObject("Object");
            made = root != nullptr && database.SetRootChild(root, kRootChild) == 1 &&
                   database.Commit(0) == 1;
            database.Close();
        }
    }
    // Never over a file another process put in place meanwhile: that one
    // may already hold data, and this empty one is dropped instead.
    if (made) made = HRenameFileNoReplace(temporary.GetText(), path.GetText());
    if (!made) {
        HRemoveFile(temporary.GetText());
        return 0;
    }
    return 1;
}

// --- Drafts. ---------------------------------------------------------------------

const HValue& GetSSIDArgument() { return RequestArgument("SSID"); }

const HValue& GetDRKeyArgument() { return RequestArgument("DRKey"); }

HObject* HQorinDataSystem::GetDraftObject() {
    const HString ssid(GetSSIDArgument().GetText());
    if (ssid.IsEmpty()) return nullptr;
    HObject* personal = GetObject("Personal");
    if (personal == nullptr) return nullptr;
    const int32_t group = HourGroup(ssid.GetText());
    HString bucketName;
    bucketName.Format("%d", static_cast<int>(group));
    HObject* draft = GetOrCreateChild(personal, "Draft", 0, "Object");
    HObject* bucket = GetOrCreateChild(draft, bucketName.GetText(), 0, "Object");
    HObject* object = GetOrCreateChild(bucket, ssid.GetText(), 0, "Object");
    const HString key(GetDRKeyArgument().GetText());
    if (!key.IsEmpty()) object = GetOrCreateChild(object, key.GetText(), 0, "Object");
    RotateDraftBuckets(draft, group);
    return object;
}

void HQorinDataSystem::RemoveDraftObject() {
    const HString ssid(GetSSIDArgument().GetText());
    if (ssid.IsEmpty()) return;
    HObject* personal = GetObject("Personal");
    HObject* draft = personal != nullptr ? personal->GetObject("Draft") : nullptr;
    if (draft == nullptr) return;
    const int32_t group = HourGroup(ssid.GetText());
    HString bucketName;
    bucketName.Format("%d", static_cast<int>(group));
    HObject* bucket = draft->GetObject(bucketName.GetText());
    if (bucket != nullptr) {
        const HString key(GetDRKeyArgument().GetText());
        if (!key.IsEmpty()) {
            HObject* object = bucket->GetObject(ssid.GetText());
            if (object != nullptr && object->GetObject(key.GetText()) != nullptr) {
                object->RemoveObject(key.GetText());
            }
        } else if (bucket->GetObject(ssid.GetText()) != nullptr) {
            bucket->RemoveObject(ssid.GetText());
        }
    }
    RotateDraftBuckets(draft, group);
}
