/*
 * Decides whether the login user may add, change or fully open a calendar event, and refuses by
 * throwing, so a check that returns has passed. The public checks gather the event's user and
 * facility IDs and pass them through up to three tests: the members' calendar access, the
 * calendar's protection, and the event's private mark. The caller's error code travels down to the
 * test that throws, so the same test reports different codes for different operations. Nothing is
 * kept between calls; the login user, calendar and system lists are read afresh.
 */
#include "QorinObject/Schedule/CalendarLogicAccess.h"

#include <algorithm>
#include <vector>

#include "QorinObject/Schedule/HScheduleAccess.h"
#include "QorinObject/Schedule/HScheduleData.h"
#include "VESKTools/HException.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "system/HQorinException.h"

namespace {

// Throws 501 when the named object is no collection, so callers use the result without a null
// test.
HCollection* SystemCollection(const char* name) {
    HObject* object = GetGeneralSystem()->GetObject(name);
    auto* collection = AsCollection(object);
    if (collection == nullptr) HTHROW(HServerException, 501);
    return collection;
}

// An ID found in none of the three lists is neither refused nor counted by the member check.
bool IsKnown(uint32_t id) {
    if (id == 0) return false;
    for (const char* name : {"Users", "Groups", "Facilities"}) {
        if (SystemCollection(name)->ContainsOID(id) != 0) return true;
    }
    return false;
}

// Whether the per-user calendar object of id denies the login user full
// access; objects are looked up, never made.
bool DeniesFull(uint32_t id) {
    HObject* users = GetCalendarUsersMap();
    auto* map = AsMap(users);
    // A missing map, calendar object or "Access" object counts as no denial; only a nonzero
    // "DenyFull" denies.
    if (map == nullptr) return false;
    HObject* calendar = map->Lookup(HValue(static_cast<int32_t>(id)));
    HObject* access = calendar == nullptr ? nullptr : calendar->GetObject("Access");
    return access != nullptr && access->GetValue("DenyFull").GetInt() != 0;
}

// A null event and a missing list both give an empty result, which callers cannot tell apart.
std::vector<uint32_t> ListIDs(HObject* event, const char* name) {
    std::vector<uint32_t> out;
    HObject* list = event == nullptr ? nullptr : event->GetObject(name);
    auto* vector = AsVector(list);
    if (vector == nullptr) return out;
    const int32_t count = vector->GetCount();
    for (int32_t i = 0; i < count; ++i) out.push_back(vector->GetAt(i).GetDWord());
    return out;
}

void CheckMembers(const std::vector<uint32_t>& ids, bool allRefused, int32_t code) {
    CalendarLogicAccess::CheckMemberCalendarAccess(ids.data(), static_cast<int32_t>(ids.size()),
                                                   allRefused, code);
}

// The IDs of a that b lacks, in a's order.
std::vector<uint32_t> Missing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    // With a = {3, 5, 7} and b = {5} the result is {3, 7}; duplicates in a are kept.
    std::vector<uint32_t> out;
    for (uint32_t id : a) {
        if (std::find(b.begin(), b.end(), id) == b.end()) out.push_back(id);
    }
    return out;
}

std::vector<uint32_t> Of(const uint32_t* ids, int32_t count) {
    if (ids == nullptr || count <= 0) return {};
    return std::vector<uint32_t>(ids, ids + count);
}

// A login ID of 0 means nobody is logged in, so the returned ID is never 0.
uint32_t RequireLogin() {
    const uint32_t login = schedule_access::LoginUserID();
    if (login == 0) HTHROW(HServerException, 10102);
    return login;
}

// The three steps a change of an existing event passes first.
void CheckExisting(HObject* event, int32_t code) {
    // Users and facilities are joined before the all-refused test, so a single member that does
    // not refuse, even a facility, lets this step pass.
    std::vector<uint32_t> members = ListIDs(event, "Users");
    const std::vector<uint32_t> facilities = ListIDs(event, "Facilities");
    members.insert(members.end(), facilities.begin(), facilities.end());
    CheckMembers(members, true, code);
    CalendarLogicAccess::CheckProtectedEvent(event, code);
    CalendarLogicAccess::CheckPrivateEvent(event, false, code);
}

}  // namespace

// With allRefused false one refusing member is enough to throw; with true every known member must
// refuse. For the IDs {login, 8, 9}, where 8 and 9 deny, known is 3 and refused holds 2: true
// passes, false throws.
void CalendarLogicAccess::CheckMemberCalendarAccess(const uint32_t* ids, int32_t count,
                                                    bool allRefused, int32_t code) {
    const uint32_t login = schedule_access::LoginUserID();
    int32_t known = 0;
    std::vector<uint32_t> refused;
    for (int32_t i = 0; ids != nullptr && i < count; ++i) {
        const uint32_t id = ids[i];
        if (!IsKnown(id)) continue;
        // Counted before the login test, so a login user among the members keeps known above the
        // refused count and the all-refused form passes.
        ++known;
        if (id == login) continue;
        if (DeniesFull(id)) refused.push_back(id);
    }
    // Must come before the throw: with no known member both counts are 0, and the comparison below
    // would not return.
    if (refused.empty()) return;
    if (allRefused && static_cast<int32_t>(refused.size()) != known) return;
    // The refused IDs go into the CGI arguments before the throw, one "ErrorUID" entry each.
    for (uint32_t id : refused) {
        GetCGIArgs().Add("ErrorUID")->value.SetInt(static_cast<int32_t>(id));
    }
    HTHROW(HQorinException, code);
}

