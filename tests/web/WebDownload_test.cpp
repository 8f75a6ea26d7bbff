// Data-file downloads through the loopback web server ("FileDownload" of a
// page template), checked by tests/web/download_check.py with Python's
// http.client and email package.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <sys/stat.h>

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

// Downloads opened inline in frames of a page in headless chromium. A file
// whose type is not exactly one type/subtype ("text/html,x", "text/xml,"
// for an SVG file) must not be rendered, so its script never runs in the
// site's origin; a well-formed type is still shown inline as before. The
// page reports, per frame, the address it shows, the type the browser gave
// the document, and whether the file's script ran.
TEST(WebDownload, HeadlessChromiumNeverRendersAMalformedType) {
    REQUIRE_COMPONENT(web_test::HarnessAvailable(), "nginx, fcgiwrap and python3");
    REQUIRE_COMPONENT(std::system("command -v chromium >/dev/null 2>&1") == 0, "chromium");
    web_test::WebInstallation site;
    ASSERT_TRUE(site.Ready()) << site.Error();
    const std::string files = site.Root() + "/vesk5/file/mod";
    ASSERT_EQ(mkdir(files.c_str(), 0755), 0);
    const char* const script =
        "<script>document.documentElement.setAttribute('data-ran', String(6 * 7))</script>";
    std::ofstream(files + "/1", std::ios::binary) << "<html><body>page" << script << "</body></html>";
    std::ofstream(files + "/2", std::ios::binary)
        << "<svg xmlns=\"http://www.w3.org/2000/svg\">" << script << "</svg>";
    std::ofstream(files + "/3", std::ios::binary) << "plain words " << script;
    site.WritePage("Dl", "'$System.FileDownload $t $s $m $i $j $fn $d\n");
    // Each download is posted into a frame of its own: query values reach
    // the template still encoded, a form body decoded, as a type stored
    // from an upload's part header would be.
    struct Case {
        const char* type;
        const char* subtype;
        const char* id;
        const char* report;
    } cases[] = {
        {"text", "html,x", "1", "blank"},
        {"text", "html,", "1", "blank"},
        {"text", "plain,text/html", "1", "blank"},
        {"text", "xml,", "2", "blank"},
        // Well-formed: shown as text, its script is only text.
        {"text", "plain", "3", "text/plain ran=no text=plain words"},
    };
    std::string forms;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string frame = "f" + std::to_string(i);
        forms += "<iframe name=\"" + frame + "\"></iframe>\n<form method=\"post\" target=\"" +
                 frame + "\" action=\"/qorin.cgi?page=Dl\">\n";
        for (const auto& [name, value] : {std::pair<std::string, std::string>{"t", c.type},
                                          {"s", c.subtype},
                                          {"m", "mod"},
                                          {"i", c.id},
                                          {"fn", "f"},
                                          {"d", "inline"}}) {
            forms += "<input type=\"hidden\" name=\"" + name + "\" value=\"" + value + "\">\n";
        }
        forms += "</form>\n";
    }
    site.WritePage(
        "Frames",
        "Content-Type: text/html\n"
        "\n"
        "<html><body>\n" + forms +
        "<div id=\"out\">pending</div>\n"
        "<script>\n"
        "function report(f) {\n"
        "  const d = f.contentDocument;\n"
        "  if (d === null) return 'unreachable';\n"
        "  if (f.contentWindow.location.href === 'about:blank') return 'blank';\n"
        "  const ran = d.documentElement.getAttribute('data-ran') === '42' ? 'yes' : 'no';\n"
        "  return d.contentType + ' ran=' + ran + ' text=' + d.documentElement.textContent.slice(0, 11);\n"
        "}\n"
        "document.querySelectorAll('form').forEach(function (f) { f.submit(); });\n"
        "setTimeout(function () {\n"
        "  const lines = Array.from(document.querySelectorAll('iframe')).map(report);\n"
        "  document.getElementById('out').textContent = 'RESULT[' + lines.join('|') + ']';\n"
        "}, 5000);\n"
        "</script>\n</body></html>\n");
    std::string dom;
    web_test::Run("python3 " + web_test::Quote(web_test::SourceDir() + "/tests/web/chromium_dom.py") +
                      " --cgi " + web_test::Quote(site.Root() + "/qorin.cgi") +
                      " --env TZ=Asia/Tokyo --env ASAN_OPTIONS=detect_leaks=0 " +
                      web_test::Quote("?page=Frames&ct=1") + " 2>&1",
                  &dom);
    std::string expected;
    for (const Case& c : cases) expected += std::string(expected.empty() ? "" : "|") + c.report;
    EXPECT_NE(dom.find("RESULT[" + expected + "]"), std::string::npos) << dom;
}

}  // namespace
