/*
 * Finds, creates, copies and orders the objects a project consists of. The Get functions start
 * from the general system object and mostly create a missing container on the way, so a lookup can
 * write to the database; the Find functions answer null when nothing matches. The copy functions
 * rebuild a branch of themes and tasks within one project, and the field setters check their input
 * before they write. The sub ID functions work in sequence: CollectSubIDs sorts the IDs, then
 * TakeSubIDRun cuts the sorted list into groups.
 */
#include "QorinObject/Project/HProjectLookup.h"

#include <memory>
#include <string>

#include "QorinObject/Project/HProjectAccess.h"
#include "QorinObject/Project/HProjectNotify.h"
#include "QorinObject/Project/internal/HProjectSupport.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HServerException.h"
#include "odb/HDatabaseException.h"
#include "server/HDataPath.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "system/HQorinException.h"
#include "system/HSystemSettings.h"

using namespace project_detail;

namespace {

// Already HTML, so it is joined to names that were escaped beforehand; escaping a finished path
// would spoil it.
const char kPathSeparator[] = "&nbsp;&gt;&nbsp;";

HObject* ThemeSetOf(HObject* project) {
    return GetOrCreateChild(project, "ThemeSet", kCollectionKind, "ProjectThemeSet");
}
HObject* TaskSetOf(HObject* project) {
    return GetOrCreateChild(project, "TaskSet", kCollectionKind, "ProjectTaskSet");
}

HObject* FindByName(HObject* collection, const char* name) {
    return FindByValue(collection, "Name", HValue(name == nullptr ? "" : name));
}

void CopyNamed(HObject* target, HObject* source, const char* name) {
    const HValue value(source->GetValue(name));
    // An empty source value removes the target's value, so a reused target keeps nothing old under
    // that name.
    if (value.GetType() == HValue::TYPE_EMPTY) {
        target->RemoveValue(name);
    } else {
        target->SetValue(name, value);
    }
}

// Creation and change stamps of a copy: the login user at the run's time.
void StampCopy(HObject* target) {
    // Taken from the current request and not from the source, so a copy counts as made by whoever
    // copies it. The time is read once, which keeps creation and change time equal.
    const int32_t user = static_cast<int32_t>(LoginUserID());
    const HString name = LoginUserName();
    const int32_t now = RequestTime();
    target->SetInt("UID", user);
    target->SetInt("MID", user);
    target->SetString("Creator", name.GetText());
    target->SetString("Modifier", name.GetText());
    target->SetTimeStamp("CTime", now);
    target->SetTimeStamp("MTime", now);
}

// Copies depth first: the tasks of a node, then each child theme, followed by that theme's own
// branch. A copy has two homes, the project-wide set that GetOrCreateChild supplies and the
// "Tasks" or "Themes" relation of its new parent; FindProjectTheme needs both to reach a theme by
// parent and name.
void CopySubtree(HObject* project, HObject* source, HObject* target, uint32_t skipID,
                 TreeWalkGuard& guard) {
    // One guard is handed down through the whole recursion, so it sees each source node that the
    // walk enters.
    guard.Enter(source);
    HCollection* themeSet = AsCollection(ThemeSetOf(project));
    HObject* taskSetObject = TaskSetOf(project);
    HCollection* taskSet = AsCollection(taskSetObject);
    for (HObject* task : MembersOf(AsCollection(RelationOf(source, "Tasks")))) {
        HObject* copy = NewObjectOfClass("ProjectTask", taskSetObject);
        if (taskSet->Add(copy) == 0) HTHROW(HServerException, 502);
        CopyTaskFields(project, task, copy);
        AsCollection(GetOrCreateRelation(target, "Tasks", kOneToMany, "Parent", "Relation"))
            ->Add(copy);
    }
    for (HObject* theme : MembersOf(AsCollection(RelationOf(source, "Themes")))) {
        // Skipping a theme here also leaves out everything below it, since its branch is never
        // entered.
        if (theme->GetOID() == skipID) continue;
        HObject* copy = NewObjectOfClass("ProjectTheme", ThemeSetOf(project));
        if (themeSet->Add(copy) == 0) HTHROW(HServerException, 502);
        CopyThemeFields(theme, copy);
        AsCollection(GetOrCreateRelation(target, "Themes", kOneToMany, "Parent", "Relation"))
            ->Add(copy);
        CopySubtree(project, theme, copy, skipID, guard);
    }
}

std::unique_ptr<HObject>& ProjectCollection() {
    static std::unique_ptr<HObject> collection;
    return collection;
}

HProjectCollectionMaker& CollectionMaker() {
    static HProjectCollectionMaker maker = nullptr;
    return maker;
}

// A project's name for a display path; false when its "PID" is no integer.
bool ProjectNameFor(HObject* project, std::string& name) {
    // GetProject raises 501 for an ID it does not know, so false stands only for a "PID" of the
    // wrong type.
    const HValue& pid = project->GetValue("PID");
    if (pid.GetType() != HValue::TYPE_INT) return false;
    HString escaped;
    AppendEscaped(escaped, GetProject(pid.GetDWord(), false)->GetValue("Name").GetText());
    name = escaped.GetText();
    return true;
}

std::string EscapedName(HObject* object) {
    HString escaped;
    AppendEscaped(escaped, object->GetValue("Name").GetText());
    return escaped.GetText();
}

bool IsBlankChar(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

HVector* VectorArgument(HVector* args, int32_t index) {
    return AsVector(args->GetAt(index).GetObject());
}

}  // namespace

HObject* GetProjectList() {
    HGeneralSystem* system = GetGeneralSystem();
    HObject* list = system->GetObject("Projects");
    // Made on first use and hooked into the system object at once; 502 means that hooking it in
    // failed. The later test also covers a stored object that is no collection.
    if (list == nullptr) {
        list = NewObjectInDatabase("ProjectList", "Tamvik");
        if (system->SetObject("Projects", list) == 0) HTHROW(HServerException, 502);
    }
    if (AsCollection(list) == nullptr) HTHROW(HServerException, 501);
    return list;
}

HObject* GetProject(uint32_t pid, bool create) {
    HObject* root = GetOrCreateChild(GetGeneralSystem(), "Project", kTargetKind, nullptr);
    HObject* mapObject = GetOrCreateChild(root, "Projects", kMapKind, "DWordMap");
    HMap* map = AsMap(mapObject);
    const HValue key(static_cast<int32_t>(pid));
    // ID 0 is never looked up and never created: it ends in 501 even when create is set.
    HObject* project = pid == 0 ? nullptr : map->Lookup(key);
    if (project != nullptr) return project;
    if (!create || pid == 0) HTHROW(HServerException, 501);
    project = NewObjectOfClass("Project", mapObject);
    if (map->Add(key, project) == 0) HTHROW(HServerException, 502);
    // The project carries its own map key, which ProjectNameFor and CopyTaskFields read back from
    // the object.
    project->SetInt("PID", static_cast<int32_t>(pid));
    return project;
}

HObject* GetProjectItems(uint32_t pid) {
    RequireReadProject(pid);
    return GetOrCreateChild(GetProject(pid, false), "Items", kCollectionKind, "List");
}

HObject* FindUserByIDOrName(uint32_t userID, const char* name) {
    HCollection* users = SystemUsers();
    // An ID that finds nobody does not end the search: the name is tried next, so a record with an
    // outdated ID can still find its user.
    HObject* user = userID == 0 ? nullptr : users->Lookup(userID);
    if (user != nullptr) return user;
    return FindByName(GetGeneralSystem()->GetObject("Users"), name);
}

HObject* FindProjectTheme(uint32_t pid, uint32_t parentID, const char* name) {
    RequireReadProject(pid);
    HObject* project = GetProject(pid, false);
    HObject* node = project;
    // The project itself is the parent of the top themes but is not looked up in "ThemeSet", hence
    // the separate case. Other parents must be in this project's set, so a theme ID of another
    // project finds nothing. Only direct children are searched.
    if (parentID != project->GetOID()) {
        HCollection* themes = AsCollection(project->GetObject("ThemeSet"));
        node = themes == nullptr ? nullptr : themes->Lookup(parentID);
    }
    return node == nullptr ? nullptr : FindByName(RelationOf(node, "Themes"), name);
}

HObject* FindProjectTask(uint32_t pid, uint32_t themeID, const char* name) {
    RequireReadProject(pid);
    HCollection* themes = AsCollection(GetProject(pid, false)->GetObject("ThemeSet"));
    HObject* theme = themes == nullptr ? nullptr : themes->Lookup(themeID);
    return theme == nullptr ? nullptr : FindByName(RelationOf(theme, "Tasks"), name);
}

HObject* GetPersonalProject() {
    HObject* personal = GetGeneralSystem()->GetObject("Personal");
    if (personal == nullptr) HTHROW(HServerException, 501);
    return GetOrCreateChild(personal, "Project", kTargetKind, "Object");
}

// Each project ID has one entry in the personal project, created empty on the first request.
// Unlike GetProject, this does not check that such a project exists.
HObject* GetPersonalProjectEntry(uint32_t pid) {
    HObject* mapObject = GetOrCreateChild(GetPersonalProject(), "Projects", kMapKind, "DWordMap");
    HMap* map = AsMap(mapObject);
    const HValue key(static_cast<int32_t>(pid));
    HObject* entry = map->Lookup(key);
    if (entry != nullptr) return entry;
    entry = NewObjectOfClass("Object", mapObject);
    if (map->Add(key, entry) == 0) HTHROW(HServerException, 502);
    return entry;
}

HObject* GetPersonalProjectDraft() {
    return GetOrCreateChild(GetPersonalProject(), "Draft", kTargetKind, "Object");
}

HObject* GetProjectUser(HObject* project, uint32_t userID) {
    HObject* mapObject = GetOrCreateChild(project, "Users", kMapKind, "DWordMap");
    HMap* map = AsMap(mapObject);
    const HValue key(static_cast<int32_t>(userID));
    // The name is copied only when the entry is made. Later calls return the entry as it stands,
    // so a user's new name does not arrive by this route.
    HObject* entry = map->Lookup(key);
    if (entry != nullptr) return entry;
    entry = NewObjectOfClass("Object", mapObject);
    if (map->Add(key, entry) == 0) HTHROW(HServerException, 502);
    entry->SetInt("UID", static_cast<int32_t>(userID));
    HObject* user = FindSystemUser(userID);
    if (user == nullptr) HTHROW(HServerException, 501);
    entry->SetValue("Name", HValue(user->GetValue("Name")));
    return entry;
}

HObject* FindByValue(HObject* collection, const char* name, const HValue& value) {
    HObject* found = nullptr;
    WalkCollection(AsCollection(collection), [&](HObject* member) {
        if (HValue(member->GetValue(name)) == value) found = member;
        // Answering false stops the walk, so the first match in collection order wins when several
        // members share the value.
        return found == nullptr;
    });
    return found;
}

HObject* GetProjectDoc(uint32_t pid, uint32_t docID) {
    RequireReadProject(pid);
    HCollection* docs = AsCollection(
        GetOrCreateChild(GetProject(pid, false), "DocSet", kCollectionKind, "ProjectDocSet"));
    HObject* document = docs->Lookup(docID);
    if (document == nullptr) HTHROW(HServerException, 501);
    return document;
}

HObject* FindOwningProject(HObject* object) {
    TreeWalkGuard guard;
    // The search begins with the object itself, so a project is its own owner. It ends with null
    // when the chain of parents runs out before a project is reached.
    for (HObject* at = object; AsTarget(at) != nullptr; at = RelationOf(at, "Parent")) {
        guard.Enter(at);
        if (Is(ClassNameOf(at), "Project")) return at;
    }
    return nullptr;
}

// Builds the path from the inside out, putting each ancestor in front. For theme "Sub" in "Design"
// of project "Alpha" the names are Alpha, Design, Sub, or Design, Sub without the project. For the
// project itself the result is its name plus a separator, or an empty text without the project.
bool BuildProjectPath(HObject* object, bool withProject, HString& out) {
    out.AssignChars("", 0);
    if (AsTarget(object) == nullptr) return false;
    std::string path;
    auto failed = [&](bool keep) {
        if (keep) out.AssignChars(path.c_str(), static_cast<int32_t>(path.size()));
        return false;
    };
    TreeWalkGuard guard;
    guard.Enter(object);
    for (HObject* at = RelationOf(object, "Parent"); at != nullptr; at = RelationOf(at, "Parent")) {
        // A parent that is no target ends the path early: the answer is false, but out keeps the
        // ancestors found so far, without the object's own name. The failures over a project's
        // name leave out empty.
        if (AsTarget(at) == nullptr) return failed(true);
        guard.Enter(at);
        if (Is(ClassNameOf(at), "Project")) {
            if (withProject) {
                std::string name;
                if (!ProjectNameFor(at, name)) return failed(false);
                path = name + kPathSeparator + path;
            }
            break;
        }
        path = EscapedName(at) + kPathSeparator + path;
    }
    // Reached as well when the parents run out without a project; the path then holds the names
    // found, and the answer is still true.
    if (!Is(ClassNameOf(object), "Project")) {
        path += EscapedName(object);
    } else if (withProject) {
        std::string name;
        if (!ProjectNameFor(object, name)) return failed(false);
        path = name + kPathSeparator;
    }
    out.AssignChars(path.c_str(), static_cast<int32_t>(path.size()));
    return true;
}

void CopyProjectSubtree(HObject* project, HObject* source, HObject* target, uint32_t skipID) {
    TreeWalkGuard guard;
    // The target is entered before the walk starts, so the guard knows it if the source branch
    // leads back to it.
    guard.Enter(target);
    CopySubtree(project, source, target, skipID, guard);
}

void CopyThemeFields(HObject* source, HObject* target) {
    for (const char* name : {"Name", "Memo", "SetDate", "EndDate", "LID", "Leader"}) {
        CopyNamed(target, source, name);
    }
    StampCopy(target);
}

void CopyTaskFields(HObject* project, HObject* source, HObject* target) {
    // Besides these four values only the members and the item values are taken over; other values
    // of the source task do not reach the copy.
    for (const char* name : {"Name", "Memo", "SetDate", "EndDate"}) CopyNamed(target, source, name);
    HCollection* members = AsCollection(RelationOf(source, "Members"));
    if (members != nullptr) {
        GetOrCreateRelation(target, "Members", kManyToMany, "Tasks", "Relation");
        const uint32_t pid = project->GetValue("PID").GetDWord();
        for (HObject* entry : MembersOf(members)) {
            const uint32_t userID = entry->GetValue("UID").GetDWord();
            // Someone who has left the project stays with the old task but is not carried over to
            // the copy, and gets no notice of it.
            if (!IsProjectMember(pid, userID)) continue;
            // The link is added from the user entry's side. The two calls name each other's
            // relation, "Tasks" here and "Members" on the task, as the counterpart, so the names
            // must stay in step.
            AsCollection(GetOrCreateRelation(entry, "Tasks", kManyToMany, "Members",
                                             "ProjectTaskRelation"))
                ->Add(target);
            NotifyTaskToUser(project, target, userID);
        }
    }
    HRecord* from = AsRecord(source);
    HRecord* to = AsRecord(target);
    if (from != nullptr && to != nullptr) {
        WalkCollection(AsCollection(project->GetObject("Items")), [&](HObject* definition) {
            const uint32_t id = definition->GetOID();
            // Item values are keyed by the ID of their definition, which is why source and copy
            // have to share the project's definitions.
            to->SetItem(id, HValue(from->GetItem(id)));
            return true;
        });
    }
    StampCopy(target);
}

void SetProjectItemFields(HObject* definition, const char* name, const char* type,
                          int32_t columns, int32_t rows) {
    // Checked before the first write, so a refused call leaves the definition unchanged.
    if (name == nullptr || *name == '\0') HTHROW(HServerException, 10204);
    definition->SetString("Name", name);
    definition->SetString("Type", type == nullptr ? "" : type);
    definition->SetValue("Cols", columns >= 1 ? HValue(columns) : HValue::Empty);
    // "Rows" is kept for the type "Text" alone. With 0 columns and 3 rows, a "Text" item gets an
    // empty "Cols" and 3 in "Rows"; with another type both are empty.
    const bool text = type != nullptr && Is(type, "Text");
    definition->SetValue("Rows", rows >= 1 && text ? HValue(rows) : HValue::Empty);
}

void SetTaskItemValues(HObject* project, HObject* task, HProperties& args) {
    HRecord* record = AsRecord(task);
    if (record == nullptr) return;
    for (HObject* definition : MembersOf(AsCollection(project->GetObject("Items")))) {
        const std::string name = "Item" + std::to_string(static_cast<int32_t>(definition->GetOID()));
        HProperty* argument = args.Find(name.c_str(), nullptr);
        // Each definition is written, and one without an argument is emptied. A caller therefore
        // has to pass the values that should stay as well as those that change.
        record->SetItem(definition->GetOID(),
                        argument == nullptr ? HValue::Empty : HValue(argument->value));
    }
}

void SetProjectLinkFields(HObject* link, const char* name, const char* url, bool blank) {
    if (name == nullptr || *name == '\0') HTHROW(HServerException, 10204);
    const char* address = url == nullptr ? "" : url;
    if (!IsAllowedURLScheme(address, false)) HTHROW(HQorinException, 14005);
    std::string trimmed(address);
    while (!trimmed.empty() && IsBlankChar(trimmed.back())) trimmed.pop_back();
    // An address of blanks alone is already empty at this point, so start stays 0 and an empty
    // text is stored.
    size_t start = 0;
    while (start < trimmed.size() && IsBlankChar(trimmed[start])) ++start;
    link->SetString("Name", name);
    link->SetString("URL", trimmed.substr(start).c_str());
    link->SetValue("Blank", blank ? HValue::True : HValue::Empty);
}

// Moves the login user's draft into the document and uses the draft up. A missing draft raises 501
// and a draft without a name 10204, both before the document is touched.
void ApplyProjectDocDraft(HObject* document) {
    HObject* personal = GetPersonalProject();
    HObject* draft = personal->GetObject("Draft");
    if (draft == nullptr) HTHROW(HServerException, 501);
    if (draft->GetValue("Name").IsEmpty()) HTHROW(HServerException, 10204);
    CopyNamed(document, draft, "Name");
    CopyNamed(document, draft, "Contents");
    HServerFileActions& actions = GetGeneralSystem()->GetFileActions();
    const int32_t documentID = static_cast<int32_t>(document->GetOID());
    // The old attachment goes even when the draft brings no new file; the document then has none.
    // Its deletion is queued before the transfer is registered, as both name the same document ID.
    if (!document->GetValue("FileName").IsEmpty()) {
        QueueProjectFileDeletion(document->GetOID());
        document->SetValue("FileName", HValue::Empty);
    }
    HObject* file = draft->GetObject("File");
    if (file != nullptr) {
        const int32_t userID = static_cast<int32_t>(LoginUserID());
        const int32_t fileID = static_cast<int32_t>(file->GetOID());
        // For user 7 and file 31 the components are "Personal", "7" and "31". If no path can be
        // made from them, 101 is raised before the transfer is registered.
        HStringList components;
        components.AddTailChars("Personal");
        components.AddTailChars(std::to_string(userID).c_str());
        components.AddTailChars(std::to_string(fileID).c_str());
        HString directory;
        if (!JoinDataPathParent(components, directory, true)) HTHROW(HServerException, 101);
        RegisterDataFileTransfer(actions, "Personal", userID, fileID, "Project", documentID, 0,
                                 true);
        CopyNamed(document, file, "FileName");
    }
    HVector* notify = AsVector(GetOrCreateChild(document, "Notify", kVectorKind, "Items"));
    // The list is rebuilt, not extended. Unknown users and repeats are dropped: 5, 8, 5 becomes
    // just 5 when no user 8 exists.
    notify->RemoveAll();
    HVector* wanted = AsVector(draft->GetObject("Notify"));
    const int32_t count = wanted == nullptr ? 0 : wanted->GetCount();
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t userID = wanted->GetAt(i).GetDWord();
        if (FindSystemUser(userID) == nullptr || VectorHasID(notify, userID)) continue;
        notify->Add(HValue(static_cast<int32_t>(userID)));
    }
    // Must come last, because file and wanted were taken out of the draft and are used up to here.
    personal->RemoveObject("Draft");
}

