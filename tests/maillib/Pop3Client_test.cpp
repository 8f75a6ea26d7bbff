// The POP3 client against a scripted POP3 server on 127.0.0.1 (plain, STLS
// and TLS on connect, with certificates made by the test), and against
// servers that misbehave in the ways the client must survive.
#include "maillib/Pop3Client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "LoopbackServer.h"
#include "TestCerts.h"
#include "maillib/CSocketIO.h"

namespace {

using loopback::Peer;
using loopback::Server;

// Runs the POP3 client through whole sessions on a loopback connection and checks both what it
// returns and what it puts on the wire. A test fills a Mailbox, starts a Server whose callback
// runs Mailbox::Serve, points a Client at the server's port and then calls STAT, the transfers and
// QUIT in that order. Serve logs the commands in a plain vector without a lock, so the tests read
// that log after server.Join(). The client's functions count messages from 0 while the wire counts
// from 1, so index 0 shows up in the log as "DELE 1". Messages retrieved to a file go through the
// fixture's descriptor and are read back by its path.
const char* kStamp = "<1896.697170952@dbc.mailcom.example>";

// Works out the APOP digest independently of the client, so the scripted server can check the one
// it receives. MD5 gives 16 bytes, which become 32 lower-case hex digits.
std::string Md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr);
    char hex[33];
    // Each call writes two digits and a NUL, and the next call overwrites that NUL. The last one,
    // at i = 15, fills hex[30] to hex[32], which is why the array holds 33.
    for (unsigned i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

// Applies POP3's dot-stuffing: a line that starts with '.' gets one more, so ".x" travels as "..x"
// and a lone "." cannot pass for the end of the reply. It adds no line end, and Serve appends
// ".\r\n" directly, so a message has to end in CRLF for the terminator to stand on its own line.
std::string Stuff(const std::string& message) {
    std::string out;
    size_t start = 0;
    while (start < message.size()) {
        size_t end = message.find("\r\n", start);
        // Moves past the CRLF so that the next round starts at a line's first byte. A last line
        // without CRLF is copied as it is.
        end = end == std::string::npos ? message.size() : end + 2;
        if (message[start] == '.') out += '.';
        out.append(message, start, end - start);
        start = end;
    }
    return out;
}

// A small POP3 server over a mailbox of messages.
struct Mailbox {
    std::vector<std::string> messages;
    std::string password = "secret";
    // The time stamp in the greeting is what an APOP digest is built on; a test that replaces the
    // greeting with one lacking it leaves the client nothing to hash.
    std::string greeting = std::string("+OK POP3 server ready ") + kStamp;
    SSL_CTX* tls = nullptr;        // for STLS
    bool tlsOnConnect = false;
    // Message numbers as on the wire, from 1, not the client's indices.
    std::set<unsigned> refuseDele;
    bool refuseUser = false;
    bool splitTerminator = false;  // the terminator of RETR in a read of its own
    size_t retrPiece = 0;          // RETR replies sent in pieces of this size, with pauses
    int piecePause = 5;            // milliseconds between those pieces
    size_t listedSize = 0;         // LIST answers this size for every message when set
    // Each line received, in order, over all connections this mailbox serves.
    std::vector<std::string> commands;
    std::string topReply;          // replaces the TOP answer when set
    std::string retrReply;         // replaces the RETR answer when set
    bool closeAfterRetr = false;   // the connection ends right after that answer

    // Handles one connection until QUIT, a failed handshake, a lost peer or closeAfterRetr. With
    // TLS on connect the handshake comes before the greeting; with STLS it comes in the middle of
    // the command loop.
    void Serve(Peer& peer) {
        if (tlsOnConnect && !peer.StartTls(tls)) return;
        peer.Send(greeting + "\r\n");
        std::string line;
        // Local to the connection, so a PASS succeeds only after an accepted USER on the same
        // connection.
        bool user = false;
        while (peer.ReadLine(&line)) {
            // Logged before it is answered, so a command that is refused, or whose handshake then
            // fails, is in the log too.
            commands.push_back(line);
            const std::string verb = line.substr(0, line.find(' '));
            // Without the test for npos, npos + 1 would wrap to 0 and "STAT" would become its own
            // argument.
            const std::string arg = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
            if (verb == "STLS") {
                peer.Send("+OK begin TLS\r\n");
                // The +OK has to leave in plain text before the handshake starts. The loop then
                // goes on over TLS without a second greeting.
                if (!peer.StartTls(tls)) return;
            } else if (verb == "USER") {
                user = !refuseUser;
                peer.Send(refuseUser ? "-ERR no such user\r\n" : "+OK\r\n");
            } else if (verb == "PASS") {
                peer.Send(user && arg == password ? "+OK logged in\r\n" : "-ERR [AUTH] bad password\r\n");
            } else if (verb == "APOP") {
                // The argument is "alice <digest>", so the digest is what follows the space. It is
                // compared with the MD5 of the stamp, angle brackets included, followed by the
                // password.
                const std::string digest = arg.substr(arg.find(' ') + 1);
                peer.Send(digest == Md5Hex(kStamp + password) ? "+OK\r\n" : "-ERR [AUTH] bad digest\r\n");
            } else if (verb == "STAT") {
                size_t total = 0;
                for (auto& m : messages) total += m.size();
                peer.Send("+OK " + std::to_string(messages.size()) + " " + std::to_string(total) + "\r\n");
            } else if (verb == "LIST" || verb == "UIDL") {
                std::string reply = "+OK\r\n";
                for (size_t i = 0; i < messages.size(); ++i) {
                    reply += std::to_string(i + 1) + " " +
                             (verb == "LIST" ? std::to_string(listedSize != 0 ? listedSize : messages[i].size())
                                             : "uid-" + std::to_string(i + 1)) +
                             "\r\n";
                }
                peer.Send(reply + ".\r\n");
            } else if (verb == "RETR" || verb == "TOP") {
                // A canned reply goes out byte for byte, with no stuffing and no terminator added,
                // so it must bring its own status line and whatever ending the test wants.
                if (verb == "RETR" && !retrReply.empty()) {
                    peer.Send(retrReply);
                    if (closeAfterRetr) return;
                    continue;
                }
                // stoul stops at the first character that is not a digit, so the line count after
                // a TOP's message number is ignored. For a number beyond the mailbox, at() below
                // throws.
                const unsigned n = std::stoul(arg);
                std::string m = messages.at(n - 1);
                if (verb == "TOP") {
                    if (!topReply.empty()) {
                        peer.Send(topReply);
                        continue;
                    }
                    const size_t blank = m.find("\r\n\r\n");
                    // The 4 keeps the CRLF that ends the last header line and the blank line after
                    // it. A message without a blank line is all header and goes out whole.
                    m = blank == std::string::npos ? m : m.substr(0, blank + 4);
                }
                const std::string body = Stuff(m);
                if (retrPiece != 0 && verb == "RETR") {
                    // Status line, body and terminator are cut as one string, so a cut can fall
                    // anywhere, even between the '.' and its CRLF.
                    const std::string reply = "+OK\r\n" + body + ".\r\n";
                    for (size_t at = 0; at < reply.size(); at += retrPiece) {
                        if (at != 0 && piecePause != 0) peer.Pause(piecePause);
                        peer.Send(reply.substr(at, retrPiece));
                    }
                } else if (splitTerminator) {
                    // The body goes out first and the terminator 50 ms later, so the client must
                    // keep reading after a complete last line instead of taking a quiet moment for
                    // the end.
                    peer.Send("+OK\r\n" + body);
                    peer.Pause(50);
                    peer.Send(".\r\n");
                } else {
                    peer.Send("+OK\r\n" + body + ".\r\n");
                }
            } else if (verb == "DELE") {
                peer.Send(refuseDele.count(std::stoul(arg)) ? "-ERR locked\r\n" : "+OK deleted\r\n");
            } else if (verb == "QUIT") {
                peer.Send("+OK bye\r\n");
                return;
            } else {
                peer.Send("-ERR unknown\r\n");
            }
        }
    }
};

// Ties the client's release to the scope, so it is freed as well when a failed ASSERT returns from
// the test early.
struct Client {
    Pop3Client c;
    Client() { Pop3ClientInit(&c); }
    ~Client() { Pop3ClientFree(&c); }
};

// The body lines "..x" and "." are the hard cases for dot-stuffing: they travel as "...x" and
// "..", and must come back with exactly one dot removed.
const std::string kFirst =
    "From: a@example.com\r\nSubject: first\r\n\r\nHello\r\n..x\r\n.\r\nend\r\n";
// The body is a single line of 70000 bytes, more than a 16-bit length can count.
const std::string kSecond = "Subject: second\r\n\r\n" + std::string(70000, 'b') + "\r\n";

// Returns an empty string for a file that cannot be opened, just as for an empty one.
std::string ReadFile(const std::string& path) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char chunk[8192];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.append(chunk, n);
        std::fclose(f);
    }
    return out;
}

