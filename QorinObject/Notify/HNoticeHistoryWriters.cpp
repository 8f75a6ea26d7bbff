/*
 * Turns a module's notification, named by up to three IDs and a time, into an entry of the login
 * user's notice history. AddNoticeHistory fetches the list, makes a Writer that holds the
 * request's time and user, and picks a writer method by module name. That method loads the source
 * item, gives null where the user has nothing to be told (item not found and, depending on the
 * module, not subscribed, already read or the user's own change), and otherwise fills a Notice and
 * hands it to Write. Values beyond the Notice are set on the entry that Write returns, so they
 * must follow it. A module without a writer gets an empty entry at the tail for the caller to
 * fill.
 */
#include "QorinObject/Notify/HNoticeHistoryWriters.h"

#include <cstdio>
#include <cstring>

#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Cabinet/HCabinetNotices.h"
#include "QorinObject/Message/HForumSubscriptions.h"
#include "QorinObject/Message/HMessageElementLookup.h"
#include "QorinObject/Message/HMessageStore.h"
#include "QorinObject/MyFolder/HMyFolderElements.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "QorinObject/MyFolder/HMyFolderSubscriptions.h"
#include "QorinObject/Notify/HExternalNotify.h"
#include "QorinObject/Notify/HNoticeHistory.h"
#include "QorinObject/Project/HProjectLookup.h"
#include "QorinObject/Project/HProjectNotify.h"
#include "QorinObject/Report/HReportRecipients.h"
#include "QorinObject/Report/HReportStore.h"
#include "QorinObject/Schedule/HEventEntry.h"
#include "QorinObject/Schedule/HScheduleData.h"
#include "QorinObject/WorkFlow/HWorkFlowPaths.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HNameTable.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "db/HDBDatabase.h"
#include "db/HDBLibraryEntries.h"
#include "odb/HCollection.h"
#include "odb/HDatabase.h"
#include "odb/HObjectCasts.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "system/HDataSystemServices.h"

namespace {

using namespace notice_history;

HValue TimeValue(int32_t seconds) {
    HValue value;
    value.SetTimeStamp(seconds);
    return value;
}

// Seconds of a time-stamp value; anything else counts as 0.
int32_t Seconds(const HValue& value) {
    return value.GetType() == HValue::TYPE_TIMESTAMP ? value.GetInt() : 0;
}

// A mark not earlier than the time: set, and at or after it.
bool ReadSince(const HValue& mark, const HValue& time) {
    // Equality counts as read: a mark of 500 covers a time of 500 but not 501. A time that is not
    // a time stamp counts as 0, so a set mark of 0 or more covers it.
    return !mark.IsEmpty() && Seconds(mark) >= Seconds(time);
}

// The item of a read-mark record (any "Record" or "LargeRecord"), or empty.
HValue MarkOf(HObject* record, uint32_t id) {
    HRecord* marks = AsRecord(record);
    return marks == nullptr ? HValue() : HValue(marks->GetItem(id));
}

// Gives the caller an HValue of its own instead of the reference GetValue returns, so it can be
// kept while other values are read. A null object gives an empty value.
HValue Copy(HObject* object, const char* name) {
    return object == nullptr ? HValue() : HValue(object->GetValue(name));
}

// A null object reads as empty text, which lets the Writer constructor ask for the name of a login
// user that may not exist.
HString Text(HObject* object, const char* name) {
    return object == nullptr ? HString() : HString(object->GetValue(name).GetText());
}

// A null object gives 0, the same number m_user holds when nobody is logged in.
uint32_t ID(HObject* object, const char* name) {
    return object == nullptr ? 0 : object->GetValue(name).GetDWord();
}

// "MTime", or "CTime" when that is empty.
HValue ChangeTime(HObject* object) {
    // Unlike Copy, this needs an object that is not null. Both branches build a new HValue, so the
    // result does not refer back to the object.
    const HValue& modified = object->GetValue("MTime");
    return modified.IsEmpty() ? HValue(object->GetValue("CTime")) : HValue(modified);
}

// A missing owner, or a member that is not a collection, ends in null instead of an error. Report
// and Project use the head of "Comments" as the comment their notice is about.
HObject* FirstOf(HObject* collectionOwner, const char* name) {
    HCollection* members =
        AsCollection(collectionOwner == nullptr ? nullptr : collectionOwner->GetObject(name));
    return members == nullptr ? nullptr : members->GetHead();
}

// The user's pool-message element, or null; nothing filed under the time
// (101 of the look-up) means the user has no element of it.
HObject* FindPoolElement(HObject* map, int32_t dbid, uint32_t messageID, const HValue& key,
                         bool sent) {
    try {
        return FindMessageElement(map, dbid, messageID, key, sent);
    } catch (const HServerException& e) {
        if (e.GetCode() == 101) return nullptr;
        // Other codes are real failures; nothing else in the writers catches them, so they reach
        // the caller of AddNoticeHistory.
        throw;
    }
}

// ID 0 means no item and is answered without a look-up; null or anything that is not a collection
// also gives null.
HObject* MemberOf(HObject* collection, uint32_t oid) {
    HCollection* members = AsCollection(collection);
    return members == nullptr || oid == 0 ? nullptr : members->Lookup(oid);
}

// Everything a writer fills besides the type and the time stamp.
struct Notice {
    // Identifies the item within its type, and together with the additional IDs is what an
    // existing entry is found by. Message stores the folder element here, Project the project and
    // Library the record number.
    uint32_t oid = 0;
    HString subject;
    HString data;
    // When the reported change happened, while cTime is when the item came into being. PhoneMemo
    // leaves this one empty; Mail and CalendarFollow give both the same value.
    HValue eventTime;
    HValue cTime;
    // uid and creator name who made the item, mid and modifier who made the reported change. An ID
    // stays 0 where the writer has just a name, as in Mail and Notify.
    uint32_t uid = 0;
    HString creator;
    uint32_t mid = 0;
    HString modifier;
    // The meaning depends on the type: Message stores the message and its pool database, Project
    // the document or task, Library the database, Forum and File their second and third numbers.
    uint32_t aid1 = 0;
    uint32_t aid2 = 0;
    // The codes depend on the type. 0 is mostly a new item and 1 a change, 2 is a deletion in
    // Calendar and Library, Forum adds 4 for edited contents, Report adds 6, and Notify writes 5.
    int32_t operation = 0;
};

// Lives for one AddNoticeHistory call. It reads the time and the user once, so all parts of a
// notice agree, and it points to the list without owning it.
class Writer {
public:
    explicit Writer(HNoticeHistoryList* list) : m_list(list) {
        HGeneralSystem* system = GetGeneralSystem();
        m_now = system->GetRequestTime();
        // Without a login the ID becomes 0 and the name stays empty; the writers then run with
        // those values.
        HTarget* user = system->GetLoginUser();
        m_user = user == nullptr ? 0 : user->GetOID();
        m_userName = Text(user, "Name");
    }

