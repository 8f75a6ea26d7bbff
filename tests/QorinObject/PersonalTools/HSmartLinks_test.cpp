// Mobile login links: the base URL rules, the refusals, and links mailed end
// to end through a real SMTP server (aiosmtpd), once through the system
// account and once through the recipient's own account behind POP before
// SMTP on a real dovecot. The saved mails are read with Python's email
// module and the links taken apart with urllib.parse.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "QorinObject/Mail/HMailAccount.h"
#include "QorinObject/Mail/HMailServers.h"
#include "QorinObject/PersonalTools/HSmartAccounts.h"
#include "QorinObject/PersonalTools/HSmartLinks.h"
#include "QorinObject/PersonalTools/SmartTestSupport.h"
#include "TestComponents.h"
#include "db/NotifyMailServers.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "system/HSystemSettings.h"

namespace {

using mail_logic_test::Raised;

// One set of servers serves the whole suite. It exists from SetUpTestSuite() to
// TearDownTestSuite() and is null outside that span.
notify_servers::Servers* g_servers = nullptr;

// Every saved mail, in order, as "From|To|Subject|X-Mailer|base|sa|lk"; the
// link is the whole text/plain body, with exactly one "sa" and one "lk".
constexpr const char* kReadMails = R"PY(
import email, email.policy, email.utils, glob, sys, urllib.parse
for path in sorted(glob.glob(sys.argv[1] + "/*.eml")):
    m = email.message_from_bytes(open(path, "rb").read(), policy=email.policy.default)
    assert m.get_content_type() == "text/plain", m.get_content_type()
    link = m.get_content().strip()
    u = urllib.parse.urlsplit(link)
    q = urllib.parse.parse_qs(u.query, strict_parsing=True)
    assert sorted(q) == ["lk", "sa"] and all(len(v) == 1 for v in q.values()), q
    base = urllib.parse.urlunsplit((u.scheme, u.netloc, u.path, "", ""))
    addr = lambda h: email.utils.parseaddr(str(m[h]))[1]
    print("|".join([addr("From"), addr("To"), m["Subject"], m["X-Mailer"], base,
                    q["sa"][0], q["lk"][0]]))
)PY";

// The fields stand in the order in which the reader script prints them. Mails() fills them by
// position, so a change of order has to be made in the script as well.
struct Mail {
    std::string from, to, subject, mailer, base, sa, lk;
};

// A test sets the base URL, the accounts and a mail route, and SendMobileURLs() sends the links to
// the local SMTP server. After NextRun(true), Mails() reads what the server saved, and the key in
// each link is compared with the stored "_LKey".
class SmartLinkTest : public smart_test::SmartTest {
protected:
    static void SetUpTestSuite() { g_servers = new notify_servers::Servers(true); }
    static void TearDownTestSuite() {
        delete g_servers;
        g_servers = nullptr;
    }
    void SetUp() override {
        SmartTest::SetUp();
        // A fatal failure in the base SetUp() returns from that function alone, so it has to be
        // checked here before going on.
        if (HasFatalFailure()) return;
        // The servers outlive the single test, so mails left by an earlier one would spoil the
        // counts.
        g_servers->ClearMails();
    }