class Pop3Test : public ::testing::Test {
protected:
    // Gives each test a fresh file. The client writes through fd_, whose offset moves along with
    // the writes, so a test that retrieves twice has to truncate the file and seek back in
    // between.
    void SetUp() override {
        // An array and not a pointer to a literal, because mkstemp writes the real name over the
        // X's.
        char path[] = "/tmp/maillib_pop3_XXXXXX";
        fd_ = mkstemp(path);
        path_ = path;
    }
    void TearDown() override {
        close(fd_);
        unlink(path_.c_str());
    }
    int fd_ = -1;
    std::string path_;
};

// The whole road: STAT, LIST, UIDL, TOP, RETR, RETR to a file, DELE, QUIT.
void FullSession(Mailbox& box, int32_t encryption, int32_t useApop, const char* host, int fd,
                 const std::string& path) {
    Server server([&](Peer& peer) { box.Serve(peer); });
    Client cl;
    ASSERT_EQ(1, Pop3ClientSetServer(&cl.c, "alice", "secret", host, server.port(), encryption));
    // This first call opens the connection and logs in: the log of a plain session starts with
    // USER, PASS, STAT.
    ASSERT_EQ(2u, Pop3ClientStat(&cl.c, useApop)) << cl.c.error << " " << (cl.c.errorText ? cl.c.errorText : "");
    EXPECT_EQ(kMailErrNone, cl.c.error);
    // The sizes are those of the unstuffed messages, and the table ends with a 0 entry, just as
    // the table of ids ends with a null pointer. Two messages therefore give three entries.
    uint32_t* sizes = Pop3ClientList(&cl.c);
    ASSERT_NE(nullptr, sizes);
    EXPECT_EQ(kFirst.size(), sizes[0]);
    EXPECT_EQ(kSecond.size(), sizes[1]);
    EXPECT_EQ(0u, sizes[2]);
    char** ids = Pop3ClientUidl(&cl.c);
    ASSERT_NE(nullptr, ids);
    EXPECT_STREQ("uid-1", ids[0]);
    EXPECT_STREQ("uid-2", ids[1]);
    EXPECT_EQ(nullptr, ids[2]);

    MimePart top;
    MimePartInit(&top);
    // The last argument 1 asks for the header alone, so the text ends with the blank line; the 0
    // in the next retrieval asks for the whole message.
    ASSERT_EQ(1, Pop3ClientRetrieve(&cl.c, 0, &top, 1));
    EXPECT_EQ("From: a@example.com\r\nSubject: first\r\n\r\n", std::string(top.text, top.length));
    MimePartFree(&top);

    MimePart whole;
    MimePartInit(&whole);
    ASSERT_EQ(1, Pop3ClientRetrieve(&cl.c, 1, &whole, 0));
    EXPECT_EQ(kSecond, std::string(whole.text, whole.length));
    MimePartFree(&whole);

    MimePart header;
    MimePartInit(&header);
    ASSERT_EQ(1, Pop3ClientRetrieveToFile(&cl.c, 0, fd, &header, 1));
    // The file holds the message with the stuffing removed, while the preview checked below still
    // has it.
    EXPECT_EQ(kFirst, ReadFile(path));
    MimeBuffer subject;
    MimeBufferInit(&subject);
    ASSERT_EQ(1, MimePartFindHeader(&header, "Subject", &subject, nullptr));
    EXPECT_EQ("first", std::string(reinterpret_cast<char*>(subject.data), subject.length));
    MimeBufferFree(&subject);
    ASSERT_NE(nullptr, header.preview);
    // As received: still dot-stuffed.
    EXPECT_EQ("Hello\r\n...x\r\n..\r\nend\r\n", std::string(header.preview, header.previewLength));
    MimePartFree(&header);

    // With two messages the valid indices are 0 and 1. The client has to refuse 2 by itself, since
    // a RETR 3 would make the scripted server's at() throw.
    EXPECT_EQ(0, Pop3ClientRetrieve(&cl.c, 2, &whole, 0));  // past the count
    const int32_t both[] = {0, 1};
    EXPECT_EQ(1, Pop3ClientDelete(&cl.c, both, 2));
    EXPECT_EQ(1, Pop3ClientQuit(&cl.c));
    EXPECT_EQ(nullptr, cl.c.connection);
    // A second QUIT has no connection to go to and returns 0 instead of failing harder.
    EXPECT_EQ(0, Pop3ClientQuit(&cl.c));
    server.Join();
    // Only the end of the log is compared, because its start depends on the encryption and the
    // login method.
    const std::vector<std::string> tail(box.commands.end() - 3, box.commands.end());
    EXPECT_EQ((std::vector<std::string>{"DELE 1", "DELE 2", "QUIT"}), tail);
}

