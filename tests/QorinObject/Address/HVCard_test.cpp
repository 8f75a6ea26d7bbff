// The vCard object: its eighteen values, the vCard 2.1 writer, and reading
// the first card of a mail part.

#include "QorinObject/Address/HVCard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "MailPartOnText.h"
#include "TestComponents.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "maillib/MimeBuffer.h"
#include "maillib/MimeEncode.h"
#include "maillib/MimePart.h"

namespace {

std::string Text(const HValue& value) { return value.GetText(); }

// Taking each byte as unsigned char keeps the table index in range: 0x8e as a signed char would be
// negative. The two bytes 8e 52 come out as "8e52", so Shift_JIS or NUL bytes can be read in a
// failure message and passed on a command line.
std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// The bound i + 1 < size leaves an unpaired last character alone, so a line break after the digits
// does no harm: "6162" and a line feed give "ab". Text that is not hex, such as an error message
// from the script, makes std::stoi throw and fails the test at this point.
std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

// Runs tests/QorinObject/Address/vcard_oracle.py (Python's email, quopri and
// vobject) with the arguments.
std::string Oracle(const std::string& args, int* status) {
    // QORIN_SOURCE_DIR must be set, since adding a null pointer to a string is undefined. The path
    // is quoted for the shell but args is passed as it is, so callers quote or hex-encode their
    // own values. Error output is merged into the answer, which lets a failed status be shown with
    // its reason.
    const std::string command = std::string("python3 '") + std::getenv("QORIN_SOURCE_DIR") +
                                "/tests/QorinObject/Address/vcard_oracle.py' " + args + " 2>&1";
    return test_components::CommandOutput(command, status);
}

// A value as HValue bytes (the writer takes the text up to a NUL).
HValue Chars(const std::string& bytes) {
    HValue value;
    // The length is handed over, so the bytes are not measured up to the first NUL.
    value.SetChars(bytes.data(), static_cast<int32_t>(bytes.size()));
    return value;
}

// The header must end with its own CR LF; the one added here then forms the blank line that
// separates header and body.
std::string Card(const std::string& header, const std::string& body) {
    return header + "\r\n" + body;
}

// The values after reading the card text of a text/x-vcard part.
struct Read {
    // The card's constructor already reads the part, so a test can look at IsParsed and the values
    // without calling Read. The body goes in as it is, and a test for another charset or transfer
    // encoding passes its own header.
    explicit Read(const std::string& body,
                  const std::string& header = "Content-Type: text/x-vcard\r\n")
        : part(Card(header, body)), card(&part.Part()) {}
    std::string operator[](const char* name) { return Text(card.GetValue(name)); }
    // Declared before card on purpose: members are built in this order and destroyed in reverse,
    // so the card's source exists when the card reads it and outlives the card.
    PartOnText part;
    HVCard card;
};

TEST(HVCardTest, ValuesByName) {
    HVCard card;
    EXPECT_EQ(Text(card.GetValue("VCardTitle")), "");
    // Each slot gets its own name as its value, so a name that led to another slot would show up
    // as the wrong text in the loop below.
    for (const char* name : HVCard::kValueNames) card.SetValue(name, HValue(name));
    for (int32_t i = 0; i < HVCard::kValueCount; ++i) {
        EXPECT_EQ(Text(card.GetValue(HVCard::kValueNames[i])), HVCard::kValueNames[i]);
        EXPECT_STREQ(card.GetText(i).GetText(), HVCard::kValueNames[i]);
    }
    EXPECT_EQ(Text(card.GetValue("vcardcompanyzip")), "VCardCompanyZip") << "names without case";
    // A name outside the table is ignored on setting and answers with the empty type on reading;
    // no slot is made for it.
    card.SetValue("Other", HValue("x"));
    EXPECT_EQ(card.GetValue("Other").GetType(), HValue::TYPE_EMPTY);
    // A number is kept as its text, so the getter answers "12".
    card.SetValue("VCardTitle", HValue(12));
    EXPECT_EQ(Text(card.GetValue("VCardTitle")), "12");
    EXPECT_EQ(card.Read(), 0) << "no source";
    // Just the CR LF pair turns into a backslash and the letter n. The lone CR and the lone LF in
    // the same text stay as they are, which the expected string shows.
    HString escaped("a\r\nb\rc\n");
    HVCard::EscapeLineBreaks(escaped);
    EXPECT_STREQ(escaped.GetText(), "a\\nb\rc\n");
}

// The writer's whole output is compared byte for byte, first for a card with one value and then
// for one with nearly all of them, which fixes the order of the properties, their parameters and
// the fact that empty values give no line.
TEST(HVCardTest, WriterFormsVCard21) {
    // The TZ line depends on the zone of the process, so it is fixed before the first write; tzset
    // makes the C library take up the changed variable.
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    HVCard card;
    card.SetValue("VCardFirstName", HValue("Taro"));
    // The old content shows that Write replaces the string and does not append to it.
    HString out("old text");
    EXPECT_EQ(card.Write(out), 1);
    EXPECT_STREQ(out.GetText(),
                 "BEGIN:VCARD\r\n"
                 "VERSION:2.1\r\n"
                 "PRODID:-//Brenla, Inc.//Brenla(R) Tamvik 7.0//JP\r\n"
                 "FN;ENCODING=QUOTED-PRINTABLE:Taro\r\n"
                 "TZ:+09:00\r\n"
                 "END:VCARD\r\n");

    // Last and first name are joined with a blank into FN. Of the bytes 8e 52 93 63 the second and
    // fourth are the printable letters R and c, so the escaped form is =8ER=93c, and the joining
    // blank becomes =20.
    card.SetValue("VCardLastName", HValue("\x8e\x52\x93\x63"));  // Yamada in Shift_JIS
    card.SetValue("VCardLastYomi", HValue("yamada"));
    card.SetValue("VCardPersonalMail", HValue("t@x.jp"));
    card.SetValue("VCardCompanyName", HValue("Brenla Inc"));
    card.SetValue("VCardCompanyYomi", HValue("brenla"));
    card.SetValue("VCardCompanyMail", HValue("w@x.jp"));
    card.SetValue("VCardCompanyURL", HValue("http://x.jp/"));
    card.SetValue("VCardCompanyAddress", HValue("Tokyo"));
    card.SetValue("VCardCompanyTel", HValue("03-1234"));
    card.SetValue("VCardCompanyFax", HValue("03-5678"));
    card.SetValue("VCardCompanyMemo", HValue("memo=1"));
    // The title has a slot but the writer gives it no property, so it must be missing from the
    // text below and empty after reading back.
    card.SetValue("VCardTitle", HValue("not written"));
    card.Write(out);
    EXPECT_STREQ(out.GetText(),
                 "BEGIN:VCARD\r\n"
                 "VERSION:2.1\r\n"
                 "PRODID:-//Brenla, Inc.//Brenla(R) Tamvik 7.0//JP\r\n"
                 "FN;ENCODING=QUOTED-PRINTABLE:=8ER=93c=20Taro\r\n"
                 "SORT-STRING;ENCODING=QUOTED-PRINTABLE:yamada\r\n"
                 "EMAIL;ENCODING=QUOTED-PRINTABLE:t@x.jp\r\n"
                 "ORG;ENCODING=QUOTED-PRINTABLE:Brenla=20Inc\r\n"
                 "X-VK-ORG-YOMI;ENCODING=QUOTED-PRINTABLE:brenla\r\n"
                 "EMAIL;WORK;ENCODING=QUOTED-PRINTABLE:w@x.jp\r\n"
                 "URL;WORK;ENCODING=QUOTED-PRINTABLE:http://x.jp/\r\n"
                 "ADR;WORK;ENCODING=QUOTED-PRINTABLE:Tokyo\r\n"
                 "TEL;WORK;VOICE;ENCODING=QUOTED-PRINTABLE:03-1234\r\n"
                 "TEL;WORK;FAX;ENCODING=QUOTED-PRINTABLE:03-5678\r\n"
                 "NOTE;ENCODING=QUOTED-PRINTABLE:memo=3D1\r\n"
                 "TZ:+09:00\r\n"
                 "END:VCARD\r\n");

    // Written and read back: what the reader takes from the written lines.
    Read back(out.GetText());
    // The written card has no N line, so both names come from splitting FN at its blank.
    EXPECT_EQ(back["VCardLastName"], "\x8e\x52\x93\x63");
    EXPECT_EQ(back["VCardFirstName"], "Taro");
    EXPECT_EQ(back["VCardLastYomi"], "yamada");
    EXPECT_EQ(back["VCardPersonalMail"], "t@x.jp");
    EXPECT_EQ(back["VCardCompanyName"], "Brenla Inc");
    EXPECT_EQ(back["VCardCompanyYomi"], "brenla");
    EXPECT_EQ(back["VCardCompanyMail"], "w@x.jp");
    EXPECT_EQ(back["VCardCompanyURL"], "http://x.jp/");
    EXPECT_EQ(back["VCardCompanyTel"], "03-1234");
    EXPECT_EQ(back["VCardCompanyFax"], "03-5678");
    EXPECT_EQ(back["VCardCompanyMemo"], "memo=1");
    EXPECT_EQ(back["VCardCompanyAddress"], "") << "written as one value, read from fields 2-4";
    EXPECT_EQ(back["VCardTitle"], "");
}

// One rule per row, each with a small card and the one value that shows the rule. Rows that differ
// by the order of lines, such as the two with TEL;WORK and TEL;WORK;VOICE, belong together: both
// give 2, because a later plain WORK number replaces nothing once a VOICE number has been taken.
TEST(HVCardTest, ReaderRules) {
    const struct {
        const char* what;
        std::string body;
        const char* name;
        // The text expected in the slot called name; an empty string means that the card must
        // leave the slot empty or clear it, as the empty N fields do after FN has filled the
        // names.
        const char* value;
    } cases[] = {
        {"lower-case begin with a blank", "BEGIN: vCard\r\nN:Last;First;;;\r\nEND:VCARD\r\n",
         "VCardLastName", "Last"},
        {"N fields", "BEGIN:VCARD\r\nN:Last;First;;;\r\nEND:VCARD\r\n", "VCardFirstName", "First"},
        {"FN alone", "BEGIN:VCARD\r\nFN:Last First\r\nEND:VCARD\r\n", "VCardFirstName", "First"},
        {"N overrides FN", "BEGIN:VCARD\r\nFN:Last First\r\nN:;;;;\r\nEND:VCARD\r\n",
         "VCardLastName", ""},
        {"TEL WORK then VOICE", "BEGIN:VCARD\r\nTEL;WORK:1\r\nTEL;WORK;VOICE:2\r\nEND:VCARD\r\n",
         "VCardCompanyTel", "2"},
        {"VOICE ends the walk", "BEGIN:VCARD\r\nTEL;WORK;VOICE:2\r\nTEL;WORK:1\r\nEND:VCARD\r\n",
         "VCardCompanyTel", "2"},
        {"TYPE= parameters", "BEGIN:VCARD\r\nTEL;TYPE=WORK,VOICE:5\r\nEND:VCARD\r\n",
         "VCardCompanyTel", "5"},
        {"home fax is no company fax", "BEGIN:VCARD\r\nTEL;HOME;FAX:9\r\nEND:VCARD\r\n",
         "VCardCompanyFax", ""},
        {"plain fax", "BEGIN:VCARD\r\nTEL;FAX:8\r\nEND:VCARD\r\n", "VCardCompanyFax", "8"},
        {"work address",
         "BEGIN:VCARD\r\nADR;HOME:;;H;H;H;H;H\r\nADR;WORK:;;Street;City;Region;Zip;Country\r\nEND:"
         "VCARD\r\n",
         "VCardCompanyAddress", "RegionCityStreet"},
        {"work zip", "BEGIN:VCARD\r\nADR;WORK:;;Street;City;Region;Zip;Country\r\nEND:VCARD\r\n",
         "VCardCompanyZip", "Zip"},
        {"soft breaks over three lines",
         "BEGIN:VCARD\r\nNOTE;ENCODING=QUOTED-PRINTABLE:ab=\r\ncd=\r\nef\r\nEND:VCARD\r\n",
         "VCardCompanyMemo", "abcdef"},
        {"=41 without encoding is A", "BEGIN:VCARD\r\nTITLE:=41\r\nEND:VCARD\r\n", "VCardTitle",
         "A"},
        {"base64 value", "BEGIN:VCARD\r\nNOTE;ENCODING=BASE64:bWVtbw==\r\nEND:VCARD\r\n",
         "VCardCompanyMemo", "memo"},
        {"work URL and mail",
         "BEGIN:VCARD\r\nURL:http://p/\r\nURL;WORK:http://w/"
         "\r\nEMAIL;TYPE=INTERNET,WORK:w@x\r\nEND:VCARD\r\n",
         "VCardCompanyMail", "w@x"},
        {"personal URL", "BEGIN:VCARD\r\nURL:http://p/\r\nURL;WORK:http://w/\r\nEND:VCARD\r\n",
         "VCardPersonalURL", "http://p/"},
        {"a second card begin is a line",
         "BEGIN:VCARD\r\nBEGIN:VCARD\r\nTITLE:t\r\nENDING:\r\nTITLE:u\r\n", "VCardTitle", "t"},
        {"value cut at ;", "BEGIN:VCARD\r\nNOTE:a;b\r\nEND:VCARD\r\n", "VCardCompanyMemo", "a"},
        {"only blanks after the colon", "BEGIN:VCARD\r\nNOTE: \t\r\nEND:VCARD\r\n",
         "VCardCompanyMemo", ""},
        {"lines before the card are skipped", "x\r\nNOTE:no\r\nBEGIN:VCARD\r\nNOTE:yes\r\nEND\r\n",
         "VCardCompanyMemo", "yes"},
    };
    // Some rows rest on loose matching. ENDING: closes the card since its first three letters are
    // compared, so TITLE:u after it is not read. The address Street;City;Region comes out as
    // RegionCityStreet because its fields are put together from the last to the first.
    for (const auto& c : cases) {
        Read card(c.body);
        EXPECT_TRUE(card.card.IsParsed()) << c.what;
        EXPECT_EQ(card[c.name], c.value) << c.what;
    }

    // A UTF-8 part's values come out in Shift_JIS.
    Read utf8("BEGIN:VCARD\r\nN:\xe5\xb1\xb1\xe7\x94\xb0;\r\nEND:VCARD\r\n",
              "Content-Type: text/x-vcard; charset=UTF-8\r\n");
    // The reader takes the charset from the part's header: the UTF-8 bytes e5 b1 b1 e7 94 b0 come
    // out as 8e 52 93 63.
    EXPECT_EQ(utf8["VCardLastName"], "\x8e\x52\x93\x63");
    // A quoted-printable part joins soft breaks of every line.
    Read qp("BEGIN:VCARD\r\nNOTE:ab=\r\ncd\r\nEND:VCARD\r\n",
            "Content-Type: text/x-vcard\r\nContent-Transfer-Encoding: quoted-printable\r\n");
    // The NOTE line names no encoding of its own, so the join has to come from the header of the
    // part.
    EXPECT_EQ(qp["VCardCompanyMemo"], "abcd") << "the part's transfer decoding joined the lines";
}

// Covers what a card holds when nothing could be read, and what a successful read leaves of values
// that were set earlier.
TEST(HVCardTest, ReadFailuresLeaveTheCardUnread) {
    // Lines end at a CR, so a body with bare line feeds has no line at all, however much it looks
    // like a card.
    const char* bodies[] = {
        "BEGIN:VCARD\nN:a;b\nEND:VCARD\n",  // no CR: no lines
        "no card here\r\n",
        "",
    };
    for (const char* body : bodies) {
        Read card(body);
        EXPECT_FALSE(card.card.IsParsed()) << body;
        // A failed read is not remembered as done: asking again answers 0 again, where a card that
        // has been read answers 1.
        EXPECT_EQ(card.card.Read(), 0) << body;
        EXPECT_EQ(card["VCardLastName"], "");
    }
    // A last line without CR is lost.
    Read lost("BEGIN:VCARD\r\nN:a;b");
    // The BEGIN line alone is enough for a parsed card. The N line has no CR after it, is never
    // taken as a line, and so gives no name.
    EXPECT_TRUE(lost.card.IsParsed());
    EXPECT_EQ(lost["VCardLastName"], "");
    // Values set before a read stay unless the card has them.
    PartOnText part(
        Card("Content-Type: text/x-vcard\r\n", "BEGIN:VCARD\r\nTITLE:t\r\nEND:VCARD\r\n"));
    HVCard card;
    // The memo is set before the source, and the card in the part has no NOTE line, so nothing
    // replaces it.
    card.SetValue("VCardCompanyMemo", HValue("kept"));
    card.SetSource(&part.Part());
    EXPECT_EQ(card.Read(), 1);
    EXPECT_EQ(card.Read(), 1) << "once read, read";
    EXPECT_EQ(Text(card.GetValue("VCardCompanyMemo")), "kept");
    EXPECT_EQ(Text(card.GetValue("VCardTitle")), "t");
}

// Shift_JIS texts (cp932 bytes from Python's codec).
const std::string kYamada = "\x8e\x52\x93\x63";
const std::string kTaro = "\x91\xbe\x98\x59";
const std::string kYamadaYomi = "\x82\xe2\x82\xdc\x82\xbe";
const std::string kTaroYomi = "\x82\xbd\x82\xeb\x82\xa4";
const std::string kKabushiki = "\x8a\x94\x8e\xae\x89\xef\x8e\xd0";
const std::string kKabushikiYomi =
    "\x82\xa9\x82\xd4\x82\xb5\x82\xab\x82\xaa\x82\xa2\x82\xb5\x82\xe1";
const std::string kTokyo = "\x93\x8c\x8b\x9e\x93\x73";
const std::string kEigyo = "\x89\x63\x8b\xc6\x95\x94";
// None of these four bytes is printable ASCII, so each needs a three-character escape in
// quoted-printable. The line-length test counts on this; a text such as kYamada holds letters that
// are written plainly.
const std::string kMemo = "\x83\x81\x83\x82";

// The value of every property that the writer gives a value.
struct WrittenValue {
    // The name handed to SetValue. The text expected in the written card is built from property,
    // while oracleKey finds the same value in what the script read.
    const char* slot;
    const char* property;   // as written before ";ENCODING=..."
    const char* oracleKey;  // "NAME PARAMS" as vcard_oracle.py prints it
};
// FN and SORT-STRING are left out because each is put together from two slots. In the keys a
// hyphen stands for no parameters, and several parameters stand in alphabetical order, so
// TEL;WORK;VOICE is looked up as VOICE,WORK.
const WrittenValue kWritten[] = {
    {"VCardPersonalMail", "EMAIL", "EMAIL -"},
    {"VCardCompanyName", "ORG", "ORG -"},
    {"VCardCompanyYomi", "X-VK-ORG-YOMI", "X-VK-ORG-YOMI -"},
    {"VCardCompanyMail", "EMAIL;WORK", "EMAIL WORK"},
    {"VCardCompanyURL", "URL;WORK", "URL WORK"},
    {"VCardCompanyAddress", "ADR;WORK", "ADR WORK"},
    {"VCardCompanyTel", "TEL;WORK;VOICE", "TEL VOICE,WORK"},
    {"VCardCompanyFax", "TEL;WORK;FAX", "TEL FAX,WORK"},
    {"VCardCompanyMemo", "NOTE", "NOTE -"},
};

// What vobject read: "NAME PARAMS" -> value bytes (several values of one
// key joined with "|").
std::map<std::string, std::string> ParseWithVobject(const std::string& text) {
    // mkstemp makes a new file with a unique name in place of the six X letters, so test runs side
    // by side do not share one.
    char path[] = "/tmp/vcard_writeXXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    // EXPECT_GE records the failure but lets the function go on, so the bad descriptor has to be
    // turned away here.
    if (fd < 0) return {};
    close(fd);
    // The stream is a temporary that ends with this statement, which flushes and closes the file
    // before the script opens it.
    std::ofstream(path, std::ios::binary) << text;
    int status = -1;
    const std::string out = Oracle(std::string("card ") + path, &status);
    // Removed before the status is checked, so a failing script leaves no file behind either.
    std::remove(path);
    EXPECT_EQ(status, 0) << out;
    std::map<std::string, std::string> values;
    std::istringstream lines(out);
    std::string name, params, hex;
    // Reading word by word works only if no column is blank, which is why an empty value arrives
    // as a hyphen and is turned back into an empty string below.
    while (lines >> name >> params >> hex) {
        std::string& value = values[name + " " + params];
        if (!value.empty()) value += "|";
        value += hex == "-" ? "" : FromHex(hex);
    }
    return values;
}

// The writer's quoted-printable form of each value, from the oracle.
std::vector<std::string> QpEncodeOracle(const std::vector<std::string>& values) {
    std::string args = "qpencode";
    // The quotes keep an empty value as an argument of its own. Without them it would vanish from
    // the command line and every later result would move up by one place.
    for (const std::string& value : values) args += " '" + Hex(value) + "'";
    int status = -1;
    std::istringstream out(Oracle(args, &status));
    EXPECT_EQ(status, 0);
    std::vector<std::string> encoded;
    for (std::string line; std::getline(out, line);) encoded.push_back(FromHex(line));
    EXPECT_EQ(encoded.size(), values.size());
    // Callers index this list by the position of their input, so it gets the expected size even
    // when the script failed and the check above has already reported it.
    encoded.resize(values.size());
    return encoded;
}

// A second, independent vCard reader takes the written text, so a mistake shared by this writer
// and this reader would still show. Each card is checked three ways: its line ends, the decoded
// value of each property, and the exact bytes of each written line.
TEST(HVCardTest, WrittenCardsReadByVobject) {
    REQUIRE_COMPONENT(test_components::PythonHas("vobject"), "python3 with vobject");
    std::string longNote;  // 200 bytes: Japanese, blanks and a line break
    while (longNote.size() < 190) longNote += kMemo + " note " + kTokyo;
    // Each round adds 16 bytes, so the loop stops at 192. Cutting to 190 takes off exactly the
    // last double-byte character and leaves no lead byte on its own.
    longNote.resize(190);
    // A line break and plain equals signs have to be escaped by the writer, or they would read as
    // a line end and as escapes.
    longNote += "\r\nend=of=it";
    const struct {
        const char* what;
        std::map<std::string, std::string> values;
        // The full name in plain letters, or null where the comparison in hex is enough.
        const char* fn;
    } cases[] = {
        {"ASCII",
         {{"VCardLastName", "Smith"},
          {"VCardFirstName", "John"},
          {"VCardPersonalMail", "john@example.com"},
          {"VCardCompanyName", "Brenla Inc."},
          {"VCardCompanyMail", "john@brenla.example"},
          {"VCardCompanyURL", "http://brenla.example/"},
          {"VCardCompanyTel", "+81-3-1234-5678"},
          {"VCardCompanyFax", "+81-3-1234-5679"},
          {"VCardCompanyMemo", "a memo; two fields"}},
         "Smith John"},
        {"Japanese",
         {{"VCardLastName", kYamada},
          {"VCardFirstName", kTaro},
          {"VCardLastYomi", kYamadaYomi},
          {"VCardFirstYomi", kTaroYomi},
          {"VCardCompanyName", kKabushiki},
          {"VCardCompanyYomi", kKabushikiYomi},
          {"VCardCompanyAddress", kTokyo},
          {"VCardCompanyTel", "03-1234-5678"},
          {"VCardCompanyMemo", kMemo + kEigyo}},
         nullptr},
        {"first name only", {{"VCardFirstName", kTaro}, {"VCardCompanyMemo", longNote}}, nullptr},
    };
    for (const auto& c : cases) {
        HVCard card;
        for (const auto& [name, value] : c.values) card.SetValue(name.c_str(), Chars(value));
        HString out;
        card.Write(out);
        // Built with its length, so the checks cover all that was written.
        const std::string text(out.GetText(), static_cast<size_t>(out.GetLength()));
        // Every line ends with CR LF and holds no other CR or LF.
        size_t start = 0;
        // Each step takes the text between two CR LF pairs. Soft breaks inside a value end in CR
        // LF too and count as line ends; the line break in the long note must have been escaped,
        // or the memo could not be read back whole.
        for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
            EXPECT_EQ(text.substr(start, end - start).find_first_of("\r\n"), std::string::npos)
                << c.what;
        }
        // start ends up behind the last CR LF, so it equals the size only if nothing follows that
        // pair.
        EXPECT_EQ(start, text.size()) << c.what;

        const auto read = ParseWithVobject(text);
        const auto value = [&](const char* name) {
            auto it = c.values.find(name);
            return it == c.values.end() ? std::string() : it->second;
        };
        const std::string last = value("VCardLastName"), first = value("VCardFirstName");
        // The joining blank appears only when both names are set; a first name alone is written
        // without one in front.
        const std::string fn = last.empty() ? first : first.empty() ? last : last + " " + first;
        // at throws when the script found no FN, so a missing property fails the test and is not
        // taken for an empty value.
        EXPECT_EQ(Hex(read.at("FN -")), Hex(fn)) << c.what;
        if (c.fn != nullptr) {
            EXPECT_EQ(read.at("FN -"), c.fn) << c.what;
        }
        std::vector<std::string> expected;
        // Filled in the order of kWritten, so that one index serves the table, the plain values
        // and their encoded forms.
        for (const WrittenValue& w : kWritten) expected.push_back(value(w.slot));
        const std::vector<std::string> encoded = QpEncodeOracle(expected);
        for (size_t i = 0; i < std::size(kWritten); ++i) {
            const WrittenValue& w = kWritten[i];
            // An empty value must give no line at all, which is stricter than a line with nothing
            // after its colon.
            if (expected[i].empty()) {
                EXPECT_EQ(read.count(w.oracleKey), 0u) << c.what << " " << w.property;
                continue;
            }
            EXPECT_EQ(Hex(read.at(w.oracleKey)), Hex(expected[i])) << c.what << " " << w.property;
            // The line byte for byte: the value in the writer's
            // quoted-printable form, as the rule alone gives it.
            const std::string line =
                std::string(w.property) + ";ENCODING=QUOTED-PRINTABLE:" + encoded[i] + "\r\n";
            // The CR LF in front ties the match to the start of a line, so the property name
            // cannot be found as the tail of a longer text.
            EXPECT_NE(text.find("\r\n" + line), std::string::npos) << c.what << "\n" << line;
        }
    }
}

