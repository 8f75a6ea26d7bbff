/*
 * Moves elements into and out of the trash, deletes them for good and cleans out expired ones.
 * Trashing unfiles an element and then files it under Trash, while restoring undoes this in the
 * opposite direction. Direct deletion and periodic cleaning share one deletion routine, which
 * collects what it needs, cleans up dependent data and only then drops the map entry. For message
 * elements these paths also record the login user's state on the message, unless another live copy
 * of his own message holds it back. Unread counters follow the element from folder to folder.
 */
#include "QorinObject/MyFolder/HMyFolderTrash.h"

#include <vector>

#include "QorinObject/Cabinet/HCabinetTrash.h"
#include "QorinObject/Cabinet/HHiddenFolders.h"
#include "QorinObject/Mail/HMailHistory.h"
#include "QorinObject/Mail/HMailSize.h"
#include "QorinObject/Message/HMessageDeletion.h"
#include "QorinObject/Message/HMessageMarks.h"
#include "QorinObject/Message/HMessageReads.h"
#include "QorinObject/Message/HMessageStore.h"
#include "QorinObject/MyFolder/HMyFolderElements.h"
#include "QorinObject/MyFolder/HMyFolderFiling.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"
#include "server/HDataPath.h"
#include "server/HGeneralSystem.h"
#include "server/HLoginUser.h"
#include "server/HObjectPath.h"
#include "system/HDatabaseManager.h"

namespace {

using namespace myfolder_names;

constexpr int32_t kBackLinkKind = 5;
constexpr int32_t kDefaultKeepDays = 5;
constexpr int32_t kMaxKeepDays = 10;
constexpr int32_t kDaySeconds = 86400;

HObject* FolderOf(HObject* element) {
    HTarget* target = AsTarget(element);
    return target != nullptr ? target->GetRelationOfKind(kFolderLink, kBackLinkKind) : nullptr;
}

HObject* MessageOf(HObject* element) {
    return FindMessageIn(element->GetValue("DBID").GetInt(), element->GetValue("EID").GetDWord(),
                         1);
}

// Confirms the message for the login user from this element.
void ConfirmFor(HObject* element, const HValue& timeKey) {
    const HDataObjectInfo message(GetMessageDatabaseType(element), element->GetValue("DBID"),
                                  element->GetValue("EID").GetDWord());
    ConfirmMessageElement(message, timeKey, element->GetOID(), LoginUserID());
}

// Personal/<login user ID>/<ID>, queued for deletion at commit.
void QueuePersonalFileDeletion(uint32_t userID, uint32_t id) {
    HDataPath path;
    // When no path can be built, nothing is queued and the caller's deletion simply goes on.
    if (!path.Set("Personal", nullptr, static_cast<int32_t>(userID), static_cast<int32_t>(id))) {
        return;
    }
    GetGeneralSystem()->GetFileActions().Delete(path.GetText());
}

// A stored "Size" counts only as a positive integer.
int32_t SizeOf(HObject* element) {
    const HValue& size = element->GetValue("Size");
    if (size.GetType() != HValue::TYPE_INT) return 0;
    return size.GetInt() > 0 ? size.GetInt() : 0;
}

}  // namespace

bool IsTrashUsed() {
    const HValue& use = GetPersonalCabinet()->GetValue("UseTrash");
    return use.IsEmpty() || use.GetInt() != 0;
}

// The two ends are treated differently: a stored 12 is cut to 10, while 0 or -3 falls back to 5
// rather than rising to 1.
int32_t GetTrashKeepDays() {
    const int32_t days = GetPersonalCabinet()->GetValue("Dusts").GetInt();
    if (days < 1) return kDefaultKeepDays;
    return days > kMaxKeepDays ? kMaxKeepDays : days;
}

void SetTrashSettingsFromArgs(HCGIArgs& args) {
    HProperty* use = args.Find("UseTrash", nullptr);
    HProperty* dusts = args.Find("Dusts", nullptr);
    // An empty "Dusts" counts as not given, so the stored period stays as it is instead of being
    // refused as out of range.
    const bool hasDusts = dusts != nullptr && !dusts->value.IsEmpty() &&
                          *(dusts->value.GetText() != nullptr ? dusts->value.GetText() : "") != '\0';
    const int32_t days = hasDusts ? dusts->value.GetInt() : 0;
    // Checked before anything is stored: a refused request changes nothing
    // even when its run commits anyway.
    if (hasDusts && (days < 1 || days > kMaxKeepDays)) throw HServerException(10201);
    HTarget* cabinet = GetPersonalCabinet();
    // An absent argument is stored as 0, which IsTrashUsed reads as off; only a value that was
    // never stored reads as on.
    cabinet->SetInt("UseTrash", use != nullptr ? use->value.GetInt() : 0);
    if (hasDusts) cabinet->SetInt("Dusts", days);
}

