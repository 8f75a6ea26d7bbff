#ifndef QORINOBJECT_CABINET_HCABINETFOLDERS_H_
#define QORINOBJECT_CABINET_HCABINETFOLDERS_H_

// Operations on the cabinet's folder tree: create, rename, describe, move and
// remove folders, set a folder's access, keep each folder's "TotalSize",
// write folder log entries ("Logs": "TimeStamp", "UID" and "Name" of the
// login user, "FolderName", "Command", "Data"), decide which group folders
// are shown, and find and repair "Parent" chains that run in a loop. Folder
// IDs are object IDs of the "Cabinet" database; 0 is the root.
//
// Checks of the login user's rights raise HServerException 10103: the
// folder's "DenyFull" (CheckFolderNotDenyFull), and, for page callers, a
// hidden folder as the folder changed or the new parent (hidden folders
// keep other modules' attachments; their own operations pass `internal`).
// Moving a folder needs full rights on it as well as on the new parent,
// since the folder then takes the rights of its new top-level folder.
// Repairing the tree from a request needs an administrator (10104).
// Other failures: 10204 a blank shown name, 501 an unknown folder ID.
// Every walk over the tree remembers the folders it has seen, so a corrupt
// tree whose links loop never makes a walk run forever.

#include <cstdint>

class HObject;
class HProperties;

// 10103 when the folder's "DenyFull" is set for the login user.
void CheckFolderNotDenyFull(HObject* folder);
// Writes "Name" and "Memo"; 10204 when the shown name is then empty or
// blanks only (a group folder with no name shows its group's name).
void SetFolderNameAndMemo(HObject* folder, const char* name, const char* memo);
// A new folder below the parent (0: the root); the ID. `skipAccessCheck`
// is for module callers: no "DenyFull" check and a hidden parent allowed.
// The new folder inherits the parent's subscribers who are still users,
// unless the parent is the root.
uint32_t CreateCabinetFolder(const char* name, const char* memo, uint32_t parentID,
                             bool skipAccessCheck);
// 1 done, 0 refused (an unnamed folder, a move into its own subtree, a
// parentless folder given a parent: its name and memo are still written).
int32_t ModifyCabinetFolder(uint32_t folderID, const char* name, const char* memo,
                            uint32_t newParentID, bool internal = false);
// Clears "Memo"; always logs "Rename". 1 done, 0 for an unnamed folder.
int32_t RenameCabinetFolder(uint32_t folderID, const char* name);
int32_t SetCabinetFolderMemo(uint32_t folderID, const char* memo);
// 1 moved (or already there, or no new parent given), 0 refused.
int32_t MoveCabinetFolder(uint32_t folderID, uint32_t newParentID, bool internal = false);
// False while the folder holds subfolders or files.
bool RemoveCabinetFolder(uint32_t folderID);
// The folder's "Access" from the arguments (SetAccessFromArgs); 1.
int32_t SetCabinetFolderAccess(uint32_t folderID, HProperties* args, bool internal = false);
// A group's folder is shown while the group exists, and after its deletion
// while its folder still holds a file or a subfolder.
bool IsGroupFolderShown(uint32_t groupID);
bool IsUnnamedCabinetFolder(uint32_t folderID);
// "TotalSize" += delta, never below 0; stamps "FTime" of the login user's
// personal cabinet when the folder is his hidden "Personal" folder.
void AddFolderTotalSize(HObject* folder, int32_t delta);
// A new entry of the folder's "Logs"; data may be null.
HObject* AddFolderLog(HObject* folder, const char* command, const char* data);
// The same with the file's "Subject" and "FileName" instead of
// "FolderName".
HObject* AddFolderFileLog(HObject* folder, HObject* file, const char* command, const char* data);
// The folder itself or one below it has that ID.
bool IsFolderInSubtree(uint32_t folderID, HObject* folder);
// The "Parent" chain comes back to a folder it passed.
bool HasAncestorLoop(HObject* folder);
// Some visible folder is its own parent or lies below one of its own
// subfolders.
bool HasFolderCycle();
// Relinks below the target every visible folder that closes a loop; 1.
int32_t RepairCabinetFolderTree(uint32_t targetID);

// A hidden folder ("IsHidden" set) holds other modules' attachments.
bool IsHiddenFolder(HObject* folder);
// Pages never create in, change or move into a hidden folder: 10103
// unless the caller is a module (internal).
void RefuseHiddenForPages(HObject* folder, bool internal);

#endif  // QORINOBJECT_CABINET_HCABINETFOLDERS_H_
