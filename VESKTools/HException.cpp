/*
 * Turns failures into text and codes: exceptions build one-line messages, and the helpers map
 * errno to names, descriptions and file causes. A message is put together when it is asked for,
 * from the class name, the stored source position and the errno of that moment, so a call made
 * between the failure and GetErrorMessage can change what it says. File and tools exceptions have
 * their own formats; the rest share FormatBase.
 */
#include "VESKTools/HException.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

struct ErrnoName {
  int number;
  const char* name;
};

// #e takes the argument before macro expansion, so ENOENT gives its number and the text "ENOENT".
// Passed through another macro first, the text would become the number's digits.
#define HERRNO_ENTRY(e) {e, #e}
// The first match wins, so a value with two names (EAGAIN/EWOULDBLOCK,
// ENOTSUP/EOPNOTSUPP, EDEADLK/EDEADLOCK) reports the name listed first.
const ErrnoName kErrnoNames[] = {
    HERRNO_ENTRY(E2BIG),        HERRNO_ENTRY(EACCES),
    HERRNO_ENTRY(EAGAIN),       HERRNO_ENTRY(EBADF),
    HERRNO_ENTRY(EBUSY),        HERRNO_ENTRY(ECHILD),
    HERRNO_ENTRY(EDEADLK),      HERRNO_ENTRY(EDOM),
    HERRNO_ENTRY(EEXIST),       HERRNO_ENTRY(EFAULT),
    HERRNO_ENTRY(EFBIG),        HERRNO_ENTRY(EILSEQ),
    HERRNO_ENTRY(EINTR),        HERRNO_ENTRY(EINVAL),
    HERRNO_ENTRY(EIO),          HERRNO_ENTRY(EISDIR),
    HERRNO_ENTRY(EMFILE),       HERRNO_ENTRY(EMLINK),
    HERRNO_ENTRY(ENAMETOOLONG), HERRNO_ENTRY(ENFILE),
    HERRNO_ENTRY(ENODEV),       HERRNO_ENTRY(ENOENT),
    HERRNO_ENTRY(ENOEXEC),      HERRNO_ENTRY(ENOLCK),
    HERRNO_ENTRY(ENOMEM),       HERRNO_ENTRY(ENOSPC),
    HERRNO_ENTRY(ENOSYS),       HERRNO_ENTRY(ENOTDIR),
    HERRNO_ENTRY(ENOTEMPTY),    HERRNO_ENTRY(ENOTTY),
    HERRNO_ENTRY(ENXIO),        HERRNO_ENTRY(EPERM),
    HERRNO_ENTRY(EPIPE),        HERRNO_ENTRY(ERANGE),
    HERRNO_ENTRY(EROFS),        HERRNO_ENTRY(ESPIPE),
    HERRNO_ENTRY(ESRCH),        HERRNO_ENTRY(EXDEV),
    HERRNO_ENTRY(EADDRINUSE),   HERRNO_ENTRY(EADDRNOTAVAIL),
    HERRNO_ENTRY(EAFNOSUPPORT), HERRNO_ENTRY(EALREADY),
    HERRNO_ENTRY(EBADMSG),      HERRNO_ENTRY(ECANCELED),
    HERRNO_ENTRY(ECONNABORTED), HERRNO_ENTRY(ECONNREFUSED),
    HERRNO_ENTRY(ECONNRESET),   HERRNO_ENTRY(EDESTADDRREQ),
    HERRNO_ENTRY(EDQUOT),       HERRNO_ENTRY(EHOSTUNREACH),
    HERRNO_ENTRY(EIDRM),        HERRNO_ENTRY(EINPROGRESS),
    HERRNO_ENTRY(EISCONN),      HERRNO_ENTRY(ELOOP),
    HERRNO_ENTRY(EMSGSIZE),     HERRNO_ENTRY(EMULTIHOP),
    HERRNO_ENTRY(ENETDOWN),     HERRNO_ENTRY(ENETRESET),
    HERRNO_ENTRY(ENETUNREACH),  HERRNO_ENTRY(ENOBUFS),
    HERRNO_ENTRY(ENODATA),      HERRNO_ENTRY(ENOLINK),
    HERRNO_ENTRY(ENOMSG),       HERRNO_ENTRY(ENOPROTOOPT),
    HERRNO_ENTRY(ENOSR),        HERRNO_ENTRY(ENOSTR),
    HERRNO_ENTRY(ENOTSOCK),     HERRNO_ENTRY(ENOTSUP),
    HERRNO_ENTRY(EOVERFLOW),    HERRNO_ENTRY(EPROTO),
    HERRNO_ENTRY(EPROTOTYPE),   HERRNO_ENTRY(ESTALE),
    HERRNO_ENTRY(ETIME),        HERRNO_ENTRY(ETXTBSY),
    {0, nullptr},
};
#undef HERRNO_ENTRY

