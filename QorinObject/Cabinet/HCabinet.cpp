/*
 * Reaches the objects of the shared file cabinet by name and makes many of them on first use, so a
 * call that looks like a plain read can write to the store. Most paths start at GetCabinet, then
 * go through a child set or a relation to a folder, file or user entry. Functions taking a cabinet
 * argument spare a caller that already holds it another look-up; several have a counterpart that
 * fetches it first. New folders join the "Folders" set before anything links to them, because
 * look-up by ID searches that set. Upload limits live under "Config" instead, written strictly and
 * read leniently.
 */
#include "QorinObject/Cabinet/HCabinet.h"

#include "QorinObject/Cabinet/HCabinetInt.h"
#include "QorinObject/Cabinet/HSharedFolder.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "server/HDataPath.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServer.h"
#include "server/HServerContext.h"

namespace {

HSharedFolder* AsFolder(HObject* object) {
    HSharedFolder* folder = dynamic_cast<HSharedFolder*>(object);
    // The cast also gives null for a null object, so a missing folder and an object of another
    // class end in the same error.
    if (folder == nullptr) throw HServerException(501);
    return folder;
}

// A new shared folder in the cabinet's "Folders".
HSharedFolder* NewFolder(HTarget* cabinet) {
    HObject* made = NewObjectOfClass("SharedFolder", cabinet);
    HSharedFolder* folder = dynamic_cast<HSharedFolder*>(made);
    if (folder == nullptr) throw HServerException(502);
    return folder;
}

HCollection* FoldersCollection(HTarget* cabinet) {
    HObject* folders = CabinetFoldersSet(cabinet);
    // The cast must name the interface that the HTYPE tag asks for; change both together.
    HCollection* collection = static_cast<HCollection*>(folders->QueryType(HTYPE_COLLECTION));
    if (collection == nullptr) throw HServerException(501);
    return collection;
}

// The run's "Config" object, 501 when missing.
HObject* GetConfig() {
    HObject* config = GetGeneralSystem()->GetObject("Config");
    if (config == nullptr) throw HServerException(501);
    return config;
}

// A missing argument counts as 0. A request giving only "StandardFileLimit" 2048 therefore passes
// on 2048 and 0, which the order check refuses.
int32_t ArgumentInt(HCGIArgs& args, const char* name) {
    HProperty* item = args.Find(name, nullptr);
    if (item == nullptr) return 0;
    return item->value.GetInt();
}

// Relation kind of a file's "Folder" link; reading the link with another kind would ask for a
// different sort of relation.
constexpr int32_t kMemberKind = 1;

// The cabinet's "Users", made when missing.
HObject* UsersMapOf(HTarget* cabinet) {
    return GetOrCreateChild(cabinet, "Users", HTYPE_MAP, "DWordMap");
}

}  // namespace

// Follows the file's own link without checking what it leads to. The trash uses the same back link
// name, so for a trashed file the answer can be the cabinet object itself, not a folder.
HTarget* CabinetFolderLinkOf(HObject* file) {
    HTarget* target = AsTarget(file);
    return target != nullptr ? AsTarget(target->GetRelationOfKind("Folder", kMemberKind))
                             : nullptr;
}

// Tells a real folder from the trash by comparing IDs: a link to the cabinet object means the file
// is trashed and gives null, as does a file with no link.
HTarget* CabinetLiveFolderOf(HObject* file) {
    HTarget* folder = CabinetFolderLinkOf(file);
    if (folder == nullptr || folder->GetOID() == GetCabinet()->GetOID()) return nullptr;
    return folder;
}

// The caller picks the error for an ID that cannot form a path, so each operation can report its
// own code.
std::string CabinetContentPath(uint32_t fileID, int32_t badIDError) {
    HDataPath path;
    if (!path.SetWithIDs("Cabinet", static_cast<int32_t>(fileID), 0)) {
        throw HServerException(badIDError);
    }
    return path.GetText();
}

// A run without a server object counts as a command-line run, not as a page.
bool IsCabinetRequestFromPage() {
    HServer* server = HServerContext::Instance().GetServer();
    return server != nullptr && !server->IsCommandLine();
}

