// The B-tree map on 32-bit keys against its peers, each pair timed in the
// same iteration on the same random keys (ratio = ours / peer):
//   - in memory (the in-memory test store, nothing written): inserting 1M
//     entries (Add of new members), finding every key (FindFirst) and an
//     in-order walk over all entries (cursor protocol), against
//     std::multimap<uint32_t, uint32_t>, both alive at once. Each of the
//     three jobs is cut into 16 slices that the two sides take turns at,
//     going round the CPUs, each slice timed in processor time; a job's
//     ratio is that of the sums of the two sides' slices
//     (bench/MapSlices.h). One untimed run comes first and freed heap pages
//     stay mapped, so that both sides fill memory the process holds
//     already. The members' own making and attaching, timed alone after
//     each run, gives the tree's part of the insertion;
//   - through the SQLite store: commit of the whole map and reopen, then the
//     same finds and walk on the reloaded tree (nodes loaded on demand),
//     against a raw SQLite table indexed on (key, oid) filled in one
//     transaction, queried with prepared statements.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "VESKTools/HFileSystem.h"
#include "bench/MapSlices.h"
#include "odb/HBTreeMap.h"
#include "odb/HDWordMap.h"
#include "odb/HObjectRegister.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "tests/odb/HMemoryDatabase.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A member with no data of its own: the map's cost, not the members'.
class BenchMember : public HPersist {
public:
    using HPersist::HPersist;
    const char* GetClassName() override { return "BenchMember"; }
    void Read(HDatabaseBuffer&) override {}
    void Write(HDatabaseBuffer&) override {}
};

class BenchDWordMap : public HBTreeMap<HDWordItem> {
public:
    using HBTreeMap<HDWordItem>::HBTreeMap;
    const char* GetClassName() override { return "BenchDWordMap"; }
    bool IsValidKey(const HValue& key) override { return key.GetType() == HValue::TYPE_INT; }
    int32_t CompareKey(HDWordItem* item, const HValue& key) override {
        return HDWordKeyDifference(item->key, static_cast<uint32_t>(key.GetInt()));
    }
    void SetItemKey(HDWordItem* item, const HValue& key) override {
        item->key = static_cast<uint32_t>(key.GetInt());
    }
    Node* CreateNode() override {
        return dynamic_cast<Node*>(GetDatabase()->CreateObject("DWordNode"));
    }
};

HObjectRegister<BenchMember> s_registerMember("BenchMember");
HObjectRegister<BenchDWordMap> s_registerMap("BenchDWordMap");

std::vector<uint32_t> Keys(int n) {
    std::mt19937 random(12345);
    std::vector<uint32_t> keys(n);
    for (uint32_t& k : keys) k = random() & 0x7FFFFFFFu;
    return keys;
}

// Fills a map of db (which must be open) with one new member per key.
BenchDWordMap* FillMap(HDatabase& db, const std::vector<uint32_t>& keys) {
    // Calls into HTarget's unit so that the linker keeps it, and with it the
    // registration of the root class "Object".
    if (!HTarget::IsMemberName("Map")) return nullptr;
    auto* map = static_cast<BenchDWordMap*>(db.CreateObject("BenchDWordMap"));
    db.GetRoot()->SetObject("Map", map);
    for (uint32_t key : keys) {
        map->Add(HValue(static_cast<int32_t>(key)), db.CreateObject("BenchMember"));
    }
    return map;
}

// Finds every key; answers a checksum of the object IDs found.
uint64_t FindAll(BenchDWordMap* map, const std::vector<uint32_t>& keys) {
    uint64_t sum = 0;
    for (uint32_t key : keys) {
        HDWordItem* item = map->FindFirst(HValue(static_cast<int32_t>(key)));
        if (item != nullptr) sum += item->oid;
    }
    return sum;
}

// Walks every entry in key order; answers a checksum of the keys.
uint64_t WalkAll(BenchDWordMap* map) {
    uint64_t sum = 0;
    map->SetValue("Reverse", HValue(0));
    if (!map->LoadRoot()) return 0;
    HBTreeNode<HDWordItem>* root = map->GetRoot();
    root->FindKey(HValue::Empty, 0);
    while (map->HasNext()) sum += root->StepForward()->key;
    return sum;
}

