// Japanese charset conversions of the mail library.
//
// Mail travels in ISO-2022-JP ("JIS"); local text is Shift_JIS or EUC-JP.
// The conversions between JIS X 0208 code points and the two local forms are
// table-free arithmetic (vendor and user-defined codes go through the same
// arithmetic, nothing is folded); only half-width katakana use a table, and
// they become full-width on the way out. Every conversion appends to a mail
// buffer and terminates it. Converters into JIS return 0 when an append
// fails; converters out of JIS do not test their appends and return 1.
// These are the mail library's own conversions, separate from those of the
// string type.
#ifndef MAILLIB_MIMECHARSET_H_
#define MAILLIB_MIMECHARSET_H_

#include <cstdint>

#include "maillib/MimeBuffer.h"

// Local charset codes (the local charset fields of the POP3, SMTP and MIME
// part records).
constexpr int32_t kMimeLocalJis = 1;   // ISO-2022-JP, text already in mail form
constexpr int32_t kMimeLocalEuc = 2;   // EUC-JP
constexpr int32_t kMimeLocalSjis = 3;  // Shift_JIS (the default)

// Mail charset codes (also indices into MimeCharsetNames).
constexpr int32_t kMimeMailAscii = 0;  // "us-ascii"
constexpr int32_t kMimeMailJis = 1;    // "iso-2022-jp" (the default)
// Index of the name used for encoded words written while the mail charset is
// US-ASCII.
constexpr int32_t kMimeCharsetLatin1 = 4;

// "us-ascii", "iso-2022-jp", "euc-jp", "shift-jis", "iso-8859-1".
extern const char* const MimeCharsetNames[5];

// The name at `index` of MimeCharsetNames, or null outside 0..4.
const char* MimeCharsetName(int32_t index);

// The local charset code a charset name selects: kMimeLocalSjis when it
// contains "sjis" or "pck" (tested first), kMimeLocalEuc when it contains
// "euc" (ASCII case ignored), 0 when it names neither (or is null).
int32_t MimeLocalCharsetFromName(const char* name);

// ISO-2022-JP to Shift_JIS / EUC-JP. Escapes switch between one-byte and
// two-byte mode; in two-byte mode every two bytes form one pair (a final odd
// byte is dropped). An unknown escape, also one cut off by the end of the
// data, drops only the ESC. Returns 1.
int MimeJisToSjis(MimeBuffer* out, const char* data, uint32_t length);
int MimeJisToEuc(MimeBuffer* out, const char* data, uint32_t length);

// Shift_JIS / EUC-JP to ISO-2022-JP, half-width katakana made full-width.
// The output ends in one-byte mode. A lead byte at the very end of the data is
// dropped. Returns 1, or 0 for null data or when an append fails.
int MimeSjisToJis(MimeBuffer* out, const char* data, uint32_t length);
int MimeEucToJis(MimeBuffer* out, const char* data, uint32_t length);

// One Shift_JIS pair to its JIS pair, in place.
void MimeSjisPairToJis(unsigned char& first, unsigned char& second);
// One JIS pair to its Shift_JIS pair, in place.
void MimeJisPairToSjis(unsigned char& first, unsigned char& second);

// The full-width JIS X 0208 form of the half-width katakana `kana`
// (0xA1..0xDF). When `next` is a voiced (0xDE) or semi-voiced (0xDF) sound
// mark that combines with the kana, the combined character is given and the
// result is 2 (both bytes used); otherwise the kana alone gives 1. A byte that
// is not a half-width katakana gives 0 and writes nothing.
int32_t MimeHalfKanaToJis(unsigned char* row, unsigned char* cell, unsigned char kana,
                          unsigned char next);

// Converts local text for sending. Mail charset 1 (ISO-2022-JP): local
// charset 1 copies, 2 converts from EUC-JP, 3 from Shift_JIS, any other is
// error 15 with nothing written. Any other mail charset copies. A failed copy
// or conversion leaves the buffer's error (1). `error` may be null; it is
// written only on failure. A negative length converts nothing.
int MimeConvertToMailCharset(int32_t mailCharset, int32_t localCharset, MimeBuffer* out,
                             const char* data, int32_t length, int32_t* error);

#endif  // MAILLIB_MIMECHARSET_H_
