/*
 * Keeps the run log of a batch command: Open takes the file and its lock, the writers add stamped
 * lines, Rotate moves a grown log into a dated copy, and Close or the destructor lets go. The
 * formatted writers build their text and pass it to WriteLine, which stamps it, sends it through
 * WriteToFile to the main and second file, and then echoes it. Print and PrintV skip the files and
 * go straight to Echo. Rotate works on the open handle, so it must come after Open. Errno is
 * treated with care throughout, because WriteErrno describes whatever value it finds there.
 */
#include "tool/HCommandLog.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "VESKTools/HDate.h"
#include "VESKTools/HException.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HPath.h"
#include "VESKTools/HPtrList.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "tool/internal/ToolSupport.h"

namespace {

constexpr const char kErrorPrefix[] = "Error : ";
// "_" + 14 digits + ".log" after the log's base file name.
constexpr int kRotatedSuffixLength = 19;

// A time that cannot be converted gives an all-zero struct, which the callers print as 1900-01-00
// 00:00:00 instead of reading uninitialised fields.
void LocalTime(time_t when, struct tm& out) {
    if (localtime_r(&when, &out) == nullptr) std::memset(&out, 0, sizeof out);
}

// The path without its extension (from the last "." of the file name).
void GetBasePath(const char* path, HString& out) {
    out.AssignChars(path, -1);
    int dot = out.ReverseFindChar('.');
    int slash = std::max(out.ReverseFindChar('/'), out.ReverseFindChar('\\'));
    // A dot counts only after the last separator: "run.log" becomes "run", while "v1.2/run" keeps
    // its text because the dot at 2 lies before the slash at 4.
    if (dot >= 0 && dot > slash) out.Truncate(dot);
}

// Rotate deletes files on the strength of this test, so it demands the exact shape: for base
// "run", "run_20240305070809.log" passes and "run_old.log" does not.
bool IsRotatedName(const char* name, const char* baseName) {
    size_t baseLength = std::strlen(baseName);
    if (std::strncmp(name, baseName, baseLength) != 0) return false;
    const char* rest = name + baseLength;
    // The length check comes first, so the fixed positions read below (digits at 1 to 14,
    // extension from 15) all lie inside the string.
    if (std::strlen(rest) != kRotatedSuffixLength || rest[0] != '_') return false;
    for (int i = 1; i <= 14; ++i) {
        if (rest[i] < '0' || rest[i] > '9') return false;
    }
    return std::strcmp(rest + 15, ".log") == 0;
}

// Copies the open log into a new file at target and forces it to disk.
// Raises HFileException on a failed read or write.
void CopyLogTo(HFile& log, const char* target) {
    HFile copy;
    HFileException error;
    if (!copy.Open(target,
                   HFile::ModeCreate | HFile::ModeWrite | HFile::ShareExclusive | HFile::TypeBinary,
                   &error)) {
        throw error;
    }
    // Earlier writes leave the position further on, so the copy has to start by going back.
    // Reading through the log's own handle needs an open mode that allows reading.
    log.SeekToBegin();
    char buffer[4096];
    for (;;) {
        int32_t n = log.Read(buffer, sizeof buffer);
        if (n <= 0) break;
        copy.Write(buffer, n);
    }
    // Flushed and closed explicitly so that a late write error is raised here, while the caller
    // has not yet emptied the log.
    copy.Flush();
    copy.Close();
}

}  // namespace

HCommandLog::HCommandLog() : m_echo(1) {}

HCommandLog::~HCommandLog() {
    try {
        Close();
    } catch (...) {
        // A destructor cannot report a failed close.
    }
}

void HCommandLog::SetEcho(int32_t echo) { m_echo = echo; }

int32_t HCommandLog::GetEcho() const { return m_echo; }

