/*
 * Decodes URL-encoded text inside its own buffer, with UrlDecodeString applying UrlDecodeBuffer to
 * a string object. Each step writes no more bytes than it reads, so the write position cannot
 * overtake the read position.
 */
#include "server/HUrlCoding.h"

#include <cstdlib>
#include <cstring>

int UrlDecodeBuffer(char* buffer, int length) {
  if (buffer == nullptr) return 0;
  if (length < 0) length = static_cast<int>(std::strlen(buffer));
  int in = 0;
  int out = 0;
  while (in < length && buffer[in] != '\0') {
    char c = buffer[in];
    if (c == '+') {
      buffer[out++] = ' ';
      ++in;
      continue;
    }
    if (c != '%') {
      buffer[out++] = c;
      ++in;
      continue;
    }
    int left = length - in - 1;  // bytes after the "%"
    if (left <= 0 || buffer[in + 1] == '\0') {
      buffer[out++] = '%';
      ++in;
      continue;
    }
    if (left == 1 || buffer[in + 2] == '\0') {
      // Only one character follows: it is read alone and decoding ends.
      char digits[2] = {buffer[in + 1], '\0'};
      long value = std::strtol(digits, nullptr, 16);
      if (value != 0) {
        buffer[out++] = static_cast<char>(value);
      } else {
        buffer[out++] = '%';
        buffer[out++] = buffer[in + 1];
      }
      in = length;
      break;
    }
    char digits[3] = {buffer[in + 1], buffer[in + 2], '\0'};
    long value = std::strtol(digits, nullptr, 16);
    // strtol gives 0 for "00" as well as for non-hexadecimal text; then only the "%" is consumed
    // and the next two characters are read as ordinary input. "%4z" gives byte 4.
    if (value != 0) {
      buffer[out++] = static_cast<char>(value);
      in += 3;
    } else {
      buffer[out++] = '%';
      ++in;
    }
  }
  buffer[out] = '\0';
  return out;
}

void UrlDecodeString(HBaseString& text) {
  if (text.IsNull()) return;
  int length = text.GetLength();
  // One byte more than the length, because the closing NUL lands at index length when nothing
  // shrinks.
  HStringData* block = text.Reserve(length + 1, false, true);
  text.SetLength(UrlDecodeBuffer(block->Text(), length));
}
