// The server run: roads, stages, forced failures, page switches, the
// exception-to-code table, headers, error pages and redirects.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "ServerTestSupport.h"
#include "VESKTools/HException.h"
#include "VESKTools/HFile.h"
#include "server/HServerException.h"

namespace {

using Lines = std::vector<std::string>;

// These lines end in a bare newline, while the error, status and redirect lines end in CR LF. The
// empty line at the end closes the header block, so page output follows directly after this text.
constexpr const char kDefaultHeader[] =
    "Cache-Control: no-cache\nPragma: no-cache\nExpires: -1\n"
    "X-Content-Type-Options: nosniff\n"
    "Content-Type: text/html; charset=Shift_JIS\n\n";

class RunTest : public ServerFixture {
 protected:
  // Makes root/page/<name>.html; the registered engine writes "[page <name>]".
  void MakePage(const std::string& name, const std::string& dir = "") {
    // The directory must end in "/" because "page/" is appended directly. The result of mkdir is
    // ignored, since a second page in the same directory finds it already made.
    std::string base = (dir.empty() ? root_ : dir) + "page/";
    mkdir(base.c_str(), 0755);
    std::ofstream(base + name + ".html") << name;
  }
  void InstallEngine() {
    HServerContext::Instance().Hooks().runPage = [this](HStdioFile&,
                                                        const HString& path) {
      std::string p = path.GetText();
      // Keeps only the file name, so ".../page/Top.html" is recorded as "Top.html" and the
      // temporary root does not show up in expected values.
      pages_.push_back(p.substr(p.rfind('/') + 1));
      WriteOutput(("[page " + pages_.back() + "]").c_str());
    };
  }

