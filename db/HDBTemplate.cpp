/*
 * Keeps the list of database templates and makes templates from databases or outside files, and
 * databases from templates, by copying whole SQLite files. A list entry and its file share one
 * object ID, and the entry carries a name and memo of its own beside those in the file. Making a
 * template adds the entry first, since its ID gives the file path, then copies, strips, commits
 * and closes the file; a failure up to there takes entry and file out again. Making a database
 * releases the template's file first, so that the copy reads committed data. A template caches the
 * root object of its opened file, which must be forgotten when that file is closed.
 */
#include "db/HDBTemplate.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstring>

#include "VESKTools/HException.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HString.h"
#include "db/HDBAccess.h"
#include "db/HDBDatabase.h"
#include "db/HDBDefault.h"
#include "db/HDBField.h"
#include "db/HDBFieldRelation.h"
#include "db/HDBFieldSettings.h"
#include "db/HDBFolder.h"
#include "db/HDBHelpers.h"
#include "db/HDBIndexUpkeep.h"
#include "db/HDBJuvet80ToTamvik90.h"
#include "db/HDBMailRecordConf.h"
#include "db/HDBMyLink.h"
#include "db/HDBOptimizer.h"
#include "db/HDBRecordCopier.h"
#include "db/HDBTasks.h"
#include "db/HDBViewFormat.h"
#include "odb/HCollection.h"
#include "odb/HDatabase.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HObjectRegister.h"
#include "odb/HPersist.h"
#include "server/HFieldParsers.h"
#include "server/HServerException.h"
#include "system/HDataSystemServices.h"
#include "system/HQorinDataSystem.h"
#include "system/HRecordStamps.h"
#include "system/HSystemSettings.h"

// NewTemplate asks for its object by the registered name, and IsClass compares the name from
// GetClassName, so the two spellings have to stay the same.
static HObjectRegister<HDBTemplates> s_registerTemplates("DBTemplates");
static HObjectRegister<HDBTemplate> s_registerTemplate("DBTemplate");

