// HServer: the request readers that fill the global argument list from the
// command line, the CGI query string and the request body.

#include "server/HServer.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "VESKTools/HCharset.h"
#include "VESKTools/HException.h"
#include "VESKTools/HPool.h"
#include "server/HServerContext.h"
#include "server/HRequestFields.h"
#include "server/HServerException.h"
#include "server/HUrlCoding.h"
#include "server/internal/ServerText.h"

namespace {

using server_internal::EqualsNoCase;
using server_internal::GetEnv;
using server_internal::StartsWithNoCase;

// Chunk size of the SOAP body reader.
constexpr long kRawBodyChunk = 4096;

// Largest request body read into memory (URL-encoded or SOAP). A body that
// announces more is refused like a body whose buffer cannot be allocated;
// a 64 MiB form is far beyond any page of the suite, and the limit keeps a
// forged CONTENT_LENGTH from making the process reserve gigabytes. A
// multipart body is streamed into the upload files and has no such limit.
constexpr long kMaxBodyBytes = 64L * 1024 * 1024;

// UTF-8 to Shift_JIS mode that keeps the bytes of characters Shift_JIS
// cannot hold.
constexpr int kKeepUnmappedBytes = 3;

// Characters a query-string value may keep as they are; every other byte is
// percent-encoded so that no raw markup character reaches a value.
bool IsQueryValueChar(unsigned char c) {
  return c == '%' || c == '+' || c == '-' || c == '.' || c == '_' ||
         c == '~' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z');
}

void EncodeQueryValue(HString& value) {
  const char* text = value.GetText();
  int length = value.GetLength();
  bool plain = true;
  for (int i = 0; i < length; ++i) {
    if (!IsQueryValueChar(static_cast<unsigned char>(text[i]))) {
      plain = false;
      break;
    }
  }
  if (plain) return;
  static const char kHex[] = "0123456789ABCDEF";
  HString encoded;
  for (int i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ' ') {
      encoded.AppendChar('+');
    } else if (IsQueryValueChar(c)) {
      encoded.AppendChar(static_cast<char>(c));
    } else {
      encoded.AppendChar('%');
      encoded.AppendChar(kHex[c >> 4]);
      encoded.AppendChar(kHex[c & 0x0F]);
    }
  }
  value = encoded;
}

// CONTENT_LENGTH as a decimal count; 0 when absent, negative or not a
// number, so that no body is read for it. `inMemory`: the body is read into
// one buffer, so that more than kMaxBodyBytes is refused.
long ReadContentLength(bool inMemory) {
  const char* text = GetEnv("CONTENT_LENGTH");
  if (text == nullptr) return 0;
  errno = 0;
  char* end = nullptr;
  long long length = std::strtoll(text, &end, 10);
  if (end == text || length <= 0) return 0;
  if (errno == ERANGE || length > LONG_MAX - 1 ||
      (inMemory && length > kMaxBodyBytes)) {
    HTHROW(HToolsException, 2);
  }
  return static_cast<long>(length);
}

// One read of the request body, repeated when a signal interrupts it.
// Returns the bytes read, 0 at the end, -1 on an error.
long ReadInputBytes(int fd, char* buffer, long size) {
  for (;;) {
    ssize_t got = ::read(fd, buffer, static_cast<size_t>(size));
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) return -1;
  }
}

}  // namespace

void HServer::ReadInput(int argc, char** argv) {
  HServerHooks& hooks = HServerContext::Instance().Hooks();
  try {
    if (m_commandLine) {
      ReadCommandLine(argc, argv);
    } else {
      ReadQueryString();
      if (m_requestMethod == kMethodPost) {
        const char* contentType = GetEnv("CONTENT_TYPE");
        if (contentType == nullptr) contentType = "";
        bool readBody = true;
        HString boundary;
        if (StartsWithNoCase(contentType, "multipart/form-data")) {
          m_multipart = 1;
          const char* start = std::strstr(contentType, "boundary=");
          if (start == nullptr) {
            readBody = false;
          } else {
            start += std::strlen("boundary=");
            const char* comma = std::strchr(start, ',');
            boundary.AssignChars("--", 2);
            boundary.AppendChars(start, comma != nullptr
                                            ? static_cast<int>(comma - start)
                                            : -1);
          }
        }
        long length = readBody ? ReadContentLength(!m_multipart) : 0;
        if (length > 0) {
          if (m_multipart) {
            // The multipart reader fills the arguments and uploads itself.
            if (hooks.readMultipart) {
              hooks.readMultipart(GetCGIArgs(), length, boundary);
            }
          } else if (StartsWithNoCase(contentType, "application/soap+xml")) {
            ReadRawBody(length);
          } else {
            ReadFormBody(length);
            ConvertArgumentEncoding();
          }
        }
      } else {
        ConvertArgumentEncoding();
      }
    }
  } catch (...) {
    if (hooks.composeDateArguments) hooks.composeDateArguments();
    throw;
  }
  if (hooks.composeDateArguments) hooks.composeDateArguments();
}

