// The object side of HSQLiteDatabase: prepared statements, the object cache
// and the load, write, remove and numbering operations. Everything here runs
// inside the transaction that the open began; nothing here begins or ends
// one.

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "VESKTools/HException.h"
#include "odb/HChangeCount.h"
#include "odb/HKeptObjects.h"
#include "odb/HObjectRegister.h"
#include "odb/HPersist.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HStoredRecord.h"
#include "odb/HTarget.h"
#include "odb/internal/HRecordLayout.h"
#include "odb/internal/HSQLiteMapping.h"
#include "odb/internal/HStagedRecords.h"

namespace {

// "%s" receives the schema prefix ("`alias`." for an attached database).
const char kLoadSql[] = "SELECT object_data FROM %svesk_main WHERE oid=?1";
const char kCountSql[] = "SELECT COUNT(oid) FROM %svesk_main WHERE oid=?1";
const char kSequenceSql[] = "SELECT seq FROM %sSQLITE_SEQUENCE WHERE name='vesk_main'";
const char kInsertSql[] = "INSERT INTO %svesk_main( oid, object_data ) VALUES( ?1, ?2 )";
const char kUpdateSql[] = "UPDATE %svesk_main SET object_data=?2 WHERE oid=?1";
const char kDeleteSql[] = "DELETE FROM %svesk_main WHERE oid=?1";
const char kHighestSql[] = "SELECT max(oid) FROM %svesk_main";
// A window is read in one step: the rows from its first ID on go, in ID
// order, to the aggregate kWindowRowFunction, which appends them to the
// window of the database reading it, so no row crosses the API a step at a
// time; it stops the read at the first row past the window's end, which
// costs less than a second bound tested on every row. Only a downward
// window that fills up before its end steps through its rows from the top
// (kRangeBackSql).
const char kWindowRowFunction[] = "odb_window_row";
const char kRangeSql[] = "SELECT odb_window_row(oid, object_data) FROM %svesk_main WHERE oid >= ?1";
const char kRangeBackSql[] =
    "SELECT oid, object_data FROM %svesk_main WHERE oid BETWEEN ?1 AND ?2 ORDER BY oid DESC";

// Width of a window in object IDs: the first window of a run of loads is
// narrow, so that a walk whose loads lie far apart reads few rows it does
// not use; each window the loads run on past doubles it up to the most.
constexpr uint32_t kWindowMin = 8;
constexpr uint32_t kWindowMax = 1024;
// A window ends early once it holds this many bytes of rows.
constexpr size_t kWindowBytes = 512 * 1024;
// The room a walk's window buffers take at its first window and keep until
// it ends: the most a window holds (its last row may pass kWindowBytes).
// Grown by doubling, they were copied at every step and left their smaller
// blocks behind, fresh pages each time.
constexpr size_t kWindowRoom = kWindowBytes + (64 << 10);

bool g_rangeReads = true;
int64_t g_rangeReadCount = 0;

// Rows written by one statement at most. Each statement has its own start
// and end, opens its own cursor and seeks from the root, and each INSERT
// into the AUTOINCREMENT table also reads and rewrites its sqlite_sequence
// row; one statement for many rows pays for these once, and its cursor
// steps on from row to row. The rows are written in the same order, one
// after another, by the same B-tree operations, and the sequence ends at
// the same highest ID.
constexpr int32_t kMaxBatchRows = 32;
bool g_batchedWrites = true;
// New and changed rows in the same batches (see Write).
bool g_mixedBatches = true;

// The database whose upward window is being read (window reads never nest,
// and the database is single-threaded); null outside such a read, and set
// to null by the aggregate when it refuses the rows. The read's last ID, and
// whether the aggregate met a row past it (and stopped the read there).
HSQLiteDatabase* g_windowReader = nullptr;
uint32_t g_windowEnd = 0;
bool g_windowEnded = false;

// The detached object whose unload ReleaseDetached runs: it is in no cache,
// so the database's part of its unload answers 0 without looking.
const HPersist* g_releasing = nullptr;

const char kContextWrite[] = "Database write";
const char kWriteFailed[] = "Failed to write modified objects to database";

// The statement kinds of a row write (RowBatch::kind).
constexpr int32_t kInsertRows = 0;
constexpr int32_t kUpdateRows = 1;

// The SQL (schema prefix "%s" left in) writing rows rows of kind at once,
// each row's object ID and record bound as ?(2i+1) and ?(2i+2). Updates
// are rows inserted onto a row that is there already (a changed object
// was loaded from its row or has written it): SQLite then rewrites that
// row's record in place, as an UPDATE does (the table has no index and no
// trigger), and the sequence, never below an ID it gave, stays as it was.
HString RowsSql(int32_t kind, int32_t rows) {
    HString sql("INSERT INTO %svesk_main( oid, object_data ) VALUES ");
    HString row;
    for (int32_t i = 0; i < rows; ++i) {
        row.Format("%s( ?%d, ?%d )", i > 0 ? ", " : "", 2 * i + 1, 2 * i + 2);
        sql += row;
    }
    if (kind == kUpdateRows) {
        sql += " ON CONFLICT( oid ) DO UPDATE SET object_data=excluded.object_data";
    }
    return sql;
}

// The largest power of two not above n (n from 1 to kMaxBatchRows), and
// its base-2 logarithm.
int32_t PowerOfTwoAtMost(int32_t n, int32_t* log2) {
    int32_t power = 1;
    *log2 = 0;
    while (power * 2 <= n) {
        power *= 2;
        ++*log2;
    }
    return power;
}

// Resets a statement when the scope ends, also when an object's Read
// raises, so the row's lock and blob are released. Every use of a prepared
// statement goes through this, so each use finds its statement reset
// already and no second reset is spent on the way in.
class StatementReset {
public:
    explicit StatementReset(sqlite3_stmt* statement) : m_statement(statement) {}
    ~StatementReset() { sqlite3_reset(m_statement); }
    StatementReset(const StatementReset&) = delete;
    StatementReset& operator=(const StatementReset&) = delete;

private:
    sqlite3_stmt* m_statement;
};

// The header checks of a row read for oid: the blob holds at least the
// header, its first int32 (the capacity) is its length, its second field is
// oid and the class name lies inside it with no NUL. A row failing them is
// corrupt, not missing.
void CheckRecord(uint32_t oid, const uint8_t* blob, int32_t length) {
    if (odb_layout::ClassNameLength(oid, blob, length) == 0) {
        HTHROW(HDatabaseException, HFileException::invalidFile);
    }
}

// id + n, or the highest ID where that would pass it.
uint32_t AddUpToMax(uint32_t id, uint32_t n) {
    constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
    return id < kMax - n ? id + n : kMax;
}

// A kept object (odb_kept::Take) back in cache, as a fresh load leaves it.
HPersist* CacheKept(HObjectCache& cache, HPersist* object, int32_t* loaded) {
    try {
        cache.Set(object->GetOID(), object);
    } catch (...) {
        delete object;
        throw;
    }
    object->AddRef();
    if (loaded != nullptr) *loaded = 1;
    return object;
}

}  // namespace

