#include "VESKTools/HCharset.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "VESKTools/HString.h"

namespace {

std::string Str(const HString& s) { return std::string(s.GetText(), s.GetLength()); }

bool IsLead(unsigned c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// The bytes of one Shift_JIS code (single byte or lead << 8 | trail).
std::string SjisBytes(unsigned code) {
    if (code <= 0xFF) return std::string(1, static_cast<char>(code));
    return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

unsigned CodeOf(const HString& s) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.GetText());
    return s.GetLength() == 1 ? p[0] : s.GetLength() == 2 ? (p[0] << 8 | p[1]) : 0xFFFFFFFF;
}

// glibc's converter, the independent reference for the code page 932 tables.
bool Iconv(const char* from, const char* to, const std::string& in, std::string& out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    char buf[32];
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size();
    char* op = buf;
    size_t ol = sizeof buf;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) return false;
    out.assign(buf, op - buf);
    return true;
}

TEST(HCharsetTest, DetectJapaneseCode) {
    struct Case {
        const char* text;
        int expected;
    } cases[] = {
        {"plain ascii", 0},
        {"", 0},
        {"\xB1\xB2\xB3", 1},                // half-width katakana only: ambiguous counts as SJIS
        {"ab\x88\x9F", 1},                  // SJIS lead byte
        {"x\x1B$Bxx\x1B(B", 2},             // ESC $ B anywhere
        {"\x1B$@", 2},
        {"\x1B(J", 2},
        {"\x1BK", 2},
        {"\x1B$A", 0},                      // any other ESC is ordinary
        {"\xB0\xA1\xE0\xFD", 3},            // 0xE0-0xFC followed by 0xFD
        {"\xE0\xFE", 3},
        {"\xFD", 3},
        {"\xFF\x80\xA0", 0},
        {"\x8E\xB1", 1},                    // ambiguous pair, then nothing decides
        {"\x8E\x40", 1},
        {"\xE0", 1},                        // lead byte at the end: ambiguous
        {"\xE0\xA1\xA1", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(HDetectJapaneseCode(c.text), c.expected) << c.text;
    EXPECT_EQ(HDetectJapaneseCode(nullptr), 0);
}

TEST(HCharsetTest, JisToSjis) {
    char text[] = "a\x1B$B\x30\x21\x1B(Bb";
    EXPECT_EQ(HConvertJisToSjis(text, -1), 4);
    EXPECT_EQ(std::string(text), "a\x88\x9F" "b");

    // A LF inside double-byte mode returns to single-byte mode.
    char lf[] = "\x1B$B\x30\x21\nAB";
    EXPECT_EQ(HConvertJisToSjis(lf, -1), 5);
    EXPECT_EQ(std::string(lf), "\x88\x9F\nAB");

    // ESC K selects double-byte mode with two bytes dropped; a pair cut off by the NUL ends.
    char k[] = "\x1BK\x30\x21\x30";
    EXPECT_EQ(HConvertJisToSjis(k, -1), 2);
    EXPECT_EQ(std::string(k), "\x88\x9F");

    // An unknown ESC drops only itself; a truncated escape at the end reads nothing past it.
    char other[] = "\x1BZq\x1B$";
    EXPECT_EQ(HConvertJisToSjis(other, -1), 2);
    EXPECT_EQ(std::string(other), "Zq");

    // len limits the input.
    char lim[] = "abcdef";
    EXPECT_EQ(HConvertJisToSjis(lim, 3), 3);
    EXPECT_EQ(std::string(lim), "abc");

    unsigned char b1 = 0x30, b2 = 0x21;
    HJisPairToSjis(b1, b2);
    EXPECT_EQ((b1 << 8) | b2, 0x889F);
    b1 = 0x7E, b2 = 0x7E;  // the last JIS X 0208 cell
    HJisPairToSjis(b1, b2);
    EXPECT_EQ((b1 << 8) | b2, 0xEFFC);
    b1 = 0x21, b2 = 0x60;
    HJisPairToSjis(b1, b2);
    EXPECT_EQ((b1 << 8) | b2, 0x8180);
}

TEST(HCharsetTest, EucToSjis) {
    char text[] = "x\xB0\xA1\x8E\xB1\x8Fy";
    EXPECT_EQ(HConvertEucToSjis(text, -1), 6);
    EXPECT_EQ(std::string(text), "x\x88\x9F\xB1\x8Fy");
    char cut[] = "\xB0";
    EXPECT_EQ(HConvertEucToSjis(cut, -1), 0);
    unsigned char b1 = 0xB0, b2 = 0xA1;
    HEucPairToSjis(b1, b2);
    EXPECT_EQ((b1 << 8) | b2, 0x889F);
    // The same through pointers to the two bytes.
    char pair[] = "\xB0\xA1";
    HEucPairToSjis(&pair[0], &pair[1]);
    EXPECT_EQ(std::string(pair), "\x88\x9F");
    char jis[] = "\x30\x21";
    HJisPairToSjis(&jis[0], &jis[1]);
    EXPECT_EQ(std::string(jis), "\x88\x9F");
}

TEST(HCharsetTest, JisToEucMatchesIconv) {
    // Every JIS X 0208 character glibc knows, in lines mixing ASCII and escapes, converted
    // by glibc from EUC-JP to ISO-2022-JP and back by us.
    std::string euc;
    int characters = 0;
    for (unsigned row = 0xA1; row <= 0xFE; ++row) {
        for (unsigned cell = 0xA1; cell <= 0xFE; ++cell) {
            const std::string pair{static_cast<char>(row), static_cast<char>(cell)};
            std::string jis;
            if (!Iconv("EUC-JP", "ISO-2022-JP", pair, jis)) continue;
            euc += pair;
            if (++characters % 40 == 0) euc += "\r\nab ";
        }
    }
    ASSERT_GT(characters, 6800);
    iconv_t cd = iconv_open("ISO-2022-JP", "EUC-JP");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string jis(euc.size() * 4 + 16, '\0');
    char* ip = euc.data();
    size_t il = euc.size();
    char* op = jis.data();
    size_t ol = jis.size();
    ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1));
    ASSERT_NE(iconv(cd, nullptr, nullptr, &op, &ol), static_cast<size_t>(-1));
    iconv_close(cd);
    jis.resize(jis.size() - ol);
    jis.push_back('\0');
    const int length = HConvertJisToEuc(jis.data(), -1);
    EXPECT_EQ(std::string(jis.data(), static_cast<size_t>(length)), euc);

    // The escape rules are those of the Shift_JIS conversion: a line end leaves double-byte
    // mode, an unknown escape drops only the ESC, a pair cut off by the end is dropped, and
    // len limits the input.
    char lf[] = "\x1B$B\x30\x21\nAB\x1BZ\x1B$B\x30";
    EXPECT_EQ(HConvertJisToEuc(lf, -1), 6);
    EXPECT_EQ(std::string(lf), "\xB0\xA1\nABZ");
    char lim[] = "\x1B$B\x30\x21\x30\x21";
    EXPECT_EQ(HConvertJisToEuc(lim, 5), 2);
    EXPECT_EQ(std::string(lim), "\xB0\xA1");
    EXPECT_EQ(HConvertJisToEuc(nullptr, -1), 0);
}

