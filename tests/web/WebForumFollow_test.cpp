// A follow posted through a real request and its thread shown by a page of
// the template engine in headless chromium: markup in the follow's text is
// text, and an address with a script scheme is never a live link, however
// the scheme is spelt.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "ScriptUrlVariants.h"
#include "TestComponents.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HTarget.h"
#include "odb/HSQLiteDatabase.h"
#include "web/WebTestSupport.h"

namespace {

using web_test::MakeStore;
using web_test::Quote;

// The number of follows of the forum post.
int32_t FollowCount(const std::string& forumFile, uint32_t post) {
    HSQLiteDatabase db;
    if (!db.Open(forumFile.c_str(), HDatabase::kReadOnly)) return -1;
    HObject* message = db.Load(post);
    HObject* follows = message != nullptr ? message->GetObject("Follows") : nullptr;
    const int32_t count =
        follows != nullptr ? static_cast<HCollection*>(follows->QueryType(HTYPE_COLLECTION))->GetCount()
                           : -1;
    db.Close();
    return count;
}

// The object ID of the forum's only post.
uint32_t OnlyPost(const std::string& forumFile) {
    HSQLiteDatabase db;
    if (!db.Open(forumFile.c_str(), HDatabase::kReadOnly)) return 0;
    HObject* set = db.GetRootChild("Forum")->GetObject("PublicMessages");
    auto* posts = set != nullptr ? static_cast<HCollection*>(set->QueryType(HTYPE_COLLECTION)) : nullptr;
    uint32_t id = 0;
    if (posts != nullptr && posts->GetCount() == 1) {
        HIterator* walk = posts->GetIterator();
        if (walk != nullptr && walk->HasNext()) id = walk->GetNext()->GetOID();
    }
    db.Close();
    return id;
}

// The thread page: each follow's text, in an attribute and as text, and its
// address as a link only when the page's scheme check allows it.
constexpr const char* kThreadPage =
    "<div id=\"thread\">\n"
    "'for each $p in $System.Forum.PublicMessages\n"
    "'for each $f in $p.Follows\n"
    "<p class=\"follow\" title=\"$f.Data\">[$f.Data]</p>\n"
    "'$live = $System.IsAllowedURL $f.URL\n"
    "'if $live\n"
    "<a class=\"url\" href=\"$f.URL\">$f.URL</a>\n"
    "'else\n"
    "<span class=\"url\">$f.URL</span>\n"
    "'endif\n"
    "'next\n"
    "'next\n"
    "</div>\n";

// A multipart body of plain fields, written to `path` byte for byte (so
// that tabs, line breaks and control bytes in a value arrive as they are).
void WriteFormBody(const std::string& path, const char* boundary,
                   const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        body += std::string("--") + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
        body += value + "\r\n";
    }
    body += std::string("--") + boundary + "--\r\n";
    std::ofstream(path, std::ios::binary) << body;
}

std::string ChromiumDom(const web_test::WebInstallation& site, const std::string& target) {
    std::string dom;
    web_test::Run("python3 " + Quote(web_test::SourceDir() + "/tests/web/chromium_dom.py") +
                      " --cgi " + Quote(site.Root() + "/qorin.cgi") +
                      " --env TZ=Asia/Tokyo --env ASAN_OPTIONS=detect_leaks=0 " + Quote(target) +
                      " 2>&1",
                  &dom);
    return dom;
}

