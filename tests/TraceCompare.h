#ifndef TESTS_TRACECOMPARE_H_
#define TESTS_TRACECOMPARE_H_

// Shared by the tests that run one script two ways and compare what each
// way answered (a trace, line by line) and the store file it left.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

// The whole file's bytes ("" when it cannot be read).
inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first line where the traces part (both lines, cut short), or "".
inline std::string FirstDifference(const std::string& a, const std::string& b) {
    std::istringstream inA(a), inB(b);
    std::string lineA, lineB;
    for (int32_t n = 1;; ++n) {
        const bool moreA = static_cast<bool>(std::getline(inA, lineA));
        const bool moreB = static_cast<bool>(std::getline(inB, lineB));
        if (!moreA && !moreB) return "";
        if (moreA != moreB || lineA != lineB) {
            return "line " + std::to_string(n) + ": " + lineA.substr(0, 200) + " | " +
                   lineB.substr(0, 200);
        }
    }
}

#endif  // TESTS_TRACECOMPARE_H_
