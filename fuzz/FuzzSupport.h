// What the libFuzzer targets share: the seed corpus each target makes with
// the library's own writers, and a few helpers for inputs that must become
// files or be split into parts.
//
// Seeds: a target defines fuzz::MakeSeeds, which appends its seed inputs
// (valid records, sessions, files) to a list. Run with the environment
// variable QORIN_FUZZ_SEED_DIR set to a directory, the target writes them
// there as seed-<n> and exits instead of fuzzing (scripts/fuzz does this
// before every run). A target without seeds writes none.
#ifndef FUZZ_FUZZSUPPORT_H_
#define FUZZ_FUZZSUPPORT_H_

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fuzz {

// Defined by a target that has seeds.
void MakeSeeds(std::vector<std::string>& seeds) __attribute__((weak));

// Stops the run the way libFuzzer reports a crash: a property the code
// promises did not hold. The message tells which.
[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

inline void Check(bool holds, const char* what) {
    if (!holds) Fail(what);
}

// The state a target keeps across inputs (a Run with an `installation`, a
// count of `runs` and an Open() that makes a fresh installation): opened at
// the first input and again every reopenEvery inputs, since a store that
// grows with every input would slow every later run; its installation is
// closed when the process exits.
template <class Run>
Run& SharedRun(int reopenEvery) {
    // Never destroyed: the exit handler reads it after static destructors
    // may have run.
    static Run* const run = new Run();
    static const bool closedAtExit = [] {
        std::atexit([] { run->installation.reset(); });
        return true;
    }();
    (void)closedAtExit;
    if (run->installation == nullptr || ++run->runs % reopenEvery == 0) run->Open();
    return *run;
}

// Removes path, and whatever lies under it, when the process exits
// normally, so that runs leave nothing behind in /tmp.
inline void RemoveAtExit(const std::string& path) {
    // Never destroyed: the exit handler reads it after static destructors
    // may have run.
    static auto* paths = new std::vector<std::string>;
    if (paths->empty()) {
        std::atexit([] {
            for (const std::string& p : *paths) {
                std::error_code ignored;
                std::filesystem::remove_all(p, ignored);
            }
        });
    }
    for (const std::string& p : *paths) {
        if (p == path) return;
    }
    paths->push_back(path);
}

// A file name of this process under /tmp, removed when the process exits.
inline std::string TempPath(const char* stem, const char* suffix = "") {
    std::string path = std::string("/tmp/") + stem + "_" + std::to_string(getpid()) + suffix;
    RemoveAtExit(path);
    return path;
}

inline bool WriteFile(const std::string& path, const void* data, size_t size) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool ok = std::fwrite(data, 1, size, out) == size;
    return std::fclose(out) == 0 && ok;
}

inline std::string ReadFile(const std::string& path) {
    std::string text;
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return text;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) text.append(chunk, got);
    std::fclose(in);
    return text;
}

// The input cut at every occurrence of `separator` (a NUL-free text); the
// parts never hold the separator. Seeds join their parts the same way.
inline std::vector<std::string> Split(const uint8_t* data, size_t size, const std::string& separator,
                                      size_t maxParts) {
    std::vector<std::string> parts;
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (parts.size() + 1 < maxParts) {
        const size_t at = input.find(separator, start);
        if (at == std::string::npos) break;
        parts.push_back(input.substr(start, at - start));
        start = at + separator.size();
    }
    parts.push_back(input.substr(start));
    return parts;
}

inline std::string Join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) out += separator;
        out += parts[i];
    }
    return out;
}

}  // namespace fuzz

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    const char* dir = std::getenv("QORIN_FUZZ_SEED_DIR");
    if (dir == nullptr || *dir == '\0') return 0;
    std::vector<std::string> seeds;
    if (fuzz::MakeSeeds != nullptr) fuzz::MakeSeeds(seeds);
    for (size_t i = 0; i < seeds.size(); ++i) {
        const std::string path = std::string(dir) + "/seed-" + std::to_string(i);
        if (!fuzz::WriteFile(path, seeds[i].data(), seeds[i].size())) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            std::exit(1);
        }
    }
    std::printf("%zu seeds written to %s\n", seeds.size(), dir);
    std::exit(0);
}

#endif  // FUZZ_FUZZSUPPORT_H_
