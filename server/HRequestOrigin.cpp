#include "server/HRequestOrigin.h"

#include <cstdint>
#include <string_view>

#include "VESKTools/HString.h"
#include "server/internal/ServerText.h"

namespace {

using server_internal::GetEnvOrEmpty;
using server_internal::ReadPort;

constexpr size_t kNone = std::string_view::npos;

// A host and port as a header writes them; port 0 when none is written.
struct HostAndPort {
    std::string_view host;
    int32_t port = 0;
};

// "name", "name:port", "[v6]" or "[v6]:port".
bool SplitAuthority(std::string_view text, HostAndPort& out) {
    size_t hostEnd = text.find(':');
    if (!text.empty() && text.front() == '[') {
        hostEnd = text.find(']');
        if (hostEnd == kNone) return false;
        ++hostEnd;
    } else if (hostEnd == kNone) {
        hostEnd = text.size();
    }
    out.host = text.substr(0, hostEnd);
    out.port = 0;
    if (out.host.empty()) return false;
    const std::string_view rest = text.substr(hostEnd);
    if (rest.empty()) return true;
    if (rest.front() != ':') return false;
    out.port = ReadPort(rest.substr(1));
    return out.port != 0;
}

// Equality without ASCII case.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           HStrNCmpNoCase(a.data(), b.data(), static_cast<int>(a.size())) == 0;
}

// The default port of an http or https scheme; 0 for any other scheme.
int32_t DefaultPortOf(std::string_view scheme) {
    if (EqualsNoCase(scheme, "http")) return 80;
    if (EqualsNoCase(scheme, "https")) return 443;
    return 0;
}

// The authority of "scheme://authority[/path][?query][#fragment]" with its
// scheme's default port; false for another scheme, a missing authority, or
// user information, which browsers never send in these headers.
bool SplitSource(std::string_view source, HostAndPort& out, int32_t& defaultPort) {
    const size_t schemeEnd = source.find("://");
    if (schemeEnd == kNone) return false;
    defaultPort = DefaultPortOf(source.substr(0, schemeEnd));
    if (defaultPort == 0) return false;
    std::string_view authority = source.substr(schemeEnd + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (authority.find('@') != kNone) return false;
    return SplitAuthority(authority, out);
}

}  // namespace

bool IsSameHostSource(const char* source, const char* ownHost) {
    HostAndPort from, own;
    int32_t defaultPort = 0;
    if (source == nullptr || ownHost == nullptr) return false;
    if (!SplitSource(source, from, defaultPort) || !SplitAuthority(ownHost, own)) return false;
    if (!EqualsNoCase(from.host, own.host)) return false;
    const int32_t fromPort = from.port != 0 ? from.port : defaultPort;
    return fromPort == (own.port != 0 ? own.port : defaultPort);
}

void GetRequestHost(HString& out) {
    out.AssignChars(GetEnvOrEmpty("HTTP_HOST"), -1);
    if (!out.IsEmpty()) return;
    out.AssignChars(GetEnvOrEmpty("SERVER_NAME"), -1);
    const char* port = GetEnvOrEmpty("SERVER_PORT");
    if (out.IsEmpty() || *port == '\0') return;
    out.AppendChar(':');
    out.AppendChars(port, -1);
}

bool IsCrossSiteRequest() {
    const char* source = GetEnvOrEmpty("HTTP_ORIGIN");
    if (*source == '\0') source = GetEnvOrEmpty("HTTP_REFERER");
    if (*source == '\0') return false;
    HString ownHost;
    GetRequestHost(ownHost);
    return !IsSameHostSource(source, ownHost.GetText());
}
