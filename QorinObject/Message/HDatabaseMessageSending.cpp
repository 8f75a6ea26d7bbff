/*
 * Stores one private message in a pool data file and files the writer's element for it.
 * SendDatabaseMessage leads and the other functions are its steps, each reading what earlier ones
 * wrote into the message record: the record is built with its files, the quiet rebuild fills
 * "UIDs" and "Names", "Receivers" is derived from those two, and the Sent element copies the
 * result. The notice goes out last, when the record is complete. Failures travel as exceptions,
 * and nothing here takes back a step already done.
 */
#include "QorinObject/Message/HDatabaseMessageSending.h"

#include <string>

#include "QorinObject/Message/HDatabaseMessageNotices.h"
#include "QorinObject/Message/HDatabaseMessageRecipients.h"
#include "QorinObject/Message/HMessageContents.h"
#include "QorinObject/Message/HMessageDatabases.h"
#include "QorinObject/Message/HMessageStore.h"
#include "QorinObject/MyFolder/HMessageElementMarks.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HItems.h"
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
#include "server/HMultipart.h"
#include "server/HObjectPath.h"
#include "system/HQorinException.h"
#include "system/HRecordStamps.h"

namespace {

constexpr int32_t kFullRights = 100;
constexpr int32_t kReadRights = 10;

// Turns a null text into "", so that optional arguments such as htmlData can be null and still be
// stored as text.
const char* Safe(const char* text) { return text != nullptr ? text : ""; }

// Uploads count first; drafts are collected only when there is no upload. On false the caller
// leaves the folder ID at 0 and the access list empty.
bool HasAttachments(HProperties& request, HMultiPart& uploads) {
    if (uploads.GetCount() > 0) return true;
    HDWordArray drafts;
    CollectDraftFileIDs(request, drafts);
    return drafts.GetCount() > 0;
}

// One known user is enough: for the IDs 0, 7, 9 with only 9 in "Users" the result is true. Unknown
// IDs are not taken out here, the caller hands the whole list on to the rebuild. A count of 0
// gives false, a missing "Users" throws 501 instead of looking like an unknown recipient.
bool AnyKnownUser(const uint32_t* ids, int32_t count) {
    HCollection* users = AsCollection(GetGeneralSystem()->GetObject("Users"));
    if (users == nullptr) throw HServerException(501);
    for (int32_t i = 0; i < count; ++i) {
        if (ids[i] != 0 && users->Lookup(ids[i]) != nullptr) return true;
    }
    return false;
}

// A child that is missing or no list counts as 0, so a message without attachments gets
// "FileCount" 0.
int32_t ListCount(HObject* message, const char* name) {
    HVector* list = AsVector(message->GetObject(name));
    return list != nullptr ? list->GetCount() : 0;
}

}  // namespace

void SetArgumentValue(HProperties* list, const char* name, const HValue& value) {
    if (list == nullptr) return;
    list->Add(Safe(name))->value = value;
}

uint32_t SendDatabaseMessage(HProperties& request, HMultiPart& uploads, int32_t sendTime,
                             const char* subject, const char* data, const char* htmlData,
                             const char* group, const char* url, const uint32_t* recipients,
                             int32_t count, int32_t& dbid) {
    const uint32_t writer = RequireLoginUserID();
    // A message to nobody the system knows is refused before a data file is
    // picked or anything is made.
    if (!AnyKnownUser(recipients, count)) throw HQorinException(14801);
    dbid = 0;
    HObject* messages = GetNewDatabasePrivateMessages(dbid);
    uint32_t folderID = 0;
    HProperties access;
    if (HasAttachments(request, uploads)) {
        folderID = GetMessageFileFolder()->GetOID();
        for (int32_t i = 0; i < count; ++i) {
            // Entries are keyed by the user ID in decimal: writer 5 sending to 5 and 8 sets "5"
            // and "8" to 10 here, and the line after the loop then sets "5" to 100.
            SetArgumentValue(&access, std::to_string(recipients[i]).c_str(), HValue(kReadRights));
        }
        // Last, so that a writer among the recipients keeps full rights.
        SetArgumentValue(&access, std::to_string(writer).c_str(), HValue(kFullRights));
    }
    HObject* message = CreateDatabaseMessage(messages, dbid, request, uploads, sendTime, subject,
                                             data, htmlData, group, url, folderID, access);
    // The rebuild's own "create" notice would reach exactly the users the
    // notice below reaches, before "Receivers" is known: it is left out, so
    // each recipient's file is written once, complete.
    if (RebuildDatabaseMessageUIDsQuietly(message, recipients, count, 1) < 1) {
        // Same code as the early check, but by now the record is in the set and its files are
        // attached.
        throw HQorinException(14801);
    }
    // Has to stand between the rebuild, which fills the "UIDs" and "Names" it reads, and the
    // filing, which copies "Receivers" into the Sent element.
    SetDatabaseMessageReceivers(message);
    bool writerIsRecipient = false;
    for (int32_t i = 0; i < count; ++i) writerIsRecipient = writerIsRecipient || recipients[i] == writer;
    FileSentDatabaseMessage(message, writerIsRecipient);
    NotifyDatabaseMessage(kMessageNoticeCreate, 0, message, nullptr, 0);
    return message->GetOID();
}

