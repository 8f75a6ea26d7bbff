// The schedule notification mail and phone-memo forwarding over a real data
// tree, sent to a real SMTP server on loopback (Debian's python3-aiosmtpd,
// started by the suite and stopped by its process ID; it keeps every
// delivered message with its envelope and can refuse chosen recipients or
// any MAIL that no POP3 login preceded) and, for POP before SMTP, a real
// dovecot. Delivered messages are read back by Python's email package
// (schedule_mail_oracle.py). The suite skips outside CI when a server is
// missing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QorinObject/Address/HAddressCards.h"
#include "QorinObject/Mail/HMailServers.h"
#include "QorinObject/Mail/MailLogicTestSupport.h"
#include "QorinObject/Schedule/HPhoneMemos.h"
#include "QorinObject/Schedule/HScheduleData.h"
#include "QorinObject/Schedule/HScheduleEvents.h"
#include "QorinObject/Schedule/HScheduleMail.h"
#include "QorinObject/Schedule/HScheduleMailText.h"
#include "QorinObject/Schedule/HEventEntry.h"
#include "QorinObject/Schedule/HFreeTimeSearch.h"
#include "QorinObject/Schedule/HScheduleAlerts.h"
#include "QorinObject/Schedule/HScheduleImport.h"
#include "QorinObject/Schedule/HScheduleSmtp.h"
#include "QorinObject/Schedule/HTemporaryEvents.h"
#include "QorinObject/Notify/HAlertManager.h"
#include "QorinObject/Schedule/internal/HScheduleSteps.h"
#include "TestComponents.h"
#include "VESKTools/HDWordArray.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "system/HSystemSettings.h"

namespace {

namespace fs = std::filesystem;
using mail_logic_test::Raised;

// The batch test uses users 0 to 121, so the count must not drop below 122.
constexpr int kUserCount = 124;
// The sink script counts logins of this same name through its own LOGIN text. Change both
// together, or no POP3 login is ever recognised there.
constexpr const char* kPopUser = "alice";
constexpr const char* kPopPassword = "pop-s3cret";
constexpr const char* kSender = "schedule@example.jp";

// Converts literals of this UTF-8 source to the Shift_JIS text that the schedule code works in.
// The buffer is large enough because a CP932 character takes at most two bytes and a UTF-8 one at
// least one. For two kanji, 6 bytes come in, 20 are reserved and 4 are written, so room ends at 16
// and the result is cut to 4.
std::string Sjis(const std::string& utf8) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    std::string in = utf8;
    std::string out(in.size() * 2 + 8, '\0');
    char* src = in.data();
    char* dst = out.data();
    size_t left = in.size();
    size_t room = out.size();
    iconv(cd, &src, &left, &dst, &room);
    iconv_close(cd);
    out.resize(out.size() - room);
    return out;
}

// Reads in binary mode so that line ends stay as stored. A file that cannot be opened gives an
// empty string.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Counts lines and not occurrences, so a line holding marker twice adds one. A missing file counts
// as 0, which lets the baseline be taken before the log exists.
int CountLines(const std::string& path, const std::string& marker) {
    std::ifstream in(path);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) count += line.find(marker) != std::string::npos ? 1 : 0;
    return count;
}

// The time stamp ("seconds.microseconds") of the last line holding marker.
double LastStamp(const std::string& path, const std::string& marker) {
    std::ifstream in(path);
    std::string line;
    // Stays -1 when no line matches, and callers wait for that to change. atof stops at the blank
    // after the number, so "1234.500000 MAIL" gives 1234.5.
    double stamp = -1;
    while (std::getline(in, line)) {
        if (line.find(marker) != std::string::npos) stamp = std::atof(line.c_str());
    }
    return stamp;
}

// aiosmtpd keeping each message as msgNNN.eml (bytes as received) with
// msgNNN.rcpt (envelope recipients, one a line) and msgNNN.from. The file
// "refuse" lists recipients answered 550; while the file "poplog" names a
// dovecot log and a baseline count, MAIL is accepted only after a new POP3
// login line appeared there. Every accepted MAIL goes to events.log.
constexpr const char* kSinkScript = R"PY(
import os, sys, time, asyncio
try:
    from aiosmtpd.smtp import SMTP
except Exception:
    sys.exit(77)
workdir = sys.argv[1]
LOGIN = "Login: user=<alice>"

def path(name):
    return os.path.join(workdir, name)

def pop_logins():
    try:
        with open(path("poplog")) as f:
            log_path, baseline = f.read().split()
    except (OSError, ValueError):
        return None, 0
    try:
        with open(log_path, errors="replace") as f:
            return sum(LOGIN in line for line in f), int(baseline)
    except OSError:
        return 0, int(baseline)

class Handler:
    def __init__(self):
        self.used = 0
        self.count = 0

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        logins, baseline = pop_logins()
        if logins is not None:
            floor = max(self.used, baseline)
            for _ in range(100):
                if logins > floor:
                    break
                await asyncio.sleep(0.01)
                logins, baseline = pop_logins()
            if logins is None or logins <= floor:
                return "530 5.7.0 POP3 login first"
            self.used = logins
        with open(path("events.log"), "a") as f:
            f.write("%.6f MAIL\n" % time.time())
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        try:
            with open(path("refuse")) as f:
                refused = f.read().split()
        except OSError:
            refused = []
        if address in refused:
            return "550 5.1.1 mailbox refused"
        if address.startswith("full"):
            return "552 5.2.2 mailbox full"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = path("msg%03d" % self.count)
        with open(base + ".rcpt", "w") as f:
            f.write("\n".join(envelope.rcpt_tos))
        with open(base + ".from", "w") as f:
            f.write(envelope.mail_from)
        with open(base + ".tmp", "wb") as f:
            f.write(envelope.original_content)
        os.rename(base + ".tmp", base + ".eml")
        return "250 OK"

async def main():
    loop = asyncio.get_running_loop()
    handler = Handler()
    server = await loop.create_server(lambda: SMTP(handler, hostname="sink.test"),
                                      "127.0.0.1", 0)
    with open(path("ready.tmp"), "w") as f:
        f.write(str(server.sockets[0].getsockname()[1]))
    os.rename(path("ready.tmp"), path("ready"))
    await asyncio.Event().wait()

asyncio.run(main())
)PY";

using Child = test_components::ChildProcess;

// Owns the two server processes and the temporary directory through which they and the tests
// exchange files. An empty smtpMissing or popMissing means that the server answered at start;
// otherwise it names the package to report when a test skips. Starting never fails a test by
// itself.
struct Servers {
    std::string dir;
    Child smtp;
    Child pop;
    int smtpPort = 0;
    int popPort = 0;
    std::string smtpMissing;
    std::string popMissing;

