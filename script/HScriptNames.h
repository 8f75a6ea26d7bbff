#ifndef SCRIPT_HSCRIPTNAMES_H_
#define SCRIPT_HSCRIPTNAMES_H_

// Name resolution: how a word of a template (a statement word, an expression
// operand, an embedded name) becomes a value or an object. Returned values
// belong to their owner or to one of the engine's shared values, overwritten
// by the next resolution of the same kind: a caller that keeps one copies it.
//
// The engine's core resolves literals, template variables, object variables
// and the System object here; form values composed from prefix fields, value
// formatters and the collection, map and relation steps of object paths are
// added by the page-script name-resolution code where marked in the source.

class HObject;
class HValue;

// A word beginning with "$" is the name after it; any other word is a literal
// parsed with HValue::SetText (12 is an integer, "da.2024.1.2" a date). found
// (may be null) is set when a variable answered or a literal was read.
const HValue* ResolveScriptWord(const char* word, bool* found);
// A name written without its "$" (dotted names reach objects).
const HValue* ResolveScriptName(const char* name, bool* found);
// The object named by a dotted path written without "$", or null.
HObject* ResolveScriptObject(const char* path);
// "System" (without case), a child the System object offers, or an object
// variable; found (may be null) is set when one answered.
HObject* FindScriptObject(const char* name, bool* found);

#endif  // SCRIPT_HSCRIPTNAMES_H_