    // The text is empty when the server is available; otherwise it says what is missing and
    // becomes the reason given for the test.
    bool HaveSmtp() {
        return test_components::Available(g_servers->smtpMissing.empty(), g_servers->smtpMissing);
    }
    bool HavePop() {
        return test_components::Available(g_servers->popMissing.empty(), g_servers->popMissing);
    }
    // Passes the address as its own repetition, sets no password, and neither forbids mobile use
    // nor asks for a terminal ID.
    void Account(size_t user, const char* name, const char* mobile) {
        SetSmartAccount(UserID(user), name, mobile, mobile, "", "", false, false);
    }
    // The system account, allowed to send links, pointing at aiosmtpd.
    void UseSystemAccount() {
        HObject* config = GetMailConfig();
        // This flag opens the system account to links. Setting it to 0 while mail use is denied
        // leads to error 14707, as a test below shows.
        config->SetInt("AvailableKURL", 1);
        config->SetString("SMTP", "127.0.0.1");
        config->SetInt("SMTPPort", g_servers->smtpPort);
        config->SetString("Mail", "system@example.jp");
    }
    std::vector<Mail> Mails() {
        std::vector<Mail> mails;
        if (!test_components::HavePython("email, urllib.parse")) return mails;
        const std::string script = g_servers->dir + "/read_mails.py";
        // The temporary stream is closed at the end of the statement, so the script is completely
        // written before Python is started on it.
        std::ofstream(script) << kReadMails;
        std::istringstream out(message_test::RunCommand("python3 '" + script + "' '" +
                                                        g_servers->mails + "'"));
        for (std::string line; std::getline(out, line);) {
            std::vector<std::string> f;
            std::istringstream fields(line);
            // A line that ends in "|" gives no last empty field here, so a mail with an empty key
            // would yield 6 fields and be reported below.
            for (std::string x; std::getline(fields, x, '|');) f.push_back(x);
            // A line of another shape is a failure, but the remaining mails are still read.
            if (f.size() != 7) {
                ADD_FAILURE() << "reader: " << line;
                continue;
            }
            mails.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6]});
        }
        return mails;
    }
    // A token that cannot be decoded gives a fixed text instead of an empty string, so the
    // comparison fails with a message that tells why.
    static std::string Unscrambled(const std::string& token) {
        HString plain;
        if (!plain.DecodeScrambledHex(token.c_str(), nullptr)) return "<undecodable>";
        return plain.GetText();
    }
};

TEST_F(SmartLinkTest, BaseURLIsCheckedCutAndStored) {
    // An accepted URL is cut at the first "?" or "&", whichever comes first: "k.cgi&x=1?y" keeps
    // "k.cgi". The refused rows have another script name, another scheme or none, no host, a user
    // part before "@", a blank, line breaks, or "CGI" in capitals.
    struct Case {
        const char* given;
        const char* stored;  // null: refused with 16504
    } cases[] = {
        {"http://h/x/k.cgi?page=x", "http://h/x/k.cgi"},
        {"https://m.example.jp/o/k.cgi&x=1?y", "https://m.example.jp/o/k.cgi"},
        {"http://h/x/index.cgi", nullptr},
        {"ftp://h/k.cgi", nullptr},
        {"httpk.cgi", nullptr},
        {"http:///k.cgi", nullptr},
        {"http://evil.example@h/k.cgi", nullptr},
        {"http://h/a b/k.cgi", nullptr},
        {"http://h/\r\nk.cgi", nullptr},
        {"http://h/k.CGI", nullptr},
    };
    for (const Case& c : cases) {
        // Puts a known URL in place before each row, to show that a refused one leaves the stored
        // value as it was.
        SetMobileURL("http://before/k.cgi");
        const std::string raised = Raised([&] { SetMobileURL(c.given); });
        HString base;
        ASSERT_TRUE(GetMobileBaseURL(base, false));
        if (c.stored == nullptr) {
            EXPECT_EQ("SmartException 16504", raised) << c.given;
            EXPECT_STREQ("http://before/k.cgi", base.GetText()) << c.given;
        } else {
            EXPECT_EQ("none", raised) << c.given;
            EXPECT_STREQ(c.stored, base.GetText()) << c.given;
        }
    }
    // An empty URL is not refused: it removes the setting. The getter then returns false or, when
    // its flag is true, raises 16506.
    SetMobileURL("");
    HString base;
    EXPECT_FALSE(GetMobileBaseURL(base, false));
    EXPECT_EQ("SmartException 16506", Raised([&] { GetMobileBaseURL(base, true); }));
    // A URL stored before it was checked is not used.
    GetSystemSmart(false)->SetString("URL", "javascript:alert(1)//k.cgi");
    EXPECT_FALSE(GetMobileBaseURL(base, false));
    EXPECT_EQ("SmartException 16504", Raised([&] { GetMobileBaseURL(base, true); }));
}

