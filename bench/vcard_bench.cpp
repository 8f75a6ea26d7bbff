// vCard exchange against its peers, in the same run.
//
//   BM_VCardWriteRead: 10,000 cards with Japanese values written with
//     HVCard::Write and read back through a mail part with HVCard::Read.
//     Timed are the writing and the reading only: the values (made once,
//     for the floor as well) and the loaded mail part each text is read
//     from are set-up outside the timed stretches.
//     Counters: cards_per_second; vobject_ratio = ours / Python's vobject
//     parsing and serialising the same 10,000 texts (bench/vcard_peer.py, a
//     child process started once a repetition, timed by itself without its
//     start-up; a slow upper bound; aim: below 1); qp_ratio = ours / the
//     floor of MimeEncodeQuotedPrintable and MimeDecodeQuotedPrintable alone
//     over the same values (aim: within 3).
//
//     vobject_ratio is taken in paired rounds: the cards are cut into
//     slices of 500, and for each slice ours writes and reads its cards and
//     the child parses and serialises their texts, one right after the
//     other (the child first in every other round), each side timing its
//     slice the same way every round (wall time, the child's taken by
//     itself). The figure is ours over the child's time of a slice, each
//     side's fastest round: a ratio of two timings taken apart (a Python
//     run of seconds, ours of milliseconds) doubled with whatever load fell
//     on one of them, and even paired, the load of a shared machine slows
//     the two sides in unlike measure (the child's slices by up to half,
//     for stretches of several rounds, while ours kept its pace, and the
//     other way round), so that the median of the rounds' ratios still
//     moved by a quarter with the load; the fastest round of each side is
//     its pace when nothing slowed it, and stays. For the rounds, this
//     thread and the child are kept on the processor the thread was on, so
//     that both turns of a round meet the same processor. The child takes
//     some 250 times as long as ours over the same cards, so ours takes its
//     turn 20 times over its slice (a turn as long as a few scheduler
//     slices), and its time per slice is their mean; those passes follow an
//     untimed one, as its timed iterations below follow one another (the
//     child's slice leaves the processor's caches to Python). An untimed
//     round of the first slice comes first, for the child's first calls
//     into vobject.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BenchSource.h"
#include "PairedRounds.h"
#include "PeerProcess.h"
#include "QorinObject/Address/HVCard.h"
#include "QorinObject/Mail/HMailParts.h"
#include "VESKTools/HValue.h"
#include "maillib/MimeBuffer.h"
#include "maillib/MimeEncode.h"
#include "maillib/MimePart.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCards = 10000;
// The cards of one paired round with the vobject child, and how many
// times ours writes and reads them in its turn.
constexpr int kSliceCards = 500;
constexpr int kOursPasses = 20;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The written values of card i: Shift_JIS names, readings, company and
// memo, ASCII mail, URL and numbers.
std::vector<std::pair<const char*, std::string>> CardValues(int i) {
    const std::string n = std::to_string(i);
    return {
        {"VCardLastName", "\x8e\x52\x93\x63" + n},
        {"VCardFirstName", "\x91\xbe\x98\x59"},
        {"VCardLastYomi", "\x82\xe2\x82\xdc\x82\xbe"},
        {"VCardFirstYomi", "\x82\xbd\x82\xeb\x82\xa4"},
        {"VCardPersonalMail", "taro" + n + "@home.example"},
        {"VCardCompanyName", "\x8a\x94\x8e\xae\x89\xef\x8e\xd0\x83\x75\x83\x8c\x83\x93\x83\x89"},
        {"VCardCompanyYomi", "\x82\xa9\x82\xd4\x82\xb5\x82\xab\x82\xaa\x82\xa2\x82\xb5\x82\xe1"},
        {"VCardCompanyMail", "taro" + n + "@brenla.example"},
        {"VCardCompanyURL", "http://brenla.example/"},
        {"VCardCompanyAddress", "\x93\x8c\x8b\x9e\x93\x73\x90\x7a\x93\x63\x8b\xe6 1-2-3"},
        {"VCardCompanyTel", "03-1234-" + n},
        {"VCardCompanyFax", "03-1234-9999"},
        {"VCardCompanyMemo",
         "\x89\x63\x8b\xc6\x95\x94\x82\xcc\x92\x53\x93\x96\x8e\xd2\x82\xc5\x82\xb7\x81\x42 "
         "\x83\x81\x83\x82 " +
             n},
    };
}

