// One object's stored record read from, or written over, a store file with
// the sqlite3 library directly, beside the store: for tests that compare or
// damage records on disk.
#ifndef TESTS_ODB_STOREDRECORDFILE_H_
#define TESTS_ODB_STOREDRECORDFILE_H_

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

// The record of oid in the store file at path; empty when there is none.
inline std::vector<uint8_t> ReadStoredRecord(const std::string& path, uint32_t oid) {
    std::vector<uint8_t> record;
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(raw, "SELECT object_data FROM vesk_main WHERE oid = ?", -1, &select,
                       nullptr);
    sqlite3_bind_int64(select, 1, oid);
    if (sqlite3_step(select) == SQLITE_ROW) {
        const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(select, 0));
        record.assign(blob, blob + sqlite3_column_bytes(select, 0));
    }
    sqlite3_finalize(select);
    sqlite3_close(raw);
    return record;
}

// Replaces the record of oid in the store file at path with record.
inline void WriteStoredRecord(const std::string& path, uint32_t oid,
                              const std::vector<uint8_t>& record) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_stmt* update = nullptr;
    sqlite3_prepare_v2(raw, "UPDATE vesk_main SET object_data = ? WHERE oid = ?", -1, &update,
                       nullptr);
    sqlite3_bind_blob(update, 1, record.data(), static_cast<int>(record.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(update, 2, oid);
    EXPECT_EQ(sqlite3_step(update), SQLITE_DONE);
    sqlite3_finalize(update);
    sqlite3_close(raw);
}

#endif  // TESTS_ODB_STOREDRECORDFILE_H_