HObject* GetProjectCollection() {
    std::unique_ptr<HObject>& collection = ProjectCollection();
    // Built on first use and kept until ResetProjectCollection. Without a maker the answer is
    // null, and the next call tries again. The static pointer stays the owner, so callers must not
    // delete the object or hold on to it across a reset.
    if (collection == nullptr && CollectionMaker() != nullptr) collection.reset(CollectionMaker()());
    return collection.get();
}

// A collection that already exists stays in use; the new maker takes effect only after a reset.
void RegisterProjectCollectionMaker(HProjectCollectionMaker maker) { CollectionMaker() = maker; }

void ResetProjectCollection() { ProjectCollection().reset(); }

void ReorderMembersByArgs(HObject* collection, HProperties& args, const char* name) {
    HCollection* members = AsCollection(collection);
    if (members == nullptr) return;
    HPosition pos = args.GetHeadPosition();
    while (pos != nullptr) {
        HProperty* argument = args.GetNext(pos);
        if (argument->name.CompareNoCase(name, -1) != 0) continue;
        const int32_t userID = argument->value.GetInt();
        HObject* member = nullptr;
        WalkCollection(members, [&](HObject* m) {
            if (m->GetValue("UID").GetInt() == userID) member = m;
            return member == nullptr;
        });
        // Moving each named member to the tail leaves the named ones last, in argument order,
        // behind those not named. Members 1, 2, 3, 4 with the arguments 3, 1 become 2, 4, 3, 1.
        // For a user named twice the last mention counts.
        if (member != nullptr) members->MoveToTail(member->GetOID());
    }
}

