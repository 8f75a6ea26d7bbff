// The process-wide set-up of the SQLite store: SQLite's allocator over the
// small-block pool, which keeps the page buffers of closed connections for
// the next, its temporary directory, and the per-process transaction
// database whose connection the read-write databases of a run share; and
// the read mapping of each large store, with the file layer that holds it
// back until a connection has read as many of the store's pages as its page
// cache holds and that writes runs of a store's and its journal's
// consecutive writes with one call.

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "VESKTools/HException.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HPool.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/internal/HSQLiteMapping.h"

namespace {

// Freed blocks of one size kept for the next use, linked through their
// first bytes (so that they stay reachable until the process ends), up to
// kLimit. Fresh memory would cost a page fault per page on first use. The
// library runs SQLite from one thread, as it runs the pool.
template <int kLimit>
class BlockShelf {
public:
    // A kept block, or null when none is left.
    void* Take() {
        void* block = m_head;
        if (block != nullptr) {
            std::memcpy(&m_head, block, sizeof(void*));
            --m_count;
        }
        return block;
    }

    // Keeps the block unless the shelf is full (false: the caller frees it).
    bool Put(void* block) {
        if (m_count >= kLimit) return false;
        std::memcpy(block, &m_head, sizeof(void*));
        m_head = block;
        ++m_count;
        return true;
    }

    template <class Visit>
    void ForEach(Visit visit) const {
        for (void* block = m_head; block != nullptr; std::memcpy(&block, block, sizeof(void*))) {
            visit(block);
        }
    }

private:
    void* m_head = nullptr;
    int m_count = 0;
};

// Page buffers SQLite gave back, kept for the next connection's cache.
// SQLite takes the pages of a connection's cache one by one from its
// allocator and frees them all when the connection closes; blocks of that
// size come from the heap, which would hand most of them back to the
// system, so that every connection's pages were new memory, each a page
// fault on first use. Kept here, they stay in memory for the next one.
// (SQLite's own fixed page area would do the same, but once nearly all of
// it is taken SQLite keeps every cache at a few pages, and a write
// transaction larger than that writes its changed pages out one at a time
// with a journal sync before each.)
//
// Blocks of a page's size (a 4 KiB page with SQLite's header of a few
// hundred bytes) are kept on a shelf per rounded size; in practice every
// store's pages have one size.
constexpr int32_t kPageBytes = 4096;
constexpr int32_t kPageHeaderBytes = 512;
constexpr int32_t kKeptSizeStep = 16;  // the pool's rounding
constexpr int kKeptSizes = kPageHeaderBytes / kKeptSizeStep;
constexpr int kKeptPagesPerSize = 4096;  // about 18 MiB

BlockShelf<kKeptPagesPerSize> g_keptPages[kKeptSizes];

// The shelf of blocks of that rounded size, or null for a size not kept.
BlockShelf<kKeptPagesPerSize>* ShelfOf(int32_t rounded) {
    if (rounded <= kPageBytes || rounded > kPageBytes + kPageHeaderBytes) return nullptr;
    return &g_keptPages[(rounded - kPageBytes) / kKeptSizeStep - 1];
}

}  // namespace

void* HSQLiteMalloc(int size) {
    if (size <= 0) return nullptr;
    if (auto* shelf = ShelfOf(HPoolRoundUp(size))) {
        if (void* block = shelf->Take()) return block;
    }
    // SQLite's memory belongs to its connections, which outlive the slab of
    // whatever database is loading or building objects meanwhile.
    HPoolArenaScope pool(nullptr);
    try {
        return HPoolAlloc(static_cast<size_t>(size));
    } catch (...) {
        // SQLite reports SQLITE_NOMEM; nothing may unwind through its frames.
        return nullptr;
    }
}

void HSQLiteFree(void* p) {
    if (p == nullptr) return;
    auto* shelf = ShelfOf(HPoolBlockSize(p));
    if (shelf == nullptr || !shelf->Put(p)) HPoolFree(p);
}

void* HSQLiteRealloc(void* p, int size) {
    if (size <= 0) return nullptr;
    HPoolArenaScope pool(nullptr);
    try {
        return HPoolRealloc(p, static_cast<size_t>(size));
    } catch (...) {
        // The old block stays valid, as SQLite expects of a failed realloc.
        return nullptr;
    }
}

