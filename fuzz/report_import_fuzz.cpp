// Feeds arbitrary import records to the report import, each record a line
// of '\t'-separated fields; the first byte turns the form's "Partner" and
// "Time" off. A record answers one of the import's codes or raises the
// HServerException of the draft validation or of the report's creation; it
// must never crash.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "ImportRecords.h"
#include "QorinObject/Report/HReportImport.h"
#include "QorinObject/Report/HReportStore.h"
#include "VESKTools/HServerException.h"
#include "bench/PersonalBenchSupport.h"
#include "odb/HCollection.h"
#include "server/HObjectPath.h"

namespace {

struct Run {
    std::unique_ptr<personal_bench::Installation> installation;
    int runs = 0;

    void Open() {
        installation.reset();
        installation = std::make_unique<personal_bench::Installation>(
            "report_import_fuzz",
            std::vector<std::pair<std::string, std::string>>{{"report.odbx", "Report"},
                                                             {"address.odbx", "Address"}},
            std::vector<std::string>{"Report", "Tamvik", "Address"},
            [](HSQLiteDatabase&, const std::vector<HObject*>& users) { users[0]->SetString("Name", "a"); });
        HObject* items = GetReportFormItems();
        for (const char* type : {"String", "File", "Number"}) {
            HObject* item = NewObjectOfClass("Object", items);
            static_cast<HCollection*>(items->QueryType(HTYPE_COLLECTION))->Add(item);
            item->SetString("Type", type);
        }
    }
};

Run& Shared() { return fuzz::SharedRun<Run>(100); }

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    seeds.push_back(std::string("\x00", 1) + "S\ta\tg\t2026/1/5 9:00\t/Branch;x/\tp\ta;Ghost\t2026/1/6\t"
                    "9:00\t10:30\tv\t\t1\tx\ta;b\n");
    seeds.push_back(std::string("\x01") + "S\ta\t\t\t\ta\t2026/1/6\tv\t\t\t \tz\n\tb\t\t\t001\t\t\n");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Shared();
    for (const char* field : {"Partner", "Time"}) {
        HObject* fixed = GetOrCreateChild(GetReportForm(), field, 2, "Object");
        if ((data[0] & 1) != 0) {
            fixed->SetInt("Disable", 1);
        } else {
            fixed->RemoveValue("Disable");
        }
    }
    for (const auto& record : fuzz::SplitRecords(reinterpret_cast<const char*>(data + 1), size - 1)) {
        try {
            const int32_t code = ImportReportRecord(*record, 1);
            fuzz::Check(code == 0 || code == 16712 || code == 10204,
                        "a report record answered an unknown code");
        } catch (const HServerException&) {
            // The draft's validation or the report's creation refused it.
        }
    }
    return 0;
}
