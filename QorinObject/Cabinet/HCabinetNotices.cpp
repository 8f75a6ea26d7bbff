/*
 * Keeps for each folder the users subscribed to it, and for each user the recently changed files
 * and his read marks. A file change passes through NotifyFolderSubscribers, which gathers the
 * folder's subscribers, skips those denied reading and hands the others to UpdateNotifyFiles.
 * Stale entries go only as a side effect of writing to the same list, so a list left alone can
 * still hold old ones. The subscribers are found through the file's "Folder" link, so a caller has
 * to notify while that link names the folder meant.
 */
#include "QorinObject/Cabinet/HCabinetNotices.h"

#include <unordered_set>
#include <utility>
#include <vector>

#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Cabinet/HCabinetInt.h"
#include "QorinObject/Cabinet/HFileList.h"
#include "QorinObject/Cabinet/HSharedFolder.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HPersist.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HLoginUser.h"
#include "server/HObjectPath.h"
#include "system/HAccess.h"

namespace {

constexpr int32_t kListKind = 2;
// Subfolders deeper than this below the starting folder keep their
// subscriptions: the walk goes down at most 51 levels.
constexpr int32_t kMaxSubscriptionDepth = 50;

// IDs are stored and searched for through this one conversion, so the value compared has the same
// type as the value added.
HValue ID(uint32_t id) { return HValue(static_cast<int32_t>(id)); }

// Does not make a missing list, unlike SubscribeOne; callers take null as no subscribers.
HVector* SubscribesOf(HObject* folder) { return AsVector(folder->GetObject("Subscribes")); }

// Raises 501 rather than answering null, so callers use the list unchecked.
HVector* NotifyFilesOf(uint32_t userID) {
    HObject* entry = GetCabinetUserEntry(userID);
    HVector* list = AsVector(GetOrCreateChild(entry, "NotifyFiles", HTYPE_VECTOR, "Items"));
    if (list == nullptr) throw HServerException(501);
    return list;
}

int32_t Now() { return GetGeneralSystem()->GetRequestTime(); }

// Inside the window: not before the request time minus 31 days and not
// after the request time. Computed in 64 bits: the request time may lie
// near either end of the 32-bit range.
bool InWindow(int32_t time) {
    // With a request time of 10000000, times from 7321600 to 10000000 are inside, both ends
    // included.
    const int64_t now = Now();
    return time >= now - kCabinetNoticeWindow && time <= now;
}

std::vector<uint32_t> FileIDsOf(HObject* folder) {
    std::vector<uint32_t> ids;
    HTarget* target = AsTarget(folder);
    HObject* files = target != nullptr ? target->GetRelation("Files") : nullptr;
    for (HObject* file : FileListMembers(files)) ids.push_back(file->GetOID());
    return ids;
}

// Empty for a folder without a list; members that are not targets are left out.
std::vector<HTarget*> SubfoldersOf(HObject* folder) {
    std::vector<HTarget*> members;
    HTarget* target = AsTarget(folder);
    HObject* list = target != nullptr ? target->GetRelationOfKind("Folders", kListKind) : nullptr;
    auto* collection =
        list != nullptr ? static_cast<HCollection*>(list->QueryType(HTYPE_COLLECTION)) : nullptr;
    HIterator* it = collection != nullptr ? collection->GetIterator() : nullptr;
    while (it != nullptr && it->HasNext()) {
        if (HTarget* member = AsTarget(it->GetNext())) members.push_back(member);
    }
    return members;
}

void SubscribeOne(HObject* folder, uint32_t userID, bool subscribe) {
    HVector* list = AsVector(GetOrCreateChild(folder, "Subscribes", HTYPE_VECTOR, "Items"));
    if (list == nullptr) throw HServerException(501);
    const HValue user = ID(userID);
    if (subscribe) {
        if (!list->Contains(user)) list->Add(user);
        return;
    }
    // A user who was not subscribed keeps his notices as they are: they are dropped only together
    // with a subscription.
    if (!list->Contains(user)) return;
    list->RemoveEqual(user);
    std::vector<uint32_t> files = FileIDsOf(folder);
    // Without files there is nothing to drop, so the user's entry and its list are not fetched or
    // made.
    if (files.empty()) return;
    HVector* notices = NotifyFilesOf(userID);
    for (uint32_t id : files) notices->RemoveEqual(ID(id));
}

// The time a notice of the file counts from: "MTime", else "CTime"; false
// when it has neither.
bool FileTime(HObject* file, int32_t* time) {
    const HValue& changed = file->GetValue("MTime");
    const HValue& stamp = changed.IsEmpty() ? file->GetValue("CTime") : changed;
    // The caller's time stays untouched here, so it may be used only after a true answer.
    if (stamp.IsEmpty()) return false;
    *time = stamp.GetInt();
    return true;
}

}  // namespace

void SetFolderSubscription(uint32_t folderID, bool subscribe, bool recursive) {
    const uint32_t userID = LoginUserID();
    if (userID == 0) throw HServerException(10102);
    HTarget* start = GetCabinetFolder(folderID);
    std::unordered_set<uint32_t> seen;
    // An explicit stack of folders with their depth below the start, which has depth 0.
    std::vector<std::pair<HTarget*, int32_t>> pending = {{start, 0}};
    while (!pending.empty()) {
        auto [folder, depth] = pending.back();
        pending.pop_back();
        // A tree whose links loop visits each folder once.
        if (!seen.insert(folder->GetOID()).second) continue;
        SubscribeOne(folder, userID, subscribe);
        // A folder at depth 50 still queues its subfolders as 51; one at 51 is subscribed itself,
        // but the walk stops there.
        if (!recursive || depth > kMaxSubscriptionDepth) continue;
        for (HTarget* sub : SubfoldersOf(folder)) pending.emplace_back(sub, depth + 1);
    }
}

