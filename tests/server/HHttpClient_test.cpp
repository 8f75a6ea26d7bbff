/*
 * Drives the HTTP client mostly through the by-name interface that templates use: settings go in
 * with SetValue, methods run through Invoke with an argument vector, and results are read from the
 * response object by name. Local Python servers answer with the request they received, so the
 * tests can compare the exact bytes sent, including after redirects and through a proxy. A request
 * uses up the cookie, agent and credentials of the service, so they must be set again before the
 * next request that needs them. The service keeps the outcome of the last request as an error
 * number, next to the status in the response. URL and reply parsing are checked from tables, with
 * no server involved.
 */
#include "server/HHttpClient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PyHttpServer.h"
#include "TestComponents.h"
#include "VESKTools/HVector.h"
#include "maillib/PythonOracle.h"
#include "maillib/TestCerts.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"

namespace {

// The argument vector of a template method call.
class Args : public HVector {
public:
    Args(std::initializer_list<const char*> texts) {
        for (const char* t : texts) values.emplace_back(t);
    }
    int32_t GetCount() override { return static_cast<int32_t>(values.size()); }
    // An index outside the vector answers the shared empty value, so a method that asks for a
    // missing argument sees "empty" and not a read past the end. The reference points into values
    // and holds only while this object lives and the vector is unchanged.
    const HValue& GetAt(int32_t i) override {
        return i >= 0 && i < GetCount() ? values[static_cast<size_t>(i)] : HValue::Empty;
    }
    std::vector<HValue> values;
};

std::string Str(const HValue& v) {
    // Strings are copied by length, since bodies and headers may hold NUL bytes that would cut a C
    // string short. Other types use their text form, which is how the integer time-out compares
    // equal to "60000".
    if (v.GetType() == HValue::TYPE_STRING) {
        return std::string(v.GetString().GetText(), static_cast<size_t>(v.GetString().GetLength()));
    }
    return v.GetText();
}

void Set(HHttpService& s, const char* name, const char* text) { s.SetValue(name, HValue(text)); }

// Runs "Request" and answers the response object (null when none).
HHttpResponse* Request(HHttpService& s, std::initializer_list<const char*> args) {
    Args a(args);
    const HValue& v = s.Invoke("Request", &a);
    // The cast is unchecked and relies on Request yielding either a response object or nothing.
    // The tests never delete the pointer, and they finish reading one response before they send
    // the next request on the same service.
    return static_cast<HHttpResponse*>(v.GetObject());
}

// A missing response becomes the text "<null>", so a comparison fails with a readable message and
// does not dereference null.
std::string Body(HHttpResponse* r) { return r != nullptr ? Str(r->GetValue("Body")) : "<null>"; }

// The two plain servers are static and shared by the tests of a suite, while the service is new
// for each test. HttpsTest derives from this class, so the same setup and teardown run once more
// for its own suite.
class HttpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without Python the pointers stay null, and SetUp uses that to tell that the tests cannot
        // run.
        if (!test_components::HavePython("ssl")) return;
        server_ = new pyhttp::Server;
        other_ = new pyhttp::Server;
        if (!server_->Start("http") || !other_->Start("http")) {
            ADD_FAILURE() << "loopback servers did not start";
        }
    }
    static void TearDownTestSuite() {
        delete server_;
        delete other_;
        // Setting the pointers back to null matters because the derived suite uses the same
        // statics: if its setup returned early, they would otherwise point to deleted servers.
        server_ = other_ = nullptr;
    }
    void SetUp() override {
        // The null test must come first, as port() may only be called on a server that exists.
        REQUIRE_COMPONENT(server_ != nullptr && server_->port() > 0, "python3 with ssl");
    }
    std::string Host(const pyhttp::Server& s) {
        // The port is known only once the server runs, so the expected Host line is built from it
        // and cannot be a literal.
        return "Host: 127.0.0.1:" + std::to_string(s.port()) + "\r\n";
    }

    static pyhttp::Server* server_;
    static pyhttp::Server* other_;
    HHttpService service;
};

pyhttp::Server* HttpClientTest::server_ = nullptr;
pyhttp::Server* HttpClientTest::other_ = nullptr;

