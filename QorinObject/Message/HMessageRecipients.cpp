/*
 * Changes who receives a private message and keeps what depends on the list in step: names, marks,
 * users' notice lists, rights on attached cabinet files and the snapshot for those taken out.
 * SetMessageRecipients takes a whole new list, works out who drops out, runs the take-out, then
 * the add, and finally puts back users who had only deleted the message. Each operation checks the
 * writer before it changes anything. In a take-out the order matters: the snapshot copies the
 * recipient lists before the live ones shrink, and is filed under the same request time that goes
 * into "OutTimes".
 */
#include "QorinObject/Message/HMessageRecipients.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Cabinet/HHiddenFolders.h"
#include "QorinObject/Message/HDatabaseMessageNotices.h"
#include "QorinObject/Message/HDatabaseMessageRecipients.h"
#include "QorinObject/Message/HMessageMarks.h"
#include "QorinObject/Message/HMessageStore.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HLoginUser.h"
#include "server/HObjectPath.h"
#include "system/HQorinException.h"

namespace {

// The request time, not the clock: the calls made within one request get the same value, so
// snapshot key, out times and notice times agree.
HValue Now() {
    HValue now;
    now.SetTimeStamp(GetGeneralSystem()->GetRequestTime());
    return now;
}

// A null list contains nobody, so optional mark lists can be passed unchecked.
bool Lists(HVector* list, uint32_t id) { return list != nullptr && list->Contains(MessageIDValue(id)); }

HVector* ListChild(HObject* object, const char* name) { return AsVector(object->GetObject(name)); }

// Adds the child when it is missing; code that only reads uses ListChild, which leaves the object
// as it is.
HVector* ListOrCreate(HObject* object, const char* name) {
    return RequireVector(GetOrCreateChild(object, name, HTYPE_VECTOR, "Items"));
}

HRecord* RecordOrCreate(HObject* object, const char* name) {
    return RequireRecord(GetOrCreateChild(object, name, HTYPE_RECORD, "Record"));
}

HCollection* SystemUsers() {
    HCollection* users = AsCollection(GetGeneralSystem()->GetObject("Users"));
    if (users == nullptr) throw HServerException(501);
    return users;
}

// The login user must be the writer, acting from his element filed in a
// folder other than the Trash.
void CheckWriter(HObject* message, uint32_t elementID, int32_t notWriter, int32_t inTrash) {
    // The test for 0 keeps a message with no writer ID from matching a request with no login user.
    // The callers pass the error codes because each operation reports a refusal under its own.
    const uint32_t login = LoginUserID();
    if (login == 0 || message->GetValue("UID").GetDWord() != login) {
        throw HQorinException(notWriter);
    }
    // A missing element and an element without a folder end in the same error, 14806.
    HTarget* element = FindMyFolderElement(elementID);
    HTarget* folder = element != nullptr ? GetElementFolder(element) : nullptr;
    if (folder == nullptr) throw HQorinException(14806);
    if (IsTrashFolder(folder->GetOID())) throw HQorinException(inTrash);
}

// A message ID at the head of a user's list in the Message database, and
// its time under the ID in the list's time record.
void NoteForUser(uint32_t userID, uint32_t messageID, const char* list, const char* times,
                 const HValue& now) {
    // Inserting at the head keeps the newest note first. A null `times` writes the list entry
    // alone.
    GetMessageUserList(userID, list)->InsertAt(0, MessageIDValue(messageID));
    if (times != nullptr) RecordOrCreate(GetMessageUser(userID, 1), times)->SetItem(messageID, now);
}

// The access record of a live cabinet file, or null.
HRecord* FileAccess(HObject* file) {
    return file != nullptr ? AsRecord(file->GetObject("Access")) : nullptr;
}

// Stores an explicit 0 for each user instead of dropping his item; other users' items stay. A file
// without an "Access" record is passed over.
void Revoke(HObject* file, const std::vector<uint32_t>& users) {
    if (HRecord* access = FileAccess(file)) {
        for (uint32_t user : users) access->SetItem(user, HValue(0));
    }
}

HObject* LiveCabinetFile(uint32_t fileID) {
    return fileID != 0 ? FindCabinetFile(fileID) : nullptr;
}

// Step 9 of a take-out: the attachments, numbered from 1 in the snapshot,
// and no rights left for the users taken out.
void SnapshotAttachments(HObject* message, HObject* snapshot,
                         const std::vector<uint32_t>& targets) {
    HVector* numbers = nullptr;
    HRecord* names = nullptr;
    int32_t next = 1;
    // Both children are made at the first file, so a message without attachments leaves no empty
    // ones on the snapshot. One counter runs through both sources: two entries in "Files" and one
    // live cabinet file give the numbers 1, 2 and 3, with the names filed under the same numbers.
    auto number = [&](const HValue& fileName) {
        if (numbers == nullptr) {
            numbers = ListOrCreate(snapshot, "FileIDs");
            names = RecordOrCreate(snapshot, "FileNames");
        }
        numbers->Add(HValue(next));
        names->SetItem(static_cast<uint32_t>(next++), fileName);
    };
    // The message's own files are only numbered; rights are withdrawn on cabinet files alone.
    if (HCollection* files = AsCollection(message->GetObject("Files"))) {
        HIterator* walk = files->GetCount() > 0 ? files->GetIterator() : nullptr;
        while (walk != nullptr && walk->HasNext()) {
            if (HObject* file = walk->GetNext()) number(file->GetValue("FileName"));
        }
    }
    if (HVector* ids = ListChild(message, "FileIDs")) {
        for (int32_t i = 0; i < ids->GetCount(); ++i) {
            HObject* file = LiveCabinetFile(ids->GetAt(i).GetDWord());
            // A cabinet file that no longer exists takes no number, so the numbering has no gaps.
            if (file == nullptr) continue;
            number(file->GetValue("FileName"));
            Revoke(file, targets);
        }
    }
}

// Steps 10 and 11: the follows' files and each user's newest follow.
void SnapshotFollows(HObject* message, HObject* snapshot, const std::vector<uint32_t>& targets) {
    HCollection* follows = AsCollection(message->GetObject("Follows"));
    if (follows == nullptr || follows->GetCount() == 0) return;
    HIterator* walk = follows->GetIterator();
    bool first = true;
    while (walk != nullptr && walk->HasNext()) {
        HObject* follow = walk->GetNext();
        if (follow == nullptr) continue;
        // The first follow the walk yields becomes "LastFollowID", so this value rests on the
        // collection's order. It is set before the file test, so a follow without a file counts
        // too.
        if (first) {
            snapshot->SetValue("LastFollowID", MessageIDValue(follow->GetOID()));
            first = false;
        }
        HObject* file = LiveCabinetFile(follow->GetValue("FileID").GetDWord());
        if (file == nullptr) continue;
        RecordOrCreate(snapshot, "FollowFileNames")
            ->SetItem(follow->GetOID(), file->GetValue("FileName"));
        Revoke(file, targets);
    }
    HRecord* last = AsRecord(message->GetObject("LastFollowIDs"));
    if (last == nullptr || last->GetItemCount() == 0) return;
    // The pairs of user and follow ID are copied out first, so the walk over the record is
    // finished before follows are looked up and the snapshot is written.
    std::vector<std::pair<uint32_t, uint32_t>> items;
    HPosition pos = last->GetItems().GetHeadPosition();
    while (pos != nullptr) {
        HValueItem* item = last->GetItems().GetNext(pos);
        items.emplace_back(item->id, item->value.GetDWord());
    }
    for (const auto& item : items) {
        // A user whose follow ID is 0 or no longer found gets neither data nor time in the
        // snapshot.
        HObject* follow = item.second != 0 ? follows->Lookup(item.second) : nullptr;
        if (follow == nullptr) continue;
        RecordOrCreate(snapshot, "LastFollowDatas")->SetItem(item.first, follow->GetValue("Data"));
        RecordOrCreate(snapshot, "LastFollowTimes")->SetItem(item.first, follow->GetValue("CTime"));
    }
}

void GrantAdded(HObject* message, const std::vector<uint32_t>& users) {
    GrantMessageAttachmentRights(message, users);
}

}  // namespace

