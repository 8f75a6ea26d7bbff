#include "QorinObject/MyFolder/HMyFolderStore.h"

#include "QorinObject/MyFolder/HMyFolderFiling.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HDatabase.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HPersist.h"
#include "odb/HRelation.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

using namespace myfolder_names;

namespace {

// Kinds of the relations of the personal cabinet.
constexpr int32_t kLinkKind = 0;
constexpr int32_t kListKind = 2;
constexpr int32_t kMapKind = 4;
constexpr int32_t kKeyedLinkKind = 5;

HObject* FolderRelation(HObject* folder, const char* name, const char* backName) {
    return GetOrCreateRelation(folder, name, kMapKind, backName, kMyFolderRelationClass);
}

// Names share one space on a stored object, so an owned child under a system
// folder's name would refuse the folder's link for good. Earlier builds kept
// the unsent mails in such a child ("Unsent" > "Elements") of a cabinet that
// had no Unsent folder yet; that child goes, and with it its map, which
// nothing but the send road ever read. A map that holds entries is only
// detached, so no element it owns is deleted.
void FreeFolderName(HTarget* cabinet, const char* name) {
    HObject* child = cabinet->GetObject(name);
    if (child == nullptr) return;
    HObject* entries = child->GetObject(kElements);
    if (entries != nullptr && entries->GetValue("Count").GetInt() != 0) {
        cabinet->DetachObject(name);
    } else {
        cabinet->RemoveObject(name);
    }
}

}  // namespace

// --- The cabinet and its folders. -------------------------------------------

HTarget* GetPersonalCabinet() {
    HObject* personal = GetGeneralSystem()->GetObject("Personal");
    if (personal == nullptr) throw HServerException(501);
    HTarget* cabinet = AsTarget(GetOrCreateChild(personal, kCabinet, HTYPE_TARGET, "Object"));
    if (cabinet == nullptr) throw HServerException(501);
    return cabinet;
}

HObject* GetMyFolderList() {
    return GetOrCreateChild(GetPersonalCabinet(), kFolders, HTYPE_COLLECTION, "List");
}

HTarget* GetMyFolderByID(uint32_t id) { return GetFolderInList(GetMyFolderList(), id); }

HTarget* GetFolderInList(HObject* list, uint32_t id) {
    HTarget* folder = AsTarget(GetChildByOID(list, id, HTYPE_TARGET));
    if (folder == nullptr) throw HServerException(501);
    return folder;
}

HTarget* FindMyFolder(uint32_t id) {
    HObject* list = GetMyFolderList();
    auto* collection = static_cast<HCollection*>(list->QueryType(HTYPE_COLLECTION));
    return collection != nullptr ? AsTarget(collection->Lookup(id)) : nullptr;
}

HTarget* GetSystemFolder(const char* name) {
    HTarget* cabinet = GetPersonalCabinet();
    if (HObject* existing = cabinet->GetRelationOfKind(name, kLinkKind)) {
        HTarget* folder = AsTarget(existing);
        if (folder == nullptr) throw HServerException(501);
        return folder;
    }
    FreeFolderName(cabinet, name);
    HObject* list = GetMyFolderList();
    HObject* folder = NewObjectOfClass(kMyFolderClass, list);
    auto* collection = static_cast<HCollection*>(list->QueryType(HTYPE_COLLECTION));
    if (collection == nullptr || collection->Add(folder) == 0) throw HServerException(502);
    if (cabinet->SetRelation(name, folder, kCabinet, kLinkKind) == 0) {
        throw HServerException(502);
    }
    return AsTarget(folder);
}

HTarget* GetInboxFolder() { return GetSystemFolder(kInbox); }
HTarget* GetSentFolder() { return GetSystemFolder(kSent); }
HTarget* GetUnsentFolder() { return GetSystemFolder(kUnsent); }
HTarget* GetTrashFolder() { return GetSystemFolder(kTrash); }
HTarget* GetRootFolder() { return GetSystemFolder(kRoot); }

// --- Elements. -----------------------------------------------------------------

HObject* GetMyFolderMap() {
    return GetOrCreateChild(GetPersonalCabinet(), kElements, HTYPE_MAP, kMyFolderMapClass);
}

HObject* LoadObjectByID(HObject* anchor, uint32_t id) {
    auto* persist = dynamic_cast<HPersist*>(anchor);
    if (persist == nullptr || persist->GetDatabase() == nullptr || id == 0) return nullptr;
    return persist->GetDatabase()->Load(id);
}

HTarget* GetTargetByID(HObject* anchor, uint32_t id) {
    HTarget* target = AsTarget(LoadObjectByID(anchor, id));
    if (target == nullptr) throw HServerException(501);
    return target;
}

bool IsMyFolderElement(HObject* object) {
    HTarget* element = AsTarget(object);
    if (element == nullptr || element->GetOID() == 0) return false;
    if (element->GetValue("ElementType").IsEmpty()) return false;
    HMap* map = AsMap(GetMyFolderMap());
    return map != nullptr && map->Contains(element->GetValue("CTime"), element->GetOID()) != 0;
}

