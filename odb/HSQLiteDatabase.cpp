#include "odb/HSQLiteDatabase.h"

#include <sqlite3.h>

#include <cstdarg>
#include <ctime>

#include "VESKTools/HDatabaseBuffer.h"
#include "VESKTools/HException.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HPool.h"
#include "odb/HKeptObjects.h"
#include "odb/HPersist.h"
#include "odb/HTarget.h"
#include "odb/internal/HSQLiteMapping.h"
#include "odb/internal/HStagedRecords.h"

namespace {

const char kContextOpen[] = "Database open";
const char kContextCreate[] = "Database create";
const char kContextClose[] = "Database close";

const char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS vesk_main( oid INTEGER PRIMARY KEY AUTOINCREMENT, "
    "object_data BLOB );";
const char kBegin[] = "BEGIN %s TRANSACTION";
const char kPragma[] = "PRAGMA %s = %s";

// Path and schema name reach SQL only as bound parameters. SQLite takes the
// schema name as text here; the identifier `alias` used in the statements
// (backquotes doubled) names the same schema.
const char kAttach[] = "ATTACH ?1 AS ?2";
const char kDetach[] = "DETACH ?1";

// Result code for rows lost in a rollback of a shared transaction.
constexpr int32_t kLostChangesCode = SQLITE_ABORT;

// Read-write open without the create flag, and with it.
constexpr int32_t kOpenReadWrite = SQLITE_OPEN_READWRITE;
constexpr int32_t kOpenCreate = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

HString DoubleBackquotes(const char* path) {
    HString alias;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '`') alias += '`';
        alias += *p;
    }
    return alias;
}

}  // namespace

int32_t HSQLiteDatabase::s_busyTimeout = 0;
int64_t HSQLiteDatabase::s_busyStart = 0;
HSQLiteDatabase* HSQLiteDatabase::s_busyDatabase = nullptr;
HSQLiteDatabase* HSQLiteDatabase::s_transactionDatabase = nullptr;

HSQLiteDatabase::HSQLiteDatabase() = default;

HSQLiteDatabase::~HSQLiteDatabase() {
    if (IsOpen()) Close(nullptr);
    if (m_connection != nullptr) CloseSharedConnection();
    if (s_busyDatabase == this) s_busyDatabase = nullptr;
    if (s_transactionDatabase == this) s_transactionDatabase = nullptr;
}

// ---------------------------------------------------------------------------
// Open

// A read-write database holds one exclusive transaction from its open to
// its close: Commit only writes rows into it, and the COMMIT that makes them
// durable comes at the close (or when the shared connection's transaction
// ends). A crash before that leaves SQLite's journal to roll the file back
// to its last COMMIT, never to a part of a transaction.
int32_t HSQLiteDatabase::Open(const char* path, int32_t mode, HFileException* error,
                              int32_t busyTimeout, HDatabase* parent) {
    SetBusyTimeout(busyTimeout);
    HSQLiteDatabase* sqliteParent = dynamic_cast<HSQLiteDatabase*>(parent);
    int32_t result = OpenOnce(path, mode, error, sqliteParent);
    while (result == 0 && ShouldRetryOpen()) result = OpenOnce(path, mode, error, sqliteParent);
    SetBusyTimeout(0);
    return result;
}

// What one open attempt has done so far: the failure step undoes exactly
// that, so a failed open leaves the shared connection as it found it.
struct HSQLiteDatabase::OpenAttempt {
    // The failure line; null while every step succeeded.
    const char* message = nullptr;
    HString formatted;
    // Exclusive locking keeps every lock the connection takes, also a shared
    // lock taken by a BEGIN EXCLUSIVE that then has to wait for another
    // process: two processes opening at once would each hold the lock the
    // other waits for until the busy time-out. So the locking mode is set
    // only once the exclusive transaction has begun.
    HString pragma;
    const char* pragmaFailure = nullptr;
    bool attached = false;
    // The shared connection's transaction was ended for the ATTACH and must
    // begin again when this open fails, or the other databases on it would
    // go on writing outside any transaction.
    bool sharedEnded = false;
    const char* endWord = nullptr;
    // An owner whose COMMIT failed; settled only after the failure line is
    // added, which then carries the COMMIT's own SQLite message.
    HSQLiteDatabase* settleOwner = nullptr;
};

