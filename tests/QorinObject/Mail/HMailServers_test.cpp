// Mail servers: the allow/deny file (numeric hosts checked against Python's
// socket.inet_aton), the stored server records and their connection tests
// against scripted loopback servers, the error mapping of failed logins,
// and the administrator check of a web request.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "MailLogicTestSupport.h"
#include "QorinObject/Mail/HMailServers.h"
#include "TestComponents.h"
#include "VESKTools/HItems.h"
#include "maillib/MailError.h"
#include "maillib/SmtpMessage.h"
#include "maillib/SmtpTestServer.h"
#include "odb/HCollection.h"
#include "server/HObjectPath.h"
#include "system/HDataSystemServices.h"

namespace {

using loopback::Peer;
using loopback::Server;
using mail_logic_test::ClosedPort;
using mail_logic_test::Pop3Script;
using mail_logic_test::Raised;
using mail_logic_test::RaisedText;

// Fixture for the mail server tests. A test fills the request's arguments through ServerArgs,
// passes them to AddMailServer or ModifyMailServer, and reads the stored record back by its id.
// The connection tests run against loopback servers that play a script, and the allow/deny tests
// write a new mailserver.ini before they ask about a host. Failures are compared as text,
// exception class and code, which Raised returns.
class MailServersTest : public mail_logic_test::MailLogicTest {
protected:
    void SetUp() override {
        MailLogicTest::SetUp();
        Login(0);
    }
    // The list from GetMailServers seen as a collection, so that a test can count the records and
    // show that a refused request left nothing behind.
    HCollection* Servers() {
        return static_cast<HCollection*>(GetMailServers()->QueryType(HTYPE_COLLECTION));
    }
    // Arguments of a server on the two loopback ports.
    void ServerArgs(const std::string& name, int smtpPort, int pop3Port, const char* apop = "0") {
        // Both encryption types are sent as non-zero while both encryption switches are "0". A
        // stored type of 0 therefore proves that the switch decides and that the type field alone
        // does not.
        SetArgs({{"Name", name},
                 {"SMTP", "127.0.0.1"},
                 {"POP3", "127.0.0.1"},
                 {"SMTPPort", std::to_string(smtpPort)},
                 {"POP3Port", std::to_string(pop3Port)},
                 {"APOP", apop},
                 {"POPBeforeSMTP", "1"},
                 {"WaitingTimeBeforeSMTP", "500"},
                 {"SMTPAuth", "1"},
                 {"SMTPType", "2"},
                 {"SMTPAccount", "0"},
                 {"SMTPEncryption", "0"},
                 {"SMTPEncryptionType", "2"},
                 {"POP3Encryption", "0"},
                 {"POP3EncryptionType", "1"}});
    }
};

// The text matched is host:port. A White match allows it, otherwise a Black match refuses it, and
// a text that matches neither is allowed.
TEST_F(MailServersTest, AllowDenyFileDecidesByWhiteThenBlack) {
    // No file: everything is allowed.
    EXPECT_TRUE(IsMailServerAllowed("anything.example", 25));
    // Black matches everything here, so only the two White lines let a server through. The second
    // key is in lower case and must still be read.
    WriteAllowFile(
        "[Black]\nPattern=.*\n[White]\nPattern=^mail\\.example\\.jp:25$\n"
        "pattern=^127\\.0\\.0\\.1:110$\n");
    // Numeric hosts are brought to dotted form before matching: 0x7f and 0177 are both 127, and in
    // "127.1" the last part fills the remaining three bytes, giving 127.0.0.1. The port is cut to
    // 16 bits, so 65646 - 65536 = 110 matches the second White line. The empty host leaves ":25",
    // which only Black matches.
    struct Case {
        const char* host;
        int port;
        bool allowed;
    } cases[] = {
        {"mail.example.jp", 25, true},   {"MAIL.Example.JP", 25, true},
        {"MAIL.Example.JP", 587, false}, {"xmail.example.jp", 25, false},
        {"127.0.0.1", 110, true},        {"0x7f.1", 110, true},
        {"0177.0.0.1", 110, true},       {"127.1", 110, true},
        {"127.0.0.1", 65646, true},      {"127.0.0.2", 110, false},
        {"", 25, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.allowed, IsMailServerAllowed(c.host, c.port)) << c.host << ":" << c.port;
    }
    // A refusal has its own code for each protocol, 1123 for SMTP and 1124 for POP3, and an
    // allowed server returns without an exception.
    EXPECT_EQ("MailException 1123", Raised([] { CheckSmtpServerAllowed("MAIL.Example.JP", 587); }));
    EXPECT_EQ("none", Raised([] { CheckSmtpServerAllowed("mail.example.jp", 25); }));
    EXPECT_EQ("MailException 1124", Raised([] { CheckPop3ServerAllowed("other.example", 110); }));
    EXPECT_EQ("none", Raised([] { CheckPop3ServerAllowed("0x7f.1", 110); }));
}

TEST_F(MailServersTest, EveryPatternLineOfASectionCounts) {
    // Three deny lines (one key spelled alike twice) and a pattern that reads
    // like a number: each is used as written.
    WriteAllowFile(
        "; deny list\n[Black]\nPattern=^a\\.example:\nPattern=^b\\.example:\n"
        "PATTERN=^c\\.example:\n[White]\nPattern=0025$\n");
    // "a.example:10025" is on the deny list but ends in 0025, so White wins. If the pattern were
    // read as the number 25, "a.example:25" would be allowed too, and the first row would fail.
    // The last two rows match no line of either section and are allowed.
    struct Case {
        const char* host;
        int port;
        bool allowed;
    } cases[] = {
        {"a.example", 25, false}, {"b.example", 25, false}, {"c.example", 25, false},
        {"d.example", 25, true},  {"a.example", 10025, true},  {"x", 0, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.allowed, IsMailServerAllowed(c.host, c.port)) << c.host << ":" << c.port;
    }
}

TEST_F(MailServersTest, NumericHostsReadAsTheCLibraryReadsThem) {
    if (!test_components::HavePython("socket")) GTEST_SKIP() << "python3 missing";
    const std::vector<std::string> hosts = {"0x7f.1",       "0177.0.0.1", "127.1",
                                            "10.0x10.0377", "1.2.3.4",    "017700000001"};
    // One address is printed per line. chr(10) stands for the line feed so that the Python text
    // needs no quotes or backslashes inside the shell's single quotes.
    std::string command =
        "python3 -c 'import socket,sys; print(*[socket.inet_ntoa(socket.inet_aton(h)) "
        "for h in sys.argv[1:]], sep=chr(10))'";
    // The hosts go to the shell unquoted, so a new entry must hold no blanks and no characters
    // special to the shell.
    for (const std::string& host : hosts) command += " " + host;
    const std::string output = test_components::CommandOutput(command);
    std::vector<std::string> dotted;
    // Only text ended by a line feed counts as a line; print ends its last line with one, so the
    // last address is not lost.
    for (size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        dotted.push_back(output.substr(start, end - start));
    }
    // Must stop the test on a mismatch, because the loop below indexes dotted with the positions
    // of hosts.
    ASSERT_EQ(hosts.size(), dotted.size()) << output;
    for (size_t i = 0; i < hosts.size(); ++i) {
        // Only the dotted form of this host is white; the host as written is not.
        WriteAllowFile("[Black]\nPattern=.*\n[White]\nPattern=^" + dotted[i] + ":25$\n");
        EXPECT_TRUE(IsMailServerAllowed(hosts[i].c_str(), 25)) << hosts[i] << " -> " << dotted[i];
        // With an "x" added the host is no longer numeric and is matched as written, so
        // "127.1x:25" misses the White line and falls to Black.
        EXPECT_FALSE(IsMailServerAllowed((hosts[i] + "x").c_str(), 25)) << hosts[i];
    }
}

TEST_F(MailServersTest, BadPatternAndUnreadableFileAreErrors) {
    WriteAllowFile("[White]\nPattern=(unclosed\n");
    // Only the first 14 characters, the length of "RegexException", are compared; whatever follows
    // the class name is left open.
    EXPECT_EQ("RegexException", Raised([] { IsMailServerAllowed("mail.example.jp", 25); }).substr(0, 14));
    // A missing file allows everything, but one that exists and can't be read must raise an error.
    // A directory under the file's name gives that state, and the file has to go first because the
    // directory can't be created over it.
    std::filesystem::remove(InstallPath("mailserver.ini"));
    std::filesystem::create_directory(InstallPath("mailserver.ini"));
    EXPECT_EQ("FileException", Raised([] { IsMailServerAllowed("mail.example.jp", 25); }));
}

TEST_F(MailServersTest, LoginErrorsMapToMailCodes) {
    // The second argument, 1101, is the fallback code. Network, resolve and argument errors become
    // 1102 for POP3 and 1112 for SMTP, refused logins become 11102 and 11112, and the rest,
    // including a login error of the other protocol, keep the fallback.
    struct Case {
        int error;
        std::string pop3;
        std::string smtp;
    } cases[] = {
        {kMailErrInvalidArgument, "MailException 1102", "MailException 1112"},
        {kMailErrNetwork, "MailException 1102", "MailException 1112"},
        {kMailErrResolve, "MailException 1102", "MailException 1112"},
        {kMailErrPop3User, "MailException 11102", "MailException 1101"},
        {kMailErrPop3Pass, "MailException 11102", "MailException 1101"},
        {kMailErrSmtpAuth, "MailException 1101", "MailException 11112"},
        {kMailErrTls, "MailException 1101", "MailException 1101"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.pop3, Raised([&] { ThrowPop3LoginError(c.error, 1101); })) << c.error;
        EXPECT_EQ(c.smtp, Raised([&] { ThrowSmtpError(c.error, 1101); })) << c.error;
    }
    EXPECT_EQ("QorinObject/MailLogic",
              mail_logic_test::RaisedFile([] { ThrowSmtpError(kMailErrTls, 1112); }));
    EXPECT_EQ("QorinObject/MailLogic",
              mail_logic_test::RaisedFile([] { ThrowPop3LoginError(kMailErrTls, 1102); }));
    // The fallback error carries its source location in brackets before the code, while the
    // refused login checked last has a text without one.
    const std::string located = RaisedText([] { ThrowSmtpError(kMailErrTls, 1112); });
    EXPECT_EQ(0u, located.find("MailException occurred (")) << located;
    EXPECT_NE(std::string::npos, located.find("), Code(1112)")) << located;
    EXPECT_EQ("MailException occurred, Code(11102)",
              RaisedText([] { ThrowPop3LoginError(kMailErrPop3Pass, 1102); }));
}

TEST_F(MailServersTest, StoredAuthenticationKindsMapToTheLibraryNumbering) {
    EXPECT_EQ(kSmtpAuthPlain, SmtpAuthKindOfType(1));
    EXPECT_EQ(kSmtpAuthLogin, SmtpAuthKindOfType(2));
    EXPECT_EQ(kSmtpAuthCramMd5, SmtpAuthKindOfType(3));
    // Values on either side of the range 1 to 3 give no authentication instead of an error.
    EXPECT_EQ(kSmtpAuthNone, SmtpAuthKindOfType(0));
    EXPECT_EQ(kSmtpAuthNone, SmtpAuthKindOfType(4));
}

TEST_F(MailServersTest, ConnectionTestFailures) {
    const int closed = ClosedPort();
    // A null host is an error of the caller, while an empty one passes quietly, even though no
    // server listens for it.
    EXPECT_EQ("ServerException 101", Raised([] { TestSmtpServer(nullptr, 25, 0); }));
    EXPECT_EQ("ServerException 101", Raised([] { TestPop3Server(nullptr, 110, 0, 0); }));
    EXPECT_EQ("none", Raised([] { TestSmtpServer("", 25, 0); }));
    EXPECT_EQ("none", Raised([] { TestPop3Server("", 110, 0, 0); }));
    // The same closed port gives 1111 for SMTP and 1101 for POP3, but a name that can't be
    // resolved gives 1122 for both. The top-level domain "invalid" is reserved, so the lookup
    // can't succeed.
    EXPECT_EQ("MailException 1111", Raised([&] { TestSmtpServer("127.0.0.1", closed, 0); }));
    EXPECT_EQ("MailException 1101", Raised([&] { TestPop3Server("127.0.0.1", closed, 0, 0); }));
    EXPECT_EQ("MailException 1122", Raised([] { TestSmtpServer("no-such-host.invalid", 25, 0); }));
    EXPECT_EQ("MailException 1122", Raised([] { TestPop3Server("no-such-host.invalid", 110, 0, 0); }));
    // A line break inside the host is refused with a code of its own, not reported as a failed
    // connection.
    EXPECT_EQ("ServerException 10201", Raised([] { TestSmtpServer("127.0.0.1\r\nRSET", 25, 0); }));
    // APOP against a greeting without a time stamp.
    Pop3Script pop;
    pop.withStamp = false;
    Server server([&](Peer& peer) { pop.Serve(peer); });
    EXPECT_EQ("MailException 1101", Raised([&] { TestPop3Server("127.0.0.1", server.port(), 0, 1); }));
    // The greeting stays readable as the reply, although the login failed for want of a time stamp
    // in it.
    EXPECT_EQ(0u, ReplyString().find("+OK POP3 ready")) << ReplyString();
}

TEST_F(MailServersTest, StoringServersTestsThemAndKeepsNamesUnique) {
    smtptest::Script smtp;
    Pop3Script pop;
    // Two connections are planned for each server: one for the accepted add and one for the
    // accepted modify. The refused requests in between must not use any.
    Server smtpServer([&](Peer& peer) { smtp.Serve(peer); }, 2);
    Server popServer([&](Peer& peer) { pop.Serve(peer); }, 2);

    ServerArgs("Main", smtpServer.port(), popServer.port(), "1");
    const uint32_t first = AddMailServer(GetCGIArgs());
    ASSERT_NE(0u, first);
    HObject* record = FindMailServer(first);
    ASSERT_NE(nullptr, record);
    EXPECT_STREQ("Main", record->GetValue("Name").GetText());
    // The form delivers the port as text; the record must hold it as an integer.
    EXPECT_EQ(HValue::TYPE_INT, record->GetValue("POP3Port").GetType());
    EXPECT_EQ(0, record->GetValue("SMTPEncryptionType").GetInt());  // "SMTPEncryption" 0
    EXPECT_EQ(0, record->GetValue("POP3EncryptionType").GetInt());
    EXPECT_EQ(2, record->GetValue("SMTPType").GetInt());
    EXPECT_EQ(500, record->GetValue("WaitingTimeBeforeSMTP").GetInt());
    EXPECT_EQ(System().GetRequestTime(), record->GetValue("Version").GetInt());
    EXPECT_EQ(HValue::TYPE_TIMESTAMP, record->GetValue("Version").GetType());
    // Keeps the new record, so that the runs ended with false after refused requests don't take it
    // away.
    NextRun(true);

    // The same name again on another record is refused before any test; on
    // the record itself it is not. (A refused request is not committed.)
    ServerArgs("Main", smtpServer.port(), popServer.port());
    EXPECT_EQ("QorinException 14701", Raised([&] { AddMailServer(GetCGIArgs()); }));
    NextRun(false);
    ServerArgs("Main", smtpServer.port(), popServer.port());
    EXPECT_EQ(1, ModifyMailServer(first, GetCGIArgs()));
    EXPECT_EQ("ServerException 501", Raised([&] { ModifyMailServer(first + 1000, GetCGIArgs()); }));
    // Blank names: empty, ASCII blanks, the full-width space.
    for (const char* blank : {"", "  \t", "\x81\x40"}) {
        // The full-width space is the Shift_JIS pair 0x81 0x40, whose second byte alone is "@", so
        // a check of single bytes for ASCII blanks would take it for a name.
        NextRun(false);
        ServerArgs(blank, smtpServer.port(), popServer.port());
        EXPECT_EQ("ServerException 10204", Raised([&] { AddMailServer(GetCGIArgs()); }));
    }
    // The allow file refuses the SMTP host before anything connects.
    WriteAllowFile("[Black]\nPattern=^127\\.\n");
    ServerArgs("Other", smtpServer.port(), popServer.port());
    // Both hosts match the deny line; 1123 instead of 1124 shows that the SMTP host is checked
    // first.
    EXPECT_EQ("MailException 1123", Raised([&] { ModifyMailServer(first, GetCGIArgs()); }));
    // Join both servers before reading their counters and the command list, which are filled while
    // they serve.
    smtpServer.Join();
    popServer.Join();
    EXPECT_EQ(2, smtpServer.served());
    EXPECT_EQ(2, popServer.served());
    EXPECT_EQ("QUIT", pop.commands.back());

    RemoveMailServer(first);
    EXPECT_EQ(nullptr, FindMailServer(first));
}

TEST_F(MailServersTest, AdministrationFromARequestNeedsTheAdministrator) {
    BecomeNonAdministratorRequest(0, 1);
    ServerArgs("Main", 25, 110);
    EXPECT_EQ("ServerException 10104", Raised([&] { AddMailServer(GetCGIArgs()); }));
    // No record with id 1 exists, so 10104 instead of 501 shows that the administrator check comes
    // before the record is looked up.
    EXPECT_EQ("ServerException 10104", Raised([&] { ModifyMailServer(1, GetCGIArgs()); }));
    EXPECT_EQ("ServerException 10104", Raised([&] { RemoveMailServer(1); }));
    EXPECT_EQ(0, Servers()->GetCount());
}

TEST_F(MailServersTest, ReplyStringIsAddedOnceAndReplaced) {
    SetReplyString(nullptr);
    EXPECT_EQ("(none)", ReplyString());
    SetReplyString("-ERR first");
    SetReplyString("-ERR second");
    EXPECT_EQ("-ERR second", ReplyString());
    int count = 0;
    // Counts by walking the whole list, since a lookup by name could hide a second entry. GetNext
    // moves pos on, so the loop has no step of its own.
    for (HPosition pos = GetCGIArgs().GetHeadPosition(); pos != nullptr;) {
        if (HStrCmpNoCase(GetCGIArgs().GetNext(pos)->name.GetText(), "ReplyString") == 0) ++count;
    }
    EXPECT_EQ(1, count);
}

}  // namespace