int32_t SubIDAt(HVector* ids, HObject* collection, int32_t index) {
    HCollection* members = AsCollection(collection);
    // An ID without a member in the collection counts as sub ID 0, so sorting can go on past it.
    // The index itself must be within ids.
    if (ids == nullptr || members == nullptr) return 0;
    HObject* member = members->Lookup(ids->GetAt(index).GetDWord());
    return member == nullptr ? 0 : member->GetValue("SubID").GetInt();
}

void SwapValues(HVector* vector, int32_t i, int32_t j) {
    // Both values are copied before the first SetAt, which would otherwise overwrite one of them
    // before it was read.
    const HValue first(vector->GetAt(i));
    const HValue second(vector->GetAt(j));
    vector->SetAt(i, second);
    vector->SetAt(j, first);
}

void SortBySubID(HVector* ids, HObject* collection, bool ascending, int32_t low, int32_t high) {
    // Quicksort around the middle element's key: recurse into the lower
    // part, loop over the upper one.
    while (low < high) {
        // The key is kept as a number because swaps may move the middle element. The strict
        // comparisons make the scans stop at keys equal to it, so they need no bounds test.
        // Ascending keys 3, 1, 2 have the pivot 1: the first swap gives 1, 3, 2, and the loop then
        // sorts the upper two. Equal keys may change their order.
        const int32_t pivot = SubIDAt(ids, collection, low + (high - low) / 2);
        auto before = [&](int32_t key) { return ascending ? key < pivot : key > pivot; };
        auto after = [&](int32_t key) { return ascending ? key > pivot : key < pivot; };
        int32_t i = low;
        int32_t j = high;
        while (i <= j) {
            while (before(SubIDAt(ids, collection, i))) ++i;
            while (after(SubIDAt(ids, collection, j))) --j;
            if (i <= j) {
                if (i != j) SwapValues(ids, i, j);
                ++i;
                --j;
            }
        }
        if (low < j) SortBySubID(ids, collection, ascending, low, j);
        low = i;
    }
}

