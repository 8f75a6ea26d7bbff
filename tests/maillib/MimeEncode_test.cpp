/*
 * Checks base64, quoted-printable, header text, address and encoded-word handling through small
 * owning wrappers that release the C-style buffers at the end of a scope. Fixed tables pin down
 * edge cases such as broken padding or unclosed quotes, and seeded random bytes or sample headers
 * are compared with Python's standard library when python3 is available. Batches of samples go to
 * Python as hex, one item per line, with one answer line for each. The expected Japanese headers
 * are built with the base64 encoder under test, so a change there shows up in the header tests
 * too.
 */
#include "maillib/MimeEncode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>

#include "PythonOracle.h"
#include "maillib/MimeCharset.h"
#include "maillib/MimePart.h"
#include "maillib/SmtpMessage.h"

namespace {

// Owns a MimeBuffer for the length of a scope, so its memory is released even when a failed ASSERT
// returns early from the test.
struct Buffer {
    MimeBuffer b;
    Buffer() { MimeBufferInit(&b); }
    ~Buffer() { MimeBufferFree(&b); }
    // The string is built from length and not up to a NUL, so decoded zero bytes are kept. A
    // buffer that was never written has null data and reads as empty.
    std::string str() const {
        return b.data ? std::string(reinterpret_cast<const char*>(b.data), b.length) : std::string();
    }
};

// Uses EXPECT because ASSERT cannot return from a function with a result. The call has to report 1
// even for damaged text: broken groups from the table below give an empty result, not a failure.
std::string DecodeBase64(const std::string& text) {
    Buffer out;
    EXPECT_EQ(MimeDecodeBase64(&out.b, text.data(), static_cast<int32_t>(text.size())), 1);
    return out.str();
}

// An empty string passes length 0, which the encoder takes as "up to the NUL". That still gives an
// empty result, since data() of an empty std::string points at a NUL.
std::string EncodeBase64(const std::string& bytes) {
    Buffer out;
    EXPECT_EQ(MimeEncodeBase64(&out.b, reinterpret_cast<const unsigned char*>(bytes.data()),
                               static_cast<uint32_t>(bytes.size())),
              1);
    return out.str();
}

std::string RandomBytes(std::mt19937& rng, size_t n, bool noLineBreaks = false) {
    std::string s(n, '\0');
    for (char& c : s) {
        do {
            c = static_cast<char>(rng() & 0xFF);
        } while (noLineBreaks && (c == '\r' || c == '\n'));
    }
    return s;
}

TEST(Base64, DecodingTable) {
    // A whole group gives three bytes, QUJD to ABC, and an unfinished one is dropped, so QUJ gives
    // nothing. Blanks and line breaks between characters are skipped. The last row expects the two
    // bytes 41 40: substr cuts the third byte off the literal.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"QUJD", "ABC"}, {"QUI=", "AB"},  {"QQ==", "A"},   {"QU JD", "ABC"},
        {"QUJ", ""},     {"====", std::string(3, '\0')}, {"Q===", ""},
        {"QU\r\nJD", "ABC"}, {"QUJDQUJD", "ABCABC"},
        {"QUI=QUJD", "AB" "ABC"},  // decoding goes on after '='
        {"QU*D", std::string("A\x40\x03", 3).substr(0, 2)},
    };
    for (const Case& c : cases) EXPECT_EQ(oracle::Hex(DecodeBase64(c.in)), oracle::Hex(c.out)) << c.in;
    // Stops at a NUL and at the length, dropping the partial group.
    Buffer out;
    MimeDecodeBase64(&out.b, "QUJDQUJD", 6);
    EXPECT_EQ(out.str(), "ABC");
    Buffer nul;
    // The length 9 spans both groups and the NUL between them, so it is the NUL that ends the
    // decoding.
    MimeDecodeBase64(&nul.b, "QUJD\0QUJD", 9);
    EXPECT_EQ(nul.str(), "ABC");
}

TEST(Base64, EncodingAndLengthZeroMeansUpToNul) {
    EXPECT_EQ(EncodeBase64("ABC"), "QUJD");
    EXPECT_EQ(EncodeBase64("AB"), "QUI=");
    EXPECT_EQ(EncodeBase64("A"), "QQ==");
    Buffer out;
    ASSERT_EQ(MimeEncodeBase64(&out.b, reinterpret_cast<const unsigned char*>("AB\0CD"), 0), 1);
    EXPECT_EQ(out.str(), "QUI=");
    EXPECT_EQ(out.b.data[out.b.length], 0);
}

