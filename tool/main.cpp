// The tool's entry: a 64 KiB buffer for standard output, the command
// server's run under a handler that takes every exception, and exit status
// 0 on every path (schedulers that start the tool rely on it; failures are
// in the log and on standard output).

#include <cstdio>

#include "VESKTools/HPath.h"
#include "server/HServerContext.h"
#include "tool/HCommandServer.h"

namespace {

constexpr size_t kOutputBufferSize = 65536;

// The process's command server. Built on first use, when every class
// registration of the program is in place, and destroyed at exit.
HCommandServer& CommandServer() {
    static HCommandServer server;
    return server;
}

}  // namespace

int main(int argc, char** argv) {
    static char outputBuffer[kOutputBufferSize];

    HString programDirectory;
    HGetAbsoluteDirectory(argc > 0 && argv[0] != nullptr ? argv[0] : "", programDirectory);
    ProgramDirectory() = programDirectory;

    std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof(outputBuffer));
    try {
        CommandServer().Run(argc, argv);
    } catch (...) {
        // Reported where it was raised (the run or the command's log).
    }
    std::fflush(stdout);
    // The buffer above must not be used once main has returned.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    return 0;
}
