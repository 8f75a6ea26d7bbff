// Growth of the mail library's work with its input, where a fault once made it
// grow with the square of the input: each benchmark times the same work at a
// size and at ten times that size and reports growth_ratio = time of the
// large / time of the small. Linear work reads 10 to 20 (the large size's
// memory is out of the caches and is new to the process); work that grows
// with the square of the input reads about 100.
//
// - BM_MimeSplitGrowth: MimeMessageParse of a multipart message of 3,000 and
//   30,000 small parts (the children array once moved for every child, and
//   the delimiter search started again from the part's start).
// - BM_MimeAppendGrowth: MimeBufferAppend of 63-byte lines, 6.3 MB and 63 MB
//   of them (the buffer once grew by a fixed step).
// - BM_ReplyLineGrowth/0 (SMTP) and /1 (POP3): CSocketIO's ReadSmtpReply and
//   ReadPop3Status of one reply line of 4 MB and 40 MB from a server on
//   127.0.0.1 (the line end was searched from the line's start after every
//   read). Both reply lines are made once before the timing; a timing
//   holds the connection, the server's send and the client's read. The
//   sizes are timed in rounds instead, in processor time (see
//   TenfoldRounds): timed minutes apart in wall time, the small size's
//   fastest run moved by half with other work on the machine and the ratio
//   with it.
// - BM_Pop3LongLineGrowth: Pop3ClientRetrieveToFile of a message whose body
//   is one line of 2 MB and 20 MB, sent in 16 KiB pieces by a server that
//   lists it as 100 bytes (the buffer grew by the listed size, and the line
//   was searched again from its start).
//
// Each timing is the fastest of three runs at its size (the reply lines:
// rounds), the small size run ten times as often, so that both sizes are
// timed over the same amount of linear work. The sizes are those at which
// the figure holds still: below a few megabytes the small size fits the
// caches and the ratio swings widely.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "bench/PairedRounds.h"
#include "maillib/CSocketIO.h"
#include "maillib/MimeBuffer.h"
#include "maillib/MimePart.h"
#include "maillib/Pop3Client.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds of one run of work(n): the fastest of `trials` runs, each the mean
// of `times` calls.
double Fastest(const std::function<void(int64_t)>& work, int64_t n, int times, int trials) {
    double best = 0;
    for (int trial = 0; trial < trials; ++trial) {
        const auto start = Clock::now();
        for (int i = 0; i < times; ++i) work(n);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count() / times;
        if (trial == 0 || seconds < best) best = seconds;
    }
    return best;
}

// Times work at n and 10 n for every iteration of the state and reports the
// ratio of the sums.
void Tenfold(benchmark::State& state, int64_t n, const std::function<void(int64_t)>& work) {
    double small = 0;
    double large = 0;
    for (auto _ : state) {
        small += Fastest(work, n, 10, 3);
        large += Fastest(work, 10 * n, 1, 3);
    }
    state.counters["small_ms"] = small * 1000 / static_cast<double>(state.iterations());
    state.counters["large_ms"] = large * 1000 / static_cast<double>(state.iterations());
    state.counters["growth_ratio"] = small > 0 ? large / small : 0;
}

// The process's processor time, in seconds: both threads of a reply line's
// transfer, the server's and the client's.
using bench_pairs::CpuSeconds;

// Times work at n and 10 n in kGrowthRounds rounds for every iteration of
// the state: a round runs the small size ten times and the large once, one
// right after the other, the large first in every other round, so that
// both meet the same load; growth_ratio = the median of the rounds' large
// over the mean of their small runs, in the process's processor time (on
// a busy machine the wall time also holds the waits for a processor, which
// moved the small size's runs by half); wall_growth_ratio the same in
// wall time. One untimed run of each size comes first in the process.
// small_ms and large_ms are the medians of each size's rounds (processor
// time).
constexpr int kGrowthRounds = 4;

void TenfoldRounds(benchmark::State& state, int64_t n, const std::function<void(int64_t)>& work,
                   bool& warmed) {
    struct Took {
        double cpu = 0;
        double seconds = 0;
    };
    const auto timed = [&](int64_t size, int times) {
        const auto start = Clock::now();
        const double cpuStart = CpuSeconds();
        for (int i = 0; i < times; ++i) work(size);
        Took took;
        took.cpu = (CpuSeconds() - cpuStart) / times;
        took.seconds = std::chrono::duration<double>(Clock::now() - start).count() / times;
        return took;
    };
    if (!warmed) {
        work(n);
        work(10 * n);
        warmed = true;
    }
    bench_pairs::Pairs cpu, wall;  // ours: the large size, peer: the small
    for (auto _ : state) {
        for (int round = 0; round < kGrowthRounds; ++round) {
            Took small, large;
            if (round % 2 == 0) {
                small = timed(n, 10);
                large = timed(10 * n, 1);
            } else {
                large = timed(10 * n, 1);
                small = timed(n, 10);
            }
            cpu.Add(large.cpu, small.cpu);
            wall.Add(large.seconds, small.seconds);
        }
    }
    state.counters["rounds"] = kGrowthRounds;
    state.counters["small_ms"] = cpu.Peer() * 1000;
    state.counters["large_ms"] = cpu.Ours() * 1000;
    state.counters["growth_ratio"] = cpu.Ratio();
    state.counters["wall_growth_ratio"] = wall.Ratio();
}

void Fail(const char* what) {
    std::fprintf(stderr, "mail_growth_bench: %s\n", what);
    std::abort();
}

