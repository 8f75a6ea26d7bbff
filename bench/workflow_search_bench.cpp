// A text search on "Items" over a user's "Recept" box (the box search of
// GetWorkFlowBoxSearch with every match collected), every request and form
// value loaded from a freshly opened store, against the floor in the same
// run: the same request, list and value rows read from the SQLite file with
// prepared statements and the decoded text values searched with memmem.
// About one request in a hundred matches.
//
// Both sides read a file the page cache holds (an untimed search of each
// first) and neither writes. They are timed in rounds, one right after the
// other, taking turns at going first, so that both see the same load, in
// processor time (our search's child's, the floor's thread's); the rounds
// visit every processor the process may use, an untimed search of each
// after each move (bench/CpuRounds.h: held to the processor it started on,
// a process read 0.75-0.97 or 1.3-1.8).
//
//   BM_BoxItemsSearch/N: ratio = the median of the rounds' ours / floor
//   (aim: within 2);
//   peak_rss_kib: peak resident size of a process that opens the store and
//   searches (aim: flat as the box grows from 25,000 to 50,000 requests,
//   since a request or value that does not match is unloaded again). The
//   store is written and searched in child processes, so that no other
//   work's peak hides the search's.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "QorinObject/WorkFlow/HWorkFlowPaths.h"
#include "QorinObject/WorkFlow/HWorkFlowSearch.h"
#include "bench/CpuRounds.h"
#include "bench/PairedRounds.h"
#include "odb/HCollection.h"
#include "odb/HObjectPath.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

namespace {

constexpr char kTerm[] = "needle";

class BenchSystem : public HGeneralSystem {
public:
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return "WORKFLOWSEARCHBENCH"; }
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

HTarget* LoginUser(HDatabase& store) {
    HIterator* users = AsCollection(store.GetRoot()->GetObject("Users"))->GetIterator();
    return users->HasNext() ? static_cast<HTarget*>(users->GetNext()) : nullptr;
}

void AddValue(HObject* items, const char* type, const HValue& value) {
    HObject* entry = NewObjectOfClass("Object", items);
    AsCollection(items)->Add(entry);
    entry->SetValue("Type", HValue(type));
    entry->SetValue("Value", value);
}

// A store whose one user receives `count` requests with four form values.
struct Fixture {
    std::string dir, path;
    bool ok = false;
    explicit Fixture(int count) {
        char pattern[] = "/tmp/workflow_search_bench_XXXXXX";
        dir = mkdtemp(pattern);
        path = dir + "/workflow.db";
        const pid_t child = fork();
        if (child == 0) _exit(Build(count) ? 0 : 1);
        int status = 0;
        ok = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
             WEXITSTATUS(status) == 0;
    }
    bool Build(int count) {
        bool built = false;
        ResetGeneralObjects();
        HSQLiteDatabase store;
        if (store.Create(path.c_str(), HDatabase::kReadWrite) != 1) return false;
        store.GetRoot()->SetObject("WorkFlow", store.CreateObject("Object"));
        store.GetRoot()->SetObject("Users", store.CreateObject("Users"));
        auto* user = static_cast<HTarget*>(store.CreateObject("Object"));
        AsCollection(store.GetRoot()->GetObject("Users"))->Add(user);
        user->SetValue("Name", HValue("receiver"));
        {
            BenchSystem system;
            system.store = &store;
            system.SetLoginUser(user);
            HObject* recept =
                GetOrCreateRelation(GetWorkBox(user->GetOID()), "Recept", 3, "Receivers", "RelationSet");
            HObject* collection = GetWorkCollection();
            for (int n = 0; n < count; ++n) {
                HObject* work = NewObjectOfClass("WorkFlowWork", collection);
                AsCollection(collection)->Add(work);
                GetOrCreateRelation(work, "Receivers", 3, "Recept", "Relation");
                work->SetValue("Status", HValue("WorkSend"));
                HObject* items = GetOrCreateChild(work, "Items", HTYPE_COLLECTION, "List");
                const std::string reason = "travel to branch office number " + std::to_string(n) +
                                           (n % 100 == 7 ? " needle" : " haystack");
                AddValue(items, "Text", HValue(reason.c_str()));
                AddValue(items, "Number", HValue(n));
                AddValue(items, "String", HValue(("code-" + std::to_string(n % 977)).c_str()));
                AddValue(items, "Select", HValue(n % 2 ? "red" : "blue"));
                AsCollection(recept)->Add(work);
                if (n % 5000 == 4999) store.Commit(0);
            }
            built = store.Commit(0) == 1;
            system.SetLoginUser(nullptr);
        }
        store.Close();
        return built;
    }
    ~Fixture() {
        std::remove(path.c_str());
        rmdir(dir.c_str());
    }
};

Fixture& Shared(int count) {
    static std::map<int, std::unique_ptr<Fixture>> fixtures;
    auto& fixture = fixtures[count];
    if (!fixture) fixture = std::make_unique<Fixture>(count);
    return *fixture;
}

// Record reading for the floor: header (int32 capacity, uint32 ID, counted
// class name), then a target's properties (count; counted name, value) and
// owned objects (count; counted name, uint32 ID), or a list's count and IDs.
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
        const int32_t nameLength = I32();
        pos += nameLength;
    }
};

