#include "QorinObject/Message/HDatabaseMessageChanges.h"

#include <string>

#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Cabinet/HCabinetFiles.h"
#include "QorinObject/Cabinet/HCabinetTrash.h"
#include "QorinObject/Cabinet/HHiddenFolders.h"
#include "QorinObject/Message/HDatabaseMessageNotices.h"
#include "QorinObject/Message/HForumInt.h"
#include "QorinObject/Message/HMessageContents.h"
#include "QorinObject/Message/HMessageDatabases.h"
#include "QorinObject/Message/HMessageDeletion.h"
#include "QorinObject/Message/HMessageElementLookup.h"
#include "QorinObject/Message/HMessageMarks.h"
#include "QorinObject/Message/HMessageStatusFileManager.h"
#include "QorinObject/Message/HMessageStore.h"
#include "QorinObject/MyFolder/HMessageElementMarks.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "server/HDataPath.h"
#include "server/HGeneralSystem.h"
#include "server/HLoginUser.h"
#include "server/HMultipart.h"
#include "server/HObjectPath.h"
#include "system/HQorinException.h"
#include "system/HRecordStamps.h"

namespace {

constexpr int32_t kFullRights = 100;
constexpr int32_t kReadRights = 10;

HValue Now() { return TimeStampValue(GetGeneralSystem()->GetRequestTime()); }

const char* Safe(const char* text) { return text != nullptr ? text : ""; }

// Queues the deletion of "Message"/<ID>: the path holds only the fixed word
// and the object ID.
void QueueOldAttachmentDeletion(uint32_t id) {
    HDataPath path;
    if (id == 0 || !path.SetWithIDs("Message", static_cast<int32_t>(id), 0)) return;
    GetGeneralSystem()->GetFileActions().Delete(path.GetText());
}

void RemoveHiddenFile(const HValue& id, bool noLogin) {
    const uint32_t fileID = id.GetDWord();
    if (fileID == 0 || !IsFileInHiddenFolder(fileID)) return;
    RemoveCabinetFile(fileID, "", true, noLogin, true);
}

// The newest member of the message's follows, or null.
HObject* NewestFollow(HCollection* follows) {
    HIterator* walk = follows != nullptr ? follows->GetIterator() : nullptr;
    while (walk != nullptr && walk->HasNext()) {
        if (HObject* follow = walk->GetNext()) return follow;
    }
    return nullptr;
}

// "LastFollowIDs": the login user's newest follow, or no item.
void NoteLastFollow(HObject* message, HCollection* follows, uint32_t user) {
    HIterator* walk = follows->GetIterator();
    while (walk != nullptr && walk->HasNext()) {
        HObject* follow = walk->GetNext();
        if (follow != nullptr && follow->GetValue("UID").GetDWord() == user) {
            RequireRecord(GetOrCreateChild(message, "LastFollowIDs", HTYPE_RECORD, "Record"))
                ->SetItem(user, MessageIDValue(follow->GetOID()));
            return;
        }
    }
    if (HRecord* last = AsRecord(message->GetObject("LastFollowIDs"))) last->RemoveItem(user);
}

// Rights of a follow's file: the message's writer and recipients read, the
// follow's writer full, as a list of its own.
void FollowFileRights(HObject* message, HVector* uids, uint32_t writer, HProperties& access) {
    access.Add(std::to_string(message->GetValue("UID").GetDWord()).c_str())->value =
        HValue(kReadRights);
    for (int32_t i = 0; i < uids->GetCount(); ++i) {
        access.Add(std::to_string(uids->GetAt(i).GetDWord()).c_str())->value = HValue(kReadRights);
    }
    access.Add(std::to_string(writer).c_str())->value = HValue(kFullRights);
}

void Confirm(HObject* message, int32_t dbid, uint32_t messageID, uint32_t user, int32_t time) {
    HMessageStatusFileManager& status = GetMessageStatusFileManager();
    status.RecordMessageRead(message, MessageIDValue(user), TimeStampValue(time));
    status.MergeReaderFiles(message);
    const bool writer = message->GetValue("UID").GetDWord() == user;
    const HValue ctime(message->GetValue("CTime"));
    HObject* element = nullptr;
    try {
        element = FindMessageElement(GetMyFolderMap(), dbid, messageID, ctime, writer);
    } catch (const HServerException& e) {
        // Nothing filed under the key: the user has no element yet.
        if (e.GetCode() != 101) throw;
    }
    if (element != nullptr) ClearMessageUnconfirmed(element->GetOID(), messageID, ctime);
}

// A page deletes a pool message only for a user with a part in it or for
// an administrator (the purge of old messages); a command-line run is never
// refused. The part is the one every message access asks for: the writer, a
// recipient, or a user gone from the message. A gone user is not refused
// here as he would be for "delete": the last participant to remove a
// message is gone from it by then, and deleting it is what his removal asks.
void CheckMessageDeletion(HObject* message) {
    if (!message_int::IsFromPage() || GetGeneralSystem()->IsAdministrator()) return;
    CheckMessageAccess(message, "read");
}

// The deletion proper, once the message was found in its set.
int32_t DeleteFoundMessage(HCollection* set, HObject* message, uint32_t messageID, bool noLogin) {
    CheckMessageDeletion(message);
    WalkMessageFiles(
        message, QueueOldAttachmentDeletion,
        [noLogin](const HValue& id) { RemoveHiddenFile(id, noLogin); },
        [](HObject* follow) {
            if (!follow->GetValue("FileName").IsEmpty()) {
                QueueOldAttachmentDeletion(follow->GetOID());
            }
        });
    const bool confirm = message->GetObject("ReadTimes") != nullptr;
    // The notice first: it carries the values the record is about to lose.
    NotifyDatabaseMessage(kMessageNoticeDelete, 0, message, nullptr, 0);
    if (confirm) GetMessageStatusFileManager().RemoveStatusDirectory(message);
    return set->RemoveByOID(messageID) != 0 ? 1 : 0;
}

}  // namespace

