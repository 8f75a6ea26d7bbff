#ifndef QORINOBJECT_CABINET_HCABINET_H_
#define QORINOBJECT_CABINET_HCABINET_H_

// The cabinet store: the stored layout of the shared file cabinet and the
// accessors through which every cabinet operation and the other modules reach
// it. All cabinet data lives in the "Cabinet" application database, whose
// root object the system object answers as its child "Cabinet".
//
// Cabinet object: children "Files" and "Folders" ("TreeSet"), "Users"
// ("DWordMap", per-user entries); relations "Root" and "HiddenRoot" (kind 0,
// back link "Cabinet"), "Groups" (kind 4, "DWordRelation", back link
// "Cabinet"), "Trush" (kind 2, back link "Folder": the trash, a stored name
// kept as it is); values "UseLock", "UseBack", "Dusts".
// Settings: "Config" > "Cabinet": "StandardFileLimit", "AttachedFileLimit"
// in KiB, 0 = no limit. Content files: Cabinet/<file ID>, kept versions
// Cabinet/<log entry ID>.
//
// Failures are HServerException: 501 a required child or member is missing,
// 502 creating one failed, 101 the hidden root cannot be attached, 10201
// limits out of range, 10103 limits changed by somebody who is not an
// administrator.
//
// GetCabinetFolder serves module callers and answers hidden folders too; the
// operations reachable from pages refuse hidden folders themselves.

#include <cstdint>

class HObject;
class HTarget;
class HCGIArgs;
class HSharedFolder;

// Upper bound of both upload limits, KiB.
constexpr int32_t kCabinetFileLimitMax = 102400;

HTarget* GetCabinet();
HObject* GetCabinetFiles();
HObject* GetCabinetFolders();
HSharedFolder* GetCabinetRoot();
HSharedFolder* GetHiddenRoot();
// 0 is the root; otherwise the member of "Folders" with that ID (501).
HTarget* GetCabinetFolder(uint32_t folderID);
uint32_t ResolveCabinetFolderID(uint32_t groupID, uint32_t folderID);
HSharedFolder* GetOrCreateGroupFolder(uint32_t groupID);
// The named folder below the hidden root (no case), or with a record ID its
// per-record folder from "FolderMap"; null when there is none.
HTarget* FindHiddenFolder(const char* name, uint32_t recordID);
HTarget* GetCabinetFile(uint32_t fileID);
HTarget* FindCabinetFile(uint32_t fileID);
bool IsCabinetFileRemoved(uint32_t fileID);
HObject* GetCabinetUsers();
HTarget* GetCabinetUserEntry(uint32_t userID);
bool IsCabinetLockEnabled();
bool IsCabinetBackupEnabled();
// "Dusts", at least 1.
int32_t GetCabinetDustDays();
uint32_t GetFileLockHolder(HObject* file);
// "StandardFileLimit" and "AttachedFileLimit" of the argument list
// (missing = 0), stored in "Config" > "Cabinet" when accepted.
void SetCabinetFileLimits(HCGIArgs& args);
void SetCabinetFileLimits(int32_t standardLimit, int32_t attachedLimit);
// Bytes; 0 = no limit.
int64_t GetCabinetFileLimit(bool hidden);
int64_t GetFolderFileSizeLimit(uint32_t folderID);

#endif  // QORINOBJECT_CABINET_HCABINET_H_