int32_t HSQLiteDatabase::OpenOnce(const char* path, int32_t mode, HFileException* error,
                                  HSQLiteDatabase* parent) {
    if (GetMode() != kClosed) {
        AddErrorText(kContextOpen, "Database is already open");
        return 0;
    }
    if (path == nullptr || !FileExists(path)) {
        AddErrorText(kContextOpen, "Database file is not found");
        return 0;
    }
    m_path = path;
    m_alias = DoubleBackquotes(path);
    SetMode(mode);
    m_parent = mode != kReadOnly ? parent : nullptr;

    OpenAttempt attempt;
    if (mode == kReadOnly) {
        ConnectReadOnly(&attempt);
    } else if (m_parent == nullptr) {
        ConnectReadWrite(&attempt);
    } else {
        AttachToParent(&attempt);
    }
    if (attempt.message == nullptr) BeginExclusive(mode, &attempt);
    if (attempt.message == nullptr) PrepareAndLoadRoot(&attempt);

    if (attempt.message == nullptr) {
        if (m_parent != nullptr) m_parent->m_attached[m_attachKey] = this;
        if (mode != kReadOnly) RecoverDeletions();
        return 1;
    }
    FailOpen(&attempt, error);
    return 0;
}

void HSQLiteDatabase::ConnectReadOnly(OpenAttempt* attempt) {
    HString begin;
    begin.Format(kBegin, "DEFERRED");
    // Opened read-write too: a read-only database never writes.
    if (!OpenHandle(m_path, kOpenReadWrite)) {
        attempt->message = "Failed to open database, access mode is readonly";
    } else if (!InitConnection()) {
        attempt->message = "Failed to initialize connection, access mode is readonly";
    } else if (!Exec(begin)) {
        attempt->message = "Failed to begin deffered transaction, access mode is readonly";
    }
}

void HSQLiteDatabase::ConnectReadWrite(OpenAttempt* attempt) {
    attempt->pragma.Format(kPragma, "locking_mode", "EXCLUSIVE");
    attempt->pragmaFailure = "Failed to do pragma locking_mode=EXCLUSIVE, access mode is readwrite";
    if (!OpenHandle(m_path, kOpenReadWrite)) {
        attempt->message = "Failed to open database, access mode is readwrite";
    } else if (!InitConnection()) {
        attempt->message = "Failed to initialize connection, access mode is readwrite";
    }
}

void HSQLiteDatabase::AttachToParent(OpenAttempt* attempt) {
    HSQLiteDatabase* owner = m_parent;
    if (owner == s_transactionDatabase && owner->m_connection == nullptr) {
        CreateSharedConnection(attempt);
    } else {
        // SQLite refuses ATTACH inside a transaction: the transaction the
        // attached databases share ends here (committed when one of them
        // wrote) and begins again once this one is attached.
        m_connection = owner->m_connection;
        bool ended = EndTransaction(owner, &attempt->endWord);
        if (!ended) {
            attempt->formatted.Format("Failed to exec %s", attempt->endWord);
            attempt->message = attempt->formatted;
            attempt->settleOwner = owner;
        } else {
            SettleTransaction(owner, ended, attempt->endWord);
        }
    }
    if (attempt->message != nullptr) return;
    attempt->sharedEnded = true;
    m_attachKey = owner->NextAttachKey();
    HString schemaPragma;
    schemaPragma.Format("`%s`.locking_mode", m_alias.GetText());
    attempt->pragma.Format(kPragma, schemaPragma.GetText(), "EXCLUSIVE");
    attempt->pragmaFailure = "Failed to do pragma locking_mode=EXCLUSIVE, after ATTACH";
    if (!ExecAttach(true)) {
        attempt->message = "Failed to exec ATTACH";
    } else {
        attempt->attached = true;
        odb_internal::MapLargeSQLiteStore(m_connection, m_path, m_alias);
    }
}

