// Data-file downloads through the loopback web server ("FileDownload" of a
// page template), checked by tests/web/download_check.py with Python's
// http.client and email package.

#include <gtest/gtest.h>

#include "TestComponents.h"
#include "web/WebTestSupport.h"

namespace {

TEST(WebDownload, DataFilesAsTheWholeResponse) {
    REQUIRE_COMPONENT(web_test::HarnessAvailable(), "nginx, fcgiwrap and python3");
    web_test::WebInstallation site;
    ASSERT_TRUE(site.Ready()) << site.Error();
    site.WritePage("Dl", "'$System.FileDownload $t $s $m $i $j $fn $d\n");
    std::string out;
    web_test::Run("python3 " + web_test::Quote(web_test::SourceDir() + "/tests/web/download_check.py") +
                      " " + web_test::Quote(site.Root() + "/qorin.cgi") + " " +
                      web_test::Quote(site.Root()) + " 2>&1",
                  &out);
    EXPECT_EQ(out, "done\n");
}

}  // namespace
