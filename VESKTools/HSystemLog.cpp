/*
 * Holds one process-wide function pointer and forwards each entry to it, handing args on unread.
 */
#include "VESKTools/HSystemLog.h"

namespace {

HSystemLogWriter g_writer = nullptr;

}  // namespace

// The old pointer is answered so that a caller can put it back later.
HSystemLogWriter HSetSystemLogWriter(HSystemLogWriter writer) {
    HSystemLogWriter previous = g_writer;
    g_writer = writer;
    return previous;
}

HSystemLogWriter HGetSystemLogWriter() { return g_writer; }

int32_t HSystemLogWriteEntry(int32_t level, const char* category, const char* categoryOverride,
                             const char* event, const char* format, va_list args) {
    if (g_writer == nullptr) return 0;
    return g_writer(level, category, categoryOverride, event, format, args);
}
