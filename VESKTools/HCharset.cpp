/*
 * Detects which Japanese encoding a text uses and converts between ISO-2022-JP, EUC, Shift_JIS and
 * UTF-8. The conversions among the Japanese encodings rewrite the caller's buffer in place, which
 * works because their output never outgrows their input; HConvertToSjis chains them as detect,
 * convert, then fold duplicate codes. The conversions to and from UTF-8 can grow, so they write
 * through Utf8Out into a separate HString and empty it when they give up. The string methods at
 * the end reserve their own block, run an in-place converter on it and store the new length where
 * it can change.
 */
#include "VESKTools/HCharset.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "VESKTools/HString.h"
#include "VESKTools/internal/HCP932Tables.h"

namespace {

using vesk_internal::InUnicodeRanges;
using vesk_internal::SjisToUnicode;
using vesk_internal::UnicodeToSjis;

// Starts the ISO-2022-JP escape sequences, which both the detector and the JIS walk look for.
constexpr unsigned char kEsc = 0x1B;

// The gap from 0xA0 to 0xDF is left out because 0xA1 to 0xDF are single-byte half-width katakana
// in Shift_JIS; taking them for lead bytes would swallow the next character.
inline bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Input limit of the in-place converters: len < 0 means up to the NUL.
inline bool InInput(const unsigned char* s, int i, int len) { return (len < 0 || i < len) && s[i] != 0; }

// Code a duplicate double-byte character folds to, or c itself.
uint32_t FoldDuplicate(uint32_t c) {
    // No result of this function is itself a code that it changes, so one pass is enough and
    // folding a text twice gives the same text. Each result is again a double-byte code, which
    // lets callers overwrite the pair in place.
    switch (c) {
        case 0x8790: return 0x81E0;
        case 0x8791: return 0x81DF;
        case 0x8792: return 0x81E7;
        case 0x8795: return 0x81E3;
        case 0x8796: return 0x81DB;
        case 0x8797: return 0x81DA;
        case 0x879A: return 0x81E6;
        case 0x879B: return 0x81BF;
        case 0x879C: return 0x81BE;
        case 0xEEF9: return 0x81CA;
        case 0xFA54: return 0x81CA;
        case 0xFA58: return 0x878A;
        case 0xFA59: return 0x8782;
        case 0xFA5A: return 0x8784;
        case 0xFA5B: return 0x81E6;
        default: break;
    }
    // NEC-selected IBM extensions (rows 0xED and 0xEE) move to the IBM extension rows
    // 0xFA-0xFC; the offsets differ by whether the trail byte crosses the 0x7F gap.
    if (c >= 0xED40 && c <= 0xEEFC) {
        uint32_t trail = c & 0xFF;
        // The target rows start elsewhere, so a source row is split where the target trail byte
        // would hit 0x7F or run past 0xFC. For example 0xED62 becomes 0xFA7E, 0xED63 becomes
        // 0xFA80 with the offset one larger, and 0xEDE1 becomes 0xFB40 in the next row.
        if ((trail >= 0x40 && trail <= 0x62) || (trail >= 0x80 && trail <= 0xE0)) return c + 0x0D1C;
        if (trail >= 0x63 && trail <= 0x7E) return c + 0x0D1D;
        if (c <= 0xEDFC && trail >= 0xE1) return c + 0x0D5F;
        if (c >= 0xEEE1 && c <= 0xEEEC) return c + 0x0D5F;
        // The end of row 0xEE maps back to the start of the IBM rows: 0xEEEF becomes 0xFA40 and
        // 0xEEFA becomes 0xFA55. 0xEEF9 between them was already taken by the switch.
        if (c >= 0xEEEF && c <= 0xEEF8) return c + 0x0B51;
        if (c >= 0xEEFA && c <= 0xEEFC) return c + 0x0B5B;
        return c;
    }
    // These ten codes move to row 0x87: 0xFA4A becomes 0x8754 and 0xFA53 becomes 0x875D.
    if (c >= 0xFA4A && c <= 0xFA53) return c - 0x72F6;
    return c;
}

// Output of the UTF-8 conversions: raw writes into the string's block, grown on demand.
// The block is reserved up front; Commit sets the final length.
class Utf8Out {
public:
    // The target is emptied before the input is walked, so the input text must not live in the
    // same string.
    Utf8Out(HString& s, int reserve) : s_(s) {
        s_.SetLength(0);
        Grow(reserve < 1 ? 1 : reserve);
    }