  std::vector<std::string> pages_;
};

// Run catches what the page throws and turns it into one number. Coded exceptions and plain
// integers keep their own value, and file errors are translated, 9 to 4 and 2 to 3. std::bad_alloc
// gives 2 while HBadAllocException gives 101, so the two must stay distinct. A page switch without
// a page name falls back to its code, or to 101 if that is 0.
TEST_F(RunTest, ThrownExceptionsMapToErrorCodes) {
  struct Case {
    const char* what;
    std::function<void()> raise;
    int code;
  } cases[] = {
      {"server", [] { throw HServerException(10302); }, 10302},
      {"tools", [] { throw HToolsException(7); }, 7},
      {"regex", [] { throw HRegexException(5); }, 5},
      {"memory", [] { throw HMemoryException(); }, 2},
      {"bad alloc", [] { throw HBadAllocException(); }, 101},
      {"invalid argument", [] { throw HInvalidArgumentException(); }, 101},
      {"file bad seek", [] { throw HFileException(9); }, 4},
      {"file not found", [] { throw HFileException(2); }, 3},
      {"not found", [] { throw HNotFoundException(); }, 101},
      {"integer", [] { throw 42; }, 42},
      {"std::bad_alloc", [] { throw std::bad_alloc(); }, 2},
      {"other", [] { throw std::runtime_error("x"); }, 101},
      {"switch without page", [] { throw HSwitchPageException(nullptr, 0); },
       101},
      {"switch without page, coded",
       [] { throw HSwitchPageException("", 10104); }, 10104},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log_.clear();
    // Both steps are needed: truncating alone would leave the stream at its old offset, and the
    // next write would land behind a gap of zero bytes.
    std::fseek(out_, 0, SEEK_SET);
    ASSERT_EQ(ftruncate(fileno(out_), 0), 0);
    TestServer server;
    server.onPage = c.raise;
    Run(server);
    // Without REQUEST_METHOD the error is reported as one plain line, with no header and no error
    // page.
    EXPECT_EQ(Output(), "Error : " + std::to_string(c.code) + "\n");
    // No commit after an error; the close, the transaction database and the
    // log flush still happen.
    EXPECT_EQ(log_, (Lines{"close", "txclose", "logflush"}));
  }
}

TEST_F(RunTest, CommandLineRunCallsStagesInOrderAndCommits) {
  TestServer server;
  server.onPage = [] { WriteOutput("done\n"); };
  Run(server, {"page=Top"});
  // The page runs between the four preparing stages and AfterPage. A stage missing from this list,
  // or in another place, changes what later stages can rely on.
  EXPECT_EQ(server.calls, (Lines{"Maintenance", "InitLogin", "InitPage",
                                 "InitInstance", "Page:Top", "AfterPage"}));
  // The commit has to precede the close, and the log is flushed last so that it can hold entries
  // from the steps before it.
  EXPECT_EQ(log_, (Lines{"commit", "close", "txclose", "logflush"}));
  EXPECT_EQ(Output(), "done\n");
  EXPECT_EQ(std::string(ProgramDirectory().GetText()), root_);
  EXPECT_EQ(std::string(RootDirectory().GetText()), root_);
}

TEST_F(RunTest, RequestMethodIsComparedWithoutCase) {
  struct Case {
    const char* method;
    int code;
  } cases[] = {{"GET", 2}, {"get", 2}, {"Post", 1}, {"hEaD", 3}};
  // The codes are 1 for POST, 2 for GET and 3 for HEAD, whatever the case of the letters.
  for (const Case& c : cases) {
    setenv("REQUEST_METHOD", c.method, 1);
    TestServer server;
    server.onPage = [] {};
    Run(server);
    EXPECT_EQ(server.GetRequestMethod(), c.code) << c.method;
    EXPECT_FALSE(server.IsCommandLine()) << c.method;
  }
}

// Only a process without REQUEST_METHOD is a command-line run. Any other
// method is answered with 405 before anything runs: no stage, no input, no
// commit, no close, no log; its body is taken from the input unread.
TEST_F(RunTest, OtherMethodsAreRefusedBeforeAnythingRuns) {
  // "post " with its trailing blank shows that the whole value is compared and not a prefix. The
  // empty string shows that a variable that is set but empty still makes this a web request.
  for (const char* method : {"PUT", "DELETE", "OPTIONS", "PATCH", "PROPFIND", "post ", ""}) {
    SCOPED_TRACE(method);
    log_.clear();
    std::fseek(out_, 0, SEEK_SET);
    ASSERT_EQ(ftruncate(fileno(out_), 0), 0);
    setenv("REQUEST_METHOD", method, 1);
    setenv("QUERY_STRING", "page=Top", 1);
    setenv("CONTENT_LENGTH", "20000", 1);
    // The five bytes beyond CONTENT_LENGTH reveal whether the refusal takes exactly the announced
    // body from the input.
    SetBody(std::string(20000, 'b') + "after");
    HServerContext::Instance().Hooks().discardUploads = [this] { log_.push_back("discard"); };
    TestServer server;
    server.onPage = [] { WriteOutput("page ran\n"); };
    // The page is named on the command line as well as in the query string; neither may reach the
    // argument list.
    Run(server, {"page=Top"});
    EXPECT_FALSE(server.IsCommandLine());
    EXPECT_EQ(server.calls, Lines{});
    EXPECT_EQ(log_, Lines{"discard"});
    EXPECT_EQ(GetCGIArgs().GetCount(), 0);
    EXPECT_EQ(Output(),
              "Status: 405 Method Not Allowed\r\nAllow: GET, HEAD, POST\r\n"
              "Content-Type: text/html; charset=Shift_JIS\r\n\r\n"
              "<html><body>\nMethod Not Allowed\n</body></html>\n");
    char rest[8] = {};
    // Reads from the descriptor itself, past any stdio buffer. Asking for one byte less than the
    // zeroed array keeps the text terminated.
    EXPECT_EQ(read(fileno(body_), rest, sizeof(rest) - 1), 5);
    EXPECT_STREQ(rest, "after");
    std::fclose(body_);
    // The pointer is cleared along with the close so that the finished stream is not used again;
    // the next round supplies a new body.
    body_ = nullptr;
  }
  unsetenv("REQUEST_METHOD");
  TestServer server;
  server.onPage = [] {};
  Run(server);
  EXPECT_TRUE(server.IsCommandLine());
}

// A POST that a page of another site sends is refused with 10103 before
// any stage runs, and nothing is committed. A GET is not judged by this
// server, nor is a request without Origin and Referer, nor the command line.
TEST_F(RunTest, CrossSitePostsAreRefusedBeforeAnyStage) {
  struct Case {
    const char* method;  // null: the command line
    const char* origin;
    const char* referer;
    bool refused;
  } cases[] = {
      {"POST", "http://evil.example", nullptr, true},
      {"POST", "null", nullptr, true},
      {"POST", "http://127.0.0.1:8081", nullptr, true},
      {"POST", nullptr, "http://evil.example/form.html", true},
      {"POST", "http://127.0.0.1:8080", nullptr, false},
      {"POST", nullptr, "http://127.0.0.1:8080/cgi-bin/qorin.cgi", false},
      {"POST", nullptr, nullptr, false},
      {"GET", "http://evil.example", "http://evil.example/", false},
      {nullptr, "http://evil.example", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method ? c.method : "command line") + " " +
                 (c.origin ? c.origin : "-") + " " + (c.referer ? c.referer : "-"));
    log_.clear();
    std::fseek(out_, 0, SEEK_SET);
    ASSERT_EQ(ftruncate(fileno(out_), 0), 0);
    HServerContext::Instance().Args().RemoveAll();
    // Clears what the previous case set, so that a null origin, referer or method in the table
    // really means an absent variable.
    for (const char* name : kCgiVariables) unsetenv(name);
    if (c.method != nullptr) setenv("REQUEST_METHOD", c.method, 1);
    setenv("HTTP_HOST", "127.0.0.1:8080", 1);
    setenv("QUERY_STRING", "page=Top&ct=1", 1);
    if (c.origin != nullptr) setenv("HTTP_ORIGIN", c.origin, 1);
    if (c.referer != nullptr) setenv("HTTP_REFERER", c.referer, 1);
    TestServer server;
    server.onPage = [] { WriteOutput("page ran\n"); };
    // The query string and the command-line words both name page Top, so the accepted cases can
    // share one expected stage list wherever their arguments come from.
    Run(server, {"page=Top"});
    if (c.refused) {
      EXPECT_EQ(server.calls, Lines{});
      EXPECT_EQ(server.GetErrorCode(), 10103);
      // With a start position of 0, rfind can match only at the very beginning, so this is a
      // prefix test: the error line must come before any other output.
      EXPECT_EQ(Output().rfind("X-Brenla-Error: 10103\r\n", 0), 0u) << Output();
      EXPECT_EQ(log_, (Lines{"close", "txclose", "logflush"}));
    } else {
      EXPECT_EQ(server.calls, (Lines{"Maintenance", "InitLogin", "InitPage", "InitInstance",
                                     "Page:Top", "AfterPage"}));
      EXPECT_EQ(server.GetErrorCode(), 0);
      EXPECT_EQ(log_.front(), "commit");
    }
  }
}

