/*
 * Gives access to files through a raw Linux descriptor, through a buffered stdio stream laid over
 * such a descriptor, as newly made temporary files, and byte by byte through a sliding window.
 * Opening reports failure by returning false and filling an optional exception object, while later
 * operations mostly raise. Descriptor, flags and path are set on opening and reset together on
 * closing. The stream and its descriptor see different positions and contents until the buffer is
 * flushed, so stream methods that go to the descriptor flush first. The iterator borrows a file,
 * moves its position, and needs it to stay open.
 */
#include "VESKTools/HFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "VESKTools/HPath.h"
#include "VESKTools/HPool.h"
#include "VESKTools/internal/HSysCalls.h"

namespace {

// Reads errno, so it has to come directly after the failed call. Being noreturn, it lets callers
// that return a value end a branch with it.
[[noreturn]] void ThrowErrno(const char* file, int line) {
    throw HFileException(file, line, HErrnoToFileCause());
}

#define THROW_ERRNO() ThrowErrno(__FILE__, __LINE__)

// err is optional in every open call; a caller that passes null learns only that the open failed.
void SetCause(HFileException* err, int32_t cause) {
    if (err) err->SetCause(cause);
}

// A stdio stream over a descriptor whose reads, writes, seeks and close go
// through the system-call table, as those of HFile do, so that a fault a
// test injects there reaches buffered writes too.
int StreamDescriptor(void* cookie) { return static_cast<int>(reinterpret_cast<intptr_t>(cookie)); }

ssize_t StreamRead(void* cookie, char* buffer, size_t size) {
    return HSysRead(StreamDescriptor(cookie), buffer, size);
}

ssize_t StreamWrite(void* cookie, const char* data, size_t size) {
    return HSysWriteAll(StreamDescriptor(cookie), data, size) == 0 ? static_cast<ssize_t>(size)
                                                                   : -1;
}

// fopencookie wants the new position written back through offset and 0 for success, whereas lseek
// returns the position itself. ftell depends on this value.
int StreamSeek(void* cookie, off64_t* offset, int whence) {
    const off_t position = HSys().lseek(StreamDescriptor(cookie), *offset, whence);
    if (position < 0) return -1;
    *offset = position;
    return 0;
}

// fclose ends up here, so once a stream exists it owns the descriptor and nothing else may close
// it.
int StreamClose(void* cookie) { return HSys().close(StreamDescriptor(cookie)); }

// The descriptor number itself travels as the cookie pointer, so there is no block to allocate or
// free. The mode sets only how the stream behaves: "w" truncates nothing here, because that is
// settled when the descriptor is opened. On a null result the descriptor is still open and remains
// the caller's to deal with.
FILE* OpenStream(int descriptor, const char* mode) {
    const cookie_io_functions_t functions = {StreamRead, StreamWrite, StreamSeek, StreamClose};
    return ::fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(descriptor)), mode,
                        functions);
}

}  // namespace

// ------------------------------------------------------------------- HFile

HFile::HFile() : m_descriptor(hFileNull), m_openFlags(0) {}

// For an HStdioFile the derived destructor has already closed the stream and reset the descriptor,
// so nothing is closed twice.
HFile::~HFile() {
    if (m_descriptor != hFileNull) {
        try {
            HFile::Close();
        } catch (...) {
            // A destructor cannot report a failed close.
        }
    }
}

void HFile::CheckOpen() const {
    if (m_descriptor == hFileNull) HTHROW(HFileException, HFileException::invalidFile);
}

bool HFile::Open(const char* path, uint32_t flags, HFileException* err) {
    return OpenFile(path, flags, err);
}

// ModeCreate with ModeWrite gives O_WRONLY | O_CREAT | O_TRUNC. ModeNoTruncate and ModeCreateNew
// are looked at only together with ModeCreate.
int32_t HFile::GetOpenFlags(uint32_t flags) const {
    int32_t result;
    if ((flags & ModeRead) && (flags & ModeWrite)) result = O_RDWR;
    else if (flags & ModeWrite) result = O_WRONLY;
    else result = O_RDONLY;
    if (flags & ModeCreate) {
        result |= O_CREAT;
        if (!(flags & ModeNoTruncate)) result |= O_TRUNC;
        if (flags & ModeCreateNew) result |= O_EXCL;
    }
    if (flags & ModeAppend) result |= O_APPEND;
    return result;
}

// The share mode is a value held in bits 4 to 7, not a set of flags, so it is masked and compared
// whole. A write lock keeps out all other locks; a read lock can be held by several readers at
// once.
int32_t HFile::GetLockType(uint32_t flags) const {
    switch (flags & 0xF0) {
        case ShareExclusive:
        case ShareDenyRead:
            return F_WRLCK;
        case ShareDenyWrite:
            return F_RDLCK;
        default:
            return NoLock;
    }
}

