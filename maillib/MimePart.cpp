#include "maillib/MimePart.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "VESKTools/HPool.h"
#include "maillib/MimeEncode.h"

namespace {

// A mail buffer released at the end of a scope.
struct ScopedBuffer {
    MimeBuffer b;
    ScopedBuffer() { MimeBufferInit(&b); }
    // A buffer filled by one append takes a block of just that size: a
    // header field read with the default step took a 64 KiB block each time.
    struct OneAppend {};
    explicit ScopedBuffer(OneAppend) {
        MimeBufferInit(&b);
        b.growStep = 1;
    }
    ~ScopedBuffer() { MimeBufferFree(&b); }
    ScopedBuffer(const ScopedBuffer&) = delete;
    ScopedBuffer& operator=(const ScopedBuffer&) = delete;
    const char* text() const { return reinterpret_cast<const char*>(b.data); }
};

// A key formatted into a pool block; the mail library never throws, so a
// pool failure simply leaves the key null.
class PoolKey {
public:
    PoolKey(const char* format, const char* boundary) {
        const size_t n = std::strlen(format) + std::strlen(boundary) + 1;
        try {
            key_ = static_cast<char*>(HPoolAlloc(n));
        } catch (...) {
            key_ = nullptr;
        }
        if (key_ != nullptr) std::snprintf(key_, n, format, boundary);
    }
    ~PoolKey() { HPoolFree(key_); }
    PoolKey(const PoolKey&) = delete;
    PoolKey& operator=(const PoolKey&) = delete;
    const char* get() const { return key_; }

private:
    char* key_;
};

inline unsigned char Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// First occurrence of key[0..n) (n > 0) in [from, end), or null. memmem would
// do, but in the sanitized builds (tests, fuzzing) memmem checks the whole
// haystack before it searches: every search for the next delimiter cost the
// rest of the message, and splitting a message of many parts grew with the
// square of its size there. memchr is checked only up to what it finds.
const char* FindBytes(const char* from, const char* end, const char* key, size_t n) {
    while (from < end && static_cast<size_t>(end - from) >= n) {
        const char* hit = static_cast<const char*>(
            std::memchr(from, key[0], static_cast<size_t>(end - from) - (n - 1)));
        if (hit == nullptr) return nullptr;
        if (std::memcmp(hit + 1, key + 1, n - 1) == 0) return hit;
        from = hit + 1;
    }
    return nullptr;
}

// First occurrence of key[0..keyLen) in [from, end), ASCII case ignored.
const char* FindNoCase(const char* from, const char* end, const char* key, size_t keyLen) {
    if (keyLen == 0 || from >= end || static_cast<size_t>(end - from) < keyLen) return nullptr;
    // The key's leading bytes without letters (for a delimiter: CR LF "--"
    // and whatever the boundary starts with) match only themselves, so
    // FindBytes finds the candidates and only the rest is compared without
    // case.
    size_t exact = 0;
    while (exact < keyLen && Lower(static_cast<unsigned char>(key[exact])) ==
                                 static_cast<unsigned char>(key[exact]) &&
           !(key[exact] >= 'a' && key[exact] <= 'z')) {
        ++exact;
    }
    if (exact > 0) {
        for (const char* p = from; static_cast<size_t>(end - p) >= keyLen;) {
            const char* h = FindBytes(p, end - (keyLen - exact), key, exact);
            if (h == nullptr) return nullptr;
            size_t i = exact;
            while (i < keyLen && Lower(static_cast<unsigned char>(h[i])) ==
                                     Lower(static_cast<unsigned char>(key[i]))) {
                ++i;
            }
            if (i == keyLen) return h;
            p = h + 1;
        }
        return nullptr;
    }
    const unsigned char first = Lower(static_cast<unsigned char>(key[0]));
    for (const char* p = from; p + keyLen <= end; ++p) {
        if (Lower(static_cast<unsigned char>(*p)) != first) continue;
        size_t i = 1;
        while (i < keyLen && Lower(static_cast<unsigned char>(p[i])) ==
                                 Lower(static_cast<unsigned char>(key[i]))) {
            ++i;
        }
        if (i == keyLen) return p;
    }
    return nullptr;
}

// The first position from `from` on that begins a line of `text` (its
// start, or just after a line feed) and where key[0..keyLen) (keyLen > 0)
// stands whole before `end`, ASCII case ignored; null for none. A field
// name counts only at a line start, so only those are compared.
const char* FindAtLineStart(const char* text, const char* from, const char* end, const char* key,
                            size_t keyLen) {
    const char* q = from;
    if (q != text && q[-1] != '\n') {
        if (q >= end) return nullptr;
        const void* feed = std::memchr(q, '\n', static_cast<size_t>(end - q));
        if (feed == nullptr) return nullptr;
        q = static_cast<const char*>(feed) + 1;
    }
    while (q < end && static_cast<size_t>(end - q) >= keyLen) {
        size_t i = 0;
        while (i < keyLen && Lower(static_cast<unsigned char>(q[i])) ==
                                 Lower(static_cast<unsigned char>(key[i]))) {
            ++i;
        }
        if (i == keyLen) return q;
        const void* feed = std::memchr(q, '\n', static_cast<size_t>(end - q));
        if (feed == nullptr) return nullptr;
        q = static_cast<const char*>(feed) + 1;
    }
    return nullptr;
}

bool StartsNoCase(const char* p, const char* end, const char* key) {
    const size_t n = std::strlen(key);
    return static_cast<size_t>(end - p) >= n && MimeStrCaseCmp(p, key, static_cast<int32_t>(n)) == 0;
}

const char* TextEnd(const MimePart* part) { return part->text + part->length; }

// The offset just after the first blank line, or 0.
int32_t HeaderLengthOf(const char* text, int32_t length) {
    const void* hit = memmem(text, static_cast<size_t>(length), "\r\n\r\n", 4);
    return hit != nullptr ? static_cast<int32_t>(static_cast<const char*>(hit) - text) + 4 : 0;
}

const char* SkipBlanks(const char* p, const char* end) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    return p;
}

