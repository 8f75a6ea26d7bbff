#include "system/HQorinDataSystem.h"

#include <cstring>
#include <functional>

#include "VESKTools/HException.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HPath.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HPersist.h"
#include "odb/HTarget.h"
#include "server/HDataPath.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "server/HSession.h"
#include "server/HUrlCoding.h"
#include "system/HDataSystemServices.h"
#include "system/HDatabaseManager.h"
#include "system/HRecordStamps.h"
#include "system/HStatusFileManager.h"

namespace {

void DropStatusFileQueues(HStatusFileManager* manager) {
    if (manager == nullptr) return;
    manager->GetCreateQueue().RemoveAll();
    manager->GetRemoveQueue().RemoveAll();
    manager->GetRemoveTreeQueue().RemoveAll();
}

struct ApplicationDatabaseEntry {
    const char* name;
    int32_t kind;
};

// Names and access kinds at start, in table order.
constexpr ApplicationDatabaseEntry kApplicationDatabases[] = {
    {"Personal", 2}, {"Calendar", 0}, {"Cabinet", 0}, {"Forum", 0},  {"Message", 0}, {"Address", 0},
    {"Project", 0},  {"WorkFlow", 0}, {"Biz", 0},     {"Report", 0}, {"DB", 1},      {"Syslog", 0},
};

constexpr const char* kMainDatabaseName = "Tamvik";
constexpr const char* kMessageManagerName = "MessageMgr";
constexpr const char* kSessionDatabaseName = "Session";

// Thumbnail removal with retry: 5 tries, 100 ms apart.
constexpr int32_t kThumbnailAttempts = 5;
constexpr int32_t kThumbnailWaitMs = 100;

bool IsPostRequest() {
    HServer* server = HServerContext::Instance().GetServer();
    return server != nullptr && server->GetRequestMethod() == HServer::kMethodPost;
}

HDataSystemHooks& Hooks() { return HDataSystemContext::Instance().Hooks(); }

}  // namespace

// --- Construction. -------------------------------------------------------------

HQorinDataSystem::HQorinDataSystem() {
    for (int32_t i = 0; i < kApplicationDatabaseCount; ++i) {
        m_databases[i].name = kApplicationDatabases[i].name;
        m_databases[i].kind = kApplicationDatabases[i].kind;
        m_databases[i].database.SetPreset(m_databases[i].name, m_databases[i].kind);
    }
    SetStandardBaseDirectories();
    // Deletes queued by a run wait until its records are in the files (see
    // Commit).
    GetFileActions().SetHoldDeletions(true);
    m_admin = std::make_unique<HQorinAdmin>();
    // The message module makes its pool once per process.
    CreateMessageDatabaseManager();
    // The database application's rights command answers the template
    // method "Access" of whichever data system runs.
    if (!Hooks().invokeAccess) {
        Hooks().invokeAccess = [](HVector* args) -> const HValue& {
            return GetDataSystem()->InvokeAccess(args);
        };
    }
}

HQorinDataSystem::~HQorinDataSystem() {
    ForgetDataSystem(this);
    // The map's files are closed and deleted by Close; here they are only
    // forgotten with the map, as their owner already let them go.
    m_openFiles.clear();
}

// --- Look-ups. -----------------------------------------------------------------

int32_t HQorinDataSystem::FindApplicationDatabase(const char* name) {
    if (name == nullptr) return -1;
    for (int32_t i = 0; i < kApplicationDatabaseCount; ++i) {
        if (HStrCmpNoCase(name, kApplicationDatabases[i].name) == 0) return i;
    }
    return -1;
}

HDatabase* HQorinDataSystem::MainDatabase() { return &GetMainDatabase(); }

uint32_t HQorinDataSystem::LoginUserID() {
    HObject* user = GetLoginUser();
    return user != nullptr ? user->GetOID() : 0;
}

HDatabase* HQorinDataSystem::GetDatabase(const char* name) {
    if (name == nullptr || *name == '\0') return nullptr;
    if (HStrCmpNoCase(name, kMainDatabaseName) == 0) return MainDatabase();
    int32_t index = FindApplicationDatabase(name);
    if (index >= 0) return &m_databases[index].database;
    if (HStrCmpNoCase(name, kMessageManagerName) == 0) {
        HDistDatabaseManager* pool = GetMessageDatabaseManager();
        return pool != nullptr ? &pool->GetManagerDatabase() : nullptr;
    }
    return nullptr;
}

