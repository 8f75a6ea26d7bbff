// Sessions and cookies through the loopback web server: the Set-Cookie and
// P3P lines as nginx hands them on, the session found again by its cookie,
// and a real browser (headless chromium) carrying both cookies back while
// its scripts see only the one that is not HttpOnly.

#include <gtest/gtest.h>

#include <fstream>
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
using web_test::WebInstallation;

// Sets the template cookie "tc" from the argument v, then writes its own
// header (the request carries "ct", so the server writes none) and a script
// that fetches the echo page and copies it and document.cookie into the DOM.
const char kSetPage[] =
    "'$Cookie.tc = $v\n"
    "Content-Type: text/html\n"
    "\n"
    "<html><body><div id=\"echo\">pending</div><div id=\"dc\">none</div>\n"
    "<script>\n"
    "fetch(\"/qorin.cgi?page=Echo\").then(function (r) { return r.text(); })\n"
    "  .then(function (t) {\n"
    "    document.getElementById(\"echo\").textContent = t;\n"
    "    document.getElementById(\"dc\").textContent = \"DC[\" + document.cookie + \"]\";\n"
    "  });\n"
    "</script>\n"
    "</body></html>\n";

// The request's cookie header and the session's value, as the server sees
// them.
const char kEchoPage[] = "<pre>COOKIE[$Env.HTTP_COOKIE] VISITS[$Session.Visits]</pre>\n";

std::vector<std::string> SetCookieLines(const Answer& answer) {
    std::vector<std::string> lines;
    for (const auto& [name, value] : answer.headers) {
        if (strcasecmp(name.c_str(), "Set-Cookie") == 0) lines.push_back(value);
    }
    return lines;
}

TEST(WebSession, CookiesAndSessionThroughTheWebServer) {
    REQUIRE_COMPONENT(web_test::HarnessAvailable(), "nginx, fcgiwrap and python3");
    WebInstallation site;
    ASSERT_TRUE(site.Ready()) << site.Error();
    std::ofstream(site.Root() + "/qorin.ini", std::ios::app) << "[Server]\nSessionExpires=3600\n";
    site.WritePage("SetAll", kSetPage);
    site.WritePage("Echo", kEchoPage);

    std::vector<Answer> first = site.Fetch({"GET ?page=SetAll&ct=1&v=hello&TestSession=1"});
    ASSERT_EQ(first.size(), 1u) << site.Error();
    EXPECT_EQ(first[0].status, 200);
    EXPECT_EQ(first[0].Header("P3P"), "CP=\"CAO PSA OUR\"");
    std::vector<std::string> lines = SetCookieLines(first[0]);
    ASSERT_EQ(lines.size(), 2u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(
        lines[0], match,
        std::regex("VIROZIDERIV=([0-9a-f]{48}); expires=[A-Z][a-z]{2}, \\d\\d-[A-Z][a-z]{2}-\\d{4} "
                   "\\d\\d:\\d\\d:\\d\\d GMT; path=/; HttpOnly; SameSite=Lax")))
        << lines[0];
    const std::string id = match[1];
    EXPECT_EQ(lines[1], "tc=hello; path=/");

    // The next request finds the session by its cookie; a forged cookie
    // finds nothing.
    std::vector<Answer> second =
        site.Fetch({"CURL\t?page=Echo\t-H\tCookie: VIROZIDERIV=" + id + "; tc=hello",
                    "CURL\t?page=Echo\t-H\tCookie: VIROZIDERIV=../../qorin.ini"});
    ASSERT_EQ(second.size(), 2u) << site.Error();
    EXPECT_NE(second[0].body.find("COOKIE[VIROZIDERIV=" + id + "; tc=hello] VISITS[1]"),
              std::string::npos)
        << second[0].body;
    EXPECT_NE(second[1].body.find("VISITS[]"), std::string::npos) << second[1].body;
    std::ifstream ini(site.Root() + "/qorin.ini");
    EXPECT_TRUE(ini.good());
}

TEST(WebSession, HeadlessChromiumCarriesBothCookiesButScriptsSeeOnlyOne) {
    REQUIRE_COMPONENT(web_test::HarnessAvailable(), "nginx, fcgiwrap and python3");
    REQUIRE_COMPONENT(std::system("command -v chromium >/dev/null 2>&1") == 0, "chromium");
    WebInstallation site;
    ASSERT_TRUE(site.Ready()) << site.Error();
    site.WritePage("SetAll", kSetPage);
    site.WritePage("Echo", kEchoPage);

    std::string dom;
    std::string command = "python3 " +
                          web_test::Quote(web_test::SourceDir() + "/tests/web/chromium_dom.py") +
                          " --cgi " + web_test::Quote(site.Root() + "/qorin.cgi") +
                          " --env TZ=Asia/Tokyo --env ASAN_OPTIONS=detect_leaks=0 " +
                          web_test::Quote("?page=SetAll&ct=1&v=hello&TestSession=1") + " 2>&1";
    ASSERT_TRUE(web_test::Run(command, &dom)) << dom;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(
        dom, match,
        std::regex("COOKIE\\[(?:VIROZIDERIV=[0-9a-f]{48}; tc=hello|tc=hello; "
                   "VIROZIDERIV=[0-9a-f]{48})\\] VISITS\\[1\\]")))
        << dom;
    EXPECT_NE(dom.find("<div id=\"dc\">DC[tc=hello]</div>"), std::string::npos) << dom;
}

}  // namespace
