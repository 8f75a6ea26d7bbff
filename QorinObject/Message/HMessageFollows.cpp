/*
 * Adds and removes follows under a private message or a forum post, and keeps the message's own
 * values in step with its "Follows" set. Both operations load the message and check rights first,
 * then change the set and the attached file, and last renew the modifier stamps and the change
 * marks. Private messages and forum posts share the middle part but differ in rights and in who is
 * told of the change. The order matters because later steps read what earlier ones stored.
 */
#include "QorinObject/Message/HMessageFollows.h"

#include <string>

#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Cabinet/HCabinetFiles.h"
#include "QorinObject/Cabinet/HCabinetTrash.h"
#include "QorinObject/Cabinet/HHiddenFolders.h"
#include "QorinObject/Message/HForumInt.h"
#include "QorinObject/Message/HForumOrder.h"
#include "QorinObject/Message/HMessageContents.h"
#include "QorinObject/Message/HMessageElementLookup.h"
#include "QorinObject/Message/HMessageMarks.h"
#include "QorinObject/Message/HMessageReads.h"
#include "QorinObject/Message/HMessageStatusFileManager.h"
#include "QorinObject/Message/HMessageStore.h"
#include "QorinObject/MyFolder/HMessageElementMarks.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HSjis.h"
#include "odb/HRecord.h"
#include "server/HDataPath.h"
#include "server/HMultipart.h"
#include "system/HQorinException.h"
#include "system/HRecordStamps.h"

namespace {

using namespace message_int;

constexpr int32_t kFullRights = 100;
constexpr int32_t kReadRights = 10;

// A missing argument and one without text both give "", so callers can test the first character
// without a null check.
const char* ArgumentText(HProperties& request, const char* name) {
    HProperty* arg = request.Find(name, nullptr);
    const char* text = arg != nullptr ? arg->value.GetText() : nullptr;
    return text != nullptr ? text : "";
}

void CopyArgument(HObject* target, HProperties& request, const char* name) {
    if (HProperty* arg = request.Find(name, nullptr)) target->SetValue(name, arg->value);
}

// Without a login user the name is an empty value, not an error.
HValue LoginName() {
    HTarget* user = GetGeneralSystem()->GetLoginUser();
    return user != nullptr ? user->GetValue("Name") : HValue();
}

// The newest follow whose test holds, or null (the set walks newest first).
template <class Test>
HObject* NewestFollow(HObject* followSet, Test test) {
    HCollection* follows = AsCollection(followSet);
    if (follows == nullptr) return nullptr;
    // The set has to be made walkable before its iterator is asked for, so even this plain lookup
    // writes a value to the set.
    followSet->SetValue("CanIterate", HValue(1));
    HIterator* walk = follows->GetIterator();
    while (walk != nullptr && walk->HasNext()) {
        HObject* follow = walk->GetNext();
        if (follow != nullptr && test(follow)) return follow;
    }
    return nullptr;
}

// The rights of a follow's attachment, from the message alone: arguments of
// the request ("All", other user IDs) never reach the file.
void FillAttachmentAccess(HObject* message, int32_t isPrivate, HProperties& access) {
    // Entries are named by the user ID in decimal. With writer 7, recipients 12 and 15 and
    // follower 12, the entries 7, 12 and 15 are set to 10, then 12 to 100.
    if (isPrivate != 0) {
        access.Add(std::to_string(message->GetValue("UID").GetDWord()).c_str())->value =
            HValue(kReadRights);
        HVector* uids = AsVector(message->GetObject("UIDs"));
        for (int32_t i = 0; uids != nullptr && i < uids->GetCount(); ++i) {
            access.Add(std::to_string(uids->GetAt(i).GetDWord()).c_str())->value =
                HValue(kReadRights);
        }
    }
    // This comes after the read rights because the follower is usually the writer or a recipient
    // as well. For a forum post it is the only entry.
    access.Add(std::to_string(RequireLoginUserID()).c_str())->value = HValue(kFullRights);
}

// A recipient who follows a message that asks for confirmation has read it.
void CountFollowerAsReader(HObject* message, bool recipient, const HValue& now) {
    if (!recipient || !HasReadTimes(message)) return;
    const int32_t readers = message->GetValue("ReaderCount").GetInt();
    const int32_t users = message->GetValue("UserCount").GetInt();
    // With "ReaderCount" 3 and "UserCount" 3 everybody is already counted, so neither the status
    // files nor the element is touched.
    if (readers >= users) return;
    const uint32_t user = LoginUserID();
    HMessageStatusFileManager& files = GetMessageStatusFileManager();
    // The read is recorded before the merge, so that the merge can take the new entry into the
    // message.
    files.RecordMessageRead(message, IntValue(user), now);
    files.MergeReaderFiles(message);
    HObject* map = GetMyFolderMap();
    HMap* elements = AsMap(map);
    // The key is tested first because FindMessageElementByTime raises 101 for a time with nothing
    // filed, which would make the whole follow fail for a user who no longer keeps the element.
    if (elements == nullptr || !elements->ContainsKey(message->GetValue("CTime"))) return;
    // A writer who is also a recipient gets his sent copy looked up, not the received one.
    const bool writer = message->GetValue("UID").GetDWord() == user;
    if (HObject* element = FindMessageElementByTime(map, message, writer)) {
        ClearMessageUnconfirmed(element->GetOID(), message->GetOID(), message->GetValue("CTime"));
    }
}

// Finds the login user's newest remaining follow and stores its ID. When he has none left his item
// is dropped, and a missing "LastFollowIDs" is not created just for that.
void NoteLastFollow(HObject* message) {
    const uint32_t user = LoginUserID();
    HObject* own = NewestFollow(message->GetObject("Follows"), [user](HObject* follow) {
        return follow->GetValue("UID").GetDWord() == user;
    });
    if (own != nullptr) {
        AsRecord(GetOrCreateChild(message, "LastFollowIDs", HTYPE_RECORD, "Record"))
            ->SetItem(user, IntValue(own->GetOID()));
    } else if (HRecord* last = AsRecord(message->GetObject("LastFollowIDs"))) {
        last->RemoveItem(user);
    }
}

void QueueFollowDataFileDeletion(int32_t isPrivate, uint32_t followID) {
    HDataPath path;
    if (!path.SetWithIDs(isPrivate != 0 ? "Message" : "Forum", static_cast<int32_t>(followID), 0)) {
        return;
    }
    // The file is handed to the request's file actions, not deleted on the spot.
    GetGeneralSystem()->GetFileActions().Delete(path.GetText());
}

// A forum follow goes only by its writer, the post's writer or an
// administrator: the operation takes its attachment with the cabinet's own
// checks skipped.
void CheckForumFollowRemoval(HObject* post, HObject* follow) {
    const uint32_t user = LoginUserID();
    // The test for 0 keeps a run without a login user from matching a follow or post whose "UID"
    // is empty and so reads as 0.
    if (user != 0 &&
        (follow->GetValue("UID").GetDWord() == user || post->GetValue("UID").GetDWord() == user)) {
        return;
    }
    if (!IsFromPage() && user == 0) return;  // the command line
    if (!GetGeneralSystem()->IsAdministrator()) throw HServerException(10103);
}

}  // namespace

