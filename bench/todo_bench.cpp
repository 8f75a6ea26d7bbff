// The personal tools' lists over a user's personal store.
//
//   BM_ToDoListByLimit/N: the open to-do list of N items sorted by "limit"
//   (every item loaded through the store, from a freshly opened file),
//   against the floor in the same run: the list row and the item rows read
//   with SQLite prepared statements, the four sort keys (category, limit
//   date, priority, object ID) decoded and std::sort'ed.
//   ratio = ours / floor (aim: within 2).
//
//   BM_AddMailHistoryAtLimit: 10,000 AddMailHistory calls into one history
//   already holding its 100 elements (so every add drops the oldest one),
//   committed every 1,000 adds. us_per_add; limit_over_free = the time per
//   add at the limit over the time per add into histories far below it
//   (aim: within 3, one walk of the 100 elements per add); rss_growth = the
//   resident size after the last add over that after the first 1,000 (aim:
//   flat); history_count must stay 100.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QorinObject/Mail/HMailHistory.h"
#include "QorinObject/PersonalTools/HToDoList.h"
#include "odb/HCollection.h"
#include "odb/HObjectPath.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The run's system over one store: "Personal" and "Users" are children of
// the store's root, the login user the store's one user.
class BenchSystem : public HGeneralSystem {
public:
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return "TODOBENCH"; }
    HObject* GetObject(const char* name) override {
        if (store == nullptr || name == nullptr) return nullptr;
        return store->GetRoot()->GetObject(name);
    }
    void CloseSession() override {}
    void PurgeTempFiles() override {}
    HDatabase* store = nullptr;
};

HCollection* AsCollection(HObject* object) {
    return static_cast<HCollection*>(object->QueryType(HTYPE_COLLECTION));
}

// Opens (or makes) a store with "Personal" and one user, and logs the user
// in on the system.
bool Prepare(HSQLiteDatabase& store, BenchSystem& system, const std::string& path, bool create) {
    if (create) {
        if (store.Create(path.c_str(), HDatabase::kReadWrite) != 1) return false;
        store.GetRoot()->SetObject("Personal", store.CreateObject("Object"));
        store.GetRoot()->SetObject("Users", store.CreateObject("List"));
        HObject* user = store.CreateObject("Object");
        AsCollection(store.GetRoot()->GetObject("Users"))->Add(user);
        user->SetValue("Name", HValue("owner"));
    } else if (store.Open(path.c_str(), HDatabase::kReadWrite) != 1) {
        return false;
    }
    system.store = &store;
    HIterator* users = AsCollection(store.GetRoot()->GetObject("Users"))->GetIterator();
    system.SetLoginUser(users->HasNext() ? static_cast<HTarget*>(users->GetNext()) : nullptr);
    return system.IsLoggedIn();
}

// --- The to-do list --------------------------------------------------------------------

struct ToDoFixture {
    std::string dir, path;
    uint32_t currentOID = 0;
    bool ok = false;
    explicit ToDoFixture(int count) {
        char pattern[] = "/tmp/todo_bench_XXXXXX";
        dir = mkdtemp(pattern);
        path = dir + "/personal.db";
        ResetGeneralObjects();
        HSQLiteDatabase store;
        BenchSystem system;
        if (!Prepare(store, system, path, true)) return;
        SetToDoCategories("Work\nHome\nTravel\n");
        const char* categories[] = {"Work", "Home", "", "Other", "Travel"};
        for (int n = 0; n < count; ++n) {
            const HDate limit = n % 7 == 3 ? HDate() : HDate(2024, 1 + n % 12, 1 + n % 28);
            AddToDo(("item " + std::to_string(n)).c_str(), categories[n % 5], limit, n % 5,
                    "memo text", 0, nullptr, 0, 0, 0);
        }
        currentOID = GetToDoCurrent()->GetOID();
        ok = store.Commit(0) == 1;
        system.SetLoginUser(nullptr);
        store.Close();
        ResetGeneralObjects();
    }
    ~ToDoFixture() {
        std::remove(path.c_str());
        rmdir(dir.c_str());
    }
};

ToDoFixture& SharedToDo(int count) {
    static std::map<int, std::unique_ptr<ToDoFixture>> fixtures;
    auto& fixture = fixtures[count];
    if (!fixture) fixture = std::make_unique<ToDoFixture>(count);
    return *fixture;
}

// Record reading for the floor: header (int32 capacity, uint32 ID, counted
// class name), then a target's properties (count; counted name, typed
// value), or a list's count and IDs.
struct Record {
    const unsigned char* data;
    int size;
    int pos = 0;
    int32_t I32() {
        int32_t v = 0;
        if (pos + 4 <= size) std::memcpy(&v, data + pos, 4);
        pos += 4;
        return v;
    }
    void SkipHeader() {
        pos = 8;
        pos += I32();
    }
};