TEST(Base64, RandomRoundTripsMatchPython) {
    if (!oracle::HavePython()) GTEST_SKIP() << "python3 not available";
    std::mt19937 rng(1234);
    std::string input;
    std::vector<std::string> samples;
    for (size_t n = 0; n < 200; ++n) {
        // The product is taken first, so the sizes run through the multiples of 7 from 0 to 294
        // and start again after 43 samples. Sizes 0, 7 and 14 leave remainders 0, 1 and 2 by 3,
        // which covers the three padding forms.
        samples.push_back(RandomBytes(rng, n * 7 % 301));
        input += oracle::Hex(samples.back()) + "\n";
    }
    bool ok = false;
    const std::string answer = oracle::RunPython(R"(
import base64, sys
for line in open(sys.argv[1]):
    print(base64.b64encode(bytes.fromhex(line.strip())).decode() or '-')
)", input, &ok);
    ASSERT_TRUE(ok);
    std::istringstream lines(answer);
    for (const std::string& s : samples) {
        std::string expected;
        ASSERT_TRUE(std::getline(lines, expected));
        if (expected == "-") expected.clear();
        const std::string encoded = EncodeBase64(s);
        EXPECT_EQ(encoded, expected);
        EXPECT_EQ(DecodeBase64(encoded), s);
    }
}

TEST(QuotedPrintable, Encoding) {
    Buffer out;
    ASSERT_EQ(MimeEncodeQuotedPrintable(&out.b, "a=b c"), 1);
    EXPECT_EQ(out.str(), "a=3Db=20c");
    Buffer crlf;
    ASSERT_EQ(MimeEncodeQuotedPrintable(&crlf.b, "x\r\n\t\x88~"), 1);
    // CR, LF and tab are escaped like the byte 88, so a line break in the source is not kept as
    // one. The tilde stays as it is.
    EXPECT_EQ(crlf.str(), "x=0D=0A=09=88~");

    const std::string letters(100, 'q');
    Buffer lines;
    ASSERT_EQ(MimeEncodeQuotedPrintable(&lines.b, letters.c_str()), 1);
    EXPECT_EQ(lines.str(), std::string(77, 'q') + "=\r\n" + std::string(23, 'q'));

    Buffer empty;
    EXPECT_EQ(MimeEncodeQuotedPrintable(&empty.b, ""), 0);
    EXPECT_EQ(empty.b.data, nullptr);
    EXPECT_EQ(MimeEncodeQuotedPrintable(&empty.b, nullptr), 0);
}

TEST(QuotedPrintable, DecodingTable) {
    // In the row with a bare LF, the '=' takes the next two characters, LF and y, as if they were
    // hex digits and yields one zero byte, after which z is copied. An escape cut off by the end,
    // as in "a=4", is dropped.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a=3D=\r\nb", "a=b"}, {"=41=42c", "ABc"}, {"a=4", "a"}, {"a=", "a"},
        {"x=\nyz", std::string("x\0z", 3)},  // a bare-LF soft break is not one
        {"=e3=81=82", "\xe3\x81\x82"},
    };
    for (const Case& c : cases) {
        Buffer out;
        ASSERT_EQ(MimeDecodeQuotedPrintable(&out.b, c.in.data(), static_cast<int32_t>(c.in.size())), 1);
        EXPECT_EQ(oracle::Hex(out.str()), oracle::Hex(c.out)) << c.in;
    }
}

