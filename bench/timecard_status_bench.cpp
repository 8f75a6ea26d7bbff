// Time-card states of 1,000 users with 30 marker files each (a month of
// punches, three working days of them around the read time), read the way
// the user lists read them: one directory listing per user and read.
//
//   BM_TimeCardStatus: HTimeCardStatusFileManager::GetStatus for every user,
//   against the floor in the same run: a plain opendir/readdir loop over the
//   same directories comparing each name with the working day's bounds and
//   keeping the latest name per code (no parsing, no state).
//   ratio = ours / floor (aim: within 1.2).

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "QorinObject/PersonalTools/HPersonalTools.h"
#include "QorinObject/PersonalTools/HTimeCard.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kUsers = 1000;
constexpr int kFilesPerUser = 30;
const HDate kDay(2026, 5, 20);
const HTime kTime(18, 30, 0);

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Fixture {
    std::string root;
    std::string base;

    Fixture() {
        char pattern[] = "/tmp/timecard_status_bench_XXXXXX";
        root = mkdtemp(pattern);
        ResetBaseDirectories();
        RootDirectory() = (root + "/").c_str();
        SetStandardBaseDirectories();
        base = std::string(GetFileDirectory()) + "/TimeCard/";
        // Ten working days of arrival, going out and leaving; the read
        // falls on the last of them.
        for (int user = 1; user <= kUsers; ++user) {
            const std::string dir = base + std::to_string(user);
            std::filesystem::create_directories(dir);
            for (int i = 0; i < kFilesPerUser; ++i) {
                char name[32];
                const int day = 11 + i / 3;
                const int hours[3] = {9, 12, 18};
                std::snprintf(name, sizeof name, "202605%02d%02d%02d.%02d", day, hours[i % 3],
                              user % 60, i % 3 + 1);
                std::ofstream(dir + "/" + name).close();
            }
        }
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

// The floor: one readdir pass per user, each name compared with the day's
// bounds and with the latest name of its code.
double Floor(Fixture& f, int& quit) {
    const auto start = Clock::now();
    const std::string from = MakeHourKey(kDay, 4);
    HDate next = kDay;
    next.NextDay();
    const std::string to = MakeHourKey(next, 4);
    char path[512];
    for (int user = 1; user <= kUsers; ++user) {
        std::snprintf(path, sizeof path, "%s%d", f.base.c_str(), user);
        char latest[3][32] = {};
        DIR* dir = opendir(path);
        if (dir == nullptr) continue;
        while (const dirent* item = readdir(dir)) {
            const char* name = item->d_name;
            if (name[0] == '.') continue;
            const size_t length = std::strlen(name);
            if (length < 15 || std::memcmp(name, from.data(), 10) < 0 ||
                std::memcmp(name, to.data(), 10) >= 0) {
                continue;
            }
            const int code = name[length - 1] - '1';
            if (code < 0 || code > 2 || length >= sizeof latest[0]) continue;
            if (std::strcmp(name, latest[code]) > 0) std::memcpy(latest[code], name, length + 1);
        }
        closedir(dir);
        if (latest[1][0] != '\0') ++quit;
    }
    return Seconds(start);
}

void BM_TimeCardStatus(benchmark::State& state) {
    Fixture& f = Shared();
    HTimeCardStatusFileManager& card = GetTimeCardStatusFiles();
    double ours = 0, floor = 0;
    for (auto _ : state) {
        int quit = 0;
        const auto start = Clock::now();
        HString text;
        HTime at;
        for (int user = 1; user <= kUsers; ++user) {
            card.GetStatus(static_cast<uint32_t>(user), kDay, kTime, 4, text, at);
            if (std::strcmp(text.GetText(), "Quit") == 0) ++quit;
        }
        const double took = Seconds(start);
        int floorQuit = 0;
        floor += Floor(f, floorQuit);
        if (quit != kUsers || floorQuit != kUsers) state.SkipWithError("wrong states");
        ours += took;
        state.SetIterationTime(took);
    }
    state.counters["floor_ms"] = floor * 1000 / state.iterations();
    state.counters["ratio"] = floor > 0 ? ours / floor : 0;
    state.counters["goal"] = 1.2;
}

BENCHMARK(BM_TimeCardStatus)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
