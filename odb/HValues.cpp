/*
 * Keeps an ordered, stored list of values and serves it through the vector and iterator
 * interfaces. A search for an integer in a long list first asks a table of how often each integer
 * occurs, so a missing one is answered without a walk. Add, InsertAt, SetAt, RemoveAt and
 * RemoveEqual report their elements to NoteAdded or NoteRemoved to keep that table true, while
 * RemoveAll and Read drop it. One position in the object serves as the iterator, so two loops over
 * the same list disturb each other.
 */
#include "odb/HValues.h"

#include "VESKTools/HDatabaseBuffer.h"
#include "VESKTools/HException.h"
#include "odb/HObjectRegister.h"

static HObjectRegister<HValues> s_registerValues("Items");

namespace {

// Smallest stored value: its type word.
constexpr int32_t kMinValueBytes = 4;
// Shorter vectors are searched without integer counts.
constexpr int32_t kCountedFrom = 64;

}  // namespace

HValues::HValues(HDatabase* database) : HPersist(database) {}

HValues::~HValues() = default;

void* HValues::QueryType(int32_t type) {
    // The cast comes before the conversion to void*: with several base classes the HVector part
    // has its own address, and the caller can only turn the bare pointer back into an HVector*.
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
    NoteAdded(value);
    SetModified();
    return 1;
}

int32_t HValues::InsertAt(int32_t index, const HValue& value) {
    if (!IsStorable(value)) return 0;
    HPosition pos = index < 0 ? nullptr : m_values.GetList().FindIndex(index);
    if (pos == nullptr) return Add(value);
    HValue* element = new HValue(value);
    m_values.InsertBefore(pos, element);
    NoteAdded(value);
    SetModified();
    return 1;
}

int32_t HValues::SetAt(int32_t index, const HValue& value) {
    if (!IsStorable(value) || index < 0 || index >= m_values.GetCount()) return 0;
    HValue& element = *m_values.GetAt(m_values.GetList().FindIndex(index));
    // The old value leaves the counts while it can still be read: changing 5 to 7 lowers the count
    // of 5 and raises that of 7.
    NoteRemoved(element);
    element = value;
    NoteAdded(value);
    SetModified();
    return 1;
}

int32_t HValues::RemoveAt(int32_t index) {
    if (index < 0 || index >= m_values.GetCount()) return 0;
    HPosition pos = m_values.GetList().FindIndex(index);
    // An iterator standing here moves on to the following element, so that GetNext does not use a
    // freed position.
    if (pos == m_position) m_values.GetNext(m_position);
    NoteRemoved(*m_values.GetAt(pos));
    delete m_values.GetAt(pos);
    m_values.GetList().RemoveAt(pos);
    SetModified();
    return 1;
}

void HValues::RemoveEqual(const HValue& value) {
    if (!MayHold(value)) return;
    // One walk, each equal element taken out as RemoveAt takes it.
    HPosition pos = m_values.GetHeadPosition();
    while (pos != nullptr) {
        const HPosition at = pos;
        HValue* element = m_values.GetNext(pos);
        if (element->Compare(value) != 0) continue;
        if (at == m_position) m_position = pos;
        NoteRemoved(*element);
        delete element;
        m_values.GetList().RemoveAt(at);
        SetModified();
    }
}

void HValues::RemoveAll() {
    m_values.RemoveAll();
    m_position = nullptr;
    m_intCounts.reset();
    SetModified();
}

bool HValues::Contains(const HValue& value) { return Find(value) >= 0; }

bool HValues::MayHold(const HValue& value) {
    if (value.GetType() != HValue::TYPE_INT) return true;
    // The counts appear when a list of at least 64 elements is asked for an integer; once made
    // they stay in use even if the list shrinks below that.
    if (m_intCounts == nullptr) {
        if (m_values.GetCount() < kCountedFrom) return true;
        m_intCounts = std::make_unique<std::unordered_map<int32_t, int32_t>>();
        // m_intCounts is already set at this point, so NoteAdded counts instead of returning at
        // once.
        HPosition pos = m_values.GetHeadPosition();
        while (pos != nullptr) NoteAdded(*m_values.GetNext(pos));
    }
    return m_intCounts->contains(value.GetInt());
}

void HValues::NoteAdded(const HValue& value) {
    if (m_intCounts == nullptr || value.GetType() != HValue::TYPE_INT) return;
    ++(*m_intCounts)[value.GetInt()];
}

void HValues::NoteRemoved(const HValue& value) {
    if (m_intCounts == nullptr || value.GetType() != HValue::TYPE_INT) return;
    const auto it = m_intCounts->find(value.GetInt());
    // An entry goes at 0 because MayHold tests whether the key exists: with 5 stored twice, one
    // removal leaves a count of 1 and 5 is still found.
    if (it != m_intCounts->end() && --it->second == 0) m_intCounts->erase(it);
}

int32_t HValues::Find(const HValue& value) {
    if (!MayHold(value)) return -1;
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
    // The values below go in without NoteAdded, so counts made earlier would miss them.
    m_intCounts.reset();
    int32_t count = buffer.ReadCount(kMinValueBytes);
    for (int32_t i = 0; i < count; ++i) m_values.NewItem()->Read(buffer);
}

void HValues::Write(HDatabaseBuffer& buffer) { m_values.Write(buffer); }

int32_t HValues::GetSize() { return HPersist::GetSize() + m_values.GetSize(); }
