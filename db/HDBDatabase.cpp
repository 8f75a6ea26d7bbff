/*
 * Maintains the catalogue of databases under the data root "DB" and opens, commits, closes and
 * deletes the file that belongs to each entry. A DID leads through the root's "Databases" list to
 * an entry, and the entry asks the data system for the file's inner object and caches that
 * pointer. A commit with reload or a close makes the pointer stale, so the functions that do
 * either through the data system must also clear it. Changes are stored through CommitStoreToFile,
 * with the commit or close passed in as a callback. Registration at start-up hands the data system
 * callbacks into this catalogue.
 */
#include "db/HDBDatabase.h"
#include "db/HDBFileStore.h"

#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "VESKTools/HDate.h"
#include "VESKTools/HException.h"
#include "VESKTools/HOutput.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "db/HDBAccess.h"
#include "db/HDBFormView.h"
#include "db/HDBHelpers.h"
#include "db/HDBTemplate.h"
#include "db/HDBLibraryLog.h"
#include "db/HDBTotaling.h"
#include "db/HDBNotificationMail.h"
#include "db/HDBRecordCommentEditor.h"
#include "db/HDBRecordNotices.h"
#include "db/HDBRecordOperations.h"
#include "db/HDBSearchConditionFactory.h"
#include "db/HDBView.h"
#include "odb/HCollection.h"
#include "odb/HDatabase.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectRegister.h"
#include "odb/HPersist.h"
#include "server/HGeneralSystem.h"
#include "server/HMessageCatalog.h"
#include "server/HObjectPath.h"
#include "server/HSystem.h"
#include "system/HDBApplicationFiles.h"
#include "system/HDataSystemServices.h"
#include "system/HQorinDataSystem.h"
#include "system/HQorinException.h"
#include "system/HRecordStamps.h"

// The registered name must stay equal to what GetClassName answers and to the name
// AddDatabaseToFolder passes to NewObjectOfClass; the look-ups then rely on dynamic_cast to this
// class.
static HObjectRegister<HDBDatabase> s_registerDatabase("DBDatabase");

namespace {

constexpr const char kFileExtension[] = "dbmx";
constexpr const char kCurrentVersion[] = "9.0";
// "レコード" and "番号" in Shift_JIS: the default record-count word and the
// suffix of the record-number label.
constexpr const char kDefaultUnit[] = "\x83\x8c\x83\x52\x81\x5b\x83\x68";
constexpr const char kNumberSuffix[] = "\x94\xd4\x8d\x86";
// DeleteAllDatabases: the time budget, and the deletions per commit, so that
// a request never holds every deletion in memory at once.
constexpr int32_t kDeleteBudgetSeconds = 180;
constexpr int32_t kDeletionsPerPass = 10;
// The value 15 is binary 1111, so the four lowest rights are asked for in one call.
constexpr int32_t kAdministratorBits = 15;

// A function-local static is constructed on first use, so the clock can be reached from another
// file's static initializers whatever order they run in.
std::function<int32_t()>& Clock() {
    static std::function<int32_t()> clock;
    return clock;
}

// An empty std::function tests false, so setting a null clock falls back to the program's time.
int32_t Now() { return Clock() ? Clock()() : HGetCurrentTime(); }

// A commit that fails closes the file with its changes lost; saying so is
// the caller's only way to know. The rows are written first, so that the
// data system places the run's files before the COMMIT that makes them
// durable (the reload's own write then finds nothing left to write).
void CommitAndReloadOrThrow(HDatabase* file) {
    // A null file counts as a failed commit, so callers may pass the result of StoreOf unchecked.
    if (file == nullptr || file->Commit(1) != 1) HTHROW(HServerException, 403);
    GetDataSystem()->CommitStoreToFile(*file, [file] { return file->CommitAndReload(1) == 1; });
}

// A read-only file never commits: changes held in it would be dropped by its
// close without a word, so they are refused instead.
void RefuseUnstoredChanges(HDatabase* file) {
    // Only the pairing of read-only mode and held changes raises; a null file, a writable file and
    // an unchanged read-only file pass.
    if (file != nullptr && file->GetMode() == HDatabase::kReadOnly && file->HasChanges() != 0) {
        HTHROW(HServerException, 403);
    }
}

// The answer lives in the shared result object, so the reference holds its value only until the
// next call that writes there. Callers that need it longer must copy it.
const HValue& IntResult(int32_t value) {
    HObject::SharedResult.SetInt(value);
    return HObject::SharedResult;
}

// The data root without raising: null when the data system has none.
HObject* FindRoot() {
    // Unlike GetRoot this creates nothing, and an object under "DB" that is not a target counts as
    // missing.
    HObject* root = GetGeneralSystem()->GetObject("DB");
    return root != nullptr && root->QueryType(HTYPE_TARGET) != nullptr ? root : nullptr;
}

}  // namespace

