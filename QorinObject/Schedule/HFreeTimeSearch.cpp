#include "QorinObject/Schedule/HFreeTimeSearch.h"

#include <algorithm>
#include <cstring>

#include "QorinObject/PersonalTools/HPersonalTools.h"
#include "QorinObject/Schedule/HHolidays.h"
#include "QorinObject/Schedule/HScheduleData.h"
#include "QorinObject/Schedule/internal/HScheduleSteps.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "system/HQorinException.h"

using schedule_steps::DateValue;

namespace {

constexpr int32_t kMinutesPerDay = 24 * 60;

int32_t CeilDiv(int32_t a, int32_t b) { return (a + b - 1) / b; }

// Marks n slots from slot `from` of row `row` (negative or past the row's
// end reaches the neighbouring rows), clamped to the grid.
void Mark(FreeTimeGrid& grid, int32_t row, int32_t from, int32_t n) {
    const int64_t total = static_cast<int64_t>(grid.slots.size());
    int64_t begin = static_cast<int64_t>(row) * grid.rowLength + from;
    int64_t end = begin + n;
    begin = std::max<int64_t>(begin, 0);
    end = std::min<int64_t>(end, total);
    if (begin < end) std::memset(grid.slots.data() + begin, 1, static_cast<size_t>(end - begin));
}

// Minutes from midnight of a time; 24:00 counts as 1440.
int32_t Minutes(const HTime& t) { return t.hour * 60 + t.minute; }

// The slots an event of the day view occupies on day: from its start
// rounded down to its end rounded up (an event ending inside a slot keeps
// the slot occupied), at least one slot. A one-off event begun on an
// earlier day starts at 0:00 and one that ends on a later day runs to
// midnight. False for an event without a start time.
bool EventSlots(HObject* item, const HDate& day, int32_t unit, int32_t& from, int32_t& count) {
    if (item->GetValue("Critical").GetInt() == 0) return false;
    const HValue& setTime = item->GetValue("SetTime");
    const HValue& endTime = item->GetValue("EndTime");
    int32_t start = 0;
    int32_t end = -1;
    if (item->GetValue("IsRegular").GetInt() != 0) {
        start = Minutes(setTime.GetTime());
        if (endTime.GetTime().IsValid()) end = Minutes(endTime.GetTime());
    } else {
        const HDateTime s = setTime.GetDateTime();
        const HDateTime e = endTime.GetDateTime();
        start = s.date.Compare(day) < 0 ? 0 : Minutes(s.time);
        if (e.date.IsValid() && e.date.Compare(day) > 0) {
            end = kMinutesPerDay;
        } else if (e.time.IsValid()) {
            end = Minutes(e.time);
        }
    }
    if (start < 0 || start >= kMinutesPerDay) return false;
    from = start / unit;
    const int32_t to = end < 0 ? from + 1 : std::max(CeilDiv(end, unit), from + 1);
    count = to - from;
    return true;
}

// Marks one member's occupied slots over every row from the day before
// the first date to the day after the last: whole days the day mode
// excludes, the hours outside the window, the exclusion hours, and every
// timed event widened by the margin.
// The days of rows 1 .. days + 2 that the day mode leaves out whole,
// decided once for every member.
std::vector<uint8_t> ExcludedDays(const FreeTimeGrid& grid, const HDate& first, int32_t dayMode) {
    std::vector<uint8_t> excluded(static_cast<size_t>(grid.days) + 3, 0);
    if (dayMode != 0 && dayMode != 2) return excluded;
    HDate day = first;
    day.PrevDay();
    for (int32_t row = 1; row <= grid.days + 2; ++row, day.NextDay()) {
        excluded[row] = (IsWorkingDay(day) != 0) == (dayMode == 2) ? 1 : 0;
    }
    return excluded;
}

void MarkMember(FreeTimeGrid& grid, HObject* map, const FreeTimeSearch& s,
                const std::vector<uint8_t>& excluded, int32_t margin, bool exclusion) {
    const int32_t unit = 60 / grid.slotsPerHour;
    const int32_t widen = margin > 0 ? CeilDiv(margin, unit) : 0;
    HDate day = s.first;
    day.PrevDay();
    for (int32_t row = 1; row <= grid.days + 2; ++row, day.NextDay()) {
        if (excluded[row] != 0) {
            Mark(grid, row, 0, grid.rowLength);
            continue;
        }
        if (exclusion) {
            const int32_t from = std::clamp(s.exclusionStart, 0, 24) * grid.slotsPerHour;
            const int32_t to = std::clamp(s.exclusionEnd, 0, 24) * grid.slotsPerHour;
            if (from < to) Mark(grid, row, from, to - from);
        }
        Mark(grid, row, 0, s.startHour * grid.slotsPerHour);
        Mark(grid, row, s.endHour * grid.slotsPerHour,
             grid.rowLength - s.endHour * grid.slotsPerHour);
        // A day the calendar cannot open keeps the marks made so far.
        HObject* view = RequireMap(map)->Lookup(DateValue(day));
        HCollection* items = AsCollection(view);
        if (items == nullptr) continue;
        view->SetValue("SetHour", HValue(0));
        view->SetValue("EndHour", HValue(24));
        view->SetValue("Unit", HValue(unit));
        // Every timed event of the day, overlapping ones included, so that
        // no event hides behind another.
        view->SetValue("AllEvents", HValue(1));
        HIterator* it = items->GetIterator();
        while (it != nullptr && it->HasNext()) {
            HObject* item = it->GetNext();
            int32_t from = 0, count = 0;
            if (item == nullptr || !EventSlots(item, day, unit, from, count)) continue;
            Mark(grid, row, from - widen, count + 2 * widen);
        }
    }
}

void Select(HObject* map, uint32_t member) {
    map->SetValue("SID", HValue(static_cast<int32_t>(member)));
}

HVector* FreeTimesList() {
    HObject* calendar =
        GetOrCreateChild(GetPersonalDraft(), "Calendar", schedule_data::kObject, "Object");
    return RequireVector(
        GetOrCreateChild(calendar, "FreeTimes", schedule_data::kValueList, "Items"));
}

int32_t DayCount(const HDate& first, const HDate& last) {
    return static_cast<int32_t>(HDaysFromCivil(last.year, last.month, last.day) -
                                HDaysFromCivil(first.year, first.month, first.day)) +
           1;
}

// The search's parameters come from a request: every one that sizes the
// grid or indexes into it is checked before anything is allocated.
void CheckParameters(const FreeTimeSearch& s) {
    if (s.users.empty() && s.facilities.empty()) HTHROW(HQorinException, 14309);
    if (s.endHour <= s.startHour || s.startHour < 0 || s.endHour > 24) {
        HTHROW(HServerException, 10406);
    }
    if (s.unit < 1 || s.unit > 60 || 60 % s.unit != 0) HTHROW(HServerException, 10401);
    if (!s.first.IsValid() || !s.last.IsValid() || s.last.Compare(s.first) < 0) {
        HTHROW(HServerException, 10401);
    }
    if (DayCount(s.first, s.last) > kFreeTimeMaxDays) HTHROW(HServerException, 10401);
    if (s.margin > kFreeTimeMaxMargin) HTHROW(HServerException, 10401);
}

}  // namespace

