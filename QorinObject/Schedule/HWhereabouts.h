#ifndef QORINOBJECT_SCHEDULE_HWHEREABOUTS_H_
#define QORINOBJECT_SCHEDULE_HWHEREABOUTS_H_

// Whereabouts: where a user is ("Place", "Detail" of the per-user calendar
// object's child "Where", stamped "MTime") and how to reach him ("Contact"),
// the user's own places menu, the link between time-card punches and the
// whereabouts ("SyncWhere"), the state the whereabouts marker files hold,
// and the event a user or facility is in at a given moment.
//
// Every operation needs a login (HServerException 10102); the system-wide
// "SyncWhere" needs an administrator (10104).

#include <cstdint>

#include "VESKTools/HDate.h"
#include "VESKTools/HString.h"

class HObject;

int32_t SetWhereAndContact(uint32_t uid, const char* place, const char* detail,
                           const char* contact);
// "Place" set, "Detail" emptied, "Contact" left; 1.
int32_t SetWherePlace(uint32_t uid, const char* place);
// Stores the hide flag and the non-empty lines of lines as "Places"; 1.
int32_t SetPlacesMenu(const char* lines, int32_t hide);
// 0 removes the value.
int32_t SetPersonalSyncWhere(int32_t value);
// The system Calendar object (never created), or null.
HObject* SetSystemSyncWhere(int32_t value);
// Queues the removal of every whereabouts marker file of the user; 1.
int32_t ClearWhereStatus(uint32_t uid);
// The user's state from the whereabouts marker files; its local time stamp
// (or the empty value) becomes the request argument "StatusTime".
void SetStatusTimeArgument(uint32_t uid, HString& state);
// The calendar wrapper of the event member (user or facility) is in at
// date and time, or null. The shared calendar's "NoPrivate" and "LID" are
// as before on return.
HObject* FindCurrentEvent(uint32_t member, const HDate& date, const HTime& time, bool hidePrivate,
                          bool untimed, bool banner);

#endif  // QORINOBJECT_SCHEDULE_HWHEREABOUTS_H_
