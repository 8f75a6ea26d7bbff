#include "QorinObject/MyFolder/HMyFolderFiling.h"

#include "QorinObject/Mail/HMailHistory.h"
#include "QorinObject/MyFolder/HMyFolderElements.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "QorinObject/MyFolder/HMyFolderTrash.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HValue.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"

namespace {

constexpr int32_t kBackLinkKind = 5;

void StoreUnreadCount(HObject* folder, int64_t count) {
    folder->SetInt("UnreadCount", static_cast<int32_t>(count > INT32_MAX ? INT32_MAX : count));
}

bool IsLinkedTo(HTarget* element, const char* link, HObject* folder) {
    HObject* linked = element->GetRelationOfKind(link, kBackLinkKind);
    return linked != nullptr && linked->GetOID() == folder->GetOID();
}

}  // namespace

void FileElementInFolder(HObject* element, HObject* folder, bool countUnread) {
    if (element == nullptr || folder == nullptr) throw HServerException(501);
    const HValue ctime = element->GetValue("CTime");
    const HValue& stored = element->GetValue("MTime");
    const HValue mtime = stored.IsEmpty() ? ctime : stored;
    HMap* elements = AsMap(GetFolderElements(folder));
    if (elements == nullptr || elements->Add(ctime, element) == 0) throw HServerException(101);
    HMap* whatsNew = AsMap(GetFolderWhatsNew(folder));
    if (whatsNew == nullptr || whatsNew->Add(mtime, element) == 0) throw HServerException(101);
    if (countUnread && IsCountedUnread(element)) IncrementUnreadCount(folder);
}

void UnfileElement(HObject* element, bool countUnread) {
    HTarget* target = RequireTarget(element);
    HObject* folder = target->GetRelationOfKind(myfolder_names::kFolderLink, kBackLinkKind);
    if (folder == nullptr) throw HServerException(501);
    const bool counted = countUnread && IsCountedUnread(element);
    const bool outOfElements = target->RemoveRelation(myfolder_names::kFolderLink) != 0;
    const bool outOfWhatsNew = target->RemoveRelation(myfolder_names::kWhatsNewLink) != 0;
    if (!outOfElements || !outOfWhatsNew) throw HServerException(101);
    if (counted) DecrementUnreadCount(folder);
}

bool TakeElementOutOfFolder(HObject* element, HObject* folder) {
    HTarget* target = AsTarget(element);
    if (target == nullptr || folder == nullptr) return false;
    const bool counted = IsCountedUnread(element);
    const bool filed = IsLinkedTo(target, myfolder_names::kFolderLink, folder);
    const bool listed = IsLinkedTo(target, myfolder_names::kWhatsNewLink, folder);
    const bool unfiled = filed && target->RemoveRelation(myfolder_names::kFolderLink) != 0;
    const bool unlisted = listed && target->RemoveRelation(myfolder_names::kWhatsNewLink) != 0;
    if (unfiled && counted) DecrementUnreadCount(folder);
    return unfiled || unlisted;
}

void IncrementUnreadCount(HObject* folder) {
    const int64_t count = static_cast<int64_t>(folder->GetValue("UnreadCount").GetInt()) + 1;
    StoreUnreadCount(folder, count < 1 ? 1 : count);
}

void DecrementUnreadCount(HObject* folder) {
    const int32_t count = folder->GetValue("UnreadCount").GetInt();
    StoreUnreadCount(folder, count >= 2 ? count - 1 : 0);
}

int32_t MoveElementToFolder(uint32_t elementID, HObject* folder) {
    HTarget* element = GetMyFolderElementByID(elementID);
    if (folder == nullptr) throw HServerException(501);
    HObject* current = element->GetRelationOfKind(myfolder_names::kFolderLink, kBackLinkKind);
    HObject* whatsNew = element->GetRelationOfKind(myfolder_names::kWhatsNewLink, kBackLinkKind);
    if (current == nullptr || whatsNew == nullptr) throw HServerException(501);
    if (current->GetOID() != whatsNew->GetOID()) throw HServerException(101);
    if (current->GetOID() == folder->GetOID()) return 0;
    int32_t result = 1;
    if (IsTrashFolder(folder->GetOID())) {
        result = MoveElementToTrash(elementID);
    } else if (!IsTrashFolder(current->GetOID())) {
        UnfileElement(element, true);
        FileElementInFolder(element, folder, true);
    } else {
        result = RestoreElementFromTrash(elementID, folder->GetOID());
    }
    if (result == 0) throw HServerException(101);
    return 1;
}

int32_t MoveElementToFolderID(uint32_t elementID, uint32_t folderID) {
    return MoveElementToFolder(elementID, GetMyFolderByID(folderID));
}

int32_t MoveElementsToFolderID(const uint32_t* elementIDs, int32_t count, uint32_t folderID) {
    HTarget* folder = GetMyFolderByID(folderID);
    for (int32_t i = 0; elementIDs != nullptr && i < count; ++i) {
        MoveElementToFolder(elementIDs[i], folder);
    }
    return 1;
}

void MarkElementRead(HObject* element) {
    if (element == nullptr) return;
    if (element->GetValue("Read").GetInt() != 0 || IsSentMessageElement(element)) return;
    if (!IsMailElement(element) && !IsMessageElement(element)) return;
    HTarget* target = RequireTarget(element);
    HObject* folder = target->GetRelationOfKind(myfolder_names::kFolderLink, kBackLinkKind);
    if (folder == nullptr) throw HServerException(501);
    element->SetInt("Read", 1);
    DecrementUnreadCount(folder);
    AddMailHistories(element);
}

void MarkElementReadByID(uint32_t elementID) { MarkElementRead(GetMyFolderElementByID(elementID)); }