    // The entry is stamped with the request's time and not with the event time, so its five recent
    // days count from the writing of the notice, even for an old event.
    HNoticeHistory* Write(int32_t type, const Notice& n) {
        return m_list->WriteNotice(type, n.oid, n.subject.GetText(), n.data.GetText(), n.eventTime,
                                   m_now, n.cTime, n.uid, n.creator.GetText(), n.mid,
                                   n.modifier.GetText(), n.aid1, n.aid2, n.operation);
    }

    HObject* PhoneMemo(uint32_t a);
    HObject* WorkFlow(uint32_t a, int32_t time);
    HObject* Message(uint32_t a, uint32_t b, int32_t time);
    HObject* Mail(uint32_t a);
    HObject* Report(uint32_t a);
    HObject* Forum(uint32_t a, uint32_t b, uint32_t c);
    HObject* File(uint32_t a, uint32_t b, uint32_t c);
    HObject* Calendar(uint32_t a, uint32_t b, uint32_t c);
    HObject* CalendarFollow(uint32_t a, uint32_t b, uint32_t c);
    HObject* Project(uint32_t a, uint32_t b, uint32_t c);
    HObject* Notify(uint32_t a);
    HObject* Library(uint32_t a, uint32_t b);

private:
    // "%d/%d " for another day, "%d:%02d " with a usable set time today.
    HString DayPrefix(const HValue& date, const HValue& setTime) const;

