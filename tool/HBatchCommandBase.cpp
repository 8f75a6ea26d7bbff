/*
 * Runs one maintenance command from option parsing to closing its log. Run parses the options,
 * opens the log, puts maintenance mode on when asked, calls Execute and finishes through End. The
 * exclusively opened log doubles as the run lock: Start, End, Terminate and IsRunning decide by
 * whether it is open or locked. m_state carries the outcome, and End reads it to decide whether
 * maintenance is lifted. The log, install and stop-file paths are derived on first use and then
 * cached.
 */
#include "tool/HBatchCommandBase.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "VESKTools/HDate.h"
#include "VESKTools/HException.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HPath.h"
#include "VESKTools/HValue.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "tool/HBatchException.h"
#include "tool/HMaintenanceFile.h"
#include "tool/internal/ToolSupport.h"

namespace {

constexpr int32_t kMaintenanceWaitSeconds = 10;
constexpr int32_t kTerminateWaitSeconds = 3600;
constexpr int32_t kCopyBlockSize = 4096;
constexpr int32_t kCopyBlocksPerPoll = 1024;
constexpr int32_t kCopyOpenWaitSeconds = 10;

// ModeNoTruncate keeps the entries of earlier runs although ModeCreate is given, and
// ShareExclusive turns the open log into the lock that shows the command is running.
constexpr uint32_t kLogMode = HFile::ModeRead | HFile::ModeWrite | HFile::ModeCreate |
                              HFile::ModeNoTruncate | HFile::ModeAppend | HFile::ShareExclusive;

bool EndsWithSeparator(const HString& text) {
    char last = text.GetLastChar();
    return last == '/' || last == '\\';
}

bool IsExclusiveMode(uint32_t mode) {
    // The share setting sits in bits 4 to 7, so the other mode bits are masked off before
    // comparing.
    uint32_t share = mode & 0xF0;
    return share == HFile::ShareExclusive || share == HFile::ShareDenyRead;
}

// The maintenance file is lifted and the work goes on. Only async-signal-
// safe calls happen here.
void OnStopSignal(int) { RemoveMaintenanceFromSignal(); }

// Control does not come back from here, so callers of SetSignalAction can rely on the action being
// in place.
void FailSignalSetup() {
    static const char kText[] = "Failed to set a signal handler.\n";
    ssize_t written = ::write(STDERR_FILENO, kText, sizeof kText - 1);
    (void)written;
    std::exit(1);
}

void SetSignalAction(int signalNumber, void (*handler)(int)) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    // Blocking other signals while the handler runs keeps a second stop signal from interrupting
    // the removal of the maintenance file.
    sigfillset(&action.sa_mask);
    // Without SA_RESTART a blocking system call may return EINTR after the handler has run, so
    // work done under these handlers must expect that.
    action.sa_flags = 0;
    if (::sigaction(signalNumber, &action, nullptr) != 0) FailSignalSetup();
}

}  // namespace

// A null name becomes an empty one, which Run and Start refuse with false. Maintenance is off
// until a derived class turns it on with SetMaintenanceFlag, and -nomaint can still turn it off
// because options are parsed later, in Run.
HBatchCommandBase::HBatchCommandBase(const char* name, int32_t logWaitSeconds)
    : m_state(kStateNotFinished),
      m_maintenance(0),
      m_leaveMaintenanceAlways(0),
      m_name(name != nullptr ? name : ""),
      m_logWaitSeconds(logWaitSeconds),
      m_startTime(0),
      m_deadline(0) {
    m_log.SetEcho(1);
}

HBatchCommandBase::~HBatchCommandBase() {
    try {
        // Inside a destructor the call reaches this class's End, not an override, since the
        // derived part is already gone.
        End();
    } catch (...) {
        // A destructor cannot report; End has logged what it could.
    }
}

