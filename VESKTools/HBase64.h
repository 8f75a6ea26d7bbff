// The base64 coder shared by HGrowBuffer and the mail library: the RFC 2045
// alphabet, and a decoder that never rejects input.
#ifndef VESKTOOLS_HBASE64_H_
#define VESKTOOLS_HBASE64_H_

#include <cstddef>
#include <cstdint>

// The 64 characters of the standard alphabet.
extern const char kHBase64Alphabet[65];

// Characters HBase64Encode writes for n bytes: 4 per started group of 3.
inline size_t HBase64EncodedSize(size_t n) { return (n + 2) / 3 * 4; }

// Writes the base64 form of n bytes to out (HBase64EncodedSize(n) characters,
// no line breaks, no NUL); a last group of 1 or 2 bytes is padded with "=".
// Returns the number of characters written.
size_t HBase64Encode(const unsigned char* data, size_t n, char* out);

// Encodes n bytes as lines of `lineBytes` input bytes each (a multiple of 3,
// so no line is padded), every line followed by CR LF: n / lineBytes lines of
// HBase64EncodedSize(lineBytes) + 2 characters. Returns the characters
// written; 0 (nothing written) when lineBytes is 0 or not a multiple of 3, or
// n is not a multiple of lineBytes.
size_t HBase64EncodeLines(const unsigned char* data, size_t n, size_t lineBytes, char* out);

// Most bytes HBase64Decode writes for `length` characters.
inline size_t HBase64DecodedBound(int64_t length) {
    return length > 0 ? static_cast<size_t>(length) / 4 * 3 : 0;
}

// Decodes at most `length` characters of text into out (room for
// HBase64DecodedBound(length) bytes) and returns the bytes written. CR, LF and
// space are skipped. Every other character outside the alphabet, '=' included,
// is a group member of value 0 that shortens the group's output: a group gives
// valid - 1 bytes, and a group without any valid character three zero bytes.
// Decoding stops at a NUL or when the length is used up; a partial last group
// is dropped. No terminator is written.
size_t HBase64Decode(const char* text, int64_t length, unsigned char* out);

#endif  // VESKTOOLS_HBASE64_H_
