#ifndef ODB_HSQLITEDATABASE_H_
#define ODB_HSQLITEDATABASE_H_

// HSQLiteDatabase: the SQLite back end of HDatabase. A whole object database
// lives in one SQLite file, one row per stored object:
//
//   vesk_main(oid INTEGER PRIMARY KEY AUTOINCREMENT, object_data BLOB)
//
// oid is the object ID, object_data the object's stored record (exactly
// capacity bytes; its first int32 equals the blob's length). The
// AUTOINCREMENT sequence row of "vesk_main" keeps the highest ID ever
// inserted and gives the last object ID back at open.
//
// An open read-write database holds one exclusive SQLite transaction from
// open to close: Commit writes the changed rows into it, and the SQL COMMIT
// runs at Close, or at CommitToFile (CommitAndReload, between the batches
// of a long job), which then begins the next transaction at once, the file
// never leaving the connection's exclusive lock. Read-write databases may
// share one connection by being attached to a parent (normally the
// per-process transaction database); one COMMIT then ends the changes of
// all of them. Single-threaded; other processes are kept out by SQLite's
// file locks, waited for by a busy handler in 10 ms steps up to the busy
// time-out given to Open.
//
// Files to delete with an object's removal (DeleteWithObject) wait until a
// COMMIT has run. Before it they are listed in "<path>-deletions", one line
// per file, "<object ID in decimal>\t<path>\n", written and synced; after
// it each file whose object's row is gone is deleted, and the list goes
// once no file is left waiting (at the latest at Close). A read-write Open
// that finds the list (the process died between COMMIT and deletions)
// deletes the files whose rows are gone and removes the list.
//
// Failures are reported as 0 or null plus a line in the error text
// ("<context>: <message> (<result code>)"); the error record handed to Open,
// Create and Close receives the first failure's cause (12 busy or locked,
// 13 disk full, 1 other).

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "VESKTools/HString.h"
#include "odb/HDatabase.h"
#include "odb/HDatabaseException.h"
#include "odb/internal/HObjectCache.h"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_blob;

class HOdbDatabase;

class HSQLiteDatabase : public HDatabase {
public:
    HSQLiteDatabase();
    // Closes the database when it is open.
    ~HSQLiteDatabase() override;

