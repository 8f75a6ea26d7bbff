/*
 * Holds pages of one file in memory, so that small reads and writes touch the copies and the file
 * sees fewer, larger writes. Read and Write take their pages from Get; Write also notes the
 * changed range and number of a page, and Flush writes those ranges out and drops everything.
 * ReadThrough adds no pages but lays held ones over bytes from the read-ahead window or the file.
 * Zero-filling and write-back depend on the file's length, so the caller passes it with each
 * request and reports cuts and growth through Truncate and Extended.
 */
#include "odb/internal/CBlockPageCache.h"

#include <algorithm>
#include <cstring>

#include "VESKTools/HFile.h"

void CBlockPageCache::Trim(int32_t length) {
    // Tested once per request, before its pages are made, so the limit can be passed for a while:
    // with a limit of 2048 and 2047 pages held, a read over 10 new pages ends at 2057.
    if (static_cast<int32_t>(m_pages.size()) < m_limit) return;
    Flush(length);
}

void CBlockPageCache::Flush(int32_t length) {
    WriteBack(length);
    Drop();
}

CBlockPageCache::Page* CBlockPageCache::Get(int32_t number, int32_t length) {
    auto found = m_pages.find(number);
    if (found != m_pages.end()) return found->second.get();
    auto page = std::make_unique<Page>();
    int64_t start = static_cast<int64_t>(number) * kPageSize;
    int32_t got = 0;
    // With m_zeroFrom at 5000, page 1 (from 4096) is read, as it may hold old bytes, while page 2
    // (from 8192) is made without a read.
    if (start < m_zeroFrom && start < length) {
        // Near the end less than a page is wanted: at length 10000, page 2 asks for 1808 bytes and
        // the memset below clears the other 2288.
        int32_t want = static_cast<int32_t>(std::min<int64_t>(kPageSize, length - start));
        got = m_file->ReadAt(static_cast<int32_t>(start), page->bytes, want);
    }
    std::memset(page->bytes + got, 0, static_cast<size_t>(kPageSize - got));
    // The map owns the page through a pointer, so the page does not move when the map grows and
    // raw stays good until the page is erased.
    Page* raw = page.get();
    m_pages.emplace(number, std::move(page));
    return raw;
}

void CBlockPageCache::Read(int32_t offset, void* out, int32_t n, int32_t length) {
    if (n <= 0) return;
    if (m_limit == 0) {
        ReadThrough(offset, out, n, length);
        return;
    }
    Trim(length);
    uint8_t* to = static_cast<uint8_t*>(out);
    while (n > 0) {
        int32_t within = offset % kPageSize;
        int32_t count = std::min(n, kPageSize - within);
        std::memcpy(to, Get(offset / kPageSize, length)->bytes + within,
                    static_cast<size_t>(count));
        to += count;
        offset += count;
        n -= count;
    }
}

void CBlockPageCache::ReadFile(int32_t offset, uint8_t* out, int32_t n) {
    if (offset >= m_windowStart && offset - m_windowStart + int64_t{n} <= m_windowBytes) {
        std::memcpy(out, m_window.data() + (offset - m_windowStart), static_cast<size_t>(n));
        return;
    }
    int32_t got = m_file->ReadAt(offset, out, n);
    // A file cut behind the block file's back reads as zeros.
    if (got < n) std::memset(out + got, 0, static_cast<size_t>(n - got));
}

void CBlockPageCache::ReadThrough(int32_t offset, void* out, int32_t n, int32_t length) {
    if (n <= 0) return;
    uint8_t* to = static_cast<uint8_t*>(out);
    int32_t end = offset + n;
    bool inWindow = offset >= m_windowStart && end - int64_t{m_windowStart} <= m_windowBytes;
    if (!inWindow && m_readAhead && n <= kWindowSize / 2) {
        m_window.resize(kWindowSize);
        int32_t want =
            static_cast<int32_t>(std::min<int64_t>(kWindowSize, int64_t{length} - offset));
        m_windowStart = offset;
        // Set to 0 before the read, so that a read that raises does not leave a window claiming
        // bytes it does not hold.
        m_windowBytes = 0;
        if (want > 0) m_windowBytes = m_file->ReadAt(offset, m_window.data(), want);
    }
    if (m_pages.empty()) {
        ReadFile(offset, to, n);
        return;
    }
    // Bytes from pending up to a held page (or the end) are not held.
    int32_t pending = offset;
    for (int32_t at = offset; at < end;) {
        int32_t within = at % kPageSize;
        int32_t count = std::min(end - at, kPageSize - within);
        auto found = m_pages.find(at / kPageSize);
        if (found != m_pages.end()) {
            // Gaps are read in one piece: with only page 1 held, a read of bytes 0 to 12287 takes
            // 0 to 4095 here, page 1 from memory, and the rest after the loop.
            if (at > pending) ReadFile(pending, to + (pending - offset), at - pending);
            std::memcpy(to + (at - offset), found->second->bytes + within,
                        static_cast<size_t>(count));
            pending = at + count;
        }
        at += count;
    }
    if (end > pending) ReadFile(pending, to + (pending - offset), end - pending);
}

