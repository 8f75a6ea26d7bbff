// Feeds arbitrary bytes to the value-text parser and the Shift_JIS text
// functions that take user text: none may crash or read past the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "FuzzSupport.h"

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    for (const char* text : {"ts.1700000000", "da.2024/02/29", "dt.2024/02/29 12:34:56", "tm.23:59", "-123", "3.25",
                             "\x93\xfa\x96\x7b \x82\xa0", "2024/2/29 1:02"}) {
        seeds.emplace_back(text);
    }
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* s = text.c_str();
    const int32_t len = static_cast<int32_t>(text.size());

    HValue v;
    v.SetText(s, len);
    (void)v.GetText();
    (void)v.GetInt();
    (void)v.GetDateTime();
    HValue w(v);
    (void)w.Compare(v);
    (void)w.ConvertToReal();
    HValue::NormalizeToNumber(v);
    (void)HIsDecimalText(s, len);

    std::vector<char> dst(text.size() + 1);
    HMbsNormalize(dst.data(), s);
    HMbsFoldForSearch(dst.data(), s);
    (void)HIsValidYomi(s, len);
    (void)HMbsIsBlank(s);
    (void)HFindLastPathSeparator(s);

    // Split the input in two for the functions that take a pattern.
    const size_t half = text.size() / 2;
    const std::string a = text.substr(0, half), b = text.substr(half);
    (void)HWildCompare(a.c_str(), b.c_str());
    (void)HWildCompareNoCase(a.c_str(), b.c_str());
    (void)HMbsFindNoCase(b.c_str(), a.c_str());
    (void)HMbsCompareNoCase(a.c_str(), b.c_str());
    (void)HEndsWithNoCase(b.c_str(), a.c_str(), true);

    HString dt(s);
    dt.NormalizeDateTimeText();
    HString first, rest;
    HSplitBySpace(s, first, rest);
    return 0;
}