// Gives the owner's bits only. OpenFile adds 044 unless ModePrivate is set, so a writable file is
// created with 0600 | 044 = 0644, less the umask.
int32_t HFile::GetCreateMode(uint32_t flags) const {
    if (flags & ModeWrite) return 0600;
    if (flags & ModeRead) return 0400;
    return 0;
}

// Refuses to reopen an open object, with cause none to set that apart from a system error, and
// leaves it as it was. After the path is stored, each failure empties it again and closes what was
// opened; descriptor and flags are set only at the end, so a failed open leaves a closed object.
bool HFile::OpenFile(const char* path, uint32_t flags, HFileException* err) {
    if (m_descriptor != hFileNull) {
        SetCause(err, HFileException::none);
        return false;
    }
    if (path == nullptr || *path == '\0') {
        SetCause(err, HFileException::badPath);
        return false;
    }
    HGetFullPath(path, m_path);

    int32_t openFlags = GetOpenFlags(flags);
    int32_t lockType = GetLockType(flags);
    // The lock comes first and the truncation after it, so an open that is
    // refused the lock never empties a file another process is using.
    bool truncateLater = lockType != NoLock && (openFlags & O_TRUNC);
    if (truncateLater) openFlags &= ~O_TRUNC;

    int fd = HSys().open(m_path.GetText(), openFlags,
                         GetCreateMode(flags) | ((flags & ModePrivate) ? 0 : 044));
    if (fd < 0) {
        SetCause(err, HErrnoToFileCause());
        m_path.SetLength(0);
        return false;
    }
    // In fcntl terms, start 0 with length 0 covers the whole file, however far it grows. Any
    // failure to lock is reported as sharingViolation, whatever errno says.
    if (lockType != NoLock && HSysLock(fd, static_cast<short>(lockType), 0, 0) != 0) {
        HSys().close(fd);
        m_path.SetLength(0);
        SetCause(err, HFileException::sharingViolation);
        return false;
    }
    if (truncateLater) {
        int rc;
        if ((openFlags & O_ACCMODE) == O_RDONLY) {
            // A read-only descriptor cannot truncate; a second descriptor
            // can, and closing it leaves the lock of this one in place.
            int writer = HSys().open(m_path.GetText(), O_WRONLY | O_TRUNC, 0);
            rc = writer < 0 ? -1 : HSys().close(writer);
        } else {
            rc = HSys().ftruncate(fd, 0);
        }
        if (rc != 0) {
            // The cause is taken before the close, which may change errno.
            int32_t cause = HErrnoToFileCause();
            HSys().close(fd);
            m_path.SetLength(0);
            SetCause(err, cause);
            return false;
        }
    }
    // On Linux an unlinked file lives on until its last descriptor is closed. m_path keeps the old
    // name although nothing is found under it any more.
    if ((flags & ModeDeleteOnOpen) && HSys().unlink(m_path.GetText()) != 0) {
        int32_t cause = HErrnoToFileCause();
        HSys().close(fd);
        m_path.SetLength(0);
        SetCause(err, cause);
        return false;
    }
    m_descriptor = fd;
    m_openFlags = flags;
    return true;
}

// The members are reset before the system call, so a close that raises still leaves a closed
// object. Otherwise a second Close, or the destructor, could close the same number after it had
// been given to another file. Closing a closed file does nothing.
void HFile::Close() {
    if (m_descriptor == hFileNull) return;
    int fd = m_descriptor;
    m_descriptor = hFileNull;
    m_openFlags = 0;
    m_path.SetLength(0);
    // Linux releases the descriptor even when close reports EINTR.
    if (HSys().close(fd) != 0 && errno != EINTR) THROW_ERRNO();
}

// The caller owns the returned object. dup shares the file position, so a read or seek through one
// object moves the other as well, while each closes its own descriptor.
HFile* HFile::Duplicate() const {
    CheckOpen();
    int fd = ::dup(m_descriptor);
    if (fd < 0) THROW_ERRNO();
    HFile* copy = new (std::nothrow) HFile;
    if (copy == nullptr) {
        HSys().close(fd);
        HTHROW(HBadAllocException);
    }
    copy->m_descriptor = fd;
    copy->m_path = m_path;
    // The copy shares the open file's append flag, which its positioned
    // writes must lift.
    copy->m_openFlags = m_openFlags & ModeAppend;
    return copy;
}

bool HFile::IsOpen() const { return m_descriptor != hFileNull; }

