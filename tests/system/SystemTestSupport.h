#ifndef TESTS_SYSTEM_SYSTEMTESTSUPPORT_H_
#define TESTS_SYSTEM_SYSTEMTESTSUPPORT_H_

// Helpers shared by the data-system tests.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "VESKTools/HServerException.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"

namespace system_test {

// The code of the HServerException the call raises, 0 when it raises none.
inline int32_t CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

// Holds SQLite's exclusive lock on a file from another process (Python's
// sqlite3) until destroyed.
class ForeignLock {
public:
    explicit ForeignLock(const std::string& path) {
        namespace fs = std::filesystem;
        std::string ready = path + ".ready";
        std::string command =
            "python3 -c 'import sqlite3,sys\n"
            "c=sqlite3.connect(sys.argv[1],isolation_level=None)\n"
            "c.execute(\"BEGIN EXCLUSIVE\")\n"
            "open(sys.argv[2],\"w\").close()\n"
            "sys.stdin.read()' '" +
            path + "' '" + ready + "'";
        m_pipe = popen(command.c_str(), "w");
        // A loaded machine may take long to start python3: wait up to a minute.
        for (int i = 0; i < 6000 && !fs::exists(ready); ++i) usleep(10000);
        m_ready = fs::exists(ready);
        fs::remove(ready);
    }
    ~ForeignLock() {
        if (m_pipe != nullptr) pclose(m_pipe);
    }
    ForeignLock(const ForeignLock&) = delete;
    ForeignLock& operator=(const ForeignLock&) = delete;
    bool IsReady() const { return m_ready; }

private:
    FILE* m_pipe = nullptr;
    bool m_ready = false;
};

// A fresh installation root in a temporary directory with the standard base
// directories, reset before and after each test.
class InstallationTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/qorin_system_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root_ = name;
        HServerContext::Instance().Reset();
        ResetBaseDirectories();
        SetStandardBaseDirectories();
        RootDirectory() = (root_ + "/").c_str();
    }
    void TearDown() override {
        ResetBaseDirectories();
        HServerContext::Instance().Reset();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    std::string root_;
};

}  // namespace system_test

#endif  // TESTS_SYSTEM_SYSTEMTESTSUPPORT_H_
