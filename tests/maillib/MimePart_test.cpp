// MIME parsing: header lookup, parameters, body decoding and the multipart
// split, checked against Python's email package (policy compat32) where it
// answers the same question.
#include "maillib/MimePart.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "PythonOracle.h"
#include "maillib/MimeCharset.h"
#include "maillib/MimeEncode.h"

namespace {

// Owns a MimePart for a scope. The loading constructor passes a local charset of 3, under which
// Japanese text decodes to Shift_JIS bytes in the tests below; the default one leaves the part
// without text, which the lookup and the parse refuse with kMailErrNoData.
struct Part {
    MimePart p;
    Part() { MimePartInit(&p); }
    explicit Part(const std::string& text) {
        MimePartInit(&p);
        MimePartLoad(&p, text.data(), static_cast<int32_t>(text.size()), 3);
    }
    ~Part() { MimePartFree(&p); }
};

struct Buf {
    MimeBuffer b;
    Buf() { MimeBufferInit(&b); }
    ~Buf() { MimeBufferFree(&b); }
    std::string str() const { return b.data ? std::string(reinterpret_cast<char*>(b.data), b.length) : ""; }
};

// A null position makes the lookup start at the beginning of the text. A failed lookup gives an
// empty string, the same as a field with an empty value, so a caller that has to tell them apart
// passes ok.
std::string Header(MimePart* p, const char* name, bool decoded, int* ok = nullptr) {
    Buf out;
    const int r = decoded ? MimePartGetHeader(p, name, &out.b, nullptr)
                          : MimePartFindHeader(p, name, &out.b, nullptr);
    if (ok) *ok = r;
    return out.str();
}

// Decoding is not read-only: a final line break may be cut out of the part's own text, so the
// order of this call and of checks on the raw text matters.
std::string Body(MimePart* p, int wantUtf8 = 0) {
    Buf out;
    EXPECT_EQ(1, MimePartDecodeText(p, &out.b, wantUtf8));
    return out.str();
}

// Python answers: "key hex" lines.
std::map<std::string, std::string> Oracle(const std::string& script, const std::string& message) {
    bool ok = false;
    const std::string out = oracle::RunPython(script, message, &ok);
    EXPECT_TRUE(ok) << out;
    std::map<std::string, std::string> answers;
    std::istringstream lines(out);
    std::string key, hex;
    // The value is taken as the rest of the line and not with a second >> read: for an empty value
    // that read would skip the line end and take the next key as the value.
    while (lines >> key) {
        std::getline(lines, hex);
        if (!hex.empty() && hex[0] == ' ') hex.erase(0, 1);
        answers[key] = oracle::Unhex(hex);
    }
    return answers;
}

// Scripts are appended to this text. Its out function prints a key and the hex of the value, which
// is the form Oracle splits; a str value is written as latin-1, one byte per character.
const char* kPrelude = R"(
import sys, email, email.policy, email.header
msg = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.compat32)
def out(k, v):
    if isinstance(v, str): v = v.encode('latin-1')
    print(k, v.hex())
)";

TEST(MimePartTest, LoadKeepsTextAndFindsTheBlankLine) {
    Part m("A: 1\r\nB: 2\r\n\r\nbody\r\n");
    // Two header lines of 6 bytes and the blank line of 2 put the body at offset 14; the 6 body
    // bytes bring the length to 20. A text with no blank line has a header length of 0, as checked
    // next.
    EXPECT_EQ(14, m.p.headerLength);
    EXPECT_EQ(20, m.p.length);
    EXPECT_STREQ("body\r\n", MimePartGetBody(&m.p));
    Part none("A: 1\r\nno blank line");
    EXPECT_EQ(0, none.p.headerLength);
    Part empty;
    EXPECT_EQ(nullptr, MimePartGetBody(&empty.p));
    Buf out;
    EXPECT_EQ(0, MimePartFindHeader(&empty.p, "A", &out.b, nullptr));
    EXPECT_EQ(kMailErrNoData, empty.p.error);
    EXPECT_EQ(0, MimeMessageParse(&empty.p));
    EXPECT_EQ(kMailErrNoData, empty.p.error);
}

TEST(MimePartTest, HeaderLookupMatchesPython) {
    if (!oracle::HavePython()) GTEST_SKIP();
    const std::string message =
        "From: a@example.com\r\n"
        "Subject: first part\r\n"
        "\tof a folded subject\r\n"
        "Subject-X: other\r\n"
        "X-Enc: =?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=\r\n"
        "\r\n"
        "Subject: in the body\r\n";
    const auto py = Oracle(std::string(kPrelude) + R"(
out('subject', msg['Subject'])
out('subjectx', msg['Subject-X'])
out('enc', email.header.make_header(email.header.decode_header(msg['X-Enc'])).__str__().encode('cp932'))
)", message);
    Part m(message);
    // Raw: the fold stays as it is; decoded: one blank per fold.
    EXPECT_EQ("first part\r\n\tof a folded subject", Header(&m.p, "Subject", false));
    // Python keeps the fold of this field too, so its answer serves for the raw lookup. The name
    // may carry a colon, as here.
    EXPECT_EQ(py.at("subject"), Header(&m.p, "Subject:", false));
    EXPECT_EQ("first part of a folded subject", Header(&m.p, "subject", true));
    EXPECT_EQ(py.at("subjectx"), Header(&m.p, "Subject-X", false));
    EXPECT_EQ(py.at("enc"), Header(&m.p, "X-Enc", true));
    int ok = 1;
    // "Subj" is the start of real field names but no whole one, so it is not found.
    Header(&m.p, "Subj", false, &ok);
    EXPECT_EQ(0, ok);
    Part bodyOnly("A: 1\r\n\r\nB: in body\r\n");
    Header(&bodyOnly.p, "B", false, &ok);
    EXPECT_EQ(0, ok);
    // Not finding a field is an answer and not a failure, so the error stays clear.
    EXPECT_EQ(kMailErrNone, bodyOnly.p.error);
}

TEST(MimePartTest, HeaderLookupEdges) {
    // A name only inside another field's value, and a second field of a name.
    Part m("X-A: Received: no\r\nReceived: one\r\nReceived: two\r\n\r\n");
    // The position moves to the start of the value just found, so the next call continues behind
    // it. The "Received" within the X-A value is passed over because it does not start a line.
    int32_t pos = 0;
    Buf first, second, third;
    ASSERT_EQ(1, MimePartFindHeader(&m.p, "Received", &first.b, &pos));
    EXPECT_EQ("one", first.str());
    ASSERT_EQ(1, MimePartFindHeader(&m.p, "Received", &second.b, &pos));
    EXPECT_EQ("two", second.str());
    EXPECT_EQ(0, MimePartFindHeader(&m.p, "Received", &third.b, &pos));
    // A value at the very end of the text without a line break, and an overlong name.
    Part tail("Subject: end");
    // There is no blank line, so the header length is 0; the field is found because it stands at
    // the very start.
    EXPECT_EQ("end", Header(&tail.p, "Subject", false));
    Buf out;
    const std::string longName(2000, 'X');
    EXPECT_EQ(0, MimePartFindHeader(&tail.p, longName.c_str(), &out.b, nullptr));
    EXPECT_EQ(kMailErrInvalidArgument, tail.p.error);
    // Tabs after the colon are part of the value; spaces are not.
    Part tab("A:\t x\r\n\r\n");
    EXPECT_EQ("\t x", Header(&tab.p, "A", false));
}