HStagedRecords& GetStagedRecords() {
    thread_local HStagedRecords staged;
    return staged;
}

// ---------------------------------------------------------------------------
// Statements

bool HSQLiteDatabase::Prepare(const char* format, sqlite3_stmt** statement) {
    if (m_connection == nullptr) return false;
    HString prefix;
    if (GetMode() != kReadOnly && m_parent != nullptr) prefix.Format("`%s`.", m_alias.GetText());
    HString sql;
    sql.Format(format, prefix.GetText());
    m_result = sqlite3_prepare_v2(m_connection, sql.GetText(), -1, statement, nullptr);
    return m_result == SQLITE_OK;
}

bool HSQLiteDatabase::PrepareStatements() {
    return Prepare(kLoadSql, &m_loadStatement) && Prepare(kSequenceSql, &m_sequenceStatement);
}

sqlite3_stmt* HSQLiteDatabase::PreparedOnUse(sqlite3_stmt** statement, const char* format) {
    if (*statement == nullptr && GetMode() != kClosed) Prepare(format, statement);
    return *statement;
}

sqlite3_stmt* HSQLiteDatabase::CountStatement() {
    return PreparedOnUse(&m_countStatement, kCountSql);
}
sqlite3_stmt* HSQLiteDatabase::InsertStatement() {
    return PreparedOnUse(&m_insertStatement, kInsertSql);
}
sqlite3_stmt* HSQLiteDatabase::UpdateStatement() {
    return PreparedOnUse(&m_updateStatement, kUpdateSql);
}
sqlite3_stmt* HSQLiteDatabase::DeleteStatement() {
    return PreparedOnUse(&m_deleteStatement, kDeleteSql);
}
sqlite3_stmt* HSQLiteDatabase::HighestStatement() {
    return PreparedOnUse(&m_highestStatement, kHighestSql);
}

sqlite3_stmt* HSQLiteDatabase::RowsStatement(int32_t kind, int32_t rows) {
    int32_t log2 = 0;
    PowerOfTwoAtMost(rows, &log2);
    sqlite3_stmt** statement = &m_rowsStatements[kind][log2];
    if (*statement == nullptr && GetMode() != kClosed) {
        Prepare(RowsSql(kind, rows).GetText(), statement);
    }
    return *statement;
}

bool HSQLiteDatabase::ReadsWindows() {
    // Loads made by an object's Read (depth above 0) never read a window:
    // the outer object is still reading the window's bytes.
    return m_loadDepth == 0 && m_sequentialLoads > 0 && g_rangeReads &&
           RangeStatement(false) != nullptr && RangeStatement(true) != nullptr;
}

