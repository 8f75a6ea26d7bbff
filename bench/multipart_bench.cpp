// The multipart upload reader against the I/O floor: a 100 MB upload plus
// 1,000 small fields arrive through a pipe, once parsed by ParseMultipartFrom
// into the upload's temporary file and the argument list, once copied from
// the pipe to a file in 512 KiB blocks (what any reader must at least do).
// Both sides time their reading of the body alone (wall time, from the
// first read to the last write), the feeding thread's start and the
// removal of the written file left out.
//
// Each iteration is one round: a parse and a copy right after each other,
// the copy first in every other round, so that both meet the same load (a
// 100 MB pass lasts some 50 ms, as long as the bursts of other work on a
// shared machine, and the page cache's writeback of earlier files). An
// untimed parse comes first: the process's first 100 MB file takes fresh
// pages, where every later one reuses those its deleted predecessor gave
// back. Reported: bytes per second of the parse (its manual time), ratio =
// the median of the rounds' parse / copy (aim: within 1.5), and the
// medians of each side's time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "VESKTools/HItems.h"
#include "bench/PairedRounds.h"
#include "server/HMultipart.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"

namespace fs = std::filesystem;

namespace {

const std::string& Body() {
    static const std::string body = [] {
        std::string b;
        for (int i = 0; i < 1000; ++i) {
            b += "--BenchBoundary\r\nContent-Disposition: form-data; name=\"field" +
                 std::to_string(i) + "\"\r\n\r\nvalue " + std::to_string(i) + "\r\n";
        }
        b += "--BenchBoundary\r\nContent-Disposition: form-data; name=\"file\"; "
             "filename=\"big.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n";
        std::string content(100 * 1024 * 1024, '\0');
        uint32_t x = 12345;
        for (char& c : content) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 24);
        }
        b += content;
        b += "\r\n--BenchBoundary--\r\n";
        return b;
    }();
    return body;
}

// Feeds the body into a pipe from a thread; answers the read end.
int StartFeeding(std::thread& feeder) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    const int writeEnd = fds[1];
    feeder = std::thread([writeEnd] {
        const std::string& body = Body();
        size_t done = 0;
        while (done < body.size()) {
            const ssize_t n = write(writeEnd, body.data() + done, body.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        close(writeEnd);
    });
    return fds[0];
}

std::string MakeRoot() {
    char pattern[] = "/tmp/multipartbenchXXXXXX";
    const std::string root = mkdtemp(pattern);
    fs::create_directories(root + "/vesk5/tmp");
    ResetBaseDirectories();
    RootDirectory() = root.c_str();
    SetStandardBaseDirectories();
    return root;
}

// One parse of the body from the pipe; answers its seconds.
double ParseOnce(benchmark::State& state) {
    std::thread feeder;
    const int in = StartFeeding(feeder);
    HCGIArgs args;
    HMultiPart list;
    const auto start = std::chrono::steady_clock::now();
    ParseMultipartFrom(in, list, args, static_cast<long>(Body().size()),
                       HString("--BenchBoundary"));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    feeder.join();
    close(in);
    if (args.GetCount() != 1001) state.SkipWithError("fields lost");
    return seconds;
}

// One copy of the body from the pipe to a file; answers its seconds.
double CopyOnce(const std::string& root, std::vector<char>& block) {
    std::thread feeder;
    const int in = StartFeeding(feeder);
    const std::string path = root + "/copy";
    const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const ssize_t n = read(in, block.data(), block.size());
        if (n <= 0) break;
        if (write(out, block.data(), static_cast<size_t>(n)) != n) std::abort();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(out);
    feeder.join();
    close(in);
    unlink(path.c_str());
    return seconds;
}

void BM_ParseMultipart(benchmark::State& state) {
    const std::string root = MakeRoot();
    Body();
    std::vector<char> block(524288);
    ParseOnce(state);  // untimed: the process's first 100 MB file
    bench_pairs::Pairs rounds;
    int round = 0;
    for (auto _ : state) {
        double parseSeconds = 0, copySeconds = 0;
        if (round++ % 2 == 0) {
            parseSeconds = ParseOnce(state);
            copySeconds = CopyOnce(root, block);
        } else {
            copySeconds = CopyOnce(root, block);
            parseSeconds = ParseOnce(state);
        }
        rounds.Add(parseSeconds, copySeconds);
        state.SetIterationTime(parseSeconds);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Body().size()));
    state.counters["ratio"] = rounds.Ratio();
    state.counters["parse_ms"] = rounds.Ours() * 1000;
    state.counters["copy_ms"] = rounds.Peer() * 1000;
    fs::remove_all(root);
}

}  // namespace

BENCHMARK(BM_ParseMultipart)->Unit(benchmark::kMillisecond)->Iterations(6)->UseManualTime();
BENCHMARK_MAIN();
