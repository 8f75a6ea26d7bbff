/*
 * Carries out the changes to a project's tree: adding, editing, moving and deleting themes and
 * tasks, starting and finishing tasks, and keeping the project's item definitions. Every theme or
 * task sits in a flat set on the project, which finds it by ID, and is also tied to its parent
 * through a relation, which gives the tree its shape. An operation checks the caller's right,
 * loads the project, changes the node and stamps the project last. Input arrives as a property bag
 * in which "Pos" names the parent. Task operations also keep the members' own task lists and
 * notices in step, so new dates are stored before those lists are touched.
 */
#include "QorinObject/Project/HProjectTree.h"

#include <vector>

#include "QorinObject/Project/HProjectAccess.h"
#include "QorinObject/Project/HProjectLookup.h"
#include "QorinObject/Project/HProjectNotify.h"
#include "QorinObject/Project/HProjectSchedule.h"
#include "QorinObject/Project/HProjectView.h"
#include "QorinObject/Project/internal/HProjectSupport.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HServerException.h"
#include "server/HObjectPath.h"
#include "system/HQorinException.h"
#include "system/HRecordStamps.h"

using namespace project_detail;

namespace {

// Gives a missing property the shared empty value, so callers can test IsEmpty or convert without
// a null check. The result refers into the bag and is good only while the bag keeps that property.
const HValue& ValueOf(HProperties& values, const char* name) {
    HProperty* property = values.Find(name, nullptr);
    return property == nullptr ? HValue::Empty : property->value;
}

void RequireName(HProperties& values) {
    if (ValueOf(values, "Name").IsEmpty()) HTHROW(HServerException, 10204);
}

HCollection* SetOf(HObject* project, const char* name, const char* className) {
    return AsCollection(GetOrCreateChild(project, name, kCollectionKind, className));
}
// The set is flat: a theme at any depth is added to it, so one Lookup by ID finds it without
// walking the tree. The same holds for tasks below.
HCollection* Themes(HObject* project) { return SetOf(project, "ThemeSet", "ProjectThemeSet"); }
HCollection* Tasks(HObject* project) { return SetOf(project, "TaskSet", "ProjectTaskSet"); }

// The new node joins the project's set here but has no parent yet; a theme or task needs Attach
// afterwards to get its place in the tree. An Add that returns 0 ends the operation with 502.
HObject* NewMember(HObject* project, const char* setName, const char* setClass,
                   const char* className) {
    HObject* owner = GetOrCreateChild(project, setName, kCollectionKind, setClass);
    HObject* node = NewObjectOfClass(className, owner);
    if (AsCollection(owner)->Add(node) == 0) HTHROW(HServerException, 502);
    return node;
}

// For operations that need the node to exist: an unknown ID ends in 501. The delete operations use
// Lookup directly instead, because there a node already gone is no error.
HObject* Existing(HCollection* set, uint32_t id) {
    HObject* node = set->Lookup(id);
    if (node == nullptr) HTHROW(HServerException, 501);
    return node;
}

// The parent named by "Pos": the project record itself or one of its themes.
HObject* FindParent(HObject* project, HProperties& values) {
    const uint32_t pos = ValueOf(values, "Pos").GetDWord();
    if (pos == project->GetOID()) return project;
    // A "Pos" of 0 is not looked up and ends in the same 501 as an ID that no theme of this
    // project has. Tasks are not searched, so a task can't become a parent.
    HObject* theme = pos == 0 ? nullptr : Themes(project)->Lookup(pos);
    if (theme == nullptr) HTHROW(HServerException, 501);
    return theme;
}

// "Parent" is the child's end of the relation, which MoveTo and IsWithinSubtree read to go
// upwards. The relation name tells what kind of child it is: "Themes" or "Tasks".
void Attach(HObject* parent, const char* relation, HObject* child) {
    HCollection* children =
        AsCollection(GetOrCreateRelation(parent, relation, kOneToMany, "Parent", "Relation"));
    if (children->Add(child) == 0) HTHROW(HServerException, 502);
}

// A name absent from the bag is written as an empty value, so an edit sent without "Memo" clears
// the stored memo rather than keeping it.
void CopyText(HObject* target, HProperties& values, const char* name) {
    target->SetValue(name, HValue(ValueOf(values, name)));
}

// A node's dates must pass CheckDates and lie within those of its parent, which may be the project
// itself; otherwise the operation ends with 16203. The caller must pass the parent the node has
// after any move.
void SetDatesWithin(HObject* node, HObject* parent, const HDate& first, const HDate& last) {
    CheckDates(first, last);
    node->SetDate("SetDate", first);
    node->SetDate("EndDate", last);
    if (!IsWithinDates(parent, first, last)) HTHROW(HQorinException, 16203);
}

// A theme must have a leader who is an existing system user: an empty "LID" gives 10204 and an
// unknown one 501. "Leader" holds a copy of the user's name taken at this moment, beside the ID.
void SetLeader(HObject* theme, HProperties& values) {
    const HValue& leaderID = ValueOf(values, "LID");
    if (leaderID.IsEmpty()) HTHROW(HServerException, 10204);
    HObject* leader = FindSystemUser(leaderID.GetDWord());
    if (leader == nullptr) HTHROW(HServerException, 501);
    theme->SetValue("LID", HValue(leaderID));
    theme->SetValue("Leader", HValue(leader->GetValue("Name")));
}

void StampNew(HObject* node) {
    SetCreator(node, nullptr);
    SetModifier(node, nullptr);
}

// Whether `node` is `theme` or lies below it (walking up "Parent").
bool IsWithinSubtree(HObject* node, HObject* theme) {
    TreeWalkGuard guard;
    // The walk starts at the node itself, so a theme counts as within its own subtree. With A over
    // B over C, asking whether C is within A visits C, B, then A and answers true.
    for (HObject* at = node; AsTarget(at) != nullptr; at = RelationOf(at, "Parent")) {
        guard.Enter(at);
        if (at == theme) return true;
    }
    return false;
}

// Moves the node under the parent named by "Pos" when that differs from its
// parent; the new parent is checked before the node is taken out.
HObject* MoveTo(HObject* project, HObject* node, HProperties& values, const char* relation,
                bool refuseOwnSubtree) {
    HObject* parent = RelationOf(node, "Parent");
    // A node without a parent is left where it is, and its dates are then judged against the
    // project.
    if (parent == nullptr) return project;
    if (ValueOf(values, "Pos").GetDWord() == parent->GetOID()) return parent;
    HObject* target = FindParent(project, values);
    // Putting a theme below itself would cut a loop off from the project. Tasks pass false here,
    // since FindParent returns only the project or a theme, never something below a task.
    if (refuseOwnSubtree && IsWithinSubtree(target, node)) HTHROW(HServerException, 501);
    // The old link goes first, so the node does not hang under two parents when Attach adds it to
    // the new one.
    AsTarget(node)->RemoveRelation("Parent");
    Attach(target, relation, node);
    return target;
}

HDWordArray* MemberIDs(HProperties& values, HDWordArray& ids) {
    GetPropertyIDs("Members", values, ids);
    return &ids;
}

bool Lists(const HDWordArray& ids, uint32_t id) {
    for (int32_t i = 0; i < ids.GetCount(); ++i) {
        if (ids.GetAt(i) == id) return true;
    }
    return false;
}

// The entry's "Tasks" and the task's "Members" are the two ends of one many-to-many relation. The
// code adds on this end and removes leaving members on the other.
HCollection* EntryTasks(HObject* entry) {
    return AsCollection(
        GetOrCreateRelation(entry, "Tasks", kManyToMany, "Members", "ProjectTaskRelation"));
}

// The member entry of an admitted user: not 0 and a member of the project.
HObject* AdmittedEntry(HObject* project, uint32_t pid, uint32_t userID) {
    // Callers skip a null result, so IDs of users who are not project members are passed over
    // without an error.
    if (userID == 0 || !IsProjectMember(pid, userID)) return nullptr;
    return GetProjectUser(project, userID);
}

bool HasNotice(HObject* entry, uint32_t taskID) {
    return VectorHasID(AsVector(entry->GetObject("TaskNotified")), taskID);
}

// A member of the task carries it out: its "Members" hold the user's entry.
bool IsTaskMember(HObject* task, uint32_t userID) {
    bool found = false;
    WalkCollection(AsCollection(RelationOf(task, "Members")), [&](HObject* entry) {
        // found is overwritten for each entry, so the walk has to stop at the first match; a later
        // entry would set it back to false.
        found = entry->GetValue("UID").GetDWord() == userID;
        return !found;
    });
    return found;
}

// Outside a web request nothing is checked. Within one, the user must be logged in and either edit
// the project or be a member of the task, so members can report on their own work; others get
// 10103.
void RequireTaskRight(uint32_t pid, HObject* task) {
    if (!IsWebRequest()) return;
    RequireProjectLogin();
    if (!CanEditProject(pid) && !IsTaskMember(task, LoginUserID())) {
        HTHROW(HServerException, 10103);
    }
}

// A start or finish day handed to the start and finish operations.
void CheckPastDay(const HDate& day) {
    // Today is accepted and tomorrow is refused with 10401.
    if (!IsGivenDate(day) || day.Compare(Today()) > 0) HTHROW(HServerException, 10401);
}

// The ID in "TaskNotified" and its item in "TNTS" belong together and are removed together. The
// project-level notice is rechecked last, when the task's notice is already gone.
void DropTaskNotice(HObject* entry, uint32_t pid, HObject* task) {
    if (!HasNotice(entry, task->GetOID())) return;
    RemoveID(AsVector(entry->GetObject("TaskNotified")), task->GetOID());
    HRecord* stamps = AsRecord(entry->GetObject("TNTS"));
    if (stamps != nullptr) stamps->RemoveItem(task->GetOID());
    RecheckNotifyProject(pid, entry->GetValue("UID").GetDWord());
}

}  // namespace

