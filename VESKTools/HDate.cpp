/*
 * Calendar arithmetic is done on the date fields themselves, while anything tied to a clock goes
 * through 32-bit time stamps and the C library's local time conversion. Day steps hand over to
 * month steps at a month's edge, and the weekday comes from a day number counted from 1970-01-01,
 * so neither depends on the range of a stamp. Two process-wide variables hold the clock shift;
 * they are read and written without locking. Steps change a date in place, so a result of 0 can
 * leave an invalid date behind.
 */
#include "VESKTools/HDate.h"

#include <climits>
#include <cstdint>
#include <ctime>

namespace {

constexpr int32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Stamps outside the 32-bit range do not convert.
bool FitsTimeStamp(time_t t) {
    return t >= static_cast<time_t>(INT32_MIN) && t <= static_cast<time_t>(INT32_MAX);
}

// Process-wide clock shift: 0 in g_setTime means the real time.
int32_t g_setTime = 0;
// Real time at which a shift started from the unshifted state. The shifted clock is real time +
// g_setTime - g_baseTime: with base 1000 and set 5000, a real time of 1010 reads as 5010.
int32_t g_baseTime = 0;

int32_t RealTime() { return static_cast<int32_t>(time(nullptr)); }

// Month length used by HMakeTime: the table, February by the leap rule, and
// 0 outside the range a 32-bit stamp covers (1970-2037) or a bad month.
int32_t StampMonthLength(int32_t year, int32_t month) {
    if (year < 1970 || year > 2037 || month < 1 || month > 12) return 0;
    return HGetDaysInMonth(year, month);
}

}  // namespace

int32_t HGetDaysInMonth(int32_t year, int32_t month) {
    // Guards the table index below; the unset month 255 ends here too.
    if (month < 1 || month > 12) return 0;
    if (month == 2 && IsLeapYear(year)) return 29;
    return kMonthDays[month - 1];
}

// Howard Hinnant's days_from_civil / civil_from_days: 400-year eras of
// 146097 days, each year counted from 1 March so the leap day falls last.
int64_t HDaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // January and February count as months of the previous March-based year.
    y -= m <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are moved down first: year -1 gives era -1
    // and year-of-era 399, never a negative remainder.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // With March as month 0, (153 * mp + 2) / 5 is the number of days before month mp: 31 for
    // April, 306 for January.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day count from 0000-03-01 to 1970-01-01. For 1970-01-01 itself, era 4 and
    // day-of-era 135080 add up to 719468, giving 0.
    return era * 146097 + doe - 719468;
}

void HCivilFromDays(int64_t z, int64_t* y, int64_t* m, int64_t* d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. The last term matters on the final day of an
    // era only: 146096 becomes 145999, which gives year 399 rather than 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverse of the days-before-month formula: day 306 gives mp 10, which maps to January.
    const int64_t mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = yoe + era * 400 + (*m <= 2 ? 1 : 0);
}

// ---- HDate ------------------------------------------------------------------

int32_t HDate::IsValid() const {
    if (year == kUnsetYear || month < 1 || month > 12) return 0;
    return day >= 1 && day <= HGetDaysInMonth(year, month) ? 1 : 0;
}

int32_t HDate::Compare(const HDate& other) const {
    if (year != other.year) return year < other.year ? -1 : 1;
    const int32_t m1 = static_cast<int8_t>(month), m2 = static_cast<int8_t>(other.month);
    if (m1 != m2) return m1 < m2 ? -1 : 1;
    const int32_t d1 = static_cast<int8_t>(day), d2 = static_cast<int8_t>(other.day);
    if (d1 != d2) return d1 < d2 ? -1 : 1;
    return 0;
}

int32_t HDate::GetDaysInMonth() const {
    if (year == kUnsetYear) return 0;
    return HGetDaysInMonth(year, month);
}

int32_t HDate::GetWeekday() const {
    // Computed from the proleptic Gregorian calendar for every valid date: a
    // 32-bit clock conversion would stop calendars at 2038.
    if (!IsValid()) return -1;
    const int64_t days = HDaysFromCivil(year, month, day);
    const int64_t wd = (days + 4) % 7;  // 1970-01-01 was a Thursday
    // The remainder keeps the sign of the day number: 1969-12-27 is day -5, gives -1, and becomes
    // 6, Saturday.
    return static_cast<int32_t>(wd < 0 ? wd + 7 : wd);
}

