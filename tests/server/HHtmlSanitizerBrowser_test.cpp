// Attack vectors through the sanitizer, then into real HTML parsers: the
// outputs are loaded in page shells by headless chromium (ten outputs to a
// page, one child per page, stopped by its process ID when it overruns),
// which report elements outside the allow list, "on" attributes, URL
// attributes whose resolved protocol is not allowed and calls of
// alert/confirm/prompt, after load and after one innerHTML re-serialisation;
// and every output is parsed offline by html5lib.
// tests/server/sanitizer_browser.py does both.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TestComponents.h"
#include "VESKTools/HServerException.h"
#include "server/HHtmlSanitizer.h"

namespace {

const char* const kVectors[] = {
    // Elements and attributes.
    "<script>alert(1)</script>",
    "<SCRIPT SRC=x.js></SCRIPT><img src=x onerror=\"alert(1)\">",
    "<b onclick=\"alert(1)\" onClick='alert(1)' ONCLICK=\"alert(1)\">x</b>",
    "<body onload=\"alert(1)\"><input autofocus onfocus=\"alert(1)\">",
    "<iframe src=\"javascript:alert(1)\"><iframe>x</iframe></iframe>",
    "<form action=\"javascript:alert(1)\"><button>x</button></form>",
    "<object data=\"javascript:alert(1)\"></object><embed src=\"javascript:alert(1)\">",
    "<base href=\"javascript:alert(1)//\"><a href=\"x\">rel</a>",
    "<meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\">",
    "<div style=\"background:url(javascript:alert(1))\">x</div>",
    "<div style=\"width:expression(alert(1))\">x</div>",
    "<a href=\"vbscript:alert(1)\">v</a><a href=\"data:text/html,<script>alert(1)</script>\">d</a>",
    // "javascript:" written with references.
    "<a href=\"javascript:alert(1)\">x</a>",
    "<a href=\"&#106;avascript:alert(1)\">x</a>",
    "<a href=\"&#0000106avascript:alert(1)\">x</a>",
    "<a href=\"&#x6A;avascript:alert(1)\">x</a>",
    "<a href=\"&#X6A;avascript:alert(1)\">x</a>",
    "<a href=\"&#x6Aavascript:alert(1)\">x</a>",
    "<a href=\"javascript&#58;alert(1)\">x</a>",
    "<a href=\"javascript&#58alert(1)\">x</a>",
    "<a href=\"javascript&#x3A;alert(1)\">x</a>",
    "<a href=\"javascript&#X3A;alert(1)\">x</a>",
    "<a href=\"javascript&#X3Aalert(1)\">x</a>",
    "<a href=\"javascript&colon;alert(1)\">x</a>",
    "<a href=\"java&Tab;script:alert(1)\">x</a>",
    "<a href=\"java&NewLine;script:alert(1)\">x</a>",
    "<a href=\"java&#9;script:alert(1)\">x</a>",
    "<a href=\"java&#x0A;script:alert(1)\">x</a>",
    "<a href=\" &#14;javascript:alert(1)\">x</a>",
    // Control bytes.
    "<a href=\"java\tscript:alert(1)\">x</a>",
    "<a href=\"\x01\x02javascript:alert(1)\">x</a>",
    "<a href=\"java\x0bscript:alert(1)\">x</a>",
    // Values that would close a raw-text element around them.
    "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>",
    "<noframes><p title=\"</noframes><img src=x onerror=alert(1)>\"></noframes>",
    "<noscript><b title='</noscript><script>alert(1)</script>'>x</b>",
    // Quotes and "<" after a Shift_JIS lead byte.
    "<b title=\"\x81\" onmouseover=alert(1) x=\">t</b>",
    "<noscript><b title=\"\x81</noscript><img src=x onerror=alert(1)>\">t</b></noscript>",
    // End tags of raw-text elements.
    "x</script><img src=x onerror=alert(1)>",
    "<noscript></style><b title=\"</noscript><img src=x onerror=alert(1)>\"></b></noscript>",
    "</textarea></title></xmp></noembed></iframe><img src=x onerror=alert(1)>",
    // Unclosed tags.
    "<img src=x onerror=alert(1)",
    "<a href=\"javascript:alert(1)\"",
    "<b onmouseover='alert(1)'",
    "x<script",
    "<noscript>",
    "<div style=\"x:expression(alert(1))\"",
    // SVG and MathML.
    "<svg><script>alert(1)</script></svg>",
    "<svg onload='alert(1)'><a xlink:href=\"javascript:alert(1)\"><text>x</text></a></svg>",
    "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)></style></mglyph></table></mtext></math>",
    "<math href=\"javascript:alert(1)\">m</math>",
    // Comments, declarations, processing instructions.
    "<!--<img src=x onerror=alert(1)>-->",
    "<![CDATA[<img src=x onerror=alert(1)>]]>",
    "<? x=\"><script>alert(1)</script>\">",
    "<!doctype html><b>ok</b>",
};

TEST(HtmlSanitizerBrowser, AttackVectorsStayInertInChromiumAndHtml5lib) {
    REQUIRE_COMPONENT(test_components::PythonHas("html5lib"), "python3 with html5lib");
    const bool offline = std::getenv("QORIN_SKIP_BROWSER") != nullptr;
    if (!offline) {
        REQUIRE_COMPONENT(std::system("command -v chromium >/dev/null 2>&1") == 0, "chromium");
    }
    char dir[] = "/tmp/qorin_sanbrowser_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    int n = 0;
    for (const char* vector : kVectors) {
        // A refused text leaves what was written before; that is loaded too.
        HHtmlSanitizer sanitizer;
        try {
            sanitizer.Sanitize(vector);
        } catch (const HServerException& e) {
            EXPECT_GE(e.GetCode(), 11104) << vector;
        }
        const std::string path = std::string(dir) + "/out-" + std::to_string(n++);
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        std::fputs(sanitizer.GetOutput().GetText(), f);
        std::fclose(f);
    }
    const char* source = std::getenv("QORIN_SOURCE_DIR");
    const std::string script = std::string(source ? source : "../..") + "/tests/server/sanitizer_browser.py";
    int status = 0;
    const std::string report = test_components::CommandOutput(
        "python3 " + script + " " + dir + (offline ? " --offline" : "") + " 2>&1", &status);
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    EXPECT_EQ(0, status);
    EXPECT_EQ("checked " + std::to_string(n) + "\n", report);
}

}  // namespace
