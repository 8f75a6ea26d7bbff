/*
 * Holds the cookie functions to exact bytes: the Set-Cookie lines they write and the values they
 * read from HTTP_COOKIE. The functions take no request object, so a test describes the request
 * through environment variables and collects the written lines from the HPageOutput singleton. The
 * cookie code also remembers things between calls, so the fixture resets that state around each
 * test and Request() drops it again before it sets a new script and host. HTTP_COOKIE therefore
 * has to be set after Request(), which would unset it. One table of header lines serves two tests,
 * a byte comparison and a reading by Python's cookie jar.
 */
#include "server/HCookie.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestComponents.h"
#include "VESKTools/HPageOutput.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HValue.h"
#include "server/HEnv.h"
#include "server/HServer.h"
#include "server/HServerContext.h"

namespace {

// "名前" in Shift_JIS, and its URL-encoded form.
const char kJapaneseName[] = "\x96\xBC\x91\x4F";
// The fourth byte, 0x4F, is the ASCII letter O and stays as it is, so only three of the four bytes
// become %XX.
const char kJapaneseEncoded[] = "%96%BC%91O";

// Opens two inherited members to the tests, so that a default path or the "headers are out" state
// can be set without a configuration file or a real response.
class CookieServer : public HServer {
public:
    void SetDefaultCookiePath(const char* path) { m_defaultCookiePath = path; }
    void MarkHeadersWritten() { m_headersWritten = 1; }
};

// Clear() unsets these so that a value from the shell running the tests cannot reach a case. A
// test that sets another variable has to add it here, or the value leaks into the tests after it.
const char* const kVariables[] = {"HTTP_COOKIE", "SCRIPT_NAME", "SERVER_NAME", "SERVER_PORT",
                                  "HTTP_HOST",   "HTTPS",       "HTTP_REFERER"};

class CookieTest : public ::testing::Test {
protected:
    // The resets come before the server is made, so it starts on a fresh context.
    // WriteSetCookieHeader is passed no server, yet its lines follow the default path set on
    // server_, so this object has to exist before a line is written.
    void SetUp() override {
        Clear();
        HServerContext::Instance().Reset();
        HPageOutput::Instance().Reset();
        // Has to follow Reset(); TakeOutput() reads the captured text.
        HPageOutput::Instance().SetCapture(true);
        server_ = std::make_unique<CookieServer>();
    }
    void TearDown() override {
        // The server goes first, while the context it was made under has not yet been reset.
        server_.reset();
        HPageOutput::Instance().Reset();
        HServerContext::Instance().Reset();
        Clear();
    }
    static void Clear() {
        for (const char* name : kVariables) unsetenv(name);
        // Unsetting the variables is not enough: the secure flag, for one, is kept from the first
        // line written. Without this reset the port 443 row of kLineCases would put "; secure" on
        // the port 80 rows after it.
        ResetCookieState();
        ResetEnvironmentCache();
    }
    // The request's script and host, as the server sees them.
    static void Request(const char* script, const char* host, const char* port) {
        // Also unsets HTTP_COOKIE and forgets the state of the request before, so each call starts
        // a new request.
        Clear();
        setenv("SCRIPT_NAME", script, 1);
        setenv("SERVER_NAME", host, 1);
        setenv("SERVER_PORT", port, 1);
    }
    // Returns what was written since the last call. The text is copied into a std::string before
    // the capture is cleared, and clearing keeps one row's line out of the next row's comparison.
    std::string TakeOutput() {
        std::string text = HPageOutput::Instance().GetCaptured().GetText();
        HPageOutput::Instance().ClearCaptured();
        return text;
    }

