/*
 * Finds an in-memory object by its ID in three steps: the high bits pick a block in the directory,
 * the middle bits a page in that block, the low bits a slot in the page. A block is a short list
 * of pages sorted by key or, when listCap is 0, a table indexed directly. Set adds the missing
 * levels and ReleasePage takes pages away, both reshaping the block as its page count changes. One
 * emptied block waits as the spare for the next AddBlock.
 */
#include "odb/internal/HObjectCache.h"

#include <cstdlib>
#include <cstring>

#include "VESKTools/HException.h"
#include "VESKTools/HPool.h"

void HObjectCache::Set(uint32_t oid, HPersist* object) {
    uint32_t top = oid >> kBlockShift;
    uint32_t index = (oid >> kPageShift) & (kPagesPerBlock - 1);
    Page* page = nullptr;
    if (top >= m_directory.size() || m_directory[top] == nullptr) {
        AddBlock(top);
    } else {
        page = const_cast<Page*>(PageIn(m_directory[top], index));
    }
    if (page == nullptr) page = AddPage(top, index);
    uint32_t slot = oid & kSlotMask;
    page->slots[slot] = object;
    // AddPage clears only the present word, so a slot whose bit is not set holds leftover pool
    // memory and must not be read.
    page->present |= uint32_t{1} << slot;
}

HObjectCache::Block* HObjectCache::NewBlock(uint32_t listCap) {
    Block* block = static_cast<Block*>(std::calloc(1, BlockBytes(listCap)));
    if (block != nullptr) block->listCap = listCap;
    return block;
}

// Moves the page pointers, not the pages, so a Page* stays good while a Block* does not; the
// reference parameter updates the directory entry. Callers must pick a listCap that holds the
// block's pages.
bool HObjectCache::Reshape(Block*& block, uint32_t listCap) {
    Block* shaped = NewBlock(listCap);
    if (shaped == nullptr) return false;
    const bool fromTable = block->listCap == 0;
    const uint32_t end = fromTable ? kPagesPerBlock : block->pageCount;
    uint32_t count = 0;
    for (uint32_t i = 0; i < end; ++i) {
        Page* page = PagesOf(block)[i];
        if (page == nullptr) continue;
        // Both shapes are walked in ascending order, which keeps a list sorted: table entries 3
        // and 9 become places 0 and 1 with keys 3 and 9.
        const uint32_t index = fromTable ? i : KeysOf(block)[i];
        if (listCap == 0) {
            PagesOf(shaped)[index] = page;
        } else {
            PagesOf(shaped)[count] = page;
            KeysOf(shaped)[count] = static_cast<uint16_t>(index);
        }
        ++count;
    }
    shaped->pageCount = count;
    std::free(block);
    block = shaped;
    return true;
}

void HObjectCache::AddBlock(uint32_t top) {
    if (top >= m_directory.size()) m_directory.resize(top + 1, nullptr);
    Block* block = m_spare;
    if (block != nullptr) {
        m_spare = nullptr;
    } else {
        block = NewBlock(kListFirst);
        if (block == nullptr) HTHROW(HBadAllocException);
    }
    m_directory[top] = block;
    ++m_blocks;
}

HObjectCache::Page* HObjectCache::AddPage(uint32_t top, uint32_t index) {
    Block*& block = m_directory[top];
    // Room first: a block that cannot grow is left as it was.
    bool room = block->listCap == 0 || block->pageCount < block->listCap;
    if (!room) {
        // A full list doubles, say from 4 places to 8, while it is below kListMost; after that the
        // 0 asks for a table.
        room = Reshape(block, block->listCap < kListMost ? block->listCap * 2 : 0);
    }
    Page* page = nullptr;
    try {
        if (!room) HTHROW(HBadAllocException);
        // Pool blocks: the pages of one open are reused by the next.
        page = static_cast<Page*>(HPoolAlloc(sizeof(Page)));
    } catch (...) {
        // A block made for this page does not stay behind empty.
        if (block->pageCount == 0) DropBlock(block);
        throw;
    }
    page->present = 0;
    if (block->listCap == 0) {
        PagesOf(block)[index] = page;
    } else {
        // With keys 3 and 9, adding 5 gives at = 1 and after = 1: key 9 moves to place 2 and 5
        // takes place 1.
        const uint32_t at = ListPosition(block, index);
        const uint32_t after = block->pageCount - at;
        std::memmove(PagesOf(block) + at + 1, PagesOf(block) + at, after * sizeof(Page*));
        std::memmove(KeysOf(block) + at + 1, KeysOf(block) + at, after * sizeof(uint16_t));
        PagesOf(block)[at] = page;
        KeysOf(block)[at] = static_cast<uint16_t>(index);
    }
    ++block->pageCount;
    ++m_pages;
    return page;
}

// The page must exist, as neither its block nor the page itself is tested for null here.
void HObjectCache::ReleasePage(uint32_t oid) {
    Block*& block = m_directory[oid >> kBlockShift];
    const uint32_t index = (oid >> kPageShift) & (kPagesPerBlock - 1);
    if (block->listCap == 0) {
        HPoolFree(PagesOf(block)[index]);
        PagesOf(block)[index] = nullptr;
    } else {
        const uint32_t at = ListPosition(block, index);
        HPoolFree(PagesOf(block)[at]);
        const uint32_t after = block->pageCount - at - 1;
        std::memmove(PagesOf(block) + at, PagesOf(block) + at + 1, after * sizeof(Page*));
        std::memmove(KeysOf(block) + at, KeysOf(block) + at + 1, after * sizeof(uint16_t));
        // After the shift this place repeats its neighbour, or still names the freed page if that
        // was the last one.
        PagesOf(block)[block->pageCount - 1] = nullptr;
    }
    --m_pages;
    if (--block->pageCount == 0) {
        DropBlock(block);
        return;
    }
    // Smaller shapes are a saving, not a need: without memory for one the
    // block stays as it is.
    if (block->listCap == 0) {
        // kListAgain must not exceed kListMost, or the pages would overrun the new list.
        if (block->pageCount <= kListAgain) Reshape(block, kListMost);
    } else if (block->listCap > kListFirst && block->pageCount * 4 <= block->listCap) {
        // A list of 16 places with 4 pages shrinks to 8, leaving room to add pages without growing
        // again at once.
        Reshape(block, block->listCap / 2);
    }
}

void HObjectCache::DropBlock(Block*& block) {
    // An emptied block has no page pointer left (a table's entries are all
    // null again, a list holds none), so the spare needs no clearing when
    // it is taken.
    if (m_spare == nullptr) {
        m_spare = block;
    } else {
        std::free(block);
    }
    block = nullptr;
    --m_blocks;
}

std::size_t HObjectCache::GetBlockBytes() const {
    std::size_t bytes = m_spare != nullptr ? BlockBytes(m_spare->listCap) : 0;
    for (const Block* block : m_directory) {
        if (block != nullptr) bytes += BlockBytes(block->listCap);
    }
    return bytes;
}

// Frees pages and blocks but not the objects that the slots point to.
void HObjectCache::Clear() {
    for (Block* block : m_directory) {
        if (block == nullptr) continue;
        const uint32_t end = block->listCap == 0 ? kPagesPerBlock : block->pageCount;
        for (uint32_t i = 0; i < end; ++i) HPoolFree(PagesOf(block)[i]);
        std::free(block);
    }
    std::free(m_spare);
    m_spare = nullptr;
    m_directory.clear();
    m_directory.shrink_to_fit();
    m_pages = 0;
    m_blocks = 0;
}
