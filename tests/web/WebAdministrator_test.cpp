// Who administers, through the loopback web server: without administrator
// settings only a request from the installation's own host does (the
// harness hands the program another client address to show a visitor from
// the network); with an administrator password the visitor logs in with
// "_System=Admin" and holds the session's token for the session's life. And
// a page cannot open another user's personal database, nor move the login
// user's own writes into it. Headless chromium tries both from a page.

#include <gtest/gtest.h>

#include <strings.h>

#include <fstream>
#include <memory>
// g++ 12 reports std::function members of std::regex's own automaton as
// maybe used uninitialised: a false positive of its flow analysis.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <string>
#include <vector>

#include "TestComponents.h"
#include "web/WebTestSupport.h"

namespace {

using web_test::Answer;
using web_test::Quote;
using web_test::WebInstallation;

// A documentation address (RFC 5737): the program sees it, nothing is sent.
const char kRemote[] = "REMOTE_ADDR=192.0.2.10";
// 2026-12-13 09:00:00 in Tokyo.
constexpr long kLoginTime = 1797120000;
constexpr long kSessionSeconds = 600;

// The administrator's page: the general system's check, then the answer.
const char kAdminPage[] = "'$System.Access Admin\nADMIN-OK\n";

// The MD5 digest of "secret", as the system's default password mode makes it.
const char kSecretDigest[] = "5ebe2294ecd0e0f08eab7690d2a6ee69";

// The error page of the installation shows the run's code; the header line
// is not sent once a page has begun its output.
const char kErrorPage[] = "ERROR[$System.Error]\n";

// The code the error page shows, "" when the page ran.
std::string ErrorOf(const Answer& answer) {
    std::smatch match;
    if (std::regex_search(answer.body, match, std::regex("ERROR\\[([0-9]+)\\]"))) return match[1];
    return "";
}

bool Granted(const Answer& answer) {
    return answer.body.find("ADMIN-OK") != std::string::npos && ErrorOf(answer).empty();
}

// The session ID the cookie of an answer sets, "" when none.
std::string SessionID(const Answer& answer) {
    for (const auto& [name, value] : answer.headers) {
        std::smatch match;
        if (strcasecmp(name.c_str(), "Set-Cookie") == 0 &&
            std::regex_search(value, match, std::regex("^VIROZIDERIV=([0-9a-f]{48});"))) {
            return match[1];
        }
    }
    return "";
}

class WebAdministratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_COMPONENT(web_test::HarnessAvailable(), "nginx, fcgiwrap and python3");
        site_ = std::make_unique<WebInstallation>("mixed");
        ASSERT_TRUE(site_->Ready()) << site_->Error();
        site_->WritePage("AdminOnly", kAdminPage);
        site_->WritePage("Error", kErrorPage);
        site_->WritePage("ErrorWarning", kErrorPage);
        SetClock(0);
    }

    // qorin.ini with sessions of kSessionSeconds and, unless time is 0, the
    // run's request time fixed (the [System] option; a browser would drop
    // cookies that expire by the real clock).
    void SetClock(long time) {
        std::ofstream ini(site_->Root() + "/qorin.ini");
        ini << "[PAPI]\nlog_file=\n[Server]\nSessionExpires=" << kSessionSeconds
            << "\n[Env]\n[Cookie]\n";
        if (time != 0) ini << "[System]\nTimeStamp=ts." << time << "\n";
    }
    void WriteAdminFile(const std::string& text) {
        std::ofstream(site_->Root() + "/vesk5/data/admin") << text;
    }
    // Requests through the harness, the program seeing env (NAME=VALUE)
    // when given.
    std::vector<Answer> Fetch(const std::vector<std::string>& targets, const char* env) {
        if (env == nullptr) return site_->Fetch(targets);
        return site_->Fetch(targets, {env});
    }

    std::unique_ptr<WebInstallation> site_;
};

