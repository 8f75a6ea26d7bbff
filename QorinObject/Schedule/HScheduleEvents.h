#ifndef QORINOBJECT_SCHEDULE_HSCHEDULEEVENTS_H_
#define QORINOBJECT_SCHEDULE_HSCHEDULEEVENTS_H_

// Adding, changing, splitting and joining schedule events. Every event is a
// "CalendarEvent" in the database of the shared calendar, filed there under
// a key list: two date-times for a one-off event or a banner, six values for
// a repeating one (start date, limit date or the empty value, start time,
// end time, repeat kind name, day). The login user's rights are checked
// (CalendarLogicAccess) before anything is written; a refused add leaves no
// event object behind.

#include <cstdint>
#include <functional>

#include "VESKTools/HDate.h"

class HObject;
class HVector;

// What the schedule tells users about new and changed events. Empty until
// the schedule alert code registers its writers (filled by the schedule
// alert and read-mark code).
struct ScheduleEventNotices {
    // A new (or, with change, changed-by-split) event: map, event ID, key
    // list, change flag, mail flag.
    std::function<void(HObject*, uint32_t, HVector*, bool, bool)> eventEntry;
    // A changed event: map, event ID, new key list, the old user IDs with
    // their count, mail flag.
    std::function<void(HObject*, uint32_t, HVector*, const uint32_t*, int32_t, bool)> eventChange;
    // The login user has read the event (its "Date" value and ID).
    std::function<void(const HObject*, uint32_t)> readMark;
};
ScheduleEventNotices& GetScheduleEventNotices();

// --- Adding -----------------------------------------------------------------
// The one place an event is built; answers its object ID. Refusals:
// HQorinException 14326 (private events off), 14309 (no listed ID is a
// user, group or facility), the map's own (dates, 14312 facility clash).
uint32_t AddCalendarEvent(bool banner, HVector* keys, const char* word, const char* detail,
                          const char* memo, bool isPrivate, const uint32_t* users,
                          int32_t userCount, const uint32_t* facilities, int32_t facilityCount,
                          const char* partners, bool change, bool notify, int32_t companyID,
                          bool mail, bool read, HObject* exceptions);
uint32_t AddBannerEvent(const HDate& start, const HDate& end, const char* word, const char* detail,
                        const char* memo, const uint32_t* users, int32_t userCount,
                        const uint32_t* facilities, int32_t facilityCount, const char* partners,
                        int32_t companyID);
uint32_t AddSpotEvent(const HDateTime& start, const HDateTime& end, const char* word,
                      const char* detail, const char* memo, bool isPrivate, const uint32_t* users,
                      int32_t userCount, const uint32_t* facilities, int32_t facilityCount,
                      const char* partners, int32_t companyID);
uint32_t AddRegularEvent(const HDate& start, const HDate& limit, const char* kind, int32_t day,
                         const HTime& startTime, const HTime& endTime, const char* word,
                         const char* detail, const char* memo, bool isPrivate,
                         const uint32_t* users, int32_t userCount, const uint32_t* facilities,
                         int32_t facilityCount, const char* partners, int32_t companyID);
// Replace the event's "Users" (users and groups) / "Facilities" lists with
// the known IDs; answer how many were kept. A banner gives a non-empty user
// list to the map as its "Users" filter; any event its facilities as the
// "Facilities" filter.
int32_t SetEventUsers(HObject* map, HObject* event, bool banner, const uint32_t* ids,
                      int32_t count);
int32_t SetEventFacilities(HObject* map, HObject* event, const uint32_t* ids, int32_t count);
// "Partners": one string per non-empty line (a CR before the LF dropped);
// removed for a null text.
void SetEventPartners(HObject* event, const char* text);
// The occurrence of a new or changed event that is announced: the map's
// item wrapper at date (set here) or null; repeating is set to 1 for a
// repeating key list. The request argument "FirstDate" gets the date.
HObject* FindFirstOccurrence(HObject* map, uint32_t eventID, HVector* keys, HDate& date,
                             int32_t& repeating);

// --- Changing, splitting, joining --------------------------------------------
// "this" 1, "after" 2, anything else 0 (case ignored).
int32_t ParseSplitMode(const char* text);
void ModifyCalendarEvent(const HDate& date, uint32_t eventID, bool banner, HVector* keys,
                         const char* word, const char* detail, const char* memo, bool isPrivate,
                         const uint32_t* users, int32_t userCount, const uint32_t* facilities,
                         int32_t facilityCount, const char* partners, bool notify,
                         int32_t companyID);
int32_t ModifyBannerEvent(const HDate& date, uint32_t eventID, const HDate& start, const HDate& end,
                          const char* word, const char* detail, const char* memo,
                          const uint32_t* users, int32_t userCount, const uint32_t* facilities,
                          int32_t facilityCount, const char* partners, int32_t companyID);
int32_t ModifySpotEvent(const HDate& date, uint32_t eventID, const HDateTime& start,
                        const HDateTime& end, const char* word, const char* detail,
                        const char* memo, bool isPrivate, const uint32_t* users, int32_t userCount,
                        const uint32_t* facilities, int32_t facilityCount, const char* partners,
                        int32_t companyID);
uint32_t ModifyRegularEvent(const HDate& date, uint32_t eventID, const char* mode,
                            const HDate& newDate, const HDate& start, const HDate& limit,
                            const char* kind, int32_t day, const HTime& startTime,
                            const HTime& endTime, const char* word, const char* detail,
                            const char* memo, bool isPrivate, const uint32_t* users,
                            int32_t userCount, const uint32_t* facilities, int32_t facilityCount,
                            const char* partners, int32_t companyID);
// One occurrence of a repeating event made an event of its own; its ID, or
// 0 when there is no such repeating occurrence.
uint32_t SplitOccurrence(const HDate& date, uint32_t eventID);
// The name the reports module uses.
inline uint32_t SplitRepeatingOccurrence(const HDate& date, uint32_t eventID) {
    return SplitOccurrence(date, eventID);
}
uint32_t JoinEvent(const HDate& date, uint32_t eventID);
uint32_t JoinRegularEvent(const HDate& date, uint32_t eventID, const char* mode);
// child joins parent's "SplitEvents"; 0 when either is missing.
int32_t LinkSplitEvent(uint32_t parentID, uint32_t childID);
// Before an event is removed: its split children move to its own parent
// and note it in "DeletedSplitParents". 0 when the event is missing.
int32_t DetachSplitChildren(uint32_t eventID);

#endif  // QORINOBJECT_SCHEDULE_HSCHEDULEEVENTS_H_
