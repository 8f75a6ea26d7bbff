/*
 * Turns a message element of a personal folder into an alert record and can store that record
 * together with the element's keys. FillMessageAlertData works out which news the element reports,
 * reads it from the message for database type 0 or from the element for type 1, and finishes with
 * the link. StoreMessageElementAlert runs it first and stores nothing when it fails. Links and
 * outside callers get their pool numbers from the same check in PoolNumber.
 */
#include "QorinObject/Message/HMessageAlerts.h"

#include <cstring>

#include "QorinObject/Message/HMessageDatabases.h"
#include "QorinObject/Message/HMessageStore.h"
#include "QorinObject/MyFolder/HMyFolderElements.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "QorinObject/Notify/HAlertData.h"
#include "QorinObject/Notify/HPrivateAlertStore.h"
#include "VESKTools/HException.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"

namespace {

constexpr const char kViewPage[] = "?page=MyFolderMessageView";
constexpr const char kFollowAnchor[] = "&dummy=1#Follow";

// A value of any other type, including an empty one, counts as time 0.
int32_t Seconds(const HValue& value) {
    return value.GetType() == HValue::TYPE_TIMESTAMP ? value.GetInt() : 0;
}

HString Text(const HValue& value) { return HString(value.GetText()); }

// The child may be a collection or a plain list; a missing child or one of another kind counts as
// 0.
int32_t CountOf(HObject* message, const char* name) {
    HObject* child = message->GetObject(name);
    if (HCollection* members = AsCollection(child)) return members->GetCount();
    if (HVector* list = AsVector(child)) return list->GetCount();
    return 0;
}

int32_t PoolNumber(const HValue& dbid) {
    int32_t number = 0;
    if (dbid.GetType() == HValue::TYPE_INT) {
        number = dbid.GetInt();
    } else if (dbid.GetType() == HValue::TYPE_STRING) {
        const char* text = dbid.GetText();
        const size_t length = std::strlen(text);
        // Nine digits at most keep the number within 32 bits (999999999 fits). Signs, spaces and
        // letters are refused before GetInt sees the text, while leading zeros pass, so "007"
        // gives 7.
        if (length == 0 || length > 9 || std::strspn(text, "0123456789") != length) return 0;
        number = dbid.GetInt();
    } else {
        return 0;
    }
    if (number < 1) return 0;
    try {
        return number <= GetMessageDatabaseMax() ? number : 0;
    } catch (const HException&) {
        // A failure to learn the maximum counts as no pool, so callers get 0 instead of an
        // exception.
        return 0;
    }
}

// The news of a message of the default store; false when it is gone.
bool FillFromMessage(HInternalAlertData& alert, HObject* element, bool readOrSent, bool changed) {
    HObject* message = FindMessage(element->GetValue("EID").GetDWord(), 1);
    if (message == nullptr) return false;
    alert.modifiedTime = Seconds(message->GetValue("MTime"));
    alert.data = Text(message->GetValue("Data"));
    // A contents change wins over the read or sent state, so a read message that was edited
    // reports its modifier and files, not its newest follow-up.
    if (changed) {
        alert.modifier = Text(message->GetValue("ContentsModifier"));
        alert.fileCount = CountOf(message, "Files") + CountOf(message, "FileIDs");
    } else if (readOrSent) {
        HObject* follow = message->GetObject("LastFollow");
        // Without follow-ups the message stands in for one, so its own creator and text are
        // reported.
        if (follow == nullptr) follow = message;
        alert.modifier = Text(follow->GetValue("Creator"));
        alert.data = Text(follow->GetValue("Data"));
    } else {
        alert.modifier = Text(element->GetValue("Creator"));
    }
    return true;
}

}  // namespace

