/*
 * Manages a set of database files that share a name prefix and differ by key, next to one manager
 * database holding their settings. The base class builds paths, opens or creates files, and closes
 * and commits the whole set; its file-choosing methods are neutral defaults. The distributed
 * manager lists the files by number, sorts them once by age, and picks one that is free for new
 * data. Each entry's last result and time of trying steer that choice: OpenAnyFile records them,
 * PickFile and WaitForFreeFile read them. The list has to be loaded before a file can be picked or
 * found by key.
 */
#include "system/HDatabaseManager.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "VESKTools/HDate.h"
#include "VESKTools/HException.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "odb/HDatabaseException.h"
#include "server/HSystem.h"

namespace {

constexpr int32_t kInterfaceMap = 7;

// Random wait while every file is busy: 200 to 499 ms, so that waiting
// processes do not retry in step.
constexpr int32_t kWaitBaseMs = 200;
constexpr int32_t kWaitSpanMs = 300;

bool SameKey(const HValue& a, const HValue& b) { return a.Compare(b) == 0; }

// Runs step (a commit form) on every writable data file; 403 when one fails.
template <typename Step>
void CommitWritableFiles(HItems<HDatabaseFileInfo>& files, Step step) {
    // Files below read-write mode are passed over. The first failure throws at once, so files
    // earlier in the list have already been through the step while later ones have not.
    HPosition pos = files.GetHeadPosition();
    while (pos != nullptr) {
        HDatabase& database = files.GetNext(pos)->database;
        if (database.GetMode() >= HDatabase::kReadWrite && !step(database)) {
            HTHROW(HServerException, 403);
        }
    }
}

}  // namespace

// --- HDataObjectInfo. ----------------------------------------------------------

HDataObjectInfo::HDataObjectInfo(int32_t type, const HValue& key, uint32_t id)
    : m_type(type == kSingle || type == kDistributed ? type : kSingle), m_key(key), m_id(id) {}

// The comparison ignores case; null and any unknown name fall back to kSingle.
int32_t HDataObjectInfo::TypeFromName(const char* name) {
    if (name == nullptr) return kSingle;
    if (HStrCmpNoCase(name, "Distributed") == 0) return kDistributed;
    return kSingle;
}

bool HDataObjectInfo::ReadFrom(HObject* object) {
    m_type = TypeFromName(object->GetValue("DatabaseType").GetText());
    m_id = object->GetOID();
    // The type and the ID come from the object; a key left from earlier use is cleared so that it
    // cannot be paired with them.
    m_key = HValue();
    return true;
}

bool HDataObjectInfo::Differs(int32_t type, const HValue& key, uint32_t id) const {
    return !(type == m_type && id == m_id && SameKey(key, m_key));
}

// --- HDatabaseFileInfo. --------------------------------------------------------

HDatabaseFileInfo::HDatabaseFileInfo() { std::memset(&status, 0, sizeof(status)); }

void HDatabaseFileInfo::SetName(const char* text) {
    nameText.AssignChars(text != nullptr ? text : "", -1);
    // The pointer leads into nameText's own buffer, so the two must change together; assigning
    // nameText elsewhere could leave name dangling.
    name = nameText.GetText();
}

// Takes over the file's status only for a regular file; a directory of that name counts as absent.
bool HDatabaseFileInfo::Examine(const char* path) {
    struct stat examined;
    if (path != nullptr && stat(path, &examined) == 0 && S_ISREG(examined.st_mode)) {
        status = examined;
        return true;
    }
    // An absent file is an ordinary case here, so no error number is left behind, and the zeroed
    // status replaces whatever an earlier examination found.
    errno = 0;
    std::memset(&status, 0, sizeof(status));
    return false;
}

// --- HDatabaseManager. ---------------------------------------------------------

HDatabaseManager::HDatabaseManager()
    : m_managerName("DatabaseMgr"), m_managerRootName("DatabaseMgr") {
    m_manager.accessKind = 1;
    m_manager.SetName(m_managerName.GetText());
}

HDatabaseManager::~HDatabaseManager() {
    // An exception leaving a destructor would end the process.
    try {
        CloseAll();
    } catch (...) {
        // Closing at destruction has nobody to report to.
    }
}

