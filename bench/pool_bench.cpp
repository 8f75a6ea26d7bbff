// Small-block pool against glibc malloc/free on the same pattern of
// 16-512-byte blocks: a batch is allocated, then freed, over and over.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "VESKTools/HPool.h"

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

// Interleaved: free one, allocate one of another size (a churning heap).
void BM_PoolChurn(benchmark::State& state) {
  const auto sizes = Sizes();
  std::vector<void*> blocks(kBatch);
  for (int i = 0; i < kBatch; ++i) blocks[i] = HPoolAlloc(sizes[i]);
  size_t k = 0;
  for (auto _ : state) {
    const size_t i = k % kBatch;
    HPoolFree(blocks[i]);
    // DoNotOptimize on a local: on a vector element g++ may drop the store.
    void* block = HPoolAlloc(sizes[(k * 7) % kBatch]);
    benchmark::DoNotOptimize(block);
    blocks[i] = block;
    ++k;
  }
  for (void* p : blocks) HPoolFree(p);
}
// Both churns run five times; the ratio is taken between their medians, as
// one run of either swings by a third with the machine's load.
BENCHMARK(BM_PoolChurn)->Repetitions(5);

void BM_MallocChurn(benchmark::State& state) {
  const auto sizes = Sizes();
  std::vector<void*> blocks(kBatch);
  for (int i = 0; i < kBatch; ++i) blocks[i] = malloc(sizes[i]);
  size_t k = 0;
  for (auto _ : state) {
    const size_t i = k % kBatch;
    free(blocks[i]);
    // DoNotOptimize on a local: on a vector element g++ may drop the store.
    void* block = malloc(sizes[(k * 7) % kBatch]);
    benchmark::DoNotOptimize(block);
    blocks[i] = block;
    ++k;
  }
  for (void* p : blocks) free(p);
}
BENCHMARK(BM_MallocChurn)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