    Servers() {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/schedule_mail_XXXXXX";
        if (mkdtemp(name) == nullptr) return;
        dir = name;
        // mkdtemp creates the directory with mode 0700. Dovecot's processes run under another user
        // and need to pass through it to reach the mailbox below.
        chmod(dir.c_str(), 0755);
        StartSmtp();
        StartDovecot();
    }
    ~Servers() {
        // Both processes stop before the directory is removed, since they still write logs and
        // messages into it. The error_code overload keeps a failed removal from throwing out of
        // the destructor.
        smtp.Stop();
        pop.Stop();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string PopLog() const { return dir + "/pop/dovecot.log"; }

    void StartSmtp() {
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before Python is started on it.
        std::ofstream(dir + "/sink.py") << kSinkScript;
        if (access("/usr/bin/python3", X_OK) != 0 ||
            !smtp.Start("/usr/bin/python3", {"python3", dir + "/sink.py", dir})) {
            smtpMissing = "python3";
            return;
        }
        // Waits up to 15 seconds for the port number. The script writes it to "ready.tmp" and
        // renames that to "ready", so a file that opens here holds the whole number.
        for (int waited = 0; waited < 15000; waited += 10) {
            std::ifstream ready(dir + "/ready");
            if (ready >> smtpPort) return;
            // The process has ended without getting ready, for example with the script's exit code
            // 77 when aiosmtpd cannot be imported. Waiting longer would be useless.
            if (smtp.Ended() >= 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        smtpMissing = "python3-aiosmtpd";
    }

    void StartDovecot() {
        // Set before anything is tried and cleared only after a connection succeeds, so each early
        // return below leaves the server marked as missing.
        popMissing = "dovecot-pop3d";
        const passwd* pw = getpwnam("dovecot");
        if (pw == nullptr || access("/usr/sbin/dovecot", X_OK) != 0) return;
        const std::string base = dir + "/pop";
        const std::string home = base + "/home";
        // The empty entry comes first and creates the home directory together with its parent,
        // which the "users" and "dovecot.conf" files need. Each directory is handed to the dovecot
        // user, because the mailbox is opened under the uid and gid written to "users".
        for (const char* sub : {"", "/Maildir", "/Maildir/cur", "/Maildir/new", "/Maildir/tmp"}) {
            fs::create_directories(home + sub);
            chown((home + sub).c_str(), pw->pw_uid, pw->pw_gid);
        }
        // One line in passwd-file form: name, password, uid, gid, an empty field, home. The
        // password is kept as plain text because APOP has to compute its digest from it.
        std::ofstream(base + "/users") << kPopUser << ":{PLAIN}" << kPopPassword << ":"
                                       << pw->pw_uid << ":" << pw->pw_gid << "::" << home << "::\n";
        popPort = mail_logic_test::ClosedPort();
        // The log time is written as seconds and microseconds so that LastStamp can compare it
        // with Python's time.time() in events.log. first_valid_uid is lowered because the dovecot
        // user is a system account whose uid lies below the default limit. Both plain and APOP
        // logins are allowed, since the POP test uses each in turn, and pop3s is switched off by
        // its port 0.
        std::ofstream(base + "/dovecot.conf")
            << "base_dir = " << base << "/run\n"
            << "state_dir = " << base << "/state\n"
            << "log_path = " << PopLog() << "\n"
            << "log_timestamp = \"%s.%{usecs} \"\n"
            << "protocols = pop3\nlisten = 127.0.0.1\nssl = no\n"
            << "disable_plaintext_auth = no\nauth_mechanisms = plain apop\n"
            << "first_valid_uid = 1\n"
            << "default_internal_user = dovecot\ndefault_login_user = dovenull\n"
            << "mail_location = maildir:" << home << "/Maildir\n"
            << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " << base
            << "/users\n}\n"
            << "userdb {\n  driver = passwd-file\n  args = username_format=%u " << base
            << "/users\n}\n"
            << "service pop3-login {\n  inet_listener pop3 {\n    address = 127.0.0.1\n"
            << "    port = " << popPort << "\n  }\n  inet_listener pop3s {\n    port = 0\n  }\n}\n";
        // With -F dovecot stays in the foreground, so the child started here is the server itself
        // and Ended and Stop act on the right process.
        if (!pop.Start("/usr/sbin/dovecot", {"dovecot", "-c", base + "/dovecot.conf", "-F"})) {
            return;
        }
        // Up to 300 tries 50 ms apart, 15 seconds in all. The server counts as present once a
        // connection to its port succeeds, and an early exit ends the wait.
        for (int i = 0; i < 300; ++i) {
            if (test_components::CanConnectLoopback(popPort)) {
                popMissing.clear();
                return;
            }
            if (pop.Ended() >= 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
};

// Built once for the suite, because starting the servers is slow. The directory therefore outlives
// each test, and SetUp has to clear what the previous test left in it.
Servers* g_servers = nullptr;

// A delivered message: envelope and what Python's email package read.
struct Delivery {
    std::string from;
    std::vector<std::string> recipients;
    // Filled from the oracle's "name=value" fields. Tests read it with at(), so a field the oracle
    // did not print raises an exception instead of comparing as empty.
    std::map<std::string, std::string> parsed;
};

// Turns the oracle's escapes back into characters, which lets a body with tabs and line ends
// travel as one field of one line. A backslash followed by r, n or t becomes the control
// character, and before another character it is just dropped, so two backslashes give one. A
// single backslash at the very end is kept.
std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
    return out;
}

// The company card set of the address book, as the mail text reads it.
class Card : public HObject {
public:
    const HValue& GetValue(const char* name) override {
        auto found = values.find(name);
        // A property that was not set reads as the shared empty value. The reference returned
        // otherwise points into the map, so it holds only while the entry stays there.
        return found == values.end() ? HValue::Empty : found->second;
    }
    std::map<std::string, HValue> values;
};
class CardSet : public HObject, public HCollection, public HIterator {
public:
    void* QueryType(int32_t type) override {
        return type == HTYPE_COLLECTION ? static_cast<HCollection*>(this) : nullptr;
    }
    // Just one ID finds the card. A test makes the company unknown to an existing event by
    // changing id after the booking.
    HObject* Lookup(uint32_t oid) override { return oid == id ? &card : nullptr; }
    HIterator* GetIterator() override { return this; }
    uint32_t id = 0;
    Card card;
};

// Runs schedule mail and phone memos on real database files with 124 users and two rooms. A test
// usually switches users on with Forward, points the mail settings at the sink with UseSink,
// sends, and reads the result with Deliveries. SetUp leaves user 0 logged in and the event notices
// empty, so booking an event sends no mail or alert unless the test registers them or asks for
// mail itself.
class ScheduleMailTest : public mail_logic_test::MailLogicTest {
protected:
    static void SetUpTestSuite() { g_servers = new Servers(); }
    static void TearDownTestSuite() {
        delete g_servers;
        g_servers = nullptr;
    }

    // The specs hold bare pointers into names and mails, which is why all three are static and
    // live on after the call. They are filled once and reused by later tests.
    std::vector<module_test::UserSpec> Users() const override {
        static std::vector<std::string> names;
        static std::vector<std::string> mails;
        static std::vector<module_test::UserSpec> specs;
        if (specs.empty()) {
            for (int i = 0; i < kUserCount; ++i) {
                names.push_back("User" + std::to_string(i));
                mails.push_back("user" + std::to_string(i) + "@example.jp");
            }
            // A second loop on purpose: push_back may move the strings while names and mails grow,
            // so c_str() is taken only when both are complete.
            for (int i = 0; i < kUserCount; ++i)
                specs.push_back({names[i].c_str(), mails[i].c_str()});
        }
        return specs;
    }

    void SetUp() override {
        MailLogicTest::SetUp();
        GetScheduleEventNotices() = ScheduleEventNotices();
        // The database files are edited directly in the next two blocks, so this happens outside a
        // run. Begin(0) starts a new one after both files are committed and closed.
        AbortRun();
        {
            HSQLiteDatabase db;
            ASSERT_TRUE(db.Open((DataDirectory() + "/tamvik.odbx").c_str(), HDatabase::kReadWrite));
            ASSERT_TRUE(db.SetRootChild(db.CreateObject("List"), "Groups"));
            HObject* facilities = db.CreateObject("List");
            ASSERT_TRUE(db.SetRootChild(facilities, "Facilities"));
            for (const char* name : {"Room A", "Room B"}) {
                HObject* facility = db.CreateObject("Object");
                ASSERT_TRUE(AsCollection(facilities)->Add(facility));
                facility->SetString("Name", name);
                // Kept in creation order: m_facilities[0] is Room A and m_facilities[1] is Room B.
                m_facilities.push_back(facility->GetOID());
            }
            ASSERT_TRUE(db.Commit(0));
            ASSERT_TRUE(db.Close());
        }
        {
            HSQLiteDatabase maker;
            ASSERT_TRUE(maker.Create((DataDirectory() + "/calendar.odbx").c_str(), 3));
            ASSERT_TRUE(maker.SetRootChild(maker.CreateObject("Object"), "Calendar"));
            ASSERT_TRUE(maker.Commit(0));
            ASSERT_TRUE(maker.Close());
        }
        Begin(0);
        // The sink keeps running between tests and does not restart its message numbers, so old
        // messages are recognised by their files alone. A leftover "refuse" or "poplog" would also
        // change how the sink answers the next test.
        if (g_servers != nullptr && !g_servers->dir.empty()) {
            for (const auto& entry : fs::directory_iterator(g_servers->dir)) {
                const std::string name = entry.path().filename().string();
                if (name.rfind("msg", 0) == 0 || name == "events.log" || name == "refuse" ||
                    name == "poplog") {
                    fs::remove(entry.path());
                }
            }
        }
    }
    void TearDown() override {
        // The provider set by MeetingOccurrence captures this fixture, so it must be removed
        // before m_cards is destroyed.
        SetAddressCardsProvider(nullptr);
        // Drops a clock set by the test, so that the next one does not start on it.
        HSetCurrentTime(0);
        MailLogicTest::TearDown();
    }

    // Starts a run as the given user. Tests that set the clock call AbortRun and then this again,
    // so that the run begins at the new time.
    void Begin(size_t login) {
        MainWritable();
        Login(login);
        System().GetDatabase("Calendar")->SetPreset("Calendar", 2);
    }
    bool HaveSmtp() {
        return test_components::Available(g_servers->smtpMissing.empty(), g_servers->smtpMissing);
    }
    bool HavePop() {
        return test_components::Available(g_servers->popMissing.empty(), g_servers->popMissing);
    }
    HObject* User(size_t index) {
        return AsCollection(System().GetObject("Users"))->Lookup(UserID(index));
    }
    // Writes the three settings straight into the user's calendar without the checks of
    // SetScheduleNotifyForward, which lets a test store an address those checks would refuse. With
    // the defaults for type and address the mail goes to the user's own address.
    void Forward(size_t index, int forward, const char* type = "", const char* address = "") {
        HObject* entry = GetUserCalendar(UserID(index));
        entry->SetInt("NotifyForward", forward);
        entry->SetString("NotifyForwardType", type);
        entry->SetString("NotifyForwardAddress", address);
    }
    std::string Address(size_t index) {
        // Held in a local so that the text stays alive until it has been copied into the
        // std::string returned.
        const HString address = GetScheduleNotifyAddress(UserID(index));
        return address.GetText();
    }
    // The system's SMTP settings pointing at the sink.
    HObject* UseSink() {
        HObject* config = GetMailConfig();
        config->SetString("SMTP", "127.0.0.1");
        config->SetInt("SMTPPort", g_servers->smtpPort);
        config->SetString("Mail", kSender);
        return config;
    }
    // A one-off event from 10:00 to 11:30 on Monday 2 June 2031 with two
    // users, Room A, a company and a memo of two lines; the shared
    // calendar's wrapper at that occurrence.
    HObject* MeetingOccurrence(const std::string& word, const std::string& detail) {
        // The same ID goes into the event as its last argument. That number is the sole link
        // between the event and the card, and the provider hands out m_cards when the mail text
        // looks the company up.
        m_cards.id = 4711;
        m_cards.card.values["Name"].SetCString(Sjis("株式会社テスト").c_str());
        m_cards.card.values["Zip"].SetCString("100-0001");
        m_cards.card.values["Address"].SetCString(Sjis("東京都千代田区").c_str());
        m_cards.card.values["Tel"].SetCString("03-0000-0000");
        SetAddressCardsProvider([this] { return static_cast<HObject*>(&m_cards); });
        const uint32_t users[] = {UserID(0), UserID(1)};
        const uint32_t facilities[] = {m_facilities[0]};
        // A refusal is caught and reported by the check below with its code, instead of ending the
        // test with an unexplained exception.
        const std::string raised = Raised([&] {
            m_eventID =
                AddSpotEvent(HDateTime(2031, 6, 2, 10, 0, 0), HDateTime(2031, 6, 2, 11, 30, 0),
                             word.c_str(), detail.c_str(), "line1\r\nline2", false, users, 2,
                             facilities, 1, nullptr, static_cast<int32_t>(m_cards.id));
        });
        EXPECT_EQ("none", raised);
        return Occurrence(HDate(2031, 6, 2), m_eventID);
    }
    // The mail text needs the event as it occurs on a certain day, so this goes through the map
    // with both date and ID instead of fetching the stored event by its ID.
    HObject* Occurrence(const HDate& date, uint32_t id) {
        return AsMap(GetSharedCalendarMap())->LookupItem(schedule_steps::DateValue(date), id);
    }
    std::vector<uint32_t> FirstUsers(int count) {
        std::vector<uint32_t> ids;
        for (int i = 0; i < count; ++i) ids.push_back(UserID(static_cast<size_t>(i)));
        return ids;
    }
    // The messages delivered since the test began, oldest first, read by
    // the Python oracle.
    std::vector<Delivery> Deliveries() {
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(g_servers->dir)) {
            const std::string name = entry.path().string();
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".eml") == 0) {
                files.push_back(name);
            }
        }
        // Directory order is arbitrary. The sink numbers its files with three digits, so sorting
        // by name gives the order of delivery.
        std::sort(files.begin(), files.end());
        std::vector<Delivery> out;
        if (files.empty()) return out;
        std::string command = "PYTHONIOENCODING=utf-8 python3 '" + SourceDir() +
                              "/tests/QorinObject/Schedule/schedule_mail_oracle.py'";
        for (const std::string& file : files) command += " '" + file + "'";
        std::istringstream lines(test_components::CommandOutput(command));
        // The oracle gets all files in one command and prints one line for each in the same order,
        // so line and file are matched by position.
        for (const std::string& file : files) {
            Delivery d;
            const std::string base = file.substr(0, file.size() - 4);
            d.from = Slurp(base + ".from");
            std::istringstream rcpt(Slurp(base + ".rcpt"));
            for (std::string line; std::getline(rcpt, line);) d.recipients.push_back(line);
            std::string line;
            std::getline(lines, line);
            std::istringstream fields(line);
            for (std::string field; std::getline(fields, field, '\t');) {
                // Splits at the first "=" only, so a value may contain the sign itself.
                const size_t eq = field.find('=');
                if (eq != std::string::npos)
                    d.parsed[field.substr(0, eq)] = Unescape(field.substr(eq + 1));
            }
            out.push_back(d);
        }
        return out;
    }
    // Memos are added at the end, so the tail is the latest one. Gives null for a user who has no
    // "Memos" yet.
    HObject* LastMemo(size_t recipient) {
        HObject* memos = GetUserCalendar(UserID(recipient))->GetObject("Memos");
        return memos != nullptr ? RequireCollection(memos)->GetTail() : nullptr;
    }
    static std::string SourceDir() {
        const char* dir = std::getenv("QORIN_SOURCE_DIR");
        return dir != nullptr ? dir : ".";
    }

    std::vector<uint32_t> m_facilities;
    CardSet m_cards;
    uint32_t m_eventID = 0;
};

TEST_F(ScheduleMailTest, AddressesFollowEachUsersForwardingSettings) {
    GetOrCreateChild(User(3), "Smart", 0, "Object")->SetString("Mail", "mobile3@example.jp");
    // Users 3, 4 and 5 all want mail on the mobile, but only user 3 has a "Smart" child with an
    // address. User 4 therefore gets none, and user 5 shows that an "Other" address wins over the
    // mobile setting.
    User(3)->SetInt("NotifySmart", 1);
    User(4)->SetInt("NotifySmart", 1);
    User(5)->SetInt("NotifySmart", 1);
    struct Case {
        size_t user;
        int forward;
        const char* type;
        const char* address;
        const char* expected;
    } cases[] = {
        {1, 0, "Other", "fwd@example.jp", ""},                // not forwarding at all
        {1, 1, "", "", "user1@example.jp"},                   // his own address
        {2, 1, "other", "fwd@example.jp", "fwd@example.jp"},  // "Other" in any case
        {2, 1, "Other", "", ""},                              // "Other" without an address: none
        {3, 1, "", "", "mobile3@example.jp"},                 // the mobile address
        {4, 1, "", "", ""},                                   // mobile wanted, no "Smart"
        {5, 1, "OTHER", "fwd5@example.jp", "fwd5@example.jp"},
    };
    for (const Case& c : cases) {
        // Writes all three settings each time, so the two cases of user 2, and likewise those of
        // user 1, do not influence each other.
        Forward(c.user, c.forward, c.type, c.address);
        EXPECT_EQ(c.expected, Address(c.user)) << c.user << " " << c.type;
    }
    // A forwarding entry for an ID that is no user.
    GetUserCalendar(999999)->SetInt("NotifyForward", 1);
    EXPECT_EQ("ServerException 501", Raised([] { GetScheduleNotifyAddress(999999); }));
}

TEST_F(ScheduleMailTest, StoredForwardingAddressesAreOneBareAddress) {
    EXPECT_EQ("none", Raised([] { SetScheduleNotifyForward(1, "Other", "me@example.jp"); }));
    HObject* entry = GetUserCalendar(UserID(0));
    EXPECT_EQ(1, entry->GetValue("NotifyForward").GetInt());
    EXPECT_STREQ("Other", entry->GetValue("NotifyForwardType").GetText());
    EXPECT_STREQ("me@example.jp", entry->GetValue("NotifyForwardAddress").GetText());
    // Empties the stored address first. The check after the loop then shows that none of the
    // refused texts was written.
    EXPECT_EQ("none", Raised([] { SetScheduleNotifyForward(0, "", ""); }));
    // Covers two addresses joined by a comma or a semicolon, a line break that would start another
    // header, a display name, a text without "@", one with two, and an empty part before it. Memo
    // forwarding has to refuse the same list with the same code.
    for (const char* bad : {"a@example.jp, b@example.jp", "a@example.jp\r\nBcc: x@example.jp",
                            "a@example.jp;b@example.jp", "A <a@example.jp>", "nobody",
                            "a@b@example.jp", "@example.jp"}) {
        EXPECT_EQ("ServerException 10401",
                  Raised([&] { SetScheduleNotifyForward(1, "Other", bad); }))
            << bad;
        EXPECT_EQ("ServerException 10401", Raised([&] { SetMemoForward(1, "Other", bad); })) << bad;
    }
    EXPECT_STREQ("", entry->GetValue("NotifyForwardAddress").GetText());
    // Without a login there is no calendar to store the setting in, so even a valid call raises
    // 10102.
    Logout();
    EXPECT_EQ("ServerException 10102", Raised([] { SetScheduleNotifyForward(1, "", ""); }));
    EXPECT_EQ("ServerException 10102", Raised([] { SetMemoForward(1, "", ""); }));
}

TEST_F(ScheduleMailTest, TextOfTheMailAndItsSubjectMarks) {
    HObject* event = MeetingOccurrence(Sjis("会議"), "a<b");
    ASSERT_NE(event, nullptr);
    const char* marks[] = {"[登録] ", "[変更] ", "[削除] ", "[確定] ", "", ""};
    const int types[] = {0, 1, 2, 3, 7, -1};
    // Types 0 to 3 each have a mark of their own. 7 and -1 stand for values outside that range and
    // must give the bare title instead of an error.
    for (int i = 0; i < 6; ++i) {
        HString subject, body;
        ComposeScheduleMail(event, types[i], false, false, subject, body);
        // The title keeps "<": the mail is plain text, not a page.
        EXPECT_EQ(Sjis(std::string(marks[i]) + "会議:a<b"), subject.GetText()) << types[i];
    }
    HString subject, body;
    ComposeScheduleMail(event, 1, false, false, subject, body);
    // The labels are padded with wide spaces to line up, so each space in the expected text
    // counts. The last line has no label because a memo starts below its heading, and the names of
    // users and facilities are joined by commas.
    EXPECT_EQ(Sjis("日時　　: 6 月 2 日（月） 10:00 ～ 11:30\r\n"
                   "予定　　:会議:a<b\r\n"
                   "会社名　:株式会社テスト\r\n"
                   "郵便番号:100-0001\r\n"
                   "住所　　:東京都千代田区\r\n"
                   "Tel 　　:03-0000-0000\r\n"
                   "参加者　:User0,User1\r\n"
                   "設備　　:Room A\r\n"
                   "メモ　　:\r\nline1\r\nline2\r\n"),
              body.GetText());
    // No card of that ID: no company lines; with facilities per candidate
    // the facilities line goes.
    m_cards.id = 1;
    // The event still carries company ID 4711, but the card set now answers to 1 only, so the
    // lookup gives null. The fourth argument is the one that drops the facilities line.
    ComposeScheduleMail(event, 1, false, true, subject, body);
    EXPECT_EQ(std::string::npos, std::string(body.GetText()).find(Sjis("会社名")));
    EXPECT_EQ(std::string::npos, std::string(body.GetText()).find(Sjis("設備")));
}

TEST_F(ScheduleMailTest, CandidatesShareOneFacilityNamedOnce) {
    const uint32_t users[] = {UserID(0)};
    const uint32_t roomA[] = {m_facilities[0]};
    const uint32_t roomB[] = {m_facilities[1]};
    struct Slot {
        int day;
        const uint32_t* room;
    };
    // Books one event for each slot and then turns them into candidates of one another. This takes
    // two passes, because every "TempEvents" list holds the IDs of the whole group, its own
    // included, and these are known only after the last booking.
    auto book = [&](std::vector<Slot> slots) {
        std::vector<uint32_t> ids;
        for (const Slot& s : slots) {
            ids.push_back(AddSpotEvent(HDateTime(2031, 6, s.day, 10, 0, 0),
                                       HDateTime(2031, 6, s.day, 11, 0, 0), "Tentative", "", "",
                                       false, users, 1, s.room, 1, nullptr, 0));
        }
        for (size_t i = 0; i < ids.size(); ++i) {
            HObject* candidate =
                RequireCollection(AsTarget(GetCalendarRoot())->GetRelationOfKind("EventList", 2))
                    ->Lookup(ids[i]);
            candidate->SetInt("Temporary", 1);
            HValue date;
            date.SetDate(HDate(2031, 6, slots[i].day));
            candidate->SetValue("Date", date);
            HObject* list = GetOrCreateChild(candidate, "TempEvents", 3, "Items");
            for (uint32_t id : ids) AsVector(list)->Add(HValue(static_cast<int32_t>(id)));
        }
        return ids;
    };
    // All three slots use Room A, so the room is named once on the label's line and the dates
    // follow below it.
    std::vector<uint32_t> shared = book({{2, roomA}, {3, roomA}, {4, roomA}});
    HObject* first = Occurrence(HDate(2031, 6, 2), shared[0]);
    HString block;
    CandidateDatesText(first, true, block);
    EXPECT_EQ(Sjis("日付候補:Room A\r\n"
                   "　　　 　 6 月 2 日（月） 10:00 ～ 11:00\r\n"
                   "　　　 　 6 月 3 日（火） 10:00 ～ 11:00\r\n"
                   "　　　 　 6 月 4 日（水） 10:00 ～ 11:00\r\n"),
              block.GetText());
    // Without facilities the first date moves up onto the label's line, and the others stay
    // indented under it.
    CandidateDatesText(Occurrence(HDate(2031, 6, 2), shared[0]), false, block);
    EXPECT_EQ(Sjis("日付候補: 6 月 2 日（月） 10:00 ～ 11:00\r\n"
                   "　　　 　 6 月 3 日（火） 10:00 ～ 11:00\r\n"
                   "　　　 　 6 月 4 日（水） 10:00 ～ 11:00\r\n"),
              block.GetText());

    // Different rooms cannot be named once for all, so each date comes with its own room line
    // above it.
    std::vector<uint32_t> mixed = book({{9, roomA}, {10, roomB}});
    HString subject, body;
    ComposeScheduleMail(Occurrence(HDate(2031, 6, 9), mixed[0]), 0, true, true, subject, body);
    // A position of 0 means that the candidate block opens the body, in the place of the usual
    // date line, and is followed directly by the title line.
    EXPECT_EQ(0u, std::string(body.GetText())
                      .find(Sjis("日付候補:Room A\r\n"
                                 "　　　 　 6 月 9 日（月） 10:00 ～ 11:00\r\n"
                                 "　　　 　Room B\r\n"
                                 "　　　 　 6 月 10 日（火） 10:00 ～ 11:00\r\n"
                                 "予定　　:Tentative\r\n")))
        << body.GetText();
    // Not temporary: no block.
    RequireCollection(AsTarget(GetCalendarRoot())->GetRelationOfKind("EventList", 2))
        ->Lookup(mixed[0])
        ->SetInt("Temporary", 0);
    // Only the flag of this one event was cleared. Its "TempEvents" list is still there, so the
    // flag alone decides whether a block is written.
    CandidateDatesText(Occurrence(HDate(2031, 6, 9), mixed[0]), true, block);
    EXPECT_STREQ("", block.GetText());
}

TEST_F(ScheduleMailTest, OutcomesThatSendNothing) {
    HObject* event = MeetingOccurrence("Meeting", "");
    const std::vector<uint32_t> ids = FirstUsers(3);
    // Nobody forwards: 0 before the settings are read.
    EXPECT_EQ(0, SendScheduleMail(ids.data(), 3, event, 1, false, false));
    for (size_t i = 0; i < 3; ++i) Forward(i, 1);
    HObject* config = GetMailConfig();
    // No server.
    EXPECT_EQ(0, SendScheduleMail(ids.data(), 3, event, 1, false, false));
    // Switched off: 1, and nothing is tried.
    config->SetInt("AvailableScheduleMail", 0);
    // A result of 1 here means that nothing went wrong, not that mail was sent. Callers cannot
    // take it as proof of delivery.
    EXPECT_EQ(1, SendScheduleMail(ids.data(), 3, event, 1, false, false));
    // A POP3 login that cannot connect: 0.
    config->SetInt("AvailableScheduleMail", 1);
    config->SetString("SMTP", "127.0.0.1");
    config->SetInt("POPBeforeSMTP", 1);
    config->SetString("POP3", "127.0.0.1");
    config->SetInt("POP3Port", mail_logic_test::ClosedPort());
    // The login comes before the SMTP connection, so a POP3 server that cannot be reached ends the
    // attempt at once.
    EXPECT_EQ(0, SendScheduleMail(ids.data(), 3, event, 1, false, false));
    // Port 0 is SMTP's 25.
    config->SetInt("POPBeforeSMTP", 0);
    config->SetInt("SMTPPort", 0);
    HString host;
    uint16_t port = 0;
    // Starts at -1 so that the 0 checked below must have been written by the call.
    int32_t encryption = -1;
    ASSERT_EQ(1, GetSystemSMTPServer(host, &port, &encryption));
    EXPECT_EQ(25, port);
    EXPECT_EQ(0, encryption);
    // The port is cut to 16 bits: 65536 + 2525 is stored as 68061 and comes back as 2525.
    config->SetInt("SMTPPort", 0x10000 + 2525);
    ASSERT_EQ(1, GetSystemSMTPServer(host, &port, &encryption));
    EXPECT_EQ(2525, port);
}

TEST_F(ScheduleMailTest, BatchesOfFiftyBlindCopiesThroughAiosmtpd) {
    REQUIRE_COMPONENT(HaveSmtp(), g_servers->smtpMissing);
    HObject* event = MeetingOccurrence(Sjis("会議"), Sjis("打合せ"));
    // 120 users with addresses and, among them, two without.
    std::vector<uint32_t> ids;
    std::vector<std::string> expected;
    for (size_t i = 0; i < 122; ++i) {
        // The two users without an address sit in the first and the second batch. Batches are
        // counted in addresses and not in users: the first takes users 0 to 50 without 7, the
        // second 51 to 101 without 88, and the third the 20 users from 102 to 121.
        const bool silent = i == 7 || i == 88;
        Forward(i, silent ? 0 : 1);
        ids.push_back(UserID(i));
        if (!silent) expected.push_back("user" + std::to_string(i) + "@example.jp");
    }
    UseSink();
    ASSERT_EQ(
        1, SendScheduleMail(ids.data(), static_cast<int32_t>(ids.size()), event, 1, false, false));
    const std::vector<Delivery> sent = Deliveries();
    ASSERT_EQ(3u, sent.size());
    const size_t sizes[] = {50, 50, 20};
    std::vector<std::string> all;
    for (size_t m = 0; m < 3; ++m) {
        const Delivery& d = sent[m];
        EXPECT_EQ(sizes[m], d.recipients.size()) << m;
        // Collected over all three messages, so the comparison at the end proves that nobody is
        // missing, mailed twice or out of order across batch limits.
        all.insert(all.end(), d.recipients.begin(), d.recipients.end());
        EXPECT_EQ(kSender, d.from);
        // The addresses travel in the envelope alone. Neither a To nor a Bcc header may show one
        // recipient the others.
        EXPECT_EQ("0", d.parsed.at("to")) << "no visible recipient list";
        EXPECT_EQ("0", d.parsed.at("bcc"));
        EXPECT_EQ("[変更] 会議:打合せ", d.parsed.at("subject"));
        EXPECT_EQ("1", d.parsed.at("crlf"));
        EXPECT_EQ("Brenla Tamvik 9.0", d.parsed.at("mailer"));
        // Python's ISO-2022-JP codec reads the wave dash (JIS row 1, cell
        // 33) as U+301C; Shift_JIS 0x8160 in the CP932 table is U+FF5E.
        EXPECT_EQ(
            "日時　　: 6 月 2 日（月） 10:00 〜 11:30\r\n"
            "予定　　:会議:打合せ\r\n"
            "会社名　:株式会社テスト\r\n"
            "郵便番号:100-0001\r\n"
            "住所　　:東京都千代田区\r\n"
            "Tel 　　:03-0000-0000\r\n"
            "参加者　:User0,User1\r\n"
            "設備　　:Room A\r\n"
            "メモ　　:\r\nline1\r\nline2\r\n\r\n",
            d.parsed.at("body"))
            << d.parsed.at("charset");
    }
    EXPECT_EQ(expected, all);
}

TEST_F(ScheduleMailTest, ARefusedBatchDoesNotStopTheNext) {
    REQUIRE_COMPONENT(HaveSmtp(), g_servers->smtpMissing);
    HObject* event = MeetingOccurrence("Meeting", "");
    const std::vector<uint32_t> ids = FirstUsers(120);
    for (size_t i = 0; i < 120; ++i) Forward(i, 1);
    // One address of the second batch, and an address stored before such
    // addresses were refused, which is left out when sending.
    std::ofstream(g_servers->dir + "/refuse") << "user60@example.jp\n";
    // Forward skips the address check, so this text can be stored here. When sending, user 119 is
    // left out, which makes the third batch 19 addresses instead of 20.
    Forward(119, 1, "Other", "x@example.jp\r\nBcc: y@example.jp");
    UseSink();
    // The result is 0 because one batch failed, although the first and third were delivered. User
    // 60 sits in the second batch of users 50 to 99, and his refusal keeps the mail from all 50.
    EXPECT_EQ(0, SendScheduleMail(ids.data(), 120, event, 0, false, false));
    const std::vector<Delivery> sent = Deliveries();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(50u, sent[0].recipients.size());
    EXPECT_EQ("user0@example.jp", sent[0].recipients.front());
    EXPECT_EQ(19u, sent[1].recipients.size());
    EXPECT_EQ("user100@example.jp", sent[1].recipients.front());
    EXPECT_EQ("user118@example.jp", sent[1].recipients.back());
    EXPECT_EQ("[登録] Meeting", sent[1].parsed.at("subject"));
}

TEST_F(ScheduleMailTest, PlainTextSenderMapsEachFailureToItsCode) {
    REQUIRE_COMPONENT(HaveSmtp(), g_servers->smtpMissing);
    std::ofstream(g_servers->dir + "/refuse") << "gone@example.jp\n";
    const uint16_t sink = static_cast<uint16_t>(g_servers->smtpPort);
    const uint16_t closed = static_cast<uint16_t>(mail_logic_test::ClosedPort());
    HSMTPAuthSettings none;
    // The third to fifth cases have no sender, no recipient at all and a line break in the
    // subject, and are refused with codes of their own and no reply. The next two depend on the
    // sink, which answers 550 to names listed in "refuse" and 552 to addresses beginning with
    // "full". The last one finds nobody listening on the port.
    struct Case {
        uint16_t port;
        const char* sender;
        const char* to;
        const char* bcc;
        const char* subject;
        const char* raised;
        const char* reply;  // how "ReplyString" begins; "" for no reply
    } cases[] = {
        {sink, kSender, "a@example.jp", "", "s", "none", ""},
        {sink, kSender, "", "b@example.jp, c@example.jp", "s", "none", ""},
        {sink, "", "a@example.jp", "", "s", "QorinException 14702", ""},
        {sink, kSender, "", "", "s", "QorinException 14703", ""},
        {sink, kSender, "a@example.jp", "", "s\r\nBcc: x@example.jp", "ServerException 10201", ""},
        {sink, kSender, "gone@example.jp", "", "s", "MailException 1115", "550"},
        {sink, kSender, "full@example.jp", "", "s", "MailException 1114", "552"},
        {closed, kSender, "a@example.jp", "", "s", "MailException 1112", ""},
    };
    for (const Case& c : cases) {
        // Removes arguments of the previous case, so that a reply found afterwards belongs to this
        // one.
        GetCGIArgs().RemoveAll();
        EXPECT_EQ(c.raised, Raised([&] {
                      SendPlainTextMail("127.0.0.1", c.port, 0, c.sender, c.to, c.bcc, c.subject,
                                        "body\r\n", none);
                  }))
            << c.to << c.bcc << " " << c.port;
        if (*c.reply != '\0') {
            EXPECT_EQ(0u, ReplyString().find(c.reply)) << ReplyString();
        }
    }
    // Only the first two cases get through. The second shows that blind copies are enough without
    // a visible recipient.
    EXPECT_EQ(2u, Deliveries().size());
}

TEST_F(ScheduleMailTest, PopLoginToDovecotComesFirstAndTheWaitIsKept) {
    if (!HaveSmtp() || !HavePop()) {
        GTEST_SKIP() << g_servers->smtpMissing << " " << g_servers->popMissing;
    }
    HObject* event = MeetingOccurrence("Meeting", "");
    const std::vector<uint32_t> ids = FirstUsers(2);
    Forward(0, 1);
    Forward(1, 1);
    HObject* config = UseSink();
    const std::string login = std::string("Login: user=<") + kPopUser + ">";
    const std::string popLog = g_servers->PopLog();
    // From here on the sink accepts mail only after a login beyond this count. The script splits
    // the file at white space, so the log path must not contain any.
    std::ofstream(g_servers->dir + "/poplog") << popLog << " " << CountLines(popLog, login);
    // Without the POP3 login the server refuses the mail.
    EXPECT_EQ(0, SendScheduleMail(ids.data(), 2, event, 0, false, false));
    EXPECT_TRUE(Deliveries().empty());

    config->SetInt("POPBeforeSMTP", 1);
    config->SetString("POP3", "127.0.0.1");
    config->SetInt("POP3Port", g_servers->popPort);
    config->SetString("Name", kPopUser);
    config->SetString("_Password", kPopPassword);
    // Counted in milliseconds: the check below expects at least 0.3 seconds between login and
    // mail.
    config->SetInt("WaitingTimeBeforeSMTP", 300);
    int delivered = 0;
    // Logs in once by APOP and once with the plain password. The sink remembers how many logins it
    // has used, so the second mail needs a login of its own and cannot pass on the first.
    for (int apop : {1, 0}) {
        config->SetInt("APOP", apop);
        ASSERT_EQ(1, SendScheduleMail(ids.data(), 2, event, 0, false, false)) << apop;
        ASSERT_EQ(static_cast<size_t>(++delivered), Deliveries().size()) << apop;
        // LastStamp gives -1 until a login line is in the log, so this waits at most 3 seconds,
        // 300 times 10 ms, for it.
        for (int i = 0; i < 300 && LastStamp(popLog, login) < 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const double loggedIn = LastStamp(popLog, login);
        const double mailed = LastStamp(g_servers->dir + "/events.log", "MAIL");
        ASSERT_GT(loggedIn, 0);
        // Both stamps are seconds since 1970 from the same machine's clock, one written by dovecot
        // and one by the sink, so they can be compared directly.
        EXPECT_LT(loggedIn, mailed) << apop;
        EXPECT_GE(mailed - loggedIn, 0.3) << apop;
    }
    // A refused password: 0, dovecot's reply in "ReplyString" without the
    // password, nothing sent.
    config->SetString("_Password", "wrong-secret");
    config->SetInt("WaitingTimeBeforeSMTP", 0);
    // The login fails, so the SMTP server is not tried. The reply kept for the page must begin
    // with the POP3 server's "-ERR" and must not repeat the password.
    EXPECT_EQ(0, SendScheduleMail(ids.data(), 2, event, 0, false, false));
    EXPECT_EQ(0u, ReplyString().find("-ERR")) << ReplyString();
    EXPECT_EQ(std::string::npos, ReplyString().find("wrong-secret"));
    EXPECT_EQ(static_cast<size_t>(delivered), Deliveries().size());
}

TEST_F(ScheduleMailTest, PhoneMemoIsStoredCountedAndForwardedWithItsLabels) {
    REQUIRE_COMPONENT(HaveSmtp(), g_servers->smtpMissing);
    const int32_t now = HDateTime(2031, 6, 2, 10, 7, 0).GetTimeT();
    HSetCurrentTime(now);
    // A run that starts on that clock.
    AbortRun();
    Begin(0);
    HObject* calendar = GetUserCalendar(UserID(1));
    // The largest value the counter can hold. Adding one would overflow a signed integer, so the
    // memo below has to bring it to 0 instead.
    calendar->SetInt("UnreadMemos", INT32_MAX);
    calendar->SetInt("MemoForward", 1);
    calendar->SetString("MemoForwardType", "other");
    calendar->SetString("MemoForwardAddress", "desk@example.jp");
    HObject* config = UseSink();
    config->SetInt("AvailableTelmemoForward", 1);
    config->SetString("Mail", "memo@example.jp");
    // The labels of the mail come from the page as the "Title" arguments. Three entries are odd on
    // purpose: "MemoDate" is no date, "LID" names the recipient and not the writer, and "Title"
    // contains a line break.
    SetArgs({{"Whom", "Sato"},
             {"Request", "call back"},
             {"Tel", "03-1111"},
             {"Memo", "about X"},
             {"Writer", "Taro"},
             {"MemoDate", "soon"},
             {"LID", std::to_string(UserID(1))},
             {"Title", "Phone memo\r\nBcc: evil@example.jp"},
             {"TitleWhom", " san"},
             {"TitleNone", "nobody"},
             {"TitleTime", "When"},
             {"TitleTel", "Tel"},
             {"TitleMemo", "Memo"},
             {"TitleWriter", "By"}});
    const uint32_t id = AddPhoneMemo(UserID(1), GetCGIArgs());
    ASSERT_NE(0u, id);
    HObject* memo = LastMemo(1);
    ASSERT_NE(nullptr, memo);
    EXPECT_EQ(id, memo->GetOID());
    EXPECT_STREQ("Sato", memo->GetValue("Whom").GetText());
    // The writer is the login user, whatever "LID" says.
    EXPECT_EQ(static_cast<int32_t>(UserID(0)), memo->GetValue("UID").GetInt());
    // An unreadable date: now.
    const int32_t stamp = memo->GetValue("CTime").GetInt();
    // Allows 30 seconds because the clock may move on from the value set while the test runs.
    EXPECT_GE(stamp, now);
    EXPECT_LE(stamp, now + 30);
    EXPECT_EQ(0, calendar->GetValue("UnreadMemos").GetInt());

    const std::vector<Delivery> sent = Deliveries();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("memo@example.jp", sent[0].from);
    EXPECT_EQ(std::vector<std::string>{"desk@example.jp"}, sent[0].recipients);
    // Unlike schedule mail, a memo goes to one person, so the recipient is visible in the To
    // header.
    EXPECT_EQ("1", sent[0].parsed.at("to"));
    EXPECT_EQ("0", sent[0].parsed.at("bcc"));
    // The line break is taken out and the rest joined to the title, so the text after it stays
    // part of the subject and the count of 0 above shows no Bcc header.
    EXPECT_EQ("Phone memoBcc: evil@example.jp : Sato san", sent[0].parsed.at("subject"));
    // The mail library ends the body with a line end of its own.
    EXPECT_EQ(
        "When : 6/2（月） 10:07\r\n\r\nSato san\r\ncall backTel : 03-1111\r\n"
        "Memo : about X\r\n\r\nBy : Taro\r\n\r\n",
        sent[0].parsed.at("body"));

    // A readable date and the page's time; nobody named; no forwarding.
    calendar->SetInt("UnreadMemos", 4);
    calendar->SetInt("MemoForward", 0);
    SetArgs({{"Request", "r"}});
    // Added after SetArgs, which fills in texts, because these two must arrive as a real date and
    // time value.
    GetCGIArgs().Add("MemoDate")->value.SetDate(HDate(2031, 7, 4));
    GetCGIArgs().Add("MemoTime")->value.SetTime(HTime(9, 5, 0));
    AddPhoneMemo(UserID(1), GetCGIArgs());
    EXPECT_EQ(HDateTime(2031, 7, 4, 9, 5, 0).GetTimeT(), LastMemo(1)->GetValue("CTime").GetInt());
    // An ordinary count simply goes up by one, from 4 to 5, even when the memo is not forwarded.
    EXPECT_EQ(5, calendar->GetValue("UnreadMemos").GetInt());
    EXPECT_EQ(1u, Deliveries().size());
}

TEST_F(ScheduleMailTest, PhoneMemoClosedSystemRouteGoesThroughThePersonalAccount) {
    REQUIRE_COMPONENT(HaveSmtp(), g_servers->smtpMissing);
    HObject* config = UseSink();
    config->SetInt("AvailableTelmemoForward", 1);
    config->SetInt("POPBeforeSMTP", 1);  // with no "POP3": the system route is closed
    // The personal route needs three pieces: a server in the common list, an account of the user
    // that names it by ID, and the user's own address, which becomes the sender in place of the
    // system's.
    HObject* server = NewObjectOfClass("Object", GetMailServers());
    ASSERT_EQ(1, RequireCollection(GetMailServers())->Add(server));
    server->SetString("SMTP", "127.0.0.1");
    server->SetInt("SMTPPort", g_servers->smtpPort);
    HObject* account = GetOrCreateChild(User(2), "MailAccount", 0, "Object");
    account->SetInt("MailServerID", static_cast<int32_t>(server->GetOID()));
    account->SetString("Name", "user2");
    HObject* calendar = GetUserCalendar(UserID(2));
    // No "MemoForwardType" is set, so "NotifySmart" decides and the memo goes to the mobile
    // address under "Smart".
    calendar->SetInt("MemoForward", 1);
    User(2)->SetInt("NotifySmart", 1);
    GetOrCreateChild(User(2), "Smart", 0, "Object")->SetString("Mail", "mobile2@example.jp");
    SetArgs({{"Title", "T"}, {"TitleNone", "nobody"}, {"TitleTime", "When"}});
    AddPhoneMemo(UserID(2), GetCGIArgs());
    std::vector<Delivery> sent = Deliveries();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("user2@example.jp", sent[0].from);
    EXPECT_EQ(std::vector<std::string>{"mobile2@example.jp"}, sent[0].recipients);
    // "Whom" was not given, so the text of "TitleNone" takes its place.
    EXPECT_EQ("T : nobody", sent[0].parsed.at("subject"));

    // Mobile wanted without a "Smart": no recipient (14703), dropped; the
    // memo is stored all the same.
    User(3)->SetInt("NotifySmart", 1);
    GetUserCalendar(UserID(3))->SetInt("MemoForward", 1);
    // A mail that cannot be sent must not cost the memo: an ID is returned although nothing is
    // delivered.
    EXPECT_NE(0u, AddPhoneMemo(UserID(3), GetCGIArgs()));
    EXPECT_EQ(1u, Deliveries().size());
}

TEST_F(ScheduleMailTest, PhoneMemoStateForWriterRecipientAndOthers) {
    EXPECT_STREQ("None", GetMemoState(UserID(1)));
    EXPECT_EQ(0, IsPrivateMemoUser(UserID(1)));
    // The argument may be repeated, once for each user. "x" is no user ID and is passed over
    // without an error, and the entry after it still counts.
    SetArgs({{"UID", std::to_string(UserID(1))}, {"UID", "x"}, {"UID", std::to_string(UserID(4))}});
    SetPrivateMemoUsers();
    EXPECT_EQ(1, IsPrivateMemoUser(UserID(1)));
    EXPECT_EQ(1, IsPrivateMemoUser(UserID(4)));
    EXPECT_EQ(0, IsPrivateMemoUser(UserID(2)));

    SetArgs({{"Request", "r"}});
    AddPhoneMemo(UserID(1), GetCGIArgs());  // written by user 0
    AddPhoneMemo(UserID(2), GetCGIArgs());
    struct Case {
        size_t viewer;
        size_t owner;
        // Users 1 and 4 are private by now. User 0 as writer and user 1 as recipient see the state
        // of user 1's memo, but user 3 gets "None". User 2 is not private, so user 3 sees "Unread"
        // there. User 3 has no memo at all, which is "None" for anybody.
        const char* state;
    } unread[] = {
        {0, 1, "Unread"}, {1, 1, "Unread"}, {3, 1, "None"}, {3, 2, "Unread"}, {0, 3, "None"}};
    for (const Case& c : unread) {
        Login(c.viewer);
        EXPECT_STREQ(c.state, GetMemoState(UserID(c.owner))) << c.viewer << " " << c.owner;
    }
    LastMemo(1)->SetInt("Read", 1);
    Login(0);
    EXPECT_STREQ("Read", GetMemoState(UserID(1)));
    Login(1);
    EXPECT_STREQ("Read", GetMemoState(UserID(1)));

    // In a page only an administrator sets the private users.
    BecomeNonAdministratorRequest(2, 0);
    SetArgs({{"UID", std::to_string(UserID(2))}});
    EXPECT_EQ("ServerException 10104", Raised([] { SetPrivateMemoUsers(); }));
    // The refusal must come before the list is changed, so user 2 is still not private.
    EXPECT_EQ(0, IsPrivateMemoUser(UserID(2)));
}

}  // namespace

namespace {

// A booking of three candidates of a temporary event mails the candidate
// dates once; confirming the second mails the confirmation once, writes
// the confirmation alerts and leaves one ordinary event.
TEST_F(ScheduleMailTest, TemporaryBookingAndConfirmationMailOnceEach) {
    REQUIRE_COMPONENT(HaveSmtp(), g_servers->smtpMissing);
    HSetCurrentTime(HDateTime(2031, 6, 1, 10, 0, 0).GetTimeT());
    // SetUp cleared the event notices, so alerts are written only because they are registered
    // here.
    RegisterScheduleAlerts();
    GetAlertManager().Reset();
    UseSink();
    for (size_t i = 0; i < 3; ++i) Forward(i, 1);
    FreeTimeSearch search;
    search.first = HDate(2031, 6, 2);
    search.last = HDate(2031, 6, 3);
    search.startHour = 9;
    search.endHour = 12;
    search.unit = 60;
    search.duration = 60;
    search.users = {UserID(1), UserID(2)};
    // One hour fits three times between 9 and 12, and two days are searched, which makes 6 free
    // times. The indexes picked below must therefore lie between 0 and 5.
    ASSERT_EQ(SearchFreeTimes(search), 6);
    const uint32_t users[] = {UserID(1), UserID(2)};
    const int32_t picked[] = {0, 3, 5};
    const uint32_t first =
        BookFreeTimes(picked, 3, "Meeting", "Plan", "", false, true, users, 2, nullptr, 0, false);
    std::vector<Delivery> sent = Deliveries();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].recipients, (std::vector<std::string>{"user1@example.jp", "user2@example.jp"}));
    EXPECT_EQ(sent[0].parsed.at("subject"), "[登録] Meeting:Plan");
    EXPECT_NE(sent[0].parsed.at("body").find("日付候補"), std::string::npos) << sent[0].parsed.at("body");

    std::vector<HObject*> candidates;
    // Any one candidate leads to the whole group through its list, so the first booked ID is
    // enough to find all three.
    CollectTemporaryEvents(
        RequireCollection(AsTarget(GetCalendarRoot())->GetRelationOfKind("EventList", 2))
            ->Lookup(first),
        candidates, false);
    ASSERT_EQ(candidates.size(), 3u);
    const uint32_t kept = candidates[1]->GetOID();
    const uint32_t gone[] = {candidates[0]->GetOID(), candidates[2]->GetOID()};
    // Forgets the alerts of the booking, so that the files checked at the end come from the
    // confirmation.
    GetAlertManager().Reset();
    ConfirmTemporaryEvent(kept, true);
    sent = Deliveries();
    // Deliveries also returns the booking's mail again, so the confirmation is the second one, at
    // index 1.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].parsed.at("subject"), "[確定] Meeting:Plan");
    EXPECT_EQ(sent[1].recipients, (std::vector<std::string>{"user1@example.jp", "user2@example.jp"}));
    // Confirming one candidate removes the others from the calendar for good, whatever date they
    // were on.
    for (uint32_t id : gone) EXPECT_EQ(FindCalendarEventAnyDate(GetSharedCalendarMap(), id), nullptr);
    HObject* event = FindCalendarEventAnyDate(GetSharedCalendarMap(), kept);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->GetValue("Temporary").GetInt(), 0);
    // Alerts are gathered during the run and written as files by this call, so the files are
    // looked for only afterwards.
    GetAlertManager().Commit();
    for (size_t i = 1; i < 3; ++i) {
        const std::string file = InstallPath("vesk5/data/notify/" + std::to_string(UserID(i)) +
                                             "/ex-Calendar-" + std::to_string(kept) + ".msg");
        EXPECT_TRUE(fs::exists(file)) << file;
    }
}

