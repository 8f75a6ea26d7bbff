/*
 * Implements a Shift_JIS string whose reference count, capacity, length and text share one pool
 * block, together with the search and compare functions on plain char pointers that it builds on.
 * A string without a block (null m_text) counts as empty. Editing methods obtain a block held by
 * this string alone, through Reserve or AllocBuffer, and then set the text, the NUL and the stored
 * length together. An argument may point into the string's own text, so such sources are detected
 * with PointsIntoBlock and read before the old block is released. Lengths and indexes count bytes,
 * while the searches step by characters so that a trail byte is not taken for an ASCII one.
 */
#include "VESKTools/HString.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "VESKTools/HPool.h"

namespace {

// Largest capacity a text block may have: header and text must fit the
// pool's 32-bit block size.
constexpr int64_t kMaxCapacity = 0x7FFFFE00;

// Makes the byte unsigned, so that range tests on values from 0x80 up work whether or not char is
// signed.
inline unsigned char U(char c) { return static_cast<unsigned char>(c); }
inline bool IsLead(char c) { return HIsLeadByte(U(c)); }
// Bytes from 0x80 up come back unchanged, so a folded lead byte is still the same lead byte.
inline int Fold(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}
// These values all lie below 0x40, where Shift_JIS trail bytes begin, so a blank byte is a
// character of its own wherever it is found.
inline bool IsBlank(char c) {
  return (U(c) >= 0x09 && U(c) <= 0x0D) || c == ' ';
}

// Returns an empty block with one reference, which belongs to the caller. capacity counts the text
// bytes including the NUL, so it must be at least 1; the limit is tested in 64 bits before the
// value is narrowed to int32_t.
HStringData* NewBlock(int64_t capacity) {
  if (capacity > kMaxCapacity) HTHROW(HBadAllocException);
  void* p = HPoolAlloc(sizeof(HStringData) + static_cast<size_t>(capacity));
  if (!p) HTHROW(HBadAllocException);
  HStringData* d = static_cast<HStringData*>(p);
  d->capacity = static_cast<int32_t>(capacity);
  d->length = 0;
  d->refs = 1;
  d->Text()[0] = '\0';
  return d;
}

// Rounds up to a multiple of 8: 9 gives 16, and 8 stays 8.
int64_t RoundUp8(int64_t n) { return (n + 7) & ~int64_t{7}; }

// A temporary copy of an argument that points into the string's own block.
class ArgCopy {
 public:
  // Takes exactly len bytes and adds the NUL itself, so src need not be terminated at len.
  ArgCopy(const char* src, int len) {
    m_copy = static_cast<char*>(HPoolAlloc(static_cast<size_t>(len) + 1));
    memcpy(m_copy, src, static_cast<size_t>(len));
    m_copy[len] = '\0';
  }
  ~ArgCopy() { HPoolFree(m_copy); }
  // The destructor frees the block, so a second owner of the same pointer would free it twice.
  ArgCopy(const ArgCopy&) = delete;
  ArgCopy& operator=(const ArgCopy&) = delete;
  const char* Get() const { return m_copy; }

 private:
  char* m_copy;
};

}  // namespace

// ---------------------------------------------------------------------------
// Buffer management

HBaseString& HBaseString::operator=(HBaseString&& other) noexcept {
  // Without this test a self-move would release the block and then take over the pointer to it.
  if (this != &other) {
    Release();
    m_text = other.m_text;
    other.m_text = nullptr;
  }
  return *this;
}

// Takes over the block's single reference and gives up this string's hold on the old block.
// Whatever is still needed from the old text must have been copied before the call, because
// Release may free it.
void HBaseString::Install(HStringData* block) {
  Release();
  m_text = block ? block->Text() : nullptr;
}

// Returns a block that this string holds alone, with room for size bytes including the NUL. The
// present block is reused when it is unshared and large enough; otherwise the text moves to a new
// one. Pointers into the text taken before the call may therefore be stale, and callers fetch
// Text() again from the result.
HStringData* HBaseString::Reserve(int size, bool grow, bool keep) {
  if (size < 1) size = 1;
  HStringData* old = GetData();
  if (old && old->capacity >= size && old->refs == 1) return old;
  int64_t cap;
  if (old && grow) {
    // Doubling keeps repeated appends from reallocating each time: capacity 16 with size 40 goes
    // 16, 32, 64, whereas the branch without grow would give exactly 40. cap is 64 bits wide, so
    // doubling cannot wrap before NewBlock checks the limit.
    cap = old->capacity < 1 ? 8 : old->capacity;
    while (cap < size) cap *= 2;
  } else {
    cap = RoundUp8(size);
  }
  HStringData* d = NewBlock(cap);
  if (old) {
    int len = old->length;
    // A shared block asked for less than its text holds is cut here, with one byte left for the
    // NUL. Callers that want the whole text pass at least length + 1.
    if (len > d->capacity - 1) len = d->capacity - 1;
    // Without keep the caller overwrites the text next; the old bytes are
    // copied anyway so that the block never holds undefined text.
    (void)keep;
    memcpy(d->Text(), old->Text(), static_cast<size_t>(len));
    d->length = len;
    d->Text()[len] = '\0';
  }
  Install(d);
  return d;
}

// Returns a new block without installing it, so the old text stays readable while the caller
// builds the next one. The caller must pass the result to Install or free it. A string without a
// block gets null.
HStringData* HBaseString::AllocBuffer(int size, bool keep) {
  if (!m_text) return nullptr;
  HStringData* d = NewBlock(RoundUp8(size < 1 ? 1 : size));
  if (keep) {
    int len = Data()->length;
    if (len > d->capacity - 1) len = d->capacity - 1;
    memcpy(d->Text(), m_text, static_cast<size_t>(len));
    d->length = len;
    d->Text()[len] = '\0';
  }
  return d;
}

void HBaseString::Release() {
  if (!m_text) return;
  HStringData* d = Data();
  // Other strings may still use the block, so it is freed when the last reference goes; this
  // string lets go of it in either case.
  if (--d->refs <= 0) HPoolFree(d);
  m_text = nullptr;
}

// Accepts 0 to capacity - 1, because the NUL needs the last byte: a capacity of 16 allows lengths
// up to 15. Raising the length fills nothing, so the bytes up to n must have been written
// beforehand. Without a block, 0 is the one accepted value.
void HBaseString::SetLength(int n) {
  if (!m_text) {
    if (n == 0) return;
    throw HInvalidArgumentException();
  }
  if (n < 0 || n >= Data()->capacity) throw HInvalidArgumentException();
  // Asking for the full capacity leaves an unshared block in place and gives a shared one a copy
  // that holds the whole text, so the NUL is not written into another string's text.
  HStringData* d = Reserve(Data()->capacity, false, true);
  d->length = n;
  d->Text()[n] = '\0';
}

