// The vCard object: its eighteen values, the vCard 2.1 writer, and reading
// the first card of a mail part.

#include "QorinObject/Address/HVCard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "QorinObject/Mail/HMailParts.h"
#include "VESKTools/HValue.h"
#include "maillib/MimePart.h"

namespace {

std::string Text(const HValue& value) { return value.GetText(); }

// A mail part on its own record.
class PartOnText {
public:
    explicit PartOnText(const std::string& raw) {
        MimePartInit(&m_record);
        MimePartLoad(&m_record, raw.data(), static_cast<int32_t>(raw.size()), 3);
        m_part = std::make_unique<HMailPart>(&m_record, nullptr);
    }
    ~PartOnText() {
        m_part.reset();
        MimePartFree(&m_record);
    }
    HMailPart& Part() { return *m_part; }

private:
    MimePart m_record;
    std::unique_ptr<HMailPart> m_part;
};

std::string Card(const std::string& header, const std::string& body) {
    return header + "\r\n" + body;
}

// The values after reading the card text of a text/x-vcard part.
struct Read {
    explicit Read(const std::string& body,
                  const std::string& header = "Content-Type: text/x-vcard\r\n")
        : part(Card(header, body)), card(&part.Part()) {}
    std::string operator[](const char* name) { return Text(card.GetValue(name)); }
    PartOnText part;
    HVCard card;
};

TEST(HVCardTest, ValuesByName) {
    HVCard card;
    EXPECT_EQ(Text(card.GetValue("VCardTitle")), "");
    for (const char* name : HVCard::kValueNames) card.SetValue(name, HValue(name));
    for (int32_t i = 0; i < HVCard::kValueCount; ++i) {
        EXPECT_EQ(Text(card.GetValue(HVCard::kValueNames[i])), HVCard::kValueNames[i]);
        EXPECT_STREQ(card.GetText(i).GetText(), HVCard::kValueNames[i]);
    }
    EXPECT_EQ(Text(card.GetValue("vcardcompanyzip")), "VCardCompanyZip") << "names without case";
    card.SetValue("Other", HValue("x"));
    EXPECT_EQ(card.GetValue("Other").GetType(), HValue::TYPE_EMPTY);
    card.SetValue("VCardTitle", HValue(12));
    EXPECT_EQ(Text(card.GetValue("VCardTitle")), "12");
    EXPECT_EQ(card.Read(), 0) << "no source";
    HString escaped("a\r\nb\rc\n");
    HVCard::EscapeLineBreaks(escaped);
    EXPECT_STREQ(escaped.GetText(), "a\\nb\rc\n");
}

TEST(HVCardTest, WriterFormsVCard21) {
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    HVCard card;
    card.SetValue("VCardFirstName", HValue("Taro"));
    HString out("old text");
    EXPECT_EQ(card.Write(out), 1);
    EXPECT_STREQ(out.GetText(),
                 "BEGIN:VCARD\r\n"
                 "VERSION:2.1\r\n"
                 "PRODID:-//Brenla, Inc.//Brenla(R) Tamvik 7.0//JP\r\n"
                 "FN;ENCODING=QUOTED-PRINTABLE:Taro\r\n"
                 "TZ:+09:00\r\n"
                 "END:VCARD\r\n");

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

TEST(HVCardTest, ReaderRules) {
    const struct {
        const char* what;
        std::string body;
        const char* name;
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
    for (const auto& c : cases) {
        Read card(c.body);
        EXPECT_TRUE(card.card.IsParsed()) << c.what;
        EXPECT_EQ(card[c.name], c.value) << c.what;
    }

    // A UTF-8 part's values come out in Shift_JIS.
    Read utf8("BEGIN:VCARD\r\nN:\xe5\xb1\xb1\xe7\x94\xb0;\r\nEND:VCARD\r\n",
              "Content-Type: text/x-vcard; charset=UTF-8\r\n");
    EXPECT_EQ(utf8["VCardLastName"], "\x8e\x52\x93\x63");
    // A quoted-printable part joins soft breaks of every line.
    Read qp("BEGIN:VCARD\r\nNOTE:ab=\r\ncd\r\nEND:VCARD\r\n",
            "Content-Type: text/x-vcard\r\nContent-Transfer-Encoding: quoted-printable\r\n");
    EXPECT_EQ(qp["VCardCompanyMemo"], "abcd") << "the part's transfer decoding joined the lines";
}

TEST(HVCardTest, ReadFailuresLeaveTheCardUnread) {
    const char* bodies[] = {
        "BEGIN:VCARD\nN:a;b\nEND:VCARD\n",  // no CR: no lines
        "no card here\r\n",
        "",
    };
    for (const char* body : bodies) {
        Read card(body);
        EXPECT_FALSE(card.card.IsParsed()) << body;
        EXPECT_EQ(card.card.Read(), 0) << body;
        EXPECT_EQ(card["VCardLastName"], "");
    }
    // A last line without CR is lost.
    Read lost("BEGIN:VCARD\r\nN:a;b");
    EXPECT_TRUE(lost.card.IsParsed());
    EXPECT_EQ(lost["VCardLastName"], "");
    // Values set before a read stay unless the card has them.
    PartOnText part(
        Card("Content-Type: text/x-vcard\r\n", "BEGIN:VCARD\r\nTITLE:t\r\nEND:VCARD\r\n"));
    HVCard card;
    card.SetValue("VCardCompanyMemo", HValue("kept"));
    card.SetSource(&part.Part());
    EXPECT_EQ(card.Read(), 1);
    EXPECT_EQ(card.Read(), 1) << "once read, read";
    EXPECT_EQ(Text(card.GetValue("VCardCompanyMemo")), "kept");
    EXPECT_EQ(Text(card.GetValue("VCardTitle")), "t");
}

}  // namespace
