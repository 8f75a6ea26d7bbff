#ifndef ODB_INTERNAL_HLISTINDEX_H_
#define ODB_INTERNAL_HLISTINDEX_H_

// HListIndex: an index kept beside an HPtrList whose items carry a 32-bit
// ID, so that "the first entry holding this ID" is found without walking the
// list. It answers exactly what the walk answers: per ID it keeps how many
// entries hold it and, when only one does, where that entry stands; an ID
// held by several entries (which only a stored list can bring) is walked for
// as before. A short list keeps no index at all; a longer one makes it from
// its entries on first use.
//
// The owner reports every change of the list: an entry listed (Added), an
// entry taken out (Dropped), an entry re-linked in a new node (Moved), or
// everything gone (Reset). An index that no longer counts as many entries as
// the list holds is dropped and made again.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "VESKTools/HPages.h"
#include "VESKTools/HPtrList.h"

namespace odb_internal {

// Whether index tables are made resident when made (on by default); tests
// compare the two.
void SetResidentListIndexForTesting(bool on);
bool ResidentListIndex();

// The allocator of an index's slots. A table is zeroed as a whole when it
// is made and filled all over (IDs scatter), so a large one, made as the
// list grows, would otherwise take a page fault for each of its pages; one
// call makes them resident first.
template <class T>
struct ResidentTableAllocator {
    using value_type = T;
    // Below this a table is a few pages, often taken from memory the heap
    // already used.
    static constexpr size_t kResidentFrom = size_t{64} << 10;

    ResidentTableAllocator() = default;
    template <class U>
    ResidentTableAllocator(const ResidentTableAllocator<U>&) {}

    T* allocate(size_t n) {
        T* block = std::allocator<T>().allocate(n);
        if (n * sizeof(T) >= kResidentFrom && ResidentListIndex()) {
            HMakePagesResident(block, n * sizeof(T));
        }
        return block;
    }
    void deallocate(T* block, size_t n) { std::allocator<T>().deallocate(block, n); }

    template <class U>
    bool operator==(const ResidentTableAllocator<U>&) const {
        return true;
    }
};

// IdOf: a callable giving the ID of a list item (void*).
template <class IdOf, int32_t kIndexFrom = 16>
class HListIndex {
public:
    // The first entry holding id, from the head or from the tail.
    HPosition Find(HPtrList& list, uint32_t id, bool fromTail = false) {
        Table* table = Get(list);
        if (table == nullptr) return Scan(list, id, fromTail);
        Slot* found = table->Lookup(id);
        if (found == nullptr) return nullptr;
        Slot& slot = *found;
        if (slot.count != 1) return Scan(list, id, fromTail);
        if (slot.position == nullptr) slot.position = Scan(list, id, false);
        return slot.position;
    }

    // The position of item, which held id when it was last known listed;
    // null when it is no longer listed. The item is never read (a hook may
    // have freed it).
    HPosition PositionOf(HPtrList& list, const void* item, uint32_t id) {
        Table* table = Get(list);
        if (table != nullptr) {
            const Slot* slot = table->Lookup(id);
            if (slot == nullptr) return nullptr;
            if (slot->count == 1 && slot->position != nullptr &&
                list.GetAt(slot->position) == item) {
                return slot->position;
            }
        }
        return list.Find(const_cast<void*>(item));
    }

    // An entry holding id was listed at pos (the list counts it already).
    void Added(const HPtrList& list, uint32_t id, HPosition pos) {
        if (m_table == nullptr || m_table->entries != list.GetCount() - 1) {
            m_table.reset();
            return;
        }
        Slot& slot = m_table->Enter(id);
        slot.position = slot.count == 0 ? pos : nullptr;
        ++slot.count;
        ++m_table->entries;
    }

    // An entry holding id was taken out (the list no longer counts it).
    void Dropped(const HPtrList& list, uint32_t id) {
        if (m_table == nullptr || m_table->entries != list.GetCount() + 1) {
            m_table.reset();
            return;
        }
        Slot* found = m_table->Lookup(id);
        if (found == nullptr) {
            m_table.reset();
            return;
        }
        if (--found->count == 0) {
            m_table->Erase(found);
        } else {
            // Which of the others is left alone is found again on use.
            found->position = nullptr;
        }
        --m_table->entries;
    }

