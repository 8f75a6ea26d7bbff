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
//   the rows into the transaction the store holds open, not its SQL COMMIT.
//   BM_ImportReports: ratio = ours / floor (aim: within 1.2).
//   BM_ImportReportsGrowth: the same records imported 1,000 and 10,000 at a
//     time into fresh stores; growth_ratio = processor time of 10,000 /
//     1,000 (linear: about 10). Every report adds to the reader's
//     notification list, which grows with the import.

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
#include "odb/HCollection.h"
#include "server/HGeneralSystem.h"
#include "server/HMultipart.h"

namespace {

using personal_bench::Clock;
using personal_bench::Seconds;
constexpr int kReports = 10000;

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

void BM_ImportReports(benchmark::State& state) {
    double ours = 0;
    double floor = 0;
    for (auto _ : state) {
        {
            auto installation = NewInstallation();
            const uint32_t writer = installation->userID;
            const uint32_t member = UserNamed("member");
            const uint32_t reader = UserNamed("reader");
            HValue time;
            time.SetTimeStamp(1700000000);
            const auto start = Clock::now();
            for (int i = 0; i < kReports; ++i) {
                HProperties values;
                values.Add("Group")->value.SetCString("sales");
                values.Add("Notify")->value.SetInt(static_cast<int32_t>(reader));
                ResetDraftReport();
                SetDraftNotify(values);
                HMultiPart noParts;
                const std::string subject = "visit " + std::to_string(i);
                SetDraftFromInput(subject.c_str(), "Mr. Ito", HDate(2026, 1, 1 + i % 28),
                                  HTime(9, 0, 0), HTime(10, 30, 0), values, noParts);
                ValidateDraftReport(false);
                const uint32_t id = CreateReport(writer, "writer", time, false);
                AddReportCompany(id, 0, HValue("Branch"));
                AddReportMember(id, member, HValue("member"));
            }
            installation->system->Commit();
            floor += Seconds(start);
        }
        {
            auto installation = NewInstallation();
            const auto start = Clock::now();
            for (int i = 0; i < kReports; ++i) {
                HStringList record;
                for (const std::string& field :
                     {"visit " + std::to_string(i), std::string("writer"), std::string("sales"),
                      std::string("2023/11/15 7:13"), std::string("/Branch"), std::string("Mr. Ito"),
                      std::string("member"), "2026/1/" + std::to_string(1 + i % 28),
                      std::string("9:00"), std::string("10:30"), std::string(""),
                      std::string("reader")}) {
                    record.AddTailChars(field.c_str(), static_cast<int32_t>(field.size()));
                }
                ImportReportRecord(record, 1);
            }
            installation->system->Commit();
            const double took = Seconds(start);
            ours += took;
            state.SetIterationTime(took);
        }
    }
    state.counters["floor_ms"] = floor * 1000 / state.iterations();
    state.counters["ratio"] = floor > 0 ? ours / floor : 0;
}

double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Processor seconds of importing `count` records into a fresh store.
double ImportCpu(int count) {
    auto installation = NewInstallation();
    const double start = CpuSeconds();
    for (int i = 0; i < count; ++i) {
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
    installation->system->Commit();
    return CpuSeconds() - start;
}

void BM_ImportReportsGrowth(benchmark::State& state) {
    double small = 0, large = 0;
    for (auto _ : state) {
        small += ImportCpu(kReports / 10);
        large += ImportCpu(kReports);
        state.SetIterationTime(large);
    }
    state.counters["growth_ratio"] = small > 0 ? large / small : 0;
}

BENCHMARK(BM_ImportReports)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportReportsGrowth)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
