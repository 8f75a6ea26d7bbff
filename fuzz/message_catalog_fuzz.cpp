// Reads arbitrary bytes as a message catalogue file and looks up keys taken
// from the same bytes; then masks them as a request query and a SOAP body.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <vector>

#include "FuzzSupport.h"
#include "server/HMessageCatalog.h"
#include "server/internal/ServerSecrets.h"

namespace fuzz {

// Each seed serves twice, as the catalogue file and as the list of keys, so the lines after the
// blank one name entries set above it, and "missing" one that is not.
void MakeSeeds(std::vector<std::string>& seeds) {
    seeds.emplace_back("[Fuzz]\nTitle=\x93\xfa\x96\x7b\nCount=%d items\n\nTitle\nCount\nmissing\n");
    seeds.emplace_back("[Fuzz]\r\nPassword=secret\r\n\npage=top&Password=secret&x=1");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = fuzz::TempPath("message_catalog_fuzz");
    // Runs once per process; later inputs overwrite the same fuzz.ini, and a failed mkdir turns
    // every run into a no-op.
    static const bool made = [] {
        std::string command = "mkdir -p '" + dir + "'";
        return std::system(command.c_str()) == 0;
    }();
    if (!made) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    FILE* f = std::fopen((dir + "/fuzz.ini").c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    DestroyMessageCatalog();
    SetMessageCatalogDirs(dir.c_str(), nullptr);
    // Both lookups and masks take C strings, which end at the first NUL; without one, find gives
    // npos and the whole text is kept.
    const std::string keys = text.substr(0, text.find('\0'));
    size_t start = 0;
    // The <= lets the empty rest through: "a\n" looks up "a", then "" at start 2, and ends at
    // start 3.
    while (start <= keys.size()) {
        size_t end = keys.find('\n', start);
        if (end == std::string::npos) end = keys.size();
        const std::string line = keys.substr(start, end - start);
        HMessageCatalog::Get(GetMessageCatalog(), ("Fuzz." + line).c_str(), true);
        HMessageCatalog::Get(GetMessageCatalog(), line.c_str(), false);
        start = end + 1;
    }
    HString out;
    server_internal::MaskSecretArguments(keys.c_str(), out);
    server_internal::MaskSecretBody(keys.c_str(), out);
    DestroyMessageCatalog();
    return 0;
}
