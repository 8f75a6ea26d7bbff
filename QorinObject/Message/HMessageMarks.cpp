/*
 * Keeps track of where each user stands with a message, through lists and records stored as
 * children of the message. "UIDs" holds the current recipients, "OutUIDs" those taken out,
 * "DeleteUIDs" those who deleted it and "RemoveUIDs" those who removed it for good, while the
 * records beside them keep the times. Questions read these children without creating them, and
 * only marking a deletion creates missing ones. CheckMessageAccess turns the lists into a right or
 * an error. The functions at the end copy values and children between objects and search a
 * collection by object ID.
 */
#include "QorinObject/Message/HMessageMarks.h"

#include <vector>

#include "QorinObject/Message/HMessageStore.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectPath.h"
#include "odb/HPersist.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HLoginUser.h"
#include "server/HObjectPath.h"
#include "system/HQorinException.h"

namespace {

// A missing child and one of another kind both give null, which Lists and RemoveUser treat as an
// empty list. Use GetIDList instead where the list has to exist.
HVector* ListOf(HObject* message, const char* name) {
    HObject* child = message != nullptr ? message->GetObject(name) : nullptr;
    return child != nullptr ? static_cast<HVector*>(child->QueryType(HTYPE_VECTOR)) : nullptr;
}

HRecord* RecordOf(HObject* object, const char* name) {
    HObject* child = object != nullptr ? object->GetObject(name) : nullptr;
    return child != nullptr ? static_cast<HRecord*>(child->QueryType(HTYPE_RECORD)) : nullptr;
}

HMap* MapOf(HObject* message, const char* name) {
    HObject* child = message != nullptr ? message->GetObject(name) : nullptr;
    return child != nullptr ? static_cast<HMap*>(child->QueryType(HTYPE_MAP)) : nullptr;
}

// The lists hold user IDs as signed integers, so adding, searching and removing must all use this
// same form to match.
HValue UserValue(uint32_t userID) { return HValue(static_cast<int32_t>(userID)); }

bool Lists(HVector* list, uint32_t userID) {
    return list != nullptr && list->Contains(UserValue(userID));
}

void RemoveUser(HVector* list, uint32_t userID) {
    if (list != nullptr) list->RemoveEqual(UserValue(userID));
}

const char* ClassOf(HObject* object) {
    auto* persist = dynamic_cast<HPersist*>(object);
    return persist != nullptr ? persist->GetClassName() : nullptr;
}

}  // namespace

int32_t GetRecipientCount(HObject* message) {
    HVector* recipients = ListOf(message, "UIDs");
    return recipients != nullptr ? recipients->GetCount() : 0;
}

// A user who was taken out and later added again is in both lists and has not left. A message that
// cannot be found also answers false.
bool HasUserLeftMessage(int32_t dbid, uint32_t messageID, uint32_t userID) {
    HObject* message = FindMessageIn(dbid, messageID, 1);
    if (message == nullptr) return false;
    HVector* recipients = ListOf(message, "UIDs");
    return recipients != nullptr && !Lists(recipients, userID) &&
           Lists(ListOf(message, "OutUIDs"), userID);
}

// Looks at "OutUIDs" alone, so unlike HasUserLeftMessage it also answers true for a user who is a
// recipient again.
bool IsUserTakenOut(HObject* message, uint32_t userID) {
    return Lists(ListOf(message, "OutUIDs"), userID);
}

// Goes from the user to his time in "OutTimes" and from that time to the snapshot in
// "DeleteMessages". If user 12 was taken out at T, item 12 holds T and the map holds the snapshot
// under T. Null when a link of this chain is missing.
HObject* FindTakenOutSnapshot(HObject* message, uint32_t userID) {
    HVector* out = ListOf(message, "OutUIDs");
    HRecord* times = RecordOf(message, "OutTimes");
    HMap* snapshots = MapOf(message, "DeleteMessages");
    if (out == nullptr || times == nullptr || snapshots == nullptr) return nullptr;
    if (!Lists(out, userID)) return nullptr;
    const HValue& time = times->GetItem(userID);
    if (time.IsEmpty()) return nullptr;
    return snapshots->Lookup(time);
}

