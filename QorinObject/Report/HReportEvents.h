#ifndef QORINOBJECT_REPORT_HREPORTEVENTS_H_
#define QORINOBJECT_REPORT_HREPORTEVENTS_H_

// Reports and schedule events. An event's "ReportID" names the report
// written for it; the report's "SID" (a saved draft's "SID" and its entry in
// "DraftEventMap") names the event; a working draft's "EID" and "Date" the
// event occurrence it was started from; "NoEvent" (int 1) marks a report or
// draft whose event is gone. The login user's "Exceptions" ("DateMap" of
// the personal report object, entries "Object" with "Date" and "SID") list
// event occurrences for which no report is wanted; they are kept 14 days
// past their date.
//
// From a web request, a private event is used only by those the schedule
// lets see it (HServerException 10103).

#include <cstdint>

#include "VESKTools/HDate.h"
#include "VESKTools/HValue.h"

class HObject;
class HProperties;

// The working draft from the event's occurrence on the date; a plain new
// draft when there is no such occurrence.
void InitDraftFromEvent(uint32_t eventID, const HDate& date);
// Whether the holder's event still lies where it is found (date receives
// it) and still belongs to it. A report or saved draft whose event is gone
// or taken gets "NoEvent"; such a saved draft leaves "DraftEventMap".
int32_t CheckReportEvent(HObject* holder, HDate& date);
// Where the event lies now, searched around the stored date: 1 found (date
// receives it), 0 not found, -1 no such event.
int32_t FindEventDate(const HValue& stored, uint32_t eventID, HDate& date);
// The window search of FindEventDate around day in the calendar, with
// today as the request date: 1 found (date receives it), else 0.
int32_t FindEventAround(HObject* calendar, const HDate& day, const HDate& today, uint32_t eventID,
                        HDate& date);
// Whether the event's entry of the calendar's one-off / repeating map lies
// between start and end (an unset bound: no limit that way); date receives
// the entry's date.
int32_t FindEventInSpotMap(HObject* calendar, HObject* map, const HDate& start, const HDate& end,
                           uint32_t eventID, HDate& date);
int32_t FindEventInRegularMap(HObject* calendar, HObject* map, const HDate& start,
                              const HDate& end, uint32_t eventID, HDate& date);
// The schedule deleted the event of the report. Handing this to the
// schedule's event deletion is filled by the schedule's report hook code,
// which has no registration point for it yet.
void MarkReportWithoutEvent(uint32_t reportID);
HObject* GetEventExceptions();
// One exception per request entry named by a non-zero event ID, keyed by
// the entry's date; then exceptions older than 14 days go.
// HServerException 502 when an entry cannot be made.
void AddEventExceptions(HProperties& values);
bool IsEventException(const HDate& date, uint32_t eventID);

#endif  // QORINOBJECT_REPORT_HREPORTEVENTS_H_
