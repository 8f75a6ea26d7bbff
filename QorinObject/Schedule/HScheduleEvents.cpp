/*
 * Adds, changes, splits and joins the events of the shared calendar map. The add and modify
 * functions turn their arguments into a key list, two values for a dated event and six for a
 * repeating one, and hand it to AddCalendarEvent or ModifyCalendarEvent, which check the members,
 * fill the event and file or move it in the calendar. Changing part of a series excepts one day or
 * ends the series early, adds a new event for the rest and joins the two with LinkSplitEvent.
 * Notices go out through shared callbacks once the calendar has been written.
 */
#include "QorinObject/Schedule/HScheduleEvents.h"

#include <cstring>
#include <string>
#include <vector>

#include "QorinObject/Schedule/CalendarLogicAccess.h"
#include "QorinObject/Schedule/HCalendarWrapper.h"
#include "QorinObject/Schedule/HEventEntry.h"
#include "QorinObject/Schedule/HScheduleAccess.h"
#include "QorinObject/Schedule/HScheduleData.h"
#include "QorinObject/Schedule/internal/HScheduleSteps.h"
#include "VESKTools/HException.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HVector.h"
#include "odb/HBTreeMap.h"
#include "odb/HCollection.h"
#include "odb/HDatabase.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HPersist.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "system/HArgs.h"
#include "system/HQorinException.h"
#include "system/HRecordStamps.h"

namespace {

using schedule_steps::DateValue;
using schedule_steps::IsScheduleEvent;

HPersist* StoredOf(HObject* object) {
    return object == nullptr ? nullptr : static_cast<HPersist*>(object->QueryType(HTYPE_PERSIST));
}
HCalendar* CalendarOf(HObject* object) {
    return object == nullptr ? nullptr : static_cast<HCalendar*>(object->QueryType(HTYPE_CALENDAR));
}

bool SystemHolds(const char* name, uint32_t id) {
    HCollection* collection = RequireCollection(GetGeneralSystem()->GetObject(name));
    // Zero stands for no object and is ruled out before the collection is asked.
    return id != 0 && collection->ContainsOID(id) != 0;
}

bool IsUserOrGroup(uint32_t id) { return SystemHolds("Users", id) || SystemHolds("Groups", id); }

// The known IDs of a list, in order.
std::vector<uint32_t> Known(const uint32_t* ids, int32_t count, bool facilities) {
    std::vector<uint32_t> out;
    // A null ids gives an empty list whatever the count. Unknown IDs are dropped without an error
    // and duplicates stay: with 5 and 9 known, {5, 7, 9, 5} becomes {5, 9, 5}.
    for (int32_t i = 0; ids != nullptr && i < count; ++i) {
        if (facilities ? SystemHolds("Facilities", ids[i]) : IsUserOrGroup(ids[i])) {
            out.push_back(ids[i]);
        }
    }
    return out;
}

// The named value list of event, made when missing and emptied.
HVector* FreshList(HObject* event, const char* name) {
    // A list that already exists stays the same object and only loses its contents. A caller that
    // still needs the old IDs must copy them first, as ModifyCalendarEvent does with oldUsers.
    HObject* list = GetOrCreateChild(event, name, schedule_data::kValueList, "Items");
    HVector* vector = AsVector(list);
    if (vector == nullptr) HTHROW(HServerException, 501);
    vector->RemoveAll();
    return vector;
}

// Reads without creating: a null event, a missing list or a child that is no list gives an empty
// result. The IDs were stored as signed values and come back unsigned through GetDWord.
std::vector<uint32_t> IDsOf(HObject* event, const char* name) {
    std::vector<uint32_t> out;
    HVector* list = event == nullptr ? nullptr : AsVector(event->GetObject(name));
    for (int32_t i = 0; list != nullptr && i < list->GetCount(); ++i) {
        out.push_back(list->GetAt(i).GetDWord());
    }
    return out;
}

int32_t Count(const std::vector<uint32_t>& ids) { return static_cast<int32_t>(ids.size()); }

HValue DateTimeValue(const HDateTime& t) {
    HValue v;
    v.SetDateTime(t);
    return v;
}
HValue TimeValue(const HTime& t) {
    HValue v;
    v.SetTime(t);
    return v;
}

// Events are changed and joined by a logged-in user only.
void RequireLogin() {
    // A login ID of 0 means that nobody is logged in.
    if (schedule_access::LoginUserID() == 0) HTHROW(HServerException, 10102);
}

void StampChange(HObject* event) {
    SetModifier(event, nullptr);
    // The version is MTime as it stands after SetModifier, so the two calls keep this order. A new
    // event takes its first version from CTime instead, in AddCalendarEvent.
    event->SetValue("Version", event->GetValue("MTime"));
}

// The occurrence's wrapper and its event (101 without one).
HObject* InnerEvent(HObject* wrapper) {
    // A lookup that found nothing may be passed straight in: a null wrapper ends in the same 101
    // as a wrapper without an event.
    HObject* inner = wrapper == nullptr ? nullptr : wrapper->GetObject("Inner");
    if (inner == nullptr) HTHROW(HServerException, 101);
    return inner;
}

// The reverse of SetEventPartners: the entries "Sales" and "Audit" become "Sales\nAudit\n", which
// that function splits into the same two entries again. An event without partners gives an empty
// text.
HString PartnersText(HObject* event) {
    std::string text;
    HVector* list = AsVector(event->GetObject("Partners"));
    for (int32_t i = 0; list != nullptr && i < list->GetCount(); ++i) {
        const char* line = list->GetAt(i).GetText();
        text += line == nullptr ? "" : line;
        text += "\n";
    }
    return HString(text.c_str());
}

// Adds to the parent's exceptions, ends it the day before date with its
// exceptions from date on copied into a new list; answers that list (or
// null when none was copied).
HObject* EndParentBefore(HObject* map, uint32_t eventID, const HDate& date, HObject* event) {
    HCalendar* calendar = CalendarOf(map);
    HObject* facilities = event->GetObject("Facilities");
    // The map is given the event's facilities before the calendar is changed, in the same way as
    // PutKnownList does it for a new or modified event.
    if (facilities != nullptr) map->SetObject("Facilities", facilities);
    HObject* copied = NewObjectOfClass("Items", map);
    HObject* exceptions = nullptr;
    // The copy has to come first, because the series is shortened and its exceptions are pruned
    // further down. The list goes to the new series, so that days already taken out of the old one
    // stay out.
    if (calendar->CopyExceptions(DateValue(date), eventID, date, HDate(), AsVector(copied)) == 1) {
        exceptions = copied;
    }
    // The last day of the old series. For a split at 10 May this is 9 May, and since the callers
    // start the new series on 10 May itself, no day belongs to both.
    HDate before = date;
    before.PrevDay();
    calendar->EndRepeat(date, eventID, before);
    // The shortened series is found under any date: the day before need
    // not be one of its occurrences.
    calendar->PruneExceptions(DateValue(HDate()), eventID);
    return exceptions;
}

}  // namespace

