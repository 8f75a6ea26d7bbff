// A scripted TCP server on 127.0.0.1 for the socket, TLS and POP3 tests: it
// listens on a free port, accepts connections one after another on a thread
// and hands each to the test's script. The script talks through Peer, which
// can switch to TLS with a server context the test made.
#ifndef TESTS_MAILLIB_LOOPBACKSERVER_H_
#define TESTS_MAILLIB_LOOPBACKSERVER_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include <chrono>

namespace loopback {

class Peer {
public:
    explicit Peer(int fd) : fd_(fd) {}
    ~Peer() {
        if (ssl_ != nullptr) {
            SSL_shutdown(ssl_);
            SSL_free(ssl_);
        }
        if (fd_ >= 0) close(fd_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Server side of a TLS handshake; false when it failed.
    bool StartTls(SSL_CTX* ctx) {
        ssl_ = SSL_new(ctx);
        SSL_set_fd(ssl_, fd_);
        return SSL_accept(ssl_) == 1;
    }
    void Send(const std::string& data) {
        size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ssl_ != nullptr
                                  ? SSL_write(ssl_, data.data() + done, static_cast<int>(data.size() - done))
                                  : send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    // One line with its CR LF removed; false when the client closed.
    bool ReadLine(std::string* line) {
        line->clear();
        for (;;) {
            const size_t nl = pending_.find("\r\n");
            if (nl != std::string::npos) {
                *line = pending_.substr(0, nl);
                pending_.erase(0, nl + 2);
                return true;
            }
            char chunk[4096];
            const ssize_t n = ssl_ != nullptr ? SSL_read(ssl_, chunk, sizeof chunk)
                                              : recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            pending_.append(chunk, static_cast<size_t>(n));
        }
    }
    // Reads a line and checks it; false (and the line kept) on a mismatch.
    bool Expect(const std::string& want) {
        std::string line;
        if (!ReadLine(&line)) return false;
        lines.push_back(line);
        return line == want;
    }
    // Waits until the client closes (or `ms` pass); everything read is kept.
    void Drain(int ms = 2000) {
        pollfd pfd{fd_, POLLIN, 0};
        while (poll(&pfd, 1, ms) == 1) {
            char chunk[4096];
            const ssize_t n = ssl_ != nullptr ? SSL_read(ssl_, chunk, sizeof chunk)
                                              : recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            pending_.append(chunk, static_cast<size_t>(n));
        }
    }
    void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    const std::string& pending() const { return pending_; }
    SSL* ssl() const { return ssl_; }

    std::vector<std::string> lines;

private:
    int fd_;
    SSL* ssl_ = nullptr;
    std::string pending_;
};

class Server {
public:
    // Serves `connections` connections, each with `script`.
    explicit Server(std::function<void(Peer&)> script, int connections = 1)
        : script_(std::move(script)) {
        // The server side writes with SSL_write, which would raise SIGPIPE
        // when a client has gone; the library guards its own writes.
        signal(SIGPIPE, SIG_IGN);
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(listen_, 8);
        socklen_t len = sizeof addr;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this, connections] {
            for (int i = 0; i < connections; ++i) {
                pollfd pfd{listen_, POLLIN, 0};
                if (poll(&pfd, 1, 20000) != 1) return;
                const int fd = accept(listen_, nullptr, nullptr);
                if (fd < 0) return;
                Peer peer(fd);
                script_(peer);
                ++served_;
            }
        });
    }
    ~Server() { Join(); }
    void Join() {
        if (thread_.joinable()) thread_.join();
        if (listen_ >= 0) close(listen_);
        listen_ = -1;
    }
    uint16_t port() const { return port_; }
    int served() const { return served_; }

private:
    std::function<void(Peer&)> script_;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::atomic<int> served_{0};
    std::thread thread_;
};

}  // namespace loopback

#endif  // TESTS_MAILLIB_LOOPBACKSERVER_H_