    // The entry holding id now stands at pos (a new node).
    void Moved(uint32_t id, HPosition pos) {
        if (m_table == nullptr) return;
        Slot* found = m_table->Lookup(id);
        if (found == nullptr) {
            m_table.reset();
            return;
        }
        found->position = found->count == 1 ? pos : nullptr;
    }

    void Reset() { m_table.reset(); }

    // The first entry holding id by walking the list.
    static HPosition Scan(const HPtrList& list, uint32_t id, bool fromTail) {
        HPosition pos = fromTail ? list.GetTailPosition() : list.GetHeadPosition();
        while (pos != nullptr) {
            HPosition here = pos;
            void* item = fromTail ? list.GetPrev(pos) : list.GetNext(pos);
            if (IdOf()(item) == id) return here;
        }
        return nullptr;
    }

private:
    // Open addressing with linear probing; a slot with count 0 is free.
    struct Slot {
        HPosition position = nullptr;
        uint32_t id = 0;
        int32_t count = 0;
    };
    struct Table {
        std::vector<Slot, ResidentTableAllocator<Slot>> slots;
        uint32_t shift = 26;  // 32 - log2(slots)
        uint32_t used = 0;
        int32_t entries = 0;

        explicit Table(uint32_t expected) {
            size_t size = 64;
            while (size < static_cast<size_t>(expected) * 2 && shift > 1) {
                size *= 2;
                --shift;
            }
            slots.assign(size, Slot());
        }
        uint32_t Home(uint32_t id) const { return (id * 0x9E3779B9u) >> shift; }
        Slot* Lookup(uint32_t id) {
            const uint32_t mask = static_cast<uint32_t>(slots.size() - 1);
            for (uint32_t i = Home(id);; i = (i + 1) & mask) {
                Slot& slot = slots[i];
                if (slot.count == 0) return nullptr;
                if (slot.id == id) return &slot;
            }
        }
        // The slot of id; a free one (count 0) taken for it when missing,
        // which the caller fills.
        Slot& Enter(uint32_t id) {
            if ((used + 1) * 2 > slots.size()) Grow();
            const uint32_t mask = static_cast<uint32_t>(slots.size() - 1);
            for (uint32_t i = Home(id);; i = (i + 1) & mask) {
                Slot& slot = slots[i];
                if (slot.count == 0) {
                    slot.id = id;
                    ++used;
                    return slot;
                }
                if (slot.id == id) return slot;
            }
        }
        // Frees the slot and moves back the later slots of its run, so that
        // every ID stays reachable from its home without tombstones.
        void Erase(Slot* gone) {
            const uint32_t mask = static_cast<uint32_t>(slots.size() - 1);
            uint32_t hole = static_cast<uint32_t>(gone - slots.data());
            for (uint32_t i = (hole + 1) & mask; slots[i].count != 0; i = (i + 1) & mask) {
                const uint32_t home = Home(slots[i].id);
                // Movable into the hole when its home is not within (hole, i].
                if (((i - home) & mask) >= ((i - hole) & mask)) {
                    slots[hole] = slots[i];
                    hole = i;
                }
            }
            slots[hole] = Slot();
            --used;
        }
        void Grow() {
            std::vector<Slot, ResidentTableAllocator<Slot>> old;
            old.swap(slots);
            slots.assign(old.size() * 2, Slot());
            --shift;
            used = 0;
            for (const Slot& slot : old) {
                if (slot.count != 0) Enter(slot.id) = slot;
            }
        }
    };

    Table* Get(const HPtrList& list) {
        const int32_t count = list.GetCount();
        if (m_table != nullptr && m_table->entries == count) return m_table.get();
        m_table.reset();
        if (count < kIndexFrom) return nullptr;
        auto table = std::make_unique<Table>(static_cast<uint32_t>(count));
        for (HPosition pos = list.GetHeadPosition(); pos != nullptr;) {
            HPosition here = pos;
            Slot& slot = table->Enter(IdOf()(list.GetNext(pos)));
            slot.position = slot.count == 0 ? here : nullptr;
            ++slot.count;
        }
        table->entries = count;
        m_table = std::move(table);
        return m_table.get();
    }

    std::unique_ptr<Table> m_table;
};

}  // namespace odb_internal

#endif  // ODB_INTERNAL_HLISTINDEX_H_
