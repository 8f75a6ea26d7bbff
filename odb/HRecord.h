#ifndef ODB_HRECORD_H_
#define ODB_HRECORD_H_

// HRecord ("Record"): an HTarget that also holds value items keyed by a
// 32-bit item ID (the user databases keep one item per field ID). Items keep
// the order in which they were added; an ID occurs at most once; no item
// holds an empty value. Stored form: the HTarget sections, then int32 item
// count and per item uint32 ID and value.
//
// A record of more than a few items keeps, beside its item list, an index
// from item ID to item (HListIndex), so that look-ups do not walk the list;
// it answers exactly what a walk answers.

#include <cstddef>
#include <cstdint>
#include <new>

#include "VESKTools/HItems.h"
#include "VESKTools/HValue.h"
#include "odb/HTarget.h"
#include "odb/internal/HListIndex.h"

// One record item: uint32 ID, then the value (4 + value size bytes).
struct HValueItem {
    void Read(HDatabaseBuffer& buffer);
    void Write(HDatabaseBuffer& buffer);
    int32_t GetSize();

    // From the small-block pool, like the record that owns the item: a
    // record is loaded and freed with all its items. The nothrow form
    // answers null when the heap cannot supply memory.
    static void* operator new(size_t size);
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* p);

    uint32_t id = 0;
    HValue value;
};

class HRecord : public HTarget {
public:
    explicit HRecord(HDatabase* database);
    ~HRecord() override;

    // 4 answers the record itself; other numbers as HTarget.
    void* QueryType(int32_t type) override;
    const char* GetClassName() override;
    // An object of class HRecord itself: the HTarget members and the items
    // are dropped.
    int32_t ClearForReuse() override;
    void Read(HDatabaseBuffer& buffer) override;
    void Write(HDatabaseBuffer& buffer) override;
    int32_t GetSize() override;

    virtual int32_t GetItemCount();
    virtual int32_t IsItemsEmpty();
    // Sets or replaces the item; an empty value (type 0) removes it, an
    // empty text is stored. Object references are refused (0). 1 when the
    // record changed.
    virtual int32_t SetItem(uint32_t id, const HValue& value);
    virtual int32_t RemoveItem(uint32_t id);
    virtual void RemoveAllItems();
    // The item's value, or HValue::Empty.
    virtual const HValue& GetItem(uint32_t id);
    virtual int32_t HasItem(uint32_t id);

    // The items, in list order (for reading them and changing their values;
    // items come and go through the operations above, which keep the index).
    HPersistItems<HValueItem>& GetItems() { return m_items; }

protected:
    // ClearForReuse's work for the members of HRecord and HTarget.
    void ClearRecord();

private:
    HPosition FindItem(uint32_t id);
    // The bit of an ID in m_idBits.
    static uint64_t IdBit(uint32_t id) { return uint64_t{1} << (id & 63); }

    struct ItemID {
        uint32_t operator()(void* item) const { return static_cast<HValueItem*>(item)->id; }
    };

    HPersistItems<HValueItem> m_items;
    odb_internal::HListIndex<ItemID> m_index;
    // The IdBit of every ID an item holds (a removal leaves its bit): a
    // clear bit tells that no item holds an ID without a walk, which spares
    // the walk of a short list for each new item of a record being filled.
    uint64_t m_idBits = 0;
};

#endif  // ODB_HRECORD_H_
