#include "QorinObject/Cabinet/HCabinetTrash.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Cabinet/HCabinetFiles.h"
#include "QorinObject/Cabinet/HCabinetFolders.h"
#include "QorinObject/Cabinet/HCabinetInt.h"
#include "QorinObject/Cabinet/HCabinetNotices.h"
#include "QorinObject/Cabinet/HCabinetVersions.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HDatabase.h"
#include "odb/HObjectCasts.h"
#include "odb/HPersist.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "system/HQorinException.h"

namespace {

constexpr int32_t kListKind = 2;
constexpr int32_t kLinkKind = 0;
constexpr int32_t kDaySeconds = 86400;
// One purge request works at most this long, so that it ends well within
// the web server's time-out; the caller repeats it while it answers true.
constexpr int32_t kPurgeSeconds = 60;
// Destroyed files per commit of a long purge: keeps the pending changes of
// one request bounded.
constexpr int32_t kFilesPerCommit = 1000;
// A trash whose head does not leave when it is destroyed is corrupt; the
// purge of expired heads stops instead of spinning on it.
constexpr int32_t kStuckHeadTries = 2;

std::function<int32_t()>& PurgeClock() {
    static std::function<int32_t()> clock;
    return clock;
}

int32_t CurrentClock() { return PurgeClock() ? PurgeClock()() : HGetCurrentTime(); }

HObject* GetTrash() {
    return GetOrCreateRelation(GetCabinet(), "Trush", kListKind, "Folder", "Relation");
}

// A store that cannot tie a file to its record's removal leaves the
// contents of the files a long purge destroys here, until their records are
// committed gone; outside a purge they are queued for the request's commit.
struct PurgeBatch {
    std::vector<std::string> paths;
};
PurgeBatch* g_batch = nullptr;

// The contents of a file destroyed for good go once the removal of its
// record is in the file: the store deletes them after the COMMIT that
// carries it (a long purge's batch, or the request's end), and a process
// that dies in between leaves them to the store's next open. Deleted any
// earlier, a death before that COMMIT would leave stored records whose
// contents are gone.
void DropContents(HObject* file) {
    auto* persist = static_cast<HPersist*>(file->QueryType(HTYPE_PERSIST));
    HDatabase* database = persist != nullptr ? persist->GetDatabase() : nullptr;
    const uint32_t oid = file->GetOID();
    for (std::string& path : StoredFileContentPaths(file)) {
        if (database != nullptr && database->DeleteWithObject(oid, path.c_str())) continue;
        if (g_batch != nullptr) {
            g_batch->paths.push_back(std::move(path));
        } else {
            GetGeneralSystem()->GetFileActions().Delete(path.c_str());
        }
    }
}

// Installs the batch for one purge. Finish hands what is left to the
// request's commit; leaving by an exception drops it, since then the
// request does not commit and those records stay.
class BatchScope {
public:
    BatchScope() {
        if (g_batch == nullptr) {
            g_batch = &m_batch;
            m_owner = true;
        }
    }
    ~BatchScope() {
        if (m_owner) g_batch = nullptr;
    }
    BatchScope(const BatchScope&) = delete;
    BatchScope& operator=(const BatchScope&) = delete;