void HSQLiteDatabase::CreateSharedConnection(OpenAttempt* attempt) {
    // The transaction file becomes the main database of the shared
    // connection; no transaction is open on it yet.
    HSQLiteDatabase* owner = m_parent;
    if (!owner->OpenHandle(owner->m_path, kOpenCreate)) {
        m_result = owner->m_result;
        attempt->message = "Failed to open database, create dummy";
        // A handle SQLite gave back for the failed open is of no use
        // to later attaches.
        sqlite3_close(owner->m_connection);
        owner->m_connection = nullptr;
    } else {
        m_connection = owner->m_connection;
        if (!InitConnection()) attempt->message = "Failed to initialize connection, create dummy";
    }
}

void HSQLiteDatabase::BeginExclusive(int32_t mode, OpenAttempt* attempt) {
    if (mode == kReadOnly) return;  // its deferred transaction began with the connection
    HString begin;
    begin.Format(kBegin, "EXCLUSIVE");
    if (!Exec(begin)) {
        attempt->message = "Failed to begin exclusive transaction";
    } else if (!Exec(attempt->pragma)) {
        // Nothing was written yet: the transaction goes, and the failure
        // step begins the shared one again as before the attach.
        attempt->message = attempt->pragmaFailure;
        Exec("ROLLBACK");
    } else {
        // From here on the shared transaction is this open's own again.
        attempt->sharedEnded = false;
    }
}

void HSQLiteDatabase::PrepareAndLoadRoot(OpenAttempt* attempt) {
    if (!PrepareStatements()) {
        attempt->message = "Failed to parepare statements";
        return;
    }
    HTarget* root = nullptr;
    try {
        root = LoadRoot();
    } catch (const HException&) {
        // A corrupt root record fails the open like a missing one.
        root = nullptr;
    }
    SetRoot(root);
    if (root == nullptr) {
        if (m_result == SQLITE_OK) m_result = 1;
        attempt->message = "Failed to load root object";
    }
}

void HSQLiteDatabase::FailOpen(OpenAttempt* attempt, HFileException* error) {
    AddErrorText(kContextOpen, "%s", attempt->message);
    ReportError(kContextOpen, error);
    if (attempt->settleOwner != nullptr) {
        SettleTransaction(attempt->settleOwner, false, attempt->endWord);
        attempt->sharedEnded = true;
    }
    // The result code of the failed step is what callers read; the undoing
    // below must not replace it.
    int32_t remembered = m_result;
    ClearObjects();
    if (attempt->attached) ExecAttach(false);
    if (attempt->sharedEnded) {
        HString beginExclusive;
        beginExclusive.Format(kBegin, "EXCLUSIVE");
        Exec(beginExclusive);
    }
    FinalizeStatements();
    if (m_parent == nullptr && m_connection != nullptr) sqlite3_close(m_connection);
    m_connection = nullptr;
    m_result = remembered;
    SetMode(kClosed);
    m_path = "";
    m_parent = nullptr;
    m_attachKey = 0;
}

// ---------------------------------------------------------------------------
// Create