int32_t HFile::Read(void* buffer, int32_t size) {
    CheckOpen();
    if (size <= 0) return 0;
    ssize_t n = HSysRead(m_descriptor, buffer, static_cast<size_t>(size));
    if (n < 0) THROW_ERRNO();
    return static_cast<int32_t>(n);
}

namespace {

// Reads exactly sizeof value bytes when available; missing bytes stay 0.
template <class T>
T ReadTyped(HFile& file, bool asStored) {
    unsigned char bytes[sizeof(T)] = {};
    // The count is not passed on, so a value cut off by the end of the file is not reported: with
    // two bytes left, a four-byte read works on those two and two zeros.
    file.Read(bytes, sizeof(T));
    // The swap works on raw bytes, before they become a T, so a double never exists with its bytes
    // in the wrong order. WriteTyped mirrors this, and a value must be read with the asStored it
    // was written with.
    if (!asStored) HSwapByteOrder(bytes, sizeof(T));
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

template <class T>
void WriteTyped(HFile& file, T value, bool asStored) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if (!asStored) HSwapByteOrder(bytes, sizeof(T));
    file.Write(bytes, sizeof(T));
}

}  // namespace

uint16_t HFile::ReadWord(bool asStored) { return ReadTyped<uint16_t>(*this, asStored); }
uint32_t HFile::ReadDWord(bool asStored) { return ReadTyped<uint32_t>(*this, asStored); }
int32_t HFile::ReadInt(bool asStored) { return ReadTyped<int32_t>(*this, asStored); }
double HFile::ReadDouble(bool asStored) { return ReadTyped<double>(*this, asStored); }

void HFile::Write(const void* data, int32_t length) {
    CheckOpen();
    if (length <= 0) return;
    // Every byte goes out or the write raises: a short count is retried.
    if (HSysWriteAll(m_descriptor, data, static_cast<size_t>(length)) != 0) THROW_ERRNO();
}

void HFile::WriteWord(uint16_t value, bool asStored) { WriteTyped(*this, value, asStored); }
void HFile::WriteDWord(uint32_t value, bool asStored) { WriteTyped(*this, value, asStored); }
void HFile::WriteInt(int32_t value, bool asStored) { WriteTyped(*this, value, asStored); }
void HFile::WriteDouble(double value, bool asStored) { WriteTyped(*this, value, asStored); }

int32_t HFile::ReadAt(int32_t offset, void* buffer, int32_t size) {
    CheckOpen();
    if (size <= 0) return 0;
    ssize_t n = HSysPReadFull(m_descriptor, buffer, static_cast<size_t>(size), offset);
    if (n < 0) THROW_ERRNO();
    return static_cast<int32_t>(n);
}

void HFile::WriteAt(int32_t offset, const void* data, int32_t length) {
    CheckOpen();
    if (length <= 0) return;
    // Linux's pwrite on a descriptor opened for appending appends, whatever
    // the offset: the flag is lifted for this one write and put back before
    // anything else writes.
    const bool appends = (m_openFlags & ModeAppend) != 0;
    int statusFlags = 0;
    if (appends) {
        statusFlags = ::fcntl(m_descriptor, F_GETFL);
        // The append flag belongs to the open file, which objects made by Duplicate share, so
        // nothing may write through them until it is restored. If it cannot be lifted, nothing is
        // written.
        if (statusFlags < 0 || ::fcntl(m_descriptor, F_SETFL, statusFlags & ~O_APPEND) != 0) {
            THROW_ERRNO();
        }
    }
    const int rc = HSysPWriteAll(m_descriptor, data, static_cast<size_t>(length), offset);
    // The flag is restored even after a failed write. Since that fcntl call may change errno, the
    // write's own error is kept and put back before it is raised.
    const int writeErrno = errno;
    if (appends && ::fcntl(m_descriptor, F_SETFL, statusFlags) != 0) THROW_ERRNO();
    errno = writeErrno;
    if (rc != 0) THROW_ERRNO();
}

void HFile::Flush() {
    if (m_descriptor == hFileNull || !(m_openFlags & ModeWrite)) return;
    if (HSys().fsync(m_descriptor) != 0) THROW_ERRNO();
}

// Any from other than 0 or 1 counts from the end: Seek(-10, 2) in a file of 100 bytes returns 90.
int32_t HFile::Seek(int32_t offset, int32_t from) {
    CheckOpen();
    int whence = from == 0 ? SEEK_SET : from == 1 ? SEEK_CUR : SEEK_END;
    off_t position = HSys().lseek(m_descriptor, offset, whence);
    if (position < 0) THROW_ERRNO();
    return static_cast<int32_t>(position);
}

void HFile::SeekToBegin() { Seek(0, 0); }

