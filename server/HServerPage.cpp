// HServer: the response of a web run (header block, cache and
// content-type-options lines, redirect), the error report, page resolution and
// the page run, and the script URL and client address.

#include "server/HServer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "VESKTools/HException.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HFileSystem.h"
#include "server/HOutputBuffer.h"
#include "server/HServerContext.h"
#include "server/HServerException.h"
#include "server/internal/ServerText.h"

namespace {

using server_internal::AppendWithoutLineBreaks;
using server_internal::EqualsNoCase;
using server_internal::GetEnvOrEmpty;

// Cache lines of a cacheable response, and the Expires date's format (UTC).
constexpr const char kExpiresFormat[] = "%a, %d-%b-%Y %H:%M:%S GMT";

// The error page for codes below this is "Error", from it on "ErrorWarning".
constexpr int kWarningCodes = 10000;

// Writes every byte to the descriptor; write errors of the response are
// ignored as every writer of the output channel ignores them.
void WriteToDescriptor(int fd, const char* data, size_t size) {
  // A write may take only part of the data, so each pass moves on by what was taken: with 10 bytes
  // and 4 accepted, the next pass sends the last 6.
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      // A signal arrived before any byte went out, so the same range is tried again; any other
      // error drops the rest.
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
}

// Writes text for an HTML body: the markup characters become entities, so
// that a text that may carry request data is never echoed as markup.
void WriteHtmlText(const char* text) {
  // The loop reads the text at once, so it must not be null; ShowErrorPage turns null into an
  // empty string before it calls this.
  HString escaped;
  for (const char* p = text; *p != '\0'; ++p) {
    switch (*p) {
      case '<': escaped.AppendChars("&lt;", -1); break;
      case '>': escaped.AppendChars("&gt;", -1); break;
      case '"': escaped.AppendChars("&quot;", -1); break;
      case '\'': escaped.AppendChars("&#39;", -1); break;
      default: escaped.AppendChar(*p); break;
    }
  }
  WriteOutput(escaped.GetText());
}

// An unset HTTPS variable reads as empty and counts as off, and so does any value other than "on".
bool IsHttpsOn() { return EqualsNoCase(GetEnvOrEmpty("HTTPS"), "on"); }

}  // namespace

// Writes the header block once per run. The two calls below only supply defaults: each has its own
// flag, so lines the page wrote earlier through WriteCacheHeaders or WriteContentTypeOptions stay
// in force. They must come before the content type, whose blank line ends the block.
void HServer::WriteHeader(const char* contentType) {
  if (m_headersWritten) return;
  WriteCacheHeaders(false, 0);
  WriteContentTypeOptions(nullptr);
  if (contentType != nullptr) {
    // The next line goes straight to the descriptor, past the output buffer. Header lines still in
    // the buffer have to leave first, or they would land behind the blank line.
    FlushOutputBuffer();
    HString line("Content-Type: ");
    AppendWithoutLineBreaks(line, contentType);
    line.AppendChars("\n\n", 2);
    WriteToDescriptor(fileno(GetOutputStream()), line.GetText(),
                      static_cast<size_t>(line.GetLength()));
    const char* semicolon = std::strchr(contentType, ';');
    // Only the media type is kept, without parameters: in "text/html; charset=UTF-8" the semicolon
    // is at offset 9, so "text/html" is stored. Without a semicolon, -1 takes the whole string.
    m_contentType.AssignChars(
        contentType, semicolon != nullptr
                         ? static_cast<int>(semicolon - contentType)
                         : -1);
    if (semicolon == contentType) m_contentType.SetLength(0);
  } else {
    m_defaultHeader = 1;
    WriteOutput("Content-Type: text/html; charset=Shift_JIS\n");
    WriteOutput("\n");
    m_contentType.AssignChars("text/html", -1);
  }
  m_headersWritten = 1;
}

