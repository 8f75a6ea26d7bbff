// Header encodings: encoded words for outgoing header texts and addresses, and
// the decoding of encoded words in received header values.
#include <cstring>
#include <initializer_list>
#include <new>

#include "VESKTools/HBase64.h"
#include "maillib/MimeCharset.h"
#include "maillib/MimeEncode.h"
#include "maillib/MimePart.h"
#include "maillib/SmtpMessage.h"
#include "maillib/internal/MimeBufferInt.h"

namespace {

// Cost budget of one header chunk: an ASCII byte costs 1, the first 8-bit
// character of a run 8 (the escape overhead), each further one 2. A chunk of
// 18 double-byte characters (8 + 17 * 2 = 42) then makes an encoded word of
// 74 characters, 75 with the space of the fold.
constexpr int kHeaderChunkBudget = 42;
constexpr int kHeaderFirstWideCost = 8;
constexpr int kHeaderWideCost = 2;
// An ASCII text is folded at a space only when more than this many bytes
// follow, so that it never leaves a short tail.
constexpr size_t kHeaderAsciiTail = 33;

inline bool IsSjisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// A buffer that frees itself.
struct ScopedBuffer {
    MimeBuffer b;
    ScopedBuffer() { MimeBufferInit(&b); }
    ~ScopedBuffer() { MimeBufferFree(&b); }
    ScopedBuffer(const ScopedBuffer&) = delete;
    ScopedBuffer& operator=(const ScopedBuffer&) = delete;
};

// Appends "=?" + charset + "?B?" + base64 of the bytes + "?=".
int AppendEncodedWord(MimeBuffer* out, const char* charset, const unsigned char* bytes,
                      uint32_t n) {
    const size_t nameLength = std::strlen(charset);
    const size_t total = 2 + nameLength + 3 + HBase64EncodedSize(n) + 2;
    unsigned char* w = MimeBufferAppendSpace(out, total);
    if (w == nullptr) return 0;
    char* p = reinterpret_cast<char*>(w);
    std::memcpy(p, "=?", 2);
    std::memcpy(p + 2, charset, nameLength);
    std::memcpy(p + 2 + nameLength, "?B?", 3);
    size_t used = 5 + nameLength;
    used += HBase64Encode(bytes, n, p + used);
    std::memcpy(p + used, "?=", 2);
    out->length += static_cast<uint32_t>(used + 2);
    return 1;
}

// Converts local text into the mail charset and appends it as one encoded
// word. 0 when the conversion or an append fails (`error` says which).
int AppendConvertedWord(MimeBuffer* out, int32_t mailCharset, int32_t localCharset,
                        const char* charset, const char* text, size_t n, int32_t* error) {
    ScopedBuffer converted;
    if (!MimeConvertToMailCharset(mailCharset, localCharset, &converted.b, text,
                                  static_cast<int32_t>(n), error)) {
        return 0;
    }
    if (!AppendEncodedWord(out, charset, converted.b.data, converted.b.length)) {
        if (error != nullptr) *error = out->error;
        return 0;
    }
    return 1;
}

// True when the `n` bytes at `text` contain `pattern`, ASCII case ignored.
bool ContainsNoCase(const unsigned char* text, size_t n, const char* pattern) {
    const size_t m = std::strlen(pattern);
    for (size_t i = 0; i + m <= n; ++i) {
        size_t k = 0;
        while (k < m && MimeCharEqualNoCase(text[i + k], static_cast<unsigned char>(pattern[k]))) ++k;
        if (k == m) return true;
    }
    return false;
}

// "Content-Type" or "Content-Disposition", ASCII case ignored, with or
// without the colon: the headers whose broken last word is cut off, so that a
// file name or parameter is never half decoded.
bool CutsBrokenWord(const char* name) {
    if (name == nullptr) return false;
    size_t n = std::strlen(name);
    if (n != 0 && name[n - 1] == ':') --n;
    for (const char* h : {"Content-Type", "Content-Disposition"}) {
        if (std::strlen(h) == n && MimeStrCaseCmp(name, h, static_cast<int32_t>(n)) == 0) return true;
    }
    return false;
}

// Where the scan of one address entry found its parts, as offsets from the
// entry's first non-space byte (-1 while unset). The encoded region is the
// display text that must travel as an encoded word; the anchor is where the
// address is searched from when it has no angle brackets.
struct AddressEntryScan {
    long wordStart = 0, regionStart = -1, regionEnd = -1, anchor = -1;
    long angleStart = -1, angleEnd = -1;
    bool seenAt = false, inComment = false, inAngle = false, inQuotes = false;
    long end = 0;  // the NUL or the ',' outside quotes that stopped the scan
};

// One ASCII byte outside quotes: the '@', comment, angle bracket and word
// marks of the scan.
void ScanAddressByte(const unsigned char* p, long i, AddressEntryScan* s) {
    const unsigned char c = p[i];
    if (s->anchor < 0) s->anchor = i + 1;
    switch (c) {
        case '@':
            s->seenAt = true;
            s->anchor = i;
            break;
        case '(':
            // Before an '@' a parenthesis is part of the display text.
            if (s->seenAt) {
                s->inComment = true;
                s->wordStart = i + 1;
            }
            break;
        case ')':
            if (s->seenAt) {
                s->inComment = false;
                s->wordStart = i + 1;
                if (s->regionStart >= 0 && s->regionEnd < 0) s->regionEnd = i;
            }
            break;
        case '<':
            s->inAngle = true;
            s->anchor = i + 1;
            s->angleStart = -1;
            s->angleEnd = -1;
            if (s->regionStart >= 0 && s->regionEnd < 0) {
                // The blanks between a display name and its '<' stay plain
                // text, so the encoded word is followed by " <address>".
                long e = i;
                while (e > s->regionStart && p[e - 1] == ' ') --e;
                s->regionEnd = e;
            }
            break;
        case '>':
            if (s->inAngle) {
                s->inAngle = false;
                if (s->angleStart < 0) s->angleStart = i;
                s->angleEnd = i;
            }
            break;
        case ' ':
            if (!s->inComment && !s->inAngle) s->wordStart = i + 1;
            break;
        default:
            break;
    }
    if (s->inAngle && c != ' ' && c != '<' && s->angleStart < 0) s->angleStart = i;
}

// The scan: runs to a NUL or a ',' outside quotes and records the positions.
AddressEntryScan ScanAddressEntry(const unsigned char* p) {
    AddressEntryScan s;
    long i = 0;
    for (;; ++i) {
        const unsigned char c = p[i];
        if (c == 0 || (c == ',' && !s.inQuotes)) break;
        if (c >= 0x80) {
            if (s.regionStart < 0) s.regionStart = s.wordStart;
            // A lead byte takes its second byte along (never the NUL).
            if (!(c >= 0xA1 && c <= 0xDF) && p[i + 1] != 0) ++i;
            continue;
        }
        if (c == '"') {
            if (!s.inQuotes) {
                s.inQuotes = true;
                s.wordStart = i + 1;
            } else {
                s.inQuotes = false;
                if (s.regionStart >= 0) s.regionEnd = i;
            }
            continue;
        }
        if (s.inQuotes) {
            // A quoted pair (RFC 5322): the backslash takes the next ASCII
            // byte along, so an escaped quote or backslash in a display
            // name neither closes the quotes nor escapes the real closing
            // quote. An 8-bit byte after it is a character of its own.
            if (c == '\\' && p[i + 1] != 0 && p[i + 1] < 0x80) ++i;
            continue;
        }
        ScanAddressByte(p, i, &s);
    }
    s.end = i;
    return s;
}

// The address of an entry without angle brackets, found around the anchor.
// False when it would be empty.
bool FindAddressAtAnchor(const unsigned char* p, long anchor, long entryEnd, long* start,
                         long* end) {
    // Searched back from the anchor itself, which may lie on the blanks
    // that end the entry (never past the scan's end, the NUL or ','):
    // a display text followed by a blank then has no address, like one
    // without the blank, and never sends its quoted text as one.
    *start = 0;
    for (long k = anchor; k >= 0; --k) {
        if (p[k] == ' ' || p[k] == '<' || p[k] == ')') {
            *start = k + 1;
            break;
        }
    }
    *end = entryEnd;
    for (long k = anchor; k < entryEnd; ++k) {
        if (p[k] == ' ' || p[k] == '>' || p[k] == '(' || p[k] == ',') {
            *end = k;
            break;
        }
    }
    return *start < *end;
}

// A region between quotes takes the quotes in, so that the encoded word
// carries the whole quoted display name and no stray quote is left outside.
void GrowRegionOverQuotes(const unsigned char* p, long entryEnd, long* regionStart,
                          long* regionEnd) {
    long before = -1, after = -1;
    for (long k = *regionStart - 1; k >= 0; --k) {
        if (p[k] == '"') {
            before = k;
            break;
        }
    }
    for (long k = *regionEnd; k < entryEnd; ++k) {
        if (p[k] == '"') {
            after = k;
            break;
        }
    }
    if (before >= 0 && after >= 0) {
        *regionStart = before;
        *regionEnd = after + 1;
    }
}

// Appends the encoded region: unchanged when raw, otherwise as one encoded
// word in the mail charset. 0 only when an append fails.
int AppendEncodedRegion(MimeBuffer* text, int32_t mailCharset, int32_t localCharset,
                        const char* region, size_t length, int32_t raw, int32_t* error) {
    if (raw) return MimeBufferAppend(text, region, static_cast<uint32_t>(length));
    // A region that cannot be converted is left out, so the address itself
    // still goes out; the code stays in the error field.
    const char* charset = MimeCharsetName(mailCharset);
    ScopedBuffer converted;
    int32_t convertError = kMailErrNone;
    if (charset == nullptr) {
        convertError = kMailErrInvalidArgument;
    } else if (MimeConvertToMailCharset(mailCharset, localCharset, &converted.b, region,
                                        static_cast<int32_t>(length), &convertError)) {
        if (!AppendEncodedWord(text, charset, converted.b.data, converted.b.length)) return 0;
    }
    if (convertError != kMailErrNone && error != nullptr) *error = convertError;
    return 1;
}

}  // namespace

