#ifndef ODB_INTERNAL_HSQLITEMAPPING_H_
#define ODB_INTERNAL_HSQLITEMAPPING_H_

// The read mapping of an SQLite store, set per store on its connection.

#include <sqlite3.h>

namespace odb_internal {

// Reads up to 256 MiB of the store of schema ("main" or an attached one;
// quotedSchema is the same name with its backquotes doubled) through a
// memory mapping when the file is larger than a connection's page cache.
// Leaves the connection's result code alone; a refused mapping leaves the
// store read by read calls.
void MapLargeSQLiteStore(sqlite3* connection, const char* schema, const char* quotedSchema);

}  // namespace odb_internal

#endif  // ODB_INTERNAL_HSQLITEMAPPING_H_