// Wipes the traces of a user's being taken out, deleting or removing; "UIDs" is left alone. The
// time must be read before its item is dropped, as it is the only way from the user to his
// snapshot.
void ClearRecipientMarks(HObject* message, uint32_t userID) {
    RemoveUser(ListOf(message, "OutUIDs"), userID);
    if (HRecord* times = RecordOf(message, "OutTimes")) {
        HValue time = times->GetItem(userID);
        HMap* snapshots = MapOf(message, "DeleteMessages");
        if (!time.IsEmpty() && snapshots != nullptr) {
            if (HObject* snapshot = snapshots->Lookup(time)) {
                // With users 12 and 15 taken out at T, clearing 12 leaves 15 in "OutTargetUIDs"
                // and the snapshot stays; clearing 15 then empties the list and the snapshot goes.
                HVector* targets = ListOf(snapshot, "OutTargetUIDs");
                RemoveUser(targets, userID);
                // Users taken out at the same time share the snapshot: it
                // goes only with the last of them.
                if (targets == nullptr || targets->IsEmpty()) snapshots->RemoveKey(time);
            }
        }
        times->RemoveItem(userID);
    }
    RemoveUser(ListOf(message, "DeleteUIDs"), userID);
    RemoveUser(ListOf(message, "RemoveUIDs"), userID);
    if (HRecord* deleted = RecordOf(message, "DeleteTimes")) deleted->RemoveItem(userID);
}

// Works on the login user. With neither flag set the deletion is taken back, with trash he is
// marked as having deleted the message, and with remove he is marked as having removed it as well.
void SetMessageDeletedForUser(HObject* message, const HValue& time, bool remove, bool trash) {
    uint32_t userID = LoginUserID();
    HValue user = UserValue(userID);
    if (!remove && !trash) {
        // The item in "DeleteTimes" stays; the next deletion overwrites it, because the user is
        // then no longer in the list.
        RemoveUser(ListOf(message, "DeleteUIDs"), userID);
        return;
    }
    HVector* deleted = GetIDList(message, "DeleteUIDs");
    if (!deleted->Contains(user)) {
        deleted->Add(user);
        // A trash step followed by the removal keeps the trash time.
        HObject* times = GetOrCreateChild(message, "DeleteTimes", HTYPE_RECORD, "Record");
        static_cast<HRecord*>(times->QueryType(HTYPE_RECORD))->SetItem(userID, time);
    }
    if (remove) {
        HVector* removed = GetIDList(message, "RemoveUIDs");
        // Each user may be listed only once: IsMessageRemovedByAll counts the entries, and a
        // duplicate would stand in for somebody who still keeps the message.
        if (!removed->Contains(user)) removed->Add(user);
    }
}

// Compares numbers, not IDs. With writer 7, recipients 12 and 15 and user 20 taken out, four
// entries are needed in "RemoveUIDs". If the writer is himself a recipient or was taken out, he is
// already in the count and no extra one is added.
bool IsMessageRemovedByAll(HObject* message) {
    HVector* recipients = ListOf(message, "UIDs");
    if (recipients == nullptr) throw HServerException(501);
    const HValue& writer = message->GetValue("UID");
    int32_t count = recipients->GetCount();
    bool writerCounted = recipients->Contains(writer);
    if (HVector* out = ListOf(message, "OutUIDs")) {
        count += out->GetCount();
        writerCounted = writerCounted || out->Contains(writer);
    }
    HVector* removed = ListOf(message, "RemoveUIDs");
    return removed != nullptr && removed->GetCount() >= count + (writerCounted ? 0 : 1);
}