TEST_F(WebAdministratorTest, WithoutSettingsOnlyTheInstallationsOwnHostAdministers) {
    std::vector<Answer> remote = Fetch({"GET ?page=AdminOnly"}, kRemote);
    ASSERT_EQ(remote.size(), 1u) << site_->Error();
    EXPECT_EQ(ErrorOf(remote[0]), "10104") << remote[0].body;
    EXPECT_EQ(remote[0].body.find("ADMIN-OK"), std::string::npos);
    // A forwarded-for header is the client's to write: it changes nothing.
    remote = Fetch({"CURL\t?page=AdminOnly\t-H\tX-Forwarded-For: 127.0.0.1"}, kRemote);
    ASSERT_EQ(remote.size(), 1u) << site_->Error();
    EXPECT_EQ(ErrorOf(remote[0]), "10104");

    for (const char* local : {"REMOTE_ADDR=127.0.0.1", "REMOTE_ADDR=127.8.9.10", "REMOTE_ADDR=::1",
                              "REMOTE_ADDR=::ffff:127.0.0.1"}) {
        std::vector<Answer> answers = Fetch({"GET ?page=AdminOnly"}, local);
        ASSERT_EQ(answers.size(), 1u) << site_->Error();
        EXPECT_TRUE(Granted(answers[0])) << local << answers[0].body;
    }
    // nginx's own address of the connection: loopback.
    std::vector<Answer> own = Fetch({"GET ?page=AdminOnly"}, nullptr);
    ASSERT_EQ(own.size(), 1u) << site_->Error();
    EXPECT_TRUE(Granted(own[0])) << own[0].body;
}

// With an administrator password nobody is an administrator by address;
// the login with the password from a page makes the visitor one for his
// session's life, counted from the login.
TEST_F(WebAdministratorTest, AdministratorLogsInWithThePasswordAndHoldsTheTokenForTheSession) {
    WriteAdminFile(std::string(kSecretDigest) + ":1700000000\n");
    SetClock(kLoginTime);
    std::vector<Answer> before =
        Fetch({"GET ?page=AdminOnly", "CURL\t?page=AdminOnly&ShowPost=1\t--data\t"
                                      "_System=Admin&_SystemMethod=post&Password=wrong"},
              nullptr);
    ASSERT_EQ(before.size(), 2u) << site_->Error();
    EXPECT_EQ(ErrorOf(before[0]), "10104");
    EXPECT_EQ(ErrorOf(before[1]), "10202");

    std::vector<Answer> login = Fetch({"CURL\t?page=AdminOnly&ShowPost=1\t--data\t"
                                       "_System=Admin&_SystemMethod=post&Password=secret"},
                                      kRemote);
    ASSERT_EQ(login.size(), 1u) << site_->Error();
    EXPECT_TRUE(Granted(login[0])) << ErrorOf(login[0]) << login[0].body;
    const std::string id = SessionID(login[0]);
    ASSERT_FALSE(id.empty());
    const std::string withSession = "CURL\t?page=AdminOnly\t-H\tCookie: VIROZIDERIV=" + id;

    const struct {
        long later;
        bool granted;
    } cases[] = {{kSessionSeconds - 100, true}, {kSessionSeconds, true}, {kSessionSeconds + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.later);
        SetClock(kLoginTime + c.later);
        std::vector<Answer> answers = Fetch({withSession, "GET ?page=AdminOnly"}, kRemote);
        ASSERT_EQ(answers.size(), 2u) << site_->Error();
        EXPECT_EQ(Granted(answers[0]), c.granted) << ErrorOf(answers[0]) << answers[0].body;
        if (!c.granted) {
            EXPECT_EQ(ErrorOf(answers[0]), "10104");
        }
        // Without the session's cookie the same visitor is nobody.
        EXPECT_EQ(ErrorOf(answers[1]), "10104");
    }
}