TEST(QuotedPrintable, DecodingMatchesPythonQuopri) {
    if (!oracle::HavePython()) GTEST_SKIP() << "python3 not available";
    std::mt19937 rng(99);
    std::string input;
    std::vector<std::string> samples;
    for (int i = 0; i < 60; ++i) {
        // The sizes run from 1 to 391, so no sample is empty. CR and LF are kept out because
        // quopri writes a line feed as a real line break, which the script then turns into CR LF,
        // and decoding would not give the source back.
        samples.push_back(RandomBytes(rng, 1 + i * 13 % 400, true));
        input += oracle::Hex(samples.back()) + "\n";
    }
    bool ok = false;
    const std::string answer = oracle::RunPython(R"(
import quopri, sys
for line in open(sys.argv[1]):
    enc = quopri.encodestring(bytes.fromhex(line.strip()))
    print(enc.replace(b'\n', b'\r\n').hex())
)", input, &ok);
    ASSERT_TRUE(ok);
    std::istringstream lines(answer);
    for (const std::string& s : samples) {
        std::string hex;
        ASSERT_TRUE(std::getline(lines, hex));
        const std::string encoded = oracle::Unhex(hex);
        Buffer out;
        MimeDecodeQuotedPrintable(&out.b, encoded.data(), static_cast<int32_t>(encoded.size()));
        EXPECT_EQ(oracle::Hex(out.str()), oracle::Hex(s));
    }
}

// ---- Header text encoding --------------------------------------------------

struct Message {
    SmtpMessage m{};
    Message() {
        m.localCharset = kMimeLocalSjis;
        m.mailCharset = kMimeMailJis;
    }
};

struct Field {
    // The encoder allocates the buffer and stores it through this pointer's address; the
    // destructor releases the contents first and the structure after them. One Field may serve
    // several calls, since a successful call replaces the old value.
    MimeBuffer* f = nullptr;
    ~Field() {
        if (f != nullptr) {
            MimeBufferFree(f);
            delete f;
        }
    }
    std::string str() const { return f ? std::string(reinterpret_cast<char*>(f->data), f->length) : ""; }
};

// Both constants are Shift_JIS bytes. The expected headers hold the same characters in JIS form,
// 30 21 for the first and 46 7C 4B 5C 38 6C for the second.
const std::string kAi = "\x88\x9f";                         // 亜
const std::string kNihongo = "\x93\xfa\x96\x7b\x8c\xea";    // 日本語

std::string Repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

std::string JisWord(const std::string& jisBytes) {
    return "=?iso-2022-jp?B?" + EncodeBase64(jisBytes) + "?=";
}

TEST(HeaderText, AsciiFoldsOnlyAtSpacesWithALongTail) {
    Message msg;
    std::string words;
    for (int i = 0; i < 20; ++i) words += (i ? " " : "") + std::string("abcd");  // 99 bytes
    Field field;
    ASSERT_EQ(SmtpEncodeHeaderText(&msg.m, &field.f, words.c_str()), 1);
    // Nine words with their blanks take 45 bytes. The blank at the break stays on the first line
    // and another one opens the second, so removing the line break leaves two. The 54 bytes left
    // are not folded again.
    EXPECT_EQ(field.str(), words.substr(0, 45) + "\r\n " + words.substr(45));
    EXPECT_EQ(msg.m.error, 0);

    std::string sixty;
    for (int i = 0; i < 12; ++i) sixty += (i ? " " : "") + std::string("abcd");  // 59 bytes
    sixty += "x";
    ASSERT_EQ(SmtpEncodeHeaderText(&msg.m, &field.f, sixty.c_str()), 1);
    EXPECT_EQ(field.str(), sixty);
    const std::string solid(60, 'z');
    ASSERT_EQ(SmtpEncodeHeaderText(&msg.m, &field.f, solid.c_str()), 1);
    EXPECT_EQ(field.str(), solid);
}

TEST(HeaderText, JapaneseChunksBecomeEncodedWords) {
    Message msg;
    Field field;
    ASSERT_EQ(SmtpEncodeHeaderText(&msg.m, &field.f, ("Re: " + kNihongo).c_str()), 1);
    EXPECT_EQ(field.str(), JisWord("Re: \x1b$B\x46\x7c\x4b\x5c\x38\x6c\x1b(B"));

    ASSERT_EQ(SmtpEncodeHeaderText(&msg.m, &field.f, Repeat(kAi, 18).c_str()), 1);
    // Eighteen characters make 36 bytes plus two 3-byte escapes, 42 in all, which is 56 in base64;
    // the 16 characters in front and the closing two bring it to 74. With a nineteenth the word
    // would be 78 long, so that one gets a word of its own below.
    EXPECT_EQ(field.str().size(), 74u);
    EXPECT_EQ(field.str(), JisWord("\x1b$B" + Repeat("\x30\x21", 18) + "\x1b(B"));

    ASSERT_EQ(SmtpEncodeHeaderText(&msg.m, &field.f, Repeat(kAi, 19).c_str()), 1);
    EXPECT_EQ(field.str(), JisWord("\x1b$B" + Repeat("\x30\x21", 18) + "\x1b(B") + "\r\n " +
                               JisWord("\x1b$B\x30\x21\x1b(B"));

    // ASCII before the first 8-bit character stays plain when it fills a chunk.
    const std::string prefix(40, 'a');
    ASSERT_EQ(SmtpEncodeHeaderText(&msg.m, &field.f, (prefix + kAi).c_str()), 1);
    EXPECT_EQ(field.str(), prefix + "\r\n " + JisWord("\x1b$B\x30\x21\x1b(B"));

    Message ascii;
    ascii.m.mailCharset = kMimeMailAscii;
    ASSERT_EQ(SmtpEncodeHeaderText(&ascii.m, &field.f, kAi.c_str()), 1);
    EXPECT_EQ(field.str(), "=?iso-8859-1?B?" + EncodeBase64(kAi) + "?=");
}