bool HBatchCommandBase::Run(HCGIArgs& args) {
    if (m_name.IsEmpty()) return false;
    // ParseArgs adds the seconds of -e to m_startTime, so the time must be taken before parsing.
    m_startTime = HGetCurrentTime();
    m_deadline = 0;
    m_state = kStateNotFinished;
    try {
        int32_t parsed = ParseArgs(args);
        // The base parser opens no log, so these two returns leave nothing for End to close.
        if (parsed < 0) return false;
        if (parsed == 0) return true;
        if (Start() && SetMaintenance()) {
            // A true result replaces a stop state set by IsStopRequested, while a false one leaves
            // that state alone. A command that was stopped must therefore return false to be
            // reported as stopped.
            if (Execute(args)) m_state = kStateCompleted;
        }
    } catch (const HBatchException& e) {
        if (e.GetCode() == HBatchException::kStopCommand) {
            // A command stopping itself lifts maintenance whatever its state. The result is still
            // false unless the command had set the completed state before throwing.
            m_leaveMaintenanceAlways = 1;
            End();
            return m_state == kStateCompleted;
        }
        // The state is reset before End so that a command which had already marked itself
        // completed does not get maintenance lifted on the strength of that mark after failing.
        m_state = kStateNotFinished;
        End();
        throw;
    } catch (const HException& e) {
        WriteError(&e, "%s", "");
        m_state = kStateNotFinished;
        End();
        throw;
    } catch (int code) {
        WriteErrorCode(false, "Exception occurred (%d)", code);
        m_state = kStateNotFinished;
        End();
        throw;
    } catch (const char* text) {
        WriteErrorCode(false, "Exception occurred (%s)", text != nullptr ? text : "");
        m_state = kStateNotFinished;
        End();
        throw;
    } catch (...) {
        WriteErrorCode(false, "Unknown exception occurred");
        m_state = kStateNotFinished;
        End();
        throw;
    }
    // Also reached when Start or SetMaintenance failed. The state is then not completed, and End
    // closes the log if it was opened.
    End();
    return m_state == kStateCompleted;
}

// Options with a value take the next item through the same pos, so the loop resumes after the
// value. Unknown names are passed over without an error, and -v, -h, /? and -E end the parse at
// once, leaving later items unread.
int32_t HBatchCommandBase::ParseArgs(HCGIArgs& args) {
    HPosition pos = args.GetHeadPosition();
    while (pos != nullptr) {
        HProperty* item = args.GetNext(pos);
        const HString& name = item->name;
        if (name.Compare("-v", -1) == 0) {
            HString version;
            GetVersionString(version);
            m_log.Print("%s", version.GetText());
            return 0;
        }
        if (name.Compare("-h", -1) == 0 || name.Compare("/?", -1) == 0) {
            PrintUsage();
            return 0;
        }
        if (name.Compare("-E", -1) == 0) {
            // Terminate refuses once this object's own log is open, so -E has to be handled here,
            // before Start.
            if (Terminate(kTerminateWaitSeconds)) {
                WriteLog("Terminate successfully");
                return 0;
            }
            WriteErrorCode(false, "Failed to terminate");
            return -1;
        }
        if (name.Compare("-e", -1) == 0) {
            if (pos == nullptr) {
                WriteErrorCode(false, "Invalid parameter: -e ()");
                return -1;
            }
            HProperty* next = args.GetNext(pos);
            const HString& text = next->name;
            // The text is checked as well because strtol alone would read 60x as 60.
            if (next->value.GetType() != HValue::TYPE_INT ||
                !HIsIntegerText(text.GetText(), text.GetLength())) {
                WriteErrorCode(false, "Invalid parameter: -e (%s)", text.GetText());
                return -1;
            }
            long seconds = std::strtol(text.GetText(), nullptr, 10);
            if (seconds < 0) {
                WriteErrorCode(false, "Invalid parameter: -e (%s)", text.GetText());
                return -1;
            }
            // With a start time of 1000, -e 60 gives 1060. -e 0 gives 0, which IsStopRequested
            // takes as no limit.
            m_deadline = seconds > 0 ? m_startTime + seconds : 0;
            continue;
        }
        if (name.Compare("-s", -1) == 0) {
            m_log.SetEcho(0);
            continue;
        }
        if (name.Compare("-nomaint", -1) == 0) {
            m_maintenance = 0;
            continue;
        }
        if (name.Compare("-l", -1) == 0 || name.Compare("-i", -1) == 0) {
            bool isLog = name.GetAt(1) == 'l';
            const char* option = isLog ? "-l" : "-i";
            if (pos == nullptr) {
                WriteErrorCode(false, "Invalid parameter: %s ()", option);
                return -1;
            }
            const HString& directory = args.GetNext(pos)->name;
            if (!HDirectoryExists(directory)) {
                errno = 0;
                WriteErrorCode(false, "Invalid parameter: %s (%s)", option, directory.GetText());
                return -1;
            }
            HString path = directory;
            if (!EndsWithSeparator(path)) path.AppendChar('/');
            if (isLog) {
                path += m_name;
                path.AppendChars(".log", 4);
                m_logPath = path;
                // Both may have been derived from an earlier log path. Emptying them makes the
                // getters derive them again, so the stop file stays beside the new log.
                m_installDirectory.SetLength(0);
                m_endFilePath.SetLength(0);
            } else {
                ProgramDirectory() = path;
                RootDirectory() = path;
            }
            continue;
        }
    }
    return 1;
}

