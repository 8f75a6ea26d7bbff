/*
 * Owns heap copies of argument values in a pointer list and hands them out by position or through
 * one built-in cursor; a reference to a stored value is good only until RemoveAll or the
 * destructor frees the copy.
 */
#include "system/HArgs.h"

#include <new>

#include "VESKTools/HException.h"

HArgs::~HArgs() { RemoveAll(); }

int32_t HArgs::GetCount() { return m_values.GetCount(); }

bool HArgs::IsEmpty() { return m_values.GetCount() < 1; }

int32_t HArgs::Add(const HValue& value) {
    auto* copy = new (std::nothrow) HValue(value);
    if (copy == nullptr) HTHROW(HBadAllocException);
    m_values.AddTail(copy);
    return 1;
}

int32_t HArgs::InsertAt(int32_t, const HValue&) { return 0; }

void HArgs::RemoveAll() {
    // GetNext moves pos on before the value is freed. The list is emptied afterwards, since its
    // pointers then lead nowhere.
    HPosition pos = m_values.GetHeadPosition();
    while (pos != nullptr) delete static_cast<HValue*>(m_values.GetNext(pos));
    m_values.RemoveAll();
    m_cursor = nullptr;
}

bool HArgs::Contains(const HValue& value) {
    HPosition pos = m_values.GetHeadPosition();
    while (pos != nullptr) {
        if (static_cast<HValue*>(m_values.GetNext(pos))->Compare(value) == 0) return true;
    }
    return false;
}

const HValue& HArgs::GetAt(int32_t index) {
    if (index < 0) return HValue::Empty;
    HPosition pos = m_values.FindIndex(index);
    if (pos == nullptr) return HValue::Empty;
    return *static_cast<HValue*>(m_values.GetAt(pos));
}

const HValue& HArgs::ElementAt(int32_t index) { return GetAt(index); }

HVectorIterator* HArgs::GetIterator() {
    // The one cursor lives in the object itself, so a second call restarts an iteration already
    // under way.
    m_cursor = m_values.GetHeadPosition();
    return this;
}

bool HArgs::HasNext() { return m_cursor != nullptr; }

const HValue& HArgs::GetNext() {
    if (m_cursor == nullptr) HTHROW(HInvalidArgumentException);
    return *static_cast<HValue*>(m_values.GetNext(m_cursor));
}
