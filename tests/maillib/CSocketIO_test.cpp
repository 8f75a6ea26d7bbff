// The socket class against scripted servers on 127.0.0.1: receive, time-outs,
// the POP3 and SMTP reply readers, the command drain, the output queue, and
// TLS with verification against certificates made by the test.
#include "maillib/CSocketIO.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <cstring>
#include <string>

#include "LoopbackServer.h"
#include "TestCerts.h"

namespace {

using loopback::Peer;
using loopback::Server;

// Folds Connect's int result, where 1 means connected, into a bool for ASSERT_TRUE. The port comes
// from the running server, so no test depends on a fixed one.
bool ConnectTo(CSocketIO& io, const Server& server, const char* host = "127.0.0.1") {
    return io.Connect(host, server.port()) == 1;
}

// Runs without any connection: sending and receiving must fail with kMailErrNoSocket, while the
// time-out and the buffer work on their own.
TEST(CSocketIOTest, InitAndBufferBasics) {
    CSocketIO io;
    EXPECT_EQ(-1, io.connectStatus);
    EXPECT_EQ(-1, io.socketFd);
    EXPECT_EQ(1024u, io.growStep);
    EXPECT_EQ(nullptr, io.receiveBuffer);
    EXPECT_EQ(0, io.timeoutSeconds);
    EXPECT_EQ(0u, io.Receive(0));
    EXPECT_EQ(kMailErrNoSocket, io.error);
    EXPECT_EQ(0, io.Send("x", 1));
    EXPECT_EQ(kMailErrNoSocket, io.error);
    EXPECT_EQ(0, io.SendCommand("x", 1));
    // The argument is in milliseconds and is kept split: 2500 becomes 2 seconds and 500000
    // microseconds.
    io.SetTimeout(2500);
    EXPECT_EQ(2, io.timeoutSeconds);
    EXPECT_EQ(500000, io.timeoutMicros);

    ASSERT_EQ(1, io.ReserveBuffer(16, 0));
    std::strcpy(io.receiveBuffer, "abcabc");
    // The second argument is the number of bytes to carry over while growing. The string
    // comparison below also needs a NUL right behind those 6 bytes.
    ASSERT_EQ(1, io.ReserveBuffer(64, 6));
    EXPECT_STREQ("abcabc", io.receiveBuffer);
    EXPECT_EQ(64u, io.capacity);
    EXPECT_EQ(0, io.ReserveBuffer(4, 6));  // smaller than what is kept
    // Searching from offset 1 passes over the match at 0 and finds the one at 3, which ends
    // exactly at length 6. With length 5 that match would run past the end, so the next search
    // finds nothing.
    EXPECT_EQ(io.receiveBuffer + 3, io.FindInBuffer("abc", 6, 1));
    EXPECT_EQ(nullptr, io.FindInBuffer("abc", 5, 1));
    EXPECT_EQ(nullptr, io.FindInBuffer(nullptr, 6, 0));
    // A size 16 bytes short of 2^32 has to be refused with an error, not wrapped round to a small
    // allocation.
    EXPECT_EQ(0, io.ReserveBuffer(0xFFFFFFF0u, 0));
    EXPECT_EQ(kMailErrNoMemory, io.error);
    io.FreeBuffer();
    EXPECT_EQ(0u, io.capacity);
}

TEST(CSocketIOTest, ConnectFailures) {
    CSocketIO io;
    EXPECT_EQ(0, io.Connect(nullptr, 110));
    EXPECT_EQ(kMailErrResolve, io.error);
    uint16_t port;
    {
        // The server lives only inside this block, so its port number is known afterwards but
        // nothing listens there when Connect tries it.
        Server closed([](Peer&) {}, 0);
        port = closed.port();
    }
    EXPECT_EQ(0, io.Connect("127.0.0.1", port));
    EXPECT_EQ(kMailErrNetwork, io.error);
    EXPECT_EQ(-1, io.socketFd);
}

TEST(CSocketIOTest, PeerClosingWithoutDataFailsAndFreesTheBuffer) {
    Server server([](Peer&) {});
    CSocketIO io;
    ASSERT_TRUE(ConnectTo(io, server));
    io.SetTimeout(5000);
    EXPECT_EQ(0u, io.Receive(0));
    EXPECT_EQ(kMailErrNetwork, io.error);
    // Receive(0) had no earlier text to keep, so the failure leaves no buffer behind. The next
    // test shows the opposite case, with 3 bytes kept.
    EXPECT_EQ(nullptr, io.receiveBuffer);
}

TEST(CSocketIOTest, TimeOutAfterEarlierDataKeepsTheText) {
    Server server([](Peer& peer) {
        peer.Send("abc");
        // Keeps the connection open, so that the second Receive fails by its time-out and not
        // because the peer closed.
        peer.Drain(3000);
    });
    CSocketIO io;
    ASSERT_TRUE(ConnectTo(io, server));
    io.SetTimeout(2000);
    ASSERT_EQ(3u, io.Receive(0));
    EXPECT_STREQ("abc", io.receiveBuffer);
    io.SetTimeout(50);
    // The argument is the offset where new bytes go, so the 3 bytes before it must survive. The
    // result is 0 on failure, not the old length, so a caller has to remember that length itself.
    EXPECT_EQ(0u, io.Receive(3));
    EXPECT_EQ(kMailErrNetwork, io.error);
    EXPECT_STREQ("abc", io.receiveBuffer);
    io.Close();
}

TEST(CSocketIOTest, TimeOutZeroOnlyPolls) {
    Server server([](Peer& peer) { peer.Drain(3000); });
    CSocketIO io;
    ASSERT_TRUE(ConnectTo(io, server));
    // SetTimeout was not called, so the time-out is still 0: with nothing waiting, Receive fails
    // at once instead of blocking.
    EXPECT_EQ(0u, io.Receive(0));
    EXPECT_EQ(kMailErrNetwork, io.error);
    io.Close();
}

TEST(CSocketIOTest, LargeTransfersGrowTheBuffer) {
    const std::string big(200000, 'q');
    Server server([&](Peer& peer) {
        peer.Send(big);
        peer.Drain(3000);
    });
    CSocketIO io;
    ASSERT_TRUE(ConnectTo(io, server));
    io.SetTimeout(2000);
    uint32_t total = 0;
    while (total < big.size()) {
        // Receive appends at the offset given and returns the new total, which is the offset for
        // the next call.
        const uint32_t n = io.Receive(total);
        // Has to be an ASSERT: a failed Receive returns 0, and the loop would otherwise start
        // again from offset 0.
        ASSERT_GT(n, total);
        total = n;
        // Strictly less, because one byte past the text is needed for the NUL checked after the
        // loop.
        EXPECT_LT(total, io.capacity);
    }
    EXPECT_EQ(big, std::string(io.receiveBuffer, total));
    EXPECT_EQ('\0', io.receiveBuffer[total]);
    io.Close();
    // Multi-read mode collects more than one read per call.
    Server again([&](Peer& peer) {
        peer.Send(big);
        peer.Drain(3000);
    });
    CSocketIO multi;
    ASSERT_TRUE(ConnectTo(multi, again));
    multi.SetTimeout(2000);
    // 0x40000 is 262,144, more than the 200,000 bytes expected, so a single growth step has room
    // for the whole text and one call can go on reading.
    multi.growStep = 0x40000;
    total = 0;
    int calls = 0;
    while (total < big.size()) {
        const uint32_t n = multi.Receive(total);
        ASSERT_GT(n, total);
        total = n;
        ++calls;
    }
    EXPECT_LT(calls, 7);  // 200,000 bytes in 32 KiB reads would take at least 7
    EXPECT_EQ(big, std::string(multi.receiveBuffer, total));
    multi.Close();
}

// One server reply and what ReadSmtpReply must make of it; a refused reply gives length 0 and the
// error named.
struct SmtpCase {
    const char* reply;
    uint32_t ok;      // 1: the length is returned
    int32_t error;
};

// Codes without an entry of their own fall back on their first digit: 455 counts as a local error,
// 599 as a syntax error. Text that is no code, a code outside the range and one that is too short
// are syntax errors too. A dash after the code means more lines follow; a space or the line end
// closes the reply, and a bare LF also ends a line.
TEST(CSocketIOTest, SmtpReplyCodes) {
    const SmtpCase cases[] = {
        {"250 OK\r\n", 1, 0},
        {"354 go ahead\r\n", 1, 0},
        {"550 no such user\r\n", 0, kMailErrSmtpMailbox},
        {"421 closing\r\n", 0, kMailErrSmtpUnavailable},
        {"501 syntax\r\n", 0, kMailErrSmtpSyntax},
        {"552 too big\r\n", 0, kMailErrSmtpStorage},
        {"452 later\r\n", 0, kMailErrSmtpLocal},
        {"551 not local\r\n", 0, kMailErrSmtpNotLocal},
        {"554 failed\r\n", 0, kMailErrSmtpFailed},
        {"535 auth\r\n", 0, kMailErrSmtpAuth},
        {"455 unlisted 4xx\r\n", 0, kMailErrSmtpLocal},
        {"599 unlisted 5xx\r\n", 0, kMailErrSmtpSyntax},
        {"abc not a code\r\n", 0, kMailErrSmtpSyntax},
        {"150 outside the range\r\n", 0, kMailErrSmtpSyntax},
        {"25\r\n", 0, kMailErrSmtpSyntax},
        {"250\r\n", 1, 0},
        {"250-first\r\n250-second\r\n250 last\r\n", 1, 0},
        {"250-first\n250 last\r\n", 1, 0},
    };
    for (const SmtpCase& c : cases) {
        Server server([&](Peer& peer) {
            peer.Send(c.reply);
            peer.Drain(3000);
        });
        CSocketIO io;
        ASSERT_TRUE(ConnectTo(io, server));
        io.SetTimeout(2000);
        const uint32_t n = io.ReadSmtpReply();
        // An accepted reply counts all its lines with their line ends: "250 OK\r\n" gives 8.
        EXPECT_EQ(c.ok ? std::strlen(c.reply) : 0u, n) << c.reply;
        EXPECT_EQ(c.error, io.error) << c.reply;
        io.Close();
    }
}

TEST(CSocketIOTest, SmtpReplySplitOverReadsAndUnfinishedLine) {
    Server split([](Peer& peer) {
        peer.Send("250-mail.test\r\n");
        // Lets the first line arrive alone, so the reader must see from its dash that it has to
        // read again.
        peer.Pause(100);
        peer.Send("250 SIZE 100\r\n");
        peer.Drain(3000);
    });
    CSocketIO io;
    ASSERT_TRUE(ConnectTo(io, split));
    io.SetTimeout(2000);
    // 15 bytes for the first line and 14 for the second, line ends included.
    EXPECT_EQ(29u, io.ReadSmtpReply());
    EXPECT_STREQ("250-mail.test\r\n250 SIZE 100\r\n", io.receiveBuffer);
    io.Close();

    Server unfinished([](Peer& peer) {
        peer.Send("250 no line end");
        peer.Drain(3000);
    });
    CSocketIO late;
    ASSERT_TRUE(ConnectTo(late, unfinished));
    late.SetTimeout(200);
    // The code itself is a good one, but without a line end the reply is not complete. Running out
    // of time here is reported as a syntax error, not as a network error.
    EXPECT_EQ(0u, late.ReadSmtpReply());
    EXPECT_EQ(kMailErrSmtpSyntax, late.error);
    late.Close();
}

// A reply line that keeps coming (a broken or hostile server) is collected
// whole, however long. (How its time grows with the length is a
// benchmark's figure: bench/mail_growth_bench.cpp.)
TEST(CSocketIOTest, LongReplyLinesAreReadWhole) {
    // Pairs a reply reader, as a member pointer, with a start of line it accepts, so both readers
    // go through the same check.
    struct Reader {
        const char* name;
        const char* start;
        uint32_t (CSocketIO::*read)();
    };
    for (const Reader& reader : {Reader{"SMTP", "250 ", &CSocketIO::ReadSmtpReply},
                                 Reader{"POP3", "+OK ", &CSocketIO::ReadPop3Status}}) {
        const std::string reply = reader.start + std::string(10000000, 'x') + "\r\n";
        Server server([&](Peer& peer) {
            peer.Send(reply);
            peer.Drain(5000);
        });
        CSocketIO io;
        ASSERT_TRUE(ConnectTo(io, server));
        io.SetTimeout(20000);
        // Asserted before the memcmp, which reads reply.size() bytes and would run past a shorter
        // buffer.
        ASSERT_EQ(reply.size(), (io.*reader.read)()) << reader.name;
        EXPECT_EQ(0, std::memcmp(io.receiveBuffer, reply.data(), reply.size())) << reader.name;
        io.Close();
    }
}

TEST(CSocketIOTest, Pop3StatusLines) {
    Server server([](Peer& peer) {
        peer.Send("+OK rea");
        peer.Pause(50);
        peer.Send("dy\r\n");
        // Answers only once the command has arrived. Sent earlier, the line could be dropped by
        // SendCommand as unsolicited input.
        if (peer.Expect("NOOP")) peer.Send("-ERR no\r\n");
        peer.Drain(3000);
    });
    CSocketIO io;
    ASSERT_TRUE(ConnectTo(io, server));
    io.SetTimeout(2000);
    // The two pieces "+OK rea" and "dy\r\n" must be joined: 7 + 4 = 11 bytes.
    EXPECT_EQ(11u, io.ReadPop3Status());
    EXPECT_STREQ("+OK ready\r\n", io.receiveBuffer);
    ASSERT_EQ(1, io.SendCommand("NOOP\r\n", 6));
    EXPECT_EQ(0u, io.ReadPop3Status());
    EXPECT_EQ(kMailErrPop3Negative, io.error);
    // A negative reply returns 0, yet its text stays in the buffer for the caller to show or
    // examine.
    EXPECT_STREQ("-ERR no\r\n", io.receiveBuffer);
    io.SetTimeout(50);
    EXPECT_EQ(0u, io.ReadPop3Status());
    // No line at all has its own error code, so a silent server can be told from one that answered
    // -ERR.
    EXPECT_EQ(kMailErrPop3NoStatus, io.error);
    io.Close();
}

TEST(CSocketIOTest, Pop3MultiLineTerminatorSplitAndDotUnstuffing) {
    Server server([](Peer& peer) {
        peer.Send("+OK message\r\nX-Dots: ..x\r\n..header\r\n\r\n..x\r\nline");
        peer.Pause(50);
        // The length is given because the piece starts with a NUL, at which a plain C string would
        // end. It stops after the final dot, so the terminator itself arrives in two parts.
        peer.Send(std::string("\0 two\r\n.", 8));
        peer.Pause(50);
        peer.Send("\r\n");
        peer.Drain(3000);
    });
    CSocketIO io;
    ASSERT_TRUE(ConnectTo(io, server));
    io.SetTimeout(2000);
    char* text = nullptr;
    const uint32_t n = io.ReadPop3MultiLine(&text);
    ASSERT_NE(nullptr, text);
    // Dots are unstuffed only after the blank line: "..header" stays as it is, while "..x" in the
    // body becomes ".x". The NUL turns into a space, hence the two spaces before "two", and the
    // closing dot line is left out.
    const std::string expected = "+OK message\r\nX-Dots: ..x\r\n..header\r\n\r\n.x\r\nline  two\r\n";
    EXPECT_EQ(expected, std::string(text, n));
    EXPECT_EQ('\0', text[n]);
    // The text is a separate allocation that the caller owns and must release with delete[].
    delete[] text;
    io.Close();
}

TEST(CSocketIOTest, Pop3MultiLineNegativeReply) {
    Server server([](Peer& peer) {
        peer.Send("-ERR no such message\r\n");
        peer.Drain(3000);
    });
    CSocketIO io;
    ASSERT_TRUE(ConnectTo(io, server));
    io.SetTimeout(2000);
    // Starts as a non-null value that points nowhere, so the null check below proves that the call
    // itself cleared it.
    char* text = reinterpret_cast<char*>(1);
    EXPECT_EQ(0u, io.ReadPop3MultiLine(&text));
    EXPECT_EQ(nullptr, text);
    EXPECT_EQ(kMailErrPop3Negative, io.error);
    io.Close();
}

// Both command senders drop input that is waiting when the command goes out
// (SendCommand also what comes within its short drain wait).
TEST(CSocketIOTest, CommandSendersDiscardUnsolicitedInput) {
    using Sender = int (CSocketIO::*)(const void*, int32_t);
    for (const Sender send : {&CSocketIO::SendCommand, &CSocketIO::SendNextCommand}) {
        Server server([](Peer& peer) {
            peer.Send("+OK unsolicited\r\n");
            if (peer.Expect("STAT")) peer.Send("+OK 2 100\r\n");
            peer.Drain(3000);
        });
        CSocketIO io;
        EXPECT_EQ(0, (io.*send)("x", 1));
        EXPECT_EQ(kMailErrNoSocket, io.error);
        ASSERT_TRUE(ConnectTo(io, server));
        io.SetTimeout(2000);
        // Without this wait the unsolicited line might arrive only after the sender had dropped
        // its input, and would then be read as the reply to STAT.
        pollfd waiting{io.socketFd, POLLIN, 0};
        ASSERT_EQ(1, poll(&waiting, 1, 10000));  // the unsolicited line is there
        ASSERT_EQ(1, (io.*send)("STAT\r\n", 6));
        ASSERT_NE(0u, io.ReadPop3Status());
        // Both lines begin with +OK, so the status alone would not show a leftover; only the text
        // tells them apart.
        EXPECT_STREQ("+OK 2 100\r\n", io.receiveBuffer);
        io.Close();
    }
}

TEST(CSocketIOTest, SmtpOutputQueue) {
    // Written by the server's handler, so it is read only after Join. It is declared before the
    // server so that it outlives it.
    std::string received;
    Server server([&](Peer& peer) {
        peer.Drain(3000);
        received = peer.pending();
    });
    CSmtpSocketIO io;
    ASSERT_NE(nullptr, io.pendingOutput);
    ASSERT_TRUE(io.Connect("127.0.0.1", server.port()));
    io.SetTimeout(2000);
    // An empty queue gives 0 without setting an error, so the result alone does not mean that
    // sending failed.
    EXPECT_EQ(0, io.FlushOutput());
    EXPECT_EQ(kMailErrNone, io.error);
    // Length 0 takes the text up to its NUL; the next call gives 5 and so queues only "two\r\n".
    EXPECT_EQ(1, io.QueueOutput("DATA line one\r\n", 0));
    EXPECT_EQ(1, io.QueueOutput("two\r\nignored", 5));
    EXPECT_EQ(1, io.FlushOutput());
    EXPECT_EQ(nullptr, io.pendingOutput->data);
    io.Close();
    server.Join();
    EXPECT_EQ("DATA line one\r\ntwo\r\n", received);
}

// TLS: a CA made by the test, trusted through the extra-CA setting.
class CSocketTlsTest : public ::testing::Test {
protected:
    // The extra CA is a static setting shared by all sockets, so TearDown must clear it again or
    // later tests would go on trusting this CA.
    void SetUp() override { CSocketIO::SetExtraCaFile(ca_.caFile().c_str()); }
    void TearDown() override { CSocketIO::SetExtraCaFile(nullptr); }

