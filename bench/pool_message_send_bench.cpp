// Sending one pool message to 500 recipients and committing the request,
// against the floor in the same run: the same 500 small files written with
// plain open / write / close into existing per-user directories, plus one
// SQLite insert of a record of the message's size in its own transaction.
//
//   BM_SendDatabaseMessage: SendDatabaseMessage (data file picked, record,
//     recipients, the writer's Sent element, 500 "create" notices queued)
//     and the data system's commit (pool file, personal database, the 500
//     alert files), made durable: the stores' SQL COMMITs (CommitToFile) are
//     timed, as the floor times its insert's COMMIT.
//     durable_ratio = ours / the floor with an fsync before each close: the
//     alert files are written whole under a temporary name, flushed to disk
//     and renamed, so that a crash never leaves a half notice, and that
//     fsync is most of the cost. Both sides keep their fsyncs and COMMITs,
//     but durable_ratio is taken in the process's processor time: in wall
//     time it moved by a third as other processes wrote to the disk, the
//     waits for the disk being most of both sides' wall time.
//     wall_ratio is the same ratio in wall time, ratio = ours / the plain
//     floor in wall time (aim: within 3).
//     A round is the plain floor, then ours and the durable floor one
//     right after the other, the durable floor first in every other round;
//     the rounds visit every processor the process may use, two on each
//     (bench/CpuRounds.h), where five rounds on whichever processors the
//     process met read 0.80 to 1.37 from one process to the next; each
//     counter is the median of the rounds' values. One untimed round comes
//     first (the first send opens the stores and touches their files for
//     the first time).
//     ms, floor_ms, durable_floor_ms: wall times; cpu_ms, floor_cpu_ms,
//     durable_floor_cpu_ms: processor times (medians of the rounds).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "PersonalBenchSupport.h"
#include "QorinObject/Message/HDatabaseMessageSending.h"
#include "QorinObject/Message/HMessageDatabases.h"
#include "QorinObject/Notify/HAlertManager.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "bench/CpuRounds.h"
#include "bench/DurableCommit.h"
#include "bench/PairedRounds.h"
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

// The process's processor time so far, in seconds.
using bench_pairs::CpuSeconds;

// The wall and processor seconds of one timed part.
struct Took {
    double seconds = 0;
    double cpu = 0;
};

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

    Took Send() {
        StartRun();
        HProperties args;
        HMultiPart none;
        int32_t dbid = 0;
        Took took;
        const auto start = Clock::now();
        const double cpuStart = CpuSeconds();
        const uint32_t id = SendDatabaseMessage(args, none, time, "Lunch", "Shall we meet at noon?",
                                                "", "", nullptr, recipients.data(), kRecipients,
                                                dbid);
        system->Commit();
        // The commit's SQL COMMITs, as the floor's insert has its own.
        CommitMessageDatabasesToFile();
        bench_durable::CommitDurably(system.get(), {"Personal"});
        took.cpu = CpuSeconds() - cpuStart;
        took.seconds = Seconds(start);
        benchmark::DoNotOptimize(id);
        EndRun();
        return took;
    }

    Took Floor(bool durable) {
        const std::string bytes(kNoticeBytes, 'x');
        const std::string record(kRecordBytes, 'r');
        ++floorRound;
        Took took;
        const auto start = Clock::now();
        const double cpuStart = CpuSeconds();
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
        took.cpu = CpuSeconds() - cpuStart;
        took.seconds = Seconds(start);
        return took;
    }
};

// Rounds on each processor the process may use.
constexpr int kRoundsPerProcessor = 2;

void BM_SendDatabaseMessage(benchmark::State& state) {
    using bench_pairs::Median;
    Installation installation;
    installation.Floor(false);
    installation.Send();
    installation.Floor(true);
    std::vector<double> ours, floor, durable, oursCpu, floorCpu, durableCpu, ratios, wallRatios,
        cpuRatios;
    for (auto _ : state) {
        const int rounds = bench_cpu_rounds::RoundsOnEachCpu(kRoundsPerProcessor);
        bench_cpu_rounds::Blocks blocks(rounds);
        double oursSeconds = 0;
        for (int round = 0; round < rounds; ++round) {
            if (blocks.Enter(round)) installation.Floor(false);  // untimed, after the move
            const Took plain = installation.Floor(false);
            Took mine, kept;
            if (round % 2 == 0) {
                mine = installation.Send();
                kept = installation.Floor(true);
            } else {
                kept = installation.Floor(true);
                mine = installation.Send();
            }
            ours.push_back(mine.seconds);
            floor.push_back(plain.seconds);
            durable.push_back(kept.seconds);
            oursCpu.push_back(mine.cpu);
            floorCpu.push_back(plain.cpu);
            durableCpu.push_back(kept.cpu);
            ratios.push_back(mine.seconds / plain.seconds);
            wallRatios.push_back(mine.seconds / kept.seconds);
            cpuRatios.push_back(mine.cpu / kept.cpu);
            oursSeconds += mine.seconds;
        }
        state.SetIterationTime(oursSeconds);
    }
    state.counters["ms"] = Median(ours) * 1000;
    state.counters["cpu_ms"] = Median(oursCpu) * 1000;
    state.counters["floor_cpu_ms"] = Median(floorCpu) * 1000;
    state.counters["durable_floor_cpu_ms"] = Median(durableCpu) * 1000;
    state.counters["floor_ms"] = Median(floor) * 1000;
    state.counters["durable_floor_ms"] = Median(durable) * 1000;
    state.counters["ratio"] = Median(ratios);
    state.counters["wall_ratio"] = Median(wallRatios);
    state.counters["durable_ratio"] = Median(cpuRatios);
    state.counters["goal"] = 3;
}

BENCHMARK(BM_SendDatabaseMessage)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
