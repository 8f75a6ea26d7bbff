#include "VESKTools/HSjis.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include "VESKTools/HException.h"
#include "VESKTools/HString.h"

namespace {

#include "VESKTools/internal/HKanaFoldTable.inc"

using uchar = unsigned char;

inline uchar U(char c) { return static_cast<uchar>(c); }
inline bool IsLead(uchar c) { return HIsLeadByte(c); }
inline bool IsUpper(uchar c) { return c >= 'A' && c <= 'Z'; }
inline bool IsLower(uchar c) { return c >= 'a' && c <= 'z'; }
inline bool IsLetter(uchar c) { return IsUpper(c) || IsLower(c); }
inline bool IsDigit(uchar c) { return c >= '0' && c <= '9'; }
inline bool IsBlank(uchar c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }
inline uchar FoldUpper(uchar c) { return IsLower(c) ? static_cast<uchar>(c - 0x20) : c; }
inline bool IsNewline(uchar c) { return c == '\r' || c == '\n'; }

constexpr uint32_t kFullWidthSpace = 0x8140;

inline uint32_t PairCode(const uchar* p) { return (static_cast<uint32_t>(p[0]) << 8) | p[1]; }

inline bool IsFullWidthKatakana(uint32_t code) {
    return (code >= 0x8340 && code <= 0x837E) || (code >= 0x8380 && code <= 0x8396);
}

// Length of the character at p: 2 for a lead byte followed by a byte, 1 for
// any other byte, 0 at the NUL or a lead byte followed by NUL (end of walk).
inline int CharLen(const uchar* p) {
    if (*p == 0) return 0;
    if (IsLead(*p)) return p[1] != 0 ? 2 : 0;
    return 1;
}

// The rules HMbsNormalize and HMbsFoldForSearch share for a double-byte
// character: hiragana to katakana, full-width lower to upper letters, then
// full-width letters and digits to ASCII, katakana to half-width.  Writes
// the result and returns true when the code was one of these.
bool FoldKanaAndAlnum(uint32_t code, uchar*& d) {
    if (code >= 0x829F && code <= 0x82DD) {
        code += 0xA1;
    } else if (code >= 0x82DE && code <= 0x82F1) {
        code += 0xA2;
    } else if (code >= 0x8281 && code <= 0x829A) {
        code -= 0x21;
    }
    if ((code >= 0x8260 && code <= 0x8279) || (code >= 0x824F && code <= 0x8258)) {
        *d++ = static_cast<uchar>((code & 0xFF) - 0x1F);
        return true;
    }
    if (IsFullWidthKatakana(code)) {
        d += HKatakanaToHalfWidth(code, reinterpret_cast<char*>(d));
        return true;
    }
    return false;
}

// Full-width symbols that the search form turns into one byte.
struct SymbolFold {
    uint16_t code;
    uchar to;
};
constexpr SymbolFold kSearchSymbols[] = {
    {0x8141, 0xA4}, {0x8142, 0xA1}, {0x8143, ','},  {0x8144, '.'},  {0x8146, ':'},  {0x8147, ';'},
    {0x8148, '?'},  {0x8149, '!'},  {0x814A, 0xDE}, {0x814B, 0xDF}, {0x814D, 0x60}, {0x814F, '^'},
    {0x8151, '_'},  {0x815E, '/'},  {0x8160, '~'},  {0x8162, 0x7C}, {0x8166, 0x27}, {0x8168, 0x22},
    {0x8169, '('},  {0x816A, ')'},  {0x816D, '['},  {0x816E, ']'},  {0x816F, '{'},  {0x8170, '}'},
    {0x8175, 0xA2}, {0x8176, 0xA3}, {0x817B, '+'},  {0x8181, '='},  {0x8183, '<'},  {0x8184, '>'},
    {0x818F, 0x5C}, {0x8190, '$'},  {0x8193, '%'},  {0x8194, '#'},  {0x8195, '&'},  {0x8196, '*'},
    {0x8197, 0x40},
};

int SearchSymbol(uint32_t code) {
    for (const SymbolFold& s : kSearchSymbols) {
        if (s.code == code) return s.to;
    }
    return -1;
}

// Character tests of HIsValidYomi.
bool IsYomiFirst(uint32_t code, int len) {
    if (len == 1)
        return IsLetter(static_cast<uchar>(code)) || (code >= 0xA6 && code <= 0xDD && code != 0xB0);
    return (code >= 0x8260 && code <= 0x8279) || (code >= 0x8281 && code <= 0x829A) ||
           (code >= 0x829F && code <= 0x82F1) || IsFullWidthKatakana(code);
}

bool IsYomiLater(uint32_t code, int len) {
    if (len == 1) {
        if (code == 0xB0) return true;
        if (code == ' ' || code == 0xA5 || code == 0xDE || code == 0xDF) return true;
    } else if (code == 0x8140 || code == 0x8145 || code == 0x814A || code == 0x814B ||
               code == 0x815B) {
        return true;
    }
    return IsYomiFirst(code, len);
}

inline int SignedByte(uchar c) { return static_cast<signed char>(c); }

// The wildcard matcher of HWildCompare / HWildCompareNoCase.  Each '*'
// commits to the first place where the pattern bytes after it fit; there is
// no backtracking (callers rely on that exact outcome).
int32_t WildMatch(const char* pattern, const char* text, bool noCase) {
    if (pattern == nullptr || text == nullptr) return -1;
    auto fold = [noCase](uchar c) { return noCase ? FoldUpper(c) : c; };
    const uchar* p = reinterpret_cast<const uchar*>(pattern);
    const uchar* t = reinterpret_cast<const uchar*>(text);
    while (*p != 0 && *t != 0) {
        if (*p != '*') {
            if (fold(*p) != fold(*t)) return SignedByte(*p) - SignedByte(*t);
            ++p;
            ++t;
            continue;
        }
        while (*p == '*') ++p;
        if (*p == 0) return 0;
        const uchar c = *p;
        const uchar* found = t;
        while (*found != 0 && fold(*found) != fold(c)) ++found;
        if (*found == 0) return SignedByte(c);
        const uchar n = p[1];
        if (n == 0) {
            // The pattern ends with c: only the text's last byte decides.
            const uchar last = t[std::strlen(reinterpret_cast<const char*>(t)) - 1];
            return fold(c) == fold(last) ? 0 : SignedByte(c) - SignedByte(last);
        }
        if (n == '*') {
            p += 1;
            t = found + 1;
            continue;
        }
        const uchar* q = found;
        while (*q != 0 && !(fold(q[0]) == fold(c) && fold(q[1]) == fold(n))) ++q;
        if (*q == 0) return SignedByte(c);
        t = q;
    }
    if (*t == 0) {
        while (*p == '*') ++p;
        return SignedByte(*p);
    }
    return 0 - SignedByte(*t);
}

}  // namespace

