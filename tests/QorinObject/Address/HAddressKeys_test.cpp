// Card keys: the name keys of company names (against hand-written cp932
// bytes and, for digits, Latin letters and spaces, against Python's NFKC and
// lower()) and the reading keys.

#include "QorinObject/Address/HAddressKeys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "AddressTestSupport.h"
#include "TestComponents.h"
#include "VESKTools/HItems.h"

namespace {

using address_test::Bytes;

// One row of the name table: `name`, the `request` entries and `lowerCase` go into MakeNameKey,
// and `key` and `ok` are what must come back, so a row checks both the bytes and the return value.
struct NameCase {
    const char* what;
    std::string name;
    // A vector of pairs, not a map, because some rows repeat an entry name and their result
    // depends on the order of the entries.
    std::vector<std::pair<const char*, std::string>> request;
    bool lowerCase;
    std::string key;
    bool ok;
};

// Runs MakeNameKey on a fresh HString and hands back the key as a std::string, with the return
// value in `ok`. The name is passed as a C string, so it ends at its first NUL.
std::string Key(const std::string& name, HItems<HProperty>& request, bool lowerCase, bool* ok) {
    HString key;
    *ok = MakeNameKey(name.c_str(), key, request, lowerCase);
    // Built from pointer and length, so a wrong length or a stray NUL in the key fails the
    // comparison.
    return std::string(key.GetText(), key.GetLength());
}

// The rows pin down when the walk over the entries stops. With PrefixSuffix "co" then "ltd", "co
// foo ltd" loses only "co". PrefixSuffix "ltd" on "ltd" leaves nothing, so the name stays whole
// and the later "l" is not tried, whereas Prefix "abc" on "abc" is passed over and "ab" then gives
// "c". A rest of blanks counts as nothing: "kk " is kept with its blank. With lowerCase set, the
// name is folded before matching but the entry is not, so "KK" finds nothing in "KK Tanaka".
TEST(MakeNameKey, Table) {
    // cp932 bytes as Python's codec writes them: "ＡＢＣ　Ｄ".encode("cp932")
    // is 82 60 82 61 82 62 81 40 82 63, "１２３" 82 50 82 51 82 52, "あ"
    // 82 a0, "ア" 83 41, "ａ" 82 81.
    const std::vector<NameCase> cases = {
        {"prefix cut", "kk tanaka", {{"PrefixSuffix", "kk"}}, true, "tanaka", true},
        {"suffix cut", "tanaka kk", {{"PrefixSuffix", "kk"}}, true, "tanaka", true},
        {"nothing left keeps the name", "kk", {{"PrefixSuffix", "kk"}}, true, "kk", true},
        {"listed capitals never match",
         "KK Tanaka",
         {{"PrefixSuffix", "KK"}},
         true,
         "kk tanaka",
         true},
        {"suffix compared case-sensitively",
         "Tanaka KK",
         {{"prefixsuffix", "Kk"}},
         true,
         "tanaka kk",
         true},
        {"full-width letters and space",
         Bytes("8260 8261 8262 8140 8263"),
         {},
         true,
         "abc d",
         true},
        {"full-width small letter", Bytes("8281 8282"), {}, true, "ab", true},
        {"full-width digits", Bytes("8250 8251 8252"), {}, true, "123", true},
        {"kana kept", Bytes("8341 82a0"), {}, true, Bytes("8341 82a0"), true},
        {"no folding without lowerCase", Bytes("8260") + "B", {}, false, Bytes("8260") + "B", true},
        {"first matching entry ends the walk",
         "co foo ltd",
         {{"PrefixSuffix", "co"}, {"PrefixSuffix", "ltd"}},
         true,
         "foo ltd",
         true},
        {"an entry that leaves nothing still ends the walk",
         "ltd",
         {{"PrefixSuffix", "ltd"}, {"PrefixSuffix", "l"}},
         true,
         "ltd",
         true},
        {"prefix leaving nothing goes on",
         "abc",
         {{"Prefix", "abc"}, {"Prefix", "ab"}},
         true,
         "c",
         true},
        {"prefix trims leading blanks", "the  acme", {{"Prefix", "the"}}, true, "acme", true},
        {"prefix after prefix-suffix",
         "kk the acme",
         {{"PrefixSuffix", "kk"}, {"Prefix", "the"}},
         true,
         "acme",
         true},
        {"no entry matches", "acme", {{"Prefix", "x"}, {"PrefixSuffix", "y"}}, true, "acme", true},
        {"lead byte alone never cuts a character",
         Bytes("82a0") + "x",
         {{"PrefixSuffix", Bytes("82")}},
         true,
         Bytes("82a0") + "x",
         true},
        {"suffix never starts on a trail byte",
         "x" + Bytes("82a0"),
         {{"PrefixSuffix", Bytes("a0")}},
         true,
         "x" + Bytes("82a0"),
         true},
        {"stray lead byte at the end dropped", "abc" + Bytes("82"), {}, true, "abc", true},
        {"empty name", "", {}, true, "", false},
        {"blank prefix-suffix rest", "kk ", {{"PrefixSuffix", "kk"}}, true, "kk ", true},
    };
    for (const NameCase& c : cases) {
        // A new request for each row, so that entries of one row cannot cut the name of the next.
        HCGIArgs request;
        for (const auto& [name, value] : c.request) {
            // The length is passed explicitly, so the value does not depend on a terminating NUL.
            request.Add(name)->value.SetChars(value.data(), static_cast<int32_t>(value.size()));
        }
        bool ok = false;
        // Key fills `ok` as a side effect, so the check of `ok` has to be a later statement.
        EXPECT_EQ(c.key, Key(c.name, request, c.lowerCase, &ok)) << c.what;
        EXPECT_EQ(c.ok, ok) << c.what;
    }
}

// Python's NFKC followed by lower() agrees with the name key on digits,
// Latin letters and spaces of both widths.
TEST(MakeNameKey, AgreesWithPythonNfkcLower) {
    REQUIRE_COMPONENT(test_components::PythonHas(""), "python3");
    // The shell gets the script in single quotes, so the Python text may use only double quotes.
    // Adding 0xfee0 turns "A" (0x41) into its full-width form 0xff21; the space does not fit that
    // shift and is added as U+3000. The fixed seed keeps the inputs repeatable, and "-" stands for
    // an empty key so that each line still has two words.
    const char* script =
        "python3 -c '\n"
        "import random, unicodedata\n"
        "random.seed(84)\n"
        "pool = [chr(c) for c in range(0x30, 0x3a)] + [chr(c) for c in range(0x41, 0x5b)]\n"
        "pool += [chr(c) for c in range(0x61, 0x7b)] + [\" \"]\n"
        "pool += [chr(ord(c) + 0xfee0) for c in pool if c != \" \"] + [\"\\u3000\"]\n"
        "for n in range(300):\n"
        "    s = \"\".join(random.choice(pool) for _ in range(random.randint(1, 12)))\n"
        "    k = unicodedata.normalize(\"NFKC\", s).lower()\n"
        "    print(s.encode(\"cp932\").hex(), k.encode(\"cp932\").hex() or \"-\")\n"
        "'";
    FILE* pipe = popen(script, "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    // The pipe is read to its end before this, and a non-zero status stops the test before partial
    // output is compared.
    ASSERT_EQ(pclose(pipe), 0);
    std::istringstream lines(output);
    std::string input, expected;
    int compared = 0;
    // With no entries nothing is cut, so only the folding is compared.
    HCGIArgs none;
    while (lines >> input >> expected) {
        bool ok = false;
        const std::string want = expected == "-" ? "" : Bytes(expected.c_str());
        EXPECT_EQ(want, Key(Bytes(input.c_str()), none, true, &ok)) << input;
        EXPECT_EQ(!want.empty(), ok) << input;
        ++compared;
    }
    // Without this count, empty or shortened output would let the loop pass with few or no
    // comparisons.
    EXPECT_EQ(300, compared);
}

// The three kana forms all end as half-width katakana bytes, so one reading typed in different
// ways finds the same key. The long-vowel mark is dropped, which leaves nothing of a reading made
// of the mark alone; that fails just as an empty reading does.
TEST(MakeReadingKey, KanaFormsGiveOneKey) {
    struct Case {
        const char* what;
        std::string reading;
        std::string key;
        bool ok;
    };
    // "ｱｲｳ" b1 b2 b3, "アイウ" 83 41 83 43 83 45, "あいう" 82 a0 82 a2 82 a4,
    // "カー" 83 4a 81 5b, "ｶｰ" b6 b0.
    const std::vector<Case> cases = {
        {"half-width katakana", Bytes("b1 b2 b3"), Bytes("b1 b2 b3"), true},
        {"full-width katakana", Bytes("8341 8343 8345"), Bytes("b1 b2 b3"), true},
        {"hiragana", Bytes("82a0 82a2 82a4"), Bytes("b1 b2 b3"), true},
        {"full-width long-vowel mark dropped", Bytes("834a 815b"), Bytes("b6"), true},
        {"half-width long-vowel mark dropped", Bytes("b6 b0"), Bytes("b6"), true},
        {"Latin letters in capitals", "abC", "ABC", true},
        {"empty reading", "", "", false},
        {"long-vowel mark alone", Bytes("815b"), "", false},
    };
    for (const Case& c : cases) {
        // Starts with old text, so the rows that expect an empty key also prove that a failed call
        // clears it.
        HString key("old");
        EXPECT_EQ(c.ok, MakeReadingKey(c.reading.c_str(), key)) << c.what;
        EXPECT_EQ(c.key, std::string(key.GetText(), key.GetLength())) << c.what;
    }
    // The key may be made from its own text.
    HString key("abc");
    // Input and output share one buffer here: if MakeReadingKey cleared or overwrote the key
    // before it had read the reading, "abc" would be lost and "ABC" could not come out.
    EXPECT_TRUE(MakeReadingKey(key.GetText(), key));
    EXPECT_STREQ("ABC", key.GetText());
}

}  // namespace