TEST_F(SmartLinkTest, LinksNeedARecordANameAndAnAddress) {
    HString out;
    // Must run before SetMobileURL(), which creates the system record. A missing record is error
    // 501, unlike the 16506 for a record without a URL.
    EXPECT_FALSE(GetMobileBaseURL(out, false));  // no system record yet
    EXPECT_EQ("ServerException 501", Raised([&] { GetMobileBaseURL(out, true); }));
    EXPECT_FALSE(BuildMobileLoginURL(User(0), out, false));
    EXPECT_EQ("ServerException 501", Raised([&] { BuildMobileLoginURL(User(0), out, true); }));
    SetMobileURL("http://m.example.jp/k.cgi");
    // With the base URL in place, the empty login name is the one thing that prevents the link.
    Account(0, "", "t@phone.jp");
    EXPECT_EQ("SmartException 16502", Raised([&] { BuildMobileLoginURL(User(0), out, true); }));

    UseSystemAccount();
    Account(1, "hana-m", "");
    Account(2, "jiro-m", "j@phone.jp");
    // Set directly in the record because SetSmartAccount() refuses line feeds in an address. The
    // sender has to check again, or the second line would become a header of its own in the mail.
    GetUserSmart(User(2), false)->SetString("Mail", "j@phone.jp\r\nBcc: all@example.jp");
    // Each list holds a single user with a single fault, so each error has one cause.
    const uint32_t unknown[] = {99999};
    const uint32_t noRecord[] = {UserID(3)};
    const uint32_t noMail[] = {UserID(1)};
    const uint32_t badMail[] = {UserID(2)};
    EXPECT_EQ("ServerException 501", Raised([&] { SendMobileURLs(unknown, 1); }));
    EXPECT_EQ("ServerException 501", Raised([&] { SendMobileURLs(noRecord, 1); }));
    EXPECT_EQ("SmartException 16505", Raised([&] { SendMobileURLs(noMail, 1); }));
    EXPECT_EQ("ServerException 10201", Raised([&] { SendMobileURLs(badMail, 1); }));
    // Mail use denied and the system account closed to links.
    GetSystemMailSettings()->SetInt("DenyMailUse", 1);
    GetMailConfig()->SetInt("AvailableKURL", 0);
    // This user has no address either, yet the error is 14707 and not 16505: whether mail can be
    // sent at all is decided before the recipients are looked at.
    EXPECT_EQ("QorinException 14707", Raised([&] { SendMobileURLs(noMail, 1); }));
    Logout();
    // The denied mail settings are still in force, so the missing login is found before them.
    EXPECT_EQ("ServerException 10102", Raised([&] { SendMobileURLs(noMail, 1); }));
    // None of the refused calls may have sent a mail before raising its error.
    EXPECT_EQ(0, g_servers->MailCount());
}

TEST_F(SmartLinkTest, LinksThroughTheSystemAccountCarryNameTimeAndTheStoredKey) {
    REQUIRE_COMPONENT(HaveSmtp(), g_servers->smtpMissing);
    UseSystemAccount();
    // The query is cut off when the URL is stored; otherwise the links would carry "page" besides
    // their own two arguments.
    SetMobileURL("https://mobile.example.jp/m/k.cgi?page=Top");
    Account(0, "taro-m", "t@phone.jp");
    Account(1, "hana-m", "h@phone.jp");
    // The loop below expects the mails in the order of these IDs.
    const uint32_t ids[] = {UserID(0), UserID(1)};
    SendMobileURLs(ids, 2);
    NextRun(true);

    std::vector<Mail> mails = Mails();
    ASSERT_EQ(2u, mails.size());
    const std::map<std::string, std::string> stored = StoredSmart();
    const char* names[] = {"taro-m", "hana-m"};
    const char* phones[] = {"t@phone.jp", "h@phone.jp"};
    for (size_t i = 0; i < 2; ++i) {
        const Mail& m = mails[i];
        EXPECT_EQ("system@example.jp", m.from);
        EXPECT_EQ(phones[i], m.to);
        EXPECT_EQ("Brenla Tamvik", m.subject);
        EXPECT_EQ("Brenla Tamvik 9.0", m.mailer);
        EXPECT_EQ("https://mobile.example.jp/m/k.cgi", m.base);
        // "sa" decodes to the login name, a colon and the time of sending.
        EXPECT_EQ(std::string(names[i]) + ":" + std::to_string(kRunTime), Unscrambled(m.sa));
        // The key in the mail has to be the stored one, because a login is checked against the
        // record.
        EXPECT_EQ("string " + m.lk, stored.at(Key(i, "_LKey")));
    }

    // A second link for the same user: a new key, and only that one kept.
    // A user may ask for his own link.
    BecomeNonAdministratorRequest(0, 1);
    // Without this the two mails from above would be counted again.
    g_servers->ClearMails();
    const uint32_t own[] = {UserID(0)};
    SendMobileURLs(own, 1);
    NextRun(true);
    mails = Mails();
    ASSERT_EQ(1u, mails.size());
    // "stored" was read before the second link, so it still holds the old key; the next line reads
    // the rows anew.
    EXPECT_NE(stored.at(Key(0, "_LKey")), "string " + mails[0].lk);
    EXPECT_EQ("string " + mails[0].lk, StoredSmart().at(Key(0, "_LKey")));
    // Neither key nor token reaches the system log.
    for (const std::string& line : LogLines()) {
        EXPECT_EQ(std::string::npos, line.find(mails[0].lk)) << line;
        EXPECT_EQ(std::string::npos, line.find(mails[0].sa)) << line;
    }
}

