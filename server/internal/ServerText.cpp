/*
 * Compares ASCII text, reads environment variables and port numbers, and builds data directory
 * paths. Both comparisons fold case through FoldAscii; only BaseDirectory depends on the shared
 * HServerContext.
 */
#include "server/internal/ServerText.h"

#include <cstdlib>
#include <iterator>

#include "server/HServerContext.h"

namespace server_internal {

namespace {

// Only A-Z are folded, whatever the locale, so bytes of 0x80 and above must match exactly.
char FoldAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Relative names of the base directories, by index.
constexpr const char* kBaseDirectories[] = {
    "vesk5/data", "vesk5/file", "vesk5/session",
    "vesk5/tmp",  "vesk5/log",  "vesk5/thumbnail",
};

}  // namespace

bool EqualsNoCase(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (FoldAscii(*a) != FoldAscii(*b)) return false;
  }
  // At least one text has ended here; they are equal only when both have, so "ab" differs from
  // "abc".
  return *a == *b;
}

bool StartsWithNoCase(const char* text, const char* prefix) {
  if (text == nullptr || prefix == nullptr) return false;
  for (; *prefix != '\0'; ++text, ++prefix) {
    if (*text == '\0' || FoldAscii(*text) != FoldAscii(*prefix)) return false;
  }
  return true;
}

const char* GetEnv(const char* name) { return std::getenv(name); }

const char* GetEnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

HString BaseDirectory(int index) {
  HServerContext& context = HServerContext::Instance();
  if (context.Hooks().baseDirectory) return context.Hooks().baseDirectory(index);
  HString path = context.RootDirectory();
  // An index outside the table yields the root directory alone. The name is joined without adding
  // a separator.
  if (index >= 0 && index < static_cast<int>(std::size(kBaseDirectories))) {
    path.AppendChars(kBaseDirectories[index], -1);
  }
  return path;
}

void AppendWithoutLineBreaks(HString& out, const char* text) {
  if (text == nullptr) return;
  for (const char* p = text; *p != '\0'; ++p) {
    out.AppendChar((*p == '\r' || *p == '\n') ? ' ' : *p);
  }
}

int32_t ReadPort(std::string_view text) {
  // Five digits at most keep the sum at 99999 or less, so it cannot overflow before the range
  // test; "70000" gives 0.
  if (text.empty() || text.size() > 5) return 0;
  int32_t port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + (c - '0');
  }
  return port <= 65535 ? port : 0;
}

}  // namespace server_internal
