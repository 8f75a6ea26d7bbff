// Loopback HTTP servers for the HTTP client tests, written with Python's
// http.server: started as child processes that print their port, stopped by
// their process ID. Only 127.0.0.1 is used.
//
// Routes of the server: /echo answers 200 with the raw request bytes as the
// body; /status/N answers N with a header "X-Capital: Yes"; /slow sends the
// status line, waits 50 ms, then the rest; /redirect/N redirects N times
// (absolute Location) and then echoes; /relative redirects to "/echo";
// /nolocation answers 302 without Location; /cross/PORT redirects to
// /echo on 127.0.0.1:PORT; /big/N answers N bytes of "x".
// The proxy forwards plain requests unchanged to the host of their URL and
// opens CONNECT tunnels.
#ifndef TESTS_SERVER_PYHTTPSERVER_H_
#define TESTS_SERVER_PYHTTPSERVER_H_

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TestComponents.h"

namespace pyhttp {

// The raw string hands backslashes and quotes to Python unchanged, so \r\n is an escape there and
// not here. Tee records each byte the handler reads; route reads the Content-Length body before it
// replies, so an echo holds the request line, headers and body. A proxied absolute URL is first
// cut down to its path. HTTP/1.0 closes the connection after each reply, which ends the /slow body
// that has no length. Port 0 lets the system pick a free port, and the flush matters because
// Python buffers output to a pipe.
inline const char* Script() {
    return R"PY(
import sys, ssl, time, socket, threading, socketserver, http.server

class Tee:
    def __init__(self, f):
        self.f = f; self.data = b''
    def readline(self, *a):
        line = self.f.readline(*a); self.data += line; return line
    def read(self, *a):
        d = self.f.read(*a); self.data += d; return d
    def __getattr__(self, n):
        return getattr(self.f, n)

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.0'
    def log_message(self, *a):
        pass
    def setup(self):
        super().setup()
        self.rfile = Tee(self.rfile)
    def reply(self, code, body=b'', headers=()):
        self.send_response_only(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        if self.command != 'HEAD':
            self.wfile.write(body)
    def route(self):
        n = int(self.headers.get('Content-Length') or 0)
        if n:
            self.rfile.read(n)
        p = self.path
        if '://' in p:
            p = '/' + p.split('://', 1)[1].split('/', 1)[1]
        host = self.server.server_address
        base = '%s://127.0.0.1:%d' % (SCHEME, host[1])
        if p.startswith('/status/'):
            self.reply(int(p[8:]), b'status body', [('X-Capital', ' Yes ')])
        elif p == '/slow':
            self.wfile.write(b'HTTP/1.0 200 OK\r\n'); self.wfile.flush(); time.sleep(0.05)
            self.wfile.write(b'X-Slow: 1\r\n\r\nslow body')
        elif p.startswith('/redirect/'):
            k = int(p[10:])
            if k > 0:
                self.reply(302, b'', [('Location', '%s/redirect/%d' % (base, k - 1))])
            else:
                self.reply(200, self.rfile.data)
        elif p == '/relative':
            self.reply(302, b'', [('Location', '/echo')])
        elif p == '/nolocation':
            self.reply(302, b'')
        elif p.startswith('/cross/'):
            self.reply(302, b'', [('Location', 'http://127.0.0.1:%s/echo' % p[7:])])
        elif p.startswith('/big/'):
            n = int(p[5:])
            self.send_response_only(200); self.send_header('Content-Length', str(n)); self.end_headers()
            chunk = b'x' * 65536
            while n > 0:
                self.wfile.write(chunk[:min(n, 65536)]); n -= 65536
        else:
            self.reply(200, self.rfile.data)
    do_GET = do_POST = do_HEAD = route

class Proxy(socketserver.StreamRequestHandler):
    def handle(self):
        head = b''
        while b'\r\n\r\n' not in head:
            d = self.request.recv(65536)
            if not d:
                return
            head += d
        line = head.split(b'\r\n', 1)[0].split(b' ')
        if line[0] == b'CONNECT':
            h, port = line[1].rsplit(b':', 1)
            up = socket.create_connection((h.decode(), int(port)))
            self.request.sendall(b'HTTP/1.0 200 Connection established\r\n\r\n')
            def pump(a, b):
                try:
                    while True:
                        d = a.recv(65536)
                        if not d:
                            break
                        b.sendall(d)
                except OSError:
                    pass
                try:
                    b.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
            t = threading.Thread(target=pump, args=(up, self.request)); t.start()
            pump(self.request, up); t.join(); up.close()
            return
        url = line[1].decode()
        hostport = url.split('://', 1)[1].split('/', 1)[0]
        h, port = hostport.rsplit(':', 1)
        up = socket.create_connection((h, int(port)))
        up.sendall(head)
        while True:
            d = up.recv(65536)
            if not d:
                break
            self.request.sendall(d)
        up.close()

class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

class ProxyServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

mode = sys.argv[1]
SCHEME = 'https' if mode == 'https' else 'http'
if mode == 'proxy':
    srv = ProxyServer(('127.0.0.1', 0), Proxy)
else:
    srv = Server(('127.0.0.1', 0), Handler)
    if mode == 'https':
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[2], sys.argv[3])
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
print(srv.server_address[1], flush=True)
srv.serve_forever()
)PY";
}