// All refusals that depend on the message, the box or the text come before the follow is created.
// From then on the steps build on each other: the follow, its file, the message's stamps, then the
// marks, which use the follow's time and ID.
uint32_t AddFollow(uint32_t messageID, HProperties& request, HMultiPart& uploads,
                   int32_t isPrivate) {
    HObject* message = GetMessage(messageID, isPrivate);
    HTarget* folder = nullptr;
    bool recipient = false;
    if (isPrivate != 0) {
        HVector* uids = AsVector(message->GetObject("UIDs"));
        if (uids == nullptr) throw HServerException(101);
        // Kept for CountFollowerAsReader: a writer who is not among the recipients does not count
        // as a reader.
        recipient = uids->Contains(IntValue(LoginUserID()));
        if (!CheckMessageAccess(message, "write")) return 0;
        // The folder is fetched only when something was uploaded, so a follow of text alone does
        // not depend on it.
        if (uploads.GetCount() > 0) folder = GetMessageFileFolder();
    } else {
        if (message->GetValue("DisableFollow").GetInt() != 0) return 0;
        HTarget* post = AsTarget(message);
        HObject* box = post != nullptr ? post->GetRelation("BoxMessages") : nullptr;
        if (box == nullptr) throw HServerException(501);
        HObject* access = box->GetObject("Access");
        if (access != nullptr && access->GetValue("DenyWrite").GetInt() != 0) {
            throw HServerException(10103);
        }
        if (uploads.GetCount() > 0) folder = GetForumBoxFileFolder(box);
    }
    // Checked before anything is stored: a refused follow leaves nothing
    // behind even in a request that commits anyway.
    const bool withFile = folder != nullptr && uploads.GetCount() > 0;
    // A file is enough by itself; blank text without a file raises 14804.
    if (HMbsIsBlank(ArgumentText(request, "Data")) && !withFile) throw HQorinException(14804);

    HObject* followSet = GetMessageFollows(message);
    HObject* follow = NewObjectOfClass("Object", followSet);
    if (follow == nullptr || AsCollection(followSet)->Add(follow) == 0) {
        throw HServerException(502);
    }
    CopyArgument(follow, request, "Data");
    CopyArgument(follow, request, "HtmlData");
    const char* url = ArgumentText(request, "URL");
    if (*url != '\0') follow->SetString("URL", url);
    // One time value serves the follow's "CTime", the message's "MTime" and the reader record, so
    // the three agree exactly.
    const HValue now = RequestTimeValue();
    const HValue group(ArgumentText(request, "Group"));
    follow->SetValue("CTime", now);
    follow->SetValue("UID", IntValue(RequireLoginUserID()));
    follow->SetValue("Creator", LoginName());
    follow->SetValue("Group", group);
    if (withFile) {
        // One file per follow: the first upload.
        HPosition first = uploads.GetHeadPosition();
        HFileItem* upload = uploads.GetNext(first);
        const uint32_t fileID = AddCabinetFileFromUpload("", "", group.GetText(), 0, "", upload,
                                                         folder->GetOID(), true);
        if (fileID == 0) throw HServerException(501);
        HProperties access;
        FillAttachmentAccess(message, isPrivate, access);
        SetAccessFromArgs(GetCabinetFile(fileID), "Access", &access);
        // The ID is stored only once the cabinet file exists and has its rights; an error before
        // this line ends the request's work on the follow.
        follow->SetValue("FileID", IntValue(fileID));
    }
    // The new follow is the newest, so its time, writer and group become the message's modifier
    // stamps.
    message->SetValue("MTime", now);
    message->SetValue("MID", IntValue(LoginUserID()));
    message->SetValue("Modifier", LoginName());
    message->SetValue("ModifierGroup", group);
    if (isPrivate != 0) {
        CountFollowerAsReader(message, recipient, now);
        MarkMessageChanged(message);
        // The record holds one item per user: if user 12 had follow 35 and now adds 40, item 12
        // changes from 35 to 40.
        AsRecord(GetOrCreateChild(message, "LastFollowIDs", HTYPE_RECORD, "Record"))
            ->SetItem(LoginUserID(), IntValue(follow->GetOID()));
    } else {
        RaiseForumPost(message);
        AddToWhatsNew(message, follow->GetValue("CTime"), 0);
    }
    return follow->GetOID();
}

