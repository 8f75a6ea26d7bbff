#ifndef SERVER_HSTRINGOPS_H_
#define SERVER_HSTRINGOPS_H_

// Shift_JIS string operations shared by the request framework, the data
// system and the template engine's string functions: cutting to a byte
// length, URL and Base64 coding, HTML and JavaScript escaping, file-name
// censoring. Every length and position is in bytes; a lead byte (0x81-0x9F,
// 0xE0-0xFC) and the byte after it are one character, decided by walking the
// text from its first byte. Replacements never start inside a double-byte
// character, except the HTML escapes of bytes below 0x40 (never a trail
// byte), which are replaced wherever they stand: after a stray lead byte a
// browser reads such a byte as itself.

#include <cstdint>

#include "VESKTools/HString.h"

// text cut to n bytes into out. A double-byte character across the limit is
// dropped whole with cutInside, else kept whole. After a cut, dots 3 appends
// "...", another positive dots that many "." (at most 5), dots <= 0 nothing.
// A text that ends before n is copied whole, without dots.
void TruncateSjis(const char* text, int32_t n, HString& out, int32_t dots, bool cutInside);
// length bytes of text from start into out (a start on a trail byte moves
// one byte on; the limit falls as in TruncateSjis); answers the bytes taken
// without the dots. A start below 0, past the end, or on the trail byte of
// the last character gives the empty text and 0.
int32_t MidSjis(const char* text, int32_t start, int32_t length, HString& out, int32_t dots,
                bool cutInside);

// ASCII letters and digits kept, a space as "+", every other byte "%XX"
// (upper-case hexadecimal); double-byte characters are not treated apart.
void UrlEncodeString(HBaseString& text);
// The same, except that a lead byte and the byte after it are both written
// as "%XX". dst holds 3 bytes per source byte and a NUL; length -1 reads
// src to its NUL. Answers the bytes written.
int32_t UrlEncodeSjis(const char* src, char* dst, int32_t length = -1);
void UrlEncodeSjis(const char* src, HString& out);

// Standard Base64 (RFC 4648 alphabet, "=" padding) in place. Decoding takes
// whole groups of four (a shorter tail is ignored); a character outside the
// alphabet counts 0; each group's bytes are kept up to its first zero byte.
void Base64EncodeString(HBaseString& text);
void Base64DecodeString(HBaseString& text);

// "<", ">" and the double quote escaped; "&" stays.
void EscapeHtml(const char* source, HString& out);
// "&" as "&amp;".
void EscapeAmpersand(HBaseString& text);
// For a JavaScript string literal inside a page: backslashes doubled, CR
// dropped, LF as "\n", quotes and apostrophes escaped, and "/", "<", ">",
// "&" as "\u002f", "\u003c", "\u003e", "\u0026", so the text can close
// neither the literal nor the script element. A lead byte without a valid
// trail byte after it becomes "?" first.
void JsEncodeString(HBaseString& text);
// mode non-zero: UrlEncodeSjis of the whole text, the last "%2E" turned back
// into "."; mode 0: "%" as "%25", "#" as "%23", "?" and the double quote as
// "_".
void CensorFileName(HBaseString& text, int32_t mode);
// Spaces and tabs as "_".
void ReplaceBlanksWithUnderscore(HBaseString& text);

#endif  // SERVER_HSTRINGOPS_H_