int HSQLiteSize(void* p) { return HPoolBlockSize(p); }

int HSQLiteRoundup(int size) { return HPoolRoundUp(size); }

int HSQLiteMemInit(void* /*data*/) { return SQLITE_OK; }

void HSQLiteMemShutdown(void* /*data*/) {}

namespace {

const sqlite3_mem_methods kPoolMethods = {
    HSQLiteMalloc,  HSQLiteFree,    HSQLiteRealloc,     HSQLiteSize,
    HSQLiteRoundup, HSQLiteMemInit, HSQLiteMemShutdown, nullptr,
};

// The part of a store file that SQLite reads through a memory mapping
// instead of a read call per page. A walk over a file larger than the
// connection's page cache reads evicted pages again and again, each time a
// system call and a copy; mapped, such a page is read from the operating
// system's cache in place. Only reads go through the mapping: writes stay
// write calls, so the stored bytes are the same.
constexpr sqlite3_int64 kMappedBytes = 256 << 20;

// SQLite's default page cache of a connection (cache_size -2000: 2,000 KiB).
// A file no larger is read at most once per page while a connection lives,
// so a mapping would only add work: each first touch of a mapped page is a
// page fault, dearer than the read call it replaces.
constexpr sqlite3_int64 kPageCacheBytes = 2000 << 10;

// The changed pages a store's transaction may hold in its connection's page
// cache once it committed a step, in KiB (SQLite's own default lets them
// pass the cache's size, 2,000 KiB). A long run commits its steps inside one
// transaction that ends only when the run writes to the file, and later
// steps change again the pages earlier ones changed (an index node, a list,
// the object a new one joins). Once they filled the default cache, SQLite
// wrote one out for every page it needed, read it back when a later step
// changed it again and wrote it once more: a run of 10,000 address cards
// over a 14 MiB store wrote 59 MiB in 14,000 write calls. Held until they
// pass this, the pages of such a store are written once, when the
// transaction ends; a larger transaction still spills, so the cache stays
// bounded. A transaction of one step keeps the default: its pages are
// written once either way, and holding them would only take more memory.
constexpr int kChangedPagesKiB = 16 << 10;

// SQLite's page size of the stores.
constexpr int kCachePageBytes = 4096;

// Page reads of a store file after which its connection reads it through
// the mapping: as many as the connection's page cache holds. Until then
// every page read is the first of its page (nothing was evicted yet), and a
// read call costs less than the page fault of a first touch of a mapped
// page and its share of unmapping at close; a connection of a request that
// reads a few hundred pages of a large store never maps it. Past it, pages
// evicted from the cache are read again, which the mapping makes cheap.
constexpr int64_t kReadsBeforeMapping = kPageCacheBytes / kCachePageBytes;

// A walk over a large store (MapStoreForWalk) runs on through its pages,
// most of them read once: through the mapping each first touch maps the
// pages around it that the system holds (16 of them a fault), where read
// calls copy every page into the page cache one at a time.
bool g_walksMapAtOnce = true;

// The file layer of the stores: SQLite's own ("unix") files, the main store
// file and the rollback journal of each connection wrapped. A store file
// counts its page reads and refuses mapped pages (SQLite then reads the
// page) until there were kReadsBeforeMapping of them. Both hold back
// writes that continue one another and write them with one call (see
// HeldWrites). Everything else is passed on unchanged: the bytes written
// and their order and the syncs stay SQLite's own; writes only reach the
// file later and merged.
constexpr const char kStoreVfsName[] = "qorin-store";

// Writes held back by a wrapped file: one run of consecutive bytes. A
// journal gets three writes per page (its number, the page, a checksum) and
// a commit writes its pages in file order; each is a system call of its
// own, which costs more than the bytes it copies. The run is written when a
// write does not continue it, and before anything that must find the file
// as SQLite wrote it: a read or mapped page that reaches the run (or past
// the file's end, which the run may move), a size, truncation, sync, file
// control, unlock or close. Nothing written counts as durable before a
// sync, so holding it until then changes nothing a crash could leave
// behind. SQLite's file layer takes writes below 128 KiB only (it cuts the
// length to 17 bits), so a run stays below that.
constexpr int kHeldBytes = 124 << 10;

struct HeldWrites {
    unsigned char* bytes = nullptr;  // kHeldBytes of room, taken on first use
    int size = 0;
    sqlite3_int64 offset = 0;
    // The size of the file without the run, -1 when not known: asked for
    // when needed, kept by this file's own writes and truncations, and
    // forgotten at lock changes and file controls (another process, or
    // SQLite's size hints, may change it then).
    sqlite3_int64 fileEnd = -1;
};

// Rooms of closed files, kept for the next file.
BlockShelf<4> g_spareRooms;

unsigned char* TakeRoom() {
    void* room = g_spareRooms.Take();
    return static_cast<unsigned char*>(room != nullptr ? room : std::malloc(kHeldBytes));
}

void GiveBackRoom(unsigned char* room) {
    if (room != nullptr && !g_spareRooms.Put(room)) std::free(room);
}

struct StoreFile {
    sqlite3_file base;   // methods: kStoreFileMethods
    sqlite3_file* real;  // SQLite's file, in the same block after this one
    int64_t reads;       // xRead calls since the open
    HeldWrites held;
    bool mapped;   // its connection was given the mapping's size
    bool holding;  // its connection holds its changed pages (HoldChangedSQLitePages)
};

sqlite3_vfs* g_realVfs = nullptr;
sqlite3_vfs g_storeVfs;
bool g_storeVfsRegistered = false;

StoreFile* AsStore(sqlite3_file* file) { return reinterpret_cast<StoreFile*>(file); }
sqlite3_file* RealFile(sqlite3_file* file) { return AsStore(file)->real; }

// SQLite's write of the bytes, keeping the known end of the file.
int WriteThrough(StoreFile* store, const void* buffer, int amount, sqlite3_int64 offset) {
    HeldWrites& held = store->held;
    const int result = store->real->pMethods->xWrite(store->real, buffer, amount, offset);
    if (result != SQLITE_OK) {
        held.fileEnd = -1;
    } else if (held.fileEnd >= 0) {
        held.fileEnd = std::max(held.fileEnd, offset + amount);
    }
    return result;
}

// Writes the held run, if any. A failure is the write's own error, reported
// by the call that needed the run on the file.
int WriteHeld(StoreFile* store) {
    HeldWrites& held = store->held;
    if (held.size == 0) return SQLITE_OK;
    const int size = held.size;
    held.size = 0;
    return WriteThrough(store, held.bytes, size, held.offset);
}

// Whether a read of the bytes from offset to offset + amount needs the held
// run on the file first: it reaches into the run or past its start, or past
// the file's end (the run may lie beyond the end, and written it would turn
// the bytes in between into zeros read in full instead of a short read).
bool NeedsHeld(StoreFile* store, sqlite3_int64 offset, int amount) {
    HeldWrites& held = store->held;
    if (held.size == 0) return false;
    const sqlite3_int64 end = offset + amount;
    if (end > held.offset) return true;
    if (held.fileEnd < 0 &&
        store->real->pMethods->xFileSize(store->real, &held.fileEnd) != SQLITE_OK) {
        held.fileEnd = -1;
        return true;
    }
    return end > held.fileEnd;
}

int StoreClose(sqlite3_file* file) {
    StoreFile* store = AsStore(file);
    sqlite3_file* real = store->real;
    int result = SQLITE_OK;
    if (real->pMethods != nullptr) {
        result = WriteHeld(store);
        const int closed = real->pMethods->xClose(real);
        if (result == SQLITE_OK) result = closed;
    }
    GiveBackRoom(store->held.bytes);
    store->held.bytes = nullptr;
    return result;
}

int StoreRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    StoreFile* store = AsStore(file);
    ++store->reads;
    if (NeedsHeld(store, offset, amount)) {
        const int result = WriteHeld(store);
        if (result != SQLITE_OK) return result;
    }
    sqlite3_file* real = store->real;
    return real->pMethods->xRead(real, buffer, amount, offset);
}

int StoreWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    StoreFile* store = AsStore(file);
    HeldWrites& held = store->held;
    if (held.size > 0 && offset == held.offset + held.size && amount <= kHeldBytes - held.size) {
        std::memcpy(held.bytes + held.size, buffer, static_cast<size_t>(amount));
        held.size += amount;
        return SQLITE_OK;
    }
    const int result = WriteHeld(store);
    if (result != SQLITE_OK) return result;
    if (amount < kHeldBytes) {
        if (held.bytes == nullptr) held.bytes = TakeRoom();
        if (held.bytes != nullptr) {
            std::memcpy(held.bytes, buffer, static_cast<size_t>(amount));
            held.size = amount;
            held.offset = offset;
            return SQLITE_OK;
        }
    }
    return WriteThrough(store, buffer, amount, offset);
}

int StoreTruncate(sqlite3_file* file, sqlite3_int64 size) {
    StoreFile* store = AsStore(file);
    int result = WriteHeld(store);
    if (result != SQLITE_OK) return result;
    result = store->real->pMethods->xTruncate(store->real, size);
    store->held.fileEnd = result == SQLITE_OK ? size : -1;
    return result;
}

int64_t g_syncs = 0;

int StoreSync(sqlite3_file* file, int flags) {
    ++g_syncs;
    StoreFile* store = AsStore(file);
    const int result = WriteHeld(store);
    if (result != SQLITE_OK) return result;
    return store->real->pMethods->xSync(store->real, flags);
}

