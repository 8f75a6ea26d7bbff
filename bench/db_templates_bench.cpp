// Making a database from a template: CreateDatabaseFromTemplate of a 20 MB
// template file (50 fields, views, no records) against SQLite's online
// backup of the same file followed by one UPDATE of the root row, in the
// same run. The template's bulk is rows that belong to no object (the
// backup copies them like any other), so both sides copy the same pages;
// ours adds the purges of the new database's settings and the commit.
// Counters: seconds per run of each and "ratio" = ours / peer.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/DBBenchInstallation.h"
#include "db/HDBTemplate.h"
#include "system/HDataSystemServices.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int64_t kTargetBytes = 20LL * 1024 * 1024;
constexpr int kBlobBytes = 1000;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool Pad(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return false;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO vesk_main(object_data) VALUES(?)", -1, &insert, nullptr);
    std::mt19937 random(4711);
    std::vector<unsigned char> blob(kBlobBytes);
    for (int64_t i = 0; i < kTargetBytes / (kBlobBytes + 40); ++i) {
        for (auto& byte : blob) byte = static_cast<unsigned char>(random());
        sqlite3_bind_blob(insert, 1, blob.data(), kBlobBytes, SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    const bool done = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return done;
}

// The peer: online backup into a new file, then one UPDATE of the root row.
double BackupAndUpdate(const std::string& source, const std::string& target) {
    fs::remove(target);
    const auto start = Clock::now();
    sqlite3* from = nullptr;
    sqlite3* to = nullptr;
    bool done =
        sqlite3_open_v2(source.c_str(), &from, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_open_v2(target.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
            SQLITE_OK;
    if (done) {
        sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
        done = backup != nullptr && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
        if (backup != nullptr) sqlite3_backup_finish(backup);
    }
    done = done && sqlite3_exec(to, "UPDATE vesk_main SET object_data = object_data WHERE oid = 1",
                                nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(from);
    sqlite3_close(to);
    const double seconds = Seconds(start);
    return done ? seconds : -1;
}

void BM_DatabaseFromTemplateAgainstBackup(benchmark::State& state) {
    DBBenchInstallation installation("templates");
    for (int i = 0; i < 50; ++i) {
        const uint32_t fid = installation.AddField(i % 2 == 0 ? "String" : "Number");
        (void)fid;
    }
    HObject* inner = HDBDatabase::GetInner(installation.did, 0);
    inner->SetString("Name", "Source");
    HObject* views = GetOrCreateChild(inner, "Views", HTYPE_COLLECTION, "DBViews");
    for (int i = 0; i < 5; ++i) {
        HObject* view = NewObjectOfClass("DBView", inner);
        AsCollection(views)->Add(view);
        view->SetString("Name", ("View " + std::to_string(i)).c_str());
    }
    installation.Restart();
    HString sourcePath;
    GetDBDatabaseFilePath(sourcePath, installation.did);
    if (!Pad(sourcePath.GetText())) {
        state.SkipWithError("the database file could not be padded");
        return;
    }
    HDBTemplate* made =
        CreateTemplateFromDatabase(GetOrCreateDBTemplates(), installation.did, "Big", "", nullptr);
    const uint32_t tid = made->GetOID();
    installation.Restart();
    HString templatePath;
    GetDBDatabaseFilePath(templatePath, tid);
    const std::string peer = installation.Root() + "peer.dbmx";

    double ours = 0, theirs = 0;
    int n = 0;
    for (auto _ : state) {
        HDBTemplate* dbTemplate = FindDBTemplateIn(GetOrCreateDBTemplates(), tid);
        auto start = Clock::now();
        CreateDatabaseFromTemplate(dbTemplate, nullptr, ("Copy " + std::to_string(n++)).c_str(), "",
                                   nullptr);
        installation.Restart();
        ours += Seconds(start);
        const double peerSeconds = BackupAndUpdate(templatePath.GetText(), peer);
        if (peerSeconds < 0) {
            state.SkipWithError("the peer copy failed");
            return;
        }
        theirs += peerSeconds;
    }
    const double count = static_cast<double>(state.iterations());
    state.counters["ours_s"] = ours / count;
    state.counters["backup_update_s"] = theirs / count;
    state.counters["ratio"] = ours / theirs;
    state.counters["mb_template"] =
        static_cast<double>(fs::file_size(templatePath.GetText())) / (1024.0 * 1024.0);
}
BENCHMARK(BM_DatabaseFromTemplateAgainstBackup)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
