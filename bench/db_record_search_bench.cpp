// The record search of the database application against SQLite with
// prepared statements on the same data, in the same run, over 10^5
// records holding a String field indexed (values "v0" .. "v999", about 100
// records each) and a modification time:
//   - 200 EQ searches answered from the field index (SearchDBRecords with
//     one EQ condition, every result walked; then again with the records
//     already loaded) against
//     "SELECT * FROM entries WHERE value = ? ORDER BY value, oid";
//   - the first 50 pages of 20 of the "m"-ordered listing, each page placed
//     by the previous page's "Next"/"NID", against keyset paging
//     "SELECT * ... WHERE (mtime, oid) < (?, ?) ORDER BY mtime DESC, oid DESC
//     LIMIT 20".
// A search hands back records, so SQLite's side fetches each found row with
// all its columns. The same queries selecting only "oid" (or "mtime, oid"),
// which SQLite answers from the index alone without reading a row, are
// reported beside them as the index-only ratios.
//   - creating 10,000 records (CreateDBRecord + TouchRecordModified, with
//     the run's commit) against INSERT into a table with an index on
//     (mtime, oid) in one transaction.
// The searches and pages of both run in rounds (ours on a data system
// started afresh each round), the two sides taking turns at going first;
// the search and page ratios are the medians of the rounds' ratios ours /
// SQLite, the creation's ratio that of ours / SQLite once per run.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/DBBenchInstallation.h"
#include "bench/PairedRounds.h"
#include "db/HDBIndexUpkeep.h"
#include "db/HDBRecord.h"
#include "db/HDBRecordOperations.h"
#include "db/HDBRecordSearch.h"
#include "db/HDBSearchResult.h"
#include "server/HServerException.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr int kRecords = 100000;

std::string ValueOf(int i) { return "v" + std::to_string((i * 7919) % 1000); }
// Modification times: distinct, not in record-number order.
int32_t MTimeOf(int i) { return 1700000000 + (i * 37) % kRecords; }

class Installation : public DBBenchInstallation {
public:
    Installation() : DBBenchInstallation("record_search") {
        fid = AddField("String");
        HObject* inner = HDBDatabase::GetInner(did, 0);
        HDBField::FindByID(inner, fid)->SetInt("Sort", 1);
        GetOrCreateChild(HDBField::FindByID(inner, fid), "Index", HTYPE_MAP, "DBIndexMap");
        GetOrCreateChild(inner, "WhatsNew", HTYPE_MAP, "DBIndexMap");
        Restart();
        AddRecords(kRecords, [&](HRecord* items, int i) {
            items->SetItem(fid, HValue(ValueOf(i).c_str()));
            HValue mtime;
            mtime.SetTimeStamp(MTimeOf(i));
            items->SetValue("MTime", mtime);
        });
        HDBDatabase::GetInner(did, 0)->SetInt("LastNumber", kRecords);
        RebuildFieldIndex(did, HDBField::FindByID(HDBDatabase::GetInner(did, 0), fid));
        Restart();
        // "WhatsNew" in steps, committed like the records.
        for (int first = 1; first <= kRecords; first += 10000) {
            HObject* in = HDBDatabase::GetInner(did, 0);
            HObject* whatsNew = in->GetObject("WhatsNew");
            for (int i = first; i < first + 10000 && i <= kRecords; ++i) {
                HObject* record = FindDBRecordInInner(in, i);
                SetIndexKey(in, whatsNew, record, HValue(), HValue(record->GetValue("MTime")));
            }
            Restart();
        }
    }
    uint32_t fid = 0;
};

// Reads every column of a result row as its caller would use it; the sum
// keeps the reads from being optimised away.
int64_t ReadRow(sqlite3_stmt* statement) {
    int64_t sum = 0;
    for (int i = 0, n = sqlite3_column_count(statement); i < n; ++i) {
        if (sqlite3_column_type(statement, i) == SQLITE_TEXT) {
            sum += sqlite3_column_bytes(statement, i) + sqlite3_column_text(statement, i)[0];
        } else {
            sum += sqlite3_column_int64(statement, i);
        }
    }
    return sum;
}

