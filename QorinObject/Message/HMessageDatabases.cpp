#include "QorinObject/Message/HMessageDatabases.h"

#include "QorinObject/Message/HMessageStatusFileManager.h"
#include "VESKTools/HException.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HDatabase.h"
#include "odb/HObjectPath.h"
#include "system/HDatabaseManager.h"

namespace {

// Names of the pool: the manager store and the data files share the
// directory "Message"; every data file keeps its data under "Message".
constexpr const char* kManagerName = "MessageMgr";
constexpr const char* kDirectory = "Message";
constexpr const char* kFileStem = "Message";
constexpr const char* kRootChild = "Message";

// Access kind that always opens read-write.
constexpr int32_t kKindReadWrite = 2;

HDistDatabaseManager* g_manager = nullptr;

HDistDatabaseManager& RequireManager() {
    if (g_manager == nullptr) throw HServerException(501);
    return *g_manager;
}

HObject* TargetOrNull(HObject* object) {
    if (object == nullptr || object->QueryType(HTYPE_TARGET) == nullptr) return nullptr;
    return object;
}

// The data file's root through the pool, null for every case the Get form
// reports as 401.
HObject* LookupRoot(HDistDatabaseManager& manager, int32_t dbid) {
    if (dbid < 1) return nullptr;
    try {
        if (dbid > manager.GetDatabaseMax()) return nullptr;
        // The entries are made once per process; a file that did not exist
        // then is never opened (nor created) by a look-up.
        manager.LoadFileList();
        return TargetOrNull(manager.GetFileRoot(HValue(dbid)));
    } catch (const HException&) {
        // A file that is busy, damaged or unreadable has no usable root.
        return nullptr;
    }
}

HCollection* AsCollection(HObject* object) {
    HCollection* collection =
        object != nullptr ? static_cast<HCollection*>(object->QueryType(HTYPE_COLLECTION))
                          : nullptr;
    if (collection == nullptr) throw HServerException(501);
    return collection;
}

void CreateManager() {
    if (g_manager == nullptr) g_manager = new HDistDatabaseManager();
    SetMessageDatabaseNames();
}

void CloseByValue(const HValue& key) { CloseMessageDatabases(key.GetInt()); }

void CommitPool() {
    if (g_manager != nullptr) g_manager->CommitAll();
}

void CommitPoolToFile() {
    if (g_manager != nullptr) g_manager->CommitAllToFile();
}

void FinishPoolCommit() {
    if (g_manager != nullptr) g_manager->FinishCommit();
}

void SetPoolAccessMode(const HValue& key, int32_t mode) {
    if (g_manager != nullptr) g_manager->SetAccessMode(key, mode);
}

// The module's slots are filled before main runs, so the data system of
// every program that carries this module finds them.
struct RegisterAtStart {
    RegisterAtStart() { RegisterMessageDatabaseServices(); }
} g_registerAtStart;

}  // namespace

void RegisterMessageDatabaseServices() {
    HDataSystemHooks& hooks = HDataSystemContext::Instance().Hooks();
    hooks.createMessageDatabaseManager = CreateManager;
    hooks.messageDatabaseManager = [] { return g_manager; };
    hooks.closeMessageDatabases = CloseByValue;
    hooks.commitMessageDatabases = CommitPool;
    hooks.finishMessageDatabasesCommit = FinishPoolCommit;
    hooks.commitMessageDatabasesToFile = CommitPoolToFile;
    hooks.setMessageDatabaseAccessMode = SetPoolAccessMode;
    hooks.commitMessageStatusFiles = [] { GetMessageStatusFileManager().Commit(); };
    hooks.messageStatusFiles = []() -> HStatusFileManager* { return &GetMessageStatusFileManager(); };
}

void DestroyMessageDatabaseManager() {
    delete g_manager;
    g_manager = nullptr;
}

void SetMessageDatabaseNames() {
    if (g_manager == nullptr) return;
    g_manager->SetManagerNames(kManagerName, kDirectory, kManagerName);
    g_manager->SetFileNames(kFileStem, kDirectory, kRootChild);
}