ScheduleEventNotices& GetScheduleEventNotices() {
    // One instance for the whole program, made on the first call. A callback may be unset, so the
    // code below tests each one before calling it.
    static ScheduleEventNotices notices;
    return notices;
}

// --- Adding -------------------------------------------------------------------

namespace {

// Replaces the event's list name with known IDs; a non-empty list goes to
// the map as its filter of that name when toMap. Answers the count.
int32_t PutKnownList(HObject* map, HObject* event, const char* name,
                     const std::vector<uint32_t>& known, bool toMap) {
    // An empty known still clears the event's list, but the map then keeps the filter it had,
    // since SetObject is skipped.
    HVector* list = FreshList(event, name);
    for (uint32_t id : known) list->Add(HValue(static_cast<int32_t>(id)));
    if (!known.empty() && toMap && map != nullptr) map->SetObject(name, event->GetObject(name));
    return Count(known);
}

}  // namespace

int32_t SetEventUsers(HObject* map, HObject* event, bool banner, const uint32_t* ids,
                      int32_t count) {
    // Users reach the map only for a banner, whereas facilities are passed on for any kind of
    // event. The answer counts the known IDs, not those handed in.
    return PutKnownList(map, event, "Users", Known(ids, count, false), banner);
}

int32_t SetEventFacilities(HObject* map, HObject* event, const uint32_t* ids, int32_t count) {
    return PutKnownList(map, event, "Facilities", Known(ids, count, true), true);
}

void SetEventPartners(HObject* event, const char* text) {
    // Removed before the null test, so that null leaves no list at all. An empty text leaves an
    // empty list instead: FreshList makes it and the loop below does not run.
    event->RemoveObject("Partners");
    if (text == nullptr) return;
    HVector* list = FreshList(event, "Partners");
    const char* p = text;
    while (*p != '\0') {
        const char* lf = std::strchr(p, '\n');
        // Takes one line without its line end, whether that is LF or CR LF, and skips empty ones.
        // In "A\r\n\r\nB" the first piece has length 2 and shrinks to "A", the second shrinks from
        // 1 to 0 and is dropped, and "B" has no line feed and ends the loop.
        size_t n = lf == nullptr ? std::strlen(p) : static_cast<size_t>(lf - p);
        if (n > 0 && p[n - 1] == '\r') --n;
        if (n > 0) list->Add(HValue(std::string(p, n).c_str()));
        if (lf == nullptr) break;
        p = lf + 1;
    }
}

