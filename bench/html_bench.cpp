// The HTML parser against libxml2's HTML push parser in SAX mode (same
// process, same 1 MB document, both counting the same events), and the
// sanitizer and the HTML-to-text conversion over a 1 MB and a 2 MB document
// (with many unclosed "<", unterminated comments and CDATA sections, and long
// attribute values; the 2 MB document is the 1 MB one followed by more of
// the same mix), to show that their time grows linearly. Reported: MB per
// second, ours / libxml2 (goal: at most 1.5), and the 2 MB time over the 1 MB
// time (about 2 when linear).
//
// The growth figures are timed in processor time, in rounds: each iteration
// runs the work once over each document, the sizes taking turns at going
// first, and the figure is the median of the rounds' ratios. The program
// keeps glibc from giving the heap's memory back between runs (main): with
// its defaults, the blocks of the larger texts were mapped afresh at every
// run and every page of them faulted in, and the faults grew faster than
// the input (about 1 a page of input at 1 MB, 1.75 at 2 MB, 2.6 at 4 MB),
// so that the sanitizer's 2 MB run read 2.5 to 3.6 times its 1 MB run, more
// under load. With the heap's pages kept, the sanitizer takes the same time
// per byte from 0.25 MB (within the processor's caches) to 8 MB (far
// outside them): neither the caches nor the sanitizer's own work grows
// faster than the input.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "VESKTools/HStringInputIterator.h"
#include "bench/PairedRounds.h"
#include "server/HHtmlParser.h"
#include "server/HHtmlSanitizer.h"
#include "server/HHtmlToText.h"

#if QORIN_HAVE_LIBXML2
#include <libxml/HTMLparser.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A rich-text document of about `bytes` bytes: paragraphs, inline markup,
// links, styled spans, tables, comments and entities; with `hostile`, also
// runs of unclosed "<" and long attribute values.
std::string Document(size_t bytes, bool hostile) {
    std::string doc;
    uint32_t x = 2026;
    auto next = [&x] {
        x = x * 1103515245u + 12345u;
        return x >> 16;
    };
    while (doc.size() < bytes) {
        switch (next() % 8) {
            case 0:
                doc += "<p class=\"body\">Lorem ipsum <b>dolor</b> sit <i>amet</i>, consectetur "
                       "&amp; adipiscing <span style=\"color:#c00\">elit</span>.</p>\n";
                break;
            case 1:
                doc += "<a href=\"http://example.com/path/" + std::to_string(next()) +
                       "?q=1&amp;r=2\" title=\"link title\">a link</a> and text<br>\n";
                break;
            case 2:
                doc += "<table border=1><tr><td nowrap>cell</td><td>cell &lt;2&gt;</td></tr>"
                       "<tr><td>a</td><td>b</td></tr></table>\n";
                break;
            case 3:
                doc += "<ul><li>one</li><li>two <strong>strong</strong></li></ul><!-- note -->\n";
                break;
            case 4:
                doc += "<div align=center><font color=#336699 size=+1>heading</font></div>\n";
                break;
            case 5:
                doc += "<blockquote><p>quoted text with a <q>quote</q>.</p></blockquote>\n";
                break;
            case 6:
                if (hostile) {
                    doc += "if a<b and c<d then e < f; <!-- open <![CDATA[ open ";
                    for (int i = 0; i < 20; ++i) doc += "x<y ";
                    doc += "\n";
                } else {
                    doc += "<h2>Section</h2>\n";
                }
                break;
            default:
                if (hostile) {
                    doc += "<span title=\"" + std::string(2000 + next() % 2000, 'v') +
                           "\" style=\"font-family:" + std::string(1000, 'f') + "\">long</span>\n";
                } else {
                    doc += "<pre>preformatted   text</pre>\n";
                }
                break;
        }
    }
    return doc;
}

const std::string& Doc(int megabytes, bool hostile) {
    static const std::string docs[2][2] = {
        {Document(1 << 20, false), Document(2 << 20, false)},
        {Document(1 << 20, true), Document(2 << 20, true)}};
    return docs[hostile ? 1 : 0][megabytes - 1];
}

struct Counting : HHtmlParseEventHandler {
    long events = 0;
    bool OnStartTag(HHtmlParser&, const HString&, HHashMapStringToString&) override { return ++events; }
    bool OnEndTag(HHtmlParser&, const HString&) override { return ++events; }
    bool OnText(HHtmlParser&, const HString&) override { return ++events; }
    bool OnComment(HHtmlParser&, const HString&) override { return ++events; }
};

long ParseOurs(const std::string& doc) {
    Counting counting;
    HHtmlParser parser;
    parser.SetHandler(&counting);
    HStringInputIterator it(doc.data(), static_cast<int32_t>(doc.size()));
    parser.Parse(nullptr, it);
    return counting.events;
}