int32_t HSQLiteDatabase::Create(const char* path, int32_t mode, HFileException* error) {
    if (GetMode() != kClosed) {
        AddErrorText(kContextCreate, "Database is already open");
        return 0;
    }
    if (mode == kClosed || mode == kReadOnly) {
        AddErrorText(kContextCreate, "Invalid access mode (%d)", mode);
        return 0;
    }
    if (path == nullptr || FileExists(path)) {
        AddErrorText(kContextCreate, "Database already exists");
        return 0;
    }
    SetMode(mode);
    m_path = path;
    m_alias = DoubleBackquotes(path);
    m_parent = nullptr;
    HString begin;
    begin.Format(kBegin, "EXCLUSIVE");
    const char* message = nullptr;
    if (!OpenHandle(path, kOpenCreate)) {
        message = "Failed to open database, mode is readwrite and create";
    } else if (!InitConnection()) {
        message = "Failed to initialize connection";
    } else if (!Exec(begin)) {
        message = "Failed to begin exclusive transaction";
    } else if (!Exec(kCreateTable)) {
        message = "Failed to create table";
    } else if (!PrepareStatements()) {
        message = "Failed to parepare statements";
    } else {
        CreateRoot();
        // Without a root (class "Object" not registered) the commit would
        // write nothing and the close roll the new table back.
        if (GetRoot() == nullptr || !Commit(1)) {
            message = "Failed to commit database";
        } else if (!Close(error)) {
            // The close commits the root row.
            message = "Failed to close database";
        }
    }
    if (message == nullptr) return Open(path, mode, error, 10, nullptr);

    AddErrorText(kContextCreate, "%s", message);
    ReportError(kContextCreate, error);
    int32_t remembered = m_result;
    ClearObjects();
    FinalizeStatements();
    if (m_connection != nullptr) sqlite3_close(m_connection);
    m_connection = nullptr;
    m_commitPending = 0;
    m_written = 0;
    HRemoveFile(path);
    m_result = remembered;
    SetMode(kClosed);
    m_path = "";
    return 0;
}

// ---------------------------------------------------------------------------
// Close

int32_t HSQLiteDatabase::Close(HFileException* error) { return CloseConnection(1, error); }

int32_t HSQLiteDatabase::CloseConnection(int32_t flag, HFileException* error) {
    if (GetMode() == kClosed) return 0;
    int32_t result = 1;
    auto fail = [&](const char* format, const char* word) {
        AddErrorText(kContextClose, format, word);
        ReportError(kContextClose, error);
        result = 0;
    };
    if (ReportLostChanges(kContextClose, error)) result = 0;
    if (!FinalizeStatements()) fail("%s", "Failed to clear statements");

    if (GetMode() == kReadOnly) {
        if (!Exec("ROLLBACK")) fail("%s", "Failed to rollback database, mode is readonly");
        m_result = sqlite3_close(m_connection);
        if (m_result != SQLITE_OK) fail("%s", "Failed to close database, mode is readonly");
    } else if (m_parent != nullptr) {
        HSQLiteDatabase* owner = m_parent;
        if (flag == 1) {
            const char* word = nullptr;
            bool ended = EndTransaction(owner, &word);
            if (!ended) fail("Failed to exec %s (attached)", word);
            SettleTransaction(owner, ended, word);
            if (!ExecAttach(false)) fail("%s", "Failed to exec DETACH");
            HString begin;
            begin.Format(kBegin, "EXCLUSIVE");
            if (!Exec(begin)) fail("%s", "Failed to begin exclusive transaction");
        }
        auto entry = owner->m_attached.find(m_attachKey);
        if (entry != owner->m_attached.end()) entry->second = nullptr;
        m_parent = nullptr;
        m_attachKey = 0;
    } else {
        HString pragma;
        pragma.Format(kPragma, "locking_mode", "NORMAL");
        if (!Exec(pragma)) fail("%s", "Failed to exec pragma locking_mode=NORMAL");
        const char* word = nullptr;
        bool ended = EndTransaction(this, &word);
        if (!ended) fail("Failed to exec %s", word);
        SettleTransaction(this, ended, word);
        for (auto& entry : m_attached) {
            if (entry.second == nullptr) continue;
            if (!entry.second->CloseConnection(0, error)) result = 0;
        }
        m_result = sqlite3_close(m_connection);
        if (m_result != SQLITE_OK) fail("%s", "Failed to close database");
    }

    DropDeletions();
    SetMode(kClosed);
    m_connection = nullptr;
    m_written = 0;
    m_lostChanges = 0;
    ClearObjects();
    return result;
}