// A header field read through a scratch buffer of the default grow step, as
// it was, to check the one sized to the field.
int GetHeaderThroughDefaultBuffer(MimePart* p, const char* name, MimeBuffer* out, int32_t* position) {
    Buf raw;
    if (!MimePartFindHeader(p, name, &raw.b, position)) return 0;
    // A field with an empty value may leave the buffer without data; the decoder then gets an
    // empty string in place of a null pointer.
    const char* text = raw.b.data != nullptr ? reinterpret_cast<const char*>(raw.b.data) : "";
    return MimeDecodeEncodedWords(p, out, name, text, static_cast<int32_t>(raw.b.length));
}

TEST(MimePartTest, HeaderReadMatchesTheReadThroughADefaultBuffer) {
    const char* const pieces[] = {"text/x-vcard", "; charset=\"Shift_JIS\"", "\x8e\x52\x93\x63 \t",
                                  "=?ISO-2022-JP?B?GyRCJEMbKEI=?=", "=?Shift_JIS?Q?=8E=52?=", "=?UTF-8?B?44GC?=",
                                  "=?broken", "?=", "\r\n ", "\r\n\t", " ", "\x81", "quoted-printable"};
    const char* const names[] = {"Content-Type", "Subject:", "X-Empty", "Content-Transfer-Encoding", "Missing"};
    std::mt19937 rng(142);
    // Seeded rounds build a header from the names and random pieces: about a quarter of the fields
    // are left out, one in ten lacks its colon, a few grow by 70000 bytes, and one text in five
    // has no blank line.
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (const char* name : names) {
            if (rng() % 4 == 0) continue;
            std::string field = name;
            if (field.back() != ':') field += ':';
            if (rng() % 10 == 0) field.pop_back();  // a damaged line without its colon
            const int count = static_cast<int>(rng() % 6);
            for (int i = 0; i < count; ++i) field += pieces[rng() % std::size(pieces)];
            if (rng() % 200 == 0) field += std::string(70000, 'x');  // beyond one default block
            text += field + "\r\n";
        }
        if (rng() % 5 != 0) text += "\r\nbody\r\n";
        Part part(text);
        for (const char* name : names) {
            Buf got, want;
            int32_t gotAt = 0, wantAt = 0;
            const int r = MimePartGetHeader(&part.p, name, &got.b, &gotAt);
            // Both reads run on the same part and set its error, so the first result is saved
            // before the second call.
            const int32_t gotError = part.p.error;
            ASSERT_EQ(r, GetHeaderThroughDefaultBuffer(&part.p, name, &want.b, &wantAt)) << name << "\n" << text;
            EXPECT_EQ(gotError, part.p.error);
            EXPECT_EQ(got.str(), want.str()) << name << "\n" << text;
            EXPECT_EQ(gotAt, wantAt);
        }
    }
}

TEST(MimePartTest, ParametersMatchPython) {
    if (!oracle::HavePython()) GTEST_SKIP();
    const std::string message =
        "Content-Type: application/octet-stream; name=plain.bin;\r\n"
        "Content-Disposition: attachment;\r\n"
        " filename=\"=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=.txt\"\r\n"
        "X-P: a=1;b=2;\r\n"
        "\r\n";
    const auto py = Oracle(std::string(kPrelude) + R"(
out('name', msg.get_param('name'))
fn = msg.get_filename()
out('filename', ''.join(x.decode(cs or 'ascii') if isinstance(x, bytes) else x
                        for x, cs in email.header.decode_header(fn)).encode('cp932'))
)", message);
    Part m(message);
    Buf name, raw, decoded, b;
    ASSERT_EQ(1, MimePartFindHeaderParam(&m.p, "Content-Type", "name", &name.b, nullptr));
    EXPECT_EQ(py.at("name"), name.str());
    // The parameter name may end in '='. This lookup returns the encoded word as written; the
    // MimeDecodeHeaderValue call below decodes it.
    ASSERT_EQ(1, MimePartFindHeaderParam(&m.p, "Content-Disposition", "filename=", &raw.b, nullptr));
    EXPECT_EQ("=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=.txt", raw.str());
    ASSERT_EQ(1, MimeDecodeHeaderValue(&m.p, "Content-Disposition", "filename", &decoded.b, nullptr));
    // Read as a C string, so the check also depends on the decoder ending its result with a NUL.
    EXPECT_EQ(py.at("filename"), std::string(reinterpret_cast<char*>(decoded.b.data)));
    ASSERT_EQ(1, MimePartFindHeaderParam(&m.p, "X-P", "b", &b.b, nullptr));
    // The ';' that ends the field is not part of the value.
    EXPECT_EQ("2", b.str());
    Buf none;
    EXPECT_EQ(0, MimePartFindHeaderParam(&m.p, "X-P", "c", &none.b, nullptr));
    EXPECT_EQ(0, MimePartFindHeaderParam(&m.p, "X-None", "a", &none.b, nullptr));
}

// A parameter is found by its whole name, ASCII case ignored, as an item of
// the ';'-separated value: never as the tail of a longer name or inside
// another parameter's quoted value. Python's email package (get_param) is
// the oracle for every case.
TEST(MimePartTest, ParametersAreFoundByTheirWholeName) {
    // A row pairs a header value with the answer for one parameter. Where x holds a backslash
    // before a quote, that quote does not close the string, so name=evil.exe is still quoted text
    // and good.txt is found. A value without a leading type, filename="only.txt", is searched from
    // its first item.
    const struct {
        const char* header;
        std::string value;
        const char* param;
        const char* expected;  // null: not found
    } cases[] = {
        {"Content-Type", "application/pdf; x-filename=\"shown.pdf\"; name=\"real.exe\"", "name",
         "real.exe"},
        {"Content-Disposition", "attachment; x-filename=\"shown.pdf\"; filename=\"real.exe\"",
         "filename", "real.exe"},
        {"Content-Disposition", "attachment; x-filename=\"shown.pdf\"", "filename", nullptr},
        {"Content-Type", "text/plain; filename=\"f.txt\"", "name", nullptr},
        {"Content-Type", "text/plain; NAME=\"upper.txt\"", "name", "upper.txt"},
        {"Content-Type", "text/plain; Name=lower.txt", "NAME", "lower.txt"},
        {"Content-Type", "text/plain; name = \"spaced.txt\"", "name", "spaced.txt"},
        {"Content-Type", "text/plain;\r\n\tname=\"folded.txt\"", "name", "folded.txt"},
        {"Content-Type", "text/plain; comment=\"name=inner.txt\"; name=\"outer.txt\"", "name",
         "outer.txt"},
        {"Content-Type", "text/plain; q=\"a;name=x.txt\"; name=y.txt", "name", "y.txt"},
        {"Content-Type", "text/plain; x=\"a\\\"; name=evil.exe\"; name=\"good.txt\"", "name",
         "good.txt"},
        {"Content-Type", "text/plain; name=plain.bin;", "name", "plain.bin"},
        {"Content-Type", "text/plain; charset=us-ascii; name=\"=?ISO-2022-JP?B?GyRCRnxLXBsoQg==?=\"",
         "name", "=?ISO-2022-JP?B?GyRCRnxLXBsoQg==?="},
        {"Content-Type", "text/plain; charset=us-ascii", "name", nullptr},
        {"Content-Type", "text/plain; charset=us-ascii", "name=", nullptr},
        {"Content-Type", "text/plain; name=\"b.txt\"", "name=", "b.txt"},
        {"Content-Disposition", "filename=\"only.txt\"", "filename", "only.txt"},
    };
    std::string input;
    for (const auto& c : cases) {
        // The value goes over as hex because it holds blanks and may hold a line break, at which
        // the script would split its input.
        input += std::string(c.header) + " " + oracle::Hex(c.value) + " " + c.param + "\n";
    }
    bool ok = false;
    // Without python3 the answer stays empty and ok false, and the table's own expectations are
    // still checked.
    const std::string py =
        oracle::HavePython()
            ? oracle::RunPython(R"(
import sys, email, email.policy
for line in open(sys.argv[1]):
    header, value, param = line.split()
    text = (header + ': ').encode() + bytes.fromhex(value) + b'\r\n\r\n'
    msg = email.message_from_bytes(text, policy=email.policy.compat32)
    v = msg.get_param(param.rstrip('='), header=header)
    print('-' if v is None else v.encode('latin-1').hex())
)", input, &ok)
            : std::string();
    std::vector<std::string> answers;
    for (size_t at = 0; ok && at < py.size();) {
        const size_t end = py.find('\n', at);
        answers.push_back(py.substr(at, end - at));
        at = end + 1;
    }
    if (ok) {
        // One answer for one row is required here, since the loop below indexes answers by the row
        // number.
        ASSERT_EQ(std::size(cases), answers.size()) << py;
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(std::string(c.header) + ": " + c.value + " / " + c.param);
        Part m(std::string(c.header) + ": " + c.value + "\r\n\r\n");
        Buf out;
        const int found = MimePartFindHeaderParam(&m.p, c.header, c.param, &out.b, nullptr);
        EXPECT_EQ(c.expected != nullptr ? 1 : 0, found);
        if (c.expected != nullptr) {
            EXPECT_EQ(c.expected, out.str());
        }
        if (ok) {
            // The dash stands for a parameter that Python did not find, which matches a null
            // expectation.
            EXPECT_EQ(c.expected != nullptr ? oracle::Hex(c.expected) : "-", answers[i]);
        }
    }
}

