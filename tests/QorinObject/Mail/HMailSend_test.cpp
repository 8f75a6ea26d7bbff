// The send road: body wrapping against a Python model, the From text, and
// whole sends through SendMail to a loopback aiosmtpd started by the suite
// (stopped by its process ID), whose saved messages are read with Python's
// email package; server answers chosen by the recipients.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "MailLogicTestSupport.h"
#include "QorinObject/Mail/HMailAccount.h"
#include "QorinObject/Mail/HMailCompose.h"
#include "QorinObject/Mail/HMailHistory.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "QorinObject/Mail/HMailSend.h"
#include "QorinObject/Mail/HMailServers.h"
#include "QorinObject/Mail/HMailSettings.h"
#include "QorinObject/Mail/HMailSize.h"
#include "QorinObject/PersonalTools/HPersonalTools.h"
#include "QorinObject/PersonalTools/HToDoList.h"
#include "TestComponents.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "server/HGeneralSystem.h"

namespace {

namespace fs = std::filesystem;
using mail_logic_test::ClosedPort;
using mail_logic_test::Raised;

// Writes each byte as two lowercase hex digits, so 0x8a becomes "8a" and an empty string stays
// empty. The loop variable is unsigned char because a negative plain char would stay negative
// after the shift and index outside the digit table.
std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Gives an empty string when the variable is unset, because building a std::string from a null
// pointer is undefined. The caller tests for empty before it builds a path from the result.
std::string Source() {
    const char* source = std::getenv("QORIN_SOURCE_DIR");
    return source != nullptr ? source : "";
}

// --- Wrapping -------------------------------------------------------------------------------

TEST(MailWrap, MatchesTheModelOfTheSteps) {
    REQUIRE_COMPONENT(test_components::PythonHas(""), "python3");
    REQUIRE_COMPONENT(!Source().empty(), "QORIN_SOURCE_DIR");
    // The bytes are written as escapes so that the text handed to WrapMailText does not depend on
    // the encoding of this source file.
    const std::string kanji = "\x8a\xbf";  // one double-byte character
    // Width counts bytes, so a double-byte character takes two. With 69 letters and one such
    // character at width 70, split false lets the line grow to 71 bytes to keep the character
    // whole on it, while split true puts the character on the next line.
    struct Case {
        int width;
        bool split;
        std::string text;
    } cases[] = {
        {70, false, std::string(69, 'a') + kanji + "bc"},      // a 71-byte line
        {70, true, std::string(69, 'a') + kanji + "bc"},       // the character moves on
        {70, false, std::string(70, 'a') + "\r\nnext line"},   // one break, no empty line
        {70, false, std::string(70, 'a') + "\nnext"},          // the line feed ends it
        {70, false, std::string(70, 'a') + "x\nnext"},         // x is kept
        {10, false, "short\nlines\n" + std::string(25, 'b')},
        {5, false, kanji + kanji + kanji + kanji},
        {5, true, "a" + kanji + kanji + kanji},
        {4, false, "\x81\x40\x81\x40\x81\x40"},                // full-width spaces
        {70, false, ""},
    };
    // One line per case goes into input (width, split flag, text in hex) and one hex line into
    // actual. Hex keeps line breaks and double bytes of the text from disturbing this line format.
    // Both sides are compared as a whole, so the model has to print its results in the order of
    // the cases.
    std::string input;
    std::string actual;
    for (const Case& c : cases) {
        input += std::to_string(c.width) + " " + (c.split ? "1" : "0") + " " + Hex(c.text) + "\n";
        HString out;
        WrapMailText(out, c.text.c_str(), c.width, c.split);
        actual += Hex(std::string(out.GetText(), out.GetLength())) + "\n";
    }
    // The process ID in the name keeps test processes that run at the same time from overwriting
    // each other's case file.
    const std::string path = fs::temp_directory_path() / ("wrap_cases_" + std::to_string(getpid()));
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the model is started to read it.
    std::ofstream(path) << input;
    // Error output is merged into the result, so a failing model shows its Python message in the
    // comparison below instead of just an empty text.
    const std::string expected = test_components::CommandOutput(
        "python3 '" + Source() + "/tests/QorinObject/Mail/wrap_model.py' < '" + path + "' 2>&1");
    std::remove(path.c_str());
    EXPECT_EQ(expected, actual);
    // The two cases of the rules, spelled out.
    HString out;
    // Traced: 69 letters leave one byte free, the two-byte character still goes on the line, which
    // makes 71 bytes, then comes the break and "bc" starts the next line.
    WrapMailText(out, (std::string(69, 'a') + kanji + "bc").c_str(), 70, false);
    EXPECT_EQ(std::string(69, 'a') + kanji + "\nbc", std::string(out.GetText()));
    // The same HString is used for the second call and its whole text is compared, so the first
    // result is emptied here.
    out.AssignChars("", 0);
    WrapMailText(out, (std::string(70, 'a') + "\r\nz").c_str(), 70, false);
    EXPECT_EQ(std::string(70, 'a') + "\nz", std::string(out.GetText()));
}

// --- The loopback SMTP server ---------------------------------------------------------------

// Saves every message as N.eml with its envelope in N.env ("from" line,
// then one recipient a line). Recipients "r550@", "r450@", "r553@",
// "r421@" are refused with that code; a message to "d552@" is refused
// after DATA with 552.
constexpr const char* kServerScript = R"PY(
import os, sys, asyncio
try:
    from aiosmtpd.smtp import SMTP
except Exception:
    sys.exit(77)
workdir = sys.argv[1]

class Handler:
    async def handle_RCPT(self, server, session, envelope, address, options):
        for code in ("550", "450", "553", "421"):
            if address.startswith("r" + code + "@"):
                return code + " refused " + address
        envelope.rcpt_tos.append(address)
        return "250 OK"
    async def handle_DATA(self, server, session, envelope):
        if any(a.startswith("d552@") for a in envelope.rcpt_tos):
            return "552 message too large here"
        n = len([f for f in os.listdir(workdir) if f.endswith(".eml")])
        with open(os.path.join(workdir, "%d.env" % n), "w") as f:
            f.write("\n".join([envelope.mail_from] + envelope.rcpt_tos) + "\n")
        with open(os.path.join(workdir, "%d.eml" % n), "wb") as f:
            f.write(envelope.original_content)
        return "250 OK"

async def main():
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(Handler(), hostname="aiosmtpd.test"),
                                      "127.0.0.1", 0)
    with open(os.path.join(workdir, "ready.tmp"), "w") as f:
        f.write(str(server.sockets[0].getsockname()[1]))
    os.rename(os.path.join(workdir, "ready.tmp"), os.path.join(workdir, "ready"))
    await asyncio.Event().wait()

