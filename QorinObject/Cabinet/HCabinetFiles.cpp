#include "QorinObject/Cabinet/HCabinetFiles.h"

#include <cstring>
#include <iterator>
#include <string>
#include <typeinfo>

#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Cabinet/HCabinetFolders.h"
#include "QorinObject/Cabinet/HCabinetInt.h"
#include "QorinObject/Cabinet/HCabinetNotices.h"
#include "QorinObject/Cabinet/HFileList.h"
#include "QorinObject/Cabinet/HFolderFileNames.h"
#include "QorinObject/Cabinet/HSharedFolder.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "db/HDBValueGetter.h"
#include "odb/HChangeCount.h"
#include "odb/HCollection.h"
#include "odb/HDatabase.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HPersist.h"
#include "odb/HTarget.h"
#include "server/HDataPath.h"
#include "server/HGeneralSystem.h"
#include "server/HMultipart.h"
#include "server/HObjectPath.h"
#include "server/HSession.h"
#include "server/HSystem.h"
#include "system/HQorinException.h"
#include "system/HRecordStamps.h"

namespace {

constexpr int32_t kMemberKind = 1;
constexpr int32_t kListKind = 2;

const char* Safe(const char* text) { return text != nullptr ? text : ""; }

HTarget* RequireLogin() {
    HTarget* user = GetGeneralSystem()->GetLoginUser();
    if (user == nullptr) throw HServerException(10102);
    return user;
}

// The folder's "Files" list, made when missing.
HObject* FilesOf(HObject* folder) {
    return GetOrCreateRelation(folder, "Files", kListKind, "Folder", "FileList");
}

// The folder's existing "Files" list; 501 when it has none.
HObject* ExistingFilesOf(HObject* folder) {
    HTarget* target = AsTarget(folder);
    HObject* files = target != nullptr ? target->GetRelationOfKind("Files", kListKind) : nullptr;
    if (files == nullptr) throw HServerException(501);
    return files;
}

HValue Text(const char* text) { return HValue(Safe(text)); }

int32_t StoredSize(int64_t size) {
    return size < 0 ? 0 : size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

// Cabinet/<file ID>.
std::string ContentPath(uint32_t fileID) { return CabinetContentPath(fileID, 101); }

HServerFileActions& FileActions() { return GetGeneralSystem()->GetFileActions(); }

// A directory name from another module is a plain word of ASCII letters and
// digits, so that nothing but the data-file tree is ever reached.
bool IsModuleWord(const char* word) {
    if (word == nullptr || *word == '\0') return false;
    for (const char* p = word; *p != '\0'; ++p) {
        const char c = *p;
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

// A media-type part as stored: control bytes (CR and LF among them) would
// end up in a response header, so they are dropped.
HValue MediaTypePart(const HValue& value) {
    if (value.GetType() != HValue::TYPE_STRING) return value;
    std::string kept;
    for (const char* p = Safe(value.GetText()); *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != 0x7F) kept.push_back(*p);
    }
    return HValue(kept.c_str());
}

// The size limit of a visible or hidden folder (14905, 14906).
void CheckFileLimit(bool hidden, int64_t size) {
    const int64_t limit = GetCabinetFileLimit(hidden);
    if (limit < 1 || limit >= size) return;
    throw HQorinException(hidden ? 14906 : 14905);
}

void MoveSize(HTarget* file, HTarget* from, HTarget* to) {
    const int32_t size = file->GetValue("Size").GetInt();
    AddFolderTotalSize(from, -size);
    AddFolderTotalSize(to, size);
}

void Relink(HTarget* file, HTarget* folder) {
    FilesOf(folder);
    if (file->SetRelation("Folder", folder, "Files", kMemberKind) == 0) {
        throw HServerException(101);
    }
}

// IsHiddenFolder with the Cabinet object already read: a shared folder
// answers "IsHidden" by computing it.
// `read` records the cabinet's hidden root where the answer read it.
bool IsHiddenIn(HTarget* cabinet, HTarget* folder, HHiddenRootRead* read) {
    if (typeid(*folder) != typeid(HSharedFolder)) return IsHiddenFolder(folder);
    return static_cast<HSharedFolder*>(folder)->ComputeIsHidden(cabinet, read) != 0;
}

// Sets each named value in turn as SetValue would. A plain stored object
// (the class every file record and log entry is made of) takes them in one
// call that skips the look-up of names it cannot hold yet; the names are
// distinct, so what it stores is what SetValue stores name by name.
void SetEach(HObject* target, const HString* names, const HValue* const* values, int32_t count) {
    if (typeid(*target) == typeid(HTarget)) {
        static_cast<HTarget*>(target)->SetOwnValues(names, values, count);
        return;
    }
    for (int32_t i = 0; i < count; ++i) target->SetValue(names[i].GetText(), *values[i]);
}

// The values of a new file record, in the order the add sets them: its
// own fields, the creation stamp (SetCreator's: "Group" only for a group
// text), then "Mail".
void SetNewRecordValues(HTarget* record, HTarget* user, const HValue& subject, const HValue& data,
                        const HValue& fileName, const HValue& size, int32_t backs,
                        const char* group) {
    static const HString kNames[] = {"Subject", "Data", "FileName", "Size", "Backs",
                                     "CTime",   "UID",  "Creator",  "Mail", "Group"};
    static const HString kGroupNames[] = {"Subject", "Data", "FileName", "Size",  "Backs",
                                          "CTime",   "UID",  "Creator",  "Group", "Mail"};
    HValue now;
    now.SetTimeStamp(HSystem::GetSystem()->GetRequestTime());
    const HValue backsValue(backs);
    const HValue uid(static_cast<int32_t>(user->GetOID()));
    // Copies: a user object may answer computed values in one buffer.
    const HValue name = user->GetValue("Name");
    const HValue mail = user->GetValue("Mail");
    if (group == nullptr || *group == '\0') {
        const HValue* const values[] = {&subject, &data, &fileName, &size, &backsValue,
                                        &now,     &uid,  &name,     &mail};
        SetEach(record, kNames, values, static_cast<int32_t>(std::size(values)));
        return;
    }
    const HValue groupValue(group);
    const HValue* const values[] = {&subject, &data, &fileName, &size,       &backsValue,
                                    &now,     &uid,  &name,     &groupValue, &mail};
    static_assert(std::size(values) == std::size(kGroupNames));
    SetEach(record, kGroupNames, values, static_cast<int32_t>(std::size(values)));
}

// The new record's values set one by one, for a record of another class,
// which may hold what it is given otherwise.
void SetRecordValuesByName(HTarget* record, HTarget* user, const char* subject, const char* data,
                           const char* fileName, int64_t size, int32_t backs, const char* group) {
    record->SetValue("Subject", Text(subject));
    record->SetValue("Data", Text(data));
    record->SetValue("FileName", Text(fileName));
    record->SetInt("Size", StoredSize(size));
    record->SetInt("Backs", backs);
    SetCreator(record, group);
    record->SetValue("Mail", user->GetValue("Mail"));
}

// AddFileLog (record, "Create", comment, group) for a record just made with
// `subject`, `fileName` and `size` as its values, by the login user `user`.
void AddCreateLog(HTarget* record, HTarget* user, const HValue& subject, const HValue& fileName,
                  const HValue& size, const char* comment, const char* group) {
    HObject* logs = GetOrCreateChild(record, "Logs", HTYPE_COLLECTION, "List");
    HObject* entry = NewObjectOfClass("Object", logs);
    if (AsCollection(logs)->Add(entry) == 0) throw HServerException(502);
    static const HString kNames[] = {"TimeStamp", "UID",     "Name", "Subject", "FileName",
                                     "Size",      "Command", "Data", "Group"};
    HValue now;
    now.SetTimeStamp(GetGeneralSystem()->GetRequestTime());
    const HValue uid(static_cast<int32_t>(user->GetOID()));
    const HValue name = user->GetValue("Name");
    const HValue command("Create");
    const HValue data = Text(comment);
    const HValue groupValue = Text(group);
    const HValue* const values[] = {&now,  &uid,     &name, &subject,   &fileName,
                                    &size, &command, &data, &groupValue};
    static_assert(std::size(values) == std::size(kNames));
    // "Data" and "Group" are written only when given; "Group" is the last
    // name, so a missing one is left off the end.
    int32_t count = static_cast<int32_t>(std::size(values));
    if (comment == nullptr) {
        SetEach(entry, kNames, values, 7);
        if (group != nullptr) entry->SetValue("Group", groupValue);
        return;
    }
    if (group == nullptr) --count;
    SetEach(entry, kNames, values, count);
}

// What an add found out about its folder, its user and the cabinet before
// it changed anything, for the next add to the same folder by the same user:
// adds of a batch, one after another, would otherwise look the folder up,
// walk its parents for the hidden test, look for the user's "Personal"
// folder, the folder's subscribers and the user's entry again for each file.
// It is taken only when no stored object of any database has changed since
// the add that left it ended (odb_changes), with the same system, Cabinet
// object, login user and folder ID; the objects are fetched again by their
// IDs, as an unload between two adds changes nothing stored.
//
// That add's own changes leave each answer as it was: they make the record,
// its log and its entries in the file sets and lists, write the folder's
// "TotalSize", stamp the personal data, notify the subscribers and fill the
// user's entry. None of these is a member or "Parent" link of a folder, the
// cabinet's "Root" or "HiddenRoot" link, a hidden folder's name or record
// map, a folder's "Subscribes" list or the cabinet's user map; the hidden
// root and the relations the look-ups make on first use are made before the
// answers are taken, and the answers do not change with them.
struct AddRun {
    bool valid = false;
    uint64_t changes = 0;
    const void* system = nullptr;
    HDatabase* store = nullptr;
    uint32_t cabinetID = 0;
    HDatabase* userStore = nullptr;
    uint32_t userID = 0;
    uint32_t folderArgument = 0;
    // The answers.
    uint32_t folderID = 0;
    bool hidden = false;
    uint32_t filesID = 0;
    uint32_t personalID = 0;
    bool noSubscribers = false;
    uint32_t entryID = 0;
};

AddRun g_addRun;
bool g_addRunKept = true;

// The kept run when it holds for this add, else null.
const AddRun* KeptAddRun(HTarget* cabinet, HTarget* user, uint32_t folderID) {
    const AddRun& run = g_addRun;
    if (!g_addRunKept || !run.valid || run.changes != odb_changes::GetCount()) return nullptr;
    if (run.system != GetGeneralSystem() || run.folderArgument != folderID) return nullptr;
    if (run.store != cabinet->GetDatabase() || run.store == nullptr ||
        run.cabinetID != cabinet->GetOID()) {
        return nullptr;
    }
    if (run.userStore != user->GetDatabase() || run.userID != user->GetOID()) return nullptr;
    return &run;
}

// The stored target with that ID in the cabinet's database, or null.
HTarget* LoadTarget(HDatabase* store, uint32_t id) {
    return id != 0 ? AsTarget(store->Load(id)) : nullptr;
}

bool HasSubscribers(HObject* folder) {
    HDWordArray subscribers;
    CollectSubscribers(folder, subscribers);
    return subscribers.GetCount() != 0;
}

// The record made from a personal or session file object, its content moved
// in by `queueMove`.
template <class QueueMove>
uint32_t AddFromFileObject(const char* group, HObject* object, uint32_t folderID, bool internal,
                           QueueMove queueMove) {
    HTarget* record =
        CreateCabinetFileRecord("", "", group, 0, "", object->GetValue("FileName").GetText(),
                                object->GetValue("Size").GetInt(), folderID, internal);
    for (const char* name : {"FileName", "Size"}) {
        const HValue& value = object->GetValue(name);
        if (!value.IsEmpty()) record->SetValue(name, value);
    }
    record->SetValue("Type", MediaTypePart(object->GetValue("Type")));
    record->SetValue("SubType", MediaTypePart(object->GetValue("SubType")));
    queueMove(ContentPath(record->GetOID()));
    return record->GetOID();
}

// Answers the database application's file look-up. A look-up only reads:
// a run without the cabinet, or without its file set, has no such file and
// nothing is made on the way. A file without a folder is not readable.
bool FindFileForDBApplication(uint32_t fileID, HString* subject, HString* fileName, bool* removed,
                              bool* readable) {
    HObject* cabinet = nullptr;
    try {
        cabinet = GetGeneralSystem()->GetObject("Cabinet");
    } catch (const HServerException&) {
        return false;  // no system object in this run
    }
    if (cabinet == nullptr || fileID == 0 || AsCollection(cabinet->GetObject("Files")) == nullptr) {
        return false;
    }
    HTarget* file = FindCabinetFile(fileID);
    if (file == nullptr) return false;
    HTarget* folder = CabinetFolderLinkOf(file);
    if (subject != nullptr) *subject = Safe(file->GetValue("Subject").GetText());
    if (fileName != nullptr) *fileName = Safe(file->GetValue("FileName").GetText());
    if (removed != nullptr) *removed = IsCabinetFileRemoved(fileID);
    if (readable != nullptr) {
        *readable = folder != nullptr && folder->GetValue("DenyRead").GetInt() == 0;
    }
    return true;
}

// The database application finds the look-up from the start.
struct RegisterAtStart {
    RegisterAtStart() { RegisterCabinetFileServices(); }
} g_registerAtStart;

}  // namespace

void SetCabinetAddRunKeptForTesting(bool on) {
    g_addRunKept = on;
    g_addRun.valid = false;
}

void CheckFileNotDenyFull(HObject* file) {
    if (file == nullptr) return;
    // The file view answers 1 when denied, and the integer 0 when the file's
    // own record lifts its folder's denial.
    if (GetSharedFileView(file->GetOID())->GetValue("DenyFull").GetInt() != 0) {
        throw HServerException(10103);
    }
}

void CheckFolderFileSize(HObject* folder, int64_t size) {
    const bool hidden = IsHiddenFolder(folder);
    // The folder is looked up by its ID as GetFolderFileSizeLimit does, so a
    // folder missing from the cabinet's folder set is refused with its 501.
    GetCabinetFolder(folder->GetOID());
    CheckFileLimit(hidden, size);
}

HObject* FindFileByDisplayName(HObject* fileList, const char* name, uint32_t ownID) {
    if (name == nullptr) return nullptr;
    for (HObject* member : FileListMembers(fileList)) {
        if (member->GetOID() == ownID) continue;
        const HValue& subject = member->GetValue("Subject");
        const char* shown = Safe(subject.IsEmpty() ? member->GetValue("FileName").GetText()
                                                   : subject.GetText());
        if (std::strcmp(shown, name) == 0) return member;
    }
    return nullptr;
}

void CheckFileNameUnique(HObject* fileList, const char* subject, const char* fileName,
                         uint32_t ownID) {
    const char* name = *Safe(subject) != '\0' ? subject : fileName;
    if (*Safe(name) == '\0') throw HServerException(10302);
    // The folder's names as FindFileByDisplayName's walk finds them, read
    // once while nothing else changes (a batch of adds to one folder).
    if (HFolderFileNames::Instance().Contains(fileList, name, ownID)) {
        throw HQorinException(14901);
    }
}

HTarget* CreateCabinetFileRecord(const char* subject, const char* data, const char* group,
                                 int32_t backs, const char* comment, const char* fileName,
                                 int64_t size, uint32_t folderID, bool internal) {
    HTarget* user = RequireLogin();
    HTarget* cabinet = GetCabinet();
    // The answers of the previous add, when they hold (a copy: the kept run
    // is dropped until this add ends well).
    AddRun run;
    if (const AddRun* kept = KeptAddRun(cabinet, user, folderID)) run = *kept;
    g_addRun.valid = false;
    HDatabase* store = cabinet->GetDatabase();
    HTarget* folder = run.valid ? LoadTarget(store, run.folderID) : nullptr;
    HObject* all = run.valid ? store->Load(run.filesID) : nullptr;
    if (folder == nullptr || AsCollection(all) == nullptr) run.valid = false;
    HHiddenRootRead hiddenRoot;
    bool hidden = run.hidden;
    if (!run.valid) {
        folder = CabinetFolderByID(cabinet, folderID);
        hidden = IsHiddenIn(cabinet, folder, &hiddenRoot);
    }
    // RefuseHiddenForPages on the answer read above.
    if (!internal && hidden) throw HServerException(10103);
    if (!hidden) CheckFolderNotDenyFull(folder);
    // The size check looks the folder up among the cabinet's folders by its
    // ID. A non-zero folder ID was just found there, and nothing since can
    // take a folder out of that set; the root is found through its own
    // relation and may lie outside it (501), so it is looked up (a kept run
    // was left by an add that found it there).
    if (folderID == 0 && !run.valid) CabinetFolderByID(cabinet, folder->GetOID());
    CheckFileLimit(hidden, size);
    HObject* files = FilesOf(folder);
    if (!hidden) CheckFileNameUnique(files, subject, fileName, 0);

    if (!run.valid) all = CabinetFilesSet(cabinet);
    HTarget* record = AsTarget(NewObjectOfClass("Object", all));
    if (record == nullptr || AsCollection(all)->Add(record) == 0 ||
        AsCollection(files)->Add(record) == 0) {
        throw HServerException(502);
    }
    if (typeid(*record) == typeid(HTarget)) {
        // The log entry copies the values the record was just given.
        const HValue subjectValue = Text(subject);
        const HValue sizeValue(StoredSize(size));
        const HValue fileNameValue = Text(fileName);
        SetNewRecordValues(record, user, subjectValue, Text(data), fileNameValue, sizeValue, backs,
                           group);
        AddCreateLog(record, user, subjectValue, fileNameValue, sizeValue, comment, group);
    } else {
        SetRecordValuesByName(record, user, subject, data, fileName, size, backs, group);
        AddFileLog(record, "Create", comment, group);
    }
    uint32_t personalID = run.personalID;
    if (run.valid) {
        AddFolderTotalSizeKnowing(folder, StoredSize(size), personalID);
    } else {
        // Nothing since the hidden test touched the cabinet's hidden-root link.
        AddFolderTotalSizeIn(cabinet, folder, StoredSize(size), &hiddenRoot, &personalID);
    }
    if (!hidden && !(run.valid && run.noSubscribers)) NotifyFolderSubscribers(record, false);
    HTarget* entry = run.valid ? LoadTarget(store, run.entryID) : nullptr;
    if (entry == nullptr) entry = CabinetUserEntryByID(cabinet, user->GetOID());
    HObject* sent = GetOrCreateRelation(entry, "Sent", kListKind, "User", "Relation");
    AsCollection(sent)->Add(record);
    // The steps since the name check changed the new record, the folder's
    // size, the subscribers' notices and the user's entry, never another
    // file of the folder: its names stay known with this one added.
    if (!hidden) HFolderFileNames::Instance().Added(files, record);
    if (!run.valid) {
        run = AddRun{};
        run.system = GetGeneralSystem();
        run.store = store;
        run.cabinetID = cabinet->GetOID();
        run.userStore = user->GetDatabase();
        run.userID = user->GetOID();
        run.folderArgument = folderID;
        run.folderID = folder->GetOID();
        run.hidden = hidden;
        run.filesID = all->GetOID();
        run.personalID = personalID;
        // The notices went to the subscribers of the folder the record's link
        // names: skipped later only where that is the folder itself, whose
        // access record the rights check has already resolved.
        run.noSubscribers =
            !hidden && CabinetFolderLinkOf(record) == folder && !HasSubscribers(folder);
        run.entryID = entry->GetOID();
    }
    run.valid = true;
    run.changes = odb_changes::GetCount();
    g_addRun = run;
    return record;
}

uint32_t AddCabinetFileFromUpload(const char* subject, const char* data, const char* group,
                                  int32_t backs, const char* comment, HFileItem* upload,
                                  uint32_t folderID, bool internal) {
    if (upload == nullptr) throw HServerException(10201);
    // The uploaded name is kept as the file's name only; the content's path
    // is made of the new record's ID.
    HTarget* record = CreateCabinetFileRecord(subject, data, group, backs, comment,
                                              upload->value.GetText(), upload->size, folderID,
                                              internal);
    FileActions().Create(upload, ContentPath(record->GetOID()).c_str());
    return record->GetOID();
}

uint32_t AddCabinetFileFromStoredFile(const char* subject, const char* data, const char* group,
                                      int32_t backs, const char* comment, const char* directory,
                                      uint32_t id1, uint32_t id2, const char* fileName,
                                      uint32_t folderID, bool internal) {
    if (!IsModuleWord(directory) || id1 == 0) return 0;
    HDataPath source;
    if (!source.SetWithIDs(directory, static_cast<int32_t>(id1), static_cast<int32_t>(id2))) {
        return 0;
    }
    const int32_t size =
        GetDataFileSizeByIDs(directory, static_cast<int32_t>(id1), static_cast<int32_t>(id2));
    if (size < 0) return 0;
    HTarget* record = CreateCabinetFileRecord(subject, data, group, backs, comment, fileName,
                                              size, folderID, internal);
    FileActions().Move(source.GetText(), ContentPath(record->GetOID()).c_str());
    return record->GetOID();
}

uint32_t AddCabinetFileFromPersonalFile(const char* group, HObject* fileObject, uint32_t folderID,
                                        bool internal) {
    auto* stored = dynamic_cast<HPersist*>(fileObject);
    if (stored == nullptr || stored->GetOID() == 0) return 0;
    HTarget* user = GetGeneralSystem()->GetLoginUser();
    if (user != nullptr && user->GetDatabase() == stored->GetDatabase()) {
        HDataPath source;
        if (!source.Set("Personal", nullptr, static_cast<int32_t>(user->GetOID()),
                        static_cast<int32_t>(stored->GetOID()))) {
            return 0;
        }
        return AddFromFileObject(group, fileObject, folderID, internal,
                                 [&](const std::string& target) {
                                     FileActions().Move(source.GetText(), target.c_str());
                                 });
    }
    HSession* session = GetGeneralSystem()->GetSession();
    if (session == nullptr || !session->IsInSessionDatabase(fileObject)) return 0;
    return AddFromFileObject(group, fileObject, folderID, internal, [&](const std::string& target) {
        session->SessionMoveFileOut(static_cast<long>(stored->GetOID()), target.c_str());
    });
}

int32_t ModifyCabinetFile(uint32_t fileID, const char* subject, const char* data,
                          const char* group, int32_t backs, const char* comment, uint32_t folderID,
                          bool internal) {
    HTarget* user = RequireLogin();
    HTarget* file = GetCabinetFile(fileID);
    HTarget* old = CabinetFolderLinkOf(file);
    if (old == nullptr) throw HServerException(501);
    RefuseHiddenForPages(old, internal);
    CheckFileNotDenyFull(file);
    HTarget* target = folderID == old->GetOID() ? old : GetCabinetFolder(folderID);
    const bool moving = target != old;
    const bool hidden = IsHiddenFolder(target);
    // Every check before the first change.
    if (moving) {
        RefuseHiddenForPages(target, internal);
        CheckFolderNotDenyFull(target);
        CheckFileNameUnique(FilesOf(target), subject, file->GetValue("FileName").GetText(),
                            fileID);
    } else if (!hidden) {
        CheckFileNameUnique(ExistingFilesOf(old), subject, file->GetValue("FileName").GetText(),
                            fileID);
    }

    const bool renamed = std::strcmp(Safe(subject), Safe(file->GetValue("Subject").GetText())) != 0;
    file->SetValue("Subject", Text(subject));
    file->SetValue("Data", Text(data));
    SetModifier(file, group);
    file->SetValue("ModifierMail", user->GetValue("Mail"));
    if (IsCabinetBackupEnabled()) file->SetInt("Backs", backs);
    if (moving) {
        ClearFolderNotices(file);
        Relink(file, target);
        file->RemoveObject("Access");
        MoveSize(file, old, target);
    }
    if (renamed) {
        AddFileLog(file, "Rename", comment, group);
    } else if (*Safe(comment) != '\0') {
        AddFileLog(file, "Text", comment, group);
    }
    if (!hidden) NotifyFolderSubscribers(file, false);
    return 1;
}

int32_t MoveCabinetFile(uint32_t fileID, uint32_t folderID, bool skipAccessCheck) {
    HTarget* file = GetCabinetFile(fileID);
    HTarget* target = GetCabinetFolder(folderID);
    HTarget* old = CabinetFolderLinkOf(file);
    // Rights are checked for a web request only: a command-line run is never
    // refused (a forum post moved from the command line takes its hidden
    // attachments along, whose folders' access names nobody).
    if (!skipAccessCheck && IsCabinetRequestFromPage()) {
        // From a page a move needs a user with full rights on the file and
        // on where it goes, and never touches the hidden tree.
        RequireLogin();
        if (old != nullptr) RefuseHiddenForPages(old, false);
        RefuseHiddenForPages(target, false);
        CheckFileNotDenyFull(file);
        CheckFolderNotDenyFull(target);
    }
    HObject* files = FilesOf(target);
    if (!IsHiddenFolder(target)) {
        CheckFileNameUnique(files, file->GetValue("Subject").GetText(),
                            file->GetValue("FileName").GetText(), fileID);
    }
    if (old != nullptr && old->GetOID() == target->GetOID()) return 1;
    Relink(file, target);
    if (old != nullptr) {
        MoveSize(file, old, target);
    } else {
        AddFolderTotalSize(target, file->GetValue("Size").GetInt());
    }
    return 1;
}

uint32_t RenameCabinetFile(uint32_t fileID, const char* subject, const char* group) {
    HTarget* user = RequireLogin();
    HTarget* file = GetCabinetFile(fileID);
    CheckFileNotDenyFull(file);
    HTarget* folder = CabinetFolderLinkOf(file);
    if (folder == nullptr) throw HServerException(501);
    const bool hidden = IsHiddenFolder(folder);
    if (!hidden) {
        CheckFileNameUnique(ExistingFilesOf(folder), subject,
                            file->GetValue("FileName").GetText(), fileID);
    }
    file->SetValue("Subject", Text(subject));
    SetModifier(file, group);
    file->SetValue("ModifierMail", user->GetValue("Mail"));
    AddFileLog(file, "Rename", "", group);
    if (!hidden) NotifyFolderSubscribers(file, false);
    return fileID;
}

int32_t LockCabinetFile(uint32_t fileID) {
    HTarget* user = RequireLogin();
    if (!IsCabinetLockEnabled()) return 0;
    HTarget* file = GetCabinetFile(fileID);
    CheckFileNotDenyFull(file);
    if (GetFileLockHolder(file) != 0) throw HQorinException(14902);
    file->SetDWord("Editor", user->GetOID());
    return 1;
}

int32_t UnlockCabinetFile(uint32_t fileID) {
    HTarget* user = RequireLogin();
    HTarget* file = GetCabinetFile(fileID);
    const uint32_t holder = GetFileLockHolder(file);
    // Somebody else's lock goes only with full rights on the file or by an
    // administrator: otherwise any reader could break an editor's lock.
    if (holder != 0 && holder != user->GetOID() && !GetGeneralSystem()->IsAdministrator()) {
        CheckFileNotDenyFull(file);
    }
    file->RemoveValue("Editor");
    return 1;
}

int32_t SetCabinetFileAccess(uint32_t fileID, HProperties* args) {
    HTarget* file = GetCabinetFile(fileID);
    // A file's own record can lift its folder's denial: only a user with
    // full rights on both may write it.
    CheckFolderNotDenyFull(CabinetFolderLinkOf(file));
    CheckFileNotDenyFull(file);
    SetAccessFromArgs(file, "Access", args);
    return 1;
}

HTarget* GetCabinetFileForReader(uint32_t fileID, uint32_t* folderID, int32_t* readable) {
    HTarget* file = FindCabinetFile(fileID);
    if (file == nullptr || IsCabinetFileRemoved(fileID)) return nullptr;
    HTarget* folder = CabinetFolderLinkOf(file);
    if (folder == nullptr) return nullptr;
    if (folderID != nullptr) *folderID = folder->GetOID();
    if (readable != nullptr && !folder->GetValue("DenyRead").IsEmpty()) *readable = 0;
    return file;
}

bool IsCabinetFileNew(uint32_t fileID) {
    if (fileID == 0) return false;
    HTarget* file = FindCabinetFile(fileID);
    if (file == nullptr) return false;
    const bool changed = !file->GetValue("MTime").IsEmpty();
    const HValue& time = file->GetValue(changed ? "MTime" : "CTime");
    if (time.IsEmpty()) return false;
    const uint32_t by = file->GetValue(changed ? "MID" : "UID").GetDWord();
    HTarget* user = GetGeneralSystem()->GetLoginUser();
    if (user != nullptr && user->GetOID() == by) return false;
    const int64_t now = GetGeneralSystem()->GetRequestTime();
    return time.GetInt() >= now - kCabinetNoticeWindow && time.GetInt() <= now;
}

HObject* AddFileLog(HObject* file, const char* command, const char* data, const char* group) {
    HObject* logs = GetOrCreateChild(file, "Logs", HTYPE_COLLECTION, "List");
    HObject* entry = NewObjectOfClass("Object", logs);
    if (AsCollection(logs)->Add(entry) == 0) throw HServerException(502);
    HValue now;
    now.SetTimeStamp(GetGeneralSystem()->GetRequestTime());
    entry->SetValue("TimeStamp", now);
    if (HTarget* user = GetGeneralSystem()->GetLoginUser()) {
        entry->SetValue("UID", HValue(static_cast<int32_t>(user->GetOID())));
        entry->SetValue("Name", user->GetValue("Name"));
    }
    for (const char* name : {"Subject", "FileName", "Size"}) {
        entry->SetValue(name, file->GetValue(name));
    }
    entry->SetValue("Command", Text(command));
    if (data != nullptr) entry->SetValue("Data", Text(data));
    if (group != nullptr) entry->SetValue("Group", Text(group));
    return entry;
}

void RegisterCabinetFileServices() { GetDBApplicationServices().findFile = FindFileForDBApplication; }