void* HDatabaseManager::QueryType(int32_t type) {
    // The cast to HMap matters: through a void pointer the caller can only cast back to exactly
    // the type that was put in, and the HMap part need not start at the object's address.
    return type == kInterfaceMap ? static_cast<HMap*>(this) : nullptr;
}

HIterator* HDatabaseManager::GetIterator() { return static_cast<HIterator*>(this); }

// Replaces the time source and the sleep used while waiting for busy files. An empty function
// brings back the system clock or the real sleep, as Now and Pause test for one at each call.
void HDatabaseManager::SetWaitClock(WaitClock now, WaitSleep sleep) {
    m_clock = std::move(now);
    m_sleep = std::move(sleep);
}

int32_t HDatabaseManager::Now() const { return m_clock ? m_clock() : HGetCurrentTime(); }

void HDatabaseManager::Pause(int32_t milliseconds) const {
    if (m_sleep) {
        m_sleep(milliseconds);
        return;
    }
    // usleep counts microseconds: 250 ms become 250000.
    usleep(static_cast<useconds_t>(milliseconds) * 1000u);
}

// A null argument keeps the present setting. The name is copied into the manager's entry as well,
// because opening takes it from there.
void HDatabaseManager::SetManagerNames(const char* name, const char* directory,
                                       const char* rootName) {
    if (name != nullptr) {
        m_managerName.AssignChars(name, -1);
        m_manager.SetName(name);
    }
    if (directory != nullptr) m_managerDirectory.AssignChars(directory, -1);
    if (rootName != nullptr) m_managerRootName.AssignChars(rootName, -1);
}

// Call this before the file list is loaded: LoadFileList copies the prefix into each entry,
// whereas the directory and root name are read at every open.
void HDatabaseManager::SetFileNames(const char* prefix, const char* directory,
                                    const char* rootName) {
    if (prefix != nullptr) m_filePrefix.AssignChars(prefix, -1);
    if (directory != nullptr) m_fileDirectory.AssignChars(directory, -1);
    if (rootName != nullptr) m_fileRootName.AssignChars(rootName, -1);
}

// Builds the path relative to the data directory. Directory "Msg", name "Data" and key 3 give
// "msg/data3"; an empty directory adds no slash and an empty key no suffix.
void HDatabaseManager::MakeDatabasePath(HString& out, const char* directory, const char* name,
                                        const HValue& key) {
    out.SetLength(0);
    if (directory != nullptr && *directory != '\0') {
        out.AppendChars(directory, -1);
        out.AppendChar('/');
    }
    out.AppendChars(name != nullptr ? name : "", -1);
    if (!key.IsEmpty()) out.AppendChars(key.GetText(), -1);
    // Lowers the whole path, directory included, so that differently written names lead to the
    // same file on a case-sensitive file system.
    out.MakeLower();
}

// Opens the entry's file, creating it when there is none. With tryOnce, an exception from the
// first open becomes kBusy or kFailed; without it the exception reaches the caller, so a normal
// return then means kOpened. A file that is already open is left in its present mode, even if
// accessKind has changed since.
int32_t HDatabaseManager::OpenDatabaseFile(HDatabaseFileInfo* file, const char* directory,
                                           const HValue& key, const char* rootName, bool tryOnce) {
    if (file->database.IsOpen()) return kOpened;
    HString path;
    MakeDatabasePath(path, directory, file->name, key);
    HSystem* system = HSystem::GetSystem();

    bool opened;
    try {
        opened = system->OpenDatabase(&file->database, path.GetText(), file->accessKind, 0, nullptr,
                                      false, tryOnce ? 0 : m_waitLimit, true);
    } catch (const HServerException& e) {
        if (!tryOnce) throw;
        // Code 102 is kept apart because OpenAnyFile goes on to another file after kBusy but stops
        // at kFailed.
        return e.GetCode() == 102 ? kBusy : kFailed;
    } catch (const HException&) {
        if (!tryOnce) throw;
        return kFailed;
    }
    if (opened) return kOpened;

    // No file yet: make it with its root child, then open it.
    if (rootName == nullptr || *rootName == '\0') HTHROW(HServerException, 402);
    HString parents(GetDataDirectory());
    const char* rest = path.GetText();
    // Makes each parent directory from the top down, since a directory can only be made inside an
    // existing one. For "a/b/data3" these are "a" and then "a/b"; the last part is the file itself
    // and is not made here.
    for (const char* slash = std::strchr(rest, '/'); slash != nullptr;
         slash = std::strchr(slash + 1, '/')) {
        parents.AssignChars(GetDataDirectory(), -1);
        parents.AppendChar('/');
        parents.AppendChars(rest, static_cast<int>(slash - rest));
        if (!HDirectoryExists(parents.GetText())) HMakeDirectory(parents.GetText(), false);
    }
    // Creation and the second open lie outside the try block, so their exceptions reach the caller
    // even with tryOnce, and this open waits up to the full limit.
    system->CreateDatabaseFile(path.GetText(), 0, nullptr, rootName);
    if (system->OpenDatabase(&file->database, path.GetText(), file->accessKind, 0, nullptr, false,
                             m_waitLimit, true)) {
        return kOpened;
    }
    HTHROW(HServerException, 402);
}

