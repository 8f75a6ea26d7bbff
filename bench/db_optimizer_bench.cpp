// Compacting a user-defined database's file: HDBOptimizer::Optimize of a
// 50 MB file with 30 % free pages against the sqlite3 shell's "VACUUM" on a
// copy of the same file, in the same run. Both end in SQLite's VACUUM; the
// store also checks the file's integrity first (a corrupt file is never
// vacuumed), so a second peer runs "PRAGMA integrity_check(1); VACUUM" in
// the shell to show what that check costs. Counters: seconds per run of
// each, "ratio" = ours / shell VACUUM, "ratio_checked" = ours / shell
// check + VACUUM, "free_before" the free share of pages, "free_after"
// the free pages left (0 when compacted). "ratio_library" divides by
// "VACUUM" run through the SQLite library in this process, which shares
// our build's allocator (a sanitized build slows every allocation SQLite
// makes in-process, not the shell's).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/DBBenchInstallation.h"
#include "db/HDBOptimizer.h"
#include "system/HDataSystemServices.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int64_t kTargetBytes = 50LL * 1024 * 1024;
constexpr int kBlobBytes = 1000;
// Rows are removed in runs of this many consecutive IDs, 3 runs in 10, so
// whole pages fall free rather than every page losing a little.
constexpr int kRun = 1000;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int64_t Pragma(sqlite3* db, const char* name) {
    sqlite3_stmt* statement = nullptr;
    const std::string sql = std::string("PRAGMA ") + name;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    int64_t value = -1;
    if (sqlite3_step(statement) == SQLITE_ROW) value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return value;
}

// Pages free / all pages of the file.
double FreeShare(const std::string& path, int64_t* freePages = nullptr) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    const int64_t free = Pragma(db, "freelist_count");
    const int64_t pages = Pragma(db, "page_count");
    sqlite3_close(db);
    if (freePages != nullptr) *freePages = free;
    return pages > 0 ? static_cast<double>(free) / static_cast<double>(pages) : 0;
}

// Fills the database's file with record-sized rows after its own until it
// holds 50 MB, then removes 3 runs of rows in 10. The rows belong to no
// object of the database; VACUUM copies them like any other.
bool Fill(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return false;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO vesk_main(object_data) VALUES(?)", -1, &insert, nullptr);
    std::mt19937 random(4711);
    std::vector<unsigned char> blob(kBlobBytes);
    const int64_t rows = kTargetBytes / (kBlobBytes + 40);
    for (int64_t i = 0; i < rows; ++i) {
        for (auto& byte : blob) byte = static_cast<unsigned char>(random());
        sqlite3_bind_blob(insert, 1, blob.data(), kBlobBytes, SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    const std::string remove = "DELETE FROM vesk_main WHERE oid > 100 AND (oid / " +
                               std::to_string(kRun) + ") % 10 IN (2, 5, 8)";
    sqlite3_exec(db, remove.c_str(), nullptr, nullptr, nullptr);
    const bool done = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return done;
}

// VACUUM through the SQLite library inside this process (same allocator
// and build as ours).
double InProcess(const std::string& path) {
    sqlite3* db = nullptr;
    const auto start = Clock::now();
    bool done = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                sqlite3_exec(db, "VACUUM", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    const double seconds = Seconds(start);
    return done ? seconds : -1;
}

double Shell(const std::string& path, const char* sql) {
    const std::string command = "sqlite3 '" + path + "' '" + sql + "' > /dev/null";
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    const double seconds = Seconds(start);
    return status == 0 ? seconds : -1;
}

void BM_OptimizeAgainstSQLiteVacuum(benchmark::State& state) {
    DBBenchInstallation installation("optimizer");
    installation.Restart();  // the database's file is closed from here on
    HString dbPath;
    GetDBDatabaseFilePath(dbPath, installation.did);
    const std::string path = dbPath.GetText();
    const std::string pristine = installation.Root() + "pristine.dbmx";
    const std::string peer = installation.Root() + "peer.dbmx";
    if (!Fill(path)) {
        state.SkipWithError("the database file could not be filled");
        return;
    }
    fs::copy_file(path, pristine, fs::copy_options::overwrite_existing);
    const double freeBefore = FreeShare(pristine);
    const auto before = static_cast<int64_t>(fs::file_size(pristine));

    double ours = 0, shell = 0, checked = 0, inProcess = 0;
    int64_t freeAfter = 0;
    int64_t after = 0;
    HDBOptimizer optimizer;
    for (auto _ : state) {
        fs::copy_file(pristine, path, fs::copy_options::overwrite_existing);
        auto start = Clock::now();
        optimizer.Optimize(installation.did, 0);
        ours += Seconds(start);
        FreeShare(path, &freeAfter);
        after = static_cast<int64_t>(fs::file_size(path));

        fs::copy_file(pristine, peer, fs::copy_options::overwrite_existing);
        const double vacuum = Shell(peer, "VACUUM");
        fs::copy_file(pristine, peer, fs::copy_options::overwrite_existing);
        const double both = Shell(peer, "PRAGMA integrity_check(1); VACUUM;");
        fs::copy_file(pristine, peer, fs::copy_options::overwrite_existing);
        const double library = InProcess(peer);
        if (vacuum < 0 || both < 0 || library < 0) {
            state.SkipWithError("the sqlite3 shell failed");
            return;
        }
        shell += vacuum;
        checked += both;
        inProcess += library;
    }
    if (after >= before) state.SkipWithError("the file did not shrink");
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_s"] = ours / n;
    state.counters["shell_vacuum_s"] = shell / n;
    state.counters["shell_checked_s"] = checked / n;
    state.counters["ratio"] = ours / shell;
    state.counters["ratio_checked"] = ours / checked;
    state.counters["library_vacuum_s"] = inProcess / n;
    state.counters["ratio_library"] = ours / inProcess;
    state.counters["free_before"] = freeBefore;
    state.counters["free_after"] = static_cast<double>(freeAfter);
    state.counters["mb_before"] = static_cast<double>(before) / (1024.0 * 1024.0);
    state.counters["mb_after"] = static_cast<double>(after) / (1024.0 * 1024.0);
}
BENCHMARK(BM_OptimizeAgainstSQLiteVacuum)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
