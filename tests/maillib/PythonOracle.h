// Runs a Python 3 script as an independent oracle: the script reads the input
// file named by sys.argv[1] and prints its answer, which the test compares
// with the library's result. Tests skip when python3 is not available
// (and fail in CI, see TestComponents.h).
#ifndef TESTS_MAILLIB_PYTHONORACLE_H_
#define TESTS_MAILLIB_PYTHONORACLE_H_

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "TestComponents.h"

namespace oracle {

// python3 with its email package; in CI a missing one fails the running
// test.
inline bool HavePython() { return test_components::HavePython("email"); }

inline std::string WriteTemp(const std::string& content) {
    char path[] = "/tmp/maillib_oracle_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    return path;
}

// Output of `python3 script input`, or "" with *ok false on failure;
// environment (e.g. "TZ=UTC") is set for the script when not empty.
inline std::string RunPython(const std::string& script, const std::string& input, bool* ok,
                             const std::string& environment = "") {
    const std::string scriptPath = WriteTemp(script);
    const std::string inputPath = WriteTemp(input);
    std::string out;
    *ok = false;
    if (!scriptPath.empty() && !inputPath.empty()) {
        const std::string cmd = (environment.empty() ? "" : "env " + environment + " ") +
                                "python3 " + scriptPath + " " + inputPath;
        if (FILE* f = popen(cmd.c_str(), "r")) {
            char chunk[65536];
            size_t n;
            while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) out.append(chunk, n);
            *ok = pclose(f) == 0;
        }
    }
    unlink(scriptPath.c_str());
    unlink(inputPath.c_str());
    return out;
}

inline std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string h;
    for (unsigned char c : bytes) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

inline std::string Unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

}  // namespace oracle

#endif  // TESTS_MAILLIB_PYTHONORACLE_H_
