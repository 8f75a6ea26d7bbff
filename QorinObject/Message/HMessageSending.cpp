/*
 * Creates private messages and forum posts from a request and files them in each list that has to
 * show them. Both paths run in the same order: check the login and the target, work out the file
 * folder and rights if there are attachments, let NewMessageFromRequest build the object, then
 * link it. The folder and rights must be ready first because the build takes them as arguments.
 * Refusals about recipients, groups and categories therefore come before the new object exists.
 */
#include "QorinObject/Message/HMessageSending.h"

#include <string>

#include "QorinObject/Message/HForumBoxes.h"
#include "QorinObject/Message/HForumInt.h"
#include "QorinObject/Message/HForumOrder.h"
#include "QorinObject/Message/HMessageContents.h"
#include "QorinObject/Message/HMessageStore.h"
#include "QorinObject/MyFolder/HMessageElementMarks.h"
#include "QorinObject/MyFolder/HMyFolderElements.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HItems.h"
#include "odb/HObjectCasts.h"
#include "odb/HRecord.h"
#include "server/HMultipart.h"
#include "system/HQorinException.h"

namespace {

using namespace message_int;

constexpr int32_t kFullRights = 100;
constexpr int32_t kReadRights = 10;
constexpr int32_t kListKind = 2;

// Attachments come either as uploads in this request or as draft files that the request refers to.
// Both must be looked at, since a request with drafts alone still needs a folder and rights.
bool HasAttachments(HProperties& request, HMultiPart& uploads) {
    if (uploads.GetCount() > 0) return true;
    HDWordArray drafts;
    CollectDraftFileIDs(request, drafts);
    return drafts.GetCount() > 0;
}

// Rights are keyed by the decimal text of the user ID, and a later grant for the same user is
// meant to replace the earlier one. With writer 5 and recipients 5 and 8, user 5 first gets 10 and
// then 100, while 8 stays at 10.
void Grant(HProperties& access, uint32_t userID, int32_t rights) {
    access.Add(std::to_string(userID).c_str())->value = HValue(rights);
}

// The writer's copy of the message: a Message element of his cabinet, in
// the Sent folder under the message's "CTime".
HObject* FileWriterCopy(HObject* message) {
    const HValue ctime(message->GetValue("CTime"));
    HTarget* element = NewMessageElement(GetMyFolderMap(), message, ctime, ctime);
    element->SetInt("Sent", 1);
    element->SetInt("FileCount", MessageFileCount(message));
    HMap* elements = AsMap(GetSentFolderElements());
    if (elements == nullptr || elements->Add(ctime, element) == 0) throw HServerException(101);
    HMap* whatsNew = AsMap(GetSentFolderWhatsNew());
    if (whatsNew == nullptr || whatsNew->Add(ctime, element) == 0) throw HServerException(101);
    return element;
}

}  // namespace

uint32_t SendMessage(HProperties& request, HMultiPart& uploads, const uint32_t* recipients,
                     int32_t count) {
    const uint32_t writer = RequireLoginUserID();
    HCollection* users = SystemCollection("Users");
    if (users == nullptr) throw HServerException(501);
    // The recipients are settled before anything is made, so that a
    // message to nobody leaves nothing behind even if the run committed.
    bool anyKnown = false;
    // Stops at the first ID found in Users. A count of 0 never enters the loop and so also ends in
    // 14801.
    for (int32_t i = 0; i < count && !anyKnown; ++i) {
        anyKnown = users->Lookup(recipients[i]) != nullptr;
    }
    if (!anyKnown) throw HQorinException(14801);
    uint32_t folderID = 0;
    HProperties access;
    if (HasAttachments(request, uploads)) {
        folderID = GetMessageFileFolder()->GetOID();
        for (int32_t i = 0; i < count; ++i) Grant(access, recipients[i], kReadRights);
        // Last, so that a writer among the recipients keeps full rights.
        Grant(access, writer, kFullRights);
    }
    HObject* message = NewMessageFromRequest(GetMessages(1), request, uploads, access, 1, folderID);
    HVector* uids = GetIDList(message, "UIDs");
    HRecord* names = static_cast<HRecord*>(
        GetOrCreateChild(message, "Names", HTYPE_RECORD, "Record")->QueryType(HTYPE_RECORD));
    const HValue messageID = IntValue(message->GetOID());
    bool writerIsRecipient = false;
    // IDs not found in Users are skipped, repeats are not. For 7, 99, 7 with 99 unknown, "UIDs"
    // becomes 7, 7 and the message ID is put twice at the head of user 7's list.
    for (int32_t i = 0; i < count; ++i) {
        HObject* user = users->Lookup(recipients[i]);
        if (user == nullptr) continue;
        uids->Add(IntValue(recipients[i]));
        names->SetItem(recipients[i], user->GetValue("Name"));
        GetMessageUserList(recipients[i], message_names::kDeliveredIDs)->InsertAt(0, messageID);
        writerIsRecipient = writerIsRecipient || recipients[i] == writer;
    }
    HObject* element = FileWriterCopy(message);
    if (!writerIsRecipient) AddToSenderSentDist(element);
    return message->GetOID();
}

uint32_t PostForumMessage(HProperties& request, HMultiPart& uploads, uint32_t gid, uint32_t cid) {
    const uint32_t writer = RequireLoginUserID();
    // GetForumBox makes a group box for any number: only groups the system
    // knows get one.
    if (gid != 0 && !IsExistingGroup(gid)) throw HServerException(10103);
    // Applies to page requests for a listed category outside a group. An unlisted one passes this
    // test, so it is not reported as 10103.
    if (gid == 0 && cid != 0 && IsFromPage() && IsForumCategoryListed(cid) &&
        !CanUserReadCategory(cid, writer)) {
        throw HServerException(10103);
    }
    HObject* box = GetForumBox(gid, cid);
    // A box without an "Access" object accepts posts.
    HObject* access = box->GetObject("Access");
    if (access != nullptr && access->GetValue("DenyCreate").GetInt() != 0) {
        throw HServerException(10103);
    }
    uint32_t folderID = 0;
    HProperties rights;
    if (HasAttachments(request, uploads)) {
        folderID = GetForumBoxFileFolder(box)->GetOID();
        Grant(rights, writer, kFullRights);
    }
    HObject* post = NewMessageFromRequest(GetMessages(0), request, uploads, rights, 0, folderID);
    RaiseForumPost(post);
    // Taken once, so that the box and the what's-new lists file the post under the same key.
    const HValue now = RequestTimeValue();
    FileIntoBox(box, now, post);
    AddToWhatsNew(post, now, 0);
    HCollection* sent = AsCollection(
        GetOrCreateRelation(GetMessageUser(writer, 0), "Sent", kListKind, "User", "Relation"));
    if (sent == nullptr || sent->AddHead(post) == 0) throw HServerException(101);
    return post->GetOID();
}
