// The reader of sibling products' notification mails: mails built and
// signed by Python's email package (tests/QorinObject/Notify/notify_mail.py)
// read field by field and compared with Python's own reading (digest input
// byte for byte, decoded values, dates, body abstracts); the rejections,
// the domain and icon rules, header decoding in both conversion modes, and
// storing for the login user through the reader factory of the receive.

#include "QorinObject/Notify/HNotifyMail.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "NotifyStoreSupport.h"
#include "QorinObject/Mail/HMailHeaderCreator.h"
#include "QorinObject/Mail/HMailReceive.h"
#include "QorinObject/Notify/HAlertImport.h"
#include "QorinObject/Notify/HExternalNotify.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HDigest.h"
#include "db/HDBRecordNotices.h"
#include "maillib/PythonOracle.h"

namespace {

using notify_test::NotifyStoreTest;
using notify_test::NotifyTest;
using notify_test::Source;

// 41 characters, as the shared text of the family.
constexpr const char* kSecret = "test-only shared digest text 0123456789ab";
constexpr int32_t kNow = 1800000000;

std::string Str(const HString& s) { return std::string(s.GetText(), s.GetLength()); }

// One mail of notify_mail.py with what Python read from it.
struct PythonMail {
    std::string header;
    std::string body;
    std::string input;
    std::map<std::string, std::string> fields;
};

std::string Unhex(const std::string& hex) { return hex == "-" ? "" : oracle::Unhex(hex); }

std::string RunScript(const std::string& extra) {
    return test_components::CommandOutput("python3 '" + Source() +
                                          "/tests/QorinObject/Notify/notify_mail.py' " +
                                          oracle::Hex(kSecret) + extra + " 2>&1");
}

std::map<std::string, PythonMail> PythonMails() {
    std::map<std::string, PythonMail> mails;
    std::istringstream in(RunScript(""));
    std::string name;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string kind, a, b;
        words >> kind >> a >> b;
        if (kind == "CASE") name = a;
        if (kind == "HEADER") mails[name].header = Unhex(a);
        if (kind == "BODY") mails[name].body = Unhex(a);
        if (kind == "INPUT") mails[name].input = Unhex(a);
        if (kind == "FIELD") mails[name].fields[a] = Unhex(b);
    }
    return mails;
}

bool ParseMail(HNotifyMail& reader, const std::string& header, const std::string& body = "",
               int32_t mode = kNotifyMailModeSjis) {
    return reader.Parse(header.data(), static_cast<int32_t>(header.size()), body.data(),
                        static_cast<int32_t>(body.size()), kNow, mode);
}

std::string Md5(const std::string& text) {
    HString out;
    MakeMD5Hex(out, text.data(), static_cast<int>(text.size()));
    return Str(out);
}

// A header block of the fields, signed under kSecret when `sign` is set.
std::string Signed(const std::vector<std::pair<std::string, std::string>>& fields,
                   bool sign = true) {
    std::string header = "From: sender@example.jp\r\nSubject: plain\r\n";
    std::string input;
    for (const auto& [name, value] : fields) {
        header += name + ": " + value + "\r\n";
        if (name.rfind("X-Brenla-Notify", 0) == 0 && !value.empty()) {
            input += (input.empty() ? "" : "-") + value;
        }
    }
    if (sign) header += "X-Brenla-Notify-Digest: " + Md5(input + "-" + kSecret) + "\r\n";
    return header + "\r\n";
}

class NotifyMailTest : public NotifyTest {
protected:
    void SetUp() override {
        NotifyTest::SetUp();
        ResetAllowedNotifyDomains();
        HSetCurrentTime(kNow);
        reader_.SetDigestText(kSecret);
    }
    void TearDown() override {
        ResetAllowedNotifyDomains();
        HSetCurrentTime(0);
        NotifyTest::TearDown();
    }
    HNotifyMail reader_;
};