// Takes three arguments: the vector to fill with object IDs, the collection and the vector for the
// sub IDs. Sub IDs 2, 0, 5, 2 leave the object IDs in the order 5, 2, 2, 0 and the sub ID list as
// 5, 2; the answer is 4. IDs already in the first vector are sorted and counted too.
int32_t CollectSubIDs(HVector* args) {
    if (args == nullptr || args->GetCount() < 3) return 0;
    HVector* ids = VectorArgument(args, 0);
    HObject* collection = args->GetAt(1).GetObject();
    HVector* subIDs = VectorArgument(args, 2);
    if (AsCollection(collection) == nullptr || ids == nullptr || subIDs == nullptr) return 0;
    WalkCollection(AsCollection(collection), [&](HObject* member) {
        ids->Add(HValue(static_cast<int32_t>(member->GetOID())));
        return true;
    });
    const int32_t count = ids->GetCount();
    if (count > 1) SortBySubID(ids, collection, false, 0, count - 1);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t subID = SubIDAt(ids, collection, i);
        const HValue value(subID);
        // Sub ID 0 forms no group of its own, though its members stay in ids, and repeats are
        // listed once.
        if (subID == 0 || subIDs->Contains(value)) continue;
        int32_t at = 0;
        const int32_t known = subIDs->GetCount();
        while (at < known && subIDs->GetAt(at).GetInt() >= subID) ++at;
        subIDs->InsertAt(at, value);
    }
    return count;
}