    // Room for n more bytes (and the NUL).
    inline void Need(int n) {
        if (pos_ + n + 1 > cap_) Grow(pos_ + n + 1);
    }
    // Does no bounds check: call Need for the whole character first. PutBytes does that itself.
    inline void Put(unsigned char c) { buf_[pos_++] = static_cast<char>(c); }
    void PutBytes(const char* p, int n) {
        Need(n);
        std::memcpy(buf_ + pos_, p, n);
        pos_ += n;
    }
    void PutText(const char* p) { PutBytes(p, static_cast<int>(std::strlen(p))); }
    void PutCharRef(uint32_t cp) {
        // The longest reference a 32-bit value can give is "&#x", eight digits and ";", 12
        // characters plus the NUL, so it always fits.
        char ref[16];
        int n = std::snprintf(ref, sizeof ref, "&#x%X;", cp);
        PutBytes(ref, n);
    }
    void Commit() {
        // The slot for the NUL is there because Need counts one byte beyond the text. Until Commit
        // runs, the string's length does not cover the bytes last written.
        buf_[pos_] = 0;
        s_.SetLength(pos_);
    }
    void Clear() { s_.SetLength(0); }

private:
    void Grow(int size) {
        // Reserve keeps the text up to the string's length: publish what was written first.
        if (buf_ != nullptr) {
            buf_[pos_] = 0;
            s_.SetLength(pos_);
        }
        HStringData* block = s_.Reserve(size, true, true);
        // Growing may hand back another block, so the pointer and capacity are taken anew each
        // time; a pointer into the old text must not be kept across Need.
        buf_ = block->Text();
        cap_ = block->capacity;
    }

    HString& s_;
    char* buf_ = nullptr;
    int pos_ = 0;
    int cap_ = 0;
};

}  // namespace

// Returns at the first byte pattern that only one encoding would use. Patterns valid in both
// Shift_JIS and EUC just set a flag, and the walk goes on in search of better evidence.
int HDetectJapaneseCode(const char* text) {
    if (text == nullptr) return kJapaneseCodeNone;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    bool ambiguous = false;
    for (size_t i = 0; s[i] != 0; ++i) {
        unsigned char c = s[i];
        if (c == kEsc) {
            unsigned char n1 = s[i + 1];
            if (n1 == 'K') return kJapaneseCodeJis;
            // Testing the second byte before reading the third keeps the lookahead inside the
            // text: a NUL after ESC fails here. An escape that is not recognised decides nothing,
            // and the walk resumes at the next byte.
            if (n1 == 0x24 || n1 == 0x28) {
                unsigned char n2 = s[i + 2];
                if ((n1 == 0x24 && (n2 == 0x40 || n2 == 0x42)) ||
                    (n1 == 0x28 && (n2 == 0x42 || n2 == 0x4A)))
                    return kJapaneseCodeJis;
            }
            continue;
        }
        if (c <= 0x80 || c == 0xA0 || c == 0xFF) continue;
        // 0x8E is a Shift_JIS lead byte but also the EUC prefix for a half-width katakana. Only a
        // following byte that cannot be such a katakana settles it as Shift_JIS; otherwise both
        // bytes are skipped as one ambiguous pair.
        if (c == 0x8E) {
            unsigned char n = s[i + 1];
            if ((n >= 0x40 && n <= 0x7E) || (n >= 0x80 && n <= 0xA0) || (n >= 0xE0 && n <= 0xFC))
                return kJapaneseCodeSjis;
            ambiguous = true;
            if (n == 0) break;
            ++i;
            continue;
        }
        if (c <= 0x9F) return kJapaneseCodeSjis;
        // Could be a half-width katakana in Shift_JIS or half of an EUC pair, so only this one
        // byte is consumed.
        if (c <= 0xDF) {
            ambiguous = true;
            continue;
        }
        if (c <= 0xFC) {
            unsigned char n = s[i + 1];
            // These second bytes are too low for an EUC pair. 0x8E is excepted because it may be
            // the EUC katakana prefix rather than a trail byte.
            if ((n >= 0x40 && n <= 0x7E) || (n >= 0x80 && n <= 0xA0 && n != 0x8E)) return kJapaneseCodeSjis;
            if (n == 0xFD || n == 0xFE) return kJapaneseCodeEuc;
            ambiguous = true;
            if (n == 0) break;
            ++i;
            continue;
        }
        return kJapaneseCodeEuc;  // 0xFD, 0xFE
    }
    // A tie goes to Shift_JIS. None means the text held no byte that could belong to a double-byte
    // character, nor a recognised escape.
    return ambiguous ? kJapaneseCodeSjis : kJapaneseCodeNone;
}