void SetDBApplicationClock(std::function<int32_t()> clock) { Clock() = std::move(clock); }

// --- HDBApplication. -----------------------------------------------------------

HObject* HDBApplication::GetRoot() {
    return GetOrCreateChild(GetGeneralSystem(), "DB", HTYPE_TARGET, nullptr);
}

HDBDatabase* HDBApplication::FindDatabase(uint32_t did) {
    HCollection* list = AsCollection(GetRoot()->GetObject("Databases"));
    if (list == nullptr) HTHROW(HServerException, 501);
    // An unknown DID and a member of another class both come out of the cast as null; only a
    // missing list raises.
    return dynamic_cast<HDBDatabase*>(list->Lookup(did));
}

HDBDatabase* HDBApplication::GetDatabaseOrThrow(uint32_t did) {
    HDBDatabase* database = FindDatabase(did);
    // Raises the same 501 as a missing list, so a caller cannot tell the two cases apart by the
    // code.
    if (database == nullptr) HTHROW(HServerException, 501);
    return database;
}

void HDBApplication::CheckImageFileName(const char* fileName) {
    if (!IsImageFileName(fileName)) HTHROW(HQorinException, 13716);
}

// --- HDBDatabase. ------------------------------------------------------------------

HDBDatabase::~HDBDatabase() = default;

const char* HDBDatabase::GetClassName() { return "DBDatabase"; }

HObject* HDBDatabase::GetInner(uint32_t did, int32_t readOnly) {
    // Both names go through the entry's cache, so readOnly has no effect while an inner is cached.
    // A caller that must have a certain mode closes the file first, as HDBReadView does.
    return HDBApplication::GetDatabaseOrThrow(did)->GetObject(readOnly != 0 ? "InnerRead"
                                                                              : "Inner");
}

const char* HDBDatabase::GetFilePath(HString& out, uint32_t did) {
    // Built from the numeric ID alone, so no stored name reaches the path.
    out.Format("%s/db/%lu.%s", GetDataDirectory(), static_cast<unsigned long>(did),
               kFileExtension);
    // The text belongs to out, so the pointer is good only while out exists and is unchanged.
    return out.GetText();
}

const HValue& HDBDatabase::GetValue(const char* name) {
    // The computed names below are tried before the stored ones, so a stored property called
    // "Size" or "Unit" is not reachable through this method.
    if (name == nullptr) return HTarget::GetValue(name);
    if (HStrCmpNoCase(name, "AdminIsMe") == 0) {
        // A user without the right gets the empty value, not the integer 0.
        return IsAdministrator() ? IntResult(1) : HValue::Empty;
    }
    if (HStrCmpNoCase(name, "Size") == 0 || HStrCmpNoCase(name, "SizeMB") == 0) {
        const int64_t size = GetFileSize();
        if (size < 0) return HValue::Empty;
        if (HStrCmpNoCase(name, "SizeMB") == 0) {
            // Scaling by 2 to the power -20 divides by 1048576, so a file of 1572864 bytes answers
            // 1.5.
            HObject::SharedResult.SetReal(std::ldexp(static_cast<double>(size), -20));
        } else if (size > std::numeric_limits<int32_t>::max()) {
            // A size above 2147483647 does not fit the integer value and is answered as a real:
            // 3000000000 bytes becomes 3000000000.0. Callers of "Size" must accept both types.
            HObject::SharedResult.SetReal(static_cast<double>(size));
        } else {
            HObject::SharedResult.SetInt(static_cast<int32_t>(size));
        }
        return HObject::SharedResult;
    }
    const bool number = HStrCmpNoCase(name, "UnitNumber") == 0;
    if (number || HStrCmpNoCase(name, "Unit") == 0) {
        // Reading the unit opens the database file when no inner is cached, so this property can
        // raise 401 and leaves the file open.
        HObject* inner = OpenInner(-1);
        HString unit(inner->GetValue("UnitOption").GetText());
        // "UnitOption" wins over "UnitString", and the built-in word is used only when both are
        // empty.
        if (unit.IsEmpty()) unit = inner->GetValue("UnitString").GetText();
        if (unit.IsEmpty()) unit = kDefaultUnit;
        if (number) {
            HString label;
            // The label is built in a second string because unit is itself an argument of the
            // Format call.
            label.Format("%s%s", unit.GetText(), kNumberSuffix);
            unit = label;
        }
        HObject::SharedResult.SetString(unit);
        return HObject::SharedResult;
    }
    return HTarget::GetValue(name);
}