namespace {

// CheckTemplateName throws this as a plain int, so a handler for HServerException does not catch
// it.
constexpr int32_t kNameTakenCode = 13920;
constexpr int32_t kDatabaseNameTakenCode = 13701;

// An exact, case-sensitive comparison of the stored class name. A null object, or one without the
// persist interface, is of no class, so callers can pass lookup results unchecked.
bool IsClass(HObject* object, const char* className) {
    auto* persist =
        object != nullptr ? static_cast<HPersist*>(object->QueryType(HTYPE_PERSIST)) : nullptr;
    return persist != nullptr && std::strcmp(persist->GetClassName(), className) == 0;
}

// Null removes the value, while an empty text is stored as such. The removal matters in copied
// files, which would otherwise keep the HTML memo of their source.
void SetMemoHtml(HObject* inner, const char* memoHtml) {
    if (memoHtml != nullptr) {
        inner->SetString("MemoHtml", memoHtml);
    } else {
        inner->RemoveValue("MemoHtml");
    }
}

// Opens the file of a new template or database read-write; 401 when it does
// not open, 501 when it has no root "Database".
HObject* OpenCopiedFile(uint32_t id) {
    HObject* inner = nullptr;
    // Only an HServerException becomes 401; other exceptions pass through to the caller's cleanup.
    try {
        inner = GetDataSystem()->OpenDBApplication(id, HQorinDataSystem::kKindReadWrite);
    } catch (const HServerException&) {
        HTHROW(HServerException, 401);
    }
    if (inner == nullptr) HTHROW(HServerException, 501);
    return inner;
}

// Commits the file of an open template or database and closes it in the
// data system.
void CommitAndCloseFile(HObject* inner, uint32_t id) {
    HDatabase* file = StoreOf(inner);
    // A file opened for reading only, or an inner without a store, is closed without a commit. A
    // failed commit throws 403 before the close, and the callers then drop the template.
    if (file != nullptr && file->GetMode() >= HDatabase::kReadWrite && file->Commit(0) != 1) {
        HTHROW(HServerException, 403);
    }
    GetDataSystem()->CloseDBTemplateFile(id);
}

// The entry is in the list when this returns, before any file exists for it. From then on the
// caller has to call DropFailedTemplate when a step fails.
HDBTemplate* NewTemplate(HObject* templates) {
    HObject* object = NewObjectOfClass("DBTemplate", templates);
    auto* dbTemplate = dynamic_cast<HDBTemplate*>(object);
    HCollection* members = RequireCollection(templates);
    if (dbTemplate == nullptr || members->Add(object) != 1) HTHROW(HServerException, 501);
    return dbTemplate;
}

// Takes a template whose making failed out of the list and the store: a
// list entry without its file would show a template nobody can use.
void DropFailedTemplate(HObject* templates, uint32_t tid) {
    // Closed here as well because RemoveDBTemplate does nothing, not even close the file, when the
    // ID is not in the list.
    GetDataSystem()->CloseDBTemplateFile(tid);
    RemoveDBTemplate(templates, tid);
}

// Settings copied from another database or installation that would write
// a script or foreign address into pages: the page addresses and colours of
// "Customize" that the customisation checks refuse.
void PurgeUnsafeCustomize(HObject* inner) {
    HObject* customize = inner->GetObject("Customize");
    if (customize == nullptr) return;
    for (const char* name : {"HeaderBgURL", "LogoURL", "LogoLink", "bgURL"}) {
        const HValue& value = customize->GetValue(name);
        if (!value.IsEmpty() && !IsAllowedURLScheme(value.GetText(), false)) {
            customize->RemoveValue(name);
        }
    }
    const HValue& color = customize->GetValue("Color");
    if (!color.IsEmpty() && !IsDBColorText(color.GetText())) customize->RemoveValue("Color");
}

// Only imported files go through this. A template made from a database of this installation keeps
// its access rights, defaults and relations, as the users and databases they name exist here.
void ResetInstallationSettings(HObject* inner) {
    ResetDBAccessRights(inner);
    ClearUserFieldUIDs(inner);
    // Relations and record copiers name databases of another installation.
    ResetFieldRelations(inner);
    RemoveNotificationSettings(inner);
    if (auto* defaults = dynamic_cast<HDBDefault*>(inner->GetObject("Default"))) {
        ResetDBDefault(defaults);
    }
    RemoveDBMailRecordConf(inner);
    ClearDBRecordCopiers(inner);
    ClearTaskHandlers(inner);
}

// The name of an imported template: the root's own, else the first free
// "%s - %d".
void ChooseImportedName(HObject* templates, const char* rootName, HString& name) {
    // CheckTemplateName empties a refused name, and that is what keeps the loop going. Each try is
    // formatted from rootName, not from the last try: with "Sales" and "Sales - 1" taken, n = 1 is
    // refused and n = 2 gives "Sales - 2". A blank root name is refused first and then becomes " -
    // 1".
    name.AssignChars(rootName, -1);
    CheckTemplateName(templates, name, false, 0);
    for (int32_t n = 1; name.IsEmpty(); ++n) {
        name.Format("%s - %d", rootName, static_cast<int>(n));
        CheckTemplateName(templates, name, false, 0);
    }
}

}  // namespace

// --- The stored classes. -------------------------------------------------------------

HDBTemplates::~HDBTemplates() = default;

const char* HDBTemplates::GetClassName() { return "DBTemplates"; }

HDBTemplate::~HDBTemplate() = default;

const char* HDBTemplate::GetClassName() { return "DBTemplate"; }

// "Inner" and "InnerRead" are computed names in any case: they open the template's file on demand
// and differ only in the mode passed on. Other names go to the stored objects.
HObject* HDBTemplate::GetObject(const char* name) {
    if (name != nullptr && HStrCmpNoCase(name, "Inner") == 0) return GetInner(-1);
    if (name != nullptr && HStrCmpNoCase(name, "InnerRead") == 0) return GetInner(1);
    return HTarget::GetObject(name);
}

HObject* HDBTemplate::GetInner(int32_t mode) {
    // The mode counts only when the file is opened. Once an inner is cached it is returned
    // whatever mode is asked for, until ForgetInner.
    if (m_inner != nullptr) return m_inner;
    HObject* inner = nullptr;
    try {
        inner = GetDataSystem()->OpenDBApplication(GetOID(), mode);
    } catch (const HServerException&) {
        HTHROW(HServerException, 401);
    }
    if (inner == nullptr) HTHROW(HServerException, 401);
    m_inner = inner;
    return inner;
}

// The plain memo is written to the list entry and to the file, while the HTML memo is kept in the
// file only.
void HDBTemplate::SetMemo(const char* memo, const char* memoHtml) {
    SetString("Memo", memo);
    HObject* inner = GetInner(-1);
    inner->SetString("Memo", memo);
    SetMemoHtml(inner, memoHtml);
}

// --- The list. -------------------------------------------------------------------------