int32_t SetMessageRecipients(uint32_t elementID, int32_t dbid, uint32_t messageID,
                             const uint32_t* ids, int32_t count) {
    HObject* message = GetMessageIn(dbid, messageID, 1);
    CheckWriter(message, elementID, 14821, 14816);
    HVector* uids = ListChild(message, "UIDs");
    if (uids == nullptr) throw HServerException(501);
    // The new list is kept in memory: a scratch record on the shared user
    // object would be written into the system database for nothing, and
    // could outlive a failed request.
    const std::unordered_set<uint32_t> given(ids, ids + (count > 0 ? count : 0));
    HVector* deleted = ListChild(message, "DeleteUIDs");
    std::vector<uint32_t> removed;
    bool anyLeft = false;
    HCollection* users = SystemUsers();
    // The same rule as in AddMessageRecipients: an ID keeps the list alive if it belongs to a
    // known user or is already listed, even when its user is gone. An empty list leaves `anyLeft`
    // false.
    for (int32_t i = 0; i < count; ++i) {
        anyLeft = anyLeft || (ids[i] != 0 && users->Lookup(ids[i]) != nullptr) ||
                  uids->Contains(MessageIDValue(ids[i]));
    }
    // Recipients who deleted the message are not taken out even when the new list omits them; the
    // last step restores them.
    for (int32_t i = 0; i < uids->GetCount(); ++i) {
        const uint32_t id = uids->GetAt(i).GetDWord();
        if (!Lists(deleted, id) && given.count(id) == 0) removed.push_back(id);
    }
    // Nobody left (14801) is known before the take-out would run.
    if (!anyLeft) throw HQorinException(14801);
    // If the writer is a recipient and would drop out here, the call raises 14822 before either
    // list has changed.
    if (!removed.empty()) {
        RemoveMessageRecipients(elementID, dbid, messageID, removed.data(),
                                static_cast<int32_t>(removed.size()));
    }
    if (dbid != 0) {
        AddDatabaseMessageRecipients(elementID, dbid, messageID, ids, count);
    } else {
        AddMessageRecipients(elementID, messageID, ids, count);
    }
    // In the default database the add rebuilds "UIDs" from the given IDs alone, which loses users
    // who deleted the message and were not given. With "UIDs" 5, 7, 8, "DeleteUIDs" 8 and the new
    // list 5, 9, user 7 is taken out, the add leaves 5, 9, and this step appends 8. Users in
    // "OutUIDs" stay out.
    if (deleted != nullptr) {
        HVector* out = ListChild(message, "OutUIDs");
        std::vector<HValue> back;
        for (int32_t i = 0; i < deleted->GetCount(); ++i) {
            const HValue& id = deleted->GetAt(i);
            if (!uids->Contains(id) && (out == nullptr || !out->Contains(id))) back.push_back(id);
        }
        for (const HValue& id : back) uids->Add(id);
    }
    return 1;
}

