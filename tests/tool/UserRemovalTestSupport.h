#ifndef TESTS_TOOL_USERREMOVALTESTSUPPORT_H_
#define TESTS_TOOL_USERREMOVALTESTSUPPORT_H_

// A temporary installation root for the tool's user removal: a main
// database with "Users" (two users, IDs in users_) and "Config", empty
// personal data and file directories, and runs of the tool started and
// ended one at a time.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "VESKTools/HString.h"
#include "odb/HCollection.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "system/HUsers.h"
#include "tool/HCommandServer.h"
#include "tool/HCommandSystem.h"

class UserRemovalTest : public ::testing::Test {
protected:
    // The root is a new directory made from the mkdtemp pattern.
    void MakeRoot(std::string pattern) {
        unsetenv("REQUEST_METHOD");
        HServerContext::Instance().Reset();
        ResetGeneralObjects();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern + "/";
        std::filesystem::create_directories(root_ + "vesk5/data/personal");
        std::filesystem::create_directories(root_ + "vesk5/file");
        ProgramDirectory().AssignChars(root_.c_str(), -1);
        RootDirectory().AssignChars(root_.c_str(), -1);
        HSQLiteDatabase db;
        ASSERT_EQ(1, db.Create((root_ + "vesk5/data/tamvik.odbx").c_str(), 3));
        HObject* users = db.CreateObject("Users");
        ASSERT_EQ(1, db.SetRootChild(users, "Users"));
        ASSERT_EQ(1, db.SetRootChild(db.CreateObject("Object"), "Config"));
        auto* list = static_cast<HCollection*>(users->QueryType(HTYPE_COLLECTION));
        for (uint32_t& id : users_) {
            HObject* user = db.CreateObject("User");
            ASSERT_EQ(1, list->Add(user));
            id = user->GetOID();
        }
        ASSERT_EQ(1, db.Commit(0));
        db.Close();
    }

    void TearDown() override {
        server_.reset();
        ResetModuleObjects();
        ResetGeneralObjects();
        HServerContext::Instance().Reset();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // Module objects a fixture set up, dropped after the last run.
    virtual void ResetModuleObjects() {}

    // A new run of the tool.
    HCommandSystem& StartRun() {
        server_.reset();
        ResetGeneralObjects();
        server_ = std::make_unique<HCommandServer>();
        return server_->GetSystem();
    }

    // Ends the run: its databases close (and their locks go).
    void EndRun() {
        server_->GetSystem().Close();
        server_.reset();
        ResetGeneralObjects();
    }

    std::string root_;
    uint32_t users_[2] = {};
    std::unique_ptr<HCommandServer> server_;
};

#endif  // TESTS_TOOL_USERREMOVALTESTSUPPORT_H_