// Two JIS rows share one Shift_JIS lead byte: odd rows take the lower trail bytes, even rows those
// from 0x9F up. So 0x25 0x22 (odd) gives 0x13 + 0x70 = 0x83 and 0x22 + 0x1F = 0x41, while 0x30
// 0x21 (even) gives 0x88 and 0x21 + 0x7E = 0x9F. The 0x20 case steps over trail byte 0x7F, and
// 0xB0 makes lead bytes jump from 0x9F to 0xE0. Both bytes must be 7-bit JIS codes; nothing is
// checked.
void HJisPairToSjis(unsigned char& b1, unsigned char& b2) {
    unsigned char c1 = b1;
    b1 = static_cast<unsigned char>((c1 + 1) / 2 + (c1 < 0x5F ? 0x70 : 0xB0));
    b2 = static_cast<unsigned char>(b2 + ((c1 & 1) ? (b2 < 0x60 ? 0x1F : 0x20) : 0x7E));
}

void HJisPairToSjis(char& b1, char& b2) {
    HJisPairToSjis(reinterpret_cast<unsigned char&>(b1), reinterpret_cast<unsigned char&>(b2));
}

void HEucPairToSjis(unsigned char& b1, unsigned char& b2) {
    b1 = static_cast<unsigned char>(b1 - 0x80);
    b2 = static_cast<unsigned char>(b2 - 0x80);
    HJisPairToSjis(b1, b2);
}

// The bytes are treated as unsigned because plain char may be signed, and EUC bytes would then be
// negative in the arithmetic.
void HEucPairToSjis(char& b1, char& b2) {
    HEucPairToSjis(reinterpret_cast<unsigned char&>(b1), reinterpret_cast<unsigned char&>(b2));
}

namespace {

// The ISO-2022-JP walk shared by both targets: escapes switch between single-byte and
// double-byte mode and are dropped, a line end returns to single-byte mode, and every
// double-byte pair goes through convertPair.
template <typename PairConverter>
int ConvertJisInPlace(char* text, int len, PairConverter convertPair) {
    // The write index never passes the read index, since escapes only shrink the text and pairs
    // keep their size. The closing NUL can land on text[len], so with an explicit len the buffer
    // needs one byte beyond it.
    if (text == nullptr) return 0;
    unsigned char* s = reinterpret_cast<unsigned char*>(text);
    int in = 0;
    int out = 0;
    // 1 is single-byte mode, 2 is double-byte mode. Text without any escape is therefore copied
    // unchanged.
    int state = 1;
    while (InInput(s, in, len)) {
        unsigned char c = s[in];
        if (c == kEsc) {
            bool has1 = InInput(s, in + 1, len);
            unsigned char n = has1 ? s[in + 1] : 0;
            if (n == '$' || n == '(') {
                state = n == '$' ? 2 : 1;
                // ESC, the intermediate byte and the final byte are dropped.
                in += InInput(s, in + 2, len) ? 3 : 2;
            } else if (n == 'K') {
                state = 2;
                in += 2;
            } else {
                // Only the ESC itself is dropped for an unknown sequence; the bytes after it are
                // copied as ordinary text.
                state = 1;
                in += 1;
            }
            continue;
        }
        if (c == '\r' || c == '\n') {
            // Limits the damage of a lost closing escape to one line, as the next line is read as
            // single bytes again.
            state = 1;
            s[out++] = c;
            ++in;
            continue;
        }
        if (state == 2) {
            if (!InInput(s, in + 1, len)) break;  // a pair cut off by the end
            unsigned char b1 = s[in];
            unsigned char b2 = s[in + 1];
            convertPair(b1, b2);
            s[out++] = b1;
            s[out++] = b2;
            in += 2;
            continue;
        }
        s[out++] = c;
        ++in;
    }
    s[out] = 0;
    return out;
}

}  // namespace

