#ifndef QORINOBJECT_SCHEDULE_HEVENTENTRY_H_
#define QORINOBJECT_SCHEDULE_HEVENTENTRY_H_

// The small rules and look-ups shared by the operations that add, change,
// confirm and delete schedule events: finding an event of a calendar by date
// and object ID, writing an event's texts, the installation's limits on how
// far ahead events may lie and whether they may be private (properties
// "Advance" and "Private" of the Calendar root), and the purge of events
// older than "SaveMonths".

#include <cstdint>

#include "VESKTools/HDate.h"
#include "VESKTools/HValue.h"

class HObject;

// The calendar's wrapper (any object answering the calendar interface)
// pointed at the event oid under date: one-off events first. Only schedule
// events ("CalendarEvent") are found. Lookup...: HServerException 501 when
// there is none; Find...: null.
HObject* LookupCalendarEvent(HObject* calendar, const HValue& date, uint32_t oid);
HObject* FindCalendarEvent(HObject* calendar, const HValue& date, uint32_t oid);
// The same under any date.
HObject* LookupCalendarEventAnyDate(HObject* calendar, uint32_t oid);
HObject* FindCalendarEventAnyDate(HObject* calendar, uint32_t oid);

// Sets "Event", "Detail" and "Memo"; when the event word and the detail are
// both blank (only 0x09-0x0D, spaces and full-width spaces) they are
// removed. "Private" becomes 1 with isPrivate, else it is removed.
void SetEventTexts(HObject* event, const char* word, const char* detail, const char* memo,
                   bool isPrivate);
// HQorinException 14313 for a date after the advance limit (today's day
// number "Advance" months ahead, at most 6, reduced to the month's length;
// a negative "Advance" makes today the limit) or, with a limit, a date that
// is not valid. "Advance" 0: no limit.
void CheckAdvanceLimit(const HDate& date);
// The "Private" setting when it is not 0; else HQorinException 14326.
int32_t CheckPrivateAllowed();
// Purges the shared calendar (PurgeBefore, at most 151 events a call) of
// the events before today "SaveMonths" months back (12 when empty; 0 or less
// purges nothing). A missing or non-calendar "SharedCalendar" purges
// nothing.
void PurgeExpiredEvents();

#endif  // QORINOBJECT_SCHEDULE_HEVENTENTRY_H_
