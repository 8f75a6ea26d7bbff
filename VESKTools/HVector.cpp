/*
 * Supplies do-nothing defaults for a vector interface, so an implementer overrides only the
 * operations it supports; changes answer 0 and searches find nothing.
 */
#include "VESKTools/HVector.h"

#include "VESKTools/HValue.h"

int32_t HVector::GetCount() { return 0; }
bool HVector::IsEmpty() { return true; }
int32_t HVector::Add(const HValue&) { return 0; }
int32_t HVector::InsertAt(int32_t, const HValue&) { return 0; }
int32_t HVector::SetAt(int32_t, const HValue&) { return 0; }
int32_t HVector::RemoveAt(int32_t) { return 0; }
void HVector::RemoveEqual(const HValue&) {}
void HVector::RemoveAll() {}
bool HVector::Contains(const HValue&) { return false; }
int32_t HVector::Find(const HValue&) { return -1; }
// The shared constant outlives the call, so the answered reference stays valid for any index.
const HValue& HVector::GetAt(int32_t) { return HValue::Empty; }
const HValue& HVector::ElementAt(int32_t index) { return GetAt(index); }
HVectorIterator* HVector::GetIterator() { return nullptr; }
