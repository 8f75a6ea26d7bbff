/*
 * Keeps one folder per record below a named hidden folder, and clears such folders again. Creation
 * goes from the name to the record, making what is missing on the way, and enters each new
 * subfolder in the named folder's map. Removal is in two steps for a caller that wants a hidden
 * folder gone: RemoveFolderFiles empties it, then RemoveEmptyHiddenFolder takes it away, since the
 * latter refuses a folder with content.
 */
#include "QorinObject/Cabinet/HHiddenFolders.h"

#include <string>
#include <vector>

#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Cabinet/HCabinetFolders.h"
#include "QorinObject/Cabinet/HCabinetTrash.h"
#include "QorinObject/Cabinet/HSharedFolder.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"
#include "server/HObjectPath.h"

namespace {

constexpr int32_t kMemberKind = 1;
constexpr int32_t kListKind = 2;

// The member of "Folders" with that ID, or null.
HTarget* FindFolder(uint32_t folderID) {
    if (folderID == 0) return nullptr;
    HCollection* folders = AsCollection(GetCabinetFolders());
    return folders != nullptr ? AsTarget(folders->Lookup(folderID)) : nullptr;
}

// A relation that is missing counts as 0, so a folder that never got a list passes for empty.
int32_t CountOf(HTarget* folder, const char* relation) {
    HCollection* list = AsCollection(folder->GetRelationOfKind(relation, kListKind));
    return list != nullptr ? list->GetCount() : 0;
}

}  // namespace

HTarget* GetOrCreateHiddenFolder(const char* name, uint32_t recordID) {
    HTarget* named = FindHiddenFolder(name, 0);
    if (named == nullptr) {
        named = GetCabinetFolder(CreateCabinetFolder(name, "", GetHiddenRoot()->GetOID(), true));
    }
    if (recordID == 0) return named;
    if (HTarget* found = FindHiddenFolder(name, recordID)) return found;
    const std::string decimal = std::to_string(recordID);
    const uint32_t id = CreateCabinetFolder(decimal.c_str(), "", named->GetOID(), true);
    HTarget* folder = GetCabinetFolder(id);
    // Later look-ups go by this map and not by the folder's name. Without the entry, the next call
    // for the same record would not find the folder and would make another.
    HObject* map = GetOrCreateRelation(named, "FolderMap", 4, "FolderMapRoot", "DWordRelation");
    HMap* keyed = static_cast<HMap*>(map->QueryType(HTYPE_MAP));
    if (keyed == nullptr || keyed->Add(HValue(static_cast<int32_t>(recordID)), folder) == 0) {
        throw HServerException(502);
    }
    return folder;
}

bool IsFileInHiddenFolder(uint32_t fileID) {
    HTarget* file = FindCabinetFile(fileID);
    if (file == nullptr) return false;
    HObject* folder = file->GetRelationOfKind("Folder", kMemberKind);
    if (folder == nullptr) throw HServerException(501);
    // A file directly in the cabinet is answered before "IsHidden" is read.
    if (folder->GetOID() == GetCabinet()->GetOID()) return false;
    return folder->GetValue("IsHidden").GetInt() != 0;
}

void RemoveFolderFiles(uint32_t folderID) {
    // ID 0 has to go to GetCabinetFolder, because FindFolder answers null for it.
    HTarget* folder = folderID == 0 ? GetCabinetFolder(0) : FindFolder(folderID);
    if (folder == nullptr) return;
    HCollection* files = AsCollection(folder->GetRelationOfKind("Files", kListKind));
    if (files == nullptr) return;
    // The IDs first: each removal changes the list.
    std::vector<uint32_t> ids;
    HIterator* walk = files->GetIterator();
    while (walk != nullptr && walk->HasNext()) {
        HObject* member = walk->GetNext();
        if (member != nullptr) ids.push_back(member->GetOID());
    }
    for (uint32_t id : ids) RemoveCabinetFile(id, "", true, true, true);
}

bool RemoveEmptyHiddenFolder(uint32_t folderID) {
    HTarget* folder = FindFolder(folderID);
    if (folder == nullptr || folder->GetValue("IsHidden").GetInt() == 0) return false;
    if (folder->GetOID() == GetHiddenRoot()->GetOID()) return false;
    if (CountOf(folder, "Folders") > 0 || CountOf(folder, "Files") > 0) return false;
    // The collection cannot be null here: FindFolder has just found the folder in it.
    return AsCollection(GetCabinetFolders())->RemoveByOID(folderID) != 0;
}
