#ifndef ODB_INTERNAL_HSQLITEMAPPING_H_
#define ODB_INTERNAL_HSQLITEMAPPING_H_

// The read mapping of an SQLite store and the room its changed pages have
// in the page cache, set per store on its connection.

#include <sqlite3.h>

#include <cstdint>

namespace odb_internal {

// The name of the file layer the stores are opened with (for
// sqlite3_open_v2; attached stores take their connection's), or null for
// SQLite's default when it could not be registered. With it a store's
// connection reads the store through the mapping only after as many page
// reads as its page cache holds, and the store and its journal write runs
// of consecutive writes with one call each.
const char* StoreVfsName();

// Syncs of store files and journals through that layer since the process
// started.
int64_t StoreSyncCount();

// Bytes of the page buffers SQLite gave back and the process keeps for the
// next connection: heap memory that SQLite's own count of memory in use
// leaves out.
int64_t KeptPageBytes();

// Reads up to 256 MiB of the store of schema ("main" or an attached one;
// quotedSchema is the same name with its backquotes doubled) through a
// memory mapping when the file is larger than a connection's page cache.
// Leaves the connection's result code alone; a refused mapping leaves the
// store read by read calls. Asked at the open and after each commit (a
// store filled while open grows past the cache); a store already mapped
// answers at once.
void MapLargeSQLiteStore(sqlite3* connection, const char* schema, const char* quotedSchema);

// Lets the store of schema (quotedSchema as above) keep up to 16 MiB of the
// pages its transaction changed in the connection's page cache before
// SQLite writes them to the file in the middle of the transaction;
// unchanged pages still leave the cache at its usual size. Asked after each
// commit of a step: from the first on, the rest of a long run's transaction
// holds its pages. Leaves the connection's result code alone; refused, the
// store spills as SQLite's default has it.
void HoldChangedSQLitePages(sqlite3* connection, const char* schema, const char* quotedSchema);

// Lets a walk that runs on through the mapped store of schema read it
// through the mapping from here on, instead of after as many page reads as
// the page cache holds. A store not mapped (no larger than the page cache,
// or refused) keeps its read calls.
void MapStoreForWalk(sqlite3* connection, const char* schema);
// Off (for tests), walks read as other loads do. On unless set.
void SetWalksMapAtOnce(bool on);

}  // namespace odb_internal

#endif  // ODB_INTERNAL_HSQLITEMAPPING_H_