sqlite3_stmt* HSQLiteDatabase::RangeStatement(bool backwards) {
    if (backwards) return PreparedOnUse(&m_rangeBackStatement, kRangeBackSql);
    // The function belongs to the connection, which may be shared: it is
    // made only where the statement finds none (making it again would
    // expire every statement of the connection).
    if (m_rangeStatement != nullptr || PreparedOnUse(&m_rangeStatement, kRangeSql) != nullptr) {
        return m_rangeStatement;
    }
    if (m_connection != nullptr && GetMode() != kClosed) {
        // Each row of the range: appended to the reader's window, in
        // ascending ID order (a row out of order, or no memory for it,
        // fails the read, and the reader then looks its row up on its
        // own). Once the window holds kWindowBytes, or at the first row
        // past the window's end, the read stops with an error the reader
        // recognises by the full window or by g_windowEnded.
        auto append = [](sqlite3_context* context, int, sqlite3_value** values) {
            HSQLiteDatabase* reader = g_windowReader;
            if (reader == nullptr) return;
            const sqlite3_int64 id = sqlite3_value_int64(values[0]);
            if (id > static_cast<sqlite3_int64>(g_windowEnd)) {
                g_windowEnded = true;
                sqlite3_result_error(context, "window end", -1);
                return;
            }
            const uint32_t rowID = static_cast<uint32_t>(id);
            std::vector<WindowRow>& rows = reader->m_windowRows;
            if (!rows.empty() && rowID <= rows.back().oid) {
                g_windowReader = nullptr;
                sqlite3_result_error(context, "window rows out of order", -1);
                return;
            }
            const auto* bytes = static_cast<const uint8_t*>(sqlite3_value_blob(values[1]));
            const int32_t count = sqlite3_value_bytes(values[1]);
            std::vector<uint8_t>& data = reader->m_windowData;
            try {
                WindowRow row{rowID, -1, count};
                if (bytes != nullptr) {
                    row.offset = static_cast<int32_t>(data.size());
                    data.insert(data.end(), bytes, bytes + count);
                }
                rows.push_back(row);
            } catch (...) {
                g_windowReader = nullptr;
                sqlite3_result_error_nomem(context);
                return;
            }
            if (data.size() >= kWindowBytes) sqlite3_result_error(context, "window full", -1);
        };
        auto finish = [](sqlite3_context* context) { sqlite3_result_null(context); };
        sqlite3_create_function_v2(m_connection, kWindowRowFunction, 2,
                                   SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, nullptr, append,
                                   finish, nullptr);
    }
    return PreparedOnUse(&m_rangeStatement, kRangeSql);
}

bool HSQLiteDatabase::FinalizeStatement(sqlite3_stmt** statement) {
    m_result = *statement != nullptr ? sqlite3_finalize(*statement) : SQLITE_OK;
    *statement = nullptr;
    return m_result == SQLITE_OK;
}

bool HSQLiteDatabase::FinalizeStatements() {
    CloseBlob();
    DropWindow();
    sqlite3_stmt** statements[] = {&m_loadStatement,   &m_countStatement,  &m_sequenceStatement,
                                   &m_insertStatement, &m_updateStatement, &m_deleteStatement,
                                   &m_rangeStatement,  &m_rangeBackStatement,
                                   &m_highestStatement};
    bool all = true;
    int32_t lastFailure = SQLITE_OK;
    auto finalize = [&](sqlite3_stmt** statement) {
        if (!FinalizeStatement(statement)) {
            all = false;
            lastFailure = m_result;
        }
    };
    for (sqlite3_stmt** statement : statements) finalize(statement);
    for (auto& kind : m_rowsStatements) {
        for (sqlite3_stmt*& statement : kind) finalize(&statement);
    }
    m_result = lastFailure;
    return all;
}

// ---------------------------------------------------------------------------
// Loading

HPersist* HSQLiteDatabase::Load(uint32_t oid, int32_t* loaded) {
    if (GetMode() == kClosed || m_loadStatement == nullptr) return nullptr;
    HPersist* cached = nullptr;
    if (m_cache.Find(oid, &cached)) return cached;
    if (HPersist* kept = odb_kept::Take(this, oid)) return CacheKept(m_cache, kept, loaded);
    return ReadObject(oid, loaded, false);
}

HPersist* HSQLiteDatabase::LoadDetached(uint32_t oid, bool* detached) {
    *detached = false;
    if (GetMode() == kClosed || m_loadStatement == nullptr) return nullptr;
    HPersist* cached = nullptr;
    if (m_cache.Find(oid, &cached)) return cached;
    if (HPersist* kept = odb_kept::Take(this, oid)) return CacheKept(m_cache, kept, nullptr);
    HPersist* object = ReadObject(oid, nullptr, true);
    *detached = object != nullptr;
    return object;
}

HPersist* HSQLiteDatabase::ReleaseDetached(HPersist* object) {
    if (object == nullptr) return nullptr;
    const uint32_t oid = object->GetOID();
    if (!object->IsStored()) {
        HPersist* cached = nullptr;
        if (!m_cache.Find(oid, &cached)) {
            // Changed while it was looked at: kept, as a load would have
            // kept it.
            m_cache.Set(oid, object);
            object->AddRef();
            return object;
        }
        // Another copy was loaded meanwhile and is the one that stays.
        TakeOffModifiedList(object);
    }
    // Outside the cache, the database's part of the unload answers 0 once
    // the children are gone; the object is then emptied for the next
    // detached load of its class, or deleted.
    struct Releasing {
        explicit Releasing(const HPersist* object) : previous(g_releasing) {
            g_releasing = object;
        }
        ~Releasing() { g_releasing = previous; }
        const HPersist* previous;
    };
    {
        Releasing releasing(object);
        object->Unload();
    }
    if (!KeepSpare(object)) delete object;
    return nullptr;
}

