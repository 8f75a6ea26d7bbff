// The operation log: 10,000 HDBAddRecordLogWriter::Write calls for a record
// of ten String fields named in the settings' "Extend", each opening,
// appending one line and closing the day's file, against a Python program
// that appends an equal line per call with csv.writer (open, seek to the
// end, write in cp932, close; bench/db_library_log_peer.py), started once
// and appending on request, so that its start-up lies outside every timing.
// Each round's 10,000 lines go in slices of 1,000 that the two sides take
// turns at (one side, then the other, each going first in turn), after an
// untimed slice of each; both sides time their slices in wall time, ours
// around its calls, the peer around its loop. ratio = the median of the
// slices' ratios ours / peer; lines_per_second is ours (from the median
// slice).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchSource.h"
#include "DBBenchInstallation.h"
#include "PairedRounds.h"
#include "PeerProcess.h"
#include "VESKTools/HException.h"
#include "db/HDBLibraryLog.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLines = 10000;
constexpr int kFields = 10;

// The lines of a slice: each round's 10,000 lines go in slices that ours
// and the peer take turns at.
constexpr int kSliceLines = 1000;
constexpr int kSlices = kLines / kSliceLines;

void RunLines(benchmark::State& state) {
    DBBenchInstallation install("library_log");
    std::system(("mkdir -p '" + install.Root() + "vesk5/file'").c_str());
    std::string extend;
    uint32_t fids[kFields];
    for (int i = 0; i < kFields; ++i) {
        fids[i] = install.AddField("String");
        if (i > 0) extend += " / ";
        extend += "%" + std::to_string(fids[i]) + "F";
    }
    install.AddRecords(1, [&](HRecord* items, int) {
        for (int i = 0; i < kFields; ++i) {
            items->SetItem(fids[i], HValue(("value " + std::to_string(i) +
                                            " 0123456789 0123456789").c_str()));
        }
    });
    HObject* conf = GetOrCreateDBLibraryLogConfByID(install.did);
    conf->SetInt("AddRecord", 1);
    conf->SetString("Extend", extend.c_str());
    install.Restart();
    const std::string peerFile = install.Root() + "peer.csv";
    bench_pairs::PeerProcess peer(
        {"python3", BenchSourceDir() + "/bench/db_library_log_peer.py", peerFile});
    bool failed = false;
    auto ours = [&]() {
        const auto start = Clock::now();
        for (int n = 0; n < kSliceLines; ++n) {
            if (HDBAddRecordLogWriter(install.did, 1, 0).Write() != 1) failed = true;
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    auto theirs = [&]() {
        std::string answer;
        double seconds = 0;
        if (!peer.Ask(std::to_string(kSliceLines), answer) ||
            std::sscanf(answer.c_str(), "%lf", &seconds) != 1) {
            failed = true;
        }
        return seconds;
    };
    // The first slice of each side creates its file and meets the first use
    // of every path (the settings, the interpreter's codec): untimed.
    ours();
    theirs();
    bench_pairs::Pairs pairs;
    for (auto _ : state) {
        const bench_pairs::Pairs round = bench_pairs::Alternate(kSlices, ours, theirs);
        if (failed) {
            state.SkipWithError("a line was not written, or the Python peer did not run");
            return;
        }
        pairs.Append(round);
        state.SetIterationTime(round.OursTotal());
    }
    state.counters["lines_per_second"] = kSliceLines / pairs.Ours();
    state.counters["peer_lines_per_second"] = kSliceLines / pairs.Peer();
    state.counters["ratio"] = pairs.Ratio();
}
void BM_AddRecordLogLines(benchmark::State& state) {
    try {
        RunLines(state);
    } catch (const HException& e) {
        char message[256];
        e.GetErrorMessage(message, sizeof message);
        state.SkipWithError(message);
    }
}
BENCHMARK(BM_AddRecordLogLines)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
