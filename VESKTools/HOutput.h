// The two entry points through which the library's text leaves the program: WriteOutput for
// page and command output, WriteSystemLog for administrative events in the system log. Both
// lean on the request framework: the page-output settings (HPageOutput) and the system-log
// writer it registers at start-up (HSystemLog.h). They keep no state of their own.
#ifndef VESKTOOLS_HOUTPUT_H_
#define VESKTOOLS_HOUTPUT_H_

// Writes a NUL-terminated Shift_JIS text to the program's output: appended to the capture
// when capture is on; else, with UTF-8 output on, converted to UTF-8 (a text holding a
// character without mapping writes nothing) and written to the output stream; else written
// unchanged. No line end is added and nothing is flushed. A null text writes nothing.
void WriteOutput(const char* text);

// Level of the entries WriteSystemLog writes ("NOTIFY" among "DEBUG", "INFO", "NOTIFY",
// "WARN", "ERROR").
inline constexpr int kSystemLogNotify = 2;

// Records an administrative event (category "BaseSystem" with event "AdminLogin", ...) in the
// system log at level 2, without category override; format holds one conversion per field.
// The logger decides whether the entry is written; the result is ignored, and nothing is
// written while no logger is registered.
void WriteSystemLog(const char* category, const char* event, const char* format, ...);

#endif  // VESKTOOLS_HOUTPUT_H_
