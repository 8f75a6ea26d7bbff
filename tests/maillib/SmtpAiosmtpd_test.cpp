// The SMTP client against real aiosmtpd servers (Debian's python3-aiosmtpd,
// run by /usr/bin/python3): one plain instance, one requiring STARTTLS and
// one with TLS on connect, all serving a certificate of the test CA and
// accepting PLAIN and LOGIN for one user. The servers' handler saves every
// delivered message with its envelope; each saved message must equal the
// client's capture buffer once the dot-stuffing SMTP adds on the wire is
// taken off again. The suite is skipped when aiosmtpd cannot be imported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestCerts.h"
#include "maillib/CSocketIO.h"
#include "maillib/SmtpMessage.h"
#include "TestComponents.h"

namespace {

// Sends messages through the SMTP client to live servers in a Python child process and compares
// what they saved with what the client captured. The constructor of Servers writes the
// certificate, key and script into a temporary directory, forks, and waits for a file that holds
// the three ports; one such object serves the whole suite. A test fills a Message, picks port,
// encryption and login, and sends. The saved files are named after the first recipient in a
// directory all tests share, so each message needs a first recipient of its own.
constexpr const char* kPython = "/usr/bin/python3";
// Has to match the number in the script's sys.exit. The child also exits with it when Python
// cannot be started at all, so both cases count as unavailable.
constexpr int kNoAiosmtpd = 77;  // exit status of the script when the import fails

// The servers. Arguments: working directory (holding cert.pem and key.pem;
// messages are saved there, the ports go to "ready"). Each message is saved
// as <first recipient>.eml (the content as aiosmtpd received it) and
// <first recipient>.env (authenticated user, MAIL FROM, then each RCPT TO,
// one a line).
constexpr const char* kScript = R"PY(
import os, ssl, sys, asyncio
try:
    from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword
except Exception:
    sys.exit(77)

workdir = sys.argv[1]
USER, PASSWORD = b"alice", b"s3cret"

def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (mechanism in ("PLAIN", "LOGIN") and isinstance(auth_data, LoginPassword)
          and auth_data.login == USER and auth_data.password == PASSWORD)
    return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

class Handler:
    async def handle_DATA(self, server, session, envelope):
        name = os.path.join(workdir, envelope.rcpt_tos[0])
        with open(name + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content)
        auth = session.auth_data
        user = auth.login.decode() if isinstance(auth, LoginPassword) else ""
        with open(name + ".env.tmp", "w") as f:
            f.write("\n".join([user, envelope.mail_from] + list(envelope.rcpt_tos)) + "\n")
        os.rename(name + ".env.tmp", name + ".env")
        os.rename(name + ".eml.tmp", name + ".eml")
        return "250 OK"

def context():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(workdir, "cert.pem"), os.path.join(workdir, "key.pem"))
    return ctx

async def main():
    loop = asyncio.get_running_loop()
    handler = Handler()
    # The usual LOGIN prompts, "Username:" and "Password:" (aiosmtpd's own
    # default, "User Name\0", is not one a client is expected to know).
    SMTP.AuthLoginUsernameChallenge = "Username:"
    SMTP.AuthLoginPasswordChallenge = "Password:"
    def factory(**kw):
        return lambda: SMTP(handler, authenticator=authenticator, auth_require_tls=False,
                            hostname="aiosmtpd.test", **kw)
    plain = await loop.create_server(factory(), "127.0.0.1", 0)
    starttls = await loop.create_server(
        factory(tls_context=context(), require_starttls=True), "127.0.0.1", 0)
    onconnect = await loop.create_server(factory(), "127.0.0.1", 0, ssl=context())
    ports = [s.sockets[0].getsockname()[1] for s in (plain, starttls, onconnect)]
    with open(os.path.join(workdir, "ready.tmp"), "w") as f:
        f.write(" ".join(map(str, ports)))
    os.rename(os.path.join(workdir, "ready.tmp"), os.path.join(workdir, "ready"))
    await asyncio.Event().wait()

asyncio.run(main())
)PY";

// A file that does not exist reads as an empty string, which SendAndCompare takes as "no message
// saved".
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The content SMTP carries: one leading '.' of every line taken off again.
std::string Unstuff(const std::string& wire) {
    std::string out;
    out.reserve(wire.size());
    bool lineStart = true;
    for (char c : wire) {
        // Drops a dot only in the first place of a line: in "..dot" the first goes, which clears
        // lineStart, and the second stays.
        if (!(lineStart && c == '.')) out += c;
        lineStart = c == '\n';
    }
    return out;
}

