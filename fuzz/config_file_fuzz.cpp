// Loads arbitrary bytes as an ini file, writes what was read and loads it again;
// reads the same bytes entry by entry, as the mail-server allow list does.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "VESKTools/HConfigFile.h"
#include "FuzzSupport.h"

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    seeds.emplace_back("; settings\n[PAPI]\nlog_file=/var/log/papi.log\nlog_account=1\n\n[Server]\nSessionExpires=3600\nUseHttpHost = On\n");
    seeds.emplace_back("[MIME]\r\n.xlsx=application/vnd.ms-excel\r\n[Env]\r\nA=\x93\xfa\x96\x7b\r\n");
    seeds.emplace_back("[Black]\nPattern=.*\n[White]\nPattern='^mail\\.example\\.jp:25$'\npattern=x;y\n");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz::TempPath("config_file_fuzz", ".ini");
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    size_t entries = 0;
    HConfigFile::ReadEntries(path.c_str(),
                             [&](const HString&, const HString& key, const HString&) {
                                 if (!key.IsEmpty()) ++entries;
                             });
    (void)entries;
    HConfigFile ini;
    if (!ini.Load(path.c_str())) return 0;
    try {
        ini.Save();
        HConfigFile again;
        again.Load(path.c_str());
    } catch (const HInvalidArgumentException&) {
        // A key or value holding a line break (a lone CR inside a line) cannot be written.
    }
    return 0;
}
