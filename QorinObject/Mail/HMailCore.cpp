/*
 * Classifies a MIME record by its Content-Type and, guided by that kind, decodes its text body,
 * writes or measures a leaf of a requested kind, and works out a file name. These paths first call
 * ParseContentType, which does its work once, and then ask GetSource for the record. Containers
 * are walked by wrapping a sub-part in a temporary core that receives the parent's UTF-8 mode.
 * Conversion failure and charset gather in the core during decoding, so they can still change
 * after the first read.
 */
#include "QorinObject/Mail/HMailCore.h"

#include <cstdio>
#include <cstring>

#include "VESKTools/HException.h"
#include "maillib/MimeBuffer.h"
#include "maillib/MimePart.h"
#include "server/HOutputBuffer.h"

namespace {

// A mail buffer released at the end of a scope.
struct ScopedMimeBuffer {
    MimeBuffer b;
    ScopedMimeBuffer() { MimeBufferInit(&b); }
    ~ScopedMimeBuffer() { MimeBufferFree(&b); }
    ScopedMimeBuffer(const ScopedMimeBuffer&) = delete;
    ScopedMimeBuffer& operator=(const ScopedMimeBuffer&) = delete;
    const char* text() const {
        return b.data != nullptr ? reinterpret_cast<const char*>(b.data) : "";
    }
};

// A decoded header or parameter value as a string (up to a NUL it holds).
void AssignBuffer(HString& out, const MimeBuffer& buffer) {
    const char* data = buffer.data != nullptr ? reinterpret_cast<const char*>(buffer.data) : "";
    // strnlen stops at the buffer's length, so a value without a closing NUL is not read past its
    // end.
    out.AssignChars(data, static_cast<int32_t>(strnlen(data, buffer.length)));
}

void ReplaceBlanks(HString& name) {
    name.ReplaceChar(' ', '_');
    name.ReplaceChar('\t', '_');
}

// Writes the bytes to the output stream in pieces of at most 65,535 bytes,
// stopping at a failed or short write.
void WritePieces(const unsigned char* data, uint32_t length) {
    FILE* stream = GetOutputStream();
    uint32_t done = 0;
    while (done < length) {
        const uint32_t rest = length - done;
        // A body of 150,000 bytes goes out as 65,535, 65,535 and 18,930.
        const size_t piece = rest < kMailWritePieceMax ? rest : kMailWritePieceMax;
        if (std::fwrite(data + done, 1, piece, stream) != piece) break;
        done += static_cast<uint32_t>(piece);
    }
    std::fflush(stream);
}

}  // namespace

// The index is the kind, and the searches take the first hit, so order matters:
// multipart/alternative contains multipart and must stand before it. The searches stop before the
// last two names.
const char* const HMailCore::kKindNames[12] = {
    "multipart/alternative",
    "multipart",
    "text/plain",
    "text/html",
    "application",
    "image/gif",
    "image/jpeg",
    "image/pjpeg",
    "image/png",
    "text/x-vcard",
    "other",
    "unknown",
};

HMailCore::HMailCore() = default;

HMailCore::HMailCore(MimePart* source) : m_source(source) {}

HMailCore::~HMailCore() = default;

MimePart* HMailCore::GetSource() { return m_source; }

const char* HMailCore::GetKindName() const {
    return m_kind >= 0 && m_kind <= kMailKindUnknown ? kKindNames[m_kind]
                                                     : kKindNames[kMailKindUnknown];
}

int32_t HMailCore::KindOfTypeText(const char* typeText) {
    if (typeText == nullptr) return kMailKindOther;
    for (int32_t i = 0; i < kMailKindOther; ++i) {
        if (std::strstr(typeText, kKindNames[i]) != nullptr) return i;
    }
    return kMailKindOther;
}