TEST_F(HttpClientTest, RequestTextCarriesCookieAgentCredentialsAndHeaders) {
    Set(service, "cookie", "a=b");
    Set(service, "UserAgent", "Agent/1");
    Set(service, "UserID", "user");
    // The colon and the byte 0xE9 in the password check that the credentials are joined and
    // encoded byte by byte, without escaping or conversion to another character set.
    Set(service, "Password", "p:w\xe9");
    // SetHeader removes the old line of that name and appends the new one at the end. The list
    // therefore goes from X-One 1 to X-One 2, then gains X-Two 3, which becomes X-Two 4; the last
    // call moves X-One behind it, giving X-Two:4 before X-One:5 in the request.
    for (auto [op, name, value] : {std::tuple{"AddHeader", "X-One", "1"},
                                   {"SetHeader", "X-One", "2"},
                                   {"AddHeader", "X-Two", "3"},
                                   {"SetHeader", "X-Two", "4"},
                                   {"SetHeader", "X-One", "5"}}) {
        Args a{name, value};
        EXPECT_EQ(service.Invoke(op, &a).GetInt(), 1) << op << " " << name;
    }
    EXPECT_EQ(Str(service.GetValue("TimeOut")), "60000");
    HHttpResponse* r = Request(service, {"get", server_->Url("/dir/sub/echo").c_str()});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Str(r->GetValue("Status")), "200");
    const std::string body = Body(r);
    // $Path is the path up to its last slash: "/dir/sub/echo" gives "/dir/sub".
    const std::string prefix = "GET /dir/sub/echo HTTP/1.0\r\n" + Host(*server_) +
                               "Cookie: $Version=1; a=b; $Path=/dir/sub;\r\n"
                               "User-Agent: Agent/1\r\nAuthorization: Basic ";
    ASSERT_EQ(body.substr(0, prefix.size()), prefix);
    // The encoded credentials run from the end of the prefix to the next line break; what follows
    // must be just the extra headers and the empty line.
    const size_t end = body.find("\r\n", prefix.size());
    EXPECT_EQ(body.substr(end), "\r\nX-Two:4\r\nX-One:5\r\n\r\n");
    bool ok = false;
    // Python decodes the credentials independently, and validate=True makes it reject characters
    // outside the Base64 alphabet. The result travels as hex because it holds a byte that is not
    // ASCII.
    const std::string decoded = oracle::RunPython(
        "import sys, base64\n"
        "sys.stdout.write(base64.b64decode(open(sys.argv[1]).read(), validate=True).hex())\n",
        body.substr(prefix.size(), end - prefix.size()), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(oracle::Unhex(decoded), "user:p:w\xe9");
    // The client and its settings end with the request.
    EXPECT_EQ(Str(service.GetValue("Cookie")), "");
    EXPECT_EQ(service.GetValue("TimeOut").GetInt(), 60000);
}

