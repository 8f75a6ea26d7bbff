#ifndef SYSTEM_HDATABASEMANAGER_H_
#define SYSTEM_HDATABASEMANAGER_H_

// The pool of numbered database files. A module whose data grows without
// bound spreads it over files 1 to "DatabaseMax" (default 10) beside a
// manager database of its own; a writer takes whichever file no other
// process holds, preferring files not made yet and then the least recently
// changed ones, and waits a bounded, randomised time when every file is
// busy. HDatabaseManager is the manager database alone; HDistDatabaseManager
// is the pool. The module that makes a pool owns it; the data system commits
// and closes it with its own databases. Processes meet only through the
// files' own locks.
//
// HDataObjectInfo records where a module's object lives: in its single
// database, or in the pool under a file key.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HSQLiteDatabase.h"

class HDataObjectInfo {
public:
    static constexpr int32_t kUnset = -1;
    static constexpr int32_t kSingle = 0;
    static constexpr int32_t kDistributed = 1;

    HDataObjectInfo() = default;
    // A type outside 0 and 1 becomes 0.
    HDataObjectInfo(int32_t type, const HValue& key, uint32_t id);
    virtual ~HDataObjectInfo() = default;

    // Type from the object's "DatabaseType" text, ID from the object, key
    // emptied; true.
    virtual bool ReadFrom(HObject* object);
    // False exactly when all three equal this value's.
    bool Differs(int32_t type, const HValue& key, uint32_t id) const;
    // "" 0, "Distributed" 1 (case ignored); 0 for null or any other name.
    static int32_t TypeFromName(const char* name);

    int32_t GetType() const { return m_type; }
    const HValue& GetKey() const { return m_key; }
    uint32_t GetID() const { return m_id; }

private:
    int32_t m_type = kUnset;
    HValue m_key;
    uint32_t m_id = 0;
};

// One file of a pool (and, with its leading fields, the manager database).
class HDatabaseFileInfo {
public:
    // Last open results.
    static constexpr int32_t kNotTried = 0;
    static constexpr int32_t kOpened = 1;
    static constexpr int32_t kBusy = 2;
    static constexpr int32_t kFailed = 3;

    HDatabaseFileInfo();
    HDatabaseFileInfo(const HDatabaseFileInfo&) = delete;
    HDatabaseFileInfo& operator=(const HDatabaseFileInfo&) = delete;

    void SetName(const char* name);
    // Records the status of a regular file at `path`; all zero when it is
    // missing, a directory or cannot be examined. False in those cases.
    bool Examine(const char* path);
    // Size 0 and change time 0.
    bool IsMissing() const { return status.st_size == 0 && status.st_ctime == 0; }

    HSQLiteDatabase database;
    int32_t accessKind = 0;
    // Points into nameText.
    const char* name = "";
    int32_t index = 0;
    HValue key;
    struct stat status;
    HString nameText;
    int32_t lastResult = kNotTried;
    int32_t lastTry = 0;
};

class HDatabaseManager : public HObject, public HMap, public HIterator {
public:
    // Results of OpenDatabaseFile and the pool's opens.
    static constexpr int32_t kOpened = 1;
    static constexpr int32_t kBusy = 2;
    static constexpr int32_t kFailed = 3;
    // Seconds: busy time-out of a normal open and limit of the wait for a
    // free file.
    static constexpr int32_t kWaitLimit = 10;

    HDatabaseManager();
    // CloseAll, then the files, then the manager database.
    ~HDatabaseManager() override;
    HDatabaseManager(const HDatabaseManager&) = delete;
    HDatabaseManager& operator=(const HDatabaseManager&) = delete;

    // The map view for id 7, null for any other id.
    void* QueryType(int32_t type) override;

    // The iterator view; it yields nothing.
    HIterator* GetIterator() override;
    // The manager database's root child of the manager root name, after
    // opening it; HServerException 401 when it does not open.
    virtual HObject* GetManagerRoot();
    // Closes every open data file, then the manager database; false when a
    // close failed (its changes did not reach the file).
    virtual bool CloseAll();
    // Commits every writable data file, then the manager database when it is
    // writable; 403 when a commit fails. Answers the manager database's open
    // state when it is not writable, else the result of its commit.
    virtual int32_t CommitAll();
    // Makes what CommitAll wrote durable (HDatabase::CommitToFile) in every
    // writable data file and the manager database; 403 when one fails.
    void CommitAllToFile();
    virtual void FinishCommit();
    // directory + "/" (when not empty) + name + the key's text (when not
    // empty), lower case.
    virtual void MakeDatabasePath(HString& out, const char* directory, const char* name,
                                  const HValue& key);
    // 1 opened (or already open), 2 busy, 3 failed; see the source.
    virtual int32_t OpenDatabaseFile(HDatabaseFileInfo* file, const char* directory,
                                     const HValue& key, const char* rootName, bool tryOnce);
    virtual int32_t OpenManagerDatabase();
    // The pool's operations; the manager alone answers these defaults.
    virtual HDatabaseFileInfo* FindFileByKey(const HValue& key);
    virtual int32_t OpenFile(HDatabaseFileInfo* file);
    virtual int32_t OpenAnyFile(HDatabaseFileInfo** out);
    virtual bool WaitForFreeFile(int32_t startTime);
    virtual HDatabaseFileInfo* PickFile();
    virtual bool LoadFileList();
    virtual void SortFiles();