TEST(MimePartTest, DecodeTextChoosesCharsetAndEncoding) {
    const std::string jis = "\x1b$BF|K\\\x1b(B";  // "日本" in ISO-2022-JP
    const std::string sjis = "\x93\xfa\x96\x7b";
    // wantUtf8 picks what happens to a UTF-8 body: 0 keeps its bytes, 1 converts them to the local
    // charset. One final line break is cut from a 7-bit or quoted-printable body, so ab with two
    // line breaks becomes ab with one; a base64 body keeps the line break it decodes to. The
    // application/x-y body loses its line break too but keeps its JIS bytes.
    struct Case {
        const char* name;
        std::string message;
        int wantUtf8;
        std::string expected;
    } cases[] = {
        {"no content type: ISO-2022-JP", "A: 1\r\n\r\n" + jis + "\r\n", 0, sjis},
        {"text/plain without charset", "Content-Type: text/plain\r\n\r\n" + jis + "\r\n", 0, sjis},
        {"upper-case charset name", "Content-Type: text/plain; charset=ISO-2022-JP\r\n\r\n" + jis, 0, sjis},
        {"other type appended unchanged", "Content-Type: application/x-y\r\n\r\n" + jis + "\r\n", 0, jis},
        {"richtext unchanged", "Content-Type: text/richtext\r\n\r\n" + jis, 0, jis},
        {"UTF-8 kept", "Content-Type: text/plain; charset=UTF-8\r\n\r\n\xe6\x97\xa5\r\n", 0, "\xe6\x97\xa5"},
        {"UTF-8 converted", "Content-Type: text/plain; charset=UTF-8\r\n\r\n\xe6\x97\xa5\r\n", 1, "\x93\xfa"},
        {"7bit loses its final CR LF", "Content-Type: text/plain; charset=us-ascii\r\n\r\nab\r\n\r\n", 0, "ab\r\n"},
        {"base64 keeps its last line", "Content-Type: application/x\r\nContent-Transfer-Encoding: BASE64\r\n\r\nYWINCg==\r\n", 0, "ab\r\n"},
        {"quoted-printable", "Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\na=3D=\r\nb\r\n", 0, "a=b"},
        {"empty body", "Content-Type: text/plain\r\n\r\n", 0, ""},
    };
    for (const Case& c : cases) {
        Part m(c.message);
        EXPECT_EQ(c.expected, Body(&m.p, c.wantUtf8)) << c.name;
    }
    // The four bytes are a character with no Shift_JIS form, so the conversion has to mark the
    // loss.
    Part utf("Content-Type: text/plain; charset=UTF-8\r\n\r\n\xf0\x9f\x98\x80");
    Body(&utf.p, 1);
    EXPECT_EQ(1, utf.p.utf8Loss);
    EXPECT_EQ(kMimeKindUtf8, utf.p.detectedCharset);
    Part euc("A: 1\r\n\r\n" + jis);
    // Changed after the load and still effective, because the decoding goes by the local charset
    // at the time of the call.
    euc.p.localCharset = 2;
    EXPECT_EQ("\xc6\xfc\xcb\xdc", Body(&euc.p));
}

// The final line break is cut from the text itself; a second decode of the
// same part (a mail's text asked for twice, its size after its text) must
// not take the next line break of the content as well.
TEST(MimePartTest, RepeatedDecodeGivesTheSameText) {
    const char* messages[] = {
        "Content-Type: text/plain; charset=us-ascii\r\n\r\nab\r\n\r\n\r\n",
        "Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: quoted-printable"
        "\r\n\r\na=3Db\r\n\r\n",
        "A: 1\r\n\r\nline\n\n",
    };
    for (const char* message : messages) {
        Part m(message);
        // In the first message three line breaks follow ab, and the first decode returns two of
        // them. Were the cut made on each call, the second would return one.
        const std::string first = Body(&m.p);
        EXPECT_EQ(first, Body(&m.p)) << message;
        EXPECT_EQ(first, Body(&m.p)) << message;
    }
    // A child split off its parent keeps the rule, and a reload starts anew.
    Part mixed(
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
        "Content-Type: text/plain\r\n\r\nx\r\n\r\n--b--\r\n");
    // The child's body is x and two line breaks, one of which goes on the first decode; the second
    // decode has to find the cut already made.
    ASSERT_EQ(1, MimeMessageParse(&mixed.p));
    MimePart* child = nullptr;
    ASSERT_EQ(1, MimeMessageGetPart(&mixed.p, 0, &child));
    EXPECT_EQ("x\r\n", Body(child));
    EXPECT_EQ("x\r\n", Body(child));
    Part again("A: 1\r\n\r\nab\r\n\r\n");
    EXPECT_EQ("ab\r\n", Body(&again.p));
    // A length of 0 makes the load read up to the NUL. The part had its line break cut by the
    // decode above, and the new text must get a cut of its own.
    MimePartLoad(&again.p, "A: 1\r\n\r\ncd\r\n\r\n", 0, 3);
    EXPECT_EQ("cd\r\n", Body(&again.p));
}

TEST(MimePartTest, ConvertCharsetByKind) {
    const std::string jis = "\x1b$BF|K\\\x1b(B";  // "日本" in ISO-2022-JP
    // The result is 0 for text with a character that could not be converted, though a mark is
    // still written in its place; kinds that the function does not convert give 1 and no output.
    struct Case {
        const char* name;
        int32_t kind;
        int32_t localCharset;
        std::string data;
        int result;
        std::string expected;
        int32_t loss;
    } cases[] = {
        {"JIS to Shift_JIS", kMimeKindJis, 3, jis, 1, "\x93\xfa\x96\x7b", 0},
        {"JIS to EUC-JP", kMimeKindJis, 2, jis, 1, "\xc6\xfc\xcb\xdc", 0},
        {"JIS copied for another local charset", kMimeKindJis, 1, jis, 1, jis, 0},
        {"UTF-8 to Shift_JIS", kMimeKindUtf8, 3, "\xe6\x97\xa5", 1, "\x93\xfa", 0},
        {"UTF-8 without a Shift_JIS form", kMimeKindUtf8, 3, "a\xf0\x9f\x98\x80", 0, "a\x81\xac", 1},
        {"other kind writes nothing", 0, 3, jis, 1, "", 0},
        {"unknown kind writes nothing", 7, 3, jis, 1, "", 0},
    };
    for (const Case& c : cases) {
        Part m;
        m.p.localCharset = c.localCharset;
        Buf out;
        EXPECT_EQ(c.result, MimeConvertCharset(&m.p, &out.b, c.kind, c.data.data(),
                                               static_cast<int32_t>(c.data.size())))
            << c.name;
        EXPECT_EQ(c.expected, out.str()) << c.name;
        EXPECT_EQ(c.loss, m.p.utf8Loss) << c.name;
        // The first conversion of a part notes its kind, whatever the kind.
        EXPECT_EQ(c.kind, m.p.detectedCharset) << c.name;
        // A second conversion with a different kind must leave the noted kind alone, so the first
        // kind seen describes the part.
        Buf again;
        MimeConvertCharset(&m.p, &again.b, c.kind == kMimeKindUtf8 ? kMimeKindJis : kMimeKindUtf8,
                           "x", 1);
        EXPECT_EQ(c.kind, m.p.detectedCharset) << c.name;
    }
}

