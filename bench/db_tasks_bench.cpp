// Task counts of a task database against SQLite in the same run, over the
// same 10^5 task records of 100 workers: for every user the first
// CountUserTasks (the task cache is emptied before each pass, so each count
// fills the user's entry from the worker and status indexes) and
// CountUserTasksDue for the request's date, against "SELECT count(*) FROM r
// WHERE worker = ? AND status NOT IN (done ...)" and the same with
// "deadline <= ?", over a table with indexes on worker, status and
// deadline. Ratio = ours / SQLite; the counts must agree.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/DBBenchInstallation.h"
#include "db/HDBTasks.h"
#include "odb/HObjectCasts.h"
#include "server/HGeneralSystem.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times two counts per user on two stores filled from one generated row list. MakeRows produces
// the rows; Installation turns them into records of the task database and Peer into an in-memory
// SQLite table, so both must get the same vector. The index i ties the sides together: UserName(i)
// is the worker text in both, and userIDs[i] is the object id of the user with that name. The
// benchmark loop signs each user in, takes both counts from each side and adds up the times and
// the disagreements.
constexpr int kUsers = 100;
// The first three are open and the last two done. The same split is written out again in the
// SetTaskStatuses call and in the SQL of both SQLite statements, so a change here must be made
// there too, or the counts part.
const char* const kStatuses[] = {"Open", "Doing", "Waiting", "Closed", "Dropped"};

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Zero-padded to three digits: 7 gives "user007".
std::string UserName(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "user%03d", i);
    return name;
}

// One record's task values, shared by both stores.
struct Row {
    // Empty for a task that nobody holds, about one row in 50.
    std::string worker;
    // Points at a literal in kStatuses, so copying a Row copies no text and the pointer stays
    // valid.
    const char* status;
    int offset;  // deadline: request date + offset days; 1000: none
};

// The fixed seed gives the same rows on every run. Offsets other than 1000 fall in -60 to 60,
// since random() % 121 is 0 to 120.
std::vector<Row> MakeRows(int n) {
    std::mt19937 random(4711);
    std::vector<Row> rows;
    for (int i = 0; i < n; ++i) {
        Row row;
        row.worker = random() % 50 == 0 ? "" : UserName(static_cast<int>(random() % kUsers));
        row.status = kStatuses[random() % 5];
        row.offset = random() % 10 == 0 ? 1000 : static_cast<int>(random() % 121) - 60;
        rows.push_back(row);
    }
    return rows;
}

// Steps one day at a time, so month and year ends are left to HDate. At most one loop runs: for -3
// the first is skipped and the second calls PrevDay three times.
HDate Shifted(HDate date, int days) {
    for (; days > 0; --days) date.NextDay();
    for (; days < 0; ++days) date.PrevDay();
    return date;
}

class Installation : public DBBenchInstallation {
public:
    explicit Installation(const std::vector<Row>& rows)
        : DBBenchInstallation("tasks_bench", [] { RegisterDBTaskServices(); }) {
        HCollection* users = AsCollection(system->GetObject("Users"));
        for (int i = 0; i < kUsers; ++i) {
            HObject* user = NewObjectOfClass("User", system->GetObject("Users"));
            users->Add(user);
            user->SetString("Name", UserName(i).c_str());
            userIDs.push_back(user->GetOID());
        }
        worker = AddField("User");
        status = AddField("Select");
        subject = AddField("String");
        deadline = AddField("Date");
        HObject* inner = HDBDatabase::GetInner(did, 0);
        for (uint32_t fid : {worker, status, deadline}) {
            HObject* field = HDBField::FindByID(inner, fid);
            field->SetInt("Sort", 1);
            GetOrCreateChild(field, "Index", HTYPE_MAP, "DBIndexMap");
        }
        EnableDBTasks(did, worker, status, subject, deadline);
        SetTaskStatuses(did, "Open\nDoing\nWaiting\n", "Closed\nDropped\n");
        Restart();
        HValue stamp;
        stamp.SetTimeStamp(system->GetRequestTime());
        // Must be set before AddRecords, whose callback shifts this date to get each deadline.
        today = stamp.GetDate();
        AddRecords(static_cast<int>(rows.size()), [&](HRecord* items, int i) {
            // The record number i starts at 1, so record 1 takes rows[0].
            const Row& row = rows[static_cast<size_t>(i - 1)];
            // An empty worker or a missing deadline leaves the item unset. Peer stores '' and NULL
            // instead, which match no user name and no "<=" test, so neither side counts such a
            // row there.
            if (!row.worker.empty()) items->SetItem(worker, HValue(row.worker.c_str()));
            items->SetItem(status, HValue(row.status));
            if (row.offset != 1000) items->SetItem(deadline, HValue(Shifted(today, row.offset)));
        });
        for (uint32_t fid : {worker, status, deadline}) {
            // The inner object and the field are looked up anew on each turn, because a Restart
            // lies between the turns.
            RebuildFieldIndex(did, HDBField::FindByID(HDBDatabase::GetInner(did, 0), fid));
            Restart();
        }
    }
    void SignIn(int i) {
        HObject* user = AsCollection(system->GetObject("Users"))->Lookup(userIDs[static_cast<size_t>(i)]);
        system->SetLoginUser(AsTarget(user));
    }