TEST(HeaderText, EmptyRefusedAndFailingInputs) {
    Message msg;
    Field field;
    ASSERT_EQ(SmtpEncodeHeaderText(&msg.m, &field.f, "old"), 1);
    ASSERT_NE(field.f, nullptr);
    // CR or LF: refused before anything is written; the old value stays.
    EXPECT_EQ(SmtpEncodeHeaderText(&msg.m, &field.f, "a\r\nBcc: x@y"), 0);
    EXPECT_EQ(msg.m.error, 3);
    EXPECT_EQ(field.str(), "old");
    EXPECT_EQ(SmtpEncodeHeaderText(&msg.m, &field.f, "a\nb"), 0);
    EXPECT_EQ(SmtpEncodeHeaderText(&msg.m, &field.f, ""), 1);
    // Empty text counts as success and removes the field: the pointer goes back to null.
    EXPECT_EQ(field.f, nullptr);

    Message bad;
    bad.m.localCharset = 4;
    EXPECT_EQ(SmtpEncodeHeaderText(&bad.m, &field.f, kAi.c_str()), 0);
    EXPECT_EQ(bad.m.error, 15);
    EXPECT_EQ(field.f, nullptr);
}

TEST(HeaderText, EncodedHeadersDecodeWithPythonToTheSource) {
    if (!oracle::HavePython()) GTEST_SKIP() << "python3 not available";
    const std::string texts[] = {
        "Re: " + kNihongo,
        Repeat(kAi, 18),
        Repeat(kNihongo + " abc ", 9),
        kNihongo + std::string(50, 'x') + kNihongo,
        "\xb6\xde\xca\xdf\xb1 half kana " + Repeat(kAi + "a", 30),
        Repeat(kNihongo, 20),
    };
    std::string input;
    Message msg;
    for (const std::string& t : texts) {
        Field field;
        ASSERT_EQ(SmtpEncodeHeaderText(&msg.m, &field.f, t.c_str()), 1);
        input += oracle::Hex(field.str()) + " " + oracle::Hex(t) + "\n";
    }
    bool ok = false;
    // The script removes the CR LF of a fold, decodes the header and compares it with the cp932
    // source. Both sides go through NFKC so that half-width and full-width kana compare equal.
    const std::string answer = oracle::RunPython(R"(
import sys, unicodedata
from email.header import decode_header, make_header
for line in open(sys.argv[1]):
    h, src = line.split()
    h = bytes.fromhex(h).decode('ascii')
    got = str(make_header(decode_header(h.replace('\r\n', ''))))
    want = unicodedata.normalize('NFKC', bytes.fromhex(src).decode('cp932'))
    print('ok' if unicodedata.normalize('NFKC', got) == want else 'BAD %r %r' % (got, want))
)", input, &ok);
    ASSERT_TRUE(ok) << answer;
    EXPECT_EQ(answer, Repeat("ok\n", 6));
}

// ---- Addresses ---------------------------------------------------------------

struct Address {
    SmtpAddress a{};
    Address() { MimeBufferInit(&a.text); }
    ~Address() { MimeBufferFree(&a.text); }
    std::string str() const {
        return a.text.data ? std::string(reinterpret_cast<char*>(a.text.data), a.text.length) : "";
    }
    // addrStart and addrEnd are offsets into the finished text, the end being exclusive, so they
    // have to fit the text after a name was encoded or left out.
    std::string spec() const { return str().substr(a.addrStart, a.addrEnd - a.addrStart); }
};