HObject* HDBDatabase::GetObject(const char* name) {
    if (name != nullptr && HStrCmpNoCase(name, "Inner") == 0) return OpenInner(-1);
    if (name != nullptr && HStrCmpNoCase(name, "InnerRead") == 0) return OpenInner(1);
    return HTarget::GetObject(name);
}

const HValue& HDBDatabase::Invoke(const char* name, HVector*) {
    if (name != nullptr && HStrCmpNoCase(name, "Close") == 0) return Close();
    return HValue::Empty;
}

bool HDBDatabase::IsAdministrator() {
    HObject* child = HTarget::GetObject("EditAccess");
    auto* list = dynamic_cast<HDBAccess*>(child);
    // An entry with no "EditAccess" list, or with an object of another class in its place,
    // restricts nobody. With a valid list, one denied bit is enough: if IsDenied answers 4, the
    // result is false.
    if (list == nullptr) return true;
    return !(list->IsValid() && list->IsDenied(kAdministratorBits) != 0);
}

HObject* HDBDatabase::OpenInner(int32_t mode) {
    if (m_inner != nullptr) return m_inner;
    HObject* inner = GetDataSystem()->OpenDBApplication(GetOID(), mode);
    if (inner == nullptr) HTHROW(HServerException, 401);
    // The cache is set only after a successful open, so a failed call leaves it null and the next
    // one tries again.
    m_inner = inner;
    return inner;
}

const HValue& HDBDatabase::Close() {
    // The entry's own cache decides: when it has handed out no inner, the data system is not asked
    // at all.
    if (m_inner == nullptr) return HValue::Empty;
    // When the data system reports nothing closed, the cached pointer is kept.
    if (GetDataSystem()->CloseDBApplication(GetOID()) == 0) return HValue::Empty;
    m_inner = nullptr;
    return IntResult(1);
}

void HDBDatabase::CloseReadOnlyInner() {
    HDatabase* file = StoreOf(m_inner);
    // The mode is read from the file and not from the name that was asked for, because the cached
    // inner may have been opened under either name.
    if (file == nullptr || file->GetMode() != HDatabase::kReadOnly) return;
    GetDataSystem()->CloseDBApplication(GetOID());
    m_inner = nullptr;
}

void HDBDatabase::CreateInner() {
    // A file of this ID still open in the run is the one being replaced.
    GetDataSystem()->CloseDBApplication(GetOID());
    // The cache must be cleared before "Inner" is asked for below; otherwise the pointer into the
    // replaced file would be answered and the version written there.
    m_inner = nullptr;
    if (CreateEmptyDatabaseFile(GetOID()) == 0) HTHROW(HServerException, 402);
    // The version is only set on the new inner here; storing it is left to a later commit.
    GetObject("Inner")->SetString("Version", kCurrentVersion);
}

int64_t HDBDatabase::GetFileSize() {
    HString path;
    GetFilePath(path, GetOID());
    struct stat status;
    // The size is that of the file on disk, so changes not committed yet are not counted.
    if (::stat(path.GetText(), &status) != 0) return -1;
    return static_cast<int64_t>(status.st_size);
}

// --- Look-ups by object. -----------------------------------------------------------

HObject* GetDBInnerOf(HObject* object) {
    HDatabase* file = StoreOf(object);
    return file != nullptr ? file->GetRootChild("Database") : nullptr;
}

HObject* GetDBParent(uint32_t did) {
    return HDBApplication::GetDatabaseOrThrow(did)->GetRelation("Parent");
}

HObject* GetDBFolderOfObject(HObject* object) {
    const uint32_t did = GetDataSystem()->FindDBIDByObject(object);
    // A DID of 0 means that the object belongs to no database file. FindDatabase answers null for
    // an unknown DID but still raises 501 when the list itself is missing.
    HDBDatabase* entry = did != 0 ? HDBApplication::FindDatabase(did) : nullptr;
    return entry != nullptr ? entry->GetRelation("Parent") : nullptr;
}

bool IsDatabaseAdministrator(uint32_t did) {
    return HDBApplication::GetDatabaseOrThrow(did)->IsAdministrator();
}

// --- Changes to the catalogue. ------------------------------------------------------