int32_t HDatabaseManager::OpenManagerDatabase() {
    // The empty key keeps the manager's file name free of a number.
    return OpenDatabaseFile(&m_manager, m_managerDirectory.GetText(), HValue(),
                            m_managerRootName.GetText(), false);
}

// Opens the manager database on first use. The root child can be null, which callers check for.
HObject* HDatabaseManager::GetManagerRoot() {
    if (OpenManagerDatabase() != kOpened) HTHROW(HServerException, 401);
    return m_manager.database.GetRootChild(m_managerRootName.GetText());
}

bool HDatabaseManager::CloseAll() {
    bool closed = true;
    HPosition pos = m_files.GetHeadPosition();
    while (pos != nullptr) {
        HDatabaseFileInfo* file = m_files.GetNext(pos);
        // CloseIfOpen stands to the left of the && so that it runs for every file, even after one
        // has failed to close.
        closed = file->database.CloseIfOpen() && closed;
    }
    return m_manager.database.CloseIfOpen() && closed;
}

// Data files go first, so a failure among them throws before the manager database is touched. If
// the manager database is below read-write mode nothing is committed for it, and its mode is the
// answer instead of a commit result.
int32_t HDatabaseManager::CommitAll() {
    CommitWritableFiles(m_files, [](HDatabase& database) { return database.Commit(0) != 0; });
    int32_t mode = m_manager.database.GetMode();
    if (mode < HDatabase::kReadWrite) return mode;
    int32_t result = m_manager.database.Commit(0);
    if (!result) HTHROW(HServerException, 403);
    return result;
}

// Follows the same order as CommitAll: data files, then the manager database, with 403 at the
// first failure.
void HDatabaseManager::CommitAllToFile() {
    CommitWritableFiles(m_files, [](HDatabase& database) { return database.CommitToFile() != 0; });
    if (m_manager.database.GetMode() >= HDatabase::kReadWrite &&
        !m_manager.database.CommitToFile()) {
        HTHROW(HServerException, 403);
    }
}

void HDatabaseManager::FinishCommit() {}

// Defaults for a manager without data files of its own: no file is found and opening one fails,
// while loading an empty list counts as success. A derived manager overrides what it supports.
HDatabaseFileInfo* HDatabaseManager::FindFileByKey(const HValue&) { return nullptr; }
int32_t HDatabaseManager::OpenFile(HDatabaseFileInfo*) { return kFailed; }
int32_t HDatabaseManager::OpenAnyFile(HDatabaseFileInfo**) { return kFailed; }
bool HDatabaseManager::WaitForFreeFile(int32_t) { return true; }
HDatabaseFileInfo* HDatabaseManager::PickFile() { return nullptr; }
bool HDatabaseManager::LoadFileList() { return true; }
void HDatabaseManager::SortFiles() {}

