/*
 * Books periods picked from a free-time list and, when they are temporary, ties them together as
 * candidates for one event. Each marked candidate carries "Temporary", its own "Date" and a
 * "TempEvents" list with the IDs of the whole group, so the others can be reached from any one of
 * them through "EventList". Confirming keeps one candidate and removes the rest from the shared
 * calendar; modifying writes the same texts to all that are still found. Booking and modifying
 * also set the request argument "FirstDate", which later steps of the same request can read.
 */
#include "QorinObject/Schedule/HTemporaryEvents.h"

#include "QorinObject/PersonalTools/HPersonalTools.h"
#include "QorinObject/Schedule/CalendarLogicAccess.h"
#include "QorinObject/Schedule/HEventEntry.h"
#include "QorinObject/Schedule/HNotifyReadMarks.h"
#include "QorinObject/Schedule/HScheduleAlerts.h"
#include "QorinObject/Schedule/HScheduleData.h"
#include "QorinObject/Schedule/HScheduleEvents.h"
#include "QorinObject/Schedule/HScheduleMail.h"
#include "QorinObject/Schedule/internal/HScheduleSteps.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HTarget.h"
#include "server/HServerContext.h"
#include "system/HArgs.h"
#include "system/HQorinException.h"
#include "system/HRecordStamps.h"

using schedule_steps::DateValue;
using schedule_steps::IsFromPage;

namespace {

// "EventList" is a relation set (kind 2) that only the adding of events
// makes.
constexpr int32_t kEventListKind = 2;

// Null when the calendar root or the relation is missing, so callers test the result before
// looking up a candidate.
HCollection* EventList() {
    HTarget* root = AsTarget(GetCalendarRoot());
    return root != nullptr ? AsCollection(root->GetRelationOfKind("EventList", kEventListKind))
                           : nullptr;
}

// The IDs are copied out, so they stay usable after "TempEvents" is removed from the event, as
// ConfirmTemporaryEvent does before it sends its notice. An event without the list gives an empty
// vector.
std::vector<uint32_t> CandidateIDs(HObject* event) {
    std::vector<uint32_t> ids;
    HVector* list = AsVector(event->GetObject("TempEvents"));
    for (int32_t i = 0; list != nullptr && i < list->GetCount(); ++i) {
        ids.push_back(list->GetAt(i).GetDWord());
    }
    return ids;
}

std::vector<uint32_t> ToVector(const HDWordArray& ids) {
    return std::vector<uint32_t>(ids.GetData(), ids.GetData() + ids.GetCount());
}

// An existing argument is overwritten rather than added a second time, so repeated calls within
// one request leave the last date in force.
void SetFirstDate(const HDate& date) {
    HCGIArgs& args = GetCGIArgs();
    HProperty* first = args.Find("FirstDate", nullptr);
    if (first == nullptr) first = args.Add("FirstDate");
    if (first != nullptr) first->value.SetDate(date);
}

// The occurrence's "SetTime" and "EndTime", copied before the wrapper is
// pointed elsewhere.
void OccurrenceKeys(HObject* wrapper, HArgs& keys) {
    // Start first, then end: the same order in which BookFreeTimes builds the keys of a new event.
    keys.Add(wrapper->GetValue("SetTime"));
    keys.Add(wrapper->GetValue("EndTime"));
}

int32_t Count(const std::vector<uint32_t>& ids) { return static_cast<int32_t>(ids.size()); }

// A facility of 0 means that the entry names none. There is one date for both times, so an entry
// lies within a single day.
struct PickedEntry {
    uint32_t facility;
    HDate date;
    HTime start;
    HTime end;
};

// The entries picked from "FreeTimes". Entry numbers come from the
// request: one that is not an entry of the list refuses the whole booking
// before anything is added.
std::vector<PickedEntry> ReadPicked(const int32_t* picked, int32_t count) {
    // Refusing an empty choice guarantees at least one entry in the result; BookFreeTimes relies
    // on that when it takes the front element.
    if (picked == nullptr || count <= 0) HTHROW(HQorinException, 14314);
    HObject* calendar =
        GetOrCreateChild(GetPersonalDraft(), "Calendar", schedule_data::kObject, "Object");
    HVector* list = AsVector(calendar->GetObject("FreeTimes"));
    // The list is flat, with four values to an entry: facility, date, start, end. Ten values make
    // 10 / 4 = 2 entries, the incomplete tail being ignored, and entry 1 occupies positions 4 to
    // 7.
    const int32_t entries = list == nullptr ? 0 : list->GetCount() / 4;
    std::vector<PickedEntry> out;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t n = picked[i];
        if (n < 0 || n >= entries) HTHROW(HQorinException, 14314);
        out.push_back({list->GetAt(4 * n).GetDWord(), list->GetAt(4 * n + 1).GetDate(),
                       list->GetAt(4 * n + 2).GetTime(), list->GetAt(4 * n + 3).GetTime()});
    }
    return out;
}

