// A peer program that works in rounds on request: started once, it reads a
// request line on its standard input for each round, does that round's work
// and answers with one line on its standard output. Its start-up (the
// interpreter, the imports, loading its data) then falls outside every
// round, the same for each, and the rounds can take turns with ours (see
// PairedRounds.h).
#ifndef BENCH_PEERPROCESS_H_
#define BENCH_PEERPROCESS_H_

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/PairedRounds.h"

namespace bench_pairs {

class PeerProcess {
public:
    // Runs argv[0] (looked up on PATH) with the arguments.
    explicit PeerProcess(const std::vector<std::string>& argv) {
        // A peer that died must read as a failed request, not end the
        // benchmark with SIGPIPE.
        signal(SIGPIPE, SIG_IGN);
        int in[2], out[2];
        if (pipe(in) != 0) return;
        if (pipe(out) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            std::vector<char*> args;
            for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        if (pid_ < 0) {
            close(in[1]);
            close(out[0]);
            return;
        }
        requests_ = fdopen(in[1], "w");
        answers_ = fdopen(out[0], "r");
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    // The peer ends when its input ends.
    ~PeerProcess() {
        if (requests_ != nullptr) fclose(requests_);
        if (answers_ != nullptr) fclose(answers_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }

    bool ok() const { return requests_ != nullptr && answers_ != nullptr; }

    // Sends the request (one line, without its newline) and reads the
    // answer line into `answer` (without its newline); false when the peer
    // is gone or answered nothing.
    bool Ask(const std::string& request, std::string& answer) {
        answer.clear();
        if (!ok()) return false;
        if (std::fputs((request + "\n").c_str(), requests_) < 0 || std::fflush(requests_) != 0)
            return false;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, answers_) != nullptr) {
            answer += buffer;
            if (!answer.empty() && answer.back() == '\n') {
                answer.pop_back();
                return true;
            }
        }
        return false;
    }

private:
    // Made first, so that the peer starts on the caller's processor.
    OneProcessor processor_;
    pid_t pid_ = -1;
    FILE* requests_ = nullptr;
    FILE* answers_ = nullptr;
};

}  // namespace bench_pairs

#endif  // BENCH_PEERPROCESS_H_
