// User administration against the object store's floor: AddUser of 10,000
// users, each in two of 20 groups, and one commit, against storing the same
// objects straight through the object store and committing (the floor): per
// user the "User" with the values AddUser leaves, its "MailAccount" child and
// its "Groups" relation set with the two groups (whose "Users" sets take the
// user back), and its top group, i.e. the three records a user adds and the
// group sets that change; what the floor leaves out is the administration
// itself (the look-ups of "Users" and "Groups", the profile checks, the
// password rules, the log entry). Both time the same commit: the data
// system's Commit, which writes the rows into the transaction the store
// holds open, and neither its SQL COMMIT. Each side runs once untimed before the
// timed runs: the first of them in a fresh process pays for its first touch
// of some 27 MB of memory, which the side timed after it would reuse. The
// ratio is reported as "ratio" (aim: within 2); floor_records /
// ours_records count the rows of each database.
// BM_AddUsersGrowth: the same adds and commit of 10,000 and of 100,000
// users (the large run between four small ones, after an untimed small
// one); growth_ratio = processor time of 100,000 / the small runs' median
// (about 10 when an add does not grow with the users already there),
// wall_growth_ratio the same in wall time.
// ExpandUserAndGroupIDs over 100 groups of 100 users reports IDs expanded
// per second.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "VESKTools/HDWordArray.h"
#include "VESKTools/HDate.h"
#include "bench/PairedRounds.h"
#include "odb/HCollection.h"
#include "odb/HContainerList.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"
#include "system/HQorinDataSystem.h"
#include "system/HUserAdmin.h"
#include "system/HUsers.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The process's processor time: on a loaded machine the growth of a run is
// read from it, as the wall time also holds the waits for a processor.
using bench_pairs::CpuSeconds;

// A fresh installation whose main database holds "Users", "Groups" (with
// `groups` groups), "Tamvik" and "Config", and a data system over it.
class Installation {
public:
    explicit Installation(int groups) {
        root_ = "/tmp/qorin_useradmin_bench_" + std::to_string(getpid()) + "/";
        std::system(("rm -rf '" + root_ + "' && mkdir -p '" + root_ + "vesk5/data'").c_str());
        HServerContext::Instance().Reset();
        ResetGeneralObjects();
        RootDirectory() = root_.c_str();
        SetStandardBaseDirectories();
        HSQLiteDatabase db;
        db.Create((root_ + "vesk5/data/tamvik.odbx").c_str(), 2);
        db.SetRootChild(db.CreateObject("Users"), "Users");
        HObject* list = db.CreateObject("Groups");
        db.SetRootChild(list, "Groups");
        db.SetRootChild(db.CreateObject("Object"), "Tamvik");
        db.SetRootChild(db.CreateObject("Object"), "Config");
        auto* collection = static_cast<HCollection*>(list->QueryType(HTYPE_COLLECTION));
        for (int i = 0; i < groups; ++i) {
            HObject* group = db.CreateObject("Group");
            group->SetString("Name", ("Group " + std::to_string(i)).c_str());
            collection->Add(group);
            groupIDs.push_back(group->GetOID());
        }
        db.Commit(0);
        db.Close();
        system = std::make_unique<HQorinDataSystem>();
        system->SetDatabaseKind("Tamvik", 2);
    }
    ~Installation() {
        Close();
        ResetGeneralObjects();
        ResetBaseDirectories();
        HServerContext::Instance().Reset();
        std::system(("rm -rf '" + root_ + "'").c_str());
    }

    void Close() {
        if (system == nullptr) return;
        system->Close();
        system.reset();
    }

