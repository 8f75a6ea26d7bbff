#ifndef DB_HDBFILESTORE_H_
#define DB_HDBFILESTORE_H_

// The database application's short-lived file area: "<file directory>/DB/File"
// split into the slot directories "1" to "3", one per hour of the epoch clock
// in turn. Making a name in the current slot schedules the next slot's
// directory for removal at the end of the request, so a file lives at least
// until the end of the hour after the one its name was made in.

#include <cstdint>
#include <functional>

#include "VESKTools/HString.h"

// A file of the store: its slot (0 = none) and its name.
struct DBTempFile {
    int32_t slot = 0;
    HString name;
};

// Fills `file`: a given name of the generated form keeps its slot (its
// leading digit); any other given name gives slot 0 and no path; null makes
// a new name in the current slot. Then RotateDBFileSlot.
void InitDBTempFileName(DBTempFile& file, const char* name);
// Schedules the next slot's directory for removal at close when the file
// lies in the current slot (slot 0 counts as 3); true.
bool RotateDBFileSlot(const DBTempFile& file);
// "<store>/<slot>/<name>"; false when the slot is 0 or the name empty.
bool BuildDBFilePath(const DBTempFile& file, HString& out);
// "<store>/<slot>"; false when the slot is 0.
bool BuildDBFileDirPath(const DBTempFile& file, HString& out);
// Makes "DB", "DB/File" and the slot directory when missing (0755); true
// when all three exist.
bool EnsureDBFileDir(const DBTempFile& file);
// "<file directory>/DB/File".
HString GetDBFileStoreDir();
// ((request time mod 86400) / 3600) mod 3 + 1.
int32_t GetDBFileSlot();
// True for a name of the generated form: a slot digit 1-3, "-", digits,
// "-", digits, "-", "u" or "g", digits.
bool IsDBTempFileName(const char* name);
// The process ID used in new names; null restores getpid.
void SetDBFileProcessIDSource(std::function<int32_t()> source);
// Registers the temporary-name service of the data system.
void RegisterDBFileStoreHook();

#endif  // DB_HDBFILESTORE_H_
