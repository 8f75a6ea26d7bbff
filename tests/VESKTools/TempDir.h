/*
 * Gives a test its own scratch directory: the constructor makes it and notes the current one,
 * Enter moves into it, and the destructor undoes both.
 */
#ifndef TESTS_VESKTOOLS_TEMPDIR_H_
#define TESTS_VESKTOOLS_TEMPDIR_H_

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "VESKTools/internal/HSysCalls.h"

// A fresh directory under /tmp, removed with its contents afterwards; the
// current directory and the system-call table are restored too.
class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so the template must be a writable
        // array.
        char name[] = "/tmp/vesk_test_XXXXXX";
        path_ = ::mkdtemp(name);
        char cwd[4096];
        cwd_ = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
    }
    ~TempDir() {
        // The working directory is put back before the removal, so the process is not left inside
        // a deleted directory; the error_code overload keeps remove_all from throwing out of the
        // destructor.
        HSysReset();
        if (::chdir(cwd_.c_str()) != 0) {
        }
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    void Enter() const {
        if (::chdir(path_.c_str()) != 0) std::abort();
    }
    void Write(const std::string& name, const std::string& content) const {
        std::ofstream(*this / name, std::ios::binary) << content;
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(*this / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string path_;
    std::string cwd_;
};

#endif  // TESTS_VESKTOOLS_TEMPDIR_H_