HPersist* HSQLiteDatabase::ReadObject(uint32_t oid, int32_t* loaded, bool detached) {
    struct Depth {
        int32_t& depth;
        sqlite3_stmt* nested;
        ~Depth() {
            --depth;
            if (nested != nullptr) sqlite3_finalize(nested);
        }
    };

    // A walk's loads come from the rows read in windows.
    if (ReadsWindows()) {
        const uint8_t* blob = nullptr;
        int32_t length = 0;
        const int32_t found = ReadWindow(oid, &blob, &length);
        if (found == 0) return nullptr;
        if (found == 1) {
            Depth depth{++m_loadDepth, nullptr};
            return MakeLoaded(oid, blob, length, loaded, detached);
        }
    }

    if (m_loadDepth == 0 && m_parent == nullptr) {
        const int32_t length = ReadBlob(oid);
        if (length >= 0) {
            Depth depth{++m_loadDepth, nullptr};
            return MakeLoaded(oid, length > 0 ? m_blobBytes.get() : nullptr, length, loaded,
                              detached);
        }
    }

    // An object whose Read loads another object re-enters here while the
    // shared statement still holds its blob; the inner load then runs on a
    // statement of its own.
    sqlite3_stmt* statement = m_loadStatement;
    sqlite3_stmt* nested = nullptr;
    if (m_loadDepth > 0) {
        if (!Prepare(kLoadSql, &nested)) {
            sqlite3_finalize(nested);
            return nullptr;
        }
        statement = nested;
    }
    Depth depth{++m_loadDepth, nested};

    StatementReset reset(statement);
    sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(oid));
    if (sqlite3_step(statement) != SQLITE_ROW) return nullptr;
    const uint8_t* blob = static_cast<const uint8_t*>(sqlite3_column_blob(statement, 0));
    int32_t length = sqlite3_column_bytes(statement, 0);
    return MakeLoaded(oid, blob, length, loaded, detached);
}

int32_t HSQLiteDatabase::ReadBlob(uint32_t oid) {
    // Loads after a failed seek that go to the statement before the handle
    // is tried again.
    constexpr int32_t kRestAfterMiss = 64;
    // A buffer grown past this for a large record is given back after it.
    constexpr size_t kKeptBlobBytes = 1 << 20;
    if (m_blobRest > 0) {
        --m_blobRest;
        return -1;
    }
    const int rc = m_blob != nullptr
                       ? sqlite3_blob_reopen(m_blob, static_cast<sqlite3_int64>(oid))
                       : sqlite3_blob_open(m_connection, "main", "vesk_main", "object_data",
                                           static_cast<sqlite3_int64>(oid), 0, &m_blob);
    if (rc != SQLITE_OK) {
        CloseBlob();
        m_blobRest = kRestAfterMiss;
        return -1;
    }
    const int32_t length = sqlite3_blob_bytes(m_blob);
    const auto needed = static_cast<size_t>(length);
    const bool shrink = m_blobCapacity > kKeptBlobBytes && needed <= kKeptBlobBytes;
    if (m_blobCapacity < needed || shrink) {
        m_blobBytes.reset();
        const size_t grown = shrink ? 0 : std::min(m_blobCapacity * 2, kKeptBlobBytes);
        m_blobCapacity = std::max({needed, grown, size_t{256}});
        m_blobBytes = std::make_unique_for_overwrite<uint8_t[]>(m_blobCapacity);
    }
    if (length > 0 && sqlite3_blob_read(m_blob, m_blobBytes.get(), length, 0) != SQLITE_OK) {
        CloseBlob();
        return -1;
    }
    return length;
}

void HSQLiteDatabase::CloseBlob() {
    if (m_blob == nullptr) return;
    sqlite3_blob_close(m_blob);
    m_blob = nullptr;
}

HPersist* HSQLiteDatabase::MakeLoaded(uint32_t oid, const uint8_t* blob, int32_t length,
                                      int32_t* loaded, bool detached) {
    // A walk that reads a few fields of each record may pass this one over
    // (it tests the header as CheckRecord does and refuses a corrupt one).
    if (detached && HStoredRecordScope::PassOver(oid, blob, length)) return nullptr;

    // Record: int32 capacity, uint32 object ID, int32 n + n bytes of class
    // name, the object's data, zero filler up to the capacity. The decode
    // answers null for a header that fails CheckRecord's tests before it
    // looks for the class, so the header is tested again (and a corrupt one
    // raised) only when nothing was decoded.
    int32_t capacity = 0;
    HPersist* object = DecodeRecord(oid, blob, length, true, &capacity, detached);
    if (object == nullptr) {
        CheckRecord(oid, blob, length);
        return nullptr;  // class not registered
    }
    if (detached) {
        object->SetOID(oid);
        object->SetPosition(0);
        object->SetCapacity(capacity);
        return object;
    }
    // A nested load may have filled the entry meanwhile; this object
    // replaces it, as it always has.
    m_cache.Set(oid, object);
    object->SetOID(oid);
    object->SetPosition(0);
    object->SetCapacity(capacity);
    object->AddRef();
    if (loaded != nullptr) *loaded = 1;
    return object;
}

// ---------------------------------------------------------------------------
// Sequential loads

void HSQLiteDatabase::SetRangeReads(bool on) { g_rangeReads = on; }

int64_t HSQLiteDatabase::GetRangeReadCount() { return g_rangeReadCount; }