int32_t HDate::SetToday() {
    const time_t t = HGetCurrentTime();
    struct tm tmv;
    if (localtime_r(&t, &tmv) == nullptr) return 0;
    year = static_cast<int16_t>(tmv.tm_year + 1900);
    month = static_cast<uint8_t>(tmv.tm_mon + 1);
    day = static_cast<uint8_t>(tmv.tm_mday);
    return 1;
}

int32_t HDate::NextDay() {
    // Up to the 29th, or the 27th in February, a next day surely exists, so the month length is
    // looked up only near the end. 2024-02-28 finds length 29 and moves to the 29th; 2023-02-28
    // rolls to 1 March. An unset date stops at length 0, unchanged.
    if (day > 29 || (month == 2 && day > 27)) {
        const int32_t len = GetDaysInMonth();
        if (len == 0) return 0;
        if (day == len) return NextMonth(0);
    }
    ++day;
    return IsValid();
}

int32_t HDate::PrevDay() {
    if (day == 1) return PrevMonth(0);
    --day;
    return IsValid();
}

int32_t HDate::NextMonth(int32_t newDay) {
    if (month == 12) {
        month = 1;
        // From December 32767 the year wraps to kUnsetYear, so the step returns 0.
        year = static_cast<int16_t>(year + 1);
    } else {
        month = static_cast<uint8_t>(month + 1);
    }
    day = static_cast<uint8_t>(newDay < 1 ? 1 : newDay);
    return IsValid();
}

int32_t HDate::PrevMonth(int32_t newDay) {
    if (month == 1) {
        month = 12;
        year = static_cast<int16_t>(year - 1);
    } else {
        month = static_cast<uint8_t>(month - 1);
    }
    // The length must be read after month and year have moved: from March 2024 it is February's
    // 29.
    day = static_cast<uint8_t>(newDay < 1 ? GetDaysInMonth() : newDay);
    return IsValid();
}

int32_t HDate::NextYear(int32_t newMonth, int32_t newDay) {
    if (year == 32767) return 0;
    year = static_cast<int16_t>(year + 1);
    month = static_cast<uint8_t>(newMonth < 1 ? 1 : newMonth);
    day = static_cast<uint8_t>(newDay < 1 ? 1 : newDay);
    // 29 February always steps to the 28th, also into a leap year.
    if (month == 2 && day == 29) day = 28;
    // Reports that the step was made, not that the date is valid; the arguments are not checked.
    return 1;
}

int32_t HDate::PrevYear(int32_t newMonth, int32_t newDay) {
    // The unset year (-32768) is below the limit as well: decrementing it
    // would wrap to year 32767 and turn "no date" into a real date.
    if (year <= -32767) return 0;
    year = static_cast<int16_t>(year - 1);
    month = static_cast<uint8_t>(newMonth < 1 ? 12 : newMonth);
    day = static_cast<uint8_t>(newDay < 1 ? 31 : newDay);
    if (month == 2 && day == 29) day = 28;
    return 1;
}

// The starting day is not considered: asking for Monday on a Monday moves a full week.
int32_t HDate::NextWeekday(int32_t weekday) {
    for (int32_t i = 0; i < 7; ++i) {
        NextDay();
        // The -1 test comes first because GetWeekday also returns -1, for an invalid date.
        if (weekday != -1 && GetWeekday() == weekday) break;
    }
    return IsValid();
}

int32_t HDate::PrevWeekday(int32_t weekday) {
    for (int32_t i = 0; i < 7; ++i) {
        PrevDay();
        if (weekday != -1 && GetWeekday() == weekday) break;
    }
    return IsValid();
}

// ---- HTime ------------------------------------------------------------------

int32_t HTime::IsValid() const {
    if (hour == 24) return minute == 0 && second == 0 && hundredths == 0 ? 1 : 0;
    return hour <= 23 && minute <= 59 && second <= 59 && hundredths <= 99 ? 1 : 0;
}

