#include "VESKTools/internal/HSysCalls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

int SysOpen(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int SysFcntlLock(int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); }

uid_t SysGeteuid() { return ::geteuid(); }

const HSysCalls kDefaults = {
    SysOpen,   ::close,  ::read,  ::write, ::lseek,  ::fstat,   ::ftruncate,
    ::fsync,   SysFcntlLock, ::unlink, ::remove, ::rename, ::mkdir, ::rmdir,
    ::chown,   ::stat,   ::lstat, ::getcwd, SysGeteuid, ::pread, ::pwrite,
};

HSysCalls g_calls = kDefaults;

}  // namespace

HSysCalls& HSys() { return g_calls; }

const HSysCalls& HSysDefaults() { return kDefaults; }

void HSysReset() { g_calls = kDefaults; }

int HSysWriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = g_calls.write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) {
            errno = EIO;
            return -1;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

int HSysPWriteAll(int fd, const void* data, size_t size, off_t offset) {
    if (g_calls.pwrite == kDefaults.pwrite && g_calls.write != kDefaults.write) {
        if (g_calls.lseek(fd, offset, SEEK_SET) < 0) return -1;
        return HSysWriteAll(fd, data, size);
    }
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = g_calls.pwrite(fd, p, size, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) {
            errno = EIO;
            return -1;
        }
        p += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return 0;
}

ssize_t HSysPReadFull(int fd, void* buffer, size_t size, off_t offset) {
    if (g_calls.pread == kDefaults.pread && g_calls.read != kDefaults.read) {
        if (g_calls.lseek(fd, offset, SEEK_SET) < 0) return -1;
        return HSysReadFull(fd, buffer, size);
    }
    char* p = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t n = g_calls.pread(fd, p + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

ssize_t HSysRead(int fd, void* buffer, size_t size) {
    ssize_t n;
    do {
        n = g_calls.read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

ssize_t HSysReadFull(int fd, void* buffer, size_t size) {
    char* p = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t n = HSysRead(fd, p + done, size - done);
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

int HSysLock(int fd, short type, off_t start, off_t length) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    lock.l_pid = 0;  // required for open-file-description locks
    return g_calls.fcntlLock(fd, F_OFD_SETLK, &lock);
}