// The map interface likewise answers that nothing was found or removed.
int32_t HDatabaseManager::RemoveEntry(const HValue&, uint32_t) { return 0; }
void HDatabaseManager::RemoveAll() {}
int32_t HDatabaseManager::ContainsKey(const HValue&) { return 0; }
int32_t HDatabaseManager::Contains(const HValue&, uint32_t) { return 0; }
HObject* HDatabaseManager::Lookup(const HValue&) { return nullptr; }
HObject* HDatabaseManager::LookupItem(const HValue&, uint32_t) { return nullptr; }
int32_t HDatabaseManager::Unlink(const HValue&, HObject*) { return 0; }

// --- HDistDatabaseManager. -----------------------------------------------------

HDistDatabaseManager::~HDistDatabaseManager() { m_sorted.clear(); }

// Reads the stored number once and keeps it; 0 in m_databaseMax means not read yet. A missing or
// non-positive stored number gives the default.
int32_t HDistDatabaseManager::GetDatabaseMax() {
    if (m_databaseMax != 0) return m_databaseMax;
    HObject* root = GetManagerRoot();
    int32_t max = root != nullptr ? root->GetValue("DatabaseMax").GetInt() : 0;
    // No process stores more (SetDatabaseMax refuses it): a larger number is
    // a damaged store, and listing that many files would never finish.
    if (max > kMaxDatabaseMax) {
        throw HDatabaseException(__FILE__, __LINE__, HFileException::invalidFile);
    }
    m_databaseMax = max < 1 ? kDefaultDatabaseMax : max;
    return m_databaseMax;
}

// The number can only grow, since a smaller one would leave existing files outside the range of
// keys. With 20 in force, 15 raises 101, 20 returns without writing, and 30 is stored if
// kMaxDatabaseMax allows it.
void HDistDatabaseManager::SetDatabaseMax(int32_t max) {
    int32_t current = GetDatabaseMax();
    if (max == current) return;
    if (max < 0 || max < current || max > kMaxDatabaseMax) HTHROW(HServerException, 101);
    HObject* root = GetManagerRoot();
    if (root == nullptr) HTHROW(HServerException, 401);
    root->SetInt("DatabaseMax", max);
}

// Makes one entry for each key from 1 to the maximum, including files that do not exist yet, so
// that PickFile can choose one to be created. SortFiles sets the flag tested here, which keeps a
// second call from adding the entries again.
bool HDistDatabaseManager::LoadFileList() {
    if (m_sortedMade) return true;
    int32_t max = GetDatabaseMax();
    HString path;
    HString full;
    for (int32_t key = 1; key <= max; ++key) {
        HDatabaseFileInfo* file = m_files.NewItem();
        file->SetName(m_filePrefix.GetText());
        file->key.SetInt(key);
        MakeDatabasePath(path, m_fileDirectory.GetText(), file->name, file->key);
        HSystem::GetDatabasePath(full, path.GetText(), 0, nullptr);
        // SortFiles needs this status to tell missing files from existing ones and to compare
        // their ages.
        file->Examine(full.GetText());
    }
    SortFiles();
    return true;
}

// Orders existing files from newest to oldest and puts the missing ones last. If file 1 has time
// 100, file 3 has time 200, and 2 and 4 are missing, the order is 3, 1, 2, 4. PickFile reads from
// the end and so starts with 4.
void HDistDatabaseManager::SortFiles() {
    std::vector<HDatabaseFileInfo*> sorted;
    try {
        // Reserving room for all entries here means the push_back calls below cannot run out of
        // memory outside the try block.
        sorted.reserve(static_cast<size_t>(m_files.GetCount()));
    } catch (const std::bad_alloc&) {
        HTHROW(HToolsException, 2);
    }
    int32_t index = 0;
    HPosition pos = m_files.GetHeadPosition();
    while (pos != nullptr) {
        HDatabaseFileInfo* file = m_files.GetNext(pos);
        file->index = index++;
        sorted.push_back(file);
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const HDatabaseFileInfo* a, const HDatabaseFileInfo* b) {
                         bool aMissing = a->IsMissing();
                         bool bMissing = b->IsMissing();
                         // Decided before the times are compared, because a missing file has no
                         // meaningful time.
                         if (aMissing != bMissing) return !aMissing;
                         if (!aMissing && a->status.st_mtime != b->status.st_mtime) {
                             return a->status.st_mtime > b->status.st_mtime;
                         }
                         // Equal files keep their list order, which makes the result the same on
                         // every run.
                         return a->index < b->index;
                     });
    // Swapped in only when complete, so an exception above leaves the former order in use.
    m_sorted.swap(sorted);
    m_sortedMade = true;
}

