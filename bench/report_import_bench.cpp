// Importing 10,000 report records (ImportReportRecord, one record per
// report: writer, members and users to notify by name, a company piece
// without a key, date and times) against the floor in the same run:
// the same reports made through CreateReport from drafts filled with the
// values already resolved (ResetDraftReport, SetDraftNotify,
// SetDraftFromInput, ValidateDraftReport, CreateReport, the member and
// company entries). The difference is the import's own share: splitting,
// parsing and looking names up.
//
//   Both sides time the same commit: the data system's Commit, which writes
//   the rows and ends with the stores' durable COMMIT.
//   BM_ImportReports: each side works in a fresh installation in a child
//     process of its own (the installations share process-wide state), and
//     the two take turns at kSlices slices of 1,000 reports, ours first in
//     even slices, the last slice with the commit, so that both meet the
//     same load; a repetition keeps both children on one processor, as the
//     processors of a shared machine differ in speed for seconds at a time.
//     Each child makes all 10,000 reports once untimed when it starts: the
//     first run in a process touches its memory for the first time.
//     ratio = ours / floor over the sums of the slices' processor time
//     (aim: within 1.2); wall_ratio the same in wall time. Timed one after
//     the other in wall time, a repetition's ratio swung 0.3-2.7.
//   BM_ImportReportsGrowth: the same records imported 1,000 and 10,000 at a
//     time into fresh installations, in a child process of their own, after
//     one untimed import of 10,000 there. A repetition, on one processor,
//     imports 10,000 once, with kGrowthSmallRuns / 2 imports of 1,000
//     before it and as many after; growth_ratio = processor time of 10,000
//     / the mean of the 1,000 imports (linear: about 10); wall_growth_ratio
//     the same in wall time. Every report adds to the reader's notification
//     list, which grows with the import.

#include <benchmark/benchmark.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "PersonalBenchSupport.h"
#include "QorinObject/Report/HReportDrafts.h"
#include "QorinObject/Report/HReportImport.h"
#include "QorinObject/Report/HReportOperations.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HValue.h"
#include "bench/ChildWork.h"
#include "bench/PairedRounds.h"
#include "odb/HCollection.h"
#include "server/HGeneralSystem.h"
#include "server/HMultipart.h"

namespace {

using personal_bench::Clock;
using personal_bench::Seconds;
constexpr int kReports = 10000;
// The slices the two sides of BM_ImportReports take turns at, and the
// imports of 1,000 around the import of 10,000 in a repetition of
// BM_ImportReportsGrowth.
constexpr int kSlices = 10;
constexpr int kGrowthSmallRuns = 2;

std::unique_ptr<personal_bench::Installation> NewInstallation() {
    auto installation = std::make_unique<personal_bench::Installation>(
        "report_import_bench",
        std::vector<std::pair<std::string, std::string>>{{"report.odbx", "Report"},
                                                         {"address.odbx", "Address"}},
        std::vector<std::string>{"Report", "Tamvik", "Address"},
        [](HSQLiteDatabase& main, const std::vector<HObject*>& users) {
            users[0]->SetString("Name", "writer");
            HObject* list = main.GetRoot()->GetObject("Users");
            for (const char* name : {"member", "reader"}) {
                HObject* user = main.CreateObject("User");
                static_cast<HCollection*>(list->QueryType(HTYPE_COLLECTION))->Add(user);
                user->SetString("Name", name);
            }
        });
    return installation;
}

uint32_t UserNamed(const char* name) {
    HIterator* it = static_cast<HCollection*>(
        GetGeneralSystem()->GetObject("Users")->QueryType(HTYPE_COLLECTION))->GetIterator();
    while (it->HasNext()) {
        HObject* user = it->GetNext();
        if (std::string(user->GetValue("Name").GetText()) == name) return user->GetOID();
    }
    return 0;
}

using bench_pairs::CpuSeconds;

// Processor and wall seconds.
struct Timing {
    double cpu = 0;
    double seconds = 0;
};

// Record i of the import.
void ImportRecord(int i) {
    HStringList record;
    for (const std::string& field :
         {"visit " + std::to_string(i), std::string("writer"), std::string("sales"),
          std::string("2023/11/15 7:13"), std::string("/Branch"), std::string("Mr. Ito"),
          std::string("member"), "2026/1/" + std::to_string(1 + i % 28), std::string("9:00"),
          std::string("10:30"), std::string(""), std::string("reader")}) {
        record.AddTailChars(field.c_str(), static_cast<int32_t>(field.size()));
    }
    ImportReportRecord(record, 1);
}

// One side's reports in a fresh installation, made in slices: records
// [from, to) at a time, the data system's Commit after the last.
class Side {
public:
    virtual ~Side() = default;
    // A fresh installation (not timed), the earlier one gone first: they
    // share the process-wide state.
    virtual void Begin() {
        installation.reset();
        installation = NewInstallation();
    }
    // Makes records [from, to), then, when `last`, commits them.
    Timing Slice(int from, int to, bool last) {
        const double cpu = CpuSeconds();
        const auto start = Clock::now();
        for (int i = from; i < to; ++i) Make(i);
        if (last) installation->system->Commit();
        return Timing{CpuSeconds() - cpu, Seconds(start)};
    }

protected:
    virtual void Make(int i) = 0;
    std::unique_ptr<personal_bench::Installation> installation;
};

// Ours: each record imported.
class ImportSide : public Side {
    void Make(int i) override { ImportRecord(i); }
};

// The floor: each report made through CreateReport from a draft holding the
// values the import resolves.
class DraftSide : public Side {
public:
    void Begin() override {
        Side::Begin();
        writer = installation->userID;
        member = UserNamed("member");
        reader = UserNamed("reader");
        time.SetTimeStamp(1700000000);
    }

private:
    void Make(int i) override {
        HProperties values;
        values.Add("Group")->value.SetCString("sales");
        values.Add("Notify")->value.SetInt(static_cast<int32_t>(reader));
        ResetDraftReport();
        SetDraftNotify(values);
        HMultiPart noParts;
        const std::string subject = "visit " + std::to_string(i);
        SetDraftFromInput(subject.c_str(), "Mr. Ito", HDate(2026, 1, 1 + i % 28), HTime(9, 0, 0),
                          HTime(10, 30, 0), values, noParts);
        ValidateDraftReport(false);
        const uint32_t id = CreateReport(writer, "writer", time, false);
        AddReportCompany(id, 0, HValue("Branch"));
        AddReportMember(id, member, HValue("member"));
    }