const char* HQorinDataSystem::GetSessionCookieName() { return "VIROZIDERIV"; }

// --- Opening and creating. -------------------------------------------------

bool HQorinDataSystem::OpenApplicationDatabase(int32_t index) {
    HApplicationDatabase& entry = m_databases[index];
    if (index == kPersonal) {
        HObject* user = GetLoginUser();
        if (user == nullptr) return false;
        if (OpenDatabaseOf(&entry.database, static_cast<int32_t>(user->GetOID()), nullptr,
                           kBusyTimeout, true)) {
            return true;
        }
        CreatePersonalDatabase(user);
        return entry.database.IsOpen();
    }
    if (OpenDatabaseOf(&entry.database, 0, nullptr, kBusyTimeout, true)) return true;
    if (index == kSyslog) {
        CreateSyslogDatabase();
        return entry.database.IsOpen();
    }
    return false;
}

void HQorinDataSystem::CreatePersonalDatabase(HObject* user) {
    HApplicationDatabase& entry = m_databases[kPersonal];
    uint32_t userID = user != nullptr ? user->GetOID() : 0;
    CreatePersonalFile(userID);
    OpenDatabaseOf(&entry.database, static_cast<int32_t>(userID), nullptr, kBusyTimeout, true);
}

void HQorinDataSystem::CreatePersonalFile(uint32_t userID) {
    if (userID == 0) HTHROW(HServerException, 402);
    // A fresh data tree has no "personal" directory yet.
    HString directory(GetDataDirectory());
    directory.AppendChars("/personal", -1);
    if (!HDirectoryExists(directory.GetText())) HMakeDirectory(directory.GetText(), true);

    // Built complete under a temporary name and renamed into place: a run
    // killed between the file's commits never leaves a file that stops
    // every later run.
    const char* name = m_databases[kPersonal].name;
    CreateDatabaseFile(name, static_cast<int32_t>(userID), nullptr, name);
}

void HQorinDataSystem::CreateSyslogDatabase() {
    HApplicationDatabase& entry = m_databases[kSyslog];
    CreateDatabaseFile(entry.name, 0, nullptr, entry.name);
    if (!OpenDatabaseOf(&entry.database, 0, nullptr, kBusyTimeout, true)) {
        HTHROW(HServerException, 402);
    }
}

// --- Template interface. -------------------------------------------------------

HObject* HQorinDataSystem::GetObject(const char* name) {
    if (name == nullptr) return HGeneralSystem::GetObject(name);
    if (HStrCmpNoCase(name, "QorinAdmin") == 0) return m_admin.get();
    int32_t index = FindApplicationDatabase(name);
    if (index < 0) return HGeneralSystem::GetObject(name);
    HApplicationDatabase& entry = m_databases[index];
    if (!entry.database.IsOpen() && !OpenApplicationDatabase(index)) return nullptr;
    return entry.database.GetRootChild(name);
}

bool HQorinDataSystem::IsAdministrator() {
    if (!IsWebRequestRun()) return HGeneralSystem::IsAdministrator();
    return m_admin->GrantsAdministrator();
}

void HQorinDataSystem::HandleAdminLogin() { m_admin->Login(); }

HObject* HQorinDataSystem::LoadObject(uint32_t oid, const char* databaseName, int32_t number) {
    if (FindApplicationDatabase(databaseName) != kPersonal) {
        return HGeneralSystem::LoadObject(oid, databaseName, number);
    }
    // The number comes from the page (and so from the request): it may name
    // any user. Opened in the "Personal" entry, another user's file would
    // also take the login user's own writes for the rest of the run.
    const uint32_t login = LoginUserID();
    const uint32_t owner = number != 0 ? static_cast<uint32_t>(number) : login;
    if (owner != login && !IsAdministratorRequest()) HTHROW(HServerException, 10103);
    if (owner == 0) return nullptr;
    HSQLiteDatabase* database = PersonalDatabaseOf(owner);
    return database != nullptr ? database->Load(oid) : nullptr;
}