HDBDatabase* AddDatabaseToFolder(HObject* folder) {
    // The folder's side of the relation is made ready before the entry exists, so that SetRelation
    // below has a "Databases" relation to join.
    GetOrCreateRelation(folder, "Databases", 2, "Parent", "Relation");
    HObject* root = HDBApplication::GetRoot();
    HObject* list = GetOrCreateChild(root, "Databases", HTYPE_COLLECTION, "List");
    auto* entry = dynamic_cast<HDBDatabase*>(NewObjectOfClass("DBDatabase", root));
    // The entry needs both links: membership in the list makes it findable by DID, and the
    // relation "Parent" places it in its folder.
    if (entry == nullptr || AsCollection(list)->Add(entry) != 1) HTHROW(HServerException, 502);
    if (entry->SetRelation("Parent", folder, "Databases", 1) != 1) {
        HTHROW(HServerException, 502);
    }
    return entry;
}

void DeleteDatabase(HObject* list, uint32_t did) {
    HCollection* members = AsCollection(list);
    HObject* entry = members != nullptr ? members->Lookup(did) : nullptr;
    // The name is copied before the entry leaves the list, because the log text below still needs
    // it. For an unknown DID it is empty, and the file removal and the log entry go ahead all the
    // same.
    const HString name(entry != nullptr ? entry->GetValue("Name").GetText() : "");
    if (members != nullptr) members->RemoveByOID(did);
    GetDataSystem()->RemoveDBApplicationFiles(did);
    HMessageCatalog* labels = FindMessageCatalog("%s.%s.%s", "Logger", "CustomApp", "Delete");
    HString text;
    text.Format("(%s)%ld(%s)%s", HMessageCatalog::Get(labels, "DID", true),
                static_cast<long>(did), HMessageCatalog::Get(labels, "CustomAppName", true),
                name.GetText());
    // The text is passed as an argument of "%s" and not as the format, since a database name may
    // contain percent signs.
    WriteSystemLog("CustomApp", "Delete", "%s", text.GetText());
}

int32_t DeleteAllDatabases(int32_t* timeUp) {
    const int32_t deadline = Now() + kDeleteBudgetSeconds;
    int32_t deleted = 0;
    for (;;) {
        // The root and list are fetched anew in each pass, because the commit at the end of the
        // previous pass reloaded the file and pointers from before it must not be used. For
        // example, 25 databases take passes of 10, 10 and 5.
        HObject* root = HDBApplication::GetRoot();
        HObject* list = root->GetObject("Databases");
        HCollection* members = AsCollection(list);
        if (members == nullptr || members->GetCount() == 0) break;
        // The pass's entries are taken first: deleting while walking the
        // list would move the walk's position.
        std::vector<uint32_t> pass;
        for (HIterator* it = members->GetIterator();
             it->HasNext() && static_cast<int32_t>(pass.size()) < kDeletionsPerPass;) {
            if (HObject* entry = it->GetNext()) pass.push_back(entry->GetOID());
        }
        // Guards against an endless loop when the list has a count but its iterator yields no
        // usable entry.
        if (pass.empty()) break;
        for (uint32_t did : pass) {
            DeleteDatabase(list, did);
            ++deleted;
            // Leaves only this pass; the deletions already made are still committed below. With a
            // start at 1000 the deadline is 1180, and the work stops at 1181.
            if (Now() > deadline) break;
        }
        CommitAndReloadOrThrow(StoreOf(root));
        root = HDBApplication::GetRoot();
        members = AsCollection(root->GetObject("Databases"));
        // The empty list is tested before the time, so a run that deletes the last database late
        // is not reported as out of time.
        if (members == nullptr || members->GetCount() == 0) break;
        if (Now() > deadline) {
            if (timeUp != nullptr) *timeUp = 1;
            break;
        }
    }
    return deleted;
}

void CommitDatabaseFile(HDatabase* file, HDBDatabase* entry) {
    CommitAndReloadOrThrow(file);
    // Reached only when the commit succeeded; after a failure the exception leaves the entry's
    // cache as it was.
    if (entry != nullptr) entry->ForgetInner();
}

void CommitDatabaseByID(uint32_t did) {
    // Asking for the inner opens the file if it was not open, so this can raise 401 as well as 501
    // and 403.
    HObject* inner = HDBDatabase::GetInner(did, 0);
    CommitDatabaseFile(StoreOf(inner), HDBApplication::GetDatabaseOrThrow(did));
}