// The target's text property `wanted` (type 3) and the ID of its owned
// object `child`; returns false on a short record.
bool ReadTarget(Record& r, const char* wanted, std::string* text, const char* child,
                uint32_t* childID) {
    r.SkipHeader();
    const int32_t count = r.I32();
    for (int32_t n = 0; n < count && r.pos < r.size; ++n) {
        const int32_t length = r.I32();
        const bool hit = wanted != nullptr && length == int32_t(std::strlen(wanted)) &&
                         std::memcmp(r.data + r.pos, wanted, length) == 0;
        r.pos += length;
        const int32_t type = r.I32();
        if (type == 3) {
            const int32_t textLength = r.I32();
            if (hit && text != nullptr) text->assign(reinterpret_cast<const char*>(r.data + r.pos), textLength);
            r.pos += textLength;
        } else if (type == 2 || type == 7) {
            r.pos += 8;
        } else if (type != 0) {
            r.pos += 4;
        }
    }
    if (child == nullptr) return true;
    const int32_t objects = r.I32();
    for (int32_t n = 0; n < objects && r.pos < r.size; ++n) {
        const int32_t length = r.I32();
        const bool hit = length == int32_t(std::strlen(child)) &&
                         std::memcmp(r.data + r.pos, child, length) == 0;
        r.pos += length;
        const uint32_t id = static_cast<uint32_t>(r.I32());
        if (hit) *childID = id;
    }
    return true;
}

// The floor: every request row in ID order, its "Items" list row and value
// rows by prepared look-ups, the text values searched with memmem.
int64_t FloorCount(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* rows = nullptr;
    sqlite3_stmt* one = nullptr;
    sqlite3_prepare_v2(db, "SELECT object_data FROM vesk_main ORDER BY oid", -1, &rows, nullptr);
    sqlite3_prepare_v2(db, "SELECT object_data FROM vesk_main WHERE oid=?1", -1, &one, nullptr);
    auto load = [&](uint32_t oid, std::string& out) {
        sqlite3_reset(one);
        sqlite3_bind_int64(one, 1, oid);
        if (sqlite3_step(one) != SQLITE_ROW) return false;
        out.assign(static_cast<const char*>(sqlite3_column_blob(one, 0)), sqlite3_column_bytes(one, 0));
        return true;
    };
    int64_t count = 0;
    const size_t termLength = std::strlen(kTerm);
    std::string list, value, type, text;
    while (sqlite3_step(rows) == SQLITE_ROW) {
        const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(rows, 0));
        const int size = sqlite3_column_bytes(rows, 0);
        if (size < 28 || std::memcmp(data + 12, "WorkFlowWork", 12) != 0) continue;
        Record work{data, size};
        uint32_t itemsID = 0;
        ReadTarget(work, nullptr, nullptr, "Items", &itemsID);
        if (itemsID == 0 || !load(itemsID, list)) continue;
        Record listRecord{reinterpret_cast<const unsigned char*>(list.data()), int(list.size())};
        listRecord.SkipHeader();
        const int32_t members = listRecord.I32();
        for (int32_t m = 0; m < members; ++m) {
            const uint32_t id = static_cast<uint32_t>(listRecord.I32());
            if (!load(id, value)) continue;
            Record valueRecord{reinterpret_cast<const unsigned char*>(value.data()), int(value.size())};
            type.clear();
            text.clear();
            ReadTarget(valueRecord, "Type", &type, nullptr, nullptr);
            if (type != "Text" && type != "String" && type != "Select") continue;
            Record again{reinterpret_cast<const unsigned char*>(value.data()), int(value.size())};
            ReadTarget(again, "Value", &text, nullptr, nullptr);
            if (memmem(text.data(), text.size(), kTerm, termLength) != nullptr) {
                ++count;
                break;
            }
        }
    }
    sqlite3_finalize(rows);
    sqlite3_finalize(one);
    sqlite3_close(db);
    return count;
}