asyncio.run(main())
)PY";

// Owns a Python child process and its temporary directory for as long as the object lives. After
// construction either port is set and missing is empty, or missing says why no server can be used.
// The script writes its port to a temporary name and renames it to "ready", so a reader finds
// either no file or the complete number.
struct SmtpServer {
    std::string dir;
    // -1 stands for no child to stop; the destructor signals positive values only, as kill with -1
    // would reach every process the user may signal.
    pid_t pid = -1;
    int port = 0;
    // Empty means the server is usable; otherwise it is the reason shown when a test is skipped.
    std::string missing;
    SmtpServer() {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/mail_send_smtp_XXXXXX";
        dir = mkdtemp(pattern);
        std::ofstream(dir + "/server.py") << kServerScript;
        // The script puts its ready file and the messages into this directory without creating it,
        // so it must exist before the child starts.
        fs::create_directories(dir + "/mails");
        pid = fork();
        if (pid == 0) {
            // The kernel kills the child when its parent goes away. Without this, a test run that
            // crashes before the destructor would leave the server running. The setting survives
            // the execl below.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int null = open("/dev/null", O_RDWR);
            // The child's standard streams go to the null device, so nothing the server prints
            // mixes with the test output.
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            const std::string script = dir + "/server.py", mails = dir + "/mails";
            execl("/usr/bin/python3", "python3", script.c_str(), mails.c_str(), nullptr);
            // Reached only if execl fails. The code equals the one the script uses when aiosmtpd
            // cannot be imported. _exit is used rather than exit so that the forked copy does not
            // run the exit handlers or flush the buffers inherited from the test process.
            _exit(77);
        }
        // Polls every 10 ms for up to 15000 ms of sleeping, which is 1500 tries. Each try looks
        // for the port first and then checks whether the child has ended, so a missing package is
        // noticed at once rather than after the full wait.
        for (int waited = 0; waited < 15000; waited += 10) {
            std::ifstream ready(dir + "/mails/ready");
            // While the file does not exist the stream is in a failed state, the extraction yields
            // false and the loop goes on.
            if (ready >> port) return;
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // waitpid has already collected the child, so its ID may be given to another
                // process. Resetting it keeps the destructor from signalling a stranger.
                pid = -1;
                missing = "aiosmtpd (python3-aiosmtpd)";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Here the child is still running and pid keeps its value, so the destructor stops it as
        // usual.
        missing = "aiosmtpd did not become ready";
    }
    ~SmtpServer() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            // Collecting the child leaves no zombie and makes sure it has ended before its
            // directory is removed.
            waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        // The overload with an error code reports a failed removal through ec instead of throwing,
        // which in a destructor would end the program.
        fs::remove_all(dir, ec);
    }
    // Counts the saved messages only, not the .env files or the ready file. The server numbers a
    // new message by the same count, so the value taken before a send is the number of the message
    // that send will produce. The files are written before the server answers 250, so a finished
    // send is already counted.
    int Count() const {
        int n = 0;
        for (const auto& entry : fs::directory_iterator(dir + "/mails")) {
            n += entry.path().extension() == ".eml" ? 1 : 0;
        }
        return n;
    }
};

// Shared by all tests of the suite, and its saved messages pile up from test to test. Most tests
// therefore compare Count() before and after a send instead of expecting a fixed number.
SmtpServer* g_smtp = nullptr;

