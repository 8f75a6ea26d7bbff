// Alert files and the private alert store against their plain peers, in
// the same run.
//
//   BM_QueueAndCommitAlertFiles: 1,000 internal alerts, each for 10 of 1,000
//     users (10,000 files), written with WriteAlertFile and committed;
//     the peer is bench/alert_files_peer.py doing the same directories and
//     per-file open / write / fsync / os.replace. Counters: files_per_second
//     and ratio = ours / peer (aim: within 1.2; both are system-call bound).
//   BM_StoreAlertDataObjects: 10,000 internal records stored into one
//     personal database and committed, against raw SQLite inserts of the
//     same 15 values per row with one prepared statement in one
//     transaction. ratio = ours / peer.
//   BM_ImportAlertFiles: 100 alert files (the per-import limit) of the
//     login user imported into a private alert store that already holds
//     10^4 alerts, the files' removal committed and the personal database
//     committed; the peer is bench/alert_import_peer.py reading the same
//     files and inserting the same rows with sqlite3 into the table of
//     10^4 rows that RawInserts makes, in one transaction. Both time their
//     durable COMMIT (ours: the personal database's Commit, which writes
//     the rows into the transaction the store holds open, and CommitToFile,
//     its COMMIT). ratio = ours /
//     peer (aim: within 2); import_ms (reading, dispatching and storing)
//     and remove_ms (the files' removal at commit) show where the time goes.
//   BM_ExternalNotifys: over 10^4 stored external notices, one
//     CleanUpExternalNotifys (cleanup_ms) and the load of the page list of
//     new notices (list_ms); reported only.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "BenchSource.h"
#include "QorinObject/Notify/HAlertData.h"
#include "odb/HObjectPath.h"
#include "bench/PersonalBenchSupport.h"
#include "QorinObject/Notify/HPrivateAlerts.h"
#include "QorinObject/Notify/HNotifyMailData.h"
#include "QorinObject/Notify/HExternalNotify.h"
#include "QorinObject/Notify/HAlertImport.h"
#include "QorinObject/Notify/HAlertManager.h"
#include "QorinObject/Notify/HAlertWriters.h"
#include "QorinObject/Notify/HPrivateAlertStore.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HFileSystem.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kItems = 1000;
constexpr int kRecipients = 10;
constexpr int kUsers = 1000;
constexpr int kRecords = 10000;
constexpr int kStored = 10000;
constexpr int kFiles = kMaxAlertFilesPerImport;
constexpr int kNotices = 10000;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string MakeTempDirectory(const char* stem) {
    std::string pattern = std::string("/tmp/") + stem + "_XXXXXX";
    return mkdtemp(pattern.data());
}

void FillRecord(HInternalAlertData& record, int i) {
    record.Clear();
    record.application = "Library";
    record.dbKey.SetInt(5);
    record.id.Format("%d", i);
    record.creatorID = 3;
    record.creator = "Creator";
    record.time = 1000;
    record.modifierID = 4;
    record.modifier = "Modifier";
    record.modifiedTime = 1001;
    record.subject.Format("Subject %d", i);
    record.data = "Data of the record";
    record.url.Format("http://host/record?id=%d", i);
    record.lines.AddTailChars("ts.1000");
    record.lines.AddTailChars("0");
}

void BM_QueueAndCommitAlertFiles(benchmark::State& state) {
    double ours = 0, peer = 0;
    for (auto _ : state) {
        const std::string root = MakeTempDirectory("alert_files_bench");
        const std::string peerRoot = MakeTempDirectory("alert_files_peer");
        RootDirectory() = (root + "/").c_str();
        HInternalAlertData record;
        HDWordArray users;
        const auto start = Clock::now();
        for (int i = 0; i < kItems; ++i) {
            FillRecord(record, i);
            users.RemoveAll();
            for (int j = 0; j < kRecipients; ++j) users.Add((i * kRecipients + j) % kUsers);
            WriteAlertFile(9, 0, &record, users);
        }
        GetAlertManager().Commit();
        const double took = Seconds(start);
        ours += took;
        state.SetIterationTime(took);

        const std::string command = "python3 '" + BenchSourceDir() +
                                    "/bench/alert_files_peer.py' '" + peerRoot + "' " +
                                    std::to_string(kItems) + " " + std::to_string(kRecipients) +
                                    " " + std::to_string(kUsers);
        FILE* pipe = popen(command.c_str(), "r");
        double seconds = 0;
        if (pipe == nullptr || std::fscanf(pipe, "%lf", &seconds) != 1) {
            state.SkipWithError("the Python peer did not run");
        }
        if (pipe != nullptr) pclose(pipe);
        peer += seconds;
        HRemoveDirectory(root.c_str(), true);
        HRemoveDirectory(peerRoot.c_str(), true);
    }
    const double files = static_cast<double>(kItems) * kRecipients * state.iterations();
    state.counters["files_per_second"] = ours > 0 ? files / ours : 0;
    state.counters["peer_files_per_second"] = peer > 0 ? files / peer : 0;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
    state.counters["goal"] = 1.2;
}