TEST(HVCardTest, QuotedPrintableLinesBreakAfter76) {
    REQUIRE_COMPONENT(test_components::PythonHas(""), "python3");
    std::string memo;
    // Each round is four escapes, a plain x and an escaped blank: 12 + 1 + 3 = 16 characters, so
    // 640 over the whole memo. This makes lines that pass the limit in the middle of an escape as
    // well as right after it.
    for (int i = 0; i < 40; ++i) memo += kMemo + "x ";  // 240 bytes, mostly encoded
    HVCard card;
    card.SetValue("VCardCompanyMemo", Chars(memo));
    HString out;
    card.Write(out);
    const std::string text = out.GetText();
    const size_t from = text.find("NOTE;ENCODING=QUOTED-PRINTABLE:");
    ASSERT_NE(from, std::string::npos);
    // The property name with its parameter and colon is 31 characters long, so this is the first
    // character of the value.
    const size_t valueStart = from + 31;
    // The memo is the last value before the zone line, so the search for TZ at a line start finds
    // the end of the value and not one of its soft breaks.
    const size_t valueEnd = text.find("\r\nTZ:", valueStart);
    const std::string encoded = text.substr(valueStart, valueEnd - valueStart);
    EXPECT_EQ(encoded, QpEncodeOracle({memo})[0]);
    // Physical lines of the value: more than 76 characters before a break,
    // never more than 76 + 2 (a three-character escape) + "=".
    size_t lines = 0, start = 0;
    // The step of 3 passes over the equals sign, CR and LF. The break inside the loop skips the
    // count, so lines holds the number of soft breaks and not the rest after the last one.
    for (size_t end; start <= encoded.size(); start = end + 3, ++lines) {
        end = encoded.find("=\r\n", start);
        if (end == std::string::npos) break;
        // The break comes once the count has gone past 76. From 76 a plain character leads to 77
        // and an escape to 79, hence the two bounds.
        EXPECT_GT(end - start, 76u);
        EXPECT_LE(end - start, 79u);
    }
    // With at most 79 characters to a line, 640 characters need nine lines and therefore at least
    // eight breaks.
    EXPECT_GE(lines, 8u);
    int status = -1;
    EXPECT_EQ(FromHex(Oracle("qp " + Hex(encoded), &status)), memo) << "quopri decodes it";
}

