/*
 * Brings the login user's cabinet up to date with what the Message database noted for him: new
 * deliveries become elements, then re-added and taken-out messages are applied, changed ones
 * refreshed and deleted ones removed. SyncMessageElements runs these steps in that order and
 * leaves the database's lists as they are. Repeated runs are harmless to finished work because the
 * cabinet keeps its own list of filed IDs and its own event times, and a refresh stops when
 * "MTime" is equal. The remaining functions mark a message read, name a recipient for display, or
 * find the elements that belong to a message.
 */
#include "QorinObject/MyFolder/HMessageElementSync.h"

#include <unordered_set>

#include "QorinObject/Message/HMessageMarks.h"
#include "QorinObject/Message/HMessageElementLookup.h"
#include "QorinObject/Message/HMessageReads.h"
#include "QorinObject/Message/HMessageStatusFileManager.h"
#include "QorinObject/Message/HMessageStore.h"
#include "QorinObject/MyFolder/HMessageElementMarks.h"
#include "QorinObject/MyFolder/HMyFolderElements.h"
#include "QorinObject/MyFolder/HMyFolderFiling.h"
#include "QorinObject/MyFolder/HMyFolderFilters.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "QorinObject/MyFolder/HMyFolderTrash.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HLoginUser.h"
#include "server/HObjectPath.h"
#include "system/HDatabaseManager.h"

namespace {

namespace names = message_names;
constexpr int32_t kPrivate = 1;
// Kind of the link that leads from an element back to the folder whose what's-new map holds it.
constexpr int32_t kBackLinkKind = 5;

HRecord* RecordChild(HObject* owner, const char* name) {
    return AsRecord(GetOrCreateChild(owner, name, HTYPE_RECORD, "Record"));
}

// The record child when it exists and answers the record interface.
HRecord* ExistingRecord(HObject* owner, const char* name) {
    return AsRecord(owner->GetObject(name));
}

// "a is earlier than b", both set.
bool Earlier(const HValue& a, const HValue& b) { return a.Compare(b) < 0; }


// An element without a folder counts as not in the trash, so FileReaddedMessage refreshes it
// instead of moving it.
bool IsInTrashFolder(HObject* element) {
    HTarget* folder = GetElementFolder(element);
    return folder != nullptr && IsTrashFolder(folder->GetOID());
}

// The login user may look at the message: he wrote it, receives it or was
// taken out of it.
bool IsConcerned(HObject* message, uint32_t userID) {
    // A message without "UIDs" is not refused for that alone: the writer has passed already, and
    // the take-out check still follows.
    if (message->GetValue("UID").GetDWord() == userID) return true;
    HVector* uids = AsVector(message->GetObject("UIDs"));
    if (uids != nullptr && uids->Contains(HValue(static_cast<int32_t>(userID)))) return true;
    return IsUserTakenOut(message, userID);
}

// The message of a page lookup: null when missing or without "UIDs"; 10103
// for a message that is none of the login user's business.
HVector* RecipientsForLookup(uint32_t messageID, uint32_t loginID, HObject*& message) {
    message = FindMessage(messageID, kPrivate);
    if (message == nullptr) return nullptr;
    if (!IsConcerned(message, loginID)) throw HServerException(10103);
    return AsVector(message->GetObject("UIDs"));
}

// Null for ID 0 and for a user the system no longer has; the recipient look-ups then turn to their
// fallback.
HTarget* KnownUser(uint32_t id) {
    HCollection* users = AsCollection(GetGeneralSystem()->GetObject("Users"));
    return users != nullptr && id != 0 ? AsTarget(users->Lookup(id)) : nullptr;
}

}  // namespace

