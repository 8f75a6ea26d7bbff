// Feeds arbitrary import records to the project import. The first byte
// chooses the arguments ("New", "Off"); the rest is split into records at
// '\n' and fields at '\t'. A record answers one of the import's codes or
// raises the HServerException of a project operation; it must never crash.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "ImportRecords.h"
#include "QorinObject/Project/HProjectImport.h"
#include "QorinObject/Project/HProjectOperations.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HServerException.h"
#include "bench/PersonalBenchSupport.h"
#include "odb/HCollection.h"

namespace {

struct Run {
    std::unique_ptr<personal_bench::Installation> installation;
    uint32_t pid = 0;
    int runs = 0;

    void Open() {
        installation.reset();
        installation = std::make_unique<personal_bench::Installation>(
            "project_import_fuzz", std::vector<std::pair<std::string, std::string>>{{"project.odbx", "Project"}},
            std::vector<std::string>{"Project", "Tamvik"},
            [](HSQLiteDatabase& main, const std::vector<HObject*>& users) {
                users[0]->SetString("Name", "a");
                HObject* list = main.GetRoot()->GetObject("Users");
                HObject* user = main.CreateObject("User");
                static_cast<HCollection*>(list->QueryType(HTYPE_COLLECTION))->Add(user);
                user->SetString("Name", "b");
            });
        HProperties values;
        values.Add("Name")->value.SetCString("P");
        values.Add("UID")->value.SetInt(static_cast<int32_t>(installation->userID));
        values.Add("Members")->value.SetInt(static_cast<int32_t>(installation->userID));
        pid = CreateProject(values, HDate(2010, 1, 1), HDate(2010, 12, 31), nullptr);
    }
};

// A tree that grows without end would slow every later run.
Run& Shared() { return fuzz::SharedRun<Run>(100); }

bool IsImportCode(int32_t code) {
    switch (code) {
        case 0: case -1: case 10204: case 10401: case 16209: case 16211: case 16212: case 16213:
            return true;
        default:
            return false;
    }
}

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    seeds.push_back(std::string("\x01") + "Theme\tT\tP\t2010/1/1\t2010/2/1\ta\t\tm\n"
                    "Item\tC\tText\t10\nTask\tK\tP \\T\t2010/1/2\t2010/1/9\t2010/1/3\t\tm\tv\t1\ta\t\n"
                    "Milestone\t2010/5/1\tM\nLink\tL\thttp://x/\t1\n"
                    "Project\tP\t2010/1/1\t2010/12/31\t\t2010/6/1\tmemo\ta\t\t2\tb\t\ta\t");
    seeds.push_back(std::string("\x02") + "task\tK\tP\\ T\t2010/1/2\nTheme\tX\tp\nBogus\n\t\n");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Run& run = Shared();
    HCGIArgs args;
    args.Add("PID")->value.SetInt(static_cast<int32_t>(run.pid));
    args.Add("New")->value.SetCString((data[0] & 1) != 0 ? "1" : "");
    args.Add("Off")->value.SetCString((data[0] & 2) != 0 ? "1" : "");
    for (const auto& record : fuzz::SplitRecords(reinterpret_cast<const char*>(data + 1), size - 1)) {
        try {
            fuzz::Check(IsImportCode(ImportProjectRecord(*record, &args)),
                        "a project record answered an unknown code");
        } catch (const HServerException&) {
            // A project operation refused the values: its code passes through.
        }
    }
    return 0;
}