void HMailCore::ParseContentType() {
    if (m_kind != -1) return;
    // Set before the record is asked for: a core without one stays unknown, and the test above
    // ends later calls.
    m_kind = kMailKindUnknown;
    MimePart* record = GetSource();
    if (record == nullptr) return;
    record->utf8Mode = m_utf8Mode;
    ScopedMimeBuffer value;
    if (!MimePartGetHeader(record, "Content-Type", &value.b, nullptr)) {
        m_kind = kMailKindTextPlain;
        m_contentType = "text/plain";
        m_mimeType = "text/plain";
        m_mainType = "text";
        m_subType = "plain";
        return;
    }
    TakeSourceFlags(record);
    AssignBuffer(m_contentType, value.b);
    const int32_t semicolon = m_contentType.FindChar(';');
    m_mimeType = semicolon >= 0 ? m_contentType.Left(semicolon) : m_contentType;
    m_mimeType.TrimLeft();
    m_mimeType.TrimRight();
    const int32_t slash = m_mimeType.FindChar('/');
    if (slash >= 0) {
        m_mainType = m_mimeType.Left(slash);
        m_subType = m_mimeType.MidToEnd(slash + 1);
    } else {
        m_mainType = m_mimeType;
        m_subType.SetLength(0);
    }
    for (int32_t i = 0; i < kMailKindOther; ++i) {
        const int32_t n = static_cast<int32_t>(std::strlen(kKindNames[i]));
        // The search in the full value respects case; the prefix test on the MIME type does not.
        // TEXT/HTML misses the first test and is caught by the second, as kind 3.
        if (m_contentType.Find(kKindNames[i]) >= 0 ||
            (m_mimeType.GetLength() >= n &&
             HStrNCmpNoCase(m_mimeType.GetText(), kKindNames[i], n) == 0)) {
            m_kind = i;
            return;
        }
    }
    // A bare "text" without a subtype counts as plain text; a type such as video/mp4 ends up as
    // other.
    m_kind = HStrCmpNoCase(m_mimeType.GetText(), "text") == 0 ? kMailKindTextPlain : kMailKindOther;
}

void HMailCore::TakeSourceFlags(const MimePart* record) {
    if (record == nullptr) return;
    if (record->utf8Loss != 0) m_convertFailure = 1;
    if (m_charset == kMailCharsetNone && record->detectedCharset != -1) {
        m_charset = record->detectedCharset;
    }
}

void HMailCore::TakePartFlags(const HMailCore& other) {
    if (other.m_convertFailure != 0) m_convertFailure = 1;
    if (m_charset == kMailCharsetNone && other.m_charset != kMailCharsetNone) {
        m_charset = other.m_charset;
    }
}

bool HMailCore::DecodeBody(MimeBuffer* buffer, int32_t depth) {
    if (buffer == nullptr || depth >= kMailNestingMax) return false;
    ParseContentType();
    MimePart* record = GetSource();
    if (m_kind == kMailKindUnknown || record == nullptr) return false;
    record->utf8Mode = m_utf8Mode;
    const int32_t count = MimeMessageParse(record);
    if (m_kind == kMailKindTextPlain && count == 0) {
        // The body is appended, so success is judged by the growth of the buffer and not by its
        // length, which may include earlier text.
        const uint32_t before = buffer->length;
        if (!MimePartDecodeText(record, buffer, 1) || buffer->length <= before) return false;
        if (!MimeBufferTerminate(buffer)) HTHROW(HToolsException, 2);
        TakeSourceFlags(record);
        return true;
    }
    if (m_kind != kMailKindAlternative && m_kind != kMailKindMultipart) return false;
    for (int32_t i = 0; i < count; ++i) {
        MimePart* child = nullptr;
        if (!MimeMessageGetPart(record, static_cast<uint32_t>(i), &child)) break;
        HMailCore part(child);
        part.m_utf8Mode = m_utf8Mode;
        part.ParseContentType();
        // The first sub-part of either kind decides the result, even when its decoding fails. In
        // an alternative of HTML then plain text, the HTML is passed over and the plain text
        // decoded; the same order in a multipart/mixed gives false.
        if (part.m_kind == kMailKindTextPlain || part.m_kind == kMailKindAlternative) {
            const bool decoded = part.DecodeBody(buffer, depth + 1);
            // The temporary core ends with this return, so its flags are taken over here, also
            // when decoding failed.
            TakePartFlags(part);
            return decoded;
        }
        // Only an alternative looks past its first sub-part.
        if (m_kind == kMailKindMultipart) return false;
    }
    return false;
}