// An empty mode passes with no check at all, not even for "UIDs". Otherwise the user must be the
// writer, a recipient, or somebody who once was, and the mode decides what happens to a user who
// is gone.
bool CheckMessageAccess(HObject* message, const char* mode) {
    if (mode == nullptr || *mode == '\0') return true;
    HVector* recipients = ListOf(message, "UIDs");
    if (recipients == nullptr) throw HServerException(101);
    uint32_t userID = LoginUserID();
    bool writer = message->GetValue("UID").GetDWord() == userID;
    bool gone;
    if (!writer && !Lists(recipients, userID)) {
        // Either list shows that this user once had the message; a stranger to all of them gets
        // 10103.
        gone = Lists(ListOf(message, "OutUIDs"), userID) ||
               Lists(ListOf(message, "DeleteUIDs"), userID);
        if (!gone) throw HServerException(10103);
    } else {
        // For the writer and current recipients "OutUIDs" is not consulted, so a recipient who was
        // added again has full access.
        gone = Lists(ListOf(message, "DeleteUIDs"), userID);
    }
    if (!gone) return true;
    if (HStrCmpNoCase(mode, "write") == 0) throw HQorinException(14802);
    if (HStrCmpNoCase(mode, "delete") == 0) throw HQorinException(14809);
    // A confirmation by a user who is gone ends quietly: an answer, not a
    // bare thrown value that no caller of the request would know.
    if (HStrCmpNoCase(mode, "confirm") == 0) return false;
    // Modes other than the three above, such as one for reading, stay open to a user who is gone.
    return true;
}

void CopyObjectValues(HObject* source, HObject* target) {
    auto* from = source != nullptr ? static_cast<HTarget*>(source->QueryType(HTYPE_TARGET))
                                   : nullptr;
    if (from != nullptr && target != nullptr) from->CopyValuesTo(target);
}

// Copies a record or a list, replacing what the target's child of that name held. Null means
// nothing was copied, as for a child of another kind.
HObject* CopyChildObject(HObject* source, const char* name, HObject* target) {
    if (source == nullptr || target == nullptr || name == nullptr || *name == '\0') return nullptr;
    HObject* child = source->GetObject(name);
    if (child == nullptr || child->QueryType(HTYPE_PERSIST) == nullptr) return nullptr;
    const char* className = ClassOf(child);
    if (auto* record = static_cast<HRecord*>(child->QueryType(HTYPE_RECORD))) {
        // An empty source leaves the target's child as it was; it does not empty it.
        if (record->GetItemCount() == 0) return nullptr;
        // Item IDs and values first: the copy must not read a list that
        // setting the target's items could change.
        std::vector<std::pair<uint32_t, HValue>> items;
        HPosition pos = record->GetItems().GetHeadPosition();
        while (pos != nullptr) {
            HValueItem* item = record->GetItems().GetNext(pos);
            items.emplace_back(item->id, item->value);
        }
        HObject* copy = GetOrCreateChild(target, name, HTYPE_TARGET, className);
        auto* out = static_cast<HRecord*>(copy->QueryType(HTYPE_RECORD));
        if (out == nullptr) return nullptr;
        out->RemoveAllItems();
        for (const auto& item : items) out->SetItem(item.first, item.second);
        return copy;
    }
    if (auto* list = static_cast<HVector*>(child->QueryType(HTYPE_VECTOR))) {
        if (list->GetCount() == 0) return nullptr;
        // Collected first here too: if source and target are the same object, RemoveAll would
        // empty the list before it was read.
        std::vector<HValue> values;
        for (int32_t i = 0; i < list->GetCount(); ++i) values.push_back(list->GetAt(i));
        HObject* copy = GetOrCreateChild(target, name, HTYPE_VECTOR, className);
        auto* out = static_cast<HVector*>(copy->QueryType(HTYPE_VECTOR));
        out->RemoveAll();
        for (const HValue& value : values) out->Add(value);
        return copy;
    }
    return nullptr;
}

// Returns the first fitting ID in walk order, which is the nearest one only when the collection
// walks from high to low. With 30, 20 and 10, asking for 25 gives 20 and asking for 5 gives 0.
// "CanIterate" is not set here, so a set that needs it has to be prepared by the caller.
uint32_t FindMemberAtOrBelow(HObject* object, uint32_t oid) {
    auto* collection =
        object != nullptr ? static_cast<HCollection*>(object->QueryType(HTYPE_COLLECTION))
                          : nullptr;
    if (collection == nullptr) return 0;
    HIterator* it = collection->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* member = it->GetNext();
        if (member == nullptr) continue;
        uint32_t id = member->GetOID();
        if (id != 0 && id <= oid) return id;
    }
    return 0;
}