// Grows by appending fill bytes or shrinks by moving the NUL; a negative n changes nothing. Unlike
// SetLength it enlarges the block when needed and also works without one.
void HBaseString::Resize(int n, char fill) {
  if (n < 0) return;
  HStringData* d = Reserve(n + 1);
  if (n > d->length)
    memset(d->Text() + d->length, fill, static_cast<size_t>(n - d->length));
  d->length = n;
  d->Text()[n] = '\0';
}

// minCapacity includes the NUL and is raised to fit the present text. The stored length does not
// follow writes made through the returned pointer, so ReleaseBuffer has to be called after them.
char* HBaseString::GetBuffer(int minCapacity) {
  if (minCapacity < GetLength() + 1) minCapacity = GetLength() + 1;
  return Reserve(minCapacity)->Text();
}

void HBaseString::ReleaseBuffer(int len) {
  if (!m_text) return;
  // A negative len means that the text is measured. Stopping at capacity - 1 keeps the scan inside
  // the block when no NUL was written and still gives a length that SetLength accepts.
  if (len < 0) len = static_cast<int>(strnlen(m_text, Data()->capacity - 1));
  SetLength(len);
}

// ---------------------------------------------------------------------------
// Assignment

void HBaseString::AssignString(const HBaseString& other) {
  // Equal pointers mean that both strings already share a block or that both have none.
  if (m_text == other.m_text) return;
  // Sharing is reserved for a string without a block; one that has a block receives a copy of the
  // bytes. An empty source leaves a blockless string as it is.
  if (m_text) {
    AssignChars(other.GetText(), other.GetLength());
    return;
  }
  if (other.GetLength() > 0) {
    m_text = other.m_text;
    ++Data()->refs;
  }
}

// Replaces the text with len bytes of src, or up to its NUL when len is negative. Null, a zero
// length and a text that starts with NUL all empty the string through SetLength, which keeps the
// block.
void HBaseString::AssignChars(const char* src, int len) {
  // The length is tested before the first byte: with len 0, src may point
  // just past its buffer.
  if (!src || len == 0 || !*src) {
    SetLength(0);
    return;
  }
  if (len < 0) len = static_cast<int>(strlen(src));
  if (!m_text) {
    // Reserve's block for a string without one (a value read from a
    // record): of the text's size rounded up to 8.
    HStringData* d = NewBlock(RoundUp8(static_cast<int64_t>(len) + 1));
    memcpy(d->Text(), src, static_cast<size_t>(len));
    d->length = len;
    d->Text()[len] = '\0';
    m_text = d->Text();
    return;
  }
  // The whole of the string's own text is already in place. A shorter piece of it goes on to the
  // next test.
  if (src == m_text && len == GetLength()) return;
  // Assigning a tail such as m_text + 3 would make memcpy read and write overlapping bytes, and
  // Reserve might free the block before the copy is made. Building a separate block avoids both.
  if (PointsIntoBlock(src)) {
    // The source stays readable in the old block until it is copied.
    HStringData* d = AllocBuffer(len + 1, false);
    memcpy(d->Text(), src, static_cast<size_t>(len));
    d->length = len;
    d->Text()[len] = '\0';
    Install(d);
    return;
  }
  HStringData* d = Reserve(len + 1, true, false);
  memcpy(d->Text(), src, static_cast<size_t>(len));
  d->length = len;
  d->Text()[len] = '\0';
}

void HBaseString::AssignChar(char c) {
  // Two bytes: the character and the NUL.
  HStringData* d = Reserve(2, true, false);
  d->Text()[0] = c;
  d->Text()[1] = '\0';
  d->length = 1;
}

// ---------------------------------------------------------------------------
// Appending and inserting

int HBaseString::AppendCharsSlow(const char* src, int len) {
  // Appends len bytes, or up to the NUL when len is negative, and returns the resulting length;
  // null or empty input leaves the string alone.
  if (!src || len == 0 || !*src) return GetLength();
  const int length = GetLength();
  if (PointsIntoBlock(src)) {
    // A source inside the own block ends where the text ends. With "abcdef", src at offset 4 and
    // len 10, available is 2 and "ef" is appended. A source at or beyond the end gives less than 1
    // and appends nothing.
    const int available = static_cast<int>(m_text + length - src);
    if (len < 0 || len > available) len = available;
    if (len < 1) return length;
    // The new block starts with a copy of the old text, and src stays valid in the old block until
    // Install.
    HStringData* d = AllocBuffer(length + len + 1, true);
    memcpy(d->Text() + length, src, static_cast<size_t>(len));
    d->length = length + len;
    d->Text()[d->length] = '\0';
    Install(d);
    return d->length;
  }
  if (len < 0) len = static_cast<int>(strlen(src));
  if (len < 1) return length;
  HStringData* d = Reserve(length + len + 1);
  memcpy(d->Text() + length, src, static_cast<size_t>(len));
  d->length = length + len;
  d->Text()[d->length] = '\0';
  return d->length;
}

int HBaseString::AppendChar(char c) {
  // One byte for c and one for the NUL. For a string without a block Reserve makes an empty one,
  // so the stored length starts at 0.
  HStringData* d = Reserve(GetLength() + 2);
  d->Text()[d->length++] = c;
  d->Text()[d->length] = '\0';
  return d->length;
}

// An index outside 0 to length changes nothing and returns the present length; an index equal to
// length appends.
int HBaseString::InsertChar(int index, char c) {
  const int length = GetLength();
  if (index < 0 || index > length) return length;
  if (length == 0) {
    AssignChar(c);
    return 1;
  }
  HStringData* d = Reserve(length + 2);
  char* t = d->Text();
  // The extra byte in the count is the NUL, so the text needs no new terminator: inserting at 1 in
  // "abc" moves "bc" and the NUL, three bytes.
  memmove(t + index + 1, t + index, static_cast<size_t>(length - index + 1));
  t[index] = c;
  return ++d->length;
}

int HBaseString::InsertChars(int index, const char* src, int len) {
  const int length = GetLength();
  if (!src || index < 0 || index > length) return length;
  if (length == 0) {
    AssignChars(src, len);
    return GetLength();
  }
  if (len < 0) len = static_cast<int>(strlen(src));
  if (len < 1) return length;
  // Opening the gap would shift the source bytes before they are copied, and Reserve might free
  // them. The copy lies in a block of its own, so the inner call does not come back to this
  // branch.
  if (PointsIntoBlock(src)) {
    ArgCopy copy(src, len);
    return InsertChars(index, copy.Get(), len);
  }
  HStringData* d = Reserve(length + len + 1);
  char* t = d->Text();
  memmove(t + index + len, t + index, static_cast<size_t>(length - index + 1));
  memcpy(t + index, src, static_cast<size_t>(len));
  d->length = length + len;
  return d->length;
}