// One walk serves both uses, so the size reported and the bytes written come from the same leaf.
// Each nested container uses up one level of depth.
int64_t HMailCore::WalkContents(int32_t requested, bool write, int32_t depth) {
    if (depth >= kMailNestingMax) return 0;
    ParseContentType();
    MimePart* record = GetSource();
    if (m_kind == kMailKindUnknown || record == nullptr) return 0;
    const int32_t count = MimeMessageParse(record);
    // Kinds from text/plain upward are leaves, the two below are containers. A leaf kind whose
    // record still has sub-parts yields nothing.
    if (m_kind >= kMailKindTextPlain) {
        if (m_kind != requested || count != 0) return 0;
        ScopedMimeBuffer body;
        record->utf8Mode = m_utf8Mode;
        if (!MimePartDecodeText(record, &body.b, 0) || body.b.length == 0) return 0;
        if (write) {
            // Page output waits in its own buffer while the body goes straight to the stream;
            // without the flush the body could overtake it.
            FlushOutputBuffer();
            WritePieces(body.b.data, body.b.length);
        }
        return body.b.length;
    }
    for (int32_t i = 0; i < count; ++i) {
        MimePart* child = nullptr;
        if (!MimeMessageGetPart(record, static_cast<uint32_t>(i), &child)) break;
        HMailCore part(child);
        part.m_utf8Mode = m_utf8Mode;
        part.ParseContentType();
        // Asked for text/html, a multipart/mixed whose first part is an alternative of plain text
        // and HTML enters that alternative, passes the plain text and ends at the HTML leaf.
        if (part.m_kind == requested || part.m_kind == kMailKindAlternative) {
            return part.WalkContents(requested, write, depth + 1);
        }
        if (m_kind == kMailKindMultipart) break;
    }
    return 0;
}

void HMailCore::WriteContents(const char* typeText) {
    int32_t requested;
    if (typeText == nullptr || *typeText == '\0') {
        ParseContentType();
        requested = m_kind;
    } else {
        requested = KindOfTypeText(typeText);
    }
    WalkContents(requested, true, 0);
}

int32_t HMailCore::GetContentSize(int32_t kind) {
    const int64_t size = WalkContents(kind, false, 0);
    // Clamped because a body length is unsigned: 3,000,000,000 bytes are reported as 2,147,483,647
    // instead of turning negative.
    return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

bool HMailCore::DecodeFileNameParameter(MimePart* record, int32_t utf8Mode, HString& out) {
    const int32_t saved = record->utf8Mode;
    record->utf8Mode = utf8Mode;
    ScopedMimeBuffer value;
    MimeDecodeHeaderValue(record, "Content-Type", "name", &value.b, nullptr);
    if (value.b.length == 0) {
        MimeBufferClear(&value.b);
        MimeDecodeHeaderValue(record, "Content-Disposition", "filename", &value.b, nullptr);
    }
    // Put back before either return, because GetFileNameNCR decodes with mode 1 on a record that
    // other reads share.
    record->utf8Mode = saved;
    if (value.b.length == 0) return false;
    AssignBuffer(out, value.b);
    // A value that begins with NUL has a length but yields an empty string, and counts as no name.
    return !out.IsEmpty();
}

const char* HMailCore::FallbackFileName() const {
    return HStrCmpNoCase(m_mimeType.GetText(), "message/rfc822") == 0 ? "notitle.eml" : "notitle";
}

void HMailCore::ParseFileName() {
    if (!m_fileName.IsEmpty()) return;
    ParseContentType();
    MimePart* record = GetSource();
    if (record == nullptr) return;
    HString value;
    if (DecodeFileNameParameter(record, m_utf8Mode, value)) {
        TakeSourceFlags(record);
        // "my report.pdf" stays so in the raw name and becomes my_report.pdf in the file name.
        m_rawFileName = value;
        m_fileName = value;
        ReplaceBlanks(m_fileName);
    } else {
        m_fileName = FallbackFileName();
    }
}

const HString& HMailCore::GetFileNameNCR() {
    if (!m_fileNameNCR.IsEmpty()) return m_fileNameNCR;
    ParseContentType();
    MimePart* record = GetSource();
    if (record == nullptr) return m_fileNameNCR;
    HString value;
    if (DecodeFileNameParameter(record, 1, value)) {
        m_rawFileName = value;
        m_fileNameNCR = value;
        ReplaceBlanks(m_fileNameNCR);
    } else {
        m_fileNameNCR = FallbackFileName();
    }
    return m_fileNameNCR;
}