uint32_t AddProjectTheme(uint32_t pid, HProperties& values, const HDate& first,
                         const HDate& last) {
    RequireEditProject(pid);
    RequireName(values);
    HObject* project = GetProject(pid, false);
    HObject* parent = FindParent(project, values);
    HObject* theme = NewMember(project, "ThemeSet", "ProjectThemeSet", "ProjectTheme");
    Attach(parent, "Themes", theme);
    CopyText(theme, values, "Name");
    CopyText(theme, values, "Memo");
    SetDatesWithin(theme, parent, first, last);
    SetLeader(theme, values);
    StampNew(theme);
    StampProject(project);
    // Only a parent theme is opened; AddProjectTask, in contrast, makes this call for the project
    // itself as well.
    if (parent != project) OpenProjectFolder(pid, parent->GetOID());
    const HValue& child = ValueOf(values, "Child");
    const HValue& source = ValueOf(values, "AID");
    // Both values must be present for a copy. "AID" names the theme whose subtree is copied under
    // the new one; if this project has no such theme, the new theme simply stays without children.
    if (!child.IsEmpty() && !source.IsEmpty()) {
        HObject* copied = Themes(project)->Lookup(source.GetDWord());
        if (copied != nullptr) {
            CopyProjectSubtree(project, copied, theme, theme->GetOID());
            // Gets only the theme, so it must run after the theme's own dates are stored and the
            // copied children are in place.
            ClampChildDates(theme);
        }
    }
    return theme->GetOID();
}

