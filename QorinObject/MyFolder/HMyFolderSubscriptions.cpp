/*
 * Decides which personal folders and elements count as subscribed, and changes that choice. Folder
 * IDs are turned into list entries by one helper, so recursive changes and lookups compare the
 * same values. An element is judged in steps: first the folder it is filed in, then its own
 * "Unsubscribe" flag, and last, in the lenient mode, another copy of the same message. The list in
 * the personal cabinet is the shared state, and a missing list means something different from an
 * empty one.
 */
#include "QorinObject/MyFolder/HMyFolderSubscriptions.h"

#include <string_view>
#include <unordered_set>
#include <vector>

#include "QorinObject/Message/HMessageMarks.h"
#include "QorinObject/MyFolder/HMyFolderElements.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HTarget.h"
#include "server/HLoginUser.h"
#include "server/HObjectPath.h"
#include "system/HQorinException.h"

using namespace myfolder_names;

namespace {

constexpr int32_t kListKind = 2;

// The stored list, or null while the user never chose.
HVector* FindSubscribeList() { return AsVector(GetPersonalCabinet()->GetObject(kSubscribe)); }

// The seed matters only when the list is created here; an existing list, even an empty one, comes
// back untouched. Seeding writes down the defaults that a missing list implied, so that removing
// Inbox as the first change still leaves Sent subscribed.
HVector* GetSubscribeList(bool seed) {
    if (HVector* list = FindSubscribeList()) return list;
    HVector* list = AsVector(GetOrCreateChild(GetPersonalCabinet(), kSubscribe, HTYPE_VECTOR, "Items"));
    if (list == nullptr) throw HServerException(501);
    if (seed) {
        list->Add(HValue("inbox"));
        list->Add(HValue("sent"));
    }
    return list;
}

// Gives 0 for a system folder that does not exist, so callers must rule out folder ID 0 first or
// it would match a missing folder.
uint32_t SystemFolderID(const char* name) {
    HObject* folder = GetPersonalCabinet()->GetRelationOfKind(name, 0);
    return folder != nullptr ? folder->GetOID() : 0;
}

// The folder's entry in "Subscribe"; false for Trash, Root and 0, which
// never have one.
bool EntryOf(uint32_t folderID, HValue& entry) {
    if (folderID == 0 || folderID == SystemFolderID(kTrash) || folderID == SystemFolderID(kRoot)) {
        return false;
    }
    if (folderID == SystemFolderID(kInbox)) {
        entry = HValue("inbox");
    } else if (folderID == SystemFolderID(kSent)) {
        entry = HValue("sent");
    } else if (folderID == SystemFolderID(kUnsent)) {
        entry = HValue("unsent");
    } else {
        // SetSubscribedFolders stores IDs through the same signed cast. Both sides must keep it
        // for Contains to match: ID 4294967295 is -1 in the list and in the lookup.
        entry = HValue(static_cast<int32_t>(folderID));
    }
    return true;
}

HTarget* RequireElement(uint32_t elementID) {
    HTarget* element = FindMyFolderElement(elementID);
    if (element == nullptr) throw HServerException(501);
    const uint32_t user = LoginUserID();
    if (IsMessageElement(element) &&
        HasUserLeftMessage(element->GetValue("DBID").GetInt(), element->GetValue("EID").GetDWord(),
                           user)) {
        throw HQorinException(14818);
    }
    return element;
}

// An element without a folder counts as not subscribed.
bool IsFiledSubscribed(HObject* element) {
    HTarget* folder = GetElementFolder(element);
    return folder != nullptr && IsFolderSubscribed(folder->GetOID());
}

// The user's other copy of the same message, stored under the same key,
// announced on its own.
bool HasSubscribedCopy(HTarget* element) {
    auto* map = static_cast<HMap*>(GetMyFolderMap()->QueryType(HTYPE_MAP));
    HCollection* rows = map != nullptr ? AsCollection(map->Lookup(element->GetValue("CTime"))) : nullptr;
    if (rows == nullptr) return false;
    // The IDs are gathered first, so the walk is over before elements are looked up.
    std::vector<uint32_t> copies;
    HIterator* walk = rows->GetIterator();
    while (walk != nullptr && walk->HasNext()) {
        HObject* copy = walk->GetNext();
        if (copy != nullptr && copy->GetOID() != element->GetOID()) copies.push_back(copy->GetOID());
    }
    for (uint32_t id : copies) {
        HTarget* copy = FindMyFolderElement(id);
        if (copy == nullptr) continue;
        // Sharing the "CTime" key does not make two elements the same message, so type, database
        // and entry must all agree.
        if (copy->GetValue("DatabaseType").Compare(element->GetValue("DatabaseType")) != 0) continue;
        if (copy->GetValue("DBID").GetInt() != element->GetValue("DBID").GetInt()) continue;
        if (copy->GetValue("EID").GetDWord() != element->GetValue("EID").GetDWord()) continue;
        // A copy that is itself unsubscribed does not count, so two unsubscribed copies cannot
        // vouch for each other.
        if (copy->GetValue("Unsubscribe").GetInt() != 0) continue;
        if (IsFiledSubscribed(copy)) return true;
    }
    return false;
}

void SetSubscribed(HTarget* folder, bool on, bool recursive, std::unordered_set<uint32_t>& seen) {
    if (folder == nullptr || !seen.insert(folder->GetOID()).second) return;
    HValue entry;
    // Returning here also ends the descent: a recursive change that starts at Root or Trash never
    // reaches the folders below it.
    if (!EntryOf(folder->GetOID(), entry)) return;
    HVector* list = GetSubscribeList(true);
    if (on) {
        // The check keeps repeated subscribing from adding a second equal entry.
        if (!list->Contains(entry)) list->Add(entry);
    } else {
        list->RemoveEqual(entry);
    }
    // An unnamed folder gets its own entry changed, but the folders below it are left alone.
    if (!recursive || IsUnnamedFolder(folder)) return;
    HCollection* members = AsCollection(folder->GetRelationOfKind(kFolders, kListKind));
    if (members == nullptr) return;
    std::vector<HTarget*> children;
    HIterator* walk = members->GetIterator();
    while (walk != nullptr && walk->HasNext()) {
        if (HTarget* child = AsTarget(walk->GetNext())) children.push_back(child);
    }
    for (HTarget* child : children) SetSubscribed(child, on, recursive, seen);
}

}  // namespace

