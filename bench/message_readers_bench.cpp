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

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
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

struct Fixture {
    std::string root;
    std::string directory;
    HSQLiteDatabase db;
    HObject* message = nullptr;
    std::vector<int32_t> recipients;

    Fixture() {
        char pattern[] = "/tmp/message_readers_bench_XXXXXX";
        root = mkdtemp(pattern);
        ResetBaseDirectories();
        RootDirectory() = (root + "/").c_str();
        SetStandardBaseDirectories();
        db.Create((root + "/store.db").c_str(), HDatabase::kReadWrite);
        message = db.CreateObject("Object");
        db.GetRoot()->SetObject("Message", message);
        message->SetInt("UID", 1);
        message->SetInt("UserCount", kReaders);
        auto* uids = static_cast<HVector*>(
            GetOrCreateChild(message, "UIDs", HTYPE_VECTOR, "Items")->QueryType(HTYPE_VECTOR));
        GetOrCreateChild(message, "ReadTimes", HTYPE_RECORD, "Record");
        directory = std::string(GetFileDirectory()) + "/Message/" + std::to_string(message->GetOID());
        std::filesystem::create_directories(directory);
        for (int i = 0; i < kReaders; ++i) {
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

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

// The floor: one readdir pass into a hash set, a look-up per recipient.
double Floor(Fixture& f) {
    const auto start = Clock::now();
    std::unordered_set<int32_t> readers;
    DIR* dir = opendir(f.directory.c_str());
    while (const dirent* item = readdir(dir)) {
        if (item->d_name[0] == '.') continue;
        readers.insert(static_cast<int32_t>(std::strtol(item->d_name, nullptr, 10)));
    }
    closedir(dir);
    int count = 0;
    for (int32_t user : f.recipients) count += static_cast<int>(readers.count(user));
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

void BM_MergeReaderFiles(benchmark::State& state) {
    Fixture& f = Shared();
    double ours = 0, floor = 0;
    for (auto _ : state) {
        ResetMessageStatusFileManager();
        f.ReadTimes()->RemoveAllItems();
        f.message->SetInt("ReaderCount", 0);
        const auto start = Clock::now();
        GetMessageStatusFileManager().MergeReaderFiles(f.message);
        const double took = Seconds(start);
        if (f.message->GetValue("ReaderCount").GetInt() != kReaders) {
            state.SkipWithError("wrong reader count");
        }
        ours += took;
        floor += Floor(f);
        state.SetIterationTime(took);
    }
    ResetMessageStatusFileManager();
    state.counters["floor_ms"] = floor * 1000 / state.iterations();
    state.counters["ratio"] = floor > 0 ? ours / floor : 0;
}

BENCHMARK(BM_CountMessageReaders)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeReaderFiles)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
