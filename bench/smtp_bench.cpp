// Sending a message with a 1,000-line body and a 10 MB attachment to a
// discarding SMTP sink on 127.0.0.1: SmtpMessageSend (which encodes base64,
// converts and queues as it goes) against a raw send loop of the same message
// bytes (base64 made beforehand with OpenSSL's EVP_EncodeBlock) over the same
// SMTP dialogue. Both sides are timed in wall time (the sink works in a
// thread of its own while the sender waits for its replies), in paired
// rounds: each round times one send of each, one right after the other,
// taking turns at going first, after an untimed send of each. ratio = the
// median of the rounds' ratios ours / raw (the inverse of the ratio of the
// two throughputs); ours_ms and raw_ms are the median times of a send.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/PairedRounds.h"
#include "maillib/MimeBuffer.h"
#include "maillib/SmtpMessage.h"

namespace {

constexpr size_t kAttachmentBytes = 10u << 20;
constexpr int kBodyLines = 1000;

// An SMTP server that answers every command with success and discards the
// DATA text, serving connections until it is stopped.
class DiscardSink {
public:
    DiscardSink() {
        signal(SIGPIPE, SIG_IGN);
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(listen_, 8);
        socklen_t len = sizeof addr;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~DiscardSink() {
        stop_ = true;
        thread_.join();
        close(listen_);
    }
    uint16_t port() const { return port_; }

private:
    void Run() {
        while (!stop_) {
            pollfd pfd{listen_, POLLIN, 0};
            if (poll(&pfd, 1, 100) != 1) continue;
            const int fd = accept(listen_, nullptr, nullptr);
            if (fd >= 0) Serve(fd);
        }
    }
    static void Reply(int fd, const char* text) { send(fd, text, std::strlen(text), MSG_NOSIGNAL); }
    static void Serve(int fd) {
        Reply(fd, "220 sink ready\r\n");
        std::string pending;
        bool data = false;
        std::string tail;  // the last bytes of DATA text, to find the end mark
        static char chunk[1 << 20];
        for (;;) {
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            if (data) {
                tail.append(chunk, static_cast<size_t>(n));
                const size_t end = tail.find("\r\n.\r\n");
                if (end == std::string::npos) {
                    if (tail.size() > 8) tail.erase(0, tail.size() - 8);
                    continue;
                }
                pending = tail.substr(end + 5);
                tail.clear();
                data = false;
                Reply(fd, "250 discarded\r\n");
            } else {
                pending.append(chunk, static_cast<size_t>(n));
            }
            size_t nl;
            while (!data && (nl = pending.find("\r\n")) != std::string::npos) {
                const std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 2);
                if (line == "DATA") {
                    Reply(fd, "354 go ahead\r\n");
                    data = true;
                    tail = "\r\n" + pending;
                    pending.clear();
                } else if (line == "QUIT") {
                    Reply(fd, "221 bye\r\n");
                    close(fd);
                    return;
                } else {
                    Reply(fd, "250 ok\r\n");
                }
            }
        }
        close(fd);
    }

