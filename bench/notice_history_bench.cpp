// The notice history against a Python model of it (a list of dicts sorted by
// the same keys), over the same data in the same run. The model
// (bench/notice_history_peer.py) runs beside the benchmark as a child
// process for one list and times its own work, one command at a time;
// each round times our work and the model's the same way (the processor
// time of the work alone, without the model's start or the pipe), one
// right after the other, taking turns at going first, so that both meet
// the same load. Each list first takes one untimed round on both sides
// (ours and the model's first writes, in a new process and a new store,
// took up to several times as long as the later ones).
//
//   BM_WriteNotices: notices written into a full list of 100 entries whose
//     head is always a day old (every new item recycles the head; one in
//     three names an item already listed, whose entry is reused), 2,000 a
//     round, 4 rounds after the untimed one, the notices following on from
//     round to round; the model does the same writes.
//     ratio = the median of the rounds' ratios ours / peer (aim: at most
//     0.2).
//   BM_SortedViews: after 2,000 writes, the sorted view of the full list
//     built and walked for each of the four sort modes, 200 rounds of that
//     in 8 slices of 25; the model sorts and walks its list of dicts by the
//     same keys. ratio = the median of the slices' ratios ours / peer (aim:
//     at most 0.2).
// A benchmark's iterations each make a new list and a new model; the
// ratio is the median over all their rounds.

#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "BenchSource.h"
#include "QorinObject/Notify/HNoticeHistory.h"
#include "bench/PairedRounds.h"
#include "bench/PeerProcess.h"
#include "bench/PersonalBenchSupport.h"
#include "odb/HCollection.h"

namespace {

// The process's processor time in seconds, the clock the model times its
// work with too (Python's time.process_time): a round of the model lasts
// longer than the turns the scheduler of a loaded machine gives each
// process, and in wall time it would hold a wait for a processor far more
// often than our much shorter round does.
using bench_pairs::CpuSeconds;

constexpr int32_t kNow = 1700000000;
constexpr int kWrites = 2000;
constexpr int kRounds = 200;
const char* const kModes[] = {"HistoryModifier", "HistoryEventTime", "HistoryTimeStamp",
                              "HistorySubject"};

// The Python model of one list, kept running: each command a line, each
// answer a line (the processor seconds the model timed).
class Model {
public:
    Model() : peer_({"python3", BenchSourceDir() + "/bench/notice_history_peer.py"}) {}

    // The processor seconds of the model's next `count` writes; negative
    // when it did not answer.
    double Write(int count) {
        std::string answer;
        double seconds = -1;
        if (!peer_.Ask("write " + std::to_string(count), answer) ||
            std::sscanf(answer.c_str(), "%lf", &seconds) != 1) {
            return -1;
        }
        return seconds;
    }
    // The processor seconds of `rounds` rounds of the model's sorts, adding
    // the entries walked to `walked`; negative when it did not answer.
    double Sort(int rounds, int64_t& walked) {
        std::string answer;
        double seconds = -1;
        long long count = 0;
        if (!peer_.Ask("sort " + std::to_string(rounds), answer) ||
            std::sscanf(answer.c_str(), "%lf %lld", &seconds, &count) != 2) {
            return -1;
        }
        walked += count;
        return seconds;
    }

private:
    bench_pairs::PeerProcess peer_;
};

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

// Ours: the notices [*next, *next + count) written; the processor seconds
// taken.
double WriteOurs(HNoticeHistoryList* list, int* next, int count) {
    const double start = CpuSeconds();
    for (int i = *next; i < *next + count; ++i) Notice(list, i);
    *next += count;
    return CpuSeconds() - start;
}

// Ours: `rounds` rounds of the four sorted views built and walked; the
// processor seconds taken.
double SortOurs(HNoticeHistoryList* list, int rounds, int64_t& walked) {
    const double start = CpuSeconds();
    for (int round = 0; round < rounds; ++round) {
        for (const char* mode : kModes) {
            list->SetValue("Sort", HValue(mode));
            for (HIterator* it = list->GetIterator(); it->HasNext();) {
                walked += it->GetNext() != nullptr;
            }
        }
        list->SetValue("Sort", HValue(""));
    }
    return CpuSeconds() - start;
}

constexpr int kWriteRounds = 4;

void BM_WriteNotices(benchmark::State& state) {
    bench_pairs::Pairs all;
    for (auto _ : state) {
        Site site;
        HNoticeHistoryList* list = NoticeList();
        Model model;
        int next = 100;
        // The untimed round of both sides.
        WriteOurs(list, &next, kWrites);
        bool answered = model.Write(kWrites) >= 0;
        const bench_pairs::Pairs pairs = bench_pairs::Alternate(
            kWriteRounds, [&] { return WriteOurs(list, &next, kWrites); },
            [&] {
                const double seconds = model.Write(kWrites);
                answered = answered && seconds >= 0;
                return seconds;
            });
        if (list->GetCount() != 100) state.SkipWithError("the list left its limit");
        if (!answered) state.SkipWithError("the Python model did not run");
        for (size_t i = 0; i < pairs.ours.size(); ++i) all.Add(pairs.ours[i], pairs.peer[i]);
        state.SetIterationTime(pairs.OursTotal() / kWriteRounds);
    }
    state.counters["writes_per_second"] = all.Ours() > 0 ? kWrites / all.Ours() : 0;
    state.counters["ratio"] = all.Ratio();
    state.counters["goal"] = 0.2;
}

constexpr int kSlices = 8;

void BM_SortedViews(benchmark::State& state) {
    bench_pairs::Pairs all;
    for (auto _ : state) {
        Site site;
        HNoticeHistoryList* list = NoticeList();
        Model model;
        int next = 100;
        WriteOurs(list, &next, kWrites);
        bool answered = model.Write(kWrites) >= 0;
        int64_t walked = 0;
        int64_t modelWalked = 0;
        // The untimed slice of both sides.
        SortOurs(list, kRounds / kSlices, walked);
        answered = answered && model.Sort(kRounds / kSlices, modelWalked) >= 0;
        const bench_pairs::Pairs pairs = bench_pairs::Alternate(
            kSlices, [&] { return SortOurs(list, kRounds / kSlices, walked); },
            [&] {
                const double seconds = model.Sort(kRounds / kSlices, modelWalked);
                answered = answered && seconds >= 0;
                return seconds;
            });
        const int64_t expected = int64_t{kRounds + kRounds / kSlices} * 4 * 100;
        if (walked != expected) state.SkipWithError("the walks missed entries");
        if (!answered || modelWalked != expected) state.SkipWithError("the Python model did not run");
        for (size_t i = 0; i < pairs.ours.size(); ++i) all.Add(pairs.ours[i], pairs.peer[i]);
        state.SetIterationTime(pairs.OursTotal());
    }
    state.counters["ratio"] = all.Ratio();
    state.counters["goal"] = 0.2;
}

BENCHMARK(BM_WriteNotices)->Iterations(3)->UseManualTime();
BENCHMARK(BM_SortedViews)->Iterations(3)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
