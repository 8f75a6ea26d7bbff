#ifndef TESTS_E2E_CRASHTRIALSUPPORT_H_
#define TESTS_E2E_CRASHTRIALSUPPORT_H_

// What the crash trials share: the seed and the number of kill points from
// the environment (QORIN_CRASH_SEED repeats a run), kill moments drawn from
// the shortest of a few reference runs, and the count of kills that landed
// inside the work, printed at the end.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace crash_trial {

inline unsigned EnvNumber(const char* name, unsigned fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? static_cast<unsigned>(std::strtoul(text, nullptr, 10))
                                            : fallback;
}

// The seed of this run (QORIN_CRASH_SEED, else a fresh one), printed with
// the number of kill points so that a failing run can be repeated.
inline unsigned Seed(const std::string& trial, unsigned trials) {
    const unsigned seed = EnvNumber("QORIN_CRASH_SEED", std::random_device{}());
    std::cout << "[ crash trial ] " << trial << ": QORIN_CRASH_SEED=" << seed
              << " QORIN_CRASH_TRIALS=" << trials << std::endl;
    ::testing::Test::RecordProperty("crash_seed", static_cast<int>(seed));
    return seed;
}

// Kill moments, measured from the start of the process: after its start-up
// (the shortest seen) and before the shortest reference run ended. Under
// load a run takes longer than it did alone; moments spread over the
// shortest one land inside the work of (nearly) every run.
class KillMoments {
public:
    // One reference run: its start-up and its work, from the process start.
    void AddReference(std::chrono::microseconds startUp, std::chrono::microseconds work) {
        m_startUp = m_references == 0 ? startUp : std::min(m_startUp, startUp);
        m_work = m_references == 0 ? work : std::min(m_work, work);
        ++m_references;
    }
    std::chrono::microseconds StartUp() const { return m_startUp; }
    std::chrono::microseconds Work() const { return m_work; }
    std::chrono::microseconds Draw(std::mt19937& random) const {
        std::uniform_int_distribution<int64_t> moment(0, std::max<int64_t>(m_work.count() - 1, 0));
        return m_startUp + std::chrono::microseconds(moment(random));
    }

private:
    std::chrono::microseconds m_startUp{0};
    std::chrono::microseconds m_work{0};
    int m_references = 0;
};

// Counts the kills and those that landed inside the work; prints the count.
class KillCount {
public:
    void Add(bool inside) {
        ++m_kills;
        if (inside) ++m_inside;
    }
    int Inside() const { return m_inside; }
    void Print(const std::string& trial) const {
        std::cout << "[ crash trial ] " << trial << ": " << m_inside << " of " << m_kills
                  << " kills landed inside the run" << std::endl;
        ::testing::Test::RecordProperty("kills_inside", m_inside);
    }

private:
    int m_kills = 0;
    int m_inside = 0;
};

}  // namespace crash_trial

#endif  // TESTS_E2E_CRASHTRIALSUPPORT_H_
