// Value formatters: the suffix after a value in a dotted name ($d.Year,
// $n.number, $kind.Selected_3) and the reply-quoting function.

#include "script/HScriptFormat.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "VESKTools/HDate.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HMap.h"
#include "script/HScriptCalls.h"
#include "script/HScriptContext.h"
#include "server/HSystem.h"

namespace {

// Codes start at 1 because 0 is what the keyword lookup answers for a suffix that is not in the
// table.
enum DateSuffix : int32_t {
    kYear = 1, kYear00, kYearCE, kMonth00, kMonthShort, kMonthLong, kMonth, kDay, kDay00,
    kWdayShort, kWdayLong, kWdayJapanese, kWdayNum, kBDay, kColor, kHDColor, kFGColor, kIsToday,
    kNextDay, kNextWeek, kNextMonth, kNextYear, kPrevDay, kPrevWeek, kPrevMonth, kPrevYear,
    kLastDay, kPrevFDay,
};

// In this order: "month", "MONTH", "wday" and "WDAY" only in exactly that
// spelling, so "Month" in any other spelling is the integer month.
const HKeyword kDateSuffixes[] = {
    {"Year", kYear, 0},         {"Year00", kYear00, 0},       {"YearCE", kYearCE, 0},
    {"Month00", kMonth00, 0},   {"month", kMonthShort, 1},    {"MONTH", kMonthLong, 1},
    {"Month", kMonth, 0},       {"Day", kDay, 0},             {"Day00", kDay00, 0},
    {"wday", kWdayShort, 1},    {"WDAY", kWdayLong, 1},       {"WDay", kWdayJapanese, 0},
    {"WDayNum", kWdayNum, 0},   {"BDay", kBDay, 0},           {"Color", kColor, 0},
    {"HDColor", kHDColor, 0},   {"FGColor", kFGColor, 0},     {"IsToday", kIsToday, 0},
    {"NextDay", kNextDay, 0},   {"NextWeek", kNextWeek, 0},   {"NextMonth", kNextMonth, 0},
    {"NextYear", kNextYear, 0}, {"PrevDay", kPrevDay, 0},     {"PrevWeek", kPrevWeek, 0},
    {"PrevMonth", kPrevMonth, 0}, {"PrevYear", kPrevYear, 0}, {"LastDay", kLastDay, 0},
    {"PrevFDay", kPrevFDay, 0}, {nullptr, 0, 0},
};

// As with the date codes, 0 is kept free for "no time suffix".
enum TimeSuffix : int32_t {
    kHour12 = 1, kHour12_00, kHour, kHour00, kMinute, kMinute00, kSecond, kSecond00, kAmPm,
};

// "hour" in exactly that spelling is the 12-hour form; "Hour" in another spelling falls through to
// the 24-hour entry, so the order of the two matters.
const HKeyword kTimeSuffixes[] = {
    {"hour", kHour12, 1},   {"hour00", kHour12_00, 1}, {"Hour", kHour, 0},
    {"Hour00", kHour00, 0}, {"Minute", kMinute, 0},    {"Minute00", kMinute00, 0},
    {"Second", kSecond, 0}, {"Second00", kSecond00, 0}, {"ampm", kAmPm, 0},
    {nullptr, 0, 0},
};

// Indexed by weekday number with Sunday as 0, like the two tables below; callers rule out a
// negative weekday first.
const char* const kWeekdayShort[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kWeekdayLong[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                    "Thursday", "Friday", "Saturday"};
// 日 月 火 水 木 金 土 in Shift_JIS.
const char* const kWeekdayJapanese[] = {"\x93\xFA", "\x8C\x8E", "\x89\xCE", "\x90\x85",
                                        "\x96\xD8", "\x8B\xE0", "\x93\x79"};
// Indexed by month minus 1, so the date must have been checked as valid before.
const char* const kMonthShortNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kMonthLongNames[] = {"January", "February", "March",     "April",
                                  "May",     "June",     "July",      "August",
                                  "September", "October", "November", "December"};

// One shared value holds the computed results of this formatter, so an answer must be used or
// copied before the next value is formatted.
HValue& Result() { return HScriptContext::Instance().FormattedValue(); }

const HValue* Int(int32_t n) {
    Result().SetInt(n);
    return &Result();
}

const HValue* Text(const char* text) {
    Result().SetCString(text);
    return &Result();
}

const HValue* Date(const HDate& date) {
    Result().SetDate(date);
    return &Result();
}

template <class... Args>
const HValue* Formatted(const char* format, Args... args) {
    // The longest format in use, "%d/%d/%d", needs at most 35 characters even with three
    // full-width integers. A new format that could pass 63 would be cut short by snprintf.
    char text[64];
    std::snprintf(text, sizeof(text), format, args...);
    return Text(text);
}

void SetFound(bool* found, bool value) {
    // Callers that do not care whether the suffix was known may pass null.
    if (found != nullptr) *found = value;
}

bool Is(const char* a, const char* b) { return HStrCmpNoCase(a, b) == 0; }

// The date of the run's start as the System object keeps it; the clock's
// date without one.
HDate Today() {
    HDate today;
    // Taking the start of the run keeps today's date the same for a whole page, even when the run
    // passes midnight.
    if (HSystem* system = HSystem::FindSystem()) {
        HDateTime start;
        if (start.SetFromTimeT(system->GetRequestTime())) return start.date;
    }
    // Reached without a System object and also when its time cannot be converted.
    today.SetToday();
    return today;
}

// The weekday set as "Day" on the System object's month calendar; Sunday
// (0) unless a template changed it.
int32_t FirstDayOfWeek() {
    HSystem* system = HSystem::FindSystem();
    if (system == nullptr) return 0;
    HObject* month = system->GetObject("Month");
    if (month == nullptr) return 0;
    const int32_t day = month->GetValue("Day").GetInt();
    // A value outside 0 to 6 counts as Sunday, so the weekday steps get a valid weekday.
    return day >= 0 && day <= 6 ? day : 0;
}

bool IsHoliday(const HDate& date) {
    HSystem* system = HSystem::FindSystem();
    // A zero holiday setting turns the lookup off before the Holidays object is asked for.
    if (system == nullptr || system->GetHoliday() == 0) return false;
    HObject* holidays = system->GetObject("Holidays");
    if (holidays == nullptr) return false;
    auto* map = static_cast<HMap*>(holidays->QueryType(HTYPE_MAP));
    if (map == nullptr) return false;
    // The map is searched with a date value as the key, so its entries must be keyed by dates for
    // a holiday to be found.
    HValue key;
    key.SetDate(date);
    return map->ContainsKey(key) != 0;
}

// Writes the decimal digits of n at p, zeros first up to width; answers the
// end.
char* PutDigits(char* p, uint32_t n, int32_t width) {
    // Ten digits hold the largest 32-bit value, 4294967295, so the conversion cannot run out of
    // room.
    char digits[10];
    const int32_t length = static_cast<int32_t>(std::to_chars(digits, digits + 10, n).ptr - digits);
    // With width 3 the number 5 becomes 005; a number longer than the width is written in full. No
    // terminating NUL is added, which is left to the caller.
    for (int32_t i = length; i < width; ++i) *p++ = '0';
    std::memcpy(p, digits, static_cast<size_t>(length));
    return p + length;
}

// "%02d" of a month, a day or the last two digits of a year, put together
// by hand: a list page formats several a row, and the format parse of
// snprintf was most of their cost. Other values keep snprintf.
const HValue* TwoDigits(int32_t n) {
    // Beyond two digits the hand-made form does not fit: 123 comes out as "123" and -5 as "-5"
    // through snprintf.
    if (n < 0 || n > 99) return Formatted("%02d", n);
    // 7 gives the characters 0 and 7, and 42 gives 4 and 2.
    const char text[3] = {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10), '\0'};
    return Text(text);
}

// "number": groups of three digits, the first without leading zeros, the
// others with ("%u,%03u..."); the magnitude of the smallest integer is taken
// without overflow. Put together by hand for the reason TwoDigits is.
const HValue* GroupedNumber(int32_t n) {
    // Negating as unsigned turns -2147483648 into 2147483648, which a signed negation could not
    // represent.
    const uint32_t magnitude = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    // 1234567 splits into 0, 1, 234 and 567. The top group needs no remainder, as it is at most 2.
    const uint32_t groups[] = {magnitude / 1000000000u, magnitude / 1000000u % 1000u,
                               magnitude / 1000u % 1000u, magnitude % 1000u};
    // The search for the first group to print stops at index 3 even if that group is 0, so zero is
    // printed as "0" and not as nothing.
    int32_t first = 0;
    while (first < 3 && groups[first] == 0) ++first;
    // The longest result, "-2,147,483,648", takes 14 characters and the NUL.
    char text[24];
    char* p = text;
    if (n < 0) *p++ = '-';
    p = PutDigits(p, groups[first], 1);
    for (int32_t i = first + 1; i < 4; ++i) {
        *p++ = ',';
        // Inner groups keep their zeros: 1005 has the groups 1 and 5 and becomes "1,005".
        p = PutDigits(p, groups[i], 3);
    }
    *p = '\0';
    return Text(text);
}

// "Omit": the time for today, else the month and day for a date near enough
// (this year, or last year in a later month than now), else the full date.
const HValue* Omit(const HDateTime& when) {
    if (!when.date.IsValid() || !when.time.IsValid()) return &HValue::Empty;
    const HDate today = Today();
    // The hour has no leading zero but the minute has, as in 9:05.
    if (when.date.Compare(today) == 0) return Formatted("%d:%02d", when.time.hour, when.time.minute);
    // With today in February 2024, 25 December 2023 is near, since 12 is greater than 2, and shows
    // as 12/25. 15 February 2023 is not, as the month must be strictly later, and shows as
    // 2023/2/15. Dates still to come this year are near as well.
    const bool near = when.date.year == today.year ||
                      (when.date.year == today.year - 1 && when.date.month > today.month);
    if (!near) return Formatted("%d/%d/%d", when.date.year, when.date.month, when.date.day);
    return Formatted("%d/%d", when.date.month, when.date.day);
}

}  // namespace

