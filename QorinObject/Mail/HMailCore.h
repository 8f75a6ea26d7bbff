#ifndef QORINOBJECT_MAIL_HMAILCORE_H_
#define QORINOBJECT_MAIL_HMAILCORE_H_

// HMailCore: the MIME logic that a whole mail (HMail) and each of its parts
// (HMailPart) share: the parsed Content-Type and its content kind, the file
// name, the decoded text body, and the charset state met while decoding.
// The message record it works on belongs to the mail (or to the enclosing
// record), never to the core. The parsing itself is the mail library's
// (maillib/MimePart.h).

#include <cstdint>

#include "VESKTools/HString.h"

struct MimeBuffer;
struct MimePart;

// Content kinds: the index into HMailCore::kKindNames.
enum HMailKind : int32_t {
    kMailKindAlternative = 0,  // "multipart/alternative"
    kMailKindMultipart = 1,    // "multipart"
    kMailKindTextPlain = 2,
    kMailKindTextHtml = 3,
    kMailKindApplication = 4,
    kMailKindGif = 5,
    kMailKindJpeg = 6,
    kMailKindPJpeg = 7,
    kMailKindPng = 8,
    kMailKindVCard = 9,
    kMailKindOther = 10,
    kMailKindUnknown = 11,  // no source
};

// Nested multipart containers are followed at most this deep when a body is
// decoded, written or measured: a hostile mail nested thousands of levels
// deep must not exhaust the stack, and no real mail nests this far.
constexpr int32_t kMailNestingMax = 11;
// A body is written to standard output in pieces of at most this many bytes.
constexpr int32_t kMailWritePieceMax = 65535;

// Charset codes of a core (the record's detected charset).
constexpr int32_t kMailCharsetNone = -1;
constexpr int32_t kMailCharsetJis = 1;
constexpr int32_t kMailCharsetUtf8 = 5;

class HMailCore {
public:
    static const char* const kKindNames[12];

    HMailCore();
    explicit HMailCore(MimePart* source);
    virtual ~HMailCore();
    HMailCore(const HMailCore&) = delete;
    HMailCore& operator=(const HMailCore&) = delete;

    // The message record of this part, or null; a whole mail reads its raw
    // text here on first use.
    virtual MimePart* GetSource();

    // Classifies the part once (later calls return at once): kind 11
    // without a source; text/plain without a Content-Type; otherwise the
    // first table name that occurs in ContentType or begins MIMEType.
    void ParseContentType();
    // Folds a record's conversion failure and first charset into the core.
    void TakeSourceFlags(const MimePart* record);
    // The same from another core.
    void TakePartFlags(const HMailCore& other);
    // The text body into `buffer` (NUL-terminated): a text/plain part, the
    // first text/plain (or nested alternative) of an alternative, the first
    // sub-part of another multipart when it is one of those. False when
    // there is none or `depth` reached kMailNestingMax.
    bool DecodeBody(MimeBuffer* buffer, int32_t depth);
    // Writes the body of the first leaf of the requested kind (the own kind
    // when `typeText` is null or empty) to standard output, after flushing
    // the page output buffered so far. UTF-8 text is written unconverted.
    void WriteContents(const char* typeText);
    // The byte length of the body that WriteContents would write for that
    // kind; 0 when there is none.
    int32_t GetContentSize(int32_t kind);
    // The file name once: the "name" parameter of Content-Type, else the
    // "filename" parameter of Content-Disposition, blanks and tabs as '_';
    // "notitle.eml" for message/rfc822 and "notitle" for others without a
    // name; nothing without a source.
    void ParseFileName();
    // The file name decoded with characters that Shift_JIS lacks written as
    // "&#x%X;" references; cached.
    const HString& GetFileNameNCR();

    // The requested kind of a type text: the first table name 0-9 that
    // occurs in it, 10 when none does.
    static int32_t KindOfTypeText(const char* typeText);

    int32_t GetKind() const { return m_kind; }
    // The kind name ("unknown" before the parse).
    const char* GetKindName() const;
    const HString& GetContentType() const { return m_contentType; }
    const HString& GetMIMEType() const { return m_mimeType; }
    const HString& GetMainType() const { return m_mainType; }
    const HString& GetSubType() const { return m_subType; }
    const HString& GetRawFileName() const { return m_rawFileName; }
    const HString& GetFileName() const { return m_fileName; }
    int32_t GetCharsetCode() const { return m_charset; }
    int32_t GetConvertFailure() const { return m_convertFailure; }
    int32_t GetUtf8Mode() const { return m_utf8Mode; }
    void SetUtf8Mode(int32_t mode) { m_utf8Mode = mode; }

protected:
    // Forgets the record (the mail unloaded the object that held it).
    void ForgetSource() { m_source = nullptr; }
    // The walk of WriteContents (write set) or GetContentSize: the byte
    // count of the first matching leaf, -1 when none was found.
    int64_t WalkContents(int32_t requested, bool write, int32_t depth);
    // The decoded file name of one of the two parameters into `out` with the
    // given UTF-8 mode; false when neither is there.
    bool DecodeFileNameParameter(MimePart* record, int32_t utf8Mode, HString& out);
    // "notitle.eml" or "notitle".
    const char* FallbackFileName() const;

    MimePart* m_source = nullptr;
    int32_t m_kind = -1;
    HString m_contentType;
    HString m_mimeType;
    HString m_mainType;
    HString m_subType;
    HString m_rawFileName;
    HString m_fileName;
    HString m_fileNameNCR;
    int32_t m_charset = kMailCharsetNone;
    int32_t m_convertFailure = 0;
    int32_t m_utf8Mode = 2;
};

#endif  // QORINOBJECT_MAIL_HMAILCORE_H_