bool HCommandLog::Open(const char* path, uint32_t mode, int32_t waitSeconds, bool secondFile,
                       const char* secondExtension) {
    if (path == nullptr) path = "";
    if (IsOpen()) return m_openPath.Compare(path, -1) == 0;

    // One attempt per 10 ms: 3 seconds give 300 attempts with 299 pauses between them, and zero or
    // a negative wait still gives one. The 64-bit product keeps a very long wait from overflowing.
    int64_t attempts = static_cast<int64_t>(waitSeconds) * 100;
    if (attempts < 1) attempts = 1;
    bool opened = false;
    for (int64_t i = 0; i < attempts; ++i) {
        if (m_file.Open(path, mode, nullptr)) {
            opened = true;
            break;
        }
        if (i + 1 < attempts) Sleep(10);
    }
    if (!opened) {
        // No file is open to take this line, so it goes to standard output whatever the echo flag
        // says.
        HString text(kErrorPrefix);
        text.AppendChars("Failed to open ", -1);
        text.AppendChars(path, -1);
        Echo(text);
        return false;
    }
    m_openPath.AssignChars(path, -1);

    if (secondFile && secondExtension != nullptr) {
        HString secondPath;
        GetBasePath(path, secondPath);
        // The extension may be given with or without its dot: "txt" and ".txt" both turn "run.log"
        // into "run.txt".
        if (*secondExtension != '.') secondPath.AppendChar('.');
        secondPath.AppendChars(secondExtension, -1);
        m_secondFile.Open(
            secondPath,
            mode & ~static_cast<uint32_t>(HFile::ShareExclusive | HFile::ShareDenyWrite |
                                          HFile::ShareDenyRead),
            nullptr);
    }

    // The log takes the owner of the installed script, so that the web
    // server's account can read what the scheduler's account wrote.
    HServer* server = HServerContext::Instance().GetServer();
    if (server != nullptr && server->GetScriptName() != nullptr) {
        HString script = ProgramDirectory();
        // The two parts are joined without a separator, so the program directory has to end in
        // one.
        script.AppendChars(server->GetScriptName(), -1);
        uint32_t uid, gid;
        if (tool_internal::GetFileOwner(script, uid, gid)) {
            tool_internal::SetFileOwner(m_file.GetFilePath(), uid, gid);
        }
        // A value left behind by the lock attempts or the owner calls would otherwise turn up in a
        // later WriteErrno line as if it belonged to that event.
        errno = 0;
    }
    return true;
}

bool HCommandLog::IsOpen() const { return m_file.IsOpen(); }

void HCommandLog::CloseSecondFile() {
    if (m_secondFile.IsOpen()) m_secondFile.Close();
}

void HCommandLog::Close() {
    CloseSecondFile();
    if (m_file.IsOpen()) {
        // Cleared before the close, so GetPath is already empty even if closing raises.
        m_openPath.SetLength(0);
        m_file.Close();
    }
}

