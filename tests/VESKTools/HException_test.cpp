/*
 * Fixes the exact message texts of the exception classes and the helpers behind them. A message is
 * put together from the class name, the base name of the source file with its line, a cause or
 * code where the class has one, and the current errno for the classes that show it. errno is
 * therefore an input shared by nearly all tests: each sets it just before the call under test and
 * mostly clears it at the end, so a leftover value can't add an Error part to a later message.
 */
#include "VESKTools/HException.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Message(const HException& e) {
  char buf[2048];
  const int n = e.GetErrorMessage(buf, sizeof(buf));
  // The return value is the length of the full message, so this check also shows that the buffer
  // was large enough and nothing was cut off.
  EXPECT_EQ(n, static_cast<int>(strlen(buf)));
  return buf;
}

TEST(HExceptionTest, ClassNames) {
  EXPECT_STREQ(HException().GetClassName(), "Exception");
  EXPECT_STREQ(HInvalidArgumentException().GetClassName(),
               "InvalidArgumentException");
  EXPECT_STREQ(HMemoryException().GetClassName(), "MemoryException");
  EXPECT_STREQ(HBadAllocException().GetClassName(), "BadAllocException");
  EXPECT_STREQ(HNotFoundException().GetClassName(), "NotFoundException");
  EXPECT_STREQ(HFileException().GetClassName(), "FileException");
  EXPECT_STREQ(HToolsException().GetClassName(), "ToolsException");
  EXPECT_STREQ(HRegexException().GetClassName(), "RegexException");
}

TEST(HExceptionTest, BaseFormats) {
  errno = 0;
  EXPECT_EQ(Message(HNotFoundException()), "NotFoundException occurred");
  // Only the last part of the path appears in the message. With errno at 0 there is no Error part.
  EXPECT_EQ(Message(HException("/a/b/src.cpp", 42)),
            "Exception occurred (src.cpp:42)");
  // A nonzero errno adds its number, its symbolic name and the system's text for it.
  errno = ENOENT;
  EXPECT_EQ(Message(HBadAllocException()),
            std::string("BadAllocException occurred, Error(2:ENOENT) ") +
                strerror(ENOENT));
  errno = EACCES;
  EXPECT_EQ(Message(HMemoryException("x/y.cpp", 7)),
            std::string("MemoryException occurred (y.cpp:7), Error(13:EACCES) ") +
                strerror(EACCES));
  errno = 0;
}

TEST(HExceptionTest, CauseFormats) {
  errno = 0;
  EXPECT_EQ(Message(HFileException("dir/sub/HFile.cpp", 120, 2)),
            "FileException occurred (HFile.cpp:120), Cause(2:fileNotFound)");
  EXPECT_EQ(Message(HFileException(13)),
            "FileException occurred, Cause(13:diskFull)");
  // A cause outside the table shows the table's terminator text.
  EXPECT_EQ(Message(HFileException(99)),
            "FileException occurred, Cause(99:unknown)");
  // After a cause the Error part follows a space, while the classes without one put a comma before
  // it.
  errno = ENOSPC;
  EXPECT_EQ(Message(HFileException("f.cpp", 3, 13)),
            std::string("FileException occurred (f.cpp:3), Cause(13:diskFull) "
                        "Error(28:ENOSPC) ") +
                strerror(ENOSPC));
  // Cause and errno are reported independently: a cause of accessDenied stays as given although
  // errno says the disk is full.
  EXPECT_EQ(Message(HFileException(5)),
            std::string("FileException occurred, Cause(5:accessDenied) "
                        "Error(28:ENOSPC) ") +
                strerror(ENOSPC));
  errno = 0;
}

TEST(HExceptionTest, CodeFormatsNeverShowErrno) {
  // errno is set on purpose here: if one of these classes did read it, the extra Error part would
  // break the comparison.
  errno = EIO;
  EXPECT_EQ(Message(HToolsException(6)), "ToolsException occurred, Code(6)");
  // A path with backslashes is cut to its last part as well.
  EXPECT_EQ(Message(HToolsException("a\\b\\m.cpp", 9, 3)),
            "ToolsException occurred (m.cpp:9), Code(3)");
  // The text given to the regex exception doesn't appear in its message.
  EXPECT_EQ(Message(HRegexException(4, "abc")),
            "RegexException occurred, Code(4)");
  errno = 0;
}

TEST(HExceptionTest, MessageTruncatesAndReportsNeededSize) {
  errno = 0;
  char buf[8];
  // The message needs 32 characters. The buffer takes 7 of them and the NUL, but the return value
  // still tells the full length, as snprintf does.
  const int n = HToolsException(6).GetErrorMessage(buf, sizeof(buf));
  EXPECT_EQ(n, static_cast<int>(strlen("ToolsException occurred, Code(6)")));
  EXPECT_STREQ(buf, "ToolsEx");
  // A null buffer of size 0 is allowed and just asks for the length, so a caller can measure first
  // and allocate after.
  EXPECT_EQ(HToolsException(6).GetErrorMessage(nullptr, 0), n);
}

TEST(HExceptionTest, ThrowMacroRecordsLocation) {
  try {
    HTHROW(HToolsException, 5);
  } catch (const HToolsException& e) {
    EXPECT_EQ(e.GetCode(), 5);
    // The recorded path depends on how the compiler was called, so only its file name is compared.
    EXPECT_STREQ(HGetFileNamePtr(e.GetFile()), "HException_test.cpp");
    EXPECT_GT(e.GetLine(), 0);
  }
  try {
    // Thrown without further arguments and caught through the base class, where GetClassName must
    // still name the class that was thrown.
    HTHROW(HNotFoundException);
  } catch (const HException& e) {
    EXPECT_STREQ(e.GetClassName(), "NotFoundException");
  }
  errno = ENOENT;
  try {
    // The macro turns the current errno into a file cause, so errno must be set directly before
    // it; ENOENT becomes fileNotFound.
    HTHROW_ERRNO();
  } catch (const HFileException& e) {
    EXPECT_EQ(e.GetCause(), HFileException::fileNotFound);
  }
  errno = 0;
}

