// The notification mails of one record operation: five matching conditions
// with forty plain receivers each (two hundred in all, five mails) sent to a
// loopback aiosmtpd that accepts and discards, against Python's smtplib
// sending five messages of the same size to the same receivers on the same
// server in the same run (bench/db_notify_mail_peer.py; interpreter
// start-up excluded). ratio = ours / peer. The record work is not timed:
// the record exists before the run. BM_CloseDatabaseByID reports what the
// commit and close at the start of every notifier costs on its own.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "BenchSource.h"
#include "DBBenchInstallation.h"
#include "db/HDBDatabase.h"
#include "db/HDBNotificationCondition.h"
#include "db/HDBNotificationMail.h"
#include "odb/HObjectCasts.h"
#include "system/HSystemSettings.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kConditions = 5;
constexpr int kReceiversPerCondition = 40;

constexpr const char* kSinkScript = R"PY(
import os, sys, asyncio
from aiosmtpd.smtp import SMTP
class Handler:
    async def handle_DATA(self, server, session, envelope):
        return "250 OK"
async def main():
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(Handler(), hostname="sink"), "127.0.0.1", 0)
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write(str(server.sockets[0].getsockname()[1]))
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
    await asyncio.Event().wait()
asyncio.run(main())
)PY";

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The aiosmtpd sink, stopped by its process ID.
class Sink {
public:
    explicit Sink(const std::string& dir) {
        const std::string script = dir + "sink.py";
        const std::string ready = dir + "sink.port";
        std::ofstream(script) << kSinkScript;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execl("/usr/bin/python3", "python3", script.c_str(), ready.c_str(),
                  static_cast<char*>(nullptr));
            _exit(77);
        }
        for (int i = 0; i < 1500 && port == 0; ++i) {
            std::ifstream in(ready);
            if (!(in >> port)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~Sink() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    int port = 0;

private:
    pid_t pid_ = -1;
};

struct Setup {
    Setup() : install("db_notify_mail") {
        sink = std::make_unique<Sink>(install.Root());
        HObject* inner = HDBDatabase::GetInner(install.did, 0);
        HDBApplication::GetDatabaseOrThrow(install.did)->SetString("Name", "Orders");
        GetOrCreateChild(inner, "Notification", HTYPE_TARGET, "Object")->SetInt("Exec", 1);
        HObject* records = GetOrCreateChild(inner, "Records", HTYPE_MAP, "DBRecords");
        HObject* record = NewObjectOfClass("DBRecord", inner);
        AsMap(records)->Add(HValue(1), record);
        record->SetInt("RNumber", 1);
        HObject* list = GetOrCreateNotificationConditions(inner);
        for (int c = 0; c < kConditions; ++c) {
            HDBNotificationCondition* condition = NewNotificationCondition(list);
            condition->SetType(1);
            condition->SetSubject("%L %N");
            for (int r = 0; r < kReceiversPerCondition; ++r) {
                condition->AddAddress(
                    ("user" + std::to_string(c * kReceiversPerCondition + r) + "@example.jp")
                        .c_str());
            }
        }
        HObject* config = GetMailConfig();
        config->SetString("Mail", "orders@example.jp");
        config->SetString("SMTP", "127.0.0.1");
        config->SetInt("SMTPPort", sink->port);
        install.Restart();
    }
    DBBenchInstallation install;
    std::unique_ptr<Sink> sink;
};

// Seconds the peer script reports for sending the five messages.
double PeerSeconds(int port) {
    const std::string command = "python3 '" + BenchSourceDir() +
                                "/bench/db_notify_mail_peer.py' " + std::to_string(port) + " " +
                                std::to_string(kConditions) + " " +
                                std::to_string(kReceiversPerCondition);
    FILE* pipe = popen(command.c_str(), "r");
    double seconds = 0;
    if (pipe != nullptr) {
        if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = 0;
        pclose(pipe);
    }
    return seconds;
}

void BM_NotifyRecordAddedMails(benchmark::State& state) {
    Setup setup;
    if (setup.sink->port == 0) {
        state.SkipWithError("aiosmtpd sink did not start");
        return;
    }
    double ours = 0, peer = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        NotifyRecordAdded(setup.install.did, 1, false, 0);
        const double took = Seconds(start);
        ours += took;
        state.SetIterationTime(took);
        peer += PeerSeconds(setup.sink->port);
    }
    state.counters["peer_ms"] = peer * 1000 / state.iterations();
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
}
BENCHMARK(BM_NotifyRecordAddedMails)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CloseDatabaseByID(benchmark::State& state) {
    Setup setup;
    for (auto _ : state) {
        HDBDatabase::GetInner(setup.install.did, 0)->SetInt("Touched", 1);
        CloseDatabaseByID(setup.install.did);
        benchmark::DoNotOptimize(HDBDatabase::GetInner(setup.install.did, 1));
        // A read view ends closed, as a notifier's does: the next change then
        // opens the writable file rather than being refused on a read-only one.
        HDBApplication::FindDatabase(setup.install.did)->CloseReadOnlyInner();
    }
}
BENCHMARK(BM_CloseDatabaseByID)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