    // The clock and the pause of the wait for a free file (seconds as
    // HGetCurrentTime counts them; milliseconds). Tests replace them so that
    // the whole wait limit passes without real waiting; null restores the
    // real ones.
    using WaitClock = std::function<int32_t()>;
    using WaitSleep = std::function<void(int32_t milliseconds)>;
    void SetWaitClock(WaitClock now, WaitSleep sleep);

    // A null argument leaves that name as it is.
    void SetManagerNames(const char* name, const char* directory, const char* rootName);
    void SetFileNames(const char* prefix, const char* directory, const char* rootName);

    // Map view: lookups answer nothing here.
    int32_t RemoveEntry(const HValue& key, uint32_t oid) override;
    void RemoveAll() override;
    int32_t ContainsKey(const HValue& key) override;
    int32_t Contains(const HValue& key, uint32_t oid) override;
    HObject* Lookup(const HValue& key) override;
    HObject* LookupItem(const HValue& key, uint32_t oid) override;
    int32_t Unlink(const HValue& key, HObject* object) override;

    HDatabaseFileInfo& GetManagerFile() { return m_manager; }
    HSQLiteDatabase& GetManagerDatabase() { return m_manager.database; }
    const HString& GetManagerName() const { return m_managerName; }
    const HString& GetManagerDirectory() const { return m_managerDirectory; }
    const HString& GetManagerRootName() const { return m_managerRootName; }
    const HString& GetFilePrefix() const { return m_filePrefix; }
    const HString& GetFileDirectory() const { return m_fileDirectory; }
    const HString& GetFileRootName() const { return m_fileRootName; }
    HItems<HDatabaseFileInfo>& GetFiles() { return m_files; }

protected:
    int32_t Now() const;
    void Pause(int32_t milliseconds) const;

    HDatabaseFileInfo m_manager;
    HString m_managerName;
    HString m_managerDirectory;
    HString m_managerRootName;
    HString m_filePrefix;
    HString m_fileDirectory;
    HString m_fileRootName;
    int32_t m_waitLimit = kWaitLimit;
    bool m_randomSeeded = false;
    HItems<HDatabaseFileInfo> m_files;
    WaitClock m_clock;
    WaitSleep m_sleep;
};

class HDistDatabaseManager : public HDatabaseManager {
public:
    static constexpr int32_t kDefaultDatabaseMax = 10;
    // The file list makes and examines one entry per number at a run's
    // first pick; a stored number above this is damage.
    static constexpr int32_t kMaxDatabaseMax = 10000;

    HDistDatabaseManager() = default;
    ~HDistDatabaseManager() override;

    // The file whose key equals, examined on disk again (a failed
    // examination keeps the old status); null when none. Does not load the
    // list.
    HDatabaseFileInfo* FindFileByKey(const HValue& key) override;
    // OpenDatabaseFile with the file directory, key and root name, no
    // try-once; the result and the time are recorded on the file.
    int32_t OpenFile(HDatabaseFileInfo* file) override;
    // 1 with the opened file, 3 on failure, 2 when every file stayed busy
    // for the wait limit.
    int32_t OpenAnyFile(HDatabaseFileInfo** out) override;
    // True to try again: a file is untried or can serve again (see
    // PickFile); sleeps 200-499 ms when every other file is busy. A file
    // whose open failed ends the wait.
    bool WaitForFreeFile(int32_t startTime) override;
    // From the sorted array's end: the first missing or untried file; when
    // every file was tried, one this run opened, a file still open for
    // writing before one closed since. Never a file open for reading only.
    HDatabaseFileInfo* PickFile() override;
    // Makes the entries 1..max once and sorts them; true.
    bool LoadFileList() override;
    // Existing before missing; existing newer first; missing by index.
    void SortFiles() override;

    // False when the key's open file failed to close.
    bool CloseFile(const HValue& key);
    void CommitAndReloadFile(const HValue& key);
    // The file root of the key's file; null above the maximum, without such
    // a file, or when the file is missing (nothing is created).
    HObject* GetFileRoot(const HValue& key);
    void SetAccessMode(const HValue& key, int32_t kind);
    // The manager root's "DatabaseMax", 10 when below 1; read once.
    // HDatabaseException when it is above kMaxDatabaseMax.
    int32_t GetDatabaseMax();
    // The number of files can only rise: 101 for a negative or smaller
    // number, or one above kMaxDatabaseMax. The stored value changes; this
    // object keeps its old list.
    void SetDatabaseMax(int32_t max);

    HObject* Lookup(const HValue& key) override;
    HObject* LookupItem(const HValue& key, uint32_t oid) override;

    const std::vector<HDatabaseFileInfo*>& GetSortedFiles() const { return m_sorted; }

private:
    HDatabaseFileInfo* FindListedFile(const HValue& key);
    // Opened by this run and, when still open, open for writing.
    static bool IsReusable(const HDatabaseFileInfo* file);
    int32_t NextRandomWait();

    int32_t m_databaseMax = 0;
    std::vector<HDatabaseFileInfo*> m_sorted;
    bool m_sortedMade = false;
};

#endif  // SYSTEM_HDATABASEMANAGER_H_