std::string MultipartMessage() {
    // Three children: plain text, a nested multipart of two texts, and a base64 body of ten bytes
    // that starts with a zero. The boundary parameter stands on a folded line, and preamble and
    // epilogue surround the parts so that the split has something to leave out.
    return "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed;\r\n boundary=\"outer\"\r\n"
           "\r\n"
           "This is the preamble.\r\n"
           "--outer\r\n"
           "Content-Type: text/plain; charset=us-ascii\r\n"
           "\r\n"
           "first\r\n"
           "--outer\r\n"
           "Content-Type: multipart/alternative; boundary=\"inner\"\r\n"
           "\r\n"
           "--inner\r\n"
           "Content-Type: text/plain\r\n"
           "\r\n"
           "alt one\r\n"
           "--inner\r\n"
           "Content-Type: text/html\r\n"
           "\r\n"
           "<p>alt two</p>\r\n"
           "--inner--\r\n"
           "--outer\r\n"
           "Content-Type: application/octet-stream; name=\"a.bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\n"
           "\r\n"
           "AAECAwQFBgcICQ==\r\n"
           "--outer--\r\n"
           "This is the epilogue.\r\n";
}

TEST(MimePartTest, MultipartSplitMatchesPython) {
    if (!oracle::HavePython()) GTEST_SKIP();
    const std::string message = MultipartMessage();
    const auto py = Oracle(std::string(kPrelude) + R"(
parts = msg.get_payload()
out('count', str(len(parts)))
for i, p in enumerate(parts):
    out('type%d' % i, p['Content-Type'])
    if not p.is_multipart():
        out('body%d' % i, p.get_payload(decode=True))
    else:
        out('inner%d' % i, str(len(p.get_payload())))
        for j, q in enumerate(p.get_payload()):
            out('innerbody%d_%d' % (i, j), q.get_payload(decode=True))
)", message);
    Part m(message);
    // Direct children are counted, not descendants: the nested multipart is one of the three.
    ASSERT_EQ(std::stoi(py.at("count")), MimeMessageParse(&m.p));
    {
        // The child text runs up to and including the CR LF before the delimiter.
        MimePart* first = nullptr;
        MimeMessageGetPart(&m.p, 0, &first);
        Buf raw;
        // Taken before the loop below decodes the parts, since a decode cuts the final line break
        // from the part's text.
        MimePartAppendRaw(first, &raw.b);
        EXPECT_EQ("Content-Type: text/plain; charset=us-ascii\r\n\r\nfirst\r\n", raw.str());
    }
    EXPECT_EQ(3, MimeMessageParse(&m.p));  // cached
    // The boundary is stored with its two leading dashes.
    EXPECT_STREQ("--outer", m.p.boundary);
    for (uint32_t i = 0; i < 3; ++i) {
        MimePart* child = nullptr;
        ASSERT_EQ(1, MimeMessageGetPart(&m.p, i, &child));
        const std::string key = std::to_string(i);
        EXPECT_EQ(py.at("type" + key), Header(child, "Content-Type", false));
        // The script prints a body for a single part and an inner count for a multipart, so the
        // key that exists tells which kind of child this is.
        if (py.count("body" + key)) {
            EXPECT_EQ(py.at("body" + key), Body(child)) << i;
        } else {
            ASSERT_EQ(std::stoi(py.at("inner" + key)), MimeMessageParse(child));
            for (uint32_t j = 0; j < 2; ++j) {
                MimePart* inner = nullptr;
                ASSERT_EQ(1, MimeMessageGetPart(child, j, &inner));
                EXPECT_EQ(py.at("innerbody" + key + "_" + std::to_string(j)), Body(inner));
            }
        }
    }
    MimePart* none = nullptr;
    EXPECT_EQ(0, MimeMessageGetPart(&m.p, 3, &none));
}

TEST(MimePartTest, MultipartEdges) {
    // The first delimiter right after the blank line; no closing delimiter.
    Part open("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nA: 1\r\n\r\none\r\n--b\r\nA: 2\r\n\r\ntwo\r\n");
    ASSERT_EQ(2, MimeMessageParse(&open.p));
    MimePart* last = nullptr;
    MimeMessageGetPart(&open.p, 1, &last);
    // A child's text is a stretch of the parent's, so it is read with its length and not up to a
    // NUL. Without a closing delimiter the last part runs to the end of the message.
    EXPECT_EQ("A: 2\r\n\r\ntwo\r\n", std::string(last->text, last->length));
    // Not multipart, or multipart without a boundary: no children.
    Part plain("Content-Type: text/plain\r\n\r\n--b\r\n");
    EXPECT_EQ(0, MimeMessageParse(&plain.p));
    EXPECT_EQ(0, plain.p.childCount);
    Part noBoundary("Content-Type: multipart/mixed\r\n\r\n--b\r\n");
    EXPECT_EQ(0, MimeMessageParse(&noBoundary.p));
    // A boundary text followed by other characters is not a delimiter.
    Part tricky("Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nA: 1\r\n\r\nx\r\n--bx\r\ny\r\n--b--\r\n");
    ASSERT_EQ(1, MimeMessageParse(&tricky.p));
    MimePart* only = nullptr;
    MimeMessageGetPart(&tricky.p, 0, &only);
    // The --bx line stays in the part as content, because a delimiter line has to end after the
    // boundary or its closing dashes.
    EXPECT_EQ("A: 1\r\n\r\nx\r\n--bx\r\ny\r\n", std::string(only->text, only->length));
}

TEST(MimePartTest, Base64AttachmentAppendsToWhatTheBufferHolds) {
    // Binary base64 bodies are decoded straight into the caller's buffer:
    // what it already holds stays in front, and the body is kept whole.
    Part m("Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n"
           "aGVs\r\nbG8AAQ==\r\n");
    Buf out;
    ASSERT_EQ(1, MimeBufferAppend(&out.b, "pre", 3));
    ASSERT_EQ(1, MimePartDecodeText(&m.p, &out.b, 0));
    // aGVs and bG8AAQ== decode to hello, a zero and a one; with pre in front that is 10 bytes. The
    // length is given because the zero would end the literal early.
    EXPECT_EQ(std::string("prehello\0\x01", 10), out.str());
    EXPECT_EQ(0, m.p.error);
}

