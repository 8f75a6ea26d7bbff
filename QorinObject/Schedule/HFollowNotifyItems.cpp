/*
 * Records notices about changes to shared calendar events as objects in the personal calendar.
 * "FollowNotifyItems" takes in each newly made object, "FollowNotifyEvents" lists the live notices
 * and "FollowNotifyRecycles" the objects free for reuse. The five recording functions share one
 * path: drop past or outdated notices, recycle old items, take the event's live item or a free
 * one, write its values and put it among the live ones. Ending a follow uses the same first steps
 * but only marks an existing item. Marked items carry "SkipNotify", which is removed when a new
 * notice is written.
 */
#include "QorinObject/Schedule/HFollowNotifyItems.h"

#include <vector>

#include "QorinObject/Schedule/HNotifyReadMarks.h"
#include "QorinObject/Schedule/HScheduleAlerts.h"
#include "QorinObject/Schedule/HScheduleData.h"
#include "QorinObject/Schedule/internal/HScheduleSteps.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"
#include "server/HObjectPath.h"

namespace {

using schedule_steps::DateValue;

// Passed both when the relations are looked up and when they are created, so the two must stay the
// same.
constexpr int32_t kRelationList = 2;

enum class FollowOp { kEntry, kModify, kDelete, kFix, kComment };

// A value that is not a time stamp counts as 0 and so compares as older than any real stamp.
int32_t Seconds(const HValue& value) {
    return value.GetType() == HValue::TYPE_TIMESTAMP ? value.GetInt() : 0;
}

HValue Stamp(int32_t seconds) {
    HValue value;
    value.SetTimeStamp(seconds);
    return value;
}

HValue Text(const HString& text) {
    HValue value;
    value.SetChars(text.GetText(), text.GetLength());
    return value;
}

// Today is not past: notices for events of the current day are still recorded.
bool IsPast(const HDate& date) {
    HDate today;
    today.SetToday();
    return today.Compare(date) > 0;
}

// The event's occurrence at the date or one of the 61 following days: the
// calendar's wrapper, and the date it was found on; null when none.
HObject* FindEventFrom(uint32_t eventID, const HDate& from, HDate& found) {
    HMap* map = AsMap(GetSharedCalendarMap());
    if (map == nullptr) return nullptr;
    HDate day = from;
    // The start date counts as step 0, so the last day tried lies kFollowSearchDays after it. The
    // date in found is set only on success.
    for (int32_t step = 0; step <= kFollowSearchDays; ++step) {
        if (HObject* wrapper = map->LookupItem(DateValue(day), eventID)) {
            found = day;
            return wrapper;
        }
        if (day.NextDay() == 0) break;
    }
    return nullptr;
}

// Membership is tested by object ID, so the answer reflects the list as it is now, including items
// that were recycled a moment ago.
bool IsLive(HObject* item) {
    HCollection* events = AsCollection(GetFollowNotifyEvents());
    return item != nullptr && events != nullptr && events->ContainsOID(item->GetOID()) != 0;
}

// The change time is a separate argument because its source differs: deleting and fixing use the
// notice's stamp, entering and modifying the event's own value. "TimeStamp" is what BeginNotice
// later compares to recognise an outdated notice.
void WriteEntryValues(HObject* item, const FollowNotice& n, const HDate& date,
                      const HValue& mtime) {
    item->SetValue("EID", HValue(static_cast<int32_t>(n.eventID)));
    item->SetValue("Date", DateValue(date));
    item->SetValue("SetTime", n.start);
    item->SetValue("EndTime", n.end);
    item->SetValue("Title", Text(n.title));
    item->SetValue("Regular", HValue(n.regular));
    item->SetValue("Banner", HValue(n.banner));
    item->SetValue("Temporary", HValue(n.temporary));
    item->SetValue("Type", Text(n.action));
    item->SetValue("User", Text(n.user));
    item->SetValue("TimeStamp", Stamp(n.stamp));
    item->SetValue("MTime", mtime);
}

// The event's own change value: "MTime", or "CTime" when that is empty.
HValue EventChangeValue(HObject* wrapper) {
    const HValue mtime = wrapper->GetValue("MTime");
    return mtime.IsEmpty() ? HValue(wrapper->GetValue("CTime")) : mtime;
}

// Whether a follow older than what the user has seen only marks the item
// (true: marked, stop).
bool FollowAlreadySeen(HObject* existing, const FollowNotice& n, const HValue& followTime) {
    // Applies only to an item that is itself a follow notice. Take a follow time of 200: with an
    // item "MTime" of 150 it is newer and gets recorded. With an "MTime" of 250 the read time
    // decides: read at 220, the item is only marked; read at 180, the follow is still recorded. A
    // follow time that is not a time stamp counts as 0 and always ends in marking.
    if (existing == nullptr || followTime.IsEmpty()) return false;
    if (HStrCmpNoCase(existing->GetValue("Type").GetText(), "event_follow") != 0) return false;
    const int32_t f = Seconds(followTime);
    const int32_t m = Seconds(existing->GetValue("MTime"));
    if (f != 0 && m <= f) return false;
    const HValue read = GetEventReadTime(n.eventID);
    if (f == 0 || (!read.IsEmpty() && f <= Seconds(read))) {
        SetSkipNotify(existing);
        return true;
    }
    return false;
}

// Steps 1-4 of every notice; the live item of the event after recycling
// (null when none), or false to stop.
bool BeginNotice(uint32_t eventID, const HDate& date, int32_t stamp, bool testStamp,
                 bool refresh, HObject*& existing) {
    if (IsPast(date)) return false;
    // Any date of the event will do, so a repeating event keeps one notice instead of one for each
    // occurrence.
    existing = FindFollowItem(eventID, date, false);
    // A notice older than the one already stored must not overwrite it. Equal stamps go on.
    if (existing != nullptr && testStamp && Seconds(existing->GetValue("TimeStamp")) > stamp) {
        return false;
    }
    if (refresh) RefreshNotifyEvents(eventID);
    // Runs after the look-up, which is why the item found has to be checked again below.
    RecycleOldFollowItems(GetFollowNotifyEvents(), GetFollowNotifyRecycles());
    // An item recycled just now is free for others: it no longer counts as
    // this event's item, or two events would end up sharing one object.
    if (!IsLive(existing)) existing = nullptr;
    return true;
}

void Finish(HObject* item, bool existed) {
    // A rewritten item has something new to tell, so an earlier skip mark must go. Only an item
    // that was not live is added, or it would be added to the list a second time.
    item->RemoveValue("SkipNotify");
    if (!existed) {
        if (HCollection* events = AsCollection(GetFollowNotifyEvents())) events->Add(item);
    }
}

// The shared path of all recording functions. Entering is the one operation that does not refresh
// the notify events first, and followTime and followText matter only for comments.
void RecordFollow(FollowOp op, const FollowNotice& n, const HValue& followTime,
                  const char* followText) {
    HObject* existing = nullptr;
    if (!BeginNotice(n.eventID, n.date, n.stamp, true, op != FollowOp::kEntry, existing)) return;
    if (op == FollowOp::kComment && FollowAlreadySeen(existing, n, followTime)) return;
    HObject* item =
        existing != nullptr ? existing
                            : TakeFreeFollowItem(GetFollowNotifyItems(), GetFollowNotifyRecycles());

    // Handled before the event is looked up, because a deleted event may no longer be found.
    // Everything comes from the notice, including the date, and the event's read mark is cleared
    // afterwards.
    if (op == FollowOp::kDelete) {
        WriteEntryValues(item, n, n.date, Stamp(n.stamp));
        Finish(item, existing != nullptr);
        ClearEventRead(DateValue(n.date), n.eventID);
        return;
    }
    // The remaining operations store the date on which the event was found. If the notice names
    // the 3rd and the next occurrence is on the 10th, the item gets the 10th.
    HDate found;
    HObject* wrapper = FindEventFrom(n.eventID, n.date, found);
    if (wrapper == nullptr) return;
    switch (op) {
        case FollowOp::kEntry:
            WriteEntryValues(item, n, found, EventChangeValue(wrapper));
            break;
        case FollowOp::kModify: {
            const HValue changed = EventChangeValue(wrapper);
            const HValue read = GetEventReadTime(n.eventID);
            if (!read.IsEmpty() && Seconds(read) >= n.stamp) {
                // The user had the event open at or after the change.
                SetSkipNotify(item);
                return;
            }
            WriteEntryValues(item, n, found, changed);
            break;
        }
        case FollowOp::kFix:
            WriteEntryValues(item, n, found, Stamp(n.stamp));
            break;
        case FollowOp::kComment: {
            // Title and start come from the event, not from the notice. The end time and the
            // regular, banner and temporary flags are not written, so a live item keeps the ones
            // it had.
            const HValue title = wrapper->GetValue("Title");
            const HValue start = wrapper->GetValue("SetTime");
            item->SetValue("EID", HValue(static_cast<int32_t>(n.eventID)));
            item->SetValue("Date", DateValue(found));
            item->SetValue("TimeStamp", Stamp(n.stamp));
            // This is the value FollowAlreadySeen compares with the time of the next follow.
            item->SetValue("MTime", followTime);
            item->SetValue("User", Text(n.user));
            item->SetValue("Title", title);
            item->SetValue("SetTime", start);
            item->SetValue("Data", HValue(followText == nullptr ? "" : followText));
            item->SetValue("Type", Text(n.action));
            break;
        }
        case FollowOp::kDelete:
            break;
    }
    Finish(item, existing != nullptr);
}

// Without create this is a plain look-up that answers null when the relation is missing, so a mere
// query does not add anything to the personal calendar.
HObject* PersonalCalendarChild(const char* name, bool create) {
    HObject* calendar = GetPersonalCalendar();
    if (!create) {
        HTarget* target = AsTarget(calendar);
        return target == nullptr ? nullptr : target->GetRelationOfKind(name, kRelationList);
    }
    return GetOrCreateRelation(calendar, name, kRelationList, "Personal", "Relation");
}

}  // namespace