// The first call decides and later ones are ignored, so a page that wants to be cached must call
// this before WriteHeader. maxAge is in seconds and unused when cacheable is false.
void HServer::WriteCacheHeaders(bool cacheable, int maxAge) {
  if (m_cacheHeadersWritten) return;
  m_cacheHeadersWritten = 1;
  if (!cacheable) {
    WriteOutput("Cache-Control: no-cache\n");
    WriteOutput("Pragma: no-cache\n");
    WriteOutput("Expires: -1\n");
    return;
  }
  HServerHooks& hooks = HServerContext::Instance().Hooks();
  // Expires counts from the request time when that hook is set, else from the clock: a request at
  // 12:00:00 with maxAge 3600 expires at 13:00:00.
  time_t expires = (hooks.requestTime ? hooks.requestTime()
                                      : static_cast<time_t>(HGetCurrentTime())) +
                   maxAge;
  struct tm utc;
  // Starts empty, so a failing gmtime_r gives an empty Expires value and not stray bytes.
  char date[64] = "";
  if (gmtime_r(&expires, &utc) != nullptr) {
    std::strftime(date, sizeof(date), kExpiresFormat, &utc);
  }
  HString lines;
  lines.Format("Cache-Control: max-age=%d\nExpires: %s\n", maxAge, date);
  WriteOutput(lines.GetText());
}

void HServer::WriteContentTypeOptions(const char* value) {
  if (m_contentTypeOptionsWritten) return;
  m_contentTypeOptionsWritten = 1;
  HString line("X-Content-Type-Options: ");
  // The value goes into a header line: line breaks would start a new header.
  AppendWithoutLineBreaks(line, (value != nullptr && *value != '\0') ? value
                                                                     : "nosniff");
  line.AppendChar('\n');
  WriteOutput(line.GetText());
}

void HServer::GetContentType(HString& out) const { out = m_contentType; }

// Only stores the target for WriteRedirect. Null or "" clears it, which makes WriteRedirect point
// back at the script itself.
void HServer::SetRedirect(const char* url) {
  m_redirectURL.AssignChars(url != nullptr ? url : "", -1);
}

void HServer::WriteRedirect() {
  HString header("Location: ");
  const char* url = m_redirectURL.GetText();
  if (std::strncmp(url, "http://", 7) == 0 ||
      std::strncmp(url, "https://", 8) == 0) {
    AppendWithoutLineBreaks(header, url);
  } else {
    HString scriptURL;
    // The result needs no test: on false the string is left empty, and the line then holds only
    // the target.
    GetScriptURL(scriptURL);
    // The script URL is made from request headers; it is kept to one line
    // like the redirect URL itself.
    AppendWithoutLineBreaks(header, scriptURL.GetText());
    if (m_redirectURL.GetLength() > 0) {
      AppendWithoutLineBreaks(header, url);
    } else if (m_scriptName != nullptr) {
      AppendWithoutLineBreaks(header, m_scriptName);
      header.AppendChar('?');
    }
  }
  header.AppendChars("\r\n\r\n", 4);
  WriteOutput(header.GetText());
}

void HServer::WriteMethodNotAllowed() {
  WriteOutput(
      "Status: 405 Method Not Allowed\r\n"
      "Allow: GET, HEAD, POST\r\n"
      "Content-Type: text/html; charset=Shift_JIS\r\n"
      "\r\n"
      "<html><body>\nMethod Not Allowed\n</body></html>\n");
  FlushOutputBuffer();
  // The response above is complete, so a later WriteHeader must not add a second header block.
  m_headersWritten = 1;
}

// In a web run the code has to be stored before ShowError, which picks the page by it and sends it
// in the X-Brenla-Error line. A command-line run prints it and stores nothing.
void HServer::ReportError(int code) {
  if (m_commandLine) {
    char line[32];
    std::snprintf(line, sizeof(line), "Error : %d\n", code);
    std::fputs(line, GetOutputStream());
    return;
  }
  m_errorCode = code;
  ShowError();
}

void HServer::ShowError() {
  ShowErrorPage(m_errorCode < kWarningCodes ? "Error" : "ErrorWarning");
}