TEST_F(Pop3Test, UserPassSession) {
    Mailbox box;
    box.messages = {kFirst, kSecond};
    FullSession(box, 0, 0, "127.0.0.1", fd_, path_);
    // A failed ASSERT inside FullSession leaves only that function, so these lines still run; at()
    // throws on a short log instead of reading past its end.
    EXPECT_EQ("USER alice", box.commands.at(0));
    EXPECT_EQ("PASS secret", box.commands.at(1));
    EXPECT_EQ("STAT", box.commands.at(2));
}

TEST_F(Pop3Test, ApopSession) {
    Mailbox box;
    box.messages = {kFirst, kSecond};
    FullSession(box, 0, 1, "127.0.0.1", fd_, path_);
    // A single APOP line takes the place of USER and PASS, so the digest is the very first
    // command.
    EXPECT_EQ("APOP alice " + Md5Hex(std::string(kStamp) + "secret"), box.commands.at(0));
}

TEST_F(Pop3Test, StlsAndTlsOnConnect) {
    testcerts::Authority ca;
    // A static setting, shared by all tests of the process. It has to be in place before the
    // client connects and is cleared at the end, because the next test counts on no extra CA being
    // set.
    CSocketIO::SetExtraCaFile(ca.caFile().c_str());
    SSL_CTX* ctx = ca.ServerContext("DNS:localhost,IP:127.0.0.1");
    {
        Mailbox box;
        box.messages = {kFirst, kSecond};
        box.tls = ctx;
        box.splitTerminator = true;
        // The third argument selects the encryption: 0 is plain, 1 is TLS on connect and 2 is
        // STLS.
        FullSession(box, 2, 0, "localhost", fd_, path_);
        EXPECT_EQ("STLS", box.commands.at(0));
        EXPECT_EQ("USER alice", box.commands.at(1));
    }
    ASSERT_EQ(0, ftruncate(fd_, 0));
    // Truncating does not move the descriptor's offset. Without the seek the second session would
    // write behind a gap of zero bytes as long as the first message.
    lseek(fd_, 0, SEEK_SET);
    {
        Mailbox box;
        box.messages = {kFirst, kSecond};
        box.tls = ctx;
        box.tlsOnConnect = true;
        FullSession(box, 1, 1, "127.0.0.1", fd_, path_);
    }
    SSL_CTX_free(ctx);
    CSocketIO::SetExtraCaFile(nullptr);
}

