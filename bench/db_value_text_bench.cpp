// The key order of field indexes and the date text round trip, which sit in
// the innermost loop of every index walk, against their C library peers on
// the same data: CompareDBKeyText against strncasecmp over 10^6 pairs of
// typical ASCII keys, and ParseDBDate + FormatDBDate against
// sscanf("%d/%d/%d") + snprintf. Each ratio is ours over the peer.

#include <benchmark/benchmark.h>
#include <strings.h>

#include <algorithm>
#include <time.h>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "VESKTools/HString.h"
#include "db/HDBValueText.h"

namespace {

constexpr int kPairs = 1000000;

// Keys as field indexes hold them: names and codes sharing prefixes.
std::vector<std::string> Keys() {
    std::mt19937 random(42);
    const char* stems[] = {"Sales", "sales", "Stock", "Report", "report", "Order", "ORDER"};
    std::vector<std::string> keys;
    for (int i = 0; i < 2 * kPairs; ++i) {
        std::string key = stems[random() % 7];
        key.push_back('-');
        key.append(std::to_string(random() % 5000));
        keys.push_back(key);
    }
    return keys;
}

double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The thread's CPU time, so that other work on a shared machine does not
// tilt the ratio.
template <class F>
double Seconds(F&& f) {
    const double start = ThreadSeconds();
    f();
    return ThreadSeconds() - start;
}

void BM_KeyCompareVersusStrncasecmp(benchmark::State& state) {
    const std::vector<std::string> keys = Keys();
    double ratio = 0;
    for (auto _ : state) {
        long sink = 0;
        // The peer walks the keys first, so that neither side pays for
        // bringing them into the caches.
        const double peerFirst = Seconds([&] {
            for (int i = 0; i < kPairs; ++i) {
                const std::string& a = keys[2 * i];
                const std::string& b = keys[2 * i + 1];
                sink += strncasecmp(a.data(), b.data(), std::min(a.size(), b.size())) < 0;
            }
        });
        benchmark::DoNotOptimize(peerFirst);
        const double ours = Seconds([&] {
            for (int i = 0; i < kPairs; ++i) {
                const std::string& a = keys[2 * i];
                const std::string& b = keys[2 * i + 1];
                sink += CompareDBKeyText(a.data(), static_cast<int32_t>(a.size()), b.data(),
                                         static_cast<int32_t>(b.size())) < 0;
            }
        });
        const double peer = Seconds([&] {
            for (int i = 0; i < kPairs; ++i) {
                const std::string& a = keys[2 * i];
                const std::string& b = keys[2 * i + 1];
                sink += strncasecmp(a.data(), b.data(), std::min(a.size(), b.size())) < 0;
            }
        });
        benchmark::DoNotOptimize(sink);
        state.SetIterationTime(ours);
        ratio = ours / peer;
    }
    state.counters["ratio"] = ratio;
    state.counters["goal"] = 1.5;
}
BENCHMARK(BM_KeyCompareVersusStrncasecmp)->Iterations(3)->UseManualTime();

void BM_DateRoundTripVersusScanf(benchmark::State& state) {
    std::vector<std::string> texts;
    for (int y = 1990; y < 2030; ++y) {
        for (int m = 1; m <= 12; ++m) {
            for (int d = 1; d <= 28; ++d) {
                texts.push_back(std::to_string(y) + "/" + std::to_string(m) + "/" +
                                std::to_string(d));
            }
        }
    }
    double ratio = 0;
    for (auto _ : state) {
        long sink = 0;
        const double ours = Seconds([&] {
            HString out;
            HDate date;
            for (const std::string& text : texts) {
                ParseDBDate(text.data(), static_cast<int32_t>(text.size()), &date);
                sink += FormatDBDate(out, date).GetLength();
            }
        });
        const double peer = Seconds([&] {
            char out[32];
            for (const std::string& text : texts) {
                int y = 0, m = 0, d = 0;
                std::sscanf(text.c_str(), "%d/%d/%d", &y, &m, &d);
                sink += std::snprintf(out, sizeof(out), "%d/%d/%d", y, m, d);
            }
        });
        benchmark::DoNotOptimize(sink);
        state.SetIterationTime(ours);
        ratio = ours / peer;
    }
    state.counters["ratio"] = ratio;
    state.counters["goal"] = 1.0;
}
BENCHMARK(BM_DateRoundTripVersusScanf)->Iterations(5)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
