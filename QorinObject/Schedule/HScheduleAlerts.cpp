/*
 * Turns a change to a calendar event into notices: it works out which users are concerned, writes
 * them an alert and, where asked, sends them mail. The notifiers first find the event at the date
 * concerned, then sort the user IDs into recipient arrays by membership, login user and personal
 * switches. Each array goes to WriteEventAlert, which fills one record for the whole array, hands
 * it to the alert writer and then updates the recipients' notice lists. The login user's own
 * notice entry is marked read before new and changed alerts go out. RegisterScheduleAlerts
 * connects the entry and change notifiers and the read mark to the schedule code.
 */
#include "QorinObject/Schedule/HScheduleAlerts.h"

#include <string>
#include <vector>

#include "QorinObject/Notify/HAlertData.h"
#include "QorinObject/Notify/HAlertWriters.h"
#include "QorinObject/Schedule/HNotifyReadMarks.h"
#include "QorinObject/Schedule/HScheduleData.h"
#include "QorinObject/Schedule/HScheduleEvents.h"
#include "QorinObject/Schedule/HScheduleMail.h"
#include "QorinObject/Schedule/internal/HScheduleSteps.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HServerContext.h"
#include "server/HObjectPath.h"
#include "server/HStringOps.h"

namespace {

using schedule_steps::DateValue;

// The kind is passed on to the alert writer and also picks the notice type: 4 to 7 have a type
// text in NoticeType, 8 has none.
constexpr int32_t kKindEntry = 4;
constexpr int32_t kKindModify = 5;
constexpr int32_t kKindFix = 6;
constexpr int32_t kKindDelete = 7;
constexpr int32_t kKindTerminate = 8;
// A follow's text in an alert: the lists show a short text.
constexpr int32_t kFollowDataBytes = 128;

// A value of another type counts as 0, which WriteEventAlert takes as "no time known" and replaces
// with the request time.
int32_t Seconds(const HValue& value) {
    return value.GetType() == HValue::TYPE_TIMESTAMP ? value.GetInt() : 0;
}

HValue Stamp(int32_t seconds) {
    HValue value;
    value.SetTimeStamp(seconds);
    return value;
}

HTarget* LoginUser() { return GetGeneralSystem()->GetLoginUser(); }

// 0 stands for "nobody logged in". Members drops ID 0, so the comparisons with the login user then
// match no member.
uint32_t LoginUserID() {
    HTarget* user = LoginUser();
    return user == nullptr ? 0 : user->GetOID();
}

// Strictly before today: on the 10th, the 9th is past while the 10th itself still gets its
// notices.
bool IsPast(const HDate& date) {
    HDate today;
    today.SetToday();
    return today.Compare(date) > 0;
}

// CR LF, then lone CR and LF, as one space each; at most 128 bytes, a
// double-byte character never split, no dots.
HString FollowData(const char* text) {
    // Line ends are flattened before the cut, so a CR LF pair costs one byte of the limit and not
    // two. Working byte by byte is sound in Shift-JIS, since the second byte of a double-byte
    // character is never CR or LF.
    std::string flat;
    for (const char* p = text == nullptr ? "" : text; *p != '\0'; ++p) {
        // Steps onto the LF of a pair so that the next line writes a single space: "a", CR, LF,
        // "b" becomes "a b".
        if (*p == '\r' && p[1] == '\n') ++p;
        flat += (*p == '\r' || *p == '\n') ? ' ' : *p;
    }
    HString out;
    TruncateSjis(flat.c_str(), kFollowDataBytes, out, 0, true);
    return out;
}

// The IDs of the event's "Users" that the system's "Users" holds.
std::vector<uint32_t> Members(HObject* event) {
    // The result keeps the order of the event's list. If either list is missing it is empty, and
    // callers then find no members to tell.
    std::vector<uint32_t> ids;
    HVector* list = AsVector(event == nullptr ? nullptr : event->GetObject("Users"));
    HCollection* users = AsCollection(GetGeneralSystem()->GetObject("Users"));
    if (list == nullptr || users == nullptr) return ids;
    for (int32_t i = 0; i < list->GetCount(); ++i) {
        const uint32_t id = list->GetAt(i).GetDWord();
        // IDs of users that the system no longer holds are dropped here, before GetUserCalendar is
        // asked for their settings.
        if (id != 0 && users->ContainsOID(id) != 0) ids.push_back(id);
    }
    return ids;
}

bool HasUsers(HObject* event) { return AsVector(event->GetObject("Users")) != nullptr; }

// Whether the user's settings let him be told: no "Notify" object, or the
// named switch set.
bool Allows(uint32_t uid, const char* what) {
    // The settings are read from the calendar entry of the user to be told, not from that of the
    // login user.
    HObject* notify = GetUserCalendar(uid)->GetObject("Notify");
    return notify == nullptr || notify->GetValue(what).GetInt() != 0;
}

// A count of 0 never touches ids, so a null pointer is fine with it, as an empty vector's data()
// may give.
bool Contains(const uint32_t* ids, int32_t count, uint32_t id) {
    for (int32_t i = 0; i < count; ++i) {
        if (ids[i] == id) return true;
    }
    return false;
}

const char* NoticeType(int32_t kind) {
    switch (kind) {
        case kKindEntry: return "Entry";
        case kKindModify: return "Modify";
        case kKindFix: return "Fix";
        case kKindDelete: return "Delete";
        default: return nullptr;
    }
}

// The notice-list entry of each recipient for the event (reused when there
// is one), carrying what the notice history shows of it.
void WriteNotifyEntries(int32_t kind, HObject* event, uint32_t eventID, const HDate& date,
                        const HDWordArray& users, const HInternalAlertData& record) {
    // Kind 8 has no type text, so such an alert leaves the notice lists untouched.
    const char* type = NoticeType(kind);
    if (type == nullptr) return;
    for (int32_t i = 0; i < users.GetCount(); ++i) {
        HObject* relation = GetOrCreateRelation(GetUserCalendar(users.GetAt(i)), "NotifyEvents", 2,
                                                "Profile", "CalendarNotifyList");
        HCollection* list = AsCollection(relation);
        // A user whose relation gives no collection is passed over; the remaining recipients still
        // get their entries.
        if (list == nullptr) continue;
        HObject* entry = FindNotifyItem(relation, eventID);
        if (entry == nullptr) {
            entry = NewObjectOfClass("Object", relation);
            // A new entry must be persistent, attached and in the list before its fields are set.
            // If one of these fails, the exception ends the loop: recipients later in the array
            // get no entry, although the alert has already been written by then.
            HPersist* stored = static_cast<HPersist*>(entry->QueryType(HTYPE_PERSIST));
            if (stored == nullptr || stored->Attach() == 0 || list->Add(entry) == 0) {
                throw HServerException(502);
            }
        }
        // The fields are written for a reused entry too, so a user has one entry per event that
        // shows the latest notice. An entry of type "Entry" becomes "Modify" after a change.
        entry->SetValue("EID", HValue(static_cast<int32_t>(eventID)));
        entry->SetValue("Date", DateValue(date));
        entry->SetValue("Title", event->GetValue("Title"));
        entry->SetValue("Regular", HValue(event->GetValue("IsRegular").GetInt()));
        entry->SetValue("SetTime", event->GetValue("SetTime"));
        entry->SetValue("Type", HValue(type));
        // The name and ID come from the finished record, so the fallbacks to the creator made in
        // WriteEventAlert show up here as well.
        entry->SetValue("User", HValue(record.modifier));
        entry->SetValue("MID", HValue(record.modifierID));
        entry->SetValue("TimeStamp", Stamp(record.time));
    }
}

// A kind 8 alert to the acting user alone.
void AlertSelf(HObject* event, const HDate& date, uint32_t id, const HValue& stamp) {
    // Goes through WriteEventAlert with a list of one, so the past-date check holds here too. The
    // "Notify" switches are not asked.
    HDWordArray one;
    one.Add(id);
    WriteEventAlert(kKindTerminate, 0, event, date, one, stamp, nullptr);
}

// The event wrapper at the date the notice concerns, or null.
HObject* FindNoticeEvent(HObject* calendar, uint32_t eventID, HVector* keys, HDate& date) {
    // The lookup sets date for the caller, who passes it on to the alert and the mail. Whether the
    // event repeats makes no difference here, so that answer is dropped. An event without a
    // "Users" list counts as not found, which ends the notice.
    int32_t repeating = 0;
    HObject* event = FindFirstOccurrence(calendar, eventID, keys, date, repeating);
    return event != nullptr && HasUsers(event) ? event : nullptr;
}

HValue RequestStamp() { return Stamp(GetScheduleRequestTime()); }

}  // namespace