// The rows cover both signs, a half-hour offset, zero, and an offset of less than an hour. For the
// last one 2670 seconds west give 0 hours and 44 minutes with the seconds dropped, and the minus
// must survive although the hours are zero.
TEST(HVCardTest, TimeZoneLineFromTheProgramClock) {
    const struct {
        const char* zone;
        int32_t now;
        const char* line;
    } cases[] = {
        {"Asia/Tokyo", 1768435200, "TZ:+09:00\r\n"},        // 2026-01-15
        {"America/St_Johns", 1768435200, "TZ:-03:30\r\n"},  // Newfoundland standard time
        {"UTC", 1768435200, "TZ:+00:00\r\n"},
        {"Africa/Monrovia", 34000000, "TZ:-00:44\r\n"},  // 1971: -0:44:30, under an hour
    };
    for (const auto& c : cases) {
        setenv("TZ", c.zone, 1);
        tzset();
        // The moment is fixed along with the zone, because a zone's offset changes with the season
        // and over the years.
        HSetCurrentTime(c.now);
        HVCard card;
        HString out;
        card.Write(out);
        const std::string text = out.GetText();
        // The search text runs on into the END line, so it also proves that the zone line stands
        // last before the end of the card.
        EXPECT_NE(text.find(std::string("\r\n") + c.line + "END:VCARD\r\n"), std::string::npos)
            << c.zone << "\n"
            << text;
    }
    HSetCurrentTime(0);
    // The environment belongs to the whole process, so the zone is put back for tests that run
    // after this one.
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
}

