/*
 * Supplies the fallback answers of the root class: lookups give null, 0 or the shared empty value,
 * and setters drop their input without an error. Through these defaults a caller of GetValue
 * cannot tell an unanswered name from an empty value.
 */
#include "VESKTools/HObject.h"

// constinit rejects any run-time initializer, so static constructors in other files can already
// use this value.
constinit HValue HObject::SharedResult;

void* HObject::QueryType(int32_t) { return nullptr; }
uint32_t HObject::GetOID() { return 0; }

const HValue& HObject::GetValue(const char*) { return HValue::Empty; }
void HObject::SetValue(const char*, const HValue&) {}
void HObject::SetString(const char*, const char*) {}
void HObject::SetStringValue(const char*, const HString&) {}
void HObject::SetInt(const char*, int32_t) {}
void HObject::SetDWord(const char*, uint32_t) {}
void HObject::SetReal(const char*, double) {}
void HObject::SetTimeStamp(const char*, const int32_t&) {}
void HObject::SetDate(const char*, const HDate&) {}
void HObject::SetTime(const char*, const HTime&) {}
void HObject::SetDateTime(const char*, const HDateTime&) {}
void HObject::SetStringN(const char*, const char*, int32_t) {}
void HObject::RemoveValue(const char*) {}
void HObject::RemoveAllValues() {}
int32_t HObject::CopyValuesTo(HObject*) { return 0; }

HObject* HObject::GetObject(const char*) { return nullptr; }
int32_t HObject::SetObject(const char*, HObject*) { return 0; }
int32_t HObject::RemoveObject(const char*) { return 0; }
const HValue& HObject::Invoke(const char*, HVector*) { return HValue::Empty; }
