// The re-lookup of 10^5 records through a relation to a database of 10^4
// records (its key field indexed), three lookup fields refreshed, against
// SQLite doing the same update with a join in one transaction over an
// indexed key: UPDATE r SET l1 = (SELECT s1 FROM rel WHERE rel.k = r.k), ...
// Both stores are files and both sides time their durable commits: ours
// the re-lookup, which commits the database file after every 1000 records
// by design (100 synced commits), SQLite its BEGIN, UPDATE and COMMIT (one).
// Neither times building its data or opening its file.
//
// Both are timed in processor time (of the process; nothing here runs on a
// second thread): while other processes write to the disk the waits of
// our hundred synced commits grow many times over, and the wall-time ratio
// moved with them from run to run by more than half. wall_ratio is
// that ratio, ms_ours and ms_sqlite the sides' wall times, cpu_ms_ours and
// cpu_ms_sqlite their processor times (medians of the rounds).
//
// An iteration is a round: ours and the peer one right after the other on
// one processor, the peer first in every other round (counted across the
// repetitions), the peer on a file of its own per round; ratio = the median
// of the rounds' processor-time ratios. The process's first re-lookup and
// first peer run (untimed) come before all: they touch the memory and the
// SQLite code for the first time.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <time.h>

#include <chrono>
#include <string>
#include <vector>

#include "DBBenchInstallation.h"
#include "PairedRounds.h"
#include "db/HDBFieldRelation.h"
#include "db/HDBFieldSettings.h"
#include "db/HDBReLookup.h"

namespace {

constexpr int kRecords = 100000;
constexpr int kRelated = 10000;

using bench_pairs::Timer;
using bench_pairs::Took;

std::string Key(int i) { return "K" + std::to_string(i % kRelated); }

// The peer: the same tables in a SQLite file.
Took SQLiteUpdate(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE r(k TEXT, l1 TEXT, l2 REAL, l3 TEXT);"
                 "CREATE TABLE rel(k TEXT, s1 TEXT, s2 REAL, s3 TEXT);"
                 "CREATE INDEX rel_k ON rel(k);",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO rel VALUES (?,?,?,?)", -1, &insert, nullptr);
    for (int i = 0; i < kRelated; ++i) {
        const std::string k = Key(i);
        const std::string s1 = "name " + std::to_string(i);
        sqlite3_bind_text(insert, 1, k.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, s1.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 3, i + 0.25);
        sqlite3_bind_text(insert, 4, s1.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_prepare_v2(db, "INSERT INTO r(k) VALUES (?)", -1, &insert, nullptr);
    for (int i = 1; i <= kRecords; ++i) {
        const std::string k = Key(i);
        sqlite3_bind_text(insert, 1, k.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const Timer timer;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_exec(db,
                 "UPDATE r SET l1 = (SELECT s1 FROM rel WHERE rel.k = r.k),"
                 " l2 = (SELECT s2 FROM rel WHERE rel.k = r.k),"
                 " l3 = (SELECT s3 FROM rel WHERE rel.k = r.k)",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const Took took = timer.Stop();
    sqlite3_close(db);
    return took;
}

void BM_ReLookupAgainstSQLite(benchmark::State& state) {
    DBBenchInstallation site("relookup", [] { RegisterDBFieldRelationServices(); });
    const uint32_t did = site.did;
    HDBDatabase* relatedEntry = AddDatabaseToFolder(GetDBParent(did));
    relatedEntry->CreateInner();
    const uint32_t rdid = relatedEntry->GetOID();
    auto addField = [](uint32_t db, const char* type) {
        HObject* inner = HDBDatabase::GetInner(db, 0);
        HObject* fields = GetOrCreateChild(inner, "Fields", HTYPE_COLLECTION, "DBFields");
        HObject* field = NewObjectOfClass("DBField", inner);
        AsCollection(fields)->Add(field);
        field->SetString("Type", type);
        return field->GetOID();
    };
    const uint32_t rk = addField(rdid, "String");
    const uint32_t s1 = addField(rdid, "String");
    const uint32_t s2 = addField(rdid, "Number");
    const uint32_t s3 = addField(rdid, "String");
    {
        HObject* inner = HDBDatabase::GetInner(rdid, 0);
        HDBField::FindByID(inner, s2)->SetInt("Decimal", 2);
        HMap* records = AsMap(GetOrCreateChild(inner, "Records", HTYPE_MAP, "DBRecords"));
        for (int i = 0; i < kRelated; ++i) {
            HObject* record = NewObjectOfClass("DBRecord", inner);
            records->Add(HValue(i + 1), record);
            record->SetInt("RNumber", i + 1);
            const std::string name = "name " + std::to_string(i);
            AsRecord(record)->SetItem(rk, HValue(Key(i).c_str()));
            AsRecord(record)->SetItem(s1, HValue(name.c_str()));
            AsRecord(record)->SetItem(s2, HValue(i + 0.25));
            AsRecord(record)->SetItem(s3, HValue(name.c_str()));
        }
    }
    const uint32_t k = site.AddField("String");
    const uint32_t l1 = site.AddField("String");
    const uint32_t l2 = site.AddField("Number");
    const uint32_t l3 = site.AddField("String");
    site.Restart();
    site.AddRecords(kRecords, [&](HRecord* items, int i) { items->SetItem(k, HValue(Key(i).c_str())); });
    const uint32_t rlid = AddFieldRelation("Clients", did, k, rdid, rk, 0, 0, 0, 0);
    for (auto [fid, source] : {std::pair{l1, s1}, std::pair{l2, s2}, std::pair{l3, s3}}) {
        SetLookupRelation(HDBField::FindByID(HDBDatabase::GetInner(did, 0), fid), 1, did, rlid,
                          source);
    }
    site.Restart();

    auto ours = [&] {
        const Timer timer;
        RunReLookup(did, rlid, 0, "", 0);
        const Took took = timer.Stop();
        site.Restart();
        return took;
    };
    int peerRun = 0;
    auto peer = [&] {
        return SQLiteUpdate(site.Root() + "peer" + std::to_string(peerRun++) + ".sqlite");
    };
    static bool warmed = false;
    if (!warmed) {
        ours();
        peer();
        warmed = true;
    }
    // Ours goes first in every other round, counted across the repetitions.
    static int turn = 0;
    std::vector<double> ratios, wallRatios, oursWall, peerWall, oursCpu, peerCpu;
    for (auto _ : state) {
        Took mine, theirs;
        {
            const bench_pairs::OneProcessor pin;
            if (turn++ % 2 == 0) {
                mine = ours();
                theirs = peer();
            } else {
                theirs = peer();
                mine = ours();
            }
        }
        ratios.push_back(mine.cpu / theirs.cpu);
        wallRatios.push_back(mine.seconds / theirs.seconds);
        oursWall.push_back(mine.seconds);
        peerWall.push_back(theirs.seconds);
        oursCpu.push_back(mine.cpu);
        peerCpu.push_back(theirs.cpu);
    }
    state.counters["ratio"] = bench_pairs::Median(ratios);
    state.counters["wall_ratio"] = bench_pairs::Median(wallRatios);
    state.counters["ms_ours"] = bench_pairs::Median(oursWall) * 1000;
    state.counters["ms_sqlite"] = bench_pairs::Median(peerWall) * 1000;
    state.counters["cpu_ms_ours"] = bench_pairs::Median(oursCpu) * 1000;
    state.counters["cpu_ms_sqlite"] = bench_pairs::Median(peerCpu) * 1000;
}
BENCHMARK(BM_ReLookupAgainstSQLite)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
