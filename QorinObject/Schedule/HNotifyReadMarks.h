#ifndef QORINOBJECT_SCHEDULE_HNOTIFYREADMARKS_H_
#define QORINOBJECT_SCHEDULE_HNOTIFYREADMARKS_H_

// What the login user has seen of the schedule. Two records under the
// user's Personal / "Calendar":
//   "Read"            "Record":      notice item ID -> time stamp the user
//                                    marked it read
//   "EventReadTimes"  "LargeRecord": event ID -> time stamp the user last
//                                    looked at the event
// and the user's notice list, the relation "NotifyEvents" (kind 2, back
// name "Profile", "CalendarNotifyList") of the user's entry in the module's
// Calendar / "Users" map; its items carry "EID" and "Date". For a temporary
// event, looking at one candidate counts for all its candidates. Times are
// the request's time. A missing Personal root is HServerException 501.

#include <cstdint>

#include "VESKTools/HDate.h"
#include "VESKTools/HValue.h"

class HObject;

// The request's time: the system's request time, else the clock.
int32_t GetScheduleRequestTime();
// "Read" (created when missing) := the request time for the notice item.
void MarkNotifyRead(uint32_t itemID);
// The first member of the relation whose "EID" equals the ID, or null.
HObject* FindNotifyItem(HObject* relation, uint32_t eventID);
// The entry's "NotifyEvents" (created when missing): the event's item
// marked read.
void MarkNotifyEventRead(HObject* userEntry, uint32_t eventID);
// The login user's notice item of the event, marked read; null for ID 0 or
// when there is none.
HObject* MarkLoginUserNotifyRead(uint32_t eventID);
// The object ID of the login user's notice item with that date and event
// ID; 0 for an invalid date, ID 0, or a missing or empty relation (which
// is not created).
uint32_t FindNotifyItemID(const HDate& date, uint32_t eventID);
// Moves the leading members dated before yesterday to the recycle
// relation; stops at the first member dated yesterday or later.
void PurgeOldNotifyItems(HObject* relation, HObject* recycles);
// "EventReadTimes" (created when missing) := the request time for the
// event and, when its occurrence at the date is a temporary event, for its
// other candidates. Nothing without a login user.
void MarkEventRead(const HValue& date, uint32_t eventID);
// Removes the event's read time (and its other candidates'); 1, or 0 when
// the user has no read-times record (nothing is created).
int32_t ClearEventRead(const HValue& date, uint32_t eventID);
// The login user's "EventReadTimes", or null (never created here).
HObject* GetEventReadTimes();
// The event's read time, or the empty value when it was never read.
HValue GetEventReadTime(uint32_t eventID);
HValue GetReadTimeItem(HObject* readTimes, uint32_t eventID);
// The login user's "NotifyEvents" relation (created when missing, with
// his Calendar / "Users" entry).
HObject* GetLoginUserNotifyEvents();

#endif  // QORINOBJECT_SCHEDULE_HNOTIFYREADMARKS_H_