// Any object of the personal database can be loaded by its ID; only a
// filed element is handed on, so that an ID taken from a request can never
// make an element operation change a folder, a filter or the cabinet.
HTarget* FindMyFolderElement(uint32_t id) {
    HObject* object = LoadObjectByID(GetMyFolderMap(), id);
    return IsMyFolderElement(object) ? AsTarget(object) : nullptr;
}

HTarget* GetMyFolderElementByID(uint32_t id) {
    HTarget* element = FindMyFolderElement(id);
    if (element == nullptr) throw HServerException(501);
    return element;
}

HTarget* NewMyFolderElement(HObject* map, const char* elementType, const HValue& ctime,
                            const HValue& mtime, const char* className) {
    HMap* elements = AsMap(map);
    if (elements == nullptr) throw HServerException(502);
    // A folder's element relation (the unsent mails) lists filed elements
    // only: the new element goes into the cabinet's map and is filed there.
    if (auto* relation = static_cast<HRelation*>(map->QueryType(HTYPE_RELATION))) {
        HTarget* folder = relation->GetOwner();
        if (folder == nullptr || GetFolderElements(folder) != map) throw HServerException(502);
        HTarget* element = NewMyFolderElement(GetMyFolderMap(), elementType, ctime, mtime, className);
        FileElementInFolder(element, folder, true);
        return element;
    }
    const char* type = className != nullptr && *className != '\0' ? className : kElementClass;
    HTarget* element = AsTarget(NewObjectOfClass(type, map));
    if (element == nullptr) throw HServerException(502);
    element->SetString("ElementType", elementType != nullptr ? elementType : "");
    element->SetValue("CTime", ctime);
    element->SetValue("MTime", mtime);
    // An element the map refused would be stored nowhere: its caller must
    // not go on as if it were filed.
    if (elements->Add(ctime, element) == 0) throw HServerException(502);
    return element;
}

HValue RequestTimeValue() {
    HValue now;
    now.SetTimeStamp(GetGeneralSystem()->GetRequestTime());
    return now;
}

// --- A folder's element relations. ----------------------------------------------

HObject* GetFolderElements(HObject* folder) {
    return FolderRelation(folder, kElements, kFolderLink);
}

HObject* GetFolderWhatsNew(HObject* folder) {
    return FolderRelation(folder, kWhatsNew, kWhatsNewLink);
}

HObject* GetFolderElementsByID(uint32_t id) { return GetFolderElements(GetMyFolderByID(id)); }
HObject* GetFolderWhatsNewByID(uint32_t id) { return GetFolderWhatsNew(GetMyFolderByID(id)); }
HObject* GetInboxElements() { return GetFolderElements(GetInboxFolder()); }
HObject* GetInboxWhatsNew() { return GetFolderWhatsNew(GetInboxFolder()); }
HObject* GetSentFolderElements() { return GetFolderElements(GetSentFolder()); }
HObject* GetSentFolderWhatsNew() { return GetFolderWhatsNew(GetSentFolder()); }
HObject* GetTrashElements() { return GetFolderElements(GetTrashFolder()); }
HObject* GetTrashWhatsNew() { return GetFolderWhatsNew(GetTrashFolder()); }

HObject* GetTrashDeletes() { return FolderRelation(GetTrashFolder(), kDeletes, kDeletesLink); }

// The unsent mails are those filed in the Unsent folder. The cabinet's
// name "Unsent" is that folder's link and cannot also name a child.
HObject* GetUnsentMailMap() { return GetFolderElements(GetUnsentFolder()); }

HObject* GetMemoRelation() {
    return GetOrCreateRelation(GetPersonalCabinet(), kMemos, kListKind, kMemos, "Relation");
}

// --- Folder tests. -----------------------------------------------------------------

HTarget* GetElementFolder(HObject* element) {
    HTarget* target = AsTarget(element);
    if (target == nullptr) return nullptr;
    return AsTarget(target->GetRelationOfKind(kFolderLink, kKeyedLinkKind));
}

uint32_t GetElementFolderID(uint32_t elementID) {
    HTarget* folder = GetElementFolder(GetMyFolderElementByID(elementID));
    return folder != nullptr ? folder->GetOID() : 0;
}

bool IsTrashFolder(uint32_t id) { return id == GetTrashFolder()->GetOID(); }

bool IsRootFolder(HObject* folder) {
    return folder != nullptr && folder->GetOID() == GetRootFolder()->GetOID();
}

bool IsRootFolderID(uint32_t id) { return id == 0 || id == GetRootFolder()->GetOID(); }

bool IsUnnamedFolder(HObject* folder) {
    return folder != nullptr && folder->GetValue("Name").IsEmpty();
}

bool IsUnnamedFolderID(uint32_t id) { return id == 0 || IsUnnamedFolder(GetMyFolderByID(id)); }
