// The request readers: command-line words, query strings, URL-encoded and
// SOAP bodies, and the argument encoding conversion.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ServerTestSupport.h"
#include "VESKTools/HException.h"
#include "server/HServerException.h"
#include "server/HUrlCoding.h"
#include "TestComponents.h"

namespace {

using Lines = std::vector<std::string>;

// The fixture holds one server for tests with a single request. Tests that play several requests
// in a row build their own TestServer for each and empty the argument list in HServerContext
// between them, because that list outlives a server.
class InputTest : public ServerFixture {
 protected:
  // A web run whose page does nothing.
  void RunWeb(const char* method) {
    // The method must be in the environment before Run, which reads it to tell a web request from
    // a command-line run.
    setenv("REQUEST_METHOD", method, 1);
    server_.onPage = [] {};
    Run(server_);
  }

  // Constructed with the fixture, before a test body sets its variables, so the expected results
  // depend on the environment being read during Run and not in the constructor.
  TestServer server_;
};

// Each word splits at its first "=", so "a=b=c" gives the value "b=c". A word without "=" becomes
// an argument with the integer value 1. Repeated names are kept as separate entries in the order
// given.
TEST_F(InputTest, CommandLineWordsKeepOrderAndTypes) {
  server_.onPage = [] {};
  Run(server_, {"page=Top", "-s", "x=", "text=100%25", "n=ts.5", "n=100",
                "-e", "30", "a=b=c", "text=a+b%2"});
  // Dump shows name=type:value. The types seen here are 0 for an empty value, 1 for an integer, 3
  // for a string and 4 for the "ts." form. Values of "text" are URL-decoded: "100%25" becomes
  // "100%", and the cut escape in "a+b%2" becomes the byte 0x02.
  EXPECT_EQ(Dump(GetCGIArgs()),
            (Lines{"page=3:Top", "-s=1:1", "x=0:", "text=3:100%", "n=4:ts.5",
                   "n=1:100", "-e=1:1", "30=1:1", "a=3:b=c", "text=3:a b\x02"}));
  EXPECT_TRUE(server_.IsCommandLine());
  // The page name comes from the "page" argument.
  EXPECT_STREQ(server_.GetPageName().GetText(), "Top");
}

// Only "text" is decoded here. Other values keep their escapes, and raw characters such as "<", a
// quote or a byte above 0x7f are escaped on the way in, with a blank turned into "+". A part
// without "=" or with an empty value is dropped, while an empty name is kept. "-0" stays a string
// because it is not taken as an integer.
TEST_F(InputTest, QueryStringValuesStayEncoded) {
  struct Case {
    const char* query;
    Lines args;
  } cases[] = {
      {"a=1&b=&c&d=x%41", {"a=1:1", "d=3:x%41"}},
      {"page=<b>", {"page=3:%3Cb%3E"}},
      {"text=a+b%21", {"text=3:a b!"}},
      {"x&y=1", {"y=1:1"}},
      {"v=a b\"'&w=\x82\xa0", {"v=3:a+b%22%27", "w=3:%82%A0"}},
      {"n=ts.5&m=-0&=v", {"n=4:ts.5", "m=3:-0", "=3:v"}},
      {"&&a=1&", {"a=1:1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // Without this the arguments of the previous case would still be in the list and the exact
    // comparison below would fail.
    HServerContext::Instance().Args().RemoveAll();
    setenv("QUERY_STRING", c.query, 1);
    TestServer server;
    server.onPage = [] {};
    setenv("REQUEST_METHOD", "GET", 1);
    Run(server);
    EXPECT_EQ(Dump(GetCGIArgs()), c.args);
    EXPECT_EQ(Dump(server.GetOwnArgs()), c.args);
  }
}

// Unlike the query string, the body is decoded for every name shown. The leading "?" is skipped,
// "bad" is dropped for want of "=", and "t=" survives as an empty string. Password, password and
// Retype keep string type even for digits, so "123" is 3:123 there but 1:123 under x; "_Password"
// gets no such treatment. Query arguments come first in the list.
TEST_F(InputTest, UrlEncodedBodyDecodesAndKeepsPasswordsPlain) {
  std::string body =
      "?Password=123&x=123&Retype=0&y=%41%zz%00+&x=2&bad&t=&password=0123&_Password=5";
  SetBody(body);
  setenv("CONTENT_TYPE", "application/x-www-form-urlencoded", 1);
  setenv("CONTENT_LENGTH", std::to_string(body.size()).c_str(), 1);
  setenv("QUERY_STRING", "q=1", 1);
  RunWeb("POST");
  EXPECT_EQ(Dump(GetCGIArgs()),
            (Lines{"q=1:1", "Password=3:123", "x=1:123", "Retype=3:0",
                   "y=3:A%zz%00 ", "x=1:2", "t=3:", "password=3:0123",
                   "_Password=1:5"}));
}

TEST_F(InputTest, ShortAndBinaryBodiesAreParsedAsFarAsTheyGo) {
  // The explicit length of 15 keeps the NUL and the bytes after it in the string; construction
  // from the bare literal would stop after "b=".
  std::string body("a=1&b=\0junk&c=3", 15);
  body += "\xff\xfe=\x81";
  SetBody(body);
  setenv("CONTENT_TYPE", "application/x-www-form-urlencoded", 1);
  setenv("CONTENT_LENGTH", "100000", 1);  // longer than the body
  RunWeb("POST");
  // The text ends at the first NUL byte.
  EXPECT_EQ(Dump(GetCGIArgs()), (Lines{"a=1:1", "b=3:"}));
}

// A length that is negative, not a number or zero counts as no body, and the run ends normally. A
// length too large to hold in memory raises code 2 out of Run instead of being turned into an
// error page.
TEST_F(InputTest, BadContentLengthReadsNoBodyOrFailsWithCode2) {
  SetBody("a=1");
  setenv("CONTENT_TYPE", "application/x-www-form-urlencoded", 1);
  for (const char* length : {"-5", "abc", "0"}) {
    SCOPED_TRACE(length);
    HServerContext::Instance().Args().RemoveAll();
    setenv("CONTENT_LENGTH", length, 1);
    TestServer server;
    server.onPage = [] {};
    setenv("REQUEST_METHOD", "POST", 1);
    Run(server);
    EXPECT_EQ(GetCGIArgs().GetCount(), 0);
  }
  // 4294967297 is 2^32 + 1 and would pass as 1 if it were narrowed to 32 bits. The twenty nines
  // exceed a signed 64-bit integer, and 1000000000 fits an int yet is still refused.
  for (const char* length : {"99999999999999999999", "4294967297",
                             "1000000000"}) {
    SCOPED_TRACE(length);
    setenv("CONTENT_LENGTH", length, 1);
    TestServer server;
    setenv("REQUEST_METHOD", "POST", 1);
    try {
      Run(server);
      ADD_FAILURE() << "no exception";
    } catch (const HToolsException& e) {
      EXPECT_EQ(e.GetCode(), 2);
    }
  }
}

TEST_F(InputTest, SoapBodyIsKeptRawFromAPipe) {
  std::string body(10000, 'x');
  // An "&" at every 97th position would split the text into parts if the form parser ever saw this
  // body, so the empty argument list at the end has meaning.
  for (size_t i = 0; i < body.size(); i += 97) body[i] = '&';
  body += "=%41";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], body.data(), body.size()),
            static_cast<ssize_t>(body.size()));
  // Closing the write end lets the reader meet end of file after the buffered 10004 bytes instead
  // of blocking for more.
  close(fds[1]);
  HServerContext::Instance().SetInputDescriptor(fds[0]);
  setenv("CONTENT_TYPE", "Application/SOAP+xml; charset=utf-8", 1);
  // The announced length is two less than the body, so the raw body must end in "=%": neither the
  // excess bytes nor a decoded "A" may show up.
  setenv("CONTENT_LENGTH", std::to_string(body.size() - 2).c_str(), 1);
  RunWeb("post");
  close(fds[0]);
  EXPECT_TRUE(server_.HasRawBody());
  EXPECT_EQ(std::string(server_.GetRawBody().GetText(),
                        server_.GetRawBody().GetLength()),
            body.substr(0, body.size() - 2));
  EXPECT_EQ(GetCGIArgs().GetCount(), 0);
}

