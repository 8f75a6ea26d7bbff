#ifndef SCRIPT_HSCRIPTVARIABLES_H_
#define SCRIPT_HSCRIPTVARIABLES_H_

// Template variables by name (given without its "$", compared without case).
// A name reaches the top scope when it is a sub scope, else the globals: value
// variables are the run's argument list (the request's fields are globals
// too), object variables the reference map. Object values (type 4097) hold a
// borrowed HObject pointer; the engine never counts or frees it.

#include <cstdint>

#include "VESKTools/HValue.h"

class HObject;

// True only for a non-null value whose type is neither empty nor object.
bool IsPlainValue(const HValue* value);

// The value, or null. A local holding an object reads as null, without
// falling back to a global of the same name.
HValue* LookupVariable(const char* name);
// The object of an object variable, or null.
HObject* FindObjectVariable(const char* name);

// Where one name was found among the variables, kept by a caller that looks
// the same name up again and again (an embedded name runs once a row). It
// holds while the top sub scope is the same scope with the same set of names
// and the reference map has the same set of names (their stamps); a local's
// or a cell's content is read where it lies at every look-up. The argument
// list belongs to the request and every layer changes it, so its search is
// made at every look-up. An empty slot finds the name at its first use.
class HScriptVariableSlot {
public:
    // The slot as it holds for name now: found again when stale.
    void Refresh(const char* name);
    // After Refresh: the top sub scope's value of the name and the reference
    // map's cell of the name, each null when there is none.
    HValue* GetLocal() const { return m_local; }
    HObject** GetCell() const { return m_cell; }

private:
    HValue* m_local = nullptr;
    HObject** m_cell = nullptr;
    const void* m_scope = nullptr;
    uint64_t m_scopeNames = 0;
    uint64_t m_references = 0;
};

// LookupVariable and FindObjectVariable through a slot kept for that name.
HValue* LookupVariable(const char* name, HScriptVariableSlot& slot);
HObject* FindObjectVariable(const char* name, HScriptVariableSlot& slot);

// A local of the top sub scope that holds the name is changed in place;
// otherwise the global: an empty value removes the first argument of that
// name, any other value sets (or appends) it, and the name leaves the
// reference map.
void SetVariableValue(const char* name, const HValue& value);
void SetVariableInt(const char* name, int32_t value);
// As above for objects: a non-null object goes to the reference map and the
// first argument of that name is removed; null removes both.
void SetVariableObject(const char* name, HObject* object);
// Empties a local of the top scope (either kind) holding the name; otherwise
// removes the first argument of that name and the reference.
void RemoveVariable(const char* name);

// Locals of the top scope. DeclareLocalValue and DeclareLocalObject need a
// sub scope; DeclareLocal (the empty value) works on either kind. False when
// there is no such scope.
bool DeclareLocal(const char* name);
bool DeclareLocalValue(const char* name, const HValue& value);
bool DeclareLocalObject(const char* name, HObject* object);

#endif  // SCRIPT_HSCRIPTVARIABLES_H_