int32_t HFile::SeekToEnd() { return Seek(0, 2); }

int32_t HFile::GetLength() const {
    CheckOpen();
    struct stat st;
    if (HSys().fstat(m_descriptor, &st) != 0) THROW_ERRNO();
    return static_cast<int32_t>(st.st_size);
}

// Growing the file fills the new part with zeros, and the position stays where it was even when
// the file becomes shorter than that.
void HFile::SetLength(int32_t length) {
    CheckOpen();
    if (HSys().ftruncate(m_descriptor, length) != 0) THROW_ERRNO();
}

int32_t HFile::GetPosition() const {
    CheckOpen();
    off_t position = HSys().lseek(m_descriptor, 0, SEEK_CUR);
    if (position < 0) THROW_ERRNO();
    return static_cast<int32_t>(position);
}

HString& HFile::GetFilePath() { return m_path; }

const HString& HFile::GetFilePath() const { return m_path; }

bool HFile::GetFileName(HString& out) const { return HGetFileName(m_path.GetText(), out); }

bool HFile::GetFileTitle(HString& out) const { return HGetFileTitle(m_path.GetText(), out); }

// Works by name, not by descriptor, so it returns false for an attached descriptor, which has no
// path. A time of 0 means now; otherwise access and modification time both get the given value.
bool HFile::SetFileTime(time_t time) {
    if (!IsOpen() || m_path.GetLength() == 0) return false;
    struct utimbuf times = {time, time};
    return ::utime(m_path.GetText(), time == 0 ? nullptr : &times) == 0;
}

// The file position ends up at offset, so a caller that needs its old position must save it. A
// closed file is ignored without an error, and any failure to lock raises lockViolation.
void HFile::LockRange(int32_t offset, int32_t length) {
    if (m_descriptor == hFileNull) return;
    Seek(offset, 0);
    if (HSysLock(m_descriptor, F_WRLCK, offset, length) != 0) {
        HTHROW(HFileException, HFileException::lockViolation);
    }
    Seek(offset, 0);
}

void HFile::UnlockRange(int32_t offset, int32_t length) {
    if (m_descriptor == hFileNull) return;
    Seek(offset, 0);
    if (HSysLock(m_descriptor, F_UNLCK, offset, length) != 0) {
        HTHROW(HFileException, HFileException::lockViolation);
    }
    Seek(offset, 0);
}

// False means the target already exists, this file is closed, or the target could not be opened;
// errors while copying raise instead. An existing target is emptied when failIfExists is false.
// The copy starts at the beginning whatever the current position, which is put back at the end.
bool HFile::CopyTo(const char* targetPath, bool failIfExists) {
    if (failIfExists && targetPath && HFileExists(targetPath)) return false;
    errno = 0;  // a failed existence test is an expected outcome
    if (!IsOpen()) return false;
    HFile target;
    if (!target.Open(targetPath, ModeCreate | ModeWrite | TypeBinary, nullptr)) return false;
    int32_t position = GetPosition();
    SeekToBegin();
    char buffer[4096];
    for (;;) {
        int32_t n = Read(buffer, sizeof buffer);
        if (n <= 0) break;
        target.Write(buffer, n);
    }
    // Closed explicitly so that a failed close raises; the destructor would swallow it.
    target.Close();
    Seek(position, 0);
    return true;
}

// -------------------------------------------------------------- HStdioFile

HStdioFile::HStdioFile() : m_stream(nullptr) {}

// The stream has to be closed at this level: the base destructor knows only the descriptor, and
// bytes still buffered would be lost.
HStdioFile::~HStdioFile() {
    try {
        HStdioFile::Close();
    } catch (...) {
        // A destructor cannot report a failed close.
    }
}

// At most two characters and the terminator, hence the three bytes. ModeWrite gives "w", with
// ModeRead "w+", with ModeAppend "a"; neither ModeCreate nor ModeWrite gives "r".
void HStdioFile::GetModeString(uint32_t flags, char out[3]) {
    int i = 0;
    if (flags & (ModeCreate | ModeWrite)) {
        out[i++] = (flags & ModeAppend) ? 'a' : 'w';
        if (flags & ModeRead) out[i++] = '+';
    } else {
        out[i++] = 'r';
    }
    out[i] = '\0';
}

bool HStdioFile::Open(const char* path, uint32_t flags, HFileException* err) {
    if (m_stream != nullptr) {
        SetCause(err, HFileException::none);
        return false;
    }
    if (!HFile::OpenFile(path, flags, err)) return false;
    char mode[3];
    GetModeString(flags, mode);
    m_stream = OpenStream(m_descriptor, mode);
    if (m_stream == nullptr) {
        // Undoes by hand what OpenFile set up, since HFile::Close may raise while this method
        // reports by its result. The cause is taken before close can change errno.
        int32_t cause = HErrnoToFileCause();
        HSys().close(m_descriptor);
        m_descriptor = hFileNull;
        m_openFlags = 0;
        m_path.SetLength(0);
        SetCause(err, cause);
        return false;
    }
    return true;
}