// The "encoding" argument arrives in the body, yet the query argument read before it is converted
// too, so conversion has to run after both sources are read. The UTF-8 bytes E3 81 84 become 82 A2
// in Shift_JIS, and the integer n is left alone.
TEST_F(InputTest, Utf8EncodingConvertsStringArgumentsOfTheRequest) {
  std::string body = "encoding=UTF-8&t=%E3%81%82&n=12";
  SetBody(body);
  setenv("CONTENT_TYPE", "application/x-www-form-urlencoded", 1);
  setenv("CONTENT_LENGTH", std::to_string(body.size()).c_str(), 1);
  setenv("QUERY_STRING", "text=%E3%81%84", 1);
  RunWeb("POST");
  EXPECT_EQ(Dump(GetCGIArgs()),
            (Lines{"text=3:\x82\xa2", "encoding=3:UTF-8", "t=3:\x82\xa0",
                   "n=1:12"}));
}

TEST_F(InputTest, MultipartAndEmptyPostsAreNotConverted) {
  setenv("QUERY_STRING", "text=%E3%81%82&encoding=utf-8", 1);
  setenv("CONTENT_TYPE", "multipart/form-data; boundary=XyZ,more", 1);
  setenv("CONTENT_LENGTH", "10", 1);
  HString seenBoundary;
  long seenLength = 0;
  // The hook captures locals by reference and is therefore valid only while this test body runs.
  // It reads nothing, so no body needs to be supplied.
  HServerContext::Instance().Hooks().readMultipart =
      [&](HCGIArgs&, long length, const HString& boundary) {
        seenLength = length;
        seenBoundary = boundary;
      };
  RunWeb("POST");
  EXPECT_TRUE(server_.IsMultipart());
  // The boundary value ends at the comma and gets the two leading dashes that delimiter lines
  // carry: "XyZ,more" arrives as "--XyZ".
  EXPECT_STREQ(seenBoundary.GetText(), "--XyZ");
  EXPECT_EQ(seenLength, 10);
  EXPECT_EQ(Dump(GetCGIArgs())[0], "text=3:\xe3\x81\x82");
}