// ---- Search and compare -----------------------------------------------------

int32_t HMbsFindLastChar(const char* text, int32_t c) {
    if (text == nullptr) return -1;
    const uchar* p = reinterpret_cast<const uchar*>(text);
    const uchar want = static_cast<uchar>(c);
    int32_t last = -1;
    for (int len; (len = CharLen(p)) != 0; p += len) {
        if (len == 1 && *p == want)
            last = static_cast<int32_t>(p - reinterpret_cast<const uchar*>(text));
    }
    return last;
}

int32_t HCharCompareNoCase(int32_t a, int32_t b) {
    const uchar x = static_cast<uchar>(a), y = static_cast<uchar>(b);
    const bool lx = IsLetter(x), ly = IsLetter(y);
    if (lx && ly) return static_cast<int32_t>(FoldUpper(x)) - FoldUpper(y);
    if (!lx && ly) return 1;
    if (lx && !ly) return -1;
    if (x == y) return 0;
    return x < y ? -1 : 1;
}

namespace {

// Whether the pattern's patLen bytes match at t, as HMbsFindNoCase compares:
// a double-byte character of the text exactly, both bytes (its lead alone
// when the pattern ends there), any other byte as HCharCompareNoCase does,
// which comes to equal bytes once ASCII letters are folded.
bool MatchesNoCaseAt(const uchar* t, const uchar* pat, int32_t patLen) {
    for (int32_t j = 0; j < patLen;) {
        if (IsLead(t[j])) {
            if (t[j] != pat[j]) return false;
            if (j + 1 < patLen && t[j + 1] != pat[j + 1]) return false;
            j += 2;
        } else {
            if (FoldUpper(t[j]) != FoldUpper(pat[j])) return false;
            ++j;
        }
    }
    return true;
}

}  // namespace

