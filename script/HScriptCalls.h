#ifndef SCRIPT_HSCRIPTCALLS_H_
#define SCRIPT_HSCRIPTCALLS_H_

// Words used as call arguments and method names, and the value formatter
// that dotted names with a suffix go through.

#include <cstdint>

#include "VESKTools/HString.h"

class HObject;
class HValue;

// "$path.method": the object of path and the method name after the last
// "."; null (method untouched) when the "." stands before index 2 or is the
// word's last character, or no object answers.
HObject* SplitMethodName(const char* word, HString& method);

// A statement word as a call argument: "$name" is the name's value when it
// is not empty, else the object of that path as an object value, else the
// word expanded as text; a word without "$" is a literal; any other word is
// text in which each "$" followed by a letter or "_" and its name is
// replaced by the name's value. The answer is a shared value.
const HValue* ExpandScriptWord(const char* word);

// The value formatted by suffix (a dotted name's rest after a value:
// "date.Year", "price.Comma"). found is set when the suffix was recognised.
// A suffix that no rule recognises gives the empty value (HScriptFormat.h).
const HValue* FormatScriptValue(const HValue& value, const char* suffix, bool* found);

// What a suffix's text alone decides for the formatter (which table entry
// or word it is), found once for a suffix that is read again and again: an
// embedded name keeps its suffixes and formats a value of every row with
// them. text stays the caller's.
struct HScriptSuffix {
    explicit HScriptSuffix(const char* suffix);

    const char* text;
    int32_t dateCode = 0;    // entry of the date-suffix table, 0 none
    int32_t timeCode = 0;    // entry of the time-suffix table, 0 none
    int8_t datePart = 0;     // "Date", "Time", "Omit" (1 to 3, any case)
    int8_t integerWord = 0;  // "checked", "RChecked", "number" (1 to 3, any case)
    int8_t mark = 0;         // "Selected_..." 1, "Checked_..." 2 (any case)
};
const HValue* FormatScriptValue(const HValue& value, const HScriptSuffix& suffix, bool* found);

#endif  // SCRIPT_HSCRIPTCALLS_H_