// The common end of the adds and splits here: it checks, makes and attaches the event, fills it,
// files it under keys and then sends the notices. The answer is the object ID of the stored event.
// The caller's exceptions list, if any, becomes the new event's own "Exception". The change flag
// only travels on to the eventEntry callback; ModifyRegularEvent and JoinRegularEvent set it for
// the part they split off.
uint32_t AddCalendarEvent(bool banner, HVector* keys, const char* word, const char* detail,
                          const char* memo, bool isPrivate, const uint32_t* users,
                          int32_t userCount, const uint32_t* facilities, int32_t facilityCount,
                          const char* partners, bool change, bool notify, int32_t companyID,
                          bool mail, bool read, HObject* exceptions) {
    if (isPrivate) CheckPrivateAllowed();
    // Checked before the event exists, so that a refusal leaves nothing.
    const std::vector<uint32_t> knownUsers = Known(users, userCount, false);
    const std::vector<uint32_t> knownFacilities = Known(facilities, facilityCount, true);
    // At least one known member is required. IDs that are all unknown count as none, so a list of
    // one deleted user with no facility is refused as well.
    if (knownUsers.empty() && knownFacilities.empty()) HTHROW(HQorinException, 14309);
    HObject* map = GetSharedCalendarMap();
    HCalendar* calendar = CalendarOf(map);
    if (calendar == nullptr) HTHROW(HServerException, 501);
    HObject* event = NewObjectOfClass("CalendarEvent", map);
    HPersist* stored = StoredOf(event);
    try {
        // Attached first, so that its lists are stored with it and go with
        // it when a later step refuses.
        stored->Attach();
        SetEventTexts(event, word, detail, memo, isPrivate);
        if (exceptions != nullptr) event->SetObject("Exception", exceptions);
        if (banner) event->SetValue("Banner", HValue(1));
        PutKnownList(map, event, "Users", knownUsers, banner);
        PutKnownList(map, event, "Facilities", knownFacilities, true);
        if (partners != nullptr) SetEventPartners(event, partners);
        SetCreator(event, nullptr);
        event->SetValue("Version", event->GetValue("CTime"));
        // Attached above: the calendar files it as a stored event.
        if (calendar->LinkEvent(keys, event) == 0) HTHROW(HServerException, 502);
        // Only dated events that are no banner enter "EventList". Two keys mark a dated event; a
        // series has six and stays out. A relation that is no collection skips the step without
        // refusing the event.
        if (!banner && keys != nullptr && keys->GetCount() == 2) {
            HObject* list =
                GetOrCreateRelation(GetCalendarRoot(), "EventList", 2, "Calendar", "RelationSet");
            auto* set = static_cast<HCollection*>(list->QueryType(HTYPE_COLLECTION));
            if (set != nullptr) set->Add(event);
        }
        if (companyID > 0) event->SetValue("CompanyID", HValue(companyID));
    } catch (...) {
        // An ID of 0 means that the event was never stored, so there is nothing to take back.
        // Otherwise the half-filled event is removed and the first error goes on to the caller
        // unchanged.
        if (stored->GetOID() != 0) stored->Remove();
        throw;
    }
    const uint32_t oid = stored->GetOID();
    ScheduleEventNotices& notices = GetScheduleEventNotices();
    // The notices run outside the try block: an exception from a callback reaches the caller, but
    // the event is not removed for it.
    if (notify && notices.eventEntry) notices.eventEntry(map, oid, keys, change, mail);
    if (read && notices.readMark) notices.readMark(event, oid);
    return oid;
}

uint32_t AddBannerEvent(const HDate& start, const HDate& end, const char* word, const char* detail,
                        const char* memo, const uint32_t* users, int32_t userCount,
                        const uint32_t* facilities, int32_t facilityCount, const char* partners,
                        int32_t companyID) {
    CalendarLogicAccess::CheckNewEventMembers(users, userCount, facilities, facilityCount);
    HArgs keys;
    // A banner covers whole days, so both keys are built with a default HTime. They are still
    // date-times, and there are two of them, which puts the banner among the dated events and not
    // the series.
    keys.Add(DateTimeValue(HDateTime(start, HTime())));
    keys.Add(DateTimeValue(HDateTime(end, HTime())));
    return AddCalendarEvent(true, &keys, word, detail, memo, false, users, userCount, facilities,
                            facilityCount, partners, false, true, companyID, true, true, nullptr);
}

uint32_t AddSpotEvent(const HDateTime& start, const HDateTime& end, const char* word,
                      const char* detail, const char* memo, bool isPrivate, const uint32_t* users,
                      int32_t userCount, const uint32_t* facilities, int32_t facilityCount,
                      const char* partners, int32_t companyID) {
    // How far ahead one may book matters only when facilities are asked for, and it is measured at
    // the last day of the event.
    if (facilityCount > 0 && facilities != nullptr && end.date.IsValid()) {
        CheckAdvanceLimit(end.date);
    }
    CalendarLogicAccess::CheckNewEventMembers(users, userCount, facilities, facilityCount);
    // An event that runs over several days and has a start time needs an end time too: 3 May 10:00
    // to 4 May without a time is refused. Within one day the end may stay open, and so may both
    // times of a longer event.
    if (start.date.Compare(end.date) != 0 && start.time.IsValid() && !end.time.IsValid()) {
        HTHROW(HServerException, 10406);
    }
    // Reached only when the checks above have passed; AddCalendarEvent can still refuse the new
    // event afterwards.
    PurgeExpiredEvents();
    HArgs keys;
    keys.Add(DateTimeValue(start));
    keys.Add(DateTimeValue(end));
    return AddCalendarEvent(false, &keys, word, detail, memo, isPrivate, users, userCount,
                            facilities, facilityCount, partners, false, true, companyID, true, true,
                            nullptr);
}