// The zone line formed from localtime_r on every write, as it was, to check
// the writer that keeps the last offset.
std::string ZoneLineFromLocaltime(time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    // tm_gmtoff counts seconds east of UTC and is negative to the west. The sign is written on its
    // own and the division done on the magnitude: -12600 gives a minus, 12600 / 3600 = 3 and 1800
    // / 60 = 30, so -03:30.
    const long offset = local.tm_gmtoff;
    const unsigned long magnitude = static_cast<unsigned long>(offset < 0 ? -offset : offset);
    char line[32];
    std::snprintf(line, sizeof(line), "TZ:%c%02lu:%02lu\r\n", offset < 0 ? '-' : '+', magnitude / 3600,
                  (magnitude % 3600) / 60);
    return line;
}

// The order of zones and moments is random, so an offset kept from an earlier write has to be
// dropped whenever the zone or the time has changed; an offset used too long shows up as the wrong
// line.
TEST(HVCardTest, TimeZoneLineMatchesLocaltimeOnEveryWrite) {
    // Zones east and west, with summer time, with a half-hour offset, and an
    // unset TZ; runs of writes in one second, times around transitions, and
    // zone changes within the same second.
    const char* const zones[] = {"Asia/Tokyo", "America/St_Johns", "Europe/London", "Africa/Monrovia",
                                 "America/New_York", "America/Detroit", "UTC", nullptr};
    // 1710054000 is the second at which New York went to summer time in 2024, and 1711846800 the
    // same for London. Adding 3599 gives the end of the hour after the first, and the random 0 to
    // 2 seconds below can step over into the next.
    const int32_t times[] = {34000000, 100000000, 1710054000, 1710054000 + 3599, 1711846800, 1768435200};
    std::mt19937 rng(142);
    // One card and one output string serve all rounds, so whatever the writer keeps between writes
    // is carried from zone to zone.
    HVCard card;
    HString out;
    for (int round = 0; round < 400; ++round) {
        const char* zone = zones[rng() % std::size(zones)];
        // A null entry stands for no TZ variable at all, where the C library falls back on the
        // zone of the system.
        if (zone != nullptr) {
            setenv("TZ", zone, 1);
        } else {
            unsetenv("TZ");
        }
        // localtime_r need not look at the variable again by itself, so without this call the
        // expected line could still be that of the previous zone.
        tzset();
        const int32_t now = times[rng() % std::size(times)] + static_cast<int32_t>(rng() % 3);
        HSetCurrentTime(now);
        // Further writes at the same moment go through the case where the last offset may be used
        // again.
        const int writes = 1 + static_cast<int>(rng() % 3);
        for (int i = 0; i < writes; ++i) {
            card.Write(out);
            const std::string text = out.GetText();
            const std::string line = ZoneLineFromLocaltime(static_cast<time_t>(HGetCurrentTime()));
            ASSERT_NE(text.find("\r\n" + line + "END:VCARD\r\n"), std::string::npos)
                << (zone != nullptr ? zone : "(unset)") << " " << now << "\n"
                << text;
        }
    }
    HSetCurrentTime(0);
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
}

// A part that Python's email package made, loaded into a mail part.
class EmailPart {
public:
    // The script answers with the whole part in hex, which carries any byte through the shell's
    // text output. The mail part is built last, since its text is known only once the answer has
    // been decoded.
    EmailPart(const char* kind, const std::string& body) {
        int status = -1;
        const std::string out = Oracle(std::string("part ") + kind + " " + Hex(body), &status);
        EXPECT_EQ(status, 0) << out;
        raw = FromHex(out);
        part = std::make_unique<PartOnText>(raw);
    }
    std::string raw;
    // Held by pointer because a PartOnText takes its text when it is made, and the constructor has
    // that text only after the script has run.
    std::unique_ptr<PartOnText> part;
};