void CalendarLogicAccess::CheckNewEventMembers(const uint32_t* users, int32_t userCount,
                                               const uint32_t* facilities,
                                               int32_t facilityCount) {
    // Nobody may add events without a login.
    RequireLogin();
    // Users are tested before facilities, so when a user refuses, the facilities are not looked
    // at.
    if (users != nullptr && userCount > 0) {
        CheckMemberCalendarAccess(users, userCount, false, 14302);
    }
    if (facilities != nullptr && facilityCount > 0) {
        CheckMemberCalendarAccess(facilities, facilityCount, false, 14302);
    }
}

void CalendarLogicAccess::CheckEventChange(HObject* event) {
    RequireLogin();
    CheckExisting(event, 14303);
}

void CalendarLogicAccess::CheckEventMemberChange(HObject* event, const uint32_t* users,
                                                 int32_t userCount, const uint32_t* facilities,
                                                 int32_t facilityCount) {
    CheckExisting(event, 14303);
    // Only the differences are tested one by one. Old users {3, 5} and new users {5, 8} test 8 as
    // added (14305) and 3 as removed (14306), while 5 is left out. A null or empty new list makes
    // every old entry a removal.
    const std::vector<uint32_t> oldUsers = ListIDs(event, "Users");
    const std::vector<uint32_t> oldFacilities = ListIDs(event, "Facilities");
    const std::vector<uint32_t> newUsers = Of(users, userCount);
    const std::vector<uint32_t> newFacilities = Of(facilities, facilityCount);
    CheckMembers(Missing(newUsers, oldUsers), false, 14305);
    CheckMembers(Missing(oldUsers, newUsers), false, 14306);
    CheckMembers(Missing(newFacilities, oldFacilities), false, 14305);
    CheckMembers(Missing(oldFacilities, newFacilities), false, 14306);
}

void CalendarLogicAccess::CheckEventItemChange(HObject* event, HObject* item) {
    const uint32_t login = RequireLogin();
    std::vector<uint32_t> members = ListIDs(event, "Users");
    const std::vector<uint32_t> facilities = ListIDs(event, "Facilities");
    members.insert(members.end(), facilities.begin(), facilities.end());
    CheckMembers(members, true, 14322);
    // A null item gives writer 0, which cannot equal the nonzero login, so it is refused.
    const uint32_t writer = item == nullptr ? 0 : item->GetValue("UID").GetDWord();
    if (writer != login) HTHROW(HQorinException, 14322);
    CheckProtectedEvent(event, 14322);
    CheckPrivateEvent(event, false, 14322);
}

// Stricter than the change checks: one refusing user or facility is enough. It is also the caller
// that allows the administrator exception for private events.
void CalendarLogicAccess::CheckEventFullAccess(HObject* event) {
    CheckMembers(ListIDs(event, "Users"), false, 14304);
    CheckMembers(ListIDs(event, "Facilities"), false, 14304);
    CheckProtectedEvent(event, 14304);
    CheckPrivateEvent(event, true, 14304);
}

void CalendarLogicAccess::CheckProtectedEvent(HObject* event, int32_t code) {
    HObject* calendar = GetCalendarRoot();
    // Below 1 the protection is off and every event passes, even a null one.
    if (calendar->GetValue("Protected").GetInt() < 1) return;
    const uint32_t login = schedule_access::LoginUserID();
    if (event != nullptr && login != 0) {
        const HValue& uid = event->GetValue("UID");
        if (!uid.IsEmpty() && uid.GetDWord() == login) return;
        // Only a direct entry in "Users" counts here; groups are not searched, unlike in the
        // private check.
        const std::vector<uint32_t> users = ListIDs(event, "Users");
        if (std::find(users.begin(), users.end(), login) != users.end()) return;
    }
    HTHROW(HQorinException, code);
}

void CalendarLogicAccess::CheckPrivateEvent(HObject* event, bool adminException, int32_t code) {
    if (event == nullptr || event->GetValue("Private").GetInt() == 0) return;
    const uint32_t login = schedule_access::LoginUserID();
    const HValue uidValue = event->GetValue("UID");
    // An empty "UID" becomes 0. The comparison with login below runs only for a nonzero login, so
    // an event without registrant does not match a visitor without login.
    const uint32_t uid = uidValue.IsEmpty() ? 0 : uidValue.GetDWord();
    const std::vector<uint32_t> users = ListIDs(event, "Users");
    if (login != 0) {
        if (uid == login) return;
        for (uint32_t id : users) {
            // A listed ID may be the login user or a group that holds the login user.
            if (id == login || schedule_access::GroupHolds(id, login)) return;
        }
    }
    if (!adminException) HTHROW(HQorinException, code);
    // An administrator reaches a private event only when its registrant
    // and every listed user are gone.
    if (login == 0 || !GetGeneralSystem()->IsAdministrator()) HTHROW(HQorinException, code);
    HCollection* all = SystemCollection("Users");
    // An ID of 0 names nobody and does not block the administrator; an ID still in the system's
    // "Users" does.
    if (uid != 0 && all->ContainsOID(uid) != 0) HTHROW(HQorinException, code);
    for (uint32_t id : users) {
        if (id != 0 && all->ContainsOID(id) != 0) HTHROW(HQorinException, code);
    }
}

// Adds to out without emptying it first, so earlier entries stay.
void CalendarLogicAccess::GetEventUserIDs(HObject* event, HDWordArray& out) {
    for (uint32_t id : ListIDs(event, "Users")) out.Add(id);
}

void CalendarLogicAccess::GetEventFacilityIDs(HObject* event, HDWordArray& out) {
    for (uint32_t id : ListIDs(event, "Facilities")) out.Add(id);
}
