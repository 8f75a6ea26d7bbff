// The tool's removal of a user's personal data empties and removes the
// user's hidden cabinet folder "Personal"/<user ID>, checked after the run's
// commit by Python over cabinet.odbx and over the content directory.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Cabinet/HCabinetFiles.h"
#include "QorinObject/Cabinet/HHiddenFolders.h"
#include "TestComponents.h"
#include "odb/HSQLiteDatabase.h"
#include "tests/tool/UserRemovalTestSupport.h"

namespace {

namespace fs = std::filesystem;

class UserRemovalCabinetTest : public UserRemovalTest {
protected:
    void SetUp() override {
        MakeRoot("/tmp/qorin_userremoval_XXXXXX");
        // A failed assertion in MakeRoot returns from MakeRoot only, so it has to be asked for
        // here before root_ is used.
        if (HasFatalFailure()) return;
        HSQLiteDatabase cabinet;
        ASSERT_EQ(1, cabinet.Create((root_ + "vesk5/data/cabinet.odbx").c_str(), 3));
        ASSERT_EQ(1, cabinet.SetRootChild(cabinet.CreateObject("Object"), "Cabinet"));
        ASSERT_EQ(1, cabinet.Commit(0));
        cabinet.Close();
    }

    // A new run of the tool with the cabinet open for writing (as an
    // administrator's request would have it).
    HCommandSystem& NewRun() {
        HCommandSystem& system = StartRun();
        system.SetDatabaseKind("Cabinet", HQorinDataSystem::kKindReadWrite);
        return system;
    }

    // Blobs of cabinet.odbx holding a folder "Name" equal to the text.
    int CommittedFoldersNamed(const std::string& name) {
        // The needle is a run of bytes: the length 4, "Name", the integer 3, the length of the
        // text, the text. As the length is part of it, a search for 1 does not match a folder
        // named 12. The shell gets the script in double quotes, so the script itself uses single
        // quotes only.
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
        // An error message from Python yields 0 here, so a count of 0 means something only beside
        // a count of 1 from the same script.
        return std::atoi(out.c_str());
    }
};

TEST_F(UserRemovalCabinetTest, RemovesTheUsersHiddenFolderAndFiles) {
    std::vector<std::string> gone;
    std::string kept;
    {
        HCommandSystem& system = NewRun();
        ASSERT_TRUE(system.LoginByPassword(users_[0], HString()));
        // User 0 gets two files and user 1 gets one, created alike except for the folder, so the
        // removal has to tell them apart by folder.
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
        // The run ends before Python reads the file, so its databases are closed and their locks
        // gone.
        EndRun();
    }
    // Shows that the folder was committed, so the 0 after the removal means that it went.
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
        // The tool's own lookup has to agree with Python, in a new run that starts from the
        // committed state. TearDown ends this run.
        NewRun();
        EXPECT_EQ(FindHiddenFolder("Personal", users_[0]), nullptr);
        ASSERT_NE(FindHiddenFolder("Personal", users_[1]), nullptr);
    }
}

}  // namespace