HValue Chars(const std::string& bytes) {
    HValue value;
    value.SetChars(bytes.data(), static_cast<int32_t>(bytes.size()));
    return value;
}

// The values of every card, made once before any timing: the quoted-printable
// floor is given its values as made strings, so the cards are given theirs as
// made values (the type SetValue takes) rather than making them in the timed
// loop.
struct Inputs {
    std::vector<std::vector<std::pair<const char*, std::string>>> bytes;
    std::vector<std::vector<std::pair<const char*, HValue>>> values;
};

const Inputs& AllInputs() {
    static const Inputs inputs = [] {
        Inputs made;
        made.bytes.reserve(kCards);
        made.values.reserve(kCards);
        for (int i = 0; i < kCards; ++i) {
            made.bytes.push_back(CardValues(i));
            auto& values = made.values.emplace_back();
            for (const auto& [name, value] : made.bytes.back())
                values.emplace_back(name, Chars(value));
        }
        return made;
    }();
    return inputs;
}

// Writes cards first to first + count - 1 from their made values and reads
// each back from a text/x-vcard part; the texts (when asked) and the time of
// the writing and the reading. A received card comes in a part the mail has
// already loaded, so putting the text into a part, loading it and wrapping
// it as a mail part (and freeing them) is set-up between the two timed
// stretches of each card: the card is still read right after it was
// written, into the same reused text, as the cards are used.
double WriteAndRead(std::string* texts, int first = 0, int count = kCards) {
    const Inputs& inputs = AllInputs();
    double seconds = 0;
    HString out;
    int32_t read = 0;
    for (int i = first; i < first + count; ++i) {
        auto start = Clock::now();
        {
            HVCard card;
            for (const auto& [name, value] : inputs.values[static_cast<size_t>(i)])
                card.SetValue(name, value);
            card.Write(out);
        }
        seconds += Seconds(start);

        const std::string raw = std::string("Content-Type: text/x-vcard\r\n\r\n") + out.GetText();
        MimePart record;
        MimePartInit(&record);
        MimePartLoad(&record, raw.data(), static_cast<int32_t>(raw.size()), 3);
        std::optional<HMailPart> part(std::in_place, &record, nullptr);

        start = Clock::now();
        {
            HVCard back(&*part);
            read += back.IsParsed() ? 1 : 0;
            benchmark::DoNotOptimize(back.GetText(15).GetLength());
        }
        seconds += Seconds(start);

        part.reset();
        MimePartFree(&record);
        if (texts != nullptr) *texts += out.GetText();
    }
    if (read != count) std::fprintf(stderr, "only %d of %d cards read back\n", read, count);
    return seconds;
}

// The quoted-printable floor: every value encoded and decoded again.
double QuotedPrintableFloor() {
    const Inputs& inputs = AllInputs();
    const auto start = Clock::now();
    MimeBuffer encoded, decoded;
    MimeBufferInit(&encoded);
    MimeBufferInit(&decoded);
    for (int i = 0; i < kCards; ++i) {
        for (const auto& [name, value] : inputs.bytes[static_cast<size_t>(i)]) {
            MimeBufferClear(&encoded);
            MimeBufferClear(&decoded);
            MimeEncodeQuotedPrintable(&encoded, value.c_str());
            MimeDecodeQuotedPrintable(&decoded, reinterpret_cast<const char*>(encoded.data),
                                      static_cast<int32_t>(encoded.length));
            benchmark::DoNotOptimize(decoded.length);
        }
    }
    MimeBufferFree(&encoded);
    MimeBufferFree(&decoded);
    return Seconds(start);
}