    // Opens an existing file and loads the root (ID 1); 1 on success.
    // Read-only (mode 1) and read-write (2 or 3). busyTimeout: seconds to
    // wait for a file held by another process (whole seconds; 0 = fail at
    // once). parent: for a read-write open, the database (an
    // HSQLiteDatabase) to whose connection this file is attached.
    int32_t Open(const char* path, int32_t mode, HFileException* error = nullptr,
                 int32_t busyTimeout = 0, HDatabase* parent = nullptr) override;
    // Makes a new file (mode 2 or 3) with the table and the root "Object",
    // commits it and opens it; a failure removes the half-made file.
    int32_t Create(const char* path, int32_t mode, HFileException* error = nullptr) override;
    // Ends the transaction (COMMIT after a write, else ROLLBACK) and drops
    // every object. Every step runs; 0 when any failed (a failed COMMIT
    // included), the database is closed either way.
    int32_t Close(HFileException* error = nullptr) override;
    int32_t FileExists(const char* path) override;
    // Writes the changes into the open transaction; 1 also when there was
    // nothing to write, 0 when closed or read-only. A failed write closes
    // the database, rolling the shared transaction back, and answers 0.
    int32_t Commit(int32_t flag) override;
    // Ends the connection's transaction (COMMIT when any database of it
    // wrote, which also ends the writes of the other databases attached to
    // the same parent) and begins the next. A failure closes the database
    // (0).
    int32_t CommitToFile() override;
    // False for a closed or read-only database, an object ID 0, and an
    // empty path or one holding a line break (it could not be listed).
    bool DeleteWithObject(uint32_t oid, const char* path) override;
    // Rolls back and opens the same file again (own connection, mode kept).
    void Reopen() override;
    int32_t ContainsOID(uint32_t oid) override;
    // A row that exists but is not a well-formed record of this object ID
    // raises HDatabaseException 6; an unregistered class loads as null.
    HPersist* Load(uint32_t oid, int32_t* loaded = nullptr) override;
    HPersist* LoadDetached(uint32_t oid, bool* detached) override;
    bool ShowsStoredRecords() const override { return true; }
    HPersist* ReleaseDetached(HPersist* object) override;
    // Bytes only inside a walk of sequential loads, from its window.
    Placed LookUpStored(uint32_t oid, const uint8_t** record, int32_t* length) override;
    int32_t Remove(HPersist* object) override;
    int32_t RemoveByOID(uint32_t oid) override;
    int32_t Unload(HPersist* object) override;
    int32_t AssignOID(HPersist* object) override;
    // VACUUM of a closed database's file: Compact(path, nullptr).
    int32_t Compact(const char* path) override;
    uint32_t GetLastOID() override;
    // The result code current when the first error line was added.
    int32_t GetErrorCode() override;
    // Every error line of the object's life, joined by line feeds.
    const char* GetErrorText() override;
    // Writes modified objects (INSERT or UPDATE) and removals (DELETE) and
    // marks the transaction for commit; raises HDatabaseException on a
    // failed statement.
    void Write() override;
    void UnloadAll() override;
    HTarget* LoadRoot() override;
    int32_t HasChanges() override;
    // While a walk of sequential loads runs, a load next to the one before
    // it or just past the rows read last reads the rows of a window of
    // object IDs from it (in the direction the loads go) with one range
    // SELECT, copies them and resets the statement at once: no statement
    // stays open between loads, so no lock is held longer than by a
    // look-up. Other loads are look-ups of their own. The rows read are
    // dropped when the outermost walk ends, before every write, at every
    // transaction end (commits, rollbacks, attaches) and at close.
    void BeginSequentialLoads() override;
    void EndSequentialLoads() override;
    // Off: every load is a look-up of its own, walks or not (for tests that
    // compare both ways). On unless set.
    static void SetRangeReads(bool on);
    // Range SELECTs run since the process started (for tests).
    static int64_t GetRangeReadCount();
    // Off: Write gives each row a statement of its own (for tests that
    // compare both ways). On unless set.
    static void SetBatchedWrites(bool on);
    // Off: batches hold new rows or changed rows, never both (for tests
    // that compare both ways). On unless set.
    static void SetMixedRowBatches(bool on);

    // --- Maintenance and conversion (HSQLiteMaintenance.cpp) ---
    // Progress callback of ConvertFromBlockFile, called once per copied
    // object with the caller's argument.
    using ConvertCallback = void (*)(void* argument);
    // "PRAGMA integrity_check(1)" answers exactly "ok"; false when closed.
    bool CheckIntegrity();
    // VACUUM of the closed file at path, retried while the file cannot be
    // opened (up to 10 s); 1 on success, else 0 with error's cause (a
    // failed integrity check: 1; a file held by another process: 12). The
    // object is closed afterwards.
    int32_t Compact(const char* path, HFileException* error);
    int32_t Vacuum(const char* path, HFileException* error);
    // Writes every object of the block-file database at blockPath into a
    // new SQLite file at newPath, keeping object IDs, records and the last
    // object ID. The file is built as "<newPath>.tmp" (a leftover of an
    // interrupted conversion and its journal are discarded first), checked,
    // synced and renamed over newPath (whose journal goes first), so that
    // newPath is the earlier file or the whole new one at every moment.
    // 1 on success; 0 with an error line ("Database convert: ...") and
    // newPath as it was otherwise. The object is closed afterwards. The
    // block file's index is walked entry by entry; one whose last ID is
    // 2^32 - 1 or below an ID it holds, or whose pages are damaged, is
    // refused as "Failed to open odb database (6)".
    int32_t ConvertFromBlockFile(const char* blockPath, const char* newPath,
                                 ConvertCallback callback, void* argument);

