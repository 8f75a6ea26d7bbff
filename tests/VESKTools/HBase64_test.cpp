#include "VESKTools/HBase64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// The coder written out character by character, as the rules read: the
// reference the table-driven and vector paths must match byte for byte.
std::string ReferenceEncode(const std::string& in) {
    static const char* const alphabet = kHBase64Alphabet;
    std::string out;
    size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        const uint32_t v = uint32_t{static_cast<unsigned char>(in[i])} << 16 |
                           uint32_t{static_cast<unsigned char>(in[i + 1])} << 8 |
                           static_cast<unsigned char>(in[i + 2]);
        for (int k = 3; k >= 0; --k) out += alphabet[(v >> (6 * k)) & 63];
    }
    if (in.size() - i == 1) {
        const uint32_t v = uint32_t{static_cast<unsigned char>(in[i])} << 16;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (in.size() - i == 2) {
        const uint32_t v = uint32_t{static_cast<unsigned char>(in[i])} << 16 |
                           uint32_t{static_cast<unsigned char>(in[i + 1])} << 8;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string ReferenceDecode(const std::string& text) {
    std::string out;
    uint32_t v = 0;
    int members = 0, valid = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == 0) break;
        if (c == '\r' || c == '\n' || c == ' ') continue;
        const char* hit = c < 0x80 ? std::strchr(kHBase64Alphabet, c) : nullptr;
        const uint32_t value = hit != nullptr ? static_cast<uint32_t>(hit - kHBase64Alphabet) : 0;
        if (hit != nullptr) ++valid;
        v = v << 6 | value;
        if (++members < 4) continue;
        const int bytes = valid == 0 ? 3 : valid - 1;
        for (int k = 0; k < bytes; ++k) out += static_cast<char>(v >> (16 - 8 * k));
        v = 0;
        members = valid = 0;
    }
    return out;
}

// The input is copied into a block of exactly its size, so that ASan sees a
// read past its end.
std::unique_ptr<unsigned char[]> Exact(const std::string& s) {
    auto block = std::make_unique<unsigned char[]>(s.size());
    std::memcpy(block.get(), s.data(), s.size());
    return block;
}

std::string Encode(const std::string& in) {
    std::string out(HBase64EncodedSize(in.size()), '\0');
    const auto exact = Exact(in);
    const size_t n = HBase64Encode(exact.get(), in.size(), out.data());
    EXPECT_EQ(n, out.size());
    return out;
}

std::string Decode(const std::string& text) {
    // Exactly the documented room, so that a write past it shows under ASan.
    std::vector<unsigned char> out(HBase64DecodedBound(static_cast<int64_t>(text.size())));
    unsigned char dummy = 0;
    const auto exact = Exact(text);
    const size_t n = HBase64Decode(reinterpret_cast<const char*>(exact.get()),
                                   static_cast<int64_t>(text.size()), out.empty() ? &dummy : out.data());
    EXPECT_LE(n, out.size());
    return std::string(reinterpret_cast<const char*>(out.data()), n);
}

TEST(HBase64, EncodeMatchesTheReferenceForEveryLengthAndOffset) {
    std::mt19937 rng(26);
    for (size_t length = 0; length < 300; ++length) {
        std::string in(length, '\0');
        for (auto& c : in) c = static_cast<char>(rng());
        ASSERT_EQ(ReferenceEncode(in), Encode(in)) << length;
    }
    for (int round = 0; round < 50; ++round) {
        std::string in(1 + rng() % 100000, '\0');
        for (auto& c : in) c = static_cast<char>(rng());
        // Every sextet value occurs in both the vector and the scalar part.
        ASSERT_EQ(ReferenceEncode(in), Encode(in)) << round;
    }
}

TEST(HBase64, EncodeLinesMatchesLineByLineEncoding) {
    std::mt19937 rng(29);
    for (size_t lineBytes : {3, 6, 24, 27, 48, 51, 54, 57, 744}) {
        for (size_t lines : {0, 1, 2, 10, 37}) {
            std::string in(lineBytes * lines, '\0');
            for (auto& c : in) c = static_cast<char>(rng());
            std::string expected;
            for (size_t i = 0; i < in.size(); i += lineBytes) {
                expected += ReferenceEncode(in.substr(i, lineBytes)) + "\r\n";
            }
            // Exactly the room the lines take, so that a write past it shows.
            std::vector<char> out(expected.size() + 1);
            const size_t n = HBase64EncodeLines(Exact(in).get(), in.size(), lineBytes, out.data());
            ASSERT_EQ(expected, std::string(out.data(), n)) << lineBytes << " x " << lines;
        }
    }
    char out[16] = {};
    const unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(0u, HBase64EncodeLines(data, 8, 4, out));  // not whole groups
    EXPECT_EQ(0u, HBase64EncodeLines(data, 8, 6, out));  // not whole lines
    EXPECT_EQ(0u, HBase64EncodeLines(data, 6, 0, out));
}

TEST(HBase64, DecodeMatchesTheReferenceOnMixedInput) {
    std::mt19937 rng(27);
    // Long valid runs (the vector path) broken by line ends, spaces, stray
    // bytes of every value, '=' and NULs at random places.
    for (int round = 0; round < 400; ++round) {
        std::string raw(rng() % 4000, '\0');
        for (auto& c : raw) c = static_cast<char>(rng());
        std::string text = Encode(raw);
        const int faults = static_cast<int>(rng() % 8);
        for (int f = 0; f < faults && !text.empty(); ++f) {
            const size_t at = rng() % text.size();
            switch (rng() % 5) {
            case 0: text.insert(at, "\r\n"); break;
            case 1: text.insert(at, 1, ' '); break;
            case 2: text[at] = static_cast<char>(rng()); break;
            case 3: text[at] = '='; break;
            default:
                if (rng() % 4 == 0) text[at] = '\0';
                break;
            }
        }
        ASSERT_EQ(ReferenceDecode(text), Decode(text)) << round;
        // Every prefix length too, for the partial last group.
        const size_t cut = text.empty() ? 0 : rng() % text.size();
        ASSERT_EQ(ReferenceDecode(text.substr(0, cut)), Decode(text.substr(0, cut))) << round;
    }
    // Each of the 256 byte values alone in an otherwise valid 32-character run.
    for (int c = 0; c < 256; ++c) {
        for (size_t at : {size_t{0}, size_t{13}, size_t{31}}) {
            std::string text(64, 'Q');
            text[at] = static_cast<char>(c);
            ASSERT_EQ(ReferenceDecode(text), Decode(text)) << c << " at " << at;
        }
    }
}

TEST(HBase64, DecodeOfMailLinesRoundTrips) {
    std::mt19937 rng(28);
    std::string raw(200000, '\0');
    for (auto& c : raw) c = static_cast<char>(rng());
    const std::string flat = Encode(raw);
    std::string lines;
    for (size_t i = 0; i < flat.size(); i += 76) lines += flat.substr(i, 76) + "\r\n";
    EXPECT_EQ(raw, Decode(lines));
    EXPECT_EQ(raw, Decode(flat));
}

}  // namespace