    HNoticeHistoryList* m_list;
    int32_t m_now = 0;
    uint32_t m_user = 0;
    HString m_userName;
};

// Builds the text put before an event's title. On 12 March, an event of 14 March gives "3/14 ",
// one of today at five past nine gives "9:05 ", and one of today without a set time gives nothing.
HString Writer::DayPrefix(const HValue& date, const HValue& setTime) const {
    const HDate day = date.GetDate();
    const HDate today = TimeValue(m_now).GetDate();
    char text[32] = "";
    // The day is compared first, so an event of another day shows its date alone, even when it has
    // a set time.
    if (day.Compare(today) != 0) {
        std::snprintf(text, sizeof text, "%d/%d ", day.month, day.day);
        return HString(text);
    }
    if (setTime.GetType() != HValue::TYPE_TIME) return HString();
    const HTime t = setTime.GetTime();
    // 24:00 exactly is accepted as the end of the day and printed as "24:00 ". A time such as
    // 24:30 fails the next test and leaves the prefix empty.
    const bool midnight = t.hour == 24 && t.minute == 0 && t.second == 0 && t.hundredths == 0;
    if ((t.hour < 24 || midnight) && t.minute <= 59) {
        std::snprintf(text, sizeof text, "%d:%02d ", t.hour, t.minute);
    }
    return HString(text);
}

// a is the ID of a memo in the user's own calendar. There is no subscription or read mark to
// check: a memo that is found is always written, with the login user as its modifier.
HObject* Writer::PhoneMemo(uint32_t a) {
    HObject* memo = MemberOf(GetUserCalendar(m_user)->GetObject("Memos"), a);
    if (memo == nullptr) return nullptr;
    Notice n;
    n.oid = a;
    n.subject = Text(memo, "Whom");
    n.data = Text(memo, "Request");
    n.cTime = Copy(memo, "CTime");
    n.uid = ID(memo, "UID");
    n.creator = Text(memo, "Writer");
    n.mid = m_user;
    n.modifier = m_userName;
    n.operation = 1;
    return Write(kCalendarMemo, n);
}

// a is the ID of the request. The subject line takes its "Name" and the data its "Subject"; the
// event time is the time passed in, and the creation time is the request's own "TimeStamp".
HObject* Writer::WorkFlow(uint32_t a, int32_t time) {
    HObject* request = MemberOf(FindWorkCollection(), a);
    if (request == nullptr) return nullptr;
    Notice n;
    n.oid = a;
    n.subject = Text(request, "Name");
    n.data = Text(request, "Subject");
    n.eventTime = TimeValue(time);
    n.cTime = Copy(request, "TimeStamp");
    n.uid = ID(request, "UID");
    n.creator = Text(request, "User");
    n.mid = m_user;
    n.modifier = m_userName;
    n.operation = 1;
    return Write(kWorkFlow, n);
}

// a is the message and b the pool database it lies in, or 0 for an ordinary message. For a pool
// message the user's folder element supplies all the texts; for an ordinary one the message or its
// last follow does. Either way the element decides whether the user is told.
HObject* Writer::Message(uint32_t a, uint32_t b, int32_t time) {
    HObject* map = GetMyFolderMap();
    HObject* message = nullptr;
    HObject* element = nullptr;
    if (b != 0) {
        // Pool elements are filed under their time, so the time is part of the look-up. The
        // element not marked as sent is tried first, then the sent one.
        const HValue key = TimeValue(time);
        const int32_t dbid = static_cast<int32_t>(b);
        element = FindPoolElement(map, dbid, a, key, false);
        if (element == nullptr) element = FindPoolElement(map, dbid, a, key, true);
    } else {
        message = FindMessage(a, 1);
        if (message == nullptr) return nullptr;
        element = FindMessageElementOf(map, message, 0);
        if (element == nullptr) element = FindMessageElementOf(map, message, 1);
    }
    // A user without an element of the message, or with one that is not subscribed, gets no
    // notice.
    if (element == nullptr || !IsElementSubscribed(element->GetOID(), false)) return nullptr;

    Notice n;
    n.eventTime = ChangeTime(element);
    const HValue& contentsTime = element->GetValue("ContentsMTime");
    const HValue& changeTime = element->GetValue("MTime");
    // Equal times mean the last change was to the contents: 500 and 500 is an edit, while contents
    // of 500 under a change time of 900 means something later happened. Two empty times would also
    // be equal, hence the tests for empty.
    const bool contentsChanged =
        !contentsTime.IsEmpty() && !changeTime.IsEmpty() && contentsTime == changeTime;
    const bool readOrSent = IsElementRead(element) != 0 || IsSentMessageElement(element);
    // Only an unread, received message whose contents were not edited is reported as new (0);
    // otherwise the user knows the message already and the news is a change (1).
    n.operation = contentsChanged || readOrSent ? 1 : 0;
    HObject* source = message;
    // The last follow becomes the source of text and author, unless the user wrote it, which ends
    // the notice. The test of b also guards the dereference, since message is null for a pool
    // message.
    if (readOrSent && !contentsChanged && b == 0) {
        if (HObject* follow = message->GetObject("LastFollow")) {
            if (ID(follow, "UID") == m_user) return nullptr;
            source = follow;
        }
    }
    if (b != 0) {
        n.subject = Text(element, "Subject");
        n.data = Text(element, "AlertData");
        n.creator = Text(element, "Creator");
        n.uid = ID(element, "UID");
        // For a new message the sender is also the one who caused the notice; for a change it is
        // whoever last modified the element.
        n.modifier = n.operation == 0 ? n.creator : Text(element, "Modifier");
        n.mid = n.operation == 0 ? n.uid : ID(element, "MID");
    } else {
        n.subject = Text(message, "Subject");
        // The data comes from the follow when there is one, so its text appears under the subject
        // of the original message.
        n.data = Text(source, "Data");
        n.creator = Text(message, "Creator");
        n.uid = ID(message, "UID");
        n.modifier = contentsChanged ? Text(message, "ContentsModifier") : Text(source, "Creator");
        n.mid = contentsChanged ? ID(message, "ContentsMID") : ID(source, "UID");
    }
    const uint32_t elementID = element->GetOID();
    // The entry is kept under the element's ID, but the list's look-up key for messages uses the
    // first additional ID, so the message ID has to go into aid1.
    n.oid = elementID;
    n.cTime = TimeValue(time);
    n.aid1 = a;
    n.aid2 = b;
    HNoticeHistory* entry = Write(kMessage, n);
    // These are not history names, so they land in the entry's parameters and thereby in its
    // "URLParameter". An ordinary message sets no "mDBID".
    if (b != 0) entry->SetValue("mDBID", HValue(static_cast<int32_t>(b)));
    entry->SetValue("mDID", HValue(static_cast<int32_t>(a)));
    entry->SetValue("mEID", HValue(static_cast<int32_t>(elementID)));
    return entry;
}

// a is the folder element itself, so no message look-up is needed. Mail is reported only while
// unread and always as new; the sender is known by name alone, so both user IDs stay 0.
HObject* Writer::Mail(uint32_t a) {
    if (!IsElementSubscribed(a, false)) return nullptr;
    HTarget* element = FindMyFolderElement(a);
    // The class is checked because the ID may belong to an element of another kind, which has no
    // mail fields to read.
    if (element == nullptr || std::strcmp(element->GetClassName(), "Mail") != 0 ||
        IsElementRead(element) != 0) {
        return nullptr;
    }
    Notice n;
    n.oid = a;
    n.subject = Text(element, "Subject");
    n.data = Text(element, "Data");
    n.eventTime = Copy(element, "TimeStamp");
    n.cTime = n.eventTime;
    n.creator = Text(element, "FromName");
    n.modifier = n.creator;
    n.operation = 0;
    return Write(kMail, n);
}

// Three outcomes lead to an entry: an unread report is new (0), a read one that is notice-only is
// renewed (6), and any other read one is reported for a comment later than the mark (1).
HObject* Writer::Report(uint32_t a) {
    HObject* report = FindReport(a);
    if (report == nullptr || IsReportSubscriber(a, m_user) == 0) return nullptr;
    const HValue mark = MarkOf(GetPersonalReportRoot()->GetObject("Read"), a);
    Notice n;
    n.oid = a;
    n.subject = Text(report, "Subject");
    n.cTime = Copy(report, "CTime");
    n.uid = ID(report, "UID");
    n.creator = Text(report, "Creator");
    HObject* comment = FirstOf(report, "Comments");
    const bool renewed = !mark.IsEmpty() && IsReportNoticeOnly(a) != 0;
    if (mark.IsEmpty() || renewed) {
        n.data = Text(report, "Company");
        n.modifier = Text(report, "Creator");
        n.mid = n.uid;
        n.eventTime = n.cTime;
        n.operation = renewed ? 6 : 0;
        // A renewed report shows its first comment in place of the company and creator; without a
        // comment the values set just above remain.
        if (renewed && comment != nullptr) {
            n.data = Text(comment, "Contents");
            n.modifier = Text(comment, "User");
            n.mid = ID(comment, "UID");
            n.eventTime = Copy(comment, "TimeStamp");
        }
        return Write(kReport, n);
    }
    // From here on the report has been read, so just a comment by someone else can be news.
    if (comment == nullptr || ID(comment, "UID") == m_user) return nullptr;
    n.data = Text(comment, "Contents");
    n.modifier = Text(comment, "User");
    n.mid = ID(comment, "UID");
    n.eventTime = Copy(comment, "TimeStamp");
    // A mark of 1000 against a comment of 900 ends here, as the user has seen the report since
    // that comment.
    if (ReadSince(mark, n.eventTime)) return nullptr;
    n.operation = 1;
    return Write(kReport, n);
}

// a is the message; b and c take part in the subscription check and are stored as additional IDs.
// The read mark is tested against the latest change before the kind of news is chosen.
HObject* Writer::Forum(uint32_t a, uint32_t b, uint32_t c) {
    HObject* message = FindMessage(a, 0);
    if (message == nullptr || !IsForumMessageSubscribed(a, b, c, m_user)) return nullptr;
    Notice n;
    n.eventTime = ChangeTime(message);
    const HValue mark = MarkOf(GetForumReadMarks(), a);
    if (ReadSince(mark, n.eventTime)) return nullptr;
    HObject* source = message;
    // A message by someone else that was never opened is new. The user's own message can lack a
    // mark too, so it goes on to the cases for changes.
    if (mark.IsEmpty() && ID(message, "UID") != m_user) {
        n.operation = 0;
    } else if (n.eventTime == message->GetValue("ContentsMTime")) {
        n.operation = 4;
    } else {
        // What remains is reported as a follow: the last one supplies text and author, and one
        // written by the user ends the notice.
        if (HObject* follow = message->GetObject("LastFollow")) {
            if (ID(follow, "UID") == m_user) return nullptr;
            source = follow;
        }
        n.operation = 1;
    }
    n.subject = Text(message, "Subject");
    n.data = Text(source, "Data");
    n.cTime = Copy(message, "CTime");
    n.creator = Text(message, "Creator");
    n.uid = ID(message, "UID");
    const bool contents = n.operation == 1 && source == message;
    n.modifier = contents ? Text(message, "ContentsModifier") : Text(source, "Creator");
    n.mid = contents ? ID(message, "ContentsMID") : ID(source, "UID");
    n.oid = a;
    n.aid1 = b;
    n.aid2 = c;
    return Write(kForum, n);
}

// a is the cabinet file; b and c are just stored with the entry. The data stays empty, as the
// subject is all the text a file notice carries.
HObject* Writer::File(uint32_t a, uint32_t b, uint32_t c) {
    HObject* file = MemberOf(GetCabinetFiles(), a);
    if (file == nullptr || !IsCabinetFileSubscribed(a, m_user)) return nullptr;
    Notice n;
    n.eventTime = ChangeTime(file);
    n.creator = Text(file, "Creator");
    n.uid = ID(file, "UID");
    // A set "MTime" means the file was changed after it was filed. It is the same test ChangeTime
    // makes, so the event time and the operation agree.
    if (!file->GetValue("MTime").IsEmpty()) {
        n.operation = 1;
        n.modifier = Text(file, "Modifier");
        n.mid = ID(file, "MID");
        if (n.mid == m_user) return nullptr;
    } else {
        n.operation = 0;
        n.modifier = n.creator;
        n.mid = 0;
    }
    const HValue mark = MarkOf(GetPersonalFileData()->GetObject("Read"), a);
    if (ReadSince(mark, n.eventTime)) return nullptr;
    n.subject = Text(file, "Subject");
    // A file without a subject is listed under its file name.
    if (n.subject.GetLength() == 0) n.subject = Text(file, "FileName");
    n.cTime = Copy(file, "CTime");
    n.oid = a;
    n.aid1 = b;
    n.aid2 = c;
    return Write(kFile, n);
}

// The position in the table is the stored code, so the order must not change: "Delete" gives 2, in
// any letter case. An unknown type counts as an entry (0).
int32_t CalendarOperation(const HString& type) {
    const char* names[] = {"Entry", "Modify", "Delete", "Fix"};
    for (int32_t i = 0; i < 4; ++i) {
        if (type.CompareNoCase(names[i], -1) == 0) return i;
    }
    return 0;
}

// Uses the same codes 0 to 3 as CalendarOperation, but an unknown type gives 4, which
// CalendarFollow relies on to tell a follow from a change to the event.
int32_t FollowOperation(const HString& type) {
    const char* names[] = {"event_entry", "event_modify", "event_delete", "event_fix"};
    for (int32_t i = 0; i < 4; ++i) {
        if (type.CompareNoCase(names[i], -1) == 0) return i;
    }
    return 4;
}

// a is the event, b an additional ID, and c the entry in the user's "NotifyEvents" that describes
// the change. The read mark is kept under c, so each change is marked read on its own.
HObject* Writer::Calendar(uint32_t a, uint32_t b, uint32_t c) {
    HTarget* userCalendar = AsTarget(GetUserCalendar(m_user));
    HObject* entry =
        MemberOf(userCalendar == nullptr ? nullptr : userCalendar->GetRelation("NotifyEvents"), c);
    if (entry == nullptr) return nullptr;
    Notice n;
    n.eventTime = Copy(entry, "TimeStamp");
    const HValue mark = MarkOf(GetPersonalCalendar()->GetObject("Read"), c);
    if (ReadSince(mark, n.eventTime)) return nullptr;
    // The event may be wrapped; the object under "Inner" then holds the creation fields and is
    // preferred to the wrapper.
    HObject* wrapper = FindCalendarEvent(GetSharedCalendarMap(), entry->GetValue("Date"), a);
    HObject* inner = wrapper == nullptr ? nullptr : wrapper->GetObject("Inner");
    HObject* event = inner != nullptr ? inner : wrapper;
    // An event that is not found still gives a notice, since title, date and type come from the
    // notify entry; only the creation time, creator and creator's ID stay empty.
    if (event != nullptr) {
        n.cTime = Copy(event, "CTime");
        n.creator = Text(event, "Creator");
        n.uid = ID(event, "UID");
    }
    n.subject = DayPrefix(entry->GetValue("Date"), entry->GetValue("SetTime"));
    n.subject += Text(entry, "Title").GetText();
    // A regular event is marked by a trailing star, for example "9:05 Meeting*".
    if (entry->GetValue("Regular").GetInt() != 0) n.subject += "*";
    n.operation = CalendarOperation(Text(entry, "Type"));
    n.oid = a;
    n.modifier = Text(entry, "User");
    n.mid = ID(entry, "MID");
    n.aid1 = b;
    return Write(kCalendar, n);
}

// Works like Calendar but reads the personal "FollowNotifyEvents", checks no read mark and never
// loads the event. It writes under the same type, so both kinds share one look-up.
HObject* Writer::CalendarFollow(uint32_t a, uint32_t b, uint32_t c) {
    HObject* personal = GetGeneralSystem()->GetObject("Personal");
    HTarget* calendar = AsTarget(personal == nullptr ? nullptr : personal->GetObject("Calendar"));
    HObject* entry =
        MemberOf(calendar == nullptr ? nullptr : calendar->GetRelation("FollowNotifyEvents"), c);
    if (entry == nullptr) return nullptr;
    Notice n;
    n.subject = DayPrefix(entry->GetValue("Date"), entry->GetValue("SetTime"));
    n.subject += Text(entry, "Title").GetText();
    n.data = Text(entry, "Data");
    n.eventTime = Copy(entry, "TimeStamp");
    n.cTime = n.eventTime;
    n.creator = Text(entry, "User");
    n.modifier = n.creator;
    n.operation = FollowOperation(Text(entry, "Type"));
    n.oid = a;
    n.aid1 = b;
    HNoticeHistory* notice = Write(kCalendar, n);
    // For an entry, change, deletion or fix the event's details go along as parameters; a follow
    // (4) carries just its text.
    if (n.operation != 4) {
        for (const char* name : {"EndTime", "Regular", "Banner", "Temporary", "Type"}) {
            notice->SetValue(name, entry->GetValue(name));
        }
    }
    return notice;
}

// a is the project, b the item in it, and c its kind: 0 a document, 1 a task, anything higher is
// refused. Without a read mark the item is new; with one, the change has to be by someone else and
// later than the mark.
HObject* Writer::Project(uint32_t a, uint32_t b, uint32_t c) {
    if (c > 1) return nullptr;
    const bool document = c == 0;
    const bool told = document ? IsDocNotified(a, b, m_user) : IsTaskNotified(a, b, m_user);
    if (!told) return nullptr;
    const HValue mark = MarkOf(GetPersonalProjectEntry(a)->GetObject("Read"), b);
    HObject* project = GetProject(a, false);
    HObject* item = MemberOf(project->GetObject(document ? "DocSet" : "TaskSet"), b);
    if (item == nullptr) return nullptr;
    Notice n;
    n.subject = Text(project, "Name");
    n.data = Text(item, "Name");
    n.cTime = Copy(item, "CTime");
    n.creator = Text(item, "Creator");
    n.uid = ID(item, "UID");
    bool modified = false;
    if (mark.IsEmpty()) {
        n.modifier = n.creator;
        n.mid = n.uid;
        n.eventTime = n.cTime;
        n.operation = 0;
    } else {
        // A document has two sources of news: its contents, credited to the modifier, or otherwise
        // its first comment, credited to the comment's author.
        if (document && IsDocContentsNotify(a, b)) {
            if (ID(item, "MID") == m_user) return nullptr;
            n.eventTime = Copy(item, "MTime");
            n.modifier = Text(item, "Modifier");
            n.mid = ID(item, "MID");
            modified = true;
        } else if (document) {
            HObject* comment = FirstOf(item, "Comments");
            if (comment == nullptr || ID(comment, "UID") == m_user) return nullptr;
            n.eventTime = Copy(comment, "TimeStamp");
            n.modifier = Text(comment, "User");
            n.mid = ID(comment, "UID");
        } else {
            n.mid = ID(item, "MID");
            if (n.mid == m_user) return nullptr;
            n.eventTime = Copy(item, "MTime");
            n.modifier = Text(item, "Modifier");
        }
        // One test serves all three branches, so each of them must have set the event time before
        // this point.
        if (ReadSince(mark, n.eventTime)) return nullptr;
        n.operation = 1;
    }
    n.oid = a;
    n.aid1 = b;
    HNoticeHistory* notice = Write(kProject, n);
    if (document) {
        // Both values are written even when empty: the entry may be an existing one, and an older
        // value would otherwise stay in it.
        notice->SetValue("Read", mark.IsEmpty() ? HValue() : HValue(1));
        notice->SetValue("IsModify", modified ? HValue(1) : HValue());
    } else {
        notice->SetValue("Start", item->GetValue("Start"));
        notice->SetValue("Finish", item->GetValue("Finish"));
    }
    return notice;
}

// a is the ID of the external notification. Its "Name" serves as both creator and modifier, there
// are no user IDs, and no read mark is checked.
HObject* Writer::Notify(uint32_t a) {
    HObject* notify = FindExternalNotify(a);
    if (notify == nullptr) return nullptr;
    Notice n;
    n.oid = a;
    n.subject = Text(notify, "Subject");
    n.data = Text(notify, "Data");
    n.eventTime = Copy(notify, "MTime");
    n.cTime = Copy(notify, "CTime");
    n.creator = Text(notify, "Name");
    n.modifier = n.creator;
    n.operation = 5;
    HNoticeHistory* notice = Write(kNotify, n);
    // The parameter "UniqueID" carries the sender's ID of the item, which
    // the notification holds as "AppUniqueID" (it has no "UniqueID"). It
    // holds no "Type" either: that parameter stays empty.
    notice->SetValue("AppName", notify->GetValue("AppName"));
    notice->SetValue("UniqueID", notify->GetValue("AppUniqueID"));
    notice->SetValue("Key", notify->GetValue("Key"));
    notice->SetValue("NID", HValue(static_cast<int32_t>(a)));
    for (const char* name : {"URL", "IconURL", "Type"}) {
        notice->SetValue(name, notify->GetValue(name));
    }
    return notice;
}

// The codes are written out because 3 is not used here and positions would not match. An unknown
// type counts as "add" (0).
int32_t LibraryOperation(const HString& type) {
    const struct {
        const char* name;
        int32_t code;
    } codes[] = {{"add", 0}, {"modify", 1}, {"delete", 2}, {"follow", 4}, {"external", 5}};
    for (const auto& code : codes) {
        if (type.CompareNoCase(code.name, -1) == 0) return code.code;
    }
    return 0;
}

// a is the database and b the record number. The stored record notice supplies the text, people
// and times, while the title is built from the database and the record.
HObject* Writer::Library(uint32_t a, uint32_t b) {
    HObject* notice = FindRecordNotice(a, b);
    if (notice == nullptr) return nullptr;
    HDBDatabase* database = HDBApplication::GetDatabaseOrThrow(a);
    HObject* inner = HDBDatabase::GetInner(a, 0);
    HObject* record = inner == nullptr ? nullptr : FindDBRecord(inner, static_cast<int32_t>(b));
    HString title;
    HTarget* taskRoot = AsTarget(inner == nullptr ? nullptr : inner->GetObject("TaskRoot"));
    HObject* field = taskRoot == nullptr ? nullptr : taskRoot->GetRelation("SubjectField");
    HRecord* values = AsRecord(record);
    // The title is the record's subject field only when the database is a task one and both record
    // and field are found. Otherwise it is the unit and number: unit "No." and record 12 of
    // "Parts" give "No. 12 - Parts".
    if (database->GetValue("Task").GetInt() != 0 && values != nullptr && field != nullptr) {
        title = values->GetItem(field->GetOID()).GetText();
    } else {
        HString unit(database->GetValue("UnitNumber").GetText());
        title.Format("%s %d", unit.GetText(), static_cast<int32_t>(b));
    }
    HString name(database->GetValue("Name").GetText());
    Notice n;
    n.subject.Format("%s - %s", title.GetText(), name.GetText());
    n.data = Text(notice, "Data");
    // Record notices are stored with "UID" and "Creater"; "CID" and
    // "Creator" are read first.
    n.uid = notice->GetValue("CID").IsEmpty() ? ID(notice, "UID") : ID(notice, "CID");
    n.creator = notice->GetValue("Creator").IsEmpty() ? Text(notice, "Creater")
                                                      : Text(notice, "Creator");
    n.cTime = Copy(notice, "CTime");
    n.mid = ID(notice, "MID");
    n.modifier = Text(notice, "Modifier");
    n.eventTime = Copy(notice, "MTime");
    n.operation = LibraryOperation(Text(notice, "Type"));
    n.oid = b;
    n.aid1 = a;
    const HValue condType = Copy(notice, "CondType");
    HNoticeHistory* entry = Write(kLibrary, n);
    if (n.operation == 1) entry->SetValue("HistoryCondType", condType);
    // Has to stay last, after everything needed has been read from the notice.
    RemoveRecordNotice(a, b);
    return entry;
}

// A new empty entry at the tail, for the caller to fill.
HObject* NewEmptyEntry(HNoticeHistoryList* list) {
    // The entry joins the list without WriteNotice, so it has no type, item or time stamp yet.
    // Null when the list has no database, or when creating or adding the entry fails.
    HDatabase* database = list->GetDatabase();
    HPersist* created = database == nullptr ? nullptr : database->CreateObject("NoticeHistory");
    if (created == nullptr || !list->AddTail(created)) return nullptr;
    return created;
}

// The numbers of one notice, named by the module that sent it.
struct NoticeKeys {
    // What the numbers stand for is up to the writer: for Project they are project, item and kind,
    // for Library database and record. Only WorkFlow and Message use the time.
    uint32_t a;
    uint32_t b;
    uint32_t c;
    int32_t time;
};

// A module's writer; a module not named here gets an empty entry.
struct ModuleWriter {
    const char* name;
    HObject* (*write)(Writer& writer, const NoticeKeys& k);
};

// Each row passes on just the numbers its writer takes. "Agent" has a notice type but no row, so
// it gets the empty entry.
constexpr ModuleWriter kModuleWriters[] = {
    {"CalendarMemo", [](Writer& w, const NoticeKeys& k) { return w.PhoneMemo(k.a); }},
    {"WorkFlow", [](Writer& w, const NoticeKeys& k) { return w.WorkFlow(k.a, k.time); }},
    {"Message", [](Writer& w, const NoticeKeys& k) { return w.Message(k.a, k.b, k.time); }},
    {"Mail", [](Writer& w, const NoticeKeys& k) { return w.Mail(k.a); }},
    {"Report", [](Writer& w, const NoticeKeys& k) { return w.Report(k.a); }},
    {"Forum", [](Writer& w, const NoticeKeys& k) { return w.Forum(k.a, k.b, k.c); }},
    {"File", [](Writer& w, const NoticeKeys& k) { return w.File(k.a, k.b, k.c); }},
    {"Calendar", [](Writer& w, const NoticeKeys& k) { return w.Calendar(k.a, k.b, k.c); }},
    {"CalendarFollow",
     [](Writer& w, const NoticeKeys& k) { return w.CalendarFollow(k.a, k.b, k.c); }},
    {"Project", [](Writer& w, const NoticeKeys& k) { return w.Project(k.a, k.b, k.c); }},
    {"Notify", [](Writer& w, const NoticeKeys& k) { return w.Notify(k.a); }},
    {"Library", [](Writer& w, const NoticeKeys& k) { return w.Library(k.a, k.b); }},
};

}  // namespace

// Returns the written entry, or null when the writer found nothing to tell or the list is not a
// notice history. The two nulls look the same to the caller.
HObject* AddNoticeHistory(const char* moduleName, uint32_t a, uint32_t b, uint32_t c,
                          int32_t time) {
    HObject* object = GetHistoryList("Notice");
    auto* list = dynamic_cast<HNoticeHistoryList*>(
        static_cast<HPersist*>(object->QueryType(HTYPE_PERSIST)));
    // The class name must match exactly as well, so a derived list that reports another name is
    // turned away.
    if (list == nullptr || std::strcmp(list->GetClassName(), "NoticeHistoryList") != 0) {
        return nullptr;
    }
    const char* name = moduleName == nullptr ? "" : moduleName;
    Writer writer(list);
    // Built on the first call and shared by later ones; the rows hold no state, as the Writer is
    // passed in each time.
    static const HNameTable<ModuleWriter> table(kModuleWriters);
    const ModuleWriter* module = table.Find(name);
    if (module != nullptr) return module->write(writer, {a, b, c, time});
    return NewEmptyEntry(list);
}
