// The notice history against a Python model of it (a list of dicts sorted by
// the same keys), over the same data in the same run.
//
//   BM_WriteNotices: 2,000 notices written into a full list of 100 entries
//     whose head is always a day old (every new item recycles the head;
//     one in three names an item already listed, whose entry is reused);
//     the peer is bench/notice_history_peer.py doing the same writes.
//     ratio = ours / peer (aim: at most 0.2).
//   BM_SortedViews: the sorted view of the full list built and walked for
//     each of the four sort modes, 200 rounds; the peer sorts and walks its
//     list of dicts by the same keys. ratio = ours / peer (aim: at most 0.2).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "BenchSource.h"
#include "QorinObject/Notify/HNoticeHistory.h"
#include "bench/PersonalBenchSupport.h"
#include "odb/HCollection.h"

namespace {

using personal_bench::Clock;
using personal_bench::Seconds;

constexpr int32_t kNow = 1700000000;
constexpr int kWrites = 2000;
constexpr int kRounds = 200;
const char* const kModes[] = {"HistoryModifier", "HistoryEventTime", "HistoryTimeStamp",
                              "HistorySubject"};

// The peer's seconds for the writes and for the sorts.
bool RunPeer(int writes, int rounds, double* writeSeconds, double* sortSeconds) {
    const std::string command = "python3 '" + BenchSourceDir() + "/bench/notice_history_peer.py' " +
                                std::to_string(writes) + " " + std::to_string(rounds);
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    int walked = 0;
    const bool ok = std::fscanf(pipe, "%lf %lf %d", writeSeconds, sortSeconds, &walked) == 3;
    pclose(pipe);
    return ok;
}

HNoticeHistoryList* NoticeList() {
    HObject* list = GetHistoryList("Notice");
    return dynamic_cast<HNoticeHistoryList*>(static_cast<HPersist*>(list->QueryType(HTYPE_PERSIST)));
}

// Every third notice names one of 20 items that come back every 60 notices,
// so they are still listed; the others name a new item (the peer's item(i)).
uint32_t Item(int i) { return i % 3 == 0 ? 1 + (i / 3) % 20 : 1000 + i; }

// Notice i: the peer's notice(i).
void Notice(HNoticeHistoryList* list, int i) {
    char subject[32];
    char modifier[32];
    std::snprintf(subject, sizeof subject, "Subject %05d", (i * 7919) % 1000);
    std::snprintf(modifier, sizeof modifier, "Modifier%03d", (i * 31) % 97);
    HValue event;
    event.SetTimeStamp(kNow - (i * 37) % 5000);
    list->WriteNotice(0, Item(i), subject, "data of the notice", event,
                      kNow - 2 * 86400 + i, event, 3, "Creator", 4, modifier, 0, 0, 1);
}

struct Site : personal_bench::Installation {
    Site() : personal_bench::Installation("notice_history_bench", {}, {"Tamvik"}) {
        HNoticeHistoryList* list = NoticeList();
        for (int i = 0; i < 100; ++i) Notice(list, i);
        system->GetDatabase("Personal")->Commit(0);
    }
};

void BM_WriteNotices(benchmark::State& state) {
    double ours = 0, peer = 0;
    for (auto _ : state) {
        Site site;
        HNoticeHistoryList* list = NoticeList();
        const auto start = Clock::now();
        for (int i = 100; i < 100 + kWrites; ++i) Notice(list, i);
        const double took = Seconds(start);
        ours += took;
        state.SetIterationTime(took);
        if (list->GetCount() != 100) state.SkipWithError("the list left its limit");
        double writes = 0, sorts = 0;
        if (!RunPeer(kWrites, 0, &writes, &sorts)) state.SkipWithError("the Python peer did not run");
        peer += writes;
    }
    state.counters["writes_per_second"] = ours > 0 ? kWrites * state.iterations() / ours : 0;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
    state.counters["goal"] = 0.2;
}

void BM_SortedViews(benchmark::State& state) {
    double ours = 0, peer = 0;
    for (auto _ : state) {
        Site site;
        HNoticeHistoryList* list = NoticeList();
        for (int i = 100; i < 100 + kWrites; ++i) Notice(list, i);
        int64_t walked = 0;
        const auto start = Clock::now();
        for (int round = 0; round < kRounds; ++round) {
            for (const char* mode : kModes) {
                list->SetValue("Sort", HValue(mode));
                for (HIterator* it = list->GetIterator(); it->HasNext();) {
                    walked += it->GetNext() != nullptr;
                }
            }
            list->SetValue("Sort", HValue(""));
        }
        const double took = Seconds(start);
        ours += took;
        state.SetIterationTime(took);
        if (walked != int64_t{kRounds} * 4 * 100) state.SkipWithError("the walks missed entries");
        double writes = 0, sorts = 0;
        if (!RunPeer(kWrites, kRounds, &writes, &sorts)) {
            state.SkipWithError("the Python peer did not run");
        }
        peer += sorts;
    }
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
    state.counters["goal"] = 0.2;
}

BENCHMARK(BM_WriteNotices)->Iterations(3)->UseManualTime();
BENCHMARK(BM_SortedViews)->Iterations(3)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