// For "log/run.log" at 2024-03-05 07:08:09 the result is "log/run_20240305070809.log".
// IsRotatedName must accept exactly this form, so the two have to change together.
void HCommandLog::MakeRotatedPath(HString& out, const char* logPath, time_t when) {
    struct tm local;
    LocalTime(when, local);
    GetBasePath(logPath, out);
    HString suffix;
    suffix.Format("_%4d%02d%02d%02d%02d%02d.log", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    out += suffix;
}

bool HCommandLog::Rotate(int64_t limit, int32_t keep) {
    if (!IsOpen()) return false;
    // A limit of zero or less turns rotation off and counts as success.
    if (limit <= 0) return true;
    int64_t size = 0;
    if (!tool_internal::GetFileSize(m_file.GetFilePath(), size)) return false;
    if (size < limit) return true;

    const HString& logPath = m_file.GetFilePath();
    HString copyPath;
    MakeRotatedPath(copyPath, logPath, HGetCurrentTime());
    try {
        m_file.Flush();
        CopyLogTo(m_file, copyPath);
    } catch (const HException&) {
        // Removes a partly written copy; the log has not been shortened yet, so no line is lost.
        HRemoveFile(copyPath);
        return false;
    }
    try {
        // The log is emptied in place rather than renamed, so the open handle and its lock stay
        // with the same path.
        m_file.SetLength(0);
        m_file.Flush();
    } catch (const HException&) {
        // The copy is complete; a log that could not be emptied only stays
        // large until the next run.
    }

    HString basePath;
    GetBasePath(logPath, basePath);
    HString baseName;
    HGetFileName(basePath, baseName);
    HString pattern = basePath;
    // The wildcard also matches names such as "run_old.log"; IsRotatedName sorts those out below.
    pattern.AppendChars("_*.log", -1);
    HStringList found;
    HListFiles(pattern, &found, HEnumFlagFiles);
    std::vector<std::string> candidates;
    HPosition pos = found.GetHeadPosition();
    while (pos != nullptr) {
        const HString& path = found.GetNext(pos);
        HString name;
        if (HGetFileName(path, name) && IsRotatedName(name, baseName)) {
            candidates.emplace_back(path.GetText());
        }
    }
    // The stamps have a fixed width and run from year to second, so text order is also local time
    // order and the oldest copies come first.
    std::sort(candidates.begin(), candidates.end());
    // The live log counts as one of the kept files: with keep 5 and 6 copies found, 4 stay and the
    // 2 oldest go. A keep of 1 or less leaves no copy, not even the new one.
    size_t keepCount = keep >= 2 ? static_cast<size_t>(keep - 1) : 0;
    // The comparison guards the unsigned subtraction, which would wrap to a huge count when there
    // are fewer copies than may stay.
    size_t excess = candidates.size() > keepCount ? candidates.size() - keepCount : 0;
    for (size_t i = 0; i < excess; ++i) HRemoveFile(candidates[i].c_str());
    errno = 0;
    return true;
}

void HCommandLog::WriteToFile(HFile& file, const HString& line) {
    if (!file.IsOpen()) return;
    try {
        file.Write(line.GetText(), line.GetLength());
        if (file.GetFlags() & HFile::ModeWrite) file.Flush();
    } catch (const HException&) {
        // The command goes on, but the operator learns that the log lacks a
        // line (or holds one that is not on disk): a log that silently
        // misses "Failed to commit ..." would read as a clean run.
        HString error;
        error.Format("Error : Failed to write %s", file.GetFilePath().GetText());
        // Calls Echo and not WriteLine, which would come back here with the same failing file.
        Echo(error);
    }
}

void HCommandLog::WriteLine(const char* name, const char* message, int32_t level) {
    if (message == nullptr || *message == '\0') return;
    HString text(message);
    EnsureNewline(text);
    if (IsOpen()) {
        // The clock and file calls may change errno, so the caller's value is put back once they
        // are done.
        int saved = errno;
        struct tm local;
        LocalTime(HGetCurrentTime(), local);
        HString line;
        if (name != nullptr && *name != '\0') {
            line.Format("[%s %04d-%02d-%02d %02d:%02d:%02d] ", name, local.tm_year + 1900,
                        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        } else {
            line.Format("[%04d-%02d-%02d %02d:%02d:%02d] ", local.tm_year + 1900, local.tm_mon + 1,
                        local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        }
        // A message of several lines gets a single stamp, on its first line.
        line += text;
        WriteToFile(m_file, line);
        WriteToFile(m_secondFile, line);
        errno = saved;
    }
    // The echo shows the message without its stamp, and it happens even when no log is open.
    if (level >= 1 || (level == 0 && m_echo != 0)) Echo(text);
}

void HCommandLog::Echo(const char* message) {
    if (message == nullptr) message = "";
    size_t length = std::strlen(message);
    // Written as raw bytes, so a percent sign in the message is not taken as a format.
    std::fwrite(message, 1, length, stdout);
    if (length == 0 || message[length - 1] != '\n') std::fputc('\n', stdout);
    std::fflush(stdout);
}

void HCommandLog::WriteFormatV(const char* name, const char* format, va_list args) {
    HString text;
    text.FormatV(format, args);
    WriteLine(name, text, 0);
}

void HCommandLog::WriteFormat(const char* name, const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteFormatV(name, format, args);
    va_end(args);
}

void HCommandLog::PrintV(const char* format, va_list args) {
    HString text;
    text.FormatV(format, args);
    Echo(text);
}

void HCommandLog::Print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    PrintV(format, args);
    va_end(args);
}

namespace {

// One trailing "\n", then one trailing "\r", come off an error text.
void TrimLineEnd(HString& text) {
    // Taking "\n" off first exposes the "\r" of a "\r\n" pair; "x\n\n" loses only one line end.
    if (text.GetLastChar() == '\n') text.Truncate(text.GetLength() - 1);
    if (text.GetLastChar() == '\r') text.Truncate(text.GetLength() - 1);
}

}  // namespace

void HCommandLog::MakeExceptionText(HString& out, const HException* exception, const char* text) {
    HString body(text != nullptr ? text : "");
    TrimLineEnd(body);
    out.AssignChars(kErrorPrefix, -1);
    if (exception == nullptr) {
        out += body;
        return;
    }
    char small[512];
    int needed = exception->GetErrorMessage(small, sizeof small);
    HString message;
    // The returned length leaves out the terminator: 511 characters still fit, while 600 call for
    // a second read into 601 bytes.
    if (needed >= static_cast<int>(sizeof small)) {
        char* buffer = message.GetBuffer(needed + 1);
        exception->GetErrorMessage(buffer, needed + 1);
        message.ReleaseBuffer(-1);
    } else {
        message.AssignChars(small, -1);
    }
    if (body.IsEmpty()) {
        out += message;
    } else {
        out += body;
        out.AppendChars(", ", 2);
        out += message;
    }
}

void HCommandLog::MakeErrnoText(HString& out, bool withErrno, int errnoValue, const char* text) {
    HString body(text != nullptr ? text : "");
    TrimLineEnd(body);
    out.AssignChars(kErrorPrefix, -1);
    if (withErrno && errnoValue != 0) {
        char description[256];
        // This form of strerror_r may return a fixed string and leave the buffer untouched, so
        // only the returned pointer is used.
        const char* described = strerror_r(errnoValue, description, sizeof description);
        HString detail;
        if (body.IsEmpty()) {
            detail.Format("(%ld) %s", static_cast<long>(errnoValue), described);
        } else {
            // Text "Open" with errno 2 gives "Error : Open, (2) No such file or directory".
            detail.Format("%s, (%ld) %s", body.GetText(), static_cast<long>(errnoValue), described);
        }
        out += detail;
        return;
    }
    out += body;
}

void HCommandLog::WriteExceptionV(const HException* exception, const char* name, const char* format,
                                  va_list args) {
    HString text;
    text.FormatV(format, args);
    HString line;
    MakeExceptionText(line, exception, text);
    WriteLine(name, line, 1);
}

void HCommandLog::WriteException(const HException* exception, const char* name, const char* format,
                                 ...) {
    va_list args;
    va_start(args, format);
    WriteExceptionV(exception, name, format, args);
    va_end(args);
}

void HCommandLog::WriteErrnoV(bool withErrno, const char* name, const char* format, va_list args) {
    // Read before anything else, since formatting and allocating text may overwrite it.
    int errnoValue = errno;
    HString text;
    text.FormatV(format, args);
    HString line;
    MakeErrnoText(line, withErrno, errnoValue, text);
    WriteLine(name, line, 1);
}

void HCommandLog::WriteErrno(bool withErrno, const char* name, const char* format, ...) {
    int errnoValue = errno;
    va_list args;
    va_start(args, format);
    // WriteErrnoV reads errno again for itself, so the value from entry is restored just before
    // the call.
    errno = errnoValue;
    WriteErrnoV(withErrno, name, format, args);
    va_end(args);
}

// An empty text becomes a lone line end; WriteLine turns empty messages away before it gets here.
void HCommandLog::EnsureNewline(HString& text) {
    if (text.GetLastChar() != '\n') text.AppendChar('\n');
}

void HCommandLog::Sleep(int32_t milliseconds) { tool_internal::SleepMilliseconds(milliseconds); }
