/*
 * Routes each text by the shared HPageOutput settings and passes log events with their variable
 * arguments to the system log writer.
 */
#include "VESKTools/HOutput.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "VESKTools/HCharset.h"
#include "VESKTools/HPageOutput.h"
#include "VESKTools/HString.h"
#include "VESKTools/HSystemLog.h"

void WriteOutput(const char* text) {
    if (text == nullptr) return;
    HPageOutput& output = HPageOutput::Instance();
    // Tested before UTF-8, so captured text is handed over in Shift_JIS even with UTF-8 output on.
    if (output.IsCapturing()) {
        output.AppendCaptured(text);
        return;
    }
    if (output.IsUtf8()) {
        HString utf8;
        if (HConvertSjisToUtf8(text, static_cast<int>(std::strlen(text)), utf8))
            std::fputs(utf8.GetText(), output.GetStream());
        return;
    }
    FILE* stream = output.GetStream();
    // A refused copy has stored nothing, so fputs writes the whole text without duplication.
    if (!HCopyToStreamBuffer(stream, text, std::strlen(text))) std::fputs(text, stream);
}

void WriteSystemLog(const char* category, const char* event, const char* format, ...) {
    va_list args;
    va_start(args, format);
    HSystemLogWriteEntry(kSystemLogNotify, category, nullptr, event, format, args);
    va_end(args);
}
