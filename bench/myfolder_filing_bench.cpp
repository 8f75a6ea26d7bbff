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
//     making its tables. ratio = ours / floor (aim: within 3).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "QorinObject/MyFolder/HMyFolderFiling.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "PersonalBenchSupport.h"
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

double Floor(const std::string& dir, int count) {
    sqlite3* peer = nullptr;
    sqlite3_open((dir + "/peer.db").c_str(), &peer);
    sqlite3_exec(peer,
                 "PRAGMA locking_mode = EXCLUSIVE;"
                 "CREATE TABLE elements(key INT, oid INT, folder INT);"
                 "CREATE INDEX elements_key ON elements(folder, key, oid);"
                 "CREATE TABLE whatsnew(key INT, oid INT, folder INT);"
                 "CREATE INDEX whatsnew_key ON whatsnew(folder, key, oid); BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert[2] = {};
    sqlite3_stmt* update[2] = {};
    const char* tables[2] = {"elements", "whatsnew"};
    for (int t = 0; t < 2; ++t) {
        sqlite3_prepare_v2(peer, (std::string("INSERT INTO ") + tables[t] + " VALUES (?, ?, 1)").c_str(),
                           -1, &insert[t], nullptr);
        sqlite3_prepare_v2(peer, (std::string("UPDATE ") + tables[t] +
                                  " SET folder = 2 WHERE folder = 1 AND key = ? AND oid = ?").c_str(),
                           -1, &update[t], nullptr);
    }
    const auto start = Clock::now();
    for (sqlite3_stmt** statements : {insert, update}) {
        for (int i = 0; i < count; ++i) {
            for (int t = 0; t < 2; ++t) {
                sqlite3_bind_int(statements[t], 1, 1700000000 + i);
                sqlite3_bind_int(statements[t], 2, i + 10);
                sqlite3_step(statements[t]);
                sqlite3_reset(statements[t]);
            }
        }
    }
    sqlite3_exec(peer, "COMMIT", nullptr, nullptr, nullptr);
    const double took = Seconds(start);
    for (int t = 0; t < 2; ++t) {
        sqlite3_finalize(insert[t]);
        sqlite3_finalize(update[t]);
    }
    sqlite3_close(peer);
    return took;
}

void BM_FileAndMove(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    double ours = 0, floor = 0;
    for (auto _ : state) {
        Installation installation;
        HTarget* first = NewFolder("First");
        HTarget* second = NewFolder("Second");
        HDatabase* personal = installation.system->GetDatabase("Personal");
        personal->Commit(0);
        personal->CommitToFile();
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
        const double took = Seconds(start);
        ours += took;
        floor += Floor(installation.root, count);
        state.SetIterationTime(took);
    }
    state.counters["floor_ms"] = floor * 1000 / state.iterations();
    state.counters["ratio"] = floor > 0 ? ours / floor : 0;
    state.counters["goal"] = 3;
}

BENCHMARK(BM_FileAndMove)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