// The same few properties go through several transfer encodings and charsets as another mail
// library writes them, and must come out as the same Shift_JIS bytes.
TEST(HVCardTest, ReaderOnPartsMadeByPythonEmail) {
    REQUIRE_COMPONENT(test_components::PythonHas(""), "python3");
    const std::string utf8Card =
        "BEGIN:VCARD\r\nVERSION:2.1\r\nN:\xe5\xb1\xb1\xe7\x94\xb0;\xe5\xa4\xaa\xe9\x83\x8e;;;\r\n"
        "ORG:\xe6\xa0\xaa\xe5\xbc\x8f\xe4\xbc\x9a\xe7\xa4\xbe;"
        "\xe5\x96\xb6\xe6\xa5\xad\xe9\x83\xa8\r\n"
        "NOTE:\xf0\x9f\x98\x80\r\nEND:VCARD\r\n";
    // The memo is escaped inside the card and split by a soft break, so in a part sent as
    // quoted-printable two layers have to be undone: that of the part first, then that of the NOTE
    // line.
    const std::string sjisCard =
        "BEGIN:VCARD\r\nVERSION:2.1\r\nN:" + kYamada + ";" + kTaro + ";;;\r\nORG:" + kKabushiki +
        ";" + kEigyo + "\r\nNOTE;ENCODING=QUOTED-PRINTABLE:=83=81=\r\n=83=82\r\nEND:VCARD\r\n";
    const struct {
        const char* kind;
        std::string body;
        // The memo in Shift_JIS, as the card must answer it whatever form the body had.
        std::string memo;
    } cases[] = {
        {"7bit",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Yamada;Taro;;;\r\nORG:Kabushiki;Eigyo\r\n"
         "NOTE;ENCODING=QUOTED-PRINTABLE:=83=81=\r\n=83=82\r\nEND:VCARD\r\n",
         kMemo},
        {"base64", sjisCard, kMemo},
        {"quoted-printable", sjisCard, kMemo},
        {"iso-2022-jp",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN:\xe5\xb1\xb1\xe7\x94\xb0;\xe5\xa4\xaa\xe9\x83\x8e;;;\r\n"
         "ORG:\xe6\xa0\xaa\xe5\xbc\x8f\xe4\xbc\x9a\xe7\xa4\xbe;"
         "\xe5\x96\xb6\xe6\xa5\xad\xe9\x83\xa8\r\n"
         "NOTE:\xe3\x83\xa1\xe3\x83\xa2\r\nEND:VCARD\r\n",
         kMemo},
        {"utf-8", utf8Card, "\x81\xac"},  // a character Shift_JIS lacks: the geta mark
        {"utf-8-qp", utf8Card, "\x81\xac"},
    };
    for (const auto& c : cases) {
        EmailPart made(c.kind, c.body);
        HVCard card(&made.part->Part());
        ASSERT_TRUE(card.IsParsed()) << c.kind << "\n" << made.raw;
        // The first row has plain Latin names; the others hold the Japanese ones.
        const bool ascii = std::string(c.kind) == "7bit";
        EXPECT_EQ(Hex(Text(card.GetValue("VCardLastName"))), Hex(ascii ? "Yamada" : kYamada))
            << c.kind;
        EXPECT_EQ(Hex(Text(card.GetValue("VCardFirstName"))), Hex(ascii ? "Taro" : kTaro))
            << c.kind;
        EXPECT_EQ(Hex(Text(card.GetValue("VCardCompanyName"))),
                  Hex(ascii ? "Kabushiki" : kKabushiki))
            << c.kind;
        // The second field of ORG goes to the first post name, next to the company name taken from
        // the first field.
        EXPECT_EQ(Hex(Text(card.GetValue("VCardPostName1"))), Hex(ascii ? "Eigyo" : kEigyo))
            << c.kind;
        EXPECT_EQ(Hex(Text(card.GetValue("VCardCompanyMemo"))), Hex(c.memo)) << c.kind;
        // The soft break joined; the decoder cuts the body's last line break
        // (except for base64), so the END line is then no line.
        const bool base64 = std::string(c.kind) == "base64" || std::string(c.kind) == "utf-8";
        // BEGIN, VERSION, N, ORG and NOTE make five lines, the split memo counting once, and END
        // is the sixth where its line break has survived.
        EXPECT_EQ(card.GetLineCount(), base64 ? 6 : 5) << c.kind;
    }
}

// Looks at the line records beneath the values: which lines belong to the card, how a name is
// stripped of encoding words, and that the raw text is kept beside them.
TEST(HVCardTest, LinesAndNamesAsRead) {
    Read card(
        "junk\r\nBEGIN:VCARD\r\nTEL;TYPE=WORK,VOICE:1\r\n"
        "N;CHARSET=SHIFT_JIS;ENCODING=QUOTED-PRINTABLE:=41;B\r\n"
        "NOTE;7bit;;ENCODING=BASE64;X:bWVtbw==\r\nno colon\r\n\r\nEND:VCARD\r\nafter\r\n");
    ASSERT_TRUE(card.card.IsParsed());
    // A name keeps its colon, loses TYPE= and ENCODING= and has its commas turned into semicolons.
    // For NOTE the word 7bit goes together with the two semicolons after it, and BASE64 goes but
    // leaves its semicolon, which gives NOTE;;X: and a value decoded as base64.
    const struct {
        const char* name;
        const char* value;
        const char* raw;
    } lines[] = {
        {"", "", "BEGIN:VCARD\r\n"},
        {"TEL;WORK;VOICE:", "1", "TEL;TYPE=WORK,VOICE:1\r\n"},
        {"N;CHARSET=SHIFT_JIS;:", "A;B", "N;CHARSET=SHIFT_JIS;ENCODING=QUOTED-PRINTABLE:=41;B\r\n"},
        {"NOTE;;X:", "memo", "NOTE;7bit;;ENCODING=BASE64;X:bWVtbw==\r\n"},
        {"", "", "no colon\r\n"},
        {"", "", "\r\n"},
        {"END:", "VCARD", "END:VCARD\r\n"},
    };
    // From BEGIN to END inclusive: the junk in front and the line after the end are not counted,
    // while the line without a colon and the blank one are.
    ASSERT_EQ(card.card.GetLineCount(), 7);
    for (int32_t i = 0; i < 7; ++i) {
        // The first row of the table gives only the raw text, so the name and value of the BEGIN
        // line are compared here.
        if (i == 0) {
            EXPECT_STREQ(card.card.GetLineName(i).GetText(), "BEGIN:");
            EXPECT_STREQ(card.card.GetLineValue(i).GetText(), "VCARD");
        } else {
            EXPECT_STREQ(card.card.GetLineName(i).GetText(), lines[i].name) << i;
            EXPECT_STREQ(card.card.GetLineValue(i).GetText(), lines[i].value) << i;
        }
        EXPECT_STREQ(card.card.GetLineRaw(i).GetText(), lines[i].raw) << i;
    }
    EXPECT_EQ(card["VCardCompanyTel"], "1");
    EXPECT_EQ(card["VCardLastName"], "A");
    EXPECT_EQ(card["VCardCompanyMemo"], "memo");
}

// All eighteen values are set, written and read back, which shows where writer and reader do not
// mirror each other. Someone who adds a property to one side has to look at the list of lost
// values here.
TEST(HVCardTest, RoundTripKeepsWhatTheReaderTakes) {
    HVCard written;
    const std::map<std::string, std::string> values = {
        {"VCardLastName", kYamada},
        {"VCardFirstName", kTaro},
        {"VCardLastYomi", kYamadaYomi},
        {"VCardFirstYomi", kTaroYomi},
        {"VCardPersonalMail", "taro@home.example"},
        {"VCardPersonalURL", "http://home.example/"},
        {"VCardCompanyName", kKabushiki},
        {"VCardCompanyYomi", kKabushikiYomi},
        {"VCardPostName1", kEigyo},
        {"VCardPostName2", "Section 2"},
        {"VCardCompanyAddress", kTokyo},
        {"VCardCompanyMail", "taro@brenla.example"},
        {"VCardCompanyURL", "http://brenla.example/"},
        {"VCardCompanyTel", "03-1234-5678"},
        {"VCardCompanyFax", "03-1234-5679"},
        {"VCardCompanyMemo", kMemo + " line\r\nnext " + std::string(120, 'x')},
        {"VCardCompanyZip", "100-0001"},
        {"VCardTitle", "Manager"},
    };
    for (const auto& [name, value] : values) written.SetValue(name.c_str(), Chars(value));
    HString text;
    written.Write(text);
    Read back(text.GetText());
    ASSERT_TRUE(back.card.IsParsed());
    // Values that come back empty: four have no property in the written text besides the address
    // and the zip, and the address does not land in the fields that the reader looks at.
    const char* const lost[] = {"VCardCompanyAddress", "VCardCompanyZip", "VCardTitle",
                                "VCardPersonalURL",    "VCardPostName1",  "VCardPostName2"};
    for (const auto& [name, value] : values) {
        bool isLost = false;
        for (const char* l : lost) isLost = isLost || name == l;
        // The address is written as one value and read from fields 2-4; the
        // others are never written.
        EXPECT_EQ(Hex(back[name.c_str()]), isLost ? "" : Hex(value)) << name;
    }
    // A value with ";" comes back cut there; a last name with a space is
    // split there when only FN carries the name.
    HVCard cut;
    // The writer puts the semicolon into the value and the reader cuts fields after decoding, so
    // the text behind it is not part of the first field.
    cut.SetValue("VCardCompanyMemo", HValue("a;b"));
    // With no first name FN holds just this text, and the reader cannot tell its blank from the
    // one that joins two names.
    cut.SetValue("VCardLastName", HValue("van Dyke"));
    cut.Write(text);
    Read cutBack(text.GetText());
    EXPECT_EQ(cutBack["VCardCompanyMemo"], "a");
    EXPECT_EQ(cutBack["VCardLastName"], "van");
    EXPECT_EQ(cutBack["VCardFirstName"], "Dyke");
}