const HValue* FormatDayColor(const HDate& date, uint32_t base) {
    const int32_t weekday = date.GetWeekday();
    if (weekday < 0) return &HValue::Empty;
    uint32_t colour = base;
    // Sunday and holidays are tested before Saturday, so a holiday on a Saturday takes the Sunday
    // colour.
    if (weekday == 0 || IsHoliday(date)) {
        // A base of 0 selects the strong tones, any other base the pale ones.
        colour = base != 0 ? 0xffcccc : 0xff0000;
    } else if (weekday == 6) {
        colour = base != 0 ? 0xccffff : 0x0000ff;
    }
    // Padding to six digits matters for the blue tone: 0x0000ff must come out as "#0000ff".
    return Formatted("#%06x", colour);
}

const HValue* FormatDateValue(const HDate& date, int32_t code, bool* found) {
    // Found depends on the suffix alone: a known suffix on an invalid date is reported as found,
    // with an empty result.
    SetFound(found, code != 0);
    if (code == 0 || !date.IsValid()) return &HValue::Empty;
    // The date's own parts first: they need no weekday.
    switch (code) {
        case kYear: return Int(date.year);
        case kYear00: return Formatted("%04d", date.year);
        // Adding 100 before the second remainder keeps a negative year in 0 to 99: -1 becomes 99,
        // while 2024 gives 24.
        case kYearCE: return TwoDigits(((date.year % 100) + 100) % 100);
        case kMonth00: return TwoDigits(date.month);
        // The validity check above is what keeps this index within the table.
        case kMonthShort: return Text(kMonthShortNames[date.month - 1]);
        case kMonthLong: return Text(kMonthLongNames[date.month - 1]);
        case kMonth: return Int(date.month);
        case kDay: return Int(date.day);
        case kDay00: return TwoDigits(date.day);
        default: break;
    }
    const int32_t weekday = date.GetWeekday();
    // The steps change a date in place, so they work on a copy and the caller's date stays as it
    // was.
    HDate step = date;
    switch (code) {
        case kWdayShort: return weekday < 0 ? &HValue::Empty : Text(kWeekdayShort[weekday]);
        case kWdayLong: return weekday < 0 ? &HValue::Empty : Text(kWeekdayLong[weekday]);
        case kWdayJapanese: return weekday < 0 ? &HValue::Empty : Text(kWeekdayJapanese[weekday]);
        case kWdayNum: return weekday < 0 ? &HValue::Empty : Int(weekday);
        case kBDay:
            if (weekday < 0) return &HValue::Empty;
            // Today's date is set in bold; the day number is followed by the Japanese weekday name
            // in brackets.
            return Formatted(date.Compare(Today()) == 0 ? "<b>%d(%s)</b>" : "%d(%s)", date.day,
                             kWeekdayJapanese[weekday]);
        // On an ordinary weekday the base itself is the answer: "#ffffff" here, "#ffffcc" and
        // "#000000" for the next two. The last base is 0 and so brings the strong weekend tones.
        case kColor: return FormatDayColor(date, 0xffffff);
        case kHDColor: return FormatDayColor(date, 0xffffcc);
        case kFGColor: return FormatDayColor(date, 0x000000);
        case kIsToday: return date.Compare(Today()) == 0 ? &HValue::True : &HValue::False;
        // The steps answer the date even when they report failure.
        case kNextDay: step.NextDay(); return Date(step);
        case kNextWeek: step.NextWeekday(FirstDayOfWeek()); return Date(step);
        case kNextMonth: step.NextMonth(1); return Date(step);
        case kNextYear: step.NextYear(1, 1); return Date(step);
        case kPrevDay: step.PrevDay(); return Date(step);
        case kPrevWeek: step.PrevWeekday(FirstDayOfWeek()); return Date(step);
        case kPrevMonth: step.PrevMonth(1); return Date(step);
        case kPrevYear: step.PrevYear(12, 31); return Date(step);
        // Answers a number, the length of the month, and not a date as the steps above do.
        case kLastDay: return Int(date.GetDaysInMonth());
        case kPrevFDay:
            // From 15 March the answer is 1 March. From the first of a month that would be the
            // same date again, so the step goes to the month before.
            if (step.day == 1) {
                step.PrevMonth(1);
            } else {
                step.day = 1;
            }
            return Date(step);
        default: return &HValue::Empty;
    }
}

