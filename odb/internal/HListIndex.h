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

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "VESKTools/HPtrList.h"

namespace odb_internal {

// IdOf: a callable giving the ID of a list item (void*).
template <class IdOf, int32_t kIndexFrom = 16>
class HListIndex {
public:
    // The first entry holding id, from the head or from the tail.
    HPosition Find(HPtrList& list, uint32_t id, bool fromTail = false) {
        Table* table = Get(list);
        if (table == nullptr) return Scan(list, id, fromTail);
        auto found = table->slots.find(id);
        if (found == table->slots.end()) return nullptr;
        Slot& slot = found->second;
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
            auto found = table->slots.find(id);
            if (found == table->slots.end()) return nullptr;
            const Slot& slot = found->second;
            if (slot.count == 1 && slot.position != nullptr && list.GetAt(slot.position) == item) {
                return slot.position;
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
        Slot& slot = m_table->slots[id];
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
        auto found = m_table->slots.find(id);
        if (found == m_table->slots.end()) {
            m_table.reset();
            return;
        }
        if (--found->second.count == 0) {
            m_table->slots.erase(found);
        } else {
            // Which of the others is left alone is found again on use.
            found->second.position = nullptr;
        }
        --m_table->entries;
    }

    // The entry holding id now stands at pos (a new node).
    void Moved(uint32_t id, HPosition pos) {
        if (m_table == nullptr) return;
        auto found = m_table->slots.find(id);
        if (found == m_table->slots.end()) {
            m_table.reset();
            return;
        }
        found->second.position = found->second.count == 1 ? pos : nullptr;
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
    struct Slot {
        HPosition position = nullptr;
        int32_t count = 0;
    };
    struct Table {
        std::unordered_map<uint32_t, Slot> slots;
        int32_t entries = 0;
    };

    Table* Get(const HPtrList& list) {
        const int32_t count = list.GetCount();
        if (m_table != nullptr && m_table->entries == count) return m_table.get();
        m_table.reset();
        if (count < kIndexFrom) return nullptr;
        auto table = std::make_unique<Table>();
        table->slots.reserve(static_cast<size_t>(count) * 2);
        for (HPosition pos = list.GetHeadPosition(); pos != nullptr;) {
            HPosition here = pos;
            Slot& slot = table->slots[IdOf()(list.GetNext(pos))];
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
