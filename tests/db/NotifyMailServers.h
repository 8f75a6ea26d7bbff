/*
 * Starts the two servers as child processes in a temporary directory and lets tests read what
 * arrived from the files there. Constructing Servers writes scripts and configuration, starts the
 * processes and waits until they can be used; its destructor stops them and removes the directory.
 * Each server reports failure through its own text, so a test checks that text before it uses the
 * port. The SMTP side is observed through files only: a ready file with the port, one file per
 * message and a line per connection.
 */
#ifndef TESTS_DB_NOTIFYMAILSERVERS_H_
#define TESTS_DB_NOTIFYMAILSERVERS_H_

// Real mail servers on loopback for the notification mail tests, started by
// the test and stopped by process ID: aiosmtpd (Debian's python3-aiosmtpd)
// saving every delivered message as <n>.eml in its directory, noting each
// connection in "connections.log" and refusing receivers whose address
// begins with "refuse" (550); and dovecot (dovecot-pop3d) with one POP3
// user and APOP on. A server that cannot start leaves its "missing" text.

#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestComponents.h"

namespace notify_servers {

namespace fs = std::filesystem;

// The login the tests must use; StartDovecot writes the same pair into the server's user file.
inline constexpr const char* kPopUser = "dbnotify";
inline constexpr const char* kPopPassword = "pop-s3cret";

// Its argument is the message directory. The port is picked by the system and published in
// "ready", and messages get their final name only when complete. Both are written under a ".tmp"
// name and renamed, so a reader polling the directory does not meet half a number or half a
// message.
inline constexpr const char* kSmtpScript = R"PY(
import os, sys, time, asyncio
try:
    from aiosmtpd.smtp import SMTP
except Exception:
    sys.exit(77)
workdir = sys.argv[1]
count = [0]

class Server(SMTP):
    def connection_made(self, transport):
        with open(os.path.join(workdir, "connections.log"), "a") as f:
            f.write("%.6f\n" % time.time())
        super().connection_made(transport)

class Handler:
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith("refuse"):
            return "550 5.1.1 mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        count[0] += 1
        name = os.path.join(workdir, "mail-%04d" % count[0])
        with open(name + ".tmp", "wb") as f:
            f.write(envelope.original_content)
        os.rename(name + ".tmp", name + ".eml")
        return "250 OK"

async def main():
    loop = asyncio.get_running_loop()
    handler = Handler()
    server = await loop.create_server(lambda: Server(handler, hostname="aiosmtpd.test"),
                                      "127.0.0.1", 0)
    with open(os.path.join(workdir, "ready.tmp"), "w") as f:
        f.write(str(server.sockets[0].getsockname()[1]))
    os.rename(os.path.join(workdir, "ready.tmp"), os.path.join(workdir, "ready"))
    await asyncio.Event().wait()

asyncio.run(main())
)PY";

// Binding to port 0 lets the system choose, and getsockname tells which port it was. The socket is
// closed so that the server can bind the number itself. The result is 0 when no port could be had.
inline int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
        port = ntohs(addr.sin_port);
    }
    close(fd);
    return port;
}

using Child = test_components::ChildProcess;

// An empty "missing" text means that the server is up and its port is valid. The servers live as
// long as this object, and their files go with it.
struct Servers {
    std::string dir;
    std::string mails;  // where aiosmtpd saves
    Child smtp;
    Child pop;
    int smtpPort = 0;
    int popPort = 0;
    std::string smtpMissing;
    std::string popMissing;

