// Fetching one 50 MB message from Dovecot's POP3 server on 127.0.0.1 into a
// file: Pop3ClientRetrieveToFile (connect, login, STAT, RETR streamed to the
// file, QUIT) against Python's poplib doing the same session and writing the
// lines it got to a file, timed inside Python. Both files are checked to be
// the same untimed. The "ours_over_python" counter is our time per fetch over
// Python's; below 1 means we are faster.
//
// The server is Debian's dovecot (package dovecot-pop3d), started with a
// configuration of its own in a temp dir (127.0.0.1 only, a free port,
// passwd-file users, a maildir holding the message, no SSL) and stopped by
// its PID when the program ends.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include <openssl/evp.h>

#include "maillib/MimePart.h"
#include "maillib/Pop3Client.h"

namespace {

namespace fs = std::filesystem;

// 50u << 20 is 52,428,800 bytes, measured on the stored form with LF ends. The form sent over the
// wire is larger, as each line gains a CR.
constexpr size_t kMessageBytes = 50u << 20;
const char* kUser = "bench";
const char* kPassword = "secret";

// The message as stored (LF line ends): a header, then 76-character base64
// lines with a text line starting with a dot now and then, so the transfer
// carries dot-stuffed lines.
std::string MakeMessage() {
    // The double newline at the end is the blank line that closes the header; what the loop
    // appends after it is the body.
    std::string m =
        "Date: Mon, 01 Jan 2024 00:00:00 +0900\nFrom: a@example.com\nTo: bench@example.com\n"
        "Message-ID: <1@pop3bench>\nSubject: pop3 bench\nMime-Version: 1.0\n"
        "Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n";
    // The loop checks the size only between passes, so the last pass can overshoot by up to 108
    // bytes (77 for a base64 line, 31 for the dot line). The extra 4096 covers that without a
    // reallocation.
    m.reserve(kMessageBytes + 4096);
    // A fixed seed makes the message the same on every run, so timings of different runs compare
    // the same bytes.
    std::mt19937 rng(7);
    // 57 raw bytes encode to 57 / 3 * 4 = 76 characters with no padding. The 80-byte line buffer
    // also has to hold the NUL that EVP_EncodeBlock writes after them.
    unsigned char raw[57];
    unsigned char line[80];
    size_t count = 0;
    while (m.size() < kMessageBytes) {
        for (auto& b : raw) b = static_cast<unsigned char>(rng());
        const int n = EVP_EncodeBlock(line, raw, sizeof raw);
        m.append(reinterpret_cast<char*>(line), static_cast<size_t>(n));
        m += '\n';
        if (++count % 1000 == 0) m += ".a line that starts with a dot\n";
    }
    return m;
}

// Lets the kernel choose a port and reads it back. The socket is closed before returning, since
// Dovecot has to bind the port itself.
uint16_t FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port field is still zero here, which asks the kernel for any unused port; getsockname
    // then fills in the one it chose.
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// Probes by completing a TCP connection and dropping it at once, without reading the greeting. The
// constructor polls with it to learn when the server listens.
bool CanConnect(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// Reads the bytes unchanged, so CRLF ends survive for the comparison. A file that can't be opened
// gives an empty string, which then fails the check against the expected message.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Owns the temp dir and the server process. The constructor does the whole setup and sets ready_
// as its last step, so any early return leaves ready_ false and error_ as the reason; the
// destructor copes with a setup that stopped halfway.
class Dovecot {
public:
    Dovecot() {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char tmpl[] = "/tmp/pop3bench.XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return;
        dir_ = tmpl;
        // mkdtemp creates the directory with mode 0700. Without the wider mode the dovecot user
        // could not reach the maildir below it.
        chmod(dir_.c_str(), 0755);
        const passwd* pw = getpwnam("dovecot");
        if (pw == nullptr) {
            error_ = "no dovecot user (is dovecot-pop3d installed?)";
            return;
        }
        const uid_t uid = pw->pw_uid;
        const gid_t gid = pw->pw_gid;
        const std::string home = dir_ + "/home";
        const std::string maildir = home + "/Maildir";
        // The empty first entry stands for the home directory itself, so that it gets its own
        // chown. The mail process runs under this uid and needs to write its index files here.
        for (const char* sub : {"", "/Maildir", "/Maildir/cur", "/Maildir/new", "/Maildir/tmp"}) {
            fs::create_directories(home + sub);
            chown((home + sub).c_str(), uid, gid);
        }
        const std::string message = MakeMessage();
        size_t lines = 0;
        // Each LF will be sent as CRLF, so the number of lines is exactly the number of bytes the
        // message grows by.
        for (char c : message) lines += c == '\n';
        // Maildir names carry the sizes: S= is the file's size and W= its size with CRLF ends, so
        // 100 bytes in 4 lines would give S=100,W=104. Both must fit the content written below.
        // The suffix ":2,S" marks the message as seen, as is usual in cur.
        const std::string file = maildir + "/cur/1700000000.M1P1.pop3bench,S=" + std::to_string(message.size()) +
                                 ",W=" + std::to_string(message.size() + lines) + ":2,S";
        // The stream is a temporary, closed at the end of the statement, so the data is written
        // out before the server starts. The same holds for the users file and the configuration.
        std::ofstream(file, std::ios::binary) << message;
        chown(file.c_str(), uid, gid);

        // The passwd-file fields are user, password, uid, gid, an empty gecos, home and an empty
        // shell. One file serves both the passdb and the userdb below.
        std::ofstream(dir_ + "/users") << kUser << ":{PLAIN}" << kPassword << ":" << uid << ":" << gid << "::"
                                       << home << "::\n";
        port_ = FreePort();
        const std::string conf = dir_ + "/dovecot.conf";
        // Run, state and log paths all lie in the temp dir, which keeps this instance apart from
        // an installed one. first_valid_uid is lowered because the mail user is a system account
        // with a low uid, and port 0 turns the pop3s listener off.
        std::ofstream(conf) << "base_dir = " << dir_ << "/run\n"
                            << "state_dir = " << dir_ << "/state\n"
                            << "log_path = " << dir_ << "/dovecot.log\n"
                            << "protocols = pop3\n"
                            << "listen = 127.0.0.1\n"
                            << "ssl = no\n"
                            << "disable_plaintext_auth = no\n"
                            << "auth_mechanisms = plain\n"
                            << "first_valid_uid = 1\n"
                            << "default_internal_user = dovecot\n"
                            << "default_login_user = dovenull\n"
                            << "mail_location = maildir:" << maildir << "\n"
                            << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " << dir_
                            << "/users\n}\n"
                            << "userdb {\n  driver = passwd-file\n  args = username_format=%u " << dir_
                            << "/users\n}\n"
                            << "service pop3-login {\n  inet_listener pop3 {\n    address = 127.0.0.1\n    port = "
                            << port_ << "\n  }\n  inet_listener pop3s {\n    port = 0\n  }\n}\n";
        // The -F option keeps Dovecot in the foreground, so pid_ stays the PID of its master
        // process and the later waitpid and SIGTERM reach it.
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            execl("/usr/sbin/dovecot", "dovecot", "-c", conf.c_str(), "-F", static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit skips the exit handlers and stdio buffers
            // copied from the parent; the parent notices the exit in its polling loop.
            _exit(127);
        }
        // Up to 200 tries with 50 ms between them, so roughly 10 seconds before giving up.
        for (int i = 0; i < 200 && !CanConnect(port_); ++i) {
            int status = 0;
            // WNOHANG returns the PID only once the child has ended, and reaps it. pid_ is then
            // reset so that the destructor doesn't signal or wait for a PID that is no longer
            // ours.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                error_ = "dovecot exited; see " + dir_ + "/dovecot.log";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The loop also ends when its tries run out, so the port is tested once more. pid_ is kept
        // here, and the destructor stops the process.
        if (!CanConnect(port_)) {
            error_ = "dovecot did not listen";
            return;
        }
        // CRLF line ends as delivered, dots as in the message.
        expected_.reserve(message.size() + lines);
        for (char c : message) {
            if (c == '\n') expected_ += '\r';
            expected_ += c;
        }
        ready_ = true;
    }
    // The server is stopped and waited for before its directory goes, as it may still write there.
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~Dovecot() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (!dir_.empty()) {
            std::error_code ec;
            fs::remove_all(dir_, ec);
        }
    }
    bool ready() const { return ready_; }
    const std::string& error() const { return error_; }
    uint16_t port() const { return port_; }
    const std::string& dir() const { return dir_; }
    const std::string& expected() const { return expected_; }

private:
    std::string dir_;
    // This text stays when mkdtemp fails, the one early return that sets no message of its own.
    std::string error_ = "dovecot could not be set up";
    std::string expected_;
    uint16_t port_ = 0;
    // Positive only while there is a child to stop; it is also -1 after a failed fork.
    pid_t pid_ = -1;
    bool ready_ = false;
};

// The server starts on the first call, so it isn't started when main returns early on bad
// arguments. Both benchmarks share it, and it is stopped at program exit.
Dovecot& Server() {
    static Dovecot server;
    return server;
}

double g_oursSeconds = 0;  // mean time per fetch of our client, for the ratio

// One whole session: login, STAT, RETR into the file, QUIT.
bool FetchOurs(const std::string& path) {
    Pop3Client c;
    Pop3ClientInit(&c);
    // The && chain sends STAT only after a successful connect and login.
    bool ok = Pop3ClientSetServer(&c, kUser, kPassword, "127.0.0.1", Server().port(), 0) == 1 &&
              Pop3ClientStat(&c, 0) == 1;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    MimePart header;
    MimePartInit(&header);
    ok = ok && fd >= 0 && Pop3ClientRetrieveToFile(&c, 0, fd, &header, 0) == 1;
    // Quit stands on the left of && so that it runs even when an earlier step failed; the result
    // still needs both.
    ok = Pop3ClientQuit(&c) == 1 && ok;
    if (fd >= 0) close(fd);
    MimePartFree(&header);
    Pop3ClientFree(&c);
    return ok;
}

void BM_Pop3RetrieveToFile(benchmark::State& state) {
    if (!Server().ready()) {
        state.SkipWithError(Server().error().c_str());
        return;
    }
    const std::string path = Server().dir() + "/ours.eml";
    if (!FetchOurs(path) || ReadAll(path) != Server().expected()) {  // untimed check, warms the index
        state.SkipWithError("our fetched file differs from the message");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!FetchOurs(path)) {
            state.SkipWithError("fetch failed");
            break;
        }
        // The span covers all of FetchOurs, including opening and closing the file. It is handed
        // over by SetIterationTime because the benchmark is registered with manual time.
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        total += s;
        state.SetIterationTime(s);
    }
    g_oursSeconds = total / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(Server().expected().size()));
    state.counters["ours_s"] = g_oursSeconds;
}