// Each test starts with user 0 logged in and a stored mail server entry that points to the
// loopback server. A test fills the CGI arguments with Compose, calls Send, and then uses
// NextRun(true) to look at what was really stored.
class MailSendTest : public mail_logic_test::MailLogicTest {
protected:
    static void SetUpTestSuite() { g_smtp = new SmtpServer(); }
    static void TearDownTestSuite() {
        delete g_smtp;
        g_smtp = nullptr;
    }
    void SetUp() override {
        MailLogicTest::SetUp();
        Login(0);
        HObject* list = GetMailServers();
        m_server = NewObjectOfClass("Object", list);
        ASSERT_EQ(1, static_cast<HCollection*>(list->QueryType(HTYPE_COLLECTION))->Add(m_server));
        m_server->SetString("Name", "Loopback");
        m_server->SetString("SMTP", "127.0.0.1");
        // The port is chosen by the system when the server starts, so it can only be filled in
        // here. It stays 0 if the server is not available; tests that need the exchange ask
        // HaveSmtp first.
        m_server->SetInt("SMTPPort", g_smtp->port);
        HObject* account = GetMailAccount();
        // The account refers to its server by object ID, so the server has to be created before
        // this line.
        account->SetInt("MailServerID", static_cast<int32_t>(m_server->GetOID()));
        account->SetString("Name", "taro");
        m_serverID = m_server->GetOID();
        // Server and account are stored, so that every later run has them.
        NextRun(true);
        m_server = FindMailServer(m_serverID);
    }
    // Hides the base method of the same name in order to look up m_server again by its ID. Tests
    // should call this one, because a pointer fetched before the change of run is not to be used
    // after it. With commit false the changes of the run are dropped.
    void NextRun(bool commit, size_t login = 0) {
        MailLogicTest::NextRun(commit, login);
        m_server = FindMailServer(m_serverID);
    }
    bool HaveSmtp() {
        return test_components::Available(g_smtp->missing.empty(), g_smtp->missing);
    }
    // A draft file entry of the login user with its data file.
    uint32_t DraftFile(const char* name, const std::string& bytes) {
        return DraftFileOf(0, name, bytes);
    }
    // The entry goes into the draft of whoever is logged in, while user only selects the directory
    // of the data file. The two must agree, so log in as that user first. The data file is named
    // after the entry's object ID, which is why the entry is created before the file is written.
    uint32_t DraftFileOf(size_t user, const char* name, const std::string& bytes) {
        HObject* files = GetOrCreateChild(GetPersonalDraft(), "Files", HTYPE_COLLECTION, "List");
        HObject* entry = NewObjectOfClass("Object", files);
        EXPECT_EQ(1, static_cast<HCollection*>(files->QueryType(HTYPE_COLLECTION))->Add(entry));
        entry->SetString("FileName", name);
        entry->SetInt("Size", static_cast<int32_t>(bytes.size()));
        WriteDataFile({"Personal", std::to_string(UserID(user)), std::to_string(entry->GetOID())},
                      bytes);
        return entry->GetOID();
    }
    // Same layout as DraftFileOf writes, fixed to user 0.
    std::string DataPath(uint32_t entry) {
        return FileDirectory() + "/Personal/" + std::to_string(UserID(0)) + "/" +
               std::to_string(entry);
    }
    // Old arguments are removed first, so nothing of an earlier mail leaks into the next one. The
    // values are a list and not a map because a name may occur several times, as "File" does for
    // each attachment.
    void Compose(const std::vector<std::pair<const char*, std::string>>& values) {
        GetCGIArgs().RemoveAll();
        for (const auto& [name, value] : values) AddArgument(name, value.c_str());
    }
    // Returns "none" or the exception with its number as text. m_sent is assigned only when
    // SendMail returns, so after a failed send it still holds the ID of the previous success.
    std::string Send() {
        return Raised([&] { m_sent = SendMail(GetCGIArgs(), false); });
    }
    // The saved message n read with Python's email package.
    std::string ReadMessage(int n) {
        // The script prints one line per fact, which the tests search for. The body is printed
        // with repr, so a line break shows up as a backslash and an n, and expectations must be
        // written that way. The quoted here-document marker keeps the shell from changing the
        // script.
        const std::string mails = g_smtp->dir + "/mails/" + std::to_string(n);
        return test_components::CommandOutput(
            "python3 - '" + mails + "' <<'PY'\n"
            "import sys, email, hashlib\n"
            "from email import policy\n"
            "m = email.message_from_bytes(open(sys.argv[1] + '.eml','rb').read(),"
            " policy=policy.default)\n"
            "print('subject', m['Subject'])\n"
            // The library encodes a quoted display name with its quotes.
            "print('from', m['From'].addresses[0].display_name.strip('\"'),"
            " m['From'].addresses[0].addr_spec)\n"
            "print('to', m['To'], '|cc', m['Cc'], '|bcc', m['Bcc'])\n"
            "print('mailer', m['X-Mailer'], '|refs', m['References'], '|reply', m['In-Reply-To'])\n"
            "body = m.get_body(('plain',))\n"
            "print('body', repr(body.get_content().replace('\\r\\n', '\\n')))\n"
            "for part in m.iter_attachments():\n"
            "    data = part.get_payload(decode=True)\n"
            "    print('file', part.get_filename(), part.get_content_type(), len(data),"
            " hashlib.md5(data).hexdigest())\n"
            "    if part.get_filename() == 'user.vcf':\n"
            "        for line in data.decode('cp932').splitlines():\n"
            "            if line.startswith(('FN', 'EMAIL', 'ORG', 'URL')): print(' ', line)\n"
            "print('envelope', open(sys.argv[1] + '.env').read().split())\n"
            "PY\n"
            "echo\n");
    }
    HObject* m_server = nullptr;
    uint32_t m_serverID = 0;
    uint32_t m_sent = 0;
};

