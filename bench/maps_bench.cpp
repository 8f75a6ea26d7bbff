// The string map and the large record against their peers, each pair timed
// in the same iteration on the same input (ratio = ours / peer):
//   - a string map of 1M distinct text keys in memory (the in-memory test
//     store, nothing written): inserting (Add of new members), finding every
//     key (FindFirst) and an ordered walk over all entries (cursor
//     protocol), against std::multimap<std::string, uint32_t>, both alive
//     at once. Each of the three jobs is cut into 16 slices that the two
//     sides take turns at, going round the CPUs, each slice timed in
//     processor time; a job's ratio is that of the sums of the two sides'
//     slices (bench/MapSlices.h). One untimed run comes first and freed
//     heap pages stay mapped, so that both sides fill memory the process
//     holds already. The members' own making and attaching, timed alone
//     after each run, gives the tree's part of the insertion;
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
#include "bench/MapSlices.h"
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

using bench_map_slices::Slices;
using bench_map_slices::ThreadSeconds;

// Both sides of one in-memory run on the same keys (ours takes them as
// HValue texts, the peer as std::string). Each call does its side's next
// slice of the fill, the finds or the walk and answers the seconds it took.
class StringMapRun {
public:
    StringMapRun(const std::vector<std::string>& keys, const std::vector<HValue>& values)
        : m_keys(keys),
          m_values(values),
          m_oursInserts(keys.size()),
          m_peerInserts(keys.size()),
          m_oursFinds(keys.size()),
          m_peerFinds(keys.size()),
          m_oursWalk(keys.size()),
          m_peerWalk(keys.size()) {
        HMemoryDatabase::Stores().erase(kPath);
        m_db.Create(kPath, HDatabase::kReadWrite);
        // Calls into HTarget's unit so that the linker keeps the root class.
        if (HTarget::IsMemberName("Map")) {
            m_map = static_cast<HStringMap*>(m_db.CreateObject("StringMap"));
            m_db.GetRoot()->SetObject("Map", m_map);
        }
    }
    ~StringMapRun() {
        m_db.Close();
        HMemoryDatabase::Stores().erase(kPath);
    }
    StringMapRun(const StringMapRun&) = delete;
    StringMapRun& operator=(const StringMapRun&) = delete;

    bool IsReady() const { return m_map != nullptr; }
    // Whether both sides found every key and walked every entry, with as
    // many characters (the members' object IDs differ: our store numbers
    // the tree's nodes too).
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
            m_map->Add(m_values[k], m_db.CreateObject("BenchStringMember"));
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
            HStringItem* item = m_map->FindFirst(m_values[k]);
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
        if (first && m_map->LoadRoot()) {
            m_walkRoot = m_map->GetRoot();
            m_walkRoot->FindKey(HValue::Empty, 0);
        }
        if (m_walkRoot != nullptr) {
            for (; steps < end - from && m_map->HasNext(); ++steps) {
                sum += m_walkRoot->StepForward()->key.GetLength();
            }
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
            sum += m_walker->first.size();
        }
        const double seconds = ThreadSeconds() - start;
        m_peerSteps += steps;
        m_peerWalked += sum;
        return seconds;
    }

private:
    static constexpr const char* kPath = "mem:maps_bench";

    const std::vector<std::string>& m_keys;
    const std::vector<HValue>& m_values;
    HMemoryDatabase m_db;
    HStringMap* m_map = nullptr;
    std::multimap<std::string, uint32_t> m_reference;
    HBTreeNode<HStringItem>* m_walkRoot = nullptr;
    std::multimap<std::string, uint32_t>::const_iterator m_walker;
    Slices m_oursInserts, m_peerInserts, m_oursFinds, m_peerFinds, m_oursWalk, m_peerWalk;
    // What the finds and the walks met.
    size_t m_oursFound = 0, m_peerFound = 0, m_oursSteps = 0, m_peerSteps = 0;
    uint64_t m_oursWalked = 0, m_peerWalked = 0;
};

// The members alone, made and attached as Add has them (in a store of their
// own): the part of the insertion that is the store's, not the tree's.
double MembersAlone(size_t count) {
    const char* path = "mem:maps_bench_members";
    HMemoryDatabase::Stores().erase(path);
    HMemoryDatabase members;
    members.Create(path, HDatabase::kReadWrite);
    const double start = ThreadSeconds();
    for (size_t i = 0; i < count; ++i) members.CreateObject("BenchStringMember")->Attach();
    const double seconds = ThreadSeconds() - start;
    members.Close();
    HMemoryDatabase::Stores().erase(path);
    return seconds;
}

// One run of both sides (bench/MapSlices.h), then the members alone; false
// when it could not start or the sides disagree.
bool RunStringMap(const std::vector<std::string>& keys, const std::vector<HValue>& values,
                  bench_map_slices::Times* times) {
    {
        StringMapRun run(keys, values);
        if (!run.IsReady() || !bench_map_slices::TimeRun(run, times)) return false;
    }
    times->members += MembersAlone(keys.size());
    return true;
}

void BM_StringMapInMemory(benchmark::State& state) {
    const std::vector<std::string> keys = TextKeys(static_cast<int>(state.range(0)));
    std::vector<HValue> values;
    values.reserve(keys.size());
    for (const std::string& key : keys) values.emplace_back(key.c_str());
    bench_map_slices::KeepFreedHeap();
    // One untimed run first in the process, so that every timed run fills
    // memory the process holds already.
    static bool warmedUp = false;
    if (!warmedUp) {
        bench_map_slices::Times untimed;
        RunStringMap(keys, values, &untimed);
        warmedUp = true;
    }
    bench_map_slices::Times times;
    for (auto _ : state) {
        if (!RunStringMap(keys, values, &times)) {
            state.SkipWithError(
                "the run did not start, or the two sides did not find and walk the same keys");
            return;
        }
    }
    bench_map_slices::Report(state, times);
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
