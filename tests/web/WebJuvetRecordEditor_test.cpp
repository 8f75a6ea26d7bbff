// The web-form record editor behind the loopback web server: a Python
// http.client posts multipart forms whose records the CGI program adds
// through the editor, and reads them back from the database file
// (tests/db/juvet_form_client.py).

#include <gtest/gtest.h>

#include "TestComponents.h"
#include "web/WebTestSupport.h"

namespace {

TEST(WebJuvetRecordEditor, MultipartFormsBecomeRecords) {
    REQUIRE_COMPONENT(web_test::HarnessAvailable() && test_components::PythonHas("sqlite3"),
                      "nginx, fcgiwrap and python3 with sqlite3");
    web_test::WebInstallation site;
    ASSERT_TRUE(site.Ready()) << site.Error();
    std::string out;
    web_test::Run("python3 " +
                      web_test::Quote(web_test::SourceDir() + "/tests/db/juvet_form_client.py") +
                      " " + web_test::Quote(site.Root() + "/qorin.cgi") + " " +
                      web_test::Quote(site.Root()) + " 2>&1",
                  &out);
    EXPECT_EQ("ok\n", out);
}

}  // namespace