HSQLiteDatabase* HQorinDataSystem::PersonalDatabaseOf(uint32_t userID) {
    HApplicationDatabase& entry = m_databases[kPersonal];
    HString path;
    GetDatabasePath(path, "personal", static_cast<int32_t>(userID), nullptr);
    if (entry.database.IsOpen()) {
        if (entry.database.GetPath() == path) return &entry.database;
    } else if (userID == LoginUserID()) {
        // The login user's own file, where GetObject("Personal") finds it.
        if (!OpenDatabaseOf(&entry.database, static_cast<int32_t>(userID), nullptr, kBusyTimeout,
                            true)) {
            return nullptr;
        }
        return &entry.database;
    }
    std::unique_ptr<HSQLiteDatabase>& other = m_otherPersonal[userID];
    if (!other) {
        other = std::make_unique<HSQLiteDatabase>();
        other->SetPreset(entry.name, entry.kind);
    }
    if (!other->IsOpen() &&
        !OpenDatabaseOf(other.get(), static_cast<int32_t>(userID), nullptr, kBusyTimeout, true)) {
        return nullptr;
    }
    return other.get();
}

int32_t HQorinDataSystem::SetObject(const char* name, HObject* object) {
    if (name == nullptr || object == nullptr) return 0;
    if (GetObject(name) != nullptr) return 0;
    auto* persist = dynamic_cast<HPersist*>(object);
    HDatabase* main = MainDatabase();
    if (persist == nullptr || !main->IsOpen() || persist->GetDatabase() != main) return 0;
    return main->SetRootChild(object, name) ? 1 : 0;
}

int32_t HQorinDataSystem::RemoveObject(const char* name) {
    return MainDatabase()->RemoveRootChild(name);
}

const HValue& HQorinDataSystem::Invoke(const char* name, HVector* args) {
    if (name == nullptr) return HGeneralSystem::Invoke(name, args);
    int32_t count = args != nullptr ? args->GetCount() : 0;
    if (HStrCmpNoCase(name, "GetObject") == 0) {
        if (count == 2 && HStrCmpNoCase(args->GetAt(1).GetText(), "Personal") == 0) {
            uint32_t userID = LoginUserID();
            if (userID == 0) return HValue::Empty;
            uint32_t oid = args->GetAt(0).GetDWord();
            HObject* object = LoadObject(oid, "Personal", static_cast<int32_t>(userID));
            HObject::SharedResult.SetObject(object);
            return HObject::SharedResult;
        }
        return HGeneralSystem::Invoke(name, args);
    }
    if (HStrCmpNoCase(name, "RestoreDatabase") == 0) {
        if (count >= 2) {
            HString databaseName(args->GetAt(0).GetText());
            RestoreDatabase(databaseName.GetText(), args->GetAt(1).GetDWord());
        }
        return HValue::Empty;
    }
    if (HStrCmpNoCase(name, "Access") == 0 && Hooks().invokeAccess) {
        return Hooks().invokeAccess(args);
    }
    return HGeneralSystem::Invoke(name, args);
}

HObject* HQorinDataSystem::CreateObject(const char* className, const char* databaseName) {
    if (databaseName == nullptr) return nullptr;
    HDatabase* database = nullptr;
    int32_t number = 0;
    if (std::strcmp(databaseName, kMainDatabaseName) == 0) {
        database = MainDatabase();
    } else if (std::strcmp(databaseName, kSessionDatabaseName) == 0) {
        // Session objects live in the run's session database; without a
        // session there is nowhere to keep them.
        HSession* session = GetSession();
        return session != nullptr ? session->CreateObject(className) : nullptr;
    } else {
        for (int32_t i = 0; i < kApplicationDatabaseCount; ++i) {
            if (std::strcmp(databaseName, kApplicationDatabases[i].name) == 0) {
                database = &m_databases[i].database;
                // The personal store is a file per user: the login user's.
                if (i == kPersonal) number = static_cast<int32_t>(LoginUserID());
                break;
            }
        }
        if (database == nullptr) return nullptr;
        if (database == &m_databases[kPersonal].database && number == 0 && !database->IsOpen()) {
            HTHROW(HServerException, 401);
        }
    }
    if (!database->IsOpen() && !OpenDatabaseOf(database, number, nullptr, kBusyTimeout, true)) {
        HTHROW(HServerException, 401);
    }
    return database->CreateObject(className);
}