TEST(HCharsetTest, ConvertToSjisDetectsAndNormalises) {
    char jis[] = "\x1B$B\x30\x21\x1B(B";
    EXPECT_EQ(HConvertToSjis(jis), 2);
    EXPECT_EQ(std::string(jis), "\x88\x9F");

    HString sjis("a\xED\x40z");
    sjis.ConvertToSjis();
    EXPECT_EQ(Str(sjis), "a\xFA\x5Cz");

    HString ascii("hello");
    HString shared(ascii);
    ascii.ConvertToSjis();
    EXPECT_EQ(Str(ascii), "hello");

    HString euc("\xB0\xA1\xE0\xFD");  // EUC-JP by detection
    HString copy(euc);
    euc.ConvertToSjis();
    EXPECT_EQ(euc.GetLength(), 4);
    EXPECT_EQ(Str(copy), "\xB0\xA1\xE0\xFD");  // the shared copy is untouched

    HString j("\x1B$B\x30\x21");
    j.ConvertJisToSjis();
    EXPECT_EQ(Str(j), "\x88\x9F");
    HString e("\xB0\xA1");
    e.ConvertEucToSjis();
    EXPECT_EQ(Str(e), "\x88\x9F");
    HString n("\x87\x90\xED\x40");
    n.NormalizeSjisDuplicates();
    EXPECT_EQ(Str(n), "\x81\xE0\xFA\x5C");
}

