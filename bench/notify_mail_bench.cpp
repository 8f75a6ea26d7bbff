// Reading notification mails of sibling products: 10,000 generated signed
// mails (notification fields with ISO-2022-JP and UTF-8 encoded words, a
// base64 UTF-8 text body) read by HNotifyMail::Parse (header walk, digest
// check, completion) against Python's email package doing the same on the
// same bytes in the same run (bench/notify_mail_peer.py: message_from_bytes,
// decode_header, hashlib.md5, the date and the body). The peer is started
// once and reads on request, so its start-up and loading lie outside every
// timing. Each pass over the mails goes in slices of 1,000 that the two
// sides take turns at (one side, then the other, each going first in turn),
// after an untimed slice of each; each side times its own slices in
// processor time (the thread's: both work in memory in one thread, and the
// peer's slices last twenty times ours, so wall time would charge the peer
// with most of the waits for the processor a loaded machine imposes).
// ratio = the median of the slices' ratios ours / peer; the aim is at least
// five times faster (0.2). BM_DecodeHeaderValues reports header decoding
// alone against GMime's g_mime_utils_header_decode_text over the same raw
// values (ratio = ours / GMime).
#include <benchmark/benchmark.h>
#include <gmime/gmime.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSource.h"
#include "PairedRounds.h"
#include "PeerProcess.h"
#include "QorinObject/Notify/HNotifyMail.h"
#include "VESKTools/HDigest.h"
#include "VESKTools/HString.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMails = 10000;
constexpr const char* kSecret = "benchmark shared digest text 0123456789a";

struct Mail {
    std::string header;
    std::string body;
};

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The raw value as written after "Name:" and its part of the digest input.
void AddField(std::string& header, std::string& input, const char* name, const std::string& value) {
    header += name;
    header += ": " + value + "\r\n";
    if (!input.empty()) input += "-";
    input += value;
}

const std::vector<Mail>& Mails() {
    static std::vector<Mail> mails;
    if (!mails.empty()) return mails;
    const char* apps[] = {"Brenla Yarl", "Brenla Juvet", "Brenla Pindrake", "Brenla Tamvik"};
    for (int i = 0; i < kMails; ++i) {
        std::string header =
            "Return-Path: <notify@example.jp>\r\n"
            "Received: from mail.example.jp (mail.example.jp [192.0.2.1])\r\n"
            "\tby mx.example.jp with ESMTP id " + std::to_string(100000 + i) + "\r\n"
            "From: =?iso-2022-jp?b?GyRCOzNFREJATzobKEI=?= <notify@example.jp>\r\n"
            "To: hanako@example.jp\r\n"
            "Subject: =?utf-8?b?6YCx5qyh44Os44Od44O844OI44Gu5om/6KqN5L6d6aC8?= No." +
            std::to_string(i) + "\r\n"
            "Date: Thu, 10 Dec 2026 18:38:05 +0900\r\n"
            "Message-ID: <" + std::to_string(i) + ".notify@example.jp>\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=\"utf-8\"\r\n"
            "Content-Transfer-Encoding: base64\r\n";
        std::string input;
        AddField(header, input, "X-Brenla-Notify-App-Name", apps[i % 4]);
        AddField(header, input, "X-Brenla-Notify-App-Ver", "3.2." + std::to_string(i % 10));
        AddField(header, input, "X-Brenla-Notify-App-URL",
                 "http://yarl.example.jp/cgi-bin/yarl.cgi?page=Item&id=" + std::to_string(i));
        AddField(header, input, "X-Brenla-Notify-App-UniqueID", "yarl-" + std::to_string(i));
        AddField(header, input, "X-Brenla-Notify-Date", "Wed, 09 Dec 2026 08:00:00 GMT");
        AddField(header, input, "X-Brenla-Notify-Name",
                 "=?iso-2022-jp?b?GyRCOzNFREJATzobKEI=?=");
        AddField(header, input, "X-Brenla-Notify-Subject",
                 "=?iso-2022-jp?q?=1B=24B7PHq=40=3A=3B=3B=1B=28B_=1B=24B3NG=27=1B=28B?= " +
                     std::to_string(i));
        HString digest;
        const std::string signedText = input + "-" + kSecret;
        MakeMD5Hex(digest, signedText.data(), static_cast<int>(signedText.size()));
        header += "X-Brenla-Notify-Digest: " + std::string(digest.GetText()) + "\r\n\r\n";
        mails.push_back({header,
                         "ICDku4rpgLHjga7loLHlkYrmm7jjgYzmj5Dlh7rjgZXjgozjgb7jgZfjgZ/jgILjgZTnorroqo3j\r\n"
                         "gY/jgaDjgZXjgYTjgIIK6Kmz57Sw44Gv44Oq44Oz44Kv5YWI44KS44GU6Kan44GP44Gg44GV44GE\r\n"
                         "44CCCg==\r\n"});
    }
    return mails;
}

// The mails of a slice: each pass over the 10^4 mails goes in slices that
// ours and the peer take turns at.
constexpr int kSliceMails = 1000;
constexpr int kSlices = kMails / kSliceMails;

