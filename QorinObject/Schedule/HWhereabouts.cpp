/*
 * Stores where a user is and how to reach him, and finds the event a user or facility is in at a
 * given moment. The setters first demand a login, then write named values into calendar objects,
 * while the marker file functions hand over to GetWhereStatusFiles. FindCurrentEvent sets up the
 * shared calendar map through named values, looks up one day and searches its items in up to three
 * passes. The map is shared state, so its viewer settings are put back on the way out.
 */
#include "QorinObject/Schedule/HWhereabouts.h"

#include <string>

#include "QorinObject/PersonalTools/HPersonalTools.h"
#include "QorinObject/Schedule/HScheduleData.h"
#include "QorinObject/Schedule/HSharedCalendarMap.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HValues.h"
#include "server/HGeneralSystem.h"
#include "server/HLoginUser.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "system/HArgs.h"

namespace {

HValue Text(const char* text) { return HValue(HString(text == nullptr ? "" : text)); }

HValue RunStamp() {
    // The request's time is preferred, so values written in one request carry the same stamp; the
    // clock serves only when that time is zero or negative.
    int32_t now = GetGeneralSystem()->GetRequestTime();
    if (now <= 0) now = HGetCurrentTime();
    HValue value;
    value.SetTimeStamp(now);
    return value;
}

HObject* WhereOf(uint32_t uid) {
    return GetOrCreateChild(GetUserCalendar(uid), "Where", schedule_data::kObject, "Object");
}

// Zero is kept as a missing value, not as a stored 0.
void SetOrRemove(HObject* object, const char* name, int32_t value) {
    if (value != 0) {
        object->SetValue(name, HValue(value));
    } else {
        object->RemoveValue(name);
    }
}

// The shared calendar's viewer settings, put back on every exit.
class ViewerSettings {
public:
    explicit ViewerSettings(HSharedCalendarMap* map)
        : m_map(map), m_noPrivate(map->GetNoPrivate()), m_viewer(map->GetViewer()) {}
    ~ViewerSettings() {
        m_map->SetValue("NoPrivate", HValue(m_noPrivate));
        m_map->SetValue("LID", m_viewer);
    }

private:
    // Not owned: the map must outlive this guard, whose destructor writes to it.
    HSharedCalendarMap* m_map;
    int32_t m_noPrivate;
    HValue m_viewer;
};

// A value of another type gives a default HDateTime, whose validity FindCurrentEvent tests before
// using it.
HDateTime DateTimeOf(const HValue& value) {
    return value.GetType() == HValue::TYPE_DATETIME ? value.GetDateTime() : HDateTime();
}

HTime TimeOf(const HValue& value) {
    if (value.GetType() == HValue::TYPE_TIME) return value.GetTime();
    if (value.GetType() == HValue::TYPE_DATETIME) return value.GetDateTime().time;
    return HTime();
}

// start plus unit minutes; past the day's end it stops at 24:00.
HTime AddMinutes(const HTime& start, int32_t unit) {
    // With unit 30, 23:45 is 1425 minutes, and 1455 is cut to 1440, giving 24:00 on the same day.
    // A zero or negative unit adds nothing.
    int32_t minutes = start.hour * 60 + start.minute + (unit > 0 ? unit : 0);
    if (minutes > 24 * 60) minutes = 24 * 60;
    return HTime(minutes / 60, minutes % 60, 0, 0);
}

}  // namespace

int32_t SetWhereAndContact(uint32_t uid, const char* place, const char* detail,
                           const char* contact) {
    RequireLoginUserID();
    GetUserCalendar(uid)->SetValue("Contact", Text(contact));
    HObject* where = WhereOf(uid);
    where->SetValue("Place", Text(place));
    where->SetValue("Detail", Text(detail));
    where->SetValue("MTime", RunStamp());
    return 1;
}

int32_t SetWherePlace(uint32_t uid, const char* place) {
    RequireLoginUserID();
    HObject* where = WhereOf(uid);
    where->SetValue("Place", Text(place));
    where->SetValue("Detail", Text(""));
    where->SetValue("MTime", RunStamp());
    return 1;
}

int32_t SetPlacesMenu(const char* lines, int32_t hide) {
    RequireLoginUserID();
    HObject* calendar = GetPersonalCalendar();
    calendar->SetValue("HideSystemPlacesMenus", HValue(hide));
    HVector* places = RequireVector(
        GetOrCreateChild(calendar, "Places", schedule_data::kValueList, "Items"));
    // The new lines replace the old menu; null or empty text leaves it empty.
    places->RemoveAll();
    const std::string text = lines == nullptr ? "" : lines;
    size_t begin = 0;
    // For "A", CR, LF, LF, "B" the passes begin at 0, 3 and 4: "A" loses its CR, the empty line is
    // skipped, "B" is added, and begin becomes 6, past the size of 5.
    while (begin <= text.size()) {
        size_t end = text.find('\n', begin);
        // Without this, npos + 1 would wrap to 0 and the loop would start again from the first
        // line.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) places->Add(Text(line.c_str()));
        begin = end + 1;
    }
    return 1;
}