// Walks the sorted list backwards: missing files come first, then the existing file unchanged for
// longest, which spreads new data over the set. Null means that no file can serve at present.
HDatabaseFileInfo* HDistDatabaseManager::PickFile() {
    for (auto it = m_sorted.rbegin(); it != m_sorted.rend(); ++it) {
        HDatabaseFileInfo* file = *it;
        if (file->IsMissing() || file->lastResult == HDatabaseFileInfo::kNotTried) return file;
    }
    // Every file was tried in this run. Taking only untried files let a
    // request that adds more than one entry per file (an eleventh follow)
    // fail as busy although it holds files open itself: a file this run
    // opened serves again, one still open for writing first.
    for (auto it = m_sorted.rbegin(); it != m_sorted.rend(); ++it) {
        if (IsReusable(*it) && (*it)->database.IsOpen()) return *it;
    }
    for (auto it = m_sorted.rbegin(); it != m_sorted.rend(); ++it) {
        if (IsReusable(*it)) return *it;
    }
    return nullptr;
}

bool HDistDatabaseManager::IsReusable(const HDatabaseFileInfo* file) {
    if (file->lastResult != HDatabaseFileInfo::kOpened) return false;
    // A file opened for reading only (a look-up) would drop what is written
    // into it at the commit; it is no place for new data while it stays open.
    return !file->database.IsOpen() || file->database.GetMode() >= HDatabase::kReadWrite;
}

// Searches the entries in memory without touching the disk. An empty key matches nothing.
HDatabaseFileInfo* HDistDatabaseManager::FindListedFile(const HValue& key) {
    if (key.IsEmpty()) return nullptr;
    HPosition pos = m_files.GetHeadPosition();
    while (pos != nullptr) {
        HDatabaseFileInfo* file = m_files.GetNext(pos);
        if (SameKey(file->key, key)) return file;
    }
    return nullptr;
}

// Finds the entry and refreshes its status from the disk, since another process may have created
// or changed the file after the list was loaded.
HDatabaseFileInfo* HDistDatabaseManager::FindFileByKey(const HValue& key) {
    HDatabaseFileInfo* file = FindListedFile(key);
    if (file == nullptr) return nullptr;
    HString path;
    HString full;
    MakeDatabasePath(path, m_fileDirectory.GetText(), file->name, file->key);
    HSystem::GetDatabasePath(full, path.GetText(), 0, nullptr);
    // A failed examination keeps what the entry knew.
    struct stat examined;
    // Examine is not used here because it would clear the entry when stat fails. Only a path that
    // exists but is no regular file resets the status.
    if (stat(full.GetText(), &examined) == 0) {
        if (S_ISREG(examined.st_mode)) {
            file->status = examined;
        } else {
            std::memset(&file->status, 0, sizeof(file->status));
        }
    }
    errno = 0;
    return file;
}

// Opens one particular file, waiting up to the limit. Failures leave as exceptions, in which case
// the entry's last result and time stay as they were.
int32_t HDistDatabaseManager::OpenFile(HDatabaseFileInfo* file) {
    int32_t result = OpenDatabaseFile(file, m_fileDirectory.GetText(), file->key,
                                      m_fileRootName.GetText(), false);
    file->lastResult = result;
    file->lastTry = Now();
    return result;
}

// Tries one file after another without waiting on any single one. A busy file is marked as such,
// so PickFile moves on to the next; when all are busy, WaitForFreeFile pauses and frees one for
// another try, until the time limit is reached.
int32_t HDistDatabaseManager::OpenAnyFile(HDatabaseFileInfo** out) {
    LoadFileList();
    int32_t start = Now();
    while (WaitForFreeFile(start)) {
        HDatabaseFileInfo* file = PickFile();
        if (file == nullptr) return kFailed;
        int32_t result = OpenDatabaseFile(file, m_fileDirectory.GetText(), file->key,
                                          m_fileRootName.GetText(), true);
        file->lastResult = result;
        file->lastTry = Now();
        if (result != kBusy) {
            // The entry is handed out for kFailed too, so the caller must check the result before
            // using it. When the loop ends without a file, out is left untouched.
            if (out != nullptr) *out = file;
            return result;
        }
    }
    return kBusy;
}

