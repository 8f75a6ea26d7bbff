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
    // renameat2 with RENAME_NOREPLACE (relative to the working directory),
    // and link(2): the renames that never replace a name.
    int (*renameNoReplace)(const char* from, const char* to);
    int (*link)(const char* from, const char* to);
    // unlinkat(2): a name in an open directory (AT_REMOVEDIR: a directory).
    int (*unlinkat)(int directory, const char* name, int flags);
    // mkstemp(3): a new file opened for writing under a name made from
    // the template.
    int (*mkstemp)(char* nameTemplate);
};

// The table in use.
HSysCalls& HSys();
// The C library's calls.
const HSysCalls& HSysDefaults();
// Puts the C library's calls back (and disarms a write fault).
void HSysReset();

// Write faults for tests. Arming replaces the calls that change the file
// system (write, pwrite, fsync, ftruncate, rename, renameNoReplace, link, unlink,
// unlinkat, remove, mkdir, rmdir, mkstemp and open with O_WRONLY, O_RDWR, O_CREAT or O_TRUNC) by counting wrappers: the
// nth such call from now fails with errno `error` (ENOSPC, EIO, EFBIG, ...)
// and changes nothing; the calls before and after it go through. nth 0
// only counts. Unarmed, the table holds the C library's calls, so the seam
// costs nothing. Other write paths (the test SQLite VFS) count through
// HSysWriteFaultStep, so one count numbers every write of a run.
void HSysArmWriteFault(uint64_t nth, int error);
// Puts the calls that were in the table before arming back.
void HSysDisarmWriteFault();
// Counts one write-class call, named for the report ("fsync", "xSync");
// true (errno set) when it is the one to fail. Answers false when nothing
// is armed.
bool HSysWriteFaultStep(const char* call);
// Write-class calls counted since arming, whether the fault was hit, and
// the name of the call that failed ("" before).
uint64_t HSysWriteFaultCalls();
bool HSysWriteFaultHit();
const char* HSysWriteFaultCall();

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