// Only page requests are tested; a command-line run passes whatever the login.
void RequireCabinetAdministrator(int32_t error) {
    if (IsCabinetRequestFromPage() && !GetGeneralSystem()->IsAdministrator()) {
        throw HServerException(error);
    }
}

HTarget* GetCabinet() {
    HTarget* cabinet = AsTarget(GetGeneralSystem()->GetObject("Cabinet"));
    if (cabinet == nullptr) throw HServerException(501);
    return cabinet;
}

HObject* CabinetFilesSet(HTarget* cabinet) {
    return GetOrCreateChild(cabinet, "Files", HTYPE_COLLECTION, "TreeSet");
}

HObject* CabinetFoldersSet(HTarget* cabinet) {
    return GetOrCreateChild(cabinet, "Folders", HTYPE_COLLECTION, "TreeSet");
}

HSharedFolder* CabinetRootIn(HTarget* cabinet) {
    HObject* root = cabinet->GetRelationOfKind("Root", 0);
    if (root != nullptr) return AsFolder(root);
    HSharedFolder* folder = NewFolder(cabinet);
    if (FoldersCollection(cabinet)->Add(folder) == 0) throw HServerException(502);
    // The link is set last: if adding to the set fails, no "Root" link is left behind and the next
    // call tries again.
    if (cabinet->SetRelation("Root", folder, "Cabinet", 0) == 0) throw HServerException(502);
    return folder;
}

HTarget* CabinetFolderByID(HTarget* cabinet, uint32_t folderID) {
    if (folderID == 0) return CabinetRootIn(cabinet);
    // Searching the set rather than the whole database keeps an ID of some other object, such as a
    // file, from passing as a folder.
    HTarget* folder = AsTarget(GetChildByOID(CabinetFoldersSet(cabinet), folderID, 0));
    if (folder == nullptr) throw HServerException(501);
    return folder;
}

// Finds the user's entry or makes one holding the ID as "UID". The ID is not checked against the
// system's users, so an unknown one gets an entry too.
HTarget* CabinetUserEntryByID(HTarget* cabinet, uint32_t userID) {
    HObject* users = UsersMapOf(cabinet);
    HMap* map = static_cast<HMap*>(users->QueryType(HTYPE_MAP));
    if (map == nullptr) throw HServerException(501);
    const HValue key(static_cast<int32_t>(userID));
    HObject* entry = map->Lookup(key);
    if (entry == nullptr) {
        HObject* made = NewObjectOfClass("Object", users);
        made->SetValue("UID", key);
        if (map->Add(key, made) == 0) throw HServerException(502);
        // Read back from the map, so the caller gets the entry as the map answers it, and an add
        // that did not take effect is noticed.
        entry = map->Lookup(key);
        if (entry == nullptr) throw HServerException(502);
    }
    HTarget* target = AsTarget(entry);
    if (target == nullptr) throw HServerException(501);
    return target;
}

HObject* GetCabinetFiles() { return CabinetFilesSet(GetCabinet()); }

HObject* GetCabinetFolders() { return CabinetFoldersSet(GetCabinet()); }

HSharedFolder* GetCabinetRoot() { return CabinetRootIn(GetCabinet()); }

HSharedFolder* GetHiddenRoot() { return CabinetHiddenRootIn(GetCabinet()); }

HSharedFolder* CabinetHiddenRootIn(HTarget* cabinet) {
    HObject* root = cabinet->GetRelationOfKind("HiddenRoot", 0);
    if (root != nullptr) return AsFolder(root);
    HSharedFolder* folder = NewFolder(cabinet);
    if (FoldersCollection(cabinet)->Add(folder) == 0) throw HServerException(101);
    // An empty access record: no per-user or per-group items.
    HObject* access = GetOrCreateChild(folder, "Access", 0, "Access");
    HRecord* items = static_cast<HRecord*>(access->QueryType(HTYPE_RECORD));
    if (items != nullptr) items->RemoveAllItems();
    // Linked only after the access items are cleared, since later calls return early on this link
    // and never reach the clearing step.
    if (cabinet->SetRelation("HiddenRoot", folder, "Cabinet", 0) == 0) {
        throw HServerException(101);
    }
    return folder;
}