TEST(HCharsetTest, NormalizeFoldsDuplicatesAsTheTablesDo) {
    struct Case {
        unsigned from, to;
    } cases[] = {
        {0xED40, 0xFA5C}, {0xEDFC, 0xFB5B}, {0xEEEC, 0xFC4B}, {0xEEEF, 0xFA40}, {0xEEF9, 0x81CA},
        {0xEEFA, 0xFA55}, {0xFA4A, 0x8754}, {0xFA54, 0x81CA}, {0xFA58, 0x878A}, {0xFA5B, 0x81E6},
        {0x8790, 0x81E0}, {0x879C, 0x81BE}, {0x889F, 0x889F}, {0xFA40, 0xFA40}, {0x8754, 0x8754},
    };
    for (const Case& c : cases) {
        std::string s = SjisBytes(c.from);
        HSjisNormalizeDuplicates(s.data());
        EXPECT_EQ(s, SjisBytes(c.to)) << std::hex << c.from;
    }

    // The rules equal a round trip through the two tables, for every mapped code.
    int folded = 0;
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
        if (!IsLead(lead)) continue;
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
            unsigned code = lead << 8 | trail;
            std::string s = SjisBytes(code);
            HString utf8, back;
            if (!HConvertSjisToUtf8(s.c_str(), 2, utf8)) continue;
            ASSERT_EQ(HConvertUtf8ToSjis(utf8.GetText(), utf8.GetLength(), back, 0), 1);
            HSjisNormalizeDuplicates(s.data());
            ASSERT_EQ(s, Str(back)) << std::hex << code;
            folded += CodeOf(back) != code;
        }
    }
    EXPECT_EQ(folded, 398);

    char cut[] = "\xED";  // a lead byte before the NUL ends the walk
    HSjisNormalizeDuplicates(cut);
    EXPECT_EQ(std::string(cut), "\xED");
}

TEST(HCharsetTest, SjisToUtf8) {
    HString out("stale");
    EXPECT_EQ(HConvertSjisToUtf8("a\x81\x60\xB1", 4, out), 1);
    EXPECT_EQ(Str(out), "a\xEF\xBD\x9E\xEF\xBD\xB1");  // U+FF5E, U+FF71

    EXPECT_EQ(HConvertSjisToUtf8("ok\xF0\x40", 4, out), 0);  // user-defined area
    EXPECT_EQ(out.GetLength(), 0);
    EXPECT_EQ(HConvertSjisToUtf8("x\x88", 2, out), 0);  // lead byte before the NUL
    EXPECT_EQ(out.GetLength(), 0);
    EXPECT_EQ(HConvertSjisToUtf8("\x80", 1, out), 0);
    EXPECT_EQ(HConvertSjisToUtf8(nullptr, 0, out), 1);
    EXPECT_EQ(out.GetLength(), 0);

    // len only sizes the output: the conversion runs to the NUL.
    std::string longText(3000, '\x82');
    for (size_t i = 1; i < longText.size(); i += 2) longText[i] = '\xA0';  // ぁ
    EXPECT_EQ(HConvertSjisToUtf8(longText.c_str(), 1, out), 1);
    EXPECT_EQ(out.GetLength(), 1500 * 3);
}

