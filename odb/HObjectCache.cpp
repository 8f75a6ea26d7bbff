#include "odb/internal/HObjectCache.h"

#include <cstdlib>

#include "VESKTools/HException.h"
#include "VESKTools/HPool.h"

void HObjectCache::Set(uint32_t oid, HPersist* object) {
    uint32_t top = oid >> kBlockShift;
    if (top >= m_directory.size()) m_directory.resize(top + 1, nullptr);
    Page**& block = m_directory[top];
    if (block == nullptr) {
        block = static_cast<Page**>(std::calloc(kPagesPerBlock, sizeof(Page*)));
        if (block == nullptr) HTHROW(HBadAllocException);
    }
    Page*& page = block[(oid >> kPageShift) & (kPagesPerBlock - 1)];
    if (page == nullptr) {
        // Pool blocks: the pages of one open are reused by the next.
        page = static_cast<Page*>(HPoolAlloc(sizeof(Page)));
        page->present = 0;
    }
    uint32_t slot = oid & kSlotMask;
    page->slots[slot] = object;
    page->present |= uint32_t{1} << slot;
}

void HObjectCache::Clear() {
    for (Page** block : m_directory) {
        if (block == nullptr) continue;
        for (uint32_t p = 0; p < kPagesPerBlock; ++p) HPoolFree(block[p]);
        std::free(block);
    }
    m_directory.clear();
    m_directory.shrink_to_fit();
}