TEST_F(MailSendTest, FromTextOfTheLoginUser) {
    // The title wins over the user name, the name is used when the title is empty, and with
    // neither the bare address remains. Angle brackets already stored around the address are not
    // doubled, and quotes and backslashes in the title each get a backslash.
    struct Case {
        const char* title;
        const char* name;
        const char* mail;
        const char* expected;
    } cases[] = {
        {"Boss", "Taro", "taro@example.jp", "\"Boss\" <taro@example.jp>"},
        {"", "Taro", "taro@example.jp", "\"Taro\" <taro@example.jp>"},
        {"", "", "taro@example.jp", "taro@example.jp"},
        {"T", "", "<taro@example.jp>", "\"T\" <taro@example.jp>"},
        {"Say \"hi\" \\o/", "", "taro@example.jp", "\"Say \\\"hi\\\" \\\\o/\" <taro@example.jp>"},
    };
    for (const Case& c : cases) {
        GetPersonalMailSettings()->SetString("Title", c.title);
        System().GetLoginUser()->SetString("Name", c.name);
        System().GetLoginUser()->SetString("Mail", c.mail);
        HString out;
        BuildFromAddress(out);
        EXPECT_STREQ(c.expected, out.GetText());
    }
    // A line break in the title would start a header line of its own in the mail, here a Bcc, so
    // the text is refused and not cleaned up.
    GetPersonalMailSettings()->SetString("Title", "Boss\r\nBcc: x@y");
    HString out;
    EXPECT_EQ("ServerException 10201", Raised([&] { BuildFromAddress(out); }));
    // The title still contains the line break, so getting 14702 here shows that the empty address
    // is noticed before the title is checked.
    System().GetLoginUser()->SetString("Mail", "");
    EXPECT_EQ("QorinException 14702", Raised([&] { BuildFromAddress(out); }));
    Logout();
    EXPECT_EQ("ServerException 10102", Raised([&] { BuildFromAddress(out); }));
}

// A whole mail: Japanese subject, title, body and signature, two draft
// files, the vCard, References; then the stored copy after the commit.
TEST_F(MailSendTest, SendsAndKeepsTheSentCopy) {
    if (!HaveSmtp()) GTEST_SKIP() << g_smtp->missing;
    REQUIRE_COMPONENT(test_components::PythonHas("email"), "python3");
    GetPersonalMailSettings()->SetString("Title", "\x8e\x52\x93\x63");  // 山田
    GetPersonalMailSettings()->SetInt("SendCard", 1);
    GetPersonalMailSettings()->SetInt("SaveFiles", 1);
    // The length is given explicitly because the data contains a zero byte, at which a plain
    // literal would end: 8 characters plus 3 bytes make the 11 expected below.
    const uint32_t pdf = DraftFile("report.pdf", std::string("%PDF-1.4\x00\x01\xff", 11));
    const uint32_t txt = DraftFile("notes.txt", "plain notes\n");
    // An attachment of zero bytes is neither sent nor moved to the sent copy; its entry stays
    // behind in the draft, as checked at the end.
    const uint32_t empty = DraftFile("empty.bin", "");
    const uint32_t todo = AddToDo("answer mail", "", HDate(), 0, "", 0, nullptr, 0, 0, 0);
    Compose({{"To", "Jiro <jiro@example.jp>, b@example.jp"},
             {"CC", "c@example.jp"},
             {"BCC", "hidden@example.jp"},
             {"Subject", "\x8c\x8f\x96\xbc test"},  // 件名
             {"Data", "Hello,\nbody text."},
             {"Signature", "-- \nTaro"},
             {"References", "<abc@example.jp>"},
             {"File", std::to_string(pdf)},
             {"File", std::to_string(txt)},
             {"File", std::to_string(empty)},
             {"TDID", std::to_string(todo)}});
    ASSERT_EQ("none", Send()) << ReplyString();
    // This and ReadMessage(0) depend on no earlier test of the suite having delivered a mail. A
    // sending test placed before this one would shift the numbers.
    ASSERT_EQ(1, g_smtp->Count());
    const std::string read = ReadMessage(0);
    EXPECT_NE(std::string::npos, read.find("subject \xe4\xbb\xb6\xe5\x90\x8d test\n")) << read;
    EXPECT_NE(std::string::npos, read.find("from \xe5\xb1\xb1\xe7\x94\xb0 taro@example.jp\n"))
        << read;
    // The hidden recipient must appear in the envelope but in no header of the message.
    EXPECT_NE(std::string::npos, read.find("|bcc None\n")) << read;
    EXPECT_NE(std::string::npos,
              read.find("mailer Brenla Tamvik 9.0 |refs <abc@example.jp> |reply <abc@example.jp>"))
        << read;
    EXPECT_NE(std::string::npos, read.find("body 'Hello,\\nbody text.\\n-- \\nTaro")) << read;
    EXPECT_NE(std::string::npos, read.find("file report.pdf application/pdf 11 ")) << read;
    EXPECT_NE(std::string::npos, read.find("file notes.txt text/plain 12 ")) << read;
    EXPECT_EQ(std::string::npos, read.find("empty.bin")) << read;
    EXPECT_NE(std::string::npos, read.find("file user.vcf text/x-vcard")) << read;
    EXPECT_NE(std::string::npos, read.find("EMAIL")) << read;
    EXPECT_NE(std::string::npos,
              read.find("envelope ['taro@example.jp', 'jiro@example.jp', 'b@example.jp', "
                        "'c@example.jp', 'hidden@example.jp']"))
        << read;

    // The stored copy after the commit.
    NextRun(true);
    HObject* sent = LoadObjectByID(GetMyFolderMap(), m_sent);
    ASSERT_NE(nullptr, sent);
    EXPECT_STREQ("SentMail", sent->GetValue("ElementType").GetText());
    EXPECT_STREQ("\"\x8e\x52\x93\x63\" <taro@example.jp>", sent->GetValue("From").GetText());
    EXPECT_STREQ("c@example.jp", sent->GetValue("CC").GetText());
    EXPECT_STREQ("Hello,\nbody text.\n-- \nTaro", sent->GetValue("Data").GetText());
    EXPECT_EQ(HValue::TYPE_TIMESTAMP, sent->GetValue("TimeStamp").GetType());
    // The body, one line feed and the signature make 26 bytes. With the files of 11 and 12 bytes
    // the stored size is 49, so the vCard does not count. The user's total starts at 0 and grows
    // by the same amount.
    const int32_t textSize = static_cast<int32_t>(std::strlen("Hello,\nbody text.\n-- \nTaro"));
    EXPECT_EQ(textSize + 11 + 12, sent->GetValue("Size").GetInt());
    EXPECT_EQ(static_cast<uint64_t>(textSize + 23), GetSentTotal());
    auto* files = static_cast<HCollection*>(sent->GetObject("Files")->QueryType(HTYPE_COLLECTION));
    EXPECT_EQ(2, files->GetCount());
    // The entry is found under its draft ID, so it was moved to the sent copy rather than copied,
    // and its data file stays at the same path.
    EXPECT_EQ(11, files->Lookup(pdf)->GetValue("Size").GetInt());
    auto* drafts = static_cast<HCollection*>(
        GetPersonalDraft()->GetObject("Files")->QueryType(HTYPE_COLLECTION));
    EXPECT_EQ(1, drafts->GetCount());
    EXPECT_EQ(1, drafts->ContainsOID(empty));
    EXPECT_TRUE(fs::exists(DataPath(pdf)));
    EXPECT_EQ(1, GetToDoItem(todo)->GetValue("Finish").GetInt());
    // The sent copy is listed in the history of each recipient address, including one that was
    // only in BCC.
    EXPECT_NE(nullptr, GetMailHistoryList("jiro@example.jp")->Lookup(m_sent));
    EXPECT_NE(nullptr, GetMailHistoryList("hidden@example.jp")->Lookup(m_sent));
}

