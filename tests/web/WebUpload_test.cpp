// Multipart uploads sent by curl -F through the loopback web server: typed
// fields, a password kept as text, two fields of one name, and the upload's
// file name after its last path separator with blanks as "_".

#include <gtest/gtest.h>

#include <fstream>

#include "TestComponents.h"
#include "web/WebTestSupport.h"

namespace {

TEST(WebUpload, CurlFormThroughTheWebServer) {
    REQUIRE_COMPONENT(web_test::HarnessAvailable() && web_test::Run("curl --version >/dev/null"),
                      "nginx, fcgiwrap, python3 and curl");
    web_test::WebInstallation site;
    ASSERT_TRUE(site.Ready()) << site.Error();
    site.WritePage("Up",
                   "[$count.number][$Password][$when.Year/$when.Month00]\n"
                   "'for each $t in $tag\n<$t>\n'next\n"
                   "[$doc][$blank]\n");
    const std::string upload = site.Root() + "/upload source.txt";
    std::ofstream(upload, std::ios::binary) << "file\r\nbody\r\n";
    const std::string target = std::string("CURL\t?page=Up&ShowPost=1") + "\t-F\tcount=1234" +
                               "\t-F\tPassword=007" + "\t-F\twhen=da.2011.4.1" + "\t-F\ttag=one" +
                               "\t-F\ttag=two" + "\t-F\tblank=" +
                               "\t-F\tdoc=@" + upload + ";filename=C:\\Docs\\my file.txt";
    std::vector<web_test::Answer> answers = site.Fetch({target});
    ASSERT_EQ(answers.size(), 1u) << site.Error();
    EXPECT_EQ(answers[0].status, 200) << answers[0].Header("Location");
    EXPECT_EQ(answers[0].body.substr(0, answers[0].body.find("<p>")),
              "[1,234][007][2011/04]\n<one>\n<two>\n[my_file.txt][]\n");
}

}  // namespace