void HSQLiteDatabase::CloseSharedConnection() {
    // Databases still attached go first: their statements must be finalized
    // before the connection can close.
    for (auto& entry : m_attached) {
        if (entry.second != nullptr) entry.second->CloseConnection(0, nullptr);
    }
    m_attached.clear();
    Exec("ROLLBACK");
    sqlite3_close(m_connection);
    m_connection = nullptr;
    m_commitPending = 0;
    if (!m_path.IsEmpty()) {
        HRemoveFile(m_path);
        // Exclusive locking keeps a journal between transactions.
        HString journal;
        journal.Format("%s-journal", m_path.GetText());
        if (HFileExists(journal)) HRemoveFile(journal);
    }
}

int32_t HSQLiteDatabase::FileExists(const char* path) { return HFileExists(path) ? 1 : 0; }

// ---------------------------------------------------------------------------
// Commit and reopen

int32_t HSQLiteDatabase::Commit(int32_t /*flag*/) {
    if (GetMode() == kClosed || GetMode() == kReadOnly) return 0;
    if (ReportLostChanges("Database write", nullptr)) {
        // Rows this database wrote were rolled back with the transaction it
        // shared; its cached objects no longer match the file.
        m_commitPending = 0;
        Close(nullptr);
        return 0;
    }
    // Sizes every modified object (an oversized one raises here, before
    // anything is written) and encodes its record while the object is at
    // hand; Write binds the records staged.
    HStagedRecordsScope scope(this);
    HStagedRecords& staged = scope.Get();
    HPtrList& modified = GetModifiedObjects();
    for (HPosition pos = modified.GetHeadPosition(); pos != nullptr;) {
        HPersist* object = static_cast<HPersist*>(modified.GetNext(pos));
        // The next node is fetched while this object is sized and encoded.
        if (pos != nullptr) __builtin_prefetch(pos);
        object->ComputeCapacity();
        if (object->GetPosition() < 0) staged.NoteNewObject(object->GetOID());
        // Encoded straight into the staging, through a buffer attached to
        // its zero-filled room of the record's capacity: the same bytes as
        // EncodeRecord's own buffer, without a copy.
        const int32_t capacity = object->GetCapacity();
        uint8_t* region = staged.Append(object, capacity);
        if (region == nullptr) continue;
        try {
            HDatabaseBuffer view;
            view.Attach(region, capacity);
            odb_internal::WriteRecord(view, object, capacity);
        } catch (...) {
            // Write encodes the object again and reports the failure there.
            staged.DropLast();
            staged.Close();
        }
    }
    staged.NoteAllWalked();
    try {
        Write();
    } catch (const HException&) {
        m_commitPending = 0;
        if (m_parent != nullptr) m_parent->m_commitPending = 0;
        // This database's failure is reported by the write's own line.
        m_written = 0;
        Close(nullptr);
        return 0;
    }
    // The rows written may have grown the store past the page cache: its
    // reads from here on would be read calls for every evicted page. Its
    // transaction, now one of steps, holds its changed pages from here on.
    odb_internal::MapLargeSQLiteStore(m_connection, SchemaName(), QuotedSchemaName());
    odb_internal::HoldChangedSQLitePages(m_connection, SchemaName(), QuotedSchemaName());
    return 1;
}

int32_t HSQLiteDatabase::CommitToFile() {
    if (GetMode() == kClosed || GetMode() == kReadOnly) return 0;
    HSQLiteDatabase* owner = m_parent != nullptr ? m_parent : this;
    const char* word = nullptr;
    const bool ended = EndTransaction(owner, &word);
    if (!ended) AddErrorText("Database commit", "Failed to exec %s", word);
    SettleTransaction(owner, ended, word);
    // The next transaction begins at once: the file never leaves the
    // connection's exclusive lock, so no other process sees or changes it
    // between the batches of a job.
    HString begin;
    begin.Format(kBegin, "EXCLUSIVE");
    const bool begun = Exec(begin);
    if (!begun) AddErrorText("Database commit", "%s", "Failed to begin exclusive transaction");
    if (ended && begun && !ReportLostChanges("Database commit", nullptr)) return 1;
    m_commitPending = 0;
    m_written = 0;
    m_lostChanges = 0;
    Close(nullptr);
    return 0;
}

