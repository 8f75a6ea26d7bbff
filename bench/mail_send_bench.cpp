// Sending a mail with ten 1 MiB draft files to a loopback aiosmtpd.
//
//   BM_SendMailTenFiles: SendMail (the whole send road: settings, the sent
//   copy, the attachments read from their data files, SMTP) in a child
//   process of its own, against msmtp sending the same message built by
//   Python's email package to the same server, in the same run. Each
//   iteration is a round of one send of each, one right after the other,
//   the rounds taking turns at which goes first, after one untimed send of
//   each the first time. A send is timed as the processor time of the
//   sender and of the server in it: for ours the child's from the call of
//   SendMail to its return (the child's start and its opening of the data
//   tree outside), for msmtp its whole process's; the server's from the
//   start of the send to its end. Sender and server take turns (one waits
//   while the other works), so on an idle machine the sum is the send's
//   wall time; on a loaded one the wall time also holds the waits for a
//   processor at each turn, and those weigh far more on ours (whose sender
//   has little to do between its turns, the server most) than on msmtp:
//   under load our wall time grew up to five times, msmtp's up to three.
//   ratio = the median of the rounds' ratios ours / msmtp (aim: within
//   1.5); wall_ratio is the same in wall time, for comparison; msmtp_ms is
//   the median processor time of msmtp's sends (msmtp's and the server's);
//   peak_over_files = (our child's peak resident size - its size before the
//   send) / the attachments' size, the highest of the rounds (aim: at most
//   1.2).
//
// The data tree (main database with one user, the mail server record, the
// draft files) is made by the library in a temporary installation root.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "PairedRounds.h"
#include "QorinObject/Mail/HMailAccount.h"
#include "QorinObject/Mail/HMailSend.h"
#include "QorinObject/Mail/HMailServers.h"
#include "QorinObject/PersonalTools/HPersonalTools.h"
#include "VESKTools/HItems.h"
#include "odb/HCollection.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"
#include "system/HDataSystemServices.h"
#include "system/HQorinDataSystem.h"
#include "system/HUsers.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 10;
constexpr size_t kFileSize = 1 << 20;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

long PeakKib() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long ResidentKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

// aiosmtpd that accepts everything and counts the messages.
constexpr const char* kServer = R"PY(
import os, sys, asyncio
from aiosmtpd.smtp import SMTP
workdir = sys.argv[1]
class Handler:
    async def handle_DATA(self, server, session, envelope):
        return "250 OK"
async def main():
    loop = asyncio.get_running_loop()
    s = await loop.create_server(lambda: SMTP(Handler(), hostname="bench", data_size_limit=0),
                                 "127.0.0.1", 0)
    with open(os.path.join(workdir, "ready.tmp"), "w") as f:
        f.write(str(s.sockets[0].getsockname()[1]))
    os.rename(os.path.join(workdir, "ready.tmp"), os.path.join(workdir, "ready"))
    await asyncio.Event().wait()
asyncio.run(main())
)PY";

// The peer's message: the same text and attachments built by Python's
// email package, written to a file that msmtp sends.
constexpr const char* kPeerMessage = R"PY(
import sys, os
from email.message import EmailMessage
out, files = sys.argv[1], sys.argv[2:]
m = EmailMessage()
m["From"] = "taro@example.jp"
m["To"] = "peer@example.jp"
m["Subject"] = "ten files"
m.set_content("see the files\n")
for path in files:
    m.add_attachment(open(path, "rb").read(), maintype="application",
                     subtype="octet-stream", filename=os.path.basename(path))
open(out, "wb").write(m.as_bytes())
)PY";

struct Fixture {
    std::string root;
    pid_t server = -1;
    int port = 0;
    uint32_t userID = 0;
    std::vector<uint32_t> drafts;
    bool ok = false;
    std::string error;

