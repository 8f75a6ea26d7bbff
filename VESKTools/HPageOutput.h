#ifndef VESKTOOLS_HPAGEOUTPUT_H_
#define VESKTOOLS_HPAGEOUTPUT_H_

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

#endif  // VESKTOOLS_HPAGEOUTPUT_H_
