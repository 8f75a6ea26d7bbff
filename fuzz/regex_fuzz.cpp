// libFuzzer target for HRegex: compiles an arbitrary pattern and runs Search,
// SearchFrom and ReplaceAll over arbitrary text, in both case modes.
// Input: pattern bytes, a NUL, then the text (no NUL: the whole input is the
// pattern and also the text). Run with a per-input time limit, for example
//   fuzz_regex_fuzz -timeout=10 -max_len=4096 corpus/

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "VESKTools/HException.h"
#include "VESKTools/HRegex.h"
#include "FuzzSupport.h"

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    seeds.emplace_back(std::string("^(ab|c[d-f]+)*\\d{2,3}$") + '\0' + "abcdd123");
    seeds.emplace_back(std::string("\x93\xfa.\\s+(x|y)?") + '\0' + "\x93\xfa\x96\x7b  y");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const void* nul = std::memchr(bytes, 0, size);
    std::string pattern, text;
    if (nul != nullptr) {
        size_t cut = static_cast<size_t>(static_cast<const char*>(nul) - bytes);
        pattern.assign(bytes, cut);
        text.assign(bytes + cut + 1, size - cut - 1);
        text = text.c_str();  // the engine takes NUL-terminated text
    } else {
        pattern.assign(bytes, size);
        text = pattern;
    }

    HRegex re;
    try {
        if (!re.Compile(pattern.c_str())) __builtin_trap();
    } catch (const HRegexException& e) {
        // A refused pattern leaves the engine uncompiled.
        if (e.GetCode() != 1001 || re.IsCompiled() || re.Search("a")) __builtin_trap();
        return 0;
    }
    for (int caseSensitive = 0; caseSensitive < 2; ++caseSensitive) {
        const char* begin = nullptr;
        const char* end = nullptr;
        const char* t = text.c_str();
        if (re.Search(t, &begin, &end, caseSensitive)) {
            if (begin < t || end < begin || end > t + text.size()) __builtin_trap();
            if (*begin != '\0') re.SearchFrom(t, begin + 1, nullptr, nullptr, caseSensitive);
        }
        HString out;
        int count = re.ReplaceAll(t, "<>", out, caseSensitive);
        if (count < 0 || (count == 0 && !text.empty() && std::strcmp(out.GetText(), t) != 0)) {
            __builtin_trap();
        }
    }
    return 0;
}