// The peer: poplib in one python3 process per fetch; the session and the
// file write are timed inside Python, the interpreter start is not.
const char* kPython = R"(
import poplib, sys, time
host, port, user, password, path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
t0 = time.perf_counter()
p = poplib.POP3(host, port)
p.user(user)
p.pass_(password)
p.stat()
resp, lines, octets = p.retr(1)
with open(path, 'wb') as f:
    f.write(b'\r\n'.join(lines))
    f.write(b'\r\n')
p.quit()
print(time.perf_counter() - t0)
)";

// Returns the seconds the script printed, or -1 when the shell, the interpreter or the session
// failed.
double FetchPython(const std::string& path) {
    // The script travels in an environment variable that the shell expands inside double quotes,
    // so its own quotes and newlines need no escaping.
    const std::string cmd = "python3 -c \"$POP3BENCH_PY\" 127.0.0.1 " + std::to_string(Server().port()) + " " +
                            kUser + " " + kPassword + " '" + path + "'";
    setenv("POP3BENCH_PY", kPython, 1);
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return -1;
    char out[64] = {};
    const bool got = std::fgets(out, sizeof out, p) != nullptr;
    // pclose comes first so that the process is reaped even when nothing was read. An exception in
    // the script gives a nonzero status.
    if (pclose(p) != 0 || !got) return -1;
    return std::atof(out);
}

