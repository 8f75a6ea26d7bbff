// Fetching a 50 MB body from Python's http.server on 127.0.0.1: the
// HttpService "Request" (HTTP client over CSocketIO, 32 KiB receive blocks,
// the response body grown in place) against libcurl fetching the same URL
// into memory in the same run. The "ours_over_curl" counter is our time per
// fetch over curl's; the aim is at most 1.5. Both bodies are checked for
// their length untimed. The server is started by the program (a child
// process printing its port) and stopped by its PID at the end.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "VESKTools/HVector.h"
#include "server/HHttpClient.h"

#ifdef QORIN_HAVE_CURL
#include <curl/curl.h>
#endif

namespace {

// 52,428,800 bytes. The number goes to the server script as its argument, and each fetched body's
// length is compared with it; the script sends it as 800 chunks of 65,536 bytes.
constexpr size_t kBodyBytes = 50u * 1024 * 1024;

// Binding to port 0 lets the kernel pick a free port, which the script prints for Start to read.
// The flush matters because stdout is a pipe here: a buffered line would leave Start waiting.
const char* kServer = R"PY(
import sys, http.server, socketserver
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.0'
    def log_message(self, *a): pass
    def do_GET(self):
        n = int(sys.argv[1])
        self.send_response_only(200)
        self.send_header('Content-Length', str(n))
        self.end_headers()
        chunk = b'x' * 65536
        while n > 0:
            self.wfile.write(chunk[:min(n, 65536)]); n -= 65536
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
s = S(('127.0.0.1', 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)PY";

struct ServerProcess {
    pid_t pid = -1;
    int port = 0;
    std::string script;

    // Returns true once the child has reported its port. When a step before that fails, port stays
    // 0, which the benchmark tests before it fetches.
    bool Start() {
        char path[] = "/tmp/http_bench_XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0) return false;
        const std::string text = kServer;
        if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
        close(fd);
        script = path;
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            const std::string size = std::to_string(kBodyBytes);
            execlp("python3", "python3", script.c_str(), size.c_str(), static_cast<char*>(nullptr));
            // Reached only when execlp fails. _exit skips the exit handlers and stdio buffers that
            // the child copied from the parent.
            _exit(127);
        }
        // While the parent held this write end, a child that died without printing would never
        // give fgets an end of file, and Start would hang.
        close(fds[1]);
        FILE* out = fdopen(fds[0], "r");
        char line[32] = {0};
        if (out == nullptr || std::fgets(line, sizeof line, out) == nullptr) return false;
        std::fclose(out);
        port = std::atoi(line);
        return port > 0;
    }
    ~ServerProcess() {
        // The guard also covers a failed fork: kill with -1 would signal every process this user
        // may signal.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!script.empty()) unlink(script.c_str());
    }
};

// Started on first use; its destructor at exit stops the server.
ServerProcess& Server() {
    static ServerProcess server;
    // The static makes this a single attempt; after a failure later calls get the same object and
    // do not retry.
    static const bool started = [] {
        const bool ok = server.Start();
        if (!ok) std::fprintf(stderr, "http.server did not start\n");
        return ok;
    }();
    (void)started;
    return server;
}

// The argument list for Invoke: index 0 is the method, any other index the URL.
class Args : public HVector {
public:
    Args(const char* method, const std::string& url) : m_method(method), m_url(url.c_str()) {}
    int32_t GetCount() override { return 2; }
    const HValue& GetAt(int32_t i) override { return i == 0 ? m_method : m_url; }

private:
    HValue m_method;
    HValue m_url;
};

std::string Url() { return "http://127.0.0.1:" + std::to_string(Server().port) + "/big"; }

// Only Invoke is inside the clock; building the service and its arguments is not. A failed fetch
// shows through the length left in bytes.
double OursOnce(size_t& bytes) {
    HHttpService service;
    Args args("GET", Url());
    const auto start = std::chrono::steady_clock::now();
    service.Invoke("Request", &args);
    const auto end = std::chrono::steady_clock::now();
    bytes = service.GetResponse().GetBody().length;
    return std::chrono::duration<double>(end - start).count();
}

#ifdef QORIN_HAVE_CURL
// libcurl aborts the transfer unless the callback returns the full byte count it was handed.
size_t Collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

double CurlOnce(size_t& bytes) {
    CURL* curl = curl_easy_init();
    std::string body;
    const std::string url = Url();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const auto start = std::chrono::steady_clock::now();
    curl_easy_perform(curl);
    const auto end = std::chrono::steady_clock::now();
    curl_easy_cleanup(curl);
    bytes = body.size();
    return std::chrono::duration<double>(end - start).count();
}
#endif

void BM_HttpServiceRequest50MB(benchmark::State& state) {
    if (Server().port == 0) {
        state.SkipWithError("no server");
        return;
    }
    double ours = 0, curl = 0;
    int runs = 0;
    for (auto _ : state) {
        size_t bytes = 0;
        const double t = OursOnce(bytes);
        // With UseManualTime this is the reported time, so the curl fetch below does not enter it.
        state.SetIterationTime(t);
        if (bytes != kBodyBytes) {
            state.SkipWithError("short body");
            return;
        }
        ours += t;
#ifdef QORIN_HAVE_CURL
        state.PauseTiming();
        size_t curlBytes = 0;
        curl += CurlOnce(curlBytes);
        if (curlBytes != kBodyBytes) state.SkipWithError("curl: short body");
        state.ResumeTiming();
#endif
        ++runs;
    }
    // Widened before multiplying, as 41 runs would already exceed a 32-bit int.
    state.SetBytesProcessed(static_cast<int64_t>(runs) * static_cast<int64_t>(kBodyBytes));
    // Both sums cover the same number of fetches, so their quotient is the per-fetch ratio: 0.6 s
    // over 0.5 s gives 1.2. Without libcurl the sum stays 0 and the counter is left out.
    if (curl > 0) state.counters["ours_over_curl"] = ours / curl;
}
BENCHMARK(BM_HttpServiceRequest50MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
