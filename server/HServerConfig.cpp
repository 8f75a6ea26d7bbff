// HServer: the settings of the suite's ini file "qorin.ini". ApplyConfig reads
// what every run needs ([PAPI], [Server]); ApplyConfigOverrides the settings
// for testing and special set-ups (forced failures, environment and cookie
// overrides, system options, MIME types, the online-database cache switch).

#include "server/HServer.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "VESKTools/HConfigFile.h"
#include "server/HServerContext.h"
#include "server/internal/ServerText.h"

namespace {

using server_internal::EqualsNoCase;

// Session expiry used when the setting is below one second.
constexpr int kDefaultSessionExpires = 86400;

// Calls `apply` with each key and value of the section, in file order; a
// missing section counts as empty.
template <typename Apply>
void ForEachEntry(HConfigFile& config, const char* sectionName, Apply apply) {
  if (!config.HasSection(sectionName)) return;
  HConfigSection* section = config.GetSection(sectionName, false);
  HString key;
  HValue value;
  for (HPosition pos = section->GetStartPosition(); pos != nullptr;) {
    section->GetNextAssoc(pos, key, value);
    apply(key.GetText(), value);
  }
}

// Text of a setting's value (an ini value may have been read as a number).
HString ValueText(const HValue& value) { return HString(value.GetText()); }

// Replaces or adds one cookie in a Cookie header text: an existing cookie of
// that name (at the start, or after "; ") is removed with its "; " and the
// entry is appended at the end.
void OverrideCookie(std::string& cookies, const char* name, const char* value) {
  std::string prefix = std::string(name) + "=";
  size_t start = std::string::npos;
  if (cookies.compare(0, prefix.size(), prefix) == 0) {
    start = 0;
  } else {
    size_t found = cookies.find("; " + prefix);
    if (found != std::string::npos) start = found + 2;
  }
  if (start != std::string::npos) {
    size_t semicolon = cookies.find(';', start);
    if (semicolon == std::string::npos) {
      cookies.erase(start);
    } else {
      size_t end = semicolon + 1;
      if (end < cookies.size() && cookies[end] == ' ') ++end;
      cookies.erase(start, end - start);
    }
  }
  // A cookie removed from the end leaves the separator of the one before.
  if (!cookies.empty() && cookies.size() >= 2 &&
      cookies.compare(cookies.size() - 2, 2, "; ") == 0) {
    cookies.erase(cookies.size() - 2);
  }
  if (!cookies.empty()) cookies += "; ";
  cookies += prefix;
  cookies += value;
}

}  // namespace

bool HServer::LoadConfig(const char* path) {
  HConfigFile config;
  if (path == nullptr || !config.Load(path, nullptr)) return false;
  ApplyConfig(config);
  return true;
}

void HServer::ApplyConfig(HConfigFile& config) {
  ForEachEntry(config, "PAPI", [this](const char* key, const HValue& value) {
    if (EqualsNoCase(key, "log_file")) {
      m_logFile = ValueText(value);
    } else if (EqualsNoCase(key, "log_account")) {
      m_logAccount = ValueText(value);
    }
  });

  HServerHooks& hooks = HServerContext::Instance().Hooks();
  ForEachEntry(config, "Server", [this, &hooks](const char* key,
                                                const HValue& value) {
    if (EqualsNoCase(key, "UseHttpHost")) {
      m_useHttpHost = EqualsNoCase(value.GetText(), "On") ? 1 : 0;
    } else if (EqualsNoCase(key, "ExternalFilePath")) {
      m_externalFilePath = ValueText(value);
    } else if (EqualsNoCase(key, "MobileFQDN")) {
      m_mobileFQDN = ValueText(value);
    } else if (EqualsNoCase(key, "DefaultCookiePath")) {
      m_defaultCookiePath = ValueText(value);
    } else if (EqualsNoCase(key, "SessionExpires")) {
      m_sessionExpires = value.GetInt();
      if (hooks.setSessionExpires) {
        hooks.setSessionExpires(m_sessionExpires >= 1 ? m_sessionExpires
                                                      : kDefaultSessionExpires);
      }
    } else if (EqualsNoCase(key, "HttpProxy")) {
      if (hooks.setHttpProxy) hooks.setHttpProxy(ValueText(value).GetText());
    } else if (EqualsNoCase(key, "SharedFileDir")) {
      m_sharedFileDir = ValueText(value);
      char last = m_sharedFileDir.GetLength() > 0
                      ? m_sharedFileDir.GetText()[m_sharedFileDir.GetLength() - 1]
                      : '\0';
      if (last != '/' && last != '\\') m_sharedFileDir.AppendChar('/');
    }
  });
}

bool HServer::LoadConfigOverrides(const char* path) {
  HConfigFile config;
  if (path == nullptr || !config.Load(path, nullptr)) return false;
  ApplyConfigOverrides(config);
  return true;
}

void HServer::ApplyConfigOverrides(HConfigFile& config) {
  ForEachEntry(config, "Server", [this](const char* key, const HValue& value) {
    if (EqualsNoCase(key, "ThrowException")) {
      m_throwException = value.GetInt();
    } else if (EqualsNoCase(key, "ThrowPoint")) {
      m_throwPoint = ValueText(value);
    }
  });

  // setenv keeps its own copy, so the texts stay valid in the environment.
  ForEachEntry(config, "Env", [](const char* key, const HValue& value) {
    ::setenv(key, value.GetText(), 1);
  });

  const char* current = std::getenv("HTTP_COOKIE");
  std::string cookies = current != nullptr ? current : "";
  ForEachEntry(config, "Cookie", [&cookies](const char* key,
                                            const HValue& value) {
    OverrideCookie(cookies, key, value.GetText());
  });
  if (!cookies.empty()) ::setenv("HTTP_COOKIE", cookies.c_str(), 1);

  HServerHooks& hooks = HServerContext::Instance().Hooks();
  ForEachEntry(config, "System", [&hooks](const char* key,
                                          const HValue& value) {
    if (hooks.setSystemOption) hooks.setSystemOption(key, value.GetText());
  });
  ForEachEntry(config, "MIME", [&hooks](const char* key, const HValue& value) {
    if (hooks.addMimeType) hooks.addMimeType(key, value.GetText());
  });
  ForEachEntry(config, "OnlineDB", [this](const char* key,
                                          const HValue& value) {
    if (EqualsNoCase(key, "NoCache")) {
      m_onlineDBNoCache = std::strcmp(value.GetText(), "1") == 0 ? 1 : 0;
    }
  });
}