int32_t SearchFreeTimes(const FreeTimeSearch& s) {
    CheckParameters(s);
    FreeTimeGrid grid;
    grid.days = DayCount(s.first, s.last);
    grid.slotsPerHour = 60 / s.unit;
    grid.rowLength = 24 * grid.slotsPerHour;
    grid.slots.assign(static_cast<size_t>(grid.days + 4) * grid.rowLength, 0);
    // A duration shorter than one slot still needs one: a period of no
    // slots would be listed again and again at the same place.
    const int32_t needed = std::max(s.duration / s.unit, 1);
    HObject* map = GetSharedCalendarMap();
    const std::vector<uint8_t> excluded = ExcludedDays(grid, s.first, s.dayMode);
    for (uint32_t user : s.users) {
        Select(map, user);
        MarkMember(grid, map, s, excluded, s.margin, s.exclusion);
    }
    HVector* list = FreeTimesList();
    const bool anyOne = s.facilityMode != nullptr && HStrCmpNoCase(s.facilityMode, "sor") == 0;
    if (s.facilities.empty() || !anyOne) {
        for (uint32_t facility : s.facilities) {
            Select(map, facility);
            MarkBusySlots(grid, s.first, s.last, s.dayMode, s.startHour, s.endHour, s.unit);
        }
        list->RemoveAll();
        return CollectFreeTimes(grid, list, 0, s.first, s.startHour, s.endHour, s.unit, needed,
                                s.limit, 0);
    }
    list->RemoveAll();
    FreeTimeGrid copy = grid;
    int32_t count = 0;
    for (uint32_t facility : s.facilities) {
        std::copy(grid.slots.begin(), grid.slots.end(), copy.slots.begin());
        Select(map, facility);
        MarkBusySlots(copy, s.first, s.last, s.dayMode, s.startHour, s.endHour, s.unit);
        count = CollectFreeTimes(copy, list, facility, s.first, s.startHour, s.endHour, s.unit,
                                 needed, s.limit, count);
        if (count >= s.limit) break;
    }
    return count;
}

