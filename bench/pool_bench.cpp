// Small-block pool against glibc malloc/free on the same pattern of
// 16-512-byte blocks: a batch is allocated, then freed, over and over.
//
// BM_ChurnOnEveryProcessor: the churn of BM_PoolChurn and BM_MallocChurn
// (kChurnOps frees and allocations a side a round, on a batch of live
// blocks each side keeps from round to round) in paired rounds that visit
// every processor the process may use (bench/CpuRounds.h), each side timed
// in the thread's processor time. On a processor whose sibling is busy
// malloc's churn slows by about 1.9 times and the pool's by 1.3: a process
// that kept to the processor it started on read 0.30 or 0.41 by where it
// landed. ratio = the median of the rounds' ratios, pool / malloc (aim:
// at most 0.5, a speed-up of at least 2); pool_ns and malloc_ns the median
// time of one free and allocation.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "VESKTools/HPool.h"
#include "bench/CpuRounds.h"

namespace {

constexpr int kBatch = 256;

std::vector<size_t> Sizes() {
    std::vector<size_t> sizes(kBatch);
    unsigned x = 12345;
    for (auto& s : sizes) {
        x = x * 1103515245u + 12345u;
        s = 16 + (x >> 8) % (512 - 16 + 1);
    }
    return sizes;
}

void BM_PoolAllocFree(benchmark::State& state) {
    const auto sizes = Sizes();
    std::vector<void*> blocks(kBatch);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) blocks[i] = HPoolAlloc(sizes[i]);
        benchmark::DoNotOptimize(blocks.data());
        for (int i = 0; i < kBatch; ++i) HPoolFree(blocks[i]);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PoolAllocFree);

void BM_MallocFree(benchmark::State& state) {
    const auto sizes = Sizes();
    std::vector<void*> blocks(kBatch);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) blocks[i] = malloc(sizes[i]);
        benchmark::DoNotOptimize(blocks.data());
        for (int i = 0; i < kBatch; ++i) free(blocks[i]);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_MallocFree);

// The churn of a heap: a batch of live blocks from allocate(), kept from
// one call of Run to the next, each op freeing one and allocating one of
// another size.
template <class Allocate, class Free>
class Churn {
public:
    Churn(Allocate allocate, Free release)
        : m_allocate(allocate), m_free(release), m_sizes(Sizes()), m_blocks(kBatch) {
        for (int i = 0; i < kBatch; ++i) m_blocks[i] = m_allocate(m_sizes[i]);
    }
    ~Churn() {
        for (void* p : m_blocks) m_free(p);
    }
    Churn(const Churn&) = delete;
    Churn& operator=(const Churn&) = delete;

    void Run(int ops) {
        for (int n = 0; n < ops; ++n, ++m_k) {
            const size_t i = m_k % kBatch;
            m_free(m_blocks[i]);
            // DoNotOptimize on a local: on a vector element g++ may drop the store.
            void* block = m_allocate(m_sizes[(m_k * 7) % kBatch]);
            benchmark::DoNotOptimize(block);
            m_blocks[i] = block;
        }
    }
    double Timed(int ops) {
        return bench_cpu_rounds::Timed([&] { Run(ops); });
    }

private:
    Allocate m_allocate;
    Free m_free;
    std::vector<size_t> m_sizes;
    std::vector<void*> m_blocks;
    size_t m_k = 0;
};

template <class Allocate, class Free>
Churn<Allocate, Free> MakeChurn(Allocate allocate, Free release) {
    return Churn<Allocate, Free>(allocate, release);
}

auto PoolChurn() {
    return MakeChurn([](size_t n) { return HPoolAlloc(n); }, [](void* p) { HPoolFree(p); });
}

auto MallocChurn() {
    return MakeChurn([](size_t n) { return malloc(n); }, [](void* p) { free(p); });
}

// Interleaved: free one, allocate one of another size (a churning heap).
void BM_PoolChurn(benchmark::State& state) {
    auto churn = PoolChurn();
    for (auto _ : state) churn.Run(1);
}
// Both churns run five times, each reported on its own; their ratio is
// BM_ChurnOnEveryProcessor's.
BENCHMARK(BM_PoolChurn)->Repetitions(5);

void BM_MallocChurn(benchmark::State& state) {
    auto churn = MallocChurn();
    for (auto _ : state) churn.Run(1);
}
BENCHMARK(BM_MallocChurn)->Repetitions(5);

constexpr int kChurnOps = 2000000;
constexpr int kChurnRoundsPerProcessor = 4;

void BM_ChurnOnEveryProcessor(benchmark::State& state) {
    auto pool = PoolChurn();
    auto heap = MallocChurn();
    bench_pairs::Pairs all;
    for (auto _ : state) {
        const int rounds = bench_cpu_rounds::RoundsOnEachCpu(kChurnRoundsPerProcessor);
        const bench_pairs::Pairs pairs = bench_cpu_rounds::Alternate(
            rounds, [&] { return pool.Timed(kChurnOps); }, [&] { return heap.Timed(kChurnOps); },
            [&] {
                pool.Run(kChurnOps / 10);
                heap.Run(kChurnOps / 10);
            });
        all.Append(pairs);
    }
    state.counters["ratio"] = all.Ratio();
    state.counters["goal"] = 0.5;
    state.counters["pool_ns"] = all.Ours() / kChurnOps * 1e9;
    state.counters["malloc_ns"] = all.Peer() / kChurnOps * 1e9;
}
BENCHMARK(BM_ChurnOnEveryProcessor)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
