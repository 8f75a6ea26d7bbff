// The maintenance side of HSQLiteDatabase: integrity check, compaction by
// VACUUM, and the conversion of a block-file database into an SQLite file.

#include <sqlite3.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <vector>

#include "VESKTools/HException.h"
#include "VESKTools/HFileSystem.h"
#include "odb/HDatabaseException.h"
#include "odb/HOdbDatabase.h"
#include "odb/HSQLiteDatabase.h"

namespace {

const char kContextConvert[] = "Database convert";

// 0 when the block database's index can be copied as it stands, else the
// file error cause that refuses it (6 for a damaged index). Object IDs are
// 32-bit and never handed out twice: the copy continues after the last ID,
// so a last ID below an ID the index holds would hand that ID out again,
// and a last ID of 2^32 - 1 leaves no ID to hand out (the next one would
// wrap to 0, then to the root's 1). Neither comes from a sound file.
int32_t CheckBlockIndex(HOdbDatabase& block) {
    const uint32_t lastOID = block.GetLastOID();
    try {
        if (lastOID == UINT32_MAX) HTHROW(HDatabaseException, HFileException::invalidFile);
        block.GetIndex().ForEachEntry([lastOID](uint32_t oid, int32_t) {
            if (oid > lastOID) HTHROW(HDatabaseException, HFileException::invalidFile);
            return true;
        });
    } catch (const HFileException& e) {
        return e.GetCause() != 0 ? e.GetCause() : HFileException::genericException;
    } catch (const std::bad_alloc&) {
        return HFileException::genericException;
    }
    return 0;
}

HString JournalOf(const char* path) {
    HString journal;
    journal.Format("%s-journal", path);
    return journal;
}

bool RemoveIfPresent(const HString& path) { return !HFileExists(path) || HRemoveFile(path); }

// Removes the store at path with its journal, the journal first: a store
// created again at path must never meet the journal of an earlier one,
// which its first open would roll back into it. True when neither is left.
bool RemoveWithJournal(const HString& path) {
    return RemoveIfPresent(JournalOf(path.GetText())) && RemoveIfPresent(path);
}

}  // namespace

bool HSQLiteDatabase::CheckIntegrity() {
    if (GetMode() == kClosed || m_connection == nullptr) return false;
    sqlite3_stmt* statement = nullptr;
    m_result = sqlite3_prepare_v2(m_connection, "PRAGMA integrity_check(1)", -1, &statement,
                                  nullptr);
    // A statement that could not be prepared is not stepped: its result
    // code (busy, not a database) is the one to report.
    if (m_result == SQLITE_OK) m_result = sqlite3_step(statement);
    bool intact = false;
    if (m_result == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        HString answer(text != nullptr ? reinterpret_cast<const char*>(text) : "");
        intact = answer == "ok";
    }
    sqlite3_reset(statement);
    sqlite3_finalize(statement);
    return intact;
}

int32_t HSQLiteDatabase::Compact(const char* path) { return Compact(path, nullptr); }

int32_t HSQLiteDatabase::Compact(const char* path, HFileException* error) {
    SetBusyTimeout(10);
    int32_t result = Vacuum(path, error);
    while (result == 0 && ShouldRetryOpen()) result = Vacuum(path, error);
    SetBusyTimeout(0);
    return result;
}

int32_t HSQLiteDatabase::Vacuum(const char* path, HFileException* error) {
    if (GetMode() != kClosed || path == nullptr) return 0;
    m_path = path;
    SetMode(kReadWrite);
    // No transaction and normal locking: VACUUM takes the exclusive lock
    // itself.
    bool done = OpenHandle(path, SQLITE_OPEN_READWRITE) && InitConnection() && CheckIntegrity() &&
                Exec("VACUUM");
    SetMode(kClosed);
    m_path = "";
    if (done) {
        sqlite3_close(m_connection);
        m_connection = nullptr;
        return 1;
    }
    int32_t code = m_result;
    if (m_connection != nullptr) sqlite3_close(m_connection);
    m_connection = nullptr;
    m_result = code;
    if (error != nullptr) error->SetCause(MapErrorCode());
    return 0;
}

