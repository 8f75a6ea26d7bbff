/*
 * Exercises byte-level functions on Shift_JIS text: searching, comparing, classifying, splitting,
 * wildcard matching and folding to half-width kana. One theme runs through the tests: a character
 * may take two bytes, and its second byte may equal an ASCII letter or a backslash, so a function
 * has to step by whole characters. Most tests are tables of inputs with the wanted results. The
 * search, the keyword look-up and the split are also run against a plain reference routine in this
 * file, the search and the split on seeded random text, and both must give the same answer.
 */
#include "VESKTools/HSjis.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TestComponents.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"

namespace {

std::string Normalize(const char* src) {
    // The buffer has just the source's size plus a NUL, which relies on the result never growing.
    // The 'X' fill means that the NUL ending the returned text must have been written by the call.
    std::vector<char> dst(std::string(src).size() + 1, 'X');
    HMbsNormalize(dst.data(), src);
    return dst.data();
}

std::string Fold(const char* src) {
    std::vector<char> dst(std::string(src).size() + 1, 'X');
    HMbsFoldForSearch(dst.data(), src);
    return dst.data();
}

TEST(HSjisTest, FindNoCaseStartsOnlyAtCharacters) {
    EXPECT_EQ(HMbsFindNoCase("xabc", "ABC"), 1);
    // A length of 3 leaves "xab", so the match at 1 no longer fits.
    EXPECT_EQ(HMbsFindNoCase("xabc", "ABC", 3, -1), -1);  // text cut short
    EXPECT_EQ(HMbsFindNoCase("xabc", "ABC", -1, 0), -1);
    // Only -1 stands for "up to the NUL"; any other length below 1 finds nothing.
    EXPECT_EQ(HMbsFindNoCase("xabc", "ABC", -2, -1), -1);
    EXPECT_EQ(HMbsFindNoCase("xabc", "ABC", -1, -2), -1);
    EXPECT_EQ(HMbsFindNoCase("", "a"), -1);
    EXPECT_EQ(HMbsFindNoCase(nullptr, "a"), -1);
    // 0x82 0x41 is one character: its trail byte 'A' is never a match start.
    EXPECT_EQ(HMbsFindNoCase("\x82\x41", "A"), -1);
    // The result counts bytes, so the pair at 0 and 1 puts the single 'a' at 2. The literal is
    // split because a hex escape would otherwise take the 'a' as one more digit.
    EXPECT_EQ(HMbsFindNoCase("\x82\x41"
                             "a",
                             "A"),
              2);
    // Double-byte characters compare exactly, trail bytes included.
    EXPECT_EQ(HMbsFindNoCase("\x82\x61", "\x82\x41"), -1);
    // Both rules meet in one match: the pair has to agree byte for byte, while the 'Y' after it
    // folds to 'y'.
    EXPECT_EQ(HMbsFindNoCase("x\x82\x61Y", "\x82\x61y"), 1);
}

// The search as it compared every place from its first byte with
// HCharCompareNoCase, kept as the reference for the one that tests a
// place's first byte before the rest.
int32_t FindNoCaseByEveryPlace(const char* text, const char* pattern, int32_t textLen,
                               int32_t patLen) {
    if (text == nullptr || pattern == nullptr) return -1;
    // Only -1 is replaced by the measured length. Other negative lengths stay as they are and end
    // at the check for lengths below 1.
    if (textLen == -1) textLen = static_cast<int32_t>(std::strlen(text));
    if (patLen == -1) patLen = static_cast<int32_t>(std::strlen(pattern));
    if (textLen <= 0 || patLen <= 0) return -1;
    const auto* t = reinterpret_cast<const unsigned char*>(text);
    const auto* pat = reinterpret_cast<const unsigned char*>(pattern);
    // The place moves by a whole character, so a trail byte is never tried as a start. The bound
    // keeps the places compared inside the text, which therefore needs no NUL when its length is
    // given.
    for (int32_t i = 0; i + patLen <= textLen; i += HIsLeadByte(t[i]) ? 2 : 1) {
        int32_t j = 0;
        while (j < patLen) {
            // The width comes from the text's byte, not from the pattern's. A lead byte in the
            // text therefore demands the same byte in the pattern, with no folding.
            if (HIsLeadByte(t[i + j])) {
                if (t[i + j] != pat[j]) break;
                // A pattern may end on a lead byte. Then there is no trail byte to compare, and
                // the pair counts as matched on its first byte alone.
                if (j + 1 < patLen && t[i + j + 1] != pat[j + 1]) break;
                j += 2;
            } else {
                if (HCharCompareNoCase(t[i + j], pat[j]) != 0) break;
                ++j;
            }
        }
        // The index can pass the end by one: the one-byte pattern 82 against the text 82 41 leaves
        // j at 2 with patLen 1. A test for equality would lose that match.
        if (j >= patLen) return i;
    }
    return -1;
}

// Seeded texts and patterns over the bytes that matter (letters of both
// cases, the bytes beside the letter ranges, lead bytes of both ranges,
// trail bytes that are letters, half-width kana), whole and cut short.
TEST(HSjisTest, FindNoCaseAnswersAsEveryPlaceCompared) {
    const unsigned char alphabet[] = {'a', 'A', 'b', 'B', 'z', 'Z', '@', '[', '`', '{', '1',
                                      ' ', 0x81, 0x82, 0x9F, 0xE0, 0xFC, 0x40, 0x41, 0x61,
                                      0x7F, 0x80, 0xA0, 0xB1, 0xDF, 0xFD};
    // The fixed seed repeats the same sequence in every run, so the round number in a failure
    // message is enough to find the case again.
    std::mt19937 random(1742);
    const auto make = [&](size_t length) {
        std::string out;
        for (size_t i = 0; i < length; ++i) {
            out += static_cast<char>(alphabet[random() % std::size(alphabet)]);
        }
        return out;
    };
    int found = 0;
    for (int round = 0; round < 20000; ++round) {
        const std::string text = make(random() % 24);
        // Half the patterns are taken from the text, so that matches occur.
        std::string pattern = make(1 + random() % 4);
        // The size check also keeps the modulo below from dividing by zero, as a one-byte text
        // would give size() - 1 == 0.
        if (round % 2 == 0 && text.size() > 1) {
            const size_t at = random() % (text.size() - 1);
            pattern = text.substr(at, 1 + random() % (text.size() - at));
            for (char& c : pattern) {
                const unsigned char u = static_cast<unsigned char>(c);
                // About a third of the bytes change case without regard to pairs. A changed trail
                // byte turns a match into a near miss, because pairs compare exactly.
                if (random() % 3 == 0) c = static_cast<char>(islower(u) ? toupper(u) : tolower(u));
            }
        }
        // Every fifth round passes an explicit length from 0 to the full size. It can cut a pair
        // in half or leave no text at all.
        const int32_t textLen =
            round % 5 == 0 ? static_cast<int32_t>(random() % (text.size() + 1)) : -1;
        const int32_t patLen =
            round % 7 == 0 ? static_cast<int32_t>(random() % (pattern.size() + 1)) : -1;
        const int32_t expected =
            FindNoCaseByEveryPlace(text.c_str(), pattern.c_str(), textLen, patLen);
        ASSERT_EQ(HMbsFindNoCase(text.c_str(), pattern.c_str(), textLen, patLen), expected)
            << "round " << round;
        if (expected >= 0) ++found;
    }
    // A lower bound on the hits shows that the comparison was not made on misses alone.
    EXPECT_GT(found, 3000);
}

// Texts mostly of single-byte characters, where the search takes eight
// bytes at a time, with a lead byte, a half-width kana or a byte beside the
// letter ranges now and then; each text in a block of exactly its length,
// so that no byte past it is read.
TEST(HSjisTest, FindNoCaseOverMostlySingleByteTextsAnswersAsEveryPlaceCompared) {
    const unsigned char ascii[] = {'a', 'A', 'b', 'B', 'y', 'Y', 'z', 'Z',  '@',
                                   '[', '`', '{', '^', '~', '1', ' ', 0x7F, 0x01};
    const unsigned char other[] = {0x81, 0x82, 0x9F, 0xE0, 0xFC, 0x80, 0xA0, 0xB1, 0xDF, 0xFD};
    std::mt19937 random(20261216);
    const auto make = [&](size_t length) {
        std::string out;
        for (size_t i = 0; i < length; ++i) {
            // On average one byte in ten comes from the second table, so long single-byte runs are
            // broken at irregular places.
            out += static_cast<char>(random() % 10 == 0 ? other[random() % std::size(other)]
                                                        : ascii[random() % std::size(ascii)]);
        }
        return out;
    };
    int found = 0;
    for (int round = 0; round < 20000; ++round) {
        const std::string text = make(random() % 40);
        std::string pattern = make(1 + random() % 3);
        if (round % 2 == 0 && text.size() > 1) {
            const size_t at = random() % (text.size() - 1);
            // Patterns taken from the text stay at four bytes or fewer, so that matches remain
            // frequent.
            pattern = text.substr(at, 1 + random() % std::min<size_t>(4, text.size() - at));
            for (char& c : pattern) {
                const unsigned char u = static_cast<unsigned char>(c);
                if (random() % 3 == 0) c = static_cast<char>(islower(u) ? toupper(u) : tolower(u));
            }
        }
        // The block has no NUL after the text, so the length has to be passed. A read beyond it
        // leaves the allocation, where a memory checker can see it.
        const auto block = std::make_unique<char[]>(text.size());
        std::memcpy(block.get(), text.data(), text.size());
        const auto textLen = static_cast<int32_t>(text.size());
        // Neither byte table holds a 0, so measuring the pattern up to its NUL gives its full
        // size.
        const int32_t expected = FindNoCaseByEveryPlace(block.get(), pattern.c_str(), textLen, -1);
        ASSERT_EQ(HMbsFindNoCase(block.get(), pattern.c_str(), textLen, -1), expected)
            << "round " << round;
        if (expected >= 0) ++found;
    }
    EXPECT_GT(found, 5000);
}

TEST(HSjisTest, CompareNoCase) {
    // An empty or null side gives 0, the same answer as equal texts. A caller that must tell them
    // apart has to test for emptiness itself.
    EXPECT_EQ(HMbsCompareNoCase("", "abc"), 0);
    EXPECT_EQ(HMbsCompareNoCase("abc", nullptr), 0);
    EXPECT_LT(HMbsCompareNoCase("a", "B"), 0);
    EXPECT_EQ(HMbsCompareNoCase("1", "a"), 1);  // letters sort first
    EXPECT_EQ(HMbsCompareNoCase("aBc", "AbC"), 0);
    // When one text is the start of the other, the result is the difference in length, here 2 - 4.
    EXPECT_EQ(HMbsCompareNoCase("ab", "abcd"), -2);
    // The lengths cut both sides to "ab", so the "cd" that follows is not compared.
    EXPECT_EQ(HMbsCompareNoCase("abcd", "ab", 2, 2), 0);
    EXPECT_EQ(HMbsCompareNoCase("b", "a", -2, -1), 0);  // a length below 1, not -1
    EXPECT_EQ(HMbsCompareNoCase("b", "a", -1, -3), 0);
    EXPECT_EQ(HMbsCompareNoCase("\x82\xA0", "\x83\x41"), -1);  // two lead bytes
    EXPECT_EQ(HMbsCompareNoCase("\x83\x41", "a"), 1);          // lead against single
    EXPECT_EQ(HMbsCompareNoCase("a", "\x83\x41"), -1);         // single against lead
    // Pairs give only 1 or -1, not the distance between the bytes, which would be 0x61 - 0x41 = 32
    // here.
    EXPECT_EQ(HMbsCompareNoCase("\x82\x61", "\x82\x41"), 1);   // trail bytes exact
    EXPECT_EQ(HMbsCompareNoCase("\x82\x41", "\x82\x61"), -1);

    struct Case {
        int a, b, want;
    };
    // Two letters give the distance after folding, so 'C' against 'a' is 2. Where a non-letter
    // takes part, the result is only 1, 0 or -1, and a letter comes before a digit although its
    // code is higher.
    const Case cases[] = {{'a', 'B', -1},  {'C', 'a', 2},   {'q', 'Q', 0},   {'1', 'a', 1},
                          {'a', '1', -1},  {'1', '2', -1},  {'2', '1', 1},   {'_', '_', 0},
                          {0xE0, 0x41, 1}, {0xE0, 0x20, 1}, {0x20, 0xE0, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(HCharCompareNoCase(c.a, c.b), c.want) << c.a << " " << c.b;
}

TEST(HSjisTest, StartsAndEndsWith) {
    EXPECT_TRUE(HStartsWithNoCase("Hello", "hEL"));
    EXPECT_FALSE(HStartsWithNoCase("\r\nHello", "hel"));
    // The third argument lets the test pass over leading newlines; without it the same text fails.
    EXPECT_TRUE(HStartsWithNoCase("\r\nHello", "hel", true));
    EXPECT_FALSE(HStartsWithNoCase(nullptr, "x"));
    EXPECT_FALSE(HStartsWithNoCase("he", "hello"));
    EXPECT_TRUE(HEndsWithNoCase("file.TXT", ".txt"));
    // The first ".txt" is not at the end, so finding one occurrence is not enough to answer: the
    // last one decides.
    EXPECT_TRUE(HEndsWithNoCase("a.txt.txt", ".TXT"));
    EXPECT_FALSE(HEndsWithNoCase("a.txtx", ".txt"));
    EXPECT_FALSE(HEndsWithNoCase("a.txt\r\n", ".txt"));
    EXPECT_TRUE(HEndsWithNoCase("a.txt\r\n", ".txt", true));
    // Only newlines at the very end are passed over. Here an 'x' follows them, so the text ends in
    // neither the suffix nor a newline.
    EXPECT_FALSE(HEndsWithNoCase("a.txt\r\nx", ".txt", true));
    // The occurrence at 0 ends too early and the one at 1 reaches the end. A search resuming
    // behind the first would start at 2 and miss it.
    EXPECT_TRUE(HEndsWithNoCase("aaa", "aa"));  // overlapping occurrences
    EXPECT_FALSE(HEndsWithNoCase(nullptr, "a"));
    // Only the leading run is skipped; the newline after the 'x' stays.
    EXPECT_STREQ(HSkipNewlines("\n\r\nx\n"), "x\n");
    EXPECT_EQ(HSkipNewlines(static_cast<const char*>(nullptr)), nullptr);
    EXPECT_EQ(HMbsFindLastChar("a/b/c", '/'), 3);
    EXPECT_EQ(HMbsFindLastChar("a\x95\x5C", '\\'), -1);  // 0x5C as a trail byte
    EXPECT_EQ(HMbsFindLastChar(nullptr, 'a'), -1);
}

TEST(HSjisTest, CharacterTests) {
    EXPECT_TRUE(HMbsIsBlank(""));
    // The pair 81 40 is the full-width space and counts as blank like the ASCII ones.
    EXPECT_TRUE(HMbsIsBlank(" \t\r\n\x81\x40"));
    EXPECT_FALSE(HMbsIsBlank(" a"));
    // This pair shares its lead byte with the full-width space, so the trail byte has to be tested
    // as well.
    EXPECT_FALSE(HMbsIsBlank("\x81\x41"));
    EXPECT_FALSE(HIsDigits(""));
    EXPECT_TRUE(HIsDigits("0123"));
    EXPECT_FALSE(HIsDigits("12a"));
    EXPECT_TRUE(HIsNumberText("-"));
    // The check looks at which characters occur and where the sign stands, not at whether the
    // whole can be parsed. A lone "-" and several points pass, so a true answer does not promise a
    // usable number.
    EXPECT_TRUE(HIsNumberText("-1.2.3"));
    EXPECT_TRUE(HIsNumberText("12"));
    EXPECT_FALSE(HIsNumberText("+1"));
    EXPECT_FALSE(HIsNumberText("1-2"));
    EXPECT_FALSE(HIsNumberText(""));
    EXPECT_TRUE(HIsUrlScheme("svn+ssh"));
    EXPECT_TRUE(HIsUrlScheme("h"));
    EXPECT_FALSE(HIsUrlScheme("1http"));
    EXPECT_FALSE(HIsUrlScheme("ht tp"));
    EXPECT_FALSE(HIsUrlScheme(""));
    // The count is in bytes: two spaces and one full-width space make 4.
    EXPECT_EQ(HCountLeadingSpaces("  \x81\x40x"), 4);
    // A lead byte without its trail byte is not a full-width space and counts as nothing.
    EXPECT_EQ(HCountLeadingSpaces("\x81"), 0);
    EXPECT_EQ(HCountLeadingSpaces(nullptr), 0);
}

TEST(HSjisTest, ValidYomi) {
    struct Case {
        const char* text;
        bool valid;
    };
    // Kana of either width and letters of either width are accepted. Long-vowel marks and blanks
    // pass only after a first character, while digits and kanji fail. The empty text is valid, but
    // a null one is not.
    const Case cases[] = {
        {"", true},
        {"Tanaka", true},
        {"\xC0\xC5\xB6", true},              // ﾀﾅｶ
        {"\x82\xBD\x82\xC8\x82\xA9", true},  // たなか
        {"\x83\x5E\x83\x69\x83\x4A", true},  // タナカ
        {"\x82\x60\x82\x81", true},          // Ａａ
        {"\xBB\xB0\xC4\xDE", true},          // ｻｰﾄﾞ: the mark after the first
        {"\x82\xA0\x81\x5B", true},          // あー
        {"a b\x81\x40"
         "c\x81\x45"
         "d",
         true},                       // blanks and the middle dot inside
        {"\xB0\xB1", false},          // ｰ first
        {"\x81\x5B\x82\xA0", false},  // ー first
        {" abc", false},
        {"\x8A\xBF", false},  // a kanji
        {"ab1", false},
        {"\x82", false},  // a cut pair
    };
    for (const Case& c : cases) EXPECT_EQ(HIsValidYomi(c.text), c.valid) << c.text;
    EXPECT_FALSE(HIsValidYomi(nullptr));
    // The length hides the digit, leaving "ab". In the next check it cuts a valid pair in half,
    // which makes the text invalid.
    EXPECT_TRUE(HIsValidYomi("ab1", 2));
    EXPECT_FALSE(HIsValidYomi("\x82\xA0", 1));
}

TEST(HSjisTest, LookupKeyword) {
    // The third field, when not 0, asks for an exact match, and a null name ends the table. The
    // first entry that matches wins, so "alpha" yields 1 from the case-free entry and not 3.
    const HKeyword table[] = {{"Alpha", 1, 0}, {"Beta", 2, 1}, {"alpha", 3, 1}, {nullptr, 0, 0}};
    EXPECT_EQ(HLookupKeyword(table, "ALPHA", -1), 1);
    EXPECT_EQ(HLookupKeyword(table, "beta", -1), -1);  // case-sensitive entry
    EXPECT_EQ(HLookupKeyword(table, "Beta", -1), 2);
    // The count of 1 stops the look-up before "Beta" at index 1 is reached.
    EXPECT_EQ(HLookupKeyword(table, "Beta", -1, 1), -1);
    EXPECT_EQ(HLookupKeyword(table, "Alpha", -1, 0), -1);
    EXPECT_EQ(HLookupKeyword(table, "Gamma", 9), 9);
    // Starting at the terminator makes the table empty, so the caller's default 9 comes back.
    EXPECT_EQ(HLookupKeyword(table + 3, "Alpha", 9), 9);
    EXPECT_EQ(HLookupKeyword(table, nullptr, 9), 9);
}

// The look-up passes over entries whose first byte differs before it calls
// a compare; against the plain walk that compares every entry, over a table
// of exact and case-free entries sharing first letters, and names in every
// case, cut, lengthened, empty, non-letters and Shift_JIS.
TEST(HSjisTest, LookupKeywordAnswersAsTheWalkOverEveryEntry) {
    // The order of the entries matters: "MONTH" has to give 4 and not the 5 of the case-free entry
    // behind it. '[' and '{' differ by the same single bit as the two cases of a letter, so a fold
    // that flips that bit without a range check would confuse them.
    const HKeyword table[] = {
        {"Year", 1, 0},  {"Year00", 2, 0}, {"month", 3, 1}, {"MONTH", 4, 1}, {"Month", 5, 0},
        {"wday", 6, 1},  {"WDay", 7, 0},   {"_x", 8, 0},    {"[", 9, 0},     {"{", 10, 0},
        {"\x82\xA0" "a", 11, 0}, {"\x82\xA0" "A", 12, 1}, {"9", 13, 1}, {nullptr, 0, 0},
    };
    auto walk = [&table](const char* name, int32_t count) {
        for (int32_t i = 0; (count < 0 || i < count) && table[i].name != nullptr; ++i) {
            const bool same = table[i].caseSensitive != 0 ? std::strcmp(table[i].name, name) == 0
                                                          : HStrCmpNoCase(table[i].name, name) == 0;
            if (same) return table[i].value;
        }
        // No entry has the value -7, so a miss cannot be mistaken for a hit.
        return -7;
    };
    std::vector<std::string> names = {"", "y", "Y", "YEAR", "year0", "Year000", "Month",
                                      "MONTH", "Month", "mONTH", "wday", "WDAY", "wDay",
                                      "_X", "_x", "[", "{", "\x82\xA0" "a", "\x82\xA0" "A",
                                      "\x82\xA0", "\x82", "9", "9a", "@", "`"};
    for (const HKeyword* k = table; k->name != nullptr; ++k) {
        std::string lower = k->name, upper = k->name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Each entry is looked up as written, in both cases and with one byte added, so that a
        // comparison of the prefix alone would show.
        names.insert(names.end(), {k->name, lower, upper, std::string(k->name) + "x"});
    }
    for (const std::string& name : names) {
        // The counts stand for the whole table, none of it, its first three entries and its 13
        // entries without the terminator.
        for (int32_t count : {-1, 0, 3, 13}) {
            EXPECT_EQ(HLookupKeyword(table, name.c_str(), -7, count),
                      count == 0 ? -7 : walk(name.c_str(), count))
                << name << " " << count;
        }
    }
}

TEST(HSjisTest, WildCompare) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    // A '*' may stand for nothing, so "a*" accepts "a" and "*" accepts the empty text. The text
    // after the last '*' has to reach the end, which is why "*c" refuses "cab".
    const Case cases[] = {
        {"*.log", "a.log", true}, {"*.log", "a.b.log", true}, {"*.log", "x.lo.log", false},
        {"*", "", true},          {"*", "anything", true},    {"a*", "a", true},
        {"a*", "abc", true},      {"a*", "ba", false},        {"a*", "", false},
        {"abc", "abc", true},     {"abc", "abd", false},      {"abc", "ab", false},
        {"ab", "abc", false},     {"*c", "abc", true},        {"*c", "cab", false},
        {"a**b", "axxb", true},   {"*b*", "abc", true},       {"*b*d", "abcd", true},
        {"x*y*z", "x1y2z", true}, {"*.*", "file.txt", true},  {"*.txt", "file.TXT", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HWildCompare(c.pattern, c.text) == 0, c.match) << c.pattern << " " << c.text;
    }
    EXPECT_EQ(HWildCompare(nullptr, "a"), -1);
    EXPECT_EQ(HWildCompare("a", nullptr), -1);
    EXPECT_EQ(HWildCompare("abc", "abd"), 'c' - 'd');
    // The shorter side contributes its NUL, so the results are 0 - 'c' here and 'c' - 0 in the
    // next check.
    EXPECT_EQ(HWildCompare("ab", "abc"), -'c');
    EXPECT_EQ(HWildCompare("abc", "ab"), 'c');
    EXPECT_EQ(HWildCompareNoCase("*.LOG", "a.log"), 0);
    EXPECT_EQ(HWildCompareNoCase("*.TxT", "A.tXt"), 0);
    EXPECT_EQ(HWildCompareNoCase("*G", "abcg"), 0);  // the last-byte check folds too
    EXPECT_EQ(HWildCompareNoCase("A*", "abc"), 0);
    EXPECT_EQ(HWildCompareNoCase("*.log", "x.lo.LOG"), 'g' - '.');
    // Case is ignored only in deciding equality; the result is taken from the bytes as they stand,
    // 98 - 67 = 31. Its sign is therefore no case-free order, since 'b' sorts before 'c'.
    EXPECT_EQ(HWildCompareNoCase("ab", "aC"), 'b' - 'C');  // unfolded difference
}

TEST(HSjisTest, PathSeparators) {
    // 0x95 0x5C is one character whose trail byte is a backslash.
    const char* path = "a\x95\x5C/b\\c\x95\x5C";
    // The pair takes bytes 1 and 2, so the first real separator is the '/' at 3. The backslash at
    // 5 is a character, while the one at 8 ends the second pair.
    EXPECT_EQ(HFindPathSeparator(path), path + 3);
    EXPECT_EQ(HFindPathSeparator("\x95\x5C"), nullptr);
    EXPECT_EQ(HFindPathSeparator(static_cast<const char*>(nullptr)), nullptr);
    EXPECT_EQ(HFindLastPathSeparator(path), path + 5);
    // The second argument is an exclusive end: the separator at path + 5 itself is not found
    // again.
    EXPECT_EQ(HFindLastPathSeparator(path, path + 5), path + 3);
    EXPECT_EQ(HFindLastPathSeparator("\x95\x5C\x95\x5C"), nullptr);
    EXPECT_EQ(HFindLastPathSeparator(""), nullptr);
    EXPECT_EQ(HFindLastPathSeparator(static_cast<const char*>(nullptr)), nullptr);
}

TEST(HSjisTest, TrimAndSplit) {
    HString s(" \x81\x40 x y\x81\x40\t\x81\x40 ");
    // With true both ends are trimmed, with false only the right one. Blanks between characters
    // stay in both cases.
    EXPECT_STREQ(s.TrimBlanks(true), "x y");
    HString t("\x81\x40 x ");
    EXPECT_STREQ(t.TrimBlanks(false), "\x81\x40 x");

    // The outputs start with text so that a result left over from before would be noticed.
    HString first("old"), rest("old");
    HSplitBySpace("\x81\x40word1\x81\x40word2\x81\x40", first, rest);
    EXPECT_STREQ(first.GetText(), "word1");
    EXPECT_STREQ(rest.GetText(), "word2");
    // A run of spaces counts as one separator because the rest is trimmed too; the single space
    // within "b c" stays.
    HSplitBySpace("  a  b c ", first, rest);
    EXPECT_STREQ(first.GetText(), "a");
    EXPECT_STREQ(rest.GetText(), "b c");
    HSplitBySpace(" whole ", first, rest);
    EXPECT_STREQ(first.GetText(), "whole");
    EXPECT_STREQ(rest.GetText(), "");
    HSplitBySpace(" \x81\x40 ", first, rest);
    EXPECT_STREQ(first.GetText(), "");
    EXPECT_STREQ(rest.GetText(), "");
    HSplitBySpace("a\tb", first, rest);  // only spaces split
    EXPECT_STREQ(first.GetText(), "a\tb");
    // The text may be one of the outputs.
    HString self("one two");
    // The source lies in the block of the first output, so the call has to cope with its input
    // being overwritten by its own result.
    HSplitBySpace(self.GetText(), self, rest);
    EXPECT_STREQ(self.GetText(), "one");
    EXPECT_STREQ(rest.GetText(), "two");
}

// The split as it was made on a trimmed copy, kept to check the one that
// trims in place.
void SplitBySpaceOnCopy(const char* text, HString& first, HString& rest) {
    HString copy(text);
    first.SetLength(0);
    rest.SetLength(0);
    copy.TrimBlanks(true);
    if (copy.IsEmpty()) return;
    const auto* s = reinterpret_cast<const unsigned char*>(copy.GetText());
    for (const unsigned char* p = s; *p != 0;) {
        // A lead byte followed by NUL gets width 0 and ends the scan. The whole trimmed text then
        // becomes the first part.
        const int len = HIsLeadByte(*p) ? (p[1] != 0 ? 2 : 0) : 1;
        if (len == 0) break;
        // Tabs and newlines are trimmed at the ends but do not separate words; only the two kinds
        // of space do.
        if ((len == 1 && *p == ' ') || (len == 2 && p[0] == 0x81 && p[1] == 0x40)) {
            const int at = static_cast<int>(p - s);
            first = copy.Left(at);
            // The separator is skipped by its own width, 1 or 2 bytes. The trim that follows
            // removes further blanks.
            rest = copy.MidToEnd(at + len);
            rest.TrimBlanks(true);
            return;
        }
        p += len;
    }
    first = copy;
}

TEST(HSjisTest, SplitBySpaceMatchesTheSplitOnACopy) {
    // Blanks, full-width spaces, Shift_JIS characters, lone lead bytes and
    // bytes that are a trail byte or none.
    const char* const pieces[] = {" ",    "\t",   "\r\n", "\x0b", "\x81\x40", "\x81", "\x40", "a",
                                  "\x8e\x52", "\x82\xa0", "\x81\x81", "\xfc", "\x7f", "\xa0", "!", "\x81 "};
    std::mt19937 rng(142);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int count = static_cast<int>(rng() % 12);
        for (int i = 0; i < count; ++i) text += pieces[rng() % std::size(pieces)];
        HString first("old"), rest("old"), oldFirst, oldRest;
        SplitBySpaceOnCopy(text.c_str(), oldFirst, oldRest);
        HSplitBySpace(text.c_str(), first, rest);
        ASSERT_EQ(std::string(first.GetText()), oldFirst.GetText()) << testing::PrintToString(text);
        ASSERT_EQ(std::string(rest.GetText()), oldRest.GetText()) << testing::PrintToString(text);
        // The text may lie in either output, at its start or further in.
        const size_t from = text.empty() ? 0 : rng() % text.size();
        HString other;
        HString self(text.c_str());
        HSplitBySpace(self.GetText() + from, self, other);
        SplitBySpaceOnCopy(text.c_str() + from, oldFirst, oldRest);
        ASSERT_EQ(std::string(self.GetText()), oldFirst.GetText()) << testing::PrintToString(text);
        ASSERT_EQ(std::string(other.GetText()), oldRest.GetText());
        // The call above replaced the contents of self, so the text is loaded again. The expected
        // parts still hold, as the offset has not changed.
        self = text.c_str();
        HSplitBySpace(self.GetText() + from, other, self);
        ASSERT_EQ(std::string(other.GetText()), oldFirst.GetText()) << testing::PrintToString(text);
        ASSERT_EQ(std::string(self.GetText()), oldRest.GetText());
    }
    HString first, rest;
    HSplitBySpace(nullptr, first, rest);
    EXPECT_STREQ(first.GetText(), "");
    EXPECT_STREQ(rest.GetText(), "");
    // The text of an empty output, and an empty literal.
    HSplitBySpace(first.GetText(), first, rest);
    HSplitBySpace("", first, rest);
    EXPECT_STREQ(first.GetText(), "");
    EXPECT_STREQ(rest.GetText(), "");
}

TEST(HSjisTest, Normalize) {
    struct Case {
        const char* src;
        const char* want;
    };
    // Hiragana and katakana both become half-width katakana, small kana become large, and a voiced
    // kana becomes a base and a mark: 82 AA turns into B6 DE. Full-width letters and digits become
    // upper-case ASCII, and long-vowel marks are dropped.
    const Case cases[] = {
        {"\x82\xAA\x82\xC1\x82\xB1\x82\xA4", "\xB6\xDE\xC2\xBA\xB3"},  // がっこう -> ｶﾞﾂｺｳ
        {"\x83\x94\x83\x96", "\xB3\xDE\xB9"},                          // ヴヶ -> ｳﾞｹ
        {"\x83\x70\x83\x5B", "\xCA\xDF\xBE\xDE"},                      // パゼ
        {"a\x81\x40"
         "b",
         "A0B"},                                           // full-width space -> '0'
        {"\x82\x81\x82\x60\x82\x4F\x82\x58", "AA09"},      // ａＡ０９
        {"\x83\x52\x81\x5B\x83\x71\x81\x5B", "\xBA\xCB"},  // コーヒー
        {"\xBA\xB0\xCB\xB0", "\xBA\xCB"},                  // ｺｰﾋｰ
        {"\x81\x4A\x81\x4B\x81\x45", "\xDE\xDF\xA5"},
        {"\x8A\xBF-x", "\x8A\xBF-X"},  // kanji and '-' kept
        {"\x81\x7C", "\x81\x7C"},      // full-width minus kept
        {"ab\x82", "AB\x82"},          // cut pair copied
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Normalize(c.src), c.want) << c.src;
}

TEST(HSjisTest, FoldForSearch) {
    struct Case {
        const char* src;
        const char* want;
    };
    // This fold goes further than the normalisation above: hyphens, blanks and the middle dot are
    // removed as well, and full-width punctuation turns into its one-byte form. A search for
    // "ABC123" can therefore meet "ABC-123".
    const Case cases[] = {
        {"ABC-123", "ABC123"},
        {"-12", "12"},
        {" a\tb\r\nc ", "ABC"},
        {"\x82\xAA\x82\xC1\x82\xB1\x82\xA4", "\xB6\xDE\xC2\xBA\xB3"},
        {"\xA7\xAB\xAC\xAE\xAF", "\xB1\xB5\xD4\xD6\xC2"},  // small half-width kana
        {"\xA5\xB0"
         "x",
         "X"},
        {"\x81\x40\x81\x45\x81\x5B\x81\x7C"
         "z",
         "Z"},  // dropped symbols
        {"\x81\x41\x81\x42\x81\x75\x81\x76", "\xA4\xA1\xA2\xA3"},
        {"\x81\x43\x81\x44\x81\x46\x81\x47\x81\x48\x81\x49", ",.:;?!"},
        {"\x81\x4D\x81\x4F\x81\x51\x81\x5E\x81\x60\x81\x62", "`^_/~|"},
        {"\x81\x66\x81\x68\x81\x69\x81\x6A\x81\x6D\x81\x6E", "'\"()[]"},
        {"\x81\x6F\x81\x70\x81\x7B\x81\x81\x81\x83\x81\x84", "{}+=<>"},
        {"\x81\x8F\x81\x90\x81\x93\x81\x94\x81\x95\x81\x96\x81\x97", "\\$%#&*@"},
        {"\x81\x4A\x81\x4B", "\xDE\xDF"},
        {"\x81\x80", "\x81\x80"},  // ÷ kept
    };
    for (const Case& c : cases) EXPECT_EQ(Fold(c.src), c.want) << c.src;
    // In place is allowed: the result is never longer than the source.
    char buf[] = "\x83\x4B\x83\x4C a";
    HMbsFoldForSearch(buf, buf);
    EXPECT_STREQ(buf,
                 "\xB6\xDE\xB7"
                 "A");
}

TEST(HSjisTest, StringNormalisations) {
    HString s("abc-123");
    s.NormalizeForSearch();
    EXPECT_STREQ(s.GetText(), "ABC123");
    HString empty;
    empty.NormalizeForSearch();
    EXPECT_TRUE(empty.IsEmpty());

    // The ends are trimmed, and the mixed run of four blanks between date and time becomes one
    // ASCII space.
    HString dt("\x81\x40 2024/01/05 \x81\x40  10:30 ");
    dt.NormalizeDateTimeText();
    EXPECT_STREQ(dt.GetText(), "2024/01/05 10:30");
    // The full-width slashes and digits have to become ASCII, so 82 50 turns into '1'.
    HString d("2024\x81\x5E\x82\x50\x81\x5E\x82\x52 ");
    d.NormalizeDateTimeText();
    EXPECT_STREQ(d.GetText(), "2024/1/3");
    HString none;
    none.NormalizeDateTimeText();
    EXPECT_TRUE(none.IsEmpty());
}

// The katakana table is generated from the folding rule; here every entry is
// checked against Unicode NFKC of its cp932-decoded half-width form.
TEST(HSjisTest, KatakanaTableAgreesWithNfkc) {
    char out[2];
    // 7F is no trail byte and leaves a gap inside the range. The two codes after it lie just
    // outside either end, and all three answer 0.
    EXPECT_EQ(HKatakanaToHalfWidth(0x837F, out), 0);
    EXPECT_EQ(HKatakanaToHalfWidth(0x8397, out), 0);
    EXPECT_EQ(HKatakanaToHalfWidth(0x833F, out), 0);

    std::string lines;
    for (uint32_t code = 0x8340; code <= 0x8396; ++code) {
        if (code == 0x837F) continue;
        const int n = HKatakanaToHalfWidth(code, out);
        ASSERT_GE(n, 1);
        char line[32];
        const auto b0 = static_cast<unsigned char>(out[0]), b1 = static_cast<unsigned char>(out[1]);
        // Each line holds the code and then its one or two result bytes, so 834B gives "834B B6
        // DE".
        if (n == 2) {
            std::snprintf(line, sizeof line, "%04X %02X %02X\n", code, b0, b1);
        } else {
            std::snprintf(line, sizeof line, "%04X %02X\n", code, b0);
        }
        lines += line;
    }
    // Python is needed only from here on, so the requirement comes after the checks that run
    // without it.
    REQUIRE_COMPONENT(test_components::PythonHas("unicodedata"), "python3 with unicodedata");
    // NFKC joins a half-width base and its mark into one full-width character, which makes the two
    // sides comparable. The small dictionary allows for kana whose half-width result is
    // deliberately another letter, such as a small one made large. A mismatch gives exit status 1.
    const char* script =
        "import sys, unicodedata as u\n"
        "small = dict(zip('ァィゥェォッャュョヮヵヶヰヱ', 'アイウエオツヤユヨワカケイエ'))\n"
        "bad = 0\n"
        "for line in sys.stdin:\n"
        "    f = line.split()\n"
        "    code = int(f[0], 16)\n"
        "    full = bytes([code >> 8, code & 255]).decode('cp932')\n"
        "    half = bytes(int(x, 16) for x in f[1:]).decode('cp932')\n"
        "    if u.normalize('NFKC', half) != u.normalize('NFKC', small.get(full, full)):\n"
        "        print('mismatch', line.strip()); bad += 1\n"
        "sys.exit(1 if bad else 0)\n";
    // Per process: other test runs may share the temporary directory.
    const std::string path = ::testing::TempDir() + "kana_check_" + std::to_string(getpid()) + ".py";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(script, f);
    std::fclose(f);
    // The script comes from a file because its standard input carries the table lines.
    FILE* p = popen(("python3 " + path).c_str(), "w");
    ASSERT_NE(p, nullptr);
    std::fputs(lines.c_str(), p);
    // pclose closes the pipe, which ends the script's loop, and waits for its exit status. The
    // script file can be removed only after that.
    EXPECT_EQ(pclose(p), 0);
    std::remove(path.c_str());
}

}  // namespace
