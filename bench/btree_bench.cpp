// The B-tree map on 32-bit keys against its peers, each pair timed in the
// same iteration on the same random keys (ratio = ours / peer):
//   - in memory (the in-memory test store, nothing written): inserting 1M
//     entries (Add of new members), finding every key (FindFirst) and an
//     in-order walk over all entries (cursor protocol), against
//     std::multimap<uint32_t, uint32_t>;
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

void BM_InMemory(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<uint32_t> keys = Keys(n);
    double ours[3] = {}, peer[3] = {};
    double memberTime = 0;
    for (auto _ : state) {
        const std::string path = "mem:btree_bench";
        HMemoryDatabase::Stores().erase(path);
        HMemoryDatabase db;
        db.Create(path.c_str(), HDatabase::kReadWrite);

        Clock::time_point start = Clock::now();
        BenchDWordMap* map = FillMap(db, keys);
        ours[0] += Seconds(start);
        start = Clock::now();
        std::multimap<uint32_t, uint32_t> reference;
        uint32_t oid = 3;
        for (uint32_t key : keys) reference.emplace(key, oid++);
        peer[0] += Seconds(start);

        start = Clock::now();
        benchmark::DoNotOptimize(FindAll(map, keys));
        ours[1] += Seconds(start);
        start = Clock::now();
        uint64_t sum = 0;
        for (uint32_t key : keys) {
            auto range = reference.equal_range(key);
            if (range.first != range.second) sum += std::prev(range.second)->second;
        }
        benchmark::DoNotOptimize(sum);
        peer[1] += Seconds(start);

        start = Clock::now();
        benchmark::DoNotOptimize(WalkAll(map));
        ours[2] += Seconds(start);
        start = Clock::now();
        sum = 0;
        for (const auto& entry : reference) sum += entry.first;
        benchmark::DoNotOptimize(sum);
        peer[2] += Seconds(start);

        db.Close();
        HMemoryDatabase::Stores().erase(path);

        // The members alone, made and attached as Add has them: the part of
        // the insertion that is the store's, not the tree's.
        HMemoryDatabase members;
        members.Create(path.c_str(), HDatabase::kReadWrite);
        start = Clock::now();
        for (size_t i = 0; i < keys.size(); ++i) members.CreateObject("BenchMember")->Attach();
        memberTime += Seconds(start);
        members.Close();
        HMemoryDatabase::Stores().erase(path);
    }
    const char* names[3] = {"insert", "find", "walk"};
    for (int i = 0; i < 3; ++i) {
        state.counters[std::string(names[i]) + "_ours_s"] = ours[i] / state.iterations();
        state.counters[std::string(names[i]) + "_multimap_s"] = peer[i] / state.iterations();
        state.counters[std::string(names[i]) + "_ratio"] = ours[i] / peer[i];
    }
    // Insertion without the members' making and attaching.
    state.counters["insert_members_s"] = memberTime / state.iterations();
    state.counters["insert_tree_only_ratio"] = (ours[0] - memberTime) / peer[0];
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
