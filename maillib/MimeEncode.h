// Transfer and header encodings of the mail library.
//
// Base64 and quoted-printable over mail buffers; MIME encoded words ("B"
// encoding) for outgoing header texts and display names; and the decoding of
// encoded words in received header values. Every function appends to a mail
// buffer given by the caller and terminates it. The base64 encoder and the
// header encoders return 0 when an append fails (the buffer's or record's
// error is then set); the decoders and the quoted-printable encoder return 1
// and never reject input: invalid characters decode to defined values, and a
// truncated last group, escape or word is dropped, never read past.
#ifndef MAILLIB_MIMEENCODE_H_
#define MAILLIB_MIMEENCODE_H_

#include <cstdint>

#include "maillib/MimeBuffer.h"

struct MimePart;
struct SmtpAddress;
struct SmtpMessage;

// Base64 of `length` bytes (0: up to the first NUL), without line breaks.
// 0 for a null buffer or data (error 3) or when the append fails (error 1).
int MimeEncodeBase64(MimeBuffer* out, const unsigned char* data, uint32_t length);

// Decodes at most `length` characters of base64: CR, LF and space skipped;
// every other character outside the alphabet, '=' included, is a zero member
// that shortens its group; stops at a NUL; a partial last group is dropped.
int MimeDecodeBase64(MimeBuffer* out, const char* text, int32_t length);

// Quoted-printable lines are broken once they hold more than this many
// characters, so a line carries at most 79 before its soft break.
constexpr int kMimeQuotedPrintableLine = 76;

// Quoted-printable of a NUL-terminated text: '!'..'~' except '=' kept, every
// other byte "=%02X", a soft break "=\r\n" before a byte once the line holds
// more than kMimeQuotedPrintableLine characters. 0 for a null buffer or text,
// or an empty text (nothing written).
int MimeEncodeQuotedPrintable(MimeBuffer* out, const char* text);

// Decodes `length` bytes of quoted-printable: "=\r\n" dropped, "=XY" one byte,
// an '=' with fewer than two bytes left ends the decoding.
int MimeDecodeQuotedPrintable(MimeBuffer* out, const char* data, int32_t length);

// Encodes a header text (Subject, Comments, X-Mailer, References,
// In-Reply-To, attachment names) for the record's charsets and replaces
// *field with a new buffer holding it; an empty or null text leaves *field
// null and returns 1. Once the text has shown an 8-bit character, every chunk
// from there on is one encoded word; chunks are folded with "\r\n ". A text
// holding CR or LF is refused with error 3 and *field is left as it was.
int SmtpEncodeHeaderText(SmtpMessage* record, MimeBuffer** field, const char* text);

// Parses one entry of an address list at *cursor into `out` (appending to its
// text) and advances *cursor to the end of the entry (before trailing spaces
// and the ','). A display name or comment with 8-bit characters is written as
// one encoded word unless `raw` is set. out->addrStart/addrEnd give the
// addr-spec within out->text. Inside a quoted display name a backslash and
// the ASCII byte after it are a quoted pair, kept as they are. An empty or
// unbalanced entry gives error 3 (when `error` is given) and 0; an entry
// without any address gives 0 without a code.
int SmtpParseAddressEntry(int32_t mailCharset, int32_t localCharset, SmtpAddress* out,
                          const char** cursor, int32_t* error, int32_t raw);

// SmtpParseAddressEntry with the record's charsets and error field, encoding
// on; terminates out->text on success.
int SmtpParseAddress(SmtpMessage* record, SmtpAddress* out, const char** cursor);

// Decodes the encoded words of a received header value (`length` bytes; -1:
// up to the NUL) into the part's local charset, unfolding continuation lines.
// `headerName` decides whether a broken last word is cut off ("Content-Type",
// "Content-Disposition"). Returns 1, or 0 for a null part or buffer.
int MimeDecodeEncodedWords(MimePart* part, MimeBuffer* out, const char* headerName,
                           const char* text, int32_t length);

#endif  // MAILLIB_MIMEENCODE_H_
