// Mail servers and accounts against real servers on loopback, started by the
// test and stopped by process ID: Debian's dovecot (POP3 with APOP, STLS and
// TLS on connect; a second instance without APOP, whose greeting has no time
// stamp) and aiosmtpd (plain, STARTTLS and TLS on connect; AUTH PLAIN, LOGIN
// and CRAM-MD5 for one user). Both serve a certificate of the test CA, which
// the mail library is told to trust. The suite skips outside CI when a
// server is not installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "MailLogicTestSupport.h"
#include "QorinObject/Mail/HMailAccount.h"
#include "QorinObject/Mail/HMailServers.h"
#include "QorinObject/Mail/HMailSession.h"
#include "TestComponents.h"
#include "maillib/CSocketIO.h"
#include "maillib/SmtpMessage.h"
#include "maillib/TestCerts.h"
#include "odb/HCollection.h"

namespace {

namespace fs = std::filesystem;
using mail_logic_test::ClosedPort;
using mail_logic_test::Raised;
using mail_logic_test::RaisedText;

// Both values are repeated as USER and PASSWORD in kSmtpScript and written to dovecot's users file
// by StartOneDovecot. Change them in the script as well, or every SMTP login is refused.
constexpr const char* kUser = "alice";
constexpr const char* kPassword = "s3cret-pw";

// aiosmtpd: three servers (plain, STARTTLS required, TLS on connect); the
// ports go to "ready". CRAM-MD5 is added to the built-in PLAIN and LOGIN.
constexpr const char* kSmtpScript = R"PY(
import hmac, os, ssl, sys, time, asyncio
try:
    from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword, MISSING, auth_mechanism
except Exception:
    sys.exit(77)
workdir = sys.argv[1]
USER, PASSWORD = b"alice", b"s3cret-pw"
CHALLENGE = b"<4711.1700000000@aiosmtpd.test>"

def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword) and auth_data.login == USER
          and auth_data.password == PASSWORD)
    return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

class Server(SMTP):
    # Every connection is logged ("seconds.microseconds local-port") when it
    # reaches the server, for the tests of what happens before a session.
    def connection_made(self, transport):
        with open(os.path.join(workdir, "connections.log"), "a") as f:
            f.write("%.6f %d\n" % (time.time(), transport.get_extra_info("sockname")[1]))
        super().connection_made(transport)

    @auth_mechanism("CRAM-MD5")
    async def auth_CRAM_MD5(self, _, args):
        answer = await self.challenge_auth(CHALLENGE)
        if answer is MISSING:
            return AuthResult(success=False)
        user, _, digest = answer.partition(b" ")
        ok = user == USER and digest == hmac.new(PASSWORD, CHALLENGE, "md5").hexdigest().encode()
        return AuthResult(success=ok, handled=False,
                          auth_data=LoginPassword(user, b"") if ok else None)

class Handler:
    async def handle_DATA(self, server, session, envelope):
        return "250 OK"

def context():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(workdir, "cert.pem"), os.path.join(workdir, "key.pem"))
    return ctx

