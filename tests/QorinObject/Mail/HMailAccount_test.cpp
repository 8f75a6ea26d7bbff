// Mail accounts: the password mask and the "Code" rule, personal settings
// and the "Deny" switches, login tests against scripted loopback servers
// (refusals, the stored "SMTPType" as it reaches the wire, no password in
// "ReplyString" or an exception text), the system account, and a stored
// account read back with Python's sqlite3 and the record decoder.
#include <gtest/gtest.h>

#include <string>

#include "MailLogicTestSupport.h"
#include "QorinObject/Mail/HMailAccount.h"
#include "QorinObject/Mail/HMailServers.h"
#include "TestComponents.h"
#include "VESKTools/HItems.h"
#include "maillib/SmtpTestServer.h"
#include "odb/HCollection.h"
#include "system/HDataSystemServices.h"

namespace {

using loopback::Peer;
using loopback::Server;
using mail_logic_test::ClosedPort;
using mail_logic_test::Pop3Script;
using mail_logic_test::Raised;
using mail_logic_test::RaisedText;

// Every test starts logged in as user 0, with helpers that read the stored account back from the
// data system. Tests that need other rights log out or change the request themselves.
class MailAccountTest : public mail_logic_test::MailLogicTest {
protected:
    void SetUp() override {
        MailLogicTest::SetUp();
        Login(0);
    }
    // Looks the user up by ID at each call, so a check sees the current state. The user must
    // exist; the result is null when he has no account yet, which the administration test relies
    // on.
    HObject* Account(size_t user = 0) {
        HObject* users = System().GetObject("Users");
        HObject* object =
            static_cast<HCollection*>(users->QueryType(HTYPE_COLLECTION))->Lookup(UserID(user));
        return object->GetObject("MailAccount");
    }
    // The placeholder turns a missing object into a readable mismatch where a null pointer would
    // stop the whole run.
    std::string Text(HObject* object, const char* name) {
        return object == nullptr ? "(no object)" : object->GetValue(name).GetText();
    }
    // A server record on the given ports, stored without its connection
    // tests (as an older request left it).
    uint32_t MakeServer(int smtpPort, int pop3Port, int smtpAuth = 0, int smtpType = 0,
                        int smtpAccount = 0, int apop = 0) {
        // The record joins the list first and is filled afterwards. Its ID is what a test sends as
        // "MailServerID". By default there is no SMTP authentication, no separate SMTP account and
        // no APOP.
        HObject* list = GetMailServers();
        HObject* record = NewObjectOfClass("Object", list);
        EXPECT_EQ(1, static_cast<HCollection*>(list->QueryType(HTYPE_COLLECTION))->Add(record));
        record->SetString("Name", "Loopback");
        record->SetString("SMTP", "127.0.0.1");
        record->SetString("POP3", "127.0.0.1");
        record->SetInt("SMTPPort", smtpPort);
        record->SetInt("POP3Port", pop3Port);
        record->SetInt("SMTPAuth", smtpAuth);
        record->SetInt("SMTPType", smtpType);
        record->SetInt("SMTPAccount", smtpAccount);
        record->SetInt("APOP", apop);
        return record->GetOID();
    }
};

// The lowest bit of the character code picks the mask: odd gives asterisks, even gives hyphens. A
// password made of asterisks therefore gets hyphens, and one made of hyphens (0x2d, odd) would get
// asterisks, so a mask sent back can be told from a real password. An empty password shows
// asterisks.
TEST_F(MailAccountTest, PasswordMaskNeverEqualsThePassword) {
    struct Case {
        const char* stored;
        const char* mask;
    } cases[] = {
        {"a", "***************"},                // 'a' = 0x61, odd
        {"b", "---------------"},                // 'b' = 0x62, even
        {"***************", "---------------"},  // '*' = 0x2a, even
        {"", "***************"},
    };
    for (const Case& c : cases) {
        GetMailAccount()->SetString("_Password", c.stored);
        HString mask;
        // User ID 0 stands for the login user, so this call and the one with his own ID must give
        // the same mask.
        GetPasswordMask(0, mask);
        EXPECT_STREQ(c.mask, mask.GetText()) << c.stored;
        GetPasswordMask(UserID(0), mask);
        EXPECT_STREQ(c.mask, mask.GetText()) << c.stored;
    }
    HString mask;
    // An unknown user raises 501. After the logout ID 0 has nobody to stand for, which raises
    // 10102.
    EXPECT_EQ("ServerException 501", Raised([&] { GetPasswordMask(UserID(1) + 999, mask); }));
    Logout();
    EXPECT_EQ("ServerException 10102", Raised([&] { GetPasswordMask(0, mask); }));
}

// "Code" carries the mask the form was filled with. A password equal to a non-empty "Code" was not
// edited and is kept; otherwise the sent text replaces the stored one.
TEST_F(MailAccountTest, CodeKeepsOrReplacesThePasswords) {
    // An empty "Name" stores without a server and without any test.
    SetArgs({{"Mail", "taro@example.jp"}, {"Name", ""}, {"Password", "first"},
             {"SMTPName", "smtp-taro"}, {"SMTPPassword", "smtp-first"}, {"Code", ""}});
    StoreMailAccount(System().GetLoginUser(), GetCGIArgs(), false);
    EXPECT_EQ("first", Text(Account(), "_Password"));
    EXPECT_EQ("smtp-first", Text(Account(), "_SMTPPassword"));
    // With no name there is no server to choose, so the ID is stored as 0. "Version" takes the
    // time of the request.
    EXPECT_EQ(0, Account()->GetValue("MailServerID").GetInt());
    EXPECT_EQ(System().GetRequestTime(), Account()->GetValue("Version").GetInt());
    // The mask sent back unchanged keeps both passwords.
    SetArgs({{"Mail", "taro@example.jp"}, {"Password", "***************"},
             {"SMTPPassword", "***************"}, {"Code", "***************"}});
    StoreMailAccount(System().GetLoginUser(), GetCGIArgs(), false);
    EXPECT_EQ("first", Text(Account(), "_Password"));
    EXPECT_EQ("smtp-first", Text(Account(), "_SMTPPassword"));
    // An empty "Code" replaces them, also with empty passwords.
    SetArgs({{"Mail", "taro@example.jp"}, {"Password", ""}, {"SMTPPassword", ""}, {"Code", ""}});
    // Password and "Code" are equal here as well, both being empty, yet the stored passwords are
    // replaced. The empty "Code" has to be handled before the comparison, or a password could
    // never be cleared this way.
    StoreMailAccount(System().GetLoginUser(), GetCGIArgs(), false);
    EXPECT_EQ("", Text(Account(), "_Password"));
    EXPECT_EQ("", Text(Account(), "_SMTPPassword"));
    // A name without a server.
    SetArgs({{"Mail", "taro@example.jp"}, {"Name", "taro"}, {"MailServerID", "0"}});
    // Two different failures: server ID 0 means that none was chosen and raises 10204, while an ID
    // without a record raises 501.
    EXPECT_EQ("ServerException 10204",
              Raised([&] { StoreMailAccount(System().GetLoginUser(), GetCGIArgs(), false); }));
    SetArgs({{"Mail", "taro@example.jp"}, {"Name", "taro"}, {"MailServerID", "4242"}});
    EXPECT_EQ("ServerException 501",
              Raised([&] { StoreMailAccount(System().GetLoginUser(), GetCGIArgs(), false); }));
}

TEST_F(MailAccountTest, LineBreaksInSessionValuesAreRefused) {
    // These values end up in lines of the POP3 and SMTP sessions, where a line break ends a
    // command. The text after it, here QUIT, would reach the server as a command of its own.
    for (const char* name : {"Name", "Password", "SMTPName", "SMTPPassword", "Mail"}) {
        SetArgs({{"MailServerID", "1"}, {name, "x\r\nQUIT"}});
        // An empty name would store the account without any server, so the other cases need a name
        // to be like a real login. When "Name" itself is tested, it is already set.
        if (std::string(name) != "Name") AddArgument("Name", "taro");
        EXPECT_EQ("ServerException 10201",
                  Raised([&] { StoreMailAccount(System().GetLoginUser(), GetCGIArgs(), false); }))
            << name;
    }
}

TEST_F(MailAccountTest, PersonalAccountSettingsAndDenySwitches) {
    SetArgs({{"Name", ""}, {"Leave", "1"}, {"MailCheck", "1"}, {"MailCheckInterval", "5"}});
    StorePersonalMailAccount(GetCGIArgs());
    EXPECT_EQ(1, Account()->GetValue("Leave").GetInt());
    EXPECT_EQ(1, Account()->GetValue("MailCheck").GetInt());
    // The check interval has a lower limit of 10, so the 5 sent is raised; the 30 sent next is
    // stored as it is.
    EXPECT_EQ(10, Account()->GetValue("MailCheckInterval").GetInt());
    SetArgs({{"Name", ""}, {"MailCheck", "0"}, {"MailCheckInterval", "30"}});
    StorePersonalMailAccount(GetCGIArgs());
    // A switch that is off is removed and not stored as 0. This holds for "Leave", which was not
    // sent at all, and for "MailCheck", which was sent as "0".
    EXPECT_TRUE(Account()->GetValue("Leave").IsEmpty());
    EXPECT_TRUE(Account()->GetValue("MailCheck").IsEmpty());
    EXPECT_EQ(30, Account()->GetValue("MailCheckInterval").GetInt());

    // Denied switches keep what is stored; a denied account change keeps
    // the account itself.
    Account()->SetInt("Leave", 1);
    Account()->SetString("Name", "kept");
    HObject* settings = GetSystemMailSettings();
    // Each switch guards its own part: the first keeps "Leave" at 1, the second keeps the interval
    // at 30 although 60 is sent, and the third keeps the name. The request itself still succeeds
    // without an exception.
    settings->SetInt("DenyMailLeave", 1);
    settings->SetInt("DenyMailCheck", 1);
    settings->SetInt("DenyModifyAccount", 1);
    SetArgs({{"Name", "changed"}, {"Leave", "0"}, {"MailCheckInterval", "60"}});
    StorePersonalMailAccount(GetCGIArgs());
    EXPECT_EQ(1, Account()->GetValue("Leave").GetInt());
    EXPECT_EQ(30, Account()->GetValue("MailCheckInterval").GetInt());
    EXPECT_EQ("kept", Text(Account(), "Name"));
    EXPECT_EQ(System().GetRequestTime(), Account()->GetValue("Version").GetInt());

    EXPECT_TRUE(IsMailUseAllowed());
    // Forbidding changes to the account does not forbid using mail; that needs "DenyMailUse",
    // which is set next.
    EXPECT_FALSE(IsMailAccountChangeAllowed());
    settings->SetInt("DenyMailUse", 1);
    EXPECT_FALSE(IsMailUseAllowed());
    Logout();
    // Without a login, storing and fetching the account raise 10102, but HasMailAccount() answers
    // false, so it can be asked without a login check.
    EXPECT_EQ("ServerException 10102", Raised([&] { StorePersonalMailAccount(GetCGIArgs()); }));
    EXPECT_EQ("ServerException 10102", Raised([&] { GetMailAccount(); }));
    EXPECT_FALSE(HasMailAccount());
}

// The three conditions are met one after another, and the answer turns true only with the last.
// The address is read from the user's record and not from the account, so removing it there is
// enough to turn the answer back.
TEST_F(MailAccountTest, HasMailAccountNeedsAddressServerAndName) {
    EXPECT_FALSE(HasMailAccount());
    GetMailAccount()->SetDWord("MailServerID", 7);
    EXPECT_FALSE(HasMailAccount());
    GetMailAccount()->SetString("Name", "taro");
    EXPECT_TRUE(HasMailAccount());  // the user has "Mail" from the start
    System().GetLoginUser()->RemoveValue("Mail");
    EXPECT_FALSE(HasMailAccount());
}

TEST_F(MailAccountTest, PopLoginRefusedKeepsThePasswordOutOfEveryText) {
    Pop3Script pop;
    // The refusal repeats the password that is sent below, as a server might do, so the text has
    // to be masked before it is kept anywhere.
    pop.refusal = "-ERR [AUTH] Authentication failed for wrong-secret";
    Server popServer([&](Peer& peer) { pop.Serve(peer); });
    const uint32_t id = MakeServer(ClosedPort(), popServer.port());
    SetArgs({{"Mail", "taro@example.jp"}, {"Name", "alice"}, {"Password", "wrong-secret"},
             {"MailServerID", std::to_string(id)}, {"Code", ""}});
    std::string text;
    // The inner handler takes the message text and then throws the same exception on, so that
    // Raised() can still report its class and code.
    const std::string raised = Raised([&] {
        try {
            StoreMailAccount(System().GetLoginUser(), GetCGIArgs(), false);
        } catch (const HException& e) {
            char buffer[512];
            e.GetErrorMessage(buffer, sizeof buffer);
            text = buffer;
            throw;
        }
    });
    EXPECT_EQ("MailException 11102", raised);
    EXPECT_EQ(std::string::npos, text.find("wrong-secret")) << text;
    // Only the password is replaced by asterisks; the rest of the server's line stays readable for
    // the user.
    EXPECT_EQ(0u, ReplyString().find("-ERR [AUTH] Authentication failed for ***")) << ReplyString();
    EXPECT_EQ(std::string::npos, ReplyString().find("wrong-secret"));
    // Written before the test, as the request left it.
    EXPECT_EQ("wrong-secret", Text(Account(), "_Password"));
    // The scripted server must have finished before its recorded commands are read.
    popServer.Join();
    // With "APOP" 0 the login starts with a plain USER command. The other kind is checked in the
    // next test.
    EXPECT_EQ("USER alice", pop.commands.at(0));
}

TEST_F(MailAccountTest, LoginsSucceedWithApopAndEachSmtpKind) {
    // "SMTPType" selects the mechanism, and the check is made on the command the server received
    // and not on the stored number.
    struct Case {
        int type;
        const char* mechanism;
    } cases[] = {{1, "AUTH PLAIN"}, {2, "AUTH LOGIN"}, {3, "AUTH CRAM-MD5"}};
    for (const Case& c : cases) {
        Pop3Script pop;
        smtptest::Script smtp;
        // The SMTP name and password differ from those for POP3, so the login can succeed only if
        // the separate SMTP account is really used.
        smtp.user = "smtp-alice";
        smtp.password = "smtp-s3cret";
        Server popServer([&](Peer& peer) { pop.Serve(peer); });
        Server smtpServer([&](Peer& peer) { smtp.Serve(peer); });
        // The last four arguments switch on SMTP authentication, choose the mechanism, ask for the
        // separate SMTP account and switch on APOP.
        const uint32_t id = MakeServer(smtpServer.port(), popServer.port(), 1, c.type, 1, 1);
        SetArgs({{"Mail", "taro@example.jp"}, {"Name", "alice"}, {"Password", "s3cret"},
                 {"SMTPName", "smtp-alice"}, {"SMTPPassword", "smtp-s3cret"},
                 {"MailServerID", std::to_string(id)}, {"Code", ""}});
        EXPECT_EQ("none", Raised([&] {
                      StoreMailAccount(System().GetLoginUser(), GetCGIArgs(), false);
                  })) << c.type;
        popServer.Join();
        smtpServer.Join();
        EXPECT_EQ(0u, pop.commands.at(0).find("APOP alice ")) << c.type;
        // The AUTH command is the second one in the session, at index 1, so the length is asserted
        // before it is read.
        ASSERT_GE(smtp.commands.size(), 2u);
        EXPECT_EQ(0u, smtp.commands.at(1).find(c.mechanism)) << smtp.commands.at(1);
    }
}

TEST_F(MailAccountTest, SmtpAuthenticationRefused) {
    Pop3Script pop;
    smtptest::Script smtp;
    Server popServer([&](Peer& peer) { pop.Serve(peer); });
    Server smtpServer([&](Peer& peer) { smtp.Serve(peer); });
    // "SMTPAccount" 0: the POP3 name and password are used for SMTP too.
    const uint32_t id = MakeServer(smtpServer.port(), popServer.port(), 1, 1, 0);
    // Makes the server expect another password than the one sent. The script is captured by
    // reference, so this works as long as it is set before the store below opens the connection.
    smtp.password = "another";
    SetArgs({{"Mail", "taro@example.jp"}, {"Name", "alice"}, {"Password", "s3cret"},
             {"MailServerID", std::to_string(id)}, {"Code", ""}});
    EXPECT_EQ("MailException 11112",
              Raised([&] { StoreMailAccount(System().GetLoginUser(), GetCGIArgs(), false); }));
    // 535 is the SMTP reply code for refused credentials. The server's answer is kept with the
    // code in front.
    EXPECT_EQ(0u, ReplyString().find("535")) << ReplyString();
    smtpServer.Join();
    // AUTH PLAIN sends the authorisation name, the login name and the password separated by NUL
    // characters. The expected text is joined from pieces because a single C string literal would
    // be cut at the first NUL.
    EXPECT_EQ(std::string("alice") + '\0' + "alice" + '\0' + "s3cret", smtp.authDecoded);
}

TEST_F(MailAccountTest, SystemAccountStoresItsServersAndChecksThem) {
    smtptest::Script smtp;
    Server smtpServer([&](Peer& peer) { smtp.Serve(peer); });
    HObject* config = System().GetObject("Config");
    // The system account brings its server settings along in the request and needs no
    // "MailServerID". POP3 is left empty, so only the SMTP server is contacted. Two values are out
    // of line on purpose: "APOP" 5 and an encryption type although encryption is off.
    SetArgs({{"Mail", "system@example.jp"}, {"Name", "system"}, {"Password", "pw"},
             {"POPBeforeSMTP", "0"}, {"POP3", ""}, {"POP3Port", "0"},
             {"SMTP", "127.0.0.1"}, {"SMTPPort", std::to_string(smtpServer.port())},
             {"SMTPAuth", "0"}, {"SMTPType", "2"}, {"SMTPAccount", "0"},
             {"SMTPEncryption", "0"}, {"SMTPEncryptionType", "2"}, {"APOP", "5"}});
    StoreMailAccount(config, GetCGIArgs(), true);
    smtpServer.Join();
    // Exactly one connection shows that storing also tested the SMTP server.
    EXPECT_EQ(1, smtpServer.served());
    HObject* account = config->GetObject("MailConfig");
    ASSERT_NE(nullptr, account);
    // The address is kept in two places, on the configuration object and on its "MailConfig"
    // account, and both must be updated together.
    EXPECT_EQ("system@example.jp", Text(config, "Mail"));
    EXPECT_EQ("system@example.jp", Text(account, "Mail"));
    EXPECT_TRUE(account->GetValue("POP3").IsEmpty());
    // "APOP" is stored as a switch, so 5 becomes 1, and the encryption type 2 comes out as 0. The
    // SMTP type 2 is kept.
    EXPECT_EQ(1, account->GetValue("APOP").GetInt());
    EXPECT_EQ(0, account->GetValue("SMTPEncryptionType").GetInt());
    EXPECT_EQ(2, account->GetValue("SMTPType").GetInt());
    EXPECT_EQ(smtpServer.port(), account->GetValue("SMTPPort").GetInt());
    // The allow file applies to the system's own servers.
    WriteAllowFile("[Black]\nPattern=^127\\.0\\.0\\.1:\n");
    // The pattern matches the loopback host followed by a colon and so covers every port. The
    // arguments are the same as in the successful store above; only the allow file has changed.
    EXPECT_EQ("MailException 1123", Raised([&] { StoreMailAccount(config, GetCGIArgs(), true); }));
    // The same through the data system's slot, as its settings page calls it.
    EXPECT_EQ("MailException 1123", Raised([&] { SetMailSettingsFromArgs(config, config, GetCGIArgs(), true); }));
}

TEST_F(MailAccountTest, AdministrationNeedsTheAdministrator) {
    BecomeNonAdministratorRequest(0, 1);
    SetArgs({{"Mail", "x@example.jp"}, {"Name", ""}});
    // The three administration calls are refused with the same code, whether they concern another
    // user, the system account or the spam filter.
    EXPECT_EQ("ServerException 10104", Raised([&] { StoreUserMailAccount(UserID(1), GetCGIArgs()); }));
    EXPECT_EQ("ServerException 10104",
              Raised([&] { StoreMailAccount(System().GetObject("Config"), GetCGIArgs(), true); }));
    EXPECT_EQ("ServerException 10104", Raised([&] { StoreSpamFilter(GetCGIArgs()); }));
    // The user's own page is not administration.
    EXPECT_EQ("none", Raised([&] { StorePersonalMailAccount(GetCGIArgs()); }));
    // The refusal comes before anything is written: the other user has not even got an empty
    // account.
    EXPECT_EQ(nullptr, Account(1));
}

TEST_F(MailAccountTest, SpamFilterKeepsConditionsWithText) {
    // Condition 1 has only spaces as its text and is dropped. Condition 2 moves up to index 1, so
    // the stored numbers run without a gap, and the count becomes 2.
    SetArgs({{"ConditionCount", "3"},
             {"Type0", "Subject"}, {"Text0", "  offer "}, {"Expr0", "CO"},
             {"Type1", "From"}, {"Text1", "   "}, {"Expr1", "CO"},
             {"Type2", "X-Spam"}, {"Text2", "yes"}, {"Expr2", "EQ"}});
    StoreSpamFilter(GetCGIArgs());
    HObject* filter = GetSpamFilterConfig();
    EXPECT_EQ(2, filter->GetValue("ConditionCount").GetInt());
    // Spaces around the text are cut off before it is stored.
    EXPECT_EQ("offer", Text(filter, "Text0"));
    EXPECT_EQ("X-Spam", Text(filter, "Type1"));
    EXPECT_EQ("EQ", Text(filter, "Expr1"));
    // Nothing may remain under index 2 after the move, as the list now ends at index 1.
    EXPECT_TRUE(filter->GetValue("Text2").IsEmpty());
    // "OR" was not sent, and the stored value is 1.
    EXPECT_EQ("1", Text(filter, "OR"));
    EXPECT_EQ(System().GetRequestTime(), filter->GetValue("MTime").GetInt());
}

TEST_F(MailAccountTest, StoredAccountReadBackWithSqlite) {
    if (!test_components::HavePython("sqlite3")) GTEST_SKIP() << "python3 with sqlite3 missing";
    const char* source = std::getenv("QORIN_SOURCE_DIR");
    if (!test_components::Available(source != nullptr, "QORIN_SOURCE_DIR")) GTEST_SKIP();
    SetArgs({{"Mail", "taro@example.jp"}, {"Name", ""}, {"Password", "plain-secret"},
             {"SMTPName", "smtp-taro"}, {"Code", ""}, {"Leave", "1"}, {"MailCheckInterval", "7"}});
    StorePersonalMailAccount(GetCGIArgs());
    // The ID goes into the query and the request time into an expected line, so both are read
    // before the commit.
    const uint32_t oid = Account()->GetOID();
    const int32_t version = System().GetRequestTime();
    CommitRun();
    const std::string blob = DataDirectory() + "/account.bin";
    // The first command copies the object's data from the database into a file, and the second
    // decodes that file; it runs only if the first succeeded. Error output is joined in, so a
    // failing command shows up in the message of the checks below.
    const std::string out = test_components::CommandOutput(
        "python3 -c \"import sqlite3,sys; d=sqlite3.connect(sys.argv[1]); "
        "open(sys.argv[3],'wb').write(d.execute('SELECT object_data FROM vesk_main WHERE oid=?',"
        "(int(sys.argv[2]),)).fetchone()[0])\" '" + DataDirectory() + "/tamvik.odbx' " +
        std::to_string(oid) + " '" + blob + "' 2>&1 && python3 '" + source +
        "/tests/odb/record_reader.py' '" + blob + "' 2>&1");
    // The lines show the types as stored as well as the values: the version is a timestamp, the
    // switch an integer, and the interval of 7 has become the lower limit 10.
    for (const std::string& line :
         {std::string("class Object"), std::string("property MailServerID int 0"),
          "property Version timestamp " + std::to_string(version),
          std::string("property SMTPName string smtp-taro"),
          std::string("property _Password string plain-secret"),
          std::string("property Leave int 1"), std::string("property MailCheckInterval int 10")}) {
        EXPECT_NE(std::string::npos, out.find(line)) << line << "\n" << out;
    }
    // An empty name is no value at all.
    EXPECT_EQ(std::string::npos, out.find("property Name ")) << out;
}

}  // namespace
