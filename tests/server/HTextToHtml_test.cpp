// Text written as HTML with links: lines, spaces and tabs, link detection
// (URLs, the script name and its aliases, mail addresses), and Python's
// html.parser reading every produced link back.

#include "server/HTextToHtml.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ServerTestSupport.h"
#include "TestComponents.h"
#include "server/HEnv.h"
#include "server/HSystem.h"

namespace {

class LinkSystem : public HSystem {
public:
    bool RenderDetectedLink(HString& out, const char* link) override {
        if (std::strncmp(link, "own@", 4) != 0) return false;
        out = "[mail:";
        out += link;
        out += "]";
        return true;
    }
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return "X"; }
};

class TextToHtmlTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        // The script name is set before the link context is reset, so that detection works with
        // "qorin.cgi" and not with a name from an earlier test.
        server_.SetScriptName("qorin.cgi");
        ResetLinkContext();
    }
    void TearDown() override {
        ResetLinkContext();
        ServerFixture::TearDown();
    }
    // The output keeps growing over a test, so only the part added by this call is returned. The
    // text ends at its first NUL, as it is passed as a C string.
    std::string AsHtml(const std::string& text, bool noBreak = false) {
        const size_t before = Output().size();
        WriteTextAsHtml(text.c_str(), 0, noBreak);
        return Output().substr(before);
    }
    TestServer server_;
};

