// The operation log: 10,000 HDBAddRecordLogWriter::Write calls for a record
// of ten String fields named in the settings' "Extend", each opening,
// appending one line and closing the day's file, against a Python program
// in the same run that appends an equal line per call with csv.writer
// (open, seek to the end, write in cp932, close; bench/db_library_log_peer.py,
// interpreter start-up excluded). ratio = ours / peer; lines_per_second is
// ours.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "BenchSource.h"
#include "DBBenchInstallation.h"
#include "VESKTools/HException.h"
#include "db/HDBLibraryLog.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLines = 10000;
constexpr int kFields = 10;

double PeerSeconds(const std::string& file) {
    const std::string command = "python3 '" + BenchSourceDir() + "/bench/db_library_log_peer.py' '" +
                                file + "' " + std::to_string(kLines);
    FILE* pipe = popen(command.c_str(), "r");
    double seconds = 0;
    if (pipe != nullptr) {
        if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = 0;
        pclose(pipe);
    }
    return seconds;
}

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
    double ours = 0, peer = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int n = 0; n < kLines; ++n) {
            if (HDBAddRecordLogWriter(install.did, 1, 0).Write() != 1) {
                state.SkipWithError("a line was not written");
                return;
            }
        }
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        ours += took;
        state.SetIterationTime(took);
        peer += PeerSeconds(peerFile);
    }
    state.counters["lines_per_second"] = ours > 0 ? kLines * state.iterations() / ours : 0;
    state.counters["peer_lines_per_second"] = peer > 0 ? kLines * state.iterations() / peer : 0;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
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
