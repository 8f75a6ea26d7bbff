#ifndef DB_HDBVALUETEXT_H_
#define DB_HDBVALUETEXT_H_

// The text forms of the database application's values: parsers from what a
// user types (numbers, dates "y/m/d", times "h:m[:s]", date-times, time spans
// "[[[d:]h:]m:]s") and formatters back to text, the rounding of numbers by a
// field's places, the comparison of field values and of index keys. No state;
// parsers never throw and never read past the length they are given (texts
// come from requests and stored data), and every numeric part is checked on
// its full value before it is narrowed.

#include <cstdint>

#include "VESKTools/HDate.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"

class HObject;

// --- Parsers: true on success; the outputs are written even on failure. -----
// A plain decimal: optional "-", digits, at most one "." with at most
// maxDecimals digits after it, at most 15 digits in all; no blanks, "+",
// grouping or exponent; no leading zeros ("0" alone, or "0." before
// decimals).
bool ParseDBNumber(const char* text, int32_t length, int32_t maxDecimals, double* out);
// Integers and reals directly, texts through ParseDBNumber; false for other
// kinds.
bool ValueToDBNumber(const HValue& value, int32_t maxDecimals, double* out);
// "year/month/day" (digit runs; year 0-32767); out := the unset date first.
bool ParseDBDate(const char* text, int32_t length, HDate* out);
bool ParseDBDate(const char* text, HDate* out);
// "hour:minute" or "hour:minute:second" ("12:30:" is 12:30:00 with seconds).
bool ParseDBTime(const char* text, int32_t length, HTime* out, bool* hasSeconds = nullptr);
bool ParseDBTime(const char* text, HTime* out, bool* hasSeconds = nullptr);
// A date, one blank and a time; a date alone when no time is required.
// Leading blanks are skipped.
bool ParseDBDateTime(const char* text, int32_t length, HDateTime* out, bool timeRequired,
                     bool* hasSeconds = nullptr);
bool ParseDBDateTime(const char* text, HDateTime* out, bool timeRequired,
                     bool* hasSeconds = nullptr);
// One to four ":"-separated digit runs, the last counting seconds, then
// minutes, hours and days; no unit is limited to its range ("1:90" = 150).
// A span above 2147483647 seconds fails.
bool ParseDBTimeSpanSeconds(const char* text, int32_t length, int32_t* out);
bool ParseDBTimeSpanSeconds(const char* text, int32_t* out);
// The same, the result as an integer value.
bool ParseDBTimeSpan(const char* text, HValue& out);
// By field type: 8 date, 9 time, 10 date-time (time required); an empty text
// makes the value empty for any type. On failure the value is left as it was
// and the answer is false, or, when throwOnError, HServerException 10401,
// 10404, 10415 or (a type without dates) 101.
bool TextToDateValue(const char* text, int32_t fieldType, HValue& out, bool throwOnError);

// --- Formatters: each writes out and answers it. --------------------------------
HString& FormatDBDate(HString& out, const HDate& date);
HString& FormatDBTime(HString& out, const HTime& time, bool withSeconds);
// With the field's "Second" setting.
HString& FormatDBFieldTime(HString& out, const HTime& time, HObject* field);
HString& FormatDBDateTime(HString& out, const HDateTime& dateTime, bool withSeconds);
HString& FormatDBFieldDateTime(HString& out, const HDateTime& dateTime, HObject* field);
// The request time of the run's system object, never the clock.
HString& FormatDBRequestDateTime(HString& out, bool withSeconds);
// "%.*f" of a real, byte for byte as the C library writes it (a negative
// count of places means 6).
HString& FormatDBFixed(HString& out, double number, int32_t places);
// A real "%.*f"; an integer or a text as its text; anything else empty.
HString& FormatDBNumber(HString& out, const HValue& value, int32_t decimals);
// Sign, then the shown units (days "%d"; hours, minutes and seconds "%02d"
// below 10) joined with ":"; no unit shown gives "" or "-".
HString& FormatDBTimeSpan(HString& out, int32_t seconds, bool days, bool hours, bool minutes,
                          bool showSeconds);
// With the field's "UnitDay", "UnitHour", "UnitMinute", "UnitSecond".
HString& FormatDBFieldTimeSpan(HString& out, int32_t seconds, HObject* field);
HString& FormatDBIntegerGrouped(HString& out, int32_t value);
// A "," between every three digits of the integer part.
void InsertDigitGrouping(HString& text);

// --- Numbers and comparison. ------------------------------------------------------
// Rounded to the field's "Decimal" places; truncated for a calculated field
// whose calculator has "RoundDown".
double RoundDBNumber(double number, HObject* field);
// The places and truncation RoundDBNumber takes from field, for callers
// that round many numbers of one field.
void DBNumberRoundingOf(HObject* field, int32_t* places, bool* truncate);
// "%.*f" and back; truncation takes "%.*f" with 11 places and cuts it.
double RoundDBNumberPlaces(double number, int32_t places, bool truncate);
// Empty values first; then by the type of a's field: texts byte by byte,
// Text after NormalizeDBLineBreaks, Number and Calc after rounding each side
// on its own field, else the general order of values.
int32_t CompareFieldValues(const HValue& a, HObject* fieldA, const HValue& b, HObject* fieldB);
// Every LF not preceded by CR becomes CR LF.
void NormalizeDBLineBreaks(const char* text, HString& out);
// The key order of field indexes: Shift_JIS aware, single bytes before
// double-byte characters, ASCII letters folded to lower case, the shorter
// text first. A lead byte that ends a text is compared alone.
int32_t CompareDBKeyText(const char* a, int32_t lengthA, const char* b, int32_t lengthB);
// The local time (daylight saving off) of the date and time, or of the date
// at 00:00:00 when the time is not valid; false for an invalid date or one
// outside the 32-bit time range.
bool DBDateTimeToTime(const HDateTime& dateTime, int32_t* out);

// The type code 0-19 of a field (its cached code for a field definition,
// else its "Type" name), -1 when unknown or without a field.
int32_t DBFieldTypeOf(HObject* field);

#endif  // DB_HDBVALUETEXT_H_
