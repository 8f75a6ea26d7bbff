// vCard exchange against its peers, in the same run.
//
//   BM_VCardWriteRead: 10,000 cards with Japanese values written with
//     HVCard::Write and read back through a mail part with HVCard::Read.
//     Timed are the writing and the reading only: the values (made once,
//     for the floor as well) and the loaded mail part each text is read
//     from are set-up outside the timed stretches.
//     Counters: cards_per_second; vobject_ratio = ours / Python's vobject
//     parsing and serialising the same 10,000 texts (bench/vcard_peer.py,
//     a child process timed without its start-up; a slow upper bound; aim:
//     below 1); qp_ratio = ours / the floor of MimeEncodeQuotedPrintable and
//     MimeDecodeQuotedPrintable alone over the same values (aim: within 3).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BenchSource.h"
#include "QorinObject/Address/HVCard.h"
#include "QorinObject/Mail/HMailParts.h"
#include "VESKTools/HValue.h"
#include "maillib/MimeBuffer.h"
#include "maillib/MimeEncode.h"
#include "maillib/MimePart.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCards = 10000;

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

// Writes every card from its made values and reads each back from a
// text/x-vcard part; the texts (when asked) and the time of the writing and
// the reading. A received card comes in a part the mail has already loaded,
// so putting the text into a part, loading it and wrapping it as a mail part
// (and freeing them) is set-up between the two timed stretches of each card:
// the card is still read right after it was written, into the same reused
// text, as the cards are used.
double WriteAndRead(std::string* texts) {
    const Inputs& inputs = AllInputs();
    double seconds = 0;
    HString out;
    int32_t read = 0;
    for (int i = 0; i < kCards; ++i) {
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
    if (read != kCards) std::fprintf(stderr, "only %d cards read back\n", read);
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

double Vobject(const std::string& texts) {
    char path[] = "/tmp/vcard_benchXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return 0;
    const bool written =
        write(fd, texts.data(), texts.size()) == static_cast<ssize_t>(texts.size());
    close(fd);
    double seconds = 0;
    if (written) {
        const std::string command =
            "python3 '" + BenchSourceDir() + "/bench/vcard_peer.py' '" + path + "'";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr || std::fscanf(pipe, "%lf", &seconds) != 1) seconds = 0;
        if (pipe != nullptr) pclose(pipe);
    }
    std::remove(path);
    return seconds;
}

void BM_VCardWriteRead(benchmark::State& state) {
    std::string texts;
    WriteAndRead(&texts);  // warm-up, and the texts for vobject
    const double peer = Vobject(texts);
    if (peer <= 0) state.SkipWithError("the vobject peer did not run");
    double ours = 0, floor = 0;
    for (auto _ : state) {
        const double took = WriteAndRead(nullptr);
        ours += took;
        floor += QuotedPrintableFloor();
        state.SetIterationTime(took);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["cards_per_second"] = ours > 0 ? kCards * runs / ours : 0;
    state.counters["vobject_ratio"] = peer > 0 ? ours / runs / peer : 0;
    state.counters["qp_ratio"] = floor > 0 ? ours / floor : 0;
}
BENCHMARK(BM_VCardWriteRead)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
