// Write faults in the tool's own files: the maintenance file set and
// removed by a command (a window saved aside and put back), the system
// log's daily file, and the repair of one user's personal database run as
// the program runs it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "TestClock.h"
#include "TestComponents.h"
#include "VESKTools/HDate.h"
#include "e2e/RepairInstallation.h"
#include "faults/WriteFaultLoop.h"
#include "server/HLogger.h"
#include "server/HServerContext.h"
#include "tests/tool/ToolTestSupport.h"
#include "tool/HCommandServer.h"
#include "tool/HMaintenanceFile.h"

namespace {

// A window not in force at the fixture server's noon.
const char kWindow[] = "Maintenance : File\nsh=13sm=00eh=14em=00\nBack at two\n";

class ToolWriteFaults : public ToolFixture {
protected:
    std::string Owner() const { return "systemtask:" + logs_ + "/repair.log"; }
    void Check(const char* name, std::function<bool()> run) {
        write_faults::ExpectNoWriteFaults(name, root_, std::move(run));
    }
};

TEST_F(ToolWriteFaults, MaintenanceFileSetByACommand) {
    WriteFile(MaintPath(), kWindow);
    Check("maintenance file set", [&] {
        return SetMaintenanceFile(0, 0, 0, 0, "", Owner().c_str(), 0, false);
    });
}

TEST_F(ToolWriteFaults, MaintenanceFileRemovedByItsCommand) {
    WriteFile(MaintPath(), kWindow);
    ASSERT_TRUE(SetMaintenanceFile(0, 0, 0, 0, "", Owner().c_str(), 0, false));
    Check("maintenance file removed", [&] { return RemoveMaintenance(true, 0); });
}

TEST_F(ToolWriteFaults, SystemLogLinesFlushed) {
    // 2026-03-31 10:20:30 in Tokyo.
    constexpr int32_t kRunTime = 1774920030;
    ASSERT_EQ(0, std::system(("mkdir -p '" + data_ + "/log'").c_str()));
    WriteFile(data_ + "/log/logger.ini",
              "[Global]\nStoreLimit=00\n[System]\nUserDelete=1\nUserAdd=1\n");
    Check("system log flush", [&] {
        // The run's time stamp is in every line. A logger that could not
        // open is kept, so the run reports that.
        HLogger* logger = nullptr;
        test_clock::StartRunAt(kRunTime, [&] {
            HLogger::Reset();
            logger = HLogger::Instance();
            const bool inTime = logger->GetRunTime().time.second == 30;
            return !logger->IsOpen() || inTime ? kRunTime : 0;
        });
        if (!logger->WriteEntry(2, "System", nullptr, "UserDelete", "%s", "user 12")) return false;
        if (!logger->WriteEntry(2, "System", nullptr, "UserAdd", "%s", "user 13")) return false;
        return logger->Flush();
    });
    HLogger::Reset();
    HSetCurrentTime(0);
}

std::streamoff FileSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<std::streamoff>(in.tellg()) : 0;
}

// A file's bytes from offset on.
std::string ReadFrom(const std::string& path, std::streamoff offset) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The repair program's run over an installation of one user whose last
// database-application entry lost its "DID": the report is the log.
class RepairWriteFaults : public ::testing::Test {};

TEST_F(RepairWriteFaults, RepairOfOneUser) {
    if (!test_components::HavePython("sqlite3")) GTEST_SKIP() << "python3 with sqlite3 is missing";
    repair_e2e::Installation installation("--case tail --entries 60");
    const std::string root = installation.Root();
    const std::string log = root + "/RepairDBNotification.log";
    write_faults::Operation operation;
    operation.name = "repair of one user";
    operation.root = root;
    // A run whose end could not remove the maintenance file says so and
    // leaves it to be taken over by the next command (its log is no longer
    // locked); the file's own writes are the maintenance operations above.
    operation.ignored = {"vesk5/data/maint", "vesk5/data/maint.bak"};
    operation.run = [&] {
        if (::chdir(root.c_str()) != 0) return false;
        const std::streamoff start = FileSize(log);
        // What the program tells the operator on standard output.
        const std::string output = root + "/output-" + std::to_string(::getpid());
        std::fflush(stdout);
        const int capture = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (capture < 0 || ::dup2(capture, STDOUT_FILENO) < 0) return false;
        std::string program = root + "/RepairDBNotification";
        char* argv[] = {program.data(), nullptr};
        ProgramDirectory() = root.c_str();
        HCommandServer server;
        server.Run(1, argv);
        std::fflush(stdout);
        const std::string lines = ReadFrom(log, start);
        const std::string told = ReadFrom(output, 0);
        return lines.find("Completed restoration of the database notification") !=
                   std::string::npos &&
               lines.find("Failed") == std::string::npos &&
               lines.find("occurred") == std::string::npos &&
               told.find("Error : ") == std::string::npos;
    };
    write_faults::ExpectNoWriteFaults(operation);
}

}  // namespace
