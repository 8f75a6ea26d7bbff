#include "db/HDBConverter.h"

#include <cstdlib>
#include <vector>

#include "VESKTools/HDate.h"
#include "VESKTools/HException.h"
#include "db/HDBDatabase.h"
#include "db/HDBIndexUpkeep.h"
#include "db/HDBTemplate.h"
#include "odb/HCollection.h"
#include "odb/HDatabase.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HPersist.h"
#include "server/HServerException.h"
#include "system/HDataSystemServices.h"
#include "system/HQorinDataSystem.h"
#include "system/HQorinException.h"
#include "system/HRecordStamps.h"

namespace {

constexpr const char kCurrentVersion[] = "9.0";
// Data newer than a step, or between two steps.
constexpr int32_t kNewerDataCode = 13766;

std::function<int32_t()>& Clock() {
    static std::function<int32_t()> clock;
    return clock;
}

int32_t Now() { return Clock() ? Clock()() : HGetCurrentTime(); }

// The members' IDs, taken before the walk: committing and closing files
// while walking must not depend on a live iterator.
std::vector<uint32_t> MemberIDs(HObject* list) {
    std::vector<uint32_t> ids;
    HCollection* members = AsCollection(list);
    if (members == nullptr) return ids;
    for (HIterator* it = members->GetIterator(); it->HasNext();) {
        if (HObject* member = it->GetNext()) ids.push_back(member->GetOID());
    }
    return ids;
}

// The template's inner root, or null when the file cannot be had (a missing
// or unreadable template file is left alone, never a reason to stop).
HObject* OpenTemplateInner(HDBTemplate* dbTemplate) {
    if (dbTemplate == nullptr) return nullptr;
    try {
        return dbTemplate->GetInner(-1);
    } catch (const HServerException&) {
        return nullptr;
    }
}

void RepairTemplateIndex(HObject* inner, bool once) {
    if (once && inner->GetValue("RepairedCreateTimeIndex").GetInt() != 0) return;
    inner->SetInt("RepairedCreateTimeIndex", 0);
    // A template has no records: its index is emptied, never refilled.
    HObject* index = inner->GetObject("CreateTimeIndex");
    if (HMap* map = AsMap(index)) map->RemoveAll();
    inner->SetInt("RepairedCreateTimeIndex", 1);
}

}  // namespace

HDBConverter::HDBConverter() : m_targetVersion(std::strtod(kCurrentVersion, nullptr)) {}

HDBConverter::~HDBConverter() { m_work.SetEmpty(); }

void HDBConverter::Prepare(HObject*) {}

void HDBConverter::ConvertOne(HObject* entry, HObject* inner) {
    ConvertEntry(entry);
    ConvertDatabase(inner);
}

uint32_t HDBConverter::Convert(uint32_t resumeID, int32_t startTime, int32_t budget) {
    HObject* root = HDBApplication::GetRoot();
    if (resumeID == 0) Prepare(root);
    // The skipping rule carries over from the databases to the templates: a
    // resume ID that is no database skips them all.
    bool skipping = resumeID != 0;
    const std::vector<uint32_t> databases =
        MemberIDs(GetOrCreateChild(root, "Databases", HTYPE_COLLECTION, "List"));
    for (uint32_t did : databases) {
        if (skipping && did != resumeID) continue;
        skipping = false;
        if (Now() - startTime > budget) return did;
        RepairDBCreateTimeIndex(did, true);
        HObject* inner = HDBDatabase::GetInner(did, 0);
        ConvertOne(HDBApplication::GetDatabaseOrThrow(did), inner);
        // Committed before the next one is touched: a later failure leaves
        // this database whole.
        CloseDatabaseByID(did);
    }
    root = HDBApplication::GetRoot();
    for (uint32_t tid : MemberIDs(root->GetObject("Templates"))) {
        if (skipping && tid != resumeID) continue;
        skipping = false;
        if (Now() - startTime > budget) return tid;
        HDBTemplate* dbTemplate =
            FindDBTemplateIn(HDBApplication::GetRoot()->GetObject("Templates"), tid);
        HObject* inner = OpenTemplateInner(dbTemplate);
        if (inner != nullptr) {
            RepairTemplateIndex(inner, true);
            ConvertOne(dbTemplate, inner);
        }
        if (dbTemplate != nullptr) ReleaseTemplateFile(dbTemplate);
    }
    root = HDBApplication::GetRoot();
    root->SetInt("RepairedAllCreateTimeIndex", 1);
    ConvertSystem(root);
    return 0;
}

bool HDBConverter::NeedsStep(HObject* holder, double level) {
    const double version = holder->GetValue("Version").GetReal();
    if (version == level) return false;
    if (version > level) HTHROW(HQorinException, kNewerDataCode);
    return true;
}

void HDBConverter::StampVersion(HObject* holder) { holder->SetString("Version", kCurrentVersion); }

void RepairDBCreateTimeIndex(uint32_t did, bool once) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    if (once && inner->GetValue("RepairedCreateTimeIndex").GetInt() != 0) return;
    inner->SetInt("RepairedCreateTimeIndex", 0);
    if (inner->GetObject("CreateTimeIndex") != nullptr) RebuildCreateTimeIndex(did);
    // The rebuild commits with reload: the inner root is fetched again.
    HDBDatabase::GetInner(did, 0)->SetInt("RepairedCreateTimeIndex", 1);
}

void RepairTemplateCreateTimeIndex(HObject* dbTemplate, bool once) {
    if (dbTemplate == nullptr) return;
    HObject* inner = OpenTemplateInner(dynamic_cast<HDBTemplate*>(dbTemplate));
    if (inner != nullptr) RepairTemplateIndex(inner, once);
}

void SetDBConverterClock(std::function<int32_t()> clock) { Clock() = std::move(clock); }

int32_t GetDBConverterTime() { return Now(); }
