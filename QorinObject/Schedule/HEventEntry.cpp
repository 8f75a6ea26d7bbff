/*
 * Helps event entry requests find an event in a calendar, write its texts and check a date or a
 * private flag against the calendar's settings. The Find functions return null when nothing
 * suitable is there, and the Lookup functions turn that null into an exception. What they return
 * is the calendar's wrapper, not the stored event. The advance limit and the clearing of old
 * events both step month by month from today and then restore the day number.
 */
#include "QorinObject/Schedule/HEventEntry.h"

#include <algorithm>
#include <cstring>

#include "QorinObject/Schedule/HBTreeCalendar.h"
#include "QorinObject/Schedule/HCalendarWrapper.h"
#include "QorinObject/Schedule/HScheduleData.h"
#include "VESKTools/HException.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HSjis.h"
#include "odb/HMap.h"
#include "odb/HPersist.h"
#include "system/HQorinException.h"

namespace {

HCalendar* CalendarOf(HObject* object) {
    return object == nullptr ? nullptr : static_cast<HCalendar*>(object->QueryType(HTYPE_CALENDAR));
}

// A request names the event: an object of another kind under that ID is
// not an event of the calendar.
bool IsScheduleEvent(HObject* wrapper) {
    auto* calendarWrapper = dynamic_cast<HCalendarWrapper*>(wrapper);
    // GetEvent loads the event, so an ID whose event cannot be loaded is refused like one of the
    // wrong class.
    HPersist* event = calendarWrapper == nullptr ? nullptr : calendarWrapper->GetEvent();
    if (event == nullptr) return false;
    const char* name = event->GetClassName();
    return name != nullptr && std::strcmp(name, "CalendarEvent") == 0;
}

// The day number of today on the reached month, reduced to its length.
void TakeDay(HDate& date, const HDate& today) {
    // On the 31st, a month of 30 days gives 30, while the 15th stays 15. Callers do this once
    // after the last step, so a short month on the way does not lower the final day.
    date.day = static_cast<uint8_t>(std::min<int32_t>(today.day, date.GetDaysInMonth()));
}

}  // namespace

HObject* FindCalendarEvent(HObject* calendar, const HValue& date, uint32_t oid) {
    HCalendar* map = CalendarOf(calendar);
    if (map == nullptr) return nullptr;
    HObject* wrapper = map->LookupItem(date, oid);
    return IsScheduleEvent(wrapper) ? wrapper : nullptr;
}

HObject* LookupCalendarEvent(HObject* calendar, const HValue& date, uint32_t oid) {
    HObject* wrapper = FindCalendarEvent(calendar, date, oid);
    if (wrapper == nullptr) HTHROW(HServerException, 501);
    return wrapper;
}

HObject* FindCalendarEventAnyDate(HObject* calendar, uint32_t oid) {
    HValue any;
    any.SetDate(HDate());
    return FindCalendarEvent(calendar, any, oid);
}

HObject* LookupCalendarEventAnyDate(HObject* calendar, uint32_t oid) {
    HObject* wrapper = FindCalendarEventAnyDate(calendar, oid);
    if (wrapper == nullptr) HTHROW(HServerException, 501);
    return wrapper;
}

void SetEventTexts(HObject* event, const char* word, const char* detail, const char* memo,
                   bool isPrivate) {
    if (event == nullptr) return;
    event->SetValue("Event", HValue(word == nullptr ? "" : word));
    event->SetValue("Detail", HValue(detail == nullptr ? "" : detail));
    event->SetValue("Memo", HValue(memo == nullptr ? "" : memo));
    // The title is made of the event word and the detail.
    if (HMbsIsBlank(word) && HMbsIsBlank(detail)) {
        event->RemoveValue("Event");
        event->RemoveValue("Detail");
    }
    if (isPrivate) {
        event->SetValue("Private", HValue(1));
    } else {
        event->RemoveValue("Private");
    }
}

void CheckAdvanceLimit(const HDate& date) {
    const int32_t advance = GetCalendarRoot()->GetValue("Advance").GetInt();
    // A setting of 0 means no limit, and then even an invalid date passes.
    if (advance == 0) return;
    if (!date.IsValid()) HTHROW(HQorinException, 14313);
    HDate today;
    today.SetToday();
    HDate limit = today;
    // A setting of 10 counts as 6. The last day itself is allowed: on 31 August with 1 month the
    // limit is 30 September, and 1 October is refused.
    const int32_t months = advance > 6 ? 6 : advance;
    for (int32_t i = 0; i < months; ++i) {
        if (!limit.NextMonth(1)) return;
    }
    TakeDay(limit, today);
    if (date.Compare(limit) > 0) HTHROW(HQorinException, 14313);
}

int32_t CheckPrivateAllowed() {
    const int32_t allowed = GetCalendarRoot()->GetValue("Private").GetInt();
    if (allowed == 0) HTHROW(HQorinException, 14326);
    return allowed;
}

void PurgeExpiredEvents() {
    HObject* root = GetCalendarRoot();
    const HValue save = root->GetValue("SaveMonths");
    const bool empty = save.IsEmpty() || (save.GetType() == HValue::TYPE_STRING &&
                                          (save.GetText() == nullptr || *save.GetText() == '\0'));
    // An unset or blank setting means 12 months, whereas an explicit 0 or a negative number turns
    // the clearing off. Reading a blank directly as a number could not keep these cases apart.
    const int32_t months = empty ? 12 : save.GetInt();
    if (months <= 0) return;
    HDate today;
    today.SetToday();
    HDate limit = today;
    for (int32_t i = 0; i < months; ++i) {
        // If the months cannot be counted back, nothing is cleared, rather than using a limit
        // reached only halfway.
        if (!limit.PrevMonth(0)) return;
    }
    TakeDay(limit, today);
    HCalendar* calendar = CalendarOf(root->GetObject("SharedCalendar"));
    if (calendar == nullptr) return;
    calendar->PurgeBefore(limit);
}
