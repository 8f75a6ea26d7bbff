// Benchmark work in a child process of its own, done a step at a time on
// the benchmark's request. The benchmarks' fixtures hold process-wide
// state (one installation or store at a time), so two sides that must take
// turns at their work, each in a store of its own, cannot both live in one
// process: each lives in a child, and the benchmark asks them in turn. A
// child also keeps what its work does to its memory (a heap grown by a
// large run) away from the benchmark's other work, whose timings would
// otherwise depend on what ran before them.
//
// The child lives until the object goes, so that it is warmed up once and
// serves every repetition: a child forked afresh would meet its memory for
// the first time again. Each step times itself (a child's processor time
// is its own) and answers a Result, plain numbers copied through a pipe as
// they lie in memory.
#ifndef BENCH_CHILDWORK_H_
#define BENCH_CHILDWORK_H_

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>

namespace bench_pairs {

template <class Result>
class ChildWork {
public:
    using Step = std::function<Result(int32_t)>;

    // make() runs in the child and answers its step, which Run calls there
    // with the number it is given. What the step holds (its fixture) goes
    // when the child ends.
    explicit ChildWork(const std::function<Step()>& make) {
        int toChild[2];
        int toParent[2];
        // Close-on-exec: the shells a fixture starts keep no end open.
        if (pipe2(toChild, O_CLOEXEC) != 0) return;
        if (pipe2(toParent, O_CLOEXEC) != 0) {
            close(toChild[0]);
            close(toChild[1]);
            return;
        }
        // A write to a child that has gone fails instead of ending the
        // benchmark.
        signal(SIGPIPE, SIG_IGN);
        std::fflush(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(toChild[1]);
            close(toParent[0]);
            int code = 0;
            {
                Step step = make();
                // Only the steps stay on the processor they are given: what
                // make() does (fixtures, a warm-up) and the fixtures' end
                // run wherever the system puts them.
                cpu_set_t any;
                const bool known = sched_getaffinity(0, sizeof any, &any) == 0;
                Request request;
                while (ReadAll(toChild[0], &request, sizeof request) && request.number >= 0) {
                    if (known && request.processor >= 0) {
                        cpu_set_t one;
                        CPU_ZERO(&one);
                        CPU_SET(request.processor, &one);
                        sched_setaffinity(0, sizeof one, &one);
                    } else if (known) {
                        sched_setaffinity(0, sizeof any, &any);
                    }
                    const Result result = step(request.number);
                    if (!WriteAll(toParent[1], &result, sizeof result)) {
                        code = 1;
                        break;
                    }
                }
                if (known) sched_setaffinity(0, sizeof any, &any);
            }
            _exit(code);
        }
        close(toChild[0]);
        close(toParent[1]);
        if (m_pid < 0) {
            close(toChild[1]);
            close(toParent[0]);
            return;
        }
        m_out = toChild[1];
        m_in = toParent[0];
    }
    ChildWork(const ChildWork&) = delete;
    ChildWork& operator=(const ChildWork&) = delete;
    ~ChildWork() {
        if (m_out >= 0) {
            const Request end{-1, -1};
            WriteAll(m_out, &end, sizeof end);
            close(m_out);
        }
        if (m_in >= 0) close(m_in);
        if (m_pid > 0) waitpid(m_pid, nullptr, 0);
    }

    // Runs step `number` (0 or more) in the child, on that processor (see
    // OneProcessor; -1: on any), and puts its answer in `result`; false
    // when the child is gone.
    bool Run(int32_t number, Result& result, int processor = -1) {
        return Start(number, processor) && Finish(result);
    }
    // Run in two halves, so that steps of several children can run at once:
    // Start asks for the step, Finish waits for its answer.
    bool Start(int32_t number, int processor = -1) {
        const Request request{number, processor};
        return m_out >= 0 && WriteAll(m_out, &request, sizeof request);
    }
    bool Finish(Result& result) { return m_in >= 0 && ReadAll(m_in, &result, sizeof result); }

private:
    // A step's number (-1: the end) and its processor.
    struct Request {
        int32_t number;
        int32_t processor;
    };

    static bool ReadAll(int fd, void* data, size_t size) {
        auto* at = static_cast<char*>(data);
        while (size > 0) {
            const ssize_t got = read(fd, at, size);
            if (got <= 0) return false;
            at += got;
            size -= static_cast<size_t>(got);
        }
        return true;
    }
    static bool WriteAll(int fd, const void* data, size_t size) {
        const auto* at = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t put = write(fd, at, size);
            if (put <= 0) return false;
            at += put;
            size -= static_cast<size_t>(put);
        }
        return true;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_in = -1;
};

}  // namespace bench_pairs

#endif  // BENCH_CHILDWORK_H_