    int listen_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

DiscardSink& Sink() {
    static DiscardSink sink;
    return sink;
}

const std::string& Attachment() {
    static const std::string data = [] {
        std::string d(kAttachmentBytes, '\0');
        std::mt19937 rng(11);
        for (auto& b : d) b = static_cast<char>(rng());
        return d;
    }();
    return data;
}

const std::string& Body() {
    static const std::string body = [] {
        std::string b;
        for (int i = 0; i < kBodyLines; ++i) b += "This is line " + std::to_string(i) + " of the notification text.\n";
        return b;
    }();
    return body;
}

// The message text as the library writes it (header shape, body lines,
// 72-character base64 lines), with the final dot.
const std::string& RawMessage() {
    static const std::string text = [] {
        std::string t =
            "Date: Mon, 01 Jan 2024 00:00:00 +0900\r\nFrom: a@example.com\r\nTo: b@example.com\r\n"
            "Message-ID: <1@bench>\r\nSubject: bench\r\nMime-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"------------ABCDEFGHIJKLMNOPQRSTUVWX\"\r\n\r\n"
            "--------------ABCDEFGHIJKLMNOPQRSTUVWX\r\nContent-Type: text/plain; charset=iso-2022-jp\r\n"
            "Content-Transfer-Encoding: 7bit\r\n\r\n";
        const std::string& body = Body();
        size_t start = 0;
        while (start < body.size()) {
            const size_t end = body.find('\n', start);
            t += body.substr(start, end - start) + "\r\n";
            start = end + 1;
        }
        t += "\r\n--------------ABCDEFGHIJKLMNOPQRSTUVWX\r\n"
             "Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
             "Content-Transfer-Encoding: base64\r\n"
             "Content-Disposition: attachment; filename=\"data.bin\"\r\n\r\n";
        const std::string& a = Attachment();
        unsigned char line[80];
        for (size_t off = 0; off < a.size(); off += 54) {
            const int n = EVP_EncodeBlock(line, reinterpret_cast<const unsigned char*>(a.data()) + off,
                                          static_cast<int>(std::min<size_t>(54, a.size() - off)));
            t.append(reinterpret_cast<char*>(line), static_cast<size_t>(n));
            t += "\r\n";
        }
        t += "--------------ABCDEFGHIJKLMNOPQRSTUVWX--\r\n.\r\n";
        return t;
    }();
    return text;
}

// The rounds of one repetition; a round takes some 20 ms.
constexpr int kRounds = 250;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The peer: the same dialogue by hand, the prepared bytes in one send loop.
bool RawSend(const std::string& text) {
    char reply[4096];
    auto command = [&](int fd, const char* line) {
        if (line != nullptr) send(fd, line, std::strlen(line), MSG_NOSIGNAL);
        return recv(fd, reply, sizeof reply, 0) > 0;
    };
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(Sink().port());
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              command(fd, nullptr) && command(fd, "HELO bench\r\n") &&
              command(fd, "MAIL FROM:<a@example.com>\r\n") &&
              command(fd, "RCPT TO:<b@example.com>\r\n") && command(fd, "DATA\r\n");
    size_t done = 0;
    while (ok && done < text.size()) {
        const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    ok = ok && command(fd, nullptr) && command(fd, "QUIT\r\n");
    close(fd);
    return ok;
}

void BM_SmtpMessageSend(benchmark::State& state) {
    const std::string& text = RawMessage();
    SmtpMessage m;
    SmtpMessageInit(&m);
    SmtpMessageSetFrom(&m, "a@example.com");
    SmtpMessageAddTo(&m, "b@example.com");
    SmtpMessageSetSubject(&m, "bench");
    SmtpMessageSetBody(&m, Body().c_str(), "text/plain");
    SmtpMessageAddAttachment(&m, Attachment().data(), static_cast<int32_t>(Attachment().size()),
                             "application/octet-stream", "data.bin", 0);
    SmtpSetServer(&m, "127.0.0.1", Sink().port(), 0);
    bool failed = false;
    auto ours = [&]() {
        const auto start = Clock::now();
        failed |= !SmtpMessageSend(&m, nullptr);
        return Seconds(start);
    };
    auto raw = [&]() {
        const auto start = Clock::now();
        failed |= !RawSend(text);
        return Seconds(start);
    };
    std::vector<double> ratios, oursTimes, rawTimes;
    for (auto _ : state) {
        // The first send of each side meets its buffers and the sink's
        // socket state unwarmed: untimed.
        ours();
        raw();
        const bench_pairs::Pairs pairs = bench_pairs::Alternate(kRounds, ours, raw);
        if (failed) {
            state.SkipWithError("send failed");
            break;
        }
        ratios.push_back(pairs.Ratio());
        oursTimes.push_back(pairs.Ours());
        rawTimes.push_back(pairs.Peer());
        state.SetIterationTime(pairs.OursTotal());
    }
    SmtpMessageFree(&m);
    if (failed) return;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRounds *
                            static_cast<int64_t>(text.size()));
    state.counters["ratio"] = bench_pairs::Median(ratios);
    state.counters["ours_ms"] = bench_pairs::Median(oursTimes) * 1e3;
    state.counters["raw_ms"] = bench_pairs::Median(rawTimes) * 1e3;
}
BENCHMARK(BM_SmtpMessageSend)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