TEST(MimePartTest, DelimitersMatchWithoutCase) {
    // The delimiter search ignores ASCII case in the boundary, whether the
    // boundary starts with a letter or not, and a near miss ("\r\n--=_Q" then
    // other text) does not hide a real delimiter after it.
    struct Case { const char* boundary; const char* written; };
    for (const Case& c : {Case{"Ab=_1", "aB=_1"}, Case{"=_Qx", "=_qX"}, Case{"-_-", "-_-"}}) {
        const std::string b = c.boundary, w = c.written;
        // The near miss is a line made of two dashes and the first two characters of the boundary.
        // For aB=_1 it reads --aB, which has to stay in the first part while the full delimiter
        // after it starts the second.
        Part m("Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n--" + w +
               "\r\nA: 1\r\n\r\none\r\n--" + w.substr(0, 2) + "\r\n--" + w + "\r\nA: 2\r\n\r\ntwo\r\n--" +
               w + "--\r\n");
        ASSERT_EQ(2, MimeMessageParse(&m.p)) << b;
        MimePart* first = nullptr;
        MimeMessageGetPart(&m.p, 0, &first);
        EXPECT_EQ("A: 1\r\n\r\none\r\n--" + w.substr(0, 2) + "\r\n", std::string(first->text, first->length)) << b;
    }
}

TEST(MimePartTest, DeepNestingStaysBounded) {
    std::string message = "Content-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n--b0\r\n";
    for (int i = 1; i < 200; ++i) {
        // Boundaries b0 to b199 are opened one inside the other, and b0 alone is closed. The
        // outermost part still has a single child, which holds the 199 inner levels as its text.
        message += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\r\n\r\n--b" +
                   std::to_string(i) + "\r\n";
    }
    message += "\r\nend\r\n--b0--\r\n";
    Part m(message);
    EXPECT_EQ(1, MimeMessageParse(&m.p));
}

// A message of many small parts (10^5 parts are a 1 MB mail) splits into
// every one of them, the last as whole as the first. (How its time grows
// with the count is a benchmark's figure: bench/mail_growth_bench.cpp.)
TEST(MimePartTest, ManyPartsSplitIntoEveryPart) {
    constexpr int64_t kParts = 100000;
    std::string text = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
    // The number in the header identifies a part, so a shifted or lost one shows up when the
    // first, the middle and the last are looked at.
    for (int64_t i = 0; i < kParts; ++i) text += "--b\r\nA: " + std::to_string(i) + "\r\n\r\nx\r\n";
    text += "--b--\r\n";
    Part m(text);
    ASSERT_EQ(kParts, MimeMessageParse(&m.p));
    for (int64_t i : {int64_t{0}, kParts / 2, kParts - 1}) {
        MimePart* part = nullptr;
        ASSERT_EQ(1, MimeMessageGetPart(&m.p, static_cast<uint32_t>(i), &part));
        EXPECT_EQ("A: " + std::to_string(i) + "\r\n\r\nx\r\n", std::string(part->text, part->length));
    }
    MimePart* none = nullptr;
    EXPECT_EQ(0, MimeMessageGetPart(&m.p, static_cast<uint32_t>(kParts), &none));
}

TEST(MimePartTest, PreviewAndLoadBuffer) {
    Part m;
    const std::string big(700, 'x');
    EXPECT_EQ(1, MimePartSetPreview(&m.p, big.data(), 700));
    // The preview holds at most 512 of the 700 bytes. Null data then clears it and answers 0.
    EXPECT_EQ(512, m.p.previewLength);
    EXPECT_EQ(0, MimePartSetPreview(&m.p, nullptr, 5));
    EXPECT_EQ(nullptr, m.p.preview);
    // Allocated with new[] and not released here, since the load hands the buffer over to the
    // part.
    char* buffer = new char[32];
    std::strcpy(buffer, "+OK\r\nA: 1\r\n\r\nbody");
    // The start of 5 steps over the +OK line, and the length 0 means up to the NUL. What remains
    // is 8 header bytes and 4 of body, 12 in all; the last argument becomes the local charset.
    EXPECT_EQ(1, MimePartLoadBuffer(&m.p, buffer, 5, 0, 2));
    EXPECT_EQ(12, m.p.length);
    EXPECT_EQ(8, m.p.headerLength);
    EXPECT_EQ(2, m.p.localCharset);
    EXPECT_EQ("1", Header(&m.p, "A", false));
}

// Random multipart messages: every child split off in place behaves exactly
// as a part loaded with a copy of the child's text (what a split made before
// children referred into their parent), through every operation in a random
// order, the parent's text stays as it was, and a reload of the parent keeps
// the children intact.
std::string RandomMessage(std::mt19937& rng, int depth) {
    // The depth is part of the boundary, so a nested boundary differs from those around it and a
    // delimiter belongs to one level.
    const std::string boundary =
        "b" + std::to_string(depth) + "_" + std::to_string(rng() % 1000) + (rng() % 2 ? "=_x" : "");
    // A nested part starts with its Content-Type line, and its boundary is
    // quoted: only such a part is skipped whole while its parent is split.
    const bool quoted = depth > 0 || rng() % 2;
    const std::string type = "Content-Type: multipart/" +
                             std::string(depth > 0 ? "alternative" : "mixed") + "; boundary=" +
                             (quoted ? "\"" + boundary + "\"" : boundary) + "\r\n";
    const std::string subject = "Subject: =?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=\r\n";
    std::string m = depth > 0 ? type + subject + "\r\n" : "From: a@example.jp\r\n" + subject + type + "\r\n";
    if (rng() % 2) m += "preamble\r\n";
    const int parts = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < parts; ++i) {
        // The first delimiter may follow the blank line or the preamble directly; later ones are
        // given a line break of their own, as the part before need not end with one.
        m += (i == 0 && rng() % 2 ? "" : "\r\n") + std::string("--") + boundary + "\r\n";
        // Depths 0 and 1 draw from five cases, the fifth being another multipart; from depth 2 on
        // there are four, so the recursion ends there.
        switch (rng() % (depth < 2 ? 5 : 4)) {
        case 0:
            m += "Content-Type: text/plain; charset=\"ISO-2022-JP\"\r\n\r\n\x1b$B$3$s$K$A$O\x1b(B hi";
            break;
        case 1: {
            m += "Content-Type: application/octet-stream; name=\"f.bin\"\r\n"
                 "Content-Transfer-Encoding: base64\r\n\r\n";
            // Any count below 400 may come up, so groups are often left incomplete and the padding
            // may not fit; both decodes must treat such a body alike.
            const size_t n = rng() % 400;
            static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
            for (size_t k = 0; k < n; ++k) {
                m += alphabet[rng() % 64];
                if (k % 76 == 75) m += "\r\n";
            }
            if (rng() % 2) m += "==";
            break;
        }
        case 2:
            m += "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                 "caf=C3=A9 =E6=97=A5=\r\nline\n";
            break;
        case 3:
            m += "X-Empty: yes\r\n\r\n";
            break;
        default:
            m += RandomMessage(rng, depth + 1);
            break;
        }
        if (rng() % 2) m += "\r\n";
    }
    // About one message in five has no closing delimiter, so its last part runs on to the end of
    // what encloses it.
    if (rng() % 5 != 0) m += "\r\n--" + boundary + "--" + (rng() % 2 ? "\r\nepilogue\r\n" : "\r\n");
    return m;
}

// Counts the children found below the top-level parts, over the rounds, so that the test can tell
// whether nested messages came up at all.
int grandchildren = 0;