namespace {

constexpr uint64_t kEveryByte = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// Bit 7 of each byte of word (bytes below 0x80) that equals wanted once
// both are folded as FoldUpper folds (wanted already folded, below 0x80).
uint64_t FoldedEqualBytes(uint64_t word, uchar wanted) {
    // Bit 7 set where the byte is 'a' or more, and where it is past 'z':
    // no byte carries into the next, as every byte is below 0x80.
    const uint64_t fromA = word + (0x80 - 'a') * kEveryByte;
    const uint64_t pastZ = word + (0x80 - 'z' - 1) * kEveryByte;
    const uint64_t lower = fromA & ~pastZ & kHighBits;
    const uint64_t folded = word - (lower >> 2);
    const uint64_t differ = folded ^ (wanted * kEveryByte);
    // Bit 7 set exactly where a byte of differ is zero.
    const uint64_t low = kEveryByte * 0x7F;
    return ~(((differ & low) + low) | differ | low);
}

}  // namespace

int32_t HMbsFindNoCase(const char* text, const char* pattern, int32_t textLen, int32_t patLen) {
    static_assert(std::endian::native == std::endian::little, "byte order of the word scan");
    if (text == nullptr || pattern == nullptr) return -1;
    if (textLen == -1) textLen = static_cast<int32_t>(std::strlen(text));
    if (patLen == -1) patLen = static_cast<int32_t>(std::strlen(pattern));
    if (textLen <= 0 || patLen <= 0) return -1;
    const uchar* t = reinterpret_cast<const uchar*>(text);
    const uchar* pat = reinterpret_cast<const uchar*>(pattern);
    // Most places fail on their first byte: it is tested before the rest.
    const uchar first = pat[0];
    const uchar firstFolded = FoldUpper(first);
    const int32_t lastStart = textLen - patLen;
    for (int32_t i = 0; i <= lastStart;) {
        if (i + 8 <= textLen) {
            // Eight bytes below 0x80 are eight single-byte characters, each
            // a place to test: those whose byte is the pattern's first
            // (folded) are found at once and tested in order.
            uint64_t word = 0;
            std::memcpy(&word, t + i, 8);
            if ((word & kHighBits) == 0) {
                uint64_t places = firstFolded < 0x80 ? FoldedEqualBytes(word, firstFolded) : 0;
                for (; places != 0; places &= places - 1) {
                    const int32_t at = i + __builtin_ctzll(places) / 8;
                    if (at > lastStart) break;
                    if (MatchesNoCaseAt(t + at, pat, patLen)) return at;
                }
                i += 8;
                continue;
            }
        }
        const uchar c = t[i];
        if (IsLead(c)) {
            if (c == first && MatchesNoCaseAt(t + i, pat, patLen)) return i;
            i += 2;
        } else {
            if (FoldUpper(c) == firstFolded && MatchesNoCaseAt(t + i, pat, patLen)) return i;
            ++i;
        }
    }
    return -1;
}

