#ifndef DB_INTERNAL_HDBSTOREDSETTINGS_H_
#define DB_INTERNAL_HDBSTOREDSETTINGS_H_

// Private helper of the per-database settings (defaults, scripts, totals):
// children found by stored class.

class HObject;

// The named child of owner when its stored class is className (ASCII case
// ignored), else null.
HObject* FindDBChildOfClass(HObject* owner, const char* name, const char* className);

#endif  // DB_INTERNAL_HDBSTOREDSETTINGS_H_
