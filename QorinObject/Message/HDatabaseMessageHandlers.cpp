/*
 * Brings the login user's own folder elements into line with events on pool messages. The dispatch
 * row leads each alert kind through a slot to its handler, which unpacks the record into a Notice
 * and finds the received or sent element by pool number, message ID and creation time. Creation
 * and return may file a new element; changes to an existing one go through
 * UpdateMessageElementFromAlert, which moves it to the new change time. What must be remembered
 * between notices stays on the element: "MTime", "ContentsMTime" and "OutTime" decide whether a
 * later notice still has something to bring.
 */
#include "QorinObject/Message/HDatabaseMessageHandlers.h"

#include <cstdlib>
#include <cstring>

#include "QorinObject/Message/HMessageAlerts.h"
#include "QorinObject/Message/HMessageElementLookup.h"
#include "QorinObject/Message/HMessageStatusFileManager.h"
#include "QorinObject/Message/HMessageStore.h"
#include "QorinObject/MyFolder/HMessageElementMarks.h"
#include "QorinObject/MyFolder/HMyFolderElements.h"
#include "QorinObject/MyFolder/HMyFolderFiling.h"
#include "QorinObject/MyFolder/HMyFolderFilters.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "QorinObject/MyFolder/HMyFolderTrash.h"
#include "QorinObject/Notify/HAlertData.h"
#include "QorinObject/Notify/HAlertHandlers.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "server/HLoginUser.h"
#include "system/HDatabaseManager.h"

