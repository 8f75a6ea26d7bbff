#ifndef SCRIPT_HSCRIPTNAMES_H_
#define SCRIPT_HSCRIPTNAMES_H_

// Name resolution: how a word of a template (a statement word, an expression
// operand, an embedded name) becomes a value or an object. Names reach, in a
// fixed order, the template's variables, values composed from form fields,
// the System object and the objects of the modules (through the name
// interface of HObject and the collection, vector, map and record
// interfaces). Modules call ResolveScriptName too, to read request fields
// and template values by name.
//
// Returned values belong to their owner or to one of the engine's shared
// values, overwritten by the next resolution of the same kind: a caller that
// keeps one copies it. `found` (may be null) is set when a variable or form
// value answered, a literal was read, a special property ("count", "id", a
// "$" position ...) answered, or a formatter suffix was recognised; a value
// that came only from an object's own name interface leaves it clear.
//
// Names beginning with "_" are hidden values ("_Password", "_Salt"): no
// template reads them, written out or reached through a "$" indirection.

#include <cstdint>

class HObject;
class HValue;

// A word beginning with "$" is the name after it; any other word is a literal
// parsed with HValue::SetText (12 is an integer, "da.2024.1.2" a date).
const HValue* ResolveScriptWord(const char* word, bool* found);
// A name written without its "$" (dotted names reach objects).
const HValue* ResolveScriptName(const char* name, bool* found);
// The object named by a dotted path written without "$", or null.
HObject* ResolveScriptObject(const char* path);
// "System" (without case), a child the System object offers, or an object
// variable.
HObject* FindScriptObject(const char* name, bool* found);
// One step of an object path: a child or relation by name; a "$" step takes
// the named variable's value as member ID (collections), map or calendar key,
// or child name.
HObject* GetScriptChild(HObject* object, const char* part, bool* found);
// The steps of a dotted rest from a given object; null when one is missing.
HObject* ResolveChildPath(HObject* object, const char* rest, bool* found);
// object.rest: child steps while they answer, then a property, or a
// formatted property when a step names no child.
const HValue* ResolveObjectValue(HObject* object, const char* rest, bool* found);
// A property as a template sees it: "count", "isempty", "head", "tail" of
// vectors and collections, "$" positions, "id" of stored objects, else the
// object's own value.
const HValue* GetScriptProperty(HObject* object, const char* name, bool* found);
// The object's value of key ("$" keys select as in GetScriptProperty)
// passed through the value formatter with suffix.
const HValue* GetPropertyFormatted(HObject* object, const char* key, const char* suffix,
                                   bool* found);

// Request fields as parts of a value: the variable "name.part".
const HValue* LookupFormPart(const char* name, const char* part);
// That value's integer when it is an integer, else defaultValue.
int32_t GetFormPartInt(const char* name, const char* part, int32_t defaultValue);
// A value built from the form fields that carry name as prefix: name.x (an
// image button: name becomes true), or the date and time selects name.Year,
// .Month, .Day, .Hour, .Minute, .Second, .Decimal, stored as the argument
// name (appended when missing) and answered; null when none of them was
// sent. HServerException 10404 for hour 24 with a non-zero rest.
const HValue* ComposeFormValue(const char* name);

#endif  // SCRIPT_HSCRIPTNAMES_H_
