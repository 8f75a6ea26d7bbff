// The HTML parser: its edge cases as a table of input -> event trace (or
// error code), both iterators, and a differential run against Python's
// html.parser over generated well-formed documents.

#include "server/HHtmlParser.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "HtmlTestSupport.h"
#include "TestComponents.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HStringInputIterator.h"

namespace {

// Feeds HTML to HHtmlParser and compares what it reports with an expected trace, so each check
// covers the order of events as well as their content. The first tests use handwritten
// expectations for markup, early stops, handler slots and the splitting helpers. The later ones
// need no fixed trace: one parses the same bytes through a file and through a string, the other
// compares random documents with Python. Both sides of the Python comparison are first brought to
// one line format, since the two parsers cut text and spell names differently.
TEST(HtmlParser, EventsAndErrorsOfTheEdgeCases) {
    struct Case {
        const char* input;
        // An error appears as "!" with its code and ends the trace. Events before it stay: "a<"
        // reports text(a), then 11104, and no eod follows.
        const char* trace;
    } const cases[] = {
        {"plain text only", "doc() text(plain text only) eod"},
        {"", "doc() eod"},
        {"<1>", "doc() !11104"},
        {"a<b>c</b>", "doc() text(a) start(b) text(c) end(b) eod"},
        {"<a href=/x/y>", "doc() !11104"},
        {"<font color=#ff0000 size=+1>", "doc() start(font color=#ff0000 size=+1) eod"},
        {"<a title=\" x>\ny \">", "doc() start(a title=x>\ny) eod"},
        {"<a title='\x83\x5c\x82\xa0'>", "doc() start(a title=\x83\x5c\x82\xa0) eod"},
        {"<a title=\"\x81\"\">", "doc() start(a title=\x81\") eod"},
        {"<br/>", "doc() start(br) end(br) eod"},
        {"<br />", "doc() start(br) end(br) eod"},
        {"</a >", "doc() !11104"},
        {"</>", "doc() !11104"},
        {"<td nowrap>", "doc() start(td nowrap=nowrap) eod"},
        {"<td NoWrap class>", "doc() start(td NoWrap=NoWrap class=) eod"},
        {"<input disabled value=x>", "doc() start(input disabled=disabled value=x) eod"},
        {"<a b=1 c=2 b=3>", "doc() start(a b=3 c=2) eod"},
        {"<a B=1 b=2>", "doc() start(a B=1 b=2) eod"},
        {"<a =x>", "doc() !11105"},
        {"<a b=\"x>", "doc() !11105"},
        {"<a b=100%>", "doc() !11105"},
        {"<!-- a -- b -->", "doc() comment( a -- b ) eod"},
        {"<!---->x", "doc() comment() text(x) eod"},
        {"<!-- open", "doc() !11108"},
        {"<!-x->", "doc() !11108"},
        {"<![CDATA[x]]>", "doc() cdata(x) eod"},
        {"<![CDATA[a]b]]c]]>", "doc() cdata(a]b]]c) eod"},
        {"<![CDATA[x]]]>", "doc() cdata(x]) eod"},
        {"<![CDATA[x", "doc() !11109"},
        {"<![CDATX[x]]>", "doc() !11109"},
        {"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>", "doc() xml(1.0,Shift_JIS,) eod"},
        {"<?xml version='1.0' standalone='yes' other=1?>", "doc() xml(1.0,,yes) eod"},
        {"<?xml encoding=\"x\"?>", "doc() !11112"},
        {"<?xml version=\"1.0\"", "doc() !11111"},
        {"<?xml version=\"1.0?>", "doc() !11111"},
        {"<?xml version=\"1.0 ?>", "doc() !11111"},
        {"<?php ?>", "doc() !11106"},
        {"<!DOCTYPE html>", "doc() doctype(html,,) eod"},
        {"<!doctype html>", "doc() doctype(html,,) eod"},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD\" \"x.dtd\">",
         "doc() doctype(html,\"x.dtd\",\"-//W3C//DTD\") eod"},
        {"<!DOCTYPE r SYSTEM s.dtd [<!ENTITY e \"]\">]>t", "doc() doctype(r,s.dtd,) text(t) eod"},
        {"<!DOCTYPE>", "doc() !11110"},
        {"<!DOCTYPE r [ x", "doc() !11110"},
        {"<!ELEMENT x>", "doc() !11107"},
        {"a<", "doc() text(a) !11104"},
        {"<a", "doc() !11104"},
        {"<a b='", "doc() !11105"},
        {"<a b=\x81", "doc() !11104"},
    };
    // Repeated attributes are worth noting in the table: "b=1 c=2 b=3" gives "b=3 c=2", so the
    // last value wins in the first one's place, while "B" and "b" stay two attributes because
    // names are compared with case.
    for (const Case& c : cases) {
        EXPECT_EQ(c.trace, ParseTrace(c.input)) << c.input;
    }
}

