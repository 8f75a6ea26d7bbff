// The version conversion walk: HDBConverter::Convert of the last step over
// 500 generated "8.0" databases of 200 records each, called in slices with
// a 30-second budget until it answers 0, against a raw SQLite loop that
// opens each of the same files, updates one row and commits, in the same
// run. Counters: "dbs_per_second" of each, "slices" the calls the walk
// needed, "ratio" = our seconds per database / the raw loop's.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/DBBenchInstallation.h"
#include "VESKTools/HDate.h"
#include "db/HDBAccess.h"
#include "db/HDBJuvet80ToTamvik90.h"
#include "system/HDataSystemServices.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDatabases = 500;
constexpr int kRecords = 200;
constexpr int kBudgetSeconds = 30;
// Databases made per commit of the run, so that the catalogue's changes
// never pile up.
constexpr int kPerCommit = 50;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

uint32_t MakeDatabase(DBBenchInstallation& installation, HObject* folder) {
    HDBDatabase* entry = AddDatabaseToFolder(folder);
    entry->CreateInner();
    const uint32_t did = entry->GetOID();
    HObject* inner = HDBDatabase::GetInner(did, 0);
    inner->SetString("Version", "8.0");
    HObject* fields = GetOrCreateChild(inner, "Fields", HTYPE_COLLECTION, "DBFields");
    HObject* field = NewObjectOfClass("DBField", inner);
    AsCollection(fields)->Add(field);
    field->SetString("Type", "String");
    GetOrCreateDBAccessChild(inner, "Access")->SetInt("All", 15);
    HMap* records = AsMap(GetOrCreateChild(inner, "Records", HTYPE_MAP, "DBRecords"));
    for (int i = 1; i <= kRecords; ++i) {
        HObject* record = NewObjectOfClass("DBRecord", inner);
        records->Add(HValue(i), record);
        record->SetInt("RNumber", i);
        AsRecord(record)->SetItem(field->GetOID(), HValue("value"));
    }
    (void)installation;
    CloseDatabaseByID(did);
    return did;
}

// Opens each file, changes the first stored row and commits. The row gets
// one byte more: SQLite skips writing a cell whose new bytes equal the old
// ones, and a transaction that wrote nothing commits without a journal or
// a sync, so rewriting the row unchanged would time open-read-close. The
// files are not read again after this loop.
double RawLoop(const std::vector<std::string>& paths) {
    const auto start = Clock::now();
    for (const std::string& path : paths) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            sqlite3_exec(db,
                         "BEGIN IMMEDIATE; UPDATE vesk_main SET object_data = object_data || x'00' "
                         "WHERE oid = (SELECT MIN(oid) FROM vesk_main); COMMIT;",
                         nullptr, nullptr, nullptr);
        }
        sqlite3_close(db);
    }
    return Seconds(start);
}

void BM_ConvertAgainstRawSQLiteLoop(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        DBBenchInstallation installation("converter");
        HObject* root = installation.system->GetObject("DB");
        root->SetInt("ConnectTamvik", 1);
        root->SetString("Version", "8.0");
        std::vector<std::string> paths;
        HObject* folder = AsCollection(root->GetObject("Folders"))->GetHead();
        for (int i = 1; i < kDatabases; ++i) {
            MakeDatabase(installation, folder);
            if (i % kPerCommit == 0) {
                installation.Restart();
                folder = AsCollection(installation.system->GetObject("DB")->GetObject("Folders"))
                             ->GetHead();
            }
        }
        installation.Restart();
        for (HIterator* it = AsCollection(installation.system->GetObject("DB")->GetObject(
                                              "Databases"))
                                 ->GetIterator();
             it->HasNext();) {
            HString path;
            GetDBDatabaseFilePath(path, it->GetNext()->GetOID());
            paths.emplace_back(path.GetText());
        }
        ResetStandaloneMode();
        state.ResumeTiming();

        const auto start = Clock::now();
        int slices = 0;
        uint32_t resume = 0;
        do {
            ++slices;
            resume = HDBJuvet80ToTamvik90::Instance()->Convert(resume, HGetCurrentTime(),
                                                               kBudgetSeconds);
        } while (resume != 0);
        installation.system->Commit();
        const double ours = Seconds(start);

        state.PauseTiming();
        const double raw = RawLoop(paths);
        const double count = static_cast<double>(paths.size());
        state.counters["dbs_per_second"] = count / ours;
        state.counters["raw_dbs_per_second"] = count / raw;
        state.counters["slices"] = slices;
        state.counters["ratio"] = ours / raw;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ConvertAgainstRawSQLiteLoop)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
