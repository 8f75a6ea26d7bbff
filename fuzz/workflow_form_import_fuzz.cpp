// Feeds arbitrary form files to the workflow form import. The first byte
// chooses the header record (none, or the marks of formats 5 and 6); the
// rest is split into records at '\n' and fields at '\t'. Every record may
// only answer one of the import's codes: it must never crash or raise.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "FuzzSystem.h"
#include "ImportRecords.h"
#include "QorinObject/WorkFlow/HWorkFlowFormImport.h"
#include "VESKTools/HPtrList.h"
#include "odb/HCollection.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "server/HObjectPath.h"

namespace {

class FuzzSystem : public fuzz::FuzzSystem {
public:
    HObject* GetObject(const char* name) override {
        if (name == nullptr) return nullptr;
        if (HStrCmpNoCase(name, "WorkFlow") == 0) return workflow;
        if (HStrCmpNoCase(name, "Users") == 0) return users;
        return nullptr;
    }
    HObject* workflow = nullptr;
    HObject* users = nullptr;
};

struct Store {
    std::string path = fuzz::TempPath("workflow_form_import_fuzz") + ".db";
    std::unique_ptr<HSQLiteDatabase> db;
    FuzzSystem system;
    int runs = 0;

    // A new store with two users (IDs found by the route records) and a folder.
    void Open() {
        db.reset();
        std::remove(path.c_str());
        db = std::make_unique<HSQLiteDatabase>();
        db->Create(path.c_str(), HDatabase::kReadWrite);
        system.workflow = db->CreateObject("Object");
        db->GetRoot()->SetObject("WorkFlow", system.workflow);
        system.users = GetOrCreateChild(db->GetRoot(), "Users", 5, "List");
        for (const char* name : {"a", "b"}) {
            HObject* user = NewObjectOfClass("Object", system.users);
            static_cast<HCollection*>(system.users->QueryType(HTYPE_COLLECTION))->Add(user);
            user->SetString("Name", name);
        }
        HObject* folders = GetOrCreateChild(system.workflow, "Folders", 5, "List");
        HObject* folder = NewObjectOfClass("Object", folders);
        static_cast<HCollection*>(folders->QueryType(HTYPE_COLLECTION))->Add(folder);
        folder->SetString("Name", "F");
    }
    ~Store() {
        ResetWorkFlowFormImport();
        db.reset();
        std::remove(path.c_str());
    }
};

Store& Shared() {
    static Store store;
    // A store that grows without end would slow every later run.
    if (store.db == nullptr || ++store.runs % 200 == 0) store.Open();
    return store;
}

bool IsImportCode(int32_t code) {
    switch (code) {
        case 0: case 502: case 10204: case 10401: case 16323: case 16324: case 16325:
            return true;
        default:
            return false;
    }
}

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    seeds.push_back(std::string("\x01") + "F\tF\te\td\t1\t2026/1/1 9:00\t2\t\nS\tc\t1\nA\t2\t1\t2\t0\n"
                    "B\t0\t1\n[Items]\t\t\n1\tN\tNumber\t12.000\tu\t1\n2\tD\tDate\t1\t\n"
                    "3\tC\tCalculation\tu\t\t1\tc\tSum\t2\t1\t9\n4\tS\tSelect\t2\tx\ty\tx\n"
                    "5\tO\tCalculation\t\t\t2\t\tOperation\t1\t2.5\t*\t3\t");
    seeds.push_back(std::string("\x00", 1) + "F\tF\te\t1\t2026/1/1 9:00\t2\t\nA\t1\tB\t2\n"
                    "1\tT\tText\t40\t5\tx\n2\tR\tRadio\t3\ta\tb\n");
    seeds.push_back(std::string("\x02") + "F\nS\n[Items]\n1\tD\tDate\t1\t\n2\tX\tMemo\n");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Shared();
    static const char* const kHeaders[] = {nullptr, "Brenla Qorin WorkFlow",
                                           "Brenla Tamvik WorkFlow 6.5", "Brenla Tamvik WorkFlow 6"};
    const char* header = kHeaders[data[0] % 4];
    auto records = fuzz::SplitRecords(reinterpret_cast<const char*>(data + 1), size - 1);
    BeginWorkFlowFormImport();
    if (header != nullptr) {
        HStringList mark;
        mark.AddTailChars(header);
        fuzz::Check(ImportWorkFlowFormRecord(mark) == 0, "a format mark was refused");
    }
    for (const auto& record : records) {
        if (record->GetCount() == 0) continue;
        const int32_t code = ImportWorkFlowFormRecord(*record);
        fuzz::Check(IsImportCode(code), "a form record answered an unknown code");
        if (code != 0) break;
    }
    return 0;
}