// view is a child whose text lies inside its parent, copy an independent part loaded from the same
// bytes. Random operations are applied to both in the same order with the same arguments, and
// texts, results and record fields have to stay equal. Then both are split, and the children of
// view are checked the same way.
void ExpectSameAsCopy(std::mt19937& rng, MimePart* view, int depth) {
    Part copy(std::string(view->text, static_cast<size_t>(view->length)));
    ASSERT_EQ(copy.p.headerLength, view->headerLength);
    // Comparing the record after a step shows at once which operation made the two parts differ.
    // The text is compared too, because decoding can shorten it.
    auto same = [&](const char* what) {
        ASSERT_EQ(std::string(copy.p.text, copy.p.length), std::string(view->text, view->length)) << what;
        ASSERT_EQ(copy.p.headerLength, view->headerLength) << what;
        ASSERT_EQ(copy.p.error, view->error) << what;
        ASSERT_EQ(copy.p.detectedCharset, view->detectedCharset) << what;
        ASSERT_EQ(copy.p.utf8Loss, view->utf8Loss) << what;
    };
    for (int step = 0; step < 6; ++step) {
        Buf a, b;
        switch (rng() % 6) {
        case 0: {
            const char* names[] = {"Content-Type", "Subject:", "X-Empty", "Missing"};
            const char* name = names[rng() % 4];
            ASSERT_EQ(MimePartGetHeader(&copy.p, name, &a.b, nullptr), MimePartGetHeader(view, name, &b.b, nullptr));
            break;
        }
        case 1:
            ASSERT_EQ(MimePartFindHeaderParam(&copy.p, "Content-Type", "name", &a.b, nullptr),
                      MimePartFindHeaderParam(view, "Content-Type", "name", &b.b, nullptr));
            break;
        // Decoding holds two of the six cases and so comes up twice as often as a header read.
        case 2:
        case 3: {
            const int utf8 = static_cast<int>(rng() % 2);
            ASSERT_EQ(MimePartDecodeText(&copy.p, &a.b, utf8), MimePartDecodeText(view, &b.b, utf8));
            break;
        }
        case 4:
            ASSERT_EQ(MimePartAppendRaw(&copy.p, &a.b), MimePartAppendRaw(view, &b.b));
            break;
        default:
            if (rng() % 3 == 0) {
                // The body is read as a C string, so a child's body has to come back ended by a
                // NUL although it was split from the middle of its parent's text. Two null results
                // compare equal.
                const char* x = MimePartGetBody(&copy.p);
                const char* y = MimePartGetBody(view);
                ASSERT_STREQ(x, y);
            }
            break;
        }
        ASSERT_EQ(a.str(), b.str());
        same("after an operation");
    }
    // The split comes after the random operations, so it has to work on a text that a decode may
    // already have cut.
    const int32_t n = MimeMessageParse(&copy.p);
    ASSERT_EQ(n, MimeMessageParse(view));
    same("after the split");
    grandchildren += n;
    if (depth < 3) {
        for (int32_t i = 0; i < n; ++i) {
            MimePart* inner = nullptr;
            ASSERT_EQ(1, MimeMessageGetPart(view, static_cast<uint32_t>(i), &inner));
            // The next level down gets a fresh copy of the text the view holds now.
            ExpectSameAsCopy(rng, inner, depth + 1);
        }
    }
}

TEST(MimePartTest, ChildrenInPlaceBehaveAsCopiedChildren) {
    std::mt19937 rng(2026);
    for (int round = 0; round < 300; ++round) {
        const std::string text = RandomMessage(rng, 0);
        Part m(text);
        const int32_t n = MimeMessageParse(&m.p);
        ASSERT_GT(n, 0) << text;
        std::vector<std::string> before;
        // The texts are saved before the operations run; these copies are the yardstick for what a
        // decode may cut.
        for (int32_t i = 0; i < n; ++i) before.emplace_back(m.p.children[i]->text, m.p.children[i]->length);
        for (int32_t i = 0; i < n; ++i) ExpectSameAsCopy(rng, m.p.children[i], 0);
        Buf raw;
        // Compared with the source bytes after the children were decoded: a child has to take its
        // own copy of the text before cutting it, or the parent would change here.
        ASSERT_EQ(1, MimePartAppendRaw(&m.p, &raw.b));
        ASSERT_EQ(text, raw.str()) << "a child changed its parent's text";
        // The parent cut in place, then loaded anew: the children keep their texts.
        Buf decoded;
        MimePartDecodeText(&m.p, &decoded.b, 0);
        std::vector<std::string> kept;
        for (int32_t i = 0; i < n; ++i) kept.emplace_back(m.p.children[i]->text, m.p.children[i]->length);
        // Children are kept by a load, so childCount stays n even though the new text is no
        // multipart; the texts they held must outlive the one being replaced.
        ASSERT_EQ(1, MimePartLoad(&m.p, "A: 1\r\n\r\nnew", 0, 3));
        ASSERT_EQ(n, m.p.childCount);
        for (int32_t i = 0; i < n; ++i) {
            ASSERT_EQ(kept[i], std::string(m.p.children[i]->text, m.p.children[i]->length));
            // A child's text is either unchanged or has lost bytes at its end: what is kept has to
            // be the beginning of what was there before.
            ASSERT_TRUE(kept[i] == before[i] || before[i].compare(0, kept[i].size(), kept[i]) == 0);
        }
    }
    EXPECT_GT(grandchildren, 50);  // nested parts were split too
}

// The header look-up as specified: the first place at or after position
// where the name (a colon added when it lacks one) stands at the start of a
// line, ASCII case ignored, found in the whole text; taken only when it
// starts inside the header (before the body offset; with no blank line, at
// the very start only). The value runs from after the spaces to the line
// break that no blank or tab follows.
int ReferenceFindHeader(const std::string& text, int32_t headerLength, std::string name,
                        std::string* value, int32_t* position) {
    // An empty name is turned into a lone colon, and a name that ends in a colon is used as it is.
    if (name.empty() || name.back() != ':') name += ':';
    // One byte maps to one byte, so an offset found in the folded text holds for the original.
    auto lower = [](std::string s) {
        for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        return s;
    };
    const std::string folded = lower(text);
    const std::string key = lower(name);
    // The text size itself is a valid place to start and simply finds nothing; a place outside the
    // text is refused and left as it was.
    if (position != nullptr && (*position < 0 || *position > static_cast<int32_t>(text.size()))) return 0;
    size_t from = position != nullptr ? static_cast<size_t>(*position) : 0;
    size_t hit = 0;
    for (;;) {
        hit = folded.find(key, from);
        if (hit == std::string::npos) return 0;
        // A hit past the header ends the search, as later ones lie further on. Without a blank
        // line the limit is offset 0, so a search from a later position finds nothing.
        if (headerLength > 0 ? hit >= static_cast<size_t>(headerLength) : hit != 0) return 0;
        // A bare line feed before the name is enough to make a line start, and it may lie in front
        // of the place the search began at.
        if (hit == 0 || text[hit - 1] == '\n') break;
        // Moving on by one byte lets the next hit overlap the one passed over.
        from = hit + 1;
    }
    size_t start = hit + name.size();
    while (start < text.size() && text[start] == ' ') ++start;
    size_t stop = start;
    while (stop < text.size()) {
        // The byte two past a CR is the one after CR LF. For a, CR LF, tab, b, CR LF the tab keeps
        // the first break in the value and the second ends it, so both lines are returned with the
        // fold between them. A bare line feed does not end a value; a CR among the last two bytes
        // does.
        if (text[stop] == '\r') {
            if (stop + 2 >= text.size()) break;
            if (text[stop + 2] != ' ' && text[stop + 2] != '\t') break;
        }
        ++stop;
    }
    if (position != nullptr) *position = static_cast<int32_t>(start);
    *value = text.substr(start, stop - start);
    return 1;
}