TEST_F(MailSendTest, WithoutSaveFilesOnlyTheTextCounts) {
    if (!HaveSmtp()) GTEST_SKIP() << g_smtp->missing;
    // SaveFiles is not set here, so the sent copy keeps the entry with its name but with size 0,
    // and the data file is deleted. Only the 5 bytes of text count, not the 100 of the file.
    const uint32_t file = DraftFile("a.bin", std::string(100, 'x'));
    Compose({{"BCC", "only@example.jp"}, {"Subject", "s"}, {"Data", "12345"},
             {"File", std::to_string(file)}});
    // Detached: the transaction database is closed and the databases
    // marked closed before the exchange; the send road still completes.
    ASSERT_EQ("none", Raised([&] { m_sent = SendMail(GetCGIArgs(), true); })) << ReplyString();
    EXPECT_TRUE(GetGeneralSystem()->IsMainDatabaseClosed());
    // The send leaves its limit in the CGI arguments as a text with unit; the test sets no limit
    // of its own.
    HProperty* limit = GetCGIArgs().Find("SendLimit", nullptr);
    ASSERT_NE(nullptr, limit);
    EXPECT_STREQ("512KB", limit->value.GetText());
    NextRun(true);
    HObject* sent = LoadObjectByID(GetMyFolderMap(), m_sent);
    ASSERT_NE(nullptr, sent);
    EXPECT_EQ(5, sent->GetValue("Size").GetInt());
    auto* files = static_cast<HCollection*>(sent->GetObject("Files")->QueryType(HTYPE_COLLECTION));
    EXPECT_EQ(0, files->Lookup(file)->GetValue("Size").GetInt());
    EXPECT_FALSE(fs::exists(DataPath(file)));
}