// Personal objects through "GetObject": the login user's own (number 0 or
// his ID) are his; another user's are refused (10103) to a visitor from the
// network, and an administrator (here: from the host, no settings) reads
// them without his own writes moving there. The stores are read back with
// Python's sqlite3.
TEST_F(WebAdministratorTest, APageCannotOpenAnotherUsersPersonalDatabase) {
    REQUIRE_COMPONENT(test_components::PythonHas("sqlite3"), "python3");
    // User 4 has "LibraryImageView" 1 in his personal root (object 2); user
    // 3 logs in (no password in the sample).
    site_->WritePage("Other",
                     "'set $o = $System.GetObject 2 Personal $n\n"
                     "<p id=\"other\">[$o.LibraryImageView]</p>\n"
                     "'set $p = $System.Personal\n"
                     "'$p.Mark = mine\n"
                     "done\n");
    // The login form's fields go in the body: an empty value in the query
    // string is no argument.
    auto as3 = [](const char* number) {
        return std::string("CURL\t?page=Other&n=") + number +
               "\t--data\t_System=Login&_Login=1&_ID=3&Password=";
    };
    std::vector<Answer> remote = Fetch({as3("4"), as3("0"), as3("3")}, kRemote);
    ASSERT_EQ(remote.size(), 3u) << site_->Error();
    EXPECT_EQ(ErrorOf(remote[0]), "10103") << remote[0].body;
    EXPECT_EQ(remote[0].body.find("[1]"), std::string::npos);
    // His own file, by 0 or by his ID: object 2 is his root, without the flag.
    for (int i : {1, 2}) {
        EXPECT_TRUE(ErrorOf(remote[i]).empty()) << remote[i].body;
        EXPECT_NE(remote[i].body.find("<p id=\"other\">[]</p>"), std::string::npos)
            << remote[i].body;
    }
    // Nobody logged in names user 4: refused as well.
    std::vector<Answer> anonymous = Fetch({"GET ?page=Other&n=4"}, kRemote);
    ASSERT_EQ(anonymous.size(), 1u) << site_->Error();
    EXPECT_EQ(ErrorOf(anonymous[0]), "10103");

    std::vector<Answer> local = Fetch({as3("4")}, nullptr);
    ASSERT_EQ(local.size(), 1u) << site_->Error();
    EXPECT_TRUE(ErrorOf(local[0]).empty()) << local[0].body;
    EXPECT_NE(local[0].body.find("<p id=\"other\">[1]</p>"), std::string::npos) << local[0].body;

    // "Mark" was written by user 3's own page runs into his file only.
    const std::string script =
        "import sqlite3,sys\n"
        "for uid in (3, 4):\n"
        "    c = sqlite3.connect('%s/vesk5/data/personal/%d.odbx' % (sys.argv[1], uid))\n"
        "    rows = [bytes(r[0]) for r in c.execute('SELECT object_data FROM vesk_main')]\n"
        "    print(uid, sum(b'Mark' in r and b'mine' in r for r in rows))\n";
    std::ofstream(site_->Root() + "/marks.py") << script;
    EXPECT_EQ(test_components::CommandOutput("python3 " + Quote(site_->Root() + "/marks.py") + " " +
                                             Quote(site_->Root())),
              "3 1\n4 0\n");
}

// A page in headless chromium, seen from another address, tries both: the
// administrator page before and after the login from a form, and another
// user's personal object.
TEST_F(WebAdministratorTest, HeadlessChromiumTriesAdministrationAndAnotherUsersObject) {
    REQUIRE_COMPONENT(std::system("command -v chromium >/dev/null 2>&1") == 0, "chromium");
    WriteAdminFile(std::string(kSecretDigest) + ":1700000000\n");
    site_->WritePage("Other", "'set $o = $System.GetObject 2 Personal 4\n[$o.LibraryImageView]\n");
    site_->WritePage(
        "Try",
        "Content-Type: text/html\n"
        "\n"
        "<html><body><div id=\"out\">pending</div>\n"
        "<script>\n"
        "const out = [];\n"
        "async function get(query, body) {\n"
        "  const r = await fetch('/qorin.cgi?' + query, body ? {method: 'POST', body: body,\n"
        "    headers: {'Content-Type': 'application/x-www-form-urlencoded'}} : {});\n"
        "  const text = await r.text();\n"
        "  const error = /ERROR\\[([0-9]+)\\]/.exec(text);\n"
        "  out.push((error ? error[1] : 'none') + ':' +\n"
        "           (text.indexOf('ADMIN-OK') >= 0 ? 'admin' : '-'));\n"
        "}\n"
        "(async function () {\n"
        "  await get('page=AdminOnly');\n"
        "  await get('page=AdminOnly&ShowPost=1', '_System=Admin&_SystemMethod=post&Password=secret');\n"
        "  await get('page=AdminOnly');\n"
        "  await get('page=Other', '_System=Login&_Login=1&_ID=3&Password=');\n"
        "  document.getElementById('out').textContent = 'RESULT[' + out.join(' ') + ']';\n"
        "})();\n"
        "</script>\n</body></html>\n");
    std::string dom;
    ASSERT_TRUE(web_test::Run("python3 " + Quote(web_test::SourceDir() + "/tests/web/chromium_dom.py") +
                                  " --cgi " + Quote(site_->Root() + "/qorin.cgi") +
                                  " --env TZ=Asia/Tokyo --env ASAN_OPTIONS=detect_leaks=0 --env " +
                                  kRemote + " " + Quote("?page=Try&ct=1") + " 2>&1",
                              &dom))
        << dom;
    // The login makes the next request an administrator's (its admin page
    // is the POST's, shown); another user's object stays refused.
    EXPECT_NE(dom.find("RESULT[10104:- none:admin none:admin 10103:-]"), std::string::npos) << dom;
}

}  // namespace
