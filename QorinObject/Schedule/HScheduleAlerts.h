#ifndef QORINOBJECT_SCHEDULE_HSCHEDULEALERTS_H_
#define QORINOBJECT_SCHEDULE_HSCHEDULEALERTS_H_

// Who is told of what when an event of the shared calendar is added,
// changed, confirmed or deleted: one internal alert file per user (kinds 4
// "ee", 5 "em", 6 "ex", 7 "ed" for members, 8 "et" for the acting user
// himself) and, when asked, the schedule notification mail.
//
// Members are the IDs of the event's "Users" that the system's "Users"
// holds; the login user is never alerted as a member (he gets "et").
// A member's "Notify" object of his per-user calendar entry chooses: while
// it is absent every alert; else "Entry", "Modify" and "Delete" must be
// non-zero for new, changed and deleted events. Whoever is sent a kind 4,
// 5, 6 or 7 alert also gets the event's entry in his "NotifyEvents" list
// (reused when there is one): "EID", "Date", "Title", "Regular", "SetTime",
// "Type" ("Entry", "Modify", "Fix", "Delete"), "User", "MID", "TimeStamp".
//
// An alert record: application "Calendar", OID the event ID, creator the
// event's "UID"/"Creator", creation time the request time, lines 9-11 the
// acting user, subject the event's "Title", data a follow's text (line
// ends as spaces, at most 128 bytes); then seven extra lines: the notice
// date ("da."), the event's "SetTime", "EndTime", "IsRegular", "Banner",
// "Temporary", and the request time ("ts.").

#include <cstdint>

#include "VESKTools/HDate.h"
#include "VESKTools/HValue.h"

class HDWordArray;
class HObject;
class HVector;

// Mail types of the schedule notification mail.
enum ScheduleMailType : int32_t {
    kScheduleMailRegistered = 0,
    kScheduleMailChanged = 1,
    kScheduleMailDeleted = 2,
    kScheduleMailFixed = 3,
};

// The schedule notification mail of a notice (event wrapper at the notice
// date) to the recipients, with no candidate dates; nothing for an empty
// list. Its answer is not needed here: failures are logged by the sender.
void SendScheduleMail(int32_t type, HObject* event, const HDate& date, const HDWordArray& users);

// Fills the record and hands it to the alert-file writer; its result, or 0
// (nothing written) when the date is before today or the list is empty.
// event is the calendar's wrapper of the occurrence; follow may be null.
int32_t WriteEventAlert(int32_t kind, int32_t subKind, HObject* event, const HDate& date,
                        const HDWordArray& users, const HValue& extra, HObject* follow);
void NotifyEventEntry(HObject* calendar, uint32_t eventID, HVector* keys, bool change, bool mail);
// Previous members removed get "ed", added ones "ee", remaining ones "em";
// the login user "et". Answers 1 when the event was found, else 0.
int32_t NotifyEventChange(HObject* calendar, uint32_t eventID, HVector* keys,
                          const uint32_t* previous, int32_t previousCount, bool mail);
// A date that holds no date means today. Always mails.
void NotifyOccurrenceDelete(HObject* calendar, uint32_t eventID, const HValue& date);
void NotifyEventConfirmed(HObject* calendar, uint32_t eventID, HVector* keys,
                          const uint32_t* candidates, int32_t candidateCount);
// Marks the login user's notify entry of the event read, when his
// "NotifyEvents" holds any entry.
void RefreshNotifyEvents(uint32_t eventID);

// Puts the notifiers into the schedule's event notices (done at start-up).
void RegisterScheduleAlerts();

#endif  // QORINOBJECT_SCHEDULE_HSCHEDULEALERTS_H_