TEST_F(InputTest, LargeMultipartBodyGoesToTheStreamingReader) {
  // Uploads are streamed into files: a length far beyond what a form body
  // may hold in memory still reaches the multipart reader whole.
  setenv("CONTENT_TYPE", "multipart/form-data; boundary=b", 1);
  setenv("CONTENT_LENGTH", "1000000000", 1);
  long seenLength = 0;
  HServerContext::Instance().Hooks().readMultipart =
      [&](HCGIArgs&, long length, const HString&) { seenLength = length; };
  RunWeb("POST");
  // The same length raises code 2 for a URL-encoded body, so the size limit must not be applied
  // before the content type is known.
  EXPECT_EQ(seenLength, 1000000000L);
  EXPECT_EQ(server_.GetErrorCode(), 0);
}

// The request still counts as multipart, but the reader hook is skipped because there is no
// delimiter to look for.
TEST_F(InputTest, MultipartWithoutBoundaryReadsNoBody) {
  setenv("CONTENT_TYPE", "multipart/form-data", 1);
  setenv("CONTENT_LENGTH", "10", 1);
  bool called = false;
  HServerContext::Instance().Hooks().readMultipart =
      [&](HCGIArgs&, long, const HString&) { called = true; };
  RunWeb("POST");
  EXPECT_TRUE(server_.IsMultipart());
  EXPECT_FALSE(called);
}

TEST_F(InputTest, DateCompositionRunsAfterEveryReadingEvenAFailedOne) {
  int composed = 0;
  HServerContext::Instance().Hooks().composeDateArguments = [&] {
    ++composed;
  };
  server_.onPage = [] {};
  Run(server_, {"Start.Year=2011"});
  EXPECT_EQ(composed, 1);

  setenv("CONTENT_TYPE", "application/x-www-form-urlencoded", 1);
  // Fourteen nines fit a 64-bit long, so this run fails on the size limit and not on the number
  // conversion. The counter must still go up before the exception leaves Run.
  setenv("CONTENT_LENGTH", "99999999999999", 1);
  setenv("REQUEST_METHOD", "POST", 1);
  TestServer failing;
  EXPECT_THROW(Run(failing), HToolsException);
  EXPECT_EQ(composed, 2);
}

