// Hash map insert and find of 1M keys: HHashMapStringToPtr against
// std::unordered_map<std::string, void*>. Both tables are sized for the
// keys up front (our maps never resize themselves).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "VESKTools/HHashMap.h"

namespace {

constexpr int kKeys = 1000000;

// Key set 0: numbered names ("user0001234.Name"), the worst case for the
// maps' h * 5 + c hash (digits in a fixed frame give few distinct hashes).
// Key set 1: 12 random hexadecimal digits.
std::vector<std::string> MakeKeys(int set) {
    // Reserved up front, so the strings are not moved while the list grows.
    std::vector<std::string> k;
    k.reserve(kKeys);
    char buffer[32];
    uint64_t x = 88172645463325252ull;
    for (int i = 0; i < kKeys; ++i) {
        if (set == 0) {
            // 7919 shares no factor with 1,000,000, so each number comes up once, in scattered
            // order: i = 1 gives 7919, i = 127 gives 1005713 % 1000000 = 5713. The product reaches
            // about 7.9 billion, hence the 64-bit cast before multiplying.
            std::snprintf(buffer, sizeof buffer, "user%07lld.Name",
                          static_cast<long long>(i) * 7919 % kKeys);
        } else {
            // A xorshift step; the start value must not be zero, since zero would stay zero. The
            // low 48 bits make the 12 digits.
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::snprintf(buffer, sizeof buffer, "%012llx",
                          static_cast<unsigned long long>(x & 0xFFFFFFFFFFFFull));
        }
        k.emplace_back(buffer);
    }
    return k;
}

const std::vector<std::string>& Keys(int set) {
    // The first call builds both sets, whichever is asked for. They are never changed afterwards,
    // so pointers into the strings stay valid as map values.
    static std::vector<std::string> keys[2] = {MakeKeys(0), MakeKeys(1)};
    return keys[set];
}

void BM_HHashMap_InsertFind(benchmark::State& state) {
    const auto& keys = Keys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Making, sizing and destroying the map are inside the timed loop, here and in the std
        // version.
        HHashMapStringToPtr map;
        map.InitHashTable(kKeys, true);
        for (const std::string& k : keys) map.SetAt(k.c_str(), const_cast<char*>(k.data()));
        size_t found = 0;
        void* out;
        // Adds up the lookup results, and DoNotOptimize keeps the compiler from dropping the loop.
        for (const std::string& k : keys) found += map.Lookup(k.c_str(), out);
        benchmark::DoNotOptimize(found);
    }
    // One insert and one find per key: 100 ms per iteration would be 50 ns per operation.
    state.SetItemsProcessed(state.iterations() * kKeys * 2);
}

void BM_StdUnorderedMap_InsertFind(benchmark::State& state) {
    const auto& keys = Keys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::unordered_map<std::string, void*> map;
        // Enough buckets for the keys, so no rehash happens during the inserts.
        map.reserve(kKeys);
        for (const std::string& k : keys) map[k] = const_cast<char*>(k.data());
        size_t found = 0;
        for (const std::string& k : keys) found += map.find(k) != map.end();
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kKeys * 2);
}

void BM_HHashMap_Find(benchmark::State& state) {
    const auto& keys = Keys(static_cast<int>(state.range(0)));
    HHashMapStringToPtr map;
    map.InitHashTable(kKeys, true);
    // Null values do no harm: the count uses what Lookup returns, not the pointer it stores in
    // out.
    for (const std::string& k : keys) map.SetAt(k.c_str(), nullptr);
    for (auto _ : state) {
        size_t found = 0;
        void* out;
        for (const std::string& k : keys) found += map.Lookup(k.c_str(), out);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_StdUnorderedMap_Find(benchmark::State& state) {
    const auto& keys = Keys(static_cast<int>(state.range(0)));
    std::unordered_map<std::string, void*> map;
    map.reserve(kKeys);
    for (const std::string& k : keys) map[k] = nullptr;
    // The map was filled above, so only finds are timed, and items are counted once per key.
    for (auto _ : state) {
        size_t found = 0;
        for (const std::string& k : keys) found += map.find(k) != map.end();
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

}  // namespace

// The argument picks the key set, so each benchmark runs once on the numbered names and once on
// the random digits.
BENCHMARK(BM_HHashMap_InsertFind)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdUnorderedMap_InsertFind)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HHashMap_Find)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdUnorderedMap_Find)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
