#ifndef TESTS_ODB_SQLITETESTSUPPORT_H_
#define TESTS_ODB_SQLITETESTSUPPORT_H_

// Common ground of the SQLite store tests: a fresh directory per test, the
// process's transaction database closed after it, and the Python oracle
// tests/odb/sqlite_oracle.py, which reads the files with Python's sqlite3.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "TestComponents.h"
#include "VESKTools/HFileSystem.h"
#include "odb/HSQLiteDatabase.h"

namespace sqlite_test {

// The text quoted for the shell.
inline std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline std::string OraclePath() {
    const char* source = std::getenv("QORIN_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/tests/odb/sqlite_oracle.py";
}

// The oracle's standard output (and errors) for the arguments.
inline std::string RunOracle(const std::string& arguments) {
    return test_components::CommandOutput("python3 " + Quote(OraclePath()) + " " + arguments +
                                          " 2>&1");
}

// Every row of a store file's object table: object ID -> stored bytes.
inline std::map<uint32_t, std::string> ObjectRows(const std::string& path) {
    std::map<uint32_t, std::string> rows;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT oid, object_data FROM vesk_main", -1, &select, nullptr);
    while (sqlite3_step(select) == SQLITE_ROW) {
        rows[static_cast<uint32_t>(sqlite3_column_int64(select, 0))] =
            std::string(static_cast<const char*>(sqlite3_column_blob(select, 1)),
                        static_cast<size_t>(sqlite3_column_bytes(select, 1)));
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    return rows;
}

class SQLiteDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        HSQLiteDatabase::ConfigureMemory();
        REQUIRE_COMPONENT(
            std::getenv("QORIN_SOURCE_DIR") != nullptr && test_components::PythonHas(""),
            "python3 or QORIN_SOURCE_DIR");
        std::string pattern = ::testing::TempDir() + "/sqlite_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        HSQLiteDatabase::CloseTransactionDatabase();
        if (!m_dir.empty()) HRemoveDirectory(m_dir.c_str(), true);
    }

    std::string m_dir;
};

}  // namespace sqlite_test

#endif  // TESTS_ODB_SQLITETESTSUPPORT_H_