TEST_F(MailSendTest, LimitsAndRecipients) {
    if (!HaveSmtp()) GTEST_SKIP() << g_smtp->missing;
    GetSystemMailSettings()->SetInt("SendLimit", 1);
    // The limit of 1 means 1024 bytes and includes its end. Text and files are added up: 1000 + 24
    // = 1024 passes, 1000 + 25 = 1025 does not.
    struct Case {
        int text;
        int file;
        const char* expected;
    } cases[] = {{1024, 0, "none"}, {1025, 0, "QorinException 14704"},
                 {1000, 24, "none"}, {1000, 25, "QorinException 14704"}};
    for (const Case& c : cases) {
        NextRun(false);
        // Set again for every case, because NextRun(false) has just dropped the uncommitted
        // setting.
        GetSystemMailSettings()->SetInt("SendLimit", 1);
        std::vector<std::pair<const char*, std::string>> values = {
            {"To", "a@example.jp"}, {"Data", std::string(c.text, 'x')}};
        if (c.file > 0) values.push_back({"File", std::to_string(DraftFile("f", std::string(c.file, 'y')))});
        Compose(values);
        EXPECT_EQ(c.expected, Send()) << c.text << "+" << c.file;
    }
    NextRun(false);
    Compose({{"Subject", "nobody"}, {"Data", "x"}});
    EXPECT_EQ("QorinException 14703", Send());
    Compose({{"To", "a@example.jp"}, {"Subject", "bad\r\nBcc: x@example.jp"}});
    EXPECT_EQ("ServerException 10201", Send());
    const int before = g_smtp->Count();
    // The quota: just under and just over 1 MiB of totals.
    GetSystemMailSettings()->SetInt("UserLimit", 1);
    // 1048576 is exactly the limit and still passes although the mail adds a byte, so the check
    // looks at the total before the send. One byte more in the total is refused.
    SetSentTotal((1u << 20), 0);
    Compose({{"To", "a@example.jp"}, {"Data", "x"}});
    EXPECT_EQ("none", Send());
    SetSentTotal((1u << 20) + 1, 0);
    EXPECT_EQ("QorinException 14706", Send());
    EXPECT_EQ(before + 1, g_smtp->Count());
    // The total is still over the quota, so getting 14707 and not 14706 shows that the ban on mail
    // use is checked first.
    GetSystemMailSettings()->SetInt("DenyMailUse", 1);
    EXPECT_EQ("QorinException 14707", Send());
}

// A quote or backslash in the sender's mail title is sent as a quoted pair:
// the mail goes out, its From header is the text BuildFromAddress made, and
// Python's email package reads the title and address back from it.
TEST_F(MailSendTest, AQuoteInTheSendersNameDoesNotStopTheMail) {
    if (!HaveSmtp()) GTEST_SKIP() << g_smtp->missing;
    REQUIRE_COMPONENT(test_components::PythonHas("email"), "python3");
    // Traced: the title T"x\y has one quote and one backslash, each gets a backslash in front, and
    // the whole is put in quotes before the address.
    const struct {
        const char* title;
        const char* from;
    } cases[] = {
        {"T\"x\\y", "\"T\\\"x\\\\y\" <t@x.jp>"},
        {"T\"x", "\"T\\\"x\" <t@x.jp>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        NextRun(false);
        GetPersonalMailSettings()->SetString("Title", c.title);
        System().GetLoginUser()->SetString("Mail", "t@x.jp");
        HString from;
        BuildFromAddress(from);
        EXPECT_STREQ(c.from, from.GetText());
        const int n = g_smtp->Count();
        Compose({{"To", "a@x.jp"}, {"Subject", "s"}, {"Data", "Hello"}});
        ASSERT_EQ("none", Send()) << ReplyString();
        ASSERT_EQ(n + 1, g_smtp->Count());
        const std::string mail = g_smtp->dir + "/mails/" + std::to_string(n);
        // The message is parsed twice: without a policy the From header comes back as the text
        // that was sent, with the default policy it is split into name and address. The name is
        // printed in hex so that its quotes and backslashes can be compared with Hex(c.title)
        // without further escaping.
        const std::string read = test_components::CommandOutput(
            "python3 - '" + mail + "' <<'PY'\n"
            "import sys, email\n"
            "from email import policy\n"
            "data = open(sys.argv[1] + '.eml', 'rb').read()\n"
            "print('raw', email.message_from_bytes(data)['From'])\n"
            "a = email.message_from_bytes(data, policy=policy.default)['From'].addresses\n"
            "print('parsed', len(a), a[0].display_name.encode().hex(), a[0].addr_spec)\n"
            "print('envelope', open(sys.argv[1] + '.env').read().split())\n"
            "PY\n");
        EXPECT_NE(std::string::npos, read.find(std::string("raw ") + c.from + "\n")) << read;
        EXPECT_NE(std::string::npos,
                  read.find("parsed 1 " + Hex(c.title) + " t@x.jp\n"))
            << read;
        EXPECT_NE(std::string::npos, read.find("envelope ['t@x.jp', 'a@x.jp']")) << read;
    }
}

TEST_F(MailSendTest, ServerAnswersBecomeMailErrors) {
    if (!HaveSmtp()) GTEST_SKIP() << g_smtp->missing;
    // The start of the address selects the answer in the server script. A refusal after DATA gives
    // 1114 and a refused recipient 1115, but 421 gives 1113 although it too comes as the answer to
    // a recipient.
    struct Case {
        const char* to;
        const char* expected;
        const char* reply;
    } cases[] = {{"d552@example.jp", "MailException 1114", "552"},
                 {"r550@example.jp", "MailException 1115", "550"},
                 {"r450@example.jp", "MailException 1115", "450"},
                 {"r553@example.jp", "MailException 1115", "553"},
                 {"r421@example.jp", "MailException 1113", "421"}};
    const int before = g_smtp->Count();
    for (const Case& c : cases) {
        NextRun(false);
        Compose({{"To", c.to}, {"Data", "x"}});
        EXPECT_EQ(c.expected, Send()) << c.to;
        // Position 0 is required: the reply to the user has to begin with the server's own code.
        EXPECT_EQ(0u, ReplyString().find(c.reply)) << ReplyString();
    }
    NextRun(false);
    // A port nobody listens on and, below, a host name that cannot be resolved both give 1112. The
    // top-level domain "invalid" is reserved and does not resolve.
    m_server->SetInt("SMTPPort", ClosedPort());
    Compose({{"To", "a@example.jp"}, {"Data", "x"}});
    EXPECT_EQ("MailException 1112", Send());
    NextRun(false);
    FindMailServer(GetMailAccount()->GetValue("MailServerID").GetDWord())
        ->SetString("SMTP", "mail.nowhere.invalid");
    Compose({{"To", "a@example.jp"}, {"Data", "x"}});
    EXPECT_EQ("MailException 1112", Send());
    EXPECT_EQ(before, g_smtp->Count());
    // Nothing of the failed sends was committed.
    NextRun(true);
    // The last failed send belongs to a run that ended with a commit, so the zero shows that the
    // failure itself left the total alone and not just that the run was dropped.
    EXPECT_EQ(0u, GetSentTotal());
}

}  // namespace

