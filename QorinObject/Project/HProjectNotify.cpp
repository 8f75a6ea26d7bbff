#include "QorinObject/Project/HProjectNotify.h"

#include <vector>

#include "QorinObject/Project/HProjectAccess.h"
#include "QorinObject/Project/HProjectLookup.h"
#include "QorinObject/Project/internal/HProjectSupport.h"
#include "VESKTools/HServerException.h"
#include "server/HDataPath.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

using namespace project_detail;

namespace {

// The two kinds of notice: the list of notified IDs and the record of
// notice times on a project-user entry.
struct NoticeKind {
    const char* list;
    const char* stamps;
    const char* set;
    const char* setClass;
};
constexpr NoticeKind kTaskNotice = {"TaskNotified", "TNTS", "TaskSet", "ProjectTaskSet"};
constexpr NoticeKind kDocNotice = {"DocNotified", "DNTS", "DocSet", "ProjectDocSet"};

uint32_t PidOf(HObject* project) { return project->GetValue("PID").GetDWord(); }

HVector* NoticeList(HObject* entry, const NoticeKind& kind) {
    return AsVector(GetOrCreateChild(entry, kind.list, kVectorKind, "Items"));
}
HRecord* NoticeStamps(HObject* entry, const NoticeKind& kind) {
    return AsRecord(GetOrCreateChild(entry, kind.stamps, kRecordKind, "Record"));
}

HValue IDValue(uint32_t id) { return HValue(static_cast<int32_t>(id)); }

HValue TimeStampValue(int32_t seconds) {
    HValue value;
    value.SetTimeStamp(seconds);
    return value;
}

HVector* ExistingVector(HObject* owner, const char* name) {
    return owner == nullptr ? nullptr : AsVector(owner->GetObject(name));
}

void Notify(HObject* project, HObject* object, uint32_t userID, const NoticeKind& kind) {
    if (userID == 0 || userID == LoginUserID()) return;
    const uint32_t pid = PidOf(project);
    if (!IsProjectMember(pid, userID)) return;
    HObject* entry = GetProjectUser(project, userID);
    HVector* list = NoticeList(entry, kind);
    const HValue id = IDValue(object->GetOID());
    list->RemoveEqual(id);
    list->InsertAt(0, id);
    NoticeStamps(entry, kind)->SetItem(object->GetOID(), TimeStampValue(RequestTime()));
    AddNotifyProject(pid, userID);
}

void Fill(HObject* project, HObject* collection, const NoticeKind& kind) {
    HCollection* out = AsCollection(collection);
    if (out == nullptr) return;
    out->RemoveAll();
    const uint32_t userID = LoginUserID();
    if (userID == 0) return;
    HRecord* read = AsRecord(
        GetOrCreateChild(GetPersonalProjectEntry(PidOf(project)), "Read", kTargetKind, "Record"));
    HCollection* set =
        AsCollection(GetOrCreateChild(project, kind.set, kCollectionKind, kind.setClass));
    HObject* entry = GetProjectUser(project, userID);
    HVector* list = NoticeList(entry, kind);
    HRecord* stamps = NoticeStamps(entry, kind);
    const int32_t count = list->GetCount();
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t id = list->GetAt(i).GetDWord();
        const HValue& readAt = read->GetItem(id);
        if (!readAt.IsEmpty() && readAt.Compare(stamps->GetItem(id)) >= 0) continue;
        HObject* object = set->Lookup(id);
        if (object != nullptr) out->Add(object);
    }
}

// A time stamp's seconds; 0 for anything else.
int32_t SecondsOf(const HValue& value) {
    return value.GetType() == HValue::TYPE_TIMESTAMP ? value.GetInt() : 0;
}

void CollectRead(HVector* list, HRecord* stamps, HRecord* read, std::vector<uint32_t>& out) {
    const int32_t count = list->GetCount();
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t id = list->GetAt(i).GetDWord();
        const HValue& readAt = read->GetItem(id);
        if (readAt.IsEmpty()) continue;
        if (SecondsOf(readAt) >= SecondsOf(stamps->GetItem(id))) out.push_back(id);
    }
}

void Unnotify(HObject* project, HObject* object, uint32_t userID, const NoticeKind& kind) {
    if (FindSystemUser(userID) == nullptr) return;
    HObject* entry = GetProjectUser(project, userID);
    NoticeList(entry, kind)->RemoveEqual(IDValue(object->GetOID()));
    NoticeStamps(entry, kind)->RemoveItem(object->GetOID());
    RecheckNotifyProject(PidOf(project), userID);
}

// Calls visit with the leader of the task's parent, then each member's ID.
template <class F>
void ForTaskPeople(HObject* task, F visit) {
    HObject* parent = RelationOf(task, "Parent");
    if (parent != nullptr) visit(parent->GetValue("LID").GetDWord());
    for (HObject* entry : MembersOf(AsCollection(RelationOf(task, "Members")))) {
        visit(entry->GetValue("UID").GetDWord());
    }
}

