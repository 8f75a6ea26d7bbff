// Calendar dates, times of day, date-times and the program clock.
//
// HDate, HTime and HDateTime are plain 4/4/8-byte structures whose in-memory
// layout (little-endian int16 year, then month, then day; hour, minute,
// second, hundredths) is also their stored form.  Every "now" of the program
// comes from HGetCurrentTime, which HSetCurrentTime can shift.
#ifndef VESKTOOLS_HDATE_H_
#define VESKTOOLS_HDATE_H_

#include <cstdint>

class HDatabaseBuffer;

// Days of the month (1-12) of a Gregorian year; 0 for a month outside 1-12.
int32_t HGetDaysInMonth(int32_t year, int32_t month);

// The day number (days since 1970-01-01, negative before) of a proleptic
// Gregorian date with month 1-12, and back; exact over all 64-bit inputs
// whose results fit, with no limit on the year.
int64_t HDaysFromCivil(int64_t year, int64_t month, int64_t day);
void HCivilFromDays(int64_t days, int64_t* year, int64_t* month, int64_t* day);

// A calendar date.  Year -32768 marks the unset date (month and day 255).
struct HDate {
    static constexpr int16_t kUnsetYear = -32768;

    int16_t year;
    uint8_t month;
    uint8_t day;

    // The default date is the unset date.
    constexpr HDate() : year(kUnsetYear), month(255), day(255) {}
    constexpr HDate(int32_t y, int32_t m, int32_t d)
        : year(static_cast<int16_t>(y)),
          month(static_cast<uint8_t>(m)),
          day(static_cast<uint8_t>(d)) {}

    // 1 when the year is set, the month 1-12 and the day within the month.
    int32_t IsValid() const;
    // -1 / 0 / 1 over year (signed), then month and day read as signed bytes
    // (so an unset month or day of 255 orders as -1).
    int32_t Compare(const HDate& other) const;
    // Days of this date's month; 0 when the year is unset or the month bad.
    int32_t GetDaysInMonth() const;
    // 0 (Sunday) .. 6 (Saturday) for every valid date; -1 for an invalid one.
    int32_t GetWeekday() const;
    // Sets the date from the local time of HGetCurrentTime(); 1, or 0 with the
    // date unchanged when the time cannot be converted.
    int32_t SetToday();

    // Day steps; each returns IsValid() of the result.
    int32_t NextDay();
    int32_t PrevDay();
    // Month steps.  The day becomes `day` (NextMonth: 1 when below 1;
    // PrevMonth: the new month's length when below 1); no clamping.
    int32_t NextMonth(int32_t day = 0);
    int32_t PrevMonth(int32_t day = 0);
    // Year steps: month and day are replaced by the arguments (defaults
    // 1/1 forwards, 12/31 backwards when below 1; 29 February gives the 28th).
    // 1, or 0 with the date unchanged at the year limit.
    int32_t NextYear(int32_t month = 0, int32_t day = 0);
    int32_t PrevYear(int32_t month = 0, int32_t day = 0);
    // Steps day by day (at most 7) to the next / previous day of `weekday`
    // (0-6); -1 steps exactly one week.  Returns IsValid() of the result.
    int32_t NextWeekday(int32_t weekday = -1);
    int32_t PrevWeekday(int32_t weekday = -1);

    // Raw 4-byte stored form; defined with the stored-object buffer.
    void Write(HDatabaseBuffer& buffer) const;
    void Read(HDatabaseBuffer& buffer);

    bool operator==(const HDate& o) const { return Compare(o) == 0; }
    bool operator!=(const HDate& o) const { return Compare(o) != 0; }
    bool operator<(const HDate& o) const { return Compare(o) < 0; }
};

// A time of day.  All four fields 255 mark the unset time.
struct HTime {
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t hundredths;

    // The default time is the unset time.
    constexpr HTime() : hour(255), minute(255), second(255), hundredths(255) {}
    constexpr HTime(int32_t h, int32_t m, int32_t s, int32_t hs = 0)
        : hour(static_cast<uint8_t>(h)),
          minute(static_cast<uint8_t>(m)),
          second(static_cast<uint8_t>(s)),
          hundredths(static_cast<uint8_t>(hs)) {}

    // 1 for 00:00:00.00-23:59:59.99 and for exactly 24:00:00.00.
    int32_t IsValid() const;
    // -1 / 0 / 1 over hour, minute, second, hundredths read as signed bytes.
    int32_t Compare(const HTime& other) const;

    bool operator==(const HTime& o) const { return Compare(o) == 0; }
    bool operator!=(const HTime& o) const { return Compare(o) != 0; }
    bool operator<(const HTime& o) const { return Compare(o) < 0; }
};

// A date followed by a time, 8 bytes.
struct HDateTime {
    HDate date;
    HTime time;

    constexpr HDateTime() = default;
    constexpr HDateTime(const HDate& d, const HTime& t) : date(d), time(t) {}
    constexpr HDateTime(int32_t y, int32_t mo, int32_t d, int32_t h, int32_t mi, int32_t s,
                        int32_t hs = 0)
        : date(y, mo, d), time(h, mi, s, hs) {}

    // 1 when both the date and the time are valid.
    int32_t IsValid() const;
    // The dates' Compare, and on equal dates the times' Compare.
    int32_t Compare(const HDateTime& other) const;
    // Sets every field from the local time of a time stamp (hundredths 0).
    // 1 when the result is a valid date and time; 0 with the fields unchanged
    // when the stamp cannot be converted.
    int32_t SetFromTimeT(int32_t timeStamp);
    // The time stamp of the fields read as local time (daylight saving as the
    // system decides); -1 when they do not convert to a 32-bit stamp.
    int32_t GetTimeT() const;

    // Raw 8-byte stored form; defined with the stored-object buffer.
    void Write(HDatabaseBuffer& buffer) const;
    void Read(HDatabaseBuffer& buffer);

    bool operator==(const HDateTime& o) const { return Compare(o) == 0; }
    bool operator!=(const HDateTime& o) const { return Compare(o) != 0; }
    bool operator<(const HDateTime& o) const { return Compare(o) < 0; }
};

static_assert(sizeof(HDate) == 4 && sizeof(HTime) == 4 && sizeof(HDateTime) == 8,
              "date structures keep their stored sizes");

// Seconds since 1970 as the program sees them: the real time, shifted when
// the clock has been set with HSetCurrentTime.
int32_t HGetCurrentTime();
// Makes the program see `timeStamp` as now from this moment on (time keeps
// running); 0 returns the clock to the real time.
void HSetCurrentTime(int32_t timeStamp);

// Seconds east of UTC of the local time zone at `timeStamp` (daylight
// saving as the system decides); 0 when the stamp cannot be converted.
int32_t HGetLocalUTCOffset(int32_t timeStamp);

// The 32-bit time stamp of a local standard time (daylight saving off) in
// 1970-2037.  24:00:00 of a valid day is 00:00:00 of the next day.  Returns 1
// and stores the stamp, or 0 (out untouched) for fields out of range.
int32_t HMakeTime(int32_t* out, int32_t year, int32_t month, int32_t day, int32_t hour,
                  int32_t minute, int32_t second);
inline int32_t HMakeTime(int32_t& out, int32_t year, int32_t month, int32_t day, int32_t hour,
                         int32_t minute, int32_t second) {
    return HMakeTime(&out, year, month, day, hour, minute, second);
}

#endif  // VESKTOOLS_HDATE_H_