    // --- Connection and transactions ---
    int32_t OpenOnce(const char* path, int32_t mode, HFileException* error,
                     HSQLiteDatabase* parent);
    // flag 1 from Close; 0 when a connection owner closes its attached
    // databases (no COMMIT, no DETACH of its own).
    int32_t CloseConnection(int32_t flag, HFileException* error);
    bool OpenHandle(const char* path, int32_t flags);
    bool InitConnection();
    bool Exec(const char* sql);
    void SetBusyTimeout(int32_t seconds);
    bool WaitBusy();
    // SQLite's busy callback: 1 (retry) while the busy wait runs, then 0.
    static int BusyHandler(void* database, int count);
    bool ShouldRetryOpen();
    int32_t NextAttachKey();

    // --- Errors ---
    // Result code -> file error code: 0 -> 0, BUSY/LOCKED -> 12, FULL -> 13,
    // any other -> 1.
    int32_t MapErrorCode();
    // Gives error (when given and its cause is 0) the mapped cause and adds
    // an "Internal: <SQLite message>" line.
    void ReportError(const char* context, HFileException* error);
    void AddErrorText(const char* context, const char* format, ...)
        __attribute__((format(printf, 3, 4)));

    // --- Statements ---
    bool Prepare(const char* format, sqlite3_stmt** statement);
    // The open prepares the statements it needs itself (loading the root);
    // the others are prepared on first use, as many opens never write or
    // walk. Each answers null when its statement cannot be prepared
    // (m_result then holds SQLite's code).
    bool PrepareStatements();
    sqlite3_stmt* PreparedOnUse(sqlite3_stmt** statement, const char* format);
    sqlite3_stmt* CountStatement();
    sqlite3_stmt* InsertStatement();
    sqlite3_stmt* UpdateStatement();
    sqlite3_stmt* DeleteStatement();
    sqlite3_stmt* HighestStatement();
    sqlite3_stmt* RangeStatement(bool backwards);
    bool FinalizeStatement(sqlite3_stmt** statement);
    bool FinalizeStatements();

    // --- Process-wide set-up ---
    // Routes SQLite's allocator to the small-block pool, creates the
    // process's transaction database "<directory>/<process ID>" (the
    // directory made when missing) and sets SQLite's temporary directory.
    // HFileException 1 when the directory cannot be made.
    static void InitTransactionDatabase(const char* directory, const char* temporaryDirectory);
    // Rolls back and closes the shared connection, removes the transaction
    // file and deletes the transaction database.
    static void CloseTransactionDatabase();
    static HSQLiteDatabase* GetTransactionDatabase() { return s_transactionDatabase; }
    // sqlite3_config(SQLITE_CONFIG_MALLOC) with the pool's methods, once per
    // process and before any other SQLite call of this class. Refused by an
    // SQLite that is already initialised, which then keeps its own
    // allocator. (The read mapping is set per store when it is opened.)
    static void ConfigureMemory();