int StoreFileSize(sqlite3_file* file, sqlite3_int64* size) {
    StoreFile* store = AsStore(file);
    int result = WriteHeld(store);
    if (result != SQLITE_OK) return result;
    result = store->real->pMethods->xFileSize(store->real, size);
    store->held.fileEnd = result == SQLITE_OK ? *size : -1;
    return result;
}

int StoreLock(sqlite3_file* file, int level) {
    StoreFile* store = AsStore(file);
    store->held.fileEnd = -1;
    return store->real->pMethods->xLock(store->real, level);
}

int StoreUnlock(sqlite3_file* file, int level) {
    // Another process may read the file once the lock is gone.
    StoreFile* store = AsStore(file);
    const int result = WriteHeld(store);
    store->held.fileEnd = -1;
    const int unlocked = store->real->pMethods->xUnlock(store->real, level);
    return result != SQLITE_OK ? result : unlocked;
}

int StoreCheckReservedLock(sqlite3_file* file, int* reserved) {
    sqlite3_file* real = RealFile(file);
    return real->pMethods->xCheckReservedLock(real, reserved);
}

int StoreFileControl(sqlite3_file* file, int op, void* argument) {
    StoreFile* store = AsStore(file);
    const int result = WriteHeld(store);
    if (result != SQLITE_OK) return result;
    store->held.fileEnd = -1;
    return store->real->pMethods->xFileControl(store->real, op, argument);
}

int StoreSectorSize(sqlite3_file* file) {
    sqlite3_file* real = RealFile(file);
    return real->pMethods->xSectorSize(real);
}

int StoreDeviceCharacteristics(sqlite3_file* file) {
    sqlite3_file* real = RealFile(file);
    return real->pMethods->xDeviceCharacteristics(real);
}

int StoreShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** memory) {
    sqlite3_file* real = RealFile(file);
    if (real->pMethods->iVersion < 2 || real->pMethods->xShmMap == nullptr) return SQLITE_IOERR;
    return real->pMethods->xShmMap(real, region, size, extend, memory);
}

int StoreShmLock(sqlite3_file* file, int offset, int count, int flags) {
    sqlite3_file* real = RealFile(file);
    if (real->pMethods->iVersion < 2 || real->pMethods->xShmLock == nullptr) return SQLITE_IOERR;
    return real->pMethods->xShmLock(real, offset, count, flags);
}

void StoreShmBarrier(sqlite3_file* file) {
    sqlite3_file* real = RealFile(file);
    if (real->pMethods->iVersion >= 2 && real->pMethods->xShmBarrier != nullptr) {
        real->pMethods->xShmBarrier(real);
    }
}

int StoreShmUnmap(sqlite3_file* file, int deleteFlag) {
    sqlite3_file* real = RealFile(file);
    if (real->pMethods->iVersion < 2 || real->pMethods->xShmUnmap == nullptr) return SQLITE_OK;
    return real->pMethods->xShmUnmap(real, deleteFlag);
}

int StoreFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** page) {
    StoreFile* store = AsStore(file);
    sqlite3_file* real = store->real;
    // No page from the mapping (SQLite reads it instead) until the store was
    // read often enough; the mapping itself is made by the first fetch that
    // goes through.
    if (store->reads < kReadsBeforeMapping || real->pMethods->iVersion < 3 ||
        real->pMethods->xFetch == nullptr) {
        *page = nullptr;
        return SQLITE_OK;
    }
    if (NeedsHeld(store, offset, amount)) {
        const int result = WriteHeld(store);
        if (result != SQLITE_OK) return result;
    }
    return real->pMethods->xFetch(real, offset, amount, page);
}

int StoreUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
    sqlite3_file* real = RealFile(file);
    if (real->pMethods->iVersion < 3 || real->pMethods->xUnfetch == nullptr) return SQLITE_OK;
    return real->pMethods->xUnfetch(real, offset, page);
}

const sqlite3_io_methods kStoreFileMethods = {
    3,
    StoreClose,
    StoreRead,
    StoreWrite,
    StoreTruncate,
    StoreSync,
    StoreFileSize,
    StoreLock,
    StoreUnlock,
    StoreCheckReservedLock,
    StoreFileControl,
    StoreSectorSize,
    StoreDeviceCharacteristics,
    StoreShmMap,
    StoreShmLock,
    StoreShmBarrier,
    StoreShmUnmap,
    StoreFetch,
    StoreUnfetch,
};

// SQLite's file block of this layer: the wrapper, then SQLite's own file
// at an aligned offset.
constexpr int kRealFileOffset = (sizeof(StoreFile) + 15) & ~15;

int StoreOpen(sqlite3_vfs* /*vfs*/, const char* name, sqlite3_file* file, int flags,
              int* outFlags) {
    if ((flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL)) == 0) {
        // Super-journals and temporary files are SQLite's own files,
        // unwrapped: the block is large enough for one.
        return g_realVfs->xOpen(g_realVfs, name, file, flags, outFlags);
    }
    StoreFile* store = AsStore(file);
    sqlite3_file* real =
        reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealFileOffset);
    store->base.pMethods = nullptr;
    store->real = real;
    store->reads = 0;
    store->held = HeldWrites();
    store->mapped = false;
    store->holding = false;
    const int result = g_realVfs->xOpen(g_realVfs, name, real, flags, outFlags);
    // A failed open leaves no methods: SQLite then closes nothing.
    if (real->pMethods != nullptr) store->base.pMethods = &kStoreFileMethods;
    return result;
}

// Everything but the open is SQLite's own file layer's, given its own
// object as the layer.
int StoreDelete(sqlite3_vfs*, const char* name, int syncDirectory) {
    return g_realVfs->xDelete(g_realVfs, name, syncDirectory);
}
int StoreAccess(sqlite3_vfs*, const char* name, int flags, int* result) {
    return g_realVfs->xAccess(g_realVfs, name, flags, result);
}
int StoreFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return g_realVfs->xFullPathname(g_realVfs, name, size, out);
}
void* StoreDlOpen(sqlite3_vfs*, const char* name) { return g_realVfs->xDlOpen(g_realVfs, name); }
void StoreDlError(sqlite3_vfs*, int size, char* out) { g_realVfs->xDlError(g_realVfs, size, out); }
void (*StoreDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return g_realVfs->xDlSym(g_realVfs, handle, symbol);
}
void StoreDlClose(sqlite3_vfs*, void* handle) { g_realVfs->xDlClose(g_realVfs, handle); }
int StoreRandomness(sqlite3_vfs*, int size, char* out) {
    return g_realVfs->xRandomness(g_realVfs, size, out);
}
int StoreSleep(sqlite3_vfs*, int microseconds) {
    return g_realVfs->xSleep(g_realVfs, microseconds);
}
int StoreCurrentTime(sqlite3_vfs*, double* now) { return g_realVfs->xCurrentTime(g_realVfs, now); }
int StoreGetLastError(sqlite3_vfs*, int size, char* out) {
    return g_realVfs->xGetLastError(g_realVfs, size, out);
}
int StoreCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* now) {
    return g_realVfs->xCurrentTimeInt64(g_realVfs, now);
}