int HConvertJisToSjis(char* text, int len) {
    return ConvertJisInPlace(text, len, [](unsigned char& b1, unsigned char& b2) {
        HJisPairToSjis(b1, b2);
    });
}

int HConvertJisToEuc(char* text, int len) {
    return ConvertJisInPlace(text, len, [](unsigned char& b1, unsigned char& b2) {
        // EUC is the JIS pair with the high bits set: 0x30 0x21 becomes 0xB0 0xA1.
        b1 = static_cast<unsigned char>(b1 | 0x80);
        b2 = static_cast<unsigned char>(b2 | 0x80);
    });
}

int HConvertEucToSjis(char* text, int len) {
    if (text == nullptr) return 0;
    unsigned char* s = reinterpret_cast<unsigned char*>(text);
    int in = 0;
    int out = 0;
    while (InInput(s, in, len)) {
        unsigned char c = s[in];
        if (c >= 0xA1 && c <= 0xFE) {
            // A lead byte with nothing after it is dropped, so the result does not end in half a
            // character.
            if (!InInput(s, in + 1, len)) break;
            unsigned char b1 = c;
            unsigned char b2 = s[in + 1];
            HEucPairToSjis(b1, b2);
            s[out++] = b1;
            s[out++] = b2;
            in += 2;
        } else if (c == 0x8E) {
            // Single shift 2: the half-width katakana byte that follows stands alone.
            if (!InInput(s, in + 1, len)) break;
            s[out++] = s[in + 1];
            in += 2;
        } else {
            s[out++] = c;
            ++in;
        }
    }
    s[out] = 0;
    return out;
}

void HSjisNormalizeDuplicates(char* text) {
    if (text == nullptr) return;
    unsigned char* s = reinterpret_cast<unsigned char*>(text);
    // Stepping by whole characters matters: a trail byte can have the value of a lead byte, and
    // starting a pair there would fold the wrong two bytes.
    for (size_t i = 0; s[i] != 0;) {
        if (!IsLeadByte(s[i])) {
            ++i;
            continue;
        }
        if (s[i + 1] == 0) break;
        uint32_t c = (uint32_t{s[i]} << 8) | s[i + 1];
        uint32_t f = FoldDuplicate(c);
        if (f != c) {
            s[i] = static_cast<unsigned char>(f >> 8);
            s[i + 1] = static_cast<unsigned char>(f & 0xFF);
        }
        i += 2;
    }
}

int HConvertToSjis(char* text) {
    if (text == nullptr) return 0;
    // Detection must come before conversion, because the converted bytes would no longer show the
    // source encoding.
    int code = HDetectJapaneseCode(text);
    int len;
    switch (code) {
        case kJapaneseCodeNone:
            // Nothing to fold here: text of this kind has no Shift_JIS lead byte.
            return static_cast<int>(std::strlen(text));
        case kJapaneseCodeJis:
            len = HConvertJisToSjis(text, -1);
            break;
        case kJapaneseCodeEuc:
            len = HConvertEucToSjis(text, -1);
            break;
        default:
            len = static_cast<int>(std::strlen(text));
            break;
    }
    // Folding swaps pairs for pairs, so the length computed before it stays right.
    HSjisNormalizeDuplicates(text);
    return len;
}