void HSQLiteDatabase::Reopen() {
    if (GetMode() == kClosed) return;
    HString path = m_path;
    int32_t mode = GetMode();
    m_commitPending = 0;
    if (m_parent != nullptr) m_parent->m_commitPending = 0;
    m_written = 0;
    m_lostChanges = 0;
    Close(nullptr);
    Open(path, mode, nullptr, 10, nullptr);
}

// ---------------------------------------------------------------------------
// Transactions shared through a connection

bool HSQLiteDatabase::EndTransaction(HSQLiteDatabase* owner, const char** word) {
    *word = owner->m_commitPending == 1 ? "COMMIT" : "ROLLBACK";
    // Rows read inside the transaction are not kept past its end.
    DropWindows(owner);
    const bool commit = owner->m_commitPending == 1;
    // The files waiting for this COMMIT are listed before it, so that a
    // death right after it still sees them deleted by the next open.
    if (commit) ListDeletions(owner);
    bool ended = Exec(*word);
    owner->m_commitPending = 0;
    if (commit && ended) RunDeletions(owner);
    return ended;
}

void HSQLiteDatabase::SettleTransaction(HSQLiteDatabase* owner, bool ended, const char* word) {
    bool committed = ended && word[0] == 'C';
    if (!ended && word[0] == 'C') {
        // A failed COMMIT may leave the transaction open; end it so that the
        // connection's next steps (DETACH, BEGIN) work. Its rows are lost.
        int32_t code = m_result;
        Exec("ROLLBACK");
        m_result = code;
    }
    auto settle = [committed](HSQLiteDatabase* database) {
        if (database->m_written == 0) return;
        if (!committed) {
            database->m_lostChanges = 1;
            // Its rows are back as they were: bounds learnt and objects
            // kept since are not theirs.
            database->ForgetAllOIDBounds();
            odb_kept::DropAll(database);
        }
        database->m_written = 0;
    };
    settle(owner);
    for (auto& entry : owner->m_attached) {
        if (entry.second != nullptr) settle(entry.second);
    }
}

bool HSQLiteDatabase::ReportLostChanges(const char* context, HFileException* error) {
    if (m_lostChanges == 0) return false;
    m_lostChanges = 0;
    m_result = kLostChangesCode;
    AddErrorText(context, "%s",
                 "Written changes were lost in a rollback of the shared transaction");
    if (error != nullptr && error->GetCause() == 0) error->SetCause(MapErrorCode());
    return true;
}

bool HSQLiteDatabase::ExecAttach(bool attach) {
    if (m_connection == nullptr) return false;
    (m_parent != nullptr ? m_parent : this)->CloseBlob();
    sqlite3_stmt* statement = nullptr;
    m_result =
        sqlite3_prepare_v2(m_connection, attach ? kAttach : kDetach, -1, &statement, nullptr);
    if (m_result == SQLITE_OK) {
        sqlite3_bind_text(statement, 1, m_path.GetText(), m_path.GetLength(), SQLITE_STATIC);
        if (attach) {
            sqlite3_bind_text(statement, 2, m_path.GetText(), m_path.GetLength(), SQLITE_STATIC);
        }
        m_result = sqlite3_step(statement);
        if (m_result == SQLITE_DONE) m_result = SQLITE_OK;
    }
    sqlite3_finalize(statement);
    return m_result == SQLITE_OK;
}

// ---------------------------------------------------------------------------
// Connection helpers