void HBatchCommandBase::DescribeOptions(HProperties& options) {
    HString logPath;
    // Passing false keeps a request for help from creating the log directory.
    GetLogPath(logPath, false);
    HString logName;
    HGetFileName(logPath, logName);
    HString logText;
    logText.Format("set log file or directory path, default ./%s", logName.GetText());
    options.Add("v")->value.SetCString("print version string.");
    options.Add("h")->value.SetCString("print this message.");
    options.Add("s")->value.SetCString("silent mode.");
    options.Add("l path")->value.SetString(logText);
    options.Add("i path")->value.SetCString("set install directory path, default ./");
}

// Goes through the options twice: first to build the synopsis and measure the key column, then to
// print a line for each option. The base options give [-v] [-h] [-s] [-l path] [-i path] after the
// name.
void HBatchCommandBase::PrintUsage() {
    HProperties options;
    DescribeOptions(options);

    HString usage = m_name;
    int width = 0;
    HPosition pos = options.GetHeadPosition();
    while (pos != nullptr) {
        HString key = options.GetNext(pos)->name;
        int space = key.FindChar(' ', 0);
        // The column holds the option word without its argument, so "l path" counts as 1.
        int firstWord = space < 0 ? key.GetLength() : space;
        if (firstWord > width) width = firstWord;
        if (key.GetLastChar() == '*') {
            key.Truncate(key.GetLength() - 1);
            usage.AppendChars(" -", 2);
            usage += key;
        } else {
            usage.AppendChars(" [-", 3);
            usage += key;
            usage.AppendChar(']');
        }
    }
    m_log.Print("%s", usage.GetText());

    HString format;
    // The doubled percent signs survive this first formatting: a width of 7 yields " %7s : %s",
    // which right-aligns the keys.
    format.Format(" %%%ds : %%s", width);
    pos = options.GetHeadPosition();
    while (pos != nullptr) {
        HProperty* option = options.GetNext(pos);
        HString key = option->name;
        int space = key.FindChar(' ', 0);
        if (space >= 0) key.Truncate(space);
        HString line;
        line.Format(format.GetText(), key.GetText(), option->value.GetText());
        m_log.Print("%s", line.GetText());
    }
}

void HBatchCommandBase::GetVersionString(HString& out) { out.SetLength(0); }

bool HBatchCommandBase::Start() {
    if (m_name.IsEmpty()) return false;
    // A repeated call succeeds without opening or rotating the log again.
    if (m_log.IsOpen()) return true;
    HString logPath;
    GetLogPath(logPath, true);
    if (!m_log.Open(logPath, kLogMode, m_logWaitSeconds)) return false;
    // Rotation waits until the log is open, when the lock keeps other instances out. If it fails
    // the log stays open, and End closes it.
    if (!m_log.Rotate(kLogRotateLimit, kLogRotateKeep)) {
        WriteErrorCode(false, "Failed to rotate log");
        return false;
    }
    WriteLog("Start %s", logPath.GetText());
    return true;
}

void HBatchCommandBase::End() {
    // An open log marks a run that still needs finishing, so a second call, such as the
    // destructor's after Run, does nothing.
    if (!m_log.IsOpen()) return;
    WriteLog("End");
    m_log.CloseSecondFile();
    HString stopPath;
    GetEndFilePath(stopPath);
    // A stop file left behind would stop the next run at its first poll.
    if (HFileExists(stopPath)) {
        HRemoveFile(stopPath);
        WriteLog("Remove %s", stopPath.GetText());
    }
    // A failed or stopped run leaves maintenance on unless the flag is set. This step comes before
    // the log is closed because a command whose log is unlocked counts as dead, and another
    // command may then take over its maintenance file.
    if (m_state == kStateCompleted || m_leaveMaintenanceAlways != 0) {
        ExitMaintenance();
    }
    WriteLog("Exit");
    m_log.Close();
}

