// Ours and its peer timed in paired rounds that go round the CPUs.
// Paired rounds (PairedRounds.h) give both sides the same load; but the
// CPUs of a virtual machine are not alike: for seconds at a time one of
// them runs at half the speed of the others, and two sides that lean on
// memory differently (a tree of nodes, SQLite's pages) do not slow alike
// there (a banner look-up's ratio read 0.48 on such a CPU, 0.65 on the
// others). A process that stays on whichever CPU it started on reads the
// figure of that CPU, and the next run, on another, reads another. Here a
// repetition's rounds are cut into one block for each CPU the process may
// use, each block held to its CPU, so that every repetition mixes the same
// CPUs in the same shares; after each move an untimed round warms the new
// CPU's caches for both sides. A round is timed in the thread's processor
// time: held to one CPU, the thread waits whenever another process has
// that CPU, and wall time would count the wait (and any read from a disk
// that a loaded machine makes slow).
#ifndef BENCH_CPUROUNDS_H_
#define BENCH_CPUROUNDS_H_

#include <sched.h>

#include <ctime>
#include <vector>

#include "bench/PairedRounds.h"

namespace bench_cpu_rounds {

// The thread's processor time in seconds.
inline double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Times work() in the thread's processor time.
template <class Work>
double Timed(Work&& work) {
    const double start = ThreadSeconds();
    work();
    return ThreadSeconds() - start;
}

// The CPUs the thread may run on when this is made; RunOn holds the thread
// to one of them; the destructor gives the thread back its mask. Without a
// mask to read (or to set), the thread stays where it is.
class Cpus {
public:
    Cpus() {
        CPU_ZERO(&m_mask);
        if (sched_getaffinity(0, sizeof m_mask, &m_mask) != 0) return;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &m_mask)) m_cpus.push_back(cpu);
        }
    }
    ~Cpus() {
        if (!m_cpus.empty()) sched_setaffinity(0, sizeof m_mask, &m_mask);
    }
    Cpus(const Cpus&) = delete;
    Cpus& operator=(const Cpus&) = delete;

    int Count() const { return m_cpus.empty() ? 1 : static_cast<int>(m_cpus.size()); }
    void RunOn(int index) {
        if (m_cpus.empty()) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(m_cpus[static_cast<size_t>(index) % m_cpus.size()], &one);
        sched_setaffinity(0, sizeof one, &one);
    }

private:
    cpu_set_t m_mask;
    std::vector<int> m_cpus;
};

// As many rounds as `perCpu` on each CPU the process may use.
inline int RoundsOnEachCpu(int perCpu) { return Cpus().Count() * perCpu; }

// `rounds` rounds cut into blocks of nearly equal size, one block on each
// CPU the process may use, in turn. Enter(i) holds the thread to the CPU
// of round i's block and answers whether the thread moved there just now
// (the caller warms up the new CPU's caches, untimed). The thread gets
// back its CPUs when the object goes.
class Blocks {
public:
    explicit Blocks(int rounds) : m_rounds(rounds > 0 ? rounds : 1) {}

    bool Enter(int round) {
        const int block =
            static_cast<int>(static_cast<long long>(round) * m_cpus.Count() / m_rounds);
        if (block == m_block) return false;
        m_block = block;
        m_cpus.RunOn(block);
        return true;
    }

private:
    Cpus m_cpus;
    int m_rounds;
    int m_block = -1;
};

// Runs `rounds` rounds of ours() and peer() (each does its side's next
// piece of work and answers the seconds it timed), the peer first in odd
// rounds, the rounds in Blocks; warm() runs untimed whenever the thread
// has moved to its next CPU.
template <class Ours, class Peer, class Warm>
bench_pairs::Pairs Alternate(int rounds, Ours&& ours, Peer&& peer, Warm&& warm) {
    Blocks blocks(rounds);
    bench_pairs::Pairs pairs;
    for (int i = 0; i < rounds; ++i) {
        if (blocks.Enter(i)) warm();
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

}  // namespace bench_cpu_rounds

#endif  // BENCH_CPUROUNDS_H_
