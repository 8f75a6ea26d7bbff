// Ours and std::multimap given the same 1M keys, both structures alive at
// once: the fill, a find of every key, and an in-order walk. The work is
// bound by memory (random keys, hundreds of MB), which makes its speed
// depend on what else the machine does and on where it runs:
//   - a side timed whole, seconds after the other, meets other load; so
//     each of the three jobs is cut into kSlices slices that the two sides
//     take turns at (ours does slice i, then the peer; the peer goes first
//     in odd slices; each side keeps its place, the walkers their cursors,
//     from one slice to its next), and a job's figure is the ratio of the
//     sums of the two sides' slices;
//   - the CPUs of a virtual machine are not alike: on some of them the
//     peer's fill took twice as long as on others while ours took a third
//     longer, and our walk took 1.7 times as long while the peer's did
//     not change; a process stays on one CPU, so a whole run read the figure
//     of the CPU it happened to get. The slices go round the CPUs the
//     process may use, two slices on each (one with each side first), so
//     that every run mixes the same CPUs;
//   - a slice is timed in the thread's processor time: held to one CPU, it
//     waits whenever another process has that CPU, and its wall time would
//     count the wait.
//
// Heap pages are kept from one run to the next. The object pool keeps the
// chunks it has taken, while glibc's heap gives its top back to the system
// once a few MiB lie free there (the bound HPool sets): after a run is
// freed, the next run's objects would come from pages the pool holds
// already, std::multimap's nodes from pages the system hands out anew, each
// a fault on first touch, whose cost swings with the machine's load. With
// the heap's top kept too, and after one untimed run, both sides fill
// memory that the process holds already.
#ifndef BENCH_MAPSLICES_H_
#define BENCH_MAPSLICES_H_

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <climits>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "bench/CpuRounds.h"
#include "bench/PairedRounds.h"

namespace bench_map_slices {

// Slices per job: two on each CPU of an eight-CPU machine.
constexpr int kSlices = 16;

using bench_cpu_rounds::ThreadSeconds;

// Runs kSlices rounds of ours() and peer() (each does its side's next
// slice and answers its seconds), the peer first in odd rounds, two rounds
// on each CPU in turn (bench/CpuRounds.h).
template <class Ours, class Peer>
bench_pairs::Pairs Alternate(Ours&& ours, Peer&& peer) {
    return bench_cpu_rounds::Alternate(kSlices, ours, peer, [] {});
}

// The kSlices slices of `count` entries, handed out one after the other.
class Slices {
public:
    explicit Slices(size_t count) : m_count(count) {}
    // The next slice as [first, end); empty once all were handed out.
    std::pair<size_t, size_t> Next() {
        if (m_done >= kSlices) return {m_count, m_count};
        const size_t first = m_count * static_cast<size_t>(m_done) / kSlices;
        ++m_done;
        return {first, m_count * static_cast<size_t>(m_done) / kSlices};
    }
    bool IsFirst() const { return m_done == 0; }

private:
    size_t m_count;
    int m_done = 0;
};

// Keeps the heap's free top mapped for the rest of the process.
inline void KeepFreedHeap() { mallopt(M_TRIM_THRESHOLD, INT_MAX); }

// The slices' timings of the runs so far, and the members' alone.
struct Times {
    bench_pairs::Pairs insert, find, walk;
    double members = 0;
};

inline void Append(bench_pairs::Pairs* to, const bench_pairs::Pairs& from) {
    for (size_t i = 0; i < from.ours.size() && i < from.peer.size(); ++i) {
        to->Add(from.ours[i], from.peer[i]);
    }
}

// Times the fill, the finds and the walk of `run` in turns, slice by slice,
// adding the timings to *times. A run has OursInsert, PeerInsert, OursFind,
// PeerFind, OursWalk, PeerWalk (each does its side's next slice and answers
// the seconds it took) and SidesAgree; false when the sides disagree.
template <class Run>
bool TimeRun(Run& run, Times* times) {
    Append(&times->insert,
           Alternate([&] { return run.OursInsert(); }, [&] { return run.PeerInsert(); }));
    Append(&times->find, Alternate([&] { return run.OursFind(); }, [&] { return run.PeerFind(); }));
    Append(&times->walk, Alternate([&] { return run.OursWalk(); }, [&] { return run.PeerWalk(); }));
    return run.SidesAgree();
}

inline double Sum(const std::vector<double>& values) {
    double sum = 0;
    for (double value : values) sum += value;
    return sum;
}

// The counters: for each job our and the peer's seconds a run and the
// ratio of the sums; the members' making and attaching alone (timed by
// itself after each run) and the fill's ratio without it.
inline void Report(benchmark::State& state, const Times& times) {
    const double runs = static_cast<double>(state.iterations());
    const bench_pairs::Pairs* jobs[3] = {&times.insert, &times.find, &times.walk};
    const char* names[3] = {"insert", "find", "walk"};
    for (int i = 0; i < 3; ++i) {
        state.counters[std::string(names[i]) + "_ours_s"] = jobs[i]->OursTotal() / runs;
        state.counters[std::string(names[i]) + "_multimap_s"] = Sum(jobs[i]->peer) / runs;
        state.counters[std::string(names[i]) + "_ratio"] = jobs[i]->TotalRatio();
    }
    state.counters["insert_members_s"] = times.members / runs;
    state.counters["insert_tree_only_ratio"] =
        (times.insert.OursTotal() - times.members) / Sum(times.insert.peer);
}

}  // namespace bench_map_slices

#endif  // BENCH_MAPSLICES_H_
