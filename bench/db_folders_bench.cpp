// The folder tree: listing the visible tree of 5,000 folders (every folder
// with sub-folders open, five sub-folders each, so depth 6), reading "Path"
// and "DenyRead" of each, from a freshly opened store, against a Python
// program in the same run that reads the same rows with sqlite3 and walks
// the same tree (bench/db_folders_peer.py, interpreter start-up excluded).
// ratio = ours / peer; folders_per_second is ours.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchSource.h"
#include "DBBenchInstallation.h"
#include "VESKTools/HException.h"
#include "VESKTools/HItems.h"
#include "db/HDBFolder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFolders = 5000;
constexpr int kChildren = 5;

bool PeerRun(const std::string& store, const std::string& open, double* seconds, int* count) {
    const std::string command = "python3 '" + BenchSourceDir() + "/bench/db_folders_peer.py' '" +
                                store + "' '" + open + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    const bool ok = std::fscanf(pipe, "%lf %d", seconds, count) == 2;
    pclose(pipe);
    return ok;
}

void RunListing(benchmark::State& state) {
    DBBenchInstallation install("db_folders");
    // Breadth first: every folder takes five sub-folders until there are
    // 5,000; every tenth carries an access list that lets everybody in.
    std::vector<uint32_t> ids;
    std::vector<uint32_t> parents{0};
    std::string open;
    for (size_t next = 0; static_cast<int>(ids.size()) < kFolders; ++next) {
        const uint32_t parent = parents.at(next);
        if (parent != 0) {
            AddDBFolderForVisitor(parent);
            open += (open.empty() ? "" : ":") + std::to_string(parent);
        }
        for (int c = 0; c < kChildren && static_cast<int>(ids.size()) < kFolders; ++c) {
            HObject* folder = CreateDBFolder(parent, ("Folder " + std::to_string(ids.size())).c_str(),
                                             "", nullptr);
            ids.push_back(folder->GetOID());
            parents.push_back(folder->GetOID());
            if (ids.size() % 10 == 0) {
                HProperties values;
                values.Add("All")->value.SetInt(15);
                SetDBFolderAccess(folder, values);
            }
        }
    }
    install.Restart();
    const std::string store = install.Root() + "vesk5/data/db.odbx";

    double ours = 0, peer = 0;
    for (auto _ : state) {
        install.Restart();
        const auto start = Clock::now();
        auto* root = dynamic_cast<HDBFolder*>(GetOrCreateDBRootFolder());
        int listed = 0;
        size_t bytes = 0;
        root->BeginChildren();
        while (root->HasNextChild()) {
            HObject* folder = root->CurrentChild();
            bytes += std::char_traits<char>::length(folder->GetValue("Path").GetText());
            bytes += static_cast<size_t>(folder->GetValue("DenyRead").GetInt());
            ++listed;
        }
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(bytes);
        if (listed != kFolders) {
            state.SkipWithError(("listed " + std::to_string(listed)).c_str());
            return;
        }
        ours += took;
        state.SetIterationTime(took);
        // The run holds the store until it is closed.
        install.system->Commit();
        install.system->Close();
        install.system.reset();
        ResetGeneralObjects();
        double seconds = 0;
        int count = 0;
        const bool peerRan = PeerRun(store, open, &seconds, &count);
        install.Start();
        if (!peerRan || count != kFolders) {
            state.SkipWithError(("peer listed " + std::to_string(count)).c_str());
            return;
        }
        peer += seconds;
    }
    state.counters["folders_per_second"] = ours > 0 ? kFolders * state.iterations() / ours : 0;
    state.counters["peer_folders_per_second"] =
        peer > 0 ? kFolders * state.iterations() / peer : 0;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
}

void BM_ListFolderTree(benchmark::State& state) {
    try {
        RunListing(state);
    } catch (const HException& e) {
        char message[256];
        e.GetErrorMessage(message, sizeof message);
        state.SkipWithError(message);
    }
}
BENCHMARK(BM_ListFolderTree)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