void ModifyProjectTheme(uint32_t pid, uint32_t themeID, HProperties& values, const HDate& first,
                        const HDate& last) {
    RequireEditProject(pid);
    RequireName(values);
    HObject* project = GetProject(pid, false);
    HObject* theme = Existing(Themes(project), themeID);
    // The move comes before the dates, because they are judged against the new parent.
    HObject* parent = MoveTo(project, theme, values, "Themes", true);
    CopyText(theme, values, "Name");
    CopyText(theme, values, "Memo");
    SetDatesWithin(theme, parent, first, last);
    ClampChildDates(theme);
    SetLeader(theme, values);
    SetModifier(theme, nullptr);
    StampProject(project);
}

void DeleteProjectTheme(uint32_t pid, uint32_t themeID) {
    RequireEditProject(pid);
    HObject* project = GetProject(pid, false);
    HCollection* themes = Themes(project);
    HObject* theme = themes->Lookup(themeID);
    if (theme == nullptr) return;
    // The subtree is taken down while the theme is still in the project's set; the theme itself
    // leaves the set afterwards.
    RemoveProjectSubtree(project, theme);
    themes->RemoveByOID(themeID);
    StampProject(project);
}

uint32_t AddProjectTask(uint32_t pid, HProperties& values, const HDate& first, const HDate& last,
                        bool notify) {
    RequireEditProject(pid);
    RequireName(values);
    HObject* project = GetProject(pid, false);
    HObject* parent = FindParent(project, values);
    HObject* task = NewMember(project, "TaskSet", "ProjectTaskSet", "ProjectTask");
    Attach(parent, "Tasks", task);
    CopyText(task, values, "Name");
    CopyText(task, values, "Memo");
    SetDatesWithin(task, parent, first, last);
    // Creates the member end of the relation up front, so a task added without members has it too.
    GetOrCreateRelation(task, "Members", kManyToMany, "Tasks", "Relation");
    HDWordArray ids;
    MemberIDs(values, ids);
    const uint32_t login = LoginUserID();
    for (int32_t i = 0; i < ids.GetCount(); ++i) {
        HObject* entry = AdmittedEntry(project, pid, ids.GetAt(i));
        if (entry == nullptr) continue;
        HCollection* tasks = EntryTasks(entry);
        // The check keeps a user listed twice from getting the task twice. The dates are already
        // stored at this point, as the entry's list is ordered by them.
        if (tasks->ContainsOID(task->GetOID()) == 0) tasks->Add(task);
        if (notify && ids.GetAt(i) != login) NotifyTaskToUser(project, task, ids.GetAt(i));
    }
    SetTaskItemValues(project, task, values);
    StampNew(task);
    StampProject(project);
    OpenProjectFolder(pid, parent->GetOID());
    return task->GetOID();
}