// The row with code -1 ends the table. HFileCauseName stops in front of it, so -1 gives null like
// any other code without a row.
struct CauseName {
  int code;
  const char* name;
};

const CauseName kCauseNames[] = {
    {0, "none"},
    {1, "genericException"},
    {2, "fileNotFound"},
    {3, "badPath"},
    {4, "tooManyOpenFiles"},
    {5, "accessDenied"},
    {6, "invalidFile"},
    {7, "removeCurrentDir"},
    {8, "directoryFull"},
    {9, "badSeek"},
    {10, "hardIO"},
    {11, "sharingViolation"},
    {12, "lockViolation"},
    {13, "diskFull"},
    {14, "endOfFile"},
    {-1, "unknown"},
};

// Size of the buffer the errno text is read into for messages.
constexpr int kErrnoTextSize = 1024;

// A negative size cast straight to size_t would become a huge limit. With 0, snprintf writes
// nothing, not even the terminator, and still returns the full length.
size_t ClampSize(int size) { return size > 0 ? static_cast<size_t>(size) : 0; }

}  // namespace

const char* HException::GetClassName() const { return "Exception"; }

void HException::Delete() {}

int HException::GetErrorMessage(char* buffer, int size) const {
  return FormatBase(buffer, size);
}

int HException::FormatBase(char* buffer, int size) const {
  // Taken before anything else can change it. HGetErrnoText reads errno again, so nothing called
  // in between may set it.
  const int err = errno;
  const char* name = GetClassName();
  const size_t n = ClampSize(size);
  if (err != 0) {
    char text[kErrnoTextSize];
    HGetErrnoText(text, sizeof(text));
    if (m_file)
      return snprintf(buffer, n, "%s occurred (%s:%d), Error(%d:%s) %s", name,
                      HGetFileNamePtr(m_file), m_line, err, HErrnoName(err),
                      text);
    return snprintf(buffer, n, "%s occurred, Error(%d:%s) %s", name, err,
                    HErrnoName(err), text);
  }
  if (m_file)
    return snprintf(buffer, n, "%s occurred (%s:%d)", name,
                    HGetFileNamePtr(m_file), m_line);
  return snprintf(buffer, n, "%s occurred", name);
}

const char* HInvalidArgumentException::GetClassName() const {
  return "InvalidArgumentException";
}
const char* HMemoryException::GetClassName() const { return "MemoryException"; }
const char* HBadAllocException::GetClassName() const {
  return "BadAllocException";
}
const char* HNotFoundException::GetClassName() const {
  return "NotFoundException";
}
const char* HFileException::GetClassName() const { return "FileException"; }

// Both constructors pass the cause through here, so errno is cleared as the exception is built and
// the message has no Error part. SetCause does not come this way.
int32_t HFileException::ForgetStaleErrno(int32_t cause) noexcept {
  if (cause == badSeek && errno != EFAULT) errno = 0;
  return cause;
}
const char* HToolsException::GetClassName() const { return "ToolsException"; }
const char* HRegexException::GetClassName() const { return "RegexException"; }

// Adds the cause to the base format. Without a source file, cause 2 and errno ENOENT on Linux
// start "FileException occurred, Cause(2:fileNotFound) Error(2:ENOENT)". The cause dates from
// construction or SetCause, the errno from this call.
int HFileException::GetErrorMessage(char* buffer, int size) const {
  const int err = errno;
  const char* name = GetClassName();
  const size_t n = ClampSize(size);
  // A cause outside the table shows the table's terminator text.
  const char* cause = HFileCauseName(m_cause);
  if (!cause) cause = "unknown";
  if (err != 0) {
    char text[kErrnoTextSize];
    HGetErrnoText(text, sizeof(text));
    if (m_file)
      return snprintf(buffer, n,
                      "%s occurred (%s:%d), Cause(%d:%s) Error(%d:%s) %s", name,
                      HGetFileNamePtr(m_file), m_line, m_cause, cause, err,
                      HErrnoName(err), text);
    return snprintf(buffer, n, "%s occurred, Cause(%d:%s) Error(%d:%s) %s",
                    name, m_cause, cause, err, HErrnoName(err), text);
  }
  if (m_file)
    return snprintf(buffer, n, "%s occurred (%s:%d), Cause(%d:%s)", name,
                    HGetFileNamePtr(m_file), m_line, m_cause, cause);
  return snprintf(buffer, n, "%s occurred, Cause(%d:%s)", name, m_cause,
                  cause);
}

