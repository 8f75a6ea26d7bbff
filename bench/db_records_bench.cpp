// Record-level index work of the database application against raw SQLite,
// in the same run on the same disk: rebuilding a String field's index from
// n records (RebuildFieldIndex, steps of 1000 records with commits, then
// the run's commit) against "CREATE INDEX" on a table holding the same
// (value, oid) rows; deleting every record page by page
// (DeleteRecordsBatch) against "DELETE FROM" on a table with the same
// number of index entries; and the row sets' pages and hit count (below).
// Each size of the first runs in a process of its own, so the reported
// peak resident memory (its high-water marks) is that size's own: it
// stays flat as n grows, thanks to the 1000-record steps. Ratio = ours /
// SQLite.
// Both sides time durable commits: ours the rebuild's steps with their
// commits and the run's commit, SQLite its CREATE INDEX and its DELETE, each
// a transaction of its own. CREATE INDEX is the median of five (before,
// between and after our rebuild and deletion).
// From 10^5 records on, the rebuild's and the deletion's growth are
// reported too (rebuild_growth_x10, delete_growth_x10): their time at n
// records over the median of six runs at a tenth of the records, three run
// just before the run of n and three just after, all on one processor, so
// that both sizes meet the same load and processor; about 10 where the work grows as the records
// do. The runs still commit every 1,000 records durably, but the growth is taken in the processor
// time of each run's process: the wait for the disk's syncs, which swings with whatever else writes
// to the disk, is not the work's own growth. rebuild_wall_growth_x10 and delete_wall_growth_x10 are
// the same in wall time, syncs included.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/DBBenchInstallation.h"
#include "bench/PairedRounds.h"
#include "db/HDBDatabase.h"
#include "db/HDBField.h"
#include "db/HDBIndexUpkeep.h"
#include "db/HDBRowSet.h"
#include "db/HDBSearchUtilities.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HRecord.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"
#include "system/HQorinDataSystem.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The thread's CPU time in seconds: the figures beside the wall-clock ones,
// steadier on a loaded machine.
double CpuNow() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The process's processor time in seconds (a size's run has its process of
// its own): the rebuild's and the deletion's growth figures are read from
// it, as their wall time also holds the waits for the disk's syncs.
using bench_pairs::CpuSeconds;

struct Result {
    double rebuild = 0, createIndex = 0, remove = 0, deleteFrom = 0;
    // The rebuild's and the deletion's processor time.
    double rebuildCpu = 0, removeCpu = 0;
    long peakKiB = 0;
    // The peak resident memory of each phase of ours: building the records
    // (the setup), the rebuild, the deletion.
    long setupPeakKiB = 0, rebuildPeakKiB = 0, deletePeakKiB = 0;
};

// The process's peak resident memory since the last ResetPeakKiB (VmHWM).
long PeakKiB() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof(line), status) != nullptr) {
        if (std::sscanf(line, "VmHWM: %ld", &kib) == 1) break;
    }
    std::fclose(status);
    return kib;
}

// Starts the next phase's peak at the memory resident now (Linux's
// clear_refs "5"); the child's overall peak is the largest phase peak.
void ResetPeakKiB() {
    FILE* refs = std::fopen("/proc/self/clear_refs", "w");
    if (refs == nullptr) return;
    std::fputs("5", refs);
    std::fclose(refs);
}

std::string Value(std::mt19937& random) { return "v" + std::to_string(random() % 1000000); }

// The installation with one user-defined database of n records holding a
// String field.
class Installation : public DBBenchInstallation {
public:
    explicit Installation(int n) : DBBenchInstallation("records_bench") {
        fid = AddField("String");
        Restart();
        std::mt19937 random(4711);
        AddRecords(
            n, [&](HRecord* items, int) { items->SetItem(fid, HValue(Value(random).c_str())); });
    }

    uint32_t fid = 0;
};

