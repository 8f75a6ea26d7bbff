#ifndef SYSTEM_HRECORDSTAMPS_H_
#define SYSTEM_HRECORDSTAMPS_H_

// Free functions every module uses on its stored records: the creation and
// change stamps, the copy of an access-rights child to and from a request's
// argument list, the image file-name check, two walkers over string lists
// and the accessor of the suite's data system. They keep no state apart
// from the cached data-system pointer and one shared empty string.

#include <cstdint>

#include "VESKTools/HPtrList.h"
#include "VESKTools/HString.h"

class HObject;
class HProperties;
class HQorinDataSystem;

// Stamps a new record: "CTime" (the system object's request time, shared by
// every stamp of the run), "UID" (the login user's object ID), "Creator"
// (the login user's "Name", copied as stored) and, when `group` is neither
// null nor empty, "Group". Every value goes through the target's SetValue,
// so its own rules apply. Without a login user (the command line) only the
// time and the group are stamped: the user fields of the record are left as
// they were rather than claiming a user who did not act.
void SetCreator(HObject* target, const char* group);
// The change stamp: "MTime", "MID", "Modifier" and "ModifierGroup", as
// SetCreator.
void SetModifier(HObject* target, const char* group);

// Writes the access child `accessName` (null: "Access") of the container
// from the argument list: the child is made with stored class "Access" when
// missing, loses every value item, takes "All" from the argument "All" (none
// removes it) and gets one item per argument named by a positive decimal ID
// whose value is not empty; a later argument for an ID wins. The container
// must be stored (HServerException 502 otherwise, 501 when the child exists
// but is no target).
void SetAccessFromArgs(HObject* container, const char* accessName, HProperties* args);
// Appends to the argument list the rights of the access child (never
// created): without one, "All" = 100; else "All" when set and one argument
// per ID of its "IDs" view, named "%d", holding that ID's item. Arguments
// are added even where the name exists.
void SetArgsFromAccess(HObject* container, const char* accessName, HProperties* args);

// Raises HQorinException 14002 unless IsImageFileName holds.
void CheckImageFileName(const char* fileName);
// True when the extension is "gif", "png", "jpg", "jpeg", "jpe" or "pjpeg"
// (ASCII case ignored).
bool IsImageFileName(const char* fileName);
// The text after the name's last "." (found Shift_JIS-aware, so that a
// trail byte is never taken for a dot); false, `out` untouched, when there
// is no dot or it ends the name.
bool GetFileExtension(const char* fileName, HString& out);

// The string at `position`, which moves to the next node; at the end (null
// position) a shared empty string, the position staying null.
const HString& NextListString(const HStringList& list, HPosition& position);
// The next string's decimal number when it is a non-empty run of the digits
// 0-9 that fits 32 bits, else `defaultValue` (a sign makes it no number).
int32_t NextListInt(const HStringList& list, HPosition& position, int32_t defaultValue);

// The run's system object as the suite's data system, cached after the
// first success; HServerException 101 when there is none or it is of
// another class (nothing is cached then).
HQorinDataSystem* GetDataSystem();
// Drops the cached pointer when it is `system` (its destructor calls this).
void ForgetDataSystem(const HQorinDataSystem* system);

#endif  // SYSTEM_HRECORDSTAMPS_H_
