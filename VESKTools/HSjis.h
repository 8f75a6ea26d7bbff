// Shift_JIS text functions: case-insensitive search and compare that respect
// double-byte characters, blank/number/reading tests, keyword lookup,
// wildcard matching, path separators, splitting and the two normalisations
// (stored name keys and fuzzy search).
//
// A lead byte is 0x81-0x9F or 0xE0-0xFC; it and the byte after it form one
// character.  Case folding touches only ASCII letters.  Lengths of -1 mean
// "up to the NUL"; null or empty texts are neutral cases, never errors, and
// none of these functions throws.
#ifndef VESKTOOLS_HSJIS_H_
#define VESKTOOLS_HSJIS_H_

#include <cstdint>

class HString;

// ---- Search and compare ---------------------------------------------------

// Index of the last single-byte occurrence of c (trail bytes never match),
// or -1.
int32_t HMbsFindLastChar(const char* text, int32_t c);

// Byte index of the first case-insensitive occurrence of pattern, starting
// only at character starts; -1 when absent or when a length is <= 0.
int32_t HMbsFindNoCase(const char* text, const char* pattern, int32_t textLen = -1,
                       int32_t patLen = -1);

// <0 / 0 / >0 comparing two Shift_JIS texts without regard to ASCII case;
// 0 when either length is below 1.  Equal prefixes compare by length.
int32_t HMbsCompareNoCase(const char* a, const char* b, int32_t lenA = -1, int32_t lenB = -1);

// Byte compare in which letters compare case-folded and sort before every
// other byte.
int32_t HCharCompareNoCase(int32_t a, int32_t b);

// True when text begins with prefix (ASCII case ignored); skipNewlines first
// skips leading CR and LF bytes of text.  A null text gives false.
bool HStartsWithNoCase(const char* text, const char* prefix, bool skipNewlines = false);

// True when the last case-insensitive occurrence of suffix ends the text;
// with allowNewlines only CR and LF bytes may follow it.
bool HEndsWithNoCase(const char* text, const char* suffix, bool allowNewlines = false);

// First byte that is neither CR nor LF; null for null.
const char* HSkipNewlines(const char* text);
char* HSkipNewlines(char* text);

// ---- Tests ----------------------------------------------------------------

// True when every character is a blank (0x09-0x0D, 0x20) or the full-width
// space 0x8140; true for an empty or null text.
bool HMbsIsBlank(const char* text);
// True for a non-empty text of '0'-'9' only.
bool HIsDigits(const char* text);
// True when the first byte is a digit or '-' and every later byte a digit
// or '.'.
bool HIsNumberText(const char* text);
// True when the text is an ASCII letter followed by letters, digits, '+',
// '-' or '.'.
bool HIsUrlScheme(const char* text);
// Bytes of leading spaces: ' ' counts 1, the full-width space 2.
int32_t HCountLeadingSpaces(const char* text);
// True when text is a valid reading (letters, kana and the few marks allowed
// after the first character); null gives false, an empty text true.
bool HIsValidYomi(const char* text, int32_t len = -1);

// ---- Keyword lookup -------------------------------------------------------

// One entry of a keyword table; a table ends at an entry whose name is null.
struct HKeyword {
    const char* name;
    int32_t value;
    int32_t caseSensitive;  // non-zero: exact compare
};
using HKeywordEntry = HKeyword;

// Value of the first entry named `name`, else `defaultValue`.  count -1
// walks up to the null-named entry.
int32_t HLookupKeyword(const HKeyword* table, const char* name, int32_t defaultValue,
                       int32_t count = -1);

// ---- Wildcards and paths --------------------------------------------------

// 0 when text matches pattern ('*' = any run of bytes), else a non-zero byte
// difference; -1 when either is null.  Byte-wise, and each '*' commits to the
// first place where the bytes after it fit (no backtracking).
int32_t HWildCompare(const char* pattern, const char* text);
// The same with ASCII case folded in every comparison.
int32_t HWildCompareNoCase(const char* pattern, const char* text);

// First single-byte '/' or '\' (trail bytes skipped), or null.
const char* HFindPathSeparator(const char* path);
char* HFindPathSeparator(char* path);
// Last '/' or '\' before end (null end = end of text), or null.
const char* HFindLastPathSeparator(const char* path, const char* end = nullptr);
char* HFindLastPathSeparator(char* path, char* end = nullptr);

// ---- Splitting ------------------------------------------------------------

// Trims text (ASCII and full-width blanks) and splits it at its first ASCII
// or full-width space: first gets the part before, rest the trimmed
// remainder.  Without a space first is the whole trimmed text, rest empty.
void HSplitBySpace(const char* text, HString& first, HString& rest);

// ---- Normalisation --------------------------------------------------------

// Writes the normalised form of src (hiragana and full-width katakana to
// half-width katakana, full-width letters and digits to ASCII, a-z to A-Z,
// long-vowel marks dropped) to dst, which needs strlen(src) + 1 bytes.
// Returns dst.
char* HMbsNormalize(char* dst, const char* src);
// Writes the fuzzy-search form of src to dst (same sizing): as HMbsNormalize,
// and full-width symbols become ASCII, blanks, '-' and middle dots vanish,
// small half-width kana become large.  Returns dst.
char* HMbsFoldForSearch(char* dst, const char* src);

// Half-width form of a full-width katakana code 0x8340-0x837E or
// 0x8380-0x8396: writes one or two bytes to out and returns their count;
// 0 for any other code.
int32_t HKatakanaToHalfWidth(uint32_t code, char* out);

#endif  // VESKTOOLS_HSJIS_H_