int32_t AddMessageRecipients(uint32_t elementID, uint32_t messageID, const uint32_t* ids,
                             int32_t count) {
    HObject* message = GetMessage(messageID, 1);
    CheckWriter(message, elementID, 14816, 14816);
    HVector* uids = ListChild(message, "UIDs");
    HRecord* names = AsRecord(message->GetObject("Names"));
    if (uids == nullptr || names == nullptr) throw HServerException(501);
    HVector* deleted = ListChild(message, "DeleteUIDs");
    HVector* out = ListChild(message, "OutUIDs");
    HCollection* users = SystemUsers();
    const HValue now = Now();
    const uint32_t login = LoginUserID();

    // Who stays and who is added is settled first: a list that keeps nobody
    // (14801) changes nothing.
    std::unordered_set<uint32_t> listed;
    for (int32_t i = 0; i < uids->GetCount(); ++i) listed.insert(uids->GetAt(i).GetDWord());
    std::vector<uint32_t> retained;
    std::vector<std::pair<uint32_t, HObject*>> adds;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t id = ids[i];
        HObject* user = id != 0 ? users->Lookup(id) : nullptr;
        // An ID without a user object may stay if it is already listed, but cannot be added.
        if (user == nullptr) {
            if (listed.count(id) != 0) retained.push_back(id);
            continue;
        }
        retained.push_back(id);
        // A recipient who deleted the message counts as added again: he gets a notice and loses
        // his marks, while other listed users are simply kept.
        if (listed.count(id) != 0 && !Lists(deleted, id)) continue;
        listed.insert(id);
        adds.emplace_back(id, user);
    }
    if (retained.empty()) throw HQorinException(14801);

    std::vector<uint32_t> added;
    for (const auto& add : adds) {
        const uint32_t id = add.first;
        // This must be asked before ClearRecipientMarks, which wipes the very marks that tell a
        // returning user from a new one.
        if (Lists(out, id) || Lists(deleted, id)) {
            NoteForUser(id, messageID, message_names::kAddedAgainIDs,
                        message_names::kAddedAgainTimes, now);
        } else {
            NoteForUser(id, messageID, message_names::kDeliveredIDs, nullptr, now);
        }
        ClearRecipientMarks(message, id);
        // Only added users get their current name stored; those merely kept retain the name
        // already on the message.
        names->SetItem(id, add.second->GetValue("Name"));
        // After CheckWriter the login user is the writer, so he is left out of the grant.
        if (id != login) added.push_back(id);
    }
    // A listed user missing from `ids` leaves the list here without an out mark or a snapshot.
    // SetMessageRecipients therefore has to take such users out before it calls this.
    uids->RemoveAll();
    for (uint32_t id : retained) uids->Add(MessageIDValue(id));
    GrantAdded(message, added);
    // 0 means that nobody was added; the list may still have been shortened or reordered.
    return adds.empty() ? 0 : 1;
}

