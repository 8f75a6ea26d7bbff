#ifndef ODB_INTERNAL_HOBJECTCACHE_H_
#define ODB_INTERNAL_HOBJECTCACHE_H_

// The object cache of a database back end: loaded objects by object ID, in
// 32-slot pages under a two-level directory (blocks of 512 pages), so that a
// lookup is a few array steps and a walk goes in ascending ID order. A block
// holding few pages keeps them in a short sorted list and one holding many
// in a 4 KB table, so that a few objects whose IDs lie far apart (say the
// newest object of a large store next to its oldest) cost a few hundred
// bytes, not 4 KB each. A slot is empty, or holds an object, or holds null
// for an object removed since the store was opened. A page goes back when
// its last entry is erased, a table that falls to few pages turns into a
// list again, and a block goes with its last page (the last one emptied is
// kept for the next), so that a long walk that loads and unloads objects one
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
    // cache unchanged) when no page or block can be had.
    void Set(uint32_t oid, HPersist* object);
    void Erase(uint32_t oid) {
        Page* page = PageOf(oid);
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
            const bool table = block->listCap == 0;
            const uint32_t end = table ? kPagesPerBlock : block->pageCount;
            for (uint32_t i = 0; i < end; ++i) {
                const Page* page = PagesOf(block)[i];
                if (page == nullptr) continue;
                const uint32_t index = table ? i : KeysOf(block)[i];
                uint32_t base = static_cast<uint32_t>((top << kBlockShift) | (index << kPageShift));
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
    // Bytes taken by the directory blocks, the spare included.
    std::size_t GetBlockBytes() const;

private:
    static constexpr uint32_t kPageShift = 5;
    static constexpr uint32_t kSlotMask = (1u << kPageShift) - 1;
    static constexpr uint32_t kBlockShift = kPageShift + 9;
    static constexpr uint32_t kPagesPerBlock = 1u << (kBlockShift - kPageShift);
    // A block keeps up to kListMost pages in a list (a look-up reads at most
    // this many 2-byte indexes, one cache line), more in a table. A table
    // goes back to a list only at half that, so that pages coming and going
    // around one count do not convert the block back and forth.
    static constexpr uint32_t kListMost = 32;
    static constexpr uint32_t kListAgain = kListMost / 2;
    // A new list's room; a list doubles when full and halves when a quarter
    // full.
    static constexpr uint32_t kListFirst = 4;

    struct Page {
        uint32_t present;  // bit n: slot n holds an entry
        HPersist* slots[1u << kPageShift];
    };
    // A directory block: this header, then either the table (kPagesPerBlock
    // page pointers by page index, null where no page is) or the list
    // (listCap page pointers, then listCap 2-byte page indexes, the first
    // pageCount of each in ascending index order).
    struct Block {
        uint32_t pageCount;  // pages held; the block goes with the last
        uint32_t listCap;    // 0 for a table
    };
    static Page** PagesOf(Block* block) { return reinterpret_cast<Page**>(block + 1); }
    static Page* const* PagesOf(const Block* block) {
        return reinterpret_cast<Page* const*>(block + 1);
    }
    static uint16_t* KeysOf(Block* block) {
        return reinterpret_cast<uint16_t*>(PagesOf(block) + block->listCap);
    }
    static const uint16_t* KeysOf(const Block* block) {
        return reinterpret_cast<const uint16_t*>(PagesOf(block) + block->listCap);
    }
    // The position in block's list of the first page whose index is not
    // below index.
    static uint32_t ListPosition(const Block* block, uint32_t index) {
        const uint16_t* keys = KeysOf(block);
        const uint16_t* base = keys;
        uint32_t n = block->pageCount;
        if (n == 0) return 0;
        // Halving without a branch on the keys: a look-up that misses costs
        // the same few steps wherever it falls.
        while (n > 1) {
            const uint32_t half = n / 2;
            base = base[half] < index ? base + half : base;
            n -= half;
        }
        return static_cast<uint32_t>(base - keys) + (*base < index ? 1 : 0);
    }
    // The page of index in block, which holds at least one page (every
    // block in the directory does), or null.
    static const Page* PageIn(const Block* block, uint32_t index) {
        if (block->listCap == 0) return PagesOf(block)[index];
        // A walk in ID order, either way, asks mostly for the list's last
        // page or past it; so that is tried before the search.
        const uint32_t last = block->pageCount - 1;
        const uint32_t lastIndex = KeysOf(block)[last];
        if (index >= lastIndex) return index == lastIndex ? PagesOf(block)[last] : nullptr;
        uint32_t i = ListPosition(block, index);
        return KeysOf(block)[i] == index ? PagesOf(block)[i] : nullptr;
    }

    const Page* PageOf(uint32_t oid) const {
        uint32_t top = oid >> kBlockShift;
        if (top >= m_directory.size() || m_directory[top] == nullptr) return nullptr;
        return PageIn(m_directory[top], (oid >> kPageShift) & (kPagesPerBlock - 1));
    }
    Page* PageOf(uint32_t oid) {
        return const_cast<Page*>(static_cast<const HObjectCache*>(this)->PageOf(oid));
    }

    // An empty block: a list with room for listCap pages, or a table for 0;
    // null when the heap has no memory for it.
    static Block* NewBlock(uint32_t listCap);
    static std::size_t BlockBytes(uint32_t listCap) {
        return sizeof(Block) + (listCap == 0 ? kPagesPerBlock * sizeof(Page*)
                                             : listCap * (sizeof(Page*) + sizeof(uint16_t)));
    }
    // Gives block the layout of a list with room for listCap of its pages,
    // or of a table for 0, as a new block in its place; false (block
    // unchanged) when no memory can be had.
    bool Reshape(Block*& block, uint32_t listCap);
    // Makes the directory block of top (the spare if there is one); the
    // caller gives it a page at once.
    void AddBlock(uint32_t top);
    // A new empty page of index in block top; raises HBadAllocException, and
    // then gives back the block if it has no other page.
    Page* AddPage(uint32_t top, uint32_t index);
    // Gives back the emptied page of oid, and its block if that was the
    // block's last page (kept as the spare while there is none).
    void ReleasePage(uint32_t oid);
    // Takes the empty block out of the directory (block is its entry).
    void DropBlock(Block*& block);

    std::vector<Block*> m_directory;
    // The last block emptied, all null, made again into the next new block:
    // a walk that loads and unloads one object after another, each alone in
    // its block, would otherwise make and free a block per object (and the
    // allocator may not hand the freed one straight back).
    Block* m_spare = nullptr;
    std::size_t m_pages = 0;
    std::size_t m_blocks = 0;
};

#endif  // ODB_INTERNAL_HOBJECTCACHE_H_
