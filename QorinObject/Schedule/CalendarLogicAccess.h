#ifndef QORINOBJECT_SCHEDULE_CALENDARLOGICACCESS_H_
#define QORINOBJECT_SCHEDULE_CALENDARLOGICACCESS_H_

// CalendarLogicAccess: the checks the schedule runs before it adds an event,
// changes it, changes its members or changes one of its items. They answer
// whether the login user may write into the calendar of every user, group
// and facility an event names (a per-user calendar object whose "Access"
// reads "DenyFull" refuses), whether the event is protected against users
// outside it (the Calendar object's "Protected" above 0) and whether it is
// private to its members. A failed check throws HQorinException with the
// caller's code; refused members are first left in the request as
// "ErrorUID" arguments (integers, in list order) for the error page. A
// passed check changes nothing.
//
// IDs that are in none of the system's "Users", "Groups" and "Facilities"
// are neither counted nor refused; the login user is never refused. An
// event's missing "Users" or "Facilities" list counts as empty; a missing
// system collection is HServerException 501.

#include <cstdint>

#include "VESKTools/HDWordArray.h"

class HObject;

class CalendarLogicAccess {
public:
    // The member rule over count IDs: refused IDs raise code, or with
    // allRefused only when every known ID is refused.
    static void CheckMemberCalendarAccess(const uint32_t* ids, int32_t count, bool allRefused,
                                          int32_t code);
    // A new event's users, then its facilities (lists not empty), by the
    // member rule with code 14302. Adding requires a login (HServerException
    // 10102).
    static void CheckNewEventMembers(const uint32_t* users, int32_t userCount,
                                     const uint32_t* facilities, int32_t facilityCount);
    // Login (10102); the event's users and facilities, all refused (14303);
    // protection and privacy (without the administrator exception), 14303.
    static void CheckEventChange(HObject* event);
    // The three member, protection and privacy steps of CheckEventChange
    // (no login test); then users added (14305) and removed (14306), and
    // facilities added (14305) and removed (14306), each by the member rule.
    static void CheckEventMemberChange(HObject* event, const uint32_t* users, int32_t userCount,
                                       const uint32_t* facilities, int32_t facilityCount);
    // Login (10102); members all refused (14322); the login user must be
    // the item's writer ("UID"), 14322; protection and privacy, 14322.
    static void CheckEventItemChange(HObject* event, HObject* item);
    // Users, then facilities, by the member rule; protection; privacy with
    // the administrator exception; 14304 throughout.
    static void CheckEventFullAccess(HObject* event);
    // Protection on: the login user must be the event's "UID" or one of its
    // "Users" (group membership does not count).
    static void CheckProtectedEvent(HObject* event, int32_t code);
    // A private event: the login user must be its "UID", one of its
    // "Users" or a member of a group in them. With adminException an
    // administrator passes when the registrant and every listed user are no
    // longer users.
    static void CheckPrivateEvent(HObject* event, bool adminException, int32_t code);
    // The IDs of the event's "Users" / "Facilities" list in stored order.
    static void GetEventUserIDs(HObject* event, HDWordArray& out);
    static void GetEventFacilityIDs(HObject* event, HDWordArray& out);
};

#endif  // QORINOBJECT_SCHEDULE_CALENDARLOGICACCESS_H_
