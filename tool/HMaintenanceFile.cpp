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
// Opens repeated at once because the file was replaced between the open
// and the lock; only a writer that keeps replacing it could use them up.
constexpr int32_t kMaxReplacedRetries = 100;
// A file's temporary twin, where its next content is written whole before
// a rename puts it in place.
constexpr const char kTemporarySuffix[] = ".tmp";

constexpr uint32_t kReadShared = HFile::ModeRead | HFile::ShareDenyWrite | HFile::TypeText;
constexpr uint32_t kReadWriteExclusive =
    HFile::ModeRead | HFile::ModeWrite | HFile::ShareExclusive | HFile::TypeText;
// Never truncated on open: a leftover is emptied only once its lock is won.
constexpr uint32_t kTemporaryMode = HFile::ModeRead | HFile::ModeWrite | HFile::ModeCreate |
                                    HFile::ModeNoTruncate | HFile::ShareExclusive;

// The outcome of one attempt at a locked open.
enum class Attempt { kHeld, kBusy, kReplaced, kFailed };

// Whether the locked file is still the one the path names. Writers put a
// new file in place by renaming it over the old one, and removers unlink
// it, so a lock won on a descriptor opened just before that holds a file
// nobody will read again: the open starts over on the path's new file.
// kFailed (errno ENOENT) when the path names nothing any more.
Attempt CheckStillNamed(const HFile& file, const char* path) {
    struct stat held;
    struct stat named;
    if (::fstat(file.GetDescriptor(), &held) != 0) return Attempt::kFailed;
    if (::stat(path, &named) != 0) return errno == ENOENT ? Attempt::kFailed : Attempt::kReplaced;
    bool same = held.st_dev == named.st_dev && held.st_ino == named.st_ino;
    return same ? Attempt::kHeld : Attempt::kReplaced;
}

// Only a lock held by someone else (file errors 11 and 12) is worth
// waiting for; any other error fails at once.
Attempt RefusedOpen(const HFileException& error) {
    int32_t cause = error.GetCause();
    bool locked =
        cause == HFileException::sharingViolation || cause == HFileException::lockViolation;
    return locked ? Attempt::kBusy : Attempt::kFailed;
}

// Runs tryOnce until it holds: wait seconds x 10 attempts (at least one),
// 100 ms after each one refused by a lock. An attempt that found its file
// replaced under it is repeated at once and not counted, up to a bound, as
// each such race means another writer made progress.
template <class TryOnce>
bool RetryLocked(int32_t waitSeconds, TryOnce tryOnce) {
    int64_t attempts = static_cast<int64_t>(waitSeconds) * 10;
    if (attempts < 1) attempts = 1;
    int32_t replaced = 0;
    for (int64_t i = 0; i < attempts;) {
        switch (tryOnce()) {
            case Attempt::kHeld:
                return true;
            case Attempt::kFailed:
                return false;
            case Attempt::kReplaced:
                if (++replaced > kMaxReplacedRetries) return false;
                break;
            case Attempt::kBusy:
                ++i;
                tool_internal::SleepMilliseconds(kRetryMilliseconds);
                break;
        }
    }
    return false;
}

