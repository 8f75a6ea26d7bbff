// The string type of the whole system and the Shift_JIS-aware byte-string
// primitives its searches and compares are built on.
//
// A string is one pointer to NUL-terminated Shift_JIS text that lives in a
// counted block from the small-block pool: {capacity, length, reference
// count} followed by the text. Copies into an empty string share the block;
// every changing operation first makes the block private (copy on write).
// Reference counts are plain integers: a string and its shared copies belong
// to one thread.
//
// A lead byte is 0x81-0x9F or 0xE0-0xFC; it and the byte after it form one
// double-byte character. Case folding touches only the ASCII letters.
// Lengths of -1 mean "up to the terminating NUL"; indices are byte offsets
// and -1 means "not found". Bad arguments give neutral results, never throw,
// except where stated.
#ifndef VESKTOOLS_HSTRING_H_
#define VESKTOOLS_HSTRING_H_

#include <cstdarg>
#include <cstdint>

#include "VESKTools/HException.h"

// Header of a text block; the text (capacity bytes) follows immediately.
struct HStringData {
  int32_t capacity;  // text bytes the block holds, NUL included; multiple of 8
  int32_t length;    // text bytes before the NUL
  int32_t refs;      // strings holding this block

  char* Text() { return reinterpret_cast<char*>(this + 1); }
  const char* Text() const { return reinterpret_cast<const char*>(this + 1); }
};

class HString;

// The string without virtual functions: one text pointer, null for the empty
// string. Its destructor releases the block.
class HBaseString {
 public:
  HBaseString() noexcept : m_text(nullptr) {}
  HBaseString(const HBaseString& other) : m_text(nullptr) {
    AssignString(other);
  }
  HBaseString(HBaseString&& other) noexcept : m_text(other.m_text) {
    other.m_text = nullptr;
  }
  ~HBaseString() { Release(); }

  HBaseString& operator=(const HBaseString& other) {
    AssignString(other);
    return *this;
  }
  HBaseString& operator=(HBaseString&& other) noexcept;
  HBaseString& operator=(const char* text) {
    AssignChars(text, -1);
    return *this;
  }

  // --- Buffer management ---
  // Makes the block private with capacity >= size. grow doubles the current
  // capacity; otherwise size is rounded up to a multiple of 8. keep copies
  // the text; without keep the caller writes text and length itself.
  // Throws HBadAllocException (string unchanged) when the pool is exhausted.
  HStringData* Reserve(int size, bool grow = true, bool keep = true);
  // A new private block of capacity size (rounded up to 8), with the text
  // copied when keep is set; not installed. Null when the string has none.
  HStringData* AllocBuffer(int size, bool keep);
  // Drops this string's reference and sets the pointer null.
  void Release();
  // Sets the length to n (0 <= n < capacity) and makes the block private.
  // n = 0 on a null string does nothing; anything else out of range throws
  // HInvalidArgumentException.
  void SetLength(int n);
  // Length n; bytes beyond the old length become fill.
  void Resize(int n, char fill);

  const char* GetText() const { return m_text ? m_text : ""; }
  operator const char*() const { return GetText(); }
  int GetLength() const { return m_text ? Data()->length : 0; }
  int GetCapacity() const { return m_text ? Data()->capacity : 0; }
  // Holders of the block (0 for a null string).
  int GetRefCount() const { return m_text ? Data()->refs : 0; }
  bool IsEmpty() const { return GetLength() == 0; }
  bool IsNull() const { return m_text == nullptr; }
  // The byte at index, 0 when out of range.
  char GetAt(int index) const {
    return (index >= 0 && index < GetLength()) ? m_text[index] : '\0';
  }
  // The block header, or null.
  HStringData* GetData() const { return m_text ? Data() : nullptr; }
  // A private, writable text of at least minCapacity bytes (NUL included)
  // for code that fills the text directly; finish with ReleaseBuffer.
  char* GetBuffer(int minCapacity);
  // Sets the length after GetBuffer: len < 0 takes the strlen of the text.
  void ReleaseBuffer(int len = -1);

  // --- Assignment ---
  // Shares other's block when this string is null, else copies the bytes.
  void AssignString(const HBaseString& other);
  void AssignChars(const char* src, int len);
  void AssignChar(char c);

  // --- Appending and inserting (return the new length) ---
  int AppendChars(const char* src, int len) {
    // Inline fast path: a private block with room, a source outside it.
    if (m_text && src && len != 0 && *src && Data()->refs == 1 && !PointsIntoBlock(src)) {
      HStringData* d = Data();
      const size_t n = len < 0 ? __builtin_strlen(src) : static_cast<size_t>(len);
      if (len != 0 && static_cast<int64_t>(d->length) + static_cast<int64_t>(n) <
                          d->capacity) {
        __builtin_memcpy(m_text + d->length, src, n);
        d->length += static_cast<int32_t>(n);
        m_text[d->length] = '\0';
        return d->length;
      }
    }
    return AppendCharsSlow(src, len);
  }
  int AppendChar(char c);
  int InsertChar(int index, char c);
  int InsertChars(int index, const char* src, int len);