HDatabase::Placed HSQLiteDatabase::LookUpStored(uint32_t oid, const uint8_t** record,
                                                int32_t* length) {
    // Load's own tests first, then those under which ReadObject reads the
    // window, so the bytes answered are those a load would decode. A loaded
    // object without changes is its stored record (Unload may drop it at
    // any time for a load to make again); a kept object (odb_kept) is what
    // decoding its record makes: its bytes answer for it, and it stays kept.
    if (GetMode() == kClosed || m_loadStatement == nullptr) return Placed::kUnknown;
    HPersist* cached = nullptr;
    const bool loaded = m_cache.Find(oid, &cached);
    const Placed withoutBytes = loaded ? Placed::kLoaded : Placed::kUnknown;
    // A changed object with an ID is on the modified list (Attach and
    // SetModified put it there), so while the list is empty no loaded
    // object needs to be looked at (a walk's objects lie anywhere in
    // memory, and each look would cost a cache miss).
    if (loaded && (cached == nullptr ||
                   (GetModifiedObjects().GetCount() > 0 && cached->IsModified()))) {
        return Placed::kLoaded;
    }
    if (!ReadsWindows() || ReadWindow(oid, record, length) != 1) return withoutBytes;
    return loaded ? Placed::kLoadedAsStored : Placed::kStored;
}

void HSQLiteDatabase::BeginSequentialLoads() { ++m_sequentialLoads; }

void HSQLiteDatabase::EndSequentialLoads() {
    if (m_sequentialLoads == 0 || --m_sequentialLoads > 0) return;
    CloseBlob();
    DropWindow();
    m_windowWidth = 0;
    m_lastSequentialLoad = 0;
    // The walk's memory goes with it.
    DropSpare();
    std::vector<WindowRow>().swap(m_windowRows);
    std::vector<uint8_t>().swap(m_windowData);
}

void HSQLiteDatabase::ReserveWindow() {
    try {
        if (m_windowData.capacity() < kWindowRoom) m_windowData.reserve(kWindowRoom);
        if (m_windowRows.capacity() < kWindowMax) m_windowRows.reserve(kWindowMax);
    } catch (const std::bad_alloc&) {
        // The window grows as it is read, or fails its read as before.
    }
}

void HSQLiteDatabase::DropWindow() {
    // The blob handle stays for the look-ups beside the next window: the
    // callers that drop the rows because they change or go (a write, a
    // transaction end, finalizing) close it first.
    m_blobRest = 0;
    // Capacity is kept: an object may still be reading the bytes when a
    // write or a transaction end drops the rows during its load.
    m_windowRows.clear();
    m_windowData.clear();
    m_windowLow = 1;
    m_windowHigh = 0;
    m_windowAround = false;
}

void HSQLiteDatabase::DropWindows(HSQLiteDatabase* owner) {
    owner->CloseBlob();
    owner->DropWindow();
    for (auto& entry : owner->m_attached) {
        if (entry.second == nullptr) continue;
        entry.second->CloseBlob();
        entry.second->DropWindow();
    }
}

int32_t HSQLiteDatabase::ReadWindow(uint32_t oid, const uint8_t** blob, int32_t* length) {
    const uint32_t previous = m_lastSequentialLoad;
    m_lastSequentialLoad = oid;
    if (oid < m_windowLow || oid > m_windowHigh) {
        uint32_t low = oid;
        uint32_t high = oid;
        bool backwards = m_windowBackwards;
        bool around = false;
        if (!ChooseWindow(oid, previous, &low, &high, &backwards, &around)) return -1;
        DropWindow();
        m_windowBackwards = backwards;
        m_windowAround = around;
        ++g_rangeReadCount;
        ReserveWindow();
        // A walk whose windows have widened to the most runs on through the
        // store: the rest of it is read through the mapping (a walk over a
        // few rows here and there keeps its read calls, which cost less
        // than the page faults of the pages it would map).
        if (m_windowWidth >= kWindowMax) {
            odb_internal::MapStoreForWalk(m_connection, SchemaName());
        }
        // The range in one step, upwards; a downward window that fills
        // before its end is read again row by row from its top, so that it
        // holds the rows next to the load.
        bool full = false;
        if (!ReadWindowUpwards(low, high, &full)) return -1;
        if (full && !backwards) {
            // The rows known end at the one that filled the window.
            high = m_windowRows.back().oid;
        } else if (full && !ReadWindowDownwards(&low, high)) {
            return -1;
        }
        m_windowLow = low;
        m_windowHigh = high;
        // A window around two loads that ended (full) before the load's
        // own row leaves that row to a look-up of its own.
        if (oid < m_windowLow || oid > m_windowHigh) return -1;
    }
    return FindWindowRow(oid, blob, length);
}

bool HSQLiteDatabase::ChooseWindow(uint32_t oid, uint32_t previous, uint32_t* low,
                                   uint32_t* high, bool* backwards, bool* around) {
    // A load just past the window in its direction reads the next,
    // wider one; a load near the one before it starts a narrow window
    // around both. Any other load (an index node between two records,
    // say) is a look-up of its own and keeps the window.
    const bool known = m_windowLow <= m_windowHigh;
    bool onwards = false;
    if (known && m_windowAround) {
        // The first window after a jump has no direction yet: the walk
        // gives it one by leaving it on either side.
        if (oid > m_windowHigh && oid - m_windowHigh <= m_windowWidth) {
            onwards = true;
            *backwards = false;
        } else if (oid < m_windowLow && m_windowLow - oid <= m_windowWidth) {
            onwards = true;
            *backwards = true;
        }
    } else if (known) {
        onwards = *backwards ? oid < m_windowLow && m_windowLow - oid <= m_windowWidth
                             : oid > m_windowHigh && oid - m_windowHigh <= m_windowWidth;
    }
    // A load a few IDs behind the window's start (a tree walk loads a
    // list, then its first member, stored just before the list) is a
    // look-up of its own: the window stays for the loads after it.
    const bool justBehind =
        known && !m_windowAround &&
        (*backwards ? oid > m_windowHigh && oid - m_windowHigh <= kWindowMin
                    : oid < m_windowLow && m_windowLow - oid <= kWindowMin);
    if (onwards) {
        m_windowWidth = std::min(m_windowWidth * 2, kWindowMax);
        const uint32_t span = m_windowWidth - 1;
        if (*backwards) {
            *low = oid > span ? oid - span : 0;
        } else {
            *high = AddUpToMax(oid, span);
        }
        return true;
    }
    if (justBehind) return false;
    if (previous != 0 && oid != previous &&
        (oid > previous ? oid - previous : previous - oid) <= kWindowMin) {
        // Two loads close together after a jump: a walk has begun, but
        // which way it goes is not known yet (a tree walk often loads a
        // node, then something stored just before it, then goes on past
        // it). The narrow window holds both loads and reaches a few IDs
        // past the higher one; a walk downwards goes on below it.
        m_windowWidth = kWindowMin;
        *low = std::min(oid, previous);
        const uint32_t last = std::max(oid, previous);
        *high = AddUpToMax(last, kWindowMin);
        *backwards = false;
        *around = true;
        return true;
    }
    return false;
}

