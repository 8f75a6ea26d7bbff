/*
 * Cuts, encodes and escapes NUL-terminated Shift_JIS text byte by byte. The cutting functions
 * first mark the trail bytes of the whole text, then move a cut that would split a character. The
 * URL and Base64 functions that change their argument read its own buffer, collect the result in a
 * local string and assign it back only at the end. The JavaScript escape is a chain of
 * replacements whose order matters, and the file-name censor builds on the Shift_JIS URL encoder.
 * No state is kept between calls.
 */
#include "server/HStringOps.h"

#include <cstring>
#include <vector>

namespace {

const char kHex[] = "0123456789ABCDEF";
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool IsAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// For each byte of text, whether it is the trail byte of a double-byte
// character; a lead byte before the NUL has no trail.
std::vector<bool> TrailBytes(const char* text, size_t length) {
    std::vector<bool> trail(length + 1, false);
    for (size_t i = 0; i < length; ++i) {
        // A byte already marked as a trail is not tested as a lead, because the two ranges
        // overlap: in 81 81 41 the first byte leads, the second trails and 41 stands alone.
        if (!trail[i] && HIsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < length) {
            trail[i + 1] = true;
        }
    }
    return trail;
}

void AppendDots(HString& out, int32_t dots) {
    if (dots <= 0) return;
    // The literal holds five dots, so the count is capped there to keep the copy inside it.
    out.AppendChars(".....", dots > 5 ? 5 : dots);
}

void Replace(HBaseString& text, const char* from, const char* to) {
    text.Replace(from, static_cast<int>(std::strlen(from)), to, static_cast<int>(std::strlen(to)));
}

// Every `from` byte replaced wherever it stands. For bytes below 0x40, which
// are never the trail byte of a double-byte character: a walk that skips the
// byte after every lead byte would leave such a byte raw after a stray lead
// byte, and a browser reads that byte as itself ("\x81<" opens a tag).
void ReplaceAsciiByte(HBaseString& text, char from, const char* to) {
    const char* at = text.GetText();
    if (std::strchr(at, from) == nullptr) return;
    HString out;
    for (; *at != '\0'; ++at) {
        if (*at == from) {
            out += to;
        } else {
            out += *at;
        }
    }
    // The walk reads the buffer of text itself, so the assignment has to wait until the walk is
    // over.
    text.AssignChars(out.GetText(), out.GetLength());
}

// A lead byte that no valid trail byte (0x40-0x7E, 0x80-0xFC) follows
// becomes "?". A browser reads the byte after such a lead byte on its own,
// so an escape that relies on character boundaries (the backslash put
// before a quote) would pair with the stray lead byte and leave the quote
// free; with every lead byte paired, the boundaries the escapes see are
// the browser's.
void ReplaceStrayLeadBytes(HBaseString& text) {
    const int length = text.GetLength();
    char* at = text.GetBuffer(length);
    for (int i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(at[i]);
        if (!HIsLeadByte(c)) continue;
        // A lead byte at the very end gets 0 as its follower, which is in neither trail range, so
        // it becomes "?" too.
        const unsigned char next = i + 1 < length ? static_cast<unsigned char>(at[i + 1]) : 0;
        if ((next >= 0x40 && next <= 0x7E) || (next >= 0x80 && next <= 0xFC)) {
            // Steps over the trail byte, which could otherwise be taken for a lead byte itself.
            ++i;
        } else {
            // Only the lead byte is overwritten, so the length stays the same and the next byte is
            // judged on its own: 81 22 becomes "?" and a plain double quote, which JsEncodeString
            // then escapes.
            at[i] = '?';
        }
    }
    text.ReleaseBuffer(length);
}

void AppendEncoded(HString& out, unsigned char c) {
    // The high four bits pick the first digit and the low four the second: 2F gives "%2F".
    const char code[3] = {'%', kHex[c >> 4], kHex[c & 15]};
    out.AppendChars(code, 3);
}

}  // namespace

void TruncateSjis(const char* text, int32_t n, HString& out, int32_t dots, bool cutInside) {
    out.SetLength(0);
    if (text == nullptr) return;
    const size_t length = std::strlen(text);
    // A negative limit counts as 0, which leaves just the dots of a non-empty text.
    if (n < 0) n = 0;
    if (static_cast<size_t>(n) >= length) {
        out.AssignChars(text, static_cast<int>(length));
        return;
    }
    const std::vector<bool> trail = TrailBytes(text, length);
    size_t cut = static_cast<size_t>(n);
    // For the bytes 41 82 A0 42 and n = 2 the cut falls on the trail byte A0: cutInside moves it
    // back to 1 and keeps "A", otherwise it moves on to 3 and keeps the whole character.
    if (trail[cut]) cut = cutInside ? cut - 1 : cut + 1;
    // Keeping the last character whole can bring the cut to the end of the text; nothing is lost
    // then, so no dots are added.
    if (cut >= length) {
        out.AssignChars(text, static_cast<int>(length));
        return;
    }
    out.AssignChars(text, static_cast<int>(cut));
    AppendDots(out, dots);
}