    // Ids rather than object pointers, so that SignIn can look the user up again after the
    // restarts.
    std::vector<uint32_t> userIDs;
    uint32_t worker = 0, status = 0, subject = 0, deadline = 0;
    HDate today;
};

struct Peer {
    sqlite3* raw = nullptr;
    sqlite3_stmt* open = nullptr;
    sqlite3_stmt* due = nullptr;
    explicit Peer(const std::vector<Row>& rows) {
        sqlite3_open(":memory:", &raw);
        sqlite3_exec(raw, "CREATE TABLE r(worker TEXT, status TEXT, deadline INTEGER)", nullptr,
                     nullptr, nullptr);
        sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(raw, "INSERT INTO r VALUES (?,?,?)", -1, &insert, nullptr);
        for (const Row& row : rows) {
            sqlite3_bind_text(insert, 1, row.worker.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, row.status, -1, SQLITE_STATIC);
            if (row.offset == 1000) {
                // Bindings survive sqlite3_reset, so without this NULL the row would take over the
                // deadline of the row before.
                sqlite3_bind_null(insert, 3);
            } else {
                // The offset itself is stored, which makes the request date day 0.
                sqlite3_bind_int(insert, 3, row.offset);
            }
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
        // Built after the inserts and before the two SELECTs are prepared, so that the planner has
        // the indexes and the ANALYZE statistics.
        sqlite3_exec(raw,
                     "CREATE INDEX rw ON r(worker); CREATE INDEX rs ON r(status); "
                     "CREATE INDEX rd ON r(deadline); ANALYZE",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(raw,
                           "SELECT count(*) FROM r WHERE worker = ? AND status NOT IN "
                           "('Closed','Dropped')",
                           -1, &open, nullptr);
        sqlite3_prepare_v2(raw,
                           "SELECT count(*) FROM r WHERE worker = ? AND status NOT IN "
                           "('Closed','Dropped') AND deadline <= ?",
                           -1, &due, nullptr);
    }
    ~Peer() {
        // Statements go first: sqlite3_close refuses a connection that still has unfinalized ones.
        sqlite3_finalize(open);
        sqlite3_finalize(due);
        sqlite3_close(raw);
    }
    // The caller binds the parameters first. A bare count(*) always yields one row, which must be
    // read before the reset; the reset then lets the next user be bound.
    static int Count(sqlite3_stmt* statement) {
        sqlite3_step(statement);
        const int count = sqlite3_column_int(statement, 0);
        sqlite3_reset(statement);
        return count;
    }
};

void BM_TaskCountsAgainstSQLite(benchmark::State& state) {
    const std::vector<Row> rows = MakeRows(static_cast<int>(state.range(0)));
    Installation installation(rows);
    Peer peer(rows);
    const uint32_t did = installation.did;
    // A first pass loads the index nodes into the object cache.
    installation.SignIn(0);
    CountUserTasks(did, installation.userIDs[0]);
    double ours = 0, theirs = 0;
    long mismatches = 0, tasks = 0;
    for (auto _ : state) {
        GetDBTasks().Clear();
        for (int i = 0; i < kUsers; ++i) {
            installation.SignIn(i);
            const uint32_t id = installation.userIDs[static_cast<size_t>(i)];
            // Started after SignIn, so signing in is in neither side's time.
            Clock::time_point start = Clock::now();
            const int open = CountUserTasks(did, id);
            const int due = CountUserTasksDue(did, id, installation.today);
            ours += Seconds(start);
            const std::string name = UserName(i);
            start = Clock::now();
            sqlite3_bind_text(peer.open, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            const int peerOpen = Peer::Count(peer.open);
            sqlite3_bind_text(peer.due, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            // Day 0 is today: an offset of -3 or 0 counts as due, 5 does not.
            sqlite3_bind_int(peer.due, 2, 0);
            const int peerDue = Peer::Count(peer.due);
            theirs += Seconds(start);
            // Each comparison adds 0 or 1, so a user adds at most 2 per pass.
            mismatches += (open != peerOpen) + (due != peerDue);
            tasks += open;
        }
    }
    state.SetIterationTime(ours / static_cast<double>(state.iterations()));
    state.counters["ratio"] = ours / theirs;
    // Covers both counts of a user: 0.003 s over 3 passes is 3000 us / 300 = 10 us.
    state.counters["us_per_user"] = ours * 1e6 / (kUsers * static_cast<double>(state.iterations()));
    state.counters["sqlite_us_per_user"] =
        theirs * 1e6 / (kUsers * static_cast<double>(state.iterations()));
    state.counters["mismatches"] = static_cast<double>(mismatches);
    // Open tasks of all users in one pass, about 58,800 for 100,000 rows (49/50 have a worker, 3/5
    // an open status).
    state.counters["open_tasks"] = static_cast<double>(tasks / state.iterations());
    if (mismatches != 0) state.SkipWithError("counts differ from SQLite");
}
BENCHMARK(BM_TaskCountsAgainstSQLite)
    ->Arg(100000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