TEST_F(HttpClientTest, MethodsBodiesAndStatus) {
    // A POST without a body sends length 0; with one, the body follows.
    EXPECT_EQ(Body(Request(service, {"POST", server_->Url("/echo").c_str()})),
              "POST /echo HTTP/1.0\r\n" + Host(*server_) + "Content-Length: 0\r\n\r\n");
    // The method name is accepted in mixed case and sent in capitals. The length counts the five
    // bytes of "a=1&b".
    EXPECT_EQ(Body(Request(service, {"Post", server_->Url("/echo").c_str(), "a=1&b"})),
              "POST /echo HTTP/1.0\r\n" + Host(*server_) + "Content-Length: 5\r\n\r\na=1&b");
    HHttpResponse* head = Request(service, {"HEAD", server_->Url("/echo").c_str()});
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->GetValue("Status").GetInt(), 200);
    EXPECT_EQ(Body(head), "");
    // Other methods and too few arguments answer the empty value.
    Args put{"PUT", server_->Url("/echo").c_str()};
    EXPECT_EQ(service.Invoke("Request", &put).GetType(), HValue::TYPE_EMPTY);
    Args one{"GET"};
    EXPECT_EQ(service.Invoke("Request", &one).GetType(), HValue::TYPE_EMPTY);

    HHttpResponse* r = Request(service, {"GET", server_->Url("/status/404").c_str()});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetValue("status").GetInt(), 404);
    // A status such as 404 is also reported as the last error, although the reply arrived whole
    // and its body can be read.
    EXPECT_EQ(service.GetLastError(), 404);
    EXPECT_EQ(Str(r->GetValue("X-Capital")), "Yes");
    // Built-in names such as "status" ignore case, but the names of reply headers must match
    // exactly.
    EXPECT_EQ(r->GetValue("x-capital").GetType(), HValue::TYPE_EMPTY);
    EXPECT_EQ(Str(r->GetValue("Header")).substr(0, 13), "HTTP/1.0 404 ");
    EXPECT_EQ(Body(r), "status body");

    // The empty line arrives in a later block than the status line.
    r = Request(service, {"GET", server_->Url("/slow").c_str()});
    // The header text ends before the empty line, so it carries no trailing line break.
    EXPECT_EQ(Str(r->GetValue("Header")), "HTTP/1.0 200 OK\r\nX-Slow: 1");
    EXPECT_EQ(Body(r), "slow body");
}

TEST_F(HttpClientTest, Redirects) {
    Set(service, "Cookie", "c=1");
    Set(service, "UserID", "u");
    // Four redirects in a row are still followed, and the POST turns into a GET on the way. The
    // table below shows that a fifth one stops the request with error 7.
    HHttpResponse* r = Request(service, {"POST", server_->Url("/redirect/4").c_str()});
    EXPECT_EQ(service.GetLastError(), 0);
    const std::string body = Body(r);
    EXPECT_EQ(body.substr(0, 23), "GET /redirect/0 HTTP/1.")
        << "followed with GET";
    // The same origin gets the cookie and credentials again.
    EXPECT_NE(body.find("Cookie: $Version=1; c=1; $Path=/redirect;\r\n"), std::string::npos);
    // "dTo=" is the Base64 form of "u:", since a user without a password still gets the colon.
    EXPECT_NE(body.find("Authorization: Basic dTo=\r\n"), std::string::npos);

    struct Case {
        std::string path;
        int32_t error;
    };
    // A redirect to a relative address gives 8, the same number as a malformed URL, and a redirect
    // without a location gives 6.
    const Case cases[] = {{"/redirect/5", 7}, {"/relative", 8}, {"/nolocation", 6}};
    for (const Case& c : cases) {
        Request(service, {"GET", server_->Url(c.path).c_str()});
        EXPECT_EQ(service.GetLastError(), c.error) << c.path;
    }

    // Another origin gets neither the cookie nor the credentials.
    Set(service, "Cookie", "c=1");
    Set(service, "UserID", "u");
    Set(service, "UserAgent", "A");
    // The second server has the same host address and differs only in its port, which is enough to
    // make it another origin. The user agent is still sent there.
    r = Request(service,
                {"GET", server_->Url("/cross/" + std::to_string(other_->port())).c_str()});
    EXPECT_EQ(service.GetLastError(), 0);
    EXPECT_EQ(Body(r), "GET /echo HTTP/1.0\r\n" + Host(*other_) + "User-Agent: A\r\n\r\n");
}

TEST_F(HttpClientTest, ControlBytesRefuseTheRequestOrTheHeader) {
    const std::string url = server_->Url("/echo");
    Args bad{"X-A", "1\r\nX-B: 2"};
    EXPECT_EQ(service.Invoke("AddHeader", &bad).GetType(), HValue::TYPE_EMPTY);
    Args badName{"X\nA", "1"};
    EXPECT_EQ(service.Invoke("SetHeader", &badName).GetType(), HValue::TYPE_EMPTY);
    EXPECT_EQ(Str(service.GetValue("UserAgent")), "");
    // A refused header must leave nothing behind, not even the part before the line break.
    EXPECT_EQ(service.GetClient()->GetExtraHeaders().GetLength(), 0);

    Request(service, {"GET", (url + "\r\nX: y").c_str()});
    EXPECT_EQ(service.GetLastError(), 8);
    Set(service, "UserAgent", "A\r\nX-Injected: 1");
    // A refused request still answers a response object, which is why its header can be read here
    // without a null test.
    HHttpResponse* r = Request(service, {"GET", url.c_str()});
    EXPECT_EQ(service.GetLastError(), 8);
    EXPECT_EQ(Str(r->GetValue("Header")).find("X-Injected"), std::string::npos);
    // A NUL inside a string value is seen too.
    service.SetValue("Cookie", HValue(HString("a\0b", 3)));
    Request(service, {"GET", url.c_str()});
    EXPECT_EQ(service.GetLastError(), 8);
    // Without them the same request goes through.
    Request(service, {"GET", url.c_str()});
    EXPECT_EQ(service.GetLastError(), 0);
}

