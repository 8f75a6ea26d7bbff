#include "odb/HRecord.h"

#include <typeinfo>

#include "VESKTools/HDatabaseBuffer.h"
#include "VESKTools/HPool.h"
#include "VESKTools/HPtrList.h"
#include "odb/HObjectRegister.h"
#include "odb/internal/HRecordLayout.h"

static HObjectRegister<HRecord> s_registerRecord("Record");

using odb_layout::kMinItemBytes;

// A record emptied for reuse keeps up to this many items allocated for the
// next Read.
constexpr int32_t kKeptItems = 64;

void HValueItem::Read(HDatabaseBuffer& buffer) {
    id = buffer.ReadU32();
    value.Read(buffer);
}

void HValueItem::Write(HDatabaseBuffer& buffer) {
    buffer.PutU32(id);
    value.Write(buffer);
}

int32_t HValueItem::GetSize() { return 4 + value.GetSize(); }

void* HValueItem::operator new(size_t size) { return HPoolAlloc(size); }

void* HValueItem::operator new(size_t size, const std::nothrow_t&) noexcept {
    return HPoolAllocNoThrow(size);
}

void HValueItem::operator delete(void* p) { HPoolFree(p); }

HRecord::HRecord(HDatabase* database) : HTarget(database) {}

HRecord::~HRecord() = default;

void* HRecord::QueryType(int32_t type) {
    if (type == HTYPE_RECORD) return this;
    return HTarget::QueryType(type);
}

const char* HRecord::GetClassName() { return "Record"; }

int32_t HRecord::ClearForReuse() {
    if (typeid(*this) != typeid(HRecord)) return 0;
    ClearRecord();
    return 1;
}

void HRecord::ClearRecord() {
    ClearTarget();
    // The items stay allocated for the next Read, which reads over them (as
    // ClearTarget keeps the properties); a long list is freed.
    if (m_items.GetCount() > kKeptItems) m_items.RemoveAll();
    m_index.Reset();
    // Kept items still hold their IDs until the next Read remakes the bits.
    m_idBits = ~uint64_t{0};
}

HPosition HRecord::FindItem(uint32_t id) {
    if ((m_idBits & IdBit(id)) == 0) return nullptr;
    return m_index.Find(m_items.GetList(), id);
}

int32_t HRecord::GetItemCount() { return m_items.GetCount(); }

int32_t HRecord::IsItemsEmpty() { return m_items.GetCount() == 0 ? 1 : 0; }

int32_t HRecord::SetItem(uint32_t id, const HValue& value) {
    // Object references are handed to page templates, never stored.
    if (value.GetType() == HValue::TYPE_OBJECT) return 0;
    HPosition pos = FindItem(id);
    if (pos != nullptr) {
        HValueItem* item = m_items.GetAt(pos);
        if (value.GetType() == HValue::TYPE_EMPTY) {
            m_items.GetList().RemoveAt(pos);
            m_index.Dropped(m_items.GetList(), id);
            delete item;
        } else {
            item->value = value;
        }
        SetModified();
        return 1;
    }
    if (value.GetType() == HValue::TYPE_EMPTY) return 0;
    HValueItem* item = m_items.NewItem();
    item->id = id;
    item->value = value;
    m_index.Added(m_items.GetList(), id, m_items.GetTailPosition());
    m_idBits |= IdBit(id);
    SetModified();
    return 1;
}

int32_t HRecord::RemoveItem(uint32_t id) {
    HPosition pos = FindItem(id);
    if (pos == nullptr) return 0;
    delete m_items.GetAt(pos);
    m_items.GetList().RemoveAt(pos);
    m_index.Dropped(m_items.GetList(), id);
    SetModified();
    return 1;
}

void HRecord::RemoveAllItems() {
    m_items.RemoveAll();
    m_index.Reset();
    m_idBits = 0;
    SetModified();
}

const HValue& HRecord::GetItem(uint32_t id) {
    HPosition pos = FindItem(id);
    return pos == nullptr ? HValue::Empty : m_items.GetAt(pos)->value;
}

int32_t HRecord::HasItem(uint32_t id) { return FindItem(id) != nullptr ? 1 : 0; }

// Data: the HTarget sections, then int32 item count n and n items of
// uint32 ID and value, in list order.
void HRecord::Read(HDatabaseBuffer& buffer) {
    HTarget::Read(buffer);
    int32_t count = buffer.ReadCount(kMinItemBytes);
    m_index.Reset();
    // Every bit stays set until the read has finished: a read that raises
    // half-way leaves items of the record before.
    m_idBits = ~uint64_t{0};
    uint64_t bits = 0;
    // Items left by ClearRecord are read over in list order, further ones
    // made, and any left over freed: the list ends as a fresh record's.
    HPtrList& list = m_items.GetList();
    HPosition kept = list.GetHeadPosition();
    for (int32_t i = 0; i < count; ++i) {
        HValueItem* item =
            kept != nullptr ? static_cast<HValueItem*>(list.GetNext(kept)) : m_items.NewItem();
        item->Read(buffer);
        bits |= IdBit(item->id);
    }
    while (list.GetCount() > count) {
        const HPosition tail = list.GetTailPosition();
        auto* item = static_cast<HValueItem*>(list.GetAt(tail));
        list.RemoveAt(tail);
        delete item;
    }
    m_idBits = bits;
}

void HRecord::Write(HDatabaseBuffer& buffer) {
    HTarget::Write(buffer);
    m_items.Write(buffer);
}

int32_t HRecord::GetSize() { return HTarget::GetSize() + m_items.GetSize(); }
