// Filing by the user's filters and emptying a large folder, each against a
// floor in the same run:
//
//   BM_FileByFilters: 10,000 received mails filed by 100 filters of 10
//     conditions each (FileElementByFilters; no filter claims a mail, so
//     every condition is tested and every mail goes to Inbox). The floor
//     runs the same substring tests with a plain loop over the extracted
//     texts (std::string_view::find after ASCII case folding).
//     ratio = ours / floor (aim: within 2); find_ratio: FindFilterFolder
//     alone (the same choice without filing the mail) over the floor.
//   BM_FileByFiltersGrowth/10000: the same filing of 10,000 mails and of
//     1,000; growth_ratio = processor time of the larger over the smaller
//     (about 10 when the work per mail does not grow with the mails).
//   BM_EmptyFolder: EmptyMyFolder of 20,000 elements with the trash off
//     (deleted for good, committed every 101). The floor deletes the same
//     number of rows of an indexed SQLite table in transactions of 101.
//     Both run and time every batch's durable COMMIT (ours: the personal
//     database committed and closed every 101 elements, and its last batch
//     made durable by CommitToFile), in processor time: the 198 COMMITs of
//     each side wait for the disk some 0.1 s on a quiet disk and seconds
//     while other processes write, which moved the wall-time ratio by
//     more than half between runs; wall_ratio is that ratio. A repetition
//     is one round in a new installation, its elements filed and the
//     floor's rows written before either side is timed, both sides on one
//     processor, ours first in every other repetition; ratio = ours / floor
//     (aim: within 3). The process's first round runs once untimed before.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cctype>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QorinObject/MyFolder/HMyFolderFiling.h"
#include "QorinObject/MyFolder/HMyFolderFilters.h"
#include "QorinObject/MyFolder/HMyFolderOperations.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "PersonalBenchSupport.h"
#include "bench/PairedRounds.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HDatabase.h"
#include "odb/HObjectPath.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"
#include "system/HDataSystemServices.h"
#include "system/HQorinDataSystem.h"
#include "system/HUsers.h"

