/*
 * Keeps holidays and anniversaries as named entries in two maps keyed by date, and does the month
 * arithmetic for calendar periods. Functions that change holidays pass an administrator check
 * before they touch the map, while anniversaries live under the personal calendar and have no such
 * check. Anniversary keys carry year 0, so one entry stands for that month and day in whatever
 * year. Import functions read a date and a name from a row and replace an entry already under that
 * date, whereas the plain add functions throw when the map refuses the key. The month functions
 * share one stepping helper and differ in how they treat a day the target month lacks.
 */
#include "QorinObject/Schedule/HHolidays.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "QorinObject/Schedule/HScheduleData.h"
#include "QorinObject/Schedule/internal/HScheduleSteps.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HVector.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "script/HScriptItem.h"
#include "server/HFieldParsers.h"
#include "server/HGeneralSystem.h"
#include "server/HLoginUser.h"
#include "system/HRecordStamps.h"

using schedule_steps::DateValue;
using schedule_steps::IsFromPage;

namespace {

HMap* Holidays() { return RequireMap(GetHolidayMap()); }
HMap* Anniversaries() { return RequireMap(GetAnniversaryMap()); }

// The check applies only when the call comes from a page; other callers pass straight through.
void RequireHolidayAdministrator() {
    if (IsFromPage()) GetGeneralSystem()->RequireAdministrator();
}

// The field at index of a row; the empty text past its end.
HString Field(const HStringList& row, int32_t index) {
    HPosition pos = row.FindIndex(index);
    return pos == nullptr ? HString() : row.GetAt(pos);
}

// A decimal number of text; -1 for an empty or non-numeric text (a day or
// month that no date has).
int32_t Decimal(const std::string& text) {
    // The four-character cap keeps the sum at 9999 or less, so it cannot overflow. Signs and
    // spaces are refused too, because only digits pass the loop.
    if (text.empty() || text.size() > 4) return -1;
    int32_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// A date field written "Y/M/D", or "M/D" in the year given; false when it
// is neither or names no date.
bool ReadDateField(const HString& field, int32_t year, HDate& out, bool keepFullYear) {
    HDate parsed;
    if (ParseDateText(field, parsed)) {
        out = parsed;
        // The validity test comes after the year is replaced, since 29 February exists only in
        // some years.
        if (!keepFullYear) out.year = static_cast<int16_t>(year);
        return out.IsValid() != 0;
    }
    const std::string text = field.GetText() == nullptr ? "" : field.GetText();
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return false;
    const int32_t month = Decimal(text.substr(0, slash));
    // With "12/25" this reads month 12 and day 25. A second slash would leave a non-digit in the
    // day part, which Decimal turns into -1 and the range test rejects.
    const int32_t day = Decimal(text.substr(slash + 1));
    if (month < 1 || month > 12 || day < 1 || day > 31) return false;
    out = HDate(year, month, day);
    return out.IsValid() != 0;
}

// A new "Object" named name under the date key; 502 when refused.
void AddNamed(HMap* map, HObject* container, const HDate& date, const char* name) {
    HObject* entry = NewObjectOfClass("Object", container);
    if (!map->Add(DateValue(date), entry)) HTHROW(HServerException, 502);
    entry->SetValue("Name", HValue(name == nullptr ? "" : name));
}

// Year 0 makes the key independent of the year, so add, remove and import all meet at the same
// entry. A month or day that forms no date throws 10401.
HDate AnniversaryKey(int32_t month, int32_t day) {
    const HDate key(0, month, day);
    if (month < 1 || month > 12 || day < 1 || day > 31 || !key.IsValid()) {
        HTHROW(HServerException, 10401);
    }
    return key;
}

// The date count months away from date (backwards when count < 0) with
// its day number kept, the day possibly beyond the month's end; false when
// the year leaves what a date holds.
bool StepMonths(const HDate& date, int64_t count, HDate& out) {
    const int64_t months = static_cast<int64_t>(date.year) * 12 + (date.month - 1) + count;
    // Division rounds down, also below zero, so the month stays within 1 to 12. January 2024 less
    // one month is 24288 - 1 = 24287, giving year 2023 and month 24287 - 24276 + 1 = 12.
    const int64_t year = months >= 0 ? months / 12 : -((-months + 11) / 12);
    const int64_t month = months - year * 12 + 1;
    // Tested on the 64-bit value before it is narrowed, because a date's year is a 16-bit number
    // and would otherwise wrap.
    if (year <= HDate::kUnsetYear || year > 32767) return false;
    out = HDate(static_cast<int32_t>(year), static_cast<int32_t>(month), date.day);
    return true;
}

// The value's date, today for a value that holds none; false for a value
// of another kind.
bool DateOrToday(const HValue& value, HDate& out) {
    if (value.IsEmpty()) return out.SetToday() != 0;
    out = value.GetDate();
    return out.IsValid() != 0;
}

}  // namespace

// --- Holidays ---------------------------------------------------------------------

int32_t AddHoliday(const HDate& date, const char* name) {
    RequireHolidayAdministrator();
    HObject* container = GetHolidayMap();
    AddNamed(RequireMap(container), container, date, name);
    return 1;
}

// The entry is replaced by a new object, so values other than "Name" do not carry over. The
// look-up comes first so that an unknown date throws 501 instead of gaining an entry.
int32_t RenameHoliday(const HDate& date, const char* name) {
    RequireHolidayAdministrator();
    HObject* container = GetHolidayMap();
    HMap* map = Holidays();
    if (map->Lookup(DateValue(date)) == nullptr) HTHROW(HServerException, 501);
    map->RemoveKey(DateValue(date));
    AddNamed(map, container, date, name);
    return 1;
}

int32_t RemoveHoliday(const HDate& date) {
    RequireHolidayAdministrator();
    return Holidays()->RemoveKey(DateValue(date)) != 0 ? 1 : 0;
}

// Tries each day of the year as a key, so dates without a holiday cost only a failed removal. The
// answer is 1 even if nothing was removed or the year is invalid.
int32_t RemoveHolidaysOfYear(int32_t year) {
    RequireHolidayAdministrator();
    HMap* map = Holidays();
    HDate day(year, 1, 1);
    if (!day.IsValid()) return 1;
    while (day.year == year) {
        map->RemoveKey(DateValue(day));
        // Ends the loop when the date cannot advance; otherwise day.year would stay equal to year
        // forever.
        if (!day.NextDay()) break;
    }
    return 1;
}

// Answers a code for a bad row instead of throwing: 101 without a valid "Date" option, 10401 for
// an unreadable date, 502 when the map refuses the entry. The option is required even if the row
// has its own year, though only "M/D" fields use it.
int32_t ImportHolidayRow(const HStringList& row, HProperties* options) {
    RequireHolidayAdministrator();
    HProperty* option = options == nullptr ? nullptr : options->Find("Date", nullptr);
    if (option == nullptr || option->value.GetType() != HValue::TYPE_DATE ||
        !option->value.GetDate().IsValid()) {
        return 101;
    }
    HDate date;
    if (!ReadDateField(Field(row, 0), option->value.GetDate().year, date, true)) return 10401;
    const HString name = Field(row, 1);
    HObject* container = GetHolidayMap();
    HMap* map = Holidays();
    // Removing the key first lets a later row for the same date win. The date has been read by
    // now, so an unreadable row leaves the map unchanged.
    map->RemoveKey(DateValue(date));
    HObject* entry = NewObjectOfClass("Object", container);
    if (!map->Add(DateValue(date), entry)) return 502;
    entry->SetValue("Name", HValue(name.GetText()));
    return 0;
}

// Weekdays 0 and 6 are the weekend and are answered without opening the holiday map.
int32_t IsWorkingDay(const HDate& date) {
    const int32_t weekday = date.GetWeekday();
    if (weekday == 0 || weekday == 6) return 0;
    return Holidays()->Lookup(DateValue(date)) != nullptr ? 0 : 1;
}

// --- Anniversaries ----------------------------------------------------------------

HObject* GetAnniversaryMap() {
    return GetOrCreateChild(GetPersonalCalendar(), "Anniversaries", schedule_data::kMap,
                            "AnniversaryMap");
}

int32_t AddAnniversary(int32_t month, int32_t day, const char* name) {
    const HDate key = AnniversaryKey(month, day);
    HObject* container = GetAnniversaryMap();
    AddNamed(Anniversaries(), container, key, name);
    return 1;
}

int32_t RemoveAnniversary(int32_t month, int32_t day) {
    const HDate key = AnniversaryKey(month, day);
    return Anniversaries()->RemoveKey(DateValue(key)) != 0 ? 1 : 0;
}

int32_t RemoveAllAnniversaries() {
    Anniversaries()->RemoveAll();
    return 1;
}

int32_t ImportAnniversaryRow(const HStringList& row) {
    HDate key;
    // "1990/5/17" and "5/17" both become 17 May of year 0, the key AnniversaryKey builds.
    if (!ReadDateField(Field(row, 0), 0, key, false)) return 10401;
    const HString name = Field(row, 1);
    HObject* container = GetAnniversaryMap();
    HMap* map = Anniversaries();
    map->RemoveKey(DateValue(key));
    AddNamed(map, container, key, name.GetText());
    return 0;
}

// --- Settings ---------------------------------------------------------------------

int32_t SetPersonalEventMenu(const char* text) {
    RequireLoginUserID();
    SetListFromLines(RequireVector(GetPersonalEventMenu()), text == nullptr ? "" : text);
    return 1;
}

int32_t SetUserCalendarAccess(uint32_t userID, HProperties* args) {
    if (userID == 0) return 0;
    // Another user's calendar access decides who may write into his
    // calendar: only he or an administrator sets it from a request.
    if (IsFromPage() && LoginUserID() != userID) GetGeneralSystem()->RequireAdministrator();
    SetAccessFromArgs(GetUserCalendar(userID), "Access", args);
    return 1;
}

// --- Month steps --------------------------------------------------------------------

HValue ShiftMonthsBack(const HValue& value, int32_t count) {
    HDate date, back;
    if (!DateOrToday(value, date)) return HValue();
    if (!StepMonths(date, -static_cast<int64_t>(count < 0 ? 0 : count), back)) return HValue();
    // 31 March less one month gives 31 February, which does not exist; the result then moves
    // forward instead of back to the end of February.
    if (!back.IsValid()) back.NextMonth(1);
    return DateValue(back);
}

// Answers the last day of a period that begins on the given date: 15 January plus one month
// reaches 15 February, so the period ends on 14 February.
HValue PeriodEndAfterMonths(const HValue& value, int32_t count) {
    HDate date, later;
    if (!DateOrToday(value, date)) return HValue();
    if (!StepMonths(date, count < 0 ? 0 : count, later)) return HValue();
    if (!later.IsValid()) {
        // 31 January plus one month has no matching day, so the month's last day already ends the
        // period and no further day is taken off.
        later.day = static_cast<uint8_t>(later.GetDaysInMonth());
    } else {
        later.PrevDay();
    }
    return DateValue(later);
}

// A count of 0 means three months and a negative count means none. An invalid date, or a year out
// of range, hands the input back unchanged.
void AddMonthsClamped(const HDate& date, int32_t count, HDate& result) {
    HDate later;
    if (!date.IsValid() || !StepMonths(date, count == 0 ? 3 : (count < 0 ? 0 : count), later)) {
        result = date;
        return;
    }
    const int32_t length = later.GetDaysInMonth();
    // 30 November 2023 with count 0 lands on 30 February 2024 and is cut to the 29th.
    if (later.day > length) later.day = static_cast<uint8_t>(length);
    result = later;
}