HTarget* GetCabinetFolder(uint32_t folderID) { return CabinetFolderByID(GetCabinet(), folderID); }

// An explicit folder wins over a group, and a group over the root: (5, 12) gives 12 unchecked, (5,
// 0) gives group 5's folder, made if needed, and (0, 0) gives the root's ID.
uint32_t ResolveCabinetFolderID(uint32_t groupID, uint32_t folderID) {
    if (folderID != 0) return folderID;
    if (groupID != 0) return GetOrCreateGroupFolder(groupID)->GetOID();
    return GetCabinetRoot()->GetOID();
}

HSharedFolder* GetOrCreateGroupFolder(uint32_t groupID) {
    HTarget* cabinet = GetCabinet();
    HObject* groups = GetOrCreateRelation(cabinet, "Groups", 4, "Cabinet", "DWordRelation");
    HMap* map = static_cast<HMap*>(groups->QueryType(HTYPE_MAP));
    if (map == nullptr) throw HServerException(502);
    const HValue key(static_cast<int32_t>(groupID));
    HObject* found = map->Lookup(key);
    if (found == nullptr) {
        HSharedFolder* folder = NewFolder(cabinet);
        if (FoldersCollection(cabinet)->Add(folder) == 0) throw HServerException(502);
        folder->SetValue("GID", key);
        map->Add(key, folder);
        // The result of the add is not tested on its own; this second look-up is what detects a
        // failure.
        found = map->Lookup(key);
        if (found == nullptr) throw HServerException(502);
    }
    HSharedFolder* folder = dynamic_cast<HSharedFolder*>(found);
    if (folder == nullptr) throw HServerException(502);
    return folder;
}

HTarget* FindHiddenFolder(const char* name, uint32_t recordID) {
    return CabinetHiddenFolderIn(GetCabinet(), name, recordID);
}

HTarget* CabinetHiddenFolderIn(HTarget* cabinet, const char* name, uint32_t recordID) {
    return CabinetHiddenFolderUnder(CabinetHiddenRootIn(cabinet), name, recordID);
}

// Walks the children of the hidden root and takes the first whose name matches. No folder is made
// for a missing name or record, though the "Folders" and "FolderMap" relations themselves are made
// when absent.
HTarget* CabinetHiddenFolderUnder(HSharedFolder* hidden, const char* name, uint32_t recordID) {
    HObject* folders = GetOrCreateRelation(hidden, "Folders", 2, "Parent", "Relation");
    HCollection* collection = static_cast<HCollection*>(folders->QueryType(HTYPE_COLLECTION));
    if (collection == nullptr) return nullptr;
    HTarget* named = nullptr;
    HIterator* it = collection->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* member = it->GetNext();
        if (member == nullptr) continue;
        const HValue& shown = member->GetValue("Name");
        const char* text = shown.GetText();
        if (text != nullptr && name != nullptr && HStrCmpNoCase(text, name) == 0) {
            named = AsTarget(member);
            break;
        }
    }
    if (named == nullptr) return nullptr;
    if (recordID == 0) return named;
    HObject* map = GetOrCreateRelation(named, "FolderMap", 4, "FolderMapRoot", "DWordRelation");
    HMap* keyed = static_cast<HMap*>(map->QueryType(HTYPE_MAP));
    if (keyed == nullptr) return nullptr;
    return AsTarget(keyed->Lookup(HValue(static_cast<int32_t>(recordID))));
}

HTarget* GetCabinetFile(uint32_t fileID) {
    HTarget* file = FindCabinetFile(fileID);
    if (file == nullptr) throw HServerException(501);
    return file;
}

// Does not look at the trash, so a trashed file still in "Files" is found; callers that care ask
// IsCabinetFileRemoved as well.
HTarget* FindCabinetFile(uint32_t fileID) {
    HObject* files = GetCabinetFiles();
    HCollection* collection = static_cast<HCollection*>(files->QueryType(HTYPE_COLLECTION));
    if (collection == nullptr || fileID == 0) return nullptr;
    return AsTarget(collection->Lookup(fileID));
}

