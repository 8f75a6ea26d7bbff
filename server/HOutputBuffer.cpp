/*
 * Controls the capture buffer that HPageOutput holds for the whole process and sends its text to
 * the output stream. A flush takes one of two ways: plain text goes out as it is, while UTF-8
 * output is converted, filtered, written and then traced. Capture, UTF-8 and filter state live in
 * HPageOutput, so a setting made by one caller affects the writers and flushes that follow.
 */
#include "server/HOutputBuffer.h"

#include <sys/time.h>

#include <cstdarg>

#include "VESKTools/HCharset.h"
#include "VESKTools/HPageOutput.h"
#include "VESKTools/HPool.h"
#include "VESKTools/HServerException.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "server/HSoapTrace.h"

namespace {

// The capture buffer of WriteOutputFormat: results are cut to one byte less.
constexpr int kFormatBufferSize = 4096;

// Writes by length, so bytes behind an embedded NUL go out too.
void WriteBytes(FILE* stream, const HString& text) {
    std::fwrite(text.GetText(), 1, static_cast<size_t>(text.GetLength()), stream);
}

// Byte length of a UTF-8 character from its lead byte; 0 for a byte that
// cannot start one (a continuation byte, the overlong leads 0xC0 and 0xC1,
// leads beyond the Unicode range).
int Utf8LengthOfLead(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

}  // namespace

void SetOutputBuffering(int on, int reserve) {
    HPageOutput& output = HPageOutput::Instance();
    output.SetCapture(on != 0);
    // A reserve no larger than the text already captured is ignored: with 100 bytes held, asking
    // for 100 does nothing.
    if (reserve > output.GetCaptured().GetLength()) {
        output.GetCaptured().Reserve(reserve + 1, false, true);
    }
}

void SetOutputUTF8(int on) { HPageOutput::Instance().SetUtf8(on != 0); }

void FlushOutputBuffer() {
    HPageOutput& output = HPageOutput::Instance();
    FILE* stream = output.GetStream();
    if (output.IsCapturing() && output.GetCaptured().GetLength() > 0) {
        HServerHooks& hooks = HServerContext::Instance().Hooks();
        if (!output.IsUtf8()) {
            WriteBytes(stream, output.TakeCaptured());
        } else {
            // The stream is flushed even when the filter refuses the page.
            try {
                // A registered hook replaces the whole UTF-8 step, including emptying the buffer;
                // without one the function below is called directly.
                if (hooks.flushUtf8Output) {
                    hooks.flushUtf8Output();
                } else {
                    FlushUtf8Output();
                }
            } catch (...) {
                std::fflush(stream);
                throw;
            }
        }
    }
    std::fflush(stream);
}

void FlushUtf8Output() {
    HPageOutput& output = HPageOutput::Instance();
    HServer* server = HServerContext::Instance().GetServer();
    timeval now{};
    // The processing time is taken before the conversion starts, so converting, filtering and
    // writing count only towards the total. Without a server object both times are 0.
    HGetTimeOfDay(now);
    const double processing =
        server != nullptr ? HGetElapsedSeconds(now, server->GetMarkTime()) : 0.0;

    // A character without a UTF-8 form leaves the converted text empty, which
    // the filter refuses below.
    HString converted;
    const HString& captured = output.GetCaptured();
    HConvertSjisToUtf8(captured.GetText(), captured.GetLength(), converted);
    if (output.IsFilterOff()) {
        WriteBytes(output.GetStream(), converted);
    } else {
        HString filtered;
        if (!FilterXmlChars(converted.GetText(), converted.GetLength(), filtered)) {
            // Set before the throw, so that the next flush of the kept text takes the unfiltered
            // branch instead of failing again.
            output.SetFilterOff(true);
            HTHROW(HServerException, 101);
        }
        WriteBytes(output.GetStream(), filtered);
    }
    // Reached only after the write; the trace below can still use the page because converted is a
    // separate string.
    output.ClearCaptured();

    HGetTimeOfDay(now);
    const double total = server != nullptr ? HGetElapsedSeconds(now, server->GetStartTime()) : 0.0;
    // The trace gets the text as it was before filtering, so it can hold characters that the
    // written page lacks.
    WriteSoapTrace(converted.GetText(), processing, total);
}

bool IsOutputFilterOff() { return HPageOutput::Instance().IsFilterOff(); }

void ClearOutputBuffer() { HPageOutput::Instance().ClearCaptured(); }

void GetOutputContents(HString& out) { out = HPageOutput::Instance().GetCaptured(); }

FILE* GetOutputStream() { return HPageOutput::Instance().GetStream(); }

void WriteOutputFormat(const char* format, ...) {
    // Leaves before va_start, so no va_end is owed.
    if (format == nullptr) return;
    HPageOutput& output = HPageOutput::Instance();
    va_list args;
    va_start(args, format);
    if (output.IsCapturing()) {
        char buffer[kFormatBufferSize];
        int written = std::vsnprintf(buffer, sizeof(buffer), format, args);
        if (written > 0) {
            // vsnprintf returns the length the full text would have had, not what it stored. A
            // 5000-byte result reports 5000, but the buffer holds 4095 bytes and the NUL. A
            // negative result is an error and appends nothing.
            if (written >= kFormatBufferSize) written = kFormatBufferSize - 1;
            output.AppendCaptured(buffer, written);
        }
    } else if (output.IsUtf8()) {
        HString utf8Format;
        // When the format cannot be converted, nothing is written.
        if (HConvertSjisToUtf8(format, -1, utf8Format)) {
            std::vfprintf(output.GetStream(), utf8Format.GetText(), args);
        }
    } else {
        std::vfprintf(output.GetStream(), format, args);
    }
    va_end(args);
}

bool IsXmlChar(uint32_t c) {
    return c == 0x09 || c == 0x0A || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

bool FilterXmlChars(const char* text, int32_t length, HString& out) {
    // The result is emptied first, so text must not point into out.
    out.SetLength(0);
    if (text == nullptr || *text == '\0' || length <= 0) return false;
    int32_t pos = 0;
    while (pos < length) {
        const unsigned char lead = static_cast<unsigned char>(text[pos]);
        const int size = Utf8LengthOfLead(lead);
        if (size == 0) {
            // Characters before the bad byte may already be copied; they are dropped so that a
            // refusal never leaves a partial text.
            out.SetLength(0);
            return false;
        }
        // This also keeps the decoder from reading past the given length. With length 4, "ab" and
        // the first two bytes of a three-byte character stop at pos 2, as 2 + 3 > 4, and leave
        // "ab".
        if (pos + size > length) break;
        uint32_t codePoint = lead;
        if (size > 1) {
            // Continuation bytes are checked too: a malformed or overlong
            // sequence could otherwise smuggle a byte such as '<' through.
            int decodedLength = 0;
            const int decoded = HUtf8Decode(text + pos, &decodedLength);
            if (decoded < 0 || decodedLength != size) {
                out.SetLength(0);
                return false;
            }
            codePoint = static_cast<uint32_t>(decoded);
        }
        // A well-formed character that XML forbids is skipped without failing: "a\r\n" becomes
        // "a\n", and a text of nothing but "\r" succeeds with out empty.
        if (IsXmlChar(codePoint)) out.AppendChars(text + pos, size);
        pos += size;
    }
    return true;
}
