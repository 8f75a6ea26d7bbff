#ifndef QORINOBJECT_CABINET_HCABINETTRASH_H_
#define QORINOBJECT_CABINET_HCABINETTRASH_H_

// The cabinet's trash and the removal of files for good. A file removed
// from a visible folder goes to the end of the Cabinet object's "Trush"
// (its "Folder" link then points to the Cabinet object; it stays in
// "Files") with a "FileRemove" entry in the former folder's "Logs" linked
// both ways (entry "File", file "Log"), and may be restored for "Dusts"
// days (at least 1) after that entry's "TimeStamp". A file of a hidden
// folder is destroyed at once. Expired trash heads are purged at the start
// of every removal and of every purge.
//
// Callers: pages reach RemoveCabinetFile and RestoreCabinetFile without
// `internal` (full rights on the file, never a hidden folder, no skip
// flags) and the purges only as an administrator; the other modules and the
// maintenance tool pass `internal`. RemoveCabinetFile checks rights on a
// web request only (a command-line run is never refused), and never for a
// module's file in a hidden folder.
//
// Failures: HServerException 10102 not logged in, 10103 rights denied or a
// hidden folder for a page, 10104 a purge by a non-administrator, 501
// unknown file or folder, a file already in the trash, missing removal
// entry, 403 a batch commit failed, 405 the system has no "Cabinet"
// database for a long purge; HQorinException 14901 / 10302 name clash when
// restoring, 14902 locked file, 14922 invalid purge target.

#include <cstdint>
#include <functional>

class HObject;

// 1. Hidden folder: the file and its kept versions go at commit; visible:
// into the trash.
int32_t RemoveCabinetFile(uint32_t fileID, const char* comment, bool skipAccessCheck,
                          bool allowWithoutLogin, bool internal = false);
// 1. Back from the trash into the folder (0: the root), not necessarily the
// one it was removed from.
int32_t RestoreCabinetFile(uint32_t folderID, uint32_t fileID, const char* comment,
                           bool internal = false);
// The removal entry's "TimeStamp" is at or after the request time minus the
// retention days.
bool IsInTrashPeriod(HObject* entry);
// Destroys expired trash heads (and heads without a removal entry).
void PurgeExpiredTrash();
// Empties the folder within a budget of 60 seconds of the current clock;
// true when time ran out with work left (call again). Valid targets: a
// visible folder of "Folders", or 0 (the root's own files) not recursive;
// else 14922.
bool PurgeCabinetTrash(uint32_t folderID, bool recursive, bool removeFolders,
                       bool internal = false);
// Removes a file for good: its folder's size, its notices, its contents
// (queued) and its record.
void DestroyCabinetFile(HObject* file);
// Destroys the folder's files (and, recursive, its subfolders' files, and
// with removeFolders the named subfolders themselves) until the current
// clock reaches the deadline: 0 finished, -1 time ran out with nothing left
// at this level, -2 time ran out with work left. Every 1000 destroyed files
// the "Cabinet" database is committed (and reloaded: callers hold no
// pointers into it across the call) and those files' contents deleted, so
// a stopped purge loses nothing and destroys nothing twice.
int32_t RemoveFolderContents(uint32_t folderID, bool recursive, bool removeFolders,
                             int32_t deadline, int32_t& counter, bool internal = false);

// The clock the purge budget reads (HGetCurrentTime unless set; an empty
// function restores it). For tests.
void SetCabinetPurgeClock(std::function<int32_t()> clock);

#endif  // QORINOBJECT_CABINET_HCABINETTRASH_H_