int32_t SyncMessageElements() {
    const uint32_t userID = RequireLoginUserID();
    HVector* filed = GetIDList(GetPersonalCabinet(), names::kDeliveredIDs);
    HObject* entry = GetMessageUser(userID, kPrivate);
    HVector* delivered = GetIDList(entry, names::kDeliveredIDs);
    HObject* map = GetMyFolderMap();

    // One look-up set per run instead of a scan of the filed list per ID.
    std::unordered_set<uint32_t> known;
    for (int32_t i = 0; i < filed->GetCount(); ++i) known.insert(filed->GetAt(i).GetDWord());
    const int32_t count = delivered->GetCount();
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t id = delivered->GetAt(i).GetDWord();
        // insert fails for an ID already filed and also for one repeated in this run. With 5 and 7
        // filed and 7, 9, 9 delivered, only the first 9 goes on.
        if (!known.insert(id).second) continue;
        // Noted before the message is looked up, so an ID whose message is gone or has no "MTime"
        // is not tried again on the next run.
        filed->Add(HValue(static_cast<int32_t>(id)));
        HObject* message = FindMessage(id, kPrivate);
        if (message == nullptr || message->GetValue("MTime").IsEmpty()) continue;
        HObject* element =
            NewMessageElement(map, message, message->GetValue("CTime"), message->GetValue("MTime"));
        const bool confirm = HasReadTimes(message);
        if (confirm) SetMessageUnconfirmed(element);
        element->SetInt("FileCount", MessageFileCount(message));
        FileElementByFilters(element);
        // Filed under the same "MTime" the element was just created with, which is the key
        // RemoveFromUnconfirmedMessages tries first.
        if (confirm) AddToUnconfirmedMessages(element, message->GetValue("MTime"));
        AddToSenderSentDist(element);
    }

    // Must come before the refreshes: RefreshMessageElement reads the "Out" state and "OutTime"
    // set here to decide whether a later change may still reach the element.
    ApplyRecipientChanges();
    RefreshMessageElements(GetIDList(entry, names::kChangedReceivedIDs), false);
    RefreshMessageElements(GetIDList(entry, names::kChangedSentIDs), true);

    HRecord* deleted = GetDeletedMessageIDs(entry);
    // Message ID and creation time of each deletion, copied out of the record before any element
    // is deleted. The time is the key under which "Elements" files the message's elements, so no
    // full scan is needed.
    std::vector<std::pair<uint32_t, HValue>> items;
    for (HPosition pos = deleted->GetItems().GetHeadPosition(); pos != nullptr;) {
        HValueItem* item = deleted->GetItems().GetNext(pos);
        items.emplace_back(item->id, item->value);
    }
    HMap* elements = AsMap(map);
    for (const auto& [messageID, ctime] : items) {
        HObject* rows = elements != nullptr ? elements->Lookup(ctime) : nullptr;
        if (rows == nullptr) continue;
        HCollection* under = AsCollection(rows);
        if (under == nullptr) throw HServerException(101);
        // Object IDs are gathered first and deleted after the walk, because a deletion changes the
        // collection the iterator is standing in.
        std::vector<uint32_t> doomed;
        HIterator* walk = under->GetIterator();
        while (walk != nullptr && walk->HasNext()) {
            HObject* element = walk->GetNext();
            if (element == nullptr) continue;
            if (!IsMessageTypeName(element->GetValue("ElementType").GetText())) continue;
            if (element->GetValue("EID").GetDWord() == messageID) doomed.push_back(element->GetOID());
        }
        for (uint32_t oid : doomed) DeleteMyFolderElement(map, oid, false);
    }
    return 1;
}

void RefreshMessageElements(HVector* ids, bool sent) {
    if (ids == nullptr) return;
    for (int32_t i = 0; i < ids->GetCount(); ++i) {
        HObject* message = FindMessage(ids->GetAt(i).GetDWord(), kPrivate);
        if (message != nullptr) RefreshMessageElement(message, sent);
    }
}

// Copies a changed message's header values to the user's received or sent element and moves the
// element to its new time in each index keyed by "MTime". It creates nothing: without an element
// under the message's "CTime" it returns.
void RefreshMessageElement(HObject* message, bool sent) {
    if (message == nullptr) return;
    HObject* map = GetMyFolderMap();
    if (!AsMap(map)->ContainsKey(message->GetValue("CTime"))) return;
    HObject* element = FindMessageElementByTime(map, message, sent);
    if (element == nullptr) return;
    const HValue mtime = message->GetValue("MTime");
    // An equal time means this change was already taken over. The change lists are walked again on
    // every sync, so this is what makes the repeat cheap.
    if (mtime.IsEmpty() || mtime.Compare(element->GetValue("MTime")) == 0) return;
    // A taken-out user sees the message as it stood when he was taken out. With "OutTime" 100, a
    // change at 90 or 100 is still copied and one at 120 is not; without an "OutTime" nothing is
    // copied.
    if (IsMessageOut(element)) {
        const HValue& out = element->GetValue("OutTime");
        if (out.IsEmpty() || Earlier(out, mtime)) return;
    }
    for (const char* name : {"ContentsMTime", "ContentsModifier", "ContentsMID",
                             "ContentsModifierGroup", "Subject"}) {
        element->SetValue(name, message->GetValue(name));
    }
    // Kept because the entry in "UnconfirmedMessages" is still filed under the old time and can be
    // re-keyed only with it.
    const HValue oldMTime = element->GetValue("MTime");
    element->SetValue("MTime", mtime);
    element->SetValue("MID", message->GetValue("MID"));

    HTarget* target = AsTarget(element);
    HObject* folder =
        target != nullptr ? target->GetRelationOfKind(myfolder_names::kWhatsNewLink, kBackLinkKind)
                          : nullptr;
    // The what's-new map is reached through the folder's back link, so it has to be fetched before
    // that link is removed. The element is then filed again under the new time; an element that is
    // in no such map ends in 101.
    HMap* whatsNew = folder != nullptr ? AsMap(GetFolderWhatsNew(folder)) : nullptr;
    if (whatsNew == nullptr || target->RemoveRelation(myfolder_names::kWhatsNewLink) == 0 ||
        whatsNew->Add(mtime, element) == 0) {
        throw HServerException(101);
    }
    // An element that was confirmed earlier has no entry to move, so the answer is ignored.
    if (HasReadTimes(message)) RekeyUnconfirmedMessage(oldMTime, element->GetOID(), mtime);
    if (element->GetValue("FileCount").IsEmpty()) element->SetInt("FileCount", MessageFileCount(message));
}

