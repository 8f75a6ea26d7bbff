// Shift_JIS <-> UTF-8 conversion: our table-driven converters against glibc iconv (CP932) on
// the same few MB of Japanese text, in the same run.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>

#include "VESKTools/HCharset.h"
#include "VESKTools/HString.h"

namespace {

// About 3 MB of mixed text: kanji, kana, full-width and ASCII, every character mapped.
const std::string& SjisText() {
    // Built once, on the first call, and shared after that, so both converters of a direction read
    // the same bytes.
    static const std::string text = [] {
        const char* line = "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67 "
                           "groupware \x89\xef\x8b\x63\x8e\xba\x82\xcc\x97\x5c\x96\xf1\x81\x42"
                           "\xb1\xb2\xb3 2024\x94\x4e\r\n";
        // Whole lines are appended until the size reaches 3 MiB, so the text never ends inside a
        // two-byte character and overshoots by less than one line.
        std::string s;
        while (s.size() < 3 * 1024 * 1024) s += line;
        return s;
    }();
    return text;
}

// The UTF-8 input is derived from SjisText by our own converter, and both UTF-8 to Shift_JIS
// benchmarks read this one result.
const std::string& Utf8Text() {
    static const std::string text = [] {
        HString out;
        HConvertSjisToUtf8(SjisText().c_str(), static_cast<int>(SjisText().size()), out);
        return std::string(out.GetText(), out.GetLength());
    }();
    return text;
}

size_t IconvRun(iconv_t cd, const std::string& in, std::string& out) {
    // Three bytes out for each byte in covers the worst case, a one-byte half-width katakana that
    // takes three bytes in UTF-8; 10 bytes in give room for 46. When the caller reuses the string
    // for the same input, later calls find it already at this size.
    out.resize(in.size() * 3 + 16);
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size();
    char* op = out.data();
    size_t ol = out.size();
    // A call without input puts the descriptor back in its initial state, since one descriptor
    // serves all iterations.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    iconv(cd, &ip, &il, &op, &ol);
    // iconv lowers ol by what it writes, so the difference is the length of the output.
    return out.size() - ol;
}

void BM_SjisToUtf8_Ours(benchmark::State& state) {
    const std::string& in = SjisText();
    HString out;
    for (auto _ : state) {
        HConvertSjisToUtf8(in.c_str(), static_cast<int>(in.size()), out);
        benchmark::DoNotOptimize(out.GetText());
    }
    // The rate counts input bytes, so it compares the two converters of one direction; the UTF-8
    // input is longer than the Shift_JIS one, so rates of opposite directions do not compare
    // directly.
    state.SetBytesProcessed(state.iterations() * in.size());
}

void BM_SjisToUtf8_Iconv(benchmark::State& state) {
    const std::string& in = SjisText();
    iconv_t cd = iconv_open("UTF-8", "CP932");
    std::string out;
    for (auto _ : state) benchmark::DoNotOptimize(IconvRun(cd, in, out));
    iconv_close(cd);
    state.SetBytesProcessed(state.iterations() * in.size());
}

void BM_Utf8ToSjis_Ours(benchmark::State& state) {
    const std::string& in = Utf8Text();
    HString out;
    for (auto _ : state) {
        HConvertUtf8ToSjis(in.c_str(), static_cast<int>(in.size()), out, 0);
        benchmark::DoNotOptimize(out.GetText());
    }
    state.SetBytesProcessed(state.iterations() * in.size());
}

void BM_Utf8ToSjis_Iconv(benchmark::State& state) {
    const std::string& in = Utf8Text();
    // iconv_open takes the target encoding first, then the source.
    iconv_t cd = iconv_open("CP932", "UTF-8");
    std::string out;
    for (auto _ : state) benchmark::DoNotOptimize(IconvRun(cd, in, out));
    iconv_close(cd);
    state.SetBytesProcessed(state.iterations() * in.size());
}

BENCHMARK(BM_SjisToUtf8_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SjisToUtf8_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8ToSjis_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8ToSjis_Iconv)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