// The argument is first tried as a page name; when no such page runs, it is shown as plain text in
// a minimal body. AfterErrorPage is called only when a page did run.
void HServer::ShowErrorPage(const char* nameOrText) {
  if (m_commandLine) return;
  if (nameOrText == nullptr) nameOrText = "";
  // The error line can be sent only while the header block is open, hence before WriteHeader,
  // which closes it.
  if (!m_headersWritten) {
    char line[48];
    std::snprintf(line, sizeof(line), "X-Brenla-Error: %d\r\n", m_errorCode);
    WriteOutput(line);
  }
  WriteHeader(nullptr);
  if (RunPage(nameOrText)) {
    AfterErrorPage(nameOrText);
    return;
  }
  WriteOutput("<html><body>\n");
  WriteHtmlText(nameOrText);
  WriteOutput("</body></html>\n");
}

void HServer::InitPage() {
  HProperty* page = GetCGIArgs().Find("page", nullptr);
  // A missing argument, or one that is not a string, leaves m_pageName as it was.
  if (page != nullptr && page->value.GetType() == HValue::TYPE_STRING) {
    m_pageName = page->value.GetString();
  }
}

void HServer::RunRequestedPage() {
  // An empty name is passed on as null, which ResolvePagePath reads as the default page.
  if (!RunPage(m_pageName.GetLength() > 0 ? m_pageName.GetText() : nullptr)) {
    HTHROW(HServerException, 302);
  }
}

// In a web run a compiled page is tried first, and the page file is used only when that hook
// declines. False means that nothing was run, so callers can still show something else.
bool HServer::RunPage(const char* pageName) {
  HServerHooks& hooks = HServerContext::Instance().Hooks();
  if (!m_commandLine && m_compiledPages && hooks.runCompiledPage &&
      hooks.runCompiledPage(pageName)) {
    return true;
  }
  HString path;
  if (!ResolvePagePath(pageName, path, !m_commandLine)) return false;
  if (!hooks.runPage) return false;
  HStdioFile file;
  if (!file.Open(path.GetText(), HFile::ModeRead | HFile::TypeText, nullptr)) {
    return false;
  }
  // The hook reads from the open file, so the file is closed only after it returns.
  hooks.runPage(file, path);
  file.Close();
  return true;
}

// Builds the compiled file's path: "news/item.html" gives the root directory, the binary directory
// and "news/item.vesks". With createDirectories it also makes the directories that file needs, and
// false then means they could not be made.
bool HServer::GetCompiledPath(const char* pageName, HString& out, bool createDirectories) {
  HString name;
  if (pageName == nullptr || *pageName == '\0') {
    name.AssignChars(m_defaultPageName != nullptr ? m_defaultPageName : "", -1);
  } else {
    name.AssignChars(pageName, -1);
    // The name is cut at the first match, not only at its end: "a.html.b" becomes "a".
    int32_t cut = name.Find(".html", 0);
    if (cut < 0) cut = name.Find(".htm", 0);
    if (cut >= 0) name.Truncate(cut);
  }
  HString directory = RootDirectory();
  directory.AppendChars(GetBinaryDirectory(), -1);
  out = directory;
  out.AppendChars(name.GetText(), name.GetLength());
  out.AppendChars(".vesks", -1);
  if (!createDirectories || ::access(out.GetText(), R_OK) == 0) return true;

  // The trailing slash is dropped for the directory call; a single one is put back below, before
  // the subdirectory.
  if (directory.GetLength() > 0 && directory.GetAt(directory.GetLength() - 1) == '/') {
    directory.Truncate(directory.GetLength() - 1);
  }
  if (!HMakeDirectory(directory.GetText(), false)) return false;
  const int32_t slash = name.FindChar('/', 0);
  if (slash < 0) return true;
  // One subdirectory level is supported: "a/b" gets its directory "a", while "a/b/c" is refused.
  if (name.FindChar('/', slash + 1) >= 0) return false;
  directory.AppendChars("/", 1);
  directory.AppendChars(name.GetText(), slash);
  return HMakeDirectory(directory.GetText(), false);
}

