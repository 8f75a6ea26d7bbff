// Ours and its peer timed in pairs. A benchmark whose work takes a few
// milliseconds meets, on a shared machine, bursts of other work as long as
// itself: a single timing of each side, minutes apart, swings several-fold.
// Timed in rounds instead, each round timing both sides one right after
// the other (taking turns at going first), both see the same load, and the
// median of the rounds' ratios leaves out the rounds a burst fell into.
#ifndef BENCH_PAIREDROUNDS_H_
#define BENCH_PAIREDROUNDS_H_

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench_pairs {

// The process's processor time in seconds, all its threads: neither the
// waits for the disk nor those for a processor are in it.
inline double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The wall and processor seconds of one side's timed work.
struct Took {
    double seconds = 0;
    double cpu = 0;
};

// Started when made; Stop() answers the wall and processor seconds since.
class Timer {
public:
    Took Stop() const {
        const auto wall = std::chrono::steady_clock::now() - m_start;
        return {std::chrono::duration<double>(wall).count(), CpuSeconds() - m_cpu};
    }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    double m_cpu = CpuSeconds();
};

// The median of the values (the mean of the middle two of an even count),
// 0 for none.
inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The timings of the rounds, ours and the peer's of each round side by side.
struct Pairs {
    std::vector<double> ours;
    std::vector<double> peer;

    void Add(double oursSeconds, double peerSeconds) {
        ours.push_back(oursSeconds);
        peer.push_back(peerSeconds);
    }
    // The rounds of `more` after these.
    void Append(const Pairs& more) {
        ours.insert(ours.end(), more.ours.begin(), more.ours.end());
        peer.insert(peer.end(), more.peer.begin(), more.peer.end());
    }
    // The median of the rounds' ratios ours / peer.
    double Ratio() const {
        std::vector<double> ratios;
        for (size_t i = 0; i < ours.size() && i < peer.size(); ++i) {
            if (peer[i] > 0) ratios.push_back(ours[i] / peer[i]);
        }
        return Median(ratios);
    }
    double Ours() const { return Median(ours); }
    double Peer() const { return Median(peer); }
    // The ratio of the sums, ours over the peer's: the figure of one long
    // job cut into slices that the two sides take turns at, where a
    // slice's own ratio means little (each slice works on a different part
    // of the data) but the sums saw the same load.
    double TotalRatio() const {
        double oursSum = 0, peerSum = 0;
        for (double seconds : ours) oursSum += seconds;
        for (double seconds : peer) peerSum += seconds;
        return peerSum > 0 ? oursSum / peerSum : 0;
    }
    // The sum of our timings, for a benchmark's own reported time.
    double OursTotal() const {
        double sum = 0;
        for (double seconds : ours) sum += seconds;
        return sum;
    }
};

// Runs `rounds` rounds, each calling ours() and peer() (each returns the
// seconds it timed), the peer first in every other round. For a long job
// in slices, the callables keep their own place and do the next slice at
// each call.
template <class Ours, class Peer>
Pairs Alternate(int rounds, Ours&& ours, Peer&& peer) {
    Pairs pairs;
    for (int i = 0; i < rounds; ++i) {
        double oursSeconds = 0, peerSeconds = 0;
        if (i % 2 == 0) {
            oursSeconds = ours();
            peerSeconds = peer();
        } else {
            peerSeconds = peer();
            oursSeconds = ours();
        }
        pairs.Add(oursSeconds, peerSeconds);
    }
    return pairs;
}

// Keeps the process on the processor it runs on while the object lives
// (CurrentProcessor() names it to child processes, see ChildWork::Run).
// The processors of a shared machine, and those of a virtual one that its
// host shares out, run at speeds that differ from one processor to the next
// for seconds at a time, more than the processor time of short work swings
// otherwise: two sides timed in turns compare only when they run on the
// same processor. A round keeps its processor; the next may find another.
class OneProcessor {
public:
    OneProcessor() {
        m_kept = sched_getaffinity(0, sizeof m_before, &m_before) == 0;
        const int processor = CurrentProcessor();
        if (!m_kept || processor < 0) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(processor, &one);
        m_kept = sched_setaffinity(0, sizeof one, &one) == 0;
    }
    OneProcessor(const OneProcessor&) = delete;
    OneProcessor& operator=(const OneProcessor&) = delete;
    ~OneProcessor() {
        if (m_kept) sched_setaffinity(0, sizeof m_before, &m_before);
    }

    // The processor the calling thread runs on, -1 when unknown.
    static int CurrentProcessor() { return sched_getcpu(); }

private:
    cpu_set_t m_before{};
    bool m_kept = false;
};

}  // namespace bench_pairs

#endif  // BENCH_PAIREDROUNDS_H_