namespace {

constexpr const char kModuleName[] = "Message";
// Relation kind of an element's back links ("WFolder").
constexpr int32_t kBackLinkKind = 5;

// Zero seconds means "no time" and becomes an empty value, so the handlers can test IsEmpty
// instead of meeting a date at second 0.
HValue TimeValue(int32_t seconds) {
    HValue value;
    if (seconds != 0) value.SetTimeStamp(seconds);
    return value;
}

// A decimal number of digits only that fits 31 bits; 0 for anything else.
int32_t DigitsNumber(const HString& text) {
    const size_t length = static_cast<size_t>(text.GetLength());
    // The strspn test also turns away a sign or leading blanks, which strtol would accept. Nine
    // digits are the limit: "999999999" converts, "1000000000" gives 0, so the conversion cannot
    // overflow.
    if (length == 0 || length > 9 || std::strspn(text.GetText(), "0123456789") != length) return 0;
    return static_cast<int32_t>(std::strtol(text.GetText(), nullptr, 10));
}

// The values of one notice, as its file carries them.
struct Notice {
    int32_t dbid = 0;
    uint32_t messageID = 0;
    HString dbType;
    // The message's writer, whereas authorID and author name whoever made the change being
    // reported.
    uint32_t senderID = 0;
    HString sender;
    // The message's creation time; while it is empty, FindElement finds nothing.
    HValue key;
    uint32_t authorID = 0;
    HString author;
    HValue changeTime;
    HString subject;
    HString summary;
    int32_t fileCount = 0;
    HString receivers;
    bool confirm = false;
    int32_t count = 1;
    // Seconds of the last contents change, 0 when there was none; ApplyContentsChange weighs it
    // against the element's "ContentsMTime".
    int32_t contentsTime = 0;
};

// False for a record that is not an internal alert, and for one whose
// message it cannot name (a DBID outside the pool, a message ID 0): such a
// notice is passed over.
bool ReadNotice(HAlertData* record, Notice& out) {
    if (record == nullptr || record->GetKind() != HAlertData::kKindInternal) return false;
    // The cast is valid because the kind was checked just above.
    auto* alert = static_cast<HInternalAlertData*>(record);
    out.dbid = ParseMessagePoolNumber(HValue(HString(alert->dbKey.GetText())));
    out.messageID = static_cast<uint32_t>(DigitsNumber(alert->id));
    if (out.dbid == 0 || out.messageID == 0) return false;
    out.dbType = HString(alert->dbType.GetText());
    out.senderID = static_cast<uint32_t>(alert->creatorID);
    out.sender = alert->creator;
    out.key = TimeValue(alert->time);
    out.authorID = static_cast<uint32_t>(alert->modifierID);
    out.author = alert->modifier;
    out.changeTime = TimeValue(alert->modifiedTime);
    out.subject = alert->subject;
    out.summary = alert->data;
    out.fileCount = alert->fileCount;
    // Indexes 16 to 19 are the four lines that FillRecord appends, in the same order; a line added
    // or moved there must be matched here.
    out.receivers = alert->GetLine(16);
    out.confirm = std::strcmp(alert->GetLine(17).GetText(), "1") == 0;
    // An empty line converts to 0 and is raised to 1, so a notice cannot hand
    // UpdateMessageElementFromAlert the 0 that would leave the stored count alone.
    out.count = static_cast<int32_t>(std::strtol(alert->GetLine(18).GetText(), nullptr, 10));
    if (out.count < 1) out.count = 1;
    out.contentsTime = static_cast<int32_t>(std::strtol(alert->GetLine(19).GetText(), nullptr, 10));
    return true;
}

// The login user's element of the notice's message; none when nothing is
// filed under the key yet (the look-up's 101 there means "no element", and
// a first notice of a message always meets it).
HObject* FindElement(const Notice& notice, bool sent) {
    if (notice.key.IsEmpty()) return nullptr;
    try {
        return FindMessageElement(GetMyFolderMap(), notice.dbid, notice.messageID, notice.key, sent);
    } catch (const HServerException& e) {
        // Any other code is a real failure; taking it for a missing element would let the create
        // and return handlers file a second one.
        if (e.GetCode() != 101) throw;
        return nullptr;
    }
}

// A new received element with the notice's values, filed by the user's
// filters.
HObject* CreateElement(const Notice& notice) {
    HTarget* element = NewMyFolderElement(GetMyFolderMap(), "Message", notice.key,
                                          notice.changeTime);
    element->SetString("DatabaseType", notice.dbType.GetText());
    element->SetInt("DBID", notice.dbid);
    element->SetInt("EID", static_cast<int32_t>(notice.messageID));
    element->SetString("Subject", notice.subject.GetText());
    element->SetInt("UID", static_cast<int32_t>(notice.senderID));
    element->SetString("Creator", notice.sender.GetText());
    element->SetInt("FileCount", notice.fileCount);
    element->SetString("Receivers", notice.receivers.GetText());
    element->SetInt("ReceiversCount", notice.count);
    element->SetString("AlertData", notice.summary.GetText());
    element->SetString("Modifier", notice.author.GetText());
    element->SetInt("MID", static_cast<int32_t>(notice.senderID));
    // Filing comes last because the call gets nothing but the element: whatever a filter tests
    // must already be set on it.
    FileElementByFilters(element);
    return element;
}

// The mark on the element and the list entry belong together. The entry is filed under the change
// time, since UpdateMessageElementFromAlert later passes the element's old "MTime" as the key to
// move it from.
void MarkUnconfirmed(HObject* element, const Notice& notice) {
    SetMessageUnconfirmed(element);
    AddToUnconfirmedMessages(element, notice.changeTime);
}

// The contents rule of the modify handler: a newer contents change brings
// its subject and text.
void ApplyContentsChange(HObject* element, const Notice& notice) {
    if (notice.contentsTime == 0) return;
    const HValue& current = element->GetValue("ContentsMTime");
    // Judged apart from "MTime", which follows move as well. With 500 stored, a notice carrying
    // 500 changes nothing and one carrying 600 replaces subject and text; an element without a
    // stored time takes whatever comes.
    if (!current.IsEmpty() && current.GetInt() >= notice.contentsTime) return;
    element->SetString("Subject", notice.subject.GetText());
    element->SetString("AlertData", notice.summary.GetText());
    element->SetValue("ContentsMTime", TimeValue(notice.contentsTime));
}

// True when the user is out and the change came after he left. Having left at 100, he misses a
// change at 101 but still gets one at 100, as the comparison is strict; with no "OutTime" stored,
// every change counts as later.
bool HasLeftBefore(HObject* element, const HValue& changeTime) {
    if (!IsMessageOut(element)) return false;
    const HValue& outTime = element->GetValue("OutTime");
    return outTime.IsEmpty() || outTime.Compare(changeTime) < 0;
}

// The four slots only adapt the handlers to the signature of the row and drop the three arguments
// the message module has no use for.
int32_t CreateSlot(HAlertData* record, HProperties*, int32_t, int32_t) {
    return OnMessageCreateAlert(record);
}
int32_t ModifySlot(HAlertData* record, HProperties*, int32_t, int32_t) {
    return OnMessageModifyAlert(record);
}
int32_t DeleteSlot(HAlertData* record, HProperties*, int32_t, int32_t) {
    return OnMessageDeleteAlert(record);
}
int32_t AddSlot(HAlertData* record, HProperties*, int32_t, int32_t) {
    return OnMessageAddAlert(record);
}

}  // namespace

const char* InitMessageAlertHandlers(AlertHandlerRow* row) {
    if (row == nullptr) return nullptr;
    row->name = kModuleName;
    // The index is the notice kind: 0 to 3 match kMessageNoticeCreate, Modify, Delete and Add, so
    // the order here must follow those constants.
    row->handlers[0] = CreateSlot;
    row->handlers[1] = ModifySlot;
    row->handlers[2] = DeleteSlot;
    row->handlers[3] = AddSlot;
    return kModuleName;
}

