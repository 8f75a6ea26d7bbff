#ifndef SYSTEM_HSTARTMENUS_H_
#define SYSTEM_HSTARTMENUS_H_

// The suite's start menu: "Config" > "StartMenus" (class "List"), entries of
// class "Object" that open a module ("Type" "System" with "Module"), a
// database application ("Type" "System" with "DID") or an address (no
// "Type"; "Name", "URL" and an optional icon given by address or uploaded).
// Every entry written here carries "Ver" = 6001. An uploaded icon is the data
// file "Tamvik"/<entry ID>, created or deleted by the run's queued file
// actions at commit. Entries are found by object ID (HServerException 501 when
// missing). A blank name, address or module name raises 10204; a refused
// address scheme HQorinException 14005. Free functions; nothing is written
// before the run commits, and an add that fails after its entry was appended
// leaves the entry in the uncommitted list.

#include <cstdint>

class HFileItem;
class HObject;

// "Config" > "StartMenus", made when missing.
HObject* GetStartMenus();

// A module entry on "StartMenus" / on the given list: "Type" "System",
// "Module", "Name" when a name is given (null: none). Its object ID.
uint32_t AddModuleStartMenu(const char* name, const char* module);
uint32_t AddModuleStartMenuTo(HObject* list, const char* name, const char* module);
// Turns a "System" entry (else 501) into a module entry: "DID" removed,
// "Module" and "Name" set. Answers 1.
int32_t ModifyModuleStartMenu(uint32_t oid, const char* name, const char* module);

// A database-application entry: 10204 for ID 0, 501 when the database
// application has no database of that ID; "Type" "System", "DID", "Name"
// when given.
uint32_t AddDBStartMenu(const char* name, uint32_t databaseID);
// The same checks; the entry must be "System" (else 501); "Module" removed.
int32_t ModifyDBStartMenu(uint32_t oid, const char* name, uint32_t databaseID);

// A link entry: "Name", the trimmed "URL", "ImageType" ("URL": an image
// address, which must not be empty; "File": an uploaded icon, which must be
// given), "ImageURL"; with an upload, whose name must name an image
// (HQorinException 14002), "ImageFile", "ImageFileVersion" (the request time)
// and the icon file's creation queued.
uint32_t AddLinkStartMenu(const char* name, const char* url, const char* imageType,
                          const char* imageURL, HFileItem* upload);
// Rewrites a link entry ("Type" removed): as AddLinkStartMenu, except that
// without an upload the stored icon is kept, or, with removeIcon, dropped and
// its file's deletion queued; the image type "File" without an upload but
// with removeIcon raises 10204 (the icon is kept). Answers 1.
int32_t ModifyLinkStartMenu(uint32_t oid, const char* name, const char* url, const char* imageType,
                            const char* imageURL, HFileItem* upload, bool removeIcon);

// Removes the entry, queuing the deletion of its icon file when it has one;
// whether it was removed.
bool RemoveStartMenu(uint32_t oid);
// Queues the deletion of every entry's icon file, then empties the list.
void RemoveAllStartMenus();

#endif  // SYSTEM_HSTARTMENUS_H_