    // --- Inspection ---
    sqlite3* GetConnection() const { return m_connection; }
    HSQLiteDatabase* GetParent() const { return m_parent; }
    int32_t GetAttachKey() const { return m_attachKey; }
    int32_t GetResultCode() const { return m_result; }
    int32_t GetCommitPending() const { return m_commitPending; }
    // The commit mark of a request: 1 once a mail receive committed the
    // database, 2 when request code asked for a commit; 0 otherwise.
    int32_t GetCommitMark() const { return m_commitMark; }
    void SetCommitMark(int32_t mark) { m_commitMark = mark; }
    const HString& GetPath() const { return m_path; }
    const HString& GetAlias() const { return m_alias; }
    static int32_t GetBusyTimeout() { return s_busyTimeout; }

private:
    // The name of this store's schema on its connection ("main", or the
    // attached store's path) and the same name as SQL quotes it (its alias).
    const char* SchemaName() const { return m_parent != nullptr ? m_path.GetText() : "main"; }
    const char* QuotedSchemaName() const {
        return m_parent != nullptr ? m_alias.GetText() : "main";
    }
    // The last step of ConvertFromBlockFile: the checked store at temporary
    // synced and renamed over newPath, the directory synced; 0 with an
    // error line (temporary removed) when a step fails.
    int32_t PutInPlace(const HString& temporary, const char* newPath);
    // Ends the transaction of owner's connection by owner's commit pending
    // (which becomes 0); *word receives "COMMIT" or "ROLLBACK".
    bool EndTransaction(HSQLiteDatabase* owner, const char** word);
    // After EndTransaction: leaves the connection outside any transaction
    // when a COMMIT failed, and tells every database of owner's connection
    // whether the rows it wrote were kept.
    void SettleTransaction(HSQLiteDatabase* owner, bool ended, const char* word);
    // ATTACH/DETACH with the path bound as a parameter.
    bool ExecAttach(bool attach);

    // --- The steps of one open attempt (OpenOnce) ---
    struct OpenAttempt;
    // A read-only open: its own connection with a deferred transaction.
    void ConnectReadOnly(OpenAttempt* attempt);
    // A read-write open without parent: its own connection.
    void ConnectReadWrite(OpenAttempt* attempt);
    // A read-write open with a parent: attached to the parent's connection,
    // whose transaction is ended for the ATTACH.
    void AttachToParent(OpenAttempt* attempt);
    // The transaction database's connection, made by the first attach.
    void CreateSharedConnection(OpenAttempt* attempt);
    // A read-write open's exclusive transaction and locking mode.
    void BeginExclusive(int32_t mode, OpenAttempt* attempt);
    void PrepareAndLoadRoot(OpenAttempt* attempt);
    // The failure step: the error reported, the steps done undone, the
    // object closed.
    void FailOpen(OpenAttempt* attempt, HFileException* error);

    // --- The steps of ConvertFromBlockFile (HSQLiteMaintenance.cpp) ---
    // Copies every record slot the block file's index holds into the rows;
    // *id follows the ID being copied. False after an error line.
    bool CopyBlockRecords(HOdbDatabase& block, ConvertCallback callback, void* argument,
                          uint64_t* id);
    bool CopyRecordSlot(uint32_t oid, const std::vector<uint8_t>& slot, int32_t capacity);
    // The sequence set after the last ID, the rows committed by the close,
    // and the file read back and checked. False after an error line.
    bool FinishConversion(const char* path, uint32_t lastOID);

