// The two entry points through which the library's text leaves the program: WriteOutput for
// page and command output, WriteSystemLog for administrative events in the system log.
//
// Both lean on the request framework: HPageOutput holds the framework's page-output settings
// (kept here, below the framework, because they need nothing above this library), and the
// system log is reached through a writer the framework registers at start-up.
#ifndef VESKTOOLS_HOUTPUT_H_
#define VESKTOOLS_HOUTPUT_H_

#include <cstdarg>
#include <cstdio>

#include "VESKTools/HString.h"

// The process-wide page-output settings: a capture flag, a UTF-8 output flag, the capture
// string and the output stream (standard output unless replaced). The request framework
// switches them; WriteOutput only reads the flags and the stream and appends to the capture.
class HPageOutput {
public:
    static HPageOutput& Instance();

    bool IsCapturing() const { return m_capture; }
    // Switches capture on or off; switching it on first flushes the output stream, so text
    // written before the capture leaves ahead of it.
    void SetCapture(bool on);
    bool IsUtf8() const { return m_utf8; }
    void SetUtf8(bool on) { m_utf8 = on; }
    // The captured text so far.
    const HString& GetCapture() const { return m_captured; }
    HString& GetCapture() { return m_captured; }
    // Returns the captured text and empties the capture.
    HString TakeCapture();
    void ClearCapture() { m_captured.SetLength(0); }
    FILE* GetStream() const { return m_stream ? m_stream : stdout; }
    // Replaces the output stream; null restores standard output.
    void SetStream(FILE* stream) { m_stream = stream; }
    // Back to the start state: no capture, no UTF-8, empty capture, standard output.
    void Reset();

private:
    HPageOutput() = default;

    bool m_capture = false;
    bool m_utf8 = false;
    HString m_captured;
    FILE* m_stream = nullptr;  // null = standard output
};

// Writes a NUL-terminated Shift_JIS text to the program's output: appended to the capture
// when capture is on; else, with UTF-8 output on, converted to UTF-8 (a text holding a
// character without mapping writes nothing) and written to the output stream; else written
// unchanged. No line end is added and nothing is flushed. A null text writes nothing.
void WriteOutput(const char* text);

// Writer of one system-log entry: (level, category, category override or null, event, format,
// arguments) -> the logger's result. The request framework registers one that hands the entry
// to its logger (HLogger::WriteEntry on HLogger::Instance()); it decides whether the entry is
// written.
using HSystemLogWriter = int (*)(int level, const char* category, const char* categoryOverride,
                                 const char* event, const char* format, va_list args);

// Registers the system-log writer (null removes it). Until one is registered, WriteSystemLog
// writes nothing.
void HSetSystemLogWriter(HSystemLogWriter writer);
HSystemLogWriter HGetSystemLogWriter();

// Level of the entries WriteSystemLog writes ("NOTIFY" among "DEBUG", "INFO", "NOTIFY",
// "WARN", "ERROR").
inline constexpr int kSystemLogNotify = 2;

// Records an administrative event in the system log at level 2, without category override;
// format holds one conversion per field of the entry. The result is ignored.
void WriteSystemLog(const char* category, const char* event, const char* format, ...);

#endif  // VESKTOOLS_HOUTPUT_H_
