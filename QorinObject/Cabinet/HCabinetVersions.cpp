#include "QorinObject/Cabinet/HCabinetVersions.h"

#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Cabinet/HCabinetFiles.h"
#include "QorinObject/Cabinet/HCabinetFolders.h"
#include "QorinObject/Cabinet/HCabinetNotices.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"
#include "server/HDataPath.h"
#include "server/HGeneralSystem.h"
#include "server/HMultipart.h"
#include "server/HObjectPath.h"
#include "system/HQorinException.h"
#include "system/HRecordStamps.h"

namespace {

constexpr int32_t kMemberKind = 1;
constexpr int32_t kListKind = 2;
constexpr const char* kCabinetDirectory = "Cabinet";

HTarget* RequireLogin() {
    HTarget* user = GetGeneralSystem()->GetLoginUser();
    if (user == nullptr) throw HServerException(10102);
    return user;
}

const char* Safe(const char* text) { return text != nullptr ? text : ""; }

bool IsSet(HObject* object, const char* name) { return object->GetValue(name).GetInt() != 0; }

// The file's folder; 501 when the file has none (a file in the trash hangs
// below the Cabinet object, which is no folder either).
HTarget* FolderOf(HTarget* file) {
    HTarget* folder = AsTarget(file->GetRelationOfKind("Folder", kMemberKind));
    if (folder == nullptr || folder->GetOID() == GetCabinet()->GetOID()) {
        throw HServerException(501);
    }
    return folder;
}

// The common start of a change: the file, its folder and whether that is
// hidden; a page never reaches a hidden folder's file.
struct FileInFolder {
    HTarget* file;
    HTarget* folder;
    bool hidden;
};

FileInFolder OpenForChange(uint32_t fileID, bool internal) {
    HTarget* file = GetCabinetFile(fileID);
    HTarget* folder = FolderOf(file);
    const bool hidden = IsHiddenFolder(folder);
    if (hidden && !internal) throw HServerException(10103);
    // A module changing its own attachment answers for the rights itself,
    // as it does when it adds one.
    if (!hidden) CheckFileNotDenyFull(file);
    return {file, folder, hidden};
}

// Cabinet/<ID>: only the fixed word and an object ID reach the path.
std::string ContentPath(uint32_t id) {
    HDataPath path;
    if (!path.SetWithIDs(kCabinetDirectory, static_cast<int32_t>(id), 0)) {
        throw HServerException(501);
    }
    return path.GetText();
}

HServerFileActions& FileActions() { return GetGeneralSystem()->GetFileActions(); }

// The file's existing "Logs", 501 when it has none.
HObject* ExistingLogs(HTarget* file) {
    HObject* logs = file->GetObject("Logs");
    if (AsCollection(logs) == nullptr) throw HServerException(501);
    return logs;
}

// The entries of "Logs" newest first; the list's "Reverse" is left at 1.
std::vector<HObject*> NewestFirst(HObject* logs) {
    std::vector<HObject*> entries;
    logs->SetValue("Reverse", HValue(1));
    HIterator* walk = AsCollection(logs)->GetIterator();
    while (walk != nullptr && walk->HasNext()) {
        HObject* entry = walk->GetNext();
        if (entry != nullptr) entries.push_back(entry);
    }
    return entries;
}

// The kept earlier versions in walk order: every version entry after the
// current one, passing over those a rollback put back, up to the first one
// whose content is not kept.
std::vector<HObject*> KeptVersions(const std::vector<HObject*>& entries) {
    std::vector<HObject*> kept;
    bool current = true;
    for (HObject* entry : entries) {
        if (!IsVersionEntry(entry)) continue;
        if (current) {
            current = false;
            continue;
        }
        if (!entry->GetValue("RID").IsEmpty()) continue;
        if (!IsSet(entry, "Back")) break;
        kept.push_back(entry);
    }
    return kept;
}

HObject* CurrentVersion(const std::vector<HObject*>& entries) {
    for (HObject* entry : entries) {
        if (IsVersionEntry(entry)) return entry;
    }
    return nullptr;
}

void StampChange(HTarget* file, HTarget* user, const char* group) {
    SetModifier(file, group);
    file->SetValue("ModifierMail", user->GetValue("Mail"));
}

int32_t SizeDelta(int32_t newSize, int32_t oldSize) {
    const int64_t delta = static_cast<int64_t>(newSize) - oldSize;
    return delta > INT32_MAX ? INT32_MAX : delta < INT32_MIN ? INT32_MIN : static_cast<int32_t>(delta);
}

}  // namespace

bool IsVersionEntry(HObject* entry) {
    if (entry == nullptr) return false;
    const char* command = entry->GetValue("Command").GetText();
    if (command == nullptr) return false;
    return HStrCmpNoCase(command, "Create") == 0 || HStrCmpNoCase(command, "Update") == 0 ||
           HStrCmpNoCase(command, "Rollback") == 0;
}

