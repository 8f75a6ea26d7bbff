// libFuzzer target for the administration's stored and typed inputs. Byte 0
// chooses: 0 the administrator settings file "vesk5/data/admin", 1 a
// module's marker file, 2 an address for the URL-scheme test; the rest of
// the input is the file or the address.
//
// Beyond "no crash": settings read from any file and saved read back as
// the same settings; a module setting has no blanks at either end; an
// address without "&" is judged exactly by the plain scheme rule.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "VESKTools/HException.h"
#include "server/HServerContext.h"
#include "system/HQorinAdmin.h"
#include "system/HQorinModules.h"
#include "system/HSystemSettings.h"

namespace {

const std::string& Root() {
    static const std::string root = [] {
        std::string dir = fuzz::TempPath("admin_settings_fuzz") + "/";
        if (std::system(("mkdir -p '" + dir + "vesk5/data' '" + dir + "vesk5/module'").c_str()) !=
            0) {
            fuzz::Fail("cannot make the installation directories");
        }
        RootDirectory() = dir.c_str();
        return dir;
    }();
    return root;
}

struct Settings {
    std::string digest;
    int32_t time = 0;
    bool all = false, user = false, guest = false;
    std::vector<uint32_t> ids;
    bool operator==(const Settings&) const = default;
};

Settings Read() {
    HQorinAdmin admin;
    Settings settings;
    settings.digest.assign(admin.GetPasswordDigest().GetText(),
                           admin.GetPasswordDigest().GetLength());
    settings.time = admin.GetPasswordTime();
    settings.all = admin.GetAll();
    settings.user = admin.GetUser();
    settings.guest = admin.GetGuest();
    for (int32_t i = 0; i < admin.GetAdminIDs().GetSize(); ++i)
        settings.ids.push_back(admin.GetAdminIDs().GetAt(i));
    return settings;
}

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The plain rule for an address without character references, read as a
// browser reads it: control bytes and spaces at the start dropped, tabs and
// line breaks dropped wherever they stand.
bool PlainRule(const std::string& address) {
    const std::string cut = address.substr(0, address.find('\0'));
    size_t start = 0;
    while (start < cut.size() && static_cast<unsigned char>(cut[start]) <= 0x20) ++start;
    std::string text;
    for (size_t i = start; i < cut.size(); ++i) {
        if (cut[i] != '\t' && cut[i] != '\n' && cut[i] != '\r') text += cut[i];
    }
    // The colon is looked for character by character: the byte after a
    // Shift_JIS lead byte belongs to that character.
    size_t colon = std::string::npos;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) {
            if (i + 1 >= text.size()) break;
            ++i;
            continue;
        }
        if (c == ':') {
            colon = i;
            break;
        }
    }
    if (colon == std::string::npos) return true;
    const std::string scheme = text.substr(0, colon + 1);
    for (const char* allowed : {"file:", "ftp:", "http:", "https:", "mailto:"}) {
        if (strcasecmp(scheme.c_str(), allowed) == 0) return true;
    }
    return false;
}

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    seeds.push_back(std::string(1, '\0') +
                    "0cc175b9c0f1b6a831c399e269772661:1797120000\nAll\nUser\n12\n5\n");
    seeds.push_back(std::string(1, '\0') + ":\r\n Guest\nguest\n12a\n0\n4294967296\n");
    seeds.push_back(std::string(1, '\1') +
                    "; settings\n Server = mail.example.jp \nPort=995\n=x\nnone\n");
    seeds.push_back(std::string(1, '\2') + "  javascript&#x3A;alert(1)");
    seeds.push_back(std::string(1, '\2') + "HTTPS://example.jp/?a=1&amp;b=2:3");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 8192) return 0;
    const std::string& root = Root();
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
        case 0: {
            const std::string path = root + "vesk5/data/admin";
            fuzz::WriteFile(path, input.data(), input.size());
            const Settings first = Read();
            {
                HQorinAdmin admin;
                try {
                    admin.Save();
                } catch (const HException&) {
                    fuzz::Fail("saving read settings raised");
                }
            }
            // A digest holding a line feed cannot be read from a file, so
            // every digest that was read is written back whole.
            fuzz::Check(Read() == first, "saved settings did not read back the same");
            unlink(path.c_str());
            break;
        }
        case 1: {
            fuzz::WriteFile(root + "vesk5/module/Smart", input.data(), input.size());
            HQorinModules modules;
            HQorinModule* smart = modules.GetModule(4);
            fuzz::Check(smart->IsAvailable(), "a marker file did not make its module available");
            // Ask for every key the file could name.
            size_t lineStart = 0;
            while (lineStart <= input.size()) {
                size_t lineEnd = input.find('\n', lineStart);
                if (lineEnd == std::string::npos) lineEnd = input.size();
                const std::string line = input.substr(lineStart, lineEnd - lineStart);
                const size_t equals = line.find('=');
                if (equals != std::string::npos) {
                    HString value;
                    const std::string key = line.substr(0, equals);
                    bool ascii = true;
                    if (smart->GetSetting(key.c_str(), value)) {
                        for (int32_t i = 0; i < value.GetLength(); ++i)
                            ascii = ascii && (value.GetText()[i] & 0x80) == 0;
                    }
                    // A blank after a lead byte is that character's second byte.
                    if (ascii && value.GetLength() > 0) {
                        fuzz::Check(!IsBlank(value.GetText()[0]) &&
                                        !IsBlank(value.GetText()[value.GetLength() - 1]),
                                    "a setting kept blanks at an end");
                    }
                }
                lineStart = lineEnd + 1;
            }
            unlink((root + "vesk5/module/Smart").c_str());
            break;
        }
        default: {
            const bool allowed = IsAllowedURLScheme(input.c_str(), false);
            if (input.find('&') == std::string::npos) {
                fuzz::Check(allowed == PlainRule(input),
                            "an address without references judged otherwise");
            }
            break;
        }
    }
    return 0;
}
