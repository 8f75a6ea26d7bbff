// The tool's removal of a user's personal data empties and removes the
// user's hidden cabinet folder "Personal"/<user ID>, checked after the run's
// commit by Python over cabinet.odbx and over the content directory.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Cabinet/HCabinetFiles.h"
#include "QorinObject/Cabinet/HHiddenFolders.h"
#include "VESKTools/HString.h"
#include "odb/HCollection.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "system/HUsers.h"
#include "TestComponents.h"
#include "tool/HCommandServer.h"
#include "tool/HCommandSystem.h"

namespace {

namespace fs = std::filesystem;

class UserRemovalCabinetTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("REQUEST_METHOD");
        HServerContext::Instance().Reset();
        ResetGeneralObjects();
        char dir[] = "/tmp/qorin_userremoval_XXXXXX";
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
        HSQLiteDatabase cabinet;
        ASSERT_EQ(1, cabinet.Create((root_ + "vesk5/data/cabinet.odbx").c_str(), 3));
        ASSERT_EQ(1, cabinet.SetRootChild(cabinet.CreateObject("Object"), "Cabinet"));
        ASSERT_EQ(1, cabinet.Commit(0));
        cabinet.Close();
    }
    void TearDown() override {
        server_.reset();
        ResetGeneralObjects();
        HServerContext::Instance().Reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // A new run of the tool with the cabinet open for writing (as an
    // administrator's request would have it).
    HCommandSystem& NewRun() {
        server_.reset();
        ResetGeneralObjects();
        server_ = std::make_unique<HCommandServer>();
        HCommandSystem& system = server_->GetSystem();
        system.SetDatabaseKind("Cabinet", HQorinDataSystem::kKindReadWrite);
        return system;
    }

    // Ends the run: its databases close (and their locks go).
    void EndRun() {
        server_->GetSystem().Close();
        server_.reset();
        ResetGeneralObjects();
    }

    // Blobs of cabinet.odbx holding a folder "Name" equal to the text.
    int CommittedFoldersNamed(const std::string& name) {
        const std::string script =
            "import sqlite3,struct,sys\n"
            "def counted(t): b=t.encode(); return struct.pack('<i',len(b))+b\n"
            "needle=counted('Name')+struct.pack('<i',3)+counted(sys.argv[2])\n"
            "d=sqlite3.connect(sys.argv[1])\n"
            "print(sum(1 for (b,) in d.execute('SELECT object_data FROM vesk_main')"
            " if needle in b and b'SharedFolder' in b))\n";
        const std::string out = test_components::CommandOutput(
            "python3 -c \"" + script + "\" '" + root_ + "vesk5/data/cabinet.odbx' '" + name +
            "' 2>&1");
        return std::atoi(out.c_str());
    }

    std::string root_;
    uint32_t users_[2] = {};
    std::unique_ptr<HCommandServer> server_;
};

TEST_F(UserRemovalCabinetTest, RemovesTheUsersHiddenFolderAndFiles) {
    std::vector<std::string> gone;
    std::string kept;
    {
        HCommandSystem& system = NewRun();
        ASSERT_TRUE(system.LoginByPassword(users_[0], HString()));
        for (int owner = 0; owner < 2; ++owner) {
            const uint32_t folder =
                GetOrCreateHiddenFolder("Personal", users_[owner])->GetOID();
            for (int i = 0; i < (owner == 0 ? 2 : 1); ++i) {
                HTarget* file =
                    CreateCabinetFileRecord("same", "", "", 0, "", "a.txt", 3, folder, true);
                const std::string path =
                    root_ + "vesk5/file/Cabinet/" + std::to_string(file->GetOID());
                fs::create_directories(root_ + "vesk5/file/Cabinet");
                std::ofstream(path) << "abc";
                (owner == 0 ? gone.push_back(path) : (void)(kept = path));
            }
        }
        system.Commit();
        EndRun();
    }
    ASSERT_EQ(CommittedFoldersNamed(std::to_string(users_[0])), 1);
    {
        HCommandSystem& system = NewRun();
        system.RemoveUserData(users_[0]);
        system.Commit();
        EndRun();
    }
    EXPECT_EQ(CommittedFoldersNamed(std::to_string(users_[0])), 0);
    EXPECT_EQ(CommittedFoldersNamed(std::to_string(users_[1])), 1);
    for (const std::string& path : gone) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(kept));
    {
        NewRun();
        EXPECT_EQ(FindHiddenFolder("Personal", users_[0]), nullptr);
        ASSERT_NE(FindHiddenFolder("Personal", users_[1]), nullptr);
    }
}

}  // namespace