    void Finish() {
        if (!m_owner) return;
        HServerFileActions& actions = GetGeneralSystem()->GetFileActions();
        for (const std::string& path : m_batch.paths) actions.Delete(path.c_str());
        m_batch.paths.clear();
    }

private:
    PurgeBatch m_batch;
    bool m_owner = false;
};

// Commits the "Cabinet" database to the file, which deletes the contents of
// the files that commit removed for good (or, for a store that cannot, this
// does it after the commit). Every pointer into the database is invalid
// afterwards.
void CommitBatch() {
    HDatabase* database = GetGeneralSystem()->GetDatabase("Cabinet");
    if (database == nullptr) throw HServerException(405);
    if (database->HasChanges() && database->CommitAndReload(0) != 1) {
        throw HServerException(403);
    }
    if (g_batch == nullptr) return;
    for (const std::string& path : g_batch->paths) HRemoveFile(path.c_str());
    g_batch->paths.clear();
}

void RequireAdministratorForPages(bool internal) {
    if (!internal) RequireCabinetAdministrator(10104);
}

HTarget* FirstFileOf(uint32_t folderID) {
    HTarget* folder = GetCabinetFolder(folderID);
    HCollection* files = AsCollection(folder->GetRelationOfKind("Files", kListKind));
    return files != nullptr ? AsTarget(files->GetHead()) : nullptr;
}

int32_t CountOf(HObject* folder, const char* relation) {
    HCollection* list = AsCollection(AsTarget(folder)->GetRelationOfKind(relation, kListKind));
    return list != nullptr ? list->GetCount() : 0;
}

// The members of the folder's "Folders" in their order, 0 for a member that
// does not load. IDs, not pointers: a batch commit reloads the database.
std::vector<uint32_t> SubfoldersOf(uint32_t folderID) {
    std::vector<uint32_t> members;
    HCollection* list =
        AsCollection(GetCabinetFolder(folderID)->GetRelationOfKind("Folders", kListKind));
    if (list == nullptr) return members;
    members.reserve(static_cast<size_t>(std::max(list->GetCount(), 0)));
    HIterator* walk = list->GetIterator();
    while (walk != nullptr && walk->HasNext()) {
        HObject* member = walk->GetNext();
        members.push_back(member != nullptr ? member->GetOID() : 0);
    }
    return members;
}

int32_t RemoveContents(uint32_t folderID, bool recursive, bool removeFolders, int32_t deadline,
                       int32_t& counter) {
    while (HTarget* file = FirstFileOf(folderID)) {
        DestroyCabinetFile(file);
        ++counter;
        if (CurrentClock() >= deadline) {
            HTarget* folder = GetCabinetFolder(folderID);
            if (CountOf(folder, "Files") > 0) return -2;
            if (!recursive) return -1;
            return CountOf(folder, "Folders") > 0 ? -2 : -1;
        }
        if (counter >= kFilesPerCommit) {
            CommitBatch();
            counter = 0;
        }
    }
    if (folderID == 0 || !recursive) return 0;
    // The subfolders are listed once: each is either kept in place or
    // removed from the list, so the members still to visit are the rest of
    // this list, and those kept count the places before them.
    int32_t kept = 0;
    for (const uint32_t member : SubfoldersOf(folderID)) {
        if (member == 0) {
            ++kept;  // a member that does not load is stepped over
            continue;
        }
        const int32_t result = RemoveContents(member, recursive, removeFolders, deadline, counter);
        if (result == -1) {
            const int32_t count = CountOf(GetCabinetFolder(folderID), "Folders");
            return (kept + 1 >= count && !removeFolders) ? -1 : -2;
        }
        if (result == -2) return -2;
        if (!removeFolders || IsUnnamedCabinetFolder(member)) {
            ++kept;
        } else if (AsCollection(GetCabinetFolders())->RemoveByOID(member) == 0) {
            ++kept;  // refused: step past it rather than try again forever
        }
    }
    return 0;
}

}  // namespace

void SetCabinetPurgeClock(std::function<int32_t()> clock) { PurgeClock() = std::move(clock); }

bool IsInTrashPeriod(HObject* entry) {
    if (entry == nullptr) return false;
    const int64_t since = static_cast<int64_t>(GetGeneralSystem()->GetRequestTime()) -
                          static_cast<int64_t>(GetCabinetDustDays()) * kDaySeconds;
    return entry->GetValue("TimeStamp").GetInt() >= since;
}

void PurgeExpiredTrash() {
    HCollection* files = AsCollection(GetCabinetFiles());
    uint32_t lastHead = 0;
    int32_t stuck = 0;
    for (;;) {
        HCollection* trash = AsCollection(GetTrash());
        HTarget* head = trash != nullptr ? AsTarget(trash->GetHead()) : nullptr;
        if (head == nullptr) return;
        HObject* entry = head->GetRelation("Log");
        if (entry != nullptr && IsInTrashPeriod(entry)) return;
        const uint32_t id = head->GetOID();
        if (id == lastHead && ++stuck >= kStuckHeadTries) return;
        lastHead = id;
        if (files->ContainsOID(id) == 0) {
            // Not a cabinet file at all: only take it out of the trash.
            trash->RemoveHead();
            continue;
        }
        DropContents(head);
        files->RemoveByOID(id);
    }
}

int32_t RemoveCabinetFile(uint32_t fileID, const char* comment, bool skipAccessCheck,
                          bool allowWithoutLogin, bool internal) {
    // Pages never skip a check.
    if (!internal) skipAccessCheck = allowWithoutLogin = false;
    if (GetGeneralSystem()->GetLoginUser() == nullptr && !allowWithoutLogin) {
        throw HServerException(10102);
    }
    HTarget* file = GetCabinetFile(fileID);
    // A file already in the trash has no folder to leave.
    HTarget* folder = CabinetLiveFolderOf(file);
    if (folder == nullptr) throw HServerException(501);
    const bool hidden = IsHiddenFolder(folder);
    // Rights are checked for a web request only: a command-line run is never
    // refused. A hidden folder's files belong to the module whose record
    // holds them, which checked its own rights before calling; the folder's
    // access names nobody, so checking it would refuse every module caller
    // (a memo's deletion among them).
    if (IsCabinetRequestFromPage()) {
        if (hidden && !internal) throw HServerException(10103);
        if (!skipAccessCheck && !hidden) CheckFileNotDenyFull(file);
    }
    if (!hidden && IsCabinetLockEnabled() && GetFileLockHolder(file) != 0) {
        throw HQorinException(14902);
    }
    HCollection* folderFiles = AsCollection(folder->GetRelationOfKind("Files", kListKind));
    if (!hidden && folderFiles == nullptr) throw HServerException(501);

    PurgeExpiredTrash();
    AddFolderTotalSize(folder, -file->GetValue("Size").GetInt());
    if (hidden) {
        DropContents(file);
        AsCollection(GetCabinetFiles())->RemoveByOID(fileID);
        return 1;
    }
    HObject* entry = AddFolderFileLog(folder, file, "FileRemove", comment);
    NotifyFolderSubscribers(file, true);
    folderFiles = AsCollection(folder->GetRelationOfKind("Files", kListKind));
    if (folderFiles == nullptr || folderFiles->RemoveMember(file) == 0) {
        throw HServerException(501);
    }
    if (AsCollection(GetTrash())->Add(file) == 0) throw HServerException(502);
    if (AsTarget(entry)->SetRelation("File", file, "Log", kLinkKind) == 0) {
        throw HServerException(502);
    }
    return 1;
}