// The uploads of a request are discarded however the run ends: after a
// page, after an error, after a HEAD, and when the input cannot be read.
TEST_F(RunTest, UploadsAreDiscardedAtTheEndOfEveryRun) {
  // The hook writes into the same log as the commit and close hooks, which lets the table check
  // that discarding comes last and not merely that it happens.
  HServerContext::Instance().Hooks().discardUploads = [this] { log_.push_back("discard"); };
  struct Case {
    const char* method;
    std::function<void()> page;
    Lines log;
  } cases[] = {
      {"POST", [] {}, {"commit", "close", "txclose", "logflush", "discard"}},
      {"POST", [] { throw HServerException(2001); }, {"close", "txclose", "logflush", "discard"}},
      {"HEAD", [] {}, {"txclose", "discard"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    log_.clear();
    setenv("REQUEST_METHOD", c.method, 1);
    TestServer server;
    server.onPage = c.page;
    Run(server);
    EXPECT_EQ(log_, c.log);
  }
  // A body too large to be held raises out of the run's input reading.
  log_.clear();
  // The loop above ended with HEAD, so the method is set again; the length then fails the input
  // reading. That failure skips the commit, close and log steps, which leaves the discard as the
  // only entry.
  setenv("REQUEST_METHOD", "POST", 1);
  setenv("CONTENT_LENGTH", "99999999999999999999", 1);
  TestServer server;
  EXPECT_ANY_THROW(Run(server));
  EXPECT_EQ(log_, Lines{"discard"});
}

// A throw point raises its code just before the stage it names. "initpage" therefore stops the run
// after InitLogin, and InitPage itself is not recorded.
TEST_F(RunTest, ThrowPointFiresWithoutCaseAndOnlyWithACode) {
  TestServer server;
  server.SetThrow(10201, "initpage");
  server.onPage = [] {};
  Run(server);
  EXPECT_EQ(Output(), "Error : 10201\n");
  EXPECT_EQ(server.calls, (Lines{"Maintenance", "InitLogin"}));

  struct Case {
    int code;
    const char* point;
  } quiet[] = {{10201, ""}, {0, "InitPage"}, {0, "PreScript"}};
  for (const Case& c : quiet) {
    TestServer other;
    other.SetThrow(c.code, c.point);
    other.onPage = [] {};
    Run(other);
    // Six entries are the full run: four preparing stages, the page and AfterPage. An empty point
    // name or a zero code must leave it untouched.
    EXPECT_EQ(other.calls.size(), 6u) << c.point;
  }

  TestServer post;
  post.SetThrow(77, "POSTSCRIPT");
  post.onPage = [] {};
  Run(post);
  // "POSTSCRIPT" fires after the page but before AfterPage, so the page is the last call recorded.
  EXPECT_EQ(post.calls.back(), "Page:");
  // Searches instead of comparing, because the output of the earlier runs in this test is still in
  // the stream.
  EXPECT_NE(Output().find("Error : 77\n"), std::string::npos);
}

// The page throws on every call. The unnamed first page switches to P1, and so on up to P4, whose
// own throw asks for a fifth switch and becomes error 101. The limit is what ends two pages that
// keep switching to each other.
TEST_F(RunTest, FourPageSwitchesRunAndTheFifthIsAnError) {
  TestServer server;
  int n = 0;
  server.onPage = [&n] {
    ++n;
    throw HSwitchPageException(("P" + std::to_string(n)).c_str());
  };
  Run(server);
  EXPECT_EQ(server.calls,
            (Lines{"Maintenance", "InitLogin", "InitPage", "InitInstance",
                   "Page:", "Page:P1", "Page:P2", "Page:P3", "Page:P4"}));
  EXPECT_EQ(Output(), "Error : 101\n");

  TestServer coded;
  coded.onPage = [] { throw HSwitchPageException("Next", 10105); };
  Run(coded);
  // The refused fifth switch is not counted. Its own code, 10105, is reported in place of the
  // general 101.
  EXPECT_EQ(coded.GetSwitchCount(), 4);
  EXPECT_NE(Output().find("Error : 10105\n"), std::string::npos);

  // A switch that is followed by a normal page ends with a commit.
  log_.clear();
  TestServer once;
  // The switch count is 0 only during the first page call, so the second call returns normally and
  // the run can finish.
  once.onPage = [&once] {
    if (once.GetSwitchCount() == 0) throw HSwitchPageException("Other");
  };
  Run(once);
  EXPECT_EQ(once.GetPageName().GetText(), std::string("Other"));
  EXPECT_EQ(log_, (Lines{"commit", "close", "txclose", "logflush"}));

  // A switch raised by a stage goes on with the page; the stages do not run
  // again.
  log_.clear();
  TestServer staged;
  staged.onInitLogin = [] { throw HSwitchPageException("Login"); };
  staged.onPage = [] {};
  Run(staged);
  // InitPage and InitInstance are missing: a switch from InitLogin goes straight to the page and
  // drops the stages not yet run.
  EXPECT_EQ(staged.calls, (Lines{"Maintenance", "InitLogin", "Page:Login",
                                 "AfterPage"}));
  EXPECT_EQ(staged.GetSwitchCount(), 1);
  EXPECT_EQ(log_, (Lines{"commit", "close", "txclose", "logflush"}));

  // On a GET the switched-to page still gets the default header first.
  InstallEngine();
  MakePage("Login");
  setenv("REQUEST_METHOD", "GET", 1);
  std::fseek(out_, 0, SEEK_SET);
  ASSERT_EQ(ftruncate(fileno(out_), 0), 0);
  // This server gets no page handler, so the page goes through the installed engine and the file
  // made above.
  TestServer web;
  web.onInitLogin = [] { throw HSwitchPageException("Login"); };
  Run(web);
  EXPECT_EQ(web.calls, (Lines{"Maintenance", "InitLogin", "Page:Login",
                              "AfterPage"}));
  EXPECT_EQ(Output(), std::string(kDefaultHeader) + "[page Login.html]");
}

// The preparing stages still run for a HEAD, since they may raise an error, but the page,
// AfterPage, the commit and the system close are left out.
TEST_F(RunTest, HeadWritesOnlyTheHeaderAndCommitsNothing) {
  setenv("REQUEST_METHOD", "HEAD", 1);
  TestServer server;
  Run(server);
  EXPECT_EQ(Output(), kDefaultHeader);
  EXPECT_EQ(server.calls, (Lines{"Maintenance", "InitLogin", "InitPage",
                                 "InitInstance"}));
  EXPECT_EQ(log_, (Lines{"txclose"}));
}

TEST_F(RunTest, GetWritesTheDefaultHeaderUnlessCtIsGiven) {
  InstallEngine();
  MakePage("Top");
  setenv("REQUEST_METHOD", "GET", 1);
  setenv("QUERY_STRING", "page=Top", 1);
  TestServer server;
  Run(server);
  EXPECT_EQ(Output(), std::string(kDefaultHeader) + "[page Top.html]");

  std::fseek(out_, 0, SEEK_SET);
  ASSERT_EQ(ftruncate(fileno(out_), 0), 0);
  // The name is written in capitals to show that the argument is found without regard to case.
  // With it the page is expected to supply its own header.
  setenv("QUERY_STRING", "page=Top&CT=1", 1);
  // The arguments of the first request would otherwise still be in the list ahead of these.
  HServerContext::Instance().Args().RemoveAll();
  TestServer raw;
  Run(raw);
  EXPECT_EQ(Output(), "[page Top.html]");
}

// A POST whose upload was cut off fails with 10302 unless the request carries "useiframe". The
// hook keeps answering true in both runs, so only the argument makes the difference.
TEST_F(RunTest, CutOffUploadNeedsUseIFrame) {
  HServerContext::Instance().Hooks().uploadCutOff = [] { return true; };
  setenv("REQUEST_METHOD", "POST", 1);
  TestServer server;
  server.onPage = [] {};
  Run(server);
  EXPECT_EQ(server.GetErrorCode(), 10302);
  EXPECT_EQ(Output().rfind("X-Brenla-Error: 10302\r\n", 0), 0u);

  setenv("QUERY_STRING", "useiframe=1", 1);
  HServerContext::Instance().Args().RemoveAll();
  TestServer iframe;
  iframe.onPage = [] {};
  Run(iframe);
  EXPECT_EQ(iframe.GetErrorCode(), 0);
}

// A missing page gives code 302. The error page is then looked up like any other page, and if that
// is missing too a minimal page is written, so the error path cannot end in a second missing page.
TEST_F(RunTest, WebErrorsWriteTheErrorHeaderAndPage) {
  InstallEngine();
  setenv("REQUEST_METHOD", "POST", 1);
  setenv("QUERY_STRING", "page=Missing", 1);
  TestServer server;
  Run(server);
  // No page "Missing", no page "Error": the minimal page.
  EXPECT_EQ(Output(), std::string("X-Brenla-Error: 302\r\n") + kDefaultHeader +
                          "<html><body>\nError</body></html>\n");

  struct Case {
    int code;
    // The two codes sit on either side of the border: 9999 shows Error and 10000 already shows
    // ErrorWarning.
    const char* page;
  } cases[] = {{9999, "Error.html"}, {10000, "ErrorWarning.html"}};
  MakePage("Error");
  MakePage("ErrorWarning");
  for (const Case& c : cases) {
    pages_.clear();
    TestServer coded;
    // A thrown int becomes the error code as it stands, which makes it the shortest way to reach a
    // chosen code.
    int code = c.code;
    coded.onPage = [code] { throw code; };
    Run(coded);
    EXPECT_EQ(pages_, (Lines{c.page}));
  }
}

// Thrown text is first taken as a page name. No such page exists here, so the text itself goes
// into the minimal page, with "<", ">" and the single quote escaped so that it shows as text and
// not as markup.
TEST_F(RunTest, ThrownTextShowsThatPageOrAnEscapedMinimalPage) {
  InstallEngine();
  setenv("REQUEST_METHOD", "POST", 1);
  TestServer server;
  server.onPage = [] { throw "<script>alert('x')</script>"; };
  Run(server);
  EXPECT_EQ(Output(),
            std::string("X-Brenla-Error: 0\r\n") + kDefaultHeader +
                "<html><body>\n&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"
                "</body></html>\n");
  // The reported code is 0, yet the run still counts as failed and must not commit.
  EXPECT_EQ(log_, (Lines{"close", "txclose", "logflush"}));
}

// The check comes before the stages and ends the run without the usual closing steps, hence the
// empty log. A web request gets a page with the reason, while a command-line run writes nothing.
TEST_F(RunTest, MissingUserDirectoryEndsTheRun) {
  setenv("REQUEST_METHOD", "GET", 1);
  TestServer server;
  server.userDirectory = false;
  Run(server);
  EXPECT_EQ(Output(), std::string("X-Brenla-Error: 0\r\n") + kDefaultHeader +
                          "<html><body>\nUser directory is not found."
                          "</body></html>\n");
  EXPECT_TRUE(log_.empty());
  EXPECT_TRUE(server.calls.empty());

  unsetenv("REQUEST_METHOD");
  TestServer command;
  command.userDirectory = false;
  // The output of the web run is still in the stream, so the test compares before and after
  // instead of expecting an empty text.
  std::string before = Output();
  Run(command);
  EXPECT_EQ(Output(), before);
}

// A POST without a redirect is sent back to the script itself with an empty query. A relative
// target is resolved against the script's directory, an absolute one is used unchanged. Ports 80
// and 443 are left out of the address, and 443 selects https.
TEST_F(RunTest, RedirectsAtTheEndOfAWebRun) {
  setenv("SCRIPT_NAME", "/cgi-bin/qorin.cgi", 1);
  setenv("SERVER_NAME", "example.jp", 1);
  struct Case {
    const char* method;
    const char* port;
    const char* redirect;
    const char* expected;
  } cases[] = {
      {"POST", "8080", nullptr,
       "Location: http://example.jp:8080/cgi-bin/qorin.cgi?\r\n\r\n"},
      {"GET", "80", "https://other.example/x?a=1",
       "Location: https://other.example/x?a=1\r\n\r\n"},
      {"POST", "443", "list?id=3",
       "Location: https://example.jp/cgi-bin/list?id=3\r\n\r\n"},
      {"POST", "80", "a\r\nSet-Cookie: x=1",
       "Location: http://example.jp/cgi-bin/a  Set-Cookie: x=1\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::fseek(out_, 0, SEEK_SET);
    ASSERT_EQ(ftruncate(fileno(out_), 0), 0);
    setenv("REQUEST_METHOD", c.method, 1);
    setenv("SERVER_PORT", c.port, 1);
    // Keeps the default header out of the GET case, so that the Location line is the whole output.
    setenv("QUERY_STRING", "ct=1", 1);
    HServerContext::Instance().Args().RemoveAll();
    TestServer server;
    server.SetScriptName("qorin.cgi");
    const char* redirect = c.redirect;
    server.onPage = [&server, redirect] {
      if (redirect != nullptr) server.SetRedirect(redirect);
    };
    Run(server);
    EXPECT_EQ(Output(), c.expected);
  }
}

TEST_F(RunTest, ScriptURLFromServerVariablesHostAndReferer) {
  TestServer server;
  HString url;
  // With no server variables there is nothing to build an address from, and the call says so by
  // returning false.
  EXPECT_FALSE(server.GetScriptURL(url));
  setenv("SCRIPT_NAME", "/cgi-bin/qorin.cgi", 1);
  setenv("SERVER_NAME", "example.jp", 1);
  struct Case {
    const char* port;
    const char* https;
    // Port 443 implies https even with HTTPS empty, while HTTPS "ON" selects https on any port and
    // keeps a port such as 8443 in the address. An empty port counts as the standard one.
    const char* expected;
  } cases[] = {
      {"8080", "", "http://example.jp:8080/cgi-bin/"},
      {"443", "", "https://example.jp/cgi-bin/"},
      {"80", "", "http://example.jp/cgi-bin/"},
      {"8443", "ON", "https://example.jp:8443/cgi-bin/"},
      {"", "", "http://example.jp/cgi-bin/"},
  };
  for (const Case& c : cases) {
    setenv("SERVER_PORT", c.port, 1);
    setenv("HTTPS", c.https, 1);
    ASSERT_TRUE(server.GetScriptURL(url));
    EXPECT_STREQ(url.GetText(), c.expected) << c.port;
  }
  // With the flag set the Host header supplies both name and port, so ":81" appears although
  // SERVER_PORT is empty after the loop.
  server.SetUseHttpHost(true);
  setenv("HTTP_HOST", "host.example:81", 1);
  ASSERT_TRUE(server.GetScriptURL(url));
  EXPECT_STREQ(url.GetText(), "http://host.example:81/cgi-bin/");
  server.SetUseHttpHost(false);
  server.SetScriptName("qorin.cgi");
  // Once the script name is known and the referer contains it, the address is the part of the
  // referer before that name. It wins here over SERVER_NAME, which is still set.
  setenv("HTTP_REFERER", "http://ref.example/q/qorin.cgi?page=x", 1);
  ASSERT_TRUE(server.GetScriptURL(url));
  EXPECT_STREQ(url.GetText(), "http://ref.example/q/");
}

// The first call decides the header and the later two add nothing. CR and LF in the given type
// become blanks, so "X: y" stays part of the Content-Type line, and GetContentType answers only
// what stands before the ";".
TEST_F(RunTest, HeaderIsWrittenOnceWithItsTypeWithoutParameters) {
  TestServer server;
  server.WriteHeader("text/plain; charset=utf-8\r\nX: y");
  server.WriteHeader(nullptr);
  server.WriteHeader("image/png");
  EXPECT_EQ(Output(),
            "Cache-Control: no-cache\nPragma: no-cache\nExpires: -1\n"
            "X-Content-Type-Options: nosniff\n"
            "Content-Type: text/plain; charset=utf-8  X: y\n\n");
  HString type;
  server.GetContentType(type);
  EXPECT_STREQ(type.GetText(), "text/plain");
  EXPECT_FALSE(server.IsDefaultHeader());
}

TEST_F(RunTest, CacheControlBeforeTheHeaderReplacesTheNoCacheLines) {
  // A fixed request time makes the Expires line predictable: 1300000000 is 07:06:40 GMT on 13
  // March 2011, and the 60 seconds of max-age bring it to 07:07:40.
  HServerContext::Instance().Hooks().requestTime = [] {
    return static_cast<time_t>(1300000000);
  };
  TestServer server;
  // Both calls must come before WriteHeader, which then leaves out its own lines for the same
  // headers. The type was not given, so the header still counts as the default one.
  server.WriteCacheHeaders(true, 60);
  server.WriteContentTypeOptions("other");
  server.WriteHeader(nullptr);
  EXPECT_EQ(Output(),
            "Cache-Control: max-age=60\n"
            "Expires: Sun, 13-Mar-2011 07:07:40 GMT\n"
            "X-Content-Type-Options: other\n"
            "Content-Type: text/html; charset=Shift_JIS\n\n");
  EXPECT_TRUE(server.IsDefaultHeader());
}

TEST_F(RunTest, PageNamesResolveUnderRootAndSharedDirectory) {
  TestServer server;
  // No run takes place in this test, so the root that Run would set has to be put in by hand.
  RootDirectory() = root_.c_str();
  MakePage("index");
  MakePage("Top");
  std::string shared = root_ + "shared/";
  mkdir(shared.c_str(), 0755);
  MakePage("Only", shared);
  HString path;
  // With the last argument true the name comes without its extension and ".html" is added; an
  // empty name means "index". With false the name already carries its extension, as in the
  // "Top.html" call below.
  EXPECT_TRUE(server.ResolvePagePath("", path, true));
  EXPECT_EQ(std::string(path.GetText()), root_ + "page/index.html");
  EXPECT_TRUE(server.ResolvePagePath(nullptr, path, false));
  EXPECT_TRUE(server.ResolvePagePath("Top.html", path, false));
  EXPECT_EQ(std::string(path.GetText()), root_ + "page/Top.html");
  // Names with a slash, a backslash or ".." must not resolve, since a page name may come from the
  // request. "Top.html" fails too, as the extension does not belong in this form.
  for (const char* bad : {"Top.html", "../Top", "a/b", "a\\b"}) {
    EXPECT_FALSE(server.ResolvePagePath(bad, path, true)) << bad;
  }
  // The same name fails until the shared directory is set and is then found there.
  EXPECT_FALSE(server.ResolvePagePath("Only", path, true));
  server.SetSharedFileDir(shared.c_str());
  EXPECT_TRUE(server.ResolvePagePath("Only", path, true));
  EXPECT_EQ(std::string(path.GetText()), shared + "page/Only.html");
}

// A missing REMOTE_ADDR is reported by the return value. The static GetServer answers the server
// object that is currently alive.
TEST_F(RunTest, ClientAddressAndInstance) {
  TestServer server;
  HString address;
  EXPECT_FALSE(server.GetClientAddress(address));
  setenv("REMOTE_ADDR", "192.0.2.1", 1);
  EXPECT_TRUE(server.GetClientAddress(address));
  EXPECT_STREQ(address.GetText(), "192.0.2.1");
  EXPECT_EQ(HServer::GetServer(), &server);
}

TEST(ServerInstanceTest, GetServerWithoutInstanceRaises501) {
  {
    // The inner scope destroys the server, which must also withdraw it as the current instance;
    // otherwise GetServer would go on answering a dead object.
    TestServer server;
    EXPECT_EQ(HServer::GetServer(), &server);
  }
  try {
    HServer::GetServer();
    ADD_FAILURE() << "no exception";
  } catch (const HServerException& e) {
    EXPECT_EQ(e.GetCode(), 501);
    char message[128];
    e.GetErrorMessage(message, sizeof(message));
    // Only the start of the message is compared, since the rest is not fixed by this test.
    EXPECT_EQ(std::string(message).rfind("ServerException occurred (", 0), 0u);
  }
}

// Both hooks are removed because they fail at different moments. The commit raises while the run
// still turns exceptions into error output; the close comes after that point, so its exception
// reaches the caller.
TEST_F(RunTest, MissingSystemObjectRaises101FromTheEndOfTheRun) {
  HServerContext::Instance().Hooks().commitSystem = nullptr;
  HServerContext::Instance().Hooks().closeSystem = nullptr;
  TestServer server;
  server.onPage = [] {};
  try {
    Run(server);
    ADD_FAILURE() << "no exception";
  } catch (const HServerException& e) {
    EXPECT_EQ(e.GetCode(), 101);
  }
  // The commit's 101 was reported; the close's left the run.
  EXPECT_EQ(Output(), "Error : 101\n");
}

}  // namespace