void BM_PythonPoplib(benchmark::State& state) {
    if (!Server().ready()) {
        state.SkipWithError(Server().error().c_str());
        return;
    }
    const std::string path = Server().dir() + "/python.eml";
    // poplib strips line ends and dot-stuffing, and the script puts CRLF back after each line, so
    // the file can be compared with the same expected bytes as ours.
    if (FetchPython(path) < 0 || ReadAll(path) != Server().expected()) {
        state.SkipWithError("python's fetched file differs from the message");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        const double s = FetchPython(path);
        if (s < 0) {
            state.SkipWithError("python fetch failed");
            break;
        }
        total += s;
        state.SetIterationTime(s);
    }
    const double mean = total / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(Server().expected().size()));
    state.counters["python_s"] = mean;
    // The ratio is left out when our benchmark didn't run first, for example under a filter that
    // selects only this one. With 0.05 s for ours and 0.2 s for Python it would be 0.25.
    if (g_oursSeconds > 0) state.counters["ours_over_python"] = g_oursSeconds / mean;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Ours first; its mean per fetch feeds the ratio. Both are timed per
    // fetch (ours here, Python's inside Python).
    benchmark::RegisterBenchmark("BM_Pop3RetrieveToFile", BM_Pop3RetrieveToFile)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(5);
    benchmark::RegisterBenchmark("BM_PythonPoplib", BM_PythonPoplib)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(5);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