using bench_map_slices::Slices;
using bench_map_slices::ThreadSeconds;

// Both sides of one in-memory run on the same keys. Each call does its
// side's next slice of the fill, the finds or the walk and answers the
// seconds it took.
class InMemoryRun {
public:
    explicit InMemoryRun(const std::vector<uint32_t>& keys)
        : m_keys(keys),
          m_oursInserts(keys.size()),
          m_peerInserts(keys.size()),
          m_oursFinds(keys.size()),
          m_peerFinds(keys.size()),
          m_oursWalk(keys.size()),
          m_peerWalk(keys.size()) {
        HMemoryDatabase::Stores().erase(kPath);
        m_db.Create(kPath, HDatabase::kReadWrite);
        // Calls into HTarget's unit so that the linker keeps it, and with it
        // the registration of the root class "Object".
        if (HTarget::IsMemberName("Map")) {
            m_map = static_cast<BenchDWordMap*>(m_db.CreateObject("BenchDWordMap"));
            m_db.GetRoot()->SetObject("Map", m_map);
        }
    }
    ~InMemoryRun() {
        m_db.Close();
        HMemoryDatabase::Stores().erase(kPath);
    }
    InMemoryRun(const InMemoryRun&) = delete;
    InMemoryRun& operator=(const InMemoryRun&) = delete;

    bool IsReady() const { return m_map != nullptr; }
    // Whether both sides found every key and walked the same keys (the
    // members' object IDs differ: our store numbers the tree's nodes too).
    bool SidesAgree() const {
        return m_oursFound == m_keys.size() && m_peerFound == m_keys.size() &&
               m_oursSteps == m_keys.size() && m_peerSteps == m_keys.size() &&
               m_oursWalked == m_peerWalked;
    }

    // Adds the next slice of keys, each with a new member.
    double OursInsert() {
        const auto [first, end] = m_oursInserts.Next();
        const double start = ThreadSeconds();
        for (size_t k = first; k < end; ++k) {
            m_map->Add(HValue(static_cast<int32_t>(m_keys[k])), m_db.CreateObject("BenchMember"));
        }
        return ThreadSeconds() - start;
    }
    double PeerInsert() {
        const auto [first, end] = m_peerInserts.Next();
        const double start = ThreadSeconds();
        for (size_t k = first; k < end; ++k) {
            m_reference.emplace(m_keys[k], static_cast<uint32_t>(k + 3));
        }
        return ThreadSeconds() - start;
    }

    // Finds each key of the next slice.
    double OursFind() {
        const auto [first, end] = m_oursFinds.Next();
        size_t found = 0;
        const double start = ThreadSeconds();
        for (size_t k = first; k < end; ++k) {
            HDWordItem* item = m_map->FindFirst(HValue(static_cast<int32_t>(m_keys[k])));
            if (item != nullptr && item->oid != 0) ++found;
        }
        const double seconds = ThreadSeconds() - start;
        m_oursFound += found;
        return seconds;
    }
    double PeerFind() {
        const auto [first, end] = m_peerFinds.Next();
        size_t found = 0;
        const double start = ThreadSeconds();
        for (size_t k = first; k < end; ++k) {
            auto range = m_reference.equal_range(m_keys[k]);
            if (range.first != range.second && std::prev(range.second)->second != 0) ++found;
        }
        const double seconds = ThreadSeconds() - start;
        m_peerFound += found;
        return seconds;
    }