// The second argument names the event that is answered with false. That event is still in the
// trace, and nothing but eod comes after it: a false at start(b) drops text(c), end(b) and the
// final text.
TEST(HtmlParser, AFalseAnswerStopsTheParseButTheDocumentStillEnds) {
    EXPECT_EQ("doc() text(a) start(b) eod", ParseTrace("a<b>c</b>d", "start"));
    EXPECT_EQ("doc() text(a) eod", ParseTrace("a<b>c", "text"));
    // The document event is the exception: refusing it ends the run at once, without eod.
    EXPECT_EQ("doc()", ParseTrace("a<b>c", "doc"));
    // A self-closing tag yields two events, so the stop at its end tag comes after start(br) and
    // before "<i>" is read.
    EXPECT_EQ("doc() start(br) end(br) eod", ParseTrace("<br/><i>", "end"));
}

// Slots 0 to 8 exist and begin empty. Setting a handler at 9 or -1 must be ignored, and reading
// slot 9 gives null.
TEST(HtmlParser, HandlersPerEvent) {
    HHtmlParser parser;
    TraceHandler tags;
    for (int i = 0; i <= 8; ++i) EXPECT_EQ(nullptr, parser.GetEventHandler(i));
    parser.SetEventHandler(HHtmlParser::kStartTag, &tags);
    parser.SetEventHandler(9, &tags);
    parser.SetEventHandler(-1, &tags);
    // Reading by number pins kStartTag to the value 5.
    EXPECT_EQ(&tags, parser.GetEventHandler(5));
    EXPECT_EQ(nullptr, parser.GetEventHandler(9));
    const std::string text = "x<b>y</b><!--c-->";
    HStringInputIterator it(text.c_str(), -1);
    parser.Parse("start", it);
    // The text, end tag and comment of the input have no handler. They must be passed over without
    // stopping the parse or leaving a trace.
    EXPECT_EQ("start(b)", tags.trace);
}

TEST(HtmlParser, SplitWordsAndSplitAttribute) {
    HStringArray words;
    // Splitting goes by white space alone and quotes do not hold words together, so the quoted
    // part breaks in two and the count is 4: a, "b, c", d.
    HHtmlParser::SplitWords("  a \"b c\"\t\nd  ", words);
    ASSERT_EQ(4, words.GetSize());
    EXPECT_STREQ("\"b", words[1].GetText());
    EXPECT_STREQ("d", words[3].GetText());

    HHtmlParser parser;
    HString name, value;
    // Blanks around the name, the "=" and the quoted value are dropped, but the blank inside the
    // quotes is kept.
    EXPECT_TRUE(parser.SplitAttribute(" a = 'x y' ", name, value));
    EXPECT_STREQ("a", name.GetText());
    EXPECT_STREQ("x y", value.GetText());
    // A name without "=" succeeds only if it is a known boolean attribute, and its value is then
    // the name itself. Any other bare name answers false, as does "a=" with nothing after it,
    // whereas an unclosed quote throws.
    EXPECT_TRUE(parser.SplitAttribute("checked", name, value));
    EXPECT_STREQ("checked", value.GetText());
    EXPECT_FALSE(parser.SplitAttribute("other", name, value));
    EXPECT_FALSE(parser.SplitAttribute("a=", name, value));
    EXPECT_THROW(parser.SplitAttribute("a=\"x", name, value), HServerException);
    EXPECT_TRUE(parser.IsBooleanAttribute("NOHREF"));
    EXPECT_FALSE(parser.IsBooleanAttribute("hidden"));
}