// Waits (bounded) for `pid` to end; returns its wait status or -1.
int WaitFor(pid_t pid, int millis) {
    // Polls every 10 ms with WNOHANG, so a child that hangs cannot block the test run. With 3000
    // it gives up after about three seconds.
    for (int waited = 0; waited <= millis; waited += 10) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        // There is no such child to wait for, so waiting longer would not help.
        if (r < 0) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

struct Servers {
    // A member, because each SetUp hands its CA file to the client and so it has to live as long
    // as the suite.
    testcerts::Authority ca;
    std::string dir;
    // Above 0 only while there is a child that has not been reaped; the destructor relies on this.
    pid_t pid = -1;
    int plain = 0, starttls = 0, onconnect = 0;
    std::string skipReason;  // non-empty: aiosmtpd is unavailable
    std::string failure;     // non-empty: the servers did not start

    // Reports trouble through the two strings and returns early. Both empty means the servers are
    // up; SetUp turns a reason into a skip or a failure for each test.
    Servers() {
        char tmpl[] = "/tmp/maillib_aiosmtpd_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            failure = "mkdtemp failed";
            return;
        }
        dir = tmpl;
        SSL_CTX* ctx = ca.ServerContext("DNS:localhost,IP:127.0.0.1");
        FILE* f = std::fopen((dir + "/cert.pem").c_str(), "w");
        // The get0 calls lend the certificate and key without passing on ownership, so both files
        // are written before the context is freed.
        PEM_write_X509(f, SSL_CTX_get0_certificate(ctx));
        std::fclose(f);
        f = std::fopen((dir + "/key.pem").c_str(), "w");
        // No cipher and no passphrase are given, so the key is stored unencrypted and the script
        // can load it without a prompt.
        PEM_write_PrivateKey(f, SSL_CTX_get0_privatekey(ctx), nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
        SSL_CTX_free(ctx);
        const std::string script = dir + "/servers.py";
        WriteFile(script, kScript);
        if (access(kPython, X_OK) != 0) {
            skipReason = std::string(kPython) + " is missing";
            return;
        }
        pid = fork();
        if (pid < 0) {
            failure = "fork failed";
            return;
        }
        if (pid == 0) {
            test_components::RestoreDefaultSignals();
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test process
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, STDERR_FILENO);
            // The directory becomes sys.argv[1] in the script. The cast is needed because the
            // variable argument list must end with a null of pointer type.
            execl(kPython, kPython, script.c_str(), dir.c_str(), static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit skips the exit handlers and stdio buffers that
            // the child copied from the test process, which exit would run and flush a second
            // time.
            _exit(kNoAiosmtpd);
        }
        // Bounded wait for the ready file, or the script's end.
        for (int waited = 0; waited < 15000; waited += 10) {
            // The script writes "ready.tmp" and then renames it, so once this name exists all
            // three ports are in it.
            if (Exists(dir + "/ready")) {
                std::istringstream in(ReadFile(dir + "/ready"));
                in >> plain >> starttls >> onconnect;
                // The order of reading is the order in which the script joins the ports. This one
                // comes last, so a short or damaged file leaves it at 0.
                if (onconnect == 0) failure = "unreadable ready file";
                return;
            }
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // The child has been reaped and its number may be given to another process, so the
                // destructor must not signal it.
                pid = -1;
                if (WIFEXITED(status) && WEXITSTATUS(status) == kNoAiosmtpd)
                    skipReason = "/usr/bin/python3 cannot import aiosmtpd";
                else
                    failure = "the aiosmtpd script ended early";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Here pid stays set, so the destructor still ends the slow child.
        failure = "the aiosmtpd servers did not become ready";
    }

    ~Servers() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            // SIGTERM gets three seconds; after that SIGKILL ends the child for certain, and the
            // second wait collects it so that no zombie remains.
            if (WaitFor(pid, 3000) == -1) {
                kill(pid, SIGKILL);
                WaitFor(pid, 3000);
            }
        }
        if (!dir.empty()) {
            const std::string cmd = "rm -rf '" + dir + "'";
            if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
        }
    }

    // Bounded wait for the message saved for `rcpt`; empty when none came.
    std::string Saved(const std::string& rcpt, const char* ext) const {
        const std::string path = dir + "/" + rcpt + ext;
        // The script renames the .env file before the .eml file, so once a message is visible its
        // envelope is complete too. On a timeout the read below gives an empty string.
        for (int waited = 0; waited < 3000 && !Exists(path); waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return ReadFile(path);
    }
};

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
    // Both members are released in the destructor, so a copy would release the same memory twice.
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    std::string captured() const {
        // The data pointer is null as long as nothing was captured, and a std::string must not be
        // built from null.
        return capture.data != nullptr ? std::string(reinterpret_cast<const char*>(capture.data), capture.length)
                                       : std::string();
    }
};

