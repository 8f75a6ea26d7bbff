// Plain text of HTML: the line structure of block elements, breaks, inline
// tags, entities, tables; and the helpers the layout step is built from.

#include "server/HHtmlToText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Line breaks of the source vanish without leaving a blank, so "line\r\nwrap" becomes "linewrap",
// while empty or blank paragraphs add no line of their own. Entities are decoded in one pass:
// "&amp;lt;" ends as "&lt;" and is not decoded again to "<".
TEST(HtmlToText, PlainTextOfTheEdgeCases) {
    struct Case {
        const char* html;
        const char* text;
    } const cases[] = {
        {"<p>one</p><p>two</p>", "one\ntwo"},
        {"<p>one</p>\r\n  <P class=x>two</P>", "one\ntwo"},
        {"<p>a<br>b<BR />c<br clear=all>d</p>", "a\nb\nc\nd"},
        {"a<br/>b", "ab"},  // "/" is neither a blank nor the end of the tag
        {"a<hr>b", "a\nb"},
        {"<b>bold</b> and <a href=x>link</a><img src=y>", "bold and link"},
        {"&lt;tag&gt; &amp;lt; &quot;q&quot;&nbsp;x &AMP;", "<tag> &lt; \"q\" x &"},
        {"<table><tr><td>a</td><td>b</td></tr><tr><th>c</th> <td>d</td></tr></table>", "a b\nc d"},
        {"text<div>block</div>after", "text\nblock\nafter"},
        {"<ul><li>x</li><li>y</li></ul>", "x\ny"},
        {"<p></p><p> </p><p>x</p>", "x"},
        {"<h1>T</h1>\n<p>line\r\nwrap</p>", "T\nlinewrap"},
        {"<blockquote>q</blockquote><pre>p</pre>", "q\np"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& c : cases) {
        HString out;
        HtmlToPlainText(c.html, out);
        EXPECT_STREQ(c.text, out.GetText()) << c.html;
    }
}

TEST(HtmlToText, TagHelpers) {
    HString name;
    EXPECT_TRUE(GetTagName("<Span class=x>", name));
    EXPECT_STREQ("Span", name.GetText());
    EXPECT_TRUE(GetTagName("</b>", name));
    EXPECT_STREQ("b", name.GetText());
    // A digit after "<", or text that does not start with "<", yields no name.
    EXPECT_FALSE(GetTagName("<1>", name));
    EXPECT_FALSE(GetTagName("x", name));

    HHashMapStringToString names;
    names.SetCaseSensitive(false);
    names.SetAt("b", "");
    // The whole name is compared, ignoring case as set above: "b" removes <B> and </b> but leaves
    // <bold>.
    HString text("<B>x</b> <bold>y</bold> <b/>");
    RemoveTagsInSet(text, names);
    EXPECT_STREQ("x <bold>y</bold> <b/>", text.GetText());

    // The text is changed in place: the inline tag and the source line break go, blanks around the
    // block tags are dropped, and one "\n" separates the block from its neighbours.
    HString layout("a\r\n<i>b</i>  <div> c </div>d");
    NormalizeHtmlLayout(layout);
    EXPECT_STREQ("ab\n<div>c</div>\nd", layout.GetText());
}

}  // namespace