// Each follow's address as a link only when the scheme check allows it,
// and once more unchecked ("raw", never clicked but the first): a script
// notes the scheme chromium reads in every unchecked link, then clicks every
// checked link and last the first unchecked one, whose script proves that a
// click on a live script link would be seen in "ran".
constexpr const char* kClickPage =
    "<div id=\"ran\"></div>\n"
    "<div id=\"thread\">\n"
    "'for each $p in $System.Forum.PublicMessages\n"
    "'for each $f in $p.Follows\n"
    "'$live = $System.IsAllowedURL $f.URL\n"
    "'if $live\n"
    "<a class=\"url\" href=\"$f.URL\">live $f.Data</a>\n"
    "'else\n"
    "<span class=\"url\">inert $f.Data</span>\n"
    "'endif\n"
    "<a class=\"raw\" id=\"raw$f.Data\" href=\"$f.URL\">raw</a>\n"
    "'next\n"
    "'next\n"
    "</div>\n"
    "<div id=\"done\"></div>\n"
    "<script>\n"
    "var raws = document.querySelectorAll(\"a.raw\");\n"
    "for (var i = 0; i < raws.length; i++) raws[i].setAttribute(\"data-scheme\", raws[i].protocol);\n"
    "var clicks = Array.prototype.slice.call(document.querySelectorAll(\"a.url\"));\n"
    "clicks.push(document.getElementById(\"raw1\"));\n"
    "function next() {\n"
    "  var a = clicks.shift();\n"
    "  if (!a) { document.getElementById(\"done\").textContent = \"done\"; return; }\n"
    "  a.click();\n"
    "  setTimeout(next, 100);\n"
    "}\n"
    "next();\n"
    "</script>\n";

TEST(WebForumFollow, NoSpellingOfTheScriptSchemeBecomesALiveLink) {
    REQUIRE_COMPONENT(web_test::HarnessAvailable() && web_test::Run("curl --version >/dev/null"),
                      "nginx, fcgiwrap, python3 and curl");
    REQUIRE_COMPONENT(std::system("command -v chromium >/dev/null 2>&1") == 0, "chromium");
    web_test::WebInstallation site("mixed");
    ASSERT_TRUE(site.Ready()) << site.Error();
    const std::string forum = site.Root() + "/vesk5/data/forum.odbx";
    MakeStore(forum, "Forum");
    MakeStore(site.Root() + "/vesk5/data/cabinet.odbx", "Cabinet");
    site.WritePage("Done", "done\n");
    site.WritePage("Click", kClickPage);
    std::vector<web_test::Answer> answers =
        site.Fetch({"CURL\t?page=Done&ShowPost=1&TestPost=1&TestLogin=3\t--form-string\tSubject=Hi"
                    "\t--form-string\tCanFollow=1"});
    ASSERT_EQ(answers.size(), 1u) << site.Error();
    const uint32_t post = OnlyPost(forum);
    ASSERT_NE(post, 0u);

    const std::vector<script_urls::Variant> variants = script_urls::Variants();
    ASSERT_EQ(variants.size(), 19u);
    std::vector<std::string> follows;
    for (size_t i = 0; i < variants.size(); ++i) {
        const std::string body = site.Root() + "/follow" + std::to_string(i + 1);
        WriteFormBody(body, "FollowBoundary",
                      {{"Data", std::to_string(i + 1)}, {"URL", variants[i].url}});
        follows.push_back("POST ?page=Done&ShowPost=1&TestFollow=1&TestLogin=5&MID=" +
                          std::to_string(post) + " " + body +
                          " multipart/form-data;boundary=FollowBoundary");
    }
    answers = site.Fetch(follows);
    ASSERT_EQ(answers.size(), variants.size()) << site.Error();
    for (const web_test::Answer& answer : answers) {
        ASSERT_EQ(answer.body.substr(0, 5), "done\n") << answer.body;
    }
    ASSERT_EQ(FollowCount(forum, post), 19);

    const std::string dom = ChromiumDom(site, "?page=Click");
    ASSERT_NE(dom.find("<div id=\"done\">done</div>"), std::string::npos) << dom;
    for (size_t i = 0; i < variants.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        SCOPED_TRACE(variants[i].what);
        // Stored and shown as it was sent: chromium reads the script scheme
        // in the unchecked link ...
        EXPECT_NE(dom.find("id=\"raw" + n + "\" href="), std::string::npos) << dom;
        const size_t raw = dom.find("id=\"raw" + n + "\"");
        const size_t end = dom.find('>', raw);
        EXPECT_NE(dom.substr(raw, end - raw).find("data-scheme=\"javascript:\""), std::string::npos)
            << dom.substr(raw, end - raw);
        // ... and the page's check keeps it from being a link.
        EXPECT_NE(dom.find("<span class=\"url\">inert " + n + "</span>"), std::string::npos) << dom;
        EXPECT_EQ(dom.find("live " + n + "<"), std::string::npos) << dom;
    }
    // Only the unchecked first variant's click ran its script.
    EXPECT_NE(dom.find("<div id=\"ran\">1</div>"), std::string::npos) << dom;
}