// The cursor handed out points into entry, so a caller that asks for it must keep that string
// alive.
int Parse(Address& out, const std::string& entry, int32_t* error, int raw = 0,
          const char** cursorOut = nullptr) {
    const char* cursor = entry.c_str();
    const int r = SmtpParseAddressEntry(kMimeMailJis, kMimeLocalSjis, &out.a, &cursor, error, raw);
    if (cursorOut) *cursorOut = cursor;
    return r;
}

TEST(Address, PlainEntries) {
    struct Case {
        std::string entry, text, spec;
    } cases[] = {
        {"a@b", "a@b", "a@b"},
        {"  Taro <taro@example.jp>  ", "Taro <taro@example.jp>", "taro@example.jp"},
        {"\"Yamada, Taro\" <t@x>", "\"Yamada, Taro\" <t@x>", "t@x"},
        {"t@x (Taro)", "t@x (Taro)", "t@x"},
        {"< t@x >", "< t@x >", "t@x "},
        {"postmaster", "postmaster", "postmaster"},
        {"<>", "<>", ""},
        {kNihongo + " t@x", kNihongo + " t@x", "t@x"},  // a name not closed: not encoded
    };
    for (const Case& c : cases) {
        Address out;
        int32_t error = -1;
        ASSERT_EQ(Parse(out, c.entry, &error), 1) << c.entry;
        EXPECT_EQ(error, 0);
        EXPECT_EQ(out.str(), c.text);
        EXPECT_EQ(out.spec(), c.spec) << c.entry;
    }
}

TEST(Address, JapaneseNamesAndCommentsAreEncoded) {
    const std::string nameJis = "\x1b$B\x46\x7c\x4b\x5c\x38\x6c\x1b(B";
    {
        Address out;
        int32_t error = -1;
        ASSERT_EQ(Parse(out, "\"" + kNihongo + "\" <a@b>", &error), 1);
        // The quotes are encoded along with the name, and the address stays plain behind the word.
        // In the comment case below the parentheses stay outside the word instead.
        EXPECT_EQ(out.str(), JisWord("\"" + nameJis + "\"") + " <a@b>");
        EXPECT_EQ(out.spec(), "a@b");
    }
    {
        Address out;
        int32_t error = -1;
        ASSERT_EQ(Parse(out, "a@b (" + kNihongo + ")", &error), 1);
        EXPECT_EQ(out.str(), "a@b (" + JisWord(nameJis) + ")");
        EXPECT_EQ(out.spec(), "a@b");
    }
    {
        Address out;
        int32_t error = -1;
        ASSERT_EQ(Parse(out, kNihongo + " " + kAi + "  <a@b>", &error), 1);
        // The blank between the two names goes into the encoded word, with a switch to ASCII
        // around it, while the two blanks before the bracket stay plain.
        EXPECT_EQ(out.str(), JisWord("\x1b$B\x46\x7c\x4b\x5c\x38\x6c\x1b(B \x1b$B\x30\x21\x1b(B") +
                                 "  <a@b>");
        EXPECT_EQ(out.spec(), "a@b");
    }
    {
        Address out;
        int32_t error = -1;
        ASSERT_EQ(Parse(out, "\"" + kNihongo + "\" <a@b>", &error, 1), 1);  // raw
        EXPECT_EQ(out.str(), "\"" + kNihongo + "\" <a@b>");
        EXPECT_EQ(out.spec(), "a@b");
    }
}

// A display name that cannot be written in the mail charset is left out:
// the address still goes out, found at its shifted place, and the error
// field tells what was lost.
TEST(Address, NameThatCannotBeEncodedIsLeftOutAndTheAddressKept) {
    Address out;
    int32_t error = -1;
    const std::string entry = "\"" + kNihongo + "\" <a@b>";
    const char* cursor = entry.c_str();
    const int32_t noSuchCharset = 99;
    ASSERT_EQ(SmtpParseAddressEntry(noSuchCharset, kMimeLocalSjis, &out.a, &cursor, &error, 0), 1);
    // In the entry, ten bytes stand before the address: quote, six name bytes, quote, blank and
    // bracket. With the name gone, the address range moves from offsets 10 to 13 down to 2 to 5.
    EXPECT_EQ(out.str(), " <a@b>");
    EXPECT_EQ(out.spec(), "a@b");
    EXPECT_EQ(error, kMailErrInvalidArgument);
    EXPECT_EQ(cursor, entry.c_str() + entry.size());
}