// The vobject child: bench/vcard_peer.py on a file of the texts, told a
// slice at a time which cards to take, answering the seconds each took.
// While it lives, it and this thread are kept on one processor (see
// PeerProcess): whatever slows that processor weighs on both turns of a
// round alike.
class VobjectChild {
public:
    explicit VobjectChild(const std::string& texts) {
        char path[] = "/tmp/vcard_benchXXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0) return;
        path_ = path;
        const bool written =
            write(fd, texts.data(), texts.size()) == static_cast<ssize_t>(texts.size());
        close(fd);
        if (!written) return;
        peer_ = std::make_unique<bench_pairs::PeerProcess>(std::vector<std::string>{
            "python3", BenchSourceDir() + "/bench/vcard_peer.py", path_});
    }
    ~VobjectChild() {
        peer_.reset();  // the child ends before its file goes
        if (!path_.empty()) std::remove(path_.c_str());
    }
    VobjectChild(const VobjectChild&) = delete;
    VobjectChild& operator=(const VobjectChild&) = delete;

    // The child's seconds for cards first to first + count - 1; 0 when it
    // did not answer.
    double Slice(int first, int count) {
        std::string answer;
        double seconds = 0;
        if (peer_ == nullptr ||
            !peer_->Ask(std::to_string(first) + " " + std::to_string(count), answer) ||
            std::sscanf(answer.c_str(), "%lf", &seconds) != 1) {
            return 0;
        }
        return seconds;
    }

private:
    std::string path_;
    std::unique_ptr<bench_pairs::PeerProcess> peer_;
};

// Ours over vobject, each side's fastest slice of the paired rounds; 0 when
// the child failed.
double VobjectRatio(const std::string& texts) {
    VobjectChild child(texts);
    // The child's untimed round.
    if (child.Slice(0, kSliceCards) <= 0) return 0;
    int oursSlice = 0, peerSlice = 0;
    bool failed = false;
    const bench_pairs::Pairs pairs = bench_pairs::Alternate(
        kCards / kSliceCards,
        [&] {
            const int first = kSliceCards * oursSlice++;
            WriteAndRead(nullptr, first, kSliceCards);
            double seconds = 0;
            for (int pass = 0; pass < kOursPasses; ++pass) {
                seconds += WriteAndRead(nullptr, first, kSliceCards);
            }
            return seconds / kOursPasses;
        },
        [&] {
            const double seconds = child.Slice(kSliceCards * peerSlice++, kSliceCards);
            failed |= seconds <= 0;
            return seconds;
        });
    if (failed) return 0;
    const double oursFastest = *std::min_element(pairs.ours.begin(), pairs.ours.end());
    const double peerFastest = *std::min_element(pairs.peer.begin(), pairs.peer.end());
    return peerFastest > 0 ? oursFastest / peerFastest : 0;
}

void BM_VCardWriteRead(benchmark::State& state) {
    std::string texts;
    WriteAndRead(&texts);  // warm-up, and the texts for vobject
    const double vobjectRatio = VobjectRatio(texts);
    if (vobjectRatio <= 0) state.SkipWithError("the vobject peer did not run");
    double ours = 0, floor = 0;
    for (auto _ : state) {
        const double took = WriteAndRead(nullptr);
        ours += took;
        floor += QuotedPrintableFloor();
        state.SetIterationTime(took);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["cards_per_second"] = ours > 0 ? kCards * runs / ours : 0;
    state.counters["vobject_ratio"] = vobjectRatio;
    state.counters["qp_ratio"] = floor > 0 ? ours / floor : 0;
}
BENCHMARK(BM_VCardWriteRead)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
