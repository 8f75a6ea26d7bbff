// Two-size growth checks: work whose time must grow in proportion to its
// input (a parser of outside input, a container filled one element at a
// time) runs at a size and at a larger one, and the ratio of the times is
// held against a generous bound. Ten times the input must take less than
// thirty times as long: quadratic work gives about a hundred, while a loaded
// machine or a sanitizer's slow allocator stays well below thirty.

#ifndef QORIN_TESTS_TESTGROWTH_H_
#define QORIN_TESTS_TESTGROWTH_H_

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>

namespace test_growth {

// The bound for ten times the input.
constexpr double kTenfoldBound = 30.0;

struct Timing {
    int64_t small = 0;
    int64_t large = 0;
    double smallSeconds = 0;  // one run at the small size
    double largeSeconds = 0;  // one run at the large size

    double Ratio() const { return smallSeconds > 0 ? largeSeconds / smallSeconds : 1e9; }
    std::string Describe() const {
        std::ostringstream out;
        out << "size " << small << ": " << smallSeconds * 1000 << " ms, size " << large << ": "
            << largeSeconds * 1000 << " ms, ratio " << Ratio();
        return out.str();
    }
};

// Times work(n) and work(10 n): up to three trials, each taking the
// fastest time so far of either size, until the ratio is within the bound
// (a passing check usually needs one trial; a failing one pays for three).
// A trial at the small size runs it ten times and takes the mean, so that
// both sizes are timed over the same amount of linear work and a short
// run's clock noise does not decide the ratio.
template <class Work>
Timing MeasureTenfold(Work work, int64_t n) {
    using Clock = std::chrono::steady_clock;
    auto trial = [&](int64_t size, int times) {
        const auto start = Clock::now();
        for (int i = 0; i < times; ++i) work(size);
        return std::chrono::duration<double>(Clock::now() - start).count() / times;
    };
    Timing t;
    t.small = n;
    t.large = 10 * n;
    for (int round = 0; round < 3; ++round) {
        const double s = trial(t.small, 10);
        const double l = trial(t.large, 1);
        if (round == 0 || s < t.smallSeconds) t.smallSeconds = s;
        if (round == 0 || l < t.largeSeconds) t.largeSeconds = l;
        if (t.Ratio() < kTenfoldBound) break;
    }
    return t;
}

}  // namespace test_growth

#endif  // QORIN_TESTS_TESTGROWTH_H_