// Ownership passes only on success: from then on Close also closes the descriptor, while after a
// failure it is still the caller's. There is no path, so methods that need one have nothing to
// work with.
bool HStdioFile::Attach(int32_t descriptor, uint32_t flags, HFileException* err) {
    if (m_stream != nullptr) {
        SetCause(err, HFileException::none);
        return false;
    }
    m_path.SetLength(0);
    if (descriptor == hFileNull) {
        SetCause(err, HFileException::fileNotFound);
        return false;
    }
    char mode[3];
    GetModeString(flags, mode);
    m_stream = OpenStream(descriptor, mode);
    if (m_stream == nullptr) {
        SetCause(err, HErrnoToFileCause());
        return false;
    }
    m_descriptor = descriptor;
    m_openFlags = flags;
    // An appending stream appends through the descriptor's own flag (as
    // fdopen sets it); a positioned write must know whether the descriptor
    // appends, whatever the caller's flags say.
    const int statusFlags = ::fcntl(descriptor, F_GETFL);
    if (statusFlags >= 0 && (flags & ModeAppend) && !(statusFlags & O_APPEND)) {
        ::fcntl(descriptor, F_SETFL, statusFlags | O_APPEND);
    }
    // A descriptor that already had O_APPEND gets ModeAppend here even if flags lack it. Without
    // that, HFile::WriteAt would not lift the flag and its bytes would land at the end of the
    // file.
    if (statusFlags >= 0 && ((statusFlags & O_APPEND) || (flags & ModeAppend))) {
        m_openFlags |= ModeAppend;
    }
    return true;
}

// fclose also closes the descriptor, through StreamClose, so closing it here as well could hit a
// file opened since. The members are reset first because fclose ends the stream even when it
// fails, and it must not be used again.
void HStdioFile::Close() {
    if (m_stream == nullptr) {
        HFile::Close();
        return;
    }
    FILE* stream = m_stream;
    m_stream = nullptr;
    m_descriptor = hFileNull;
    m_openFlags = 0;
    m_path.SetLength(0);
    // fclose writes what the stream still buffers; losing it is an error.
    if (::fclose(stream) != 0) THROW_ERRNO();
}

bool HStdioFile::IsOpen() const { return m_stream != nullptr; }

int32_t HStdioFile::Read(void* buffer, int32_t size) {
    if (m_stream == nullptr) HTHROW(HFileException, HFileException::invalidFile);
    if (size <= 0) return 0;
    size_t n = ::fread(buffer, 1, static_cast<size_t>(size), m_stream);
    // An error after some bytes still returns those bytes; only a call that got nothing raises. A
    // result of 0 therefore means the end of the file or a size that was not positive.
    if (n == 0 && ::ferror(m_stream)) THROW_ERRNO();
    return static_cast<int32_t>(n);
}

// Success may only mean that the bytes reached the buffer; a full disk can show up as late as
// Flush or Close.
void HStdioFile::Write(const void* data, int32_t length) {
    if (m_stream == nullptr) HTHROW(HFileException, HFileException::invalidFile);
    if (length <= 0) return;
    if (::fwrite(data, 1, static_cast<size_t>(length), m_stream) < static_cast<size_t>(length)) {
        THROW_ERRNO();
    }
}

int32_t HStdioFile::ReadAt(int32_t offset, void* buffer, int32_t size) {
    if (m_stream == nullptr) HTHROW(HFileException, HFileException::invalidFile);
    // Written bytes still in the buffer would be missing from the read.
    if (::fflush(m_stream) != 0) THROW_ERRNO();
    return HFile::ReadAt(offset, buffer, size);
}

void HStdioFile::WriteAt(int32_t offset, const void* data, int32_t length) {
    if (m_stream == nullptr) HTHROW(HFileException, HFileException::invalidFile);
    // Buffered bytes flushed after the positioned write would overwrite it;
    // flushing also drops what the stream read ahead, so a later read sees
    // the new bytes.
    if (::fflush(m_stream) != 0) THROW_ERRNO();
    HFile::WriteAt(offset, data, length);
}

// Hands the buffer to the kernel but does not wait for the disk, unlike HFile::Flush, which calls
// fsync.
void HStdioFile::Flush() {
    if (m_stream == nullptr) return;
    if (::fflush(m_stream) != 0) THROW_ERRNO();
}