// Seeds the generator once per manager. A random number of 734 leaves 134 after the modulo and
// gives a wait of 334 ms.
int32_t HDistDatabaseManager::NextRandomWait() {
    if (!m_randomSeeded) {
        std::srand(static_cast<unsigned>(HGetCurrentTime()));
        m_randomSeeded = true;
    }
    return kWaitBaseMs + std::rand() % kWaitSpanMs;
}

// Tells OpenAnyFile whether another try is worthwhile. It returns at once while some file is
// untried or reusable, and pauses only when busy files are all that is left to hope for.
bool HDistDatabaseManager::WaitForFreeFile(int32_t startTime) {
    if (!m_sortedMade) return false;
    if (Now() - startTime > m_waitLimit) return false;
    HDatabaseFileInfo* oldest = nullptr;
    HPosition pos = m_files.GetHeadPosition();
    while (pos != nullptr) {
        HDatabaseFileInfo* file = m_files.GetNext(pos);
        if (file->lastTry == 0 || file->lastResult == HDatabaseFileInfo::kNotTried) return true;
        // A file this run opened can be picked again (PickFile).
        if (IsReusable(file)) return true;
        // Opened but not reusable means it is open for reading only, so it neither helps nor ends
        // the wait.
        if (file->lastResult == HDatabaseFileInfo::kOpened) continue;
        // Any result other than busy is a failure that waiting would not cure.
        if (file->lastResult != HDatabaseFileInfo::kBusy) return false;
        if (oldest == nullptr || file->lastTry < oldest->lastTry) oldest = file;
    }
    // Without a busy file there is nothing that could become free.
    if (oldest == nullptr) return false;
    Pause(NextRandomWait());
    // Marking it untried lets PickFile choose it again. Of files found busy at times 10, 12 and
    // 11, the one tried at 10 is released, so the retries go round in turn.
    oldest->lastResult = HDatabaseFileInfo::kNotTried;
    oldest->lastTry = 0;
    return true;
}

// A key without an entry and a file that is not open both count as closed.
bool HDistDatabaseManager::CloseFile(const HValue& key) {
    HDatabaseFileInfo* file = FindListedFile(key);
    return file == nullptr || file->database.CloseIfOpen();
}

void HDistDatabaseManager::CommitAndReloadFile(const HValue& key) {
    HDatabaseFileInfo* file = FindListedFile(key);
    // A closed file has nothing to commit and is not opened just for this.
    if (file != nullptr && file->database.IsOpen()) file->database.CommitAndReload(0);
}

// Opens the file of a key and answers its root child, or null for a key above the maximum or a
// file that does not exist.
HObject* HDistDatabaseManager::GetFileRoot(const HValue& key) {
    if (key.GetInt() > GetDatabaseMax()) return nullptr;
    HDatabaseFileInfo* file = FindFileByKey(key);
    // This test must come before OpenFile, which would create the missing file; a mere look-up
    // should not do that.
    if (file == nullptr || file->IsMissing()) return nullptr;
    // The result needs no check: without tryOnce a failed open throws.
    OpenFile(file);
    return file->database.GetRootChild(m_fileRootName.GetText());
}

// Sets how the files of a key, or all files for an empty key, will be opened. A file already open
// keeps its mode until it is closed and opened again.
void HDistDatabaseManager::SetAccessMode(const HValue& key, int32_t kind) {
    LoadFileList();
    HPosition pos = m_files.GetHeadPosition();
    while (pos != nullptr) {
        HDatabaseFileInfo* file = m_files.GetNext(pos);
        if (key.IsEmpty() || SameKey(file->key, key)) file->accessKind = kind;
    }
}

HObject* HDistDatabaseManager::Lookup(const HValue& key) { return GetFileRoot(key); }

// The ID is not used: the caller receives the root of the whole file, just as from Lookup.
HObject* HDistDatabaseManager::LookupItem(const HValue& key, uint32_t) { return GetFileRoot(key); }
