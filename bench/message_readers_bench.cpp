// Read marks of one message with 2,000 recipients, every one of whom left a
// timed reader file, against the floor in the same run: one readdir pass
// over the status directory into a hash set of user IDs, then one look-up
// per recipient, in plain C++. Both sides list the same directory once a
// run, from the kernel's caches; neither reads a listed file's status (the
// names carry their times) nor writes or removes anything.
//
//   BM_CountMessageReaders: HMessageStatusFileManager::CountMessageReaders
//     (no record items, every reader found through his file), in wall
//     time, each iteration a pair of ours and the floor one right after the
//     other, taking turns at going first. ratio = the median of the pairs'
//     ours / floor (aim: within 2); floor_ms the floor's median.
//   BM_MergeReaderFiles: MergeReaderFiles into an empty "ReadTimes" record
//     (listing, 2,000 record items and count updates, 2,000 queued
//     removals; nothing committed), in 200 paired rounds with the floor,
//     in processor time: each round times a merge and a floor one right
//     after the other, taking turns at going first, and each timed run
//     follows an untimed run of the same side, so that each side meets the
//     caches as its own work left them (timed right after the floor that
//     reads every file's status, a merge met the caches emptied by it and
//     read up to half as slow again on a loaded machine).
//     ratio = the median of the rounds' ratios ours / floor (aim: within
//     2). status_ratio = the same against the floor with the status of
//     every listed file read as well (fstatat), in 20 rounds of their own;
//     the listing of the status directory reads a file's status only when
//     its times are asked for (a plain name, whose time is the file's), a
//     timed name carrying its own.
//   BM_MergeReaderFilesGrowth: the same merge for a message of 2,000 and
//     one of 20,000 readers, in processor time, in 21 rounds: each round,
//     on one processor, times three merges of the small message and one of
//     the large, the sizes taking turns at going first, every merge with
//     the processor's caches emptied before it (timed out of warm caches,
//     the small message's merge ran within them and the large one's could
//     not, and the ratio swung from 7 to 30 with what else the machine
//     ran); growth_ratio = the median of the rounds' time of the large
//     merge over the mean of the small ones (about 10 when the work per
//     reader does not grow with the readers). A single round's ratio reads
//     anywhere from 3 to 28 on a loaded machine (the large merge alone
//     takes 9 to 30 ms), so that the median of 9 rounds moved a whole
//     run's figure by a fifth; rounds on one processor keep the two sizes
//     on the same processor's speed. status_floor_growth_ratio the same
//     for the floor with each file's status read, floor_growth_ratio for
//     the floor itself, in 3 rounds each.
//     Each repetition measures in a child process of its own, after 20
//     untimed merges of the large message there, so that the large merges
//     leave this process's memory pool as it was for BM_MergeReaderFiles.
//
// Both messages are made once, in one store and one installation directory,
// before the first benchmark runs.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "QorinObject/Message/HMessageStatusFileManager.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "bench/PairedRounds.h"
#include "odb/HObjectPath.h"
#include "odb/HRecord.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kReaders = 2000;
// 2024-01-02 12:34:56 local time, the time part of every file name.
constexpr const char* kTimePart = "20240102123456";

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The process's processor time, which every merge and floor is timed in:
// on a loaded machine the wall time also holds the waits for a processor.
using bench_pairs::CpuSeconds;

// One message of `readers` recipients, each of whom left a reader file.
struct Message {
    HObject* message = nullptr;
    std::string directory;
    std::vector<int32_t> recipients;

    Message(HSQLiteDatabase& db, const char* child, int readers) {
        message = db.CreateObject("Object");
        db.GetRoot()->SetObject(child, message);
        message->SetInt("UID", 1);
        message->SetInt("UserCount", readers);
        auto* uids = static_cast<HVector*>(
            GetOrCreateChild(message, "UIDs", HTYPE_VECTOR, "Items")->QueryType(HTYPE_VECTOR));
        GetOrCreateChild(message, "ReadTimes", HTYPE_RECORD, "Record");
        directory =
            std::string(GetFileDirectory()) + "/Message/" + std::to_string(message->GetOID());
        std::filesystem::create_directories(directory);
        for (int i = 0; i < readers; ++i) {
            int32_t user = 1000 + i * 7;
            uids->Add(HValue(user));
            recipients.push_back(user);
            std::ofstream(directory + "/" + std::to_string(user) + "." + kTimePart).close();
        }
    }

    HRecord* ReadTimes() {
        return static_cast<HRecord*>(message->GetObject("ReadTimes")->QueryType(HTYPE_RECORD));
    }
};

// The installation directory and store of the run with both messages,
// made once, before any benchmark runs its first merge (the file
// manager's base directories are process-wide, so both live under one
// root).
struct Fixture {
    std::string root;
    HSQLiteDatabase db;
    std::unique_ptr<Message> small;
    std::unique_ptr<Message> large;