void HBatchCommandBase::WriteLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    m_log.WriteFormatV(m_name, format, args);
    va_end(args);
}

void HBatchCommandBase::WriteError(const HException* exception, const char* format, ...) {
    va_list args;
    va_start(args, format);
    m_log.WriteExceptionV(exception, m_name, format, args);
    va_end(args);
}

void HBatchCommandBase::WriteErrorCode(bool withErrno, const char* format, ...) {
    // errno is saved first and put back just before the log call, so the entry reports the
    // caller's error.
    int errnoValue = errno;
    va_list args;
    va_start(args, format);
    errno = errnoValue;
    m_log.WriteErrnoV(withErrno, m_name, format, args);
    va_end(args);
}

bool HBatchCommandBase::IsStopRequested() {
    if (m_name.IsEmpty()) return false;
    HString stopPath;
    GetEndFilePath(stopPath);
    // The stop file is tested first and wins when the time limit has passed as well. Both outcomes
    // change m_state, which CopyFileChecked reads to tell a stop from a failure.
    if (HFileExists(stopPath)) {
        m_state = kStateStopFile;
        return true;
    }
    errno = 0;
    // The limit has to be exceeded: with a deadline of 1060 the stop comes at 1061.
    if (m_log.IsOpen() && m_deadline != 0 && HGetCurrentTime() > m_deadline) {
        m_state = kStateTimeLimit;
        return true;
    }
    return false;
}

bool HBatchCommandBase::Terminate(int32_t seconds) {
    // With its own log open this object is the running instance and would wait for itself to stop.
    if (m_name.IsEmpty() || m_log.IsOpen()) return false;
    HString logPath;
    GetLogPath(logPath, false);
    return tool_internal::RequestStopAndWait(logPath, seconds);
}

bool HBatchCommandBase::IsRunning() {
    if (m_name.IsEmpty()) return false;
    if (m_log.IsOpen()) return true;
    HString logPath;
    GetLogPath(logPath, false);
    return tool_internal::ProbeLogLock(logPath) == 1;
}

bool HBatchCommandBase::OpenWithRetry(HFile& file, const char* path, uint32_t mode,
                                      HFileException* error, int32_t seconds) {
    HFileException local;
    HFileException* out = error != nullptr ? error : &local;
    int32_t interval = IsExclusiveMode(mode) ? 10 : 100;
    // Ten seconds give 1000 attempts in exclusive mode and 100 otherwise. The product is formed in
    // 64 bits so that a long wait cannot overflow.
    int64_t attempts = static_cast<int64_t>(seconds) * 1000 / interval;
    // Zero or negative seconds still get one attempt.
    if (attempts < 1) attempts = 1;
    for (int64_t i = 0; i < attempts; ++i) {
        // Cleared so that the cause tested below belongs to this attempt.
        out->SetCause(HFileException::none);
        if (file.Open(path, mode, out)) return true;
        int32_t cause = out->GetCause();
        // Waiting helps against a lock but not against, say, a missing file, so other causes
        // return at once and stay readable in error.
        if (cause != HFileException::sharingViolation && cause != HFileException::lockViolation) {
            return false;
        }
        if (i + 1 < attempts) tool_internal::SleepMilliseconds(interval);
    }
    return false;
}