int32_t HStdioFile::Seek(int32_t offset, int32_t from) {
    if (m_stream == nullptr) HTHROW(HFileException, HFileException::invalidFile);
    int whence = from == 0 ? SEEK_SET : from == 1 ? SEEK_CUR : SEEK_END;
    if (::fseek(m_stream, offset, whence) != 0) THROW_ERRNO();
    long position = ::ftell(m_stream);
    if (position < 0) THROW_ERRNO();
    return static_cast<int32_t>(position);
}

// fstat knows nothing of buffered bytes: with 10 bytes in the file and 5 more waiting to be
// appended, it would say 10 without the flush, not 15.
int32_t HStdioFile::GetLength() const {
    if (m_stream == nullptr) HTHROW(HFileException, HFileException::invalidFile);
    if (::fflush(m_stream) != 0) THROW_ERRNO();
    return HFile::GetLength();
}

// Asks the stream, not the descriptor: after one byte is read, the descriptor may already be a
// whole buffer ahead, while ftell gives 1.
int32_t HStdioFile::GetPosition() const {
    if (m_stream == nullptr) HTHROW(HFileException, HFileException::invalidFile);
    long position = ::ftell(m_stream);
    if (position < 0) THROW_ERRNO();
    return static_cast<int32_t>(position);
}

void HStdioFile::SetLength(int32_t length) {
    if (m_stream == nullptr) HTHROW(HFileException, HFileException::invalidFile);
    // Buffered bytes written after the truncation would extend it again.
    if (::fflush(m_stream) != 0) THROW_ERRNO();
    if (HSys().ftruncate(m_descriptor, length) != 0) THROW_ERRNO();
}

// A line longer than size - 1 bytes comes back in pieces, and only the last one has a line end to
// remove. "ab\r\n" gives "ab", or all four bytes with keepNewline; a CR without LF stays. Null
// stands for the end of the file, a read error or an unusable buffer alike.
char* HStdioFile::ReadLine(char* buffer, int32_t size, bool keepNewline) {
    if (m_stream == nullptr) HTHROW(HFileException, HFileException::invalidFile);
    if (buffer == nullptr || size <= 0) return nullptr;
    if (::fgets(buffer, size, m_stream) == nullptr) return nullptr;
    if (!keepNewline) {
        size_t len = std::strlen(buffer);
        if (len > 0 && buffer[len - 1] == '\n') {
            buffer[--len] = '\0';
            if (len > 0 && buffer[len - 1] == '\r') buffer[--len] = '\0';
        }
    }
    return buffer;
}

// Returns true for an empty line and for a last line without a line end; false means nothing was
// left. With keepNewline a CR LF is reduced to LF, unlike in ReadLine.
bool HStdioFile::ReadString(HString& line, bool keepNewline) {
    if (m_stream == nullptr) HTHROW(HFileException, HFileException::invalidFile);
    line.SetLength(0);
    bool result = false;
    char piece[256];
    while (::fgets(piece, sizeof piece, m_stream) != nullptr) {
        result = true;
        size_t len = std::strlen(piece);
        // A piece that starts with a 0 byte has length 0, and piece[len - 1] would then read
        // outside the array.
        if (len == 0) break;
        line.AppendChars(piece, static_cast<int>(len));
        if (piece[len - 1] != '\n') continue;  // a line longer than the buffer
        // The line end is judged on the whole line, so a CR that ended the
        // previous piece still pairs with this LF.
        int n = line.GetLength();
        // Take 254 characters and CR LF: the first piece holds 255 bytes up to the CR, the second
        // only the LF. Then n is 256, index 254 holds the CR, and the line is cut to 254.
        bool crlf = n >= 2 && line.GetText()[n - 2] == '\r';
        if (!keepNewline) line.Truncate(crlf ? n - 2 : n - 1);
        else if (crlf) line.Delete(n - 2, 1);
        break;
    }
    if (!result && ::ferror(m_stream)) THROW_ERRNO();
    return result;
}

// A negative length means up to the terminator. Any other length is used as given, so text must
// hold that many bytes. A text that starts with a 0 byte counts as empty, whatever the length.
void HStdioFile::WriteString(const char* text, int32_t length) {
    if (text == nullptr || *text == '\0') return;
    if (length < 0) length = static_cast<int32_t>(std::strlen(text));
    Write(text, length);
}

void HStdioFile::WriteString(const HString& text) { WriteString(text.GetText(), text.GetLength()); }

// ---------------------------------------------------------------- HTempFile