    // Serves one TLS session that answers one line; records the SNI.
    static void ServeTls(Peer& peer, SSL_CTX* ctx, std::string* sni) {
        // When the handshake fails the handler returns at once, and the string behind sni keeps
        // its old value.
        if (!peer.StartTls(ctx)) return;
        const char* name = SSL_get_servername(peer.ssl(), TLSEXT_NAMETYPE_host_name);
        if (sni != nullptr) *sni = name != nullptr ? name : "(none)";
        std::string line;
        if (peer.ReadLine(&line)) peer.Send("+OK " + line + "\r\n");
        peer.Drain(2000);
    }

    testcerts::Authority ca_;
};

TEST_F(CSocketTlsTest, VerifiedSessionWithSni) {
    SSL_CTX* ctx = ca_.ServerContext("DNS:localhost,IP:127.0.0.1");
    std::string sni;
    Server server([&](Peer& peer) { ServeTls(peer, ctx, &sni); });
    CSocketIO io;
    ASSERT_EQ(1, io.Connect("localhost", server.port()));
    io.SetTimeout(5000);
    ASSERT_EQ(1, io.StartTls());
    EXPECT_EQ(1, io.tlsActive);
    EXPECT_NE(nullptr, io.tls);
    ASSERT_EQ(1, io.SendCommand("hello\r\n", 7));
    ASSERT_NE(0u, io.ReadPop3Status());
    EXPECT_STREQ("+OK hello\r\n", io.receiveBuffer);
    io.Close();
    EXPECT_EQ(nullptr, io.tls);
    // Join comes before sni is read and before the context is freed, since the handler uses both.
    server.Join();
    EXPECT_EQ("localhost", sni);
    SSL_CTX_free(ctx);
}

TEST_F(CSocketTlsTest, DottedAddressIsCheckedAgainstTheIpName) {
    // The certificate has no DNS name, so the check passes only if the host is compared as an
    // address.
    SSL_CTX* ctx = ca_.ServerContext("IP:127.0.0.1");
    std::string sni;
    Server server([&](Peer& peer) { ServeTls(peer, ctx, &sni); });
    CSocketIO io;
    ASSERT_EQ(1, io.Connect("127.0.0.1", server.port()));
    io.SetTimeout(5000);
    EXPECT_EQ(1, io.StartTls());
    io.Close();
    server.Join();
    EXPECT_EQ("(none)", sni);  // no SNI for an address
    SSL_CTX_free(ctx);
}

// Each row spoils one property of an otherwise acceptable peer, so that its refusal can be put
// down to that property.
struct RefusedCase {
    const char* name;
    const char* san;
    bool expired;
    bool trustCa;
    bool tls11Only;
    const char* host;
};

TEST_F(CSocketTlsTest, RefusedPeers) {
    const RefusedCase cases[] = {
        {"wrong host name", "DNS:mail.example.test", false, true, false, "localhost"},
        {"wrong address", "IP:127.0.0.2", false, true, false, "127.0.0.1"},
        {"unknown CA", "DNS:localhost", false, false, false, "localhost"},
        {"expired", "DNS:localhost", true, true, false, "localhost"},
        {"TLS 1.1 only", "DNS:localhost", false, true, true, "localhost"},
    };
    for (const RefusedCase& c : cases) {
        SSL_CTX* ctx = ca_.ServerContext(c.san, c.expired);
        if (c.tls11Only) {
            // At higher security levels recent OpenSSL releases do not negotiate TLS 1.1, so the
            // server would fail by itself and the row would say nothing about the client.
            SSL_CTX_set_security_level(ctx, 0);
            SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
            SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION);
        }
        // Replaces what SetUp chose. It is set anew for each row because the setting outlasts the
        // socket: the row after "unknown CA" needs the CA trusted again.
        CSocketIO::SetExtraCaFile(c.trustCa ? ca_.caFile().c_str() : nullptr);
        Server server([&](Peer& peer) { ServeTls(peer, ctx, nullptr); });
        CSocketIO io;
        // The plain TCP connection must succeed in every row; the refusal belongs to StartTls.
        ASSERT_EQ(1, io.Connect(c.host, server.port())) << c.name;
        io.SetTimeout(5000);
        EXPECT_EQ(0, io.StartTls()) << c.name;
        EXPECT_EQ(0, io.tlsActive) << c.name;
        EXPECT_EQ(nullptr, io.tls) << c.name;
        // Nothing goes on in plain text after a failed handshake.
        EXPECT_EQ(-1, io.socketFd) << c.name;
        EXPECT_EQ(0, io.Send("USER x\r\n", 8)) << c.name;
        io.Close();
        server.Join();
        SSL_CTX_free(ctx);
    }
}