// Touches only the received element, not the one the user has as writer. 1 tells that such an
// element was found, even if it was read before.
int32_t MarkReceivedMessageRead(uint32_t messageID) {
    HObject* message = FindMessage(messageID, kPrivate);
    if (message == nullptr) return 0;
    HObject* map = GetMyFolderMap();
    if (!AsMap(map)->ContainsKey(message->GetValue("CTime"))) return 0;
    HObject* element = FindMessageElementByTime(map, message, false);
    if (element == nullptr) return 0;
    MarkElementRead(element);
    return 1;
}

// Empties both sides of the bookkeeping, the user's entry in the Message database and the
// cabinet's counterpart. They belong together: with only the cabinet's "RIDs" emptied, the next
// SyncMessageElements would take delivered messages for new and file them a second time.
void ClearMessageIndexes() {
    // Without a login user there is nobody's lists to clear: user 0's entry
    // must not be touched.
    const uint32_t userID = RequireLoginUserID();
    HObject* entry = GetMessageUser(userID, kPrivate);
    GetIDList(entry, names::kDeliveredIDs)->RemoveAll();
    GetIDList(entry, names::kChangedReceivedIDs)->RemoveAll();
    GetIDList(entry, names::kChangedSentIDs)->RemoveAll();
    GetDeletedMessageIDs(entry)->RemoveAllItems();
    // From here on lists and records are cleared only where they exist; GetObject is used so that
    // clearing does not create them.
    if (HVector* list = AsVector(entry->GetObject(names::kAddedAgainIDs))) list->RemoveAll();
    if (HVector* list = AsVector(entry->GetObject(names::kTakenOutIDs))) list->RemoveAll();
    if (HRecord* times = ExistingRecord(entry, names::kAddedAgainTimes)) times->RemoveAllItems();
    if (HRecord* times = ExistingRecord(entry, names::kTakenOutTimes)) times->RemoveAllItems();
    HTarget* cabinet = GetPersonalCabinet();
    GetIDList(cabinet, names::kDeliveredIDs)->RemoveAll();
    if (HRecord* times = ExistingRecord(cabinet, names::kAddedAgainTimes)) times->RemoveAllItems();
    if (HRecord* times = ExistingRecord(cabinet, names::kTakenOutTimes)) times->RemoveAllItems();
}

// The first recipient other than the login user whom the system still knows gives the name.
// Failing that it is the login user's own name if he is a recipient, else the first name stored in
// the message for a user who is gone. Without a login user or without "UIDs" the answer is 0 and
// name is left untouched.
int32_t GetRecipientName(uint32_t messageID, HValue& name) {
    const uint32_t loginID = LoginUserID();
    if (loginID == 0) return 0;
    HObject* message = nullptr;
    HVector* uids = RecipientsForLookup(messageID, loginID, message);
    if (uids == nullptr) return 0;
    HRecord* stored = AsRecord(message->GetObject("Names"));
    HValue fallback;
    for (int32_t i = 0; i < uids->GetCount(); ++i) {
        const uint32_t id = uids->GetAt(i).GetDWord();
        if (id == loginID) {
            // Overwrites a stored name found earlier: the login user's own name ranks above that
            // of a user who is gone.
            fallback = GetGeneralSystem()->GetLoginUser()->GetValue("Name");
            continue;
        }
        if (HTarget* user = KnownUser(id)) {
            name = user->GetValue("Name");
            return 1;
        }
        if (fallback.IsEmpty() && stored != nullptr) fallback = stored->GetItem(id);
    }
    name = fallback;
    return name.IsEmpty() ? 0 : 1;
}

