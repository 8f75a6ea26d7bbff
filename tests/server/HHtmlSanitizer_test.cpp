// The HTML sanitizer: its edge cases as a table of input -> exact output,
// the refusals it keeps, the URL test copy, and Python's html.parser reading
// every output back (well formed, allowed elements only, no event handlers,
// no URL with a scheme outside the allow list).

#include "server/HHtmlSanitizer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TestComponents.h"
#include "VESKTools/HServerException.h"

namespace {

// The output of a run, or "!<code>" followed by what was written before.
std::string Sanitized(const std::string& html) {
    HHtmlSanitizer sanitizer;
    try {
        if (!sanitizer.Sanitize(html.c_str())) return "(false)";
    } catch (const HServerException& e) {
        return "!" + std::to_string(e.GetCode()) + sanitizer.GetOutput().GetText();
    }
    return sanitizer.GetOutput().GetText();
}

struct Case {
    const char* input;
    const char* output;
};

TEST(HtmlSanitizer, EdgeCases) {
    const Case cases[] = {
        // Elements outside the list go with their content.
        {"a<script>alert(1)</script>b", "ab"},
        {"<SCRIPT type=x>alert(1)</SCRIPT>after", "after"},
        {"<img src=x><input value=1>ok", "ok"},
        {"<iframe><iframe>in</iframe>still</iframe>after", "after"},
        // Attributes.
        {"<a onclick=x onClick=y ONCLICK=z>k</a>", "<a>k</a>"},
        {"<b id=1 name=n data-x=1 dynsrc=d title=t>k</b>", "<b title=\"t\">k</b>"},
        {"<span xml:lang=ja XML:LANG=en x:y=1>k</span>", "<span xml:lang=\"ja\" XML:LANG=\"en\">k</span>"},
        {"<td nowrap>c", "<td nowrap>c"},
        {"<td nowrap=NOWRAP>c", "<td nowrap>c"},
        {"<a title='a\"b'>", "<a title=\"a&quot;b\"></a>"},
        // URLs.
        {"<a href=\"javascript:alert(1)\">x</a>", "<a>x</a>"},
        {"<a href=\"&#106;avascript:alert(1)\">x</a>", "<a>x</a>"},
        {"<a href=\"&#0106;avascript:alert(1)\">x</a>", "<a>x</a>"},
        {"<a href=\"&#x6a;avascript:alert(1)\">x</a>", "<a>x</a>"},
        {"<a href='http://x/'>h</a>", "<a href=\"http://x/\">h</a>"},
        {"<a href='HTTPS://x/'>s</a>", "<a href=\"HTTPS://x/\">s</a>"},
        {"<a href='rel/x?a=1&b=2'>r</a>", "<a href=\"rel/x?a=1&b=2\">r</a>"},
        {"<a href='  mailto:a@b'>m</a>", "<a href=\"mailto:a@b\">m</a>"},
        {"<a href='vbscript:x'>v</a><div background='data:x'>", "<a>v</a><div></div>"},
        {"<q cite='&nbsp;javascript:x'>q</q>", "<q>q</q>"},
        // Styles.
        {"<span style='color:red'>x</span>", "<span style=\"color:red\">x</span>"},
        {"<span style='x:expression(alert(1))'>x</span>", "<span>x</span>"},
        {"<span style='background:url(a.png)'>x</span>", "<span>x</span>"},
        {"<div style='position:fixed'>x</div>", "<div>x</div>"},
        {"<div style='width:expr/**/ession(1)'>x</div>", "<div>x</div>"},
        {"<div style='width:expr/*\n*/ession(1)'>x</div>", "<div>x</div>"},
        {"<div style='x:e\\xpression(1)'>x</div>", "<div>x</div>"},
        {"<div style='width:\x82\x85\x82\x98\x82\x90\x82\x92\x82\x85\x82\x93\x82\x93\x82\x89\x82\x8f"
         "\x82\x8e(1)'>x</div>",
         "<div>x</div>"},
        {"<div style='font-family:a&amp;b&c'>x</div>", "<div style=\"font-family:a&amp;b&amp;c\">x</div>"},
        {"<div style='a:b;c:javascript:x'>x</div>", "<div>x</div>"},
        // Text and "<".
        {"a < b", "a &lt; b"},
        {"a <3 b", "a &lt;3 b"},
        // Open elements.
        {"<div>x", "<div>x</div>"},
        {"<div><b><i>x", "<div><b><i>x</i></b></div>"},
        {"<p>a<li>b", "<p>a<li>b"},
        {"</b>x", "</b>x"},
        {"<br/>", "<br></br>"},
        {"<BR>", "<BR>"},
        // Dropped markup.
        {"<!-- c -->t<!DOCTYPE html>", "t"},
        {"<![CDATA[<b>]]>t", "t"},
        {"<?xml version='1.0'?>t", "t"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.output, Sanitized(c.input)) << c.input;
    EXPECT_EQ("(false)", Sanitized(""));
    HHtmlSanitizer sanitizer;
    EXPECT_FALSE(sanitizer.Sanitize(nullptr));
    EXPECT_STREQ("", sanitizer.GetOutput().GetText());
}

// Sound forms built where a literal reading lets markup through or refuses
// ordinary text, and the refusals that stay on purpose.
TEST(HtmlSanitizer, MendedCasesAndKeptRefusals) {
    const Case cases[] = {
        // "&#X" is hexadecimal like "&#x"; named references are decoded.
        {"<a href=\"javascript&#X3A;alert(1)\">x</a>", "<a>x</a>"},
        {"<a href=\"javascript&#X3A alert(1)\">x</a>", "<a>x</a>"},
        {"<a href=\"javascript&colon;alert(1)\">x</a>", "<a>x</a>"},
        {"<a href=\"java&Tab;script:alert(1)\">x</a>", "<a>x</a>"},
        {"<a href=\"java&NewLine;script:alert(1)\">x</a>", "<a>x</a>"},
        {"<a href=\"&#x6A&#x61vascript&#58alert(1)\">x</a>", "<a>x</a>"},
        {"<a href=\"java\tscript:alert(1)\">x</a>", "<a>x</a>"},
        {"<a href=\"\x01javascript:alert(1)\">x</a>", "<a>x</a>"},
        // Values cannot close a raw-text element around them.
        {"<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>",
         "<noscript><p title=\"&lt;/noscript&gt;&lt;img src=x onerror=alert(1)&gt;\"></noscript>"},
        // End tags of elements outside the list are dropped.
        {"x</script>y</noembed>z</textarea>", "xyz"},
        // A "<" that opens no complete markup is text.
        {"if c<d", "if c&lt;d"},
        {"a<b <i>x</i>", "a&lt;b <i>x</i>"},
        {"end<", "end&lt;"},
        {"<b title='x<y'>z</b>", "<b title=\"x&lt;y\">z</b>"},
        {"<b title='open>z", "&lt;b title='open>z"},
        {"<!-- open", "&lt;!-- open"},
        {"<!doctype html>x", "x"},
        {"<![CDATA[x]]]>y", "y"},
        // Quotes, "<" and ">" after a lead byte are escaped too: a browser
        // reads the lead byte as a broken character and the quote as the
        // end of the value.
        {"<b title=\"\x81\" onmouseover=alert(1) x=\">t</b>",
         "<b title=\"\x81&quot; onmouseover=alert(1) x=\">t</b>"},
        {"<noscript><b title=\"\x81</noscript><script>alert(1)</script>\">t</b></noscript>",
         "<noscript><b title=\"\x81&lt;/noscript&gt;&lt;script&gt;alert(1)&lt;/script&gt;\">t</b></noscript>"},
        // A value cut after a lead byte loses it, so that the lead byte
        // cannot take the closing quote as its second byte.
        {"<font face=\x82l\x82  color=red>f</font>", "<font face=\"\x82l\" color=\"red\">f</font>"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.output, Sanitized(c.input)) << c.input;

    const Case refused[] = {
        {"<?php ?>", "!11106"},
        {"ok<b>x</b><a href=/x/y>", "!11104ok<b>x</b>"},
        {"</a >", "!11104"},
        {"<!ELEMENT x>", "!11107"},
    };
    for (const Case& c : refused) EXPECT_EQ(c.output, Sanitized(c.input)) << c.input;
}

TEST(HtmlSanitizer, UrlTestCopyDecodesReferences) {
    HHtmlSanitizer s;
    const Case cases[] = {
        {"&#60;&#x3C;&#X3c;&#0060&lt;", "<<<<<"},
        // Any number of leading zeros, as a browser reads them.
        {"javascript&#0000000058;x&#x00000003a;", "javascript:x:"},
        // A character outside ASCII is one mark, never its bytes: U+013A
        // is no colon after a control byte.
        {"&#x8140;&#x13A;", "??"},
        // 0 and values past U+10FFFF read as U+FFFD, which stays in the way.
        {"a&#0;b&#2147483647;c&#99999999999;d", "a?b?c?d"},
        {"&#abc;x", "&#abc;x"},
        {" \t&nbsp;x", "x"},
        {"&amp;#106;", "&#106;"},
        // A legacy name without ";" before a letter is text in an attribute.
        {"&ampx &unknown; &amp &", "&ampx &unknown; & &"},
    };
    for (const Case& c : cases) EXPECT_STREQ(c.output, s.MakeUrlTestCopy(c.input).GetText()) << c.input;
    EXPECT_TRUE(s.IsAllowedUrl("webcal:x"));
    EXPECT_FALSE(s.IsAllowedUrl("WebCal&#58;x") && s.IsAllowedUrl("javascript:x"));
    EXPECT_TRUE(s.IsAllowedUrl("no/colon"));
}

TEST(HtmlSanitizer, RunsAgainFromAClearState) {
    HHtmlSanitizer s;
    EXPECT_TRUE(s.Sanitize("<div><script>"));
    EXPECT_STREQ("<div></div>", s.GetOutput().GetText());
    EXPECT_TRUE(s.Sanitize("after"));
    EXPECT_STREQ("after", s.GetOutput().GetText());
}

// The allowed-element and URL-attribute lists the oracle checks against.
const char kOracle[] = R"PY(
import sys
from html.parser import HTMLParser
ALLOWED = set('''a abbr acronym address b bdo big blockquote br caption center cite code col
colgroup dd del dfn dir div dl dt em fieldset font h1 h2 h3 h4 h5 h6 hr i ins kbd legend li menu
nobr noframes noscript ol p pre q rb rp rt ruby s samp small span strike strong sub sup table
tbody td tfoot th thead tr tt u ul var wbr'''.split())
URL = set('background href usemap action src classid codebase data longdesc cite profile dynsrc lowsrc'.split())
SCHEMES = set('file ftp gopher http https irc mailto news nntp telnet webcal xmpp callto wais'.split())
class P(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.problems = []
    def handle_starttag(self, tag, attrs):
        if tag not in ALLOWED: self.problems.append('element ' + tag)
        for k, v in attrs:
            if k.startswith('on'): self.problems.append('handler ' + k)
            if k in URL and v and ':' in v:
                scheme = v.strip().split(':')[0].lower()
                if scheme not in SCHEMES: self.problems.append('url ' + v)
    def handle_endtag(self, tag):
        if tag not in ALLOWED: self.problems.append('end ' + tag)
    def handle_comment(self, d): self.problems.append('comment')
    def handle_decl(self, d): self.problems.append('decl')
    def handle_pi(self, d): self.problems.append('pi')
    def unknown_decl(self, d): self.problems.append('decl')
for i, doc in enumerate(open(sys.argv[1], 'rb').read().split(b'\0')[:-1]):
    p = P(); p.feed(doc.decode('cp932', 'replace')); p.close()
    if p.rawdata: p.problems.append('unparsed ' + p.rawdata)
    for problem in p.problems: print(i, problem)
)PY";

TEST(HtmlSanitizer, PythonHtmlParserFindsNothingOutsideTheRules) {
    REQUIRE_COMPONENT(test_components::PythonHas("html.parser"), "python3 html.parser");
    const char* const inputs[] = {
        "<a href=\"javascript:alert(1)\" onmouseover=alert(1)>x</a><script>x</script>",
        "<div style=\"x\" onload=\"y\"><p>text<b>bold<i>both</b></i></div>",
        "<table><tr><td background=\"vbscript:x\">c<td>d</table><form action=x><input></form>",
        "<object data=\"data:text/html,x\"></object><embed src=x><svg onload='alert(1)'>",
        "<b>ok</b><a onmouseover=alert(1)>refused at the bracket</a>",
        "<math><mi xlink:href=\"javascript:x\">m</mi></math><a href=\"&#x6A;avascript:x\">j</a>",
        "<style>*{}</style><link rel=stylesheet href=x><meta http-equiv=refresh content=0>",
        "<noframes><a title=\"</noframes><script>alert(1)</script>\">n</a></noframes>",
        "a<b <i>x</i> c<d <!-- open <!doctype html> <![CDATA[ x ]]> tail<",
        "<A HREF=\"http://ok/\" TARGET=_blank>ok</A><FONT color=#f00 size=+1>f</FONT>",
        "<xmp><b></xmp><textarea></textarea><title>t</title><plaintext>p",
    };
    std::string all;
    for (const char* input : inputs) {
        // A refused text leaves what was written before; that must be safe
        // too.
        HHtmlSanitizer s;
        try {
            s.Sanitize(input);
        } catch (const HServerException&) {
        }
        all += s.GetOutput().GetText();
        all += '\0';
    }
    char dir[] = "/tmp/qorin_sanpy_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string data = std::string(dir) + "/out", script = std::string(dir) + "/o.py";
    FILE* f = std::fopen(data.c_str(), "wb");
    std::fwrite(all.data(), 1, all.size(), f);
    std::fclose(f);
    f = std::fopen(script.c_str(), "w");
    std::fputs(kOracle, f);
    std::fclose(f);
    int status = 0;
    const std::string problems =
        test_components::CommandOutput("python3 " + script + " " + data + " 2>&1", &status);
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    EXPECT_EQ(0, status);
    EXPECT_EQ("", problems);
}

}  // namespace