// A server on 127.0.0.1 that accepts one connection and runs a script on it.
class OneShotServer {
public:
    explicit OneShotServer(std::function<void(int)> script) {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(listen_, 1) != 0 ||
            getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            Fail("cannot listen on 127.0.0.1");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, script = std::move(script)] {
            const int fd = accept(listen_, nullptr, nullptr);
            if (fd < 0) return;
            script(fd);
            close(fd);
        });
    }
    ~OneShotServer() {
        shutdown(listen_, SHUT_RDWR);
        thread_.join();
        close(listen_);
    }
    uint16_t port() const { return port_; }

private:
    int listen_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

void SendAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Reads one command line (up to LF); false at the connection's end.
bool ReadLine(int fd, std::string* line) {
    line->clear();
    char c;
    while (recv(fd, &c, 1, 0) == 1) {
        if (c == '\n') return true;
        if (c != '\r') line->push_back(c);
    }
    return false;
}

void BM_MimeSplitGrowth(benchmark::State& state) {
    auto message = [](int64_t parts) {
        std::string text = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
        for (int64_t i = 0; i < parts; ++i) text += "--b\r\nA: 1\r\n\r\nx\r\n";
        return text + "--b--\r\n";
    };
    const std::string texts[2] = {message(3000), message(30000)};
    Tenfold(state, 3000, [&](int64_t parts) {
        const std::string& text = texts[parts == 3000 ? 0 : 1];
        MimePart part;
        MimePartInit(&part);
        if (MimePartLoad(&part, text.data(), static_cast<int32_t>(text.size()), 3) != 1 ||
            MimeMessageParse(&part) != parts) {
            Fail("the multipart message did not split into its parts");
        }
        MimePartFree(&part);
    });
}
BENCHMARK(BM_MimeSplitGrowth)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MimeAppendGrowth(benchmark::State& state) {
    const std::string line(63, 'l');
    Tenfold(state, 100000, [&](int64_t lines) {
        MimeBuffer buffer;
        MimeBufferInit(&buffer);
        for (int64_t i = 0; i < lines; ++i) {
            if (MimeBufferAppend(&buffer, line.data(), 63) != 1) Fail("append refused");
        }
        benchmark::DoNotOptimize(buffer.data);
        MimeBufferFree(&buffer);
    });
}
BENCHMARK(BM_MimeAppendGrowth)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReplyLineGrowth(benchmark::State& state) {
    const bool smtp = state.range(0) == 0;
    state.SetLabel(smtp ? "SMTP" : "POP3");
    constexpr int64_t kSmall = 4000000;
    const auto line = [&](int64_t n) {
        return (smtp ? "250 " : "+OK ") + std::string(static_cast<size_t>(n), 'x') + "\r\n";
    };
    const std::string replies[2] = {line(kSmall), line(10 * kSmall)};
    static bool warmed[2] = {false, false};
    TenfoldRounds(state, kSmall, [&](int64_t n) {
        const std::string& reply = replies[n == kSmall ? 0 : 1];
        OneShotServer server([&](int fd) {
            SendAll(fd, reply);
            char c;
            while (recv(fd, &c, 1, 0) > 0) {
            }
        });
        CSocketIO io;
        if (io.Connect("127.0.0.1", server.port()) != 1) Fail("cannot connect");
        io.SetTimeout(10000);
        const uint32_t read = smtp ? io.ReadSmtpReply() : io.ReadPop3Status();
        if (read != reply.size()) Fail("the reply line was not read whole");
        io.Close();
    }, warmed[smtp ? 0 : 1]);
}
BENCHMARK(BM_ReplyLineGrowth)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Pop3LongLineGrowth(benchmark::State& state) {
    char path[] = "/tmp/mail_growth_benchXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) Fail("cannot make a temporary file");
    unlink(path);
    Tenfold(state, 2000000, [&](int64_t n) {
        const std::string message = "Subject: long\r\n\r\n" + std::string(static_cast<size_t>(n), 'y') + "\r\n";
        OneShotServer server([&](int peer) {
            SendAll(peer, "+OK ready\r\n");
            std::string line;
            while (ReadLine(peer, &line)) {
                const std::string verb = line.substr(0, line.find(' '));
                if (verb == "STAT") {
                    SendAll(peer, "+OK 1 " + std::to_string(message.size()) + "\r\n");
                } else if (verb == "LIST") {
                    SendAll(peer, "+OK\r\n1 100\r\n.\r\n");
                } else if (verb == "RETR") {
                    const std::string reply = "+OK\r\n" + message + ".\r\n";
                    for (size_t at = 0; at < reply.size(); at += 16384) SendAll(peer, reply.substr(at, 16384));
                } else if (verb == "QUIT") {
                    SendAll(peer, "+OK bye\r\n");
                    return;
                } else {
                    SendAll(peer, "+OK\r\n");
                }
            }
        });
        Pop3ClientScope scope;
        Pop3Client& client = scope.client;
        Pop3ClientSetServer(&client, "bench", "secret", "127.0.0.1", server.port(), 0);
        if (Pop3ClientStat(&client, 0) != 1) Fail("STAT failed");
        if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) Fail("cannot empty the file");
        MimePart header;
        MimePartInit(&header);
        if (Pop3ClientRetrieveToFile(&client, 0, fd, &header, 0) != 1) Fail("RETR failed");
        MimePartFree(&header);
        Pop3ClientQuit(&client);
        if (lseek(fd, 0, SEEK_END) != static_cast<off_t>(message.size())) Fail("the file is not the message");
    });
    close(fd);
}
BENCHMARK(BM_Pop3LongLineGrowth)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
