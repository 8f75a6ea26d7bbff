/*
 * Keeps the smaller parts of a project: its links, milestones, logo and memos. All of them but a
 * member's memo, which has a rule of its own, pass through EditableProject, which checks the right
 * and then hands out the record. Links sit in a collection and are found by ID; milestones sit in
 * a map keyed by date, so finding one takes both its day and its ID. Children that are missing are
 * made on first use.
 */
#include "QorinObject/Project/HProjectExtras.h"

#include "QorinObject/Project/HProjectAccess.h"
#include "QorinObject/Project/HProjectLookup.h"
#include "QorinObject/Project/internal/HProjectSupport.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HSjis.h"
#include "server/HDataPath.h"
#include "server/HGeneralSystem.h"
#include "server/HMultipart.h"
#include "server/HObjectPath.h"
#include "system/HRecordStamps.h"

using namespace project_detail;

namespace {

HObject* EditableProject(uint32_t pid) {
    RequireEditProject(pid);
    return GetProject(pid, false);
}

HObject* Links(HObject* project) {
    return GetOrCreateChild(project, "Links", kCollectionKind, "List");
}

HObject* Milestones(HObject* project) {
    return GetOrCreateChild(project, "Milestone", kMapKind, "DateMap");
}

// Both callers run this before the right is checked, so a bad date or name is reported first and
// nothing has changed by then. It also lets them store the name without a null test, which the
// unchecked memo still needs.
void CheckMilestone(const HDate& day, const char* name) {
    if (!IsGivenDate(day)) HTHROW(HServerException, 10401);
    if (name == nullptr || HMbsIsBlank(name)) HTHROW(HServerException, 10204);
}

}  // namespace

uint32_t AddProjectLink(uint32_t pid, const char* name, const char* url, bool blank) {
    HObject* project = EditableProject(pid);
    HObject* links = Links(project);
    HObject* link = NewObjectOfClass("Object", links);
    if (AsCollection(links)->Add(link) == 0) HTHROW(HServerException, 502);
    SetProjectLinkFields(link, name, url, blank);
    SetCreator(link, nullptr);
    SetModifier(link, nullptr);
    StampProject(project);
    return link->GetOID();
}

void ModifyProjectLink(uint32_t pid, uint32_t linkID, const char* name, const char* url,
                       bool blank) {
    HObject* project = EditableProject(pid);
    HObject* link = AsCollection(Links(project))->Lookup(linkID);
    if (link == nullptr) HTHROW(HServerException, 501);
    SetProjectLinkFields(link, name, url, blank);
    SetModifier(link, nullptr);
    StampProject(project);
}

void DeleteProjectLink(uint32_t pid, uint32_t linkID) {
    HObject* project = EditableProject(pid);
    // The result is not looked at: an ID that names no link raises nothing here, and the project
    // is still stamped.
    AsCollection(Links(project))->RemoveByOID(linkID);
    StampProject(project);
}

uint32_t AddProjectMilestone(uint32_t pid, const HDate& day, const char* name, const char* memo) {
    CheckMilestone(day, name);
    HObject* project = EditableProject(pid);
    HObject* map = Milestones(project);
    HObject* milestone = NewObjectOfClass("Object", map);
    // The day is held twice, as the map's key and as the milestone's "Date"; the two must agree,
    // since later calls find the milestone by the key.
    if (AsMap(map)->Add(HValue(day), milestone) == 0) HTHROW(HServerException, 502);
    milestone->SetDate("Date", day);
    milestone->SetString("Name", name);
    milestone->SetString("Memo", memo == nullptr ? "" : memo);
    SetCreator(milestone, nullptr);
    SetModifier(milestone, nullptr);
    StampProject(project);
    return milestone->GetOID();
}

void ModifyProjectMilestone(uint32_t pid, uint32_t milestoneID, const HDate& oldDay,
                            const HDate& newDay, const char* name, const char* memo) {
    CheckMilestone(newDay, name);
    HObject* project = EditableProject(pid);
    HMap* map = AsMap(Milestones(project));
    // The old day must be the key the milestone is filed under now; the right ID with another day
    // ends in 501.
    HObject* milestone = map->LookupItem(HValue(oldDay), milestoneID);
    if (milestone == nullptr) HTHROW(HServerException, 501);
    if (oldDay.Compare(newDay) != 0) {
        // The key is changed before "Date", so a refusal raises 502 with both still on the old
        // day. When the day stays the same, only the name and memo are written.
        if (map->ChangeKey(HValue(oldDay), milestoneID, HValue(newDay)) == 0) {
            HTHROW(HServerException, 502);
        }
        milestone->SetDate("Date", newDay);
    }
    milestone->SetString("Name", name);
    milestone->SetString("Memo", memo == nullptr ? "" : memo);
    SetModifier(milestone, nullptr);
    StampProject(project);
}

void DeleteProjectMilestone(uint32_t pid, uint32_t milestoneID, const HDate& day) {
    HObject* project = EditableProject(pid);
    AsMap(Milestones(project))->RemoveEntry(HValue(day), milestoneID);
    StampProject(project);
}

void SetProjectLogo(uint32_t pid, HFileItem* upload) {
    HObject* project = EditableProject(pid);
    // The new name is checked first, so a refused upload leaves the logo.
    if (upload != nullptr) CheckImageFileName(upload->value.GetText());
    HObject* old = project->GetObject("Logo");
    if (old != nullptr) {
        // The ID is read while the old logo still exists. Removing that object then makes
        // GetOrCreateChild below build a new one, instead of handing back the one whose file is
        // queued for deletion.
        QueueProjectFileDeletion(old->GetOID());
        project->RemoveObject("Logo");
    }
    if (upload == nullptr) return;
    HObject* logo = GetOrCreateChild(project, "Logo", kTargetKind, "Object");
    logo->SetString("FileName", upload->value.GetText());
    logo->SetTimeStamp("TimeStamp", RequestTime());
    StampProject(project);
    HDataPath path;
    // The data file is named by the logo object's ID; the upload's own name is kept only in
    // "FileName".
    if (!path.SetWithIDs("Project", static_cast<int32_t>(logo->GetOID()), 0)) {
        HTHROW(HServerException, 201);
    }
    GetGeneralSystem()->GetFileActions().Create(upload, path.GetText());
}

void SetProjectMemo(uint32_t pid, const char* memo) {
    HObject* project = EditableProject(pid);
    project->SetString("Memo", memo == nullptr ? "" : memo);
    StampProject(project);
}

void SetProjectMemberMemo(uint32_t pid, uint32_t userID, const char* memo) {
    // A member's own memo is that member's; an editor of the project may
    // also keep it.
    if (IsWebRequest()) {
        // Must come first: without a login LoginUserID() is 0, and a userID of 0 would then pass
        // as the caller's own.
        RequireProjectLogin();
        if (userID != LoginUserID() && !CanEditProject(pid)) HTHROW(HServerException, 10103);
    }
    HObject* project = GetProject(pid, false);
    // GetProjectUser makes the member's entry when it is missing, so a first memo needs no earlier
    // step. A null memo is stored as empty text.
    GetProjectUser(project, userID)->SetString("Memo", memo == nullptr ? "" : memo);
    StampProject(project);
}