TEST_F(CSocketTlsTest, PlainServerLeavesNoTlsObjects) {
    Server server([](Peer& peer) {
        // Plain text arrives where the client expects a TLS handshake record, so StartTls fails
        // before there is a certificate to check.
        peer.Send("+OK plain server\r\n");
        peer.Drain(2000);
    });
    CSocketIO io;
    ASSERT_EQ(1, io.Connect("127.0.0.1", server.port()));
    io.SetTimeout(2000);
    EXPECT_EQ(0, io.StartTls());
    EXPECT_EQ(0, io.tlsActive);
    EXPECT_EQ(nullptr, io.tls);
}

TEST_F(CSocketTlsTest, TlsHostOverridesTheConnectName) {
    SSL_CTX* ctx = ca_.ServerContext("DNS:mail.example.test");
    std::string sni;
    Server server([&](Peer& peer) { ServeTls(peer, ctx, &sni); });
    CSocketIO io;
    ASSERT_EQ(1, io.Connect("127.0.0.1", server.port()));
    io.SetTimeout(5000);
    // A name with a line break is refused, and the refusal does not stick: the valid name set next
    // is accepted.
    EXPECT_EQ(0, io.SetTlsHost("bad\r\nname"));
    EXPECT_EQ(kMailErrInvalidArgument, io.error);
    ASSERT_EQ(1, io.SetTlsHost("mail.example.test"));
    EXPECT_EQ(1, io.StartTls());
    io.Close();
    server.Join();
    EXPECT_EQ("mail.example.test", sni);
    SSL_CTX_free(ctx);
}

}  // namespace