int32_t OnMessageCreateAlert(HAlertData* record) {
    Notice notice;
    if (!ReadNotice(record, notice)) return 1;
    // A create notice for a message already filed updates that element, so handling the notice
    // twice does not leave two.
    if (HObject* element = FindElement(notice, false)) {
        UpdateMessageElementFromAlert(element, notice.summary.GetText(), notice.changeTime,
                                      notice.author.GetText(), notice.senderID,
                                      notice.receivers.GetText(), notice.confirm, notice.count,
                                      notice.fileCount);
        return 1;
    }
    HObject* element = CreateElement(notice);
    if (notice.confirm) MarkUnconfirmed(element, notice);
    AddToSenderSentDist(element);
    // Remembered so that a later modify notice with the same contents time is not taken for a
    // newer contents change.
    if (notice.contentsTime != 0) element->SetValue("ContentsMTime", TimeValue(notice.contentsTime));
    return 1;
}

int32_t OnMessageModifyAlert(HAlertData* record) {
    Notice notice;
    if (!ReadNotice(record, notice)) return 1;
    // Without a key neither element can be found, and without a change time there is nothing to
    // move them to, so the notice is passed over as a whole.
    if (notice.senderID == 0 || notice.key.IsEmpty() || notice.changeTime.IsEmpty()) return 1;
    if (HObject* element = FindElement(notice, false)) {
        // A user who left before this change is not shown it (nor is his
        // own sent copy touched).
        if (HasLeftBefore(element, notice.changeTime)) return 1;
        // A read element takes the new summary and author. An unread one keeps both, as the null
        // arguments leave them alone, and moves only in time, "MID", receivers and file count; a
        // new text reaches it through ApplyContentsChange if the contents themselves changed.
        if (IsElementRead(element) != 0) {
            UpdateMessageElementFromAlert(element, notice.summary.GetText(), notice.changeTime,
                                          notice.author.GetText(), notice.authorID,
                                          notice.receivers.GetText(), notice.confirm,
                                          notice.count, notice.fileCount);
        } else {
            UpdateMessageElementFromAlert(element, nullptr, notice.changeTime, nullptr,
                                          notice.senderID, notice.receivers.GetText(),
                                          notice.confirm, notice.count, notice.fileCount);
        }
        ApplyContentsChange(element, notice);
    }
    // The sent copy takes author and summary whether it was read or not. It is looked up on its
    // own, since a writer who is no recipient has no received element.
    if (HObject* sent = FindElement(notice, true)) {
        UpdateMessageElementFromAlert(sent, notice.summary.GetText(), notice.changeTime,
                                      notice.author.GetText(), notice.authorID,
                                      notice.receivers.GetText(), notice.confirm, notice.count,
                                      notice.fileCount);
        ApplyContentsChange(sent, notice);
    }
    return 1;
}

int32_t OnMessageDeleteAlert(HAlertData* record) {
    Notice notice;
    if (!ReadNotice(record, notice) || notice.key.IsEmpty()) return 1;
    HObject* map = GetMyFolderMap();
    // Both IDs first: deleting the received element could unload the other.
    HObject* received = FindElement(notice, false);
    const uint32_t receivedID = received != nullptr ? received->GetOID() : 0;
    HObject* sent = FindElement(notice, true);
    const uint32_t sentID = sent != nullptr ? sent->GetOID() : 0;
    if (receivedID != 0) DeleteMyFolderElement(map, receivedID, false);
    if (sentID != 0) DeleteMyFolderElement(map, sentID, false);
    // The answer is 0 even when the user had neither element.
    return 0;
}

int32_t OnMessageAddAlert(HAlertData* record) {
    if (record == nullptr) return 1;
    // Returning and leaving share kind 3, so the handler row cannot tell them apart; the action
    // text does.
    if (HStrCmpNoCase(record->action.GetText(), "out") == 0) return OnMessageOutAlert(record);
    return OnMessageReturnAlert(record);
}

