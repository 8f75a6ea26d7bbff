#ifndef VESKTOOLS_HDIRECTORYLOCK_H_
#define VESKTOOLS_HDIRECTORYLOCK_H_

#include <cstdint>

// An exclusive lock on a directory, held from a successful Lock until
// Unlock or destruction, so that processes making files in one directory
// take turns. It is a flock(2) lock on the directory's own descriptor:
// directories cannot be opened for writing, which byte-range locks need,
// and flock locks never interfere with the byte-range locks SQLite and the
// file classes hold on files inside. The kernel drops it when the holder
// dies, so a killed process never leaves the directory locked.
class HDirectoryLock {
public:
    HDirectoryLock() = default;
    ~HDirectoryLock();
    HDirectoryLock(const HDirectoryLock&) = delete;
    HDirectoryLock& operator=(const HDirectoryLock&) = delete;

    // Takes the lock, waiting up to waitSeconds for another holder (0 = one
    // try). False when the directory cannot be opened or the wait ran out
    // (errno EWOULDBLOCK).
    bool Lock(const char* directory, int32_t waitSeconds);
    void Unlock();
    bool IsLocked() const { return m_descriptor >= 0; }

private:
    int m_descriptor = -1;
};

#endif  // VESKTOOLS_HDIRECTORYLOCK_H_