// Sizes far beyond a real card, to show that long lines, long chains of joins and long lists of
// lines are read in full and with the right counts.
TEST(HVCardTest, HostileBodiesStayBounded) {
    // One line of 1 MB, and 100,000 soft-broken lines that join into one.
    std::string big = "BEGIN:VCARD\r\nNOTE:" + std::string(1 << 20, 'a') + ";" +
                      std::string(1000, ';') + "\r\nADR;WORK:;;;\r\nEND:VCARD\r\n";
    Read wide(big);
    ASSERT_TRUE(wide.card.IsParsed());
    // The value ends at the first semicolon, so exactly the run of letters is left of the long
    // line.
    EXPECT_EQ(wide["VCardCompanyMemo"].size(), size_t{1} << 20);
    // ADR;WORK:;;; has three semicolons and so four fields, while the zip is looked for in the
    // sixth.
    EXPECT_EQ(wide["VCardCompanyZip"], "") << "a field past the last ';' is empty";

    std::string many = "BEGIN:VCARD\r\nNOTE;QUOTED-PRINTABLE:";
    // Every line ends in a soft break, so each join yields a line that has to be joined again,
    // 100,000 times in a row.
    for (int i = 0; i < 100000; ++i) many += "ab=\r\n";
    many += "c\r\nEND:VCARD\r\n";
    Read joined(many);
    ASSERT_TRUE(joined.card.IsParsed());
    EXPECT_EQ(joined.card.GetLineCount(), 2) << "the body's last line break is cut";
    // Two letters from each of the 100,000 lines and the closing c make 200,001.
    EXPECT_EQ(joined["VCardCompanyMemo"].size(), 200001u);

    std::string lines = "BEGIN:VCARD\r\n";
    for (int i = 0; i < 100000; ++i) lines += "TEL;WORK:" + std::to_string(i) + "\r\n";
    lines += "END:VCARD\r\n";
    Read tels(lines);
    // BEGIN and the 100,000 numbers; END has lost its line break with the end of the body and is
    // no line.
    EXPECT_EQ(tels.card.GetLineCount(), 100001);
    EXPECT_EQ(tels["VCardCompanyTel"], "99999") << "the last TEL;WORK without VOICE wins";
}

// The reading rules written out plainly: the lines of the decoded body,
// the first card, soft breaks joined by starting again from the first line
// after each join, every word of a name tried at every place, and every
// property tested against every line by comparing its name.
struct ReferenceCard {
    // Stays false when the body cannot be decoded or has no card; the lists are then empty and the
    // slots as they were at the start.
    bool parsed = false;
    // One entry per line of the card at the same index in all three, after soft breaks have been
    // joined.
    std::vector<std::string> names, values, raws;
    // In the order of HVCard::kValueNames, so a slot can be compared with GetText of the same
    // number.
    HString slots[HVCard::kValueCount];
};

// Only text is lowered, so word must be given in small letters or it will not be found. The change
// is made on a copy and touches ASCII letters alone.
bool HasNoCase(const std::string& text, const char* word) {
    std::string lower = text;
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return lower.find(word) != std::string::npos;
}

bool StartsNoCase(const std::string& text, size_t at, const char* word) {
    const size_t n = std::strlen(word);
    // The size is compared first, so a word that would run past the end of the text does not match
    // and no byte beyond it is looked at.
    return text.size() >= at + n && MimeStrCaseCmp(text.c_str() + at, word, static_cast<int32_t>(n)) == 0;
}

std::string MimeText(MimeBuffer& b) {
    // An empty buffer may have no data, and a string must not be built from a null pointer. The
    // length is used otherwise, so NUL bytes stay in the text.
    return b.data == nullptr ? "" : std::string(reinterpret_cast<const char*>(b.data), b.length);
}