const HValue* FormatTimeValue(const HTime& time, int32_t code, const char* /*suffix*/) {
    if (code == 0 || !time.IsValid()) return &HValue::Empty;
    // 13 becomes 1 and 24 becomes 12, while 0 and 12 stay as they are.
    const int32_t hour12 = time.hour > 12 ? time.hour - 12 : time.hour;
    switch (code) {
        case kHour12: return Int(hour12);
        case kHour12_00: return TwoDigits(hour12);
        case kHour: return Int(time.hour);
        case kHour00: return TwoDigits(time.hour);
        case kMinute: return Int(time.minute);
        case kMinute00: return TwoDigits(time.minute);
        case kSecond: return Int(time.second);
        case kSecond00: return TwoDigits(time.second);
        // Hour 24 counts as midnight and is AM, although it is not below 12; noon is PM.
        case kAmPm: return Text(time.hour < 12 || time.hour == 24 ? "AM" : "PM");
        default: return &HValue::Empty;
    }
}

// Sorts a suffix once into codes, so that a prepared object can format many values without
// comparing the text again. The groups are filled independently, and the type of the value decides
// later which one applies. The text pointer is kept, so the string must outlive the object.
HScriptSuffix::HScriptSuffix(const char* suffix) : text(suffix) {
    if (suffix == nullptr) return;
    if (Is(suffix, "Date")) {
        datePart = 1;
    } else if (Is(suffix, "Time")) {
        datePart = 2;
    } else if (Is(suffix, "Omit")) {
        datePart = 3;
    }
    dateCode = HLookupKeyword(kDateSuffixes, suffix, 0);
    timeCode = HLookupKeyword(kTimeSuffixes, suffix, 0);
    if (Is(suffix, "checked")) {
        integerWord = 1;
    } else if (Is(suffix, "RChecked")) {
        integerWord = 2;
    } else if (Is(suffix, "number")) {
        integerWord = 3;
    }
    // Just the prefix is compared; what follows is the key to match, so "Selected_3" has the key
    // "3".
    if (HStrNCmpNoCase(suffix, "Selected_", 9) == 0) {
        mark = 1;
    } else if (HStrNCmpNoCase(suffix, "Checked_", 8) == 0) {
        mark = 2;
    }
}

