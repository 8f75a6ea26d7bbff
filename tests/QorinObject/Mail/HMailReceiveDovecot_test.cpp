// Receiving from a real POP3 server: Debian's dovecot on a loopback port
// with a temporary configuration, started by the suite and stopped by its
// process ID. A Python script fills the Maildir; Python's poplib reads the
// server state back after each run. Skips outside CI when dovecot or
// python3 is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MailLogicTestSupport.h"
#include "QorinObject/Mail/HMailAccount.h"
#include "QorinObject/Mail/HMailReceive.h"
#include "QorinObject/Mail/HMailServers.h"
#include "QorinObject/Mail/HMailSettings.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "TestComponents.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HPersist.h"
#include "odb/HSQLiteDatabase.h"

namespace {

namespace fs = std::filesystem;
using mail_logic_test::ClosedPort;
using mail_logic_test::Raised;
using test_components::CommandOutput;

// The same pair goes into dovecot's users file, the mail account and the arguments of list.py, so
// a change here reaches all three. Both stand unquoted in a shell command and between colons in
// the users file, so neither may hold blanks, colons or shell characters.
constexpr const char* kUser = "alice";
constexpr const char* kPassword = "pop-pw";

// Fills the Maildir: argv = maildir, uid, gid, expected-dir, then one
// "size:subject:message-id" per message (size: about that many body
// bytes, whole lines). Each
// message's CR LF form (as the server sends it) goes to expected/<n>.
constexpr const char* kFillScript = R"PY(
import os, sys, time
maildir, uid, gid, expected = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
os.makedirs(expected, exist_ok=True)
for sub in ("cur", "new", "tmp"):
    d = os.path.join(maildir, sub)
    for f in os.listdir(d):
        os.remove(os.path.join(d, f))
for n, spec in enumerate(sys.argv[5:]):
    size, subject, mid = spec.split(":", 2)
    date = "Mon, 6 Jan 2025 10:%02d:%02d +0900" % (n // 60, n % 60)
    head = "From: Sender <s@example.jp>\nTo: taro@example.jp\nSubject: %s\nDate: %s\n" % (subject, date)
    if mid:
        head += "Message-Id: %s\n" % mid
    line = "x" * 70 + "\n"
    body = line * max(1, int(size) // len(line))
    text = head + "\n" + body
    name = "%d.M%dP%d.test" % (1700000000 + n, n, os.getpid())
    path = os.path.join(maildir, "cur", name + ":2,S")
    with open(path, "w") as f:
        f.write(text)
    os.chown(path, uid, gid)
    os.utime(path, (1700000000 + n, 1700000000 + n))
    with open(os.path.join(expected, str(n)), "wb") as f:
        f.write(text.replace("\n", "\r\n").encode())
)PY";

// Prints the server's UIDL list, one "uid size" per line.
constexpr const char* kListScript = R"PY(
import poplib, sys
p = poplib.POP3("127.0.0.1", int(sys.argv[1]))
p.user(sys.argv[2]); p.pass_(sys.argv[3])
sizes = dict(l.decode().split() for l in p.list()[1])
for l in p.uidl()[1]:
    n, u = l.decode().split()
    print(u, sizes[n])
p.quit()
)PY";

// Owns a temporary directory and the dovecot process that runs from it. The constructor either
// gets as far as an answering port or leaves a reason in `missing`; the destructor undoes whatever
// was reached. Fill, Expected and ServerList work on the same directory and so need a start that
// succeeded.
struct Dovecot {
    std::string dir;
    std::string maildir;
    // -1 means there is no child to stop: before the fork, and again once the wait loop has reaped
    // a server that exited early. The destructor tests for pid > 0 because kill with -1 would
    // signal every process the user may reach.
    pid_t pid = -1;
    int port = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    // Empty only when the server took a connection. Otherwise it holds the reason, which the tests
    // give as their skip message.
    std::string missing;