    Fixture() {
        char pattern[] = "/tmp/message_readers_bench_XXXXXX";
        root = mkdtemp(pattern);
        ResetBaseDirectories();
        RootDirectory() = (root + "/").c_str();
        SetStandardBaseDirectories();
        db.Create((root + "/store.db").c_str(), HDatabase::kReadWrite);
        small = std::make_unique<Message>(db, "Message", kReaders);
        large = std::make_unique<Message>(db, "LargeMessage", kReaders * 10);
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

// The floor's count: one readdir pass into a hash set, a look-up per
// recipient; with `status`, each listed file's status read too.
int FloorCount(Message& m, bool status) {
    std::unordered_set<int32_t> readers;
    DIR* dir = opendir(m.directory.c_str());
    while (const dirent* item = readdir(dir)) {
        if (item->d_name[0] == '.') continue;
        struct stat info;
        if (status && (fstatat(dirfd(dir), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                       S_ISDIR(info.st_mode))) {
            continue;
        }
        readers.insert(static_cast<int32_t>(std::strtol(item->d_name, nullptr, 10)));
    }
    closedir(dir);
    int count = 0;
    for (int32_t user : m.recipients) count += static_cast<int>(readers.count(user));
    return count;
}

// The floor's time, the release of its set included: ours frees its index
// of the directory within its own time.
double Floor(Message& m, bool status = false) {
    const auto start = Clock::now();
    const int count = FloorCount(m, status);
    benchmark::DoNotOptimize(count);
    return Seconds(start);
}

// One count of ours from a fresh file manager; the wall seconds taken.
double CountOnce(Message& m, benchmark::State& state) {
    ResetMessageStatusFileManager();
    const auto start = Clock::now();
    const int32_t count = GetMessageStatusFileManager().CountMessageReaders(m.message);
    const double took = Seconds(start);
    if (count != kReaders) state.SkipWithError("wrong reader count");
    return took;
}

void BM_CountMessageReaders(benchmark::State& state) {
    Message& m = *Shared().small;
    bench_pairs::Pairs pairs;
    bool oursFirst = true;
    for (auto _ : state) {
        double ours = 0, floor = 0;
        if (oursFirst) {
            ours = CountOnce(m, state);
            floor = Floor(m);
        } else {
            floor = Floor(m);
            ours = CountOnce(m, state);
        }
        oursFirst = !oursFirst;
        pairs.Add(ours, floor);
        state.SetIterationTime(ours);
    }
    state.counters["floor_ms"] = pairs.Peer() * 1000;
    state.counters["ratio"] = pairs.Ratio();
}

// One MergeReaderFiles into an emptied "ReadTimes"; the processor seconds
// taken. Aborts when the count comes out wrong.
double MergeOnce(Message& m) {
    ResetMessageStatusFileManager();
    m.ReadTimes()->RemoveAllItems();
    m.message->SetInt("ReaderCount", 0);
    const double start = CpuSeconds();
    GetMessageStatusFileManager().MergeReaderFiles(m.message);
    const double took = CpuSeconds() - start;
    ResetMessageStatusFileManager();
    const auto readers = static_cast<int32_t>(m.recipients.size());
    if (m.message->GetValue("ReaderCount").GetInt() != readers) {
        std::fprintf(stderr, "message_readers_bench: wrong reader count\n");
        std::abort();
    }
    return took;
}

enum class Measured { kMerge, kFloor, kStatusFloor };

// Processor seconds of one run on the message.
double CpuRun(Message& m, Measured what) {
    if (what == Measured::kMerge) return MergeOnce(m);
    const double start = CpuSeconds();
    const int count = FloorCount(m, what == Measured::kStatusFloor);
    benchmark::DoNotOptimize(count);
    return CpuSeconds() - start;
}

// One run untimed, then one timed: the processor seconds of the second.
double AfterItsOwn(Message& m, Measured what) {
    CpuRun(m, what);
    return CpuRun(m, what);
}

constexpr int kMergeRounds = 200;
constexpr int kStatusRounds = 20;

void BM_MergeReaderFiles(benchmark::State& state) {
    Message& m = *Shared().small;
    std::vector<double> ratios, statusRatios, ours, floor, statusFloor;
    for (auto _ : state) {
        const bench_pairs::Pairs pairs = bench_pairs::Alternate(
            kMergeRounds, [&] { return AfterItsOwn(m, Measured::kMerge); },
            [&] { return AfterItsOwn(m, Measured::kFloor); });
        const bench_pairs::Pairs status = bench_pairs::Alternate(
            kStatusRounds, [&] { return AfterItsOwn(m, Measured::kMerge); },
            [&] { return AfterItsOwn(m, Measured::kStatusFloor); });
        ratios.push_back(pairs.Ratio());
        statusRatios.push_back(status.Ratio());
        ours.push_back(pairs.Ours());
        floor.push_back(pairs.Peer());
        statusFloor.push_back(status.Peer());
        state.SetIterationTime(pairs.Ours());
    }
    state.counters["ours_ms"] = bench_pairs::Median(ours) * 1000;
    state.counters["floor_ms"] = bench_pairs::Median(floor) * 1000;
    state.counters["status_floor_ms"] = bench_pairs::Median(statusFloor) * 1000;
    state.counters["ratio"] = bench_pairs::Median(ratios);
    state.counters["status_ratio"] = bench_pairs::Median(statusRatios);
}

// Merges of the large message before any is timed: its first merges take
// the pool's blocks in the order they were made, later ones in the order
// earlier merges gave them back, and its time climbs over the first ten to
// twenty before it holds.
constexpr int kLargeWarmUp = 20;

// More than the processor's caches hold, all levels.
constexpr size_t kEvictBytes = size_t{64} << 20;

// Reads a buffer larger than the caches, so that the next run finds none
// of its data there.
void EmptyCaches() {
    static const std::vector<char> buffer(kEvictBytes, 1);
    long sum = 0;
    for (size_t i = 0; i < buffer.size(); i += 64) sum += buffer[i];
    benchmark::DoNotOptimize(sum);
}

// Processor seconds of one run on the message with the caches emptied
// before it.
double ColdRun(Message& m, Measured what) {
    EmptyCaches();
    return CpuRun(m, what);
}

constexpr int kSmallRuns = 3;

// Rounds of each growth ratio in a repetition: the merge's figure, and the
// two floors' counters beside it.
constexpr int kMergeGrowthRounds = 21;
constexpr int kFloorGrowthRounds = 3;

// The median over `rounds` rounds of: processor time of one run on the
// large message over the mean of kSmallRuns runs on the small one, every
// run with the caches emptied before it. A round runs on one processor,
// the large run first in every other round.
double Growth(Measured what, int rounds) {
    Message& small = *Shared().small;
    Message& large = *Shared().large;
    auto smallRuns = [&] {
        double sum = 0;
        for (int i = 0; i < kSmallRuns; ++i) sum += ColdRun(small, what);
        return sum / kSmallRuns;
    };
    bench_pairs::Pairs pairs;
    for (int round = 0; round < rounds; ++round) {
        const bench_pairs::OneProcessor kept;
        double largeSeconds = 0, smallSeconds = 0;
        if (round % 2 == 0) {
            largeSeconds = ColdRun(large, what);
            smallSeconds = smallRuns();
        } else {
            smallSeconds = smallRuns();
            largeSeconds = ColdRun(large, what);
        }
        pairs.Add(largeSeconds, smallSeconds);
    }
    return pairs.Ratio();
}

// The three growth ratios (merge, floor with each file's status, floor),
// measured in a child process: merges of the large message leave the
// pool's free lists spread over its memory, and the small message's merges
// of BM_MergeReaderFiles, run after them in this process, read up to half
// as slow again (and swing with the machine's load). The child uses the
// store's objects in memory only and leaves without closing or removing
// anything. False when the child failed.
bool GrowthInChild(double (&ratios)[3]) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        for (int i = 0; i < kLargeWarmUp; ++i) MergeOnce(*Shared().large);
        double found[3];
        found[0] = Growth(Measured::kMerge, kMergeGrowthRounds);
        found[1] = Growth(Measured::kStatusFloor, kFloorGrowthRounds);
        found[2] = Growth(Measured::kFloor, kFloorGrowthRounds);
        const bool written =
            write(fds[1], found, sizeof found) == static_cast<ssize_t>(sizeof found);
        _exit(written ? 0 : 1);
    }
    close(fds[1]);
    size_t got = 0;
    auto* bytes = reinterpret_cast<char*>(ratios);
    while (got < sizeof ratios) {
        const ssize_t n = read(fds[0], bytes + got, sizeof ratios - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return got == sizeof ratios && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_MergeReaderFilesGrowth(benchmark::State& state) {
    Shared();
    double ratios[3] = {0, 0, 0};
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!GrowthInChild(ratios)) state.SkipWithError("the measuring process failed");
        state.SetIterationTime(Seconds(start));
    }
    state.counters["growth_ratio"] = ratios[0];
    // The same growth of the floor that reads each file's status: what the
    // file system's own cost per file does at the larger directory.
    state.counters["status_floor_growth_ratio"] = ratios[1];
    // And of the floor itself: the directory's own reading at that size.
    state.counters["floor_growth_ratio"] = ratios[2];
}

BENCHMARK(BM_CountMessageReaders)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeReaderFiles)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeReaderFilesGrowth)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
