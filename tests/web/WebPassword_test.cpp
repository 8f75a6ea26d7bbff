// A user's own password change through the loopback web server: a logged-in
// user sets a new password with "_System=Password" in a POST and logs in
// with it afterwards; a change whose login no longer holds the right
// password, one asked for by a GET and one with a differing confirmation
// are refused, and the stored password stays as it was.

#include <gtest/gtest.h>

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

std::string LogIn(const std::string& password) {
    return "CURL\t?page=Who\t--data-raw\t_System=Login&_Login=1&_Account=user3&Password=" + password;
}

std::string WithCookie(const std::string& cookie, const std::string& query,
                       const std::string& body = "") {
    std::string target = "CURL\t" + query + "\t-H\tCookie: " + cookie;
    if (!body.empty()) target += "\t--data-raw\t" + body;
    return target;
}

TEST(WebPassword, AUserChangesHisPasswordAndLogsInWithIt) {
    REQUIRE_COMPONENT(web_test::HarnessAvailable() && web_test::Run("curl --version >/dev/null"),
                      "nginx, fcgiwrap, python3 and curl");
    web_test::WebInstallation site("mixed");
    ASSERT_TRUE(site.Ready()) << site.Error();
    const std::string mainFile = site.Root() + "/vesk5/data/tamvik.odbx";
    site.WritePage("Who", "who [$System.Login.Account]\n");
    site.WritePage("Login", "login form\n");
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
    web_test::WebInstallation site("mixed");
    ASSERT_TRUE(site.Ready()) << site.Error();
    const std::string mainFile = site.Root() + "/vesk5/data/tamvik.odbx";
    site.WritePage("Who", "who [$System.Login.Account]\n");
    site.WritePage("Login", "login form\n");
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
    std::string dom;
    ASSERT_TRUE(web_test::Run("python3 " +
                                  web_test::Quote(web_test::SourceDir() + "/tests/web/chromium_dom.py") +
                                  " --cgi " + web_test::Quote(site.Root() + "/qorin.cgi") +
                                  " --env TZ=Asia/Tokyo --env ASAN_OPTIONS=detect_leaks=0 " +
                                  web_test::Quote("?page=Try&ct=1") + " 2>&1",
                              &dom))
        << dom;
    EXPECT_NE(dom.find("RESULT[none:who none:who none:who]"), std::string::npos) << dom;
    EXPECT_EQ(StoredDigest(mainFile, "user3"), Md5("NewSecret1"));
}

}  // namespace