// ---------------------------------------------------------------------------
// Removing

int HBaseString::Truncate(int n) {
  // Can shorten the text but not lengthen it: a negative n, or one at or above the length, returns
  // the present length unchanged.
  const int length = GetLength();
  if (length == 0) return 0;
  if (n == 0) {
    SetLength(0);
    return 0;
  }
  if (n < 0 || n >= length) return length;
  // The text already fits, so this call is made for its other effect: it gives the string a block
  // of its own when the present one is shared. The editing methods below use length + 1 in the
  // same way.
  HStringData* d = Reserve(length + 1);
  d->length = n;
  d->Text()[n] = '\0';
  return n;
}

int HBaseString::Delete(int index, int count) {
  const int length = GetLength();
  if (length == 0) return 0;
  if (index == 0 && count == length) {
    SetLength(0);
    return 0;
  }
  if (index < 0 || index >= length) return length;
  if (count <= 0) return length;  // a negative count is taken as 0
  HStringData* d = Reserve(length + 1);
  char* t = d->Text();
  // Added in 64 bits, so a huge count meaning "to the end" cannot overflow int.
  if (static_cast<int64_t>(index) + count >= length) {
    d->length = index;
  } else {
    // Moves the tail with its NUL: with length 6, index 2 and count 3, 6 - 2 - 3 + 1 = 2 bytes
    // move, the last character and the NUL.
    memmove(t + index, t + index + count,
            static_cast<size_t>(length - index - count + 1));
    d->length = length - count;
  }
  t[d->length] = '\0';
  return d->length;
}

// Removes the occurrences that begin on a character start and returns how many there were. Without
// a match the string is not touched, so a shared block stays shared.
int HBaseString::RemoveString(const char* sub, int len) {
  if (!sub || !*sub) return 0;
  if (len < 0) len = static_cast<int>(strlen(sub));
  const int length = GetLength();
  if (len < 1 || len > length) return 0;
  if (sub == m_text && len == length) {
    SetLength(0);
    return 1;
  }
  if (PointsIntoBlock(sub)) {
    ArgCopy copy(sub, len);
    return RemoveString(copy.Get(), len);
  }
  const char* first = HMbsStrN(m_text, sub, len);
  if (!first) return 0;
  // Build the result in a fresh block, then install it.
  HStringData* d = AllocBuffer(length + 1, false);
  char* out = d->Text();
  int outLen = 0;
  int count = 0;
  const char* p = m_text;
  const char* end = m_text + length;
  // Each search starts just behind the removed piece in the old text, so text joined by a removal
  // is not examined again: taking "ab" out of "aabb" leaves "ab" and returns 1. The length test
  // stops once the rest is shorter than sub.
  for (const char* q = first; q; q = (end - p >= len) ? HMbsStrN(p, sub, len)
                                                      : nullptr) {
    memcpy(out + outLen, p, static_cast<size_t>(q - p));
    outLen += static_cast<int>(q - p);
    p = q + len;
    ++count;
  }
  memcpy(out + outLen, p, static_cast<size_t>(end - p));
  outLen += static_cast<int>(end - p);
  out[outLen] = '\0';
  d->length = outLen;
  Install(d);
  return count;
}

int HBaseString::RemoveChar(char c) {
  // Searching first avoids copying a shared block when there is nothing to remove.
  if (c == '\0' || !HMbsChr(GetText(), c)) return 0;
  HStringData* d = Reserve(GetLength() + 1);
  char* t = d->Text();
  int w = 0;
  int count = 0;
  int i = 0;
  const int length = d->length;
  while (i < length) {
    // A pair is copied whole, so a trail byte equal to c survives: removing '\' (0x5C) leaves the
    // character 0x95 0x5C intact. A lead byte at the very end has no partner and is treated as a
    // single byte.
    if (IsLead(t[i]) && i + 1 < length && t[i + 1] != '\0') {
      t[w++] = t[i++];
      t[w++] = t[i++];
    } else if (t[i] == c) {
      ++i;
      ++count;
    } else {
      t[w++] = t[i++];
    }
  }
  d->length = w;
  t[w] = '\0';
  return count;
}

// Removes one line end, "\n" or "\r\n", so "a\n\n" becomes "a\n". A '\r' without a following '\n'
// stays.
void HBaseString::TrimNewline() {
  int length = GetLength();
  if (length == 0 || m_text[length - 1] != '\n') return;
  --length;
  if (length > 0 && m_text[length - 1] == '\r') --length;
  HStringData* d = Reserve(GetLength() + 1);
  d->length = length;
  d->Text()[length] = '\0';
}

// ---------------------------------------------------------------------------
// Replacing

int HBaseString::Replace(const char* oldText, int oldLen, const char* newText,
                         int newLen) {
  // Replaces in place from left to right and returns the number of replacements. Null arguments,
  // an empty string, and an empty or too long oldText give 0; an empty newText becomes a removal.
  if (!oldText || !newText || IsEmpty()) return 0;
  if (oldLen < 0) oldLen = static_cast<int>(strlen(oldText));
  if (oldLen <= 0 || oldLen > GetLength()) return 0;
  if (newLen < 0) newLen = static_cast<int>(strlen(newText));
  if (newLen < 1) return RemoveString(oldText, oldLen);
  // The loop below moves the text and may change blocks, so an oldText or newText lying inside it
  // would alter midway. Each is copied in turn and the call is made again with the copy.
  if (PointsIntoBlock(oldText)) {
    ArgCopy copy(oldText, oldLen);
    return Replace(copy.Get(), oldLen, newText, newLen);
  }
  if (PointsIntoBlock(newText)) {
    ArgCopy copy(newText, newLen);
    return Replace(oldText, oldLen, copy.Get(), newLen);
  }
  const char* first = HMbsStrN(m_text, oldText, oldLen);
  if (!first) return 0;
  // Kept as an offset, because the Reserve that follows can move the text to another block.
  int idx = static_cast<int>(first - m_text);
  HStringData* d = Reserve(GetLength() + 1);
  int count = 0;
  for (;;) {
    const int growth = newLen - oldLen;
    // The extra 1 is the NUL. With capacity 16, length 14 and growth 2, 16 - 14 = 2 is less than
    // 3, so the block is enlarged; t is fetched after this for that reason.
    if (growth > 0 && d->capacity - d->length < growth + 1)
      d = Reserve(d->length + growth + 1);
    char* t = d->Text();
    // The tail, NUL included, has to move before newText is written, or a longer newText would
    // overwrite it. A shorter one pulls the tail left with the same call.
    memmove(t + idx + newLen, t + idx + oldLen,
            static_cast<size_t>(d->length - idx - oldLen + 1));
    memcpy(t + idx, newText, static_cast<size_t>(newLen));
    d->length += growth;
    ++count;
    // Going on behind the inserted text keeps a newText that contains oldText from being replaced
    // again: "a" to "aa" in "aba" ends as "aabaa" with 2 replacements.
    const int pos = idx + newLen;
    if (d->length - pos < oldLen) break;
    const char* q = HMbsStrN(t + pos, oldText, oldLen);
    if (!q) break;
    idx = static_cast<int>(q - t);
  }
  return count;
}