uint32_t AddDatabaseFollow(int32_t dbid, uint32_t messageID, HProperties& /*request*/,
                           HMultiPart& uploads, int32_t time, const char* data,
                           const char* htmlData, const char* group, const char* url) {
    HObject* message = GetDatabaseMessage(dbid, messageID);
    HVector* uids = AsVector(message->GetObject("UIDs"));
    if (uids == nullptr) throw HServerException(101);
    const uint32_t user = RequireLoginUserID();
    const bool recipient = uids->Contains(MessageIDValue(user));
    CheckMessageAccess(message, "write");
    const bool upload = uploads.GetCount() > 0;
    // Text and file are checked before the follow is added, so that a
    // refused follow leaves nothing behind.
    if (!upload && HMbsIsBlank(Safe(data))) throw HQorinException(14804);
    const uint32_t folderID = upload ? GetMessageFileFolder()->GetOID() : 0;

    HObject* followSet = GetMessageFollows(message);
    HCollection* follows = RequireCollection(followSet);
    HObject* follow = NewObjectOfClass("Object", followSet);
    if (follows->Add(follow) == 0) throw HServerException(502);
    follow->SetString("Data", Safe(data));
    follow->SetString("HtmlData", Safe(htmlData));
    if (url != nullptr && *url != '\0') follow->SetString("URL", url);
    follow->SetValue("CTime", TimeStampValue(time));
    follow->SetValue("UID", MessageIDValue(user));
    follow->SetValue("Creator", GetGeneralSystem()->GetLoginUser()->GetValue("Name"));
    follow->SetString("Group", Safe(group));
    if (upload) {
        // One file per follow: the first upload.
        HPosition first = uploads.GetHeadPosition();
        const uint32_t fileID = AddCabinetFileFromUpload("", "", Safe(group), 0, "",
                                                         uploads.GetNext(first), folderID, true);
        if (fileID == 0) throw HServerException(501);
        HProperties access;
        FollowFileRights(message, uids, user, access);
        SetAccessFromArgs(GetCabinetFile(fileID), "Access", &access);
        follow->SetValue("FileID", MessageIDValue(fileID));
    }
    SetModifier(message, group);
    if (recipient && message->GetObject("ReadTimes") != nullptr &&
        message->GetValue("ReaderCount").GetInt() < message->GetValue("UserCount").GetInt()) {
        Confirm(message, dbid, messageID, user, time);
    }
    message->SetValue("TimeStamp", TimeStampValue(time));
    message->SetValue("Version", TimeStampValue(time));
    NotifyDatabaseMessage(kMessageNoticeModify, kMessageNoticeFollow, message, nullptr, 0);
    RequireRecord(GetOrCreateChild(message, "LastFollowIDs", HTYPE_RECORD, "Record"))
        ->SetItem(user, MessageIDValue(follow->GetOID()));
    return follow->GetOID();
}