// The buffer must hold five bytes, four for the longest sequence and one for the NUL. A value
// above 0x10FFFF writes an empty string and returns 0.
int HUtf8Encode(unsigned int cp, char* out) {
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    int n;
    if (cp <= 0x7F) {
        o[0] = static_cast<unsigned char>(cp);
        n = 1;
    } else if (cp <= 0x7FF) {
        o[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        o[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp <= 0xFFFF) {
        o[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        o[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        n = 3;
    } else if (cp <= 0x10FFFF) {
        o[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
        o[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        o[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        n = 4;
    } else {
        n = 0;
    }
    o[n] = 0;
    return n;
}

// Returns the code point, 0 for the NUL, or -1 for bad input. The length is stored before the
// following bytes are checked, so after -1 it is only what the first byte announced and may reach
// past the end of the text; do not advance by it.
int HUtf8Decode(const char* text, int* outLen) {
    if (text == nullptr) {
        if (outLen) *outLen = 0;
        return -1;
    }
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    unsigned char c = s[0];
    int len;
    uint32_t cp;
    uint32_t min;
    if (c < 0x80) {
        if (outLen) *outLen = 1;
        return c;
    } else if ((c & 0xE0) == 0xC0) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        if (outLen) *outLen = 1;
        return -1;
    }
    if (outLen) *outLen = len;
    // Every continuation byte must be 10xxxxxx; a NUL fails here, so the walk never passes
    // the end of the text.
    for (int i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    // The minimum rejects overlong forms: 0xC0 0x80 decodes to 0, below the 0x80 a two-byte
    // sequence must reach. Surrogates are rejected as well.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    return static_cast<int>(cp);
}

int HConvertSjisToUtf8(const char* text, int len, HString& out) {
    // Three bytes of output per input byte is the most the branches below can write, with two
    // spare bytes; a negative len starts small and relies on Need.
    Utf8Out o(out, len < 0 ? 2 : len * 3 + 2);
    if (text == nullptr) {
        o.Commit();
        return 1;
    }
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; s[i] != 0;) {
        uint32_t code = s[i];
        size_t step = 1;
        if (IsLeadByte(s[i])) {
            // All or nothing: a cut-off pair or a code with no mapping empties the output and
            // returns 0, dropping what was already converted.
            if (s[i + 1] == 0) {
                o.Clear();
                return 0;
            }
            code = (code << 8) | s[i + 1];
            step = 2;
        }
        uint32_t cp = SjisToUnicode(code);
        if (cp == 0) {
            o.Clear();
            return 0;
        }
        o.Need(3);
        if (cp <= 0x7F) {
            o.Put(static_cast<unsigned char>(cp));
        } else if (cp <= 0x7FF) {
            o.Put(static_cast<unsigned char>(0xC0 | (cp >> 6)));
            o.Put(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
        } else {
            o.Put(static_cast<unsigned char>(0xE0 | (cp >> 12)));
            o.Put(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
            o.Put(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
        }
        i += step;
    }
    o.Commit();
    return 1;
}

namespace {

// Skips a leading UTF-8 byte-order mark.
inline const char* SkipBom(const char* text) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    // The tests stop at the first mismatch, so a text shorter than three bytes is not read past
    // its NUL.
    return (s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF) ? text + 3 : text;
}

}  // namespace

int HConvertUtf8ToSjis(const char* text, int len, HString& out, int mode) {
    if (text == nullptr || *text == 0 || len == 0) {
        out.SetLength(0);
        return 0;
    }
    // An unknown mode is treated as the question-mark mode.
    if (mode < kUtf8ToSjisQuestionMark || mode > kUtf8ToSjisRaw) mode = kUtf8ToSjisQuestionMark;
    Utf8Out o(out, len < 0 ? 2 : len + 2);
    const char* start = SkipBom(text);
    // The walk reads at most len bytes after the mark; len < 0 means up to the NUL.
    size_t limit = len < 0 ? SIZE_MAX : static_cast<size_t>(len);
    int result = 1;
    size_t pos = 0;
    do {
        int n = 0;
        int cp = HUtf8Decode(start + pos, &n);
        if (cp <= 0) {  // a NUL where a character was due, or a malformed sequence
            o.Clear();
            return 0;
        }
        // A character that would cross the limit is left out whole. With len 4 and two three-byte
        // characters, the first ends at 3, the second would end at 6, and only the first is
        // written; the result is not changed by this.
        if (pos + n > limit) break;
        uint32_t code = 0;
        if (!InUnicodeRanges(cp)) {
            // In this mode a code point outside the known ranges fails the whole conversion, while
            // one inside them that has no Shift_JIS code becomes '?' further down.
            if (mode == kUtf8ToSjisQuestionMark) {
                o.Clear();
                return 0;
            }
        } else {
            code = UnicodeToSjis(cp);
        }
        if (code != 0) {
            o.Need(2);
            if (code > 0xFF) o.Put(static_cast<unsigned char>(code >> 8));
            o.Put(static_cast<unsigned char>(code & 0xFF));
        } else {
            // A substitution also makes the function return 0, but the output is kept. A caller
            // that must tell a lossy result from a failure has to look at whether the output is
            // empty.
            result = 0;
            switch (mode) {
                case kUtf8ToSjisCharRef:
                    o.PutCharRef(cp);
                    break;
                case kUtf8ToSjisGeta:
                    o.Need(2);
                    o.Put(0x81);
                    o.Put(0xAC);
                    break;
                case kUtf8ToSjisRaw:
                    // The UTF-8 bytes go out unchanged, so the output can mix two encodings in
                    // this mode.
                    o.PutBytes(start + pos, n);
                    break;
                default:
                    o.Need(1);
                    o.Put('?');
                    break;
            }
        }
        pos += n;
        // Stop at the NUL, or once len bytes are consumed: a byte beyond len is never
        // examined, so a malformed byte after the requested part cannot fail the conversion.
    } while (start[pos] != 0 && pos < limit);
    o.Commit();
    return result;
}

int HConvertUtf8ToCharRefs(const char* text, int len, HString& out) {
    Utf8Out o(out, len < 0 ? 2 : len + 2);
    if (text == nullptr) {
        o.Commit();
        return 1;
    }
    const char* p = SkipBom(text);
    while (*p != 0) {
        int n = 0;
        int cp = HUtf8Decode(p, &n);
        if (cp < 0) {
            o.Clear();
            return 0;
        }
        // ASCII is converted too: "A" becomes "&#x41;", six bytes for one, so the block usually
        // grows during the walk.
        o.PutCharRef(static_cast<uint32_t>(cp));
        p += n;
    }
    o.Commit();
    return 1;
}

void HBaseString::ConvertToSjis() {
    if (GetLength() == 0) return;
    // The converters write straight into the block, so it is reserved first, with room for the
    // NUL. The length has to be stored afterwards because dropped escapes and prefixes shorten the
    // text.
    HStringData* block = Reserve(GetLength() + 1, true, true);
    block->length = HConvertToSjis(block->Text());
}

void HString::ConvertJisToSjis() {
    if (GetLength() == 0) return;
    HStringData* block = Reserve(GetLength() + 1, true, true);
    // The old length bounds the walk and is then replaced by the converted length.
    block->length = HConvertJisToSjis(block->Text(), block->length);
}

void HString::ConvertEucToSjis() {
    if (GetLength() == 0) return;
    HStringData* block = Reserve(GetLength() + 1, true, true);
    block->length = HConvertEucToSjis(block->Text(), block->length);
}

void HString::NormalizeSjisDuplicates() {
    if (GetLength() == 0) return;
    HStringData* block = Reserve(GetLength() + 1, true, true);
    // The stored length stays valid, as folding never changes the number of bytes.
    HSjisNormalizeDuplicates(block->Text());
}