// Opens the maintenance file under mode's lock, on the file the path
// names when the lock is won.
bool OpenMaintenance(HStdioFile& file, const char* path, uint32_t mode, int32_t waitSeconds) {
    return RetryLocked(waitSeconds, [&] {
        HFileException error;
        if (!file.Open(path, mode, &error)) return RefusedOpen(error);
        Attempt state = CheckStillNamed(file, path);
        if (state != Attempt::kHeld) file.Close();
        return state;
    });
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

// The file's lines from its start, as a line-by-line copy would write them.
void ReadAllLines(HStdioFile& file, HString& out) {
    out.SetLength(0);
    file.SeekToBegin();
    HString line;
    while (file.ReadString(line, true)) out += line;
}

// Makes the last rename or removal in path's directory durable; false when
// the system refuses (the change may not survive a crash, so the step that
// made it must not report success).
bool SyncDirectoryOf(const HString& path) { return HSyncParentDirectory(path); }

// Writes text into file (already open for writing) from its start, drops
// any older bytes beyond it and syncs it; false with errno on failure.
bool WriteWhole(HFile& file, const HString& text) {
    try {
        file.SetLength(0);
        file.SeekToBegin();
        file.Write(text.GetText(), text.GetLength());
        file.Flush();
    } catch (const HFileException&) {
        return false;
    }
    return true;
}

// One writer's hold on the maintenance file: the exclusive lock on its
// temporary "<path>.tmp", which writers take first so that only one of
// them fills it at a time, and the exclusive lock on the current file when
// there is one. The new content is written whole under the temporary name
// and renamed over the file, so a reader or a kill never meets a file
// without its last lines; the lock taken on the temporary then holds the
// new file until the writer is done. Locks go with the object.
class MaintenanceWriter {
public:
    explicit MaintenanceWriter(const HString& path) : m_path(path), m_temporary(path) {
        m_temporary.AppendChars(kTemporarySuffix, -1);
    }
    ~MaintenanceWriter() { DropTemporary(); }
    MaintenanceWriter(const MaintenanceWriter&) = delete;
    MaintenanceWriter& operator=(const MaintenanceWriter&) = delete;

    // Takes both locks, waiting up to waitSeconds; false when refused or
    // when the temporary cannot be made.
    bool Acquire(int32_t waitSeconds) {
        return RetryLocked(waitSeconds, [this] { return TryAcquire(); });
    }
    // Whether a maintenance file exists (and is held).
    bool Existed() const { return m_current.IsOpen(); }
    // Whether Publish put the new file in place (its directory's sync may
    // still have failed).
    bool Published() const { return m_published; }
    HStdioFile& Current() { return m_current; }

    // Puts text in place as the file, with the given owner and group when
    // haveOwner; false (the file as it was) when a step fails.
    bool Publish(const HString& text, bool haveOwner, uint32_t uid, uint32_t gid) {
        if (Existed()) KeepPermissions();
        if (!WriteWhole(m_temporaryFile, text)) return false;
        if (haveOwner) tool_internal::SetFileOwner(m_temporary, uid, gid);
        // Where there was no file, one that another process made meanwhile
        // is not written over unseen.
        bool placed = Existed() ? HRenameFile(m_temporary, m_path, true)
                                : HRenameFileNoReplace(m_temporary, m_path);
        if (!placed) return false;
        m_published = true;
        return SyncDirectoryOf(m_path);
    }

private:
    Attempt TryAcquire() {
        HFileException error;
        if (!m_temporaryFile.Open(m_temporary, kTemporaryMode, &error)) return RefusedOpen(error);
        Attempt state = CheckStillNamed(m_temporaryFile, m_temporary);
        struct stat held;
        if (state == Attempt::kHeld && ::fstat(m_temporaryFile.GetDescriptor(), &held) == 0 &&
            held.st_nlink > 1) {
            // A rename without replacement done as link and unlink, cut
            // short: the temporary is also the maintenance file, and
            // emptying it would empty that file. Its name goes.
            HRemoveFile(m_temporary);
            state = Attempt::kReplaced;
        }
        if (state != Attempt::kHeld) {
            m_temporaryFile.Close();
            return state == Attempt::kFailed ? Attempt::kReplaced : state;
        }
        if (!m_current.Open(m_path, kReadWriteExclusive, &error)) {
            if (error.GetCause() == HFileException::fileNotFound) return Attempt::kHeld;
            DropTemporary();
            return RefusedOpen(error);
        }
        state = CheckStillNamed(m_current, m_path);
        if (state == Attempt::kHeld) return state;
        m_current.Close();
        DropTemporary();
        return Attempt::kReplaced;
    }

    // A temporary this writer holds and has not put in place (a leftover
    // of a killed writer included) is removed while its lock is held, so
    // the name never goes from under another writer.
    void DropTemporary() {
        if (!m_temporaryFile.IsOpen()) return;
        if (!m_published) {
            int saved = errno;
            HRemoveFile(m_temporary);
            errno = saved;
        }
        try {
            m_temporaryFile.Close();
        } catch (const HFileException&) {
            // Only a descriptor the writer no longer needs is lost.
        }
    }

    // The file an administrator made keeps its permission bits.
    void KeepPermissions() {
        struct stat current;
        if (::fstat(m_current.GetDescriptor(), &current) == 0) {
            int saved = errno;
            if (::fchmod(m_temporaryFile.GetDescriptor(), current.st_mode & 07777) != 0) {
                errno = saved;
            }
        }
    }

    const HString& m_path;
    HString m_temporary;
    HFile m_temporaryFile;
    HStdioFile m_current;
    bool m_published = false;
};

// Removes a backup this writer made for a file that stays as it was.
void DropNewBackup(const HString& backupPath) {
    int saved = errno;
    HRemoveFile(backupPath);
    HSyncParentDirectory(backupPath);
    errno = saved;
}

// Saves the lines of the current file as the backup. They are written
// under "<backup>.tmp" and renamed into place, so a backup that exists is
// always whole: a start cut short leaves the earlier backup or the new one.
bool SaveBackup(HStdioFile& current, bool haveOwner, uint32_t uid, uint32_t gid) {
    HString backupPath;
    GetMaintenanceBackupPath(backupPath);
    HString temporary(backupPath);
    temporary.AppendChars(kTemporarySuffix, -1);
    HString text;
    ReadAllLines(current, text);
    HFile saved;
    if (!saved.Open(temporary, HFile::ModeCreate | HFile::ModeWrite | HFile::TypeText, nullptr)) {
        return false;
    }
    bool written = WriteWhole(saved, text);
    saved.Close();
    if (written && haveOwner) tool_internal::SetFileOwner(temporary, uid, gid);
    if (!written || !HRenameFile(temporary, backupPath, true)) {
        int error = errno;
        HRemoveFile(temporary);
        errno = error;
        return false;
    }
    return SyncDirectoryOf(backupPath);
}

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
    MaintenanceWriter writer(path);
    if (!writer.Acquire(waitSeconds)) return false;
    bool existed = writer.Existed();
    HStdioFile& file = writer.Current();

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
        // An empty file holds no window, so there is nothing to save; it is
        // what an earlier writer or remover left when killed after emptying
        // the file, and the backup it may have left holds the window that
        // must come back at exit.
        if (backup && file.GetLength() == 0) backup = false;
        if (startHour != 0 || startMinute != 0 || endHour != 0 || endMinute != 0) {
            CheckWindow(startHour, startMinute, endHour, endMinute);
        }
    }

    HString database;
    if (!FindMainDatabaseFile(database)) return false;
    uint32_t uid = 0, gid = 0;
    bool haveOwner = tool_internal::GetFileOwner(database, uid, gid);

    // The backup is whole on disk before the file it saves is replaced. A
    // backup made here for a file that then stays is taken away again: left
    // behind, a later removal would restore it over whatever the file holds
    // by then.
    HString backupPath;
    GetMaintenanceBackupPath(backupPath);
    const bool newBackup = backup && !HFileExists(backupPath);
    if (backup && !SaveBackup(file, haveOwner, uid, gid)) {
        if (newBackup) DropNewBackup(backupPath);
        return false;
    }

    HString text(kFirstLine);
    HString times;
    times.Format("sh=%02dsm=%02deh=%02dem=%02d\n", startHour, startMinute, endHour, endMinute);
    text += times;
    text.AppendChars(message != nullptr ? message : "", -1);
    text.AppendChar('\n');
    if (hasOwner) {
        text.AppendChars(kCommandKey, -1);
        text.AppendChars(owner, -1);
        text.AppendChar('\n');
    }
    if (writer.Publish(text, haveOwner, uid, gid)) return true;
    if (newBackup && !writer.Published()) DropNewBackup(backupPath);
    return false;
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
    bool haveBackup = HFileExists(backupPath);
    // Either step happens while the lock is held, so a file another process
    // writes after us is never the one deleted or replaced.
    if (haveBackup) {
        // The backup becomes the file in one rename: no kill leaves the
        // earlier window half restored, or restored with its backup still
        // there to be restored a second time.
        if (!HRenameFile(backupPath, path, true)) return false;
    } else if (!HRemoveFile(path)) {
        return false;
    }
    if (!SyncDirectoryOf(path)) return false;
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
char g_signalDirectory[4096];

