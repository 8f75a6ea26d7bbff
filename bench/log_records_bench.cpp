// Paging a day of the system log newest first, 20 entries a page, through
// HLogRecordList (entries read backwards from the file's end), against
// reading the same file forwards once with HCSVReader, the floor of any
// reader of that file. All run in the same benchmark over a 100,000-line
// day file; reported: entries per second of each and the ratios (paging
// time / forward-read time) of one list paging through the day ("ratio")
// and of a new list for every page, as separate requests page
// ("ratio_list_per_page").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "VESKTools/HCSVReader.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HPtrList.h"
#include "server/HLogger.h"
#include "server/HServerContext.h"
#include "system/HLogRecords.h"

namespace {

constexpr int32_t kLines = 100000;
constexpr int32_t kRowsPerPage = 20;
const HDate kDay(2026, 3, 31);

// A fresh root whose log holds the day's file of kLines entries.
std::string MakeRoot() {
    char dir[] = "/tmp/qorin_logrecords_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    const std::string root = std::string(dir) + "/";
    std::system(("mkdir -p '" + root + "vesk5/data/log' '" + root + "vesk5/log/system'").c_str());
    std::ofstream(root + "vesk5/data/log/logger.ini") << "[Global]\nStoreLimit=00\n";
    std::ofstream day(root + "vesk5/log/system/20260331.log", std::ios::binary);
    for (int32_t i = 0; i < kLines; ++i) {
        day << "NOTIFY,System,UserDelete,2026-03-31 10:20:" << (i % 60)
            << ",/cgi-bin/qorin.cgi,10.1.2.3,Mozilla/5.0,admin,\"user" << i
            << (i % 50 == 0 ? ",with comma" : "") << "\"\r\n";
    }
    return root;
}

// Pages through the day newest first with one list, or a new list for every
// page; the entries read.
int64_t PageThroughDay(bool listPerPage) {
    auto list = std::make_unique<HLogRecordList>();
    int32_t head = -1;
    int64_t read = 0;
    for (;;) {
        list->SetDate(kDay);
        list->SetHead(head);
        list->SetRows(kRowsPerPage);
        for (HIterator* it = list->GetIterator(); it->HasNext();) {
            benchmark::DoNotOptimize(it->GetNext());
            ++read;
        }
        head = list->GetPosition();
        if (head <= 0) break;
        if (listPerPage) list = std::make_unique<HLogRecordList>();
    }
    return read;
}

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_LogRecordPaging(benchmark::State& state) {
    const std::string root = MakeRoot();
    RootDirectory() = root.c_str();
    HLogger::Reset();
    HLogger::Instance();
    const std::string path = root + "vesk5/log/system/20260331.log";
    double pagingSeconds = 0, perPageSeconds = 0, floorSeconds = 0;
    int64_t entries = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const int64_t read = PageThroughDay(false);
        pagingSeconds += Seconds(start);

        start = std::chrono::steady_clock::now();
        const int64_t readPerPage = PageThroughDay(true);
        perPageSeconds += Seconds(start);

        start = std::chrono::steady_clock::now();
        HCSVReader reader;
        if (!reader.Open(path.c_str(), HFile::ModeRead | HFile::ShareDenyNone)) std::abort();
        HStringList fields;
        int64_t forward = 0;
        while (reader.ReadRecord(&fields)) ++forward;
        floorSeconds += Seconds(start);
        if (read != kLines || readPerPage != kLines || forward != kLines) {
            state.SkipWithError("an entry was lost");
            break;
        }
        entries += read;
    }
    state.counters["paging_entries_per_second"] = entries / pagingSeconds;
    state.counters["list_per_page_entries_per_second"] = entries / perPageSeconds;
    state.counters["forward_entries_per_second"] = entries / floorSeconds;
    state.counters["ratio"] = pagingSeconds / floorSeconds;
    state.counters["ratio_list_per_page"] = perPageSeconds / floorSeconds;
    HLogger::Reset();
    std::system(("rm -rf '" + root + "'").c_str());
}
BENCHMARK(BM_LogRecordPaging)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