TEST(Address, MalformedEntries) {
    // The rows are refused with 0. Error 3 marks an entry with nothing in it or with broken
    // syntax, such as an open quote, bracket or comment; error 0 marks quoted text that is well
    // formed but has no address.
    struct Case {
        std::string entry;
        int error;
    } cases[] = {
        {"", 3}, {"   ", 3}, {", a@b", 3}, {"\"abc <a@b>", 3}, {"Taro <a@b", 3},
        {"a@b (comment", 3}, {"\"only quoted\"", 0}, {"\"q\"  \"r\"", 0},
        // A display text with a blank after it has no address either.
        {"\"q\" ", 0}, {"\"q\" ,a@b", 0},
    };
    for (const Case& c : cases) {
        Address out;
        int32_t error = -1;
        EXPECT_EQ(Parse(out, c.entry, &error), 0) << c.entry;
        EXPECT_EQ(error, c.error) << c.entry;
    }
}

TEST(Address, CursorStopsAtTheCommaAndParseAddressTerminates) {
    Address first;
    const char* cursor = nullptr;
    int32_t error = 0;
    const std::string list = "a@b  , c@d";
    ASSERT_EQ(Parse(first, list, &error, 0, &cursor), 1);
    // Offset 3 is the first blank after a@b; the comma stands at offset 5. Skipping both is left
    // to the caller, which here steps to offset 6, the blank before c@d.
    EXPECT_EQ(cursor, list.c_str() + 3);

    Message msg;
    Address second;
    const char* rest = list.c_str() + 6;
    ASSERT_EQ(SmtpParseAddress(&msg.m, &second.a, &rest), 1);
    EXPECT_EQ(second.str(), "c@d");
    EXPECT_EQ(second.a.text.data[second.a.text.length], 0);
    EXPECT_EQ(*rest, '\0');
}

TEST(Address, EncodedEntriesParseWithPython) {
    if (!oracle::HavePython()) GTEST_SKIP() << "python3 not available";
    Address out;
    int32_t error = 0;
    ASSERT_EQ(Parse(out, "\"" + kNihongo + "\" <a@b>", &error), 1);
    bool ok = false;
    const std::string answer = oracle::RunPython(R"(
import sys
from email.header import decode_header, make_header
from email.utils import parseaddr
h = open(sys.argv[1]).read()
print(str(make_header(decode_header(h))), parseaddr(h)[1])
)", out.str(), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(answer, "\"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\" <a@b> a@b\n");
}

// ---- Encoded-word decoding ---------------------------------------------------

struct Part {
    // Zeroed by the braces and then given the fields set here; no text is loaded, since the
    // decoder gets its input as an argument. A detectedCharset of -1 stands for none noted yet.
    MimePart p{};
    Part() {
        p.localCharset = kMimeLocalSjis;
        p.detectedCharset = -1;
        p.utf8Mode = 2;
    }
};

std::string DecodeWords(const std::string& value, const char* header = "Subject",
                        int32_t local = kMimeLocalSjis) {
    Part part;
    part.p.localCharset = local;
    Buffer out;
    EXPECT_EQ(MimeDecodeEncodedWords(&part.p, &out.b, header, value.data(),
                                     static_cast<int32_t>(value.size())),
              1);
    if (out.b.data != nullptr) {
        EXPECT_EQ(out.b.data[out.b.length], 0);
    }
    return out.str();
}