// A system object whose "Personal" is the root child of one store.
class BenchSystem : public HGeneralSystem {
public:
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return "ALERTBENCH"; }
    HObject* GetObject(const char* name) override {
        if (name != nullptr && HStrCmpNoCase(name, "Personal") == 0) {
            return store.GetRoot()->GetObject("Personal");
        }
        return nullptr;
    }
    void CloseSession() override {}
    void PurgeTempFiles() override {}

    HSQLiteDatabase store;
};

double RawInserts(const std::string& path, int rows) {
    const auto start = Clock::now();
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE alerts(id INTEGER PRIMARY KEY, AlertDataType TEXT, DBKey TEXT, "
                 "OID INT, AppName TEXT, FileCount INT, Delay INT, Subject TEXT, Data TEXT, "
                 "URL TEXT, Modifier TEXT, ModifierID INT, MTime INT, Creator TEXT, "
                 "CreateorID INT, CTime INT); BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO alerts VALUES (?, 'Internal', '5', ?, 'Library', 0, 0, ?, "
                       "'Data of the record', ?, 'Modifier', 4, 1001, 'Creator', 3, 1000)",
                       -1, &insert, nullptr);
    char subject[32];
    char url[64];
    for (int i = 0; i < rows; ++i) {
        std::snprintf(subject, sizeof subject, "Subject %d", i);
        std::snprintf(url, sizeof url, "http://host/record?id=%d", i);
        sqlite3_bind_int(insert, 1, i + 1);
        sqlite3_bind_int(insert, 2, i);
        sqlite3_bind_text(insert, 3, subject, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, url, -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return Seconds(start);
}

void BM_StoreAlertDataObjects(benchmark::State& state) {
    double ours = 0, peer = 0;
    for (auto _ : state) {
        const std::string dir = MakeTempDirectory("alert_store_bench");
        ResetGeneralObjects();
        {
            BenchSystem system;
            system.store.Create((dir + "/personal.odbx").c_str(), HDatabase::kReadWrite);
            system.store.SetRootChild(system.store.CreateObject("Object"), "Personal");
            system.store.Commit(0);
            HInternalAlertData record;
            const auto start = Clock::now();
            for (int i = 0; i < kRecords; ++i) {
                FillRecord(record, i);
                StoreAlertDataObject(&record);
            }
            system.store.Commit(0);
            const double took = Seconds(start);
            ours += took;
            state.SetIterationTime(took);
            system.store.Close();
        }
        ResetGeneralObjects();
        peer += RawInserts(dir + "/peer.db", kRecords);
        HRemoveDirectory(dir.c_str(), true);
    }
    state.counters["peer_ms"] = peer * 1000 / state.iterations();
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
}

// One user logged in over a temporary installation whose personal
// database holds kStored alerts of "Library".
struct ImportSite : personal_bench::Installation {
    ImportSite() : personal_bench::Installation("alert_import_bench", {}, {"Tamvik"}) {
        HInternalAlertData record;
        for (int i = 0; i < kStored; ++i) {
            FillRecord(record, i);
            StoreAlertDataObject(&record);
        }
        // In the file before the timed imports, whose COMMIT is theirs alone.
        HDatabase* personal = system->GetDatabase("Personal");
        if (!personal->Commit(0) || !personal->CommitToFile()) std::abort();
    }

    // Queues and commits kFiles alert files for the login user, numbered
    // from `first`.
    void WriteFiles(int first) {
        HInternalAlertData record;
        HDWordArray users;
        users.Add(userID);
        for (int i = first; i < first + kFiles; ++i) {
            FillRecord(record, i);
            WriteAlertFile(9, 0, &record, users);
        }
        GetAlertManager().Commit();
    }
};

void BM_ImportAlertFiles(benchmark::State& state) {
    ImportSite site;
    HString directory;
    GetUserAlertDirectory(directory);
    const std::string peerDir = site.root + "/peer";
    const std::string peerDb = site.root + "/peer.db";
    RawInserts(peerDb, kStored);
    double ours = 0, peer = 0, import_s = 0, remove_s = 0;
    int next = kStored;
    for (auto _ : state) {
        site.WriteFiles(next);
        next += kFiles;
        HMakeDirectory(peerDir.c_str(), true);
        const std::string copy = "cp '" + std::string(directory.GetText()) + "'*.msg '" +
                                 peerDir + "/'";
        if (std::system(copy.c_str()) != 0) state.SkipWithError("copying the files failed");
        // Our files were written durably (fsync); the peer's copies are
        // flushed too, so that both removals free blocks already on disk.
        const int peerFd = open(peerDir.c_str(), O_RDONLY | O_DIRECTORY);
        if (peerFd < 0 || syncfs(peerFd) != 0) state.SkipWithError("flushing the copies failed");
        if (peerFd >= 0) close(peerFd);

        const auto start = Clock::now();
        ImportAlertFiles(nullptr);
        const double importing = Seconds(start);
        GetAlertManager().Commit();
        const double removing = Seconds(start) - importing;
        HDatabase* personal = site.system->GetDatabase("Personal");
        if (!personal->Commit(0) || !personal->CommitToFile()) std::abort();
        const double took = Seconds(start);
        import_s += importing;
        remove_s += removing;
        ours += took;
        state.SetIterationTime(took);
        if (GetImportedAlertCount() != kFiles) state.SkipWithError("not every file was imported");

        const std::string command = "python3 '" + BenchSourceDir() +
                                    "/bench/alert_import_peer.py' '" + peerDir + "' '" + peerDb +
                                    "'";
        FILE* pipe = popen(command.c_str(), "r");
        double seconds = 0;
        if (pipe == nullptr || std::fscanf(pipe, "%lf", &seconds) != 1) {
            state.SkipWithError("the Python peer did not run");
        }
        if (pipe != nullptr) pclose(pipe);
        peer += seconds;
    }
    state.counters["import_ms"] = import_s * 1000 / state.iterations();
    state.counters["remove_ms"] = remove_s * 1000 / state.iterations();
    state.counters["peer_ms"] = peer * 1000 / state.iterations();
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
    state.counters["goal"] = 2;
}

void BM_ExternalNotifys(benchmark::State& state) {
    personal_bench::Installation site("external_notify_bench", {}, {"Tamvik"});
    // Every notice older than the five days kept, the page list at its
    // largest.
    SetNotifySaveDays(5);
    GetOrCreateChild(GetGeneralSystem()->GetObject("Personal"), "TopPage", HTYPE_TARGET, "Object")
        ->SetInt("NotifyRows", 100);
    const int32_t now = HGetCurrentTime();
    for (int i = 0; i < kNotices; ++i) {
        NotifyMailData data;
        data.AppName = i % 2 == 0 ? "App" : "Other";
        data.AppUniqueID.Format("n%d", i);
        data.Name.Format("Sender %d", i % 50);
        data.Subject.Format("Notice %d", i);
        data.Date = now - 40 * 86400;
        data.ReceivedTime = now - 30 * 86400 - kNotices + i;
        SetCleanUpTime(now);  // no clean-up while filling
        AddExternalNotify(data);
    }
    if (!site.system->GetDatabase("Personal")->Commit(0)) std::abort();
    double cleanup = 0, list = 0;
    int32_t retired = 0, listed = 0;
    for (auto _ : state) {
        SetCleanUpTime(0);
        auto start = Clock::now();
        retired += CleanUpExternalNotifys();
        cleanup += Seconds(start);
        start = Clock::now();
        HPrivateExternalAlerts* alerts = GetPrivateExternalAlerts("");
        listed = alerts->GetValue("Count").GetInt();
        list += Seconds(start);
        state.SetIterationTime(Seconds(start));
    }
    if (retired == 0 || listed != 100) state.SkipWithError("nothing was retired or listed");
    state.counters["retired_per_call"] = static_cast<double>(retired) / state.iterations();
    state.counters["cleanup_ms"] = cleanup * 1000 / state.iterations();
    state.counters["list_ms"] = list * 1000 / state.iterations();
}

// One iteration: the figure is the median of the repetitions scripts/bench
// runs, each of 20,000 synced files.
BENCHMARK(BM_QueueAndCommitAlertFiles)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreAlertDataObjects)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportAlertFiles)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExternalNotifys)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