TEST_F(Pop3Test, StlsWithAnUntrustedServerNeverFallsBack) {
    testcerts::Authority ca;  // not trusted: the extra-CA setting stays empty
    SSL_CTX* ctx = ca.ServerContext("DNS:localhost");
    Mailbox box;
    box.tls = ctx;
    Server server([&](Peer& peer) { box.Serve(peer); });
    Client cl;
    ASSERT_EQ(1, Pop3ClientSetServer(&cl.c, "alice", "secret", "localhost", server.port(), 2));
    // A count of 0 also stands for an empty mailbox, so it is the error code that tells the failed
    // handshake apart.
    EXPECT_EQ(0u, Pop3ClientStat(&cl.c, 0));
    EXPECT_EQ(kMailErrTls, cl.c.error);
    server.Join();
    // STLS is the only command logged: neither the user name nor the password followed in plain
    // text after the handshake failed.
    EXPECT_EQ((std::vector<std::string>{"STLS"}), box.commands);
    SSL_CTX_free(ctx);
}

// Each case breaks the login at another step and expects a matching code, the server's own line as
// the error text with its CRLF, and no connection left behind. The last part shows that a greeting
// without a time stamp is no obstacle to USER and PASS.
TEST_F(Pop3Test, LoginFailures) {
    struct Case {
        const char* name;
        bool refuseUser;
        const char* password;
        int32_t useApop;
        const char* greeting;
        int32_t error;
        const char* text;
    } cases[] = {
        {"wrong password", false, "wrong", 0, nullptr, kMailErrPop3Pass, "-ERR [AUTH] bad password\r\n"},
        {"wrong APOP digest", false, "wrong", 1, nullptr, kMailErrPop3Pass, "-ERR [AUTH] bad digest\r\n"},
        {"USER refused", true, "secret", 0, nullptr, kMailErrPop3User, "-ERR no such user\r\n"},
        {"no time stamp", false, "secret", 1, "+OK ready", kMailErrPop3NoTimestamp, "+OK ready\r\n"},
        {"negative greeting", false, "secret", 0, "-ERR busy", kMailErrPop3Negative, "-ERR busy\r\n"},
    };
    for (const Case& c : cases) {
        Mailbox box;
        box.refuseUser = c.refuseUser;
        // A null greeting in the table keeps the default one with the time stamp.
        if (c.greeting) box.greeting = c.greeting;
        Server server([&](Peer& peer) { box.Serve(peer); });
        Client cl;
        ASSERT_EQ(1, Pop3ClientSetServer(&cl.c, "alice", c.password, "127.0.0.1", server.port(), 0));
        EXPECT_FALSE(Pop3ClientTestLogin(&cl.c, c.useApop)) << c.name;
        EXPECT_EQ(c.error, cl.c.error) << c.name;
        EXPECT_STREQ(c.text, Pop3ClientGetError(&cl.c)) << c.name;
        EXPECT_EQ(nullptr, cl.c.connection) << c.name;
    }
    // The same server without APOP logs in with USER/PASS.
    Mailbox box;
    box.greeting = "+OK ready";
    // Both checks below end with QUIT, at which Serve returns, so they need two connections to the
    // same mailbox.
    Server server([&](Peer& peer) { box.Serve(peer); }, 2);
    Client cl;
    ASSERT_EQ(1, Pop3ClientSetServer(&cl.c, "alice", "secret", "127.0.0.1", server.port(), 0));
    EXPECT_TRUE(Pop3ClientTestLogin(&cl.c, 0));
    EXPECT_TRUE(Pop3ClientTestConnection(&cl.c, 0));
    server.Join();
    // The log covers both connections: the login test sends USER, PASS and QUIT, the connection
    // test nothing but QUIT.
    EXPECT_EQ((std::vector<std::string>{"USER alice", "PASS secret", "QUIT", "QUIT"}), box.commands);
}

