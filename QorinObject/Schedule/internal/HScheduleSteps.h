// Small steps shared by the schedule sources (calendar changes, facility
// checks, schedule events, the shared calendar); included only by them.
#ifndef QORINOBJECT_SCHEDULE_INTERNAL_HSCHEDULESTEPS_H_
#define QORINOBJECT_SCHEDULE_INTERNAL_HSCHEDULESTEPS_H_

#include <cstdint>
#include <cstring>

#include "VESKTools/HDate.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HValue.h"
#include "odb/HPersist.h"

namespace schedule_steps {

// A date as a value.
inline HValue DateValue(const HDate& date) {
    HValue value;
    value.SetDate(date);
    return value;
}

// Whether the stored object is a schedule event ("CalendarEvent"); false for
// null.
inline bool IsScheduleEvent(HPersist* object) {
    const char* name = object == nullptr ? nullptr : object->GetClassName();
    return name != nullptr && std::strcmp(name, "CalendarEvent") == 0;
}

// Days from 1970-01-01 to a valid date (proleptic Gregorian calendar).
inline int64_t DayNumber(const HDate& date) {
    const int64_t m = date.month;
    const int64_t y = date.year - (m <= 2 ? 1 : 0);
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

// Whether the valid dates from and to lie more than limit days apart (to
// after from); measured by day numbers, without walking the days.
inline bool SpansMoreThan(const HDate& from, const HDate& to, int64_t limit) {
    return DayNumber(to) - DayNumber(from) > limit;
}

// Visits the leaf items of a calendar tree in key order until visit answers
// true; true then.
template <class N, class T, class Visit>
bool WalkLeaves(N* node, const Visit& visit) {
    HPtrList& items = node->GetItems().GetList();
    for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
        T* item = static_cast<T*>(items.GetNext(pos));
        if (node->GetLevel() == 0) {
            if (visit(item)) return true;
        } else if (N* child = node->LoadChild(item); child != nullptr) {
            if (WalkLeaves<N, T>(child, visit)) return true;
        }
    }
    return false;
}

}  // namespace schedule_steps

#endif  // QORINOBJECT_SCHEDULE_INTERNAL_HSCHEDULESTEPS_H_
