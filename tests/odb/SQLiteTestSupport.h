#ifndef TESTS_ODB_SQLITETESTSUPPORT_H_
#define TESTS_ODB_SQLITETESTSUPPORT_H_

// Common ground of the SQLite store tests: a fresh directory per test, the
// process's transaction database closed after it, and the Python oracle
// tests/odb/sqlite_oracle.py, which reads the files with Python's sqlite3.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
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
