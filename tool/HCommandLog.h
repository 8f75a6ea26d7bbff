#ifndef TOOL_HCOMMANDLOG_H_
#define TOOL_HCOMMANDLOG_H_

// The log of one batch command: a text file held open under an exclusive
// lock for the whole run (the lock also keeps a second instance of the same
// command out), one time-stamped line per event, each forced to disk, an
// echo of the events on standard output, and size-based rotation into dated
// copies. The object owns its files and closes them when destroyed.

#include <cstdarg>
#include <cstdint>

#include "VESKTools/HFile.h"
#include "VESKTools/HString.h"

class HException;

class HCommandLog {
public:
    HCommandLog();
    virtual ~HCommandLog();
    HCommandLog(const HCommandLog&) = delete;
    HCommandLog& operator=(const HCommandLog&) = delete;

    // Echo of normal (level 0) lines on standard output; on initially.
    virtual void SetEcho(int32_t echo);
    virtual int32_t GetEcho() const;

    // Opens the log with the HFile mode bits, trying every 10 ms for up to
    // waitSeconds (at least once). Already open: true exactly when it is the
    // same path, and nothing else happens. Failure: "Error : Failed to open
    // <path>" on standard output, false. With secondFile a second file, the
    // path with its extension replaced by secondExtension, is opened beside it
    // (without a lock) and written in parallel; failing to open it is not an
    // error.
    virtual bool Open(const char* path, uint32_t mode, int32_t waitSeconds, bool secondFile = false,
                      const char* secondExtension = nullptr);
    virtual bool IsOpen() const;
    virtual void CloseSecondFile();
    virtual void Close();

    // Once the log has reached limit bytes, copies it to a dated file
    // ("<base>_YYYYMMDDhhmmss.log"), empties it and deletes the oldest dated
    // copies so that at most keep - 1 remain. False when the log is not open
    // or the copy cannot be written (the log is then left as it was).
    virtual bool Rotate(int64_t limit, int32_t keep);

    // Writes "[name YYYY-MM-DD hh:mm:ss] message" (a line end added when
    // missing) and forces it to disk. Echo: level >= 1 always, level 0 when
    // the echo flag is set, negative never. An empty message writes nothing.
    // A line that cannot be written to the file is still echoed; writing
    // never raises.
    virtual void WriteLine(const char* name, const char* message, int32_t level);
    // The message on standard output (a line end added when missing), then a
    // flush.
    virtual void Echo(const char* message);
    virtual void WriteFormat(const char* name, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    virtual void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Level-1 lines: "Error : text, <exception message>" (or the message alone
    // when the text is empty).
    virtual void WriteException(const HException* exception, const char* name, const char* format,
                                ...) __attribute__((format(printf, 4, 5)));
    // Level-1 lines: with withErrno and errno set "Error : text, (errno)
    // description", else "Error : text".
    virtual void WriteErrno(bool withErrno, const char* name, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    virtual void EnsureNewline(HString& text);
    virtual void Sleep(int32_t milliseconds);

    // va_list forms of the writers above.
    void WriteFormatV(const char* name, const char* format, va_list args);
    void WriteExceptionV(const HException* exception, const char* name, const char* format,
                         va_list args);
    void WriteErrnoV(bool withErrno, const char* name, const char* format, va_list args);
    void PrintV(const char* format, va_list args);

    // The error line texts (without the line end). errnoValue is the errno
    // to describe, 0 for none.
    static void MakeExceptionText(HString& out, const HException* exception, const char* text);
    static void MakeErrnoText(HString& out, bool withErrno, int errnoValue, const char* text);
    // The dated copy's path for a local time: the path with its extension
    // replaced by "_YYYYMMDDhhmmss.log".
    static void MakeRotatedPath(HString& out, const char* logPath, time_t when);

    // The path the log was opened with ("" when closed).
    const HString& GetPath() const { return m_openPath; }
    HFile& GetFile() { return m_file; }

private:
    void WriteToFile(HFile& file, const HString& line);

    HFile m_file;
    HFile m_secondFile;
    int32_t m_echo;
    HString m_openPath;
};

#endif  // TOOL_HCOMMANDLOG_H_