// The card read from the raw part, its title slot holding `title` before.
ReferenceCard ReadByTheRules(const std::string& raw, const char* titleBefore) {
    ReferenceCard card;
    // Slot 17 is the title. A text placed there first shows whether a card without a TITLE line
    // leaves the earlier value alone.
    card.slots[17] = titleBefore;
    MimePart record;
    MimePartInit(&record);
    MimePartLoad(&record, raw.data(), static_cast<int32_t>(raw.size()), 3);
    MimeBuffer body, header;
    MimeBufferInit(&body);
    MimeBufferInit(&header);
    // A decode that answers zero and one that gives no bytes are treated alike: no card.
    const bool decoded = MimePartDecodeText(&record, &body, 0) != 0 && body.length != 0;
    const std::string text = MimeText(body);
    std::string transfer;
    // The header's text is copied into a string here, so the buffer can be released before the
    // lines are looked at.
    if (MimePartGetHeader(&record, "Content-Transfer-Encoding:", &header, nullptr)) transfer = MimeText(header);
    // Released ahead of the return below, so a part that could not be decoded gives back its
    // buffers and record too.
    MimeBufferFree(&body);
    MimeBufferFree(&header);
    MimePartFree(&record);
    if (!decoded) return card;
    std::vector<std::string> lines;
    bool inCard = false;
    for (size_t at = 0; at < text.size();) {
        const size_t cr = text.find('\r', at);
        // Text after the last CR is dropped, which is how a last line without a line end gets
        // lost.
        if (cr == std::string::npos) break;
        // A line feed belongs to the line only right behind its CR. "A\rB\r\n" therefore gives the
        // lines "A\r" and "B\r\n".
        const size_t next = cr + 1 < text.size() && text[cr + 1] == '\n' ? cr + 2 : cr + 1;
        const std::string line = text.substr(at, next - at);
        at = next;
        // Blanks may stand between the colon and the word, and the word is compared as a
        // beginning, so BEGIN:VCARDX opens a card as well. Once inside a card, a further BEGIN is
        // a line like others.
        if (!inCard && StartsNoCase(line, 0, "begin:")) {
            size_t q = 6;
            while (q < line.size() && (line[q] == ' ' || line[q] == '\t')) ++q;
            inCard = StartsNoCase(line, q, "vcard");
        }
        if (!inCard) continue;
        lines.push_back(line);
        // The closing line is kept before the loop ends, and any line beginning with these three
        // letters closes the card.
        if (lines.size() > 1 && StartsNoCase(line, 0, "end")) break;
    }
    if (lines.empty()) return card;
    // The header's words are weighed in this order: 7bit or base64 anywhere in it rules out
    // quoted-printable, even if that word is there too.
    const bool partQP = !HasNoCase(transfer, "7bit") && !HasNoCase(transfer, "base64") &&
                        HasNoCase(transfer, "quoted-printable");
    // The last line has nothing after it to take in, so a soft break there stays in the text.
    for (size_t i = 0; i + 1 < lines.size();) {
        const std::string& line = lines[i];
        // A line that names quoted-printable itself may always be joined. In a part sent as
        // quoted-printable a line without any encoding word may be joined too, but 7bit or base64
        // found anywhere in it, its value included, prevents that. The size test keeps the index
        // below from running under zero.
        const bool candidate = line.size() > 2 && (HasNoCase(line, "quoted-printable") ||
                                                    (partQP && !HasNoCase(line, "7bit") && !HasNoCase(line, "base64")));
        // The third byte from the end is where the equals sign stands before CR LF. In "ab=\r"
        // that place holds the b, so a line ended by a lone CR is not joined by its last equals
        // sign.
        if (candidate && line[line.size() - 3] == '=') {
            // The equals sign and the line end go, and the next line brings its own: "ab=\r\n" and
            // "cd\r\n" become "abcd\r\n".
            lines[i] = line.substr(0, line.size() - 3) + lines[i + 1];
            lines.erase(lines.begin() + static_cast<long>(i) + 1);
            // The joined line has to be tested afresh, as the join can complete a word that was
            // cut in two: a7B= followed by IT= now contains 7bit, which stops further joins in a
            // quoted-printable part.
            i = 0;
        } else {
            ++i;
        }
    }
    card.parsed = true;
    for (const std::string& line : lines) {
        std::string name, value;
        // The first colon ends the name, so later ones, as in a URL, belong to the value. A line
        // without a colon keeps an empty name and value but still counts as a line.
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            int encoding = 0;  // 1 7bit, 2 quoted-printable, 3 base64
            // The colon is kept in the name, and the property test further down relies on finding
            // it or a semicolon behind the word.
            const std::string head = line.substr(0, colon + 1);
            // The words are tried at each place and not just after a semicolon.
            // TEL;TYPE=WORK,VOICE: thus becomes TEL;WORK;VOICE: and, if several encodings are
            // named, the last one counts.
            for (size_t p = 0; p < head.size();) {
                if (StartsNoCase(head, p, "encoding=")) {
                    p += 9;
                } else if (StartsNoCase(head, p, "7bit") || StartsNoCase(head, p, "quoted-printable")) {
                    encoding = head[p] == '7' ? 1 : 2;
                    // The word is passed over along with any semicolons behind it: 4 letters for
                    // 7bit, 16 for quoted-printable.
                    p += head[p] == '7' ? 4 : 16;
                    while (p < head.size() && head[p] == ';') ++p;
                } else if (StartsNoCase(head, p, "base64")) {
                    // Unlike the two words above, a semicolon after this one is left in the name.
                    encoding = 3;
                    p += 6;
                } else if (StartsNoCase(head, p, "type=")) {
                    p += 5;
                } else {
                    name += head[p] == ',' ? ';' : head[p];
                    ++p;
                }
            }
            size_t end = line.size();
            // One LF and then one CR are taken off, never more, and the bound keeps the colon from
            // being cut away in a line without a value.
            if (end > colon + 1 && line[end - 1] == '\n') --end;
            if (end > colon + 1 && line[end - 1] == '\r') --end;
            size_t start = colon + 1;
            while (start < end && (line[start] == ' ' || line[start] == '\t')) ++start;
            // A value of nothing but blanks stays empty and is not handed to a decoder.
            if (start < end) {
                MimeBuffer out;
                MimeBufferInit(&out);
                const int32_t length = static_cast<int32_t>(end - start);
                if (encoding == 3) {
                    MimeDecodeBase64(&out, line.data() + start, length);
                } else {
                    // Every value that is not base64 goes through this decoder, even with 7bit or
                    // no encoding named, so TITLE:=41 gives A.
                    MimeDecodeQuotedPrintable(&out, line.data() + start, length);
                }
                value = MimeText(out);
                MimeBufferFree(&out);
            }
        }
        // Kept as the string type keeps them (a text that begins with NUL
        // is empty).
        auto kept = [](const std::string& text) {
            const HString held(text.data(), static_cast<int>(text.size()));
            return std::string(held.GetText(), held.GetLength());
        };
        card.names.push_back(kept(name));
        card.values.push_back(kept(value));
        // The line after joining, so it may hold the text of several lines of the body.
        card.raws.push_back(kept(line));
    }
    auto is = [](const std::string& name, const char* property) {
        const size_t n = std::strlen(property);
        // The character behind the word must be a colon or semicolon, which keeps NOTES from
        // passing for NOTE and NICK for N.
        return name.size() > n && MimeStrCaseCmp(name.c_str(), property, static_cast<int32_t>(n)) == 0 &&
               (name[n] == ':' || name[n] == ';');
    };
    // Fields as the reader cuts them: with the string type's own search,
    // which passes over double-byte characters and stops at a NUL.
    auto field = [](const std::string& text, int n) {
        const HString value(text.data(), static_cast<int>(text.size()));
        int32_t start = 0;
        for (int i = 0; i < n; ++i) {
            const int32_t semicolon = value.FindChar(';', start);
            // Fewer semicolons than asked for means there is no such field, and it reads as empty.
            if (semicolon < 0) return HString();
            start = semicolon + 1;
        }
        // For field 1 of Last;First;;; the start is 5 and the next semicolon is at 10, so five
        // characters are taken. The last field has no semicolon behind it and runs to the end.
        const int32_t end = value.FindChar(';', start);
        return end < 0 ? value.MidToEnd(start) : value.Mid(start, end - start);
    };
    HString* v = card.slots;
    auto set = [](HString& slot, const HString& text) { slot = text; };
    for (size_t i = 0; i < card.names.size(); ++i) {
        const std::string& name = card.names[i];
        // N decides the names wherever it stands: it overwrites what FN gave, even with empty
        // fields, and ends the search so that a later FN changes nothing.
        if (is(name, "N")) {
            set(v[0], field(card.values[i], 0));
            set(v[1], field(card.values[i], 1));
            break;
        }
        // FN counts only while both names are still empty, so a second FN does not replace the
        // first one that gave a name.
        if (is(name, "FN") && v[0].IsEmpty() && v[1].IsEmpty()) HSplitBySpace(card.values[i].c_str(), v[0], v[1]);
    }
    // Each flag marks a property as settled, so the first such line wins. EMAIL and URL have no
    // flag, and there the last line of each kind, work or personal, wins.
    bool sort = false, org = false, yomi = false, title = false, adr = false, note = false, tel = false, fax = false;
    for (size_t i = 0; i < card.names.size(); ++i) {
        const std::string& name = card.names[i];
        const std::string& value = card.values[i];
        if (!sort && is(name, "SORT-STRING")) {
            sort = true;
            HSplitBySpace(value.c_str(), v[2], v[3]);
        } else if (!org && is(name, "ORG")) {
            org = true;
            set(v[6], field(value, 0));
            set(v[8], field(value, 1));
            set(v[9], field(value, 2));
        } else if (!yomi && is(name, "X-VK-ORG-YOMI")) {
            yomi = true;
            set(v[7], field(value, 0));
        } else if (is(name, "EMAIL")) {
            set(v[HasNoCase(name, "work") ? 11 : 4], field(value, 0));
        } else if (is(name, "TEL")) {
            const bool work = HasNoCase(name, "work"), voice = HasNoCase(name, "voice"), isFax = HasNoCase(name, "fax");
            // A work number without VOICE is taken for now and may be replaced, since tel stays
            // false; one with VOICE is final. A line with WORK and FAX but no VOICE is no phone
            // number.
            if (!tel && work && (voice || !isFax)) {
                set(v[13], field(value, 0));
                tel = voice;
            }
            // Works the same way for the fax: a FAX line without WORK is provisional, one with
            // WORK is final, and a fax marked HOME but not WORK is refused.
            if (!fax && isFax && (work || !HasNoCase(name, "home"))) {
                set(v[14], field(value, 0));
                fax = work;
            }
        } else if (!title && is(name, "TITLE")) {
            title = true;
            set(v[17], field(value, 0));
        } else if (!adr && is(name, "ADR") && HasNoCase(name, "work")) {
            // The first address marked WORK is the one used, also when its fields are empty. The
            // address is built from fields 4, 3 and 2 in that order, and the zip is field 5.
            adr = true;
            set(v[10], field(value, 4) + field(value, 3) + field(value, 2));
            set(v[16], field(value, 5));
        } else if (is(name, "URL")) {
            set(v[HasNoCase(name, "work") ? 12 : 5], field(value, 0));
        } else if (!note && is(name, "NOTE")) {
            note = true;
            set(v[15], field(value, 0));
        }
    }
    return card;
}

