#ifndef QORINOBJECT_SCHEDULE_HSCHEDULEACCESS_H_
#define QORINOBJECT_SCHEDULE_HSCHEDULEACCESS_H_

// Who may see a schedule event, and the small output guards of the event
// links. Shared by the shared calendar's day view, its event link and the
// keyword search.

#include <cstdint>
#include <string>

#include "server/HLoginUser.h"

class HObject;
class HPersist;

namespace schedule_access {

// Whether the value list (an object with the vector interface) holds id.
bool ListHolds(HObject* list, uint32_t id);
// "Private" read as an integer is not 0.
bool IsPrivate(HPersist* event);
// The login user's ID; 0 when nobody is logged in.
using ::LoginUserID;
// Whether the group gid of the system's "Groups" exists and its "Users"
// relation holds uid.
bool GroupHolds(uint32_t gid, uint32_t uid);
// Whether viewer may see the private event listed for owner: viewer is
// owner (only with ownerCounts), a member, its registrant ("UID"), or a
// member of owner when owner is a group that the event's "Users" list
// names.
bool MaySee(HPersist* event, uint32_t viewer, uint32_t owner, bool ownerCounts);
// Attribute text from a template reduced to the attributes a font or a
// link class may carry (color, size, face, class, style), each written as
// name="value" with the value HTML-escaped; everything else is dropped.
std::string SafeAttributes(const char* text);

}  // namespace schedule_access

#endif  // QORINOBJECT_SCHEDULE_HSCHEDULEACCESS_H_