TEST(HExceptionTest, ErrnoNames) {
  // 0 means no error and has an empty name, while a number that isn't in the table gets "UNKNOWN".
  EXPECT_STREQ(HErrnoName(0), "");
  EXPECT_STREQ(HErrnoName(200), "UNKNOWN");
  EXPECT_STREQ(HErrnoName(ENOENT), "ENOENT");
  EXPECT_STREQ(HErrnoName(ETXTBSY), "ETXTBSY");
  // EWOULDBLOCK has EAGAIN's value; the first entry wins.
  EXPECT_STREQ(HErrnoName(EWOULDBLOCK), "EAGAIN");
  // On Linux these two share one value as well, and again the name listed first is the answer.
  EXPECT_STREQ(HErrnoName(EOPNOTSUPP), "ENOTSUP");
}

TEST(HExceptionTest, ErrnoToFileCause) {
  // The causes are the positions in the name list of the FileCauseNames test: ENOSPC maps to 13,
  // which is diskFull. An errno without a mapping of its own, and 0 too, ends up at 1,
  // genericException.
  const struct {
    int err;
    int cause;
  } cases[] = {
      {EPERM, 5},  {EACCES, 5},  {ETXTBSY, 5},       {EROFS, 5},   {EPIPE, 5},
      {ENOENT, 2}, {EIO, 10},    {ENODEV, 10},       {EBADF, 6},   {EAGAIN, 12},
      {ENOMEM, 4}, {ENFILE, 4},  {EMFILE, 4},        {EFAULT, 9},  {EEXIST, 3},
      {ENOTDIR, 3}, {EISDIR, 3}, {ENAMETOOLONG, 3},  {ELOOP, 3},   {ENOSPC, 13},
      {EDEADLK, 11}, {ENOLCK, 11}, {EINVAL, 1},      {0, 1},
  };
  for (const auto& c : cases) {
    errno = c.err;
    EXPECT_EQ(HErrnoToFileCause(), c.cause) << "errno " << c.err;
  }
  errno = 0;
}

TEST(HExceptionTest, FileCauseNames) {
  const char* names[] = {"none",          "genericException", "fileNotFound",
                         "badPath",       "tooManyOpenFiles", "accessDenied",
                         "invalidFile",   "removeCurrentDir", "directoryFull",
                         "badSeek",       "hardIO",           "sharingViolation",
                         "lockViolation", "diskFull",         "endOfFile"};
  for (int i = 0; i <= 14; ++i) EXPECT_STREQ(HFileCauseName(i), names[i]);
  // Outside 0 to 14 the result is null, so a caller has to check it before use; the message of
  // HFileException shows "unknown" in that case.
  EXPECT_EQ(HFileCauseName(15), nullptr);
  EXPECT_EQ(HFileCauseName(-1), nullptr);
}

TEST(HExceptionTest, ErrnoText) {
  // The text for ENOENT is longer than the buffer, so 9 characters and the NUL are expected.
  errno = ENOENT;
  char buf[10];
  HGetErrnoText(buf, sizeof(buf));
  EXPECT_EQ(strlen(buf), 9u);
  EXPECT_EQ(std::string(buf), std::string(strerror(ENOENT)).substr(0, 9));

  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  // Set after the stream is opened, because a library call in between may change errno.
  errno = ENOENT;
  HPrintErrno(f);
  // Closing flushes the stream and makes text and size final; before that they may not be read.
  // The buffer then belongs to the caller and is released with free.
  fclose(f);
  EXPECT_EQ(std::string(text),
            std::string("Exception occurred : ") + strerror(ENOENT) + "\n");
  free(text);
  errno = 0;
}

TEST(HExceptionTest, FileExists) {
  // mkdtemp writes the generated name over the X characters, so this has to be a writable array
  // and not a pointer to a literal.
  char dir[] = "/tmp/hexcXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/f.txt";
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_TRUE(HFileExists(file.c_str()));
  // A directory is not a file here, even though the path exists.
  EXPECT_FALSE(HFileExists(dir));
  EXPECT_FALSE(HFileExists((std::string(dir) + "/missing").c_str()));
  EXPECT_FALSE(HFileExists(nullptr));
  // The file goes first, as rmdir removes just empty directories.
  unlink(file.c_str());
  rmdir(dir);
}

TEST(HExceptionTest, FileNamePtr) {
  // A separator at the very end doesn't start a new, empty name: the last part is returned
  // together with it, so "dir/sub/" gives "sub/".
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"dir/sub/file", "file"},
      {"dir/sub/", "sub/"},
      {"name", "name"},
      {"name/", "name/"},
      {"/", "/"},
      {"", ""},
      {"a\\b\\c.txt", "c.txt"},
      {"dir\\sub\\", "sub\\"},
      // 0x95 0x5C is one character whose trail byte is '\'.
      {"dir/\x95\x5C.txt", "\x95\x5C.txt"},
      {"\x95\x5C", "\x95\x5C"},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(HGetFileNamePtr(c.path), c.name) << c.path;
  EXPECT_EQ(HGetFileNamePtr(static_cast<const char*>(nullptr)), nullptr);
}

}  // namespace