// Called with no names and no IDs, this leaves an empty list, which means that nothing is
// subscribed. That differs from a missing list, where Inbox and Sent count.
void SetSubscribedFolders(const char* const* names, int32_t nameCount, const uint32_t* folderIDs,
                          int32_t count) {
    HVector* list = GetSubscribeList(false);
    list->RemoveAll();
    // Looping over the fixed names outside gives a fixed order, and the break gives one entry per
    // name: "sent", "inbox", "sent" is stored as "inbox", "sent".
    for (const char* system : {"inbox", "sent", "unsent"}) {
        for (int32_t i = 0; names != nullptr && i < nameCount; ++i) {
            if (names[i] != nullptr && std::string_view(names[i]) == system) {
                list->Add(HValue(system));
                break;
            }
        }
    }
    for (int32_t i = 0; folderIDs != nullptr && i < count; ++i) {
        list->Add(HValue(static_cast<int32_t>(folderIDs[i])));
    }
}

void SetFolderSubscribed(HObject* folder, bool on, bool recursive) {
    // The list is made (with its two defaults) even for a folder that never
    // has an entry, as the first change of the user's choice.
    GetSubscribeList(true);
    std::unordered_set<uint32_t> seen;  // a looped tree is walked once
    SetSubscribed(AsTarget(folder), on, recursive, seen);
}

bool IsFolderSubscribed(uint32_t folderID) {
    HVector* list = FindSubscribeList();
    if (list == nullptr) {
        // The test for 0 is needed because a missing Inbox or Sent also yields 0.
        return folderID != 0 &&
               (folderID == SystemFolderID(kInbox) || folderID == SystemFolderID(kSent));
    }
    HValue entry;
    return EntryOf(folderID, entry) && list->Contains(entry);
}

bool IsElementSubscribed(uint32_t elementID, bool strict) {
    HTarget* element = FindMyFolderElement(elementID);
    // The element's own folder is decisive even in the lenient mode: a subscribed copy elsewhere
    // does not help an element filed in an unsubscribed folder.
    if (element == nullptr || !IsFiledSubscribed(element)) return false;
    if (element->GetValue("Unsubscribe").GetInt() == 0) return true;
    if (strict || !IsMessageElement(element)) return false;
    return HasSubscribedCopy(element);
}

void SubscribeElement(uint32_t elementID) { RequireElement(elementID)->RemoveValue("Unsubscribe"); }

void UnsubscribeElement(uint32_t elementID) {
    RequireElement(elementID)->SetInt("Unsubscribe", 1);
}