void SendScheduleMail(int32_t type, HObject* event, const HDate&, const HDWordArray& users) {
    // Each notifier may end up with an empty array; checking here spares them the test before each
    // mail.
    if (users.GetCount() == 0) return;
    SendScheduleMail(users.GetData(), users.GetCount(), event, type, false, false);
}

int32_t WriteEventAlert(int32_t kind, int32_t subKind, HObject* event, const HDate& date,
                        const HDWordArray& users, const HValue& extra, HObject* follow) {
    // The past-date check covers the alert and the notice entries, not the mail. A notifier that
    // must send no mail for past days has to check the date itself.
    if (event == nullptr || IsPast(date) || users.GetCount() == 0) return 0;
    HObject* inner = event->GetObject("Inner");
    // The ID of the "Inner" object is preferred, since event is normally a wrapper; without one,
    // the object's own ID is used.
    const uint32_t eventID = inner != nullptr ? inner->GetOID() : event->GetOID();
    const int32_t now = GetScheduleRequestTime();

    HInternalAlertData record;
    record.application = "Calendar";
    record.id.Format("%u", eventID);
    record.creatorID = event->GetValue("UID").GetInt();
    record.creator = event->GetValue("Creator").GetText();
    record.time = now;
    // Chooses who is named as the acting user. A follow names its own writer, a deletion names the
    // login user, an event with an "MTime" names its last modifier, and otherwise the creator
    // stands in. With sub-kind 1 but no follow, the fields stay unset and the fallbacks below fill
    // them.
    if (kind == kKindModify && subKind == 1) {
        if (follow != nullptr) {
            record.modifierID = follow->GetValue("UID").GetInt();
            record.modifier = follow->GetValue("Creator").GetText();
            record.modifiedTime = Seconds(follow->GetValue("CTime"));
            record.data = FollowData(follow->GetValue("Data").GetText());
        }
    } else if (kind == kKindDelete) {
        HTarget* user = LoginUser();
        record.modifierID = static_cast<int32_t>(LoginUserID());
        record.modifier = user == nullptr ? "" : user->GetValue("Name").GetText();
        record.modifiedTime = now;
    } else if (!event->GetValue("MTime").IsEmpty()) {
        record.modifierID = event->GetValue("MID").GetInt();
        record.modifier = event->GetValue("Modifier").GetText();
        record.modifiedTime = Seconds(event->GetValue("MTime"));
    } else {
        record.modifierID = record.creatorID;
        record.modifier = record.creator;
        record.modifiedTime = now;
    }
    // Fills what the chosen source left open. For a deletion with nobody logged in, ID 0 and the
    // empty name both become the creator's.
    if (record.modifierID == 0) record.modifierID = record.creatorID;
    if (record.modifier.IsEmpty()) record.modifier = record.creator;
    if (record.modifiedTime == 0) record.modifiedTime = now;
    record.subject = event->GetValue("Title").GetText();

    // These lines carry no names, so their order is their meaning: the date, the five event
    // values, then extra. Adding or moving one shifts what a reader of the file finds at each
    // place.
    record.lines.AddTail(HString(DateValue(date).GetText()));
    for (const char* name : {"SetTime", "EndTime", "IsRegular", "Banner", "Temporary"}) {
        record.lines.AddTail(HString(HValue(event->GetValue(name)).GetText()));
    }
    record.lines.AddTail(HString(extra.GetText()));
    const int32_t written = WriteAlertFile(kind, subKind, &record, users);
    // The notice lists follow the alert: when the writer answers 0, no entry is made or changed.
    if (written != 0) WriteNotifyEntries(kind, event, eventID, date, users, record);
    return written;
}

