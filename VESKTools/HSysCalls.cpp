/*
 * Routes system calls through a replaceable table, g_calls, which starts as a copy of the real
 * calls in kDefaults. Arming a write fault saves the current table in g_fault and puts counting
 * wrappers over a set of modifying calls; the wrappers share one counter, and the nth counted call
 * fails with the chosen errno without reaching the saved table. The read, write and lock helpers
 * at the end use the same table, so replacements and faults reach them too. Table and fault are
 * plain globals without locking.
 */
#include "VESKTools/internal/HSysCalls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// The system's open is variadic, so this gives it a fixed signature for the table. A call
// interrupted by a signal is repeated.
int SysOpen(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int SysFcntlLock(int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); }

uid_t SysGeteuid() { return ::geteuid(); }

// Fails with EEXIST when the target exists, where a plain rename would replace it.
int SysRenameNoReplace(const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

// The entries are positional: their order must match the fields of HSysCalls.
const HSysCalls kDefaults = {
    SysOpen,   ::close,  ::read,  ::write, ::lseek,  ::fstat,   ::ftruncate,
    ::fsync,   SysFcntlLock, ::unlink, ::remove, ::rename, ::mkdir, ::rmdir,
    ::chown,   ::stat,   ::lstat, ::getcwd, SysGeteuid, ::pread, ::pwrite,
    SysRenameNoReplace, ::link, ::unlinkat, ::mkstemp,
};

HSysCalls g_calls = kDefaults;

// The armed write fault: the calls it wraps, the count and its target.
struct WriteFault {
    bool armed = false;
    bool hit = false;
    const char* failed = "";
    // Counted from 1, because the counter is raised before the comparison.
    uint64_t nth = 0;
    uint64_t calls = 0;
    int error = 0;
    HSysCalls wrapped = kDefaults;
};

WriteFault g_fault;

int FaultOpen(const char* path, int flags, mode_t mode) {
    // Opens that only read pass through uncounted, so they don't shift the number of the call that
    // fails.
    const bool writes = (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
    if (writes && HSysWriteFaultStep("open")) return -1;
    return g_fault.wrapped.open(path, flags, mode);
}

ssize_t FaultWrite(int fd, const void* data, size_t size) {
    return HSysWriteFaultStep("write") ? -1 : g_fault.wrapped.write(fd, data, size);
}

ssize_t FaultPWrite(int fd, const void* data, size_t size, off_t offset) {
    return HSysWriteFaultStep("pwrite") ? -1 : g_fault.wrapped.pwrite(fd, data, size, offset);
}

int FaultFtruncate(int fd, off_t length) {
    return HSysWriteFaultStep("ftruncate") ? -1 : g_fault.wrapped.ftruncate(fd, length);
}

int FaultFsync(int fd) { return HSysWriteFaultStep("fsync") ? -1 : g_fault.wrapped.fsync(fd); }

int FaultUnlink(const char* path) {
    return HSysWriteFaultStep("unlink") ? -1 : g_fault.wrapped.unlink(path);
}

int FaultRemove(const char* path) {
    return HSysWriteFaultStep("remove") ? -1 : g_fault.wrapped.remove(path);
}

int FaultRename(const char* from, const char* to) {
    return HSysWriteFaultStep("rename") ? -1 : g_fault.wrapped.rename(from, to);
}

int FaultRenameNoReplace(const char* from, const char* to) {
    return HSysWriteFaultStep("renameNoReplace") ? -1 : g_fault.wrapped.renameNoReplace(from, to);
}

int FaultLink(const char* from, const char* to) {
    return HSysWriteFaultStep("link") ? -1 : g_fault.wrapped.link(from, to);
}

int FaultUnlinkat(int directory, const char* name, int flags) {
    return HSysWriteFaultStep("unlinkat") ? -1 : g_fault.wrapped.unlinkat(directory, name, flags);
}

int FaultMkstemp(char* nameTemplate) {
    return HSysWriteFaultStep("mkstemp") ? -1 : g_fault.wrapped.mkstemp(nameTemplate);
}

int FaultMkdir(const char* path, mode_t mode) {
    return HSysWriteFaultStep("mkdir") ? -1 : g_fault.wrapped.mkdir(path, mode);
}

int FaultRmdir(const char* path) {
    return HSysWriteFaultStep("rmdir") ? -1 : g_fault.wrapped.rmdir(path);
}

}  // namespace

HSysCalls& HSys() { return g_calls; }

const HSysCalls& HSysDefaults() { return kDefaults; }

// Clears replacements and fault together; resetting only the table would leave the fault marked as
// armed with no wrappers in place.
void HSysReset() {
    g_calls = kDefaults;
    g_fault = WriteFault();
}

void HSysArmWriteFault(uint64_t nth, int error) {
    // Restores the saved table first. Otherwise the wrappers themselves would be saved as the
    // wrapped calls, and each would call itself without end.
    if (g_fault.armed) HSysDisarmWriteFault();
    g_fault = WriteFault();
    g_fault.armed = true;
    g_fault.nth = nth;
    g_fault.error = error;
    // Must come before the assignments below, while the table still holds the calls to be wrapped.
    g_fault.wrapped = g_calls;
    g_calls.open = FaultOpen;
    g_calls.write = FaultWrite;
    g_calls.pwrite = FaultPWrite;
    g_calls.ftruncate = FaultFtruncate;
    g_calls.fsync = FaultFsync;
    g_calls.unlink = FaultUnlink;
    g_calls.remove = FaultRemove;
    g_calls.rename = FaultRename;
    g_calls.renameNoReplace = FaultRenameNoReplace;
    g_calls.link = FaultLink;
    g_calls.unlinkat = FaultUnlinkat;
    g_calls.mkstemp = FaultMkstemp;
    g_calls.mkdir = FaultMkdir;
    g_calls.rmdir = FaultRmdir;
}

// Puts back the whole table as it was when armed, so replacements made in between are lost. The
// call count, the hit flag and the failed call's name stay readable until the next arming or
// reset.
void HSysDisarmWriteFault() {
    if (!g_fault.armed) return;
    g_calls = g_fault.wrapped;
    g_fault.armed = false;
}

bool HSysWriteFaultStep(const char* call) {
    if (!g_fault.armed) return false;
    // Fails exactly one call: with nth = 3, calls 1 and 2 pass, call 3 fails, and call 4 onwards
    // pass but are still counted.
    if (++g_fault.calls != g_fault.nth) return false;
    g_fault.hit = true;
    g_fault.failed = call;
    // Set here because the wrappers just return -1 and callers then look at errno.
    errno = g_fault.error;
    return true;
}

uint64_t HSysWriteFaultCalls() { return g_fault.calls; }

bool HSysWriteFaultHit() { return g_fault.hit; }

const char* HSysWriteFaultCall() { return g_fault.failed; }

// Repeats short writes until all bytes are out: if 4 of 10 bytes are taken, the next call offers
// the remaining 6. On -1, part of the data may already be written.
int HSysWriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = g_calls.write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // A write that takes nothing would loop forever, so it becomes an I/O error.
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
    // When only write has been replaced, the data goes through seek and write so that the
    // replacement sees it. Unlike pwrite, this moves the descriptor's file offset. An armed fault
    // replaces both calls, so it stays on the pwrite path.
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
    // The same detour for reading: a replaced read is honoured at the cost of moving the file
    // offset.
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
        // End of file is no error; the caller sees it as a count below size.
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

// Reading 100 bytes with 60 left returns 60. An error after some bytes returns -1 and the partial
// count is lost.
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
    // Does not wait: a conflicting lock makes it fail at once. The lock belongs to the open file
    // description, not to the process. A length of 0 reaches to the end of the file, however far
    // it grows.
    return g_calls.fcntlLock(fd, F_OFD_SETLK, &lock);
}