bool IsNotified(uint32_t pid, uint32_t objectID, uint32_t userID, const NoticeKind& kind) {
    if (!VectorHasID(ExistingVector(FindProjectDbUser(userID), "Notify"), pid)) return false;
    HObject* project = FindProjectRecord(pid);
    HObject* entry = project == nullptr ? nullptr : FindProjectUserEntry(project, userID);
    return VectorHasID(ExistingVector(entry, kind.list), objectID);
}

// Before a removal: every node below `node` is visited once, so a stored
// tree that leads back into itself is found before anything changes.
void CheckSubtree(HObject* node, TreeWalkGuard& guard) {
    guard.Enter(node);
    for (const char* name : {"Tasks", "Themes"}) {
        for (HObject* child : MembersOf(AsCollection(RelationOf(node, name)))) {
            CheckSubtree(child, guard);
        }
    }
}

// Removes the relation's members one by one from the project's set. The
// set's removal takes each out of the relation; one that the set does not
// hold (a store out of step) is only taken out of the relation, so the loop
// always ends.
template <class F>
void RemoveMembers(HObject* node, const char* relation, HCollection* set, F before) {
    HCollection* members = AsCollection(RelationOf(node, relation));
    if (members == nullptr) return;
    int32_t guard = members->GetCount() + 1;
    while (guard-- > 0) {
        HObject* first = members->GetHead();
        if (first == nullptr) break;
        const uint32_t id = first->GetOID();
        before(first);
        if (set == nullptr || set->RemoveByOID(id) == 0 || members->ContainsOID(id) != 0) {
            members->RemoveByOID(id);
        }
    }
}

void RemoveSubtree(HObject* project, HObject* node) {
    HCollection* docs = AsCollection(project->GetObject("DocSet"));
    RemoveMembers(node, "Documents", docs,
                  [&](HObject* document) { RemoveProjectDocData(project, document); });
    for (HObject* entry : MembersOf(AsCollection(RelationOf(node, "Members")))) {
        RemoveID(ExistingVector(entry, "TaskNotified"), node->GetOID());
        HRecord* stamps = AsRecord(entry->GetObject("TNTS"));
        if (stamps != nullptr) stamps->RemoveItem(node->GetOID());
    }
    RemoveMembers(node, "Tasks", AsCollection(project->GetObject("TaskSet")),
                  [&](HObject* task) { RemoveSubtree(project, task); });
    RemoveMembers(node, "Themes", AsCollection(project->GetObject("ThemeSet")),
                  [&](HObject* theme) { RemoveSubtree(project, theme); });
}

}  // namespace

HObject* GetProjectDbUser(uint32_t userID) {
    HObject* root = GetOrCreateChild(GetGeneralSystem(), "Project", kTargetKind, nullptr);
    HObject* mapObject = GetOrCreateChild(root, "Users", kMapKind, "DWordMap");
    HMap* map = AsMap(mapObject);
    HObject* user = map->Lookup(IDValue(userID));
    if (user != nullptr) return user;
    user = NewObjectOfClass("Object", mapObject);
    if (map->Add(IDValue(userID), user) == 0) HTHROW(HServerException, 502);
    return user;
}

HObject* FindProjectDbUser(uint32_t userID) {
    HObject* root = GetGeneralSystem()->GetObject("Project");
    HMap* users = AsMap(root == nullptr ? nullptr : root->GetObject("Users"));
    return users == nullptr ? nullptr : users->Lookup(IDValue(userID));
}

void FillTaskNotified(HObject* project, HObject* collection) {
    Fill(project, collection, kTaskNotice);
}

void FillDocNotified(HObject* project, HObject* collection) {
    Fill(project, collection, kDocNotice);
}

void StampLastModified(HObject* project, int32_t time) {
    project->SetTimeStamp("LastModified", time);
    const uint32_t userID = LoginUserID();
    // A command-line run has no user to name; the time alone is stamped.
    if (userID == 0) return;
    project->SetString("LastModifier", LoginUserName().GetText());
    project->SetInt("LastMID", static_cast<int32_t>(userID));
    PurgeReadProjectNotices(project);
}

void PurgeReadProjectNotices(HObject* project) {
    const uint32_t userID = LoginUserID();
    if (userID == 0) return;
    const uint32_t pid = PidOf(project);
    HRecord* read =
        AsRecord(GetOrCreateChild(GetPersonalProjectEntry(pid), "Read", kTargetKind, "Record"));
    HObject* entry = GetProjectUser(project, userID);
    HVector* tasks = NoticeList(entry, kTaskNotice);
    HRecord* taskStamps = NoticeStamps(entry, kTaskNotice);
    HVector* docs = NoticeList(entry, kDocNotice);
    HRecord* docStamps = NoticeStamps(entry, kDocNotice);
    std::vector<uint32_t> done;
    CollectRead(tasks, taskStamps, read, done);
    CollectRead(docs, docStamps, read, done);
    for (uint32_t id : done) {
        tasks->RemoveEqual(IDValue(id));
        taskStamps->RemoveItem(id);
        docs->RemoveEqual(IDValue(id));
        docStamps->RemoveItem(id);
    }
    RecheckNotifyProject(pid, userID);
}