// Searches "\r\n" + boundary (format "\r\n%s" or "\r\n%s--") from `from`;
// a hit counts only when spaces or tabs and then CR LF or the end follow.
bool MimeFindDelimiter(MimePart* part, const char* from, const char* format,
                       const char** match) {
    PoolKey key(format, part->boundary);
    if (key.get() == nullptr) return false;
    const size_t keyLen = std::strlen(key.get());
    const char* end = TextEnd(part);
    const char* p = from;
    while (const char* hit = FindNoCase(p, end, key.get(), keyLen)) {
        const char* after = SkipBlanks(hit + keyLen, end);
        if (after >= end || *after == '\0' || (after + 1 < end && after[0] == '\r' && after[1] == '\n')) {
            *match = hit;
            return true;
        }
        p = after > hit ? after : hit + 1;
    }
    return false;
}

constexpr char kNestedType[] = "Content-Type: multipart/";

// Moves *pos to the closing delimiter line of a nested multipart whose header
// starts at *pos and returns true; a nested boundary that is not quoted is not
// recognised and *pos stays. Nesting is followed kMimeNestingMax deep; once a
// nested part at one level has no closing line, later ones at that level are
// read as plain lines (none of them can close either, as far as the first
// one's search went), which keeps the work linear in the text per level.
bool MimeSkipNestedMultipart(MimePart* part, const char** pos, int32_t depth) {
    if (depth >= kMimeNestingMax) return false;
    const char* end = TextEnd(part);
    const char* b = FindNoCase(*pos, end, "boundary=\"", 10);
    if (b == nullptr) return false;
    const char* valueStart = b + 10;
    const char* close = static_cast<const char*>(
        std::memchr(valueStart, '"', static_cast<size_t>(end - valueStart)));
    if (close == nullptr) return false;
    std::string nested(valueStart, close);
    PoolKey key("--%s--", nested.c_str());
    if (key.get() == nullptr) return false;
    const size_t keyLen = std::strlen(key.get());
    bool descend = true;
    const char* p = close;
    while (p < end) {
        const char* crlf = FindBytes(p, end, "\r\n", 2);
        if (crlf == nullptr) return false;
        const char* line = crlf + 2;
        if (descend && StartsNoCase(line, end, kNestedType)) {
            const char* inner = line;
            if (MimeSkipNestedMultipart(part, &inner, depth + 1)) {
                p = inner;
                continue;
            }
            descend = false;
        }
        if (static_cast<size_t>(end - line) >= keyLen && std::memcmp(line, key.get(), keyLen) == 0) {
            *pos = line;
            return true;
        }
        p = line;
    }
    return false;
}

// Finds the next delimiter from *pos: on success *pos is the start of the
// boundary text ("--..."), otherwise the end of the text.
bool MimeFindNextDelimiter(MimePart* part, const char** pos) {
    const char* end = TextEnd(part);
    if (StartsNoCase(*pos, end, kNestedType)) MimeSkipNestedMultipart(part, pos, 0);
    const char* match = nullptr;
    if (MimeFindDelimiter(part, *pos, "\r\n%s", &match) ||
        MimeFindDelimiter(part, *pos, "\r\n%s--", &match)) {
        *pos = match + 2;
        return true;
    }
    *pos = end;
    return false;
}

