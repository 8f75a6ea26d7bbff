/*
 * Converts between raw bytes and the base64 and quoted-printable forms, appending the result to
 * the caller's MimeBuffer. Both decoders and the base64 encoder reserve a worst-case size first,
 * write straight into that space, then raise the length by what was really written. The
 * quoted-printable encoder goes through a MimeBufferWriter instead. A terminating NUL is requested
 * last, outside the counted length.
 */
#include "maillib/MimeEncode.h"

#include <cstring>

#include "VESKTools/HBase64.h"
#include "maillib/internal/MimeBufferInt.h"

namespace {

constexpr int kQuotedPrintableLine = kMimeQuotedPrintableLine;

// Value of a hex digit. Other characters are not rejected; they count as 0.
inline unsigned HexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

}  // namespace

int MimeEncodeBase64(MimeBuffer* out, const unsigned char* data, uint32_t length) {
    if (out == nullptr) return 0;
    if (data == nullptr) {
        out->error = kMailErrInvalidArgument;
        return 0;
    }
    // A zero length makes strlen measure the data, so such input must be NUL-terminated.
    const size_t n = length != 0 ? length : std::strlen(reinterpret_cast<const char*>(data));
    unsigned char* w = MimeBufferAppendSpace(out, HBase64EncodedSize(n));
    if (w == nullptr) return 0;
    out->length += static_cast<uint32_t>(HBase64Encode(data, n, reinterpret_cast<char*>(w)));
    return MimeBufferTerminate(out);
}

int MimeDecodeBase64(MimeBuffer* out, const char* text, int32_t length) {
    if (out == nullptr) return 0;
    if (text != nullptr && length > 0) {
        const size_t bound = HBase64DecodedBound(length);
        unsigned char* w = bound != 0 ? MimeBufferAppendSpace(out, bound) : nullptr;
        if (w != nullptr) out->length += static_cast<uint32_t>(HBase64Decode(text, length, w));
    }
    // The result is ignored: empty input on a buffer without storage returns 1 but leaves error 2
    // in the buffer.
    MimeBufferTerminate(out);
    return 1;
}

int MimeEncodeQuotedPrintable(MimeBuffer* out, const char* text) {
    if (out == nullptr || text == nullptr || *text == 0) return 0;
    static const char kHex[] = "0123456789ABCDEF";
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const size_t n = std::strlen(text);
    {
        // Worst case is all escapes: 26 input bytes fill 78 columns and then need a 3-byte break,
        // which n / 8 covers. The inner scope destroys the writer, whose destructor may still
        // append, before the NUL is placed.
        MimeBufferWriter w(out, uint64_t{n} * 3 + n / 8 + 8);
        int column = 0;
        for (size_t i = 0; i < n; ++i) {
            // Testing before the write keeps escapes whole: at column 76 one still fits, ending at
            // 79.
            if (column > kQuotedPrintableLine) {
                w.Put3('=', '\r', '\n');
                column = 0;
            }
            const unsigned char c = p[i];
            if (c >= '!' && c <= '~' && c != '=') {
                w.Put(c);
                column += 1;
            } else {
                // Spaces and line breaks are escaped too (CR LF gives "=0D=0A"), so a bare CR LF
                // in the output is only ever a soft break.
                w.Put3('=', kHex[c >> 4], kHex[c & 15]);
                column += 3;
            }
        }
    }
    MimeBufferTerminate(out);
    return 1;
}

int MimeDecodeQuotedPrintable(MimeBuffer* out, const char* data, int32_t length) {
    if (out == nullptr) return 0;
    if (data != nullptr && length > 0) {
        const auto* p = reinterpret_cast<const unsigned char*>(data);
        // Decoding never lengthens the text, so the input length is enough room.
        unsigned char* w = MimeBufferAppendSpace(out, static_cast<uint32_t>(length));
        if (w != nullptr) {
            unsigned char* const start = w;
            int32_t left = length;
            while (left > 0) {
                if (*p != '=') {
                    *w++ = *p++;
                    --left;
                    continue;
                }
                if (left < 3) break;  // '=' without two bytes after it
                // For example, "=4A" gives 4 << 4 | 10, the byte 0x4A.
                if (!(p[1] == '\r' && p[2] == '\n')) {
                    *w++ = static_cast<unsigned char>(HexValue(p[1]) << 4 | HexValue(p[2]));
                }
                p += 3;
                left -= 3;
            }
            out->length += static_cast<uint32_t>(w - start);
        }
    }
    MimeBufferTerminate(out);
    return 1;
}