HObject* GetFollowNotifyItems() {
    return GetOrCreateChild(GetPersonalCalendar(), "FollowNotifyItems", HTYPE_COLLECTION, "List");
}

HObject* GetFollowNotifyEvents() { return PersonalCalendarChild("FollowNotifyEvents", true); }

HObject* GetFollowNotifyRecycles() { return PersonalCalendarChild("FollowNotifyRecycles", true); }

void RecordFollowEntry(const FollowNotice& notice) {
    RecordFollow(FollowOp::kEntry, notice, HValue(), nullptr);
}

void RecordFollowModify(const FollowNotice& notice) {
    RecordFollow(FollowOp::kModify, notice, HValue(), nullptr);
}

void RecordFollowDelete(const FollowNotice& notice) {
    RecordFollow(FollowOp::kDelete, notice, HValue(), nullptr);
}

void RecordFollowFix(const FollowNotice& notice) {
    RecordFollow(FollowOp::kFix, notice, HValue(), nullptr);
}

void RecordFollowComment(const FollowNotice& notice, const HValue& followTime,
                         const char* followText) {
    RecordFollow(FollowOp::kComment, notice, followTime, followText);
}

// Writes no new values: the event's live item, if there is one, is only marked and stays in its
// list. With hasStamp false, the stored item's stamp is not compared, so even a newer notice is
// marked.
void RecordFollowTerminate(uint32_t eventID, const HDate& date, int32_t stamp, bool hasStamp) {
    HObject* existing = nullptr;
    if (!BeginNotice(eventID, date, stamp, hasStamp, true, existing)) return;
    if (existing != nullptr) SetSkipNotify(existing);
}