TEST_F(TextToHtmlTest, LinesSpacesAndTabs) {
    // Tab stops are 8 columns apart: in "abc\td\te" the first tab starts at column 3 and fills 5,
    // the second starts at column 9 and fills 7. A lone space stays plain except at the start of a
    // line. "&#010;" breaks a line only where the text has no real newline, so "a&#010;b\nc" keeps
    // it as text. The last line gets a break only if a newline ends it, but an empty text still
    // gives one.
    struct Case {
        const char* text;
        const char* html;
    } const cases[] = {
        {"", "<br>\n"},
        {"one\ntwo", "one<br>\ntwo"},
        {"one\n", "one<br>\n"},
        {"one\r\ntwo\r", "one\r<br>\ntwo\r"},
        {"a&#010;b&#010;", "a<br>\nb<br>\n"},
        {"a&#010;b\nc", "a&#010;b<br>\nc"},
        {"  two", "&nbsp;&nbsp;two"},
        {" x", "&nbsp;x"},
        {"a b  c", "a b&nbsp;&nbsp;c"},
        {"abc\td", "abc&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;d"},
        {"abc\td\te", "abc&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;d&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;e"},
        {"<b>\"q\"&'", "&lt;b&gt;&quot;q&quot;&'"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.html, AsHtml(c.text)) << c.text;
    EXPECT_EQ("onetwo", AsHtml("one\ntwo", true));  // the flag is passed on to every line
}

// For the Netscape agent, spaces and tabs go out as they are, yet markup is still escaped. For the
// other agent the tab after "  a" starts at column 3 and becomes 5 non-breaking spaces.
TEST_F(TextToHtmlTest, Netscape3OrLaterKeepsSpacesAndTabs) {
    // The browser is detected once per process: the cache is reset here.
    setenv("HTTP_USER_AGENT", "Mozilla/4.7 [ja] (Win98; I)", 1);
    ResetEnvironmentCache();
    const std::string netscape = AsHtml("  a\tb  <c>");
    setenv("HTTP_USER_AGENT", "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)", 1);
    ResetEnvironmentCache();
    const std::string msie = AsHtml("  a\tb");
    // The variable is removed and the cache reset once more, or later tests would be written for
    // the browser set here.
    unsetenv("HTTP_USER_AGENT");
    ResetEnvironmentCache();
    EXPECT_EQ("  a\tb  &lt;c&gt;", netscape);
    EXPECT_EQ("&nbsp;&nbsp;a&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;b", msie);
}

TEST_F(TextToHtmlTest, LinksInALine) {
    server_.GetScriptAliases().AddTailChars("/alias/q.cgi");
    // A link to an alias gets the real script name in its href but keeps the alias as its text.
    // The script name counts as a link only with "?" after it, and "@" needs address characters
    // before it, so a bare "@x" or one after a double-byte character stays text.
    struct Case {
        const char* text;
        const char* html;
    } const cases[] = {
        {"see http://x.jp/a?b=1 now", "see <a href=\"http://x.jp/a?b=1\">http://x.jp/a?b=1</a> now"},
        {"s https://s/ and http://h/",
         "s <a href=\"https://s/\">https://s/</a> and <a href=\"http://h/\">http://h/</a>"},
        {"go qorin.cgi?page=1 x", "go <a href=\"qorin.cgi?page=1\">qorin.cgi?page=1</a> x"},
        {"qorin.cgi alone", "qorin.cgi alone"},
        {"to /alias/q.cgi?a=1", "to <a href=\"qorin.cgi?a=1\">/alias/q.cgi?a=1</a>"},
        {"mail a.b@x.co.jp or http://h/",
         "mail <a href=\"mailto:a.b@x.co.jp\">a.b@x.co.jp</a> or <a href=\"http://h/\">http://h/</a>"},
        {"at @x and \x82\xa0@x", "at @x and \x82\xa0@x"},
        {"own@x.jp", "[mail:own@x.jp]"},
        {"\t<http://a/b>", "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&lt;<a href=\"http://a/b\">http://a/b</a>&gt;"},
    };
    // Present only for its RenderDetectedLink; the call that writes the text finds it as the
    // current system.
    LinkSystem system;
    for (const auto& c : cases) EXPECT_EQ(std::string(c.html) + "<br>\n", AsHtml(std::string(c.text) + "\n")) << c.text;
}

TEST_F(TextToHtmlTest, FindLinkInTextKindsAndPrefixes) {
    struct Case {
        const char* text;
        HTextLinkKind kind;
        int start, prefix;
    } const cases[] = {
        {"no link", kTextLinkNone, -1, 7},
        {"a http://x", kTextLinkUrl, 2, 7},
        {"https://x http://y", kTextLinkUrl, 0, 8},
        {"http://y https://x", kTextLinkUrl, 0, 7},
        {"x qorin.cgi?a", kTextLinkUrl, 2, 10},
        {"ab@c http://x", kTextLinkMail, 0, 3},
        {"http://x ab@c", kTextLinkUrl, 0, 7},
    };
    for (const auto& c : cases) {
        // Both start at 0, so the row without a link shows that the function writes -1 and 7 even
        // when it finds nothing.
        int32_t start = 0, prefix = 0;
        EXPECT_EQ(c.kind, FindLinkInText(c.text, static_cast<int32_t>(std::strlen(c.text)), &start, &prefix))
            << c.text;
        EXPECT_EQ(c.start, start) << c.text;
        EXPECT_EQ(c.prefix, prefix) << c.text;
    }
}

// Every link of the output read by Python's html.parser: its href equals
// its text (no alias in these lines) and nothing else became markup.
TEST_F(TextToHtmlTest, PythonReadsEveryLinkBack) {
    REQUIRE_COMPONENT(test_components::PythonHas("html.parser"), "python3 html.parser");
    // Punctuation after a link belongs to it: the comma after "id=3" and the full stop after the
    // mail address are expected in the hrefs below. A "<" ends the address, as in the third line.
    const std::string text =
        "first http://a.example/x?y=1&z=2 end\n"
        "  indented https://b.example/#f and x@y.example\n"
        "<script>alert(1)</script> \"quoted\" http://c.example/<tag>\n"
        "qorin.cgi?page=top&id=3, then user+tag@mail.example.\n";
    const std::string html = AsHtml(text);
    char path[] = "/tmp/qorin_t2h_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(html.size()), write(fd, html.data(), html.size()));
    close(fd);
    // convert_charrefs makes the parser decode character references in the text, so link text and
    // href can be compared directly. Text is collected only while an anchor is open.
    const std::string script =
        "import sys\n"
        "from html.parser import HTMLParser\n"
        "class P(HTMLParser):\n"
        "    def __init__(self):\n"
        "        super().__init__(convert_charrefs=True); self.href=None; self.links=[]; self.tags=[]\n"
        "    def handle_starttag(self, t, a):\n"
        "        self.tags.append(t)\n"
        "        if t == 'a': self.href = dict(a)['href']; self.text = ''\n"
        "    def handle_data(self, d):\n"
        "        if self.href is not None: self.text += d\n"
        "    def handle_endtag(self, t):\n"
        "        if t == 'a': self.links.append((self.href, self.text)); self.href = None\n"
        "p = P(); p.feed(open(sys.argv[1]).read()); p.close()\n"
        "for h, t in p.links: print(h == t or h == 'mailto:' + t, h)\n"
        "print(sorted(set(p.tags)))\n";
    // The quoted 'EOF' keeps the shell from expanding anything in the script, and the script's
    // final newline puts the closing EOF on a line of its own.
    const std::string out =
        test_components::CommandOutput("python3 -c \"$(cat <<'EOF'\n" + script + "EOF\n)\" " + path);
    unlink(path);
    // The last line lists the distinct tags found. With only "a" and "br" there, the script and
    // tag elements of the input must have arrived as plain text.
    EXPECT_EQ(
        "True http://a.example/x?y=1&z=2\n"
        "True https://b.example/#f\n"
        "True mailto:x@y.example\n"
        "True http://c.example/\n"
        "True qorin.cgi?page=top&id=3,\n"
        "True mailto:user+tag@mail.example.\n"
        "['a', 'br']\n",
        out);
}

}  // namespace
