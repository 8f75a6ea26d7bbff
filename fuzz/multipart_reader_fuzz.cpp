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
#include <vector>

#include "FuzzSupport.h"
#include "VESKTools/HException.h"
#include "VESKTools/HItems.h"
#include "server/HMultipart.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"

namespace fs = std::filesystem;

namespace fuzz {

// The line before the first '\n' is the bare boundary, without the dashes the body puts before it.
// The seeds pair plain fields with uploads, one with a Windows path as its file name and one with
// no content.
void MakeSeeds(std::vector<std::string>& seeds) {
    seeds.emplace_back(
        "XyZ\npreamble\r\n--XyZ\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\n42\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"up\"; filename=\"C:\\a b.txt\"\r\n"
        "Content-Type: text/plain\r\n\r\nline\r\n\r\n--XyZ\r\n"
        "Content-Disposition: form-data; name=\"e\"\r\n\r\ntxt.type/text/x\r\n--XyZ--\r\n");
    seeds.emplace_back(
        "b\n--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"e\"\r\n\r\n\r\n--b\r\n"
        "Content-Disposition: form-data; name=\"Password\"\r\n\r\n007\r\n--b--\r\n");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    // Without a newline the whole input is the boundary and the body stays empty.
    std::string boundary = input.substr(0, std::min(newline, input.size()));
    // The boundary is passed on as a C string, which a NUL would cut short; with the NULs dropped,
    // "a", NUL, "b" becomes "ab".
    boundary.erase(std::remove(boundary.begin(), boundary.end(), '\0'), boundary.end());
    const std::string body = newline == std::string::npos ? "" : input.substr(newline + 1);

    // mkdtemp writes the final name over the X's, so this has to be a writable array.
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
    // The reader takes a file descriptor, hence the detour of the body through a file. That file
    // lies in the root and not in vesk5/tmp, so it does not enter the count below.
    FILE* in = std::fopen(bodyPath.c_str(), "rb");
    HCGIArgs args;
    HMultiPart list;
    try {
        // Sometimes announce more than the body holds.
        const long announced = static_cast<long>(body.size()) + (size % 3 == 0 ? 17 : 0);
        // An input of 30 bytes announces 17 too many, one of 31 the exact length. The delimiter
        // gets its dashes here: "XyZ" is passed as "--XyZ".
        ParseMultipartFrom(fileno(in), list, args, announced, HString(("--" + boundary).c_str()));
    } catch (const HException&) {
    }
    std::fclose(in);

    // This is reached after an exception too, so the items of a half-read body have to account for
    // their files as well.
    size_t held = 0;
    HPosition pos = list.GetHeadPosition();
    while (pos != nullptr) {
        if (!list.GetNext(pos)->tempPath.IsEmpty()) ++held;
    }
    size_t present = 0;
    const std::string temp = root + "/vesk5/tmp";
    // The directory may not exist, and directory_iterator would throw on a missing path.
    if (fs::exists(temp)) {
        for (const auto& entry : fs::directory_iterator(temp)) {
            (void)entry;
            ++present;
        }
    }
    fuzz::Check(present == held, "every temporary file belongs to an item");
    // The items have to go while the directory still stands; after remove_all the check would hold
    // whatever they left behind.
    list.RemoveAll();
    fuzz::Check(!fs::exists(temp) || fs::is_empty(temp), "deleted items leave no file");
    fs::remove_all(root);
    ResetBaseDirectories();
    RootDirectory() = "";
    return 0;
}