// Random cards are read by HVCard and by ReadByTheRules, and the answer, the line records and all
// slots must agree. The seed is fixed, so a failure comes back on the next run, and the message
// holds the whole part in hex.
TEST(HVCardTest, ReaderAnswersAsTheRulesWrittenOut) {
    // Property names in any case (and names that only begin like one, or
    // are too long to be one), parameters of every kind, values with
    // fields, quoted-printable and base64 text, soft breaks, lines without a
    // colon or cut short, cards without END, junk around them, and parts
    // sent as 7bit or quoted-printable.
    const std::vector<std::string> names = {"N", "n", "FN", "Fn", "SORT-STRING", "ORG", "org", "X-VK-ORG-YOMI",
                                            "EMAIL", "Email", "TEL", "tel", "TITLE", "ADR", "URL", "NOTE",
                                            "NOTES", "NICK", "TELX", "X-VK-ORG-YOMI-AND-MORE", "BEGIN", "END",
                                            "TE", "Q", "B", "7", "E", "TYPE", ""};
    const std::vector<std::string> params = {"", ";WORK", ";HOME", ";VOICE", ";FAX", ";TYPE=WORK,VOICE",
                                             ";ENCODING=QUOTED-PRINTABLE", ";QUOTED-PRINTABLE", ";7bit;;", ";BASE64",
                                             ";CHARSET=SHIFT_JIS", ";type=fax", ";Encoding=Base64", ";X-E=1,2",
                                             ";Quoted-Printable"};
    // The texts ending in an equals sign turn into soft breaks once a line end follows, and the
    // bytes 81 40 are the full-width blank at which a name can be split too.
    const std::vector<std::string> values = {"Last;First;;;", "a b", "=41=42;=43", "\x82\xa0\x81\x40\x82\xa2",
                                             "bWVtbw==", " \tpadded", "", "x=", "1;2;3;4;5;6;7", "=\r\n",
                                             "Last First", "ab="};
    const std::vector<std::string> headers = {"Content-Type: text/x-vcard\r\n",
                                              "Content-Type: text/x-vcard\r\nContent-Transfer-Encoding: 7bit\r\n",
                                              "Content-Type: text/x-vcard\r\nContent-Transfer-Encoding: quoted-printable\r\n"};
    std::mt19937 random(142);
    for (int round = 0; round < 600; ++round) {
        std::string body = random() % 4 == 0 ? "junk\r\n" : "";
        body += random() % 3 == 0 ? "begin: vCard\r\n" : "BEGIN:VCARD\r\n";
        for (int k = static_cast<int>(random() % 14); k > 0; --k) {
            std::string line = names[random() % names.size()];
            for (int m = static_cast<int>(random() % 3); m > 0; --m) line += params[random() % params.size()];
            // One line in eight gets no colon. A double colon checks that the second one stays in
            // the value.
            if (random() % 8 != 0) line += random() % 10 == 0 ? "::" : ":";
            line += values[random() % values.size()];
            // A lone CR ends a line as well, but moves the place where a soft break is looked for.
            line += random() % 12 == 0 ? "\r" : "\r\n";
            body += line;
        }
        if (random() % 5 != 0) body += "END:VCARD\r\n";
        // Text without a line end after the card, which must not become a line.
        if (random() % 4 == 0) body += "after";
        const std::string raw = headers[random() % headers.size()] + "\r\n" + body;
        const ReferenceCard expected = ReadByTheRules(raw, "kept");
        PartOnText part(raw);
        HVCard card;
        // The same earlier title that the reference was given, so a card without TITLE must show
        // it in both.
        card.SetValue("VCardTitle", Chars("kept"));
        card.SetSource(&part.Part());
        ASSERT_EQ(expected.parsed ? 1 : 0, card.Read()) << Hex(raw);
        // Without a card there are no records to compare; the answer of Read has been checked
        // above.
        if (!expected.parsed) continue;
        // A fatal check, since the loop below indexes the reference's lists by the card's count.
        ASSERT_EQ(static_cast<int32_t>(expected.names.size()), card.GetLineCount()) << Hex(raw);
        // Whole texts: a quoted-printable part may decode to NUL bytes.
        auto whole = [](const HString& text) { return Hex(std::string(text.GetText(), text.GetLength())); };
        for (int32_t i = 0; i < card.GetLineCount(); ++i) {
            EXPECT_EQ(Hex(expected.names[i]), whole(card.GetLineName(i))) << Hex(raw);
            EXPECT_EQ(Hex(expected.values[i]), whole(card.GetLineValue(i))) << Hex(raw);
            EXPECT_EQ(Hex(expected.raws[i]), whole(card.GetLineRaw(i))) << Hex(raw);
        }
        for (int32_t slot = 0; slot < HVCard::kValueCount; ++slot) {
            EXPECT_EQ(whole(expected.slots[slot]), whole(card.GetText(slot))) << HVCard::kValueNames[slot] << " " << Hex(raw);
        }
    }
}

// The name lookup is compared with a plain search through the table using HStrCmpNoCase, so a
// faster lookup has to accept and refuse exactly the same names.
TEST(HVCardTest, ValueNamesAnswerAsTheirCompareWithoutCase) {
    // Every name in random case, names one letter longer or shorter, with a
    // byte changed, or with a double-byte character in them.
    std::mt19937 random(142);
    for (int round = 0; round < 3000; ++round) {
        std::string name = HVCard::kValueNames[random() % HVCard::kValueCount];
        // Flipping bit 0x20 changes the case of an ASCII letter; the test before it leaves other
        // characters as they are.
        for (char& c : name) {
            if (random() % 2 == 0 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c ^= 0x20;
        }
        switch (random() % 6) {
            case 0: name += 'x'; break;
            case 1: name.pop_back(); break;
            // The new byte may happen to be the old letter or its other case, so a changed name
            // can still be a valid one. That is why the expected slot is searched for below and
            // not taken as missing.
            case 2: name[random() % name.size()] = static_cast<char>('A' + random() % 60); break;
            case 3: name.insert(random() % name.size(), "\x82\xa0"); break;
            default: break;
        }
        // Stays -1 when no name matches; setting must then change no slot, and reading by that
        // name must give an empty text.
        int32_t expected = -1;
        for (int32_t i = 0; i < HVCard::kValueCount && expected < 0; ++i) {
            if (HStrCmpNoCase(name.c_str(), HVCard::kValueNames[i]) == 0) expected = i;
        }
        HVCard card;
        card.SetValue(name.c_str(), Chars("v"));
        for (int32_t i = 0; i < HVCard::kValueCount; ++i) {
            // All slots are looked at, so a value stored under the wrong name is found too.
            EXPECT_EQ(i == expected ? "v" : "", std::string(card.GetText(i).GetText())) << name;
        }
        EXPECT_EQ(expected < 0 ? "" : "v", Text(card.GetValue(name.c_str()))) << name;
    }
    HVCard card;
    // A null name is accepted in both directions: nothing is stored and the answer is empty.
    card.SetValue(nullptr, Chars("v"));
    EXPECT_EQ("", Text(card.GetValue(nullptr)));
    // Names of every length up to past the longest, cut from each name.
    for (int32_t i = 0; i < HVCard::kValueCount; ++i) {
        // The added letters give names longer than the real one. Of all the cuts from length 0 up,
        // only the one equal to the full name may reach the slot.
        const std::string whole = std::string(HVCard::kValueNames[i]) + "Extra";
        for (size_t length = 0; length <= whole.size(); ++length) {
            const std::string name = whole.substr(0, length);
            HVCard cut;
            cut.SetValue(name.c_str(), Chars("v"));
            EXPECT_EQ(name == HVCard::kValueNames[i] ? "v" : "",
                      std::string(cut.GetText(i).GetText()))
                << name;
        }
    }
}

// The expected line is made with HString::Format, so the writer's own way of forming the digits
// must give the same characters, leading zeros included.
TEST(HVCardTest, TimeZoneLineAsTheFormatWritesIt) {
    // Zones of whole and odd offsets on both sides, hours of two digits.
    for (const char* zone : {"Pacific/Kiritimati", "Asia/Kathmandu", "Pacific/Marquesas", "Pacific/Pago_Pago",
                             "Asia/Kolkata", "Europe/London", "America/Caracas"}) {
        setenv("TZ", zone, 1);
        tzset();
        // One moment in early 1971, one in January 2026 and one in July 2026, so a zone with
        // summer time such as London is seen with different offsets.
        for (int32_t now : {34000000, 1768435200, 1784000000}) {
            HSetCurrentTime(now);
            const time_t at = now;
            std::tm local{};
            localtime_r(&at, &local);
            // For Kathmandu the offset is 20700 seconds: 20700 / 3600 = 5 and the remaining 2700 /
            // 60 = 45, which gives +05:45.
            const long offset = local.tm_gmtoff;
            const unsigned long magnitude = static_cast<unsigned long>(offset < 0 ? -offset : offset);
            HString line;
            line.Format("%s:%c%02lu:%02lu%s", "TZ", offset < 0 ? '-' : '+', magnitude / 3600,
                        (magnitude % 3600) / 60, "\r\n");
            HVCard card;
            HString out;
            card.Write(out);
            EXPECT_NE(std::string(out.GetText()).find(std::string("\r\n") + line.GetText() + "END:VCARD\r\n"),
                      std::string::npos)
                << zone << " " << now;
        }
    }
    HSetCurrentTime(0);
    // Puts the zone back for later tests, as it outlives this one.
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
}

}  // namespace
