// The string map and the large record against their peers, each pair timed
// in the same iteration on the same input (ratio = ours / peer):
//   - a string map of 1M distinct text keys in memory (the in-memory test
//     store, nothing written): inserting (Add of new members), finding every
//     key (FindFirst) and an ordered walk over all entries (cursor
//     protocol), against std::multimap<std::string, uint32_t>; the
//     members' own making and attaching, timed apart, gives the tree's part
//     of the insertion;
//   - SetItem of N new item IDs on a large record through the SQLite store,
//     committing every 1,000 changes, against an HRecord holding the same
//     items (rewritten whole at each commit). Counters give the time per
//     change over all N and over the last 1,000, for IDs in ascending and
//     in random order.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "VESKTools/HFileSystem.h"
#include "odb/HBTreeRecord.h"
#include "odb/HObjectRegister.h"
#include "odb/HRecord.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HStringMap.h"
#include "odb/HTarget.h"
#include "tests/odb/HMemoryDatabase.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A member with no data of its own: the map's cost, not the members'.
class BenchStringMember : public HPersist {
public:
    using HPersist::HPersist;
    const char* GetClassName() override { return "BenchStringMember"; }
    void Read(HDatabaseBuffer&) override {}
    void Write(HDatabaseBuffer&) override {}
};

HObjectRegister<BenchStringMember> s_registerMember("BenchStringMember");

// Distinct keys in random order, as address-book names might come.
std::vector<std::string> TextKeys(int n) {
    std::vector<std::string> keys;
    keys.reserve(n);
    char text[32];
    for (int i = 0; i < n; ++i) {
        std::snprintf(text, sizeof text, "name%08d", i * 7 + 3);
        keys.emplace_back(text);
    }
    std::shuffle(keys.begin(), keys.end(), std::mt19937(4711));
    return keys;
}

void BM_StringMapInMemory(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<std::string> keys = TextKeys(n);
    std::vector<HValue> values;
    values.reserve(n);
    for (const std::string& key : keys) values.emplace_back(key.c_str());
    double ours[3] = {}, peer[3] = {};
    double memberTime = 0;
    for (auto _ : state) {
        const std::string path = "mem:maps_bench";
        HMemoryDatabase::Stores().erase(path);
        HMemoryDatabase db;
        db.Create(path.c_str(), HDatabase::kReadWrite);
        // Calls into HTarget's unit so that the linker keeps the root class.
        if (!HTarget::IsMemberName("Map")) return;
        auto* map = static_cast<HStringMap*>(db.CreateObject("StringMap"));
        db.GetRoot()->SetObject("Map", map);

        Clock::time_point start = Clock::now();
        for (const HValue& key : values) map->Add(key, db.CreateObject("BenchStringMember"));
        ours[0] += Seconds(start);
        start = Clock::now();
        std::multimap<std::string, uint32_t> reference;
        uint32_t oid = 3;
        for (const std::string& key : keys) reference.emplace(key, oid++);
        peer[0] += Seconds(start);

        start = Clock::now();
        uint64_t sum = 0;
        for (const HValue& key : values) {
            HStringItem* item = map->FindFirst(key);
            if (item != nullptr) sum += item->oid;
        }
        benchmark::DoNotOptimize(sum);
        ours[1] += Seconds(start);
        start = Clock::now();
        sum = 0;
        for (const std::string& key : keys) {
            auto range = reference.equal_range(key);
            if (range.first != range.second) sum += std::prev(range.second)->second;
        }
        benchmark::DoNotOptimize(sum);
        peer[1] += Seconds(start);

        start = Clock::now();
        sum = 0;
        if (map->LoadRoot()) {
            HBTreeNode<HStringItem>* root = map->GetRoot();
            root->FindKey(HValue::Empty, 0);
            while (map->HasNext()) sum += root->StepForward()->key.GetLength();
        }
        benchmark::DoNotOptimize(sum);
        ours[2] += Seconds(start);
        start = Clock::now();
        sum = 0;
        for (const auto& entry : reference) sum += entry.first.size();
        benchmark::DoNotOptimize(sum);
        peer[2] += Seconds(start);

        db.Close();
        HMemoryDatabase::Stores().erase(path);

        // The members alone, made and attached as Add has them: the part of
        // the insertion that is the store's, not the tree's.
        HMemoryDatabase members;
        members.Create(path.c_str(), HDatabase::kReadWrite);
        start = Clock::now();
        for (size_t i = 0; i < values.size(); ++i) {
            members.CreateObject("BenchStringMember")->Attach();
        }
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
BENCHMARK(BM_StringMapInMemory)->Arg(1000000)->Iterations(1)->Unit(benchmark::kSecond);

std::string TempPath(const char* name) {
    return "/tmp/qorin_maps_bench_" + std::to_string(getpid()) + "_" + name;
}

void RemoveStore(const std::string& path) {
    HRemoveFile(path.c_str());
    HRemoveFile((path + "-journal").c_str());
}

constexpr int kCommitEvery = 1000;

// SetItem of every ID on the record stored under "Items" of a new store,
// committing every kCommitEvery changes. Answers the seconds of all changes
// and commits; *last gets those of the last kCommitEvery.
double FillRecord(const char* className, const std::vector<uint32_t>& ids, double* last) {
    const std::string path = TempPath(className);
    RemoveStore(path);
    HSQLiteDatabase db;
    db.Create(path.c_str(), HDatabase::kReadWrite);
    auto* record = static_cast<HRecord*>(db.CreateObject(className));
    db.GetRoot()->SetObject("Items", record);
    db.Commit(1);
    Clock::time_point start = Clock::now();
    Clock::time_point batch = start;
    HValue value(0);
    for (size_t i = 0; i < ids.size(); ++i) {
        value.SetInt(static_cast<int32_t>(i));
        record->SetItem(ids[i], value);
        if ((i + 1) % kCommitEvery == 0) {
            db.Commit(1);
            if (i + 1 < ids.size()) batch = Clock::now();
        }
    }
    db.Commit(1);
    *last = Seconds(batch);
    double total = Seconds(start);
    db.Close();
    RemoveStore(path);
    return total;
}

void BM_LargeRecordSetItem(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<uint32_t> ids(n);
    for (int i = 0; i < n; ++i) ids[i] = static_cast<uint32_t>(i + 1);
    // 0: IDs in ascending order (read marks of new messages, access times
    // of new records); 1: random order, where each batch of changes touches
    // up to 1,000 different leaves.
    if (state.range(1) != 0) std::shuffle(ids.begin(), ids.end(), std::mt19937(99));
    double ours = 0, peer = 0, oursLast = 0, peerLast = 0;
    for (auto _ : state) {
        double last = 0;
        ours += FillRecord("LargeRecord", ids, &last);
        oursLast += last;
        peer += FillRecord("Record", ids, &last);
        peerLast += last;
    }
    const double runs = static_cast<double>(state.iterations());
    const double lastChanges = std::min(n, kCommitEvery);
    state.counters["large_us_per_change"] = ours / runs / n * 1e6;
    state.counters["record_us_per_change"] = peer / runs / n * 1e6;
    state.counters["large_last1000_us_per_change"] = oursLast / runs / lastChanges * 1e6;
    state.counters["record_last1000_us_per_change"] = peerLast / runs / lastChanges * 1e6;
    state.counters["ratio"] = ours / peer;
}
BENCHMARK(BM_LargeRecordSetItem)
    ->ArgsProduct({{1000, 5000, 20000, 100000}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