HObject* FindFollowItem(uint32_t eventID, const HDate& date, bool exactDate) {
    // The results are not used; the calls are made because they create the two lists when they do
    // not exist yet.
    GetFollowNotifyItems();
    GetFollowNotifyRecycles();
    HCollection* events = AsCollection(GetFollowNotifyEvents());
    HIterator* it = events == nullptr ? nullptr : events->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* item = it->GetNext();
        if (item == nullptr || item->GetValue("EID").GetDWord() != eventID) continue;
        // Without exactDate the first item of the event is returned, whatever its date.
        if (exactDate) {
            const HValue& d = item->GetValue("Date");
            if (d.GetType() != HValue::TYPE_DATE || d.GetDate() != date) continue;
        }
        return item;
    }
    return nullptr;
}

uint32_t FindFollowItemID(const HDate& date, uint32_t eventID) {
    if (date.IsValid() == 0 || eventID == 0) return 0;
    // Unlike FindFollowItem, this look-up creates no lists. A missing list, an invalid date and an
    // event ID of 0 all give 0.
    HCollection* events = AsCollection(PersonalCalendarChild("FollowNotifyEvents", false));
    if (events == nullptr || events->GetCount() == 0) return 0;
    HIterator* it = events->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* item = it->GetNext();
        if (item == nullptr) continue;
        const HValue& d = item->GetValue("Date");
        if (item->GetValue("EID").GetDWord() == eventID && d.GetType() == HValue::TYPE_DATE &&
            d.GetDate() == date) {
            return item->GetOID();
        }
    }
    return 0;
}

// Prefers a recycled object and makes a new one only when none can be taken. A recycled object is
// returned only after its removal from the free list has succeeded, so two notices cannot receive
// the same one.
HObject* TakeFreeFollowItem(HObject* items, HObject* recycles) {
    HCollection* free = AsCollection(recycles);
    if (free != nullptr && free->GetCount() > 0) {
        HObject* item = free->GetHead();
        if (item != nullptr && free->RemoveByOID(item->GetOID()) != 0) {
            item->RemoveValue("SkipNotify");
            return item;
        }
    }
    HCollection* list = AsCollection(items);
    HObject* item = NewObjectOfClass("Object", items);
    // A new object that cannot be made or added to the item list ends the operation with 502.
    if (list == nullptr || item == nullptr || list->Add(item) == 0) throw HServerException(502);
    return item;
}

void SetSkipNotify(HObject* item) {
    if (item != nullptr) item->SetValue("SkipNotify", HValue(1));
}

void RecycleOldFollowItems(HObject* events, HObject* recycles) {
    HCollection* live = AsCollection(events);
    HCollection* free = AsCollection(recycles);
    if (live == nullptr || free == nullptr) return;
    HDate yesterday;
    yesterday.SetToday();
    // The day before today is the oldest date that stays. If today is the 10th, items of the 9th
    // remain and those of the 8th are recycled; items without a date are never moved.
    yesterday.PrevDay();
    std::vector<HObject*> old;
    HIterator* it = live->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* item = it->GetNext();
        if (item == nullptr) continue;
        const HValue& d = item->GetValue("Date");
        if (d.GetType() == HValue::TYPE_DATE && d.GetDate() < yesterday) old.push_back(item);
    }
    // Moved after the walk: each move changes the relation being walked.
    for (HObject* item : old) {
        // Emptied before it is freed, so the next notice to use the object does not inherit values
        // it does not write itself.
        item->RemoveAllValues();
        if (HTarget* target = AsTarget(item)) target->SetModified();
        live->RemoveByOID(item->GetOID());
        free->Add(item);
    }
}
