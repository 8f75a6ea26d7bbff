// Filing elements in a personal folder and moving them to another, against
// a floor in the same run:
//
//   BM_FileAndMove/10000: 10,000 new elements filed into one folder
//     (FileElementInFolder: "Elements" by "CTime", "WhatsNew" by "MTime")
//     and then moved to a second folder (MoveElementsToFolderID), then the
//     personal database committed. The floor inserts the same (time key,
//     object ID) pairs into two indexed SQLite tables and then updates
//     their folder column, in one transaction. Both time the same steps
//     and one durable COMMIT of SQLite in its default mode (ours: Commit,
//     which writes the rows into the transaction the store holds open,
//     and CommitToFile, its COMMIT); neither times opening its file or
//     making its tables. Both are timed in processor time: the COMMIT's
//     wait for the disk, a few milliseconds on a quiet disk and tens while
//     other processes write, moved the wall-time ratio by a third between
//     runs; wall_ratio is that ratio. A repetition is one round in a new
//     installation with its floor's tables made before either side is
//     timed, both sides on one processor, ours first in every other
//     repetition; ratio = ours / floor (aim: within 3). The process's first
//     round runs once untimed before: it touches the memory of the elements
//     for the first time.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "QorinObject/MyFolder/HMyFolderFiling.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "PersonalBenchSupport.h"
#include "bench/PairedRounds.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HObjectPath.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"
#include "system/HDataSystemServices.h"
#include "system/HQorinDataSystem.h"
#include "system/HUsers.h"

namespace {

using personal_bench::Clock;
using personal_bench::Seconds;

struct Installation : personal_bench::Installation {
    Installation() : personal_bench::Installation("myfolder_filing_bench") {}
};

HTarget* NewFolder(const char* name) {
    HObject* made = NewObjectOfClass("MyFolder", GetMyFolderList());
    static_cast<HCollection*>(GetMyFolderList()->QueryType(HTYPE_COLLECTION))->Add(made);
    HTarget* folder = GetMyFolderByID(made->GetOID());
    folder->SetString("Name", name);
    return folder;
}

// The process's processor time: the COMMIT's wait for the disk is not in it.
using bench_pairs::CpuSeconds;

// What a side took: its processor time and its wall time.
struct Took {
    double cpu = 0;
    double seconds = 0;
};

// The floor: its file and tables made by the constructor, Run() timing the
// inserts, the updates and the COMMIT.
class Floor {
public:
    Floor(const std::string& dir, int count) : m_count(count) {
        sqlite3_open((dir + "/peer.db").c_str(), &m_peer);
        sqlite3_exec(m_peer,
                     "PRAGMA locking_mode = EXCLUSIVE;"
                     "CREATE TABLE elements(key INT, oid INT, folder INT);"
                     "CREATE INDEX elements_key ON elements(folder, key, oid);"
                     "CREATE TABLE whatsnew(key INT, oid INT, folder INT);"
                     "CREATE INDEX whatsnew_key ON whatsnew(folder, key, oid);",
                     nullptr, nullptr, nullptr);
        const char* tables[2] = {"elements", "whatsnew"};
        for (int t = 0; t < 2; ++t) {
            sqlite3_prepare_v2(m_peer,
                               (std::string("INSERT INTO ") + tables[t] + " VALUES (?, ?, 1)").c_str(),
                               -1, &m_insert[t], nullptr);
            sqlite3_prepare_v2(m_peer,
                               (std::string("UPDATE ") + tables[t] +
                                " SET folder = 2 WHERE folder = 1 AND key = ? AND oid = ?")
                                   .c_str(),
                               -1, &m_update[t], nullptr);
        }
    }
    ~Floor() {
        for (int t = 0; t < 2; ++t) {
            sqlite3_finalize(m_insert[t]);
            sqlite3_finalize(m_update[t]);
        }
        sqlite3_close(m_peer);
    }
    Floor(const Floor&) = delete;
    Floor& operator=(const Floor&) = delete;

    Took Run() {
        const double cpu = CpuSeconds();
        const auto start = Clock::now();
        sqlite3_exec(m_peer, "BEGIN", nullptr, nullptr, nullptr);
        for (sqlite3_stmt** statements : {m_insert, m_update}) {
            for (int i = 0; i < m_count; ++i) {
                for (int t = 0; t < 2; ++t) {
                    sqlite3_bind_int(statements[t], 1, 1700000000 + i);
                    sqlite3_bind_int(statements[t], 2, i + 10);
                    sqlite3_step(statements[t]);
                    sqlite3_reset(statements[t]);
                }
            }
        }
        sqlite3_exec(m_peer, "COMMIT", nullptr, nullptr, nullptr);
        return Took{CpuSeconds() - cpu, Seconds(start)};
    }

private:
    sqlite3* m_peer = nullptr;
    sqlite3_stmt* m_insert[2] = {};
    sqlite3_stmt* m_update[2] = {};
    int m_count = 0;
};

// Files `count` new elements into `first`, moves them to `second` and
// commits the personal database to its file.
Took OursFileAndMove(HDatabase* personal, HTarget* first, HTarget* second, int count) {
    const double cpu = CpuSeconds();
    const auto start = Clock::now();
    std::vector<uint32_t> ids;
    ids.reserve(count);
    for (int i = 0; i < count; ++i) {
        HValue time;
        time.SetTimeStamp(1700000000 + i);
        HTarget* element = NewMyFolderElement(GetMyFolderMap(), "Mail", time, time);
        element->SetInt("Read", 1);
        FileElementInFolder(element, first, true);
        ids.push_back(element->GetOID());
    }
    MoveElementsToFolderID(ids.data(), count, second->GetOID());
    personal->Commit(0);
    personal->CommitToFile();
    return Took{CpuSeconds() - cpu, Seconds(start)};
}

// One round in a new installation: ours and the floor, both made before
// either is timed; their times.
std::pair<Took, Took> Round(int count, bool oursFirst) {
    const bench_pairs::OneProcessor pin;
    Installation installation;
    HTarget* first = NewFolder("First");
    HTarget* second = NewFolder("Second");
    HDatabase* personal = installation.system->GetDatabase("Personal");
    personal->Commit(0);
    personal->CommitToFile();
    Floor floor(installation.root, count);
    Took ours, theirs;
    if (oursFirst) {
        ours = OursFileAndMove(personal, first, second, count);
        theirs = floor.Run();
    } else {
        theirs = floor.Run();
        ours = OursFileAndMove(personal, first, second, count);
    }
    return {ours, theirs};
}

void BM_FileAndMove(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    static bool warmed = false;
    if (!warmed) {
        Round(count, true);
        warmed = true;
    }
    // Ours goes first in every other repetition.
    static int turn = 0;
    bench_pairs::Pairs cpu, wall;
    for (auto _ : state) {
        const auto [ours, theirs] = Round(count, turn++ % 2 == 0);
        cpu.Add(ours.cpu, theirs.cpu);
        wall.Add(ours.seconds, theirs.seconds);
        state.SetIterationTime(ours.cpu);
    }
    state.counters["floor_ms"] = cpu.Peer() * 1000;
    state.counters["ratio"] = cpu.Ratio();
    state.counters["goal"] = 3;
    state.counters["wall_ratio"] = wall.Ratio();
    state.counters["wall_ms"] = wall.Ours() * 1000;
    state.counters["floor_wall_ms"] = wall.Peer() * 1000;
}

BENCHMARK(BM_FileAndMove)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