sqlite3* OpenPeer(const std::string& path) {
    std::remove(path.c_str());
    sqlite3* raw = nullptr;
    sqlite3_open(path.c_str(), &raw);
    sqlite3_exec(raw, "CREATE TABLE entries(value TEXT, mtime INTEGER, oid INTEGER)", nullptr,
                 nullptr, nullptr);
    sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(raw, "INSERT INTO entries VALUES (?, ?, ?)", -1, &insert, nullptr);
    for (int i = 1; i <= kRecords; ++i) {
        const std::string value = ValueOf(i);
        sqlite3_bind_text(insert, 1, value.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 2, MTimeOf(i));
        sqlite3_bind_int(insert, 3, i);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(raw, "CREATE INDEX by_value ON entries(value, oid)", nullptr, nullptr, nullptr);
    sqlite3_exec(raw, "CREATE INDEX by_mtime ON entries(mtime, oid)", nullptr, nullptr, nullptr);
    sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    return raw;
}

// The timings of one round of ours: the 200 EQ searches over records not
// yet loaded, the same searches again with them loaded, and the 50 pages.
struct OursRound {
    double eq = 0, eqWarm = 0, paging = 0;
    int64_t found = 0;
};

// One round of ours on a freshly started data system (nothing loaded).
OursRound OursSearches(Installation& installation, const std::vector<std::string>& keys) {
    OursRound round;
    installation.Restart();
    HObject* inner = HDBDatabase::GetInner(installation.did, 0);
    HObject* search = GetOrCreateChild(inner, "BenchSearch", HTYPE_TARGET, "Object");
    HObject* entry = AsCollection(search->GetObject("Conditions"))->GetIterator()->GetNext();
    // Every key's search, walking its rows; the rows found are counted.
    auto searchAll = [&] {
        int64_t found = 0;
        for (const std::string& key : keys) {
            entry->SetString("Text", key.c_str());
            HObject* results = SearchDBRecords(installation.did, "", false, 0, 0, search, nullptr,
                                               15, false, false);
            results->SetValue("Rows", HValue(0));
            auto* rows = static_cast<HCollection*>(results->QueryType(HTYPE_COLLECTION));
            for (HIterator* it = rows->GetIterator(); it->HasNext();) {
                benchmark::DoNotOptimize(it->GetNext());
                ++found;
            }
            DestroyDBObject(dynamic_cast<HDBSearchResultCollection*>(results));
        }
        return found;
    };
    auto start = Clock::now();
    round.found = searchAll();
    round.eq = Seconds(start);
    // The same searches again with the records loaded: what is left is
    // the look-up and the collection, without reading the objects.
    start = Clock::now();
    searchAll();
    round.eqWarm = Seconds(start);

    start = Clock::now();
    int32_t head = 0;
    uint32_t headID = 0;
    for (int page = 0; page < 50; ++page) {
        HObject* rows = SearchDBRecords(installation.did, "m", false, head, headID, nullptr,
                                        nullptr, 15, false, false);
        rows->SetValue("Rows", HValue(20));
        auto* list20 = static_cast<HCollection*>(rows->QueryType(HTYPE_COLLECTION));
        for (HIterator* it = list20->GetIterator(); it->HasNext();) benchmark::DoNotOptimize(it->GetNext());
        const HValue nid(rows->GetValue("NID"));
        headID = nid.GetDWord();
        // The next page's head record: the one of "NID".
        HPersist* record = headID != 0 ? static_cast<HPersist*>(inner->QueryType(HTYPE_PERSIST))
                                             ->GetDatabase()->Load(headID)
                                       : nullptr;
        head = record != nullptr ? record->GetValue("RNumber").GetInt() : 0;
    }
    round.paging = Seconds(start);
    return round;
}

// The timings of one round of SQLite: each query first as SQLite answers
// it from the index alone, then fetching the found rows.
struct PeerRound {
    double eq = 0, eqIndexOnly = 0, paging = 0, pagingIndexOnly = 0;
    int64_t found = 0;
};

PeerRound PeerSearches(sqlite3* raw) {
    PeerRound round;
    for (const bool rows : {false, true}) {
        std::mt19937 random(7);
        sqlite3_stmt* eqStatement = nullptr;
        sqlite3_prepare_v2(raw,
                           rows ? "SELECT * FROM entries WHERE value = ? ORDER BY value, oid"
                                : "SELECT oid FROM entries WHERE value = ? ORDER BY value, oid",
                           -1, &eqStatement, nullptr);
        int64_t sum = 0;
        auto start = Clock::now();
        for (int i = 0; i < 200; ++i) {
            const std::string key = "v" + std::to_string(random() % 1000);
            sqlite3_bind_text(eqStatement, 1, key.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(eqStatement) == SQLITE_ROW) {
                sum += ReadRow(eqStatement);
                if (rows) ++round.found;
            }
            sqlite3_reset(eqStatement);
        }
        (rows ? round.eq : round.eqIndexOnly) = Seconds(start);
        benchmark::DoNotOptimize(sum);
        sqlite3_finalize(eqStatement);

        // "mtime" and "oid" are the last two columns in both forms.
        sqlite3_stmt* first = nullptr;
        sqlite3_stmt* next = nullptr;
        sqlite3_prepare_v2(raw,
                           rows ? "SELECT * FROM entries ORDER BY mtime DESC, oid DESC LIMIT 20"
                                : "SELECT mtime, oid FROM entries "
                                  "ORDER BY mtime DESC, oid DESC LIMIT 20",
                           -1, &first, nullptr);
        sqlite3_prepare_v2(raw,
                           rows ? "SELECT * FROM entries WHERE (mtime, oid) < (?, ?) "
                                  "ORDER BY mtime DESC, oid DESC LIMIT 20"
                                : "SELECT mtime, oid FROM entries WHERE (mtime, oid) < (?, ?) "
                                  "ORDER BY mtime DESC, oid DESC LIMIT 20",
                           -1, &next, nullptr);
        start = Clock::now();
        int64_t mtime = 0, oid = 0;
        for (int page = 0; page < 50; ++page) {
            sqlite3_stmt* s = page == 0 ? first : next;
            if (page > 0) {
                sqlite3_bind_int64(s, 1, mtime);
                sqlite3_bind_int64(s, 2, oid);
            }
            const int columns = sqlite3_column_count(s);
            while (sqlite3_step(s) == SQLITE_ROW) {
                sum += ReadRow(s);
                mtime = sqlite3_column_int64(s, columns - 2);
                oid = sqlite3_column_int64(s, columns - 1);
            }
            sqlite3_reset(s);
        }
        (rows ? round.paging : round.pagingIndexOnly) = Seconds(start);
        benchmark::DoNotOptimize(sum);
        sqlite3_finalize(first);
        sqlite3_finalize(next);
    }
    return round;
}

// Rounds of ours and SQLite in each run: a round of ours takes 2-80 ms, a
// round of SQLite a few, so that a single pair swings with the machine's
// other work; the ratios are the medians of the rounds' ratios.
constexpr int kRounds = 15;

void BM_RecordSearchAgainstSQLite(benchmark::State& state) {
    std::vector<double> eqRatios, eqIndexOnlyRatios, eqWarmRatios, pagingRatios,
        pagingIndexOnlyRatios, createRatios;
    std::vector<double> eqTimes, eqWarmTimes, eqPeerTimes, pagingTimes, pagingPeerTimes;
    int64_t found = 0, foundPeer = 0;
    double create = 0, createPeer = 0;
    const std::string path = "/tmp/qorin_record_search_peer_" + std::to_string(getpid()) + ".db";
    for (auto _ : state) try {
        Installation installation;
        HObject* inner = HDBDatabase::GetInner(installation.did, 0);
        HObject* search = GetOrCreateChild(inner, "BenchSearch", HTYPE_TARGET, "Object");
        HObject* list = GetOrCreateChild(search, "Conditions", HTYPE_COLLECTION, "List");
        HObject* entry = NewObjectOfClass("Object", list);
        AsCollection(list)->Add(entry);
        entry->SetDWord("FID", installation.fid);
        entry->SetString("Expr", "EQ");
        std::mt19937 random(7);
        std::vector<std::string> keys;
        for (int i = 0; i < 200; ++i) keys.push_back("v" + std::to_string(random() % 1000));
        sqlite3* raw = OpenPeer(path);

        // Ours and SQLite take turns at going first.
        for (int r = 0; r < kRounds; ++r) {
            OursRound ours;
            PeerRound peer;
            if (r % 2 == 0) {
                ours = OursSearches(installation, keys);
                peer = PeerSearches(raw);
            } else {
                peer = PeerSearches(raw);
                ours = OursSearches(installation, keys);
            }
            found = ours.found;
            foundPeer = peer.found;
            eqRatios.push_back(ours.eq / peer.eq);
            eqIndexOnlyRatios.push_back(ours.eq / peer.eqIndexOnly);
            eqWarmRatios.push_back(ours.eqWarm / peer.eq);
            pagingRatios.push_back(ours.paging / peer.paging);
            pagingIndexOnlyRatios.push_back(ours.paging / peer.pagingIndexOnly);
            eqTimes.push_back(ours.eq);
            eqWarmTimes.push_back(ours.eqWarm);
            eqPeerTimes.push_back(peer.eq);
            pagingTimes.push_back(ours.paging);
            pagingPeerTimes.push_back(peer.paging);
        }

        // 10,000 records created, once: they change what the searches meet.
        installation.Restart();
        inner = HDBDatabase::GetInner(installation.did, 0);
        auto start = Clock::now();
        for (int i = 0; i < 10000; ++i) {
            HDBRecord* record = CreateDBRecordInDatabase(inner, 0);
            TouchRecordModified(inner, record, true);
        }
        installation.Restart();
        const double created = Seconds(start);

        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(raw, "INSERT INTO entries VALUES ('', ?, ?)", -1, &insert, nullptr);
        start = Clock::now();
        sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < 10000; ++i) {
            sqlite3_bind_int(insert, 1, 1800000000 + i);
            sqlite3_bind_int(insert, 2, kRecords + 1 + i);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
        const double inserted = Seconds(start);
        sqlite3_finalize(insert);
        sqlite3_close(raw);
        std::remove(path.c_str());
        create += created;
        createPeer += inserted;
        createRatios.push_back(created / inserted);
    } catch (const HServerException& e) {
        state.SkipWithError(("HServerException " + std::to_string(e.GetCode())).c_str());
        return;
    }
    using bench_pairs::Median;
    const double runs = static_cast<double>(state.iterations());
    state.counters["rounds"] = kRounds;
    state.counters["eq_s"] = Median(eqTimes);
    state.counters["eq_sqlite_s"] = Median(eqPeerTimes);
    state.counters["eq_ratio"] = Median(eqRatios);
    state.counters["eq_index_only_ratio"] = Median(eqIndexOnlyRatios);
    state.counters["eq_warm_s"] = Median(eqWarmTimes);
    state.counters["eq_warm_ratio"] = Median(eqWarmRatios);
    state.counters["eq_found"] = static_cast<double>(found);
    state.counters["eq_found_sqlite"] = static_cast<double>(foundPeer);
    state.counters["page50_s"] = Median(pagingTimes);
    state.counters["page50_sqlite_s"] = Median(pagingPeerTimes);
    state.counters["page50_ratio"] = Median(pagingRatios);
    state.counters["page50_index_only_ratio"] = Median(pagingIndexOnlyRatios);
    state.counters["create_us_per_record"] = create / runs / 10000 * 1e6;
    state.counters["insert_us_per_row"] = createPeer / runs / 10000 * 1e6;
    state.counters["create_ratio"] = Median(createRatios);
}
BENCHMARK(BM_RecordSearchAgainstSQLite)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
