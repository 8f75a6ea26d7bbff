#ifndef QORINOBJECT_REPORT_HREPORTINT_H_
#define QORINOBJECT_REPORT_HREPORTINT_H_

// Helpers shared by the report module's own sources (drafts and report
// operations); nothing outside QorinObject/Report includes this.

#include <cstdint>
#include <vector>

#include "VESKTools/HValue.h"

class HObject;
class HServerFileActions;
class HVector;

namespace report_int {

HValue IntValue(uint32_t id);
// The request time as a time stamp value.
HValue RequestTime();
HServerFileActions& FileActions();

// A run started by a web request; a command-line run is never refused.
bool IsFromPage();
// The login user's "Name" (the empty text without one).
HValue LoginUserName();
// HReport::CanRead of the report; false for an object that is no report.
bool IsReadableReport(HObject* report);

// The form's fixed field "Partner" or "Time" counts as disabled when it
// exists and its "Disable" is not empty.
bool IsFixedFieldDisabled(const char* name);
// A form item is disabled when its "Disable" reads as a non-zero int.
bool IsItemDisabled(HObject* item);
bool IsFileItem(HObject* item);
// The form items in list order, collected first so that loading objects
// while they are used cannot disturb the list's walk.
std::vector<HObject*> FormItems();

// The user of the system's "Users" collection, or null (also for 0).
HObject* FindUser(uint32_t userID);
// The company card of the address book's card set, or null.
HObject* FindCard(uint32_t cardID);
// The same, but null when the card's book denies the login user reading:
// card IDs that come from a request only name cards the user may see.
HObject* FindReadableCard(uint32_t cardID);
// The card's "Users" value list, created when missing.
HVector* CardUsers(HObject* card);

// Whether the value list holds the int ID.
bool Holds(HVector* list, uint32_t id);
// Appends the int ID unless the list holds it; true when appended.
bool AddOnce(HVector* list, uint32_t id);
// The IDs of a value list, in list order.
std::vector<uint32_t> IDsOf(HVector* list);

// Owned children of a report or draft, created when missing.
HVector* ValueList(HObject* owner, const char* name);
HObject* FilesOf(HObject* owner);
// A new "Object" in the files list with "TimeStamp" (request time) and
// "FileName"; HServerException 502 when it cannot be added.
HObject* NewFileEntry(HObject* files, const HValue& fileName);
// The entry of that ID in the owner's existing "Files", or null.
HObject* FindFileEntry(HObject* owner, uint32_t entryID);

// Queue the deletion of the login user's draft file / a report file
// (nothing for ID 0).
void DeletePersonalFile(uint32_t entryID);
void DeleteReportFile(uint32_t entryID);
// Queue the move of the login user's draft file onto a report file.
void MovePersonalToReport(uint32_t draftEntryID, uint32_t reportEntryID);
// Removes the entry from the owner's "Files" (nothing when absent).
void RemoveFileEntry(HObject* owner, uint32_t entryID);

}  // namespace report_int

#endif  // QORINOBJECT_REPORT_HREPORTINT_H_