// The login user is left out and gets no kind 8 alert here. The "Entry" switch decides even when
// change is set and the alert is of kind 5. Mail goes to the same recipients as the alert.
void NotifyEventEntry(HObject* calendar, uint32_t eventID, HVector* keys, bool change, bool mail) {
    HDate date;
    HObject* event = FindNoticeEvent(calendar, eventID, keys, date);
    if (event == nullptr) return;
    HDWordArray recipients;
    const uint32_t me = LoginUserID();
    for (uint32_t id : Members(event)) {
        if (id != me && Allows(id, "Entry")) recipients.Add(id);
    }
    RefreshNotifyEvents(eventID);
    WriteEventAlert(change ? kKindModify : kKindEntry, 0, event, date, recipients, RequestStamp(),
                    nullptr);
    if (mail) SendScheduleMail(kScheduleMailRegistered, event, date, recipients);
}

// Compares the old and the new members. With previous {1, 2, 3}, current {2, 3, 4} and login user
// 3, user 1 gets kind 7, user 4 kind 4, user 2 kind 5 and user 3 kind 8, as far as the switches of
// 1, 2 and 4 allow it.
int32_t NotifyEventChange(HObject* calendar, uint32_t eventID, HVector* keys,
                          const uint32_t* previous, int32_t previousCount, bool mail) {
    HDate date;
    HObject* event = FindNoticeEvent(calendar, eventID, keys, date);
    if (event == nullptr) return 0;
    const uint32_t me = LoginUserID();
    const std::vector<uint32_t> current = Members(event);
    auto isCurrent = [&](uint32_t id) { return Contains(current.data(), static_cast<int32_t>(current.size()), id); };
    HCollection* users = AsCollection(GetGeneralSystem()->GetObject("Users"));
    // The previous IDs come straight from the caller, so they must pass the same test that Members
    // applies to the current ones.
    auto counts = [&](uint32_t id) { return id != 0 && users != nullptr && users->ContainsOID(id) != 0; };
    const HValue stamp = RequestStamp();

    HDWordArray removed;
    for (int32_t i = 0; i < previousCount; ++i) {
        const uint32_t id = previous[i];
        if (!counts(id) || isCurrent(id)) continue;
        // A login user who has been removed is alerted at once and without asking his switches;
        // other removed users are collected for one common alert.
        if (id == me) {
            AlertSelf(event, date, id, stamp);
        } else if (Allows(id, "Delete")) {
            removed.Add(id);
        }
    }
    WriteEventAlert(kKindDelete, 0, event, date, removed, stamp, nullptr);
    if (mail) SendScheduleMail(kScheduleMailDeleted, event, date, removed);

    HDWordArray added;
    HDWordArray kept;
    bool meKept = false;
    for (uint32_t id : current) {
        const bool wasMember = Contains(previous, previousCount, id);
        if (!wasMember) {
            // A login user who has just been added gets no alert of either sort.
            if (id != me && Allows(id, "Entry")) added.Add(id);
        } else if (id == me) {
            // Only noted here, so that his alert follows the one for the added members.
            meKept = true;
        } else if (Allows(id, "Modify")) {
            kept.Add(id);
        }
    }
    WriteEventAlert(kKindEntry, 0, event, date, added, stamp, nullptr);
    if (mail) SendScheduleMail(kScheduleMailRegistered, event, date, added);
    if (meKept) AlertSelf(event, date, me, stamp);
    RefreshNotifyEvents(eventID);
    WriteEventAlert(kKindModify, 0, event, date, kept, stamp, nullptr);
    if (mail) SendScheduleMail(kScheduleMailChanged, event, date, kept);
    // 1 means that the event was found, even if there was nobody to tell.
    return 1;
}