    // Walks on in key order over the next slice's share of the entries; the
    // first slice starts the walk (cursor protocol).
    double OursWalk() {
        const bool first = m_oursWalk.IsFirst();
        const auto [from, end] = m_oursWalk.Next();
        size_t steps = 0;
        uint64_t sum = 0;
        const double start = ThreadSeconds();
        if (first) {
            m_map->SetValue("Reverse", HValue(0));
            if (m_map->LoadRoot()) {
                m_walkRoot = m_map->GetRoot();
                m_walkRoot->FindKey(HValue::Empty, 0);
            }
        }
        if (m_walkRoot != nullptr) {
            for (; steps < end - from && m_map->HasNext(); ++steps)
                sum += m_walkRoot->StepForward()->key;
        }
        const double seconds = ThreadSeconds() - start;
        m_oursSteps += steps;
        m_oursWalked += sum;
        return seconds;
    }
    double PeerWalk() {
        const bool first = m_peerWalk.IsFirst();
        const auto [from, end] = m_peerWalk.Next();
        size_t steps = 0;
        uint64_t sum = 0;
        const double start = ThreadSeconds();
        if (first) m_walker = m_reference.cbegin();
        for (; steps < end - from && m_walker != m_reference.cend(); ++steps, ++m_walker) {
            sum += m_walker->first;
        }
        const double seconds = ThreadSeconds() - start;
        m_peerSteps += steps;
        m_peerWalked += sum;
        return seconds;
    }

private:
    static constexpr const char* kPath = "mem:btree_bench";

    const std::vector<uint32_t>& m_keys;
    HMemoryDatabase m_db;
    BenchDWordMap* m_map = nullptr;
    std::multimap<uint32_t, uint32_t> m_reference;
    HBTreeNode<HDWordItem>* m_walkRoot = nullptr;
    std::multimap<uint32_t, uint32_t>::const_iterator m_walker;
    Slices m_oursInserts, m_peerInserts, m_oursFinds, m_peerFinds, m_oursWalk, m_peerWalk;
    // What the finds and the walks met.
    size_t m_oursFound = 0, m_peerFound = 0, m_oursSteps = 0, m_peerSteps = 0;
    uint64_t m_oursWalked = 0, m_peerWalked = 0;
};

// The members alone, made and attached as Add has them (in a store of their
// own): the part of the insertion that is the store's, not the tree's.
double MembersAlone(size_t count) {
    const char* path = "mem:btree_bench_members";
    HMemoryDatabase::Stores().erase(path);
    HMemoryDatabase members;
    members.Create(path, HDatabase::kReadWrite);
    const double start = ThreadSeconds();
    for (size_t i = 0; i < count; ++i) members.CreateObject("BenchMember")->Attach();
    const double seconds = ThreadSeconds() - start;
    members.Close();
    HMemoryDatabase::Stores().erase(path);
    return seconds;
}

// One run of both sides (bench/MapSlices.h), then the members alone; false
// when it could not start or the sides disagree.
bool RunInMemory(const std::vector<uint32_t>& keys, bench_map_slices::Times* times) {
    {
        InMemoryRun run(keys);
        if (!run.IsReady() || !bench_map_slices::TimeRun(run, times)) return false;
    }
    times->members += MembersAlone(keys.size());
    return true;
}

void BM_InMemory(benchmark::State& state) {
    const std::vector<uint32_t> keys = Keys(static_cast<int>(state.range(0)));
    bench_map_slices::KeepFreedHeap();
    // One untimed run first in the process, so that every timed run fills
    // memory the process holds already.
    static bool warmedUp = false;
    if (!warmedUp) {
        bench_map_slices::Times untimed;
        RunInMemory(keys, &untimed);
        warmedUp = true;
    }
    bench_map_slices::Times times;
    for (auto _ : state) {
        if (!RunInMemory(keys, &times)) {
            state.SkipWithError(
                "the run did not start, or the two sides did not find and walk the same keys");
            return;
        }
    }
    bench_map_slices::Report(state, times);
}
BENCHMARK(BM_InMemory)->Arg(1000000)->Iterations(1)->Unit(benchmark::kSecond);

std::string TempPath(const char* name) {
    return "/tmp/qorin_btree_bench_" + std::to_string(getpid()) + "_" + name;
}

void RemoveStore(const std::string& path) {
    HRemoveFile(path.c_str());
    HRemoveFile((path + "-journal").c_str());
}