// Schedule rows book an event in the name of the user (or group) the row
// names; the real login user is back afterwards, also after a refusal.
TEST_F(ScheduleMailTest, ImportedRowsBookForTheNamedUser) {
    HSetCurrentTime(HDateTime(2031, 6, 1, 10, 0, 0).GetTimeT());
    // Builds a row as the import reads it, with fields found by position: 1 and 2 are the start
    // date and time, 3 and 4 the end date and time, and 8 the name to book for. The caller owns
    // the list.
    auto row = [](std::vector<const char*> fields) {
        auto list = std::make_unique<HStringList>();
        for (const char* f : fields) list->AddTailChars(f);
        return list;
    };
    HCollection* events = nullptr;
    // Also refreshes events, which the search for the newest member uses. Before the first booking
    // there may be no list, which counts as 0.
    auto count = [&] {
        HObject* list = AsTarget(GetCalendarRoot())->GetRelationOfKind("EventList", 2);
        events = AsCollection(list);
        return events == nullptr ? 0 : events->GetCount();
    };
    const uint32_t me = UserID(0);
    // An unreadable time gives 10404, and a missing or impossible date, such as 31 June, 10401. An
    // unknown name or a flag of 0 skips the row without an error. Names match in any case, and a
    // row without times books the whole day.
    struct Case {
        std::vector<const char*> fields;
        int32_t flag;
        int32_t code;
        int added;
    } cases[] = {
        {{"", "2031/6/5", "25:00", "2031/6/5", "", "w", "", "", "User1"}, 1, 10404, 0},
        {{"", "2031/6/5", "10:00", "2031/6/5", "11:61", "w", "", "", "User1"}, 1, 10404, 0},
        {{"", "2031/6/31", "10:00", "2031/6/5", "", "w", "", "", "User1"}, 1, 10401, 0},
        {{"", "", "10:00", "2031/6/5", "", "w", "", "", "User1"}, 1, 10401, 0},
        {{"", "2031/6/5", "10:00", "", "", "w", "", "", "User1"}, 1, 10401, 0},
        {{"", "2031/6/5", "10:00", "2031/6/5", "11:00", "w", "", "", "Nobody"}, 1, 0, 0},
        {{"", "2031/6/5", "10:00", "2031/6/5", "11:00", "w", "", "", "User1"}, 0, 0, 0},
        {{"", "2031/6/5", "10:00", "2031/6/5", "11:00", "w", "d", "m", "user1"}, 1, 0, 1},
        {{"", "2031/6/6", "", "2031/6/6", "", "Day", "", "", "User0"}, 1, 0, 1},
    };
    std::vector<uint32_t> added;
    for (const Case& c : cases) {
        const int before = count();
        auto fields = row(c.fields);
        EXPECT_EQ(ImportEventRow(*fields, c.flag), c.code) << c.fields[1] << " " << c.fields[8];
        EXPECT_EQ(count() - before, c.added) << c.fields[1] << " " << c.fields[8];
        if (c.added != 0) {
            // The newest member: the largest object ID.
            uint32_t newest = 0;
            HIterator* it = events->GetIterator();
            while (it != nullptr && it->HasNext()) newest = std::max(newest, it->GetNext()->GetOID());
            added.push_back(newest);
        }
        // Checked after every row, since the import switches the login to the named user for a
        // while and has to switch back on each way out.
        EXPECT_EQ(System().GetLoginUser()->GetOID(), me);
    }
    ASSERT_EQ(added.size(), 2u);
    HObject* other = FindCalendarEventAnyDate(GetSharedCalendarMap(), added[0]);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->GetValue("UID").GetDWord(), UserID(1)) << "made in the row's name";
    EXPECT_STREQ(other->GetValue("Creator").GetText(), "User1");
    HObject* booked = FindCalendarEventAnyDate(GetSharedCalendarMap(), added[1]);
    ASSERT_NE(booked, nullptr);
    EXPECT_FALSE(booked->GetValue("SetTime").GetDateTime().time.IsValid()) << "no start time";

    // From a request, a user who may not write into a member's calendar
    // imports nothing for him.
    HObject* access = GetOrCreateChild(GetUserCalendar(UserID(3)), "Access", 0, "Object");
    access->SetInt("DenyFull", 1);
    BecomeNonAdministratorRequest(0, 5);
    // The running server is remembered because the context is pointed at a local object next.
    // Under that one the import counts as a request, so the access rule of user 3 is applied.
    HServer* running = HServerContext::Instance().GetServer();
    HServer request;  // not run: a request, not the command line
    HServerContext::Instance().SetServer(&request);
    const int before = count();
    auto refused = row({"", "2031/6/7", "10:00", "2031/6/7", "11:00", "w", "", "", "User3"});
    // The refusal arrives as an exception and not as a returned code. The login user must be put
    // back here too, which the check below confirms.
    EXPECT_EQ("QorinException 14302", Raised([&] { ImportEventRow(*refused, 1); }));
    EXPECT_EQ(count(), before);
    EXPECT_EQ(System().GetLoginUser()->GetOID(), me);
    // Another member's calendar that allows it takes the event.
    auto allowed = row({"", "2031/6/7", "10:00", "2031/6/7", "11:00", "w", "", "", "User4"});
    EXPECT_EQ("none", Raised([&] { ImportEventRow(*allowed, 1); }));
    EXPECT_EQ(count(), before + 1);
    // Has to happen before the end of the test: request is a local object, and the context would
    // otherwise keep a pointer to it after it is gone.
    HServerContext::Instance().SetServer(running);
}

}  // namespace