// Ranks recipients as GetRecipientName does, but answers with the ID. With login user 3 and "UIDs"
// 7, 3, 9, where 7 is gone, the result is 9; without the 9 it is 3, and with 7 alone it is 7.
// userID is 0 whenever the answer is 0.
int32_t GetRecipientUID(uint32_t messageID, uint32_t& userID) {
    const uint32_t loginID = LoginUserID();
    userID = 0;
    if (loginID == 0) return 0;
    HObject* message = nullptr;
    HVector* uids = RecipientsForLookup(messageID, loginID, message);
    if (uids == nullptr) return 0;
    uint32_t fallback = 0;
    for (int32_t i = 0; i < uids->GetCount(); ++i) {
        const uint32_t id = uids->GetAt(i).GetDWord();
        if (id == loginID) {
            fallback = id;
        } else if (KnownUser(id) != nullptr) {
            userID = id;
            return 1;
        } else if (fallback == 0) {
            fallback = id;
        }
    }
    userID = fallback;
    return userID != 0 ? 1 : 0;
}

// --- Re-added and taken-out messages. -----------------------------------------

void ApplyRecipientChanges() {
    const uint32_t userID = RequireLoginUserID();
    HObject* entry = GetMessageUser(userID, kPrivate);
    HRecord* added = RecordChild(entry, names::kAddedAgainTimes);
    HRecord* out = RecordChild(entry, names::kTakenOutTimes);
    GetMyFolderMap();
    HVector* addedIDs = GetIDList(entry, names::kAddedAgainIDs);
    for (int32_t i = 0; i < addedIDs->GetCount(); ++i) {
        const uint32_t id = addedIDs->GetAt(i).GetDWord();
        HObject* message = FindMessage(id, kPrivate);
        if (message == nullptr) continue;
        const HValue a = added->GetItem(id);
        const HValue o = out->GetItem(id);
        if (a.IsEmpty() || o.IsEmpty() || !Earlier(a, o)) FileReaddedMessage(message);
    }
    HVector* outIDs = GetIDList(entry, names::kTakenOutIDs);
    for (int32_t i = 0; i < outIDs->GetCount(); ++i) {
        const uint32_t id = outIDs->GetAt(i).GetDWord();
        HObject* message = FindMessage(id, kPrivate);
        if (message == nullptr) continue;
        const HValue a = added->GetItem(id);
        const HValue o = out->GetItem(id);
        if (a.IsEmpty() || o.IsEmpty() || !Earlier(o, a)) ApplyMessageTakeOut(message);
    }
}

namespace {

// Steps 1 and 2 of applying an event: false when the message lacks its times
// or the cabinet already holds the event; otherwise records it.
bool TakeEvent(HObject* message, const char* timesName) {
    if (message->GetValue("CTime").IsEmpty() || message->GetValue("MTime").IsEmpty()) return false;
    const uint32_t id = message->GetOID();
    HRecord* applied = RecordChild(GetPersonalCabinet(), timesName);
    HRecord* noted = RecordChild(GetMessageUser(RequireLoginUserID(), kPrivate), timesName);
    const HValue p = applied->GetItem(id);
    const HValue q = noted->GetItem(id);
    // p is the time the cabinet last applied, q the one the database noted. Applied 10 against
    // noted 10 is finished; noted 15 is a new event and becomes the applied time. If either is
    // missing, the event is taken as new.
    if (!p.IsEmpty() && !q.IsEmpty() && !Earlier(p, q)) return false;
    applied->SetItem(id, q);
    return true;
}

HObject* ReceivedElementOf(HObject* map, HObject* message) {
    if (!AsMap(map)->ContainsKey(message->GetValue("CTime"))) return nullptr;
    return FindMessageElementByTime(map, message, false);
}

}  // namespace

