// HRegex against RE2 in longest-match mode (leftmost-longest, like our
// engine), PCRE2 with its JIT, glibc's POSIX matcher (regcomp/regexec) and
// std::regex on the same patterns: compile time, finding every match in ~2 MB
// of mixed ASCII and Shift_JIS text, and replacing every match (against
// RE2::GlobalReplace). Each benchmark reports matches found so the engines can
// be checked to do the same work. After the run, a table gives our time over
// RE2's and over PCRE2-JIT's for every pattern.

#include <benchmark/benchmark.h>
#include <re2/re2.h>
#include <regex.h>

#include <cstdio>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "VESKTools/HRegex.h"
#include "VESKTools/HString.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace {

// Realistic template patterns: literals, classes, alternations, counted
// repetitions, and patterns of the kind the HTML sanitizer uses.
const char* const kPatterns[] = {
    "groupware",                            // 0 literal
    "[0-9]{3}-[0-9]{4}",                    // 1 counted classes
    "(schedule|address|message|workflow)",  // 2 alternation
    "[a-z]{3,8}@[a-z]+\\.(com|jp)",         // 3 mail address
    "<script[^>]*>",                        // 4 sanitizer: script tag
    "on[a-z]+=",                            // 5 sanitizer: event attribute
    "<(/?)(b|i|u|br|p)>",                   // 6 allowed tags
    "[[:digit:]]+/[[:digit:]]+",            // 7 dates
    "[a-z]*ing",                            // 8 overlapping: 'i' and [a-z]
};
// Whether the pattern's DFA has a state with two transitions taking the same
// byte (the matcher's recursive case); such patterns are measured but are not
// held to the aim of staying within 3x of RE2.
const bool kOverlapping[] = {false, false, false, false, false, false, false, false, true};
constexpr int kPatternCount = sizeof(kPatterns) / sizeof(kPatterns[0]);
static_assert(sizeof(kOverlapping) / sizeof(kOverlapping[0]) == kPatternCount);

const std::string& Text() {
    static const std::string text = [] {
        std::mt19937 rng(42);
        const char* words[] = {"the",
                               "groupware",
                               "schedule",
                               "address",
                               "message",
                               "workflow",
                               "report",
                               "user",
                               "<b>",
                               "</b>",
                               "<p>",
                               "onclick=",
                               "<script type=x>",
                               "taro@example.com",
                               "075-1234",
                               "2024/06/11",
                               "hanako@mail.jp",
                               "<br>",
                               "data",
                               "sending"};
        std::string t;
        t.reserve(2 << 20);
        while (t.size() < (2u << 20)) {
            unsigned r = rng() % 100;
            if (r < 55) {
                t += words[rng() % (sizeof(words) / sizeof(words[0]))];
            } else if (r < 85) {
                // Shift_JIS double-byte characters (kanji range).
                int n = 1 + static_cast<int>(rng() % 6);
                for (int i = 0; i < n; ++i) {
                    t += static_cast<char>(0x88 + rng() % 0x18);
                    unsigned trail = 0x40 + rng() % 0xBD;
                    if (trail == 0x7F) trail = 0x80;
                    t += static_cast<char>(trail);
                }
            } else if (r < 95) {
                t += std::to_string(rng() % 100000);
            } else {
                t += '\n';
            }
            t += ' ';
        }
        return t;
    }();
    return text;
}

void Compile_HRegex(benchmark::State& state) {
    const char* pattern = kPatterns[state.range(0)];
    for (auto _ : state) {
        HRegex re;
        benchmark::DoNotOptimize(re.Compile(pattern));
    }
    state.SetLabel(pattern);
}

void Compile_Posix(benchmark::State& state) {
    const char* pattern = kPatterns[state.range(0)];
    for (auto _ : state) {
        regex_t re;
        benchmark::DoNotOptimize(regcomp(&re, pattern, REG_EXTENDED));
        regfree(&re);
    }
    state.SetLabel(pattern);
}

void Compile_StdRegex(benchmark::State& state) {
    const char* pattern = kPatterns[state.range(0)];
    for (auto _ : state) {
        std::regex re(pattern, std::regex::extended);
        benchmark::DoNotOptimize(re.mark_count());
    }
    state.SetLabel(pattern);
}