TEST_F(NotifyMailTest, PythonMailsReadAsPythonReadsThem) {
    REQUIRE_COMPONENT(oracle::HavePython(), "python3 with email");
    REQUIRE_COMPONENT(!Source().empty(), "QORIN_SOURCE_DIR");
    const std::map<std::string, PythonMail> mails = PythonMails();
    ASSERT_EQ(mails.size(), 9u);
    for (const auto& [name, mail] : mails) {
        SCOPED_TRACE(name);
        const bool accepted = ParseMail(reader_, mail.header, mail.body);
        EXPECT_EQ(accepted, name != "unsigned");
        EXPECT_EQ(reader_.GetDigestInput(), mail.input);
        const NotifyMailData& data = reader_.GetData();
        const std::map<std::string, std::string> got = {
            {"App-Name", Str(data.AppName)}, {"App-Ver", Str(data.AppVer)},
            {"App-UniqueID", Str(data.AppUniqueID)}, {"App-URL", Str(data.AppURL)},
            {"Name", Str(data.Name)}, {"Subject", Str(data.Subject)},
            {"Date", std::to_string(data.Date)}, {"Abstract", Str(data.Abstract)},
            {"IconURL", Str(data.IconURL)},
        };
        EXPECT_EQ(got, mail.fields);
        EXPECT_EQ(data.ReceivedTime, kNow);
        if (accepted) {
            EXPECT_TRUE(reader_.PassedByDigest());
        }
    }

    // One byte changed in a signed value: the digest fails, and only the
    // domain rule can still accept the mail.
    std::string changed = mails.at("signed_words").header;
    changed[changed.find("yarl-0001-7")] = 'Y';
    EXPECT_FALSE(ParseMail(reader_, changed));
    AddAllowedNotifyDomain("HTTP://Yarl.Example.jp");
    EXPECT_TRUE(ParseMail(reader_, changed));
    EXPECT_FALSE(reader_.PassedByDigest());
    // Another shared text signs nothing: the Juvet mail's address is not
    // allowed, the Yarl mail's is.
    reader_.SetDigestText("another text of forty-one characters.....");
    EXPECT_FALSE(ParseMail(reader_, mails.at("signed_sjis_euc").header));
    EXPECT_TRUE(ParseMail(reader_, mails.at("signed_words").header));
    EXPECT_FALSE(reader_.PassedByDigest());
    // The receiving rule of the header writer reads the same digest.
    const std::string& header = mails.at("folded_plain").header;
    EXPECT_TRUE(VerifyNotifyDigest(header.data(), static_cast<int32_t>(header.size()), kSecret));
}