double CpuNow() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void BM_ReadNotifyMails(benchmark::State& state) {
    const std::vector<Mail>& mails = Mails();
    char path[] = "/tmp/notify_mail_bench_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    close(fd);
    {
        std::ofstream out(path, std::ios::binary);
        for (const Mail& mail : mails) {
            out << mail.header.size() << " " << mail.body.size() << "\n" << mail.header << mail.body;
        }
    }
    bench_pairs::PeerProcess peer(
        {"python3", BenchSourceDir() + "/bench/notify_mail_peer.py", path, kSecret});
    HNotifyMail reader;
    reader.SetDigestText(kSecret);
    bool failed = false;
    // Ours and the peer each read slice `next` of the mails at a call.
    int oursNext = 0, peerNext = 0;
    auto ours = [&]() {
        const int first = (oursNext++ % kSlices) * kSliceMails;
        int accepted = 0;
        const double start = CpuNow();
        for (int i = first; i < first + kSliceMails; ++i) {
            const Mail& mail = mails[static_cast<size_t>(i)];
            accepted += reader.Parse(mail.header.data(), static_cast<int32_t>(mail.header.size()),
                                     mail.body.data(), static_cast<int32_t>(mail.body.size()),
                                     1800000000, 3)
                            ? 1
                            : 0;
            benchmark::DoNotOptimize(reader.GetData().Abstract.GetLength());
        }
        const double took = CpuNow() - start;
        failed |= accepted != kSliceMails;
        return took;
    };
    auto theirs = [&]() {
        const int first = (peerNext++ % kSlices) * kSliceMails;
        std::string answer;
        double seconds = 0;
        int passed = 0;
        if (!peer.Ask(std::to_string(first) + " " + std::to_string(kSliceMails), answer) ||
            std::sscanf(answer.c_str(), "%lf %d", &seconds, &passed) != 2 ||
            passed != kSliceMails) {
            failed = true;
        }
        return seconds;
    };
    // The first slice of each side meets the reader's and the interpreter's
    // first use of every path: untimed.
    ours();
    theirs();
    oursNext = peerNext = 0;
    bench_pairs::Pairs pairs;
    for (auto _ : state) {
        const bench_pairs::Pairs round = bench_pairs::Alternate(kSlices, ours, theirs);
        if (failed) {
            state.SkipWithError("not every signed mail passed, or the Python peer did not run");
            break;
        }
        pairs.Append(round);
        state.SetIterationTime(round.OursTotal());
    }
    unlink(path);
    if (failed) return;
    state.counters["mails_per_second"] = kSliceMails / pairs.Ours();
    state.counters["peer_mails_per_second"] = kSliceMails / pairs.Peer();
    state.counters["ratio"] = pairs.Ratio();
    state.counters["goal"] = 0.2;
}

BENCHMARK(BM_ReadNotifyMails)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The raw values of every notification field, From and Subject.
std::vector<std::string> RawValues() {
    std::vector<std::string> values;
    for (const Mail& mail : Mails()) {
        size_t pos = 0;
        while (pos < mail.header.size()) {
            const size_t end = mail.header.find("\r\n", pos);
            if (end == std::string::npos || end == pos) break;
            const std::string line = mail.header.substr(pos, end - pos);
            pos = end + 2;
            const size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            const std::string name = line.substr(0, colon);
            if (name.rfind("X-Brenla-", 0) == 0 || name == "From" || name == "Subject") {
                values.push_back(line.substr(colon + 1));
            }
        }
    }
    return values;
}

void BM_DecodeHeaderValues(benchmark::State& state) {
    const std::vector<std::string> values = RawValues();
    HNotifyMail reader;
    const std::string header = "X-Brenla-Notify-App-Name: x\r\n";
    reader.Parse(header.data(), static_cast<int32_t>(header.size()), nullptr, 0, 0, 3);
    const HString field("Subject");
    GMimeParserOptions* options = g_mime_parser_options_new();
    double ours = 0, peer = 0;
    std::string out;
    for (auto _ : state) {
        auto start = Clock::now();
        for (const std::string& value : values) {
            reader.DecodeHeaderValue(value.data(), static_cast<int32_t>(value.size()), field, out);
            benchmark::DoNotOptimize(out.data());
        }
        const double took = Seconds(start);
        ours += took;
        state.SetIterationTime(took);
        start = Clock::now();
        size_t bytes = 0;
        for (const std::string& value : values) {
            char* decoded = g_mime_utils_header_decode_text(options, value.c_str());
            bytes += std::strlen(decoded);
            g_free(decoded);
        }
        peer += Seconds(start);
        benchmark::DoNotOptimize(bytes);
    }
    g_mime_parser_options_free(options);
    state.counters["values"] = static_cast<double>(values.size());
    state.counters["gmime_ms"] = peer * 1000 / state.iterations();
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
}

BENCHMARK(BM_DecodeHeaderValues)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    g_mime_init();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_mime_shutdown();
    return 0;
}