int32_t UpdateCabinetFile(uint32_t fileID, const char* group, const char* comment,
                          HFileItem* upload, bool internal) {
    HTarget* user = RequireLogin();
    if (upload == nullptr) throw HServerException(10201);
    FileInFolder target = OpenForChange(fileID, internal);
    HTarget* file = target.file;
    if (IsCabinetLockEnabled() && !target.hidden) {
        const uint32_t holder = GetFileLockHolder(file);
        if (holder == 0) throw HQorinException(14903);
        if (holder != user->GetOID()) throw HQorinException(14902);
    }
    const char* fileName = upload->value.GetText();
    const int32_t newSize = upload->size < 0 ? 0 : upload->size;
    if (*Safe(file->GetValue("Subject").GetText()) == '\0' && !target.hidden) {
        HObject* files = target.folder->GetRelationOfKind("Files", kListKind);
        if (files == nullptr) throw HServerException(501);
        CheckFileNameUnique(files, "", fileName, fileID);
    }
    CheckFolderFileSize(target.folder, newSize);
    int32_t keep = -1;
    if (IsCabinetBackupEnabled()) {
        keep = file->GetValue("Backs").GetInt();
        if (keep < 1) keep = 0;
    }
    HObject* logs = keep >= 0 ? ExistingLogs(file) : nullptr;

    file->RemoveValue("Editor");
    const HValue name(Safe(fileName));
    file->SetValue("FileName", name);
    const int32_t oldSize = file->GetValue("Size").GetInt();
    file->SetInt("Size", newSize);
    StampChange(file, user, group);

    const std::string current = ContentPath(fileID);
    if (logs != nullptr) {
        std::vector<HObject*> entries = NewestFirst(logs);
        if (HObject* now = CurrentVersion(entries); now != nullptr && keep > 0) {
            now->SetValue("Back", HValue(1));
            FileActions().Move(current.c_str(), ContentPath(now->GetOID()).c_str());
        }
        // The content being replaced is the newest kept version: of those
        // kept before, the keep - 1 newest stay.
        int32_t counted = 0;
        for (HObject* entry : KeptVersions(entries)) {
            if (++counted < keep) continue;
            FileActions().Delete(ContentPath(entry->GetOID()).c_str());
            entry->RemoveValue("Back");
        }
        logs->SetValue("Reverse", HValue(0));
    }
    if (keep < 1) FileActions().Delete(current.c_str());
    FileActions().Create(upload, current.c_str());
    AddFileLog(file, "Update", comment, group);
    AddFolderTotalSize(target.folder, SizeDelta(newSize, oldSize));
    if (!target.hidden) NotifyFolderSubscribers(file, false);
    return 1;
}

int32_t RollbackCabinetFile(uint32_t fileID, uint32_t entryID, const char* group, bool internal) {
    HTarget* user = RequireLogin();
    FileInFolder target = OpenForChange(fileID, internal);
    HTarget* file = target.file;
    if (IsCabinetLockEnabled() && !target.hidden) {
        const uint32_t holder = GetFileLockHolder(file);
        if (holder != 0 && holder != user->GetOID()) throw HQorinException(14902);
    }
    HObject* logs = ExistingLogs(file);
    HObject* chosen = entryID != 0 ? AsCollection(logs)->Lookup(entryID) : nullptr;
    if (chosen == nullptr) throw HServerException(501);
    // Only a version entry names a content: a "Back" on any other entry is
    // corrupt, and its ID must never become a content path.
    if (!IsVersionEntry(chosen)) throw HServerException(501);
    if (!IsSet(chosen, "Back")) throw HQorinException(14904);
    std::vector<HObject*> entries = NewestFirst(logs);
    HObject* now = CurrentVersion(entries);
    // The current content's entry is never a kept version, even with a
    // stray "Back": moving it out and back in would gain nothing.
    if (now == nullptr || now->GetOID() == chosen->GetOID()) throw HQorinException(14904);

    file->RemoveValue("Editor");
    const std::string current = ContentPath(fileID);
    now->SetValue("Back", HValue(1));
    FileActions().Move(current.c_str(), ContentPath(now->GetOID()).c_str());
    StampChange(file, user, group);
    const int32_t oldSize = file->GetValue("Size").GetInt();
    file->SetValue("FileName", chosen->GetValue("FileName"));
    file->SetValue("Size", chosen->GetValue("Size"));
    chosen->RemoveValue("Back");
    FileActions().Move(ContentPath(chosen->GetOID()).c_str(), current.c_str());

    const char* chosenGroup = chosen->GetValue("Group").GetText();
    HObject* entry = AddFileLog(file, "Rollback", nullptr,
                                chosenGroup != nullptr && *chosenGroup != '\0' ? chosenGroup
                                                                               : nullptr);
    entry->SetValue("BTime", chosen->GetValue("TimeStamp"));
    entry->SetValue("BID", HValue(static_cast<int32_t>(chosen->GetOID())));
    chosen->SetValue("RTime", entry->GetValue("TimeStamp"));
    chosen->SetValue("RID", HValue(static_cast<int32_t>(entry->GetOID())));
    AddFolderTotalSize(target.folder, SizeDelta(file->GetValue("Size").GetInt(), oldSize));
    if (!target.hidden) NotifyFolderSubscribers(file, false);
    return 1;
}

std::vector<std::string> StoredFileContentPaths(HObject* file) {
    std::vector<std::string> paths;
    HTarget* target = AsTarget(file);
    if (target == nullptr || target->GetOID() == 0) return paths;
    HObject* logs = target->GetObject("Logs");
    if (AsCollection(logs) != nullptr) {
        for (HObject* entry : KeptVersions(NewestFirst(logs))) {
            paths.push_back(ContentPath(entry->GetOID()));
        }
    }
    paths.push_back(ContentPath(target->GetOID()));
    return paths;
}

void DeleteStoredFileContents(HObject* file) {
    for (const std::string& path : StoredFileContentPaths(file)) {
        FileActions().Delete(path.c_str());
    }
}
