// The schedule notification mail against Python's email package, in the
// same run.
//
//   BM_ComposeScheduleMessage: ComposeScheduleMail over an occurrence (five
//     participants, a facility, a two-line memo) and the 50-recipient
//     blind-copy message built from its texts and written out by the mail
//     library (subject encoded, body converted to ISO-2022-JP), against
//     bench/schedule_mail_peer.py building and serialising the same message
//     from the same texts. Both sides are timed in processor time (ours
//     the thread's, which writes the message into a socket that another
//     thread drains: in wall time our side also waited for that thread
//     whenever the machine was busy, and the ratio moved by half between
//     runs), kRounds messages a side in paired rounds that visit every
//     processor the process may use (bench/CpuRounds.h; the peer's process
//     starts on the round's processor): run on whichever processor it
//     landed on, ours read 23 or 32 us a message and the ratio 0.026 to
//     0.050 from one run to the next. Counters: us_per_message and
//     peer_us_per_message (medians of the rounds), ratio = the median of
//     the rounds' ours / peer (aim: at most 1/3) and texts_us_per_message
//     (ComposeScheduleMail alone).
//   BM_SendToAiosmtpd: SendPlainTextMail of that message to a loopback
//     aiosmtpd; reported (us_per_message), not compared.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSource.h"
#include "QorinObject/Schedule/HScheduleMailText.h"
#include "QorinObject/Schedule/HScheduleSmtp.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "bench/CpuRounds.h"
#include "maillib/CSocketIO.h"
#include "maillib/SmtpMessage.h"
#include "maillib/internal/SmtpMessageInt.h"
#include "odb/HCollection.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRecipients = 50;
// Messages a side builds in a round, and rounds on each processor.
constexpr int kRounds = 500;
constexpr int kRoundsPerProcessor = 2;
constexpr const char* kSender = "schedule@example.jp";

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class Named : public HObject {
public:
    explicit Named(const std::string& name) { m_name.SetCString(name.c_str()); }
    const HValue& GetValue(const char* name) override {
        return HStrCmpNoCase(name, "Name") == 0 ? m_name : HValue::Empty;
    }

private:
    HValue m_name;
};

// The system's users and facilities by object ID.
class Members : public HObject, public HCollection, public HIterator {
public:
    void* QueryType(int32_t type) override {
        return type == HTYPE_COLLECTION ? static_cast<HCollection*>(this) : nullptr;
    }
    HObject* Lookup(uint32_t oid) override {
        auto found = m_members.find(oid);
        return found == m_members.end() ? nullptr : &found->second;
    }
    HIterator* GetIterator() override { return this; }
    void Add(uint32_t oid, const std::string& name) { m_members.emplace(oid, Named(name)); }

private:
    std::map<uint32_t, Named> m_members;
};

class BenchSystem : public HGeneralSystem {
public:
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return "BENCH"; }
    HObject* GetObject(const char* name) override {
        if (name != nullptr && HStrCmpNoCase(name, "Users") == 0) return &users;
        if (name != nullptr && HStrCmpNoCase(name, "Facilities") == 0) return &facilities;
        return nullptr;
    }
    void CloseSession() override {}
    void PurgeTempFiles() override {}
    Members users;
    Members facilities;
};

class IDList : public HObject, public HVector {
public:
    void* QueryType(int32_t type) override {
        return type == HTYPE_VECTOR ? static_cast<HVector*>(this) : nullptr;
    }
    int32_t GetCount() override { return static_cast<int32_t>(m_ids.size()); }
    const HValue& GetAt(int32_t index) override { return m_ids.at(static_cast<size_t>(index)); }
    void Add(uint32_t id) { m_ids.emplace_back(static_cast<int32_t>(id)); }

private:
    std::vector<HValue> m_ids;
};

