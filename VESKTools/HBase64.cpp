#include "VESKTools/HBase64.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr char kAlphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr unsigned char kSkip = 0x40;     // CR, LF, space: not a group member
constexpr unsigned char kInvalid = 0x41;  // any other byte: a member of value 0
constexpr unsigned char kEnd = 0x80;      // NUL: decoding stops

constexpr std::array<unsigned char, 256> MakeDecodeTable() {
    std::array<unsigned char, 256> t{};
    for (auto& v : t) v = kInvalid;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
    t['\r'] = kSkip;
    t['\n'] = kSkip;
    t[' '] = kSkip;
    t[0] = kEnd;
    return t;
}
constexpr std::array<unsigned char, 256> kDecode = MakeDecodeTable();

// The two characters of every 12-bit value, so that a group of three bytes
// takes two lookups.
constexpr std::array<uint16_t, 4096> MakePairTable() {
    std::array<uint16_t, 4096> t{};
    for (int i = 0; i < 4096; ++i) {
        const auto hi = static_cast<unsigned char>(kAlphabet[i >> 6]);
        const auto lo = static_cast<unsigned char>(kAlphabet[i & 63]);
        t[i] = static_cast<uint16_t>(hi | (lo << 8));  // memory order: hi, lo
    }
    return t;
}
constexpr std::array<uint16_t, 4096> kPairs = MakePairTable();

// The table-driven encoder (HBase64Encode's contract); the vector paths
// leave the bytes after their last whole block to it.
size_t EncodeScalar(const unsigned char* data, size_t n, char* out);

#if defined(__x86_64__)
// The AVX2 forms of the coder's inner loops. They handle only the regular
// case (whole groups of three bytes; thirty-two alphabet characters) and give
// exactly the bytes of the scalar loops; everything else is left to those.

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// Bytes the wide encoder reads per step: 24 are encoded, the loads reach 4 further.
constexpr size_t kWideEncodeRead = 28;

// Encodes the 24 bytes at `data` (28 must be readable) into 32 characters.
__attribute__((target("avx2"))) inline void EncodeBlock(const unsigned char* data, char* out) {
    // Each 32-bit lane takes one group s0 s1 s2 as the bytes s1 s0 s2 s1.
    const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,
                                            1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 12));
    __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    v = _mm256_shuffle_epi8(v, spread);
    // The four sextets of each group into the four bytes of its lane:
    // bits 15..10 and, in the high half, 11..6 moved down by a multiply-high;
    // bits 9..4 and 5..0 moved up by a multiply-low.
    const __m256i ac = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0FC0FC00)),
                                          _mm256_set1_epi32(0x04000040));
    const __m256i bd = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003F03F0)),
                                          _mm256_set1_epi32(0x01000010));
    const __m256i sextets = _mm256_or_si256(ac, bd);
    // Sextet to character: +65 (A-Z), +71 (a-z), -4 (digits), -19 ('+'), -16 ('/'),
    // looked up by a class index: 13 for 0-25, 0 for 26-51, 1-12 for 52-63.
    const __m256i shifts = _mm256_setr_epi8(71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0,
                                            71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0);
    __m256i index = _mm256_subs_epu8(sextets, _mm256_set1_epi8(51));
    index = _mm256_or_si256(index, _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(26), sextets),
                                                    _mm256_set1_epi8(13)));
    const __m256i shift = _mm256_shuffle_epi8(shifts, index);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_add_epi8(sextets, shift));
}

// Encodes whole 24-byte blocks while 28 bytes can be read; returns the bytes encoded.
__attribute__((target("avx2"))) size_t EncodeWide(const unsigned char* data, size_t n, char* out) {
    size_t i = 0;
    for (; n - i >= kWideEncodeRead; i += 24) EncodeBlock(data + i, out + i / 3 * 4);
    return i;
}