// The event is looked up in the map at the given day, so this must run while the occurrence can
// still be found there; otherwise it returns without any notice.
void NotifyOccurrenceDelete(HObject* calendar, uint32_t eventID, const HValue& date) {
    HDate day;
    if (date.GetType() == HValue::TYPE_DATE && date.GetDate().IsValid() != 0) {
        day = date.GetDate();
    } else if (date.GetType() == HValue::TYPE_DATETIME && date.GetDateTime().date.IsValid() != 0) {
        day = date.GetDateTime().date;
    } else {
        // Reached for a value of another type and also for a date that is not valid.
        day.SetToday();
    }
    HMap* map = AsMap(calendar);
    HObject* event = map == nullptr ? nullptr : map->LookupItem(DateValue(day), eventID);
    // The date is checked here as well as in WriteEventAlert because the mail below would
    // otherwise go out for past days.
    if (event == nullptr || IsPast(day) || !HasUsers(event)) return;
    const uint32_t me = LoginUserID();
    const HValue stamp = RequestStamp();
    HDWordArray collected;
    for (uint32_t id : Members(event)) {
        if (id == me) {
            AlertSelf(event, day, id, stamp);
        } else if (Allows(id, "Delete")) {
            collected.Add(id);
        }
    }
    WriteEventAlert(kKindDelete, 0, event, day, collected, stamp, nullptr);
    SendScheduleMail(kScheduleMailDeleted, event, day, collected);
}