int SmtpEncodeHeaderText(SmtpMessage* record, MimeBuffer** field, const char* text) {
    if (record == nullptr || field == nullptr) return 0;
    record->error = kMailErrNone;
    // A header text is one logical line: a CR or LF in it would let the text
    // start header fields of its own.
    if (text != nullptr && std::strpbrk(text, "\r\n") != nullptr) {
        record->error = kMailErrInvalidArgument;
        return 0;
    }
    if (*field != nullptr) {
        MimeBufferFree(*field);
        delete *field;
        *field = nullptr;
    }
    if (text == nullptr || *text == 0) return 1;

    const char* charset = record->mailCharset == kMimeMailAscii
                              ? MimeCharsetNames[kMimeCharsetLatin1]
                              : MimeCharsetName(record->mailCharset);
    if (charset == nullptr) {
        record->error = kMailErrInvalidArgument;
        return 0;
    }
    auto* out = new (std::nothrow) MimeBuffer;
    if (out == nullptr) {
        record->error = kMailErrNoMemory;
        return 0;
    }
    MimeBufferInit(out);

    const auto* t = reinterpret_cast<const unsigned char*>(text);
    const size_t n = std::strlen(text);
    size_t first8Bit = n;  // position of the text's first 8-bit byte
    bool firstChunk = true;
    auto emit = [&](size_t start, size_t end) -> int {
        record->error = kMailErrNoMemory;
        if (!firstChunk && !MimeBufferAppend(out, "\r\n ", 3)) return 0;
        firstChunk = false;
        if (first8Bit < end) {
            if (!AppendConvertedWord(out, record->mailCharset, record->localCharset, charset,
                                     text + start, end - start, &record->error)) {
                return 0;
            }
        } else if (!MimeBufferAppend(out, text + start, static_cast<uint32_t>(end - start))) {
            return 0;
        }
        record->error = kMailErrNone;
        return 1;
    };

    size_t start = 0;
    int cost = 0;
    bool inRun = false;
    int ok = 1;
    size_t i = 0;
    while (ok && i < n) {
        const unsigned char c = t[i];
        const bool wide = c >= 0x80;
        const size_t charLength = wide && IsSjisLead(c) && i + 1 < n ? 2 : 1;
        cost += wide ? (inRun ? kHeaderWideCost : kHeaderFirstWideCost) : 1;
        if (wide && first8Bit == n) first8Bit = i;
        if (cost > kHeaderChunkBudget) {
            if (first8Bit != n) {
                ok = emit(start, i);  // the chunk ends before this character
                start = i;
                cost = wide ? kHeaderFirstWideCost : 1;
            } else if (c == ' ' && n - (i + 1) > kHeaderAsciiTail) {
                ok = emit(start, i + 1);  // ASCII text: fold after this space
                start = i + 1;
                cost = 0;
                inRun = false;
                ++i;
                continue;
            }
        }
        inRun = wide;
        i += charLength;
    }
    if (ok) ok = emit(start, n);
    if (ok) ok = MimeBufferTerminate(out);
    if (!ok) {
        if (record->error == kMailErrNone) record->error = out->error;
        MimeBufferFree(out);
        delete out;
        return 0;
    }
    *field = out;
    return 1;
}

