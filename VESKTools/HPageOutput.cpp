#include "VESKTools/HPageOutput.h"

#include <cstring>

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

bool HCopyToStreamBuffer(FILE* stream, const char* bytes, size_t length) {
    // No bytes are stored by any stream, also one with no buffer yet.
    if (length == 0) return true;
#ifdef __GLIBC__
    // _IO_write_ptr and _IO_write_end are the fields the putc_unlocked macro
    // of glibc's own header reads: putc stores a byte without a call while
    // the pointer is below the end. No lock is taken: the process has one
    // thread, and glibc's stdio takes none then either. The stream's mode is
    // set once anything went through the library; a wide stream is left to it.
    if (stream->_mode < 0 &&
        stream->_IO_write_end - stream->_IO_write_ptr >= static_cast<ptrdiff_t>(length)) {
        std::memcpy(stream->_IO_write_ptr, bytes, length);
        stream->_IO_write_ptr += length;
        return true;
    }
#else
    (void)stream;
    (void)bytes;
    (void)length;
#endif
    return false;
}
