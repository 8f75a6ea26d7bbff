#include "VESKTools/HOutput.h"

#include <cstring>

#include "VESKTools/HCharset.h"

namespace {

HSystemLogWriter g_systemLogWriter = nullptr;

}  // namespace

HPageOutput& HPageOutput::Instance() {
    static HPageOutput instance;
    return instance;
}

void HPageOutput::SetCapture(bool on) {
    if (on && !m_capture) std::fflush(GetStream());
    m_capture = on;
}

HString HPageOutput::TakeCapture() {
    HString taken(m_captured);
    m_captured.Release();
    return taken;
}

void HPageOutput::Reset() {
    m_capture = false;
    m_utf8 = false;
    m_captured.Release();
    m_stream = nullptr;
}

void WriteOutput(const char* text) {
    if (text == nullptr) return;
    HPageOutput& output = HPageOutput::Instance();
    if (output.IsCapturing()) {
        output.GetCapture().AppendChars(text, -1);
        return;
    }
    if (output.IsUtf8()) {
        HString utf8;
        if (HConvertSjisToUtf8(text, static_cast<int>(std::strlen(text)), utf8))
            std::fputs(utf8.GetText(), output.GetStream());
        return;
    }
    std::fputs(text, output.GetStream());
}

void HSetSystemLogWriter(HSystemLogWriter writer) { g_systemLogWriter = writer; }

HSystemLogWriter HGetSystemLogWriter() { return g_systemLogWriter; }

void WriteSystemLog(const char* category, const char* event, const char* format, ...) {
    HSystemLogWriter writer = g_systemLogWriter;
    if (writer == nullptr) return;  // the request framework has not registered its logger
    va_list args;
    va_start(args, format);
    writer(kSystemLogNotify, category, nullptr, event, format, args);
    va_end(args);
}