void ModifyProjectTask(uint32_t pid, uint32_t taskID, HProperties& values, const HDate& first,
                       const HDate& last, const HDate& start, const HDate& finish) {
    RequireEditProject(pid);
    RequireName(values);
    HObject* project = GetProject(pid, false);
    HObject* task = Existing(Tasks(project), taskID);
    HObject* parent = MoveTo(project, task, values, "Tasks", false);
    CopyText(task, values, "Name");
    CopyText(task, values, "Memo");
    CheckDates(first, last);
    // Must be worked out before SetDatesWithin overwrites the stored dates; the result decides
    // further down whether members' lists need reordering.
    const bool datesChanged = DateOf(task->GetValue("SetDate")).Compare(first) != 0 ||
                              DateOf(task->GetValue("EndDate")).Compare(last) != 0;
    SetDatesWithin(task, parent, first, last);

    // Start and finish against today.
    const bool hasStart = start.year != HDate::kUnsetYear;
    const bool hasFinish = finish.year != HDate::kUnsetYear;
    // A date with its year set counts as handed in, so one that IsGivenDate rejects is an error
    // rather than being taken as absent.
    if ((hasStart && !IsGivenDate(start)) || (hasFinish && !IsGivenDate(finish))) {
        HTHROW(HServerException, 10401);
    }
    const HDate today = Today();
    if (hasStart) {
        if (start.Compare(today) > 0) HTHROW(HServerException, 10401);
        // Start and finish may fall on the same day. A start on the 5th with a finish on the 3rd
        // is refused, as is a finish after today.
        if (hasFinish && (finish.Compare(today) > 0 || start.Compare(finish) > 0)) {
            HTHROW(HServerException, 10401);
        }
    } else if (hasFinish) {
        HTHROW(HQorinException, 16202);
    }

    // Notices, judged against the stored values before they change.
    const bool hadStart = !task->GetValue("Start").IsEmpty();
    const bool hadFinish = !task->GetValue("Finish").IsEmpty();
    // Tells people once per step. If neither date was stored and both are handed in, the first
    // half is false because of hasFinish and the second is true, giving one call. Changing a date
    // that was already stored gives none.
    if ((!hadStart && hasStart && !hasFinish) || (!hadFinish && hasFinish)) {
        NotifyTaskPeople(project, task);
    }
    if (hadFinish && !hasFinish) UnnotifyTaskPeople(project, task);
    if (hasStart) {
        task->SetDate("Start", start);
    } else {
        // Reached only when neither date was handed in, as a finish alone was refused above.
        // Clearing the start also clears the "Late" mark.
        task->RemoveValue("Start");
        task->RemoveValue("Late");
    }
    if (hasFinish) {
        task->SetDate("Finish", finish);
    } else {
        task->RemoveValue("Finish");
    }

    // Leaving members lose their notice of the task, then the task.
    HDWordArray ids;
    MemberIDs(values, ids);
    HCollection* members =
        AsCollection(GetOrCreateRelation(task, "Members", kManyToMany, "Tasks", "Relation"));
    // Entries leave members while the loop runs, so it depends on MembersOf giving a list that
    // removal does not disturb.
    for (HObject* entry : MembersOf(members)) {
        if (Lists(ids, entry->GetValue("UID").GetDWord())) continue;
        DropTaskNotice(entry, pid, task);
        members->RemoveByOID(entry->GetOID());
    }
    // Staying members are re-placed in their ordered lists when the dates
    // changed; joining members are told.
    const uint32_t login = LoginUserID();
    for (int32_t i = 0; i < ids.GetCount(); ++i) {
        HObject* entry = AdmittedEntry(project, pid, ids.GetAt(i));
        if (entry == nullptr) continue;
        HCollection* tasks = EntryTasks(entry);
        if (tasks->ContainsOID(taskID) != 0) {
            if (datesChanged) {
                // Place in the list is settled when a task is added, so taking it out and adding
                // it again moves it to where the new dates put it.
                tasks->RemoveByOID(taskID);
                tasks->Add(task);
            }
            continue;
        }
        tasks->Add(task);
        // The user making the change is not told of it, nor is anyone who already holds a notice
        // of this task.
        if (ids.GetAt(i) != login && !HasNotice(entry, taskID)) {
            NotifyTaskToUser(project, task, ids.GetAt(i));
        }
    }
    SetTaskItemValues(project, task, values);
    SetModifier(task, nullptr);
    StampProject(project);
}