async def main():
    loop = asyncio.get_running_loop()
    Server.AuthLoginUsernameChallenge = "Username:"
    Server.AuthLoginPasswordChallenge = "Password:"
    def factory(**kw):
        return lambda: Server(Handler(), authenticator=authenticator, auth_require_tls=False,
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

using Child = test_components::ChildProcess;

// Both servers for the whole suite: one dovecot with APOP, one without, and
// the aiosmtpd servers.
struct RealServers {
    // Issues the certificate that both servers present. SetUp hands its CA file to CSocketIO, so
    // this object has to live as long as tests connect.
    testcerts::Authority ca;
    // Holds the script, the certificate and key, the "ready" file, the connection log and one
    // subdirectory per dovecot instance.
    std::string dir;
    Child smtpProcess;
    Child popProcess;
    Child plainPopProcess;
    // These stay 0 until StartSmtp has read them from the "ready" file. The system picks the
    // numbers, since the script binds each server to port 0.
    int smtpPlain = 0, smtpStartTls = 0, smtpTls = 0;
    // The first two belong to the instance with APOP: one port for plain text and STLS, one for
    // TLS on connect. The third is the plain port of the instance without APOP.
    int pop = 0, pops = 0, popNoApop = 0;
    // Empty while the servers run, otherwise the reason they do not. HaveSmtp and HavePop take the
    // empty text as the sign of success.
    std::string smtpMissing;
    std::string popMissing;

    RealServers() {
        char tmpl[] = "/tmp/mail_realservers_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return;
        dir = tmpl;
        // mkdtemp creates the directory for its owner only. Dovecot's processes run under other
        // accounts and must be able to pass through it to their mailbox and run directories.
        chmod(dir.c_str(), 0755);
        // The names cover the loopback address the tests connect to. The files must exist before
        // either server starts, since both load them at startup.
        ca.WriteServerPem("DNS:localhost,IP:127.0.0.1", dir + "/cert.pem", dir + "/key.pem");
        chmod((dir + "/key.pem").c_str(), 0644);
        StartSmtp();
        StartDovecot();
    }
    // The processes are stopped first because they still write logs and state below the directory.
    // The error code overload keeps a failed removal from throwing out of the destructor.
    ~RealServers() {
        smtpProcess.Stop();
        popProcess.Stop();
        plainPopProcess.Stop();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Starts the script and waits until it has published its ports. Each way of failing leaves a
    // text in smtpMissing instead of raising an error, so that the tests can decide whether to
    // skip.
    void StartSmtp() {
        // The temporary stream closes at the end of this statement, so the script is completely on
        // disk before python3 opens it.
        std::ofstream(dir + "/smtp.py") << kSmtpScript;
        if (access("/usr/bin/python3", X_OK) != 0 ||
            !smtpProcess.Start("/usr/bin/python3", {"python3", dir + "/smtp.py", dir})) {
            smtpMissing = "python3 missing";
            return;
        }
        // At 10 ms a round this waits about 15 seconds at most.
        for (int waited = 0; waited < 15000; waited += 10) {
            std::ifstream ready(dir + "/ready");
            // The order is that of the script's ports list: plain, STARTTLS, TLS on connect. The
            // script writes "ready.tmp" and then renames it, so a file found under this name
            // already holds all three numbers.
            if (ready >> smtpPlain >> smtpStartTls >> smtpTls) return;
            // The script exits with 77 when the import fails. Any other end before the ports are
            // published gets the same text, and the wait stops early.
            if (smtpProcess.Ended() >= 0) {
                smtpMissing = "aiosmtpd cannot be imported";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        smtpMissing = "aiosmtpd did not become ready";
    }

    // One dovecot instance in dir/<name> listening on two fresh ports.
    bool StartOneDovecot(Child& process, const std::string& name, bool apop, int& port,
                         int& tlsPort) {
        // The dovecot account owns the mailboxes, and its IDs go into the users file. Without the
        // account or the program nothing is created and the caller records the failure.
        const passwd* pw = getpwnam("dovecot");
        if (pw == nullptr || access("/usr/sbin/dovecot", X_OK) != 0) return false;
        const std::string base = dir + "/" + name;
        const std::string home = base + "/home";
        // The empty first entry creates the home directory itself. A maildir needs cur, new and
        // tmp, and each level is given to the dovecot account because the mail session runs under
        // the IDs from the users file.
        for (const char* sub : {"", "/Maildir", "/Maildir/cur", "/Maildir/new", "/Maildir/tmp"}) {
            fs::create_directories(home + sub);
            chown((home + sub).c_str(), pw->pw_uid, pw->pw_gid);
        }
        // One line serves both passdb and userdb: user, password, uid, gid, an empty field, home
        // and two more empty ones. The password is kept in plain form because APOP has the server
        // compute a digest over the password itself.
        std::ofstream(base + "/users") << kUser << ":{PLAIN}" << kPassword << ":" << pw->pw_uid
                                       << ":" << pw->pw_gid << "::" << home << "::\n";
        // Dovecot takes its port numbers from the configuration and cannot report them back as the
        // script does, so the test chooses them beforehand.
        port = ClosedPort();
        tlsPort = ClosedPort();
        // The log time format is what LastStamp parses: seconds and microseconds at the start of
        // the line. Separate base and state directories let two instances run side by side. Plain
        // text logins are allowed because several tests use no TLS, and the low first_valid_uid
        // admits the system account that owns the mailbox. The "apop" mechanism decides whether
        // the greeting carries a time stamp.
        std::ofstream(base + "/dovecot.conf")
            << "base_dir = " << base << "/run\n"
            << "state_dir = " << base << "/state\n"
            << "log_path = " << base << "/dovecot.log\n"
            << "log_timestamp = \"%s.%{usecs} \"\n"
            << "protocols = pop3\nlisten = 127.0.0.1\n"
            << "ssl = yes\nssl_cert = <" << dir << "/cert.pem\nssl_key = <" << dir << "/key.pem\n"
            << "ssl_min_protocol = TLSv1.2\n"
            << "disable_plaintext_auth = no\n"
            << "auth_mechanisms = plain" << (apop ? " apop" : "") << "\n"
            << "first_valid_uid = 1\n"
            << "default_internal_user = dovecot\ndefault_login_user = dovenull\n"
            << "mail_location = maildir:" << home << "/Maildir\n"
            << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u "
            << base << "/users\n}\n"
            << "userdb {\n  driver = passwd-file\n  args = username_format=%u " << base
            << "/users\n}\n"
            << "service pop3-login {\n  inet_listener pop3 {\n    address = 127.0.0.1\n"
            << "    port = " << port << "\n  }\n  inet_listener pop3s {\n    address = 127.0.0.1\n"
            << "    port = " << tlsPort << "\n    ssl = yes\n  }\n}\n";
        // With -F dovecot stays in the foreground, so the started child is the master process
        // itself, and Ended and Stop act on it.
        if (!process.Start("/usr/sbin/dovecot", {"dovecot", "-c", base + "/dovecot.conf", "-F"})) {
            return false;
        }
        // Three hundred rounds of 50 ms give about 15 seconds. Both ports must accept a connection
        // before the instance counts as started, and a process that has ended stops the wait.
        for (int i = 0; i < 300; ++i) {
            if (test_components::CanConnectLoopback(port) && test_components::CanConnectLoopback(tlsPort)) return true;
            if (process.Ended() >= 0) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // The second instance is started only when the first one is up. One text covers both, so a
    // failure of either makes HavePop fail for the whole suite. The TLS port of the second
    // instance is not needed by the tests.
    void StartDovecot() {
        int unused = 0;
        if (!StartOneDovecot(popProcess, "apop", true, pop, pops) ||
            !StartOneDovecot(plainPopProcess, "plain", false, popNoApop, unused)) {
            popMissing = "dovecot (dovecot-pop3d) did not start; see " + dir;
        }
    }
};

// Owned by the suite: made in SetUpTestSuite before the first test, deleted in TearDownTestSuite,
// and shared by all tests in between because starting the servers is slow.
RealServers* g_servers = nullptr;

// Ties the shared servers to the mail logic. A test fills the CGI arguments through ServerArgs or
// AccountArgs and then runs the real store functions, which connect to the servers. AddServer and
// StoreAccount bundle the two steps, and a server record has to exist before an account can name
// its ID.
class MailRealServersTest : public mail_logic_test::MailLogicTest {
protected:
    static void SetUpTestSuite() { g_servers = new RealServers(); }
    static void TearDownTestSuite() {
        // The extra CA is taken back before the servers go, so that tests running later in this
        // process do not refer to a CA file whose owner has been deleted.
        CSocketIO::SetExtraCaFile(nullptr);
        delete g_servers;
        g_servers = nullptr;
    }
    void SetUp() override {
        MailLogicTest::SetUp();
        Login(0);
        // Set before each test, since without it the TLS connections would meet a certificate from
        // an unknown issuer.
        CSocketIO::SetExtraCaFile(g_servers->ca.caFile().c_str());
    }
    bool HaveSmtp() {
        // The reason doubles as the condition: an empty text means available.
        return test_components::Available(g_servers->smtpMissing.empty(), g_servers->smtpMissing);
    }
    bool HavePop() {
        return test_components::Available(g_servers->popMissing.empty(), g_servers->popMissing);
    }
    // Fills the form of a mail server. An encryption value is 0 for none, 1 for TLS on connect and
    // 2 for STARTTLS or STLS, and it becomes two fields: 2 gives the switch "1" and the type "2",
    // while 0 gives "0" and "0".
    void ServerArgs(const std::string& name, int smtpPort, int smtpEncryption, int popPort,
                    int popEncryption, int apop) {
        SetArgs({{"Name", name},
                 {"SMTP", "127.0.0.1"},
                 {"POP3", "127.0.0.1"},
                 {"SMTPPort", std::to_string(smtpPort)},
                 {"POP3Port", std::to_string(popPort)},
                 {"APOP", std::to_string(apop)},
                 {"SMTPAuth", "1"},
                 {"SMTPType", "1"},
                 {"SMTPAccount", "0"},
                 {"SMTPEncryption", smtpEncryption != 0 ? "1" : "0"},
                 {"SMTPEncryptionType", std::to_string(smtpEncryption)},
                 {"POP3Encryption", popEncryption != 0 ? "1" : "0"},
                 {"POP3EncryptionType", std::to_string(popEncryption)}});
    }
    // A server record stored through AddMailServer (tests included).
    uint32_t AddServer(int smtpPort, int smtpEncryption, int smtpType, int popPort,
                       int popEncryption, int apop) {
        // The counter keeps the names apart within one test: "Server 1", "Server 2" and so on.
        ServerArgs("Server " + std::to_string(++m_servers), smtpPort, smtpEncryption, popPort,
                   popEncryption, apop);
        // Adding the record already connects to both servers, so the ports and encryption passed
        // in must fit a running listener.
        const uint32_t id = AddMailServer(GetCGIArgs());
        // The form built by ServerArgs has a fixed "SMTPType" of 1 and "SMTPAccount" of 0. The
        // wanted values are set on the stored record afterwards, so they play no part in the
        // connection tests of AddMailServer.
        FindMailServer(id)->SetInt("SMTPType", smtpType);
        FindMailServer(id)->SetInt("SMTPAccount", 1);
        return id;
    }
    // The POP3 and SMTP passwords are separate parameters so that a test can spoil one login and
    // leave the other valid.
    void AccountArgs(uint32_t serverID, const char* password, const char* smtpPassword) {
        SetArgs({{"Mail", "taro@example.jp"}, {"Name", kUser}, {"Password", password},
                 {"SMTPName", kUser}, {"SMTPPassword", smtpPassword},
                 {"MailServerID", std::to_string(serverID)}, {"Code", ""}});
    }
    // Gives "none" when the account was stored, otherwise the name and code of the exception, such
    // as "MailException 1113".
    std::string StoreAccount() {
        return Raised([&] { StoreMailAccount(System().GetLoginUser(), GetCGIArgs(), false); });
    }

private:
    int m_servers = 0;
};

// Stores one record per kind of connection, then breaks one setting at a time and checks the code:
// 1111 for a closed SMTP port, 1101 for the POP3 side and 1122 for a host name that cannot be
// resolved.
TEST_F(MailRealServersTest, ServersStoredWithEveryEncryption) {
    // Both reasons are written one after the other, and the one for a server that runs is empty.
    if (!HaveSmtp() || !HavePop()) GTEST_SKIP() << g_servers->smtpMissing << g_servers->popMissing;
    const RealServers& s = *g_servers;
    struct Case {
        int smtpPort, smtpEncryption, popPort, popEncryption, apop;
    } cases[] = {
        {s.smtpPlain, 0, s.pop, 0, 1},     // APOP: dovecot's greeting carries the stamp
        {s.smtpStartTls, 2, s.pop, 2, 0},  // STARTTLS and STLS
        {s.smtpTls, 1, s.pops, 1, 1},      // TLS from the connect
    };
    for (const Case& c : cases) {
        // The name contains both ports, which differ from case to case, so no two records share
        // one.
        ServerArgs("Server " + std::to_string(c.smtpPort) + "/" + std::to_string(c.popPort),
                   c.smtpPort, c.smtpEncryption, c.popPort, c.popEncryption, c.apop);
        EXPECT_EQ("none", Raised([&] { AddMailServer(GetCGIArgs()); }))
            << c.smtpPort << " " << c.popPort << " " << ReplyString();
    }
    // APOP against the instance without it: its greeting has no time stamp.
    ServerArgs("No APOP", s.smtpPlain, 0, s.popNoApop, 0, 1);
    EXPECT_EQ("MailException 1101", Raised([&] { AddMailServer(GetCGIArgs()); }));
    // A position of 0 means the reply starts with "+OK". The greeting did arrive, so the exception
    // comes from the missing time stamp and not from a failed connection.
    EXPECT_EQ(0u, ReplyString().find("+OK")) << ReplyString();
    // A closed port and a name that never resolves.
    NextRun(false);
    // Only the SMTP port is wrong here and only the POP3 port in the next block, so each code can
    // be assigned to one side.
    ServerArgs("Closed", ClosedPort(), 0, s.pop, 0, 0);
    EXPECT_EQ("MailException 1111", Raised([&] { AddMailServer(GetCGIArgs()); }));
    NextRun(false);
    ServerArgs("Closed POP3", s.smtpPlain, 0, ClosedPort(), 0, 0);
    EXPECT_EQ("MailException 1101", Raised([&] { AddMailServer(GetCGIArgs()); }));
    NextRun(false);
    ServerArgs("Nowhere", s.smtpPlain, 0, s.pop, 0, 0);
    // ServerArgs writes the loopback address as the host, so the argument is overwritten after the
    // call. The top-level domain "invalid" is reserved and has no entries in DNS.
    GetCGIArgs().Find("SMTP", nullptr)->value.SetCString("mail.nowhere.invalid");
    EXPECT_EQ("MailException 1122", Raised([&] { AddMailServer(GetCGIArgs()); }));
}

// Runs a full account login for each of the three "SMTPType" values over STARTTLS, together with
// an APOP login after STLS.
TEST_F(MailRealServersTest, AccountLoginsWithEachSmtpKind) {
    if (!HaveSmtp() || !HavePop()) GTEST_SKIP() << g_servers->smtpMissing << g_servers->popMissing;
    const RealServers& s = *g_servers;
    for (int type : {1, 2, 3}) {
        // Each round gets a server record of its own, so no type set in an earlier round carries
        // over.
        const uint32_t id = AddServer(s.smtpStartTls, 2, type, s.pop, 2, 1);
        AccountArgs(id, kPassword, kPassword);
        EXPECT_EQ("none", StoreAccount()) << type << " " << ReplyString();
    }
}

// Spoils first the POP3 and then the SMTP password. Each time the exception text must consist of
// the code alone, and the server's reply must not contain the password.
TEST_F(MailRealServersTest, RefusedLoginsKeepPasswordsOutOfEveryText) {
    if (!HaveSmtp() || !HavePop()) GTEST_SKIP() << g_servers->smtpMissing << g_servers->popMissing;
    const RealServers& s = *g_servers;
    // APOP is off, so the POP3 password itself is sent to dovecot, which is the case where a reply
    // could repeat it.
    const uint32_t id = AddServer(s.smtpPlain, 0, 2, s.pop, 0, 0);
    AccountArgs(id, "wrong-pop-secret", kPassword);
    std::string text = RaisedText([&] { StoreMailAccount(System().GetLoginUser(), GetCGIArgs(), false); });
    EXPECT_EQ("MailException occurred, Code(11102)", text);
    // The reply starts with "-ERR", so dovecot itself refused the login and the code does not stem
    // from a broken connection.
    EXPECT_EQ(0u, ReplyString().find("-ERR")) << ReplyString();
    EXPECT_EQ(std::string::npos, ReplyString().find("wrong-pop-secret"));

    // The first form is cleared so that its wrong POP3 password cannot remain among the arguments
    // of the second attempt.
    GetCGIArgs().RemoveAll();
    AccountArgs(id, kPassword, "wrong-smtp-secret");
    text = RaisedText([&] { StoreMailAccount(System().GetLoginUser(), GetCGIArgs(), false); });
    EXPECT_EQ("MailException occurred, Code(11112)", text);
    // 535 is the SMTP reply code for refused credentials, which shows that the session got as far
    // as the login.
    EXPECT_EQ(0u, ReplyString().find("535")) << ReplyString();
    EXPECT_EQ(std::string::npos, ReplyString().find("wrong-smtp-secret"));
}

}  // namespace

namespace {

// POP before SMTP: the account's POP3 login against dovecot, as a server
// record with "POPBeforeSMTP" asks before the SMTP host is handed out.
TEST_F(MailRealServersTest, PopBeforeSmtpLogsInToDovecot) {
    if (!HaveSmtp() || !HavePop()) GTEST_SKIP() << g_servers->smtpMissing << g_servers->popMissing;
    const RealServers& s = *g_servers;
    const uint32_t id = AddServer(s.smtpPlain, 0, 1, s.pop, 2, 0);
    AccountArgs(id, kPassword, kPassword);
    // The account is stored with valid passwords while "POPBeforeSMTP" is still unset. The later
    // logins then depend only on the values changed on the records.
    ASSERT_EQ("none", StoreAccount()) << ReplyString();
    FindMailServer(id)->SetInt("POPBeforeSMTP", 1);
    HObject* account = GetMailAccount();
    // The first round logs in with the password after STLS, the second with APOP on an unencrypted
    // connection.
    for (int apop : {0, 1}) {
        FindMailServer(id)->SetInt("APOP", apop);
        FindMailServer(id)->SetInt("POP3EncryptionType", apop != 0 ? 0 : 2);
        HString host;
        uint16_t port = 0;
        // Starts at -1 so that the 0 expected below can only come from the call.
        int32_t encryption = -1;
        EXPECT_TRUE(GetSMTPServer(account, id, host, &port, &encryption, true)) << ReplyString();
        EXPECT_EQ(s.smtpPlain, port);
        EXPECT_EQ(0, encryption);
    }
    // A refused password: 1113, dovecot's reply in "ReplyString" and the
    // password in no text.
    account->SetString("_Password", "wrong-pw");
    HString host;
    uint16_t port = 0;
    int32_t encryption = 0;
    // The loop has left APOP on, so this refused login is an APOP one. The password was changed on
    // the account record itself, and GetLoginSMTPServer, which is given no account, has to pick up
    // that change.
    EXPECT_EQ("MailException 1113",
              Raised([&] { GetLoginSMTPServer(id, host, &port, &encryption, true); }));
    EXPECT_EQ(0u, ReplyString().find("-ERR")) << ReplyString();
    EXPECT_EQ(std::string::npos, ReplyString().find("wrong-pw"));
    // With the last argument false the same refusal is reported as a plain false, without an
    // exception.
    EXPECT_FALSE(GetLoginSMTPServer(id, host, &port, &encryption, false));
}

}  // namespace

namespace {

// The time stamp ("seconds.microseconds") of the last line of a log that
// contains `marker` and, when given, `port`; -1 when there is none.
double LastStamp(const std::string& path, const std::string& marker) {
    // A log that does not exist yet gives no lines, so the result is -1 just as for a log without
    // a match.
    std::ifstream in(path);
    std::string line;
    double stamp = -1;
    while (std::getline(in, line)) {
        // Each match replaces the one before, so the last line wins. The stamp has to stand at the
        // start of the line: atof reads "1700000000.250000 40123" as 1700000000.25 and stops at
        // the space.
        if (line.find(marker) != std::string::npos) stamp = std::atof(line.c_str());
    }
    return stamp;
}

// Counts matching lines, each once however often the marker occurs in it. A missing file counts as
// 0, so a count can be taken before the first entry is written.
int CountLines(const std::string& path, const std::string& marker) {
    std::ifstream in(path);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) count += line.find(marker) != std::string::npos ? 1 : 0;
    return count;
}

// POP before SMTP in the order a send runs it: the SMTP host of a server
// with "POPBeforeSMTP" (the POP3 login), the administrator's pause, then
// the SMTP session. The order and the pause are read from the two servers'
// own logs: dovecot's login line and aiosmtpd's connection line.
TEST_F(MailRealServersTest, PopLoginPrecedesTheSmtpSessionByThePause) {
    if (!HaveSmtp() || !HavePop()) GTEST_SKIP() << g_servers->smtpMissing << g_servers->popMissing;
    const RealServers& s = *g_servers;
    const uint32_t id = AddServer(s.smtpPlain, 0, 1, s.pop, 0, 0);
    AccountArgs(id, kPassword, kPassword);
    ASSERT_EQ("none", StoreAccount()) << ReplyString();
    HObject* server = FindMailServer(id);
    server->SetInt("POPBeforeSMTP", 1);
    // The SMTP login is switched off only after the account was stored. The session below sets no
    // credentials and is needed just for its connection.
    server->SetInt("SMTPAuth", 0);
    HObject* account = GetMailAccount();
    // The subdirectory is the name StartDovecot gives to the instance that listens on the port
    // used here.
    const std::string popLog = s.dir + "/apop/dovecot.log";
    const std::string smtpLog = s.dir + "/connections.log";
    const std::string login = std::string("Login: user=<") + kUser + ">";
    // The script writes a stamp, a space and the local port. The leading space ties the marker to
    // the port field, so the digits are not found inside the stamp.
    const std::string smtpPort = " " + std::to_string(s.smtpPlain);
    // The pause is given in milliseconds: one round with 300, one without any.
    for (int wait : {300, 0}) {
        server->SetInt("WaitingTimeBeforeSMTP", wait);
        // Storing the server and the account has already produced logins and connections, so the
        // checks below compare with counts taken at the start of the round.
        const int logins = CountLines(popLog, login);
        const int connections = CountLines(smtpLog, smtpPort);
        HString host;
        uint16_t port = 0;
        int32_t encryption = -1;
        // This call performs the POP3 login. It has to come before the pause, which in turn comes
        // before the SMTP connection.
        ASSERT_TRUE(GetSMTPServer(account, id, host, &port, &encryption, true)) << ReplyString();
        WaitBeforeSMTP(server->GetValue("WaitingTimeBeforeSMTP").GetInt());
        SmtpMessage message;
        SmtpMessageInit(&message);
        ASSERT_TRUE(SmtpSetServer(&message, host.GetText(), port, encryption));
        // Opens the one connection that the script logs for this round.
        EXPECT_TRUE(SmtpClientTestConnection(&message)) << message.error;
        SmtpMessageFree(&message);
        // dovecot writes its lines through its log process: wait for them.
        for (int i = 0; i < 500 && CountLines(popLog, login) == logins; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Exactly one new login line means that LastStamp picks the login of this round and not an
        // older one.
        ASSERT_EQ(logins + 1, CountLines(popLog, login)) << wait;
        // Exactly one new connection also shows that fetching the host did not contact the SMTP
        // server by itself.
        ASSERT_EQ(connections + 1, CountLines(smtpLog, smtpPort)) << wait;
        const double loggedIn = LastStamp(popLog, login);
        const double connected = LastStamp(smtpLog, smtpPort);
        // Without a number at the start of the line atof gives 0, and without a match the stamp is
        // -1. Either would make the comparisons below meaningless.
        ASSERT_GT(loggedIn, 0) << "dovecot's log lines carry no time stamp";
        // Without a pause the two stamps come from two processes' logs (dovecot
        // writes through its log process) a moment apart: they may tie or
        // cross. The pause orders them.
        if (wait > 0) {
            EXPECT_LT(loggedIn, connected) << wait;
            // The stamps are in seconds, so 300 becomes 0.3. The divisor must stay a
            // floating-point number, since 300 / 1000 in integers is 0 and the check would no
            // longer measure the pause.
            EXPECT_GE(connected - loggedIn, wait / 1000.0) << wait;
        }
    }
    // An account without a name gives no POP3 settings and no exception;
    // asked for with the throw flag, the SMTP host is then 1113, and dovecot
    // saw no login.
    const int logins = CountLines(popLog, login);
    account->SetString("Name", "");
    HPOP3Settings settings;
    // The inner check looks at the result and the outer one at the exception, so both halves of
    // the rule are tested by one call.
    EXPECT_EQ("none", Raised([&] { EXPECT_FALSE(ReadPOP3Settings(account, settings, true, false)); }));
    HString host;
    uint16_t port = 0;
    int32_t encryption = 0;
    EXPECT_EQ("MailException 1113",
              Raised([&] { GetSMTPServer(account, id, host, &port, &encryption, true); }));
    // The count is unchanged, so the 1113 above was raised from the missing settings and not from
    // a refused login.
    EXPECT_EQ(logins, CountLines(popLog, login));
}

}  // namespace
