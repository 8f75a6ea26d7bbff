// The schedule's vCalendar exchange against libical's vCalendar 1.0 reader
// in the same run.
//
// 10,000 single-event texts written by WriteVCalendar (timed as write_s),
// with Japanese titles, memos long enough for soft breaks and a repeat
// rule. Ours: HVCalendarReader::ParseText over each text (lines, soft
// breaks, parameters, decoding, the eight values). Peer: libicalvcal's
// Parse_MIME and icalvcal_convert over the same texts, adapted as libical
// needs them (no space before the line end, no quoted ATTENDEE parameters).
// ratio = ours / peer; the goal is at most 1.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "QorinObject/Schedule/HVCalendar.h"
#include "QorinObject/Schedule/HVCalendarReader.h"
#include "VESKTools/HString.h"

#ifdef QORIN_HAVE_LIBICALVCAL
#include <libical/ical.h>
#include <libical/vcc.h>
extern "C" {
#include <libical/icalvcal.h>
}
#endif

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr int kTexts = 10000;

std::string ForPeer(const std::string& text) {
    std::string out;
    size_t start = 0, end;
    while ((end = text.find("\r\n", start)) != std::string::npos) {
        std::string line = text.substr(start, end - start);
        start = end + 2;
        if (line.compare(0, 9, "ATTENDEE;") == 0) continue;
        if (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\r\n";
    }
    return out;
}

struct Corpus {
    std::vector<std::string> ours;
    std::vector<std::string> peer;
    double writeSeconds = 0;
};

const Corpus& GetCorpus() {
    static const Corpus corpus = [] {
        Corpus c;
        const auto start = Clock::now();
        for (int i = 0; i < kTexts; ++i) {
            HVCalendarRecord r;
            r.eventID = i;
            r.stampDate = HDate(2012, 3, 1);
            r.stampTime = HTime(10, 0, 0, 0);
            r.eventWord = "\x89\xEF\x8B\x63";
            r.detail = "Weekly review \x89\xEF\x8B\x63\x8E\xBA";
            HString memo;
            for (int k = 0; k < 4; ++k) memo += "Agenda item, room and notes.\r\n";
            r.memo = memo;
            r.startDate = HDate(2012, 3, 1 + i % 28);
            r.startTime = HTime(9, 30, 0, 0);
            r.endDate = r.startDate;
            r.endTime = HTime(10, 30, 0, 0);
            r.repeatKind = 1;
            r.repeatValue = i % 7;
            r.hasRepeatEnd = 1;
            r.repeatEndDate = HDate(2012, 12, 31);
            HString text;
            WriteVCalendar(r, text);
            c.ours.emplace_back(text.GetText(), static_cast<size_t>(text.GetLength()));
        }
        c.writeSeconds = Since(start);
        for (const std::string& text : c.ours) c.peer.push_back(ForPeer(text));
        return c;
    }();
    return corpus;
}

void BM_VCalendarParse(benchmark::State& state) {
    const Corpus& c = GetCorpus();
    double ours = 0, peer = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        int64_t read = 0;
        for (const std::string& text : c.ours) {
            HVCalendarReader reader;
            read += reader.ParseText(text.data(), static_cast<int32_t>(text.size()),
                                     HVCalendarReader::kEncodingNone);
        }
        ours += Since(start);
        benchmark::DoNotOptimize(read);
#ifdef QORIN_HAVE_LIBICALVCAL
        start = Clock::now();
        int64_t converted = 0;
        for (const std::string& text : c.peer) {
            VObject* parsed = Parse_MIME(text.c_str(), static_cast<unsigned long>(text.size()));
            if (parsed == nullptr) continue;
            icalcomponent* calendar = icalvcal_convert(parsed);
            cleanVObjects(parsed);
            if (calendar != nullptr) {
                ++converted;
                icalcomponent_free(calendar);
            }
        }
        peer += Since(start);
        benchmark::DoNotOptimize(converted);
#endif
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["write_s"] = c.writeSeconds;
    state.counters["ours_s"] = ours / iterations;
    state.counters["libicalvcal_s"] = peer / iterations;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
}
BENCHMARK(BM_VCalendarParse)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