    explicit Servers(bool withPop) {
        // This has to be a writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/db_notify_servers_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            smtpMissing = popMissing = "no temporary directory";
            return;
        }
        dir = tmpl;
        // mkdtemp creates the directory for its owner alone; dovecot's processes run under other
        // users and must be able to pass through it.
        chmod(dir.c_str(), 0755);
        mails = dir + "/mails";
        fs::create_directories(mails);
        StartSmtp();
        if (withPop) {
            StartDovecot();
        } else {
            popMissing = "not started";
        }
    }
    ~Servers() {
        // Both processes write below the directory, so they are stopped before it is removed. The
        // error code keeps a failed removal from throwing out of the destructor.
        smtp.Stop();
        pop.Stop();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void StartSmtp() {
        std::ofstream(dir + "/smtp.py") << kSmtpScript;
        if (access("/usr/bin/python3", X_OK) != 0 ||
            !smtp.Start("/usr/bin/python3", {"python3", dir + "/smtp.py", mails})) {
            smtpMissing = "python3";
            return;
        }
        // Polls every 10 ms for about 15 seconds. Waiting for the file instead of connecting keeps
        // a probe out of "connections.log", so the count starts at zero.
        for (int waited = 0; waited < 15000; waited += 10) {
            std::ifstream ready(mails + "/ready");
            if (ready >> smtpPort) return;
            // An ended process will not write the file any more, so waiting stops at once.
            // Whatever its exit code, the end is put down to the missing module.
            if (smtp.Ended() >= 0) {
                smtpMissing = "aiosmtpd (python3-aiosmtpd)";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        smtpMissing = "aiosmtpd did not become ready";
    }

    void StartDovecot() {
        // The account supplies the user and group ID that own the mailbox and stand in the user
        // file.
        const passwd* pw = getpwnam("dovecot");
        if (pw == nullptr || access("/usr/sbin/dovecot", X_OK) != 0) {
            popMissing = "dovecot (dovecot-pop3d)";
            return;
        }
        const std::string base = dir + "/pop";
        const std::string home = base + "/home";
        // The empty entry comes first and stands for the home directory itself, so each parent
        // exists and has its owner before its children are made.
        for (const char* sub : {"", "/Maildir", "/Maildir/cur", "/Maildir/new", "/Maildir/tmp"}) {
            fs::create_directories(home + sub);
            chown((home + sub).c_str(), pw->pw_uid, pw->pw_gid);
        }
        // One line in passwd form: name, password, user ID, group ID, an empty field, home and two
        // empty fields. The password is stored in plain form because APOP needs it to compute the
        // digest.
        std::ofstream(base + "/users") << kPopUser << ":{PLAIN}" << kPopPassword << ":"
                                       << pw->pw_uid << ":" << pw->pw_gid << "::" << home
                                       << "::\n";
        // Chosen before the configuration is written, since the listener's port is part of it.
        popPort = FreePort();
        // Logins without TLS are allowed because ssl is off. The low first_valid_uid admits the
        // mailbox owner, a system account whose ID would lie below the usual limit. Port 0
        // switches the pop3s listener off, which leaves the chosen port as the only one.
        std::ofstream(base + "/dovecot.conf")
            << "base_dir = " << base << "/run\n"
            << "state_dir = " << base << "/state\n"
            << "log_path = " << base << "/dovecot.log\n"
            << "protocols = pop3\nlisten = 127.0.0.1\nssl = no\n"
            << "disable_plaintext_auth = no\n"
            << "auth_mechanisms = plain apop\n"
            << "first_valid_uid = 1\n"
            << "default_internal_user = dovecot\ndefault_login_user = dovenull\n"
            << "mail_location = maildir:" << home << "/Maildir\n"
            << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u "
            << base << "/users\n}\n"
            << "userdb {\n  driver = passwd-file\n  args = username_format=%u " << base
            << "/users\n}\n"
            << "service pop3-login {\n  inet_listener pop3 {\n    address = 127.0.0.1\n"
            << "    port = " << popPort << "\n  }\n  inet_listener pop3s {\n    port = 0\n  }\n}\n";
        // With -F dovecot stays in the foreground, so the child held here is the server itself,
        // and Stop and Ended act on the right process.
        if (!pop.Start("/usr/sbin/dovecot", {"dovecot", "-c", base + "/dovecot.conf", "-F"})) {
            popMissing = "dovecot did not start";
            return;
        }
        // Up to 300 tries 50 ms apart, again about 15 seconds. An early end of the process leaves
        // the loop and shares the message below with a timeout.
        for (int i = 0; i < 300; ++i) {
            if (test_components::CanConnectLoopback(popPort)) return;
            if (pop.Ended() >= 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        popMissing = "dovecot did not start; see " + base + "/dovecot.log";
    }

    // Saved messages and connections so far.
    int MailCount() const {
        int n = 0;
        for (const auto& entry : fs::directory_iterator(mails)) {
            // Messages still being written end in ".tmp" and are not counted.
            if (entry.path().extension() == ".eml") ++n;
        }
        return n;
    }
    int ConnectionCount() const {
        // Before the first connection the log does not exist; the stream then yields no line and
        // the count is 0.
        std::ifstream in(mails + "/connections.log");
        std::string line;
        int n = 0;
        while (std::getline(in, line)) ++n;
        return n;
    }
    // Empties the message directory (between tests).
    void ClearMails() const {
        // Only saved messages go; the connection log stays, so ConnectionCount keeps growing and
        // tests have to compare it with an earlier value. The server's own counter runs on as
        // well: after two cleared messages the next one is "mail-0003.eml".
        for (const auto& entry : fs::directory_iterator(mails)) {
            if (entry.path().extension() == ".eml") fs::remove(entry.path());
        }
    }
};

}  // namespace notify_servers

#endif  // TESTS_DB_NOTIFYMAILSERVERS_H_
