// Mail library encodings against their peers in the same run: base64 over
// 50 MB against OpenSSL's EVP_EncodeBlock / EVP_DecodeBlock, and Shift_JIS <->
// ISO-2022-JP over a few MB of Japanese mail text against glibc iconv.
//
// BM_MimeSjisToJis times MimeSjisToJis and iconv's SHIFT_JIS to ISO-2022-JP,
// each over 4 MB of mail text line by line, in paired rounds: a round
// converts the whole text with each, one right after the other on one
// processor, iconv first in every other round, and ratio = the median of
// the rounds' ours / iconv in the thread's processor time (both sides are
// work of this thread alone; the wall time of a round on a busy machine
// also holds the slices of the processor other processes took);
// wall_ratio is the same in wall time. Timed as two benchmarks apart, ours
// (which writes its output into a fresh buffer, new memory every run)
// swung by half between repetitions as other work on the machine came and
// went. One untimed conversion with each comes first. ours_ms and iconv_ms
// are the medians of each side's rounds (processor time).
// BM_IconvSjisToJis is iconv alone.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <openssl/evp.h>
#include <time.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "bench/PairedRounds.h"
#include "maillib/MimeBuffer.h"
#include "maillib/MimeCharset.h"
#include "maillib/MimeEncode.h"

namespace {

constexpr size_t kBase64Bytes = 50u << 20;

const std::vector<unsigned char>& RandomData() {
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> d(kBase64Bytes);
        std::mt19937 rng(7);
        for (auto& b : d) b = static_cast<unsigned char>(rng());
        return d;
    }();
    return data;
}

const std::string& Base64Text() {
    static const std::string text = [] {
        const auto& d = RandomData();
        std::string t((d.size() + 2) / 3 * 4 + 1, '\0');
        const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(t.data()), d.data(),
                                      static_cast<int>(d.size()));
        t.resize(n);
        return t;
    }();
    return text;
}

// Japanese mail lines in Shift_JIS: kanji, kana, half-width kana and ASCII.
const std::string& SjisText() {
    static const std::string text = [] {
        const std::string line =
            "\x82\xa8\x90\xa2\x98\x62\x82\xc9\x82\xc8\x82\xc1\x82\xc4\x82\xa8\x82\xe8\x82\xdc"
            "\x82\xb7\x81\x42 Meeting at 10:00 \x89\xef\x8b\x63\x8e\xba\x82\x60 \xb6\xde\xb2\xc4"
            "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67\r\n";
        std::string t;
        while (t.size() < (4u << 20)) t += line;
        return t;
    }();
    return text;
}

void BM_MimeEncodeBase64(benchmark::State& state) {
    const auto& d = RandomData();
    for (auto _ : state) {
        MimeBuffer out;
        MimeBufferInit(&out);
        MimeEncodeBase64(&out, d.data(), static_cast<uint32_t>(d.size()));
        benchmark::DoNotOptimize(out.data);
        MimeBufferFree(&out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * d.size());
}

void BM_OpenSslEncodeBlock(benchmark::State& state) {
    const auto& d = RandomData();
    for (auto _ : state) {
        std::vector<unsigned char> out((d.size() + 2) / 3 * 4 + 1);
        benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), d.data(), static_cast<int>(d.size())));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * d.size());
}

void BM_MimeDecodeBase64(benchmark::State& state) {
    const auto& t = Base64Text();
    for (auto _ : state) {
        MimeBuffer out;
        MimeBufferInit(&out);
        MimeDecodeBase64(&out, t.data(), static_cast<int32_t>(t.size()));
        benchmark::DoNotOptimize(out.data);
        MimeBufferFree(&out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * RandomData().size());
}

void BM_OpenSslDecodeBlock(benchmark::State& state) {
    const auto& t = Base64Text();
    for (auto _ : state) {
        std::vector<unsigned char> out(t.size() / 4 * 3 + 3);
        benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(),
                                                 reinterpret_cast<const unsigned char*>(t.data()),
                                                 static_cast<int>(t.size())));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * RandomData().size());
}

std::string Iconv(const char* to, const char* from, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    std::string out(in.size() * 2 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    iconv_close(cd);
    out.resize(out.size() - dstLeft);
    return out;
}

// Mail is converted one line at a time, so both sides work line by line.
template <int (*Convert)(MimeBuffer*, const char*, uint32_t)>
void ConvertText(const std::string& text) {
    MimeBuffer out;
    MimeBufferInit(&out);
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start) + 1;
        Convert(&out, text.data() + start, static_cast<uint32_t>(end - start));
        start = end;
    }
    benchmark::DoNotOptimize(out.data);
    MimeBufferFree(&out);
}