// Reads every record slot of the block file through its object-ID index
// (capacity bytes from the record's data offset, the record of HOdbDatabase:
// int32 capacity, uint32 object ID, counted class name, data, filler) and
// stores it as the row of its ID, so that the SQLite store holds the same
// records under the same IDs.
int32_t HSQLiteDatabase::ConvertFromBlockFile(const char* blockPath, const char* newPath,
                                              ConvertCallback callback, void* argument) {
    uint32_t owner = 0;
    uint32_t group = 0;
    if (blockPath == nullptr || newPath == nullptr ||
        !HGetFileOwner(blockPath, &owner, &group)) {
        AddErrorText(kContextConvert, "Failed to stat (%d)", errno);
        return 0;
    }
    HOdbDatabase block(HOdbDatabase::kLargeGrowthStep, HOdbDatabase::kPageSize);
    HDatabaseException openError(0);
    if (!block.Open(blockPath, kReadOnly, &openError)) {
        AddErrorText(kContextConvert, "Failed to open odb database (%d)", openError.GetCause());
        return 0;
    }
    // The index is checked whole before anything is written.
    const int32_t indexCause = CheckBlockIndex(block);
    if (indexCause != 0) {
        AddErrorText(kContextConvert, "Failed to open odb database (%d)", indexCause);
        block.Close(nullptr);
        return 0;
    }
    // The store is built under a temporary name and takes the final one
    // only whole: a conversion cut short (a kill, a full disk) leaves the
    // existing target as it was and a leftover under the temporary name,
    // which the next conversion discards before it starts again.
    HString temporary;
    temporary.Format("%s.tmp", newPath);
    if (!RemoveWithJournal(temporary)) {
        AddErrorText(kContextConvert, "%s", "Failed to remove existing odbx/dbmx database");
        block.Close(nullptr);
        return 0;
    }
    HDatabaseException createError(0);
    if (!Create(temporary, kReadWrite, &createError)) {
        AddErrorText(kContextConvert, "Failed to create database (%d)", createError.GetCause());
        block.Close(nullptr);
        return 0;
    }

    const uint32_t lastOID = block.GetLastOID();
    // The ID being copied, for the line of an exception.
    uint64_t id = 1;
    bool failed = false;
    try {
        failed = !CopyBlockRecords(block, callback, argument, &id);
        if (!failed) id = static_cast<uint64_t>(lastOID) + 1;
        if (!failed) failed = !FinishConversion(temporary.GetText(), lastOID);
    } catch (const HFileException& e) {
        AddErrorText(kContextConvert, "FileException occurred, OID=%u (%d)",
                     static_cast<uint32_t>(id), e.GetCause());
        failed = true;
    } catch (const std::bad_alloc& e) {
        AddErrorText(kContextConvert, "Memory allocation failure occurred, OID=%u (%s)",
                     static_cast<uint32_t>(id), e.what());
        failed = true;
    } catch (...) {
        AddErrorText(kContextConvert, "Unexpected failure occurred, OID=%u",
                     static_cast<uint32_t>(id));
        failed = true;
    }

    if (failed) {
        // A database still open is rolled back by the close; the half-made
        // file goes, so no later open takes it for a converted store.
        m_commitPending = 0;
        Close(nullptr);
        block.Close(nullptr);
        if (!RemoveWithJournal(temporary)) {
            AddErrorText(kContextConvert, "%s", "Failed to remove incomplete odbx/dbmx database");
        }
        return 0;
    }
    block.Close(nullptr);
    // A failed chown is noted; the converted file itself is sound.
    if (!HSetFileOwner(temporary, owner, group)) {
        AddErrorText(kContextConvert, "Failed to chown (%d)", errno);
    }
    return PutInPlace(temporary, newPath);
}

// The whole converted store at temporary replaces newPath: synced before
// the rename and the directory synced after it, so that the final name
// never names a store that a crash could leave half on disk.
int32_t HSQLiteDatabase::PutInPlace(const HString& temporary, const char* newPath) {
    if (!HSyncFile(temporary)) {
        AddErrorText(kContextConvert, "Failed to sync converted database (%d)", errno);
        RemoveWithJournal(temporary);
        return 0;
    }
    // The journal of the store being replaced would be rolled back into
    // the new one at its first open.
    const HString journal = JournalOf(newPath);
    if (!RemoveIfPresent(journal)) {
        AddErrorText(kContextConvert, "Failed to remove existing journal file %s",
                     journal.GetText());
        RemoveWithJournal(temporary);
        return 0;
    }
    if (!HRenameFile(temporary, newPath, true)) {
        AddErrorText(kContextConvert, "%s", "Failed to remove existing odbx/dbmx database");
        RemoveWithJournal(temporary);
        return 0;
    }
    if (!HSyncParentDirectory(newPath)) {
        AddErrorText(kContextConvert, "Failed to sync converted database (%d)", errno);
        return 0;
    }
    return 1;
}

