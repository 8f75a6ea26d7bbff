#ifndef VESKTOOLS_INTERNAL_HSYSCALLS_H_
#define VESKTOOLS_INTERNAL_HSYSCALLS_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// The file-system calls of the tools library, in one table. Files, paths
// and the file-system functions reach the system only through it, so tests
// can replace single calls (a short write, a failed fsync, a full disk, a
// refused mkdir) and restore the table afterwards. Single-threaded.
struct HSysCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buffer, size_t size);
    ssize_t (*write)(int fd, const void* data, size_t size);
    off_t (*lseek)(int fd, off_t offset, int whence);
    int (*fstat)(int fd, struct stat* st);
    int (*ftruncate)(int fd, off_t length);
    int (*fsync)(int fd);
    // fcntl with a struct flock (the open-file-description lock commands).
    int (*fcntlLock)(int fd, int command, struct flock* lock);
    int (*unlink)(const char* path);
    int (*remove)(const char* path);
    int (*rename)(const char* from, const char* to);
    int (*mkdir)(const char* path, mode_t mode);
    int (*rmdir)(const char* path);
    int (*chown)(const char* path, uid_t owner, gid_t group);
    int (*stat)(const char* path, struct stat* st);
    int (*lstat)(const char* path, struct stat* st);
    char* (*getcwd)(char* buffer, size_t size);
    uid_t (*geteuid)();
    // Positioned reads and writes; they leave the file position alone.
    ssize_t (*pread)(int fd, void* buffer, size_t size, off_t offset);
    ssize_t (*pwrite)(int fd, const void* data, size_t size, off_t offset);
};

// The table in use.
HSysCalls& HSys();
// The C library's calls.
const HSysCalls& HSysDefaults();
// Puts the C library's calls back.
void HSysReset();

// Writes all size bytes, retrying short writes and interruptions. Answers 0,
// or -1 with errno set (a write that makes no progress sets EIO).
int HSysWriteAll(int fd, const void* data, size_t size);
// HSysWriteAll at offset through pwrite. When a test has replaced write but
// not pwrite, the positioned write becomes a seek and that write, so that a
// fault injected into write reaches every write of the library.
int HSysPWriteAll(int fd, const void* data, size_t size, off_t offset);
// Reads until size bytes or the end of the file at offset through pread
// (routed through a replaced read as HSysPWriteAll is through write); the
// count, or -1.
ssize_t HSysPReadFull(int fd, void* buffer, size_t size, off_t offset);
// One read, retried when interrupted; the read's result.
ssize_t HSysRead(int fd, void* buffer, size_t size);
// Reads until size bytes or the end of the file; the count, or -1.
ssize_t HSysReadFull(int fd, void* buffer, size_t size);
// Non-blocking open-file-description lock (type F_RDLCK, F_WRLCK or
// F_UNLCK) over length bytes from start (0 = to the end and beyond).
// Such locks belong to the open file, so closing another descriptor of the
// same file does not drop them. Answers 0 or -1 with errno.
int HSysLock(int fd, short type, off_t start, off_t length);

#endif  // VESKTOOLS_INTERNAL_HSYSCALLS_H_