    std::unique_ptr<CookieServer> server_;
};

// One call of WriteSetCookieHeader with the request around it and the exact bytes it has to write.
struct LineCase {
    const char* label;
    const char* port;          // "443" makes the script URL https://
    // "" stands for no setting, and the script's directory is used instead.
    const char* defaultPath;   // [Server] DefaultCookiePath
    const char* name;
    const char* value;
    // 0 makes a session cookie without an expires attribute. An empty value overrides whatever is
    // given here with the 1970 date.
    time_t expires;
    // Null and "" differ: null takes the default path or the script's directory, "" leaves the
    // path attribute out.
    const char* path;
    // Null and "" both leave the domain attribute out.
    const char* domain;
    bool httpOnly;
    const char* line;          // "" when nothing is written
};

// Some rows show a rule by its numbers. 2000000000 seconds after 1970 is 18 May 2033, 03:33:20
// GMT. In "/x\r\n/" the carriage return and the line feed each become one blank, hence two blanks
// in the line. The value ";x" is cut to nothing but was not given empty, so it gets no 1970 date
// and the cookie is not deleted. The Python test expects its output in the order of these rows, so
// a new row that writes a line needs an entry there too.
const LineCase kLineCases[] = {
    {"plain session cookie on the script directory", "80", "", "a", "1", 0, nullptr, nullptr,
     false, "Set-Cookie: a=1; path=/cgi-bin/app/\r\n"},
    {"expiry, domain and HttpOnly", "80", "", "Account", "yamada", 2000000000, nullptr,
     "example.jp", true,
     "Set-Cookie: Account=yamada; expires=Wed, 18-May-2033 03:33:20 GMT; path=/cgi-bin/app/; "
     "domain=example.jp; HttpOnly\r\n"},
    {"empty value always expires in 1970", "80", "", "gone", "", 1700000000, nullptr, nullptr,
     false, "Set-Cookie: gone=; expires=Thu, 01-Jan-1970 00:00:00 GMT; path=/cgi-bin/app/\r\n"},
    {"DefaultCookiePath wins over the script directory", "80", "/", "a", "1", 0, nullptr,
     nullptr, false, "Set-Cookie: a=1; path=/\r\n"},
    {"given path, line breaks as spaces", "80", "/", "a", "1", 0, "/x\r\n/", "d\nom", false,
     "Set-Cookie: a=1; path=/x  /; domain=d om\r\n"},
    {"given empty path writes none", "80", "", "a", "1", 0, "", "", false,
     "Set-Cookie: a=1\r\n"},
    {"https script URL adds secure", "443", "", "s", "v", 0, nullptr, nullptr, true,
     "Set-Cookie: s=v; path=/cgi-bin/app/; secure; HttpOnly\r\n"},
    {"Japanese name URL-encoded whole", "80", "", kJapaneseName, "x y", 0, nullptr, nullptr,
     false, "Set-Cookie: %96%BC%91O=x y; path=/cgi-bin/app/\r\n"},
    {"value cut at its first semicolon", "80", "", "a", "v; path=/evil; domain=x", 0, nullptr,
     nullptr, false, "Set-Cookie: a=v; path=/cgi-bin/app/\r\n"},
    {"value line breaks and trailing blanks", "80", "", "a", "one\r\ntwo  ", 0, nullptr, nullptr,
     false, "Set-Cookie: a=one  two; path=/cgi-bin/app/\r\n"},
    {"value cut to nothing is still a value", "80", "", "a", ";x", 0, nullptr, nullptr, false,
     "Set-Cookie: a=; path=/cgi-bin/app/\r\n"},
    {"name with =", "80", "", "a=b", "1", 0, nullptr, nullptr, false, ""},
    {"name with ;", "80", "", "a;b", "1", 0, nullptr, nullptr, false, ""},
    {"name with ,", "80", "", "a,b", "1", 0, nullptr, nullptr, false, ""},
    {"name with a blank", "80", "", "a b", "1", 0, nullptr, nullptr, false, ""},
    {"name with a line feed", "80", "", "a\nSet-Cookie: x", "1", 0, nullptr, nullptr, false, ""},
    {"empty name", "80", "", "", "1", 0, nullptr, nullptr, false, ""},
};

TEST_F(CookieTest, SetCookieLinesByteForByte) {
    for (const LineCase& c : kLineCases) {
        Request("/cgi-bin/app/index.cgi", "www.example.jp", c.port);
        // The one server lasts through the loop, so the path is set for each row, also back to "".
        server_->SetDefaultCookiePath(c.defaultPath);
        WriteSetCookieHeader(c.name, c.value, c.expires, c.path, c.domain, c.httpOnly);
        EXPECT_EQ(TakeOutput(), c.line) << c.label;
    }
    // A null name writes nothing either.
    WriteSetCookieHeader(nullptr, "1", 0, nullptr, nullptr, false);
    // TakeOutput() emptied the capture after the last row, so "" here means this call wrote
    // nothing.
    EXPECT_EQ(TakeOutput(), "");
}

// The SameSite attribute comes last, kept to its line; an empty or null one
// writes none.
TEST_F(CookieTest, SameSiteAttributeComesLast) {
    // In the third row the line break becomes two blanks, so "X: y" stays inside the attribute and
    // does not start a header of its own.
    struct Case {
        const char* sameSite;
        bool httpOnly;
        const char* line;
    } cases[] = {
        {"Lax", true, "Set-Cookie: s=v; path=/cgi-bin/app/; HttpOnly; SameSite=Lax\r\n"},
        {"Strict", false, "Set-Cookie: s=v; path=/cgi-bin/app/; SameSite=Strict\r\n"},
        {"Lax\r\nX: y", false, "Set-Cookie: s=v; path=/cgi-bin/app/; SameSite=Lax  X: y\r\n"},
        {"", true, "Set-Cookie: s=v; path=/cgi-bin/app/; HttpOnly\r\n"},
        {nullptr, false, "Set-Cookie: s=v; path=/cgi-bin/app/\r\n"},
    };
    for (const Case& c : cases) {
        Request("/cgi-bin/app/index.cgi", "www.example.jp", "80");
        WriteSetCookieHeaderSameSite("s", "v", 0, nullptr, nullptr, c.httpOnly, c.sameSite);
        EXPECT_EQ(TakeOutput(), c.line) << (c.sameSite ? c.sameSite : "(null)");
    }
    Request("/cgi-bin/app/index.cgi", "www.example.jp", "80");
    // An empty value takes the deletion form with the 1970 date, and SameSite still follows
    // HttpOnly at the end.
    WriteSetCookieHeaderSameSite("s", "", 0, nullptr, nullptr, true, "Lax");
    EXPECT_EQ(TakeOutput(),
              "Set-Cookie: s=; expires=Thu, 01-Jan-1970 00:00:00 GMT; path=/cgi-bin/app/; "
              "HttpOnly; SameSite=Lax\r\n");
}

// The scheme is worked out for the first line and reused for the later ones of the same request.
TEST_F(CookieTest, SecureFlagIsTakenOnceFromTheFirstLine) {
    Request("/app/index.cgi", "www.example.jp", "443");
    WriteSetCookieHeader("a", "1", 0, "", nullptr, false);
    // Changes the port with setenv and not with Request(), which would reset the remembered flag
    // and make the second line come out without "secure".
    setenv("SERVER_PORT", "80", 1);
    WriteSetCookieHeader("b", "2", 0, "", nullptr, false);
    EXPECT_EQ(TakeOutput(), "Set-Cookie: a=1; secure\r\nSet-Cookie: b=2; secure\r\n");
}

// The written lines as a user agent reads them: Python's http.cookiejar
// over a stub response to a request for the script.
TEST_F(CookieTest, WrittenLinesReadByPythonsCookieJar) {
    REQUIRE_COMPONENT(test_components::PythonHas("http.cookiejar"), "python3");
    std::string lines;
    for (const LineCase& c : kLineCases) {
        // Rows with a refused name write no line and so give the jar nothing to read.
        if (*c.line == '\0') continue;
        Request("/cgi-bin/app/index.cgi", "www.example.jp", c.port);
        server_->SetDefaultCookiePath(c.defaultPath);
        WriteSetCookieHeader(c.name, c.value, c.expires, c.path, c.domain, c.httpOnly);
        lines += TakeOutput();
    }
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char dir[] = "/tmp/qorin_cookiejar_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string input = std::string(dir) + "/lines";
    // The temporary stream is closed at the end of the statement, so the bytes are on file before
    // Python opens it. Binary mode keeps the \r\n that the script splits on.
    std::ofstream(input, std::ios::binary) << lines;
    std::string script = std::string(dir) + "/read.py";
    // Assigning to an email Message adds a header and does not replace one of the same name, so
    // all the Set-Cookie lines reach the jar. Latin-1 maps each byte to one character, so decoding
    // cannot fail. make_cookies parses without asking the policy whether to accept a cookie, so
    // even the domain "d om" is reported.
    std::ofstream(script) << R"PY(
import email.message, http.cookiejar, sys, urllib.request
msg = email.message.Message()
for line in open(sys.argv[1], 'rb').read().decode('latin-1').split('\r\n'):
    if line:
        name, _, value = line.partition(': ')
        msg[name] = value
class Response:
    def info(self):
        return msg
request = urllib.request.Request('https://www.example.jp/cgi-bin/app/index.cgi')
for c in http.cookiejar.CookieJar().make_cookies(Response(), request):
    print('%s|%s|%s|%s|%s|%s|%s' % (c.name, c.value, c.path, c.domain, c.secure, c.expires,
                                    c.has_nonstandard_attr('HttpOnly')))
)PY";
    FILE* pipe = popen(("python3 '" + script + "' '" + input + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    // A Python error ends the script with a nonzero status and shows up here, apart from the
    // comparison of its output.
    EXPECT_EQ(pclose(pipe), 0);
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    // The line expiring in 1970 is a deletion: the jar makes no cookie
    // of it. It writes a given path URL-escaped and, without a path
    // attribute, takes the request's directory without its final "/".
    EXPECT_EQ(out,
              "a|1|/cgi-bin/app/|www.example.jp|False|None|False\n"
              "Account|yamada|/cgi-bin/app/|.example.jp|False|2000000000|True\n"
              "a|1|/|www.example.jp|False|None|False\n"
              "a|1|/x%20%20/|.d om|False|None|False\n"
              "a|1|/cgi-bin/app|www.example.jp|False|None|False\n"
              "s|v|/cgi-bin/app/|www.example.jp|True|None|True\n"
              "%96%BC%91O|x y|/cgi-bin/app/|www.example.jp|False|None|False\n"
              "a|v|/cgi-bin/app/|www.example.jp|False|None|False\n"
              "a|one  two|/cgi-bin/app/|www.example.jp|False|None|False\n"
              "a||/cgi-bin/app/|www.example.jp|False|None|False\n");
}

// One lookup: the Cookie header, the name asked for, whether it is found and what the output
// string holds afterwards.
struct ReadCase {
    const char* header;
    const char* name;
    bool found;
    const char* value;
};

// Pairs split at ";" outside quotes. In a="open; b=2 the quote never closes, so the ";" does not
// split and b is not found.
TEST_F(CookieTest, ReadingTheRequestHeader) {
    const ReadCase cases[] = {
        {"a=1; b=2", "b", true, "2"},
        {"a=1; b=2", "B", true, "2"},                          // names without case
        {"q=\"x;y\"; z=1", "q", true, "x;y"},                  // quoted ";" stays in the pair
        {"q=\"x;y\"; z=1", "z", true, "1"},
        {"  a =  v w  ;b=2", "a", true, "v w"},                // blanks around pairs
        {"a= \" v \" ", "a", true, "v"},                       // trim, unquote, trim
        {"a=\"\"", "a", true, ""},
        {"a=1;", "a", true, "1"},                              // ends in ";"
        {"noequals; a=3", "noequals", false, ""},
        {"noequals; a=3", "a", true, "3"},
        {"a=\"open; b=2", "b", false, ""},                     // ends inside quotes
        {"x=1; x=2", "x", true, "1"},                          // the first wins
        {"%96%BC%91O=jp", kJapaneseName, true, "jp"},         // looked up encoded
        {"a=1", "", false, ""},
        {"", "a", false, ""},
    };
    for (const ReadCase& c : cases) {
        // The header changes between rows without ResetCookieState(), so each lookup has to follow
        // the current variable and not an earlier row's header.
        setenv("HTTP_COOKIE", c.header, 1);
        // Starts with a value so that a failed lookup is seen to empty the string and not just
        // leave it alone.
        HString value("stale");
        EXPECT_EQ(GetCookieValue(c.name, value), c.found) << c.header << " / " << c.name;
        EXPECT_STREQ(value.GetText(), c.value) << c.header << " / " << c.name;
    }
    // An unset variable is a different case from the empty header in the table; both find nothing.
    unsetenv("HTTP_COOKIE");
    HString value;
    EXPECT_FALSE(GetCookieValue("a", value));
    EXPECT_FALSE(GetCookieValue(nullptr, value));
}

TEST_F(CookieTest, DuplicatesAndDeletedNames) {
    Request("/cgi-bin/app/index.cgi", "www.example.jp", "80");
    // Names match without case, so x, X and the quoted x give three values for "x", in header
    // order and with the quotes removed.
    setenv("HTTP_COOKIE", "x=1; y=0; X=2; x=\"3\"", 1);
    HStringList values;
    EXPECT_EQ(GetCookieValues("x", values), 3);
    ASSERT_EQ(values.GetCount(), 3);
    HPosition pos = values.GetHeadPosition();
    EXPECT_STREQ(values.GetNext(pos).GetText(), "1");
    EXPECT_STREQ(values.GetNext(pos).GetText(), "2");
    EXPECT_STREQ(values.GetNext(pos).GetText(), "3");

    // Writes the expiring line and also notes the name, so later lookups in this request miss it
    // although HTTP_COOKIE still holds it.
    DeleteCookie("x", nullptr, nullptr);
    EXPECT_EQ(TakeOutput(),
              "Set-Cookie: x=; expires=Thu, 01-Jan-1970 00:00:00 GMT; path=/cgi-bin/app/\r\n");
    HString value;
    EXPECT_FALSE(GetCookieValue("x", value));
    // The list compares the name as given, case and all.
    EXPECT_TRUE(GetCookieValue("X", value));
    // "X" is not on the list of deleted names, and the search without case then stops at the first
    // pair, x=1, not at X=2.
    EXPECT_STREQ(value.GetText(), "1");
    HStringList again;
    // Collecting all values does not consult the deleted names, so the count is still 3.
    EXPECT_EQ(GetCookieValues("x", again), 3);
    EXPECT_TRUE(GetCookieValue("y", value));
}

// The result says whether this header gave at least one pair. Pairs without a name or without "="
// are skipped, and entries already in the map stay.
TEST_F(CookieTest, ParseCookieHeaderFillsACaseBlindMap) {
    HHashMapStringToString map;
    map.SetAt("kept", "yes");
    EXPECT_FALSE(ParseCookieHeader("", map));
    EXPECT_FALSE(ParseCookieHeader(nullptr, map));
    EXPECT_FALSE(ParseCookieHeader("=1; noequals", map));
    EXPECT_TRUE(ParseCookieHeader("A=1; b=\"x;y\"; a=2; =skip; c= \"v\" ", map));
    HString value;
    EXPECT_TRUE(map.Lookup("a", value));
    // The later a=2 replaced A=1 under the same key, so the last one wins here, whereas
    // GetCookieValue returns the first.
    EXPECT_STREQ(value.GetText(), "2");
    EXPECT_TRUE(map.Lookup("B", value));
    EXPECT_STREQ(value.GetText(), "x;y");
    // One value rule everywhere: trimmed, unquoted, trimmed.
    EXPECT_TRUE(map.Lookup("c", value));
    EXPECT_STREQ(value.GetText(), "v");
    EXPECT_TRUE(map.Lookup("KEPT", value));
    // kept, a, b and c: the two spellings of a share one entry, and "=skip" added none.
    EXPECT_EQ(map.GetCount(), 4);
}

TEST_F(CookieTest, EncodeCookieName) {
    // The literal "\xB1" "a b" is in two parts because a hex escape takes every hex digit after
    // it, and "\xB1a" would be read as one escape. The row with "\x80" shows that a high byte
    // alone does not cause encoding.
    const char* const cases[][2] = {
        {"plain_Name-1", "plain_Name-1"},
        {kJapaneseName, kJapaneseEncoded},
        {"\xB1" "a b", "%B1a+b"},          // half-width katakana: the whole name
        {"a b", "a b"},                      // ASCII is never encoded
        {"\x80", "\x80"},
        {"", ""},
    };
    for (const auto& [name, encoded] : cases) {
        HString out;
        EncodeCookieName(name, out);
        EXPECT_STREQ(out.GetText(), encoded) << name;
    }
}

TEST_F(CookieTest, DeleteCookieInAllDomains) {
    Request("/x/y/index.cgi", "a.b.c", "80");
    DeleteCookieInAllDomains("k");
    const char* expires = "=; expires=Thu, 01-Jan-1970 00:00:00 GMT; path=";
    std::string expected;
    // The order counts, as the output is compared as one string: shortest domain first, and within
    // it the deepest path first.
    for (const char* domain : {".c", ".b.c"}) {
        for (const char* path : {"/x/y/", "/x/", "/"}) {
            expected += std::string("Set-Cookie: k") + expires + path + "; domain=" + domain +
                        "\r\n";
        }
    }
    EXPECT_EQ(TakeOutput(), expected);
    setenv("HTTP_COOKIE", "k=1", 1);
    HString value;
    // The name is also hidden from lookups in this request, as after DeleteCookie.
    EXPECT_FALSE(GetCookieValue("k", value));

    // An IPv4 address has no parent domains and a single label has none either, so nothing is
    // written.
    for (const char* host : {"192.168.10.2", "localhost"}) {
        Request("/x/y/index.cgi", host, "8080");
        DeleteCookieInAllDomains("k");
        EXPECT_EQ(TakeOutput(), "") << host;
    }
    // Four labels that are not all numbers below 256 are a host name.
    Request("/index.cgi", "10.0.0.256", "80");
    // 256 is one too many for an address part, so the host is cut into suffixes like a name. The
    // script lies in the root, which leaves "/" as the one path for each of the three domains.
    DeleteCookieInAllDomains("k");
    EXPECT_EQ(TakeOutput(),
              std::string("Set-Cookie: k") + expires + "/; domain=.256\r\n" + "Set-Cookie: k" +
                  expires + "/; domain=.0.256\r\n" + "Set-Cookie: k" + expires +
                  "/; domain=.0.0.256\r\n");
}

// HCookie turns the cookie text into typed values: 42 reads as an integer, text starting with
// "da." as a date, and a missing or empty cookie as an empty value.
TEST_F(CookieTest, TemplateObjectReadsTypedValuesAndWritesUntilTheHeader) {
    Request("/cgi-bin/app/index.cgi", "www.example.jp", "80");
    setenv("HTTP_COOKIE", "n=42; d=da.2024.1.2; s=hello; e=", 1);
    HCookie cookie;
    EXPECT_EQ(cookie.GetValue("n").GetType(), HValue::TYPE_INT);
    EXPECT_EQ(cookie.GetValue("n").GetInt(), 42);
    EXPECT_EQ(cookie.GetValue("d").GetType(), HValue::TYPE_DATE);
    EXPECT_STREQ(cookie.GetValue("s").GetText(), "hello");
    EXPECT_STREQ(cookie.GetValue("missing").GetText(), "");
    EXPECT_TRUE(cookie.GetValue("e").IsEmpty());

    cookie.SetValue("t", HValue(7));
    // An empty value has no text, so setting it writes the deletion line.
    cookie.SetValue("u", HValue::Empty);
    EXPECT_EQ(TakeOutput(),
              "Set-Cookie: t=7; path=/cgi-bin/app/\r\n"
              "Set-Cookie: u=; expires=Thu, 01-Jan-1970 00:00:00 GMT; path=/cgi-bin/app/\r\n");
    // Setting does not change what this request reads.
    EXPECT_TRUE(cookie.GetValue("t").IsEmpty());
    // Once the headers are marked as written, SetValue writes nothing, since a header line would
    // land in the page body.
    server_->MarkHeadersWritten();
    cookie.SetValue("late", HValue(1));
    EXPECT_EQ(TakeOutput(), "");
}

}  // namespace