int32_t MidSjis(const char* text, int32_t start, int32_t length, HString& out, int32_t dots,
                bool cutInside) {
    out.SetLength(0);
    if (text == nullptr || start < 0) return 0;
    const size_t size = std::strlen(text);
    if (static_cast<size_t>(start) >= size) return 0;
    const std::vector<bool> trail = TrailBytes(text, size);
    size_t from = static_cast<size_t>(start);
    if (trail[from]) ++from;
    if (from >= size) return 0;
    // With a valid start but no room for text, the dots alone are written and the answer is 0.
    if (length <= 0) {
        AppendDots(out, dots);
        return 0;
    }
    size_t end = from + static_cast<size_t>(length);
    if (end >= size) {
        out.AssignChars(text + from, static_cast<int>(size - from));
        return static_cast<int32_t>(size - from);
    }
    // With cutInside a window of one byte on a double-byte character shrinks to nothing: out holds
    // only the dots and the answer is 0 although text remains. A caller that steps forward by the
    // answer must allow for that.
    if (trail[end]) end = cutInside ? end - 1 : end + 1;
    if (end >= size) {
        out.AssignChars(text + from, static_cast<int>(size - from));
        return static_cast<int32_t>(size - from);
    }
    out.AssignChars(text + from, static_cast<int>(end - from));
    AppendDots(out, dots);
    return static_cast<int32_t>(end - from);
}

void UrlEncodeString(HBaseString& text) {
    HString out;
    const int length = text.GetLength();
    const char* p = text.GetText();
    for (int i = 0; i < length; ++i) {
        // The byte is made unsigned so that values above 7F give table indexes from 0 to 15 when
        // shifted.
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (IsAlnum(c)) {
            out.AppendChar(static_cast<char>(c));
        } else if (c == ' ') {
            out.AppendChar('+');
        } else {
            AppendEncoded(out, c);
        }
    }
    text.AssignChars(out.GetText(), out.GetLength());
}

int32_t UrlEncodeSjis(const char* src, char* dst, int32_t length) {
    if (src == nullptr || dst == nullptr) return 0;
    if (length < 0) length = static_cast<int32_t>(std::strlen(src));
    int32_t out = 0;
    for (int32_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(src[i]);
        // A pair is written in hexadecimal even when its second byte is a letter: 83 41 becomes
        // "%83%41", where UrlEncodeString gives "%83A". A lead byte in the last place is no pair
        // and is encoded alone.
        const bool pair = HIsLeadByte(c) && i + 1 < length;
        if (!pair && IsAlnum(c)) {
            dst[out++] = static_cast<char>(c);
        } else if (!pair && c == ' ') {
            dst[out++] = '+';
        } else {
            dst[out++] = '%';
            dst[out++] = kHex[c >> 4];
            dst[out++] = kHex[c & 15];
            if (pair) {
                const unsigned char t = static_cast<unsigned char>(src[++i]);
                dst[out++] = '%';
                dst[out++] = kHex[t >> 4];
                dst[out++] = kHex[t & 15];
            }
        }
    }
    // The terminating NUL is not part of the answered count.
    dst[out] = '\0';
    return out;
}

void UrlEncodeSjis(const char* src, HString& out) {
    const int32_t length = src == nullptr ? 0 : static_cast<int32_t>(std::strlen(src));
    // Three bytes per source byte is the longest possible result, and one more holds the NUL. A
    // null source has length 0 and gives the empty text.
    std::vector<char> buffer(static_cast<size_t>(length) * 3 + 1);
    const int32_t written = UrlEncodeSjis(src == nullptr ? "" : src, buffer.data(), length);
    out.AssignChars(buffer.data(), written);
}