// --- Access kinds and the transaction database. ---------------------------------

HDatabase* HQorinDataSystem::GetTransactionDatabase(HDatabase*) {
    HDatabase* transaction = HSQLiteDatabase::GetTransactionDatabase();
    if (IsPostRequest()) return transaction;
    int32_t writers = 0;
    for (const HApplicationDatabase& entry : m_databases) {
        if (entry.kind == kKindReadWrite) ++writers;
    }
    if (MainDatabase()->GetPresetKind() == kKindReadWrite) ++writers;
    if (m_dbApplicationKind == kKindReadWrite) ++writers;
    return writers >= 2 ? transaction : nullptr;
}

int32_t HQorinDataSystem::SetDatabaseKind(const char* name, int32_t kind) {
    HDatabase* database = GetDatabase(name);
    if (database == nullptr || database->IsOpen()) return 0;
    database->SetPreset(database->GetPresetName().GetText(), kind);
    int32_t index = FindApplicationDatabase(name);
    if (index >= 0) m_databases[index].kind = kind;
    if (kind == kKindReadOnly && index == kMessage) {
        SetMessageDatabaseAccessMode(HValue(), kKindReadOnly);
    }
    return 1;
}

void HQorinDataSystem::SetReadOnlyExceptPersonal() {
    for (int32_t i = 0; i < kApplicationDatabaseCount; ++i) {
        if (i == kPersonal) continue;
        m_databases[i].kind = kKindReadOnly;
        m_databases[i].database.SetPreset(m_databases[i].name, kKindReadOnly);
    }
    SetMessageDatabaseAccessMode(HValue(), kKindReadOnly);
}

// --- Commit and close. ------------------------------------------------------------

namespace {

// Whether the store's transaction holds rows to COMMIT (a store of another
// kind is taken to).
bool HoldsChanges(HDatabase& database) {
    auto* store = dynamic_cast<HSQLiteDatabase*>(&database);
    if (store == nullptr) return true;
    const HSQLiteDatabase* owner = store->GetParent() != nullptr ? store->GetParent() : store;
    return owner->GetCommitPending() == 1;
}

}  // namespace

void HQorinDataSystem::Commit() {
    // Set until the commit has gone through: a commit that raised has told
    // the caller already, and the closes that find its changes lost must
    // not report that loss a second time.
    m_commitFailed = true;
    if (IsReadOnly()) {
        HGeneralSystem::Commit();
        // No record of a read-only run changed: nothing to wait for.
        GetFileActions().ApplyHeldDeletions();
        m_commitFailed = false;
        return;
    }
    m_storeReachedFile = false;
    try {
        CommitStores();
    } catch (...) {
        // The run's files go again while no store names them. Once a store
        // may have reached its file, every name that its records before or
        // after the run use keeps a file: the new files stay and the files
        // they replaced or removed are put back.
        if (m_storeReachedFile) {
            GetFileActions().RestoreKeptFiles();
        } else {
            GetFileActions().UndoAppliedActions();
        }
        throw;
    }
    GetFileActions().ForgetAppliedActions();
    GetFileActions().ApplyHeldDeletions();
    ApplyPendingRemovals();
    m_commitFailed = false;
}

void HQorinDataSystem::CommitStoreToFile(HDatabase& store, const std::function<bool()>& toFile) {
    HServerFileActions& actions = GetFileActions();
    // The files go in place first, as at the run's end: the COMMIT makes
    // the records durable, and a refused mkdir or rename after it would
    // leave a record naming a file that is not there.
    if (!IsReadOnly() && store.GetMode() >= HDatabase::kReadWrite && HoldsChanges(store)) {
        try {
            actions.CommitFileActions();
        } catch (...) {
            actions.UndoAppliedActions();
            throw;
        }
    }
    // A COMMIT that reports a failure may still have reached the file (a
    // refused sync after the journal was finished), or not: the store then
    // names the files of either its old records or its new ones, and each
    // keeps its file.
    bool committed = false;
    try {
        committed = toFile();
    } catch (...) {
        actions.RestoreKeptFiles();
        throw;
    }
    if (!committed) {
        actions.RestoreKeptFiles();
        HTHROW(HServerException, 403);
    }
    actions.ForgetAppliedActions();
}

