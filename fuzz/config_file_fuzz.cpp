// Loads arbitrary bytes as an ini file, writes what was read and loads it again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "VESKTools/HConfigFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/config_file_fuzz_" + std::to_string(getpid()) + ".ini";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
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
