// The last page of a received list of 100,000 reports (the list's row set,
// Rows 20, Head -1, no search), read from a stored report database and
// iterated, against the floor in the same run: the same rows (the user's
// list record and the 20 reports of the page) read with a prepared SQLite
// statement.
//
//   BM_ReceivedLastPage: ratio = ours / floor (aim: within 1.5);
//   fresh_loads counts every object the database loaded for our page: the
//   path to the list plus the page's 20 reports, never the list's other
//   reports.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/StoreBenchSupport.h"
#include "QorinObject/Report/HReportModel.h"
#include "QorinObject/Report/HReportStore.h"
#include "QorinObject/Report/HReportViews.h"
#include "odb/HCollection.h"
#include "odb/HObjectPath.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"

namespace {

using store_bench::Clock;
using store_bench::Coll;
using store_bench::Seconds;
using store_bench::StoreSystem;
constexpr int kReports = 100000;
// Sets both the page size asked of our view and the number of trailing OIDs the fixture keeps for
// the floor, so the two sides stay on the same page when it changes.
constexpr int kRows = 20;

// Counts the objects read from the file.
class CountingDatabase : public HSQLiteDatabase {
public:
    // The base class reports through fresh whether this call read the object, so repeated loads of
    // one already in memory add nothing to the count. A local flag is passed because callers may
    // give no pointer; theirs is filled in afterwards.
    HPersist* Load(uint32_t oid, int32_t* newlyLoaded = nullptr) override {
        int32_t fresh = 0;
        HPersist* object = HSQLiteDatabase::Load(oid, &fresh);
        if (fresh) ++loads;
        if (newlyLoaded != nullptr) *newlyLoaded = fresh;
        return object;
    }
    int64_t loads = 0;
};

// The stored database both sides read. ok turns true only once everything is committed and closed,
// so a failed Create leaves it false. pageRows holds OIDs in list order.
struct Fixture {
    std::string dir;
    std::string path;
    uint32_t userID = 0;
    uint32_t listID = 0;
    std::vector<int64_t> pageRows;
    bool ok = false;

