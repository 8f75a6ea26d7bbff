#ifndef QORINOBJECT_CABINET_HHIDDENFOLDERS_H_
#define QORINOBJECT_CABINET_HHIDDENFOLDERS_H_

// Hidden folders: the cabinet folders below the hidden root in which other
// modules keep the files of their own records. A module owns one named
// folder directly below the hidden root ("Forum", "Message", "Personal")
// and in it one subfolder per record, named by the record ID in decimal and
// found by that ID through the named folder's "FolderMap" ("DWordRelation",
// kind 4, members' back link "FolderMapRoot"), so a renamed subfolder is
// still found. Users never see these folders; only module callers and the
// maintenance tool reach these operations, and they make no access check.
// FindHiddenFolder and GetFolderFileSizeLimit are in HCabinet.h.

#include <cstdint>

class HTarget;

// The named folder (record ID 0) or the record's subfolder, made when
// missing (with the usual "Create" log entry); failures of
// CreateCabinetFolder pass through.
HTarget* GetOrCreateHiddenFolder(const char* name, uint32_t recordID);
// False for a file the cabinet does not have and for a file in the trash;
// HServerException 501 for a live file without a folder link.
bool IsFileInHiddenFolder(uint32_t fileID);
// RemoveCabinetFile for every file of the folder (skip access check, no
// login needed): destroyed in a hidden folder, into the trash in a visible
// one. Nothing for a folder that has no files or does not exist.
void RemoveFolderFiles(uint32_t folderID);
// Removes a hidden folder that holds neither files nor subfolders; true
// when removed. Visible folders and the hidden root are never removed.
bool RemoveEmptyHiddenFolder(uint32_t folderID);

#endif  // QORINOBJECT_CABINET_HHIDDENFOLDERS_H_