bool IsCabinetFileSubscribed(uint32_t fileID, uint32_t userID) {
    HTarget* file = FindCabinetFile(fileID);
    HTarget* folder = file != nullptr ? CabinetFolderLinkOf(file) : nullptr;
    // An unknown file, a missing link and a missing list all end in false.
    HVector* list = folder != nullptr ? SubscribesOf(folder) : nullptr;
    return list != nullptr && list->Contains(ID(userID));
}

void CollectSubscribers(HObject* folder, HDWordArray& ids) {
    HVector* list = folder != nullptr ? SubscribesOf(folder) : nullptr;
    for (int32_t i = 0; list != nullptr && i < list->GetCount(); ++i) {
        const uint32_t id = list->GetAt(i).GetDWord();
        if (ids.Find(id) < 0) ids.Add(id);
    }
}

void NotifyFolderSubscribers(HObject* file, bool removeOnly) {
    HTarget* folder = CabinetFolderLinkOf(file);
    if (folder == nullptr) return;
    HDWordArray subscribers;
    CollectSubscribers(folder, subscribers);
    // Stays null for a folder of another class, and then no subscriber is filtered out.
    HAccess* access = nullptr;
    auto* persist = static_cast<HPersist*>(folder->QueryType(HTYPE_PERSIST));
    if (persist != nullptr && HStrCmpNoCase(persist->GetClassName(), "SharedFolder") == 0) {
        if (auto* shared = dynamic_cast<HSharedFolder*>(folder)) {
            access = dynamic_cast<HAccess*>(shared->GetEffectiveAccess());
        }
    }
    for (int32_t i = 0; i < subscribers.GetCount(); ++i) {
        const uint32_t user = subscribers.GetAt(i);
        // The access check's user 0 is the login user: a stored 0 is nobody.
        if (user == 0) continue;
        if (access != nullptr && access->IsDenied(HAccess::kRead, user)) continue;
        UpdateNotifyFiles(file, user, removeOnly);
    }
}

void UpdateNotifyFiles(HObject* file, uint32_t userID, bool removeOnly) {
    HVector* notices = NotifyFilesOf(userID);
    const HValue fileID = ID(file->GetOID());
    // Taking the file out first keeps it from being listed twice. With 7, 5, 3 and a change to
    // file 5, this leaves 7, 3; if 3 is stale the loop leaves 7, and the insert gives 5, 7.
    notices->RemoveEqual(fileID);
    while (notices->GetCount() > 0) {
        const int32_t last = notices->GetCount() - 1;
        HTarget* noticed = FindCabinetFile(notices->GetAt(last).GetDWord());
        int32_t time = 0;
        // Entries are newest first, so the first one still in the window ends the trimming. A file
        // that is not found or has no time counts as stale.
        if (noticed != nullptr && FileTime(noticed, &time) && InWindow(time)) break;
        notices->RemoveAt(last);
    }
    // Comes after the removal and trimming, so those also happen for the login user and for
    // removeOnly.
    if (removeOnly || userID == LoginUserID()) return;
    notices->InsertAt(0, fileID);
}

// Reaches each subscriber without the read check of NotifyFolderSubscribers, and removes just this
// file without trimming the lists.
void ClearFolderNotices(HObject* file) {
    HTarget* folder = CabinetFolderLinkOf(file);
    if (folder == nullptr) return;
    HDWordArray subscribers;
    CollectSubscribers(folder, subscribers);
    for (int32_t i = 0; i < subscribers.GetCount(); ++i) {
        RemoveFromNotifyFiles(file, subscribers.GetAt(i));
    }
}

void RemoveFromNotifyFiles(HObject* file, uint32_t userID) {
    NotifyFilesOf(userID)->RemoveEqual(ID(file->GetOID()));
}

HObject* GetPersonalFileData() {
    HObject* personal = GetGeneralSystem()->GetObject("Personal");
    if (personal == nullptr) throw HServerException(501);
    return GetOrCreateChild(personal, "File", HTYPE_TARGET, "Object");
}

void MarkCabinetFileRead(uint32_t fileID) {
    HObject* read = GetOrCreateChild(GetPersonalFileData(), "Read", HTYPE_RECORD, "Record");
    auto* marks = static_cast<HRecord*>(read->QueryType(HTYPE_RECORD));
    if (marks == nullptr) throw HServerException(501);
    // The old mark goes first so that the new one is set afresh behind the others, keeping the
    // oldest at the head for the loop below.
    marks->RemoveItem(fileID);
    while (marks->GetItemCount() > 0) {
        HPosition head = marks->GetItems().GetHeadPosition();
        HValueItem* oldest = marks->GetItems().GetAt(head);
        const HValue& value = oldest->value;
        const int32_t time = value.GetType() == HValue::TYPE_TIMESTAMP ? value.GetInt() : 0;
        // A head mark that is not a time stamp is dropped like an expired one; the first valid
        // mark ends the loop.
        if (value.GetType() == HValue::TYPE_TIMESTAMP && InWindow(time)) break;
        marks->RemoveItem(oldest->id);
    }
    HValue now;
    now.SetTimeStamp(Now());
    marks->SetItem(fileID, now);
}
