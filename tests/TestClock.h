// Starting a test's run at an exact time stamp.

#ifndef QORIN_TESTS_TESTCLOCK_H_
#define QORIN_TESTS_TESTCLOCK_H_

#include <cstdint>

#include "VESKTools/HDate.h"

namespace test_clock {

// Sets the clock to `time` and makes the run's system with `make`, which
// answers the request time the new system read. The set clock runs on from
// `time`, so when the real second turns in between (a loaded machine), the
// system is made again, at most five times, until the run starts at `time`
// itself.
template <class MakeSystem>
void StartRunAt(int32_t time, MakeSystem make) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        HSetCurrentTime(0);
        HSetCurrentTime(time);
        if (make() == time) return;
    }
}

}  // namespace test_clock

#endif  // QORIN_TESTS_TESTCLOCK_H_