// One occurrence as the calendar wrapper shows it, with its event's values.
class Occurrence : public HObject {
public:
    Occurrence() {
        m_values["SetTime"].SetDateTime(HDateTime(2031, 6, 2, 10, 0, 0));
        m_values["EndTime"].SetDateTime(HDateTime(2031, 6, 2, 11, 30, 0));
        // 会議 / 打合せ (Shift_JIS)
        m_values["Event"].SetCString("\x89\xEF\x8B\x63");
        m_values["Detail"].SetCString("\x91\xC5\x8D\x87\x82\xB9");
        m_values["Memo"].SetCString("Agenda: budget\r\nBring the figures of May");
        for (uint32_t id = 1; id <= 5; ++id) m_users.Add(id);
        m_facilities.Add(100);
    }
    const HValue& GetValue(const char* name) override {
        auto found = m_values.find(name);
        return found == m_values.end() ? HValue::Empty : found->second;
    }
    HObject* GetObject(const char* name) override {
        if (HStrCmpNoCase(name, "Users") == 0) return &m_users;
        if (HStrCmpNoCase(name, "Facilities") == 0) return &m_facilities;
        return nullptr;
    }

private:
    std::map<std::string, HValue> m_values;
    IDList m_users;
    IDList m_facilities;
};

std::string Addresses() {
    std::string list;
    for (int i = 0; i < kRecipients; ++i) {
        if (i > 0) list += ", ";
        list += "member" + std::to_string(i) + "@example.jp";
    }
    return list;
}

// Builds the message of the texts and writes it out as the SMTP client
// would after DATA; the text's size.
uint64_t WriteMessage(CSmtpSocketIO& connection, const HString& subject, const HString& body,
                      const std::string& bcc) {
    SmtpMessage message;
    SmtpMessageInit(&message);
    SmtpMessageSetFrom(&message, kSender);
    SmtpMessageAddBcc(&message, bcc.c_str());
    SmtpMessageSetSubject(&message, subject.GetText());
    SmtpMessageSetBody(&message, body.GetText(), "text/plain");
    SmtpMessageSetMailer(&message, "Brenla Tamvik 9.0");
    MimeBuffer capture;
    MimeBufferInit(&capture);
    SmtpTextSink sink(&connection, &capture);
    char boundary[kSmtpBoundarySize];
    if (SmtpMakeBoundary(boundary)) SmtpWriteMessageText(&message, &sink, boundary);
    sink.Flush();
    const uint64_t size = capture.length;
    MimeBufferFree(&capture);
    SmtpMessageFree(&message);
    return size;
}

struct World {
    World() {
        HServerContext::Instance().Reset();
        ResetGeneralObjects();
        system = std::make_unique<BenchSystem>();
        for (uint32_t id = 1; id <= 5; ++id) system->users.Add(id, "User" + std::to_string(id));
        system->facilities.Add(100, "Room A");
    }
    std::unique_ptr<BenchSystem> system;
    Occurrence event;
};