TEST_F(Pop3Test, BadArgumentsAreRefusedBeforeConnecting) {
    Client cl;
    // A CRLF inside the name would end the USER line early and make "DELE 1" a command of its own;
    // the bare LF in the password below is refused for the same reason.
    EXPECT_EQ(0, Pop3ClientSetServer(&cl.c, "alice\r\nDELE 1", "secret", "127.0.0.1", 110, 0));
    EXPECT_EQ(kMailErrInvalidArgument, cl.c.error);
    EXPECT_EQ(0, Pop3ClientSetServer(&cl.c, "alice", "pw\nQUIT", "127.0.0.1", 110, 0));
    EXPECT_EQ(kMailErrInvalidArgument, cl.c.error);
    const std::string longName(2000, 'a');
    EXPECT_EQ(0, Pop3ClientSetServer(&cl.c, longName.c_str(), "pw", "127.0.0.1", 110, 0));
    EXPECT_EQ(kMailErrInvalidArgument, cl.c.error);
    EXPECT_EQ(1, Pop3ClientSetHost(&cl.c, "127.0.0.1", 110, 0));
    // Setting the host alone succeeds, but the refused calls above stored no user, so this fails
    // as a bad argument and not as a connection error.
    EXPECT_EQ(0u, Pop3ClientStat(&cl.c, 0));  // no user
    EXPECT_EQ(kMailErrInvalidArgument, cl.c.error);
    EXPECT_EQ(1, Pop3ClientSetLocalCharset(&cl.c, "EUC-JP"));
    EXPECT_EQ(2, cl.c.localCharset);
    EXPECT_EQ(0, Pop3ClientSetLocalCharset(&cl.c, "latin1"));
    // A refused charset name leaves the earlier choice in place.
    EXPECT_EQ(2, cl.c.localCharset);
    const int32_t one[] = {0};
    // Nothing is connected here, so there is no mailbox to delete from.
    EXPECT_EQ(0, Pop3ClientDelete(&cl.c, one, 1));
    EXPECT_EQ(kMailErrNoData, cl.c.error);
}

