// SMTP and POP3 session settings from a mail account and its server record:
// ports and their defaults, the authentication source, the "Leave" and
// "DenyMailLeave" switches, and the POP3 login before SMTP against a
// scripted loopback POP3 server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "MailLogicTestSupport.h"
#include "QorinObject/Mail/HMailAccount.h"
#include "QorinObject/Mail/HMailServers.h"
#include "QorinObject/Mail/HMailSession.h"
#include "odb/HCollection.h"

namespace {

using loopback::Peer;
using loopback::Server;
using mail_logic_test::ClosedPort;
using mail_logic_test::Pop3Script;
using mail_logic_test::Raised;

// Fixture for the session settings tests. MakeServer stores a server record and Account points the
// mail account at it through MailServerID, so the server has to be made first. The functions under
// test then combine the two records into a host, port, encryption and credentials. Some take the
// account as an argument; GetLoginSMTPServer and GetPOP3Settings take none and find the same
// account themselves. When the server asks for POP before SMTP, fetching the SMTP server also
// performs a POP3 login.
class MailSessionTest : public mail_logic_test::MailLogicTest {
protected:
    void SetUp() override {
        MailLogicTest::SetUp();
        Login(0);
    }
    // Builds the record directly instead of through AddMailServer, so no connection test runs and
    // ports such as 70000 or a closed one can be stored. The encryption types differ, 2 for SMTP
    // and 1 for POP3, so that a mix-up of the two shows.
    HObject* MakeServer(int smtpPort, int pop3Port) {
        HObject* list = GetMailServers();
        HObject* record = NewObjectOfClass("Object", list);
        EXPECT_EQ(1, static_cast<HCollection*>(list->QueryType(HTYPE_COLLECTION))->Add(record));
        record->SetString("Name", "Loopback");
        record->SetString("SMTP", "127.0.0.1");
        record->SetString("POP3", "127.0.0.1");
        record->SetInt("SMTPPort", smtpPort);
        record->SetInt("POP3Port", pop3Port);
        record->SetInt("SMTPEncryptionType", 2);
        record->SetInt("POP3EncryptionType", 1);
        return record;
    }
    // Changes the one account that GetMailAccount returns; a second call points it at another
    // server and overwrites the names and passwords. The separate SMTP name and password let a
    // test tell which pair was chosen.
    HObject* Account(HObject* server, const char* name = "alice",
                     const char* password = "s3cret") {
        HObject* account = GetMailAccount();
        account->SetInt("MailServerID", static_cast<int32_t>(server->GetOID()));
        account->SetString("Name", name);
        account->SetString("_Password", password);
        account->SetString("SMTPName", "smtp-user");
        account->SetString("_SMTPPassword", "smtp-secret");
        return account;
    }
};

TEST_F(MailSessionTest, PortsAndEncryptionOfTheServer) {
    // A stored 0 means the protocol's default, 25 or 110; other values are used for both protocols
    // as they are, cut to 16 bits: 70000 - 65536 = 4464.
    struct Case {
        int stored;
        uint16_t smtp;
        uint16_t pop3;
    } cases[] = {{0, 25, 110}, {25, 25, 25}, {587, 587, 587}, {70000, 4464, 4464}};
    for (const Case& c : cases) {
        HObject* server = MakeServer(c.stored, c.stored);
        HObject* account = Account(server);
        HString host;
        uint16_t port = 0;
        int32_t encryption = -1;
        ASSERT_TRUE(GetSMTPServer(account, server->GetOID(), host, &port, &encryption, true));
        EXPECT_STREQ("127.0.0.1", host.GetText());
        EXPECT_EQ(c.smtp, port) << c.stored;
        EXPECT_EQ(2, encryption);
        // Cleared so that the second function has to write the port itself and can't pass on the
        // result of the first.
        port = 0;
        ASSERT_TRUE(GetLoginSMTPServer(server->GetOID(), host, &port, &encryption, false));
        EXPECT_EQ(c.smtp, port);
        HPOP3Settings pop;
        // The two flags are "throw on failure" and "receiving". Without receiving, the receive
        // limit stays 0.
        ASSERT_TRUE(GetPOP3Settings(pop, true, false));
        EXPECT_EQ(c.pop3, pop.port) << c.stored;
        EXPECT_EQ(1, pop.encryption);
        EXPECT_STREQ("alice", pop.user.GetText());
        EXPECT_STREQ("s3cret", pop.password.GetText());
        EXPECT_EQ(0, pop.receiveLimit);
    }
}

TEST_F(MailSessionTest, MissingServersAndHosts) {
    HString host;
    // 7 is neither a default nor a stored value, so it shows whether a failed call has written to
    // its output arguments.
    uint16_t port = 7;
    int32_t encryption = 7;
    EXPECT_EQ("MailException 11111",
              Raised([&] { GetLoginSMTPServer(4242, host, &port, &encryption, true); }));
    EXPECT_FALSE(GetLoginSMTPServer(4242, host, &port, &encryption, false));
    HObject* server = MakeServer(0, 0);
    server->SetString("SMTP", "");
    EXPECT_EQ("MailException 11111",
              Raised([&] { GetLoginSMTPServer(server->GetOID(), host, &port, &encryption, true); }));
    EXPECT_EQ(7, port);  // left as it was
    HPOP3Settings pop;
    // The account has not been given a server yet, which ends in the same code as a server with an
    // empty POP3 host further down.
    EXPECT_EQ("MailException 11101", Raised([&] { GetPOP3Settings(pop, true, true); }));
    EXPECT_FALSE(GetPOP3Settings(pop, false, true));
    HObject* account = Account(server);
    server->SetString("POP3", "");
    EXPECT_EQ("MailException 11101", Raised([&] { ReadPOP3Settings(account, pop, true, true); }));
    // An empty account name is no error, even with the throw flag.
    server->SetString("POP3", "127.0.0.1");
    account->SetString("Name", "");
    // Host and name are read in that order: the call returns false, yet the host is already filled
    // in. Callers must go by the return value and not by whether a host is present.
    HPOP3Settings named;
    EXPECT_FALSE(ReadPOP3Settings(account, named, true, true));
    EXPECT_STREQ("127.0.0.1", named.host.GetText());
}

TEST_F(MailSessionTest, LeaveOnlyWhenReceivingAndAllowed) {
    HObject* server = MakeServer(0, 0);
    HObject* account = Account(server);
    for (int leave : {0, 1}) {
        for (int deny : {0, 1}) {
            for (bool receiving : {false, true}) {
                account->SetInt("Leave", leave);
                GetSystemMailSettings()->SetInt("DenyMailLeave", deny);
                HPOP3Settings pop;
                ASSERT_TRUE(ReadPOP3Settings(account, pop, true, receiving));
                // Of the eight combinations only one leaves mail on the server: Leave 1,
                // DenyMailLeave 0 and receiving. The system-wide denial wins over the account's
                // wish.
                EXPECT_EQ(leave == 1 && deny == 0 && receiving ? 1 : 0, pop.leave)
                    << leave << deny << receiving;
                // 1024 is the limit used while "ReceiveLimit" has not been set; the value 300 set
                // below replaces it.
                EXPECT_EQ(receiving ? 1024 : 0, pop.receiveLimit);
            }
        }
    }
    GetSystemMailSettings()->SetInt("ReceiveLimit", 300);
    HPOP3Settings pop;
    ASSERT_TRUE(ReadPOP3Settings(account, pop, true, true));
    EXPECT_EQ(300, pop.receiveLimit);
}

TEST_F(MailSessionTest, AuthenticationSourceAndCredentials) {
    HObject* server = MakeServer(0, 0);
    HObject* account = Account(server);
    // fromAccount selects the record whose SMTPAuth and SMTPAccount count; the other record's
    // switches must have no effect, as the first and fourth rows show. With SMTPAccount 0 the
    // account's normal name and password are used, with 1 the separate SMTP pair.
    struct Case {
        int serverAuth, serverSeparate, accountAuth, accountSeparate;
        bool fromAccount;
        bool enabled;
        const char* user;
        const char* password;
    } cases[] = {
        {0, 0, 1, 1, false, false, "", ""},
        {1, 0, 0, 0, false, true, "alice", "s3cret"},
        {1, 1, 0, 0, false, true, "smtp-user", "smtp-secret"},
        {1, 1, 0, 0, true, false, "", ""},
        {0, 0, 1, 0, true, true, "alice", "s3cret"},
        {0, 0, 1, 1, true, true, "smtp-user", "smtp-secret"},
    };
    for (const Case& c : cases) {
        server->SetInt("SMTPAuth", c.serverAuth);
        server->SetInt("SMTPAccount", c.serverSeparate);
        // Server and account get different types, 2 and 3, so that auth.kind reveals which record
        // was read.
        server->SetInt("SMTPType", 2);
        account->SetInt("SMTPAuth", c.accountAuth);
        account->SetInt("SMTPAccount", c.accountSeparate);
        account->SetInt("SMTPType", 3);
        HSMTPAuthSettings auth;
        // Preset to 1 so that a disabled result must be written and can't come from the initial
        // value.
        auth.enabled = 1;
        EXPECT_EQ(c.enabled, GetSMTPAuthSettings(account, auth, c.fromAccount));
        EXPECT_EQ(c.enabled ? 1 : 0, auth.enabled);
        if (!c.enabled) continue;
        EXPECT_EQ(c.fromAccount ? 3 : 2, auth.kind);
        EXPECT_STREQ(c.user, auth.user.GetText());
        EXPECT_STREQ(c.password, auth.password.GetText());
    }
    // An account whose server doesn't exist simply gets no authentication; no exception is raised
    // here.
    account->SetInt("MailServerID", 4242);
    HSMTPAuthSettings auth;
    auth.enabled = 1;
    EXPECT_FALSE(GetSMTPAuthSettings(account, auth, false));
    EXPECT_EQ(0, auth.enabled);
}

TEST_F(MailSessionTest, PopBeforeSmtpLogsInFirst) {
    // Three connections are expected: a USER/PASS login, an APOP login and a refused password. The
    // script is set up before the server that uses it.
    Pop3Script pop;
    pop.refusal = "-ERR [AUTH] Authentication failed.";
    Server popServer([&](Peer& peer) { pop.Serve(peer); }, 3);
    // The SMTP port is closed on purpose: the calls below succeed all the same, so they log in to
    // POP3 only and leave the SMTP connection to their caller.
    HObject* server = MakeServer(ClosedPort(), popServer.port());
    server->SetInt("POPBeforeSMTP", 1);
    HObject* account = Account(server);
    HString host;
    uint16_t port = 0;
    int32_t encryption = 0;
    // MakeServer stores POP3 encryption type 1, which has to be switched off for this scripted
    // server.
    server->SetInt("POP3EncryptionType", 0);
    ASSERT_TRUE(GetSMTPServer(account, server->GetOID(), host, &port, &encryption, true));
    // APOP as the server record asks.
    server->SetInt("APOP", 1);
    ASSERT_TRUE(GetLoginSMTPServer(server->GetOID(), host, &port, &encryption, true));
    // A refused password: 1113 and the server's reply in "ReplyString".
    server->SetInt("APOP", 0);
    account->SetString("_Password", "wrong");
    EXPECT_EQ("MailException 1113",
              Raised([&] { GetSMTPServer(account, server->GetOID(), host, &port, &encryption, true); }));
    EXPECT_EQ(0u, ReplyString().find("-ERR [AUTH] Authentication failed.")) << ReplyString();
    popServer.Join();
    // Guards the fixed positions below. The first session takes up positions 0 to 2, so the APOP
    // command of the second stands at 3. Only its beginning is compared, because the digest after
    // the name depends on the greeting's time stamp.
    ASSERT_GE(pop.commands.size(), 6u);
    EXPECT_EQ("USER alice", pop.commands.at(0));
    EXPECT_EQ("PASS s3cret", pop.commands.at(1));
    EXPECT_EQ(0u, pop.commands.at(3).find("APOP alice "));
    // An account without a name gives no POP3 settings: 1113 with the throw
    // flag, false without.
    account->SetString("Name", "");
    // ReadPOP3Settings only returns false for an empty name, even with its throw flag;
    // GetSMTPServer turns that into 1113. No login is tried, so it doesn't matter that the server
    // has already been joined.
    EXPECT_EQ("MailException 1113",
              Raised([&] { GetSMTPServer(account, server->GetOID(), host, &port, &encryption, true); }));
    EXPECT_FALSE(GetSMTPServer(account, server->GetOID(), host, &port, &encryption, false));
}

TEST_F(MailSessionTest, WaitBeforeSmtpIsBounded) {
    const auto start = std::chrono::steady_clock::now();
    // Zero and negative values must return at once; taken as unsigned, -5 would become an enormous
    // wait. The 30 seconds leave room for a slow machine, and the upper limit is checked as a
    // constant so that the test needn't sit through it.
    WaitBeforeSMTP(0);
    WaitBeforeSMTP(-5);
    WaitBeforeSMTP(1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(60000, kMaxWaitBeforeSMTP);
}

}  // namespace
