/*
 * Gives the tool its file, owner and disk queries, and a way to stop a running command through the
 * file system alone. The lock on a command's log shows whether it runs, a stop file beside the log
 * carries the request, and that file's disappearance is the answer. Nothing is remembered between
 * calls, so every answer holds only for the moment it was taken.
 */
#include "tool/internal/ToolSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "VESKTools/HException.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HPool.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"

namespace tool_internal {

void GetDataDirectory(HString& out) { out = ::GetDataDirectory(); }

bool GetDiskFreeBytes(int32_t& out) {
    HSystem* system = HSystem::FindSystem();
    return system != nullptr && system->GetDiskFreeBytes(out);
}

int32_t GetDiskReserve() {
    HSystem* system = HSystem::FindSystem();
    return system != nullptr ? system->GetDiskReserve() : 10485760;
}

bool GetFileOwner(const char* path, uint32_t& uid, uint32_t& gid) {
    struct stat info;
    if (::stat(path, &info) != 0) return false;
    uid = info.st_uid;
    gid = info.st_gid;
    return true;
}

void SetFileOwner(const char* target, uint32_t uid, uint32_t gid) {
    // A refused chown must not overwrite the errno a caller may still want to report.
    int saved = errno;
    if (::chown(target, uid, gid) != 0) errno = saved;
}

void CopyFileOwner(const char* source, const char* target) {
    int saved = errno;
    uint32_t uid, gid;
    if (GetFileOwner(source, uid, gid)) SetFileOwner(target, uid, gid);
    errno = saved;
}

bool GetFileSize(const char* path, int64_t& size) {
    struct stat info;
    if (::stat(path, &info) != 0) return false;
    size = info.st_size;
    return true;
}

bool GetWorkingDirectory(HString& out) {
    char buffer[PATH_MAX + 1];
    if (::getcwd(buffer, sizeof buffer) == nullptr) return false;
    out.AssignChars(buffer, -1);
    return true;
}

int32_t ProbeLogLock(const char* logPath) {
    if (!HFileExists(logPath)) return 0;
    HFile probe;
    HFileException error;
    // Without creating it: the probe must never make a log appear.
    if (probe.Open(logPath, HFile::ModeRead | HFile::ModeWrite | HFile::ShareExclusive, &error)) {
        // Until this close the probe itself holds the log exclusively.
        probe.Close();
        return 0;
    }
    return error.GetCause() == HFileException::sharingViolation ? 1 : -1;
}

void MakeStopFilePath(HString& out, const char* logPath) {
    out.AssignChars(logPath, -1);
    int dot = out.ReverseFindChar('.');
    int slash = out.ReverseFindChar('/');
    // A dot inside a directory name is no extension: "/a.b/run.log" (dot 8, slash 4) gives
    // "/a.b/run.end", but "/a.b/run" (dot 2, slash 4) gives "/a.b/run.end" by appending only.
    if (dot >= 0 && dot > slash) out.Truncate(dot);
    out.AppendChars(".end", -1);
}

bool RequestStopAndWait(const char* logPath, int32_t seconds) {
    if (!HFileExists(logPath)) return false;
    if (ProbeLogLock(logPath) != 1) return false;
    HString stopPath;
    MakeStopFilePath(stopPath, logPath);
    if (HFileExists(stopPath)) return false;
    {
        HFile stop;
        if (!stop.Open(
                stopPath,
                HFile::ModeRead | HFile::ModeWrite | HFile::ModeCreate | HFile::ShareExclusive,
                nullptr)) {
            return false;
        }
        stop.Close();
    }
    // One check per 10 ms, so 3 seconds make 300; the 64-bit product cannot overflow.
    int64_t checks = seconds < 0 ? -1 : static_cast<int64_t>(seconds) * 100;
    for (int64_t i = 0; checks < 0 || i < checks; ++i) {
        if (!HFileExists(stopPath)) return true;
        SleepMilliseconds(10);
    }
    // With 0 seconds the loop never runs, and placing the request already counts as success. After
    // a timeout the stop file stays.
    return seconds == 0;
}

void SleepMilliseconds(int32_t milliseconds) {
    if (milliseconds > 0) HSleepMilliseconds(milliseconds);
}

}  // namespace tool_internal