bool HSQLiteDatabase::CopyBlockRecords(HOdbDatabase& block, ConvertCallback callback,
                                       void* argument, uint64_t* id) {
    bool copied = true;
    std::vector<uint8_t> slot;
    // The index's own entries, not every number up to the last ID: a
    // header may claim any last ID, and removed objects have no entry.
    block.GetIndex().ForEachEntry([&](uint32_t oid, int32_t offset) {
        *id = oid;
        if (callback != nullptr) callback(argument);
        const int32_t capacity = block.ReadRecord(offset, slot);
        copied = CopyRecordSlot(oid, slot, capacity);
        return copied;
    });
    return copied;
}

bool HSQLiteDatabase::CopyRecordSlot(uint32_t oid, const std::vector<uint8_t>& slot,
                                     int32_t capacity) {
    auto unexpected = [&](const char* call, int rc) {
        m_result = rc;
        AddErrorText(kContextConvert, "Unexpected return value of %s (%d)", call, rc);
        return false;
    };
    // The root row exists since the create; every other ID is new.
    sqlite3_stmt* statement = oid == 1 ? UpdateStatement() : InsertStatement();
    if (statement == nullptr) return unexpected("sqlite3_prepare_v2", m_result);
    int rc = sqlite3_reset(statement);
    if (rc != SQLITE_OK) return unexpected("sqlite3_reset", rc);
    rc = sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(oid));
    if (rc != SQLITE_OK) return unexpected("sqlite3_bind_int64", rc);
    // The whole slot goes in, filler included: loading ignores the filler,
    // and the row then holds the block file's bytes unchanged.
    rc = sqlite3_bind_blob(statement, 2, slot.data(), capacity, SQLITE_STATIC);
    if (rc != SQLITE_OK) return unexpected("sqlite3_bind_blob", rc);
    rc = sqlite3_step(statement);
    if (rc != SQLITE_DONE) {
        unexpected("sqlite3_step", rc);
        sqlite3_reset(statement);
        return false;
    }
    rc = sqlite3_reset(statement);
    if (rc != SQLITE_OK) return unexpected("sqlite3_reset, after sqlite3_step", rc);
    return true;
}

bool HSQLiteDatabase::FinishConversion(const char* path, uint32_t lastOID) {
    // The next object ID continues after the block file's last one
    // (printed unsigned: an ID above 2^31 stays positive).
    HString sql;
    sql.Format("UPDATE SQLITE_SEQUENCE SET seq=%u WHERE name='vesk_main'", lastOID);
    if (!Exec(sql)) {
        AddErrorText(kContextConvert, "Failed to adjust last OID (%d)", m_result);
        return false;
    }
    // The rows become durable only at the close's COMMIT (under the
    // temporary name: the final name is given by PutInPlace).
    m_commitPending = 1;
    if (m_parent != nullptr) m_parent->m_commitPending = 1;
    HDatabaseException error(0);
    if (!Close(&error)) {
        AddErrorText(kContextConvert, "Failed to close converted database (%d)",
                     error.GetCause());
        return false;
    }
    // Read back as any later open would, so that a file SQLite cannot read
    // whole is never left as the converted store.
    HDatabaseException readError(0);
    if (!Open(path, kReadOnly, &readError, 10, nullptr)) {
        AddErrorText(kContextConvert, "Failed to open converted database (%d)",
                     readError.GetCause());
        return false;
    }
    if (!CheckIntegrity()) {
        AddErrorText(kContextConvert, "%s", "Integrity check failed");
        return false;
    }
    if (!Close(&readError)) {
        AddErrorText(kContextConvert, "Failed to close integrity checked database (%d)",
                     readError.GetCause());
        return false;
    }
    return true;
}