TEST(HttpClientUrl, ParseUrl) {
    struct Case {
        const char* url;
        bool ok;
        int32_t error;
        const char* host;
        int32_t port;
        const char* path;
        bool tls;
    };
    // A malformed address gives 8 and an unsupported scheme 9, but a port of "x" or 0 fails with
    // the error left at 0. Callers must therefore go by the return value and not by the error
    // number alone. A missing path becomes "/", and a missing port becomes 80 or 443 according to
    // the scheme.
    const Case cases[] = {
        {"http://h/p/q", true, 0, "h", 80, "/p/q", false},
        {"HTTPS://h", true, 0, "h", 443, "/", true},
        {"https://h:8443/x", true, 0, "h", 8443, "/x", true},
        {"http://h:81", true, 0, "h", 81, "/", false},
        {"h/p", false, 8, "", 0, "", false},
        {"ftp://h/p", false, 9, "", 0, "", false},
        {"http://", false, 8, "", 0, "", false},
        {"http:///p", false, 8, "", 0, "", false},
        {"http://h:/p", false, 8, "", 0, "", false},
        {"http://:80/p", false, 8, "", 0, "", false},
        {"http://h:x/p", false, 0, "", 0, "", false},
        {"http://h:0/p", false, 0, "", 0, "", false},
        {"http://h/p\r\nX: 1", false, 8, "", 0, "", false},
    };
    for (const Case& c : cases) {
        HHttpClient::Url url;
        int32_t error = 0;
        EXPECT_EQ(HHttpClient::ParseUrl(c.url, url, error), c.ok) << c.url;
        EXPECT_EQ(error, c.error) << c.url;
        // The parts of a refused URL are not compared, so nothing may be concluded about what they
        // hold after a failure.
        if (!c.ok) continue;
        EXPECT_STREQ(url.host.GetText(), c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_STREQ(url.path.GetText(), c.path);
        EXPECT_EQ(url.tls, c.tls);
    }
    // A port where nothing listens.
    HHttpService service;
    Request(service, {"GET", "http://127.0.0.1:1/"});
    EXPECT_EQ(service.GetLastError(), 3);
}

TEST(HttpResponse, AnyReplyBytesStaySafe) {
    struct Case {
        std::string reply;
        int32_t status;
        std::string header;
        std::string body;
    };
    // The status is the run of digits after the first blank: "2x0" stops at 2, and a number too
    // long for 32 bits is held at 999999999. The first empty line splits header from body, and
    // later ones belong to the body. Without an empty line everything is header, including a
    // trailing line break.
    const Case cases[] = {
        {"HTTP/1.1 201 Created\r\nA: 1\r\n\r\nbody\r\n\r\nmore", 201, "HTTP/1.1 201 Created\r\nA: 1",
         "body\r\n\r\nmore"},
        {"", 0, "", ""},
        {"garbage without spaces", 0, "garbage without spaces", ""},
        {"HTTP/1.0 2x0 OK\r\n", 2, "HTTP/1.0 2x0 OK\r\n", ""},
        {"X 99999999999999 Y\r\n\r\n", 999999999, "X 99999999999999 Y", ""},
        {std::string("H\0\r\n\xff: \0\r\n\r\nb\0", 14), 0, std::string("H\0\r\n\xff: \0", 8),
         std::string("b\0", 2)},
    };
    for (const Case& c : cases) {
        HHttpResponse r;
        r.SetReply(c.reply.data(), static_cast<uint32_t>(c.reply.size()));
        EXPECT_EQ(r.GetValue("Status").GetInt(), c.status);
        EXPECT_EQ(Str(r.GetValue("Header")), c.header);
        EXPECT_EQ(Str(r.GetValue("Body")), c.body);
        EXPECT_EQ(r.GetValue("Missing").GetType(), HValue::TYPE_EMPTY);
    }
    // NUL bytes anywhere, also at the start of a block, are kept.
    {
        HHttpResponse r;
        // A reply is parsed in the order Clear, one or more Feed calls, then Finish. The pieces
        // are cut inside the "\r\n\r\n" separator, so it must be recognised across two calls.
        r.Clear();
        r.Feed("\0H 1 \r", 6);
        r.Feed("\n\r\n", 3);
        r.Feed("\0b", 2);
        r.Finish();
        EXPECT_EQ(r.GetHeader(), std::string("\0H 1 ", 5));
        EXPECT_EQ(r.GetStatus(), 1);
        ASSERT_EQ(r.GetBody().length, 2u);
        EXPECT_EQ(std::memcmp(r.GetBody().data, "\0b", 2), 0);
    }
    // A huge header, fed in small pieces, and a field at its very end.
    HHttpResponse r;
    std::string big = "HTTP/1.0 200 OK";
    // No empty line follows the 20000 fields, so only Finish can tell that the header is complete.
    for (int i = 0; i < 20000; ++i) big += "\r\nF" + std::to_string(i) + ": v";
    big += "\r\nLast:  end \t";
    r.Clear();
    // Pieces of 7 bytes cut names, values and line breaks at changing places; the last piece is
    // whatever remains.
    for (size_t i = 0; i < big.size(); i += 7) {
        r.Feed(big.data() + i, static_cast<uint32_t>(std::min<size_t>(7, big.size() - i)));
    }
    r.Finish();
    EXPECT_EQ(r.GetValue("Status").GetInt(), 200);
    // Blanks and tabs around a value are removed, so "  end \t" reads as "end".
    EXPECT_EQ(Str(r.GetValue("Last")), "end");
    EXPECT_EQ(Str(r.GetValue("F19999")), "v");
}

// --- TLS and the proxy. -----------------------------------------------------

class HttpsTest : public HttpClientTest {
protected:
    void SetUp() override {
        HttpClientTest::SetUp();
        // A skip in the base SetUp only returns from that function, so without this test the setup
        // would go on and start servers that cannot run.
        if (IsSkipped()) return;
        // The process id keeps the files of test runs going on at the same time apart.
        const std::string base = "/tmp/https_test_" + std::to_string(getpid());
        for (const char* kind : {"good", "self", "other"}) {
            files.push_back(base + kind + ".crt");
            files.push_back(base + kind + ".key");
        }
        // Each kind owns two neighbouring entries, certificate then key: good has 0 and 1, self 2
        // and 3, other 4 and 5. The second certificate names the right address and the third a
        // different host; the client must refuse both.
        ASSERT_TRUE(ca.WriteServerPem("IP:127.0.0.1,DNS:localhost", files[0], files[1]));
        ASSERT_TRUE(ca.WriteServerPem("IP:127.0.0.1,DNS:localhost", files[2], files[3], true));
        ASSERT_TRUE(ca.WriteServerPem("DNS:other.example", files[4], files[5]));
        ASSERT_TRUE(good.Start("https", files[0], files[1]));
        ASSERT_TRUE(self.Start("https", files[2], files[3]));
        ASSERT_TRUE(other.Start("https", files[4], files[5]));
        ASSERT_TRUE(proxy.Start("proxy"));
        // This setting belongs to the process and not to a client, so TearDown has to withdraw it
        // or later tests would accept certificates of this authority too.
        CSocketIO::SetExtraCaFile(ca.caFile().c_str());
    }
    void TearDown() override {
        CSocketIO::SetExtraCaFile(nullptr);
        // TearDown also runs after a skipped SetUp; the list is then empty and nothing is removed.
        for (const std::string& f : files) unlink(f.c_str());
    }

    testcerts::Authority ca;
    std::vector<std::string> files;
    pyhttp::Server good, self, other, proxy;
};

TEST_F(HttpsTest, VerifiedPeerOnlyDirectAndThroughTheTunnel) {
    HHttpResponse* r = Request(service, {"GET", good.Url("/echo", "https").c_str()});
    EXPECT_EQ(service.GetLastError(), 0);
    EXPECT_EQ(Body(r), "GET /echo HTTP/1.0\r\n" + Host(good) + "\r\n");
    for (pyhttp::Server* bad : {&self, &other}) {
        r = Request(service, {"GET", bad->Url("/echo", "https").c_str()});
        // A peer that fails verification leaves an empty response with status 0, so no byte of its
        // reply reaches the caller.
        EXPECT_EQ(r->GetValue("Status").GetInt(), 0);
        EXPECT_EQ(Body(r), "");
        EXPECT_EQ(Str(r->GetValue("Header")), "");
    }

    // Through the proxy: a plain request carries the whole URL.
    const std::string proxyText = "127.0.0.1:" + std::to_string(proxy.port());
    // Unlike the settings of a single request, this default outlives the client, so the requests
    // below go through the proxy without setting it again.
    service.SetDefaultProxy(proxyText.c_str());
    EXPECT_EQ(Str(service.GetValue("Proxy")), proxyText);
    const std::string plain = server_->Url("/echo");
    EXPECT_EQ(Body(Request(service, {"GET", plain.c_str()})),
              "GET " + plain + " HTTP/1.0\r\n" + Host(*server_) + "\r\n");
    // https opens a tunnel and verifies the target.
    const std::string secure = good.Url("/echo", "https");
    r = Request(service, {"GET", secure.c_str()});
    EXPECT_EQ(service.GetLastError(), 0);
    // Even inside the tunnel the request line carries the whole URL, not just the path as in the
    // direct case.
    EXPECT_EQ(Body(r), "GET " + secure + " HTTP/1.0\r\n" + Host(good) + "\r\n");
    r = Request(service, {"GET", self.Url("/echo", "https").c_str()});
    EXPECT_EQ(Body(r), "");
    EXPECT_EQ(r->GetValue("Status").GetInt(), 0);
}

}  // namespace