void NotifyTaskToUser(HObject* project, HObject* task, uint32_t userID) {
    Notify(project, task, userID, kTaskNotice);
}

void NotifyTaskPeople(HObject* project, HObject* task) {
    ForTaskPeople(task, [&](uint32_t userID) { NotifyTaskToUser(project, task, userID); });
}

void UnnotifyTaskFromUser(HObject* project, HObject* task, uint32_t userID) {
    Unnotify(project, task, userID, kTaskNotice);
}

void UnnotifyTaskPeople(HObject* project, HObject* task) {
    ForTaskPeople(task, [&](uint32_t userID) { UnnotifyTaskFromUser(project, task, userID); });
}

void NotifyDocToUser(uint32_t userID, HObject* project, HObject* document) {
    Notify(project, document, userID, kDocNotice);
}

void NotifyDocReaders(HObject* project, HObject* document) {
    HVector* readers = AsVector(GetOrCreateChild(document, "Notify", kVectorKind, "Items"));
    std::vector<uint32_t> ids;
    for (int32_t i = 0; i < readers->GetCount(); ++i) ids.push_back(readers->GetAt(i).GetDWord());
    for (uint32_t userID : ids) NotifyDocToUser(userID, project, document);
}

void AddNotifyProject(uint32_t pid, uint32_t userID) {
    HVector* notify =
        AsVector(GetOrCreateChild(GetProjectDbUser(userID), "Notify", kVectorKind, "ProjectValues"));
    if (!VectorHasID(notify, pid)) notify->Add(IDValue(pid));
}

void RemoveNotifyProject(uint32_t pid, uint32_t userID) {
    RemoveID(ExistingVector(FindProjectDbUser(userID), "Notify"), pid);
}

void RecheckNotifyProject(uint32_t pid, uint32_t userID) {
    HObject* entry = GetProjectUser(GetProject(pid, false), userID);
    HVector* tasks = ExistingVector(entry, "TaskNotified");
    HVector* docs = ExistingVector(entry, "DocNotified");
    if ((tasks == nullptr || tasks->IsEmpty()) && (docs == nullptr || docs->IsEmpty())) {
        RemoveNotifyProject(pid, userID);
    }
}

void RecheckNotifyProjectForAll(uint32_t pid) {
    for (HObject* user : MembersOf(SystemUsers())) RecheckNotifyProject(pid, user->GetOID());
}

void RemoveNotifyProjectForAll(uint32_t pid) {
    for (HObject* user : MembersOf(SystemUsers())) RemoveNotifyProject(pid, user->GetOID());
}

bool IsTaskNotified(uint32_t pid, uint32_t taskID, uint32_t userID) {
    return IsNotified(pid, taskID, userID, kTaskNotice);
}

bool IsDocNotified(uint32_t pid, uint32_t docID, uint32_t userID) {
    return IsNotified(pid, docID, userID, kDocNotice);
}

bool IsDocContentsNotify(uint32_t pid, uint32_t docID) {
    HObject* project = FindProjectRecord(pid);
    HCollection* docs = AsCollection(project == nullptr ? nullptr : project->GetObject("DocSet"));
    HObject* document = docs == nullptr ? nullptr : docs->Lookup(docID);
    return document != nullptr && document->GetValue("ContentsNotify").GetInt() != 0;
}

void RemoveProjectUser(HObject* project, uint32_t userID) {
    GetProjectDbUser(userID);
    RemoveNotifyProject(PidOf(project), userID);
    HObject* entry = GetProjectUser(project, userID);
    for (const char* name : {"TaskNotified", "DocNotified", "TNTS", "DNTS"}) {
        if (entry->GetObject(name) != nullptr) entry->RemoveObject(name);
    }
    for (HObject* document : MembersOf(AsCollection(project->GetObject("DocSet")))) {
        RemoveID(ExistingVector(document, "Notify"), userID);
    }
}

void RemoveProjectDocData(HObject* project, HObject* document) {
    HVector* readers = ExistingVector(document, "Notify");
    const int32_t count = readers == nullptr ? 0 : readers->GetCount();
    for (int32_t i = 0; i < count; ++i) {
        HObject* entry = FindProjectUserEntry(project, readers->GetAt(i).GetDWord());
        if (entry == nullptr) continue;
        RemoveID(ExistingVector(entry, "DocNotified"), document->GetOID());
        HRecord* stamps = AsRecord(entry->GetObject("DNTS"));
        if (stamps != nullptr) stamps->RemoveItem(document->GetOID());
    }
    if (!document->GetValue("FileName").IsEmpty()) QueueProjectFileDeletion(document->GetOID());
    for (HObject* comment : MembersOf(AsCollection(document->GetObject("Comments")))) {
        QueueProjectFileDeletion(comment->GetOID());
    }
}

void RemoveProjectSubtree(HObject* project, HObject* node) {
    if (AsTarget(node) == nullptr) return;
    TreeWalkGuard guard;
    CheckSubtree(node, guard);
    RemoveSubtree(project, node);
}