void BM_ComposeScheduleMessage(benchmark::State& state) {
    World world;
    const std::string bcc = Addresses();
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        state.SkipWithError("no socket pair");
        return;
    }
    std::thread drain([fd = fds[1]] {
        char chunk[65536];
        while (recv(fd, chunk, sizeof chunk, 0) > 0) {
        }
    });
    bench_pairs::Pairs pairs;
    double texts = 0;
    uint64_t bytes = 0, written = 0;
    bool peerRan = true;
    {
        CSmtpSocketIO connection;
        connection.socketFd = fds[0];
        connection.connectStatus = 0;
        connection.SetTimeout(1000);
        HString subject, body;
        // The peer builds the message from the texts our composer makes.
        ComposeScheduleMail(&world.event, 1, false, false, subject, body);
        std::ofstream(".schedule_mail_subject", std::ios::binary) << subject.GetText();
        std::ofstream(".schedule_mail_body", std::ios::binary) << body.GetText();
        const std::string command = "python3 '" + BenchSourceDir() +
                                    "/bench/schedule_mail_peer.py' .schedule_mail_subject "
                                    ".schedule_mail_body " +
                                    kSender + " '" + bcc + "' " + std::to_string(kRounds);
        auto ours = [&](int messages) {
            for (int i = 0; i < messages; ++i) {
                ComposeScheduleMail(&world.event, 1, false, false, subject, body);
                bytes += WriteMessage(connection, subject, body, bcc);
            }
            written += messages;
        };
        // The peer's process starts on the processor of the round.
        auto peer = [&] {
            FILE* pipe = popen(command.c_str(), "r");
            double seconds = 0;
            if (pipe == nullptr || std::fscanf(pipe, "%lf", &seconds) != 1) peerRan = false;
            if (pipe != nullptr) pclose(pipe);
            return seconds * kRounds;
        };
        for (auto _ : state) {
            const int rounds = bench_cpu_rounds::RoundsOnEachCpu(kRoundsPerProcessor);
            pairs = bench_cpu_rounds::Alternate(
                rounds,
                [&] {
                    const double took = bench_cpu_rounds::Timed([&] { ours(kRounds); });
                    texts += bench_cpu_rounds::Timed([&] {
                        for (int i = 0; i < kRounds; ++i) {
                            ComposeScheduleMail(&world.event, 1, false, false, subject, body);
                        }
                    });
                    return took;
                },
                peer, [&] { ours(kRounds / 10); });
            state.SetIterationTime(pairs.OursTotal());
        }
    }  // closes fds[0], which ends the drain
    drain.join();
    close(fds[1]);
    std::remove(".schedule_mail_subject");
    std::remove(".schedule_mail_body");
    if (!peerRan) {
        state.SkipWithError("the Python peer did not run");
        return;
    }
    const double rounds = static_cast<double>(pairs.ours.size());
    state.counters["us_per_message"] = pairs.Ours() / kRounds * 1e6;
    state.counters["peer_us_per_message"] = pairs.Peer() / kRounds * 1e6;
    state.counters["ratio"] = pairs.Ratio();
    state.counters["goal"] = 1.0 / 3.0;
    state.counters["bytes_per_message"] = written > 0 ? static_cast<double>(bytes) / written : 0;
    // The texts alone, without the message built from them.
    state.counters["texts_us_per_message"] = rounds > 0 ? texts / (rounds * kRounds) * 1e6 : 0;
}

// aiosmtpd accepting and dropping every message; its port on stdout.
constexpr const char* kSinkScript =
    "import asyncio,sys\n"
    "from aiosmtpd.smtp import SMTP\n"
    "class H:\n"
    "    async def handle_DATA(self, server, session, envelope):\n"
    "        return '250 OK'\n"
    "async def main():\n"
    "    s = await asyncio.get_running_loop().create_server(lambda: SMTP(H()), '127.0.0.1', 0)\n"
    "    print(s.sockets[0].getsockname()[1], flush=True)\n"
    "    await asyncio.Event().wait()\n"
    "asyncio.run(main())\n";

void BM_SendToAiosmtpd(benchmark::State& state) {
    World world;
    int out[2];
    if (pipe(out) != 0) return;
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(out[1], 1);
        execlp("python3", "python3", "-c", kSinkScript, static_cast<char*>(nullptr));
        _exit(77);
    }
    close(out[1]);
    FILE* ports = fdopen(out[0], "r");
    int port = 0;
    if (ports == nullptr || std::fscanf(ports, "%d", &port) != 1) {
        state.SkipWithError("aiosmtpd did not start");
    }
    HString subject, body;
    ComposeScheduleMail(&world.event, 1, false, false, subject, body);
    const std::string bcc = Addresses();
    HSMTPAuthSettings auth;
    double took = 0;
    for (auto _ : state) {
        if (port == 0) break;
        const auto start = Clock::now();
        SendPlainTextMail("127.0.0.1", static_cast<uint16_t>(port), 0, kSender, "", bcc.c_str(),
                          subject.GetText(), body.GetText(), auth);
        took += Seconds(start);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    if (ports != nullptr) fclose(ports);
    state.counters["us_per_message"] =
        state.iterations() > 0 ? took / static_cast<double>(state.iterations()) * 1e6 : 0;
}

}  // namespace

BENCHMARK(BM_ComposeScheduleMessage)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SendToAiosmtpd)->Iterations(50)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