TEST(MimePartTest, HeaderLookupAnswersAsTheSearchOfTheWholeText) {
    // Header lines of a few names (some folded, some holding another name
    // in their value), with or without the blank line, and bodies that
    // carry the same names at line starts.
    const std::vector<std::string> lines = {
        "Content-Type: text/plain\r\n", "content-type:x\r\n", "Subject: a\r\n\tb\r\n",
        "X-A: Subject: no\r\n", "Content-Transfer-Encoding: 7bit\r\n", "SUBJECT:  spaced\r\n",
        "Content-Type:\r\n", "junk\r\n", "Subject: end"};
    const std::vector<std::string> bodies = {
        "", "body\r\n", "Subject: in body\r\n", "x\r\nContent-Type: body\r\n", "Content-Transfer-Encoding: b\r\n"};
    const std::vector<std::string> names = {"Subject", "content-type:", "Content-Transfer-Encoding", "X-A",
                                            "Nothing", "S"};
    std::mt19937 random(142);
    for (int round = 0; round < 1500; ++round) {
        std::string text;
        // The lines are joined as they are, so the one without a line break swallows whatever
        // comes after it.
        for (int k = static_cast<int>(random() % 5); k > 0; --k) text += lines[random() % lines.size()];
        if (random() % 4 != 0) text += "\r\n";
        text += bodies[random() % bodies.size()];
        Part part(text);
        for (const std::string& name : names) {
            int32_t at = 0, referenceAt = 0;
            // Up to three calls walk from one field of the name to the next through the position
            // and stop at the first miss. The two positions are kept apart and have to agree.
            for (int call = 0; call < 3; ++call) {
                Buf out;
                std::string value;
                const int found = MimePartFindHeader(&part.p, name.c_str(), &out.b, &at);
                const int expected =
                    ReferenceFindHeader(text, part.p.headerLength, name, &value, &referenceAt);
                ASSERT_EQ(expected, found) << name << " in " << text;
                if (found == 0) break;
                EXPECT_EQ(value, out.str()) << name << " in " << text;
                EXPECT_EQ(referenceAt, at);
            }
            std::string value;
            Buf out;
            // Once more without a position, which has to search from the beginning.
            ASSERT_EQ(ReferenceFindHeader(text, part.p.headerLength, name, &value, nullptr),
                      MimePartFindHeader(&part.p, name.c_str(), &out.b, nullptr));
        }
    }
}

TEST(MimePartTest, HeaderLookupFromAnyPositionAnswersAsTheSearchOfTheWholeText) {
    // Texts of pieces with bare line feeds and carriage returns, names cut
    // short or standing inside other names and values, searched from every
    // kind of place: a line start, inside a line, on a line feed, the end.
    const std::vector<std::string> pieces = {"Subject",  "subject:", ":",  " ",       "\r\n",
                                             "\n",       "\r",       "X-", "Sub",     "ject: v",
                                             "\r\n\r\n", "a",        "\t", "Subject:"};
    const std::vector<std::string> names = {"Subject", "subject:", "Sub", "X-Subject", "S", ":"};
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (int k = static_cast<int>(random() % 14); k > 0; --k) {
            text += pieces[random() % pieces.size()];
        }
        Part part(text);
        const std::string& name = names[random() % names.size()];
        // The place runs from -1 to one past the text size, so a refused place on either side can
        // come up as well as the valid ones.
        int32_t at = static_cast<int32_t>(random() % (text.size() + 3)) - 1;
        int32_t referenceAt = at;
        Buf out;
        std::string value;
        const int found = MimePartFindHeader(&part.p, name.c_str(), &out.b, &at);
        ASSERT_EQ(ReferenceFindHeader(text, part.p.headerLength, name, &value, &referenceAt), found)
            << name << " in " << testing::PrintToString(text);
        // Checked after a miss as well, when the position has to be left as it was.
        EXPECT_EQ(referenceAt, at);
        if (found != 0) {
            EXPECT_EQ(value, out.str()) << name << " in " << testing::PrintToString(text);
        }
    }
}

TEST(MimePartTest, DecodeTextHandsBackTheFieldsASearchWouldFind) {
    // The decode that hands its two fields back decodes as the plain one,
    // leaves the record as it does, and every field it calls found or
    // absent is what a search of the decoded part finds.
    const std::vector<std::string> texts = {
        "Content-Type: text/plain; charset=iso-2022-jp\r\nContent-Transfer-Encoding: "
        "7bit\r\n\r\nbody\r\n",
        "content-type: TEXT/PLAIN; CHARSET=UTF-8\r\nCONTENT-TRANSFER-ENCODING: "
        "base64\r\n\r\n44GC\r\n",
        "Content-Transfer-Encoding: quoted-printable\r\n\r\na=3Db=\r\nc\n",
        "Content-Type: =?utf-8?B?dGV4dC9wbGFpbg==?=\r\n\tcharset=utf-8\r\n\r\n\x82\xa0\r\n",
        "Content-Type:\r\nContent-Transfer-Encoding:\r\n\r\n\n",
        "X-Content-Type: a\r\nSubject: Content-Type: b\r\n\r\nContent-Type: c\r\n",
        "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n more\n",
        "Content-Transfer-Encoding: base64",
        "\r\n\r\nonly a body\n",
        "",
    };
    for (const std::string& text : texts) {
        for (int wantUtf8 = 0; wantUtf8 < 2; ++wantUtf8) {
            // Decoding may change a part, so the two ways get a part each.
            Part plain(text), fields(text);
            Buf plainOut, fieldsOut, typeValue, transferValue;
            typeValue.b.growStep = 1;
            transferValue.b.growStep = 1;
            // The state starts at 7, which the decode has to replace with one of the three states
            // checked below.
            MimeHeaderField type{&typeValue.b, 7};
            MimeHeaderField transfer{&transferValue.b, 7};
            ASSERT_EQ(MimePartDecodeText(&plain.p, &plainOut.b, wantUtf8),
                      MimePartDecodeTextFields(&fields.p, &fieldsOut.b, wantUtf8, &type, &transfer))
                << text;
            EXPECT_EQ(plainOut.str(), fieldsOut.str()) << text;
            EXPECT_EQ(plain.p.error, fields.p.error) << text;
            EXPECT_EQ(plain.p.length, fields.p.length) << text;
            EXPECT_EQ(plain.p.lineBreakCut, fields.p.lineBreakCut) << text;
            EXPECT_EQ(plain.p.detectedCharset, fields.p.detectedCharset) << text;
            EXPECT_EQ(plain.p.utf8Loss, fields.p.utf8Loss) << text;
            const std::pair<const char*, const MimeHeaderField*> handed[] = {
                {"Content-Type", &type}, {"Content-Transfer-Encoding:", &transfer}};
            for (const auto& [name, field] : handed) {
                ASSERT_TRUE(field->state == kMimeFieldUnknown || field->state == kMimeFieldAbsent ||
                            field->state == kMimeFieldFound)
                    << text << " " << name;
                // A part without a blank line has its fields looked up again.
                if (fields.p.headerLength == 0) {
                    EXPECT_EQ(kMimeFieldUnknown, field->state) << text;
                }
                // Unknown makes no claim about the field, so there is nothing to compare with a
                // search.
                if (field->state == kMimeFieldUnknown) continue;
                int found = 0;
                // Searched after the decode and not before it, since the handed-back fields have
                // to fit the part as the decode left it.
                const std::string searched = Header(&fields.p, name, false, &found);
                EXPECT_EQ(found != 0, field->state == kMimeFieldFound) << text << " " << name;
                const std::string value =
                    field->value->data != nullptr
                        ? std::string(reinterpret_cast<const char*>(field->value->data),
                                      field->value->length)
                        : "";
                EXPECT_EQ(searched, value) << text << " " << name;
            }
        }
    }
    // A decode that does not run leaves both fields unknown.
    Buf out, value;
    // The states start as found and absent, so both are seen to be reset by a decode that returns
    // 0 because the part has no text.
    MimeHeaderField type{&value.b, kMimeFieldFound};
    MimeHeaderField transfer{&value.b, kMimeFieldAbsent};
    Part empty;
    EXPECT_EQ(0, MimePartDecodeTextFields(&empty.p, &out.b, 0, &type, &transfer));
    EXPECT_EQ(kMimeFieldUnknown, type.state);
    EXPECT_EQ(kMimeFieldUnknown, transfer.state);
}