int32_t OnMessageReturnAlert(HAlertData* record) {
    Notice notice;
    if (!ReadNotice(record, notice)) return 1;
    HObject* element = FindElement(notice, false);
    if (element != nullptr) {
        // Taken back first and in every case, because an element still marked out would have later
        // changes passed over by HasLeftBefore.
        SetMessageOut(element, false);
        if (IsElementInTrash(element)) {
            // Back from the Trash unread, where the filters would file it;
            // the notice's values wait for the next change.
            if (HTarget* folder = FindFilterFolder(element)) {
                MoveElementToFolderID(element->GetOID(), folder->GetOID());
            }
            element->RemoveValue("Read");
            element->RemoveValue("ATime");
        } else {
            UpdateMessageElementFromAlert(element, notice.summary.GetText(), notice.changeTime,
                                          notice.author.GetText(), notice.senderID,
                                          notice.receivers.GetText(), notice.confirm,
                                          notice.count, notice.fileCount);
        }
    } else {
        element = CreateElement(notice);
    }
    if (notice.confirm) {
        HObject* message = FindMessageIn(notice.dbid, notice.messageID, 1);
        if (message != nullptr) {
            const HDataObjectInfo identity(1, HValue(notice.dbid), notice.messageID);
            HRecord* readTimes = AsRecord(message->GetObject("ReadTimes"));
            // The reader is looked up in the message itself: a user already recorded as having
            // read it is not asked to confirm again. When the message cannot be found, the element
            // stays unmarked.
            if (!GetMessageStatusFileManager().HasReaderRead(
                    readTimes, identity, static_cast<int32_t>(LoginUserID()))) {
                MarkUnconfirmed(element, notice);
            }
        }
    }
    return 1;
}

int32_t OnMessageOutAlert(HAlertData* record) {
    Notice notice;
    if (!ReadNotice(record, notice)) return 1;
    HObject* element = FindElement(notice, false);
    if (element == nullptr) return 1;
    SetMessageOut(element, true);
    // An element whose message is already confirmed is left out of this, as nothing is awaited
    // from it any more.
    if (notice.confirm && !IsMessageConfirmed(element)) RemoveFromUnconfirmedMessages(element);
    HObject* message = FindMessageIn(notice.dbid, notice.messageID, 1);
    HRecord* outTimes = message != nullptr ? AsRecord(message->GetObject("OutTimes")) : nullptr;
    if (outTimes != nullptr) {
        const HValue& time = outTimes->GetItem(LoginUserID());
        // HasLeftBefore measures later changes against this time, which comes from the message's
        // own "OutTimes" and not from the moment the notice is handled.
        if (!time.IsEmpty()) element->SetValue("OutTime", time);
    }
    return 1;
}

int32_t UpdateMessageElementFromAlert(HObject* element, const char* alertData,
                                      const HValue& changeTime, const char* modifier,
                                      uint32_t modifierID, const char* receivers, bool confirm,
                                      int32_t receiversCount, int32_t fileCount) {
    if (element == nullptr) return 0;
    // Receivers and count come before the time test, so they are refreshed even by a notice whose
    // change time the element already has.
    if (receivers != nullptr) element->SetString("Receivers", receivers);
    if (receiversCount != 0) element->SetInt("ReceiversCount", receiversCount);
    // A copy, not a reference: "MTime" is overwritten below, and the old time is still needed to
    // find the unconfirmed entry.
    const HValue oldTime = element->GetValue("MTime");
    // The test is for a different time, not a later one, so an earlier change time is applied as
    // well.
    if (changeTime.IsEmpty() || changeTime == oldTime) return 0;
    if (alertData != nullptr) element->SetString("AlertData", alertData);
    element->SetValue("MTime", changeTime);
    if (modifier != nullptr) element->SetString("Modifier", modifier);
    if (modifierID != 0) element->SetInt("MID", static_cast<int32_t>(modifierID));
    HTarget* target = AsTarget(element);
    HObject* folder =
        target != nullptr ? target->GetRelationOfKind(myfolder_names::kWhatsNewLink, kBackLinkKind)
                          : nullptr;
    HMap* whatsNew = folder != nullptr ? AsMap(GetFolderWhatsNew(folder)) : nullptr;
    // The old link is removed before the element is added under the new time. A missing folder, a
    // link that cannot be removed and a refused Add all end in 101; an element that is no HTarget
    // has a null whatsNew and stops at the first test, before target is used.
    if (whatsNew == nullptr || target->RemoveRelation(myfolder_names::kWhatsNewLink) == 0 ||
        whatsNew->Add(changeTime, element) == 0) {
        throw HServerException(101);
    }
    if (confirm) RekeyUnconfirmedMessage(oldTime, element->GetOID(), changeTime);
    element->SetInt("FileCount", fileCount);
    return 1;
}

int32_t MarkDatabaseMessageElementRead(int32_t dbid, uint32_t messageID, const HValue& key) {
    // FindElement reads just these three fields, so a Notice holding nothing else is enough for
    // the look-up.
    Notice notice;
    notice.dbid = dbid;
    notice.messageID = messageID;
    notice.key = key;
    HObject* element = FindElement(notice, false);
    if (element == nullptr) return 0;
    MarkElementRead(element);
    return 1;
}