int32_t MoveElementToTrash(uint32_t elementID) {
    HTarget* element = GetMyFolderElementByID(elementID);
    HObject* origin = FolderOf(element);
    if (origin == nullptr) throw HServerException(501);
    // Taken while the element is still linked to its folder; after UnfileElement the origin could
    // no longer be read from it.
    const uint32_t originID = origin->GetOID();
    UnfileElement(element, true);
    FileElementIntoTrash(element, originID, true);
    return 1;
}

void FileElementIntoTrash(HObject* element, uint32_t originFolderID, bool countUnread) {
    if (element == nullptr) throw HServerException(501);
    const HValue now = RequestTimeValue();
    const HValue ctime = element->GetValue("CTime");
    const HValue& stored = element->GetValue("MTime");
    // An element without a modification time is listed in the what's-new map under its creation
    // time.
    const HValue mtime = stored.IsEmpty() ? ctime : stored;
    if (IsMessageElement(element)) {
        // A user who has left the message gets no confirmation, but the deleted state below is
        // still passed on.
        if (!HasUserLeftMessage(element->GetValue("DBID").GetInt(),
                                element->GetValue("EID").GetDWord(), LoginUserID())) {
            ConfirmFor(element, ctime);
        }
        MarkMessageElementDeleted(element, false, true);
    }
    HTarget* trash = GetTrashFolder();
    HMap* deletes = AsMap(GetTrashDeletes());
    HMap* elements = AsMap(GetTrashElements());
    HMap* whatsNew = AsMap(GetTrashWhatsNew());
    // The same element goes into three maps under three keys: trashing time, creation time and
    // modification time. The first failure throws, before "DTime", "FID" or the unread count is
    // touched.
    if (deletes == nullptr || deletes->Add(now, element) == 0 || elements == nullptr ||
        elements->Add(ctime, element) == 0 || whatsNew == nullptr ||
        whatsNew->Add(mtime, element) == 0) {
        throw HServerException(101);
    }
    // Must equal the key used in the deletes map: CleanTrash walks that map in key order and stops
    // at the first "DTime" that is recent enough.
    element->SetValue("DTime", now);
    element->SetInt("FID", static_cast<int32_t>(originFolderID));
    if (countUnread && IsCountedUnread(element)) IncrementUnreadCount(trash);
}

int32_t RestoreElementFromTrash(uint32_t elementID, uint32_t targetFolderID) {
    // Element and target are both fetched before the first change, so a failed lookup leaves the
    // element in the trash.
    HTarget* element = GetMyFolderElementByID(elementID);
    HTarget* target = GetMyFolderByID(targetFolderID);
    UnfileElement(element, true);
    MarkMessageElementDeleted(element, false, false);
    // The deletes map is a second filing beside the folder's own, so its link is removed
    // separately; a result of 0 stops the restore before "DTime" is dropped.
    if (element->RemoveRelation(kDeletesLink) == 0) throw HServerException(101);
    element->RemoveValue("DTime");
    FileElementInFolder(element, target, true);
    return 1;
}

