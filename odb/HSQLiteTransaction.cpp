// The process-wide set-up of the SQLite store: SQLite's allocator over the
// small-block pool and its shared page buffers, its temporary directory,
// and the per-process transaction database whose connection the read-write
// databases of a run share; and the read mapping of each large store.

#include <sqlite3.h>
#include <unistd.h>

#include "VESKTools/HException.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HPool.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/internal/HSQLiteMapping.h"

void* HSQLiteMalloc(int size) {
    if (size <= 0) return nullptr;
    try {
        return HPoolAlloc(static_cast<size_t>(size));
    } catch (...) {
        // SQLite reports SQLITE_NOMEM; nothing may unwind through its frames.
        return nullptr;
    }
}

void HSQLiteFree(void* p) { HPoolFree(p); }

void* HSQLiteRealloc(void* p, int size) {
    if (size <= 0) return nullptr;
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

// SQLite's page buffers, shared by the connections of the process: a
// connection takes the pages of its cache from here before it asks the
// pool (and with it the heap) for more, and gives them back when it closes.
// Buffers of the heap would mostly be new memory for each connection, each
// page of it a page fault on first use; these stay in memory for the next
// connection. Room for one connection's default cache of 4 KiB pages, with
// SQLite's header for each (a few hundred bytes; its size is asked for).
constexpr int kCachePageBytes = 4096;
constexpr int kCacheSlots = 512;
constexpr int kCacheMaxHeader = 512;
alignas(16) unsigned char g_pageBuffers[kCacheSlots * (kCachePageBytes + kCacheMaxHeader)];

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
    int header = 0;
    if (sqlite3_config(SQLITE_CONFIG_PCACHE_HDRSZ, &header) == SQLITE_OK && header > 0 &&
        header <= kCacheMaxHeader) {
        // Slots of 8-byte multiples; pages larger than a slot come from the
        // pool as before.
        const int slot = (kCachePageBytes + header + 7) & ~7;
        sqlite3_config(SQLITE_CONFIG_PAGECACHE, g_pageBuffers, slot,
                       static_cast<int>(sizeof(g_pageBuffers) / static_cast<size_t>(slot)));
    }
}

void odb_internal::MapLargeSQLiteStore(sqlite3* connection, const char* schema,
                                       const char* quotedSchema) {
    // Per store and not process-wide (SQLITE_CONFIG_MMAP_SIZE): other SQLite
    // connections of the process keep SQLite's own reads.
    sqlite3_file* file = nullptr;
    if (connection == nullptr ||
        sqlite3_file_control(connection, schema, SQLITE_FCNTL_FILE_POINTER, &file) !=
            SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr) {
        return;
    }
    sqlite3_int64 size = 0;
    if (file->pMethods->xFileSize(file, &size) != SQLITE_OK || size <= kPageCacheBytes) return;
    HString pragma;
    pragma.Format("PRAGMA `%s`.mmap_size = %lld", quotedSchema,
                  static_cast<long long>(kMappedBytes));
    // Refused (an SQLite built without mappings), the store is read by read
    // calls as before.
    sqlite3_exec(connection, pragma, nullptr, nullptr, nullptr);
}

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