// Registers the layer over the default file layer (not as the default:
// SQLite connections of the process other than the stores keep theirs).
void RegisterStoreVfs() {
    sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
    // The forwarding needs every method up to version 2 of the layer.
    if (real == nullptr || real->iVersion < 2 || real->xCurrentTimeInt64 == nullptr) return;
    g_realVfs = real;
    g_storeVfs = sqlite3_vfs{};
    g_storeVfs.iVersion = 2;
    g_storeVfs.szOsFile = kRealFileOffset + real->szOsFile;
    g_storeVfs.mxPathname = real->mxPathname;
    g_storeVfs.zName = kStoreVfsName;
    g_storeVfs.xOpen = StoreOpen;
    g_storeVfs.xDelete = StoreDelete;
    g_storeVfs.xAccess = StoreAccess;
    g_storeVfs.xFullPathname = StoreFullPathname;
    g_storeVfs.xDlOpen = StoreDlOpen;
    g_storeVfs.xDlError = StoreDlError;
    g_storeVfs.xDlSym = StoreDlSym;
    g_storeVfs.xDlClose = StoreDlClose;
    g_storeVfs.xRandomness = StoreRandomness;
    g_storeVfs.xSleep = StoreSleep;
    g_storeVfs.xCurrentTime = StoreCurrentTime;
    g_storeVfs.xGetLastError = StoreGetLastError;
    g_storeVfs.xCurrentTimeInt64 = StoreCurrentTimeInt64;
    g_storeVfsRegistered = sqlite3_vfs_register(&g_storeVfs, 0) == SQLITE_OK;
}

bool g_memoryConfigured = false;
// The temporary directory text this unit gave SQLite, freed when replaced.
char* g_temporaryDirectory = nullptr;

}  // namespace

void HSQLiteDatabase::ConfigureMemory() {
    if (g_memoryConfigured) return;
    g_memoryConfigured = true;
    // Must be the process's first SQLite calls; afterwards SQLite refuses
    // them (SQLITE_MISUSE) and keeps its own allocator and page buffers,
    // which work as well.
    sqlite3_config(SQLITE_CONFIG_MALLOC, &kPoolMethods);
    // No fixed page area, and no first bulk of pages per connection (fresh
    // memory each time): every page comes from the allocator above, which
    // keeps the pages of closed connections.
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    // After the configuration: finding the default file layer initialises
    // SQLite.
    RegisterStoreVfs();
}

const char* odb_internal::StoreVfsName() { return g_storeVfsRegistered ? kStoreVfsName : nullptr; }

int64_t odb_internal::StoreSyncCount() { return g_syncs; }

int64_t odb_internal::KeptPageBytes() {
    int64_t bytes = 0;
    for (const auto& shelf : g_keptPages) {
        shelf.ForEach([&bytes](void* block) { bytes += HPoolBlockSize(block); });
    }
    return bytes;
}

