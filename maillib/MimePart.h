// A MIME part of a received message: the raw text of a whole message or of one
// body part, in a buffer the part owns, with its parsed children.
//
// A whole message and a body part use the same record; a parsed message owns
// its child parts. A child refers to its text inside its parent's storage
// (its buffer is null, and its text is not NUL-terminated there) until its
// text is written or handed out (DecodeText's cut, GetBody) or the storage it
// refers into is replaced; then it takes its own copy, so every result is
// that of a child loaded with a copy of its text. Everything is byte-oriented on C strings inside the part's
// own buffer; results are appended to mail buffers and, unless a decoding or
// conversion step terminates them, left unterminated (callers finish with
// MimeBufferTerminate). Nothing here throws: failures return 0 and leave a
// code of MailError.h in the part's error field.
#ifndef MAILLIB_MIMEPART_H_
#define MAILLIB_MIMEPART_H_

#include <cstdint>

#include "maillib/MimeBuffer.h"

struct MimePart {
    char* text;               // first byte of the part's header inside `buffer`
    char* preview;            // owned copy of at most 512 body bytes, or null
    int32_t previewLength;
    char* buffer;             // owned allocation holding the text, NUL after `length`;
                              // null for a child that refers into its parent's text
    int32_t length;           // bytes of text
    int32_t headerLength;     // offset of the body: just after the first "\r\n\r\n", or 0
    int32_t localCharset;     // 3 Shift_JIS (default) or 2 EUC-JP: target of ISO-2022-JP
    char* boundary;           // owned "--" + boundary of a multipart part, or null
    MimePart** children;      // owned array of owned child parts
    int32_t childCount;
    int32_t error;            // MailError.h
    int32_t detectedCharset;  // -1 until the first conversion, then its kind (1 or 5)
    int32_t utf8Loss;         // 1 once a UTF-8 conversion met a character without Shift_JIS form
    int32_t utf8Mode;         // how such characters are written (HUtf8ToSjisMode), 2 by default
    int32_t lineBreakCut;     // 1 once DecodeText cut the body's final line break
};

// Charset kinds of MimeConvertCharset.
constexpr int32_t kMimeKindJis = 1;   // ISO-2022-JP
constexpr int32_t kMimeKindUtf8 = 5;  // UTF-8

// Converts `length` bytes of received text for this part and appends the
// result to `out` (terminated). Kind 1 (ISO-2022-JP) becomes the part's local
// charset (2 EUC-JP, 3 Shift_JIS; any other: a plain copy); kind 5 (UTF-8)
// becomes Shift_JIS with the part's UTF-8 mode, setting the part's UTF-8 loss
// flag when a character had no Shift_JIS form; any other kind writes nothing
// and gives 1. The part's detected charset takes the kind (whichever it is)
// when it is still -1. Returns the conversion's result: 1, or 0 when an
// append fails or a UTF-8 character had no Shift_JIS form.
int MimeConvertCharset(MimePart* part, MimeBuffer* out, int32_t kind, const char* data,
                       int32_t length);

// Limits on received text.
// Header and parameter names are copied into a key of this size; longer
// names are refused with error 3 (no real field name comes near it).
constexpr int32_t kMimeHeaderKeyMax = 1024;
// The preview keeps at most this many body bytes.
constexpr uint32_t kMimePreviewMax = 512;
// Nested multiparts skipped while a parent is split: deeper nesting is not
// followed (the delimiter search simply goes on), so hostile nesting cannot
// exhaust the stack.
constexpr int32_t kMimeNestingMax = 32;

// All pointers null, lengths and counts 0, error 0, local charset 3,
// detected charset -1, UTF-8 loss 0, UTF-8 mode 2, no line break cut.
void MimePartInit(MimePart* part);
void MimeMessageInit(MimePart* part);
// Deletes buffer, preview and boundary, then every child (recursively) and
// the children array. The part is left as after Init (its settings kept).
void MimePartFree(MimePart* part);
void MimeMessageFree(MimePart* part);

// Copies `length` bytes of text (0: up to the NUL) into a new buffer the part
// owns. Error 1 and 0 when memory runs out; error 2 for null text.
int MimePartLoad(MimePart* part, const char* text, int32_t length, int32_t localCharset);
// Takes `buffer` (allocated with new[]) over; the text starts at buffer +
// offset and runs `length` bytes (0: up to the NUL). A NUL is stored behind
// it, so the buffer must hold offset + length + 1 bytes. Returns 1.
int MimePartLoadBuffer(MimePart* part, char* buffer, int32_t offset, int32_t length,
                       int32_t localCharset);
