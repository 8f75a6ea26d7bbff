// HVCard's reading and writing against the reader and writer as first
// written (VCardReference.h): seeded cards with every
// property kind, parameters, soft breaks, charsets, transfer encodings and
// damaged lines give the same line records, values, part state and bytes.

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "MailPartOnText.h"
#include "QorinObject/Address/HVCard.h"
#include "VCardReference.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "maillib/MimeBuffer.h"
#include "maillib/MimeEncode.h"
#include "maillib/MimePart.h"

namespace {

std::string Hex(const char* bytes, int32_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (int32_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// The whole text, NUL bytes included.
std::string Whole(const HString& text) { return Hex(text.GetText(), text.GetLength()); }

HValue Chars(const std::string& bytes) {
    HValue value;
    value.SetChars(bytes.data(), static_cast<int32_t>(bytes.size()));
    return value;
}

template <typename T>
const T& Pick(std::mt19937& random, const std::vector<T>& items) {
    return items[random() % items.size()];
}

// Bytes of values: ASCII, Shift_JIS (a lead byte before ';' or at the end
// included), UTF-8, quoted-printable escapes (NUL and bad hex among them),
// base64, fields, blanks, full-width spaces and soft breaks.
const std::vector<std::string> kValues = {
    "",
    "Last;First;;;",
    "Last First",
    "a b",
    " \tpadded",
    "=41=42;=43",
    "=00lead",
    "x=00y",
    "=4",
    "=",
    "ab=",
    "=ZZ=g1",
    "\x8e\x52\x93\x63 \x91\xbe\x98\x59",
    "\x8e\x52\x81\x40\x91\xbe",
    "\x81;\x82\xa0;x",
    "tail\x82",
    "\xe5\xb1\xb1\xe7\x94\xb0 \xe5\xa4\xaa",
    "\xe5\xb1\xff\xc0\xaf",
    "bWVtbw==",
    "QUJD;REVG",
    "1;2;3;4;5;6;7",
    ";;Street;City;Region;Zip;Country",
    "=\r\n",
    "=0D=0A",
    "=8E=52=93=63=20=91=BE",
    "taro@example.jp",
    "http://example.jp/",
    "03-1234-5678",
    "\x1b$B$3$s\x1b(B",
    "\x1b$B",
    "long=20value=20that=20goes=20on=20and=20on=20past=20the=20=",
    // Encoding words that a soft break cuts in two.
    "QUOTED-PRINT",
    "7B",
    "BAS",
    "quoted-",
    "Q",
};

const std::vector<std::string> kNames = {
    "N",
    "n",
    "FN",
    "fN",
    "SORT-STRING",
    "ORG",
    "oRg",
    "X-VK-ORG-YOMI",
    "EMAIL",
    "Email",
    "TEL",
    "tel",
    "TITLE",
    "ADR",
    "URL",
    "NOTE",
    "NOTES",
    "NICK",
    "TELX",
    "X-VK-ORG-YOMI-AND-MORE-THAN-SIXTEEN",
    "BEGIN",
    "END",
    "VERSION",
    "TZ",
    "PHOTO",
    "TE",
    "Q",
    "B",
    "7",
    "E",
    "T",
    "TYPE",
    "",
    "E;TYPE=MAIL",
    "ETYPE=MAIL",
    "\x82\xa0",
    std::string("\0N", 2),
    std::string("N\0", 2),
    // The rest of an encoding word cut by a soft break.
    "ABLE",
    "IT",
    "E64",
    "printable",
    "UOTED-PRINTABLE",
};

const std::vector<std::string> kParams = {
    "",
    ";WORK",
    ";HOME",
    ";VOICE",
    ";FAX",
    ";TYPE=WORK,VOICE",
    ";type=fax,home",
    ";ENCODING=QUOTED-PRINTABLE",
    ";QUOTED-PRINTABLE",
    ";quoted-printable;;;",
    ";7bit;;",
    ";7BIT",
    ";BASE64",
    ";Encoding=Base64",
    ";CHARSET=SHIFT_JIS",
    ";CHARSET=UTF-8",
    ";X-E=1,2",
    ";WO",
    "RK",
    ";ENCODING=",
    ";QUOTED-PRINTABL",
    ",WORK",
    ";ENCODINGENCODING=",
    ";TYPE=;TYPE=",
};

const std::vector<std::string> kEnds = {"\r\n", "\r\n", "\r\n", "\r", "\r\r\n", "\n\r\n"};

const std::vector<std::string> kHeaders = {
    "Content-Type: text/x-vcard\r\n",
    "Content-Type: text/x-vcard\r\nContent-Transfer-Encoding: 7bit\r\n",
    "Content-Type: text/x-vcard; charset=Shift_JIS\r\n",
    "Content-Type: text/x-vcard; charset=\"utf-8\"\r\n",
    "Content-Type: text/x-vcard; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n",
    "Content-Type: text/x-vcard; charset=iso-2022-jp\r\n",
    "Content-Type: application/octet-stream\r\n",
    "Content-Type: text/x-vcard;\r\n charset=utf-8\r\n",
    "Content-Type: =?utf-8?B?dGV4dC94LXZjYXJkOyBjaGFyc2V0PXV0Zi04?=\r\n",
    "",
};

// A body of one or two cards among junk, with lines of every kind.
std::string RandomBody(std::mt19937& random) {
    std::string body;
    if (random() % 4 == 0)
        body += Pick(random, std::vector<std::string>{"junk\r\n", "BEGIN:VCALENDAR\r\n", "x"});
    for (int cards = 1 + static_cast<int>(random() % 2); cards > 0; --cards) {
        body += Pick(random, std::vector<std::string>{"BEGIN:VCARD\r\n", "begin: \tvCard\r\n",
                                                      "BEGIN:VCARDX\r\n", "BEGIN :VCARD\r\n"});
        for (int k = static_cast<int>(random() % 18); k > 0; --k) {
            std::string line = Pick(random, kNames);
            for (int m = static_cast<int>(random() % 4); m > 0; --m) line += Pick(random, kParams);
            if (random() % 10 != 0) line += random() % 12 == 0 ? "::" : ":";
            line += Pick(random, kValues);
            // A soft break, or a line that only looks like one; "=3D" is
            // one once a quoted-printable part is decoded.
            if (random() % 6 == 0) line += Pick(random, std::vector<std::string>{"=", "=4", "=3D"});
            line += Pick(random, kEnds);
            body += line;
        }
        if (random() % 5 != 0)
            body += Pick(random, std::vector<std::string>{"END:VCARD\r\n", "ENDING:\r\n", "end"});
    }
    if (random() % 4 == 0) body += "after\r\n";
    if (random() % 4 == 0) body += "no line end";
    return body;
}

// The part text: a header of the table, with the body sent as it is, as
// base64 or as quoted-printable.
std::string RandomPart(std::mt19937& random) {
    std::string header = Pick(random, kHeaders);
    std::string body = RandomBody(random);
    switch (random() % 6) {
        case 0: {
            MimeBufferScope encoded;
            MimeEncodeBase64(&encoded.buffer, reinterpret_cast<const unsigned char*>(body.data()),
                             static_cast<uint32_t>(body.size()));
            body.assign(reinterpret_cast<const char*>(encoded.buffer.data), encoded.buffer.length);
            header += "Content-Transfer-Encoding: base64\r\n";
            break;
        }
        case 1: {
            if (body.find('\0') != std::string::npos) break;
            MimeBufferScope encoded;
            MimeEncodeQuotedPrintable(&encoded.buffer, body.c_str());
            if (encoded.buffer.data != nullptr) {
                body.assign(reinterpret_cast<const char*>(encoded.buffer.data),
                            encoded.buffer.length);
            }
            header += "Content-Transfer-Encoding: Quoted-Printable\r\n";
            break;
        }
        case 2:
            // Sent as it is, the part saying quoted-printable: the reader
            // then joins soft breaks of lines without an encoding.
            header += "Content-Transfer-Encoding: quoted-printable\r\n";
            break;
        default:
            break;
    }
    return header + "\r\n" + body;
}

// A value of one of the kinds a page may set: strings (with NUL bytes
// too), numbers, dates and the empty value.
HValue RandomValue(std::mt19937& random) {
    HValue value;
    switch (random() % 6) {
        case 0:
            value = HValue(static_cast<int32_t>(random() % 2000) - 1000);
            break;
        case 1:
            value.SetChars("a\0b", 3);
            break;
        case 2:
            value.SetChars("\0lead", 5);
            break;
        case 3:
            break;
        default:
            value = Chars(Pick(random, kValues));
            break;
    }
    return value;
}

// Sets some of the eighteen values of a card, some of them twice, and
// assigns the reference's values their text as the first setter did.
void SetSomeValues(std::mt19937& random, HVCard& card, HString* values) {
    for (int pass = 0; pass < 2; ++pass) {
        for (int32_t slot = 0; slot < HVCard::kValueCount; ++slot) {
            if (random() % 3 != 0) continue;
            const HValue value = RandomValue(random);
            card.SetValue(HVCard::kValueNames[slot], value);
            values[slot] = value.GetText();
        }
    }
}

// The card's line records asked for in an order of the seed's choosing (the
// texts are made when first asked for), against the reference's records.
void ExpectSameLines(std::mt19937& random, const HVCard& card,
                     const std::vector<vcard_reference::ReferenceLine>& lines,
                     const std::string& raw) {
    ASSERT_EQ(static_cast<int32_t>(lines.size()), card.GetLineCount())
        << Hex(raw.data(), static_cast<int32_t>(raw.size()));
    const int32_t count = card.GetLineCount();
    const std::string where = Hex(raw.data(), static_cast<int32_t>(raw.size()));
    for (int32_t n = 0; n < 3 * count && !::testing::Test::HasFailure(); ++n) {
        const int32_t i = static_cast<int32_t>(random() % count);
        switch (random() % 3) {
            case 0:
                EXPECT_EQ(Whole(lines[i].name), Whole(card.GetLineName(i)))
                    << "name " << i << " " << where;
                break;
            case 1:
                EXPECT_EQ(Whole(lines[i].value), Whole(card.GetLineValue(i)))
                    << "value " << i << " " << where;
                break;
            default:
                EXPECT_EQ(Whole(lines[i].raw), Whole(card.GetLineRaw(i)))
                    << "raw " << i << " " << where;
                break;
        }
    }
    for (int32_t i = 0; i < count; ++i) {
        EXPECT_EQ(Whole(lines[i].name), Whole(card.GetLineName(i)));
        EXPECT_EQ(Whole(lines[i].value), Whole(card.GetLineValue(i)));
        EXPECT_EQ(Whole(lines[i].raw), Whole(card.GetLineRaw(i)));
    }
}

void ExpectSameValues(const HVCard& card, const HString* values, const std::string& raw) {
    for (int32_t slot = 0; slot < HVCard::kValueCount; ++slot) {
        EXPECT_EQ(Whole(values[slot]), Whole(card.GetText(slot)))
            << HVCard::kValueNames[slot] << " "
            << Hex(raw.data(), static_cast<int32_t>(raw.size()));
    }
}

// The part records after a read: what the read changed in them.
void ExpectSameRecord(MimePart& expected, MimePart& actual) {
    EXPECT_EQ(expected.error, actual.error);
    EXPECT_EQ(expected.length, actual.length);
    EXPECT_EQ(expected.lineBreakCut, actual.lineBreakCut);
    EXPECT_EQ(expected.detectedCharset, actual.detectedCharset);
    EXPECT_EQ(expected.utf8Loss, actual.utf8Loss);
}

// A card on the part raw, with some values set first, reads as the first
// reader reads it: answer, the record's state, line records and values; a
// second read answers at once and changes nothing.
void ExpectReadAsTheFirstReader(std::mt19937& random, const std::string& raw) {
    PartOnText expectedPart(raw);
    PartOnText actualPart(raw);
    HString values[HVCard::kValueCount];
    HVCard card;
    SetSomeValues(random, card, values);
    std::vector<vcard_reference::ReferenceLine> lines;
    const bool expected = vcard_reference::ReferenceRead(&expectedPart.Record(), lines, values);
    card.SetSource(&actualPart.Part());
    ASSERT_EQ(expected ? 1 : 0, card.Read())
        << Hex(raw.data(), static_cast<int32_t>(raw.size()));
    EXPECT_EQ(expected, card.IsParsed());
    ExpectSameRecord(expectedPart.Record(), actualPart.Record());
    ExpectSameLines(random, card, lines, raw);
    ExpectSameValues(card, values, raw);
    EXPECT_EQ(expected ? 1 : 0, card.Read());
    ExpectSameValues(card, values, raw);
}

TEST(HVCardReferenceTest, ReadsAsTheFirstReader) {
    std::mt19937 random(20261216);
    for (int round = 0; round < 1500; ++round) {
        const std::string raw = RandomPart(random);
        ExpectReadAsTheFirstReader(random, raw);
        if (HasFailure()) return;
    }
}

TEST(HVCardReferenceTest, HeaderFieldsTakenFromTheDecodeAsTheFirstReader) {
    // The reader takes the two fields the body's decode has read; parts
    // whose fields a second search could see otherwise (no blank line, a
    // body cut at a bare line feed), encoded words that convert (and so set
    // the record's charset), broken words and fields in other cases must
    // read as when the fields were searched for again.
    const std::vector<std::string> headers = {
        "CONTENT-TYPE: text/x-vcard; CHARSET=UTF-8\r\ncontent-transfer-encoding: "
        "QUOTED-PRINTABLE\r\n\r\n",
        "Content-Transfer-Encoding: =?us-ascii?Q?quoted-printable?=\r\nContent-Type: "
        "text/x-vcard\r\n\r\n",
        "Content-Type: =?iso-2022-jp?B?GyRCJUYlOSVIGyhC?= utf-8\r\n\r\n",
        "Content-Type: text/x-vcard; charset=utf-8 =?utf-8?B?dGV4\r\n\r\n",
        "Content-Type: text/x-vcard\r\nContent-Transfer-Encoding:\r\n\r\n",
        "Content-Type:\r\n\r\n",
        "X-Content-Type: utf-8\r\nContent-Type: text/x-vcard\r\n\r\n",
        "Content-Transfer-Encoding: 7bit\r\n base64\r\n\r\n",
        "Content-Type: text/x-vcard; charset=utf-8\r\n",
        "Content-Transfer-Encoding: quoted-printable\r\n",
        "",
    };
    std::mt19937 random(1216);
    for (int round = 0; round < 600; ++round) {
        std::string raw = headers[static_cast<size_t>(round) % headers.size()] + RandomBody(random);
        if (random() % 3 == 0) raw += "\n";
        ExpectReadAsTheFirstReader(random, raw);
        if (HasFailure()) return;
    }
}

TEST(HVCardReferenceTest, SoftBreaksJoinAsTheFirstReader) {
    // Chains of soft breaks in a part sent as quoted-printable (where the
    // card's "=" is "=3D"), in which an encoding word cut by a break decides
    // whether the joined line takes the next one: "7bit" or "base64" stops
    // the chain, "quoted-printable" (cut anywhere in its sixteen letters)
    // keeps it going past a "BASE64".
    const std::string qp =
        "Content-Type: text/x-vcard\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
    std::vector<std::string> bodies = {
        "BEGIN:VCARD\r\nNOTE:a7B=3D\r\nIT=3D\r\nX:y\r\nEND:VCARD\r\n",
        "BEGIN:VCARD\r\nNOTE:a7=3D\r\nbit=3D\r\nX:y\r\nEND:VCARD\r\n",
        "BEGIN:VCARD\r\nNOTE:aBASE=3D\r\n64=3D\r\nX:y\r\nEND:VCARD\r\n",
        "BEGIN:VCARD\r\nNOTE:aB=3D\r\nASE64=3D\r\nX:y\r\nEND:VCARD\r\n",
        "BEGIN:VCARD\r\nNOTE:=3D\r\n7=3D\r\nB=3D\r\nI=3D\r\nT=3D\r\nX:y\r\nEND:VCARD\r\n",
    };
    const std::string word = "QUOTED-PRINTABLE";
    for (size_t cut = 1; cut < word.size(); ++cut) {
        bodies.push_back("BEGIN:VCARD\r\nNOTE:a=3D\r\n" + word.substr(0, cut) + "=3D\r\n" +
                         word.substr(cut) + ";BASE64=3D\r\nX:=3D41=3D\r\nB\r\nEND:VCARD\r\n");
    }
    std::mt19937 random(5);
    for (const std::string& body : bodies) {
        const std::string raw = qp + body;
        PartOnText expectedPart(raw);
        PartOnText actualPart(raw);
        HString values[HVCard::kValueCount];
        std::vector<vcard_reference::ReferenceLine> lines;
        ASSERT_TRUE(vcard_reference::ReferenceRead(&expectedPart.Record(), lines, values));
        HVCard card(&actualPart.Part());
        ASSERT_TRUE(card.IsParsed());
        ExpectSameLines(random, card, lines, raw);
    }
}

TEST(HVCardReferenceTest, WritesAsTheFirstWriter) {
    std::mt19937 random(1216);
    for (int round = 0; round < 1500; ++round) {
        HVCard card;
        HString values[HVCard::kValueCount];
        SetSomeValues(random, card, values);
        // Values read from a card may hold NUL bytes, which set values
        // cannot: read one first now and then.
        std::unique_ptr<PartOnText> part;
        if (random() % 2 == 0) {
            part = std::make_unique<PartOnText>(RandomPart(random));
            card.SetSource(&part->Part());
            card.Read();
        }
        for (int32_t slot = 0; slot < HVCard::kValueCount; ++slot)
            values[slot] = card.GetText(slot);
        HString expected, actual("left over");
        vcard_reference::ReferenceWrite(values, expected);
        EXPECT_EQ(1, card.Write(actual));
        ASSERT_EQ(Whole(expected), Whole(actual)) << round;
    }
}

TEST(HVCardReferenceTest, WritesPlainValuesOfEveryLengthAsTheFirstWriter) {
    // Printable ASCII values up to and past the length at which a soft
    // break comes, some with one byte the encoder must escape (or a NUL
    // ending the text early) somewhere in them.
    const std::vector<char> odd = {'=', ' ', '\t', '\x7f', '\x80', '\x82', '\0', '~', '!', ' '};
    std::mt19937 random(76);
    for (size_t length = 0; length < 170; ++length) {
        for (int variant = 0; variant < 3; ++variant) {
            std::string text;
            for (size_t i = 0; i < length; ++i) text += static_cast<char>('!' + random() % 94);
            if (variant > 0 && length > 0) text[random() % length] = Pick(random, odd);
            HVCard card;
            HString values[HVCard::kValueCount];
            const int32_t slot = static_cast<int32_t>(random() % HVCard::kValueCount);
            card.SetValue(HVCard::kValueNames[slot], Chars(text));
            card.SetValue(HVCard::kValueNames[(slot + 1) % HVCard::kValueCount], Chars(text));
            for (int32_t i = 0; i < HVCard::kValueCount; ++i) values[i] = card.GetText(i);
            HString expected, actual;
            vcard_reference::ReferenceWrite(values, expected);
            card.Write(actual);
            ASSERT_EQ(Whole(expected), Whole(actual)) << length << " " << variant;
        }
    }
}

TEST(HVCardReferenceTest, WrittenCardsReadBackAsTheFirstReader) {
    std::mt19937 random(3);
    for (int round = 0; round < 300; ++round) {
        HVCard writer;
        HString unused[HVCard::kValueCount];
        SetSomeValues(random, writer, unused);
        HString text;
        writer.Write(text);
        const std::string raw = std::string(Pick(random, kHeaders)) + "\r\n" + text.GetText();
        PartOnText expectedPart(raw);
        PartOnText actualPart(raw);
        HString values[HVCard::kValueCount];
        std::vector<vcard_reference::ReferenceLine> lines;
        const bool expected = vcard_reference::ReferenceRead(&expectedPart.Record(), lines, values);
        HVCard card(&actualPart.Part());
        ASSERT_EQ(expected, card.IsParsed());
        ExpectSameLines(random, card, lines, raw);
        ExpectSameValues(card, values, raw);
        if (HasFailure()) return;
    }
}

TEST(HVCardReferenceTest, WrittenCardsChangedNearTheirLineHeadsReadAsTheFirstReader) {
    // Lines that begin as the writer's own do (read through worked-out
    // heads) and lines that differ from them by a byte, a letter's case, a
    // cut, an earlier colon or a soft break must read alike.
    const std::vector<std::string> changes = {":",  ";", ",", "=",  "=\r\n",
                                              "\r", "W", "w", "\0", ""};
    std::mt19937 random(41);
    for (int round = 0; round < 400; ++round) {
        HVCard writer;
        HString unused[HVCard::kValueCount];
        SetSomeValues(random, writer, unused);
        HString text;
        writer.Write(text);
        std::string body(text.GetText(), static_cast<size_t>(text.GetLength()));
        for (int k = static_cast<int>(random() % 4); k > 0; --k) {
            // A place near the start of a line, where the heads are.
            size_t at = random() % body.size();
            const size_t lineStart = body.rfind('\n', at);
            at = (lineStart == std::string::npos ? 0 : lineStart + 1) + random() % 40;
            if (at >= body.size()) continue;
            switch (random() % 3) {
                case 0:
                    body.replace(at, 1, Pick(random, changes));
                    break;
                case 1:
                    body.insert(at, Pick(random, changes));
                    break;
                default:
                    body[at] =
                        static_cast<char>(std::islower(static_cast<unsigned char>(body[at]))
                                              ? std::toupper(static_cast<unsigned char>(body[at]))
                                              : std::tolower(static_cast<unsigned char>(body[at])));
                    break;
            }
        }
        // Header fields that the decode copies as they stand, and ones it
        // does not (a raw escape, a NUL first).
        std::string header = Pick(random, kHeaders);
        if (random() % 4 == 0) {
            header += Pick(random, std::vector<std::string>{
                                       "Content-Transfer-Encoding: \x1b$B7bit\x1b(B\r\n",
                                       "Content-Transfer-Encoding: 7bit\x1b\r\n",
                                       std::string("Content-Transfer-Encoding: \0base64\r\n", 36),
                                       "Content-Transfer-Encoding: BASE64=\r\n"});
        }
        ExpectReadAsTheFirstReader(random, header + "\r\n" + body);
        if (HasFailure()) return;
    }
}

TEST(HVCardReferenceTest, ReadAfterAFailedReadAsTheFirstReader) {
    // A failed read keeps no lines; the card reads the next source afresh.
    std::mt19937 random(77);
    HVCard card;
    HString values[HVCard::kValueCount];
    std::vector<std::unique_ptr<PartOnText>> parts;
    for (int round = 0; round < 200; ++round) {
        const std::string raw = RandomPart(random);
        PartOnText expectedPart(raw);
        parts.push_back(std::make_unique<PartOnText>(raw));
        std::vector<vcard_reference::ReferenceLine> lines;
        const bool expected = vcard_reference::ReferenceRead(&expectedPart.Record(), lines, values);
        card.SetSource(&parts.back()->Part());
        ASSERT_EQ(expected ? 1 : 0, card.Read());
        ExpectSameLines(random, card, lines, raw);
        ExpectSameValues(card, values, raw);
        if (HasFailure()) return;
    }
}

}  // namespace
