#ifndef ODB_INTERNAL_HOBJECTCACHE_H_
#define ODB_INTERNAL_HOBJECTCACHE_H_

// The object cache of a database back end: loaded objects by object ID, in
// a flat table of 32-slot pages under a two-level directory (512 pages per
// directory block), so that a lookup is a few array steps and a walk goes
// in ascending ID order. A block is 4 KB of pointers: most stores are
// small, and each open makes, walks and frees its blocks whole. A slot is
// empty, or holds an object, or holds null for an object removed since the
// store was opened. The cache never owns the objects; pages go back with
// Clear or the destructor.

#include <cstddef>
#include <cstdint>
#include <vector>

class HPersist;

class HObjectCache {
public:
    HObjectCache() = default;
    HObjectCache(const HObjectCache&) = delete;
    HObjectCache& operator=(const HObjectCache&) = delete;
    ~HObjectCache() { Clear(); }

    // Whether oid has an entry; *object receives it (null for a removed one).
    bool Find(uint32_t oid, HPersist** object) const {
        const Page* page = PageOf(oid);
        if (page == nullptr) return false;
        uint32_t slot = oid & kSlotMask;
        if ((page->present & (uint32_t{1} << slot)) == 0) return false;
        *object = page->slots[slot];
        return true;
    }
    // Makes or replaces the entry of oid. Raises HBadAllocException (the
    // cache unchanged) when no page can be had.
    void Set(uint32_t oid, HPersist* object);
    void Erase(uint32_t oid) {
        Page* page = PageOf(oid);
        if (page != nullptr) page->present &= ~(uint32_t{1} << (oid & kSlotMask));
    }
    // Calls f(oid, object) for every entry in ascending ID order; f must not
    // change the cache.
    template <class F>
    void ForEach(F f) const {
        for (std::size_t top = 0; top < m_directory.size(); ++top) {
            Page* const* block = m_directory[top];
            if (block == nullptr) continue;
            for (uint32_t p = 0; p < kPagesPerBlock; ++p) {
                const Page* page = block[p];
                if (page == nullptr) continue;
                uint32_t base = static_cast<uint32_t>((top << kBlockShift) | (p << kPageShift));
                for (uint32_t bits = page->present; bits != 0; bits &= bits - 1) {
                    uint32_t slot = static_cast<uint32_t>(__builtin_ctz(bits));
                    f(base | slot, page->slots[slot]);
                }
            }
        }
    }
    // Forgets every entry and gives the pages back.
    void Clear();

private:
    static constexpr uint32_t kPageShift = 5;
    static constexpr uint32_t kSlotMask = (1u << kPageShift) - 1;
    static constexpr uint32_t kBlockShift = kPageShift + 9;
    static constexpr uint32_t kPagesPerBlock = 1u << (kBlockShift - kPageShift);

    struct Page {
        uint32_t present;  // bit n: slot n holds an entry
        HPersist* slots[1u << kPageShift];
    };

    const Page* PageOf(uint32_t oid) const {
        uint32_t top = oid >> kBlockShift;
        if (top >= m_directory.size() || m_directory[top] == nullptr) return nullptr;
        return m_directory[top][(oid >> kPageShift) & (kPagesPerBlock - 1)];
    }
    Page* PageOf(uint32_t oid) {
        return const_cast<Page*>(static_cast<const HObjectCache*>(this)->PageOf(oid));
    }

    std::vector<Page**> m_directory;
};

#endif  // ODB_INTERNAL_HOBJECTCACHE_H_