uint32_t AddRegularEvent(const HDate& start, const HDate& limit, const char* kind, int32_t day,
                         const HTime& startTime, const HTime& endTime, const char* word,
                         const char* detail, const char* memo, bool isPrivate,
                         const uint32_t* users, int32_t userCount, const uint32_t* facilities,
                         int32_t facilityCount, const char* partners, int32_t companyID) {
    if (facilityCount > 0 && facilities != nullptr) {
        // Facilities can be booked by a series only while the root's "Regular" is not zero. Unlike
        // the end date in AddSpotEvent, the limit is handed to CheckAdvanceLimit even when it is
        // not valid, so that a series without an end is judged there too.
        if (GetCalendarRoot()->GetValue("Regular").GetInt() == 0) HTHROW(HQorinException, 14325);
        CheckAdvanceLimit(limit);
    }
    CalendarLogicAccess::CheckNewEventMembers(users, userCount, facilities, facilityCount);
    HArgs keys;
    // The order is fixed: start, limit, start time, end time, kind, day. A series without a limit
    // keeps an empty value in the second place, so that the later keys do not shift and the count
    // stays six.
    keys.Add(DateValue(start));
    keys.Add(limit.IsValid() ? DateValue(limit) : HValue());
    keys.Add(TimeValue(startTime));
    keys.Add(TimeValue(endTime));
    keys.Add(HValue(kind == nullptr ? "" : kind));
    keys.Add(HValue(day));
    return AddCalendarEvent(false, &keys, word, detail, memo, isPrivate, users, userCount,
                            facilities, facilityCount, partners, false, true, companyID, true, true,
                            nullptr);
}

// Picks the day on which to show an event: today when it lies within the event's span, otherwise
// its start, and for a series the nearest following days after that. The day found is written both
// to date and to the request's "FirstDate" argument. When a series has no occurrence in reach the
// answer is null; "FirstDate" then holds the start, while date may already be today. Without a
// calendar or keys, date and repeating are left untouched.
HObject* FindFirstOccurrence(HObject* map, uint32_t eventID, HVector* keys, HDate& date,
                             int32_t& repeating) {
    HCalendar* calendar = CalendarOf(map);
    HCGIArgs& args = GetCGIArgs();
    HProperty* first = args.Find("FirstDate", nullptr);
    if (first == nullptr) first = args.Add("FirstDate");
    auto note = [&](const HDate& d) {
        if (first != nullptr) first->value.SetDate(d);
    };
    HDate today;
    today.SetToday();
    // Dated events carry date-times and series carry plain dates, so both types are read. A value
    // of another type, such as the empty limit, gives a date that is not valid.
    auto dateOf = [](const HValue& v) {
        if (v.GetType() == HValue::TYPE_DATETIME) return v.GetDateTime().date;
        if (v.GetType() == HValue::TYPE_DATE) return v.GetDate();
        return HDate();
    };
    if (calendar == nullptr || keys == nullptr) return nullptr;
    auto itemAt = [&](const HDate& d) { return calendar->LookupItem(DateValue(d), eventID); };
    if (keys->GetCount() == 2) {
        repeating = 0;
        date = dateOf(keys->GetAt(0));
        const HDate end = dateOf(keys->GetAt(1));
        // For an event from 3 to 7 May, 5 May gives today, while 9 May or 1 May gives the start, 3
        // May. Without a valid end the start is used.
        if (end.IsValid() && today.Compare(date) > 0 && today.Compare(end) <= 0) date = today;
        note(date);
        return itemAt(date);
    }
    repeating = 1;
    const HDate start = dateOf(keys->GetAt(0));
    date = start;
    note(start);
    const HValue& limitValue = keys->GetAt(1);
    const HDate limit = limitValue.GetType() == HValue::TYPE_DATE ? limitValue.GetDate() : HDate();
    bool moved = false;
    // With a limit, today is taken only between start and limit: for 1 to 31 May, 20 May starts
    // the search at today, but 4 June starts it at 1 May again. Without a limit, today is taken as
    // soon as the start has passed. Only the limited case sets moved, which opens the search from
    // the start further down.
    if (limit.IsValid()) {
        if (today.Compare(start) > 0 && today.Compare(limit) <= 0) {
            date = today;
            moved = true;
        }
    } else if (start.Compare(today) < 0) {
        date = today;
    }
    if (HObject* item = itemAt(date)) {
        note(date);
        return item;
    }
    HDate day = date;
    // Tries up to 61 days after date, which was itself tried just before. The limit may end this
    // sooner: from 20 May with a limit of 31 May, only 21 to 31 May are looked up. An occurrence
    // further away is not found here.
    for (int32_t i = 0; i < 61; ++i) {
        if (!day.NextDay()) break;
        if (limit.IsValid() && day.Compare(limit) > 0) break;
        if (HObject* item = itemAt(day)) {
            date = day;
            note(day);
            return item;
        }
    }
    // Today was within the limits but nothing follows, so the days skipped between start and today
    // are searched from the front. This gives the earliest occurrence, not the one closest to
    // today. The loop needs a valid start, and date keeps its value as the upper bound until
    // something is found.
    if (moved) {
        if (!start.IsValid()) HTHROW(HServerException, 10404);
        for (HDate d = start; d.Compare(date) < 0; d.NextDay()) {
            if (HObject* item = itemAt(d)) {
                date = d;
                note(d);
                return item;
            }
        }
    }
    return nullptr;
}

