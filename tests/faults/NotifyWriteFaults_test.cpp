// Write faults in the alert files: an alert file queued for a user and
// written at commit over the one it replaces. A file that could not be
// written is reported by a line of the system log.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "QorinObject/Notify/HAlertManager.h"
#include "QorinObject/Notify/NotifyTestSupport.h"
#include "VESKTools/HDate.h"
#include "faults/WriteFaultLoop.h"
#include "server/HLogger.h"
#include "system/HDataSystemServices.h"

namespace {

namespace fs = std::filesystem;

class NotifyWriteFaults : public notify_test::NotifyTest {
protected:
    void TearDown() override {
        HLogger::Reset();
        notify_test::NotifyTest::TearDown();
    }
};

// Whether the system log holds a line about an alert file left unwritten.
bool AlertFileLogged() {
    const HStringList& lines = HLogger::Instance()->GetPendingLines();
    for (HPosition p = lines.GetHeadPosition(); p != nullptr;) {
        if (std::string(lines.GetNext(p).GetText()).find("AlertFile") != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST_F(NotifyWriteFaults, AlertFileQueuedAndCommitted) {
    fs::create_directories(NotifyPath(7));
    notify_test::WriteAll(NotifyPath(7, "ra-Library-5-12.msg"), "older\n");
    fs::create_directories(root_ + "/vesk5/data/log");
    notify_test::WriteAll(root_ + "/vesk5/data/log/logger.ini",
                          "[Global]\nStoreLimit=00\n[Notify]\nAlertFile=1\n");
    write_faults::ExpectNoWriteFaults("alert file queued", root_, [&] {
        RegisterSystemLogWriter();
        HLogger::Instance();
        HUniversalFileItem item;
        item.AddPart("vesk5");
        item.AddPart("data");
        item.AddPart("notify");
        item.AddUser(7);
        item.SetName("ra-Library-5-12.msg");
        const std::string content(3000, 'a');
        item.SetContent(content.data(), static_cast<int32_t>(content.size()));
        QueueAlertFile(item);
        CommitAlertFiles();
        return !AlertFileLogged();
    });
}

}  // namespace
