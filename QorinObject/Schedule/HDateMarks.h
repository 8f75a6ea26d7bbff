#ifndef QORINOBJECT_SCHEDULE_HDATEMARKS_H_
#define QORINOBJECT_SCHEDULE_HDATEMARKS_H_

// A user's personal marks (short label texts) on the events of his
// calendar, kept in his personal database under Personal / "Calendar" /
// "EventMark" (see HScheduleData.h):
//   "DateMap"  date -> "Record" whose items map an event ID to its mark
//              (one-off events mirrored here, repeating events only here);
//   "EventMap" event ID -> "Object" with "Date" (the date the mark was last
//              seen on) and "Mark", for one-off events;
//   "Record"   banner event ID -> "da.Y.M.D:<mark>".
// Marks follow a moved one-off event, and an event split from a repeating
// one inherits the marks of its split parents.

#include <cstdint>

#include "VESKTools/HDate.h"
#include "VESKTools/HString.h"

class HObject;
class HRecord;

// Sets (or, for an empty or null text, removes) the mark of event eventID
// on date; 1, or HServerException 501 for ID 0, an invalid date or a
// container that cannot be had.
int32_t SetDateMark(const HDate& date, uint32_t eventID, bool banner, bool repeating,
                    const char* mark);
// The mark of event (a stored event or its calendar wrapper) on date into
// out: 1, or 0 with out empty.
int32_t GetDateMark(const HDate& date, HObject* event, HString& out);
// Drops the marks dated on or before date; 1, or 0 without a "DateMap".
int32_t PurgeDateMarks(const HDate& date);
// The "DateMap" record of date (added when missing and create is set), or
// null; null when "DateMap" is not a date map.
HRecord* GetDateMarkRecord(const HDate& date, bool create);
// The "EventMap" object of the event (added when missing and create is
// set), or null; null when "EventMap" is not an integer map.
HObject* GetEventMarkObject(uint32_t eventID, bool create);
// The ID of the nearest split parent of event (a stored event or its
// wrapper) that has an item in record, or 0. The walk up "SplitParent"
// stops at a parent seen before and after kMaxSplitDepth steps.
constexpr int32_t kMaxSplitDepth = 1000;
uint32_t FindSplitParentIn(HObject* event, HRecord* record);

#endif  // QORINOBJECT_SCHEDULE_HDATEMARKS_H_
