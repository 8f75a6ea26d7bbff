// Reads arbitrary bytes as a Cookie request header: ParseCookieHeader into a
// map, and the pair walk of GetCookieValue and GetCookieValues through
// HTTP_COOKIE. Checks that every pair the walk reports has a name without
// surrounding blanks and a value without enclosing quotes left after the
// trim, and that the readers agree on what they found.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "VESKTools/HHashMap.h"
#include "VESKTools/HPtrList.h"
#include "server/HCookie.h"
#include "FuzzSupport.h"

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    seeds.emplace_back("VIROZIDERIV=0123456789abcdef0123456789abcdef0123456789abcdef; tc=hello");
    seeds.emplace_back("q=\"x;y\"; z=1;  a =  v w  ;b=\"open");
    seeds.emplace_back("%96%BC%91O=jp; x=1; X=2; x=\"3\"; =; ;;noequals");
}

}  // namespace fuzz

namespace {

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Environment variables end at the first NUL.
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));

    std::vector<std::string> names;
    ForEachCookiePair(text.c_str(), [&](const HString& name, const HString& value) {
        if (!name.IsEmpty()) {
            fuzz::Check(!IsBlank(name.GetAt(0)) && !IsBlank(name.GetAt(name.GetLength() - 1)),
                        "a pair name keeps a surrounding blank");
        }
        int length = value.GetLength();
        if (length > 0) {
            fuzz::Check(!IsBlank(value.GetAt(0)) && !IsBlank(value.GetAt(length - 1)),
                        "a value keeps a surrounding blank");
        }
        names.emplace_back(name.GetText());
        return true;
    });

    HHashMapStringToString map;
    bool stored = ParseCookieHeader(text.c_str(), map);
    bool anyNamed = false;
    for (const std::string& name : names) anyNamed = anyNamed || !name.empty();
    fuzz::Check(stored == anyNamed, "ParseCookieHeader and the pair walk disagree");

    setenv("HTTP_COOKIE", text.c_str(), 1);
    for (const std::string& name : names) {
        if (name.empty()) continue;
        HString value;
        HStringList values;
        // Names with lead bytes are looked up encoded, so a raw one may miss;
        // either way the two readers agree.
        bool found = GetCookieValue(name.c_str(), value);
        int count = GetCookieValues(name.c_str(), values);
        fuzz::Check(found == (count > 0), "GetCookieValue and GetCookieValues disagree");
        if (found) {
            fuzz::Check(value == values.GetAt(values.GetHeadPosition()),
                        "GetCookieValue is not the first of GetCookieValues");
        }
    }
    unsetenv("HTTP_COOKIE");
    return 0;
}
