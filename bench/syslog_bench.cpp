// The system log's append scheme against the kernel's atomic append: N
// processes each append the same lines to one daily file in runs of a few
// lines, once through HLogger::Flush at the end of each run (space reserved
// under a short lock, written after it) and once by opening the file with
// O_APPEND and writing the run's lines with one write(2), the floor any scheme
// can reach. Reported: lines per second of both, their ratio (logger time /
// O_APPEND time) and lines lost.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "VESKTools/HDate.h"
#include "server/HLogger.h"
#include "server/HServerContext.h"

namespace {

constexpr int kLinesPerProcess = 500;
// Lines of one run, flushed together.
constexpr int kLinesPerRun = 5;

std::string MakeRoot() {
    char dir[] = "/tmp/qorin_syslog_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    std::string root = std::string(dir) + "/";
    std::system(("mkdir -p '" + root + "vesk5/data/log'").c_str());
    std::ofstream(root + "vesk5/data/log/logger.ini")
        << "[Global]\nStoreLimit=00\n[System]\nUserDelete=1\n";
    return root;
}

long CountLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    long lines = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.find('\0') == std::string::npos) ++lines;
    }
    return lines;
}

// Forks `processes` children running body(child) and waits for them; the
// elapsed seconds.
template <class Body>
double RunProcesses(int processes, Body body) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        const pid_t pid = fork();
        if (pid == 0) {
            body(p);
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SystemLogAppend(benchmark::State& state) {
    const int processes = static_cast<int>(state.range(0));
    const long expected = static_cast<long>(processes) * kLinesPerProcess;
    double loggerSeconds = 0, appendSeconds = 0;
    long lost = 0;
    for (auto _ : state) {
        const std::string root = MakeRoot();
        RootDirectory() = root.c_str();
        HLogger::Reset();
        HLogger* logger = HLogger::Instance();
        HString daily;
        logger->GetDailyPath(logger->GetRunTime().date, daily);
        const std::string dailyPath = daily.GetText();
        loggerSeconds += RunProcesses(processes, [&](int p) {
            for (int i = 0; i < kLinesPerProcess; ++i) {
                logger->WriteEntry(2, "System", nullptr, "UserDelete", "%d%d%s", p, i, "payload");
                if (i % kLinesPerRun == kLinesPerRun - 1) logger->Flush();
            }
            while (!logger->GetPendingLines().IsEmpty()) logger->Flush();
        });
        lost += expected - CountLines(dailyPath);

        // The same lines, appended by the kernel.
        HLogger::Reset();
        logger = HLogger::Instance();
        for (int i = 0; i < kLinesPerRun; ++i) {
            logger->WriteEntry(2, "System", nullptr, "UserDelete", "%d%d%s", 0, i, "payload");
        }
        std::string run;
        const HStringList& lines = logger->GetPendingLines();
        for (HPosition position = lines.GetHeadPosition(); position != nullptr;) {
            run += lines.GetNext(position).GetText();
        }
        const std::string appendPath = root + "append.log";
        appendSeconds += RunProcesses(processes, [&](int) {
            for (int i = 0; i < kLinesPerProcess / kLinesPerRun; ++i) {
                const int fd = open(appendPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
                if (write(fd, run.data(), run.size()) < 0) break;
                close(fd);
            }
        });
        lost += expected - CountLines(appendPath);
        HLogger::Reset();
        std::system(("rm -rf '" + root + "'").c_str());
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["logger_lines_per_s"] = expected * iterations / loggerSeconds;
    state.counters["append_lines_per_s"] = expected * iterations / appendSeconds;
    state.counters["ratio"] = loggerSeconds / appendSeconds;
    state.counters["lines_lost"] = static_cast<double>(lost);
}
BENCHMARK(BM_SystemLogAppend)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