// --- Changing -------------------------------------------------------------------

int32_t ParseSplitMode(const char* text) {
    // 0 is the whole series, 1 the single occurrence ("this"), 2 the occurrence and all later ones
    // ("after"). Case does not matter, and null or any other text means the whole series.
    if (text == nullptr) return 0;
    if (HStrCmpNoCase(text, "this") == 0) return 1;
    if (HStrCmpNoCase(text, "after") == 0) return 2;
    return 0;
}

// Changes an event in place, so its ID stays. The pair date and eventID names an occurrence as it
// is filed now, while keys describes where the event is to be afterwards.
void ModifyCalendarEvent(const HDate& date, uint32_t eventID, bool banner, HVector* keys,
                         const char* word, const char* detail, const char* memo, bool isPrivate,
                         const uint32_t* users, int32_t userCount, const uint32_t* facilities,
                         int32_t facilityCount, const char* partners, bool notify,
                         int32_t companyID) {
    RequireLogin();
    HObject* map = GetSharedCalendarMap();
    HObject* event = InnerEvent(LookupCalendarEvent(map, DateValue(date), eventID));
    if (event->GetValue("Temporary").GetInt() != 0) HTHROW(HQorinException, 14315);
    CalendarLogicAccess::CheckEventMemberChange(event, users, userCount, facilities, facilityCount);
    if (isPrivate) CheckPrivateAllowed();
    // Every refusal comes before the first write.
    const std::vector<uint32_t> knownUsers = Known(users, userCount, false);
    const std::vector<uint32_t> knownFacilities = Known(facilities, facilityCount, true);
    if (knownUsers.empty() && knownFacilities.empty()) HTHROW(HQorinException, 14309);
    SetEventTexts(event, word, detail, memo, isPrivate);
    // Copied before PutKnownList empties the list, because the change notice needs the users from
    // before the change.
    const std::vector<uint32_t> oldUsers = IDsOf(event, "Users");
    PutKnownList(map, event, "Users", knownUsers, banner);
    PutKnownList(map, event, "Facilities", knownFacilities, true);
    if (partners != nullptr) SetEventPartners(event, partners);
    StampChange(event);
    if (companyID > 0) {
        // A company of zero or less removes the stored value, so a modified event can lose the
        // company it had. AddCalendarEvent simply leaves the value out in that case.
        event->SetValue("CompanyID", HValue(companyID));
    } else {
        event->RemoveValue("CompanyID");
    }
    // The old date is still needed here, as the event stays filed under it until this call. The
    // move comes after the fill, when the event has its new contents and the map has received its
    // filters.
    CalendarOf(map)->MoveEvent(date, eventID, keys);
    ScheduleEventNotices& notices = GetScheduleEventNotices();
    if (notify && notices.eventChange) {
        notices.eventChange(map, eventID, keys, oldUsers.data(), Count(oldUsers), true);
    }
}

int32_t ModifyBannerEvent(const HDate& date, uint32_t eventID, const HDate& start, const HDate& end,
                          const char* word, const char* detail, const char* memo,
                          const uint32_t* users, int32_t userCount, const uint32_t* facilities,
                          int32_t facilityCount, const char* partners, int32_t companyID) {
    HArgs keys;
    keys.Add(DateTimeValue(HDateTime(start, HTime())));
    keys.Add(DateTimeValue(HDateTime(end, HTime())));
    ModifyCalendarEvent(date, eventID, true, &keys, word, detail, memo, false, users, userCount,
                        facilities, facilityCount, partners, true, companyID);
    // Refusals leave as exceptions, so 1 is the only answer.
    return 1;
}