int32_t HMbsCompareNoCase(const char* a, const char* b, int32_t lenA, int32_t lenB) {
    if (lenA == -1) lenA = a != nullptr ? static_cast<int32_t>(std::strlen(a)) : 0;
    if (lenB == -1) lenB = b != nullptr ? static_cast<int32_t>(std::strlen(b)) : 0;
    if (lenA < 1 || lenB < 1 || a == nullptr || b == nullptr) return 0;
    const uchar* x = reinterpret_cast<const uchar*>(a);
    const uchar* y = reinterpret_cast<const uchar*>(b);
    const int32_t n = lenA < lenB ? lenA : lenB;
    for (int32_t i = 0; i < n;) {
        const uchar ca = x[i], cb = y[i];
        if (IsLead(ca)) {
            if (ca != cb) return IsLead(cb) ? (ca < cb ? -1 : 1) : 1;
            ++i;
            if (i < n && x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
            ++i;
        } else if (IsLead(cb)) {
            return -1;
        } else {
            const int32_t r = HCharCompareNoCase(ca, cb);
            if (r != 0) return r;
            ++i;
        }
    }
    return lenA - lenB;
}

const char* HSkipNewlines(const char* text) {
    if (text == nullptr) return nullptr;
    while (IsNewline(U(*text))) ++text;
    return text;
}

char* HSkipNewlines(char* text) {
    return const_cast<char*>(HSkipNewlines(static_cast<const char*>(text)));
}

bool HStartsWithNoCase(const char* text, const char* prefix, bool skipNewlines) {
    if (text == nullptr) return false;
    if (prefix == nullptr || *prefix == 0) return true;
    if (skipNewlines) text = HSkipNewlines(text);
    return HStrNCmpNoCase(text, prefix, static_cast<int>(std::strlen(prefix))) == 0;
}

bool HEndsWithNoCase(const char* text, const char* suffix, bool allowNewlines) {
    if (text == nullptr || suffix == nullptr || *suffix == 0) return false;
    const char* last = nullptr;
    for (const char* p = HMbsStrNoCase(text, suffix); p != nullptr;
         p = HMbsStrNoCase(p + 1, suffix)) {
        last = p;
    }
    if (last == nullptr) return false;
    const char* after = last + std::strlen(suffix);
    if (!allowNewlines) return *after == 0;
    while (IsNewline(U(*after))) ++after;
    return *after == 0;
}

// ---- Tests ------------------------------------------------------------------

bool HMbsIsBlank(const char* text) {
    if (text == nullptr) return true;
    const uchar* p = reinterpret_cast<const uchar*>(text);
    while (*p != 0) {
        if (IsBlank(*p)) {
            ++p;
        } else if (p[0] == 0x81 && p[1] == 0x40) {
            p += 2;
        } else {
            return false;
        }
    }
    return true;
}

bool HIsDigits(const char* text) {
    if (text == nullptr || *text == 0) return false;
    for (; *text != 0; ++text) {
        if (!IsDigit(U(*text))) return false;
    }
    return true;
}

bool HIsNumberText(const char* text) {
    if (text == nullptr || *text == 0) return false;
    if (!IsDigit(U(*text)) && *text != '-') return false;
    for (++text; *text != 0; ++text) {
        if (!IsDigit(U(*text)) && *text != '.') return false;
    }
    return true;
}

bool HIsUrlScheme(const char* text) {
    if (text == nullptr || !IsLetter(U(*text))) return false;
    for (++text; *text != 0; ++text) {
        const uchar c = U(*text);
        if (!IsLetter(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

int32_t HCountLeadingSpaces(const char* text) {
    if (text == nullptr) return 0;
    const uchar* p = reinterpret_cast<const uchar*>(text);
    int32_t n = 0;
    for (;;) {
        if (p[n] == ' ') {
            n += 1;
        } else if (p[n] == 0x81 && p[n + 1] == 0x40) {
            n += 2;
        } else {
            return n;
        }
    }
}

bool HIsValidYomi(const char* text, int32_t len) {
    if (text == nullptr) return false;
    if (len < 0) len = static_cast<int32_t>(std::strlen(text));
    const uchar* p = reinterpret_cast<const uchar*>(text);
    for (int32_t i = 0; i < len;) {
        if (p[i] == 0) return false;
        uint32_t code = p[i];
        int clen = 1;
        if (IsLead(p[i])) {
            if (i + 1 >= len || p[i + 1] == 0) return false;
            code = PairCode(p + i);
            clen = 2;
        }
        if (!(i == 0 ? IsYomiFirst(code, clen) : IsYomiLater(code, clen))) return false;
        i += clen;
    }
    return true;
}

// ---- Keyword lookup ---------------------------------------------------------

int32_t HLookupKeyword(const HKeyword* table, const char* name, int32_t defaultValue,
                       int32_t count) {
    if (table == nullptr || name == nullptr || count == 0) return defaultValue;
    const unsigned char first = static_cast<unsigned char>(*name);
    for (int32_t i = 0; (count < 0 || i < count) && table[i].name != nullptr; ++i) {
        // Most entries differ at the first byte: passed over here without a
        // compare call (formatter suffixes are looked up several times a row).
        const unsigned char entryFirst = static_cast<unsigned char>(table[i].name[0]);
        if (entryFirst != first &&
            (table[i].caseSensitive != 0 || FoldUpper(entryFirst) != FoldUpper(first))) {
            continue;
        }
        const bool same = table[i].caseSensitive != 0 ? std::strcmp(table[i].name, name) == 0
                                                      : HStrCmpNoCase(table[i].name, name) == 0;
        if (same) return table[i].value;
    }
    return defaultValue;
}

// ---- Wildcards and paths ----------------------------------------------------

int32_t HWildCompare(const char* pattern, const char* text) {
    return WildMatch(pattern, text, false);
}

int32_t HWildCompareNoCase(const char* pattern, const char* text) {
    return WildMatch(pattern, text, true);
}

const char* HFindPathSeparator(const char* path) {
    if (path == nullptr) return nullptr;
    const uchar* p = reinterpret_cast<const uchar*>(path);
    for (int len; (len = CharLen(p)) != 0; p += len) {
        if (len == 1 && (*p == '/' || *p == '\\')) return reinterpret_cast<const char*>(p);
    }
    return nullptr;
}

char* HFindPathSeparator(char* path) {
    return const_cast<char*>(HFindPathSeparator(static_cast<const char*>(path)));
}

const char* HFindLastPathSeparator(const char* path, const char* end) {
    if (path == nullptr || *path == 0) return nullptr;
    if (end == nullptr) end = path + std::strlen(path);
    HMbsPrevCharCache cache;
    std::memset(&cache, 0, sizeof(cache));
    for (const char* p = HMbsPrevChar(path, end, &cache); p != nullptr;
         p = HMbsPrevChar(path, p, &cache)) {
        // A character start that is '/' or '\' is a single byte: lead bytes
        // never have these values.
        if (*p == '/' || *p == '\\') return p;
    }
    return nullptr;
}

char* HFindLastPathSeparator(char* path, char* end) {
    return const_cast<char*>(HFindLastPathSeparator(static_cast<const char*>(path), end));
}

// ---- Trimming and splitting -------------------------------------------------

const char* HString::TrimBlanks(bool fullWidth) {
    TrimLeft();
    TrimRight();
    if (fullWidth) {
        for (;;) {
            const int before = GetLength();
            TrimLeftString("\x81\x40");
            TrimRightString("\x81\x40");
            TrimLeft();
            TrimRight();
            if (GetLength() == before) break;
        }
    }
    return GetText();
}

namespace {

// What TrimBlanks(true) leaves of the bytes [b, e), found without copying
// or stepping backwards: blank bytes off both ends, then full-width spaces
// off the start and, on character starts counted from b, off the end, and
// again until nothing changes. Blank bytes go off the end whatever the
// character they belong to, as TrimRight takes them.
void TrimBlankRange(const uchar*& b, const uchar*& e) {
    auto trimBytes = [&] {
        while (b < e && IsBlank(*b)) ++b;
        while (e > b && IsBlank(e[-1])) --e;
    };
    auto isFullWidthSpace = [&](const uchar* p) { return e - p >= 2 && PairCode(p) == kFullWidthSpace; };
    trimBytes();
    // Most texts neither begin nor end in a full-width space: the walk below
    // would then keep every character and change nothing. Only a text whose
    // last two bytes are one can end in one.
    if (!isFullWidthSpace(b) && !(e - b >= 2 && PairCode(e - 2) == kFullWidthSpace)) return;
    for (;;) {
        const ptrdiff_t before = e - b;
        while (isFullWidthSpace(b)) b += 2;
        // The end of the last character that is no full-width space; a lead
        // byte takes the byte after it, whatever it is.
        const uchar* keep = b;
        for (const uchar* p = b; p < e;) {
            const ptrdiff_t n = IsLead(*p) ? 2 : 1;
            if (n == 2 && isFullWidthSpace(p)) {
                p += 2;
                continue;
            }
            p += n;
            keep = p < e ? p : e;
        }
        e = keep;
        trimBytes();
        if (e - b == before) return;
    }
}

// An empty string has no block of its own (its text is a shared literal).
bool PointsInto(const char* p, const HString& s) {
    if (s.IsEmpty()) return false;
    const std::less_equal<const char*> le;
    return le(s.GetText(), p) && le(p, s.GetText() + s.GetLength());
}

}  // namespace

void HSplitBySpace(const char* text, HString& first, HString& rest) {
    if (text != nullptr && (PointsInto(text, first) || PointsInto(text, rest))) {
        const HString copy(text);
        HSplitBySpace(copy.GetText(), first, rest);
        return;
    }
    const uchar* b = reinterpret_cast<const uchar*>(text != nullptr ? text : "");
    const uchar* e = b + std::strlen(reinterpret_cast<const char*>(b));
    TrimBlankRange(b, e);
    // The first ASCII or full-width space on a character start; a lead byte
    // at the end is no character and ends the walk.
    for (const uchar* p = b; p < e;) {
        if (IsLead(*p) && p + 1 == e) break;
        const int len = IsLead(*p) ? 2 : 1;
        if ((len == 1 && *p == ' ') || (len == 2 && PairCode(p) == kFullWidthSpace)) {
            const uchar* restBegin = p + len;
            const uchar* restEnd = e;
            TrimBlankRange(restBegin, restEnd);
            first.AssignChars(reinterpret_cast<const char*>(b), static_cast<int>(p - b));
            rest.AssignChars(reinterpret_cast<const char*>(restBegin), static_cast<int>(restEnd - restBegin));
            return;
        }
        p += len;
    }
    first.AssignChars(reinterpret_cast<const char*>(b), static_cast<int>(e - b));
    rest.SetLength(0);
}

// ---- Normalisation ----------------------------------------------------------

int32_t HKatakanaToHalfWidth(uint32_t code, char* out) {
    if (!IsFullWidthKatakana(code) || out == nullptr) return 0;
    const unsigned char* f = kKanaFold[code - 0x8340];
    out[0] = static_cast<char>(f[0]);
    if (f[1] == 0) return 1;
    out[1] = static_cast<char>(f[1]);
    return 2;
}

char* HMbsNormalize(char* dst, const char* src) {
    if (dst == nullptr) return dst;
    uchar* d = reinterpret_cast<uchar*>(dst);
    if (src != nullptr) {
        const uchar* s = reinterpret_cast<const uchar*>(src);
        while (*s != 0) {
            if (IsLead(s[0]) && s[1] != 0) {
                const uint32_t code = PairCode(s);
                const uchar b0 = s[0], b1 = s[1];
                s += 2;
                if (FoldKanaAndAlnum(code, d)) continue;
                switch (code) {
                    case 0x815B:
                        break;  // long-vowel mark dropped
                    case 0x814A:
                        *d++ = 0xDE;
                        break;
                    case 0x814B:
                        *d++ = 0xDF;
                        break;
                    case 0x8145:
                        *d++ = 0xA5;
                        break;
                    // The full-width space becomes the digit zero (stored name
                    // keys depend on this form).
                    case 0x8140:
                        *d++ = '0';
                        break;
                    default:
                        *d++ = b0;
                        *d++ = b1;
                }
                continue;
            }
            const uchar c = *s++;
            if (IsLower(c)) {
                *d++ = FoldUpper(c);
            } else if (c != 0xB0) {
                *d++ = c;
            }
        }
    }
    *d = 0;
    return dst;
}

char* HMbsFoldForSearch(char* dst, const char* src) {
    if (dst == nullptr) return dst;
    uchar* d = reinterpret_cast<uchar*>(dst);
    if (src != nullptr) {
        const uchar* s = reinterpret_cast<const uchar*>(src);
        while (*s != 0) {
            if (IsLead(s[0]) && s[1] != 0) {
                const uint32_t code = PairCode(s);
                const uchar b0 = s[0], b1 = s[1];
                s += 2;
                if (FoldKanaAndAlnum(code, d)) continue;
                if (code == 0x8140 || code == 0x8145 || code == 0x815B || code == 0x817C) continue;
                const int sym = SearchSymbol(code);
                if (sym >= 0) {
                    *d++ = static_cast<uchar>(sym);
                } else {
                    *d++ = b0;
                    *d++ = b1;
                }
                continue;
            }
            const uchar c = *s++;
            if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '-' || c == 0xA5 ||
                c == 0xB0) {
                continue;
            }
            if (IsLower(c)) {
                *d++ = FoldUpper(c);
            } else if (c >= 0xA7 && c <= 0xAB) {
                *d++ = static_cast<uchar>(c + 0x0A);
            } else if (c >= 0xAC && c <= 0xAE) {
                *d++ = static_cast<uchar>(c + 0x28);
            } else if (c == 0xAF) {
                *d++ = 0xC2;
            } else {
                *d++ = c;
            }
        }
    }
    *d = 0;
    return dst;
}

void HString::NormalizeForSearch() {
    if (IsEmpty()) return;
    const size_t n = std::strlen(GetText()) + 1;
    std::unique_ptr<char[]> scratch(new (std::nothrow) char[n]);
    if (!scratch) HTHROW(HToolsException, 2);
    HMbsFoldForSearch(scratch.get(), GetText());
    AssignChars(scratch.get(), -1);
}

void HString::NormalizeDateTimeText() {
    if (IsEmpty()) return;
    HString date, time;
    HSplitBySpace(GetText(), date, time);
    date.NormalizeForSearch();
    time.NormalizeForSearch();
    AssignChars(date.GetText(), date.GetLength());
    if (!time.IsEmpty()) {
        AppendChar(' ');
        AppendChars(time.GetText(), time.GetLength());
    }
}