void NotifyEventConfirmed(HObject* calendar, uint32_t eventID, HVector* keys,
                          const uint32_t* candidates, int32_t candidateCount) {
    HDate date;
    HObject* event = FindNoticeEvent(calendar, eventID, keys, date);
    // Returns early for a past date, so that neither the read mark nor the mail below is reached.
    if (event == nullptr || IsPast(date)) return;
    const uint32_t me = LoginUserID();
    const HValue stamp = RequestStamp();
    HDWordArray collected;
    for (uint32_t id : Members(event)) {
        if (id == me) continue;
        for (int32_t i = 0; i < candidateCount; ++i) {
            if (candidates[i] != eventID) {
                AlertSelf(event, date, id, stamp);
            }
        }
        // A confirmation has no switch of its own; "Entry" decides, as for a new event.
        if (Allows(id, "Entry")) collected.Add(id);
    }
    RefreshNotifyEvents(eventID);
    WriteEventAlert(kKindFix, 0, event, date, collected, stamp, nullptr);
    SendScheduleMail(kScheduleMailFixed, event, date, collected);
}

// The relation is only looked up here, while WriteNotifyEntries creates it when needed, so marking
// as read creates no list for a user who has none.
void RefreshNotifyEvents(uint32_t eventID) {
    const uint32_t me = LoginUserID();
    if (me == 0) return;
    HObject* entry = GetUserCalendar(me);
    HTarget* target = AsTarget(entry);
    HCollection* list =
        AsCollection(target == nullptr ? nullptr : target->GetRelationOfKind("NotifyEvents", 2));
    if (list != nullptr && list->GetCount() > 0) MarkNotifyEventRead(entry, eventID);
}

void RegisterScheduleAlerts() {
    ScheduleEventNotices& notices = GetScheduleEventNotices();
    notices.eventEntry = NotifyEventEntry;
    // The lambda drops the found/not found answer of NotifyEventChange, as the slot returns
    // nothing.
    notices.eventChange = [](HObject* map, uint32_t id, HVector* keys, const uint32_t* old,
                             int32_t count, bool mail) {
        NotifyEventChange(map, id, keys, old, count, mail);
    };
    // The date comes from the request's "FirstDate" argument, not from the map; without that
    // argument an empty value is passed.
    notices.readMark = [](const HObject*, uint32_t id) {
        HProperty* first = GetCGIArgs().Find("FirstDate", nullptr);
        MarkEventRead(first == nullptr ? HValue() : first->value, id);
    };
}
