#ifndef VESKTOOLS_HSYSTEMLOG_H_
#define VESKTOOLS_HSYSTEMLOG_H_

#include <cstdarg>
#include <cstdint>

// Registration point for the system log. The log itself (HLogger, with its
// settings file and daily files) belongs to the request framework; it
// registers its entry writer here at start-up, and the tools library writes
// entries through HSystemLogWriteEntry without knowing it. Until a writer is
// registered the log counts as closed: entries are dropped and 0 answered.

// Writes one entry: level 0..4 ("DEBUG", "INFO", "NOTIFY", "WARN", "ERROR"),
// category (categoryOverride instead when not null), event, and one extra
// field per conversion of format taken from args. Answers nonzero when the
// entry was accepted.
using HSystemLogWriter = int32_t (*)(int32_t level, const char* category,
                                     const char* categoryOverride, const char* event,
                                     const char* format, va_list args);

// Registers the writer (null unregisters); answers the previous one.
HSystemLogWriter HSetSystemLogWriter(HSystemLogWriter writer);
HSystemLogWriter HGetSystemLogWriter();

// Passes the entry to the registered writer; 0 when none is registered.
int32_t HSystemLogWriteEntry(int32_t level, const char* category, const char* categoryOverride,
                             const char* event, const char* format, va_list args);

#endif  // VESKTOOLS_HSYSTEMLOG_H_
