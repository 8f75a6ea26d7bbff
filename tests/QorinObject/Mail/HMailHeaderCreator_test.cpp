// The notification header fields and their digest: values as written
// (cut, encoded, line breaks made blanks), the Date form in two time zones,
// and whole sends to a loopback aiosmtpd (started by the test, stopped by
// its process ID) whose saved messages are read with Python's email
// package and checked by the receiving rule written in Python
// (tests/QorinObject/Mail/notify_headers.py) and by VerifyNotifyDigest.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QorinObject/Mail/HMailHeaderCreator.h"
#include "QorinObject/ModuleTestDriver.h"
#include "TestComponents.h"
#include "maillib/PythonOracle.h"
#include "maillib/SmtpMessage.h"

namespace {

namespace fs = std::filesystem;

// 41 characters, as every program of the family shares one.
constexpr const char* kFixedText = "test-only shared digest text 0123456789ab";

std::string Source() {
    const char* source = std::getenv("QORIN_SOURCE_DIR");
    return source != nullptr ? source : "";
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

constexpr const char* kServerScript = R"PY(
import os, sys, asyncio
try:
    from aiosmtpd.smtp import SMTP
except Exception:
    sys.exit(77)
workdir = sys.argv[1]

class Handler:
    async def handle_DATA(self, server, session, envelope):
        n = len([f for f in os.listdir(workdir) if f.endswith(".eml")])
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

// The loopback server, stopped by its process ID when the test ends.
struct SmtpServer {
    std::string dir;
    pid_t pid = -1;
    int port = 0;
    std::string missing;
    SmtpServer() {
        char pattern[] = "/tmp/notify_smtp_XXXXXX";
        dir = mkdtemp(pattern);
        std::ofstream(dir + "/server.py") << kServerScript;
        fs::create_directories(dir + "/mails");
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            test_components::RestoreDefaultSignals();
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            const std::string script = dir + "/server.py", mails = dir + "/mails";
            execl("/usr/bin/python3", "python3", script.c_str(), mails.c_str(), nullptr);
            _exit(77);
        }
        for (int waited = 0; waited < 15000; waited += 10) {
            std::ifstream ready(dir + "/mails/ready");
            if (ready >> port) return;
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                missing = "aiosmtpd (python3-aiosmtpd)";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        missing = "aiosmtpd did not become ready";
    }
    ~SmtpServer() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string Mail(int n) const { return dir + "/mails/" + std::to_string(n) + ".eml"; }
};

struct Message {
    Message() { SmtpMessageInit(&m); }
    ~Message() { SmtpMessageFree(&m); }
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    // The X- fields added so far, in order, as written.
    std::vector<std::string> Fields() const {
        std::vector<std::string> fields;
        if (m.extraHeaders == nullptr || m.extraHeaders->data == nullptr) return fields;
        const char* p = reinterpret_cast<const char*>(m.extraHeaders->data);
        const char* end = p + m.extraHeaders->length;
        while (p < end) {
            fields.emplace_back(p);
            p += fields.back().size() + 1;
        }
        return fields;
    }
    SmtpMessage m;
};

// Restores the time zone the runner set when the test ends.
struct ZoneGuard {
    std::string old;
    bool had = false;
    ZoneGuard() {
        if (const char* tz = std::getenv("TZ")) {
            old = tz;
            had = true;
        }
    }
    ~ZoneGuard() {
        had ? setenv("TZ", old.c_str(), 1) : unsetenv("TZ");
        tzset();
    }
    void Set(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
};

class MailHeaderCreatorTest : public module_test::ModuleTest {
protected:
    void WriteIni(const std::string& fixed) {
        std::ofstream(std::string(RootDirectory().GetText()) + "qorin.ini")
            << "[Server]\nUseHttpHost=Off\n[Mail]\nNotifyDigestText=" << fixed << "\n";
    }
};

TEST_F(MailHeaderCreatorTest, ValuesAreCutWholeAndNeverBreakTheLine) {
    Message message;
    HMailHeaderCreator creator(&message.m);
    const std::string kanji = "\x8a\xbf";      // one double-byte character
    const std::string trailLead = "\x88\x9f";  // its trail byte lies in the lead range
    struct Case {
        std::string value;
        std::string written;
    } cases[] = {
        {std::string(200, 'a'), std::string(128, 'a')},
        {std::string(128, 'b'), std::string(128, 'b')},
        {std::string(127, 'c') + kanji, std::string(127, 'c')},
        {"  lead blanks", "  lead blanks"},
        {"line\r\nBcc: evil@example.jp", "line  Bcc: evil@example.jp"},
        // The whole character is kept (JIS 0x3021), the bytes after it cut.
        {std::string(126, 'd') + trailLead + "zz",
         std::string(126, 'd') + " =?iso-2022-jp?B?GyRCMCEbKEI=?="},
        {"\x93\xfa\x96\x7b\x8c\xea", "=?iso-2022-jp?B?GyRCRnxLXDhsGyhC?="},
    };
    for (const Case& c : cases) {
        const HString written = creator.EncodeValue(c.value.c_str());
        const std::string text(written.GetText(), written.GetLength());
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
        EXPECT_EQ(text, c.written);
    }
    EXPECT_FALSE(creator.AddHeader("Brenla-Notify-App-Name", ""));
    EXPECT_FALSE(creator.AddHeader("", "x"));
    EXPECT_FALSE(creator.AddHeader(nullptr, "x"));
    EXPECT_FALSE(creator.AddHeader("Brenla-Notify-App-Name", nullptr));
    EXPECT_TRUE(message.Fields().empty());
    EXPECT_TRUE(creator.AddHeader("Brenla-Notify-Name", "  lead blanks"));
    EXPECT_EQ(message.Fields(), std::vector<std::string>{"X-Brenla-Notify-Name:   lead blanks"});
    EXPECT_EQ(std::string(creator.GetDigestText().GetText()), "lead blanks-");
}

TEST_F(MailHeaderCreatorTest, DateInTheLocalZone) {
    ZoneGuard zone;
    const time_t winter = 1768478400;  // 2026-01-15 12:00:00 UTC
    struct Case {
        const char* zone;
        time_t time;
        const char* value;
    } cases[] = {
        {"Asia/Tokyo", winter, "Thu, 15 Jan 2026 21:00:00 +0900"},
        {"America/St_Johns", winter, "Thu, 15 Jan 2026 08:30:00 -0330"},
        {"UTC", 1796895485, "Thu, 10 Dec 2026 09:38:05 +0000"},
    };
    for (const Case& c : cases) {
        zone.Set(c.zone);
        Message message;
        HMailHeaderCreator creator(&message.m);
        EXPECT_TRUE(creator.AddDateHeader(c.time));
        EXPECT_EQ(message.Fields(),
                  std::vector<std::string>{std::string("X-Brenla-Notify-Date: ") + c.value})
            << c.zone;
    }
}

// The database application's fields, an empty one, a long one, a Japanese
// one, one with leading blanks and one with a line break, then the digest.
void AddNotificationFields(HMailHeaderCreator& creator) {
    EXPECT_TRUE(creator.AddHeader("Brenla-Notify-App-Name", "Brenla Tamvik"));
    EXPECT_TRUE(creator.AddHeader("Brenla-Notify-App-Ver", "9.0"));
    const std::string url = "http://example.jp/qorin.cgi?page=DB&id=4&x=";
    EXPECT_TRUE(creator.AddHeader("Brenla-Notify-App-URL", (url + std::string(200 - url.size(), 'u')).c_str()));
    EXPECT_FALSE(creator.AddHeader("Brenla-Notify-App-UniqueID", ""));
    EXPECT_TRUE(creator.AddDateHeader(1796895485));
    // "ログイン前ユーザー"
    EXPECT_TRUE(creator.AddHeader("Brenla-Notify-Name",
                                  "\x83\x8d\x83\x4f\x83\x43\x83\x93\x91\x4f\x83\x86\x81\x5b\x83\x55\x81\x5b"));
    std::string subject;
    for (int i = 0; i < 70; ++i) subject += "\x93\xfa";  // 140 bytes of one kanji
    EXPECT_TRUE(creator.AddHeader("Brenla-Notify-Subject", subject.c_str()));
    EXPECT_TRUE(creator.AddHeader("Brenla-Notify-Abstract", "   three blanks"));
    EXPECT_TRUE(creator.AddHeader("Brenla-Notify-Icon-URL", "http://example.jp/i.png\r\nBcc: evil@example.jp"));
    EXPECT_TRUE(creator.AddDigestHeader());
}

TEST_F(MailHeaderCreatorTest, SentFieldsPassTheReceivingRule) {
    REQUIRE_COMPONENT(test_components::HavePython("email"), "python3 with email");
    REQUIRE_COMPONENT(!Source().empty(), "QORIN_SOURCE_DIR");
    SmtpServer server;
    REQUIRE_COMPONENT(server.missing.empty(), server.missing);
    ZoneGuard zone;
    zone.Set("Asia/Tokyo");

    for (const std::string& fixed : {std::string(kFixedText), std::string()}) {
        SCOPED_TRACE(fixed.empty() ? "no digest text" : "digest text");
        WriteIni(fixed);
        HString configured;
        GetNotifyDigestText(configured);
        EXPECT_EQ(std::string(configured.GetText()), fixed);
        const int n = fixed.empty() ? 1 : 0;
        {
            Message message;
            ASSERT_EQ(SmtpSetServer(&message.m, "127.0.0.1", server.port, kSmtpEncryptNone), 1);
            ASSERT_EQ(SmtpMessageSetFrom(&message.m, "notify@example.jp"), 1);
            ASSERT_EQ(SmtpMessageAddTo(&message.m, "taro@example.jp"), 1);
            ASSERT_EQ(SmtpMessageSetSubject(&message.m, "record changed"), 1);
            ASSERT_EQ(SmtpMessageSetBody(&message.m, "body\r\n", "text/plain"), 1);
            HMailHeaderCreator creator(&message.m);
            AddNotificationFields(creator);
            ASSERT_EQ(SmtpMessageSend(&message.m, nullptr), 1) << message.m.error;
        }
        const std::string raw = ReadFile(server.Mail(n));
        ASSERT_FALSE(raw.empty());
        bool ok = false;
        const std::string out = test_components::CommandOutput(
            "python3 '" + Source() + "/tests/QorinObject/Mail/notify_headers.py' '" +
            server.Mail(n) + "' '" + oracle::Hex(fixed) + "' 2>&1");
        ok = !out.empty();
        ASSERT_TRUE(ok);
        std::map<std::string, std::string> lines;
        std::map<std::string, std::pair<std::string, std::string>> fields;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string kind, a, b, c;
            words >> kind >> a >> b >> c;
            if (kind == "FIELD") {
                fields[a] = {oracle::Unhex(b), oracle::Unhex(c)};
            } else {
                lines[kind] = a + (b.empty() ? "" : " " + b);
            }
        }
        EXPECT_EQ(lines["NAMES"],
                  "X-Brenla-Notify-App-Name,X-Brenla-Notify-App-Ver,X-Brenla-Notify-App-URL,"
                  "X-Brenla-Notify-Date,X-Brenla-Notify-Name,X-Brenla-Notify-Subject,"
                  "X-Brenla-Notify-Abstract,X-Brenla-Notify-Icon-URL")
            << out;
        EXPECT_EQ(fields["X-Brenla-Notify-Date"].first, "Thu, 10 Dec 2026 18:38:05 +0900");
        EXPECT_EQ(lines["DATE"], "1796895485");
        const std::string url = "http://example.jp/qorin.cgi?page=DB&id=4&x=";
        EXPECT_EQ(fields["X-Brenla-Notify-App-URL"].first, url + std::string(128 - url.size(), 'u'));
        // 64 whole characters, as several encoded words on one line.
        std::string subject;
        for (int i = 0; i < 64; ++i) subject += "\x93\xfa";
        EXPECT_EQ(fields["X-Brenla-Notify-Subject"].second, subject);
        EXPECT_GT(std::count(fields["X-Brenla-Notify-Subject"].first.begin(),
                             fields["X-Brenla-Notify-Subject"].first.end(), '?'), 4);
        EXPECT_EQ(fields["X-Brenla-Notify-Name"].second,
                  "\x83\x8d\x83\x4f\x83\x43\x83\x93\x91\x4f\x83\x86\x81\x5b\x83\x55\x81\x5b");
        EXPECT_EQ(fields["X-Brenla-Notify-Name"].first.rfind("=?iso-2022-jp?B?", 0), 0u);
        EXPECT_NE(raw.find("X-Brenla-Notify-Abstract:    three blanks\r\n"), std::string::npos);
        EXPECT_EQ(fields["X-Brenla-Notify-Icon-URL"].first,
                  "http://example.jp/i.png  Bcc: evil@example.jp");
        EXPECT_EQ(lines["BCC"], "0");

        const size_t headerEnd = raw.find("\r\n\r\n");
        ASSERT_NE(headerEnd, std::string::npos);
        const std::string header = raw.substr(0, headerEnd + 2);
        std::istringstream digest(lines["DIGEST"]);
        std::string recomputed, given;
        digest >> recomputed >> given;
        if (fixed.empty()) {
            EXPECT_EQ(given, "none");
            EXPECT_FALSE(VerifyNotifyDigest(header.data(), static_cast<int32_t>(header.size()),
                                            kFixedText));
            continue;
        }
        EXPECT_EQ(given, recomputed);
        // The digest is the last field.
        const size_t last = header.rfind("\r\nX-");
        EXPECT_EQ(header.compare(last + 2, 23, "X-Brenla-Notify-Digest:"), 0);
        HString input;
        BuildNotifyDigestInput(header.data(), static_cast<int32_t>(header.size()), kFixedText, input);
        EXPECT_TRUE(VerifyNotifyDigest(header.data(), static_cast<int32_t>(header.size()), kFixedText));
        EXPECT_FALSE(VerifyNotifyDigest(header.data(), static_cast<int32_t>(header.size()),
                                        "another text of forty-one characters....."));
        EXPECT_FALSE(VerifyNotifyDigest(header.data(), static_cast<int32_t>(header.size()), ""));
        std::string changed = header;
        changed[changed.find("Brenla Tamvik")] = 'b';
        EXPECT_FALSE(VerifyNotifyDigest(changed.data(), static_cast<int32_t>(changed.size()), kFixedText));
        // Lower-case field names count the same.
        std::string lower = header;
        for (size_t at = 0; (at = lower.find("X-Brenla-Notify-App-Name", at)) != std::string::npos;) {
            lower.replace(at, 24, "x-brenla-notify-app-name");
        }
        EXPECT_TRUE(VerifyNotifyDigest(lower.data(), static_cast<int32_t>(lower.size()), kFixedText));
    }
}

}  // namespace
