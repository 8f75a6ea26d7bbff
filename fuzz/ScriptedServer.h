// A scripted mail server on 127.0.0.1 for the client session targets. One
// listening socket serves the whole run; each Serve call takes one
// connection on a thread and answers it from a list of replies: the first
// reply is sent at once (the greeting), each later one when the client has
// sent a command line. After the last reply, or when the client sends
// nothing for a moment (it is still waiting for the rest of a reply that
// never comes), the server closes the connection, so no session ever waits
// out the client's time-out. With `dataBlocks`, a command line "DATA" whose
// reply started with '3' is followed by the message text up to the line
// ".", which takes no reply of its own.
#ifndef FUZZ_SCRIPTEDSERVER_H_
#define FUZZ_SCRIPTEDSERVER_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace fuzz {

class ScriptedServer {
public:
    explicit ScriptedServer(bool dataBlocks) : dataBlocks_(dataBlocks) {
        signal(SIGPIPE, SIG_IGN);
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(listen_, 8) != 0 ||
            getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            std::abort();
        }
        port_ = ntohs(addr.sin_port);
    }

    uint16_t port() const { return port_; }

    // Starts serving one connection with these replies.
    void Serve(std::vector<std::string> replies) {
        replies_ = std::move(replies);
        commands.clear();
        dataText.clear();
        dataEnded = false;
        thread_ = std::thread([this] { Run(); });
    }
    // Waits until the connection is closed (or none came).
    void Finish() {
        if (thread_.joinable()) thread_.join();
    }

    // Every command line received, without its line break.
    std::vector<std::string> commands;
    // The message text received after DATA, as sent (stuffed), without the
    // line "." that ends it.
    std::string dataText;
    bool dataEnded = false;  // the line "." was received after DATA

private:
    static constexpr int kIdleMs = 50;
    static constexpr int kAcceptMs = 2000;

    void Run() {
        pollfd accepting{listen_, POLLIN, 0};
        if (poll(&accepting, 1, kAcceptMs) != 1) return;
        const int fd = accept(listen_, nullptr, nullptr);
        if (fd < 0) return;
        std::string pending;
        bool inData = false;
        for (size_t next = 0; next < replies_.size(); ++next) {
            bool afterData = false;
            if (next > 0) {
                std::string line;
                if (!ReadLine(fd, pending, &line)) break;
                if (inData) {
                    // The message text ends with the line ".".
                    while (line != ".") {
                        dataText += raw;
                        if (!ReadLine(fd, pending, &line)) goto done;
                    }
                    inData = false;
                    afterData = true;
                    dataEnded = true;
                } else {
                    commands.push_back(line);
                }
            }
            const std::string& reply = replies_[next];
            if (!SendAll(fd, reply)) break;
            if (dataBlocks_ && !afterData && !commands.empty() && commands.back() == "DATA" && !reply.empty() &&
                reply[0] == '3') {
                inData = true;
            }
        }
    done:
        shutdown(fd, SHUT_WR);
        // Let the client read what was sent before the socket goes.
        char chunk[4096];
        pollfd draining{fd, POLLIN, 0};
        while (poll(&draining, 1, kIdleMs) == 1 && recv(fd, chunk, sizeof chunk, 0) > 0) {
        }
        close(fd);
    }

    // One line (LF-terminated, a CR before it dropped; `raw` keeps the line
    // as it came); false when the client closed or stayed silent.
    bool ReadLine(int fd, std::string& pending, std::string* line) {
        for (;;) {
            const size_t lf = pending.find('\n');
            if (lf != std::string::npos) {
                raw = pending.substr(0, lf + 1);
                *line = pending.substr(0, lf);
                if (!line->empty() && line->back() == '\r') line->pop_back();
                pending.erase(0, lf + 1);
                return true;
            }
            pollfd readable{fd, POLLIN, 0};
            if (poll(&readable, 1, kIdleMs) != 1) return false;
            char chunk[65536];
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            pending.append(chunk, static_cast<size_t>(n));
        }
    }

    static bool SendAll(int fd, const std::string& data) {
        size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    std::string raw;
    bool dataBlocks_;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::vector<std::string> replies_;
    std::thread thread_;
};

}  // namespace fuzz

#endif  // FUZZ_SCRIPTEDSERVER_H_