// Keeps a copy of at most 512 bytes of `data`; null data: 0.
int MimePartSetPreview(MimePart* part, const char* data, uint32_t length);
// Appends the part's whole text (header and body, undecoded).
int MimePartAppendRaw(MimePart* part, MimeBuffer* out);
// text + header length, or null when the part has no text. The body is
// NUL-terminated: a child still referring into its parent's text takes its
// own copy first (null with error 1 when memory runs out).
char* MimePartGetBody(MimePart* part);

// Appends the raw value of the header field `name` (with or without the
// trailing ':'): continuation lines stay with their CR LF and blank. Only the
// header is searched, and a name matches only at a line start. With
// `position` given the search starts at that offset from the text, and the
// value's offset is stored there, so that a later call finds the next field
// of that name. 0 when there is no such field (no error code).
int MimePartFindHeader(MimePart* part, const char* name, MimeBuffer* out, int32_t* position);
// MimePartFindHeader with encoded words decoded into the local charset and
// continuation lines unfolded; the result is terminated.
int MimePartGetHeader(MimePart* part, const char* name, MimeBuffer* out, int32_t* position);
// Appends the raw value of parameter `paramName` (with or without '=') of the
// header field `headerName`: a quoted value without its quotes, otherwise up
// to the first ';'. The parameter is found by its whole name, ASCII case
// ignored, at the start of an item of the ';'-separated value.
int MimePartFindHeaderParam(MimePart* part, const char* headerName, const char* paramName,
                            MimeBuffer* out, int32_t* position);
// MimePartFindHeaderParam with encoded words decoded (file names).
int MimeDecodeHeaderValue(MimePart* part, const char* headerName, const char* paramName,
                          MimeBuffer* out, int32_t* position);
// Appends the decoded body in the local charset. ISO-2022-JP text (and text
// parts without a charset) is converted; UTF-8 only when `wantUtf8` is set.
// Except for base64 the body's final line break is cut off in place, once:
// a second decode of the same text gives the same result.
int MimePartDecodeText(MimePart* part, MimeBuffer* out, int32_t wantUtf8);

// A header field the decode reads anyway, handed back so that its caller
// need not search the header again. `value` is the caller's buffer, empty
// (its data null) and with a grow step of its own choosing; it receives the
// raw value as MimePartFindHeader appends it. `state` tells what a
// MimePartFindHeader of that field would answer now: found (the value in
// `value`), absent, or unknown (search again yourself).
constexpr int32_t kMimeFieldUnknown = -1;
constexpr int32_t kMimeFieldAbsent = 0;
constexpr int32_t kMimeFieldFound = 1;
struct MimeHeaderField {
    MimeBuffer* value;
    int32_t state;
};
// MimePartDecodeText that hands back the Content-Type field (`type`) and the
// Content-Transfer-Encoding field (`transfer`) it reads to choose the
// decoding; either may be null. Every field not read is unknown.
int MimePartDecodeTextFields(MimePart* part, MimeBuffer* out, int32_t wantUtf8,
                             MimeHeaderField* type, MimeHeaderField* transfer);
// MimePartDecodeTextFields that does not copy a body it would append
// unchanged (no transfer encoding, and no conversion or an ISO-2022-JP one
// of text without escape sequences): `*inPlace` and `*inPlaceLength` then
// give the decoded text inside the part's own text (valid while the part's
// text is), and nothing is appended to `out`. Otherwise `*inPlace` is null
// and the decode is appended to `out` as MimePartDecodeTextFields does. The
// part is left as MimePartDecodeTextFields leaves it either way.
int MimePartDecodeTextInPlace(MimePart* part, MimeBuffer* out, int32_t wantUtf8,
                              MimeHeaderField* type, MimeHeaderField* transfer,
                              const char** inPlace, int32_t* inPlaceLength);

// Splits a multipart part into children (once; later calls return the same
// count). Returns the child count, 0 for a part that is not multipart.
int32_t MimeMessageParse(MimePart* part);
// The child at `index`, or 0 when there is none.
int MimeMessageGetPart(MimePart* part, uint32_t index, MimePart** child);

#endif  // MAILLIB_MIMEPART_H_