// The lines of HBase64EncodeLines with the vector blocks.
__attribute__((target("avx2"))) char* EncodeLinesWide(const unsigned char* data, size_t n,
                                                      size_t lineBytes, char* w) {
    for (size_t line = 0; line < n; line += lineBytes) {
        size_t i = line;
        const size_t end = line + lineBytes;
        if (lineBytes >= 24 && n - end >= kWideEncodeRead - 24) {
            // Whole blocks, then one more block ending at the line's end that
            // overlaps the last one and rewrites its characters unchanged.
            char* const start = w;
            for (; end - i >= 24; i += 24, w += 32) EncodeBlock(data + i, w);
            if (i < end) EncodeBlock(data + end - 24, start + (lineBytes - 24) / 3 * 4);
            w = start + lineBytes / 3 * 4;
            w[0] = '\r';
            w[1] = '\n';
            w += 2;
            continue;
        }
        for (; end - i >= 24 && n - i >= kWideEncodeRead; i += 24, w += 32) EncodeBlock(data + i, w);
        for (; i < end; i += 3, w += 4) {  // whole groups: two pair lookups each
            const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
            const uint16_t a = kPairs[v >> 12];
            const uint16_t b = kPairs[v & 4095];
            std::memcpy(w, &a, 2);
            std::memcpy(w + 2, &b, 2);
        }
        w[0] = '\r';
        w[1] = '\n';
        w += 2;
    }
    return w;
}

// c in [lo, hi] for lo >= 1 and hi <= 126 (bytes from 0x80 up compare as negative).
__attribute__((target("avx2"))) inline __m256i InRange(__m256i c, char lo, char hi) {
    return _mm256_and_si256(_mm256_cmpgt_epi8(c, _mm256_set1_epi8(static_cast<char>(lo - 1))),
                            _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(hi + 1)), c));
}

// Decodes 32 characters to 24 bytes when all of them are in the alphabet and
// returns 32; otherwise writes nothing and returns the index of the first
// character outside it.
__attribute__((target("avx2"))) int DecodeWide(const unsigned char* p, unsigned char* w) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i upper = InRange(c, 'A', 'Z');
    const __m256i lower = InRange(c, 'a', 'z');
    const __m256i digit = InRange(c, '0', '9');
    const __m256i plus = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('+'));
    const __m256i slash = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('/'));
    const __m256i valid = _mm256_or_si256(_mm256_or_si256(upper, lower),
                                          _mm256_or_si256(digit, _mm256_or_si256(plus, slash)));
    const uint32_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(valid));
    if (mask != 0xFFFFFFFFu) return __builtin_ctz(~mask);
    __m256i shift = _mm256_and_si256(upper, _mm256_set1_epi8(-65));
    shift = _mm256_or_si256(shift, _mm256_and_si256(lower, _mm256_set1_epi8(-71)));
    shift = _mm256_or_si256(shift, _mm256_and_si256(digit, _mm256_set1_epi8(4)));
    shift = _mm256_or_si256(shift, _mm256_and_si256(plus, _mm256_set1_epi8(19)));
    shift = _mm256_or_si256(shift, _mm256_and_si256(slash, _mm256_set1_epi8(16)));
    const __m256i sextets = _mm256_add_epi8(c, shift);
    // a b c d -> (a << 6 | b), (c << 6 | d) -> one 24-bit value per lane.
    const __m256i pairs = _mm256_maddubs_epi16(sextets, _mm256_set1_epi32(0x01400140));
    const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    const __m256i bytes = _mm256_shuffle_epi8(
        groups, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                 2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
    const __m256i packed = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(w + 16), _mm256_extracti128_si256(packed, 1));
    return 32;
}
#endif

}  // namespace

const char kHBase64Alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

size_t HBase64Encode(const unsigned char* data, size_t n, char* out) {
#if defined(__x86_64__)
    if (n >= kWideEncodeRead && HasAvx2()) {
        const size_t i = EncodeWide(data, n, out);
        return i / 3 * 4 + EncodeScalar(data + i, n - i, out + i / 3 * 4);
    }
#endif
    return EncodeScalar(data, n, out);
}

size_t HBase64EncodeLines(const unsigned char* data, size_t n, size_t lineBytes, char* out) {
    if (lineBytes == 0 || lineBytes % 3 != 0 || n % lineBytes != 0) return 0;
#if defined(__x86_64__)
    if (HasAvx2()) return static_cast<size_t>(EncodeLinesWide(data, n, lineBytes, out) - out);
#endif
    char* w = out;
    for (size_t line = 0; line < n; line += lineBytes) {
        w += EncodeScalar(data + line, lineBytes, w);
        w[0] = '\r';
        w[1] = '\n';
        w += 2;
    }
    return static_cast<size_t>(w - out);
}