void HServer::ReadFormBody(long length) {
  char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
  if (buffer == nullptr) HTHROW(HToolsException, 2);
  // Several reads are made until the announced length or the end of the
  // input: a pipe may deliver the body in pieces. A short body is parsed as
  // far as it goes.
  int fd = HServerContext::Instance().GetInputDescriptor();
  long total = 0;
  while (total < length) {
    long got = ReadInputBytes(fd, buffer + total, length - total);
    if (got <= 0) break;
    total += got;
  }
  buffer[total] = '\0';

  HCGIArgs& args = GetCGIArgs();
  try {
    // The text ends at the first NUL, as every reader of it sees it.
    const char* p = buffer;
    if (*p == '?') ++p;
    while (*p != '\0') {
      const char* amp = std::strchr(p, '&');
      const char* equal = std::strchr(p, '=');
      if (equal != nullptr && (amp == nullptr || equal < amp)) {
        HProperty* item = args.Add(HString(p, static_cast<int>(equal - p)));
        const char* valueStart = equal + 1;
        HString value(valueStart,
                      amp != nullptr ? static_cast<int>(amp - valueStart) : -1);
        UrlDecodeString(value);
        if (IsPasswordFieldName(item->name.GetText())) {
          item->value.SetString(value);
        } else {
          SetArgValueText(item, value.GetText());
        }
      }
      if (amp == nullptr || amp[1] == '\0') break;
      p = amp + 1;
    }
  } catch (...) {
    std::free(buffer);
    throw;
  }
  std::free(buffer);
}

void HServer::ReadRawBody(long length) {
  m_rawBody.SetLength(0);
  HGetTimeOfDay(&m_startTime);
  int fd = HServerContext::Instance().GetInputDescriptor();
  char chunk[kRawBodyChunk];
  long total = 0;
  while (total < length) {
    long want = length - total < kRawBodyChunk ? length - total : kRawBodyChunk;
    long got = ReadInputBytes(fd, chunk, want);
    if (got <= 0) break;
    m_rawBody.AppendChars(chunk, static_cast<int>(got));
    total += got;
    if (got < want) break;
  }
  m_rawBodyFlag = 1;
  m_prevMarkTime = m_markTime;
  HGetTimeOfDay(&m_markTime);
}

void HServer::DiscardBody() {
  const char* text = GetEnv("CONTENT_LENGTH");
  long long remaining = text != nullptr ? std::strtoll(text, nullptr, 10) : 0;
  const int fd = HServerContext::Instance().GetInputDescriptor();
  char chunk[kRawBodyChunk];
  while (remaining > 0) {
    const long want = remaining < kRawBodyChunk ? static_cast<long>(remaining) : kRawBodyChunk;
    const long got = ReadInputBytes(fd, chunk, want);
    if (got <= 0) return;
    remaining -= got;
  }
}

void HServer::ReadCommandLine(int argc, char** argv) {
  HCGIArgs& args = GetCGIArgs();
  args.SetSorted(false);
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (word == nullptr) continue;
    const char* equal = std::strchr(word, '=');
    HString name;
    HString value;
    if (equal != nullptr) {
      name.AssignChars(word, static_cast<int>(equal - word));
      value.AssignChars(equal + 1, -1);
    } else {
      name.AssignChars(word, -1);
      value.AssignChars("1", 1);
    }
    HProperty* item = args.Add(name);
    if (value.GetLength() == 0) continue;
    if (EqualsNoCase(name.GetText(), "text")) {
      UrlDecodeString(value);
      item->value.SetString(value);
    } else {
      SetArgValueString(item, value);
    }
  }
}

void HServer::ReadQueryString() {
  const char* query = GetEnv("QUERY_STRING");
  if (query == nullptr) return;
  HCGIArgs& args = GetCGIArgs();
  const char* part = query;
  for (;;) {
    const char* amp = std::strchr(part, '&');
    const char* end = amp != nullptr ? amp : part + std::strlen(part);
    const char* equal =
        static_cast<const char*>(std::memchr(part, '=', static_cast<size_t>(end - part)));
    if (equal != nullptr && equal + 1 < end) {
      HString name(part, static_cast<int>(equal - part));
      HString value(equal + 1, static_cast<int>(end - equal - 1));
      HValue parsed;
      if (EqualsNoCase(name.GetText(), "text")) {
        UrlDecodeString(value);
        parsed.SetString(value);
      } else {
        EncodeQueryValue(value);
        HProperty scratch;
        SetArgValueString(&scratch, value);
        parsed = scratch.value;
      }
      args.Add(name)->value = parsed;
      m_args.Add(name)->value = parsed;
    }
    if (amp == nullptr) break;
    part = amp + 1;
  }
}

void HServer::ConvertArgumentEncoding() {
  HCGIArgs& args = GetCGIArgs();
  HProperty* encoding = args.Find("encoding", nullptr);
  bool fromUtf8 = encoding != nullptr &&
                  EqualsNoCase(encoding->value.GetText(), "utf-8");
  for (HPosition pos = args.GetHeadPosition(); pos != nullptr;) {
    HProperty* item = args.GetNext(pos);
    if (item->value.GetType() != HValue::TYPE_STRING) continue;
    HString text(item->value.GetString());
    if (fromUtf8) {
      HString converted;
      HConvertUtf8ToSjis(text.GetText(), text.GetLength(), converted,
                         kKeepUnmappedBytes);
      item->value.SetString(converted);
    } else {
      text.ConvertToSjis();
      item->value.SetString(text);
    }
  }
}