bool HBatchCommandBase::CopyFile(const char* source, const char* target, bool failIfExists) {
    // Asked before anything is opened, so a pending stop creates no target.
    if (IsStopRequested()) {
        WriteLog("Stop copy %s", target);
        return false;
    }
    if (failIfExists && HFileExists(target)) {
        // No system call has failed here, so errno is set by hand to give the report its reason.
        errno = EEXIST;
        WriteErrorCode(true, "Failed to copy, target already exists %s", target);
        return false;
    }
    HFile in;
    HFileException openError;
    // The source is opened for writing too, although it is just read, so the process needs write
    // access to it.
    if (!OpenWithRetry(in, source, HFile::ModeRead | HFile::ModeWrite | HFile::ShareExclusive,
                       &openError, kCopyOpenWaitSeconds)) {
        WriteError(&openError, "Failed to copy, cannot open source %s", source);
        return false;
    }
    HFile out;
    if (!OpenWithRetry(
            out, target,
            HFile::ModeCreate | HFile::ModeRead | HFile::ModeWrite | HFile::ShareExclusive,
            &openError, kCopyOpenWaitSeconds)) {
        WriteError(&openError, "Failed to copy, cannot open target %s", target);
        in.Close();
        return false;
    }
    uint32_t uid = 0, gid = 0;
    if (!tool_internal::GetFileOwner(source, uid, gid)) {
        WriteErrorCode(true, "Failed to copy %s", target);
        return false;
    }
    // A failed read or write must not pass for a finished copy: the target
    // is removed and the failure logged.
    try {
        char buffer[kCopyBlockSize];
        for (int64_t blocks = 1;; ++blocks) {
            int32_t n = in.Read(buffer, kCopyBlockSize);
            if (n > 0) out.Write(buffer, n);
            // A short read ends the copy. A file of 8192 bytes takes two full blocks and then a
            // read of 0, which writes nothing.
            if (n < kCopyBlockSize) break;
            // 1024 blocks of 4096 bytes put 4 MiB between polls, which keeps the file lookup in
            // IsStopRequested rare.
            if (blocks % kCopyBlocksPerPoll == 0 && IsStopRequested()) {
                WriteLog("Stop copy %s", target);
                in.Close();
                out.Close();
                HRemoveFile(target);
                return false;
            }
        }
        // Flush and Close stay inside the try so that an error surfacing this late still removes
        // the target.
        out.Flush();
        in.Close();
        out.Close();
    } catch (const HException& e) {
        WriteError(&e, "Failed to copy %s", target);
        // Closing after a failure may throw again. That exception is dropped so that the target is
        // still removed and false returned.
        try {
            out.Close();
        } catch (const HException&) {
        }
        HRemoveFile(target);
        return false;
    }
    tool_internal::SetFileOwner(target, uid, gid);
    return true;
}

bool HBatchCommandBase::CopyFileChecked(const char* source, const char* target, bool failIfExists) {
    int32_t freeBytes = 0;
    // Without a usable figure for free space the check is skipped and the copy is tried anyway.
    // With a disk reserve of 100 and a source of 50 bytes, 249 free bytes are refused and 250 are
    // enough.
    if (tool_internal::GetDiskFreeBytes(freeBytes) && freeBytes != -1) {
        int64_t reserve = 2 * static_cast<int64_t>(tool_internal::GetDiskReserve());
        if (freeBytes < reserve) {
            WriteErrorCode(false, "No disk free space (%ld)", static_cast<long>(freeBytes));
            return false;
        }
        int64_t size = 0;
        if (!tool_internal::GetFileSize(source, size)) {
            WriteErrorCode(true, "Failed to stat %s", source);
            return false;
        }
        if (freeBytes < reserve + size) {
            WriteErrorCode(false, "No disk free space %ld < %ld", static_cast<long>(freeBytes),
                           static_cast<long>(reserve + size));
            return false;
        }
    }
    if (CopyFile(source, target, failIfExists)) return true;
    // CopyFile returns false for both a stop and an error, and the state tells them apart, so a
    // requested stop is not logged as an error.
    if (m_state == kStateStopFile || m_state == kStateTimeLimit) {
        WriteLog("Stop copy %s", source);
    } else {
        WriteErrorCode(false, "Failed to copy %s to %s", source, target);
    }
    return false;
}

void HBatchCommandBase::GetInstallDirectory(HString& out) {
    // Reads m_logPath directly instead of calling GetLogPath, which itself calls this method when
    // that path is empty; the two would otherwise recurse.
    if (m_installDirectory.IsEmpty()) {
        if (!m_logPath.IsEmpty()) {
            if (!HGetDirectoryPart(m_logPath, m_installDirectory)) {
                tool_internal::GetWorkingDirectory(m_installDirectory);
            }
        } else {
            tool_internal::GetWorkingDirectory(m_installDirectory);
        }
        // The length test keeps a bare "/" from being cut down to an empty path.
        while (m_installDirectory.GetLength() > 1 && EndsWithSeparator(m_installDirectory)) {
            m_installDirectory.Truncate(m_installDirectory.GetLength() - 1);
        }
    }
    out = m_installDirectory;
}