int32_t SetPersonalSyncWhere(int32_t value) {
    RequireLoginUserID();
    SetOrRemove(GetPersonalCalendar(), "SyncWhere", value);
    return 1;
}

HObject* SetSystemSyncWhere(int32_t value) {
    RequireLoginUserID();
    GetGeneralSystem()->RequireAdministrator();
    HObject* calendar = GetGeneralSystem()->GetObject("Calendar");
    if (calendar != nullptr) SetOrRemove(calendar, "SyncWhere", value);
    return calendar;
}

int32_t ClearWhereStatus(uint32_t uid) {
    RequireLoginUserID();
    return GetWhereStatusFiles().RemoveAll(uid);
}

void SetStatusTimeArgument(uint32_t uid, HString& state) {
    HDateTime when;
    GetWhereStatusFiles().GetStatus(uid, state, when);
    HProperty* argument = GetCGIArgs().Find("StatusTime", nullptr);
    if (argument == nullptr) argument = GetCGIArgs().Add("StatusTime");
    // -1 marks a missing time, so a stamp of 0 still counts as a time.
    const int32_t stamp = when.IsValid() ? when.GetTimeT() : -1;
    if (stamp >= 0) {
        argument->value.SetTimeStamp(stamp);
    } else {
        // Overwrites what the request itself may have sent under this name.
        argument->value = HValue();
    }
}

HObject* FindCurrentEvent(uint32_t member, const HDate& date, const HTime& time, bool hidePrivate,
                          bool untimed, bool banner) {
    if (!date.IsValid() || !time.IsValid()) return nullptr;
    HObject* calendarRoot = GetGeneralSystem()->GetObject("Calendar");
    auto* map = dynamic_cast<HSharedCalendarMap*>(
        calendarRoot == nullptr ? nullptr : calendarRoot->GetObject("SharedCalendar"));
    if (map == nullptr) return nullptr;
    // Must stand before the first change to the map, so that the early returns and exceptions
    // below also restore the settings.
    ViewerSettings restore(map);
    map->SetValue("SID", HValue(static_cast<int32_t>(member)));
    const uint32_t login = LoginUserID();
    // Without hidePrivate the map keeps the viewer settings it already has.
    if (hidePrivate) {
        map->SetValue("NoPrivate", HValue(1));
        map->SetValue("LID", HValue(static_cast<int32_t>(login)));
    }
    HValue key;
    key.SetDate(date);
    HObject* day = map->Lookup(key);
    HCollection* items = AsCollection(day);
    if (items == nullptr || items->IsEmpty()) return nullptr;
    day->SetValue("EndTime", HValue(1));
    const HDateTime now(date, time);
    const int32_t unit = calendarRoot->GetValue("Unit").GetInt();
    // Gives the first accepted item in the collection's order; each call asks for the iterator
    // again, so a later pass does not go on where the last one stopped.
    auto walk = [&](auto accept) -> HObject* {
        HIterator* it = items->GetIterator();
        while (it != nullptr && it->HasNext()) {
            HObject* item = it->GetNext();
            if (item != nullptr && accept(item)) return item;
        }
        return nullptr;
    };
    // First choice: an item with "Critical" set that is no banner and whose time span contains the
    // moment asked for.
    HObject* found = walk([&](HObject* item) {
        if (item->GetValue("Critical").GetInt() == 0 || item->GetValue("Banner").GetInt() != 0) {
            return false;
        }
        HDateTime start = DateTimeOf(item->GetValue("SetTime"));
        HDateTime end = DateTimeOf(item->GetValue("EndTime"));
        // With neither value a valid date-time, the item may carry bare times; these are placed on
        // the date asked for.
        if (!start.IsValid() && !end.IsValid()) {
            start = HDateTime(date, TimeOf(item->GetValue("SetTime")));
            end = HDateTime(date, TimeOf(item->GetValue("EndTime")));
        }
        if (!start.IsValid() && !end.IsValid()) return false;
        // An item without an end time lasts one unit: with unit 30, a 9:00 start ends at 9:30, on
        // the start's date if no end date is known.
        if (!end.time.IsValid()) {
            if (!start.time.IsValid()) return false;
            end.time = AddMinutes(start.time, unit);
            if (!end.date.IsValid()) end.date = start.date;
        }
        // The start belongs to the span, the end does not: an event from 9:00 to 10:00 matches at
        // 9:00 but not at 10:00, so of two adjoining events only the later one matches.
        return start.Compare(now) <= 0 && end.Compare(now) > 0;
    });
    if (found == nullptr && untimed) {
        found = walk([&](HObject* item) {
            if (item->GetValue("Critical").GetInt() != 0 || item->GetValue("Banner").GetInt() != 0) {
                return false;
            }
            // Another member's private item is passed over here even when hidePrivate is false.
            return member == login || item->GetValue("Private").GetInt() == 0;
        });
    }
    if (found == nullptr && banner) {
        found = walk([](HObject* item) { return item->GetValue("Banner").GetInt() != 0; });
    }
    return found;
}
