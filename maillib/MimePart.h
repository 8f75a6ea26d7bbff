// A MIME part of a received message: the raw text of a whole message or of one
// body part, in a buffer the part owns, with its parsed children.
//
// The record's layout is fixed here so that the header decoders can use the
// part's charset settings; loading, header lookup, multipart parsing and body
// decoding are built with the MIME reader that fills these records.
#ifndef MAILLIB_MIMEPART_H_
#define MAILLIB_MIMEPART_H_

#include <cstdint>

#include "maillib/MimeBuffer.h"

struct MimePart {
    char* text;               // first byte of the part's header inside `buffer`
    char* preview;            // owned copy of at most 512 body bytes, or null
    int32_t previewLength;
    char* buffer;             // owned allocation holding the text, NUL after `length`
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
};

// Charset kinds of MimeConvertCharset.
constexpr int32_t kMimeKindJis = 1;   // ISO-2022-JP
constexpr int32_t kMimeKindUtf8 = 5;  // UTF-8

// Converts `length` bytes of received text for this part and appends the
// result to `out` (terminated). Kind 1 (ISO-2022-JP) becomes the part's local
// charset (2 EUC-JP, 3 Shift_JIS; any other: a plain copy); kind 5 (UTF-8)
// becomes Shift_JIS with the part's UTF-8 mode, setting the part's UTF-8 loss
// flag when a character had no Shift_JIS form; any other kind writes nothing
// and gives 1. The part's detected charset takes the kind when it is still -1.
// Returns 1, or 0 when an append fails.
int MimeConvertCharset(MimePart* part, MimeBuffer* out, int32_t kind, const char* data,
                       int32_t length);

#endif  // MAILLIB_MIMEPART_H_
