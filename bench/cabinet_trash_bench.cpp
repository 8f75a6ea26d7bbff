// Emptying a large cabinet folder with PurgeCabinetTrash, against a floor in
// the same run:
//
//   BM_PurgeFolder/20000: a folder of 20,000 files, each with one kept
//     earlier version (two content files each), purged in one call: every
//     file destroyed, the store committed every 1,000 files and those
//     files' contents deleted after each commit, the rest at the end. The
//     floor deletes the same number of rows (file and version) from an
//     SQLite table in transactions of 1,000 files and unlinks as many data
//     files. Both time every batch's durable COMMIT (ours: the purge's
//     CommitAndReload, and its last batch's Commit and CommitToFile).
//     Counters: ratio = ours / floor (aim: within 3), files_per_s,
//     and the resident set size after the first batch commit and its
//     largest value over the purge (rss_first_mb, rss_max_mb: flat when the
//     commits keep the pending changes bounded).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/DurableCommit.h"
#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Cabinet/HCabinetFiles.h"
#include "QorinObject/Cabinet/HCabinetFolders.h"
#include "QorinObject/Cabinet/HCabinetTrash.h"
#include "QorinObject/Cabinet/HSharedFolder.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "server/HDataPath.h"
#include "server/HGeneralSystem.h"
#include "odb/HObjectPath.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double ResidentMegabytes() {
    long pages = 0, resident = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return 0;
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// The run's system object over one store whose root children stand for the
// system's "Cabinet", "Config" and "Users"; the store is its "Cabinet"
// database.
class BenchSystem : public HGeneralSystem {
public:
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return "CABINETBENCH"; }
    HObject* GetObject(const char* name) override {
        if (name == nullptr || store == nullptr) return nullptr;
        for (const char* root : {"Cabinet", "Config", "Users"}) {
            if (HStrCmpNoCase(name, root) == 0) return store->GetRoot()->GetObject(root);
        }
        return nullptr;
    }
    HDatabase* GetDatabase(const char* name) override {
        return name != nullptr && HStrCmpNoCase(name, "Cabinet") == 0 ? store : nullptr;
    }
    void CloseSession() override {}
    void PurgeTempFiles() override {}

    HDatabase* store = nullptr;
};

struct Store {
    std::string dir;
    HSQLiteDatabase db;
    std::unique_ptr<BenchSystem> system;

    Store() {
        char pattern[] = "/tmp/cabinet_trash_bench_XXXXXX";
        dir = mkdtemp(pattern);
        HServerContext::Instance().Reset();
        ResetGeneralObjects();
        ResetBaseDirectories();
        RootDirectory() = (dir + "/").c_str();
        SetStandardBaseDirectories();
        HMakeDirectory((dir + "/vesk5/file/Cabinet").c_str(), true);
        db.Create((dir + "/store.db").c_str(), HDatabase::kReadWrite);
        for (const char* name : {"Cabinet", "Config"}) {
            db.GetRoot()->SetObject(name, db.CreateObject("Object"));
        }
        db.GetRoot()->SetObject("Users", db.CreateObject("TreeSet"));
        system = std::make_unique<BenchSystem>();
        system->store = &db;
        auto* user = static_cast<HTarget*>(db.CreateObject("Object"));
        db.GetRoot()->SetObject("U", user);
        static_cast<HCollection*>(db.GetRoot()->GetObject("Users")->QueryType(HTYPE_COLLECTION))
            ->Link(user);
        system->SetLoginUser(user);
    }
    ~Store() {
        system.reset();
        ResetGeneralObjects();
        HServerContext::Instance().Reset();
        db.Close();
        ResetBaseDirectories();
        HRemoveDirectory(dir.c_str(), true);
    }
    void Write(uint32_t id) {
        std::ofstream(dir + "/vesk5/file/Cabinet/" + std::to_string(id)) << "content";
    }
};