namespace {

// The open file of schema's store on connection, or null when there is
// none.
sqlite3_file* SchemaFile(sqlite3* connection, const char* schema) {
    sqlite3_file* file = nullptr;
    if (connection == nullptr ||
        sqlite3_file_control(connection, schema, SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr) {
        return nullptr;
    }
    return file;
}

// The store file of that layer behind file, or null for another file.
StoreFile* StoreOf(sqlite3_file* file) {
    return file->pMethods == &kStoreFileMethods ? AsStore(file) : nullptr;
}

// The size in bytes of the store of quotedSchema as its connection's
// transaction has it (pages held in the cache included), or 0 when SQLite
// does not answer.
sqlite3_int64 TransactionBytes(sqlite3* connection, const char* quotedSchema) {
    HString sql;
    sql.Format("PRAGMA `%s`.page_count", quotedSchema);
    sqlite3_stmt* statement = nullptr;
    sqlite3_int64 pages = 0;
    if (sqlite3_prepare_v2(connection, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        pages = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    return pages * kCachePageBytes;
}

}  // namespace

void odb_internal::MapLargeSQLiteStore(sqlite3* connection, const char* schema,
                                       const char* quotedSchema) {
    // Per store and not process-wide (SQLITE_CONFIG_MMAP_SIZE): other SQLite
    // connections of the process keep SQLite's own reads.
    sqlite3_file* file = SchemaFile(connection, schema);
    if (file == nullptr) return;
    StoreFile* store = StoreOf(file);
    // Asked again after each commit: a store grows while it is open.
    if (store != nullptr && store->mapped) return;
    sqlite3_int64 size = 0;
    if (store != nullptr) {
        // The size SQLite would find, without writing the held run for it
        // (held writes stay merged as they would have been).
        HeldWrites& held = store->held;
        sqlite3_file* real = store->real;
        if (held.fileEnd < 0 && real->pMethods->xFileSize(real, &held.fileEnd) != SQLITE_OK) {
            held.fileEnd = -1;
            return;
        }
        size = held.size > 0 ? std::max(held.fileEnd, held.offset + held.size) : held.fileEnd;
    } else if (file->pMethods->xFileSize(file, &size) != SQLITE_OK) {
        return;
    }
    // A store that holds its changed pages (HoldChangedSQLitePages) may have
    // pages its transaction added in the page cache only: it has the size
    // the transaction gave it, which the file reaches when the transaction
    // ends. Other stores are sized by their file, as before.
    if (size <= kPageCacheBytes && store != nullptr && store->holding) {
        size = std::max(size, TransactionBytes(connection, quotedSchema));
    }
    if (size <= kPageCacheBytes) return;
    HString pragma;
    pragma.Format("PRAGMA `%s`.mmap_size = %lld", quotedSchema,
                  static_cast<long long>(kMappedBytes));
    // Refused (an SQLite built without mappings), the store is read by read
    // calls as before.
    if (sqlite3_exec(connection, pragma, nullptr, nullptr, nullptr) == SQLITE_OK &&
        store != nullptr) {
        store->mapped = true;
    }
}

void odb_internal::HoldChangedSQLitePages(sqlite3* connection, const char* schema,
                                          const char* quotedSchema) {
    sqlite3_file* file = SchemaFile(connection, schema);
    if (file == nullptr) return;
    StoreFile* store = StoreOf(file);
    if (store != nullptr && store->holding) return;
    HString pragma;
    pragma.Format("PRAGMA `%s`.cache_spill = %d", quotedSchema, -kChangedPagesKiB);
    if (sqlite3_exec(connection, pragma, nullptr, nullptr, nullptr) == SQLITE_OK &&
        store != nullptr) {
        store->holding = true;
    }
}

void odb_internal::MapStoreForWalk(sqlite3* connection, const char* schema) {
    if (!g_walksMapAtOnce) return;
    sqlite3_file* file = SchemaFile(connection, schema);
    StoreFile* store = file != nullptr ? StoreOf(file) : nullptr;
    if (store != nullptr && store->mapped) {
        store->reads = std::max(store->reads, kReadsBeforeMapping);
    }
}

void odb_internal::SetWalksMapAtOnce(bool on) { g_walksMapAtOnce = on; }

void HSQLiteDatabase::InitTransactionDatabase(const char* directory,
                                              const char* temporaryDirectory) {
    ConfigureMemory();
    // A second set-up replaces the first one's database instead of leaking
    // it and its connection.
    if (s_transactionDatabase != nullptr) CloseTransactionDatabase();
    s_transactionDatabase = new HSQLiteDatabase();
    if (directory == nullptr || !(HDirectoryExists(directory) || HMakeDirectory(directory, true))) {
        HTHROW(HFileException, HFileException::genericException);
    }
    s_transactionDatabase->m_path.Format("%s/%d", directory, static_cast<int>(getpid()));
    if (temporaryDirectory != nullptr && *temporaryDirectory != '\0') {
        // SQLite may free this text itself (PRAGMA temp_store_directory), so
        // it is a copy in SQLite's own memory, not the caller's text.
        char* copy = sqlite3_mprintf("%s", temporaryDirectory);
        if (copy != nullptr) {
            if (sqlite3_temp_directory == g_temporaryDirectory) {
                sqlite3_free(g_temporaryDirectory);
            }
            sqlite3_temp_directory = copy;
            g_temporaryDirectory = copy;
        }
    }
}

void HSQLiteDatabase::CloseTransactionDatabase() {
    HSQLiteDatabase* database = s_transactionDatabase;
    if (database == nullptr) return;
    if (database->m_connection != nullptr) database->CloseSharedConnection();
    s_transactionDatabase = nullptr;
    delete database;
}
