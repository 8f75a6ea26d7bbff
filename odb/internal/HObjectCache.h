#ifndef ODB_INTERNAL_HOBJECTCACHE_H_
#define ODB_INTERNAL_HOBJECTCACHE_H_

// The object cache of a database back end: loaded objects by object ID, in
// a flat table of 32-slot pages under a two-level directory (512 pages per
// directory block), so that a lookup is a few array steps and a walk goes
// in ascending ID order. A block is 4 KB of pointers and its count of pages:
// most stores are small, and each open makes, walks and frees its blocks
// whole. A slot is empty, or holds an object, or holds null for an object
// removed since the store was opened. A page goes back when its last entry
// is erased and a block with its last page (the last one emptied is kept
// for the next), so that a long walk that loads and unloads objects one
// after another keeps memory for the objects still cached, not for every ID
// it passed. The cache never owns the objects.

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
        uint32_t top = oid >> kBlockShift;
        if (top >= m_directory.size() || m_directory[top] == nullptr) return;
        Page* page = m_directory[top]->pages[(oid >> kPageShift) & (kPagesPerBlock - 1)];
        if (page == nullptr) return;
        page->present &= ~(uint32_t{1} << (oid & kSlotMask));
        if (page->present == 0) ReleasePage(oid);
    }
    // Calls f(oid, object) for every entry in ascending ID order; f must not
    // change the cache.
    template <class F>
    void ForEach(F f) const {
        for (std::size_t top = 0; top < m_directory.size(); ++top) {
            const Block* block = m_directory[top];
            if (block == nullptr) continue;
            for (uint32_t p = 0; p < kPagesPerBlock; ++p) {
                const Page* page = block->pages[p];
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
    // The pages and directory blocks that hold entries: none once every
    // entry is gone.
    std::size_t GetPageCount() const { return m_pages; }
    std::size_t GetBlockCount() const { return m_blocks; }
    // Whether an emptied block is kept for the next block needed.
    bool HasSpareBlock() const { return m_spare != nullptr; }

private:
    static constexpr uint32_t kPageShift = 5;
    static constexpr uint32_t kSlotMask = (1u << kPageShift) - 1;
    static constexpr uint32_t kBlockShift = kPageShift + 9;
    static constexpr uint32_t kPagesPerBlock = 1u << (kBlockShift - kPageShift);

    struct Page {
        uint32_t present;  // bit n: slot n holds an entry
        HPersist* slots[1u << kPageShift];
    };
    struct Block {
        Page* pages[kPagesPerBlock];
        uint32_t pageCount;  // pages not null; the block goes with the last
    };

    const Page* PageOf(uint32_t oid) const {
        uint32_t top = oid >> kBlockShift;
        if (top >= m_directory.size() || m_directory[top] == nullptr) return nullptr;
        return m_directory[top]->pages[(oid >> kPageShift) & (kPagesPerBlock - 1)];
    }
    Page* PageOf(uint32_t oid) {
        return const_cast<Page*>(static_cast<const HObjectCache*>(this)->PageOf(oid));
    }

    // Makes the directory block of top (the spare if there is one); the
    // caller gives it a page at once.
    void AddBlock(uint32_t top);
    // A new empty page in block top; raises HBadAllocException, and then
    // gives back the block if it has no other page.
    Page* AddPage(uint32_t top);
    // Gives back the emptied page of oid, and its block if that was the
    // block's last page (kept as the spare while there is none).
    void ReleasePage(uint32_t oid);
    // Takes the empty block out of the directory (block is its entry).
    void DropBlock(Block*& block);

    std::vector<Block*> m_directory;
    // The last block emptied, all null, made again into the next new block:
    // a walk that loads and unloads one object after another, each alone in
    // its block, would otherwise make and free a 4 KB block per object (and
    // the allocator may not hand the freed one straight back).
    Block* m_spare = nullptr;
    std::size_t m_pages = 0;
    std::size_t m_blocks = 0;
};

#endif  // ODB_INTERNAL_HOBJECTCACHE_H_