TEST_F(Pop3Test, EmptyMailboxAndHugeCount) {
    Mailbox empty;
    Server server([&](Peer& peer) { empty.Serve(peer); });
    Client cl;
    Pop3ClientSetServer(&cl.c, "alice", "secret", "127.0.0.1", server.port(), 0);
    // Zero messages is a valid answer: the count equals that of a failure, but the error stays
    // kMailErrNone and the connection stays open for the QUIT.
    EXPECT_EQ(0u, Pop3ClientStat(&cl.c, 0));
    EXPECT_EQ(kMailErrNone, cl.c.error);
    EXPECT_NE(nullptr, cl.c.connection);
    Pop3ClientQuit(&cl.c);
    server.Join();

    // Says +OK to everything and claims 4294967295 messages. That is the largest 32-bit value, so
    // one more entry for the end of a table would wrap the count to 0. The client has to refuse
    // the number and drop the connection.
    Server liar([](Peer& peer) {
        peer.Send("+OK\r\n");
        std::string line;
        while (peer.ReadLine(&line)) peer.Send(line == "STAT" ? "+OK 4294967295 1\r\n" : "+OK\r\n");
    });
    Client big;
    Pop3ClientSetServer(&big.c, "alice", "secret", "127.0.0.1", liar.port(), 0);
    EXPECT_EQ(0u, Pop3ClientStat(&big.c, 0));
    EXPECT_EQ(kMailErrInvalidArgument, big.c.error);
    EXPECT_EQ(nullptr, big.c.connection);
}

TEST_F(Pop3Test, DeleteStopsAtTheFirstRefusal) {
    Mailbox box;
    box.messages = {kFirst, kFirst, kFirst};
    // Message 2 on the wire is index 1 in the array below, so one deletion succeeds before the
    // refusal.
    box.refuseDele = {2};
    Server server([&](Peer& peer) { box.Serve(peer); });
    Client cl;
    Pop3ClientSetServer(&cl.c, "alice", "secret", "127.0.0.1", server.port(), 0);
    ASSERT_EQ(3u, Pop3ClientStat(&cl.c, 0));
    const int32_t all[] = {0, 1, 2};
    EXPECT_EQ(0, Pop3ClientDelete(&cl.c, all, 3));
    EXPECT_EQ(kMailErrPop3NoStatus, cl.c.error);
    Pop3ClientQuit(&cl.c);
    server.Join();
    // No DELE 3 follows the refusal, yet the session is still in step and ends with a proper QUIT.
    EXPECT_EQ((std::vector<std::string>{"USER alice", "PASS secret", "STAT", "DELE 1", "DELE 2", "QUIT"}),
              box.commands);
}