int32_t DeleteMyFolderElement(HObject* map, uint32_t elementID, bool deleteOwnMessage) {
    HMap* entries = AsMap(map);
    HObject* loaded = LoadObjectByID(map, elementID);
    // Only a member of the map is an element; any other object of the
    // database (a folder, a filter) is left alone.
    if (entries == nullptr || loaded == nullptr || !IsMyFolderElement(loaded)) return 1;
    HTarget* element = AsTarget(loaded);
    const HValue ctime = element->GetValue("CTime");

    std::vector<uint32_t> sentFiles;
    // File IDs are noted only while "FileDeleted" is 0; otherwise no stored files are queued for
    // this element.
    if (IsSentMailElement(element) && element->GetValue("FileDeleted").GetInt() == 0) {
        if (HCollection* files = AsCollection(element->GetObject("Files"))) {
            HIterator* walk = files->GetIterator();
            while (walk != nullptr && walk->HasNext()) {
                if (HObject* file = walk->GetNext()) sentFiles.push_back(file->GetOID());
            }
        }
    }
    HObject* folder = FolderOf(element);
    // Everything up to here only reads, so an element without a folder is refused with nothing
    // changed.
    if (folder == nullptr) throw HServerException(501);
    // Read before the message is marked and confirmed below, so the folder's counter is corrected
    // by the state the element had on entry.
    const bool counted = IsCountedUnread(element);
    const bool isMail = IsMailElement(element);
    const bool isSentMail = IsSentMailElement(element);
    const bool isMessage = IsMessageElement(element);
    const uint32_t user = LoginUserID();
    const uint32_t writer = element->GetValue("UID").GetDWord();

    int32_t type = 0;
    uint32_t eid = 0;
    HObject* message = nullptr;
    if (isMessage) {
        type = GetMessageDatabaseType(element);
        eid = element->GetValue("EID").GetDWord();
        message = MessageOf(element);
    }
    // Runs before the IsMessageRemovedByAll test so that this user's removal is already counted.
    // When he is the last one holding the message, the test then succeeds in the same call.
    if (!deleteOwnMessage && isMessage) {
        MarkMessageElementDeleted(element, true, true);
        if (message != nullptr) ConfirmFor(element, ctime);
    }
    // Two ways lead to deleting the message itself: its writer asks for it, or everyone has
    // removed it. The test for user 0 keeps a run without a login from matching an element that
    // has no writer.
    const bool forGood = (isMessage && deleteOwnMessage && user != 0 && user == writer) ||
                         (message != nullptr && IsMessageRemovedByAll(message));
    const int32_t size = isMail || isSentMail ? SizeOf(element) : 0;

    if (HObject* list = element->GetObject("FileIDs")) {
        if (auto* ids = static_cast<HVector*>(list->QueryType(HTYPE_VECTOR))) {
            std::vector<uint32_t> fileIDs;
            for (int32_t i = 0; i < ids->GetCount(); ++i) fileIDs.push_back(ids->GetAt(i).GetDWord());
            // Only attachments in hidden folders go with the element; files in ordinary cabinet
            // folders stay.
            for (uint32_t id : fileIDs) {
                if (id != 0 && IsFileInHiddenFolder(id)) RemoveCabinetFile(id, "", false, false, true);
            }
        }
    }
    if (counted) DecrementUnreadCount(folder);
    if (size > 0) AddMailSize(isMail, true, size);
    // Here the file is named by the element's own ID, whereas for sent mail each object in "Files"
    // names one.
    if (isMail && user != 0) QueuePersonalFileDeletion(user, elementID);
    if (user != 0) {
        for (uint32_t id : sentFiles) QueuePersonalFileDeletion(user, id);
    }
    // Type is also 0 for elements that are no messages, but forGood cannot be true for them.
    if (forGood && type == 0) DeleteMessageForGood(eid, 1, false);
    // A message of the message database pool is deleted by the pool's
    // deletion, filled by the pool message deletion code.

    // Last, so that a failed step above leaves the element where it was.
    return entries->RemoveEntry(ctime, elementID) != 0 ? 1 : 0;
}

int32_t DeleteElementByID(uint32_t elementID, bool deleteOwnMessage) {
    return DeleteMyFolderElement(GetMyFolderMap(), elementID, deleteOwnMessage);
}

