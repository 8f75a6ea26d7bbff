// Paging a day of the system log newest first, 20 entries a page, through
// HLogRecordList (each entry read backwards through the logger), against
// reading the same file forwards once with HCSVReader, the floor of any
// reader of that file. Both run in the same benchmark over a 100,000-line
// day file; reported: entries per second of both and their ratio (paging
// time / forward-read time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

void BM_LogRecordPaging(benchmark::State& state) {
    const std::string root = MakeRoot();
    RootDirectory() = root.c_str();
    HLogger::Reset();
    HLogger::Instance();
    const std::string path = root + "vesk5/log/system/20260331.log";
    double pagingSeconds = 0, floorSeconds = 0;
    int64_t entries = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        HLogRecordList list;
        list.SetDate(kDay);
        list.SetHead(-1);
        list.SetRows(kRowsPerPage);
        int64_t read = 0;
        for (;;) {
            for (HIterator* it = list.GetIterator(); it->HasNext();) {
                benchmark::DoNotOptimize(it->GetNext());
                ++read;
            }
            const int32_t last = list.GetPosition();
            if (last <= 0) break;
            list.SetHead(last);
        }
        pagingSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        start = std::chrono::steady_clock::now();
        HCSVReader reader;
        if (!reader.Open(path.c_str(), HFile::ModeRead | HFile::ShareDenyNone)) std::abort();
        HStringList fields;
        int64_t forward = 0;
        while (reader.ReadRecord(&fields)) ++forward;
        floorSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (read != kLines || forward != kLines) {
            state.SkipWithError("an entry was lost");
            break;
        }
        entries += read;
    }
    state.counters["paging_entries_per_second"] = entries / pagingSeconds;
    state.counters["forward_entries_per_second"] = entries / floorSeconds;
    state.counters["ratio"] = pagingSeconds / floorSeconds;
    HLogger::Reset();
    std::system(("rm -rf '" + root + "'").c_str());
}
BENCHMARK(BM_LogRecordPaging)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