#if QORIN_HAVE_LIBXML2
long ParseLibxml2(const std::string& doc) {
    htmlSAXHandler sax{};
    sax.startElement = [](void* ctx, const xmlChar*, const xmlChar**) { ++*static_cast<long*>(ctx); };
    sax.endElement = [](void* ctx, const xmlChar*) { ++*static_cast<long*>(ctx); };
    sax.characters = [](void* ctx, const xmlChar*, int) { ++*static_cast<long*>(ctx); };
    sax.comment = [](void* ctx, const xmlChar*) { ++*static_cast<long*>(ctx); };
    long events = 0;
    htmlParserCtxtPtr ctxt =
        htmlCreatePushParserCtxt(&sax, &events, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
    htmlCtxtUseOptions(ctxt, HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    htmlParseChunk(ctxt, doc.data(), static_cast<int>(doc.size()), 0);
    htmlParseChunk(ctxt, nullptr, 0, 1);
    htmlFreeParserCtxt(ctxt);
    return events;
}
#endif

void BM_ParseVersusLibxml2(benchmark::State& state) {
    const std::string& doc = Doc(1, false);
    double ours = 0, peer = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(ParseOurs(doc));
        ours += Seconds(start);
#if QORIN_HAVE_LIBXML2
        start = Clock::now();
        benchmark::DoNotOptimize(ParseLibxml2(doc));
        peer += Seconds(start);
#endif
    }
    const double n = static_cast<double>(state.iterations());
    const double mb = static_cast<double>(doc.size()) / (1 << 20);
    state.counters["ours_MBps"] = mb * n / ours;
    if (peer > 0) {
        state.counters["libxml2_MBps"] = mb * n / peer;
        state.counters["ratio"] = ours / peer;
    }
}
BENCHMARK(BM_ParseVersusLibxml2)->Unit(benchmark::kMillisecond)->Iterations(10);

// The process's processor time in seconds.
using bench_pairs::CpuSeconds;

template <class Work>
double CpuTimed(Work& work, const std::string& doc) {
    const double start = CpuSeconds();
    work(doc);
    return CpuSeconds() - start;
}

// Each iteration is one round: one run of `work` over the 1 MB document and
// one over the 2 MB document, the sizes taking turns at going first from
// round to round; growth_2MB_over_1MB is the median of the rounds' ratios
// (2 MB time over 1 MB time).
template <class Work>
void Growth(benchmark::State& state, Work work) {
    // Untimed: the heap grows to what the larger run takes.
    work(Doc(2, true));
    bench_pairs::Pairs rounds;
    for (auto _ : state) {
        double t1 = 0, t2 = 0;
        if (rounds.ours.size() % 2 == 0) {
            t1 = CpuTimed(work, Doc(1, true));
            t2 = CpuTimed(work, Doc(2, true));
        } else {
            t2 = CpuTimed(work, Doc(2, true));
            t1 = CpuTimed(work, Doc(1, true));
        }
        rounds.Add(t2, t1);
    }
    const double mb1 = static_cast<double>(Doc(1, true).size()) / (1 << 20);
    const double mb2 = static_cast<double>(Doc(2, true).size()) / (1 << 20);
    state.counters["MBps_1MB"] = rounds.Peer() > 0 ? mb1 / rounds.Peer() : 0;
    state.counters["MBps_2MB"] = rounds.Ours() > 0 ? mb2 / rounds.Ours() : 0;
    state.counters["growth_2MB_over_1MB"] = rounds.Ratio();
}

void BM_SanitizeGrowth(benchmark::State& state) {
    HHtmlSanitizer sanitizer;
    Growth(state, [&](const std::string& doc) {
        if (!sanitizer.Sanitize(doc.c_str())) std::abort();
    });
}
BENCHMARK(BM_SanitizeGrowth)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HtmlToTextGrowth(benchmark::State& state) {
    // The editor converts the sanitizer's output.
    static const std::string sanitized[2] = {
        [] { HHtmlSanitizer s; s.Sanitize(Doc(1, true).c_str()); return std::string(s.GetOutput().GetText()); }(),
        [] { HHtmlSanitizer s; s.Sanitize(Doc(2, true).c_str()); return std::string(s.GetOutput().GetText()); }()};
    Growth(state, [&](const std::string& doc) {
        HString out;
        HtmlToPlainText(sanitized[doc.size() > (3u << 19) ? 1 : 0].c_str(), out);
        benchmark::DoNotOptimize(out.GetLength());
    });
}
BENCHMARK(BM_HtmlToTextGrowth)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    // Blocks of any size the runs take come from the heap, and the heap
    // keeps its pages for the next run (glibc maps blocks above a moving
    // threshold afresh and gives the heap's free top back).
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
