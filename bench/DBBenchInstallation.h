// A command-line installation for the database application's benchmarks
// and fuzz targets: the main object file, the "DB" file and one
// user-defined database in a folder, under /tmp/qorin_<name>_<pid>/,
// removed again when the installation goes. The run is committed and the
// data system reopened at each Restart.
#ifndef BENCH_DBBENCHINSTALLATION_H_
#define BENCH_DBBENCHINSTALLATION_H_

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/HDBCalculator.h"
#include "db/HDBDatabase.h"
#include "db/HDBField.h"
#include "db/HDBIndexUpkeep.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HRecord.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"
#include "system/HQorinDataSystem.h"

// The median of a benchmark's repeated timings (the upper one of an even
// count): single runs swing with the machine's disk flushes.
inline double BenchMedian(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

class DBBenchInstallation {
public:
    // `services` runs after each start, for the services a run needs beyond
    // the database application's hooks and the index upkeep.
    explicit DBBenchInstallation(const std::string& name, std::function<void()> services = {})
        : m_services(std::move(services)) {
        m_root = "/tmp/qorin_" + name + "_" + std::to_string(getpid()) + "/";
        std::system(("rm -rf '" + m_root + "' && mkdir -p '" + m_root + "vesk5/data/db'").c_str());
        HServerContext::Instance().Reset();
        ResetGeneralObjects();
        RootDirectory() = m_root.c_str();
        SetStandardBaseDirectories();
        HSQLiteDatabase db;
        db.Create((m_root + "vesk5/data/tamvik.odbx").c_str(), 2);
        db.SetRootChild(db.CreateObject("Users"), "Users");
        db.SetRootChild(db.CreateObject("Groups"), "Groups");
        db.SetRootChild(db.CreateObject("Object"), "Tamvik");
        db.SetRootChild(db.CreateObject("Object"), "Config");
        db.Commit(0);
        db.Close();
        Start();
        system->CreateDatabaseFile("DB", 0, nullptr, "DB");
        Restart();
        HObject* root = system->GetObject("DB");
        HObject* folders = GetOrCreateChild(root, "Folders", HTYPE_COLLECTION, "List");
        HObject* folder = NewObjectOfClass("Object", root);
        AsCollection(folders)->Add(folder);
        HDBDatabase* entry = AddDatabaseToFolder(folder);
        entry->CreateInner();
        did = entry->GetOID();
    }
    DBBenchInstallation(const DBBenchInstallation&) = delete;
    DBBenchInstallation& operator=(const DBBenchInstallation&) = delete;
    ~DBBenchInstallation() {
        system->Close();
        system.reset();
        ResetGeneralObjects();
        ResetBaseDirectories();
        HServerContext::Instance().Reset();
        std::system(("rm -rf '" + m_root + "'").c_str());
    }

    // A new field of the database (not committed); its ID.
    uint32_t AddField(const char* type) {
        HObject* inner = HDBDatabase::GetInner(did, 0);
        HObject* fields = GetOrCreateChild(inner, "Fields", HTYPE_COLLECTION, "DBFields");
        HObject* field = NewObjectOfClass("DBField", inner);
        AsCollection(fields)->Add(field);
        field->SetString("Type", type);
        return field->GetOID();
    }

    // Makes Calc field c the sum a + b (not committed).
    void MakeSum(uint32_t c, uint32_t a, uint32_t b) {
        HDBCalculator* calc =
            HDBCalculator::GetOrCreate(HDBField::FindByID(HDBDatabase::GetInner(did, 0), c));
        calc->SetString("CalcType", "Operation");
        calc->SetDWord("Operand1", a);
        calc->SetDWord("Operand2", b);
        calc->SetString("Operator", "Plus");
    }

    // Records 1..n ("RNumber" i), their items set by fill(items, i),
    // committed after every 10000 records.
    void AddRecords(int n, const std::function<void(HRecord*, int)>& fill) {
        for (int first = 1; first <= n; first += 10000) {
            HObject* inner = HDBDatabase::GetInner(did, 0);
            HMap* records = AsMap(GetOrCreateChild(inner, "Records", HTYPE_MAP, "DBRecords"));
            for (int i = first; i < first + 10000 && i <= n; ++i) {
                HObject* record = NewObjectOfClass("DBRecord", inner);
                records->Add(HValue(i), record);
                record->SetInt("RNumber", i);
                fill(AsRecord(record), i);
            }
            Restart();
        }
    }

    void Start() {
        system = std::make_unique<HQorinDataSystem>();
        system->SetDatabaseKind("Tamvik", 2);
        system->SetDatabaseKind("DB", HQorinDataSystem::kKindReadWrite);
        system->SetDBApplicationKind(HQorinDataSystem::kKindReadWrite);
        RegisterDBApplicationHooks();
        RegisterIndexUpkeepServices();
        if (m_services) m_services();
    }
    void Restart() {
        system->Commit();
        system->Close();
        system.reset();
        ResetGeneralObjects();
        Start();
    }
    const std::string& Root() const { return m_root; }

    std::unique_ptr<HQorinDataSystem> system;
    uint32_t did = 0;

private:
    std::function<void()> m_services;
    std::string m_root;
};

#endif  // BENCH_DBBENCHINSTALLATION_H_