TEST(EncodedWords, DecodingTable) {
    const std::string nihon = JisWord("\x1b$B\x46\x7c\x4b\x5c\x1b(B");
    const std::string go = JisWord("\x1b$B\x38\x6c\x1b(B");
    // A fold between two encoded words vanishes, so 日本 and 語 join up. Between plain text it
    // shrinks to one blank, also when a tab and a blank follow, and with no blank after it the
    // lines are simply joined. Text that starts like a word but is not one is copied, still with
    // its fold reduced.
    struct Case {
        std::string in, out;
    } cases[] = {
        {nihon + "\r\n " + go, kNihongo},                 // adjacent words join across a fold
        {"abc\r\n\t def", "abc def"},                    // plain words: one space
        {"abc\r\ndef", "abcdef"},
        {nihon + "\r\n x", "\x93\xfa\x96\x7b x"},
        {"=?ISO-2022-JP?Q?a_b=41?=", "a_bA"},           // Q: the underscore stays
        {"=?utf-8?B?" + EncodeBase64("\xe6\x97\xa5\xe6\x9c\xac") + "?=", "\x93\xfa\x96\x7b"},
        {"=?us-ascii?Q?hello?= world", "hello world"},
        {"x =?iso-2022-jp?B?abc", "x =?iso-2022-jp?B?abc"},  // not a word: copied
        {"a=?b?c\r\n d", "a=?b?c d"},
        {"abc\x1b$B\x30\x21\x1b(B", "abc\x88\x9f"},      // raw JIS after an ESC
        {"=?iso-2022-jp?B?" + EncodeBase64("\x1b$B\x30\x21\x1b(B") + "?", "\x88\x9f"},  // cut "?="
    };
    for (const Case& c : cases) EXPECT_EQ(oracle::Hex(DecodeWords(c.in)), oracle::Hex(c.out)) << c.in;
    EXPECT_EQ(DecodeWords(nihon, "Subject", kMimeLocalEuc), "\xc6\xfc\xcb\xdc");
}

TEST(EncodedWords, Utf8WithoutShiftJisFormMarksTheLoss) {
    Part part;
    Buffer out;
    const std::string value = "=?UTF-8?B?" + EncodeBase64("Caf\xc3\xa9") + "?=";
    ASSERT_EQ(MimeDecodeEncodedWords(&part.p, &out.b, "Subject", value.c_str(), -1), 1);
    EXPECT_EQ(out.str(), "Caf\x81\xac");  // the geta mark in mode 2
    EXPECT_EQ(part.p.utf8Loss, 1);
    EXPECT_EQ(part.p.detectedCharset, kMimeKindUtf8);
}

TEST(EncodedWords, BrokenLastWordCutOnlyInContentHeaders) {
    const std::string value = "attachment; filename=\"=?iso-2022-jp?B?GyRCRnxLXBsoQg";
    // The closing "?=" is missing, so the cut removes the unfinished word and leaves the opening
    // quote in front of it. The next check shows that the header name may be in lower case and
    // carry a colon.
    EXPECT_EQ(DecodeWords(value, "Content-Disposition"), "attachment; filename=\"");
    EXPECT_EQ(DecodeWords(value, "content-type:"), "attachment; filename=\"");
    EXPECT_EQ(DecodeWords(value, "Subject"), value);
    // A complete word is kept.
    EXPECT_EQ(DecodeWords("name=\"=?iso-2022-jp?B?GyRCRnxLXBsoQg==?=\"", "Content-Type"),
              "name=\"\x93\xfa\x96\x7b\"");
}

TEST(EncodedWords, MatchPythonDecodeHeader) {
    if (!oracle::HavePython()) GTEST_SKIP() << "python3 not available";
    const std::string values[] = {
        JisWord("\x1b$B\x46\x7c\x4b\x5c\x38\x6c\x1b(B"),
        JisWord("\x1b$B\x46\x7c\x1b(B") + "\r\n " + JisWord("\x1b$B\x4b\x5c\x1b(B"),
        "=?UTF-8?B?" + EncodeBase64("Cafe \xe6\x97\xa5") + "?=",
        "=?iso-2022-jp?Q?=1B$B0!=1B(B?=",
        "plain text only",
    };
    std::string input;
    for (const std::string& v : values) input += oracle::Hex(v) + " " + oracle::Hex(DecodeWords(v)) + "\n";
    bool ok = false;
    const std::string answer = oracle::RunPython(R"(
import sys
from email.header import decode_header, make_header
for line in open(sys.argv[1]):
    v, ours = line.split()
    want = str(make_header(decode_header(bytes.fromhex(v).decode('ascii'))))
    got = bytes.fromhex(ours).decode('cp932')
    print('ok' if got == want else 'BAD %r %r' % (got, want))
)", input, &ok);
    ASSERT_TRUE(ok) << answer;
    EXPECT_EQ(answer, Repeat("ok\n", 5));
}

}  // namespace