int HBaseString::ReplaceChar(char oldChar, char newChar) {
  if (oldChar == newChar || oldChar == '\0') return 0;
  if (!HMbsChr(GetText(), oldChar)) return 0;
  HStringData* d = Reserve(GetLength() + 1);
  char* t = d->Text();
  int count = 0;
  for (int i = 0; i < d->length;) {
    // Pairs are stepped over whole, so a trail byte equal to oldChar is left alone; a lead byte
    // followed directly by the NUL ends the pass.
    if (IsLead(t[i])) {
      if (t[i + 1] == '\0') break;
      i += 2;
      continue;
    }
    if (t[i] == oldChar) {
      t[i] = newChar;
      ++count;
    }
    ++i;
  }
  return count;
}

// Writes one byte, extending the text with spaces when index lies beyond it. A string without a
// block and a negative index are left unchanged.
void HBaseString::SetAt(int index, char c) {
  if (!m_text || index < 0) return;
  const int length = GetLength();
  if (index < length) {
    HStringData* d = Reserve(length + 1);
    d->Text()[index] = c;
    // Writing NUL inside the text cuts it there, so that the stored length agrees with the
    // terminator.
    if (c == '\0') d->length = index;
    return;
  }
  // Room for the bytes up to index and the NUL. Setting 'x' at 5 in "ab" writes spaces at 2, 3 and
  // 4 and gives "ab   x" with length 6. A NUL as c leaves just the padding, with length 5.
  HStringData* d = Reserve(index + 2);
  char* t = d->Text();
  memset(t + length, ' ', static_cast<size_t>(index - length));
  t[index] = c;
  d->length = c ? index + 1 : index;
  t[d->length] = '\0';
}

// ---------------------------------------------------------------------------
// Case and trimming

namespace {

enum class CaseOp { kUpper, kLower, kSwap };

// Changes ASCII letters in place after making the block unshared; the text length stays the same.
void ChangeCase(HBaseString& s, CaseOp op) {
  if (s.IsEmpty()) return;
  HStringData* d = s.Reserve(s.GetLength() + 1);
  char* t = d->Text();
  for (int i = 0; i < d->length;) {
    const char c = t[i];
    // Trail bytes range over the ASCII letters too, and changing one would turn the pair into a
    // different character.
    if (IsLead(c)) {
      if (t[i + 1] == '\0') break;
      i += 2;
      continue;
    }
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    // Both flags come from the byte as it was read, so kSwap changes a letter once and does not
    // turn it back.
    if (upper && op != CaseOp::kUpper) t[i] = static_cast<char>(c + 32);
    if (lower && op != CaseOp::kLower) t[i] = static_cast<char>(c - 32);
    ++i;
  }
}

}  // namespace

void HBaseString::MakeUpper() { ChangeCase(*this, CaseOp::kUpper); }
void HBaseString::MakeLower() { ChangeCase(*this, CaseOp::kLower); }
void HBaseString::SwapCase() { ChangeCase(*this, CaseOp::kSwap); }

void HBaseString::TrimLeft() {
  const int length = GetLength();
  int n = 0;
  while (n < length && IsBlank(m_text[n])) ++n;
  if (n == 0) return;
  HStringData* d = Reserve(length + 1);
  // Offsets from d->Text() are used because Reserve may have replaced the block. The count
  // includes the NUL.
  memmove(d->Text(), d->Text() + n, static_cast<size_t>(length - n + 1));
  d->length = length - n;
}

// Scanning backwards by bytes is correct here, because a blank value cannot be the second half of
// a pair.
void HBaseString::TrimRight() {
  const int length = GetLength();
  int n = length;
  while (n > 0 && IsBlank(m_text[n - 1])) --n;
  if (n == length) return;
  HStringData* d = Reserve(length + 1);
  d->length = n;
  d->Text()[n] = '\0';
}

// A lead byte is not trimmed, since that would strand its trail byte. The characters are counted
// first and removed with one Delete.
void HString::TrimLeftChar(char c) {
  const int length = GetLength();
  int n = 0;
  while (n < length && m_text[n] == c && c != '\0' && !IsLead(m_text[n])) ++n;
  if (n > 0) Delete(0, n);
}

// Walks back by characters, so a final pair whose trail byte equals c stays: with '\' the text
// 0x83 0x5C is not changed.
void HString::TrimRightChar(char c) {
  const int length = GetLength();
  if (length == 0 || c == '\0') return;
  HMbsPrevCharCache cache{};
  const char* end = m_text + length;
  for (;;) {
    const char* p = HMbsPrevChar(m_text, end, &cache);
    // A distance other than 1 means that the last character is a pair.
    if (!p || end - p != 1 || *p != c) break;
    end = p;
  }
  const int n = static_cast<int>(end - m_text);
  if (n < length) Truncate(n);
}

// Drops repeated copies of s from the front: "ab" taken from "ababc" leaves "c".
void HString::TrimLeftString(const char* s) {
  if (!s || !*s) return;
  const int n = static_cast<int>(strlen(s));
  const int length = GetLength();
  int pos = 0;
  while (length - pos >= n && memcmp(m_text + pos, s, static_cast<size_t>(n)) == 0)
    pos += n;
  if (pos > 0) Delete(0, pos);
}

void HString::TrimRightString(const char* s) {
  if (!s || !*s) return;
  const int n = static_cast<int>(strlen(s));
  // The single-byte case needs the pair test that TrimRightChar makes.
  if (n == 1) {
    TrimRightChar(s[0]);
    return;
  }
  const int length = GetLength();
  if (length < n) return;
  HMbsPrevCharCache cache{};
  const char* end = m_text + length;
  // p carries on from one round to the next, as the cache requires: each step must continue from
  // the previous result.
  const char* p = end;
  while (end - m_text >= n) {
    while (p && p > end - n) p = HMbsPrevChar(m_text, p, &cache);
    // The suffix counts when a character starts exactly n bytes before end. If p has stepped past
    // that point, the bytes there begin inside a pair.
    if (!p || p != end - n || memcmp(p, s, static_cast<size_t>(n)) != 0) break;
    end = p;
  }
  const int keep = static_cast<int>(end - m_text);
  if (keep < length) Truncate(keep);
}

