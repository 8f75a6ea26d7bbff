#ifndef TESTS_E2E_REPAIRINSTALLATION_H_
#define TESTS_E2E_REPAIRINSTALLATION_H_

// Generated installations for running the built program as a separate
// process: the generator (tools/make_sample.py), the program linked into
// the installation, its log and output, and the independent Python reader
// of the stored rows (tests/e2e/sample_reader.py).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "odb/HObjectRegister.h"
#include "odb/HPersist.h"

namespace repair_e2e {

// The repair reads the "Libraries" maps: the DWORD map class must be
// registered in the program.
inline bool DWordMapRegistered() {
    HPersist* map = HObjectRegisterBase::CreateByName(nullptr, "DWordMap");
    delete map;
    return map != nullptr;
}

#define REQUIRE_DWORD_MAP() \
    ASSERT_TRUE(::repair_e2e::DWordMapRegistered()) << "class \"DWordMap\" is not registered"

inline std::string SourceDir() {
    if (const char* dir = std::getenv("QORIN_SOURCE_DIR")) return dir;
    const std::string self = __FILE__;
    return self.substr(0, self.rfind("/tests/e2e/"));
}

inline std::string BinaryDir() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return ".";
    std::string self(path, static_cast<size_t>(n));
    return self.substr(0, self.rfind('/'));
}

// Where installations are made: /dev/shm when it is a writable directory
// with room to spare, else /tmp. Killing a process loses nothing the kernel
// already holds on either, so the runs and crash trials behave alike; in
// memory the program's fsync per user costs nothing and the tests stay fast.
inline std::string ScratchParent() {
    constexpr unsigned long long kNeededBytes = 512ull << 20;
    struct statvfs fs;
    if (access("/dev/shm", W_OK) == 0 && statvfs("/dev/shm", &fs) == 0 &&
        static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize >= kNeededBytes) {
        return "/dev/shm";
    }
    return "/tmp";
}