// Whether the open descriptor is the file the path names now.
bool IsNamedBy(int fd, const char* path) {
    struct stat held;
    struct stat named;
    return ::fstat(fd, &held) == 0 && ::stat(path, &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

void SyncDirectoryFromSignal() {
    int directory = ::open(g_signalDirectory, O_RDONLY | O_DIRECTORY);
    if (directory < 0) return;
    ::fsync(directory);
    ::close(directory);
}

}  // namespace

void PrepareMaintenanceRemoval() {
    HString path;
    GetMaintenanceFilePath(path);
    HString backup;
    GetMaintenanceBackupPath(backup);
    if (static_cast<size_t>(backup.GetLength()) >= sizeof g_signalMaintPath) {
        g_signalMaintPath[0] = '\0';
        g_signalBackupPath[0] = '\0';
        g_signalDirectory[0] = '\0';
        return;
    }
    std::memcpy(g_signalBackupPath, backup.GetText(), backup.GetLength() + 1);
    std::memcpy(g_signalMaintPath, path.GetText(), path.GetLength() + 1);
    // The path always ends in "/maint".
    std::memcpy(g_signalDirectory, path.GetText(), path.GetLength() + 1);
    char* slash = std::strrchr(g_signalDirectory, '/');
    if (slash != nullptr) *slash = '\0';
}

// Only async-signal-safe calls (open, fcntl, fstat, stat, rename, unlink,
// fsync, close, nanosleep) on the prepared paths: the signal may arrive in
// the middle of any allocation or stdio call of the command.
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
    // A file replaced or removed between the open and the lock is someone
    // else's now: the single attempt ends without touching it.
    if (IsNamedBy(fd, g_signalMaintPath)) {
        // The backup becomes the file in one rename, as in RemoveMaintenance.
        if (::rename(g_signalBackupPath, g_signalMaintPath) != 0 && errno == ENOENT) {
            ::unlink(g_signalMaintPath);
        }
        SyncDirectoryFromSignal();
    }
    ::close(fd);
    errno = saved;
}