TEST_F(NotifyMailTest, RejectedMails) {
    const std::pair<std::string, std::string> name{"X-Brenla-Notify-App-Name", "Brenla Yarl"};
    const std::pair<std::string, std::string> url{"X-Brenla-Notify-App-URL",
                                                  "http://yarl.example.jp/x"};
    struct Case {
        const char* what;
        std::string header;
    } cases[] = {
        {"only the digest", "X-Brenla-Notify-Digest: " + Md5(std::string("-") + kSecret) +
                                "\r\n\r\n"},
        {"no App-Name", Signed({url, {"X-Brenla-Notify-Subject", "s"}})},
        {"no App-URL, valid digest", Signed({name, {"X-Brenla-Notify-Subject", "s"}})},
        {"bad digest, no allowed domains", Signed({name, url}, false)},
        {"App-URL of another scheme", Signed({name, {"X-Brenla-Notify-App-URL",
                                                     "javascript:alert(1)"}})},
        {"empty header", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(ParseMail(reader_, c.header));
    }
    EXPECT_FALSE(reader_.Parse(nullptr, 0, nullptr, 0, kNow, 3));
    // The same mail signed is accepted; without a shared text no digest
    // counts and only the domain rule remains.
    EXPECT_TRUE(ParseMail(reader_, Signed({name, url})));
    reader_.SetDigestText("");
    EXPECT_FALSE(ParseMail(reader_, Signed({name, url})));
    AddAllowedNotifyDomain("http://yarl.example.jp");
    EXPECT_TRUE(ParseMail(reader_, Signed({name, url})));
}

TEST_F(NotifyMailTest, DomainsMatchAtTheHostOnly) {
    struct Case {
        const char* entry;
        const char* url;
        bool match;
    } cases[] = {
        {"http://example.com", "HTTP://EXAMPLE.COM/page", true},
        {"http://example.com", "http://example.com", true},
        {"http://example.com", "http://example.com:8080/x", true},
        {"http://example.com", "http://example.com?x=1", true},
        {"http://example.com", "http://example.com.evil.net/", false},
        {"http://example.com", "http://example.com@evil.net/", false},
        {"https://example.com", "http://example.com/", false},
        {"http://example.com/app/", "http://example.com/app/x", true},
        {"http://example.com/app/", "http://example.com/apps", false},
        {"http://example.com", "http://example.co", false},
        {"", "http://example.com", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reader_.MatchDomain(c.url, c.entry), c.match) << c.entry << " " << c.url;
    }
    EXPECT_FALSE(reader_.IsAllowedURL("http://example.com/"));
    AddAllowedNotifyDomain("https://a.example.jp");
    AddAllowedNotifyDomain("https://a.example.jp");
    AddAllowedNotifyDomain("http://example.com");
    EXPECT_EQ(GetAllowedNotifyDomains().size(), 2u);
    EXPECT_TRUE(reader_.IsAllowedURL("http://example.com/"));
    EXPECT_FALSE(reader_.IsAllowedURL(""));
}

TEST_F(NotifyMailTest, IconsByProductAndSource) {
    AddAllowedNotifyDomain("http://yarl.example.jp");
    const std::pair<std::string, std::string> url{"X-Brenla-Notify-App-URL",
                                                  "http://yarl.example.jp/x"};
    struct Case {
        const char* appName;
        const char* icon;  // null: no Icon-URL field
        bool sign;
        const char* kept;
    } cases[] = {
        {"brenla yarl", nullptr, false, "notify_yarl16.png"},
        {"Brenla Pindrake", nullptr, true, "notify_pindrake16.png"},
        {"Brenla Tamvik", nullptr, true, ""},
        {"Brenla Yarl", "http://cdn.example.net/i.png", false, ""},
        {"Brenla Yarl", "http://cdn.example.net/i.png", true, "http://cdn.example.net/i.png"},
        {"Brenla Yarl", "http://yarl.example.jp/i.png", false, "http://yarl.example.jp/i.png"},
        {"Brenla Yarl", "javascript:alert(1)", true, ""},
        {"Brenla Yarl", "data:image/png;base64,AAAA", true, ""},
        {"Brenla Yarl", "icon.png", true, ""},
        {"Brenla Yarl", "notify_juvet16.png", false, "notify_juvet16.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.appName) + " " + (c.icon != nullptr ? c.icon : "-"));
        std::vector<std::pair<std::string, std::string>> fields = {
            {"X-Brenla-Notify-App-Name", c.appName}, url};
        if (c.icon != nullptr) fields.emplace_back("X-Brenla-Notify-Icon-URL", c.icon);
        ASSERT_TRUE(ParseMail(reader_, Signed(fields, c.sign)));
        EXPECT_EQ(reader_.PassedByDigest(), c.sign);
        EXPECT_EQ(Str(reader_.GetData().IconURL), c.kept);
    }
}

TEST_F(NotifyMailTest, HeaderWalkAndFields) {
    // Lower-case names, a field without a colon, folding with a tab, a
    // value that is only blanks, unknown "X-Brenla-" fields collected but
    // outside the digest input, a bare CR inside a value, and body-like
    // lines after the blank line that must not count.
    const std::string header =
        "x-brenla-notify-app-name:  Brenla Juvet \r\n"
        "no colon here\r\n"
        "X-BRENLA-NOTIFY-APP-URL: http://juvet.example.jp/\r\n\tpart two\r\n"
        "X-Brenla-Notify-Empty:   \r\n"
        "X-Brenla-Other: not in the digest\r\n"
        "Content-Type: Text/Plain; format=flowed; charset=\"UTF-8\"\r\n"
        "Content-Transfer-Encoding:  Base64 \r\n"
        "X-Brenla-Notify-Version: 2.5\r\n"
        "\r\n"
        "X-Brenla-Notify-Name: from the body\r\n";
    ParseMail(reader_, header);
    const NotifyMailData& data = reader_.GetData();
    EXPECT_EQ(Str(data.AppName), "Brenla Juvet");
    EXPECT_TRUE(data.hasAppName);
    EXPECT_EQ(Str(data.AppURL), "http://juvet.example.jp/ part two");
    EXPECT_FALSE(data.hasName);
    EXPECT_EQ(Str(reader_.GetVersion()), "2.5");
    EXPECT_EQ(Str(reader_.GetContentType()), "Text/Plain");
    EXPECT_EQ(Str(reader_.GetCharset()), "UTF-8");
    EXPECT_EQ(Str(reader_.GetTransferEncoding()), "Base64");
    ASSERT_EQ(reader_.GetItems().size(), 5u);
    EXPECT_EQ(Str(reader_.GetItems()[0].name), "x-brenla-notify-app-name");
    EXPECT_EQ(reader_.GetItems()[1].value, " http://juvet.example.jp/\r\n\tpart two");
    EXPECT_EQ(reader_.GetDigestInput(),
              "Brenla Juvet -http://juvet.example.jp/\r\n\tpart two--2.5");
    reader_.BuildDigestInput();
    EXPECT_EQ(reader_.GetDigestInput(),
              "Brenla Juvet -http://juvet.example.jp/\r\n\tpart two--2.5");
    // The last field needs its line end; the walk stops without one.
    const std::string cut = "X-Brenla-Notify-App-Name: A\r\nX-Brenla-Notify-App-URL: http://a";
    ParseMail(reader_, cut);
    EXPECT_EQ(Str(reader_.GetData().AppName), "A");
    EXPECT_FALSE(reader_.GetData().hasAppURL);
    // Every scan stays within the given length: a CR at the very end and a
    // buffer whose bytes after the length would continue the field.
    const std::string tail = "X-Brenla-Notify-App-Name: B\r\n X";
    reader_.Parse(tail.data(), static_cast<int32_t>(tail.size() - 2), nullptr, 0, kNow, 3);
    EXPECT_EQ(Str(reader_.GetData().AppName), "B");
}

TEST_F(NotifyMailTest, ConstructionAndClear) {
    HNotifyMailPersonal personal;
    EXPECT_EQ(Str(personal.GetVersion()), "1.0");
    EXPECT_EQ(personal.GetMode(), 3);
    EXPECT_FALSE(reader_.Store());
    ParseMail(reader_, Signed({{"X-Brenla-Notify-App-Name", "A"},
                               {"X-Brenla-Notify-Version", "9"}}),
              "body", 2);
    EXPECT_EQ(reader_.GetMode(), 2);
    EXPECT_EQ(Str(reader_.GetVersion()), "9");
    reader_.Clear();
    EXPECT_EQ(Str(reader_.GetVersion()), "1.0");
    EXPECT_EQ(reader_.GetMode(), 3);
    EXPECT_TRUE(reader_.GetItems().empty());
    EXPECT_TRUE(reader_.GetDigestInput().empty());
    EXPECT_TRUE(reader_.GetBody().empty());
    EXPECT_TRUE(reader_.GetData().AppName.IsEmpty());
    EXPECT_FALSE(reader_.GetData().hasAppName);

    HString text("http://a/b#c#d");
    EXPECT_TRUE(reader_.StripFragment(text));
    EXPECT_EQ(Str(text), "http://a/b");
    EXPECT_FALSE(reader_.StripFragment(text));
    HString first("#x");
    EXPECT_TRUE(reader_.StripFragment(first));
    EXPECT_TRUE(first.IsEmpty());
    // An unreadable date is the current time (the set clock runs on from
    // kNow, so a second may pass before the date is read).
    const int32_t before = HGetCurrentTime();
    reader_.SetDate("not a date");
    EXPECT_GE(reader_.GetData().Date, before);
    EXPECT_LE(reader_.GetData().Date, HGetCurrentTime());
    EXPECT_GE(before, kNow);
    EXPECT_EQ(Str(reader_.GetData().DateText), "not a date");
}

TEST_F(NotifyMailTest, EncodedWordsBecomeTheLocalCharset) {
    REQUIRE_COMPONENT(oracle::HavePython(), "python3 with email");
    REQUIRE_COMPONENT(!Source().empty(), "QORIN_SOURCE_DIR");
    std::istringstream in(RunScript(" words"));
    int words = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string kind, raw, sjis, euc;
        fields >> kind >> raw >> sjis >> euc;
        ASSERT_EQ(kind, "WORD") << line;
        ++words;
        const std::string value = oracle::Unhex(raw);
        SCOPED_TRACE(value);
        for (int32_t mode : {kNotifyMailModeSjis, kNotifyMailModeEuc}) {
            reader_.Clear();
            ParseMail(reader_, "X-Brenla-Notify-App-Name: x\r\n", "", mode);
            std::string out;
            ASSERT_TRUE(reader_.DecodeHeaderValue(value.data(), static_cast<int32_t>(value.size()),
                                                  HString("Subject"), out));
            EXPECT_EQ(oracle::Hex(out), mode == kNotifyMailModeSjis ? sjis : euc);
        }
    }
    EXPECT_EQ(words, 10);
}

TEST_F(NotifyMailTest, HeaderValueDecodingRules) {
    struct Case {
        const char* field;
        std::string raw;
        std::string decoded;
    } cases[] = {
        // Line ends dropped, the first blank after one becomes one space,
        // further blanks stay.
        {"Subject", "a\r\n b\r\n\t  c", "a b   c"},
        // Blanks between two words are no part of the text; text beside
        // a word keeps its blanks.
        {"Subject", "=?us-ascii?q?a?= \r\n =?us-ascii?q?b?=  x =?us-ascii?Q?c_d?=", "ab  x c d"},
        // Another letter is plain quoted-printable (an underscore stays).
        {"Subject", "=?us-ascii?x?c_d=41?=", "c_dA"},
        // Unknown charsets are copied as decoded.
        {"Subject", "=?iso-8859-1?b?6Q==?=", "\xE9"},
        // A word broken by a line end is copied up to it.
        {"Subject", "x =?a?b\r\n c", "x =?a?b c"},
        {"Subject", "=?a?b?c", "=?a?b?c"},
        // Content-Type and Content-Disposition drop a broken last word.
        {"Content-Type", "text/plain =?a?b", "text/plain "},
        {"content-disposition", "inline; =?a?", "inline; "},
        // A raw ISO-2022-JP value: from its ESC on the rest is converted.
        {"Subject", "Re: \x1B$B0!\x1B(B!", "Re: \x88\x9F!"},
        {"Subject", "", ""},
    };
    ParseMail(reader_, "X-Brenla-Notify-App-Name: x\r\n");
    for (const Case& c : cases) {
        std::string out = "stale";
        ASSERT_TRUE(reader_.DecodeHeaderValue(c.raw.data(), static_cast<int32_t>(c.raw.size()),
                                              HString(c.field), out));
        EXPECT_EQ(out, c.decoded) << c.raw;
    }
    // Mode 2 converts raw JIS to EUC-JP, other modes copy it.
    const std::string jis = "\x1B$B0!\x1B(B";
    std::string out;
    ParseMail(reader_, "X-Brenla-Notify-App-Name: x\r\n", "", kNotifyMailModeEuc);
    reader_.ConvertJis(out, jis.data(), static_cast<int32_t>(jis.size()));
    EXPECT_EQ(out, "\xB0\xA1");
    ParseMail(reader_, "X-Brenla-Notify-App-Name: x\r\n", "", 1);
    out.clear();
    reader_.ConvertJis(out, jis.data(), static_cast<int32_t>(jis.size()));
    EXPECT_EQ(out, jis);
}

TEST_F(NotifyMailTest, AbstractCutsWholeCharacters) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "a\x8A\xBF";  // 120 bytes
    text += "bbbbbbb\x8A\xBF";                         // that character would end at 129
    reader_.SetAbstract(text.c_str());
    const std::string cut = Str(reader_.GetData().Abstract);
    EXPECT_EQ(cut.size(), 127u);
    EXPECT_EQ(cut, text.substr(0, 127));
    reader_.SetAbstract("short");
    EXPECT_EQ(Str(reader_.GetData().Abstract), "short");
}

