// The exception family of the tools library and the small error-text helpers.
//
// Every error of the object-oriented code travels as an exception rooted in
// HException. Exceptions are thrown and caught by value; each carries the
// source file and line where it was raised (or none) and names its class, and
// GetErrorMessage turns it into one line of text. Later layers derive their
// own exceptions from HFileException and HToolsException.
#ifndef VESKTOOLS_HEXCEPTION_H_
#define VESKTOOLS_HEXCEPTION_H_

#include <cstdint>
#include <cstdio>

// Raises an exception of the given class with the current file and line,
// e.g. HTHROW(HToolsException, 6) or HTHROW(HFileException, cause).
// Every class below takes (file, line, extra arguments...).
#define HTHROW(ExceptionClass, ...) \
  throw ExceptionClass(__FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// Raises HFileException with the cause derived from the current errno.
#define HTHROW_ERRNO() \
  throw HFileException(__FILE__, __LINE__, HErrnoToFileCause())

class HException {
 public:
  HException() noexcept : m_file(nullptr), m_line(0) {}
  HException(const char* file, int line) noexcept
      : m_file(file), m_line(file ? line : 0) {}
  virtual ~HException() = default;

  // The class's name text, e.g. "Exception".
  virtual const char* GetClassName() const;
  // Does nothing: exceptions are thrown and caught by value.
  virtual void Delete();
  // Writes at most size bytes of the one-line message (snprintf rules) and
  // returns the number of characters the whole message needs. Reads errno at
  // the moment it is called, so call it right after catching.
  virtual int GetErrorMessage(char* buffer, int size) const;

  const char* GetFile() const { return m_file; }
  int GetLine() const { return m_line; }

 protected:
  // Shared by the classes that use the base formats ("%s occurred ...").
  int FormatBase(char* buffer, int size) const;

  const char* m_file;  // path of the raising source file, or null
  int m_line;          // source line, 0 without a file
};

class HInvalidArgumentException : public HException {
 public:
  using HException::HException;
  const char* GetClassName() const override;
};

class HMemoryException : public HException {
 public:
  using HException::HException;
  const char* GetClassName() const override;
};

class HBadAllocException : public HException {
 public:
  using HException::HException;
  const char* GetClassName() const override;
};

class HNotFoundException : public HException {
 public:
  using HException::HException;
  const char* GetClassName() const override;
};

// A file or database error; the cause is one of the file error codes below.
class HFileException : public HException {
 public:
  enum : int32_t {
    none = 0,
    genericException = 1,
    fileNotFound = 2,
    badPath = 3,
    tooManyOpenFiles = 4,
    accessDenied = 5,
    invalidFile = 6,
    removeCurrentDir = 7,
    directoryFull = 8,
    badSeek = 9,
    hardIO = 10,
    sharingViolation = 11,
    lockViolation = 12,
    diskFull = 13,
    endOfFile = 14,
  };

  explicit HFileException(int32_t cause = none) noexcept
      : m_cause(ForgetStaleErrno(cause)) {}
  HFileException(const char* file, int line, int32_t cause = none) noexcept
      : HException(file, line), m_cause(ForgetStaleErrno(cause)) {}

  const char* GetClassName() const override;
  int GetErrorMessage(char* buffer, int size) const override;

  int32_t GetCause() const { return m_cause; }
  void SetCause(int32_t cause) { m_cause = cause; }

 private:
  // A bad seek is found by the caller's own bounds checks (EFAULT, the one
  // system error that maps to it, aside): errno then holds what an earlier
  // call left, and the message would show that as this failure's error, so
  // it is cleared. Returns cause.
  static int32_t ForgetStaleErrno(int32_t cause) noexcept;

 protected:
  int32_t m_cause;
};

// An error of the tools library or a layer above, identified by a code.
class HToolsException : public HException {
 public:
  explicit HToolsException(int32_t code = 0) noexcept : m_code(code) {}
  HToolsException(const char* file, int line, int32_t code = 0) noexcept
      : HException(file, line), m_code(code) {}

  const char* GetClassName() const override;
  int GetErrorMessage(char* buffer, int size) const override;

  int32_t GetCode() const { return m_code; }
  void SetCode(int32_t code) { m_code = code; }

 protected:
  int32_t m_code;
};

// A regular-expression error; position points at the place in the pattern
// where it was found, or is null.
class HRegexException : public HToolsException {
 public:
  explicit HRegexException(int32_t code = 0,
                           const char* position = nullptr) noexcept
      : HToolsException(code), m_position(position) {}
  HRegexException(const char* file, int line, int32_t code = 0,
                  const char* position = nullptr) noexcept
      : HToolsException(file, line, code), m_position(position) {}

  const char* GetClassName() const override;

  const char* GetPosition() const { return m_position; }

 protected:
  const char* m_position;
};

// Name of a C library error number ("ENOENT"); "" for 0, "UNKNOWN" for a
// number not in the table.
const char* HErrnoName(int number);
// Copies strerror(errno) into buffer, cut to size - 1 bytes, NUL-terminated.
void HGetErrnoText(char* buffer, int size);
// Writes "Exception occurred : <errno text>\n" to stream.
void HPrintErrno(FILE* stream);
// The file error code (HFileException cause) for the current errno.
int HErrnoToFileCause();
// Name of a file error code ("fileNotFound"), or null when it has none.
const char* HFileCauseName(int code);
// True when stat succeeds and the mode's directory bit (0x4000) is clear.
bool HFileExists(const char* path);
// The last component of a Shift_JIS path (after its last '/' or '\'); a
// trailing separator stays part of the result ("dir/sub/" gives "sub/").
const char* HGetFileNamePtr(const char* path);
inline char* HGetFileNamePtr(char* path) {
  return const_cast<char*>(HGetFileNamePtr(static_cast<const char*>(path)));
}

#endif  // VESKTOOLS_HEXCEPTION_H_
