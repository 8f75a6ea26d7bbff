/*
 * Checks a text scrambler as a pair of calls: EncodeScrambledHex turns bytes and a key into
 * letters, and DecodeScrambledHex must give back the same bytes and key. The encoded form has two
 * letters per byte and two more after them, and its last letter depends on the key. The Encode
 * helper supplies the encoded text, which the tests then decode, compare or damage one letter at a
 * time.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "VESKTools/HString.h"

namespace {

std::string Encode(const std::string& text, int key) {
    HString out;
    EXPECT_EQ(out.EncodeScrambledHex(text.c_str(), key), 1);
    return out.GetText();
}

TEST(ScrambledHexTest, RoundTripKeepsBytesAndKey) {
    const std::string texts[] = {"", "a", "12:0123456789abcdef0123456789abcdef:",
                                 std::string("\x83\x70\x83\x58\xff\x01", 6)};
    for (const std::string& text : texts) {
        // Larger keys wrap modulo 24, so 0 to 23 covers each distinct key.
        for (int key = 0; key < 24; ++key) {
            std::string encoded = Encode(text, key);
            ASSERT_EQ(encoded.size(), 2 * text.size() + 2);
            for (char c : encoded) EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(c)));
            HString decoded;
            // No key is -1, so a decoder that left the output unwritten would fail the key check
            // below.
            int keyOut = -1;
            if (text.empty()) {
                // Two letters decode to success without touching the string.
                decoded = "unchanged";
                EXPECT_EQ(decoded.DecodeScrambledHex(encoded.c_str(), &keyOut), 1);
                EXPECT_STREQ(decoded.GetText(), "unchanged");
                continue;
            }
            ASSERT_EQ(decoded.DecodeScrambledHex(encoded.c_str(), &keyOut), 1) << key;
            EXPECT_EQ(std::string(decoded.GetText(), decoded.GetLength()), text);
            EXPECT_EQ(keyOut, key);
        }
    }
}

TEST(ScrambledHexTest, KeysAreTakenModulo24AndRandomWhenNegative) {
    EXPECT_EQ(Encode("login", 25), Encode("login", 1));
    EXPECT_EQ(Encode("login", 7), Encode("login", 7));
    EXPECT_NE(Encode("login", 7), Encode("login", 8));
    std::set<char> keyLetters;
    // The last letter varies with the key, so more than one letter in 200 calls shows that a
    // negative key is drawn anew.
    for (int i = 0; i < 200; ++i) keyLetters.insert(Encode("login", -1).back());
    EXPECT_GT(keyLetters.size(), 1u);
    HString decoded;
    EXPECT_EQ(decoded.DecodeScrambledHex(Encode("login", -1).c_str(), nullptr), 1);
    EXPECT_STREQ(decoded.GetText(), "login");
}

TEST(ScrambledHexTest, DamagedInputIsRefused) {
    const std::string good = Encode("12:digest:", 5);
    HString out;
    EXPECT_EQ(out.DecodeScrambledHex(good.substr(1).c_str(), nullptr), 0);  // odd length
    EXPECT_EQ(out.DecodeScrambledHex("", nullptr), 0);
    EXPECT_EQ(out.DecodeScrambledHex("k", nullptr), 0);
    std::string foreign = good;
    foreign[2] = '1';  // not a letter of the alphabet
    EXPECT_EQ(out.DecodeScrambledHex(foreign.c_str(), nullptr), 0);
    std::string badKey = good;
    badKey.back() = 'L';  // the alphabet's last letter: index 46, no key
    EXPECT_EQ(out.DecodeScrambledHex(badKey.c_str(), nullptr), 0);
    // Every other letter of the alphabet in any payload position is caught.
    const std::string alphabet = "krEutDyRGmQFJhZAswjXUxeBbnNqgTMVdcfPSWKCvaYpHzL";
    // The ten bytes encode to 22 letters. Stopping two short changes letters 0 to 19 and leaves
    // the closing pair alone.
    for (size_t i = 0; i + 2 < good.size(); ++i) {
        for (char letter : alphabet) {
            if (letter == good[i]) continue;
            std::string changed = good;
            changed[i] = letter;
            EXPECT_EQ(out.DecodeScrambledHex(changed.c_str(), nullptr), 0) << i << letter;
        }
    }
}

}  // namespace
