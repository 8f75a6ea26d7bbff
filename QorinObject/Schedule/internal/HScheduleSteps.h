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
#include "server/HServer.h"
#include "server/HServerContext.h"

namespace schedule_steps {

// A date as a value.
inline HValue DateValue(const HDate& date) {
    HValue value;
    value.SetDate(date);
    return value;
}

// A run started by a web request; the command line is never refused.
inline bool IsFromPage() {
    HServer* server = HServerContext::Instance().GetServer();
    return server != nullptr && !server->IsCommandLine();
}

// Whether the stored object is a schedule event ("CalendarEvent"); false for
// null.
inline bool IsScheduleEvent(HPersist* object) {
    const char* name = object == nullptr ? nullptr : object->GetClassName();
    return name != nullptr && std::strcmp(name, "CalendarEvent") == 0;
}

// Whether the valid dates from and to lie more than limit days apart (to
// after from); measured by day numbers, without walking the days.
inline bool SpansMoreThan(const HDate& from, const HDate& to, int64_t limit) {
    return HDaysFromCivil(to.year, to.month, to.day) -
               HDaysFromCivil(from.year, from.month, from.day) >
           limit;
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