TEST_F(SmartLinkTest, LinksThroughTheRecipientsOwnAccountLogInToPOPFirst) {
    REQUIRE_COMPONENT(HaveSmtp(), g_servers->smtpMissing);
    REQUIRE_COMPONENT(HavePop(), g_servers->popMissing);
    SetMobileURL("http://m.example.jp/k.cgi");
    Account(1, "hana-m", "h@phone.jp");
    // A server entry of its own, reached through the user's account, since this test does not set
    // up the system account.
    HObject* server = NewObjectOfClass("Object", GetMailServers());
    ASSERT_EQ(1, RequireCollection(GetMailServers())->Add(server));
    server->SetString("SMTP", "127.0.0.1");
    server->SetInt("SMTPPort", g_servers->smtpPort);
    server->SetString("POP3", "127.0.0.1");
    server->SetInt("POP3Port", g_servers->popPort);
    // Asks for a login to the POP server before the mail is handed to the SMTP server.
    server->SetInt("POPBeforeSMTP", 1);
    HObject* account = GetOrCreateChild(User(1), "MailAccount", HTYPE_TARGET, "Object");
    // Ties the account to the server entry by its object ID.
    account->SetInt("MailServerID", static_cast<int32_t>(server->GetOID()));
    account->SetString("Name", notify_servers::kPopUser);
    account->SetString("_Password", "wrong");
    const uint32_t ids[] = {UserID(1)};
    // The recipient's credentials are the ones used: a wrong one stops the
    // send before any SMTP session.
    EXPECT_EQ("MailException 1113", Raised([&] { SendMobileURLs(ids, 1); }));
    EXPECT_EQ(0, g_servers->MailCount());

    // The password is the one thing changed since the failed attempt, so it alone decides between
    // failure and success.
    account->SetString("_Password", notify_servers::kPopPassword);
    SendMobileURLs(ids, 1);
    NextRun(true);
    const std::vector<Mail> mails = Mails();
    ASSERT_EQ(1u, mails.size());
    // The sender is the user's own address and not that of the system account.
    EXPECT_EQ("hanako@example.jp", mails[0].from);
    EXPECT_EQ("h@phone.jp", mails[0].to);
    EXPECT_EQ("http://m.example.jp/k.cgi", mails[0].base);
    EXPECT_EQ("hana-m:" + std::to_string(kRunTime), Unscrambled(mails[0].sa));
    EXPECT_EQ("string " + mails[0].lk, StoredSmart().at(Key(1, "_LKey")));
    // The saved mail does not show that a POP login took place, so the server's own log is
    // searched for it.
    std::ifstream log(g_servers->dir + "/pop/dovecot.log");
    // The extra parentheses around the first argument are needed: without them the line would
    // declare a function named "text".
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, text.find(std::string("Login: user=<") + notify_servers::kPopUser))
        << text;
}

}  // namespace