void CBlockPageCache::Write(int32_t offset, const void* data, int32_t n, int32_t length) {
    if (n <= 0) return;
    if (m_limit == 0) {
        m_file->WriteAt(offset, data, n);
        return;
    }
    // Held pages take precedence over the window in every read, so the
    // window stays right while pages change; it goes when they are written.
    Trim(length);
    const uint8_t* from = static_cast<const uint8_t*>(data);
    while (n > 0) {
        int32_t number = offset / kPageSize;
        int32_t within = offset % kPageSize;
        int32_t count = std::min(n, kPageSize - within);
        Page* page = Get(number, length);
        std::memcpy(page->bytes + within, from, static_cast<size_t>(count));
        // Tested before the range grows, so a page is listed when it has no changed bytes yet. One
        // range spans all its changes: writes to [10, 20) and [100, 110) give [10, 110), and the
        // bytes between are as loaded.
        if (page->high <= page->low) m_changed.push_back(number);
        page->low = std::min(page->low, within);
        page->high = std::max(page->high, within + count);
        from += count;
        offset += count;
        n -= count;
    }
}

void CBlockPageCache::WriteBack(int32_t length) {
    if (m_changed.empty()) return;
    std::sort(m_changed.begin(), m_changed.end());
    auto changedPage = [this](int32_t number) -> Page* {
        auto found = m_pages.find(number);
        // Truncate can leave numbers in m_changed whose page is gone or has no changed bytes left.
        // They are passed over here, and so is a number listed twice, because the first write
        // resets the page's range.
        if (found == m_pages.end() || found->second->high <= found->second->low) return nullptr;
        return found->second.get();
    };
    try {
        size_t i = 0;
        while (i < m_changed.size()) {
            int32_t first = m_changed[i];
            Page* head = changedPage(first);
            ++i;
            if (head == nullptr) continue;
            // Adjacent changed pages go out in one write; the unchanged bytes
            // between them are the file's own.
            Page* tail = head;
            int32_t last = first;
            while (i < m_changed.size() && m_changed[i] == last + 1) {
                Page* next = changedPage(last + 1);
                if (next == nullptr) break;
                tail = next;
                ++last;
                ++i;
            }
            // With pages 3 and 4 changed, page 3 from 100 and page 4 up to 50, the run goes from
            // 12388 to 16434: 4046 bytes in one write.
            int64_t begin = static_cast<int64_t>(first) * kPageSize + head->low;
            int64_t end =
                std::min<int64_t>(static_cast<int64_t>(last) * kPageSize + tail->high, length);
            if (end > begin) {
                if (first == last) {
                    m_file->WriteAt(static_cast<int32_t>(begin), head->bytes + head->low,
                                    static_cast<int32_t>(end - begin));
                } else {
                    m_run.resize(static_cast<size_t>(end - begin));
                    for (int32_t number = first; number <= last; ++number) {
                        int64_t pageStart = static_cast<int64_t>(number) * kPageSize;
                        int64_t from = std::max(pageStart, begin);
                        int64_t to = std::min(pageStart + kPageSize, end);
                        if (to <= from) continue;
                        std::memcpy(m_run.data() + (from - begin),
                                    m_pages[number]->bytes + (from - pageStart),
                                    static_cast<size_t>(to - from));
                    }
                    m_file->WriteAt(static_cast<int32_t>(begin), m_run.data(),
                                    static_cast<int32_t>(end - begin));
                }
            }
            for (int32_t number = first; number <= last; ++number) {
                Page* page = m_pages[number].get();
                page->low = kPageSize;
                page->high = 0;
            }
        }
    } catch (...) {
        Drop();
        throw;
    }
    m_changed.clear();
}

void CBlockPageCache::Drop() {
    m_windowBytes = 0;
    m_pages.clear();
    m_changed.clear();
    // The mark must go with the pages: after a write-back the file may hold data past the old end,
    // which has to be read again.
    m_zeroFrom = INT64_MAX;
}

void CBlockPageCache::Truncate(int32_t length) {
    m_windowBytes = 0;
    for (auto it = m_pages.begin(); it != m_pages.end();) {
        int64_t start = static_cast<int64_t>(it->first) * kPageSize;
        if (start >= length) {
            it = m_pages.erase(it);
            continue;
        }
        int32_t keep = static_cast<int32_t>(std::min<int64_t>(kPageSize, length - start));
        Page* page = it->second.get();
        std::memset(page->bytes + keep, 0, static_cast<size_t>(kPageSize - keep));
        // A changed range wholly past the cut ends with high at or below low and so counts as
        // unchanged: [3000, 3500) cut at 1000 becomes low 3000, high 1000.
        page->high = std::min(page->high, keep);
        ++it;
    }
}

void CBlockPageCache::Extended(int32_t oldLength) {
    // The lowest old end stands when the file grows more than once: 5000 and then 9000 leaves
    // 5000.
    m_zeroFrom = std::min<int64_t>(m_zeroFrom, oldLength);
}