struct FloorKeys {
    uint32_t oid = 0;
    std::string category;
    int32_t place = -1;
    bool hasLimit = false;
    int16_t year = 0;
    uint8_t month = 0, day = 0;
    int32_t priority = 0;
};

bool ValidDate(int year, int month, int day) {
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > days[month - 1]) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month != 2 || day <= 28 || leap;
}

void DecodeItem(Record& r, FloorKeys& keys) {
    r.SkipHeader();
    const int32_t count = r.I32();
    for (int32_t n = 0; n < count && r.pos < r.size; ++n) {
        const int32_t length = r.I32();
        const char* name = reinterpret_cast<const char*>(r.data + r.pos);
        r.pos += length;
        const int32_t type = r.I32();
        auto is = [&](const char* wanted) {
            return length == int32_t(std::strlen(wanted)) && std::memcmp(name, wanted, length) == 0;
        };
        if (type == 3) {
            const int32_t textLength = r.I32();
            if (is("Category")) {
                keys.category.assign(reinterpret_cast<const char*>(r.data + r.pos), textLength);
            }
            r.pos += textLength;
        } else if (type == 2 || type == 7) {
            r.pos += 8;
        } else if (type == 5 && is("LimitDate")) {
            std::memcpy(&keys.year, r.data + r.pos, 2);
            keys.month = r.data[r.pos + 2];
            keys.day = r.data[r.pos + 3];
            keys.hasLimit = ValidDate(keys.year, keys.month, keys.day);
            r.pos += 4;
        } else if (type == 1 && is("Priority")) {
            keys.priority = r.I32();
        } else if (type != 0) {
            r.pos += 4;
        }
    }
}

// The floor: the list row, each item row by a prepared look-up, the keys
// decoded, and std::sort by limit date, priority and object ID.
size_t FloorList(const std::string& path, uint32_t listOID, std::vector<uint32_t>& out) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    // One read transaction: the file lock is taken once, as the store holds
    // its lock for the whole run, not once per statement.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* one = nullptr;
    sqlite3_prepare_v2(db, "SELECT object_data FROM vesk_main WHERE oid=?1", -1, &one, nullptr);
    std::string row;
    auto load = [&](uint32_t oid) {
        sqlite3_reset(one);
        sqlite3_bind_int64(one, 1, oid);
        if (sqlite3_step(one) != SQLITE_ROW) return false;
        row.assign(static_cast<const char*>(sqlite3_column_blob(one, 0)),
                   sqlite3_column_bytes(one, 0));
        return true;
    };
    std::vector<FloorKeys> items;
    if (load(listOID)) {
        const std::string list = row;
        Record r{reinterpret_cast<const unsigned char*>(list.data()), int(list.size())};
        r.SkipHeader();
        const int32_t members = r.I32();
        items.reserve(members);
        for (int32_t m = 0; m < members; ++m) {
            FloorKeys keys;
            keys.oid = static_cast<uint32_t>(r.I32());
            if (!load(keys.oid)) continue;
            Record item{reinterpret_cast<const unsigned char*>(row.data()), int(row.size())};
            DecodeItem(item, keys);
            items.push_back(std::move(keys));
        }
    }
    std::sort(items.begin(), items.end(), [](const FloorKeys& a, const FloorKeys& b) {
        if (a.hasLimit != b.hasLimit) return a.hasLimit;
        if (a.hasLimit) {
            if (a.year != b.year) return a.year < b.year;
            if (a.month != b.month) return a.month < b.month;
            if (a.day != b.day) return a.day < b.day;
        }
        if (a.priority != b.priority) return a.priority > b.priority;
        return a.oid > b.oid;
    });
    out.clear();
    for (const FloorKeys& k : items) out.push_back(k.oid);
    sqlite3_finalize(one);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return out.size();
}

// Ours: the store opened afresh, the list sorted by "limit" and walked;
// the seconds until the walk ends (closing the store, which frees the
// loaded objects, is not part of the listing).
double OurList(const std::string& path, std::vector<uint32_t>& out) {
    ResetGeneralObjects();
    out.clear();
    double seconds = 0;
    {
        const auto start = Clock::now();
        HSQLiteDatabase store;
        BenchSystem system;
        if (Prepare(store, system, path, false)) {
            HObject* current = GetToDoCurrent();
            current->SetValue("Sort", HValue("limit"));
            HIterator* it = AsCollection(current)->GetIterator();
            while (it->HasNext()) out.push_back(it->GetNext()->GetOID());
        }
        seconds = Seconds(start);
        system.SetLoginUser(nullptr);
        store.Close();
    }
    ResetGeneralObjects();
    return seconds;
}