void Search_HRegex(benchmark::State& state) {
    const std::string& text = Text();
    HRegex re;
    re.Compile(kPatterns[state.range(0)]);
    int64_t matches = 0;
    for (auto _ : state) {
        matches = 0;
        const char* t = text.c_str();
        const char* q = t;
        const char* b;
        const char* e;
        while (*q && re.SearchFrom(t, q, &b, &e)) {
            ++matches;
            q = e > b ? e : b + 1;
        }
    }
    state.counters["matches"] = static_cast<double>(matches);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void Search_Posix(benchmark::State& state) {
    const std::string& text = Text();
    regex_t re;
    regcomp(&re, kPatterns[state.range(0)], REG_EXTENDED | REG_NEWLINE);
    int64_t matches = 0;
    for (auto _ : state) {
        matches = 0;
        regoff_t q = 0;
        regoff_t n = static_cast<regoff_t>(text.size());
        regmatch_t m[1];
        while (q < n) {
            m[0].rm_so = q;
            m[0].rm_eo = n;
            if (regexec(&re, text.c_str(), 1, m, REG_STARTEND) != 0) break;
            ++matches;
            q = m[0].rm_eo > m[0].rm_so ? m[0].rm_eo : m[0].rm_so + 1;
        }
    }
    regfree(&re);
    state.counters["matches"] = static_cast<double>(matches);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void Search_StdRegex(benchmark::State& state) {
    const std::string& text = Text();
    std::regex re(kPatterns[state.range(0)], std::regex::extended);
    int64_t matches = 0;
    for (auto _ : state) {
        matches = std::distance(std::sregex_iterator(text.begin(), text.end(), re),
                                std::sregex_iterator());
    }
    state.counters["matches"] = static_cast<double>(matches);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void Replace_HRegex(benchmark::State& state) {
    const std::string& text = Text();
    HRegex re;
    re.Compile(kPatterns[state.range(0)]);
    HString out;
    int count = 0;
    for (auto _ : state) {
        count = re.ReplaceAll(text.c_str(), "[x]", out);
        benchmark::DoNotOptimize(out.GetText());
    }
    state.counters["matches"] = count;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void Replace_StdRegex(benchmark::State& state) {
    const std::string& text = Text();
    std::regex re(kPatterns[state.range(0)], std::regex::extended);
    for (auto _ : state) {
        std::string out = std::regex_replace(text, re, "[x]");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

RE2::Options Re2Options() {
    RE2::Options options;
    options.set_longest_match(true);
    options.set_encoding(RE2::Options::EncodingLatin1);  // bytes, like ours
    options.set_log_errors(false);
    return options;
}

// A PCRE2 pattern compiled with its JIT, and the match data for it.
struct Pcre2Jit {
    pcre2_code* code = nullptr;
    pcre2_match_data* data = nullptr;
    explicit Pcre2Jit(const char* pattern) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, 0,
                             &error, &offset, nullptr);
        if (code == nullptr) return;
        pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
        data = pcre2_match_data_create_from_pattern(code, nullptr);
    }
    ~Pcre2Jit() {
        pcre2_match_data_free(data);
        pcre2_code_free(code);
    }
};

void Compile_RE2(benchmark::State& state) {
    const char* pattern = kPatterns[state.range(0)];
    RE2::Options options = Re2Options();
    for (auto _ : state) {
        RE2 re(pattern, options);
        benchmark::DoNotOptimize(re.ok());
    }
    state.SetLabel(pattern);
}

void Compile_PCRE2JIT(benchmark::State& state) {
    const char* pattern = kPatterns[state.range(0)];
    for (auto _ : state) {
        Pcre2Jit re(pattern);
        benchmark::DoNotOptimize(re.code);
    }
    state.SetLabel(pattern);
}

void Search_RE2(benchmark::State& state) {
    const std::string& text = Text();
    RE2 re(kPatterns[state.range(0)], Re2Options());
    re2::StringPiece whole(text);
    int64_t matches = 0;
    for (auto _ : state) {
        matches = 0;
        size_t q = 0;
        re2::StringPiece m;
        while (q < text.size() && re.Match(whole, q, text.size(), RE2::UNANCHORED, &m, 1)) {
            ++matches;
            size_t b = static_cast<size_t>(m.data() - text.data());
            q = m.empty() ? b + 1 : b + m.size();
        }
    }
    state.counters["matches"] = static_cast<double>(matches);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void Search_PCRE2JIT(benchmark::State& state) {
    const std::string& text = Text();
    Pcre2Jit re(kPatterns[state.range(0)]);
    int64_t matches = 0;
    for (auto _ : state) {
        matches = 0;
        PCRE2_SIZE q = 0;
        while (q < text.size() &&
               pcre2_jit_match(re.code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), q,
                               0, re.data, nullptr) > 0) {
            ++matches;
            PCRE2_SIZE* ov = pcre2_get_ovector_pointer(re.data);
            q = ov[1] > ov[0] ? ov[1] : ov[0] + 1;
        }
    }
    state.counters["matches"] = static_cast<double>(matches);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void Replace_RE2(benchmark::State& state) {
    const std::string& text = Text();
    RE2 re(kPatterns[state.range(0)], Re2Options());
    int count = 0;
    for (auto _ : state) {
        std::string out = text;  // GlobalReplace works in place
        count = RE2::GlobalReplace(&out, re, "[x]");
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["matches"] = count;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// An overlapping-transition pattern over a long run: the cached walk stays
// polynomial where a backtracking matcher is exponential.
void Overlap_HRegex(benchmark::State& state) {
    std::string text(static_cast<size_t>(state.range(0)), 'a');
    HRegex re;
    re.Compile("(a|[ab])*(a|[a-c])*c");
    for (auto _ : state) benchmark::DoNotOptimize(re.Search(text.c_str()));
}

void Overlap_Posix(benchmark::State& state) {
    std::string text(static_cast<size_t>(state.range(0)), 'a');
    regex_t re;
    regcomp(&re, "(a|[ab])*(a|[a-c])*c", REG_EXTENDED);
    for (auto _ : state) benchmark::DoNotOptimize(regexec(&re, text.c_str(), 0, nullptr, 0));
    regfree(&re);
}

BENCHMARK(Compile_HRegex)->DenseRange(0, kPatternCount - 1);
BENCHMARK(Compile_RE2)->DenseRange(0, kPatternCount - 1);
BENCHMARK(Compile_PCRE2JIT)->DenseRange(0, kPatternCount - 1);
BENCHMARK(Compile_Posix)->DenseRange(0, kPatternCount - 1);
BENCHMARK(Compile_StdRegex)->DenseRange(0, kPatternCount - 1);
BENCHMARK(Search_HRegex)->DenseRange(0, kPatternCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(Search_RE2)->DenseRange(0, kPatternCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(Search_PCRE2JIT)->DenseRange(0, kPatternCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(Search_Posix)->DenseRange(0, kPatternCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(Search_StdRegex)->DenseRange(0, kPatternCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(Replace_HRegex)->DenseRange(0, kPatternCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(Replace_RE2)->DenseRange(0, kPatternCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(Replace_StdRegex)->DenseRange(0, kPatternCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(Overlap_HRegex)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);
BENCHMARK(Overlap_Posix)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);

// The console report, remembering each run's time per iteration so that the
// ratios to RE2 and PCRE2-JIT can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) {
                continue;
            }
            seconds_[run.run_name.str()] =
                run.real_accumulated_time / static_cast<double>(run.iterations);
        }
    }

    void PrintRatios() const {
        std::printf("\nHRegex time / peer time (below 1: we are faster)\n");
        std::printf("%-8s %-3s %-40s %9s %9s %9s\n", "op", "#", "pattern", "HRegex", "/RE2",
                    "/PCRE2JIT");
        for (const char* op : {"Compile", "Search", "Replace"}) {
            for (int i = 0; i < kPatternCount; ++i) {
                double ours = Get(op, "HRegex", i);
                if (ours <= 0) continue;
                double re2 = Get(op, "RE2", i);
                double pcre = Get(op, "PCRE2JIT", i);
                std::printf("%-8s %-3d %-40s %7.3fms %9s %9s%s\n", op, i, kPatterns[i], ours * 1e3,
                            Ratio(ours, re2).c_str(), Ratio(ours, pcre).c_str(),
                            kOverlapping[i] ? "  (overlapping)" : "");
            }
        }
    }

private:
    // Seconds per iteration of the run "<op>_<engine>/<pattern>", 0 when not run.
    double Get(const char* op, const char* engine, int pattern) const {
        char name[64];
        std::snprintf(name, sizeof(name), "%s_%s/%d", op, engine, pattern);
        auto it = seconds_.find(name);
        return it == seconds_.end() ? 0 : it->second;
    }
    static std::string Ratio(double ours, double peer) {
        if (peer <= 0) return "-";
        char buffer[32];
        std::snprintf(buffer, sizeof(buffer), "%.2fx", ours / peer);
        return buffer;
    }

    std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