bool HTempFile::Open(const char* directory, uint32_t flags, HFileException* err) {
    if (m_descriptor != hFileNull) {
        SetCause(err, HFileException::none);
        return false;
    }
    if (directory == nullptr || *directory == '\0') {
        SetCause(err, HFileException::badPath);
        return false;
    }
    HSeedRandom();
    HString name(directory);
    char last = name.GetText()[name.GetLength() - 1];
    if (last != '/' && last != '\\') name.AppendChar('/');
    HString suffix;
    // The widths are minimums: process 4660 (hex 1234) and random value hex abcdef give
    // "012340000abcdef" and then the six X, which mkstemp requires at the very end.
    suffix.Format("%05x%010xXXXXXX", static_cast<unsigned>(::getpid()),
                  static_cast<unsigned>(HRandom()));
    name += suffix;

    int32_t cause = HFileException::genericException;
    // Only a name that is already taken is worth another try. If all 100 attempts collide, the
    // cause is badPath, which EEXIST maps to.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // mkstemp rewrites the six X; each attempt starts from the template.
        HString candidate(name.GetText(), name.GetLength());
        candidate.Reserve(candidate.GetLength() + 1);
        char* buffer = const_cast<char*>(candidate.GetText());
        // Keeps group and others from reading or writing the new file. The mask belongs to the
        // whole process, so it is put back at once; umask cannot fail and leaves the errno of
        // mkstemp for the check below.
        mode_t old = ::umask(066);
        int fd = HSys().mkstemp(buffer);
        ::umask(old);
        if (fd < 0) {
            cause = HErrnoToFileCause();
            if (errno == EEXIST) continue;
            break;
        }
        if ((flags & ModeDeleteOnOpen) && HSys().unlink(buffer) != 0) {
            cause = HErrnoToFileCause();
            HSys().close(fd);
            break;
        }
        m_descriptor = fd;
        m_openFlags = flags;
        m_path = candidate;
        return true;
    }
    m_path.SetLength(0);
    SetCause(err, cause);
    return false;
}

// ------------------------------------------------------------ HFileIterator

HFileIterator::HFileIterator() : m_file(nullptr), m_length(0), m_offset(0), m_index(0) {}

HFileIterator::~HFileIterator() {}

void HFileIterator::CheckAttached() const {
    if (m_file == nullptr) HTHROW(HFileException, HFileException::invalidFile);
}

// Reads from the file's current position, so callers seek first. Short reads are repeated until
// count bytes or the end. The bytes go through a local buffer, so a Read that raises leaves the
// old window intact, and the length is set by hand because the data may contain 0 bytes.
void HFileIterator::Load(int32_t count) {
    char buffer[WindowSize];
    int32_t total = 0;
    while (total < count) {
        int32_t n = m_file->Read(buffer + total, count - total);
        if (n <= 0) break;
        total += n;
    }
    HStringData* block = m_window.Reserve(WindowSize + 1, false, false);
    std::memcpy(block->Text(), buffer, static_cast<size_t>(total));
    block->length = total;
    block->Text()[total] = '\0';
}

// Fetches one byte outside the window and puts the file position back, so peeking disturbs
// neither.
unsigned char HFileIterator::ReadByteAt(int32_t offset) const {
    int32_t saved = m_file->GetPosition();
    m_file->Seek(offset, 0);
    unsigned char byte = NoByte;
    int32_t n = m_file->Read(&byte, 1);
    m_file->Seek(saved, 0);
    return n == 1 ? byte : NoByte;
}

// The file is borrowed, and its length is taken once, here. Inside the file the window starts at
// the current position with index 0. At or past the end the last window is loaded and the index
// set behind it: with 10 bytes and a larger WindowSize, offset is 0 and index 10, so Retreat can
// step back without another read.
void HFileIterator::Attach(HFile* file) {
    m_file = file;
    m_length = m_offset = m_index = 0;
    m_window.SetLength(0);
    if (file == nullptr) return;
    m_length = file->GetLength();
    int32_t position = file->GetPosition();
    m_offset = position;
    if (position >= m_length) {
        int32_t n = m_length < WindowSize ? m_length : WindowSize;
        m_offset = m_length - n;
        file->Seek(m_offset, 0);
        Load(WindowSize);
        m_index = m_window.GetLength();
    } else {
        Load(WindowSize);
        m_index = 0;
    }
}

// The index is -1 after a step back from the first byte, which gives position -1: neither begin
// nor end.
bool HFileIterator::IsValid() const { return m_index >= 0 && GetPosition() < m_length; }

bool HFileIterator::AtBegin() const { return GetPosition() == 0; }

bool HFileIterator::AtEnd() const { return GetPosition() == m_length; }

int32_t HFileIterator::GetPosition() const { return m_offset + m_index; }

int32_t HFileIterator::GetLength() const { return m_length; }

