// A user's own password change through the loopback web server: a logged-in
// user sets a new password with "_System=Password" in a POST and logs in
// with it afterwards; a change whose login no longer holds the right
// password, one asked for by a GET and one with a differing confirmation
// are refused, and the stored password stays as it was.

#include <gtest/gtest.h>
#include <strings.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TestComponents.h"
#include "odb/HCollection.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "web/WebTestSupport.h"

namespace {

using web_test::Answer;

// The stored MD5 digest of the user with that account ("?" when there is
// no such user).
std::string StoredDigest(const std::string& mainFile, const char* account) {
    HSQLiteDatabase db;
    if (!db.Open(mainFile.c_str(), HDatabase::kReadOnly)) return "?";
    std::string digest = "?";
    HObject* users = db.GetRootChild("Users");
    auto* list = users != nullptr ? static_cast<HCollection*>(users->QueryType(HTYPE_COLLECTION))
                                  : nullptr;
    for (HIterator* walk = list != nullptr ? list->GetIterator() : nullptr;
         walk != nullptr && walk->HasNext();) {
        HObject* user = walk->GetNext();
        if (std::string(user->GetValue("Account").GetText()) == account) {
            digest = user->GetValue("_md5").GetText();
        }
    }
    db.Close();
    return digest;
}

// MD5 of the text as 32 lower-case hex digits, from Python's hashlib.
std::string Md5(const std::string& text) {
    std::string out;
    web_test::Run("python3 -c 'import hashlib,sys; print(hashlib.md5(sys.argv[1].encode()).hexdigest())' " +
                      web_test::Quote(text),
                  &out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The installation of these tests: the sample's users (user3 without a
// password), a page naming the login user and the login page.
class PasswordSite : public web_test::WebInstallation {
public:
    PasswordSite() : WebInstallation("mixed") {
        if (!Ready()) return;
        WritePage("Who", "who [$System.Login.Account]\n");
        WritePage("Login", "login form\n");
    }
    std::string MainFile() const { return Root() + "/vesk5/data/tamvik.odbx"; }
};

std::string LogIn(const std::string& password) {
    return "CURL\t?page=Who\t--data-raw\t_System=Login&_Login=1&_Account=user3&Password=" + password;
}

// A request with the session cookie, a POST when there is a body; `from`
// is a further header line (an Origin or a Referer).
std::string WithCookie(const std::string& cookie, const std::string& query,
                       const std::string& body = "", const std::string& from = "") {
    std::string target = "CURL\t" + query + "\t-H\tCookie: " + cookie;
    if (!from.empty()) target += "\t-H\t" + from;
    if (!body.empty()) target += "\t--data-raw\t" + body;
    return target;
}

std::string ChromiumDom(const web_test::WebInstallation& site, const std::string& target) {
    std::string dom;
    web_test::Run("python3 " + web_test::Quote(web_test::SourceDir() + "/tests/web/chromium_dom.py") +
                      " --cgi " + web_test::Quote(site.Root() + "/qorin.cgi") +
                      " --env TZ=Asia/Tokyo --env ASAN_OPTIONS=detect_leaks=0 " +
                      web_test::Quote(target) + " 2>&1",
                  &dom);
    return dom;
}

TEST(WebPassword, AUserChangesHisPasswordAndLogsInWithIt) {
    REQUIRE_COMPONENT(web_test::HarnessAvailable() && web_test::Run("curl --version >/dev/null"),
                      "nginx, fcgiwrap, python3 and curl");
    PasswordSite site;
    ASSERT_TRUE(site.Ready()) << site.Error();
    const std::string mainFile = site.MainFile();
    const std::string newDigest = Md5("NewSecret1");
    ASSERT_EQ(newDigest.size(), 32u);
    ASSERT_EQ(StoredDigest(mainFile, "user3"), "");

    // Two sessions of the same user, both logged in with his (empty)
    // password.
    std::vector<Answer> answers = site.Fetch({LogIn(""), LogIn("")});
    ASSERT_EQ(answers.size(), 2u) << site.Error();
    const std::string first = web_test::SessionCookie(answers[0]);
    const std::string second = web_test::SessionCookie(answers[1]);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    ASSERT_NE(first, second);

    answers = site.Fetch(
        {WithCookie(first, "?page=Who", "_System=Password&Password=NewSecret1&Retype=NewSecret1")});
    ASSERT_EQ(answers.size(), 1u) << site.Error();
    EXPECT_EQ(answers[0].status, 200);
    EXPECT_EQ(answers[0].Header("X-Brenla-Error"), "");
    EXPECT_EQ(answers[0].body.substr(0, 12), "who [user3]\n") << answers[0].body;
    EXPECT_EQ(StoredDigest(mainFile, "user3"), newDigest);

    answers = site.Fetch({
        // The second session's login holds the old password: the change
        // asks for a login instead.
        WithCookie(second, "?page=Who", "_System=Password&Password=Evil2&Retype=Evil2"),
        // A GET never changes it, nor does a confirmation that differs.
        WithCookie(first, "?page=Who&_System=Password&Password=Get3&Retype=Get3"),
        WithCookie(first, "?page=Who", "_System=Password&Password=Other4&Retype=Other5"),
        // The first session still holds the login, with the new password.
        WithCookie(first, "?page=Who"),
    });
    ASSERT_EQ(answers.size(), 4u) << site.Error();
    EXPECT_EQ(answers[0].body.substr(0, 11), "login form\n") << answers[0].body;
    EXPECT_EQ(answers[1].Header("X-Brenla-Error"), "101");
    EXPECT_EQ(answers[2].Header("X-Brenla-Error"), "10203");
    EXPECT_EQ(answers[3].body.substr(0, 12), "who [user3]\n") << answers[3].body;
    EXPECT_EQ(StoredDigest(mainFile, "user3"), newDigest);

    // The new password logs in; the old one and a wrong one do not.
    answers = site.Fetch({LogIn("NewSecret1"), LogIn(""), LogIn("Evil2")});
    ASSERT_EQ(answers.size(), 3u) << site.Error();
    EXPECT_EQ(answers[0].body.substr(0, 12), "who [user3]\n") << answers[0].body;
    EXPECT_FALSE(web_test::SessionCookie(answers[0]).empty());
    for (size_t i = 1; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].Header("X-Brenla-Error"), "10101");
        EXPECT_EQ(answers[i].body.find("who [user3]"), std::string::npos) << answers[i].body;
    }
    EXPECT_EQ(StoredDigest(mainFile, "user3"), newDigest);
}

// The same change made from a page in headless chromium: the browser keeps
// the session cookie of its login and posts the change as a form does.
TEST(WebPassword, HeadlessChromiumChangesThePasswordFromAForm) {
    REQUIRE_COMPONENT(web_test::HarnessAvailable(), "nginx, fcgiwrap and python3");
    REQUIRE_COMPONENT(std::system("command -v chromium >/dev/null 2>&1") == 0, "chromium");
    PasswordSite site;
    ASSERT_TRUE(site.Ready()) << site.Error();
    const std::string mainFile = site.MainFile();
    site.WritePage(
        "Try",
        "Content-Type: text/html\n"
        "\n"
        "<html><body><div id=\"out\">pending</div>\n"
        "<script>\n"
        "const out = [];\n"
        "async function post(body) {\n"
        "  const r = await fetch('/qorin.cgi?page=Who', {method: 'POST', body: body,\n"
        "    headers: {'Content-Type': 'application/x-www-form-urlencoded'}});\n"
        "  const text = await r.text();\n"
        "  const error = r.headers.get('X-Brenla-Error') || 'none';\n"
        "  out.push(error + ':' + (text.indexOf('who [user3]') >= 0 ? 'who' : '-'));\n"
        "}\n"
        "(async function () {\n"
        "  await post('_System=Login&_Login=1&_Account=user3&Password=');\n"
        "  await post('_System=Password&Password=NewSecret1&Retype=NewSecret1');\n"
        "  await post('_System=Login&_Login=1&_Account=user3&Password=NewSecret1');\n"
        "  document.getElementById('out').textContent = 'RESULT[' + out.join(' ') + ']';\n"
        "})();\n"
        "</script>\n</body></html>\n");
    const std::string dom = ChromiumDom(site, "?page=Try&ct=1");
    EXPECT_NE(dom.find("RESULT[none:who none:who none:who]"), std::string::npos) << dom;
    EXPECT_EQ(StoredDigest(mainFile, "user3"), Md5("NewSecret1"));
}

// A form that a page of another site sends with the user's session cookie
// changes nothing: the request is refused with 10103 before it runs, and
// the login stays. The same change sent from the site's own page works.
TEST(WebPassword, ChangesSentFromAnotherSiteAreRefused) {
    REQUIRE_COMPONENT(web_test::HarnessAvailable() && web_test::Run("curl --version >/dev/null"),
                      "nginx, fcgiwrap, python3 and curl");
    PasswordSite site;
    ASSERT_TRUE(site.Ready()) << site.Error();
    const std::string mainFile = site.MainFile();
    ASSERT_EQ(StoredDigest(mainFile, "user3"), "");

    std::vector<Answer> answers = site.Fetch({LogIn("")});
    ASSERT_EQ(answers.size(), 1u) << site.Error();
    const std::string cookie = web_test::SessionCookie(answers[0]);
    ASSERT_FALSE(cookie.empty());
    for (const auto& [name, value] : answers[0].headers) {
        if (strcasecmp(name.c_str(), "Set-Cookie") == 0 && value.rfind("VIROZIDERIV=", 0) == 0) {
            EXPECT_NE(value.find("; HttpOnly; SameSite=Lax"), std::string::npos) << value;
        }
    }
    const std::string evil = "_System=Password&Password=Evil7&Retype=Evil7";
    const std::vector<std::string> foreign = {
        "Origin: http://evil.example",
        "Origin: null",
        "Origin: http://127.0.0.1:1",
        "Referer: http://evil.example/form.html",
    };
    std::vector<std::string> targets;
    for (const std::string& from : foreign) targets.push_back(WithCookie(cookie, "?page=Who", evil, from));
    // A logout is a change too, whatever the method.
    targets.push_back(WithCookie(cookie, "?page=Who&_System=Login&_Logout=1", "",
                                 "Referer: http://evil.example/"));
    targets.push_back(WithCookie(cookie, "?page=Who"));
    answers = site.Fetch(targets);
    ASSERT_EQ(answers.size(), targets.size()) << site.Error();
    for (size_t i = 0; i + 1 < answers.size(); ++i) {
        SCOPED_TRACE(targets[i]);
        EXPECT_EQ(answers[i].Header("X-Brenla-Error"), "10103");
        EXPECT_EQ(answers[i].body.find("who [user3]"), std::string::npos) << answers[i].body;
        EXPECT_EQ(answers[i].Header("Set-Cookie"), "");
    }
    EXPECT_EQ(answers.back().body.substr(0, 12), "who [user3]\n") << answers.back().body;
    EXPECT_EQ(StoredDigest(mainFile, "user3"), "");

    // From the site's own page (its Origin, or only its Referer) the change
    // is made.
    answers = site.Fetch({
        WithCookie(cookie, "?page=Who", "_System=Password&Password=Good5&Retype=Good5",
                   "Origin: @SITE@"),
        WithCookie(cookie, "?page=Who", "", "Referer: @SITE@/qorin.cgi?page=Who"),
    });
    ASSERT_EQ(answers.size(), 2u) << site.Error();
    EXPECT_EQ(answers[0].Header("X-Brenla-Error"), "");
    EXPECT_EQ(answers[0].body.substr(0, 12), "who [user3]\n") << answers[0].body;
    EXPECT_EQ(answers[1].body.substr(0, 12), "who [user3]\n") << answers[1].body;
    EXPECT_EQ(StoredDigest(mainFile, "user3"), Md5("Good5"));
}

// The attack in a browser: the user logs in on the site at 127.0.0.1, then
// opens a page on "localhost" (another site to the browser, the same
// server) that posts the password form to 127.0.0.1 by itself. The
// password stays; a form of the site's own page still changes it.
TEST(WebPassword, HeadlessChromiumRefusesAFormPostedFromAnotherSite) {
    REQUIRE_COMPONENT(web_test::HarnessAvailable(), "nginx, fcgiwrap and python3");
    REQUIRE_COMPONENT(std::system("command -v chromium >/dev/null 2>&1") == 0, "chromium");
    PasswordSite site;
    ASSERT_TRUE(site.Ready()) << site.Error();
    const std::string mainFile = site.MainFile();
    // Logs in with the password "pw" names, then opens the password form
    // on the host "next" names, posting to 127.0.0.1.
    site.WritePage(
        "Start",
        "Content-Type: text/html\n"
        "\n"
        "<html><body>starting\n"
        "<script>\n"
        "const q = new URLSearchParams(location.search);\n"
        "fetch('/qorin.cgi?page=Who', {method: 'POST',\n"
        "  headers: {'Content-Type': 'application/x-www-form-urlencoded'},\n"
        "  body: '_System=Login&_Login=1&_Account=user3&Password=' + q.get('pw')})\n"
        ".then(r => r.text()).then(() => {\n"
        "  location.href = 'http://' + q.get('next') + ':' + location.port +\n"
        "    '/qorin.cgi?page=Form&ct=1&to=127.0.0.1&pw=' + q.get('new');\n"
        "});\n"
        "</script>\n</body></html>\n");
    // The password form, posted at once to the host "to" names; with
    // "login" it first logs in with that password, with "inFrame" the
    // answer goes to a frame whose text the page then shows.
    site.WritePage(
        "Form",
        "Content-Type: text/html\n"
        "\n"
        "<html><body>\n"
        "<iframe name=\"result\" id=\"result\"></iframe>\n"
        "<form id=\"f\" method=\"post\">\n"
        "<input type=\"hidden\" name=\"_System\" value=\"Password\">\n"
        "<input type=\"hidden\" name=\"Password\" id=\"p\">\n"
        "<input type=\"hidden\" name=\"Retype\" id=\"r\">\n"
        "</form>\n"
        "<div id=\"out\">pending</div>\n"
        "<script>\n"
        "const q = new URLSearchParams(location.search);\n"
        "const f = document.getElementById('f');\n"
        "const frame = document.getElementById('result');\n"
        "f.action = 'http://' + q.get('to') + ':' + location.port + '/qorin.cgi?page=Who&ShowPost=1';\n"
        "document.getElementById('p').value = q.get('pw');\n"
        "document.getElementById('r').value = q.get('pw');\n"
        "if (q.has('inFrame')) {\n"
        "  f.target = 'result';\n"
        "  frame.onload = function () {\n"
        "    if (frame.contentWindow.location.href === 'about:blank') return;\n"
        "    document.getElementById('out').textContent =\n"
        "      'FRAME[' + frame.contentDocument.body.textContent + ']';\n"
        "  };\n"
        "}\n"
        "const login = q.has('login') ? fetch('/qorin.cgi?page=Who', {method: 'POST',\n"
        "  headers: {'Content-Type': 'application/x-www-form-urlencoded'},\n"
        "  body: '_System=Login&_Login=1&_Account=user3&Password=' + q.get('login')})\n"
        "  : Promise.resolve();\n"
        "login.then(() => f.submit());\n"
        "</script>\n</body></html>\n");

    // From a page on "localhost": refused, and the password stays empty.
    std::string dom = ChromiumDom(site, "?page=Start&ct=1&pw=&next=localhost&new=Evil7");
    // A loaded machine can end chromium's time budget before the refused
    // post has answered; a refused post changes nothing, so it is sent again.
    if (dom.find("ErrorWarning") == std::string::npos && dom.find("who [") == std::string::npos) {
        dom = ChromiumDom(site, "?page=Start&ct=1&pw=&next=localhost&new=Evil7");
    }
    EXPECT_EQ(dom.find("who [user3]"), std::string::npos) << dom;
    EXPECT_NE(dom.find("ErrorWarning"), std::string::npos) << dom;
    EXPECT_EQ(StoredDigest(mainFile, "user3"), "");

    // From the site's own page: changed.
    dom = ChromiumDom(site, "?page=Form&ct=1&to=127.0.0.1&pw=Good5&login=&inFrame=1");
    EXPECT_NE(dom.find("FRAME[who [user3]"), std::string::npos) << dom;
    EXPECT_EQ(StoredDigest(mainFile, "user3"), Md5("Good5"));
}

}  // namespace
