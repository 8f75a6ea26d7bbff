// The tool's removal of a user takes the user's time-card and whereabouts
// marker directories with the run's commit (read back with Python's
// os.listdir); another user's stay, and a run that ends without its commit
// leaves every marker file as it was, also for the process's next run.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "QorinObject/PersonalTools/HPersonalTools.h"
#include "TestComponents.h"
#include "tests/tool/UserRemovalTestSupport.h"

namespace {

namespace fs = std::filesystem;

class UserRemovalMarkerFilesTest : public UserRemovalTest {
protected:
    void SetUp() override {
        MakeRoot("/tmp/qorin_markerremoval_XXXXXX");
        if (HasFatalFailure()) return;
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
    void ResetModuleObjects() override { ResetPersonalToolsObjects(); }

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
};

TEST_F(UserRemovalMarkerFilesTest, DirectoriesGoOnlyWithTheCommit) {
    REQUIRE_COMPONENT(test_components::PythonHas(""), "python3");
    const std::string before =
        "202605010900.01\n20260501090000.01\n202605010900.01\n20260501090000.01\n";
    {
        HCommandSystem& system = StartRun();
        system.RemoveUserData(users_[0]);
        EndRun();  // failed: never committed
    }
    {
        HCommandSystem& system = StartRun();
        system.Commit();
        EndRun();
    }
    EXPECT_EQ(Listings(), before);
    {
        HCommandSystem& system = StartRun();
        system.RemoveUserData(users_[0]);
        system.Commit();
        EndRun();
    }
    EXPECT_EQ(Listings(), "-\n-\n202605010900.01\n20260501090000.01\n");
}

}  // namespace
