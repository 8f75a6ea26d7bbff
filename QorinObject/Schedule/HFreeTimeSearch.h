#ifndef QORINOBJECT_SCHEDULE_HFREETIMESEARCH_H_
#define QORINOBJECT_SCHEDULE_HFREETIMESEARCH_H_

// The free-time search: periods in which a set of users, and one or all of
// a set of facilities, have no timed event of the shared calendar. The
// search fills an occupancy grid in memory (one byte per slot of `unit`
// minutes, 0 free and 1 occupied; one row of 24 hours per day for the day
// before the first date, every searched date and the day after the last
// date, plus a spare row at each end, so that margins running over
// midnight land in a neighbouring row), then lists the free periods in the
// login user's Personal / "Draft" / "Calendar" / "FreeTimes" ("Items"),
// four values a period: the facility ID ("sor" mode) or 0, the date, the
// start time and the end time (24:00 for a period ending at midnight).
//
// The grid is allocated once per search (in "sor" mode one working copy
// besides it). The "SID" selection stays on the shared calendar map after
// a search.

#include <cstdint>
#include <vector>

#include "VESKTools/HDate.h"

class HObject;
class HVector;

// Search parameters, as a search form gives them.
struct FreeTimeSearch {
    HDate first;
    HDate last;
    // 0: working days only; 2: only Saturdays, Sundays and holidays; any
    // other value: every day.
    int32_t dayMode = 1;
    // The daily window in which a period may lie; 0 <= start < end <= 24.
    int32_t startHour = 0;
    int32_t endHour = 24;
    // Grid step in minutes: 1-60 and a divisor of 60.
    int32_t unit = 30;
    // Length of a period in minutes; at least one slot is needed.
    int32_t duration = 60;
    std::vector<uint32_t> users;
    std::vector<uint32_t> facilities;
    // The search stops once this many periods are listed.
    int32_t limit = 0;
    // Minutes kept free before and after each event of the users (0 or
    // less: none; at most a day).
    int32_t margin = 0;
    // When set, the hours from exclusionStart to exclusionEnd are occupied
    // every day.
    bool exclusion = false;
    int32_t exclusionStart = 0;
    int32_t exclusionEnd = 0;
    // "sor" (case ignored): a period needs any one facility, searched one
    // after another; anything else: all of them.
    const char* facilityMode = nullptr;
};

// The occupancy grid of one search; rows = searched days + 4.
struct FreeTimeGrid {
    std::vector<uint8_t> slots;
    int32_t rowLength = 0;
    int32_t slotsPerHour = 0;
    int32_t days = 0;
};

// Most days one search covers, and the largest margin (minutes): the grid
// is allocated from them.
constexpr int32_t kFreeTimeMaxDays = 366;
constexpr int32_t kFreeTimeMaxMargin = 24 * 60;

// Runs the search and fills "FreeTimes"; answers the count listed.
// HQorinException 14309 without users and facilities; HServerException
// 10406 unless 0 <= start hour < end hour <= 24; 10401 for a unit outside
// 1-60 or not dividing 60, invalid dates, a last date before the first,
// more than kFreeTimeMaxDays days, or a margin above kFreeTimeMaxMargin.
int32_t SearchFreeTimes(const FreeTimeSearch& search);

// Marks the occupied slots of the member selected on the shared calendar
// ("SID") over the grid's days (no margin, no exclusion hours).
void MarkBusySlots(FreeTimeGrid& grid, const HDate& first, const HDate& last, int32_t dayMode,
                   int32_t startHour, int32_t endHour, int32_t unit);

// Appends to list the free periods of the grid's searched dates that start
// from startHour up to endHour, each `needed` slots long, until the
// running count reaches limit; answers the running count (-1 for an empty
// grid).
int32_t CollectFreeTimes(const FreeTimeGrid& grid, HVector* list, uint32_t id, const HDate& first,
                         int32_t startHour, int32_t endHour, int32_t unit, int32_t needed,
                         int32_t limit, int32_t count);

// Widens the period at hour:minute of length slots by the margin (rounded
// up to whole slots) on both sides, within 0..totalSlots of a grid that
// starts at baseHour; writes back hour, minute and length and answers the
// hour.
int32_t WidenSlotRange(int32_t baseHour, int32_t margin, int32_t slotsPerHour, int32_t totalSlots,
                       int32_t unit, int32_t& hour, int32_t& minute, int32_t& length);

#endif  // QORINOBJECT_SCHEDULE_HFREETIMESEARCH_H_