// The same values in SQLite, as (value, oid) rows of the table "entries"
// in a new file at path, inserted in a transaction left open. With numbers
// each row also holds its record's number (the records are numbered from 1
// in the order they were added) in a third column, "rnumber".
sqlite3* OpenEntries(const std::string& path, int n, bool numbers = false) {
    std::remove(path.c_str());
    sqlite3* raw = nullptr;
    sqlite3_open(path.c_str(), &raw);
    sqlite3_exec(raw,
                 numbers ? "CREATE TABLE entries(value TEXT, oid INTEGER, rnumber INTEGER)"
                         : "CREATE TABLE entries(value TEXT, oid INTEGER)",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(
        raw,
        numbers ? "INSERT INTO entries VALUES (?, ?, ?2)" : "INSERT INTO entries VALUES (?, ?)", -1,
        &insert, nullptr);
    std::mt19937 random(4711);
    for (int i = 1; i <= n; ++i) {
        const std::string value = Value(random);
        sqlite3_bind_text(insert, 1, value.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 2, i);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    return raw;
}

// Reads pages of 20 rows of the row set, one at each head; the sum of
// their objects' IDs.
uint64_t ReadPages(HObject* rowSet, const std::vector<std::string>& heads) {
    uint64_t sum = 0;
    for (const std::string& head : heads) {
        rowSet->SetValue("Rows", HValue(20));
        rowSet->SetValue("Head", HValue(head.c_str()));
        HCollection* rows = AsCollection(rowSet);
        for (HIterator* it = rows->GetIterator(); it->HasNext();) sum += it->GetNext()->GetOID();
    }
    return sum;
}

// Creates the index on the raw table and answers the seconds it took; drops
// it again (untimed) unless `keep`.
double CreateIndex(sqlite3* raw, bool keep) {
    const Clock::time_point start = Clock::now();
    sqlite3_exec(raw, "CREATE INDEX entries_value ON entries(value, oid)", nullptr, nullptr,
                 nullptr);
    const double took = Seconds(start);
    if (!keep) sqlite3_exec(raw, "DROP INDEX entries_value", nullptr, nullptr, nullptr);
    return took;
}

Result RunSize(int n) {
    Result result;
    // SQLite's CREATE INDEX takes a tenth of a second where the rebuild
    // takes seconds: timed once, a burst of other work on the machine
    // falling on it moves the ratio by half. It is timed five times instead,
    // before, between and after our rebuild and deletion, and read as the
    // median.
    const std::string path = "/tmp/qorin_records_bench_raw_" + std::to_string(getpid()) + ".db";
    sqlite3* raw = OpenEntries(path, n);
    sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    std::vector<double> createIndex;
    createIndex.push_back(CreateIndex(raw, false));
    createIndex.push_back(CreateIndex(raw, false));
    {
        Installation installation(n);
        result.setupPeakKiB = PeakKiB();
        ResetPeakKiB();
        Clock::time_point start = Clock::now();
        double cpu = CpuSeconds();
        HDBField* field =
            HDBField::FindByID(HDBDatabase::GetInner(installation.did, 0), installation.fid);
        GetOrCreateChild(field, "Index", HTYPE_MAP, "DBIndexMap");
        RebuildFieldIndex(installation.did, field);
        installation.Restart();
        result.rebuild = Seconds(start);
        result.rebuildCpu = CpuSeconds() - cpu;
        result.rebuildPeakKiB = PeakKiB();
        createIndex.push_back(CreateIndex(raw, false));
        ResetPeakKiB();

        start = Clock::now();
        cpu = CpuSeconds();
        HValue position;
        while (DeleteRecordsBatch(installation.did, nullptr, nullptr, 0, position) != 0) {
        }
        installation.Restart();
        result.remove = Seconds(start);
        result.removeCpu = CpuSeconds() - cpu;
        result.deletePeakKiB = PeakKiB();
    }
    createIndex.push_back(CreateIndex(raw, false));
    createIndex.push_back(CreateIndex(raw, true));
    result.createIndex = bench_pairs::Median(createIndex);
    const Clock::time_point start = Clock::now();
    sqlite3_exec(raw, "DELETE FROM entries", nullptr, nullptr, nullptr);
    result.deleteFrom = Seconds(start);
    sqlite3_close(raw);
    std::remove(path.c_str());
    return result;
}

// A size's run is a process of its own, started afresh from this program
// (RunSizeInChild): a forked child would start with the benchmark process's
// memory as whatever ran before left it, and a run of a tenth of the records
// paying to copy the pages of a heap that the paging benchmark grew read
// some 40 % slower than in a fresh process, the growth figures so reading
// 19-27 or 31-40 by the order the benchmarks happened to run in.
constexpr const char* kRunSizeFlag = "--run-records-size";
// The descriptor on which the size's process writes its Result.
constexpr int kResultDescriptor = 3;

// The size's process: runs the size and writes its Result (plain numbers,
// copied as they lie in memory). Its peak is the largest of its phases'
// high-water marks: the one wait4 reports also holds the memory of the
// process it was started from.
int RunSizeMain(int n) {
    Result result = RunSize(n);
    result.peakKiB = std::max({result.setupPeakKiB, result.rebuildPeakKiB, result.deletePeakKiB});
    const bool written =
        write(kResultDescriptor, &result, sizeof(result)) == static_cast<ssize_t>(sizeof(result));
    return written ? 0 : 1;
}

// Runs one size in a process of its own and answers its Result (zero if it
// failed).
Result RunSizeInChild(int n) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return Result{};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], kResultDescriptor);
    const std::string size = std::to_string(n);
    char program[] = "/proc/self/exe";
    char* argv[] = {program, const_cast<char*>(kRunSizeFlag), const_cast<char*>(size.c_str()),
                    nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    Result result;
    if (spawned != 0 ||
        read(pipeEnds[0], &result, sizeof(result)) != static_cast<ssize_t>(sizeof(result))) {
        result = Result{};
    }
    close(pipeEnds[0]);
    if (spawned == 0) waitpid(pid, nullptr, 0);
    return result;
}

