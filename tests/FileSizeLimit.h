#ifndef TESTS_FILESIZELIMIT_H_
#define TESTS_FILESIZELIMIT_H_

// A write the system refuses, made real: while an instance lives, the
// process's soft file-size limit (RLIMIT_FSIZE) is lowered and SIGXFSZ is
// ignored, so that every write to a regular file past the limit fails with
// EFBIG, as on a full disk. The destructor restores both; the hard limit is
// never touched, so raising the soft one again needs no privilege.

#include <sys/resource.h>

#include <csignal>

namespace test_components {

class LoweredFileSizeLimit {
public:
    explicit LoweredFileSizeLimit(rlim_t bytes) {
        m_saved = getrlimit(RLIMIT_FSIZE, &m_limit) == 0;
        m_previous = std::signal(SIGXFSZ, SIG_IGN);
        if (!m_saved) return;
        struct rlimit lowered = m_limit;
        lowered.rlim_cur = bytes;
        m_lowered = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~LoweredFileSizeLimit() {
        if (m_lowered) setrlimit(RLIMIT_FSIZE, &m_limit);
        std::signal(SIGXFSZ, m_previous);
    }
    LoweredFileSizeLimit(const LoweredFileSizeLimit&) = delete;
    LoweredFileSizeLimit& operator=(const LoweredFileSizeLimit&) = delete;

    bool IsLowered() const { return m_lowered; }

private:
    struct rlimit m_limit {};
    bool m_saved = false;
    bool m_lowered = false;
    void (*m_previous)(int) = SIG_DFL;
};

}  // namespace test_components

#endif  // TESTS_FILESIZELIMIT_H_