class SmtpAiosmtpdTest : public ::testing::Test {
protected:
    // Started once for all tests, as each start makes certificates and launches Python.
    static void SetUpTestSuite() { servers_ = new Servers(); }
    static void TearDownTestSuite() {
        delete servers_;
        servers_ = nullptr;
    }
    void SetUp() override {
        // Comes before the check for failure, so an absent component is not reported as servers
        // that broke.
        REQUIRE_COMPONENT(servers_->skipReason.empty(), servers_->skipReason);
        ASSERT_TRUE(servers_->failure.empty()) << servers_->failure;
        CSocketIO::SetExtraCaFile(servers_->ca.caFile().c_str());
    }
    // The CA setting is static and would otherwise carry over into other tests of the same
    // process.
    void TearDown() override { CSocketIO::SetExtraCaFile(nullptr); }

    // A message from alice to `rcpt` whose body has lines starting with dots.
    static void Fill(Message& msg, const std::string& rcpt) {
        ASSERT_EQ(1, SmtpMessageSetFrom(&msg.m, "Alice <alice@example.com>"));
        ASSERT_EQ(1, SmtpMessageAddTo(&msg.m, ("Rcpt <" + rcpt + ">").c_str()));
        ASSERT_EQ(1, SmtpMessageSetSubject(&msg.m, "Loopback"));
        // The body uses bare LF and has no final line end. On the wire it gets CRLF throughout,
        // one more dot on three of its lines and a CRLF after "end".
        ASSERT_EQ(1, SmtpMessageSetBody(&msg.m, "Line one\n.dot line\n..two dots\n.\nend", "text/plain"));
    }

    // Sends and checks the saved message and envelope against the capture.
    static void SendAndCompare(Message& msg, const std::string& rcpt, const std::string& user,
                               const std::vector<std::string>& rcpts) {
        ASSERT_EQ(1, SmtpMessageSend(&msg.m, &msg.capture))
            << msg.m.error << " " << (SmtpGetError(&msg.m) ? SmtpGetError(&msg.m) : "");
        EXPECT_EQ(0, msg.m.error);
        const std::string saved = servers_->Saved(rcpt, ".eml");
        ASSERT_FALSE(saved.empty()) << "no message saved for " << rcpt;
        EXPECT_EQ(Unstuff(msg.captured()), saved);
        // Rebuilds the script's envelope file: user, sender, then one recipient a line. Without a
        // login the first line is empty, so the text starts with "\n". The sender is the bare
        // address, without the display name used in the header.
        std::string env = user + "\nalice@example.com\n";
        for (const std::string& r : rcpts) env += r + "\n";
        EXPECT_EQ(env, servers_->Saved(rcpt, ".env"));
    }

    static Servers* servers_;
};

Servers* SmtpAiosmtpdTest::servers_ = nullptr;

TEST_F(SmtpAiosmtpdTest, HeloWithoutAuthentication) {
    Message msg;
    Fill(msg, "helo@example.com");
    ASSERT_EQ(1, SmtpSetServer(&msg.m, "127.0.0.1", servers_->plain, 0));
    SendAndCompare(msg, "helo@example.com", "", {"helo@example.com"});
    // The wire text was dot-stuffed; the content aiosmtpd kept is not.
    EXPECT_NE(std::string::npos, msg.captured().find("\r\n..dot line\r\n...two dots\r\n..\r\nend\r\n"));
}

TEST_F(SmtpAiosmtpdTest, StartTlsThenEhloAgainWithoutAuthentication) {
    Message msg;
    Fill(msg, "starttls@example.com");
    // This instance refuses mail before STARTTLS, so a delivered message shows that the connection
    // was upgraded. The name has to be one the certificate lists.
    ASSERT_EQ(1, SmtpSetServer(&msg.m, "localhost", servers_->starttls, 2));
    // Kind 0 means no login; the call returns the kind it has set, so 0 is success here.
    ASSERT_EQ(0, SmtpSetAuth(&msg.m, 0, nullptr, nullptr));
    SendAndCompare(msg, "starttls@example.com", "", {"starttls@example.com"});
}