int32_t ModifySpotEvent(const HDate& date, uint32_t eventID, const HDateTime& start,
                        const HDateTime& end, const char* word, const char* detail,
                        const char* memo, bool isPrivate, const uint32_t* users, int32_t userCount,
                        const uint32_t* facilities, int32_t facilityCount, const char* partners,
                        int32_t companyID) {
    // The same limits as for a new dated event. The member check is left to ModifyCalendarEvent,
    // which can pass the stored event along with the new members.
    if (facilityCount > 0 && facilities != nullptr && end.date.IsValid()) {
        CheckAdvanceLimit(end.date);
    }
    if (start.date.Compare(end.date) != 0 && start.time.IsValid() && !end.time.IsValid()) {
        HTHROW(HServerException, 10406);
    }
    HArgs keys;
    keys.Add(DateTimeValue(start));
    keys.Add(DateTimeValue(end));
    ModifyCalendarEvent(date, eventID, false, &keys, word, detail, memo, isPrivate, users,
                        userCount, facilities, facilityCount, partners, true, companyID);
    return 1;
}

// Without a split mode the series is changed in place and keeps its ID. With "this" or "after" the
// old series keeps its texts and members, the new values go into a new event, and the ID of that
// event is answered. A caller must therefore go on with the returned ID. The start argument counts
// only for the whole series, and newDate only for "this".
uint32_t ModifyRegularEvent(const HDate& date, uint32_t eventID, const char* modeText,
                            const HDate& newDate, const HDate& start, const HDate& limit,
                            const char* kind, int32_t day, const HTime& startTime,
                            const HTime& endTime, const char* word, const char* detail,
                            const char* memo, bool isPrivate, const uint32_t* users,
                            int32_t userCount, const uint32_t* facilities, int32_t facilityCount,
                            const char* partners, int32_t companyID) {
    const int32_t mode = ParseSplitMode(modeText);
    if (facilityCount > 0 && facilities != nullptr) {
        if (GetCalendarRoot()->GetValue("Regular").GetInt() == 0) HTHROW(HQorinException, 14325);
        // With "this" a single day is booked, so the day it moves to is measured and not the end
        // of the series.
        CheckAdvanceLimit(mode == 1 ? newDate : limit);
    }
    HArgs keys;
    if (mode == 0) {
        keys.Add(DateValue(start));
        keys.Add(limit.IsValid() ? DateValue(limit) : HValue());
        keys.Add(TimeValue(startTime));
        keys.Add(TimeValue(endTime));
        keys.Add(HValue(kind == nullptr ? "" : kind));
        keys.Add(HValue(day));
        ModifyCalendarEvent(date, eventID, false, &keys, word, detail, memo, isPrivate, users,
                            userCount, facilities, facilityCount, partners, true, companyID);
        return eventID;
    }
    RequireLogin();
    HObject* map = GetSharedCalendarMap();
    HObject* event = InnerEvent(LookupCalendarEvent(map, DateValue(date), eventID));
    CalendarLogicAccess::CheckEventMemberChange(event, users, userCount, facilities, facilityCount);
    if (isPrivate) CheckPrivateAllowed();
    StampChange(event);
    HObject* exceptions = nullptr;
    if (mode == 1) {
        // The day taken out of the series is the old one, and the new event lies on newDate.
        // Moving the occurrence of 5 May to 7 May excepts 5 May and adds a dated event on 7 May.
        CalendarOf(map)->AddException(date, eventID, date);
        keys.Add(DateTimeValue(HDateTime(newDate, startTime)));
        keys.Add(DateTimeValue(HDateTime(newDate, endTime)));
    } else {
        // The new series begins at date, directly after the old one's last day, and takes over the
        // exceptions from there on.
        exceptions = EndParentBefore(map, eventID, date, event);
        keys.Add(DateValue(date));
        keys.Add(limit.IsValid() ? DateValue(limit) : HValue());
        keys.Add(TimeValue(startTime));
        keys.Add(TimeValue(endTime));
        keys.Add(HValue(kind == nullptr ? "" : kind));
        keys.Add(HValue(day));
    }
    const uint32_t added =
        AddCalendarEvent(false, &keys, word, detail, memo, isPrivate, users, userCount, facilities,
                         facilityCount, partners, true, true, companyID, true, true, exceptions);
    // The link only records where the new event came from. Its answer is not used, so a link that
    // cannot be made does not undo the split.
    LinkSplitEvent(eventID, added);
    return added;
}

