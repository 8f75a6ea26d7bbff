// The tool's removal of a user takes the user's time-card and whereabouts
// marker directories with the run's commit (read back with Python's
// os.listdir); another user's stay, and a run that ends without its commit
// leaves every marker file as it was, also for the process's next run.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "QorinObject/PersonalTools/HPersonalTools.h"
#include "TestComponents.h"
#include "VESKTools/HString.h"
#include "odb/HCollection.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "system/HUsers.h"
#include "tool/HCommandServer.h"
#include "tool/HCommandSystem.h"

namespace {

namespace fs = std::filesystem;

class UserRemovalMarkerFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("REQUEST_METHOD");
        HServerContext::Instance().Reset();
        ResetGeneralObjects();
        char dir[] = "/tmp/qorin_markerremoval_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = std::string(dir) + "/";
        fs::create_directories(root_ + "vesk5/data/personal");
        fs::create_directories(root_ + "vesk5/file");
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
        RegisterPersonalToolsServices();
        for (uint32_t user : users_) {
            for (const auto& [kind, name] : {std::pair<const char*, const char*>{
                                                 "TimeCard", "202605010900.01"},
                                             {"Where", "20260501090000.01"}}) {
                fs::create_directories(Dir(kind, user));
                std::ofstream(Dir(kind, user) + "/" + name).close();
            }
        }
    }
    void TearDown() override {
        server_.reset();
        ResetPersonalToolsObjects();
        ResetGeneralObjects();
        HServerContext::Instance().Reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    HCommandSystem& NewRun() {
        server_.reset();
        ResetGeneralObjects();
        server_ = std::make_unique<HCommandServer>();
        return server_->GetSystem();
    }
    void EndRun() {
        server_->GetSystem().Close();
        server_.reset();
        ResetGeneralObjects();
    }
    std::string Dir(const char* kind, uint32_t user) const {
        return root_ + "vesk5/file/" + kind + "/" + std::to_string(user);
    }
    // Each directory's names by os.listdir, "-" for a missing directory.
    std::string Listings() {
        std::string command =
            "python3 -c 'import os,sys\n"
            "for d in sys.argv[1:]: print(\" \".join(sorted(os.listdir(d))) if os.path.isdir(d) "
            "else \"-\")'";
        for (uint32_t user : users_) {
            command += " '" + Dir("TimeCard", user) + "' '" + Dir("Where", user) + "'";
        }
        return test_components::CommandOutput(command);
    }

    std::string root_;
    uint32_t users_[2] = {};
    std::unique_ptr<HCommandServer> server_;
};

TEST_F(UserRemovalMarkerFilesTest, DirectoriesGoOnlyWithTheCommit) {
    REQUIRE_COMPONENT(test_components::PythonHas(""), "python3");
    const std::string before =
        "202605010900.01\n20260501090000.01\n202605010900.01\n20260501090000.01\n";
    {
        HCommandSystem& system = NewRun();
        system.RemoveUserData(users_[0]);
        EndRun();  // failed: never committed
    }
    {
        HCommandSystem& system = NewRun();
        system.Commit();
        EndRun();
    }
    EXPECT_EQ(Listings(), before);
    {
        HCommandSystem& system = NewRun();
        system.RemoveUserData(users_[0]);
        system.Commit();
        EndRun();
    }
    EXPECT_EQ(Listings(), "-\n-\n202605010900.01\n20260501090000.01\n");
}

}  // namespace