int32_t RestoreCabinetFile(uint32_t folderID, uint32_t fileID, const char* comment, bool internal) {
    if (GetGeneralSystem()->GetLoginUser() == nullptr) throw HServerException(10102);
    HTarget* cabinet = GetCabinet();
    HCollection* trash = AsCollection(cabinet->GetRelationOfKind("Trush", kListKind));
    if (trash == nullptr) throw HServerException(501);
    HTarget* folder = GetCabinetFolder(folderID);
    const bool hidden = IsHiddenFolder(folder);
    if (!internal) {
        // A page restores only into a visible folder where the user has full
        // rights: otherwise the trash would be a way around both.
        if (hidden) throw HServerException(10103);
        CheckFolderNotDenyFull(folder);
    }
    HTarget* file = GetCabinetFile(fileID);
    CheckFileNotDenyFull(file);
    if (trash->ContainsOID(fileID) == 0) throw HServerException(501);
    HTarget* entry = AsTarget(file->GetRelation("Log"));
    if (entry == nullptr) throw HServerException(501);
    HObject* linked = entry->GetRelation("File");
    if (linked == nullptr || linked->GetOID() != fileID) throw HServerException(501);
    // A folder that never held a file has no list yet; it takes one as an
    // added file would.
    HObject* files = GetOrCreateRelation(folder, "Files", kListKind, "Folder", "FileList");
    if (!hidden) {
        CheckFileNameUnique(files, file->GetValue("Subject").GetText(),
                            file->GetValue("FileName").GetText(), fileID);
    }

    const HValue removedAt = entry->GetValue("TimeStamp");
    entry->RemoveRelation("File");
    HValue now;
    now.SetTimeStamp(GetGeneralSystem()->GetRequestTime());
    entry->SetValue("RTime", now);
    trash->RemoveMember(file);
    if (AsCollection(files)->Add(file) == 0) throw HServerException(502);
    HObject* restored = AddFolderFileLog(folder, file, "FileRestore", comment);
    restored->SetValue("BTime", removedAt);
    AddFolderTotalSize(folder, file->GetValue("Size").GetInt());
    if (!hidden) NotifyFolderSubscribers(file, false);
    return 1;
}

void DestroyCabinetFile(HObject* file) {
    if (HTarget* folder = CabinetLiveFolderOf(file)) {
        AddFolderTotalSize(folder, -file->GetValue("Size").GetInt());
    }
    NotifyFolderSubscribers(file, true);
    DropContents(file);
    AsCollection(GetCabinetFiles())->RemoveByOID(file->GetOID());
}

int32_t RemoveFolderContents(uint32_t folderID, bool recursive, bool removeFolders,
                             int32_t deadline, int32_t& counter, bool internal) {
    RequireAdministratorForPages(internal);
    BatchScope batch;
    const int32_t result = RemoveContents(folderID, recursive, removeFolders, deadline, counter);
    batch.Finish();
    return result;
}

bool PurgeCabinetTrash(uint32_t folderID, bool recursive, bool removeFolders, bool internal) {
    RequireAdministratorForPages(internal);
    bool valid = false;
    if (folderID != 0) {
        HCollection* folders = AsCollection(GetCabinetFolders());
        HObject* folder = folders != nullptr ? folders->Lookup(folderID) : nullptr;
        valid = folder != nullptr && !IsHiddenFolder(folder);
    } else {
        valid = !recursive;
    }
    if (!valid) throw HQorinException(14922);
    const int32_t deadline = CurrentClock() + kPurgeSeconds;
    BatchScope batch;
    PurgeExpiredTrash();
    int32_t counter = 0;
    const int32_t result = RemoveContents(folderID, recursive, removeFolders, deadline, counter);
    batch.Finish();
    return result == -2;
}
