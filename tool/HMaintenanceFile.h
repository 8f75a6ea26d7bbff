#ifndef TOOL_HMAINTENANCEFILE_H_
#define TOOL_HMAINTENANCEFILE_H_

// The maintenance file "<data directory>/maint" that tells every process of
// the suite that the data is under maintenance, with its writer, readers and
// remover, and the owner texts of batch commands.
//
// Layout (each line ends with "\n"):
//   1  "Maintenance : File"
//   2  "sh=HHsm=MMeh=HHem=MM"  daily window, two decimal digits each
//   3  the message for the users (may be empty)
//   4  "command=<owner>"       only when a batch command wrote the file
// A batch command's owner text is "systemtask:" followed by its log path.
// "<path>.bak" holds the earlier content while a command's maintenance
// replaces a window without owner; removing the command's maintenance puts
// it back. Writers and the remover hold an exclusive lock on the file,
// readers a shared one. Whether a window is in force now is decided by the
// server's ReadMaintenanceFile.
//
// Both files appear whole or not at all: a writer fills "<path>.tmp" (and
// "<path>.bak.tmp"), syncs it and renames it into place, and a restore
// renames the backup over the file, so neither a reader nor a run after a
// kill ever meets a file cut short. Writers first take an exclusive lock
// on "<path>.tmp", then on the file; the lock on the temporary goes on
// holding the new file after the rename. Since the file under a path can
// change between an open and its lock, every open checks after winning
// the lock that the path still names the locked file, and starts over on
// the new one when not. A temporary left by a killed writer is never read;
// the next writer empties or removes it.

#include <cstdint>

#include "VESKTools/HDate.h"
#include "VESKTools/HString.h"

// Prefix of a batch command's owner text.
inline constexpr const char kSystemTaskPrefix[] = "systemtask:";

// The file's path, "<data directory>/maint", and its backup's.
void GetMaintenanceFilePath(HString& out);
void GetMaintenanceBackupPath(HString& out);

// Writes the window (and, with an owner, line 4), waiting up to waitSeconds
// for the lock. Without owner: false when the existing file is a command's;
// invalid times raise HServerException 10405, a start not before the end
// 10414. With owner: false when a window in force belongs to a running
// command other than this owner, or has no owner and force is off; an
// earlier window without owner is saved to the backup first. False (errno
// 0) when the data directory holds no main database file.
bool SetMaintenanceFile(int32_t startHour, int32_t startMinute, int32_t endHour, int32_t endMinute,
                        const char* message, const char* owner, int32_t waitSeconds, bool force);
// Lines 1 to 3 under a shared lock; false when the file cannot be opened or
// has no first line.
bool ReadMaintenanceWindow(HTime& start, HTime& end, HString& message, int32_t waitSeconds);
// The owner of a window in force; false when the file is not in force or
// names no owner.
bool ReadMaintenanceOwner(HString& owner, int32_t waitSeconds);
// ReadMaintenanceOwner without waiting, compared case-sensitively.
bool IsMaintenanceOwner(const char* owner);
// Removes the maintenance, or restores the window saved in the backup.
// Without force a command's file is left in place (false).
bool RemoveMaintenance(bool force, int32_t waitSeconds);

// "systemtask:" + logPath.
void MakeCommandOwner(HString& out, const char* logPath);
// The log path of a "systemtask:" owner; false for other owners.
bool GetOwnerLogPath(const char* owner, HString& logPath);
// The command name of a "systemtask:" owner: the file title of an absolute
// log path, else the whole text after the prefix.
bool GetOwnerCommandName(const char* owner, HString& name);
// Whether the owning command's log is locked by a running process.
bool IsOwnerRunning(const char* owner);
// Asks the owning command to stop through its stop file and waits up to
// seconds for it to go; false for owners that are not commands.
bool TerminateOwner(const char* owner, int32_t seconds);

// Async-signal-safe removal with force and a single attempt, on paths
// prepared beforehand by PrepareMaintenanceRemoval (which allocates). For
// the signal handler of a batch command.
void PrepareMaintenanceRemoval();
void RemoveMaintenanceFromSignal();

#endif  // TOOL_HMAINTENANCEFILE_H_