struct OurRun {
    double seconds = 0;
    int64_t found = 0;
    long peakKib = 0;  // peak resident size of the process that searched
};

// Our search in a child process of its own, so that its peak resident size
// is the search's and not the fixture builder's or another size's.
OurRun RunOurs(const std::string& path) {
    int channel[2];
    OurRun run;
    if (pipe(channel) != 0) return run;
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        ResetGeneralObjects();
        HSQLiteDatabase store;
        store.Open(path.c_str(), HDatabase::kReadOnly);
        BenchSystem system;
        system.store = &store;
        system.SetLoginUser(LoginUser(store));
        OurRun result;
        const double start = bench_cpu_rounds::ThreadSeconds();
        HObject* search = GetWorkFlowBoxSearch("Recept");
        // As a page does: passed requests may leave memory.
        GetWorkFlowMapSearch().GetMap()->SetCanDeactivate(1);
        static_cast<HVector*>(search->GetObject("SearchItems")->QueryType(HTYPE_VECTOR))
            ->Add(HValue("Items"));
        search->SetValue("SearchText", HValue(kTerm));
        HIterator* it = AsCollection(search)->GetIterator();
        while (it->HasNext()) {
            it->GetNext();
            ++result.found;
        }
        result.seconds = bench_cpu_rounds::ThreadSeconds() - start;
        struct rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        result.peakKib = usage.ru_maxrss;
        const ssize_t written = write(channel[1], &result, sizeof result);
        _exit(written == sizeof result ? 0 : 1);
    }
    close(channel[1]);
    if (child > 0 && read(channel[0], &run, sizeof run) != sizeof run) run = OurRun();
    close(channel[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return run;
}

void BM_BoxItemsSearch(benchmark::State& state) {
    constexpr int kRoundsPerProcessor = 1;
    Fixture& fixture = Shared(static_cast<int>(state.range(0)));
    if (!fixture.ok) {
        state.SkipWithError("the request store could not be written");
        return;
    }
    long peak = 0;
    int64_t found = 0, floorFound = 0;
    bench_pairs::Pairs pairs;
    // Both sides' first reads of the file, untimed.
    floorFound = FloorCount(fixture.path);
    found = RunOurs(fixture.path).found;
    for (auto _ : state) {
        const bench_pairs::Pairs rounds = bench_cpu_rounds::Alternate(
            bench_cpu_rounds::RoundsOnEachCpu(kRoundsPerProcessor),
            [&]() {
                const OurRun run = RunOurs(fixture.path);
                found = run.found;
                peak = run.peakKib;
                return run.seconds;
            },
            [&]() {
                return bench_cpu_rounds::Timed([&] { floorFound = FloorCount(fixture.path); });
            },
            [&]() {
                FloorCount(fixture.path);
                RunOurs(fixture.path);
            });
        state.SetIterationTime(rounds.Ours());
        pairs.Append(rounds);
    }
    if (found != floorFound) state.SkipWithError("the search and the floor found different counts");
    state.counters["found"] = static_cast<double>(found);
    state.counters["floor_ms"] = pairs.Peer() * 1000;
    state.counters["ratio"] = pairs.Ratio();
    state.counters["peak_rss_kib"] = static_cast<double>(peak);
}

BENCHMARK(BM_BoxItemsSearch)
    ->Arg(50000)
    ->Arg(25000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