// ---------------------------------------------------------------------------
// Searching and comparing

int HBaseString::Find(const char* sub, int start) const {
  if (!sub || !*sub) return -1;
  const int length = GetLength();
  if (length == 0 || start < 0 || start >= length) return -1;
  if (sub == m_text) return 0;
  const char* q = HMbsStr(m_text + start, sub);
  return q ? static_cast<int>(q - m_text) : -1;
}

int HBaseString::FindNoCase(const char* sub, int start) const {
  if (!sub || !*sub) return -1;
  const int length = GetLength();
  if (length == 0 || start < 0 || start >= length) return -1;
  if (sub == m_text) return 0;
  const char* q = HMbsStrNoCase(m_text + start, sub);
  return q ? static_cast<int>(q - m_text) : -1;
}

// start is where the backward walk sets out, with -1 for the end of the text. A match must begin
// before start but may reach past it: "abc" in "abcabc" is found at 3 from start 4, and at 0 from
// start 3.
int HBaseString::ReverseFind(const char* sub, int start) const {
  return HMbsReverseSearch(GetText(), start, GetLength(), sub, -1, false);
}

int HBaseString::ReverseFind(const HBaseString& sub, int start) const {
  return HMbsReverseSearch(GetText(), start, GetLength(), sub.GetText(),
                           sub.GetLength(), false);
}

int HBaseString::ReverseFindNoCase(const char* sub, int start) const {
  return HMbsReverseSearch(GetText(), start, GetLength(), sub, -1, true);
}

int HBaseString::ReverseFindNoCase(const HBaseString& sub, int start) const {
  return HMbsReverseSearch(GetText(), start, GetLength(), sub.GetText(),
                           sub.GetLength(), true);
}

// A c in the lead-byte range is not found, because HMbsChr steps over pairs without comparing
// them.
int HBaseString::FindChar(char c, int start) const {
  if (start < 0 || start >= GetLength()) return -1;
  const char* q = HMbsChr(m_text + start, c);
  return q ? static_cast<int>(q - m_text) : -1;
}

int HBaseString::FindCharNoCase(char c, int start) const {
  if (start < 0 || start >= GetLength()) return -1;
  const char* q = HMbsChrNoCase(m_text + start, c);
  return q ? static_cast<int>(q - m_text) : -1;
}

int HBaseString::ReverseFindChar(char c, int start) const {
  const char pattern[2] = {c, '\0'};
  return HMbsReverseSearch(GetText(), start, GetLength(), pattern, 1, false);
}

int HBaseString::ReverseFindCharNoCase(char c, int start) const {
  const char pattern[2] = {c, '\0'};
  return HMbsReverseSearch(GetText(), start, GetLength(), pattern, 1, true);
}

int HBaseString::FindOneOf(const char* chars, int start) const {
  if (!chars || !*chars) return -1;
  const int length = GetLength();
  if (length == 0 || start < 0 || start >= length) return -1;
  if (chars == m_text) return 0;
  const size_t n = strcspn(m_text + start, chars);
  // strcspn also stops at the NUL, which means that no listed byte was found.
  if (m_text[start + n] == '\0') return -1;
  return start + static_cast<int>(n);
}

// A null text equals an empty string and sorts before a non-empty one. A len below 1 compares the
// whole texts; otherwise at most len bytes count.
int HBaseString::Compare(const char* text, int len) const {
  if (!text || !*text) return IsEmpty() ? 0 : 1;
  if (IsEmpty()) return -1;
  if (text == m_text) return 0;
  return len < 1 ? strcmp(m_text, text)
                 : strncmp(m_text, text, static_cast<size_t>(len));
}

int HBaseString::CompareNoCase(const char* text, int len) const {
  if (!text || !*text) return IsEmpty() ? 0 : 1;
  if (IsEmpty()) return -1;
  if (text == m_text) return 0;
  return len < 1 ? HStrCmpNoCase(m_text, text)
                 : HStrNCmpNoCase(m_text, text, len);
}

// Gives the first byte of the last character, so a text ending in a pair returns its lead byte. An
// empty string returns NUL.
char HBaseString::GetLastChar() const {
  if (IsEmpty()) return '\0';
  const char* p = HMbsPrevChar(m_text, m_text + GetLength(), nullptr);
  return p ? *p : '\0';
}

// ---------------------------------------------------------------------------
// Substrings

HString HString::Left(int n) const {
  if (n < 0) return HString();
  if (n < GetLength()) return HString(GetText(), n);
  return *this;
}

HString HString::Right(int n) const {
  if (n < 0) return HString();
  const int length = GetLength();
  // n is below length here, so the text is not empty and m_text is not null.
  if (n < length) return HString(m_text + length - n, n);
  return *this;
}

// A negative index is moved to 0 without shortening count, so Mid(-2, 3) of "abcdef" is "abc". A
// count past the end is cut, and an index past the end gives an empty string.
HString HString::Mid(int index, int count) const {
  if (count < 0) return HString();
  if (index < 0) index = 0;
  const int length = GetLength();
  if (index > length) return HString();
  if (count > length - index) count = length - index;
  if (index == 0 && count == length) return *this;
  return HString(GetText() + index, count);
}

HString HString::MidToEnd(int index) const {
  if (index < 0) index = 0;
  const int length = GetLength();
  if (index > length) return HString();
  if (index == 0) return *this;
  // index lies between 1 and length at this point, so m_text is not null.
  return HString(m_text + index, length - index);
}

HString HString::SpanIncluding(const char* chars) const {
  if (!chars || !*chars) return HString();
  return Left(static_cast<int>(strspn(GetText(), chars)));
}

HString HString::SpanExcluding(const char* chars) const {
  // With no stop characters nothing is excluded and the whole text is returned, while
  // SpanIncluding returns an empty string for an empty set.
  if (!chars || !*chars) return *this;
  return Left(static_cast<int>(strcspn(GetText(), chars)));
}

// ---------------------------------------------------------------------------
// Operators

HString operator+(const HBaseString& a, const HBaseString& b) {
  HString r;
  // Reserving the total with its NUL up front lets both appends go into the same block.
  r.Reserve(a.GetLength() + b.GetLength() + 1, false, false);
  r.AppendChars(a.GetText(), a.GetLength());
  r.AppendChars(b.GetText(), b.GetLength());
  return r;
}

HString operator+(const HBaseString& a, const char* b) {
  HString r(a.GetText(), a.GetLength());
  r.AppendChars(b, -1);
  return r;
}

HString operator+(const char* a, const HBaseString& b) {
  HString r(a);
  r.AppendChars(b.GetText(), b.GetLength());
  return r;
}

