// Deleting a large project (DeleteProject: 200 themes, 5,000 tasks, 2,000
// documents, one project-user entry per 10 tasks) from a stored project
// database and committing, against the floor in the same run: the same rows
// deleted from a copy of the same SQLite file with one prepared DELETE
// statement in one transaction. Both time their one durable COMMIT (ours:
// the store's Commit, which writes the rows into the transaction the store
// holds open, and CommitToFile, its COMMIT), neither the opening of its file.
//
//   BM_DeleteProject: ratio = ours / floor (aim: within 2).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bench/StoreBenchSupport.h"
#include "QorinObject/Project/HProjectLookup.h"
#include "QorinObject/Project/HProjectOperations.h"
#include "odb/HCollection.h"
#include "odb/HObjectPath.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"

namespace {

using store_bench::AddTo;
using store_bench::Clock;
using store_bench::Coll;
using store_bench::Seconds;
using store_bench::StoreSystem;
// 200 themes with 25 tasks and 10 documents each give the 5,000 tasks and 2,000 documents.
constexpr int kThemes = 200;
constexpr int kTasksPerTheme = 25;
constexpr int kDocsPerTheme = 10;
constexpr int kUsers = 4;

// Collects the row ids of a store through SQLite directly, without the object layer. The set keeps
// them in ascending order, which is also the order in which the floor deletes them.
std::set<int64_t> RowIDs(const std::string& path) {
    std::set<int64_t> rows;
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT oid FROM vesk_main", -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) rows.insert(sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

// Builds the source store once; the timed runs work on copies of it. ok stays false unless the
// store was created, committed and closed, and the benchmark checks it before use.
struct Fixture {
    std::string dir;
    std::string source;
    uint32_t pid = 0;
    bool ok = false;

    Fixture() {
        dir = store_bench::MakeRunDirectory("project_bench");
        source = dir + "/source.odbx";
        HSQLiteDatabase store;
        if (!store.Create(source.c_str(), 3)) return;
        // GetProjectList and GetProject below take no store argument, so the system, its store and
        // the login user are set up before they are called.
        StoreSystem system("PROJECTBENCH");
        system.store = &store;
        // The three root children are created first because the code below works through them,
        // starting with the lookup of "Users".
        store.SetRootChild(store.CreateObject("List"), "Users");
        store.SetRootChild(store.CreateObject("ProjectList"), "Projects");
        store.SetRootChild(store.CreateObject("Object"), "Project");
        HObject* users = system.GetObject("Users");
        std::vector<uint32_t> userIDs;
        for (int i = 0; i < kUsers; ++i) {
            HObject* user = NewObjectOfClass("Object", users);
            Coll(users)->Add(user);
            user->SetString("Name", "User");
            userIDs.push_back(user->GetOID());
        }
        system.SetLoginUser(static_cast<HTarget*>(Coll(users)->GetHead()));
        HObject* list = GetProjectList();
        HObject* entry = NewObjectOfClass("Object", list);
        Coll(list)->Add(entry);
        // The entry's OID is the project's id: GetProject creates the project under it, and
        // DeleteProject is later called with it.
        pid = entry->GetOID();
        HObject* project = GetProject(pid, true);
        int taskCount = 0;
        for (int t = 0; t < kThemes; ++t) {
            HObject* theme = AddTo(project, "ThemeSet", "ProjectThemeSet", "ProjectTheme", project,
                                   "Themes");
            theme->SetString("Name", "Theme");
            for (int k = 0; k < kTasksPerTheme; ++k, ++taskCount) {
                HObject* task =
                    AddTo(project, "TaskSet", "ProjectTaskSet", "ProjectTask", theme, "Tasks");
                task->SetString("Name", "Task");
                // The second argument cycles through 1 to 12, so k = 11 gives 12 and k = 12 gives
                // 1 again.
                task->SetDate("SetDate", HDate(2010, 1 + k % 12, 1));
                GetOrCreateRelation(task, "Members", 3, "Tasks", "Relation");
                // taskCount runs on across the themes, so 0, 10, 20 up to 4,990 give 500 entries.
                // The user index is taskCount % 4: task 0 goes to index 0, task 10 to index 2,
                // task 20 to index 0 again.
                if (taskCount % 10 == 0) {
                    HObject* member = GetProjectUser(project, userIDs[taskCount % kUsers]);
                    Coll(GetOrCreateRelation(member, "Tasks", 3, "Members", "ProjectTaskRelation"))
                        ->AddTail(task);
                }
            }
            for (int d = 0; d < kDocsPerTheme; ++d) {
                HObject* doc =
                    AddTo(project, "DocSet", "ProjectDocSet", "ProjectDoc", theme, "Documents");
                doc->SetString("Name", "Document");
                doc->SetString("FileName", "file.txt");
            }
        }
        // Close is tried only after a successful commit, and both must return 1. The file has to
        // be complete on disk, since it is copied from here on.
        ok = store.Commit(0) == 1 && store.Close() == 1;
        ResetGeneralObjects();
    }
    // The copies made by the timed runs lie in the same directory and go with it.
    ~Fixture() { std::filesystem::remove_all(dir); }
};

// Built on the first call, before the benchmark's timed loop, and removed at program exit.
Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

// Ours: DeleteProject and the commit, on a fresh copy of the store.
double DeleteOurs(Fixture& fixture, const std::string& path) {
    // Each run overwrites the copy left by the run before, so every iteration deletes the same
    // project from the same state.
    std::filesystem::copy_file(fixture.source, path,
                               std::filesystem::copy_options::overwrite_existing);
    ResetGeneralObjects();
    HSQLiteDatabase store;
    store.Open(path.c_str(), HDatabase::kReadWrite);
    StoreSystem system("PROJECTBENCH");
    system.store = &store;
    // The login user is loaded before the clock starts, so that this lookup isn't counted as part
    // of the delete.
    system.SetLoginUser(static_cast<HTarget*>(Coll(system.GetObject("Users"))->GetHead()));
    const auto start = Clock::now();
    DeleteProject(fixture.pid);
    store.Commit(0);
    store.CommitToFile();
    const double took = Seconds(start);
    // The time is already taken, so the clean-up from here on doesn't count.
    system.GetFileActions().RemoveAll();
    store.Close();
    ResetGeneralObjects();
    return took;
}

// The floor: the same rows deleted with one prepared statement.
double DeleteFloor(Fixture& fixture, const std::string& path, const std::vector<int64_t>& rows) {
    std::filesystem::copy_file(fixture.source, path,
                               std::filesystem::copy_options::overwrite_existing);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // The clock starts after the open, as for ours, but includes preparing the statement.
    const auto start = Clock::now();
    // Without an explicit transaction SQLite would commit each DELETE on its own, and the floor
    // would pay for thousands of commits instead of one.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "DELETE FROM vesk_main WHERE oid = ?1", -1, &stmt, nullptr);
    for (int64_t row : rows) {
        sqlite3_bind_int64(stmt, 1, row);
        sqlite3_step(stmt);
        // A stepped statement must be reset before a new value can be bound to it.
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const double took = Seconds(start);
    sqlite3_close(db);
    return took;
}

// The floor can only run after our delete in each iteration, because the rows it removes are found
// from our result.
void BM_DeleteProject(benchmark::State& state) {
    Fixture& fixture = Shared();
    if (!fixture.ok) {
        state.SkipWithError("the project store could not be built");
        return;
    }
    const std::string ours = fixture.dir + "/ours.odbx";
    const std::string floorPath = fixture.dir + "/floor.odbx";
    double oursTime = 0;
    double floorTime = 0;
    for (auto _ : state) {
        const double took = DeleteOurs(fixture, ours);
        oursTime += took;
        // The rows our delete removed, deleted again the plain way.
        const std::set<int64_t> before = RowIDs(fixture.source);
        const std::set<int64_t> after = RowIDs(ours);
        std::vector<int64_t> gone;
        for (int64_t row : before) {
            // Keeps ids that are in the source but no longer in our copy: {1, 2, 3, 4} against {1,
            // 4} gives 2 and 3. Rows our delete only rewrites or adds are not part of the floor's
            // work.
            if (after.count(row) == 0) gone.push_back(row);
        }
        floorTime += DeleteFloor(fixture, floorPath, gone);
        state.counters["rows_deleted"] = static_cast<double>(gone.size());
        // Only our time is reported as the iteration's time; the id comparison and the floor run
        // are left out of it.
        state.SetIterationTime(took);
    }
    state.counters["floor_ms"] = floorTime * 1000 / state.iterations();
    // A ratio of the sums over all iterations, so 90 ms against 60 ms gives 1.5. It is 0 when no
    // floor time was measured.
    state.counters["ratio"] = floorTime > 0 ? oursTime / floorTime : 0;
}

BENCHMARK(BM_DeleteProject)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
