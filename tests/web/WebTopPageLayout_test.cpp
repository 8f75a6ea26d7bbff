// A user's own top-page layout, made through a real request and shown by a
// page of the template engine in headless chromium: the boxes stand in the
// four columns in stored order, and hidden boxes are not in the page.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestComponents.h"
#include "web/WebTestSupport.h"

namespace {

using web_test::Quote;

// One column of the page: its visible boxes, in stored order.
std::string ColumnMarkup(const char* column) {
    return std::string("<div class=\"column\" id=\"") + column + "\">\n" +
           "'for each $b in $System.Personal.TopPage.Layout." + column + "\n" +
           "'if $b.IsHidden\n"
           "'else\n"
           "<div class=\"box\">$b.Type</div>\n"
           "'endif\n"
           "'next\n"
           "</div>\n";
}

// The boxes of the column in the DOM, in document order: those between the
// column's opening tag and the next column's.
std::vector<std::string> Boxes(const std::string& dom, const std::string& column) {
    const size_t start = dom.find("id=\"" + column + "\"");
    if (start == std::string::npos) return {"<column missing>"};
    const size_t next = dom.find("class=\"column\"", start);
    const std::string part = dom.substr(start, next == std::string::npos ? std::string::npos
                                                                         : next - start);
    std::vector<std::string> boxes;
    const std::string open = "<div class=\"box\">";
    for (size_t pos = part.find(open); pos != std::string::npos; pos = part.find(open, pos)) {
        const size_t close = part.find("</div>", pos);
        if (close == std::string::npos) break;
        boxes.push_back(part.substr(pos + open.size(), close - pos - open.size()));
        pos = close;
    }
    return boxes;
}

TEST(WebTopPageLayout, BoxesStandInTheirColumnsAndHiddenOnesAreAbsent) {
    REQUIRE_COMPONENT(web_test::HarnessAvailable() && web_test::Run("curl --version >/dev/null"),
                      "nginx, fcgiwrap, python3 and curl");
    REQUIRE_COMPONENT(std::system("command -v chromium >/dev/null 2>&1") == 0, "chromium");
    web_test::WebInstallation site("mixed");
    ASSERT_TRUE(site.Ready()) << site.Error();
    site.WritePage("Done", "done\n");
    site.WritePage("Layout", "<html><body>\n" + ColumnMarkup("Top") + ColumnMarkup("Left") +
                                 ColumnMarkup("Middle") + ColumnMarkup("Right") +
                                 "</body></html>\n");
    std::string make = "GET ?page=Done&TestLayout=1&TestLogin=3";
    for (const char* box : {"Top_Notify", "Left_Schedule_hide", "Left_ToDo", "Left_Link",
                            "Middle_MyFolder", "Right_Where", "Right_Schedule", "Middle_ToDo_hide"}) {
        make += std::string("&Box=") + box;
    }
    std::vector<web_test::Answer> answers = site.Fetch({make});
    ASSERT_EQ(answers.size(), 1u) << site.Error();
    ASSERT_EQ(answers[0].body.substr(0, 5), "done\n") << answers[0].body;

    std::string dom;
    ASSERT_TRUE(web_test::Run("python3 " + Quote(web_test::SourceDir() + "/tests/web/chromium_dom.py") +
                                  " --cgi " + Quote(site.Root() + "/qorin.cgi") +
                                  " --env TZ=Asia/Tokyo --env ASAN_OPTIONS=detect_leaks=0 " +
                                  Quote("?page=Layout&TestLayout=1&TestLogin=3") + " 2>&1",
                              &dom))
        << dom;
    using Column = std::vector<std::string>;
    EXPECT_EQ(Boxes(dom, "Top"), Column{"Notify"}) << dom;
    // "Schedule" with the hide flag is hidden; "ToDo" cannot be hidden.
    EXPECT_EQ(Boxes(dom, "Left"), (Column{"ToDo", "Link"})) << dom;
    EXPECT_EQ(Boxes(dom, "Middle"), (Column{"MyFolder", "ToDo"})) << dom;
    EXPECT_EQ(Boxes(dom, "Right"), (Column{"Where", "Schedule"})) << dom;
    EXPECT_EQ(dom.find(">Schedule</div>"), dom.rfind(">Schedule</div>")) << dom;
}

}  // namespace