    // --- Files deleted with their objects (HSQLiteDeletions.cpp) ---
    // "<path>-deletions".
    HString DeletionListPath() const;
    // Before a COMMIT of owner's connection: the list of every database of
    // it that has files waiting, written and synced.
    static void ListDeletions(HSQLiteDatabase* owner);
    // After a COMMIT of owner's connection: for every database of it, the
    // waiting files whose rows are gone deleted, and the list removed when
    // none is left.
    static void RunDeletions(HSQLiteDatabase* owner);
    // Writes (or, with nothing waiting, removes) this database's list.
    void WriteDeletionList();
    // Deletes the waiting files whose rows are not in the file; keeps the
    // others waiting.
    void DeleteFilesOfRemovedRows();
    // At a read-write open: the list a dead process left, carried out.
    void RecoverDeletions();
    // At close: nothing waits any more; the list goes.
    void DropDeletions();
    // Whether the row of oid is in the file (not the cache); true when that
    // cannot be told, so that a file is only deleted when its row surely
    // went.
    bool RowInFile(sqlite3_stmt* count, uint32_t oid);
    // Closes the attached databases, rolls back and closes the connection
    // of a database that owns one without being open (the transaction
    // database); removes its file.
    void CloseSharedConnection();
    // Adds the line for changes lost in a shared rollback and clears the
    // mark; true when there was one.
    bool ReportLostChanges(const char* context, HFileException* error);
    // Load of an object that is not in the cache: its row read (from the
    // rows of a walk's window, else by a look-up of its own) and made by
    // MakeLoaded.
    HPersist* ReadObject(uint32_t oid, int32_t* loaded, bool detached);
    // The object of a row read for oid, checked, decoded, cached and
    // counted as Load does; a detached one gets its ID, stays out of the
    // cache and takes no reference.
    HPersist* MakeLoaded(uint32_t oid, const uint8_t* blob, int32_t length, int32_t* loaded,
                         bool detached);
    // The row of oid from the rows read, reading a new window when oid lies
    // outside the known range: 1 with *blob and *length set (valid until
    // the next window is read), 0 when there is no such row, -1 when the
    // range read failed (the caller then looks the row up on its own).
    int32_t ReadWindow(uint32_t oid, const uint8_t** blob, int32_t* length);
    // The steps of ReadWindow. ChooseWindow: the range [*low, *high] and
    // direction of the next window for a load of oid after previous, or
    // false when the load is a look-up of its own.
    bool ChooseWindow(uint32_t oid, uint32_t previous, uint32_t* low, uint32_t* high,
                      bool* backwards, bool* around);
    // Gives the window's buffers the room of a full window (kept until the
    // walk ends), where there is memory for it.
    void ReserveWindow();
    // The rows from low upwards to high or until the window is full
    // (*full); false, with the window dropped, when the read failed.
    bool ReadWindowUpwards(uint32_t low, uint32_t high, bool* full);
    // The rows from high downwards until the window is full; *low becomes
    // the lowest row read when it filled. False, the window dropped, when
    // the read failed.
    bool ReadWindowDownwards(uint32_t* low, uint32_t high);
    // The row of oid among the rows read: 1 with *blob and *length set,
    // 0 when there is none.
    int32_t FindWindowRow(uint32_t oid, const uint8_t** blob, int32_t* length);
    // True when a load may take its row from a window: inside sequential
    // loads, not within an object's Read, with window reads on and their
    // statements prepared.
    bool ReadsWindows();
    // Drops the rows read.
    void DropWindow();
    // DropWindow of owner and of every database attached to it.
    static void DropWindows(HSQLiteDatabase* owner);
    // The record of oid read through the blob handle into m_blobBytes: its
    // length, or -1 when the handle cannot give it (no such row, a NULL or
    // a number in the column, a handle SQLite expired), and the caller then
    // reads the row with the load statement.
    int32_t ReadBlob(uint32_t oid);
    // Closes the blob handle (its bytes stay readable).
    void CloseBlob();
    // Rows of one write statement (HSQLiteRows.cpp).
    struct RowBatch;
    // The statement writing rows rows of kind (0 INSERT, 1 UPDATE) at once,
    // rows a power of two from 2 to the largest batch; null when closed or
    // when it cannot be prepared.
    sqlite3_stmt* RowsStatement(int32_t kind, int32_t rows);
    // Writes the rows of batch with as few statements as its size allows,
    // in its order, and empties it; raises HDatabaseException as a failed
    // row write does.
    void WriteBatch(RowBatch& batch);
    // True when no stored row has an ID of oid or above; false also when
    // that cannot be read.
    bool NoRowFrom(uint32_t oid);

