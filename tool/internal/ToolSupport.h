#ifndef TOOL_INTERNAL_TOOLSUPPORT_H_
#define TOOL_INTERNAL_TOOLSUPPORT_H_

// Helpers shared by the tool's log, maintenance file and command frame: the
// few system calls they make (owners, free space, the working directory),
// the lock probe and stop request on a command's log, and the system
// object's data directory and disk figures.

#include <cstdint>

#include "VESKTools/HString.h"

namespace tool_internal {

// The data directory of the base-directory table ("" while the root is
// empty).
void GetDataDirectory(HString& out);
// The system object's free-space query on the installation root: false
// when there is no system object or statfs fails; else the available
// bytes, or -1 when they exceed 2147483647.
bool GetDiskFreeBytes(int32_t& out);
// The system object's disk reserve (-1 beyond 31 bits); 10485760 without a
// system object.
int32_t GetDiskReserve();

// Owner and group of path; false when it cannot be stat'ed (errno kept).
bool GetFileOwner(const char* path, uint32_t& uid, uint32_t& gid);
// Gives target the owner and group of source when source can be stat'ed;
// a refused change is ignored.
void CopyFileOwner(const char* source, const char* target);
void SetFileOwner(const char* target, uint32_t uid, uint32_t gid);
// The size of a file; false when it cannot be stat'ed (errno kept).
bool GetFileSize(const char* path, int64_t& size);
// The current working directory; false when it cannot be read.
bool GetWorkingDirectory(HString& out);

// The state of a command's log: 0 it does not exist or nobody holds it,
// 1 another open file holds its lock (file error 11), -1 it could not be
// opened for another reason.
int32_t ProbeLogLock(const char* logPath);
// Asks the command holding logPath to stop: creates the stop file (the log
// path with ".end" for its extension) and waits every 10 ms, up to seconds
// (negative: no limit), until the command removes it. False when the log
// does not exist, nobody holds it, the stop file already exists or cannot
// be made, or the wait ran out (unless seconds is 0).
bool RequestStopAndWait(const char* logPath, int32_t seconds);
// The stop-file path for a log path.
void MakeStopFilePath(HString& out, const char* logPath);

void SleepMilliseconds(int32_t milliseconds);

}  // namespace tool_internal

#endif  // TOOL_INTERNAL_TOOLSUPPORT_H_