    Dovecot() {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/mail_receive_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            missing = "no temporary directory";
            return;
        }
        dir = tmpl;
        // mkdtemp makes the directory with mode 0700. The server's processes run under other
        // accounts and could not reach the Maildir or the users file below it without this.
        chmod(dir.c_str(), 0755);
        const passwd* pw = getpwnam("dovecot");
        if (pw == nullptr || access("/usr/sbin/dovecot", X_OK) != 0 ||
            !test_components::PythonHas("poplib")) {
            missing = "dovecot (dovecot-pop3d) or python3";
            return;
        }
        // getpwnam returns storage that a later lookup may overwrite, so the two numbers are
        // copied and the pointer is not kept.
        uid = pw->pw_uid;
        gid = pw->pw_gid;
        const std::string home = dir + "/home";
        maildir = home + "/Maildir";
        // The empty entry stands for the home directory itself and comes first, so it changes
        // owner too. The directories are made as the suite's user; without the chown the mail user
        // could not move or delete messages in them.
        for (const char* sub : {"", "/Maildir", "/Maildir/cur", "/Maildir/new", "/Maildir/tmp"}) {
            fs::create_directories(home + sub);
            chown((home + sub).c_str(), uid, gid);
        }
        // One passwd-file line: name, password with its scheme, uid, gid, an unused field, home.
        // The passdb and the userdb below both read it. The temporary stream closes at the end of
        // the statement, so the file is complete before the server starts.
        std::ofstream(dir + "/users") << kUser << ":{PLAIN}" << kPassword << ":" << uid << ":"
                                      << gid << "::" << home << "::\n";
        std::ofstream(dir + "/fill.py") << kFillScript;
        std::ofstream(dir + "/list.py") << kListScript;
        port = ClosedPort();
        // base_dir and state_dir keep this instance apart from a dovecot installed on the same
        // machine. first_valid_uid = 1 admits the low uid of a system account, which the default
        // would refuse at login. Plain USER and PASS need disable_plaintext_auth = no, as there is
        // no TLS, and port 0 switches the pop3s listener off.
        std::ofstream(dir + "/dovecot.conf")
            << "base_dir = " << dir << "/run\nstate_dir = " << dir << "/state\n"
            << "log_path = " << dir << "/dovecot.log\n"
            << "protocols = pop3\nlisten = 127.0.0.1\nssl = no\n"
            << "disable_plaintext_auth = no\nauth_mechanisms = plain\n"
            << "first_valid_uid = 1\n"
            << "default_internal_user = dovecot\ndefault_login_user = dovenull\n"
            << "mail_location = maildir:" << maildir << "\n"
            << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u "
            << dir << "/users\n}\n"
            << "userdb {\n  driver = passwd-file\n  args = username_format=%u " << dir
            << "/users\n}\n"
            << "service pop3-login {\n  inet_listener pop3 {\n    address = 127.0.0.1\n"
            << "    port = " << port << "\n  }\n  inet_listener pop3s {\n    port = 0\n  }\n}\n";
        pid = fork();
        if (pid == 0) {
            test_components::RestoreDefaultSignals();
            // The kernel kills the server when its parent dies, so a suite that crashes before the
            // destructor leaves none running. The setting survives the execl.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            const std::string conf = dir + "/dovecot.conf";
            // -F keeps dovecot in the foreground. Without it the server would detach, and `pid`
            // would name a process that has already ended, not the one to stop.
            execl("/usr/sbin/dovecot", "dovecot", "-c", conf.c_str(), "-F", nullptr);
            // Reached only when execl fails. _exit skips the exit handlers and buffered streams
            // the child inherited from the test program; the parent sees the exit in its wait
            // loop.
            _exit(77);
        }
        // At most 300 waits of 50 ms, about 15 seconds. The connection is tried first, so a
        // running server returns with `missing` still empty. A child that has exited is reaped
        // here and `pid` reset, which keeps the destructor from signalling a process ID that may
        // belong to another process by then.
        for (int i = 0; i < 300; ++i) {
            if (test_components::CanConnectLoopback(port)) return;
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        missing = "dovecot did not start; see " + dir;
    }
    // The wait comes before the removal because the server still writes to its directory while it
    // shuts down. The error_code form keeps remove_all from throwing out of a destructor.
    ~Dovecot() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Replaces the mailbox.
    void Fill(const std::vector<std::string>& specs) {
        // The script empties the Maildir first, so a test starts from exactly its own specs. Each
        // spec is put in single quotes to pass blanks and the angle brackets of a Message-Id
        // through the shell; a spec must therefore hold no single quote itself.
        std::string command = "python3 " + dir + "/fill.py " + maildir + " " + std::to_string(uid) +
                              " " + std::to_string(gid) + " " + dir + "/expected";
        for (const std::string& s : specs) command += " '" + s + "'";
        int status = 0;
        CommandOutput(command, &status);
        ASSERT_EQ(0, status) << command;
    }
    // `n` counts from 0 in the order of the specs given to Fill. The file holds CR LF lines and is
    // read in binary mode, so it can be compared byte for byte with a stored mail.
    std::string Expected(int n) {
        std::ifstream in(dir + "/expected/" + std::to_string(n), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // "uid size" lines as poplib sees them.
    std::vector<std::string> ServerList() {
        // Opens a separate POP3 session through poplib, so the result does not rest on the client
        // under test. The script sends no DELE, so looking changes nothing. An empty mailbox gives
        // an empty vector.
        std::istringstream lines(CommandOutput("python3 " + dir + "/list.py " +
                                               std::to_string(port) + " " + kUser + " " +
                                               kPassword));
        std::vector<std::string> out;
        for (std::string line; std::getline(lines, line);) out.push_back(line);
        return out;
    }
};

Dovecot* g_dovecot = nullptr;

// The server is started once for the suite and shared through g_dovecot, while users, settings and
// databases are set up for each test. Tests stay independent because each one replaces the mailbox
// with Fill.
class MailReceiveDovecotTest : public mail_logic_test::MailLogicTest {
protected:
    static void SetUpTestSuite() { g_dovecot = new Dovecot(); }
    static void TearDownTestSuite() {
        delete g_dovecot;
        g_dovecot = nullptr;
    }
    void SetUp() override {
        MailLogicTest::SetUp();
        Login(0);
    }
    bool Have() { return test_components::Available(g_dovecot->missing.empty(), g_dovecot->missing); }
    // `receiveLimit` counts units of 1024 bytes, so 1024 means 1048576 bytes; with 0 the tests
    // expect no limit. The account refers to the server record by its OID, which is read after the
    // record has joined the list.
    void Account(bool leave, int receiveLimit) {
        HObject* list = GetMailServers();
        HObject* record = NewObjectOfClass("Object", list);
        ASSERT_EQ(1, static_cast<HCollection*>(list->QueryType(HTYPE_COLLECTION))->Add(record));
        record->SetString("Name", "dovecot");
        record->SetString("POP3", "127.0.0.1");
        record->SetInt("POP3Port", g_dovecot->port);
        HObject* account = GetMailAccount();
        account->SetInt("MailServerID", static_cast<int32_t>(record->GetOID()));
        account->SetString("Name", kUser);
        account->SetString("_Password", kPassword);
        account->SetInt("Leave", leave ? 1 : 0);
        account->SetInt("MailCheck", 1);
        GetSystemMailSettings()->SetInt("ReceiveLimit", receiveLimit);
        NextRun(true);
    }
    // Gives "none" or the class and code of the exception. The commit mark has to be set first: a
    // receive without it ends with ServerException 403, which the second test uses on purpose. The
    // run is kept only when nothing was raised.
    std::string Receive() {
        static_cast<HSQLiteDatabase*>(PersonalDatabase())->SetCommitMark(2);
        const std::string raised = Raised([] { ReceiveMails(false); });
        NextRun(raised == "none");
        return raised;
    }
    // Sorted by OID, so an index follows the order in which the mails were stored and not the
    // order of the map.
    std::vector<HObject*> Mails() {
        std::vector<HObject*> out;
        HObject* map = GetMyFolderMap();
        map->SetValue("CanIterate", HValue(1));
        HIterator* it = static_cast<HMap*>(map->QueryType(HTYPE_MAP))->GetIterator();
        while (it != nullptr && it->HasNext()) out.push_back(it->GetNext());
        std::sort(out.begin(), out.end(), [](HObject* a, HObject* b) {
            return static_cast<HPersist*>(a->QueryType(HTYPE_PERSIST))->GetOID() <
                   static_cast<HPersist*>(b->QueryType(HTYPE_PERSIST))->GetOID();
        });
        return out;
    }
    // A mail's source lies outside the database, in a file named by the mail's OID below the
    // user's Personal directory.
    std::string Source(HObject* mail) {
        std::ifstream in(FileDirectory() + "/Personal/" + std::to_string(UserID(0)) + "/" +
                             std::to_string(static_cast<HPersist*>(mail->QueryType(HTYPE_PERSIST))->GetOID()),
                         std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> Uids() {
        std::vector<std::string> out;
        HObject* list = GetPersonalMailSettings()->GetObject("UIDs");
        HVector* v = list != nullptr ? static_cast<HVector*>(list->QueryType(HTYPE_VECTOR)) : nullptr;
        for (int32_t i = 0; v != nullptr && i < v->GetCount(); ++i) out.emplace_back(v->GetAt(i).GetText());
        return out;
    }
    // Cuts "uid size" at the first blank. Uids() holds no sizes, so the server's lines need this
    // before a comparison.
    static std::vector<std::string> UidsOf(const std::vector<std::string>& lines) {
        std::vector<std::string> out;
        for (const std::string& l : lines) out.push_back(l.substr(0, l.find(' ')));
        return out;
    }
};

// In CR LF lines of 72 bytes the bodies come to 623016, 519192 and 311472 bytes for the first
// three messages. The limit is 1048576: the first two together make 1142208 and do not fit, the
// first and third make 934488 and do. The fourth exceeds the limit alone, so no later run could
// take it and it is listed instead.
TEST_F(MailReceiveDovecotTest, ReceiveLimitAndTooLargeList) {
    if (!Have()) GTEST_SKIP() << g_dovecot->missing;
    g_dovecot->Fill({"614400:six hundred:<600@x>", "512000:five hundred:<500@x>",
                     "307200:three hundred:<300@x>", "2097152:too large:<2m@x>"});
    const std::vector<std::string> before = g_dovecot->ServerList();
    ASSERT_EQ(4u, before.size());
    Account(false, 1024);
    ASSERT_EQ("none", Receive());
    const std::vector<std::string> after = g_dovecot->ServerList();
    // The second message waits for a later run and the fourth is only listed; neither may be
    // deleted.
    EXPECT_EQ((std::vector<std::string>{before[1], before[3]}), after);
    const std::vector<HObject*> mails = Mails();
    ASSERT_EQ(2u, mails.size());
    // Compared inside EXPECT_TRUE, so a mismatch prints the label and not two sources of several
    // hundred kilobytes.
    EXPECT_TRUE(g_dovecot->Expected(0) == Source(mails[0])) << "the first mail's source";
    EXPECT_TRUE(g_dovecot->Expected(2) == Source(mails[1])) << "the third mail's source";
    EXPECT_EQ("three hundred", std::string(mails[1]->GetValue("Subject").GetText()));
    HCollection* errors = static_cast<HCollection*>(
        GetPersonalMailSettings()->GetObject("ErrMails")->QueryType(HTYPE_COLLECTION));
    ASSERT_EQ(1, errors->GetCount());
    HObject* entry = errors->GetHead();
    EXPECT_EQ("too large", std::string(entry->GetValue("Subject").GetText()));
    EXPECT_EQ("Sender <s@example.jp>", std::string(entry->GetValue("From").GetText()));
    // Joined in the form of a ServerList line, so one comparison checks both the unique ID and the
    // size against what poplib saw.
    EXPECT_EQ(before[3], std::string(entry->GetValue("UID").GetText()) + " " +
                             std::to_string(entry->GetValue("Size").GetInt()));
    const uint32_t id = static_cast<HPersist*>(entry->QueryType(HTYPE_PERSIST))->GetOID();
    // The entry is named by its OID in the list, not by its UID on the server. The call has to
    // remove both the message there and the entry here, which the two checks after it confirm.
    ASSERT_EQ("none", Raised([&] { DeleteErrorMails(&id, 1); }));
    NextRun(true);
    EXPECT_EQ((std::vector<std::string>{before[1]}), g_dovecot->ServerList());
    EXPECT_EQ(0, static_cast<HCollection*>(
                     GetPersonalMailSettings()->GetObject("ErrMails")->QueryType(HTYPE_COLLECTION))
                     ->GetCount());
}

// Follows the same four messages through a receive that leaves them, a second receive, a count, a
// refused receive and a deleting one. The number of stored mails has to stay at four throughout.
TEST_F(MailReceiveDovecotTest, LeaveThenDeleteOnlyAfterTheCommit) {
    if (!Have()) GTEST_SKIP() << g_dovecot->missing;
    // The last two specs end in an empty Message-Id, for which fill.py writes no such header. They
    // share subject and size, and only the date, one second apart, differs.
    g_dovecot->Fill({"100:a:<a@x>", "200:b:<b@x>", "300:c:", "300:c:"});
    const std::vector<std::string> server = g_dovecot->ServerList();
    Account(true, 0);
    ASSERT_EQ("none", Receive());
    EXPECT_EQ(UidsOf(server), Uids());
    EXPECT_EQ(4u, Mails().size()) << "mails without Message-Id are never duplicates";
    ASSERT_EQ("none", Receive());
    EXPECT_EQ(4u, Mails().size());
    EXPECT_EQ(UidsOf(server), Uids());
    // All four unique IDs are remembered by now, so nothing counts as new.
    EXPECT_EQ(0, CheckNewMails(false, false, true, false));
    EXPECT_EQ(server, g_dovecot->ServerList());
    // Without "Leave" the known messages are deleted, and only after the
    // commit: a run that cannot commit leaves them.
    GetMailAccount()->SetInt("Leave", 0);
    NextRun(true);
    // Calls ReceiveMails directly and not through Receive(), so no commit mark is set and the
    // commit is refused. The unchanged server list then shows that no DELE took effect before it.
    EXPECT_EQ("ServerException 403", Raised([] { ReceiveMails(false); }));
    NextRun(false);
    EXPECT_EQ(server, g_dovecot->ServerList());
    // With the mark set the remembered messages are deleted without being stored a second time.
    ASSERT_EQ("none", Receive());
    EXPECT_TRUE(g_dovecot->ServerList().empty());
    EXPECT_EQ(4u, Mails().size());
}

}  // namespace