    Fixture() {
        dir = store_bench::MakeRunDirectory("report_list_bench");
        path = dir + "/report.odbx";
        HSQLiteDatabase store;
        if (!store.Create(path.c_str(), 3)) return;
        StoreSystem system("REPORTLISTBENCH");
        system.store = &store;
        store.SetRootChild(store.CreateObject("List"), "Users");
        store.SetRootChild(store.CreateObject("Object"), "Report");
        HObject* users = system.GetObject("Users");
        HObject* user = NewObjectOfClass("Object", users);
        Coll(users)->Add(user);
        user->SetString("Name", "User");
        userID = user->GetOID();
        system.SetLoginUser(static_cast<HTarget*>(user));
        HObject* reportUser = GetReportUser(userID);
        HCollection* received = Coll(GetOrCreateRelation(reportUser, "Received", 3, "Receivers",
                                                         "ReportRelationList"));
        // The OID belongs to the persistent object behind the collection interface, hence the
        // dynamic_cast. PageFloor reads the list's own record by it.
        listID = dynamic_cast<HPersist*>(received)->GetOID();
        HObject* reports = GetReports();
        for (int i = 0; i < kReports; ++i) {
            HObject* report = NewObjectOfClass("Report", reports);
            Coll(reports)->Add(report);
            report->SetInt("UID", static_cast<int32_t>(userID));
            report->SetString("Subject", "Daily report");
            GetOrCreateRelation(report, "Receivers", 3, "Received", "Relation");
            received->AddTail(report);
            // With 100,000 reports and 20 rows this keeps i = 99,980 to 99,999. As each report
            // goes in at the tail, those are the last page.
            if (i >= kReports - kRows) pageRows.push_back(report->GetOID());
        }
        // Close runs only if Commit returned 1, and ok needs both. The file must be complete here,
        // since PageOurs and PageFloor open it anew by path.
        ok = store.Commit(0) == 1 && store.Close() == 1;
        ResetGeneralObjects();
    }
    ~Fixture() { std::filesystem::remove_all(dir); }
};

// The fixture is built on the first call and kept until the process ends, when its destructor
// deletes the run directory.
Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

// Returns the seconds taken and hands back the two counts. Each call uses a new database object,
// so loads starts at 0 and no page is served from objects an earlier call's database held.
double PageOurs(Fixture& fixture, int64_t& loads, int64_t& listed) {
    ResetGeneralObjects();
    CountingDatabase store;
    store.Open(fixture.path.c_str(), HDatabase::kReadOnly);
    StoreSystem system("REPORTLISTBENCH");
    system.store = &store;
    // Opening the file stays outside the time, as it does in PageFloor.
    const auto start = Clock::now();
    HTarget* user = static_cast<HTarget*>(FindReportUser(fixture.userID));
    HObject* list = user == nullptr ? nullptr : user->GetRelation("Received");
    // A missing user or list leaves view null, and listed then stays 0 instead of reaching 20.
    auto* view = list == nullptr ? nullptr : static_cast<HReportCollection*>(list->GetObject("RowSet"));
    listed = 0;
    if (view != nullptr) {
        view->SetInt("Rows", kRows);
        view->SetValue("Head", HValue(-1));
        HIterator* it = view->GetIterator();
        while (it->HasNext()) {
            it->GetNext();
            ++listed;
        }
    }
    // Taken before Close and the reset, so teardown is not counted.
    const double took = Seconds(start);
    loads = store.loads;
    store.Close();
    ResetGeneralObjects();
    return took;
}

double PageFloor(Fixture& fixture) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(fixture.path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    const auto start = Clock::now();
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT object_data FROM vesk_main WHERE oid = ?1", -1, &stmt, nullptr);
    // The list record and the 20 reports make 21 lookups through one statement.
    std::vector<int64_t> rows{fixture.listID};
    rows.insert(rows.end(), fixture.pageRows.begin(), fixture.pageRows.end());
    int64_t bytes = 0;
    for (int64_t row : rows) {
        sqlite3_bind_int64(stmt, 1, row);
        if (sqlite3_step(stmt) == SQLITE_ROW) bytes += sqlite3_column_bytes(stmt, 0);
        // A statement that has been stepped must be reset before it takes the next binding.
        sqlite3_reset(stmt);
    }
    // Finalized before sqlite3_close, which refuses to close a connection with open statements.
    sqlite3_finalize(stmt);
    const double took = Seconds(start);
    sqlite3_close(db);
    // Keeps the compiler from dropping the byte sum, which nothing else uses.
    benchmark::DoNotOptimize(bytes);
    return took;
}

void BM_ReceivedLastPage(benchmark::State& state) {
    Fixture& fixture = Shared();
    if (!fixture.ok) {
        state.SkipWithError("the report store could not be built");
        return;
    }
    double oursTime = 0;
    double floorTime = 0;
    for (auto _ : state) {
        int64_t loads = 0;
        int64_t listed = 0;
        const double took = PageOurs(fixture, loads, listed);
        oursTime += took;
        floorTime += PageFloor(fixture);
        // Each iteration overwrites both counters, so the report shows the last one's values.
        state.counters["fresh_loads"] = static_cast<double>(loads);
        state.counters["listed"] = static_cast<double>(listed);
        // Only our page counts as the iteration's time; the floor shows up in the counters alone.
        state.SetIterationTime(took);
    }
    state.counters["floor_ms"] = floorTime * 1000 / state.iterations();
    // A ratio of the summed times, not a mean of ratios: 6 ms of ours over 5 ms of floor gives
    // 1.2. A floor of zero gives 0 instead of a division by zero.
    state.counters["ratio"] = floorTime > 0 ? oursTime / floorTime : 0;
}

// UseManualTime makes the library take the time from SetIterationTime.
BENCHMARK(BM_ReceivedLastPage)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