namespace {

using personal_bench::Clock;
using personal_bench::Seconds;

constexpr int kFilters = 100;
constexpr int kConditions = 10;

struct Installation : personal_bench::Installation {
    Installation()
        : personal_bench::Installation("myfolder_filters_bench",
                                       {{"message.odbx", "Message"}, {"cabinet.odbx", "Cabinet"}}) {}
};

const char* kFields[] = {"Subject", "From", "To", "CC"};

std::string ConditionText(int filter, int condition) {
    return "zq" + std::to_string(filter) + "x" + std::to_string(condition);
}

void AddFilters() {
    for (int f = 0; f < kFilters; ++f) {
        HCGIArgs args;
        args.Add("Name")->value = HValue(("Filter " + std::to_string(f)).c_str());
        args.Add("OR")->value = HValue(1);
        args.Add("FilterMail")->value = HValue(1);
        args.Add("FilterMessage")->value = HValue(0);
        args.Add("ConditionCount")->value = HValue(kConditions);
        for (int c = 0; c < kConditions; ++c) {
            const std::string n = std::to_string(c);
            args.Add(("Type" + n).c_str())->value = HValue(kFields[c % 4]);
            args.Add(("Text" + n).c_str())->value = HValue(ConditionText(f, c).c_str());
            args.Add(("Expr" + n).c_str())->value = HValue("CO");
        }
        AddMyFolderFilter(args, 0);
    }
}

struct MailTexts {
    std::string subject, from, to, cc;
};

MailTexts TextsOf(int i) {
    const std::string n = std::to_string(i);
    return {"Re: quarterly report of the sales department no. " + n,
            "Sales Department <sales" + n + "@example.co.jp>",
            "Project Members <members@example.co.jp>, someone" + n + "@example.jp",
            "Manager <manager@example.co.jp>"};
}

std::string Folded(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

double FilterFloor(int count, int64_t& hits) {
    std::vector<std::string> texts;
    for (int f = 0; f < kFilters; ++f) {
        for (int c = 0; c < kConditions; ++c) texts.push_back(Folded(ConditionText(f, c)));
    }
    std::vector<MailTexts> mails;
    for (int i = 0; i < count; ++i) mails.push_back(TextsOf(i));
    const auto start = Clock::now();
    for (const MailTexts& mail : mails) {
        const std::string fields[] = {Folded(mail.subject), Folded(mail.from), Folded(mail.to),
                                      Folded(mail.cc)};
        for (int f = 0; f < kFilters; ++f) {
            for (int c = 0; c < kConditions; ++c) {
                const std::string_view value(fields[c % 4]);
                if (value.find(texts[static_cast<size_t>(f * kConditions + c)]) !=
                    std::string_view::npos) {
                    ++hits;
                }
            }
        }
    }
    return Seconds(start);
}

void BM_FileByFilters(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    double ours = 0, floor = 0, finding = 0;
    int64_t hits = 0;
    for (auto _ : state) {
        Installation installation;
        AddFilters();
        std::vector<HTarget*> mails;
        for (int i = 0; i < count; ++i) {
            HValue time;
            time.SetTimeStamp(1700000000 + i);
            HTarget* mail = NewMyFolderElement(GetMyFolderMap(), "Mail", time, time);
            const MailTexts texts = TextsOf(i);
            mail->SetString("Subject", texts.subject.c_str());
            mail->SetString("From", texts.from.c_str());
            mail->SetString("To", texts.to.c_str());
            mail->SetString("CC", texts.cc.c_str());
            mails.push_back(mail);
        }
        const auto probe = Clock::now();
        for (HTarget* mail : mails) benchmark::DoNotOptimize(FindFilterFolder(mail));
        finding += Seconds(probe);
        const auto start = Clock::now();
        for (HTarget* mail : mails) FileElementByFilters(mail);
        const double took = Seconds(start);
        ours += took;
        floor += FilterFloor(count, hits);
        state.SetIterationTime(took);
    }
    benchmark::DoNotOptimize(hits);
    state.counters["floor_ms"] = floor * 1000 / state.iterations();
    state.counters["ratio"] = floor > 0 ? ours / floor : 0;
    // The choice of folder alone (FindFilterFolder), without the filing.
    state.counters["find_ratio"] = floor > 0 ? finding / floor : 0;
    state.counters["goal"] = 2;
}

// The process's processor time: on a loaded machine the growth and the
// emptying are read from it, as the wall time also holds the waits for a
// processor and for the disk.
using bench_pairs::CpuSeconds;

// What a side took: its processor time and its wall time.
struct Took {
    double cpu = 0;
    double seconds = 0;
};

// The floor: its rows written and committed by the constructor, Run()
// timing their deletion.
class DeleteFloor {
public:
    DeleteFloor(const std::string& dir, int count) : m_count(count) {
        sqlite3_open((dir + "/peer.db").c_str(), &m_peer);
        sqlite3_exec(m_peer,
                     "CREATE TABLE elements(oid INTEGER PRIMARY KEY, folder INT, key INT, "
                     "data BLOB);"
                     "CREATE INDEX elements_folder ON elements(folder, key); BEGIN",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(m_peer, "INSERT INTO elements VALUES (?, 1, ?, zeroblob(200))", -1,
                           &insert, nullptr);
        for (int i = 0; i < count; ++i) {
            sqlite3_bind_int(insert, 1, i + 10);
            sqlite3_bind_int(insert, 2, 1700000000 + i);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(m_peer, "COMMIT", nullptr, nullptr, nullptr);
    }
    ~DeleteFloor() { sqlite3_close(m_peer); }
    DeleteFloor(const DeleteFloor&) = delete;
    DeleteFloor& operator=(const DeleteFloor&) = delete;

    Took Run() {
        const double cpu = CpuSeconds();
        const auto start = Clock::now();
        sqlite3_stmt* remove = nullptr;
        sqlite3_prepare_v2(m_peer, "DELETE FROM elements WHERE oid = ?", -1, &remove, nullptr);
        for (int i = 0; i < m_count; ++i) {
            if (i % 101 == 0) sqlite3_exec(m_peer, "BEGIN", nullptr, nullptr, nullptr);
            sqlite3_bind_int(remove, 1, i + 10);
            sqlite3_step(remove);
            sqlite3_reset(remove);
            if (i % 101 == 100 || i + 1 == m_count)
                sqlite3_exec(m_peer, "COMMIT", nullptr, nullptr, nullptr);
        }
        sqlite3_finalize(remove);
        return Took{CpuSeconds() - cpu, Seconds(start)};
    }

private:
    sqlite3* m_peer = nullptr;
    int m_count = 0;
};

// One round in a new installation: `count` elements filed in a folder
// and the floor's rows written, then the folder emptied and the floor's
// rows deleted in the order asked; their times.
std::pair<Took, Took> EmptyRound(int count, bool oursFirst) {
    const bench_pairs::OneProcessor pin;
    Installation installation;
    GetPersonalCabinet()->SetInt("UseTrash", 0);
    const uint32_t folderID = CreateMyFolder("Bulk", "", 0);
    HTarget* folder = GetMyFolderByID(folderID);
    for (int i = 0; i < count; ++i) {
        HValue time;
        time.SetTimeStamp(1700000000 + i);
        HTarget* element = NewMyFolderElement(GetMyFolderMap(), "Mail", time, time);
        element->SetInt("Read", 1);
        FileElementInFolder(element, folder, false);
    }
    HDatabase* personal = installation.system->GetDatabase("Personal");
    personal->Commit(0);
    personal->Close();
    DeleteFloor floor(installation.root, count);
    auto ours = [&]() {
        const double cpu = CpuSeconds();
        const auto start = Clock::now();
        int32_t stop = 0;
        EmptyMyFolder(folderID, false, false, false, &stop);
        // The last batch's COMMIT, as the floor's last transaction has its own.
        HDatabase* reopened = installation.system->GetDatabase("Personal");
        reopened->Commit(0);
        reopened->CommitToFile();
        return Took{CpuSeconds() - cpu, Seconds(start)};
    };
    Took mine, theirs;
    if (oursFirst) {
        mine = ours();
        theirs = floor.Run();
    } else {
        theirs = floor.Run();
        mine = ours();
    }
    return {mine, theirs};
}

void BM_EmptyFolder(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    static bool warmed = false;
    if (!warmed) {
        EmptyRound(count, true);
        warmed = true;
    }
    // Ours goes first in every other repetition.
    static int turn = 0;
    bench_pairs::Pairs cpu, wall;
    for (auto _ : state) {
        const auto [ours, theirs] = EmptyRound(count, turn++ % 2 == 0);
        cpu.Add(ours.cpu, theirs.cpu);
        wall.Add(ours.seconds, theirs.seconds);
        state.SetIterationTime(ours.cpu);
    }
    state.counters["floor_ms"] = cpu.Peer() * 1000;
    state.counters["ratio"] = cpu.Ratio();
    state.counters["goal"] = 3;
    state.counters["wall_ratio"] = wall.Ratio();
    state.counters["wall_ms"] = wall.Ours() * 1000;
    state.counters["floor_wall_ms"] = wall.Peer() * 1000;
}

// Processor time of filing `count` mails by the filters.
double FilingCpuSeconds(int count) {
    Installation installation;
    AddFilters();
    std::vector<HTarget*> mails;
    for (int i = 0; i < count; ++i) {
        HValue time;
        time.SetTimeStamp(1700000000 + i);
        HTarget* mail = NewMyFolderElement(GetMyFolderMap(), "Mail", time, time);
        const MailTexts texts = TextsOf(i);
        mail->SetString("Subject", texts.subject.c_str());
        mail->SetString("From", texts.from.c_str());
        mail->SetString("To", texts.to.c_str());
        mail->SetString("CC", texts.cc.c_str());
        mails.push_back(mail);
    }
    const double start = CpuSeconds();
    for (HTarget* mail : mails) FileElementByFilters(mail);
    return CpuSeconds() - start;
}

void BM_FileByFiltersGrowth(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    double large = 0, small = 0;
    for (auto _ : state) {
        large = FilingCpuSeconds(count);
        small = FilingCpuSeconds(count / 10);
        state.SetIterationTime(large);
    }
    state.counters["growth_ratio"] = small > 0 ? large / small : 0;
}

BENCHMARK(BM_FileByFilters)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileByFiltersGrowth)
    ->Arg(10000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyFolder)->Arg(20000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