// One server process.
class Server {
public:
    Server() = default;
    ~Server() { Stop(); }
    // A copy would signal the same process and delete the same script a second time.
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // mode "http", "https" (with PEM certificate and key) or "proxy".
    bool Start(const std::string& mode, const std::string& cert = "", const std::string& key = "") {
        // mkstemp writes the real name over the X characters, so this must be a writable array and
        // not a pointer to a literal.
        char path[] = "/tmp/pyhttp_XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0) return false;
        const std::string script = Script();
        // A short write counts as a failure too, since Python would otherwise run a truncated
        // script.
        if (write(fd, script.data(), script.size()) != static_cast<ssize_t>(script.size())) {
            close(fd);
            return false;
        }
        close(fd);
        // From here on Stop deletes the script, even when a later step makes Start fail.
        script_ = path;
        // The pipe carries the child's standard output, on which the script prints its port.
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            // Ignored signals stay ignored across exec, so signal handling has to be put right
            // before execlp.
            test_components::RestoreDefaultSignals();
            dup2(pipeFds[1], 1);
            // Descriptor 1 now holds the write end, so both original descriptors can go.
            close(pipeFds[0]);
            close(pipeFds[1]);
            // The script sees mode as sys.argv[1]. The certificate and key are passed in every
            // mode, possibly as empty strings, but are read only for "https".
            execlp("python3", "python3", script_.c_str(), mode.c_str(), cert.c_str(), key.c_str(),
                   static_cast<char*>(nullptr));
            // Reached only when execlp fails. _exit skips the exit handlers and stdio buffers
            // copied from the test process; the parent then reads end of file and Start returns
            // false.
            _exit(127);
        }
        // While the parent kept its own write end open, a child that died without printing would
        // never produce end of file, and fgets would hang.
        close(pipeFds[1]);
        FILE* out = fdopen(pipeFds[0], "r");
        char line[64] = {0};
        // Blocks until the child prints its port or exits. The socket is already listening when
        // the port is printed, so a client may connect as soon as Start returns true.
        const bool ok = out != nullptr && std::fgets(line, sizeof line, out) != nullptr;
        // This also closes the read end of the pipe, which the script no longer needs after its
        // single line.
        if (out != nullptr) std::fclose(out);
        // atoi stops at the newline, so "40123\n" gives 40123. No line, as after a failed fork or
        // exec, gives 0 and so a false result.
        port_ = ok ? std::atoi(line) : 0;
        return port_ > 0;
    }

    // May be called repeatedly, and the destructor calls it as well: each part checks its own
    // field and then resets it.
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Waiting reaps the child, so no zombie remains and the process has ended before its
            // script is deleted.
            waitpid(pid_, nullptr, 0);
            // Forgetting the ID keeps a second Stop from signalling an unrelated process that has
            // since been given the same number.
            pid_ = -1;
        }
        if (!script_.empty()) {
            unlink(script_.c_str());
            script_.clear();
        }
    }

    // Zero until a Start succeeds; Stop leaves the last value in place.
    int port() const { return port_; }
    std::string Url(const std::string& path, const char* scheme = "http") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    // Greater than zero only while there is a child to stop.
    pid_t pid_ = -1;
    int port_ = 0;
    std::string script_;
};

}  // namespace pyhttp

#endif  // TESTS_SERVER_PYHTTPSERVER_H_
