#ifndef TESTS_SCRIPTURLVARIANTS_H_
#define TESTS_SCRIPTURLVARIANTS_H_

// The script addresses of the usual XSS filter-evasion lists (OWASP's among
// them): spellings of "javascript:" that a browser reads as the script
// scheme when it finds them in an attribute value. Variant N's script
// appends N to the text of the page element whose id is "ran", so that a
// page that shows them can tell which one ran.

#include <cstdio>
#include <string>
#include <vector>

namespace script_urls {

struct Variant {
    const char* what;
    std::string url;
};

// Every byte as a numeric reference in `format` ("&#%d;", "&#x%X" ...).
inline std::string Encoded(const std::string& text, const char* format) {
    std::string out;
    char buffer[32];
    for (unsigned char c : text) {
        std::snprintf(buffer, sizeof(buffer), format, c);
        out += buffer;
    }
    return out;
}

inline std::vector<Variant> Variants() {
    std::vector<std::pair<const char*, std::string>> forms = {
        {"plain", "javascript:"},
        {"mixed case", "JaVaScRiPt:"},
        {"every character decimal with ';'", ""},
        {"every character decimal, 7 digits, no ';'", ""},
        {"every character hexadecimal, no ';'", ""},
        {"raw tab", "jav\tascript:"},
        {"encoded tab", "jav&#x09;ascript:"},
        {"encoded line feed", "jav&#x0A;ascript:"},
        {"encoded carriage return", "jav&#x0D;ascript:"},
        {"raw line feed", "java\nscript:"},
        {"spaces and a control reference before", " &#14;  javascript:"},
        {"control bytes and space before", ""},
        {"&colon;", "javascript&colon;"},
        {"decimal colon", "javascript&#58;"},
        {"decimal colon, 10 digits", "javascript&#0000000058;"},
        {"hexadecimal colon, 9 digits", "javascript&#x00000003a;"},
        {"decimal colon without ';'", "javascript&#58"},
        {"hexadecimal colon with X, without ';'", "javascript&#X3A"},
        {"&Tab; and &NewLine; in the scheme", "jav&Tab;as&NewLine;cript&colon;"},
    };
    std::vector<Variant> variants;
    for (size_t i = 0; i < forms.size(); ++i) {
        // The script starts with a letter that is no hexadecimal digit, so
        // that no reference without ";" before it reads it as a digit.
        const std::string script = "void(ran.textContent+=" + std::to_string(i + 1) + ")";
        const std::string scheme = forms[i].second;
        std::string url;
        switch (i + 1) {
            case 3: url = Encoded("javascript:" + script, "&#%d;"); break;
            case 4: url = Encoded("javascript:" + script, "&#%07d"); break;
            case 5: url = Encoded("javascript:" + script, "&#x%X"); break;
            case 12:
                for (char c = 1; c <= 0x20; ++c) url += c;
                url += "javascript:" + script;
                break;
            default: url = scheme + script; break;
        }
        variants.push_back({forms[i].first, url});
    }
    return variants;
}

}  // namespace script_urls

#endif  // TESTS_SCRIPTURLVARIANTS_H_