TEST(HCharsetTest, Utf8ToSjisModes) {
    const char* cent = "a\xC2\xA2z";  // U+00A2 lies in a range but has no code
    struct Case {
        int mode;
        const char* expected;
    } cases[] = {
        {0, "a?z"}, {1, "a&#xA2;z"}, {2, "a\x81\xAC" "z"}, {3, "a\xC2\xA2z"}, {7, "a?z"}, {-1, "a?z"},
    };
    for (const Case& c : cases) {
        HString out;
        EXPECT_EQ(HConvertUtf8ToSjis(cent, -1, out, c.mode), 0) << c.mode;
        EXPECT_EQ(Str(out), c.expected) << c.mode;
    }

    const char* emoji = "a\xF0\x9F\x98\x80z";  // U+1F600, outside every range
    HString out("stale");
    EXPECT_EQ(HConvertUtf8ToSjis(emoji, -1, out, 0), 0);
    EXPECT_EQ(out.GetLength(), 0);
    EXPECT_EQ(HConvertUtf8ToSjis(emoji, -1, out, 1), 0);
    EXPECT_EQ(Str(out), "a&#x1F600;z");
    EXPECT_EQ(HConvertUtf8ToSjis(emoji, -1, out, 3), 0);
    EXPECT_EQ(Str(out), emoji);

    EXPECT_EQ(HConvertUtf8ToSjis("\xEF\xBB\xBF\xE3\x81\x82", -1, out, 0), 1);  // BOM, あ
    EXPECT_EQ(Str(out), "\x82\xA0");
    EXPECT_EQ(HConvertUtf8ToSjis("\xEF\xBD\x9E\xEF\xBD\xB1", -1, out, 0), 1);
    EXPECT_EQ(Str(out), "\x81\x60\xB1");

    EXPECT_EQ(HConvertUtf8ToSjis("", -1, out, 0), 0);
    EXPECT_EQ(HConvertUtf8ToSjis(nullptr, -1, out, 0), 0);
    EXPECT_EQ(HConvertUtf8ToSjis("abc", 0, out, 0), 0);
    EXPECT_EQ(HConvertUtf8ToSjis("\xEF\xBB\xBF", -1, out, 0), 0);  // only the mark

    // len bounds the walk: a character that would end beyond it is left out, and a byte
    // beyond it is never examined.
    EXPECT_EQ(HConvertUtf8ToSjis("ab\xE3\x81\x82", 3, out, 0), 1);
    EXPECT_EQ(Str(out), "ab");
    EXPECT_EQ(HConvertUtf8ToSjis("ab\xFF", 2, out, 0), 1);
    EXPECT_EQ(Str(out), "ab");
}

TEST(HCharsetTest, MalformedUtf8NeverDecodesToAscii) {
    const char* bad[] = {
        "\xC0\xBC",              // overlong '<'
        "\xE0\x80\xBC",          // overlong '<'
        "\xF0\x80\x80\xBC",      // overlong '<'
        "\xC1\xBF",              // overlong
        "\xE3\x81",              // truncated by the NUL
        "\xE3\x41\x82",          // continuation byte missing
        "\xED\xA0\x80",          // surrogate
        "\xF4\x90\x80\x80",      // above U+10FFFF
        "\x80",                  // stray continuation byte
        "\xF8\x88\x80\x80\x80",  // five-byte form
    };
    for (const char* b : bad) {
        std::string text = std::string("ok") + b;
        HString out("stale");
        EXPECT_EQ(HConvertUtf8ToSjis(text.c_str(), -1, out, 3), 0);
        EXPECT_EQ(out.GetLength(), 0);
        EXPECT_EQ(HConvertUtf8ToCharRefs(text.c_str(), -1, out), 0);
        EXPECT_EQ(out.GetLength(), 0);
        int n = 0;
        EXPECT_EQ(HUtf8Decode(b, &n), -1);
    }
}

TEST(HCharsetTest, Utf8EncodeDecode) {
    struct Case {
        unsigned cp;
        int length;
    } cases[] = {{0x41, 1}, {0x7F, 1}, {0x80, 2}, {0x7FF, 2}, {0x800, 3}, {0xFFFF, 3}, {0x10000, 4}, {0x10FFFF, 4}};
    for (const Case& c : cases) {
        char buf[8];
        ASSERT_EQ(HUtf8Encode(c.cp, buf), c.length);
        EXPECT_EQ(buf[c.length], 0);
        int n = 0;
        EXPECT_EQ(HUtf8Decode(buf, &n), static_cast<int>(c.cp));
        EXPECT_EQ(n, c.length);
    }
    char buf[8] = "xxxx";
    EXPECT_EQ(HUtf8Encode(0x110000, buf), 0);
    EXPECT_EQ(buf[0], 0);
    int n = 5;
    EXPECT_EQ(HUtf8Decode(nullptr, &n), -1);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(HUtf8Decode("\xE3\x81\x82", n), 0x3042);
    EXPECT_EQ(n, 3);
}

