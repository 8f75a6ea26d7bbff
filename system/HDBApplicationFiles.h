#ifndef SYSTEM_HDBAPPLICATIONFILES_H_
#define SYSTEM_HDBAPPLICATIONFILES_H_

// Free functions of the database application's files and drafts; the data
// system's own operations are in HQorinDataSystem.h.

#include <cstdint>

class HValue;

// Makes a fresh database-application file for the ID holding only the root
// child "Database". An existing file is kept as "<path>-bak<process ID>".
// The file is built under a temporary name and renamed into place, so the
// path never holds a partial file. 1, or 0 for ID 0 or a failure.
int32_t CreateEmptyDatabaseFile(uint32_t id);
// The request arguments "SSID" and "DRKey"; the empty value when absent.
const HValue& GetSSIDArgument();
const HValue& GetDRKeyArgument();

#endif  // SYSTEM_HDBAPPLICATIONFILES_H_