    uint32_t writer = 0;
    uint32_t member = 0;
    uint32_t reader = 0;
    HValue time;
};

// A side in a child process of its own: step kSlices
// begins a fresh installation, step i < kSlices makes slice i. The child
// first makes all kReports once, untimed: the first run in a process
// touches its memory for the first time.
template <class Kind>
bench_pairs::ChildWork<Timing> SideProcess() {
    return bench_pairs::ChildWork<Timing>([]() -> bench_pairs::ChildWork<Timing>::Step {
        auto side = std::make_shared<Kind>();
        side->Begin();
        side->Slice(0, kReports, true);
        return [side](int32_t step) {
            if (step >= kSlices) {
                side->Begin();
                return Timing{};
            }
            const int size = kReports / kSlices;
            return side->Slice(step * size, (step + 1) * size, step == kSlices - 1);
        };
    });
}

// One repetition of the growth runs: the larger run's times and the
// smaller runs' sums.
struct GrowthRuns {
    Timing large;
    Timing small;
};

// Processor and wall seconds of importing `count` records into a fresh
// store, with its commit.
Timing ImportRun(int count) {
    ImportSide side;
    side.Begin();
    return side.Slice(0, count, true);
}

// The two sides of BM_ImportReports, forked together on their first use.
struct Sides {
    bench_pairs::ChildWork<Timing> ours = SideProcess<ImportSide>();
    bench_pairs::ChildWork<Timing> floor = SideProcess<DraftSide>();
};

// The process of BM_ImportReportsGrowth: the first run of the larger size
// (untimed) touches its memory for the first time; each step is then one
// repetition.
bench_pairs::ChildWork<GrowthRuns>& GrowthProcess() {
    static bench_pairs::ChildWork<GrowthRuns> child(
        []() -> bench_pairs::ChildWork<GrowthRuns>::Step {
            ImportRun(kReports);
            return [](int32_t) {
                GrowthRuns runs;
                for (int run = 0; run <= kGrowthSmallRuns; ++run) {
                    if (run == kGrowthSmallRuns / 2) {
                        runs.large = ImportRun(kReports);
                    } else {
                        const Timing took = ImportRun(kReports / 10);
                        runs.small.cpu += took.cpu;
                        runs.small.seconds += took.seconds;
                    }
                }
                return runs;
            };
        });
    return child;
}

void BM_ImportReports(benchmark::State& state) {
    static Sides sides;
    bench_pairs::Pairs cpu, wall;
    for (auto _ : state) {
        // Both installations made at once, on any processors.
        Timing begun;
        bool ok = sides.ours.Start(kSlices) && sides.floor.Start(kSlices);
        ok = sides.ours.Finish(begun) && sides.floor.Finish(begun) && ok;
        if (!ok) {
            state.SkipWithError("a side's process ended");
            return;
        }
        const int processor = bench_pairs::OneProcessor::CurrentProcessor();
        cpu = bench_pairs::Pairs();
        wall = bench_pairs::Pairs();
        for (int slice = 0; ok && slice < kSlices; ++slice) {
            Timing mine, plain;
            // The floor first in odd slices.
            if (slice % 2 == 0) {
                ok = sides.ours.Run(slice, mine, processor) &&
                     sides.floor.Run(slice, plain, processor);
            } else {
                ok = sides.floor.Run(slice, plain, processor) &&
                     sides.ours.Run(slice, mine, processor);
            }
            cpu.Add(mine.cpu, plain.cpu);
            wall.Add(mine.seconds, plain.seconds);
        }
        if (!ok) {
            state.SkipWithError("a side's process ended");
            return;
        }
        state.SetIterationTime(cpu.OursTotal());
    }
    double floorCpu = 0;
    for (double seconds : cpu.peer) floorCpu += seconds;
    state.counters["ours_ms"] = cpu.OursTotal() * 1000;
    state.counters["floor_ms"] = floorCpu * 1000;
    state.counters["ratio"] = cpu.TotalRatio();
    state.counters["wall_ratio"] = wall.TotalRatio();
}

void BM_ImportReportsGrowth(benchmark::State& state) {
    GrowthRuns runs;
    for (auto _ : state) {
        if (!GrowthProcess().Run(0, runs, bench_pairs::OneProcessor::CurrentProcessor())) {
            state.SkipWithError("the process of the growth runs ended");
            return;
        }
        state.SetIterationTime(runs.large.cpu);
    }
    state.counters["small_ms"] = runs.small.cpu * 1000 / kGrowthSmallRuns;
    state.counters["growth_ratio"] =
        runs.small.cpu > 0 ? runs.large.cpu * kGrowthSmallRuns / runs.small.cpu : 0;
    state.counters["wall_growth_ratio"] =
        runs.small.seconds > 0 ? runs.large.seconds * kGrowthSmallRuns / runs.small.seconds : 0;
}

BENCHMARK(BM_ImportReports)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportReportsGrowth)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
