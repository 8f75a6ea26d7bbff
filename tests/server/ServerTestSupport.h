/*
 * Lets a test drive HServer inside the test process and read back what it did. The fixture resets
 * the shared context and output objects around each test, sends output to a temporary file and
 * makes four hooks write to log_. A test sets its CGI variables, callbacks and perhaps a body,
 * then calls Run. Afterwards calls shows the order of the stages, log_ the order of the hooks, and
 * Output the text written.
 */
#ifndef TESTS_SERVER_SERVERTESTSUPPORT_H_
#define TESTS_SERVER_SERVERTESTSUPPORT_H_

// A server whose stages are test callbacks, a CGI environment set per test,
// the output channel redirected into a temporary file, and the system object
// and template engine replaced by recorders.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "VESKTools/HPageOutput.h"
#include "VESKTools/HOutput.h"
#include "VESKTools/HPageOutput.h"
#include "server/HServer.h"
#include "server/HServerContext.h"

class TestServer : public HServer {
 public:
  // An empty callback is skipped, except that without onPage the base class runs the page.
  std::function<void()> onMaintenance, onInitLogin, onInitInstance, onPage;
  std::vector<std::string> calls;
  bool userDirectory = true;

  void SetScriptName(const char* name) { m_scriptName = name; }
  void SetThrow(int code, const char* point) {
    m_throwException = code;
    m_throwPoint = point;
  }
  void SetSharedFileDir(const char* dir) { m_sharedFileDir = dir; }
  void SetUseHttpHost(bool on) { m_useHttpHost = on ? 1 : 0; }

  bool CheckUserDirectory() override { return userDirectory; }
  void Maintenance() override {
    // Each stage is recorded before its callback runs, so it shows up in calls even when the
    // callback throws.
    calls.push_back("Maintenance");
    if (onMaintenance) onMaintenance();
  }
  void InitLogin() override {
    calls.push_back("InitLogin");
    if (onInitLogin) onInitLogin();
  }
  void InitPage() override {
    calls.push_back("InitPage");
    // Unlike InitLogin and InitInstance, this stage still does the base class's work.
    HServer::InitPage();
  }
  void InitInstance() override {
    calls.push_back("InitInstance");
    if (onInitInstance) onInitInstance();
  }
  void RunRequestedPage() override {
    calls.push_back("Page:" + std::string(GetPageName().GetText()));
    if (onPage) {
      onPage();
    } else {
      HServer::RunRequestedPage();
    }
  }
  void AfterPage() override { calls.push_back("AfterPage"); }
};

// The CGI variables a test may set; all are cleared before each test.
inline const char* const kCgiVariables[] = {
    "REQUEST_METHOD", "QUERY_STRING", "CONTENT_TYPE", "CONTENT_LENGTH",
    "SCRIPT_NAME",    "SERVER_NAME",  "SERVER_PORT",  "HTTPS",
    "HTTP_HOST",      "HTTP_REFERER", "REMOTE_ADDR",  "HTTP_X_FORWARDED_FOR",
    "HTTP_COOKIE",    "HTTP_ORIGIN",
};

class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Values inherited from the shell that started the tests would otherwise reach the server.
    for (const char* name : kCgiVariables) unsetenv(name);
    HServerContext::Instance().Reset();
    HPageOutput::Instance().Reset();
    out_ = std::tmpfile();
    // A failed assertion here skips the test body but not TearDown, which therefore checks the
    // streams for null.
    ASSERT_NE(out_, nullptr);
    HPageOutput::Instance().SetStream(out_);
    HServerHooks& hooks = HServerContext::Instance().Hooks();
    hooks.commitSystem = [this] { log_.push_back("commit"); };
    hooks.closeSystem = [this] { log_.push_back("close"); };
    hooks.flushSystemLog = [this] { log_.push_back("logflush"); };
    hooks.closeTransactionDatabase = [this] { log_.push_back("txclose"); };
    char dir[] = "/tmp/qorin_server_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // The closing slash lets file names be appended directly.
    root_ = std::string(dir) + "/";
  }

  void TearDown() override {
    // Both shared objects are reset before the files they were given are closed.
    HPageOutput::Instance().Reset();
    HServerContext::Instance().Reset();
    if (out_ != nullptr) std::fclose(out_);
    if (body_ != nullptr) std::fclose(body_);
    for (const char* name : kCgiVariables) unsetenv(name);
    std::string command = "rm -rf '" + root_ + "'";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "cleanup";
  }

  // Everything written to the output channel so far.
  std::string Output() {
    // The same stream is written and read, so pending output must be flushed before the position
    // moves back.
    std::fflush(out_);
    std::string text;
    std::rewind(out_);
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), out_)) > 0) {
      text.append(buffer, got);
    }
    // Returns to the end so that output written after this call is appended and does not overwrite
    // the start.
    std::fseek(out_, 0, SEEK_END);
    return text;
  }

  // Makes `body` the request body on a temporary file read from its start.
  void SetBody(const std::string& body) {
    body_ = std::tmpfile();
    ASSERT_NE(body_, nullptr);
    std::fwrite(body.data(), 1, body.size(), body_);
    // The server gets the descriptor and not the stream, so the bytes must leave the stdio buffer
    // first.
    std::fflush(body_);
    std::rewind(body_);
    // Sets the offset of the descriptor itself, from which the server reads.
    lseek(fileno(body_), 0, SEEK_SET);
    HServerContext::Instance().SetInputDescriptor(fileno(body_));
  }

  // Runs the server with the program path inside the temporary root.
  void Run(HServer& server, std::vector<std::string> words = {}) {
    std::string program = root_ + "RepairDBNotification";
    // The pointers refer to program and words, which both live until Run returns.
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (std::string& w : words) argv.push_back(w.data());
    server.Run(static_cast<int>(argv.size()), argv.data());
  }

  // The arguments as "name=type:text" lines in list order.
  static std::vector<std::string> Dump(HCGIArgs& args) {
    std::vector<std::string> out;
    // GetNext returns the current item and moves pos on, hence no step in the loop header.
    for (HPosition pos = args.GetHeadPosition(); pos != nullptr;) {
      HProperty* item = args.GetNext(pos);
      out.push_back(std::string(item->name.GetText()) + "=" +
                    std::to_string(item->value.GetType()) + ":" +
                    item->value.GetText());
    }
    return out;
  }

  FILE* out_ = nullptr;
  // Stays null in tests without a body; otherwise it must remain open while the server reads its
  // descriptor.
  FILE* body_ = nullptr;
  std::string root_;
  std::vector<std::string> log_;
};

#endif  // TESTS_SERVER_SERVERTESTSUPPORT_H_