namespace {

size_t EncodeScalar(const unsigned char* data, size_t n, char* out) {
    char* w = out;
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
        const uint16_t a = kPairs[v >> 12];
        const uint16_t b = kPairs[v & 4095];
        w[0] = static_cast<char>(a & 0xFF);
        w[1] = static_cast<char>(a >> 8);
        w[2] = static_cast<char>(b & 0xFF);
        w[3] = static_cast<char>(b >> 8);
        w += 4;
    }
    if (n - i == 1) {
        const uint32_t v = uint32_t{data[i]} << 16;
        w[0] = kHBase64Alphabet[v >> 18];
        w[1] = kHBase64Alphabet[(v >> 12) & 63];
        w[2] = '=';
        w[3] = '=';
        w += 4;
    } else if (n - i == 2) {
        const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
        w[0] = kHBase64Alphabet[v >> 18];
        w[1] = kHBase64Alphabet[(v >> 12) & 63];
        w[2] = kHBase64Alphabet[(v >> 6) & 63];
        w[3] = '=';
        w += 4;
    }
    return static_cast<size_t>(w - out);
}

}  // namespace

size_t HBase64Decode(const char* text, int64_t length, unsigned char* out) {
    if (text == nullptr) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    unsigned char* w = out;
    int64_t left = length;
#if defined(__x86_64__)
    const bool wide = length >= 32 && HasAvx2();
    // The groups up to a character outside the alphabet (a line end, say)
    // that the vector path met go the scalar way before it tries again.
    const unsigned char* scalarUpTo = p;
#endif
    while (left > 0) {
#if defined(__x86_64__)
        // Thirty-two alphabet characters in a row: eight groups at once.
        bool chained = false;  // the 32 characters before p were such a block
        while (wide && left >= 32 && p >= scalarUpTo) {
            const int run = DecodeWide(p, w);
            if (run == 32) {
                p += 32;
                w += 24;
                left -= 32;
                chained = true;
                continue;
            }
            const unsigned char* stray = p + run;
            if (run % 4 == 0 && (run == 0 || chained)) {
                // The run ends on a group boundary (a line of base64, say):
                // the 32 characters ending there are decoded again as one
                // block, which rewrites the bytes before it unchanged.
                if (run != 0) {
                    DecodeWide(stray - 32, w + run / 4 * 3 - 24);
                    w += run / 4 * 3;
                    left -= run;
                    p = stray;
                }
                // A CR LF between whole groups is simply skipped.
                if (left >= 2 && p[0] == '\r' && p[1] == '\n') {
                    p += 2;
                    left -= 2;
                    chained = false;
                    continue;
                }
            }
            scalarUpTo = stray + 1;
            break;
        }
#endif
        if (left >= 4) {
            // Fast path: four alphabet characters in a row.
            const unsigned a = kDecode[p[0]], b = kDecode[p[1]], c = kDecode[p[2]],
                           d = kDecode[p[3]];
            if ((a | b | c | d) < 64) {
                const uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
                w[0] = static_cast<unsigned char>(v >> 16);
                w[1] = static_cast<unsigned char>(v >> 8);
                w[2] = static_cast<unsigned char>(v);
                w += 3;
                p += 4;
                left -= 4;
                continue;
            }
        }
        uint32_t v = 0;
        int members = 0;
        int valid = 4;
        while (members < 4) {
            if (left <= 0 || *p == 0) return static_cast<size_t>(w - out);  // partial group dropped
            unsigned t = kDecode[*p++];
            --left;
            if (t == kSkip) continue;
            if (t >= 64) {
                t = 0;
                --valid;
            }
            v = (v << 6) | t;
            ++members;
        }
        const int bytes = valid == 0 ? 3 : valid - 1;
        if (bytes > 0) *w++ = static_cast<unsigned char>(v >> 16);
        if (bytes > 1) *w++ = static_cast<unsigned char>(v >> 8);
        if (bytes > 2) *w++ = static_cast<unsigned char>(v);
    }
    return static_cast<size_t>(w - out);
}