    // Closes the data system; the rows of the main database as committed.
    int64_t Records() {
        Close();
        sqlite3* db = nullptr;
        sqlite3_stmt* count = nullptr;
        int64_t rows = -1;
        if (sqlite3_open_v2((root_ + "vesk5/data/tamvik.odbx").c_str(), &db,
                            SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "SELECT count(*) FROM vesk_main", -1, &count, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(count) == SQLITE_ROW) {
            rows = sqlite3_column_int64(count, 0);
        }
        sqlite3_finalize(count);
        sqlite3_close(db);
        return rows;
    }

    std::unique_ptr<HQorinDataSystem> system;
    std::vector<uint32_t> groupIDs;

private:
    std::string root_;
};

constexpr int kUsers = 10000;

// The rows of the last run's database on each side.
int64_t g_oursRecords = 0;
int64_t g_floorRecords = 0;

// AddUser of `users` users, each in two of 20 groups, and the commit, in a
// fresh installation; the seconds taken.
// The seconds AddUser of `users` users and the commit took; their
// processor time in *cpu when given.
double OursAdd(int users, double* cpu = nullptr) {
    Installation installation(20);
    const auto& groups = installation.groupIDs;
    const double cpuStart = CpuSeconds();
    Clock::time_point start = Clock::now();
    for (int i = 0; i < users; ++i) {
        const std::string name = "User " + std::to_string(i);
        const uint32_t member[] = {groups[i % 20], groups[(i + 7) % 20]};
        AddUser(name.c_str(), name.c_str(), "", "", "", "", "", "", member[0], member, 2, false,
                nullptr);
    }
    installation.system->Commit();
    const double took = Seconds(start);
    if (cpu != nullptr) *cpu = CpuSeconds() - cpuStart;
    g_oursRecords = installation.Records();
    return took;
}

// The floor: the same objects made straight through the object store, as
// AddUser leaves them without a login user, and the commit.
double FloorAdd(int users) {
    Installation installation(20);
    const auto& groups = installation.groupIDs;
    HObject* userList = installation.system->GetObject("Users");
    HObject* groupList = installation.system->GetObject("Groups");
    auto* list = static_cast<HCollection*>(userList->QueryType(HTYPE_COLLECTION));
    auto* groupMembers = static_cast<HCollection*>(groupList->QueryType(HTYPE_COLLECTION));
    const int32_t now = HSystem::GetSystem()->GetRequestTime();
    Clock::time_point start = Clock::now();
    for (int i = 0; i < users; ++i) {
        const std::string name = "User " + std::to_string(i);
        HObject* user = NewObjectOfClass("User", userList);
        list->Add(user);
        for (const char* key : {"Name", "Account"}) user->SetString(key, name.c_str());
        for (const char* key : {"Yomi", "Mail", "URL", "Tel"}) user->SetString(key, "");
        user->SetTimeStamp("_PasswordTimeStamp", now);
        HObject* account = NewObjectOfClass("Object", user);
        user->SetObject("MailAccount", account);
        account->SetTimeStamp("Version", now);
        HObject* top = groupMembers->Lookup(groups[i % 20]);
        GetOrCreateRelation(top, "Tops", 2, "Group", "Relation");
        RequireTarget(user)->SetRelation("Group", top, "Tops", 1);
        HCollection* memberOf =
            RequireCollection(GetOrCreateRelation(user, "Groups", 3, "Users", "Relation"));
        for (uint32_t id : {groups[i % 20], groups[(i + 7) % 20]}) {
            HObject* group = groupMembers->Lookup(id);
            GetOrCreateRelation(group, "Users", 3, "Groups", "Relation");
            memberOf->Add(group);
        }
        user->SetTimeStamp("CTime", now);
        user->SetTimeStamp("MTime", now);
    }
    installation.system->Commit();
    const double took = Seconds(start);
    g_floorRecords = installation.Records();
    return took;
}

void BM_AddUsersAgainstPlainObjects(benchmark::State& state) {
    double ours = 0, floor = 0;
    OursAdd(kUsers);
    FloorAdd(kUsers);
    for (auto _ : state) {
        ours += OursAdd(kUsers);
        floor += FloorAdd(kUsers);
    }
    state.counters["ours_s"] = ours / state.iterations();
    state.counters["floor_s"] = floor / state.iterations();
    state.counters["ours_records"] = static_cast<double>(g_oursRecords);
    state.counters["floor_records"] = static_cast<double>(g_floorRecords);
    state.counters["ratio"] = ours / floor;
    state.counters["goal"] = 2;
}
BENCHMARK(BM_AddUsersAgainstPlainObjects)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_AddUsersGrowth(benchmark::State& state) {
    std::vector<double> small, large, smallCpu, largeCpu;
    double cpu = 0;
    OursAdd(kUsers);  // the process's first touch of the small run's memory
    for (auto _ : state) {
        // The large run between two pairs of small ones: the small size's
        // figure is their median, so that a burst of other work falling on
        // one short run does not move the ratio.
        for (int run = 0; run < 5; ++run) {
            if (run == 2) {
                large.push_back(OursAdd(kUsers * 10, &cpu));
                largeCpu.push_back(cpu);
            } else {
                small.push_back(OursAdd(kUsers, &cpu));
                smallCpu.push_back(cpu);
            }
        }
    }
    using bench_pairs::Median;
    state.counters["small_s"] = Median(small);
    state.counters["large_s"] = Median(large);
    state.counters["growth_ratio"] = Median(smallCpu) > 0 ? Median(largeCpu) / Median(smallCpu) : 0;
    state.counters["wall_growth_ratio"] = Median(small) > 0 ? Median(large) / Median(small) : 0;
}
BENCHMARK(BM_AddUsersGrowth)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ExpandUserAndGroupIDs(benchmark::State& state) {
    Installation installation(100);
    const auto& groups = installation.groupIDs;
    for (int g = 0; g < 100; ++g) {
        std::vector<uint32_t> none;
        for (int u = 0; u < 100; ++u) {
            const std::string name = "User " + std::to_string(g) + "." + std::to_string(u);
            const uint32_t member[] = {groups[g]};
            AddUser(name.c_str(), "", "", "", "", "", "", "", 0, member, 1, false, nullptr);
        }
    }
    HDWordArray ids;
    for (uint32_t id : groups) ids.Add(id);
    int64_t expanded = 0;
    for (auto _ : state) {
        HDWordArray out;
        ExpandUserAndGroupIDs(ids, out);
        expanded += out.GetCount();
    }
    state.counters["ids_per_s"] =
        benchmark::Counter(static_cast<double>(expanded), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExpandUserAndGroupIDs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
