#include "tool/HMaintenanceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "VESKTools/HException.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HPath.h"
#include "VESKTools/HServerException.h"
#include "server/HServer.h"
#include "tool/internal/ToolSupport.h"

namespace {

constexpr const char kFirstLine[] = "Maintenance : File\n";
constexpr const char kCommandKey[] = "command=";
constexpr int32_t kRetryMilliseconds = 100;
constexpr int32_t kInvalidTime = 10405;
constexpr int32_t kStartNotBeforeEnd = 10414;

constexpr uint32_t kReadShared = HFile::ModeRead | HFile::ShareDenyWrite | HFile::TypeText;
constexpr uint32_t kReadWriteExclusive =
    HFile::ModeRead | HFile::ModeWrite | HFile::ShareExclusive | HFile::TypeText;

// Opens the maintenance file: wait seconds x 10 attempts (at least one),
// 100 ms after each refused one. Only a lock held by someone else (file
// errors 11 and 12) is worth waiting for; any other error fails at once.
bool OpenMaintenance(HStdioFile& file, const char* path, uint32_t mode, int32_t waitSeconds) {
    int64_t attempts = static_cast<int64_t>(waitSeconds) * 10;
    if (attempts < 1) attempts = 1;
    for (int64_t i = 0; i < attempts; ++i) {
        HFileException error;
        if (file.Open(path, mode, &error)) return true;
        int32_t cause = error.GetCause();
        if (cause != HFileException::sharingViolation && cause != HFileException::lockViolation) {
            return false;
        }
        tool_internal::SleepMilliseconds(kRetryMilliseconds);
    }
    return false;
}

// Whether the window of the open file is in force now. The server of the
// run decides (the general server's ReadMaintenanceFile, which the web
// front end uses too), so that the tool and the front end always agree.
bool IsInForce(HStdioFile& file) { return HServer::GetServer()->ReadMaintenanceFile(&file); }

// Line 4's owner ("" when there is none); the file is read from its start.
void ReadOwnerLine(HStdioFile& file, HString& owner) {
    owner.SetLength(0);
    file.SeekToBegin();
    HString line;
    for (int i = 0; i < 4; ++i) {
        if (!file.ReadString(line, false)) return;
    }
    if (line.Compare(kCommandKey, static_cast<int>(std::strlen(kCommandKey))) == 0) {
        owner = line.MidToEnd(static_cast<int>(std::strlen(kCommandKey)));
    }
}

// The owner of a window in force ("" when not in force or without owner).
void ReadOwnerInForce(HStdioFile& file, HString& owner) {
    owner.SetLength(0);
    if (IsInForce(file)) ReadOwnerLine(file, owner);
}

bool IsValidTime(int32_t hour, int32_t minute) {
    if (hour == 24 && minute == 0) return true;
    return hour >= 0 && hour < 24 && minute >= 0 && minute < 60;
}

void CheckWindow(int32_t startHour, int32_t startMinute, int32_t endHour, int32_t endMinute) {
    if (!IsValidTime(startHour, startMinute) || !IsValidTime(endHour, endMinute)) {
        HTHROW(HServerException, kInvalidTime);
    }
    if (startHour * 60 + startMinute >= endHour * 60 + endMinute) {
        HTHROW(HServerException, kStartNotBeforeEnd);
    }
}

// The suite's main database file in the data directory, whose owner the
// maintenance files take; false when there is none.
bool FindMainDatabaseFile(HString& out) {
    HString directory;
    tool_internal::GetDataDirectory(directory);
    static constexpr const char* kNames[] = {"tamvik.odbx", "tamvik.odb", "db.odb"};
    for (const char* name : kNames) {
        out.Format("%s/%s", directory.GetText(), name);
        if (HFileExists(out)) return true;
    }
    errno = 0;
    return false;
}

// The value two digits after the first occurrence of key in the line; 0
// when the key is missing. No digit check: the result is 8 bits wide.
int32_t ReadTwoDigits(const HString& line, const char* key) {
    int at = line.Find(key, 0);
    if (at < 0) return 0;
    const char* p = line.GetText() + at + std::strlen(key);
    int first = p[0];
    int second = first != '\0' ? p[1] : '\0';
    return static_cast<uint8_t>((first - '0') * 10 + (second - '0'));
}

void CopyLines(HStdioFile& from, HStdioFile& to) {
    HString line;
    while (from.ReadString(line, true)) to.WriteString(line);
}

// Removes a maintenance file this call created when the call fails, so a
// refused window never leaves an empty file behind. It is removed while
// the lock is still held (the guard is destroyed before the file).
struct CreatedFileGuard {
    const HString& path;
    bool active;
    ~CreatedFileGuard() {
        if (active) {
            int saved = errno;
            ::unlink(path.GetText());
            errno = saved;
        }
    }
};

}  // namespace

