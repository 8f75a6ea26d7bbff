#include "VESKTools/HPageOutput.h"

HPageOutput& HPageOutput::Instance() {
    static HPageOutput instance;
    return instance;
}

HPageOutput::HPageOutput() : m_capture(false), m_utf8(false), m_filterOff(false), m_stream(stdout) {}

void HPageOutput::SetCapture(bool on) {
    if (on && !m_capture && m_stream) std::fflush(m_stream);
    m_capture = on;
}

HString HPageOutput::TakeCaptured() {
    HString text(m_captured);
    m_captured.Release();
    return text;
}

void HPageOutput::Reset() {
    m_capture = false;
    m_utf8 = false;
    m_filterOff = false;
    m_captured.Release();
    m_stream = stdout;
}