// An escape needs at least one hex digit. "%zz" and a bare "%" stay as they are, a single digit at
// the end of the text counts as the whole value ("x%4" gives 0x04), and "%00" is kept so that no
// NUL enters the text. In "%%41" the first "%" is literal and the second starts the escape.
TEST(UrlDecodeTest, DecodesPlusAndEscapesAndKeepsMalformedOnes) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a+b%21", "a b!"},     {"%41%42", "AB"},     {"%00", "%00"},
      {"%zz", "%zz"},         {"100%", "100%"},     {"x%4", "x\x04"},
      {"%4", "\x04"},         {"%z", "%z"},         {"%%41", "%A"},
      {"%e3%81%82", "\xe3\x81\x82"},                {"", ""},
  };
  for (const Case& c : cases) {
    HString text(c.in.c_str());
    UrlDecodeString(text);
    EXPECT_EQ(std::string(text.GetText(), text.GetLength()), c.out) << c.in;
  }
  // A given length stops the decoding there: the "%" at its end is kept.
  char buffer[] = "%41%42";
  EXPECT_EQ(UrlDecodeBuffer(buffer, 4), 2);
  EXPECT_STREQ(buffer, "A%");
  char cut[] = "%41%42";
  // Five characters are "%41%4", so the cut escape decodes from its one digit just as at the end
  // of a string. The result is also terminated at its new length.
  EXPECT_EQ(UrlDecodeBuffer(cut, 5), 2);
  EXPECT_STREQ(cut, "A\x04");
}

// Plain range tests also work for bytes such as 0x82, which are negative where char is signed;
// isxdigit is undefined for such arguments.
bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

// Where the escapes are well formed (or plainly not escapes), decoding agrees
// with Python's urllib.parse.unquote_plus over bytes.
TEST(UrlDecodeTest, AgreesWithPythonUnquotePlus) {
  REQUIRE_COMPONENT(test_components::PythonHas("urllib.parse"), "python3 with urllib.parse");
  // The fixed seed and the plain remainder give the same inputs on each run and with each standard
  // library; the results of the distribution classes are left to the implementation.
  std::mt19937 random(11);
  const std::string alphabet = "ab%+ 09AFfgz\x82\xa0~=";
  std::vector<std::string> inputs;
  while (inputs.size() < 300) {
    std::string s;
    int length = static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) s += alphabet[random() % alphabet.size()];
    // Leave out the forms where the decoder deliberately differs: "%00",
    // escapes cut by the end, and a hex digit followed by a non-hex one.
    bool comparable = true;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] != '%') continue;
      // Drops any "%" among the last two characters, such as "ab%4", where the decoder accepts one
      // digit and Python keeps the text.
      if (i + 2 >= s.size()) {
        comparable = false;
      } else if (IsHex(s[i + 1]) != IsHex(s[i + 2]) ||
                 (s[i + 1] == '0' && s[i + 2] == '0') || s[i + 1] == '+' ||
                 s[i + 1] == ' ' || s[i + 1] == '%') {
        comparable = false;
      }
    }
    if (comparable) inputs.push_back(s);
  }
  char path[] = "/tmp/qorin_urldecode_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    // The inner scope closes the file, and so flushes it, before Python opens it. Inputs travel as
    // hex, one per line, so high bytes pass through unchanged and an empty input is still a line
    // that keeps both sides in step.
    std::ofstream file(path, std::ios::binary);
    for (const std::string& s : inputs) {
      for (unsigned char c : s) file << std::hex << (c >> 4) << (c & 15);
      file << '\n';
    }
  }
  std::string command =
      std::string("python3 -c \"import sys,urllib.parse\n"
                  "for l in open(sys.argv[1]):\n"
                  "  s=bytes.fromhex(l.strip()).decode('latin-1')\n"
                  "  print(urllib.parse.unquote_plus(s,encoding='latin-1')"
                  ".encode('latin-1').hex())\" ") +
      path;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  // An input has at most 11 characters and decoding never lengthens it, so a line is at most 22
  // hex digits and fgets returns it whole.
  char line[256];
  size_t index = 0;
  while (std::fgets(line, sizeof(line), pipe) != nullptr) {
    ASSERT_LT(index, inputs.size());
    std::string hex(line);
    while (!hex.empty() && (hex.back() == '\n')) hex.pop_back();
    std::string expected;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      expected += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    HString text(inputs[index].c_str());
    UrlDecodeString(text);
    EXPECT_EQ(std::string(text.GetText(), text.GetLength()), expected)
        << "input " << inputs[index];
    ++index;
  }
  pclose(pipe);
  std::remove(path);
  // Catches a script that stopped early, which would otherwise pass with few or no comparisons.
  EXPECT_EQ(index, inputs.size());
}

}  // namespace