void CloseDatabaseByID(uint32_t did) {
    HDatabase* file = StoreOf(HDBDatabase::GetInner(did, 0));
    // The refusal comes before anything is closed, so the read-only file and its changes are still
    // there when the exception reaches the caller.
    RefuseUnstoredChanges(file);
    if (file != nullptr && file->GetMode() >= HDatabase::kReadWrite && file->Commit(0) != 1) {
        HTHROW(HServerException, 403);
    }
    // The close ends the file's transaction: the run's files go in place
    // before its COMMIT.
    HQorinDataSystem* system = GetDataSystem();
    auto close = [system, did] {
        system->CloseDBApplication(did);
        return true;
    };
    if (file != nullptr) {
        system->CommitStoreToFile(*file, close);
    } else {
        close();
    }
    // Without this the entry would go on answering a pointer into the closed file.
    HDBApplication::GetDatabaseOrThrow(did)->ForgetInner();
}

// --- The notifiers' read view. -----------------------------------------------------

HDBReadView::HDBReadView(uint32_t did, bool writable) : m_did(did) {
    // Closing also empties the entry's cache; without it the next line could answer an inner
    // already open in another mode. If either line raises, the object was never constructed and
    // its destructor does not run.
    CloseDatabaseByID(did);
    m_inner = HDBDatabase::GetInner(did, writable ? 0 : 1);
}

HDBReadView::~HDBReadView() {
    try {
        // The entry is looked up again by DID instead of being kept as a pointer, since the
        // catalogue may have been reloaded or the database deleted while the view lasted. A
        // writable view stays open, because CloseReadOnlyInner tests the mode.
        if (HDBDatabase* entry = HDBApplication::FindDatabase(m_did)) entry->CloseReadOnlyInner();
    } catch (...) {
        // Nothing leaves a destructor: a catalogue without the database
        // has no view left to close.
    }
}

// --- The data system's services. ---------------------------------------------------

void RegisterDBApplicationHooks() {
    // The first call comes from a static initializer at the end of this file, so the context and
    // each registration called here must work before main starts.
    HDataSystemHooks& hooks = HDataSystemContext::Instance().Hooks();
    hooks.dbApplicationRoot = [] { return FindRoot(); };
    RegisterDBTemplateHooks(hooks);
    // Differs from FindDatabase in that a missing root or list gives null instead of an exception.
    hooks.findDBDatabase = [](uint32_t did) -> HObject* {
        HObject* root = FindRoot();
        HCollection* list = root != nullptr ? AsCollection(root->GetObject("Databases")) : nullptr;
        return list != nullptr ? dynamic_cast<HDBDatabase*>(list->Lookup(did)) : nullptr;
    };
    hooks.getDBDatabaseFilePath = [](HString& out, uint32_t did) {
        HDBDatabase::GetFilePath(out, did);
    };
    hooks.forgetDBDatabaseInner = [](HObject* database) {
        if (auto* entry = dynamic_cast<HDBDatabase*>(database)) entry->ForgetInner();
    };
    hooks.isDBDatabaseAdministrator = [](HObject* database) {
        // An object that is no catalogue entry gives false, whereas an entry without an access
        // list gives true.
        auto* entry = dynamic_cast<HDBDatabase*>(database);
        return entry != nullptr && entry->IsAdministrator();
    };
    hooks.isDBAccessValid = [](HObject* access) {
        auto* list = dynamic_cast<HDBBaseAccess*>(access);
        return list != nullptr && list->IsValid();
    };
    hooks.isDBAccessDenied = [](HObject* access, int32_t bits) -> int32_t {
        auto* list = dynamic_cast<HDBBaseAccess*>(access);
        // An object that is no access list denies all the bits asked for: a query for 3 answers 3.
        return list != nullptr ? list->IsDenied(bits) : bits;
    };
    hooks.getDBAccess = [](HObject* object) -> HObject* {
        return FindDBAccessChild(object, "Access");
    };
    hooks.getDBAdvancedAccessByID = [](uint32_t did) -> HObject* {
        return GetDBAdvancedAccess(HDBDatabase::GetInner(did, 0));
    };
    hooks.canCreateDBFolder = [] { return CanCreateDBApplicationItem(1); };
    hooks.canCreateDatabase = [] { return CanCreateDBApplicationItem(2); };
    RegisterDBFileStoreHook();
    RegisterDBSearchConditionServices();
    RegisterDBRecordOperations();
    RegisterDBNotificationMail();
    RegisterDBRecordNotices();
    RegisterDBLibraryLog();
    RegisterDBTotalings();
    RegisterDBRecordCommentEditor();
    RegisterDBFormViews();
    RegisterDBViews();
}

namespace {

// Start-up registration: every program that links the modules has the
// database application's catalogue and rights in its data system.
const bool kDBApplicationHooksRegistered = (RegisterDBApplicationHooks(), true);

}  // namespace
