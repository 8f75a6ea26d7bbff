// Sending one pool message to 500 recipients and committing the request,
// against the floor in the same run: the same 500 small files written with
// plain open / write / close into existing per-user directories, plus one
// SQLite insert of a record of the message's size in its own transaction.
//
//   BM_SendDatabaseMessage: SendDatabaseMessage (data file picked, record,
//     recipients, the writer's Sent element, 500 "create" notices queued)
//     and the data system's commit (pool file, personal database, the 500
//     alert files), made durable: the stores' SQL COMMITs (CommitToFile) are
//     timed, as the floor times its insert's COMMIT. ratio = ours / floor
//     (aim: within 3).
//     durable_ratio = ours / the floor with an fsync before each close: the
//     alert files are written whole under a temporary name, flushed to disk
//     and renamed, so that a crash never leaves a half notice, and that
//     fsync is most of the cost.
//     cpu_ms, floor_cpu_ms, durable_floor_cpu_ms: the process's user and
//     system time of each part alone (the benchmark's CPU column holds all
//     three parts of an iteration).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "QorinObject/Message/HDatabaseMessageSending.h"
#include "QorinObject/Message/HMessageDatabases.h"
#include "QorinObject/Notify/HAlertManager.h"
#include "bench/DurableCommit.h"
#include "PersonalBenchSupport.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HMultipart.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"
#include "system/HDataSystemServices.h"
#include "system/HDatabaseManager.h"
#include "system/HQorinDataSystem.h"
#include "system/HUsers.h"

namespace {

using personal_bench::Clock;
using personal_bench::Seconds;
constexpr int kRecipients = 500;
// A notice of this message is about this long.
constexpr size_t kNoticeBytes = 180;
constexpr size_t kRecordBytes = 600;

// User and system time of the process so far, in seconds.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Adds the CPU time taken by the call to total and answers its result.
template <typename Call>
double Timed(double& total, Call call) {
    const double start = CpuSeconds();
    const double result = call();
    total += CpuSeconds() - start;
    return result;
}

struct Installation : personal_bench::BenchRoot {
    std::unique_ptr<HQorinDataSystem> system;
    uint32_t writer = 0;
    std::vector<uint32_t> recipients;
    int32_t time = 1700000000;
    sqlite3* floorDb = nullptr;
    int floorRound = 0;

    Installation() : BenchRoot("pool_message_send_bench") {
        std::vector<std::string> names;
        for (int i = 0; i <= kRecipients; ++i) names.push_back("user" + std::to_string(i));
        recipients = personal_bench::MakeMainDatabase(*this, names);
        writer = recipients.front();
        recipients.erase(recipients.begin());
        RegisterMessageDatabaseServices();
        RegisterAlertFileHooks();
        GetAlertManager().Reset();
        sqlite3_open((root + "/floor.db").c_str(), &floorDb);
        sqlite3_exec(floorDb, "CREATE TABLE t(oid INTEGER PRIMARY KEY, data BLOB)", nullptr,
                     nullptr, nullptr);
        for (uint32_t user : recipients) {
            HMakeDirectory((root + "/floor/" + std::to_string(user)).c_str(), true);
        }
    }
    ~Installation() {
        sqlite3_close(floorDb);
        DestroyMessageDatabaseManager();
    }

    // One request: a fresh system object, the writer logged in, the pool
    // and its files writable.
    void StartRun() {
        system = std::make_unique<HQorinDataSystem>();
        system->LoginByPassword(writer, HString());
        system->SetOption("TimeStamp", ("ts." + std::to_string(++time)).c_str());
        GetMessageDatabaseManager()->GetManagerFile().accessKind = HQorinDataSystem::kKindReadWrite;
        SetMessageDatabaseAccessMode(HValue(), HQorinDataSystem::kKindReadWrite);
    }
    void EndRun() {
        system->Close();
        system.reset();
        ResetGeneralObjects();
    }

    // cpu: the CPU time of the timed part is added to it.
    double Send(double& cpu) {
        StartRun();
        HProperties args;
        HMultiPart none;
        int32_t dbid = 0;
        const auto start = Clock::now();
        const double cpuStart = CpuSeconds();
        const uint32_t id = SendDatabaseMessage(args, none, time, "Lunch", "Shall we meet at noon?",
                                                "", "", nullptr, recipients.data(), kRecipients,
                                                dbid);
        system->Commit();
        // The commit's SQL COMMITs, as the floor's insert has its own.
        CommitMessageDatabasesToFile();
        bench_durable::CommitDurably(system.get(), {"Personal"});
        const double took = Seconds(start);
        cpu += CpuSeconds() - cpuStart;
        benchmark::DoNotOptimize(id);
        EndRun();
        return took;
    }

    double Floor(bool durable) {
        const std::string bytes(kNoticeBytes, 'x');
        const std::string record(kRecordBytes, 'r');
        ++floorRound;
        const auto start = Clock::now();
        for (uint32_t user : recipients) {
            const std::string path = root + "/floor/" + std::to_string(user) + "/c-Message-10-" +
                                     std::to_string(floorRound) + ".msg";
            const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            if (::write(fd, bytes.data(), bytes.size()) < 0) std::abort();
            if (durable) ::fsync(fd);
            ::close(fd);
        }
        sqlite3_stmt* insert = nullptr;
        sqlite3_exec(floorDb, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(floorDb, "INSERT INTO t(data) VALUES(?)", -1, &insert, nullptr);
        sqlite3_bind_blob(insert, 1, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_finalize(insert);
        sqlite3_exec(floorDb, "COMMIT", nullptr, nullptr, nullptr);
        return Seconds(start);
    }
};

void BM_SendDatabaseMessage(benchmark::State& state) {
    Installation installation;
    double ours = 0, floor = 0, durable = 0;
    double oursCpu = 0, floorCpu = 0, durableCpu = 0;
    for (auto _ : state) {
        const double took = installation.Send(oursCpu);
        ours += took;
        floor += Timed(floorCpu, [&] { return installation.Floor(false); });
        durable += Timed(durableCpu, [&] { return installation.Floor(true); });
        state.SetIterationTime(took);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["cpu_ms"] = oursCpu * 1000 / n;
    state.counters["floor_cpu_ms"] = floorCpu * 1000 / n;
    state.counters["durable_floor_cpu_ms"] = durableCpu * 1000 / n;
    state.counters["floor_ms"] = floor * 1000 / n;
    state.counters["durable_floor_ms"] = durable * 1000 / n;
    state.counters["ratio"] = floor > 0 ? ours / floor : 0;
    state.counters["durable_ratio"] = durable > 0 ? ours / durable : 0;
    state.counters["goal"] = 3;
}

BENCHMARK(BM_SendDatabaseMessage)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
