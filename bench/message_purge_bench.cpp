// Purging 10,000 old private messages spread over the default message
// database and 10 pool files, against SQLite in the same run deleting the
// same number of rows in transactions of 100 across 11 database files.
//
//   BM_PurgeOldPrivateMessages: PurgeOldPrivateMessages(limit, delete, more)
//     called until the more flag stays 0 (100 messages per call, each
//     database committed and closed in turn), then the run's commit and
//     close. Both run and time every batch's durable COMMIT and neither
//     times opening its files (ours: the run's start and login before the
//     clock). Both are timed in processor time: the 100 COMMITs of each
//     side wait for the disk a fraction of a second on a quiet disk and
//     seconds while other processes write, which moved the wall-time ratio
//     by nearly double between runs; wall_ratio is that ratio. The two are
//     timed in rounds, each on freshly filled files, on one processor, one
//     right after the other and taking turns at going first, so that both
//     see the same load. Counters: messages_per_second (of our median
//     round, in processor time), peak_rss_mib (the process's peak resident
//     size after the purges), ratio = the median of the rounds' ours /
//     SQLite (aim: within 3).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "QorinObject/Message/HMessageDatabases.h"
#include "QorinObject/Message/HMessagePurge.h"
#include "QorinObject/Message/HMessageStore.h"
#include "QorinObject/Notify/HAlertManager.h"
#include "PersonalBenchSupport.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "bench/PairedRounds.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HSQLiteDatabase.h"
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
constexpr int kMessages = 10000;
constexpr int kFiles = 10;
constexpr int32_t kOld = 1500000000;
constexpr int32_t kLimit = 1600000000;

// The process's processor time: the COMMITs' waits for the disk are not in
// it.
using bench_pairs::CpuSeconds;

// What a side took: its processor time and its wall time.
struct Took {
    double cpu = 0;
    double seconds = 0;
};

struct Installation : personal_bench::BenchRoot {
    std::unique_ptr<HQorinDataSystem> system;
    uint32_t writer = 0;

    Installation() : BenchRoot("message_purge_bench") {
        writer = personal_bench::MakeMainDatabase(*this, {"writer"})[0];
        personal_bench::MakeStore(DataPath("message.odbx"), "Message");
        RegisterMessageDatabaseServices();
        RegisterAlertFileHooks();
    }
    ~Installation() {
        if (system != nullptr) system->Close();
        system.reset();
        DestroyMessageDatabaseManager();
    }

    void StartRun() {
        system = std::make_unique<HQorinDataSystem>();
        system->SetDatabaseKind("Message", HQorinDataSystem::kKindReadWrite);
        system->LoginByPassword(writer, HString());
        system->SetOption("TimeStamp", "ts.1700000000");
        GetMessageDatabaseManager()->GetManagerFile().accessKind = HQorinDataSystem::kKindReadWrite;
        SetMessageDatabaseAccessMode(HValue(), HQorinDataSystem::kKindReadWrite);
    }
    void EndRun(bool commit) {
        if (commit) system->Commit();
        system->Close();
        system.reset();
        ResetGeneralObjects();
        GetAlertManager().Reset();
    }

    static void Fill(HObject* set, int n, int32_t dbid) {
        HValue old;
        old.SetTimeStamp(kOld);
        for (int i = 0; i < n; ++i) {
            HObject* message = NewObjectOfClass("Message", set);
            AsCollection(set)->Add(message);
            message->SetValue("CTime", old);
            message->SetValue("MTime", old);
            message->SetString("Subject", "old news");
            message->SetInt("UID", 1);
            if (dbid != 0) {
                message->SetInt("DBID", dbid);
                message->SetString("DatabaseType", "Distributed");
            }
            AsVector(GetOrCreateChild(message, "UIDs", HTYPE_VECTOR, "Items"))->Add(HValue(1));
        }
    }

    // kMessages old messages: the default database's share, then one share
    // per pool file (made by the pool's picks, highest number first).
    void Populate() {
        const int share = kMessages / (kFiles + 1);
        StartRun();
        Fill(GetMessages(1), kMessages - share * kFiles, 0);
        for (int f = 0; f < kFiles; ++f) {
            int32_t dbid = 0;
            Fill(GetNewDatabasePrivateMessages(dbid), share, dbid);
        }
        EndRun(true);
    }