// Large messages whose replies arrive in pieces with pauses between them
// (cut inside lines, between CR and LF and inside the terminator): each
// file holds its message whole, and the session stays in step for the next
// command.
TEST_F(Pop3Test, RetrieveToFileOfMessagesArrivingInPieces) {
    std::string large = "Subject: large\r\n\r\n";
    for (int n = 0; large.size() < 200000; ++n) {
        // Lines are 77 to 89 letters long, and every 50th also starts with a dot, so n = 0 gives
        // '.' and 77 times 'a'. Length and letter change from line to line, which makes a lost,
        // doubled or swapped line show up in the comparison.
        large += (n % 50 == 0 ? "." : "") + std::string(77 + n % 13, static_cast<char>('a' + n % 26)) + "\r\n";
    }
    const std::string second = "Subject: second\r\n\r\n" + std::string(40000, 'z') + "\r\n.x\r\n";
    Mailbox box;
    box.messages = {large, second};
    // The reply for the large message is a little over 200000 bytes, which makes 29 pieces with 28
    // pauses of 5 ms between them.
    box.retrPiece = 7001;
    Server server([&](Peer& peer) { box.Serve(peer); });
    Client cl;
    Pop3ClientSetServer(&cl.c, "alice", "secret", "127.0.0.1", server.port(), 0);
    ASSERT_EQ(2u, Pop3ClientStat(&cl.c, 0));
    ASSERT_NE(nullptr, Pop3ClientList(&cl.c));
    for (uint32_t i = 0; i < 2; ++i) {
        ASSERT_EQ(0, ftruncate(fd_, 0));
        ASSERT_EQ(0, lseek(fd_, 0, SEEK_SET));
        MimePart header;
        MimePartInit(&header);
        ASSERT_EQ(1, Pop3ClientRetrieveToFile(&cl.c, i, fd_, &header, 0)) << cl.c.error;
        MimePartFree(&header);
        // Compared inside EXPECT_TRUE, so a mismatch prints the message number and not 200000
        // bytes of text.
        EXPECT_TRUE(box.messages[i] == ReadFile(path_)) << "message " << i;
    }
    EXPECT_EQ(1, Pop3ClientQuit(&cl.c));
    server.Join();
    EXPECT_EQ("QUIT", box.commands.back());
}

// A message whose body is one long line, sent in pieces, by a server that
// lists it far smaller than it is: the line reaches the file whole. (How
// its time grows with the length is a benchmark's figure:
// bench/mail_growth_bench.cpp.)
TEST_F(Pop3Test, LongLinesListedSmallAreRetrievedWhole) {
    Mailbox box;
    box.messages = {"Subject: long\r\n\r\n" + std::string(5000000, 'y') + "\r\n"};
    box.retrPiece = 16384;
    // The reply takes 306 pieces, and the default pause of 5 ms between them would add about a
    // second and a half.
    box.piecePause = 0;
    // LIST would report 100 bytes for a message of 5000019, so the listed size can be no more than
    // a hint and must not limit what is read.
    box.listedSize = 100;
    Server server([&](Peer& peer) { box.Serve(peer); });
    Client cl;
    Pop3ClientSetServer(&cl.c, "alice", "secret", "127.0.0.1", server.port(), 0);
    ASSERT_EQ(1u, Pop3ClientStat(&cl.c, 0));
    MimePart header;
    MimePartInit(&header);
    EXPECT_EQ(1, Pop3ClientRetrieveToFile(&cl.c, 0, fd_, &header, 0)) << cl.c.error;
    MimePartFree(&header);
    EXPECT_EQ(1, Pop3ClientQuit(&cl.c));
    server.Join();
    EXPECT_EQ(box.messages[0], ReadFile(path_));
}