// The boundary parameter of a Content-Type value, or false when there is none.
bool MimeGetBoundary(const char* value, std::string* boundary) {
    const char* p = MimeStrCaseStr(value, "boundary");
    if (p == nullptr) return false;
    p += 8;
    while (*p == ' ') ++p;
    if (*p != '=') return false;
    ++p;
    while (*p == ' ') ++p;
    const char* start = p;
    if (*p == '"') {
        start = ++p;
        while (*p != '\0' && *p != '"' && *p != '\r') ++p;
    } else {
        while (*p != '\0' && *p != '\r' && *p != ' ') ++p;
    }
    if (p == start) return false;
    boundary->assign(start, p);
    return true;
}

char* CopyText(const char* text, size_t length) {
    char* copy = new (std::nothrow) char[length + 1];
    if (copy == nullptr) return nullptr;
    if (length != 0) std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// A child that MimeMessageParse split off refers to its text inside the
// parent's storage instead of holding a copy: its buffer is null while its
// text is set. Such a view gets its own copy (OwnText) only when its text
// would be written (DecodeText cutting the final line break, GetBody handing
// out a NUL-terminated body), and before the storage it refers into is
// written or released (DetachViews).
bool IsView(const MimePart* part) { return part->buffer == nullptr && part->text != nullptr; }

// Gives a view its own NUL-terminated copy of its text, as Load makes it.
// Error 1 and false when memory runs out (the view stays as it was).
bool OwnText(MimePart* part) {
    if (!IsView(part)) return true;
    char* copy = CopyText(part->text, static_cast<size_t>(part->length));
    if (copy == nullptr) {
        part->error = kMailErrNoMemory;
        return false;
    }
    part->buffer = part->text = copy;
    return true;
}

// Every view below `part` whose text lies in [from, end] gets its own copy
// before that storage is written or released; grandchildren are examined too,
// as they may refer into the same storage. A view that cannot be copied for
// lack of memory is left without text (error 1) rather than dangling.
void DetachViews(MimePart* part, const char* from, const char* end) {
    const auto lo = reinterpret_cast<uintptr_t>(from);
    const auto hi = reinterpret_cast<uintptr_t>(end);
    for (int32_t i = 0; i < part->childCount; ++i) {
        MimePart* child = part->children[i];
        if (child == nullptr) continue;
        const auto at = reinterpret_cast<uintptr_t>(child->text);
        if (IsView(child) && at >= lo && at <= hi && !OwnText(child)) {
            child->text = nullptr;
            child->length = child->headerLength = 0;
        }
        DetachViews(child, from, end);
    }
}

// DetachViews for the whole storage a part owns (nothing for a view, whose
// storage belongs to an ancestor and stays).
void DetachOwnViews(MimePart* part) {
    if (part->buffer != nullptr && part->text != nullptr && part->childCount > 0) {
        DetachViews(part, part->text, part->text + part->length);
    }
}

// Blanks around the parts of a header value, folds included.
inline bool IsParamBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Past the quoted string whose opening quote is at p. A backslash takes the
// next byte along (a quoted pair), so an escaped quote does not close it.
const char* SkipQuoted(const char* p, const char* end) {
    for (++p; p < end;) {
        if (*p == '"') return p + 1;
        p += *p == '\\' && p + 1 < end ? 2 : 1;
    }
    return end;
}

bool SameNameNoCase(const char* a, const char* b, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (Lower(static_cast<unsigned char>(a[i])) != Lower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The byte after the '=' of parameter `name` in [value, end), or null. The
// value is walked item by item between ';' outside quoted strings, and an
// item matches only when its whole name, blanks around it ignored, equals
// `name` with ASCII case ignored (RFC 2045): a name that merely ends in it
// ("x-filename" for "filename") or text inside another parameter's quoted
// value never stands for it. The first item (the type) is tried as well, as
// a value without a type still names its parameter there.
const char* FindParamValue(const char* value, const char* end, const char* name,
                           size_t nameLength) {
    if (nameLength == 0) return nullptr;
    for (const char* p = value; p < end;) {
        while (p < end && IsParamBlank(*p)) ++p;
        const char* nameStart = p;
        while (p < end && *p != '=' && *p != ';' && *p != '"') ++p;
        const char* nameEnd = p;
        while (nameEnd > nameStart && IsParamBlank(nameEnd[-1])) --nameEnd;
        if (p < end && *p == '=' && static_cast<size_t>(nameEnd - nameStart) == nameLength &&
            SameNameNoCase(nameStart, name, nameLength)) {
            return p + 1;
        }
        while (p < end && *p != ';') p = *p == '"' ? SkipQuoted(p, end) : p + 1;
        if (p < end) ++p;
    }
    return nullptr;
}

// Steps of MimePartDecodeText.

enum class TransferEncoding { k7bit, kBase64, kQuotedPrintable };

// Records in `field` what a MimePartFindHeader into its value just answered
// (`found`): found, absent when it answered 0 without an error, unknown when
// it failed. A part without a blank line is unknown too: its fields may run
// into the body, whose final line break the decode may cut, so that a later
// search could see another value.
void NoteField(const MimePart* part, MimeHeaderField* field, int found) {
    if (field == nullptr) return;
    if (part->headerLength <= 0 || part->error != kMailErrNone) {
        field->state = kMimeFieldUnknown;
    } else {
        field->state = found ? kMimeFieldFound : kMimeFieldAbsent;
    }
}

// Which conversion the body needs. Charset names are compared without
// regard to case: "ISO-2022-JP" is as common as the lower-case form. Text
// without a charset is taken for ISO-2022-JP, the charset of Japanese mail;
// other parts without one are left as they are. The Content-Type field is
// read into `type` (empty); `field` (when given) learns what was found.
int32_t BodyCharsetKind(MimePart* part, MimeBuffer* type, MimeHeaderField* field) {
    const int found = MimePartFindHeader(part, "Content-Type", type, nullptr);
    NoteField(part, field, found);
    if (!found) return kMimeKindJis;
    MimeBufferTerminate(type);
    const char* value = type->data != nullptr ? reinterpret_cast<const char*>(type->data) : "";
    if (const char* cs = MimeStrCaseStr(value, "charset")) {
        if (MimeStrCaseStr(cs + 7, "iso-2022-jp") != nullptr) return kMimeKindJis;
        if (MimeStrCaseStr(cs + 7, "UTF-8") != nullptr) return kMimeKindUtf8;
    } else if (MimeStrCaseCmp(value, "text/", 5) == 0 &&
               MimeStrCaseCmp(value, "text/richtext", 13) != 0) {
        return kMimeKindJis;
    }
    return 0;
}

// The transfer encoding of the body, from the Content-Transfer-Encoding
// field read into `cte` (empty); `field` (when given) learns what was found.
TransferEncoding BodyTransferEncoding(MimePart* part, MimeBuffer* cte, MimeHeaderField* field) {
    const int found = MimePartFindHeader(part, "Content-Transfer-Encoding", cte, nullptr);
    NoteField(part, field, found);
    if (!found) return TransferEncoding::k7bit;
    MimeBufferTerminate(cte);
    const char* value = cte->data != nullptr ? reinterpret_cast<const char*>(cte->data) : "";
    if (MimeStrCaseStr(value, "7bit") != nullptr) return TransferEncoding::k7bit;
    if (MimeStrCaseStr(value, "base64") != nullptr) return TransferEncoding::kBase64;
    if (MimeStrCaseStr(value, "quoted-printable") != nullptr) {
        return TransferEncoding::kQuotedPrintable;
    }
    return TransferEncoding::k7bit;
}

// Cuts the body's final CR LF (or LF) off the part's text, once per part.
// The cut shortens the text itself, so a later decode must not take a
// second line break that belongs to the content. False when a view cannot
// take its own copy.
bool CutFinalLineBreak(MimePart* part, char** body, int32_t* bodyLength) {
    int32_t cut = 0;
    if (*bodyLength >= 2 && (*body)[*bodyLength - 2] == '\r' && (*body)[*bodyLength - 1] == '\n') {
        cut = 2;
    } else if (*bodyLength >= 1 && (*body)[*bodyLength - 1] == '\n') {
        cut = 1;
    }
    if (cut != 0) {
        // The cut writes into the text: a view takes its own copy first,
        // and views below this part are detached from the byte written.
        if (IsView(part)) {
            if (!OwnText(part)) return false;
            *body = part->text + part->headerLength;
        } else {
            DetachOwnViews(part);
        }
    }
    *bodyLength -= cut;
    part->length -= cut;
    part->lineBreakCut = 1;
    // A view ends inside its parent's text; an unchanged length needs no
    // terminator there (its text is never read past its length).
    if (!IsView(part)) (*body)[*bodyLength] = '\0';
    return true;
}

// Binary attachments: decoded straight into the caller's buffer (no
// second copy); on failure what was appended is taken back.
int DecodeBase64Binary(MimePart* part, MimeBuffer* out, const char* body, int32_t bodyLength) {
    const uint32_t before = out->length;
    // With the room reserved first, the decoder never has to grow the
    // buffer, so a lack of memory shows here and nowhere later.
    const uint64_t room = uint64_t{before} + (static_cast<uint64_t>(bodyLength) + 3) / 4 * 3 + 1;
    if (room < UINT32_MAX) MimeBufferReserve(out, static_cast<uint32_t>(room));
    if (room >= UINT32_MAX || out->error != kMailErrNone ||
        !MimeDecodeBase64(out, body, bodyLength) || out->error != kMailErrNone) {
        if (room >= UINT32_MAX) out->error = kMailErrNoMemory;
        part->error = out->error != kMailErrNone ? out->error : kMailErrNoMemory;
        const int32_t error = part->error;
        if (out->length > before) MimeBufferUnappend(out, out->length - before);
        out->error = error;
        return 0;
    }
    return 1;
}

// The body with its transfer encoding undone, then converted into the local
// charset or appended as it is.
int DecodeAndConvert(MimePart* part, MimeBuffer* out, const char* body, int32_t bodyLength,
                     TransferEncoding encoding, int32_t kind, bool convert) {
    ScopedBuffer decoded;
    const char* data = body;
    uint32_t dataLength = static_cast<uint32_t>(bodyLength);
    if (encoding == TransferEncoding::kQuotedPrintable) {
        MimeBufferReserve(&decoded.b, static_cast<uint32_t>(bodyLength) + 1);
        MimeDecodeQuotedPrintable(&decoded.b, body, bodyLength);
    } else if (encoding == TransferEncoding::kBase64) {
        MimeBufferReserve(&decoded.b,
                          static_cast<uint32_t>((static_cast<int64_t>(bodyLength) + 3) / 4 * 3) + 1);
        MimeDecodeBase64(&decoded.b, body, bodyLength);
    }
    if (encoding != TransferEncoding::k7bit) {
        if (decoded.b.error != kMailErrNone) {
            part->error = decoded.b.error;
            return 0;
        }
        data = decoded.text() != nullptr ? decoded.text() : "";
        dataLength = decoded.b.length;
    }
    if (dataLength == 0) return 1;
    int ok;
    if (convert) {
        MimeBufferReserve(out, out->length + dataLength + 1);
        ok = MimeConvertCharset(part, out, kind, data, static_cast<int32_t>(dataLength));
    } else {
        ok = MimeBufferAppend(out, data, dataLength);
    }
    // A UTF-8 character without a Shift_JIS form is no failure of the
    // decode (the part's UTF-8 loss flag tells it); a failed append is.
    if (!ok && (!convert || out->error != kMailErrNone)) {
        part->error = out->error != kMailErrNone ? out->error : kMailErrNoMemory;
        return 0;
    }
    return 1;
}

}  // namespace

void MimePartInit(MimePart* part) {
    if (part == nullptr) return;
    part->text = nullptr;
    part->preview = nullptr;
    part->previewLength = 0;
    part->buffer = nullptr;
    part->length = 0;
    part->headerLength = 0;
    part->localCharset = 3;
    part->boundary = nullptr;
    part->children = nullptr;
    part->childCount = 0;
    part->error = kMailErrNone;
    part->detectedCharset = -1;
    part->utf8Loss = 0;
    part->utf8Mode = 2;
    part->lineBreakCut = 0;
}

void MimeMessageInit(MimePart* part) { MimePartInit(part); }

void MimePartFree(MimePart* part) {
    if (part == nullptr) return;
    delete[] part->buffer;
    delete[] part->preview;
    delete[] part->boundary;
    for (int32_t i = 0; i < part->childCount; ++i) {
        if (part->children[i] != nullptr) {
            MimePartFree(part->children[i]);
            delete part->children[i];
        }
    }
    delete[] part->children;
    part->buffer = part->preview = part->boundary = part->text = nullptr;
    part->children = nullptr;
    part->childCount = 0;
    part->previewLength = 0;
    part->length = 0;
    part->headerLength = 0;
    part->lineBreakCut = 0;
}

void MimeMessageFree(MimePart* part) { MimePartFree(part); }

int MimePartLoad(MimePart* part, const char* text, int32_t length, int32_t localCharset) {
    if (part == nullptr) return 0;
    part->localCharset = localCharset;
    part->error = kMailErrNone;
    if (text == nullptr || length < 0) {
        part->error = kMailErrNoData;
        return 0;
    }
    // Children kept from an earlier text must not refer into the storage
    // that goes away now.
    DetachOwnViews(part);
    delete[] part->buffer;
    delete[] part->preview;
    part->buffer = part->preview = part->text = nullptr;
    part->previewLength = 0;
    part->length = part->headerLength = 0;
    part->lineBreakCut = 0;
    const size_t n = length == 0 ? std::strlen(text) : static_cast<size_t>(length);
    if (n > 0x7FFFFFFEu) {
        part->error = kMailErrNoMemory;
        return 0;
    }
    char* copy = CopyText(text, n);
    if (copy == nullptr) {
        part->error = kMailErrNoMemory;
        return 0;
    }
    part->buffer = part->text = copy;
    part->length = static_cast<int32_t>(n);
    part->headerLength = HeaderLengthOf(copy, part->length);
    return 1;
}

int MimePartLoadBuffer(MimePart* part, char* buffer, int32_t offset, int32_t length,
                       int32_t localCharset) {
    if (part == nullptr) return 0;
    part->localCharset = localCharset;
    part->error = kMailErrNone;
    DetachOwnViews(part);
    if (buffer != part->buffer) delete[] part->buffer;
    part->buffer = buffer;
    part->lineBreakCut = 0;
    if (buffer == nullptr) {
        part->text = nullptr;
        part->length = part->headerLength = 0;
        return 1;
    }
    if (offset < 0) offset = 0;
    if (length <= 0) length = static_cast<int32_t>(std::strlen(buffer + offset));
    part->text = buffer + offset;
    part->length = length;
    part->text[length] = '\0';
    part->headerLength = HeaderLengthOf(part->text, length);
    return 1;
}

int MimePartSetPreview(MimePart* part, const char* data, uint32_t length) {
    if (part == nullptr) return 0;
    delete[] part->preview;
    part->preview = nullptr;
    part->previewLength = 0;
    if (data == nullptr) return 0;
    const uint32_t n = length < kMimePreviewMax ? length : kMimePreviewMax;
    char* copy = new (std::nothrow) char[n + 1]();
    if (copy == nullptr) {
        part->error = kMailErrNoMemory;
        return 0;
    }
    std::memcpy(copy, data, n);
    part->preview = copy;
    part->previewLength = static_cast<int32_t>(n);
    return 1;
}

int MimePartAppendRaw(MimePart* part, MimeBuffer* out) {
    if (part == nullptr || out == nullptr) return 0;
    part->error = kMailErrNone;
    if (part->text == nullptr) {
        part->error = kMailErrNoData;
        return 0;
    }
    if (!MimeBufferAppend(out, part->text, static_cast<uint32_t>(part->length))) {
        part->error = out->error;
        return 0;
    }
    return 1;
}

char* MimePartGetBody(MimePart* part) {
    if (part == nullptr || part->text == nullptr) return nullptr;
    // The body is handed out as NUL-terminated text the caller may change.
    if (!OwnText(part)) return nullptr;
    return part->text + part->headerLength;
}

int MimePartFindHeader(MimePart* part, const char* name, MimeBuffer* out, int32_t* position) {
    if (part == nullptr) return 0;
    part->error = kMailErrNone;
    if (part->text == nullptr) {
        part->error = kMailErrNoData;
        return 0;
    }
    if (name == nullptr || out == nullptr) return 0;
    size_t nameLen = std::strlen(name);
    if (nameLen + 2 > static_cast<size_t>(kMimeHeaderKeyMax)) {
        part->error = kMailErrInvalidArgument;
        return 0;
    }
    char key[kMimeHeaderKeyMax];
    std::memcpy(key, name, nameLen);
    if (nameLen == 0 || key[nameLen - 1] != ':') key[nameLen++] = ':';
    key[nameLen] = '\0';

    const char* text = part->text;
    const char* end = TextEnd(part);
    if (position != nullptr && (*position < 0 || *position > part->length)) return 0;
    const char* from = position != nullptr ? text + *position : text;
    // A name that starts past the header is never taken, so the search
    // ends where such a name would end instead of running through the body.
    const size_t lastStart = part->headerLength > 0 ? static_cast<size_t>(part->headerLength) - 1 : 0;
    const size_t limit = lastStart + nameLen;
    const char* searchEnd = limit < static_cast<size_t>(end - text) ? text + limit : end;
    const char* hit = FindAtLineStart(text, from, searchEnd, key, nameLen);
    // Only the header is searched: a part without a blank line can match at
    // its very start only, and a name right at the body start is body.
    if (hit == nullptr) return 0;
    if (part->headerLength > 0 ? hit - text >= part->headerLength : hit != text) return 0;
    const char* value = hit + nameLen;
    while (value < end && *value == ' ') ++value;
    const char* stop = value;
    while (stop < end) {
        if (*stop == '\r') {
            if (stop >= end - 2) break;
            if (stop[2] != ' ' && stop[2] != '\t') break;
        }
        ++stop;
    }
    if (position != nullptr) *position = static_cast<int32_t>(value - text);
    if (!MimeBufferAppend(out, value, static_cast<uint32_t>(stop - value))) {
        part->error = out->error;
        return 0;
    }
    return 1;
}

int MimePartGetHeader(MimePart* part, const char* name, MimeBuffer* out, int32_t* position) {
    if (out == nullptr) return 0;
    ScopedBuffer raw{ScopedBuffer::OneAppend{}};
    if (!MimePartFindHeader(part, name, &raw.b, position)) return 0;
    return MimeDecodeEncodedWords(part, out, name, raw.text() != nullptr ? raw.text() : "",
                                  static_cast<int32_t>(raw.b.length));
}

int MimePartFindHeaderParam(MimePart* part, const char* headerName, const char* paramName,
                            MimeBuffer* out, int32_t* position) {
    if (part == nullptr || headerName == nullptr || paramName == nullptr || out == nullptr) {
        return 0;
    }
    ScopedBuffer raw{ScopedBuffer::OneAppend{}};
    if (!MimePartFindHeader(part, headerName, &raw.b, position) || raw.b.length == 0) return 0;
    size_t nameLength = std::strlen(paramName);
    if (nameLength > 0 && paramName[nameLength - 1] == '=') --nameLength;
    const char* value = raw.text();
    const char* end = value + raw.b.length;
    const char* p = FindParamValue(value, end, paramName, nameLength);
    if (p == nullptr) return 0;
    while (p < end && IsParamBlank(*p)) ++p;
    const char* start = p;
    const char* stop = end;
    if (p < end && *p == '"') {
        start = p + 1;
        const void* q = std::memchr(start, '"', static_cast<size_t>(end - start));
        if (q != nullptr) stop = static_cast<const char*>(q);
    } else {
        const void* q = std::memchr(start, ';', static_cast<size_t>(end - start));
        if (q != nullptr) stop = static_cast<const char*>(q);
    }
    if (!MimeBufferAppend(out, start, static_cast<uint32_t>(stop - start))) {
        part->error = out->error;
        return 0;
    }
    return 1;
}

int MimeDecodeHeaderValue(MimePart* part, const char* headerName, const char* paramName,
                          MimeBuffer* out, int32_t* position) {
    if (out == nullptr) return 0;
    ScopedBuffer raw{ScopedBuffer::OneAppend{}};
    if (!MimePartFindHeaderParam(part, headerName, paramName, &raw.b, position)) return 0;
    return MimeDecodeEncodedWords(part, out, headerName, raw.text() != nullptr ? raw.text() : "",
                                  static_cast<int32_t>(raw.b.length));
}

int MimePartDecodeText(MimePart* part, MimeBuffer* out, int32_t wantUtf8) {
    return MimePartDecodeTextFields(part, out, wantUtf8, nullptr, nullptr);
}

int MimePartDecodeTextFields(MimePart* part, MimeBuffer* out, int32_t wantUtf8,
                             MimeHeaderField* type, MimeHeaderField* transfer) {
    return MimePartDecodeTextInPlace(part, out, wantUtf8, type, transfer, nullptr, nullptr);
}

int MimePartDecodeTextInPlace(MimePart* part, MimeBuffer* out, int32_t wantUtf8,
                              MimeHeaderField* type, MimeHeaderField* transfer,
                              const char** inPlace, int32_t* inPlaceLength) {
    if (inPlace != nullptr) *inPlace = nullptr;
    if (inPlaceLength != nullptr) *inPlaceLength = 0;
    if (type != nullptr) type->state = kMimeFieldUnknown;
    if (transfer != nullptr) transfer->state = kMimeFieldUnknown;
    if (part == nullptr || out == nullptr || part->text == nullptr) return 0;
    part->error = kMailErrNone;
    int32_t kind;
    TransferEncoding encoding;
    {
        // Each field is read into a buffer of its own, the caller's when it
        // asked for the field.
        ScopedBuffer ownType{ScopedBuffer::OneAppend{}};
        ScopedBuffer ownTransfer{ScopedBuffer::OneAppend{}};
        kind = BodyCharsetKind(part, type != nullptr ? type->value : &ownType.b, type);
        encoding = BodyTransferEncoding(
            part, transfer != nullptr ? transfer->value : &ownTransfer.b, transfer);
    }
    part->error = kMailErrNone;

    char* body = part->text + part->headerLength;
    int32_t bodyLength = part->length - part->headerLength;
    // A base64 body keeps its last line break: the decoder passes over
    // line breaks anyway.
    if (encoding != TransferEncoding::kBase64 && part->lineBreakCut == 0 &&
        !CutFinalLineBreak(part, &body, &bodyLength)) {
        return 0;
    }
    if (bodyLength <= 0) return 1;

    const bool convert = kind == kMimeKindJis || (kind == kMimeKindUtf8 && wantUtf8);
    // A 7bit body that is appended as it is, or converted from ISO-2022-JP
    // without a single escape sequence (one-byte text throughout, which the
    // conversion copies unchanged), is the decoded text itself: handed back
    // where it stands when the caller takes it so. The conversion still
    // notes the charset it found.
    if (inPlace != nullptr && inPlaceLength != nullptr && encoding == TransferEncoding::k7bit &&
        (!convert || (kind == kMimeKindJis &&
                      std::memchr(body, '\x1b', static_cast<size_t>(bodyLength)) == nullptr))) {
        if (convert && part->detectedCharset == -1) part->detectedCharset = kind;
        *inPlace = body;
        *inPlaceLength = bodyLength;
        return 1;
    }
    if (!convert && encoding == TransferEncoding::kBase64) {
        return DecodeBase64Binary(part, out, body, bodyLength);
    }
    return DecodeAndConvert(part, out, body, bodyLength, encoding, kind, convert);
}

int32_t MimeMessageParse(MimePart* part) {
    if (part == nullptr) return 0;
    part->error = kMailErrNone;
    if (part->text == nullptr) {
        part->error = kMailErrNoData;
        return 0;
    }
    if (part->childCount > 0) return part->childCount;

    std::string boundary;
    {
        ScopedBuffer type;
        if (!MimePartGetHeader(part, "Content-Type", &type.b, nullptr)) return 0;
        MimeBufferTerminate(&type.b);
        const char* value = type.text() != nullptr ? type.text() : "";
        if (MimeStrCaseStr(value, "multipart/") == nullptr) return 0;
        if (!MimeGetBoundary(value, &boundary)) return 0;
    }
    part->error = kMailErrNone;
    delete[] part->boundary;
    part->boundary = CopyText(("--" + boundary).c_str(), boundary.size() + 2);
    if (part->boundary == nullptr) {
        part->error = kMailErrNoMemory;
        return 0;
    }
    const size_t boundaryLen = boundary.size() + 2;
    const char* end = TextEnd(part);
    // Start on the CR LF that ends the header, so that a delimiter right at
    // the body start is found.
    const char* pos = part->text + (part->headerLength >= 2 ? part->headerLength - 2 : 0);
    const char* partStart = nullptr;
    for (;;) {
        const bool found = MimeFindNextDelimiter(part, &pos);
        if (partStart != nullptr) {
            if (pos <= partStart) break;
            MimePart* child = new (std::nothrow) MimePart;
            if (child != nullptr) {
                // The child refers to its text in place (see IsView).
                MimePartInit(child);
                child->localCharset = part->localCharset;
                child->text = const_cast<char*>(partStart);
                child->length = static_cast<int32_t>(pos - partStart);
                child->headerLength = HeaderLengthOf(child->text, child->length);
                if (!MimePtrArrayAppend(reinterpret_cast<void***>(&part->children),
                                        &part->childCount, child)) {
                    delete child;
                }
            }
        }
        if (!found) break;
        pos += boundaryLen;
        pos = SkipBlanks(pos, end);
        if (pos + 1 < end && pos[0] == '\r' && pos[1] == '\n') {
            pos += 2;
        } else if (pos + 1 < end && pos[0] == '-' && pos[1] == '-') {
            const char* after = SkipBlanks(pos + 2, end);
            if (after >= end || *after == '\0' ||
                (after + 1 < end && after[0] == '\r' && after[1] == '\n')) {
                break;
            }
        }
        partStart = pos;
    }
    return part->childCount;
}

int MimeMessageGetPart(MimePart* part, uint32_t index, MimePart** child) {
    if (part == nullptr) return 0;
    part->error = kMailErrNone;
    if (child == nullptr || index >= static_cast<uint32_t>(part->childCount)) return 0;
    *child = part->children[index];
    return 1;
}
