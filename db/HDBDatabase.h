#ifndef DB_HDBDATABASE_H_
#define DB_HDBDATABASE_H_

// The catalogue of user-defined databases. Each database is a catalogue
// entry (HDBDatabase, stored class "DBDatabase") in the data root "DB"'s
// list "Databases" of the application database, and an object file of its
// own ("<data directory>/db/<DID>.dbmx") whose root child "Database" is the
// database's inner object. The DID is the entry's object ID. The data
// system keeps the open files by DID for the run; the entry keeps the inner
// object it handed out until the file is committed with reload or closed.

#include <cstdint>
#include <functional>

#include "VESKTools/HString.h"
#include "odb/HTarget.h"

class HStringList;
class HVector;

class HDBDatabase : public HTarget {
public:
    explicit HDBDatabase(HDatabase* database) : HTarget(database) {}
    ~HDBDatabase() override;

    // "AdminIsMe", "Size", "SizeMB", "Unit", "UnitNumber" (no case), else
    // the stored property.
    const HValue& GetValue(const char* name) override;
    // "Inner" (the data system's default mode) and "InnerRead" (read-only)
    // share one cache: the first mode asked for holds until the inner is
    // forgotten. Other names as the target.
    HObject* GetObject(const char* name) override;
    // "Close": integer 1 when the file was open and is closed now.
    const HValue& Invoke(const char* name, HVector* args) override;
    const char* GetClassName() override;

    // The inner of database did: "InnerRead" when readOnly, else "Inner".
    // HServerException 501 (no such database), 401 (file does not open).
    static HObject* GetInner(uint32_t did, int32_t readOnly);
    // out := "<data directory>/db/<did>.dbmx"; answers out's text.
    static const char* GetFilePath(HString& out, uint32_t did);

    // False only when the entry's "EditAccess" list is valid and denies
    // the current user one of the bits 15.
    bool IsAdministrator();
    // The cached inner, else the file opened by the data system in mode
    // (-1 its default, 1 read-only); HServerException 401 when it does not.
    HObject* OpenInner(int32_t mode);
    // Drops the cached inner (after a commit with reload or a close).
    void ForgetInner() { m_inner = nullptr; }
    // When the cached inner is read-only, closes its file, so that the next
    // "Inner" opens it in the data system's default mode; a writable inner
    // is left open. What read paths made on the read-only inner (lists
    // created empty on first access) goes with it: no commit stores it.
    void CloseReadOnlyInner();
    // Closes the file through the data system: integer 1 when it was open,
    // else the empty value.
    const HValue& Close();
    // A new empty file for this entry (an old one is kept as a backup) whose
    // inner gets "Version" "9.0"; HServerException 402 when it cannot be
    // made.
    void CreateInner();
    // The file's size in bytes, -1 when it cannot be examined.
    int64_t GetFileSize();

private:
    HObject* m_inner = nullptr;
};

// The catalogue's look-ups.
class HDBApplication {
public:
    // The data root "DB"; HServerException 501 when missing.
    static HObject* GetRoot();
    // The entry of that DID in the root's "Databases", or null; 501 when
    // the list is missing.
    static HDBDatabase* FindDatabase(uint32_t did);
    static HDBDatabase* GetDatabaseOrThrow(uint32_t did);
    // The database application's image check: HQorinException 13716 for a
    // name that IsImageFileName refuses.
    static void CheckImageFileName(const char* fileName);
    // Appends "DB", then did, fid and the record number as "%ld"
    // (HDBRecordFiles.cpp).
    static void BuildRecordFilePath(HStringList& path, uint32_t did, uint32_t fid, int32_t number);
};

// The root "Database" of the file holding a stored object; null for an
// object that is not stored.
HObject* GetDBInnerOf(HObject* object);
// The folder of database did (relation "Parent"); 501 when missing.
HObject* GetDBParent(uint32_t did);
// The folder of the database whose file holds the object, or null.
HObject* GetDBFolderOfObject(HObject* object);
bool IsDatabaseAdministrator(uint32_t did);

// --- Changes to the catalogue. ---------------------------------------------------
// A new entry in the root's "Databases" (made when missing), member of the
// folder's relation "Databases"; the caller names it and makes its file.
HDBDatabase* AddDatabaseToFolder(HObject* folder);
// Takes database did out of the list, queues its file, mirror copy and
// record-file directory for removal at the data system's commit and writes
// the system-log entry.
void DeleteDatabase(HObject* list, uint32_t did);
// Deletes every database in passes of 10 with a commit after each, for at
// most 180 seconds; answers the number deleted, *timeUp := 1 when time ran
// out first.
int32_t DeleteAllDatabases(int32_t* timeUp);
// Commits the file with reload, then forgets the entry's inner.
void CommitDatabaseFile(HDatabase* file, HDBDatabase* entry);
void CommitDatabaseByID(uint32_t did);
// Commits, closes through the data system and forgets the inner.
// HServerException 403 when the file failed to commit, or is open read-only
// and holds changes (closing it would drop them without a word).
void CloseDatabaseByID(uint32_t did);

// A notifier's look at database did as committed: the file is committed
// and closed (CloseDatabaseByID), then opened read-only, or in the data
// system's default mode when writable. While the view lasts, "Inner" and
// "InnerRead" of the entry answer it. When it ends, a read-only view is
// closed (CloseReadOnlyInner), so that a change made later in the request
// reaches a writable file and is stored at commit instead of being held on
// a view that no commit writes.
class HDBReadView {
public:
    HDBReadView(uint32_t did, bool writable);
    HDBReadView(const HDBReadView&) = delete;
    HDBReadView& operator=(const HDBReadView&) = delete;
    ~HDBReadView();

    HObject* GetInner() const { return m_inner; }

private:
    uint32_t m_did;
    HObject* m_inner = nullptr;
};

// Fills the data system's database-application slots (done at start-up;
// tests call it again after resetting the slots).
void RegisterDBApplicationHooks();

// The clock of DeleteAllDatabases (tests set one; null restores the
// program's clock).
void SetDBApplicationClock(std::function<int32_t()> clock);

#endif  // DB_HDBDATABASE_H_
