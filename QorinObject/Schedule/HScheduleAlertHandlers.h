#ifndef QORINOBJECT_SCHEDULE_HSCHEDULEALERTHANDLERS_H_
#define QORINOBJECT_SCHEDULE_HSCHEDULEALERTHANDLERS_H_

// The schedule's row of the alert handler table: when the login user's
// schedule alerts are imported, each becomes (or updates) his follow item
// of the event. Every handler answers 1 (consumed), so schedule alerts
// never reach the general alert lists.
//
// Lines read (from 1): 1 action word, 5 event ID, 10 acting user's name,
// 11 time of the act (a follow's creation time), 12 title, 13 a follow's
// text, 17 notice date ("da."), 18/19 start and end (value texts), 20-22
// repeating, banner and temporary flags, 23 the writing request's time
// ("ts."). The files come from other processes, so every line is parsed
// strictly: the event ID must be all digits and not 0, the date a valid
// "da." date, the flags and line 11 decimal, line 23 empty or "ts." with
// digits. A bad line drops the alert (logged); the handlers act only on the
// login user's own follow items.

#include <cstdint>

class HAlertData;
class HProperties;
struct AlertHandlerRow;

// Names the row "Calendar" and fills codes 1, 2, 3, 5 and 6; nothing for a
// null row.
void InitScheduleAlertHandlers(AlertHandlerRow* row);

int32_t OnEventEntryAlert(HAlertData* record, HProperties* properties, int32_t reserved,
                          int32_t row);
// "event_modify" (any case): a change; "event_follow": a follow; any other
// word: nothing.
int32_t OnEventModifyAlert(HAlertData* record, HProperties* properties, int32_t reserved,
                           int32_t row);
int32_t OnEventDeleteAlert(HAlertData* record, HProperties* properties, int32_t reserved,
                           int32_t row);
int32_t OnEventFixAlert(HAlertData* record, HProperties* properties, int32_t reserved,
                        int32_t row);
int32_t OnEventTerminateAlert(HAlertData* record, HProperties* properties, int32_t reserved,
                              int32_t row);

#endif  // QORINOBJECT_SCHEDULE_HSCHEDULEALERTHANDLERS_H_
