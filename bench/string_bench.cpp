// HString against std::string on the same data: appending, copying (HString
// shares the block) and searching.
#include <benchmark/benchmark.h>

#include <string>

#include "VESKTools/HString.h"

namespace {

// The count must stay eight: the loops below pick a word with i & 7, so a shorter table would be
// read past its end.
const char* const kWords[] = {"alpha", "bravo", "charlie", "delta", "echo",
                              "foxtrot", "golf", "hotel"};

void BM_HStringAppend(benchmark::State& state) {
  for (auto _ : state) {
    // Built anew each iteration, so growth from empty and the release are timed too.
    HString s;
    // 1000 appends make 125 rounds of the 42 letters, 5,250 characters.
    for (int i = 0; i < 1000; ++i) s.AppendChars(kWords[i & 7], -1);
    benchmark::DoNotOptimize(s.GetText());
  }
}
BENCHMARK(BM_HStringAppend);

void BM_StdStringAppend(benchmark::State& state) {
  for (auto _ : state) {
    std::string s;
    for (int i = 0; i < 1000; ++i) s.append(kWords[i & 7]);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_StdStringAppend);

// Whole words are added until n is reached, then the excess is cut: Text(16) grows to 17 with
// "charlie" and ends as "alphabravocharli".
std::string Text(size_t n) {
  std::string t;
  for (size_t i = 0; t.size() < n; ++i) t += kWords[i & 7];
  t.resize(n);
  return t;
}

void BM_HStringCopy(benchmark::State& state) {
  const HString src(Text(static_cast<size_t>(state.range(0))).c_str());
  for (auto _ : state) {
    HString copy(src);
    benchmark::DoNotOptimize(copy.GetText());
  }
}
BENCHMARK(BM_HStringCopy)->Arg(16)->Arg(256)->Arg(4096);

void BM_StdStringCopy(benchmark::State& state) {
  const std::string src = Text(static_cast<size_t>(state.range(0)));
  // At 16 characters the copy already outgrows libstdc++'s 15-character in-object buffer, so it
  // allocates.
  for (auto _ : state) {
    std::string copy(src);
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_StdStringCopy)->Arg(16)->Arg(256)->Arg(4096);

void BM_HStringFind(benchmark::State& state) {
  // No word contains an "n", so the only match is at offset 65536, after the whole text.
  const HString text((Text(64 * 1024) + "needle").c_str());
  for (auto _ : state) benchmark::DoNotOptimize(text.Find("needle"));
}
BENCHMARK(BM_HStringFind);

void BM_StdStringFind(benchmark::State& state) {
  const std::string text = Text(64 * 1024) + "needle";
  for (auto _ : state) benchmark::DoNotOptimize(text.find("needle"));
}
BENCHMARK(BM_StdStringFind);

}  // namespace

BENCHMARK_MAIN();
