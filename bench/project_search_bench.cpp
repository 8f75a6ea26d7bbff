// A project tree search (HProjectCollection) over N tasks in 500 projects
// (N/500 tasks each, under five themes) for a term carried by 1% of the
// tasks, with a page large enough that the whole tree is walked, against the
// floor in the same run: every row of the same SQLite file read with a
// prepared statement and its record searched for the term with memmem.
//
// Both sides read a store the run built before, opened afresh for each
// search, and time their walk in wall time (the pages are in memory); the
// two take turns in rounds (bench/PairedRounds.h).
//
//   BM_ProjectSearch/N: ratio = the median of the rounds' ours / floor
//   (aim: within 2); rss_growth_kb
//   is the growth of the peak resident size during our search (aim: flat
//   from 5,000 to 20,000 tasks, as nodes are unloaded behind the walk).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/PairedRounds.h"
#include "bench/StoreBenchSupport.h"
#include "QorinObject/Project/HProjectLookup.h"
#include "QorinObject/Project/HProjectSearch.h"
#include "odb/HCollection.h"
#include "odb/HObjectPath.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HSearch.h"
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
constexpr int kProjects = 500;
constexpr int kThemesPerProject = 5;
constexpr char kTerm[] = "needle";

long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Fixture {
    std::string dir;
    std::string path;
    bool ok = false;

    explicit Fixture(int tasks) {
        dir = store_bench::MakeRunDirectory("project_search_bench");
        path = dir + "/store.odbx";
        HSQLiteDatabase store;
        if (!store.Create(path.c_str(), 3)) return;
        StoreSystem system("PROJECTSEARCHBENCH");
        system.store = &store;
        store.SetRootChild(store.CreateObject("List"), "Users");
        store.SetRootChild(store.CreateObject("ProjectList"), "Projects");
        store.SetRootChild(store.CreateObject("Object"), "Project");
        HObject* users = system.GetObject("Users");
        HObject* user = NewObjectOfClass("Object", users);
        Coll(users)->Add(user);
        user->SetString("Name", "User");
        system.SetLoginUser(static_cast<HTarget*>(user));
        const int perTheme = tasks / (kProjects * kThemesPerProject);
        int taskCount = 0;
        for (int p = 0; p < kProjects; ++p) {
            HObject* list = GetProjectList();
            HObject* entry = NewObjectOfClass("Object", list);
            Coll(list)->Add(entry);
            entry->SetString("Name", "Project");
            HObject* project = GetProject(entry->GetOID(), true);
            for (int t = 0; t < kThemesPerProject; ++t) {
                HObject* theme = AddTo(project, "ThemeSet", "ProjectThemeSet", "ProjectTheme",
                                       project, "Themes");
                theme->SetString("Name", "Theme");
                for (int k = 0; k < perTheme; ++k, ++taskCount) {
                    HObject* task =
                        AddTo(project, "TaskSet", "ProjectTaskSet", "ProjectTask", theme, "Tasks");
                    task->SetString("Name", taskCount % 100 == 0 ? "Task with the needle" : "Task");
                    task->SetDate("SetDate", HDate(2010, 1 + k % 12, 1));
                }
            }
        }
        ok = store.Commit(0) == 1 && store.Close() == 1;
        ResetGeneralObjects();
    }
    ~Fixture() { std::filesystem::remove_all(dir); }
};

Fixture& Shared(int tasks) {
    static std::map<int, std::unique_ptr<Fixture>> fixtures;
    auto& slot = fixtures[tasks];
    if (!slot) slot = std::make_unique<Fixture>(tasks);
    return *slot;
}

// Ours: open the store and read the page of every match.
double SearchOurs(Fixture& fixture, size_t& matches, long& rssGrowth) {
    ResetGeneralObjects();
    HSQLiteDatabase store;
    store.Open(fixture.path.c_str(), HDatabase::kReadOnly);
    StoreSystem system("PROJECTSEARCHBENCH");
    system.store = &store;
    system.SetLoginUser(static_cast<HTarget*>(Coll(system.GetObject("Users"))->GetHead()));
    const long rssBefore = PeakRssKb();
    const auto start = Clock::now();
    {
        HProjectCollection search;
        for (const char* name : {"SearchProject", "SearchTheme", "SearchTask", "SearchDoc"}) {
            HValue field("Name");
            static_cast<HSearchItems*>(search.GetObject(name)->GetObject("SearchItems"))->Add(field);
        }
        search.SetValue("SearchText", HValue(kTerm));
        search.SetInt("Rows", 1000000);
        matches = 0;
        HIterator* it = search.GetIterator();
        while (it->HasNext()) {
            it->GetNext();
            ++matches;
        }
    }
    const double took = Seconds(start);
    rssGrowth = PeakRssKb() - rssBefore;
    store.Close();
    ResetGeneralObjects();
    return took;
}

// The floor: every row read and searched for the term.
double SearchFloor(Fixture& fixture, size_t& hits) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(fixture.path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    const auto start = Clock::now();
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT oid, object_data FROM vesk_main", -1, &stmt, nullptr);
    hits = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const void* data = sqlite3_column_blob(stmt, 1);
        const int size = sqlite3_column_bytes(stmt, 1);
        if (data != nullptr && memmem(data, static_cast<size_t>(size), kTerm, sizeof kTerm - 1)) ++hits;
    }
    sqlite3_finalize(stmt);
    const double took = Seconds(start);
    sqlite3_close(db);
    return took;
}

// Rounds of a run, each a search of each side, after an untimed one of
// each: a search takes milliseconds, and the first after the store was
// built meets cold caches.
constexpr int kRounds = 15;

void BM_ProjectSearch(benchmark::State& state) {
    Fixture& fixture = Shared(static_cast<int>(state.range(0)));
    if (!fixture.ok) {
        state.SkipWithError("the project store could not be built");
        return;
    }
    for (auto _ : state) {
        size_t matches = 0, hits = 0;
        // The peak resident size grows in the first search or not at all.
        long growth = 0, later = 0;
        SearchOurs(fixture, matches, growth);
        SearchFloor(fixture, hits);
        const bench_pairs::Pairs pairs = bench_pairs::Alternate(
            kRounds, [&] { return SearchOurs(fixture, matches, later); },
            [&] { return SearchFloor(fixture, hits); });
        state.counters["matches"] = static_cast<double>(matches);
        state.counters["floor_hits"] = static_cast<double>(hits);
        state.counters["rss_growth_kb"] = static_cast<double>(growth);
        state.counters["floor_ms"] = pairs.Peer() * 1000;
        state.counters["ratio"] = pairs.Ratio();
        state.SetIterationTime(pairs.Ours());
    }
}

BENCHMARK(BM_ProjectSearch)
    ->Arg(5000)
    ->Arg(20000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