void BM_ToDoListByLimit(benchmark::State& state) {
    ToDoFixture& fixture = SharedToDo(static_cast<int>(state.range(0)));
    if (!fixture.ok) {
        state.SkipWithError("the to-do store could not be written");
        return;
    }
    double ours = 0, floor = 0;
    std::vector<uint32_t> ourOrder, floorOrder;
    // One untimed round of each, so that neither pays for a cold file cache
    // or the first growth of the allocators.
    FloorList(fixture.path, fixture.currentOID, floorOrder);
    OurList(fixture.path, ourOrder);
    for (auto _ : state) {
        const auto start = Clock::now();
        FloorList(fixture.path, fixture.currentOID, floorOrder);
        floor += Seconds(start);
        const double seconds = OurList(fixture.path, ourOrder);
        ours += seconds;
        state.SetIterationTime(seconds);
    }
    if (ourOrder != floorOrder || ourOrder.size() != static_cast<size_t>(state.range(0))) {
        state.SkipWithError("the list and the floor sorted differently");
    }
    state.counters["floor_ms"] = floor * 1000 / state.iterations();
    state.counters["ratio"] = floor > 0 ? ours / floor : 0;
}

BENCHMARK(BM_ToDoListByLimit)->Arg(10000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// --- Mail histories ----------------------------------------------------------------------

long ResidentKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

HObject* NewElement(HDatabase& store, int32_t ctime) {
    HPersist* element = store.CreateObject("Object");
    store.AssignOID(element);
    element->SetValue("ElementType", HValue("SentMail"));
    element->SetInt("CTime", ctime);
    return element;
}

// Seconds for `adds` links spread over `addresses` histories, committing
// (and dropping the cached objects) every 1,000 adds; *rssAfterFirst and
// *rssAtEnd receive the resident size after the first 1,000 and the last.
double LinkRun(HSQLiteDatabase& store, int adds, int addresses, int32_t firstTime,
               long* rssAfterFirst, long* rssAtEnd) {
    const auto start = Clock::now();
    for (int n = 0; n < adds; ++n) {
        const std::string address = "peer" + std::to_string(n % addresses) + "@example.jp";
        AddMailHistory(address.c_str(), NewElement(store, firstTime + n));
        if (n % 1000 == 999) {
            store.CommitAndReload(0);
            if (n == 999 && rssAfterFirst != nullptr) *rssAfterFirst = ResidentKib();
        }
    }
    store.CommitAndReload(0);
    if (rssAtEnd != nullptr) *rssAtEnd = ResidentKib();
    return Seconds(start);
}

void BM_AddMailHistoryAtLimit(benchmark::State& state) {
    constexpr int kAdds = 10000;
    char pattern[] = "/tmp/history_bench_XXXXXX";
    const std::string dir = mkdtemp(pattern);
    double atLimit = 0, free = 0;
    long rssFirst = 0, rssEnd = 0;
    int32_t count = 0;
    for (auto _ : state) {
        const std::string path = dir + "/personal.db";
        std::remove(path.c_str());
        ResetGeneralObjects();
        {
            HSQLiteDatabase store;
            BenchSystem system;
            if (!Prepare(store, system, path, true)) {
                state.SkipWithError("the store could not be made");
                break;
            }
            // Far below the limit: 10,000 adds over 200 histories (50 each).
            free += LinkRun(store, kAdds, 200, 1, nullptr, nullptr);
            // The one history at its limit, then 10,000 adds into it.
            LinkRun(store, kMaxMailHistoryElements, 1, 100000, nullptr, nullptr);
            const double seconds = LinkRun(store, kAdds, 1, 200000, &rssFirst, &rssEnd);
            atLimit += seconds;
            state.SetIterationTime(seconds);
            HObject* record = GetMailHistory("peer0@example.jp", false);
            HObject* elements =
                record != nullptr ? static_cast<HTarget*>(record)->GetRelation("Elements") : nullptr;
            count = elements != nullptr ? AsCollection(elements)->GetCount() : -1;
            system.SetLoginUser(nullptr);
            store.Close();
        }
        ResetGeneralObjects();
        std::remove(path.c_str());
    }
    rmdir(dir.c_str());
    if (count != kMaxMailHistoryElements) state.SkipWithError("the history did not keep 100");
    state.counters["us_per_add"] = atLimit * 1e6 / (kAdds * state.iterations());
    state.counters["limit_over_free"] = free > 0 ? atLimit / free : 0;
    state.counters["rss_growth"] = rssFirst > 0 ? static_cast<double>(rssEnd) / rssFirst : 0;
    state.counters["history_count"] = count;
}

BENCHMARK(BM_AddMailHistoryAtLimit)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