int32_t HTime::Compare(const HTime& other) const {
    const uint8_t a[4] = {hour, minute, second, hundredths};
    const uint8_t b[4] = {other.hour, other.minute, other.second, other.hundredths};
    for (int i = 0; i < 4; ++i) {
        const int32_t x = static_cast<int8_t>(a[i]), y = static_cast<int8_t>(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// ---- HDateTime --------------------------------------------------------------

int32_t HDateTime::IsValid() const { return date.IsValid() && time.IsValid() ? 1 : 0; }

// Nothing is normalised: 24:00 on one day orders before 00:00 on the next, though both name the
// same instant.
int32_t HDateTime::Compare(const HDateTime& other) const {
    const int32_t c = date.Compare(other.date);
    return c != 0 ? c : time.Compare(other.time);
}

int32_t HDateTime::SetFromTimeT(int32_t timeStamp) {
    const time_t t = timeStamp;
    struct tm tmv;
    if (localtime_r(&t, &tmv) == nullptr) return 0;
    date = HDate(tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday);
    time = HTime(tmv.tm_hour, tmv.tm_min, tmv.tm_sec, 0);
    return IsValid();
}

// The fields are not validated first; mktime normalises them, so 24:00 becomes the next midnight
// and 31 April becomes 1 May. Hundredths are dropped.
int32_t HDateTime::GetTimeT() const {
    struct tm tmv = {};
    tmv.tm_year = date.year - 1900;
    tmv.tm_mon = date.month - 1;
    tmv.tm_mday = date.day;
    tmv.tm_hour = time.hour;
    tmv.tm_min = time.minute;
    tmv.tm_sec = time.second;
    tmv.tm_isdst = -1;
    const time_t t = mktime(&tmv);
    if (t == static_cast<time_t>(-1) || !FitsTimeStamp(t)) return -1;
    return static_cast<int32_t>(t);
}

// ---- Clock ------------------------------------------------------------------

int32_t HGetCurrentTime() {
    const int32_t now = RealTime();
    if (g_setTime == 0) return now;
    // Summed in 64 bits so that the intermediate value cannot overflow.
    return static_cast<int32_t>(static_cast<int64_t>(now) + g_setTime - g_baseTime);
}

void HSetCurrentTime(int32_t timeStamp) {
    // Tests the old g_setTime, so it has to run before the assignment.
    if (g_setTime == 0) g_baseTime = RealTime();
    g_setTime = timeStamp;
}

int32_t HMakeTime(int32_t* out, int32_t year, int32_t month, int32_t day, int32_t hour,
                  int32_t minute, int32_t second) {
    int32_t len = StampMonthLength(year, month);
    if (len == 0) return 0;
    if (hour == 24 && minute == 0 && second == 0 && day >= 1 && day <= len) {
        // 24:00:00 is midnight at the end of the day.
        hour = 0;
        // 2023-12-31 24:00:00 carries through day, month and year to 2024-01-01; on 2037-12-31 the
        // carry leaves the range and fails.
        if (++day > len) {
            day = 1;
            if (++month > 12) {
                month = 1;
                if (++year > 2037) return 0;
            }
        }
    } else if (day < 1 || day > len || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
               second < 0 || second > 59) {
        return 0;
    }
    struct tm tmv = {};
    tmv.tm_year = year - 1900;
    tmv.tm_mon = month - 1;
    tmv.tm_mday = day;
    tmv.tm_hour = hour;
    tmv.tm_min = minute;
    tmv.tm_sec = second;
    // Unlike GetTimeT, the fields are taken as standard time even in summer: noon in July is 13:00
    // on the wall clock where daylight saving adds an hour.
    tmv.tm_isdst = 0;
    const time_t t = mktime(&tmv);
    if (t == static_cast<time_t>(-1) || !FitsTimeStamp(t)) return 0;
    if (out != nullptr) *out = static_cast<int32_t>(t);
    return 1;
}

int32_t HGetLocalUTCOffset(int32_t timeStamp) {
    const time_t t = timeStamp;
    struct tm tmv;
    if (localtime_r(&t, &tmv) == nullptr) return 0;
    // Includes daylight saving in force at that moment. A result of 0 also occurs for zones on
    // UTC, so it does not by itself signal failure.
    return static_cast<int32_t>(tmv.tm_gmtoff);
}