void Base64EncodeString(HBaseString& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.GetText());
    const int length = text.GetLength();
    HString out;
    for (int i = 0; i < length; i += 3) {
        const int left = length - i;
        // Missing bytes count as 0 and are never read. "AB" makes the group 414200 in hexadecimal,
        // whose six-bit parts 16, 20 and 8 give "QUI", and "=" fills the fourth place.
        const uint32_t group = (static_cast<uint32_t>(p[i]) << 16) |
                               (left > 1 ? static_cast<uint32_t>(p[i + 1]) << 8 : 0) |
                               (left > 2 ? static_cast<uint32_t>(p[i + 2]) : 0);
        const char chars[4] = {kBase64[(group >> 18) & 63], kBase64[(group >> 12) & 63],
                               left > 1 ? kBase64[(group >> 6) & 63] : '=',
                               left > 2 ? kBase64[group & 63] : '='};
        out.AppendChars(chars, 4);
    }
    text.AssignChars(out.GetText(), out.GetLength());
}

void Base64DecodeString(HBaseString& text) {
    const char* p = text.GetText();
    const int length = text.GetLength();
    HString out;
    for (int i = 0; i + 4 <= length; i += 4) {
        uint32_t group = 0;
        for (int k = 0; k < 4; ++k) {
            const char* at = std::strchr(kBase64, p[i + k]);
            // strchr also finds the NUL that ends the alphabet, which would count as 64 and spill
            // out of the six bits, so a NUL byte is ruled out separately. The padding sign is not
            // in the alphabet and counts 0.
            const uint32_t value = (at != nullptr && p[i + k] != '\0') ? static_cast<uint32_t>(at - kBase64) : 0;
            group = (group << 6) | value;
        }
        int count = 3;
        // Padding sets the number of bytes in the group: "QUI=" yields two and "QQ==" one.
        if (p[i + 3] == '=') count = p[i + 2] == '=' ? 1 : 2;
        const char bytes[3] = {static_cast<char>(group >> 16), static_cast<char>(group >> 8),
                               static_cast<char>(group)};
        // A zero byte ends only its own group; the groups after it are still appended.
        for (int k = 0; k < count && bytes[k] != '\0'; ++k) out.AppendChar(bytes[k]);
    }
    text.AssignChars(out.GetText(), out.GetLength());
}

void EscapeHtml(const char* source, HString& out) {
    out.AssignChars(source == nullptr ? "" : source, -1);
    ReplaceAsciiByte(out, '<', "&lt;");
    ReplaceAsciiByte(out, '>', "&gt;");
    ReplaceAsciiByte(out, '"', "&quot;");
}

// Run after EscapeHtml this would turn "&lt;" into "&amp;lt;", so a caller that wants both has to
// run this one first.
void EscapeAmpersand(HBaseString& text) { ReplaceAsciiByte(text, '&', "&amp;"); }

void JsEncodeString(HBaseString& text) {
    // Must come first, since the replacements below rely on every lead byte having its trail byte.
    ReplaceStrayLeadBytes(text);
    // Backslashes are doubled before the steps that insert new ones; later, the backslash of an
    // inserted "\n" would be doubled as well.
    Replace(text, "\\", "\\\\");
    Replace(text, "\r", "");
    Replace(text, "\n", "\\n");
    Replace(text, "\"", "\\\"");
    Replace(text, "'", "\\'");
    Replace(text, "/", "\\u002f");
    Replace(text, "<", "\\u003c");
    Replace(text, ">", "\\u003e");
    Replace(text, "&", "\\u0026");
}

void CensorFileName(HBaseString& text, int32_t mode) {
    if (mode != 0) {
        HString encoded;
        // A percent sign in the name becomes "%25" here, so "%2E" in the result can only stand for
        // an encoded dot byte.
        UrlEncodeSjis(text.GetText(), encoded);
        const char* last = nullptr;
        // Finds the last encoded dot, so that the extension stays readable: "a.b.txt" is encoded
        // as "a%2Eb%2Etxt" and ends as "a%2Eb.txt".
        for (const char* p = std::strstr(encoded.GetText(), "%2E"); p != nullptr;
             p = std::strstr(p + 1, "%2E")) {
            last = p;
        }
        if (last != nullptr) {
            const int at = static_cast<int>(last - encoded.GetText());
            // The result is built apart because last points into the buffer of encoded.
            HString result(encoded.GetText(), at);
            result.AppendChar('.');
            result.AppendChars(encoded.GetText() + at + 3, -1);
            encoded = result;
        }
        text.AssignChars(encoded.GetText(), encoded.GetLength());
        return;
    }
    // The percent sign goes first; after the "#" step the new "%23" would become "%2523".
    Replace(text, "%", "%25");
    Replace(text, "#", "%23");
    text.ReplaceChar('?', '_');
    text.ReplaceChar('"', '_');
}

void ReplaceBlanksWithUnderscore(HBaseString& text) {
    // One byte replaces one byte, so a run of blanks becomes a run of underscores of equal length.
    text.ReplaceChar(' ', '_');
    text.ReplaceChar('\t', '_');
}
