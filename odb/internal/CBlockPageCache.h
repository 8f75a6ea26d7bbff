#ifndef ODB_INTERNAL_CBLOCKPAGECACHE_H_
#define ODB_INTERNAL_CBLOCKPAGECACHE_H_

// CBlockPageCache: the 4 KiB pages of one block file that CBlockFile holds
// between the points where the file must be on disk (its header and flag
// writes, close, and a seek that hands the file to a caller). Writes change
// the pages only; WriteBack writes the changed pages sorted by offset,
// adjacent pages in one positioned write, before the caller syncs. A held
// page always holds the whole page as the file has it plus the changes
// made since, so writing a run of pages between their first and last
// changed byte writes nothing the file does not already hold elsewhere.
// Only for CBlockFile; the file is not owned.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class HFile;

class CBlockPageCache {
public:
    static constexpr int32_t kPageSize = 4096;
    // Pages held at most by default: 8 MiB. Past it the changed pages are
    // written back early (as the file would have had them without the
    // cache) and all pages dropped, so that a long compaction stays small.
    static constexpr int32_t kDefaultLimit = 2048;
    // Size of the read-ahead window; reads above half of it bypass it.
    static constexpr int32_t kWindowSize = 65536;

    explicit CBlockPageCache(HFile* file) : m_file(file) {}
    CBlockPageCache(const CBlockPageCache&) = delete;
    CBlockPageCache& operator=(const CBlockPageCache&) = delete;

    // 0: no page is held; every read and write goes to the file at once.
    // REQUIRES: no changed page is held when the limit becomes 0.
    void SetLimit(int32_t pages) { m_limit = pages < 0 ? 0 : pages; }
    int32_t GetLimit() const { return m_limit; }
    // Whether small reads fill the read-ahead window. Only while nothing
    // but this cache changes the file (no window otherwise).
    void SetReadAhead(bool on) {
        m_readAhead = on;
        if (!on) m_windowBytes = 0;
    }

    // The bytes [offset, offset + n) through the held pages, loading those
    // not held. REQUIRES: 0 <= offset, offset + n <= length (the file's
    // length as the block file knows it).
    void Read(int32_t offset, void* out, int32_t n, int32_t length);
    // Read without keeping pages: pages held supply their bytes, the rest
    // comes from the file. A small read outside the read-ahead window
    // first fills the window with the bytes from its offset on, so that
    // records read one after the other come from one read of the file.
    void ReadThrough(int32_t offset, void* out, int32_t n, int32_t length);
    // Changes the bytes [offset, offset + n) of the pages. Same REQUIRES.
    void Write(int32_t offset, const void* data, int32_t n, int32_t length);
    // Writes the changed bytes (up to length) in offset order, one write
    // per run of adjacent changed pages, then forgets every page. A failed
    // write empties the cache as well (nothing more of the interrupted
    // work reaches the file) and raises.
    void Flush(int32_t length);
    // Forgets every page, changed or not.
    void Drop();
    // The file was cut to length: pages past it go, the page holding it
    // keeps zeros from there (what the file shows when it grows again).
    void Truncate(int32_t length);
    // The file grew from oldLength: a page wholly past it is zeros and is
    // made without reading.
    void Extended(int32_t oldLength);
    bool HasChanges() const { return !m_changed.empty(); }

private:
    struct Page {
        // Changed bytes: [low, high); none when high <= low.
        int32_t low = kPageSize;
        int32_t high = 0;
        uint8_t bytes[kPageSize];
    };

    // The page, loaded (or made as zeros) when not held.
    Page* Get(int32_t number, int32_t length);
    // The bytes [offset, offset + n) not held in pages, from the window
    // when it covers them, else from the file.
    void ReadFile(int32_t offset, uint8_t* out, int32_t n);
    // Over the limit: flush before more pages are made.
    void Trim(int32_t length);
    void WriteBack(int32_t length);

    HFile* m_file;
    int32_t m_limit = 0;
    bool m_readAhead = false;
    // Pages wholly at or past this offset are known zeros.
    int64_t m_zeroFrom = INT64_MAX;
    std::unordered_map<int32_t, std::unique_ptr<Page>> m_pages;
    // Numbers of the changed pages, in the order they were first changed.
    std::vector<int32_t> m_changed;
    std::vector<uint8_t> m_run;
    // Read-ahead: the file's bytes [m_windowStart, m_windowStart +
    // m_windowBytes) as read; emptied whenever pages are written or
    // dropped and when the file is cut.
    std::vector<uint8_t> m_window;
    int32_t m_windowStart = 0;
    int32_t m_windowBytes = 0;
};

#endif  // ODB_INTERNAL_CBLOCKPAGECACHE_H_