int32_t RemoveMessageRecipients(uint32_t elementID, int32_t dbid, uint32_t messageID,
                                const uint32_t* ids, int32_t count) {
    HObject* message = GetMessageIn(dbid, messageID, 1);
    if (AsTarget(message) == nullptr) return 0;
    CheckWriter(message, elementID, 14820, 14820);
    HVector* uids = ListChild(message, "UIDs");
    HRecord* names = AsRecord(message->GetObject("Names"));
    if (uids == nullptr || names == nullptr) throw HServerException(501);
    if (uids->GetCount() == 0 || names->GetItemCount() == 0) return 0;
    const uint32_t writer = message->GetValue("UID").GetDWord();
    std::vector<uint32_t> targets;
    for (int32_t i = 0; i < count; ++i) {
        // The writer among the IDs refuses the whole call, whatever the others are, and nothing
        // has been changed yet.
        if (ids[i] == writer) throw HQorinException(14822);
        bool seen = false;
        for (uint32_t t : targets) seen = seen || t == ids[i];
        // Repeated IDs and users who are not recipients drop out: 7, 7, 4 against "UIDs" 5, 7
        // leaves the single target 7.
        if (!seen && uids->Contains(MessageIDValue(ids[i]))) targets.push_back(ids[i]);
    }
    const HValue now = Now();
    // The version moves even when no target is left, so a result of 0 from here on does not mean
    // an untouched message.
    message->SetValue("Version", now);
    if (targets.empty()) return 0;

    // One snapshot per request time: a second take-out in the same request
    // time finds its slot taken and takes nobody out.
    HMap* snapshots = RequireMap(GetOrCreateChild(message, "DeleteMessages", HTYPE_MAP,
                                                  "UniqueTimeStampMap"));
    if (snapshots->Lookup(now) != nullptr) return 0;
    HObject* snapshot = NewObjectOfClass("Message", message);
    if (snapshots->Add(now, snapshot) == 0) return 0;
    // These copies must come before the targets are removed below, or the snapshot would not list
    // the people it is for. Both children were found non-empty above, so null means a failed copy;
    // removing the key then keeps a half-built snapshot from being found and frees the time slot.
    if (CopyChildObject(message, "UIDs", snapshot) == nullptr ||
        CopyChildObject(message, "Names", snapshot) == nullptr) {
        snapshots->RemoveKey(now);
        return 0;
    }
    // Null is normal for these, as a message may have no such marks yet. Copied at this point, the
    // snapshot's "OutUIDs" holds earlier take-outs, while "OutTargetUIDs" names the users of this
    // one.
    for (const char* name : {"DeleteUIDs", "OutUIDs", "OutTimes", "DeleteTimes"}) {
        CopyChildObject(message, name, snapshot);
    }
    HVector* out = ListOrCreate(message, "OutUIDs");
    HRecord* outTimes = RecordOrCreate(message, "OutTimes");
    HVector* outTargets = ListOrCreate(snapshot, "OutTargetUIDs");
    for (uint32_t id : targets) {
        if (!out->Contains(MessageIDValue(id))) {
            out->Add(MessageIDValue(id));
            outTargets->Add(MessageIDValue(id));
        }
        // The time must equal the key in "DeleteMessages", since a taken-out user's snapshot is
        // found through it.
        outTimes->SetItem(id, now);
        // With "UIDs" 5, 7, 8 and target 7 the live list becomes 5, 8, while the snapshot keeps
        // all three.
        uids->RemoveEqual(MessageIDValue(id));
    }
    // The new "Version" is already set and is copied along. "OutTime" follows the copy, so that a
    // copied value of that name cannot replace it.
    CopyObjectValues(message, snapshot);
    snapshot->SetValue("OutTime", now);
    // Besides filling the snapshot, these two calls change live cabinet files, where the targets'
    // access is set to 0.
    SnapshotAttachments(message, snapshot, targets);
    SnapshotFollows(message, snapshot, targets);
    CopyChildObject(message, "ReadTimes", snapshot);
    // CopyChildObject gives null for an empty record, which is the case while nobody has read the
    // message. An empty "ReadTimes" is made then, so that HasReadTimes still holds for the
    // snapshot.
    if (message->GetObject("ReadTimes") != nullptr && snapshot->GetObject("ReadTimes") == nullptr) {
        GetOrCreateChild(snapshot, "ReadTimes", HTYPE_RECORD, "Record");
    }
    // Notices come last, once marks and snapshot are complete. A pool file's message hands over
    // all targets in one call; the default database writes to each user's own lists.
    if (dbid != 0) {
        NotifyDatabaseMessage(kMessageNoticeAdd, kMessageNoticeOut, message, targets.data(),
                              static_cast<int32_t>(targets.size()));
    } else {
        for (uint32_t id : targets) {
            NoteForUser(id, messageID, message_names::kTakenOutIDs, message_names::kTakenOutTimes,
                        now);
        }
    }
    return 1;
}