// Marks the booked events as the candidates of one temporary event.
void MarkCandidates(HCollection* list, const std::vector<uint32_t>& ids,
                    const std::vector<PickedEntry>& entries, bool perFacility) {
    // ids[i] was booked from entries[i]. An event that is not found is skipped without shifting
    // this pairing.
    for (size_t i = 0; i < ids.size(); ++i) {
        HObject* event = list->Lookup(ids[i]);
        if (event == nullptr) continue;
        event->SetValue("Temporary", HValue(1));
        // ConfirmTemporaryEvent and ModifyTemporaryEvent find the event in the calendar by this
        // date, so it has to be the booked day.
        event->SetValue("Date", DateValue(entries[i].date));
        HVector* temp = RequireVector(
            GetOrCreateChild(event, "TempEvents", schedule_data::kValueList, "Items"));
        temp->RemoveAll();
        // Every candidate gets the full list, its own ID included: with 7, 9 and 12 booked, each
        // of the three holds 7, 9, 12.
        for (uint32_t id : ids) temp->Add(HValue(static_cast<int32_t>(id)));
        // ModifyTemporaryEvent reads this mark back to choose the form of its mail.
        if (perFacility) event->SetValue("SearchType", HValue("sor"));
    }
}

}  // namespace

// The output is cleared before any test, so an event that is not temporary or has no candidate
// list gives an empty result. Candidates that "EventList" no longer finds are left out.
void CollectTemporaryEvents(HObject* event, std::vector<HObject*>& out, bool descendingIDs) {
    out.clear();
    if (event == nullptr || event->GetValue("Temporary").GetInt() == 0) return;
    HVector* ids = AsVector(event->GetObject("TempEvents"));
    if (ids == nullptr) return;
    HCollection* list = EventList();
    if (list == nullptr) return;
    for (int32_t i = 0; i < ids->GetCount(); ++i) {
        const uint32_t id = ids->GetAt(i).GetDWord();
        HObject* candidate = id != 0 ? list->Lookup(id) : nullptr;
        if (candidate == nullptr) continue;
        if (!descendingIDs) {
            out.push_back(candidate);
            continue;
        }
        // Insertion keeps the highest ID first: with 12 and 7 already placed, 9 passes 12, stops
        // at 7 and gives 12, 9, 7.
        auto at = out.begin();
        while (at != out.end() && (*at)->GetOID() >= id) ++at;
        out.insert(at, candidate);
    }
}

// Reads and checks all picks and the members first, so a refusal there leaves nothing booked, then
// adds one event per pick. Temporary bookings are marked as a group afterwards, because the list
// of IDs is complete only then. Returns the ID of the first event.
uint32_t BookFreeTimes(const int32_t* picked, int32_t pickedCount, const char* word,
                       const char* detail, const char* memo, bool isPrivate, bool temporary,
                       const uint32_t* users, int32_t userCount, const uint32_t* facilities,
                       int32_t facilityCount, bool anyFacility) {
    const std::vector<PickedEntry> entries = ReadPicked(picked, pickedCount);
    CalendarLogicAccess::CheckNewEventMembers(users, userCount, facilities, facilityCount);
    std::vector<uint32_t> created;
    for (const PickedEntry& entry : entries) {
        HArgs keys;
        keys.Add(HValue(HDateTime(entry.date, entry.start)));
        keys.Add(HValue(HDateTime(entry.date, entry.end)));
        // An entry with its own facility reserves just that one; otherwise the caller's whole
        // facility list is reserved.
        const bool one = entry.facility != 0;
        // Independent events each send a notice, while a temporary group sends one: for three
        // picks only the first pass finds created empty.
        const bool notify = !temporary || created.empty();
        // The read mark of the new event looks it up under "FirstDate".
        SetFirstDate(entry.date);
        created.push_back(AddCalendarEvent(
            false, &keys, word, detail, memo, isPrivate, users, userCount,
            one ? &entry.facility : facilities, one ? 1 : facilityCount, nullptr, false, notify, 0,
            !temporary, true, nullptr));
    }
    HCollection* list = temporary ? EventList() : nullptr;
    if (temporary && list == nullptr) return created.front();
    if (temporary) {
        const bool perFacility = anyFacility && facilities != nullptr && facilityCount > 0;
        MarkCandidates(list, created, entries, perFacility);
        // One mail, built from the first candidate, stands for the whole group; if that event is
        // not found in the calendar, no mail goes out.
        HObject* first = FindCalendarEvent(GetSharedCalendarMap(), DateValue(entries.front().date),
                                           created.front());
        if (first != nullptr) {
            SendScheduleMail(users, userCount, first, kScheduleMailRegistered, true, anyFacility);
        }
    }
    // The loop left "FirstDate" at the last entry's day, so it is set back to the day of the event
    // whose ID is returned.
    SetFirstDate(entries.front().date);
    return created.front();
}

