// libFuzzer target for the HTML parser and the sanitizer. Arbitrary bytes
// are parsed over an iterator of exactly their size (a read past the end is
// an AddressSanitizer report) and sanitized; every sanitizer output must
// parse again without error and hold only allowed elements, no attribute
// beginning "on", and no comment, declaration or CDATA section; read byte by
// byte (as a browser reads a lead byte before a quote or "<"), it must be
// tags with quoted values and text without "<".
//   fuzz_html_sanitizer_fuzz -max_len=4096 corpus/

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "VESKTools/HServerException.h"
#include "VESKTools/HStringInputIterator.h"
#include "server/HHtmlParser.h"
#include "server/HHtmlSanitizer.h"
#include "FuzzSupport.h"

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    seeds.emplace_back(
        "<div class=\"x\" style='color:red'><b>bold<i>it</b></i><a href=\"http://x/?a=1&b=2\" "
        "onclick=\"x\">l</a><script>alert(1)</script><br/><td nowrap></div>");
    seeds.emplace_back("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><!DOCTYPE r SYSTEM \"r.dtd\" "
                       "[<!ENTITY e 'x'>]><![CDATA[c]]]><!-- a -- b --><r/>");
    seeds.emplace_back("if a<b <i>x</i> &#X6A;<a href='java&Tab;script&colon;x'>\x82\xa0</a> <");
    seeds.emplace_back("<b title=\"\x81\" onmouseover=\"alert(1)\" x=\"\x81\">x\x81</b>"
                       "<noscript><p title=\"\x81</noscript><img src=x onerror=alert(1)>\"></noscript>");
    seeds.emplace_back("<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>"
                       "<font face=\x82\x6c\x82\x72 color=#f00 size=+1>\x83\x65</font>");
}

}  // namespace fuzz

namespace {

bool IsParserCode(int32_t code) { return code >= 11104 && code <= 11112; }

// Checks the events of a sanitizer output.
class OutputChecker : public HHtmlParseEventHandler {
public:
    explicit OutputChecker(HHtmlSanitizer& rules) : m_rules(rules) {}
    bool OnXmlDeclaration(HHtmlParser&, const HString&, const HString&, const HString&) override {
        fuzz::Fail("XML declaration in the output");
    }
    bool OnDocType(HHtmlParser&, const HString&, const HString&, const HString&) override {
        fuzz::Fail("DOCTYPE in the output");
    }
    bool OnCData(HHtmlParser&, const HString&) override { fuzz::Fail("CDATA in the output"); }
    bool OnComment(HHtmlParser&, const HString&) override { fuzz::Fail("comment in the output"); }
    bool OnStartTag(HHtmlParser&, const HString& name, HHashMapStringToString& attrs) override {
        fuzz::Check(m_rules.IsAllowedElement(name.GetText()), "element outside the allow list");
        HPosition pos = attrs.GetStartPosition();
        while (pos != nullptr) {
            HString key, value;
            attrs.GetNextAssoc(pos, key, value);
            fuzz::Check(HStrNCmpNoCase(key.GetText(), "on", 2) != 0, "event-handler attribute");
        }
        return true;
    }
    bool OnEndTag(HHtmlParser&, const HString& name) override {
        fuzz::Check(m_rules.IsAllowedElement(name.GetText()), "end tag outside the allow list");
        return true;
    }

private:
    HHtmlSanitizer& m_rules;
};

// The output read byte by byte, as a browser reads it when a lead byte is
// followed by a byte that cannot end a double-byte character: every "<"
// opens a tag made of name bytes, blanks, "/" and "=" with double-quoted
// values that hold no quote, "<" or ">".
void CheckBytes(const HString& output) {
    const char* p = output.GetText();
    const char* end = p + output.GetLength();
    auto isName = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '.' || c == ':' || c == '_';
    };
    while (p < end) {
        if (*p != '<') {
            ++p;
            continue;
        }
        ++p;
        fuzz::Check(p < end && (isName(*p) || *p == '/'), "a raw \"<\" that opens no tag");
        while (p < end && *p != '>') {
            if (*p == '"') {
                const char* close = static_cast<const char*>(std::memchr(p + 1, '"', static_cast<size_t>(end - p - 1)));
                fuzz::Check(close != nullptr, "an attribute value without its closing quote");
                fuzz::Check(std::memchr(p + 1, '<', static_cast<size_t>(close - p - 1)) == nullptr &&
                                std::memchr(p + 1, '>', static_cast<size_t>(close - p - 1)) == nullptr,
                            "\"<\" or \">\" inside an attribute value");
                p = close + 1;
                fuzz::Check(p < end && (*p == ' ' || *p == '>'), "bytes after a closing quote");
                continue;
            }
            fuzz::Check(isName(*p) || *p == ' ' || *p == '=' || *p == '/', "a byte of a tag outside its value");
            ++p;
        }
        fuzz::Check(p < end, "a tag without its \">\"");
        ++p;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 16)) return 0;
    {
        HHtmlParseEventHandler all;
        HHtmlParser parser;
        parser.SetHandler(&all);
        HStringInputIterator it(reinterpret_cast<const char*>(data), static_cast<int32_t>(size));
        try {
            parser.Parse("start", it);
        } catch (const HServerException& e) {
            fuzz::Check(IsParserCode(e.GetCode()), "parser error code");
        }
    }

    const std::string text(reinterpret_cast<const char*>(data), size);
    HHtmlSanitizer sanitizer;
    try {
        if (!sanitizer.Sanitize(text.c_str())) {
            fuzz::Check(text.c_str()[0] == '\0' && sanitizer.GetOutput().IsEmpty(), "false run");
            return 0;
        }
    } catch (const HServerException& e) {
        fuzz::Check(IsParserCode(e.GetCode()), "sanitizer error code");
    }
    const HString output = sanitizer.GetOutput();
    CheckBytes(output);
    OutputChecker checker(sanitizer);
    HHtmlParser again;
    again.SetHandler(&checker);
    HStringInputIterator it(output.GetText(), output.GetLength());
    try {
        again.Parse(nullptr, it);
    } catch (const HServerException&) {
        if (std::getenv("QORIN_FUZZ_DUMP") != nullptr) {
            std::fprintf(stderr, "input:\n%s\noutput:\n%s\n", text.c_str(), output.GetText());
        }
        fuzz::Fail("a sanitizer output does not parse again");
    }
    return 0;
}
