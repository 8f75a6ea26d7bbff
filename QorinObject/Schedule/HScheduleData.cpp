/*
 * Resolves the places where schedule data lives, each accessor stepping down from the one above
 * it: a system child such as the Calendar root first, then its named child through
 * GetOrCreateChild. The system children are only looked up and refused when absent, while the
 * nodes below them are asked for with a kind and class so that they can be made on first use.
 * Per-user data has two routes: the shared "Users" map keyed by user ID, and the personal root,
 * which is the login user's own or one opened through a handle.
 */
#include "QorinObject/Schedule/HScheduleData.h"

#include "VESKTools/HServerException.h"
#include "odb/HDatabase.h"
#include "odb/HMap.h"
#include "odb/HObjectPath.h"
#include "odb/HObjectRegister.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

static HObjectRegister<HCalendarNotifyList> s_registerCalendarNotifyList("CalendarNotifyList");

using namespace schedule_data;

namespace {

HObject* SystemChild(const char* name) {
    HObject* child = GetGeneralSystem()->GetObject(name);
    if (child == nullptr) HTHROW(HServerException, 101);
    return child;
}

HObject* PersonalCalendarOf(HObject* personal) {
    if (personal == nullptr) HTHROW(HServerException, 501);
    return GetOrCreateChild(personal, "Calendar", kObject, "Object");
}

}  // namespace

HCalendarNotifyList::~HCalendarNotifyList() = default;

const char* HCalendarNotifyList::GetClassName() { return "CalendarNotifyList"; }

HObject* GetCalendarRoot() { return SystemChild("Calendar"); }

HObject* GetHolidayMap() {
    return GetOrCreateChild(GetCalendarRoot(), "Holidays", kMap, "BannerMap");
}

HObject* GetSharedCalendarMap() {
    return GetOrCreateChild(GetCalendarRoot(), "SharedCalendar", kCalendar, "SharedCalendarMap");
}

HObject* GetCalendarEventMenu() {
    return GetOrCreateChild(GetCalendarRoot(), "Events", kValueList, "Items");
}

HObject* GetCalendarUsersMap() {
    return GetOrCreateChild(GetCalendarRoot(), "Users", kMap, "DWordMap");
}

HObject* GetUserCalendar(uint32_t uid) { return FindOrCreateUserCalendar(GetCalendarUsersMap(), uid); }

HObject* FindOrCreateUserCalendar(HObject* usersMap, uint32_t uid) {
    // A null map and an object that is no map end in the same 501.
    HMap* map = usersMap == nullptr ? nullptr : static_cast<HMap*>(usersMap->QueryType(kMap));
    if (map == nullptr) HTHROW(HServerException, 501);
    // The key is the ID as a signed value, so 3000000000 is filed under -1294967296. Lookup, Add
    // and "UID" must all use the same cast to agree.
    const HValue key(static_cast<int32_t>(uid));
    if (HObject* found = map->Lookup(key)) return found;
    HObject* calendar = NewObjectOfClass("Object", usersMap);
    calendar->SetInt("UID", static_cast<int32_t>(uid));
    if (!map->Add(key, calendar)) HTHROW(HServerException, 502);
    return calendar;
}

HObject* GetPersonalCalendar() { return PersonalCalendarOf(SystemChild("Personal")); }

HObject* GetPersonalEventMenu() {
    return GetOrCreateChild(GetPersonalCalendar(), "Events", kValueList, "Items");
}

HObject* GetUserPersonalCalendar(uint32_t uid, HDatabase* handle) {
    HGeneralSystem* system = GetGeneralSystem();
    // The login user never needs handle, which may be null in that case.
    if (system->IsLoggedIn() && system->GetLoginUser() != nullptr &&
        system->GetLoginUser()->GetOID() == uid) {
        return PersonalCalendarOf(system->GetObject("Personal"));
    }
    if (handle == nullptr) return nullptr;
    // A handle that is already open is used as it stands, so the caller must have opened it for
    // uid.
    if (!handle->IsOpen()) {
        bool opened = false;
        try {
            opened = system->OpenDatabase(handle, "Personal", 3, static_cast<int32_t>(uid),
                                          nullptr, false, 0, false);
        } catch (const HServerException&) {
            // A refusal by exception and a false answer both end as null.
            opened = false;
        }
        if (!opened) return nullptr;
    }
    return PersonalCalendarOf(handle->GetRootChild("Personal"));
}

HObject* GetEventMarkRoot() {
    return GetOrCreateChild(GetPersonalCalendar(), "EventMark", kObject, "Object");
}

HObject* GetMarkDateMap() { return GetOrCreateChild(GetEventMarkRoot(), "DateMap", kMap, "DateMap"); }

HObject* GetMarkEventMap() {
    return GetOrCreateChild(GetEventMarkRoot(), "EventMap", kMap, "DWordMap");
}

HObject* GetMarkRecord() { return GetOrCreateChild(GetEventMarkRoot(), "Record", kObject, "Record"); }
