#include "odb/internal/HObjectCache.h"

#include <cstdlib>

#include "VESKTools/HException.h"
#include "VESKTools/HPool.h"

void HObjectCache::Set(uint32_t oid, HPersist* object) {
    uint32_t top = oid >> kBlockShift;
    if (top >= m_directory.size() || m_directory[top] == nullptr) AddBlock(top);
    Block* block = m_directory[top];
    Page*& page = block->pages[(oid >> kPageShift) & (kPagesPerBlock - 1)];
    if (page == nullptr) page = AddPage(top);
    uint32_t slot = oid & kSlotMask;
    page->slots[slot] = object;
    page->present |= uint32_t{1} << slot;
}

void HObjectCache::AddBlock(uint32_t top) {
    if (top >= m_directory.size()) m_directory.resize(top + 1, nullptr);
    Block* block = m_spare;
    if (block != nullptr) {
        m_spare = nullptr;
    } else {
        block = static_cast<Block*>(std::calloc(1, sizeof(Block)));
        if (block == nullptr) HTHROW(HBadAllocException);
    }
    m_directory[top] = block;
    ++m_blocks;
}

HObjectCache::Page* HObjectCache::AddPage(uint32_t top) {
    Block*& block = m_directory[top];
    Page* page = nullptr;
    try {
        // Pool blocks: the pages of one open are reused by the next.
        page = static_cast<Page*>(HPoolAlloc(sizeof(Page)));
    } catch (...) {
        // A block made for this page does not stay behind empty.
        if (block->pageCount == 0) DropBlock(block);
        throw;
    }
    page->present = 0;
    ++block->pageCount;
    ++m_pages;
    return page;
}

void HObjectCache::ReleasePage(uint32_t oid) {
    Block*& block = m_directory[oid >> kBlockShift];
    Page*& page = block->pages[(oid >> kPageShift) & (kPagesPerBlock - 1)];
    HPoolFree(page);
    page = nullptr;
    --m_pages;
    if (--block->pageCount == 0) DropBlock(block);
}

void HObjectCache::DropBlock(Block*& block) {
    // Every page pointer of an emptied block is null again, so the spare
    // needs no clearing when it is taken.
    if (m_spare == nullptr) {
        m_spare = block;
    } else {
        std::free(block);
    }
    block = nullptr;
    --m_blocks;
}

void HObjectCache::Clear() {
    for (Block* block : m_directory) {
        if (block == nullptr) continue;
        for (uint32_t p = 0; p < kPagesPerBlock; ++p) HPoolFree(block->pages[p]);
        std::free(block);
    }
    std::free(m_spare);
    m_spare = nullptr;
    m_directory.clear();
    m_directory.shrink_to_fit();
    m_pages = 0;
    m_blocks = 0;
}
