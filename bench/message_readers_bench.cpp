// Read marks of one message with 2,000 recipients, every one of whom left a
// timed reader file, against the floor in the same run: one readdir pass
// over the status directory into a hash set of user IDs, then one look-up
// per recipient, in plain C++.
//
//   BM_CountMessageReaders: HMessageStatusFileManager::CountMessageReaders
//     (no record items, every reader found through his file).
//     ratio = ours / floor (aim: within 2).
//   BM_MergeReaderFiles: MergeReaderFiles into an empty "ReadTimes" record
//     (listing, 2,000 record items and count updates, 2,000 queued
//     removals; nothing committed). ratio = ours / floor (aim: within 2).
//     status_ratio = ours / the floor with the status of every listed file
//     read as well (fstatat); the listing of the status directory reads a
//     file's status only when its times are asked for (a plain name, whose
//     time is the file's), a timed name carrying its own.
//   BM_MergeReaderFilesGrowth: the same merge for a message of 2,000 and
//     one of 20,000 readers; growth_ratio = processor time of 20,000 /
//     processor time of 2,000, medians of several merges (about 10 when the
//     work per reader does not grow with the readers);
//     status_floor_growth_ratio the same for the floor with each file's
//     status read, floor_growth_ratio for the floor itself.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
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

// The process's processor time: on a loaded machine the growth of a run is
// read from it, as the wall time also holds the waits for a processor.
double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Fixture {
    std::string root;
    std::string directory;
    HSQLiteDatabase db;
    HObject* message = nullptr;
    std::vector<int32_t> recipients;

    explicit Fixture(int readers) {
        char pattern[] = "/tmp/message_readers_bench_XXXXXX";
        root = mkdtemp(pattern);
        ResetBaseDirectories();
        RootDirectory() = (root + "/").c_str();
        SetStandardBaseDirectories();
        db.Create((root + "/store.db").c_str(), HDatabase::kReadWrite);
        message = db.CreateObject("Object");
        db.GetRoot()->SetObject("Message", message);
        message->SetInt("UID", 1);
        message->SetInt("UserCount", readers);
        auto* uids = static_cast<HVector*>(
            GetOrCreateChild(message, "UIDs", HTYPE_VECTOR, "Items")->QueryType(HTYPE_VECTOR));
        GetOrCreateChild(message, "ReadTimes", HTYPE_RECORD, "Record");
        directory = std::string(GetFileDirectory()) + "/Message/" + std::to_string(message->GetOID());
        std::filesystem::create_directories(directory);
        for (int i = 0; i < readers; ++i) {
            int32_t user = 1000 + i * 7;
            uids->Add(HValue(user));
            recipients.push_back(user);
            std::ofstream(directory + "/" + std::to_string(user) + "." + kTimePart).close();
        }
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    HRecord* ReadTimes() {
        return static_cast<HRecord*>(message->GetObject("ReadTimes")->QueryType(HTYPE_RECORD));
    }
};

// The message of 2,000 readers, made once; a second size replaces it (the
// file manager's base directories are process-wide).
Fixture& Shared(int readers = kReaders) {
    static std::unique_ptr<Fixture> fixture;
    if (fixture == nullptr || static_cast<int>(fixture->recipients.size()) != readers) {
        fixture.reset();
        fixture = std::make_unique<Fixture>(readers);
    }
    return *fixture;
}

// The floor's count: one readdir pass into a hash set, a look-up per
// recipient; with `status`, each listed file's status read too.
int FloorCount(Fixture& f, bool status) {
    std::unordered_set<int32_t> readers;
    DIR* dir = opendir(f.directory.c_str());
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
    for (int32_t user : f.recipients) count += static_cast<int>(readers.count(user));
    return count;
}

// The floor's time, the release of its set included: ours frees its index
// of the directory within its own time.
double Floor(Fixture& f, bool status = false) {
    const auto start = Clock::now();
    const int count = FloorCount(f, status);
    benchmark::DoNotOptimize(count);
    return Seconds(start);
}

void BM_CountMessageReaders(benchmark::State& state) {
    Fixture& f = Shared();
    double ours = 0, floor = 0;
    for (auto _ : state) {
        ResetMessageStatusFileManager();
        const auto start = Clock::now();
        int32_t count = GetMessageStatusFileManager().CountMessageReaders(f.message);
        const double took = Seconds(start);
        if (count != kReaders) state.SkipWithError("wrong reader count");
        ours += took;
        floor += Floor(f);
        state.SetIterationTime(took);
    }
    state.counters["floor_ms"] = floor * 1000 / state.iterations();
    state.counters["ratio"] = floor > 0 ? ours / floor : 0;
}

// One MergeReaderFiles into an emptied "ReadTimes"; the seconds taken (wall
// time, or processor time when `cpu`), or a negative figure when the count
// came out wrong.
double MergeOnce(Fixture& f, bool cpu = false) {
    ResetMessageStatusFileManager();
    f.ReadTimes()->RemoveAllItems();
    f.message->SetInt("ReaderCount", 0);
    const auto start = Clock::now();
    const double cpuStart = CpuSeconds();
    GetMessageStatusFileManager().MergeReaderFiles(f.message);
    const double took = cpu ? CpuSeconds() - cpuStart : Seconds(start);
    ResetMessageStatusFileManager();
    const auto readers = static_cast<int32_t>(f.recipients.size());
    return f.message->GetValue("ReaderCount").GetInt() == readers ? took : -1;
}

void BM_MergeReaderFiles(benchmark::State& state) {
    Fixture& f = Shared();
    double ours = 0, floor = 0, statusFloor = 0;
    for (auto _ : state) {
        const double took = MergeOnce(f);
        if (took < 0) state.SkipWithError("wrong reader count");
        ours += took;
        floor += Floor(f);
        statusFloor += Floor(f, true);
        state.SetIterationTime(took);
    }
    state.counters["floor_ms"] = floor * 1000 / state.iterations();
    state.counters["status_floor_ms"] = statusFloor * 1000 / state.iterations();
    state.counters["ratio"] = floor > 0 ? ours / floor : 0;
    state.counters["status_ratio"] = statusFloor > 0 ? ours / statusFloor : 0;
}

enum class Measured { kMerge, kFloor, kStatusFloor };

// The median processor time of `runs` merges of a message of `readers`
// readers, or of the floor (with each file's status read for kStatusFloor).
double MedianMerge(int readers, int runs, Measured what = Measured::kMerge) {
    Fixture& f = Shared(readers);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        if (what == Measured::kMerge) {
            times.push_back(MergeOnce(f, true));
            continue;
        }
        const double start = CpuSeconds();
        Floor(f, what == Measured::kStatusFloor);
        times.push_back(CpuSeconds() - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void BM_MergeReaderFilesGrowth(benchmark::State& state) {
    double small = 0, large = 0, smallFloor = 0, largeFloor = 0, smallPlain = 0, largePlain = 0;
    for (auto _ : state) {
        small = MedianMerge(kReaders, 21);
        smallFloor = MedianMerge(kReaders, 21, Measured::kStatusFloor);
        smallPlain = MedianMerge(kReaders, 21, Measured::kFloor);
        large = MedianMerge(kReaders * 10, 5);
        largeFloor = MedianMerge(kReaders * 10, 5, Measured::kStatusFloor);
        largePlain = MedianMerge(kReaders * 10, 5, Measured::kFloor);
        if (small <= 0 || large <= 0) state.SkipWithError("wrong reader count");
        state.SetIterationTime(large);
    }
    Shared();  // back to the first size for any benchmark run after this one
    state.counters["small_ms"] = small * 1000;
    state.counters["growth_ratio"] = small > 0 ? large / small : 0;
    // The same growth of the floor that reads each file's status: what the
    // file system's own cost per file does at the larger directory.
    state.counters["status_floor_growth_ratio"] = smallFloor > 0 ? largeFloor / smallFloor : 0;
    // And of the floor itself: the directory's own reading at that size.
    state.counters["floor_growth_ratio"] = smallPlain > 0 ? largePlain / smallPlain : 0;
}

BENCHMARK(BM_CountMessageReaders)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeReaderFiles)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeReaderFilesGrowth)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
