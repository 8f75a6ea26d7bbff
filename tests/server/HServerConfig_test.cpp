// The server's settings from "qorin.ini": [PAPI] and [Server] for every run,
// and the override sections.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "ServerTestSupport.h"

namespace {

class ConfigTest : public ServerFixture {
 protected:
  std::string WriteIni(const std::string& text) {
    std::string path = root_ + "qorin.ini";
    std::ofstream(path) << text;
    return path;
  }

  TestServer server_;
};

TEST_F(ConfigTest, PapiAndServerSectionsAreApplied) {
  int expires = -1;
  std::string proxy;
  HServerHooks& hooks = HServerContext::Instance().Hooks();
  hooks.setSessionExpires = [&](int seconds) { expires = seconds; };
  hooks.setHttpProxy = [&](const char* p) { proxy = p; };
  std::string path = WriteIni(
      "[PAPI]\nLOG_FILE=/var/log/soap.log\nlog_account=admin\n"
      "[Server]\nusehttphost=on\nExternalFilePath=/ext\nMobileFQDN=m.example\n"
      "DefaultCookiePath=/cgi-bin/\nSessionExpires=600\nHttpProxy=proxy:8080\n"
      "SharedFileDir=/opt/share\nThrowException=10201\nThrowPoint=InitPage\n"
      "Unknown=1\n");
  ASSERT_TRUE(server_.LoadConfig(path.c_str()));
  EXPECT_STREQ(server_.GetLogFile().GetText(), "/var/log/soap.log");
  EXPECT_STREQ(server_.GetLogAccount().GetText(), "admin");
  EXPECT_TRUE(server_.UseHttpHost());
  EXPECT_STREQ(server_.GetExternalFilePath().GetText(), "/ext");
  EXPECT_STREQ(server_.GetMobileFQDN().GetText(), "m.example");
  EXPECT_STREQ(server_.GetDefaultCookiePath().GetText(), "/cgi-bin/");
  EXPECT_EQ(server_.GetSessionExpires(), 600);
  EXPECT_EQ(expires, 600);
  EXPECT_EQ(proxy, "proxy:8080");
  EXPECT_STREQ(server_.GetSharedFileDir().GetText(), "/opt/share/");
  // The forced-failure keys belong to the overrides only.
  EXPECT_EQ(server_.GetThrowException(), 0);
  EXPECT_EQ(server_.GetThrowPoint().GetLength(), 0);
}

TEST_F(ConfigTest, ValueEdgeCases) {
  int expires = -1;
  HServerContext::Instance().Hooks().setSessionExpires = [&](int seconds) {
    expires = seconds;
  };
  struct Case {
    const char* server;
    bool httpHost;
    int expires;
    const char* shared;
  } cases[] = {
      {"UseHttpHost=1\nSessionExpires=0\nSharedFileDir=C:\\share\\\n", false,
       86400, "C:\\share\\"},
      {"UseHttpHost=ON\nSessionExpires=-5\nSharedFileDir=/s/\n", true, 86400,
       "/s/"},
      {"UseHttpHost=Off\nSessionExpires=1\nSharedFileDir=\n", false, 1, "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    TestServer server;
    ASSERT_TRUE(
        server.LoadConfig(WriteIni(std::string("[Server]\n") + c.server).c_str()));
    EXPECT_EQ(server.UseHttpHost(), c.httpHost);
    EXPECT_EQ(expires, c.expires);
    EXPECT_STREQ(server.GetSharedFileDir().GetText(), c.shared);
  }
}

TEST_F(ConfigTest, MissingFileIsSkipped) {
  EXPECT_FALSE(server_.LoadConfig((root_ + "none.ini").c_str()));
  EXPECT_FALSE(server_.LoadConfigOverrides((root_ + "none.ini").c_str()));
  EXPECT_FALSE(server_.UseHttpHost());
}

TEST_F(ConfigTest, OverridesSetFailuresEnvironmentOptionsAndMimeTypes) {
  std::vector<std::pair<std::string, std::string>> options, mimes;
  HServerHooks& hooks = HServerContext::Instance().Hooks();
  hooks.setSystemOption = [&](const char* k, const char* v) {
    options.emplace_back(k, v);
  };
  hooks.addMimeType = [&](const char* k, const char* v) {
    mimes.emplace_back(k, v);
  };
  unsetenv("QORIN_TEST_LANG");
  std::string path = WriteIni(
      "[Server]\nthrowexception=10201\nThrowPoint=initpage\nUseHttpHost=On\n"
      "[Env]\nQORIN_TEST_LANG=C\n"
      "[System]\nReadOnly=1\nMode=x\n"
      "[MIME]\nxyz=application/x-xyz\n"
      "[OnlineDB]\nNoCache=1\n");
  ASSERT_TRUE(server_.LoadConfigOverrides(path.c_str()));
  EXPECT_EQ(server_.GetThrowException(), 10201);
  EXPECT_STREQ(server_.GetThrowPoint().GetText(), "initpage");
  EXPECT_FALSE(server_.UseHttpHost());
  EXPECT_STREQ(getenv("QORIN_TEST_LANG"), "C");
  EXPECT_EQ(options, (std::vector<std::pair<std::string, std::string>>{
                         {"ReadOnly", "1"}, {"Mode", "x"}}));
  EXPECT_EQ(mimes, (std::vector<std::pair<std::string, std::string>>{
                       {"xyz", "application/x-xyz"}}));
  EXPECT_TRUE(server_.IsOnlineDBNoCache());
  unsetenv("QORIN_TEST_LANG");

  // The forced failure then fires in a run.
  server_.onPage = [] {};
  Run(server_);
  EXPECT_EQ(Output(), "Error : 10201\n");
}

TEST_F(ConfigTest, CookieOverridesReplaceWhereverTheCookieStands) {
  struct Case {
    const char* before;  // null: HTTP_COOKIE absent
    const char* entries;
    const char* after;   // null: HTTP_COOKIE stays absent
  } cases[] = {
      {"a=1; b=2; c=3", "a=9\n", "b=2; c=3; a=9"},
      {"a=1; b=2; c=3", "b=9\n", "a=1; c=3; b=9"},
      {"a=1; b=2; c=3", "c=9\n", "a=1; b=2; c=9"},
      {"a=1", "d=4\n", "a=1; d=4"},
      {"ab=1; b=2", "b=5\nz=0\n", "ab=1; b=5; z=0"},
      {nullptr, "s=1\n", "s=1"},
      {nullptr, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    if (c.before != nullptr) {
      setenv("HTTP_COOKIE", c.before, 1);
    } else {
      unsetenv("HTTP_COOKIE");
    }
    TestServer server;
    ASSERT_TRUE(server.LoadConfigOverrides(
        WriteIni(std::string("[Cookie]\n") + c.entries).c_str()));
    const char* now = getenv("HTTP_COOKIE");
    if (c.after == nullptr) {
      EXPECT_EQ(now, nullptr);
    } else {
      ASSERT_NE(now, nullptr);
      EXPECT_STREQ(now, c.after);
    }
  }
}

}  // namespace
