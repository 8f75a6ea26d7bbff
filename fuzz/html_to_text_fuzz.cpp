// Feeds arbitrary HTML to HtmlToPlainText, the plain text the rich-text
// editor stores beside a value's sanitized HTML (a database record's text
// comes from its users). The input up to its first NUL is the HTML.
//
// Beyond "no crash":
// - the plain text holds no CR (line breaks of the source are layout) and
//   grows at most by the line feeds put between blocks;
// - a text without markup ('<', '>', '&') and line breaks is its own plain
//   text;
// - the input read as plain text, escaped the way pages write text into
//   HTML ("&amp;", "&lt;", "&gt;", "&quot;"), reads back as that text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "VESKTools/HString.h"
#include "server/HHtmlToText.h"

namespace {

std::string PlainText(const std::string& html) {
    HString out;
    HtmlToPlainText(html.c_str(), out);
    return std::string(out.GetText(), static_cast<size_t>(out.GetLength()));
}

std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c; break;
        }
    }
    return out;
}

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    seeds.emplace_back("<P>First <B>bold</B> line</P><p>Second<br>third</p>text<HR>after");
    seeds.emplace_back("<table><tr><td>a</td><td>b</td></tr>\r\n<tr><th>c</th><td>d</td></tr></table>");
    seeds.emplace_back("<ul><li>one<li>two</ul><div align=\"center\">&lt;x&gt; &amp;amp; &quot;q&quot;&nbsp;</div>");
    seeds.emplace_back("\x93\xfa\x96\x7b\x8c\xea<span style=\"x\">\x83\x65\x83\x4c\x83\x58\x83\x67</span>");
    seeds.emplace_back("plain & simple <3 > 2");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    std::string html(reinterpret_cast<const char*>(data), size);
    html = html.substr(0, html.find('\0'));

    const std::string plain = PlainText(html);
    fuzz::Check(plain.find('\r') == std::string::npos, "a CR left in the plain text");
    fuzz::Check(plain.size() <= 2 * html.size() + 16, "the plain text grew beyond its line feeds");
    if (html.find_first_of("<>&\r\n") == std::string::npos) {
        fuzz::Check(plain == html, "a text without markup changed");
    }

    std::string text;
    for (char c : html) {
        if (c != '\r' && c != '\n') text += c;
    }
    fuzz::Check(PlainText(Escaped(text)) == text, "escaped text does not read back as itself");
    return 0;
}
