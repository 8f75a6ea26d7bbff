// Record copy between two databases against SQLite, in the same run on the
// same disk: 10,000 records with 8 paired fields (no files) copied through
// the copy record editor in slices of 1,000 rows, each slice committed as a
// page would commit it, against `INSERT INTO dst SELECT ... FROM src` with
// the same conversions as SQL expressions (printf('%.2f', n), date and time
// texts, text to number) into a table with one index. Each of our copies
// runs the whole record-editor road: stamps, the creator, creation-time and
// modification indexes and one field index.
//
// Both sides time their durable commits: ours the ten slice commits, the
// peer the COMMIT of its statement (neither times building its data). They
// are timed in processor time (of the process; nothing here runs on a
// second thread): while other processes write to the disk the waits of our
// ten synced commits grow several times over, and the wall-time ratio
// moved with them from run to run by half. A repetition runs three rounds,
// each on a fresh installation, ours and the peer one right after the
// other on one processor, the peer first in every other round (counted
// across the repetitions); ratio = the median of the rounds' processor-time
// ratios ours / SQLite, wall_ratio the same in wall time, ours_s and
// sqlite_s the sides' wall times, ours_cpu_s and sqlite_cpu_s their
// processor times (medians). The process's first round (untimed) comes
// before all: it touches the memory and the SQLite code for the first time.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <time.h>

#include <chrono>
#include <string>
#include <vector>

#include "VESKTools/HDate.h"
#include "bench/DBBenchInstallation.h"
#include "bench/PairedRounds.h"
#include "db/HDBRecordCopier.h"

namespace {

using bench_pairs::Timer;
using bench_pairs::Took;

// Source type, destination type of each pair.
const std::vector<std::pair<const char*, const char*>> kPairs = {
    {"String", "String"}, {"Number", "String"}, {"Date", "Text"},       {"Time", "String"},
    {"String", "Number"}, {"Number", "Number"}, {"Boolean", "Boolean"}, {"TimeSpan", "TimeSpan"}};

class Installation : public DBBenchInstallation {
public:
    explicit Installation(int records) : DBBenchInstallation("record_copy_bench") {
        std::vector<uint32_t> sources;
        for (const auto& pair : kPairs) sources.push_back(AddField(pair.first));
        HObject* inner = HDBDatabase::GetInner(did, 0);
        HDBField::FindByID(inner, sources[1])->SetInt("Decimal", 2);
        HObject* folders = system->GetObject("DB")->GetObject("Folders");
        HDBDatabase* entry = AddDatabaseToFolder(AsCollection(folders)->GetHead());
        entry->CreateInner();
        destination = entry->GetOID();
        std::vector<uint32_t> targets;
        HObject* destInner = HDBDatabase::GetInner(destination, 0);
        HObject* fields = GetOrCreateChild(destInner, "Fields", HTYPE_COLLECTION, "DBFields");
        for (const auto& pair : kPairs) {
            HObject* field = NewObjectOfClass("DBField", destInner);
            AsCollection(fields)->Add(field);
            field->SetString("Type", pair.second);
            targets.push_back(field->GetOID());
        }
        HObject* indexed = HDBField::FindByID(destInner, targets[0]);
        indexed->SetInt("Sort", 1);
        GetOrCreateChild(indexed, "Index", HTYPE_MAP, "DBIndexMap");
        HDBRecordCopier* copier = NewDBRecordCopier(GetOrCreateDBRecordCopiers(inner));
        copier->SetName("Bench");
        copier->SetDestination(destination);
        for (size_t i = 0; i < kPairs.size(); ++i) copier->AddFieldPair(sources[i], targets[i]);
        copierID = copier->GetOID();
        Restart();
        AddRecords(records, [&](HRecord* items, int i) {
            items->SetItem(sources[0],
                           HValue(("text " + std::to_string(i * 7919 % 100000)).c_str()));
            items->SetItem(sources[1], HValue(i * 1.25));
            items->SetItem(sources[2], HValue(HDate(2026, 1 + i % 12, 1 + i % 28)));
            items->SetItem(sources[3], HValue(HTime(i % 24, i % 60, 0)));
            items->SetItem(sources[4], HValue(std::to_string(i % 1000).c_str()));
            items->SetItem(sources[5], HValue(i % 500 * 0.5));
            if (i % 2 == 0) items->SetItem(sources[6], HValue(1));
            items->SetItem(sources[7], HValue(i * 60));
        });
    }