template <int (*Convert)(MimeBuffer*, const char*, uint32_t)>
void ConvertLines(benchmark::State& state, const std::string& text) {
    for (auto _ : state) ConvertText<Convert>(text);
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}

// out: room for the converted text.
void IconvText(const char* to, const char* from, const std::string& text, std::string& out) {
    iconv_t cd = iconv_open(to, from);
    char* dst = out.data();
    size_t dstLeft = out.size();
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start) + 1;
        char* src = const_cast<char*>(text.data() + start);
        size_t srcLeft = end - start;
        iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        iconv(cd, nullptr, nullptr, &dst, &dstLeft);
        start = end;
    }
    iconv_close(cd);
    benchmark::DoNotOptimize(out.data());
}

void IconvLines(benchmark::State& state, const char* to, const char* from, const std::string& text) {
    std::string out(text.size() * 2 + 16, '\0');
    for (auto _ : state) IconvText(to, from, text, out);
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}

const std::string& JisText() {
    static const std::string text = Iconv("ISO-2022-JP", "SHIFT_JIS", [] {
        // iconv's SHIFT_JIS has no half-width kana for ISO-2022-JP: leave them out.
        std::string t = SjisText();
        for (size_t i = 0; i < t.size(); ++i) {
            const unsigned char c = t[i];
            if ((c >= 0x81 && c <= 0x9F) || c >= 0xE0) {
                ++i;
            } else if (c >= 0xA1 && c <= 0xDF) {
                t[i] = 'k';
            }
        }
        return t;
    }());
    return text;
}

// iconv's Shift_JIS input: the text without its half-width kana.
const std::string& IconvSjisText() {
    static const std::string text =
        JisText().empty() ? SjisText() : Iconv("SHIFT_JIS", "ISO-2022-JP", JisText());
    return text;
}

// Rounds of BM_MimeSjisToJis in a repetition.
constexpr int kSjisRounds = 7;

// The calling thread's processor time, in seconds.
double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Took {
    double cpu = 0;
    double seconds = 0;
};

template <class Work>
Took Time(Work&& work) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const double cpuStart = ThreadSeconds();
    work();
    Took took;
    took.cpu = ThreadSeconds() - cpuStart;
    took.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return took;
}

void BM_MimeSjisToJis(benchmark::State& state) {
    const std::string& ours = SjisText();
    const std::string& theirs = IconvSjisText();
    std::string out(theirs.size() * 2 + 16, '\0');
    const auto timeOurs = [&] { return Time([&] { ConvertText<MimeSjisToJis>(ours); }); };
    const auto timeIconv = [&] {
        return Time([&] { IconvText("ISO-2022-JP", "SHIFT_JIS", theirs, out); });
    };
    timeOurs();
    timeIconv();
    bench_pairs::Pairs cpu, wall;
    for (auto _ : state) {
        for (int round = 0; round < kSjisRounds; ++round) {
            const bench_pairs::OneProcessor pin;
            Took mine, peer;
            if (round % 2 == 0) {
                mine = timeOurs();
                peer = timeIconv();
            } else {
                peer = timeIconv();
                mine = timeOurs();
            }
            cpu.Add(mine.cpu, peer.cpu);
            wall.Add(mine.seconds, peer.seconds);
        }
    }
    state.counters["rounds"] = kSjisRounds;
    state.counters["ours_ms"] = cpu.Ours() * 1000;
    state.counters["iconv_ms"] = cpu.Peer() * 1000;
    state.counters["ratio"] = cpu.Ratio();
    state.counters["wall_ratio"] = wall.Ratio();
    state.SetBytesProcessed(int64_t(state.iterations()) * kSjisRounds * ours.size());
}
void BM_IconvSjisToJis(benchmark::State& s) { IconvLines(s, "ISO-2022-JP", "SHIFT_JIS", IconvSjisText()); }
void BM_MimeJisToSjis(benchmark::State& s) { ConvertLines<MimeJisToSjis>(s, JisText()); }
void BM_IconvJisToSjis(benchmark::State& s) { IconvLines(s, "SHIFT_JIS", "ISO-2022-JP", JisText()); }

BENCHMARK(BM_MimeEncodeBase64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSslEncodeBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MimeDecodeBase64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSslDecodeBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MimeSjisToJis)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_IconvSjisToJis)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MimeJisToSjis)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IconvJisToSjis)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
