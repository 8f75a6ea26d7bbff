// Write faults in the cabinet: a file added with its content, committed.

#include <gtest/gtest.h>

#include "QorinObject/Cabinet/CabinetRunSupport.h"
#include "faults/WriteFaultLoop.h"

namespace {

class CabinetWriteFaults : public cabinet_run::CabinetRunTest {};

TEST_F(CabinetWriteFaults, FileAddedWithItsContent) {
    const uint32_t folder = NewFolder("Plans");
    ASSERT_NE(folder, 0u);
    // The loop's runs start from a data system that has opened nothing.
    CommitRun();
    write_faults::ExpectNoWriteFaults("cabinet file add", Root(), [&] {
        StartRun(kNow);
        AddFile(folder, "Budget", std::string(20000, 'b'));
        CommitRun();
        return true;
    });
}

}  // namespace