HString operator+(const HBaseString& a, char b) {
  HString r(a.GetText(), a.GetLength());
  r.AppendChar(b);
  return r;
}

// Compares by stored length, so a NUL inside the text is compared like other bytes; the overload
// for plain text stops at the first NUL.
bool operator==(const HBaseString& a, const HBaseString& b) {
  if (a.GetLength() != b.GetLength()) return false;
  return memcmp(a.GetText(), b.GetText(), static_cast<size_t>(a.GetLength())) ==
         0;
}

bool operator==(const HBaseString& a, const char* b) {
  return strcmp(a.GetText(), b ? b : "") == 0;
}

bool operator<(const HBaseString& a, const HBaseString& b) {
  // strcmp orders bytes as unsigned values, so ASCII text sorts before text starting with a lead
  // byte, and case is significant.
  return strcmp(a.GetText(), b.GetText()) < 0;
}

// ---------------------------------------------------------------------------
// Formatting

namespace {

// Walks fmt and the arguments and estimates the length of the result.
// Sets *aliases when a string argument points into [blockBegin, blockEnd).
int64_t EstimateFormat(const char* fmt, va_list args, const char* blockBegin,
                       const char* blockEnd, bool* aliases) {
  // The walk must take its arguments in the same order and sizes as vsnprintf, because a wrong
  // va_arg type would misread those that follow. The sum may be too high or too low: FormatV
  // corrects a shortfall, and 64 bits keep large widths from wrapping.
  int64_t sum = 0;
  const char* p = fmt;
  while (*p) {
    if (*p != '%') {
      ++sum;
      ++p;
      continue;
    }
    ++p;
    if (*p == '%') {
      ++sum;
      ++p;
      continue;
    }
    // Flags.
    for (;; ++p) {
      if (*p == '-' || *p == '+' || *p == '0' || *p == ' ') continue;
      if (*p == '#') {
        // Room for the "0x" prefix.
        sum += 2;
        continue;
      }
      break;
    }
    int64_t width = 0;
    if (*p == '*') {
      const int w = va_arg(args, int);
      // A negative '*' width means left alignment with its absolute value. Negating in 64 bits
      // also covers the smallest int.
      width = w < 0 ? -static_cast<int64_t>(w) : w;
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
    }
    // 0 also stands for "no precision", so "%.0s" is estimated at the full length of its argument.
    int64_t precision = 0;
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        const int pr = va_arg(args, int);
        precision = pr < 0 ? 0 : pr;
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') precision = precision * 10 + (*p++ - '0');
      }
    }
    // Length modifiers. The C library's own modifiers (hh, ll, j, z, t, q)
    // are read whole so that the arguments stay in step with the format.
    bool wide64 = false;      // l, ll, q, j, z, t: an 8-byte argument
    bool doubled = false;     // ll and the like: estimated as 64-bit text
    bool longDouble = false;  // L
    for (;;) {
      const char m = *p;
      if (m == 'h' || m == 'F' || m == 'N') {
        ++p;
      } else if (m == 'l' || m == 'q' || m == 'j' || m == 'z' || m == 't') {
        // One 'l' sets just wide64, for an estimate of 32 characters; a second 'l', or q, j, z or
        // t, also sets doubled and raises it to 64.
        if (wide64 || m != 'l') doubled = true;
        wide64 = true;
        ++p;
      } else if (m == 'L') {
        longDouble = true;
        ++p;
      } else {
        break;
      }
    }
    const char conv = *p;
    // A format that ends inside a specification has no conversion left to read an argument for.
    if (conv == '\0') break;
    ++p;
    switch (conv) {
      case 's':
      case 'S': {
        int64_t value;
        if (conv == 'S' || wide64) {
          const wchar_t* w = va_arg(args, const wchar_t*);
          // Reserves four bytes per wide character, and 6 for a null argument printed as "(null)".
          value = w ? static_cast<int64_t>(wcslen(w)) * 4 : 6;
        } else {
          const char* s = va_arg(args, const char*);
          if (s && s >= blockBegin && s < blockEnd) *aliases = true;
          // strnlen under a precision: the argument need not be terminated.
          value = !s ? 6
                     : static_cast<int64_t>(
                           precision > 0
                               ? strnlen(s, static_cast<size_t>(precision))
                               : strlen(s));
          if (value < 1) value = 1;
        }
        if (precision > 0 && precision < value) value = precision;
        if (value < width) value = width;
        sum += value;
        break;
      }
      case 'c':
      case 'C': {
        (void)va_arg(args, int);
        int64_t value = 2;
        if (precision > 0 && precision < value) value = precision;
        if (value < width) value = width;
        sum += value;
        break;
      }
      case 'd':
      case 'i':
      case 'o':
      case 'u':
      case 'x':
      case 'X':
        if (wide64) {
          (void)va_arg(args, long long);
          const int64_t floor = doubled ? 64 : 32;
          sum += width + precision > floor ? width + precision : floor;
        } else {
          (void)va_arg(args, int);
          sum += width + precision > 32 ? width + precision : 32;
        }
        break;
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (longDouble)
          (void)va_arg(args, long double);
        else
          (void)va_arg(args, double);
        sum += width + precision > 128 ? width + precision : 128;
        break;
      case 'f': {
        // The number itself is formatted once to learn its length.
        const int w = width > 0x7FFFFFF ? 0x7FFFFFF : static_cast<int>(width);
        const int pr = precision > 0x7FFFFFF - 6 ? 0x7FFFFFF - 6
                                                 : static_cast<int>(precision);
        int n;
        if (longDouble)
          n = snprintf(nullptr, 0, "%*.*Lf", w, pr + 6,
                       va_arg(args, long double));
        else
          n = snprintf(nullptr, 0, "%*.*f", w, pr + 6, va_arg(args, double));
        sum += n > 0 ? n : 0;
        break;
      }
      case 'p':
        (void)va_arg(args, void*);
        sum += width + precision > 32 ? width + precision : 32;
        break;
      case 'n':
        (void)va_arg(args, void*);
        break;
      default:
        break;
    }
  }
  return sum;
}

}  // namespace

int HBaseString::Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int n = FormatV(fmt, args);
  va_end(args);
  return n;
}