class NotifyMailStoreTest : public NotifyStoreTest {
protected:
    void SetUp() override {
        NotifyStoreTest::SetUp();
        ResetAllowedNotifyDomains();
        HSetCurrentTime(kNow);
        std::ofstream(root_ + "/qorin.ini") << "[Mail]\nNotifyDigestText=" << kSecret << "\n";
    }
    void TearDown() override {
        // The program's own registrations come back for the next test.
        RegisterDBRecordNotices();
        RegisterNotifyMailReader();
        ResetAllowedNotifyDomains();
        NotifyStoreTest::TearDown();
    }
};

TEST_F(NotifyMailStoreTest, StoredForTheLoginUserOrTakenByTheDatabaseApplication) {
    const std::string header = Signed({{"X-Brenla-Notify-App-Name", "Brenla Stravenlox"},
                                       {"X-Brenla-Notify-App-URL", "http://s.example.jp/1#a"},
                                       {"X-Brenla-Notify-Subject", "changed"}});
    std::vector<std::string> offered;
    int32_t taken = 1;
    SetOwnNotifyMailHandler([&](NotifyMailData* data) {
        offered.push_back(std::string(data->AppName.GetText()) + "|" +
                          (data->hasHeaders ? "headers" : "none"));
        return taken;
    });
    HNotifyMailPersonal personal;
    ASSERT_TRUE(ParseMail(personal, header));
    EXPECT_TRUE(personal.PassedByDigest());
    EXPECT_TRUE(personal.Store());
    EXPECT_EQ(offered, std::vector<std::string>{"Brenla Stravenlox|headers"});
    EXPECT_EQ(FindNamedNotify("Brenla Stravenlox-http://s.example.jp/1"), nullptr);
    // The handler gets the header block and finds the digest in it.
    EXPECT_TRUE(VerifyNotifyDigest(personal.GetData().Headers.GetText(),
                                   personal.GetData().Headers.GetLength(), kSecret));

    taken = 0;
    EXPECT_TRUE(personal.Store());
    HObject* notice = FindNamedNotify("Brenla Stravenlox-http://s.example.jp/1");
    ASSERT_NE(notice, nullptr);
    EXPECT_STREQ(notice->GetValue("Subject").GetText(), "changed");
    EXPECT_STREQ(notice->GetValue("IconURL").GetText(), "notify_stravenlox16.png");
    EXPECT_STREQ(notice->GetValue("Name").GetText(), "sender@example.jp");
    EXPECT_EQ(notice->GetValue("RTime").GetInt(), kNow);
}

