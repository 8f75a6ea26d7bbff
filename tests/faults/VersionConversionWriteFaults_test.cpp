// Write faults in the version conversion of the database application: two
// databases of the oldest format and the data root converted in one walk,
// each committed as it is done, so that a failed walk leaves the rest for
// the next one.

#include <gtest/gtest.h>

#include "db/ConverterTestSupport.h"
#include "db/HDBJuvet80ToTamvik90.h"
#include "faults/WriteFaultLoop.h"

namespace db_test {
namespace {

class VersionConversionWriteFaults : public ConverterFixture {};

TEST_F(VersionConversionWriteFaults, OldDatabasesConvertedInOneWalk) {
    constexpr int32_t kStart = 1000;
    DBRoot()->SetInt("ConnectTamvik", 1);
    DBRoot()->SetString("Version", "8.0");
    BuildOldDatabase("First", "8.0");
    BuildOldDatabase("Second", "8.0");
    CommitRun();
    write_faults::Operation operation;
    operation.name = "version conversion";
    operation.root = root_;
    operation.resumable = true;
    operation.run = [&] {
        Restart();
        SignIn(0);
        SetDBConverterClock([] { return kStart; });
        const uint32_t left = HDBJuvet80ToTamvik90::Instance()->Convert(0, kStart, 3600);
        CommitRun();
        return left == 0;
    };
    write_faults::ExpectNoWriteFaults(operation);
}

}  // namespace
}  // namespace db_test