// The field decode and the in-place one on the same text: same answer, same
// decoded bytes (in place or appended), same record and handed-back fields.
void ExpectInPlaceDecodesAsCopy(MimePart* copied, MimePart* placed, int wantUtf8,
                                const std::string& label) {
    Buf copyOut, placeOut, copyType, copyTransfer, placeType, placeTransfer;
    for (Buf* b : {&copyType, &copyTransfer, &placeType, &placeTransfer}) b->b.growStep = 1;
    MimeHeaderField ct{&copyType.b, 7}, cx{&copyTransfer.b, 7};
    MimeHeaderField pt{&placeType.b, 7}, px{&placeTransfer.b, 7};
    // Stale values show that the decode sets both results even when it has no place to hand out.
    const char* inPlace = "stale";
    int32_t inPlaceLength = -5;
    const int copiedResult = MimePartDecodeTextFields(copied, &copyOut.b, wantUtf8, &ct, &cx);
    const int placedResult = MimePartDecodeTextInPlace(placed, &placeOut.b, wantUtf8, &pt, &px,
                                                       &inPlace, &inPlaceLength);
    ASSERT_EQ(copiedResult, placedResult) << label;
    // Two outcomes are allowed. A pointer means the text lies inside the part and nothing was
    // appended; null comes with length 0 and the text in the buffer, as from the copying decode.
    if (inPlace != nullptr) {
        EXPECT_EQ(0u, placeOut.b.length) << label;
        EXPECT_EQ(copyOut.str(), std::string(inPlace, static_cast<size_t>(inPlaceLength))) << label;
        // Tested against the text as it stands after the call, because the decode may have moved
        // it to a copy or shortened it.
        EXPECT_TRUE(inPlace >= placed->text &&
                    inPlace + inPlaceLength <= placed->text + placed->length)
            << label;
    } else {
        EXPECT_EQ(0, inPlaceLength) << label;
        EXPECT_EQ(copyOut.str(), placeOut.str()) << label;
    }
    EXPECT_EQ(copied->error, placed->error) << label;
    EXPECT_EQ(copied->length, placed->length) << label;
    EXPECT_EQ(copied->lineBreakCut, placed->lineBreakCut) << label;
    EXPECT_EQ(copied->detectedCharset, placed->detectedCharset) << label;
    EXPECT_EQ(copied->utf8Loss, placed->utf8Loss) << label;
    // A part may have a null text, for which an empty literal stands in, as std::string does not
    // take a null pointer.
    EXPECT_EQ(std::string(copied->text != nullptr ? copied->text : "", copied->length),
              std::string(placed->text != nullptr ? placed->text : "", placed->length))
        << label;
    EXPECT_EQ(ct.state, pt.state) << label;
    EXPECT_EQ(cx.state, px.state) << label;
    EXPECT_EQ(copyType.str(), placeType.str()) << label;
    EXPECT_EQ(copyTransfer.str(), placeTransfer.str()) << label;
}

TEST(MimePartTest, DecodeInPlaceGivesWhatTheCopyingDecodeAppends) {
    const std::string card = "BEGIN:VCARD\r\nFN;ENCODING=QUOTED-PRINTABLE:=82=A0\r\nEND:VCARD\r\n";
    // The list mixes plain bodies with some that hold escape sequences, UTF-8 or a transfer
    // encoding, and adds texts with an empty body or no blank line. Which of them are handed out
    // in place is not pinned down; the resulting text and record are.
    const std::vector<std::string> texts = {
        "Content-Type: text/x-vcard\r\n\r\n" + card,
        "Content-Type: text/x-vcard\r\n\r\n" + card + "\r\n",
        "Content-Type: text/plain\r\n\r\nline\n",
        "Content-Type: text/plain; charset=iso-2022-jp\r\n\r\n\x1b$B$\"\x1b(Bx\r\n",
        "Content-Type: text/plain\r\n\r\nhalf \x1b(Ikana\r\n",
        "Content-Type: text/plain\r\n\r\n\x82\xa0 eight-bit bytes\r\n",
        "Content-Type: text/plain; charset=utf-8\r\n\r\n\xe3\x81\x82\r\n",
        "Content-Type: text/plain; charset=\"UTF-8\"\r\n\r\n\xef\xbf\xbf\r\n",
        "Content-Type: application/octet-stream\r\n\r\nraw\x1b bytes\r\n",
        "Content-Type: text/richtext\r\n\r\n<bold>x</bold>\r\n",
        "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7BIT\r\n\r\nseven\r\n",
        "Content-Type: text/plain\r\nContent-Transfer-Encoding: 8bit\r\n\r\neight\r\n",
        "Content-Transfer-Encoding: quoted-printable\r\n\r\na=3Db=\r\nc\n",
        "Content-Transfer-Encoding: base64\r\n\r\nYWJj\r\n",
        "Content-Type: text/plain\r\n\r\n\r\n",
        "Content-Type: text/plain\r\n\r\n",
        "\r\n\r\nonly a body\n",
        "Subject: no blank line\r\nbody",
        "",
    };
    for (const std::string& text : texts) {
        for (const int32_t local : {kMimeLocalSjis, kMimeLocalEuc, kMimeLocalJis}) {
            for (int wantUtf8 = 0; wantUtf8 < 2; ++wantUtf8) {
                const std::string label = testing::PrintToString(text) + " local " +
                                          std::to_string(local) + " utf8 " +
                                          std::to_string(wantUtf8);
                Part copied(text), placed(text);
                copied.p.localCharset = local;
                placed.p.localCharset = local;
                // Twice: the second decode finds the final line break cut.
                ExpectInPlaceDecodesAsCopy(&copied.p, &placed.p, wantUtf8, label);
                ExpectInPlaceDecodesAsCopy(&copied.p, &placed.p, wantUtf8, label + " again");
            }
        }
    }
    // The parts of a multipart message refer to the message's text: the
    // cut of their final line break copies them first, in place as well.
    const std::string message =
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: "
        "text/x-vcard\r\n\r\n" +
        card + "\r\n--b\r\nContent-Type: text/plain\r\n\r\n\x1b$B$\"\x1b(B\r\n--b--\r\n";
    // Two separate messages are split, since decoding changes the children and either way has to
    // start from untouched ones.
    Part copiedMessage(message), placedMessage(message);
    ASSERT_EQ(2, MimeMessageParse(&copiedMessage.p));
    ASSERT_EQ(2, MimeMessageParse(&placedMessage.p));
    for (uint32_t i = 0; i < 2; ++i) {
        MimePart* copiedChild = nullptr;
        MimePart* placedChild = nullptr;
        ASSERT_EQ(1, MimeMessageGetPart(&copiedMessage.p, i, &copiedChild));
        ASSERT_EQ(1, MimeMessageGetPart(&placedMessage.p, i, &placedChild));
        ExpectInPlaceDecodesAsCopy(copiedChild, placedChild, 0, "child " + std::to_string(i));
    }
    // Without a place to hand the text to, the decode copies.
    Part alone("Content-Type: text/plain\r\n\r\nplain\r\n");
    Buf out;
    // With null for the place and its length the text is appended to the buffer, its final line
    // break cut. The two header fields may be null as well.
    EXPECT_EQ(1,
              MimePartDecodeTextInPlace(&alone.p, &out.b, 0, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ("plain", out.str());
    Part empty;
    const char* inPlace = "stale";
    int32_t inPlaceLength = 3;
    // A refused decode still clears the stale pointer and length.
    EXPECT_EQ(0, MimePartDecodeTextInPlace(&empty.p, &out.b, 0, nullptr, nullptr, &inPlace,
                                           &inPlaceLength));
    EXPECT_EQ(nullptr, inPlace);
    EXPECT_EQ(0, inPlaceLength);
}

}  // namespace
