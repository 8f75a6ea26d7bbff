#ifndef VESKTOOLS_HPAGEOUTPUT_H_
#define VESKTOOLS_HPAGEOUTPUT_H_

#include <cstddef>
#include <cstdio>

#include "VESKTools/HString.h"

// The process-wide page-output settings: whether output is captured into a
// string instead of written, whether it is converted to UTF-8, the captured
// text and the output stream (standard output at start). The request
// framework switches them; the output entry point of the tools library reads
// them. One instance per process; tests may Reset it.
class HPageOutput {
public:
    static HPageOutput& Instance();

    bool IsCapturing() const { return m_capture; }
    // Starting a capture flushes the stream first, so earlier output keeps
    // its place.
    void SetCapture(bool on);
    bool IsUtf8() const { return m_utf8; }
    void SetUtf8(bool on) { m_utf8 = on; }

    // Set once the XML character filter of the UTF-8 flush has refused a
    // page; from then on flushes write the converted text unfiltered.
    bool IsFilterOff() const { return m_filterOff; }
    void SetFilterOff(bool off) { m_filterOff = off; }

    HString& GetCaptured() { return m_captured; }
    void AppendCaptured(const char* text, int len = -1) { m_captured.AppendChars(text, len); }
    // Answers the captured text and empties it.
    HString TakeCaptured();
    void ClearCaptured() { m_captured.SetLength(0); }

    FILE* GetStream() const { return m_stream; }
    // Null puts standard output back.
    void SetStream(FILE* stream) { m_stream = stream ? stream : stdout; }

    // Back to the start state: no capture, no UTF-8, filter on, empty text,
    // stdout.
    void Reset();

private:
    HPageOutput();

    bool m_capture;
    bool m_utf8;
    bool m_filterOff;
    HString m_captured;
    FILE* m_stream;
};

// Copies length bytes into the stream's buffer when they all fit in the space
// it has for putc, by the rule glibc's putc_unlocked follows: the outcome is
// that of putc of each byte, and of fputs or fwrite of them all (the stream's
// buffer takes them; nothing is flushed). Answers false, writing nothing,
// when they do not fit, and always for a line-buffered or unbuffered stream
// (whose putc goes through the library for every byte): the caller then
// writes them its own way. A page writes its output in short pieces,
// thousands of them, and a stdio call per piece cost more than the bytes.
bool HCopyToStreamBuffer(FILE* stream, const char* bytes, size_t length);

#endif  // VESKTOOLS_HPAGEOUTPUT_H_
