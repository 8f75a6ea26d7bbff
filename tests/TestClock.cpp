// Every test starts on the real clock.
//
// HSetCurrentTime keeps the moment of the first setting as its base until
// the clock is set back to 0, so a test that sets the time after an earlier
// test (or a request's "TimeStamp") left it shifted would see that time plus
// everything elapsed since then: on a slow machine, seconds off.  Each test
// binary links this listener, which returns the clock to the real time
// before every test.

#include <gtest/gtest.h>

#include "VESKTools/HDate.h"

namespace {

class RealClockAtEachTest : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { HSetCurrentTime(0); }
};

const bool kInstalled = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new RealClockAtEachTest);
    return true;
}();

}  // namespace