inline std::string Shell(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// "[name yyyy-mm-dd hh:mm:ss] " at the start of the line.
inline bool HasLogPrefix(const std::string& line, const std::string& name) {
    const std::string head = "[" + name + " ";
    if (line.size() < head.size() + 21 || line.compare(0, head.size(), head) != 0) return false;
    const std::string stamp = line.substr(head.size(), 21);
    const char* form = "dddd-dd-dd dd:dd:dd] ";
    for (size_t i = 0; i < stamp.size(); ++i) {
        if (form[i] == 'd' ? !isdigit(static_cast<unsigned char>(stamp[i])) : stamp[i] != form[i]) {
            return false;
        }
    }
    return true;
}

struct Result {
    int status = -1;
    std::string output;
};

// A generated installation in a temporary directory with the program linked
// into it, since the tool takes its installation root from its own path.
class Installation {
public:
    explicit Installation(const std::string& arguments,
                          const std::string& programName = "RepairDBNotification") {
        MakeRoot(programName);
        generated_ =
            Shell("python3 " + SourceDir() + "/tools/make_sample.py " + root_ + " " + arguments);
    }
    // A copy of another installation's generated files (faster than
    // generating the same installation again).
    struct CopyOf {
        const Installation& source;
    };
    explicit Installation(CopyOf copy,
                          const std::string& programName = "RepairDBNotification") {
        MakeRoot(programName);
        generated_ = copy.source.generated_;
        Shell("cp -a " + copy.source.root_ + "/vesk5 " + copy.source.root_ + "/qorin.ini " +
              root_ + "/");
    }
    ~Installation() { Shell("rm -rf " + root_); }

    const std::string& Root() const { return root_; }
    const std::string& Generated() const { return generated_; }

    // Runs the program to its end (or starts it, with `wait` false).
    Result Run(const std::vector<std::string>& arguments = {},
               const std::map<std::string, std::string>& environment = {}) {
        pid_t pid = Start(arguments, environment);
        return Finish(pid);
    }

    pid_t Start(const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& environment = {}) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return -1;
        pid_t pid = fork();
        if (pid == 0) {
            dup2(pipeFds[1], 1);
            close(pipeFds[0]);
            close(pipeFds[1]);
            // The tool keeps its log in the working directory, as when an
            // administrator starts it in the installation directory.
            if (chdir(root_.c_str()) != 0) _exit(126);
            unsetenv("REQUEST_METHOD");
            if (fileSizeLimit_ > 0) {
                // Writes past the limit fail with EFBIG instead of killing.
                signal(SIGXFSZ, SIG_IGN);
                rlimit limit{fileSizeLimit_, fileSizeLimit_};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            for (const auto& [key, value] : environment) setenv(key.c_str(), value.c_str(), 1);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program_.c_str()));
            for (const std::string& word : arguments)
                argv.push_back(const_cast<char*>(word.c_str()));
            argv.push_back(nullptr);
            execv(program_.c_str(), argv.data());
            _exit(127);
        }
        close(pipeFds[1]);
        outputFd_ = pipeFds[0];
        return pid;
    }

    Result Finish(pid_t pid) {
        Result result;
        char buffer[4096];
        ssize_t n;
        while ((n = read(outputFd_, buffer, sizeof(buffer))) > 0) result.output.append(buffer, n);
        close(outputFd_);
        int status = 0;
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        return result;
    }

    // The reader's lines: "user ..." states, and with rows the row hashes.
    std::vector<std::string> Read(bool rows) const {
        std::vector<std::string> out;
        for (const std::string& line :
             Lines(Shell("python3 " + SourceDir() + "/tests/e2e/sample_reader.py " + root_))) {
            if (rows || line.rfind("row ", 0) != 0) out.push_back(line);
        }
        return out;
    }

    // The reader's file checks: "integrity NAME RESULT" for every database
    // file and "leftover NAME" for a temporary file of a creation.
    std::vector<std::string> Check() const {
        std::vector<std::string> out;
        for (const std::string& line :
             Lines(Shell("python3 " + SourceDir() + "/tests/e2e/sample_reader.py " + root_ +
                         " --check"))) {
            if (line.rfind("integrity ", 0) == 0 || line.rfind("leftover ", 0) == 0) {
                out.push_back(line);
            }
        }
        return out;
    }

    // The log's messages without their "[name yyyy-mm-dd hh:mm:ss] " prefix;
    // a line of another form is kept whole so that the comparison shows it.
    std::vector<std::string> Log(const std::string& name = "RepairDBNotification") const {
        std::ifstream in(root_ + "/" + name + ".log");
        std::stringstream text;
        text << in.rdbuf();
        std::vector<std::string> messages;
        for (const std::string& line : Lines(text.str())) {
            if (HasLogPrefix(line, name)) {
                messages.push_back(line.substr(name.size() + 23));
            } else {
                messages.push_back("unprefixed: " + line);
            }
        }
        return messages;
    }

    // Caps the size of every file the next runs write (0: no cap).
    void SetFileSizeLimit(rlim_t bytes) { fileSizeLimit_ = bytes; }

    bool Exists(const std::string& relative) const {
        struct stat st;
        return stat((root_ + "/" + relative).c_str(), &st) == 0;
    }

private:
    void MakeRoot(const std::string& programName) {
        std::string pattern = ScratchParent() + "/qorin_e2e_XXXXXX";
        root_ = mkdtemp(pattern.data());
        program_ = root_ + "/" + programName;
        EXPECT_EQ(0, symlink((BinaryDir() + "/RepairDBNotification").c_str(), program_.c_str()));
    }

    std::string root_;
    std::string program_;
    std::string generated_;
    int outputFd_ = -1;
    rlim_t fileSizeLimit_ = 0;
};

inline std::vector<std::string> Frame(const std::string& root, const std::string& name,
                               const std::vector<std::string>& work) {
    std::vector<std::string> lines = {"Start " + root + "/" + name + ".log", "Set maintenance"};
    lines.insert(lines.end(), work.begin(), work.end());
    lines.insert(lines.end(), {"End", "Exit maintenance", "Exit"});
    return lines;
}

}  // namespace repair_e2e

#endif  // TESTS_E2E_REPAIRINSTALLATION_H_