double Floor(const std::string& dir, int files) {
    sqlite3* peer = nullptr;
    sqlite3_open((dir + "/peer.db").c_str(), &peer);
    // The same locking as the object store's connection.
    sqlite3_exec(peer, "PRAGMA locking_mode = EXCLUSIVE", nullptr, nullptr, nullptr);
    sqlite3_exec(peer, "CREATE TABLE rows(oid INTEGER PRIMARY KEY, data BLOB); BEGIN", nullptr,
                 nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(peer, "INSERT INTO rows VALUES (?, zeroblob(256))", -1, &insert, nullptr);
    for (int i = 1; i <= 2 * files; ++i) {
        sqlite3_bind_int(insert, 1, i);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(peer, "COMMIT", nullptr, nullptr, nullptr);
    HMakeDirectory((dir + "/peer").c_str(), false);
    for (int i = 1; i <= 2 * files; ++i) {
        std::ofstream(dir + "/peer/" + std::to_string(i)) << "content";
    }

    const auto start = Clock::now();
    sqlite3_stmt* remove = nullptr;
    sqlite3_prepare_v2(peer, "DELETE FROM rows WHERE oid = ?", -1, &remove, nullptr);
    for (int batch = 0; batch < files; batch += 1000) {
        sqlite3_exec(peer, "BEGIN", nullptr, nullptr, nullptr);
        const int end = std::min(files, batch + 1000);
        for (int i = batch; i < end; ++i) {
            for (int row : {2 * i + 1, 2 * i + 2}) {
                sqlite3_bind_int(remove, 1, row);
                sqlite3_step(remove);
                sqlite3_reset(remove);
            }
        }
        sqlite3_exec(peer, "COMMIT", nullptr, nullptr, nullptr);
        for (int i = batch; i < end; ++i) {
            unlink((dir + "/peer/" + std::to_string(2 * i + 1)).c_str());
            unlink((dir + "/peer/" + std::to_string(2 * i + 2)).c_str());
        }
    }
    sqlite3_finalize(remove);
    sqlite3_close(peer);
    return Seconds(start);
}

void BM_PurgeFolder(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    double ours = 0, floor = 0, firstRss = 0, maxRss = 0;
    for (auto _ : state) {
        Store store;
        store.system->SetOption("TimeStamp", "ts.1700000000");
        // Filled below the hidden root, where adding checks no names, then
        // moved below the root: a visible folder like any other.
        const uint32_t folder = CreateCabinetFolder("Big", "", GetHiddenRoot()->GetOID(), true);
        for (int i = 0; i < files; ++i) {
            const std::string subject = "File " + std::to_string(i);
            HTarget* file = CreateCabinetFileRecord(subject.c_str(), "", "", 1, "", "f.txt", 7,
                                                    folder, true);
            // One kept earlier version: the creation's content.
            HObject* created =
                static_cast<HCollection*>(file->GetObject("Logs")->QueryType(HTYPE_COLLECTION))
                    ->GetHead();
            created->SetValue("Back", HValue(1));
            AddFileLog(file, "Update", "", nullptr);
            store.Write(file->GetOID());
            store.Write(created->GetOID());
        }
        HTarget* big = GetCabinetFolder(folder);
        big->RemoveRelation("Parent");
        HObject* top = GetOrCreateRelation(GetCabinetRoot(), "Folders", 2, "Parent", "Relation");
        static_cast<HCollection*>(top->QueryType(HTYPE_COLLECTION))->Add(big);
        store.db.CommitAndReload(0);

        int destroyed = 0;
        SetCabinetPurgeClock([&] {
            if (++destroyed % 1000 == 2) {
                const double rss = ResidentMegabytes();
                if (firstRss == 0) firstRss = rss;
                if (rss > maxRss) maxRss = rss;
            }
            return HGetCurrentTime();
        });
        const auto start = Clock::now();
        const bool again = PurgeCabinetTrash(folder, false, false);
        store.system->GetFileActions().CommitFileActions();
        bench_durable::CommitDurably(&store.db);
        const double took = Seconds(start);
        SetCabinetPurgeClock(nullptr);
        if (again) state.SkipWithError("the purge ran out of time");
        ours += took;
        floor += Floor(store.dir, files);
        state.SetIterationTime(took);
    }
    state.counters["floor_ms"] = floor * 1000 / state.iterations();
    state.counters["ratio"] = floor > 0 ? ours / floor : 0;
    state.counters["files_per_s"] = ours > 0 ? files * state.iterations() / ours : 0;
    state.counters["rss_first_mb"] = firstRss;
    state.counters["rss_max_mb"] = maxRss;
    state.counters["goal"] = 3;
}

BENCHMARK(BM_PurgeFolder)->Arg(20000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