    sqlite3* m_connection = nullptr;
    HObjectCache m_cache;
    int32_t m_firstError = 0;
    int32_t m_result = 0;
    HString m_errorText;
    uint32_t m_lastOID = 0;
    int32_t m_commitPending = 0;
    int32_t m_commitMark = 0;
    HSQLiteDatabase* m_parent = nullptr;
    std::map<int32_t, HSQLiteDatabase*> m_attached;
    int32_t m_attachKey = 0;
    HString m_path;
    HString m_alias;
    sqlite3_stmt* m_loadStatement = nullptr;
    sqlite3_stmt* m_countStatement = nullptr;
    sqlite3_stmt* m_sequenceStatement = nullptr;
    sqlite3_stmt* m_insertStatement = nullptr;
    sqlite3_stmt* m_updateStatement = nullptr;
    sqlite3_stmt* m_deleteStatement = nullptr;
    sqlite3_stmt* m_rangeStatement = nullptr;
    sqlite3_stmt* m_rangeBackStatement = nullptr;
    sqlite3_stmt* m_highestStatement = nullptr;
    // RowsStatement's statements by kind and by the base-2 logarithm of
    // their row count, prepared on first use.
    static constexpr int32_t kBatchKinds = 2;
    static constexpr int32_t kBatchSizes = 6;
    sqlite3_stmt* m_rowsStatements[kBatchKinds][kBatchSizes] = {};
    // Walks of sequential loads under way (nested scopes count).
    int32_t m_sequentialLoads = 0;
    // The rows read last: every row with an ID in [m_windowLow,
    // m_windowHigh] is among them (empty range when m_windowLow >
    // m_windowHigh). Each row: ID, offset into m_windowData (-1 for a NULL
    // blob), length.
    struct WindowRow {
        uint32_t oid;
        int32_t offset;
        int32_t length;
    };
    std::vector<WindowRow> m_windowRows;
    std::vector<uint8_t> m_windowData;
    uint32_t m_windowLow = 1;
    uint32_t m_windowHigh = 0;
    // The width of the next window in IDs (grows while the loads run on
    // past each window), and the ID of the walk's last load.
    uint32_t m_windowWidth = 0;
    uint32_t m_lastSequentialLoad = 0;
    // The window was read downwards (the loads go to lower IDs).
    bool m_windowBackwards = false;
    // The window reaches both ways around the two loads that began a walk:
    // the next window goes the way the walk leaves it.
    bool m_windowAround = false;
    // Rows written into the connection's current transaction, and rows lost
    // because that shared transaction was rolled back by another database
    // (reported by the next Commit or Close instead of a false success).
    int32_t m_written = 0;
    int32_t m_lostChanges = 0;
    // Loads in progress (an object's Read may load another object).
    int32_t m_loadDepth = 0;
    // A load of a database on a connection of its own seeks the row through
    // an open blob handle, which skips the load statement's reset, bind and
    // program steps. The handle holds a read cursor, so it is closed before
    // anything else runs on the connection (a write, a transaction end, any
    // other SQL, finalizing). The bytes are copied out: a nested load never
    // uses the handle, and the object reads them while it runs. After a
    // failed seek the handle rests for a number of loads, as reopening it
    // costs as much as preparing a statement.
    sqlite3_blob* m_blob = nullptr;
    // Left uninitialised where it grows: a long list's record would
    // otherwise be cleared only to be read over.
    std::unique_ptr<uint8_t[]> m_blobBytes;
    size_t m_blobCapacity = 0;
    int32_t m_blobRest = 0;
    // Files waiting for a COMMIT to carry their objects' removal.
    struct WaitingDeletion {
        uint32_t oid;
        HString path;
    };
    std::vector<WaitingDeletion> m_deletions;

    static int32_t s_busyTimeout;
    static int64_t s_busyStart;
    // The database whose open set the busy time-out: the busy handler's
    // result code goes to it. The handler never uses the pointer SQLite
    // keeps, which may outlive the database that registered it.
    static HSQLiteDatabase* s_busyDatabase;
    static HSQLiteDatabase* s_transactionDatabase;
};

// SQLite's memory methods over the small-block pool (SQLITE_CONFIG_MALLOC).
// No exception leaves them: a failed allocation answers null.
void* HSQLiteMalloc(int size);
void HSQLiteFree(void* p);
void* HSQLiteRealloc(void* p, int size);
int HSQLiteSize(void* p);
int HSQLiteRoundup(int size);
int HSQLiteMemInit(void* data);
void HSQLiteMemShutdown(void* data);

#endif  // ODB_HSQLITEDATABASE_H_
