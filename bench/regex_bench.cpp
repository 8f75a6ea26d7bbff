// HRegex against glibc's POSIX matcher (regcomp/regexec, leftmost-longest,
// like our engine) and std::regex (ECMAScript) on the same patterns: compile
// time, finding every match in ~2 MB of mixed ASCII and Shift_JIS text, and
// replacing every match. Each benchmark reports matches found so the three
// engines can be checked to do the same work.

#include <benchmark/benchmark.h>
#include <regex.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "VESKTools/HRegex.h"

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
};
// Taken from the array, so a pattern added there is picked up by the registrations at the end.
constexpr int kPatternCount = sizeof(kPatterns) / sizeof(kPatterns[0]);

// Builds the text once and shares it among the benchmarks. The fixed seed gives each engine the
// same input, so their match counts can be compared.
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
                               "data"};
        std::string t;
        t.reserve(2 << 20);
        while (t.size() < (2u << 20)) {
            unsigned r = rng() % 100;
            // Out of 100 draws about 55 give a word, 30 a run of double-byte characters, 10 a
            // number and 5 a newline. Most of the words are there to be hit by one of the
            // patterns.
            if (r < 55) {
                t += words[rng() % (sizeof(words) / sizeof(words[0]))];
            } else if (r < 85) {
                // Shift_JIS double-byte characters (kanji range).
                int n = 1 + static_cast<int>(rng() % 6);
                for (int i = 0; i < n; ++i) {
                    // 0x18 is 24 values, so the lead byte runs from 0x88 to 0x9F.
                    t += static_cast<char>(0x88 + rng() % 0x18);
                    // 0xBD is 189 values, so the trail byte runs from 0x40 to 0xFC; 0x7F is not a
                    // valid trail byte and becomes 0x80. Trail bytes can equal ASCII letters, such
                    // as 0x61 for 'a', so a matcher that goes by single bytes may see letters
                    // inside a character.
                    unsigned trail = 0x40 + rng() % 0xBD;
                    if (trail == 0x7F) trail = 0x80;
                    t += static_cast<char>(trail);
                }
            } else if (r < 95) {
                t += std::to_string(rng() % 100000);
            } else {
                t += '\n';
            }
            // The space separates the tokens, and also follows a newline.
            t += ' ';
        }
        return t;
    }();
    return text;
}

// A new object in each pass makes every pass compile from nothing; its construction and
// destruction are timed too.
void Compile_HRegex(benchmark::State& state) {
    const char* pattern = kPatterns[state.range(0)];
    for (auto _ : state) {
        HRegex re;
        benchmark::DoNotOptimize(re.Compile(pattern));
    }
    state.SetLabel(pattern);
}

// regfree belongs inside the loop, as each regcomp allocates anew; its cost is part of the result.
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
        // The extended grammar is chosen so that the pattern text is read by the same POSIX syntax
        // as in regcomp, including classes such as [[:digit:]].
        std::regex re(pattern, std::regex::extended);
        benchmark::DoNotOptimize(re.mark_count());
    }
    state.SetLabel(pattern);
}

// The pattern is compiled outside the loop, so only the search is timed. matches restarts in each
// pass, which makes the counter the number for one walk over the text and not a sum over the
// iterations.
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
        // t stays at the start of the text while q moves on. The walk ends at the terminating NUL,
        // which works because the generated text holds no NUL byte of its own.
        while (*q && re.SearchFrom(t, q, &b, &e)) {
            ++matches;
            // After an empty match the search moves one byte further, as it would otherwise find
            // the same place forever.
            q = e > b ? e : b + 1;
        }
    }
    state.counters["matches"] = static_cast<double>(matches);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void Search_Posix(benchmark::State& state) {
    const std::string& text = Text();
    regex_t re;
    // REG_NEWLINE keeps a negated class such as [^>] from running across a line end.
    regcomp(&re, kPatterns[state.range(0)], REG_EXTENDED | REG_NEWLINE);
    int64_t matches = 0;
    for (auto _ : state) {
        matches = 0;
        regoff_t q = 0;
        regoff_t n = static_cast<regoff_t>(text.size());
        regmatch_t m[1];
        while (q < n) {
            // With REG_STARTEND regexec takes the range to search from m[0] and then overwrites it
            // with the match, so both fields are set again before each call. The offsets count
            // from the start of the text, not from q.
            m[0].rm_so = q;
            m[0].rm_eo = n;
            if (regexec(&re, text.c_str(), 1, m, REG_STARTEND) != 0) break;
            ++matches;
            // A match from 10 to 13 continues at 13, an empty one at 10 continues at 11.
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
        // The iterator finds the matches one by one as distance steps it to the end, and gets past
        // empty matches by itself.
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
        // ReplaceAll's return value serves as the match count. out is reused, so later passes may
        // start with a buffer that is already there.
        count = re.ReplaceAll(text.c_str(), "[x]", out);
        benchmark::DoNotOptimize(out.GetText());
    }
    state.counters["matches"] = count;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Reports no match count, since regex_replace returns only the new string.
void Replace_StdRegex(benchmark::State& state) {
    const std::string& text = Text();
    std::regex re(kPatterns[state.range(0)], std::regex::extended);
    for (auto _ : state) {
        // The replacement has no $ sequence, so it is inserted as it stands.
        std::string out = std::regex_replace(text, re, "[x]");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// An overlapping-transition pattern over a long run: the cached walk stays
// polynomial where a backtracking matcher is exponential.
void Overlap_HRegex(benchmark::State& state) {
    // The text is all 'a' while the pattern has to end in 'c', so no match exists and the engine
    // has to rule out each way of sharing the run between the two starred groups.
    std::string text(static_cast<size_t>(state.range(0)), 'a');
    HRegex re;
    re.Compile("(a|[ab])*(a|[a-c])*c");
    for (auto _ : state) benchmark::DoNotOptimize(re.Search(text.c_str()));
}

void Overlap_Posix(benchmark::State& state) {
    std::string text(static_cast<size_t>(state.range(0)), 'a');
    regex_t re;
    regcomp(&re, "(a|[ab])*(a|[a-c])*c", REG_EXTENDED);
    // No match positions are asked for, so regexec only has to answer whether there is a match.
    for (auto _ : state) benchmark::DoNotOptimize(regexec(&re, text.c_str(), 0, nullptr, 0));
    regfree(&re);
}

// DenseRange includes both ends, hence the minus one: 8 patterns give the arguments 0 to 7, each
// an index into kPatterns.
BENCHMARK(Compile_HRegex)->DenseRange(0, kPatternCount - 1);
BENCHMARK(Compile_Posix)->DenseRange(0, kPatternCount - 1);
BENCHMARK(Compile_StdRegex)->DenseRange(0, kPatternCount - 1);
BENCHMARK(Search_HRegex)->DenseRange(0, kPatternCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(Search_Posix)->DenseRange(0, kPatternCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(Search_StdRegex)->DenseRange(0, kPatternCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(Replace_HRegex)->DenseRange(0, kPatternCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(Replace_StdRegex)->DenseRange(0, kPatternCount - 1)->Unit(benchmark::kMillisecond);
// The second length is four times the first, which shows how the cost grows: about 4 times the
// time means linear, about 16 times quadratic.
BENCHMARK(Overlap_HRegex)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);
BENCHMARK(Overlap_Posix)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
