/*
 * Each setter fetches the personal project entry, or a record below it, and writes into it at
 * once. Folder state is a default with exceptions: the two whole-tree calls set or remove the
 * default and clear the per-node items, and the single-folder calls then store 1 or 0 for one
 * node. FilterProjectTree works on the project record instead, after the read check.
 */
#include "QorinObject/Project/HProjectView.h"

#include "QorinObject/Project/HProjectAccess.h"
#include "QorinObject/Project/HProjectLookup.h"
#include "QorinObject/Project/HProjectSchedule.h"
#include "QorinObject/Project/internal/HProjectSupport.h"
#include "server/HObjectPath.h"

using namespace project_detail;

namespace {

HRecord* PersonalRecord(uint32_t pid, const char* name) {
    return AsRecord(GetOrCreateChild(GetPersonalProjectEntry(pid), name, kRecordKind, "Record"));
}

void SetUnlessUnchanged(HObject* entry, const char* name, int32_t value) {
    // 0 is a real setting and is stored; -1 cannot be stored through here.
    if (value != -1) entry->SetInt(name, value);
}

void SetFolder(uint32_t pid, uint32_t nodeID, int32_t open) {
    PersonalRecord(pid, "Folder")->SetItem(nodeID, HValue(open));
}

}  // namespace

void SetProjectView(uint32_t pid, int32_t view, const HDate& day, int32_t tab, int32_t ad,
                    int32_t at, int32_t am, int32_t cv) {
    HObject* entry = GetPersonalProjectEntry(pid);
    SetUnlessUnchanged(entry, "View", view);
    if (IsGivenDate(day)) entry->SetDate("vDate", day);
    SetUnlessUnchanged(entry, "Tab", tab);
    SetUnlessUnchanged(entry, "AD", ad);
    SetUnlessUnchanged(entry, "AT", at);
    SetUnlessUnchanged(entry, "AM", am);
    SetUnlessUnchanged(entry, "CV", cv);
}

void OpenAllProjectFolders(uint32_t pid) {
    GetPersonalProjectEntry(pid)->RemoveValue("Close");
    // Nodes closed one by one hold a 0 here, which would outlast the new default if the items
    // stayed.
    PersonalRecord(pid, "Folder")->RemoveAllItems();
}

void CloseAllProjectFolders(uint32_t pid) {
    GetPersonalProjectEntry(pid)->SetInt("Close", 1);
    PersonalRecord(pid, "Folder")->RemoveAllItems();
}

void OpenProjectFolder(uint32_t pid, uint32_t nodeID) { SetFolder(pid, nodeID, 1); }

void CloseProjectFolder(uint32_t pid, uint32_t nodeID) { SetFolder(pid, nodeID, 0); }

void MarkProjectItemRead(uint32_t pid, uint32_t objectID) {
    HValue now;
    now.SetTimeStamp(RequestTime());
    PersonalRecord(pid, "Read")->SetItem(objectID, now);
}

bool FilterProjectTree(uint32_t pid, uint32_t userID, int32_t kind) {
    RequireReadProject(pid);
    return FilterProjectNode(GetProject(pid, false), userID, kind);
}
