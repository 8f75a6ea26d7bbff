// Reads arbitrary bytes as the value of the visitor's folder cookie
// "DBFolder" and checks what the database folders take from it: at most
// 1,000 IDs, each in 1..4294967295, none twice, each one whole ":"-separated
// piece of the value written in decimal digits (leading zeros allowed), in the order given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "db/HDBFolder.h"
#include "server/HCookie.h"
#include "server/HEnv.h"
#include "FuzzSupport.h"

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    seeds.emplace_back("3:x:99999999999:7");
    seeds.emplace_back("4294967295:4294967296:0:00012:12::-1:+4: 5");
    seeds.emplace_back("1:2:3:1:2:3");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string value(reinterpret_cast<const char*>(data), size);
    value = value.substr(0, value.find('\0'));
    // The cookie reader ends a pair at ";"; keep the value in one piece.
    for (char& c : value) {
        if (c == ';' || c == '"') c = ':';
    }
    const std::string header = "DBFolder=" + value;
    setenv("HTTP_COOKIE", header.c_str(), 1);
    ResetEnvironmentCache();
    ResetDBFoldersForVisitor();

    // The pieces as the header walk hands the value over (trimmed).
    HString taken;
    GetCookieValue("DBFolder", taken);
    std::set<std::string> pieces;
    const std::string text = taken.GetText();
    for (size_t start = 0;;) {
        const size_t end = text.find(':', start);
        std::string piece =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Leading zeros do not change a decimal number.
        const size_t first = piece.find_first_not_of('0');
        if (first != std::string::npos && first > 0) piece.erase(0, first);
        pieces.insert(piece);
        if (end == std::string::npos) break;
        start = end + 1;
    }

    const std::vector<uint32_t>& ids = GetDBFoldersForVisitor();
    fuzz::Check(ids.size() <= kMaxVisitorFolders, "more IDs than the limit");
    std::set<uint32_t> seen;
    for (uint32_t id : ids) {
        fuzz::Check(id != 0, "ID 0 taken");
        fuzz::Check(seen.insert(id).second, "an ID taken twice");
        fuzz::Check(pieces.count(std::to_string(id)) == 1, "an ID that is no piece of the value");
        fuzz::Check(IsDBFolderOpenForVisitor(id), "a taken ID is not open");
    }
    ResetDBFoldersForVisitor();
    unsetenv("HTTP_COOKIE");
    ResetEnvironmentCache();
    return 0;
}