HObject* GetDBTemplateList() {
    // Creates nothing: without a root, or with a "Templates" of another class, the result is null.
    // GetOrCreateDBTemplates is the one to use before adding.
    HObject* root = GetDBApplicationRoot();
    HObject* list = root != nullptr ? root->GetObject("Templates") : nullptr;
    return IsClass(list, "DBTemplates") ? list : nullptr;
}

HObject* GetOrCreateDBTemplates() {
    return GetOrCreateChild(HDBApplication::GetRoot(), "Templates", HTYPE_COLLECTION,
                            "DBTemplates");
}

// Null when the list is no collection, the ID is not in it, or the member is not a "DBTemplate".
HDBTemplate* FindDBTemplateIn(HObject* templates, uint32_t tid) {
    HCollection* members = AsCollection(templates);
    HObject* member = members != nullptr ? members->Lookup(tid) : nullptr;
    return IsClass(member, "DBTemplate") ? dynamic_cast<HDBTemplate*>(member) : nullptr;
}

// Commits through the cached inner and forgets it, but leaves the file open in the data system;
// ReleaseTemplateFile does the closing. Without a cached inner nothing is committed. A failed
// commit throws 403 and keeps the inner cached.
void CloseTemplateFile(HDBTemplate* dbTemplate) {
    HObject* inner = dbTemplate != nullptr ? dbTemplate->GetCachedInner() : nullptr;
    if (inner == nullptr) return;
    HDatabase* file = StoreOf(inner);
    if (file != nullptr && file->GetMode() >= HDatabase::kReadWrite &&
        file->CommitAndReload(1) != 1) {
        HTHROW(HServerException, 403);
    }
    dbTemplate->ForgetInner();
}

void ReleaseTemplateFile(HDBTemplate* dbTemplate) {
    const uint32_t tid = dbTemplate->GetOID();
    // A file that is not open has nothing to commit, and opening it just to close it again is
    // avoided.
    if (GetDataSystem()->GetOpenApplicationFiles().count(tid) == 0) return;
    // Whoever opened it, its changes are committed before it is closed.
    dbTemplate->GetInner(-1);
    CloseTemplateFile(dbTemplate);
    GetDataSystem()->CloseDBTemplateFile(tid);
    dbTemplate->ForgetInner();
}

// Makes no check of its own, so a new name should pass CheckTemplateName first, with this
// template's ID as ignoreID; otherwise the template's present name counts as taken.
void SetTemplateName(HDBTemplate* dbTemplate, const char* name) {
    dbTemplate->SetString("Name", name);
    dbTemplate->GetInner(-1)->SetString("Name", name);
}

// With raise, a blank name throws the HServerException of CheckNotBlank and a taken one throws an
// int. Without raise, either refusal empties name, so the caller tests for an empty text. ignoreID
// 0 is passed for a new template, which has no entry yet.
void CheckTemplateName(HObject* templates, HString& name, bool raise, uint32_t ignoreID) {
    int32_t refusal = 0;
    try {
        CheckNotBlank(name);
    } catch (const HServerException&) {
        if (raise) throw;
        refusal = 10204;
    }
    HCollection* members = refusal == 0 ? AsCollection(templates) : nullptr;
    if (members != nullptr) {
        for (HIterator* it = members->GetIterator(); it->HasNext();) {
            HObject* member = it->GetNext();
            if (member == nullptr || member->GetOID() == ignoreID) continue;
            // Case counts: "Sales" and "sales" can stand side by side.
            if (std::strcmp(member->GetValue("Name").GetText(), name.GetText()) == 0) {
                refusal = kNameTakenCode;
                break;
            }
        }
    }
    if (refusal == 0) return;
    // The name checks of the database application throw the code itself.
    if (raise) throw static_cast<int>(refusal);
    name.AssignChars("", 0);
}

// --- Making templates. -----------------------------------------------------------------

