// The loopback web server of the web tests (tests/web/cgi_harness.py): the
// test CGI program copied into a generated installation and served by nginx
// and fcgiwrap on 127.0.0.1, answers fetched with Python's urllib.

#include <gtest/gtest.h>

#include "TestComponents.h"
#include "web/WebTestSupport.h"

namespace {

using web_test::Answer;
using web_test::WebInstallation;

TEST(WebHarness, ServesTheServerRoadThroughNginx) {
    REQUIRE_COMPONENT(web_test::HarnessAvailable(), "nginx, fcgiwrap and python3");
    WebInstallation site;
    ASSERT_TRUE(site.Ready()) << site.Error();

    std::vector<Answer> answers = site.Fetch({"GET ?page=NoSuchPage", "GET ?page=..%2Fqorin"});
    ASSERT_EQ(answers.size(), 2u) << site.Error();
    for (const Answer& answer : answers) {
        EXPECT_EQ(answer.status, 200);
        // A page that cannot be run (missing, or a name that would leave the
        // page folder) ends in the server's own error page, under the
        // server's own header.
        EXPECT_EQ(answer.Header("Content-Type"), "text/html; charset=Shift_JIS");
        EXPECT_EQ(answer.Header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(answer.body, "<html><body>\nError</body></html>\n");
    }
}

}  // namespace

namespace {

using web_test::Answer;
using web_test::WebInstallation;

// A template page served through nginx: the body is the page's own bytes,
// under the server's own header, with the footer after the last item.
TEST(WebPages, GoldenPageThroughTheWebServer) {
    REQUIRE_COMPONENT(web_test::HarnessAvailable(), "nginx, fcgiwrap and python3");
    WebInstallation site;
    ASSERT_TRUE(site.Ready()) << site.Error();
    site.WritePage("Golden",
                   "<html><body>\n'for each $v in $m\n[$v]\n'next\n"
                   "'options $s in 1 to 3\n</body></html>\n");
    std::vector<Answer> answers = site.Fetch({"GET ?page=Golden&m=a&m=b&s=2"});
    ASSERT_EQ(answers.size(), 1u) << site.Error();
    const Answer& answer = answers[0];
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.Header("Content-Type"), "text/html; charset=Shift_JIS");
    EXPECT_EQ(answer.body,
              "<html><body>\n[a]\n[b]\n"
              "<option>1</option><option selected>2</option><option>3</option>"
              "<p><font size=\"-2\">Brenla Tamvik request framework. "
              "Copyright (C) Brenla. All rights reserved.</font></p>\n"
              "</body></html>\n");

    // The option list as a browser's parser sees it.
    std::string parsed;
    std::string script =
        "import html.parser,sys\n"
        "class P(html.parser.HTMLParser):\n"
        "  def handle_starttag(self,t,a):\n"
        "    if t=='option': sys.stdout.write('sel' if any(k=='selected' for k,v in a) else 'opt')\n"
        "  def handle_data(self,d):\n"
        "    if d.strip() in '123' and d.strip(): sys.stdout.write(d.strip()+' ')\n"
        "P().feed(sys.stdin.read())\n";
    std::string command = "python3 -c " + web_test::Quote(script) + " <<'EOF'\n" + answer.body + "\nEOF\n";
    ASSERT_TRUE(web_test::Run(command, &parsed));
    EXPECT_EQ(parsed, "opt1 sel2 opt3 ");
}

}  // namespace

namespace {

// Calls and value formatters served through the web server: a sub called
// with an expanded argument, and date and number suffixes of request fields.
TEST(WebPages, CallsAndFormattersThroughTheWebServer) {
    REQUIRE_COMPONENT(web_test::HarnessAvailable(), "nginx, fcgiwrap and python3");
    WebInstallation site;
    ASSERT_TRUE(site.Ready()) << site.Error();
    site.WritePage("Calls",
                   "'sub row $label $value\n<$label:$value.number>\n'endsub\n"
                   "'call row id$n $big\n"
                   "[$d.Year/$d.Month00/$d.Day00 $d.wday $d.MONTH $d.NextMonth $d.LastDay]\n"
                   "[$flag.checked][$kind.Selected_3]\n");
    std::vector<web_test::Answer> answers =
        site.Fetch({"GET ?page=Calls&n=7&big=1234567&d=da.2024.2.16&flag=1&kind=3"});
    ASSERT_EQ(answers.size(), 1u) << site.Error();
    EXPECT_EQ(answers[0].body,
              "<id7:1,234,567>\n"
              "[2024/02/16 Fri February da.2024.3.1 29]\n"
              "[checked][selected]\n"
              "<p><font size=\"-2\">Brenla Tamvik request framework. "
              "Copyright (C) Brenla. All rights reserved.</font></p>\n");
}

}  // namespace