void HQorinDataSystem::CommitStores() {
    CheckDiskSpace();
    HDatabase* main = MainDatabase();
    if (main->GetMode() >= HDatabase::kReadWrite && !main->Commit(0)) {
        HTHROW(HServerException, 403);
    }
    for (HApplicationDatabase& entry : m_databases) {
        if (entry.database.GetMode() >= HDatabase::kReadWrite && !entry.database.Commit(0)) {
            HTHROW(HServerException, 403);
        }
    }
    for (auto& other : m_otherPersonal) {
        if (other.second->GetMode() >= HDatabase::kReadWrite && !other.second->Commit(0)) {
            HTHROW(HServerException, 403);
        }
    }
    for (auto& file : m_openFiles) {
        HSQLiteDatabase* database = file.second;
        if (database != nullptr && database->GetMode() >= HDatabase::kReadWrite &&
            !database->Commit(0)) {
            HTHROW(HServerException, 403);
        }
    }
    CommitMessageDatabases();
    CommitAlertFiles();
    HGeneralSystem::Commit();
    FinishMessageDatabasesCommit();
    CommitMessageStatusFiles();
    if (HStatusFileManager* timeCard = GetTimeCardStatusFileManager()) timeCard->Commit();
    if (HStatusFileManager* where = GetWhereStatusFileManager()) where->Commit();
    // The stores hold their commits in an open transaction; its COMMIT is
    // where a full disk, a file-size limit or an I/O error shows. It runs
    // here, checked, so that a run whose changes did not reach the files
    // ends with 403 before the page or command reports success, and not in
    // Close, whose failure would come after it. Removals last: a file or
    // directory goes only once that COMMIT is in the files, so that a kill
    // in between never leaves records naming files that are gone.
    CommitDatabasesToFile();
}

void HQorinDataSystem::CommitDatabasesToFile() {
    auto toFile = [this](HDatabase& database) {
        if (database.GetMode() < HDatabase::kReadWrite) return;
        // A COMMIT that reports a failure may still have reached the file
        // (a refused sync after the journal was finished): from its start on
        // the store may name the run's files.
        if (HoldsChanges(database)) m_storeReachedFile = true;
        if (!database.CommitToFile()) HTHROW(HServerException, 403);
    };
    toFile(*MainDatabase());
    for (HApplicationDatabase& entry : m_databases) toFile(entry.database);
    for (auto& other : m_otherPersonal) toFile(*other.second);
    for (auto& file : m_openFiles) {
        if (file.second != nullptr) toFile(*file.second);
    }
    // The pool commits its stores one by one and does not tell which did.
    m_storeReachedFile = true;
    CommitMessageDatabasesToFile();
}

void HQorinDataSystem::ApplyPendingRemovals() {
    // Failed removals are ignored: the data they name is already unused.
    HString side;
    if (!m_pendingFile.IsEmpty()) {
        if (m_removeSideFile) {
            side = m_pendingFile;
            side.AppendChars(".mrr", -1);
            HRemoveFile(side.GetText());
        }
        HRemoveFile(m_pendingFile.GetText());
    }
    if (!m_pendingDirectory.IsEmpty()) HRemoveDirectory(m_pendingDirectory.GetText(), true);
    if (!m_pendingDataDirectory.IsEmpty()) {
        HRemoveDirectoryContents(m_pendingDataDirectory.GetText());
    }
    // The database-application files: every database deleted since the last
    // commit, not only the last one. Paths come from the numeric IDs alone,
    // and a link named as the directory is never followed. The queue is
    // emptied, so that a later database that gets a freed ID keeps its files.
    for (uint32_t id : m_pendingDBApplications) {
        HString file;
        GetDBDatabaseFilePath(file, id);
        side = file;
        side.AppendChars(".mrr", -1);
        HRemoveFile(side.GetText());
        HRemoveFile(file.GetText());
        HString directory;
        directory.Format("%s/DB/%lu", GetFileDirectory(), static_cast<unsigned long>(id));
        HRemoveDirectory(directory.GetText(), true);
    }
    DropPendingRemovals();
}

