/*
 * Tells users about an event on a pool message by queuing one alert record for all of them.
 * NotifyDatabaseMessage fills the record in two steps, FillRecord for what every event carries and
 * FillAuthor for who changed what and when, then picks the users and hands both to WriteAlertFile.
 * Since all targets share the record, nothing in it may depend on who reads it. The order of its
 * extra lines is an agreement with ReadNotice in the handlers.
 */
#include "QorinObject/Message/HDatabaseMessageNotices.h"

#include "QorinObject/Message/HMessageStore.h"
#include "QorinObject/Notify/HAlertData.h"
#include "QorinObject/Notify/HAlertWriters.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HStringOps.h"

namespace {

// Readers show a short text; the cut needs no mark.
constexpr int32_t kSummaryBytes = 128;

// Anything but a timestamp gives 0, which the reading side turns back into an empty time.
int32_t Seconds(const HValue& value) {
    return value.GetType() == HValue::TYPE_TIMESTAMP ? value.GetInt() : 0;
}

HString Text(const HValue& value) { return HString(value.GetText()); }

HString Number(int32_t number) {
    HString text;
    text.Format("%d", number);
    return text;
}

// A missing child, or one that is not a list, counts as 0.
int32_t ListCount(HObject* message, const char* name) {
    HVector* list = AsVector(message->GetObject(name));
    return list != nullptr ? list->GetCount() : 0;
}

// The author and text of the notice.
void FillAuthor(HInternalAlertData& alert, int32_t subKind, HObject* message) {
    // A follow notice for a message without "LastFollow" falls through to the branches below and
    // reports the message itself.
    HObject* follow = subKind == kMessageNoticeFollow ? message->GetObject("LastFollow") : nullptr;
    HString text;
    if (follow != nullptr) {
        text = Text(follow->GetValue("Data"));
        alert.modifierID = follow->GetValue("UID").GetInt();
        alert.modifier = Text(follow->GetValue("Creator"));
        alert.modifiedTime = Seconds(follow->GetValue("CTime"));
    } else if (message->GetValue("ContentsMTime").IsEmpty()) {
        // The contents were never changed, so the writer counts as the author and the creation
        // time as the change time.
        text = Text(message->GetValue("Data"));
        alert.modifierID = message->GetValue("UID").GetInt();
        alert.modifier = Text(message->GetValue("Creator"));
        alert.modifiedTime = Seconds(message->GetValue("CTime"));
    } else {
        // The text again comes from "Data", which holds the current contents; author and time are
        // those of the contents change.
        text = Text(message->GetValue("Data"));
        alert.modifierID = message->GetValue("ContentsMID").GetInt();
        alert.modifier = Text(message->GetValue("ContentsModifier"));
        alert.modifiedTime = Seconds(message->GetValue("ContentsMTime"));
    }
    alert.data = MakeMessageNoticeSummary(text.GetText());
}

HInternalAlertData* FillRecord(HInternalAlertData& alert, HObject* message) {
    alert.application = "Message";
    alert.dbType = HValue("Distributed");
    alert.dbKey = message->GetValue("DBID");
    alert.id = Number(static_cast<int32_t>(message->GetOID()));
    alert.creatorID = message->GetValue("UID").GetInt();
    alert.creator = Text(message->GetValue("Creator"));
    alert.time = Seconds(message->GetValue("CTime"));
    alert.subject = Text(message->GetValue("Subject"));
    alert.fileCount = ListCount(message, "FileIDs");
    alert.delay = 0;
    // ReadNotice fetches these four lines by position, so their number and order must stay as they
    // are.
    alert.lines.AddTail(Text(message->GetValue("Receivers")));
    // The mere presence of "ReadTimes" means that confirmation is asked for, even while nobody is
    // recorded in it.
    alert.lines.AddTail(HString(message->GetObject("ReadTimes") != nullptr ? "1" : "0"));
    alert.lines.AddTail(Number(ListCount(message, "UIDs")));
    const HValue& contents = message->GetValue("ContentsMTime");
    // An empty line, not "0", stands for contents never changed; the reader converts it to 0.
    alert.lines.AddTail(contents.IsEmpty() ? HString() : Number(Seconds(contents)));
    return &alert;
}

HVector* RecipientList(HObject* message) {
    HObject* child = message->GetObject("UIDs");
    // A message without the list gets an empty one, so this look-up can change the message.
    if (child == nullptr) child = GetOrCreateChild(message, "UIDs", HTYPE_VECTOR, "Items");
    HVector* list = AsVector(child);
    if (list == nullptr) throw HServerException(101);
    return list;
}

// Without a user collection nobody is known, and no notice finds a target.
bool IsKnownUser(HCollection* users, uint32_t id) {
    return id != 0 && users != nullptr && users->Lookup(id) != nullptr;
}

// A skip of 0 leaves nobody out, as ID 0 is refused anyway.
void AddKnownID(HDWordArray& targets, HCollection* users, uint32_t id, uint32_t skip) {
    if (id != skip && IsKnownUser(users, id)) targets.Add(id);
}

void AddKnown(HDWordArray& targets, HCollection* users, HVector* list, uint32_t skip) {
    if (list == nullptr) return;
    // The stored list is walked once in order: reaching each element by its
    // index would walk the list from its head again per recipient.
    if (HVectorIterator* it = list->GetIterator()) {
        while (it->HasNext()) AddKnownID(targets, users, it->GetNext().GetDWord(), skip);
        return;
    }
    // Taken when the list offers no iterator; IDs and order are the same.
    for (int32_t i = 0; i < list->GetCount(); ++i) {
        AddKnownID(targets, users, list->GetAt(i).GetDWord(), skip);
    }
}

}  // namespace

