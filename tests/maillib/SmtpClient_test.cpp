// The SMTP client against a scripted SMTP server on 127.0.0.1: greeting and
// EHLO/HELO choice, STARTTLS and TLS on connect, the three authentication
// mechanisms, the envelope and the DATA text, and every failure path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "LoopbackServer.h"
#include "SmtpTestServer.h"
#include "TestCerts.h"
#include "maillib/CSocketIO.h"
#include "maillib/SmtpMessage.h"
#include "TestComponents.h"

namespace {

using loopback::Peer;
using loopback::Server;
using smtptest::Script;

// Owns one mail record and the buffer that receives a copy of the sent text. The frees sit in the
// destructor because a failed ASSERT returns from the test at once; this way the record and the
// buffer are released on that path too.
struct Message {
    SmtpMessage m;
    MimeBuffer capture;
    Message() {
        SmtpMessageInit(&m);
        MimeBufferInit(&capture);
    }
    ~Message() {
        SmtpMessageFree(&m);
        MimeBufferFree(&capture);
    }
    // Builds the string from pointer and length, so a zero byte in the text does not cut it short.
    // A buffer with null data gives the empty string.
    std::string captured() const {
        return capture.data != nullptr ? std::string(reinterpret_cast<const char*>(capture.data), capture.length)
                                       : std::string();
    }
    // A small complete message to "bob@example.com" from "alice@example.com".
    void Fill() {
        // ASSERT macros return from the function they stand in, which is why Fill returns void. A
        // failed step ends Fill but not the calling test, which goes on with a partly filled
        // record.
        ASSERT_EQ(1, SmtpMessageSetFrom(&m, "Alice <alice@example.com>"));
        ASSERT_EQ(1, SmtpMessageAddTo(&m, "Bob <bob@example.com>"));
        ASSERT_EQ(1, SmtpMessageSetSubject(&m, "Hello"));
        // The body is chosen for the two rewrites the client must do: bare LF becomes CRLF, and a
        // line that starts with a dot gets one more. ".dot line" must go out as "..dot line", and
        // "..two dots" as "...two dots".
        ASSERT_EQ(1, SmtpMessageSetBody(&m, "Line one\n.dot line\n..two dots\n", "text/plain"));
    }
};

// Builds the expected greeting line from the host name held in the record, so the expectations do
// not depend on the machine. The tests call it after the session, when the record holds the name
// that was used.
std::string HostLine(const std::string& verb, const SmtpMessage& m) {
    return verb + " " + m.localHostName;
}

class SmtpClientTest : public ::testing::Test {
protected:
    // The extra CA file is a static setting of CSocketIO and would outlast the test that set it.
    // Clearing it here, which also happens after a failed ASSERT, keeps a later test from trusting
    // that authority.
    void TearDown() override { CSocketIO::SetExtraCaFile(nullptr); }
};

// With security mode 0 and no authentication the client greets with HELO; the tests that set an
// authentication kind or use STARTTLS expect EHLO instead.
TEST_F(SmtpClientTest, PlainSessionWithHeloSendsTheEnvelopeAndTheCapturedText) {
    Script script;
    // The handler fills script while the session runs, so script is declared before the server and
    // outlives it, and its fields are read after Join.
    Server server([&](Peer& peer) { script.Serve(peer); });
    Message msg;
    msg.Fill();
    // One Cc string with two addresses must become two separate RCPT commands, in the order given.
    ASSERT_EQ(1, SmtpMessageAddCc(&msg.m, "carol@example.com, dave@example.com"));
    ASSERT_EQ(1, SmtpMessageAddBcc(&msg.m, "eve@example.com"));
    ASSERT_EQ(1, SmtpSetServer(&msg.m, "127.0.0.1", server.port(), 0));
    ASSERT_EQ(1, SmtpMessageSend(&msg.m, &msg.capture));
    server.Join();
    EXPECT_EQ(0, msg.m.error);
    EXPECT_EQ(nullptr, SmtpGetError(&msg.m));
    EXPECT_EQ(nullptr, msg.m.connection);
    EXPECT_NE('\0', msg.m.localHostName[0]);
    const std::vector<std::string> want = {
        HostLine("HELO", msg.m),          "MAIL FROM:<alice@example.com>", "RCPT TO:<bob@example.com>",
        "RCPT TO:<carol@example.com>",    "RCPT TO:<dave@example.com>",    "RCPT TO:<eve@example.com>",
        "DATA",                           "QUIT"};
    EXPECT_EQ(want, script.commands);
    // The capture holds exactly what went over the wire after DATA, and is
    // terminated.
    EXPECT_EQ(script.data, msg.captured());
    ASSERT_NE(nullptr, msg.capture.data);
    // The terminating zero sits at index length and is not counted in it, so the capture can be
    // read both as a C string and by length.
    EXPECT_EQ('\0', msg.capture.data[msg.capture.length]);
    // The first CRLF pair ends the header, so the match also proves that the body starts right
    // after it. The pair at the end is the last body line's own break followed by one more.
    EXPECT_NE(std::string::npos, script.data.find("\r\n\r\nLine one\r\n..dot line\r\n...two dots\r\n\r\n"));
    EXPECT_EQ(std::string::npos, script.data.find("eve@"));  // Bcc only in RCPT
}

TEST_F(SmtpClientTest, OnlyBccRecipientsAreSent) {
    Script script;
    Server server([&](Peer& peer) { script.Serve(peer); });
    Message msg;
    ASSERT_EQ(1, SmtpMessageSetFrom(&msg.m, "alice@example.com"));
    ASSERT_EQ(1, SmtpMessageAddBcc(&msg.m, "hidden@example.com"));
    ASSERT_EQ(1, SmtpSetServer(&msg.m, "127.0.0.1", server.port(), 0));
    ASSERT_EQ(1, SmtpMessageSend(&msg.m, &msg.capture));
    server.Join();
    // Index 2 follows the greeting and MAIL, so it is the first recipient command.
    EXPECT_EQ("RCPT TO:<hidden@example.com>", script.commands.at(2));
    EXPECT_EQ(std::string::npos, script.data.find("hidden"));
    // With no To recipient the header must not carry a To line at all, not even an empty one.
    EXPECT_EQ(std::string::npos, script.data.find("\r\nTo:"));
    // No body was set: the record now holds the empty body, sent as one empty
    // line after the header.
    ASSERT_NE(nullptr, msg.m.body);
    EXPECT_STREQ("", msg.m.body);
    EXPECT_EQ("\r\n\r\n", script.data.substr(script.data.size() - 4));
}

// Covers both ways to TLS with a trusted authority: mode 2 starts in plain text and upgrades by
// STARTTLS, mode 1 does the handshake before the greeting.
TEST_F(SmtpClientTest, StartTlsThenEhloAgainAndTlsOnConnect) {
    testcerts::Authority ca;
    CSocketIO::SetExtraCaFile(ca.caFile().c_str());
    // One certificate serves both blocks, so it names the host twice: the first block connects to
    // "localhost", the second to 127.0.0.1.
    SSL_CTX* ctx = ca.ServerContext("DNS:localhost,IP:127.0.0.1");
    {
        Script script;
        script.tls = ctx;
        Server server([&](Peer& peer) { script.Serve(peer); });
        Message msg;
        msg.Fill();
        ASSERT_EQ(1, SmtpSetServer(&msg.m, "localhost", server.port(), 2));
        ASSERT_EQ(1, SmtpMessageSend(&msg.m, &msg.capture)) << msg.m.error;
        server.Join();
        // Stops the test here if the session ended early, since the lines below index the first
        // four commands.
        ASSERT_GE(script.commands.size(), 4u);
        EXPECT_EQ(HostLine("EHLO", msg.m), script.commands[0]);
        EXPECT_EQ("STARTTLS", script.commands[1]);
        // What the server announced before the handshake no longer counts under STARTTLS, so the
        // client has to greet again inside the encrypted session before MAIL.
        EXPECT_EQ(HostLine("EHLO", msg.m), script.commands[2]);
        EXPECT_EQ("MAIL FROM:<alice@example.com>", script.commands[3]);
        EXPECT_EQ(script.data, msg.captured());
    }
    {
        Script script;
        script.tls = ctx;
        script.tlsOnConnect = true;
        Server server([&](Peer& peer) { script.Serve(peer); });
        Message msg;
        msg.Fill();
        ASSERT_EQ(1, SmtpSetServer(&msg.m, "127.0.0.1", server.port(), 1));
        // SmtpSetAuth returns the kind it stored, not a plain success flag, so 2 is the expected
        // value here.
        ASSERT_EQ(2, SmtpSetAuth(&msg.m, 2, "alice", "s3cret"));
        ASSERT_EQ(1, SmtpMessageSend(&msg.m, &msg.capture)) << msg.m.error;
        server.Join();
        EXPECT_EQ(HostLine("EHLO", msg.m), script.commands.at(0));
        // rfind with position 0 can match at the start alone, which makes it a prefix test. The
        // trailing space shows that the credentials follow on the same line as the command.
        EXPECT_EQ(0u, script.commands.at(1).rfind("AUTH PLAIN ", 0));
        EXPECT_EQ(1, script.messages);
    }
    SSL_CTX_free(ctx);
}

TEST_F(SmtpClientTest, TlsFailuresNeverContinueInPlainText) {
    testcerts::Authority ca;  // not trusted
    SSL_CTX* ctx = ca.ServerContext("DNS:localhost");
    {
        Script script;
        script.tls = ctx;
        Server server([&](Peer& peer) { script.Serve(peer); });
        Message msg;
        msg.Fill();
        ASSERT_EQ(1, SmtpSetServer(&msg.m, "localhost", server.port(), 2));
        // Credentials are set so that a client going on after the failed handshake would show
        // itself by an AUTH line in the command list.
        ASSERT_EQ(2, SmtpSetAuth(&msg.m, 2, "alice", "s3cret"));
        EXPECT_EQ(0, SmtpMessageSend(&msg.m, &msg.capture));
        server.Join();
        EXPECT_EQ(kMailErrTls, msg.m.error);
        // The list ends at STARTTLS: after a failed handshake neither AUTH, MAIL nor even QUIT may
        // reach the server, and the connection is dropped instead.
        EXPECT_EQ((std::vector<std::string>{HostLine("EHLO", msg.m), "STARTTLS"}), script.commands);
        EXPECT_EQ(nullptr, msg.m.connection);
    }
    {
        // STARTTLS refused: the reply's code (454: 39) and text, nothing but
        // QUIT follows.
        Script script;
        // The override sees each command line first. A non-empty string is sent as the reply; an
        // empty one leaves the line to the script's normal answer.
        script.override = [](const std::string& line, size_t) {
            return line == "STARTTLS" ? std::string("454 4.7.0 TLS not available\r\n") : std::string();
        };
        Server server([&](Peer& peer) { script.Serve(peer); });
        Message msg;
        msg.Fill();
        ASSERT_EQ(1, SmtpSetServer(&msg.m, "127.0.0.1", server.port(), 2));
        ASSERT_EQ(1, SmtpSetAuth(&msg.m, 1, "alice", "s3cret"));
        EXPECT_EQ(0, SmtpMessageSend(&msg.m, nullptr));
        server.Join();
        EXPECT_EQ(kMailErrSmtpAuth, msg.m.error);
        EXPECT_STREQ("454 4.7.0 TLS not available\r\n", SmtpGetError(&msg.m));
        EXPECT_TRUE(script.sawQuit);
        EXPECT_EQ(nullptr, msg.m.connection);
        EXPECT_EQ((std::vector<std::string>{HostLine("EHLO", msg.m), "STARTTLS", "QUIT"}), script.commands);
    }
    {
        // TLS on connect to a plain server.
        Script script;
        // The script has no TLS context, so it talks plain text where the client expects a
        // handshake. That must end as a TLS error and not as a plain session.
        Server server([&](Peer& peer) {
            script.Serve(peer);
        });
        Message msg;
        msg.Fill();
        ASSERT_EQ(1, SmtpSetServer(&msg.m, "127.0.0.1", server.port(), 1));
        EXPECT_EQ(0, SmtpMessageSend(&msg.m, nullptr));
        server.Join();
        EXPECT_EQ(kMailErrTls, msg.m.error);
    }
    SSL_CTX_free(ctx);
}

// Runs each mechanism with right, wrong and missing passwords. Kind 1 is LOGIN, 2 is PLAIN and 3
// is CRAM-MD5.
TEST_F(SmtpClientTest, AuthenticationMechanisms) {
    struct Case {
        const char* name;
        uint32_t kind;
        const char* password;
        // Makes the server prompt for the password before the user name. The client has to answer
        // by what the prompt asks, so the decoded pair must come out the same in both orders.
        bool passwordFirst;
        // Serves twice: as the expected return value of the send and as the number of messages the
        // server should have accepted.
        int result;
        int32_t error;
        // Left empty for CRAM-MD5, where the answer depends on the challenge; the check below is
        // then skipped and the server's verdict decides.
        std::string decoded;  // what the server decoded
    };
    // Built by count and character, because the literal "\0" would be taken as an empty C string
    // when joined.
    const std::string nul(1, '\0');
    // HMAC hashes a key longer than its 64-byte block before use, so 100 characters take a
    // different path from a short password. The string must outlive the table, which keeps a
    // pointer into it.
    const std::string longPassword(100, 'k');  // CRAM-MD5 key longer than 64 bytes
    // A PLAIN answer is three fields parted by zero bytes, and the client puts the user name in
    // the first two: alice, alice, s3cret. A null password goes out as an empty last field. For
    // LOGIN the expected text is the user and the password joined by a slash.
    const std::vector<Case> cases = {
        {"plain", 2, "s3cret", false, 1, 0, "alice" + nul + "alice" + nul + "s3cret"},
        {"plain, wrong password", 2, "wrong", false, 0, kMailErrSmtpAuth, "alice" + nul + "alice" + nul + "wrong"},
        {"plain, no password", 2, nullptr, false, 0, kMailErrSmtpAuth, "alice" + nul + "alice" + nul},
        {"login", 1, "s3cret", false, 1, 0, "alice/s3cret"},
        {"login, password first", 1, "s3cret", true, 1, 0, "alice/s3cret"},
        {"login, wrong password", 1, "nope", false, 0, kMailErrSmtpAuth, "alice/nope"},
        {"login, no password", 1, nullptr, false, 0, kMailErrSmtpAuth, "alice/"},
        {"cram-md5", 3, "s3cret", false, 1, 0, ""},
        {"cram-md5, long key", 3, longPassword.c_str(), false, 1, 0, ""},
        {"cram-md5, wrong password", 3, "wrong", false, 0, kMailErrSmtpAuth, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        script.passwordFirst = c.passwordFirst;
        // Rows that should succeed give the server the same password as the client. The others
        // leave the script's own in place, which does not match what they send.
        if (c.result == 1 && c.password != nullptr) script.password = c.password;
        Server server([&](Peer& peer) { script.Serve(peer); });
        Message msg;
        msg.Fill();
        ASSERT_EQ(1, SmtpSetServer(&msg.m, "127.0.0.1", server.port(), 0));
        ASSERT_EQ(static_cast<int32_t>(c.kind), SmtpSetAuth(&msg.m, c.kind, "alice", c.password));
        EXPECT_EQ(c.result, SmtpMessageSend(&msg.m, &msg.capture));
        server.Join();
        EXPECT_EQ(c.error, msg.m.error);
        EXPECT_EQ(HostLine("EHLO", msg.m), script.commands.at(0));
        if (!c.decoded.empty()) {
            EXPECT_EQ(c.decoded, script.authDecoded);
        }
        EXPECT_TRUE(script.sawQuit);
        EXPECT_EQ(c.result, script.messages);
        if (c.result == 0) {
            // Authentication failed before DATA, so nothing was captured and the buffer must have
            // no storage.
            EXPECT_EQ(nullptr, msg.capture.data);
            EXPECT_STREQ("535 5.7.8 bad credentials\r\n", SmtpGetError(&msg.m));
        }
    }
}

// Checks the digest against the published example instead of against the test server's own
// computation, so an error shared by client and server would still show.
TEST_F(SmtpClientTest, CramMd5AnswersTheRfc2195Example) {
    Script script;
    script.user = "tim";
    script.password = "tanstaaftanstaaf";
    script.challenge = "<1896.697170952@postoffice.reston.mci.net>";
    Server server([&](Peer& peer) { script.Serve(peer); });
    Message msg;
    ASSERT_EQ(1, SmtpSetServer(&msg.m, "127.0.0.1", server.port(), 0));
    ASSERT_EQ(3, SmtpSetAuth(&msg.m, 3, "tim", "tanstaaftanstaaf"));
    // A connection test needs neither sender nor recipient, so Fill is not called. It logs in,
    // sends RSET and QUIT, and never starts a message.
    EXPECT_EQ(1, SmtpClientTestConnection(&msg.m));
    server.Join();
    // The CRAM-MD5 answer is the user name, a space and the digest as 32 lowercase hex digits; the
    // password itself is not sent.
    EXPECT_EQ("tim b913a602c7eda7a495b4e6e7334d3890", script.authDecoded);
    EXPECT_EQ((std::vector<std::string>{HostLine("EHLO", msg.m), "AUTH CRAM-MD5",
                                        "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw", "RSET", "QUIT"}),
              script.commands);
}

TEST_F(SmtpClientTest, PromptThatCannotBeAnsweredFailsWithTheReplyAsText) {
    // A LOGIN prompt that asks for neither name nor password (or is empty):
    // the send fails with the reply as the error text; the error field keeps
    // 0 (QUIT is accepted).
    struct Case {
        const char* name;
        uint32_t kind;
        std::string command;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"login, other prompt", 1, "AUTH LOGIN", "334 " + smtptest::Base64("Realm:") + "\r\n"},
        {"login, empty prompt", 1, "AUTH LOGIN", "334\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        script.override = [&](const std::string& line, size_t) {
            // Compares the whole line, so the AUTH command alone gets the odd prompt and the
            // greeting and QUIT are answered normally.
            return line == c.command ? c.reply : std::string();
        };
        Server server([&](Peer& peer) { script.Serve(peer); });
        Message msg;
        msg.Fill();
        ASSERT_EQ(1, SmtpSetServer(&msg.m, "127.0.0.1", server.port(), 0));
        ASSERT_EQ(static_cast<int32_t>(c.kind), SmtpSetAuth(&msg.m, c.kind, "alice", "s3cret"));
        EXPECT_EQ(0, SmtpMessageSend(&msg.m, nullptr));
        server.Join();
        EXPECT_EQ(0, msg.m.error);
        EXPECT_STREQ(c.reply.c_str(), SmtpGetError(&msg.m));
        // After a prompt it cannot place, the client must send no credential: QUIT comes straight
        // after the AUTH command.
        EXPECT_EQ((std::vector<std::string>{HostLine("EHLO", msg.m), c.command, "QUIT"}), script.commands);
        EXPECT_EQ(0, script.messages);
    }
}

// Refuses one command per row and checks that the code becomes the right error, that the reply is
// kept as text and that the session still ends with QUIT.
TEST_F(SmtpClientTest, RefusalsMapToTheirCodesAndEndWithQuit) {
    struct Case {
        const char* name;
        std::string command;  // the command line refused
        // Lets a row accept the first match and refuse a later one. With bob and carol as
        // recipients, refusing the second RCPT shows that one bad recipient fails the whole send
        // although bob was accepted.
        int nth;              // which occurrence of it (1-based)
        std::string reply;
        int32_t error;
    };
    // Codes without an entry of their own fall back by their class: 455 gives the same error as
    // 451, and 555 gives a syntax error. A reply with no code, or one outside the expected range
    // such as 199, counts as a syntax error too.
    const std::vector<Case> cases = {
        {"second RCPT 550", "RCPT", 2, "550 5.1.1 <carol@example.com>: no such user\r\n", kMailErrSmtpMailbox},
        {"MAIL 451", "MAIL", 1, "451 4.3.0 try later\r\n", kMailErrSmtpLocal},
        {"RCPT 452", "RCPT", 1, "452 4.5.3 too many recipients\r\n", kMailErrSmtpLocal},
        {"DATA 554", "DATA", 1, "554 5.7.1 rejected\r\n", kMailErrSmtpFailed},
        {"HELO 421", "HELO", 1, "421 4.3.2 shutting down\r\n", kMailErrSmtpUnavailable},
        {"unlisted 455", "MAIL", 1, "455 4.5.4 parameters not accommodated\r\n", kMailErrSmtpLocal},
        {"unlisted 555", "MAIL", 1, "555 5.5.4 parameters not recognised\r\n", kMailErrSmtpSyntax},
        {"malformed", "RCPT", 1, "hello there\r\n", kMailErrSmtpSyntax},
        {"code 199", "RCPT", 1, "199 odd\r\n", kMailErrSmtpSyntax},
        {"552 after the text", ".", 1, "552 5.3.4 message too big\r\n", kMailErrSmtpStorage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        int seen = 0;
        bool inData = false;
        script.override = [&](const std::string& line, size_t) -> std::string {
            // The counter moves when the line starts with the row's command. For "RCPT" with nth
            // 2, the first recipient makes it 1 and gets the normal answer, the second makes it 2
            // and gets the refusal.
            if (line.rfind(c.command, 0) == 0 && ++seen == c.nth) return c.reply;
            return std::string();
        };
        (void)inData;
        Server server([&](Peer& peer) {
            if (c.command == ".") {
                // Refuse the text itself: serve normally, but answer the
                // final dot with the reply.
                script.override = nullptr;
                peer.Send(script.greeting + "\r\n");
                std::string line;
                // A small server of its own: it answers 250 to everything but DATA and QUIT, and
                // records the commands but not the message text.
                while (peer.ReadLine(&line)) {
                    script.commands.push_back(line);
                    if (line.rfind("DATA", 0) == 0) {
                        peer.Send("354 go ahead\r\n");
                        // Drops the text up to the lone dot. A body line cannot end the loop
                        // early, since the client doubles a leading dot.
                        while (peer.ReadLine(&line) && line != ".") {
                        }
                        peer.Send(c.reply);
                    } else if (line == "QUIT") {
                        peer.Send("221 bye\r\n");
                        script.sawQuit = true;
                        return;
                    } else {
                        peer.Send("250 ok\r\n");
                    }
                }
                return;
            }
            script.Serve(peer);
        });
        Message msg;
        msg.Fill();
        ASSERT_EQ(1, SmtpMessageAddTo(&msg.m, "carol@example.com"));
        ASSERT_EQ(1, SmtpSetServer(&msg.m, "127.0.0.1", server.port(), 0));
        // Old content is put in first, so the checks below prove that a failed send empties the
        // buffer and does not just leave it untouched.
        ASSERT_EQ(1, MimeBufferAppend(&msg.capture, "old", 3));
        EXPECT_EQ(0, SmtpMessageSend(&msg.m, &msg.capture));
        server.Join();
        EXPECT_EQ(c.error, msg.m.error);
        // The text must be the refusing reply with its line end, not the later answer to QUIT.
        EXPECT_STREQ(c.reply.c_str(), SmtpGetError(&msg.m));
        EXPECT_TRUE(script.sawQuit);
        EXPECT_EQ("QUIT", script.commands.back());
        EXPECT_EQ(nullptr, msg.capture.data);
        EXPECT_EQ(0u, msg.capture.length);
        EXPECT_EQ(nullptr, msg.m.connection);
    }
}

TEST_F(SmtpClientTest, GreetingRefusedOrServerGone) {
    {
        Script script;
        script.greeting = "554 5.3.2 go away";
        Server server([&](Peer& peer) { script.Serve(peer); });
        Message msg;
        msg.Fill();
        ASSERT_EQ(1, SmtpSetServer(&msg.m, "127.0.0.1", server.port(), 0));
        EXPECT_EQ(0, SmtpMessageSend(&msg.m, nullptr));
        server.Join();
        EXPECT_EQ(kMailErrSmtpFailed, msg.m.error);
        EXPECT_STREQ("554 5.3.2 go away\r\n", SmtpGetError(&msg.m));
        // A refused greeting is still followed by QUIT, but no HELO may come before it.
        EXPECT_EQ((std::vector<std::string>{"QUIT"}), script.commands);
    }
    {
        // Nobody listens on the port any more.
        uint16_t port;
        {
            // Binds a port to learn a number that was free, with no connection to accept. Leaving
            // the block destroys the server, so the connect below meets a closed port.
            Server gone([](Peer&) {}, 0);
            port = gone.port();
        }
        Message msg;
        msg.Fill();
        ASSERT_EQ(1, SmtpSetServer(&msg.m, "127.0.0.1", port, 0));
        EXPECT_EQ(0, SmtpMessageSend(&msg.m, nullptr));
        EXPECT_EQ(kMailErrNetwork, msg.m.error);
        EXPECT_EQ(nullptr, msg.m.connection);
    }
}

// Once the server has accepted the text the message is delivered. Reporting a lost QUIT reply as a
// failure would make a caller send the same mail twice.
TEST_F(SmtpClientTest, QuitFailingAfterTheMessageWasAcceptedIsStillASuccess) {
    Script script;
    script.dropAtQuit = true;
    Server server([&](Peer& peer) { script.Serve(peer); });
    Message msg;
    msg.Fill();
    ASSERT_EQ(1, SmtpSetServer(&msg.m, "127.0.0.1", server.port(), 0));
    EXPECT_EQ(1, SmtpMessageSend(&msg.m, &msg.capture));
    server.Join();
    EXPECT_EQ(0, msg.m.error);
    EXPECT_EQ(1, script.messages);
    EXPECT_EQ(script.data, msg.captured());
    ASSERT_NE(nullptr, SmtpGetError(&msg.m));
    // The send reports success and the error field stays 0, so the text is the one place where the
    // failed QUIT can be seen.
    EXPECT_NE(nullptr, std::strstr(SmtpGetError(&msg.m), "QUIT"));
    EXPECT_EQ(nullptr, msg.m.connection);
}

// Each block leaves out or spoils one thing the send needs and expects its own error code, found
// before a connection is made.
TEST_F(SmtpClientTest, MissingRecipientSenderOrHostFailBeforeConnecting) {
    int accepted = 0;
    Server server([&](Peer&) { ++accepted; }, 1);
    {
        Message msg;
        ASSERT_EQ(1, SmtpMessageSetFrom(&msg.m, "alice@example.com"));
        ASSERT_EQ(1, SmtpSetServer(&msg.m, "127.0.0.1", server.port(), 0));
        EXPECT_EQ(0, SmtpMessageSend(&msg.m, nullptr));
        EXPECT_EQ(kMailErrSmtpNoRecipient, msg.m.error);
    }
    {
        Message msg;
        ASSERT_EQ(1, SmtpMessageAddTo(&msg.m, "bob@example.com"));
        ASSERT_EQ(1, SmtpSetServer(&msg.m, "127.0.0.1", server.port(), 0));
        ASSERT_EQ(1, MimeBufferAppend(&msg.capture, "old", 3));
        EXPECT_EQ(0, SmtpMessageSend(&msg.m, &msg.capture));
        EXPECT_EQ(kMailErrSmtpNoSender, msg.m.error);
        // The capture is emptied even when the send fails before it connects, so a caller never
        // mistakes old text for the new message.
        EXPECT_EQ(0u, msg.capture.length);
    }
    {
        Message msg;
        msg.Fill();
        // The message is complete but SmtpSetServer was never called. Both the send and the
        // connection test report that as unavailable.
        EXPECT_EQ(0, SmtpMessageSend(&msg.m, nullptr));
        EXPECT_EQ(kMailErrSmtpUnavailable, msg.m.error);
        EXPECT_EQ(0, SmtpClientTestConnection(&msg.m));
        EXPECT_EQ(kMailErrSmtpUnavailable, msg.m.error);
    }
    {
        // Credentials refused by SmtpSetAuth: the send fails with 3 instead of
        // going out unauthenticated.
        Message msg;
        msg.Fill();
        ASSERT_EQ(1, SmtpSetServer(&msg.m, "127.0.0.1", server.port(), 0));
        // A line break in the user name is refused with -1, and the error stays in the record for
        // the send below to report.
        EXPECT_EQ(-1, SmtpSetAuth(&msg.m, 2, "alice\r\nRSET", "pw"));
        EXPECT_EQ(kMailErrInvalidArgument, msg.m.error);
        EXPECT_EQ(0, SmtpMessageSend(&msg.m, nullptr));
        EXPECT_EQ(kMailErrInvalidArgument, msg.m.error);
    }
    // Connect once, so that the server's accept ends.
    Message probe;
    ASSERT_EQ(1, SmtpSetServer(&probe.m, "127.0.0.1", server.port(), 0));
    // The handler returns without sending a greeting, so the connection test fails; its purpose is
    // to give the server the one connection it waits for.
    EXPECT_EQ(0, SmtpClientTestConnection(&probe.m));
    server.Join();
    EXPECT_EQ(1, accepted);
}

TEST_F(SmtpClientTest, SetAuthStoresKindsAndRefusesUnsafeCredentials) {
    Message msg;
    // Kind 0 means no authentication, and an unknown kind such as 4 is treated the same: the
    // result is 0 and the credentials given are not stored.
    EXPECT_EQ(0, SmtpSetAuth(&msg.m, 0, "u", "p"));
    EXPECT_EQ(nullptr, msg.m.user);
    EXPECT_EQ(0, SmtpSetAuth(&msg.m, 4, "u", "p"));
    EXPECT_EQ(0, msg.m.authKind);
    EXPECT_EQ(nullptr, msg.m.password);
    // A missing password is accepted and stays null; it is not turned into an empty string.
    EXPECT_EQ(1, SmtpSetAuth(&msg.m, 1, "u", nullptr));
    EXPECT_STREQ("u", msg.m.user);
    EXPECT_EQ(nullptr, msg.m.password);
    EXPECT_EQ(3, SmtpSetAuth(&msg.m, 3, "u", "p"));
    EXPECT_STREQ("p", msg.m.password);
    // The limit is inclusive: kSmtpCredentialMax characters are accepted for both fields, one more
    // is refused.
    const std::string tooLong(kSmtpCredentialMax + 1, 'x');
    const std::string longest(kSmtpCredentialMax, 'x');
    EXPECT_EQ(2, SmtpSetAuth(&msg.m, 2, longest.c_str(), longest.c_str()));
    // Each bad value is tried first as the user name, then as the password. The call before the
    // loop stored valid credentials, so the null checks show that a refusal also clears what was
    // there.
    for (const char* user : {"a\rb", "a\nb", tooLong.c_str()}) {
        EXPECT_EQ(-1, SmtpSetAuth(&msg.m, 2, user, "p"));
        EXPECT_EQ(kMailErrInvalidArgument, msg.m.error);
        EXPECT_EQ(nullptr, msg.m.user);
        EXPECT_EQ(-1, SmtpSetAuth(&msg.m, 2, "u", user));
        EXPECT_EQ(nullptr, msg.m.password);
    }
}

TEST_F(SmtpClientTest, TestConnectionAndFreeQuitAnOpenConnection) {
    Script script;
    // The server takes two connections, and both sessions append to the same command list.
    Server server([&](Peer& peer) { script.Serve(peer); }, 2);
    {
        // The inner scope matters: the second session stays open until the record is freed, so the
        // destructor must run before Join waits for the server.
        Message msg;
        ASSERT_EQ(1, SmtpSetServer(&msg.m, "127.0.0.1", server.port(), 0));
        EXPECT_EQ(1, SmtpClientTestConnection(&msg.m));
        EXPECT_EQ(nullptr, msg.m.connection);
        EXPECT_EQ(1, SmtpClientConnect(&msg.m));
        EXPECT_NE(nullptr, msg.m.connection);
        // A second connect on an open record succeeds without a new greeting; another HELO would
        // make the count below six.
        EXPECT_EQ(1, SmtpClientConnect(&msg.m));  // already connected
    }  // SmtpMessageFree quits
    server.Join();
    // Two sessions: HELO, RSET, QUIT; then HELO and the QUIT sent by Free.
    ASSERT_EQ(5u, script.commands.size());
    EXPECT_EQ(0u, script.commands[0].rfind("HELO ", 0));
    EXPECT_EQ("RSET", script.commands[1]);
    EXPECT_EQ("QUIT", script.commands[2]);
    EXPECT_EQ(script.commands[0], script.commands[3]);
    EXPECT_EQ("QUIT", script.commands[4]);
}

TEST_F(SmtpClientTest, ALargeAttachmentArrivesWhole) {
    Script script;
    Server server([&](Peer& peer) { script.Serve(peer); });
    Message msg;
    msg.Fill();
    // 3000007 bytes leave a remainder of 1 when divided by 3, so the base64 text ends with padding
    // and its last line is shorter than the rest.
    std::string blob(3 * 1000 * 1000 + 7, '\0');
    // The pattern repeats only after 2048 bytes, so a damaged or swapped stretch is likely to
    // show, and it includes zero bytes that a string-based copy would stop at.
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>((i * 7919) >> 3);
    ASSERT_EQ(1, SmtpMessageAddAttachment(&msg.m, blob.data(), static_cast<int32_t>(blob.size()),
                                          "application/octet-stream", "blob.bin", 0));
    ASSERT_EQ(1, SmtpSetServer(&msg.m, "127.0.0.1", server.port(), 0));
    ASSERT_EQ(1, SmtpMessageSend(&msg.m, &msg.capture));
    server.Join();
    EXPECT_EQ(script.data, msg.captured());
    // Finds the file name in the part's header first, then the blank line that ends this header;
    // the 4 skips the two line breaks.
    const size_t start = script.data.find("\r\n\r\n", script.data.find("blob.bin")) + 4;
    // The next boundary ends the data. The base64 alphabet has no hyphen, so the search cannot
    // stop inside it.
    const size_t end = script.data.find("\r\n--", start);
    std::string encoded;
    // A full line is 72 characters plus CRLF, hence the step of 74. Here 4000012 encoded
    // characters make 55555 full lines and a last one of 52, which is what the remainder by 74
    // gives.
    for (size_t p = start; p < end; p += 74) {
        const size_t lineEnd = script.data.find("\r\n", p);
        EXPECT_EQ(lineEnd == end ? (end - start) % 74 : 72u, lineEnd - p);
        encoded += script.data.substr(p, lineEnd - p);
    }
    const std::string decoded = smtptest::Unbase64(encoded);
    ASSERT_EQ(blob.size(), decoded.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(blob == decoded);
}

}  // namespace

namespace {

// Python's own SMTP server (the standard library's smtpd, where present) as an
// independent peer: it receives one message and prints the envelope and the
// text as it understood them (dot-unstuffed, lines joined by LF).
const char* kPythonServer = R"PY(
import sys, warnings
warnings.simplefilter('ignore')
import smtpd, asyncore, time
class Server(smtpd.SMTPServer):
    def process_message(self, peer, mailfrom, rcpttos, data, **kw):
        out = open(sys.argv[1], 'wb')
        out.write((mailfrom + '\n' + ','.join(rcpttos) + '\n').encode())
        out.write(data if isinstance(data, bytes) else data.encode('latin-1'))
        out.close()
        self.done = True
s = Server(('127.0.0.1', 0), None, decode_data=False)
s.done = False
print(s.socket.getsockname()[1], flush=True)
end = time.time() + 20
while not s.done and time.time() < end:
    asyncore.loop(timeout=0.05, count=1)
asyncore.loop(timeout=0.05, count=20)
)PY";

// Sends one message to a server that shares no code with this project, then rebuilds from the
// capture what that server should have written and compares the two.
TEST(SmtpClientPythonPeer, MessageArrivesAsSent) {
    // Newer Python releases no longer ship these two modules, so their presence is probed by
    // importing them.
    REQUIRE_COMPONENT(
        std::system("python3 -W ignore -c 'import smtpd, asyncore' >/dev/null 2>&1") == 0,
        "python3 with smtpd and asyncore");
    // mkstemp writes the chosen name over the X characters, so both paths must be writable arrays
    // and not pointers to literals.
    char scriptPath[] = "/tmp/smtp_peer_XXXXXX";
    char outPath[] = "/tmp/smtp_peer_out_XXXXXX";
    const int scriptFd = mkstemp(scriptPath);
    const int outFd = mkstemp(outPath);
    ASSERT_GE(scriptFd, 0);
    ASSERT_GE(outFd, 0);
    ASSERT_EQ(static_cast<ssize_t>(std::strlen(kPythonServer)), write(scriptFd, kPythonServer, std::strlen(kPythonServer)));
    // Both descriptors are closed before Python starts; it opens the two files again by their
    // paths.
    close(scriptFd);
    close(outFd);
    const std::string command = std::string("python3 ") + scriptPath + " " + outPath;
    FILE* server = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, server);
    char portLine[32] = {};
    // Blocks until the script prints its port. It binds to port 0, so the system picks the number,
    // and it prints after the socket is listening, so the client cannot connect too early.
    ASSERT_NE(nullptr, std::fgets(portLine, sizeof portLine, server));
    Message msg;
    msg.Fill();
    ASSERT_EQ(1, SmtpMessageAddCc(&msg.m, "carol@example.com"));
    ASSERT_EQ(1, SmtpMessageAddBcc(&msg.m, "dave@example.com"));
    ASSERT_EQ(1, SmtpMessageAddAttachment(&msg.m, "\x01\x02\x03", 3, "application/octet-stream", "x.bin", 0));
    ASSERT_EQ(1, SmtpSetServer(&msg.m, "127.0.0.1", std::atoi(portLine), 0));
    EXPECT_EQ(1, SmtpMessageSend(&msg.m, &msg.capture)) << msg.m.error << " " << (SmtpGetError(&msg.m) ? SmtpGetError(&msg.m) : "");
    // pclose waits for the script to exit, which it does soon after the message or after about 20
    // seconds without one. The output file is therefore complete before it is read.
    EXPECT_EQ(0, pclose(server));
    std::string received;
    if (FILE* f = std::fopen(outPath, "rb")) {
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) received.append(chunk, n);
        std::fclose(f);
    }
    unlink(scriptPath);
    unlink(outPath);
    // The server's view: envelope, then the text unstuffed with LF line ends
    // and without the last line break.
    std::string expected = "alice@example.com\nbob@example.com,carol@example.com,dave@example.com\n";
    const std::string sent = msg.captured();
    std::string text;
    // Walks the capture line by line and relies on every line ending in CRLF, the last one
    // included. The lone dot that ends DATA is not part of the capture.
    for (size_t start = 0; start < sent.size();) {
        const size_t end = sent.find("\r\n", start);
        std::string line = sent.substr(start, end - start);
        // Undoes the dot doubling as the receiver does: "..dot line" becomes ".dot line" again,
        // and a line with no leading dot stays as it is.
        if (line.rfind("..", 0) == 0) line.erase(0, 1);
        text += line + "\n";
        start = end + 2;
    }
    text.pop_back();
    EXPECT_EQ(expected + text, received);
}

}  // namespace
