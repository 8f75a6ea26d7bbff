#include "odb/HValues.h"

#include "VESKTools/HDatabaseBuffer.h"
#include "VESKTools/HException.h"
#include "odb/HObjectRegister.h"

static HObjectRegister<HValues> s_registerValues("Items");

namespace {

// Smallest stored value: its type word.
constexpr int32_t kMinValueBytes = 4;

}  // namespace

HValues::HValues(HDatabase* database) : HPersist(database) {}

HValues::~HValues() = default;

void* HValues::QueryType(int32_t type) {
    if (type == HTYPE_VECTOR) return static_cast<HVector*>(this);
    return HPersist::QueryType(type);
}

const char* HValues::GetClassName() { return "Items"; }

bool HValues::IsStorable(const HValue& value) {
    return value.GetType() != HValue::TYPE_EMPTY && value.GetType() != HValue::TYPE_OBJECT;
}

int32_t HValues::GetCount() { return m_values.GetCount(); }

bool HValues::IsEmpty() { return m_values.GetCount() == 0; }

int32_t HValues::Add(const HValue& value) {
    if (!IsStorable(value)) return 0;
    *m_values.NewItem() = value;
    SetModified();
    return 1;
}

int32_t HValues::InsertAt(int32_t index, const HValue& value) {
    if (!IsStorable(value)) return 0;
    HPosition pos = index < 0 ? nullptr : m_values.GetList().FindIndex(index);
    if (pos == nullptr) return Add(value);
    HValue* element = new HValue(value);
    m_values.InsertBefore(pos, element);
    SetModified();
    return 1;
}

int32_t HValues::SetAt(int32_t index, const HValue& value) {
    if (!IsStorable(value) || index < 0 || index >= m_values.GetCount()) return 0;
    *m_values.GetAt(m_values.GetList().FindIndex(index)) = value;
    SetModified();
    return 1;
}

int32_t HValues::RemoveAt(int32_t index) {
    if (index < 0 || index >= m_values.GetCount()) return 0;
    HPosition pos = m_values.GetList().FindIndex(index);
    if (pos == m_position) m_values.GetNext(m_position);
    delete m_values.GetAt(pos);
    m_values.GetList().RemoveAt(pos);
    SetModified();
    return 1;
}

void HValues::RemoveEqual(const HValue& value) {
    for (int32_t index = Find(value); index >= 0; index = Find(value)) RemoveAt(index);
}

void HValues::RemoveAll() {
    m_values.RemoveAll();
    m_position = nullptr;
    SetModified();
}

bool HValues::Contains(const HValue& value) { return Find(value) >= 0; }

int32_t HValues::Find(const HValue& value) {
    int32_t index = 0;
    HPosition pos = m_values.GetHeadPosition();
    while (pos != nullptr) {
        if (m_values.GetNext(pos)->Compare(value) == 0) return index;
        ++index;
    }
    return -1;
}

const HValue& HValues::GetAt(int32_t index) {
    if (index < 0 || index >= m_values.GetCount()) return HValue::Empty;
    return *m_values.GetAt(m_values.GetList().FindIndex(index));
}

HVectorIterator* HValues::GetIterator() {
    m_position = m_values.GetHeadPosition();
    return static_cast<HVectorIterator*>(this);
}

bool HValues::HasNext() { return m_position != nullptr; }

const HValue& HValues::GetNext() {
    if (m_position == nullptr) HTHROW(HInvalidArgumentException);
    return *m_values.GetNext(m_position);
}

// Data: int32 count n, then n values.
void HValues::Read(HDatabaseBuffer& buffer) {
    int32_t count = buffer.ReadCount(kMinValueBytes);
    for (int32_t i = 0; i < count; ++i) m_values.NewItem()->Read(buffer);
}

void HValues::Write(HDatabaseBuffer& buffer) { m_values.Write(buffer); }

int32_t HValues::GetSize() { return HPersist::GetSize() + m_values.GetSize(); }
