#ifndef SCRIPT_HSCRIPTCALLS_H_
#define SCRIPT_HSCRIPTCALLS_H_

// Words used as call arguments and method names, and the value formatter
// that dotted names with a suffix go through.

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

#endif  // SCRIPT_HSCRIPTCALLS_H_