// Replaces the text with the formatted result and returns its length. A null or empty format
// empties the string, and a failure reported by vsnprintf leaves it empty as well.
int HBaseString::FormatV(const char* fmt, va_list args) {
  if (!fmt || !*fmt) {
    SetLength(0);
    return 0;
  }
  bool aliases = PointsIntoBlock(fmt);
  // The whole capacity counts as the own block, not just the text up to its length.
  const char* blockEnd = m_text ? m_text + Data()->capacity : nullptr;
  va_list walk;
  // Walking consumes a va_list, and args is needed again for each formatting pass.
  va_copy(walk, args);
  int64_t estimate = EstimateFormat(fmt, walk, m_text, blockEnd, &aliases);
  va_end(walk);
  if (estimate + 1 > kMaxCapacity) HTHROW(HBadAllocException);
  // vsnprintf writes into the reserved size and tells the size it needed;
  // when the estimate fell short the text is formatted again, never past the
  // block. An argument inside this string's own text is formatted into a
  // new block so that it stays readable.
  for (;;) {
    HStringData* d;
    if (aliases && m_text)
      d = AllocBuffer(static_cast<int>(estimate + 1), false);
    else
      d = Reserve(static_cast<int>(estimate + 1), true, true);
    va_list out;
    va_copy(out, args);
    const int needed = vsnprintf(d->Text(), static_cast<size_t>(d->capacity),
                                 fmt, out);
    va_end(out);
    if (needed < 0) {
      d->Text()[0] = '\0';
      d->length = 0;
    } else if (needed >= d->capacity) {
      // The block was not installed, so nothing else would free it.
      if (aliases && m_text) HPoolFree(d);
      // needed leaves out the NUL, so a value equal to the capacity is already too long. The next
      // pass reserves needed + 1 bytes, which fits the text exactly.
      estimate = needed;
      continue;
    } else {
      // Measured instead of taken from needed, because "%c" with 0 puts a NUL into the output and
      // the text ends there.
      d->length = static_cast<int>(strlen(d->Text()));
    }
    if (aliases && m_text) Install(d);
    return d->length;
  }
}

// ---------------------------------------------------------------------------
// Byte-string primitives

namespace {

// Whether the byte at c is a character start, given that `known` (<= c) is
// one: after a byte outside the lead range a character always starts, and a
// run of lead-range bytes pairs up from its first byte.
bool IsCharStart(const char* known, const char* c) {
  // Counts the lead-range bytes directly before c: in 0x83 0x41 there is one, odd, so 0x41 is a
  // trail byte; in 0x83 0x83 0x41 there are two, which form a pair, so 0x41 starts a character.
  const char* s = c;
  while (s > known && IsLead(s[-1])) --s;
  return ((c - s) & 1) == 0;
}

// Case-sensitive search: strchr finds each candidate first byte (and stops
// at the NUL, as the character walk does); a candidate counts only when it
// begins on a character start. The boundary scan never goes back past the
// last position already proven to be a start, so the search stays linear.
const char* SearchExact(const char* text, const char* pattern, size_t patLen) {
  const char* known = text;
  const char* from = text;
  for (;;) {
    const char* c = strchr(from, *pattern);
    if (!c) return nullptr;
    // The first byte is already known to match. strncmp stops at the text's NUL, so a pattern
    // longer than the rest does not read past it.
    if (strncmp(c + 1, pattern + 1, patLen - 1) == 0) {
      if (IsCharStart(known, c)) return c;
      known = c + 1;  // c is a trail byte: the next byte starts a character
    }
    from = c + 1;
  }
}

}  // namespace

// Finds the first match that begins on a character start, or null. A negative len takes the
// pattern up to its NUL, and a len of 0 finds nothing.
const char* HMbsSearch(const char* text, const char* pattern, int len,
                       bool noCase) {
  if (!text || !pattern || len == 0) return nullptr;
  if (text == pattern) return text;
  const char* patEnd = len < 0 ? pattern + strlen(pattern) : pattern + len;
  // SearchExact relies on strchr and strncmp, which treat NUL as an end, so a pattern with a NUL
  // among its len bytes goes through the loop below.
  if (!noCase && patEnd > pattern &&
      memchr(pattern, '\0', static_cast<size_t>(patEnd - pattern)) == nullptr)
    return SearchExact(text, pattern, static_cast<size_t>(patEnd - pattern));
  // For an empty pattern this is 0, which no byte before the text's NUL equals, so the result is
  // null.
  const int first = noCase ? Fold(U(*pattern)) : U(*pattern);
  for (const char* p = text; *p;) {
    const int c = noCase ? Fold(U(*p)) : U(*p);
    if (c == first) {
      const char* t = p + 1;
      const char* q = pattern + 1;
      // A match cannot run past the text's NUL.
      while (q < patEnd && *t) {
        const int a = noCase ? Fold(U(*t)) : U(*t);
        const int b = noCase ? Fold(U(*q)) : U(*q);
        if (a != b) break;
        ++t;
        ++q;
      }
      if (q == patEnd) return p;
    }
    if (IsLead(*p)) {
      // Stepping two bytes from a lead byte cut off by the NUL would jump over the terminator.
      if (!p[1]) return nullptr;
      p += 2;
    } else {
      ++p;
    }
  }
  return nullptr;
}

const char* HMbsStr(const char* text, const char* pattern) {
  return HMbsSearch(text, pattern, -1, false);
}
const char* HMbsStrNoCase(const char* text, const char* pattern) {
  return HMbsSearch(text, pattern, -1, true);
}
const char* HMbsStrN(const char* text, const char* pattern, int len) {
  return HMbsSearch(text, pattern, len, false);
}
const char* HMbsStrNNoCase(const char* text, const char* pattern, int len) {
  return HMbsSearch(text, pattern, len, true);
}

// Returns the start of the character before pos, or null at the beginning. Pairs can be told apart
// just by reading forward, so it backs up to a known boundary and walks forward again. The cache
// keeps the starts passed on the way, so that repeated backward steps need not rescan.
const char* HMbsPrevChar(const char* begin, const char* pos,
                         HMbsPrevCharCache* cache) {
  // A cached start is returned without looking at begin or pos. A cache must therefore stay with
  // one unchanged text, and each pos must be the previous result.
  if (cache && cache->count > 0) {
    --cache->count;
    return cache->starts[(cache->head + cache->count) % 32];
  }
  if (!begin || !pos) return nullptr;
  const char* q = pos - 1;
  if (q < begin) return nullptr;
  if (q == begin) return begin;
  const unsigned char qc = U(*q);
  // Such a byte cannot be a trail byte, so it is a character of its own and no scan is needed.
  if (qc < 0x40 || qc > 0xFC || qc == 0x7F) return q;
  // Find a point after which a character surely starts.
  // Offsets from begin; -1 stands for "before begin".
  const ptrdiff_t qi = q - begin;
  ptrdiff_t sync = qi - 1;
  for (; sync >= 0; --sync) {
    const unsigned char c = U(begin[sync]);
    if (c < 0x40 || c > 0xFC || c == 0x7F) break;
    // A byte outside the lead range ends a character, whether it is a single or a trail byte, so
    // the byte after it starts one. It is accepted here at odd distances from q.
    if (((qi - sync) & 1) && !HIsLeadByte(c)) break;
  }
  if (cache) {
    cache->count = 0;
    cache->head = 0;
  }
  const char* p = begin + (sync + 1);
  // With 0x41 0x83 0x5C and pos at 3, the scan finds no boundary and starts at offset 0. It stores
  // 0, steps to 1, sees a pair reaching pos and returns offset 1; the next call takes 0 from the
  // cache.
  for (;;) {
    const int n = IsLead(*p) ? 2 : 1;
    if (p + n >= pos) return p;
    if (cache) {
      if (cache->count < 32) {
        cache->starts[(cache->head + cache->count) % 32] = p;
        ++cache->count;
      } else {
        // When 32 starts are stored the oldest is overwritten, because the newest are the ones
        // asked for next. Once these are used up, the next call scans again from its pos.
        cache->starts[cache->head] = p;
        cache->head = static_cast<uint16_t>((cache->head + 1) % 32);
      }
    }
    p += n;
  }
}