bool HSQLiteDatabase::OpenHandle(const char* path, int32_t flags) {
    ConfigureMemory();
    // On failure SQLite still hands out a handle; it stays for the error
    // line's message and is closed by the failing operation. A connection
    // is only ever used by the thread that opened it, so SQLite need not
    // lock it on every call.
    m_result = sqlite3_open_v2(path, &m_connection, flags | SQLITE_OPEN_NOMUTEX,
                               odb_internal::StoreVfsName());
    if (m_result != SQLITE_OK) return false;
    odb_internal::MapLargeSQLiteStore(m_connection, "main", "main");
    return true;
}

bool HSQLiteDatabase::InitConnection() {
    if (m_connection == nullptr) return false;
    if (s_busyTimeout <= 0) return true;
    m_result = sqlite3_busy_handler(m_connection, &HSQLiteDatabase::BusyHandler, nullptr);
    return m_result == SQLITE_OK;
}

bool HSQLiteDatabase::Exec(const char* sql) {
    if (m_connection == nullptr) return false;
    // No read cursor of the connection's blob handle stays open under other
    // SQL (a COMMIT, a DETACH).
    (m_parent != nullptr ? m_parent : this)->CloseBlob();
    m_result = sqlite3_exec(m_connection, sql, nullptr, nullptr, nullptr);
    return m_result == SQLITE_OK;
}

void HSQLiteDatabase::SetBusyTimeout(int32_t seconds) {
    s_busyTimeout = seconds;
    s_busyStart = 0;
    s_busyDatabase = seconds > 0 ? this : nullptr;
}

bool HSQLiteDatabase::WaitBusy() {
    if (s_busyTimeout <= 0) return false;
    int64_t now = static_cast<int64_t>(std::time(nullptr));
    if (s_busyStart == 0) s_busyStart = now;
    if (now - s_busyStart <= s_busyTimeout) {
        HSleepMilliseconds(10);
        return true;
    }
    m_result = SQLITE_BUSY;
    return false;
}

int HSQLiteDatabase::BusyHandler(void* /*database*/, int /*count*/) {
    // Only the process-wide wait state is used: the connection may outlive
    // the database that registered the handler.
    if (s_busyDatabase == nullptr) return 0;
    return s_busyDatabase->WaitBusy() ? 1 : 0;
}

bool HSQLiteDatabase::ShouldRetryOpen() {
    return (m_result == SQLITE_CANTOPEN || m_result == SQLITE_READONLY) && WaitBusy();
}

int32_t HSQLiteDatabase::NextAttachKey() {
    if (m_attached.empty()) return 1;
    return m_attached.rbegin()->first + 1;
}

// ---------------------------------------------------------------------------
// Errors

int32_t HSQLiteDatabase::MapErrorCode() {
    switch (m_result) {
        case SQLITE_OK:
            return HFileException::none;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return HFileException::lockViolation;
        case SQLITE_FULL:
            return HFileException::diskFull;
        default:
            return HFileException::genericException;
    }
}

void HSQLiteDatabase::ReportError(const char* context, HFileException* error) {
    if (error == nullptr || error->GetCause() != 0) return;
    error->SetCause(MapErrorCode());
    if (m_connection != nullptr) {
        AddErrorText(context, "Internal: %s", sqlite3_errmsg(m_connection));
    }
}

void HSQLiteDatabase::AddErrorText(const char* context, const char* format, ...) {
    if (m_firstError == 0) m_firstError = m_result;
    HString message;
    va_list args;
    va_start(args, format);
    message.FormatV(format, args);
    va_end(args);
    HString line;
    line.Format("%s: %s (%d)", context, message.GetText(), m_result);
    if (!m_errorText.IsEmpty()) m_errorText += '\n';
    m_errorText += line;
}

int32_t HSQLiteDatabase::GetErrorCode() { return m_firstError; }

const char* HSQLiteDatabase::GetErrorText() { return m_errorText.GetText(); }
