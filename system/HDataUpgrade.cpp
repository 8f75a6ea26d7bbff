/*
 * Moves settings and module data kept in older forms to where the current code reads them.
 * UpgradeSystemData compares the stored version with one threshold per step, so data passes
 * through just the steps newer than itself. The steps share the data system's "Config" object and
 * the module databases; those working on a module database leave quietly when it is not there. The
 * version number is written after the steps, which makes it the mark of a completed run.
 */
#include "system/HDataUpgrade.h"

#include "VESKTools/HObject.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HRecord.h"
#include "server/HLogger.h"
#include "server/HObjectPath.h"
#include "server/HSystem.h"
#include "system/HDataSystemServices.h"
#include "system/HQorinDataSystem.h"
#include "system/HRecordStamps.h"
#include "system/HSystemSettings.h"

namespace {

// The versions below which each step runs.
constexpr int32_t kEventKindsVersion = 6000;
constexpr int32_t kWorkFlowVersion = 8000;
constexpr int32_t kContactMemoVersion = 9000;
// The value item of "VersionUpTimeStamp" that records the upgrade.
constexpr uint32_t kTimeStampItem = 9001;

// The schedule's default event kinds (Shift_JIS): business trip, visit
// out, visit in.
constexpr const char* kDefaultEventKinds[] = {
    "\x8F" "o" "\x92\xA3",
    "\x89\x9D\x96" "K",
    "\x97\x88\x96" "K",
};

// The contact properties of older versions and the labels of their memo
// lines (Shift_JIS; the padding keeps the memo's columns aligned).
struct ContactLine {
    const char* property;
    const char* label;
};
constexpr ContactLine kContactLines[] = {
    {"Yomi", "\x89\xEF\x8E\xD0\x82\xE6\x82\xDD"},
    {"Mail", "E-mail  "},
    {"Tel", "\x89\xEF\x8E\xD0" "Tel "},
    {"Fax", "\x89\xEF\x8E\xD0" "Fax "},
};

void CopyBizSuspend(HQorinDataSystem* system) {
    HObject* biz = system->GetObject("Biz");
    if (biz == nullptr) return;
    HObject* bizConfig = GetOrCreateChild(biz, "Config", 0, "Object");
    const HValue suspend(bizConfig->GetValue("Suspend"));
    GetConfigObject()->SetValue("BizSuspend", suspend);
}

void ConvertWorkFlow(HQorinDataSystem* system) {
    if (system->GetDatabase("WorkFlow") == nullptr) return;
    // The step writes "ConvertVer" into this database, so the kind is set before the root is
    // fetched.
    system->SetDatabaseKind("WorkFlow", HQorinDataSystem::kKindReadWrite);
    HObject* root = system->GetObject("WorkFlow");
    if (root == nullptr || root->GetValue("ConvertVer").GetInt() != 0) return;
    // Marked converted only when the conversion ran: without the workflow
    // module the lists stay as they are for a later run that has it.
    if (ConvertWorkFlowManagerLists()) root->SetInt("ConvertVer", kDataVersion);
}

// The download event of the system log belongs to "General" now.
void MoveDownloadLogSetting() {
    HLogger* logger = HLogger::Instance();
    // The old flag must be read before its section is removed below, or the administrator's choice
    // would be lost.
    logger->SetConfigFlag("General", "FileDownload", logger->IsEventEnabled("Cabinet", "FileDownload"));
    logger->RemoveSettingsSection("Cabinet");
}

// Puts the old contact lines in front of the existing memo text. With just a "Fax" of 12 and a
// "Memo" of abc, the result is the fax label, ": 12", a line break and then abc.
void FoldContactsIntoMemo() {
    HObject* tamvik = GetTamvikObject();
    HString memo;
    for (const ContactLine& line : kContactLines) {
        HString text(tamvik->GetValue(line.property).GetText());
        if (text.IsEmpty()) continue;
        HString formatted;
        formatted.Format("%s: %s\r\n", line.label, text.GetText());
        memo += formatted;
    }
    memo += tamvik->GetValue("Memo").GetText();
    // When there is neither a contact nor a memo, no empty "Memo" is stored.
    if (!memo.IsEmpty()) tamvik->SetStringValue("Memo", memo);
    // Removed only after the memo is stored; a second run then finds no properties and adds no
    // lines twice.
    for (const ContactLine& line : kContactLines) tamvik->RemoveValue(line.property);
}

void RecordUpgradeTime() {
    HObject* child = GetOrCreateChild(GetConfigObject(), "VersionUpTimeStamp", HTYPE_RECORD, "Record");
    auto* record = static_cast<HRecord*>(child->QueryType(HTYPE_RECORD));
    HValue time;
    time.SetTimeStamp(HSystem::GetSystem()->GetRequestTime());
    record->SetItem(kTimeStampItem, time);
}

}  // namespace

void AddDefaultEventKinds() {
    HQorinDataSystem* system = GetDataSystem();
    if (system->GetDatabase("Calendar") == nullptr) return;
    system->SetDatabaseKind("Calendar", HQorinDataSystem::kKindReadWrite);
    HObject* calendar = system->GetObject("Calendar");
    if (calendar == nullptr) return;
    HObject* list = GetOrCreateChild(calendar, "Events", HTYPE_VECTOR, "Items");
    auto* events = static_cast<HVector*>(list->QueryType(HTYPE_VECTOR));

    // The new order is built in a separate list because the stored one is emptied before it is
    // refilled. If X and the second default are stored, the result is first default, third
    // default, X, second default.
    HStringList kinds;
    for (const char* kind : kDefaultEventKinds) {
        if (!events->Contains(HValue(kind))) kinds.AddTailChars(kind);
    }
    for (int32_t i = 0; i < events->GetCount(); ++i) kinds.AddTailChars(events->GetAt(i).GetText());
    events->RemoveAll();
    for (HPosition pos = kinds.GetHeadPosition(); pos != nullptr;) {
        events->Add(HValue(kinds.GetNext(pos)));
    }
}

void UpgradeSystemData() {
    HQorinDataSystem* system = GetDataSystem();
    HObject* config = GetConfigObject();
    // An upgrade from 7000 skips the first block and runs the other two; one from 8000 runs just
    // the last.
    const int32_t version = config->GetValue("Ver").GetInt();
    if (version < kEventKindsVersion) {
        CopyBizSuspend(system);
        AddDefaultEventKinds();
    }
    if (version < kWorkFlowVersion) ConvertWorkFlow(system);
    if (version < kContactMemoVersion) {
        MoveDownloadLogSetting();
        FoldContactsIntoMemo();
    }
    RecordUpgradeTime();
    // Comes last so that a step that throws leaves the old number in place, and the next run
    // starts from it again.
    config->SetInt("Ver", kDataVersion);
}