int SmtpParseAddressEntry(int32_t mailCharset, int32_t localCharset, SmtpAddress* out,
                          const char** cursor, int32_t* error, int32_t raw) {
    if (error != nullptr) *error = kMailErrNone;
    if (out == nullptr || cursor == nullptr || *cursor == nullptr) {
        if (error != nullptr) *error = kMailErrInvalidArgument;
        return 0;
    }
    const char* entry = *cursor;
    while (*entry == ' ') ++entry;
    const auto* p = reinterpret_cast<const unsigned char*>(entry);

    AddressEntryScan scan = ScanAddressEntry(p);
    long entryEnd = scan.end;
    while (entryEnd > 0 && p[entryEnd - 1] == ' ') --entryEnd;
    *cursor = entry + entryEnd;
    if (entryEnd == 0 || scan.inComment || scan.inAngle || scan.inQuotes) {
        if (error != nullptr) *error = kMailErrInvalidArgument;
        return 0;
    }

    // An entry without an address is no error: list splitters skip it.
    long addrStart, addrEnd;
    if (scan.angleEnd >= 0) {
        addrStart = scan.angleStart;
        addrEnd = scan.angleEnd;
    } else if (scan.anchor < 0 ||
               !FindAddressAtAnchor(p, scan.anchor, entryEnd, &addrStart, &addrEnd)) {
        return 0;
    }

    MimeBuffer* text = &out->text;
    const long base = text->length;
    auto fail = [&]() {
        if (error != nullptr) *error = text->error;
        return 0;
    };
    long regionStart = scan.regionStart, regionEnd = scan.regionEnd;
    if (regionStart < 0 || regionEnd < 0) {
        if (!MimeBufferAppend(text, entry, static_cast<uint32_t>(entryEnd))) return fail();
        out->addrStart = static_cast<int32_t>(base + addrStart);
        out->addrEnd = static_cast<int32_t>(base + addrEnd);
        return 1;
    }

    GrowRegionOverQuotes(p, entryEnd, &regionStart, &regionEnd);
    if (!MimeBufferAppend(text, entry, static_cast<uint32_t>(regionStart))) return fail();
    const uint32_t regionOut = text->length;
    const size_t regionLength = static_cast<size_t>(regionEnd - regionStart);
    if (!AppendEncodedRegion(text, mailCharset, localCharset, entry + regionStart, regionLength,
                             raw, error)) {
        return fail();
    }
    const long shift = static_cast<long>(text->length - regionOut) - static_cast<long>(regionLength);
    if (!MimeBufferAppend(text, entry + regionEnd, static_cast<uint32_t>(entryEnd - regionEnd))) {
        return fail();
    }
    // The address positions count in the written text, which the encoded
    // word has made longer or shorter than the entry.
    if (addrStart >= regionEnd) {
        addrStart += shift;
        addrEnd += shift;
    }
    out->addrStart = static_cast<int32_t>(base + addrStart);
    out->addrEnd = static_cast<int32_t>(base + addrEnd);
    return 1;
}