// errno plays no part here. HRegexException inherits this format, so its code 6 without a file
// reads "RegexException occurred, Code(6)".
int HToolsException::GetErrorMessage(char* buffer, int size) const {
  const size_t n = ClampSize(size);
  if (m_file)
    return snprintf(buffer, n, "%s occurred (%s:%d), Code(%d)",
                    GetClassName(), HGetFileNamePtr(m_file), m_line, m_code);
  return snprintf(buffer, n, "%s occurred, Code(%d)", GetClassName(), m_code);
}

const char* HErrnoName(int number) {
  if (number == 0) return "";
  for (const ErrnoName* e = kErrnoNames; e->name; ++e)
    if (e->number == number) return e->name;
  return "UNKNOWN";
}

void HGetErrnoText(char* buffer, int size) {
  if (!buffer || size < 1) return;
  const char* text = strerror(errno);
  size_t len = strlen(text);
  // Leaves one byte for the terminator: a size of 8 cuts "No such file or directory" to "No such",
  // and a size of 1 gives an empty string.
  if (len > static_cast<size_t>(size) - 1) len = static_cast<size_t>(size) - 1;
  memcpy(buffer, text, len);
  buffer[len] = '\0';
}

void HPrintErrno(FILE* stream) {
  if (!stream) return;
  char text[kErrnoTextSize];
  HGetErrnoText(text, sizeof(text));
  fprintf(stream, "Exception occurred : %s\n", text);
}

// Call it before anything that may change errno, such as the close that cleans up after a failure.
// Numbers without a case, EINTR and EINVAL among them, become genericException.
int HErrnoToFileCause() {
  switch (errno) {
    case EPERM:
    case EACCES:
    case ETXTBSY:
    case EROFS:
    case EPIPE:
      return HFileException::accessDenied;
    case ENOENT:
      return HFileException::fileNotFound;
    case EIO:
    case ENODEV:
      return HFileException::hardIO;
    case EBADF:
      return HFileException::invalidFile;
    // On Linux EWOULDBLOCK has the same value, so it arrives here too and a second label for it
    // would not compile.
    case EAGAIN:
      return HFileException::lockViolation;
    case ENOMEM:
    case ENFILE:
    case EMFILE:
      return HFileException::tooManyOpenFiles;
    case EFAULT:
      return HFileException::badSeek;
    case EEXIST:
    case ENOTDIR:
    case EISDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return HFileException::badPath;
    case ENOSPC:
      return HFileException::diskFull;
    case EDEADLK:
    case ENOLCK:
      return HFileException::sharingViolation;
    default:
      return HFileException::genericException;
  }
}

const char* HFileCauseName(int code) {
  for (const CauseName* c = kCauseNames; c->code != -1; ++c)
    if (c->code == code) return c->name;
  return nullptr;
}

// stat follows symbolic links, so a link to a missing target counts as absent. A failed stat
// leaves errno set, which HFile::CopyTo clears afterwards.
bool HFileExists(const char* path) {
  if (!path) return false;
  struct stat st;
  if (stat(path, &st) != 0) return false;
  return (st.st_mode & 0x4000) == 0;
}

// Remembers the last two separators so that a trailing one needs no second pass. In "dir/sub/"
// last is at index 7 and prev at 3, giving "sub/"; "dir/" and "/" have no earlier separator and
// come back whole. The result points into path.
const char* HGetFileNamePtr(const char* path) {
  if (!path) return nullptr;
  const char* last = nullptr;  // last separator
  const char* prev = nullptr;  // the separator before it
  const unsigned char* p = reinterpret_cast<const unsigned char*>(path);
  while (*p) {
    // Lead bytes of two-byte Shift_JIS characters. The second byte can be 0x5C, the code of a
    // backslash, and would pass for a separator if it were not skipped too.
    if ((*p >= 0x81 && *p <= 0x9F) || (*p >= 0xE0 && *p <= 0xFC)) {
      // A lead byte just before the terminator has no partner, and stepping by two would jump over
      // the end of the string.
      if (!p[1]) break;
      p += 2;
      continue;
    }
    if (*p == '/' || *p == '\\') {
      prev = last;
      last = reinterpret_cast<const char*>(p);
    }
    ++p;
  }
  if (!last) return path;
  if (last[1] != '\0') return last + 1;
  // The separator is the last byte: take the component before it.
  return prev ? prev + 1 : path;
}
