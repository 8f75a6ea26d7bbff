#ifndef QORINOBJECT_SCHEDULE_HHOLIDAYS_H_
#define QORINOBJECT_SCHEDULE_HHOLIDAYS_H_

// The installation's holidays (Calendar / "Holidays", a banner map of
// one-day entries, each an "Object" with the string "Name"), the login
// user's anniversaries (Personal / "Calendar" / "Anniversaries", an
// "AnniversaryMap" keyed by dates of year 0), the working-day test of the
// free-time search, event menus, per-user calendar access and three month
// steps. A day holds at most one holiday and a month and day at most one
// anniversary: adding a second is HServerException 10412, importing a row
// replaces the first.
//
// Holidays belong to every user: from a web request only an administrator
// changes or imports them (10104); a command-line run is never refused.

#include <cstdint>

#include "VESKTools/HDate.h"
#include "VESKTools/HValue.h"

class HObject;
class HProperties;
class HStringList;

// --- Holidays -------------------------------------------------------------------
// 1; 10412 when the date has a holiday, 502 when the map refuses otherwise.
int32_t AddHoliday(const HDate& date, const char* name);
// 1; 501 without a holiday under the date, 502 when the map refuses.
int32_t RenameHoliday(const HDate& date, const char* name);
// 1 when a holiday was removed, else 0.
int32_t RemoveHoliday(const HDate& date);
// Removes the holidays of every day of the year; 1.
int32_t RemoveHolidaysOfYear(int32_t year);
// Fields: the date ("Y/M/D", or "M/D" completed by the year of the
// options' "Date"), the name. Answers 0, or 101 (no valid "Date" option),
// 10401 (bad date) or 502 (map refused); never throws for a bad row.
int32_t ImportHolidayRow(const HStringList& row, HProperties* options);
// 0 on Saturdays, Sundays and holidays, else 1.
int32_t IsWorkingDay(const HDate& date);

// --- Anniversaries ----------------------------------------------------------------
// The login user's anniversary map (made when missing).
HObject* GetAnniversaryMap();
// 1; 10401 for a month and day that no year-0 date has, 10412 when the day
// has an anniversary, 502 when the map refuses otherwise.
int32_t AddAnniversary(int32_t month, int32_t day, const char* name);
// 1 when removed, else 0; 10401 for a bad month and day.
int32_t RemoveAnniversary(int32_t month, int32_t day);
int32_t RemoveAllAnniversaries();
// Fields: the date ("Y/M/D", whose year is dropped, or "M/D"), the name.
// 0 or 10401; HServerException 502 (thrown) when the map refuses.
int32_t ImportAnniversaryRow(const HStringList& row);

// --- Settings ---------------------------------------------------------------------
// The login user's event menu := the non-empty lines of text; 1. 10102
// without a login user.
int32_t SetPersonalEventMenu(const char* text);
// User 0: 0. Otherwise the "Access" of the user's calendar object from the
// arguments; 1. From a web request only the user himself or an
// administrator may (10104).
int32_t SetUserCalendarAccess(uint32_t userID, HProperties* args);

// --- Month steps (a date value that holds no date means today) ----------------------
// The same day count months earlier; a day the target month lacks gives
// the first day of the month after it. The empty value when the value
// holds no date.
HValue ShiftMonthsBack(const HValue& date, int32_t count);
// The last day of a period of count months from the date: the day before
// the same day count months later, or the last day of the target month
// when it lacks that day.
HValue PeriodEndAfterMonths(const HValue& date, int32_t count);
// result := the date count months later (count 0: 3), the day reduced to
// the target month's length; the date unchanged when a step leaves the
// years a date can hold.
void AddMonthsClamped(const HDate& date, int32_t count, HDate& result);

#endif  // QORINOBJECT_SCHEDULE_HHOLIDAYS_H_
