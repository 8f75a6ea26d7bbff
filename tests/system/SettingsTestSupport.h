#ifndef TESTS_SYSTEM_SETTINGSTESTSUPPORT_H_
#define TESTS_SYSTEM_SETTINGSTESTSUPPORT_H_

// A data system over a main database that holds the root objects "Tamvik"
// and "Config" (opened read-write), a fixed request time, and the system-log
// entries of the run captured as "category/event/text".

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "TestClock.h"
#include "VESKTools/HSystemLog.h"
#include "server/HMessageCatalog.h"
#include "server/LoginTestSupport.h"
#include "system/HDataSystemServices.h"
#include "system/HQorinDataSystem.h"
#include "system/HUsers.h"

namespace settings_test {

// 2026-12-13 09:00:00 in Tokyo.
constexpr int32_t kRunTime = 1797120000;

inline std::vector<std::string>& LogEntries() {
    static std::vector<std::string> entries;
    return entries;
}

inline int32_t CaptureLogEntry(int32_t, const char* category, const char*, const char* event,
                               const char* format, va_list args) {
    char text[4096];
    std::vsnprintf(text, sizeof(text), format, args);
    LogEntries().push_back(std::string(category) + "/" + event + "/" + text);
    return 1;
}

class SettingsFixture : public logintest::LoginFixture {
protected:
    void SetUp() override {
        LoginFixture::SetUp();
        HDataSystemContext::Instance().Reset();
        LogEntries().clear();
        previousWriter_ = HSetSystemLogWriter(&CaptureLogEntry);
        DestroyMessageCatalog();
    }
    void TearDown() override {
        system_.reset();
        HSetSystemLogWriter(previousWriter_);
        DestroyMessageCatalog();
        HDataSystemContext::Instance().Reset();
        LoginFixture::TearDown();
    }

    // The main database with "Tamvik" and "Config" (each unless left out),
    // then a data system whose request time is `time`.
    void MakeSystem(bool withTamvik = true, bool withConfig = true, int32_t time = kRunTime) {
        auto extra = extraObjects;
        extraObjects = [=, this](HSQLiteDatabase& db) {
            if (withTamvik) {
                ASSERT_EQ(1, db.SetRootChild(db.CreateObject("Object"), "Tamvik"));
            }
            if (withConfig) {
                ASSERT_EQ(1, db.SetRootChild(db.CreateObject("Object"), "Config"));
            }
            if (extra) extra(db);
        };
        MakeMainDatabase("Users", "User", "Group", "Groups");
        NewRun(time);
    }

    void NewRun(int32_t time = kRunTime) {
        test_clock::StartRunAt(time, [this] {
            system_.reset();
            ResetGeneralObjects();
            system_ = std::make_unique<HQorinDataSystem>();
            return system_->GetRequestTime();
        });
        ASSERT_EQ(1, system_->SetDatabaseKind("Tamvik", 2));
    }

    // A catalogue file below a fresh resource directory.
    void Catalogue(const std::string& relativePath, const std::string& text) {
        const std::string dir = root_ + "res/";
        std::system(("mkdir -p \"$(dirname '" + dir + relativePath + "')\"").c_str());
        std::ofstream(dir + relativePath, std::ios::binary) << text;
        DestroyMessageCatalog();
        ASSERT_TRUE(SetMessageCatalogDirs(dir.c_str(), nullptr));
    }

    HObject* Root(const char* name) { return system_->GetObject(name); }

    std::unique_ptr<HQorinDataSystem> system_;
    HSystemLogWriter previousWriter_ = nullptr;
};

}  // namespace settings_test

#endif  // TESTS_SYSTEM_SETTINGSTESTSUPPORT_H_