// With check set, as in web runs, a name holding a dot, slash or backslash is refused, so "news"
// is accepted and "news.html" is not. Command-line runs use the name as given. The root directory
// wins over the shared one, which is tried only when set.
bool HServer::ResolvePagePath(const char* pageName, HString& out, bool check) {
  HString name;
  if (pageName == nullptr || (check && *pageName == '\0')) {
    name.AssignChars(m_defaultPageName != nullptr ? m_defaultPageName : "", -1);
  } else {
    if (check && std::strpbrk(pageName, "./\\") != nullptr) return false;
    name.AssignChars(pageName, -1);
  }
  if (name.Find(".html", 0) < 0) name.AppendChars(".html", -1);

  out = RootDirectory();
  out.AppendChars(GetPageDirectory(), -1);
  out.AppendChars(name.GetText(), name.GetLength());
  if (HFileExists(out.GetText())) return true;

  if (m_sharedFileDir.GetLength() == 0) return false;
  out = m_sharedFileDir;
  out.AppendChars(GetPageDirectory(), -1);
  out.AppendChars(name.GetText(), name.GetLength());
  return HFileExists(out.GetText());
}

// Tries three sources in order: the Host header when enabled, the referer up to the script name,
// then the server name and port. False leaves out untouched.
bool HServer::GetScriptURL(HString& out) {
  // The script directory: SCRIPT_NAME up to and including its last "/".
  HString scriptDirectory;
  const char* scriptPath = GetEnvOrEmpty("SCRIPT_NAME");
  const char* lastSlash = std::strrchr(scriptPath, '/');
  bool haveDirectory = lastSlash != nullptr;
  if (haveDirectory) {
    // For "/cgi-bin/app.cgi" the last slash is at offset 8, so 9 characters, "/cgi-bin/", are
    // kept.
    scriptDirectory.AssignChars(scriptPath,
                                static_cast<int>(lastSlash - scriptPath) + 1);
  }

  const char* host = GetEnvOrEmpty("HTTP_HOST");
  if (m_useHttpHost && *host != '\0' && haveDirectory) {
    out.AssignChars(IsHttpsOn() ? "https://" : "http://", -1);
    out.AppendChars(host, -1);
    out.AppendChars(scriptDirectory.GetText(), scriptDirectory.GetLength());
    return true;
  }

  if (m_scriptName != nullptr && *m_scriptName != '\0') {
    const char* referer = GetEnvOrEmpty("HTTP_REFERER");
    const char* found = std::strstr(referer, m_scriptName);
    if (found != nullptr) {
      out.AssignChars(referer, static_cast<int>(found - referer));
      return true;
    }
  }

  if (!haveDirectory) return false;
  out.SetLength(0);
  const char* serverName = GetEnvOrEmpty("SERVER_NAME");
  if (*serverName != '\0') {
    const char* port = GetEnvOrEmpty("SERVER_PORT");
    // Port 443 means https even when the HTTPS variable is not set.
    bool https = std::strcmp(port, "443") == 0 || IsHttpsOn();
    out.AssignChars(https ? "https://" : "http://", -1);
    out.AppendChars(serverName, -1);
    // Ports 80 and 443 are left out, while 8080 is added as ":8080". Without a server name the
    // result is just the script directory.
    if (*port != '\0' && std::strcmp(port, "80") != 0 &&
        std::strcmp(port, "443") != 0) {
      out.AppendChar(':');
      out.AppendChars(port, -1);
    }
  }
  out.AppendChars(scriptDirectory.GetText(), scriptDirectory.GetLength());
  return true;
}

bool HServer::GetClientAddress(HString& out) {
  out.AssignChars(GetEnvOrEmpty(m_forwardedAddress ? "HTTP_X_FORWARDED_FOR"
                                                   : "REMOTE_ADDR"),
                  -1);
  return out.GetLength() > 0;
}

void HServer::WriteFooter() {
  WriteOutput(
      "<p><font size=\"-2\">Brenla Tamvik request framework. "
      "Copyright (C) Brenla. All rights reserved.</font></p>\n");
}