namespace {

// The outer level holds a body in two forms, plain and HTML, and two attachments. Only the
// attachments are to be forwarded: the image, whose 12 base64 characters with one pad give 8
// bytes, and the list with 3 bytes, since the line break before a boundary belongs to the
// boundary.
constexpr const char* kForwardedMail =
    "From: a@example.jp\r\n"
    "To: taro@example.jp\r\n"
    "Subject: with parts\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
    "\r\n"
    "--outer\r\n"
    "Content-Type: multipart/alternative; boundary=\"inner\"\r\n"
    "\r\n"
    "--inner\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\n"
    "\r\n"
    "plain text\r\n"
    "--inner\r\n"
    "Content-Type: text/html; charset=us-ascii\r\n"
    "\r\n"
    "<p>html text</p>\r\n"
    "--inner--\r\n"
    "--outer\r\n"
    "Content-Type: image/png; name=\"dot.png\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "iVBORw0KGgo=\r\n"
    "--outer\r\n"
    "Content-Type: text/csv; name=\"list.csv\"\r\n"
    "\r\n"
    "a,b\r\n"
    "--outer--\r\n";

// Forwarded parts, the mobile pages' stored signature, the icon of the
// answered mail and the unsent element the mail was composed from.
TEST_F(MailSendTest, ForwardsPartsAndUpdatesTheComposeSources) {
    if (!HaveSmtp()) GTEST_SKIP() << g_smtp->missing;
    REQUIRE_COMPONENT(test_components::PythonHas("email"), "python3");
    HDatabase* database = PersonalDatabase();
    HObject* mail = database->CreateObject("Mail");
    ASSERT_EQ(1, Personal()->SetObject("ForwardedMail", mail));
    WriteDataFile({"Personal", std::to_string(UserID(0)), std::to_string(mail->GetOID())},
                  kForwardedMail);
    const uint32_t signature = AddSignature("short", "-- mobile");
    HValue time;
    time.SetTimeStamp(1700000000);
    HTarget* answered = NewMyFolderElement(GetMyFolderMap(), "Mail", time, time, nullptr);
    HTarget* unsent = NewMyFolderElement(GetUnsentMailMap(), "SentMail", time, time, nullptr);
    // The time is the key under which the unsent map holds the element, so the element's own
    // TimeStamp must equal the one it was inserted with. The Contains check after the send uses
    // the same pair of time and ID.
    unsent->SetValue("TimeStamp", time);
    const int before = g_smtp->Count();
    Compose({{"To", "a@example.jp"},
             {"Data", "see attached"},
             {"Forward", std::to_string(mail->GetOID())},
             {"Smart", "1"},
             {"SignatureID", std::to_string(signature)},
             {"MailIconOID", std::to_string(answered->GetOID())},
             {"MailIconType", "Forward"},
             {"UnsentID", std::to_string(unsent->GetOID())}});
    ASSERT_EQ("none", Send()) << ReplyString();
    ASSERT_EQ(before + 1, g_smtp->Count());
    const std::string read = ReadMessage(before);
    EXPECT_NE(std::string::npos, read.find("body 'see attached\\n-- mobile")) << read;
    EXPECT_NE(std::string::npos, read.find("file dot.png image/png 8 ")) << read;
    EXPECT_NE(std::string::npos, read.find("file list.csv text/csv 3 ")) << read;
    EXPECT_EQ(std::string::npos, read.find("html text")) << read;
    EXPECT_STREQ("Forward", answered->GetValue("MailIconType").GetText());
    auto* unsentMap = static_cast<HMap*>(GetUnsentMailMap()->QueryType(HTYPE_MAP));
    EXPECT_EQ(0, unsentMap->Contains(time, unsent->GetOID()));
    // Taken before NextRun, since the pointer is not to be used in the next run.
    const uint32_t unsentID = unsent->GetOID();
    NextRun(true);
    EXPECT_NE(nullptr, LoadObjectByID(GetMyFolderMap(), unsentID));  // the element stays
    HObject* sent = LoadObjectByID(GetMyFolderMap(), m_sent);
    ASSERT_NE(nullptr, sent);
    auto* files = static_cast<HCollection*>(sent->GetObject("Files")->QueryType(HTYPE_COLLECTION));
    ASSERT_EQ(2, files->GetCount());
    // The entries keep the order of the parts in the forwarded mail. SaveFiles is not set in this
    // test, yet the size and the bytes of the forwarded part are stored with the sent copy, unlike
    // those of a draft file.
    HObject* kept = files->GetHead();
    EXPECT_STREQ("dot.png", kept->GetValue("FileName").GetText());
    EXPECT_EQ(8, kept->GetValue("Size").GetInt());
    std::ifstream copy(FileDirectory() + "/Personal/" + std::to_string(UserID(0)) + "/" +
                       std::to_string(kept->GetOID()), std::ios::binary);
    EXPECT_EQ(std::string("\x89PNG\r\n\x1a\n", 8),
              std::string(std::istreambuf_iterator<char>(copy), {}));

    // Forwarding an object that is no received mail is 501.
    Compose({{"To", "a@example.jp"}, {"Data", "x"}, {"Forward", std::to_string(m_sent)}});
    EXPECT_EQ("ServerException 501", Send());
    // Another user's draft file entry is not found.
    NextRun(false, 1);
    const uint32_t theirs = DraftFileOf(1, "theirs.txt", "secret");
    // The other user's entry is committed before the login changes back. It therefore exists in
    // the store, and the 501 comes from its belonging to someone else.
    NextRun(true, 0);
    Compose({{"To", "a@example.jp"}, {"Data", "x"}, {"File", std::to_string(theirs)}});
    EXPECT_EQ("ServerException 501", Send());
}

// A mail composed in the Unsent folder and sent from there. The first send
// names an unsent ID while the user has no Unsent folder yet; the folder
// is still to be had afterwards. Once the server took the second mail,
// everything of the send is stored and the composed mail has left Unsent
// (the element itself is kept).
TEST_F(MailSendTest, SendingFromUnsentStoresTheSendAndLeavesUnsent) {
    if (!HaveSmtp()) GTEST_SKIP() << g_smtp->missing;
    HValue time;
    time.SetTimeStamp(1700000000);
    const uint32_t answered =
        NewMyFolderElement(GetMyFolderMap(), "Mail", time, time, nullptr)->GetOID();
    // This ID names an element that lies in no Unsent folder. The send must still succeed and
    // leave the element without a folder.
    Compose({{"To", "a@example.jp"}, {"Data", "first"}, {"UnsentID", std::to_string(answered)}});
    ASSERT_EQ("none", Send()) << ReplyString();
    NextRun(true);
    EXPECT_EQ(nullptr, GetElementFolder(FindMyFolderElement(answered)));  // never in Unsent

    Compose({{"MemoFID", "Unsent"},
             {"To", "jiro@example.jp"},
             {"Subject", "from Unsent"},
             {"Data", "composed in Unsent"}});
    uint32_t draft = 0;
    ASSERT_EQ("none", Raised([&] { draft = SaveMailToFolder(GetCGIArgs(), 0); }));
    ASSERT_EQ(GetUnsentFolder()->GetOID(), GetElementFolderID(draft));
    const uint32_t todo = AddToDo("answer mail", "", HDate(), 0, "", 0, nullptr, 0, 0, 0);
    // The composed mail and the to-do item are stored first, so the send below works on objects
    // from an earlier run, as when a user returns to a mail later.
    NextRun(true);
    // The first send has already counted its text, so the second one is measured as a difference:
    // 18 bytes for "composed in Unsent".
    const uint64_t sentBefore = GetSentTotal();
    const int before = g_smtp->Count();
    Compose({{"To", "jiro@example.jp"},
             {"Subject", "from Unsent"},
             {"Data", "composed in Unsent"},
             {"UnsentID", std::to_string(draft)},
             {"TDID", std::to_string(todo)},
             {"MailIconOID", std::to_string(answered)},
             {"MailIconType", "Reply"}});
    ASSERT_EQ("none", Send()) << ReplyString();
    ASSERT_EQ(before + 1, g_smtp->Count());

    NextRun(true);
    HObject* sent = LoadObjectByID(GetMyFolderMap(), m_sent);
    ASSERT_NE(nullptr, sent);
    EXPECT_EQ(GetSentFolder()->GetOID(), GetElementFolderID(m_sent));
    const int32_t size = static_cast<int32_t>(std::strlen("composed in Unsent"));
    EXPECT_EQ(size, sent->GetValue("Size").GetInt());
    EXPECT_EQ(sentBefore + static_cast<uint64_t>(size), GetSentTotal());
    EXPECT_EQ(1, GetToDoItem(todo)->GetValue("Finish").GetInt());
    EXPECT_STREQ("Reply", FindMyFolderElement(answered)->GetValue("MailIconType").GetText());
    EXPECT_NE(nullptr, GetMailHistoryList("jiro@example.jp")->Lookup(m_sent));
    HTarget* composed = FindMyFolderElement(draft);
    ASSERT_NE(nullptr, composed);
    EXPECT_EQ(nullptr, GetElementFolder(composed));
    // Leaving the folder has to be reflected in two counters, that of the unsent map and that of
    // the folder's list of new items.
    EXPECT_EQ(0, GetUnsentMailMap()->GetValue("Count").GetInt());
    EXPECT_EQ(0, GetFolderWhatsNew(GetUnsentFolder())->GetValue("Count").GetInt());
}

}  // namespace