TEST(HCharsetTest, CharRefs) {
    HString out;
    EXPECT_EQ(HConvertUtf8ToCharRefs("\xEF\xBB\xBF" "A\xE3\x81\x82", -1, out), 1);
    EXPECT_EQ(Str(out), "&#x41;&#x3042;");
    EXPECT_EQ(HConvertUtf8ToCharRefs("\xF0\x9F\x98\x80", 0, out), 1);  // len only sizes out
    EXPECT_EQ(Str(out), "&#x1F600;");
}

// Every Shift_JIS code against glibc's CP932 converter. The only differences are the ones
// the tables define: the user-defined area 0xF040-0xF9FC has no characters here (glibc maps
// it to private-use code points).
TEST(HCharsetTest, SjisTableMatchesIconv) {
    int userDefined = 0;
    int mapped = 0;
    for (unsigned code = 1; code <= 0xFCFC; ++code) {
        if (code <= 0xFF) {
            if (IsLead(code)) continue;
        } else {
            unsigned trail = code & 0xFF;
            if (!IsLead(code >> 8) || trail < 0x40 || trail > 0xFC || trail == 0x7F) continue;
        }
        std::string in = SjisBytes(code);
        HString ours;
        int ok = HConvertSjisToUtf8(in.c_str(), static_cast<int>(in.size()), ours);
        std::string ref;
        bool refOk = Iconv("CP932", "UTF-8", in, ref);
        if (code >= 0xF040 && code <= 0xF9FC) {
            EXPECT_EQ(ok, 0);
            userDefined += refOk;
            continue;
        }
        ASSERT_EQ(ok != 0, refOk) << std::hex << code;
        if (ok) {
            EXPECT_EQ(Str(ours), ref) << std::hex << code;
            mapped += code > 0xFF;
        }
    }
    EXPECT_EQ(mapped, 7724);
    EXPECT_EQ(userDefined, 1880);
}

// Every code point of the nine ranges against glibc. The differences are glibc's one-way
// best-fit mappings, which are not the inverse of the code page's table and stay unmapped.
TEST(HCharsetTest, UnicodeTableMatchesIconv) {
    const unsigned bestFit[] = {0x00A2, 0x00A3, 0x00A5, 0x00AC, 0x2014, 0x2016, 0x203E, 0x2212, 0x301C};
    const unsigned ranges[][2] = {{0x0001, 0x00FF}, {0x0391, 0x0451}, {0x2010, 0x2312},
                                  {0x2460, 0x266F}, {0x3000, 0x30FE}, {0x3231, 0x33CD},
                                  {0x4E00, 0x9FA0}, {0xF929, 0xFA2D}, {0xFF01, 0xFFE5}};
    int differences = 0;
    for (const auto& r : ranges) {
        for (unsigned cp = r[0]; cp <= r[1]; ++cp) {
            if (cp >= 0xD800 && cp <= 0xDFFF) continue;
            char in[8];
            int n = HUtf8Encode(cp, in);
            HString ours;
            int ok = HConvertUtf8ToSjis(in, n, ours, 0);
            std::string ref;
            bool refOk = Iconv("UTF-8", "CP932", std::string(in, n), ref);
            if (ok && refOk && Str(ours) == ref) continue;
            if (!ok && !refOk) continue;
            ++differences;
            bool listed = std::find(std::begin(bestFit), std::end(bestFit), cp) != std::end(bestFit);
            EXPECT_TRUE(listed && !ok && refOk) << std::hex << cp;
        }
    }
    EXPECT_EQ(differences, 9);
    HString out;
    HConvertUtf8ToSjis("\xEF\xBF\xA2\xE2\x88\xB5", -1, out, 0);  // ¬ and ∵
    EXPECT_EQ(Str(out), "\x81\xCA\x81\xE6");
}

}  // namespace