TEST_F(SmtpAiosmtpdTest, PlainAndLoginOnEachInstance) {
    struct Case {
        const char* rcpt;
        // 1 selects LOGIN and 2 selects PLAIN, as the recipients' names show.
        uint32_t kind;
        int instance;  // 0 plain, 1 STARTTLS, 2 TLS on connect
    };
    const Case cases[] = {
        {"plain0@example.com", 2, 0}, {"login0@example.com", 1, 0}, {"plain1@example.com", 2, 1},
        {"login1@example.com", 1, 1}, {"plain2@example.com", 2, 2}, {"login2@example.com", 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rcpt);
        const int ports[] = {servers_->plain, servers_->starttls, servers_->onconnect};
        // Indexed by instance like the ports, but the client's values run in another order:
        // STARTTLS is 2 and TLS on connect is 1.
        const int encryption[] = {0, 2, 1};
        Message msg;
        Fill(msg, c.rcpt);
        ASSERT_EQ(1, SmtpSetServer(&msg.m, c.instance == 0 ? "127.0.0.1" : "localhost", ports[c.instance],
                                   encryption[c.instance]));
        ASSERT_EQ(static_cast<int32_t>(c.kind), SmtpSetAuth(&msg.m, c.kind, "alice", "s3cret"));
        SendAndCompare(msg, c.rcpt, "alice", {c.rcpt});
    }
}

TEST_F(SmtpAiosmtpdTest, OnlyBccRecipients) {
    Message msg;
    ASSERT_EQ(1, SmtpMessageSetFrom(&msg.m, "alice@example.com"));
    // One call takes both addresses, separated by a comma, and each must become a RCPT TO of its
    // own.
    ASSERT_EQ(1, SmtpMessageAddBcc(&msg.m, "hidden1@example.com, hidden2@example.com"));
    ASSERT_EQ(1, SmtpMessageSetSubject(&msg.m, "Blind"));
    ASSERT_EQ(1, SmtpSetServer(&msg.m, "127.0.0.1", servers_->onconnect, 1));
    ASSERT_EQ(2, SmtpSetAuth(&msg.m, 2, "alice", "s3cret"));
    // The files carry the first recipient's name, while the envelope lists both in the order they
    // were added.
    SendAndCompare(msg, "hidden1@example.com", "alice", {"hidden1@example.com", "hidden2@example.com"});
    const std::string saved = servers_->Saved("hidden1@example.com", ".eml");
    // The word occurs in the two addresses alone and not in the subject, so a single search covers
    // both.
    EXPECT_EQ(std::string::npos, saved.find("hidden"));
    EXPECT_EQ(std::string::npos, saved.find("\r\nTo:"));
    EXPECT_EQ(std::string::npos, saved.find("Bcc"));
}

TEST_F(SmtpAiosmtpdTest, WrongPasswordFailsWithError39AndDeliversNothing) {
    for (uint32_t kind : {1u, 2u}) {
        SCOPED_TRACE(kind);
        // One recipient for each login kind, so a file left by one round cannot be taken for the
        // other's.
        const std::string rcpt = "refused" + std::to_string(kind) + "@example.com";
        Message msg;
        Fill(msg, rcpt);
        ASSERT_EQ(1, SmtpSetServer(&msg.m, "localhost", servers_->starttls, 2));
        ASSERT_EQ(static_cast<int32_t>(kind), SmtpSetAuth(&msg.m, kind, "alice", "wrong"));
        EXPECT_EQ(0, SmtpMessageSend(&msg.m, &msg.capture));
        EXPECT_EQ(39, msg.m.error);
        // The login comes before any message text, so a refusal leaves the capture empty, and the
        // connection is closed as well.
        EXPECT_EQ(0u, msg.capture.length);
        EXPECT_EQ(nullptr, msg.m.connection);
        const char* text = SmtpGetError(&msg.m);
        if (text != nullptr) {
            // The error text may quote the server but must not contain the password that was
            // tried; "wrong" is that password.
            EXPECT_EQ(nullptr, std::strstr(text, "wrong"));
        }
        // Looked up directly, since Saved would wait its full three seconds for a file that is not
        // expected.
        EXPECT_FALSE(Exists(servers_->dir + "/" + rcpt + ".eml"));
    }
}

}  // namespace