void GetMaintenanceFilePath(HString& out) {
    HString directory;
    tool_internal::GetDataDirectory(directory);
    out.Format("%s/maint", directory.GetText());
}

void GetMaintenanceBackupPath(HString& out) {
    GetMaintenanceFilePath(out);
    out.AppendChars(".bak", 4);
}

bool SetMaintenanceFile(int32_t startHour, int32_t startMinute, int32_t endHour, int32_t endMinute,
                        const char* message, const char* owner, int32_t waitSeconds, bool force) {
    bool hasOwner = owner != nullptr && *owner != '\0';
    HString path;
    GetMaintenanceFilePath(path);
    bool existed = HFileExists(path);
    uint32_t mode = kReadWriteExclusive | HFile::ModeCreate | HFile::ModeNoTruncate;
    // A file that appears between the test and the open belongs to someone
    // else: fail rather than write over it unseen.
    if (!existed) mode |= HFile::ModeCreateNew;
    HStdioFile file;
    if (!OpenMaintenance(file, path, mode, waitSeconds)) return false;
    CreatedFileGuard guard{path, !existed};

    bool backup = existed && hasOwner;
    if (!hasOwner) {
        if (existed) {
            HString current;
            ReadOwnerInForce(file, current);
            if (!current.IsEmpty()) return false;
        }
        CheckWindow(startHour, startMinute, endHour, endMinute);
    } else {
        if (existed && IsInForce(file)) {
            HString current;
            ReadOwnerLine(file, current);
            if (current.IsEmpty()) {
                if (!force) return false;
            } else {
                if (current.Compare(owner, -1) != 0) {
                    // A command that died leaves its file behind with nobody to
                    // remove it; its log is then no longer locked, and the file is
                    // taken over.
                    HString logPath;
                    if (!GetOwnerLogPath(current, logPath) || IsOwnerRunning(current)) {
                        return false;
                    }
                }
                // A command's file (this owner's from a run that ended without
                // removing it, or a dead command's) is replaced, never saved:
                // restoring it at exit would leave maintenance on for ever.
                backup = false;
            }
        }
        if (startHour != 0 || startMinute != 0 || endHour != 0 || endMinute != 0) {
            CheckWindow(startHour, startMinute, endHour, endMinute);
        }
    }

    HString database;
    if (!FindMainDatabaseFile(database)) return false;
    uint32_t uid = 0, gid = 0;
    bool haveOwner = tool_internal::GetFileOwner(database, uid, gid);

    if (backup) {
        HString backupPath;
        GetMaintenanceBackupPath(backupPath);
        HStdioFile saved;
        if (!saved.Open(backupPath, HFile::ModeCreate | HFile::ModeWrite | HFile::TypeText,
                        nullptr)) {
            return false;
        }
        file.SeekToBegin();
        CopyLines(file, saved);
        saved.Close();
        if (haveOwner) tool_internal::SetFileOwner(backupPath, uid, gid);
    }

    file.SeekToBegin();
    file.SetLength(0);
    HString times;
    times.Format("sh=%02dsm=%02deh=%02dem=%02d\n", startHour, startMinute, endHour, endMinute);
    HString text(message != nullptr ? message : "");
    text.AppendChar('\n');
    file.WriteString(kFirstLine);
    file.WriteString(times);
    file.WriteString(text);
    if (hasOwner) {
        HString ownerLine(kCommandKey);
        ownerLine.AppendChars(owner, -1);
        ownerLine.AppendChar('\n');
        file.WriteString(ownerLine);
    }
    file.Flush();
    guard.active = false;
    file.Close();
    if (haveOwner) tool_internal::SetFileOwner(path, uid, gid);
    return true;
}

bool ReadMaintenanceWindow(HTime& start, HTime& end, HString& message, int32_t waitSeconds) {
    HString path;
    GetMaintenanceFilePath(path);
    HStdioFile file;
    if (!OpenMaintenance(file, path, kReadShared, waitSeconds)) return false;
    HString line;
    if (!file.ReadString(line, false)) return false;
    start = HTime(0, 0, 0);
    end = HTime(0, 0, 0);
    message.SetLength(0);
    if (file.ReadString(line, false)) {
        start = HTime(ReadTwoDigits(line, "sh="), ReadTwoDigits(line, "sm="), 0);
        end = HTime(ReadTwoDigits(line, "eh="), ReadTwoDigits(line, "em="), 0);
        file.ReadString(message, false);
    }
    return true;
}

bool ReadMaintenanceOwner(HString& owner, int32_t waitSeconds) {
    owner.SetLength(0);
    HString path;
    GetMaintenanceFilePath(path);
    HStdioFile file;
    if (!OpenMaintenance(file, path, kReadShared, waitSeconds)) return false;
    ReadOwnerInForce(file, owner);
    return !owner.IsEmpty();
}

