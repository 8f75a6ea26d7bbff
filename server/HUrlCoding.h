#ifndef SERVER_HURLCODING_H_
#define SERVER_HURLCODING_H_

// URL decoding of Shift_JIS request text, shared by the request readers and
// the template engine's string functions.

#include "VESKTools/HString.h"

// Decodes in place: "+" becomes a space; "%" and the next two characters,
// read as a hexadecimal number the way strtol in base 16 reads them, become
// that byte when the number is not 0; any other "%" is kept (so "%00" and
// "%zz" stay). A "%" that is the last byte is kept; a "%" followed by only
// one character decodes that character alone (a final "%4" gives the byte
// 4). Stops at the NUL or after `length` bytes (-1: the whole text); the
// result is NUL-terminated. Returns the new length.
int UrlDecodeBuffer(char* buffer, int length = -1);
// UrlDecodeBuffer over the string's own buffer; sets its length.
void UrlDecodeString(HBaseString& text);

#endif  // SERVER_HURLCODING_H_