// Mail histories are purged on each call, even when the interval check below ends the cleaning
// early. A missing Trash or deletes map counts as success.
int32_t CleanTrash(bool includeMessages) {
    PurgeMailHistories();
    HTarget* cabinet = GetPersonalCabinet();
    HTarget* trash = AsTarget(cabinet->GetRelation(kTrash));
    HObject* deletes = trash != nullptr ? trash->GetRelationOfKind(kDeletes, 4) : nullptr;
    if (deletes == nullptr) return 1;
    const int32_t now = GetGeneralSystem()->GetRequestTime();
    const HValue& last = cabinet->GetValue("CleanTrashTime");
    // With the last cleaning at 1000, a call at 1299 returns and one at 1300 goes on. A value that
    // is no timestamp, as before the first cleaning, does not hold the run back.
    if (last.GetType() == HValue::TYPE_TIMESTAMP &&
        static_cast<int64_t>(now) - last.GetInt() < kTrashCleanInterval) {
        return 1;
    }
    // Stamped before the deletions, so a run in which some are refused also waits out the full
    // interval.
    cabinet->SetValue("CleanTrashTime", RequestTimeValue());
    // For 5 days this is now minus 432000: at 1000000 the cutoff is 568000, so an element trashed
    // at 567999 has expired and one trashed at 568000 stays.
    const int64_t cutoff =
        static_cast<int64_t>(now) - static_cast<int64_t>(GetTrashKeepDays()) * kDaySeconds;

    // IDs are collected first because deleting elements changes the map being walked.
    std::vector<uint32_t> expired;
    deletes->SetValue("CanIterate", HValue(1));
    // Oldest entries must come first, since the loop below breaks at the first one that has not
    // expired.
    deletes->SetValue("Reverse", HValue(0));
    HMap* map = AsMap(deletes);
    HIterator* walk = map != nullptr ? map->GetIterator() : nullptr;
    for (int32_t visited = 0; walk != nullptr && walk->HasNext() && visited < kTrashCleanVisits &&
                              static_cast<int32_t>(expired.size()) < kTrashCleanDeletes;
         ++visited) {
        HObject* element = walk->GetNext();
        if (element == nullptr) continue;
        if (!includeMessages && IsMessageElement(element)) continue;
        const HValue& trashed = element->GetValue("DTime");
        // An element without a proper trashing time gets 0 and so counts as long expired.
        const int64_t at = trashed.GetType() == HValue::TYPE_TIMESTAMP ? trashed.GetInt() : 0;
        if (at >= cutoff) break;
        expired.push_back(element->GetOID());
    }
    int32_t result = 1;
    for (uint32_t id : expired) {
        // A refused deletion turns the result to 0 but does not stop the remaining ones.
        if (DeleteMyFolderElement(GetMyFolderMap(), id, false) == 0) result = 0;
    }
    return result;
}

int32_t MarkMessageElementDeleted(HObject* element, bool removed, bool deleted) {
    if (!IsMessageElement(element)) return 0;
    // While the other copy lies outside Trash, the user still holds the message and nothing is
    // recorded. With copies in Inbox and Sent, trashing the first records nothing; trashing the
    // second does, as the other is by then in Trash.
    if (const uint32_t copy = FindOwnMessageCopy(element)) {
        HObject* copyFolder = FolderOf(FindMyFolderElement(copy));
        if (copyFolder != nullptr && !IsTrashFolder(copyFolder->GetOID())) return 0;
    }
    HObject* message = MessageOf(element);
    if (message == nullptr) return 0;
    const HValue now = RequestTimeValue();
    // With both flags false this clears the user's state again, which is how a restore uses it.
    SetMessageDeletedForUser(message, now, removed, deleted);
    if (deleted) element->SetValue("DeleteTime", now);
    return 1;
}

uint32_t FindOwnMessageCopy(HObject* element) {
    if (!IsMessageElement(element)) return 0;
    const uint32_t user = LoginUserID();
    // Anyone but the writer gets 0 without a search, so for other users MarkMessageElementDeleted
    // is never held back by a copy.
    if (user == 0 || element->GetValue("UID").GetDWord() != user) return 0;
    HMap* map = AsMap(GetMyFolderMap());
    HObject* rows = map != nullptr ? map->Lookup(element->GetValue("CTime")) : nullptr;
    HCollection* copies = AsCollection(rows);
    if (copies == nullptr) return 0;
    const int32_t dbid = element->GetValue("DBID").GetInt();
    const uint32_t eid = element->GetValue("EID").GetDWord();
    HIterator* walk = copies->GetIterator();
    while (walk != nullptr && walk->HasNext()) {
        HObject* copy = walk->GetNext();
        // The lookup uses the element's own key, so the element itself can turn up among the rows
        // and has to be passed over.
        if (copy == nullptr || copy->GetOID() == element->GetOID()) continue;
        if (!IsMessageElement(copy)) continue;
        if (copy->GetValue("DBID").GetInt() == dbid && copy->GetValue("EID").GetDWord() == eid) {
            return copy->GetOID();
        }
    }
    return 0;
}

// An element without a folder counts as not in the trash.
bool IsElementInTrash(HObject* element) {
    HObject* folder = FolderOf(element);
    return folder != nullptr && IsTrashFolder(folder->GetOID());
}
