#ifndef SCRIPT_HSCRIPTFORMAT_H_
#define SCRIPT_HSCRIPTFORMAT_H_

// Value formatters of dotted names (FormatScriptValue, declared with the
// calls) and their parts, and the reply-quoting function. Results live in
// one shared value of the engine, valid until the next formatting; a suffix
// that no rule recognises gives the empty value. Nothing raises.

#include <cstdint>

#include "script/HScriptCalls.h"

struct HDate;
struct HTime;
class HString;
class HValue;

// A date suffix by its code in the suffix table ("Year", "month", "BDay",
// "NextWeek", ...); an invalid date gives the empty value. found is set for
// a known code.
const HValue* FormatDateValue(const HDate& date, int32_t code, bool* found);
// A time suffix by its code ("hour", "Hour00", "ampm", ...).
const HValue* FormatTimeValue(const HTime& time, int32_t code, const char* suffix);
// "#rrggbb" for a calendar cell: Sundays and holidays (the System object's
// "Holidays" map, while its "Holiday" flag is on) and Saturdays in their
// colours, lighter with a non-zero base; other days the base.
const HValue* FormatDayColor(const HDate& date, uint32_t base);
// Each line of text, the last one too, behind "> ".
void QuoteLines(const char* text, HString& out);

#endif  // SCRIPT_HSCRIPTFORMAT_H_