int32_t FileReaddedMessage(HObject* message) {
    if (message == nullptr || !TakeEvent(message, names::kAddedAgainTimes)) return 0;
    HObject* map = GetMyFolderMap();
    HObject* element = ReceivedElementOf(map, message);
    if (element != nullptr) {
        // Cleared before the refresh below, which would otherwise turn back at the "Out" check and
        // leave the element at its old state.
        SetMessageOut(element, false);
        if (IsInTrashFolder(element)) {
            HTarget* folder = FindFilterFolder(element);
            // Without a filter folder, or when the filters themselves lead to the trash, the
            // element stays where it is and keeps its read marks.
            if (folder != nullptr && !IsTrashFolder(folder->GetOID())) {
                MoveElementToFolderID(element->GetOID(), folder->GetOID());
                // Read before the value is removed, since the unread count may rise only for an
                // element that was not unread already.
                const bool wasRead = element->GetValue("Read").GetInt() != 0;
                element->RemoveValue("Read");
                element->RemoveValue("ATime");
                // Shown unread again: the folder counts it.
                if (wasRead && IsCountedUnread(element)) IncrementUnreadCount(folder);
            }
        } else {
            RefreshMessageElement(message, false);
        }
    } else {
        element = NewMessageElement(map, message, message->GetValue("CTime"),
                                    message->GetValue("MTime"));
        element->SetInt("FileCount", MessageFileCount(message));
        FileElementByFilters(element);
    }
    if (HasReadTimes(message)) {
        HDataObjectInfo identity(0, HValue(), message->GetOID());
        // Someone who read the message before he was added again need not confirm it a second
        // time; only an unread message goes back into the waiting set.
        const bool read = GetMessageStatusFileManager().HasReaderRead(
            AsRecord(message->GetObject("ReadTimes")), identity,
            static_cast<int32_t>(LoginUserID()));
        if (!read) {
            SetMessageUnconfirmed(element);
            // The key is the message's "MTime". An element just moved out of the trash was not
            // refreshed here and may still carry an older one; RemoveFromUnconfirmedMessages then
            // finds the entry by its back link.
            AddToUnconfirmedMessages(element, message->GetValue("MTime"));
        }
    }
    return 1;
}

// The element is kept and only marked "Out", with the time that limits later refreshes. 1 means
// the event was recorded in the cabinet, also when the user has no received element for it.
int32_t ApplyMessageTakeOut(HObject* message) {
    if (message == nullptr || !TakeEvent(message, names::kTakenOutTimes)) return 0;
    HObject* element = ReceivedElementOf(GetMyFolderMap(), message);
    if (element != nullptr) {
        SetMessageOut(element, true);
        if (HasReadTimes(message) && !IsMessageConfirmed(element)) {
            // Nobody waits for a confirmation from a user who was taken out. Only the set entry
            // goes; the "Unconfirmed" value stays on the element.
            RemoveFromUnconfirmedMessages(element);
        }
        if (HRecord* outTimes = AsRecord(message->GetObject("OutTimes"))) {
            const HValue& at = outTimes->GetItem(LoginUserID());
            // A message without a time for this user leaves an earlier "OutTime" in place instead
            // of blanking it.
            if (!at.IsEmpty()) element->SetValue("OutTime", at);
        }
    }
    return 1;
}

// Fills the holder with the message and its element IDs, the received one first. If a user wrote
// to himself and has received element 11 and sent element 12, both gives 11 and 12, otherwise just
// 11; the sent one stands in when there is no received one. The message fields are set even when
// the result is false.
bool CollectMessageElements(int32_t dbid, uint32_t messageID, bool both,
                            HMessageElementHolder& holder) {
    HObject* message = GetMessageIn(dbid, messageID, kPrivate);
    holder.dbid = dbid;
    holder.messageID = messageID;
    holder.message = message;
    holder.ctime = message->GetValue("CTime");
    holder.elementIDs.clear();
    HObject* map = GetMyFolderMap();
    HObject* received = FindMessageElement(map, dbid, messageID, holder.ctime, false);
    if (received != nullptr) {
        holder.elementIDs.push_back(received->GetOID());
        if (!both) return true;
    }
    if (HObject* sent = FindMessageElement(map, dbid, messageID, holder.ctime, true)) {
        holder.elementIDs.push_back(sent->GetOID());
    }
    return !holder.elementIDs.empty();
}

// Checks an element ID a caller holds against the message's elements and returns it unchanged when
// it matches one. Otherwise it picks a replacement, or 0 when the message or its elements are not
// found.
uint32_t ResolveMessageElement(uint32_t elementID, int32_t dbid, uint32_t messageID) {
    HObject* message = FindMessageIn(dbid, messageID, kPrivate);
    if (message == nullptr) return 0;
    HObject* map = GetMyFolderMap();
    const HValue ctime = message->GetValue("CTime");
    HObject* received = FindMessageElement(map, dbid, messageID, ctime, false);
    if (received != nullptr && received->GetOID() == elementID) return elementID;
    HObject* sent = FindMessageElementAt(map, messageID, ctime, true);
    if (sent != nullptr && sent->GetOID() == elementID) return elementID;
    if (received == nullptr && sent == nullptr) return 0;
    if (received == nullptr) return sent->GetOID();
    // The received element is preferred unless it alone lies in the trash; with both in the trash
    // it is still the received one.
    if (sent != nullptr && IsElementInTrash(received) && !IsElementInTrash(sent)) {
        return sent->GetOID();
    }
    return received->GetOID();
}