  // --- Removing ---
  int Truncate(int n);
  int Delete(int index, int count);
  int RemoveString(const char* sub, int len);  // returns the count removed
  int RemoveChar(char c);                      // returns the count removed
  void TrimNewline();

  // --- Replacing (return the count replaced) ---
  int Replace(const char* oldText, int oldLen, const char* newText,
              int newLen);
  int ReplaceChar(char oldChar, char newChar);
  // Sets one byte; beyond the end the gap is filled with spaces.
  void SetAt(int index, char c);

  // --- Case (in place, double-byte characters skipped whole) ---
  void MakeUpper();
  void MakeLower();
  void SwapCase();

  // --- Trimming blanks (0x09-0x0D, 0x20) ---
  void TrimLeft();
  void TrimRight();

  // --- Searching (byte offsets, -1 = not found) ---
  int Find(const char* sub, int start = 0) const;
  int FindNoCase(const char* sub, int start = 0) const;
  int ReverseFind(const char* sub, int start = -1) const;
  int ReverseFind(const HBaseString& sub, int start = -1) const;
  int ReverseFindNoCase(const char* sub, int start = -1) const;
  int ReverseFindNoCase(const HBaseString& sub, int start = -1) const;
  int FindChar(char c, int start = 0) const;
  int FindCharNoCase(char c, int start = 0) const;
  int ReverseFindChar(char c, int start = -1) const;
  int ReverseFindCharNoCase(char c, int start = -1) const;
  int FindOneOf(const char* chars, int start = 0) const;

  // --- Comparing (len < 1 compares whole texts) ---
  int Compare(const char* text, int len = -1) const;
  int CompareNoCase(const char* text, int len = -1) const;

  // The first byte of the last character, 0 when empty.
  char GetLastChar() const;

  // --- Formatting (printf-style, no fixed limit; returns the new length) ---
  int Format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  int FormatV(const char* fmt, va_list args);

  // Detects JIS / EUC-JP / Shift_JIS and converts the text to Shift_JIS in
  // place. Defined with the character-set conversion functions.
  void ConvertToSjis();

 protected:
  HStringData* Data() const {
    return reinterpret_cast<HStringData*>(m_text) - 1;
  }
  // True when p lies inside this string's block (text .. text + capacity).
  bool PointsIntoBlock(const char* p) const {
    return m_text && p >= m_text && p < m_text + Data()->capacity;
  }
  int AppendCharsSlow(const char* src, int len);
  // Installs a block (releasing the old one).
  void Install(HStringData* block);

  char* m_text;  // first text byte of the block, or null
};

// HBaseString made polymorphic; adds the substring and trimming operations.
class HString : public HBaseString {
 public:
  HString() noexcept = default;
  HString(const HString& other) : HBaseString(other) {}
  HString(const HBaseString& other) : HBaseString(other) {}
  HString(HString&& other) noexcept : HBaseString(static_cast<HBaseString&&>(other)) {}
  HString(const char* text) { AssignChars(text, -1); }
  HString(const char* text, int len) { AssignChars(text, len); }
  virtual ~HString() {}

  HString& operator=(const HString& other) {
    AssignString(other);
    return *this;
  }
  HString& operator=(const HBaseString& other) {
    AssignString(other);
    return *this;
  }
  HString& operator=(HString&& other) noexcept {
    HBaseString::operator=(static_cast<HBaseString&&>(other));
    return *this;
  }
  HString& operator=(const char* text) {
    AssignChars(text, -1);
    return *this;
  }
  HString& operator=(char c) {
    AssignChar(c);
    return *this;
  }
  HString& operator+=(const HBaseString& other) {
    AppendChars(other.GetText(), other.GetLength());
    return *this;
  }
  HString& operator+=(const char* text) {
    AppendChars(text, -1);
    return *this;
  }
  HString& operator+=(char c) {
    AppendChar(c);
    return *this;
  }

  // --- Trimming ---
  void TrimLeftChar(char c);
  void TrimRightChar(char c);
  void TrimLeftString(const char* s);
  void TrimRightString(const char* s);

  // --- Substrings (a whole-string result shares the block) ---
  HString Left(int n) const;
  HString Right(int n) const;
  HString Mid(int index, int count) const;
  HString MidToEnd(int index) const;
  HString SpanIncluding(const char* chars) const;
  HString SpanExcluding(const char* chars) const;

  // --- Defined with the Shift_JIS text functions ---
  // TrimLeft and TrimRight, with fullWidth also the full-width space 0x8140;
  // returns the text.
  const char* TrimBlanks(bool fullWidth);
  // Replaces the string by its fuzzy-search form (HToolsException 2 when the
  // scratch buffer cannot be allocated).
  void NormalizeForSearch();
  void NormalizeDateTimeText();

