// Where a request comes from: the Origin (else the Referer) against the
// request's own host, as the refusal of cross-site changes judges it.

#include "server/HRequestOrigin.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(RequestOrigin, SourceAgainstTheRequestsOwnHost) {
    struct Case {
        const char* source;
        const char* ownHost;
        bool same;
    } cases[] = {
        {"http://127.0.0.1:8080", "127.0.0.1:8080", true},
        {"HTTP://LocalHost:8080", "localhost:8080", true},
        {"http://127.0.0.1:8080/qorin.cgi?page=Top#x", "127.0.0.1:8080", true},
        {"http://127.0.0.1:8080?page=Top", "127.0.0.1:8080", true},
        // Another host, the same machine under another name, another port.
        {"http://evil.example", "127.0.0.1:8080", false},
        {"http://localhost:8080", "127.0.0.1:8080", false},
        {"http://127.0.0.1:8081", "127.0.0.1:8080", false},
        {"http://127.0.0.1", "127.0.0.1:8080", false},
        {"http://127.0.0.1.evil.example:8080", "127.0.0.1:8080", false},
        {"http://127.0.0.1:8080.evil.example", "127.0.0.1:8080", false},
        {"http://evil.example/?127.0.0.1:8080", "127.0.0.1:8080", false},
        // User information is never sent by a browser.
        {"http://127.0.0.1:8080@evil.example", "127.0.0.1:8080", false},
        {"http://user@127.0.0.1:8080", "127.0.0.1:8080", false},
        // Sandboxed frames and opaque origins; texts that are no URL.
        {"null", "127.0.0.1:8080", false},
        {"", "127.0.0.1:8080", false},
        {"127.0.0.1:8080", "127.0.0.1:8080", false},
        {"http://", "127.0.0.1:8080", false},
        {"http://:8080", "127.0.0.1:8080", false},
        {"http://127.0.0.1:", "127.0.0.1:8080", false},
        {"http://127.0.0.1:99999", "127.0.0.1:99999", false},
        {"ftp://127.0.0.1:8080", "127.0.0.1:8080", false},
        {"file:///etc/passwd", "127.0.0.1:8080", false},
        // A Host without a port: the default port of the browser's scheme.
        {"http://site.example", "site.example", true},
        {"https://site.example", "site.example", true},
        {"http://site.example:80", "site.example", true},
        {"http://site.example:443", "site.example", false},
        {"http://site.example", "site.example:80", true},
        {"https://site.example", "site.example:80", false},
        {"https://site.example:8443", "site.example:8443", true},
        // IPv6 literals.
        {"http://[::1]:8080", "[::1]:8080", true},
        {"http://[::1]:8081", "[::1]:8080", false},
        {"http://[::1]", "[::1]", true},
        {"http://[::1", "[::1]", false},
        // Nothing matches an unknown own host.
        {"http://127.0.0.1:8080", "", false},
        {"http://127.0.0.1:8080", ":8080", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsSameHostSource(c.source, c.ownHost), c.same)
            << c.source << " against " << c.ownHost;
    }
    EXPECT_FALSE(IsSameHostSource(nullptr, "127.0.0.1"));
    EXPECT_FALSE(IsSameHostSource("http://127.0.0.1", nullptr));
}

class RequestOriginEnvironment : public ::testing::Test {
protected:
    static constexpr const char* kVariables[] = {"HTTP_ORIGIN", "HTTP_REFERER", "HTTP_HOST",
                                                 "SERVER_NAME", "SERVER_PORT"};
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    static void Clear() {
        for (const char* name : kVariables) unsetenv(name);
    }
    static void Set(const char* name, const char* value) {
        if (value != nullptr) setenv(name, value, 1);
    }
};

TEST_F(RequestOriginEnvironment, OriginElseRefererAgainstHostElseServerName) {
    struct Case {
        const char* what;
        const char* origin;
        const char* referer;
        const char* host;
        const char* serverName;
        const char* serverPort;
        bool crossSite;
    } cases[] = {
        {"same host", "http://127.0.0.1:8080", nullptr, "127.0.0.1:8080", "localhost", "8080",
         false},
        {"other host", "http://evil.example", nullptr, "127.0.0.1:8080", "localhost", "8080",
         true},
        // nginx names the server "localhost"; the browser's Host is what
        // the user's page addressed.
        {"other host name of the machine", "http://localhost:8080", nullptr, "127.0.0.1:8080",
         "localhost", "8080", true},
        {"other port", "http://127.0.0.1:9090", nullptr, "127.0.0.1:8080", nullptr, nullptr,
         true},
        {"null", "null", "http://127.0.0.1:8080/", "127.0.0.1:8080", nullptr, nullptr, true},
        {"Referer only, same", nullptr, "http://127.0.0.1:8080/qorin.cgi?page=Top",
         "127.0.0.1:8080", nullptr, nullptr, false},
        {"Referer only, other", nullptr, "http://evil.example/form.html", "127.0.0.1:8080",
         nullptr, nullptr, true},
        {"Origin holds over Referer", "http://127.0.0.1:8080", "http://evil.example/",
         "127.0.0.1:8080", nullptr, nullptr, false},
        {"Origin holds over Referer, other", "http://evil.example",
         "http://127.0.0.1:8080/", "127.0.0.1:8080", nullptr, nullptr, true},
        {"empty headers count as missing", "", "", "127.0.0.1:8080", nullptr, nullptr, false},
        {"neither", nullptr, nullptr, "127.0.0.1:8080", nullptr, nullptr, false},
        {"neither, no host at all", nullptr, nullptr, nullptr, nullptr, nullptr, false},
        {"no Host: SERVER_NAME and port", "http://site.example:8080", nullptr, nullptr,
         "site.example", "8080", false},
        {"no Host: SERVER_NAME, other port", "http://site.example:8081", nullptr, nullptr,
         "site.example", "8080", true},
        {"no Host: SERVER_NAME on 80", "http://site.example", nullptr, nullptr, "site.example",
         "80", false},
        {"no Host: SERVER_NAME without port", "https://site.example", nullptr, nullptr,
         "site.example", nullptr, false},
        {"no own host known", "http://site.example", nullptr, nullptr, nullptr, "80", true},
    };
    for (const Case& c : cases) {
        Clear();
        Set("HTTP_ORIGIN", c.origin);
        Set("HTTP_REFERER", c.referer);
        Set("HTTP_HOST", c.host);
        Set("SERVER_NAME", c.serverName);
        Set("SERVER_PORT", c.serverPort);
        EXPECT_EQ(IsCrossSiteRequest(), c.crossSite) << c.what;
    }
}

TEST_F(RequestOriginEnvironment, RequestHostFromHostElseServerNameAndPort) {
    HString host;
    GetRequestHost(host);
    EXPECT_STREQ(host.GetText(), "");
    Set("SERVER_PORT", "8080");
    GetRequestHost(host);
    EXPECT_STREQ(host.GetText(), "");
    Set("SERVER_NAME", "site.example");
    GetRequestHost(host);
    EXPECT_STREQ(host.GetText(), "site.example:8080");
    Set("HTTP_HOST", "other.example:81");
    GetRequestHost(host);
    EXPECT_STREQ(host.GetText(), "other.example:81");
}

}  // namespace