    uint32_t destination = 0;
    uint32_t copierID = 0;
};

// The time of the whole copy, slice by slice with a commit after each.
Took CopyAll(Installation& site, int expected) {
    int32_t count = 0;
    int32_t number = 0;
    uint32_t position = 0;
    const Timer timer;
    for (bool more = true; more;) {
        HDBRecordCopier* copier =
            FindDBRecordCopier(FindDBRecordCopiersByID(site.did), site.copierID);
        copier->SetCounter(&count);
        more = copier->CopyAll(number, position);
        site.Restart();
    }
    const Took took = timer.Stop();
    if (count != expected) std::abort();
    return took;
}

Took SQLitePeer(const std::string& path, int n) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE src(id INTEGER PRIMARY KEY, s TEXT, n REAL, d TEXT, t TEXT, "
                 "ns TEXT, r REAL, b INTEGER, span INTEGER);"
                 "CREATE TABLE dst(id INTEGER PRIMARY KEY, s TEXT, n TEXT, d TEXT, t TEXT, "
                 "ns REAL, r REAL, b INTEGER, span INTEGER, ctime INTEGER, uid INTEGER);"
                 "CREATE INDEX dst_s ON dst(s);",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* row = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO src VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)", -1, &row, nullptr);
    for (int i = 1; i <= n; ++i) {
        char date[16];
        char time[16];
        std::snprintf(date, sizeof date, "2026-%02d-%02d", 1 + i % 12, 1 + i % 28);
        std::snprintf(time, sizeof time, "%02d:%02d:00", i % 24, i % 60);
        const std::string s = "text " + std::to_string(i * 7919 % 100000);
        const std::string ns = std::to_string(i % 1000);
        sqlite3_bind_int(row, 1, i);
        sqlite3_bind_text(row, 2, s.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(row, 3, i * 1.25);
        sqlite3_bind_text(row, 4, date, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(row, 5, time, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(row, 6, ns.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(row, 7, i % 500 * 0.5);
        if (i % 2 == 0) {
            sqlite3_bind_int(row, 8, 1);
        } else {
            sqlite3_bind_null(row, 8);
        }
        sqlite3_bind_int(row, 9, i * 60);
        sqlite3_step(row);
        sqlite3_reset(row);
    }
    sqlite3_finalize(row);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);

    const Timer timer;
    sqlite3_exec(db,
                 "INSERT INTO dst(s, n, d, t, ns, r, b, span, ctime, uid) "
                 "SELECT s, printf('%.2f', n), "
                 "CAST(strftime('%Y', d) AS INTEGER) || '/' || CAST(strftime('%m', d) AS INTEGER) "
                 "|| '/' || CAST(strftime('%d', d) AS INTEGER), "
                 "CAST(substr(t, 1, 2) AS INTEGER) || ':' || substr(t, 4, 2), "
                 "CAST(ns AS REAL), r, b, span, strftime('%s', 'now'), 0 FROM src",
                 nullptr, nullptr, nullptr);
    const Took took = timer.Stop();
    sqlite3_close(db);
    return took;
}

void BM_CopyRecordsAgainstSQLite(benchmark::State& state) {
    constexpr int kRounds = 3;
    const int n = static_cast<int>(state.range(0));
    static bool warmed = false;
    if (!warmed) {
        Installation site(n);
        CopyAll(site, n);
        SQLitePeer(site.Root() + "peer.sqlite", n);
        warmed = true;
    }
    // Ours goes first in every other round, counted across the repetitions.
    static int turn = 0;
    std::vector<double> ours, peers, oursCpu, peersCpu, ratios, wallRatios;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            Installation site(n);
            Took mine, theirs;
            {
                const bench_pairs::OneProcessor pin;
                if (turn++ % 2 == 0) {
                    mine = CopyAll(site, n);
                    theirs = SQLitePeer(site.Root() + "peer.sqlite", n);
                } else {
                    theirs = SQLitePeer(site.Root() + "peer.sqlite", n);
                    mine = CopyAll(site, n);
                }
            }
            ours.push_back(mine.seconds);
            peers.push_back(theirs.seconds);
            oursCpu.push_back(mine.cpu);
            peersCpu.push_back(theirs.cpu);
            ratios.push_back(mine.cpu / theirs.cpu);
            wallRatios.push_back(mine.seconds / theirs.seconds);
        }
    }
    state.counters["ours_s"] = bench_pairs::Median(ours);
    state.counters["sqlite_s"] = bench_pairs::Median(peers);
    state.counters["ours_cpu_s"] = bench_pairs::Median(oursCpu);
    state.counters["sqlite_cpu_s"] = bench_pairs::Median(peersCpu);
    state.counters["ratio"] = bench_pairs::Median(ratios);
    state.counters["wall_ratio"] = bench_pairs::Median(wallRatios);
}
BENCHMARK(BM_CopyRecordsAgainstSQLite)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