bool HSQLiteDatabase::ReadWindowUpwards(uint32_t low, uint32_t high, bool* full) {
    sqlite3_stmt* statement = RangeStatement(false);
    StatementReset reset(statement);
    sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(low));
    g_windowReader = this;
    g_windowEnd = high;
    g_windowEnded = false;
    int step = SQLITE_ROW;
    while (step == SQLITE_ROW) step = sqlite3_step(statement);
    const bool taken = g_windowReader == this;
    const bool ended = g_windowEnded;
    g_windowReader = nullptr;
    g_windowEnded = false;
    *full = m_windowData.size() >= kWindowBytes;
    // The aggregate stops the statement with an error once the window is
    // full or past its end; only another error is a failed read.
    if (!taken || (step != SQLITE_DONE && !*full && !ended)) {
        DropWindow();
        return false;
    }
    return true;
}

bool HSQLiteDatabase::ReadWindowDownwards(uint32_t* low, uint32_t high) {
    m_windowRows.clear();
    m_windowData.clear();
    sqlite3_stmt* statement = RangeStatement(true);
    StatementReset reset(statement);
    sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(*low));
    sqlite3_bind_int64(statement, 2, static_cast<sqlite3_int64>(high));
    for (;;) {
        const int step = sqlite3_step(statement);
        if (step == SQLITE_DONE) break;
        if (step != SQLITE_ROW) {
            DropWindow();
            return false;
        }
        const uint32_t rowID = static_cast<uint32_t>(sqlite3_column_int64(statement, 0));
        const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(statement, 1));
        const int32_t count = sqlite3_column_bytes(statement, 1);
        WindowRow row{rowID, -1, count};
        if (bytes != nullptr) {
            row.offset = static_cast<int32_t>(m_windowData.size());
            m_windowData.insert(m_windowData.end(), bytes, bytes + count);
        }
        m_windowRows.push_back(row);
        if (m_windowData.size() >= kWindowBytes) {
            // The rows known begin at this one.
            *low = rowID;
            break;
        }
    }
    // Rows are kept in ascending ID order, which the look-up relies on.
    std::reverse(m_windowRows.begin(), m_windowRows.end());
    return true;
}

int32_t HSQLiteDatabase::FindWindowRow(uint32_t oid, const uint8_t** blob, int32_t* length) {
    // Rows without gaps in their IDs (the usual case) put the row at its
    // distance from the first; otherwise it is sought.
    auto row = m_windowRows.end();
    if (!m_windowRows.empty() && oid >= m_windowRows.front().oid) {
        const size_t guess = oid - m_windowRows.front().oid;
        if (guess < m_windowRows.size() && m_windowRows[guess].oid == oid) {
            row = m_windowRows.begin() + static_cast<std::ptrdiff_t>(guess);
        }
    }
    if (row == m_windowRows.end()) {
        row = std::lower_bound(m_windowRows.begin(), m_windowRows.end(), oid,
                               [](const WindowRow& entry, uint32_t id) { return entry.oid < id; });
    }
    if (row == m_windowRows.end() || row->oid != oid) return 0;
    *blob = row->offset >= 0 ? m_windowData.data() + row->offset : nullptr;
    *length = row->length;
    return 1;
}

HTarget* HSQLiteDatabase::LoadRoot() {
    if (m_sequenceStatement == nullptr) return nullptr;
    HPersist* root = nullptr;
    {
        StatementReset reset(m_sequenceStatement);
        m_result = sqlite3_step(m_sequenceStatement);
        if (m_result != SQLITE_ROW) return nullptr;
        m_lastOID = static_cast<uint32_t>(sqlite3_column_int64(m_sequenceStatement, 0));
    }
    if (m_lastOID == 0) {
        m_result = 1;
        return nullptr;
    }
    root = Load(1, nullptr);
    if (root == nullptr) return nullptr;
    return static_cast<HTarget*>(root->QueryType(HTYPE_TARGET));
}