void MarkBusySlots(FreeTimeGrid& grid, const HDate& first, const HDate& last, int32_t dayMode,
                   int32_t startHour, int32_t endHour, int32_t unit) {
    if (grid.slots.empty() || grid.slotsPerHour * unit != 60) return;
    FreeTimeSearch s;
    s.first = first;
    s.last = last;
    s.dayMode = dayMode;
    s.startHour = std::clamp(startHour, 0, 24);
    s.endHour = std::clamp(endHour, 0, 24);
    MarkMember(grid, GetSharedCalendarMap(), s, ExcludedDays(grid, first, dayMode), 0, false);
}

int32_t CollectFreeTimes(const FreeTimeGrid& grid, HVector* list, uint32_t id, const HDate& first,
                         int32_t startHour, int32_t endHour, int32_t unit, int32_t needed,
                         int32_t limit, int32_t count) {
    if (grid.slots.empty() || list == nullptr) return -1;
    const int32_t sph = grid.slotsPerHour;
    const int32_t begin = std::clamp(startHour, 0, 24) * sph;
    const int32_t end = std::clamp(endHour, 0, 24) * sph;
    needed = std::max(needed, 1);
    auto timeAt = [&](int32_t slot) {
        HValue v;
        v.SetTime(HTime(slot / sph, (slot % sph) * unit, 0, 0));
        return v;
    };
    HDate date = first;
    for (int32_t d = 0; d < grid.days; ++d, date.NextDay()) {
        const uint8_t* row = grid.slots.data() + static_cast<size_t>(d + 2) * grid.rowLength;
        int32_t c = begin;
        while (c < end) {
            // The run may end at midnight but not go past it.
            if (c + needed > grid.rowLength) break;
            int32_t busy = -1;
            for (int32_t k = needed - 1; k >= 0; --k) {
                if (row[c + k] != 0) {
                    busy = c + k;
                    break;
                }
            }
            if (busy >= 0) {
                c = busy + 1;
                continue;
            }
            list->Add(HValue(static_cast<int32_t>(id)));
            list->Add(DateValue(date));
            list->Add(timeAt(c));
            list->Add(timeAt(c + needed));
            c += needed;
            if (++count == limit) return count;
        }
    }
    return count;
}

int32_t WidenSlotRange(int32_t baseHour, int32_t margin, int32_t slotsPerHour, int32_t totalSlots,
                       int32_t unit, int32_t& hour, int32_t& minute, int32_t& length) {
    if (unit <= 0 || slotsPerHour <= 0) return hour;
    int32_t slot = (hour - baseHour) * slotsPerHour + CeilDiv(minute, unit);
    const int32_t m = margin > 0 ? CeilDiv(margin, unit) : 0;
    if (slot < 0) {
        slot = 0;
        length += m;
    } else {
        slot -= m;
        length += 2 * m;
        if (slot < 0) {
            length += slot;
            slot = 0;
        }
    }
    if (slot + length > totalSlots) length = std::max(totalSlots - slot, 0);
    hour = baseHour + slot / slotsPerHour;
    minute = unit * (slot % slotsPerHour);
    return hour;
}