void CloseMessageDatabases(int32_t key) {
    if (g_manager == nullptr) return;
    const bool closed = key == 0 ? g_manager->CloseAll() : g_manager->CloseFile(HValue(key));
    if (!closed) throw HServerException(403);
}

int32_t GetMessageDatabaseMax() { return RequireManager().GetDatabaseMax(); }

void SetMessageDatabaseMax(int32_t n) {
    HDistDatabaseManager& manager = RequireManager();
    int32_t current = manager.GetDatabaseMax();
    if (n == current) return;
    if (n < 0 || n < current || n > HDistDatabaseManager::kMaxDatabaseMax) throw HServerException(101);
    // The manager store opens read-only for reading the maximum; a value set
    // in a read-only store would be dropped at commit while the caller was
    // told it was stored. It holds no other change, so it is reopened for
    // writing.
    HDatabaseFileInfo& store = manager.GetManagerFile();
    if (store.database.IsOpen() && store.database.GetMode() < HDatabase::kReadWrite) {
        store.database.Close();
    }
    store.accessKind = kKindReadWrite;
    manager.SetDatabaseMax(n);
}

HObject* GetMessageDatabaseRoot(int32_t dbid) {
    HObject* root = LookupRoot(RequireManager(), dbid);
    if (root == nullptr) throw HServerException(401);
    return root;
}

HObject* FindMessageDatabaseRoot(int32_t dbid) {
    if (g_manager == nullptr) return nullptr;
    return LookupRoot(*g_manager, dbid);
}

HDatabase* FindListedMessageDatabase(int32_t dbid) {
    if (g_manager == nullptr || dbid < 1) return nullptr;
    const HValue key(dbid);
    for (HDatabaseFileInfo* file : g_manager->GetSortedFiles()) {
        if (file->key.Compare(key) == 0) return &file->database;
    }
    return nullptr;
}

HObject* GetNewMessageDatabaseRoot(int32_t& dbid) {
    HDistDatabaseManager& manager = RequireManager();
    HDatabaseFileInfo* file = nullptr;
    int32_t state = manager.OpenAnyFile(&file);
    if (state == HDatabaseManager::kBusy) throw HServerException(102);
    if (state != HDatabaseManager::kOpened || file == nullptr) throw HServerException(401);
    int32_t number = file->key.GetInt();
    HObject* root = LookupRoot(manager, number);
    if (root == nullptr) throw HServerException(401);
    dbid = number;
    return root;
}

HObject* GetDatabasePrivateMessages(int32_t dbid) {
    return GetOrCreateChild(GetMessageDatabaseRoot(dbid), "PrivateMessages", HTYPE_COLLECTION,
                            "TreeSet");
}

HObject* GetNewDatabasePrivateMessages(int32_t& dbid) {
    return GetOrCreateChild(GetNewMessageDatabaseRoot(dbid), "PrivateMessages", HTYPE_COLLECTION,
                            "TreeSet");
}

HObject* GetMessageDatabaseCalendar(int32_t dbid) {
    return GetOrCreateChild(GetMessageDatabaseRoot(dbid), "Calendar", HTYPE_TARGET, "Object");
}

HObject* GetNewMessageDatabaseCalendar(int32_t& dbid) {
    return GetOrCreateChild(GetNewMessageDatabaseRoot(dbid), "Calendar", HTYPE_TARGET, "Object");
}

HObject* GetFollowCalendar(int32_t dbid) {
    HObject* root = FindMessageDatabaseRoot(dbid);
    return root != nullptr ? root->GetObject("Calendar") : nullptr;
}

HObject* GetDatabaseMessage(int32_t dbid, uint32_t oid) {
    return GetChildByOID(GetDatabasePrivateMessages(dbid), oid, HTYPE_TARGET);
}

HObject* FindDatabaseMessage(int32_t dbid, uint32_t oid) {
    return AsCollection(GetDatabasePrivateMessages(dbid))->Lookup(oid);
}