const HValue* FormatScriptValue(const HValue& value, const char* suffix, bool* found) {
    // Sorts the suffix anew on each call; code that formats many values with one suffix does
    // better to keep the sorted form and call the overload below.
    return FormatScriptValue(value, HScriptSuffix(suffix), found);
}

// Tries the rules in a fixed order, and the first whose value type and suffix code both fit gives
// the answer. Found separates a known suffix with an empty result from a suffix that does not
// apply to this type.
const HValue* FormatScriptValue(const HValue& value, const HScriptSuffix& suffix, bool* found) {
    SetFound(found, false);
    if (suffix.text == nullptr) return &HValue::Empty;
    const int32_t type = value.GetType();
    const bool dated = type == HValue::TYPE_TIMESTAMP || type == HValue::TYPE_DATE ||
                       type == HValue::TYPE_DATETIME;
    const bool timed = type == HValue::TYPE_TIMESTAMP || type == HValue::TYPE_TIME ||
                       type == HValue::TYPE_DATETIME;

    // 1. Parts of a date-time or time stamp.
    if ((type == HValue::TYPE_DATETIME || type == HValue::TYPE_TIMESTAMP) && suffix.datePart != 0) {
        // Needs a value with both a date and a time. A plain date with the suffix "Date" passes
        // every rule by and ends as not found.
        SetFound(found, true);
        const HDateTime when = value.GetDateTime();
        if (suffix.datePart == 1) return Date(when.date);
        if (suffix.datePart == 2) {
            Result().SetTime(when.time);
            return &Result();
        }
        return Omit(when);
    }
    // 2. Date suffixes.
    if (dated && suffix.dateCode != 0) {
        const HDate date = value.GetDate();
        return FormatDateValue(date, suffix.dateCode, found);
    }
    // 3. Time suffixes.
    if (timed && suffix.timeCode != 0) {
        SetFound(found, true);
        const HTime time = value.GetTime();
        return FormatTimeValue(time, suffix.timeCode, suffix.text);
    }
    // 4. Integers and the empty value.
    const bool empty = type == HValue::TYPE_EMPTY || (type == HValue::TYPE_STRING && value.IsEmpty());
    // An empty value or empty string is treated as 0, so an unset field formats as "0" with
    // "number" and is marked by "RChecked". A string with content does not qualify, even if it
    // holds digits.
    if ((type == HValue::TYPE_INT || empty) && suffix.integerWord != 0) {
        const int32_t n = type == HValue::TYPE_INT ? value.GetInt() : 0;
        SetFound(found, true);
        if (suffix.integerWord == 1) return n != 0 ? Text("checked") : &HValue::Empty;
        if (suffix.integerWord == 2) return n == 0 ? Text("checked") : &HValue::Empty;
        return GroupedNumber(n);
    }
    // 5. Option and check-box marks.
    if ((type == HValue::TYPE_INT || type == HValue::TYPE_STRING) && suffix.mark != 0) {
        const bool selected = suffix.mark == 1;
        SetFound(found, true);
        // Skips "Selected_" (9 characters) or "Checked_" (8) to reach the key.
        const char* key = suffix.text + (selected ? 9 : 8);
        bool marks = false;
        if (type == HValue::TYPE_INT) {
            bool digits = true;
            int64_t number = 0;
            for (const char* p = key; *p != '\0'; ++p) {
                if (*p < '0' || *p > '9') {
                    digits = false;
                    break;
                }
                // Digits stop being added once the number exceeds 32 bits, so it cannot overflow
                // and yet stays too large to equal an integer value.
                if (number <= 0xFFFFFFFFLL) number = number * 10 + (*p - '0');
            }
            // Compared as numbers, so the key "03" matches 3. A minus sign is not a digit, and
            // negative values therefore match no key.
            marks = digits && number == value.GetInt();
        } else {
            HString text(value.GetText());
            // Strings are compared byte for byte, including case, so here "03" and "3" differ.
            marks = std::strcmp(text.GetText(), key) == 0;
        }
        if (!marks) return &HValue::Empty;
        return Text(selected ? "selected" : "checked");
    }
    // 6.
    return &HValue::Empty;
}

void QuoteLines(const char* text, HString& out) {
    // Emptied before the text is read, so the text must not point into out's own buffer.
    out.SetLength(0);
    if (text == nullptr) return;
    const char* line = text;
    while (*line != '\0') {
        const char* lf = std::strchr(line, '\n');
        // The line feed belongs to its line: "a", line feed, "b" becomes "> a", line feed, "> b".
        // A text that ends with a line feed gets no extra "> " after it, while a blank line in the
        // middle does get its mark.
        const char* end = lf != nullptr ? lf + 1 : line + std::strlen(line);
        out.AppendChars("> ", 2);
        out.AppendChars(line, static_cast<int>(end - line));
        line = end;
    }
}
