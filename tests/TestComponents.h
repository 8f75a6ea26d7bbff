#ifndef TESTS_TESTCOMPONENTS_H_
#define TESTS_TESTCOMPONENTS_H_

// The real components tests check our code against (python3 and its
// modules, aiosmtpd, dovecot, chromium, the source tree's oracle scripts).
// A test whose component is missing skips outside CI; with CI=true it
// fails, so a CI run can never pass on checks it did not make. Every test
// that needs such a component goes through these helpers.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace test_components {

// CI=true (or 1) in the environment.
inline bool InCI() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && (std::strcmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0);
}

// Passes available through; a missing component in CI also records a
// failure of the running test, so that callers which then skip, return or
// leave a check out still fail.
inline bool Available(bool available, const std::string& what) {
    if (!available && InCI()) ADD_FAILURE() << what << " is missing, and CI=true requires it";
    return available;
}

// python3 can import every module of the comma-separated list ("" checks
// python3 alone).
inline bool PythonHas(const std::string& modules) {
    const std::string statement = modules.empty() ? "pass" : "import " + modules;
    const std::string command = "python3 -c '" + statement + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// The same, through Available.
inline bool HavePython(const std::string& modules = "") {
    return Available(PythonHas(modules), modules.empty() ? "python3" : "python3 with " + modules);
}

// The standard output of a shell command; *status (when given) receives
// pclose's status, -1 when the command could not be started.
inline std::string CommandOutput(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        if (status != nullptr) *status = -1;
        return out;
    }
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    const int code = pclose(pipe);
    if (status != nullptr) *status = code;
    return out;
}

// For a forked child about to exec a helper program: signal dispositions
// that the test process set to "ignore" (the request layer ignores SIGTERM
// and SIGPIPE) and its blocked mask survive exec, so the helper would never
// end on the SIGTERM its owner sends. Back to the defaults.
inline void RestoreDefaultSignals() {
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGQUIT}) std::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Loads the page file in headless chromium (a child in its own process
// group, stopped by its ID after two minutes), lets its scripts run and
// answers the DOM chromium printed; false when chromium did not finish.
// The profile lives under `workDir`, which the caller removes.
inline bool ChromiumDom(const std::string& pageFile, const std::string& workDir,
                        std::string* dom) {
    const std::string out = workDir + "/chromium_dom.txt";
    const std::string profile = "--user-data-dir=" + workDir + "/chromium_profile";
    const std::string url = "file://" + pageFile;
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        setpgid(0, 0);
        RestoreDefaultSignals();
        if (std::freopen(out.c_str(), "wb", stdout) == nullptr) _exit(126);
        if (std::freopen("/dev/null", "wb", stderr) == nullptr) _exit(126);
        execlp("chromium", "chromium", "--headless", "--no-sandbox", "--disable-gpu",
               "--no-first-run", profile.c_str(), "--dump-dom", url.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 1200 && !ended; ++i) {  // up to two minutes
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
        } else {
            usleep(100000);
        }
    }
    if (!ended) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
        return false;
    }
    *dom = CommandOutput("cat '" + out + "'");
    return true;
}

// chromium is on PATH.
inline bool HaveChromium() {
    return std::system("command -v chromium >/dev/null 2>&1") == 0;
}

// A server on 127.0.0.1 accepts a connection on the port.
inline bool CanConnectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// A helper program run as a child (standard streams on /dev/null, killed
// with the test process), stopped by its process ID when the object ends:
// SIGTERM, then SIGKILL after three seconds.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Start(const char* program, const std::vector<std::string>& args) {
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            RestoreDefaultSignals();
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test process
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program, argv.data());
            _exit(77);
        }
        return true;
    }
    // The exit status once the child has ended (128 for a signal), else -1.
    int Ended() {
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        }
        return -1;
    }
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 300 && Ended() < 0 && pid_ > 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
};

}  // namespace test_components

// Ends the running test when `available` is false: a skip outside CI, a
// failure with CI=true.
#define REQUIRE_COMPONENT(available, what)                                          \
    do {                                                                            \
        if (!(available)) {                                                         \
            if (::test_components::InCI()) {                                        \
                GTEST_FAIL() << (what) << " is missing, and CI=true requires it"; \
            }                                                                       \
            GTEST_SKIP() << (what) << " is missing";                                \
        }                                                                           \
    } while (0)

#endif  // TESTS_TESTCOMPONENTS_H_
