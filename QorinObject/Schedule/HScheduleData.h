#ifndef QORINOBJECT_SCHEDULE_HSCHEDULEDATA_H_
#define QORINOBJECT_SCHEDULE_HSCHEDULEDATA_H_

// Where the schedule keeps its data, and the accessors every schedule
// operation reaches it through. Each accessor answers the object of its
// path and creates every missing node on the way (GetOrCreateChild):
//
// Calendar module database (the system object's child "Calendar"):
//   "Holidays"        7 "BannerMap"          holidays
//   "SharedCalendar"  8 "SharedCalendarMap"  every event of users and
//                                            facilities
//   "Events"          3 "Items"              the installation's event menu
//   "Users"           7 "DWordMap"           one "Object" per user ID, with
//                                            the integer "UID"
//   properties "SaveMonths", "Advance", "Private"
// The login user's personal root ("Personal"):
//   "Calendar"                       2 "Object"
//   "Calendar"/"Events"              3 "Items"
//   "Calendar"/"EventMark"           2 "Object", with "DateMap" (7,
//                                    "DateMap"), "EventMap" (7, "DWordMap")
//                                    and "Record" (2, "Record")
// A node of the wrong kind is HServerException 501; a node that cannot be
// made 502; a missing module root 101.

#include <cstdint>

#include "odb/HContainerList.h"

class HDatabase;
class HObject;

// Stored class names and kinds of the paths above.
namespace schedule_data {
constexpr int32_t kObject = 2;
constexpr int32_t kValueList = 3;
constexpr int32_t kMap = 7;
constexpr int32_t kCalendar = 8;
}  // namespace schedule_data

// The Calendar module database's root object; HServerException 101 without
// one.
HObject* GetCalendarRoot();
HObject* GetHolidayMap();
HObject* GetSharedCalendarMap();
HObject* GetCalendarEventMenu();
HObject* GetCalendarUsersMap();
// The per-user calendar object of uid (made with "UID" on first use).
HObject* GetUserCalendar(uint32_t uid);
// Looks the integer key uid up in usersMap; when absent makes an "Object"
// in the map's database with "UID" = uid and adds it under the key.
HObject* FindOrCreateUserCalendar(HObject* usersMap, uint32_t uid);
HObject* GetPersonalCalendar();
HObject* GetPersonalEventMenu();
// The personal "Calendar" of any user: the login user's through the system
// object's "Personal"; another user's through handle, which is opened into
// once (the caller commits and closes it). Null when that user's personal
// database cannot be opened; HServerException 501 without a "Personal".
HObject* GetUserPersonalCalendar(uint32_t uid, HDatabase* handle);
HObject* GetEventMarkRoot();
HObject* GetMarkDateMap();
HObject* GetMarkEventMap();
HObject* GetMarkRecord();

// The container of a user's "NotifyEvents" relation: a relation list of
// its own stored class, "CalendarNotifyList".
class HCalendarNotifyList : public HRelationList {
public:
    explicit HCalendarNotifyList(HDatabase* database) : HRelationList(database) {}
    ~HCalendarNotifyList() override;

    const char* GetClassName() override;
};

#endif  // QORINOBJECT_SCHEDULE_HSCHEDULEDATA_H_
