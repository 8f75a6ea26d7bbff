/*
 * Records when the login user looked at notices and events, and answers those times again. A
 * notice is first found in a "NotifyEvents" relation by its event ID; the object ID of the item
 * found, not the event ID, is then the key in "Read". Event times skip that step and are keyed by
 * event ID in "EventReadTimes", where the candidates of one temporary event are marked and cleared
 * together. Marking creates the record it needs, while clearing and reading times take a missing
 * record as nothing read.
 */
#include "QorinObject/Schedule/HNotifyReadMarks.h"

#include <vector>

#include "QorinObject/Schedule/HScheduleData.h"
#include "QorinObject/Schedule/HTemporaryEvents.h"
#include "QorinObject/Schedule/internal/HScheduleSteps.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

namespace {

// Creating and looking up in NotifyEventsOf must pass the same kind, or the two would not address
// the same relation.
constexpr int32_t kRelationList = 2;

HValue Stamp(int32_t seconds) {
    HValue value;
    value.SetTimeStamp(seconds);
    return value;
}

HRecord* ReadRecord() {
    return AsRecord(GetOrCreateChild(GetPersonalCalendar(), "Read", HTYPE_RECORD, "Record"));
}

// Without create the record is only looked up, so ClearEventRead does not leave an empty one
// behind.
HRecord* ReadTimesRecord(bool create) {
    HObject* calendar = GetPersonalCalendar();
    HObject* record = create ? GetOrCreateChild(calendar, "EventReadTimes", HTYPE_RECORD,
                                                "LargeRecord")
                             : calendar->GetObject("EventReadTimes");
    return AsRecord(record);
}

HObject* NotifyEventsOf(HObject* entry, bool create) {
    if (create) return GetOrCreateRelation(entry, "NotifyEvents", kRelationList, "Profile",
                                           "CalendarNotifyList");
    HTarget* target = AsTarget(entry);
    return target == nullptr ? nullptr : target->GetRelationOfKind("NotifyEvents", kRelationList);
}

// 0 stands for no login user; MarkEventRead stops on it before it touches any record.
uint32_t LoginUserID() {
    HTarget* user = GetGeneralSystem()->GetLoginUser();
    return user == nullptr ? 0 : user->GetOID();
}

// The IDs of the other candidates of the temporary event whose occurrence
// is at the date (none when the occurrence is not found).
std::vector<uint32_t> OtherCandidates(const HValue& date, uint32_t eventID) {
    std::vector<uint32_t> ids;
    HMap* map = AsMap(GetSharedCalendarMap());
    // The shared map is searched by date and event ID together; what it yields is a wrapper, and
    // the event itself is its "Inner" object.
    HObject* wrapper = map == nullptr ? nullptr : map->LookupItem(date, eventID);
    HObject* event = wrapper == nullptr ? nullptr : wrapper->GetObject("Inner");
    if (event == nullptr) return ids;
    std::vector<HObject*> candidates;
    CollectTemporaryEvents(event, candidates, false);
    // The event's own ID is left out because callers handle it themselves: candidates 12, 15 and
    // 18 with event 15 give 12 and 18.
    for (HObject* candidate : candidates) {
        if (candidate != nullptr && candidate->GetOID() != eventID) ids.push_back(candidate->GetOID());
    }
    return ids;
}

}  // namespace

int32_t GetScheduleRequestTime() {
    const int32_t now = GetGeneralSystem()->GetRequestTime();
    return now > 0 ? now : HGetCurrentTime();
}

void MarkNotifyRead(uint32_t itemID) {
    if (HRecord* read = ReadRecord()) read->SetItem(itemID, Stamp(GetScheduleRequestTime()));
}

// Scans from the start, so with several notices of one event the first wins. A relation that is
// null or no collection gives null.
HObject* FindNotifyItem(HObject* relation, uint32_t eventID) {
    HCollection* members = AsCollection(relation);
    HIterator* it = members == nullptr ? nullptr : members->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* item = it->GetNext();
        if (item != nullptr && item->GetValue("EID").GetDWord() == eventID) return item;
    }
    return nullptr;
}

void MarkNotifyEventRead(HObject* userEntry, uint32_t eventID) {
    if (HObject* item = FindNotifyItem(NotifyEventsOf(userEntry, true), eventID)) {
        MarkNotifyRead(item->GetOID());
    }
}