    // Calls until nothing is left, then commits and closes (after
    // StartRun); the number deleted.
    int Purge() {
        int deleted = 0;
        int32_t more = 1;
        while (more != 0) {
            deleted += PurgeOldPrivateMessages(kLimit, 1, &more);
        }
        EndRun(true);
        return deleted;
    }
};

// The peer: the same number of rows in 11 SQLite files, deleted in
// transactions of 100.
class SQLitePeer {
public:
    explicit SQLitePeer(const std::string& root) {
        const int share = kMessages / (kFiles + 1);
        for (int f = 0; f <= kFiles; ++f) {
            sqlite3* db = nullptr;
            sqlite3_open((root + "/peer" + std::to_string(f) + ".db").c_str(), &db);
            sqlite3_exec(db, "CREATE TABLE m(oid INTEGER PRIMARY KEY, mtime INTEGER, data BLOB)",
                         nullptr, nullptr, nullptr);
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
            sqlite3_stmt* insert = nullptr;
            sqlite3_prepare_v2(db, "INSERT INTO m(mtime, data) VALUES(?, zeroblob(160))", -1,
                               &insert, nullptr);
            const int rows = f == 0 ? kMessages - share * kFiles : share;
            for (int i = 0; i < rows; ++i) {
                sqlite3_bind_int(insert, 1, kOld);
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
            sqlite3_finalize(insert);
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            dbs_.push_back(db);
        }
    }
    ~SQLitePeer() {
        for (sqlite3* db : dbs_) sqlite3_close(db);
    }

    // Deletes every row; the time it took.
    Took Purge() {
        const double cpu = CpuSeconds();
        const auto start = Clock::now();
        for (sqlite3* db : dbs_) {
            sqlite3_stmt* pick = nullptr;
            sqlite3_prepare_v2(db, "SELECT oid FROM m WHERE mtime < ? ORDER BY oid LIMIT 100", -1,
                               &pick, nullptr);
            sqlite3_stmt* remove = nullptr;
            sqlite3_prepare_v2(db, "DELETE FROM m WHERE oid = ?", -1, &remove, nullptr);
            for (;;) {
                std::vector<int64_t> ids;
                sqlite3_bind_int(pick, 1, kLimit);
                while (sqlite3_step(pick) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(pick, 0));
                sqlite3_reset(pick);
                if (ids.empty()) break;
                sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
                for (int64_t id : ids) {
                    sqlite3_bind_int64(remove, 1, id);
                    sqlite3_step(remove);
                    sqlite3_reset(remove);
                }
                sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            }
            sqlite3_finalize(pick);
            sqlite3_finalize(remove);
        }
        return Took{CpuSeconds() - cpu, Seconds(start)};
    }

private:
    std::vector<sqlite3*> dbs_;
};

void BM_PurgeOldPrivateMessages(benchmark::State& state) {
    constexpr int kRounds = 3;
    bench_pairs::Pairs cpu, wall;
    int deleted = kMessages;
    // Ours goes first in every other round, counted across the repetitions.
    static int turn = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const bench_pairs::OneProcessor pin;
            // Both sides' files filled before either is timed.
            Installation installation;
            installation.Populate();
            SQLitePeer peer(installation.root);
            auto ours = [&]() {
                installation.StartRun();
                const double cpuStart = CpuSeconds();
                const auto start = Clock::now();
                const int purged = installation.Purge();
                const Took took{CpuSeconds() - cpuStart, Seconds(start)};
                if (purged != kMessages) deleted = purged;
                return took;
            };
            Took mine, theirs;
            if (turn++ % 2 == 0) {
                mine = ours();
                theirs = peer.Purge();
            } else {
                theirs = peer.Purge();
                mine = ours();
            }
            cpu.Add(mine.cpu, theirs.cpu);
            wall.Add(mine.seconds, theirs.seconds);
        }
        state.SetIterationTime(cpu.Ours());
    }
    if (deleted != kMessages) state.SkipWithError("not every message was purged");
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double ours = cpu.Ours();
    state.counters["messages_per_second"] = ours > 0 ? kMessages / ours : 0;
    state.counters["peer_ms"] = cpu.Peer() * 1000;
    state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["ratio"] = cpu.Ratio();
    state.counters["goal"] = 3;
    state.counters["wall_ratio"] = wall.Ratio();
    state.counters["wall_ms"] = wall.Ours() * 1000;
    state.counters["peer_wall_ms"] = wall.Peer() * 1000;
}

BENCHMARK(BM_PurgeOldPrivateMessages)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
