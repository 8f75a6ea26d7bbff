#ifndef SYSTEM_HDATAUPGRADE_H_
#define SYSTEM_HDATAUPGRADE_H_

// The data version upgrade. The stored data carries its format version in
// "Config" "Ver" (absent: 0); UpgradeSystemData brings data stored by an older
// version up to kDataVersion step by step, from whatever version it finds,
// and records when it did. Each step moves only what older versions kept in
// another place or form, so running the upgrade again changes nothing but
// the time stamp. Changes become permanent when the run commits.

#include <cstdint>

// The current data version.
constexpr int32_t kDataVersion = 9001;

// With V the stored version read once before any change:
//   V < 6000: "Config" "BizSuspend" from the "Biz" database's "Config"
//             "Suspend"; AddDefaultEventKinds.
//   V < 8000: the "WorkFlow" database opened read-write and, unless its root's
//             "ConvertVer" is set already, the workflow module's conversion
//             of its manager lists, then "ConvertVer" = 9001.
//   V < 9000: the system log's download event moved from the category
//             "Cabinet" to "General"; the old contact properties of "Tamvik"
//             ("Yomi", "Mail", "Tel", "Fax") folded into its "Memo".
//   always:   "Config" > "VersionUpTimeStamp" (a record) item 9001 = the
//             request time, and "Config" "Ver" = 9001.
void UpgradeSystemData();

// The calendar's default event kinds: with a "Calendar" database (opened
// read-write), "Calendar" > "Events" (a value list, made when missing)
// starts with the three default kinds it lacks, followed by its own kinds in
// their order, all as strings. Nothing without the database.
void AddDefaultEventKinds();

#endif  // SYSTEM_HDATAUPGRADE_H_