void DeleteProjectTask(uint32_t pid, uint32_t taskID) {
    RequireEditProject(pid);
    HObject* project = GetProject(pid, false);
    HCollection* tasks = Tasks(project);
    HObject* task = tasks->Lookup(taskID);
    if (task == nullptr) return;
    RemoveProjectSubtree(project, task);
    // Runs once the task's subtree is taken down but before the task leaves the project's set.
    RecheckNotifyProjectForAll(pid);
    tasks->RemoveByOID(taskID);
    StampProject(project);
}

void StartProjectTask(uint32_t pid, uint32_t taskID, const HDate& day) {
    // A day with all three parts unset means nothing to do: the call returns before any date or
    // right is checked and stamps nothing. A partly filled day goes on to CheckPastDay.
    if (day.year == HDate::kUnsetYear && day.month == 255 && day.day == 255) return;
    CheckPastDay(day);
    HObject* project = GetProject(pid, false);
    HObject* task = Existing(Tasks(project), taskID);
    // Needs the loaded task, because being one of its members is enough to pass. This is wider
    // than the edit right that the other operations here ask for.
    RequireTaskRight(pid, task);
    task->SetDate("Start", day);
    SetModifier(task, nullptr);
    NotifyTaskPeople(project, task);
    StampProject(project);
}

void StartProjectTaskToday(uint32_t pid, uint32_t taskID) {
    StartProjectTask(pid, taskID, Today());
}

void FinishProjectTask(uint32_t pid, uint32_t taskID, const HDate& day) {
    if (day.year == HDate::kUnsetYear && day.month == 255 && day.day == 255) return;
    CheckPastDay(day);
    HObject* project = GetProject(pid, false);
    HObject* task = Existing(Tasks(project), taskID);
    RequireTaskRight(pid, task);
    const HValue& start = task->GetValue("Start");
    // The same condition as a finish without a start in ModifyProjectTask,
    // reported with the same code.
    if (start.IsEmpty()) HTHROW(HQorinException, 16202);
    // Finishing on the start day is allowed; only a start later than the finish day is refused.
    if (DateOf(start).Compare(day) > 0) HTHROW(HServerException, 10401);
    task->SetDate("Finish", day);
    SetModifier(task, nullptr);
    NotifyTaskPeople(project, task);
    StampProject(project);
}

void FinishProjectTaskToday(uint32_t pid, uint32_t taskID) {
    FinishProjectTask(pid, taskID, Today());
}

// Takes the project edit right, so unlike starting and finishing, being a member of the task is
// not enough. Not late is stored as no value at all rather than as 0.
void SetProjectTaskLate(uint32_t pid, uint32_t taskID, bool late) {
    RequireEditProject(pid);
    HObject* project = GetProject(pid, false);
    HObject* task = Existing(Tasks(project), taskID);
    if (late) {
        task->SetInt("Late", 1);
    } else {
        task->RemoveValue("Late");
    }
    SetModifier(task, nullptr);
    StampProject(project);
}

uint32_t AddProjectItem(uint32_t pid, const char* name, const char* type, int32_t columns,
                        int32_t rows) {
    RequireEditProject(pid);
    HObject* project = GetProject(pid, false);
    // Item definitions are plain objects in the project's "Items" list. They have no parent in the
    // tree, so no Attach follows.
    HObject* definition = NewMember(project, "Items", "List", "Object");
    SetProjectItemFields(definition, name, type, columns, rows);
    StampProject(project);
    return definition->GetOID();
}

void ModifyProjectItem(uint32_t pid, uint32_t itemID, const char* name, const char* type,
                       int32_t columns, int32_t rows) {
    RequireEditProject(pid);
    HObject* project = GetProject(pid, false);
    HObject* definition = Existing(SetOf(project, "Items", "List"), itemID);
    SetProjectItemFields(definition, name, type, columns, rows);
    StampProject(project);
}

void DeleteProjectItem(uint32_t pid, uint32_t itemID) {
    RequireEditProject(pid);
    HObject* project = GetProject(pid, false);
    // The result of the removal is not looked at, so no error is raised here for an unknown ID,
    // and the project is stamped either way.
    SetOf(project, "Items", "List")->RemoveByOID(itemID);
    StampProject(project);
}