int32_t DeleteDatabaseFollow(int32_t dbid, uint32_t messageID, uint32_t followID, bool noLogin) {
    HObject* message = GetDatabaseMessage(dbid, messageID);
    CheckMessageAccess(message, "delete");
    HCollection* follows = AsCollection(message->GetObject("Follows"));
    HObject* follow = follows != nullptr && followID != 0 ? follows->Lookup(followID) : nullptr;
    if (follow == nullptr) return 0;
    const bool oldFile = !follow->GetValue("FileName").IsEmpty();
    const HValue fileID(follow->GetValue("FileID"));
    HObject* newest = NewestFollow(follows);
    if (newest == nullptr) return 0;
    const bool wasNewest = newest->GetOID() == followID;
    if (!fileID.IsEmpty()) RemoveHiddenFile(fileID, noLogin);
    if (follows->RemoveByOID(followID) == 0) return 0;
    if (oldFile) QueueOldAttachmentDeletion(followID);
    const HValue now = Now();
    message->SetValue("Version", now);
    if (!wasNewest) return 1;

    const bool contentsWin = SetLastChangeAfterFollowRemoved(message, NewestFollow(follows));
    message->SetValue("TimeStamp", now);
    NotifyDatabaseMessage(kMessageNoticeModify, contentsWin ? 0 : kMessageNoticeFollow, message,
                          nullptr, 0);
    NoteLastFollow(message, follows, LoginUserID());
    return 1;
}

uint32_t ModifyDatabaseMessage(HProperties& request, int32_t dbid, uint32_t messageID, int32_t time,
                               const char* subject, const char* data, const char* htmlData,
                               const char* group) {
    HObject* message = GetDatabaseMessage(dbid, messageID);
    UpdateMessageContents(message, request, time, subject, data, htmlData, group);
    message->SetValue("TimeStamp", TimeStampValue(time));
    message->SetValue("Version", TimeStampValue(time));
    NotifyDatabaseMessage(kMessageNoticeModify, 0, message, nullptr, 0);
    return messageID;
}

int32_t DeleteDatabaseMessage(int32_t dbid, uint32_t messageID, bool noLogin) {
    HCollection* set = AsCollection(GetDatabasePrivateMessages(dbid));
    HObject* message = FindDatabaseMessage(dbid, messageID);
    if (set == nullptr || message == nullptr) return 0;
    return DeleteFoundMessage(set, message, messageID, noLogin);
}

int32_t DeleteDatabaseMessageIn(HCollection* set, uint32_t messageID, bool noLogin) {
    HObject* message = set != nullptr ? set->Lookup(messageID) : nullptr;
    if (message == nullptr) return 0;
    return DeleteFoundMessage(set, message, messageID, noLogin);
}