void HQorinDataSystem::DropPendingRemovals() {
    // Done, or (at close) never committed: a later commit of the process must
    // not remove them again, perhaps from under a user who still exists.
    m_pendingFile = HString();
    m_pendingDirectory = HString();
    m_pendingDataDirectory = HString();
    m_pendingDBApplications.clear();
}

void HQorinDataSystem::Close() {
    ResetModuleSearches();
    // The message, time-card and whereabouts managers live as long as the
    // process; changes a run queued but never committed (it failed) must not
    // be applied by the next run's commit. After a commit the queues are empty.
    DropStatusFileQueues(GetMessageStatusFiles());
    DropStatusFileQueues(GetTimeCardStatusFileManager());
    DropStatusFileQueues(GetWhereStatusFileManager());
    DropPendingRemovals();
    // Every store is closed whatever the others answer. A close that failed
    // lost the changes its COMMIT carried (the file keeps what it held):
    // reported, never passed over as a closed run, unless the failed commit
    // of this run reported the loss already.
    bool closed = CloseGeneralStores();
    for (HApplicationDatabase& entry : m_databases) closed = entry.database.CloseIfOpen() && closed;
    for (auto& other : m_otherPersonal) closed = other.second->CloseIfOpen() && closed;
    m_otherPersonal.clear();
    for (auto& file : m_openFiles) {
        if (file.second == nullptr) continue;
        closed = file.second->CloseIfOpen() && closed;
        delete file.second;
    }
    m_openFiles.clear();
    HValue all;
    all.SetInt(0);
    const bool reported = m_commitFailed;
    m_commitFailed = false;
    try {
        // Raises 403 itself when one of the pool's files failed to close.
        CloseMessageDatabases(all);
    } catch (const HServerException&) {
        if (!reported) throw;
    }
    if (!closed && !reported) HTHROW(HServerException, 403);
}

// --- Restore and thumbnails. ------------------------------------------------------

void HQorinDataSystem::RestoreDatabase(const char* name, uint32_t id) {
    if (name == nullptr) return;
    HString decoded(name);
    UrlDecodeString(decoded);

    uint32_t userID = LoginUserID();
    if (userID != 0) {
        HSQLiteDatabase personal;
        if (OpenDatabase(&personal, kApplicationDatabases[kPersonal].name, kKindReadOnly,
                         static_cast<int32_t>(userID), nullptr, false, kBusyTimeout, true)) {
            personal.Close();
        }
    }

    // Only the system's own databases can be named here: the name comes
    // from a template argument and becomes a file path.
    int32_t index = FindApplicationDatabase(decoded.GetText());
    bool main = HStrCmpNoCase(decoded.GetText(), kMainDatabaseName) == 0;
    if (index < 0 && !main) return;
    const char* extension = (index == kDB && id != 0) ? "dbmx" : nullptr;
    HSQLiteDatabase named;
    if (OpenDatabase(&named, decoded.GetText(), kKindReadOnly, static_cast<int32_t>(id), extension,
                     false, kBusyTimeout, true)) {
        named.Close();
    }
}

bool HQorinDataSystem::RemoveThumbnailDirectory(const char* name, bool retry) {
    if (!HIsSafeRelativePath(name)) return false;
    HString path;
    path.Format("%s/%s", GetThumbnailDirectory(), name);
    if (!HDirectoryExists(path.GetText())) return true;
    if (retry) {
        return HRemoveDirectoryRetry(path.GetText(), true, kThumbnailAttempts, kThumbnailWaitMs);
    }
    return HRemoveDirectory(path.GetText(), true);
}

int32_t SetDatabaseOpenMode(const char* name, int32_t mode) {
    auto* system = dynamic_cast<HQorinDataSystem*>(HSystem::FindSystem());
    return system != nullptr ? system->SetDatabaseKind(name, mode) : 0;
}
