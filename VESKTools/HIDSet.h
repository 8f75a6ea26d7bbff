#ifndef VESKTOOLS_HIDSET_H_
#define VESKTOOLS_HIDSET_H_

// HIDSet: a set of 32-bit IDs (object IDs) for walks that add and remove an
// ID for nearly every node they visit. One flat table with linear probing:
// once the table has grown, adding and removing allocate nothing.

#include <cstddef>
#include <cstdint>
#include <vector>

class HIDSet {
public:
    // True when the ID was not in the set yet.
    bool Insert(uint32_t id) {
        if (id == 0) {
            const bool added = !m_hasZero;
            m_hasZero = true;
            return added;
        }
        if ((m_count + 1) * 2 > m_slots.size()) Grow();
        size_t at = SlotOf(id);
        while (m_slots[at] != 0) {
            if (m_slots[at] == id) return false;
            at = (at + 1) & (m_slots.size() - 1);
        }
        m_slots[at] = id;
        ++m_count;
        return true;
    }

    bool Contains(uint32_t id) const {
        if (id == 0) return m_hasZero;
        if (m_count == 0) return false;
        for (size_t at = SlotOf(id); m_slots[at] != 0; at = (at + 1) & (m_slots.size() - 1)) {
            if (m_slots[at] == id) return true;
        }
        return false;
    }

    void Erase(uint32_t id) {
        if (id == 0) {
            m_hasZero = false;
            return;
        }
        if (m_count == 0) return;
        const size_t mask = m_slots.size() - 1;
        size_t at = SlotOf(id);
        while (m_slots[at] != id) {
            if (m_slots[at] == 0) return;
            at = (at + 1) & mask;
        }
        // Moves later IDs of the run back into the gap, so that every ID
        // stays reachable from its home slot without marks for removed ones.
        size_t gap = at;
        for (size_t next = (gap + 1) & mask; m_slots[next] != 0; next = (next + 1) & mask) {
            const size_t home = SlotOf(m_slots[next]);
            const bool between =
                gap <= next ? (gap < home && home <= next) : (gap < home || home <= next);
            if (between) continue;
            m_slots[gap] = m_slots[next];
            gap = next;
        }
        m_slots[gap] = 0;
        --m_count;
    }

    void Clear() {
        if (m_count != 0) m_slots.assign(m_slots.size(), 0);
        m_count = 0;
        m_hasZero = false;
    }

private:
    size_t SlotOf(uint32_t id) const {
        // Fibonacci hashing: IDs come in runs, which this spreads.
        return static_cast<size_t>((id * 2654435769u) >> m_shift);
    }

    void Grow() {
        std::vector<uint32_t> old;
        old.swap(m_slots);
        // 16 slots first, then twice as many each time.
        m_shift = old.empty() ? 28 : m_shift - 1;
        m_slots.assign(size_t{1} << (32 - m_shift), 0);
        m_count = 0;
        for (uint32_t id : old) {
            if (id != 0) Insert(id);
        }
    }

    std::vector<uint32_t> m_slots;
    size_t m_count = 0;
    // 32 minus the base-2 logarithm of the table size.
    uint32_t m_shift = 28;
    bool m_hasZero = false;
};

#endif  // VESKTOOLS_HIDSET_H_