// NoByte is also a value a file can contain, so only IsValid tells data from the end.
unsigned char HFileIterator::Get() const {
    if (!IsValid()) return NoByte;
    // The file delivered fewer bytes than its length promised when it was attached; the gap reads
    // as 0.
    if (m_index >= m_window.GetLength()) return 0;
    return static_cast<unsigned char>(m_window.GetText()[m_index]);
}

// From index -1 this steps onto the first byte. Behind the last byte of a window the next one
// starts where this one ended; when the file ends there too, the index stays at the window length,
// which makes AtEnd true.
unsigned char HFileIterator::Advance() {
    CheckAttached();
    int32_t windowLength = m_window.GetLength();
    // At the end already: the iterator never moves past it.
    if (m_index >= windowLength && m_offset + windowLength >= m_length) return NoByte;
    ++m_index;
    if (m_index >= windowLength) {
        if (m_offset + windowLength >= m_length) {
            m_index = windowLength;
            return NoByte;
        }
        m_offset += windowLength;
        m_file->Seek(m_offset, 0);
        Load(WindowSize);
        m_index = 0;
    }
    return m_index < m_window.GetLength() ? static_cast<unsigned char>(m_window.GetText()[m_index])
                                          : 0;
}

// Stepping back from the first byte leaves the index at -1, and further calls stay there. At the
// start of a later window exactly the n bytes before it are loaded, so the new window ends where
// the old one began: from offset 40, with a larger WindowSize, it loads 40 bytes at 0 and sets
// index 39.
unsigned char HFileIterator::Retreat() {
    CheckAttached();
    if (m_index < 0) return NoByte;
    int32_t old = m_index--;
    if (old != 0) return Get();
    if (m_offset == 0) return NoByte;
    int32_t n = m_offset < WindowSize ? m_offset : WindowSize;
    m_offset -= n;
    m_file->Seek(m_offset, 0);
    Load(n);
    if (m_window.GetLength() == 0) HTHROW(HFileException, HFileException::badSeek);
    m_index = m_window.GetLength() - 1;
    return Get();
}

// At the last byte of the window the next one is read singly, so the window, and any view into it,
// stays as it is.
unsigned char HFileIterator::PeekNext() const {
    CheckAttached();
    int32_t windowLength = m_window.GetLength();
    if (m_index < windowLength - 1) return static_cast<unsigned char>(m_window.GetText()[m_index + 1]);
    if (m_offset + windowLength >= m_length) return NoByte;
    return ReadByteAt(m_offset + windowLength);
}

unsigned char HFileIterator::PeekPrev() const {
    if (m_index > 0 && m_index - 1 < m_window.GetLength()) {
        return static_cast<unsigned char>(m_window.GetText()[m_index - 1]);
    }
    if (m_offset == 0) return NoByte;
    CheckAttached();
    return ReadByteAt(m_offset - 1);
}

HInputIterator& HFileIterator::Next() {
    Advance();
    return *this;
}

HInputIterator& HFileIterator::Prev() {
    Retreat();
    return *this;
}

// The view points into the window and holds only until the iterator loads another one. With length
// 10 at attachment, a window that now holds 12 bytes and index 4, it covers min(8, 6) = 6 bytes.
std::string_view HFileIterator::BytesInWindow() const {
    const int32_t windowLength = m_window.GetLength();
    if (!IsValid() || m_index >= windowLength) return {};
    // Bytes the file gained since the iterator was attached are past its end.
    const int32_t count = std::min(windowLength - m_index, m_length - GetPosition());
    return std::string_view(m_window.GetText() + m_index, static_cast<size_t>(count));
}

// Runs from the window's first byte up to and including the current one, hence the + 1: index 4
// gives 5 bytes.
std::string_view HFileIterator::BytesBackInWindow() const {
    if (!IsValid() || m_index >= m_window.GetLength()) return {};
    return std::string_view(m_window.GetText(), static_cast<size_t>(m_index) + 1);
}

// Positive when this iterator is further on. The files are not compared, so the result means
// something only for two iterators over the same file.
int32_t HFileIterator::Distance(const HFileIterator& other) const {
    return GetPosition() - other.GetPosition();
}

void HFileIterator::Assign(const HFileIterator& other) {
    // Without this check, Release would drop the very window that is to be assigned. Afterwards
    // both iterators use one file; that works because each seeks to its own offset before it
    // loads.
    if (&other == this) return;
    m_file = other.m_file;
    m_length = other.m_length;
    m_offset = other.m_offset;
    m_index = other.m_index;
    // Shared, never copied by text: a window may start with a 0 byte.
    m_window.Release();
    m_window = other.m_window;
}