HDBTemplate* CreateTemplateFromDatabase(HObject* templates, uint32_t did, const char* name,
                                        const char* memo, const char* memoHtml) {
    HString checked(name);
    CheckTemplateName(templates, checked, true, 0);
    // The source is committed and closed first: the copy must read what the
    // file holds, and a read-write connection keeps its file locked.
    HDBApplication::GetDatabaseOrThrow(did);
    try {
        CloseDatabaseByID(did);
    } catch (const HServerException& error) {
        // A 401 from closing does not end the work; the file check below decides whether there is
        // something to copy.
        if (error.GetCode() != 401) throw;
    }
    HString source;
    HDBDatabase::GetFilePath(source, did);
    // Tested before NewTemplate, so a missing source leaves no entry to take back.
    if (!HFileExists(source.GetText())) HTHROW(HServerException, 401);

    HDBTemplate* dbTemplate = NewTemplate(templates);
    const uint32_t tid = dbTemplate->GetOID();
    dbTemplate->SetString("Name", checked.GetText());
    dbTemplate->SetString("Memo", memo);
    try {
        HString target;
        HDBDatabase::GetFilePath(target, tid);
        if (!CopyDBFileOnline(source.GetText(), target.GetText())) HTHROW(HServerException, 502);
        HObject* inner = OpenCopiedFile(tid);
        // From here the copy is stripped to its structure and settings: records, task activities
        // and mail record settings go, and the name, memo, times and creator become the template's
        // own.
        inner->RemoveObject("CreatorIndex");
        ClearAllRecords(tid, inner, 1);
        ClearTaskActivities(inner);
        RemoveDBMailRecordConf(inner);
        inner->SetInt("Template", 1);
        inner->SetString("Name", checked.GetText());
        inner->SetString("Memo", memo);
        SetMemoHtml(inner, memoHtml);
        // The records are gone, so the create-time index has nothing left to repair and is marked
        // as done.
        inner->SetInt("RepairedCreateTimeIndex", 1);
        TouchTime(inner, "MTime");
        TouchTime(inner, "CTime");
        SetUserStamp(inner, "UID", "Creater", nullptr, nullptr);
        CommitAndCloseFile(inner, tid);
    } catch (...) {
        DropFailedTemplate(templates, tid);
        throw;
    }
    dbTemplate->ForgetInner();
    // Runs after the commit and close, and outside the try: an exception here leaves the finished
    // template in the list.
    HDBTemplateOptimizer().Optimize(tid, 0);
    return dbTemplate;
}

HDBTemplate* ImportTemplateFile(HObject* templates, const char* path) {
    HDBTemplate* dbTemplate = NewTemplate(templates);
    const uint32_t tid = dbTemplate->GetOID();
    try {
        HString target;
        HDBDatabase::GetFilePath(target, tid);
        if (path == nullptr || !CopyDBFileOnline(path, target.GetText())) {
            HTHROW(HServerException, 502);
        }
        HObject* inner = OpenCopiedFile(tid);
        // Converted before anything is read, so the values and settings used below are in the
        // current layout.
        HDBJuvet80ToTamvik90::Instance()->ConvertDatabase(inner);

        dbTemplate->SetString("Memo", inner->GetValue("Memo").GetText());
        HString name;
        ChooseImportedName(templates, inner->GetValue("Name").GetText(), name);
        dbTemplate->SetString("Name", name.GetText());

        TouchTime(inner, "MTime");
        const bool isDatabase = inner->GetValue("Template").GetInt() == 0;
        // Only a file without any "Template" value gets a new creation time and creator; a file
        // that carries one keeps its own. The modification time is renewed for both.
        if (inner->GetValue("Template").IsEmpty()) {
            TouchTime(inner, "CTime");
            SetUserStamp(inner, "UID", "Creater", nullptr, nullptr);
        }
        ResetInstallationSettings(inner);
        // The file comes from outside: what a page would show as an address
        // passes the same checks as settings made here.
        RemoveInvalidLinks(inner);
        ClearBadURLDefaults(inner);
        PurgeUnsafeCustomize(inner);
        // A database file still holds records and is emptied and marked as a template here. A file
        // that is a template already needs only the index repair.
        if (isDatabase) {
            inner->RemoveObject("CreatorIndex");
            ClearAllRecords(tid, inner, 1);
            inner->SetInt("Template", 1);
            inner->SetInt("RepairedCreateTimeIndex", 1);
        } else {
            // The converters' repair, made once: a template has no records.
            dbTemplate->ForgetInner();
            RepairTemplateCreateTimeIndex(dbTemplate, true);
        }
        CommitAndCloseFile(inner, tid);
    } catch (...) {
        DropFailedTemplate(templates, tid);
        throw;
    }
    dbTemplate->ForgetInner();
    HDBTemplateOptimizer().Optimize(tid, 0);
    return dbTemplate;
}

