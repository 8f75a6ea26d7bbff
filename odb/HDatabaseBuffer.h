#ifndef ODB_HDATABASEBUFFER_H_
#define ODB_HDATABASEBUFFER_H_

// The record buffer (HDatabaseBuffer, in the tools library, since stored
// values and item lists code themselves through it) and the stream forms of
// the record header's fields that the block-file back end reads and writes
// directly on an HFile:
//   int32 length n, then n bytes (counted text), little-endian.

#include <cstdint>

#include "VESKTools/HDatabaseBuffer.h"

class HBaseString;
class HFile;

// Reads exactly n bytes; fewer (end of file) raise HFileException 14.
void HReadExact(HFile& file, void* destination, int32_t n);
// Reads a counted text. A length of 0 gives the empty string; a negative
// length is corrupt data (HDatabaseException 6, nothing more is read); a
// length above 64 MiB raises HToolsException 5.
void HReadCountedString(HFile& file, HBaseString& out);
// Writes the int32 length, then the bytes when there is at least one; a
// negative length means up to the NUL (0 for a null text).
void HWriteCountedString(HFile& file, const char* text, int32_t length);
void HWriteCountedString(HFile& file, const HBaseString& text);

#endif  // ODB_HDATABASEBUFFER_H_