HObject* GetLoginUserNotifyEvents() {
    return NotifyEventsOf(GetUserCalendar(LoginUserID()), true);
}

HObject* MarkLoginUserNotifyRead(uint32_t eventID) {
    // Tested before the list is fetched, since fetching would create a missing relation.
    if (eventID == 0) return nullptr;
    HObject* item = FindNotifyItem(GetLoginUserNotifyEvents(), eventID);
    if (item != nullptr) MarkNotifyRead(item->GetOID());
    return item;
}

uint32_t FindNotifyItemID(const HDate& date, uint32_t eventID) {
    if (date.IsValid() == 0 || eventID == 0) return 0;
    HCollection* members = AsCollection(NotifyEventsOf(GetUserCalendar(LoginUserID()), false));
    if (members == nullptr || members->GetCount() == 0) return 0;
    HIterator* it = members->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* item = it->GetNext();
        if (item == nullptr) continue;
        // Event ID and date must both match, as a notice of the same event for another date is a
        // different item. The type is tested before GetDate reads the value.
        const HValue& itemDate = item->GetValue("Date");
        if (item->GetValue("EID").GetDWord() == eventID &&
            itemDate.GetType() == HValue::TYPE_DATE && itemDate.GetDate() == date) {
            return item->GetOID();
        }
    }
    return 0;
}

// Works from the head and relies on the oldest notices standing first: an old one behind a newer
// one stays. If today is the 10th, items of the 8th are moved and those of the 9th remain.
void PurgeOldNotifyItems(HObject* relation, HObject* recycles) {
    HCollection* members = AsCollection(relation);
    HCollection* recycled = AsCollection(recycles);
    // Both ends are checked before anything is removed, so no notice leaves its list without a
    // place to go.
    if (members == nullptr || recycled == nullptr) return;
    HDate yesterday;
    yesterday.SetToday();
    yesterday.PrevDay();
    while (HObject* head = members->GetHead()) {
        const HValue& date = head->GetValue("Date");
        if (date.GetType() != HValue::TYPE_DATE || !(date.GetDate() < yesterday)) break;
        const uint32_t oid = head->GetOID();
        // The loop takes the head anew each time; going on after a refused removal would meet the
        // same member forever.
        if (members->RemoveByOID(oid) == 0) break;
        recycled->Add(head);
    }
}

void MarkEventRead(const HValue& date, uint32_t eventID) {
    if (LoginUserID() == 0) return;
    const std::vector<uint32_t> others = OtherCandidates(date, eventID);
    HRecord* times = ReadTimesRecord(true);
    if (times == nullptr) return;
    // One stamp is used for the event and its other candidates, so their read times are equal.
    const HValue now = Stamp(GetScheduleRequestTime());
    times->SetItem(eventID, now);
    for (uint32_t id : others) times->SetItem(id, now);
}

// The answer tells whether a record was there, not whether the event had a time in it.
int32_t ClearEventRead(const HValue& date, uint32_t eventID) {
    HRecord* times = ReadTimesRecord(false);
    if (times == nullptr) return 0;
    times->RemoveItem(eventID);
    for (uint32_t id : OtherCandidates(date, eventID)) times->RemoveItem(id);
    return 1;
}

// Steps down with plain lookups so that asking for a time creates nothing on the way.
HObject* GetEventReadTimes() {
    HObject* personal = GetGeneralSystem()->GetObject("Personal");
    if (personal == nullptr) throw HServerException(501);
    HObject* calendar = personal->GetObject("Calendar");
    HObject* times = calendar == nullptr ? nullptr : calendar->GetObject("EventReadTimes");
    return AsRecord(times) == nullptr ? nullptr : times;
}

HValue GetEventReadTime(uint32_t eventID) { return GetReadTimeItem(GetEventReadTimes(), eventID); }

// Takes the record as an argument, so a caller with many events can fetch it once with
// GetEventReadTimes. A null record and an event without an entry both give the empty value.
HValue GetReadTimeItem(HObject* readTimes, uint32_t eventID) {
    HRecord* record = AsRecord(readTimes);
    if (record == nullptr || record->HasItem(eventID) == 0) return HValue();
    return record->GetItem(eventID);
}