int SmtpParseAddress(SmtpMessage* record, SmtpAddress* out, const char** cursor) {
    if (record == nullptr) return 0;
    if (!SmtpParseAddressEntry(record->mailCharset, record->localCharset, out, cursor,
                               &record->error, 0)) {
        return 0;
    }
    if (!MimeBufferTerminate(&out->text)) {
        record->error = out->text.error;
        return 0;
    }
    return 1;
}

int MimeDecodeEncodedWords(MimePart* part, MimeBuffer* out, const char* headerName,
                           const char* text, int32_t length) {
    if (part == nullptr || out == nullptr) return 0;
    const auto* t = reinterpret_cast<const unsigned char*>(text != nullptr ? text : "");
    const size_t n = text == nullptr ? 0 : length < 0 ? std::strlen(text) : static_cast<size_t>(length);

    MimeBufferWriter w(out, n);
    bool lineBreak = false;  // the last byte was CR or LF
    bool fold = false;       // a fold waits for its one space
    bool wordOpen = false;   // an "=?" has not been closed by a complete word
    uint32_t openMark = 0;   // output length before the open word
    size_t i = 0;
    while (i < n) {
        const unsigned char c = t[i];
        if (c == '=' && i + 1 < n && t[i + 1] == '?') {
            w.Flush();
            openMark = out->length;
            wordOpen = true;
            lineBreak = false;
            size_t q[3];
            int found = 0;
            size_t j = i + 2;
            for (; j < n && found < 3; ++j) {
                const unsigned char d = t[j];
                if (d == 0 || d == '\r' || d == '\n') break;
                if (d == '?') q[found++] = j;
            }
            if (found < 3) {  // not a word: copied as it stands
                if (fold) w.Put(' ');
                fold = false;
                w.Put(t + i, static_cast<uint32_t>(j - i));
                i = j;
                continue;
            }
            const unsigned char letter = t[q[0] + 1];
            const char* encoded = reinterpret_cast<const char*>(t + q[1] + 1);
            const auto encodedLength = static_cast<int32_t>(q[2] - q[1] - 1);
            ScopedBuffer decoded;
            if (letter == 'B' || letter == 'b') {
                MimeDecodeBase64(&decoded.b, encoded, encodedLength);
            } else {
                // Any other letter is read as quoted-printable, so an underscore
                // of the "Q" encoding stays an underscore.
                MimeDecodeQuotedPrintable(&decoded.b, encoded, encodedLength);
            }
            const unsigned char* charset = t + i + 2;
            const size_t charsetLength = q[0] - (i + 2);
            const char* bytes = reinterpret_cast<const char*>(decoded.b.data);
            const auto count = static_cast<int32_t>(decoded.b.length);
            if (ContainsNoCase(charset, charsetLength, "iso-2022-jp")) {
                MimeConvertCharset(part, out, kMimeKindJis, bytes, count);
            } else if (ContainsNoCase(charset, charsetLength, "UTF-8")) {
                MimeConvertCharset(part, out, kMimeKindUtf8, bytes, count);
            } else {
                w.Put(bytes, decoded.b.length);
            }
            wordOpen = false;
            fold = false;  // adjacent encoded words join without a space
            // The "?=" after the text is skipped unexamined, when it is there.
            i = q[2] + 2 < n ? q[2] + 2 : n;
        } else if (c == '\r' || c == '\n') {
            lineBreak = true;
            ++i;
        } else if ((c == ' ' || c == '\t') && lineBreak) {
            fold = true;
            lineBreak = false;
            while (i < n && (t[i] == ' ' || t[i] == '\t')) ++i;
        } else {
            lineBreak = false;
            if (fold) w.Put(' ');
            fold = false;
            if (c == 0x1B) {  // a raw JIS header: the rest is ISO-2022-JP
                w.Flush();
                MimeConvertCharset(part, out, kMimeKindJis, reinterpret_cast<const char*>(t + i),
                                   static_cast<int32_t>(n - i));
                break;
            }
            w.Put(c);
            ++i;
        }
    }
    w.Flush();
    if (wordOpen && CutsBrokenWord(headerName) && openMark <= out->length) out->length = openMark;
    MimeBufferTerminate(out);
    return 1;
}