// From this size on, each run of a size comes with kTenthRuns runs of a
// tenth of it (untimed), for the growth figures: half of them just before
// it and half just after, so that both sizes meet the same load, all on
// the one processor (the sizes' processes keep it): the processors of a
// shared machine run at speeds that differ for seconds at a time. A
// tenth's rebuild is some 35 ms of processor time, short enough that one
// burst of other work on the machine would move a single one by a fifth:
// the figures read the median of them.
constexpr int kGrowthFrom = 100000;
constexpr int kTenthRuns = 6;

void BM_RecordIndexWorkAgainstSQLite(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool growth = n >= kGrowthFrom && n % 10 == 0;
    Result total;
    std::vector<double> rebuildGrowth, removeGrowth, rebuildWallGrowth, removeWallGrowth;
    for (auto _ : state) {
        std::optional<bench_pairs::OneProcessor> pin;
        if (growth) pin.emplace();
        std::vector<Result> tenths;
        auto runTenths = [&](int runs) {
            state.PauseTiming();
            for (int run = 0; run < runs; ++run) tenths.push_back(RunSizeInChild(n / 10));
            state.ResumeTiming();
        };
        if (growth) runTenths(kTenthRuns / 2);
        const Result one = RunSizeInChild(n);
        if (growth) {
            runTenths(kTenthRuns - kTenthRuns / 2);
            std::vector<double> rebuildCpu, removeCpu, rebuild, remove;
            for (const Result& small : tenths) {
                rebuildCpu.push_back(small.rebuildCpu);
                removeCpu.push_back(small.removeCpu);
                rebuild.push_back(small.rebuild);
                remove.push_back(small.remove);
            }
            using bench_pairs::Median;
            if (Median(rebuildCpu) > 0 && Median(removeCpu) > 0) {
                rebuildGrowth.push_back(one.rebuildCpu / Median(rebuildCpu));
                removeGrowth.push_back(one.removeCpu / Median(removeCpu));
                rebuildWallGrowth.push_back(one.rebuild / Median(rebuild));
                removeWallGrowth.push_back(one.remove / Median(remove));
            }
        }
        total.rebuild += one.rebuild;
        total.createIndex += one.createIndex;
        total.remove += one.remove;
        total.deleteFrom += one.deleteFrom;
        total.peakKiB = std::max(total.peakKiB, one.peakKiB);
        total.setupPeakKiB = std::max(total.setupPeakKiB, one.setupPeakKiB);
        total.rebuildPeakKiB = std::max(total.rebuildPeakKiB, one.rebuildPeakKiB);
        total.deletePeakKiB = std::max(total.deletePeakKiB, one.deletePeakKiB);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["rebuild_records_per_s"] = n * runs / total.rebuild;
    state.counters["rebuild_ratio"] = total.rebuild / total.createIndex;
    state.counters["delete_records_per_s"] = n * runs / total.remove;
    state.counters["delete_ratio"] = total.remove / total.deleteFrom;
    state.counters["peak_KiB"] = static_cast<double>(total.peakKiB);
    state.counters["setup_peak_KiB"] = static_cast<double>(total.setupPeakKiB);
    state.counters["rebuild_peak_KiB"] = static_cast<double>(total.rebuildPeakKiB);
    state.counters["delete_peak_KiB"] = static_cast<double>(total.deletePeakKiB);
    if (!rebuildGrowth.empty()) {
        // About 10 where the work grows as the records do; in processor
        // time, and in wall time beside it.
        using bench_pairs::Median;
        state.counters["rebuild_growth_x10"] = Median(rebuildGrowth);
        state.counters["delete_growth_x10"] = Median(removeGrowth);
        state.counters["rebuild_wall_growth_x10"] = Median(rebuildWallGrowth);
        state.counters["delete_wall_growth_x10"] = Median(removeWallGrowth);
    }
}
BENCHMARK(BM_RecordIndexWorkAgainstSQLite)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(500000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Pages of 20 rows at 1,000 random heads of a field index over n records,
// and the hit count of a free-text search over the records, against SQLite
// on the same (value, oid, record number) rows: a keyset "SELECT rnumber,
// oid ... WHERE (value, oid) >= (?, ?) ORDER BY value, oid LIMIT 20" and
// "SELECT count(*) ... LIKE '%term%'".
// The free-text condition here is a stand-in for the search condition
// factory: the term occurs in the record's value of the field.
// Rounds of the pages in each run: a pass of either side takes a few
// milliseconds to a few tens, so a single pair swings with the machine's
// other work; each ratio is the median of the rounds' ratios.
constexpr int kPagingRounds = 9;

void BM_RowSetPagingAgainstSQLite(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<double> pageRatios, coldRatios, warmRatios, indexOnlyRatios, indexOnlyColdRatios,
        indexOnlyWarmRatios, coldCpuRatios, pageTimes, keysetTimes;
    double hits = 0, like = 0, hitsCpu = 0, likeCpu = 0;
    const std::string path = "/tmp/qorin_rowset_bench_raw_" + std::to_string(getpid()) + ".db";
    // A page's rows are records, each reported with its record number, so
    // SQLite's pages fetch each row's number; the pages of object IDs alone,
    // which SQLite answers from its index without reading a row, are
    // reported beside them.
    const char* kRowsPage =
        "SELECT rnumber, oid FROM entries WHERE (value, oid) >= (?, 0) "
        "ORDER BY value, oid LIMIT 20";
    const char* kIndexOnlyPage =
        "SELECT oid FROM entries WHERE (value, oid) >= (?, 0) ORDER BY value, oid LIMIT 20";
    for (auto _ : state) {
        Installation installation(n);
        HDBField* field =
            HDBField::FindByID(HDBDatabase::GetInner(installation.did, 0), installation.fid);
        GetOrCreateChild(field, "Index", HTYPE_MAP, "DBIndexMap");
        RebuildFieldIndex(installation.did, field);
        installation.Restart();
        std::mt19937 random(99);
        std::vector<std::string> heads;
        for (int i = 0; i < 1000; ++i) heads.push_back(Value(random));

        sqlite3* raw = OpenEntries(path, n, true);
        sqlite3_exec(raw, "CREATE INDEX entries_value ON entries(value, oid)", nullptr, nullptr,
                     nullptr);
        sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
        // 1,000 keyset pages at the heads above; the seconds, and the CPU
        // seconds into *cpuSeconds when asked.
        auto keysetPages = [&raw](const char* sql, double* cpuSeconds) {
            std::mt19937 heads(99);
            sqlite3_stmt* page = nullptr;
            sqlite3_prepare_v2(raw, sql, -1, &page, nullptr);
            const Clock::time_point start = Clock::now();
            const double cpu = CpuNow();
            uint64_t sum = 0;
            for (int i = 0; i < 1000; ++i) {
                const std::string head = Value(heads);
                sqlite3_bind_text(page, 1, head.c_str(), -1, SQLITE_TRANSIENT);
                while (sqlite3_step(page) == SQLITE_ROW) {
                    for (int c = 0, columns = sqlite3_column_count(page); c < columns; ++c) {
                        sum += sqlite3_column_int64(page, c);
                    }
                }
                sqlite3_reset(page);
            }
            benchmark::DoNotOptimize(sum);
            const double seconds = Seconds(start);
            if (cpuSeconds != nullptr) *cpuSeconds += CpuNow() - cpu;
            sqlite3_finalize(page);
            return seconds;
        };

        // Each round: our first pass over a data system started afresh (the
        // index's nodes and the pages' records loaded as it goes), then the
        // same heads again with them loaded (the figure beside SQLite's warm
        // page cache); SQLite's pages on a fresh connection (its page cache
        // empty, as the object cache is for our first pass), then again
        // warm, and the same for the index-only pages. The two sides take
        // turns at going first. The process's first pass also pays for the
        // first touch of the memory its objects take (some 3,000 page
        // faults, about half its time), which no later pass, nor SQLite's
        // side, meets again: the median of the rounds leaves it out.
        for (int r = 0; r < kPagingRounds; ++r) {
            double pages = 0, pagesWarm = 0, pagesCpu = 0;
            double keyset = 0, keysetCold = 0, keysetCpu = 0, indexOnly = 0, indexOnlyCold = 0;
            auto ours = [&]() {
                installation.Restart();
                HDBField* f = HDBField::FindByID(HDBDatabase::GetInner(installation.did, 0),
                                                 installation.fid);
                HObject* rowSet = f->GetObject("Index")->GetObject("RowSet");
                Clock::time_point start = Clock::now();
                const double cpu = CpuNow();
                benchmark::DoNotOptimize(ReadPages(rowSet, heads));
                pages = Seconds(start);
                pagesCpu = CpuNow() - cpu;
                start = Clock::now();
                benchmark::DoNotOptimize(ReadPages(rowSet, heads));
                pagesWarm = Seconds(start);
            };
            auto peer = [&]() {
                sqlite3_close(raw);
                sqlite3_open(path.c_str(), &raw);
                keysetCold = keysetPages(kRowsPage, &keysetCpu);
                keyset = keysetPages(kRowsPage, nullptr);
                sqlite3_close(raw);
                sqlite3_open(path.c_str(), &raw);
                indexOnlyCold = keysetPages(kIndexOnlyPage, nullptr);
                indexOnly = keysetPages(kIndexOnlyPage, nullptr);
            };
            if (r % 2 == 0) {
                ours();
                peer();
            } else {
                peer();
                ours();
            }
            pageRatios.push_back(pages / keyset);
            coldRatios.push_back(pages / keysetCold);
            warmRatios.push_back(pagesWarm / keyset);
            indexOnlyRatios.push_back(pages / indexOnly);
            indexOnlyColdRatios.push_back(pages / indexOnlyCold);
            indexOnlyWarmRatios.push_back(pagesWarm / indexOnly);
            coldCpuRatios.push_back(pagesCpu / keysetCpu);
            pageTimes.push_back(pages);
            keysetTimes.push_back(keyset);
        }

        const uint32_t fid = installation.fid;
        GetDBConditionServices().build = [fid](uint32_t, int32_t, const HStringList*, HObject*,
                                               const char* text) -> HDBRowSetCondition* {
            struct Term : HDBRowSetCondition {
                uint32_t fid;
                std::string term;
                bool Match(HObject* record) override {
                    auto* items = static_cast<HRecord*>(record->QueryType(HTYPE_RECORD));
                    return items != nullptr &&
                           std::strstr(items->GetItem(fid).GetText(), term.c_str()) != nullptr;
                }
                // The same test on a record's stored bytes, as the factory's
                // text conditions over text fields answer it.
                Stored MatchStored(HStoredRecord& record) override {
                    const char* text = nullptr;
                    int32_t length = 0;
                    if (!ReadStoredItemText(record, fid, &text, &length)) return Stored::kUnknown;
                    const std::string_view value(text, static_cast<size_t>(length));
                    return value.find(term) != std::string_view::npos ? Stored::kYes : Stored::kNo;
                }
            };
            auto* condition = new Term();
            condition->fid = fid;
            condition->term = text;
            return condition;
        };
        // The hit count after the rounds: as before them, the records are
        // those the pages left loaded.
        HObject* records = HDBDatabase::GetInner(installation.did, 0)->GetObject("Records");
        HObject* recordRows = records->GetObject("RowSet");
        Clock::time_point start = Clock::now();
        double cpu = CpuNow();
        recordRows->SetValue("SearchText", HValue("v12"));
        const int32_t found = recordRows->GetValue("HitCount").GetInt();
        hits += Seconds(start);
        hitsCpu += CpuNow() - cpu;
        GetDBConditionServices() = HDBConditionServices();
        state.counters["hit_count"] = found;
        start = Clock::now();
        cpu = CpuNow();
        sqlite3_exec(raw, "SELECT count(*) FROM entries WHERE value LIKE '%v12%'", nullptr, nullptr,
                     nullptr);
        like += Seconds(start);
        likeCpu += CpuNow() - cpu;
        sqlite3_close(raw);
        std::remove(path.c_str());
    }
    using bench_pairs::Median;
    state.counters["rounds"] = kPagingRounds;
    state.counters["page20_s"] = Median(pageTimes);
    state.counters["keyset_s"] = Median(keysetTimes);
    state.counters["hitcount_s"] = hits;
    state.counters["like_s"] = like;
    // The first pass loads the index's nodes and the rows' records; SQLite
    // answers from the pages its connection just read. Both sides cold, and
    // both warm, are reported beside it.
    state.counters["page20_ratio"] = Median(pageRatios);
    state.counters["page20_cold_ratio"] = Median(coldRatios);
    state.counters["page20_warm_ratio"] = Median(warmRatios);
    state.counters["page20_index_only_ratio"] = Median(indexOnlyRatios);
    state.counters["page20_index_only_cold_ratio"] = Median(indexOnlyColdRatios);
    state.counters["page20_index_only_warm_ratio"] = Median(indexOnlyWarmRatios);
    state.counters["hitcount_ratio"] = hits / like;
    // CPU time: our first pass against SQLite's cold pass, and the hit count.
    state.counters["page20_cold_cpu_ratio"] = Median(coldCpuRatios);
    state.counters["hitcount_cpu_ratio"] = hitsCpu / likeCpu;
}
BENCHMARK(BM_RowSetPagingAgainstSQLite)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond);

// The memory of a "HitCount" walk: the record map's row set counts the
// matches of a free-text search over n records with "CanDeactivate", so each
// record leaves memory after its test. The heap in use (the allocator's
// statistics, read every 256 records inside the condition) may not grow
// with n: peak_heap_growth_KiB is the highest figure above the one before
// the walk, and its value at 200,000 records against 20,000 is the
// growth_ratio of the larger run (about 1 when the walk runs in constant
// memory).
size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

double HitCountHeapGrowthKiB(int n, int32_t* found) {
    Installation installation(n);
    struct Term : HDBRowSetCondition {
        uint32_t fid = 0;
        size_t base = 0;
        size_t peak = 0;
        int tested = 0;
        bool Match(HObject* record) override {
            if ((++tested & 255) == 0) peak = std::max(peak, HeapInUse());
            auto* items = static_cast<HRecord*>(record->QueryType(HTYPE_RECORD));
            return items != nullptr && std::strstr(items->GetItem(fid).GetText(), "v12") != nullptr;
        }
    };
    Term* term = new Term();
    term->fid = installation.fid;
    GetDBConditionServices().build = [term](uint32_t, int32_t, const HStringList*, HObject*,
                                            const char*) -> HDBRowSetCondition* { return term; };
    HObject* records = HDBDatabase::GetInner(installation.did, 0)->GetObject("Records");
    HObject* rows = records->GetObject("RowSet");
    rows->SetValue("SearchText", HValue("v12"));
    term->base = term->peak = HeapInUse();
    *found = rows->GetValue("HitCount").GetInt();
    term->peak = std::max(term->peak, HeapInUse());
    const double growth = static_cast<double>(term->peak - term->base) / 1024.0;
    // The row set keeps the condition and deletes it when it goes.
    GetDBConditionServices() = HDBConditionServices();
    return growth;
}

void BM_HitCountMemory(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    double growth = 0, small = 0;
    int32_t found = 0;
    for (auto _ : state) {
        growth = HitCountHeapGrowthKiB(n, &found);
        state.PauseTiming();
        int32_t smallFound = 0;
        small = HitCountHeapGrowthKiB(n / 10, &smallFound);
        state.ResumeTiming();
    }
    state.counters["hit_count"] = found;
    state.counters["peak_heap_growth_KiB"] = growth;
    state.counters["growth_ratio"] = growth / std::max(small, 1.0);
}
BENCHMARK(BM_HitCountMemory)->Arg(200000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    // A size's process (RunSizeInChild).
    if (argc == 3 && std::strcmp(argv[1], kRunSizeFlag) == 0) {
        return RunSizeMain(std::atoi(argv[2]));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