namespace {

// The smallest concrete system: it supplies the two overrides and has no database, which is enough
// to ask for the service object.
class ProxySystem : public HSystem {
public:
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return "TESTSESSION"; }
};

TEST(HttpServiceOfTheSystem, ConfiguredProxyReachesEveryNewClient) {
    ProxySystem system;
    HObject* service = system.GetObject("httpservice");
    ASSERT_NE(service, nullptr);
    // The hook belongs to the shared server context, and the service is fetched before the hook is
    // looked up and called. The test thus covers a proxy configured after the service was
    // obtained.
    HServerHooks& hooks = HServerContext::Instance().Hooks();
    ASSERT_TRUE(static_cast<bool>(hooks.setHttpProxy));
    hooks.setHttpProxy("proxy.example:8080");
    EXPECT_EQ(Str(service->GetValue("Proxy")), "proxy.example:8080");
    // A value set on the service replaces the configured default, and the property name is found
    // in any case.
    service->SetValue("Proxy", HValue("other:1"));
    EXPECT_EQ(Str(service->GetValue("PROXY")), "other:1");
    service->SetValue("TimeOut", HValue(1500));
    EXPECT_EQ(service->GetValue("TimeOut").GetInt(), 1500);
    EXPECT_EQ(service->GetValue("Unknown").GetType(), HValue::TYPE_EMPTY);
    Args none{};
    EXPECT_EQ(service->Invoke("Unknown", &none).GetType(), HValue::TYPE_EMPTY);
    // AddHeader needs a name and a value; with one argument it answers the empty value, as an
    // unknown method does.
    Args one{"X"};
    EXPECT_EQ(service->Invoke("AddHeader", &one).GetType(), HValue::TYPE_EMPTY);
}

}  // namespace
