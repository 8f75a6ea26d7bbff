// Where a benchmark finds its peers' scripts and the files it makes its data
// from: QORIN_SOURCE_DIR when set, else the source tree it was built from
// (QORIN_BENCH_SOURCE_DIR, set by the build), whatever directory it runs in.
#ifndef BENCH_BENCHSOURCE_H_
#define BENCH_BENCHSOURCE_H_

#include <cstdlib>
#include <string>

inline std::string BenchSourceDir() {
    const char* dir = std::getenv("QORIN_SOURCE_DIR");
    return dir != nullptr ? dir : QORIN_BENCH_SOURCE_DIR;
}

#endif  // BENCH_BENCHSOURCE_H_