TEST(WebForumFollow, MarkupAndScriptAddressOfAFollowStayInert) {
    REQUIRE_COMPONENT(web_test::HarnessAvailable() && web_test::Run("curl --version >/dev/null"),
                      "nginx, fcgiwrap, python3 and curl");
    REQUIRE_COMPONENT(std::system("command -v chromium >/dev/null 2>&1") == 0, "chromium");
    web_test::WebInstallation site("mixed");
    ASSERT_TRUE(site.Ready()) << site.Error();
    const std::string forum = site.Root() + "/vesk5/data/forum.odbx";
    MakeStore(forum, "Forum");
    MakeStore(site.Root() + "/vesk5/data/cabinet.odbx", "Cabinet");
    site.WritePage("Done", "done\n");
    site.WritePage("Thread", kThreadPage);

    std::vector<web_test::Answer> answers =
        site.Fetch({"CURL\t?page=Done&ShowPost=1&TestPost=1&TestLogin=3\t--form-string\tSubject=Hi"
                    "\t--form-string\tCanFollow=1"});
    ASSERT_EQ(answers.size(), 1u) << site.Error();
    ASSERT_EQ(answers[0].body.substr(0, 5), "done\n") << answers[0].body;
    const uint32_t post = OnlyPost(forum);
    ASSERT_NE(post, 0u);

    // The script would mark the body if it ran; the second follow's address
    // is an ordinary one and must stay a link.
    const std::string script =
        "\"><script>document.body.setAttribute('data-ran','1')</script>";
    const std::string follow = "CURL\t?page=Done&ShowPost=1&TestFollow=1&TestLogin=5&MID=" +
                               std::to_string(post);
    answers = site.Fetch({follow + "\t--form-string\tData=" + script +
                              "\t--form-string\tURL=javascript:alert(1)",
                          follow + "\t--form-string\tData=plain\t--form-string\t"
                                   "URL=https://example.com/a?b=1"});
    ASSERT_EQ(answers.size(), 2u) << site.Error();
    for (const web_test::Answer& answer : answers) {
        ASSERT_EQ(answer.body.substr(0, 5), "done\n") << answer.body;
    }
    ASSERT_EQ(FollowCount(forum, post), 2);

    std::string dom;
    ASSERT_TRUE(web_test::Run("python3 " + Quote(web_test::SourceDir() + "/tests/web/chromium_dom.py") +
                                  " --cgi " + Quote(site.Root() + "/qorin.cgi") +
                                  " --env TZ=Asia/Tokyo --env ASAN_OPTIONS=detect_leaks=0 " +
                                  Quote("?page=Thread") + " 2>&1",
                              &dom))
        << dom;
    ASSERT_NE(dom.find("<div id=\"thread\">"), std::string::npos) << dom;
    // Both follows are there; the script is text, in the attribute and in
    // the paragraph, and never ran.
    // (chromium writes the DOM back with a quote in text as it is and a
    // quote in an attribute as "&quot;").
    EXPECT_NE(dom.find("[\"&gt;&lt;script&gt;document.body.setAttribute('data-ran','1')"
                       "&lt;/script&gt;]</p>"),
              std::string::npos)
        << dom;
    EXPECT_NE(dom.find("title=\"&quot;"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("<script"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("data-ran=\"1\""), std::string::npos) << dom;
    // The script address is shown as text only; the other is a link.
    EXPECT_NE(dom.find("<span class=\"url\">javascript:alert(1)</span>"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("href=\"javascript"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<a class=\"url\" href=\"https://example.com/a?b=1\">"), std::string::npos)
        << dom;
}

}  // namespace