// The same document read from a file: HFileIterator marks its ends with 0xFF
// where the string iterator answers 0, and the parser must not care; a 0xFF
// and a NUL inside the text are ordinary bytes.
TEST(HtmlParser, FileIteratorGivesTheSameEvents) {
    // The literal is split after \xff because a hex escape takes every hex digit that follows, so
    // the "b" would otherwise become part of the number.
    std::string text = "<p class=x>a\xff" "b</p><!--c--><br/>tail";
    text += std::string(5000, 'z');  // past one window of the file iterator
    text += "<i>\xff</i>";
    char path[] = "/tmp/qorin_html_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
    // Closed before HFile opens the same path, so the two descriptors do not overlap.
    close(fd);
    HFile file;
    ASSERT_TRUE(file.Open(path, HFile::ModeRead | HFile::TypeBinary));
    HFileIterator fileIt;
    fileIt.Attach(&file);
    TraceHandler fromFile;
    HHtmlParser parser;
    parser.SetHandler(&fromFile);
    parser.Parse(nullptr, fileIt);
    unlink(path);
    EXPECT_EQ(ParseTrace(text), fromFile.trace);
}

// Generated well-formed documents parsed by us and by Python's
// html.parser.HTMLParser (convert_charrefs=False): the same start tags
// (names without case), attributes, end tags, text and comments.
TEST(HtmlParser, MatchesPythonHtmlParserOnGeneratedDocuments) {
    REQUIRE_COMPONENT(test_components::PythonHas("html.parser"), "python3 html.parser");
    // The fixed seed makes a failure repeatable. The standard defines the output of mt19937
    // exactly, and plain "%" avoids the library distributions, whose results may differ between
    // implementations.
    std::mt19937 rng(20261213);
    auto pick = [&](std::vector<std::string> v) { return v[rng() % v.size()]; };
    std::vector<std::string> docs;
    for (int d = 0; d < 40; ++d) {
        std::string doc;
        // Stack of tags still to be closed. End tags are taken from its top, which keeps the
        // nesting correct.
        std::vector<std::string> open;
        for (int step = 0; step < 30; ++step) {
            const int kind = static_cast<int>(rng() % 6);
            if (kind == 0 || kind == 1) {
                doc += pick({"word", " two words ", "a&amp;b", "x > y", "\xe0\x40\x93\xfa", "1+1=2"});
            } else if (kind == 2) {
                // Mixed case exercises the lower-casing. Elements such as script or style would
                // not fit here, because Python reads their content as raw text.
                std::string tag = pick({"p", "DIV", "span", "a", "Td", "h1"});
                doc += "<" + tag;
                // Distinct names: our map keeps one value per name.
                const std::vector<std::string> attrs = {" class=\"c d\"", " href='http://x/y?a=1&b=2'",
                                                        " title=\"a>b\"", " width=100", " color=#fff",
                                                        " lang=ja"};
                const size_t first = rng() % attrs.size();
                const size_t count = rng() % 3;
                // Takes up to two neighbours from the list, wrapping at its end: first 5 and count
                // 2 give lang, then class. As count stays below the list size, no attribute
                // repeats.
                for (size_t a = 0; a < count; ++a) doc += attrs[(first + a) % attrs.size()];
                doc += ">";
                open.push_back(tag);
            } else if (kind == 3 && !open.empty()) {
                doc += "</" + open.back() + ">";
                open.pop_back();
            } else if (kind == 4) {
                // These are not pushed on the stack, as no separate end tag will follow them.
                doc += pick({"<br/>", "<hr>", "<img src=\"a.png\" alt=\"\">"});
            } else {
                // Reached by kind 5, and by kind 3 when no element is open.
                doc += pick({"<!-- note -->", "<!--x-y-->"});
            }
        }
        while (!open.empty()) {
            doc += "</" + open.back() + ">";
            open.pop_back();
        }
        docs.push_back(doc);
    }
    // Events normalised on both sides: names lower-cased, adjacent texts
    // joined, a self-closing tag as its start and end tag.
    auto ours = [](const std::string& doc) {
        struct Rec : TraceHandler {
            std::string out, text;
            // Writes the collected text as one "T" line. Every other event calls this first, so
            // text lands before the markup that follows it.
            void Flush() {
                if (!text.empty()) out += "T" + text + "\n";
                text.clear();
            }
            static std::string Lower(const HString& s) {
                std::string r(s.GetText(), s.GetLength());
                // The cast to unsigned char is needed because tolower is undefined for negative
                // values other than EOF.
                for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                return r;
            }
            bool OnStartTag(HHtmlParser&, const HString& n, HHashMapStringToString& a) override {
                Flush();
                out += "S" + Lower(n);
                // Attributes are written in the order the map yields them, and Python lists them
                // as written, so the comparison also requires the map to keep insertion order.
                HPosition pos = a.GetStartPosition();
                while (pos != nullptr) {
                    HString k, v;
                    a.GetNextAssoc(pos, k, v);
                    out += " " + Lower(k) + "=" + std::string(v.GetText(), v.GetLength());
                }
                out += "\n";
                return true;
            }
            bool OnEndTag(HHtmlParser&, const HString& n) override {
                Flush();
                out += "E" + Lower(n) + "\n";
                return true;
            }
            bool OnText(HHtmlParser&, const HString& t) override {
                // Only collected here, since one run of text may arrive in several pieces.
                text += std::string(t.GetText(), t.GetLength());
                return true;
            }
            bool OnComment(HHtmlParser&, const HString& t) override {
                Flush();
                out += "C" + std::string(t.GetText(), t.GetLength()) + "\n";
                return true;
            }
            bool OnEndDocument(HHtmlParser&) override {
                // Without this, text at the very end of a document would be lost, as no later
                // event would write it.
                Flush();
                return true;
            }
        } rec;
        HHtmlParser parser;
        parser.SetHandler(&rec);
        HStringInputIterator it(doc.c_str(), -1);
        parser.Parse(nullptr, it);
        return rec.out;
    };
    char dir[] = "/tmp/qorin_htmlpy_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string docsPath = std::string(dir) + "/docs";
    FILE* f = std::fopen(docsPath.c_str(), "wb");
    for (const std::string& doc : docs) {
        std::fwrite(doc.data(), 1, doc.size(), f);
        // A NUL follows every document, the last one too. The script therefore drops the empty
        // piece that split leaves at the end.
        std::fputc(0, f);
    }
    std::fclose(f);
    const std::string script = std::string(dir) + "/parse.py";
    f = std::fopen(script.c_str(), "w");
    // latin-1 maps each byte to one character and back, so Shift_JIS bytes survive unchanged.
    // References are put back as written, because "a&amp;b" reaches Python's handlers in three
    // parts. Values are stripped since our parser trims them too.
    std::fputs(R"PY(
import sys
from html.parser import HTMLParser
class P(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=False)
        self.out = []
        self.text = ''
    def flush(self):
        if self.text: self.out.append('T' + self.text)
        self.text = ''
    def handle_starttag(self, tag, attrs):
        self.flush()
        self.out.append('S' + tag + ''.join(' %s=%s' % (k, '' if v is None else v.strip()) for k, v in attrs))
    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        self.handle_endtag(tag)
    def handle_endtag(self, tag):
        self.flush(); self.out.append('E' + tag)
    def handle_data(self, d): self.text += d
    def handle_entityref(self, n): self.text += '&' + n + ';'
    def handle_charref(self, n): self.text += '&#' + n + ';'
    def handle_comment(self, d):
        self.flush(); self.out.append('C' + d)
data = open(sys.argv[1], 'rb').read().split(b'\0')[:-1]
for doc in data:
    p = P(); p.feed(doc.decode('latin-1')); p.close(); p.flush()
    sys.stdout.buffer.write(''.join(x + '\n' for x in p.out).encode('latin-1') + b'\0')
)PY", f);
    std::fclose(f);
    const std::string theirs = test_components::CommandOutput("python3 " + script + " " + docsPath);
    // Removed before the comparisons, so a failed assertion below leaves no files behind.
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    size_t at = 0;
    for (const std::string& doc : docs) {
        const size_t end = theirs.find('\0', at);
        // A missing NUL means the script ended early. Going on would wrap "at" round to 0 and
        // compare the wrong answers.
        ASSERT_NE(std::string::npos, end);
        EXPECT_EQ(theirs.substr(at, end - at), ours(doc)) << doc;
        at = end + 1;
    }
}

}  // namespace