HString MakeMessageNoticeSummary(const char* text) {
    HString flat;
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        // Stepping over the CR makes the pair one space: "a", CR, LF, "b" gives "a b", while two
        // LFs give two spaces. The alert file is read line by line, so a break left in the text
        // would shift every line after it.
        if (*p == '\r' && p[1] == '\n') ++p;
        flat += (*p == '\r' || *p == '\n') ? ' ' : *p;
    }
    HString summary;
    TruncateSjis(flat.GetText(), kSummaryBytes, summary, 0, false);
    return summary;
}

int32_t NotifyDatabaseMessage(int32_t kind, int32_t subKind, HObject* message,
                              const uint32_t* users, int32_t count) {
    if (kind < kMessageNoticeCreate || kind > kMessageNoticeAdd || message == nullptr) return 0;
    HInternalAlertData alert;
    FillRecord(alert, message);
    const bool out = kind == kMessageNoticeAdd && subKind == kMessageNoticeOut;
    // Deletion and out notices leave author, text and change time unset; their handlers use none
    // of them.
    if (kind != kMessageNoticeDelete && !out) FillAuthor(alert, subKind, message);

    // Fetched even when the caller names the users, so a message with a malformed "UIDs" fails
    // before anything is written.
    HVector* recipients = RecipientList(message);
    HCollection* known = AsCollection(GetGeneralSystem()->GetObject("Users"));
    HDWordArray targets;
    if (users != nullptr && count >= 1) {
        // An alert file lands in the directory of each ID: only users the
        // system knows get one, so a stale or forged ID makes no directory.
        for (int32_t i = 0; i < count; ++i) {
            // If none of the given users is known, the targets stay empty; the recipients are not
            // told instead.
            if (IsKnownUser(known, users[i])) targets.Add(users[i]);
        }
    } else {
        const uint32_t writer = message->GetValue("UID").GetDWord();
        // With writer 7 and recipients 3 and 9, a modify notice goes to 7, 3, 9 and a create
        // notice to 3 and 9. Were 7 a recipient too, he would be told once, through the list.
        if (kind != kMessageNoticeCreate && !recipients->Contains(message->GetValue("UID")) &&
            IsKnownUser(known, writer)) {
            targets.Add(writer);
        }
        // Users taken out keep their elements, which have to go along with the message.
        if (kind == kMessageNoticeDelete) {
            AddKnown(targets, known, AsVector(message->GetObject("OutUIDs")), 0);
        }
        AddKnown(targets, known, recipients, out ? writer : 0);
    }
    return WriteAlertFile(kind, subKind, &alert, targets);
}
