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
