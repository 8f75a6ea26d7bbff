// Character references decoded as a browser decodes an attribute value:
// checked against Python's html.unescape (the HTML5 rules for numeric and
// named references) and, where an attribute value differs from text, against
// the tokenizer's attribute rule.

#include "server/HHtmlReferences.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestComponents.h"

namespace {

std::string Decoded(const char* text) {
    HString out;
    DecodeHtmlReferences(text, out);
    return std::string(out.GetText(), static_cast<size_t>(out.GetLength()));
}

std::string Hex(const std::string& text) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// Python's html.unescape of each text, every character outside ASCII as
// "?" (texts and answers travel in hexadecimal, one answer a line).
std::vector<std::string> PythonDecoded(const std::vector<std::string>& texts) {
    std::string command =
        "python3 -c 'import html,sys\n"
        "for a in sys.argv[1:]:\n"
        "    t = html.unescape(bytes.fromhex(a).decode(\"ascii\"))\n"
        "    print(\"\".join(c if ord(c) < 128 else \"?\" for c in t).encode().hex())'";
    for (const std::string& text : texts) command += " " + Hex(text);
    const std::string out = test_components::CommandOutput(command);
    std::vector<std::string> answers;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string answer;
        for (size_t i = start; i + 1 < end; i += 2) {
            answer += static_cast<char>(std::stoi(out.substr(i, 2), nullptr, 16));
        }
        answers.push_back(answer);
    }
    return answers;
}

// Where an attribute value and text are read alike, and where Python's
// reader keeps what a browser keeps (no control character or noncharacter
// references, no legacy name without ";" before a letter, digit or "=").
TEST(HtmlReferences, DecodesAsPythonsHtmlUnescape) {
    REQUIRE_COMPONENT(test_components::PythonHas("html"), "python3");
    const std::vector<std::string> texts = {
        "javascript&#58;x",
        "javascript&#0000000058;x",
        "javascript&#x00000003a;x",
        "javascript&#58x&#x3A(&#X3a;",
        "&#x3Aalert",
        "&#106;&#97;&#118;&#0000097&#x73&#X63;",
        "&#0;&#x0;&#00000;",
        "&#1114109;&#1114112;&#x110000;&#99999999999999999999;&#xFFFFFFFFFFFFFFFF3A;",
        "&#xD800;&#xDFFF;&#55296;",
        "&#128;&#x80;&#x9F;&#x81;&#160;",
        "&#9;&#10;&#13;&#32;&#x09&#x0A&#x0D",
        "&colon;&Tab;&NewLine;&excl;&sol;&fjlig;&ThickSpace;",
        "&amp;#58;&amp;colon;&#38;#58;",
        "&lt&gt &amp &quot;&LT;&AMP",
        "&notin;&not &unknown; & &; &# &#; &#x; &#xg &#a",
        "&CounterClockwiseContourIntegral;&nbsp;",
        "plain text: no references",
    };
    const std::vector<std::string> expected = PythonDecoded(texts);
    ASSERT_EQ(expected.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(Decoded(texts[i].c_str()), expected[i]) << texts[i];
    }
}

TEST(HtmlReferences, AttributeValueRules) {
    const struct {
        const char* text;
        const char* decoded;
    } cases[] = {
        // A legacy name without ";" stays text before a letter, digit or "=".
        {"?a=1&copy=2&amp=3&ampx&notit;&amp;x", "?a=1&copy=2&amp=3&ampx&notit;&x"},
        {"&copy &copy.&amp", "? ?.&"},
        // Control characters and noncharacters are characters (the URL
        // reader drops the controls at the start).
        {"&#1;&#x0E;&#31;&#127;", "\x01\x0e\x1f\x7f"},
        {"&#1114111;&#xFFFE;", "??"},
        // Bytes outside references pass as they are, Shift_JIS included;
        // "&" after a lead byte still starts a reference.
        {"\x82\xa0&#58;\x81&colon;", "\x82\xa0:\x81:"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Decoded(c.text), c.decoded) << c.text;
    EXPECT_EQ(Decoded(nullptr), "");
}

}  // namespace