HObject* CreateDatabaseMessage(HObject* messageSet, int32_t dbid, HProperties& request,
                               HMultiPart& uploads, int32_t sendTime, const char* subject,
                               const char* data, const char* htmlData, const char* group,
                               const char* url, uint32_t folderID, HProperties& access) {
    HCollection* set = AsCollection(messageSet);
    if (set == nullptr) throw HServerException(501);
    // Runs before the object is made, so a refused attachment leaves the set as it was.
    CheckMessageAttachments(request, uploads, folderID);
    HObject* message = NewObjectOfClass("Message", messageSet);
    if (set->Add(message) == 0) throw HServerException(502);
    message->SetValue("DBID", HValue(dbid));
    message->SetString("Subject", Safe(subject));
    message->SetString("Data", Safe(data));
    message->SetString("HtmlData", Safe(htmlData));
    // Unlike the three texts above, which are stored even when empty, "URL" is left unset when
    // there is none.
    if (url != nullptr && *url != '\0') message->SetString("URL", url);
    SetCreator(message, group);
    // One value serves all three stamps, so a new message starts with "MTime", "TimeStamp" and
    // "Version" equal.
    const HValue sent = TimeStampValue(sendTime);
    message->SetValue("MTime", sent);
    message->SetValue("TimeStamp", sent);
    message->SetValue("Version", sent);
    message->SetString("DatabaseType", "Distributed");
    HProperty* confirm = request.Find("UseConfirm", nullptr);
    if (confirm != nullptr && confirm->value.GetInt() != 0) {
        // The mere presence of "ReadTimes" is the mark: FileSentDatabaseMessage tests for the
        // child, not for its content, to set the confirm flag on the element.
        GetOrCreateChild(message, "ReadTimes", 0, "Record");
    }
    AttachMessageFiles(message, request, uploads, access, folderID, group);
    return message;
}

// With writer 4, "UIDs" 4, 7 gives the name of 7: the writer is passed over because he is not
// last. "UIDs" holding just 4 gives the writer's own name, and an empty list leaves "". The name
// is the one stored in "Names", not looked up among the system's users.
void SetDatabaseMessageReceivers(HObject* message) {
    HRecord* names = AsRecord(GetOrCreateChild(message, "Names", 0, "Record"));
    HVector* uids = AsVector(GetOrCreateChild(message, "UIDs", 0, "Items"));
    if (names == nullptr || uids == nullptr) throw HServerException(101);
    const uint32_t writer = message->GetValue("UID").GetDWord();
    HValue receivers("");
    for (int32_t i = 0; i < uids->GetCount(); ++i) {
        const uint32_t id = uids->GetAt(i).GetDWord();
        if (id != writer || i == uids->GetCount() - 1) {
            receivers = HValue(HString(names->GetItem(id).GetText()));
            break;
        }
    }
    message->SetValue("Receivers", receivers);
}

// Copies the message's values as they stand at the call, so "UIDs", "FileIDs" and "Receivers" must
// be final by then; before the rebuild "ReceiversCount" would come out as 0. The creation time
// serves both as the element's times and as its key in the two maps.
void FileSentDatabaseMessage(HObject* message, bool writerIsRecipient) {
    const HValue ctime(message->GetValue("CTime"));
    HTarget* element = NewMyFolderElement(GetMyFolderMap(), myfolder_names::kMessage, ctime, ctime);
    // The ID belongs to one data file, so it leads back to the record together with the "DBID" set
    // below.
    element->SetValue("EID", MessageIDValue(message->GetOID()));
    element->SetValue("Subject", message->GetValue("Subject"));
    element->SetValue("UID", message->GetValue("UID"));
    element->SetValue("Creator", message->GetValue("Creator"));
    element->SetValue("Sent", HValue(1));
    element->SetValue("Receivers", message->GetValue("Receivers"));
    element->SetValue("ReceiversCount", HValue(ListCount(message, "UIDs")));
    element->SetString("DatabaseType", "Distributed");
    element->SetValue("DBID", message->GetValue("DBID"));
    element->SetValue("AlertData", message->GetValue("Data"));
    if (message->GetObject("ReadTimes") != nullptr) SetUseConfirm(element, true);
    element->SetValue("FileCount", HValue(ListCount(message, "FileIDs")));
    HMap* elements = AsMap(GetSentFolderElements());
    if (elements == nullptr || elements->Add(ctime, element) == 0) throw HServerException(101);
    // The same element is entered a second time under the same key, in the folder's list of news;
    // a refusal by either map ends the send with 101.
    HMap* whatsNew = AsMap(GetSentFolderWhatsNew());
    if (whatsNew == nullptr || whatsNew->Add(ctime, element) == 0) throw HServerException(101);
    if (!writerIsRecipient) AddToSenderSentDist(element);
}