uint32_t CreateDatabaseFromTemplate(HDBTemplate* dbTemplate, HObject* folder, const char* name,
                                    const char* memo, const char* memoHtml) {
    if (folder == nullptr) folder = GetOrCreateDBRootFolder();
    // Checked before the entry is made, so a refused name leaves nothing.
    CheckNotBlank(HString(name));
    // A taken name is refused with the database code here, not with the one for templates.
    IsNameTakenInDBFolder(folder, name, kDatabaseNameTakenCode, 0);

    // The template's file is committed and closed before it is read.
    const uint32_t tid = dbTemplate->GetOID();
    ReleaseTemplateFile(dbTemplate);
    HString source;
    HDBDatabase::GetFilePath(source, tid);

    HDBDatabase* entry = AddDatabaseToFolder(folder);
    const uint32_t did = entry->GetOID();
    entry->SetString("Name", name);
    entry->SetString("Memo", memo);
    HString target;
    HDBDatabase::GetFilePath(target, did);
    if (!CopyDBFileOnline(source.GetText(), target.GetText())) {
        // The entry was added before the copy because its ID gives the target path, so a failed
        // copy has to take it out again before 402 is thrown.
        DeleteDatabase(HDBApplication::GetRoot()->GetObject("Databases"), did);
        HTHROW(HServerException, 402);
    }

    HObject* inner = HDBDatabase::GetInner(did, 0);
    // The copy still carries the template mark, which would make a later import of this file take
    // it for a template.
    inner->RemoveValue("Template");
    inner->SetString("Name", name);
    inner->SetString("Memo", memo);
    SetMemoHtml(inner, memoHtml);
    inner->RemoveObject("CreatorIndex");
    ClearAllRecords(did, inner, 1);
    ClearTaskActivities(inner);
    RemoveDBMailRecordConf(inner);
    RemoveInvalidLinks(inner);
    ClearBadURLDefaults(inner);
    PurgeUnsafeCustomize(inner);
    // Takes the database ID, not the inner. Workers set in the template are not carried over, and
    // a template without tasks stays without them.
    ResetTaskWorkers(did);
    inner = HDBDatabase::GetInner(did, 0);
    TouchTime(inner, "CTime");
    SetUserStamp(inner, "UID", "Creater", nullptr, nullptr);
    TouchTime(inner, "MTime");
    return did;
}

// An unknown ID or a missing list changes nothing. The file is closed before it is deleted, so the
// data system does not keep a deleted file open.
void RemoveDBTemplate(HObject* templates, uint32_t tid) {
    HCollection* members = AsCollection(templates);
    if (members == nullptr || members->Lookup(tid) == nullptr) return;
    GetDataSystem()->CloseDBTemplateFile(tid);
    members->RemoveByOID(tid);
    GetDataSystem()->RemoveDBApplicationFiles(tid);
}

// --- File copies. ----------------------------------------------------------------------

bool CopyDBFileOnline(const char* source, const char* destination) {
    if (!HFileExists(source)) return false;
    HString temporary;
    // The copy is built under a name of this process, such as "<destination>.copy4711" for process
    // 4711, and gets the final name only when complete. A failed copy thus leaves no half-written
    // destination.
    temporary.Format("%s.copy%d", destination, static_cast<int>(::getpid()));
    HRemoveFile(temporary.GetText());
    sqlite3* from = nullptr;
    sqlite3* to = nullptr;
    bool copied = false;
    if (sqlite3_open_v2(source, &from, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_open_v2(temporary.GetText(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) == SQLITE_OK) {
        // Waits up to five seconds for a lock on the source instead of failing at once.
        sqlite3_busy_timeout(from, 5000);
        if (sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main")) {
            const int step = sqlite3_backup_step(backup, -1);
            // Both results are needed: finish can report SQLITE_OK although a busy or locked step
            // stopped the copy early, and only SQLITE_DONE says that all pages were copied.
            copied = sqlite3_backup_finish(backup) == SQLITE_OK && step == SQLITE_DONE;
        }
    }
    // SQLite may hand out a handle even when opening fails, so both are closed on every path;
    // closing a null handle does nothing. The target is closed before the rename, and a failed
    // close counts as a failed copy.
    sqlite3_close(from);
    if (sqlite3_close(to) != SQLITE_OK) copied = false;
    if (copied) copied = HRenameFile(temporary.GetText(), destination, false);
    if (!copied) HRemoveFile(temporary.GetText());
    return copied;
}

// Gives the data system access to templates through callbacks. The list hook does not create a
// missing list, and the forget hook ignores null and objects of other classes.
void RegisterDBTemplateHooks(HDataSystemHooks& hooks) {
    hooks.getDBTemplates = [] { return GetDBTemplateList(); };
    hooks.findDBTemplate = [](HObject* templates, uint32_t tid) -> HObject* {
        return FindDBTemplateIn(templates, tid);
    };
    hooks.forgetDBTemplateInner = [](HObject* dbTemplate) {
        if (auto* found = dynamic_cast<HDBTemplate*>(dbTemplate)) found->ForgetInner();
    };
}