// Takes out, ids, collection, sub ID and start index, and fills out with the neighbouring IDs that
// share the sub ID. The answer is the index after the run, fit to be the next start: with sub IDs
// 5, 2, 2, 0, asking for 2 from index 1 gives two IDs and 3. This relies on ids being sorted as
// CollectSubIDs leaves them, since a scattered group would be cut short.
int32_t TakeSubIDRun(HVector* args) {
    if (args == nullptr || args->GetCount() < 5) return 0;
    HVector* out = VectorArgument(args, 0);
    HVector* ids = VectorArgument(args, 1);
    HCollection* members = AsCollection(args->GetAt(2).GetObject());
    const int32_t subID = args->GetAt(3).GetInt();
    int32_t index = args->GetAt(4).GetInt();
    if (members == nullptr || out == nullptr || ids == nullptr) return index;
    out->RemoveAll();
    const int32_t count = ids->GetCount();
    for (; index >= 0 && index < count; ++index) {
        HObject* member = members->Lookup(ids->GetAt(index).GetDWord());
        // The run also ends at an ID the collection no longer knows. If the first ID does not
        // match, out stays empty and the start index comes back unchanged.
        if (member == nullptr || member->GetValue("SubID").GetInt() != subID) break;
        out->Add(HValue(ids->GetAt(index)));
    }
    return index;
}
