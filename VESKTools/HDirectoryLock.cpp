#include "VESKTools/HDirectoryLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "VESKTools/HPool.h"
#include "VESKTools/internal/HSysCalls.h"

namespace {

// Pause between tries while another process holds the lock; holders keep
// it only while they make one file.
constexpr int32_t kRetryMilliseconds = 10;

}  // namespace

HDirectoryLock::~HDirectoryLock() { Unlock(); }

bool HDirectoryLock::Lock(const char* directory, int32_t waitSeconds) {
    Unlock();
    if (directory == nullptr || *directory == '\0') return false;
    int fd = HSys().open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    const int64_t tries = static_cast<int64_t>(waitSeconds > 0 ? waitSeconds : 0) * 1000 /
                              kRetryMilliseconds + 1;
    for (int64_t i = 0; i < tries; ++i) {
        if (i > 0) HSleepMilliseconds(kRetryMilliseconds);
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            m_descriptor = fd;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) break;
    }
    int saved = errno;
    HSys().close(fd);
    errno = saved;
    return false;
}

void HDirectoryLock::Unlock() {
    if (m_descriptor < 0) return;
    // Closing the only descriptor of the open directory releases the lock.
    HSys().close(m_descriptor);
    m_descriptor = -1;
}