int32_t HSQLiteDatabase::ContainsOID(uint32_t oid) {
    if (GetMode() == kClosed) return 0;
    HPersist* cached = nullptr;
    if (m_cache.Find(oid, &cached)) return cached != nullptr ? 1 : 0;
    sqlite3_stmt* count = CountStatement();
    if (count == nullptr) return 0;
    StatementReset reset(count);
    sqlite3_bind_int64(count, 1, static_cast<sqlite3_int64>(oid));
    if (sqlite3_step(count) != SQLITE_ROW) return 0;
    return sqlite3_column_int(count, 0) == 1 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Writing

// Rows waiting for their statement, in the order of the modified list;
// each record stays valid until the batch is written. Without mixed
// batches all rows are of one kind.
struct HSQLiteDatabase::RowBatch {
    int32_t kind = kInsertRows;
    int32_t count = 0;
    HPtrList* list = nullptr;
    HPosition positions[kMaxBatchRows];
    HPersist* objects[kMaxBatchRows];
    const uint8_t* records[kMaxBatchRows];
    int32_t capacities[kMaxBatchRows];
    int32_t kinds[kMaxBatchRows];
};

void HSQLiteDatabase::SetBatchedWrites(bool on) { g_batchedWrites = on; }

void HSQLiteDatabase::SetMixedRowBatches(bool on) { g_mixedBatches = on; }

bool HSQLiteDatabase::NoRowFrom(uint32_t oid) {
    sqlite3_stmt* highest = HighestStatement();
    if (highest == nullptr) return false;
    StatementReset reset(highest);
    if (sqlite3_step(highest) != SQLITE_ROW) return false;
    // NULL: an empty table.
    if (sqlite3_column_type(highest, 0) == SQLITE_NULL) return true;
    return sqlite3_column_int64(highest, 0) < static_cast<sqlite3_int64>(oid);
}

void HSQLiteDatabase::WriteBatch(RowBatch& batch) {
    for (int32_t done = 0; done < batch.count;) {
        int32_t log2 = 0;
        const int32_t rows = PowerOfTwoAtMost(batch.count - done, &log2);
        // A statement of new rows only inserts; one with a changed row
        // among them inserts onto the rows that are there (see RowsSql).
        int32_t kind = kInsertRows;
        for (int32_t row = done; row < done + rows; ++row) kind |= batch.kinds[row];
        sqlite3_stmt* statement =
            rows > 1 ? RowsStatement(kind, rows)
                     : (kind == kInsertRows ? InsertStatement() : UpdateStatement());
        if (statement != nullptr) {
            StatementReset reset(statement);
            for (int32_t i = 0; i < rows; ++i) {
                const int32_t row = done + i;
                sqlite3_bind_int64(statement, 2 * i + 1,
                                   static_cast<sqlite3_int64>(batch.objects[row]->GetOID()));
                sqlite3_bind_blob(statement, 2 * i + 2, batch.records[row], batch.capacities[row],
                                  SQLITE_STATIC);
            }
            m_result = sqlite3_step(statement);
        }
        if (m_result != SQLITE_DONE) {
            AddErrorText(kContextWrite, kWriteFailed);
            HTHROW(HDatabaseException, MapErrorCode());
        }
        // The rows exist now: a later write of their objects updates them.
        for (int32_t row = done; row < done + rows; ++row) {
            HPersist* object = batch.objects[row];
            object->SetPosition(0);
            object->ClearModified();
            batch.list->RemoveAt(batch.positions[row]);
            object->SetListPosition(nullptr);
        }
        done += rows;
    }
    batch.count = 0;
}

void HSQLiteDatabase::Write() {
    if (GetMode() == kClosed || !HasChanges()) return;
    // Rows read before a change are not read again after it.
    CloseBlob();
    DropWindow();

    // Records Commit staged for this database, taken in list order. Each
    // object leaves the list once its row is written, so the list is
    // walked once; the objects staged further on, and then their list
    // nodes, are fetched ahead, as after a large commit they lie far apart.
    // Rows whose records were staged are written a batch at a time; every
    // other row is written on its own, after the rows before it.
    HStagedRecords& staged = GetStagedRecords();
    HPtrList& modified = GetModifiedObjects();
    // New rows and changed rows interleave in the list (a new object and
    // the lists it joins), and batches of one kind would mostly hold a row
    // or two, each statement paying its own start, cursors, sequence read
    // and statement journal. They share batches when Commit walked every
    // object and no stored row has the ID of a new object or a higher one:
    // a new row's insert then meets no row, so inserting onto rows that
    // are there (the changed rows' statement) inserts it exactly as an
    // INSERT would, in the same order, and the sequence ends at the same
    // highest ID. A store holding such a row (damaged) keeps the batches
    // by kind, where the new row's INSERT fails as always.
    uint32_t lowestNew = 0;
    const bool mixed = g_batchedWrites && g_mixedBatches && staged.AllWalked(this, &lowestNew) &&
                       (lowestNew == 0 || NoRowFrom(lowestNew));
    RowBatch batch;
    batch.list = &modified;
    auto flush = [&] {
        WriteBatch(batch);
        staged.ReleaseGiven();
    };
    for (HPosition pos = modified.GetHeadPosition(); pos != nullptr;) {
        if (HPersist* ahead = staged.ObjectAhead(this)) {
            __builtin_prefetch(ahead, 1);
            __builtin_prefetch(reinterpret_cast<const char*>(ahead) + 48, 1);
        }
        if (HPersist* ahead = staged.NodeAhead(this)) {
            __builtin_prefetch(ahead->GetListPosition(), 1);
        }
        const HPosition at = pos;
        HPersist* object = static_cast<HPersist*>(modified.GetNext(pos));
        const int32_t kind = object->GetPosition() < 0 ? kInsertRows : kUpdateRows;
        // (Before Next: a flush gives back every record handed out.)
        if (batch.count > 0 && batch.kind != kind && !mixed) flush();
        int32_t capacity = 0;
        const uint8_t* record = staged.Next(this, object, &capacity);
        // An encoded record lives in the database's buffer, which the next
        // encoding overwrites: its row goes at once, after the rows before.
        const bool batched = record != nullptr && g_batchedWrites;
        if (record == nullptr) {
            flush();
            capacity = EncodeRecord(object);
            record = GetBuffer().GetData();
        }
        batch.kind = kind;
        batch.positions[batch.count] = at;
        batch.objects[batch.count] = object;
        batch.records[batch.count] = record;
        batch.capacities[batch.count] = capacity;
        batch.kinds[batch.count] = kind;
        ++batch.count;
        if (!batched || batch.count == kMaxBatchRows) flush();
    }
    flush();
    staged.Drop();

    HDWordArray& removed = GetRemovedEntries();
    for (int32_t i = 0; i < removed.GetSize(); ++i) {
        if (sqlite3_stmt* remove = DeleteStatement()) {
            StatementReset reset(remove);
            sqlite3_bind_int64(remove, 1, static_cast<sqlite3_int64>(removed[i]));
            m_result = sqlite3_step(remove);
        }
        if (m_result != SQLITE_DONE) {
            AddErrorText(kContextWrite, "Failed to write remove objects to database");
            HTHROW(HDatabaseException, MapErrorCode());
        }
    }
    removed.SetSize(0);

    // The rows are still inside the open's transaction: the mark makes the
    // transaction's end a COMMIT instead of a ROLLBACK, and m_written lets a
    // failed COMMIT of a shared transaction tell this database its rows are
    // lost.
    m_commitPending = 1;
    m_written = 1;
    if (m_parent != nullptr) m_parent->m_commitPending = 1;
}

// ---------------------------------------------------------------------------
// Object bookkeeping

int32_t HSQLiteDatabase::AssignOID(HPersist* object) {
    if (GetMode() == kClosed || object == nullptr || object->GetOID() != 0) return 0;
    // IDs are 32-bit and never reused: after the last one the count would
    // wrap to 0 and then to the root's 1, and the commit would write over
    // stored objects. Refused before the object leaves the new-objects list.
    if (m_lastOID == UINT32_MAX) HTHROW(HDatabaseException, HFileException::genericException);
    TakeOffNewList(object);
    object->SetOID(++m_lastOID);
    m_cache.Set(m_lastOID, object);
    object->SetPosition(-1);
    return 1;
}

int32_t HSQLiteDatabase::RemoveByOID(uint32_t oid) {
    if (GetMode() == kClosed) return 0;
    HPersist* object = nullptr;
    if (m_cache.Find(oid, &object)) {
        if (object == nullptr) return 0;
        // A deleted object must not stay on the modified list.
        TakeOffModifiedList(object);
        delete object;
    }
    m_cache.Set(oid, nullptr);
    GetRemovedEntries().Add(oid);
    ForgetOIDBounds(oid);
    odb_kept::Drop(this, oid);
    odb_changes::Note(this, oid);
    return 1;
}

int32_t HSQLiteDatabase::Remove(HPersist* object) {
    if (GetMode() == kClosed || object == nullptr || object->GetDatabase() != this) return 0;
    return RemoveByOID(object->GetOID());
}

int32_t HSQLiteDatabase::Unload(HPersist* object) {
    if (GetMode() == kClosed || object == nullptr || object == g_releasing ||
        object->GetDatabase() != this || object->IsModified()) {
        return 0;
    }
    HPersist* cached = nullptr;
    // Another object cached under the same ID is not this one to delete.
    if (!m_cache.Find(object->GetOID(), &cached) || cached != object) return 0;
    m_cache.Erase(object->GetOID());
    delete object;
    return 1;
}

void HSQLiteDatabase::UnloadAll() {
    // After a large load the objects lie far apart and out of the processor's
    // caches: each is fetched a few objects ahead of its deletion, so that
    // the fetches overlap instead of each deletion waiting for its own.
    constexpr uint32_t kAhead = 8;
    HPersist* ahead[kAhead] = {};
    uint32_t next = 0;
    // A reload after a commit may keep objects for their next loads; every
    // other drop drops the kept objects too.
    const bool reloading = IsKeepingOIDBounds();
    if (!reloading) odb_kept::DropAll(this);
    m_cache.ForEach([&](uint32_t, HPersist* object) {
        if (object == nullptr || (reloading && odb_kept::Keep(this, object))) return;
        const char* bytes = reinterpret_cast<const char*>(object);
        for (int line = 0; line < 256; line += 64) __builtin_prefetch(bytes + line, 1);
        delete ahead[next];
        ahead[next] = object;
        next = (next + 1) % kAhead;
    });
    for (uint32_t i = 0; i < kAhead; ++i) delete ahead[(next + i) % kAhead];
    if (reloading) odb_kept::EndReload(this);
    m_cache.Clear();
    m_lastOID = 0;
}

uint32_t HSQLiteDatabase::GetLastOID() { return GetMode() != kClosed ? m_lastOID : 0; }

int32_t HSQLiteDatabase::HasChanges() { return HDatabase::HasChanges(); }
