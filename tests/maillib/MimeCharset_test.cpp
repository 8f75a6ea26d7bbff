/*
 * Checks the converters between ISO-2022-JP (called JIS here), Shift_JIS and EUC-JP, and the
 * lookup of charsets by number and name, against three kinds of expected result: fixed byte
 * tables, the codecs of a Python interpreter, and a slow reference decoder kept in this file. Most
 * tests send their text through one helper, which gives every conversion a fresh buffer and checks
 * the return value and the terminator. The line-by-line test also fills one buffer over many
 * calls, to check growth and the caller's settings. The Python comparisons are skipped where no
 * interpreter is found.
 */
#include "maillib/MimeCharset.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "PythonOracle.h"

namespace {

// Frees the storage even when an ASSERT leaves the test early. Pass it by reference: a copy would
// hold the same data pointer, and both destructors would free it.
struct Buffer {
    MimeBuffer b;
    Buffer() { MimeBufferInit(&b); }
    ~Buffer() { MimeBufferFree(&b); }
    // Built from the length, not the terminator, so NUL bytes in the text survive; a buffer
    // without storage reads as empty.
    std::string str() const {
        return b.data ? std::string(reinterpret_cast<const char*>(b.data), b.length) : std::string();
    }
};

using Converter = int (*)(MimeBuffer*, const char*, uint32_t);

// Converts in a buffer of its own, so no call sees another's content. A wrong result is recorded
// without stopping, and whatever was written is still returned for the caller's comparison. The
// terminator lies at data[length] and is not counted in the length.
std::string Convert(Converter f, const std::string& in, int expectResult = 1) {
    Buffer out;
    EXPECT_EQ(f(&out.b, in.data(), static_cast<uint32_t>(in.size())), expectResult);
    if (out.b.data != nullptr) {
        EXPECT_EQ(out.b.data[out.b.length], 0) << "not terminated";
    }
    return out.str();
}

const std::string kEsc = "\x1b";
// The escapes into two-byte mode and back to ASCII; expected JIS text is written as kIn, the
// pairs, then kOut.
const std::string kIn = "\x1b$B";
const std::string kOut = "\x1b(B";

TEST(MimeCharset, NamesAndLocalCharsetSelection) {
    EXPECT_STREQ(MimeCharsetNames[0], "us-ascii");
    EXPECT_STREQ(MimeCharsetNames[1], "iso-2022-jp");
    EXPECT_STREQ(MimeCharsetNames[2], "euc-jp");
    EXPECT_STREQ(MimeCharsetNames[3], "shift-jis");
    EXPECT_STREQ(MimeCharsetNames[4], "iso-8859-1");
    // One past the last number: the function answers null, where indexing the table directly would
    // read beyond it.
    EXPECT_EQ(MimeCharsetName(5), nullptr);
    EXPECT_EQ(MimeLocalCharsetFromName("x-SJIS"), 3);
    EXPECT_EQ(MimeLocalCharsetFromName("PCK"), 3);
    EXPECT_EQ(MimeLocalCharsetFromName("EUC-JP"), 2);
    EXPECT_EQ(MimeLocalCharsetFromName("euc-sjis"), 3);  // sjis/pck tested first
    // A name that matches nothing gets 0, the number of us-ascii, so the result alone does not
    // tell the two apart.
    EXPECT_EQ(MimeLocalCharsetFromName("utf-8"), 0);
}

TEST(MimeCharset, JisEscapesTable) {
    // Literals are split, as in "\x88\x9f" "a", because a hex escape takes every hex digit that
    // follows and would swallow the letter. The CR LF row follows from the pair arithmetic: 0D 0A
    // is an odd row, so the lead is ((0D - 21) >> 1) + 81 = 77 and the trail 0A + 1F = 29, all in
    // hex.
    struct Case {
        std::string jis, sjis;
    } cases[] = {
        {kIn + "\x30\x21" + kOut, "\x88\x9f"},
        {"\x1b$@\x30\x21\x1b(J" "a", "\x88\x9f" "a"},
        {"\x1b$&@\x1b$B\x30\x21" + kOut, "\x88\x9f"},   // 7-byte announcement: one character
        {"\x1b$(D\x30\x21\x1b(H" "b", "\x88\x9f" "b"},
        {"\x1b(I\x31", "(I1"},                           // unknown escape: only ESC dropped
        {kIn + "\x30\x21\r\n" + kOut, "\x88\x9f\x77\x29"},  // CR LF is a pair in two-byte mode
        {kIn + "\x30\x21\x30", "\x88\x9f"},               // odd last byte dropped
        {"ab\x1b$", "ab$"},                     // a cut-off escape is unknown: only ESC dropped
        {"ab\x1b$&@\x1b$", "ab$&@$"},
        {"ab\x1b", "ab"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(oracle::Hex(Convert(MimeJisToSjis, c.jis)), oracle::Hex(c.sjis)) << oracle::Hex(c.jis);
    }
    // EUC is the JIS pair with both high bits set, 30 21 becoming B0 A1; the x shows that one-byte
    // mode is back after the escape.
    EXPECT_EQ(Convert(MimeJisToEuc, kIn + "\x30\x21" + kOut + "x"), "\xb0\xa1x");
}

TEST(MimeCharset, SjisAndEucToJis) {
    // The text ends inside a two-byte run, yet the closing escape must still be written.
    EXPECT_EQ(Convert(MimeSjisToJis, "\x88\x9f"), kIn + "\x30\x21" + kOut);
    EXPECT_EQ(Convert(MimeSjisToJis, "a\x88\x9f" "b"), "a" + kIn + "\x30\x21" + kOut + "b");
    EXPECT_EQ(Convert(MimeSjisToJis, "ab\x88"), "ab");  // final lead byte dropped
    EXPECT_EQ(Convert(MimeEucToJis, "a\xb0\xa1" "b"), "a" + kIn + "\x30\x21" + kOut + "b");
    EXPECT_EQ(Convert(MimeEucToJis, "\x8e\xb6\x8e\xde"), kIn + "\x25\x2c" + kOut);  // ｶﾞ
    // This kana has no voiced form, so the mark becomes a pair of its own: four input bytes give
    // two pairs, where the line above gives one.
    EXPECT_EQ(Convert(MimeEucToJis, "\x8e\xb4\x8e\xde"), kIn + "\x25\x28\x21\x2b" + kOut);
    EXPECT_EQ(Convert(MimeEucToJis, "a\xb0"), "a");
    Buffer out;
    EXPECT_EQ(MimeSjisToJis(&out.b, nullptr, 0), 0);
}

TEST(MimeCharset, HalfWidthKatakana) {
    struct Case {
        std::string sjis;
        std::string jis;  // pairs inside ESC $ B
    } cases[] = {
        {"\xb6\xde", "\x25\x2c"},          // ｶﾞ -> ガ
        {"\xca\xdf", "\x25\x51"},          // ﾊﾟ -> パ
        {"\xb4\xde", "\x25\x28\x21\x2b"},  // ｴﾞ -> エ ゛
        {"\xb3\xde", "\x25\x74"},          // ｳﾞ -> ヴ
        {"\xc4\xde", "\x25\x49"},          // ﾄﾞ -> ド
        {"\xce\xdf", "\x25\x5d"},          // ﾎﾟ -> ポ
        {"\xb6\xdf", "\x25\x2b\x21\x2c"},  // ｶﾟ: no semi-voiced form
        {"\xa1\xa2\xa3\xa4\xa5\xb0", "\x21\x23\x21\x56\x21\x57\x21\x22\x21\x26\x21\x3c"},
        {"\xa6\xa7\xaf\xb1\xdd", "\x25\x72\x25\x21\x25\x43\x25\x22\x25\x73"},
    };
    // All pairs of a row stand between one kIn and one kOut, so neighbouring kana must not each
    // get their own escapes.
    for (const Case& c : cases) {
        EXPECT_EQ(oracle::Hex(Convert(MimeSjisToJis, c.sjis)), oracle::Hex(kIn + c.jis + kOut));
    }
    unsigned char row = 0, cell = 0;
    // A0 lies just below the half-width range A1 to DF and is refused with 0. The last argument is
    // the byte after the kana; the result is 2 when that mark was merged into the pair, so the
    // caller must skip both bytes.
    EXPECT_EQ(MimeHalfKanaToJis(&row, &cell, 0xA0, 0), 0);
    EXPECT_EQ(MimeHalfKanaToJis(&row, &cell, 0xCA, 0xDF), 2);
    EXPECT_EQ(row, 0x25);
    EXPECT_EQ(cell, 0x51);
}

TEST(MimeCharset, HalfWidthKatakanaMatchPythonNfkc) {
    if (!oracle::HavePython()) GTEST_SKIP() << "python3 not available";
    bool ok = false;
    // NFKC turns the half-width form into the full-width one, but makes the two lone sound marks
    // combining characters, so the script swaps those for the spacing marks. The slice [3:5] steps
    // over the three-byte escape and keeps the pair.
    const std::string answer = oracle::RunPython(R"(
import unicodedata
for b in range(0xA1, 0xE0):
    ch = bytes([b]).decode('shift_jis')
    full = unicodedata.normalize('NFKC', ch)
    if full == '\u3099': full = '\u309b'
    if full == '\u309a': full = '\u309c'
    print(full.encode('iso2022_jp')[3:5].hex())
)", "", &ok);
    ASSERT_TRUE(ok);
    std::istringstream lines(answer);
    std::string expected;
    // Same 63 values in the same order as the script's range, whose end E0 is exclusive, so each
    // line read belongs to this b.
    for (int b = 0xA1; b <= 0xDF; ++b) {
        ASSERT_TRUE(std::getline(lines, expected));
        unsigned char row = 0, cell = 0;
        // A following byte of 0 is no sound mark, so exactly one byte is used.
        ASSERT_EQ(MimeHalfKanaToJis(&row, &cell, static_cast<unsigned char>(b), 0), 1);
        EXPECT_EQ(oracle::Hex(std::string{static_cast<char>(row), static_cast<char>(cell)}), expected)
            << std::hex << b;
    }
}

// Every assigned JIS X 0208 character through the four converters, against
// Python's iso2022_jp, shift_jis and euc_jp codecs.
TEST(MimeCharset, EveryJisX0208CharacterMatchesPythonCodecs) {
    if (!oracle::HavePython()) GTEST_SKIP() << "python3 not available";
    bool ok = false;
    // Tries all 94 x 94 cells; those a codec cannot decode or encode are left out. Each printed
    // line holds one character in the three encodings, as hex.
    const std::string answer = oracle::RunPython(R"(
for r in range(0x21, 0x7F):
    for c in range(0x21, 0x7F):
        jis = b'\x1b$B' + bytes([r, c]) + b'\x1b(B'
        try:
            ch = jis.decode('iso2022_jp')
            s = ch.encode('shift_jis'); e = ch.encode('euc_jp')
        except UnicodeError:
            continue
        print(jis.hex(), s.hex(), e.hex())
)", "", &ok);
    ASSERT_TRUE(ok);
    std::istringstream lines(answer);
    std::string jisHex, sjisHex, eucHex;
    int count = 0;
    while (lines >> jisHex >> sjisHex >> eucHex) {
        const std::string jis = oracle::Unhex(jisHex);
        const std::string sjis = oracle::Unhex(sjisHex);
        const std::string euc = oracle::Unhex(eucHex);
        EXPECT_EQ(oracle::Hex(Convert(MimeJisToSjis, jis)), sjisHex);
        EXPECT_EQ(oracle::Hex(Convert(MimeJisToEuc, jis)), eucHex);
        EXPECT_EQ(oracle::Hex(Convert(MimeSjisToJis, sjis)), jisHex);
        EXPECT_EQ(oracle::Hex(Convert(MimeEucToJis, euc)), jisHex);
        ++count;
    }
    // Without this floor, empty or shortened script output would pass, since the loop would simply
    // compare less.
    EXPECT_GE(count, 6879);
}

TEST(MimeCharset, ConvertToMailCharset) {
    Buffer out;
    int32_t error = 0;
    // The first number is the target and the second the source, both indexes into
    // MimeCharsetNames. Latin-1 to JIS is refused before anything is stored, so the same buffer
    // can serve the next call.
    EXPECT_EQ(MimeConvertToMailCharset(1, 4, &out.b, "abc", 3, &error), 0);
    EXPECT_EQ(error, 15);
    EXPECT_EQ(out.b.data, nullptr);
    EXPECT_EQ(MimeConvertToMailCharset(1, 3, &out.b, "\x88\x9f", 2, &error), 1);
    EXPECT_EQ(out.str(), kIn + "\x30\x21" + kOut);
    Buffer copy;
    EXPECT_EQ(MimeConvertToMailCharset(0, 3, &copy.b, "\x88\x9f", 2, nullptr), 1);
    EXPECT_EQ(copy.str(), "\x88\x9f");
    Buffer jis;
    // Equal charsets copy the bytes: a bare escape comes through whole, while a conversion would
    // consume it.
    EXPECT_EQ(MimeConvertToMailCharset(1, 1, &jis.b, "\x1b$B", 3, nullptr), 1);
    EXPECT_EQ(jis.str(), "\x1b$B");
}

// A text converted line by line into one buffer gives the bytes of each line
// converted alone, whatever the buffer's size when a line comes; the grow
// step the caller set is the same after every call, and the buffer grows
// only a logarithmic number of times.
TEST(MimeCharset, LineByLineIntoOneBufferMatchesSeparateConversions) {
    // A fixed seed gives the same text on every run, so a failure can be repeated.
    std::mt19937 rng(261);
    const std::string pieces[] = {"\x82\xa8", "\x90\xa2", "\xb6\xde", "\xca\xdf", "\xb1",
                                  "abc", " ", "\x88\x9f", "\xea\xa4", "\xf0\x40"};
    const std::string eucPieces[] = {"\xa4\xa2", "\xb0\xa1", "\x8e\xb6\x8e\xde", "\x8e\xb1",
                                     "xyz", "\xf5\xa1"};
    // Null pieces mark the converters that read JIS; their text is made in the loop from escaped
    // pairs and plain words.
    struct Way {
        Converter f;
        const std::string* pieces;
        size_t count;
    } ways[] = {{MimeSjisToJis, pieces, std::size(pieces)},
                {MimeEucToJis, eucPieces, std::size(eucPieces)},
                {MimeJisToSjis, nullptr, 0},
                {MimeJisToEuc, nullptr, 0}};
    for (const Way& way : ways) {
        // Step 0 stands for leaving the default that MimeBufferInit set.
        for (int32_t step : {0x10000, 0x30000, 0}) {
            Buffer all;
            if (step != 0) MimeBufferSetGrowStep(&all.b, static_cast<uint32_t>(step));
            const int32_t callerStep = all.b.growStep;
            std::string expected;
            int grows = 0;
            uint32_t capacity = 0;
            for (int line = 0; line < 6000; ++line) {
                std::string text;
                const int n = static_cast<int>(rng() % 60);
                for (int k = 0; k < n; ++k) {
                    text += way.pieces != nullptr ? way.pieces[rng() % way.count]
                                                  : (rng() % 3 == 0 ? kIn + "\x30\x21\x4a\x38" + kOut
                                                                    : std::string("text "));
                }
                text += "\r\n";
                expected += Convert(way.f, text);
                ASSERT_EQ(way.f(&all.b, text.data(), static_cast<uint32_t>(text.size())), 1);
                ASSERT_EQ(all.b.growStep, callerStep);
                ASSERT_EQ(all.b.error, 0);
                ASSERT_EQ(all.b.data[all.b.length], 0);
                // Capacity starts at 0, so the first allocation counts as a grow too.
                if (all.b.capacity != capacity) {
                    ++grows;
                    capacity = all.b.capacity;
                }
            }
            ASSERT_EQ(all.str(), expected) << step;
            EXPECT_GT(expected.size(), 400000u);  // well past the first grow steps
            // Growing by a fixed 65536 bytes would already take seven grows for 400000 bytes and
            // one more for each further 64 KB.
            EXPECT_LE(grows, 12) << step;
        }
    }
}

// JIS text read byte by byte as the conversion is specified: a whole escape
// of the table switches the mode, any other ESC is dropped alone, one-byte
// mode copies, two-byte mode converts pairs and drops a lone last byte.
std::string ReferenceJis(const std::string& in, bool euc) {
    // No entry is the beginning of another, so the order of the search does not matter.
    static const std::pair<std::string, bool> kEscapes[] = {
        {"\x1b$@", true},  {"\x1b$B", true},  {std::string("\x1b$&@\x1b$B"), true}, {"\x1b$(D", true},
        {"\x1b(B", false}, {"\x1b(H", false}, {"\x1b(J", false},
    };
    std::string out;
    bool twoByte = false;
    for (size_t i = 0; i < in.size();) {
        if (in[i] == '\x1b') {
            // Holds when no entry matches: the ESC goes, the mode stays, and the bytes after it
            // are read as ordinary text.
            size_t taken = 1;
            for (const auto& [bytes, two] : kEscapes) {
                // compare stops at the end of the input, so a cut-off escape is shorter than its
                // entry and does not match.
                if (in.compare(i, bytes.size(), bytes) == 0) {
                    twoByte = two;
                    taken = bytes.size();
                    break;
                }
            }
            i += taken;
        } else if (!twoByte) {
            out += in[i++];
        } else {
            if (in.size() - i < 2) break;
            unsigned char first = static_cast<unsigned char>(in[i]);
            // Only the first byte of a pair is tested for ESC; after 21, a 1B is taken as the
            // second half and starts no escape.
            unsigned char second = static_cast<unsigned char>(in[i + 1]);
            if (euc) {
                first |= 0x80;
                second |= 0x80;
            } else {
                // Uses the library's own pair conversion, so this reference checks modes and
                // escapes; the pair arithmetic is compared with Python above.
                MimeJisPairToSjis(first, second);
            }
            out += static_cast<char>(first);
            out += static_cast<char>(second);
            i += 2;
        }
    }
    return out;
}

TEST(MimeCharset, JisTextConvertsAsReadByteByByte) {
    // Pieces: ASCII runs, every escape of the table, cut and unknown
    // escapes, JIS pairs, high bytes, NUL; a lone byte may end the text.
    const std::vector<std::string> pieces = {
        "abc", "Z", " ", std::string(1, '\0'), "\x1b$B", "\x1b(B", "\x1b$@", "\x1b(J", "\x1b(H",
        std::string("\x1b$&@\x1b$B"), "\x1b$(D", "\x1b$", "\x1b(", "\x1b", "\x1b$&@", "\x30\x21",
        "\x46\x7e", "\xa4\xa2", "\x21", "xyz0123456789"};
    std::mt19937 random(142);
    for (int round = 0; round < 2000; ++round) {
        std::string in;
        // Takes 0 to 11 pieces. With none the input is empty but not null, and the conversion must
        // still return 1.
        for (int k = static_cast<int>(random() % 12); k > 0; --k) in += pieces[random() % pieces.size()];
        EXPECT_EQ(oracle::Hex(Convert(MimeJisToSjis, in)), oracle::Hex(ReferenceJis(in, false)))
            << oracle::Hex(in);
        EXPECT_EQ(oracle::Hex(Convert(MimeJisToEuc, in)), oracle::Hex(ReferenceJis(in, true)))
            << oracle::Hex(in);
    }
}

}  // namespace
