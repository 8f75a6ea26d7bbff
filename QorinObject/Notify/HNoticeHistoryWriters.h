#ifndef QORINOBJECT_NOTIFY_HNOTICEHISTORYWRITERS_H_
#define QORINOBJECT_NOTIFY_HNOTICEHISTORYWRITERS_H_

// The one way a module records a notice about its item in the login user's
// notice history ("Notice" > "Histories"). Per module name (any case):
//   "CalendarMemo"   a = phone memo ID
//   "WorkFlow"       a = request ID, time = time of the event
//   "Message"        a = message ID, b = database ID (0: message module),
//                    time = the message's creation time
//   "Mail"           a = object ID of the mail's folder element
//   "Report"         a = report ID
//   "Forum"          a = message ID, b = group ID, c = category ID
//   "File"           a = cabinet file ID, b and c kept as AID1 and AID2
//   "Calendar"       a = event ID, b kept as AID1, c = entry of the user's
//                    "NotifyEvents"
//   "CalendarFollow" a = event ID, b kept as AID1, c = entry of the user's
//                    "FollowNotifyEvents"
//   "Project"        a = project ID, b = document or task ID, c = 0 for a
//                    document, 1 for a task
//   "Notify"         a = object ID of the external notification
//   "Library"        a = database ID, b = record number
// Any other name ("Agent" included) gets a new empty entry at the list's
// tail for the caller to fill (no trim, no reuse).
//
// The writer looks the item up in its module; a missing item, an item the
// user is not told about, or one already read (a read mark at or after the
// event) records nothing and answers null. 10102 without a login user.

#include <cstdint>

class HObject;

HObject* AddNoticeHistory(const char* moduleName, uint32_t a, uint32_t b, uint32_t c,
                          int32_t time);

#endif  // QORINOBJECT_NOTIFY_HNOTICEHISTORYWRITERS_H_
