#include "VESKTools/HBase64.h"

#include <array>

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

}  // namespace

const char kHBase64Alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

size_t HBase64Encode(const unsigned char* data, size_t n, char* out) {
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

size_t HBase64Decode(const char* text, int64_t length, unsigned char* out) {
    if (text == nullptr) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    unsigned char* w = out;
    int64_t left = length;
    while (left > 0) {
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