  // --- Defined with the character-set conversion functions ---
  void ConvertJisToSjis();
  void ConvertEucToSjis();
  void NormalizeSjisDuplicates();

  // --- Defined with the scrambled hex text ---
  // 1 on success, 0 when a work buffer cannot be allocated.
  int EncodeScrambledHex(const char* text, int key);
  // 1 when the text decodes and its check letter matches, else 0.
  int DecodeScrambledHex(const char* text, int* keyOut);
};

HString operator+(const HBaseString& a, const HBaseString& b);
HString operator+(const HBaseString& a, const char* b);
HString operator+(const char* a, const HBaseString& b);
HString operator+(const HBaseString& a, char b);

// Byte-wise (strcmp) equality and order; a null string equals "".
bool operator==(const HBaseString& a, const HBaseString& b);
bool operator==(const HBaseString& a, const char* b);
inline bool operator==(const char* a, const HBaseString& b) { return b == a; }
inline bool operator!=(const HBaseString& a, const HBaseString& b) {
  return !(a == b);
}
inline bool operator!=(const HBaseString& a, const char* b) {
  return !(a == b);
}
inline bool operator!=(const char* a, const HBaseString& b) {
  return !(b == a);
}
bool operator<(const HBaseString& a, const HBaseString& b);

// ---------------------------------------------------------------------------
// Byte-string primitives over NUL-terminated Shift_JIS text.

// True for a Shift_JIS lead byte (0x81-0x9F, 0xE0-0xFC).
inline bool HIsLeadByte(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// Forward search stepping over double-byte characters: the first match of
// pattern (len bytes, -1 = to its NUL) that begins on a character start, or
// null. With noCase every byte of both sides is folded, trail bytes included.
const char* HMbsSearch(const char* text, const char* pattern, int len,
                       bool noCase);
const char* HMbsStr(const char* text, const char* pattern);
const char* HMbsStrNoCase(const char* text, const char* pattern);
const char* HMbsStrN(const char* text, const char* pattern, int len);
const char* HMbsStrNNoCase(const char* text, const char* pattern, int len);
inline char* HMbsSearch(char* text, const char* pattern, int len,
                        bool noCase) {
  return const_cast<char*>(
      HMbsSearch(static_cast<const char*>(text), pattern, len, noCase));
}
inline char* HMbsStr(char* text, const char* pattern) {
  return const_cast<char*>(HMbsStr(static_cast<const char*>(text), pattern));
}

// Cursor for walking a text backwards with HMbsPrevChar: the caller zeroes
// it before the first call and passes it to every further step over the
// same text.
struct HMbsPrevCharCache {
  const char* starts[32];  // ring of character starts
  uint16_t head;
  uint16_t count;
};

// The start of the character that ends just before pos, or null when
// pos <= begin. cache may be null.
const char* HMbsPrevChar(const char* begin, const char* pos,
                         HMbsPrevCharCache* cache);
inline char* HMbsPrevChar(char* begin, char* pos, HMbsPrevCharCache* cache) {
  return const_cast<char*>(HMbsPrevChar(static_cast<const char*>(begin),
                                        static_cast<const char*>(pos), cache));
}

// Index of the last match of pattern (patLen, -1 = strlen) in str (strLen,
// -1 = strlen) that begins on a character start before start (-1 = the
// end), or -1. A one-byte pattern matches only single-byte characters.
int HMbsReverseSearch(const char* str, int start, int strLen,
                      const char* pattern, int patLen, bool noCase);
// Pointer forms of the above: null when not found, str itself when str or
// pattern is null.
const char* HMbsRStr(const char* str, const char* pattern, int start,
                     int strLen, int patLen);
const char* HMbsRStrNoCase(const char* str, const char* pattern, int start,
                           int strLen, int patLen);
// The last single-byte character c in str (strLen, -1 = strlen), or null.
const char* HMbsRChr(const char* str, int c, int strLen);
const char* HMbsRChrNoCase(const char* str, int c, int strLen);

// The first single-byte character equal to c, or null; a lead byte followed
// by NUL ends the search.
const char* HMbsChr(const char* text, int c);
const char* HMbsChrNoCase(const char* text, int c);
inline char* HMbsChr(char* text, int c) {
  return const_cast<char*>(HMbsChr(static_cast<const char*>(text), c));
}
inline char* HMbsChrNoCase(char* text, int c) {
  return const_cast<char*>(HMbsChrNoCase(static_cast<const char*>(text), c));
}

// Case-insensitive compares returning the signed difference of the folded
// bytes; the trail bytes of double-byte characters compare exactly and an
// unequal pair gives 1 whichever is greater.
int HStrCmpNoCase(const char* a, const char* b);
int HStrNCmpNoCase(const char* a, const char* b, int n);

#endif  // VESKTOOLS_HSTRING_H_