// Turns one occurrence of a series into a dated event with the same contents, day and times, and
// answers its ID. An occurrence that is not found, or one that belongs to no series, gives 0 and
// changes nothing. No eventEntry notice is sent, since nothing has changed for the members.
uint32_t SplitOccurrence(const HDate& date, uint32_t eventID) {
    HObject* map = GetSharedCalendarMap();
    HObject* wrapper = FindCalendarEvent(map, DateValue(date), eventID);
    if (wrapper == nullptr || wrapper->GetValue("IsRegular").GetInt() == 0) return 0;
    HObject* event = InnerEvent(wrapper);
    // All contents are read before the series is stamped and excepted below, and they are held in
    // local copies for AddCalendarEvent.
    const HString word(event->GetValue("Event").GetText());
    const HString detail(event->GetValue("Detail").GetText());
    const HString memo(event->GetValue("Memo").GetText());
    const std::vector<uint32_t> users = IDsOf(event, "Users");
    const std::vector<uint32_t> facilities = IDsOf(event, "Facilities");
    const HString partners = PartnersText(event);
    // The times come from the wrapper, which stands for this occurrence, whereas texts and members
    // come from the event inside it.
    const HTime startTime = wrapper->GetValue("SetTime").GetTime();
    const HTime endTime = wrapper->GetValue("EndTime").GetTime();
    const bool isPrivate = event->GetValue("Private").GetInt() != 0;
    const int32_t company = event->GetValue("CompanyID").GetInt();
    CalendarLogicAccess::CheckEventChange(event);
    StampChange(event);
    CalendarOf(map)->AddException(date, eventID, date);
    HArgs keys;
    keys.Add(DateTimeValue(HDateTime(date, startTime)));
    keys.Add(DateTimeValue(HDateTime(date, endTime)));
    const uint32_t added =
        AddCalendarEvent(false, &keys, word.GetText(), detail.GetText(), memo.GetText(), isPrivate,
                         users.data(), Count(users), facilities.data(), Count(facilities),
                         partners.GetText(), false, false, company, true, true, nullptr);
    FindCalendarEvent(map, DateValue(date), added);
    LinkSplitEvent(eventID, added);
    return added;
}

// Adds the login user to the event itself, for a series therefore to all of it, and answers the
// same ID. Someone who is already a user gets the ID back without a write or a notice.
uint32_t JoinEvent(const HDate& date, uint32_t eventID) {
    RequireLogin();
    HObject* map = GetSharedCalendarMap();
    HObject* wrapper = LookupCalendarEvent(map, DateValue(date), eventID);
    HObject* event = InnerEvent(wrapper);
    const uint32_t login = schedule_access::LoginUserID();
    std::vector<uint32_t> users = IDsOf(event, "Users");
    for (uint32_t id : users) {
        if (id == login) return eventID;
    }
    const std::vector<uint32_t> oldUsers = users;
    const std::vector<uint32_t> facilities = IDsOf(event, "Facilities");
    // The members are passed as they stand, so the login user is not yet among those checked.
    CalendarLogicAccess::CheckEventMemberChange(event, users.data(), Count(users),
                                                facilities.data(), Count(facilities));
    // The list is extended, not made fresh, so the present users stay. It may have to be created
    // when the event had only facilities.
    HObject* list = GetOrCreateChild(event, "Users", schedule_data::kValueList, "Items");
    AsVector(list)->Add(HValue(static_cast<int32_t>(login)));
    // These keys serve the notice alone. Joining does not move the event, so the calendar is not
    // called.
    HArgs keys;
    keys.Add(wrapper->GetValue("SetTime"));
    keys.Add(wrapper->GetValue("EndTime"));
    StampChange(event);
    ScheduleEventNotices& notices = GetScheduleEventNotices();
    if (notices.eventChange) {
        // oldUsers lacks the login user, which lets the receiver tell the list before the join
        // from the one after it.
        notices.eventChange(map, eventID, &keys, oldUsers.data(), Count(oldUsers), true);
    }
    return eventID;
}

// Joins the whole series through JoinEvent, or splits off the chosen part and joins only that. In
// a split the series keeps its users, and the new event gets them together with the login user.
uint32_t JoinRegularEvent(const HDate& date, uint32_t eventID, const char* modeText) {
    const int32_t mode = ParseSplitMode(modeText);
    if (mode == 0) return JoinEvent(date, eventID);
    RequireLogin();
    HObject* map = GetSharedCalendarMap();
    HObject* wrapper = LookupCalendarEvent(map, DateValue(date), eventID);
    HObject* event = InnerEvent(wrapper);
    const uint32_t login = schedule_access::LoginUserID();
    std::vector<uint32_t> users = IDsOf(event, "Users");
    for (uint32_t id : users) {
        if (id == login) return eventID;
    }
    const std::vector<uint32_t> facilities = IDsOf(event, "Facilities");
    CalendarLogicAccess::CheckEventMemberChange(event, users.data(), Count(users),
                                                facilities.data(), Count(facilities));
    // Read before the parent changes.
    const HString word(event->GetValue("Event").GetText());
    const HString detail(event->GetValue("Detail").GetText());
    const HString memo(event->GetValue("Memo").GetText());
    const HString partners = PartnersText(event);
    const int32_t company = event->GetValue("CompanyID").GetInt();
    const bool isPrivate = event->GetValue("Private").GetInt() != 0;
    const HTime startTime = wrapper->GetValue("SetTime").GetTime();
    const HTime endTime = wrapper->GetValue("EndTime").GetTime();
    HArgs keys;
    HObject* exceptions = nullptr;
    if (mode == 1) {
        keys.Add(DateTimeValue(HDateTime(date, startTime)));
        keys.Add(DateTimeValue(HDateTime(date, endTime)));
    } else {
        HDate limit;
        // A set "Limit" must come with a valid "LimitDate". This is tested while the keys are
        // built, before the series is stamped or shortened, so that the refusal leaves it as it
        // was. Without "Limit" the date stays invalid and its key empty, which means a series
        // without an end.
        if (wrapper->GetValue("Limit").GetInt() != 0) {
            limit = wrapper->GetValue("LimitDate").GetDate();
            if (!limit.IsValid()) HTHROW(HServerException, 10401);
        }
        keys.Add(DateValue(date));
        keys.Add(limit.IsValid() ? DateValue(limit) : HValue());
        keys.Add(TimeValue(startTime));
        keys.Add(TimeValue(endTime));
        keys.Add(HValue(HString(wrapper->GetValue("Type").GetText()).GetText()));
        keys.Add(HValue(wrapper->GetValue("Day").GetInt()));
    }
    StampChange(event);
    if (mode == 1) {
        CalendarOf(map)->AddException(date, eventID, date);
    } else {
        exceptions = EndParentBefore(map, eventID, date, event);
    }
    // Only the new event gains the user: with users 4 and 9 and login 12 it gets {4, 9, 12}, while
    // the old series keeps {4, 9}.
    users.push_back(login);
    const uint32_t added =
        AddCalendarEvent(false, &keys, word.GetText(), detail.GetText(), memo.GetText(), isPrivate,
                         users.data(), Count(users), facilities.data(), Count(facilities),
                         partners.GetText(), true, true, company, true, true, exceptions);
    LinkSplitEvent(eventID, added);
    return added;
}