// Tests characters from start backwards and returns the byte index of the first match, or -1.
// Negative lengths are measured, and a start of -1 means the end.
int HMbsReverseSearch(const char* str, int start, int strLen,
                      const char* pattern, int patLen, bool noCase) {
  if (!pattern || !*pattern || !str || !*str || patLen == 0) return -1;
  if (str == pattern) return 0;
  if (strLen < 0) strLen = static_cast<int>(strlen(str));
  if (patLen < 0) patLen = static_cast<int>(strlen(pattern));
  if (start == -1) start = strLen;
  if (start < 0 || start > strLen) return -1;
  HMbsPrevCharCache cache{};
  const char* p = HMbsPrevChar(str, str + start, &cache);
  while (p) {
    // Fewer than patLen bytes remain behind p, so the pattern cannot fit yet; the walk goes on to
    // earlier characters.
    if (str + strLen - p >= patLen) {
      bool match;
      if (patLen == 1) {
        // A one-byte pattern must not match the lead byte of a pair. A lead byte followed by NUL
        // has no partner and counts as a single byte.
        const bool single = !(IsLead(*p) && p[1] != '\0');
        match = single && (noCase ? Fold(U(*p)) == Fold(U(*pattern))
                                  : *p == *pattern);
      } else {
        match = noCase ? HStrNCmpNoCase(p, pattern, patLen) == 0
                       : strncmp(p, pattern, static_cast<size_t>(patLen)) == 0;
      }
      if (match) return static_cast<int>(p - str);
    }
    p = HMbsPrevChar(str, p, &cache);
  }
  return -1;
}

const char* HMbsRStr(const char* str, const char* pattern, int start,
                     int strLen, int patLen) {
  // A null pattern returns the text itself, whereas an empty one is not found and returns null.
  if (!str || !pattern) return str;
  const int i = HMbsReverseSearch(str, start, strLen, pattern, patLen, false);
  return i < 0 ? nullptr : str + i;
}

const char* HMbsRStrNoCase(const char* str, const char* pattern, int start,
                           int strLen, int patLen) {
  if (!str || !pattern) return str;
  const int i = HMbsReverseSearch(str, start, strLen, pattern, patLen, true);
  return i < 0 ? nullptr : str + i;
}

const char* HMbsRChr(const char* str, int c, int strLen) {
  if (!str) return nullptr;
  const char pattern[2] = {static_cast<char>(c), '\0'};
  const int i = HMbsReverseSearch(str, -1, strLen, pattern, 1, false);
  return i < 0 ? nullptr : str + i;
}

const char* HMbsRChrNoCase(const char* str, int c, int strLen) {
  if (!str) return nullptr;
  const char pattern[2] = {static_cast<char>(c), '\0'};
  const int i = HMbsReverseSearch(str, -1, strLen, pattern, 1, true);
  return i < 0 ? nullptr : str + i;
}

namespace {

const char* MbsChr(const char* text, int c, bool noCase) {
  if (!text) return nullptr;
  // A lead byte or NUL as c gives null: the loop skips pairs before comparing and ends at the NUL.
  const int want = noCase ? Fold(static_cast<unsigned char>(c))
                          : static_cast<unsigned char>(c);
  for (const char* p = text; *p;) {
    if (IsLead(*p)) {
      if (!p[1]) return nullptr;
      p += 2;
      continue;
    }
    if ((noCase ? Fold(U(*p)) : U(*p)) == want) return p;
    ++p;
  }
  return nullptr;
}

}  // namespace

const char* HMbsChr(const char* text, int c) { return MbsChr(text, c, false); }
const char* HMbsChrNoCase(const char* text, int c) {
  return MbsChr(text, c, true);
}

int HStrCmpNoCase(const char* a, const char* b) {
  if (!a && !b) return 0;
  // Null acts as an empty text: it equals "" and sorts before anything longer.
  if (!a) return -Fold(U(*b));
  if (!b) return Fold(U(*a));
  if (a == b) return 0;
  // Most compares differ at the first byte (a name against a list of
  // names): answered here as the full compare would.
  const int first = Fold(U(*a)) - Fold(U(*b));
  if (first != 0) return first;
  return HStrNCmpNoCase(a, b, -1);
}

// Compares at most n bytes, or up to the NUL when n is negative, folding ASCII letters outside
// pairs.
int HStrNCmpNoCase(const char* a, const char* b, int n) {
  if (a == b || n == 0) return 0;
  // HStrCmpNoCase answers a null argument itself without calling back, so the two functions cannot
  // loop.
  if (!a || !b) return HStrCmpNoCase(a, b);
  // n < 0: no limit.
  const int64_t limit = n < 0 ? INT64_MAX : n;
  for (int64_t i = 0; i < limit;) {
    const unsigned char ca = U(a[i]);
    const unsigned char cb = U(b[i]);
    if (ca != cb) {
      // Unequal bytes may still be one letter in two cases: 'A' and 'a' give 0 and the loop goes
      // on, while 'A' and 'b' give 97 - 98 = -1.
      const int d = Fold(ca) - Fold(cb);
      if (d != 0) return d;
    }
    // The folded bytes are equal, so b ends here too.
    if (ca == 0) return 0;
    if (HIsLeadByte(ca)) {
      // A pair cut by the limit counts only its first byte.
      if (i + 1 >= limit) return 0;
      const char a1 = a[i + 1];
      const char b1 = b[i + 1];
      // Folding leaves lead bytes unchanged, so both texts have the same one here. The trail bytes
      // are compared unfolded, because 0x41 and 0x61 after a lead byte belong to different
      // characters.
      if (a1 != b1) return 1;
      // Both texts end after a lone lead byte; stepping on by two would pass their NULs.
      if (a1 == '\0') return 0;
      i += 2;
      continue;
    }
    ++i;
  }
  return 0;
}
