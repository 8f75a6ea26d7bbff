#ifndef QORINOBJECT_MYFOLDER_HMYFOLDERFILTERS_H_
#define QORINOBJECT_MYFOLDER_HMYFOLDERFILTERS_H_

// The user's filters: an ordered list of rules (the personal cabinet's list
// "Filters") that file received mails and delivered messages into folders;
// an element no filter claims goes to Inbox. A filter ("Object") holds
// "Name", "ConditionCount" and the conditions "Type%d" ("Subject", "From",
// "To", "CC"), "Text%d" and "Expr%d" ("CO" contains, "NCO" does not
// contain, "SA" equals, "NSA" differs, "BE" begins with), "OR" (non-zero:
// one condition suffices), "Mail" and "Message" (which elements it takes),
// and its target through the relation "Folder" (kind 1, a member of the
// folder's "Filters"). Older filters hold a single rule instead: "Subject"
// with "SubjectExpr" ("CO" or "BE"), "From", "To", "CC".
//
// Flags are read with HValue::GetInt, so that the texts "1" and "0" (the
// spam filter's and older data's form) read like the integers. Filter texts
// are plain data, matched as text only. A count above
// kMaxFilterConditions is refused when stored and read as that many.
//
// Failures: HServerException 10204 (blank name, a filter for neither mails
// nor messages), 501 (a filter or folder that does not exist), 101 (a link
// that failed); HQorinException 14606 (a message filter into Trash), 14607
// (too many conditions). Everything is checked before anything is stored.

#include <cstdint>

#include "QorinObject/Cabinet/HFilterConditions.h"

class HCGIArgs;
class HObject;
class HTarget;

// The most conditions a filter takes (1000).
int32_t GetMaxFilterConditions();

// The personal cabinet's list "Filters" (made on first use).
HObject* GetFilterList();
// The new filter's ID; a refused request (SetFilterFromArgs's refusals)
// adds nothing.
uint32_t AddMyFolderFilter(HCGIArgs& args, uint32_t folderID);
int32_t ModifyMyFolderFilter(uint32_t filterID, HCGIArgs& args, uint32_t folderID);
int32_t DeleteMyFolderFilter(uint32_t filterID);
// Replaces the filter's values from the request ("Name", "ConditionCount",
// the conditions, "OR", "FilterMail", "FilterMessage") and links it to
// folderID; folderID 0 makes a new folder below Root named like the filter.
void SetFilterFromArgs(HObject* filter, HCGIArgs& args, uint32_t folderID);
// Links the filter's "Folder" to folderID (0: a new folder named `name`
// below Root); nothing when it already points there.
void LinkFilterFolder(HObject* filter, uint32_t folderID, const char* name);

// The folder of the first filter that claims the element (filters into
// Trash are passed over while the trash is off), else Inbox.
HTarget* FindFilterFolder(HObject* element);
// Files the element where FindFilterFolder says; into Trash with Inbox as
// the folder it came from.
void FileElementByFilters(HObject* element);

bool MatchFilterConditions(bool isMail, bool isMessage, const char* subject, const char* from,
                           const char* to, const char* cc, int32_t dbID, uint32_t eID,
                           HObject* filter);
bool MatchLegacyFilter(bool isMail, bool isMessage, const char* subject, const char* from,
                       const char* to, const char* cc, int32_t dbID, uint32_t eID, HObject* filter);
// One test of a condition (see the table in the source); false when value,
// text or expr is null, or expr is empty or unknown.
bool MatchFilterText(const char* value, const char* text, const char* expr);

#endif  // QORINOBJECT_MYFOLDER_HMYFOLDERFILTERS_H_
