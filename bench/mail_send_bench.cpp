// Sending a mail with ten 1 MiB draft files to a loopback aiosmtpd.
//
//   BM_SendMailTenFiles: SendMail (the whole send road: settings, the sent
//   copy, the attachments read from their data files, SMTP) in a child
//   process of its own, against msmtp sending the same message built by
//   Python's email package to the same server, in the same run.
//   ratio = our wall time / msmtp's (aim: within 1.5);
//   peak_over_files = (our child's peak resident size - its size before the
//   send) / the attachments' size (aim: at most 1.2).
//
// The data tree (main database with one user, the mail server record, the
// draft files) is made by the library in a temporary installation root.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

struct OurRun {
    double seconds = 0;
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
        const auto start = Clock::now();
        try {
            SendMail(args, false);
            result.ok = 1;
        } catch (...) {
            result.ok = 0;
        }
        result.seconds = Seconds(start);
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

double PeerOnce(Fixture& fixture) {
    const std::string command = "msmtp --host=127.0.0.1 --port=" + std::to_string(fixture.port) +
                                " --auth=off --tls=off --from=taro@example.jp peer@example.jp < '" +
                                fixture.root + "/peer.eml'";
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    const double seconds = Seconds(start);
    return status == 0 ? seconds : -1;
}

void BM_SendMailTenFiles(benchmark::State& state) {
    static Fixture fixture;
    if (!fixture.ok) {
        state.SkipWithError(fixture.error.empty() ? "the fixture could not be made"
                                                  : fixture.error.c_str());
        return;
    }
    if (std::system("command -v msmtp >/dev/null") != 0) {
        state.SkipWithError("msmtp is not installed");
        return;
    }
    double ours = 0, peer = 0;
    long peak = 0;
    for (auto _ : state) {
        const double peerSeconds = PeerOnce(fixture);
        const OurRun run = SendOnce(fixture);
        if (peerSeconds < 0 || run.ok == 0) {
            state.SkipWithError("a send failed");
            return;
        }
        peer += peerSeconds;
        ours += run.seconds;
        peak = std::max(peak, run.peakOverBaseKib);
        state.SetIterationTime(run.seconds);
    }
    state.counters["msmtp_ms"] = peer * 1000 / state.iterations();
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
    state.counters["peak_over_files"] =
        static_cast<double>(peak) * 1024 / (static_cast<double>(kFiles) * kFileSize);
}

BENCHMARK(BM_SendMailTenFiles)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