// Adds the child to the parent's "SplitEvents" set; DetachSplitChildren follows the same link
// upwards through "SplitParent". Both IDs are loaded from the database that holds the calendar
// root. The answer is 0, with nothing linked, when either one is no schedule event.
int32_t LinkSplitEvent(uint32_t parentID, uint32_t childID) {
    HObject* root = GetCalendarRoot();
    HPersist* stored = StoredOf(root);
    HDatabase* database = stored == nullptr ? nullptr : stored->GetDatabase();
    if (database == nullptr) return 0;
    HPersist* parent = database->Load(parentID);
    HPersist* child = database->Load(childID);
    if (!IsScheduleEvent(parent) || !IsScheduleEvent(child)) return 0;
    HObject* set = GetOrCreateRelation(parent, "SplitEvents", 2, "SplitParent", "RelationSet");
    auto* collection = static_cast<HCollection*>(set->QueryType(HTYPE_COLLECTION));
    if (collection == nullptr) return 0;
    collection->Add(child);
    return 1;
}

// Takes an event out of the chain of splits and hangs its children on its own parent. With 10
// split into 20 and 20 into 30, detaching 20 puts 30 into the set of 10. The event must still be
// loadable, as its relations are read here. An event without children counts as done and gives 1.
int32_t DetachSplitChildren(uint32_t eventID) {
    HObject* root = GetCalendarRoot();
    HPersist* stored = StoredOf(root);
    HDatabase* database = stored == nullptr ? nullptr : stored->GetDatabase();
    HPersist* loaded = database == nullptr ? nullptr : database->Load(eventID);
    if (!IsScheduleEvent(loaded)) return 0;
    auto* event = AsTarget(loaded);
    if (event == nullptr) return 0;
    HObject* children = event->GetRelation("SplitEvents");
    auto* set = AsCollection(children);
    if (set == nullptr) return 1;
    HCollection* grandparentSet = nullptr;
    // An event that was not split off itself has no parent set, and its children then end up in
    // none.
    if (HObject* parent = event->GetRelation("SplitParent")) {
        auto* target = AsTarget(parent);
        HObject* siblings = target == nullptr ? nullptr : target->GetRelation("SplitEvents");
        grandparentSet = AsCollection(siblings);
    }
    // The event hands on its own record of earlier parents with its ID at the end. If 20 already
    // lists 5, its child 30 receives 5 and then 20, so the line of descent is kept over several
    // removals.
    std::vector<uint32_t> own = IDsOf(event, "DeletedSplitParents");
    own.push_back(eventID);
    // The children are collected first, because the loop below removes them from the very set the
    // iterator walks.
    std::vector<HObject*> members;
    HIterator* it = set->GetIterator();
    while (it != nullptr && it->HasNext()) members.push_back(it->GetNext());
    for (HObject* child : members) {
        // The list is kept when it exists, so the new IDs follow those the child has already
        // recorded.
        HObject* list =
            GetOrCreateChild(child, "DeletedSplitParents", schedule_data::kValueList, "Items");
        HVector* ids = AsVector(list);
        for (uint32_t id : own) ids->Add(HValue(static_cast<int32_t>(id)));
        // The child leaves the old set before it enters the next, so it is in one "SplitEvents"
        // set at a time.
        set->RemoveMember(child);
        if (grandparentSet != nullptr) grandparentSet->Add(child);
    }
    return 1;
}
