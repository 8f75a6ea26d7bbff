// libFuzzer target for the multipart upload reader: the first line of the
// input is the boundary parameter, the rest the request body. Each run works
// in a fresh temporary directory; no temporary file may outlive its item.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "VESKTools/HException.h"
#include "VESKTools/HItems.h"
#include "server/HMultipart.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    std::string boundary = input.substr(0, std::min(newline, input.size()));
    boundary.erase(std::remove(boundary.begin(), boundary.end(), '\0'), boundary.end());
    const std::string body = newline == std::string::npos ? "" : input.substr(newline + 1);

    char pattern[] = "/tmp/multipartfuzzXXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) return 0;
    const std::string root = made;
    fs::create_directories(root + "/vesk5");
    ResetBaseDirectories();
    RootDirectory() = root.c_str();
    SetStandardBaseDirectories();

    const std::string bodyPath = root + "/body";
    if (FILE* f = std::fopen(bodyPath.c_str(), "wb")) {
        std::fwrite(body.data(), 1, body.size(), f);
        std::fclose(f);
    }
    FILE* in = std::fopen(bodyPath.c_str(), "rb");
    HCGIArgs args;
    HMultiPart list;
    try {
        // Sometimes announce more than the body holds.
        const long announced = static_cast<long>(body.size()) + (size % 3 == 0 ? 17 : 0);
        ParseMultipartFrom(fileno(in), list, args, announced, HString(("--" + boundary).c_str()));
    } catch (const HException&) {
    }
    std::fclose(in);

    size_t held = 0;
    HPosition pos = list.GetHeadPosition();
    while (pos != nullptr) {
        if (!list.GetNext(pos)->tempPath.IsEmpty()) ++held;
    }
    size_t present = 0;
    const std::string temp = root + "/vesk5/tmp";
    if (fs::exists(temp)) {
        for (const auto& entry : fs::directory_iterator(temp)) {
            (void)entry;
            ++present;
        }
    }
    if (present != held) std::abort();
    list.RemoveAll();
    if (fs::exists(temp) && !fs::is_empty(temp)) std::abort();
    fs::remove_all(root);
    ResetBaseDirectories();
    RootDirectory() = "";
    return 0;
}