bool FillMessageAlertData(HInternalAlertData& alert, HObject* element) {
    if (!IsMessageElement(element)) return false;
    const uint32_t messageID = element->GetValue("EID").GetDWord();
    const bool readOrSent = IsElementRead(element) != 0 || IsSentMessageElement(element);
    const HValue& contentsTime = element->GetValue("ContentsMTime");
    const HValue& changeTime = element->GetValue("MTime");
    // Both times must be present, since two empty values could otherwise compare equal and pass
    // for a change.
    const bool changed =
        !contentsTime.IsEmpty() && !changeTime.IsEmpty() && contentsTime == changeTime;
    const int32_t type = GetMessageDatabaseType(element);

    // Clearing comes after the element check, so an element of another kind leaves the caller's
    // record as it was.
    alert.Clear();
    alert.id.Format("%d", static_cast<int32_t>(messageID));
    alert.application = "Message";
    alert.time = Seconds(element->GetValue("CTime"));
    alert.dbType = element->GetValue("DatabaseType");
    alert.dbKey = element->GetValue("DBID");
    alert.creatorID = element->GetValue("UID").GetInt();
    alert.creator = Text(element->GetValue("Creator"));
    alert.modifierID = element->GetValue("MID").GetInt();
    // For any type other than 0 and 1 the modifier, modified time, text and file count stay as
    // Clear left them, yet the subject and link are still filled in.
    if (type == 0) {
        if (!FillFromMessage(alert, element, readOrSent, changed)) return false;
    } else if (type == 1) {
        alert.modifier = Text(element->GetValue(readOrSent ? "Modifier" : "Creator"));
        alert.modifiedTime = Seconds(element->GetValue("MTime"));
        alert.data = Text(element->GetValue("AlertData"));
        alert.fileCount = element->GetValue("FileCount").GetInt();
    }
    alert.subject = Text(element->GetValue("Subject"));
    alert.delay = 0;
    const HString databaseType = Text(element->GetValue("DatabaseType"));
    return BuildMessageAlertLink(alert.url, alert.suffix, databaseType.GetText(),
                                 element->GetValue("DBID"), messageID, element->GetOID(),
                                 IsElementRead(element) != 0, IsSentMessageElement(element),
                                 changed);
}

bool BuildMessageAlertLink(HString& link, HString& anchor, const char* /*databaseType*/,
                           const HValue& dbid, uint32_t messageID, uint32_t elementID, bool read,
                           bool sent, bool changed) {
    if (messageID == 0 || elementID == 0) return false;
    // The link is put together in a local string so that a refused DBID leaves both outputs alone.
    // DBID 3, message 120 and element 45 give "&mDBID=3&mDID=120&mEID=45"; an empty DBID drops the
    // first part.
    HString built;
    if (!dbid.IsEmpty()) {
        const int32_t number = PoolNumber(dbid);
        if (number == 0) return false;
        built.Format("&mDBID=%d", number);
    }
    HString ids;
    ids.Format("&mDID=%d&mEID=%d", static_cast<int32_t>(messageID),
               static_cast<int32_t>(elementID));
    built += ids;
    link = built;
    anchor = (read || sent) && !changed ? kFollowAnchor : "";
    return true;
}

bool StoreMessageElementAlert(HObject* element) {
    HInternalAlertData alert;
    if (!FillMessageAlertData(alert, element)) return false;
    const uint32_t alertID = StoreAlertDataObject(&alert);
    // The stored object is looked up again by its ID, because the element's keys are set on that
    // object and not on the record.
    HObject* stored = alertID != 0 ? LookupInCollection(GetAlertsList(), alertID) : nullptr;
    if (stored == nullptr) return false;
    // An element without a folder is still stored, only without "FID".
    if (HTarget* folder = GetElementFolder(element)) {
        stored->SetValue("FID", HValue(static_cast<int32_t>(folder->GetOID())));
    }
    stored->SetValue("EID", HValue(static_cast<int32_t>(element->GetOID())));
    stored->SetValue("URL", HValue(alert.url));
    stored->SetValue("Suffix", HValue(alert.suffix));
    // The user's own sent copy counts as read here, as it does when the news is chosen.
    const bool readOrSent = IsElementRead(element) != 0 || IsSentMessageElement(element);
    stored->SetValue("Read", HValue(readOrSent ? 1 : 0));
    return true;
}

int32_t ParseMessagePoolNumber(const HValue& dbid) { return PoolNumber(dbid); }

void StripMessageViewPage(HString& link) {
    const char* text = link.GetText();
    const char* found = std::strstr(text, kViewPage);
    if (found == nullptr) return;
    // The tail is built as a separate string first, because found points into the text of the link
    // being replaced. "a?page=MyFolderMessageView&mDID=5" becomes "&mDID=5".
    link = HString(found + std::strlen(kViewPage));
}