// Turns one candidate into an ordinary event: its mark goes, the other candidates are removed from
// the calendar, and then its own list is dropped. The checks all come before the first change.
void ConfirmTemporaryEvent(uint32_t keptID, bool notify) {
    HCollection* list = EventList();
    HObject* kept = list == nullptr ? nullptr : list->Lookup(keptID);
    if (kept == nullptr) HTHROW(HServerException, 501);
    if (AsVector(kept->GetObject("TempEvents")) == nullptr) HTHROW(HQorinException, 14317);
    // Confirming removes the other candidates: from a request the login
    // user must be allowed to change the event.
    if (IsFromPage()) CalendarLogicAccess::CheckEventChange(kept);
    kept->RemoveValue("Temporary");
    // Must be read before "TempEvents" is removed below; both the removal loop and the notice need
    // the IDs.
    const std::vector<uint32_t> ids = CandidateIDs(kept);
    HObject* map = GetSharedCalendarMap();
    HMap* calendar = RequireMap(map);
    for (uint32_t id : ids) {
        // The list includes the kept event itself, which must survive the loop.
        if (id == keptID) continue;
        HObject* other = list->Lookup(id);
        if (other == nullptr) continue;
        // The date is copied out first, since removing the entry can delete the event that holds
        // it.
        const HValue date = other->GetValue("Date");
        calendar->RemoveEntry(date, id);
    }
    kept->RemoveObject("TempEvents");
    const HValue keptDate = kept->GetValue("Date");
    HObject* wrapper = LookupCalendarEvent(map, keptDate, keptID);
    SetModifier(kept, nullptr);
    // Taken after SetModifier, so "Version" matches the "MTime" that call leaves behind.
    kept->SetValue("Version", kept->GetValue("MTime"));
    if (!notify) return;
    HArgs keys;
    OccurrenceKeys(wrapper, keys);
    // The list still names the removed candidates as well as the kept one.
    NotifyEventConfirmed(map, keptID, &keys, ids.data(), Count(ids));
}

// Any candidate of the group may be given; the change is applied to every one found, and the given
// ID is returned. Times, members and facilities are not changed here.
uint32_t ModifyTemporaryEvent(const HDate& date, uint32_t eventID, const char* word,
                              const char* detail, const char* memo, bool isPrivate,
                              int32_t companyID, const char* partners) {
    HObject* map = GetSharedCalendarMap();
    HObject* wrapper = LookupCalendarEvent(map, DateValue(date), eventID);
    HObject* event = wrapper->GetObject("Inner");
    if (event == nullptr) HTHROW(HServerException, 101);
    if (AsVector(event->GetObject("TempEvents")) == nullptr) HTHROW(HQorinException, 14317);
    // IDs and members are taken from the opened event once, before the loop, and the same members
    // serve for the permission check, the notice and the mail.
    const std::vector<uint32_t> ids = CandidateIDs(event);
    HDWordArray userArray, facilityArray;
    CalendarLogicAccess::GetEventUserIDs(event, userArray);
    CalendarLogicAccess::GetEventFacilityIDs(event, facilityArray);
    const std::vector<uint32_t> users = ToVector(userArray);
    const std::vector<uint32_t> facilities = ToVector(facilityArray);
    // The time is read once, so all candidates get the same "Version" stamp.
    const int32_t now = GetScheduleRequestTime();
    HDateTime nowDateTime;
    nowDateTime.SetFromTimeT(now);
    const HDate today = nowDateTime.date;
    HCollection* list = EventList();
    // A temporary event always has its "EventList"; without one no
    // candidate can be found and changed.
    if (list == nullptr) HTHROW(HServerException, 501);
    bool noticed = false;
    for (uint32_t id : ids) {
        HObject* candidate = list->Lookup(id);
        if (candidate == nullptr) continue;
        CalendarLogicAccess::CheckEventMemberChange(candidate, users.data(), Count(users),
                                                    facilities.data(), Count(facilities));
        SetEventTexts(candidate, word, detail, memo, isPrivate);
        HValue version;
        version.SetTimeStamp(now);
        candidate->SetValue("Version", version);
        // Null partners leave the stored ones as they are, whereas a company ID of 0 or less
        // removes the stored company.
        if (partners != nullptr) SetEventPartners(candidate, partners);
        if (companyID > 0) {
            candidate->SetValue("CompanyID", HValue(companyID));
        } else {
            candidate->RemoveValue("CompanyID");
        }
        SetModifier(candidate, nullptr);
        const HValue candidateDate = candidate->GetValue("Date");
        // Only the first candidate in list order dated today or later is announced. With today 10
        // May and candidates on 8, 12 and 15 May, all three are changed but only that of 12 May
        // sends a notice and mail; if all lie in the past, nothing is sent.
        if (noticed || candidateDate.GetDate().Compare(today) < 0) continue;
        noticed = true;
        HArgs keys;
        OccurrenceKeys(LookupCalendarEvent(map, candidateDate, id), keys);
        NotifyEventChange(map, id, &keys, users.data(), Count(users), false);
        const HString searchType(candidate->GetValue("SearchType").GetText());
        const bool perFacility = HStrCmpNoCase(searchType.GetText(), "sor") == 0;
        // The occurrence is looked up again instead of reusing the earlier wrapper, which may have
        // been pointed at another item in the meantime.
        SendScheduleMail(users.data(), Count(users), LookupCalendarEvent(map, candidateDate, id),
                         kScheduleMailChanged, true, perFacility);
    }
    SetFirstDate(date);
    return eventID;
}