// Returns 0 with nothing removed when the follow is not in the set. The values needed later are
// read from the follow first, since it must not be used once it has left the set.
int32_t DeleteFollow(uint32_t messageID, uint32_t followID, int32_t isPrivate, bool noLogin) {
    HObject* message = GetMessage(messageID, isPrivate);
    if (isPrivate != 0 && !CheckMessageAccess(message, "delete")) return 0;
    HObject* followSet = message->GetObject("Follows");
    HCollection* follows = AsCollection(followSet);
    HObject* follow = follows != nullptr ? follows->Lookup(followID) : nullptr;
    if (follow == nullptr) return 0;
    if (isPrivate == 0) CheckForumFollowRemoval(message, follow);
    const char* fileName = follow->GetValue("FileName").GetText();
    const bool hasDataFile = fileName != nullptr && *fileName != '\0';
    const HValue fileID = follow->GetValue("FileID");
    // The newest follow is looked up before the removal; afterwards it could no longer be told
    // whether the removed one had set the stamps.
    HObject* newest = NewestFollow(followSet, [](HObject*) { return true; });
    if (newest == nullptr) return 0;
    const bool wasNewest = newest->GetOID() == followID;
    // The cabinet file goes before the follow, so an error from the cabinet leaves the follow in
    // the set.
    if (!fileID.IsEmpty() && IsFileInHiddenFolder(fileID.GetDWord())) {
        RemoveCabinetFile(fileID.GetDWord(), "", true, noLogin, true);
    }
    if (follows->RemoveByOID(followID) == 0) return 0;
    // Queued only after the follow has really left the set; a failed removal keeps its data file.
    if (hasDataFile) QueueFollowDataFileDeletion(isPrivate, followID);
    // "Version" moves with every removal, also when an older follow goes and "MTime" stays as it
    // is.
    message->SetValue("Version", RequestTimeValue());
    // With follows 30, 20 and 10, newest first, removing 20 stops here with the stamps unchanged,
    // while removing 30 goes on and hands over 20 as the new newest.
    if (!wasNewest) return 1;

    // The second argument is null when the last follow has just been removed.
    SetLastChangeAfterFollowRemoved(message,
                                    NewestFollow(followSet, [](HObject*) { return true; }));
    if (isPrivate == 0) {
        RaiseForumPost(message);
        // "MTime" is read again here because the stamps were reset just above.
        AddToWhatsNew(message, message->GetValue("MTime"), 0);
        return 1;
    }
    MarkMessageChanged(message);
    NoteLastFollow(message);
    return 1;
}