bool IsMaintenanceOwner(const char* owner) {
    HString current;
    if (!ReadMaintenanceOwner(current, 0)) return false;
    return current.Compare(owner != nullptr ? owner : "", -1) == 0;
}

bool RemoveMaintenance(bool force, int32_t waitSeconds) {
    HString path;
    GetMaintenanceFilePath(path);
    HStdioFile file;
    if (!OpenMaintenance(file, path, kReadWriteExclusive, waitSeconds)) {
        return false;
    }
    if (!force) {
        HString current;
        ReadOwnerInForce(file, current);
        if (!current.IsEmpty()) return false;
    }
    HString backupPath;
    GetMaintenanceBackupPath(backupPath);
    if (!HFileExists(backupPath)) {
        // Removed while the lock is held, so a file another process writes
        // after us is never the one deleted.
        HRemoveFile(path);
        file.Close();
        errno = 0;
        return true;
    }
    HStdioFile saved;
    if (!saved.Open(backupPath, HFile::ModeRead | HFile::TypeText, nullptr)) {
        return false;
    }
    file.SeekToBegin();
    file.SetLength(0);
    CopyLines(saved, file);
    file.Flush();
    saved.Close();
    HRemoveFile(backupPath);
    file.Close();
    errno = 0;
    return true;
}

void MakeCommandOwner(HString& out, const char* logPath) {
    out.AssignChars(kSystemTaskPrefix, -1);
    out.AppendChars(logPath != nullptr ? logPath : "", -1);
}

bool GetOwnerLogPath(const char* owner, HString& logPath) {
    size_t prefix = std::strlen(kSystemTaskPrefix);
    if (owner == nullptr || std::strncmp(owner, kSystemTaskPrefix, prefix) != 0) {
        return false;
    }
    logPath.AssignChars(owner + prefix, -1);
    return true;
}

bool GetOwnerCommandName(const char* owner, HString& name) {
    HString logPath;
    if (!GetOwnerLogPath(owner, logPath)) return false;
    char first = logPath.GetAt(0);
    if (first == '/' || first == '\\') {
        HGetFileTitle(logPath, name);
    } else {
        name = logPath;
    }
    return true;
}

bool IsOwnerRunning(const char* owner) {
    HString logPath;
    if (!GetOwnerLogPath(owner, logPath) || logPath.IsEmpty()) return false;
    return tool_internal::ProbeLogLock(logPath) == 1;
}

bool TerminateOwner(const char* owner, int32_t seconds) {
    HString logPath;
    if (!GetOwnerLogPath(owner, logPath) || logPath.IsEmpty()) return false;
    return tool_internal::RequestStopAndWait(logPath, seconds);
}

// ------------------------------------------------- removal from a signal

namespace {

// Filled before the handlers are installed; the handler only reads them.
char g_signalMaintPath[4096];
char g_signalBackupPath[4096 + 8];

}  // namespace

void PrepareMaintenanceRemoval() {
    HString path;
    GetMaintenanceFilePath(path);
    HString backup;
    GetMaintenanceBackupPath(backup);
    if (static_cast<size_t>(backup.GetLength()) >= sizeof g_signalMaintPath) {
        g_signalMaintPath[0] = '\0';
        g_signalBackupPath[0] = '\0';
        return;
    }
    std::memcpy(g_signalBackupPath, backup.GetText(), backup.GetLength() + 1);
    std::memcpy(g_signalMaintPath, path.GetText(), path.GetLength() + 1);
}

// Only async-signal-safe calls (open, fcntl, read, write, ftruncate, lseek,
// unlink, close, nanosleep) on the prepared paths: the signal may arrive
// in the middle of any allocation or stdio call of the command.
void RemoveMaintenanceFromSignal() {
    int saved = errno;
    if (g_signalMaintPath[0] == '\0') return;
    int fd = ::open(g_signalMaintPath, O_RDWR);
    if (fd < 0) {
        errno = saved;
        return;
    }
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        ::close(fd);
        struct timespec pause = {0, kRetryMilliseconds * 1000000L};
        ::nanosleep(&pause, nullptr);
        errno = saved;
        return;
    }
    int backup = ::open(g_signalBackupPath, O_RDONLY);
    if (backup < 0) {
        if (errno == ENOENT) ::unlink(g_signalMaintPath);
        ::close(fd);
        errno = saved;
        return;
    }
    if (::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0) {
        char buffer[4096];
        bool ok = true;
        for (;;) {
            ssize_t n = ::read(backup, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            if (n <= 0) break;
            for (ssize_t done = 0; done < n;) {
                ssize_t w = ::write(fd, buffer + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    ok = false;
                    break;
                }
                done += w;
            }
            if (!ok) break;
        }
        if (ok) ::unlink(g_signalBackupPath);
    }
    ::close(backup);
    ::close(fd);
    errno = saved;
}