void HBatchCommandBase::GetLogPath(HString& out, bool createDirectories) {
    if (m_logPath.IsEmpty()) {
        HString directory;
        GetInstallDirectory(directory);
        m_logPath = directory;
        if (!EndsWithSeparator(m_logPath)) m_logPath.AppendChar('/');
        m_logPath += m_name;
        m_logPath.AppendChars(".log", 4);
    }
    // The result of creating the directory is not checked here; Start finds out when it opens the
    // log.
    if (createDirectories) {
        HString directory;
        if (HGetDirectoryPart(m_logPath, directory) && !HDirectoryExists(directory)) {
            HMakeDirectory(directory, true);
        }
        errno = 0;
    }
    out = m_logPath;
}

// Builds the path from the install directory, which follows the log path: a log /data/job.log of
// the command job gives /data/job.end.
void HBatchCommandBase::GetEndFilePath(HString& out) {
    if (m_endFilePath.IsEmpty()) {
        HString directory;
        GetInstallDirectory(directory);
        m_endFilePath = directory;
        if (!EndsWithSeparator(m_endFilePath)) m_endFilePath.AppendChar('/');
        m_endFilePath += m_name;
        m_endFilePath.AppendChars(".end", 4);
    }
    out = m_endFilePath;
}

void HBatchCommandBase::GetMaintenanceOwner(HString& out) {
    HString logPath;
    GetLogPath(logPath, false);
    // The owner text depends on the log path, so a later run with the same log recognises
    // maintenance left on by an earlier one as its own.
    MakeCommandOwner(out, logPath);
}

bool HBatchCommandBase::SetMaintenance() {
    if (m_maintenance == 0) {
        // SIGHUP and SIGPIPE are ignored even when no maintenance file has to be removed.
        SetupSignals(false);
        return true;
    }
    HString owner;
    GetMaintenanceOwner(owner);
    if (GetMaintenanceState() == -1) {
        // The file of a command that died (its log no longer locked) is taken
        // over below rather than blocking every later run.
        HString current;
        // Takeover needs all three: a readable owner, the command prefix, and an owner no longer
        // running. Maintenance set by anything other than a command is thus left in force. The
        // sizeof less 1 leaves the terminating zero out of the comparison.
        bool deadCommand = ReadMaintenanceOwner(current, 0) &&
                           current.Compare(kSystemTaskPrefix, sizeof kSystemTaskPrefix - 1) == 0 &&
                           !IsOwnerRunning(current);
        if (!deadCommand) {
            WriteErrorCode(false, "Failed to set maintenance");
            return false;
        }
    }
    errno = 0;
    if (SetMaintenanceFile(0, 0, 0, 0, "", owner, kMaintenanceWaitSeconds, false)) {
        SetupSignals(true);
        WriteLog("Set maintenance");
        return true;
    }
    WriteErrorCode(true, "Failed to set command maintenance");
    return false;
}

void HBatchCommandBase::ExitMaintenance() {
    if (m_maintenance == 0) return;
    // Maintenance that is off or belongs to someone else is left untouched.
    if (GetMaintenanceState() != 1) return;
    // A file the system would not remove keeps maintenance on: saying it
    // ended would tell the administrator the opposite.
    if (!RemoveMaintenance(true, 0)) {
        WriteErrorCode(true, "Failed to exit maintenance");
        return;
    }
    WriteLog("Exit maintenance");
}

int32_t HBatchCommandBase::GetMaintenanceState() {
    if (!HServer::GetServer()->IsMaintenance()) return 0;
    HString owner;
    GetMaintenanceOwner(owner);
    return IsMaintenanceOwner(owner) ? 1 : -1;
}

void HBatchCommandBase::SetupSignals(bool withHandlers) {
    if (withHandlers) {
        // Must precede the handlers, since a signal may arrive as soon as the first one is
        // installed and its handler does nothing but the removal.
        PrepareMaintenanceRemoval();
        SetSignalAction(SIGINT, OnStopSignal);
        SetSignalAction(SIGQUIT, OnStopSignal);
        SetSignalAction(SIGABRT, OnStopSignal);
        SetSignalAction(SIGTERM, OnStopSignal);
    }
    SetSignalAction(SIGHUP, SIG_IGN);
    // With SIGPIPE ignored, writing to a closed pipe fails with EPIPE instead of ending the
    // process.
    SetSignalAction(SIGPIPE, SIG_IGN);
}