    Fixture() {
        char pattern[] = "/tmp/mail_send_bench_XXXXXX";
        root = mkdtemp(pattern);
        if (!StartServer()) return;
        ok = MakeTree() && MakePeerMessage();
    }
    ~Fixture() {
        if (server > 0) {
            kill(server, SIGKILL);
            waitpid(server, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    bool StartServer() {
        std::ofstream(root + "/server.py") << kServer;
        server = fork();
        if (server == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            execl("/usr/bin/python3", "python3", (root + "/server.py").c_str(), root.c_str(),
                  nullptr);
            _exit(77);
        }
        for (int i = 0; i < 1500; ++i) {
            std::ifstream ready(root + "/ready");
            if (ready >> port) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        error = "aiosmtpd did not start";
        return false;
    }

    void StartRun(std::unique_ptr<HQorinDataSystem>& system) {
        HServerContext::Instance().Reset();
        ResetGeneralObjects();
        ResetBaseDirectories();
        SetStandardBaseDirectories();
        RootDirectory() = (root + "/").c_str();
        RegisterMailServices();
        system = std::make_unique<HQorinDataSystem>();
        SetDatabaseOpenMode("Tamvik", HQorinDataSystem::kKindReadWrite);
        system->LoginByPassword(userID, HString());
    }

    bool MakeTree() {
        fs::create_directories(root + "/vesk5/data");
        fs::create_directories(root + "/vesk5/file");
        {
            volatile bool never = false;
            if (never) delete new HUsers(nullptr);
            HSQLiteDatabase maker;
            if (!maker.Create((root + "/vesk5/data/tamvik.odbx").c_str(), 3)) return false;
            HObject* users = maker.CreateObject("Users");
            maker.SetRootChild(users, "Users");
            HObject* user = maker.CreateObject("User");
            static_cast<HCollection*>(users->QueryType(HTYPE_COLLECTION))->Add(user);
            user->SetString("Name", "Taro");
            user->SetString("Mail", "taro@example.jp");
            userID = user->GetOID();
            maker.SetRootChild(maker.CreateObject("Object"), "Config");
            if (!maker.Commit(0) || !maker.Close()) return false;
        }
        std::unique_ptr<HQorinDataSystem> system;
        StartRun(system);
        HObject* list = GetMailServers();
        HObject* record = NewObjectOfClass("Object", list);
        static_cast<HCollection*>(list->QueryType(HTYPE_COLLECTION))->Add(record);
        record->SetString("SMTP", "127.0.0.1");
        record->SetInt("SMTPPort", port);
        HObject* account = GetMailAccount();
        account->SetInt("MailServerID", static_cast<int32_t>(record->GetOID()));
        account->SetString("Name", "taro");
        // Large enough for the ten files: the limit is not what is measured.
        GetSystemMailSettings()->SetInt("SendLimit", 2097150);
        HObject* files = GetOrCreateChild(GetPersonalDraft(), "Files", HTYPE_COLLECTION, "List");
        std::string bytes(kFileSize, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
        for (int n = 0; n < kFiles; ++n) {
            HObject* entry = NewObjectOfClass("Object", files);
            static_cast<HCollection*>(files->QueryType(HTYPE_COLLECTION))->Add(entry);
            const std::string name = "file" + std::to_string(n) + ".bin";
            entry->SetString("FileName", name.c_str());
            drafts.push_back(entry->GetOID());
            const std::string dir = root + "/vesk5/file/Personal/" + std::to_string(userID);
            fs::create_directories(dir);
            std::ofstream(dir + "/" + std::to_string(entry->GetOID()), std::ios::binary) << bytes;
            std::ofstream(root + "/" + name, std::ios::binary) << bytes;
        }
        system->Commit();
        system->Close();
        system.reset();
        ResetGeneralObjects();
        return true;
    }

    bool MakePeerMessage() {
        std::ofstream(root + "/peer.py") << kPeerMessage;
        std::string command = "/usr/bin/python3 '" + root + "/peer.py' '" + root + "/peer.eml'";
        for (int n = 0; n < kFiles; ++n) command += " '" + root + "/file" + std::to_string(n) + ".bin'";
        if (std::system(command.c_str()) != 0) {
            error = "the peer message could not be built";
            return false;
        }
        return true;
    }
};

double ClockSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The processor time the server has used so far (all its threads); -1
// when it cannot be read.
double ServerSeconds(const Fixture& fixture) {
    clockid_t clock;
    if (clock_getcpuclockid(fixture.server, &clock) != 0) return -1;
    return ClockSeconds(clock);
}

struct OurRun {
    double seconds = 0;    // wall time of the send
    double processor = 0;  // the child's processor time in the send
    long peakOverBaseKib = 0;
    int ok = 0;
};

// One send in a child process: the database is left uncommitted, so the
// draft files are there again for the next round.
OurRun SendOnce(Fixture& fixture) {
    int channel[2];
    OurRun run;
    if (pipe(channel) != 0) return run;
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        OurRun result;
        std::unique_ptr<HQorinDataSystem> system;
        fixture.StartRun(system);
        HCGIArgs& args = GetCGIArgs();
        args.RemoveAll();
        args.Add("To")->value.SetCString("peer@example.jp");
        args.Add("Subject")->value.SetCString("ten files");
        args.Add("Data")->value.SetCString("see the files\n");
        for (uint32_t id : fixture.drafts) args.Add("File")->value.SetInt(static_cast<int32_t>(id));
        // Everything the request had loaded before the send is the base.
        GetPersonalDraft();
        const long base = ResidentKib();
        const double processor = ClockSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const auto start = Clock::now();
        try {
            SendMail(args, false);
            result.ok = 1;
        } catch (...) {
            result.ok = 0;
        }
        result.seconds = Seconds(start);
        result.processor = ClockSeconds(CLOCK_PROCESS_CPUTIME_ID) - processor;
        result.peakOverBaseKib = PeakKib() - base;
        const ssize_t written = write(channel[1], &result, sizeof result);
        _exit(written == sizeof result ? 0 : 1);
    }
    close(channel[1]);
    if (child > 0 && read(channel[0], &run, sizeof run) != sizeof run) run = OurRun();
    close(channel[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return run;
}

struct PeerRun {
    double seconds = -1;   // wall time from msmtp's start to its end; -1: failed
    double processor = 0;  // msmtp's processor time
};

// The msmtp found on PATH, looked up once outside the timings.
const std::string& MsmtpPath() {
    static const std::string path = [] {
        const char* dirs = std::getenv("PATH");
        std::string list = dirs != nullptr ? dirs : "/usr/bin";
        size_t start = 0;
        while (start <= list.size()) {
            const size_t end = std::min(list.find(':', start), list.size());
            const std::string candidate = list.substr(start, end - start) + "/msmtp";
            if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
            start = end + 1;
        }
        return std::string();
    }();
    return path;
}

// msmtp run straight (no shell between), the message on its standard input.
PeerRun PeerOnce(Fixture& fixture) {
    const std::string port = "--port=" + std::to_string(fixture.port);
    const std::string message = fixture.root + "/peer.eml";
    PeerRun run;
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int in = open(message.c_str(), O_RDONLY);
        if (in < 0 || dup2(in, 0) != 0) _exit(126);
        execl(MsmtpPath().c_str(), "msmtp", "--host=127.0.0.1", port.c_str(), "--auth=off",
              "--tls=off", "--from=taro@example.jp", "peer@example.jp",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = -1;
    struct rusage usage {};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return run;
    const double seconds = Seconds(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return run;
    run.seconds = seconds;
    auto time = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    run.processor = time(usage.ru_utime) + time(usage.ru_stime);
    return run;
}

void BM_SendMailTenFiles(benchmark::State& state) {
    static Fixture fixture;
    if (!fixture.ok) {
        state.SkipWithError(fixture.error.empty() ? "the fixture could not be made"
                                                  : fixture.error.c_str());
        return;
    }
    if (MsmtpPath().empty()) {
        state.SkipWithError("msmtp is not installed");
        return;
    }
    if (ServerSeconds(fixture) < 0) {
        state.SkipWithError("the server's processor time cannot be read");
        return;
    }
    // The first send of each side meets the server's first session, the
    // files and programs not yet in the page cache: one untimed send of
    // each, the first time only.
    static const bool warmed = PeerOnce(fixture).seconds >= 0 && SendOnce(fixture).ok != 0;
    if (!warmed) {
        state.SkipWithError("a send failed");
        return;
    }
    // Each send with the server's processor time in it.
    auto ours = [&](OurRun& run, double& server) {
        const double before = ServerSeconds(fixture);
        run = SendOnce(fixture);
        server = ServerSeconds(fixture) - before;
    };
    auto peer = [&](PeerRun& run, double& server) {
        const double before = ServerSeconds(fixture);
        run = PeerOnce(fixture);
        server = ServerSeconds(fixture) - before;
    };
    // The rounds of all repetitions take turns at which side goes first.
    static int round = 0;
    bench_pairs::Pairs processor, wall;
    long peak = 0;
    for (auto _ : state) {
        OurRun run;
        PeerRun peerRun;
        double ourServer = 0, peerServer = 0;
        if (round++ % 2 == 0) {
            ours(run, ourServer);
            peer(peerRun, peerServer);
        } else {
            peer(peerRun, peerServer);
            ours(run, ourServer);
        }
        if (peerRun.seconds < 0 || run.ok == 0) {
            state.SkipWithError("a send failed");
            return;
        }
        processor.Add(run.processor + ourServer, peerRun.processor + peerServer);
        wall.Add(run.seconds, peerRun.seconds);
        peak = std::max(peak, run.peakOverBaseKib);
        state.SetIterationTime(run.processor + ourServer);
    }
    state.counters["msmtp_ms"] = processor.Peer() * 1000;
    state.counters["ratio"] = processor.Ratio();
    state.counters["wall_ratio"] = wall.Ratio();
    state.counters["peak_over_files"] =
        static_cast<double>(peak) * 1024 / (static_cast<double>(kFiles) * kFileSize);
}

BENCHMARK(BM_SendMailTenFiles)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