TEST_F(NotifyMailStoreTest, ReaderFactoryFollowsTheSwitchesAndFillsTheDomains) {
    AddAllowDomain("http://", "juvet.example.jp");
    AddAllowDomain("https://", "yarl.example.jp/app/");
    RegisterNotifyMailReader();
    std::unique_ptr<HNotifyMailParser> reader = MakeNotifyMailReader();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(GetAllowedNotifyDomains().size(), 2u);
    // An unsigned mail from an allowed address is read and stored.
    const std::string header = Signed({{"X-Brenla-Notify-App-Name", "Brenla Juvet"},
                                       {"X-Brenla-Notify-App-URL", "http://juvet.example.jp/9"},
                                       {"X-Brenla-Notify-App-UniqueID", "j-9"}},
                                      false);
    ASSERT_TRUE(reader->Parse(header.data(), static_cast<int32_t>(header.size()), nullptr, 0,
                              kNow, 3));
    EXPECT_TRUE(reader->Store());
    EXPECT_NE(FindNamedNotify("Brenla Juvet-j-9"), nullptr);
    reader->Clear();
    // A second receive does not add the entries twice.
    EXPECT_NE(MakeNotifyMailReader(), nullptr);
    EXPECT_EQ(GetAllowedNotifyDomains().size(), 2u);

    SetUserNotifyOn(false);
    EXPECT_EQ(MakeNotifyMailReader(), nullptr);
    SetUserNotifyOn(true);
    SetExternalNotifyDenied(true);
    EXPECT_EQ(MakeNotifyMailReader(), nullptr);
}

}  // namespace