void BM_ThroughSQLite(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<uint32_t> keys = Keys(n);
    double ours[3] = {}, peer[3] = {};
    const std::string ourPath = TempPath("map.db");
    const std::string rawPath = TempPath("raw.db");
    for (auto _ : state) {
        RemoveStore(ourPath);
        RemoveStore(rawPath);
        // Ours: fill, then commit + close (the COMMIT runs at close), reopen.
        {
            HSQLiteDatabase db;
            db.Create(ourPath.c_str(), HDatabase::kReadWrite);
            FillMap(db, keys);
            Clock::time_point start = Clock::now();
            db.Commit(1);
            db.Close();
            ours[0] += Seconds(start);
        }
        // Peer: the same rows into an indexed table in one transaction.
        sqlite3* raw = nullptr;
        sqlite3_open(rawPath.c_str(), &raw);
        sqlite3_exec(raw, "CREATE TABLE entries(key INTEGER, oid INTEGER)", nullptr, nullptr,
                     nullptr);
        sqlite3_exec(raw, "CREATE INDEX entries_key ON entries(key, oid)", nullptr, nullptr,
                     nullptr);
        {
            Clock::time_point start = Clock::now();
            sqlite3_exec(raw, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
            sqlite3_stmt* insert = nullptr;
            sqlite3_prepare_v2(raw, "INSERT INTO entries VALUES (?, ?)", -1, &insert, nullptr);
            uint32_t oid = 3;
            for (uint32_t key : keys) {
                sqlite3_bind_int64(insert, 1, key);
                sqlite3_bind_int64(insert, 2, oid++);
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
            sqlite3_finalize(insert);
            sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
            peer[0] += Seconds(start);
        }

        HSQLiteDatabase db;
        db.Open(ourPath.c_str(), HDatabase::kReadWrite);
        auto* map = dynamic_cast<BenchDWordMap*>(db.GetRoot()->GetObject("Map"));
        Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(FindAll(map, keys));
        ours[1] += Seconds(start);

        sqlite3_stmt* find = nullptr;
        sqlite3_prepare_v2(raw, "SELECT oid FROM entries WHERE key = ? ORDER BY oid DESC LIMIT 1",
                           -1, &find, nullptr);
        start = Clock::now();
        uint64_t sum = 0;
        for (uint32_t key : keys) {
            sqlite3_bind_int64(find, 1, key);
            if (sqlite3_step(find) == SQLITE_ROW) sum += sqlite3_column_int64(find, 0);
            sqlite3_reset(find);
        }
        benchmark::DoNotOptimize(sum);
        peer[1] += Seconds(start);
        sqlite3_finalize(find);

        // The walk on a freshly opened store, so that its nodes load on the
        // way as the table's pages do.
        db.Close();
        db.Open(ourPath.c_str(), HDatabase::kReadWrite);
        map = dynamic_cast<BenchDWordMap*>(db.GetRoot()->GetObject("Map"));
        start = Clock::now();
        benchmark::DoNotOptimize(WalkAll(map));
        ours[2] += Seconds(start);
        db.Close();

        sqlite3_stmt* walk = nullptr;
        sqlite3_prepare_v2(raw, "SELECT key FROM entries ORDER BY key, oid", -1, &walk, nullptr);
        start = Clock::now();
        sum = 0;
        while (sqlite3_step(walk) == SQLITE_ROW) sum += sqlite3_column_int64(walk, 0);
        benchmark::DoNotOptimize(sum);
        peer[2] += Seconds(start);
        sqlite3_finalize(walk);
        sqlite3_close(raw);
    }
    RemoveStore(ourPath);
    RemoveStore(rawPath);
    const char* names[3] = {"commit", "find", "walk"};
    for (int i = 0; i < 3; ++i) {
        state.counters[std::string(names[i]) + "_ours_s"] = ours[i] / state.iterations();
        state.counters[std::string(names[i]) + "_sqlite_s"] = peer[i] / state.iterations();
        state.counters[std::string(names[i]) + "_ratio"] = ours[i] / peer[i];
    }
}
BENCHMARK(BM_ThroughSQLite)->Arg(1000000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