bool IsCabinetFileRemoved(uint32_t fileID) {
    HObject* files = GetCabinetFiles();
    HCollection* collection = static_cast<HCollection*>(files->QueryType(HTYPE_COLLECTION));
    // A file unknown to the cabinet counts as removed, so false means it is present and not in the
    // trash.
    if (collection == nullptr || collection->ContainsOID(fileID) == 0) return true;
    HObject* trash = GetCabinet()->GetRelationOfKind("Trush", 2);
    if (trash == nullptr) return false;
    HCollection* removed = static_cast<HCollection*>(trash->QueryType(HTYPE_COLLECTION));
    return removed != nullptr && removed->ContainsOID(fileID) != 0;
}

HObject* GetCabinetUsers() { return UsersMapOf(GetCabinet()); }

HTarget* GetCabinetUserEntry(uint32_t userID) { return CabinetUserEntryByID(GetCabinet(), userID); }

bool IsCabinetLockEnabled() { return GetCabinet()->GetValue("UseLock").GetInt() != 0; }

bool IsCabinetBackupEnabled() { return GetCabinet()->GetValue("UseBack").GetInt() != 0; }

int32_t GetCabinetDustDays() {
    int32_t days = GetCabinet()->GetValue("Dusts").GetInt();
    return days < 1 ? 1 : days;
}

// Answers 0 for no lock. An "Editor" who is no longer among the system's users also gives 0, so a
// deleted user's lock does not block others.
uint32_t GetFileLockHolder(HObject* file) {
    if (file == nullptr) return 0;
    uint32_t editor = file->GetValue("Editor").GetDWord();
    if (editor == 0) return 0;
    HObject* users = GetGeneralSystem()->GetObject("Users");
    if (users == nullptr) return 0;
    HCollection* collection = static_cast<HCollection*>(users->QueryType(HTYPE_COLLECTION));
    if (collection == nullptr || collection->ContainsOID(editor) == 0) return 0;
    return editor;
}

void SetCabinetFileLimits(HCGIArgs& args) {
    SetCabinetFileLimits(ArgumentInt(args, "StandardFileLimit"),
                         ArgumentInt(args, "AttachedFileLimit"));
}

void SetCabinetFileLimits(int32_t standardLimit, int32_t attachedLimit) {
    // Changing cabinet settings from a page needs an administrator.
    RequireCabinetAdministrator(10103);
    const bool inRange = standardLimit >= 0 && standardLimit <= kCabinetFileLimitMax &&
                         attachedLimit >= 0 && attachedLimit <= kCabinetFileLimitMax;
    // Since 0 means no limit, an attached limit of 0 would exceed any set standard limit. With
    // standard 2048, attached 1024 passes while 0 and 4096 are refused; with standard 0, any
    // attached value in range passes.
    const bool ordered =
        standardLimit == 0 || (attachedLimit >= 1 && attachedLimit <= standardLimit);
    if (!inRange || !ordered) throw HServerException(10201);
    HObject* settings = GetOrCreateChild(GetConfig(), "Cabinet", 0, "Object");
    settings->SetValue("StandardFileLimit", HValue(standardLimit));
    settings->SetValue("AttachedFileLimit", HValue(attachedLimit));
}

// Missing settings answer 0, so a run without "Config" has no limit instead of an error.
int64_t GetCabinetFileLimit(bool hidden) {
    HObject* config = GetGeneralSystem()->GetObject("Config");
    if (config == nullptr) return 0;
    HObject* settings = config->GetObject("Cabinet");
    if (settings == nullptr) return 0;
    int32_t kib = settings->GetValue(hidden ? "AttachedFileLimit" : "StandardFileLimit").GetInt();
    // Widened before multiplying, so a large stored value cannot overflow 32 bits; 2048 KiB gives
    // 2097152 bytes.
    return static_cast<int64_t>(kib) * 1024;
}

// An unknown folder ID throws from the look-up and does not fall back to a default limit.
int64_t GetFolderFileSizeLimit(uint32_t folderID) {
    HTarget* folder = GetCabinetFolder(folderID);
    return GetCabinetFileLimit(folder->GetValue("IsHidden").GetInt() != 0);
}
