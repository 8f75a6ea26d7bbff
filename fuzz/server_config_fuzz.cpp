// libFuzzer target for the interpretation of the suite's ini settings: the
// input is an ini file, loaded by HServer::LoadConfig ([PAPI], [Server])
// and HServer::LoadConfigOverrides ([Server] test switches, [Env],
// [Cookie], [System], [MIME], [OnlineDB]) with every hook set.
//
// Beyond "no crash": the hooks get texts and a session expiry of at least
// one second; a shared-file directory ends with a separator; and the
// cookie header comes out as an independent model of the overrides says
// (each [Cookie] entry replaces the cookie of its name, or is added at the
// end), for names and values without ';', '=' or blanks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "VESKTools/HConfigFile.h"
#include "VESKTools/HException.h"
#include "server/HServer.h"
#include "server/HServerContext.h"

namespace {

const char kInitialCookies[] = "a=1; session=xyz; b=2";

std::vector<std::pair<std::string, std::string>> Entries(HConfigFile& config, const char* name) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!config.HasSection(name)) return out;
    HConfigSection* section = config.GetSection(name, false);
    HString key;
    HValue value;
    for (HPosition pos = section->GetStartPosition(); pos != nullptr;) {
        section->GetNextAssoc(pos, key, value);
        out.emplace_back(key.GetText(), value.GetText());
    }
    return out;
}

bool Plain(const std::string& text) { return text.find_first_of("; =\t") == std::string::npos; }

// The cookie header after the overrides, by the rule the header follows.
std::string ModelCookies(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::pair<std::string, std::string>> cookies = {{"a", "1"}, {"session", "xyz"}, {"b", "2"}};
    for (const auto& [name, value] : overrides) {
        for (auto it = cookies.begin(); it != cookies.end(); ++it) {
            if (it->first == name) {
                cookies.erase(it);
                break;
            }
        }
        cookies.emplace_back(name, value);
    }
    std::string out;
    for (const auto& [name, value] : cookies) out += (out.empty() ? "" : "; ") + name + "=" + value;
    return out;
}

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    seeds.emplace_back(
        "[PAPI]\nlog_file=/var/log/qorin/papi.log\nlog_account=1\n"
        "[Server]\nUseHttpHost=On\nSessionExpires=3600\nSharedFileDir=/srv/shared\nHttpProxy=proxy:8080\n"
        "ExternalFilePath=/ext\nMobileFQDN=m.example.jp\nDefaultCookiePath=/\n");
    seeds.emplace_back(
        "[Server]\nThrowException=2\nThrowPoint=InitPage\nSessionExpires=0\n"
        "[Env]\nHTTP_USER_AGENT=fuzz\nREMOTE_ADDR=127.0.0.1\n"
        "[Cookie]\nsession=abc\nlang=ja\na=9\n"
        "[System]\nDigestMode=1\n[MIME]\n.xlsx=application/vnd.ms-excel\n[OnlineDB]\nNoCache=1\n");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static HServer* server = new HServer();
    if (size > 8192) return 0;
    const std::string path = fuzz::TempPath("server_config_fuzz", ".ini");
    if (!fuzz::WriteFile(path, data, size)) return 0;

    HServerHooks& hooks = HServerContext::Instance().Hooks();
    hooks.setSessionExpires = [](int seconds) { fuzz::Check(seconds >= 1, "a session expiry below one second"); };
    hooks.setHttpProxy = [](const char* proxy) { fuzz::Check(proxy != nullptr, "a null proxy"); };
    hooks.setSystemOption = [](const char* key, const char* value) {
        fuzz::Check(key != nullptr && value != nullptr, "a null system option");
    };
    hooks.addMimeType = [](const char* extension, const char* type) {
        fuzz::Check(extension != nullptr && type != nullptr, "a null MIME type");
    };
    setenv("HTTP_COOKIE", kInitialCookies, 1);

    HConfigFile config;
    const bool readable = config.Load(path.c_str(), nullptr);
    const auto env = readable ? Entries(config, "Env") : decltype(Entries(config, "Env")){};
    const auto cookies = readable ? Entries(config, "Cookie") : decltype(env){};
    // The variables [Env] will set, as they are now.
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved;
    for (const auto& [name, value] : env) {
        if (name.empty() || name.find('=') != std::string::npos) continue;
        const char* now = std::getenv(name.c_str());
        saved.push_back({name, {now != nullptr, now != nullptr ? now : ""}});
    }
    try {
        server->LoadConfig(path.c_str());
        const HString& shared = server->GetSharedFileDir();
        if (shared.GetLength() > 0) {
            const char last = shared.GetText()[shared.GetLength() - 1];
            fuzz::Check(last == '/' || last == '\\', "a shared-file directory without its separator");
        }
        server->LoadConfigOverrides(path.c_str());
    } catch (const HException&) {
    }

    bool modelled = readable;
    for (const auto& [name, value] : env) modelled = modelled && name != "HTTP_COOKIE";
    for (const auto& [name, value] : cookies) modelled = modelled && !name.empty() && Plain(name) && Plain(value);
    if (modelled && !cookies.empty()) {
        const char* header = std::getenv("HTTP_COOKIE");
        fuzz::Check(header != nullptr && ModelCookies(cookies) == header, "the cookie header differs from the model");
    }
    // The environment as it was, so that runs do not pile up variables.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
        if (it->second.first) {
            setenv(it->first.c_str(), it->second.second.c_str(), 1);
        } else {
            unsetenv(it->first.c_str());
        }
    }
    return 0;
}