TEST_F(Pop3Test, OddRepliesAndMessages) {
    const std::string noBlank = "Subject: only header\r\nX-A: 1\r\n";
    Mailbox box;
    box.messages = {noBlank, kFirst};
    box.topReply = "+OK\r\n.\r\n";
    Server server([&](Peer& peer) { box.Serve(peer); });
    Client cl;
    Pop3ClientSetServer(&cl.c, "alice", "secret", "127.0.0.1", server.port(), 0);
    ASSERT_EQ(2u, Pop3ClientStat(&cl.c, 0));
    MimePart part;
    MimePartInit(&part);
    // A TOP reply holding only the status line.
    EXPECT_EQ(0, Pop3ClientRetrieve(&cl.c, 1, &part, 1));
    // An empty TOP answer returns 0 without an error code: nothing came, but nothing failed
    // either, and the session can go on.
    EXPECT_EQ(kMailErrNone, cl.c.error);
    EXPECT_EQ(nullptr, part.text);
    // A message without a blank line: all of it is header, every line stored.
    ASSERT_EQ(1, Pop3ClientRetrieveToFile(&cl.c, 0, fd_, &part, 1));
    EXPECT_EQ(0, ReadFile(path_).find(noBlank));
    MimeBuffer value;
    MimeBufferInit(&value);
    ASSERT_EQ(1, MimePartFindHeader(&part, "X-A", &value, nullptr));
    EXPECT_EQ("1", std::string(reinterpret_cast<char*>(value.data), value.length));
    MimeBufferFree(&value);
    // A write that fails is reported, not taken as stored.
    const int full = open("/dev/full", O_WRONLY);
    if (full >= 0) {
        EXPECT_EQ(0, Pop3ClientRetrieveToFile(&cl.c, 1, full, &part, 0));
        EXPECT_EQ(kMailErrNoMemory, cl.c.error);
        close(full);
    }
    MimePartFree(&part);
    Pop3ClientQuit(&cl.c);
}

// A refused RETR, and a connection lost before the header ended or inside the
// body: each fails with its code and the server's words, so the caller never
// takes a cut message for a stored one; the lines that were complete are in
// the file already and the caller removes it.
TEST_F(Pop3Test, RetrieveToFileFailsAtEachStep) {
    struct Case {
        const char* name;
        std::string reply;
        bool close;
        int32_t error;  // -1: any code but 0
        std::string file;
    } cases[] = {
        {"refused", "-ERR no such message\r\n", false, kMailErrPop3Negative, ""},
        {"lost in the status line", "+OK", true, -1, ""},
        {"lost in the header", "+OK\r\nSubject: cut", true, -1, ""},
        {"lost in the body", "+OK\r\nSubject: x\r\n\r\nline\r\n..dot\r\nmore", true, -1,
         "Subject: x\r\n\r\nline\r\n.dot\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mailbox box;
        box.messages = {kFirst};
        box.retrReply = c.reply;
        box.closeAfterRetr = c.close;
        Server server([&](Peer& peer) { box.Serve(peer); });
        Client cl;
        Pop3ClientSetServer(&cl.c, "alice", "secret", "127.0.0.1", server.port(), 0);
        ASSERT_EQ(1u, Pop3ClientStat(&cl.c, 0));
        ASSERT_EQ(0, ftruncate(fd_, 0));
        ASSERT_EQ(0, lseek(fd_, 0, SEEK_SET));
        MimePart part;
        MimePartInit(&part);
        EXPECT_EQ(0, Pop3ClientRetrieveToFile(&cl.c, 0, fd_, &part, 1));
        // For a lost connection just the presence of an error is checked. A refusal has a fixed
        // code and must hand back the server's line unchanged.
        if (c.error < 0) {
            EXPECT_NE(kMailErrNone, cl.c.error);
        } else {
            EXPECT_EQ(c.error, cl.c.error);
            ASSERT_NE(nullptr, Pop3ClientGetError(&cl.c));
            EXPECT_EQ(c.reply, Pop3ClientGetError(&cl.c));
        }
        // In the last case "..dot" is stored as ".dot", and "more" is absent because its CRLF
        // never came. "Subject: cut" is absent for the same reason.
        EXPECT_EQ(c.file, ReadFile(path_));
        MimePartFree(&part);
        // After the refused RETR the server still waits for a command, and it is QUIT that lets
        // Serve return, so this has to come before Join.
        Pop3ClientQuit(&cl.c);
        server.Join();
    }
}

}  // namespace
